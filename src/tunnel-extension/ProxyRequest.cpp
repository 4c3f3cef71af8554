/*
 * Reads what a local client sends and what a far server answers, for the proxy. RequestParser uses
 * the client's first byte to choose SOCKS5 (byte 5) or HTTP, then fills a ProxyRequest: a CONNECT
 * or UDP ASSOCIATE target, or, for a plain HTTP request, host, port, body framing and a rewritten
 * head without hop headers. AnswerReader checks an answer's head, drops its hop headers, chooses
 * the body framing and passes bytes on only up to the body's end; BodyFraming::consume counts
 * lengths and walks chunked bodies byte by byte. A failure keeps its reason and, for a client, the
 * bytes to send back.
 */
#include "ProxyRequest.h"

#include <QHostAddress>
#include <QList>

#include <algorithm>
#include <optional>

namespace tunnel {

namespace {

constexpr char kSocksVersion = 5;

// Letters, digits and the listed punctuation: the characters allowed in a method or a header name.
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
    // Anything holding a colon must be an IPv6 literal, so "a:b" fails. Upper-case letters fail
    // too, so callers lower-case the name first.
    if (host.isEmpty() || host.size() > 255)
        return false;
    if (host.contains(':'))
        return !QHostAddress(QString::fromLatin1(host)).isNull();
    for (char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

bool named(QByteArrayView name, const char* what)
{
    return name.compare(QByteArrayView(what), Qt::CaseInsensitive) == 0;
}

// The comma-separated tokens of every header of this name, lower case.
QList<QByteArray> tokens(const HeaderList& headers, const char* name)
{
    QList<QByteArray> out;
    for (const auto& [n, value] : headers)
        if (named(n, name))
            for (const QByteArray& t : value.split(','))
                if (const QByteArray token = t.trimmed().toLower(); !token.isEmpty())
                    out.append(token);
    return out;
}

// Headers for this hop only: never passed on. Those that say where a body ends or which host
// is meant stay whatever the Connection header lists, so the far side frames the message as
// the proxy did.
bool isHopHeader(QByteArrayView name, const QList<QByteArray>& listed, bool keepUpgrade)
{
    // A header the Connection header lists is dropped as well: "Connection: foo" drops "foo", but
    // "Connection: content-length" keeps Content-Length. Upgrade stays only when keepUpgrade is
    // set.
    const QByteArray lower = name.toByteArray().toLower();
    if (lower.startsWith("proxy-"))
        return true;
    if (lower == "upgrade")
        return !keepUpgrade;
    for (const char* hop : {"connection", "keep-alive", "te", "trailer"})
        if (lower == hop)
            return true;
    for (const char* framing : {"host", "content-length", "transfer-encoding"})
        if (lower == framing)
            return false;
    return listed.contains(lower);
}

// The body framing a message's headers give; none when they contradict each other or a request
// could not be framed at all (a smuggler's favourite). An answer without either header, or with
// a coding other than chunked last, runs until the close.
std::optional<BodyFraming> framingOf(const HeaderList& headers, bool request)
{
    // Each Content-Length value must be digits only, at most 18 of them so it fits a qint64, and
    // all values must agree: "5, 5" gives 5, "5, 6" fails.
    const QList<QByteArray> codings = tokens(headers, "transfer-encoding");
    bool haveLength = false;
    qint64 length = -1;
    for (const QByteArray& value : tokens(headers, "content-length")) {
        haveLength = true;
        bool ok = value.size() <= 18;
        for (char c : value)
            ok = ok && c >= '0' && c <= '9';
        const qint64 n = ok ? value.toLongLong() : -1;
        if (!ok || (length >= 0 && n != length))
            return std::nullopt;
        length = n;
    }
    // A Content-Length header whose value held no token at all.
    if (!haveLength)
        for (const auto& [n, value] : headers)
            if (named(n, "content-length"))
                return std::nullopt;  // present but empty
    // The second test catches a Transfer-Encoding header whose value is empty.
    if (!codings.isEmpty() || std::any_of(headers.begin(), headers.end(), [](const auto& h) { return named(h.first, "transfer-encoding"); })) {
        // A request with both chunked and a length is refused; an answer with both is read as
        // chunked.
        if (!codings.isEmpty() && codings.last() == "chunked")
            return request && haveLength ? std::nullopt : std::optional(BodyFraming::chunked());
        return request ? std::nullopt : std::optional(BodyFraming::untilClose());
    }
    if (haveLength)
        return BodyFraming::length(length);
    // A request with neither header has no body.
    return request ? BodyFraming::none() : BodyFraming::untilClose();
}

// Splits a head into its first line and its header fields; false on a malformed field.
bool splitHead(const QByteArray& head, QByteArray* first, HeaderList* headers)
{
    // Splits on CRLF only; the first line always exists, even for an empty head. A field name must
    // be a non-empty token right before the colon, so "Host : x" and folded lines starting with a
    // space fail.
    QList<QByteArray> lines;
    for (qsizetype from = 0;;) {
        const qsizetype to = head.indexOf("\r\n", from);
        lines.append(head.mid(from, to < 0 ? -1 : to - from));
        if (to < 0)
            break;
        from = to + 2;
    }
    *first = lines.first();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon)))
            return false;
        headers->append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return true;
}

}  // namespace

