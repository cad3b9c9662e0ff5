// The instance lifecycle built-ins: creation, copy, destruction, change of
// object, the position tests and actions, and deactivation and activation by
// object, region or all at once.
#include "Files/World/InstanceBuiltinsCommon.h"
#include "Files/World/EventDispatch.h"
#include "Files/World/InstanceGeometry.h"
#include "Files/World/InstanceIterator.h"
#include "Files/World/InstanceTree.h"
#include "Files/World/Room.h"
#include "Files/Layers/Structure/LayerStructure.h"
#include "Files/Script/Script.h"
#include "Files/World/WorldState.h"

namespace {

// Protection needs a managed object type, the guard switched on and a read-only depth above zero.
// The depth is compared as a count, so going from 2 back to 1 still protects. An instance without
// an object type is not protected.
bool ManagedProtected(const CInstance* inst)
{
    return inst->objectType && (inst->objectType->flags & OBJECT_MANAGED) && g_VariableAccess.managedGuardOn &&
           g_VariableAccess.managedReadOnlyDepth > 0;
}

// The optional struct of the creation built-ins (a struct or undefined).
CScriptObject* InitialStruct(int argc, RValue* args)
{
    // The count is tested first because args[4] exists only from five arguments on. An explicit
    // undefined is the same as leaving the struct out.
    if (argc < 5 || args[4].Kind() == VALUE_UNDEFINED) return nullptr;
    if (args[4].Kind() != VALUE_OBJECT) {
        Error_Raise("argument 5 needs to be a struct");
        return nullptr;
    }
    return args[4].obj;
}

// The activation paths test these bits so that an instance already destroyed, or waiting for its
// delayed destruction, is not woken again.
constexpr uint32_t kGoneOrDelayed = INSTANCE_DESTROYED | INSTANCE_DELAYED_DESTROY;


// Deactivation of one instance, shared by the deactivation built-ins.
void DeactivateOne(CInstance* inst) { inst->Deactivate(); }

// The activation region and its side, stored by the region built-ins.
struct Region {
    // These are absolute edges, not a position with a size.
    float left, top, right, bottom;
    // True picks the instances that touch the region, false those wholly outside it.
    bool  inside;
};
// The list builders take a plain function pointer with no context argument, so the region reaches
// the callbacks through this variable. It has to be filled before ForList is called.
Region s_region;

Region ReadRegion(RValue* args)
{
    Region r;
    // Arguments 2 and 3 are a width and a height: 10, 20, 100, 50 gives left 10, top 20, right 110
    // and bottom 70.
    r.left = Arg_GetFloat(args, 0);
    r.top = Arg_GetFloat(args, 1);
    r.right = r.left + Arg_GetFloat(args, 2);
    r.bottom = r.top + Arg_GetFloat(args, 3);
    r.inside = Arg_GetBool(args, 4);
    return r;
}

bool BoxOutside(CInstance* inst, const Region& r)
{
    // The box is refreshed first because it may be stale. The comparisons are strict, so touching
    // edges do not count as outside: with a region ending at 110, a box starting at 110 is still
    // in.
    Instance_RefreshBox(inst);
    return r.left > inst->bboxRight || inst->bboxLeft > r.right || r.top > inst->bboxBottom || inst->bboxTop > r.bottom;
}

void DeactivateIfInRegion(CInstance* inst)
{
    if (inst->flags & INSTANCE_SKIP_MASK) return;
    // The inequality selects the wanted side. With inside true a box that touches the region has
    // outside false, the two differ and it is deactivated; with inside false a box beyond the
    // region is. A box straddling the edge counts as inside.
    if (BoxOutside(inst, s_region) != s_region.inside) DeactivateOne(inst);
}

void ActivateIfInRegion(CInstance* inst)
{
    bool outside;
    // An instance without a mask sprite is judged by its position instead of its box, with points
    // on the region's edge counted as inside.
    if (Instance_MaskSprite(inst)) {
        outside = BoxOutside(inst, s_region);
    } else {
        const Region& r = s_region;
        outside = inst->y > r.bottom || r.top > inst->y || inst->x > r.right || inst->x < r.left;
    }
    // The side test is the same as in DeactivateIfInRegion, but here it is joined by the state
    // tests that keep active, destroyed and delayed instances out.
    if (outside != s_region.inside && (inst->flags & INSTANCE_DEACTIVATED) && !(inst->flags & kGoneOrDelayed))
        inst->Activate();
}

void ActivateIfDeactivated(CInstance* inst)
{
    if ((inst->flags & INSTANCE_DEACTIVATED) && !(inst->flags & kGoneOrDelayed)) inst->Activate();
}

// Carries the object to the callback in the same way as s_region, so it must be set just before
// the walk.
int s_activateTarget;
void ActivateIfOfTarget(CInstance* inst)
{
    if (Instance_MatchesObject(inst, s_activateTarget)) ActivateIfDeactivated(inst);
}

// Walks a list builder of the room with a function.
void ForList(CInstance** (*list)(int, void (*)(CInstance*), int*), int space, void (*fn)(CInstance*))
{
    // The returned array and the count are dropped; the walk is made for the calls to fn.
    int count = 0;
    list(space, fn, &count);
}

// A space argument is read only at the built-in's full argument count.
int SpaceArg(int argc, RValue* args, int full)
{
    // With full at 2, a call with two arguments reads args[1] and a call with one gets 3, the
    // value that F_InstanceDeactivateObject treats as no filter on the space.
    return argc == full ? Arg_GetInt32(args, full - 1) : 3;
}

} // namespace

