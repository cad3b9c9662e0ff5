// Instance creation and destruction in the current room, the purge of
// destroyed instances, room requests, game end, and room start and end.
#include "Files/World/Room.h"
#include "Files/Layers/Structure/LayerStructure.h"
#include "Files/World/EventDispatch.h"
#include "Files/World/Instance.h"
#include "Files/World/InstanceTree.h"
#include "Files/Script/Script.h"
#include "Files/Host/Host.h"
#include "Platform/MemoryManager.h"
#include "Files/World/WorldState.h"
#include <cstring>
#include <vector>
#include <cassert>

// ---- Code runs ----------------------------------------------------------------

bool World_RunCode(CCodeEntry* code, CInstance* self, CInstance* other)
{
    // No code counts as success, so callers hand over the result of CodeTable_Get untested. False
    // comes only from Code_Run itself; the value the code returns is released unused.
    if (!code) return true;
    RValue result = RValue_Undefined();
    bool ok = Code_Run(self, other, code, &result, 0);
    ValueRelease(&result);
    return ok;
}

// ---- Creation -------------------------------------------------------------

static void Instance_JoinRoom(CInstance* inst, CLayer* layer);

void Instance_AddToRoom(CInstance* inst)
{
    assert(inst);
    // Without a current room the instance joins no list and gets no id map entry, yet
    // Instance_CreateAtDepth still returns it to its caller.
    if (!Room_Current) return;
    Instance_JoinRoom(inst, nullptr);
}

// The shared steps of creation after the instance is made: room list, id
// map, a layer (the given one, else by layer id or depth), collision state.
static void Instance_JoinRoom(CInstance* inst, CLayer* layer)
{
    CRoom* room = Room_Current;
    if (!room) return;
    Room_AppendActive(room, inst);
    InstanceIdMap_Add(inst);
    // An instance already flagged as being on a layer keeps that layer; only the others are
    // placed, on the given layer if there is one.
    if (!(inst->flags & INSTANCE_ON_LAYER)) {
        if (layer) Layers_AddInstanceToLayer(room, layer, inst, 0);
        else Layers_PlaceInstance(room, inst);
    }
    CObjectType* t = inst->objectType;
    // An object that neither has collision events nor is a target still counts as a target when an
    // ancestor is either. The result is stored in the object's flags, so the next instance of the
    // same object skips the walk. With 10 objects, at most 11 ancestors are looked at before the
    // walk gives up.
    if (t && !(t->flags & (OBJECT_COLLISION_EVENTS | OBJECT_COLLISION_TARGET))) {
        // Bounded walk: a parent chain longer than the object count loops.
        int steps = ObjectType_Count() + 1;
        for (CObjectType* a = t->parent; a && steps-- > 0; a = a->parent)
            if (a->flags & (OBJECT_COLLISION_EVENTS | OBJECT_COLLISION_TARGET)) {
                t->flags |= OBJECT_COLLISION_TARGET;
                break;
            }
    }
    Instance_ComputeBoundingBox(inst, true);
    Instance_MarkForCollision(inst);
    // Slot 0 stands for the active list and slot 1 for the inactive one, as Instance_Destroy picks
    // them. A new instance starts out active.
    g_WorldState.roomListDirty[0] = true;
}

CInstance* Instance_CreateAtDepth(float x, float y, int depth, int objectIndex)
{
    auto* inst = new CInstance(x, y, Instance_NextId(), objectIndex, true);
    // The depth must be set before the instance joins the room, because joining may choose its
    // layer by depth.
    inst->depth = float(depth);
    Instance_AddToRoom(inst);
    Instance_CreatePhysicsBody(inst);
    return inst;
}

