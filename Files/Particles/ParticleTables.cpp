// The particle tables: types by slot, systems by handle (an index table for
// handles the table chooses, a sorted list for handles callers choose), and
// the emitter slots inside a system.
#include "Files/Particles/ParticleState.h"
#include "Files/Layers/Layers.h"
#include "Files/World/World.h"

#include <algorithm>

// Keeps one shared state of particle types and systems, and hands out integers that callers use to
// reach them. Types and table-chosen systems sit in tables with holes: a freed slot becomes null
// and the lowest empty slot is filled next. Systems with caller-chosen handles sit in a list that
// must stay sorted by handle, because lookups search it by halving. Emitters belong to a system
// and are reached through it. The calls that take a handle or index resolve it afresh, so one that
// names nothing gives null, -1, 0 or no action.
ParticlesState g_Particles;

const char* Particles_BuiltinName() { return g_CurrentFunction && g_CurrentFunction->name ? g_CurrentFunction->name : "Unknown Function"; }

// ---- Types -------------------------------------------------------------------------

int32_t ParticleType_Create()
{
    auto& t = g_Particles.types;
    // Takes the lowest empty slot: with slots {A, null, C} the new type gets index 1. An index
    // kept after its type was destroyed can therefore come to name a different type.
    size_t slot = 0;
    while (slot < t.size() && t[slot]) ++slot;
    if (slot == t.size()) t.push_back(nullptr);
    // Zero-filled, then reset: the last three colour parameters and the
    // blend start at 0, the first three colours at white.
    t[slot] = new ParticleType();
    // The slot must be filled first, since the reset finds the type by its index.
    ParticleType_Reset(int32_t(slot));
    return int32_t(slot);
}

ParticleType* ParticleType_Get(int32_t index)
{
    return index >= 0 && size_t(index) < g_Particles.types.size() ? g_Particles.types[size_t(index)] : nullptr;
}

int32_t ParticleTypes_Count() { return int32_t(g_Particles.types.size()); }

void ParticleType_Reset(int32_t index)
{
    ParticleType* t = ParticleType_Get(index);
    if (!t) return;
    // The last three colour parameters and the blend survive a reset.
    const int32_t c3 = t->colour[3], c4 = t->colour[4], c5 = t->colour[5];
    // These four values are read before the assignment below, which overwrites the whole record.
    // That assignment is made in place, so pointers to the type stay valid across a reset.
    const bool additive = t->additive;
    *t = ParticleType();
    t->colour[0] = t->colour[1] = t->colour[2] = 0xFFFFFF;
    t->colour[3] = c3;
    t->colour[4] = c4;
    t->colour[5] = c5;
    t->additive = additive;
}

void ParticleType_Destroy(int32_t index)
{
    ParticleType* t = ParticleType_Get(index);
    if (!t) return;
    delete t;
    // The slot is emptied rather than erased, so the other types keep their indices and the table
    // keeps its length.
    g_Particles.types[size_t(index)] = nullptr;
}

void ParticleType_SetSize(int32_t index, float min, float max, float incr, float wiggle)
{
    ParticleType* t = ParticleType_Get(index);
    if (!t) return;
    t->size_xmin = t->size_ymin = min;
    t->size_xmax = t->size_ymax = max;
    t->size_xincr = t->size_yincr = incr;
    t->size_xwiggle = t->size_ywiggle = wiggle;
}

void ParticleType_SetOrientation(int32_t index, float min, float max, float incr, float wiggle, bool relative)
{
    ParticleType* t = ParticleType_Get(index);
    if (!t) return;
    t->ang_min = min;
    t->ang_max = max;
    t->ang_incr = incr;
    t->ang_wiggle = wiggle;
    t->ang_relative = relative;
}

void ParticleTypes_FreeAll()
{
    for (ParticleType* t : g_Particles.types) delete t;
    g_Particles.types.clear();
    g_Particles.types.shrink_to_fit();
    g_Particles.effectTypesMade = false;
}

// ---- Emitters ----------------------------------------------------------------------

namespace {

// Leaves the particles, their count and inUse alone, so resetting an emitter in use keeps its live
// particles.
void EmitterDefaults(ParticleEmitter* e)
{
    e->draining = false;
    e->hasName = false;
    e->name.clear();
    e->enabled = true;
    e->mode = -1;
    e->number = 0;
    e->relative = false;
    e->delay_min = e->delay_max = e->delayLeft = 0;
    e->delay_unit = 1;
    e->interval_min = e->interval_max = e->intervalLeft = 0;
    e->interval_unit = 1;
    e->xmin = e->xmax = e->ymin = e->ymax = 0;
    e->distribution = e->shape = e->parttype = 0;
}

} // namespace

