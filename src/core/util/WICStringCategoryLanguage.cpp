#include "core/ext/WICStringCategory.h"
#include "core/util/CCLanguageManager.h"

bool WICStringCategory::isLanguageEqualToStr(const QString& s, const QString& key)
{
    const auto& manager = CCLanguageManager::shareInstance();
    for (const char* language : {"zh-Hant-CN", "zh-Hans-CN", "en-CN"}) {
        if (manager.localizedStringForKeyValueLanguage(key, {}, QLatin1String(language)) == s)
            return true;
    }
    return false;
}