// An instance made by a sequence (owner set) carries the sequence flags and
// keeps its owner.
static void Instance_SetSequenceOwner(CInstance* inst, CScriptObject* owner)
{
    if (!owner) return;
    // Callers do this before PreCreate, so the sequence flags and the owner are already in place
    // when the instance's first event runs.
    inst->flags |= INSTANCE_SEQUENCE_CREATED | INSTANCE_IN_SEQUENCE | INSTANCE_SEQUENCE_OWNED;
    inst->sequenceInstance = owner;
}

CInstance* Instance_CreateOnLayer(float x, float y, CLayer* layer, int objectIndex)
{
    if (!layer) return nullptr;
    auto* inst = new CInstance(x, y, Instance_NextId(), objectIndex, true);
    inst->depth = float(layer->depth);
    Instance_JoinRoom(inst, layer);
    Instance_CreatePhysicsBody(inst);
    return inst;
}

CInstance* Instance_CreateLayer(int objectIndex, float x, float y, int layerId, CScriptObject* owner, CScriptObject* initial)
{
    // Object and layer are both checked before anything is made, so a bad index or layer id uses
    // up no instance id and leaves no instance in the room.
    if (!ObjectType_Find(objectIndex)) {
        Error_Raise("Creating instance for non-existing object: %d", objectIndex);
        return nullptr;
    }
    CLayer* layer = RoomFindLayer(Room_Current, layerId);
    if (!layer) {
        Error_Raise("instance_create_layer :: specified layer (%d) does not exist", layerId);
        return nullptr;
    }
    return Instance_CreateOnLayerWithEvents(objectIndex, x, y, layer, owner, initial);
}

CInstance* Instance_CreateOnLayerWithEvents(int objectIndex, float x, float y, CLayer* layer, CScriptObject* owner,
                                            CScriptObject* initial)
{
    CInstance* inst = Instance_CreateOnLayer(x, y, layer, objectIndex);
    if (!inst) return nullptr;
    Instance_SetSequenceOwner(inst, owner);
    // When PreCreate does not run, the instance is still returned and stays in the room, but
    // without its initial variables, the created flag or its Create event.
    if (Instance_PerformEvent(inst, inst, EVENT_PRECREATE, 0)) {
        Instance_ApplyInitialVariables(inst, initial);
        // The flag goes up before Create runs. The creation pass in Room_Start skips flagged
        // instances, so Create does not run a second time from there.
        inst->flags |= INSTANCE_CREATED;
        Instance_PerformEvent(inst, inst, EVENT_CREATE, 0);
    }
    return inst;
}

CInstance* Instance_CreateInternal(float x, float y)
{
    // The hidden object is the last index of the table.
    auto* inst = new CInstance(x, y, Instance_NextId(), ObjectType_Count() - 1, true);
    Instance_AddToRoom(inst);
    return inst;
}

void Instance_ApplyInitialVariables(CInstance* inst, CScriptObject* initial)
{
    if (!inst || !initial || !initial->m_members) return;
    const SlotMap* map = initial->m_members;
    // The walk covers the map's whole capacity, not a count of members, so empty slots turn up in
    // between and have to be skipped.
    for (int i = 0; i < map->capacity; ++i) {
        const SlotMapEntry& e = map->entries[i];
        if (e.hash == 0 || !e.cell) continue;
        if (!VariableAccess_SetVariable(inst, e.id, ARRAY_INDEX_NONE, e.cell)) continue;
        // A method bound to the struct is bound to the new instance instead,
        // in the instance and in the struct.
        RValue* cell = inst->FindOwnSlot(e.id);
        // The value is read back from the instance's own slots; a variable without such a slot, or
        // one that holds no method, needs no rebinding.
        if (!cell || !RValue_IsMethod(cell)) continue;
        auto* m = static_cast<CScriptMethod*>(cell->obj);
        // Only methods bound to the initial struct are moved. One bound to another object, or to
        // none, keeps the binding it came with.
        if (Method_BoundSelf(m) != initial) continue;
        RValue bound = RValue_Undefined();
        Method_MakeBound(&bound, inst, cell);
        VariableAccess_SetVariable(inst, e.id, ARRAY_INDEX_NONE, &bound);
        // Drops this function's own hold on the bound method, now that the instance has been given
        // the value.
        ValueRelease(&bound);
        Method_SetBoundSelf(m, inst);
    }
}

