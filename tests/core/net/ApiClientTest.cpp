// The request path over sockets: reply statuses and messages, the forced re-login alert, the one
// retry at the cached address, the GET path, rule files and the measurement hit.
#include "ApiClientFixture.h"
#include "../model/ServiceLineList.h"

#include "core/model/WISDLineGroup.h"
#include "core/model/WISDServerLineInfo.h"
#include "devservice/ApiClientRoutes.h"
#include "platform/AppInfo.h"
#include "platform/Clock.h"
#include "support/ScriptedHttpServer.h"
#include "support/StreamingHostileServer.h"
#include "support/TestCertificate.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>

using namespace std::chrono_literals;

namespace {

QVariant parse(const char* json)
{
    // Parses JSON text with the project's json helper. It is used both to build reply envelopes
    // and to build the expected fields.
    return json::parse(QByteArray(json));
}

// kNoNetwork is the message for a transport failure. kServerError is the message for a
// non-positive status that comes without text.
const QString kNoNetwork = QStringLiteral("无网络");
const QString kServerError = QStringLiteral("服务器异常");

TEST_F(ApiClientFixture, RepliesCompleteOnceWithTheStatusMessageAndFields)
{
    // The rules the cases show: a text status is read as a number. A missing, null or object
    // status becomes -1. -5 and -12 raise an alert. -7 replaces the message with a fixed text but
    // keeps the fields. A non-string msg and non-container fields are dropped. A body that does
    // not decode gives -1000.
    const struct {
        const char* what;
        QVariant envelope;  // a dictionary, or raw body bytes
        int status;
        std::optional<QString> msg;
        QVariant fields;
        const char* alert;
    } cases[] = {
        {"accepted", parse(R"({"status":1,"msg":"ok","fields":{"a":1}})"), 1, "ok", parse(R"({"a":1})"), nullptr},
        {"refused without msg", parse(R"({"status":0})"), 0, kServerError, {}, nullptr},
        {"refused with msg", parse(R"({"status":0,"msg":"余额不足"})"), 0, QStringLiteral("余额不足"), {}, nullptr},
        {"positive without msg", parse(R"({"status":3})"), 3, std::nullopt, {}, nullptr},
        {"numeric text status", parse(R"({"status":"3","msg":"x","fields":[1,2]})"), 3, "x", parse("[1,2]"), nullptr},
        {"status -1", parse(R"({"status":-1})"), -1, kServerError, {}, nullptr},
        {"no status", parse(R"({"msg":"m","fields":{}})"), -1, "m", QVariantMap(), nullptr},
        {"null status", parse(R"({"status":null})"), -1, kServerError, {}, nullptr},
        {"object status", parse(R"({"status":{"x":1},"msg":"m"})"), -1, "m", {}, nullptr},
        {"sign-in expired", parse(R"({"status":-5,"msg":"expired"})"), -5, "expired", {}, "登录信息失效咯，请重新登录账号吧"},
        {"sign-in wrong", parse(R"({"status":-12})"), -12, kServerError, {}, "登录信息出错咯，请重新登录账号吧"},
        {"sign-in check", parse(R"({"status":-7,"msg":"whatever","fields":{"k":2}})"), -7,
         QStringLiteral("登录信息校验错误，请检查后重试"), parse(R"({"k":2})"), nullptr},
        {"text fields and number msg", parse(R"({"status":2,"msg":5,"fields":"text"})"), 2, std::nullopt, {}, nullptr},
        {"undecodable body", QByteArray("not an envelope at all"), -1000, kServerError, {}, nullptr},
        {"empty body", QByteArray(), -1000, kServerError, {}, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh path for each case, so a route registered by an earlier case cannot answer.
        const QString path = QStringLiteral("/v4/test/case%1.do").arg(++n);
        // Byte arrays are served as raw bodies. Maps are packed first by replyWith.
        if (c.envelope.typeId() == QMetaType::QByteArray)
            replyWithBytes(path, c.envelope.toByteArray());
        else
            replyWith(path, c.envelope.toMap());
        alerts.clear();
        const ApiOutcome o = post(path);
        // Spinning after the first completion lets a second, unwanted call show up in calls.
        testsupport::spin(30ms);
        EXPECT_EQ(o.calls, 1);
        EXPECT_TRUE(o.onMain);
        // success is true whenever a reply body arrived, even an empty or undecodable one: it
        // tracks the transport, not the status.
        EXPECT_TRUE(o.success);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.msg, c.msg);
        EXPECT_EQ(o.fields, c.fields);
        EXPECT_EQ(alerts, c.alert ? QStringList{QString::fromUtf8(c.alert)} : QStringList());
    }
}

TEST_F(ApiClientFixture, TransportFailureEndsInNoNetworkWithOrWithoutACachedAddress)
{
    // Requests now go to the closing server, which takes each request and drops the connection.
    setApiHost(deadHost());
    // A retry at 127.0.0.1 would reach the service and succeed there.
    replyWith(ApiPathTable::kUserRefresh, parse(R"({"status":1})").toMap());
    const struct {
        const char* what;
        QString cachedIp;  // null: nothing cached
    } cases[] = {
        {"nothing cached", QString()},
        {"empty address cached", QStringLiteral("")},
        {"address with a port of its own", QStringLiteral("127.0.0.1:%1").arg(port)},
        {"cached address fails too", QStringLiteral("127.0.0.3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cached address is cleared before each case so one case cannot leak into the next.
        CacheManager::sharedManager().preference().removeValueWithKey(deadHostKey());
        if (!c.cachedIp.isNull())
            cacheAddress(c.cachedIp);
        closing.requests.clear();
        const ApiOutcome o = post(ApiPathTable::kUserRefresh);
        testsupport::spin(30ms);
        EXPECT_EQ(o.calls, 1);
        EXPECT_TRUE(o.onMain);
        EXPECT_FALSE(o.success);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.msg, kNoNetwork);
        EXPECT_FALSE(o.fields.isValid());
        // The first attempt did reach the dead host before the failure was reported.
        EXPECT_FALSE(closing.requests.isEmpty());
    }
    EXPECT_TRUE(received.isEmpty());
}

TEST_F(ApiClientFixture, RetryGoesToTheCachedAddressWithTheSameNonceTimeAndHostName)
{
    setApiHost(deadHost());
    cacheAddress(QStringLiteral("127.0.0.1"));
    replyWith(ApiPathTable::kUserRefresh, parse(R"({"status":1,"msg":"ok"})").toMap());

    const ApiOutcome o = post(ApiPathTable::kUserRefresh, {{"userId", 7}, {"token", "t"}});
    EXPECT_TRUE(o.success);
    EXPECT_EQ(o.status, 1);
    // The transport may send the first attempt more than once on its own; always the same bytes.
    ASSERT_FALSE(closing.requests.isEmpty());
    // Every resend carries identical bytes, so the nonce and time are fixed before the first send.
    for (const auto& r : closing.requests)
        EXPECT_EQ(r.body, closing.requests[0].body);
    ASSERT_EQ(received.size(), 1);
    // The first attempt's body is unpacked so its parameters can be compared with the retry's.
    const auto first = WICNetworkPackRequest().unPackData(closing.requests[0].body, false);
    ASSERT_TRUE(first.has_value());
    const QVariantMap& retry = received[0].params;
    EXPECT_EQ(retry.value("nonce"), first->value("nonce"));
    EXPECT_EQ(retry.value("time"), first->value("time"));
    // The retry sends exactly the parameters of the first attempt rather than a set with a new
    // nonce and time.
    EXPECT_EQ(retry, *first);
    EXPECT_EQ(retry.value("token"), "t");
    // Plain http stays plain http, and the service still sees the name it was asked by.
    EXPECT_EQ(received[0].host, deadHostKey().toLatin1());
    EXPECT_EQ(closing.requests[0].header("Host"), deadHostKey().toLatin1());
}

// Over TLS the retry reaches the cached address and checks the certificate against the host's
// name, which it also sends as the server name: a certificate names hosts, not addresses.
TEST_F(ApiClientFixture, AnHttpsRetryToTheCachedAddressVerifiesTheHostsName)
{
    // The certificate names localhost and is trusted only through the default configuration. The
    // saved copy is restored right after the request.
    const auto cert = testsupport::makeSelfSignedCertificate(QStringLiteral("localhost"));
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    const QSslConfiguration saved = trusting;
    trusting.addCaCertificate(cert.certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    testsupport::ScriptedHttpServer tls;
    tls.useTls(cert.certificate, cert.key);
    // The TLS server listens on the cached address. The refusing server takes the same port on the
    // loopback address that localhost reaches, so the first attempt is dropped. The test is
    // skipped when that port is taken.
    ASSERT_TRUE(tls.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    // The host's own address on that port closes every connection: the first attempt fails.
    QTcpServer refusing;
    if (!refusing.listen(QHostAddress::LocalHost, tls.serverPort()))
        GTEST_SKIP() << "the port is taken on 127.0.0.1";
    QObject::connect(&refusing, &QTcpServer::newConnection, &refusing, [&] {
        while (QTcpSocket* s = refusing.nextPendingConnection())
            s->abort();
    });
    const QString hostKey = QStringLiteral("localhost:%1").arg(tls.serverPort());
    setApiHost(QStringLiteral("https://") + hostKey);
    // The address is cached under the key localhost:port. The retry must connect there and still
    // verify the certificate against localhost.
    CacheManager::sharedManager().setReqestIpInfo(QStringLiteral("127.0.0.2"), hostKey);
    tls.route(ApiPathTable::kUserRefresh.toUtf8(),
              testsupport::ScriptedReply::status(
                  200, WICNetworkPackRequest().packDict({{"status", 1}, {"msg", "ok"}}, false).value_or(QByteArray())));

    const ApiOutcome o = post(ApiPathTable::kUserRefresh, {{"userId", 7}, {"token", "t"}});
    // Settings are restored before any ASSERT can return, so a failure cannot leave the trusting
    // configuration behind.
    QSslConfiguration::setDefaultConfiguration(saved);
    CacheManager::sharedManager().preference().removeValueWithKey(hostKey);
    EXPECT_TRUE(o.success);
    EXPECT_EQ(o.status, 1);
    ASSERT_EQ(tls.requests().size(), 1);
    // Exactly one request reached the TLS server, and it carried the host name and port.
    EXPECT_EQ(tls.requests().first().header("Host"), hostKey.toLatin1());
}

TEST_F(ApiClientFixture, ConfigurationCallRetriesOnItsOwnHostAndNameResolutionNever)
{
    // The configuration URL is built on the configured API host, whatever host the service named.
    setApiHost(deadHost());
    // The service host is accepted as wsHost, yet the configuration URL is built on the dead
    // configured host. The call fails there first, and the retry reaches the service.
    WINetworkClient::setWsHostSource([this] { return service.baseUrl(); });
    cacheAddress(QStringLiteral("127.0.0.1"));
    replyWith(ApiPathTable::kClientConfPath, parse(R"({"status":1,"fields":{"domain":"{}"}})").toMap());
    const ApiOutcome conf = post(ApiPathTable::clientConfUrl(), {{"os", "MAC"}});
    EXPECT_TRUE(conf.success);
    EXPECT_EQ(conf.status, 1);
    EXPECT_FALSE(closing.requests.isEmpty());
    ASSERT_EQ(received.size(), 1);
    // The Host header names the dead host, which shows the request came through the retry.
    EXPECT_EQ(received[0].host, deadHostKey().toLatin1());
    EXPECT_EQ(received[0].params.value("os"), "MAC");

    // dns.do lives on the same dead host here, with the same address cached: still no retry.
    replyWith(ApiPathTable::kDnsPath, parse(R"({"status":1,"fields":{"ip":"127.0.0.1"}})").toMap());
    closing.requests.clear();
    // The name-resolution call is never retried, even with an address cached: it ends in
    // kNoNetwork, and received stays at one.
    const ApiOutcome dns = post(ApiPathTable::dnsUrl(), {{"domain", "api.velmo.example"}});
    testsupport::spin(30ms);
    EXPECT_EQ(dns.calls, 1);
    EXPECT_FALSE(dns.success);
    EXPECT_EQ(dns.status, 0);
    EXPECT_EQ(dns.msg, kNoNetwork);
    EXPECT_FALSE(closing.requests.isEmpty());
    EXPECT_EQ(received.size(), 1);
}

TEST_F(ApiClientFixture, LogoutWithAStaleSignInRaisesNoAlert)
{
    replyWith(ApiPathTable::kUserLogout, parse(R"({"status":-5,"msg":"gone"})").toMap());
    replyWith(ApiPathTable::kUserRefresh, parse(R"({"status":-5,"msg":"gone"})").toMap());
    // The same stale-sign-in status raises no alert on logout, but on refresh it raises exactly
    // one.
    const ApiOutcome logout = post(ApiPathTable::kUserLogout);
    EXPECT_EQ(logout.status, -5);
    EXPECT_EQ(logout.msg, QStringLiteral("gone"));
    EXPECT_TRUE(alerts.isEmpty());

    const ApiOutcome refresh = post(ApiPathTable::kUserRefresh);
    EXPECT_EQ(refresh.status, -5);
    EXPECT_EQ(refresh.msg, QStringLiteral("gone"));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("登录信息失效咯，请重新登录账号吧")});
}

TEST_F(ApiClientFixture, CommonParametersAndTheCallersTime)
{
    replyWith(ApiPathTable::kUserRefresh, parse(R"({"status":1})").toMap());
    // The caller's lang and nonce are replaced by the client's own values. The caller's time is
    // kept.
    post(ApiPathTable::kUserRefresh, {{"lang", "en"}, {"nonce", "x"}, {"time", "20200101000000000"}, {"userId", 7}});
    platform::clock::setSource([] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)); });
    // Without a caller time, the clock supplies it: 2026-03-04 05:06:07.089 becomes
    // 20260304050607089.
    post(ApiPathTable::kUserRefresh, {{"userId", 7}});
    platform::clock::setSource(nullptr);
    ASSERT_EQ(received.size(), 2);
    const QRegularExpression nonce(QStringLiteral("^[0-9]{8}$"));
    for (const auto& r : received) {
        EXPECT_EQ(r.params.value("lang"), "zh-cn");
        EXPECT_TRUE(nonce.match(r.params.value("nonce").toString()).hasMatch()) << qPrintable(r.params.value("nonce").toString());
        EXPECT_EQ(r.params.value("userId"), 7);
    }
    EXPECT_EQ(received[0].params.value("time"), "20200101000000000");
    EXPECT_EQ(received[1].params.value("time"), "20260304050607089");
}

