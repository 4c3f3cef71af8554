/*
 * Builds and sends the service API's POST and GET requests through WICNetworkPackRequest, and
 * passes each reply dictionary to parmSuccessUrl, which turns it into the (success, status, msg,
 * fields) completion. When a request fails in transport, it is sent once more to the host's cached
 * IP address from CacheManager, with the original name in the Host header. If no address is
 * cached, or the retry fails too, the completion gets the no-network message. The API host comes
 * from the source set through setWsHostSource and falls back to ApiPathTable::baseUrl.
 * apiRequestParser reports sign-in and registration timings to CoreHooks, getFileUrlStr fetches
 * rule files, and recordToGA sends the measurement hit.
 */
#include "core/net/WINetworkClient.h"

#include "core/CoreHooks.h"
#include "core/crypto/WICEncryptHelper.h"
#include "core/crypto/WICKeySets.h"
#include "core/ext/WICStringCategory.h"
#include "core/model/WICBaseModel.h"
#include "core/net/WICNetworkPackRequest.h"
#include "core/store/CacheManager.h"
#include "core/util/UIUtils.h"
#include "platform/AppInfo.h"
#include "platform/Clock.h"
#include "platform/Settings.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <memory>
#include <mutex>

namespace {

// The msg of every completion where no reply arrived, sent through completeWithoutReply.
const QString kNoNetwork = QStringLiteral("无网络");
// Put in place of a missing or empty msg whenever the status is 0 or below.
const QString kServerError = QStringLiteral("服务器异常");
// Text of the offline alert for status -5; kLoginWrong below is the text for status -12.
const QString kLoginExpired = QStringLiteral("登录信息失效咯，请重新登录账号吧");
const QString kLoginWrong = QStringLiteral("登录信息出错咯，请重新登录账号吧");
// Replaces whatever msg the service sent when the status is -7.
const QString kLoginCheckFailed = QStringLiteral("登录信息校验错误，请检查后重试");

// Guards g_wsHostSource. hostText copies the function under the lock and calls it after the lock
// is released, so the source never runs while the mutex is held.
std::mutex g_wsHostMutex;
std::function<QString()> g_wsHostSource;

bool isDict(const QVariant& v)
{
    return v.typeId() == QMetaType::QVariantMap;
}

bool isArray(const QVariant& v)
{
    // A list of texts may arrive as a QStringList instead of a QVariantList, so both count as an
    // array.
    return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
}

bool isText(const QVariant& v)
{
    return v.typeId() == QMetaType::QString;
}

bool isAbsentOrNull(const QVariant& v)
{
    // A QVariant of type Nullptr is how a JSON null arrives.
    return !v.isValid() || v.typeId() == QMetaType::Nullptr;
}

// The status as a number: a numeric text counts by its value, anything else that is no number is 0.
int statusNumber(const QVariant& v)
{
    return int(model_detail::toInt64(v, FieldKind::Int32));
}

using SharedCompletion = std::shared_ptr<const WINetworkClient::Completion>;

// The completion is shared so that the first failure handler and the retry failure handler both
// reach the same one. An empty function is skipped.
void completeWithoutReply(const SharedCompletion& completion)
{
    if (*completion)
        (*completion)(false, 0, kNoNetwork, QVariant());
}

}  // namespace

WINetworkClient& WINetworkClient::sharedWINetworkClient()
{
    // Function-local static: built on the first call, and initialised once even when several
    // threads call at the same time. Copying is deleted and the constructor is private.
    static WINetworkClient client;
    return client;
}

QString WINetworkClient::currentTimeStr() const
{
    const QDateTime now = platform::clock::now();
    const QDate day = now.date();
    const QTime time = now.time();
    // The epoch modulo is negative for times before 1970; adding 1000 brings it into 0..999, so
    // -250 becomes 750.
    qint64 millis = now.toMSecsSinceEpoch() % 1000;
    if (millis < 0)
        millis += 1000;
    // Gives 17 digits: a four-digit year, two digits each for month, day, hour, minute and second,
    // then three for milliseconds, so 5 ms prints as 005.
    return QString::asprintf("%04d%02d%02d%02d%02d%02d%03d", day.year(), day.month(), day.day(), time.hour(),
                             time.minute(), time.second(), int(millis));
}

