/*
 * Builds device strings and the request verify code. makeVerifyCode joins code and time and picks
 * a random split point near the middle. It appends four characters chosen by the last four
 * characters of time and hashes the result with the MD5 and Base64 helpers of INEStringUtil. It
 * then inserts random filler and one character that marks the split into the hash text, at the
 * caller's position.
 */
#include "VIZAZA/INEUIUtils.h"

#include "VIZAZA/INEStringUtil.h"

#include <QRandomGenerator>
#include <QUuid>

namespace {
// This alphabet supplies the filler. Its entry at split - 1 also marks the split in the output, so
// split must fall in 1..64.
const QString kBase64Alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");

// Gives the value of an ASCII digit; any other character gives a number outside 0..9, possibly a
// negative one.
int digitValue(QChar c) { return int(c.unicode()) - int(u'0'); }
}  // namespace

QString INEUIUtils::cleanPhoneNumber(const QString& text)
{
    QString out = text;
    out.remove(u' ').remove(u'-').remove(u'(').remove(u')');
    return out;
}

QString INEUIUtils::generateUUIDString() { return QUuid::createUuid().toString(QUuid::Id128).toUpper(); }

QString INEUIUtils::getLocalFormatNum(double number, const QLocale& locale) { return locale.toCurrencyString(number); }

std::optional<QString> INEUIUtils::getRandomString(const QString& alphabet, int count)
{
    if (alphabet.isEmpty())
        return std::nullopt;
    QString out;
    if (count < 1)
        return out;
    out.reserve(count);
    for (int i = 0; i < count; ++i)
        out += alphabet.at(QRandomGenerator::global()->bounded(int(alphabet.size())));
    return out;
}

QString INEUIUtils::makeVerifyCode(const QString& code, const QString& time, qint32 randomPos)
{
    if (code.isEmpty() || time.isEmpty())
        return QString();
    QString s = code + time;
    // Below eight characters, s comes back as the plain code + time, and the time length check is
    // never reached.
    if (s.size() < kVerifyMinimumLength)
        return s;

    // Example: with 25 characters, offsetRange is 6 and offset falls in 0..5. An even offset is
    // added to 12 and an odd one subtracted, so offset 4 gives split 16 and offset 3 gives split
    // 9.
    const qsizetype offsetRange = s.size() / kVerifyOffsetDivisor;
    const qsizetype offset = offsetRange > 0 ? QRandomGenerator::global()->bounded(int(offsetRange)) : 0;
    const qsizetype split = s.size() / 2 + (offset % 2 == 0 ? offset : -offset);
    const QString head = s.left(split);
    const QString tail = s.mid(split);

    // A time that is not 17 characters long gives the empty text, even though a split has already
    // been drawn.
    if (time.size() != kRequestTimeLength)
        return QString();

    const qsizetype headLength = head.size();
    const qsizetype tailLength = tail.size();
    if (headLength > 0 && tailLength > 0) {
        const int d1 = digitValue(time.at(time.size() - 4));
        const int d2 = digitValue(time.at(time.size() - 3));
        const int d3 = digitValue(time.at(time.size() - 2));
        const int d4 = digitValue(time.at(time.size() - 1));
        // Example: with a head of 10, a tail of 15 and time ending in 3725, p1 = 3, p2 = 10 - 7 -
        // 1 = 2, p3 = 2 and p4 = 15 - 5 - 1 = 9. A non-digit can make a remainder negative, which
        // is why inside tests each position.
        const qsizetype p1 = d1 % headLength;
        const qsizetype p2 = headLength - (d2 % headLength) - 1;
        const qsizetype p3 = d3 % tailLength;
        const qsizetype p4 = tailLength - (d4 % tailLength) - 1;
        auto inside = [](qsizetype p, qsizetype length) { return p >= 0 && p < length; };
        if (inside(p1, headLength) && inside(p2, headLength) && inside(p3, tailLength) && inside(p4, tailLength))
            s += QString(head.at(p1)) + head.at(p2) + tail.at(p3) + tail.at(p4);
    }

    // The four picked characters are part of what is hashed, so the same code and time can hash
    // differently.
    const QString b = INEStringUtil::base64String(INEStringUtil::md5HashString(s));
    // The insertion point and the split marker must both land inside what they index.
    if (randomPos < 0 || randomPos > b.size() || split < 1 || split > kBase64Alphabet.size())
        return QString();
    // value_or only matters for an empty alphabet. kBase64Alphabet is not empty, so exactly four
    // characters come back.
    const QString filler = getRandomString(kBase64Alphabet, kVerifyFillerCount).value_or(QString());
    // The result is the hash text up to randomPos, then four filler characters, then the split
    // marker, then the rest of the hash. With split 9 the marker is 'I'.
    return b.left(randomPos) + filler + kBase64Alphabet.at(split - 1) + b.mid(randomPos);
}

QString INEUIUtils::getNewMacString(const QString& text)
{
    QString out;
    // Each part shorter than two characters gets one leading zero and longer parts pass unchanged,
    // so an empty part becomes "0".
    for (const QString& part : text.split(u':')) {
        if (part.size() < 2)
            out += u'0';
        out += part;
    }
    return out;
}

QVariant INEUIUtils::getContorlLog(const QVariant& object)
{
    // An invalid variant and a variant holding nullptr both map to the empty text. Everything
    // else, empty strings included, is returned as it is.
    if (!object.isValid() || object.metaType().id() == QMetaType::Nullptr)
        return QString(QLatin1String(""));
    return object;
}
