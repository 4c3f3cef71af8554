/*
 * Sends ICMP echo requests and matches their replies. The dtecho helpers pick a socket kind
 * (unprivileged datagram when ping_group_range admits one of the process's groups, raw otherwise),
 * open it, and build and check echo messages; RealEchoSocket owns the descriptor. DTPinger's start
 * leads to resolved once the host is known, which opens the socket through the test factory or
 * openSocket and watches it with a QSocketNotifier. After that each sendPing sends the next
 * sequence and readable reports the matching reply. Callbacks hold weak pointers and are tied to
 * m_context.
 */
#include "DialTest/DTPinger.h"

#include <QDateTime>
#include <QFile>
#include <QHostInfo>
#include <QMetaObject>
#include <QObject>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <mutex>

#include <cerrno>
#include <cstring>
#include <vector>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// ICMPv4 and ICMPv6 echo request and reply types, and the 8-byte header: type, code, checksum,
// identifier, sequence.
constexpr quint8 kEchoRequest4 = 8;
constexpr quint8 kEchoReply4 = 0;
constexpr quint8 kEchoRequest6 = 128;
constexpr quint8 kEchoReply6 = 129;
constexpr int kHeaderSize = 8;

// Guards the factory slot; resolved copies the factory out under it and calls it unlocked.
std::mutex& factoryLock()
{
    static std::mutex lock;
    return lock;
}

dtecho::SocketFactory& factorySlot()
{
    static dtecho::SocketFactory factory;
    return factory;
}

// Big-endian: bytes 0x12 0x34 read as 0x1234.
quint16 read16(const QByteArray& b, int at)
{
    return quint16((quint8(b[at]) << 8) | quint8(b[at + 1]));
}

void write16(QByteArray& b, int at, quint16 v)
{
    b[at] = char(v >> 8);
    b[at + 1] = char(v & 0xff);
}

// Ones' complement sum of big-endian 16-bit words; an odd last byte counts as a high byte, and
// carries are folded back in: a sum of 0x1A000 folds to 0xA001 and complements to 0x5FFE.
quint16 checksum(const QByteArray& data)
{
    quint32 sum = 0;
    for (qsizetype i = 0; i + 1 < data.size(); i += 2)
        sum += read16(data, int(i));
    if (data.size() % 2)
        sum += quint32(quint8(data.back())) << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

// The payload of every request: a time stamp and a fixed pattern, 56 bytes in all.
QByteArray defaultPayload()
{
    QByteArray payload(56, '\0');
    // The millisecond stamp fills bytes 0 to 7, most significant first; each later byte holds its
    // own index.
    const quint64 stamp = quint64(QDateTime::currentMSecsSinceEpoch());
    for (int i = 0; i < 8; ++i)
        payload[i] = char(stamp >> (8 * (7 - i)));
    for (int i = 8; i < payload.size(); ++i)
        payload[i] = char(i);
    return payload;
}

class RealEchoSocket final : public DTEchoSocket {
public:
    RealEchoSocket(int fd, DTEchoSocketKind kind, bool v6, quint16 identifier)
        : m_fd(fd), m_kind(kind), m_v6(v6), m_identifier(identifier)
    {
    }
    ~RealEchoSocket() override { ::close(m_fd); }

    int descriptor() const override { return m_fd; }
    quint16 identifier() const override { return m_identifier; }

    // Returns 0 on success, errno when sendto fails, and EMSGSIZE when only part went out.
    int sendMessage(const QByteArray& message, const QHostAddress& to) override
    {
        sockaddr_storage addr{};
        socklen_t len = 0;
        if (m_v6) {
            auto* sin6 = reinterpret_cast<sockaddr_in6*>(&addr);
            sin6->sin6_family = AF_INET6;
            const Q_IPV6ADDR bytes = to.toIPv6Address();
            memcpy(&sin6->sin6_addr, bytes.c, 16);
            sin6->sin6_scope_id = to.scopeId().toUInt();
            len = sizeof(sockaddr_in6);
        } else {
            auto* sin = reinterpret_cast<sockaddr_in*>(&addr);
            sin->sin_family = AF_INET;
            // toIPv4Address is in host order; the socket address needs network order.
            sin->sin_addr.s_addr = htonl(to.toIPv4Address());
            len = sizeof(sockaddr_in);
        }
        const ssize_t sent = ::sendto(m_fd, message.constData(), size_t(message.size()), 0,
                                      reinterpret_cast<const sockaddr*>(&addr), len);
        if (sent < 0)
            return errno;
        return sent == message.size() ? 0 : EMSGSIZE;
    }

    // nullopt means nothing waiting on the non-blocking socket; an empty array means a failed read
    // or an unusable packet; otherwise the ICMP message. The 65536-byte buffer holds any datagram.
    std::optional<QByteArray> receiveMessage() override
    {
        QByteArray buffer(65536, '\0');
        const ssize_t got = ::recv(m_fd, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT);
        if (got < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? std::nullopt : std::optional<QByteArray>(QByteArray());
        buffer.truncate(got);
        // A raw IPv4 socket hands over the IP header too.
        if (m_kind == DTEchoSocketKind::Raw && !m_v6) {
            if (buffer.isEmpty() || (quint8(buffer[0]) >> 4) != 4)
                return QByteArray();
            // The low nibble counts 4-byte words: a first byte of 0x45 is version 4 with a 20-byte
            // header, and the ICMP message starts after it.
            const int headerLength = (quint8(buffer[0]) & 0x0f) * 4;
            if (headerLength < 20 || headerLength > buffer.size())
                return QByteArray();
            return buffer.mid(headerLength);
        }
        return buffer;
    }

private:
    int m_fd;
    DTEchoSocketKind m_kind;
    bool m_v6;
    quint16 m_identifier;
};

QList<quint32> processGroups()
{
    // Effective group first, then the supplementary ones; the first getgroups call only asks how
    // many there are.
    QList<quint32> groups{quint32(getegid())};
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> list(size_t(count), 0);
        const int got = getgroups(count, list.data());
        for (int i = 0; i < got; ++i)
            groups.append(quint32(list[size_t(i)]));
    }
    return groups;
}

}  // namespace

