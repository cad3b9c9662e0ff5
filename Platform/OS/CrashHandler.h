// The crash handler and the state CrashReport_Install prepares for it. The
// handler's translation unit calls only what a signal handler may call.
#pragma once
#include "Platform/OS/CrashReport.h"

#include <climits>
#include <csignal>

struct CrashReportState {
    bool full;
    bool keepFolder;
    CrashStackWriter stackWriter;
    char folder[PATH_MAX];       // where the report goes ("" for the root)
    char path[PATH_MAX];         // "<folder>/<uuid>.dmp"
    bool pathFits;               // false: folder and name overran PATH_MAX
    char uuid[37];
};
extern CrashReportState g_CrashReport;
// Set on the thread that installed the handlers: the script stack is
// written for its faults only.
extern __thread bool t_crashInstallThread;

// The handler of every fatal signal: reports and ends the process with
// exit code 1; it never returns.
void CrashHandler_OnSignal(int signal, siginfo_t* info, void* context);
