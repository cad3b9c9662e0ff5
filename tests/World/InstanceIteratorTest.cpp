// Instance iteration over every kind of target, with the pending lists of
// the step, and while the body destroys or creates instances.
#include "WorldFixture.h"
#include <algorithm>

namespace instance_iterator_test {
namespace {

using Iteration = WorldFixture;
using List = std::vector<CScriptObject*>;

// Objects 0, 1 and 2 form a chain of parent, child and grandchild, and object 3 stands apart.
// Tests walk one of them and check which instances come back, so object 3 shows whether unrelated
// instances leak in.
struct Family : WorldFixture {
    CObjectType *base, *child, *grandchild, *unrelated;
    void SetUp() override
    {
        WorldFixture::SetUp();
        base = Object(0);
        child = Object(1, 0);
        grandchild = Object(2, 1);
        unrelated = Object(3);
        // Run once all four objects exist and before a test makes instances, since the walks
        // depend on the finished parent links.
        ASSERT_TRUE(ObjectType_FinishLoad());
    }
};

TEST_F(Iteration, SingleTargets)
{
    Object(0);
    CInstance* a = Make(0);
    CInstance* b = Make(0);
    CScriptObject* global = CScriptObject::Alloc(1);
    CScriptObject* saved = g_GlobalInstance;
    // Swaps in an object of the test's own so that the global target has a known result. The
    // previous one is put back at the end.
    g_GlobalInstance = global;
    EXPECT_EQ(Walk(-1, a, b), List{a});
    EXPECT_EQ(Walk(-2, a, b), List{b});
    EXPECT_EQ(Walk(-5, a, b), List{global});
    // An instance id needs no self or other, so a null other makes no difference.
    EXPECT_EQ(Walk(b->id, a, nullptr), List{b});
    EXPECT_EQ(Walk(-4, a, b), List{});     // noone
    EXPECT_EQ(Walk(-7, a, b), List{});     // no scope of its own
    // With no self the walk is empty. It does not hand out a null entry.
    EXPECT_EQ(Walk(-1, nullptr, b), List{});
    g_GlobalInstance = saved;
}

TEST_F(Iteration, IdTargetsStartAtOneHundredThousand)
{
    Object(99999);
    // The counter holds the last id given, so the next instance gets 100000, the first number
    // treated as an id. Object 99999 sits just below it, which tests both sides of the boundary.
    Instance_IdCounter = 99999;
    CInstance* first = Make(99999);
    ASSERT_EQ(first->id, 100000);
    EXPECT_EQ(Walk(100000), List{first});     // an instance id
    EXPECT_EQ(Walk(99999), List{first});      // object 99999: its instances
    EXPECT_EQ(Walk(100001), List{});
}

TEST_F(Iteration, AllWalksTheActiveListAndNothingWithoutARoom)
{
    Object(0);
    Object(1);
    CInstance* a = Make(0);
    CInstance* b = Make(1);
    CInstance* c = Make(0);
    EXPECT_EQ(Walk(-3), (List{c, b, a}));   // new instances are linked at the head
    // Setting the flag alone hides the instance from the walk, although it is still linked in the
    // active list.
    c->flags |= INSTANCE_DESTROYED;
    EXPECT_EQ(Walk(-3), (List{b, a}));
    Room_Current = nullptr;
    EXPECT_EQ(Walk(-3), List{});
    Room_Current = &room;
}

TEST_F(Family, ObjectTargetsIncludeDescendants)
{
    CInstance* b = Make(0);
    CInstance* c = Make(1);
    CInstance* g = Make(2);
    CInstance* u = Make(3);
    // Family lists give instances in creation order, the reverse of the newest-first order of the
    // active list.
    EXPECT_EQ(Walk(0), (List{b, c, g}));
    EXPECT_EQ(Walk(1), (List{c, g}));
    EXPECT_EQ(Walk(2), List{g});
    EXPECT_EQ(Walk(3), List{u});
    EXPECT_EQ(Walk(7), List{});            // names no object
    EXPECT_EQ(InstanceIterator_FirstEligible(1), c);
    // A flagged instance is not eligible, so the search moves on to the next one in the family.
    c->flags |= INSTANCE_DEACTIVATED;
    EXPECT_EQ(InstanceIterator_FirstEligible(1), g);
}

TEST_F(Family, ChangeOfObjectIsSeenUnderBothObjectsUntilApplied)
{
    CInstance* inst = Make(3);
    inst->ChangeObject(2);   // now a grandchild of the target
    EXPECT_EQ(Walk(0), List{inst});   // through the changed-object list
    EXPECT_EQ(Walk(3), List{inst});   // still on its old object's list
    // Moves the instance between the object lists. Afterwards the old object no longer finds it.
    Instance_ApplyObjectChanges();
    EXPECT_EQ(Walk(0), List{inst});
    EXPECT_EQ(Walk(3), List{});
    EXPECT_EQ(Walk(1), List{inst});
}

TEST_F(Family, ReactivatedInstanceIsFoundBeforeItMoves)
{
    CInstance* inst = Make(2);
    inst->Deactivate();
    // Puts the instance on the inactive list, so that the Activate below has something to undo.
    Room_ApplyActivation();
    EXPECT_EQ(Walk(0), List{});
    inst->Activate();   // still on the inactive list until the next apply
    EXPECT_EQ(Walk(0), List{inst});
    // Pending instances are still matched against the target: object 3 is not an ancestor of
    // object 2.
    EXPECT_EQ(Walk(3), List{});
}

TEST_F(Family, DeactivatedThisStepIsVisitedButFlagged)
{
    CInstance* inst = Make(1);
    inst->Deactivate();
    EXPECT_EQ(Walk(0), List{});
    // The last argument turns off the flag check in Walk. The instance is still on its object's
    // list because Room_ApplyActivation has not run yet.
    EXPECT_EQ(Walk(0, nullptr, nullptr, false, false), List{inst});
}

TEST_F(Family, IncludeInactiveFollowsTheActiveOnes)
{
    CInstance* a = Make(1);
    CInstance* off1 = Make(2);
    CInstance* off2 = Make(0);
    CInstance* other = Make(3);
    off1->Deactivate();
    off2->Deactivate();
    other->Deactivate();
    Room_ApplyActivation();
    EXPECT_EQ(Walk(0, nullptr, nullptr, false), List{a});
    List all = Walk(0, nullptr, nullptr, true, false);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], a);
    // Only the active instance has a fixed place. The inactive ones are counted, so their order is
    // left open, and the size check above keeps the unrelated one out.
    EXPECT_EQ(std::count(all.begin() + 1, all.end(), off1), 1);
    EXPECT_EQ(std::count(all.begin() + 1, all.end(), off2), 1);
}