namespace dtecho {

// Expects two numbers, low and high, in any whitespace, and admits when any group falls in the
// inclusive range: "0 2147483647" admits every group, "1 0" has low above high and admits none,
// and anything but two numbers admits none.
bool groupRangeAdmits(const QByteArray& rangeText, const QList<quint32>& groups)
{
    const QList<QByteArray> parts = rangeText.simplified().split(' ');
    if (parts.size() != 2)
        return false;
    bool okLow = false;
    bool okHigh = false;
    const quint64 low = parts[0].toULongLong(&okLow);
    const quint64 high = parts[1].toULongLong(&okHigh);
    if (!okLow || !okHigh || low > high)
        return false;
    for (quint32 g : groups)
        if (g >= low && g <= high)
            return true;
    return false;
}

// Datagram first when admitted, raw as fallback; an unreadable file leaves raw alone.
QList<DTEchoSocketKind> socketKinds()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
    const bool admitted = range.open(QIODevice::ReadOnly) && groupRangeAdmits(range.readAll(), processGroups());
    if (admitted)
        return {DTEchoSocketKind::Datagram, DTEchoSocketKind::Raw};
    return {DTEchoSocketKind::Raw};
}

std::unique_ptr<DTEchoSocket> openSocket(QAbstractSocket::NetworkLayerProtocol family, DTError* error)
{
    const bool v6 = family == QAbstractSocket::IPv6Protocol;
    const int domain = v6 ? int(AF_INET6) : int(AF_INET);
    const int protocol = v6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
    int lastError = EPROTONOSUPPORT;
    // The first kind that opens wins; sockets are non-blocking for receiveMessage and close on
    // exec.
    for (DTEchoSocketKind kind : socketKinds()) {
        const int type = kind == DTEchoSocketKind::Datagram ? int(SOCK_DGRAM) : int(SOCK_RAW);
        const int fd = ::socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        quint16 identifier = 0;
        if (kind == DTEchoSocketKind::Datagram) {
            // The kernel picks the identifier when the socket is bound; replies carry it.
            sockaddr_storage addr{};
            socklen_t len = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
            addr.ss_family = sa_family_t(domain);
            // The zero address with port 0 leaves the choice to the kernel; getsockname reads the
            // chosen port back as the identifier.
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
                lastError = errno;
                ::close(fd);
                continue;
            }
            identifier = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                  : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
        } else {
            // Raw sockets get a random nonzero identifier, 1 to 65535.
            identifier = quint16(QRandomGenerator::global()->bounded(1, 0x10000));
        }
        return std::make_unique<RealEchoSocket>(fd, kind, v6, identifier);
    }
    // The error is that of the last kind tried.
    if (error)
        *error = dterror::posix(lastError);
    return nullptr;
}

QByteArray echoRequest(bool v6, quint16 identifier, quint16 sequence, const QByteArray& payload)
{
    // Zero-filled, so the code is 0 and the checksum field is 0 while the checksum is computed.
    QByteArray message(kHeaderSize, '\0');
    message[0] = char(v6 ? kEchoRequest6 : kEchoRequest4);
    write16(message, 4, identifier);
    write16(message, 6, sequence);
    message += payload;
    // The kernel fills in the ICMPv6 checksum, which covers a pseudo header.
    if (!v6)
        write16(message, 2, checksum(message));
    return message;
}

bool isReplyTo(const QByteArray& message, bool v6, quint16 identifier, quint16 sequence)
{
    if (message.size() < kHeaderSize)
        return false;
    // A reply needs the echo reply type, code 0, and both the identifier and the sequence of the
    // request.
    return quint8(message[0]) == (v6 ? kEchoReply6 : kEchoReply4) && message[1] == 0 &&
           read16(message, 4) == identifier && read16(message, 6) == sequence;
}

