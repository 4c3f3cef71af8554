/*
 * Compares a text with one key's entry in three language tables, one table at a time, without
 * changing the current language.
 */
#include "core/util/WICStringCategoryLanguage.h"
#include "core/util/CCLanguageManager.h"

bool WICStringCategoryLanguage::isLanguageEqualToStr(const QString& s, const QString& key)
{
    const auto& manager = CCLanguageManager::shareInstance();
    for (const char* language : {"zh-Hant-CN", "zh-Hans-CN", "en-CN"}) {
        // A missing or empty entry is none, which never equals s.
        if (manager.localizedStringForKeyValueLanguage(key, {}, QLatin1String(language)) == s)
            return true;
    }
    return false;
}
