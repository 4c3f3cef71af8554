#pragma once
// Network namespaces made by the tests (root only), and a stub DNS server that answers from a
// table, with a delay where asked, from a socket inside such a namespace.
#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>
#include <thread>

namespace dialtest {

// Why this process cannot make network namespaces; empty when it can.
QString namespaceUnavailableReason();

// Whether the calling test goes on in this process. A test whose code under test shares a network
// with a namespaced peer must not do so in the machine's namespace: unless this process already
// lives in one of its own, the test runs again, alone, in a child made in a fresh namespace, with
// its output relayed and its outcome (pass, failure or skip) recorded here; the caller then
// returns. Where no namespace can be made the test goes on here, to skip by itself.
bool runsInPrivateNetwork();

class NetworkNamespace {
public:
    // hosts and resolv.conf texts are bound over the system's for commands run through exec().
    NetworkNamespace(const QString& hostsText = QString(), const QString& resolvText = QString());
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool ok() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }
    const QString& name() const { return m_name; }

    // Runs a command inside the namespace; its standard output, or none when it failed.
    std::optional<QByteArray> exec(const QStringList& command) const;
    // "ip -n NAME ..." ; false (with the reason in *why) when it failed.
    bool ip(const QStringList& args, QString* why = nullptr) const;
    // Opens a socket inside the namespace; this process stays where it is. -1 on failure.
    int socketIn(int domain, int type, int protocol) const;
    bool writeProc(const QString& path, const QString& value) const;

    // A link into this namespace from the private one this process lives in (see
    // runsInPrivateNetwork); refused in the machine's own namespace. The two ends' addresses.
    struct Link {
        QString ownAddress;
        QString peerAddress;
    };
    std::optional<Link> linkFromPrivateNetwork(QString* why = nullptr);

private:
    QString m_name;
    QString m_error;
    QString m_ownLink;
};

// Runs a program (not through a shell); its standard output, or none on failure.
std::optional<QByteArray> run(const QString& program, const QStringList& args, QString* why = nullptr);

class StubDnsServer {
public:
    struct Entry {
        QList<QHostAddress> addresses;
        int delayMs = 0;  // before answering A queries
    };
    // Serves on a bound UDP socket it takes over; names not in the table get NXDOMAIN.
    StubDnsServer(int fd, QMap<QString, Entry> table);
    ~StubDnsServer();

private:
    void serve();
    QByteArray answer(const QByteArray& query, int* delayMs) const;

    int m_fd;
    int m_stop[2] = {-1, -1};
    QMap<QString, Entry> m_table;
    std::thread m_thread;
};

}  // namespace dialtest
