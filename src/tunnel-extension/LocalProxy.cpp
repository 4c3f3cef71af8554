#include "LocalProxy.h"

#include "ProxyRequest.h"

#include <QDateTime>
#include <QTimer>

#include <unistd.h>

namespace tunnel {

namespace {

constexpr qint64 kChunk = 64 * 1024;

}  // namespace

// One client connection, from its first byte to its close.
class ProxySession : public QObject {
public:
    ProxySession(LocalProxy* proxy, int fd) : QObject(proxy), m_proxy(proxy), m_client(new StreamSocket(this, fd))
    {
        ++m_proxy->m_open;
        connect(m_client, &StreamSocket::readable, this, &ProxySession::onClientData);
        connect(m_client, &StreamSocket::drained, this, [this] {
            if (m_upstream)
                m_upstream->setReading(true);
            pumpDown();
        });
        connect(m_client, &StreamSocket::closed, this, &ProxySession::done);
        m_handshake = new QTimer(this);
        m_handshake->setSingleShot(true);
        connect(m_handshake, &QTimer::timeout, this, [this] {
            if (!m_parser.isSocks() && m_parser.state() == RequestParser::State::NeedMore)
                tell(httpAnswer(408, "Request Timeout"));
            closeClient();
        });
        m_handshake->start(m_proxy->m_settings.handshakeTimeoutMs);
    }

private:
    bool proxied() const { return m_policy == Policy::Proxy; }

    void tell(const QByteArray& bytes)
    {
        if (!m_client->write(bytes))
            abortAll();
    }

    void onClientData()
    {
        if (m_done)
            return;
        if (m_relaying) {
            pumpUp();
            return;
        }
        const QByteArray bytes = m_client->read(kMaxRequestHead + 1);
        if (bytes.isEmpty()) {
            if (m_client->atEnd())
                done();  // gone before its request was served
            return;
        }
        if (m_parser.state() != RequestParser::State::NeedMore) {
            // Sent while the far side opens: kept for it, and no more read until then.
            m_early += bytes;
            m_client->setReading(false);
            return;
        }
        const RequestParser::State state = m_parser.feed(bytes);
        if (const QByteArray answer = m_parser.takeAnswer(); !answer.isEmpty())
            tell(answer);
        if (m_done)
            return;
        if (state == RequestParser::State::Failed) {
            closeClient();
        } else if (state == RequestParser::State::Done) {
            m_handshake->stop();
            m_request = m_parser.request();
            m_early = m_parser.takeRest();
            m_client->setReading(false);
            decide();
        }
    }

    void decide()
    {
        if (m_request.kind == ProxyRequest::Kind::SocksUdpAssociate) {
            // Datagrams would need the line servers' UDP relay, which carries no TCP stream.
            tell(socksReply(7));
            closeClient();
            return;
        }
        const QHostAddress literal(QString::fromLatin1(m_request.host));
        const bool self = (literal.isLoopback() || m_request.host == "localhost") && m_request.port == m_proxy->port();
        if (self) {
            answerFailure(m_request.kind == ProxyRequest::Kind::SocksConnect ? 2 : 508);
            return;
        }
        const RuleEngine::Decision first = m_proxy->m_settings.rules.match(m_request.host, std::nullopt);
        if (!first.needsAddresses) {
            route(first);
            return;
        }
        m_proxy->m_resolver->resolve(m_request.host, this, [this](const QList<QHostAddress>& addresses) {
            if (m_done)
                return;
            m_addresses = addresses;
            route(m_proxy->m_settings.rules.match(m_request.host, addresses));
        });
    }

    void route(const RuleEngine::Decision& decision)
    {
        m_policy = decision.policy;
        if (m_policy == Policy::Reject) {
            tell(m_parser.isSocks() ? socksReply(2) : httpAnswer(403, "Forbidden"));
            closeClient();
            return;
        }
        const int timeout = m_proxy->m_settings.connectTimeoutMs;
        if (m_policy == Policy::Direct) {
            auto* direct = new DirectUpstream(this, timeout);
            m_upstream = direct;
            wireUpstream();
            // Connect to the address the rules looked at, so the two cannot differ.
            direct->open(m_addresses.isEmpty() ? QString::fromLatin1(m_request.host) : m_addresses.first().toString(),
                         m_request.port);
            return;
        }
        const QList<LineServer> lines = m_proxy->linesFor(decision.group);
        auto* line = new LineUpstream(this, lines, timeout);
        m_line = line;
        m_upstream = line;
        wireUpstream();
        line->open(m_request.host, m_request.port);
        // The client may send while the line server's connection opens, as with any shadowsocks
        // client: its bytes wait. Should no line server take it, the client sees the connection
        // close instead of a failure reply.
        answerSuccess();
    }

