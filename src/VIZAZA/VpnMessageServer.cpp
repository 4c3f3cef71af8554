#include "VIZAZA/VpnMessageServer.h"

#include "platform/NotificationCenter.h"
#include "platform/netext/ExtensionChannel.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QUdpSocket>

namespace {

bool isLoopback(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        return (v4 >> 24) == 127;
    return address.isLoopback();
}

}  // namespace

QByteArray messageServerDatagramCallback(const QByteArray& datagram, const QHostAddress& sender)
{
    if (!isLoopback(sender))
        return QByteArray();
    // A datagram that does not decode posts nothing but is still echoed below.
    if (const auto status = platform::netext::decodeStatusDatagram(datagram)) {
        platform::NotificationCenter::defaultCenter().postNotification(
            QString::fromLatin1(kIneProxyServerStatusChangeNotification), QVariant(),
            QVariantMap{{"name", status->name}, {"code", status->code}});
    }
    // An empty datagram is still answered: QByteArray("") is not null.
    return datagram.isNull() ? QByteArray("") : datagram;
}

QUdpSocket* openMessageServer(QObject* owner)
{
    auto* socket = new QUdpSocket(owner);
    // A loopback channel to our own extension: never through a proxy, and without asking the
    // desktop's proxy settings, which waits on their lookup.
    socket->setProxy(QNetworkProxy::NoProxy);
    bool bound = false;
    // The counter is a quint32, so reaching kLastPort cannot wrap it; the loop ends on the first
    // bind that succeeds.
    for (quint32 port = VpnMessageServer::kFirstPort; port <= VpnMessageServer::kLastPort && !bound; ++port)
        bound = socket->bind(QHostAddress(QHostAddress::LocalHost), quint16(port), QAbstractSocket::DontShareAddress);
    if (!bound) {
        delete socket;
        return nullptr;
    }
    QObject::connect(socket, &QUdpSocket::readyRead, socket, [socket] {
        while (socket->hasPendingDatagrams()) {
            const QNetworkDatagram d = socket->receiveDatagram();
            if (!d.isValid())
                continue;
            const QByteArray answer = messageServerDatagramCallback(d.data(), d.senderAddress());
            // A failed answer is not retried.
            if (!answer.isNull())
                socket->writeDatagram(answer, d.senderAddress(), quint16(d.senderPort()));
        }
    });
    return socket;
}

qint32 startMessageServer()
{
    QUdpSocket* socket = openMessageServer(QCoreApplication::instance());
    return socket ? qint32(socket->localPort()) : -1;
}
