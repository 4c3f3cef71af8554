#pragma once
// The line servers' proxy: one shadowsocks-libev ss-server per line address, with the key and
// cipher that the stand-in's authority records carry, so that a client connects for real. Only
// where the program is installed; loopback addresses only.
#include <QHostAddress>
#include <QProcess>

#include <functional>
#include <memory>
#include <vector>

namespace devservice {

// The port of every line in the line list, and the proxy settings inside its authority record.
inline constexpr quint16 kLineProxyPort = 8388;
inline constexpr char kLineProxyKey[] = "dev-proxy-key";
inline constexpr char kLineProxyCipher[] = "aes-256-cfb";

// The proxy port the line list gives for a line address: the one a proxy of this process
// reported for it, else kLineProxyPort. Any thread.
quint16 lineProxyPort(const QString& address);
void setLineProxyPort(const QString& address, quint16 port);

class LineProxies {
public:
    // The port the server listens on, or 0 when it ended or did not listen in time.
    using Listening = std::function<void(quint16 port)>;

    ~LineProxies();

    // The ss-server program, empty when it is not installed.
    static QString program();
    // Starts ss-server on address:port (0: a port the kernel picks) and returns at once; false
    // when it is not installed or the address is not a loopback one. listening is told later,
    // on this thread, once the server takes connections or has failed to.
    bool start(const QHostAddress& address, quint16 port = kLineProxyPort, Listening listening = {});

private:
    std::vector<std::unique_ptr<QProcess>> m_servers;
};

}  // namespace devservice
