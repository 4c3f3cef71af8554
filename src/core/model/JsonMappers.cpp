/*
 * Converts between QVariant trees and UTF-8 JSON text. json::parse tries the one-pass reader first
 * and QJsonDocument second; JSON null becomes a QVariant holding nullptr, and an invalid QVariant
 * means the parse failed. json::write walks the tree recursively and returns a null byte array
 * when any value cannot be written. The mappers check the top-level kind, and the object mappers
 * move values between a dictionary and the properties a QObject's own class declares.
 */
#include "core/model/JsonMappers.h"

#include "core/model/JsonReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMetaProperty>
#include <QStringList>
#include <cmath>
#include <cstdio>

namespace json {

// JSON null is a QVariant holding std::nullptr_t, which is valid, unlike the invalid QVariant that
// parse returns on failure.
bool isNull(const QVariant& v)
{
    return v.metaType() == QMetaType::fromType<std::nullptr_t>();
}

QVariant null()
{
    return QVariant::fromValue(nullptr);
}

namespace {

// Recursively copies into QVariant types: objects become a key-sorted QVariantMap and arrays
// become a QVariantList. Undefined leaves the switch and gives the invalid QVariant.
QVariant fromJson(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return null();
    case QJsonValue::Bool:
        return v.toBool();
    case QJsonValue::Double:
        // QJsonValue keeps integers that fit in 64 bits as integers; toVariant tells them apart.
        return v.toVariant();
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Array: {
        const QJsonArray a = v.toArray();
        QVariantList out;
        out.reserve(a.size());
        for (const QJsonValue& e : a)
            out.append(fromJson(e));
        return out;
    }
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();
        QVariantMap out;
        for (auto it = o.begin(); it != o.end(); ++it)
            out.insert(it.key(), fromJson(it.value()));
        return out;
    }
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

void writeString(QByteArray& out, const QString& s)
{
    out += '"';
    const QByteArray utf8 = s.toUtf8();
    for (char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Compact output gets no whitespace at all. Indented output starts each member on a new line, with
// two spaces per depth level.
void newline(QByteArray& out, bool indented, int depth)
{
    if (!indented)
        return;
    out += '\n';
    out += QByteArray(depth * 2, ' ');
}

bool writeValue(QByteArray& out, const QVariant& v, bool indented, int depth);

// Keys come out in QVariantMap order, so they are sorted and equal maps write equal text. Indented
// at depth 0, {"a":1} writes as {, newline, two spaces, "a" : 1, newline, }.
bool writeMap(QByteArray& out, const QVariantMap& map, bool indented, int depth)
{
    if (map.isEmpty()) {
        out += "{}";
        return true;
    }
    out += '{';
    bool first = true;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!first)
            out += ',';
        first = false;
        newline(out, indented, depth + 1);
        writeString(out, it.key());
        out += indented ? " : " : ":";
        // A value that cannot be written stops the whole write; out keeps partial text, which
        // write then discards.
        if (!writeValue(out, it.value(), indented, depth + 1))
            return false;
    }
    newline(out, indented, depth);
    out += '}';
    return true;
}

bool writeList(QByteArray& out, const QVariantList& list, bool indented, int depth)
{
    if (list.isEmpty()) {
        out += "[]";
        return true;
    }
    out += '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i)
            out += ',';
        newline(out, indented, depth + 1);
        if (!writeValue(out, list.at(i), indented, depth + 1))
            return false;
    }
    newline(out, indented, depth);
    out += ']';
    return true;
}

// Deep enough for any real document, shallow enough that a cyclic-looking input cannot blow the stack.
constexpr int kMaxDepth = 512;

// Invalid and null both write null. Nesting deeper than kMaxDepth, a non-finite number or any type
// not listed makes it return false. depth grows by one for each map or list entered.
bool writeValue(QByteArray& out, const QVariant& v, bool indented, int depth)
{
    if (depth > kMaxDepth)
        return false;
    if (!v.isValid() || isNull(v)) {
        out += "null";
        return true;
    }
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        out += v.toBool() ? "true" : "false";
        return true;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        out += QByteArray::number(v.toLongLong());
        return true;
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Unsigned types go through toULongLong, so values above the signed 64-bit range keep
        // their digits.
        out += QByteArray::number(v.toULongLong());
        return true;
    case QMetaType::Float:
    case QMetaType::Double: {
        const double d = v.toDouble();
        // NaN and infinity have no JSON form, so they fail the write instead of producing invalid
        // text.
        if (!std::isfinite(d))
            return false;
        out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
        return true;
    }
    case QMetaType::QString:
        writeString(out, v.toString());
        return true;
    case QMetaType::QVariantMap:
        return writeMap(out, v.toMap(), indented, depth);
    // The hash is copied into a QVariantMap so its keys are written sorted, not in hash order.
    case QMetaType::QVariantHash: {
        const QVariantHash h = v.toHash();
        QVariantMap m;
        for (auto it = h.begin(); it != h.end(); ++it)
            m.insert(it.key(), it.value());
        return writeMap(out, m, indented, depth);
    }
    case QMetaType::QVariantList:
        return writeList(out, v.toList(), indented, depth);
    case QMetaType::QStringList:
        return writeList(out, v.toList(), indented, depth);
    case QMetaType::QJsonValue:
    case QMetaType::QJsonObject:
    case QMetaType::QJsonArray:
    case QMetaType::QJsonDocument:
        // Qt JSON values become plain variants first, so they share this layout and null handling
        // at the same depth.
        return writeValue(out, fromJson(QJsonValue::fromVariant(v)), indented, depth);
    default:
        return false;
    }
}

}  // namespace

