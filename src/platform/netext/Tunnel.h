#pragma once
// Tunnel configurations and their connections. A configuration is kept in a file under the data
// root; each saved configuration has one connection whose status follows the tunnel extension
// process: start launches it with the options handed over its standard input (never on the
// command line), the process reports "connected" on its standard output, stop asks it to end,
// and its exit is the end of the tunnel. A process that ends without a stop leaves an error.
// The tunnel outlives the client: a connection made while an extension of its configuration
// runs finds it through the configuration's control socket (ControlChannel.h) and drives it over
// that socket with the same words, as it drives one it launched over its pipes.
//
// Every status change is posted on the main thread as kVpnStatusDidChangeNotification with the
// connection as object (TunnelConnection*) and {"status": int, "configuration": identifier,
// "error": text}, and emitted as TunnelConnection::statusChanged.
#include "platform/Async.h"
#include "platform/Timer.h"

#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace platform::netext {

namespace control {
struct Probe;
}

// Raw values: a higher value is the "later" status when several connections are compared.
enum class VpnStatus : int {
    Invalid = 0,
    Disconnected = 1,
    Connecting = 2,
    Connected = 3,
    Reasserting = 4,
    Disconnecting = 5,
};
QString statusName(VpnStatus status);

inline constexpr char kVpnStatusDidChangeNotification[] = "VpnStatusDidChangeNotification";

// The words the extension process and the connection exchange.
namespace protocol {
inline constexpr char kStopLine[] = "stop";             // standard input, after the options line
inline constexpr char kConnectedLine[] = "connected";   // standard output
inline constexpr char kReassertingLine[] = "reasserting";
inline constexpr char kErrorPrefix[] = "error ";         // standard output: the reason of the exit that follows
inline constexpr char kAliveQuery[] = "alive?";         // standard input, while the tunnel runs
inline constexpr char kAliveAnswer[] = "alive";          // standard output, the answer to each query
// Standard input or the control channel: take the app group's "filter_config" now.
inline constexpr char kFilterConfigCommand[] = "filter_config";
inline constexpr char kConfiguredAnswer[] = "configured";
// Control channel only: the tunnel's state, answered "connecting", "connected" or "reasserting".
inline constexpr char kStatusQuery[] = "status";
inline constexpr char kConnectingAnswer[] = "connecting";
}  // namespace protocol

// The extension executable (Key::TunnelExtensionPath); a relative path is taken from the running
// program's folder.
QString extensionPath();

class TunnelConnection : public QObject {
    Q_OBJECT
public:
    QString configurationIdentifier() const { return m_identifier; }
    VpnStatus status() const { return VpnStatus(m_status.load()); }

    // Any thread. Fails with a reason when the configuration is not saved or not enabled, the
    // tunnel is not disconnected, the options do not encode as JSON or the extension is missing.
    bool startTunnel(const QVariantMap& options, QString* error = nullptr);
    // Any thread. Asks the process to end; one that does not end in time is terminated, then
    // killed, each after Key::TunnelStopGraceMs.
    void stopTunnel();

    // Why the last run ended without a stop; empty after a requested stop or before any run.
    QString lastDisconnectError() const;
    // The running extension process, 0 when there is none.
    qint64 processId() const { return m_pid.load(); }
    // Any thread. Tells a running tunnel to take the app group's "filter_config" now.
    void takeConfiguration();

    // Whether the look for a tunnel left running by an earlier client is still pending. Until it
    // ends the status is Disconnected whatever runs, and a start is refused.
    bool isLooking() const { return m_looking.load(); }
    // Any thread. Runs fn on context's thread once the look has ended (later, never inline);
    // dropped when context is destroyed first.
    void whenLooked(QObject* context, std::function<void()> fn);

signals:
    void statusChanged(platform::netext::VpnStatus status);

private:
    friend class TunnelRegistry;
    friend class TunnelConfiguration;
    explicit TunnelConnection(const QString& identifier, VpnStatus initial);

