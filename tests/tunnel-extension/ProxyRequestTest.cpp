// What the local proxy reads from a client before it opens anything: HTTP and SOCKS5 requests,
// their answers when they are wrong, and the bounds on what it holds.
#include "ProxyRequest.h"

#include <gtest/gtest.h>

using namespace tunnel;
using Kind = ProxyRequest::Kind;
using State = RequestParser::State;

namespace {

// Each int becomes one byte through a char cast, so values from 0 to 255 come through as written;
// {5, 1, 0} yields three bytes.
QByteArray socks(std::initializer_list<int> bytes)
{
    QByteArray b;
    for (int x : bytes)
        b += char(x);
    return b;
}

// A SOCKS5 greeting has version 5 and offers one method, 0 (no authentication). Cases that start
// with it expect the parser to answer {5, 0}, which picks that method.
const QByteArray kGreeting = socks({5, 1, 0});

}  // namespace

// Every request is fed in pieces of 1, 3 and 1 << 20 bytes. The first two sizes cut it at every
// possible point, and the last hands it over whole.
TEST(ProxyRequest, ReadsEveryRequestFormWhateverTheCut)
{
    // Expected values show what the parser normalises. The host is lowercased ("Example.COM"
    // becomes "example.com"), and SOCKS ports are read big-endian (0x01 0xbb is 443, 0x1f 0x90 is
    // 8080). Forwarded heads keep only the path and query, drop Proxy-* and hop-by-hop headers,
    // add Host when it is missing, and end with a Connection header.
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
        {"hop-by-hop headers, also those the Connection header lists, stay with the proxy",
         "GET http://h.test/ HTTP/1.1\r\nConnection: keep-alive, X-Hop, Content-Length\r\nX-Hop: 1\r\nKeep-Alive: 5\r\n"
         "TE: trailers\r\nTrailer: X-T\r\nUpgrade: h2c\r\nProxy-Foo: 2\r\nContent-Length: 0\r\nX-End: 3\r\n\r\n",
         Kind::HttpForward, "h.test", 80, "GET / HTTP/1.1\r\nContent-Length: 0\r\nX-End: 3\r\nHost: h.test\r\nConnection: close\r\n\r\n",
         {}, {}},
        {"an upgrade the client asks for", "GET http://h.test/ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n",
         Kind::HttpForward, "h.test", 80, "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nHost: h.test\r\nConnection: upgrade\r\n\r\n",
         {}, {}},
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
    // Each case runs under every piece size with a fresh parser, so no state carries over between
    // runs.
    for (const auto& c : cases) {
        for (int piece : {1, 3, 1 << 20}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            RequestParser parser;
            // Starting at NeedMore means that if every piece is fed without an answer, the
            // assertion below reports NeedMore rather than a stale value.
            State state = State::NeedMore;
            QByteArray answer;
            // mid() returns a shorter last piece when the size does not divide the input, so no
            // byte is fed twice or skipped.
            for (qsizetype at = 0; at < c.bytes.size(); at += piece) {
                state = parser.feed(c.bytes.mid(at, piece));
                // The answer is collected after every feed. For SOCKS the method choice is ready
                // as soon as the greeting is complete, which is before the request arrives.
                answer += parser.takeAnswer();
                // Feeding stops at the first state other than NeedMore. Bytes after that piece are
                // never fed, which is why the leftover below can be only part of c.rest.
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
            // takeRest() holds only the bytes that came in the same piece as the end of the
            // request. With pieces of 1 it is empty, and with pieces of 3 it can hold up to two
            // bytes of "early".
            const QByteArray rest = parser.takeRest();
            EXPECT_TRUE(c.rest.startsWith(rest)) << rest.constData();
            // Only when the whole input came in one piece must the leftover be the full tail.
            if (piece > c.bytes.size()) {
                EXPECT_EQ(rest, c.rest);
            }
        }
    }
}

// Each malformed input must fail within one feed and produce an answer in its own protocol. HTTP
// input gets a 400 head. A SOCKS greeting with no usable method gets {5, 0xff}, and a bad SOCKS
// request gets a reply with a failure code after the method choice, e.g. 7 for an unsupported
// command or 8 for an unknown address type.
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
        // Where the body ends must be beyond doubt, or the rest would reach the origin as a request.
        {"length and chunks", "POST http://a/ HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", badRequest},
        {"two lengths", "POST http://a/ HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", badRequest},
        {"a negative length", "POST http://a/ HTTP/1.1\r\nContent-Length: -5\r\n\r\n", badRequest},
        {"a coding other than chunked last", "POST http://a/ HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", badRequest},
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
        // The whole input arrives at once, so the failure must be found within a single feed.
        EXPECT_EQ(parser.feed(c.bytes), State::Failed);
        EXPECT_EQ(parser.takeAnswer(), c.answer);
        EXPECT_FALSE(parser.error().isEmpty());
        // After failure, more input changes nothing and leaves no leftover that could be relayed.
        EXPECT_EQ(parser.feed("more"), State::Failed) << "a failed parser takes nothing more";
        EXPECT_TRUE(parser.takeRest().isEmpty());
    }
}