QString WINetworkClient::getNonce() const
{
    QString nonce;
    nonce.reserve(8);
    for (int i = 0; i < 8; ++i)
        nonce.append(QChar(u'0' + QRandomGenerator::system()->generate() % 10));
    return nonce;
}

void WINetworkClient::setWsHostSource(std::function<QString()> source)
{
    std::lock_guard lock(g_wsHostMutex);
    g_wsHostSource = std::move(source);
}

bool WINetworkClient::acceptsWsHost(const QString& wsHost)
{
    // Returning false makes hostText fall back to the configured base URL.
    if (wsHost.isEmpty())
        return false;
    const QUrl host(wsHost, QUrl::StrictMode);
    const QUrl configured(ApiPathTable::baseUrl());
    // The text must parse strictly, name a host, and carry no query, fragment or user info. Its
    // scheme must equal the base URL's scheme, ignoring case; a path is allowed. For example, an
    // http wsHost is refused when the base URL is https.
    return host.isValid() && !host.host().isEmpty() && !host.hasQuery() && !host.hasFragment()
           && host.userInfo().isEmpty() && !configured.scheme().isEmpty()
           && host.scheme().compare(configured.scheme(), Qt::CaseInsensitive) == 0;
}

QString WINetworkClient::hostText()
{
    std::function<QString()> source;
    {
        std::lock_guard lock(g_wsHostMutex);
        source = g_wsHostSource;
    }
    const QString wsHost = source ? source() : QString();
    return acceptsWsHost(wsHost) ? wsHost : ApiPathTable::baseUrl();
}

std::optional<QString> WINetworkClient::hostKey(const QString& url)
{
    const qsizetype slashes = url.indexOf(QLatin1String("//"), 0, Qt::CaseInsensitive);
    if (slashes < 0)
        return std::nullopt;
    const qsizetype start = slashes + 2;
    const qsizetype end = url.indexOf(u'/', start, Qt::CaseInsensitive);
    if (end < 0)
        return std::nullopt;
    return url.mid(start, end - start);
}

