#include "LocalProxy.h"

#include "ProxyRequest.h"

#include <QDateTime>
#include <QHostInfo>
#include <QTimer>

#include <arpa/inet.h>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

namespace tunnel {

namespace {

constexpr qint64 kChunk = 64 * 1024;
// Descriptors kept for everything but the connections (listener, resolver, app group, logs).
constexpr rlim_t kSpareDescriptors = 64;

// The address a host text names by itself: a literal in any form the C library reads ("127.1",
// "2130706433", "0", as a line server would read it too), or the loopback for localhost names;
// none for other names.
std::optional<QHostAddress> addressOf(const QByteArray& host)
{
    QByteArray h = host.toLower();
    while (h.endsWith('.'))
        h.chop(1);
    if (h == "localhost" || h.endsWith(".localhost"))
        return QHostAddress(QHostAddress::LocalHost);
    if (const QHostAddress literal(QString::fromLatin1(h)); !literal.isNull())
        return literal;
    in_addr a{};
    if (!h.isEmpty() && !h.contains('\0') && ::inet_aton(h.constData(), &a) != 0)
        return QHostAddress(ntohl(a.s_addr));
    return std::nullopt;
}

// A line server on this machine reaches this proxy by the same addresses and names it does.
bool onThisMachine(const LineServer& line)
{
    const auto a = addressOf(line.host.toLatin1());
    return a && (a->isLoopback() || a->toIPv4Address() == 0);
}

}  // namespace

// One client connection, from its first byte to its close.
class ProxySession : public QObject {
public:
    ProxySession(LocalProxy* proxy, int fd) : QObject(proxy), m_proxy(proxy), m_client(new StreamSocket(this, fd))
    {
        ++m_proxy->m_open;
        m_proxy->m_sessions.insert(this);
        touch();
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

    // Since when no byte moved either way (the proxy's clock); idle ones make way first.
    qint64 lastActive() const { return m_lastActive; }
    bool idleFor(qint64 now, qint64 limit) const { return m_relaying && !m_done && now - m_lastActive >= limit; }

    // Ends both sides at once; a client that had any of the exchange sees a reset, not an end.
    void abortAll()
    {
        if (m_upstream)
            m_upstream->abort();
        if (m_relaying)
            m_client->reset();
        else
            m_client->abort();
        done();
    }

private:
    bool proxied() const { return m_policy == Policy::Proxy; }
    void touch() { m_lastActive = m_proxy->m_clock.elapsed(); }

    // Any of these addresses, at the requested port, is this proxy's own door.
    bool loops(const QList<QHostAddress>& addresses) const
    {
        return std::any_of(addresses.begin(), addresses.end(),
                           [this](const QHostAddress& a) { return m_proxy->isSelf(a, m_request.port); });
    }
    void answerLoop() { answerFailure(m_request.kind == ProxyRequest::Kind::SocksConnect ? 2 : 508); }

    void tell(const QByteArray& bytes)
    {
        if (!m_client->write(bytes))
            abortAll();
    }

    void onClientData()
    {
        if (m_done)
            return;
        if (m_lingering) {
            drainClient();
            return;
        }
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
        if (const auto literal = addressOf(m_request.host); literal && loops({*literal})) {
            answerLoop();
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
            if (loops(addresses)) {
                answerLoop();
                return;
            }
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
            const QPointer<LocalProxy> proxy(m_proxy);
            direct->open(m_addresses.isEmpty() ? QString::fromLatin1(m_request.host) : m_addresses.first().toString(),
                         m_request.port, [proxy](const QHostAddress& a, quint16 port) { return proxy && proxy->isSelf(a, port); });
            return;
        }
        const QList<LineServer> lines = m_proxy->linesFor(decision.group);
        if (m_addresses.isEmpty() && !addressOf(m_request.host) && std::any_of(lines.begin(), lines.end(), onThisMachine)) {
            // That line server looks the name up as this machine does: a name of this proxy
            // would come straight back in.
            QHostInfo::lookupHost(QString::fromLatin1(m_request.host), this, [this, lines](const QHostInfo& info) {
                if (m_done)
                    return;
                if (loops(info.addresses())) {
                    answerLoop();
                    return;
                }
                openLine(lines);
            });
            return;
        }
        openLine(lines);
    }

    void openLine(const QList<LineServer>& lines)
    {
        auto* line = new LineUpstream(this, lines, m_proxy->m_settings.connectTimeoutMs);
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
            if (!m_upDone)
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
        if (m_request.kind == ProxyRequest::Kind::HttpForward) {
            if (!m_upstream->send(m_request.forwardHead)) {
                abortAll();
                return;
            }
            m_requestBody = m_request.body;
            m_answer.emplace(m_request);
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
        if (!forwardUp(std::exchange(m_early, {})))
            return;
        if (!m_upDone)
            m_client->setReading(true);
        pumpUp();
        pumpDown();
    }

    void onFailed(const QString& why)
    {
        if (m_done)
            return;
        if (m_upstream->looped()) {
            answerLoop();
            return;
        }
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
        touch();
        if (m_quiet && down > 0)
            m_quiet->start();
        m_up += up;
        m_down += down;
        m_proxy->m_ledger->add(m_request.host, proxied(), up, down);
        if (proxied())
            m_proxy->m_ledger->addLine(m_lineAddress, up, down);
    }

    // Sends the client's bytes on; of a plain request, only what belongs to it. False when the
    // session is over.
    bool forwardUp(QByteArray chunk)
    {
        if (m_requestBody) {
            const qsizetype n = m_requestBody->consume(chunk);
            if (n < 0) {
                abortAll();  // a body whose end cannot be found
                return false;
            }
            // What follows is the client's next request: its origin may be another one, so it
            // is not sent here. The close after this answer tells the client to send it again.
            // Behind a request to switch protocols it is the new protocol's: it waits for the
            // switch.
            if (m_request.upgrade)
                m_afterUpgrade += QByteArrayView(chunk).sliced(n);
            chunk.truncate(n);
        }
        if (!chunk.isEmpty()) {
            if (!m_upstream->send(chunk)) {
                abortAll();
                return false;
            }
            count(chunk.size(), 0);
        }
        if (m_requestBody && m_requestBody->ended() && !m_upDone) {
            m_upDone = true;
            m_client->setReading(false);  // until the answer is over (or has switched protocols)
        }
        return true;
    }

    // Client to far side, while the far side takes it.
    void pumpUp()
    {
        if (m_done || !m_relaying || m_upDone)
            return;
        for (;;) {
            if (m_upstream->bytesToWrite() >= Upstream::kHighWater) {
                m_client->setReading(false);  // until the far side has drained
                return;
            }
            const QByteArray chunk = m_client->read(kChunk);
            if (chunk.isEmpty())
                break;
            if (!forwardUp(chunk) || m_upDone)
                return;
        }
        if (m_client->atEnd())
            onClientEnd();
    }

    // The client has ended its sending. Each direction ends on its own: the far side's answer
    // still comes back whole.
    void onClientEnd()
    {
        if (m_client->endedByError()) {
            abortAll();
            return;
        }
        m_upDone = true;
        m_clientEof = true;
        m_upstream->endSending();
        if (m_downDone) {
            closeClient();
            return;
        }
        // A direct origin has been told of the end: it decides when the connection ends, and
        // only the idle time-out applies.
        if (!m_line)
            return;
        // A line carries no end of sending, and a client that has closed for good looks the same
        // as one that only half-closed, while a line server keeps its side open as long as the
        // destination does: once the far side has been silent for the handshake time after the
        // client's end, the connection goes.
        m_quiet = new QTimer(this);
        m_quiet->setSingleShot(true);
        connect(m_quiet, &QTimer::timeout, this, [this] {
            if (!m_downDone)
                abortAll();
        });
        m_quiet->start(m_proxy->m_settings.handshakeTimeoutMs);
    }

    // Far side to client, while the client takes it.
    void pumpDown()
    {
        if (m_done || !m_relaying || m_downDone)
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
            const qsizetype received = plain.size();
            AnswerReader::State state = AnswerReader::State::Switched;
            if (m_answer) {
                QByteArray out;
                state = m_answer->feed(plain, out);
                if (state == AnswerReader::State::Failed) {
                    answerBroken();
                    return;
                }
                plain = std::move(out);
            }
            if (!m_client->write(plain)) {
                abortAll();
                return;
            }
            count(0, received);
            if (state == AnswerReader::State::Done) {
                onAnswerEnd();
                return;
            }
            if (m_answer && state == AnswerReader::State::Switched) {
                // The client asked for the switch: from here on both directions carry raw bytes.
                m_answer.reset();
                m_requestBody.reset();
                m_upDone = false;
                if (!forwardUp(std::exchange(m_afterUpgrade, {})))
                    return;
                m_client->setReading(true);
                pumpUp();
                if (m_done)
                    return;
            }
        }
        if (m_upstream->atEnd())
            onUpstreamEnd();
    }

    // An answer that cannot be read as HTTP: a 502 while the client has none of it, else the
    // connection is reset so that the client cannot take a part for the whole.
    void answerBroken()
    {
        if (m_answer && !m_answer->started()) {
            m_upstream->abort();
            answerFailure(502);
            return;
        }
        abortAll();
    }

    // The far side has ended its sending and everything it sent is with the client.
    void onUpstreamEnd()
    {
        if (m_downDone || m_done)
            return;
        if (m_upstream->endedByError()) {
            abortAll();
            return;
        }
        if (m_line && !m_line->receivedAny() && !m_clientEof && m_proxy->hooks.lineFault)
            m_proxy->hooks.lineFault(5, QStringLiteral("the line server closed the connection without an answer"));
        if (m_answer && !m_answer->endsAtClose()) {
            answerBroken();
            return;
        }
        onAnswerEnd();
    }

    void onAnswerEnd()
    {
        m_downDone = true;
        if (m_answer) {
            // One plain request per connection: the far side is done with (also an origin that
            // kept it open despite "Connection: close"), and the client is closed after it has
            // what it has sent read away, so that its kernel keeps the answer for it.
            m_upstream->abort();
            m_upDone = true;
            m_client->shutdownWhenWritten();
            m_lingering = true;
            m_client->setReading(true);
            auto* linger = new QTimer(this);
            linger->setSingleShot(true);
            connect(linger, &QTimer::timeout, this, &ProxySession::closeClient);
            linger->start(m_proxy->m_settings.handshakeTimeoutMs);
            drainClient();
            return;
        }
        if (m_clientEof)
            closeClient();  // both directions are over
        else
            m_client->shutdownWhenWritten();
    }

    // After a plain request's answer: whatever the client still sends is dropped until its end.
    void drainClient()
    {
        while (!m_done && !m_client->read(kChunk).isEmpty()) {
        }
        if (!m_done && m_client->atEnd())
            closeClient();
    }

    // The far side's socket broke (a write failed): the client must not take that for an end.
    void onUpstreamClosed()
    {
        if (m_done)
            return;
        if (!m_relaying || m_downDone) {
            done();
            return;
        }
        abortAll();
    }

    void closeClient()
    {
        if (m_closing)
            return;
        m_closing = true;
        m_client->closeWhenWritten();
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
        m_proxy->m_sessions.remove(this);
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
    qint64 m_lastActive = 0;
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
    bool m_upDone = false;    // nothing more goes to the far side
    bool m_clientEof = false;  // the client ended its sending
    bool m_downDone = false;  // the far side's answer is over and queued for the client
    bool m_lingering = false;  // a plain request's answer is out; the client's rest is dropped
    QTimer* m_quiet = nullptr;  // after the client's end on a line: how long the far side may be silent
    QByteArray m_afterUpgrade;  // what the client sent behind a request to switch protocols
    // Plain requests: where the request's body ends, and the origin's answer.
    std::optional<BodyFraming> m_requestBody;
    std::optional<AnswerReader> m_answer;
    bool m_closing = false;
    bool m_done = false;
};

LocalProxy::LocalProxy(ProxySettings settings, NameResolver* resolver, FlowLedger* ledger, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_resolver(resolver), m_ledger(ledger)
{
    m_clock.start();
    connect(&m_server, &StreamListener::accepted, this, &LocalProxy::accept);
    connect(&m_sweepTimer, &QTimer::timeout, this, &LocalProxy::sweep);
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
    if (m_sweepTimer.isActive())
        m_sweepTimer.start(sweepInterval());
}

int LocalProxy::sweepInterval() const
{
    return std::clamp(m_settings.idleTimeoutMs / 4, 50, 30000);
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

bool LocalProxy::isSelf(const QHostAddress& address, quint16 port) const
{
    // Bound to 127.0.0.1: reached by it and by the any-address, also in their IPv6-mapped forms.
    bool v4 = false;
    const quint32 a = address.toIPv4Address(&v4);
    return v4 && port == m_server.port() && (a == INADDR_LOOPBACK || a == INADDR_ANY);
}

int LocalProxy::capacity() const
{
    // Each connection holds two descriptors; the rest stay for the process itself.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return m_settings.maxConnections;
    const rlim_t room = limit.rlim_cur > 2 * kSpareDescriptors ? (limit.rlim_cur - kSpareDescriptors) / 2 : kSpareDescriptors / 2;
    return int(std::min<rlim_t>(rlim_t(m_settings.maxConnections), room));
}

void LocalProxy::accept(int fd)
{
    if (m_open >= capacity()) {
        // One client holding every connection must not lock the others out: the one idle
        // longest makes way.
        ProxySession* oldest = nullptr;
        for (ProxySession* s : std::as_const(m_sessions))
            if (!oldest || s->lastActive() < oldest->lastActive())
                oldest = s;
        if (!oldest) {
            ::close(fd);
            return;
        }
        ++m_idleClosed;
        oldest->abortAll();
    }
    ++m_accepted;
    new ProxySession(this, fd);
    if (!m_sweepTimer.isActive() && m_settings.idleTimeoutMs > 0)
        m_sweepTimer.start(sweepInterval());
}

void LocalProxy::sweep()
{
    const qint64 now = m_clock.elapsed();
    QList<ProxySession*> idle;
    for (ProxySession* s : std::as_const(m_sessions))
        if (s->idleFor(now, m_settings.idleTimeoutMs))
            idle.append(s);
    for (ProxySession* s : idle) {
        ++m_idleClosed;
        s->abortAll();
    }
    if (m_sessions.isEmpty())
        m_sweepTimer.stop();
}

}  // namespace tunnel