// Also returns records of destroyed emitters, so a caller that needs a live one must check inUse
// itself.
ParticleEmitter* ParticleEmitter_Get(int32_t system, int32_t emitter)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (!s || emitter < 0 || size_t(emitter) >= s->emitters.size()) return nullptr;
    return s->emitters[size_t(emitter)];
}

int32_t ParticleEmitter_Create(int32_t system)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return -1;
    size_t slot = 0;
    // A draining slot still holds live particles: not handed out yet.
    while (slot < s->emitters.size() && (s->emitters[slot]->inUse || s->emitters[slot]->draining)) ++slot;
    // A record is allocated only when no slot is free. With slots in use, draining and free, in
    // that order, the third is reused and 2 is returned.
    if (slot == s->emitters.size()) s->emitters.push_back(new ParticleEmitter());
    ParticleEmitter* e = s->emitters[slot];
    e->inUse = true;
    EmitterDefaults(e);
    g_Particles.liveEmitters += 1;
    return int32_t(slot);
}

void ParticleEmitter_Reset(int32_t system, int32_t emitter)
{
    ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    // Without the inUse test, a reset of a destroyed emitter would lower its draining flag and let
    // the slot be handed out while particles still live in it.
    if (e && e->inUse) EmitterDefaults(e);
}

// Frees no memory: the record and its particles stay, and the slot is marked as draining. A second
// call stops at the inUse test, so the live counter drops once per emitter.
void ParticleEmitter_Destroy(int32_t system, int32_t emitter)
{
    ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (!e || !e->inUse) return;
    e->hasName = false;
    e->name.clear();
    g_Particles.liveEmitters -= 1;
    e->inUse = false;
    e->draining = true;
}

int32_t ParticleEmitters_Live() { return g_Particles.liveEmitters; }

// ---- Systems -----------------------------------------------------------------------

