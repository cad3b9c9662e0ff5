// The room record, the room tables and the room lists.
#include "Files/World/Room.h"
#include "Files/Layers/Structure/LayerStructure.h"
#include "Files/World/EventDispatch.h"
#include "Files/World/Instance.h"
#include "Files/World/InstanceTree.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"
#include "Files/World/WorldState.h"
#include <cstdio>
#include <cstring>
#include <vector>
#include <cassert>

// Keeps the rooms of a running game: two tables indexed by room number (templates and run-time
// rooms, and running copies), each room's linked lists of active and inactive instances, and the
// optional physics world. Room_CopyFrom turns one record into another and, when asked, creates the
// instances its entries describe. Changes of activation are collected in a pending set, and
// Room_ApplyActivation later moves those instances between the two lists. Removal follows a fixed
// path: an instance is forgotten by layer, id map, tree and object lists, then unlinked.
// Room_Current and g_WorldState are shared by nearly all of this, including the dirty flags that
// tell the cached instance lists to rebuild.
CRoom* Room_Current;
int    Room_CurrentIndex = -1;
bool   Room_WholePixelCollisions;

// ---- Physics world: the least record a room needs -------------------------

namespace {
// Optional: with no table set, or with a null member, the functions below still keep the plain
// record and skip that hook.
const RoomPhysicsHooks* s_physicsHooks = nullptr;
}

// Only the pointer is kept, so the hook table must stay alive as long as physics worlds are made,
// changed or destroyed.
void Room_SetPhysicsHooks(const RoomPhysicsHooks* hooks) { s_physicsHooks = hooks; }

PhysicsWorld* PhysicsWorld_Construct(float pixelsToMetres, int updateSpeed)
{
    auto* w = static_cast<PhysicsWorld*>(MemMgr_Alloc(sizeof(PhysicsWorld)));
    if (!w) return nullptr;
    *w = PhysicsWorld{};
    // The record was filled with its defaults just above because the allocator hands back raw
    // memory; the construct hook runs last so that it sees the finished settings.
    w->pixelsToMetres = pixelsToMetres;
    w->updateSpeed = updateSpeed;
    w->iterations = 10;
    w->gravityY = 10;
    if (s_physicsHooks && s_physicsHooks->construct) s_physicsHooks->construct(w);
    return w;
}

PhysicsWorld* PhysicsWorld_Copy(const PhysicsWorld* src)
{
    if (!src) return nullptr;
    auto* w = static_cast<PhysicsWorld*>(MemMgr_Alloc(sizeof(PhysicsWorld)));
    if (!w) return nullptr;
    *w = *src;
    // The plain copy would leave two worlds pointing at one simulation. The pointer is cleared
    // first, and the copy hook gets both records so it can give the new one its own.
    w->simulation = nullptr;
    if (s_physicsHooks && s_physicsHooks->copy) s_physicsHooks->copy(w, src);
    return w;
}

void PhysicsWorld_SetGravity(PhysicsWorld* w, float x, float y)
{
    if (!w) return;
    w->gravityX = x;
    w->gravityY = y;
    if (s_physicsHooks && s_physicsHooks->gravity) s_physicsHooks->gravity(w);
}

void PhysicsWorld_Destroy(PhysicsWorld* w)
{
    if (!w) return;
    // The hook runs before the record is freed, since it still has to read the record it is
    // cleaning up after.
    if (s_physicsHooks && s_physicsHooks->destroy) s_physicsHooks->destroy(w);
    MemMgr_Free(w);
}

void Room_ReplacePhysicsWorld(CRoom* room, float pixelsToMetres, int updateSpeed)
{
    // The old world goes first, so the room never holds two. If the new one can't be allocated,
    // the room is left with a null physicsWorld.
    PhysicsWorld_Destroy(room->physicsWorld);
    room->physicsWorld = PhysicsWorld_Construct(pixelsToMetres, updateSpeed);
}

// ---- Room record ------------------------------------------------------------

static char* Text_Copy(const char* text)
{
    // Null stays null. Otherwise the result is a separate block that the caller must release with
    // MemMgr_Free; n + 1 takes in the closing zero.
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    auto* p = static_cast<char*>(MemMgr_Alloc(n + 1));
    if (p) std::memcpy(p, text, n + 1);
    return p;
}

static void View_Reset(RoomView& v)
{
    // The surface outlives the reset: it is saved here and put back after the defaults have
    // overwritten the whole view.
    int32_t surface = v.surface;
    v = RoomView{};
    v.viewW = 640;
    v.viewH = 480;
    v.portW = 640;
    v.portH = 480;
    v.borderH = v.borderV = 32;
    v.speedH = v.speedV = -1;
    v.object = -1;
    v.camera = -1;
    v.surface = surface;
}

