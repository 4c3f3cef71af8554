#pragma once
// Device and verify-code helpers of the tunnel library.
#include <QLocale>
#include <QString>
#include <QVariant>
#include <optional>

class INEUIUtils {
public:
    // Fixed values of the request verify code; the service checks with the same ones.
    static constexpr int kVerifyMinimumLength = 8;
    static constexpr int kVerifyOffsetDivisor = 4;  // the random offset stays below length / 4
    static constexpr int kVerifyFillerCount = 4;
    static constexpr int kRequestTimeLength = 17;   // "yyyyMMddHHmmssSSS"

    // Blanks, "-", "(" and ")" removed.
    static QString cleanPhoneNumber(const QString& text);
    // A new random UUID: 32 uppercase hex digits, no hyphens.
    static QString generateUUIDString();
    // The number in the currency style of the locale.
    static QString getLocalFormatNum(double number, const QLocale& locale);
    // count characters drawn uniformly from the alphabet; none for an empty alphabet, the
    // empty text for a count below 1.
    static std::optional<QString> getRandomString(const QString& alphabet, int count);
    // The request authenticity code; the empty text when the inputs cannot make one.
    static QString makeVerifyCode(const QString& code, const QString& time, qint32 randomPos);
    // "0:1a:2b:3:4:5" -> "001a2b030405".
    static QString getNewMacString(const QString& text);
    // The value itself, or the empty text for none or JSON null.
    static QVariant getContorlLog(const QVariant& object);
};
