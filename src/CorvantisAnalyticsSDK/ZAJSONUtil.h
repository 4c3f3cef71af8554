#pragma once
// Turns event records into compact JSON text. Values that JSON cannot hold are converted first
// (sets become arrays, dates become "yyyy-MM-dd HH:mm:ss.SSS" at UTC+08:00, anything else its
// text form), so a record always encodes.
#include <QByteArray>
#include <QVariant>

class ZAJSONUtil {
public:
    // Compact UTF-8 JSON; a null array when the value cannot be written (a number that is not finite).
    QByteArray JSONSerializeObject(const QVariant& object) const;
    QVariant JSONSerializableObjectForObject(const QVariant& object) const;

    static QString formatDate(const QDateTime& date);
};