// Brings a record back to an empty 640 by 480 room at speed 30. It deletes every instance still on
// either list, so instances that must survive have to be taken off beforehand, as CRoom_Clear
// does. Name, layers, instance entries and physics world are left alone.
void CRoom_Reset(CRoom* room)
{
    room->width = 640;
    room->height = 480;
    room->speed = 30;
    room->persistent = room->viewsEnabled = room->flag1 = room->clearDisplay = false;
    MemMgr_Free(room->caption);
    room->caption = nullptr;
    // Dropped but not freed, because Room_CopyFrom hands the same pointer to other rooms.
    room->creationCode = nullptr;
    room->creationCodeIndex = -1;
    room->hasPhysicsWorld = false;
    for (RoomView& v : room->views) View_Reset(v);
    CRoom_DeleteActiveInstances(room, false);
    CRoom_DeleteInactiveInstances(room, false);
    MemMgr_Free(room->creationOrder);
    room->creationOrder = nullptr;
    room->creationOrderCount = room->creationOrderCapacity = 0;
    // The tree is rebuilt only for the current room. CRoom_Clear makes its room current for the
    // time of the call, so it takes this branch too.
    if (room == Room_Current) {
        InstanceTree_RebuildAll(true);
        g_WorldState.keepAllInTree = false;
    }
}

CRoom* CRoom_New()
{
    auto* room = new CRoom{};
    for (RoomView& v : room->views) {
        // Must be set before CRoom_Reset: View_Reset preserves whatever surface it finds, and the
        // zero from the fresh record would otherwise stay in place of -1.
        v.surface = -1;
        v.camera = -1;
    }
    room->creationCodeIndex = -1;
    CRoom_Reset(room);
    return room;
}

// A room made at run time owns its instance-entry list; a room read from the
// game file and its running copies share theirs.
static bool Room_OwnsEntries(const CRoom* room) { return room->madeAtRunTime || room->entry == room || room->entriesOwned; }

// Runs the clean-up event only; the instances stay linked, and CRoom_Reset deletes them later.
// Persistent instances are passed over because they leave the room alive.
static void Room_ClearInstancesWithCleanUp(CRoom* room)
{
    const uint32_t skip = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_PERSISTENT | INSTANCE_UI_SPACE1;
    for (CInstance* i = room->activeFirst; i; i = i->roomNext) {
        if (i->flags & skip) continue;
        // Marked before the event runs, so code called from the event can already see that the
        // instance is on its way out.
        i->flags |= INSTANCE_BEING_DESTROYED;
        Instance_PerformEvent(i, i, EVENT_CLEANUP, 0);
    }
    for (CInstance* i = room->inactiveFirst; i; i = i->roomNext) {
        // On this list being deactivated is the normal state, so that bit is taken out of the skip
        // mask. With it left in, these instances would miss their clean-up event.
        if (i->flags & (skip & ~uint32_t(INSTANCE_DEACTIVATED))) continue;
        i->flags |= INSTANCE_BEING_DESTROYED;
        Instance_PerformEvent(i, i, EVENT_CLEANUP, 0);
    }
}

void CRoom_Clear(CRoom* room)
{
    if (!room) return;
    CRoom* saved = Room_Current;
    // Clean-up events run with this room as the current one. The former value is restored at the
    // end, or null if this was the current room, so Room_Current doesn't keep pointing at an
    // emptied record.
    Room_Current = room;
    Room_ClearInstancesWithCleanUp(room);
    // Carried instances leave the room without being deleted.
    for (int i = 0; i < g_WorldState.persistentCount; ++i) CRoom_RemoveInstance(room, g_WorldState.persistent[i], false, true);
    Layers_FreeRoom(room);
    // A shared list belongs to another record, so only an owner frees it.
    if (Room_OwnsEntries(room)) {
        MemMgr_Free(room->entries);
        room->entries = nullptr;
        room->entryCount = 0;
        room->entriesOwned = false;
    }
    CRoom_Reset(room);
    MemMgr_Free(room->name);
    room->name = nullptr;
    PhysicsWorld_Destroy(room->physicsWorld);
    room->physicsWorld = nullptr;
    Room_Current = saved == room ? nullptr : saved;
}

void CRoom_Delete(CRoom* room)
{
    if (!room) return;
    CRoom_Clear(room);
    delete room;
}

