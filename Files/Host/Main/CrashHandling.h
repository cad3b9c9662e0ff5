// Crash handling asked for on the command line ("-minidump",
// "-fullminidump", "-headless"): the handlers that report a fault, with the
// script call stack, into the dump folder or the save area.
#pragma once

// Installs the handlers when the command line asks for them; run after
// every parse of the command line.
void CrashHandling_Install();
// The built-ins of test builds that fault on purpose.
void CrashHandling_InitFunctions();