// Fills a CONNECT head with 1000-byte header lines until the parser gives up, checking that it
// fails near the bound and answers 431.
TEST(ProxyRequest, AnOversizedHeadFailsAtTheBoundInsteadOfGrowing)
{
    RequestParser parser;
    const QByteArray line = "X-Filler: " + QByteArray(1000, 'a') + "\r\n";
    State state = parser.feed("CONNECT a.test:443 HTTP/1.1\r\n");
    qsizetype fed = 0;
    // The 4 * kMaxRequestHead cap keeps the loop finite if the parser never failed; reaching the
    // cap then shows up as a wrong state below.
    while (state == State::NeedMore && fed < 4 * kMaxRequestHead) {
        state = parser.feed(line);
        fed += line.size();
    }
    EXPECT_EQ(state, State::Failed);
    // The parser may accept at most one line past the bound before failing, so its buffer cannot
    // keep growing.
    EXPECT_LE(fed, kMaxRequestHead + line.size());
    EXPECT_EQ(parser.takeAnswer(), httpAnswer(431, "Request Header Fields Too Large"));

    // A complete head just over the bound in one piece fails too.
    RequestParser whole;
    // The bound also holds when the head is complete and arrives in one feed, not only when it is
    // still being gathered.
    EXPECT_EQ(whole.feed("CONNECT a:1 HTTP/1.1\r\nX: " + QByteArray(kMaxRequestHead, 'b') + "\r\n\r\n"), State::Failed);
}

// splitHostPort uses the fallback port when the text has none, and a fallback of 0 makes a port
// required ("a.test" with 0 fails). An IPv6 address must be in brackets, nothing may follow the
// closing bracket, the host must not be empty and the port must be numeric.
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
        // Host and port are checked only on success; after a failure the outputs are left
        // unchecked.
        EXPECT_EQ(splitHostPort(c.text, c.fallback, &host, &port), c.ok);
        if (c.ok) {
            EXPECT_EQ(host, QByteArray(c.host));
            EXPECT_EQ(port, c.port);
        }
    }
}

// The framing taken from a parsed head must claim exactly the body and no byte of the request that
// follows it, under every cut.
TEST(ProxyRequest, ARequestBodyEndsWhereItsFramingSaysWhateverTheCut)
{
    // A following request is appended so that any byte taken past the end of the body shows up in
    // the comparison.
    const QByteArray next = "GET http://other.test/ HTTP/1.1\r\n\r\n";
    const struct {
        const char* name;
        QByteArray head;
        QByteArray body;  // what belongs to the request; the next request follows it
    } cases[] = {
        {"no body", "GET http://a/ HTTP/1.1\r\n\r\n", {}},
        {"by length", "POST http://a/ HTTP/1.1\r\nContent-Length: 5\r\n\r\n", "12345"},
        {"by chunks, with extensions and trailers", "POST http://a/ HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
         "3;x=y\r\nabc\r\nA \r\n0123456789\r\n0\r\nX-Sum: 1\r\n\r\n"},
        {"by chunks, none", "POST http://a/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        for (qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(1 << 20)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            RequestParser parser;
            ASSERT_EQ(parser.feed(c.head), State::Done);
            // The framing is copied out of the request. consume() returns how many bytes of the
            // given part belong to the body, or -1 when the framing is broken.
            BodyFraming framing = parser.request().body;
            const QByteArray stream = c.body + next;
            QByteArray taken;
            // Feeding stops once the framing reports the end. With no body it has ended before any
            // byte, so nothing is taken.
            for (qsizetype at = 0; at < stream.size() && !framing.ended(); at += piece) {
                const QByteArray part = stream.mid(at, piece);
                const qsizetype n = framing.consume(part);
                ASSERT_GE(n, 0);
                // Only the first n bytes of the part belong to the body; the rest start the next
                // request.
                taken += part.left(n);
            }
            EXPECT_TRUE(framing.ended());
            EXPECT_EQ(taken, c.body);
        }
    }
    // Four broken chunk streams: a size that is not hex, data not followed by CRLF, a 17-digit hex
    // size (more than 64 bits can hold) and a bare line feed after the size.
    for (const QByteArray& broken : {QByteArray("x\r\n"), QByteArray("3\r\nabcX"), QByteArray("1234567890abcdef0\r\n"),
                                     QByteArray("3\nabc\r\n")}) {
        SCOPED_TRACE(broken.constData());
        // The framing is built directly, without parsing a head first.
        BodyFraming framing = BodyFraming::chunked();
        EXPECT_EQ(framing.consume(broken), -1);
    }
}

