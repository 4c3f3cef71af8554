#pragma once
// Stand-in line servers for the ping and timing tests: one per loopback address 127.0.0.2 to
// 127.0.0.5, all on one kernel-chosen port that stands in for the probe port; and, where echoes
// answer on loopback, a peer in a network namespace of its own that ignores echoes, so that the
// fetch on the probe port is what answers.
#include "DialTest/DTPinger.h"
#include "DialTest/NetnsFixture.h"
#include "devservice/LineServer.h"
#include "platform/Dispatch.h"
#include "platform/Settings.h"
#include "support/ScriptedHttpServer.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QThread>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace connectiontest {

// A line server on a thread of its own, so that its delay holds whatever the main loop is doing.
class ThreadedLineServer {
public:
    ThreadedLineServer()
    {
        m_thread.start();
        m_server->moveToThread(&m_thread);
    }
    ~ThreadedLineServer()
    {
        runAndWait([s = m_server] { delete s; });
        m_thread.quit();
        m_thread.wait();
    }
    ThreadedLineServer(const ThreadedLineServer&) = delete;
    ThreadedLineServer& operator=(const ThreadedLineServer&) = delete;

    template <class Fn>
    auto onThread(Fn fn)
    {
        decltype(fn(*m_server)) result{};
        runAndWait([&, server = m_server] { result = fn(*server); });
        return result;
    }
    bool listen(const QString& address, quint16 port)
    {
        return onThread([&](devservice::LineServer& s) { return s.listen(QHostAddress(address), port); });
    }
    quint16 port()
    {
        return onThread([](devservice::LineServer& s) { return s.port(); });
    }
    void setDelay(int ms)
    {
        onThread([ms](devservice::LineServer& s) {
            s.setResponseDelay(ms);
            return true;
        });
    }
    int served()
    {
        return onThread([](devservice::LineServer& s) { return s.served(); });
    }
    qint64 lastAnsweredNs()
    {
        return onThread([](devservice::LineServer& s) { return s.lastAnsweredNs(); });
    }

private:
    // Runs fn on the server's thread and waits for it, through hand-offs the thread sanitizer sees.
    void runAndWait(const std::function<void()>& fn)
    {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        platform::postTo(m_server, [&] {
            fn();
            std::lock_guard lock(mutex);
            done = true;
            cv.notify_all();
        });
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return done; });
    }

    QThread m_thread;
    devservice::LineServer* m_server = new devservice::LineServer;
};

inline bool nothingListensOn(const QString& address, quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress(address), port);  // closed again at once: connections are refused
}

// Servers on 127.0.0.2 to 127.0.0.5 at one port, which the probe-port setting names while they live.
class LineServerSet {
public:
    static inline const QStringList kAddresses = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};

    // Answers false when no port was free on every address.
    bool start()
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            servers.clear();
            servers.push_back(std::make_unique<ThreadedLineServer>());
            if (!servers.front()->listen(kAddresses.front(), 0))
                return false;
            port = servers.front()->port();
            bool all = true;
            for (qsizetype i = 1; i < kAddresses.size() && all; ++i) {
                servers.push_back(std::make_unique<ThreadedLineServer>());
                all = servers.back()->listen(kAddresses.at(i), port);
            }
            if (all) {
                platform::settings::setOverride(QStringLiteral("lines/probePort"), port);
                return true;
            }
        }
        return false;
    }
    ~LineServerSet() { platform::settings::setOverride(QStringLiteral("lines/probePort"), QVariant()); }

    ThreadedLineServer& at(const QString& address) { return *servers.at(size_t(kAddresses.indexOf(address))); }

    quint16 port = 0;
    std::vector<std::unique_ptr<ThreadedLineServer>> servers;
};

// Whether this process can send ICMP echoes at all; without, every echo fails at once.
inline bool echoesWork()
{
    DTError error;
    return dtecho::openSocket(QAbstractSocket::IPv4Protocol, &error) != nullptr;
}

// A host that stays silent to echoes and answers (or refuses) a fetch on the probe port: with no
// echo socket, a loopback address; with one, a peer in a namespace that ignores echoes, linked to
// the private namespace the test runs in (see dialtest::runsInPrivateNetwork).
class SilentHost {
public:
    // Empty on success, else why the host cannot be made (a reason to skip).
    QString start(const QString& loopbackAddress, quint16 port, bool serve)
    {
        if (!echoesWork()) {
            host = loopbackAddress;
            if (!serve && !nothingListensOn(host, port))
                return "something listens on " + host;
            return {};
        }
        if (QString why = dialtest::namespaceUnavailableReason(); !why.isEmpty())
            return "echoes answer on loopback, and a peer that ignores them needs a namespace: " + why;
        m_ns = std::make_unique<dialtest::NetworkNamespace>();
        if (!m_ns->ok())
            return m_ns->error();
        QString why;
        const auto link = m_ns->linkFromPrivateNetwork(&why);
        if (!link)
            return why;
        host = link->peerAddress;
        if (serve) {
            const int fd = m_ns->socketIn(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            addr.sin_addr.s_addr = htonl(QHostAddress(host).toIPv4Address());
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
                !m_server.listenOn(fd))
                return "cannot serve inside the namespace";
            m_server.route("/", testsupport::ScriptedReply::status(404));
        }
        if (!m_ns->writeProc("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"))
            return "cannot make the peer ignore echoes";
        return {};
    }

    ~SilentHost()
    {
        m_server.close();
        m_ns.reset();
    }

    QString host;

private:
    std::unique_ptr<dialtest::NetworkNamespace> m_ns;
    testsupport::ScriptedHttpServer m_server;
};

}  // namespace connectiontest