// Each matching instance is skipped, destroyed at once or marked for delayed destruction. force
// overrides the delay but not the managed guard, and performEvents decides whether the destroy
// path with its events is taken.
void Instance_DestroyTargets(CInstance* self, CInstance* other, int target, bool performEvents, bool force)
{
    InstanceIterator it;
    for (InstanceIterator_Init(&it, target, self, other, false); CScriptObject* c = InstanceIterator_Current(&it);
         InstanceIterator_Advance(&it)) {
        CInstance* inst = Instance_From(c);
        // The iterator yields script objects, and one that is not an instance is passed over.
        if (!inst) continue;
        // A protected instance ends the whole walk, not just its own turn; instances handled
        // before it stay destroyed.
        if (ManagedProtected(inst)) {
            Error_Raise("Unable to destroy managed object during draw or destroy event and before the rollback start "
                        "event.");
            return;
        }
        // Skipping destroyed instances keeps destroyedCount from counting one twice when the same
        // target is destroyed again.
        if (inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) continue;
        // Destruction is put off only for a managed instance during a rollback or sync test, and
        // only when not forced.
        if (force || !(inst->flags & INSTANCE_MANAGED) || !(g_WorldState.rollbackRunning || g_WorldState.syncTestDeferral)) {
            if (performEvents) {
                Instance_Destroy(inst);
            } else {
                // Clean Up runs even when the other events are declined, and before the flag is
                // set, so its code still sees the instance as not destroyed.
                Instance_PerformEvent(inst, inst, EVENT_CLEANUP, 0);
                inst->flags |= INSTANCE_DESTROYED;
                g_WorldState.destroyedCount += 1;
            }
            continue;
        }
        // A repeated request keeps the first destroyFrame and does not raise the count again.
        if (inst->flags & INSTANCE_DELAYED_DESTROY) continue;
        g_WorldState.delayedDestroyCount += 1;
        inst->destroyFrame = Room_CurrentRollbackFrame();
        inst->flags |= INSTANCE_DELAYED_DESTROY;
        // The choice about events is kept in a flag because the destruction itself comes later;
        // the else branch removes a bit left from before.
        if (performEvents) inst->flags |= INSTANCE_DELAYED_RUNS_DESTROY;
        else inst->flags &= ~INSTANCE_DELAYED_RUNS_DESTROY;
    }
}

// ---- Creation ------------------------------------------------------------------

INSTANCE_BUILTIN(F_InstanceCreateDepth)
{
    (void)self; (void)other;
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    // The depth arrives as a double and goes through Collision_SaturateInt, since a plain cast of
    // a value beyond the int range is undefined in C++.
    const int depth = Collision_SaturateInt(Arg_GetReal(args, 2), 0);
    const int obj = Arg_GetInt32(args, 3);
    CScriptObject* initial = InitialStruct(argc, args);
    CInstance* inst = Instance_CreateDepth(obj, x, y, depth, nullptr, initial);
    // A failed creation returns an instance reference with index -1, so the result has the same
    // kind either way.
    result = inst ? InstanceRef(inst) : RValue_Ref(REFTAG_INSTANCE, -1);
}

