/*
 * Parses one HTTP/1.1 request from bytes that arrive in pieces, and frames one reply. feed appends
 * each chunk to a buffer until the blank line that ends the head appears, lets parseHead fill in
 * the request and the body length, then waits until that many body bytes are buffered. Complete
 * and Failed are final: later chunks change nothing.
 */
#include "HttpMessage.h"

#include <QUrl>

namespace devservice {

// The first match wins, compared without regard to case; an absent header and an empty one both
// give an empty array.
QByteArray HttpRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// Any status not listed here still gets a phrase, the generic "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// For a HEAD request the Content-Length still counts the body, but the body bytes themselves are
// left off.
QByteArray HttpResponse::serialize(bool headRequest) const
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    bool hasType = false;
    for (const auto& [key, value] : headers) {
        hasType = hasType || key.compare("Content-Type", Qt::CaseInsensitive) == 0;
        out += key + ": " + value + "\r\n";
    }
    if (!hasType)
        out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!headRequest)
        out += body;
    return out;
}

// Returns Failed so that callers can write return fail(n); the buffered bytes are dropped along
// with the request.
HttpRequestParser::State HttpRequestParser::fail(int status)
{
    m_failureStatus = status;
    m_buffer.clear();
    return m_state = State::Failed;
}

HttpRequestParser::State HttpRequestParser::feed(const QByteArray& bytes)
{
    // Once a request is complete or has failed, later bytes are ignored and the same state is
    // returned.
    if (m_state != State::Incomplete)
        return m_state;
    m_buffer += bytes;
    if (!m_headDone) {
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        // No terminator yet: a head already past 65,536 bytes fails with 431; otherwise more bytes
        // are awaited.
        if (headEnd < 0)
            return m_buffer.size() > kMaxHeaderBytes ? fail(431) : State::Incomplete;
        // The terminator can arrive in the same chunk as an oversized head, so the limit is
        // checked again here.
        if (headEnd > kMaxHeaderBytes)
            return fail(431);
        if (parseHead(headEnd) == State::Failed)
            return m_state;
        // Adding four skips the blank line, so the buffer then starts at the first body byte.
        m_buffer.remove(0, headEnd + 4);
        m_headDone = true;
    }
    // Without a Content-Length header the length stays 0, and the request completes at once with
    // an empty body. Any bytes past the length are discarded.
    if (m_buffer.size() < m_bodyLength)
        return State::Incomplete;
    m_request.body = m_buffer.left(m_bodyLength);
    m_buffer.clear();
    return m_state = State::Complete;
}

HttpRequestParser::State HttpRequestParser::parseHead(qsizetype headEnd)
{
    // Lines are split on LF alone; the trimmed() calls below strip the CR of each CRLF.
    const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
    const QList<QByteArray> parts = lines.value(0).trimmed().split(' ');
    // The request line needs exactly three space-separated parts. The target must start with '/',
    // so absolute-form and '*' targets fail with 400.
    if (parts.size() != 3 || parts[0].isEmpty() || !parts[1].startsWith('/') || !parts[2].startsWith("HTTP/1."))
        return fail(400);
    m_request.method = parts[0];
    m_request.target = parts[1];
    const QUrl url(QString::fromUtf8(parts[1]));
    if (!url.isValid())
        return fail(400);
    m_request.path = url.path(QUrl::FullyDecoded);
    m_request.query = QUrlQuery(url);

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return fail(400);
        m_request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // Only Content-Length framing is read, so any Transfer-Encoding is refused with 411.
    if (!m_request.header("Transfer-Encoding").isEmpty())
        return fail(411);
    const QByteArray length = m_request.header("Content-Length");
    if (!length.isEmpty()) {
        bool ok = false;
        // Text that is not a number, or a negative value, gives 400. More than 64 MiB gives 413.
        const qlonglong n = length.toLongLong(&ok);
        if (!ok || n < 0)
            return fail(400);
        if (n > kMaxBodyBytes)
            return fail(413);
        m_bodyLength = qsizetype(n);
    }
    return State::Incomplete;
}

}  // namespace devservice
