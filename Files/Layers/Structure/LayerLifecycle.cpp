// Layers through the life of rooms: elements coming to life and going away,
// room start and end, the carry-over of layers that belong to no room, and
// the live copy of a room asset's layers.
#include "Files/Layers/Structure/LayerStructureState.h"
#include "Files/World/World.h"
#include "Platform/MemoryManager.h"
#include <cstring>
#include <vector>
#include <cassert>

namespace {

void Carry_Append(CLayer* l)
{
    l->next = nullptr;
    l->prev = g_Layers.carryLast;
    if (g_Layers.carryLast) g_Layers.carryLast->next = l;
    else g_Layers.carryFirst = l;
    g_Layers.carryLast = l;
}

CLayer* Carry_PopLast()
{
    CLayer* l = g_Layers.carryLast;
    if (!l) return nullptr;
    g_Layers.carryLast = l->prev;
    if (l->prev) l->prev->next = nullptr;
    else g_Layers.carryFirst = nullptr;
    l->next = l->prev = nullptr;
    return l;
}

// Takes every element off a layer and returns the layer to its pool.
void Layer_Free(CRoom* room, CLayer* l)
{
    while (l->head) LayerElement_Remove(room, l, l->head, false, true);
    LayerPool_Return(l);
}

// A copy of an element for a room's live copy: the record, then what its
// kind owns made the copy's own; null when the kind does not copy it.
CLayerElement* CopyElement(const CLayerElement* src)
{
    CLayerElement* e = ElementPool_TakeCopy(src);
    if (!e) return nullptr;
    e->clipRect = nullptr;   // the source's
    if (auto copy = g_Layers.kinds[e->Kind()].copy; copy && !copy(e, src)) {
        ElementPool_Return(e);
        return nullptr;
    }
    // The head: id and name kept, links and state fresh.
    e->id = src->id;
    e->name = src->name;
    e->visible = src->visible;
    e->orderKey = src->orderKey;
    e->instantiated = false;
    e->layer = nullptr;
    e->layoutLink = nullptr;
    e->clipRect = nullptr;
    e->next = e->prev = nullptr;
    return e;
}

} // namespace

namespace {
// The element leaves the room's list of sequence elements (the last entry
// takes its place).
void ForgetSequenceElement(CRoom* room, const CLayerElement* e)
{
    if (!room || !room->layers) return;
    std::vector<int32_t>& list = room->layers->sequenceElements;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == e->id) {
            list[i] = list.back();
            list.pop_back();
            return;
        }
}
} // namespace

void Layers_SetSequenceOps(const LayerSequenceOps& ops) { g_Layers.sequenceOps = ops; }
const LayerSequenceOps& Layers_SequenceOps() { return g_Layers.sequenceOps; }
void Layers_SetUIOps(const LayerUIOps& ops) { g_Layers.uiOps = ops; }
const LayerUIOps& Layers_UIOps() { return g_Layers.uiOps; }

void InstanceElement_Instantiate(CRoom* room, CLayer* layer, CLayerElement* e)
{
    auto* ie = static_cast<CLayerInstanceElement*>(e);
    CInstance* inst = Instance_Find(ie->instanceId);
    if (!inst) return;
    RoomLayerState* s = Layers_OfRoom(room);
    if (inst->flags & INSTANCE_ON_LAYER) {
        // Its element elsewhere goes; this one takes over the map entry.
        if (CLayer* other = RoomFindLayer(room, inst->layer)) {
            for (CLayerElement* c = other->head; c; c = c->next)
                if (c != e && c->Kind() == LAYER_ELEMENT_INSTANCE && static_cast<CLayerInstanceElement*>(c)->instance == inst) {
                    s->elementMap.Remove(c->id);
                    if (s->lastFound == c) s->lastFound = nullptr;
                    if (c->prev) c->prev->next = c->next;
                    else other->head = c->next;
                    if (c->next) c->next->prev = c->prev;
                    else other->tail = c->prev;
                    c->next = c->prev = nullptr;
                    other->elementCount -= 1;
                    static_cast<CLayerInstanceElement*>(c)->instance = nullptr;
                    ElementPool_Return(c);
                    break;
                }
        }
        inst->flags &= ~INSTANCE_LAYER_STATE_MASK;
    }
    s->instanceMap.Insert(ie->instanceId, ie);
    Layer_AttachInstance(ie, layer, inst);
}

