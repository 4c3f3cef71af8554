#include "core/net/FFNetworkAgent.h"

#include "core/model/WISDServerLineInfo.h"
#include "platform/Settings.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QThread>
#include <QTcpSocket>
#include <QTimer>

namespace {

Q_LOGGING_CATEGORY(lcProber, "velmo.prober")

// A response head larger than this is not a probe answer.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;

struct Target {
    QString host;
    qint32 port = 0;
};

std::optional<Target> targetOf(const QVariant& item)
{
    if (item.canConvert<ModelPtr>()) {
        if (auto line = std::dynamic_pointer_cast<WISDServerLineInfo>(item.value<ModelPtr>()))
            return Target{line->host, line->port};
        return std::nullopt;
    }
    if (item.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = item.toMap();
        return Target{map.value(QStringLiteral("host")).toString(), map.value(QStringLiteral("port")).toInt()};
    }
    return std::nullopt;
}

QNetworkReply::NetworkError networkErrorOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

QUrl urlFor(const QString& host, quint16 port, const QString& file)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(u'/' + file);
    return url;
}

QByteArray requestFor(const QUrl& url)
{
    return "GET " + url.path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1\r\n"
           "Host: " + url.authority(QUrl::FullyEncoded).toLatin1() + "\r\n"
           "Accept: */*\r\n"
           "Cache-Control: no-cache\r\n"
           "Pragma: no-cache\r\n"
           "Connection: close\r\n\r\n";
}

}  // namespace

const QString FFNetworkAgent::kProbeFileName = QStringLiteral("velmo-probe.bin");

// The prober's own queue: every socket lives here and every time is taken here.
class FFNetworkAgent::Worker : public QObject {
public:
    using Report = std::function<void(const QUrl&, const QString&, const std::optional<FFNetworkAgentError>&, double)>;

    explicit Worker(Report report) : m_report(std::move(report)) {}

    void start(const Target& target, quint16 port);
    void abortAll();

private:
    struct Task {
        QUrl url;
        QString description;  // the line's port
        QElapsedTimer clock;
        std::optional<double> responseStart;  // milliseconds after the fetch started
        QByteArray head;
        bool done = false;
        QTcpSocket* socket = nullptr;
        QTimer* timeout = nullptr;
    };

    void received(const std::shared_ptr<Task>& task);
    // Reports the task: its timing, then its error if it has one.
    void finish(const std::shared_ptr<Task>& task, const std::optional<FFNetworkAgentError>& error);
    void release(Task& task);

    Report m_report;
    QList<std::shared_ptr<Task>> m_tasks;
    bool m_stopped = false;
};

void FFNetworkAgent::Worker::start(const Target& target, quint16 port)
{
    if (m_stopped)
        return;
    auto task = std::make_shared<Task>();
    task->url = urlFor(target.host, port, kProbeFileName);
    task->description = QString::number(target.port);
    task->socket = new QTcpSocket(this);
    task->timeout = new QTimer(this);
    task->timeout->setSingleShot(true);
    task->timeout->setTimerType(Qt::PreciseTimer);
    m_tasks.append(task);

    QTcpSocket* socket = task->socket;
    // Line servers are reached directly, never through the user's proxy.
    socket->setProxy(QNetworkProxy::NoProxy);
    std::weak_ptr<Task> weak = task;
    connect(socket, &QTcpSocket::connected, this, [weak] {
        if (auto t = weak.lock())
            t->socket->write(requestFor(t->url));
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, weak] {
        if (auto t = weak.lock())
            received(t);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, weak] {
        auto t = weak.lock();
        if (!t || t->done)
            return;
        std::optional<FFNetworkAgentError> error;
        if (t->head.isEmpty())
            error = FFNetworkAgentError{QNetworkReply::RemoteHostClosedError,
                                        QStringLiteral("The server closed the connection without an answer."), t->url};
        finish(t, error);
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, weak](QAbstractSocket::SocketError error) {
        auto t = weak.lock();
        if (!t || t->done)
            return;
        // A server that closes after its answer has answered.
        if (error == QAbstractSocket::RemoteHostClosedError && !t->head.isEmpty()) {
            finish(t, std::nullopt);
            return;
        }
        finish(t, FFNetworkAgentError{networkErrorOf(error), t->socket->errorString(), t->url});
    });
    connect(task->timeout, &QTimer::timeout, this, [this, weak] {
        if (auto t = weak.lock(); t && !t->done)
            finish(t, FFNetworkAgentError{QNetworkReply::TimeoutError, QStringLiteral("The request timed out."), t->url});
    });
    task->timeout->start(kTimeoutMilliseconds);
    task->clock.start();
    // The host as the URL took it: text that is no host name never reaches the resolver or the
    // request head, and fails as a host not found.
    socket->connectToHost(task->url.host(), port);
}

