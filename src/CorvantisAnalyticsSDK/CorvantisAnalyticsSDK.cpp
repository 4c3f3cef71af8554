/*
 * Implements the analytics object: settings and identity fields kept under m_lock, two serial
 * queues for background work, a SQLite-backed message queue, and archive files that keep the ids,
 * super properties and first day across starts. The shared-instance functions create one object
 * per process under g_sharedLock, and sharedInstance hides it while it is disabled remotely. Work
 * posted to the main thread captures a weak copy of m_alive and returns once the destructor has
 * reset it. Archives are QDataStream files holding a marker and a version, written whole through
 * QSaveFile and read back as empty on any mismatch.
 */
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"

#include "CorvantisAnalyticsSDK/ZAReplyLimit.h"

#include "CorvantisAnalyticsSDK/ZAJSONUtil.h"
#include "CorvantisAnalyticsSDK/ZAKeyChainItemWrapper.h"
#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "CorvantisAnalyticsSDK/ZAReachability.h"
#include "CorvantisAnalyticsSDK/ZAReplyLimit.h"
#include "platform/AppLifetime.h"
#include "platform/Dispatch.h"
#include "platform/HardwareInfo.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QDataStream>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <atomic>
#include <time.h>

namespace {

// Lower bound for setFlushBulkSize: a request of 20 is stored as 50.
constexpr quint64 kMinFlushBulkSize = 50;
// Lower bound for setFlushInterval, in the same unit as the default of 15000; a request of 1000
// becomes 5000.
constexpr quint64 kMinFlushInterval = 5000;
// Lower bound for setMaxCacheSize, and also the default cache size.
constexpr quint64 kMinMaxCacheSize = 10000;
// The longest login id that is accepted; identify only logs a warning when a distinct id is
// longer.
constexpr qsizetype kMaxIdLength = 255;

// Archive file layout: a marker, a format version, then one value.
constexpr quint32 kArchiveMagic = 0x5a414152;  // "ZAAR"
// unarchiveFromFile rejects any other version, so raising this number makes every older archive
// read as empty.
constexpr quint16 kArchiveVersion = 1;

// Serializes creation only; readers load the atomic without taking this lock.
std::mutex g_sharedLock;
// The destructor clears it only when it still points at the object being destroyed.
std::atomic<CorvantisAnalyticsSDK*> g_shared{nullptr};

// The local calendar date in yyyy-MM-dd form; isFirstDay compares these texts directly.
QString today() { return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and shared instance

CorvantisAnalyticsSDK::CorvantisAnalyticsSDK(const QString& serverURL, const QVariantMap&, qint64 debugMode)
{
    // Archived super properties may hold sets of texts; reading them back needs the type by name.
    qRegisterMetaType<QSet<QString>>();
    m_autoTrackEventType = 0;
    m_networkTypePolicy = CorvantisAnalyticsNetworkTypeWIFI;
    m_people = std::make_unique<CorvantisAnalyticsPeople>(this);
    // m_debugMode must be set before enableLog and setServerUrl run, because they read it to
    // switch logging on and to point uploads at the debug path.
    m_debugMode = debugMode;

    enableLog();
    setServerUrl(serverURL);

    m_flushBulkSize = 100;
    m_flushInterval = 15000;
    m_maxCacheSize = 10000;
    m_autoTrack = m_appRelaunched = m_heatMap = false;
    m_showDebugAlertView = true;
    m_debugAlertViewHasShownNumber = 0;
    m_referrerScreenUrl.clear();
    m_lastScreenTrackProperties.clear();
    m_applicationWillResignActive = m_clearReferrerWhenAppEnd = false;
    m_pullSDKConfigurationRetryMaxCount = 3;

    // The queue names embed the object's address, so two objects get distinct queues.
    m_serialQueue = std::make_unique<platform::SerialQueue>(QString::asprintf("com.corvantis.serialQueue.%p", this));
    m_readWriteQueue =
        std::make_unique<platform::SerialQueue>(QString::asprintf("com.corvantis.readWriteQueue.%p", this));
    m_uploadLink = std::make_shared<UploadLink>();
    m_uploadLink->queue = m_serialQueue.get();

    // Applies the remote configuration that an earlier run cached in the ZASDKConfig user default.
    setSDKWithRemoteConfigDict(platform::UserDefaults::standard().objectForKey(QStringLiteral("ZASDKConfig")).toMap());

    m_flushBeforeEnterBackground = true;

    // The queue asks its own owner for the cache size, so that a second object over other files
    // (a test, a restart in the same process) never reads another object's setting.
    m_messageQueue = ZAMessageQueueBySqlite::initWithFilePath(filePathForData(QStringLiteral("message-v2")),
                                                              [this] { return getMaxCacheSize(); });
    // A queue that fails to open leaves m_messageQueue null; this is only logged and construction
    // goes on.
    if (!m_messageQueue)
        ZALog(QStringLiteral("SqliteException: init Message Queue in Sqlite fail"));

    // Archives are read after the queue exists. When no first day is archived, today is set and
    // archived, so the first day stays fixed from the first run on.
    unarchive();
    if (firstDay().isEmpty()) {
        setFirstDay(today());
        archiveFirstDay();
    }

    setAutomaticProperties(collectAutomaticProperties());
    // A property name is a letter, _ or $, then up to 99 letters, digits, _ or $, and must not be
    // one of the reserved words, ignoring case. For example, "user_name" passes, while "Time",
    // "1abc" or a name of 101 characters fail.
    m_regexTestName.setPattern(QRegularExpression::anchoredPattern(QStringLiteral(
        "^((?!^distinct_id$|^original_id$|^time$|^event$|^properties$|^id$|^first_id$|^second_id$|^users$|^events$|"
        "^event$|^user_id$|^date$|^datetime$)[a-zA-Z_$][a-zA-Z\\d_$]{0,99})$")));
    m_regexTestName.setPatternOptions(QRegularExpression::CaseInsensitiveOption);
    m_regexTestName.optimize();
    // Matches exactly $AppEnd, $AppStart, $AppViewScreen, $AppClick, $SignUp, or AppCrashed
    // without a $, case-sensitively; anchoredPattern anchors both alternatives.
    m_regexEventName.setPattern(QRegularExpression::anchoredPattern(
        QStringLiteral("^\\$((AppEnd)|(AppStart)|(AppViewScreen)|(AppClick)|(SignUp))|(^AppCrashed)$")));
    m_regexEventName.optimize();

    setUpListeners();

    ZALog(QStringLiteral("%1 initialized the instance of Corvontis Analytics SDK with server url '%2', debugMode: '%3'")
              .arg(describe(), serverURL, debugModeToString(debugMode)));
    if (m_debugMode != CorvantisAnalyticsDebugOff)
        showDebugModeWarning(QString(), true);
}

CorvantisAnalyticsSDK::~CorvantisAnalyticsSDK()
{
    CorvantisAnalyticsSDK* self = this;
    // The shared pointer is cleared only when it still names this object, so destroying another
    // object leaves the shared one in place.
    g_shared.compare_exchange_strong(self, nullptr);
    m_alive.reset();  // main-thread work still queued (timer ticks included) finds the object gone
    // An answer still to come finds no queue to post to; its batch stays queued.
    abandonUploads(true);
    // Draining runs the work already queued on both queues to its end while the members it touches
    // still exist, and only then are the queues themselves released.
    m_serialQueue->drain();
    m_readWriteQueue->drain();
    m_serialQueue.reset();
    m_readWriteQueue.reset();
    if (m_timer) {
        // The timer is deleted at once only on the main thread; anywhere else, deleteLater leaves
        // its deletion to the event loop of the timer's thread.
        if (platform::isMainThread())
            delete m_timer;
        else
            m_timer->deleteLater();
        m_timer = nullptr;
    }
    // The queue is released under m_lock, so a concurrent messageQueue() call reads either the old
    // pointer or null, never the pointer while it is being reset.
    std::lock_guard lock(m_lock);
    m_messageQueue.reset();
}

CorvantisAnalyticsSDK* CorvantisAnalyticsSDK::sharedInstanceWithServerURLAndLaunchOptionsAndDebugMode(
    const QString& serverURL, const QVariantMap& launchOptions, qint64 debugMode)
{
    // One creation guard for every entry: a second object over the same queue file and archives
    // would write over the first one's records.
    std::lock_guard lock(g_sharedLock);
    // Later calls return the existing object and ignore their arguments, including a different
    // server URL or debug mode.
    if (!g_shared.load())
        g_shared = new CorvantisAnalyticsSDK(serverURL, launchOptions, debugMode);
    return g_shared.load();
}

CorvantisAnalyticsSDK* CorvantisAnalyticsSDK::sharedInstanceWithServerURL(const QString& serverURL,
                                                                          const QVariantMap& launchOptions)
{
    return sharedInstanceWithServerURLAndLaunchOptionsAndDebugMode(serverURL, launchOptions, CorvantisAnalyticsDebugOff);
}

CorvantisAnalyticsSDK* CorvantisAnalyticsSDK::sharedInstanceWithServerURLAndDebugMode(const QString& serverURL,
                                                                                      qint64 debugMode)
{
    return sharedInstanceWithServerURLAndLaunchOptionsAndDebugMode(serverURL, QVariantMap(), debugMode);
}

CorvantisAnalyticsSDK* CorvantisAnalyticsSDK::sharedInstance()
{
    // Returns null while remote configuration disables the object, even though the object still
    // exists.
    CorvantisAnalyticsSDK* sdk = g_shared.load();
    if (sdk && sdk->isDisabledRemotely())
        return nullptr;
    return sdk;
}

QString CorvantisAnalyticsSDK::describe() const { return zaDescribe("CorvantisAnalyticsSDK", this); }

// ---------------------------------------------------------------------------------------------
// Collector address and debug modes

void CorvantisAnalyticsSDK::setServerUrl(const QString& serverUrl)
{
    qint64 mode;
    {
        std::lock_guard lock(m_lock);
        m_originServerUrl = serverUrl;
        mode = m_debugMode;
    }
    // Outside debug mode, or for an empty address, the URL is used as given. m_originServerUrl
    // keeps the given form in every case, so the debug path can be undone later.
    if (serverUrl.isEmpty() || mode == CorvantisAnalyticsDebugOff) {
        setServerURL(serverUrl);
        return;
    }
    QUrl url(serverUrl);
    QString path = url.path();
    // The last path segment is replaced by "debug". For example, "/a/sa/" loses its trailing slash
    // to become "/a/sa", keeps "/a/" and ends as "/a/debug"; "/sa" and "/" both become "/debug".
    // The host and the query are kept.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString last = slash < 0 ? path : path.mid(slash + 1);
    if (!last.isEmpty())
        path = slash < 0 ? QString() : path.left(slash + 1);
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + QStringLiteral("debug"));
    setServerURL(url.toString(QUrl::FullyEncoded));
    // A host containing '_' only gets a warning; the URL is used anyway.
    if (url.host().contains(u'_')) {
        ZALog(QStringLiteral("Server url:%1 contains '_'  is not recommend,see details:%2")
                  .arg(serverUrl, QStringLiteral("https://www.rfc-editor.org/rfc/rfc1123#section-2")));
    }
}

void CorvantisAnalyticsSDK::configDebugModeServerUrl()
{
    // Recomputes the upload address from the original one, for example after the debug mode has
    // changed.
    if (debugMode() != CorvantisAnalyticsDebugOff)
        setServerUrl(originServerUrl());
    else
        setServerURL(originServerUrl());
}

void CorvantisAnalyticsSDK::disableDebugMode()
{
    {
        std::lock_guard lock(m_lock);
        m_debugMode = CorvantisAnalyticsDebugOff;
        // Restores the original address directly, without going through setServerUrl.
        m_serverURL = m_originServerUrl;
    }
    enableLog(false);
}

qint64 CorvantisAnalyticsSDK::debugMode() const
{
    std::lock_guard lock(m_lock);
    return m_debugMode;
}

QString CorvantisAnalyticsSDK::debugModeToString(qint64 mode) const
{
    switch (mode) {
    case CorvantisAnalyticsDebugOff:
        return QStringLiteral("DebugOff");
    case CorvantisAnalyticsDebugOnly:
        return QStringLiteral("DebugOnly");
    case CorvantisAnalyticsDebugAndTrack:
        return QStringLiteral("DebugAndTrack");
    default:
        return QStringLiteral("Unknown");
    }
}

QString CorvantisAnalyticsSDK::originServerUrl() const
{
    std::lock_guard lock(m_lock);
    return m_originServerUrl;
}

void CorvantisAnalyticsSDK::showDebugInfoView(bool show)
{
    std::lock_guard lock(m_lock);
    m_showDebugAlertView = show;
}

bool CorvantisAnalyticsSDK::showDebugAlertView() const
{
    std::lock_guard lock(m_lock);
    return m_showDebugAlertView;
}

void CorvantisAnalyticsSDK::showDebugModeWarning(const QString&, bool)
{
    // Nothing happens outside debug mode, or after alertView(1) has switched the warnings off.
    if (debugMode() == CorvantisAnalyticsDebugOff || !showDebugAlertView())
        return;
    // No dialog is shown; the count only stops at three.
    platform::dispatchMain([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.expired())
            return;
        std::lock_guard lock(m_lock);
        // The count stops at 3: the values 0, 1 and 2 are incremented, and 3 stays as it is.
        if (m_debugAlertViewHasShownNumber <= 2)
            ++m_debugAlertViewHasShownNumber;
    });
}

