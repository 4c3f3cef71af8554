// The local proxy with real peers: curl and Qt's network access as clients, ss-server as the
// line server, a local HTTP server as the destination, all on 127.0.0.1.
#include "HeldOrigin.h"
#include "LinePeers.h"
#include "LocalProxy.h"
#include "StartOptions.h"
#include "support/ScriptedHttpServer.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <array>
#include <sys/resource.h>
#include <sys/socket.h>

using namespace tunnel;
using linepeers::curl;
using linepeers::SsServer;
using testsupport::ScriptedHttpServer;
using testsupport::ScriptedReply;
using testsupport::waitUntil;

namespace {

constexpr qsizetype kTenMegabytes = 10 * 1024 * 1024;
// What a status line and a few headers of the scripted server's reply add.
constexpr qint64 kHeadSlack = 512;

// Builds one line entry by parsing a one-line [Proxy] text through proxyServers, filled in as
// port, key, cipher. value(0) gives a default LineServer when nothing parses, which the
// unknown-cipher case relies on reaching the proxy.
LineServer lineServer(quint16 port, const QString& key, const QString& cipher)
{
    return proxyServers(QStringLiteral("[Proxy]\n0=ine,127.0.0.1,%1,%2,%3\n").arg(port).arg(key, cipher), {}).value(0);
}

// Each test gets a fresh HTTP destination serving /small. The hooks append to fixture lists that
// startProxy never clears, so a test that restarts the proxy either clears them itself or reads
// differences.
class LocalProxyRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both real programs are needed by most tests, so the whole fixture skips, with the
        // reason, when either is absent.
        SKIP_WITHOUT("ss-server");
        SKIP_WITHOUT("curl");
        ASSERT_TRUE(web.listenLocal());
        web.route("/small", ScriptedReply::status(200, "small body"));
    }

    // May be called several times in one test: each call replaces the resolver and the proxy,
    // while the ledger and the hook records live on. Tests that need a DNS server or an answer
    // timeout must also pass the handshake time that comes before them.
    void startProxy(const QStringList& rules, QList<LineServer> lines, int handshakeMs = 15000, QList<DnsServer> dns = {},
                    int answerMs = 15000)
    {
        ProxySettings settings;
        settings.rules = RuleEngine::fromLines(rules);
        settings.lines = std::move(lines);
        // Long enough that a loaded runner's late event loop never turns a loopback connect into an
        // unreachable line; a refused connect still fails at once.
        settings.connectTimeoutMs = 15000;
        settings.handshakeTimeoutMs = handshakeMs;
        settings.answerTimeoutMs = answerMs;
        resolver = std::make_unique<NameResolver>(dns, 3000);
        // The proxy takes the ledger by pointer, so counters carry over across restarts and tests
        // compare totals taken before and after a request. proxy is declared after resolver, so it
        // is destroyed first at teardown.
        proxy = std::make_unique<LocalProxy>(settings, resolver.get(), &ledger);
        proxy->hooks.lineFault = [this](int code, const QString&) { faults.append(code); };
        proxy->hooks.lineAnswered = [this] { ++answered; };
        proxy->hooks.lineTaken = [this](const LineServer&, const QByteArray& host, qint64 delay, bool) {
            taken.append(host);
            delays.append(delay);
        };
        ASSERT_TRUE(proxy->listen());
    }
    QString httpProxy() const { return QStringLiteral("http://127.0.0.1:%1").arg(proxy->port()); }
    // With socks5h curl hands the name, not an address, to the proxy, so the proxy's rules and
    // resolver see names like web.test.
    QString socksProxy() const { return QStringLiteral("socks5h://127.0.0.1:%1").arg(proxy->port()); }
    // The host goes into the URL as given, so made-up names reach the proxy and only the proxy
    // decides where they lead.
    QString url(const char* host, const char* path = "/small") const
    {
        return QStringLiteral("http://%1:%2%3").arg(QLatin1String(host)).arg(web.serverPort()).arg(QLatin1String(path));
    }

    ScriptedHttpServer web;
    SsServer ss;
    FlowLedger ledger;
    std::unique_ptr<NameResolver> resolver;
    std::unique_ptr<LocalProxy> proxy;
    QList<int> faults;
    int answered = 0;
    QByteArrayList taken;
    QList<qint64> delays;
};

}  // namespace

// For each cipher ss-server is restarted on a port the kernel picks, and each of the three request
// forms fetches the same 10 MiB body.
TEST_F(LocalProxyRun, TenMegabytesArriveByteExactThroughEachFormAndCipher)
{
    const QByteArray big = linepeers::pattern(kTenMegabytes);
    web.route("/big", ScriptedReply::status(200, big));
    for (const char* cipher : {"aes-256-cfb", "chacha20-ietf-poly1305"}) {
        ASSERT_TRUE(ss.start(QLatin1String(cipher), "line-key"));
        startProxy({"FINAL,PROXY"}, {lineServer(ss.port(), "line-key", QLatin1String(cipher))});
        // -p makes curl tunnel through CONNECT rather than send the request itself to the proxy.
        const struct {
            const char* form;
            QStringList arguments;
        } forms[] = {
            {"HTTP proxy", {"-x", httpProxy()}},
            {"HTTP CONNECT", {"-p", "-x", httpProxy()}},
            {"SOCKS5", {"-x", socksProxy()}},
        };
        for (const auto& f : forms) {
            SCOPED_TRACE(std::string(cipher) + " " + f.form);
            const int before = ss.connectionsTo(web.serverPort());
            // totals() is read as direct down, direct up, proxied down, proxied up, so index 2 is
            // the bytes that came down through the line.
            const auto down = ledger.totals()[2];
            const auto r = curl(f.arguments + QStringList{url("127.0.0.1", "/big")});
            ASSERT_EQ(r.exitCode, 0) << r.errors.constData();
            EXPECT_TRUE(r.body == big) << "got " << r.body.size() << " bytes";
            // connectionsTo counts ss-server's own log lines, so exactly one more means this
            // request and no retry went over the line.
            EXPECT_EQ(ss.connectionsTo(web.serverPort()), before + 1) << "the line server carried it";
            const qint64 moved = ledger.totals()[2] - down;
            EXPECT_GE(moved, kTenMegabytes);
            // The count takes in the reply head too: for the 10485760-byte body it must lie
            // between that and 512 bytes more.
            EXPECT_LE(moved, kTenMegabytes + kHeadSlack);
        }
        EXPECT_EQ(ledger.totals()[0] + ledger.totals()[1], 0) << "nothing went direct";
        EXPECT_EQ(faults, QList<int>());
        // One line connection per form gives three; taken and delays are cleared per cipher since
        // the hooks only append.
        EXPECT_EQ(taken.size(), 3);
        for (qint64 delay : delays)
            EXPECT_GE(delay, 0);
        taken.clear();
        delays.clear();
    }
}

