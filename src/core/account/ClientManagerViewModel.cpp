/*
 * Fetches the service's configuration, feature switches, version record, host addresses and probe
 * tasks through the shared client, keeps the latest copies in the CacheManager, and applies the
 * configuration to the API host and to WIShareData's line-choice tuning. Each reply handler
 * changes state only when the status is positive (exactly 1 for the probe) and the view model is
 * still alive, and it hands the outcome to the caller's completion either way. Construction
 * applies the still-empty configuration, which pushes the tuning defaults, and then starts the
 * address lookups. The support e-mail is a percent-encoded "mailto:" URL handed to a replaceable
 * opener.
 */
#include "core/account/ClientManagerViewModel.h"

#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/model/JsonMappers.h"
#include "core/model/WICBaseModel.h"
#include "core/net/ApiPathTable.h"
#include "core/util/StringUtil.h"
#include "platform/AppInfo.h"
#include "platform/DeviceInfo.h"
#include "platform/HardwareInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "platform/UrlOpener.h"

#include <QCoreApplication>
#include <QFile>

namespace {

// Keys of the configuration map that setClietConfigToVM reads.
const QString kDomain = QStringLiteral("domain");
const QString kAppleList = QStringLiteral("AppleList");
const QString kAutomaticDetection = QStringLiteral("automaticDetection");
const QString kAppleGoodsList = QStringLiteral("AppleGoodsList");
const QString kVip = QStringLiteral("autoConnectionLinesVip");
const QString kFree = QStringLiteral("autoConnectionLinesFree");
const QString kPeriod = QStringLiteral("lineSpeedCheckPeriod");
const QString kGroup = QStringLiteral("autoConnectionLinesGroup");
const QString kFast = QStringLiteral("autoConnectionLinesFast");
const QString kUnSelected = QStringLiteral("AutoChoseTestUnSelected");

// Guards g_opener; sendEmail reads it and setUrlOpener replaces it.
std::mutex g_openerMutex;
ClientManagerViewModel::UrlOpener g_opener;

bool isText(const QVariant& v)
{
    return v.typeId() == QMetaType::QString;
}

bool isMap(const QVariant& v)
{
    return v.typeId() == QMetaType::QVariantMap;
}

bool isList(const QVariant& v)
{
    // Both list kinds count, so a QStringList is treated like a QVariantList.
    return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
}

// A 32-bit number from a JSON number or a decimal text; none for anything else.
std::optional<qint32> int32Of(const QVariant& v)
{
    // An absent value or a JSON null gives none, which lets callers fall back to their defaults.
    if (!v.isValid() || json::isNull(v))
        return std::nullopt;
    if (isText(v)) {
        bool ok = false;
        // Text is trimmed and must be a whole decimal integer: " 42 " gives 42, while "4.2" or ""
        // gives none.
        const qlonglong n = v.toString().trimmed().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        return qint32(model_detail::toInt64(QVariant(n), FieldKind::Int32));
    }
    // Maps, lists and other values that are not scalar give none.
    if (!model_detail::scalarConvertible(v))
        return std::nullopt;
    return qint32(model_detail::toInt64(v, FieldKind::Int32));
}

// The "ws"/"www" host of "domain": one trailing "/" dropped; none when absent, null or empty.
QString domainHost(const QVariant& v)
{
    if (!isText(v))
        return QString();
    // Only one slash is dropped: "a//" gives "a/".
    QString host = v.toString();
    if (host.endsWith(u'/'))
        host.chop(1);
    return host;
}

void complete(const ClientManagerViewModel::Completion& completion, bool success, int status,
              const std::optional<QString>& msg)
{
    // A missing message reaches the completion as the null text.
    if (completion)
        completion(success, status, msg.value_or(QString()));
}

}  // namespace

const QString ClientManagerViewModel::kRefershUserHeadNotification = QStringLiteral("RefershUserHead");

// The shared instance works on the shared cache and the shared line state store.
ClientManagerViewModel::ClientManagerViewModel()
    : ClientManagerViewModel(CacheManager::sharedManager(), WIShareData::sharedWIShareData())
{
}

void ClientManagerViewModel::installHooks()
{
    // Creates the shared instance if it does not exist yet, which runs its construction; the
    // captured reference stays valid because that instance is never destroyed.
    ClientManagerViewModel& shared = sharedBaseViewModel();
    WINetworkClient::setWsHostSource([&shared] { return shared.wsHost(); });
}

