// Consent, first-launch, routing-mode, language and tab-index keys of the app cache.
#include "core/store/CacheManager.h"

namespace {
const QString kAgreed = QStringLiteral("Agreed");
const QString kFirstOpenApp = QStringLiteral("FirstOpenApp");
const QString kIsSmartMode = QStringLiteral("isSmartMode");
const QString kFirstOpenVpn = QStringLiteral("FirstOpenVpn");
const QString kIsNotFirstOpenVPN = QStringLiteral("IsNotFirstOpenVPN");
const QString kVpnStatus = QStringLiteral("VpnStatus");
const QString kCurrentLanguage = QStringLiteral("CurrentLanguage");
const QString kSelectLanguage = QStringLiteral("SelectLanguage");
const QString kLastPeopleProfile = QStringLiteral("LastPeopleProfile");
}  // namespace

// Consent reads as false until something is stored.
bool CacheManager::setAgree(bool agreed) { return setFlag(kAgreed, agreed); }
bool CacheManager::getAgree() { return flag(kAgreed, false); }

bool CacheManager::setNotFirstOpenApp(bool flagValue) { return setFlag(kFirstOpenApp, flagValue); }
// Unlike the other flags here, an absent key reads as true, and both calls share the key
// FirstOpenApp.
bool CacheManager::isNotFirstOpenApp() { return flag(kFirstOpenApp, true); }

bool CacheManager::setIsSmartMode(qint32 mode) { return setInt(kIsSmartMode, mode); }
// The mode is kept as an integer rather than a flag, and reads as 0 when absent.
qint32 CacheManager::getIsSmartMode() { return intValue(kIsSmartMode); }

bool CacheManager::setFirstOpenVpn(bool flagValue) { return setFlag(kFirstOpenVpn, flagValue); }
bool CacheManager::isFirstOpenVpn() { return flag(kFirstOpenVpn, false); }

// This flag is stored under IsNotFirstOpenVPN, a separate key from FirstOpenVpn, so the two flags
// change independently.
bool CacheManager::setIsOpenedVPN(bool flagValue) { return setFlag(kIsNotFirstOpenVPN, flagValue); }
bool CacheManager::getIsOpenedVPN() { return flag(kIsNotFirstOpenVPN, false); }

bool CacheManager::setVPNStatus(bool status) { return setFlag(kVpnStatus, status); }
bool CacheManager::getVPNStatus() { return flag(kVpnStatus, false); }

// The language is plain text, and the getter gives none when nothing is stored.
bool CacheManager::setCurrentLanguage(const QString& language) { return setText(kCurrentLanguage, language); }
std::optional<QString> CacheManager::getCurrentLanguage() { return text(kCurrentLanguage); }

bool CacheManager::setSelectLaunguage(bool selected) { return setFlag(kSelectLanguage, selected); }
bool CacheManager::getSelectLaunguage() { return flag(kSelectLanguage, false); }

bool CacheManager::setLastPeopleProfile(const std::optional<QVariantMap>& profile)
{
    return setObject(kLastPeopleProfile, profile);
}
std::optional<QVariantMap> CacheManager::getLastPeopleProfile() { return object(kLastPeopleProfile); }

// The qint8 is widened for the int form, so index 3 stores "3" and the getter narrows it back to
// 3.
bool CacheManager::setLineSelectIndex(qint8 index, const QString& key) { return setInt(key, index); }

// Read back as the integer written: a truth value would turn every index above 1 into 1.
qint8 CacheManager::getLineSelectIndexForVCkey(const QString& key) { return qint8(intValue(key)); }