TEST_F(LocalProxyRun, RulesSendEachConnectionItsWay)
{
    ASSERT_TRUE(ss.start("aes-256-cfb", "k"));
    const LineServer line = lineServer(ss.port(), "k", "aes-256-cfb");
    enum Way { Direct, Proxied, Refused };
    const struct {
        const char* name;
        QStringList rules;
        const char* host;
        Way way;
    } cases[] = {
        {"DOMAIN-SUFFIX DIRECT", {"DOMAIN-SUFFIX,localhost,DIRECT", "FINAL,PROXY"}, "localhost", Direct},
        {"DOMAIN REJECT", {"DOMAIN,blocked.test,REJECT", "FINAL,PROXY"}, "blocked.test", Refused},
        {"DOMAIN-KEYWORD REJECT", {"DOMAIN-KEYWORD,ads,REJECT", "FINAL,DIRECT"}, "my.ads.test", Refused},
        {"IP-CIDR on a literal, REJECT", {"IP-CIDR,127.0.0.2/32,REJECT", "FINAL,PROXY"}, "127.0.0.2", Refused},
        {"IP-CIDR on a literal, DIRECT", {"IP-CIDR,127.0.0.0/8,DIRECT", "FINAL,REJECT"}, "127.0.0.1", Direct},
        {"FINAL PROXY", {"DOMAIN-SUFFIX,localhost,DIRECT", "IP-CIDR,10.0.0.0/8,DIRECT", "FINAL,PROXY"}, "127.0.0.1", Proxied},
        {"FINAL REJECT", {"DOMAIN-SUFFIX,other.test,DIRECT", "FINAL,REJECT"}, "127.0.0.1", Refused},
    };
    // Every case gets its own proxy and is tried both as an HTTP proxy request and through SOCKS5.
    for (const auto& c : cases) {
        startProxy(c.rules, {line});
        for (const QString& form : {httpProxy(), socksProxy()}) {
            SCOPED_TRACE(std::string(c.name) + " via " + form.toStdString());
            const int lineBefore = ss.connectionsTo(web.serverPort());
            const int webBefore = int(web.requests().size());
            const FlowLedger::Counters before = ledger.totals();
            const qint64 rejectedBefore = ledger.rejected();
            // -f makes an HTTP error answer a nonzero exit, so a reject shown as an error page
            // counts as refused.
            const auto r = curl({"-f", "-x", form, url(c.host)});
            // A refused request must not reach the destination at all and must raise rejected() by
            // one; the wait is there because the count may land after curl has exited.
            if (c.way == Refused) {
                EXPECT_NE(r.exitCode, 0);
                EXPECT_FALSE(r.body.contains("small body"));
                EXPECT_EQ(web.requests().size(), webBefore);
                EXPECT_TRUE(waitUntil([&] { return ledger.rejected() == rejectedBefore + 1; })) << "counted";
                continue;
            }
            ASSERT_EQ(r.exitCode, 0) << r.errors.constData();
            EXPECT_EQ(r.body, "small body");
            EXPECT_EQ(ss.connectionsTo(web.serverPort()), lineBefore + (c.way == Proxied ? 1 : 0));
            // Index 0 is direct down and 2 is proxied down: a Direct case must grow index 0 and
            // leave index 2 alone, and a Proxied case the other way round.
            const int moved = c.way == Direct ? 0 : 2;
            EXPECT_GT(ledger.totals()[moved], before[moved]) << "counted on the right side";
            EXPECT_EQ(ledger.totals()[2 - moved], before[2 - moved]);
        }
    }
}

TEST_F(LocalProxyRun, AnAddressRuleLooksTheNameUpThroughTheDnsServerOnlyWhenItIsReached)
{
    // A DNS server that answers 127.0.0.1 for every name and counts the questions.
    QUdpSocket dns;
    ASSERT_TRUE(dns.bind(QHostAddress::LocalHost, 0));
    int questions = 0;
    QObject::connect(&dns, &QUdpSocket::readyRead, &dns, [&] {
        while (dns.hasPendingDatagrams()) {
            const QNetworkDatagram q = dns.receiveDatagram();
            ++questions;
            QByteArray a = q.data();
            a[2] = char(0x81);
            a[3] = char(0x80);
            a[7] = 1;  // one answer
            a += QByteArray::fromHex("c00c000100010000003c00047f000001");
            dns.writeDatagram(a, q.senderAddress(), q.senderPort());
        }
    });
    // No line servers are given and the last rule rejects, so only the IP-CIDR rule can let
    // web.test through, and that rule needs its address.
    startProxy({"DOMAIN,named.test,REJECT", "IP-CIDR,127.0.0.0/8,DIRECT", "FINAL,REJECT"}, {}, 15000,
               dnsServers(QStringLiteral("127.0.0.1:%1").arg(dns.localPort())));
    const auto r = curl({"-x", httpProxy(), url("web.test")});
    ASSERT_EQ(r.exitCode, 0) << r.errors.constData();
    EXPECT_EQ(r.body, "small body");
    EXPECT_EQ(questions, 1);
    // named.test is settled by the DOMAIN rule ahead of the address rule, so no query goes out and
    // the counter stays at 1.
    EXPECT_NE(curl({"-f", "-x", httpProxy(), url("named.test")}).exitCode, 0);
    EXPECT_EQ(questions, 1) << "a name rule decided before the address rule: no look-up";
    // The same name asked again through SOCKS5 must reuse the kept answer rather than ask once
    // more.
    ASSERT_EQ(curl({"-x", socksProxy(), url("web.test")}).exitCode, 0);
    EXPECT_EQ(questions, 1) << "the answer is kept";
}

