#pragma once
// Text cutting for the URL split and the response parser, and the number readings those texts
// are given (leading blanks skipped, the digits that follow, the rest ignored).
#include <QString>
#include <QStringView>
#include <optional>

class DailStringUtil {
public:
    // The text between the first begin marker and the first end marker after it, both found
    // ignoring case; none when either is missing. An empty marker is never found.
    static std::optional<QString> substring(const std::optional<QString>& text, const std::optional<QString>& begin,
                                            const std::optional<QString>& end);
    // The text after the first occurrence of the marker (exact case); none when the marker is
    // missing or ends the text.
    static std::optional<QString> substringFromString(const std::optional<QString>& text,
                                                      const std::optional<QString>& marker);
    // The text before the first occurrence of the marker (exact case); none when it is missing.
    static std::optional<QString> substringToString(const std::optional<QString>& text,
                                                    const std::optional<QString>& marker);

    // Leading blanks, an optional sign and the digits after them, held to the type's range; 0
    // when there is no digit.
    static qint32 intValue(QStringView text);
    static qint64 longLongValue(QStringView text);
    // Leading blanks, then a decimal number with optional fraction and exponent; 0 when none.
    static double doubleValue(QStringView text);
};
