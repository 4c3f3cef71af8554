#include "DialTest/DialTestSocketManager.h"

#include "DialTest/DialDataParser.h"
#include "platform/Dispatch.h"
#include "platform/Timer.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

namespace dialtest_detail {

namespace {

const QString kQueueLabel = QStringLiteral("com.test.testsocket.setter");
// Qt stops taking bytes from the kernel while this much waits unread, so a connection that is
// not being read holds no more than this.
constexpr qint64 kReadBufferBytes = 1024 * 1024;

std::atomic<int> g_liveConnections{0};

DTError timedOut(const char* what)
{
    return {dterror::NSPOSIXErrorDomain, dterror::kTimedOut, QString::fromLatin1(what)};
}

DTError socketError(QAbstractSocket::SocketError error, const QString& text)
{
    int code = EIO;
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        code = ECONNREFUSED;
        break;
    case QAbstractSocket::RemoteHostClosedError:
        code = ECONNRESET;
        break;
    case QAbstractSocket::NetworkError:
        code = ENETUNREACH;
        break;
    case QAbstractSocket::SocketTimeoutError:
        return timedOut("The socket operation timed out.");
    default:
        break;
    }
    DTError e = dterror::posix(code);
    if (!text.isEmpty())
        e.localizedDescription = text;
    return e;
}

// Runs the connection's event loop, then deletes its host there, with its socket and timers.
class SocketThread : public QThread {
public:
    explicit SocketThread(QObject* host) : m_host(host) { setObjectName(kQueueLabel); }

    // Everything the thread did happened before this answers true (also for the sanitizer,
    // which does not see QThread's own locks).
    bool done() const { return m_done.load(std::memory_order_acquire); }

protected:
    void run() override
    {
        exec();
        delete m_host;
        m_done.store(true, std::memory_order_release);
    }

private:
    QObject* const m_host;
    std::atomic<bool> m_done{false};
};

// Finished connection threads are joined and deleted here, never by the thread itself and never
// by a thread that would have to wait for them: each drop sweeps the ones that have ended, and
// the process's end joins the rest. A thread dropped while the application object was going
// away may never see its shutdown (Qt delivers nothing once that object is gone): the end of
// the process waits for such threads only briefly and then leaves them.
class ThreadReaper {
public:
    ~ThreadReaper()
    {
        std::lock_guard lock(m_mutex);
        const QDeadlineTimer deadline(std::chrono::seconds(2));
        for (SocketThread* thread : m_threads)
            if (thread->wait(deadline) && thread->done())
                delete thread;
    }

    void adopt(SocketThread* thread)
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if ((*it)->done()) {
                (*it)->wait();
                delete *it;
                it = m_threads.erase(it);
            } else {
                ++it;
            }
        }
        m_threads.push_back(thread);
    }

private:
    std::mutex m_mutex;
    std::vector<SocketThread*> m_threads;
};

ThreadReaper& reaper()
{
    static ThreadReaper instance;
    return instance;
}

}  // namespace

// What a connection shares with the manager's handle on it and with its timers.
struct LinkState {
    // Held while an event is delivered; a dropped link delivers nothing after it is released.
    std::recursive_mutex dispatch;
    bool alive = true;
    std::weak_ptr<DialTestSocketManager> manager;
    // Time-outs may fire on another thread (a FakeClock's); they reach the host through this.
    std::mutex hostLock;
    SocketHost* host = nullptr;
};

// The socket and its time-outs, living on the connection's thread.
class SocketHost : public QObject {
public:
    SocketHost(std::shared_ptr<LinkState> state, QString address, qint32 port, qint64 maxBytes)
        : m_state(std::move(state)), m_address(std::move(address)), m_port(port), m_maxBytes(maxBytes)
    {
        ++g_liveConnections;
        std::lock_guard lock(m_state->hostLock);
        m_state->host = this;
    }

    ~SocketHost() override
    {
        {
            std::lock_guard lock(m_state->hostLock);
            m_state->host = nullptr;
        }
        quiet();
        --g_liveConnections;
    }

