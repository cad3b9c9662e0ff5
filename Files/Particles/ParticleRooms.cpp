// Particle systems on room layers: placing an element on a layer or at a
// depth, the depth changes applied between the frame's phases, and the
// hand-over of persistent systems from one room to the next.
#include "Files/Particles/ParticleState.h"
#include "Files/Layers/Layers.h"
#include "Files/World/World.h"

#include <algorithm>

namespace {

// Places an element taken from the pool; a failed placement hands it back.
int32_t PlaceAtDepth(CRoom* room, CLayerParticleElement* e, int32_t depth)
{
    // An id of -1 means nothing was placed. Callers store the result straight into elementId,
    // where -1 stands for "on no element", so a failed placement needs no handling of its own.
    const int32_t id = Particles_AddElementAtDepth(room, e, depth);
    if (id == -1) ElementPool_Return(e);
    return id;
}

} // namespace

CLayerParticleElement* ParticleElement_CreateOnLayer(int32_t layerId)
{
    // With layerId -1 the element goes to depth 0 of the current room. Without a current room it
    // is still returned, on no layer.
    if (layerId == -1) {
        CLayerParticleElement* e = Particles_TakeElement();
        if (e && Room_Current) Particles_AddElementAtDepth(Room_Current, e, 0);
        return e;
    }
    // The room and the layer are looked up before an element is taken, so these early exits have
    // nothing to hand back to the pool.
    CRoom* target = Layer_GetTargetRoom();
    if (!target) return nullptr;
    CLayer* layer = RoomFindLayer(target, layerId);
    if (!layer) return nullptr;
    CLayerParticleElement* e = Particles_TakeElement();
    if (!e) return nullptr;
    if (target == Room_Current) {
        if (Layers_AddElement(Room_Current, layer, e, true) == -1) {
            ElementPool_Return(e);
            return nullptr;
        }
        return e;
    }
    // Elements live in the current room only.
    Particles_AddElementAtDepth(Room_Current, e, 0);
    return e;
}

// Moves a system by dropping its old element and inserting a new one. The layer's depth is copied
// into the system, so a later placement by depth, as in ParticleSystems_AttachToRoom, lands at the
// same depth.
void ParticleSystem_SetLayer(int32_t handle, int32_t layerId)
{
    ParticleSystem* s = ParticleSystem_Get(handle);
    if (!s) return;
    Particles_RemoveElement(s->elementId);
    s->elementId = -1;
    CLayerParticleElement* e = Particles_TakeElement();
    if (!e) return;
    e->systemHandle = handle;
    CRoom* target = Layer_GetTargetRoom();
    CLayer* layer = target ? RoomFindLayer(target, layerId) : nullptr;
    if (layer && target == Room_Current) {
        e->id = Layer_NextElementId();
        Layers_InsertElement(Room_Current, layer, e, false);
        Layers_InstantiateElement(Room_Current, layer, e);
        s->elementId = e->id;
        s->depth = float(layer->depth);
        return;
    }
    // A layer of another room, or none: the system is left on no layer
    // until it is placed again.
    ElementPool_Return(e);
}

// Records the depth at once but leaves the element where it is until
// ParticleSystems_ApplyDepthChanges runs. A handle is queued once: setting 100 and then 50 before
// that gives one move, to 50.
void ParticleSystem_SetDepth(int32_t handle, float depth)
{
    ParticleSystem* s = ParticleSystem_Get(handle);
    if (!s) return;
    s->depth = depth;
    auto& q = g_Particles.depthQueue;
    if (std::find(q.begin(), q.end(), handle) == q.end()) q.push_back(handle);
}

void ParticleSystems_ApplyDepthChanges()
{
    if (g_Particles.depthQueue.empty()) return;
    // The queue is swapped into a local, so a depth set while the loop runs goes into the fresh
    // queue for the next call and cannot disturb this iteration.
    std::vector<int32_t> q;
    q.swap(g_Particles.depthQueue);
    for (int32_t handle : q) {
        ParticleSystem* s = ParticleSystem_Get(handle);
        if (!s) continue;
        Particles_RemoveElement(s->elementId);
        s->elementId = -1;
        // Without a room the system stays at elementId -1 with its new depth, which is what
        // ParticleSystems_AttachToRoom looks for.
        if (!Room_Current) continue;
        CLayerParticleElement* e = Particles_TakeElement();
        if (!e) continue;
        e->systemHandle = handle;
        s->elementId = PlaceAtDepth(Room_Current, e, Particles_TruncToInt32(s->depth));
    }
}

