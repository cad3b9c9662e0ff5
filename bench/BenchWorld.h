// The world the benchmarks on room instances run in: the script engine
// headless with the world's built-in variables, with-targets and event
// dispatch, and a current room for their instances.
#pragma once
#include "Files/Script/Interpreter.h"
#include "Files/Script/Object.h"
#include "Files/Script/Script.h"
#include "Files/Script/VarNames.h"
#include "Files/StdLib/StdLib.h"
#include "Files/StdLib/StringBuiltins.h"
#include "Files/World/BuiltinVariables.h"
#include "Files/World/EventDispatch.h"
#include "Files/World/Instance.h"
#include "Files/World/ObjectType.h"
#include "Files/World/Room.h"
#include "Files/World/VariableTargets.h"
#include "bench/KvlAndLua.h"

#include <memory>

// What such a benchmark holds: the room, the KVL side's program and the Lua
// side's state.
struct BenchWorld {
    CRoom room{};
    std::unique_ptr<LoadedProgram> program;
    lua_State* L = nullptr;
};

// Everything before the object types: afterwards the caller makes the global
// object and inserts its object types.
inline void BenchWorld_Init()
{
    Script_Module().init(RuntimeSettings{.headless = true});
    // Headless turns the collector off; the programs run with it on, as in a game.
    g_GC.enabled = true;
    BuiltinVariables_Init();
    VarNames_Init(0, 64);
    Interpreter_InitFunctions();
    Math_InitFunctions();
    VariableTargets_InitWorldHooks();   // with-blocks' targets among them
    Room_SetPending(ROOM_PENDING_NONE);
    ObjectTable_Init();
}

// With the object types inserted: their event lists are built and the room,
// 1000 x 1000, becomes the current one, its instances numbered from 100000.
inline void BenchWorld_EnterRoom(CRoom& room)
{
    ObjectType_FinishLoad();
    EventLists_BuildCollisionTables();
    Room_Current = &room;
    Instance_IdCounter = 100000;
    room.width = room.height = 1000;
}