ClientManagerViewModel::ClientManagerViewModel(CacheManager& cache, WIShareData& shareData)
    : m_cacheM(&cache), m_shareData(&shareData)
{
    // m_clientConfig is empty here, so this sets every tuning value to its default, leaves the API
    // host as it is and clears the AppleList text.
    setClietConfigToVM();
    getIpInfo();
}

// ---- Feature switches --------------------------------------------------------------------------

std::shared_ptr<ClientInfo> ClientManagerViewModel::clientInfo()
{
    // The cache is read only while nothing is held, and a held record is never refreshed from it;
    // the default fallback below is a new object on each call and is not kept, so later calls read
    // the cache again.
    if (!m_clientInfo) {
        const std::optional<QVariantMap> stored = m_cacheM->object(CacheManager::kClientInfoKey);
        m_clientInfo = ClientInfoMapper::dictToClientInfo(stored ? QVariant(*stored) : QVariant());
    }
    // Nothing received and nothing stored: a record without a set, so every switch is off
    // except the inverted subscription switch.
    return m_clientInfo ? m_clientInfo : std::make_shared<ClientInfo>();
}

void ClientManagerViewModel::setClientInfo(std::shared_ptr<ClientInfo> info)
{
    m_clientInfo = std::move(info);
    m_cacheM->setObject(CacheManager::kClientInfoKey, ClientInfoMapper::clientInfoToDict(m_clientInfo));
}

void ClientManagerViewModel::checkClientInfoWithCompletion(Completion completion)
{
    // The field holds the expiry time written below, a day ahead; it is loaded from the cache
    // once, while it is empty.
    if (m_lastUpdateClientInfoDate.isEmpty())
        m_lastUpdateClientInfoDate = m_cacheM->getLastUpdateClientInfoDate().value_or(QString());
    // Before expiry no request is made, and the completion gets (true, 1, empty message).
    if (!m_lastUpdateClientInfoDate.isEmpty() && !CacheManager::isExpired(m_lastUpdateClientInfoDate)) {
        complete(completion, true, 1, std::nullopt);
        return;
    }
    client().getClientInfoWithCompletion(
        [this, life = alive(), completion](bool success, int status, const std::optional<QString>& msg,
                                           const QVariant& fields) {
            // Any positive status posts the notification, but the switches and the new expiry are
            // kept only when the reply carries fields.
            if (status > 0 && life.lock()) {
                if (fields.isValid()) {
                    m_lastUpdateClientInfoDate = CacheManager::expiryText(kExpirySeconds);
                    m_cacheM->setLastUpdateClientInfoDate(m_lastUpdateClientInfoDate);
                    setClientInfo(ClientInfoMapper::dictToClientInfo(fields));
                }
                platform::NotificationCenter::defaultCenter().postNotification(kRefershUserHeadNotification);
            }
            complete(completion, success, status, msg);
        });
}

// ---- Configuration -----------------------------------------------------------------------------

QString ClientManagerViewModel::wsHost() const
{
    // The only lock in this class: the API client reads the host from other threads through the
    // hook set in installHooks.
    std::lock_guard lock(m_wsHostMutex);
    return m_wsHost;
}

void ClientManagerViewModel::setWsHost(const QString& host)
{
    std::lock_guard lock(m_wsHostMutex);
    m_wsHost = host;
}

void ClientManagerViewModel::getClientConfigWithShouldRequest(bool shouldRequest, Completion completion)
{
    // An empty configuration never counts as held, so it is always requested, even when the stored
    // expiry is still ahead.
    if (!shouldRequest && !m_clientConfig.isEmpty()) {
        const std::optional<QString> expiry = m_cacheM->getLastUpdateCFDate();
        if (expiry && !CacheManager::isExpired(*expiry)) {
            complete(completion, true, 1, std::nullopt);
            return;
        }
    }
    client().clientConfigCompletion(
        [this, life = alive(), completion](bool success, int status, const std::optional<QString>& msg,
                                           const QVariant& fields) {
            if (status > 0 && life.lock()) {
                // A reply whose fields are not a map clears the configuration; that restores the
                // tuning defaults but keeps the earlier API host.
                m_clientConfig = isMap(fields) ? fields.toMap() : QVariantMap();
                setClietConfigToVM();
                // Stored with a new day-ahead expiry whatever the reply held.
                m_cacheM->setCF(m_clientConfig);
                m_cacheM->setLastUpdateCFDate(CacheManager::expiryText(kExpirySeconds));
            }
            complete(completion, success, status, msg);
        });
}