CInstance* Instance_CreateDepth(int objectIndex, float x, float y, int depth, CScriptObject* owner, CScriptObject* initial)
{
    // With no current room the result is null and no error is raised, even for an object that does
    // not exist.
    if (!Room_Current) return nullptr;
    if (!ObjectType_Find(objectIndex)) {
        Error_Raise("Creating instance for non-existing object: %d", objectIndex);
        return nullptr;
    }
    CInstance* inst = Instance_CreateAtDepth(x, y, depth, objectIndex);
    Instance_SetSequenceOwner(inst, owner);
    // Unlike creation on a layer, the outcome of PreCreate is not looked at here: the initial
    // variables and Create follow in either case.
    Instance_PerformEvent(inst, inst, EVENT_PRECREATE, 0);
    Instance_ApplyInitialVariables(inst, initial);
    inst->flags |= INSTANCE_CREATED;
    Instance_PerformEvent(inst, inst, EVENT_CREATE, 0);
    return inst;
}

// ---- Destruction ------------------------------------------------------------

// The frames a rollback session has confirmed and is on. Without a session
// every frame is confirmed, so a delayed destroy is purged at once.
static int64_t s_confirmedFrame = INT64_MAX, s_currentFrame = 0;
int64_t Room_CurrentRollbackFrame() { return s_currentFrame; }
void World_SetRollbackSession(bool active)
{
    g_WorldState.rollbackRunning = active;
    if (active) g_WorldState.treeSkipMask |= INSTANCE_MANAGED;
    else g_WorldState.treeSkipMask &= ~uint32_t(INSTANCE_MANAGED);
    // Changing the mask does not move instances that are already in the trees, so the trees are
    // rebuilt to bring managed instances out or back in.
    InstanceTree_RebuildAll(true);
}

void World_SetSyncTestDeferral(bool on) { g_WorldState.syncTestDeferral = on; }

void Room_SetRollbackFrames(int64_t current, int64_t confirmed)
{
    s_currentFrame = current;
    s_confirmedFrame = confirmed;
}

void Instance_Destroy(CInstance* inst)
{
    if (!inst || inst->m_kind != OBJKIND_INSTANCE) {
        Error_Raise("not an instance");
        return;
    }
    // The flag is raised before the events, so an instance that destroys itself again in its
    // Destroy or Clean Up event returns here instead of running them without end.
    if (inst->flags & INSTANCE_BEING_DESTROYED) return;
    inst->flags |= INSTANCE_BEING_DESTROYED;
    Instance_PerformEvent(inst, inst, EVENT_DESTROY, 0);
    Instance_PerformEvent(inst, inst, EVENT_CLEANUP, 0);
    // Set only after both events. The instance is neither unlinked nor freed here; it stays on its
    // list until Room_PurgeInstances finds this flag, so pointers to it hold until then.
    inst->flags |= INSTANCE_DESTROYED;
    g_WorldState.destroyedCount += 1;
    g_WorldState.roomListDirty[(inst->flags & INSTANCE_DEACTIVATED) ? 1 : 0] = true;
}

