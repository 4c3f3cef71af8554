#pragma once
// Bytes moved through the local proxy, as the app-group counters give them: every counter set
// is (direct down, direct up, proxied down, proxied up), "down" being what reached the client.
// Totals for "total_flow", one set per destination host and per line server for "ip_flow", and
// the finished connections as history lines.
#include "RuleEngine.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>

namespace tunnel {

struct FlowEnd {
    QByteArray host;
    quint16 port = 0;
    Policy policy = Policy::Direct;
    QString line;  // "address:port" of the line server for a proxied connection
    qint64 up = 0;
    qint64 down = 0;
};

class FlowLedger {
public:
    using Counters = std::array<qint64, 4>;
    static constexpr int kMaxDestinations = 512;  // more are counted under "other"
    static constexpr int kMaxPendingHistory = 1000;

    void add(const QByteArray& host, bool proxied, qint64 up, qint64 down);
    void addLine(const QString& line, qint64 up, qint64 down);
    // when: milliseconds since 1970; the history line shows it as local time.
    void finished(const FlowEnd& flow, qint64 when);

    const Counters& totals() const { return m_totals; }
    qint64 rejected() const { return m_rejected; }
    QString totalFlow() const;
    // The line servers first (kind "line", in the order given), then the destinations (kind "tcp").
    QStringList ipFlow(const QStringList& lines) const;
    // History lines of the connections finished since the last call:
    // "tcp host:port yyyyMMddHHmmss POLICY line up down" ("-" for no line).
    QStringList takeHistory();

    void setDirectInHistory(bool on) { m_directInHistory = on; }

private:
    static QString line(const char* kind, const QString& name, const Counters& c);

    Counters m_totals{};
    QHash<QByteArray, Counters> m_destinations;
    QHash<QString, Counters> m_lines;
    // Formatted when taken: a local time costs a look at the time zone, not wanted per connection.
    QList<std::pair<FlowEnd, qint64>> m_history;
    qint64 m_rejected = 0;
    bool m_directInHistory = false;
};

}  // namespace tunnel
