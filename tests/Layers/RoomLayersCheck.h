// RoomLayers_Check: the consistency of a room's layer state, for tests that
// drive the layer code and check it after every step. It returns an empty
// text when everything holds, else what broke first:
// - the layer list runs both ways with its count, type 1 layers by rising
//   depth, every layer in the layer map and nothing else there;
// - each layer's element list runs both ways with its count, every element
//   owned by its layer and found under its id in the element map, the map
//   holding nothing else;
// - instance elements are the instance map's entries for their instance
//   ids, and an instance held by one carries the on-layer flag and the id of
//   that layer;
// - on type 1 layers the active instance elements come first and the
//   deactivated ones last, the other elements between them (instances
//   whose activation change is still pending excepted);
// - every element waiting for removal carries its mark, and the last-found
//   element is one of the room's.
#pragma once
#include "Files/Layers/LayerState.h"
#include "Files/World/Instance.h"
#include "Files/World/Room.h"
#include <string>

inline std::string RoomLayers_Check(CRoom* room)
{
    const RoomLayerState* s = room ? room->layers : nullptr;
    if (!s) return "";
    auto fail = [](const std::string& what, int id) { return what + " (id " + std::to_string(id) + ")"; };
    int32_t layers = 0, elements = 0, instanceElements = 0;
    const CLayer* previous = nullptr;
    const CLayer* lastRoomLayer = nullptr;
    for (const CLayer* l = s->first; l; previous = l, l = l->next) {
        ++layers;
        if (l->prev != previous) return fail("layer list's back link", l->id);
        if (s->layerMap.Find(l->id) != l) return fail("layer missing from the layer map", l->id);
        if (l->type == LAYER_TYPE_ROOM) {
            if (lastRoomLayer && lastRoomLayer->depth > l->depth) return fail("type 1 layers out of depth order", l->id);
            lastRoomLayer = l;
        }
        int32_t count = 0;
        int stage = 0;   // 0 active instances, 1 other elements, 2 deactivated instances
        const CLayerElement* before = nullptr;
        for (const CLayerElement* e = l->head; e; before = e, e = e->next) {
            ++count;
            if (e->prev != before) return fail("element list's back link", e->id);
            if (e->layer != l) return fail("element owned by another layer", e->id);
            if (s->elementMap.Find(e->id) != e) return fail("element missing from the element map", e->id);
            int kindStage = 1;   // -1: no place of its own
            if (e->Kind() == LAYER_ELEMENT_INSTANCE) {
                ++instanceElements;
                const auto* ie = static_cast<const CLayerInstanceElement*>(e);
                if (s->instanceMap.Find(ie->instanceId) != ie) return fail("instance element not in the instance map", e->id);
                if (const CInstance* inst = ie->instance) {
                    if (!(inst->flags & INSTANCE_ON_LAYER) || inst->layer != l->id)
                        return fail("instance not marked as on its layer", inst->id);
                    // One whose activation change waits for the room's
                    // activation pass may stand anywhere.
                    const bool inactive = inst->flags & INSTANCE_IN_INACTIVE_LIST;
                    kindStage = inactive != bool(inst->flags & INSTANCE_DEACTIVATED) ? -1 : inactive ? 2 : 0;
                } else {
                    kindStage = 0;
                }
            }
            if (l->type == LAYER_TYPE_ROOM && kindStage >= 0) {
                if (kindStage < stage) return fail("element out of the type 1 order", e->id);
                stage = kindStage;
            }
            if ((e->kind & LAYER_ELEMENT_PENDING_REMOVAL) != 0) {
                bool queued = false;
                for (const CLayerElement* p : g_Layers.pendingRemovals) queued |= p == e;
                if (!queued) return fail("element marked for removal but not queued", e->id);
            }
        }
        if (l->tail != before) return fail("layer tail", l->id);
        if (count != l->elementCount) return fail("layer element count", l->id);
        elements += count;
    }
    if (s->last != previous) return "layer list's last";
    if (layers != s->count) return "layer count " + std::to_string(s->count) + " for " + std::to_string(layers) + " layers";
    if (s->layerMap.Count() != layers) return "layer map holds " + std::to_string(s->layerMap.Count()) + " layers";
    if (s->elementMap.Count() != elements) return "element map holds " + std::to_string(s->elementMap.Count()) + " elements";
    if (s->instanceMap.Count() != instanceElements) return "instance map holds " + std::to_string(s->instanceMap.Count());
    for (const CLayerElement* p : g_Layers.pendingRemovals)
        if (!(p->kind & LAYER_ELEMENT_PENDING_REMOVAL)) return fail("queued element without its mark", p->id);
    if (s->lastFound && s->elementMap.Find(s->lastFound->id) != s->lastFound) return "last-found element not in the room";
    return "";
}