void Instance_ChangeObject(CInstance* inst, int objectIndex, bool performEvents)
{
    if (!ObjectType_Find(objectIndex)) {
        Error_Raise("Asking to change into non-existing object: %d", objectIndex);
        return;
    }
    if (!inst) return;
    // Changing to the object it already has does nothing at all, not even the events.
    if (inst->objectIndex == objectIndex) return;
    if (inst->m_kind != OBJKIND_INSTANCE) {
        Error_Raise("not an instance");
        return;
    }
    if (!performEvents) {
        inst->ChangeObject(objectIndex);
        return;
    }
    // An instance changed from within its own destruction does not run Destroy and Clean Up again,
    // but it still becomes the new object and gets the creation events.
    if (!(inst->flags & INSTANCE_BEING_DESTROYED)) {
        Instance_PerformEvent(inst, inst, EVENT_DESTROY, 0);
        Instance_PerformEvent(inst, inst, EVENT_CLEANUP, 0);
    }
    // The events above belong to the old object and those below to the new one, so the change has
    // to stand between them.
    inst->ChangeObject(objectIndex);
    Instance_PerformEvent(inst, inst, EVENT_PRECREATE, 0);
    Instance_PerformEvent(inst, inst, EVENT_CREATE, 0);
}

// ---- Purge ---------------------------------------------------------------

void Room_PurgeInstances(bool upToCurrentFrame)
{
    CRoom* room = Room_Current;
    if (!room) {
        g_WorldState.destroyedCount = 0;
        return;
    }
    // The limit is exclusive. On frame 120 with frame 115 confirmed, upToCurrentFrame gives 121
    // and takes destructions up to frame 120; otherwise the limit is 115 and frame 114 is the last
    // one taken.
    const int64_t limit = upToCurrentFrame ? s_currentFrame + 1 : s_confirmedFrame;
    if (g_WorldState.delayedDestroyCount > 0) {
        // This pass only runs events and marks instances. Nothing is unlinked until the second
        // pass, so roomNext can be read after the events have run.
        for (CInstance* i = room->activeFirst; i; i = i->roomNext) {
            if (!(i->flags & INSTANCE_DELAYED_DESTROY) || i->destroyFrame >= limit) continue;
            // Instance_Destroy runs both events and does its own counting. The other branch runs
            // Clean Up alone and therefore has to set the flag and raise destroyedCount itself.
            if (i->flags & INSTANCE_DELAYED_RUNS_DESTROY) {
                i->flags &= ~uint32_t(INSTANCE_DELAYED_DESTROY);
                Instance_Destroy(i);
            } else {
                Instance_PerformEvent(i, i, EVENT_CLEANUP, 0);
                i->flags |= INSTANCE_DESTROYED;
                g_WorldState.destroyedCount += 1;
            }
            g_WorldState.delayedDestroyCount -= 1;
        }
    }
    // Taken after the delayed destructions have been added and kept fixed while destroyedCount
    // runs down, so all tests against 250 agree. With 300 destroyed the trees are freed and
    // rebuilt once; with exactly 250 they are updated per instance.
    const int c = g_WorldState.destroyedCount;
    // Many removals at once: throw the trees away and rebuild them once,
    // rather than updating them per instance.
    if (c > 250) InstanceTree_FreeAll();
    // The count ends the search early: with three destroyed instances near the head, the rest of
    // the lists is not visited. It must therefore match the number of flagged instances, or some
    // would stay behind.
    for (int list = 0; list < 2 && g_WorldState.destroyedCount > 0; ++list) {
        CInstance* i = list == 0 ? room->activeFirst : room->inactiveFirst;
        while (i && g_WorldState.destroyedCount > 0) {
            // Read before the deletion, which frees the instance together with its link.
            CInstance* next = i->roomNext;
            if (i->flags & INSTANCE_DESTROYED) {
                // The trees are already gone at this point, so the instance must no longer claim
                // to be in one when it is deleted.
                if (c > 250) i->flags &= ~uint32_t(INSTANCE_IN_TREE);
                Room_DeleteInstance(room, i);
                g_WorldState.destroyedCount -= 1;
            }
            i = next;
        }
    }
    if (c > 250) InstanceTree_RebuildAll(false);
    g_WorldState.destroyedCount = 0;
}

void Room_PurgeDestroyedInstances(void*, uint8_t upToCurrentFrame) { Room_PurgeInstances(upToCurrentFrame != 0); }

// ---- Pending room code, room order, requests ------------------------------

