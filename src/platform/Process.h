#pragma once
// What every process of the app does first, before it creates any file: the app's own programs
// (and the test programs that stand for them) call initProcess() at the top of main.
#include <QString>
#include <QStringList>

namespace platform {

// Files and folders are created owner-only from their first byte (umask 077), whoever creates
// them: our code, Qt, SQLite or a child process.
void initProcess();

// Starts program with args and returns at once, without waiting for it: true when it was
// executed. The child shares the caller's memory until it executes (no copy of the page tables,
// and none of the copy-on-write faults a fork leaves the caller with); a thread of its own
// collects it when it ends.
bool spawnDetached(const QString& program, const QStringList& args);

}  // namespace platform
