#pragma once
// Machine facts the device utilities report: system version, machine model, a child process
// run without a shell, and who listens on a local TCP port.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace platform::device {

// VERSION_ID of /etc/os-release, trimmed; the empty text when absent.
QString systemVersion();
QString osReleaseVersion(const QByteArray& osRelease);
// One KEY=value field of an os-release text, unquoted; the empty text when absent.
QString osReleaseField(const QByteArray& osRelease, const QByteArray& key);
// The text of /etc/os-release, else /usr/lib/os-release; empty when neither can be read.
QByteArray osReleaseText();

// The machine's product name from /sys/class/dmi/id; the empty text when absent.
QString machineModel();

// Runs a program with an argument list (never through a shell) and answers its standard output
// as UTF-8; the empty text when it cannot be started. A program still running after timeoutMs,
// or whose output reaches maxOutputBytes, is killed: the output read by then (cut at the cap) is
// the answer.
inline constexpr int kRunProgramTimeoutMs = 10000;
inline constexpr qsizetype kRunProgramMaxOutput = 1024 * 1024;
QString runProgram(const QString& program, const QStringList& arguments, int timeoutMs = kRunProgramTimeoutMs,
                   qsizetype maxOutputBytes = kRunProgramMaxOutput);

// Socket inodes of TCP sockets listening on the port, from the text of /proc/net/tcp or tcp6.
QList<quint64> listeningInodes(const QByteArray& procNetTcp, quint16 port);

// Command names of the processes listening on the local TCP port (IPv4 and IPv6). A listener
// whose owner cannot be read (another user's process) is listed as the empty text.
QStringList tcpListenerCommands(quint16 port);

}  // namespace platform::device