// "[::1]:8080" gives host "::1" and port 8080; "Example.com" with fallback 80 gives "example.com"
// and 80; "example.com:" fails on its empty port. A fallback of 0 makes a port mandatory.
// Unbracketed text with two colons fails.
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

// Every such answer has an empty body and closes the connection.
QByteArray httpAnswer(int status, QByteArrayView reason)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason.toByteArray() +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// The answer is appended, so a SOCKS greeting reply already queued stays in front of it. Failed is
// final: later feeds return it without reading.
RequestParser::State RequestParser::fail(const QString& why, QByteArray answer)
{
    m_error = why;
    m_answer += answer;
    m_buffer.clear();
    m_state = State::Failed;
    return m_state;
}

// Done and Failed are final. An empty feed before any byte leaves the protocol undecided; the
// first byte decides it for good, and no HTTP method starts with byte 5.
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
    // The limit counts the whole head with its blank line. It is checked while waiting and again
    // once the end is found, since one feed can bring a long head together with its end.
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_buffer.size() > kMaxRequestHead)
            return fail(QStringLiteral("the request head is too long"), httpAnswer(431, "Request Header Fields Too Large"));
        return State::NeedMore;
    }
    if (end + 4 > kMaxRequestHead)
        return fail(QStringLiteral("the request head is too long"), httpAnswer(431, "Request Header Fields Too Large"));
    const QByteArray head = m_buffer.left(end);
    // Bytes after the head stay in m_buffer.
    m_buffer.remove(0, end + 4);
    const auto bad = [this](const QString& why) { return fail(why, httpAnswer(400, "Bad Request")); };
    // Every CR and LF must belong to a CRLF pair; a lone CR or LF, or a zero byte, would let this
    // proxy and the destination split lines differently.
    if (head.contains('\0') || head.count('\n') != head.count("\r\n") || head.count('\r') != head.count("\r\n"))
        return bad(QStringLiteral("a line of the request head holds a stray line break or zero byte"));

    QByteArray requestLine;
    HeaderList headers;
    const bool wellFormed = splitHead(head, &requestLine, &headers);
    const QList<QByteArray> parts = requestLine.split(' ');
    // Exactly three parts split by single spaces, with a version of exactly eight characters such
    // as "HTTP/1.1". The request line is checked before the header result, so its reason wins.
    if (parts.size() != 3 || !isToken(parts[0]) || !parts[2].startsWith("HTTP/1.") || parts[2].size() != 8)
        return bad(QStringLiteral("the request line is malformed"));
    if (!wellFormed)
        return bad(QStringLiteral("a header line is malformed"));
    const QByteArray& method = parts[0];
    const QByteArray& target = parts[1];

    // Fallback 0 means a CONNECT target without a port fails. The headers of a CONNECT are not
    // examined further.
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

    const std::optional<BodyFraming> body = framingOf(headers, true);
    if (!body)
        return bad(QStringLiteral("the request's length is unclear"));

    m_request.kind = ProxyRequest::Kind::HttpForward;
    m_request.method = method;
    m_request.body = *body;
    const QList<QByteArray> listed = tokens(headers, "connection");
    // Set only when Connection lists "upgrade" and an Upgrade header is present too.
    m_request.upgrade = listed.contains("upgrade") &&
                        std::any_of(headers.begin(), headers.end(), [](const auto& h) { return named(h.first, "upgrade"); });
    // The request goes on in origin form, with the client's own HTTP version.
    QByteArray out = method + ' ' + path + ' ' + parts[2] + "\r\n";
    bool haveHost = false;
    for (const auto& [name, value] : headers) {
        if (isHopHeader(name, listed, m_request.upgrade))
            continue;
        haveHost = haveHost || named(name, "host");
        out += name + ": " + value + "\r\n";
    }
    // The authority is added as written in the URL, case kept, and only when the client sent no
    // Host; a client's Host passes on unchanged.
    if (!haveHost)
        out += "Host: " + authority + "\r\n";
    // The client's Connection header was dropped above; this one replaces it, so each forwarded
    // request closes unless it upgrades.
    out += m_request.upgrade ? "Connection: upgrade\r\n\r\n" : "Connection: close\r\n\r\n";
    m_request.forwardHead = out;
    return State::Done;
}

