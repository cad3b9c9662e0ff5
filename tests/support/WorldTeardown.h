// Empties a test's room and the world's tables around it: its instances
// deleted without their events, its layers (instances made in the room join
// layers) and the layer structure's pools, the counts of destroyed
// instances, the id map, the activation set, the changed and deferred lists
// and the object types; afterwards no room is current.
#pragma once
#include "Files/Layers/Structure/LayerStructure.h"
#include "Files/World/World.h"
#include "Files/World/WorldState.h"

inline void WorldTeardown_EmptyRoom(CRoom& room)
{
    while (room.activeFirst) Room_DeleteInstance(&room, room.activeFirst);
    while (room.inactiveFirst) Room_DeleteInstance(&room, room.inactiveFirst);
    Layers_FreeRoom(&room);
    LayerStructure_Module().shutdown();
    // The instances are gone without a purge: nothing is left to purge.
    g_WorldState.destroyedCount = 0;
    g_WorldState.delayedDestroyCount = 0;
    InstanceIdMap_Free();
    ActivationSet_Clear();
    InstanceArray_Free(&Instance_ChangedObjects);
    InstanceArray_Free(&Instance_DeferredDepth);
    ObjectType_FreeAll();
    Room_Current = nullptr;
}
