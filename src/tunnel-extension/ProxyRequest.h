#pragma once
// What a client of the local proxy asks for, read from the first bytes of its connection: an
// HTTP request (CONNECT, or a plain request with an absolute URL) or a SOCKS5 greeting and
// request. The first byte tells the two apart. Everything read is bounded: a request head
// larger than kMaxRequestHead fails.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tunnel {

inline constexpr qsizetype kMaxRequestHead = 16 * 1024;
// An origin's answer head may be larger than a request's (cookies, policies).
inline constexpr qsizetype kMaxAnswerHead = 64 * 1024;

// Where an HTTP message body ends in a stream, found without holding the bytes: after a length,
// after the last chunk and its trailers, at the close, or at once.
class BodyFraming {
public:
    enum class Kind { None, Length, Chunked, UntilClose };
    static BodyFraming none() { return BodyFraming(Kind::None, 0); }
    static BodyFraming length(qint64 n) { return BodyFraming(n > 0 ? Kind::Length : Kind::None, n); }
    static BodyFraming chunked() { return BodyFraming(Kind::Chunked, 0); }
    static BodyFraming untilClose() { return BodyFraming(Kind::UntilClose, 0); }

    Kind kind() const { return m_kind; }
    // How many of these bytes belong to the body (fewer once it ends); -1 when the chunks are
    // malformed.
    qsizetype consume(QByteArrayView data);
    bool ended() const { return m_step == Step::Ended; }

private:
    enum class Step { Size, Extension, SizeEnd, Data, DataCr, DataLf, TrailerStart, Trailer, TrailerLf, LastLf, Ended };
    BodyFraming(Kind kind, qint64 n) : m_kind(kind), m_left(n), m_step(kind == Kind::None ? Step::Ended : Step::Size) {}

    Kind m_kind;
    qint64 m_left;  // Length: bytes to come; Chunked: of the current chunk
    Step m_step;
    int m_digits = 0;
    qsizetype m_lineBytes = 0;  // of a chunk extension or the trailers, bounded
};

struct ProxyRequest {
    enum class Kind { HttpConnect, HttpForward, SocksConnect, SocksUdpAssociate };
    Kind kind = Kind::HttpConnect;
    QByteArray host;  // lower case, without brackets around an IPv6 address
    quint16 port = 0;
    // HttpForward: the request head to send to the destination (origin form, hop-by-hop headers
    // removed, "Connection: close", or "Connection: upgrade" when the client asked to switch).
    QByteArray forwardHead;
    QByteArray method;
    // HttpForward: where the request's body ends; what the client sends after it is another
    // request, which this connection does not carry.
    BodyFraming body = BodyFraming::none();
    bool upgrade = false;
};

// Reads an origin's answer to one plain request and rewrites it for the client: hop-by-hop
// headers out and "Connection: close" in, since the connection carries this one exchange only.
// Interim answers pass; a switch of protocols passes only when the request asked for it.
class AnswerReader {
public:
    enum class State { Head, Body, Done, Switched, Failed };
    explicit AnswerReader(const ProxyRequest& request) : m_headRequest(request.method == "HEAD"), m_upgrade(request.upgrade) {}

    // Takes the origin's bytes; what goes to the client is appended to out. Bytes after the
    // answer's end are dropped; after Switched the caller relays raw bytes itself.
    State feed(QByteArrayView data, QByteArray& out);
    State state() const { return m_state; }
    // Whether any of the answer went to the client (a failure can still be answered with 502).
    bool started() const { return m_started; }
    // The origin closed: whether that ends the answer whole.
    bool endsAtClose() const;

private:
    State body(QByteArrayView data, QByteArray& out);

    QByteArray m_head;
    BodyFraming m_body = BodyFraming::none();
    State m_state = State::Head;
    bool m_headRequest;
    bool m_upgrade;
    bool m_started = false;
};

class RequestParser {
public:
    enum class State { NeedMore, Done, Failed };

    // Takes the next bytes from the client.
    State feed(QByteArrayView data);
    State state() const { return m_state; }
    // Bytes to send the client now: the SOCKS5 method choice, or the answer to a request that
    // failed (an HTTP error status or a SOCKS5 failure reply).
    QByteArray takeAnswer() { return std::exchange(m_answer, {}); }
    const ProxyRequest& request() const { return m_request; }
    // Bytes that came after the request (the client's first data); taken once.
    QByteArray takeRest() { return std::exchange(m_buffer, {}); }
    QString error() const { return m_error; }
    bool isSocks() const { return m_socks; }

private:
    State parseHttp();
    State parseSocks();
    State fail(const QString& why, QByteArray answer);

    QByteArray m_buffer;
    QByteArray m_answer;
    ProxyRequest m_request;
    QString m_error;
    State m_state = State::NeedMore;
    bool m_decided = false;
    bool m_socks = false;
    bool m_greeted = false;  // SOCKS5: the method choice is done
};

// The SOCKS5 reply to a CONNECT (code 0 success, 1-8 the failure codes of the protocol).
QByteArray socksReply(quint8 code);
// An HTTP answer from the proxy itself, with an empty body and the connection closing after it.
QByteArray httpAnswer(int status, QByteArrayView reason);

// Splits "host:port", "[v6]:port" or a bare host (then port is fallback). False when the port
// is not 1-65535 or the host is empty.
bool splitHostPort(QByteArrayView text, quint16 fallback, QByteArray* host, quint16* port);

}  // namespace tunnel
