#pragma once
// What the client and the tunnel extension share besides the process itself: the app-group
// keys, the flow-history record, the status datagram and the boot time both sides compare.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace platform::netext {

// App-group keys of the extension channel.
namespace channel {
inline constexpr char kFilterConfig[] = "filter_config";
inline constexpr char kCrossClose[] = "cross_close";
inline constexpr char kRemoteResult[] = "remote_result";
inline constexpr char kCloseResult[] = "close_result";
inline constexpr char kClearHistory[] = "clear_history";
inline constexpr char kClearHistoryResult[] = "clear_history_result";
inline constexpr char kTotalFlow[] = "total_flow";
inline constexpr char kIpFlow[] = "ip_flow";
inline constexpr char kVpnStatus[] = "vpn_status";
inline constexpr char kVpnStartSystemTime[] = "vpn_start_system_time";
inline constexpr char kSessionPng[] = "session_png";
inline constexpr char kRuntimeLog[] = "iosRuntimeLog";
inline constexpr char kRemoteDebugLog[] = "iosRemoteDebugLog";
}  // namespace channel

// Flow history: a 4-byte header, then records of a 16-bit little-endian length field
// (L + 1000 * (L mod 13)) and the line's UTF-8 bytes scrambled with an 11-byte table.
namespace history {

inline constexpr qsizetype kMaxLineBytes = 511;

const std::array<quint8, 11>& table();
QByteArray header();
// One record; empty when the line's UTF-8 form is longer than kMaxLineBytes.
QByteArray encodeRecord(const QString& line);
// Header plus one record per line; lines too long for a record are left out.
QByteArray encode(const QStringList& lines);
// The lines of a record buffer. A record running past the end stops the read (the lines before
// it stay); a record longer than kMaxLineBytes, or not UTF-8 after unscrambling, is skipped.
QStringList decode(const QByteArray& data);

// The time field of a history line: the third for kinds containing "tcp", else the second;
// none for lines of fewer than three fields.
std::optional<QString> timeOfLine(const QString& line);

struct Clearing {
    QStringList kept;
    QStringList deleted;
};
// Orders two history times as non-negative decimal numbers of any length ("9" before "10").
// None when either is not such a number.
std::optional<int> compareTimes(const QString& a, const QString& b);
// Keeps the lines whose time is later than untilTime. Lines of fewer than three fields are in
// neither list; a line whose time cannot be compared is kept, so nothing is deleted by mistake.
Clearing clearUntil(const QStringList& lines, const QString& untilTime);

}  // namespace history

// Status datagram: a 32-bit code in host byte order, then the UTF-8 name and one zero byte.
// A name is read up to kMaxStatusNameBytes: a sender cannot hand the client a bigger one.
inline constexpr qsizetype kMaxStatusNameBytes = 256;
struct StatusDatagram {
    qint32 code = 0;
    QString name;
};
QByteArray encodeStatusDatagram(qint32 code, const QString& name);
// None for a probe (4 bytes or fewer) and for a name that is not UTF-8. The name ends at its
// first zero byte, or at the end of the datagram when the zero is missing, and is cut to
// kMaxStatusNameBytes (before a character that would not fit whole).
std::optional<StatusDatagram> decodeStatusDatagram(const QByteArray& datagram);

// The kernel's boot time in whole seconds since 1970 ("btime" of /proc/stat); 0 when unknown.
qint64 bootTime();
qint64 bootTimeFromProcStat(const QByteArray& procStat);

}  // namespace platform::netext
