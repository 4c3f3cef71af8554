/*
 * Converts between JSON text and Qt variant containers. Arrays and dictionaries are written as
 * indented UTF-8 JSON, and JSON text is read back into a variant or a map. Input that is invalid
 * or of the wrong type gives an empty string or no value instead of an error.
 */
#include "VIZAZA/INEArrayJsonMapper.h"
#include "VIZAZA/INEDictJsonMapper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString writeIndented(const QJsonDocument& doc) { return QString::fromUtf8(doc.toJson(QJsonDocument::Indented)); }

}  // namespace

QString INEArrayJsonMapper::arrayToJsonString(const QVariant& array)
{
    // Only a QVariantList passes; a QStringList variant or any other type gives an empty string.
    if (!array.isValid() || array.metaType().id() != QMetaType::QVariantList)
        return QString();
    return writeIndented(QJsonDocument(QJsonArray::fromVariantList(array.toList())));
}

std::optional<QVariant> INEArrayJsonMapper::jsonStringToArray(const QString& text)
{
    // A null text gives no value. An empty but non-null text goes on to parse as "[]" and fails
    // the size check.
    if (text.isNull())
        return std::nullopt;
    // Qt reads only containers at the top: a fragment is read as the one element of an array.
    QJsonParseError error{};
    // With the brackets a scalar such as "42" parses. Text like "1,2" becomes a two-element array
    // and is refused by the size check, so only a single value gets through.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text.toUtf8() + "]", &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().at(0).toVariant();
}

QString INEDictJsonMapper::dictToJsonString(const QVariant& dict)
{
    if (!dict.isValid())
        return QString();
    // A map or a hash becomes a JSON object and a list becomes an array; a plain string or any
    // other type gives an empty string.
    switch (dict.metaType().id()) {
    case QMetaType::QVariantMap:
        return writeIndented(QJsonDocument(QJsonObject::fromVariantMap(dict.toMap())));
    case QMetaType::QVariantHash:
        return writeIndented(QJsonDocument(QJsonObject::fromVariantHash(dict.toHash())));
    case QMetaType::QVariantList:
        return writeIndented(QJsonDocument(QJsonArray::fromVariantList(dict.toList())));
    default:
        return QString();
    }
}

std::optional<QVariantMap> INEDictJsonMapper::jsonStringToDict(const QString& text)
{
    if (text.isNull())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Valid JSON whose top level is an array is refused, since only an object can become a
    // dictionary.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object().toVariantMap();
}
