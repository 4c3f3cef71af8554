#include "DnsMessage.h"

namespace tunnel::dns {

namespace {

quint16 read16(QByteArrayView m, qsizetype at) { return quint16(quint8(m[at]) << 8 | quint8(m[at + 1])); }

// The offset after the name at `at`, following no pointers (a pointer ends a name); -1 when
// the name runs past the message.
qsizetype skipName(QByteArrayView m, qsizetype at)
{
    for (int labels = 0; at < m.size() && labels < 128; ++labels) {
        const quint8 length = quint8(m[at]);
        if (length == 0)
            return at + 1;
        if ((length & 0xc0) == 0xc0)
            return at + 2 <= m.size() ? at + 2 : -1;
        if (length & 0xc0)
            return -1;
        at += 1 + length;
    }
    return -1;
}

}  // namespace

QByteArray query(quint16 id, QByteArrayView name)
{
    QByteArrayView n = name;
    while (n.endsWith('.'))
        n.chop(1);
    if (n.isEmpty() || n.size() > 253)
        return {};
    QByteArray m;
    m += char(id >> 8);
    m += char(id & 0xff);
    m += QByteArray("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);  // recursion desired, one question
    for (QByteArrayView label : QByteArray(n.toByteArray()).split('.')) {
        if (label.isEmpty() || label.size() > 63)
            return {};
        m += char(label.size());
        m += label.toByteArray();
    }
    m += QByteArray("\x00\x00\x01\x00\x01", 5);  // end of name, type A, class IN
    return m;
}

std::optional<QList<QHostAddress>> addresses(QByteArrayView m, quint16 id, QByteArrayView name)
{
    if (m.size() < 12 || read16(m, 0) != id)
        return std::nullopt;
    const quint16 flags = read16(m, 2);
    if (!(flags & 0x8000) || (flags & 0x000f) != 0)
        return std::nullopt;
    // The one question, echoed as it was asked (names compare without regard to case): an answer
    // to anything else is not this lookup's, however its id came about.
    const QByteArray asked = query(id, name);
    if (asked.isEmpty() || read16(m, 4) != 1)
        return std::nullopt;
    const qsizetype questionEnd = asked.size();
    if (m.size() < questionEnd || m.sliced(12, questionEnd - 12).compare(QByteArrayView(asked).sliced(12), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const int answers = read16(m, 6);
    qsizetype at = questionEnd;
    QList<QHostAddress> found;
    for (int i = 0; i < answers; ++i) {
        at = skipName(m, at);
        if (at < 0 || at + 10 > m.size())
            return std::nullopt;
        const quint16 type = read16(m, at);
        const quint16 klass = read16(m, at + 2);
        const quint16 length = read16(m, at + 8);
        at += 10;
        if (at + length > m.size())
            return std::nullopt;
        if (type == 1 && klass == 1 && length == 4)
            found.append(QHostAddress(quint32(quint8(m[at])) << 24 | quint32(quint8(m[at + 1])) << 16 |
                                      quint32(quint8(m[at + 2])) << 8 | quint8(m[at + 3])));
        at += length;
    }
    return found;
}

}  // namespace tunnel::dns
