#include "platform/netext/Tunnel.h"

#include "platform/netext/ControlChannel.h"

#include "platform/Async.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <csignal>
#include <map>
#include <unistd.h>
#include <utility>

Q_LOGGING_CATEGORY(lcTunnel, "velmo.tunnel")

namespace platform::netext {

namespace {

constexpr qsizetype kMaxOutputLine = 4096;
constexpr int kOptionsWriteMs = 2000;
constexpr qsizetype kMaxErrorText = 512;

QString storeFile() { return paths::applicationSupport() + QStringLiteral("/tunnel-configurations.json"); }

QJsonObject toJson(const TunnelConfiguration::Fields& f)
{
    return QJsonObject{
        {"identifier", f.identifier},
        {"localizedDescription", f.localizedDescription},
        {"serverAddress", f.serverAddress},
        {"providerBundleIdentifier", f.providerBundleIdentifier},
        {"enabled", f.enabled},
        {"onDemandEnabled", f.onDemandEnabled},
    };
}

TunnelConfiguration::Fields fromJson(const QJsonObject& o)
{
    TunnelConfiguration::Fields f;
    f.identifier = o.value("identifier").toString();
    f.localizedDescription = o.value("localizedDescription").toString();
    f.serverAddress = o.value("serverAddress").toString();
    f.providerBundleIdentifier = o.value("providerBundleIdentifier").toString();
    f.enabled = o.value("enabled").toBool();
    f.onDemandEnabled = o.value("onDemandEnabled").toBool();
    return f;
}

}  // namespace

QString statusName(VpnStatus status)
{
    switch (status) {
    case VpnStatus::Invalid: return QStringLiteral("Invalid");
    case VpnStatus::Disconnected: return QStringLiteral("Disconnected");
    case VpnStatus::Connecting: return QStringLiteral("Connecting");
    case VpnStatus::Connected: return QStringLiteral("Connected");
    case VpnStatus::Reasserting: return QStringLiteral("Reasserting");
    case VpnStatus::Disconnecting: return QStringLiteral("Disconnecting");
    }
    return QStringLiteral("Unknown");
}

QString extensionPath()
{
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(settings::text(settings::Key::TunnelExtensionPath));
}

// One connection per configuration identifier for the whole process, and the configuration file.
class TunnelRegistry {
public:
    static TunnelRegistry& instance()
    {
        // Never destroyed: connections and their processes live as long as the process.
        static auto* registry = new TunnelRegistry;
        return *registry;
    }

    TunnelConnection* connectionFor(const QString& identifier)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_connections.find(identifier);
        if (it != m_connections.end())
            return it->second;
        const VpnStatus initial = savedFields(identifier) ? VpnStatus::Disconnected : VpnStatus::Invalid;
        auto* connection = new TunnelConnection(identifier, initial);
        // Its process and timers belong to the main event loop, whoever asked first.
        if (auto* app = QCoreApplication::instance(); app && connection->thread() != app->thread())
            connection->moveToThread(app->thread());
        m_connections.emplace(identifier, connection);
        // The tunnel may have outlived the client that started it.
        if (initial == VpnStatus::Disconnected)
            connection->lookForRunning();
        return connection;
    }

    std::optional<QList<TunnelConfiguration::Fields>> read(QString* error)
    {
        std::lock_guard lock(m_storeMutex);
        return readLocked(error);
    }

    std::optional<TunnelConfiguration::Fields> savedFields(const QString& identifier)
    {
        std::lock_guard lock(m_storeMutex);
        QString error;
        const auto all = readLocked(&error);
        if (!all)
            return std::nullopt;
        for (const auto& f : *all)
            if (f.identifier == identifier)
                return f;
        return std::nullopt;
    }

    // Changes the stored list under the store lock; false with an error when it cannot.
    bool update(const std::function<bool(QList<TunnelConfiguration::Fields>&, QString*)>& change, QString* error)
    {
        std::lock_guard lock(m_storeMutex);
        auto all = readLocked(error);
        if (!all || !change(*all, error))
            return false;
        QJsonArray list;
        for (const auto& f : *all)
            list.append(toJson(f));
        QSaveFile file(storeFile());
        if (!file.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("The tunnel configurations cannot be saved: %1").arg(file.errorString());
            return false;
        }
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(QJsonDocument(QJsonObject{{"configurations", list}}).toJson());
        if (!file.commit()) {
            *error = QStringLiteral("The tunnel configurations cannot be saved: %1").arg(file.errorString());
            return false;
        }
        return true;
    }

private:
    std::optional<QList<TunnelConfiguration::Fields>> readLocked(QString* error)
    {
        QList<TunnelConfiguration::Fields> result;
        QFile file(storeFile());
        if (!file.exists())
            return result;
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("The tunnel configurations cannot be read: %1").arg(file.errorString());
            return std::nullopt;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
        if (!doc.isObject() || !doc.object().value("configurations").isArray()) {
            *error = QStringLiteral("The tunnel configurations file is damaged");
            return std::nullopt;
        }
        for (const QJsonValue& v : doc.object().value("configurations").toArray()) {
            const auto f = fromJson(v.toObject());
            if (!f.identifier.isEmpty())
                result.append(f);
        }
        return result;
    }