TEST(ProxyRequest, AnAnswerIsRewrittenForTheClientAndEndsWhereItsFramingSays)
{
    // The lambda ignores what feed() returns; every head given to it is complete, so request() is
    // filled in.
    const auto request = [](const QByteArray& head) {
        RequestParser parser;
        parser.feed(head);
        return parser.request();
    };
    const ProxyRequest get = request("GET http://a/ HTTP/1.1\r\n\r\n");
    const ProxyRequest head = request("HEAD http://a/ HTTP/1.1\r\n\r\n");
    const ProxyRequest upgrade = request("GET http://a/ HTTP/1.1\r\nConnection: upgrade\r\nUpgrade: websocket\r\n\r\n");
    using AState = AnswerReader::State;
    // A second answer follows each case's answer. It must not reach the client unless the first
    // answer runs to the close or switches protocols.
    const QByteArray after = "HTTP/1.1 200 OK\r\n\r\nnot for this client";
    const struct {
        const char* name;
        ProxyRequest request;
        QByteArray answer;  // then `after`, which must be dropped unless the answer runs to the close
        QByteArray out;
        AState state;
    } cases[] = {
        {"by length, kept-alive headers out", get,
         "HTTP/1.1 200 OK\r\nConnection: keep-alive, X-Hop\r\nKeep-Alive: timeout=5\r\nX-Hop: 1\r\nContent-Length: 2\r\n\r\nok",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", AState::Done},
        {"by chunks with trailers", get, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX: 1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n2\r\nok\r\n0\r\nX: 1\r\n\r\n", AState::Done},
        {"an interim answer first", get, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", AState::Done},
        {"HEAD: a length but no body", head, "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nConnection: close\r\n\r\n", AState::Done},
        {"to the close", get, "HTTP/1.0 200 OK\r\n\r\nbody",
         "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nbody" + after, AState::Body},
        {"a switch that was asked for", upgrade, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n\r\n" + after, AState::Switched},
        {"a switch that was not asked for", get, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", {}, AState::Failed},
        {"two lengths", get, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok", {}, AState::Failed},
        {"not HTTP", get, "SSH-2.0-x\r\n\r\n", {}, AState::Failed},
    };
    for (const auto& c : cases) {
        for (qsizetype piece : {qsizetype(1), qsizetype(1 << 20)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            AnswerReader reader(c.request);
            const QByteArray stream = c.answer + after;
            QByteArray out;
            // Every piece is fed until the reader switches or fails. After Done the loop keeps
            // feeding, so the reader must drop those bytes itself.
            for (qsizetype at = 0; at < stream.size(); at += piece) {
                const AState state = reader.feed(stream.mid(at, piece), out);
                if (state == AState::Switched) {
                    // Once Switched, the reader has passed on what was left of its piece; the test
                    // appends the rest of the stream, as a caller relaying raw bytes would.
                    out += stream.mid(at + piece);  // the caller relays the rest raw
                    break;
                }
                if (state == AState::Failed)
                    break;
            }
            // The final state is read from the reader rather than the last returned value, so a
            // Done answer must stay Done while `after` is fed.
            EXPECT_EQ(reader.state(), c.state);
            // Output is compared only when the answer should succeed; what a failed reader wrote
            // is not checked.
            if (c.state != AState::Failed) {
                EXPECT_EQ(out, c.out);
            }
        }
    }
}
