// Layer and element pools, the room layer state and the operations that keep
// a room's layer list, its id maps, each layer's element order and the layer
// fields of instances consistent.
#include "Files/Layers/Structure/LayerStructureState.h"
#include "Files/GameData/GameData.h"
#include "Files/Host/Host.h"
#include "Files/World/World.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <cassert>

// Recycles layer and element records through per-kind pools and links them into a room's ordered
// lists and id maps. A record is taken from its pool, given an id, linked into the room, and on
// removal unlinked, reset and handed back, so a pointer kept across a removal may refer to a
// reused record. The pools, id counters, pending removals and target room live in g_Layers, while
// lists and maps belong to the room's own state, made on first use. Instances are tied to a layer
// by both their element and their own layer id and flags, which have to change together. Depth
// changes and removals asked for during a frame wait in queues until Layers_DeferredStep applies
// them.
LayersState g_Layers;

namespace {

// Initial fill (and first refill) of each pool, by element kind; 0 is the
// layer pool.
constexpr int32_t kInitialFill[10] = {32, 32, 256, 32, 64, 32, 32, 1024, 32, 32};

template <typename T>
CLayerElement* NewElement()
{
    return new T();
}

CLayerElement* MakeElement(uint32_t kind)
{
    switch (kind) {
    case LAYER_ELEMENT_BACKGROUND: return NewElement<CLayerBackgroundElement>();
    case LAYER_ELEMENT_INSTANCE: return NewElement<CLayerInstanceElement>();
    case LAYER_ELEMENT_BLOCK: return NewElement<CLayerBlockElement>();
    case LAYER_ELEMENT_SPRITE: return NewElement<CLayerSpriteElement>();
    case LAYER_ELEMENT_TILEMAP: return NewElement<CLayerTilemapElement>();
    case LAYER_ELEMENT_PARTICLES: return NewElement<CLayerParticleElement>();
    case LAYER_ELEMENT_TILE: return NewElement<CLayerTileElement>();
    case LAYER_ELEMENT_SEQUENCE: return NewElement<CLayerSequenceElement>();
    case LAYER_ELEMENT_TEXT: return NewElement<CLayerTextElement>();
    default: return nullptr;
    }
}

template <typename T>
void ResetAs(CLayerElement* e)
{
    *static_cast<T*>(e) = T();
}

// Assigning a fresh T overwrites the kind word as well, so the kind is written back afterwards;
// the pool and the later casts depend on it.
void ResetElement(CLayerElement* e, uint32_t kind)
{
    switch (kind) {
    case LAYER_ELEMENT_BACKGROUND: ResetAs<CLayerBackgroundElement>(e); break;
    case LAYER_ELEMENT_INSTANCE: ResetAs<CLayerInstanceElement>(e); break;
    case LAYER_ELEMENT_BLOCK: ResetAs<CLayerBlockElement>(e); break;
    case LAYER_ELEMENT_SPRITE: ResetAs<CLayerSpriteElement>(e); break;
    case LAYER_ELEMENT_TILEMAP: ResetAs<CLayerTilemapElement>(e); break;
    case LAYER_ELEMENT_PARTICLES: ResetAs<CLayerParticleElement>(e); break;
    case LAYER_ELEMENT_TILE: ResetAs<CLayerTileElement>(e); break;
    case LAYER_ELEMENT_SEQUENCE: ResetAs<CLayerSequenceElement>(e); break;
    case LAYER_ELEMENT_TEXT: ResetAs<CLayerTextElement>(e); break;
    default: break;
    }
    e->kind = kind;
}

template <typename T>
CLayerElement* CopyAs(const CLayerElement* src)
{
    // The record comes from the pool of the source's kind and belongs to the caller, who still has
    // to insert it into a room.
    auto* d = static_cast<T*>(ElementPool_Take(src->Kind()));
    *d = *static_cast<const T*>(src);
    // The assignment also copied any pending-removal mark, but the copy is not in the pending set,
    // so its kind is written again without the mark.
    d->kind = src->Kind();
    return d;
}

// Deletes through the concrete type, so that the members of that type are destroyed whether or not
// the base has a virtual destructor.
void FreeElement(CLayerElement* e)
{
    std::free(e->clipRect);
    switch (e->Kind()) {
    case LAYER_ELEMENT_BACKGROUND: delete static_cast<CLayerBackgroundElement*>(e); break;
    case LAYER_ELEMENT_INSTANCE: delete static_cast<CLayerInstanceElement*>(e); break;
    case LAYER_ELEMENT_BLOCK: delete static_cast<CLayerBlockElement*>(e); break;
    case LAYER_ELEMENT_SPRITE: delete static_cast<CLayerSpriteElement*>(e); break;
    case LAYER_ELEMENT_TILEMAP: delete static_cast<CLayerTilemapElement*>(e); break;
    case LAYER_ELEMENT_PARTICLES: delete static_cast<CLayerParticleElement*>(e); break;
    case LAYER_ELEMENT_TILE: delete static_cast<CLayerTileElement*>(e); break;
    case LAYER_ELEMENT_SEQUENCE: delete static_cast<CLayerSequenceElement*>(e); break;
    case LAYER_ELEMENT_TEXT: delete static_cast<CLayerTextElement*>(e); break;
    default: delete e; break;
    }
}

// Adds one batch to the pool and doubles the next. As LayerPools_Init puts the batch back after
// its own fill, a pool starting at 32 grows by 32, 32, 64, 128 and so on. The kind must be 0 or
// one that MakeElement knows, because its result is used without a null test.
void Refill(uint32_t kind)
{
    int32_t& batch = g_Layers.batch[kind];
    if (kind == 0) {
        for (int32_t i = 0; i < batch; ++i) g_Layers.layerPool.push_back(new CLayer());
    } else {
        for (int32_t i = 0; i < batch; ++i) {
            CLayerElement* e = MakeElement(kind);
            e->kind = kind;
            g_Layers.elementPools[kind].push_back(e);
        }
    }
    batch *= 2;
}

// ---- Element list primitives ----------------------------------------------

void ElementList_Unlink(CLayer* layer, CLayerElement* e)
{
    List_Unlink(layer->head, layer->tail, layer->elementCount, e);
}

// Links e after `after` (null: at the head).
void ElementList_LinkAfter(CLayer* layer, CLayerElement* after, CLayerElement* e)
{
    List_LinkBefore(layer->head, layer->tail, layer->elementCount, after ? after->next : layer->head, e);
}

// An element whose instance does not exist yet counts as active, so it is ordered with the live
// ones at the front of a room layer.
bool IsActiveInstanceElement(const CLayerElement* e)
{
    if (e->Kind() != LAYER_ELEMENT_INSTANCE) return false;
    const CInstance* inst = static_cast<const CLayerInstanceElement*>(e)->instance;
    return !inst || !(inst->flags & INSTANCE_IN_INACTIVE_LIST);
}

// ---- Layer list primitives --------------------------------------------------

void LayerList_Unlink(RoomLayerState* s, CLayer* l) { List_Unlink(s->first, s->last, s->count, l); }

void LayerList_LinkBefore(RoomLayerState* s, CLayer* before, CLayer* l)
{
    List_LinkBefore(s->first, s->last, s->count, before, l);
}

// Whether a layer of type `type` at `depth` goes before L.
bool GoesBefore(int32_t type, int32_t depth, const CLayer* l)
{
    // Layers of other types come before the room layers, and within both groups depth rises along
    // the list. With room layers at 0, 100 and 100, a new room layer at 50 goes before the first
    // 100, and a new one at 100 passes both and ends last.
    if (type == LAYER_TYPE_ROOM) return l->type == LAYER_TYPE_ROOM && depth < l->depth;
    return l->type == LAYER_TYPE_ROOM || depth < l->depth;
}

} // namespace

