/*
 * Creates, changes and destroys instances, and keeps the global registries through which they are
 * found. The constructor readies the link nodes, binds an object type, then registers the instance
 * with the collector and with the list that Instance_MarkAll walks. Some changes are parked rather
 * than finished at once: ChangeObject queues the instance until Instance_ApplyObjectChanges moves
 * it between object lists, and activation changes gather in a set. Destruction passes through
 * Instance_Detach, which clears these queues and links so that none keeps a dangling pointer.
 * Physics and skeleton work goes through hooks that may be absent.
 */
#include "Files/World/Instance.h"
#include "Files/World/ObjectType.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"
#include "Files/World/WorldState.h"
#include <cmath>
#include <unordered_map>
#include <vector>

int64_t  Instance_EventPassCounter;

// Returns the current number and then advances it, so stamps tell old instances from new ones.
// With the counter at 5, instances built so far have creationStamp 5 or less; this returns 5, and
// an instance built during the pass is stamped 6.
int64_t Instance_TakeEventPass() { return Instance_EventPassCounter++; }
int      Instance_IdCounter = 100000;
InstanceArray Instance_ChangedObjects;
InstanceArray Instance_DeferredDepth;

static InstanceHooks s_hooks;
static CScriptObject* s_prototype;

// Increments before returning, so the counter holds the last id given out: from the initial 100000
// the first id is 100001. Instance_SetIdCounter likewise takes the last used id, not the next free
// one.
int Instance_NextId() { return ++Instance_IdCounter; }
void Instance_SetIdCounter(int last) { Instance_IdCounter = last; }

// The table is copied, so the caller need not keep it alive. Null puts back a default-built table.
void InstanceHooks_Set(const InstanceHooks* hooks) { s_hooks = hooks ? *hooks : InstanceHooks{}; }
InstanceHooks InstanceHooks_Get() { return s_hooks; }

void Instance_CreatePhysicsBody(CInstance* inst)
{
    if (inst && inst->objectType && inst->objectType->usesPhysics && s_hooks.createPhysicsBody) s_hooks.createPhysicsBody(inst);
}


namespace {
// Prototype objects are not recycled: when the collector (or the shutdown of
// the object layer) releases this one, it deletes itself.
class InstancePrototype : public CScriptObject {
public:
    void Free(bool keepSmallMap) override
    {
        CScriptObject::Free(keepSmallMap);
        // Cleared so that the next Instance_Prototype call builds a new object instead of
        // returning a deleted one. The comparison matters after Instance_ForgetPrototype: an older
        // prototype freed late must not wipe the pointer to its successor.
        if (s_prototype == this) s_prototype = nullptr;
        delete this;
    }
};
}

CScriptObject* Instance_Prototype()
{
    if (!s_prototype) {
        s_prototype = new InstancePrototype();
        s_prototype->InitAllocated(0, VALUE_UNSET, OBJKIND_PROTOTYPE);
        s_prototype->m_className = "[[Instance]]";
    }
    return s_prototype;
}

// Only drops the pointer and frees nothing; the next Instance_Prototype call makes a new
// prototype.
void Instance_ForgetPrototype() { s_prototype = nullptr; }

// Every constructed instance, in no order (removal swaps the last one in).
static std::vector<CInstance*> s_allInstances;

// Hands the prototype and the registered instances to the collector as roots, so an instance needs
// no script reference to be marked.
void Instance_MarkAll()
{
    // Instances older than the collected generations are not swept; what
    // they hold of the young ones the remembered sets show.
    if (s_prototype && s_prototype->m_generation <= g_GC.markLimit) GC_MarkRoot(s_prototype);
    for (CInstance* inst : s_allInstances)
        if (inst->m_generation <= g_GC.markLimit) GC_MarkRoot(inst);
}

// ---- Circular link lists ----------------------------------------------

void InstanceLink_Init(InstanceLink* link)
{
    // A link that points at itself is on no list. Because of this, unlinking it again just
    // rewrites its own pointers and does no harm.
    link->next = link->prev = link;
    link->owner = nullptr;
}

void InstanceLink_Unlink(InstanceLink* link)
{
    link->prev->next = link->next;
    link->next->prev = link->prev;
    InstanceLink_Init(link);
}

