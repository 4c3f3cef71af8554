#pragma once
// Date texts with Unicode date patterns ("yyyy-MM-dd HH:mm:ss", "yyyyMMddHHmmssSSS", ...),
// always Gregorian with ASCII digits in local time, whatever the user's locale: the texts are
// compared as text and sent to the service.
#include <QDateTime>
#include <QString>
#include <optional>

class DateStringMapper {
public:
    static std::optional<QDateTime> stringToDate(const QString& text, const QString& format);
    static std::optional<QString> dateToString(const std::optional<QDateTime>& date, const QString& format);
    // 1 when the first day is later, -1 when earlier, 0 when equal or when a day does not parse.
    static int compareOneDay(const QString& oneDay, const QString& anotherDay);
    static QString timestampSwitchTime(qint64 timestamp, const QString& formatter);
    static QString getNowTimeTimestamp3();
    static double stringToTimeInterval(const QString& text);
    static QString timeIntervalToString(qint32 seconds);

    // A Unicode date pattern written in Qt's date-format letters.
    static QString qtFormat(const QString& unicodePattern);
};