    std::mutex m_mutex;
    std::recursive_mutex m_storeMutex;
    std::map<QString, TunnelConnection*> m_connections;
};

// --- TunnelConnection ---

TunnelConnection::TunnelConnection(const QString& identifier, VpnStatus initial)
    : m_identifier(identifier), m_status(int(initial))
{
}

QString TunnelConnection::lastDisconnectError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

void TunnelConnection::setStatus(VpnStatus status)
{
    std::lock_guard lock(m_statusMutex);
    m_status.store(int(status));
    announce(status);
}

void TunnelConnection::announce(VpnStatus status)
{
    QString error;
    if (status == VpnStatus::Disconnected || status == VpnStatus::Invalid)
        error = lastDisconnectError();
    // Observers hear of it later on the main thread, never inside the call that changed it.
    QPointer<TunnelConnection> self(this);
    dispatchMain([self, status, error, identifier = m_identifier] {
        if (!self)
            return;
        emit self->statusChanged(status);
        NotificationCenter::defaultCenter().postNotification(
            QString::fromLatin1(kVpnStatusDidChangeNotification), QVariant::fromValue(self.data()),
            QVariantMap{{"status", int(status)}, {"configuration", identifier}, {"error", error}});
    });
}

bool TunnelConnection::exchangeStatus(VpnStatus from, VpnStatus to)
{
    std::lock_guard lock(m_statusMutex);
    int expected = int(from);
    if (!m_status.compare_exchange_strong(expected, int(to)))
        return false;
    announce(to);
    return true;
}

bool TunnelConnection::startTunnel(const QVariantMap& options, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        qCWarning(lcTunnel, "tunnel start refused: %s", qPrintable(why));
        return false;
    };
    const auto saved = TunnelRegistry::instance().savedFields(m_identifier);
    if (!saved)
        return fail(QStringLiteral("The tunnel configuration is not saved"));
    if (!saved->enabled)
        return fail(QStringLiteral("The tunnel configuration is disabled"));
    const QString program = extensionPath();
    const QFileInfo info(program);
    if (!info.isFile() || !info.isExecutable())
        return fail(QStringLiteral("The tunnel extension is missing: %1").arg(program));
    const QJsonDocument doc = QJsonDocument::fromVariant(options);
    if (!doc.isObject())
        return fail(QStringLiteral("The start options cannot be handed to the tunnel extension"));
    QByteArray line = doc.toJson(QJsonDocument::Compact);
    line.append('\n');
    {
        std::lock_guard statusLock(m_statusMutex);
        {
            std::lock_guard lock(m_mutex);
            // A tunnel left running may be found yet: a second one must not be started beside it.
            if (m_looking.load())
                return fail(QStringLiteral("A running tunnel is still being looked for"));
            int expected = int(VpnStatus::Disconnected);
            if (!m_status.compare_exchange_strong(expected, int(VpnStatus::Connecting)))
                return fail(QStringLiteral("The tunnel is not disconnected"));
            m_lastError.clear();
        }
        announce(VpnStatus::Connecting);
    }
    postTo(this, [this, line, program] { launch(line, program); });
    return true;
}

