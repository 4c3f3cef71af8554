#pragma once
#include <QString>
#include <QVariantMap>
#include <optional>

class INEDictJsonMapper {
public:
    // Indented JSON text; the empty text for none or a value that JSON cannot write at the top.
    static QString dictToJsonString(const QVariant& dict);
    // None unless the text holds a JSON object.
    static std::optional<QVariantMap> jsonStringToDict(const QString& text);
};