static void InstanceLink_PushHead(InstanceLink* list, InstanceLink* link)
{
    // A link sits on one list at a time, so it leaves its present place first. Pushing an instance
    // that is already listed therefore moves it to the head and makes no duplicate.
    if (link->owner || link->next != link) InstanceLink_Unlink(link);
    link->next = list->next;
    link->prev = list;
    list->next->prev = link;
    list->next = link;
    link->owner = list;
}

// The list heads are sentinels that start out pointing at themselves, which means empty. Insertion
// and removal then need no null checks.
static InstanceLink s_moved = {&s_moved, &s_moved, nullptr, nullptr};
static InstanceLink s_collision = {&s_collision, &s_collision, nullptr, nullptr};
InstanceLink* Instance_MovedList() { return &s_moved; }
InstanceLink* Instance_CollisionList() { return &s_collision; }

void Instance_MarkForCollision(CInstance* instance)
{
    if (instance->objectType && (instance->objectType->flags & OBJECT_COLLISION_EVENTS))
        InstanceLink_PushHead(&s_collision, &instance->collisionLink);
}

void Instance_MarkMoved(CInstance* instance)
{
    CObjectType* t = instance->objectType;
    if (!t) return;
    // Instances that are not solid and whose object neither is a collision target nor has
    // collision events are left out. The solid test reads the instance's own flag, so that flag
    // must be up to date before the call.
    if (!(t->flags & (OBJECT_COLLISION_TARGET | OBJECT_COLLISION_EVENTS)) && !(instance->flags & INSTANCE_SOLID))
        return;
    InstanceLink_PushHead(&s_moved, &instance->movedLink);
    Instance_MarkForCollision(instance);
}

// ---- Instance arrays and the activation-change set ----------------------

bool InstanceArray_Contains(const InstanceArray* a, CInstance* instance)
{
    for (int i = 0; i < a->count; ++i)
        if (a->items[i] == instance) return true;
    return false;
}

void InstanceArray_Add(InstanceArray* a, CInstance* instance)
{
    if (a->count == a->capacity) {
        int grown = a->capacity ? a->capacity * 2 : 16;
        // Capacity goes 16, 32, 64 and so on. The result is tested before it replaces items, so
        // the array never points at a failed allocation.
        auto* items = static_cast<CInstance**>(MemMgr_Realloc(a->items, uint64_t(grown) * sizeof(CInstance*)));
        if (!items) return;
        a->items = items;
        a->capacity = grown;
    }
    a->items[a->count++] = instance;
}

bool InstanceArray_RemoveValue(InstanceArray* a, CInstance* instance)
{
    // Compacts in place, keeping the order and dropping every occurrence: removing A from [A, B,
    // A, C] leaves [B, C] with kept at 2, and returns true because the count was 4.
    int kept = 0;
    for (int i = 0; i < a->count; ++i)
        if (a->items[i] != instance) a->items[kept++] = a->items[i];
    bool found = kept != a->count;
    a->count = kept;
    return found;
}

void InstanceArray_Free(InstanceArray* a)
{
    MemMgr_Free(a->items);
    *a = InstanceArray{};
}

namespace {
// A set with indexed access: order holds the members and where maps each one to its position in
// order. Both must change together, or removal would overwrite the wrong entry.
struct ActivationSet {
    std::vector<CInstance*> order;
    std::unordered_map<CInstance*, size_t> where;
};
ActivationSet& Activation()
{
    static ActivationSet set;
    return set;
}
}

int        ActivationSet_Count() { return int(Activation().order.size()); }
CInstance* ActivationSet_At(int p)
{
    auto& s = Activation();
    return (p >= 0 && size_t(p) < s.order.size()) ? s.order[size_t(p)] : nullptr;
}
void ActivationSet_Add(CInstance* instance)
{
    auto& s = Activation();
    // The emplace fails for an instance already in the set, so a repeated add changes neither
    // container.
    if (s.where.emplace(instance, s.order.size()).second) s.order.push_back(instance);
}
bool ActivationSet_Remove(CInstance* instance)
{
    auto& s = Activation();
    auto it = s.where.find(instance);
    if (it == s.where.end()) return false;
    size_t at = it->second;
    s.where.erase(it);
    CInstance* last = s.order.back();
    s.order.pop_back();
    // The last member fills the gap, so order is not kept. Removing A from [A, B, C] gives [C, B]
    // and where[C] becomes 0. If the removed member was itself the last, at equals the new size
    // and there is no gap to fill.
    if (at < s.order.size()) {
        s.order[at] = last;
        s.where[last] = at;
    }
    return true;
}
void ActivationSet_Clear()
{
    auto& s = Activation();
    s.order.clear();
    s.where.clear();
}

