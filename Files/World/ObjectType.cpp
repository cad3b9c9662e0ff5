/*
 * Keeps a record for each object type, finds it by index through chained buckets, and works out
 * which events it responds to. Records enter the table with their own events and a parent index.
 * ObjectType_FinishLoad then cuts looping chains, links parents and children, copies missing
 * events down from ancestors and spreads collision events over the descendants of their targets;
 * each pass needs the one before it finished for all objects. Maps share events by pointer, while
 * the type that added an event owns it. Instances are listed in their type and its ancestors, so a
 * parent's family list covers its descendants.
 */
#include "Files/World/ObjectType.h"
#include "Files/World/WorldState.h"
#include "Files/World/Instance.h"
#include "Files/Host/Host.h"
#include "Platform/MemoryManager.h"
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

void ObjectType_SetSomeManaged(bool some) { g_WorldState.someManaged = some; }

// ---- Event map and child map -----------------------------------------
// Both are the same open-addressing table with robin-hood probing: a power-of-
// two array of slots, hash 0 marking an empty one. They differ in the key, the
// hash, the first size and what happens to an entry that is replaced.

namespace {

// Builds a slot array for the capacity already stored in the map, which must be zero or a power of
// two for the mask to work. The old array is left to the caller. Nothing here writes the slots, so
// the empty marker, hash 0, relies on MemMgr_Alloc handing back zeroed memory.
template <class Map> void HashMap_Allocate(Map* map)
{
    using Slot = std::remove_pointer_t<decltype(map->slots)>;
    map->slots = map->capacity > 0
        ? static_cast<Slot*>(MemMgr_Alloc(uint64_t(map->capacity) * sizeof(Slot)))
        : nullptr;
    map->mask = uint32_t(map->capacity - 1);
    map->count = 0;
    // Both limits round down: capacity 8 gives 4 and 3, capacity 4 gives 2 and 1.
    map->growLimit = int(float(map->capacity) * 0.6f);
    map->crowdedLimit = int(float(map->capacity) * 0.4f);
    map->longestProbe = 0;
}

// onReplace(slot) sees an entry before a new value for its key takes its place.
template <class Map, class Key, class Value, class Hash, class OnReplace>
void HashMap_Insert(Map* map, Key key, Value value, int firstCapacity, Hash hashOf, OnReplace onReplace)
{
    using Slot = std::remove_pointer_t<decltype(map->slots)>;
    // Tested before the new entry is counted: at capacity 8 five entries fit and the sixth insert
    // doubles the table to 16. A probe of more than 16 steps lowers the threshold to the crowded
    // limit.
    if (map->capacity == 0 || map->count > map->growLimit ||
        (map->longestProbe > 16 && map->count > map->crowdedLimit)) {
        Slot* old = map->slots;
        int oldCapacity = map->capacity;
        map->capacity = oldCapacity ? oldCapacity * 2 : firstCapacity;
        HashMap_Allocate(map);
        // A slot's position depends on the mask, so live entries are inserted anew instead of
        // copied. The count restarts at 0 and these calls build it up again; the keys are
        // distinct, so onReplace stays quiet.
        for (int i = 0; i < oldCapacity; ++i)
            if (int32_t(old[i].hash) > 0)
                HashMap_Insert(map, old[i].key, old[i].value, firstCapacity, hashOf, onReplace);
        MemMgr_Free(old);
    }
    // Counted in advance for a new key; the replace branch below takes it back.
    map->count += 1;
    uint32_t hash = hashOf(key);
    const uint32_t mask = map->mask;
    uint32_t slot = hash & mask;
    uint32_t distance = 0;
    int probes = 0;
    for (;;) {
        Slot& s = map->slots[slot];
        if (s.hash == 0) {
            s.value = value; s.key = key; s.hash = hash;
            break;
        }
        if (s.hash == hash && s.key == key) {
            onReplace(s);
            s.value = value; s.key = key; s.hash = hash;
            map->count -= 1;
            break;
        }
        // The resident's distance from its home slot, wrapped round the end of the array. With
        // capacity 8, a resident in slot 1 whose home is slot 6 gives (8 + 1 - 6) & 7 = 3.
        uint32_t resident = (uint32_t(map->capacity) + slot - (s.hash & mask)) & mask;
        // A resident nearer its home than the carried entry gives up the slot and is carried on
        // instead, continuing from its own distance. HashMap_Find depends on this order to stop
        // early.
        if (resident < distance) {
            Slot held = s;
            s.value = value; s.key = key; s.hash = hash;
            value = held.value; key = held.key; hash = held.hash;
            distance = resident;
        }
        slot = (slot + 1) & mask;
        distance += 1;
        probes += 1;
    }
    // The steps made for displaced entries count too, so this can exceed the distance of any
    // single entry.
    if (probes > map->longestProbe) map->longestProbe = probes;
}

// Slot number of the key, or -1.
template <class Map, class Key> int HashMap_Find(const Map* map, Key key, uint32_t hash)
{
    if (map->capacity == 0) return -1;
    const uint32_t mask = map->mask;
    uint32_t slot = hash & mask;
    for (uint32_t distance = 0;; ++distance) {
        const auto& s = map->slots[slot];
        if (s.hash == 0) return -1;
        if (s.hash == hash && s.key == key) return int(slot);
        // Insertion would have displaced a resident this close to its home, so the key cannot lie
        // further along.
        if (distance > ((uint32_t(map->capacity) + slot - (s.hash & mask)) & mask)) return -1;
        slot = (slot + 1) & mask;
    }
}

// Frees the slots but not what their values point to. Capacity and mask keep their values, so the
// map needs a new allocation before it is used again.
template <class Map> void HashMap_Free(Map* map)
{
    MemMgr_Free(map->slots);
    map->slots = nullptr;
    map->count = 0;
}

} // namespace

