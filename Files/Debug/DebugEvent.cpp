// debug_event: one named debug command (memory report, interpreter and log
// switches, an instance dump, the process's memory, a crash on request). It
// answers a new struct that the report commands fill, and queues the command
// for the IDE unless the game file disables debugging.
#include "Files/Debug/Debugger.h"
#include "Files/Debug/Overlay.h"

#include "Files/GameData/GameData.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {
void memoryFigure(void* user, const char* name, int64_t value)
{
    if (auto* object = static_cast<CScriptObject*>(user)) object->SetMemberInt64(name, value);
}

// A real processor fault: a store to a page that allows nothing, so the
// crash handler sees SIGSEGV as it would for any bad write.
[[noreturn]] void crashNow()
{
    const long page = sysconf(_SC_PAGESIZE);
    void* p = mmap(nullptr, size_t(page > 0 ? page : 4096), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    volatile int* target = p == MAP_FAILED ? nullptr : static_cast<volatile int*>(p);
    *target = 1;
    std::raise(SIGSEGV);
    _exit(139);
}

// RssAnon + VmSwap of /proc/self/status, in bytes; -1 when unreadable.
int64_t usedMemory()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    int64_t anon = -1, swap = 0;
    while (std::fgets(line, sizeof line, f)) {
        long long kb = 0;
        if (std::sscanf(line, "RssAnon: %lld kB", &kb) == 1) anon = kb * 1024;
        else if (std::sscanf(line, "VmSwap: %lld kB", &kb) == 1) swap = kb * 1024;
    }
    std::fclose(f);
    return anon < 0 ? -1 : anon + swap;
}

void dumpInstances()
{
    if (!Room_Current) return;
    int n = 0;
    for (CInstance* i = Room_Current->activeFirst; i; i = i->roomNext, ++n) {
        if (ObjectType_Find(i->objectIndex)) DebugConsole.Output("Instance %d of type %s\n", n, ObjectType_GetName(i->objectIndex));
        else DebugConsole.Output("Instance %d of unknown type \n", n);
    }
}

bool quietReport(int argc, RValue* args) { return argc == 2 && Arg_GetBool(args, 1); }

void F_DebugEvent(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const char* command = argc >= 1 ? Arg_GetString(args, 0) : "";
    if (!command) command = "";
    result = RValue_Undefined();
    Struct_Create(&result);
    CScriptObject* object = (result.kind & VALUE_KIND_MASK) == VALUE_OBJECT ? result.obj : nullptr;
    auto is = [command](const char* name, size_t n) { return std::strncmp(command, name, n) == 0; };
    if (is("DumpMemory", 6)) {
        MemoryManager_DumpUsage(memoryFigure, object, quietReport(argc, args));
    } else if (is("CrashNow", 8)) {
        crashNow();
    } else if (is("gg_callback", 11) || is("glDebug", 7)) {
    } else if (is("VMTraceOn", 9) || is("VMTraceOff", 10)) {
        // The interpreter keeps no instruction trace ("-vmtrace" has no effect).
    } else if (is("VMBadRefsIgnore", 15)) {
        VM_SetBadRefsIgnored(true);
    } else if (is("VMBadRefsCrash", 14)) {
        VM_SetBadRefsIgnored(false);
    } else if (is("MultithreadGCOn", 15) || is("MultithreadGCOff", 15)) {
        // The collector frees on the main thread; there is no request to set.
    } else if (is("OutputDebugOn", 13)) {
        Log_SetDebugString(true);
    } else if (is("OutputDebugOff", 14)) {
        Log_SetDebugString(false);
    } else if (is("BreakOnError", 12)) {
        Error_SetBreakOnError(true);
    } else if (is("ErrorOnWarning", 12)) {
        Error_SetErrorOnWarning(true);
    } else if (is("DebugActivation", 15)) {
        if (bool* verbose = Graphics_Host().activationDebug) *verbose = true;
    } else if (is("DumpInstances", 10)) {
        dumpInstances();
    } else if (is("GetUsedMem", 10)) {
        if (object) object->SetMemberInt64("usedMem", usedMemory());
    }
    // The IDE hears of every command, as plain text.
    if (!g_GameHeader.debugFlag) Debugger_QueueMessage(1, command);
}
} // namespace

void DebugEvent_InitFunctions()
{
    Function_Add("debug_event", F_DebugEvent, -1);
}
