#pragma once
// The text test of WICStringCategory that reads the string tables: it lives with the
// localisation in core, outside the extension operations the tunnel library links.
#include <QString>

class WICStringCategoryLanguage {
public:
    // Whether s is the key's text in Traditional Chinese, Simplified Chinese or English.
    static bool isLanguageEqualToStr(const QString& s, const QString& key);
};