// ---- Pools -------------------------------------------------------------------

void LayerPools_Init()
{
    // Set before the ready test, so a repeated call still resets the tile mask although it leaves
    // the pools alone.
    g_Layers.tileMask = 0x7FFFFFFF;
    if (g_Layers.poolsReady) return;
    for (uint32_t k = 0; k < 10; ++k) {
        g_Layers.batch[k] = kInitialFill[k];
        Refill(k);
        // Refill has just doubled the batch; it is put back so that the first refill during play
        // is as large as the initial fill.
        g_Layers.batch[k] = kInitialFill[k];
    }
    g_Layers.scriptInstance = nullptr;
    g_Layers.poolsReady = true;
}

bool LayerPools_Ready() { return g_Layers.poolsReady; }

// The pools hold plain pointers, so they have to be emptied before the state is replaced, or their
// records would be lost.
void Layers_Shutdown()
{
    Layers_FreeCarryOver();
    LayerPools_Clear();
    g_Layers = LayersState();
}

// Frees the records waiting in the pools; those in use on layers are not touched. Clearing
// poolsReady makes later returns delete their record, and makes a later take build the pools
// again.
void LayerPools_Clear()
{
    for (CLayer* l : g_Layers.layerPool) delete l;
    g_Layers.layerPool.clear();
    for (auto& pool : g_Layers.elementPools) {
        for (CLayerElement* e : pool) FreeElement(e);
        pool.clear();
    }
    g_Layers.poolsReady = false;
}

// The record is in its default state, since LayerPool_Return resets it before storing it. Callers
// therefore set just the fields that differ.
CLayer* LayerPool_Take()
{
    if (!g_Layers.poolsReady) LayerPools_Init();
    if (g_Layers.layerPool.empty()) Refill(0);
    CLayer* l = g_Layers.layerPool.back();
    g_Layers.layerPool.pop_back();
    return l;
}

// The layer must already be out of its room's list and id map: the reset wipes its links, and
// neighbours would keep pointing at a recycled record. Elements still on it are freed directly,
// without the release hook, events or map updates of LayerElement_Remove.
void LayerPool_Return(CLayer* layer)
{
    if (!layer) return;
    // A name inside the loaded game file belongs to that image and must not be freed; other names
    // are the layer's own copies, such as the one Layer_Create makes.
    if (!Layers_InGameFile(layer->name)) MemMgr_Free(const_cast<char*>(layer->name));
    LayerEffectParams_Free(layer->effectParams);
    ValueRelease(&layer->beginScript);
    ValueRelease(&layer->endScript);
    ValueRelease(&layer->effect);
    // Elements still on it go with it.
    while (CLayerElement* e = layer->head) {
        layer->head = e->next;
        FreeElement(e);
    }
    *layer = CLayer();
    // After the pools are cleared (shutdown) records are freed, not kept.
    if (g_Layers.poolsReady) g_Layers.layerPool.push_back(layer);
    else delete layer;
}

