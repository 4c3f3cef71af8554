#pragma once
// For tests of what a name lookup that never ends does to the main thread.
//
// BlackHoleResolver: a DNS server on a loopback address that takes queries and never answers,
// and a resolv.conf naming it alone. Entered, that file is bound over /etc/resolv.conf in a mount
// namespace of the calling thread's own: lookups made by that thread and by the threads it starts
// afterwards (and by the processes they start) go to it; the machine's resolv.conf and every
// other thread stay as they were. The namespace is never left, so enter it in a process of its
// own (a death test's child). Not entered, launcher() runs one program in such a namespace.
// Needs root.
//
// MainThreadWatchdog: a timer on the main loop that measures its own lateness.
#include <QElapsedTimer>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace testsupport {

class BlackHoleResolver {
public:
    // timeoutSeconds: how long the resolver library waits for the server before it gives up.
    enum class Scope { ThisThread, LaunchedPrograms };

    explicit BlackHoleResolver(int timeoutSeconds = 2, Scope scope = Scope::ThisThread)
    {
        if (geteuid() != 0) {
            m_error = QStringLiteral("a mount namespace of one's own needs root");
            return;
        }
        // Port 53 on a loopback address of its own, as a nameserver line names no port.
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        for (int attempt = 0; attempt < 50 && m_fd >= 0 && m_address.isEmpty(); ++attempt) {
            const quint32 host = (127u << 24) | (53u << 16) | QRandomGenerator::global()->bounded(1u, 0xfffeu);
            sockaddr_in in{};
            in.sin_family = AF_INET;
            in.sin_port = htons(53);
            in.sin_addr.s_addr = htonl(host);
            if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&in), sizeof in) == 0) {
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
                m_address = QString::fromLatin1(text);
            }
        }
        if (m_address.isEmpty()) {
            m_error = QStringLiteral("no loopback address with port 53 free");
            return;
        }
        m_conf = m_dir.filePath(QStringLiteral("resolv.conf"));
        QFile conf(m_conf);
        if (!m_dir.isValid() || !conf.open(QIODevice::WriteOnly) ||
            conf.write(QStringLiteral("nameserver %1\noptions timeout:%2 attempts:1\n")
                           .arg(m_address)
                           .arg(std::max(1, timeoutSeconds))
                           .toLatin1()) < 0) {
            m_error = QStringLiteral("cannot write the resolver configuration");
            return;
        }
        conf.close();
        if (scope == Scope::LaunchedPrograms)
            return;
        // Private first, so that the bind below never reaches the namespace it came from.
        const char* step = "unshare";
        bool done = ::unshare(CLONE_NEWNS) == 0;
        if (done) {
            step = "private mounts";
            done = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        }
        if (done) {
            step = "bind";
            done = ::mount(QFile::encodeName(m_conf).constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
        }
        if (!done)
            m_error = QStringLiteral("cannot bind the resolver configuration (%1): %2")
                          .arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(errno)));
    }
    ~BlackHoleResolver()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    BlackHoleResolver(const BlackHoleResolver&) = delete;
    BlackHoleResolver& operator=(const BlackHoleResolver&) = delete;

    bool ok() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }
    const QString& address() const { return m_address; }
    // The program and arguments that run program with arguments under this resolver.
    QStringList launcher(const QString& program, const QStringList& arguments = {}) const
    {
        return QStringList{QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
                           QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("mount --bind \"$0\" /etc/resolv.conf && exec \"$@\""), m_conf,
                           program} +
               arguments;
    }
    // Whether a query has arrived (they are kept, unanswered).
    bool queried() const
    {
        pollfd p{m_fd, POLLIN, 0};
        return m_fd >= 0 && ::poll(&p, 1, 0) == 1;
    }

private:
    int m_fd = -1;
    QString m_address;
    QTemporaryDir m_dir;
    QString m_conf;
    QString m_error;
};

class MainThreadWatchdog {
public:
    static constexpr int kTickMs = 10;

    MainThreadWatchdog()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 queued = queuedMs();
            // Time the thread stood ready while other processes had the cores is the machine's load,
            // not a wait of the loop: a busy test run must not read as a blocked main thread.
            m_worstLateMs = std::max(m_worstLateMs, m_since.restart() - kTickMs - (queued - m_queuedMs));
            m_queuedMs = queued;
        });
        m_queuedMs = queuedMs();
        m_since.start();
        m_timer.start();
    }

    // The longest the loop kept a tick waiting beyond its interval, so far.
    qint64 worstLateMs() const
    {
        return std::max(m_worstLateMs, m_since.elapsed() - kTickMs - (queuedMs() - m_queuedMs));
    }

private:
    // How long the calling thread has waited on a run queue, from the kernel's scheduler counts
    // (0 where they are not kept).
    static qint64 queuedMs()
    {
        QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> fields = stat.readAll().split(' ');
        return fields.size() > 1 ? fields.at(1).trimmed().toLongLong() / 1000000 : 0;
    }

    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_worstLateMs = 0;
    qint64 m_queuedMs = 0;
};

}  // namespace testsupport
