#pragma once
// Pattern tests: the empty text answers NO; otherwise YES when the pattern is found anywhere.
#include <QString>

class INEValidityCheck {
public:
    static bool emailValid(const QString& text);
    static bool phoneNumberValid(const QString& text);
    static bool qqNumberValid(const QString& text);
    static bool urlValid(const QString& text);
    static bool chineseCharacterValid(const QString& text);
    static bool ipAddressValid(const QString& text);
    static bool matchTheDomainName(const QString& text);
    static bool timeValid(const QString& text);
    static bool blankCharacterInFirstOrLastPlaceValid(const QString& text);
    static bool numberOnlyValid(const QString& text);
    static bool passWordValid(const QString& text);
};