// Gives null for a kind outside 1 to 9. Otherwise the caller owns the record until it is linked to
// a layer or returned.
CLayerElement* ElementPool_Take(uint32_t kind)
{
    if (kind < 1 || kind > 9) return nullptr;
    if (!g_Layers.poolsReady) LayerPools_Init();
    if (g_Layers.elementPools[kind].empty()) Refill(kind);
    CLayerElement* e = g_Layers.elementPools[kind].back();
    g_Layers.elementPools[kind].pop_back();
    return e;
}

void ElementPool_Return(CLayerElement* e)
{
    if (!e) return;
    const uint32_t kind = e->Kind();
    std::free(e->clipRect);
    // Cleared because FreeElement below frees clipRect too; freeing null does nothing, so the
    // rectangle is released once.
    e->clipRect = nullptr;
    if (!g_Layers.poolsReady || kind < 1 || kind > 9) {
        FreeElement(e);
        return;
    }
    // The reset happens on return rather than on take, so records in the pool are ready for use
    // and keep no links to their former layer.
    ResetElement(e, kind);
    g_Layers.elementPools[kind].push_back(e);
}

CLayerElement* ElementPool_TakeCopy(const CLayerElement* src)
{
    switch (src->Kind()) {
    case LAYER_ELEMENT_BACKGROUND: return CopyAs<CLayerBackgroundElement>(src);
    case LAYER_ELEMENT_INSTANCE: return CopyAs<CLayerInstanceElement>(src);
    case LAYER_ELEMENT_BLOCK: return CopyAs<CLayerBlockElement>(src);
    case LAYER_ELEMENT_SPRITE: return CopyAs<CLayerSpriteElement>(src);
    case LAYER_ELEMENT_TILEMAP: return CopyAs<CLayerTilemapElement>(src);
    case LAYER_ELEMENT_PARTICLES: return CopyAs<CLayerParticleElement>(src);
    case LAYER_ELEMENT_TILE: return CopyAs<CLayerTileElement>(src);
    case LAYER_ELEMENT_SEQUENCE: return CopyAs<CLayerSequenceElement>(src);
    case LAYER_ELEMENT_TEXT: return CopyAs<CLayerTextElement>(src);
    default: return nullptr;
    }
}

bool Layers_InGameFile(const void* p)
{
    const auto* b = static_cast<const uint8_t*>(p);
    // The end is exclusive: for an image at 1000 with size 100, addresses 1000 to 1099 are inside
    // and 1100 is not. Null, or no loaded image, gives false.
    return b && g_GameFile.image && b >= g_GameFile.image && b < g_GameFile.image + g_GameFile.size;
}

void LayerEffectParams_Free(LayerEffectParams* params)
{
    if (!params) return;
    for (int32_t i = 0; i < params->count; ++i) {
        EffectParamEntry& e = params->entries[i];
        // Type 4 values are an array of separately allocated texts, so the texts go before the
        // array that points to them. Other types hold one flat block.
        if (e.type == 4)
            for (int32_t v = 0; v < e.count; ++v) MemMgr_Free(static_cast<char**>(e.values)[v]);
        MemMgr_Free(e.values);
        MemMgr_Free(e.name);
    }
    MemMgr_Free(params->entries);
    MemMgr_Free(params->effectName);
    delete params;
}

// Makes a deep copy that shares no memory with the source, so both can be passed to
// LayerEffectParams_Free independently. A null source gives null.
LayerEffectParams* LayerEffectParams_Copy(const LayerEffectParams* src)
{
    if (!src) return nullptr;
    auto* p = new LayerEffectParams();
    p->effectName = String_Duplicate(src->effectName);
    p->affectsSingleLayer = src->affectsSingleLayer;
    if (src->count > 0) {
        p->entries = static_cast<EffectParamEntry*>(MemMgr_Alloc(uint64_t(src->count) * sizeof(EffectParamEntry)));
        if (!p->entries) return p;
        // Set after the allocation has succeeded, so a copy without entries keeps its count at
        // zero and freeing it does not walk a null array.
        p->count = src->count;
        for (int32_t i = 0; i < src->count; ++i) {
            const EffectParamEntry& s = src->entries[i];
            EffectParamEntry& d = p->entries[i];
            d.name = String_Duplicate(s.name);
            d.type = s.type;
            d.count = s.count;
            if (s.count <= 0 || !s.values) continue;
            if (s.type == 4) {
                auto** texts = static_cast<char**>(MemMgr_Alloc(uint64_t(s.count) * sizeof(char*)));
                if (!texts) continue;
                for (int32_t v = 0; v < s.count; ++v) texts[v] = String_Duplicate(static_cast<char**>(s.values)[v]);
                d.values = texts;
            } else if (s.type >= 1 && s.type <= 3) {
                // Type 3 takes one byte a value, types 1 and 2 take four: five values need 5 or 20
                // bytes. The count is widened first so the product cannot overflow 32 bits.
                const uint64_t bytes = uint64_t(s.count) * (s.type == 3 ? 1 : 4);
                d.values = MemMgr_Alloc(bytes);
                if (d.values) std::memcpy(d.values, s.values, bytes);
            }
        }
    }
    return p;
}

