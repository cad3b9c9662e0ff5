// Instances: defaults, ids, flags from the object, change of object, copy,
// activation and deactivation, and the per-object instance lists.
#include "WorldFixture.h"
#include "Files/World/WorldState.h"
#include <cmath>

namespace instance_test {
namespace {

using Instances = WorldFixture;

// Adds one for each node that holds the instance, so the result tells a missing entry (0) from a
// duplicate one (2 or more). The tests need both, as an instance should be on a list at most once.
int Count(const InstanceList& list, CInstance* inst)
{
    int n = 0;
    for (InstanceListNode* node = list.first; node; node = node->next) n += node->instance == inst;
    return n;
}

TEST_F(Instances, NewInstanceHasTheDocumentedDefaults)
{
    Object(0);
    CInstance* inst = Make(0, 10, 20);
    EXPECT_EQ(inst->imageSpeed, 1.0f);
    EXPECT_EQ(inst->imageAlpha, 1.0f);
    EXPECT_EQ(inst->imageBlend, 0xFFFFFFu);
    EXPECT_EQ(inst->gravityDirection, 270.0f);
    // An alarm of 0 would not be the resting state; -1 is.
    for (int a : inst->alarm) EXPECT_EQ(a, -1);
    EXPECT_TRUE(inst->flags & INSTANCE_DRAWN_BY_SEQUENCE);
    EXPECT_EQ(inst->layer, -1);
    EXPECT_EQ(inst->xstart, 10.0f);
    EXPECT_EQ(inst->yprevious, 20.0f);
    EXPECT_EQ(inst->m_kind, OBJKIND_INSTANCE);
    // Stops here if there is no prototype, because the next check reads through the pointer.
    ASSERT_NE(inst->m_prototype, nullptr);
    EXPECT_STREQ(inst->m_prototype->m_className, "[[Instance]]");
    EXPECT_GE(inst->m_tableIndex, 0);
}

// An index of 0 does not prove that an instance belongs to object 0. With no object the index also
// reads 0, so the type pointer is what tells them apart, and object 0's list stays empty.
TEST_F(Instances, ObjectIndexMinusOneReadsZeroWithoutType)
{
    Object(0);
    CInstance* inst = Make(-1);
    EXPECT_EQ(inst->objectIndex, 0);
    EXPECT_EQ(inst->objectType, nullptr);
    EXPECT_EQ(ObjectType_Find(0)->familyInstances.count, 0);
}

TEST_F(Instances, IdsComeFromTheCounterAndTheMapFindsThem)
{
    Object(0);
    // The counter holds the last id handed out and is raised before use, so the next two instances
    // get 100011 and 100012.
    Instance_IdCounter = 100010;
    CInstance* a = Make(0);
    CInstance* b = Make(0);
    EXPECT_EQ(a->id, 100011);
    EXPECT_EQ(b->id, 100012);
    EXPECT_EQ(Instance_IdCounter, 100012);
    EXPECT_EQ(Instance_Find(100011), a);
    EXPECT_EQ(Instance_Find(100012), b);
    EXPECT_EQ(Instance_Find(-4), nullptr);
    EXPECT_EQ(Instance_Find(100013), nullptr);
    // Same bucket (ids 512 apart) and the same id twice: the first inserted wins.
    CInstance* c = new CInstance(0, 0, 100011 + 512, 0, false);
    InstanceIdMap_Add(c);
    CInstance* twin = new CInstance(0, 0, 100011, 0, false);
    InstanceIdMap_Add(twin);
    EXPECT_EQ(Instance_Find(100011), a);
    EXPECT_EQ(Instance_Find(100011 + 512), c);
    // Removal goes by record, not by id: once a is out, the same id finds twin.
    InstanceIdMap_Remove(a);
    EXPECT_EQ(Instance_Find(100011), twin);
    // Both leave the map before they are deleted, so it holds no pointer to a freed record. Then a
    // is put back as it was.
    InstanceIdMap_Remove(twin);
    InstanceIdMap_Remove(c);
    delete twin;
    delete c;
    InstanceIdMap_Add(a);
}

// expectSet lists bits that must all be present and expectClear bits that must all be absent. Bits
// in neither are left unchecked.
struct FlagCase { uint32_t objectFlags; uint32_t expectSet; uint32_t expectClear; };
class FlagsFromObject : public WorldFixture, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FlagsFromObject, AreCopiedAtCreation)
{
    Object(0, -1, GetParam().objectFlags);
    CInstance* inst = Make(0);
    // Comparing with the whole mask demands every expected bit; a plain nonzero test would pass
    // with just one of them.
    EXPECT_EQ(inst->flags & GetParam().expectSet, GetParam().expectSet);
    EXPECT_EQ(inst->flags & GetParam().expectClear, 0u);
}

// The first row has no object flags at all, so it shows that a new instance starts with a dirty
// bounding box regardless of its object.
INSTANTIATE_TEST_SUITE_P(Objects, FlagsFromObject, ::testing::Values(
    FlagCase{0, INSTANCE_BBOX_DIRTY, INSTANCE_SOLID | INSTANCE_VISIBLE | INSTANCE_PERSISTENT | INSTANCE_MANAGED},
    FlagCase{OBJECT_SOLID, INSTANCE_SOLID | INSTANCE_BBOX_DIRTY, INSTANCE_VISIBLE},
    FlagCase{OBJECT_VISIBLE | OBJECT_PERSISTENT, INSTANCE_VISIBLE | INSTANCE_PERSISTENT, INSTANCE_SOLID},
    FlagCase{OBJECT_MANAGED, INSTANCE_MANAGED, INSTANCE_VISIBLE}));

TEST_F(Instances, DefaultsAndListsComeFromTheObjectAndItsAncestors)
{
    CObjectType* base = Object(0);
    CObjectType* mid = Object(1, 0);
    CObjectType* leaf = Object(2, 1);
    ASSERT_TRUE(ObjectType_FinishLoad());
    // Set before the instance is made, because these values are taken from the object at creation.
    leaf->depth = -5;
    leaf->maskIndex = 3;
    leaf->spriteIndex = 7;
    CInstance* inst = Make(2);
    EXPECT_EQ(inst->depth, -5.0f);
    EXPECT_EQ(inst->maskIndex, 3);
    EXPECT_EQ(inst->spriteIndex, 7);
    // The own list holds instances of exactly that object. The family list holds those of its
    // descendants too, so the instance is once on each of the three family lists but on a single
    // own list.
    EXPECT_EQ(Count(leaf->ownInstances, inst), 1);
    EXPECT_EQ(Count(mid->ownInstances, inst), 0);
    for (CObjectType* t : {base, mid, leaf}) EXPECT_EQ(Count(t->familyInstances, inst), 1);
    EXPECT_EQ(base->familyInstances.count, 1);
}

TEST_F(Instances, SolidObjectsQueueTheInstanceAsMoved)
{
    // With both flags the instance is linked on the moved list and on the collision list from the
    // start. An object without flags leaves it off the moved list.
    Object(0, -1, OBJECT_SOLID | OBJECT_COLLISION_EVENTS);
    CInstance* inst = Make(0);
    EXPECT_EQ(inst->movedLink.owner, Instance_MovedList());
    EXPECT_EQ(inst->collisionLink.owner, Instance_CollisionList());
    Object(1);
    CInstance* plain = Make(1);
    EXPECT_EQ(plain->movedLink.owner, nullptr);
}

TEST_F(Instances, ChangeOfObjectReachesTheListsBetweenPhases)
{
    CObjectType* a = Object(0, -1, OBJECT_VISIBLE);
    a->depth = 4;
    CObjectType* b = Object(1, -1, OBJECT_SOLID | OBJECT_MANAGED);
    b->depth = 9;
    b->maskIndex = 2;
    CInstance* inst = Make(0);
    // The type, index, solid and visible flags and the mask change at once. The object lists wait
    // for Instance_ApplyObjectChanges, so a walk that is under way does not lose its place in
    // them.
    inst->ChangeObject(1);
    EXPECT_EQ(inst->objectType, b);
    EXPECT_EQ(inst->objectIndex, 1);
    EXPECT_TRUE(inst->flags & INSTANCE_OBJECT_CHANGED);
    EXPECT_TRUE(inst->flags & INSTANCE_SOLID);
    EXPECT_FALSE(inst->flags & INSTANCE_VISIBLE);
    EXPECT_FALSE(inst->flags & INSTANCE_MANAGED);   // managed is not taken from the new object
    EXPECT_EQ(inst->depth, 4.0f);                    // nor the depth
    EXPECT_EQ(inst->maskIndex, 2);
    EXPECT_EQ(Count(a->familyInstances, inst), 1);  // lists move later
    EXPECT_EQ(Count(b->familyInstances, inst), 0);
    EXPECT_TRUE(InstanceArray_Contains(&Instance_ChangedObjects, inst));
    // Three changes in one step still leave a single entry, so the lists are moved once, to the
    // object that was set last.
    inst->ChangeObject(0);
    inst->ChangeObject(1);
    EXPECT_EQ(Instance_ChangedObjects.count, 1);
    Instance_ApplyObjectChanges();
    EXPECT_EQ(Count(a->familyInstances, inst), 0);
    EXPECT_EQ(Count(b->familyInstances, inst), 1);
    EXPECT_EQ(Count(b->ownInstances, inst), 1);
    EXPECT_FALSE(inst->flags & INSTANCE_OBJECT_CHANGED);
    EXPECT_EQ(Instance_ChangedObjects.count, 0);
}

// An instance deleted before its change of object reached the lists must not
// stay on the lists of the object it had at the start of the step.
TEST_F(Instances, DeletingAfterAChangeLeavesNoStaleListEntry)
{
    CObjectType* a = Object(0);
    Object(1);
    CInstance* inst = Make(0);
    inst->ChangeObject(1);
    Room_DeleteInstance(&room, inst);
    EXPECT_EQ(a->familyInstances.count, 0);
    EXPECT_EQ(a->ownInstances.count, 0);
    // An entry left here would make the next Instance_ApplyObjectChanges work on an instance that
    // was already deleted.
    EXPECT_EQ(Instance_ChangedObjects.count, 0);
}

TEST_F(Instances, CopyTakesIdFlagsFieldsAndMembers)
{
    Object(0, -1, OBJECT_VISIBLE);
    CObjectType* other = Object(1);
    CInstance* src = Make(0, 5, 6);
    src->alarm[3] = 12;
    src->imageXScale = 2;
    src->flags |= INSTANCE_PERSISTENT | INSTANCE_IN_SEQUENCE;
    // Gives the source a path state, so the copy has something to duplicate.
    src->SetPathSpeed(3.5f);
    src->layer = 8;
    src->SetSlotReal(100000, 42.0);
    // Starts with another id and another object, so that the copy visibly replaces both.
    CInstance* dst = new CInstance(0, 0, 555, 1, true);
    // A value other than -1 shows that copying resets this cache and does not just leave it alone.
    dst->frameCountCache = 3;
    dst->CopyFrom(src, true);
    EXPECT_EQ(dst->id, src->id);
    EXPECT_EQ(dst->flags, src->flags);
    EXPECT_EQ(dst->frameCountCache, -1.0f);
    EXPECT_EQ(dst->x, 5.0f);
    EXPECT_EQ(dst->alarm[3], 12);
    EXPECT_EQ(dst->imageXScale, 2.0f);
    EXPECT_EQ(dst->layer, 8);
    ASSERT_NE(dst->pathState, nullptr);
    EXPECT_EQ(dst->pathState->pathSpeed, 3.5f);
    EXPECT_EQ(dst->pathState->timelineIndex, -1);
    // The copy has a path state of its own. With a shared one, deleting dst would take it away
    // from src.
    EXPECT_NE(dst->pathState, src->pathState);
    EXPECT_EQ(dst->objectType, src->objectType);
    // The copy changes lists along with its type: it leaves object 1 and joins object 0.
    EXPECT_EQ(Count(other->familyInstances, dst), 0);
    EXPECT_EQ(Count(ObjectType_Find(0)->familyInstances, dst), 1);
    RValue* member = dst->FindOwnSlot(100000);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->real, 42.0);
    EXPECT_NE(member, src->FindOwnSlot(100000));
    delete dst;
    // The two share an id, so taking dst off by id could have removed src. It is still listed
    // exactly once.
    EXPECT_EQ(Count(ObjectType_Find(0)->familyInstances, src), 1);
}