    void open()
    {
        m_socket = new QSslSocket(this);
        m_socket->setReadBufferSize(kReadBufferBytes);
        QSslConfiguration tls = m_socket->sslConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        tls.setSslOption(QSsl::SslOptionDisableServerNameIndication, true);
        m_socket->setSslConfiguration(tls);
        QObject::connect(m_socket, &QSslSocket::connected, this, [this] {
            deliver([this](DialTestSocketManager& m) { m.socketConnected(*this); });
        });
        QObject::connect(m_socket, &QSslSocket::bytesWritten, this, [this](qint64 n) { wrote(n); });
        QObject::connect(m_socket, &QSslSocket::readyRead, this, [this] { pump(); });
        QObject::connect(m_socket, &QSslSocket::sslErrors, this, [this] { m_socket->ignoreSslErrors(); });
        QObject::connect(m_socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
            pump();
            close(socketError(e, m_socket->errorString()));
        });
        QObject::connect(m_socket, &QSslSocket::disconnected, this, [this] {
            pump();
            close(socketError(QAbstractSocket::RemoteHostClosedError, QString()));
        });
        const QHostAddress address(m_address);
        if (address.isNull() || m_port < 1 || m_port > 65535) {
            close(dterror::posix(address.isNull() ? EADDRNOTAVAIL : EINVAL));
            return;
        }
        m_socket->connectToHost(address, quint16(m_port));
    }

    void startTls()
    {
        if (!m_closed)
            m_socket->startClientEncryption();
    }

    void write(const QByteArray& bytes)
    {
        if (m_closed || bytes.isEmpty())
            return;
        m_writes.push_back(bytes.size());
        if (m_writes.size() == 1)
            armWrite();
        m_socket->write(bytes);
    }

    void queueRead()
    {
        if (m_closed)
            return;
        if (++m_pendingReads == 1)
            armRead();
        if (m_socket->bytesAvailable() > 0)
            schedulePump();
    }

    // Ends the connection; the manager hears of it later, on this thread.
    void close(std::optional<DTError> error)
    {
        if (m_closed)
            return;
        quiet();
        QMetaObject::invokeMethod(
            this,
            [this, error] { deliver([&error](DialTestSocketManager& m) { m.socketClosed(error); }); },
            Qt::QueuedConnection);
    }

    // The link was dropped: nothing more is said, and the thread ends.
    void shutdown()
    {
        quiet();
        QThread::currentThread()->quit();
    }

    // Runs fn on the host's thread: inline when called there.
    static void post(const std::shared_ptr<LinkState>& state, std::function<void(SocketHost&)> fn)
    {
        std::lock_guard lock(state->hostLock);
        if (SocketHost* host = state->host)
            platform::postTo(host, [host, fn = std::move(fn)] { fn(*host); });
    }