void CorvantisAnalyticsSDK::showDebugModeAlertWithParams(const QVariantMap&) {}

void CorvantisAnalyticsSDK::alertView(int clickedButtonAtIndex)
{
    std::lock_guard lock(m_lock);
    // Button 0 lowers the count by one, never below zero; button 1 switches the warnings off; any
    // other index does nothing.
    if (clickedButtonAtIndex == 0) {
        if (m_debugAlertViewHasShownNumber > 0)
            --m_debugAlertViewHasShownNumber;
    } else if (clickedButtonAtIndex == 1) {
        m_showDebugAlertView = false;
    }
}

quint8 CorvantisAnalyticsSDK::debugAlertViewHasShownNumber() const
{
    std::lock_guard lock(m_lock);
    return m_debugAlertViewHasShownNumber;
}

void CorvantisAnalyticsSDK::debugModeCallBackWithParams(const QMap<QString, QString>& params)
{
    // The parameters are added to the query of the current upload address, which is the debug
    // address in debug mode.
    QUrl url(serverURL());
    QUrlQuery query(url);
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        query.addQueryItem(it.key(), it.value());
    url.setQuery(query);
    // The body carries the best id; getting it may create and archive a new anonymous id when
    // there is none yet.
    const QByteArray body =
        ZAJSONUtil().JSONSerializeObject(QVariantMap{{QStringLiteral("distinct_id"), getBestId()}});

    platform::dispatchMain([url, body] {
        // The manager is looked up only once per process. The QPointer becomes null if the manager
        // is destroyed, and later calls then send nothing.
        static const QPointer<QNetworkAccessManager> manager = platform::networkManagerOfApplication();
        if (!manager)
            return;
        QNetworkRequest request(url);
        request.setTransferTimeout(30000);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        QNetworkReply* reply = manager->post(request, body);
        // Only the status matters, but the body is read all the same, under the collector's cap:
        // left unread, Qt would hold all of it.
        const qint64 cap = zareply::capFromSettings(platform::settings::Key::CollectorReplyBytes);
        zareply::collect(reply, cap, [reply, url](const std::optional<QByteArray>&) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 200) {
                ZALog(QStringLiteral("config debugMode CallBack success"));
            } else {
                // The query holds what the debug page passed in; the address alone names the call.
                ZALog(QStringLiteral("config debugMode CallBack Faild statusCode：%1，url：%2")
                          .arg(status)
                          .arg(url.toString(QUrl::RemoveQuery)));
            }
            reply->deleteLater();
        });
    });
}

