// The lists of objects that have each event, made once when the game starts,
// so that a frame phase visits only objects with the event; the set of object
// pairs joined by a collision event.
#include "Files/World/EventDispatch.h"
#include "Files/World/ObjectType.h"
#include "Files/World/WorldState.h"
#include "Files/Host/Host.h"
#include "Platform/MemoryManager.h"

#include <unordered_set>

namespace {
// Builds, for the event types and subtypes a frame needs, lists of the indices of object types
// that handle them, and the set of object pairs joined by a collision event.
// EventLists_BuildCollisionTables refills the lists from the object types' event maps and then
// runs CreateColPairs, which reads the same maps. CollisionPairs_SetWanted must come before that,
// because its option is read while the pairs are gathered. ObjectEventList_Get hands out pointers
// into the static table, so a rebuild changes what holders of those pointers see.
constexpr int kSubtypes = 256;
ObjectEventList s_Lists[EVENT_TYPE_COUNT][kSubtypes];
// Returned for a type or subtype out of range, so callers can read count without testing for null.
const ObjectEventList s_Empty = {0, 0, nullptr};
std::unordered_set<uint64_t> s_Pairs;
bool s_PairsOption = false;

void ClearCounts(int type)
{
    // The arrays and capacities stay, so a rebuild reuses the memory.
    for (int s = 0; s < kSubtypes; ++s) s_Lists[type][s].count = 0;
}

void Append(ObjectEventList* list, int object)
{
    if (list->count >= list->capacity) {
        // Room grows by five entries at a time, 0 to 5 to 10. If the allocation fails the object
        // is left out and the list keeps its earlier contents.
        int cap = list->capacity + 5;
        auto* grown = (int32_t*)MemMgr_Realloc(list->objects, (uint64_t)cap * sizeof(int32_t));
        if (!grown) return;
        list->objects = grown;
        list->capacity = cap;
    }
    list->objects[list->count++] = object;
}

// Adds to the cell without emptying it, so the caller must zero the count first or objects would
// be listed twice. Objects end up in ascending index order.
void FillCell(int type, int subtype)
{
    ObjectEventList* cell = &s_Lists[type][subtype];
    const int n = ObjectType_Count();
    for (int j = 0; j < n; ++j) {
        CObjectType* t = ObjectType_Find(j);
        if (!t) continue;
        const int slot = EventMap_Find(&t->events, Event_Key(type, subtype));
        if (slot < 0) continue;
        const CEvent* ev = t->events.slots[slot].value;
        // An alarm without code still counts down and fires (its timer is
        // what scripts observe).
        if (ev && (ev->code || type == EVENT_ALARM)) Append(cell, j);
    }
}
} // namespace

const ObjectEventList* ObjectEventList_Get(int type, int subtype)
{
    if (type < 0 || type >= EVENT_TYPE_COUNT || subtype < 0 || subtype >= kSubtypes) return &s_Empty;
    return &s_Lists[type][subtype];
}

void ObjectEventList_Build(int type, int last)
{
    if (type < 0 || type >= EVENT_TYPE_COUNT) return;
    ClearCounts(type);
    // last is inclusive and is cut to 255; cells above it stay at count 0 from ClearCounts.
    if (last >= kSubtypes) last = kSubtypes - 1;
    for (int s = 0; s <= last; ++s) FillCell(type, s);
}

void EventLists_BuildCollisionTables()
{
    s_Lists[EVENT_CREATE][0].count = 0;
    FillCell(EVENT_CREATE, 0);
    s_Lists[EVENT_DESTROY][0].count = 0;
    FillCell(EVENT_DESTROY, 0);
    ObjectEventList_Build(EVENT_ALARM, 12);
    ObjectEventList_Build(EVENT_STEP, 16);
    for (int t = 4; t <= 7; ++t) ClearCounts(t);
    ObjectEventList_Build(EVENT_KEYBOARD, 128);
    ObjectEventList_Build(EVENT_MOUSE, 128);
    ObjectEventList_Build(EVENT_OTHER, 128);
    ObjectEventList_Build(EVENT_DRAW, 77);
    ObjectEventList_Build(EVENT_KEYPRESS, 128);
    ObjectEventList_Build(EVENT_KEYRELEASE, 128);
    ObjectEventList_Build(EVENT_GESTURE, 128);
    s_Lists[EVENT_PRECREATE][0].count = 0;
    FillCell(EVENT_PRECREATE, 0);
    CreateColPairs();
}

void CollisionPairs_SetWanted(bool optionBit57) { s_PairsOption = optionBit57; }

void CreateColPairs()
{
    const int64_t start = Timing_Now();
    const int n = ObjectType_Count();
    // One reason is enough to store pairs: managed objects, the option, or a single object type
    // that uses physics. The collision flags below are set in either case.
    bool wanted = g_WorldState.someManaged || s_PairsOption;
    if (!wanted) {
        for (int i = 0; i < n; ++i) {
            CObjectType* t = ObjectType_Find(i);
            if (t && t->usesPhysics) { wanted = true; break; }
        }
    }
    int counted = 0;
    for (int i = 0; i < n; ++i) {
        CObjectType* t = ObjectType_Find(i);
        if (!t || !t->events.slots) continue;
        bool any = false;
        for (int s = 0; s < t->events.capacity; ++s) {
            const EventMapSlot& slot = t->events.slots[s];
            // The key holds the event type in its high 32 bits and the subtype in its low 32 bits.
            // Slots whose hash is not positive as a signed number are skipped.
            if (int32_t(slot.hash) <= 0 || int(slot.key >> 32) != EVENT_COLLIDE) continue;
            t->flags |= OBJECT_COLLISION_EVENTS;
            any = true;
            const int otherIndex = int(uint32_t(slot.key));
            // Both sides get the flag, although only one of them defines the event.
            if (CObjectType* o = ObjectType_Find(otherIndex)) {
                o->flags |= OBJECT_COLLISION_EVENTS;
                if (wanted) s_Pairs.insert(CollisionPair_Key(i, otherIndex));
            }
        }
        if (any) ++counted;
    }
    const int64_t elapsed = Timing_Now() - start;
    ReleaseConsole.Output(
        "CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d physobjcount=%d resizes %d final size %d\n",
        double(elapsed / 1000) / 1000.0, (long long)elapsed, n, 0, counted, 0, int(s_Pairs.size()));
}

void CollisionPairs_ForEach(void (*visit)(int a, int b, void* context), void* context)
{
    // Unpacks the low half as a and the high half as b, in no set order. The visitor must not add
    // pairs, since an insertion can invalidate the running iteration.
    for (uint64_t key : s_Pairs) visit(int(uint32_t(key)), int(uint32_t(key >> 32)), context);
}

void ObjectEventLists_Free()
{
    for (auto& row : s_Lists)
        for (auto& cell : row) {
            MemMgr_Free(cell.objects);
            // The null pointer and zero capacity let a later build start afresh and make a second
            // call harmless.
            cell = ObjectEventList{0, 0, nullptr};
        }
    s_Pairs.clear();
}
