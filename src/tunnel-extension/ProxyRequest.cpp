#include "ProxyRequest.h"

#include <QHostAddress>
#include <QList>

namespace tunnel {

namespace {

constexpr char kSocksVersion = 5;

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView s)
{
    if (s.isEmpty())
        return false;
    for (char c : s)
        if (!isTokenChar(c))
            return false;
    return true;
}

// A host name of letters, digits, "-", "_" and "." (as resolvers take them), or an IP literal.
bool validHost(const QByteArray& host)
{
    if (host.isEmpty() || host.size() > 255)
        return false;
    if (host.contains(':'))
        return !QHostAddress(QString::fromLatin1(host)).isNull();
    for (char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

bool isHopHeader(QByteArrayView name)
{
    for (const char* hop : {"proxy-connection", "proxy-authorization", "connection", "keep-alive"})
        if (name.compare(QByteArrayView(hop), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

}  // namespace

bool splitHostPort(QByteArrayView view, quint16 fallback, QByteArray* host, quint16* port)
{
    const QByteArray text = view.toByteArray();
    QByteArray h = text;
    QByteArray p;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return false;
        h = text.mid(1, close - 1);
        const QByteArray after = text.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(':'))
                return false;
            p = after.mid(1);
        }
    } else if (const qsizetype colon = text.lastIndexOf(':'); colon >= 0) {
        if (text.indexOf(':') != colon)
            return false;  // a bare IPv6 address needs its brackets
        h = text.left(colon);
        p = text.mid(colon + 1);
    }
    quint16 number = fallback;
    if (text.startsWith('[') ? !p.isNull() : text.contains(':')) {
        bool ok = false;
        const uint n = p.toUInt(&ok);
        if (!ok || n == 0 || n > 65535)
            return false;
        number = quint16(n);
    }
    if (number == 0)
        return false;
    *host = h.toLower();
    *port = number;
    return validHost(*host);
}

QByteArray socksReply(quint8 code)
{
    QByteArray reply("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    reply[1] = char(code);
    return reply;
}

QByteArray httpAnswer(int status, QByteArrayView reason)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason.toByteArray() +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

RequestParser::State RequestParser::fail(const QString& why, QByteArray answer)
{
    m_error = why;
    m_answer += answer;
    m_buffer.clear();
    m_state = State::Failed;
    return m_state;
}

RequestParser::State RequestParser::feed(QByteArrayView data)
{
    if (m_state != State::NeedMore)
        return m_state;
    m_buffer.append(data);
    if (m_buffer.isEmpty())
        return m_state;
    if (!m_decided) {
        m_decided = true;
        m_socks = m_buffer.at(0) == kSocksVersion;
    }
    m_state = m_socks ? parseSocks() : parseHttp();
    return m_state;
}

RequestParser::State RequestParser::parseHttp()
{
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_buffer.size() > kMaxRequestHead)
            return fail(QStringLiteral("the request head is too long"), httpAnswer(431, "Request Header Fields Too Large"));
        return State::NeedMore;
    }
    if (end + 4 > kMaxRequestHead)
        return fail(QStringLiteral("the request head is too long"), httpAnswer(431, "Request Header Fields Too Large"));
    const QByteArray head = m_buffer.left(end);
    m_buffer.remove(0, end + 4);
    QList<QByteArray> lines;
    for (qsizetype from = 0;;) {
        const qsizetype to = head.indexOf("\r\n", from);
        lines.append(head.mid(from, to < 0 ? -1 : to - from));
        if (to < 0)
            break;
        from = to + 2;
    }
    const auto bad = [this](const QString& why) { return fail(why, httpAnswer(400, "Bad Request")); };
    for (const QByteArray& line : lines)
        if (line.contains('\r') || line.contains('\n') || line.contains('\0'))
            return bad(QStringLiteral("a line of the request head holds a stray line break or zero byte"));

    const QList<QByteArray> parts = lines.first().split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || !parts[2].startsWith("HTTP/1.") || parts[2].size() != 8)
        return bad(QStringLiteral("the request line is malformed"));
    const QByteArray& method = parts[0];
    const QByteArray& target = parts[1];