TEST_F(Instances, DeactivationAndActivationMoveBetweenRoomLists)
{
    CObjectType* t = Object(0);
    CInstance* inst = Make(0);
    // Cleared because making the instance may have set them already, which would hide what
    // Deactivate does.
    g_WorldState.roomListDirty[0] = g_WorldState.roomListDirty[1] = false;
    inst->Deactivate();
    EXPECT_TRUE(inst->flags & INSTANCE_DEACTIVATED);
    EXPECT_TRUE(g_WorldState.roomListDirty[0] && g_WorldState.roomListDirty[1]);
    EXPECT_EQ(ActivationSet_At(0), inst);
    g_WorldState.roomListDirty[0] = g_WorldState.roomListDirty[1] = false;
    inst->Deactivate();   // already deactivated: the dirty bytes stay clear
    EXPECT_FALSE(g_WorldState.roomListDirty[0] || g_WorldState.roomListDirty[1]);
    // The second call did not queue the instance again.
    EXPECT_EQ(ActivationSet_Count(), 1);

    // Only here does the instance change lists: it moves from the active to the inactive list,
    // leaves its object's family list and the pending set is emptied.
    Room_ApplyActivation();
    EXPECT_EQ(room.activeCount, 0);
    EXPECT_EQ(room.inactiveFirst, inst);
    EXPECT_TRUE(inst->flags & INSTANCE_IN_INACTIVE_LIST);
    EXPECT_EQ(t->familyInstances.count, 0);
    EXPECT_EQ(ActivationSet_Count(), 0);

    inst->Activate();
    EXPECT_FALSE(inst->flags & INSTANCE_DEACTIVATED);
    ASSERT_EQ(ActivationSet_Count(), 1);
    EXPECT_EQ(ActivationSet_At(0), inst);
    Room_ApplyActivation();
    EXPECT_EQ(room.activeFirst, inst);
    EXPECT_EQ(room.inactiveCount, 0);
    EXPECT_FALSE(inst->flags & INSTANCE_IN_INACTIVE_LIST);
    EXPECT_EQ(t->familyInstances.count, 1);
}