// Takes the upper half of the product, which the low key bits reach as well. Adding 1 moves key 0
// to hash 1, away from the empty marker, and clearing the top bit keeps the int32_t tests from
// seeing a stored hash as negative.
uint32_t EventMap_Hash(uint64_t key)
{
    uint64_t product = key * 0x9E3779B97F4A7C55ull;
    return (uint32_t(product >> 32) + 1u) & 0x7FFFFFFFu;
}

void EventMap_Allocate(EventMap* map) { HashMap_Allocate(map); }

void EventMap_Insert(EventMap* map, uint64_t key, CEvent* event)
{
    // The hook runs while the slot still holds the old event, so it can look at what is about to
    // be overwritten.
    HashMap_Insert(map, key, event, 8, EventMap_Hash, [map](EventMapSlot& s) {
        if (map->replaceHook) map->replaceHook(&s.key, &s.value);
    });
}

int EventMap_Find(const EventMap* map, uint64_t key)
{
    if (map->capacity == 0) return -1;
    return HashMap_Find(map, key, EventMap_Hash(key));
}

// Capacity is kept, so a map that had grown stays at its grown size with empty slots.
void EventMap_Clear(EventMap* map)
{
    if (map->replaceHook)
        for (int i = 0; i < map->capacity; ++i)
            if (map->slots[i].hash) map->replaceHook(&map->slots[i].key, &map->slots[i].value);
    MemMgr_Free(map->slots);
    EventMap_Allocate(map);
}

void EventMap_Free(EventMap* map) { HashMap_Free(map); }

// Key 0 hashes to 1 and lands in slot 1 of a four-slot table; key 1 hashes to 0x1E3779B2 and lands
// in slot 2.
uint32_t ChildMap_Hash(int key) { return (uint32_t(key) * 0x1E3779B1u + 1u) & 0x7FFFFFFFu; }

void ChildMap_Allocate(ObjectChildMap* map) { HashMap_Allocate(map); }

