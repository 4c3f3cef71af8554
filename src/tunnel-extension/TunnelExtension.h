#pragma once
// The tunnel's life on Linux. It serves the local proxy (HTTP and SOCKS5 on 127.0.0.1) that
// routes each connection by the configuration's rules and carries the proxied ones to the line
// servers; while it runs, the desktop's proxy setting points at that port. At the start it also
// measures how long a TCP connection to each line server takes (a few at a time): the fastest
// is tried first, the measurements become runtime log entries and history, and the outcome is
// reported as a tunnel code. Counters, history and results go to the app group; the app-group
// requests are honoured while it runs.
#include "DesktopProxy.h"
#include "FlowLedger.h"
#include "LocalProxy.h"
#include "NameResolver.h"
#include "StartOptions.h"

#include "platform/netext/AppGroupDefaults.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

// App-group keys of this extension beyond the shared channel.
namespace extensionkeys {
// {"host": "127.0.0.1", "port": the local proxy's port}
inline constexpr char kLocalProxy[] = "local_proxy";
// The process id of the running extension, so its guard knows whose status it may end.
inline constexpr char kExtensionPid[] = "extension_pid";
}  // namespace extensionkeys

// Tunnel codes of the code table that this extension reports.
namespace tunnelcodes {
inline constexpr int kServerUnreachable = 1;  // no line server took a connection
inline constexpr int kServerReached = 2;
inline constexpr int kConnectionFault = 5;  // a line server closed or broke a connection unanswered
inline constexpr int kNetworkFault = 7;     // the desktop found here did not take its proxy setting
inline constexpr int kLineError = 105;      // no entry of the configuration can carry anything
}  // namespace tunnelcodes

class TunnelExtension : public QObject {
    Q_OBJECT
public:
    explicit TunnelExtension(StartOptions options, QObject* parent = nullptr);
    ~TunnelExtension() override;

    // Opens the local proxy, records the start in the app group, points the desktop at the proxy
    // and reports "connected"; then measures the servers. False (after saying why) when the
    // proxy cannot listen, or when a desktop found here does not take the proxy setting (its
    // programs would not use the tunnel): that one is reported as a result and closes the tunnel.
    bool start();
    // A requested stop: restores the desktop, records the stop and quits with 0.
    void stop();
    // Takes the app group's "filter_config" now, as the next poll would.
    void takeConfiguration();
    // Whether it has reported "connected" (and not closed since).
    bool isConnected() const { return m_connected && !m_stopping; }
    // Hears every line the extension says on its standard output, after it is written there.
    void setListener(std::function<void(const QByteArray&)> listener) { m_listener = std::move(listener); }

    // Where the previous desktop setting is kept for a group.
    static QString desktopSavePath(const QString& groupId);
    // What the guard does once the extension is gone without having cleaned up: puts the
    // desktop back and ends the "started" status, unless another run has taken over since.
    static void cleanUpAfter(const QString& groupId, qint64 extensionPid);

private:
    struct Measurement {
        ProxyServer server;
        QString address;  // the address actually reached
        qint64 delayMs = -1;
    };

    void measureServers();
    void startProbes();
    void startProbe(const ProxyServer& server);
    void onMeasured(const QList<Measurement>& results);
    void report(int code);
    void reportLine(int code, const QString& why);
    void closeByItself(int code, const QString& message);
    void failStart(int code, const QString& why);
    void cleanUp();
    void poll();
    void writeTotalFlow();
    void writeIpFlow();
    void flushHistory();
    void appendLines(const char* key, const QStringList& lines, int keep);
    void debug(const QString& text);
    void tell(const QByteArray& line);
    QString nextTick();
    void sendDatagram(int code);
    QStringList decodeHistory() const;
    void startGuard();
    tunnel::ProxySettings proxySettings(const TunnelSettings& settings) const;
    void onLineTaken(const ProxyServer& line, const QByteArray& host, qint64 delayMs, bool firstChoice);

    StartOptions m_options;
    TunnelSettings m_settings;
    std::unique_ptr<platform::AppGroupDefaults> m_defaults;
    QList<ProxyServer> m_servers;
    QList<Measurement> m_measurements;
    qsizetype m_nextServer = 0;  // the first server not probed yet
    int m_openProbes = 0;
    int m_mostOpenProbes = 0;
    int m_probeTimeoutMs = 5000;
    bool m_measuring = false;
    QTimer m_pollTimer;
    QTimer m_totalFlowTimer;
    QTimer m_ipFlowTimer;
    QString m_lastFilterConfig;
    QVariant m_lastClearTick;
    int m_ticks = 0;
    bool m_stopping = false;
    bool m_cleanedUp = false;
    int m_lastLineCode = 0;
    bool m_firstProxiedLogged = false;
    qint64 m_trimmedAfter = 0;  // the connections taken when the heap was last given back

    tunnel::FlowLedger m_ledger;
    std::unique_ptr<tunnel::NameResolver> m_resolver;
    std::unique_ptr<tunnel::LocalProxy> m_proxy;
    std::unique_ptr<tunnel::DesktopProxy> m_desktop;
    int m_guardPipe = -1;  // write end; its close tells the guard this process is gone
    bool m_connected = false;
    std::function<void(const QByteArray&)> m_listener;
};
