/*
 * Builds and plays scripted HTTP replies for tests. A ScriptedReply is a value put together by a
 * static maker and chained setters, and bytes() renders it to what goes on the wire. The server
 * wraps each accepted socket in a Connection, which parses requests out of a buffer, records them
 * on the server, takes the reply from a route, the handler or a 404, and writes it in timed
 * pieces. While a reply plays, the Connection reads no further requests. Pause places register the
 * Connection with the server, and resume() continues it.
 */
#include "support/ScriptedHttpServer.h"

#include <QPointer>
#include <algorithm>
#include <array>
#include <utility>
#include <QSslSocket>
#include <QTimer>

namespace testsupport {

namespace {

// Reason phrase for the status line; an unlisted code gets a generic word so the line stays well
// formed.
QByteArray reason(int code)
{
    switch (code) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Checksum computed a byte at a time from a 256-entry table that is built once, on the first call.
quint32 crc32(const QByteArray& data)
{
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data)
        crc = table[(crc ^ quint8(ch)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Least significant byte first, so 0x01020304 appends the bytes 04 03 02 01.
void appendLE32(QByteArray& out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

// gzip from Qt's zlib stream: qCompress gives a 4-byte length, a 2-byte zlib header, the
// deflate data and a 4-byte checksum; gzip wraps the same deflate data differently.
QByteArray gzip(const QByteArray& data)
{
    // mid(6, size - 10) drops the 6 bytes in front and the 4 at the end (6 + 4 = 10), so a 30-byte
    // result keeps bytes 6 to 25. The trailer is the checksum of the uncompressed data, then its
    // size.
    const QByteArray z = qCompress(data, 9);
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += z.mid(6, z.size() - 10);
    appendLE32(out, crc32(data));
    appendLE32(out, quint32(data.size()));
    return out;
}

}  // namespace

// Linear search; an absent header gives an empty array, the same as an empty value.
QByteArray ScriptedRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

ScriptedReply ScriptedReply::status(int code, const QByteArray& body)
{
    ScriptedReply r;
    r.m_code = code;
    r.m_body = body;
    return r;
}

ScriptedReply ScriptedReply::raw(const QByteArray& bytes)
{
    ScriptedReply r;
    r.m_kind = Kind::Raw;
    r.m_body = bytes;
    return r;
}

ScriptedReply ScriptedReply::silent()
{
    ScriptedReply r;
    r.m_kind = Kind::Silent;
    return r;
}

ScriptedReply ScriptedReply::closeConnection()
{
    ScriptedReply r;
    r.m_kind = Kind::Close;
    return r;
}

ScriptedReply ScriptedReply::chunked(int code, const QList<QByteArray>& chunks)
{
    ScriptedReply r;
    r.m_kind = Kind::Chunked;
    r.m_code = code;
    r.m_chunks = chunks;
    return r;
}

ScriptedReply ScriptedReply::gzipped(int code, const QByteArray& body)
{
    // Reuses status() so the code and body are set; bytes() reads the gzip flag only for a
    // non-chunked reply.
    ScriptedReply r = status(code, body);
    r.m_gzip = true;
    return r;
}

ScriptedReply ScriptedReply::redirect(int code, const QByteArray& location)
{
    // The body is empty, and Location is an ordinary header, so bytes() follows it with
    // Content-Length: 0.
    ScriptedReply r = status(code);
    r.header("Location", location);
    return r;
}

// Headers keep their order and duplicates are kept; bytes() writes them only for status and
// chunked replies.
ScriptedReply& ScriptedReply::header(const QByteArray& name, const QByteArray& value)
{
    m_headers.append({name, value});
    return *this;
}

ScriptedReply& ScriptedReply::withoutLength()
{
    m_length = false;
    return *this;
}

ScriptedReply& ScriptedReply::after(int ms)
{
    m_delayMs = ms;
    return *this;
}

ScriptedReply& ScriptedReply::trickle(int bytesPerPiece, int msBetween)
{
    m_piece = bytesPerPiece;
    m_pieceMs = msBetween;
    return *this;
}

ScriptedReply& ScriptedReply::thenClose()
{
    m_close = true;
    return *this;
}

ScriptedReply& ScriptedReply::truncatedTo(int n)
{
    m_truncate = n;
    return *this;
}

// Kept sorted so the Connection always meets the smallest place first; a repeated place gives a
// stop of its own, each needing a resume().
ScriptedReply& ScriptedReply::pauseAt(int n)
{
    m_pauses.append(n);
    std::sort(m_pauses.begin(), m_pauses.end());
    return *this;
}

QByteArray ScriptedReply::bytes() const
{
    QByteArray out;
    switch (m_kind) {
    case Kind::Raw:
        out = m_body;
        break;
    case Kind::Silent:
    case Kind::Close:
        return {};
    case Kind::Status:
    case Kind::Chunked: {
        // For code 404 this gives "HTTP/1.1 404 Not Found\r\n".
        out = "HTTP/1.1 " + QByteArray::number(m_code) + ' ' + reason(m_code) + "\r\n";
        for (const auto& [name, value] : m_headers)
            out += name + ": " + value + "\r\n";
        if (m_kind == Kind::Chunked) {
            out += "Transfer-Encoding: chunked\r\n\r\n";
            // Empty chunks are skipped because a zero-size chunk ends the body; "hello" goes out
            // as "5\r\nhello\r\n".
            for (const QByteArray& chunk : m_chunks)
                if (!chunk.isEmpty())
                    out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
            out += "0\r\n\r\n";
        } else {
            // Content-Length counts the compressed bytes, since those are what is sent.
            const QByteArray body = m_gzip ? gzip(m_body) : m_body;
            if (m_gzip)
                out += "Content-Encoding: gzip\r\n";
            if (m_length)
                out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
            out += "\r\n" + body;
        }
        break;
    }
    }
    // Cuts after rendering, so it can cut inside the head; truncatedTo(5) on any status reply
    // sends "HTTP/".
    if (m_truncate)
        out.truncate(*m_truncate);
    return out;
}

// One accepted connection: reads requests one at a time and plays the reply of each.
class ScriptedHttpServer::Connection : public QObject {
public:
    // A child of the socket, so it goes when the socket deletes itself on disconnect.
    Connection(ScriptedHttpServer* server, QTcpSocket* socket) : QObject(socket), m_server(server), m_socket(socket)
    {
        connect(socket, &QTcpSocket::readyRead, this, [this] { process(); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    // Appends what arrived, then answers complete requests in turn until one is incomplete, a
    // reply is playing or the server is gone. A request is recorded before its reply is chosen, so
    // a handler already finds it in requests().
    void process()
    {
        m_buffer += m_socket->readAll();
        while (!m_busy && m_server) {
            std::optional<ScriptedRequest> request = takeRequest();
            if (!request)
                return;
            m_server->m_requests.append(*request);
            play(m_server->replyFor(*request));
        }
    }

    std::optional<ScriptedRequest> takeRequest()
    {
        // Waits for the blank line; splitting on '\n' and trimming drops each '\r'.
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return std::nullopt;
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        ScriptedRequest request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        request.version = first.value(2);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Lines without a colon, or starting with one, are skipped.
            if (colon <= 0)
                continue;
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            if (line.left(colon).trimmed().compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = line.mid(colon + 1).trimmed().toLongLong();
        }
        // Needs the head, the 4 separator bytes and the whole body: a head ending at 100 with
        // length 10 needs 114 bytes buffered.
        if (m_buffer.size() < end + 4 + length)
            return std::nullopt;
        request.body = m_buffer.mid(end + 4, length);
        m_buffer.remove(0, end + 4 + length);
        return request;
    }

    void play(const ScriptedReply& reply)
    {
        // Set first so process() stops taking requests until this reply is done; a silent reply
        // never clears it.
        m_busy = true;
        if (reply.m_kind == ScriptedReply::Kind::Silent)
            return;  // busy for good: nothing more is read or sent
        if (reply.m_kind == ScriptedReply::Kind::Close) {
            m_socket->disconnectFromHost();
            return;
        }
        m_pending = reply.bytes();
        // A zero piece size means the whole reply goes out in one write.
        m_piece = reply.m_piece > 0 ? reply.m_piece : int(m_pending.size());
        m_pieceMs = reply.m_pieceMs;
        m_closeAfter = reply.m_close;
        // A truncated reply leaves the connection busy after its last byte, so later requests on
        // it get nothing.
        m_silentAfter = reply.m_truncate.has_value();
        m_sent = 0;
        m_pauses.clear();
        for (int at : reply.m_pauses)
            m_pauses.append(qBound(0, at, int(m_pending.size())));
        // Even a zero delay goes through the event loop, so nothing is written from inside the
        // readyRead handler.
        QTimer::singleShot(reply.m_delayMs, this, [this] { writeNext(); });
    }

    // Stops here when a pause place is reached; the server's resume() calls writeNext() again.
    bool takePause()
    {
        if (m_pauses.isEmpty() || m_pauses.first() > m_sent)
            return false;
        m_pauses.removeFirst();
        if (m_server)
            m_server->m_paused.append(this);
        return true;
    }

    // Each write is cut to end exactly at the next pause place: piece 100, sent 50 and a pause at
    // 120 write 70 bytes. After the last byte the connection closes, stays silent, or becomes free
    // again.
    void writeNext()
    {
        if (takePause())
            return;
        if (!m_pending.isEmpty()) {
            qsizetype n = m_piece;
            if (!m_pauses.isEmpty())
                n = qMin<qsizetype>(n, m_pauses.first() - m_sent);
            m_socket->write(m_pending.left(n));
            m_pending.remove(0, n);
            m_sent += n;
            if (takePause())
                return;
            if (!m_pending.isEmpty()) {
                QTimer::singleShot(m_pieceMs, this, [this] { writeNext(); });
                return;
            }
        }
        if (m_closeAfter) {
            m_socket->disconnectFromHost();
            return;
        }
        if (m_silentAfter)
            return;
        m_busy = false;
        // Pipelined requests may already sit in the buffer with no new readyRead to come.
        process();
    }

    // Becomes null once the server is destroyed, and process() and takePause() check it.
    QPointer<ScriptedHttpServer> m_server;
    QTcpSocket* m_socket;
    QByteArray m_buffer;
    QByteArray m_pending;
    int m_piece = 0;
    int m_pieceMs = 0;
    bool m_busy = false;
    bool m_closeAfter = false;
    bool m_silentAfter = false;
    qsizetype m_sent = 0;
    QList<int> m_pauses;

    friend class ScriptedHttpServer;
};

ScriptedHttpServer::ScriptedHttpServer() = default;
ScriptedHttpServer::~ScriptedHttpServer() = default;

// Port 0 lets the kernel pick; serverPort() reads it back.
bool ScriptedHttpServer::listenLocal() { return listen(QHostAddress::LocalHost, 0); }

bool ScriptedHttpServer::listenOn(qintptr descriptor) { return setSocketDescriptor(descriptor); }

void ScriptedHttpServer::useTls(const QSslCertificate& certificate, const QSslKey& key)
{
    m_certificate = certificate;
    m_key = key;
}

void ScriptedHttpServer::route(const QByteArray& target, const ScriptedReply& reply) { m_routes.insert(target, reply); }

void ScriptedHttpServer::setHandler(Handler handler) { m_handler = std::move(handler); }

QString ScriptedHttpServer::hostAndPort() const
{
    const QHostAddress address = serverAddress();
    // An IPv6 address goes in brackets so the colon before the port is unambiguous.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + address.toString() + "]"
                                                                              : address.toString();
    return host + ":" + QString::number(serverPort());
}

QString ScriptedHttpServer::url(const QString& path) const
{
    // The scheme follows whether useTls() was called, not how connections made earlier were
    // served.
    return (m_certificate ? QStringLiteral("https://") : QStringLiteral("http://")) + hostAndPort() + path;
}

int ScriptedHttpServer::pausedCount() const
{
    int n = 0;
    // Counts only connections still alive; one whose socket went away after pausing reads as null.
    for (const QPointer<Connection>& c : m_paused)
        n += c ? 1 : 0;
    return n;
}

void ScriptedHttpServer::resume()
{
    // Taken out first because writeNext() may add a connection again at its next pause place; that
    // one waits for another resume().
    const QList<QPointer<Connection>> paused = std::exchange(m_paused, {});
    for (const QPointer<Connection>& c : paused)
        if (c)
            c->writeNext();
}

ScriptedReply ScriptedHttpServer::replyFor(const ScriptedRequest& request) const
{
    // Exact match on the target, query included; routes come before the handler.
    const auto it = m_routes.constFind(request.target);
    if (it != m_routes.cend())
        return it.value();
    if (m_handler)
        return m_handler(request);
    return ScriptedReply::status(404, "not found");
}

void ScriptedHttpServer::incomingConnection(qintptr descriptor)
{
    // Counted even when the descriptor is then refused.
    ++m_connections;
    if (m_certificate) {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(*m_certificate);
        socket->setPrivateKey(m_key);
        // No client certificate is asked for or checked.
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        // Created before encryption starts, so its readyRead handler is connected before any
        // decrypted data arrives.
        new Connection(this, socket);
        socket->startServerEncryption();
        return;
    }
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    new Connection(this, socket);
}

}  // namespace testsupport