// ---------------------------------------------------------------------------------------------
// Upload settings

void CorvantisAnalyticsSDK::setFlushNetworkPolicy(qint64 networkTypePolicy)
{
    std::lock_guard lock(m_lock);
    m_networkTypePolicy = networkTypePolicy;
}

qint64 CorvantisAnalyticsSDK::networkTypePolicy() const
{
    std::lock_guard lock(m_lock);
    return m_networkTypePolicy;
}

qint64 CorvantisAnalyticsSDK::toNetworkType(const QString& networkType) const
{
    // Only the exact text "WIFI" maps to the Wi-Fi policy; anything else, including "wifi", gives
    // NONE.
    if (networkType == QLatin1String("WIFI"))
        return CorvantisAnalyticsNetworkTypeWIFI;
    return CorvantisAnalyticsNetworkTypeNONE;
}

QString CorvantisAnalyticsSDK::getNetWorkStates()
{
    const auto reachability = ZAReachability::reachabilityForInternetConnection();
    // Any other reachability state, or no reachability object at all, reports "NULL".
    if (reachability && reachability->currentReachabilityStatus() == ZAReachableDirectly)
        return QStringLiteral("WIFI");
    return QStringLiteral("NULL");
}

void CorvantisAnalyticsSDK::setMaxCacheSize(quint64 maxCacheSize)
{
    // Zero is ignored; any other value is raised to at least 10000, so 500 becomes 10000 and 20000
    // stays. The message queue reads the value through getMaxCacheSize.
    if (maxCacheSize == 0)
        return;
    std::lock_guard lock(m_lock);
    m_maxCacheSize = std::max(maxCacheSize, kMinMaxCacheSize);
}