void FFNetworkAgent::Worker::received(const std::shared_ptr<Task>& task)
{
    if (task->done)
        return;
    if (!task->responseStart)
        task->responseStart = double(task->clock.nsecsElapsed()) / 1e6;
    task->head += task->socket->read(kMaxHeadBytes - task->head.size() + 1);
    // The time is taken; the rest of the answer is not needed once its head is in.
    if (task->head.contains("\r\n\r\n") || task->head.size() > kMaxHeadBytes)
        finish(task, std::nullopt);
}

void FFNetworkAgent::Worker::finish(const std::shared_ptr<Task>& task, const std::optional<FFNetworkAgentError>& failure)
{
    if (task->done)
        return;
    std::optional<FFNetworkAgentError> error = failure;
    if (!error && !task->head.startsWith("HTTP/"))
        error = FFNetworkAgentError{QNetworkReply::ProtocolFailure, QStringLiteral("The server's answer is not HTTP."),
                                    task->url};
    release(*task);
    m_tasks.removeOne(task);

    if (error) {
        qCWarning(lcProber).noquote() << QStringLiteral("error: %1 (%2)").arg(error->description, error->failingUrl.toString());
        m_report(QUrl(), task->description, std::nullopt, 0);
        m_report(error->failingUrl, task->description, error, 0);
    } else {
        m_report(task->url, task->description, std::nullopt, task->responseStart.value_or(0));
    }
}

void FFNetworkAgent::Worker::release(Task& task)
{
    task.done = true;
    task.timeout->stop();
    task.timeout->deleteLater();
    // Possibly inside one of the socket's own signals: it goes later.
    task.socket->disconnect(this);
    task.socket->abort();
    task.socket->deleteLater();
}

void FFNetworkAgent::Worker::abortAll()
{
    m_stopped = true;
    for (const auto& task : std::exchange(m_tasks, {}))
        release(*task);
}

quint16 FFNetworkAgent::probePort()
{
    using platform::settings::Key;
    const int port = platform::settings::number(Key::LineProbePort);
    return port > 0 && port <= 65535 ? quint16(port) : quint16(platform::settings::builtIn(Key::LineProbePort).toUInt());
}

QByteArray FFNetworkAgent::probeFileContent()
{
    // Small enough to arrive in the first segment.
    return QByteArray(512, 'v');
}

QUrl FFNetworkAgent::probeUrl(const QString& host)
{
    return urlFor(host, probePort(), kProbeFileName);
}

FFNetworkAgent::FFNetworkAgent() : m_mainContext(std::make_unique<QObject>()), m_thread(std::make_unique<QThread>())
{
    QObject* context = m_mainContext.get();
    // Reports travel to the main thread in the order they were made; the prober's state is read
    // there, at delivery.
    m_worker = new Worker([this, context](const QUrl& url, const QString& port,
                                          const std::optional<FFNetworkAgentError>& error, double ms) {
        QMetaObject::invokeMethod(context, [this, url, port, error, ms] { report(url, port, error, ms); },
                                  Qt::QueuedConnection);
    });
    m_thread->setObjectName(QStringLiteral("FFNetworkAgent"));
    m_worker->moveToThread(m_thread.get());
    m_thread->start();
}

FFNetworkAgent::~FFNetworkAgent()
{
    cancelAll();
    Worker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [worker] {
            worker->abortAll();
            delete worker;
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    // Reports still queued for the main thread go with their context.
    m_mainContext.reset();
}

void FFNetworkAgent::startTasks(const QVariantList& items)
{
    if (m_cancelled)
        return;
    const quint16 port = probePort();
    QList<Target> targets;
    for (const QVariant& item : items)
        if (const std::optional<Target> target = targetOf(item))
            targets.append(*target);
    Worker* worker = m_worker;
    // All fetches start together, in the items' order.
    QMetaObject::invokeMethod(
        worker,
        [worker, targets, port] {
            for (const Target& target : targets)
                worker->start(target, port);
        },
        Qt::QueuedConnection);
}

void FFNetworkAgent::report(const QUrl& url, const QString& port, const std::optional<FFNetworkAgentError>& error,
                            double milliseconds)
{
    // Read at the moment of delivery: a cancel made before (even by an earlier report) stops it.
    if (m_cancelled || !m_block)
        return;
    const Block block = m_block;
    block(url, port, error, milliseconds);
}

void FFNetworkAgent::cancelAll()
{
    m_cancelled = true;
    m_block = nullptr;
    Worker* worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker] { worker->abortAll(); }, Qt::QueuedConnection);
}