RequestParser::State RequestParser::parseSocks()
{
    // The greeting is version, method count and methods; only method 0, no authentication, is
    // accepted. Its reply is queued before the request arrives, and the request may come in the
    // same feed.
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
    // The request is version, command, a zero reserved byte, address type, then the address and a
    // big-endian two-byte port.
    if (m_buffer.size() < 5)
        return State::NeedMore;
    if (m_buffer.at(0) != kSocksVersion || m_buffer.at(2) != 0)
        return fail(QStringLiteral("the SOCKS5 request is malformed"), socksReply(1));
    const quint8 command = quint8(m_buffer.at(1));
    const quint8 type = quint8(m_buffer.at(3));
    // addressEnd is the index just past the address: 8 for IPv4, 20 for IPv6, 5 plus the length
    // byte for a name.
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
    // A name "a.b" gives addressEnd 8, so the parser waits for 10 bytes.
    if (m_buffer.size() < addressEnd + 2)
        return State::NeedMore;
    const auto* p = reinterpret_cast<const quint8*>(m_buffer.constData());
    if (type == 1) {
        host = QHostAddress(quint32(p[4]) << 24 | quint32(p[5]) << 16 | quint32(p[6]) << 8 | p[7]).toString().toLatin1();
    } else if (type == 4) {
        host = QHostAddress(p + 4).toString().toLatin1();
    } else {
        // Only names are checked; IP addresses are built from their bytes and formatted here.
        host = m_buffer.mid(5, addressEnd - 5).toLower();
        if (!validHost(host))
            return fail(QStringLiteral("the SOCKS5 request names a malformed host"), socksReply(1));
    }
    const quint16 port = quint16(p[addressEnd] << 8 | p[addressEnd + 1]);
    m_buffer.remove(0, addressEnd + 2);
    m_request.host = host;
    m_request.port = port;
    // Port 0 is refused for CONNECT only; UDP ASSOCIATE takes the address and port as given.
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
    // Any other command, BIND included, gets code 7.
    return fail(QStringLiteral("the SOCKS5 command is not supported"), socksReply(7));
}

// Returns how many bytes of data belong to the body: all of them for until-close, at most the
// remaining count for a length, 0 for none, and -1 on a malformed chunked body, which also makes
// the framing end.
qsizetype BodyFraming::consume(QByteArrayView data)
{
    if (m_kind == Kind::UntilClose)
        return data.size();
    if (m_kind == Kind::Length) {
        const qsizetype n = qsizetype(std::min<qint64>(m_left, data.size()));
        m_left -= n;
        if (m_left == 0)
            m_step = Step::Ended;
        return n;
    }
    const auto fail = [this] {
        m_step = Step::Ended;
        m_kind = Kind::None;
        return qsizetype(-1);
    };
    if (m_kind == Kind::None)
        return 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data[i];
        switch (m_step) {
        case Step::Size: {
            // At most 15 hex digits, so m_left stays below 16^15 and fits a qint64.
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit >= 0) {
                if (++m_digits > 15)
                    return fail();
                m_left = m_left * 16 + digit;
            } else if (m_digits > 0 && (c == ';' || c == ' ' || c == '\t')) {
                m_step = Step::Extension;
            } else if (m_digits > 0 && c == '\r') {
                m_step = Step::SizeEnd;
            } else {
                return fail();
            }
            break;
        }
        case Step::Extension:
            if (c == '\r')
                m_step = Step::SizeEnd;
            else if (c == '\n' || ++m_lineBytes > kMaxRequestHead)
                return fail();
            break;
        case Step::SizeEnd:
            if (c != '\n')
                return fail();
            m_lineBytes = 0;
            // A zero-size chunk leads into the trailer instead of data.
            m_step = m_left == 0 ? Step::TrailerStart : Step::Data;
            break;
        case Step::Data: {
            // Takes as much of the chunk as this buffer holds at once; i += n - 1 plus the loop
            // step lands on the first byte after it.
            const qsizetype n = qsizetype(std::min<qint64>(m_left, data.size() - i));
            m_left -= n;
            i += n - 1;
            if (m_left == 0)
                m_step = Step::DataCr;
            break;
        }
        case Step::DataCr:
            if (c != '\r')
                return fail();
            m_step = Step::DataLf;
            break;
        case Step::DataLf:
            if (c != '\n')
                return fail();
            m_digits = 0;
            m_step = Step::Size;
            break;
        // A CR at a line's start ends the body; any other line is a trailer field. m_lineBytes
        // resets only after a size line, so all trailer lines share one limit.
        case Step::TrailerStart:
        case Step::Trailer:
            if (c == '\r') {
                m_step = m_step == Step::TrailerStart ? Step::LastLf : Step::TrailerLf;
            } else if (c == '\n' || ++m_lineBytes > kMaxRequestHead) {
                return fail();
            } else {
                m_step = Step::Trailer;
            }
            break;
        case Step::TrailerLf:
            if (c != '\n')
                return fail();
            m_step = Step::TrailerStart;
            break;
        case Step::LastLf:
            if (c != '\n')
                return fail();
            m_step = Step::Ended;
            // Returns i + 1 so bytes after the final CRLF are not counted as body.
            return i + 1;
        case Step::Ended:
            return i;
        }
    }
    return data.size();
}

