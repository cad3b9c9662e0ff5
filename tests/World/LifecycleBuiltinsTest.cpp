// The lifecycle built-ins called as the interpreter calls them: destruction
// with and without events and during a rollback game, copies, deactivation
// and activation by region, object and all, and the space argument.
#include "WorldFixture.h"
#include "Files/World/InstanceBuiltinsCommon.h"
#include "Files/World/InstanceGeometry.h"
#include "tests/World/WorldMasks.h"
#include "Files/World/InstanceTree.h"
#include "Files/World/WorldState.h"
#include <map>
#include <string>
#include <vector>

namespace lifecycle_builtins_test {
namespace {

// (instance id, event type) of each event the dispatcher ran.
std::vector<std::pair<int, int>> Events()
{
    // The dispatcher's list grows until a test clears it, so a test that looks at a second call
    // clears RanEvents() first. The order is the order in which the events ran, and the tests
    // compare it exactly.
    std::vector<std::pair<int, int>> out;
    for (const RanEvent& e : RanEvents()) out.push_back({e.id, e.type});
    return out;
}
// This lives as long as the program, so the fixture empties it before and after every test.
WorldMasks g_lifeMasks;

// Object 1 descends from object 0, and only object 0 has recorded events. Events seen on an
// instance of object 1 therefore arrive by inheritance. Boxed instances use sprite 0, whose mask
// is set up here; those from Make alone have no sprite and no box.
struct Lifecycle : WorldFixture {
    void SetUp() override
    {
        WorldFixture::SetUp();
        g_lifeMasks.clear();
        // A solid mask of 10 x 10 pixels in one frame, one byte for each pixel. right and bottom
        // name the last pixel, 9, and not the size.
        SpriteMask& m = g_lifeMasks[0];
        m.width = m.height = 10;
        m.right = m.bottom = 9;
        m.frameCount = 1;
        m.masks.assign(1, std::vector<uint8_t>(100, 1));
        CObjectType* base = Object(0);
        // The events are added before ObjectType_FinishLoad, so that object 1 can take them over
        // from its parent.
        for (int type : {EVENT_CREATE, EVENT_DESTROY, EVENT_CLEANUP, EVENT_PRECREATE}) RecordedEvent(base, type, 0);
        Object(1, 0);
        ASSERT_TRUE(ObjectType_FinishLoad());
    }
    void TearDown() override
    {
        // The rollback test leaves this switched on. If it stayed so, destroying a managed
        // instance in a later test would be put off instead of done.
        g_WorldState.rollbackRunning = false;
        g_lifeMasks.clear();
        WorldFixture::TearDown();
        InstanceTree_FreeAll();
    }
    // The sprite is written straight into the field, past the script setter, so the box has to be
    // marked stale by hand.
    CInstance* Boxed(int object, float x, float y)
    {
        CInstance* i = Make(object, x, y);
        i->spriteIndex = 0;
        i->flags |= INSTANCE_BBOX_DIRTY;
        return i;
    }
    // Calls a handler with numbers as its arguments.
    static RValue Call(BuiltinHandler h, CInstance* self, std::vector<double> numbers)
    {
        // The arguments are numbers only, and yes or no is passed as 1 or 0. The result starts as
        // undefined, so a handler that sets none answers undefined.
        std::vector<RValue> args;
        for (double n : numbers) args.push_back(RValue_Number(n));
        RValue result = RValue_Undefined();
        h(result, self, nullptr, int(args.size()), args.data());
        return result;
    }
};

TEST_F(Lifecycle, DestroyWithAndWithoutEvents)
{
    CInstance* a = Make(0);
    CInstance* b = Make(0);
    for (CInstance* i : {a, b}) i->flags |= INSTANCE_CREATED;   // Clean Up runs only after Create
    // Without arguments the calling instance itself is destroyed, and Destroy runs before Clean
    // Up.
    Call(F_InstanceDestroy, a, {});
    EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{{a->id, EVENT_DESTROY}, {a->id, EVENT_CLEANUP}}));
    EXPECT_TRUE(a->flags & INSTANCE_DESTROYED);
    RanEvents().clear();
    // The arguments are the instance to destroy and whether its events run. A 0 leaves out
    // Destroy, but Clean Up runs all the same.
    Call(F_InstanceDestroy, a, {double(b->id), 0});
    EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{{b->id, EVENT_CLEANUP}}));
    EXPECT_TRUE(b->flags & INSTANCE_DESTROYED);
}