// ---- Room tables -------------------------------------------------------

namespace {
std::vector<CRoom*> s_rooms;       // templates and rooms made at run time
// Runs parallel to s_rooms: same length, same index, each string owned by the table. The room
// record holds a second copy of its own.
std::vector<char*>  s_roomNames;
std::vector<CRoom*> s_running;     // running copies by room index
}

// Shrinking deletes rooms from the back, which runs their clean-up events; growing adds empty
// slots. A negative count is taken as 0.
void RoomTable_SetLength(int count)
{
    if (count < 0) count = 0;
    while ((int)s_rooms.size() > count) {
        CRoom_Delete(s_rooms.back());
        s_rooms.pop_back();
    }
    while ((int)s_roomNames.size() > count) {
        MemMgr_Free(s_roomNames.back());
        s_roomNames.pop_back();
    }
    s_rooms.resize(size_t(count), nullptr);
    s_roomNames.resize(size_t(count), nullptr);
}

// The table takes ownership of the room. Setting slot 5 in a table of 3 grows it to 6 and leaves
// slots 3 and 4 null. The name must not be the string already stored for the slot or in the room,
// because both are freed before they are copied anew.
void RoomTable_Set(int index, CRoom* room, const char* name)
{
    assert(index >= 0 && "room slots start at 0");
    if (index >= (int)s_rooms.size()) RoomTable_SetLength(index + 1);
    // Putting the same record back into its slot only renames it; without this test the room would
    // be deleted and then stored.
    if (s_rooms[size_t(index)] != room) CRoom_Delete(s_rooms[size_t(index)]);
    s_rooms[size_t(index)] = room;
    MemMgr_Free(s_roomNames[size_t(index)]);
    s_roomNames[size_t(index)] = Text_Copy(name);
    if (room) {
        MemMgr_Free(room->name);
        room->name = Text_Copy(name);
    }
}

int RoomTable_Length() { return (int)s_rooms.size(); }
CRoom* RoomTable_Get(int index) { return (index >= 0 && index < (int)s_rooms.size()) ? s_rooms[size_t(index)] : nullptr; }
bool Room_Exists(int index) { return RoomTable_Get(index) != nullptr; }

// The returned text belongs to the table and lasts until the slot is renamed or removed. An empty
// slot and a slot without a name give the same answer.
const char* Room_GetName(int index)
{
    if (!Room_Exists(index)) return "<undefined>";
    const char* n = s_roomNames[size_t(index)];
    return n ? n : "<undefined>";
}

CRoom* RunningRoom_Get(int index)
{
    return (index >= 0 && index < (int)s_running.size()) ? s_running[size_t(index)] : nullptr;
}

static int Room_Insert(CRoom* room)
{
    int index = (int)s_roomNames.size();
    char name[32];
    // The number is the slot the room is about to get, so with 12 slots in use the new room is
    // called __newroom12.
    std::snprintf(name, sizeof name, "__newroom%d", index);
    // Both tables grow by an empty slot first, so RoomTable_Set finds nothing to delete there and
    // stays within the current length.
    s_rooms.push_back(nullptr);
    s_roomNames.push_back(nullptr);
    RoomTable_Set(index, room, name);
    return index;
}

int Room_Add()
{
    CRoom* room = CRoom_New();
    room->entry = room;   // a run-time room is its own entry
    room->entriesPresent = true;
    return Room_Insert(room);
}

// A fresh record made at run time holding a copy of the source (its own
// instance-entry list), or null.
static CRoom* Room_NewCopyOf(int source)
{
    const CRoom* from = RoomTable_Get(source);
    if (!from) return nullptr;
    CRoom* room = CRoom_New();
    // Set before the copy, because Room_CopyFrom uses it to choose between duplicating the entry
    // list and sharing it.
    room->madeAtRunTime = true;
    Room_CopyFrom(room, from, false);
    return room;
}

int Room_Duplicate(int source)
{
    CRoom* room = Room_NewCopyOf(source);
    return room ? Room_Insert(room) : -1;
}

bool Room_Assign(int destination, int source)
{
    if (!Room_Exists(destination)) return false;
    // The copy is made before the slot is replaced, so assigning a room to
    // itself leaves it as it was; the old record is freed.
    CRoom* room = Room_NewCopyOf(source);
    if (!room) return false;
    // A copy is needed because RoomTable_Set frees the slot's stored name before it reads the one
    // passed in. The destination keeps its name; only its contents change.
    char* name = Text_Copy(Room_GetName(destination));
    RoomTable_Set(destination, room, name);
    MemMgr_Free(name);
    return true;
}

