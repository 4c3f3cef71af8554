#pragma once
// The ICMP echo facility: resolves a host, opens an echo socket and sends one echo request at a
// time; only a reply carrying the socket's identifier and the request's sequence number counts.
// A pinger lives on the thread that starts it (which needs an event loop) and reports there.
#include "DialTest/DTError.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class QSocketNotifier;

// One socket that carries ICMP echo messages (ICMPv6 for an IPv6 target).
class DTEchoSocket {
public:
    virtual ~DTEchoSocket() = default;
    virtual int descriptor() const = 0;
    // Sends one ICMP message; answers 0 or an errno value.
    virtual int sendMessage(const QByteArray& message, const QHostAddress& to) = 0;
    // The ICMP message of the next waiting datagram, without any IP header; none when nothing waits.
    virtual std::optional<QByteArray> receiveMessage() = 0;
    // The identifier that replies to this socket's requests carry.
    virtual quint16 identifier() const = 0;
};

// How the echo socket of this process is opened.
enum class DTEchoSocketKind { Datagram, Raw };
namespace dtecho {

// Whether net.ipv4.ping_group_range (its text "low high") admits one of the groups.
bool groupRangeAdmits(const QByteArray& rangeText, const QList<quint32>& groups);
// The kinds to try, in order: the datagram socket only when the range admits the process.
QList<DTEchoSocketKind> socketKinds();
// Opens a real echo socket for the family; on failure sets error and answers none.
std::unique_ptr<DTEchoSocket> openSocket(QAbstractSocket::NetworkLayerProtocol family, DTError* error);

// Builds an echo request (type 8, or 128 for ICMPv6) with the checksum filled in.
QByteArray echoRequest(bool v6, quint16 identifier, quint16 sequence, const QByteArray& payload);
// Whether message is the echo reply to (identifier, sequence).
bool isReplyTo(const QByteArray& message, bool v6, quint16 identifier, quint16 sequence);

// Tests replace the socket maker (a null function restores the real one).
using SocketFactory = std::function<std::unique_ptr<DTEchoSocket>(const QHostAddress& target, DTError* error)>;
void setSocketFactoryForTesting(SocketFactory factory);

}  // namespace dtecho

class DTPingerDelegate {
public:
    virtual ~DTPingerDelegate() = default;
    virtual void pingerDidStartWithAddress(const QHostAddress& address) = 0;
    virtual void pingerDidFailWithError(const DTError& error) = 0;
    virtual void pingerDidFailToSendPacket(const DTError& error) = 0;
    virtual void pingerDidReceivePingResponsePacket(quint16 sequence) = 0;
};

class DTPinger : public std::enable_shared_from_this<DTPinger> {
public:
    explicit DTPinger(QString hostName);
    ~DTPinger();
    DTPinger(const DTPinger&) = delete;
    DTPinger& operator=(const DTPinger&) = delete;

    const QString& hostName() const { return m_hostName; }
    void setDelegate(std::weak_ptr<DTPingerDelegate> delegate) { m_delegate = std::move(delegate); }

    // Resolves the host and opens the socket; reports started or failed, later, on this thread.
    void start();
    // Sends one echo request with the next sequence number and the default payload.
    void sendPing();
    // Closes the socket; nothing is reported after it.
    void stop();

private:
    void resolved(const QHostAddress& address, const DTError& error);
    void readable();
    std::shared_ptr<DTPingerDelegate> delegate() const { return m_delegate.lock(); }

    QString m_hostName;
    std::weak_ptr<DTPingerDelegate> m_delegate;
    QObject* m_context = nullptr;  // lives on the starting thread; deleted later, never inside its own signal
    QSocketNotifier* m_notifier = nullptr;
    std::unique_ptr<DTEchoSocket> m_socket;
    QHostAddress m_address;
    quint16 m_sequence = 0;
    bool m_sent = false;  // a reply counts only to a request that went out
    bool m_stopped = false;
};
