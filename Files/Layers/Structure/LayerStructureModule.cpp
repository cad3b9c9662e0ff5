// What the room and instance code and the built-in variables ask of the
// layer structure, the collector roots of the layers' scripts, and the
// structure's module record.
#include "Files/Layers/Structure/LayerStructureState.h"
#include "Files/World/World.h"
#include "Files/Script/Script.h"

void Layers_FreeRoom(CRoom* room)
{
    Layers_ClearLayers(room);
    delete room->layers;
    room->layers = nullptr;
}

// Room start and a loaded game (the world has applied the room's render
// size first).
void Layers_RoomStarted(CRoom* room)
{
    if (room == Room_Current)
        for (const LayerElementKindOps& kind : g_Layers.kinds)
            if (kind.roomStarted) kind.roomStarted(room);
    Layers_RebuildLayerMaps(room);
    if (room == Room_Current && g_Layers.uiOps.roomStarted) g_Layers.uiOps.roomStarted(room);
    Layers_InstantiateAllElements(room);
}

void Layers_RoomEnding(CRoom* room)
{
    if (room == Room_Current)
        for (const LayerElementKindOps& kind : g_Layers.kinds)
            if (kind.roomEnding) kind.roomEnding(room);
    if (room->persistent) {
        Layers_RemoveNonRoomLayers(room);
        Layers_EndSequenceElements(room);
        // Removals queued in this room are applied to it, not to the next one.
        auto& set = g_Layers.pendingRemovals;
        for (size_t i = 0; i < set.size();) {
            CLayerElement* e = set[i];
            if (e->layer && RoomFindLayer(room, e->layer->id) == e->layer) {
                LayerElement_RemoveDroppingEmpty(room, e->layer, e, false, true);
                i = 0;
            } else {
                ++i;
            }
        }
    } else {
        Layers_EndSequenceElements(room);
    }
}

bool Layers_VariableFind(int id, int* type)
{
    CLayer* l = RoomFindLayer(Room_Current, id);
    if (!l || l->dynamic) return false;
    if (type) *type = l->type;
    return true;
}

bool Layers_VariableLeave(CInstance* inst)
{
    CLayer* l = RoomFindLayer(Room_Current, inst->layer);
    if (!l) return false;
    Layers_RemoveInstanceFromLayer(Room_Current, l, inst);
    return true;
}

void Layers_VariableJoin(CInstance* inst, int id)
{
    if (CLayer* l = RoomFindLayer(Room_Current, id)) Layers_AddInstanceToLayer(Room_Current, l, inst, 0);
}

namespace {
void markLayerScripts(CLayer* l)
{
    for (; l; l = l->next)
        for (const RValue* v : {&l->beginScript, &l->endScript, &l->effect}) GC_MarkRootValue(v);
}

// Methods the layers' scripts hold stay alive, in every room that has layers.
void markRoomLayerScripts()
{
    for (int i = 0; i < RoomTable_Length(); ++i)
        for (CRoom* room : {RoomTable_Get(i), RunningRoom_Get(i)})
            if (room && room->layers) markLayerScripts(room->layers->first);
    markLayerScripts(g_Layers.carryFirst);
}
} // namespace

void LayerStructure_BindHooks() { GC_AddRootScanner(markRoomLayerScripts); }

namespace {
void structureInit(const RuntimeSettings&) { LayerStructure_BindHooks(); }

void structureGameEnd()
{
    Layers_FreeCarryOver();
    g_Layers.pendingRemovals.clear();
    Layers_DropScriptInstance();
}
} // namespace

const ModuleRecord& LayerStructure_Module()
{
    static const ModuleRecord record{"LayerStructure", kRungGame, structureInit, nullptr, nullptr, structureGameEnd, Layers_Shutdown};
    return record;
}