// ---- Room state ------------------------------------------------------------------

RoomLayerState* Layers_OfRoom(CRoom* room)
{
    if (!room) return nullptr;
    if (!room->layers) {
        room->layers = new RoomLayerState();
        room->layers->layerMap.Init();
        room->layers->elementMap.Init();
        room->layers->instanceMap.Init();
    }
    return room->layers;
}

// ---- Layers -------------------------------------------------------------------------

int32_t Layer_NextId()
{
    // One above the higher of the last created id and the highest id noted from file, so a new id
    // clashes with neither. With 5 created and 12 from file the result is 13, and the next is 14.
    const int32_t id = 1 + (g_Layers.createdLayerId > g_Layers.highestFileLayerId ? g_Layers.createdLayerId
                                                                                    : g_Layers.highestFileLayerId);
    g_Layers.createdLayerId = id;
    return id;
}

void Layer_NoteFileId(int32_t id)
{
    if (id > g_Layers.highestFileLayerId) g_Layers.highestFileLayerId = id;
}

// One counter serves all rooms, so an element id handed out here is not repeated in another room
// while the counter runs on.
int32_t Layer_NextElementId() { return g_Layers.elementIdCounter++; }

// The id, depth and type must be set beforehand, as the list place and the map key are taken from
// them here.
void Layers_InsertLayer(CRoom* room, CLayer* layer)
{
    RoomLayerState* s = Layers_OfRoom(room);
    if (!s || !layer) return;
    // In depth order, after the layers already at its depth.
    CLayer* at = s->first;
    while (at && !GoesBefore(layer->type, layer->depth, at)) at = at->next;
    LayerList_LinkBefore(s, at, layer);
    s->layerMap.Insert(layer->id, layer);
}

// The dynamic mark lets the layer vanish by itself once its last element is removed. Without a
// room the layer is linked nowhere and the caller has to keep track of it.
CLayer* Layers_CreateDynamicLayer(CRoom* room, int32_t depth)
{
    CLayer* l = LayerPool_Take();
    l->id = Layer_NextId();
    l->depth = depth;
    l->dynamic = true;
    if (room) Layers_InsertLayer(room, l);
    return l;
}

CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name, int32_t type)
{
    CLayer* l = LayerPool_Take();
    l->id = Layer_NextId();
    l->depth = depth;
    l->type = type;
    // The layer gets its own copy, so the caller's text may go away; LayerPool_Return frees it.
    l->name = String_Duplicate(name);
    if (room) Layers_InsertLayer(room, l);
    return l;
}

CLayer* RoomFindLayer(CRoom* room, int32_t id)
{
    if (!room || !room->layers) return nullptr;
    return room->layers->layerMap.Find(id);
}

// Names need not be unique: the first match in list order wins, and layers without a name are
// passed over.
CLayer* RoomFindLayerByName(CRoom* room, const char* name)
{
    if (!room || !room->layers || !name) return nullptr;
    for (CLayer* l = room->layers->first; l; l = l->next)
        if (l->name && strcasecmp(l->name, name) == 0) return l;
    return nullptr;
}

CLayer* Layers_FindLayerAtDepth(CRoom* room, int32_t depth, bool dynamicOnly)
{
    if (!room || !room->layers) return nullptr;
    for (CLayer* l = room->layers->first; l; l = l->next) {
        if (l->depth > depth) break;
        // A layer being destroyed takes no new elements.
        if (l->depth == depth && (!dynamicOnly || l->dynamic) && !l->destroying) return l;
    }
    return nullptr;
}

void Layers_DestroyLayer(CRoom* room, int32_t id)
{
    CLayer* layer = RoomFindLayer(room, id);
    if (!layer || layer->destroying) return;
    // Set before any element goes. A Destroy event run below may empty the layer and ask for its
    // destruction again, which then stops at the test above, and Layers_PlaceInstance avoids a
    // layer marked so.
    layer->destroying = true;
    // Destroy events may add elements to the layer: only the elements it had
    // destroy their instances; whatever came later is taken off without.
    for (int32_t n = layer->elementCount; n > 0 && layer->head; --n)
        LayerElement_Remove(room, layer, layer->head, true, true);
    while (layer->head) LayerElement_Remove(room, layer, layer->head, false, true);
    RoomLayerState* s = room->layers;
    LayerList_Unlink(s, layer);
    s->layerMap.Remove(layer->id);
    LayerPool_Return(layer);
}