    QList<QPair<QByteArray, QByteArray>> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon)))
            return bad(QStringLiteral("a header line is malformed"));
        headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }

    if (method == "CONNECT") {
        m_request.kind = ProxyRequest::Kind::HttpConnect;
        if (!splitHostPort(target, 0, &m_request.host, &m_request.port))
            return bad(QStringLiteral("the CONNECT target is not host:port"));
        return State::Done;
    }

    // Only absolute http URLs: this proxy does not speak TLS to a destination itself.
    if (!target.toLower().startsWith("http://"))
        return bad(QStringLiteral("a plain request must name an absolute http URL"));
    const QByteArray rest = target.mid(7);
    qsizetype authorityEnd = rest.size();
    for (char c : {'/', '?', '#'})
        if (const qsizetype at = rest.indexOf(c); at >= 0 && at < authorityEnd)
            authorityEnd = at;
    const QByteArray authority = rest.left(authorityEnd);
    if (authority.contains('@'))
        return bad(QStringLiteral("the URL carries user information"));
    if (!splitHostPort(authority, 80, &m_request.host, &m_request.port))
        return bad(QStringLiteral("the URL's host or port is malformed"));
    QByteArray path = rest.mid(authorityEnd);
    if (const qsizetype hash = path.indexOf('#'); hash >= 0)
        path.truncate(hash);
    if (path.isEmpty() || path.startsWith('?'))
        path.prepend('/');

    m_request.kind = ProxyRequest::Kind::HttpForward;
    QByteArray out = method + ' ' + path + ' ' + parts[2] + "\r\n";
    bool haveHost = false;
    for (const auto& [name, value] : headers) {
        if (isHopHeader(name))
            continue;
        haveHost = haveHost || name.compare("host", Qt::CaseInsensitive) == 0;
        out += name + ": " + value + "\r\n";
    }
    if (!haveHost)
        out += "Host: " + authority + "\r\n";
    out += "Connection: close\r\n\r\n";
    m_request.forwardHead = out;
    return State::Done;
}

RequestParser::State RequestParser::parseSocks()
{
    if (!m_greeted) {
        if (m_buffer.size() < 2)
            return State::NeedMore;
        const int methods = quint8(m_buffer.at(1));
        if (m_buffer.size() < 2 + methods)
            return State::NeedMore;
        const bool noAuth = m_buffer.mid(2, methods).contains('\0');
        m_buffer.remove(0, 2 + methods);
        if (!noAuth)
            return fail(QStringLiteral("the SOCKS5 client offers no method without authentication"), QByteArray("\x05\xff", 2));
        m_greeted = true;
        m_answer += QByteArray("\x05\x00", 2);
    }
    if (m_buffer.size() < 5)
        return State::NeedMore;
    if (m_buffer.at(0) != kSocksVersion || m_buffer.at(2) != 0)
        return fail(QStringLiteral("the SOCKS5 request is malformed"), socksReply(1));
    const quint8 command = quint8(m_buffer.at(1));
    const quint8 type = quint8(m_buffer.at(3));
    qsizetype addressEnd = 0;
    QByteArray host;
    if (type == 1) {
        addressEnd = 4 + 4;
    } else if (type == 4) {
        addressEnd = 4 + 16;
    } else if (type == 3) {
        const int length = quint8(m_buffer.at(4));
        if (length == 0)
            return fail(QStringLiteral("the SOCKS5 request names an empty host"), socksReply(1));
        addressEnd = 5 + length;
    } else {
        return fail(QStringLiteral("the SOCKS5 address type is unknown"), socksReply(8));
    }
    if (m_buffer.size() < addressEnd + 2)
        return State::NeedMore;
    const auto* p = reinterpret_cast<const quint8*>(m_buffer.constData());
    if (type == 1) {
        host = QHostAddress(quint32(p[4]) << 24 | quint32(p[5]) << 16 | quint32(p[6]) << 8 | p[7]).toString().toLatin1();
    } else if (type == 4) {
        host = QHostAddress(p + 4).toString().toLatin1();
    } else {
        host = m_buffer.mid(5, addressEnd - 5).toLower();
        if (!validHost(host))
            return fail(QStringLiteral("the SOCKS5 request names a malformed host"), socksReply(1));
    }
    const quint16 port = quint16(p[addressEnd] << 8 | p[addressEnd + 1]);
    m_buffer.remove(0, addressEnd + 2);
    m_request.host = host;
    m_request.port = port;
    if (command == 1) {
        if (port == 0)
            return fail(QStringLiteral("the SOCKS5 request names port 0"), socksReply(1));
        m_request.kind = ProxyRequest::Kind::SocksConnect;
        return State::Done;
    }
    if (command == 3) {
        m_request.kind = ProxyRequest::Kind::SocksUdpAssociate;
        return State::Done;
    }
    return fail(QStringLiteral("the SOCKS5 command is not supported"), socksReply(7));
}

}  // namespace tunnel