namespace {

// Lower bound of handle in the sorted list.
size_t ListLowerBound(int32_t handle)
{
    const auto& l = g_Particles.list;
    // Searches the half-open range lo to hi. With handles ending in 1, 5 and 9, looking for 6
    // moves lo to 2, then hi to 2, and returns 2, the place where 6 would be inserted. A handle
    // above all others gives the list's size, so callers check the bound before reading.
    size_t lo = 0, hi = l.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (l[mid]->handle < handle) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

bool ListHolds(int32_t handle)
{
    const size_t at = ListLowerBound(handle);
    return at < g_Particles.list.size() && g_Particles.list[at]->handle == handle;
}

// Does not touch the handle, elementId, destroyAtRoomEnd, matrixFromCaller or capWarned; clearing
// a system relies on elementId surviving.
void ResetFields(ParticleSystem* s)
{
    s->asset = -1;
    s->oldtonew = true;
    s->depth = s->xorigin = s->yorigin = s->xdraw = s->ydraw = 0;
    s->autoUpdate = s->autoDraw = true;
    s->color = 0xFFFFFF;
    s->alpha = 1;
    s->angle = 0;
    s->global_space = false;
    static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::copy(identity, identity + 16, s->matrix);
}

} // namespace

ParticleSystem* ParticleSystem_Get(int32_t handle)
{
    if (handle < 0) return nullptr;
    if (handle < PARTICLE_HANDLE_LIST_BASE)
        return size_t(handle) < g_Particles.index.size() ? g_Particles.index[size_t(handle)] : nullptr;
    // Remembers the last list system found, so repeated lookups skip the search. Destroying that
    // system must drop this pointer, or it would dangle.
    if (g_Particles.cache && g_Particles.cache->handle == handle) return g_Particles.cache;
    const size_t at = ListLowerBound(handle);
    if (at < g_Particles.list.size() && g_Particles.list[at]->handle == handle) return g_Particles.cache = g_Particles.list[at];
    return nullptr;
}

int32_t ParticleSystem_Create(int32_t layerId, bool persistent, CLayerParticleElement* element, int32_t handle)
{
    auto* s = new ParticleSystem();
    // A handle the index table would answer for, or one the list holds
    // already, would make a system nothing finds: the table chooses instead.
    if (handle == -1 || handle < PARTICLE_HANDLE_LIST_BASE || ListHolds(handle)) {
        auto& t = g_Particles.index;
        size_t slot = 0;
        while (slot < t.size() && t[slot]) ++slot;
        if (slot == t.size()) t.push_back(nullptr);
        t[slot] = s;
        handle = int32_t(slot);
    } else {
        auto& l = g_Particles.list;
        // This number is bookkeeping beside the vector, which manages its own storage. It doubles
        // when full: 2 systems at capacity 2 make it 4 before the third goes in.
        if (int32_t(l.size()) == g_Particles.listCapacity) g_Particles.listCapacity *= 2;
        l.insert(l.begin() + ptrdiff_t(ListLowerBound(handle)), s);
    }
    // Must come before any lookup: until now the entry carries handle -1, which breaks the list's
    // order, and the clear below finds the system by handle.
    s->handle = handle;
    s->elementId = -1;
    ParticleSystem_Clear(handle, false);
    s->destroyAtRoomEnd = !persistent;
    if (element && !element->layer) {
        // An element no room took (no current room): the system waits on no
        // layer until a room start places it; the element goes back.
        ElementPool_Return(element);
        element = nullptr;
    }
    if (element) {
        element->systemHandle = handle;
        s->elementId = element->id;
        // With a layerId of -1 the depth stays at the 0 set by the clear, even when an element is
        // given.
        if (layerId != -1) s->depth = float(element->layer->depth);
    }
    return handle;
}

void ParticleSystem_ClearParticles(int32_t handle)
{
    ParticleSystem* s = ParticleSystem_Get(handle);
    if (!s) return;
    for (ParticleEmitter* e : s->emitters) {
        e->particles.clear();
        e->particles.shrink_to_fit();
        // The count must fall together with the records, since it says how many of them are live.
        e->count = 0;
    }
}

void ParticleSystem_DestroyEmitters(int32_t handle)
{
    ParticleSystem* s = ParticleSystem_Get(handle);
    if (!s) return;
    for (ParticleEmitter* e : s->emitters) {
        // Destroyed emitters were already taken off the counter, so only slots in use are
        // subtracted.
        if (e->inUse) g_Particles.liveEmitters -= 1;
        delete e;
    }
    s->emitters.clear();
    s->emitters.shrink_to_fit();
}

void ParticleSystem_Clear(int32_t handle, bool replaceElement)
{
    ParticleSystem* s = ParticleSystem_Get(handle);
    if (!s) return;
    ParticleSystem_ClearParticles(handle);
    ParticleSystem_DestroyEmitters(handle);
    ResetFields(s);
    if (!replaceElement || !Room_Current) return;
    CLayer* layer = nullptr;
    CLayerElement* e = s->elementId != -1 ? Layers_FindElement(Room_Current, s->elementId, &layer) : nullptr;
    // An element already on a layer at depth 0 matches the depth just reset, so it is kept.
    if (e && layer && layer->depth == 0) return;
    if (e) Layers_RemoveElement(Room_Current, s->elementId, true, false);
    CLayerParticleElement* fresh = Particles_TakeElement();
    if (!fresh) return;
    fresh->systemHandle = handle;
    s->elementId = Particles_AddElementAtDepth(Room_Current, fresh, 0);
    // If no layer took the element, it returns to the pool and the system is left with elementId
    // -1.
    if (s->elementId == -1) ElementPool_Return(fresh);
}

// Leaves the layer element alone; ParticleSystem_Remove takes that out first.
void ParticleSystem_Destroy(int32_t handle)
{
    ParticleSystem* s = ParticleSystem_Get(handle);
    if (!s) return;
    if (handle < PARTICLE_HANDLE_LIST_BASE) {
        g_Particles.index[size_t(handle)] = nullptr;
    } else {
        auto& l = g_Particles.list;
        // The lookup above succeeded, so the lower bound is exactly this system's entry.
        l.erase(l.begin() + ptrdiff_t(ListLowerBound(handle)));
        if (g_Particles.cache == s) g_Particles.cache = nullptr;
        // Halves at a quarter full: capacity 8 with 2 systems left becomes 4. A non-empty list
        // gets here only with a capacity of 4 or more, so halving cannot bring it to 0, from which
        // doubling would never recover.
        if (!l.empty() && int32_t(l.size()) <= g_Particles.listCapacity / 4) g_Particles.listCapacity /= 2;
    }
    for (ParticleEmitter* e : s->emitters) {
        if (e->inUse) g_Particles.liveEmitters -= 1;
        delete e;
    }
    delete s;
}

void ParticleSystem_Remove(int32_t handle)
{
    ParticleSystem* s = ParticleSystem_Get(handle);
    if (!s) return;
    ParticleSystem_Clear(handle, false);
    // Comes before the destroy, which frees the record holding elementId.
    if (s->elementId != -1) Particles_RemoveElement(s->elementId);
    ParticleSystem_Destroy(handle);
}

void ParticleSystems_DestroyAll()
{
    // Handles are collected first because each removal changes the tables being walked.
    std::vector<int32_t> handles;
    for (ParticleSystem* s : g_Particles.index)
        if (s) handles.push_back(s->handle);
    for (ParticleSystem* s : g_Particles.list) handles.push_back(s->handle);
    for (int32_t h : handles) ParticleSystem_Remove(h);
    g_Particles.list.clear();
    g_Particles.list.shrink_to_fit();
    g_Particles.listCapacity = 2;
    g_Particles.index.clear();
    g_Particles.index.shrink_to_fit();
    g_Particles.cache = nullptr;
    g_Particles.effectBelow = g_Particles.effectAbove = -1;
}

void ParticleSystems_ForEach(void (*fn)(ParticleSystem* system, void* context), void* context)
{
    // By handle: a callee may destroy systems of either table.
    std::vector<int32_t> handles;
    for (ParticleSystem* s : g_Particles.index)
        if (s) handles.push_back(s->handle);
    for (ParticleSystem* s : g_Particles.list) handles.push_back(s->handle);
    // Each handle is looked up again just before its call, so a system destroyed by an earlier
    // call is skipped. One created during the walk is visited only if it took over a collected
    // handle.
    for (int32_t h : handles)
        if (ParticleSystem* s = ParticleSystem_Get(h)) fn(s, context);
}

int32_t ParticleSystems_IndexTableLength() { return int32_t(g_Particles.index.size()); }
int32_t ParticleSystems_ListCount() { return int32_t(g_Particles.list.size()); }
int32_t ParticleSystems_ListCapacity() { return g_Particles.listCapacity; }

int32_t ParticleSystem_CountParticles(int32_t handle)
{
    ParticleSystem* s = ParticleSystem_Get(handle);
    if (!s) return 0;
    // Summed in 64 bits and then capped: 2148 emitters at 1000000 particles each already exceed
    // INT32_MAX.
    int64_t n = 0;
    for (ParticleEmitter* e : s->emitters) n += e->count;
    return int32_t(std::min<int64_t>(n, INT32_MAX));
}

// Slots include the holes: a type table of {A, null, C} gives count 2, highest index 2 and 3
// slots. An empty table gives a highest index of -1.
ParticleCounts Particles_Counts()
{
    ParticleCounts c{};
    c.typeSlots = int32_t(g_Particles.types.size());
    c.typeMaxIndex = -1;
    for (size_t i = 0; i < g_Particles.types.size(); ++i)
        if (g_Particles.types[i]) {
            c.typeCount += 1;
            c.typeMaxIndex = int32_t(i);
        }
    c.systemSlots = int32_t(g_Particles.index.size());
    c.systemMaxIndex = -1;
    for (size_t i = 0; i < g_Particles.index.size(); ++i)
        if (g_Particles.index[i]) {
            c.systemCount += 1;
            c.systemMaxIndex = int32_t(i);
        }
    // List systems add to the count only; the highest index and the slots describe the index table
    // alone.
    c.systemCount += int32_t(g_Particles.list.size());
    c.emitterCount = g_Particles.liveEmitters;
    return c;
}

// ---- Elements in the current room ----------------------------------------------------

CLayerParticleElement* Particles_TakeElement()
{
    return static_cast<CLayerParticleElement*>(ElementPool_Take(LAYER_ELEMENT_PARTICLES));
}

// Uses a layer found at this depth or creates a dynamic one. On -1 for want of a layer, the
// element is still the caller's to return to the pool.
int32_t Particles_AddElementAtDepth(CRoom* room, CLayerParticleElement* element, int32_t depth)
{
    if (!room || !element) return -1;
    CLayer* layer = Layers_FindLayerAtDepth(room, depth, true);
    if (!layer) layer = Layers_CreateDynamicLayer(room, depth);
    if (!layer) return -1;
    return Layers_AddElement(room, layer, element, true);
}

void Particles_RemoveElement(int32_t elementId)
{
    if (Room_Current && elementId != -1) Layers_RemoveElement(Room_Current, elementId, true, false);
}