TEST_F(ApiClientFixture, PathsGoToTheServicesHostOnlyWithTheConfiguredScheme)
{
    replyWith(ApiPathTable::kUserRefresh, parse(R"({"status":1})").toMap());
    // The configured host is dead: only an accepted wsHost reaches the service.
    setApiHost(deadHost());
    // The service base has the same http scheme as the configured host, so it is taken and the
    // dead host sees nothing.
    WINetworkClient::setWsHostSource([this] { return service.baseUrl(); });
    EXPECT_EQ(post(ApiPathTable::kUserRefresh).status, 1);
    EXPECT_EQ(received.size(), 1);

    EXPECT_TRUE(closing.requests.isEmpty());

    // A service host with another scheme is not taken: the request goes to the configured host.
    WINetworkClient::setWsHostSource([this] { return QStringLiteral("https://127.0.0.1:%1").arg(port); });
    EXPECT_FALSE(post(ApiPathTable::kUserRefresh).success);
    EXPECT_FALSE(closing.requests.isEmpty());
    EXPECT_EQ(received.size(), 1);
}

TEST_F(ApiClientFixture, CompletionRunsOnTheMainThreadWhateverThreadCalls)
{
    replyWith(ApiPathTable::kUserRefresh, parse(R"({"status":1})").toMap());
    ApiOutcome o;
    // The request is issued from a background thread. The completion still runs on the main
    // thread, and onMain holds only if every call did.
    platform::dispatchBackground([&o] { client().requestUrl(ApiPathTable::kUserRefresh, {{"userId", 1}}, o.completion()); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
    EXPECT_TRUE(o.onMain);
    EXPECT_EQ(o.status, 1);
}

TEST_F(ApiClientFixture, GetSendsNoBodyAndRetriesAtTheCachedAddress)
{
    replyWith(ApiPathTable::kProbe, parse(R"({"status":1,"fields":{"taskList":[]}})").toMap());
    const ApiOutcome direct = get(ApiPathTable::kProbe);
    EXPECT_TRUE(direct.success);
    EXPECT_EQ(direct.status, 1);
    EXPECT_EQ(direct.fields, parse(R"({"taskList":[]})"));

    setApiHost(deadHost());
    // With the dead host and nothing cached, the GET fails with kNoNetwork.
    const ApiOutcome none = get(ApiPathTable::kProbe);
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.msg, kNoNetwork);

    // With an address cached, the retry reaches the service. received then holds the direct GET
    // and the retried one, both without parameters, and the second carries the dead host's name.
    cacheAddress(QStringLiteral("127.0.0.1"));
    const ApiOutcome retried = get(ApiPathTable::kProbe);
    EXPECT_TRUE(retried.success);
    EXPECT_EQ(retried.status, 1);
    ASSERT_EQ(received.size(), 2);
    for (const auto& r : received) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_TRUE(r.params.isEmpty());
    }
    EXPECT_EQ(received[1].host, deadHostKey().toLatin1());
    ASSERT_FALSE(closing.requests.isEmpty());
    // Each attempt at the dead host was a GET with an empty body.
    for (const auto& r : closing.requests) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_TRUE(r.body.isEmpty());
    }
}