    void wireUpstream()
    {
        connect(m_upstream, &Upstream::opened, this, &ProxySession::onOpened);
        connect(m_upstream, &Upstream::failed, this, &ProxySession::onFailed);
        connect(m_upstream, &Upstream::readable, this, &ProxySession::pumpDown);
        connect(m_upstream, &Upstream::drained, this, [this] {
            if (!m_clientEnded)
                m_client->setReading(true);
            pumpUp();
        });
        connect(m_upstream, &Upstream::ended, this, &ProxySession::onUpstreamClosed);
    }

    void answerSuccess()
    {
        if (m_answered200)
            return;
        m_answered200 = true;
        if (m_request.kind == ProxyRequest::Kind::HttpConnect)
            tell("HTTP/1.1 200 Connection established\r\n\r\n");
        else if (m_request.kind == ProxyRequest::Kind::SocksConnect)
            tell(socksReply(0));
    }

    void onOpened()
    {
        if (m_done)
            return;
        if (m_line) {
            m_lineAddress = m_line->server().address();
            if (m_proxy->hooks.lineTaken)
                m_proxy->hooks.lineTaken(m_line->server(), m_request.host, m_line->connectDelayMs(), m_line->failedServers() == 0);
        }
        answerSuccess();
        if (m_done)
            return;
        // The rewritten head is the proxy's, not the client's payload: it is not counted.
        if (m_request.kind == ProxyRequest::Kind::HttpForward && !m_upstream->send(m_request.forwardHead)) {
            abortAll();
            return;
        }
        m_relaying = true;
        if (m_line) {
            // A standard line server keeps a connection it cannot decrypt open and silent, so a
            // wrong key or cipher shows only as an answer that never comes.
            m_sentAt = m_proxy->m_clock.elapsed();
            m_answerTimer = new QTimer(this);
            m_answerTimer->setSingleShot(true);
            connect(m_answerTimer, &QTimer::timeout, this, [this] {
                ++m_proxy->m_silenceChecks;
                // Other connections answered meanwhile: this destination is just slow to speak.
                if (m_proxy->m_lastAnswer < m_sentAt && m_proxy->hooks.lineFault)
                    m_proxy->hooks.lineFault(5, QStringLiteral("the line server did not answer; is the entry's key or cipher right?"));
            });
            m_answerTimer->start(m_proxy->m_settings.answerTimeoutMs);
        }
        if (!m_early.isEmpty()) {
            const QByteArray early = std::exchange(m_early, {});
            if (!m_upstream->send(early)) {
                abortAll();
                return;
            }
            count(early.size(), 0);
        }
        m_client->setReading(true);
        pumpUp();
        pumpDown();
    }

    void onFailed(const QString& why)
    {
        if (m_done)
            return;
        if (proxied() && m_proxy->hooks.lineFault)
            m_proxy->hooks.lineFault(1, why);
        if (m_answered200 && m_request.kind != ProxyRequest::Kind::HttpForward) {
            closeClient();
            return;
        }
        answerFailure(m_request.kind == ProxyRequest::Kind::SocksConnect ? (proxied() ? 1 : 5) : 502);
    }

    void answerFailure(int code)
    {
        if (m_request.kind == ProxyRequest::Kind::SocksConnect)
            tell(socksReply(quint8(code)));
        else
            tell(code == 508 ? httpAnswer(508, "Loop Detected") : httpAnswer(502, "Bad Gateway"));
        closeClient();
    }

    void count(qint64 up, qint64 down)
    {
        m_up += up;
        m_down += down;
        m_proxy->m_ledger->add(m_request.host, proxied(), up, down);
        if (proxied())
            m_proxy->m_ledger->addLine(m_lineAddress, up, down);
    }

    // Client to far side, while the far side takes it.
    void pumpUp()
    {
        if (m_done || !m_relaying || m_clientEnded)
            return;
        for (;;) {
            if (m_upstream->bytesToWrite() >= Upstream::kHighWater) {
                m_client->setReading(false);  // until the far side has drained
                return;
            }
            const QByteArray chunk = m_client->read(kChunk);
            if (chunk.isEmpty())
                break;
            if (!m_upstream->send(chunk)) {
                abortAll();
                return;
            }
            count(chunk.size(), 0);
        }
        if (m_client->atEnd()) {
            // The client has left: what it sent still goes out, then the far side closes.
            m_clientEnded = true;
            m_upstream->finish();
        }
    }