void CRoom_ClearInstanceEntries(CRoom* room)
{
    // A list that is merely shared is let go without being freed, since other rooms still read it.
    if (Room_OwnsEntries(room)) MemMgr_Free(room->entries);
    room->entries = nullptr;
    room->entryCount = 0;
    room->entriesOwned = false;
}

static void CreationOrder_Append(CRoom* room, int32_t id, int32_t capacityHint)
{
    if (room->creationOrderCount == room->creationOrderCapacity) {
        // The first block takes the hint, or 256 without one; later blocks add 256. With a hint of
        // 40, the 41st id grows the capacity from 40 to 296.
        int32_t grown = room->creationOrder ? room->creationOrderCapacity + 256 : (capacityHint > 0 ? capacityHint : 256);
        auto* p = static_cast<int32_t*>(MemMgr_Realloc(room->creationOrder, uint64_t(grown) * 4));
        if (!p) {
            MemoryManager_DumpUsage(nullptr, nullptr, false);
            Error_OutOfMemory((unsigned long long)grown * 4);
            // When memory runs out the id is not recorded, and the existing order with its
            // capacity stays as it was.
            return;
        }
        room->creationOrder = p;
        room->creationOrderCapacity = grown;
    }
    room->creationOrder[room->creationOrderCount++] = id;
}

void Room_AppendCreationOrder(CRoom* room, int32_t id, int32_t capacityHint) { CreationOrder_Append(room, id, capacityHint); }

// The entry of the game's first room (rooms made at run time are their own entry).
static const void* s_firstRoomEntry()
{
    const CRoom* r = RoomTable_Get(Room_OrderFirst());
    return r ? (r->entry ? r->entry : r) : nullptr;
}

int CRoom_AddInstanceEntry(CRoom* room, float x, float y, int objectIndex)
{
    // A list the room shares with the game file and its running copies stays
    // where it is: the room goes on with a grown copy of its own.
    const bool owned = Room_OwnsEntries(room);
    const uint64_t size = uint64_t(room->entryCount + 1) * sizeof(RoomInstanceEntry);
    // The list grows by exactly one record per call. An owned list is resized; a shared one gets a
    // new block, and the old entries are copied over below. On failure room->entries and the count
    // are untouched.
    auto* grown = static_cast<RoomInstanceEntry*>(owned ? MemMgr_Realloc(room->entries, size) : MemMgr_Alloc(size));
    if (grown && !owned && room->entryCount > 0)
        std::memcpy(grown, room->entries, size_t(room->entryCount) * sizeof(RoomInstanceEntry));
    if (!grown) {
        MemoryManager_DumpUsage(nullptr, nullptr, false);
        Error_OutOfMemory((unsigned long long)(uint64_t(room->entryCount + 1) * sizeof(RoomInstanceEntry)));
        return -1;
    }
    room->entries = grown;
    // Once a shared list has been replaced by a private copy, the room must be known as its owner,
    // so that later calls resize it and CRoom_Clear frees it.
    room->entriesOwned = room->entriesOwned || !owned;
    RoomInstanceEntry& e = room->entries[room->entryCount++];
    e = RoomInstanceEntry{};
    // The conversion cuts towards zero, so 10.9 becomes 10 and -3.7 becomes -3.
    e.x = int32_t(x);
    e.y = int32_t(y);
    e.objectIndex = objectIndex;
    // The id is fixed here, and Room_CopyFrom gives the same id to the instance it makes from this
    // entry.
    e.id = Instance_NextId();
    e.creationCode = e.preCreateCode = -1;
    e.scaleX = e.scaleY = e.imageSpeed = 1.0f;
    e.colour = 0xFFFFFFFFu;
    room->entriesPresent = true;
    // Before the first room starts, its creation order is kept on the record and carried over by
    // Room_CopyFrom. For other cases that function builds the order as it creates the instances.
    if (!g_WorldState.firstRoomStarted && room->entry && room->entry == s_firstRoomEntry()) CreationOrder_Append(room, e.id, 256);
    return e.id;
}

// ---- Room lists ---------------------------------------------------------

static void Link_Head(CInstance*& first, CInstance*& last, int& count, CInstance* inst)
{
    inst->roomPrev = nullptr;
    inst->roomNext = first;
    if (first) first->roomPrev = inst;
    else last = inst;
    first = inst;
    count += 1;
}

static void Link_Tail(CInstance*& first, CInstance*& last, int& count, CInstance* inst)
{
    inst->roomNext = nullptr;
    inst->roomPrev = last;
    if (last) last->roomNext = inst;
    else first = inst;
    last = inst;
    count += 1;
}