TEST_F(LocalProxyRun, WithDnsOverTcpTheLookUpGoesThroughTheLineServer)
{
    // A DNS server over TCP (length-prefixed messages) that answers 127.0.0.1.
    QTcpServer dns;
    ASSERT_TRUE(dns.listen(QHostAddress::LocalHost, 0));
    // Assumes a whole query arrives in one read: it drops the two length bytes, patches the
    // message into an answer, and writes it back with its new length, high byte first.
    QObject::connect(&dns, &QTcpServer::newConnection, &dns, [&] {
        QTcpSocket* s = dns.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
            if (s->bytesAvailable() < 2)
                return;
            QByteArray q = s->readAll().mid(2);
            q[2] = char(0x81);
            q[3] = char(0x80);
            q[7] = 1;
            q += QByteArray::fromHex("c00c000100010000003c00047f000001");
            s->write(QByteArray(1, char(q.size() >> 8)) + char(q.size() & 0xff) + q);
        });
    });
    ASSERT_TRUE(ss.start("aes-256-cfb", "k"));
    NameResolver resolver(dnsServers(QStringLiteral("127.0.0.1:%1").arg(dns.serverPort())), 3000);
    // With line servers set, the resolver must reach this DNS server through ss-server, which the
    // count of ss-server's connections to the DNS port then shows.
    resolver.setLineServers({lineServer(ss.port(), "k", "aes-256-cfb")});
    std::optional<QList<QHostAddress>> found;
    QObject context;
    resolver.resolve("web.test", &context, [&](const QList<QHostAddress>& a) { found = a; });
    ASSERT_TRUE(waitUntil([&] { return found.has_value(); }));
    EXPECT_EQ(*found, QList<QHostAddress>{QHostAddress("127.0.0.1")});
    EXPECT_EQ(ss.connectionsTo(dns.serverPort()), 1) << "asked through the line server";
}

TEST_F(LocalProxyRun, LineServerFaultsFailThatConnectionAndTheNextWorksOnceTheServerIsBack)
{
    // One port is reused by every case, so the entry's address never changes and only what listens
    // on it does.
    const quint16 port = linepeers::freePort();
    struct Case {
        const char* name;
        QString serverKey;  // empty: nothing listens
        QString entryKey;
        QString entryCipher;
        int code;
    };
    // The unknown cipher name and the refused port are expected to report the same code, and a
    // wrong key and a wrong cipher another. The server side always uses aes-256-gcm.
    const Case cases[] = {
        {"refused", {}, "k", "aes-256-gcm", 1},
        {"wrong key", "right", "wrong", "aes-256-gcm", 5},
        {"wrong cipher", "right", "right", "aes-256-cfb", 5},
        {"unknown cipher name", "right", "right", "rot13", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        faults.clear();
        ss.stop();
        // A standard server keeps a connection it cannot open, silent (so that probing tells
        // nothing): the client gives up, the proxy reports the silence.
        if (!c.serverKey.isEmpty()) {
            ASSERT_TRUE(ss.start("aes-256-gcm", c.serverKey, port));
        }
        // An answer timeout of 300 ms makes the proxy report a silent line quickly, well inside
        // curl's 10 seconds.
        startProxy({"FINAL,PROXY"}, {lineServer(port, c.entryKey, c.entryCipher)}, 15000, {}, 300);
        const auto failed = curl({"-x", socksProxy(), url("127.0.0.1"), "--max-time", "10"});
        EXPECT_NE(failed.exitCode, 0);
        EXPECT_FALSE(failed.body.contains("small body"));
        // The fault may be reported after curl has given up, so the test waits for it before
        // reading the code.
        ASSERT_TRUE(waitUntil([&] { return !faults.isEmpty(); }));
        EXPECT_EQ(faults.first(), c.code);
        // The proxy still serves: a direct request goes through meanwhile.
        proxy->setSettings([&] {
            ProxySettings s = proxy->settings();
            s.rules = RuleEngine::fromLines({"DOMAIN-SUFFIX,localhost,DIRECT", "FINAL,PROXY"});
            return s;
        }());
        EXPECT_EQ(curl({"-x", httpProxy(), url("localhost")}).body, "small body");
    }

    // The server comes back with the entry's key: the next connection works.
    ASSERT_TRUE(ss.start("aes-256-gcm", "k", port));
    startProxy({"FINAL,PROXY"}, {lineServer(port, "k", "aes-256-gcm")});
    const auto r = curl({"-x", socksProxy(), url("127.0.0.1")});
    ASSERT_EQ(r.exitCode, 0) << r.errors.constData();
    EXPECT_EQ(r.body, "small body");
    EXPECT_EQ(answered, 1);
}

TEST_F(LocalProxyRun, ADestinationSlowToSpeakIsNoFaultWhileOthersAreAnswered)
{
    ASSERT_TRUE(ss.start("aes-256-gcm", "k"));
    startProxy({"FINAL,PROXY"}, {lineServer(ss.port(), "k", "aes-256-gcm")}, 15000, {}, 5000);
    // pauseAt(0) holds the reply before its first byte, so the line connection sees nothing back
    // for as long as the test wants.
    web.route("/slow", ScriptedReply::status(200, "late").pauseAt(0));
    QProcess slow;
    slow.start(linepeers::program("curl"), {"-s", "-x", socksProxy(), url("127.0.0.1", "/slow")});
    ASSERT_TRUE(waitUntil([&] { return web.pausedCount() == 1; }));
    EXPECT_EQ(curl({"-x", socksProxy(), url("127.0.0.1")}).body, "small body") << "another connection is answered";
    // The check must have run at least once while the slow request was held, and it must still
    // report no fault because another connection over the same line got its answer.
    ASSERT_TRUE(waitUntil([&] { return proxy->silenceChecks() >= 1; }));
    EXPECT_EQ(faults, QList<int>()) << "the line works: the slow one is the destination's doing";
    web.resume();
    ASSERT_TRUE(waitUntil([&] { return slow.state() == QProcess::NotRunning; }));
    EXPECT_EQ(slow.readAllStandardOutput(), "late");
}

TEST_F(LocalProxyRun, ALineServerThatGoesAwayMidTransferFailsThatTransferOnly)
{
    ASSERT_TRUE(ss.start("chacha20-ietf-poly1305", "k"));
    const LineServer line = lineServer(ss.port(), "k", "chacha20-ietf-poly1305");
    // A second entry that refuses: with it first, the connection falls over to the one that works.
    const LineServer refusing = lineServer(linepeers::freePort(), "k", "chacha20-ietf-poly1305");
    // The refusing entry comes first, so every connection first fails over to the working one; the
    // same order is used again after the restart.
    startProxy({"FINAL,PROXY"}, {refusing, line});
    // The body stops after 1 MiB, so ss-server is killed while the transfer is plainly under way.
    web.route("/big", ScriptedReply::status(200, linepeers::pattern(kTenMegabytes)).pauseAt(1024 * 1024));

    QProcess client;
    // -f: should the line go before any of the answer came, the proxy says so with a 502.
    client.start(linepeers::program("curl"), {"-s", "-f", "-x", httpProxy(), url("127.0.0.1", "/big"), "-o", "/dev/null"});
    ASSERT_TRUE(waitUntil([&] { return web.pausedCount() == 1; }));
    // Killing the line server cuts this transfer; curl must then exit with an error rather than
    // report a shortened body as complete.
    ss.stop();
    ASSERT_TRUE(waitUntil([&] { return client.state() == QProcess::NotRunning; }));
    EXPECT_NE(client.exitCode(), 0) << "a cut transfer is not reported as whole";
    web.resume();

    // restart() reuses the old port, so the entry still points at it, and the next request must
    // get through whole.
    ASSERT_TRUE(ss.restart());
    web.route("/big", ScriptedReply::status(200, "whole again"));
    const auto r = curl({"-x", httpProxy(), url("127.0.0.1", "/big")});
    ASSERT_EQ(r.exitCode, 0) << r.errors.constData();
    EXPECT_EQ(r.body, "whole again");
}

TEST_F(LocalProxyRun, QtNetworkAccessThroughTheProxy)
{
    ASSERT_TRUE(ss.start("aes-128-gcm", "k"));
    startProxy({"FINAL,PROXY"}, {lineServer(ss.port(), "k", "aes-128-gcm")});
    // Qt's network stack is tried as an HTTP proxy client and as a SOCKS5 client, and each request
    // must cross the line, which makes two ss-server connections in total.
    for (const auto type : {QNetworkProxy::HttpProxy, QNetworkProxy::Socks5Proxy}) {
        SCOPED_TRACE(type == QNetworkProxy::HttpProxy ? "HTTP" : "SOCKS5");
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy(type, QStringLiteral("127.0.0.1"), proxy->port()));
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url("127.0.0.1")))));
        ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
        EXPECT_EQ(reply->readAll(), "small body");
    }
    EXPECT_EQ(ss.connectionsTo(web.serverPort()), 2);
}