TEST_F(Lifecycle, ManagedInstanceDuringARollbackGameWaitsForThePurge)
{
    CInstance* a = Make(0);
    a->flags |= INSTANCE_MANAGED;
    g_WorldState.rollbackRunning = true;
    // The count is global, so the test compares with the value found here and puts it back at the
    // end.
    const int delayedBefore = g_WorldState.delayedDestroyCount;
    Call(F_InstanceDestroy, a, {});
    // Nothing happens to the instance yet: it is only flagged and counted. The second flag
    // remembers that its Destroy event was asked for.
    EXPECT_TRUE(RanEvents().empty());
    EXPECT_FALSE(a->flags & INSTANCE_DESTROYED);
    EXPECT_TRUE(a->flags & INSTANCE_DELAYED_DESTROY);
    EXPECT_TRUE(a->flags & INSTANCE_DELAYED_RUNS_DESTROY);
    EXPECT_EQ(g_WorldState.delayedDestroyCount, delayedBefore + 1);
    // A second destroy does not count it again.
    Call(F_InstanceDestroy, a, {});
    EXPECT_EQ(g_WorldState.delayedDestroyCount, delayedBefore + 1);
    g_WorldState.delayedDestroyCount = delayedBefore;
}

TEST_F(Lifecycle, CopyWithoutEventsHasNoCreatedFlag)
{
    CInstance* a = Make(0, 5, 6);
    // The argument says whether the copy runs its events. With 0 the copy gets the position and
    // the object, but neither events nor the created flag.
    const RValue r = Call(F_InstanceCopy, a, {0});
    ASSERT_EQ(RValue_RefTag(&r), REFTAG_INSTANCE);
    // The handler answers a reference, so the copy is looked up by the index in it. The tag is
    // checked first, because a plain number would carry no such index.
    CInstance* copy = Instance_Find(RValue_RefIndex(&r));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, a);
    EXPECT_EQ(copy->x, 5);
    EXPECT_EQ(copy->objectIndex, 0);
    EXPECT_FALSE(copy->flags & INSTANCE_CREATED);
    EXPECT_TRUE(RanEvents().empty());
    const RValue withEvents = Call(F_InstanceCopy, a, {1});
    CInstance* second = Instance_Find(RValue_RefIndex(&withEvents));
    EXPECT_TRUE(second->flags & INSTANCE_CREATED);
    // PreCreate and Create run on the copy and not on the instance it was taken from.
    EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{{second->id, EVENT_PRECREATE}, {second->id, EVENT_CREATE}}));
}