// Must run before an instance's memory goes away, since these three containers hold bare pointers.
void Instance_ForgetPending(CInstance* instance)
{
    ActivationSet_Remove(instance);
    InstanceArray_RemoveValue(&Instance_ChangedObjects, instance);
    InstanceArray_RemoveValue(&Instance_DeferredDepth, instance);
}

void Instance_ApplyObjectChanges()
{
    for (int i = 0; i < Instance_ChangedObjects.count; ++i) {
        CInstance* inst = Instance_ChangedObjects.items[i];
        if (!(inst->flags & INSTANCE_OBJECT_CHANGED)) continue;
        // The lists still hold the instance under the object it had when the step began, however
        // often it changed since. After A to B to C, it leaves A and joins C; B never listed it.
        if (inst->firstObjectOfStep) CObjectType::RemoveInstance(inst->firstObjectOfStep, inst);
        if (inst->objectType) CObjectType::AddInstance(inst->objectType, inst);
        inst->firstObjectOfStep = nullptr;
        inst->flags &= ~uint32_t(INSTANCE_OBJECT_CHANGED);
    }
    // Only the count is reset; the buffer stays for the next step.
    Instance_ChangedObjects.count = 0;
}

// ---- Instance-id map -----------------------------------------------------

namespace {
struct IdNode {
    IdNode*    prev;
    IdNode*    next;
    int        key;
    CInstance* value;
};
// The stamp changes with every entry added to or taken from the bucket,
// so a remembered look-up of one of its ids stays right while it holds.
struct IdBucket { IdNode* first; IdNode* last; uint64_t stamp; };
// Must stay a power of two, because the bucket is picked with id & (ID_BUCKETS - 1). Ids 100001
// and 100513 both land in bucket 161.
constexpr int ID_BUCKETS = 512;
IdBucket s_ids[ID_BUCKETS];
}

// Appends at the tail, so when two instances share an id, Instance_Find returns the one added
// first. The constructor and destructor do not call the map functions themselves; entries are
// added and removed separately.
void InstanceIdMap_Add(CInstance* instance)
{
    auto* node = static_cast<IdNode*>(MemMgr_Alloc(sizeof(IdNode)));
    node->key = instance->id;
    node->value = instance;
    IdBucket& b = s_ids[instance->id & (ID_BUCKETS - 1)];
    node->prev = b.last;
    if (b.last) b.last->next = node;
    else b.first = node;
    b.last = node;
    ++b.stamp;
}

static void IdMap_Unlink(IdBucket& b, IdNode* n)
{
    if (n->prev) n->prev->next = n->next;
    else b.first = n->next;
    if (n->next) n->next->prev = n->prev;
    else b.last = n->prev;
    ++b.stamp;
    MemMgr_Free(n);
}

void InstanceIdMap_Remove(CInstance* instance)
{
    // The bucket comes from the current id, so the id must be the same as when the entry was
    // added.
    IdBucket& b = s_ids[instance->id & (ID_BUCKETS - 1)];
    // Another instance of the same id (one read from a saved game, not yet
    // placed) never takes this one's entry with it.
    for (IdNode* n = b.first; n; n = n->next)
        if (n->key == instance->id && n->value == instance) {
            IdMap_Unlink(b, n);
            return;
        }
}

CInstance* Instance_Find(int id)
{
    if (id < 0) return nullptr;
    for (IdNode* n = s_ids[id & (ID_BUCKETS - 1)].first; n; n = n->next)
        if (n->key == id) return n->value;
    return nullptr;
}