quint64 CorvantisAnalyticsSDK::getMaxCacheSize() const
{
    std::lock_guard lock(m_lock);
    return m_maxCacheSize;
}

void CorvantisAnalyticsSDK::setFlushBulkSize(quint64 flushBulkSize)
{
    std::lock_guard lock(m_lock);
    m_flushBulkSize = std::max(flushBulkSize, kMinFlushBulkSize);
}

quint64 CorvantisAnalyticsSDK::flushBulkSize() const
{
    std::lock_guard lock(m_lock);
    return m_flushBulkSize;
}

void CorvantisAnalyticsSDK::setFlushInterval(quint64 flushInterval)
{
    {
        std::lock_guard lock(m_lock);
        m_flushInterval = std::max(flushInterval, kMinFlushInterval);
    }
    // Flushing now and restarting the timer makes the new interval count from this moment.
    flush();
    startFlushTimer();
}

quint64 CorvantisAnalyticsSDK::flushInterval() const
{
    std::lock_guard lock(m_lock);
    return m_flushInterval;
}

void CorvantisAnalyticsSDK::setCookie(const QString& cookie, bool withEncode)
{
    // Percent-escapes every character but letters, digits and "-._~": the reserved set
    // "!*'();:@&=+$,/?%#[]" and whatever a URL cannot hold.
    const QString stored = withEncode ? QString::fromLatin1(QUrl::toPercentEncoding(cookie)) : cookie;
    std::lock_guard lock(m_lock);
    m_cookie = stored;
}