// Looked up by id: the element may outlive its instance (a carried layer at
// the end of the game).
void InstanceElement_Uninstantiate(CRoom*, CLayerElement* e)
{
    auto* ie = static_cast<CLayerInstanceElement*>(e);
    CInstance* inst = Instance_Find(ie->instanceId);
    if (inst && inst == ie->instance) {
        inst->flags &= ~INSTANCE_LAYER_STATE_MASK;
        inst->layer = -1;
    }
    ie->instance = nullptr;
}

// An element comes to life through its kind's operations (a kind without
// them lives with nothing to make). A sequence element is on the room's
// list of sequence elements while it lives, from before its instance's
// Create event runs.
void Layers_InstantiateElement(CRoom* room, CLayer* layer, CLayerElement* e)
{
    if (!room || !layer || !e || e->instantiated) return;
    const uint32_t kind = e->Kind();
    if (kind < 1 || kind >= kLayerElementKinds) return;
    const auto instantiate = g_Layers.kinds[kind].instantiate;
    if (!instantiate) {
        e->instantiated = true;
        return;
    }
    const bool listed = kind == LAYER_ELEMENT_SEQUENCE;
    if (listed) Layers_OfRoom(room)->sequenceElements.push_back(e->id);
    instantiate(room, layer, e);
    if (listed && !e->instantiated) ForgetSequenceElement(room, e);
}

void Layers_UninstantiateElement(CRoom* room, CLayerElement* e)
{
    if (!e || !e->instantiated) return;
    const uint32_t kind = e->Kind();
    if (kind == LAYER_ELEMENT_SEQUENCE) ForgetSequenceElement(room, e);
    if (kind < kLayerElementKinds)
        if (auto uninstantiate = g_Layers.kinds[kind].uninstantiate) uninstantiate(room, e);
    e->instantiated = false;
}

void Layers_InstantiateAllElements(CRoom* room)
{
    RoomLayerState* s = Layers_OfRoom(room);
    if (!s) return;
    for (CLayer* l = s->first; l; l = l->next)
        for (CLayerElement* e = l->head; e;) {
            CLayerElement* next = e->next;
            Layers_InstantiateElement(room, l, e);
            e = next;
        }
    for (int list = 0; list < 2; ++list)
        for (CInstance* i = list ? room->inactiveFirst : room->activeFirst; i; i = i->roomNext)
            if (!(i->flags & INSTANCE_ON_LAYER)) Layers_PlaceInstance(room, i);
    std::vector<int32_t> orphans;
    for (CLayer* l = s->first; l; l = l->next)
        for (CLayerElement* e = l->head; e; e = e->next)
            if (e->Kind() == LAYER_ELEMENT_INSTANCE && !static_cast<CLayerInstanceElement*>(e)->instance) orphans.push_back(e->id);
    for (int32_t id : orphans) Layers_RemoveElement(room, id, true, false);
    for (CLayer* l = s->first; l; l = l->next) {
        if (l->type != LAYER_TYPE_ROOM) continue;
        std::vector<CLayerElement*> deactivated;
        for (CLayerElement* e = l->head; e; e = e->next)
            if (e->Kind() == LAYER_ELEMENT_INSTANCE) {
                CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
                if (inst && (inst->flags & INSTANCE_DEACTIVATED)) deactivated.push_back(e);
            }
        for (CLayerElement* e : deactivated) Layers_ResortInstanceElement(room, static_cast<CLayerInstanceElement*>(e)->instance);
    }
}

void Layers_EndSequenceElements(CRoom* room)
{
    if (room && room->layers)
        for (CLayer* l = room->layers->first; l; l = l->next)
            if (l->type == LAYER_TYPE_ROOM)
                for (CLayerElement* e = l->head; e; e = e->next) Layers_UninstantiateElement(room, e);
    Layers_DropScriptInstance();
}

void Layers_RebuildLayerMaps(CRoom* room)
{
    while (CLayer* l = Carry_PopLast()) {
        if (!room) {
            Layer_Free(nullptr, l);
            continue;
        }
        RoomLayerState* s = Layers_OfRoom(room);
        Layers_InsertLayer(room, l);
        for (CLayerElement* e = l->head; e; e = e->next) {
            s->elementMap.Insert(e->id, e);
            if (e->Kind() == LAYER_ELEMENT_INSTANCE) {
                auto* ie = static_cast<CLayerInstanceElement*>(e);
                s->instanceMap.Insert(ie->instanceId, ie);
            }
            if (e->Kind() == LAYER_ELEMENT_SEQUENCE) s->sequenceElements.push_back(e->id);
        }
    }
}