// instance_create_depth: PreCreate, flag 0x4, Create, and the instance;
// outside a room it makes nothing and answers the index -1. instance_change
// with events runs the old object's Destroy and Clean Up and the new one's
// PreCreate and Create, without them only the object changes. instance_copy
// outside a room answers the number -1.
TEST_F(Lifecycle, CreateChangeAndCopyOutsideARoom)
{
    // The arguments are x, y, depth and object.
    const RValue made = Call(F_InstanceCreateDepth, nullptr, {10, 20, -5, 1});
    ASSERT_EQ(RValue_RefTag(&made), REFTAG_INSTANCE);
    CInstance* inst = Instance_Find(RValue_RefIndex(&made));
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->objectIndex, 1);
    EXPECT_EQ(inst->x, 10);
    EXPECT_EQ(inst->depth, -5);
    EXPECT_TRUE(inst->flags & INSTANCE_CREATED);
    EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{{inst->id, EVENT_PRECREATE}, {inst->id, EVENT_CREATE}}));
    Room_Current = nullptr;
    const RValue none = Call(F_InstanceCreateDepth, nullptr, {0, 0, 0, 1});
    // The room is put back right after the call and before the checks, so a failed check cannot
    // leave the rest of the test without a room.
    Room_Current = &room;
    EXPECT_EQ(RValue_RefTag(&none), REFTAG_INSTANCE);
    EXPECT_EQ(RValue_RefIndex(&none), -1);

    RanEvents().clear();
    // The arguments are the new object and whether events run. The first pair of events belongs to
    // object 1, the second to object 0, all on the same instance and id.
    Call(F_InstanceChange, inst, {0, 1});
    EXPECT_EQ(inst->objectIndex, 0);
    EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{{inst->id, EVENT_DESTROY}, {inst->id, EVENT_CLEANUP},
                                                           {inst->id, EVENT_PRECREATE}, {inst->id, EVENT_CREATE}}));
    RanEvents().clear();
    Call(F_InstanceChange, inst, {1, 0});
    EXPECT_EQ(inst->objectIndex, 1);
    EXPECT_TRUE(RanEvents().empty());

    Room_Current = nullptr;
    const RValue copy = Call(F_InstanceCopy, inst, {1});
    Room_Current = &room;
    EXPECT_EQ(copy.Kind(), VALUE_NUMBER);
    EXPECT_EQ(copy.real, -1);
}

// One instance and the flag it should carry after the call; inside says which side of the region
// is deactivated.
struct RegionRow {
    const char* what;
    float x, y;        // a 10 x 10 box at (x, y)
    bool inside;
    bool deactivated;
};

TEST_F(Lifecycle, DeactivateRegionTouchingEdgesBothWays)
{
    // Region (100, 100) to (150, 150).
    const RegionRow rows[] = {
        {"inside, inside", 120, 120, true, true},
        {"touching the right edge, inside", 150, 120, true, true},
        {"touching the left edge, inside", 90, 120, true, true},
        {"beyond the right edge, inside", 151, 120, true, false},
        {"beyond the right edge, outside", 151, 120, false, true},
        {"inside, outside", 120, 120, false, false},
    };
    for (const RegionRow& r : rows) {
        CInstance* i = Boxed(0, r.x, r.y);
        // The region is given as left, top, width and height, so 100 + 50 puts the far edges at
        // 150. A box at x = 90 is 10 wide and ends at 100, so it still touches; one at 151 starts
        // past 150 and counts as outside.
        Call(F_InstanceDeactivateRegion, nullptr, {100, 100, 50, 50, double(r.inside), 0});
        EXPECT_EQ(bool(i->flags & INSTANCE_DEACTIVATED), r.deactivated) << r.what;
        // The instance and the pending activation go away together, so each row starts with
        // neither left over from the one before.
        Room_DeleteInstance(&room, i);
        ActivationSet_Clear();
    }
}

TEST_F(Lifecycle, DeactivateAllNotMeAndActivateByRegionAndObject)
{
    CInstance* self = Boxed(0, 0, 0);
    CInstance* other = Boxed(1, 500, 500);
    CInstance* bare = Make(1, 120, 120);   // no sprite: tested by its position
    // The 1 spares the calling instance.
    Call(F_InstanceDeactivateAll, self, {1});
    EXPECT_FALSE(self->flags & INSTANCE_DEACTIVATED);
    EXPECT_TRUE(other->flags & INSTANCE_DEACTIVATED);
    EXPECT_TRUE(bare->flags & INSTANCE_DEACTIVATED);
    // The lists change only when activation is applied.
    EXPECT_EQ(room.inactiveFirst, nullptr);
    Room_ApplyActivation();
    EXPECT_NE(room.inactiveFirst, nullptr);
    // The instance without a sprite lies at (120, 120), within 100 to 150, and wakes up; the one
    // at 500 does not.
    Call(F_InstanceActivateRegion, nullptr, {100, 100, 50, 50, 1});
    EXPECT_FALSE(bare->flags & INSTANCE_DEACTIVATED);
    EXPECT_TRUE(other->flags & INSTANCE_DEACTIVATED);
    Call(F_InstanceActivateObject, nullptr, {0});   // object 1 descends from 0
    EXPECT_FALSE(other->flags & INSTANCE_DEACTIVATED);
    // A space argument at the full count: space 2 holds nobody here.
    Call(F_InstanceDeactivateObject, nullptr, {1, 2});
    EXPECT_FALSE(other->flags & INSTANCE_DEACTIVATED);
    // Without the space argument the same call does reach the instance, which shows that the space
    // alone held it back above.
    Call(F_InstanceDeactivateObject, nullptr, {1});
    EXPECT_TRUE(other->flags & INSTANCE_DEACTIVATED);
    // Brings the room's lists into line with the flags before the fixture is taken down.
    Room_ApplyActivation();
}