void ParticleSystems_DetachFromRoom()
{
    // One entry per table position, empty slots included: the index first, then the list.
    // ParticleSystems_AttachToRoom walks the same layout, so the position alone ties a name to its
    // system.
    const size_t n = g_Particles.index.size() + g_Particles.list.size();
    g_Particles.rememberedNames.assign(n, std::string());
    g_Particles.remembered.assign(n, false);
    // Handles are copied and each is looked up again, so the loop never walks the tables while
    // systems are being destroyed.
    std::vector<int32_t> handles;
    for (ParticleSystem* s : g_Particles.index)
        if (s) handles.push_back(s->handle);
    for (ParticleSystem* s : g_Particles.list) handles.push_back(s->handle);
    for (int32_t h : handles) {
        ParticleSystem* s = ParticleSystem_Get(h);
        if (!s) continue;
        // The layer must be found before the element is removed, because the search goes by
        // elementId.
        CLayer* layer = nullptr;
        CLayerElement* e = Room_Current && s->elementId != -1 ? Layers_FindElement(Room_Current, s->elementId, &layer) : nullptr;
        if (!s->destroyAtRoomEnd) {
            Particles_RemoveElement(s->elementId);
            s->elementId = -1;
            if (layer && layer->name && !layer->dynamic) {
                // The entry of the place the system has once this pass's
                // removals are done.
                size_t at = h < PARTICLE_HANDLE_LIST_BASE ? size_t(h) : 0;
                // List systems come after the index slots: with 4 index slots, the second list
                // system gets entry 5.
                if (h >= PARTICLE_HANDLE_LIST_BASE) {
                    size_t k = 0;
                    while (k < g_Particles.list.size() && g_Particles.list[k]->handle != h) ++k;
                    at = g_Particles.index.size() + k;
                }
                if (at < n) {
                    g_Particles.rememberedNames[at] = layer->name;
                    g_Particles.remembered[at] = true;
                }
            }
            continue;
        }
        if (e && layer && !layer->dynamic) {
            // The room keeps its own element for its next visit.
            static_cast<CLayerParticleElement*>(e)->systemHandle = -1;
            // With the id cleared, the removal below is given -1 and not the id of the element the
            // room keeps.
            s->elementId = -1;
        }
        ParticleSystem_Clear(h, false);
        Particles_RemoveElement(s->elementId);
        ParticleSystem_Destroy(h);
    }
}

void ParticleSystems_AttachToRoom()
{
    const size_t n = g_Particles.index.size() + g_Particles.list.size();
    // Systems made since the detach get entries too, marked as not remembered, so they are placed
    // by depth.
    if (g_Particles.remembered.size() < n) {
        g_Particles.rememberedNames.resize(n);
        g_Particles.remembered.resize(n, false);
    }
    std::vector<ParticleSystem*> order;
    for (ParticleSystem* s : g_Particles.index) order.push_back(s);
    for (ParticleSystem* s : g_Particles.list) order.push_back(s);
    for (size_t i = 0; i < order.size(); ++i) {
        ParticleSystem* s = order[i];
        if (!s || s->elementId != -1 || !Room_Current) continue;
        CLayerParticleElement* e = Particles_TakeElement();
        if (!e) continue;
        e->systemHandle = s->handle;
        if (g_Particles.remembered[i]) {
            const char* name = g_Particles.rememberedNames[i].c_str();
            CLayer* layer = RoomFindLayerByName(Room_Current, name);
            // The new room has no layer of that name, so one is made at the system's depth. If
            // that fails, the same element, not yet inserted, falls through to placement by depth.
            if (!layer) layer = Layer_Create(Room_Current, Particles_TruncToInt32(s->depth), name, LAYER_TYPE_ROOM);
            if (layer) {
                e->id = Layer_NextElementId();
                Layers_InsertElement(Room_Current, layer, e, false);
                Layers_InstantiateElement(Room_Current, layer, e);
                s->elementId = e->id;
                continue;
            }
        }
        s->elementId = PlaceAtDepth(Room_Current, e, Particles_TruncToInt32(s->depth));
    }
    // Names serve one room change only; a later call without a detach places by depth.
    g_Particles.rememberedNames.clear();
    g_Particles.remembered.clear();
}

void ParticleEffects_RoomStart()
{
    ParticleSystem_ClearParticles(g_Particles.effectBelow);
    ParticleSystem_ClearParticles(g_Particles.effectAbove);
}

void ParticleElement_Instantiate(CRoom* room, CLayerParticleElement* e)
{
    (void)room;
    // An element whose handle finds a live system keeps it. ParticleSystem_SetLayer and
    // ParticleSystems_AttachToRoom set the handle before they instantiate.
    if (!e || ParticleSystem_Get(e->systemHandle)) return;
    if (e->assetIndex < 0 || !ParticleSystemAsset_Get(e->assetIndex)) return;
    // A room's element makes a system of its own, destroyed at room end.
    ParticleSystem_CreateFromAsset(e->assetIndex, -1, false, e, e->systemHandle);
}

int32_t ParticleElement_SystemAsset(const CLayerParticleElement* e)
{
    const ParticleSystem* s = e ? ParticleSystem_Get(e->systemHandle) : nullptr;
    return s ? s->asset : -1;
}
