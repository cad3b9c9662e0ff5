#include "Files/World/World.h"
#include "Files/World/BuiltinVariables.h"
#include "Files/World/Instance.h"
#include "Files/World/InstanceTree.h"
#include "Files/World/ObjectType.h"
#include "Files/World/Room.h"
#include "Files/World/VariableTargets.h"
#include "Files/World/EventDispatch.h"
#include "Files/World/InstanceGeometry.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Files/World/WorldState.h"

WorldState g_WorldState;

namespace {
int LastInstanceId() { return Instance_IdCounter; }
} // namespace

// The collector keeps the world's instances alive through this table instead
// of taking every instance of the object table as a root.
static const GCWorldRoots s_worldRoots = {Instance_MarkAll};

void World_InitRuntime()
{
    GC_SetWorldRoots(&s_worldRoots);
    BuiltinVariables_Init();
    // Variable reads and writes through targets, with-blocks, "@@GetInstance@@",
    // instance ids and the names of built-in variables in error texts.
    VariableTargets_InitWorldHooks();
    // Instance references read back (JSON, handle_parse) name ids handed out so far.
    Reference_SetCounter(REFTAG_INSTANCE, LastInstanceId);
}

void World_ShutdownRuntime()
{
    // Instances first: their destructors leave the object types' lists.
    Room_EndGame();
    RoomTable_Free();
    World_FreeGlobalDummy();
    ActivationSet_Clear();
    InstanceArray_Free(&Instance_ChangedObjects);
    InstanceArray_Free(&Instance_DeferredDepth);
    InstanceIdMap_Free();
    Room_Current = nullptr;
    InstanceTree_FreeAll();
    CollisionPass_Free();
    ObjectType_FreeAll();
    VarNames_FreeBuiltins();
    VariableAccess_SetWorldHooks(nullptr);
    Reference_SetCounter(REFTAG_INSTANCE, nullptr);
    WithList_Free();
    ObjectEventLists_Free();
    GC_SetWorldRoots(nullptr);
    // The host adds the built-in variables' later registrars again at the
    // start of each pass.
    BuiltinVariables_ClearRegistrars();
}

namespace {
void worldInit(const RuntimeSettings&) { World_InitRuntime(); }
} // namespace

const ModuleRecord& World_Module()
{
    // The per-event lists of the objects that have each event, and the
    // collision pairs, are built once the game's objects are loaded.
    static const ModuleRecord record{"World", kRungGame, worldInit, EventLists_BuildCollisionTables, nullptr,
                                     Room_EndGame, World_ShutdownRuntime};
    return record;
}
