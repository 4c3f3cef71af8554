#pragma once
// The tunnel's control channel, which outlives the client that started the tunnel: an owner-only
// Unix stream socket per configuration, made by the extension once it has its options. Any later
// client of the same user reaches the running tunnel through it; a peer of another user is closed
// without an answer, whatever it sends. Lines are the words of protocol:: (Tunnel.h): a client asks
// "status", "alive?", "filter_config" or "stop"; the extension pushes "connected", "reasserting" and,
// before an exit nobody asked for, "error <reason>" to every connected client.
#include "platform/netext/Tunnel.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <sys/types.h>

class QSocketNotifier;

namespace platform::netext::control {

// The environment variable that names the configuration to the extension it launches.
inline constexpr char kConfigurationVariable[] = "VELMO_TUNNEL_CONFIGURATION";

// Where the socket of a configuration lives: "<data root>/Tunnels/<identifier>.sock", or, when
// that is longer than a socket address holds, a hashed name in $XDG_RUNTIME_DIR. Empty, with the
// reason, when neither fits, the identifier is not a plain name, or the folder exists but is not
// the user's own alone (another user could put a socket of theirs there). Creates nothing.
QString socketPath(const QString& configurationId, QString* error = nullptr);
// The folder of socketPath (or of any file beside it), created owner-only; false, with the reason,
// when it cannot be made or is not the user's own alone.
bool ensureSocketFolder(const QString& socketPath, QString* error = nullptr);
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
};
// The kernel's word on who is at the other end of a connected Unix socket.
std::optional<PeerCredentials> peerCredentials(int fd);

// A process held through a pidfd: a signal sent through it never reaches a later process that was
// given the same number. Owns the descriptor; moved, never copied.
class HeldProcess {
public:
    HeldProcess() = default;
    HeldProcess(int pidfd, pid_t pid) : m_pidfd(pidfd), m_pid(pid) {}
    HeldProcess(HeldProcess&& other) noexcept;
    HeldProcess& operator=(HeldProcess&& other) noexcept;
    HeldProcess(const HeldProcess&) = delete;
    HeldProcess& operator=(const HeldProcess&) = delete;
    ~HeldProcess();
    explicit operator bool() const { return m_pidfd >= 0; }
    pid_t pid() const { return m_pid; }
    // False when nothing is held or the process is gone.
    bool signal(int signal) const;

private:
    int m_pidfd = -1;
    pid_t m_pid = 0;
};

// The process, held, when it is this user's and runs `program` (or the binary that was at its path
// before an upgrade replaced or removed it); empty otherwise, or when it is gone. `held`, when
// given, is the process already held (from the peer's credentials); else `pid` is opened.
HeldProcess holdExtension(pid_t pid, const QString& program, HeldProcess held = {});

// What a client found at a configuration's socket.
struct Probe {
    enum class Outcome { None, Answered, Silent };
    Outcome outcome = Outcome::None;
    VpnStatus status = VpnStatus::Disconnected;  // Connecting, Connected or Reasserting when answered
    int fd = -1;                                 // the open connection when answered; the caller owns it
    pid_t pid = 0;                               // the extension's process (Answered and Silent)
    QByteArray rest;                             // what came after the answer
    QString error;                               // the extension's last "error" line, if it sent one
    HeldProcess process;                         // the peer, held before the connection closed (Silent)
};
// Connects, checks that the peer is this user, asks the status and waits for the answer, all
// within `bound`: the connect does not block, and a listener whose queue is full is tried again
// until the bound. Blocks the calling thread for at most that long, so it belongs on a worker.
// Silent with no pid: a listener held the path but never took the connection.
Probe probe(const QString& socketPath, std::chrono::milliseconds bound);

// How the listeners of a socket file are read: the kernel's socket diagnostics tell the very file a
// socket is bound to; the socket table (/proc/net/unix), for a kernel without them, only its path.
enum class ListenerReading { Diagnostics, Table };
// The inodes of the sockets that listen on the socket file now at the path; none when the reading
// cannot tell (no diagnostics from the kernel, or several listeners at the path in the table, one
// bound there before the file was replaced).
std::optional<std::vector<quint64>> listenersAt(const QString& socketPath, ListenerReading reading);
// The listeners that the socket table's text gives at exactly the path.
std::vector<quint64> listenersInTable(const QByteArray& table, const QByteArray& path);

// The process of this user, running `program`, that listens on the socket file now at the path
// (from the kernel's socket diagnostics, else the socket table, and the processes' open files); 0
// when there is none or it cannot be told.
pid_t listeningProcess(const QString& socketPath, const QString& program);

// The extension's side: listens at the path and serves the commands through the handlers.
class Server : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        std::function<QByteArray()> status;  // the answer to "status"
        std::function<void()> takeConfiguration;
        std::function<void()> stop;
    };
    explicit Server(Handlers handlers, QObject* parent = nullptr);
    ~Server() override;

    // Replaces a socket that nobody answers at any more. False with the reason when it cannot,
    // and when a tunnel of this user still answers there (anotherServes()).
    bool listen(const QString& path, QString* error);
    bool anotherServes() const { return m_anotherServes; }
    QString path() const { return m_path; }
    // To every client connected now.
    void broadcast(const QByteArray& line);
    int clientCount() const;

private:
    struct Client;
    void accept();
    void makeRoom();
    Client* find(int fd, quint64 serial) const;
    void readFrom(int fd, quint64 serial);
    void serve(int fd, const QByteArray& line);
    void drop(int fd);
    void send(int fd, const QByteArray& line);

    Handlers m_handlers;
    QString m_path;
    int m_listener = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    QSocketNotifier* m_acceptNotifier = nullptr;
    bool m_anotherServes = false;
    quint64 m_nextSerial = 0;
    std::vector<std::unique_ptr<Client>> m_clients;
};

}  // namespace platform::netext::control