namespace {
// A layer leaving its room for the carry-over list keeps only the instances
// that go on with the game (persistent ones); the others stay with the room
// (and die with it), so their elements forget them and, without an instance,
// leave the layer when the next room starts.
void ForgetStayingInstances(CRoom* room, CLayer* l)
{
    for (CLayerElement* e = l->head; e; e = e->next) {
        if (e->Kind() != LAYER_ELEMENT_INSTANCE) continue;
        const CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        if (inst && !((inst->flags & INSTANCE_PERSISTENT) && !(inst->flags & INSTANCE_SKIP_MASK)))
            Layers_UninstantiateElement(room, e);
    }
}
} // namespace

void Layers_RemoveNonRoomLayers(CRoom* room)
{
    if (!room || !room->layers) return;
    RoomLayerState* s = room->layers;
    for (CLayer* l = s->first; l;) {
        CLayer* next = l->next;
        if (l->type != LAYER_TYPE_ROOM) {
            List_Unlink(s->first, s->last, s->count, l);
            s->layerMap.Remove(l->id);
            // The room's maps forget the elements that leave with the layer.
            for (CLayerElement* e = l->head; e; e = e->next) {
                s->elementMap.Remove(e->id);
                if (s->lastFound == e) s->lastFound = nullptr;
                if (e->Kind() == LAYER_ELEMENT_INSTANCE) {
                    auto* ie = static_cast<CLayerInstanceElement*>(e);
                    if (s->instanceMap.Find(ie->instanceId) == ie) s->instanceMap.Remove(ie->instanceId);
                }
            }
            ForgetStayingInstances(room, l);
            Carry_Append(l);
        }
        l = next;
    }
}

void Layers_ClearLayers(CRoom* room)
{
    if (!room || !room->layers) return;
    RoomLayerState* s = room->layers;
    while (CLayer* l = s->first) {
        List_Unlink(s->first, s->last, s->count, l);
        s->layerMap.Remove(l->id);
        if (l->type == LAYER_TYPE_ROOM) {
            Layer_Free(room, l);
        } else {
            for (CLayerElement* e = l->head; e; e = e->next) {
                s->elementMap.Remove(e->id);
                if (e->Kind() == LAYER_ELEMENT_INSTANCE) {
                    auto* ie = static_cast<CLayerInstanceElement*>(e);
                    if (s->instanceMap.Find(ie->instanceId) == ie) s->instanceMap.Remove(ie->instanceId);
                }
            }
            ForgetStayingInstances(room, l);
            Carry_Append(l);
        }
    }
    s->lastFound = nullptr;
    s->layerMap.Free();
    s->elementMap.Free();
    s->instanceMap.Free();
    s->sequenceElements.clear();
    s->effectLayers.clear();
}

void CopyRoomLayers(CRoom* dst, const CRoom* src)
{
    assert(dst && src);
    Layers_ClearLayers(dst);
    RoomLayerState* d = Layers_OfRoom(dst);
    d->layerMap.Init();
    d->elementMap.Init();
    d->instanceMap.Init();
    if (!src->layers) return;
    d->effectLayers = src->layers->effectLayers;
    for (const CLayer* sl = src->layers->first; sl; sl = sl->next) {
        CLayer* l = LayerPool_Take();
        l->id = sl->id;
        l->depth = sl->depth;
        l->type = sl->type;
        l->x = sl->x;
        l->y = sl->y;
        l->hSpeed = sl->hSpeed;
        l->vSpeed = sl->vSpeed;
        l->visible = sl->visible;
        l->dynamic = sl->dynamic;
        ValueCopy(&l->beginScript, &sl->beginScript);
        ValueCopy(&l->endScript, &sl->endScript);
        Layers_NoteScript(l->beginScript);
        Layers_NoteScript(l->endScript);
        ValueCopy(&l->effect, &sl->effect);
        l->effectEnabled = sl->effectEnabled;
        l->effectEnabledRequested = sl->effectEnabledRequested;
        l->shader = sl->shader;
        l->effectParams = LayerEffectParams_Copy(sl->effectParams);
        l->name = Layers_InGameFile(sl->name) ? sl->name : String_Duplicate(sl->name);
        for (const CLayerElement* se = sl->head; se; se = se->next) {
            CLayerElement* e = CopyElement(se);
            if (e) Layers_InsertElement(dst, l, e, false);
        }
        // Appended: the source order stays.
        l->prev = d->last;
        if (d->last) d->last->next = l;
        else d->first = l;
        d->last = l;
        d->count += 1;
        d->layerMap.Insert(l->id, l);
    }
}

void Layers_FreeCarryOver()
{
    while (CLayer* l = Carry_PopLast()) Layer_Free(nullptr, l);
}
