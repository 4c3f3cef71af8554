#pragma once
#include <QString>
#include <QVariant>
#include <optional>

class INEArrayJsonMapper {
public:
    // Indented JSON text of an array; the empty text for none, a non-array or a failure.
    static QString arrayToJsonString(const QVariant& array);
    // Any JSON value, fragments included; none for text that does not parse.
    static std::optional<QVariant> jsonStringToArray(const QString& text);
};
