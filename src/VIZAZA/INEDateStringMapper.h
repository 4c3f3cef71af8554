#pragma once
// Dates and texts with Unicode date patterns ("yyyy-MM-dd HH:mm:ss"), in the user's locale and
// time zone.
#include <QDateTime>
#include <QString>
#include <optional>

class INEDateStringMapper {
public:
    static std::optional<QDateTime> stringToDate(const QString& text, const QString& format);
    static std::optional<QString> dateToString(const QDateTime& date, const QString& format);
};
