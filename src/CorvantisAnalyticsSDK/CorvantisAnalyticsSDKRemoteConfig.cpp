// The operator's configuration document: fetched next to the collector, stored, and applied at
// the next start or activation.
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"

#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "CorvantisAnalyticsSDK/ZAReachability.h"
#include "CorvantisAnalyticsSDK/ZAReplyLimit.h"
#include "platform/AppLifetime.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <exception>

namespace {

// The same key that applicationDidBecomeActive reads when it applies the stored configuration.
const QString kStoredConfigKey = QStringLiteral("ZASDKConfig");

// Main thread only; goes with the application (null afterwards).
QNetworkAccessManager* configManager()
{
    // Initialised once. The QPointer turns null when the application's manager is destroyed, and
    // callers treat that as a failed fetch.
    static const QPointer<QNetworkAccessManager> manager = platform::networkManagerOfApplication();
    return manager;
}

void runOnMain(std::function<void()> fn)
{
    // Runs inline on the main thread or when no application exists; otherwise it is posted to the
    // main thread.
    if (platform::isMainThread() || !QCoreApplication::instance())
        fn();
    else
        platform::dispatchMain(std::move(fn));
}

}  // namespace

QString CorvantisAnalyticsSDK::remoteDisableEventName() { return QStringLiteral("DisableCorvantisAnalyticsSDK"); }

// Returns a shared_ptr copy taken under m_lock, so a caller keeps a whole configuration even if
// another thread replaces it.
std::shared_ptr<const ZASDKRemoteConfig> CorvantisAnalyticsSDK::remoteConfig() const
{
    std::lock_guard lock(m_lock);
    return m_remoteConfig;
}

void CorvantisAnalyticsSDK::setRemoteConfig(std::shared_ptr<const ZASDKRemoteConfig> remoteConfig)
{
    // A null configuration becomes a default one, so remoteConfig() callers can dereference
    // without checking.
    if (!remoteConfig)
        remoteConfig = std::make_shared<const ZASDKRemoteConfig>();
    std::lock_guard lock(m_lock);
    m_remoteConfig = std::move(remoteConfig);
}

bool CorvantisAnalyticsSDK::isDisabledRemotely() const { return remoteConfig()->disableSDK; }

void CorvantisAnalyticsSDK::setSDKWithRemoteConfigDict(const QVariantMap& configDict)
{
    const auto config = ZASDKRemoteConfig::configWithDict(configDict);
    setRemoteConfig(config);
    // Debug mode is only ever turned off here; a configuration without the flag does not turn it
    // back on.
    if (config->disableDebugMode)
        disableDebugMode();
}

QString CorvantisAnalyticsSDK::getSDKContollerUrl(const QString& urlString) const
{
    if (urlString.isEmpty())
        return QString();
    QUrl url(urlString, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The document comes from the collector's own scheme, host and port and nowhere else: a
    // collector address without them yields no document address at all.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        ZALog(QStringLiteral("URLString is malformed, nil is returned."));
        return QString();
    }
    QString path = url.path();
    // Trailing slashes are stripped, then everything after the last slash is dropped. Collector
    // path "/a/b/" becomes "/a/b", then "/a/", giving "/a/config/iOS.conf". An empty path has no
    // slash and gives "/config/iOS.conf".
    while (path.endsWith(u'/') && path.size() > 1)
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    path = slash < 0 ? QStringLiteral("/") : path.left(slash + 1);
    url.setPath(path + QStringLiteral("config/iOS.conf"));
    // The collector's own query and fragment are dropped; the only query kept is the stored
    // version.
    url.setQuery(QString());
    url.setFragment(QString());
    const QString version = remoteConfig()->v;
    if (!version.isEmpty()) {
        // The version is percent-encoded, so reserved characters in it cannot add query
        // parameters.
        url.setQuery(QStringLiteral("v=") + QString::fromLatin1(QUrl::toPercentEncoding(version)));
    }
    return url.toString(QUrl::FullyEncoded);
}

void CorvantisAnalyticsSDK::requestFunctionalManagermentConfig() { requestFunctionalManagermentConfigDelay(0, 0); }

void CorvantisAnalyticsSDK::setPullSDKConfigurationRetryInterval(double seconds)
{
    std::lock_guard lock(m_lock);
    // Negative intervals are clamped to zero.
    m_pullSDKConfigurationRetryInterval = seconds < 0 ? 0 : seconds;
}

// Each call makes a new callback. Storing it in m_reqConfigBlock replaces any earlier chain, so
// only the newest chain's timer fetches. index counts attempts from zero.
void CorvantisAnalyticsSDK::requestFunctionalManagermentConfigDelay(double delay, quint64 index)
{
    auto block = std::make_shared<ReqConfigBlock>(
        [this, alive = std::weak_ptr<bool>(m_alive), index](bool success, const QVariant& configDict) {
            if (alive.expired())
                return;
            handleRemoteConfigReply(success, configDict, index);
        });
    runOnMain([this, alive = std::weak_ptr<bool>(m_alive), block, delay] {
        if (alive.expired())
            return;
        m_reqConfigBlock = block;
        // Seconds become milliseconds, capped at the int maximum; 2.5 gives 2500, and zero or
        // negative fires on the next event-loop pass.
        const int ms = delay <= 0 ? 0 : int(std::min(delay * 1000.0, 2147483647.0));
        QTimer::singleShot(ms, QCoreApplication::instance(), [this, alive, block = std::weak_ptr<ReqConfigBlock>(block)] {
            const auto current = block.lock();
            // Cancelled or replaced by a newer chain while it waited.
            if (alive.expired() || !current || m_reqConfigBlock != current)
                return;
            requestFunctionalManagermentConfigWithCompletion(*current);
        });
    });
}