void ChildMap_Insert(ObjectChildMap* map, int key, CObjectType* child)
{
    HashMap_Insert(map, key, child, 4, ChildMap_Hash, [](ChildMapSlot&) {});
}

CObjectType* ChildMap_Find(const ObjectChildMap* map, int key)
{
    if (map->capacity == 0) return nullptr;
    const int slot = HashMap_Find(map, key, ChildMap_Hash(key));
    return slot < 0 ? nullptr : map->slots[slot].value;
}

void ChildMap_Free(ObjectChildMap* map) { HashMap_Free(map); }

// ---- Instance lists ----------------------------------------------------

void InstanceList_Append(InstanceList* list, CInstance* instance)
{
    // No check for duplicates: an instance appended twice has two nodes and needs two removals.
    auto* node = static_cast<InstanceListNode*>(MemMgr_Alloc(sizeof(InstanceListNode)));
    node->instance = instance;
    node->prev = list->last;
    node->next = nullptr;
    if (list->last) list->last->next = node;
    else list->first = node;
    list->last = node;
    list->count += 1;
}

static void InstanceList_Unlink(InstanceList* list, InstanceListNode* node)
{
    if (node->prev) node->prev->next = node->next;
    else list->first = node->next;
    if (node->next) node->next->prev = node->prev;
    else list->last = node->prev;
    MemMgr_Free(node);
    list->count -= 1;
}

// Searches from the front and unlinks the first match; false means the instance was not listed.
bool InstanceList_Remove(InstanceList* list, CInstance* instance)
{
    for (InstanceListNode* n = list->first; n; n = n->next)
        if (n->instance == instance) {
            InstanceList_Unlink(list, n);
            return true;
        }
    return false;
}

void InstanceList_Clear(InstanceList* list)
{
    for (InstanceListNode* n = list->first; n;) {
        // Read before the node holding it is freed.
        InstanceListNode* next = n->next;
        MemMgr_Free(n);
        n = next;
    }
    *list = InstanceList{};
}

// ---- Object type -------------------------------------------------------

CObjectType::CObjectType(int index) : objectIndex(index)
{
    events.capacity = 8;
    EventMap_Allocate(&events);
    children.capacity = 4;
    ChildMap_Allocate(&children);
}

// Clear leaves a new empty event array behind, which EventMap_Free then releases. Events are
// deleted through ownedEvents and not through the map, because map entries may be inherited and
// belong to an ancestor.
CObjectType::~CObjectType()
{
    Clear();
    EventMap_Free(&events);
    ChildMap_Free(&children);
    MemMgr_Free(shapePoints);
    for (int i = 0; i < ownedEventCount; ++i) delete ownedEvents[i];
    MemMgr_Free(ownedEvents);
}

// Puts the defaults back and empties the event map and instance lists. The child map, the object
// index and the owned events stay, so event records remain allocated until the destructor runs.
void CObjectType::Clear()
{
    parentIndex = -1;
    spriteIndex = -1;
    maskIndex = -1;
    depth = 0;
    flags = OBJECT_VISIBLE;
    parent = nullptr;
    MemMgr_Free(name);
    name = nullptr;
    InstanceList_Clear(&ownInstances);
    InstanceList_Clear(&familyInstances);
    EventMap_Clear(&events);
}

void CObjectType::SetName(const char* text)
{
    MemMgr_Free(name);
    name = (text && *text) ? MemoryManager_StrDup(text) : nullptr;
}

CEvent* CObjectType::FindEvent(int type, int subtype) const
{
    int slot = EventMap_Find(&events, Event_Key(type, subtype));
    return slot < 0 ? nullptr : events.slots[slot].value;
}

// Inherited and expanded entries count as well as own ones, even when the event has no code.
bool CObjectType::HasEvent(int type, int subtype) const
{
    return EventMap_Find(&events, Event_Key(type, subtype)) >= 0;
}