    // At construction, on a worker: a running extension of the configuration that answers within
    // the liveness bound is this connection's tunnel; a silent one is ended.
    void lookForRunning();
    void onLooked(const control::Probe& found);
    void adopt(int fd, const QByteArray& rest, bool connected);
    // The pipe of a launched process or the control socket of a found one: one or none.
    QIODevice* carrier() const;
    void sendLine(const QByteArray& line);
    void beginStop();
    void endCarrier(bool force);  // terminate, or kill
    void onCarrierEnded(const QString& reason);

    void setStatus(VpnStatus status);
    bool exchangeStatus(VpnStatus from, VpnStatus to);
    void announce(VpnStatus status);  // m_statusMutex held
    void launch(const QByteArray& optionsLine, const QString& program);
    void requestStop();
    void onReadyRead();
    void onLine(const QByteArray& line);
    // While connected: asks the process whether it still runs, and ends one that stopped answering.
    void checkAlive();
    void judgeSilence();
    void markInvalid();  // the configuration was removed

    QString m_identifier;
    std::atomic<int> m_status;
    std::atomic<qint64> m_pid{0};
    std::atomic<bool> m_looking{false};
    // Every change of m_status and the posting of its notification happen under it, so the
    // notifications come in the order of the changes. Taken before m_mutex, never after.
    std::mutex m_statusMutex;
    mutable std::mutex m_mutex;
    QString m_lastError;
    std::vector<std::pair<platform::ContextGuard, std::function<void()>>> m_lookWaiters;  // under m_mutex
    // Main thread only.
    QProcess* m_process = nullptr;
    QLocalSocket* m_control = nullptr;
    QByteArray m_stdoutBuffer;
    QString m_reportedError;
    bool m_stopRequested = false;
    bool m_removed = false;
    bool m_everConnected = false;
    QTimer* m_stopTimer = nullptr;
    // Both on the app clock. Its real form is monotonic: a change of the wall clock neither ends a
    // live tunnel nor spares a dead one.
    platform::Timer m_aliveTimer{this};
    platform::Timer m_aliveDeadline{this};  // runs while a query waits for its answer
    bool m_aliveWaiting = false;
    int m_stopStage = 0;
};

class TunnelConfiguration {
public:
    using Ptr = std::shared_ptr<TunnelConfiguration>;
    // Empty error text: success.
    using Completion = std::function<void(const QString& error)>;
    // No list when the file cannot be read; the error says why.
    using LoadAllHandler = std::function<void(std::optional<QList<Ptr>> configurations, const QString& error)>;

    // A new configuration, not saved yet: its connection is Invalid until it is.
    static Ptr create();
    // Completions run later on the main thread.
    static void loadAllFromPreferences(LoadAllHandler handler);
    void loadFromPreferences(Completion completion);
    // Fails while the setting "tunnel/refuseSave" is true, as a refused configuration would.
    void saveToPreferences(Completion completion);
    void removeFromPreferences(Completion completion);

    QString identifier() const;
    QString localizedDescription() const;
    void setLocalizedDescription(const QString& text);
    QString serverAddress() const;
    void setServerAddress(const QString& text);
    QString providerBundleIdentifier() const;
    void setProviderBundleIdentifier(const QString& text);
    bool isEnabled() const;
    void setEnabled(bool enabled);
    bool isOnDemandEnabled() const;
    void setOnDemandEnabled(bool enabled);

    // Every configuration object of one identifier shares this connection.
    TunnelConnection* connection() const;

    // The file the configurations are kept in.
    static QString storePath();

    struct Fields {
        QString identifier;
        QString localizedDescription;
        QString serverAddress;
        QString providerBundleIdentifier;
        bool enabled = false;
        bool onDemandEnabled = false;
    };
    explicit TunnelConfiguration(const Fields& fields);
    Fields fields() const;

private:
    mutable std::mutex m_mutex;
    Fields m_fields;
};

}  // namespace platform::netext