QVariant parse(const QByteArray& utf8)
{
    // Well-formed text takes the one-pass reader. Whatever it turns down goes to QJsonDocument,
    // which is lenient in places (".5", "1.", unknown escapes, raw control characters in
    // strings): what parses, and to what, stays as it always was.
    QVariant value = readStrict(utf8);
    if (value.isValid())
        return value;

    // QJsonDocument takes only an object or an array at the top: wrap the text in an array and
    // require exactly one element, so every JSON value (fragments included) parses alike.
    QByteArray wrapped;
    wrapped.reserve(utf8.size() + 2);
    wrapped += '[';
    wrapped += utf8;
    wrapped += ']';
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return {};
    const QJsonArray a = doc.array();
    // Exactly one element is required: empty input wraps to [] and "1,2" wraps to [1,2], and both
    // are rejected.
    if (a.size() != 1)
        return {};
    return fromJson(a.first());
}

// On success out is never empty (at least null, [] or {}), so a null result always means failure.
QByteArray write(const QVariant& value, bool indented)
{
    QByteArray out;
    if (!writeValue(out, value, indented, 0))
        return {};
    return out;
}

}  // namespace json

namespace {

bool isDict(const QVariant& v)
{
    const int id = v.metaType().id();
    return id == QMetaType::QVariantMap || id == QMetaType::QVariantHash;
}

bool isArray(const QVariant& v)
{
    const int id = v.metaType().id();
    return id == QMetaType::QVariantList || id == QMetaType::QStringList;
}

QString writeText(const QVariant& v)
{
    const QByteArray bytes = json::write(v, true);
    return bytes.isNull() ? QString() : QString::fromUtf8(bytes);
}

// Null input is none without parsing. Text that fails, or that parses to anything but an object,
// such as [1] or 5, is none too.
std::optional<QVariantMap> parseDict(const QByteArray& utf8)
{
    if (utf8.isNull())
        return std::nullopt;
    const QVariant v = json::parse(utf8);
    if (v.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    return v.toMap();
}

std::optional<QVariantMap> parseDict(const QString& text)
{
    if (text.isNull())
        return std::nullopt;
    return parseDict(text.toUtf8());
}

}  // namespace

QString WICDictJsonMapper::dictToJsonString(const QVariant& dict)
{
    return isDict(dict) ? writeText(dict) : QString();
}

std::optional<QVariantMap> WICDictJsonMapper::jsonStringToDict(const QString& text)
{
    return parseDict(text);
}

std::optional<QVariantMap> WICDictJsonMapper::jsonStringToDict(const QByteArray& utf8)
{
    return parseDict(utf8);
}

QString WICArrayJsonMapper::arrayToJsonString(const QVariant& array)
{
    return isArray(array) ? writeText(array) : QString();
}

// Returns the parsed value of whatever kind, not only a list. Null text or a failed parse gives
// the invalid QVariant.
QVariant WICArrayJsonMapper::jsonStringToArray(const QString& text)
{
    if (text.isNull())
        return {};
    return json::parse(text.toUtf8());
}

QString DictJsonMapper::dictToJsonString(const QVariant& dict)
{
    // Unlike WICDictJsonMapper, this writes any supported value, including a list or a number.
    // Only an invalid or null value gives a null QString up front.
    if (!dict.isValid() || json::isNull(dict))
        return QString();
    return writeText(dict);
}

std::optional<QVariantMap> DictJsonMapper::jsonStringToDict(const QString& text)
{
    return parseDict(text);
}

QString ArrayJsonMapper::arrayToJsonString(const QVariant& array)
{
    return isArray(array) ? writeText(array) : QString();
}

std::optional<QVariantList> ArrayJsonMapper::jsonStringToArray(const QString& text)
{
    if (text.isNull())
        return std::nullopt;
    const QVariant v = json::parse(text.toUtf8());
    if (v.metaType().id() != QMetaType::QVariantList)
        return std::nullopt;
    return v.toList();
}

namespace {

// Property values treated as absent: invalid, JSON null, a null QString (an empty non-null one is
// kept) and a null QObject pointer.
bool isNone(const QVariant& v)
{
    if (!v.isValid() || json::isNull(v))
        return true;
    if (v.metaType().id() == QMetaType::QString)
        return v.toString().isNull();
    if (v.metaType().flags().testFlag(QMetaType::PointerToQObject))
        return v.value<QObject*>() == nullptr;
    return false;
}

}  // namespace

// Starts at propertyOffset, so only properties declared by the object's own class are read, and
// inherited ones such as objectName are not. Absent values are left out.
QVariantMap ObjectDictMapper::objectToDict(const QObject* object)
{
    QVariantMap out;
    if (!object)
        return out;
    const QMetaObject* mo = object->metaObject();
    for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        const QVariant v = p.read(object);
        if (!isNone(v))
            out.insert(QString::fromLatin1(p.name()), v);
    }
    return out;
}

// Walks the same properties as objectToDict. Keys with no matching property and read-only
// properties are skipped, and the result of each write is not checked.
void ObjectDictMapper::dictToObject(const QVariantMap& dict, QObject* object)
{
    if (!object)
        return;
    const QMetaObject* mo = object->metaObject();
    for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        const auto it = dict.constFind(QString::fromLatin1(p.name()));
        if (it != dict.constEnd() && p.isWritable())
            p.write(object, it.value());
    }
}

// A null object gives an empty map, which writes as {}.
QString ObjectJsonMapper::objectToJsonString(const QObject* object)
{
    return DictJsonMapper::dictToJsonString(ObjectDictMapper::objectToDict(object));
}

// Null or unparsable text, or text that is not an object, becomes an empty map and leaves the
// object untouched.
void ObjectJsonMapper::jsonStringToObject(const QString& text, QObject* object)
{
    ObjectDictMapper::dictToObject(DictJsonMapper::jsonStringToDict(text).value_or(QVariantMap()), object);
}
