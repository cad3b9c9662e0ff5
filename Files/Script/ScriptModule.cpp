// The script engine's module record: what it starts, what a game's end
// collects and what its shutdown releases, in the order each needs.
#include "Files/Script/Script.h"

#include "Files/Script/Args.h"
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/GC.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/Object.h"
#include "Files/Script/Value.h"
#include "Files/Script/VarNames.h"

ScriptState g_ScriptState;

namespace {

void scriptInit(const RuntimeSettings& settings)
{
    g_ScriptState.headless = settings.headless;
    // "-headless" turns the collector off; gc_enable may turn it on again.
    g_GC.enabled = !settings.headless;
    // Errors raised off this thread are reported as thread-safety errors.
    Script_SetMainThread();
    Error_Init();
}

// What the game left behind goes with a collection of every generation.
void scriptGameEnd() { GC_Collect(4); }

void scriptShutdown()
{
    // The global object and the root holder go with the last collections.
    GC_ReleaseRoots();
    GC_CollectFull();
    GC_CollectFull();
    GC_Reset();
    Interpreter_Shutdown();
    Object_ShutdownAll();
    ScratchArena_FreeAll();
    // The built-in table is filled again by the next pass's pre-pass.
    Function_ClearAll();
    VarNames_Free();
    Error_Shutdown();
    g_ScriptState.headless = false;
}
} // namespace

bool Script_Headless() { return g_ScriptState.headless; }

const ModuleRecord& Script_Module()
{
    static const ModuleRecord record{"Script", kRungScript, scriptInit, nullptr, nullptr, scriptGameEnd, scriptShutdown};
    return record;
}