private:
    template <typename Fn>
    void deliver(Fn&& fn)
    {
        std::lock_guard lock(m_state->dispatch);
        if (!m_state->alive)
            return;
        if (const std::shared_ptr<DialTestSocketManager> manager = m_state->manager.lock())
            fn(*manager);
    }

    void quiet()
    {
        m_closed = true;
        m_readTimer.stop();
        m_writeTimer.stop();
        ++m_readGeneration;
        ++m_writeGeneration;
        if (m_socket) {
            QObject::disconnect(m_socket, nullptr, this, nullptr);
            m_socket->abort();
        }
    }

    void wrote(qint64 n)
    {
        m_written += n;
        while (!m_closed && !m_writes.empty() && m_written >= m_writes.front()) {
            m_written -= m_writes.front();
            m_writes.pop_front();
            if (m_writes.empty()) {
                m_writeTimer.stop();
                ++m_writeGeneration;
            } else {
                armWrite();
            }
            // Each written request is followed by a read.
            if (++m_pendingReads == 1)
                armRead();
            deliver([](DialTestSocketManager& m) { m.socketWrote(); });
        }
        if (!m_closed && m_pendingReads > 0 && m_socket->bytesAvailable() > 0)
            schedulePump();
    }

    // Hands what has arrived to the manager, one read at a time, while reads are queued.
    void pump()
    {
        while (!m_closed && m_pendingReads > 0 && m_socket->bytesAvailable() > 0) {
            const QByteArray bytes = m_socket->readAll();
            bool tooLarge = false;
            bool readMore = false;
            --m_pendingReads;
            // What the connection holds once the test has had it is capped, not what it carries:
            // a test that counts a body and drops it as it goes may take any amount.
            deliver([&](DialTestSocketManager& m) {
                readMore = m.socketRead(bytes);
                tooLarge = m.currentData().size() > m_maxBytes;
            });
            if (tooLarge) {
                close(DTError{dterror::NSPOSIXErrorDomain, EFBIG,
                              QStringLiteral("The response passed the limit of %1 bytes.").arg(m_maxBytes)});
                return;
            }
            if (m_closed)
                return;
            if (readMore)
                ++m_pendingReads;
            if (m_pendingReads > 0) {
                armRead();
            } else {
                m_readTimer.stop();
                ++m_readGeneration;
            }
        }
    }

    void schedulePump()
    {
        if (m_pumpQueued)
            return;
        m_pumpQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_pumpQueued = false;
                pump();
            },
            Qt::QueuedConnection);
    }

    void armRead()
    {
        const quint64 generation = ++m_readGeneration;
        m_readTimer.startOnce(std::chrono::milliseconds(DialTestSocketManager::kTimeOutMs), [state = m_state, generation] {
            post(state, [generation](SocketHost& host) {
                if (generation == host.m_readGeneration && host.m_pendingReads > 0)
                    host.close(timedOut("The read timed out."));
            });
        });
    }

    void armWrite()
    {
        const quint64 generation = ++m_writeGeneration;
        m_writeTimer.startOnce(std::chrono::milliseconds(DialTestSocketManager::kTimeOutMs), [state = m_state, generation] {
            post(state, [generation](SocketHost& host) {
                if (generation == host.m_writeGeneration && !host.m_writes.empty())
                    host.close(timedOut("The write timed out."));
            });
        });
    }

    const std::shared_ptr<LinkState> m_state;
    const QString m_address;
    const qint32 m_port;
    const qint64 m_maxBytes;
    QSslSocket* m_socket = nullptr;
    platform::Timer m_readTimer;
    platform::Timer m_writeTimer;
    quint64 m_readGeneration = 0;
    quint64 m_writeGeneration = 0;
    int m_pendingReads = 0;
    std::deque<qint64> m_writes;  // sizes of the writes not yet complete, in order
    qint64 m_written = 0;         // bytes written toward the first of them
    bool m_closed = false;
    bool m_pumpQueued = false;
};

// The manager's handle on its current connection.
class SocketLink {
public:
    SocketLink(std::weak_ptr<DialTestSocketManager> manager, const QString& address, qint32 port)
        : m_state(std::make_shared<LinkState>())
    {
        m_state->manager = std::move(manager);
        m_host = new SocketHost(m_state, address, port, DialDataParser::maxResponseBytes());
        m_thread = new SocketThread(m_host);
        m_host->moveToThread(m_thread);
    }

    ~SocketLink()
    {
        {
            std::lock_guard lock(m_state->dispatch);
            m_state->alive = false;
        }
        if (!m_started) {
            delete m_host;
            delete m_thread;
            return;
        }
        SocketHost* host = m_host;
        platform::postTo(host, [host] { host->shutdown(); });
        reaper().adopt(m_thread);
    }

    // The thread may deliver events from here on; the caller touches nothing of the link after.
    void start()
    {
        m_started = true;
        SocketHost* host = m_host;
        QMetaObject::invokeMethod(host, [host] { host->open(); }, Qt::QueuedConnection);
        m_thread->start();
    }

