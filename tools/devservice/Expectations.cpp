#include "Expectations.h"

#include <QCryptographicHash>

namespace devservice::expect {

namespace {

const QString kAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");

bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isAsciiLetterOrDigit(QChar c) { return isAsciiLetter(c) || (c >= u'0' && c <= u'9'); }

// The character of a part at the position a decimal digit names, counted from the front or
// from the end; positions wrap around the part.
QChar pickedBy(const QString& part, QChar digit, bool fromEnd)
{
    const int n = int(part.size());
    const int pos = (((digit.unicode() - u'0') % n) + n) % n;
    return fromEnd ? part.at(n - 1 - pos) : part.at(pos);
}

}  // namespace

bool isEmailAddress(const QString& text)
{
    const qsizetype at = text.indexOf(u'@');
    if (at <= 0 || text.indexOf(u'@', at + 1) >= 0)
        return false;
    for (const QChar c : QStringView(text).left(at))
        if (!isAsciiLetterOrDigit(c) && !QStringView(u"._%+-").contains(c))
            return false;
    const QStringView domain = QStringView(text).mid(at + 1);
    const qsizetype dot = domain.lastIndexOf(u'.');
    if (dot <= 0)
        return false;
    for (const QChar c : domain.left(dot))
        if (!isAsciiLetterOrDigit(c) && c != u'.' && c != u'-')
            return false;
    const QStringView top = domain.mid(dot + 1);
    if (top.size() < 2 || top.size() > 4)
        return false;
    for (const QChar c : top)
        if (!isAsciiLetter(c))
            return false;
    return true;
}

// The code is the digest of MAC + time (plus four characters the time's last digits pick from
// either side of a split point), with four random characters and the split point's character
// put in after the first nine digest characters.
bool verifyCodeMatches(const QString& code, const QString& mac, const QString& time)
{
    const QString s = mac + time;
    const int half = int(s.size() / 2);
    const int inserted = kVerifyCodeFillerLength + 1;
    if (half < 1 || code.size() < kVerifyCodeDigestPrefix + inserted)
        return false;
    const QStringView filler = QStringView(code).mid(kVerifyCodeDigestPrefix, kVerifyCodeFillerLength);
    for (const QChar c : filler)
        if (!kAlphabet.contains(c))
            return false;
    const qsizetype splitIndex = kAlphabet.indexOf(code.at(kVerifyCodeDigestPrefix + kVerifyCodeFillerLength));
    if (splitIndex < 0)
        return false;
    // The split lies at half + r for an even r and at half - r for an odd one, r below half.
    const int p = int(splitIndex) + 1;
    const int offset = p - half;
    if (offset >= half || -offset >= half || (offset >= 0 ? offset % 2 != 0 : -offset % 2 != 1))
        return false;

    QString digits = time.right(4);
    digits.prepend(QString(4 - digits.size(), u'0'));
    const QString a = s.left(p);
    const QString b = s.mid(p);
    const QString salted = s + pickedBy(a, digits.at(0), false) + pickedBy(a, digits.at(1), true)
                           + pickedBy(b, digits.at(2), false) + pickedBy(b, digits.at(3), true);
    const QByteArray md5Hex = QCryptographicHash::hash(salted.toUtf8(), QCryptographicHash::Md5).toHex();
    const QString digest = QString::fromLatin1(md5Hex.toBase64());
    return code.left(kVerifyCodeDigestPrefix) + code.mid(kVerifyCodeDigestPrefix + inserted) == digest;
}

}  // namespace devservice::expect
