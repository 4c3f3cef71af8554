#pragma once
// Device identifiers, the request verify code, text tests, random text, QR images and
// child-process helpers. (The pages' back bars are widgets: ui/UIUtilsBackBars.h.)
#include <QImage>
#include <QString>
#include <QVariant>
#include <optional>

class UIUtils {
public:
    // Random filler characters after the insert position of the verify code; the service's check
    // expects exactly this many.
    static constexpr int kVerifyCodeFillerCount = 4;
    // Standard Base64 alphabet, the filler and split-point alphabet of the verify code.
    static const QString& base64Alphabet();

    static QString getUUID();          // 32 upper-case hex digits, no hyphens; empty when unknown
    static QString getMac();           // 12 lower-case hex digits; "020000000000" when unknown
    static QString getSystemVersion(); // trimmed
    static QString getMacModel();

    static QString makeVerifyCode(const QString& mac, const QString& time, qint32 randomPos);
    // The same with the random choices given (split offset r, filler text); for checking codes.
    static QString makeVerifyCodeWith(const QString& mac, const QString& time, qint32 randomPos, int r,
                                      const QString& filler);

    static std::optional<QString> getRandomString(const QString& alphabet, qint32 len);
    static bool isEmail(const QString& text);
    static bool isBlankString(const QVariant& value);
    static QString cleanPhoneNumber(const QString& text);

    // Black modules on white, error correction H, size by size pixels; null for an empty text.
    static QImage generateQRCodeWithString(const QString& text, double size);
    static QImage resizeImage(const QImage& image, double width, double height);

    // Runs the command's program with its arguments (split into words with the shell's quoting, but no
    // shell runs: pipes, redirections and variables are not interpreted).
    static QString cmd(const QString& command);
    // YES when another program listens on the local proxy port 1080.
    static bool portIsUsed();
};