TEST_F(Lifecycle, InstanceIdGetCountsTheActiveList)
{
    // An index past the end of the active list answers -4, both for an empty room and for index 1
    // with a single instance.
    const RValue empty = Call(F_InstanceIdGet, nullptr, {0});
    EXPECT_EQ(RValue_RefIndex(&empty), -4);
    CInstance* a = Instance_CreateAtDepth(0, 0, 0, 0);
    const RValue r = Call(F_InstanceIdGet, nullptr, {0});
    EXPECT_EQ(RValue_RefIndex(&r), a->id);
    const RValue beyond = Call(F_InstanceIdGet, nullptr, {1});
    EXPECT_EQ(RValue_RefIndex(&beyond), -4);
}

TEST_F(Lifecycle, RoomPreviousAndNextFollowTheRoomOrder)
{
    RoomTable_SetLength(4);
    for (int i : {0, 1, 3}) RoomTable_Set(i, CRoom_New(), "r");
    // Neighbours come from this order and not from the room numbers: room 0 has 3 before it and 1
    // after it, 3 has nothing before it and 1 nothing after it.
    const int32_t order[] = {3, 0, 1};
    Room_SetOrder(order, 3);
    struct Row { int room, step, expected; } rows[] = {
        {0, -1, 3}, {0, 1, 1}, {3, -1, -1}, {1, 1, -1},
        {2, 1, -1},   // an empty slot
    };
    for (const Row& r : rows) {
        const RValue v = Call(r.step < 0 ? F_RoomPrevious : F_RoomNext, nullptr, {double(r.room)});
        EXPECT_EQ(RValue_RefTag(&v), REFTAG_ROOM);
        EXPECT_EQ(RValue_RefIndex(&v), r.expected) << r.room << " step " << r.step;
    }
    // The order and the table are global, so both are emptied, and the fixture's own room is made
    // current again.
    Room_SetOrder(nullptr, 0);
    RoomTable_Free();
    Room_Current = &room;
}

TEST_F(Lifecycle, CountsFollowPendingObjectChanges)
{
    CInstance* a = Make(0);
    Make(1);
    EXPECT_EQ(Call(F_InstanceNumber, nullptr, {0}).real, 2);   // 1 descends from 0
    EXPECT_EQ(Call(F_InstanceNumber, nullptr, {1}).real, 1);
    a->ChangeObject(1);   // reaches the object lists between phases
    // Both instances are now of object 1. Object 0 still counts 2, because it includes its
    // descendants.
    EXPECT_EQ(Call(F_InstanceNumber, nullptr, {1}).real, 2);
    EXPECT_EQ(Call(F_InstanceNumber, nullptr, {0}).real, 2);
    // With -1 only the calling instance is counted. Once it is flagged as destroyed it drops out
    // here and from its object's count, which falls from 2 to 1.
    EXPECT_EQ(Call(F_InstanceNumber, a, {-1}).real, 1);
    a->flags |= INSTANCE_DESTROYED;
    EXPECT_EQ(Call(F_InstanceNumber, a, {-1}).real, 0);
    EXPECT_EQ(Call(F_InstanceNumber, nullptr, {1}).real, 1);
}

} // namespace
} // namespace lifecycle_builtins_test
