#pragma once
// The little of HTTP/1.1 the stand-in service needs: one request per connection, bodies framed
// by Content-Length, replies sent with "Connection: close".
#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrlQuery>
#include <optional>
#include <utility>

namespace devservice {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method;
    QByteArray target;  // as sent, query included
    QString path;       // decoded path, no query
    QUrlQuery query;
    HeaderList headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const;
};

struct HttpResponse {
    int status = 200;
    HeaderList headers;
    QByteArray body;

    QByteArray serialize(bool headRequest = false) const;
};

// Accumulates the bytes of one connection until a whole request has arrived.
class HttpRequestParser {
public:
    enum class State { Incomplete, Complete, Failed };

    static constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
    static constexpr qsizetype kMaxBodyBytes = 64 * 1024 * 1024;

    State feed(const QByteArray& bytes);
    const HttpRequest& request() const { return m_request; }
    // The HTTP status to answer a failed request with.
    int failureStatus() const { return m_failureStatus; }

private:
    State fail(int status);
    State parseHead(qsizetype headEnd);

    QByteArray m_buffer;
    HttpRequest m_request;
    bool m_headDone = false;
    qsizetype m_bodyLength = 0;
    int m_failureStatus = 400;
    State m_state = State::Incomplete;
};

QByteArray reasonPhrase(int status);

}  // namespace devservice