// The pending-room code: a room index or a ROOM_PENDING_ code. The frame
// loop acts on it between frames; events and the error path set it.
static int32_t s_pending = ROOM_PENDING_NONE;
static std::vector<int32_t> s_order;

namespace {
const RoomCameraHooks* s_cameraHooks = nullptr;
const RoomRenderHooks* s_renderHooks = nullptr;
}
// Only the pointer is kept, so the hooks record has to outlive its registration. The same goes for
// the render hooks.
void Room_SetCameraHooks(const RoomCameraHooks* hooks) { s_cameraHooks = hooks; }
const RoomCameraHooks* Room_CameraHooks() { return s_cameraHooks; }
void Room_SetRenderHooks(const RoomRenderHooks* hooks) { s_renderHooks = hooks; }

void Room_LayersStarted(CRoom* room)
{
    if (s_renderHooks && s_renderHooks->started) s_renderHooks->started(room);
    Layers_RoomStarted(room);
}
int32_t Room_Pending() { return s_pending; }
void Room_SetPending(int32_t code) { s_pending = code; }

void Room_SetOrder(const int32_t* order, int count)
{
    // A count of zero or less leaves the order empty; Room_OrderFirst and Room_OrderLast then give
    // -1.
    s_order.assign(order, order + (count > 0 ? count : 0));
}

int32_t Room_OrderFirst() { return s_order.empty() ? -1 : s_order.front(); }
int32_t Room_OrderLast() { return s_order.empty() ? -1 : s_order.back(); }

int32_t g_TransitionKind;

void Room_Goto(int index)
{
    // A game end already asked for wins over a later room change.
    if (s_pending == ROOM_PENDING_GAME_END_AFTER_ERROR || s_pending == ROOM_PENDING_GAME_END) {
        DebugConsole.Output("Unable to change room when exiting the game\n");
        return;
    }
    if (!Room_Exists(index)) {
        // Nothing is left pending while the error unwinds: a script that
        // catches it stays in its room. Only when the error is shown rather
        // than thrown does the game end.
        Error_Raise("Unexisting room number: %d", index);
        s_pending = ROOM_PENDING_GAME_END_AFTER_ERROR;
        return;
    }
    // This only records the request; the room changes when the frame loop acts on it. A later
    // request before then replaces this one.
    s_pending = index;
    g_TransitionKind = 0;
}

static int Room_OrderPosition(int room)
{
    // The first match counts. In the order 4, 7, 4 room 4 is at position 0, so its next room is 7
    // and it has no previous one.
    for (size_t i = 0; i < s_order.size(); ++i)
        if (s_order[i] == room) return int(i);
    return -1;
}

int32_t Room_OrderNeighbour(int room, int step)
{
    const int p = Room_OrderPosition(room);
    if (p < 0 || !Room_Exists(room)) return -1;
    // In the order 4, 7, 9, room 7 with step 1 gives position 2, which is room 9; room 9 with step
    // 1 gives position 3, past the end, so -1.
    const int q = p + step;
    return q >= 0 && q < int(s_order.size()) ? s_order[size_t(q)] : -1;
}

void Room_GotoPrevious()
{
    int p = Room_OrderPosition(Room_CurrentIndex);
    // The first room, and a room outside the order, have no previous room.
    if (p <= 0) {
        Error_Raise("Moving to previous room before the first room.");
        s_pending = ROOM_PENDING_GAME_END_AFTER_ERROR;
        return;
    }
    // Going through Room_Goto keeps its checks: no change while the game is ending, and the room
    // must exist.
    Room_Goto(s_order[size_t(p - 1)]);
}

void Room_GotoNext()
{
    int p = Room_OrderPosition(Room_CurrentIndex);
    // The test for a negative position matters: a room outside the order has -1, and -1 + 1 would
    // otherwise lead to the first room.
    if (p < 0 || p + 1 >= (int)s_order.size()) {
        Error_Raise("Moving to next room after the last room.");
        s_pending = ROOM_PENDING_GAME_END_AFTER_ERROR;
        return;
    }
    Room_Goto(s_order[size_t(p + 1)]);
}

