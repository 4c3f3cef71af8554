#pragma once
// The tunnel's door on Linux: one port on 127.0.0.1 that speaks HTTP (CONNECT and plain
// requests) and SOCKS5 (CONNECT). Each connection is routed by the rules: DIRECT to the
// destination, REJECT closed at once, PROXY through the line servers of its group in order.
// Everything runs on the thread that owns the proxy; each connection holds a bounded amount
// of data in each direction.
#include "FlowLedger.h"
#include "NameResolver.h"
#include "RuleEngine.h"
#include "StreamSocket.h"
#include "Upstream.h"

#include "platform/Settings.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>

namespace tunnel {

class ProxySession;

struct ProxySettings {
    RuleEngine rules;
    QList<LineServer> lines;                 // in the order to try
    QHash<QString, QStringList> groups;      // "Proxy Group": group name -> entry names
    // A TCP connect, to a line server or a destination.
    int connectTimeoutMs = platform::settings::number(platform::settings::Key::TunnelProbeTimeoutMs);
    // A client's request, from its first byte on.
    int handshakeTimeoutMs = platform::settings::limit(platform::settings::Key::TunnelHandshakeTimeoutMs);
    // A line server's first answer, after which a silent one is reported (not closed: some
    // destinations speak late).
    int answerTimeoutMs = handshakeTimeoutMs;
    // A connection that moved no byte either way for this long is closed.
    int idleTimeoutMs = platform::settings::limit(platform::settings::Key::TunnelIdleTimeoutMs);
    // At most this many at once (fewer when the open-file limit allows fewer); at the cap, the
    // one idle longest makes way for a new one.
    int maxConnections = 4096;
};

class LocalProxy : public QObject {
    Q_OBJECT
public:
    // What the owner hears of the line servers.
    struct Hooks {
        // A proxied connection found its line server (delay: its TCP connect, in ms).
        std::function<void(const LineServer& line, const QByteArray& host, qint64 delayMs, bool firstChoice)> lineTaken;
        // No line server took a connection (tunnel code 1), or one closed or broke it before
        // answering anything, or stayed silent while no other connection got an answer
        // (tunnel code 5).
        std::function<void(int code, const QString& why)> lineFault;
        // A line server's answer arrived for a proxied connection.
        std::function<void()> lineAnswered;
    };

    LocalProxy(ProxySettings settings, NameResolver* resolver, FlowLedger* ledger, QObject* parent = nullptr);
    ~LocalProxy() override;

    // Listens on 127.0.0.1 on a port the kernel picks (or the given one).
    bool listen(quint16 port = 0);
    quint16 port() const { return m_server.port(); }
    QString errorString() const { return m_server.errorString(); }

    // New rules and lines for the connections that come after.
    void setSettings(ProxySettings settings);
    // A line server to try first from now on (the one that answered fastest).
    void setLineOrder(const QStringList& addresses);
    const ProxySettings& settings() const { return m_settings; }

    Hooks hooks;
    int openConnections() const { return m_open; }
    // Connections taken since the start.
    qint64 acceptedConnections() const { return m_accepted; }
    // Proxied connections whose line server stayed silent for the answer time.
    int silenceChecks() const { return m_silenceChecks; }
    // Connections closed for idling, or to make way at the cap.
    int idleClosed() const { return m_idleClosed; }
    // Whether a connection to this address and port would reach this proxy.
    bool isSelf(const QHostAddress& address, quint16 port) const;

private:
    friend class ProxySession;
    void accept(int fd);
    void sweep();
    int sweepInterval() const;
    int capacity() const;
    QList<LineServer> linesFor(const QString& group) const;

    ProxySettings m_settings;
    NameResolver* m_resolver;
    FlowLedger* m_ledger;
    StreamListener m_server;
    QElapsedTimer m_clock;
    qint64 m_lastAnswer = -1;  // m_clock time of the last bytes a line server sent
    int m_open = 0;
    qint64 m_accepted = 0;
    int m_silenceChecks = 0;
    int m_idleClosed = 0;
    QSet<ProxySession*> m_sessions;
    QTimer m_sweepTimer;
};

}  // namespace tunnel
