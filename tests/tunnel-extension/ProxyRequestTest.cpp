// What the local proxy reads from a client before it opens anything: HTTP and SOCKS5 requests,
// their answers when they are wrong, and the bounds on what it holds.
#include "ProxyRequest.h"

#include <gtest/gtest.h>

using namespace tunnel;
using Kind = ProxyRequest::Kind;
using State = RequestParser::State;

namespace {

QByteArray socks(std::initializer_list<int> bytes)
{
    QByteArray b;
    for (int x : bytes)
        b += char(x);
    return b;
}

const QByteArray kGreeting = socks({5, 1, 0});

}  // namespace

TEST(ProxyRequest, ReadsEveryRequestFormWhateverTheCut)
{
    const struct {
        const char* name;
        QByteArray bytes;
        Kind kind;
        const char* host;
        quint16 port;
        QByteArray forwardHead;  // HttpForward only
        QByteArray answer;       // what the parser itself says before the request is served
        QByteArray rest;
    } cases[] = {
        {"CONNECT", "CONNECT Example.COM:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\nearly", Kind::HttpConnect,
         "example.com", 443, {}, {}, "early"},
        {"CONNECT to an IPv6 literal", "CONNECT [::1]:8443 HTTP/1.1\r\n\r\n", Kind::HttpConnect, "::1", 8443, {}, {}, {}},
        {"plain GET", "GET http://h.test:8080/a/b?q=1#frag HTTP/1.1\r\nHost: h.test:8080\r\nProxy-Connection: keep-alive\r\n"
                      "Proxy-Authorization: Basic eA==\r\nAccept: */*\r\n\r\n",
         Kind::HttpForward, "h.test", 8080, "GET /a/b?q=1 HTTP/1.1\r\nHost: h.test:8080\r\nAccept: */*\r\nConnection: close\r\n\r\n",
         {}, {}},
        {"plain POST without Host, body follows", "POST http://h.test HTTP/1.0\r\nContent-Length: 4\r\nConnection: keep-alive\r\n\r\nbody",
         Kind::HttpForward, "h.test", 80, "POST / HTTP/1.0\r\nContent-Length: 4\r\nHost: h.test\r\nConnection: close\r\n\r\n", {},
         "body"},
        {"SOCKS5 by name", kGreeting + socks({5, 1, 0, 3, 6}) + "a.test" + socks({0x01, 0xbb}) + "hi", Kind::SocksConnect,
         "a.test", 443, {}, socks({5, 0}), "hi"},
        {"SOCKS5 by IPv4", kGreeting + socks({5, 1, 0, 1, 127, 0, 0, 1, 0x1f, 0x90}), Kind::SocksConnect, "127.0.0.1", 8080,
         {}, socks({5, 0}), {}},
        {"SOCKS5 by IPv6", kGreeting + socks({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}),
         Kind::SocksConnect, "::1", 80, {}, socks({5, 0}), {}},
        {"SOCKS5 with several methods", socks({5, 3, 2, 1, 0}) + socks({5, 1, 0, 3, 1, 'x', 0, 22}), Kind::SocksConnect, "x",
         22, {}, socks({5, 0}), {}},
        {"SOCKS5 UDP ASSOCIATE", kGreeting + socks({5, 3, 0, 1, 0, 0, 0, 0, 0, 0}), Kind::SocksUdpAssociate, "0.0.0.0", 0,
         {}, socks({5, 0}), {}},
    };
    for (const auto& c : cases) {
        for (int piece : {1, 3, 1 << 20}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            RequestParser parser;
            State state = State::NeedMore;
            QByteArray answer;
            for (qsizetype at = 0; at < c.bytes.size(); at += piece) {
                state = parser.feed(c.bytes.mid(at, piece));
                answer += parser.takeAnswer();
                if (state != State::NeedMore)
                    break;
            }
            // Bytes after the request that came in the same piece stay with the parser.
            ASSERT_EQ(state, State::Done) << parser.error().toStdString();
            EXPECT_EQ(parser.request().kind, c.kind);
            EXPECT_EQ(parser.request().host, QByteArray(c.host));
            EXPECT_EQ(parser.request().port, c.port);
            EXPECT_EQ(parser.request().forwardHead, c.forwardHead);
            EXPECT_EQ(answer, c.answer);
            const QByteArray rest = parser.takeRest();
            EXPECT_TRUE(c.rest.startsWith(rest)) << rest.constData();
            if (piece > c.bytes.size()) {
                EXPECT_EQ(rest, c.rest);
            }
        }
    }
}