// ---- Game end ----------------------------------------------------------------

bool Room_GameEnding;
// A restart asked for by a debugger skips the game-end scripts; no debugger
// link asks for one yet.
static bool s_debuggerRestartPending = false;
static std::vector<int32_t> s_endScripts;
static bool s_endScriptsRun;

void Room_SetGameEndScripts(const int32_t* codes, int count)
{
    s_endScripts.assign(codes, codes + (count > 0 ? count : 0));
    // A new set of scripts may run again, even if an earlier set already has.
    s_endScriptsRun = false;
}

static CInstance* s_globalDummy;
CInstance* World_GlobalDummy()
{
    // An instance of no object: self and other of code run outside any instance.
    if (!s_globalDummy) s_globalDummy = new CInstance(0, 0, 0, -100, false);
    return s_globalDummy;
}

void World_FreeGlobalDummy()
{
    delete s_globalDummy;
    s_globalDummy = nullptr;
}

void Room_RunGameEnd()
{
    if (s_debuggerRestartPending) return;
    // The guard falls when the scripts are done, also when one of them
    // raises an error that unwinds out of here.
    struct Guard {
        Guard() { Room_GameEnding = true; }
        ~Guard() { Room_GameEnding = false; }
    } guard;
    if (!s_endScriptsRun) {
        s_endScriptsRun = true;   // run once, even when one fails
        for (int32_t code : s_endScripts) {
            // The stored values are code indices, so each gets a code-table slot before the
            // lookup. The creation codes of placed instances are slots already.
            CCodeEntry* entry = CodeTable_Get(CodeTable_Add(code));
            CInstance* g = World_GlobalDummy();
            if (!World_RunCode(entry, g, g)) Error_Raise("%s", "Game end script failed");
        }
    }
    // Also reached on a second call, when the scripts are skipped: the game end is still
    // requested.
    s_pending = ROOM_PENDING_GAME_END;
}

// ---- Persistent instances, room start and end -----------------------------

static int32_t s_persistentCapacity;

static void Persistent_Add(CInstance* inst)
{
    // The capacity doubles from 16, so the 17th carried instance grows the array to 32. It must
    // always describe the current array, which is why Room_EndGame resets both together.
    if (g_WorldState.persistentCount == s_persistentCapacity) {
        int32_t grown = s_persistentCapacity ? s_persistentCapacity * 2 : 16;
        auto* p = static_cast<CInstance**>(MemMgr_Realloc(g_WorldState.persistent, uint64_t(grown) * sizeof(CInstance*)));
        if (!p) return;
        g_WorldState.persistent = p;
        s_persistentCapacity = grown;
    }
    g_WorldState.persistent[g_WorldState.persistentCount++] = inst;
}

static void Broadcast(CRoom* room, int type, int subtype)
{
    // Collected first: events may create or destroy instances.
    std::vector<CInstance*> list;
    for (CInstance* i = room->activeFirst; i; i = i->roomNext) list.push_back(i);
    for (CInstance* i : list)
        if (!(i->flags & INSTANCE_SKIP_MASK)) Instance_PerformEvent(i, i, type, subtype);
}

static const RoomInstanceEntry* Room_FindEntry(const CRoom* room, int id)
{
    for (int i = 0; i < room->entryCount; ++i)
        if (room->entries[i].id == id) return &room->entries[i];
    return nullptr;
}

