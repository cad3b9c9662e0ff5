#include "Files/World/World.h"
#include "Files/World/BuiltinVariables.h"
#include "Files/World/Instance.h"
#include "Files/World/InstanceTree.h"
#include "Files/World/ObjectType.h"
#include "Files/World/Room.h"
#include "Files/World/VariableTargets.h"
#include "Files/World/EventDispatch.h"
#include "Files/Script/Interpreter.h"

void World_InitRuntime()
{
    BuiltinVariables_Init();
    Variables_InitWorldHooks();
    VM_SetWithTargets(World_WithTargets);
    World_SetEventDispatch(Instance_PerformEvent);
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
    Object_FreeAll();
    BuiltinVariables_Free();
    VariableAccess_SetWorldHooks(nullptr);
    VM_SetWithTargets(nullptr);
    World_SetEventDispatch(nullptr);
    WithList_Free();
    ObjectEventLists_Free();
}