CInstance* Instance_FindCached(int id, InstanceIdCache* cache)
{
    if (id < 0) return nullptr;
    const uint64_t stamp = s_ids[id & (ID_BUCKETS - 1)].stamp;
    // The stamp belongs to the whole bucket, so a change to another id in it also forces a new
    // search, which costs time but gives the same answer. A miss is remembered too, as a null
    // instance, until the bucket changes.
    if (cache->id == id && cache->stamp == stamp) return cache->instance;
    cache->instance = Instance_Find(id);
    cache->id = id;
    cache->stamp = stamp;
    return cache->instance;
}

void InstanceIdMap_Free()
{
    for (IdBucket& b : s_ids) {
        // Starts again from the head each time, because unlinking frees the node. The instance
        // pointer is read beforehand, and the entry is gone before its instance is deleted.
        while (IdNode* n = b.first) {
            CInstance* inst = n->value;
            IdMap_Unlink(b, n);
            delete inst;
        }
    }
}

// ---- CInstance ------------------------------------------------------------

CInstance::CInstance(float px, float py, int instanceId, int index, bool addToLists)
    : creationStamp(Instance_EventPassCounter), id(instanceId), objectIndex(index),
      x(px), y(py), xstart(px), ystart(py), xprevious(px), yprevious(py)
{
    m_hint = m_largestHint = g_WorldState.memberHint;
    m_flags = OBJFLAG_EXTENSIBLE;
    m_defaultKind = VALUE_UNSET;
    m_kind = OBJKIND_INSTANCE;
    for (int& a : alarm) a = -1;
    // The links must be ready before SetObjectIndex, which can put the instance on the moved and
    // collision lists and so reads their pointers.
    InstanceLink_Init(&collisionLink);
    InstanceLink_Init(&movedLink);
    InstanceLink_Init(&withLink);
    collisionLink.self = movedLink.self = withLink.self = this;

    SetObjectIndex(index, addToLists);

    m_generation = g_GC.allocGeneration;
    m_allocEpoch = g_GC.epoch;
    m_tableIndex = GCObjects_Register(this);
    // Widens the span of table slots known for this generation: with a span of 40 to 90, slot 95
    // raises highest to 95 and leaves lowest alone.
    GCGenerationRange& range = g_GC.generationRange[m_generation];
    if (m_tableIndex < range.lowest) range.lowest = m_tableIndex;
    if (m_tableIndex > range.highest) range.highest = m_tableIndex;
    m_prototype = Instance_Prototype();
    // The position push_back is about to use. The destructor relies on it to remove the instance
    // without a search.
    registryIndex = (int32_t)s_allInstances.size();
    s_allInstances.push_back(this);
    // Comes last, when the instance already has its table slot, prototype and registry place.
    GC_AfterAlloc();
}

// Leaves every list the instance may be on. Idempotent: the destructor runs
// it again after PreFree.
static void Instance_Detach(CInstance* inst)
{
    Instance_ForgetPending(inst);
    // The hook receives the instance, so it runs while physicsBody is still set. Clearing the
    // pointer afterwards keeps a second pass from removing the body twice.
    if (inst->physicsBody && s_hooks.removePhysicsBody) s_hooks.removePhysicsBody(inst);
    inst->physicsBody = nullptr;
    InstanceTree_Remove(inst);
    // An object change not yet applied leaves the instance on the lists of
    // the object it had at the start of the step: leave those too, or they
    // would keep a pointer to a freed instance.
    if (inst->firstObjectOfStep) {
        CObjectType::RemoveInstance(inst->firstObjectOfStep, inst);
        inst->firstObjectOfStep = nullptr;
    }
    if (inst->objectType) CObjectType::RemoveInstance(inst->objectType, inst);
    if (s_hooks.freeSkeleton) {
        if (inst->skeleton) s_hooks.freeSkeleton(inst->skeleton);
        if (inst->maskSkeleton) s_hooks.freeSkeleton(inst->maskSkeleton);
    }
    // Cleared so that the second pass does not free the same skeletons again.
    inst->skeleton = inst->maskSkeleton = nullptr;
    InstanceLink_Unlink(&inst->collisionLink);
    InstanceLink_Unlink(&inst->movedLink);
    InstanceLink_Unlink(&inst->withLink);
}

void CInstance::PreFree()
{
    Instance_Detach(this);
    CScriptObject::PreFree();
}