TEST_F(ApiClientFixture, LineListReplyOfFiveThousandLinesDecodesAndMaps)
{
    // The route generates 5000 line entries. post waits up to 60 seconds because decoding a reply
    // this large can be slow.
    service.route(ApiPathTable::kGetLines, [this](const devservice::Request&) {
        return devservice::Reply::ok(servicelines::lineListFields(5000, service.baseUrl()));
    });
    const ApiOutcome o = post(ApiPathTable::kGetLines, {{"userId", 7}, {"token", "t"}, {"os", "MAC"}});
    ASSERT_EQ(o.status, 1);
    const QVariantMap fields = o.fields.toMap();
    const auto lines = WISDServerLineInfo::dictToInfoArrayWithFields(fields, "lines");
    const auto groups = WISDLineGroup::dictToInfoArrayWithFields(fields, "groups");
    // Of the generated entries, 4900 map to line records and 15 to groups. The last line's name
    // and rule URL show that the tail of the reply decoded intact.
    EXPECT_EQ(lines.size(), 4900);
    EXPECT_EQ(groups.size(), 15);
    EXPECT_EQ(lines.last()->twName, QStringLiteral("美國 417"));
    EXPECT_EQ(lines.last()->ruleUrl, service.baseUrl() + "/rules/app.conf");
}