// An instance with no previous neighbour is either the head or not listed at all, and the
// comparison with first tells these apart. An instance with a previous neighbour is taken to be on
// this list, so the caller has to pass the right one.
static bool Link_Remove(CInstance*& first, CInstance*& last, int& count, CInstance* inst)
{
    if (inst->roomPrev) inst->roomPrev->roomNext = inst->roomNext;
    else if (first == inst) first = inst->roomNext;
    else return false;   // not on this list
    if (inst->roomNext) inst->roomNext->roomPrev = inst->roomPrev;
    else last = inst->roomPrev;
    inst->roomPrev = inst->roomNext = nullptr;
    count -= 1;
    return true;
}

// Puts the instance at the head, so a walk from activeFirst meets it before older ones.
// Room_AppendActive is the counterpart that keeps the order in which instances are added.
void Room_LinkActive(CRoom* room, CInstance* inst)
{
    Link_Head(room->activeFirst, room->activeLast, room->activeCount, inst);
    inst->flags &= ~uint32_t(INSTANCE_IN_INACTIVE_LIST);
}

void Room_AppendActive(CRoom* room, CInstance* inst)
{
    Link_Tail(room->activeFirst, room->activeLast, room->activeCount, inst);
    inst->flags &= ~uint32_t(INSTANCE_IN_INACTIVE_LIST);
}

void Room_LinkInactive(CRoom* room, CInstance* inst)
{
    Link_Head(room->inactiveFirst, room->inactiveLast, room->inactiveCount, inst);
    inst->flags |= INSTANCE_IN_INACTIVE_LIST;
}

void Room_AppendInactive(CRoom* room, CInstance* inst)
{
    Link_Tail(room->inactiveFirst, room->inactiveLast, room->inactiveCount, inst);
    inst->flags |= INSTANCE_IN_INACTIVE_LIST;
}

void Room_Unlink(CRoom* room, CInstance* inst)
{
    // The flag alone decides which list's ends and count are changed. Unlink before altering it;
    // the link and append functions set it to match the list they add to.
    if (inst->flags & INSTANCE_IN_INACTIVE_LIST)
        Link_Remove(room->inactiveFirst, room->inactiveLast, room->inactiveCount, inst);
    else
        Link_Remove(room->activeFirst, room->activeLast, room->activeCount, inst);
}

static bool Room_ListHolds(const CRoom* room, const CInstance* inst, bool inactive)
{
    for (CInstance* i = inactive ? room->inactiveFirst : room->activeFirst; i; i = i->roomNext)
        if (i == inst) return true;
    return false;
}

// An instance back from the inactive list: at the end of the active list,
// in its object's lists, its box and place to be looked at again.
static void Room_ReturnToActiveList(CRoom* room, CInstance* inst)
{
    // Needs the inactive flag still set to find the right list; Room_AppendActive then clears it.
    // The instance doesn't get its former place back but goes to the end.
    Room_Unlink(room, inst);
    Room_AppendActive(room, inst);
    if (inst->objectType) CObjectType::AddInstance(inst->objectType, inst);
    inst->flags |= INSTANCE_BBOX_DIRTY;
    Instance_MarkMoved(inst);
}

// Brings list membership into line with the deactivated flag, which may have changed while the
// lists were left alone. An instance switched off and on again before this call already agrees
// with its list, so it is not moved.
void Room_ApplyActivation()
{
    CRoom* room = Room_Current;
    for (int i = 0; room && i < ActivationSet_Count(); ++i) {
        CInstance* inst = ActivationSet_At(i);
        const bool inactiveList = inst->flags & INSTANCE_IN_INACTIVE_LIST;
        const bool deactivated = inst->flags & INSTANCE_DEACTIVATED;
        if (deactivated && !inactiveList) {
            // The order matters: Room_Unlink must see the flag for the old list before
            // Room_AppendInactive sets it for the new one.
            Room_Unlink(room, inst);
            Room_AppendInactive(room, inst);
            // Deactivated instances leave their object's lists; iteration
            // finds them through the inactive list when asked to.
            if (inst->objectType) CObjectType::RemoveInstance(inst->objectType, inst);
            InstanceTree_Remove(inst);
        } else if (!deactivated && inactiveList) {
            Room_ReturnToActiveList(room, inst);
        }
        Layers_ResortInstanceElement(room, inst);
    }
    ActivationSet_Clear();
    g_WorldState.roomListDirty[0] = g_WorldState.roomListDirty[1] = true;
}