std::optional<WIRetryTarget> WINetworkClient::retryTargetFor(const QString& url, const QString& ip)
{
    QHostAddress address;
    // The cached text is trimmed, then must be an IPv4 or IPv6 address; anything else gives no
    // retry.
    if (!address.setAddress(ip.trimmed()))
        return std::nullopt;
    const QUrl original(url);
    const QString scheme = original.scheme().toLower();
    if (!original.isValid() || original.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        return std::nullopt;
    WIRetryTarget target;
    target.url = original;
    target.url.setHost(address.toString());
    // FullyEncoded gives the ASCII form of the name, so toLatin1 below loses nothing. An IPv6
    // literal host is bracketed, as the Host header requires.
    QString host = original.host(QUrl::FullyEncoded);
    if (host.contains(u':'))
        host = u'[' + host + u']';
    if (original.port() != -1)
        host += u':' + QString::number(original.port());
    target.hostHeader = host.toLatin1();
    // The TLS certificate is then checked against the original name, not the IP address the retry
    // connects to.
    if (scheme == u"https")
        target.peerVerifyName = original.host();
    return target;
}

QString WINetworkClient::resolvePostUrl(const QString& url) const
{
    // The configuration URL, and any url that contains "http" anywhere, is sent as given. Every
    // other url is appended to hostText, so the path needs its own leading slash.
    if (url == ApiPathTable::clientConfUrl() || url.contains(QLatin1String("http")))
        return url;
    return hostText() + url;
}

std::optional<WIRetryTarget> WINetworkClient::retryFor(const QString& resolvedUrl) const
{
    // Requests to the DNS URL are never retried.
    if (resolvedUrl == ApiPathTable::dnsUrl())
        return std::nullopt;
    const std::optional<QString> key = hostKey(resolvedUrl);
    if (!key)
        return std::nullopt;
    // Looked up by hostKey, port included. No entry or an empty entry means no retry.
    const std::optional<QString> ip = CacheManager::sharedManager().getReqestIpInfoForKey(*key);
    if (!ip || ip->isEmpty())
        return std::nullopt;
    return retryTargetFor(resolvedUrl, *ip);
}

void WINetworkClient::requestUrl(const QString& url, const QVariantMap& parameter, Completion completion)
{
    sendPostRequestWithUrl(url, parameter, std::move(completion));
}

void WINetworkClient::sendPostRequestWithUrl(const QString& url, const QVariantMap& parameter, Completion completion)
{
    const QString resolved = resolvePostUrl(url);
    auto pack = std::make_shared<WICNetworkPackRequest>();
    QVariantMap params = parameter;
    // lang and nonce always overwrite what the caller passed; time is added only when the caller
    // gave none.
    params.insert(QStringLiteral("lang"), currentLanguage());
    params.insert(QStringLiteral("nonce"), getNonce());
    if (!params.contains(QStringLiteral("time")))
        params.insert(QStringLiteral("time"), currentTimeStr());
    auto done = std::make_shared<const Completion>(std::move(completion));

    // Used for both the first attempt and the retry, so the reply is always handled with the
    // resolved host URL, not the IP URL.
    auto onReply = [this, resolved, done](const WICURLResponse& response, const std::optional<QVariantMap>& reply,
                                          double elapsed) { parmSuccessUrl(resolved, response, elapsed, reply, *done); };
    // The retry carries the very same parameters, nonce and time included.
    auto onFailure = [this, pack, resolved, params, done, onReply](const WICRequestError& error, double elapsed) {
        // The cache is read only when the failure happens, so an address stored after the request
        // started is still used.
        const std::optional<WIRetryTarget> retry = retryFor(resolved);
        if (!retry) {
            // Analytics gets the failure with the URL that failed, and then the caller gets the
            // no-network completion.
            apiRequestParser(std::nullopt, 0, QVariant(), elapsed, WIRequestFailure{error, resolved}, QVariant());
            completeWithoutReply(done);
            return;
        }
        // The retry reuses the same request object; the header and peer name must be set before
        // the second PackPOSTUrl.
        pack->requestHeader().insert(QStringLiteral("Host"), QString::fromLatin1(retry->hostHeader));
        pack->setPeerVerifyName(retry->peerVerifyName);
        const QString retryUrl = retry->url.toString();
        // The retry is given a plain failure handler, so a second failure ends the request and
        // there is no third attempt.
        pack->PackPOSTUrl(retry->url, params, false, kTimeoutInterval, onReply,
                          [this, retryUrl, done](const WICRequestError& retryError, double retryElapsed) {
                              apiRequestParser(std::nullopt, 0, QVariant(), retryElapsed,
                                               WIRequestFailure{retryError, retryUrl}, QVariant());
                              completeWithoutReply(done);
                          });
    };
    pack->PackPOSTUrl(QUrl(resolved), params, false, kTimeoutInterval, onReply, std::move(onFailure));
}

void WINetworkClient::requesGettUrl(const QString& url, Completion completion)
{
    const QString full = hostText() + url;
    auto pack = std::make_shared<WICNetworkPackRequest>();
    auto done = std::make_shared<const Completion>(std::move(completion));

    // The first reply passes no response, so apiRequestParser is not called and the time is 0.
    // Only a retry reply is timed and recorded.
    auto onFirstReply = [this, full, done](const WICURLResponse&, const std::optional<QVariantMap>& reply, double) {
        parmSuccessUrl(full, std::nullopt, 0, reply, *done);
    };
    auto onFailure = [this, pack, full, done](const WICRequestError& error, double elapsed) {
        // Same retry rule as the POST path: a cached address for the host, otherwise the
        // no-network completion.
        const std::optional<WIRetryTarget> retry = retryFor(full);
        if (!retry) {
            apiRequestParser(std::nullopt, 0, QVariant(), elapsed, WIRequestFailure{error, full}, QVariant());
            completeWithoutReply(done);
            return;
        }
        pack->requestHeader().insert(QStringLiteral("Host"), QString::fromLatin1(retry->hostHeader));
        pack->setPeerVerifyName(retry->peerVerifyName);
        const QString retryUrl = retry->url.toString();
        // The GET retry is sent without parameters or body, like the first attempt.
        pack->PackGETUrl(
            retry->url, kTimeoutInterval, false,
            [this, full, done](const WICURLResponse& response, const std::optional<QVariantMap>& reply,
                               double retryElapsed) { parmSuccessUrl(full, response, retryElapsed, reply, *done); },
            [this, retryUrl, done](const WICRequestError& retryError, double retryElapsed) {
                apiRequestParser(std::nullopt, 0, QVariant(), retryElapsed, WIRequestFailure{retryError, retryUrl},
                                 QVariant());
                completeWithoutReply(done);
            });
    };
    pack->PackGETUrl(QUrl(full), kTimeoutInterval, false, std::move(onFirstReply), std::move(onFailure));
}

void WINetworkClient::getFileUrlStr(const QString& url, double timeoutInterval, int tag, FileCompletion completion)
{
    WICNetworkRequest request;
    request.setTag(tag);
    WICMutableRequest get;
    get.url = QUrl(url);
    get.timeoutInterval = timeoutInterval;
    auto done = std::make_shared<const FileCompletion>(std::move(completion));
    // Off the main thread: the file's text, or none when it is not UTF-8.
    auto readFile = [](const QByteArray& body, const WICURLResponse& response) -> QVariant {
        // A status other than 200 gives no text; the completion then reports that status code.
        if (response.statusCode != 200)
            return {};
        // An empty body counts as success with the empty text and is never decrypted.
        if (body.isEmpty())
            return QStringLiteral("");
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(body);
        // A body that is not valid UTF-8 gives no text, and the completion reports (false, none,
        // 200).
        if (decoder.hasError())
            return {};
        // Rule files come encrypted or plain: whatever does not decrypt is taken as it came. The
        // Base64 text is read as the decoder read it, without a leading byte order mark.
        const QByteArray base64 = body.startsWith("\xEF\xBB\xBF") ? body.sliced(3) : body;
        // Decrypted with the normal key set. If decryption fails or gives nothing, the decoded
        // body is returned unchanged.
        const std::optional<QByteArray> plain = WICEncryptHelper(WICKeySets::normal()).aes128DecryptUtf8(base64);
        if (!plain || plain->isEmpty())
            return text;
        // ConvertInitialBom keeps a leading byte order mark in the decrypted text as a U+FEFF
        // character. The first decoder skips it.
        QStringDecoder plainDecoder(QStringDecoder::Utf8,
                                    QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        return QString(plainDecoder(*plain));
    };
    request.requestUnpacking(
        std::move(get), std::move(readFile),
        [done](const QVariant& text, const WICURLResponse& response, int, double) {
            // With no completion set, the result is dropped.
            if (!*done)
                return;
            if (response.statusCode != 200)
                (*done)(false, std::nullopt, response.statusCode);
            else if (text.typeId() == QMetaType::QString)
                (*done)(true, text.toString(), 200);
            else
                (*done)(false, std::nullopt, 200);
        },
        [done](const WICRequestError& error, int, double) {
            // A transport error reports the error's code in place of an HTTP status.
            if (*done)
                (*done)(false, std::nullopt, int(error.code));
        });
}

void WINetworkClient::parmSuccessUrl(const QString& url, const std::optional<WICURLResponse>& response,
                                     double totalTime, const std::optional<QVariantMap>& responseDict,
                                     const Completion& completion)
{
    // A missing or empty reply becomes status -1000. That status then falls into the server-error
    // branch, since it is 0 or below and has no msg.
    const QVariantMap dict = responseDict && !responseDict->isEmpty()
                                 ? *responseDict
                                 : QVariantMap{{QStringLiteral("status"), -1000}};
    const QVariant statusValue = dict.value(QStringLiteral("status"));
    const QVariant msgValue = dict.value(QStringLiteral("msg"));
    const QVariant fieldsValue = dict.value(QStringLiteral("fields"));
    // Analytics gets statusNumber of the raw value, so an object status is 0 there but -1 in the
    // completion below.
    if (response)
        apiRequestParser(response, statusNumber(statusValue), msgValue, totalTime, std::nullopt, fieldsValue);

    // A status of another JSON kind (array, object) counts as missing.
    const int status = isAbsentOrNull(statusValue) || isDict(statusValue) || isArray(statusValue)
                           ? -1
                           : statusNumber(statusValue);
    // fields of any other kind, including text or numbers, reach the completion as an invalid
    // QVariant.
    const QVariant fields = isDict(fieldsValue) || isArray(fieldsValue) ? fieldsValue : QVariant();
    std::optional<QString> msg;
    if (isText(msgValue))
        msg = msgValue.toString();

    // Both -5 and -12 raise the offline alert, each with its own text.
    if (status == -5 || status == -12) {
        // Logging out with a stale sign-in must not ask the user to sign in again.
        if (QUrl(url).path() != ApiPathTable::kUserLogout)
            CoreHooks::shared().offlineAlertViewWithMessage(status == -5 ? kLoginExpired : kLoginWrong);
    }
    if (status == -7)
        msg = kLoginCheckFailed;
    // {"status":0} without msg gets kServerError, but {"status":2} without msg keeps msg none.
    if (status <= 0 && (!msg || msg->isEmpty()))
        msg = kServerError;
    // success is true on every path through this method, because some reply, even an empty one,
    // reached it.
    if (completion)
        completion(true, status, msg, fields);
}

void WINetworkClient::apiRequestParser(const std::optional<WICURLResponse>& response, int tmpStatus,
                                       const QVariant& tmpMsg, double totalTime,
                                       const std::optional<WIRequestFailure>& error, const QVariant& fieldDict)
{
    Q_UNUSED(fieldDict);
    // The URL comes from the response when there is one, else from the failure; with neither,
    // nothing is recorded.
    const QString urlText = response ? response->url.toString() : error ? error->failingUrl : QString();
    if (urlText.isEmpty())
        return;
    int type = 0;
    // Sign-in is checked before registration, so a URL that contains both paths counts as sign-in
    // (type 0). Registration is type 1, and any other URL returns.
    if (urlText.contains(ApiPathTable::kUserLogin))
        type = 0;
    else if (urlText.contains(ApiPathTable::kUserRegist))
        type = 1;
    else
        return;
    QString result;
    if (response) {
        // A non-200 HTTP status is recorded as its number. With 200, a service status of 1 becomes
        // "Success" and any other status its number.
        if (response->statusCode != 200)
            result = QString::number(response->statusCode);
        else
            result = tmpStatus == 1 ? QStringLiteral("Success") : QString::number(tmpStatus);
    }
    // A transport failure's error code replaces any result set above.
    if (error)
        result = QString::number(int(error->error.code));
    const QString msg = isText(tmpMsg) ? tmpMsg.toString() : QStringLiteral("");
    CoreHooks::shared().recordApiRequest(type, result, msg, totalTime, 0);
}

void WINetworkClient::recordToGA()
{
    // Each value is escaped on its own so that the separators stay separators.
    const QString query = QStringLiteral("v=") + WICStringCategory::urlEncoded(platform::app::shortVersion())
                          + QStringLiteral("&tid=")
                          + WICStringCategory::urlEncoded(platform::settings::text(platform::settings::Key::MeasurementId))
                          + QStringLiteral("&cid=") + WICStringCategory::urlEncoded(UIUtils::getUUID())
                          + QStringLiteral("&t=") + WICStringCategory::urlEncoded(QStringLiteral("pageview"));
    // setQuery replaces any query the configured host already has.
    QUrl url(platform::settings::text(platform::settings::Key::MeasurementHost));
    url.setQuery(query);
    WICNetworkRequest request;
    // Empty body and no callbacks, so the reply and any failure are ignored.
    request.POSTUrl(url, QByteArray(), kTimeoutInterval, nullptr, nullptr);
}