void TunnelConnection::lookForRunning()
{
    QString why;
    const QString path = control::socketPath(m_identifier, &why);
    if (path.isEmpty()) {
        qCWarning(lcTunnel, "a running tunnel cannot be looked for: %s", qPrintable(why));
        return;
    }
    // No socket, no tunnel: a start right after this needs no wait.
    if (!QFileInfo::exists(path))
        return;
    m_looking.store(true);
    // A found tunnel is judged as a running one is: a busy machine may take a while to answer,
    // and a tunnel that works must not be lost at the next start.
    const auto bound = std::chrono::milliseconds(settings::limit(settings::Key::TunnelAliveTimeoutMs));
    const QString program = extensionPath();
    // On a worker: the caller is often the main thread, which never waits on a silent peer.
    platform::async(
        [path, bound, program] {
            control::Probe found = control::probe(path, bound);
            if (found.outcome == control::Probe::Outcome::Silent) {
                // No connection, so no word from the kernel on the peer: the socket table names it.
                const pid_t pid = found.process ? found.process.pid() : control::listeningProcess(path, program);
                // Held here, so that the kill later on the connection's thread reaches this process
                // and no other that got its number since; only ever the extension.
                found.process = control::holdExtension(pid, program, std::move(found.process));
                found.pid = found.process.pid();
            }
            return found;
        },
        this, [this](const control::Probe& found) { onLooked(found); });
}

void TunnelConnection::onLooked(const control::Probe& found)
{
    const bool answered = found.outcome == control::Probe::Outcome::Answered;
    if (found.outcome == control::Probe::Outcome::Silent) {
        if (found.process) {
            // Wedged, and the desktop may still point at it: ended like one that stops answering
            // while connected (its guard puts the setting back), so that a connect can start afresh.
            qCWarning(lcTunnel, "the running tunnel extension %lld does not answer: killing it", qint64(found.process.pid()));
            found.process.signal(SIGKILL);
        } else {
            qCWarning(lcTunnel, "a silent listener holds the tunnel's control socket and cannot be named");
        }
    }
    std::vector<std::pair<platform::ContextGuard, std::function<void()>>> waiters;
    VpnStatus now = VpnStatus::Disconnected;
    {
        std::lock_guard statusLock(m_statusMutex);
        {
            std::lock_guard lock(m_mutex);
            now = status();
            if (answered) {
                m_pid.store(found.pid);
                if (now == VpnStatus::Invalid) {
                    // Removed while it was looked for: the found tunnel goes with its configuration.
                    m_removed = true;
                    m_stopRequested = true;
                    now = VpnStatus::Disconnecting;
                } else {
                    now = found.status;
                }
                m_status.store(int(now));
            } else if (found.outcome == control::Probe::Outcome::Silent) {
                m_lastError = QStringLiteral("The running tunnel extension did not answer");
            }
            // Starts are refused until here, so the status is still the one of the look.
            m_looking.store(false);
            waiters = std::exchange(m_lookWaiters, {});
        }
        if (answered)
            announce(now);
    }
    if (answered)
        adopt(found.fd, found.rest, found.status != VpnStatus::Connecting);
    // After the announcement: whoever waited reads the status it set.
    for (auto& [guard, fn] : waiters)
        guard.post(std::move(fn));
}

void TunnelConnection::whenLooked(QObject* context, std::function<void()> fn)
{
    const platform::ContextGuard guard(context);
    {
        std::lock_guard lock(m_mutex);
        if (m_looking.load()) {
            m_lookWaiters.emplace_back(guard, std::move(fn));
            return;
        }
    }
    guard.post(std::move(fn));
}

void TunnelConnection::adopt(int fd, const QByteArray& rest, bool connected)
{
    m_everConnected = connected;
    auto* socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(fd);
        delete socket;
        onCarrierEnded(QStringLiteral("The tunnel extension's control channel could not be opened"));
        return;
    }
    m_control = socket;
    m_stdoutBuffer = rest;
    m_reportedError.clear();
    m_stopStage = 0;
    const VpnStatus now = status();
    connect(socket, &QLocalSocket::readyRead, this, &TunnelConnection::onReadyRead);
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
        if (socket == m_control)
            onCarrierEnded(QStringLiteral("The tunnel extension ended"));
    });
    if (connected && now != VpnStatus::Disconnecting)
        m_aliveTimer.startRepeating(std::chrono::milliseconds(settings::limit(settings::Key::TunnelAliveIntervalMs)),
                                    [this] { checkAlive(); });
    // Stopped between the look and this moment: the stop goes out now.
    if (now == VpnStatus::Disconnecting)
        beginStop();
    if (!m_stdoutBuffer.isEmpty())
        onReadyRead();
}

QIODevice* TunnelConnection::carrier() const
{
    if (m_process && m_process->state() != QProcess::NotRunning)
        return m_process;
    if (m_control && m_control->state() == QLocalSocket::ConnectedState)
        return m_control;
    return nullptr;
}