// Moves the layer within the list, or merges a dynamic one into another dynamic layer of the same
// type at the new depth. After a merge the layer has gone back to the pool and its id is no longer
// known, so callers must not use the pointer again. The depth stored in the instances is not
// changed here.
void Layers_SetLayerDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge)
{
    if (!room || !room->layers || !layer || layer->depth == depth) return;
    RoomLayerState* s = room->layers;
    const int32_t old = layer->depth;
    layer->depth = depth;
    const bool canMerge = merge && layer->dynamic;
    // One walk in the direction the depth moves: it ends at the first layer
    // the moved one stays on this side of (or one of another type), or at a
    // dynamic layer of the new depth to merge into.
    const bool up = depth < old;
    CLayer* target = nullptr;
    CLayer* stop = nullptr;
    for (CLayer* l = up ? layer->prev : layer->next; l; l = up ? l->prev : l->next) {
        if ((up ? l->depth < depth : l->depth > depth) || l->type != layer->type) {
            stop = l;
            break;
        }
        if (canMerge && l->dynamic && l->depth == depth) {
            target = l;
            break;
        }
    }
    if (!target) {
        // Unlinked first, so that stop->next and s->first below cannot be the layer itself. Among
        // equal depths it stops on the side it came from: with layers at 100, 200 and 300, moving
        // the last to 100 puts it before the existing 100, while moving the first to 300 puts it
        // after the existing 300.
        LayerList_Unlink(s, layer);
        LayerList_LinkBefore(s, up ? (stop ? stop->next : s->first) : stop, layer);
        return;
    }
    // Merge: active instance elements to the target's head, other elements
    // before its first deactivated instance element, deactivated instance
    // elements before that one (or at the tail).
    CLayerElement* anchor = nullptr;   // first deactivated instance element of the target
    for (CLayerElement* e = target->head; e; e = e->next)
        if (e->Kind() == LAYER_ELEMENT_INSTANCE && !IsActiveInstanceElement(e)) {
            anchor = e;
            break;
        }
    // Taken from the tail, so each element goes in front of the one moved
    // before it and the order is kept.
    while (CLayerElement* e = layer->tail) {
        // With target A1, B, D1 and source A2, C, D2, where A are active instances, D deactivated
        // ones and B and C other elements, D2 goes before D1, C before D2 and A2 to the head. The
        // result is A2, A1, B, C, D2, D1.
        ElementList_Unlink(layer, e);
        e->layer = target;
        if (e->Kind() == LAYER_ELEMENT_INSTANCE) {
            auto* ie = static_cast<CLayerInstanceElement*>(e);
            if (ie->instance) ie->instance->layer = target->id;
            if (IsActiveInstanceElement(e)) {
                ElementList_LinkAfter(target, nullptr, e);
                continue;
            }
        }
        ElementList_LinkAfter(target, anchor ? anchor->prev : target->tail, e);
        anchor = e;
    }
    LayerList_Unlink(s, layer);
    s->layerMap.Remove(layer->id);
    LayerPool_Return(layer);
}

// Ties the two records together without touching any list or map; the caller does the linking.
// Both UI flags are cleared first, so an instance coming from a UI layer to a room layer loses
// them. A GUI layer sets both flags, another non-room layer just the first.
void Layer_AttachInstance(CLayerInstanceElement* ie, CLayer* layer, CInstance* inst)
{
    ie->instance = inst;
    inst->layer = layer->id;
    inst->flags |= INSTANCE_ON_LAYER;
    inst->flags &= ~uint32_t(INSTANCE_UI_SPACE1 | INSTANCE_UI_SPACE2);
    if (layer->type != LAYER_TYPE_ROOM) inst->flags |= INSTANCE_UI_SPACE1;
    if (layer->type == LAYER_TYPE_GUI) inst->flags |= INSTANCE_UI_SPACE2;
    ie->instantiated = true;
}

namespace {
// Takes an element queued for removal out of the pending set (before it
// goes back to its pool some other way).
void ForgetPendingRemoval(CLayerElement* e)
{
    if (!(e->kind & LAYER_ELEMENT_PENDING_REMOVAL)) return;
    auto& set = g_Layers.pendingRemovals;
    for (size_t i = 0; i < set.size(); ++i)
        if (set[i] == e) {
            // The last entry fills the gap, which is cheap but does not keep the queue's order.
            set[i] = set.back();
            set.pop_back();
            break;
        }
    e->kind &= ~LAYER_ELEMENT_PENDING_REMOVAL;
}
} // namespace

// ---- Elements -----------------------------------------------------------------------

void Layers_InsertElement(CRoom* room, CLayer* layer, CLayerElement* e, bool appendAtTail)
{
    RoomLayerState* s = Layers_OfRoom(room);
    if (!s || !layer || !e) return;
    CLayerElement* after = nullptr;
    if (appendAtTail) {
        after = layer->tail;
    } else if (layer->type == LAYER_TYPE_ROOM) {
        if (e->Kind() != LAYER_ELEMENT_INSTANCE)
            for (CLayerElement* c = layer->head; c && IsActiveInstanceElement(c); c = c->next) after = c;
    } else {
        // Other layers run from high to low order key, with newcomers behind equals: in 5, 3, 3, 1
        // a new 3 lands after the second 3.
        for (CLayerElement* c = layer->head; c && c->orderKey >= e->orderKey; c = c->next) after = c;
    }
    ElementList_LinkAfter(layer, after, e);
    e->layer = layer;
    s->elementMap.Insert(e->id, e);
    if (e->Kind() == LAYER_ELEMENT_INSTANCE) {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        // Entered even while the element has no instance yet, so that Layers_AddInstanceToLayer
        // can later find the waiting element by the instance's id.
        s->instanceMap.Insert(ie->instanceId, ie);
    }
}

