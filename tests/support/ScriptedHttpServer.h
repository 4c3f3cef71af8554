#pragma once
// An HTTP/1.1 server for tests that answers exactly what the test scripts: well-formed replies,
// raw bytes, replies trickled in pieces, chunked or gzipped bodies, redirects, a close without a
// byte or no answer at all. It listens on 127.0.0.1 with a port the kernel picks, or on a socket
// the test made (e.g. inside a network namespace), in plain text or TLS with a certificate the
// test makes (TestCertificate.h). It lives on the main thread; the test spins the event loop.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <functional>
#include <optional>

namespace testsupport {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct ScriptedRequest {
    QByteArray method;
    QByteArray target;  // as sent: "/path?query"
    QByteArray version;
    HeaderList headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const;  // first match, any case
};

// What the server does with one request.
class ScriptedReply {
public:
    // A complete reply with a Content-Length.
    static ScriptedReply status(int code, const QByteArray& body = {});
    // These bytes exactly, nothing added.
    static ScriptedReply raw(const QByteArray& bytes);
    // Reads the request and never answers; the connection stays open.
    static ScriptedReply silent();
    // Closes the connection without sending a byte.
    static ScriptedReply closeConnection();
    // A chunked reply, one chunk per element.
    static ScriptedReply chunked(int code, const QList<QByteArray>& chunks);
    // The body gzip-compressed, with "Content-Encoding: gzip".
    static ScriptedReply gzipped(int code, const QByteArray& body);
    static ScriptedReply redirect(int code, const QByteArray& location);

    // Adds a header line (not to raw replies).
    ScriptedReply& header(const QByteArray& name, const QByteArray& value);
    // Leaves out the Content-Length a complete reply would carry.
    ScriptedReply& withoutLength();
    // Waits before the first byte.
    ScriptedReply& after(int ms);
    // Writes the reply in pieces of this many bytes, waiting between them.
    ScriptedReply& trickle(int bytesPerPiece, int msBetween);
    // Closes the connection after the last byte.
    ScriptedReply& thenClose();
    // Sends only the first n bytes of the reply, then stays silent (or closes with thenClose()).
    ScriptedReply& truncatedTo(int n);
    // Stops after the first n bytes of the reply (0: before the first) until the server's
    // resume(); may be given for several places.
    ScriptedReply& pauseAt(int n);

    QByteArray bytes() const;  // what goes on the wire

private:
    friend class ScriptedHttpServer;
    enum class Kind { Status, Raw, Silent, Close, Chunked };
    Kind m_kind = Kind::Status;
    int m_code = 200;
    HeaderList m_headers;
    QByteArray m_body;
    QList<QByteArray> m_chunks;
    bool m_gzip = false;
    bool m_length = true;
    int m_delayMs = 0;
    int m_piece = 0;
    int m_pieceMs = 0;
    bool m_close = false;
    std::optional<int> m_truncate;
    QList<int> m_pauses;
};

class ScriptedHttpServer : public QTcpServer {
public:
    using Handler = std::function<ScriptedReply(const ScriptedRequest&)>;

    ScriptedHttpServer();
    ~ScriptedHttpServer() override;

    // 127.0.0.1 and a port the kernel picks.
    bool listenLocal();
    // Serves on a socket that is already bound and listening.
    bool listenOn(qintptr descriptor);
    // Speaks TLS with this certificate from the next connection on.
    void useTls(const QSslCertificate& certificate, const QSslKey& key);

    // Replies by target ("/path"); unknown targets get the handler's reply, else 404.
    void route(const QByteArray& target, const ScriptedReply& reply);
    void setHandler(Handler handler);

    // "http://127.0.0.1:PORT" + path (https with TLS).
    QString url(const QString& path = QStringLiteral("/")) const;
    QString hostAndPort() const;
    QList<ScriptedRequest> requests() const { return m_requests; }
    int connectionCount() const { return m_connections; }
    // Replies stopped at a pauseAt() place, and the call that lets each go on to its next one.
    int pausedCount() const;
    void resume();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    class Connection;
    ScriptedReply replyFor(const ScriptedRequest& request) const;

    QMap<QByteArray, ScriptedReply> m_routes;
    Handler m_handler;
    QList<ScriptedRequest> m_requests;
    int m_connections = 0;
    QList<QPointer<Connection>> m_paused;
    std::optional<QSslCertificate> m_certificate;
    QSslKey m_key;
};

}  // namespace testsupport
