/*
 * Converts a QVariant tree into compact JSON in two stages. JSONSerializableObjectForObject first
 * rewrites the tree into texts, numbers, lists and maps: sets become lists, hashes become maps,
 * date-times become text, and anything else becomes text with a logged warning. writeValue then
 * emits the bytes by hand, with its own string escaping and number formatting. A non-finite number
 * anywhere aborts the whole output.
 */
#include "CorvantisAnalyticsSDK/ZAJSONUtil.h"

#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "CorvantisAnalyticsSDK/ZAValueKinds.h"

#include <QDateTime>
#include <QSet>
#include <QStringList>
#include <QTimeZone>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>
#include <cmath>

namespace {

// Shortest text that reads back as the same double. When it carries a fraction in exponent form
// ("1.2345678901234568e+16") it is spelled out in plain decimals instead.
QByteArray formatDouble(double value)
{
    QByteArray text = QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    const qsizetype e = text.indexOf('e');
    // Texts without an exponent, and exponent forms without a fraction such as "1e+16", are kept
    // as they are.
    if (e < 0 || !text.left(e).contains('.'))
        return text;
    const bool negative = text.startsWith('-');
    QByteArray mantissa = text.mid(negative ? 1 : 0, e - (negative ? 1 : 0));
    const int exponent = text.mid(e + 1).toInt();
    const qsizetype dot = mantissa.indexOf('.');
    QByteArray digits = mantissa.left(dot) + mantissa.mid(dot + 1);
    // Two traces: "1.5e-07" gives digits "15" and point -6, so the output is "0.00000015".
    // "1.2345678901234568e+16" gives point 17, equal to the digit count, so the output is
    // "12345678901234568".
    qsizetype point = dot + exponent;  // position of the decimal point within digits
    QByteArray out;
    if (point <= 0) {
        out = "0." + QByteArray(-point, '0') + digits;
    } else if (point >= digits.size()) {
        out = digits + QByteArray(point - digits.size(), '0');
    } else {
        out = digits.left(point) + '.' + digits.mid(point);
    }
    // Leading zeros are removed except the single zero before a decimal point.
    while (out.size() > 1 && out.startsWith('0') && out.at(1) != '.')
        out.remove(0, 1);
    return negative ? "-" + out : out;
}

void writeString(QByteArray& out, const QString& s)
{
    out += '"';
    const QByteArray utf8 = s.toUtf8();
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", u);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Writes an already converted value; false for a number JSON cannot hold.
bool writeValue(QByteArray& out, const QVariant& v)
{
    const int id = v.metaType().id();
    if (id == QMetaType::Bool) {
        out += v.toBool() ? "true" : "false";
        return true;
    }
    // Unsigned types are read through toULongLong, so values above the signed 64-bit range print
    // correctly.
    if (id == QMetaType::ULongLong || id == QMetaType::ULong || id == QMetaType::UInt) {
        out += QByteArray::number(v.toULongLong());
        return true;
    }
    if (zavalue::isIntegralType(id)) {
        out += QByteArray::number(v.toLongLong());
        return true;
    }
    if (zavalue::isFloatingType(id)) {
        const double d = v.toDouble();
        // A NaN or an infinity fails the whole write, not just this value.
        if (!std::isfinite(d))
            return false;
        out += formatDouble(d);
        return true;
    }
    if (id == QMetaType::QString) {
        writeString(out, v.toString());
        return true;
    }
    if (id == QMetaType::QVariantList) {
        out += '[';
        bool first = true;
        for (const QVariant& e : v.toList()) {
            if (!first)
                out += ',';
            first = false;
            // A failure inside a nested value is passed up, and the partly written output is
            // discarded by the caller.
            if (!writeValue(out, e))
                return false;
        }
        out += ']';
        return true;
    }
    if (id == QMetaType::QVariantMap) {
        const QVariantMap map = v.toMap();
        out += '{';
        bool first = true;
        // A QVariantMap iterates in key order, so object keys always come out sorted.
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!first)
                out += ',';
            first = false;
            writeString(out, it.key());
            out += ':';
            if (!writeValue(out, it.value()))
                return false;
        }
        out += '}';
        return true;
    }
    // Any other type, an invalid variant included, is written as null.
    out += "null";
    return true;
}

}  // namespace

QString ZAJSONUtil::formatDate(const QDateTime& date)
{
    // A fixed offset of 28800 seconds is used, so the output never shifts with daylight saving
    // time.
    static const QTimeZone utc8(8 * 3600);
    return date.toTimeZone(utc8).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QVariant ZAJSONUtil::JSONSerializableObjectForObject(const QVariant& object) const
{
    const int id = object.metaType().id();
    if (id == QMetaType::QString)
        return object;
    if (zavalue::isNumber(object))
        return object;
    if (zavalue::isArray(object)) {
        QVariantList out;
        const QVariantList in = object.toList();
        out.reserve(in.size());
        for (const QVariant& e : in)
            out.append(JSONSerializableObjectForObject(e));
        return out;
    }
    if (zavalue::isTextSet(object)) {
        QVariantList out;
        // QSet has no defined order, so the order of the resulting array can differ between runs.
        for (const QString& e : object.value<QSet<QString>>())
            out.append(e);
        return out;
    }
    if (id == QMetaType::QVariantMap) {
        // Map keys are text by type, so no key needs coercing.
        QVariantMap out;
        const QVariantMap in = object.toMap();
        for (auto it = in.cbegin(); it != in.cend(); ++it)
            out.insert(it.key(), JSONSerializableObjectForObject(it.value()));
        return out;
    }
    // Turning a hash into a map also sorts its keys for the output.
    if (id == QMetaType::QVariantHash) {
        QVariantMap out;
        const QVariantHash in = object.toHash();
        for (auto it = in.cbegin(); it != in.cend(); ++it)
            out.insert(it.key(), JSONSerializableObjectForObject(it.value()));
        return out;
    }
    if (id == QMetaType::QDateTime)
        return formatDate(object.toDateTime());
    // Null stands for the platform's null object, whose text is "<null>".
    const QString text = !object.isValid() || object.isNull() ? QStringLiteral("<null>")
                         : object.canConvert<QString>()       ? object.toString()
                                                              : QString::fromLatin1(object.typeName());
    // Invalid or null values become "<null>", values convertible to text become their text, and
    // all others become their type name. A warning is logged for each value coerced this way.
    ZALog(QStringLiteral("%1 warning: property values should be valid json types. got: %2. coercing to: %3")
              .arg(zaDescribe("ZAJSONUtil", this), QString::fromLatin1(object.typeName() ? object.typeName() : "null"),
                   text));
    return text;
}

QByteArray ZAJSONUtil::JSONSerializeObject(const QVariant& object) const
{
    QByteArray out;
    out.reserve(512);
    // Failure returns a null QByteArray, which callers can tell apart from any encoded value
    // because every encoding is at least one byte.
    if (!writeValue(out, JSONSerializableObjectForObject(object))) {
        ZALog(QStringLiteral("%1 error encoding api data: %2")
                  .arg(zaDescribe("ZAJSONUtil", this), QStringLiteral("number is not finite")));
        return QByteArray();
    }
    return out;
}