// Returns -1 without using up an id when an argument is null; the element then still belongs to
// the caller.
int32_t Layers_AddElement(CRoom* room, CLayer* layer, CLayerElement* e, bool instantiate)
{
    if (!room || !layer || !e) return -1;
    e->id = Layer_NextElementId();
    Layers_InsertElement(room, layer, e, false);
    if (instantiate) Layers_InstantiateElement(room, layer, e);
    return e->id;
}

// The layer left behind stays in the room even if it was dynamic and is now empty.
void Layers_MoveElement(CRoom* room, CLayerElement* e, CLayer* target)
{
    if (!room || !e || !target || e->layer == target) return;
    if (e->layer) ElementList_Unlink(e->layer, e);
    // The instance keeps its depth; its layer id and flags follow, also for
    // an element queued for removal (it stays the instance's element until
    // the deferred step).
    CInstance* inst = e->Kind() == LAYER_ELEMENT_INSTANCE ? static_cast<CLayerInstanceElement*>(e)->instance : nullptr;
    if (inst) Layer_AttachInstance(static_cast<CLayerInstanceElement*>(e), target, inst);
    Layers_InsertElement(room, target, e, false);
    // The insertion above puts an instance at the head of a room layer, so a deactivated one still
    // has to be sent to the tail.
    if (inst) Layers_ResortInstanceElement(room, inst);
}

// Remembers the last hit, so repeated calls for one element skip the map. Code that removes an
// element from the map must therefore clear lastFound too, or a recycled record would be returned.
// Without a room or its layer state, layerOut is left unwritten, so callers should preset it.
CLayerElement* Layers_FindElement(CRoom* room, int32_t id, CLayer** layerOut)
{
    if (!room || !room->layers) return nullptr;
    RoomLayerState* s = room->layers;
    CLayerElement* e = (s->lastFound && s->lastFoundId == id) ? s->lastFound : s->elementMap.Find(id);
    if (e) {
        s->lastFound = e;
        s->lastFoundId = id;
    }
    if (layerOut) *layerOut = e ? e->layer : nullptr;
    return e;
}

void Layers_RemoveElement(CRoom* room, int32_t id, bool dropEmptyDynamic, bool destroyInstance)
{
    CLayer* layer = nullptr;
    CLayerElement* e = Layers_FindElement(room, id, &layer);
    if (!e) return;
    if (dropEmptyDynamic) LayerElement_RemoveDroppingEmpty(room, layer, e, destroyInstance, true);
    else LayerElement_Remove(room, layer, e, destroyInstance, true);
}

void LayerElement_RemoveDroppingEmpty(CRoom* room, CLayer* layer, CLayerElement* e, bool destroyInstance, bool fromPendingSet)
{
    LayerElement_Remove(room, layer, e, destroyInstance, fromPendingSet);
    if (layer && layer->dynamic && layer->elementCount == 0) Layers_DestroyLayer(room, layer->id);
}

// Takes the element out of the maps first, then undoes its instantiation, runs the kind's release
// hook, unlinks it and returns it to the pool. The element must not be used afterwards. Pass
// fromPendingSet as false just when the caller has already taken it off the pending queue, as
// Layers_DeferredStep does.
void LayerElement_Remove(CRoom* room, CLayer* layer, CLayerElement* e, bool destroyInstance, bool fromPendingSet)
{
    if (!layer || !e) return;
    if (fromPendingSet) ForgetPendingRemoval(e);
    RoomLayerState* s = room ? room->layers : nullptr;
    if (s) {
        s->elementMap.Remove(e->id);
        if (s->lastFound == e) s->lastFound = nullptr;
    }
    Layers_UninstantiateElement(room, e);
    const uint32_t kind = e->Kind();
    if (kind == 0 || kind >= kLayerElementKinds) {
        Error_Raise("Trying to remove layer element of unknown type: %d\n", int(kind));
        return;
    }
    int32_t destroyId = -1;
    if (kind == LAYER_ELEMENT_INSTANCE) {
        // Read now because returning the element to the pool resets it. The instance is looked up
        // by this id at the end, so one that has gone in the meantime is simply not found.
        const int32_t instanceId = static_cast<CLayerInstanceElement*>(e)->instanceId;
        if (destroyInstance && instanceId != -14) destroyId = instanceId;
    }
    if (auto release = g_Layers.kinds[kind].release) release(room, e);
    if (e->layer == layer) ElementList_Unlink(layer, e);
    ElementPool_Return(e);
    // Destroyed last: its Destroy event may change the layers.
    if (destroyId != -1)
        if (CInstance* inst = Instance_Find(destroyId); inst && !(inst->flags & INSTANCE_SKIP_MASK)) Instance_Destroy(inst);
}

// ---- Instances ------------------------------------------------------------------------

