/*
 * Device and text helpers: identifiers from the platform layer, the request verify code, random
 * strings, input tests, QR images drawn from libqrencode, DPI-aware image scaling, running a
 * program and a port-owner check. makeVerifyCode draws the random split offset and filler and
 * passes them to makeVerifyCodeWith. makeVerifyCodeWith does no random work, so fixed values
 * always give the same code.
 */
#include "core/util/UIUtils.h"
#include "core/ext/WICStringCategory.h"
#include "platform/DeviceInfo.h"
#include "platform/MachineInfo.h"

#include <QGuiApplication>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScreen>

#include <qrencode.h>

namespace {

constexpr quint16 kLocalProxyPort = 1080;

// Character of a part at a position given by one decimal digit, counted from either end.
QChar pick(const QString& part, QChar digit, bool fromEnd)
{
    const int n = int(part.size());
    const int d = digit.unicode() - '0';
    // The double modulo keeps pos in 0..n-1 even when a non-digit makes d negative. For part "abc"
    // and digit '5', pos is 2: 'c' from the start, 'a' from the end. n must be above zero.
    const int pos = ((d % n) + n) % n;
    return fromEnd ? part[n - 1 - pos] : part[pos];
}

// Words of a command line with the shell's quoting ('...', "...", backslash), nothing else.
QStringList splitWords(const QString& command)
{
    QStringList words;
    QString word;
    bool inWord = false;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command[i];
        if (c == u'\'') {
            // Inside single quotes nothing is escaped. An unclosed quote runs to the end of the
            // command.
            const qsizetype close = command.indexOf(u'\'', i + 1);
            const qsizetype stop = close < 0 ? command.size() : close;
            word += command.mid(i + 1, stop - i - 1);
            i = stop;
            inWord = true;
        } else if (c == u'"') {
            for (++i; i < command.size() && command[i] != u'"'; ++i) {
                if (command[i] == u'\\' && i + 1 < command.size()
                    && QStringView(u"\"\\$`").contains(command[i + 1]))
                    ++i;
                word += command[i];
            }
            inWord = true;
        } else if (c == u'\\') {
            // A trailing backslash adds nothing but still marks a word.
            if (i + 1 < command.size())
                word += command[++i];
            inWord = true;
        } else if (c.isSpace()) {
            // inWord lets an empty quoted "" become an empty word, while runs of spaces add
            // nothing.
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    return words;
}

}  // namespace

const QString& UIUtils::base64Alphabet()
{
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    return alphabet;
}

QString UIUtils::getUUID()
{
    QString uuid = platform::machine::platformUUID();
    // Hyphens are removed from the platform UUID.
    return uuid.remove(u'-');
}

QString UIUtils::getMac()
{
    const QString mac = platform::machine::primaryMacAddress();
    // A blank or whitespace-only MAC falls back to the fixed value.
    if (WICStringCategory::isWhitespaceAndNewlines(mac))
        return QStringLiteral("020000000000");
    return mac;
}

QString UIUtils::getSystemVersion() { return platform::device::systemVersion(); }

QString UIUtils::getMacModel() { return platform::device::machineModel(); }

QString UIUtils::makeVerifyCode(const QString& mac, const QString& time, qint32 randomPos)
{
    const qsizetype half = (mac.size() + time.size()) / 2;
    // r is uniform in [0, half), where half is half the combined length. Empty inputs give r = 0.
    const int r = half > 0 ? int(QRandomGenerator::system()->bounded(quint32(half))) : 0;
    return makeVerifyCodeWith(mac, time, randomPos, r,
                              getRandomString(base64Alphabet(), kVerifyCodeFillerCount).value_or(QString()));
}

QString UIUtils::makeVerifyCodeWith(const QString& mac, const QString& time, qint32 randomPos, int r,
                                    const QString& filler)
{
    const QString s = mac + time;
    // Below two characters one part of the split would be empty.
    if (s.size() < 2)
        return s;
    const int half = int(s.size() / 2);
    r = qBound(0, r, half - 1);
    // With s of 20 characters, half is 10. r = 3 (odd) gives p = 7 and r = 4 gives p = 14. The
    // clamp on r keeps both a and b non-empty, as pick needs.
    const int p = (r % 2 == 1) ? half - r : half + r;
    const QString a = s.left(p);
    const QString b = s.mid(p);

    // The four trailing digits of the time choose the characters; missing digits count as 0.
    QChar digits[4] = {u'0', u'0', u'0', u'0'};
    for (int i = 0; i < 4; ++i) {
        const qsizetype at = time.size() - 4 + i;
        if (at >= 0)
            digits[i] = time[at];
    }
    // Appends four characters chosen from the two halves by the time digits, so the hash depends
    // on where s was split.
    const QString s2 = s + pick(a, digits[0], false) + pick(a, digits[1], true) + pick(b, digits[2], false)
        + pick(b, digits[3], true);

    const QString h = WICStringCategory::base64String(WICStringCategory::md5Hash(s2));
    // The insert position is clamped into the hash text.
    const int k = qBound(0, int(randomPos), int(h.size()));
    // p - 1 lies in the alphabet for every realistic MAC and time; the modulo keeps longer inputs in range.
    const QChar split = base64Alphabet()[(p - 1) % 64];
    // Result: the first k hash characters, the filler, the alphabet character at p - 1 (p = 7
    // gives 'G'), then the rest of the hash.
    return h.left(k) + filler + split + h.mid(k);
}

std::optional<QString> UIUtils::getRandomString(const QString& alphabet, qint32 len)
{
    if (alphabet.isEmpty())
        return std::nullopt;
    // An empty alphabet gives none; a zero or negative length gives an empty text.
    if (len < 1)
        return QStringLiteral("");
    QString out;
    out.reserve(len);
    auto* rng = QRandomGenerator::system();
    for (qint32 i = 0; i < len; ++i)
        out += alphabet[qsizetype(rng->bounded(quint32(alphabet.size())))];
    return out;
}

bool UIUtils::isEmail(const QString& text)
{
    static const QRegularExpression re(
        QStringLiteral("\\A(?:[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4})\\z"));
    return re.match(text).hasMatch();
}

bool UIUtils::isBlankString(const QVariant& value)
{
    // Invalid or null variants are blank. A non-string such as the int 0 is never blank, and a
    // string of only spaces is blank.
    if (!value.isValid() || value.isNull())
        return true;
    if (value.typeId() != QMetaType::QString)
        return false;
    return value.toString().trimmed().isEmpty();
}

QString UIUtils::cleanPhoneNumber(const QString& text)
{
    QString s = text;
    // Only spaces, hyphens and round brackets are removed; "+" and dots stay.
    s.remove(u' ');
    s.remove(u'-');
    s.remove(u'(');
    s.remove(u')');
    return s;
}

QImage UIUtils::generateQRCodeWithString(const QString& text, double size)
{
    if (text.isEmpty())
        return {};
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets the library pick the smallest symbol version that fits the UTF-8 bytes.
    QRcode* code = QRcode_encodeData(int(utf8.size()), reinterpret_cast<const unsigned char*>(utf8.constData()), 0,
                                     QR_ECLEVEL_H);
    if (!code)
        return {};
    // One module of quiet zone around the symbol, as the platform's generator gives it.
    const int modules = code->width + 2;
    // The size is rounded to pixels, and below one pixel the result is null. The code is freed on
    // every path after encoding.
    const int pixels = int(qRound(size));
    if (pixels < 1) {
        QRcode_free(code);
        return {};
    }
    QImage image(pixels, pixels, QImage::Format_RGB32);
    for (int y = 0; y < pixels; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Nearest-neighbour mapping from pixel to module, shifted by one for the quiet zone. A
        // width of 21 gives 23 modules; at 230 pixels each module is 10 pixels wide, and y 0–9 is
        // quiet zone. Sizes that are not multiples give modules of uneven width.
        const int my = int(qint64(y) * modules / pixels) - 1;
        for (int x = 0; x < pixels; ++x) {
            const int mx = int(qint64(x) * modules / pixels) - 1;
            const bool dark = mx >= 0 && my >= 0 && mx < code->width && my < code->width
                && (code->data[my * code->width + mx] & 1);
            line[x] = dark ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
        }
    }
    QRcode_free(code);
    return image;
}

QImage UIUtils::resizeImage(const QImage& image, double width, double height)
{
    if (image.isNull())
        return {};
    double scale = 1.0;
    // The screen is asked only inside a GUI application; otherwise the scale stays 1.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* screen = QGuiApplication::primaryScreen())
            scale = screen->devicePixelRatio();
    // Sizes are divided by the device pixel ratio: width 200 at ratio 2 gives 100 pixels. Each
    // side is at least one pixel, and the aspect ratio is not kept.
    const int w = qMax(1, int(qRound(width / scale)));
    const int h = qMax(1, int(qRound(height / scale)));
    return image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QString UIUtils::cmd(const QString& command)
{
    const QStringList words = splitWords(command);
    if (words.isEmpty())
        return QStringLiteral("");
    // The first word is the program and the rest are its arguments; an empty command returns an
    // empty text without running anything.
    return platform::device::runProgram(words.first(), words.mid(1));
}

bool UIUtils::portIsUsed()
{
    const QStringList owners = platform::device::tcpListenerCommands(kLocalProxyPort);
    if (owners.isEmpty())
        return false;
    // If any listener's command contains the word, the port counts as free, even when other
    // programs listen on it too.
    for (const QString& owner : owners)
        if (owner.contains(QLatin1String("vandrel")))
            return false;
    return true;
}