void Room_Start(int index, bool gameStart)
{
    CRoom* templ = RoomTable_Get(index);
    if (!templ) return;
    std::vector<CRoom*>& running = Room_RunningTable();
    // Starting room 5 with a table of three grows it to six entries; the new ones are null,
    // meaning no running copy.
    if ((int)running.size() <= index) running.resize(size_t(index) + 1, nullptr);
    CRoom* room = running[size_t(index)];
    // Decides what happens only on a first visit: the instances' creation events and the room's
    // creation code. A persistent room that is entered again gets neither.
    const bool fresh = room == nullptr;
    if (fresh) {
        room = CRoom_New();
        running[size_t(index)] = room;
        Room_Current = room;
        Room_CurrentIndex = index;
        room->name = nullptr;
        Room_CopyFrom(room, templ, true);
    } else {
        // A persistent room visited before: its instances come back into the
        // id map and (the active ones) their objects' lists.
        Room_Current = room;
        Room_CurrentIndex = index;
        // Undoes what Room_End did when it put this room aside: active instances return to the id
        // map and their object's list, inactive ones to the id map only.
        for (CInstance* i = room->activeFirst; i; i = i->roomNext) {
            InstanceIdMap_Add(i);
            if (i->objectType) CObjectType::AddInstance(i->objectType, i);
        }
        for (CInstance* i = room->inactiveFirst; i; i = i->roomNext) InstanceIdMap_Add(i);
    }
    // Carried instances join at the head, keeping their order.
    for (int i = g_WorldState.persistentCount - 1; i >= 0; --i) {
        CInstance* inst = g_WorldState.persistent[i];
        Room_LinkActive(room, inst);
        InstanceIdMap_Add(inst);
        if (inst->objectType) CObjectType::AddInstance(inst->objectType, inst);
    }
    g_WorldState.persistentCount = 0;
    Room_LayersStarted(room);
    // Room_End reset the trees, so they are rebuilt here, once the room's own and the carried
    // instances are all on the list.
    InstanceTree_RebuildAll(true);
    Room_PurgeInstances(false);

    if (fresh) {
        for (int n = 0; n < room->creationOrderCount; ++n) {
            const int id = room->creationOrder[n];
            // Looked up by id at each turn, because the events of instances earlier in the order
            // may have removed this one or already brought it to life.
            CInstance* inst = Instance_Find(id);
            if (!inst || (inst->flags & (INSTANCE_CREATED | INSTANCE_SKIP_MASK))) continue;
            const RoomInstanceEntry* e = Room_FindEntry(room, id);
            // A placed entry's code slots take precedence; an instance without an entry brings its
            // own.
            const int32_t preCreate = e ? e->preCreateCode : inst->preCreateCode;
            const int32_t creation = e ? e->creationCode : inst->creationCode;
            Instance_PerformEvent(inst, inst, EVENT_PRECREATE, 0);
            if (preCreate >= 0) World_RunCode(CodeTable_Get(preCreate), inst, inst);
            inst->flags |= INSTANCE_CREATED;
            Instance_PerformEvent(inst, inst, EVENT_CREATE, 0);
            // An instance destroyed during its own Create event does not get its creation code.
            if (creation >= 0 && !(inst->flags & INSTANCE_DESTROYED)) World_RunCode(CodeTable_Get(creation), inst, inst);
        }
    }
    // By now the whole creation pass is over, so Game Start finds every placed instance that
    // survived it already created.
    if (gameStart) Broadcast(room, EVENT_OTHER, OTHER_GAME_START);
    if (fresh && room->creationCode) {
        CInstance* g = World_GlobalDummy();
        World_RunCode(room->creationCode, g, g);
    }
    if (s_cameraHooks) s_cameraHooks->roomStarted();
    Broadcast(room, EVENT_OTHER, OTHER_ROOM_START);
    if (s_renderHooks && s_renderHooks->startEventsDone) s_renderHooks->startEventsDone(room);
    // Removes what the start events destroyed, before the first step of the room.
    Room_PurgeInstances(false);
}

