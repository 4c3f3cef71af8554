#pragma once
// The tunnel's life on Linux. It carries no traffic: it measures how long a TCP connection to
// each configured server takes (a few connections at a time), keeps those measurements as
// runtime log entries and history, reports the outcome as a tunnel code, and honours the
// app-group requests while it runs.
#include "StartOptions.h"

#include "platform/netext/AppGroupDefaults.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <memory>

class TunnelExtension : public QObject {
    Q_OBJECT
public:
    explicit TunnelExtension(StartOptions options, QObject* parent = nullptr);

    // Records the start in the app group and reports "connected"; then measures the servers.
    void start();
    // A requested stop: records the stop and quits with 0.
    void stop();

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
    void closeByItself(int code, const QString& message);
    void poll();
    void writeTotalFlow();
    void writeIpFlow();
    void appendLines(const char* key, const QStringList& lines, int keep);
    void debug(const QString& text);
    QString nextTick();
    void sendDatagram(int code);
    QStringList decodeHistory() const;

    StartOptions m_options;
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
};