INSTANCE_BUILTIN(F_InstanceCreateLayer)
{
    (void)self; (void)other;
    // Set first so that the error returns below, and a null instance at the end, leave no one as
    // the result.
    result = NoOne();
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    const int obj = Arg_GetInt32(args, 3);
    CScriptObject* initial = InitialStruct(argc, args);
    CInstance* inst;
    // A string is looked up as a layer name in the current room. Anything else is taken as a layer
    // id, with a reference giving its index directly.
    if (args[2].Kind() == VALUE_STRING) {
        // The object is checked before the layer, so when both are wrong the object is the one
        // reported.
        if (!ObjectType_Find(obj)) {
            Error_Raise("Creating instance for non-existing object: %d", obj);
            return;
        }
        const char* name = RValue_StringText(&args[2]);
        CLayer* layer = RoomFindLayerByName(Room_Current, name ? name : "");
        if (!layer) {
            Error_Raise("instance_create_layer :: specified layer \"%s\" does not exist", name ? name : "");
            return;
        }
        inst = Instance_CreateOnLayerWithEvents(obj, x, y, layer, nullptr, initial);
    } else {
        const int layer = args[2].Kind() == VALUE_REF ? RValue_RefIndex(&args[2]) : RValue_ToInt32(&args[2]);
        inst = Instance_CreateLayer(obj, x, y, layer, nullptr, initial);
    }
    if (inst) result = InstanceRef(inst);
}

INSTANCE_BUILTIN(F_InstanceCopy)
{
    (void)other; (void)argc;
    // Without a room the result is the plain number -1, while the later failure leaves NoOne.
    if (!Room_Current) {
        result = RValue_Number(-1);
        return;
    }
    result = NoOne();
    CInstance* source = Instance_From(self);
    if (!source) {
        Error_Raise("instance_copy : source is not an instance");
        return;
    }
    const bool events = Arg_GetBool(args, 0);
    auto* copy = new CInstance(source->x, source->y, Instance_NextId(), source->objectIndex, true);
    // CopyFrom takes over the source's state, so the fresh id is saved before it and written back
    // after it; two instances must not share an id.
    const int id = copy->id;
    copy->CopyFrom(source, true);
    copy->id = id;
    // The copy has not joined a layer yet, so the flag is cleared before Instance_AddToRoom sees
    // the instance.
    copy->flags &= ~uint32_t(INSTANCE_ON_LAYER);
    Instance_AddToRoom(copy);
    // The order is Pre-Create, the created flag, then Create, so Create code already finds the
    // flag set. Without events this function does not set it.
    if (events) {
        Instance_PerformEvent(copy, copy, EVENT_PRECREATE, 0);
        copy->flags |= INSTANCE_CREATED;
        Instance_PerformEvent(copy, copy, EVENT_CREATE, 0);
    }
    result = InstanceRef(copy);
}

// ---- Destruction and change -------------------------------------------------------

INSTANCE_BUILTIN(F_InstanceDestroy)
{
    result = RValue_Undefined();
    // With no arguments the target stays -1, the caller itself, which the iterator resolves from
    // self.
    int target = -1;
    bool events = true;
    if (argc >= 1) {
        const RValue* v = &args[0];
        // An instance passed as an object is turned into its id, a reference into its index, and
        // anything else into an integer, so the iterator gets one kind of target.
        CInstance* held = v->Kind() == VALUE_OBJECT ? Instance_From(v->obj) : nullptr;
        target = held ? held->id : (v->Kind() == VALUE_REF ? RValue_RefIndex(v) : RValue_ToInt32(v));
    }
    if (argc >= 2) events = Arg_GetBool(args, 1);
    Instance_DestroyTargets(self, other, target, events, false);
}

INSTANCE_BUILTIN(F_InstanceChange)
{
    (void)other; (void)argc;
    result = RValue_Undefined();
    CInstance* inst = InstanceBuiltins_Self(self, "instance_change() can only be called from an instance\n");
    if (!inst) return;
    if (ManagedProtected(inst)) {
        Error_Raise("Unable to change managed object: %s", g_VariableAccess.managedReadOnlyReason);
        return;
    }
    Instance_ChangeObject(inst, Arg_GetInt32(args, 0), Arg_GetBool(args, 1));
}

INSTANCE_BUILTIN(F_InstanceIdGet)
{
    (void)self; (void)other; (void)argc;
    result = NoOne();
    const int n = Arg_GetInt32(args, 0);
    if (!Room_Current) return;
    int count = 0;
    // The callback is null because only the list and its length are wanted. With 5 active
    // instances n may be 0 to 4; a negative or larger n leaves NoOne.
    CInstance** list = Room_GetActiveInstanceList(3, nullptr, &count);
    if (n >= 0 && n < count) result = InstanceRef(list[n]);
}

