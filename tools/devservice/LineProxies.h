#pragma once
// The line servers' proxy: one shadowsocks-libev ss-server per line address, with the key and
// cipher that the stand-in's authority records carry, so that a client connects for real. Only
// where the program is installed; loopback addresses only.
#include <QHostAddress>
#include <QObject>
#include <QProcess>

#include <memory>
#include <vector>

namespace devservice {

// The port of every line in the line list, and the proxy settings inside its authority record.
inline constexpr quint16 kLineProxyPort = 8388;
inline constexpr char kLineProxyKey[] = "dev-proxy-key";
inline constexpr char kLineProxyCipher[] = "aes-256-cfb";

class LineProxies {
public:
    ~LineProxies();

    // The ss-server program, empty when it is not installed.
    static QString program();
    // Starts ss-server on address:port and waits until it listens; false when it is not
    // installed, the address is not a loopback one, or it cannot listen.
    bool start(const QHostAddress& address, quint16 port = kLineProxyPort);
    int running() const { return int(m_servers.size()); }

private:
    std::vector<std::unique_ptr<QProcess>> m_servers;
};

}  // namespace devservice