TEST_F(ApiClientFixture, SignInAndRegistrationTimingsReachAnalytics)
{
    struct Record {
        int type;
        QString result;
        QString msg;
        double time;
        int count;
    };
    QList<Record> records;
    // The hook records one entry per sign-in (type 0) or registration (type 1) request, with its
    // result text, message, elapsed time and count.
    hooks().recordApiRequest = [&](int type, const QString& result, const QString& msg, double time, int count) {
        records.append({type, result, msg, time, count});
    };
    replyWith(ApiPathTable::kUserLogin, parse(R"({"status":1,"msg":"hi"})").toMap());
    replyWith(ApiPathTable::kUserRegist, parse(R"({"status":2,"msg":"taken"})").toMap());
    replyWith(ApiPathTable::kUserRefresh, parse(R"({"status":1})").toMap());
    post(ApiPathTable::kUserLogin);
    post(ApiPathTable::kUserRegist);
    // Refresh is not recorded, so four posts give three records.
    post(ApiPathTable::kUserRefresh);
    setApiHost(deadHost());
    post(ApiPathTable::kUserLogin);

    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].type, 0);
    EXPECT_EQ(records[0].result, "Success");
    EXPECT_EQ(records[0].msg, "hi");
    EXPECT_GE(records[0].time, 0);
    EXPECT_EQ(records[1].type, 1);
    // A non-success status is recorded as its number in text form.
    EXPECT_EQ(records[1].result, "2");
    EXPECT_EQ(records[1].msg, "taken");
    EXPECT_EQ(records[2].type, 0);
    // A transport failure is recorded with the QNetworkReply error code as text and an empty
    // message.
    EXPECT_EQ(records[2].result, QString::number(int(QNetworkReply::RemoteHostClosedError)));
    EXPECT_EQ(records[2].msg, "");
    for (const auto& r : records)
        EXPECT_EQ(r.count, 0);
}