CorvantisAnalyticsSDK::ReqConfigBlock CorvantisAnalyticsSDK::reqConfigBlock() const
{
    // Returns a copy of the current callback, or an empty one when none is set.
    return m_reqConfigBlock ? *m_reqConfigBlock : ReqConfigBlock();
}

void CorvantisAnalyticsSDK::cancelRequestFunctionalManagermentConfig()
{
    // Clearing the block makes a pending timer find a mismatch and skip the fetch. It is done on
    // the main thread, where the block is set and read.
    runOnMain([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (!alive.expired())
            m_reqConfigBlock.reset();
    });
}

void CorvantisAnalyticsSDK::requestFunctionalManagermentConfigWithCompletion(ReqConfigBlock completion)
{
    const auto reachability = ZAReachability::reachabilityForInternetConnection();
    const QString url = getSDKContollerUrl(serverURL());
    // No direct reachability or no usable address reports failure at once, which
    // handleRemoteConfigReply treats as a failed attempt that may be retried.
    if (!reachability || reachability->currentReachabilityStatus() != ZAReachableDirectly || url.isEmpty()) {
        if (completion)
            completion(false, QVariant());
        return;
    }
    // The byte limit for the reply comes from settings; zareply::collect hands over nullopt when
    // the reply exceeds it.
    const qint64 cap = zareply::capFromSettings(platform::settings::Key::RemoteConfigReplyBytes);
    runOnMain([url, cap, completion = std::move(completion)] {
        QNetworkRequest request{QUrl(url)};
        // A 30-second stall ends the transfer. The cache is neither read nor written, so every
        // fetch reaches the collector.
        request.setTransferTimeout(30000);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        // A redirect would take the document from elsewhere; it counts as a failure instead.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkAccessManager* manager = configManager();
        if (!manager) {
            if (completion)
                completion(false, QVariant());
            return;
        }
        QNetworkReply* reply = manager->get(request);
        zareply::collect(reply, cap, [reply, completion](std::optional<QByteArray> body) {
            // deleteLater only defers deletion, so the status is still read from the reply below.
            reply->deleteLater();
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            const int code = status.isValid() ? status.toInt() : 0;
            if (!completion)
                return;
            if (!body) {
                // Over the limit: a failed fetch, retried like any other.
                completion(false, QVariant());
            } else if (code == 304) {
                // 304 succeeds with no document. handleRemoteConfigReply then sees no map and
                // keeps the stored configuration.
                completion(true, QVariant());
            } else if (code == 200) {
                QVariant document;
                // A 200 reply with an empty or non-object body still counts as success, with an
                // invalid document.
                if (!body->isEmpty()) {
                    QJsonParseError error{};
                    const QJsonDocument json = QJsonDocument::fromJson(*body, &error);
                    if (error.error == QJsonParseError::NoError && json.isObject())
                        document = json.object().toVariantMap();
                }
                completion(true, document);
            } else {
                completion(false, QVariant());
            }
        });
    });
}

void CorvantisAnalyticsSDK::handleRemoteConfigReply(bool success, const QVariant& configDict, quint64 index)
{
    try {
        if (!success) {
            quint64 maxCount;
            double interval;
            {
                std::lock_guard lock(m_lock);
                maxCount = m_pullSDKConfigurationRetryMaxCount;
                interval = m_pullSDKConfigurationRetryInterval;
            }
            // Failures retry while index + 1 < maxCount. With maxCount 3, attempts 0, 1 and 2 run
            // and the third failure ends the chain. With a maxCount of 0 or 1, nothing is retried.
            if (index + 1 < maxCount)
                requestFunctionalManagermentConfigDelay(interval, index + 1);
            return;
        }
        if (configDict.metaType().id() != QMetaType::QVariantMap)
            return;
        const QVariantMap document = configDict.toMap();
        // Only a document with its switches in a "configs" object is one; anything else leaves
        // the stored configuration as it was.
        if (document.value(QStringLiteral("configs")).metaType().id() != QMetaType::QVariantMap) {
            ZALog(QStringLiteral("%1 ignores a configuration document without configs").arg(describe()));
            return;
        }
        const ZASDKRemoteConfig fetched(document);
        // The disable event is sent only when the new document turns disabling on while the
        // current configuration has it off. The document itself is only stored here and takes
        // effect on a later activation.
        if (fetched.disableSDK && !isDisabledRemotely()) {
            // Sent before the library falls silent at its next start.
            trackWithTrackType(remoteDisableEventName(), 1);
            flush();
        }
        platform::UserDefaults& defaults = platform::UserDefaults::standard();
        // What is stored is the form storedDictionary returns, not the raw document.
        defaults.setObject(kStoredConfigKey, ZASDKRemoteConfig::storedDictionary(document));
        defaults.synchronize();
    } catch (const std::exception& e) {
        // Exceptions are logged and not rethrown, so the network callback chain never throws out
        // of this handler.
        ZALog(QStringLiteral("%1 error: %2").arg(describe(), QString::fromUtf8(e.what())));
    }
}