void Room_ReactivateForRollback(CRoom* room, CInstance* inst)
{
    if (!room || !inst) return;
    // Taken out of the pending set because its change is settled here at once. If it had been
    // flagged but not yet moved, it is still on the active list and clearing the flag is enough.
    ActivationSet_Remove(inst);
    inst->flags &= ~uint32_t(INSTANCE_DEACTIVATED);
    if (inst->flags & INSTANCE_IN_INACTIVE_LIST) Room_ReturnToActiveList(room, inst);
    Layers_ResortInstanceElement(room, inst);
    g_WorldState.roomListDirty[0] = g_WorldState.roomListDirty[1] = true;
}

void Instance_RestoreFlags(CInstance* inst, uint32_t saved)
{
    // Where the instance is listed, drawn and tracked is its own, whatever
    // the saved word says.
    constexpr uint32_t kOwn = INSTANCE_ON_LAYER | INSTANCE_IN_TREE | INSTANCE_IN_INACTIVE_LIST;
    const bool wasDelayed = inst->flags & INSTANCE_DELAYED_DESTROY;
    // The listing bits come from the present state. If the saved word was taken while the instance
    // was active and it now sits on the inactive list, the old bit would send Room_Unlink to the
    // wrong list.
    inst->flags = (saved & ~kOwn) | (inst->flags & kOwn);
    const bool isDelayed = inst->flags & INSTANCE_DELAYED_DESTROY;
    // The counter follows the flag as it is switched by the restore: down by one when it goes off,
    // never below zero, and up by one when it comes on.
    if (wasDelayed && !isDelayed && g_WorldState.delayedDestroyCount > 0) g_WorldState.delayedDestroyCount -= 1;
    else if (!wasDelayed && isDelayed) g_WorldState.delayedDestroyCount += 1;
}

CInstance* Room_AddNewInstance(CRoom* room, float x, float y, int objectIndex)
{
    auto* inst = new CInstance(x, y, Instance_NextId(), objectIndex, true);
    // The instance can be found by id even when room is null; in that case it is on no room list
    // and the caller has to keep track of it.
    InstanceIdMap_Add(inst);
    if (room) Room_LinkActive(room, inst);
    return inst;
}

void Room_DeleteInstance(CRoom* room, CInstance* inst)
{
    if (room) Layers_DetachInstanceFromLayer(room, inst);
    if (room) Room_Unlink(room, inst);
    // Removed before the delete, so a lookup by id can't return a freed instance.
    InstanceIdMap_Remove(inst);
    delete inst;
}

// ---- Removal ------------------------------------------------------------

// Layer, id map, pending work, tree and object lists (the shared steps of
// every removal).
static void Room_ForgetInstance(CRoom* room, CInstance* inst)
{
    Layers_DetachInstanceFromLayer(room, inst);
    inst->flags &= ~INSTANCE_LAYER_STATE_MASK;
    inst->layer = -1;
    InstanceIdMap_Remove(inst);
    Instance_ForgetPending(inst);
    InstanceTree_Remove(inst);
    if (inst->objectType) CObjectType::RemoveInstance(inst->objectType, inst);
    // An instance may also be registered under a second object type for the step; that entry has
    // to go as well, or the type's list would keep a pointer to it.
    if (inst->firstObjectOfStep) {
        CObjectType::RemoveInstance(inst->firstObjectOfStep, inst);
        inst->firstObjectOfStep = nullptr;
    }
}

// Takes an instance out of the room without deleting it; the caller holds it from then on. The
// third argument has no effect.
void CRoom_RemoveInstance(CRoom* room, CInstance* inst, bool, bool checkMembership)
{
    assert(room && inst);
    const bool inactive = inst->flags & INSTANCE_IN_INACTIVE_LIST;
    // An instance listed in another room would have its neighbours there joined up while this
    // room's count went down. The walk through the list rules that out, at the cost of its length.
    if (checkMembership && !Room_ListHolds(room, inst, inactive)) return;
    CObjectType* keep = inst->objectType;
    Room_ForgetInstance(room, inst);
    inst->objectType = keep;   // carried instances keep their object
    Room_Unlink(room, inst);
}

static void Room_DeleteList(CRoom* room, bool inactive, bool keepSpace1)
{
    CInstance* i = inactive ? room->inactiveFirst : room->activeFirst;
    while (i) {
        // Read ahead, because the instance may be unlinked and freed before the loop moves on.
        CInstance* next = i->roomNext;
        if (!(keepSpace1 && Instance_CollisionSpace(i) == 1)) {
            Room_ForgetInstance(room, i);
            Room_Unlink(room, i);
            delete i;
        }
        i = next;
    }
}