void CObjectType::AddEvent(int type, int subtype, CEvent* event)
{
    if (ownedEventCount == ownedEventCapacity) {
        int grown = ownedEventCapacity ? ownedEventCapacity * 2 : 8;
        // The result goes to a local first: if growing fails, the old list and its capacity stay
        // valid and the event is not registered.
        auto* list = static_cast<CEvent**>(MemMgr_Realloc(ownedEvents, uint64_t(grown) * sizeof(CEvent*)));
        if (!list) return;
        ownedEvents = list;
        ownedEventCapacity = grown;
    }
    // An event later replaced in the map stays in this list, so it is still deleted with the type.
    ownedEvents[ownedEventCount++] = event;
    EventMap_Insert(&events, Event_Key(type, subtype), event);
}

// The type itself is part of its family, so its instance goes into both of its lists. The parent
// pointers must be resolved before this walk.
void CObjectType::AddInstance(CObjectType* type, CInstance* instance)
{
    InstanceList_Append(&type->ownInstances, instance);
    for (CObjectType* t = type; t; t = t->parent) InstanceList_Append(&t->familyInstances, instance);
}

// Follows the same chain as AddInstance, so parent links must not change while instances are
// listed.
void CObjectType::RemoveInstance(CObjectType* type, CInstance* instance)
{
    InstanceList_Remove(&type->ownInstances, instance);
    for (CObjectType* t = type; t; t = t->parent) InstanceList_Remove(&t->familyInstances, instance);
}

void CObjectType::InheritParentEvents()
{
    // Bounded by the number of objects: ObjectType_FinishLoad cuts looping chains
    // first, and a chain longer than the object count could only be a loop.
    int steps = ObjectType_Count();
    // Goes from the nearest ancestor upwards and fills only missing keys, so an own event beats an
    // inherited one and a parent beats a grandparent.
    for (CObjectType* a = ObjectType_Find(parentIndex); a && steps-- > 0; a = ObjectType_Find(a->parentIndex)) {
        for (int i = 0; i < a->events.capacity; ++i) {
            const EventMapSlot& s = a->events.slots[i];
            if (int32_t(s.hash) > 0 && EventMap_Find(&events, s.key) < 0)
                EventMap_Insert(&events, s.key, s.value);
        }
    }
}

void CObjectType::AddDescendantCollisions(CEvent* event, CObjectType* target)
{
    for (int i = 0; i < target->children.capacity; ++i) {
        const ChildMapSlot& s = target->children.slots[i];
        if (int32_t(s.hash) <= 0) continue;
        CObjectType* child = s.value;
        uint64_t key = Event_Key(EVENT_COLLISION, child->objectIndex);
        // An existing entry for this child wins, and its subtree is skipped too. With events for A
        // and its child B, A's event stops at B, and B's own pair covers the children of B.
        if (EventMap_Find(&events, key) >= 0) continue;
        EventMap_Insert(&events, key, event);
        AddDescendantCollisions(event, child);
    }
}

void CObjectType::ExpandCollisionEvents()
{
    if (flags & OBJECT_COLLISIONS_EXPANDED) return;
    // Set first: a parent chain is acyclic after ObjectType_FinishLoad cut it, but
    // a record whose parent pointer was set by hand must not recurse forever.
    flags |= OBJECT_COLLISIONS_EXPANDED;
    // The parent goes first because its expanded entries are copied at the end of this method.
    if (parent && !(parent->flags & OBJECT_COLLISIONS_EXPANDED)) parent->ExpandCollisionEvents();

    struct Pair { CEvent* event; CObjectType* target; };
    // Collected before expanding, since an insert can move entries or replace the slot array while
    // it is being scanned.
    std::vector<Pair> pairs;
    for (int i = 0; i < events.capacity; ++i) {
        const EventMapSlot& s = events.slots[i];
        if (int32_t(s.hash) <= 0 || int(s.key >> 32) != EVENT_COLLISION) continue;
        CObjectType* target = ObjectType_Find(int(uint32_t(s.key)));
        if (target && target->children.count > 0) pairs.push_back({s.value, target});
    }
    for (const Pair& p : pairs) AddDescendantCollisions(p.event, p.target);

    if (parent) {
        // Runs after the type's own expansion, so the parent supplies just the collision targets
        // still missing here.
        for (int i = 0; i < parent->events.capacity; ++i) {
            const EventMapSlot& s = parent->events.slots[i];
            if (int32_t(s.hash) <= 0 || int(s.key >> 32) != EVENT_COLLISION) continue;
            if (!ObjectType_Find(int(uint32_t(s.key)))) continue;
            if (EventMap_Find(&events, s.key) < 0) EventMap_Insert(&events, s.key, s.value);
        }
    }
}