CInstance::~CInstance()
{
    // Confirms that the slot really holds this instance before the last one is moved into it. If
    // this instance is itself the last, the move changes nothing and the pop removes it.
    if (registryIndex >= 0 && registryIndex < (int32_t)s_allInstances.size() && s_allInstances[size_t(registryIndex)] == this) {
        CInstance* last = s_allInstances.back();
        s_allInstances[size_t(registryIndex)] = last;
        last->registryIndex = registryIndex;
        s_allInstances.pop_back();
    }
    registryIndex = -1;
    Instance_Detach(this);
    objectType = nullptr;
    MemMgr_Free(pathState);
    pathState = nullptr;
    sequenceInstance = nullptr;
    if (m_tableIndex >= 0) {
        GCObjects_FreeSlot(m_tableIndex);
        m_tableIndex = -1;
    }
}

bool CInstance::Mark(uint32_t* bitmap, int capacity)
{
    bool marked = CScriptObject::Mark(bitmap, capacity);
    // The sequence instance is held in a plain field, so it is queued for marking here, and only
    // when the base call reports that this object was marked.
    if (marked && sequenceInstance) GC_QueueMark(sequenceInstance, false);
    return marked;
}

void CInstance::Free(bool keepSmallMap)
{
    CScriptObject::Free(keepSmallMap);
    // The object is gone after this, so a caller must not touch it again. ThreadFree ends the same
    // way, but releases the variables through the caller's batch first.
    delete this;
}

void CInstance::ThreadFree(bool keepSmallMap, GCFreeBatch* batch)
{
    FreeVariables(keepSmallMap, batch);
    delete this;
}

void CInstance::SetSpriteIndex(int sprite)
{
    // Sprite geometry (frame counts, bounding boxes) lives with the sprite
    // code; here the index and the cached frame count change.
    spriteIndex = sprite;
    frameCountCache = -1;
    flags |= INSTANCE_BBOX_DIRTY;
}

// Solid handling shared by a new object and a change of object.
static void Instance_TakeSolid(CInstance* inst, const CObjectType* t)
{
    if (t->flags & OBJECT_SOLID) {
        inst->flags |= INSTANCE_SOLID | INSTANCE_BBOX_DIRTY;
        // MarkMoved reads both the solid flag set just above and objectType, so callers assign
        // objectType before calling this function.
        Instance_MarkMoved(inst);
    } else {
        inst->flags &= ~uint32_t(INSTANCE_SOLID);
        // Without solidity, an instance stays in the tree only if the world keeps everything there
        // or its object takes part in collisions.
        if (!g_WorldState.keepAllInTree && !(t->flags & (OBJECT_COLLISION_TARGET | OBJECT_COLLISION_EVENTS)))
            InstanceTree_Remove(inst);
    }
}

static void Instance_CopyFlag(uint32_t& flags, bool on, uint32_t bit)
{
    flags = on ? (flags | bit) : (flags & ~bit);
}

// Changes the object at once, lists included, whereas ChangeObject defers the list move. This one
// also takes depth and the managed flag from the object, which ChangeObject leaves as they are.
void CInstance::SetObjectIndex(int index, bool addToLists)
{
    objectIndex = index;
    if (objectType) {
        CObjectType::RemoveInstance(objectType, this);
        objectType = nullptr;
    }
    if (objectIndex == -1) objectIndex = 0;
    CObjectType* t = ObjectType_Find(index);
    // With no such object, objectType stays null and the mask, depth, sprite and flags keep their
    // previous values.
    if (!t) return;
    objectType = t;
    if (addToLists) CObjectType::AddInstance(t, this);
    maskIndex = t->maskIndex;
    depth = float(t->depth);
    Instance_TakeSolid(this, t);
    Instance_CopyFlag(flags, t->flags & OBJECT_VISIBLE, INSTANCE_VISIBLE);
    Instance_CopyFlag(flags, t->flags & OBJECT_PERSISTENT, INSTANCE_PERSISTENT);
    SetSpriteIndex(t->spriteIndex);
    Instance_CopyFlag(flags, t->flags & OBJECT_MANAGED, INSTANCE_MANAGED);
    flags |= INSTANCE_BBOX_DIRTY;
    Instance_MarkMoved(this);
}

