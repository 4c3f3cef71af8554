#pragma once
// The local UDP socket through which the tunnel extension sends short status datagrams (a code
// and a name). Each datagram is sent back unchanged; a code datagram is also posted as
// "IneProxyServerStatusChangeNotification" with {"name", "code"}, the name cut to
// platform::netext::kMaxStatusNameBytes. The socket listens on 127.0.0.1 only and serves
// loopback senders only.
#include <QByteArray>
#include <QHostAddress>
#include <QObject>

class QUdpSocket;

inline constexpr char kIneProxyServerStatusChangeNotification[] = "IneProxyServerStatusChangeNotification";

class VpnMessageServer {
public:
    static constexpr quint16 kFirstPort = 6666;
    static constexpr quint16 kLastPort = 19999;
};

// Binds the first free port from 6666 up to 19999 and serves it on the calling thread's event
// loop for the rest of the process; answers the port, or -1 when there is no server.
qint32 startMessageServer();

// The same server owned by `owner` (closed with it), for callers that need to end it.
QUdpSocket* openMessageServer(QObject* owner);

// One datagram from `sender`. Answers the bytes to send back, or nothing (a null array) for a
// sender that is not on this machine, whose datagram is ignored.
QByteArray messageServerDatagramCallback(const QByteArray& datagram, const QHostAddress& sender);