// Both calls fall before the apply, which goes by the state at that moment. The instance therefore
// ends up where it started, listed once.
TEST_F(Instances, ActivateWithinTheSameStepUndoesTheDeactivation)
{
    CObjectType* t = Object(0);
    CInstance* inst = Make(0);
    inst->Deactivate();
    inst->Activate();
    Room_ApplyActivation();
    EXPECT_EQ(room.activeFirst, inst);
    EXPECT_EQ(t->familyInstances.count, 1);
}

TEST_F(Instances, SimpleDrawFlagNeedsTheExactDefaultTransform)
{
    Object(0);
    CInstance* inst = Make(0);
    inst->UpdateSimpleDrawFlag();
    EXPECT_TRUE(inst->flags & INSTANCE_SIMPLE_DRAW);
    // NaN is unequal to every number, including 0, so an exact comparison rejects it. A test for
    // "differs by more than a tolerance" would be false for NaN and let it through.
    inst->imageAngle = NAN;
    inst->UpdateSimpleDrawFlag();
    EXPECT_FALSE(inst->flags & INSTANCE_SIMPLE_DRAW);
    inst->imageAngle = 0;
    // One step below the default 0xFFFFFF, which is enough to lose the flag.
    inst->imageBlend = 0xFFFFFE;
    inst->UpdateSimpleDrawFlag();
    EXPECT_FALSE(inst->flags & INSTANCE_SIMPLE_DRAW);
}