// ---- Position tests and actions ---------------------------------------------------

INSTANCE_BUILTIN(F_PositionDestroy)
{
    (void)self; (void)other; (void)argc;
    result = RValue_Undefined();
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    if (!Room_Current) return;
    for (CInstance* i = Room_Current->activeFirst; i;) {
        // The link is read before the instance is destroyed, so the walk does not depend on what
        // that does to the instance's place in the list.
        CInstance* next = i->roomNext;
        if (!(i->flags & INSTANCE_SKIP_MASK) && Instance_CollisionPoint(i, x, y, true)) Instance_Destroy(i);
        i = next;
    }
}

INSTANCE_BUILTIN(F_PositionChange)
{
    (void)self; (void)other; (void)argc;
    result = RValue_Undefined();
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    const int obj = Arg_GetInt32(args, 2);
    const bool events = Arg_GetBool(args, 3);
    // Checked once ahead of the walk, so a bad object is reported even when nothing lies at the
    // point.
    if (!ObjectType_Find(obj)) {
        Error_Raise("Asking to change into non-existing object: %d", obj);
        return;
    }
    if (!Room_Current) return;
    for (CInstance* i = Room_Current->activeFirst; i;) {
        // Read ahead as in F_PositionDestroy, because changing the object may run events that
        // alter the instance.
        CInstance* next = i->roomNext;
        if (!(i->flags & INSTANCE_SKIP_MASK) && Instance_CollisionPoint(i, x, y, true))
            Instance_ChangeObject(i, obj, events);
        i = next;
    }
}

INSTANCE_BUILTIN(F_PositionEmpty)
{
    (void)other; (void)argc;
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    // Empty is the starting answer, and it stands when there is no current room.
    result = RValue_Number(1);
    if (!Room_Current) return;
    const int space = InstanceBuiltins_CallerSpace(self);
    for (CInstance* i = Room_Current->activeFirst; i; i = i->roomNext) {
        // Only instances in the caller's collision space can make the position occupied;
        // position_destroy and position_change apply no such filter.
        if ((i->flags & INSTANCE_SKIP_MASK) || Instance_CollisionSpace(i) != space) continue;
        if (Instance_CollisionPoint(i, x, y, true)) {
            result = RValue_Number(0);
            return;
        }
    }
}

INSTANCE_BUILTIN(F_PositionMeeting)
{
    (void)argc;
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    result = RValue_Number(0);
    auto pointOnTarget = [&](int target) {
        // Self and other are swapped for their ids and then take the single-instance path below.
        // If the caller is no instance the target stays negative, finds no object type and gives
        // false.
        if (target == -1 && Instance_From(self)) target = Instance_From(self)->id;
        else if (target == -2 && Instance_From(other)) target = Instance_From(other)->id;
        if (!Room_Current) return false;
        auto hit = [&](CInstance* i) { return !(i->flags & INSTANCE_SKIP_MASK) && Instance_CollisionPoint(i, x, y, true); };
        if (target == COLLISION_TARGET_ALL) {
            for (CInstance* i = Room_Current->activeFirst; i; i = i->roomNext)
                if (hit(i)) return true;
            return false;
        }
        // Ids start at COLLISION_FIRST_INSTANCE_ID, so smaller non-negative targets are object
        // indices, tested through the type's familyInstances list.
        if (target >= COLLISION_FIRST_INSTANCE_ID) {
            CInstance* i = Instance_Find(target);
            return i && hit(i);
        }
        CObjectType* t = target >= 0 ? ObjectType_Find(target) : nullptr;
        for (InstanceListNode* n = t ? t->familyInstances.first : nullptr; n; n = n->next)
            if (hit(n->instance)) return true;
        return false;
    };
    auto one = [&](const RValue* v) {
        // The tag decides the test: a tilemap reference is checked against its tiles, an instance
        // or object reference through pointOnTarget. A plain number skips the tag check.
        if (v->Kind() == VALUE_REF) {
            const int tag = RValue_RefTag(v);
            if (tag == REFTAG_TILEMAP) return Tilemap_CollidePoint(x, y, RValue_RefIndex(v));
            if (tag != REFTAG_INSTANCE && tag != REFTAG_OBJECT)
                Error_Raise("position_meeting being called with handle that isn't a tilemap, instance or object");
            return pointOnTarget(RValue_RefIndex(v));
        }
        return pointOnTarget(RValue_ToInt32(v));
    };
    const RValue* target = &args[2];
    if (target->Kind() == VALUE_ARRAY) {
        const ScriptArray* a = target->arr;
        // The first hit ends the search with 1. A null array or null element storage stops the
        // loop at once and leaves 0.
        for (int i = 0; a && a->elements && i < a->length; ++i)
            if (one(&a->elements[i])) {
                result = RValue_Number(1);
                return;
            }
        return;
    }
    result = RValue_Number(one(target) ? 1 : 0);
}

