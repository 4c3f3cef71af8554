// Feeds arbitrary bytes to json::parse and holds the one-pass reader to QJsonDocument: read as
// json::parse always read it (the text wrapped in an array, exactly one element), QJsonDocument
// must give the same verdict and, value for value, the same types and contents; whatever the
// one-pass reader takes on its own must be what QJsonDocument gives.
#include "core/model/JsonMappers.h"
#include "core/model/JsonReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

QVariant fromJsonValue(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return QVariant::fromValue(nullptr);
    case QJsonValue::Bool:
        return v.toBool();
    case QJsonValue::Double:
        return v.toVariant();  // qlonglong for integers, double otherwise
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Array: {
        QVariantList out;
        for (const QJsonValue& e : v.toArray())
            out.append(fromJsonValue(e));
        return out;
    }
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();
        QVariantMap out;
        for (auto it = o.begin(); it != o.end(); ++it)
            out.insert(it.key(), fromJsonValue(it.value()));
        return out;
    }
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

QVariant viaQJsonDocument(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson('[' + text + ']', &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return {};
    return fromJsonValue(doc.array().first());
}

// Equality that QVariant's own does not give: same type at every level, null text apart from
// empty text, doubles bit for bit.
bool same(const QVariant& a, const QVariant& b)
{
    if (a.metaType() != b.metaType())
        return false;
    switch (a.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return true;
    case QMetaType::Bool:
        return a.toBool() == b.toBool();
    case QMetaType::LongLong:
        return a.toLongLong() == b.toLongLong();
    case QMetaType::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case QMetaType::QString: {
        const QString x = a.toString(), y = b.toString();
        return x.isNull() == y.isNull() && x == y;
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!same(x.at(i), y.at(i)))
                return false;
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap(), y = b.toMap();
        if (x.size() != y.size())
            return false;
        for (auto i = x.cbegin(), j = y.cbegin(); i != x.cend(); ++i, ++j)
            if (i.key() != j.key() || i.key().isNull() != j.key().isNull() || !same(i.value(), j.value()))
                return false;
        return true;
    }
    default:
        return false;  // no other type may come out of a parse
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const QVariant reference = viaQJsonDocument(text);
    if (!same(json::parse(text), reference))
        std::abort();
    const QVariant strict = json::readStrict(text);
    if (strict.isValid() && !same(strict, reference))
        std::abort();
    return 0;
}