// A reply past the limit is a transport failure like any other: no network, and a retry at a
// cached address when there is one.
TEST_F(ApiClientFixture, AReplyPastTheLimitEndsInNoNetwork)
{
    // A 64 KiB reply limit against a server that streams 16 MiB. The limit is removed before the
    // assertions, so a failure cannot leave it in place.
    platform::settings::setOverride(QStringLiteral("limits/apiReplyBytes"), 64 * 1024);
    testsupport::StreamingHostileServer endless(
        {"HTTP/1.1 200 OK\r\nConnection: close", {}, testsupport::StreamingHostileServer::filler(), 16 * 1024 * 1024});
    setApiHost(QStringLiteral("http://127.0.0.1:%1").arg(endless.port()));
    const ApiOutcome o = post(ApiPathTable::kUserRefresh);
    platform::settings::setOverride(QStringLiteral("limits/apiReplyBytes"), QVariant());
    EXPECT_EQ(o.calls, 1);
    EXPECT_TRUE(o.onMain);
    EXPECT_FALSE(o.success);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.msg, kNoNetwork);
}

TEST_F(ApiClientFixture, RuleFilesArriveDecryptedOrAsTheyCame)
{
    // The body is not valid UTF-8, so it cannot be read as text.
    service.rawRoute("/rules-bad/", [](const devservice::Request&) {
        devservice::HttpResponse r;
        r.body = QByteArray("\xff\xfe\x00 bad", 7);
        return r;
    });
    struct FileOutcome {
        int calls = 0;
        bool ok = false;
        std::optional<QString> text;
        int code = 0;
    };
    auto fetch = [&](const QString& url) {
        FileOutcome o;
        // The callback receives the success flag, the text, and the HTTP status or the network
        // error code.
        client().getFileUrlStr(url, 5, 3, [&o](bool ok, const std::optional<QString>& text, int code) {
            ++o.calls;
            o.ok = ok;
            o.text = text;
            o.code = code;
        });
        EXPECT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
        return o;
    };
    const QString expected = QString::fromUtf8(devservice::ruleFileText("app.conf"));
    // The sealed file arrives decrypted and equals the rule text.
    const FileOutcome sealed = fetch(service.baseUrl() + "/rules/app.conf");
    EXPECT_TRUE(sealed.ok);
    EXPECT_EQ(sealed.text, expected);
    EXPECT_EQ(sealed.code, 200);
    // An unencrypted file is returned as it came.
    const FileOutcome plain = fetch(service.baseUrl() + "/rules/plain/app.conf");
    EXPECT_TRUE(plain.ok);
    EXPECT_EQ(plain.text, expected);
    // A byte order mark before the sealed text is no part of its Base64.
    const QByteArray sealedText = WICEncryptHelper(WICKeySets::normal())
                                      .aes128EncryptString(expected)
                                      .value_or(QString())
                                      .toUtf8();
    service.rawRoute("/rules-marked/", [sealedText](const devservice::Request&) {
        devservice::HttpResponse r;
        r.body = "\xEF\xBB\xBF" + sealedText;
        return r;
    });
    const FileOutcome marked = fetch(service.baseUrl() + "/rules-marked/app.conf");
    EXPECT_TRUE(marked.ok);
    EXPECT_EQ(marked.text, expected);
    // A missing file is reported as a failure with no text and the HTTP code 404.
    const FileOutcome missing = fetch(service.baseUrl() + "/rules/");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text, std::nullopt);
    EXPECT_EQ(missing.code, 404);
    // The HTTP exchange succeeded (code 200), but content that is not text still fails.
    const FileOutcome notText = fetch(service.baseUrl() + "/rules-bad/x");
    EXPECT_FALSE(notText.ok);
    EXPECT_EQ(notText.code, 200);
    // On the dead host, the code is the QNetworkReply error rather than an HTTP status.
    const FileOutcome dead = fetch(deadHost() + "/rules/app.conf");
    EXPECT_FALSE(dead.ok);
    EXPECT_EQ(dead.code, int(QNetworkReply::RemoteHostClosedError));
}

TEST_F(ApiClientFixture, MeasurementHitEscapesEachValueOnItsOwn)
{
    platform::settings::setOverride("hosts/measurement", service.baseUrl() + "/collect");
    // The id contains & and =, which would split the query if it were not escaped.
    platform::settings::setOverride("measurement/id", "G-A&B=C");
    client().recordToGA();
    QFile log(QDir(data.path()).filePath("collect.log"));
    // The service writes each hit's query string to collect.log in the data directory. The test
    // waits until the log has content.
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.exists() && log.size() > 0; }));
    platform::settings::setOverride("hosts/measurement", QVariant());
    platform::settings::setOverride("measurement/id", QVariant());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Exactly four pairs: the id's & and = are escaped as %26 and %3D within its own value, so
    // they add no pairs.
    const QList<QByteArray> pairs = log.readAll().trimmed().split('&');
    ASSERT_EQ(pairs.size(), 4);
    EXPECT_EQ(pairs[0], "v=" + platform::app::shortVersion().toUtf8());
    EXPECT_EQ(pairs[1], "tid=G-A%26B%3DC");
    EXPECT_TRUE(pairs[2].startsWith("cid="));
    EXPECT_EQ(pairs[3], "t=pageview");
}

}  // namespace