void ClientManagerViewModel::setClietConfigToVM()
{
    const QVariantMap& config = m_clientConfig;

    // "domain" may come as JSON text or as a map; any other kind, or text that does not parse,
    // leaves the host unchanged.
    const QVariant domainValue = config.value(kDomain);
    std::optional<QVariantMap> domain;
    if (isText(domainValue))
        domain = WICDictJsonMapper::jsonStringToDict(domainValue.toString());
    else if (isMap(domainValue))
        domain = domainValue.toMap();
    if (domain) {
        const QString ws = domainHost(domain->value(QStringLiteral("ws")));
        // An empty or missing "ws" keeps the host learned before.
        if (!ws.isEmpty())
            setWsHost(ws);
    }

    const QVariant appleList = config.value(kAppleList);
    // Lists and maps are kept as their JSON text, so appleList() is always text; anything else
    // gives the null text.
    if (isText(appleList))
        m_appleList = appleList.toString();
    else if (isList(appleList) || isMap(appleList))
        m_appleList = QString::fromUtf8(json::write(appleList, false));
    else
        m_appleList = QString();

    // Replaced only when the value is text; otherwise the earlier URL stays.
    if (const QVariant url = config.value(kAutomaticDetection); isText(url))
        m_automaticDetectionUrl = url.toString();

    const QVariant goods = config.value(kAppleGoodsList);
    // Non-empty text is parsed as a JSON array and a list is taken as it is; anything else keeps
    // the earlier list.
    if (isText(goods) && !goods.toString().isEmpty())
        m_appleGoodsList = ArrayJsonMapper::jsonStringToArray(goods.toString());
    else if (isList(goods))
        m_appleGoodsList = goods.toList();

    // Pools and the period are never 0; the other values take what the service sends.
    auto nonZero = [](std::optional<qint32> v, qint32 fallback) { return v.value_or(0) != 0 ? *v : fallback; };
    // A value that is missing, unreadable or 0 takes the fallback: a "lineSpeedCheckPeriod" of "0"
    // gives 3600, while "1800" gives 1800.
    m_shareData->setVipAutoLines(nonZero(int32Of(config.value(kVip)), kDefaultVipAutoLines));
    m_shareData->setFreeAutoLines(nonZero(int32Of(config.value(kFree)), kDefaultFreeAutoLines));
    m_shareData->setLineSpeedCheckPeriod(nonZero(int32Of(config.value(kPeriod)), kDefaultLineSpeedCheckPeriod));
    // Here a 0 from the service is kept; only a missing or unreadable value takes the default
    // (group 0, fast 3, unselected 0).
    m_shareData->setAutoConnectionLinesGroup(int32Of(config.value(kGroup)).value_or(kDefaultAutoConnectionLinesGroup));
    m_shareData->setAutoConnectionLinesFast(int32Of(config.value(kFast)).value_or(kDefaultAutoConnectionLinesFast));
    m_shareData->setAutoChoseTestUnSelected(int32Of(config.value(kUnSelected)).value_or(kDefaultAutoChoseTestUnSelected));
}

// ---- Version, addresses and probe tasks --------------------------------------------------------

void ClientManagerViewModel::versionCheckCompletion(VersionCompletion completion)
{
    client().versionCheckCompletion(
        [this, life = alive(), completion](bool success, int status, const std::optional<QString>&,
                                           const QVariant& fields) {
            QString url;
            // The record is cached only when the fields are a map and the view model is alive,
            // with the reply's status added under "status".
            if (isMap(fields) && life.lock()) {
                QVariantMap record = fields.toMap();
                record.insert(QStringLiteral("status"), status);
                m_cacheM->setUpdateVersionInfo(record);
                if (const QVariant u = record.value(QStringLiteral("url")); isText(u))
                    url = u.toString();
            }
            // The message is always empty; the URL is empty unless the record held a text "url".
            if (completion)
                completion(success, status, QString(), url);
        });
}

void ClientManagerViewModel::getIpInfo()
{
    // Skipped once today's first start has been marked; until then every construction of a view
    // model runs the lookups.
    if (StatusViewModel::sharedBaseViewModel().isDayFirstStartApp())
        return;
    // The text after "//" of the API base URL, and the text between "//" and the next "/" of the
    // configuration URL; a part that cannot be found gives the empty text, which is skipped.
    const QStringList hosts{
        StringUtil::substringFromString(ApiPathTable::baseUrl(), QStringLiteral("//")).value_or(QString()),
        StringUtil::substring(ApiPathTable::clientConfUrl(), QStringLiteral("//"), QStringLiteral("/")).value_or(QString()),
    };
    for (const QString& host : hosts) {
        if (host.isEmpty())
            continue;
        // One request per host; each reply is stored under its own host, so the two lookups never
        // overwrite each other.
        client().getIpInfo(host, [this, life = alive(), host](bool, int status, const std::optional<QString>&,
                                                               const QVariant& fields) {
            if (status <= 0 || !life.lock())
                return;
            const QVariant ip = isMap(fields) ? fields.toMap().value(QStringLiteral("ip")) : QVariant();
            // A positive reply without a text "ip" stores the empty text for its host; a failed
            // reply stores nothing.
            m_cacheM->setReqestIpInfo(isText(ip) ? ip.toString() : QStringLiteral(""), host);
        });
    }
}

