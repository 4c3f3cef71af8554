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

struct ProxyRequest {
    enum class Kind { HttpConnect, HttpForward, SocksConnect, SocksUdpAssociate };
    Kind kind = Kind::HttpConnect;
    QByteArray host;  // lower case, without brackets around an IPv6 address
    quint16 port = 0;
    // HttpForward: the request head to send to the destination (origin form, hop-by-hop proxy
    // headers removed, "Connection: close").
    QByteArray forwardHead;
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