void Room_End(bool gameEnd)
{
    CRoom* room = Room_Current;
    if (!room) return;
    // Events are filtered while a change is pending: the end events run
    // with none, and the code asked for before them is kept.
    const int32_t pending = s_pending;
    s_pending = ROOM_PENDING_NONE;
    if (s_renderHooks && s_renderHooks->endEventsDue) s_renderHooks->endEventsDue(room);
    Broadcast(room, EVENT_OTHER, OTHER_ROOM_END);
    if (gameEnd) {
        Broadcast(room, EVENT_OTHER, OTHER_GAME_END);
        std::vector<CInstance*> keep;
        for (CInstance* i = room->activeFirst; i; i = i->roomNext)
            if (i->flags & INSTANCE_PERSISTENT) keep.push_back(i);
        // Only the persistent instances need this here: they are carried out of the room below,
        // and Room_EndGame later deletes them without events.
        for (CInstance* i : keep) Instance_PerformEvent(i, i, EVENT_CLEANUP, 0);
    }
    s_pending = pending;
    if (s_cameraHooks) s_cameraHooks->roomEnded(room);
    // Comes first so that the lists match the deactivated flags: the carrying pass below walks
    // only the active list, and an instance just activated has to be on it.
    Room_ApplyActivation();
    // With true, delayed destructions up to the current frame are finished too and do not wait for
    // confirmation, as the room is about to be left.
    Room_PurgeInstances(true);
    Layers_RoomEnding(room);
    for (CInstance* i = room->activeFirst; i;) {
        // Removal takes the instance off the list, so its successor is read first.
        CInstance* next = i->roomNext;
        if ((i->flags & INSTANCE_PERSISTENT) && !(i->flags & INSTANCE_SKIP_MASK)) {
            // The instance is only taken out, not deleted. Room_Start later puts it back on a room
            // list, in the id map and on its object's list.
            CRoom_RemoveInstance(room, i, false, false);
            Persistent_Add(i);
        }
        i = next;
    }
    if (room->persistent) {
        // The room keeps its instances, out of reach until it runs again.
        for (int list = 0; list < 2; ++list)
            for (CInstance* i = list ? room->inactiveFirst : room->activeFirst; i; i = i->roomNext) {
                InstanceIdMap_Remove(i);
                Instance_ForgetPending(i);
                InstanceTree_Remove(i);
                // Only active instances are on their object's list, so the inactive ones have
                // nothing to leave there.
                if (i->objectType && !list) CObjectType::RemoveInstance(i->objectType, i);
            }
    } else {
        std::vector<CRoom*>& running = Room_RunningTable();
        // The slot is emptied before the room is deleted, so the table never points to a freed
        // room and the next visit makes a fresh copy. The comparison leaves the slot alone if it
        // holds another room.
        if (Room_CurrentIndex >= 0 && Room_CurrentIndex < (int)running.size() && running[size_t(Room_CurrentIndex)] == room)
            running[size_t(Room_CurrentIndex)] = nullptr;
        CRoom_Delete(room);
    }
    // Room_CurrentIndex is left as it was, so it still names the room that just ended.
    Room_Current = nullptr;
    InstanceTree_ResetAll();
}

void Room_EndGame()
{
    // Has to come first: it runs the last events and moves the persistent instances into the array
    // that is emptied next.
    if (Room_Current) Room_End(true);
    for (int i = 0; i < g_WorldState.persistentCount; ++i) {
        InstanceIdMap_Remove(g_WorldState.persistent[i]);
        delete g_WorldState.persistent[i];
    }
    g_WorldState.persistentCount = 0;
    MemMgr_Free(g_WorldState.persistent);
    g_WorldState.persistent = nullptr;
    s_persistentCapacity = 0;
    std::vector<CRoom*>& running = Room_RunningTable();
    // What remains here are copies of persistent rooms that were left earlier; other rooms were
    // deleted when they ended.
    for (CRoom*& r : running) {
        CRoom_Delete(r);
        r = nullptr;
    }
    running.clear();
    Room_CurrentIndex = -1;
    g_WorldState.firstRoomStarted = false;
    InstanceTree_FreeAll();
}
