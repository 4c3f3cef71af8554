#pragma once
// The far side of one proxied connection: straight to the destination (DIRECT), or through a
// line server in the shadowsocks protocol (PROXY), trying the line servers in order until one
// takes the TCP connection. Both carry plain bytes for the session; the line form encrypts on
// the way out and decrypts on the way in.
#include "ShadowsocksCipher.h"
#include "StreamSocket.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace tunnel {

struct LineServer {
    QString name;  // the proxy entry's key, or "remote" for the start options' server
    QString host;
    quint16 port = 0;
    QByteArray password;
    QString cipher;
    const CipherInfo* cipherInfo = nullptr;  // none: a cipher this client does not speak
    QByteArray key;                          // derived from the password for the cipher

    QString address() const { return QStringLiteral("%1:%2").arg(host).arg(port); }
};

// Opens a TCP connection to a host (a name is looked up first) trying its addresses in order,
// each within the time given.
class Dialer : public QObject {
    Q_OBJECT
public:
    Dialer(QObject* parent, int timeoutMs) : QObject(parent), m_timeoutMs(timeoutMs) {}
    void dial(const QString& host, quint16 port);
    // Addresses never to connect to (the caller's own door); none by default.
    std::function<bool(const QHostAddress&, quint16)> refuse;
    // failed() because every address was refused.
    bool refusedAll() const { return m_refusedAll; }
    // After connected(): the socket, now the caller's (parented to the dialer's parent).
    StreamSocket* take() { return std::exchange(m_socket, nullptr); }

signals:
    void connected();
    void failed(const QString& reason);

private:
    void tryNext();
    void dropRefused();

    QList<QHostAddress> m_addresses;
    quint16 m_port = 0;
    int m_timeoutMs;
    StreamSocket* m_socket = nullptr;
    QTimer* m_timer = nullptr;
    QString m_lastError;
    bool m_refusedAll = false;
};

class Upstream : public QObject {
    Q_OBJECT
public:
    // Bytes a source may queue before the relay stops reading it.
    static constexpr qint64 kHighWater = 256 * 1024;

    explicit Upstream(QObject* parent) : QObject(parent) {}
    // False when the stream is no longer usable (broken socket, cipher failure).
    virtual bool send(QByteArrayView plain) = 0;
    // Plain bytes that have arrived, about max at most; false when they do not decrypt.
    virtual bool receive(qint64 max, QByteArray& plain) = 0;
    virtual qint64 bytesToWrite() const = 0;
    virtual bool atEnd() const = 0;  // the far side has closed and everything was received
    // The far side's end was a reset, not an orderly end of its sending.
    bool endedByError() const { return m_socket && m_socket->endedByError(); }
    virtual void setReading(bool on) = 0;
    // The client has nothing more to send; the answer still comes back whole.
    virtual void endSending() = 0;
    virtual void abort() = 0;
    // failed() because every address of the destination is the local proxy itself.
    bool looped() const { return m_looped; }

signals:
    void opened();
    void failed(const QString& reason);
    void readable();
    void drained();
    void ended();

protected:
    // Wires an open socket's signals to this upstream's.
    void adopt(StreamSocket* socket);
    StreamSocket* m_socket = nullptr;
    bool m_ended = false;
    bool m_looped = false;
};

class DirectUpstream : public Upstream {
    Q_OBJECT
public:
    DirectUpstream(QObject* parent, int connectTimeoutMs);
    // refuse: addresses the destination must not be, checked after the name is looked up.
    void open(const QString& host, quint16 port, std::function<bool(const QHostAddress&, quint16)> refuse = {});

    bool send(QByteArrayView plain) override;
    bool receive(qint64 max, QByteArray& plain) override;
    qint64 bytesToWrite() const override { return m_socket ? m_socket->bytesToWrite() : 0; }
    bool atEnd() const override { return !m_socket || m_socket->atEnd(); }
    void setReading(bool on) override;
    void endSending() override;
    void abort() override;

private:
    Dialer* m_dialer;
};

class LineUpstream : public Upstream {
    Q_OBJECT
public:
    // servers: tried in order; the first bytes sent name host and port.
    LineUpstream(QObject* parent, QList<LineServer> servers, int connectTimeoutMs);
    void open(const QByteArray& host, quint16 port);

    bool send(QByteArrayView plain) override;
    bool receive(qint64 max, QByteArray& plain) override;
    qint64 bytesToWrite() const override { return m_socket ? m_socket->bytesToWrite() : 0; }
    bool atEnd() const override { return (!m_socket || m_socket->atEnd()) && m_plain.isEmpty(); }
    void setReading(bool on) override;
    void endSending() override;
    void abort() override;

    // After opened(): the server that took the connection and how long its TCP connect took.
    const LineServer& server() const { return m_servers.at(m_index); }
    qint64 connectDelayMs() const { return m_delayMs; }
    // Servers that did not take the connection before this one (or before failing).
    int failedServers() const { return m_failures; }
    bool receivedAny() const { return m_receivedAny; }

private:
    void tryNext();
    void onConnected();

    QList<LineServer> m_servers;
    int m_timeoutMs;
    int m_index = -1;
    int m_failures = 0;
    QByteArray m_target;
    Dialer* m_dialer = nullptr;
    QElapsedTimer m_clock;
    qint64 m_delayMs = -1;
    std::optional<ShadowsocksEncoder> m_encoder;
    std::optional<ShadowsocksDecoder> m_decoder;
    QByteArray m_plain;  // decrypted, not taken yet
    bool m_receivedAny = false;
    bool m_headerPending = false;
};

}  // namespace tunnel
