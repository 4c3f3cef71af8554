#pragma once
// What every process of the app does first, before it creates any file: the app's own programs
// (and the test programs that stand for them) call initProcess() at the top of main.
namespace platform {

// Files and folders are created owner-only from their first byte (umask 077), whoever creates
// them: our code, Qt, SQLite or a child process.
void initProcess();

}  // namespace platform
