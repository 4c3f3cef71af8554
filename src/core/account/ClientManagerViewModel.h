#pragma once
// What the service tells the client about itself: the API host and the tuning of automatic line
// choice (configuration), the feature switches, the newest version, the hosts' fallback addresses
// and the probe tasks. Also opens the support e-mail. Main thread only, except wsHost(), which the
// API client reads from any thread.
#include "core/account/BaseViewModel.h"
#include "core/model/ClientInfo.h"
#include "core/store/CacheManager.h"
#include "core/store/WIShareData.h"

#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QObject;

class ClientManagerViewModel : public ViewModel<ClientManagerViewModel> {
public:
    // msg: the null text for none.
    using Completion = std::function<void(bool success, int status, const QString& msg)>;
    using VersionCompletion = std::function<void(bool success, int status, const QString& msg, const QString& url)>;
    // Hands a URL to the desktop; answers whether it was taken.
    using UrlOpener = std::function<bool(const QUrl& url)>;

    static const QString kRefershUserHeadNotification;  // "RefershUserHead"

    // Defaults of the tuning values until the service sends its own.
    static constexpr qint32 kDefaultVipAutoLines = 1;
    static constexpr qint32 kDefaultFreeAutoLines = 1;
    static constexpr qint32 kDefaultLineSpeedCheckPeriod = 3600;
    static constexpr qint32 kDefaultAutoConnectionLinesGroup = 0;
    static constexpr qint32 kDefaultAutoConnectionLinesFast = 3;
    static constexpr qint32 kDefaultAutoChoseTestUnSelected = 0;
    static constexpr qint64 kExpirySeconds = 86400;

    // A view model over other stores (tests and tools); it does not feed the API client's host.
    // Like the shared one, it pushes the defaults and starts the name pre-resolution.
    ClientManagerViewModel(CacheManager& cache, WIShareData& shareData);
    // Once at start-up: the shared view model's learned host becomes the API client's host.
    static void installHooks();

    CacheManager& cacheM() const { return *m_cacheM; }

    // Read from the stored copy while none is held; every assignment is stored.
    std::shared_ptr<ClientInfo> clientInfo();
    void setClientInfo(std::shared_ptr<ClientInfo> info);

    // The API host from the configuration's "domain"; the empty text while there is none.
    QString wsHost() const;
    // The configuration's "AppleList" text; null when absent.
    QString appleList() const { return m_appleList; }
    const std::optional<QVariantList>& appleGoodsList() const { return m_appleGoodsList; }
    QString automaticDetectionUrl() const { return m_automaticDetectionUrl; }
    const QVariantMap& clientConfig() const { return m_clientConfig; }
    void setClientConfig(const QVariantMap& config) { m_clientConfig = config; }
    QString lastUpdateClientInfoDate() const { return m_lastUpdateClientInfoDate; }

    // The configuration, requested unless a fresh one (less than a day old) is held and
    // shouldRequest is false.
    void getClientConfigWithShouldRequest(bool shouldRequest, Completion completion);
    // Applies clientConfig(): API host, lists, and the tuning values into the line state store.
    void setClietConfigToVM();
    // The feature switches, at most once a day.
    void checkClientInfoWithCompletion(Completion completion);
    void versionCheckCompletion(VersionCompletion completion);
    // Addresses of the API and configuration hosts for the request layer's one retry; skipped
    // once today's first start has been marked.
    void getIpInfo();
    void getProbeWithCompletion(Completion completion);

    // Opens a "mailto:" link to support with the user id, versions and machine model.
    void sendEmail();
    QUrl supportEmailUrl() const;
    static QString supportEmailAddress();
    // The machine model; "Unknown Mac" when the system names none.
    static QString modelIdentifier();
    // The system as the e-mail names it, from the text of os-release: "Linux", then the
    // distribution's NAME without a closing "GNU/Linux" or "Linux", then its VERSION_ID
    // ("Linux Debian 12"); a part the text lacks is left out.
    static QString systemDescription(const QByteArray& osRelease);
    // Replaces the desktop's URL handler (tests); an empty opener restores it.
    static void setUrlOpener(UrlOpener opener);

    // ---- Rate prompt and ad audience tag (ClientManagerViewModel+Rate.cpp) --------------------
    static const QString kAgainLoadAdViewActionNotification;  // "AgainLoadAdViewAction"
    static constexpr qint64 kGoodReviewWaitSeconds = 5184000;
    static constexpr qint64 kClosedWaitSeconds = 604800;
    static constexpr qint64 kConnectedWaitSeconds = 1800;

    // Records a successful connect and counts consecutive days with one.
    void setConnectedTime();
    // Shows the rate card when the waits after the last choice and after the last connect allow.
    void showTheRateAlertInViewController(QObject* viewController, bool isConnectVpn);
    // Shows the rate card, limited only by the yearly allowance.
    void showTheRateAlert(QObject* viewController);
    // Free user, VIP with a paid order or VIP without one; posts "AgainLoadAdViewAction".
    void updateAdTag();
    // Opens the review page named in the settings place ("hosts/reviewPage"); none: nothing.
    static void requestReview();
    // Replaces the desktop's handler for the review page (tests); an empty opener restores it.
    static void setReviewPageOpener(UrlOpener opener);

private:
    friend class ViewModel<ClientManagerViewModel>;
    ClientManagerViewModel();

    void setWsHost(const QString& host);
    // Replies that arrive after this view model is gone only reach the caller's completion.
    std::weak_ptr<void> alive() const { return m_life; }

    std::shared_ptr<void> m_life = std::make_shared<int>(0);

    CacheManager* m_cacheM;
    WIShareData* m_shareData;
    std::shared_ptr<ClientInfo> m_clientInfo;
    QString m_appleList;
    std::optional<QVariantList> m_appleGoodsList;
    QString m_automaticDetectionUrl;
    QVariantMap m_clientConfig;
    QString m_lastUpdateClientInfoDate;
    mutable std::mutex m_wsHostMutex;
    QString m_wsHost;
};
