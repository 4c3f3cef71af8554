#pragma once
// The process's resident memory as the kernel reports it, for tests that bound what one
// operation may hold. Linux only; header-only.
#include <QByteArray>
#include <QFile>
#include <QList>

namespace testsupport {

// A "VmRSS" / "VmHWM" line of /proc/self/status in bytes; -1 when absent.
inline qint64 processStatusBytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith(prefix))
            continue;
        const QList<QByteArray> parts = line.mid(prefix.size()).simplified().split(' ');
        bool ok = false;
        const qint64 kib = parts.value(0).toLongLong(&ok);
        return ok ? kib * 1024 : -1;
    }
    return -1;
}

// Starts a new peak: VmHWM drops to the present VmRSS. False where the kernel does not allow it.
inline bool resetPeakResidentMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

}  // namespace testsupport