// Marks this type and its descendants. A type carrying either flag ends the walk there, and
// setting the flag before descending stops a repeated visit.
void CObjectType::MarkCollisionTarget()
{
    if (flags & (OBJECT_COLLISION_TARGET | OBJECT_COLLISION_EVENTS)) return;
    flags |= OBJECT_COLLISION_TARGET;
    for (int i = 0; i < children.capacity; ++i)
        if (int32_t(children.slots[i].hash) > 0) children.slots[i].value->MarkCollisionTarget();
}

// ---- Object table: chained buckets, identity hash on dense indices ------

namespace {
struct ObjectNode {
    ObjectNode*  prev;
    ObjectNode*  next;
    int          key;
    CObjectType* value;
};
// New nodes go to the end, so when an index is inserted twice, lookups return the first record.
struct ObjectBucket { ObjectNode* first; ObjectNode* last; };
struct ObjectTableRecord {
    ObjectBucket* buckets;
    int           mask;
    int           count;
    int           highest;   // largest index inserted + 1
};
ObjectTableRecord s_objects;
}

// The bucket count must be a power of two, as mask is used to pick a bucket: with 512 buckets,
// index 513 goes to bucket 1. A table already in place is deleted along with its types.
void ObjectTable_Init(int buckets)
{
    if (s_objects.buckets) ObjectType_FreeAll();
    s_objects.buckets = static_cast<ObjectBucket*>(MemMgr_Alloc(uint64_t(buckets) * sizeof(ObjectBucket)));
    s_objects.mask = buckets - 1;
    s_objects.count = 0;
    s_objects.highest = 0;
}

void ObjectTable_Insert(int index, CObjectType* type)
{
    if (!s_objects.buckets) ObjectTable_Init();
    auto* node = static_cast<ObjectNode*>(MemMgr_Alloc(sizeof(ObjectNode)));
    node->key = index;
    node->value = type;
    ObjectBucket& b = s_objects.buckets[index & s_objects.mask];
    node->prev = b.last;
    if (b.last) b.last->next = node;
    else b.first = node;
    b.last = node;
    s_objects.count += 1;
    if (index >= s_objects.highest) s_objects.highest = index + 1;
}

CObjectType* ObjectType_Find(int index)
{
    if (!s_objects.buckets) return nullptr;
    for (ObjectNode* n = s_objects.buckets[index & s_objects.mask].first; n; n = n->next)
        if (n->key == index) return n->value;
    return nullptr;
}

// An upper bound for index loops, not the number of records: indices 0 and 5 alone give 6, so
// callers must expect gaps.
int ObjectType_Count() { return s_objects.highest; }

void ObjectType_FreeAll()
{
    if (!s_objects.buckets) return;
    for (int b = 0; b <= s_objects.mask; ++b) {
        for (ObjectNode* n = s_objects.buckets[b].first; n;) {
            ObjectNode* next = n->next;
            // Bucket order is fine for deletion, because the destructor does not follow parent or
            // child pointers.
            delete n->value;
            MemMgr_Free(n);
            n = next;
        }
    }
    MemMgr_Free(s_objects.buckets);
    s_objects = ObjectTableRecord{};
}

