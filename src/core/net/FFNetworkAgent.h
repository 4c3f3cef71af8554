#pragma once
// Times how fast each line server starts answering: one small fixed file is fetched from every
// server at once, and each server is reported with the time from the start of its fetch (the
// connect) to the first byte of the response. Each fetch is its own plain HTTP/1.1 exchange on a
// socket, so that nothing but the server and the path to it is in that time. Callers match a
// report to their line by host and port text.
//
// Call it on the main thread. The fetches run on a thread of the prober's own, all at once over
// non-blocking sockets, and the times are taken there, so a busy main loop does not lengthen them;
// every report is made on the main thread. A host given by name is looked up before its connect,
// each on a thread of its own, and the time and the time-out start at the connect. Destroying or
// cancelling a prober never waits: lookups and fetches still running are abandoned.
#include <QNetworkReply>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

struct FFNetworkAgentError {
    QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
    QString description;
    QUrl failingUrl;
};

class QObject;

class FFNetworkAgent {
public:
    // (response URL or the failing URL, the line's port as decimal text, the error, milliseconds)
    using Block = std::function<void(const QUrl& url, const QString& port,
                                     const std::optional<FFNetworkAgentError>& error, double milliseconds)>;

    // The fixed file every line server serves on the probe port.
    static const QString kProbeFileName;
    static constexpr int kTimeoutMilliseconds = 3000;

    // The probe port (Key::LineProbePort); the built-in port where the configured one is no port.
    static quint16 probePort();
    // What the line servers answer for the probe file.
    static QByteArray probeFileContent();
    static QUrl probeUrl(const QString& host);

    FFNetworkAgent();
    ~FFNetworkAgent();
    FFNetworkAgent(const FFNetworkAgent&) = delete;
    FFNetworkAgent& operator=(const FFNetworkAgent&) = delete;

    Block block() const { return m_block; }
    void setBlock(Block block) { m_block = std::move(block); }

    // One fetch per item, all at once. Items are line models (ModelPtr of WISDServerLineInfo) or
    // dictionaries with "host" and "port"; the probe port is used whatever the item's own port.
    void startTasks(const QVariantList& items);
    // Cancels every fetch still running and drops the callback: nothing is reported afterwards.
    void cancelAll();

private:
    struct Fetches;
    void report(const QUrl& url, const QString& port, const std::optional<FFNetworkAgentError>& error,
                double milliseconds);

    Block m_block;
    bool m_cancelled = false;
    std::unique_ptr<QObject> m_mainContext;  // reports queued to a prober already gone are dropped
    std::shared_ptr<Fetches> m_fetches;      // shared with the fetch loop and the lookups
};
