// Crash reports: handlers for the fatal signals (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) that print what failed, write a report file
// "<folder>/<uuid>.dmp" (a fresh version-4 UUID) and end the process with
// exit code 1. The report holds the signal, its code, the fault address, the
// registers, the backtrace and the loaded modules; a full report adds every
// mapping and the thread ids.
//
// Everything the handler needs (the path, the first backtrace, its buffers)
// is prepared before a fault: the handler itself only opens, reads, writes,
// syncs and closes files, makes the folder, reads links, takes the backtrace
// and ends the process.
#pragma once

// Writes the script call stack to the descriptor. Called from the handler,
// on the thread that installed the handlers only: it must not allocate.
typedef void (*CrashStackWriter)(int fd);

// Installs the handlers (a second call puts the same ones in place again)
// and gives the calling thread its alternate signal stack. The report goes
// to folder; with keepFolder false a later CrashReport_SetSaveArea moves it.
void CrashReport_Install(bool full, const char* utf8Folder, bool keepFolder, CrashStackWriter stackWriter);
// The save area became known: reports go there unless the folder was kept.
void CrashReport_SetSaveArea(const char* utf8Folder);
// A new thread's alternate signal stack (when the handlers are installed);
// it is freed when the thread ends.
void CrashReport_ThreadStart();