void TunnelConnection::sendLine(const QByteArray& line)
{
    if (QIODevice* device = carrier()) {
        device->write(line + '\n');
        // Out now, not when this thread next gets to it: a time-out that follows starts with it.
        device->waitForBytesWritten(0);
    }
}

void TunnelConnection::takeConfiguration()
{
    postTo(this, [this] {
        if (status() == VpnStatus::Connecting || status() == VpnStatus::Connected || status() == VpnStatus::Reasserting)
            sendLine(protocol::kFilterConfigCommand);
    });
}

void TunnelConnection::launch(const QByteArray& optionsLine, const QString& program)
{
    m_stdoutBuffer.clear();
    m_reportedError.clear();
    m_everConnected = false;
    m_stopStage = 0;
    if (status() == VpnStatus::Disconnecting) {
        // Stopped before the process was launched.
        m_stopRequested = false;
        setStatus(m_removed ? VpnStatus::Invalid : VpnStatus::Disconnected);
        m_removed = false;
        return;
    }
    auto* process = new QProcess(this);
    m_process = process;
    process->setProgram(program);
    process->setArguments({});
    // Names the configuration, so that the tunnel opens its control socket for later clients.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(control::kConfigurationVariable), m_identifier);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process, &QProcess::started, this, [this, process] { m_pid.store(process->processId()); });
    connect(process, &QProcess::readyReadStandardOutput, this, &TunnelConnection::onReadyRead);
    connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus how) {
        if (process != m_process)
            return;
        onCarrierEnded(how == QProcess::CrashExit
                           ? QStringLiteral("The tunnel extension crashed")
                           : QStringLiteral("The tunnel extension exited with code %1").arg(code));
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError e) {
        if (process == m_process && e == QProcess::FailedToStart)
            onCarrierEnded(QStringLiteral("The tunnel extension could not be started: %1").arg(process->errorString()));
    });
    // The options carry keys and credentials: standard input only, never the argument list.
    process->start(QIODevice::ReadWrite);
    if (m_process == process) {
        process->write(optionsLine);
        // Out before this client can end: a quit right after the launch lets the start go on.
        process->waitForBytesWritten(kOptionsWriteMs);
    }
}

void TunnelConnection::onReadyRead()
{
    if (m_process)
        m_stdoutBuffer.append(m_process->readAllStandardOutput());
    else if (m_control)
        m_stdoutBuffer.append(m_control->readAll());
    else
        return;
    qsizetype newline;
    while ((newline = m_stdoutBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_stdoutBuffer.left(newline).trimmed();
        m_stdoutBuffer.remove(0, newline + 1);
        onLine(line);
    }
    // A process that never ends its line cannot grow the buffer without bound.
    if (m_stdoutBuffer.size() > kMaxOutputLine)
        m_stdoutBuffer.clear();
}

void TunnelConnection::onLine(const QByteArray& line)
{
    if (line == protocol::kAliveAnswer) {
        m_aliveWaiting = false;
        m_aliveDeadline.stop();
    } else if (line == protocol::kConnectedLine) {
        m_everConnected = true;
        if (!exchangeStatus(VpnStatus::Connecting, VpnStatus::Connected))
            exchangeStatus(VpnStatus::Reasserting, VpnStatus::Connected);
        m_aliveWaiting = false;
        m_aliveDeadline.stop();
        m_aliveTimer.startRepeating(std::chrono::milliseconds(settings::limit(settings::Key::TunnelAliveIntervalMs)),
                                    [this] { checkAlive(); });
    } else if (line == protocol::kReassertingLine) {
        exchangeStatus(VpnStatus::Connected, VpnStatus::Reasserting);
    } else if (line.startsWith(protocol::kErrorPrefix)) {
        m_reportedError = QString::fromUtf8(line.mid(qsizetype(sizeof protocol::kErrorPrefix) - 1)).left(kMaxErrorText);
    }
}

void TunnelConnection::checkAlive()
{
    if (!carrier() || m_stopRequested) {
        m_aliveTimer.stop();
        m_aliveDeadline.stop();
        return;
    }
    if (m_aliveWaiting)
        return;
    m_aliveWaiting = true;
    sendLine(protocol::kAliveQuery);
    m_aliveDeadline.startOnce(std::chrono::milliseconds(settings::limit(settings::Key::TunnelAliveTimeoutMs)),
                              [this] { judgeSilence(); });
}

void TunnelConnection::judgeSilence()
{
    if (!carrier() || !m_aliveWaiting || m_stopRequested)
        return;
    // Only the extension's silence counts: while this thread was busy its answer may have come
    // and wait unread. Reading it may also find the process ended, which ends the run.
    carrier()->waitForReadyRead(0);
    onReadyRead();
    if (!carrier() || !m_aliveWaiting || m_stopRequested)
        return;
    // A stopped or wedged process carries nothing while the desktop still points at it: it is
    // ended, and its end is reported as the drop it is.
    m_aliveTimer.stop();
    m_aliveWaiting = false;
    m_reportedError = QStringLiteral("The tunnel extension stopped answering");
    qCWarning(lcTunnel, "tunnel extension stopped answering: killing it");
    endCarrier(true);
}

void TunnelConnection::endCarrier(bool force)
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        if (force)
            m_process->kill();
        else
            m_process->terminate();
    } else if (m_control && m_pid.load() > 0) {
        // The peer's process, as the kernel named it when the socket connected; while the
        // socket has not ended, that process still holds it.
        ::kill(pid_t(m_pid.load()), force ? SIGKILL : SIGTERM);
    }
}