TEST_F(Family, DestroyingDuringTheWalkSkipsTheDestroyed)
{
    std::vector<CInstance*> made;
    // Indices 0 to 5 give objects 0, 1, 2, 0, 1, 2, all in the family of object 0.
    for (int i = 0; i < 6; ++i) made.push_back(Make(i % 3));
    std::vector<CScriptObject*> visited;
    InstanceIterator it;
    for (InstanceIterator_Init(&it, 0, nullptr, nullptr, false); CScriptObject* c = InstanceIterator_Current(&it);
         InstanceIterator_Advance(&it)) {
        CInstance* inst = Instance_From(c);
        // The iterator can return flagged instances, so the body has to test them itself. The
        // continue still runs the advance step.
        if (inst->flags & INSTANCE_SKIP_MASK) continue;
        visited.push_back(inst);
        inst->flags |= INSTANCE_DESTROYED;                      // destroys itself
        if (inst == made[0]) made[3]->flags |= INSTANCE_DESTROYED;   // and one ahead
    }
    // Six were made and made[3] was flagged before its turn, which leaves five.
    EXPECT_EQ(visited.size(), 5u);
    EXPECT_EQ(std::count(visited.begin(), visited.end(), made[3]), 0);
}

TEST_F(Family, CreatingDuringTheWalkEndsAndVisitsOnlyThoseThatWereThere)
{
    CInstance* a = Make(0);
    CInstance* b = Make(1);
    std::vector<CScriptObject*> visited;
    InstanceIterator it;
    for (InstanceIterator_Init(&it, 0, nullptr, nullptr, false); CScriptObject* c = InstanceIterator_Current(&it);
         InstanceIterator_Advance(&it)) {
        visited.push_back(c);
        Make(0);   // every body makes another instance of the walked object
        // Stops the test if the walk starts to follow its own additions, which would otherwise run
        // on without end.
        ASSERT_LT(visited.size(), 10u);
    }
    EXPECT_EQ(visited, (List{a, b}));
    // Two instances from the start plus one from each of the two visits.
    EXPECT_EQ(base->familyInstances.count, 4);
}

// Reading the current instance does not move the iterator. Only the advance step does, and past
// the last one the result is null.
TEST_F(Family, CurrentRepeatsUntilAdvanced)
{
    CInstance* a = Make(0);
    InstanceIterator it;
    InstanceIterator_Init(&it, 0, nullptr, nullptr, false);
    EXPECT_EQ(InstanceIterator_Current(&it), a);
    EXPECT_EQ(InstanceIterator_Current(&it), a);
    InstanceIterator_Advance(&it);
    EXPECT_EQ(InstanceIterator_Current(&it), nullptr);
}

} // namespace
} // namespace instance_iterator_test