TEST_F(LocalProxyRun, BadClientsGetAnAnswerOrAreClosedAndOthersAreStillServed)
{
    // A handshake time of 500 ms makes the stalling clients time out quickly.
    startProxy({"FINAL,DIRECT"}, {}, 500);
    const struct {
        const char* name;
        QByteArray bytes;
        // An empty start matches any answer, including none, so those cases check only that the
        // proxy closes the connection.
        QByteArray answerStart;  // empty: closed without a word
    } cases[] = {
        {"garbage", "\x16\x03\x01 not a request\r\n\r\n", "HTTP/1.1 400 "},
        {"oversized head", "GET http://a/ HTTP/1.1\r\nX: " + QByteArray(64 * 1024, 'x'), "HTTP/1.1 431 "},
        {"stalls in the middle of its head", "CONNECT 127.0.0.1:1 HTTP/1.1\r\nHost: x", "HTTP/1.1 408 "},
        {"stalls in the SOCKS5 greeting", QByteArray("\x05\x02\x00", 3), {}},
        {"SOCKS5 UDP ASSOCIATE", QByteArray("\x05\x01\x00\x05\x03\x00\x01\x00\x00\x00\x00\x00\x00", 13),
         QByteArray("\x05\x00\x05\x07", 4)},
    };
    // After each bad client, a normal request must still succeed, and at the end no connection may
    // remain open on the proxy.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, proxy->port());
        ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
        socket.write(c.bytes);
        QByteArray answer;
        ASSERT_TRUE(waitUntil([&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        })) << "closed";
        answer += socket.readAll();
        EXPECT_TRUE(answer.startsWith(c.answerStart)) << answer.left(40).toHex().constData();
        EXPECT_EQ(curl({"-x", httpProxy(), url("127.0.0.1")}).body, "small body") << "still serving";
    }
    EXPECT_TRUE(waitUntil([&] { return proxy->openConnections() == 0; }));
}

TEST_F(LocalProxyRun, ListensOnLoopbackOnlyAndRefusesToCallItself)
{
    startProxy({"FINAL,DIRECT"}, {});
    QTcpSocket other;
    other.connectToHost(QHostAddress("127.0.0.2"), proxy->port());
    EXPECT_FALSE(other.waitForConnected(3000)) << "bound to 127.0.0.1, not every address";
    const auto r = curl({"-w", "%{http_code}", "-x", httpProxy(), QStringLiteral("http://127.0.0.1:%1/").arg(proxy->port())});
    // Asking the proxy for its own address gets a 508, and no connection may stay open afterwards,
    // so the proxy did not connect to itself.
    EXPECT_EQ(r.body, "508");
    EXPECT_TRUE(waitUntil([&] { return proxy->openConnections() == 0; })) << "no loop of connections";
}

namespace {

// What a raw client gets back for its bytes, sent at once, until the proxy closes or the time is
// up; with halfClose it then shuts its writing side, as many tools do once their request is out.
QByteArray exchange(quint16 proxyPort, const QByteArray& bytes, bool halfClose,
                    std::chrono::milliseconds within = std::chrono::seconds(30))
{
    // Each failure returns a short marker instead of an empty answer, so a failed expectation
    // shows which step failed. " (still open)" is appended when the time ran out before the proxy
    // closed.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, proxyPort);
    if (!waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, within))
        return "not connected";
    socket.write(bytes);
    // The request is fully written before any half-close, so the shutdown can never cut it short.
    if (!waitUntil([&] { return socket.bytesToWrite() == 0; }, within))
        return "not sent";
    if (halfClose)
        ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
    QByteArray answer;
    const bool closed = waitUntil([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }, within);
    return answer + socket.readAll() + (closed ? "" : " (still open)");
}

