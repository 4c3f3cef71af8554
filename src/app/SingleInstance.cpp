#include "app/SingleInstance.h"

#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSingleInstance, "velmo.singleinstance")

namespace app {

namespace {

constexpr QByteArrayView kActivate = "activate\n";
constexpr QByteArrayView kAnswer = "ok\n";
constexpr int kConnectMs = 2000;
constexpr int kAnswerMs = 5000;
// A request is one short line; a peer that sends more is not one of ours.
constexpr qint64 kMaxRequestBytes = 64;

// A folder of this user's that nobody else can write to (and so cannot swap our socket in).
bool isPrivateFolder(const QString& path)
{
    struct stat info {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool SingleInstance::peerIsThisUser(const QLocalSocket* socket)
{
    struct ucred cred {};
    socklen_t length = sizeof cred;
    return ::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 &&
           cred.uid == ::getuid();
}

QString SingleInstance::defaultSocketPath()
{
    // One client per data root: tests and the run command keep their own.
    const QByteArray root = QFile::encodeName(QDir(platform::paths::root()).absolutePath());
    const QString name = QStringLiteral("velmo-%1.sock")
                             .arg(QString::fromLatin1(QCryptographicHash::hash(root, QCryptographicHash::Sha256).toHex().left(16)));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = isPrivateFolder(runtime) ? runtime : platform::paths::temporary();
    return QDir(folder).filePath(name);
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

SingleInstance::Role SingleInstance::start()
{
    if (handOver())
        return Role::HandedOver;
    if (listen())
        return Role::Primary;
    // Another start may have taken the socket in between.
    if (handOver())
        return Role::HandedOver;
    qCWarning(lcSingleInstance, "cannot listen on %s: running without the hand-over", qPrintable(m_socketPath));
    return Role::Alone;
}

bool SingleInstance::handOver()
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(kConnectMs))
        return false;
    socket.write(kActivate.data(), kActivate.size());
    socket.waitForBytesWritten(kConnectMs);
    // A client that listens but does not answer still runs: it is not ours to replace.
    socket.waitForReadyRead(kAnswerMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen()
{
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    }
    if (m_server->listen(m_socketPath))
        return true;
    if (m_server->serverError() != QAbstractSocket::AddressInUseError)
        return false;
    // Nobody answered on it, so the file is left from a client that ended without removing it.
    QLocalServer::removeServer(m_socketPath);
    return m_server->listen(m_socketPath);
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        // A peer that says nothing is not kept.
        QTimer::singleShot(kAnswerMs, socket, [socket] { socket->abort(); });
        if (socket->bytesAvailable() > 0)
            read(socket);
    }
}

void SingleInstance::read(QLocalSocket* socket)
{
    if (socket->bytesAvailable() > kMaxRequestBytes) {
        socket->abort();
        return;
    }
    if (!socket->canReadLine())
        return;
    const QByteArray line = socket->readLine(kMaxRequestBytes);
    if (line == kActivate) {
        socket->write(kAnswer.data(), kAnswer.size());
        socket->flush();
        emit activationRequested();
    }
    socket->disconnectFromServer();
}

}  // namespace app
