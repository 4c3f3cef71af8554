/*
 * Tests a text against fixed regular expressions through found. found answers false for the empty
 * text or for a pattern that QRegularExpression rejects. Matching searches the whole text, so a
 * pattern without ^ and $ accepts any text that merely contains a match.
 */
#include "VIZAZA/INEValidityCheck.h"

#include <QRegularExpression>

namespace {

bool found(const QString& text, const QString& pattern)
{
    if (text.isEmpty())
        return false;
    // The pattern is compiled on every call; nothing is cached between calls.
    const QRegularExpression re(pattern);
    if (!re.isValid())
        return false;
    // Only the pattern's own anchors decide whether the whole text must fit.
    return re.match(text).hasMatch();
}

}  // namespace

bool INEValidityCheck::emailValid(const QString& text)
{
    return found(text, QStringLiteral(R"(\b([a-zA-Z0-9%_.+\-]+)@([a-zA-Z0-9.\-]+?\.[a-zA-Z]{2,6})\b)"));
}

bool INEValidityCheck::phoneNumberValid(const QString& text)
{
    // This pattern is anchored: exactly eleven digits starting with 13, 15, 17 or 18. 13912345678
    // passes and 139123456789 does not.
    return found(text, QStringLiteral(R"(^(13[0-9]|17[0-9]|15[0-9]|18[0-9])\d{8}$)"));
}

// This pattern is unanchored: any run of five or more digits starting with 1 to 9 matches, so
// "ab012345" passes through "12345".
bool INEValidityCheck::qqNumberValid(const QString& text) { return found(text, QStringLiteral("[1-9][0-9]{4,}")); }

bool INEValidityCheck::urlValid(const QString& text) { return found(text, QStringLiteral("[a-zA-z]+://[^s]*")); }

bool INEValidityCheck::chineseCharacterValid(const QString& text)
{
    return found(text, QStringLiteral("[一-龥]"));
}

bool INEValidityCheck::ipAddressValid(const QString& text)
{
    return found(text, QStringLiteral(R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)"));
}

bool INEValidityCheck::matchTheDomainName(const QString& text)
{
    return found(text, QStringLiteral(
                           R"(((http[s]{0,1}|ftp)://[a-zA-Z0-9\.\-]+\.([a-zA-Z]{2,4})(:\d+)?(/[a-zA-Z0-9\.\-~!@#$%^&*+?:_/=<>]*)?)|(www.[a-zA-Z0-9\.\-]+\.([a-zA-Z]{2,4})(:\d+)?(/[a-zA-Z0-9\.\-~!@#$%^&*+?:_/=<>]*)?))"));
}

bool INEValidityCheck::timeValid(const QString& text)
{
    return found(text, QStringLiteral("((1|0?)[0-9]|2[0-3]):([0-5][0-9])"));
}

bool INEValidityCheck::blankCharacterInFirstOrLastPlaceValid(const QString& text)
{
    return found(text, QStringLiteral("^s*|s*$"));
}

// ^[0-9]*$ would accept the empty text, but found answers false for it before matching.
bool INEValidityCheck::numberOnlyValid(const QString& text) { return found(text, QStringLiteral("^[0-9]*$")); }

// Any six or more characters match here, since [\w\W] covers every character.
bool INEValidityCheck::passWordValid(const QString& text) { return found(text, QStringLiteral(R"(^[\w\W]{6,}$)")); }
