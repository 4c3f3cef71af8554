#pragma once
// State every page shares: tunnel up or down, routing mode, first launch, the remembered sign-in
// form, ad audience tags and page flags; plus small per-day counters kept in the standard user
// defaults under "TodayStatusDict", where only today's entry survives. Main thread only.
#include "core/account/BaseViewModel.h"
#include "core/store/CacheManager.h"
#include "platform/UserDefaults.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

class StatusViewModel : public ViewModel<StatusViewModel> {
public:
    // Routing modes.
    static constexpr qint32 kModeGlobal = 0;
    static constexpr qint32 kModeApp = 1;
    static constexpr qint32 kModeGame = 2;

    static const QString kTodayStatusDictKey;  // "TodayStatusDict"
    // Posted by a window that took the tunnel library's delegate role once it no longer needs it:
    // the home page takes the role back and reads the tunnel status, so no report is lost.
    static const QString kIneDelegateReturnedNotification;  // "IneDelegateReturned"

    // A view model over another cache (tests and tools); the app uses sharedBaseViewModel().
    explicit StatusViewModel(CacheManager& cache);

    CacheManager& cacheM() const { return *m_cacheM; }
    void setCacheM(CacheManager& cache) { m_cacheM = &cache; }
    platform::UserDefaults& userDefaults() const { return *m_userDefaults; }
    void setUserDefaults(platform::UserDefaults& defaults) { m_userDefaults = &defaults; }

    // ---- Persisted state ---------------------------------------------------------------------
    qint32 isSmart() const { return m_isSmart; }
    void setIsSmart(qint32 mode);
    const std::optional<QVariantMap>& loginDic() const { return m_loginDic; }
    void setLoginDic(const std::optional<QVariantMap>& loginDic);
    // True for the whole first launch after installation.
    bool isFirstToApp() const { return m_isFirstToApp; }
    // Stores the "first open" flag only; isFirstToApp() keeps its value.
    void setIsFirstToApp(bool flag);
    qint64 lineSelectIndex() const { return m_lineSelectIndex; }
    // Stored cut to 8 bits under currentVC.
    void setLineSelectIndex(qint64 index);
    QString currentVC() const { return m_currentVC; }
    void setCurrentVC(const QString& key) { m_currentVC = key; }
    // Removes everything the application keeps in the standard user defaults.
    void clearUserDefaults();

    // ---- Memory-only flags -------------------------------------------------------------------
    bool vpnOpened() const { return m_vpnOpened; }
    void setVpnOpened(bool opened) { m_vpnOpened = opened; }
    bool isShowErrorView() const { return m_isShowErrorView; }
    void setIsShowErrorView(bool flag) { m_isShowErrorView = flag; }
    bool isSectondView() const { return m_isSectondView; }
    void setIsSectondView(bool flag) { m_isSectondView = flag; }
    QStringList tag() const { return m_tag; }
    void setTag(const QStringList& tag) { m_tag = tag; }

    // ---- Daily counters (each write is synchronised at once) --------------------------------
    // Two-level dictionary F -> S -> entries; a new S drops every other entry of F.
    void setKeyValueWithFirstKey(const QString& firstKey, const QString& secondKey, const QVariantMap& dict);
    std::optional<QVariantMap> getKeyValueWithFirstKey(const QString& firstKey, const QString& secondKey) const;
    // Today's entry of "TodayStatusDict" (local "yyyy-MM-dd").
    void setTodayKeyValue(const QVariantMap& dict);
    std::optional<QVariantMap> getTodayKeyValue() const;
    static QString todayKey();

    // Each read counts today's value up by one and answers the new value.
    qint32 currentDayFirstStartApp();
    qint32 currentDayOpenVpn();
    qint32 connectSuccessCount();
    void clearConnectSuccessCount();
    void saveVerifyCodeCount();
    qint32 verifyCodeCount() const;
    bool isDayFirstStartApp() const;
    // Sets today's mark when the flag is false; true does nothing.
    void saveIsDayFirstStartApp(bool flag);
    bool versionChecked() const;
    void setVersionChecked(bool checked);

    // ---- Version and review ------------------------------------------------------------------
    // A stored version-check reply names a newer version than this one, with an optional
    // (status 1) or a forced (status -1) update.
    bool isHaveNewVersionNoEnforce() const;
    bool enforceHaveNewVersion() const;
    // Whether the review request may be shown: three times per calendar year when every call
    // counts (count = true).
    bool isShowAppstoreScore(bool count);

private:
    friend class ViewModel<StatusViewModel>;
    StatusViewModel();

    qint32 todayValue(const QString& key) const;
    qint32 countUp(const QString& key);
    // The stored status when the stored version is newer than this one; none otherwise.
    std::optional<qint32> newerVersionStatus() const;

    CacheManager* m_cacheM;
    platform::UserDefaults* m_userDefaults;
    qint32 m_isSmart = 0;
    std::optional<QVariantMap> m_loginDic;
    bool m_isFirstToApp = false;
    QString m_currentVC;
    qint64 m_lineSelectIndex = 0;
    bool m_vpnOpened = false;
    bool m_isShowErrorView = false;
    QStringList m_tag;
    bool m_isSectondView = false;
};