TEST_F(Instances, DestroyedRecordLeavesEveryList)
{
    CObjectType* base = Object(0);
    Object(1, 0);
    ASSERT_TRUE(ObjectType_FinishLoad());
    CInstance* inst = Make(1);
    // Leaves a pending activation entry, so the deletion has to clear that as well as the room and
    // object lists.
    inst->Deactivate();
    Room_DeleteInstance(&room, inst);
    EXPECT_EQ(base->familyInstances.count, 0);
    EXPECT_EQ(ActivationSet_Count(), 0);
    EXPECT_EQ(room.activeCount, 0);
}

} // namespace
} // namespace instance_test

namespace instance_test {
namespace {

// The physics and skeleton modules sit above this one and register hooks.
struct HookLog {
    // The counters are static because the hooks are static functions without a HookLog object to
    // work on. They are not reset, so the checks below use running totals.
    static inline int removed = 0, created = 0, copied = 0, freed = 0;
    static void Remove(CInstance*) { ++removed; }
    // The address of a counter serves as the body. It only has to be non-null, so that the
    // instance counts as having one.
    static void Create(CInstance* i) { ++created; i->physicsBody = &created; }
    // Makes a separate allocation, which Free later deletes. Each instance thus owns its own
    // skeleton.
    static void* Copy(void* s) { ++copied; return new int(*static_cast<int*>(s)); }
    static void Free(void* s) { ++freed; delete static_cast<int*>(s); }
};

TEST_F(Instances, PhysicsAndSkeletonStateGoThroughTheirModules)
{
    InstanceHooks hooks{};
    hooks.removePhysicsBody = HookLog::Remove;
    hooks.createPhysicsBody = HookLog::Create;
    hooks.copySkeleton = HookLog::Copy;
    hooks.freeSkeleton = HookLog::Free;
    InstanceHooks_Set(&hooks);
    Object(0);
    CObjectType* physical = Object(1);
    physical->usesPhysics = true;
    CInstance* inst = Make(0);
    // The instance had no body before, so one is created and none is removed.
    inst->ChangeObject(1);
    EXPECT_EQ(HookLog::created, 1);
    EXPECT_EQ(HookLog::removed, 0);
    // Changing to the same object still rebuilds the body, which raises both totals by one.
    inst->ChangeObject(1);   // the old body goes before the new one is made
    EXPECT_EQ(HookLog::removed, 1);
    EXPECT_EQ(HookLog::created, 2);

    // Allocated with new to match the delete in the Free hook. From here on the instance owns it.
    inst->skeleton = new int(7);
    CInstance* copy = new CInstance(0, 0, 1, 0, false);
    copy->CopyFrom(inst, false);
    ASSERT_NE(copy->skeleton, nullptr);
    EXPECT_NE(copy->skeleton, inst->skeleton);
    EXPECT_EQ(*static_cast<int*>(copy->skeleton), 7);
    // Deleting the copy frees its own skeleton only, which brings the total to 1. The original's
    // follows when the room deletes it.
    delete copy;
    EXPECT_EQ(HookLog::freed, 1);
    Room_DeleteInstance(&room, inst);
    EXPECT_EQ(HookLog::freed, 2);
    // Two instances are gone but the total rose only from 1 to 2, so the copy did not remove the
    // original's body.
    EXPECT_EQ(HookLog::removed, 2);   // the body leaves the world with the instance
    // Unregisters the hooks so that later tests do not call into HookLog.
    InstanceHooks_Set(nullptr);
}

} // namespace
} // namespace instance_test