void CRoom_DeleteActiveInstances(CRoom* room, bool keepSpace1) { Room_DeleteList(room, false, keepSpace1); }
void CRoom_DeleteInactiveInstances(CRoom* room, bool keepSpace1) { Room_DeleteList(room, true, keepSpace1); }

// ---- Cached instance lists ---------------------------------------------

namespace {
struct ListCache {
    // Room_BuildList returns a pointer into this storage, so a caller's array is good only until
    // the same list is built again or RoomLists_Free is called.
    std::vector<CInstance*> items;
    int space = -1;
    bool made = false;
};
ListCache s_cache[2];
}

// Index 0 is the active list and 1 the inactive one. Both work on Room_Current.
static CInstance** Room_BuildList(int which, int space, void (*function)(CInstance*), int* count)
{
    ListCache& c = s_cache[which];
    if (!c.made) {
        c.items.reserve(32);
        c.made = true;
        g_WorldState.roomListDirty[which] = true;
    }
    // The stored list is reused only if nothing marked it dirty, the same space is asked for and
    // there is no callback, since a callback has to be run on a fresh walk.
    if (!g_WorldState.roomListDirty[which] && !function && space == c.space) {
        *count = (int)c.items.size();
        return c.items.data();
    }
    c.items.clear();
    g_WorldState.roomListDirty[which] = false;
    c.space = space;
    CRoom* room = Room_Current;
    if (room) {
        // While activation changes are pending, flags and lists may disagree: an instance just
        // deactivated can still be on the active list. Both lists are then walked and the flags
        // decide.
        const bool pending = ActivationSet_Count() > 0;
        auto take = [&](CInstance* i) {
            uint32_t f = i->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_DELAYED_DESTROY);
            // The active list takes instances with none of the three flags. The inactive list
            // wants deactivated and nothing else, so one that is both deactivated and destroyed
            // appears in neither.
            if (which == 0 ? f != 0 : f != INSTANCE_DEACTIVATED) return;
            // Space 3 stands for no filter: every collision space passes.
            if (space != 3 && Instance_CollisionSpace(i) != space) return;
            if (function) function(i);
            if (!function || which == 1) c.items.push_back(i);
        };
        if (which == 0) {
            for (CInstance* i = room->activeFirst; i; i = i->roomNext) take(i);
            if (pending)
                for (CInstance* i = room->inactiveFirst; i; i = i->roomNext) take(i);
        } else {
            if (pending)
                for (CInstance* i = room->activeFirst; i; i = i->roomNext) take(i);
            for (CInstance* i = room->inactiveFirst; i; i = i->roomNext) take(i);
        }
    }
    *count = (int)c.items.size();
    return c.items.data();
}

CInstance** Room_GetActiveInstanceList(int space, void (*function)(CInstance*), int* count)
{
    return Room_BuildList(0, space, function, count);
}

CInstance** Room_GetInactiveInstanceList(int space, void (*function)(CInstance*), int* count)
{
    return Room_BuildList(1, space, function, count);
}

void RoomLists_Free()
{
    for (ListCache& c : s_cache) c = ListCache{};
}

void RoomTable_Free()
{
    for (CRoom*& r : s_running) {
        // Cleared before the delete, so that CRoom_Clear restores null afterwards and not the
        // address of the freed room.
        if (r == Room_Current) Room_Current = nullptr;
        CRoom_Delete(r);
        r = nullptr;
    }
    s_running.clear();
    RoomTable_SetLength(0);
    RoomLists_Free();
}

std::vector<CRoom*>& Room_RunningTable() { return s_running; }

// ---- Room copy ------------------------------------------------------------