void CInstance::ChangeObject(int index)
{
    if (!InstanceArray_Contains(&Instance_ChangedObjects, this)) InstanceArray_Add(&Instance_ChangedObjects, this);
    // The object the lists still hold is the one at the start of the step.
    if (!(flags & INSTANCE_OBJECT_CHANGED) && !firstObjectOfStep) firstObjectOfStep = objectType;
    flags |= INSTANCE_OBJECT_CHANGED;
    objectIndex = index;
    CObjectType* t = ObjectType_Find(index);
    objectType = t;
    if (!t) return;
    maskIndex = t->maskIndex;
    Instance_TakeSolid(this, t);
    Instance_CopyFlag(flags, t->flags & OBJECT_VISIBLE, INSTANCE_VISIBLE);
    Instance_CopyFlag(flags, t->flags & OBJECT_PERSISTENT, INSTANCE_PERSISTENT);
    SetSpriteIndex(t->spriteIndex);
    if (physicsBody && s_hooks.removePhysicsBody) s_hooks.removePhysicsBody(this);
    physicsBody = nullptr;
    if (t->usesPhysics && s_hooks.createPhysicsBody) s_hooks.createPhysicsBody(this);
    flags |= INSTANCE_BBOX_DIRTY;
    Instance_MarkMoved(this);
}

void CInstance::CopyFrom(CInstance* src, bool addToLists)
{
    // Must come before objectType is overwritten below, while the old object is still known.
    if (objectType) CObjectType::RemoveInstance(objectType, this);
    frameCountCache = -1;
    id = src->id;
    spriteIndex = src->spriteIndex;
    sequenceFrame = src->sequenceFrame;
    sequenceFramePrevious = src->sequenceFramePrevious;
    sequenceSpeedScale = src->sequenceSpeedScale;
    imageIndex = src->imageIndex;
    pendingImageAdvance = src->pendingImageAdvance;
    imageSpeed = src->imageSpeed;
    imageXScale = src->imageXScale;
    imageYScale = src->imageYScale;
    imageAngle = src->imageAngle;
    imageAlpha = src->imageAlpha;
    imageBlend = src->imageBlend;
    maskIndex = src->maskIndex;
    depth = src->depth;
    x = src->x; y = src->y;
    xstart = src->xstart; ystart = src->ystart;
    xprevious = src->xprevious; yprevious = src->yprevious;
    direction = src->direction; speed = src->speed; friction = src->friction;
    gravityDirection = src->gravityDirection; gravity = src->gravity;
    hspeed = src->hspeed; vspeed = src->vspeed;
    flags = (flags & ~uint32_t(INSTANCE_BBOX_DIRTY)) | (src->flags & INSTANCE_BBOX_DIRTY);
    bboxLeft = src->bboxLeft; bboxTop = src->bboxTop;
    bboxRight = src->bboxRight; bboxBottom = src->bboxBottom;
    objectIndex = src->objectIndex;
    objectType = src->objectType;
    if (addToLists && objectType) CObjectType::AddInstance(objectType, this);
    for (int i = 0; i < 12; ++i) alarm[i] = src->alarm[i];
    if (src->m_members && src->m_members->used > 0) CScriptObject::CopyFrom(src, false);
    // Replaces the whole flag word, including the solid, visible and deactivated bits, whatever
    // the steps above left in it.
    flags = src->flags;
    if (const InstancePathState* p = src->pathState) {
        // Copied through the setters so that this instance fills its own state block. Sharing the
        // source's pointer would make both destructors free it.
        SetPathIndex(p->pathIndex);
        SetPathPosition(p->pathPosition);
        SetPathSpeed(p->pathSpeed);
        SetPathScale(p->pathScale);
        SetPathOrientation(p->pathOrientation);
        SetPathEndAction(p->pathEndAction);
        SetPathPositionPrevious(p->pathPositionPrevious);
        SetTimelineIndex(p->timelineIndex);
        SetTimelinePrevPosition(p->timelinePositionPrevious);
        SetTimelinePosition(p->timelinePosition);
        SetTimelineSpeed(p->timelineSpeed);
    }
    attached[0] = src->attached[0];
    attached[1] = src->attached[1];
    if (s_hooks.freeSkeleton) {
        if (skeleton) s_hooks.freeSkeleton(skeleton);
        if (maskSkeleton) s_hooks.freeSkeleton(maskSkeleton);
    }
    // Each instance owns its skeletons, since Instance_Detach frees them, so the source's are
    // duplicated. Without a copy hook the result is null.
    skeleton = (src->skeleton && s_hooks.copySkeleton) ? s_hooks.copySkeleton(src->skeleton) : nullptr;
    maskSkeleton = (src->maskSkeleton && s_hooks.copySkeleton) ? s_hooks.copySkeleton(src->maskSkeleton) : nullptr;
    layer = src->layer;
}

