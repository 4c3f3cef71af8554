// Account, sign-in form and calling-code keys of the app cache.
#include "core/store/CacheManager.h"

namespace {
// These keys are used only in this file, while the public keys below are defined here for callers
// that also reach them through preference().
const QString kLastUserId = QStringLiteral("LastUserId");
const QString kLastGroupId = QStringLiteral("LastGroupId");
const QString kBindFailAutoEmailDict = QStringLiteral("BindFailAutoEmailDict");
const QString kRemeberLoginDic = QStringLiteral("RemeberLoginDic");
const QString kTag = QStringLiteral("Tag");
const QString kNationPrefixCode = QStringLiteral("NationPrefixCode");
}  // namespace

const QString CacheManager::kUserKey = QStringLiteral("user");
const QString CacheManager::kLastUserKey = QStringLiteral("LastUser");
const QString CacheManager::kTouristBindEmailKey = QStringLiteral("TouristBindEmail");
const QString CacheManager::kTouristBindUserIdKey = QStringLiteral("TouristBindUserId");
// QString::arg fills %1, so each code gets its own date key and its own list key, and refreshing
// one code leaves the others untouched.
const QString CacheManager::kNationPrefixDateKeyFormat = QStringLiteral("NationPrefix_%1");
const QString CacheManager::kNationPrefixArrKeyFormat = QStringLiteral("NationPrefixArr_%1");
const QString CacheManager::kPhoneCodeTimeKey = QStringLiteral("phoneCodeTime");
const QString CacheManager::kEmailCodeTimeKey = QStringLiteral("emailCodeTime");

// The int form reads an absent key as 0, so a stored 0 and no last user look the same to callers.
bool CacheManager::setLastUserId(qint32 userId) { return setInt(kLastUserId, userId); }
qint32 CacheManager::getLastUserId() { return intValue(kLastUserId); }

// The group id uses the long form, which keeps 64 bits and reads a blank stored text as 0.
bool CacheManager::setLastUserGroupId(qint64 groupId) { return setLong(kLastGroupId, groupId); }
qint64 CacheManager::getLastUserGroupId() { return longValue(kLastGroupId); }

// The object form, so the getter answers a dictionary or none, never an empty default.
bool CacheManager::setBindFailAutoEmailDict(const std::optional<QVariantMap>& dict)
{
    return setObject(kBindFailAutoEmailDict, dict);
}
std::optional<QVariantMap> CacheManager::getBindFailAutoEmailDict() { return object(kBindFailAutoEmailDict); }

bool CacheManager::setRemeberLoginDic(const std::optional<QVariantMap>& dict) { return setObject(kRemeberLoginDic, dict); }
std::optional<QVariantMap> CacheManager::getRemeberLoginDic() { return object(kRemeberLoginDic); }

bool CacheManager::setTag(const QString& tag) { return setText(kTag, tag); }
std::optional<QString> CacheManager::getTag() { return text(kTag); }

bool CacheManager::saveNationPrefixCode(const QString& code) { return setText(kNationPrefixCode, code); }
std::optional<QString> CacheManager::getNationPrefixCode() { return text(kNationPrefixCode); }

// The key is the caller's. The date is kept as plain text, and judging it against the current time
// is left to callers.
bool CacheManager::setLastUpdateNationPrefixInfoDate(const QString& date, const QString& key)
{
    return setText(key, date);
}
std::optional<QString> CacheManager::getLastUpdateNationPrefixInfoDateWithKey(const QString& key) { return text(key); }

// The seconds value uses the int form under the caller's key, so an unset key reads back as 0.
bool CacheManager::saveCodeTime(qint32 seconds, const QString& key) { return setInt(key, seconds); }
qint32 CacheManager::getCodeTimeWithKey(const QString& key) { return intValue(key); }