QString CorvantisAnalyticsSDK::getCookieWithDecode(bool decode) const
{
    QString cookie;
    {
        std::lock_guard lock(m_lock);
        cookie = m_cookie;
    }
    // Decoding treats the stored text as percent-encoded, so a cookie stored with withEncode false
    // that contains "%" sequences comes back changed.
    if (decode && !cookie.isNull())
        return QUrl::fromPercentEncoding(cookie.toUtf8());
    return cookie;
}

QString CorvantisAnalyticsSDK::filePathForData(const QString& data) const
{
    // For example, "distinct_id" gives <library>/corvantisAnalytics-distinct_id.plist; what the
    // file holds is whatever writeArchive or the message queue writes to it.
    const QString path = platform::paths::library() + QStringLiteral("/corvantisAnalytics-%1.plist").arg(data);
    ZALog(QStringLiteral("filepath for %1 is %2").arg(data, path));
    return path;
}

// ---------------------------------------------------------------------------------------------
// Platform queries

quint64 CorvantisAnalyticsSDK::getCurrentTime() { return quint64(QDateTime::currentMSecsSinceEpoch()); }

QString CorvantisAnalyticsSDK::getUniqueHardwareId()
{
    // There is no advertising identifier on this platform.
    ZALog(QStringLiteral("%1 error getting device identifier: falling back to uuid")
              .arg(QStringLiteral("CorvantisAnalyticsSDK")));
    // A fresh random UUID on every call, upper-case and without braces, so the result differs from
    // one call to the next.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString CorvantisAnalyticsSDK::getUserAgent()
{
    // A static function: the agent is cached on the shared instance, so when there is none, or it
    // is disabled remotely, every call asks the platform again.
    CorvantisAnalyticsSDK* sdk = sharedInstance();
    if (sdk) {
        const QString cached = sdk->userAgent();
        if (!cached.isEmpty())
            return cached;
    }
    const QString agent = platform::hardware::userAgent();
    if (sdk)
        sdk->setUserAgent(agent);
    return agent;
}

QString CorvantisAnalyticsSDK::deviceModel()
{
    {
        std::lock_guard lock(m_lock);
        if (!m_deviceModel.isEmpty())
            return m_deviceModel;
    }
    // The platform is asked without holding the lock, so two threads may both ask; each then
    // stores its own result.
    const QString model = platform::hardware::model();
    std::lock_guard lock(m_lock);
    m_deviceModel = model;
    return model;
}

QString CorvantisAnalyticsSDK::libVersion() const { return QStringLiteral("1.0.4"); }

// ---------------------------------------------------------------------------------------------
// Logger and location

void CorvantisAnalyticsSDK::enableLog(bool enableLog) { ZALogger::enableLog(enableLog); }

// Logging follows the debug mode: it is on in every mode except off.
void CorvantisAnalyticsSDK::enableLog() { ZALogger::enableLog(debugMode() != CorvantisAnalyticsDebugOff); }

void CorvantisAnalyticsSDK::enableTrackGPSLocation(bool enable)
{
    // The work runs on the main thread, at once when the caller is already there; the weak flag
    // stops a posted run after destruction.
    auto work = [this, enable, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.expired())
            return;
        {
            std::lock_guard lock(m_lock);
            m_locationConfig.setEnableGPSLocation(enable);
        }
        if (enable) {
            if (!m_locationManager) {
                // The location manager is created on the first enable and kept. Later enables
                // start it again, and disabling only stops the updates.
                m_locationManager = std::make_unique<ZALocationManager>();
                m_locationManager->setUpdateLocationBlock(
                    [this](const std::optional<ZALocationCoordinate>& location, const QString& error) {
                        if (location) {
                            std::lock_guard lock(m_lock);
                            m_locationConfig.setCoordinate(*location);
                        }
                        // A location and an error may arrive together; a null error text means
                        // there is no error.
                        if (!error.isNull())
                            ZALog(QStringLiteral("enableTrackGPSLocation error：%1").arg(error));
                    });
            }
            m_locationManager->startUpdatingLocation();
        } else if (m_locationManager) {
            m_locationManager->stopUpdatingLocation();
        }
    };
    if (platform::isMainThread())
        work();
    else
        platform::dispatchMain(work);
}