// A close is a proper end once the answer is complete, or while its body runs until the close.
bool AnswerReader::endsAtClose() const
{
    return m_state == State::Done || (m_state == State::Body && m_body.kind() == BodyFraming::Kind::UntilClose);
}

// In Switched, Done or Failed the data is not used and nothing is added to out.
AnswerReader::State AnswerReader::feed(QByteArrayView data, QByteArray& out)
{
    if (m_state == State::Body)
        return body(data, out);
    if (m_state != State::Head)
        return m_state;
    m_head.append(data);
    for (;;) {
        const qsizetype end = m_head.indexOf("\r\n\r\n");
        // The head limit is applied while waiting and again once the head's end is found.
        if (end < 0 ? m_head.size() > kMaxAnswerHead : end + 4 > kMaxAnswerHead)
            return m_state = State::Failed;
        if (end < 0)
            return m_state;
        const QByteArray head = m_head.left(end);
        QByteArray rest = m_head.mid(end + 4);
        m_head.clear();
        QByteArray statusLine;
        HeaderList headers;
        if (head.contains('\0') || !splitHead(head, &statusLine, &headers))
            return m_state = State::Failed;
        const QList<QByteArray> parts = statusLine.split(' ');
        bool numeric = false;
        // The status must be exactly three digits in the second part; a line without a reason
        // phrase, "HTTP/1.1 200", passes.
        const int status = parts.size() >= 2 && parts[1].size() == 3 ? parts[1].toInt(&numeric) : 0;
        if (!numeric || status < 100 || !parts[0].startsWith("HTTP/1."))
            return m_state = State::Failed;
        const bool switching = status == 101;
        // 101 is accepted only when the request asked to upgrade.
        if (switching && !m_upgrade)
            return m_state = State::Failed;
        const QList<QByteArray> listed = tokens(headers, "connection");
        QByteArray rewritten = statusLine + "\r\n";
        for (const auto& [name, value] : headers)
            if (!isHopHeader(name, listed, switching))
                rewritten += name + ": " + value + "\r\n";
        m_started = true;
        // After a 101 the remaining bytes pass on unparsed and the reader stops reading.
        if (switching) {
            out += rewritten + "Connection: upgrade\r\n\r\n" + rest;
            return m_state = State::Switched;
        }
        // A 1xx interim head passes on without a Connection header, and the loop reads the next
        // head from the bytes left over.
        if (status < 200) {
            out += rewritten + "\r\n";  // interim: the final answer follows
            m_head = std::move(rest);
            continue;
        }
        std::optional<BodyFraming> framing = framingOf(headers, false);
        if (!framing)
            return m_state = State::Failed;
        // HEAD answers, 204 and 304 carry no body whatever their headers say; their framing is
        // still checked first, so contradictory headers fail here too.
        if (m_headRequest || status == 204 || status == 304)
            framing = BodyFraming::none();
        out += rewritten + "Connection: close\r\n\r\n";
        m_body = *framing;
        m_state = State::Body;
        return body(rest, out);
    }
}

// Only the body's own bytes go to out; anything after its end is dropped, and a malformed chunk
// fails the reader.
AnswerReader::State AnswerReader::body(QByteArrayView data, QByteArray& out)
{
    const qsizetype n = m_body.consume(data);
    if (n < 0)
        return m_state = State::Failed;
    out += data.first(n);
    if (m_body.ended())
        m_state = State::Done;
    return m_state;
}

}  // namespace tunnel