// ---- Deactivation and activation ------------------------------------------------------

INSTANCE_BUILTIN(F_InstanceDeactivateAll)
{
    (void)other;
    result = RValue_Undefined();
    const bool notme = Arg_GetBool(args, 0);
    // The caller is deactivated with the rest and brought back afterwards when notme is set, since
    // the callback has no way to know who called.
    ForList(Room_GetActiveInstanceList, SpaceArg(argc, args, 2), DeactivateOne);
    CInstance* inst = Instance_From(self);
    if (notme && inst && !(inst->flags & kGoneOrDelayed)) inst->Activate();
}

INSTANCE_BUILTIN(F_InstanceDeactivateObject)
{
    result = RValue_Undefined();
    const int obj = Arg_GetInt32(args, 0);
    const int space = SpaceArg(argc, args, 2);
    InstanceIterator it;
    for (InstanceIterator_Init(&it, obj, self, other, false); CScriptObject* c = InstanceIterator_Current(&it);
         InstanceIterator_Advance(&it)) {
        CInstance* inst = Instance_From(c);
        // Targets come from the iterator here, not from a space's list, so the skip flags and the
        // space have to be tested for each one.
        if (!inst || (inst->flags & INSTANCE_SKIP_MASK)) continue;
        if (space != 3 && Instance_CollisionSpace(inst) != space) continue;
        DeactivateOne(inst);
    }
}

INSTANCE_BUILTIN(F_InstanceDeactivateRegion)
{
    (void)other;
    result = RValue_Undefined();
    s_region = ReadRegion(args);
    const bool notme = Arg_GetBool(args, 5);
    ForList(Room_GetActiveInstanceList, SpaceArg(argc, args, 7), DeactivateIfInRegion);
    CInstance* inst = Instance_From(self);
    // The caller is reactivated only if it is actually deactivated, as the region may not have
    // reached it.
    if (notme && inst && (inst->flags & INSTANCE_DEACTIVATED) && !(inst->flags & kGoneOrDelayed)) inst->Activate();
}

INSTANCE_BUILTIN(F_InstanceActivateAll)
{
    (void)self; (void)other;
    result = RValue_Undefined();
    ForList(Room_GetInactiveInstanceList, SpaceArg(argc, args, 1), [](CInstance* i) {
        // Comparing the masked flags with INSTANCE_DEACTIVATED tests two things at once: that bit
        // is set and both destruction bits are clear.
        if ((i->flags & (kGoneOrDelayed | INSTANCE_DEACTIVATED)) == INSTANCE_DEACTIVATED) i->Activate();
    });
}

INSTANCE_BUILTIN(F_InstanceActivateObject)
{
    result = RValue_Undefined();
    const int target = Arg_GetInt32(args, 0);
    const int space = SpaceArg(argc, args, 2);
    // Self and other are taken straight from the call. The space argument has no effect on them or
    // on a target given as an instance id.
    if (target == -1 || target == -2) {
        if (CInstance* i = Instance_From(target == -1 ? self : other)) ActivateIfDeactivated(i);
    } else if (target == COLLISION_TARGET_ALL) {
        ForList(Room_GetInactiveInstanceList, space, ActivateIfDeactivated);
    } else if (target > 99999) {
        if (CInstance* i = Instance_Find(target)) ActivateIfDeactivated(i);
    } else {
        // The object must be stored before the walk, because ActivateIfOfTarget reads it from
        // there.
        s_activateTarget = target;
        ForList(Room_GetInactiveInstanceList, space, ActivateIfOfTarget);
    }
}

INSTANCE_BUILTIN(F_InstanceActivateRegion)
{
    (void)self; (void)other;
    result = RValue_Undefined();
    // The region is stored before ForList runs its callback. The space is the sixth argument here,
    // against the seventh in the deactivating version, as there is no notme.
    s_region = ReadRegion(args);
    ForList(Room_GetInactiveInstanceList, SpaceArg(argc, args, 6), ActivateIfInRegion);
}