void TunnelConnection::stopTunnel()
{
    if (!isMainThread()) {
        postTo(this, [this] { requestStop(); });
        return;
    }
    requestStop();
}

void TunnelConnection::requestStop()
{
    if (!exchangeStatus(VpnStatus::Connecting, VpnStatus::Disconnecting) &&
        !exchangeStatus(VpnStatus::Connected, VpnStatus::Disconnecting) &&
        !exchangeStatus(VpnStatus::Reasserting, VpnStatus::Disconnecting))
        return;
    m_stopRequested = true;
    // Launch or adoption still queued, or already over: that step ends the run.
    if (!carrier())
        return;
    beginStop();
}

void TunnelConnection::beginStop()
{
    m_stopRequested = true;
    sendLine(protocol::kStopLine);
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->closeWriteChannel();
    if (!m_stopTimer) {
        m_stopTimer = new QTimer(this);
        m_stopTimer->setSingleShot(true);
        connect(m_stopTimer, &QTimer::timeout, this, [this] {
            if (!carrier())
                return;
            // A process that ignores the request is ended: first politely, then not.
            if (m_stopStage++ == 0) {
                qCWarning(lcTunnel, "tunnel extension did not stop in time: terminating it");
                endCarrier(false);
                m_stopTimer->start();
            } else {
                qCWarning(lcTunnel, "tunnel extension ignored the termination: killing it");
                endCarrier(true);
            }
        });
    }
    m_stopStage = 0;
    m_stopTimer->setInterval(settings::number(settings::Key::TunnelStopGraceMs));
    m_stopTimer->start();
}

void TunnelConnection::onCarrierEnded(const QString& reason)
{
    // What it said last, its error among it, still waits to be read.
    onReadyRead();
    if (QProcess* process = std::exchange(m_process, nullptr)) {
        process->disconnect(this);
        process->deleteLater();
    }
    if (QLocalSocket* socket = std::exchange(m_control, nullptr)) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    m_pid.store(0);
    if (m_stopTimer)
        m_stopTimer->stop();
    m_aliveTimer.stop();
    m_aliveDeadline.stop();
    m_aliveWaiting = false;
    QString error;
    if (!m_stopRequested) {
        error = m_reportedError.isEmpty() ? reason : m_reportedError;
        if (!m_everConnected)
            error = QStringLiteral("The tunnel did not start: %1").arg(error);
        qCWarning(lcTunnel, "tunnel ended by itself: %s", qPrintable(error));
    }
    {
        std::lock_guard lock(m_mutex);
        m_lastError = error;
    }
    const VpnStatus final = m_removed ? VpnStatus::Invalid : VpnStatus::Disconnected;
    m_removed = false;
    m_stopRequested = false;
    setStatus(final);
}

void TunnelConnection::markInvalid()
{
    auto run = [this] {
        for (;;) {
            const VpnStatus now = status();
            // A launch still queued (stopped or not) must see the stop and end the run itself.
            if (carrier() || now == VpnStatus::Connecting || now == VpnStatus::Connected ||
                now == VpnStatus::Reasserting || now == VpnStatus::Disconnecting) {
                m_removed = true;
                requestStop();
                return;
            }
            // A start on another thread may come between the look and the change: that run is stopped instead.
            if (now == VpnStatus::Invalid || exchangeStatus(now, VpnStatus::Invalid))
                return;
        }
    };
    if (isMainThread())
        run();
    else
        postTo(this, run);
}

// --- TunnelConfiguration ---