// An empty factory sends resolved back to openSocket.
void setSocketFactoryForTesting(SocketFactory factory)
{
    std::lock_guard lock(factoryLock());
    factorySlot() = std::move(factory);
}

}  // namespace dtecho

DTPinger::DTPinger(QString hostName) : m_hostName(std::move(hostName)) {}

DTPinger::~DTPinger()
{
    // stop closes the socket; deleting the context later also deletes the notifier and drops any
    // lookup or queued call aimed at it.
    stop();
    if (m_context)
        m_context->deleteLater();
}

void DTPinger::start()
{
    // Runs once: a second start, or a start after stop, does nothing. The pinger must be owned by
    // a shared_ptr, or the weak pointers below stay empty and no result arrives.
    if (m_context || m_stopped)
        return;
    m_context = new QObject();
    std::weak_ptr<DTPinger> weak = weak_from_this();
    const QHostAddress literal(m_hostName);
    // A literal address skips the lookup but is still reported through the event loop, after start
    // returns, as a lookup would be.
    if (!literal.isNull()) {
        QMetaObject::invokeMethod(
            m_context,
            [weak, literal] {
                if (auto self = weak.lock())
                    self->resolved(literal, {});
            },
            Qt::QueuedConnection);
        return;
    }
    QHostInfo::lookupHost(m_hostName, m_context, [weak](const QHostInfo& info) {
        auto self = weak.lock();
        if (!self)
            return;
        QHostAddress chosen;
        // IPv4 first: it is what most line servers answer on.
        for (const QHostAddress& a : info.addresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                chosen = a;
                break;
            }
        // With no IPv4 address, the first address of any family is used.
        if (chosen.isNull() && !info.addresses().isEmpty())
            chosen = info.addresses().first();
        if (chosen.isNull()) {
            const QString text = info.errorString().isEmpty() ? QStringLiteral("Host not found") : info.errorString();
            self->resolved({}, {dterror::kCFErrorDomainCFNetwork, 2, text});
            return;
        }
        self->resolved(chosen, {});
    });
}

void DTPinger::resolved(const QHostAddress& address, const DTError& error)
{
    if (m_stopped)
        return;
    if (address.isNull()) {
        // A failed lookup reaches the delegate, if any, with the lookup's error.
        if (auto d = delegate())
            d->pingerDidFailWithError(error);
        return;
    }
    // Reported if the factory or openSocket fails without filling it in.
    DTError openError{dterror::NSPOSIXErrorDomain, EPROTONOSUPPORT, QStringLiteral("no echo socket")};
    dtecho::SocketFactory factory;
    {
        std::lock_guard lock(factoryLock());
        factory = factorySlot();
    }
    m_socket = factory ? factory(address, &openError) : dtecho::openSocket(address.protocol(), &openError);
    if (!m_socket) {
        if (auto d = delegate())
            d->pingerDidFailWithError(openError);
        return;
    }
    m_address = address;
    // Random start; sendPing increments before each send, so the first ping carries this plus 1,
    // and 65535 wraps to 0.
    m_sequence = quint16(QRandomGenerator::global()->bounded(0x10000));
    // Parented to the context, so it is deleted with it; the socket itself belongs to m_socket.
    m_notifier = new QSocketNotifier(m_socket->descriptor(), QSocketNotifier::Read, m_context);
    std::weak_ptr<DTPinger> weak = weak_from_this();
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_context, [weak] {
        if (auto self = weak.lock())
            self->readable();
    });
    if (auto d = delegate())
        d->pingerDidStartWithAddress(address);
}

void DTPinger::sendPing()
{
    if (m_stopped || !m_socket)
        return;
    ++m_sequence;
    const bool v6 = m_address.protocol() == QAbstractSocket::IPv6Protocol;
    const int failed =
        m_socket->sendMessage(dtecho::echoRequest(v6, m_socket->identifier(), m_sequence, defaultPayload()), m_address);
    // A failed send leaves m_sent false, and readable then matches no reply.
    m_sent = failed == 0;
    if (failed != 0)
        if (auto d = delegate())
            d->pingerDidFailToSendPacket(dterror::posix(failed));
}

void DTPinger::readable()
{
    auto keep = shared_from_this();  // the delegate may drop the last other owner
    const bool v6 = m_address.protocol() == QAbstractSocket::IPv6Protocol;
    // Bounded, so a socket that keeps failing cannot hold the thread.
    for (int i = 0; i < 64 && !m_stopped && m_socket; ++i) {
        const std::optional<QByteArray> message = m_socket->receiveMessage();
        if (!message)
            return;
        // Only the latest sequence matches: a late reply to an earlier ping is read and dropped.
        // The loop ends at the first match.
        if (m_sent && dtecho::isReplyTo(*message, v6, m_socket->identifier(), m_sequence)) {
            if (auto d = delegate())
                d->pingerDidReceivePingResponsePacket(m_sequence);
            return;
        }
    }
}

void DTPinger::stop()
{
    m_stopped = true;
    // stop can run more than once; later calls find nothing left to tear down.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier = nullptr;  // deleted with the context
    }
    m_socket.reset();
}