void Layers_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* inst, int32_t orderKey)
{
    assert(room && layer && inst);
    if (inst->flags & INSTANCE_ON_LAYER) return;
    RoomLayerState* s = Layers_OfRoom(room);
    CLayerInstanceElement* ie = s->instanceMap.Find(inst->id);
    const bool reused = ie != nullptr;
    if (ie && ie->instance) {
        ReleaseConsole.Output("Attempting to add instance %d multiple times to a layer\n", inst->id);
        return;
    }
    if (!ie) {
        ie = static_cast<CLayerInstanceElement*>(ElementPool_Take(LAYER_ELEMENT_INSTANCE));
        ie->id = Layer_NextElementId();
        ie->instanceId = inst->id;
        ie->orderKey = orderKey;
    }
    Layer_AttachInstance(ie, layer, inst);
    // The layer decides the depth: an instance at 10.7 placed on a layer at 10 ends up at exactly
    // 10.
    inst->depth = float(layer->depth);
    if (!reused) Layers_InsertElement(room, layer, ie, (inst->flags & INSTANCE_IN_INACTIVE_LIST) != 0);
    else if (inst->flags & INSTANCE_DEACTIVATED) Layers_ResortInstanceElement(room, inst);
}

// Takes the instance off its layer but leaves it alive, with layer -1 and its layer flags cleared.
// The layer itself may be destroyed at the end if it is dynamic and now empty, so callers must not
// rely on their pointer afterwards.
void Layers_RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* inst)
{
    if (!room || !room->layers || !layer || !inst || !(inst->flags & INSTANCE_ON_LAYER)) return;
    RoomLayerState* s = room->layers;
    CLayerInstanceElement* ie = s->instanceMap.Find(inst->id);
    if (!ie) return;
    if (ie->layer != layer) {
        ReleaseConsole.Output("Layer system integrity compromised, instance %d not on layer %d\n", inst->id, layer->id);
        return;
    }
    s->elementMap.Remove(ie->id);
    s->instanceMap.Remove(inst->id);
    if (s->lastFound == ie) s->lastFound = nullptr;
    // Its element may have been queued for removal: the queue forgets it.
    ForgetPendingRemoval(ie);
    ElementList_Unlink(layer, ie);
    ElementPool_Return(ie);
    inst->flags &= ~INSTANCE_LAYER_STATE_MASK;
    inst->layer = -1;
    if (layer->dynamic && layer->elementCount == 0) Layers_DestroyLayer(room, layer->id);
}

void Layers_DetachInstanceFromLayer(CRoom* room, CInstance* inst)
{
    assert(inst);
    if (!(inst->flags & INSTANCE_ON_LAYER)) return;
    if (CLayer* layer = RoomFindLayer(room, inst->layer)) {
        Layers_RemoveInstanceFromLayer(room, layer, inst);
        if (!(inst->flags & INSTANCE_ON_LAYER)) return;
    }
    // Reached when the layer no longer exists or the removal above refused. The marks are cleared
    // all the same, so the instance no longer counts as being on a layer.
    inst->flags &= ~INSTANCE_LAYER_STATE_MASK;
    inst->layer = -1;
}

void Layers_ResortInstanceElement(CRoom* room, CInstance* inst)
{
    if (!room || !room->layers || !inst || !(inst->flags & INSTANCE_ON_LAYER)) return;
    CLayerInstanceElement* ie = room->layers->instanceMap.Find(inst->id);
    if (!ie || !ie->layer || ie->layer->type != LAYER_TYPE_ROOM) return;
    CLayer* layer = ie->layer;
    // Unlinked before the new place is read, so layer->tail cannot be the element itself. Layers
    // of other types returned earlier, because their order follows the order key.
    ElementList_Unlink(layer, ie);
    ElementList_LinkAfter(layer, (inst->flags & INSTANCE_DEACTIVATED) ? layer->tail : nullptr, ie);
}

namespace {
// The depth of the layer an instance belongs on: its depth, with depths
// beyond the int32 range clamped rather than overflowed.
int32_t InstanceLayerDepth(const CInstance* inst)
{
    const float f = inst->depth;
    // Converting a float outside the int32 range is undefined in C++, hence the limits; 2147483520
    // is the largest float below 2 to the power 31. NaN becomes 0, and fractions are cut towards
    // zero, so 10.9 gives 10 and -10.9 gives -10.
    return f != f ? 0 : f >= 2147483520.0f ? 2147483520 : f <= -2147483648.0f ? INT32_MIN : int32_t(f);
}
} // namespace

void Layers_PlaceInstance(CRoom* room, CInstance* inst)
{
    assert(room && inst);
    if (inst->flags & INSTANCE_ON_LAYER) return;
    CLayer* layer = inst->layer != -1 ? RoomFindLayer(room, inst->layer) : nullptr;
    // Without a usable layer of its own the instance goes by depth, and just onto dynamic layers:
    // it shares one already at that depth or gets a new one, and does not join a layer that was
    // made explicitly.
    if (!layer || layer->destroying) {
        const int32_t d = InstanceLayerDepth(inst);
        layer = Layers_FindLayerAtDepth(room, d, true);
        if (!layer) layer = Layers_CreateDynamicLayer(room, d);
    }
    Layers_AddInstanceToLayer(room, layer, inst, 0);
}