    // Far side to client, while the client takes it.
    void pumpDown()
    {
        if (m_done || !m_relaying)
            return;
        for (;;) {
            if (m_client->bytesToWrite() >= Upstream::kHighWater) {
                m_upstream->setReading(false);  // until the client has drained
                return;
            }
            QByteArray plain;
            if (!m_upstream->receive(kChunk, plain)) {
                if (m_proxy->hooks.lineFault)
                    m_proxy->hooks.lineFault(5, QStringLiteral("the line server's answer does not decrypt with the entry's key"));
                abortAll();
                return;
            }
            if (plain.isEmpty())
                break;
            if (m_line) {
                m_proxy->m_lastAnswer = m_proxy->m_clock.elapsed();
                if (!m_answered) {
                    m_answered = true;
                    delete m_answerTimer;
                    m_answerTimer = nullptr;
                    if (m_proxy->hooks.lineAnswered)
                        m_proxy->hooks.lineAnswered();
                }
            }
            if (!m_client->write(plain)) {
                abortAll();
                return;
            }
            count(0, plain.size());
        }
        if (m_upstream->atEnd())
            onUpstreamEnd();
    }

    // The far side has closed its end and everything it sent is with the client.
    void onUpstreamEnd()
    {
        if (m_upstreamEnded || m_done)
            return;
        m_upstreamEnded = true;
        if (m_line && !m_line->receivedAny() && !m_clientEnded && m_proxy->hooks.lineFault)
            m_proxy->hooks.lineFault(5, QStringLiteral("the line server closed the connection without an answer"));
        if (m_clientEnded)
            done();
        else
            closeClient();
    }

    // The far side's socket is closed (after the client left, or a write failed).
    void onUpstreamClosed()
    {
        if (m_done)
            return;
        if (m_clientEnded || !m_relaying) {
            done();
            return;
        }
        pumpDown();
        onUpstreamEnd();
    }

    void closeClient()
    {
        if (m_closing)
            return;
        m_closing = true;
        m_client->closeWhenWritten();
    }

    void abortAll()
    {
        if (m_upstream)
            m_upstream->abort();
        m_client->abort();
        done();
    }

    void done()
    {
        if (m_done)
            return;
        m_done = true;
        m_handshake->stop();
        delete m_answerTimer;
        m_answerTimer = nullptr;
        if (m_upstream)
            m_upstream->abort();
        m_client->abort();
        --m_proxy->m_open;
        if (m_parser.state() == RequestParser::State::Done && m_request.kind != ProxyRequest::Kind::SocksUdpAssociate) {
            m_proxy->m_ledger->finished({m_request.host, m_request.port, m_policy, m_lineAddress, m_up, m_down},
                                        QDateTime::currentMSecsSinceEpoch());
        }
        deleteLater();
    }

    LocalProxy* m_proxy;
    StreamSocket* m_client;
    QTimer* m_handshake = nullptr;
    QTimer* m_answerTimer = nullptr;
    qint64 m_sentAt = 0;
    RequestParser m_parser;
    ProxyRequest m_request;
    QByteArray m_early;
    QList<QHostAddress> m_addresses;
    Policy m_policy = Policy::Direct;
    Upstream* m_upstream = nullptr;
    LineUpstream* m_line = nullptr;
    QString m_lineAddress;
    qint64 m_up = 0;
    qint64 m_down = 0;
    bool m_relaying = false;
    bool m_answered = false;
    bool m_answered200 = false;  // the client was told its connection is open
    bool m_upstreamEnded = false;
    bool m_clientEnded = false;
    bool m_closing = false;
    bool m_done = false;
};

LocalProxy::LocalProxy(ProxySettings settings, NameResolver* resolver, FlowLedger* ledger, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_resolver(resolver), m_ledger(ledger)
{
    m_clock.start();
    connect(&m_server, &StreamListener::accepted, this, &LocalProxy::accept);
}

LocalProxy::~LocalProxy() = default;

bool LocalProxy::listen(quint16 port)
{
    // Loopback only: the port is this machine's door to the tunnel, not the network's.
    return m_server.listen(port);
}

void LocalProxy::setSettings(ProxySettings settings)
{
    m_settings = std::move(settings);
}

void LocalProxy::setLineOrder(const QStringList& addresses)
{
    std::stable_sort(m_settings.lines.begin(), m_settings.lines.end(), [&](const LineServer& a, const LineServer& b) {
        const qsizetype x = addresses.indexOf(a.address());
        const qsizetype y = addresses.indexOf(b.address());
        return (x < 0 ? addresses.size() : x) < (y < 0 ? addresses.size() : y);
    });
}

QList<LineServer> LocalProxy::linesFor(const QString& group) const
{
    const auto it = m_settings.groups.constFind(group);
    if (it == m_settings.groups.constEnd())
        return m_settings.lines;
    QList<LineServer> picked;
    for (const LineServer& line : m_settings.lines)
        if (it->contains(line.name))
            picked.append(line);
    return picked.isEmpty() ? m_settings.lines : picked;
}

void LocalProxy::accept(int fd)
{
    if (m_open >= m_settings.maxConnections) {
        ::close(fd);
        return;
    }
    new ProxySession(this, fd);
}

}  // namespace tunnel
