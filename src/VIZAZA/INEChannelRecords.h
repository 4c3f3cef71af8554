#pragma once
// Readers of the values the tunnel extension leaves in the app group: the flow counters and the
// flow history. Everything here comes from another process, so every length and number is
// checked before use; what does not read cleanly is left out, never guessed.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace INEChannelRecords {

// "total_flow": four parts joined by ",", each read for its leading integer (0 when it has none;
// saturated at the 64-bit limits). None unless there are exactly four parts.
std::optional<std::array<qint64, 4>> readTotalFlow(const QString& text);

// One "ip_flow" line: kind, name and four unsigned decimal integers, separated by blanks.
struct IpFlowRecord {
    QString kind;
    QString name;
    std::array<qint64, 4> counters{};
};
inline constexpr qsizetype kMaxIpFlowKindBytes = 9;
inline constexpr qsizetype kMaxIpFlowNameBytes = 37;
// None when a token is missing or too long, or a counter is not a whole number that fits a
// signed 64-bit value.
std::optional<IpFlowRecord> readIpFlowLine(const QString& line);

// The flow history record: a 4-byte header, then records of a 16-bit little-endian length field
// (L + 1000 x (L mod 13); L = field mod 1000) and L scrambled bytes.
inline constexpr qsizetype kMaxHistoryLineBytes = 511;
// The lines of the record. A record running past the end ends the read; a record longer than a
// line may be, or not UTF-8 once unscrambled, is skipped.
QStringList readHistory(const QByteArray& data);
// Header plus one record per line; a line too long for a record is left out.
QByteArray writeHistory(const QStringList& lines);

// Orders two history times as non-negative decimal numbers of any length ("9" before "10").
// None when either is not such a number.
std::optional<int> compareHistoryTimes(const QString& a, const QString& b);

struct HistoryClearing {
    QStringList kept;
    QStringList deleted;
};
// Keeps the lines whose time is later than untilTime. Lines of fewer than three fields are in
// neither list; a line whose time cannot be compared is kept, so nothing is deleted by mistake.
HistoryClearing clearHistory(const QStringList& lines, const QString& untilTime);

}  // namespace INEChannelRecords