    void run(std::function<void(SocketHost&)> fn)
    {
        if (QThread::currentThread() == m_thread)
            fn(*m_host);
        else
            SocketHost::post(m_state, std::move(fn));
    }

private:
    std::shared_ptr<LinkState> m_state;
    SocketHost* m_host = nullptr;
    SocketThread* m_thread = nullptr;
    bool m_started = false;
};

}  // namespace dialtest_detail

using dialtest_detail::SocketHost;
using dialtest_detail::SocketLink;

std::shared_ptr<DialTestSocketManager> DialTestSocketManager::create()
{
    return std::shared_ptr<DialTestSocketManager>(new DialTestSocketManager());
}

DialTestSocketManager::DialTestSocketManager() = default;

DialTestSocketManager::~DialTestSocketManager() = default;

void DialTestSocketManager::clearBlocks()
{
    m_completeConnectSucess = nullptr;
    m_completeSendRequestSucess = nullptr;
    m_completeSpeedTestResponseData = nullptr;
    m_completeVideoSpeedResponseData = nullptr;
    m_completeWebSpeedResponseData = nullptr;
    m_completeError = nullptr;
}

void DialTestSocketManager::connectSocket(const QString& host, qint32 port)
{
    m_link.reset();  // the previous connection says nothing more
    auto link = std::make_shared<SocketLink>(weak_from_this(), host, port);
    m_link = link;
    link->start();
}

void DialTestSocketManager::writeData()
{
    if (const std::shared_ptr<SocketLink> link = m_link)
        link->run([bytes = sendData()](SocketHost& host) { host.write(bytes); });
}

void DialTestSocketManager::disConnect()
{
    if (const std::shared_ptr<SocketLink> link = m_link)
        link->run([](SocketHost& host) { host.close(std::nullopt); });
}

QByteArray DialTestSocketManager::sendData() const
{
    const HtmlPage page = m_baseRequest ? *m_baseRequest : HtmlPage();
    const QString text = QLatin1String("GET ") + page.path + QLatin1String(" HTTP/1.1\r\n") +
                         QLatin1String("Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/png,"
                                       "image/webp,*/*;q=0.8\r\n"
                                       "Accept-Encoding: gzip,deflate, sdch\r\n"
                                       "Accept-Language: zh-CN,zh;q=0.8\r\n"
                                       "Cache-Control: no-cache\r\n"
                                       "Encoding: UTF-8\r\n"
                                       "Connection: keep-alive\r\n"
                                       "HOST: ") +
                         page.server +
                         QLatin1String("\r\n"
                                       "User-Agent: Mozilla/5.0 (iPhone; CPU iPhone OS 6_0 like Mac OS X) "
                                       "AppleWebKit/536.26 (KHTML, like Gecko) Version/6.0 Mobile/10A403 "
                                       "Safari/8536.25\r\n"
                                       "\r\n");
    return text.toUtf8();
}

int DialTestSocketManager::liveConnections() { return dialtest_detail::g_liveConnections.load(); }

void DialTestSocketManager::socketConnected(SocketHost& host)
{
    if (m_baseRequest && m_baseRequest->protocl == QLatin1String("https"))
        host.startTls();
    host.write(sendData());
    host.queueRead();
    if (const auto block = m_completeConnectSucess)
        block(true);
}

void DialTestSocketManager::socketWrote()
{
    if (const auto block = m_completeSendRequestSucess)
        block(true);
}

bool DialTestSocketManager::socketRead(const QByteArray& bytes)
{
    if (m_isTimeOut)
        return false;
    m_currentData.append(bytes);
    DataBlock block;
    switch (m_type) {
    case kSpeedType:
        block = m_completeSpeedTestResponseData;
        break;
    case kVideoType:
        block = m_completeVideoSpeedResponseData;
        break;
    case kWebType:
        block = m_completeWebSpeedResponseData;
        break;
    default:
        break;
    }
    if (block) {
        const QByteArray data = m_currentData;  // shares, does not copy
        block(data);
    }
    return true;
}

void DialTestSocketManager::socketClosed(const std::optional<DTError>& error)
{
    if (const auto block = m_completeError)
        block(error);
}