TunnelConfiguration::TunnelConfiguration(const Fields& fields) : m_fields(fields) {}

TunnelConfiguration::Ptr TunnelConfiguration::create()
{
    Fields f;
    f.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return std::make_shared<TunnelConfiguration>(f);
}

QString TunnelConfiguration::storePath() { return storeFile(); }

TunnelConfiguration::Fields TunnelConfiguration::fields() const
{
    std::lock_guard lock(m_mutex);
    return m_fields;
}

QString TunnelConfiguration::identifier() const { return fields().identifier; }
QString TunnelConfiguration::localizedDescription() const { return fields().localizedDescription; }
QString TunnelConfiguration::serverAddress() const { return fields().serverAddress; }
QString TunnelConfiguration::providerBundleIdentifier() const { return fields().providerBundleIdentifier; }
bool TunnelConfiguration::isEnabled() const { return fields().enabled; }
bool TunnelConfiguration::isOnDemandEnabled() const { return fields().onDemandEnabled; }

void TunnelConfiguration::setLocalizedDescription(const QString& text)
{
    std::lock_guard lock(m_mutex);
    m_fields.localizedDescription = text;
}
void TunnelConfiguration::setServerAddress(const QString& text)
{
    std::lock_guard lock(m_mutex);
    m_fields.serverAddress = text;
}
void TunnelConfiguration::setProviderBundleIdentifier(const QString& text)
{
    std::lock_guard lock(m_mutex);
    m_fields.providerBundleIdentifier = text;
}
void TunnelConfiguration::setEnabled(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_fields.enabled = enabled;
}
void TunnelConfiguration::setOnDemandEnabled(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_fields.onDemandEnabled = enabled;
}

TunnelConnection* TunnelConfiguration::connection() const
{
    return TunnelRegistry::instance().connectionFor(identifier());
}

void TunnelConfiguration::loadAllFromPreferences(LoadAllHandler handler)
{
    QString error;
    const auto all = TunnelRegistry::instance().read(&error);
    std::optional<QList<Ptr>> list;
    if (all) {
        list.emplace();
        for (const auto& f : *all)
            list->append(std::make_shared<TunnelConfiguration>(f));
    }
    dispatchMain([handler = std::move(handler), list, error] {
        if (handler)
            handler(list, error);
    });
}

void TunnelConfiguration::loadFromPreferences(Completion completion)
{
    QString error;
    const auto all = TunnelRegistry::instance().read(&error);
    if (all) {
        error = QStringLiteral("The tunnel configuration is not saved");
        const QString id = identifier();
        for (const auto& f : *all) {
            if (f.identifier == id) {
                std::lock_guard lock(m_mutex);
                m_fields = f;
                error.clear();
                break;
            }
        }
    }
    dispatchMain([completion = std::move(completion), error] {
        if (completion)
            completion(error);
    });
}

void TunnelConfiguration::saveToPreferences(Completion completion)
{
    const Fields mine = fields();
    QString error;
    // Stands in for a user who refuses the configuration (nobody is asked here): tests reach the
    // refusal through this setting.
    if (settings::flag(settings::Key::TunnelRefuseSave)) {
        dispatchMain([completion = std::move(completion)] {
            if (completion)
                completion(QStringLiteral("The tunnel configuration was refused"));
        });
        return;
    }
    const bool ok = TunnelRegistry::instance().update(
        [&mine](QList<Fields>& all, QString*) {
            for (auto& f : all) {
                if (f.identifier == mine.identifier) {
                    f = mine;
                    return true;
                }
            }
            all.append(mine);
            return true;
        },
        &error);
    if (ok) {
        TunnelConnection* c = connection();
        c->exchangeStatus(VpnStatus::Invalid, VpnStatus::Disconnected);
    }
    dispatchMain([completion = std::move(completion), error] {
        if (completion)
            completion(error);
    });
}

void TunnelConfiguration::removeFromPreferences(Completion completion)
{
    const QString id = identifier();
    QString error;
    const bool ok = TunnelRegistry::instance().update(
        [&id](QList<Fields>& all, QString* why) {
            const auto removed = all.removeIf([&id](const Fields& f) { return f.identifier == id; });
            if (removed == 0) {
                *why = QStringLiteral("The tunnel configuration is not saved");
                return false;
            }
            return true;
        },
        &error);
    if (ok)
        connection()->markInvalid();
    dispatchMain([completion = std::move(completion), error] {
        if (completion)
            completion(error);
    });
}

}  // namespace platform::netext