QByteArray socksConnect(const QByteArray& host, quint16 port)
{
    // The port goes in network order; 8080, for example, becomes the bytes 0x1F and 0x90.
    const char portBytes[2] = {char(port >> 8), char(port & 0xff)};
    QByteArray out("\x05\x01\x00\x05\x01\x00", 6);
    const QHostAddress literal(QString::fromLatin1(host));
    // A host that parses as an IPv4 address is sent as four address bytes after a type byte;
    // anything else is sent as a name preceded by its length in one byte, so names are limited to
    // 255 bytes.
    if (literal.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 a = literal.toIPv4Address();
        out += '\x01';
        const char bytes[4] = {char(a >> 24), char(a >> 16), char(a >> 8), char(a)};
        out += QByteArray(bytes, 4);
    } else {
        out += '\x03';
        out += char(host.size());
        out += host;
    }
    return out + QByteArray(portBytes, 2);
}

}  // namespace

TEST_F(LocalProxyRun, AClientThatHalfClosesAfterItsRequestGetsTheWholeAnswer)
{
    ASSERT_TRUE(ss.start("aes-256-gcm", "k"));
    const QByteArray body = linepeers::pattern(200 * 1000);
    // The answer comes later, so that the half-close reaches the proxy before it, as it would from
    // a server a line away; at loopback speed the exchange could be over first. The destination
    // goes on sending after a half-close (Qt's sockets close at it).
    const heldorigin::HeldOrigin origin({"HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + body, -1, 300});
    const quint16 webPort = origin.port();
    const QByteArray target = "127.0.0.1:" + QByteArray::number(webPort);
    const QByteArray get = "GET /half HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    const struct {
        const char* form;
        QByteArray bytes;
    } forms[] = {
        {"HTTP proxy", "GET http://" + target + "/half HTTP/1.1\r\nHost: " + target + "\r\n\r\n"},
        {"HTTP proxy with a body", "POST http://" + target + "/half HTTP/1.1\r\nHost: " + target +
                                       "\r\nContent-Length: 4\r\n\r\nbody"},
        {"HTTP CONNECT", "CONNECT " + target + " HTTP/1.1\r\n\r\n" + get},
        {"SOCKS5 by address", socksConnect("127.0.0.1", webPort) + get},
        {"SOCKS5 by name", socksConnect("localhost", webPort) + get},
    };
    // Each form is tried both through the line and directly, and each proxy must have closed all
    // its connections before the next one starts.
    for (const char* rule : {"FINAL,PROXY", "FINAL,DIRECT"}) {
        startProxy({QLatin1String(rule)}, {lineServer(ss.port(), "k", "aes-256-gcm")});
        for (const auto& f : forms) {
            SCOPED_TRACE(std::string(rule) + " " + f.form);
            const QByteArray answer = exchange(proxy->port(), f.bytes, true);
            // Only the tail is compared, because the proxy's own reply to CONNECT or SOCKS5 comes
            // before the answer.
            EXPECT_TRUE(answer.endsWith(body)) << "got " << answer.size() << " bytes: " << answer.left(60).constData();
        }
        EXPECT_TRUE(waitUntil([&] { return proxy->openConnections() == 0; }));
    }
}

TEST_F(LocalProxyRun, ConnectionsToTheProxyItselfAreRefusedByAddress)
{
    // A DNS server that answers 127.0.0.1 for every name.
    QUdpSocket dns;
    ASSERT_TRUE(dns.bind(QHostAddress::LocalHost, 0));
    QObject::connect(&dns, &QUdpSocket::readyRead, &dns, [&] {
        while (dns.hasPendingDatagrams()) {
            const QNetworkDatagram q = dns.receiveDatagram();
            QByteArray a = q.data();
            a[2] = char(0x81);
            a[3] = char(0x80);
            a[7] = 1;
            a += QByteArray::fromHex("c00c000100010000003c00047f000001");
            dns.writeDatagram(a, q.senderAddress(), q.senderPort());
        }
    });
    ASSERT_TRUE(ss.start("aes-256-gcm", "k"));
    const LineServer line = lineServer(ss.port(), "k", "aes-256-gcm");
    const QList<DnsServer> servers = dnsServers(QStringLiteral("127.0.0.1:%1").arg(dns.localPort()));
    const struct {
        const char* host;
        const char* rule;
    } cases[] = {
        {"0.0.0.0", "FINAL,DIRECT"},          {"0.0.0.0", "FINAL,PROXY"},
        {"127.1", "FINAL,DIRECT"},            {"2130706433", "FINAL,PROXY"},
        {"0", "FINAL,DIRECT"},                {"[::ffff:127.0.0.1]", "FINAL,DIRECT"},
        {"LOCALHOST.", "FINAL,PROXY"},        {"self.test", "IP-CIDR,127.0.0.0/8,DIRECT"},
        {"localtest.localhost", "FINAL,PROXY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.rule);
        // Each case gets a fresh proxy on a new port, and self is built from that port.
        startProxy({QLatin1String(c.rule), "FINAL,DIRECT"}, {line}, 15000, servers);
        const QByteArray self = QByteArray(c.host) + ':' + QByteArray::number(proxy->port());
        EXPECT_TRUE(exchange(proxy->port(), "CONNECT " + self + " HTTP/1.1\r\n\r\n", false).startsWith("HTTP/1.1 508 "));
        // socksConnect takes a bare host, so brackets are stripped; what QHostAddress does not
        // read as IPv4 goes as a name.
        const QByteArray host = QByteArray(c.host).replace('[', "").replace(']', "");
        EXPECT_TRUE(exchange(proxy->port(), socksConnect(host, proxy->port()), false).startsWith(QByteArray("\x05\x00\x05\x02", 4)));
        EXPECT_TRUE(waitUntil([&] { return proxy->openConnections() == 0; })) << "no loop of connections";
    }
}

TEST_F(LocalProxyRun, IdleConnectionsCloseAndAtTheCapTheLongestIdleMakesWay)
{
    // A destination that takes connections and never says a word.
    QTcpServer quiet;
    ASSERT_TRUE(quiet.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket*> held;
    QObject::connect(&quiet, &QTcpServer::newConnection, &quiet, [&] { held.append(quiet.nextPendingConnection()); });
    startProxy({"FINAL,DIRECT"}, {});
    ProxySettings s = proxy->settings();
    // A cap of 8 with a 60 s idle time: eight tunnels fill the cap and none of them times out
    // during the first part.
    s.maxConnections = 8;
    s.idleTimeoutMs = 60 * 1000;
    proxy->setSettings(s);

    const QByteArray connect = "CONNECT 127.0.0.1:" + QByteArray::number(quiet.serverPort()) + " HTTP/1.1\r\n\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, proxy->port());
        idle.back()->write(connect);
        // Waiting for the proxy's reply before opening the next connection fixes the order in
        // which they went idle, so front() is the one idle longest.
        ASSERT_TRUE(waitUntil([&] { return idle.back()->bytesAvailable() > 0; })) << i;
        idle.back()->readAll();
    }
    ASSERT_EQ(proxy->openConnections(), 8);
    // A ninth client arrives with the cap full: it must be served, and the oldest idle tunnel is
    // closed to make room while the newest stays.
    const auto r = curl({"-x", httpProxy(), url("127.0.0.1")});
    EXPECT_EQ(r.body, "small body") << "one client holding every connection locks no other out";
    EXPECT_TRUE(waitUntil([&] { return idle.front()->state() == QAbstractSocket::UnconnectedState; }))
        << "the one idle longest made way";
    EXPECT_EQ(idle.back()->state(), QAbstractSocket::ConnectedState);

    // Dropping the idle time to 200 ms in the running proxy must close every idle tunnel, and each
    // client must see its connection end.
    s.idleTimeoutMs = 200;
    proxy->setSettings(s);
    EXPECT_TRUE(waitUntil([&] { return proxy->openConnections() == 0; })) << "idle ones are closed";
    for (const auto& socket : idle)
        EXPECT_TRUE(waitUntil([&] { return socket->state() == QAbstractSocket::UnconnectedState; }));
}

namespace {

using heldorigin::HeldOrigin;
using heldorigin::Script;

QByteArray sha256(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray answerWith(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The ways a client asks the proxy for a destination, and how many bytes the proxy itself says
// before the destination's answer.
enum class Form { Connect, Socks, Plain };
// prefix is the number of bytes the proxy itself sends before the destination's answer: 39 for
// CONNECT's established line, 2 + 10 for the SOCKS5 replies, and 0 for a plain request.
struct Ask {
    QByteArray bytes;
    qsizetype prefix;
};
Ask askFor(Form form, const QByteArray& host, quint16 port)
{
    const QByteArray target = host + ':' + QByteArray::number(port);
    const QByteArray get = "GET /answer HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    switch (form) {
    case Form::Connect:
        return {"CONNECT " + target + " HTTP/1.1\r\n\r\n" + get, qsizetype(strlen("HTTP/1.1 200 Connection established\r\n\r\n"))};
    case Form::Socks:
        return {socksConnect(host, port) + get, 2 + 10};
    case Form::Plain:
        break;
    }
    // A plain request uses the absolute URL and asks for keep-alive, so the Connection: close that
    // whole() tolerates comes from the proxy.
    return {"GET http://" + target + "/answer HTTP/1.1\r\nHost: " + target + "\r\nProxy-Connection: keep-alive\r\n\r\n", 0};
}
const char* nameOf(Form form)
{
    return form == Form::Connect ? "CONNECT" : form == Form::Socks ? "SOCKS5" : "plain GET";
}

// Whether got is the proxy's own prefix and then the answer whole (a plain request's answer
// head carries "Connection: close" too).
::testing::AssertionResult whole(const QByteArray& got, qsizetype prefix, const QByteArray& answer, const QByteArray& body)
{
    // added is what arrived beyond the prefix and the answer; it may run from 0 up to the 19 bytes
    // of "Connection: close\r\n". The body must match, compared by hash, at the very end. For
    // CONNECT and a 100-byte answer, between 139 and 158 bytes pass.
    const qsizetype added = got.size() - prefix - answer.size();
    if (added < 0 || added > qsizetype(strlen("Connection: close\r\n")) || sha256(QByteArrayView(got).last(body.size())) != sha256(body))
        return ::testing::AssertionFailure() << got.size() << " bytes arrived for " << prefix + answer.size();
    return ::testing::AssertionSuccess();
}

// Raises the soft limit up to the hard one and never lowers it; failures of either call go
// unnoticed.
void raiseOpenFileLimit(rlim_t wanted)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

TEST_F(LocalProxyRun, AHalfClosingClientGetsTheWholeAnswerWheneverItHalfCloses)
{
    ASSERT_TRUE(ss.start("aes-256-gcm", "k"));
    const QByteArray body = linepeers::pattern(kTenMegabytes);
    const QByteArray answer = answerWith(body);
    const qsizetype head = answer.size() - body.size();
    const struct {
        const char* name;
        qsizetype holdAt;  // of the answer: the client half-closes while it is held there
    } moments[] = {{"before the answer", 0}, {"after its first bytes", head + 64 * 1024}, {"in the middle", head + kTenMegabytes / 2}};
    for (const char* rule : {"FINAL,PROXY", "FINAL,DIRECT"}) {
        startProxy({QLatin1String(rule)}, {lineServer(ss.port(), "k", "aes-256-gcm")});
        for (Form form : {Form::Connect, Form::Socks, Form::Plain}) {
            for (const auto& m : moments) {
                SCOPED_TRACE(std::string(rule) + ", " + nameOf(form) + ", " + m.name);
                // A fresh origin for each case holds its answer at m.holdAt until release(), and
                // its destructor joins all its threads before the next case.
                HeldOrigin origin({answer, m.holdAt});
                const Ask ask = askFor(form, "127.0.0.1", origin.port());
                QTcpSocket client;
                client.connectToHost(QHostAddress::LocalHost, proxy->port());
                client.write(ask.bytes);
                ASSERT_TRUE(waitUntil([&] { return origin.held() == 1; }));
                QByteArray got;
                // The client half-closes only after receiving at least half the held part: for
                // holdAt = head + 65536 that is prefix + (head + 65536) / 2 bytes; for holdAt 0,
                // just the prefix.
                ASSERT_TRUE(waitUntil([&] {
                    got += client.readAll();
                    return got.size() >= ask.prefix + m.holdAt / 2;
                }));
                ::shutdown(int(client.socketDescriptor()), SHUT_WR);
                testsupport::spin(std::chrono::milliseconds(100));  // the proxy takes the end before the rest comes
                origin.release();
                // The rest of 10 MiB may take a while after release, hence a 60-second bound.
                ASSERT_TRUE(waitUntil([&] {
                    got += client.readAll();
                    return client.state() == QAbstractSocket::UnconnectedState;
                }, std::chrono::seconds(60)));
                got += client.readAll();
                EXPECT_TRUE(whole(got, ask.prefix, answer, body));
            }
        }
        EXPECT_TRUE(waitUntil([&] { return proxy->openConnections() == 0; })) << "both directions ended: closed";
    }
}

TEST_F(LocalProxyRun, HundredsOfHalfClosingClientsAtOnceEachGetTheirWholeAnswer)
{
    // 240 clients, each with its own proxy connection plus a destination or line connection behind
    // it, can exceed a default descriptor limit.
    raiseOpenFileLimit(8192);
    ASSERT_TRUE(ss.start("aes-256-gcm", "k"));
    startProxy({"DOMAIN,localhost,DIRECT", "FINAL,PROXY"}, {lineServer(ss.port(), "k", "aes-256-gcm")});
    const QByteArray body = linepeers::pattern(256 * 1024);
    const QByteArray answer = answerWith(body);
    // The half-close comes before a late answer, or while a trickled one is on its way.
    HeldOrigin late({answer, -1, 300});
    // trickled sends 8 KiB every 25 ms, so a 256 KiB body arrives in 32 pieces over about 775 ms,
    // and a client can half-close mid-way.
    HeldOrigin trickled({answer, -1, 0, 8 * 1024, 25});
    struct Client {
        std::unique_ptr<QTcpSocket> socket;
        Ask ask;
        bool afterFirstBytes = false;
        bool halfClosed = false;
        QByteArray got;
        std::string name;
    };
    constexpr int kClients = 240;
    // The vector is sized once and never grows, so the references to each Client captured by the
    // lambdas stay valid.
    std::vector<Client> clients(kClients);
    for (int i = 0; i < kClients; ++i) {
        Client& c = clients[size_t(i)];
        const Form form = std::array{Form::Connect, Form::Socks, Form::Plain}[size_t(i % 3)];
        const QByteArray host = (i / 3) % 2 ? "localhost" : "127.0.0.1";  // DIRECT or through the line
        c.afterFirstBytes = (i / 6) % 2;
        c.ask = askFor(form, host, (c.afterFirstBytes ? trickled : late).port());
        c.name = std::string(nameOf(form)) + " to " + host.constData() + (c.afterFirstBytes ? ", after the first bytes" : ", before the answer");
        c.socket = std::make_unique<QTcpSocket>();
        QTcpSocket* s = c.socket.get();
        // halfClosed keeps the shutdown to once per client, and the state check avoids it on a
        // socket not yet or no longer connected.
        const auto halfClose = [&c, s] {
            if (!c.halfClosed && s->state() == QAbstractSocket::ConnectedState) {
                c.halfClosed = true;
                ::shutdown(int(s->socketDescriptor()), SHUT_WR);
            }
        };
        QObject::connect(s, &QTcpSocket::bytesWritten, s, [&c, s, halfClose] {
            if (!c.afterFirstBytes && s->bytesToWrite() == 0)
                halfClose();
        });
        QObject::connect(s, &QTcpSocket::readyRead, s, [&c, s, halfClose] {
            c.got += s->readAll();
            // More than the prefix means the destination's first bytes are in, so the client
            // half-closes while the trickle is still on its way.
            if (c.afterFirstBytes && c.got.size() > c.ask.prefix)
                halfClose();
        });
        s->connectToHost(QHostAddress::LocalHost, proxy->port());
        s->write(c.ask.bytes);
    }
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(clients.begin(), clients.end(), [](const Client& c) { return c.socket->state() == QAbstractSocket::UnconnectedState; });
    }, std::chrono::seconds(45)));
    int cut = 0;
    for (Client& c : clients) {
        c.got += c.socket->readAll();
        // At most five cut answers are reported in detail; cut still counts them all.
        if (!whole(c.got, c.ask.prefix, answer, body) && ++cut <= 5)
            ADD_FAILURE() << c.name << (c.halfClosed ? "" : " (never half-closed)") << ": " << whole(c.got, c.ask.prefix, answer, body).message();
    }
    EXPECT_EQ(cut, 0) << "of " << kClients;
    EXPECT_TRUE(waitUntil([&] { return proxy->openConnections() == 0; }));
}

TEST_F(LocalProxyRun, OnADirectRouteTheOriginDecidesWhenAHalfClosedConnectionEnds)
{
    ASSERT_TRUE(ss.start("aes-256-gcm", "k"));
    // The far side may be silent this long after the client's end where it cannot be told of it;
    // the origin thinks several times longer.
    constexpr int kQuietMs = 300;
    const QByteArray body = linepeers::pattern(64 * 1024);
    const QByteArray answer = answerWith(body);
    // The origin waits 8 × 300 = 2400 ms before its answer, far longer than the quiet time.
    HeldOrigin thinking({answer, -1, 8 * kQuietMs});
    for (const char* rule : {"FINAL,DIRECT", "FINAL,PROXY"}) {
        // kQuietMs is passed as the handshake time, so it is the quiet time allowed after a
        // client's end.
        startProxy({QLatin1String(rule)}, {lineServer(ss.port(), "k", "aes-256-gcm")}, kQuietMs);
        for (Form form : {Form::Connect, Form::Socks, Form::Plain}) {
            // A line carries no end of sending: there a tunnel whose client ended goes with the
            // quiet time, while a plain request's client is not read again until its answer.
            const bool reaches = QByteArray(rule) == "FINAL,DIRECT" || form == Form::Plain;
            SCOPED_TRACE(std::string(rule) + ", " + nameOf(form) + (reaches ? ": the answer arrives" : ": cut"));
            const Ask ask = askFor(form, "127.0.0.1", thinking.port());
            const QByteArray got = exchange(proxy->port(), ask.bytes, true, std::chrono::seconds(15));
            // whole() must match reaches exactly: a proxied tunnel whose client ended must be cut
            // rather than wait for the late answer.
            EXPECT_EQ(bool(whole(got, ask.prefix, answer, body)), reaches) << got.size() << " bytes";
        }
        EXPECT_TRUE(waitUntil([&] { return proxy->openConnections() == 0; }, std::chrono::seconds(5)));
    }
}

TEST_F(LocalProxyRun, EachPlainRequestReachesOnlyTheOriginItNamesWithoutTheProxysHeaders)
{
    ASSERT_TRUE(ss.start("aes-256-gcm", "k"));
    // Both answer a moment later, with the whole request in; the first ignores "Connection: close".
    HeldOrigin a({"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nKeep-Alive: timeout=60\r\nContent-Length: 5\r\n\r\nfirst", -1, 100, 0, 0, true});
    HeldOrigin b({answerWith("second"), -1, 100});
    const QByteArray hostA = "127.0.0.1:" + QByteArray::number(a.port());
    const QByteArray hostB = "127.0.0.1:" + QByteArray::number(b.port());
    const QByteArray proxyHeaders = "Proxy-Authorization: Basic dTpw\r\nProxy-Connection: keep-alive\r\nConnection: keep-alive\r\n";
    // Every wait is bounded, so that a case whose fault is back fails in seconds.
    constexpr std::chrono::seconds kBound(5);
    const struct {
        const char* name;
        QByteArray firstBody;  // with its framing header
        QByteArray framing;
    } bodies[] = {
        {"without a body", {}, {}},
        {"with a body by length", "body", "Content-Length: 4\r\n"},
        {"with a chunked body", "4\r\nbody\r\n0\r\n\r\n", "Transfer-Encoding: chunked\r\n"},
    };
    for (const char* rule : {"FINAL,PROXY", "FINAL,DIRECT"}) {
        startProxy({QLatin1String(rule)}, {lineServer(ss.port(), "k", "aes-256-gcm")});
        for (const auto& c : bodies) {
            for (const QByteArray& second : {hostB, hostA}) {
                SCOPED_TRACE(std::string(rule) + ", " + c.name + (second == hostA ? ", then the same origin" : ", then another origin"));
                const int aBefore = a.connections();
                const int bBefore = b.connections();
                const QByteArray method = c.firstBody.isEmpty() ? "GET" : "POST";
                // Two requests written at once, each carrying proxy headers; the second goes to B
                // or back to A.
                const QByteArray pipelined = method + " http://" + hostA + "/first HTTP/1.1\r\nHost: " + hostA + "\r\n" + proxyHeaders +
                                             c.framing + "\r\n" + c.firstBody + "POST http://" + second + "/second HTTP/1.1\r\nHost: " +
                                             second + "\r\n" + proxyHeaders + "Content-Length: 6\r\n\r\nsecond";
                const int aFinished = a.finished();
                QElapsedTimer clock;
                clock.start();
                // The client must get A's answer with its keep-alive headers replaced by
                // Connection: close, and nothing for the second request.
                ASSERT_EQ(exchange(proxy->port(), pipelined, false, kBound).toStdString(),
                          "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nfirst")
                    << "A's answer only, and the close that tells the client to send the second again";
                EXPECT_LT(clock.elapsed(), 5000) << "closed once the answer is whole, though A kept its end open";
                ASSERT_TRUE(waitUntil([&] { return a.connections() == aBefore + 1; }, kBound));
                ASSERT_TRUE(waitUntil([&] { return a.finished() == aFinished + 1; }, kBound)) << "A's connection was let go";
                // A must get the request in origin form, with the framing kept, the proxy's
                // headers removed, Connection: close added, and the body last; the pipelined
                // second request must not follow.
                const QByteArray toA = method + " /first HTTP/1.1\r\nHost: " + hostA + "\r\n" + c.framing + "Connection: close\r\n\r\n" + c.firstBody;
                EXPECT_EQ(a.received().value(aBefore).toStdString(), toA.toStdString());
                // B got no connection here, whether or not the second request was meant for it.
                EXPECT_EQ(b.connections(), bBefore) << "nothing meant for A went to B";
            }
        }
        EXPECT_TRUE(waitUntil([&] { return proxy->openConnections() == 0; }, kBound));
    }
    // The client sends the second again, on a connection of its own: B answers it.
    const auto r = curl({"-x", httpProxy(), "--max-time", "10", "-d", "second", QStringLiteral("http://%1/second").arg(QLatin1String(hostB))});
    EXPECT_EQ(r.body, "second");
    // B's first connection comes from this curl run, so its request may not carry any header
    // starting with "Proxy-".
    EXPECT_FALSE(b.received().value(0).contains("Proxy-")) << b.received().value(0).constData();
}

TEST_F(LocalProxyRun, BytesBehindAnUpgradeRequestReachTheOriginAfterItsHead)
{
    ASSERT_TRUE(ss.start("aes-256-gcm", "k"));
    for (const char* rule : {"FINAL,PROXY", "FINAL,DIRECT"}) {
        SCOPED_TRACE(rule);
        startProxy({QLatin1String(rule)}, {lineServer(ss.port(), "k", "aes-256-gcm")});
        // The origin answers the upgrade at once with "hello" after the head and keeps its end
        // open, so the connection stays usable after the switch.
        HeldOrigin origin({"HTTP/1.1 101 Switching Protocols\r\nUpgrade: chat\r\nConnection: Upgrade\r\n\r\nhello", -1, 0, 0, 0, true});
        const QByteArray host = "127.0.0.1:" + QByteArray::number(origin.port());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, proxy->port());
        // The client speaks the new protocol at once, without waiting for the switch.
        client.write("GET http://" + host + "/chat HTTP/1.1\r\nHost: " + host + "\r\nConnection: Upgrade\r\nUpgrade: chat\r\n\r\nearly;");
        // The client gets the origin's 101 with its Connection value in lowercase, then "hello".
        const QByteArray switched = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: chat\r\nConnection: upgrade\r\n\r\nhello";
        QByteArray got;
        ASSERT_TRUE(waitUntil([&] {
            got += client.readAll();
            return got.size() >= switched.size() || client.state() == QAbstractSocket::UnconnectedState;
        }, std::chrono::seconds(10)));
        EXPECT_EQ(got.toStdString(), switched.toStdString());
        client.write("later;");
        // The origin gets the head in origin form with its headers reordered, then "early;" and
        // "later;" in that order.
        const QByteArray toOrigin = "GET /chat HTTP/1.1\r\nHost: " + host + "\r\nUpgrade: chat\r\nConnection: upgrade\r\n\r\nearly;later;";
        ASSERT_TRUE(waitUntil([&] { return origin.received().value(0).endsWith("later;"); }, std::chrono::seconds(10)))
            << origin.received().value(0).constData();
        EXPECT_EQ(origin.received().value(0).toStdString(), toOrigin.toStdString()) << "what came before the switch, then what came after";
    }
}