ZAGPSLocationConfig CorvantisAnalyticsSDK::locationConfig() const
{
    std::lock_guard lock(m_lock);
    return m_locationConfig;
}

ZALocationManager* CorvantisAnalyticsSDK::locationManager() const { return m_locationManager.get(); }

// ---------------------------------------------------------------------------------------------
// Identity

void CorvantisAnalyticsSDK::login(const QString& loginId) { loginWithProperties(loginId, QVariantMap()); }

void CorvantisAnalyticsSDK::loginWithProperties(const QString& newLoginId, const QVariantMap& properties)
{
    // An id that is empty or longer than 255 characters is logged and refused; logging in again
    // with the current login id does nothing.
    if (newLoginId.isEmpty()) {
        ZALog(QStringLiteral("%1 cannot login blank login_id").arg(describe()));
        return;
    }
    if (newLoginId.size() > kMaxIdLength) {
        ZALog(QStringLiteral("%1 max length of login_id is 255").arg(describe()));
        return;
    }
    if (newLoginId == loginId())
        return;
    // Example: logging in as "u1" while the distinct id is "anon" stores and archives "u1", sets
    // the original id to "anon", and tracks $SignUp carrying both ids.
    setLoginId(newLoginId);
    archiveLoginId();
    const QString anonymous = distinctId();
    // When the login id equals the anonymous id, no sign-up is tracked.
    if (newLoginId != anonymous) {
        setOriginalId(anonymous);
        trackRecord(QStringLiteral("$SignUp"), properties, QStringLiteral("track_signup"),
                    SignUpIds{newLoginId, anonymous});
    }
}

void CorvantisAnalyticsSDK::logout()
{
    // archiveLoginId stores a null value for the empty id, and unarchiveLoginId reads that back as
    // empty.
    setLoginId(QString());
    archiveLoginId();
}

void CorvantisAnalyticsSDK::identify(const QString& newDistinctId)
{
    if (newDistinctId.isEmpty()) {
        ZALog(QStringLiteral("%1 cannot identify blank distinct id").arg(describe()));
        return;
    }
    // An id that is too long is only logged and then used anyway, unlike in login.
    if (newDistinctId.size() > kMaxIdLength)
        ZALog(QStringLiteral("%1 max length of distinct_id is 255").arg(describe()));
    // At once, like login and logout: records asked for from now on carry the new id.
    {
        std::lock_guard lock(m_lock);
        // The previous distinct id becomes the original id.
        m_originalId = m_distinctId;
        m_distinctId = newDistinctId;
    }
    archiveDistinctId();
}

QString CorvantisAnalyticsSDK::anonymousId() const { return distinctId(); }

void CorvantisAnalyticsSDK::resetAnonymousId()
{
    // Each reset makes a new random id and archives it, both to the file and to the key chain
    // wrapper.
    setDistinctId(getUniqueHardwareId());
    archiveDistinctId();
}

QString CorvantisAnalyticsSDK::getBestId()
{
    const QString login = loginId();
    if (!login.isEmpty())
        return login;
    // An empty distinct id is replaced first, so the id returned is not empty.
    if (distinctId().isEmpty())
        resetAnonymousId();
    return distinctId();
}

// Compares today's local date text with the archived first day; this turns false once the date has
// changed.
bool CorvantisAnalyticsSDK::isFirstDay() const { return today() == firstDay(); }

// ---------------------------------------------------------------------------------------------
// Super properties

void CorvantisAnalyticsSDK::registerSuperProperties(const QVariantMap& propertyDict)
{
    // Checked on the caller's thread; a failed check drops the whole map.
    QVariantMap properties = propertyDict;
    if (!assertPropertyTypes(properties, QStringLiteral("register_super_properties"))) {
        ZALog(QStringLiteral("%1 failed to register super properties.").arg(describe()));
        return;
    }
    m_serialQueue->async([this, properties] {
        // This runs on the serial queue, so the removal goes inline through isCurrent. Queued
        // instead, it would run after the insert below and remove the new keys as well. For
        // example, registering "Name" after "name" leaves only "Name".
        unregisterSameLetterSuperProperties(properties);
        {
            std::lock_guard lock(m_lock);
            for (auto it = properties.cbegin(); it != properties.cend(); ++it)
                m_superProperties.insert(it.key(), it.value());
        }
        archiveSuperProperties();
    });
}

void CorvantisAnalyticsSDK::registerDynamicSuperProperties(std::function<QVariant()> dynamicSuperProperties)
{
    // Set at once: the next track reads it on its caller's thread.
    std::lock_guard lock(m_lock);
    // Stored at once under the lock rather than queued, so a track that comes right after sees it.
    m_dynamicSuperProperties = std::move(dynamicSuperProperties);
}

