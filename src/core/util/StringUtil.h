#pragma once
// Stateless text helpers of the API client, the account service and the pages.
#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QVariantMap>
#include <optional>

class StringUtil {
public:
    // A null QString stands for "none" in the arguments below.
    static std::optional<QString> substring(const QString& text, const QString& begin, const QString& end);
    static std::optional<QString> substringFromString(const QString& text, const QString& from);
    static std::optional<QString> substringToString(const QString& text, const QString& to);
    static bool isValidUrl(const QString& text);
    static QString base64StringFromData(const QByteArray& data, qsizetype length);
    // None when a part of the text has no "=".
    static std::optional<QVariantMap> dictToKeyValueStr(const QString& text);
    static std::optional<QString> keyValueStrToDict(const std::optional<QVariantMap>& dict);
    static QString chineseCharUrlEncodedWithString(const QString& text);
    // Kilobytes; 0 for a text without a blank.
    static double formatTraffic(const QString& text);
    static QString changeGoodsCode(const QString& code);
    static QString changebackGoodsCode(const QString& identifier);
    static QString decimalPrice(const QString& price);
    static int getPriceNumber(const QString& price);
    static QString formatDecimalNumberWithStr(const QString& decimal, const std::optional<QLocale>& local);
    static QString urlEncodedssss(const QString& text);
    // None without a "-" or with fewer than 7 characters after it.
    static std::optional<QString> replacePhoneNumberMiddle(const QString& text);
};