// Walks parent indices, so it works before the pointers are resolved. The type itself is not its
// own ancestor unless its chain loops back to it.
bool ObjectType_IsAncestor(const CObjectType* type, int ancestorIndex)
{
    if (!type) return false;
    // Bounded by the number of objects: a chain longer than that loops.
    int steps = ObjectType_Count() + 1;
    for (int p = type->parentIndex; p >= 0 && steps-- > 0;) {
        if (p == ancestorIndex) return true;
        CObjectType* t = ObjectType_Find(p);
        if (!t) return false;
        p = t->parentIndex;
    }
    return false;
}

const char* ObjectType_GetName(int index)
{
    CObjectType* t = ObjectType_Find(index);
    return (t && t->name) ? t->name : "<undefined>";
}

// Cuts every parent chain that loops back. Each object is walked upwards
// once; an object met again on the current walk closes a loop, and the link
// out of the last object of the walk is dropped.
static bool Object_CutParentLoops(char* error, size_t errorSize)
{
    const int count = ObjectType_Count();
    std::vector<uint8_t> state(size_t(count), 0);   // 0 unseen, 1 on this walk, 2 done
    std::vector<int> path;
    bool ok = true;
    for (int start = 0; start < count; ++start) {
        if (!ObjectType_Find(start) || state[size_t(start)] == 2) continue;
        path.clear();
        int at = start;
        for (;;) {
            state[size_t(at)] = 1;
            path.push_back(at);
            int up = ObjectType_Find(at)->parentIndex;
            // The walk ends at a root, a missing parent or an object already settled by an earlier
            // walk.
            if (up < 0 || up >= count || !ObjectType_Find(up) || state[size_t(up)] == 2) break;
            // For 1 -> 2 -> 3 -> 1 the walk from 1 reaches 3, finds 1 on the current path and cuts
            // the link of 3, leaving 1 -> 2 -> 3. Only the first loop fills error; each one is
            // printed.
            if (state[size_t(up)] == 1) {
                CObjectType* closing = ObjectType_Find(at);
                if (ok && error && errorSize)
                    std::snprintf(error, errorSize,
                                  "Object %s (%d) has a parent chain that loops back to itself through object %d",
                                  closing->name ? closing->name : "<undefined>", at, up);
                ReleaseConsole.Output("Error: object %d: parent %d ignored, the parent chain loops back\n", at, up);
                closing->parentIndex = -1;
                closing->parent = nullptr;
                ok = false;
                break;
            }
            at = up;
        }
        for (int p : path) state[size_t(p)] = 2;
    }
    return ok;
}

bool ObjectType_FinishLoad(char* error, size_t errorSize)
{
    bool ok = Object_CutParentLoops(error, errorSize);
    const int count = ObjectType_Count();
    for (int i = 0; i < count; ++i) {
        CObjectType* t = ObjectType_Find(i);
        // Parents outside 0 to 99999 leave the parent pointer as it is and add no child entry.
        if (!t || t->parentIndex < 0 || t->parentIndex > 99999) continue;
        CObjectType* p = ObjectType_Find(t->parentIndex);
        t->parent = p;
        if (p) ChildMap_Insert(&p->children, t->objectIndex, t);
    }
    for (int i = 0; i < count; ++i)
        if (CObjectType* t = ObjectType_Find(i)) t->InheritParentEvents();
    int64_t start = Timing_Now();
    // Needs complete child maps and inherited events, so it cannot be merged into the loops above.
    for (int i = 0; i < count; ++i)
        if (CObjectType* t = ObjectType_Find(i)) t->ExpandCollisionEvents();
    DebugConsole.Output("Collision Event time(microsecs)=%ld\n", long(Timing_Now() - start));
    return ok;
}

// The table owns the new type, and SetName copies the text, so the local buffer may go out of
// scope.
CObjectType* ObjectType_AddInternal(int index)
{
    char name[64];
    std::snprintf(name, sizeof name, "__QVInternalObject__%d", index);
    auto* t = new CObjectType(index);
    t->SetName(name);
    ObjectTable_Insert(index, t);
    return t;
}