std::function<QVariant()> CorvantisAnalyticsSDK::dynamicSuperProperties() const
{
    std::lock_guard lock(m_lock);
    return m_dynamicSuperProperties;
}

void CorvantisAnalyticsSDK::unregisterSuperProperty(const QString& property)
{
    m_serialQueue->async([this, property] {
        {
            std::lock_guard lock(m_lock);
            m_superProperties.remove(property);
        }
        archiveSuperProperties();
    });
}

void CorvantisAnalyticsSDK::unregisterSuperPropertys(const QStringList& properties)
{
    auto work = [this, properties] {
        {
            std::lock_guard lock(m_lock);
            for (const QString& key : properties)
                m_superProperties.remove(key);
        }
        archiveSuperProperties();
    };
    // Runs inline when already on the serial queue, as it is when called from
    // unregisterSameLetterSuperProperties, so the removal finishes before the caller's next step.
    if (m_serialQueue->isCurrent())
        work();
    else
        m_serialQueue->async(work);
}

void CorvantisAnalyticsSDK::unregisterSameLetterSuperProperties(const QVariantMap& properties)
{
    auto work = [this, properties] {
        QStringList same;
        {
            std::lock_guard lock(m_lock);
            for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
                for (auto sp = m_superProperties.cbegin(); sp != m_superProperties.cend(); ++sp) {
                    // Collects, once each, the existing keys that equal a new key when case is
                    // ignored. The exact same key counts as well; the insert that follows puts it
                    // back.
                    if (sp.key().compare(it.key(), Qt::CaseInsensitive) == 0 && !same.contains(sp.key()))
                        same.append(sp.key());
                }
            }
        }
        if (!same.isEmpty())
            unregisterSuperPropertys(same);
    };
    if (m_serialQueue->isCurrent())
        work();
    else
        m_serialQueue->async(work);
}

void CorvantisAnalyticsSDK::clearSuperProperties()
{
    m_serialQueue->async([this] {
        {
            std::lock_guard lock(m_lock);
            m_superProperties.clear();
        }
        archiveSuperProperties();
    });
}

// A snapshot taken under the lock; registrations still waiting on the serial queue are not in it
// yet.
QVariantMap CorvantisAnalyticsSDK::currentSuperProperties() const { return superProperties(); }

// ---------------------------------------------------------------------------------------------
// Archives

void CorvantisAnalyticsSDK::unarchive()
{
    // The distinct id comes first, since reading it may generate and archive a new id; the login
    // id, super properties and first day follow.
    unarchiveDistinctId();
    unarchiveLoginId();
    unarchiveSuperProperties();
    unarchiveFirstDay();
}

QVariant CorvantisAnalyticsSDK::unarchiveFromFile(const QString& filePath) const
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return QVariant();
    QDataStream in(&file);
    // The stream version must match the one writeArchive uses, or values would decode differently.
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    quint16 version = 0;
    in >> magic >> version;
    // A missing file, a wrong marker or version, or a short read each give an invalid QVariant,
    // which callers treat as absent.
    if (in.status() != QDataStream::Ok || magic != kArchiveMagic || version != kArchiveVersion)
        return QVariant();
    QVariant value;
    in >> value;
    if (in.status() != QDataStream::Ok)
        return QVariant();
    return value;
}

bool CorvantisAnalyticsSDK::writeArchive(const QString& name, const QVariant& value) const
{
    // QSaveFile writes to a temporary file and replaces the archive only on commit, so an
    // interrupted write leaves the old archive whole.
    QSaveFile file(filePathForData(name));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The replacement takes the old file's mode or the umask's: owner-only before the first byte.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return false;
    }
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_6_0);
    // The marker, the version, then the value, in the order unarchiveFromFile reads them.
    out << kArchiveMagic << kArchiveVersion << value;
    if (out.status() != QDataStream::Ok) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void CorvantisAnalyticsSDK::unarchiveDistinctId()
{
    const QVariant archivedValue = unarchiveFromFile(filePathForData(QStringLiteral("distinct_id")));
    const QString archived = archivedValue.typeId() == QMetaType::QString ? archivedValue.toString() : QString();
    // The key chain wrapper's value wins over the archive, and the archive is rewritten to match
    // it. Without that value, an archived id is copied into the wrapper; with neither, a new
    // random id is made and saved to both.
    const QString stored = ZAKeyChainItemWrapper::storedUdid();
    if (!stored.isEmpty()) {
        setDistinctId(stored);
        if (archived != stored && !writeArchive(QStringLiteral("distinct_id"), stored))
            ZALog(QStringLiteral("%1 unable to archive distinctId").arg(describe()));
    } else if (!archived.isEmpty()) {
        setDistinctId(archived);
        ZAKeyChainItemWrapper::saveUdid(archived);
    } else {
        setDistinctId(getUniqueHardwareId());
        archiveDistinctId();
    }
}