void Room_CopyFrom(CRoom* dst, const CRoom* src, bool createInstances)
{
    assert(dst && src);
    MemMgr_Free(dst->caption);
    dst->caption = Text_Copy(src->caption);
    dst->width = src->width;
    dst->height = src->height;
    dst->speed = src->speed;
    dst->persistent = src->persistent;
    dst->creationCode = src->creationCode;
    dst->creationCodeIndex = src->creationCodeIndex;
    dst->hasPhysicsWorld = src->hasPhysicsWorld;
    dst->gravityX = src->gravityX;
    dst->gravityY = src->gravityY;
    dst->pixelsToMetres = src->pixelsToMetres;
    dst->viewsEnabled = src->viewsEnabled;
    dst->flag1 = src->flag1;
    dst->clearDisplay = src->clearDisplay;
    dst->formatVersion = src->formatVersion;
    for (int v = 0; v < 8; ++v) {
        // The destination keeps its own surface, since two rooms must not come to share one
        // through the copied view.
        int32_t surface = dst->views[v].surface;
        dst->views[v] = src->views[v];
        dst->views[v].surface = surface;
        dst->views[v].camera = -1;   // cameras belong to the graphics module
    }
    if (const RoomCameraHooks* hooks = Room_CameraHooks()) hooks->viewCameras(dst);
    // The destination's world is replaced only if the source has one; otherwise it keeps what it
    // had.
    if (src->physicsWorld) {
        PhysicsWorld_Destroy(dst->physicsWorld);
        dst->physicsWorld = PhysicsWorld_Copy(src->physicsWorld);
    }
    // A run-time room gets its own block of entries, so editing it leaves the source alone. Any
    // other copy points at the source's list and must not free it, which Room_OwnsEntries sees
    // from its entry.
    if (dst->madeAtRunTime) {
        dst->entry = dst;
        dst->entriesPresent = true;
        if (src->entryCount > 0) {
            dst->entries = static_cast<RoomInstanceEntry*>(MemMgr_Alloc(uint64_t(src->entryCount) * sizeof(RoomInstanceEntry)));
            if (dst->entries) {
                std::memcpy(dst->entries, src->entries, size_t(src->entryCount) * sizeof(RoomInstanceEntry));
                dst->entryCount = src->entryCount;
            }
        }
    } else {
        // Copying a running copy still leads back to the original record, because the source's own
        // entry is passed on when it has one.
        dst->entry = src->entry ? src->entry : src;
        dst->entries = src->entries;
        dst->entryCount = src->entryCount;
        dst->entriesPresent = src->entriesPresent;
    }
    CopyRoomLayers(dst, src);
    const bool firstRoom = dst->entry == s_firstRoomEntry();
    if (!g_WorldState.firstRoomStarted && src->creationOrder && firstRoom)
        for (int i = 0; i < src->creationOrderCount; ++i) CreationOrder_Append(dst, src->creationOrder[i], src->creationOrderCount);

    if (createInstances && src->entries) {
        for (int n = 0; n < src->entryCount; ++n) {
            const RoomInstanceEntry& e = src->entries[n];
            if (e.objectIndex < 0) continue;
            bool carried = false;
            // A carried instance with this id is already alive, so creating it again would put two
            // instances under one id.
            for (int p = 0; p < g_WorldState.persistentCount && !carried; ++p) carried = g_WorldState.persistent[p]->id == e.id;
            if (carried) continue;
            auto* inst = new CInstance(float(e.x), float(e.y), e.id, e.objectIndex, true);
            if (inst->imageXScale != e.scaleX || inst->imageYScale != e.scaleY) {
                inst->imageXScale = e.scaleX;
                inst->imageYScale = e.scaleY;
                // The constructor worked with its own scale, so the box must be computed again
                // whenever the entry's scale differs.
                inst->flags |= INSTANCE_BBOX_DIRTY;
                Instance_MarkMoved(inst);
            }
            inst->imageSpeed = e.imageSpeed;
            inst->imageIndex = float(e.imageIndex);
            inst->imageBlend = e.colour & 0xFFFFFF;
            // The top byte of the colour is the alpha and the lower three are the blend. For
            // 0x80FF0000 the blend is 0xFF0000 and the alpha 128 / 255, about 0.5.
            inst->imageAlpha = float(e.colour >> 24) / 255.0f;
            // Only NaN differs from itself. The test comes before the instance is linked or
            // mapped, so a plain delete is enough to drop it, and the loop goes on with the next
            // entry.
            if (e.angle != e.angle) {
                delete inst;
                Error_Raise("Attempting to set image angle to NaN");
                continue;
            }
            inst->imageAngle = e.angle;
            // Added at the tail, so the active list follows the order of the entries.
            Room_AppendActive(dst, inst);
            InstanceIdMap_Add(inst);
            Instance_ComputeBoundingBox(inst, true);
            Instance_MarkForCollision(inst);
            // Once the instance is whole: its body's errors raise.
            if (dst == Room_Current) Instance_CreatePhysicsBody(inst);
            // For the first room at game start the stored order was already copied above, and
            // appending here would list each id twice.
            if (g_WorldState.firstRoomStarted || !firstRoom) CreationOrder_Append(dst, e.id, 256);
        }
    }
    if (firstRoom) g_WorldState.firstRoomStarted = true;
}