// Returns the instance's index in the queue. Asking again gives the existing index, so an instance
// is handled once however often its depth changes before the deferred step.
int32_t Layer_QueueDepthChange(CInstance* inst)
{
    InstanceArray& list = Instance_DeferredDepth;
    for (int i = 0; i < list.count; ++i)
        if (list.items[i] == inst) return i;
    InstanceArray_Add(&list, inst);
    return list.count - 1;
}

void Layer_QueueRemoval(CLayerElement* e)
{
    if (!e || (e->kind & LAYER_ELEMENT_PENDING_REMOVAL)) return;
    // The mark in the kind word keeps the element from being queued twice and hides it from
    // lookups that compare the whole word. The element stays linked, and whatever returns it to
    // the pool earlier must call ForgetPendingRemoval first.
    e->kind |= LAYER_ELEMENT_PENDING_REMOVAL;
    g_Layers.pendingRemovals.push_back(e);
}

void Layers_DeferredStep()
{
    CRoom* room = Room_Current;
    InstanceArray& list = Instance_DeferredDepth;
    // Events run below may queue more: the list is read by index.
    for (int i = 0; i < list.count; ++i) {
        CInstance* inst = list.items[i];
        if (!room || !inst || !(inst->flags & INSTANCE_ON_LAYER)) continue;
        CLayer* layer = RoomFindLayer(room, inst->layer);
        if (!layer) continue;
        const int32_t d = InstanceLayerDepth(inst);
        if (d == layer->depth) continue;
        // Computed in 64 bits, because the difference of two int32 depths can exceed the int32
        // range.
        const int64_t diff = int64_t(d) - int64_t(layer->depth);
        // An instance alone on a dynamic layer takes the layer along for a change of less than 20.
        // From 100 to 110 the layer itself moves, or merges with a dynamic layer at 110. From 100
        // to 130 the instance is detached, the emptied layer is destroyed and the instance is
        // placed anew.
        if (diff > -20 && diff < 20 && layer->dynamic && layer->elementCount == 1 && layer->head->Kind() == LAYER_ELEMENT_INSTANCE &&
            static_cast<CLayerInstanceElement*>(layer->head)->instance == inst) {
            Layers_SetLayerDepth(room, layer, d, true);
            continue;
        }
        // Detaching sets the instance's layer to -1, which makes Layers_PlaceInstance choose by
        // depth instead of going back to the old layer.
        Layers_DetachInstanceFromLayer(room, inst);
        inst->depth = float(d);
        Layers_PlaceInstance(room, inst);
    }
    // Emptied after the loop, so entries added while it ran have been handled too.
    list.count = 0;
    auto& set = g_Layers.pendingRemovals;
    while (!set.empty()) {
        CLayerElement* e = set.back();
        set.pop_back();
        // The entry has already been popped, so the mark is cleared here and false is passed for
        // fromPendingSet. Instances are not destroyed by this path. Without a current room the
        // element merely leaves the queue.
        e->kind &= ~LAYER_ELEMENT_PENDING_REMOVAL;
        if (!room) continue;
        LayerElement_RemoveDroppingEmpty(room, e->layer, e, false, false);
    }
}

CInstance* Layers_ScriptInstance()
{
    // The hidden object is the last of the table.
    if (!g_Layers.scriptInstance) g_Layers.scriptInstance = new CInstance(0, 0, 0, ObjectType_Count() - 1, false);
    return g_Layers.scriptInstance;
}

// Deleting null is harmless, so this may be called at any time; the next Layers_ScriptInstance
// call creates a new instance.
void Layers_DropScriptInstance()
{
    delete g_Layers.scriptInstance;
    g_Layers.scriptInstance = nullptr;
}

void Layers_NoteScript(const RValue& script)
{
    const uint32_t kind = script.Kind();
    // Decides by the value's kind whether it can name a script: an object must be a method, a
    // reference needs an index of 0 or more, and other set values must convert to 0 or more. So -1
    // and undefined create no instance.
    const bool runs = kind == VALUE_OBJECT ? RValue_IsMethod(&script)
                      : kind == VALUE_REF  ? RValue_RefIndex(&script) >= 0
                                           : kind != VALUE_UNDEFINED && kind != VALUE_UNSET && RValue_ToInt32(&script) >= 0;
    if (runs) Layers_ScriptInstance();
}

// ---- Targets of the layer built-ins ---------------------------------------------

CRoom* Layer_GetTargetRoom()
{
    const int32_t target = g_Layers.targetRoom;
    if (target == -1) return Room_Current;
    if (CRoom* live = RunningRoom_Get(target); live && live->persistent) return live;
    if (target >= 0 && target < RoomTable_Length())
        if (CRoom* asset = RoomTable_Get(target)) return asset;
    return Room_Current;
}

// The index is stored unchecked; Layer_GetTargetRoom sorts out unusable values each time it is
// asked.
void Layers_SetTargetRoom(int32_t room) { g_Layers.targetRoom = room; }
// Lasts until the next LayerPools_Init call, which puts the default mask back.
void Layers_SetTileMask(uint32_t mask) { g_Layers.tileMask = mask; }