void CorvantisAnalyticsSDK::unarchiveLoginId()
{
    const QVariant value = unarchiveFromFile(filePathForData(QStringLiteral("login_id")));
    // Anything other than a text, including the null value archived at logout, reads as no login.
    setLoginId(value.typeId() == QMetaType::QString ? value.toString() : QString());
}

void CorvantisAnalyticsSDK::unarchiveFirstDay()
{
    const QVariant value = unarchiveFromFile(filePathForData(QStringLiteral("first_day")));
    setFirstDay(value.typeId() == QMetaType::QString ? value.toString() : QString());
}

void CorvantisAnalyticsSDK::unarchiveSuperProperties()
{
    const QVariant value = unarchiveFromFile(filePathForData(QStringLiteral("super_properties")));
    // Only a map is accepted; any other archived type gives no super properties.
    setSuperProperties(value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap());
}

void CorvantisAnalyticsSDK::archiveDistinctId()
{
    const QString id = distinctId();
    if (!writeArchive(QStringLiteral("distinct_id"), id))
        ZALog(QStringLiteral("%1 unable to archive distinctId").arg(describe()));
    // The key chain wrapper is updated even when writing the file failed.
    ZAKeyChainItemWrapper::saveUdid(id);
    ZALog(QStringLiteral("%1 archived distinctId").arg(describe()));
}

void CorvantisAnalyticsSDK::archiveLoginId()
{
    const QString id = loginId();
    if (!writeArchive(QStringLiteral("login_id"), id.isEmpty() ? QVariant() : QVariant(id)))
        ZALog(QStringLiteral("%1 unable to archive loginId").arg(describe()));
    ZALog(QStringLiteral("%1 archived loginId").arg(describe()));
}

void CorvantisAnalyticsSDK::archiveFirstDay()
{
    if (!writeArchive(QStringLiteral("first_day"), firstDay()))
        ZALog(QStringLiteral("%1 unable to archive firstDay").arg(describe()));
    ZALog(QStringLiteral("%1 archived firstDay").arg(describe()));
}

void CorvantisAnalyticsSDK::archiveSuperProperties()
{
    if (!writeArchive(QStringLiteral("super_properties"), superProperties()))
        ZALog(QStringLiteral("%1 unable to archive super properties").arg(describe()));
    ZALog(QStringLiteral("%1 archive super properties data").arg(describe()));
}

// ---------------------------------------------------------------------------------------------
// Properties read from several threads

#define ZA_LOCKED_PROPERTY(Type, getter, setter, field)      \
    Type CorvantisAnalyticsSDK::getter() const               \
    {                                                        \
        std::lock_guard lock(m_lock);                        \
        return field;                                        \
    }                                                        \
    void CorvantisAnalyticsSDK::setter(const Type& value)    \
    {                                                        \
        std::lock_guard lock(m_lock);                        \
        field = value;                                       \
    }

// Each expansion defines a getter that returns a copy under m_lock and a setter that assigns under
// it. A read followed by a write, as in loginWithProperties, therefore takes the lock twice.
ZA_LOCKED_PROPERTY(QString, distinctId, setDistinctId, m_distinctId)
ZA_LOCKED_PROPERTY(QString, loginId, setLoginId, m_loginId)
ZA_LOCKED_PROPERTY(QString, serverURL, setServerURL, m_serverURL)
ZA_LOCKED_PROPERTY(QString, originalId, setOriginalId, m_originalId)
ZA_LOCKED_PROPERTY(QString, firstDay, setFirstDay, m_firstDay)
ZA_LOCKED_PROPERTY(QVariantMap, superProperties, setSuperProperties, m_superProperties)
ZA_LOCKED_PROPERTY(QVariantMap, automaticProperties, setAutomaticProperties, m_automaticProperties)
ZA_LOCKED_PROPERTY(QString, userAgent, setUserAgent, m_userAgent)

#undef ZA_LOCKED_PROPERTY

ZAMessageQueueBySqlite* CorvantisAnalyticsSDK::messageQueue() const
{
    std::lock_guard lock(m_lock);
    // The pointer stays valid until the destructor resets the queue, and it is null when the queue
    // failed to open.
    return m_messageQueue.get();
}

bool CorvantisAnalyticsSDK::flushBeforeEnterBackground() const
{
    std::lock_guard lock(m_lock);
    return m_flushBeforeEnterBackground;
}

void CorvantisAnalyticsSDK::setFlushBeforeEnterBackground(bool flush)
{
    std::lock_guard lock(m_lock);
    m_flushBeforeEnterBackground = flush;
}