void CInstance::Activate()
{
    const uint32_t before = flags;
    // Only an instance on the inactive list needs to move back. If it was deactivated and
    // reactivated before any move, its earlier entry stays in the set, so an entry alone does not
    // say which state is wanted.
    if (flags & INSTANCE_IN_INACTIVE_LIST) ActivationSet_Add(this);
    // Tested before the flag is cleared, so only an instance that was really deactivated is marked
    // as moved.
    if (flags & INSTANCE_DEACTIVATED) Instance_MarkMoved(this);
    flags &= ~uint32_t(INSTANCE_DEACTIVATED);
    if (flags != before) g_WorldState.roomListDirty[0] = g_WorldState.roomListDirty[1] = true;
}

void CInstance::Deactivate()
{
    const uint32_t before = flags;
    if (!(flags & INSTANCE_IN_INACTIVE_LIST)) ActivationSet_Add(this);
    flags |= INSTANCE_DEACTIVATED;
    if (flags != before) g_WorldState.roomListDirty[0] = g_WorldState.roomListDirty[1] = true;
}

void CInstance::UpdateSimpleDrawFlag()
{
    // The comparisons are exact: an imageAngle of 360 does not count as 0, so the flag is cleared.
    // The flag reflects the fields as they were at this call.
    bool simple = imageXScale == 1.0f && imageYScale == 1.0f && imageAngle == 0.0f &&
                  imageBlend == 0xFFFFFF && imageAlpha == 1.0f;
    Instance_CopyFlag(flags, simple, INSTANCE_SIMPLE_DRAW);
}

// ---- Path and timeline state --------------------------------------------

InstancePathState* CInstance::PathState()
{
    // Allocated on first use, so an instance that never sets a path or timeline value carries only
    // a null pointer. The destructor frees the block.
    if (!pathState) {
        pathState = static_cast<InstancePathState*>(MemMgr_Alloc(sizeof(InstancePathState)));
        if (!pathState) return nullptr;
        pathState->pathIndex = -1;
        pathState->timelineIndex = -1;
        pathState->timelineSpeed = 1;
    }
    return pathState;
}

// Each setter creates the state block if needed, even when the value is -1. If the allocation
// fails, the value is dropped.
#define PATH_SETTER(Name, Type, field) \
    void CInstance::Name(Type v) { if (InstancePathState* p = PathState()) p->field = v; }
PATH_SETTER(SetPathIndex, int, pathIndex)
PATH_SETTER(SetPathPosition, float, pathPosition)
PATH_SETTER(SetPathPositionPrevious, float, pathPositionPrevious)
PATH_SETTER(SetPathSpeed, float, pathSpeed)
PATH_SETTER(SetPathScale, float, pathScale)
PATH_SETTER(SetPathOrientation, float, pathOrientation)
PATH_SETTER(SetPathEndAction, int, pathEndAction)
PATH_SETTER(SetPathOriginX, float, pathOriginX)
PATH_SETTER(SetPathOriginY, float, pathOriginY)
PATH_SETTER(SetTimelineIndex, int, timelineIndex)
PATH_SETTER(SetTimelinePrevPosition, float, timelinePositionPrevious)
PATH_SETTER(SetTimelinePosition, float, timelinePosition)
PATH_SETTER(SetTimelineSpeed, float, timelineSpeed)
#undef PATH_SETTER

void InstanceList_DeleteAll(InstanceList* list)
{
    // Collect first: deleting an instance takes it off this very list.
    std::vector<CInstance*> held;
    for (InstanceListNode* n = list->first; n; n = n->next) held.push_back(n->instance);
    // The list is emptied once the pointers are copied out, so the deletes below run from held and
    // never follow a list node.
    InstanceList_Clear(list);
    for (CInstance* inst : held) delete inst;
}
