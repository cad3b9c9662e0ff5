// debug_event: one named debug command (memory report, interpreter and log
// switches, an instance dump, the process's memory, a crash on request). It
// answers a new struct that the report commands fill, and queues the command
// for the IDE unless the game file disables debugging.
#include "Files/Extensions/ExtensionsInternal.h"

#include "Files/Audio/Audio.h"
#include "Files/Debug/DebugTools.h"
#include "Files/GameData/GameData.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Host/TimeSource/TimeSource.h"
#include "Files/IO/Files.h"
#include "Files/Particles/Particles.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Files/World/World.h"
#include "Platform/MemoryManager.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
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

// Resource report ("ResourceCounts"): for each table of the running game,
// the entries in use, the highest index in use and the entries it has room
// for, as members of the result struct and, unless quiet, as lines on the
// debug console.
struct TableFigures {
    int32_t count = 0, maxIndex = -1, allocated = 0;
};

template <typename T>
TableFigures poolFigures(const DataStructurePool<T>& pool)
{
    TableFigures f;
    f.allocated = pool.capacity;
    for (int32_t i = 0; i < pool.count; ++i)
        if (pool.slots[i]) {
            ++f.count;
            f.maxIndex = i;
        }
    return f;
}

// Entries of an asset table that hold an asset.
template <typename Get>
int32_t assetsInUse(int32_t length, Get get)
{
    int32_t n = 0;
    for (int32_t i = 0; i < length; ++i) n += get(i) != nullptr;
    return n;
}

void resourceCounts(CScriptObject* object, bool quiet)
{
    if (!quiet) DebugConsole.Output("Resource Counts\n");
    auto table = [&](const char* key, const char* line, const TableFigures& f) {
        if (object) {
            object->SetMemberInt((std::string(key) + "Count").c_str(), f.count);
            object->SetMemberInt((std::string(key) + "MaxIndex").c_str(), f.maxIndex);
            object->SetMemberInt((std::string(key) + "ArrayAllocatedSize").c_str(), f.allocated);
        }
        if (!quiet) DebugConsole.Output(line, f.count, f.maxIndex, f.allocated);
    };
    table("list", "DS Lists: %d (Max Index %d Allocated Size %d)\n", poolFigures(g_Ds.lists));
    table("map", "DS Maps: %d (Max Index %d Allocated Size %d)\n", poolFigures(g_Ds.maps));
    table("queue", "DS Queues: %d (Max Index %d Allocated Size %d)\n", poolFigures(g_Ds.queues));
    table("grid", "DS Grids: %d (Max Index %d Allocated Size %d)\n", poolFigures(g_Ds.grids));
    table("priority", "DS Priority: %d (Max Index %d Allocated Size %d)\n", poolFigures(g_Ds.priorities));
    table("stack", "DS Stacks: %d (Max Index %d Allocated Size %d)\n", poolFigures(g_Ds.stacks));
    TableFigures f;
    MPGrid_Figures(&f.count, &f.maxIndex, &f.allocated);
    table("mpGrid", "MPGrids : %d (Max Index %d Allocated Size %d)\n", f);
    f = {};
    f.allocated = Buffer_TableCount();
    for (int32_t i = 0; i < f.allocated; ++i)
        if (Buffer_Get(i)) {
            ++f.count;
            f.maxIndex = i;
        }
    table("buffer", "Buffers : %d (Max Index %d Allocated Size %d)\n", f);
    f = {};
    VertexBuffer_Figures(&f.count, &f.maxIndex, &f.allocated);
    table("vertexBuffer", "VertexBuffers : %d (Max Index %d Allocated Size %d)\n", f);
    const int32_t surfaces = Surface_Count();
    if (object) object->SetMemberInt("surfaceCount", surfaces);
    f = {};
    Audio_EmitterFigures(&f.count, &f.maxIndex, &f.allocated);
    table("audioEmitter", "Audio Emitters : %d (Max Index %d Allocated Size %d)\n", f);
    const ParticleCounts particles = Particles_Counts();
    table("partSystem", "Particle Systems : %d (Max Index %d Allocated Size %d)\n",
          {particles.systemCount, particles.systemMaxIndex, particles.systemSlots});
    if (object) object->SetMemberInt("partEmitterCount", particles.emitterCount);
    table("partType", "Particle Types : %d (Max Index %d Allocated Size %d)\n",
          {particles.typeCount, particles.typeMaxIndex, particles.typeSlots});

    const struct {
        const char* key;
        const char* line;
        int32_t value;
    } counts[] = {
        {"timeSourceCount", "Time Sources: %d\n", TimeSources_Count()},
        {"spriteCount", "Sprites: %d\n", assetsInUse(Sprite_Count(), Sprite_Get)},
        {"pathCount", "Paths: %d\n", assetsInUse(Path_Count(), Path_Get)},
        {"fontCount", "Fonts: %d\n", assetsInUse(Font_Count(), Font_Get)},
        {"roomCount", "Rooms: %d\n", assetsInUse(RoomTable_Length(), RoomTable_Get)},
        {"timelineCount", "Timelines: %d\n", assetsInUse(Timeline_Count(), Timeline_Get)},
    };
    for (const auto& c : counts)
        if (object) object->SetMemberInt(c.key, c.value);
    if (!quiet) {
        DebugConsole.Output("Surfaces: %d\n", surfaces);
        DebugConsole.Output("Particle Emitters: %d\n", particles.emitterCount);
        for (const auto& c : counts) DebugConsole.Output(c.line, c.value);
    }
    if (Room_Current) {
        if (object) object->SetMemberInt("instanceCount", Room_Current->activeCount);
        if (!quiet) DebugConsole.Output("Instances: %d\n", Room_Current->activeCount);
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
    } else if (is("ResourceCounts", 14)) {
        resourceCounts(object, quietReport(argc, args));
    } else if (is("DumpInstances", 10)) {
        dumpInstances();
    } else if (is("GetUsedMem", 10)) {
        if (object) object->SetMemberInt64("usedMem", usedMemory());
    }
    // The IDE hears of every command, as plain text.
    if (!g_GameHeader.debugFlag) DebugTools_Selected().debuggerNotice(1, command);
}
} // namespace

void DebugEvent_InitFunctions()
{
    Function_Add("debug_event", F_DebugEvent, -1);
}