void ClientManagerViewModel::getProbeWithCompletion(Completion completion)
{
    client().getProbeCompletion(
        [this, life = alive(), completion](bool success, int status, const std::optional<QString>& msg,
                                           const QVariant& fields) {
            // Stored only when the status is exactly 1, unlike the other handlers' positive check.
            if (status == 1 && isMap(fields) && life.lock())
                m_cacheM->setProbeWithDict(fields.toMap());
            complete(completion, success, status, msg);
        });
}

// ---- Support e-mail ----------------------------------------------------------------------------

QString ClientManagerViewModel::supportEmailAddress()
{
    return platform::settings::text(platform::settings::Key::SupportEmail);
}

QString ClientManagerViewModel::modelIdentifier()
{
    const QString model = platform::hardware::model();
    return model.isEmpty() ? QStringLiteral("Unknown Mac") : model;
}

QString ClientManagerViewModel::systemDescription(const QByteArray& osRelease)
{
    QString name = platform::device::osReleaseField(osRelease, "NAME").simplified();
    // The kernel's name leads already: "Debian GNU/Linux" and "Fedora Linux" say it once more.
    for (const QString& suffix : {QStringLiteral("GNU/Linux"), QStringLiteral("Linux")}) {
        // A suffix must be the whole name or follow a space: "Arch Linux" gives "Arch", a name of
        // only "Linux" gives the empty text, and "MyLinux" stays whole; only the first suffix that
        // matches is removed.
        if (name.compare(suffix, Qt::CaseInsensitive) == 0
            || name.endsWith(QLatin1Char(' ') + suffix, Qt::CaseInsensitive)) {
            name.chop(suffix.size());
            name = name.trimmed();
            break;
        }
    }
    // Example: NAME "Fedora Linux" with VERSION_ID "40" gives "Linux Fedora 40"; with neither
    // field, only "Linux".
    QStringList parts{QStringLiteral("Linux")};
    if (!name.isEmpty())
        parts << name;
    if (const QString version = platform::device::osReleaseVersion(osRelease); !version.isEmpty())
        parts << version;
    return parts.join(QLatin1Char(' '));
}

QUrl ClientManagerViewModel::supportEmailUrl() const
{
    // With no user the id is 0.
    const std::shared_ptr<User> user = UserViewModel::sharedBaseViewModel().user();
    const QString body = QStringLiteral("\n\n\n\n\n-----Please keep the information below as is so we can best support "
                                        "you-----\nUsername:%1\nVersion:%2\nOS: %3\nDevice:%4")
                             .arg(QString::number(user ? user->userId : 0), platform::app::shortVersion(),
                                  systemDescription(platform::device::osReleaseText()), modelIdentifier());
    // cc, bcc and subject are sent empty, and "&body=" closes the head.
    const QString head = QStringLiteral("mailto:") + supportEmailAddress() + QStringLiteral("?cc=")
                         + QStringLiteral("&bcc=") + QStringLiteral("&subject=") + QStringLiteral("&body=");
    // The characters a URL query allows stay; everything else is escaped. Inside the body "&", "="
    // and "+" are escaped too, so that no device fact can cut the body short.
    const QByteArray encoded = QUrl::toPercentEncoding(head, QByteArrayLiteral("!$&'()*+,/:;=?@"))
                               + QUrl::toPercentEncoding(body, QByteArrayLiteral("!$'()*,/:;?@"));
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

void ClientManagerViewModel::sendEmail()
{
    // Copied under the lock and called after it is released, so the opener may call setUrlOpener;
    // its answer is ignored.
    UrlOpener opener;
    {
        std::lock_guard lock(g_openerMutex);
        opener = g_opener;
    }
    const QUrl url = supportEmailUrl();
    if (opener)
        opener(url);
    else
        platform::openURL(url);
}

void ClientManagerViewModel::setUrlOpener(UrlOpener opener)
{
    std::lock_guard lock(g_openerMutex);
    g_opener = std::move(opener);
}
