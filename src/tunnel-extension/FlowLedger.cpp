/*
 * Accumulates byte counts and finished connections for the local proxy and renders them as the
 * text lines the app group reads. add and addLine feed the counters while data moves, and finished
 * queues each ended connection. totalFlow, ipFlow and takeHistory turn this state into strings,
 * and only takeHistory empties what it reports.
 */
#include "FlowLedger.h"

namespace tunnel {

namespace {

// The client reads a name token of at most 37 bytes.
constexpr qsizetype kMaxNameBytes = 37;

}  // namespace

void FlowLedger::add(const QByteArray& host, bool proxied, qint64 up, qint64 down)
{
    // Counter slots are 0 and 1 for direct and 2 and 3 for proxied, each pair down first, then up.
    const int at = proxied ? 2 : 0;
    m_totals[at] += down;
    m_totals[at + 1] += up;
    auto it = m_destinations.find(host);
    if (it == m_destinations.end()) {
        // Past 512 distinct hosts, new ones share one "other" entry, and value(key) keeps what
        // "other" already holds instead of zeroing it.
        const QByteArray key = m_destinations.size() < kMaxDestinations ? host : QByteArray("other");
        it = m_destinations.insert(key, m_destinations.value(key));
    }
    (*it)[at] += down;
    (*it)[at + 1] += up;
}

void FlowLedger::addLine(const QString& line, qint64 up, qint64 down)
{
    Counters& c = m_lines[line];
    // A line server only carries proxied traffic, so only the proxied slots grow.
    c[2] += down;
    c[3] += up;
}

void FlowLedger::finished(const FlowEnd& flow, qint64 when)
{
    // Rejections are counted even when the flow is left out of the history.
    if (flow.policy == Policy::Reject)
        ++m_rejected;
    if (flow.policy == Policy::Direct && !m_directInHistory)
        return;
    // At 1000 pending entries the oldest is dropped, so a history nobody takes stays bounded.
    if (m_history.size() >= kMaxPendingHistory)
        m_history.removeFirst();
    m_history.append({flow, when});
}

QStringList FlowLedger::takeHistory()
{
    QStringList lines;
    for (const auto& [flow, when] : std::exchange(m_history, {}))
        lines.append(QStringLiteral("tcp %1:%2 %3 %4 %5 %6 %7")
                         .arg(QString::fromLatin1(flow.host))
                         .arg(flow.port)
                         .arg(QDateTime::fromMSecsSinceEpoch(when).toString(QStringLiteral("yyyyMMddHHmmss")),
                              QString::fromLatin1(policyName(flow.policy)), flow.line.isEmpty() ? QStringLiteral("-") : flow.line)
                         .arg(flow.up)
                         .arg(flow.down));
    return lines;
}

QString FlowLedger::totalFlow() const
{
    return QStringLiteral("%1,%2,%3,%4").arg(m_totals[0]).arg(m_totals[1]).arg(m_totals[2]).arg(m_totals[3]);
}

QString FlowLedger::line(const char* kind, const QString& name, const Counters& c)
{
    QByteArray token = name.toUtf8();
    // Cut to 37 bytes, then backed off to a character boundary: a two-byte character cut after its
    // lead byte loses that byte, leaving 36.
    if (token.size() > kMaxNameBytes) {
        token.truncate(kMaxNameBytes);
        // Not in the middle of a character.
        while (!token.isEmpty() && (quint8(token.back()) & 0xc0) == 0x80)
            token.chop(1);
        if (!token.isEmpty() && quint8(token.back()) >= 0xc0)
            token.chop(1);
    }
    return QStringLiteral("%1 %2 %3 %4 %5 %6")
        .arg(QLatin1String(kind), QString::fromUtf8(token))
        .arg(c[0])
        .arg(c[1])
        .arg(c[2])
        .arg(c[3]);
}

QStringList FlowLedger::ipFlow(const QStringList& lines) const
{
    QStringList out;
    // A line with no traffic yet still appears, with zero counters.
    for (const QString& l : lines)
        out.append(line("line", l, m_lines.value(l)));
    QList<QByteArray> hosts = m_destinations.keys();
    // Bytewise sorting gives the destinations a stable order from call to call.
    std::sort(hosts.begin(), hosts.end());
    for (const QByteArray& h : hosts)
        out.append(line("tcp", QString::fromLatin1(h), m_destinations.value(h)));
    return out;
}

}  // namespace tunnel
