#include "Files/Host/Main/CrashHandling.h"

#include "Files/Host/Host.h"
#include "Files/Host/Main/CommandLine.h"
#include "Files/Script/Script.h"
#include "Platform/OS/CrashReport.h"
#include "Platform/OS/ProcessServices.h"

#include <climits>
#include <cstring>
#include <unistd.h>

#ifdef VANTOR_TEST_BUILD
#include <cstdlib>
#endif

namespace {
void writeAll(int fd, const char* text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= size_t(n);
    }
}

void writeFrameName(const char* name, void* user)
{
    const int fd = *static_cast<int*>(user);
    writeAll(fd, name);
    writeAll(fd, "\n");
}

// The script call stack and the failing code's source, from the handler.
void writeScriptStack(int fd)
{
    const char* source = VM_WalkFrameNames(writeFrameName, &fd);
    if (!source) return;
    writeAll(fd, "Failing function is\n");
    writeAll(fd, source);
}

void installWith(CrashStackWriter stackWriter)
{
    const CommandLineSwitches& sw = CommandLine_Switches();
    if (!sw.crashHandling) return;
    if (sw.dumpFolder && *sw.dumpFolder) {
        CrashReport_Install(sw.fullDumps, sw.dumpFolder, true, stackWriter);
        return;
    }
    // Before the save area is known, its base folder.
    const char* saveArea = SavePrePend_Get();
    char base[PATH_MAX] = {};
    if (!*saveArea && Process_UserDataFolder(false, base, sizeof base)) saveArea = base;
    CrashReport_Install(sw.fullDumps, saveArea, false, stackWriter);
}
} // namespace

void CrashHandling_Install() { installWith(writeScriptStack); }

#ifdef VANTOR_TEST_BUILD
namespace {
volatile int s_sink;

[[gnu::noinline, gnu::no_sanitize("address", "undefined")]] void writeThrough(int* volatile target) { *target = 1; }

[[gnu::noinline, gnu::no_sanitize("address", "undefined")]] int divide(volatile int a, volatile int b) { return a / b; }

[[gnu::noinline, gnu::no_sanitize("address", "undefined")]] int recurse(int depth)
{
    volatile char pad[4096];
    pad[0] = char(depth);
    return recurse(depth + 1) + pad[0];
}

int faultingThread(void*)
{
    writeThrough(nullptr);
    return 0;
}

int allocatingThread(void*)
{
    for (int n = 1;; n = n % 4096 + 1) {
        void* volatile block = malloc(size_t(n));
        free(block);
    }
}

// A script-stack writer that faults inside the handler.
void faultingStackWriter(int) { writeThrough(nullptr); }

// crash_test_fault(kind): 0 a null write, 1 an integer division by zero,
// 2 a stack overflow, 3 abort(), 4 a null write on a worker thread, 5 a null
// write while a worker thread allocates and frees, 6 a null write whose
// report faults again while it is written.
void F_CrashTestFault(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    switch (Arg_GetInt32(args, 0)) {
    case 0: writeThrough(nullptr); break;
    case 1: s_sink = divide(1, 0); break;
    case 2: s_sink = recurse(0); break;
    case 3: std::abort();
    case 6:
        installWith(faultingStackWriter);
        writeThrough(nullptr);
        break;
    case 4:
    case 5: {
        static CThread worker;
        Thread_Construct(&worker);
        const bool faultHere = Arg_GetInt32(args, 0) == 5;
        Thread_Start(&worker, faultHere ? allocatingThread : faultingThread, nullptr);
        if (faultHere) writeThrough(nullptr);
        for (;;) pause();
    }
    default: break;
    }
}
} // namespace

void CrashHandling_InitFunctions()
{
    static const BuiltinFunction kBuiltins[] = {{"crash_test_fault", F_CrashTestFault, 1}};
    Function_AddTable(kBuiltins);
}
#else
void CrashHandling_InitFunctions() {}
#endif