TEST(ProxyRequest, RefusesMalformedRequestsWithAnAnswer)
{
    const QByteArray badRequest = httpAnswer(400, "Bad Request");
    const struct {
        const char* name;
        QByteArray bytes;
        QByteArray answer;
    } cases[] = {
        {"no version", "GET http://a/\r\n\r\n", badRequest},
        {"HTTP/2 request line", "GET http://a/ HTTP/2.0\r\n\r\n", badRequest},
        {"origin form (not a proxy request)", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", badRequest},
        {"https URL in a plain request", "GET https://a/ HTTP/1.1\r\n\r\n", badRequest},
        {"user information in the URL", "GET http://u:p@a/ HTTP/1.1\r\n\r\n", badRequest},
        {"CONNECT without a port", "CONNECT a.test HTTP/1.1\r\n\r\n", badRequest},
        {"CONNECT to port 0", "CONNECT a.test:0 HTTP/1.1\r\n\r\n", badRequest},
        {"CONNECT to port 65536", "CONNECT a.test:65536 HTTP/1.1\r\n\r\n", badRequest},
        {"host with a blank", "GET http://a%20b/ HTTP/1.1\r\n\r\n", badRequest},
        {"header without a colon", "CONNECT a:1 HTTP/1.1\r\nbroken\r\n\r\n", badRequest},
        {"folded header", "CONNECT a:1 HTTP/1.1\r\nX: 1\r\n continued\r\n\r\n", badRequest},
        {"bare line feed", "CONNECT a:1 HTTP/1.1\nX: 1\r\n\r\n", badRequest},
        {"SOCKS5 offering only passwords", socks({5, 1, 2}), socks({5, 0xff})},
        {"SOCKS5 BIND", kGreeting + socks({5, 2, 0, 1, 1, 2, 3, 4, 0, 80}), socks({5, 0}) + socksReply(7)},
        {"SOCKS5 unknown address type", kGreeting + socks({5, 1, 0, 9, 1, 2}), socks({5, 0}) + socksReply(8)},
        {"SOCKS5 empty name", kGreeting + socks({5, 1, 0, 3, 0, 0, 80}), socks({5, 0}) + socksReply(1)},
        {"SOCKS5 name with a slash", kGreeting + socks({5, 1, 0, 3, 3, 'a', '/', 'b', 0, 80}), socks({5, 0}) + socksReply(1)},
        {"SOCKS5 wrong version in the request", kGreeting + socks({4, 1, 0, 1, 1, 2, 3, 4, 0, 80}), socks({5, 0}) + socksReply(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestParser parser;
        EXPECT_EQ(parser.feed(c.bytes), State::Failed);
        EXPECT_EQ(parser.takeAnswer(), c.answer);
        EXPECT_FALSE(parser.error().isEmpty());
        EXPECT_EQ(parser.feed("more"), State::Failed) << "a failed parser takes nothing more";
        EXPECT_TRUE(parser.takeRest().isEmpty());
    }
}

TEST(ProxyRequest, AnOversizedHeadFailsAtTheBoundInsteadOfGrowing)
{
    RequestParser parser;
    const QByteArray line = "X-Filler: " + QByteArray(1000, 'a') + "\r\n";
    State state = parser.feed("CONNECT a.test:443 HTTP/1.1\r\n");
    qsizetype fed = 0;
    while (state == State::NeedMore && fed < 4 * kMaxRequestHead) {
        state = parser.feed(line);
        fed += line.size();
    }
    EXPECT_EQ(state, State::Failed);
    EXPECT_LE(fed, kMaxRequestHead + line.size());
    EXPECT_EQ(parser.takeAnswer(), httpAnswer(431, "Request Header Fields Too Large"));

    // A complete head just over the bound in one piece fails too.
    RequestParser whole;
    EXPECT_EQ(whole.feed("CONNECT a:1 HTTP/1.1\r\nX: " + QByteArray(kMaxRequestHead, 'b') + "\r\n\r\n"), State::Failed);
}

TEST(ProxyRequest, HostAndPortText)
{
    const struct {
        const char* text;
        quint16 fallback;
        bool ok;
        const char* host;
        quint16 port;
    } cases[] = {
        {"a.test:8080", 0, true, "a.test", 8080}, {"A.Test", 80, true, "a.test", 80},
        {"[::1]:53", 0, true, "::1", 53},         {"[::1]", 80, true, "::1", 80},
        {"::1", 80, false, "", 0},                {"a.test:", 80, false, "", 0},
        {"a.test:x", 80, false, "", 0},           {":80", 0, false, "", 0},
        {"a.test", 0, false, "", 0},              {"[::1]x", 80, false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QByteArray host;
        quint16 port = 0;
        EXPECT_EQ(splitHostPort(c.text, c.fallback, &host, &port), c.ok);
        if (c.ok) {
            EXPECT_EQ(host, QByteArray(c.host));
            EXPECT_EQ(port, c.port);
        }
    }
}
