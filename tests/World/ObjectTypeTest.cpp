// Object types: parents, inherited events, collision events spread to
// descendants, event-map growth, and refusal of looping parent chains.
#include "WorldFixture.h"
#include <cstring>

namespace object_type_test {
namespace {

using ObjectTypes = WorldFixture;

// An inherited entry is the ancestor's own CEvent and not a copy: child declares no Draw event, so
// its lookup returns the pointer made for parent, and owner still reads 0. The Step entry of child
// survives because inheritance fills only the keys a child lacks.
TEST_F(ObjectTypes, OwnEventsWinOverInheritedOnes)
{
    CObjectType* parent = Object(0);
    CObjectType* child = Object(1, 0);
    CEvent* parentStep = Event(parent, EVENT_STEP, 0);
    CEvent* parentDraw = Event(parent, EVENT_DRAW, 0);
    CEvent* childStep = Event(child, EVENT_STEP, 0);
    ASSERT_TRUE(ObjectType_FinishLoad());
    EXPECT_EQ(child->parent, parent);
    EXPECT_EQ(child->FindEvent(EVENT_STEP, 0), childStep);
    EXPECT_EQ(child->FindEvent(EVENT_DRAW, 0), parentDraw);
    EXPECT_EQ(child->FindEvent(EVENT_DRAW, 0)->owner, 0);
    EXPECT_EQ(parent->FindEvent(EVENT_STEP, 0), parentStep);
    EXPECT_FALSE(parent->HasEvent(EVENT_STEP, 1));
}

TEST_F(ObjectTypes, FarAncestorsPassEventsDownTheChain)
{
    CObjectType* a = Object(0);
    CObjectType* b = Object(1, 0);
    CObjectType* c = Object(2, 1);
    CEvent* draw = Event(a, EVENT_DRAW, 0);
    CEvent* bStep = Event(b, EVENT_STEP, 0);
    CEvent* aStep = Event(a, EVENT_STEP, 0);
    ASSERT_TRUE(ObjectType_FinishLoad());
    // Objects 2, 1 and 0 form one chain. Draw is declared on object 0 alone, so it has to pass
    // through object 1 to reach object 2.
    EXPECT_EQ(b->FindEvent(EVENT_DRAW, 0), draw);
    EXPECT_EQ(c->FindEvent(EVENT_DRAW, 0), draw);
    EXPECT_EQ(c->FindEvent(EVENT_STEP, 0), bStep);   // the nearer ancestor wins
    EXPECT_EQ(a->FindEvent(EVENT_STEP, 0), aStep);
    EXPECT_TRUE(ObjectType_IsAncestor(c, 0));
    EXPECT_TRUE(ObjectType_IsAncestor(c, 1));
    EXPECT_FALSE(ObjectType_IsAncestor(c, 2));   // not its own ancestor
    EXPECT_FALSE(ObjectType_IsAncestor(a, 1));
}

TEST_F(ObjectTypes, ParentMissingFromTheTableEndsTheChain)
{
    CObjectType* lone = Object(0, 57);
    Event(lone, EVENT_STEP, 0);
    ASSERT_TRUE(ObjectType_FinishLoad());
    EXPECT_EQ(lone->parent, nullptr);
    EXPECT_TRUE(ObjectType_IsAncestor(lone, 57));    // the parent index itself matches
    EXPECT_FALSE(ObjectType_IsAncestor(lone, 58));   // the walk ends at the missing record
}

// P collides with Q; Q has children Q1 and Q2; Q1 has child Q3. D is a child
// of P with no collision events of its own.
struct CollisionHierarchy : WorldFixture {
    // Build gives these the indices p 0, q 1, q1 2, q2 3, q3 4 and d 5; the tests use those
    // numbers as collision subtypes.
    CObjectType *p, *q, *q1, *q2, *q3, *d;
    CEvent* pq;
    // The subtype of a collision event is the index of the object collided with, so pq with
    // subtype 1 targets Q. ObjectType_FinishLoad comes last because it works on the events and
    // parents declared before it. The function returns void since a failing ASSERT_TRUE returns
    // from it.
    void Build(bool ownQ1)
    {
        p = Object(0);
        q = Object(1);
        q1 = Object(2, 1);
        q2 = Object(3, 1);
        q3 = Object(4, 2);
        d = Object(5, 0);
        pq = Event(p, EVENT_COLLISION, 1);
        if (ownQ1) pq1 = Event(p, EVENT_COLLISION, 2);
        ASSERT_TRUE(ObjectType_FinishLoad());
    }
    // Stays null after Build(false), so only tests that call Build(true) may compare against it.
    CEvent* pq1 = nullptr;
};

TEST_F(CollisionHierarchy, CollisionEventsSpreadToEveryDescendantOfTheTarget)
{
    Build(false);
    for (int target : {1, 2, 3, 4}) EXPECT_EQ(p->FindEvent(EVENT_COLLISION, target), pq) << target;
    // Subtypes 0 and 5 are P itself and D. Neither descends from Q, so spreading the event must
    // leave no key for them.
    EXPECT_FALSE(p->HasEvent(EVENT_COLLISION, 0));
    EXPECT_FALSE(p->HasEvent(EVENT_COLLISION, 5));
    EXPECT_TRUE(p->flags & OBJECT_COLLISIONS_EXPANDED);
}

TEST_F(CollisionHierarchy, AnOwnEventForAChildKeepsItsSubtree)
{
    // P names both Q and Q1 here, and the nearest named ancestor decides for each descendant: Q2
    // falls to the event for Q, Q3 to the one for Q1.
    Build(true);
    EXPECT_EQ(p->FindEvent(EVENT_COLLISION, 1), pq);
    EXPECT_EQ(p->FindEvent(EVENT_COLLISION, 3), pq);
    EXPECT_EQ(p->FindEvent(EVENT_COLLISION, 2), pq1);
    EXPECT_EQ(p->FindEvent(EVENT_COLLISION, 4), pq1);   // Q3 through Q1's own event
}

TEST_F(CollisionHierarchy, ChildOfTheCollidingObjectTakesEveryExpandedKey)
{
    Build(false);
    for (int target : {1, 2, 3, 4}) EXPECT_EQ(d->FindEvent(EVENT_COLLISION, target), pq) << target;
    // P declared one event, which expands to four keys for targets 1 to 4. Equal counts show that
    // D took those four and nothing more.
    EXPECT_EQ(d->events.count, p->events.count);
}

TEST_F(ObjectTypes, EventMapDoublesOnTheSixthDistinctKey)
{
    CObjectType* t = Object(0);
    EXPECT_EQ(t->events.capacity, 8);
    EXPECT_EQ(t->events.growLimit, 4);
    // Five keys are one past growLimit 4 and still leave the capacity at 8; only the insert after
    // them doubles it.
    for (int i = 0; i < 5; ++i) Event(t, EVENT_STEP, i);
    EXPECT_EQ(t->events.capacity, 8);
    Event(t, EVENT_STEP, 5);
    EXPECT_EQ(t->events.capacity, 16);
    EXPECT_EQ(t->events.growLimit, 9);
    EXPECT_EQ(t->events.crowdedLimit, 6);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(t->HasEvent(EVENT_STEP, i)) << i;
    Event(t, EVENT_STEP, 2);   // a key met again keeps the later event
    EXPECT_EQ(t->events.count, 6);
}

TEST_F(ObjectTypes, EventMapFindsKeysAcrossManyInserts)
{
    CObjectType* t = Object(0);
    // The 600 distinct keys make the table grow repeatedly from 8 slots, so entries must stay
    // reachable after being moved to larger tables.
    for (int type = 0; type < 15; ++type)
        for (int sub = 0; sub < 40; ++sub) Event(t, type, sub * 7);
    EXPECT_EQ(t->events.count, 15 * 40);
    for (int type = 0; type < 15; ++type)
        for (int sub = 0; sub < 40; ++sub) {
            CEvent* e = t->FindEvent(type, sub * 7);
            ASSERT_NE(e, nullptr);
        }
    // Subtypes were stored as multiples of 7, so 1 is absent although type 3 exists; type 15 is
    // one past the last type stored.
    EXPECT_EQ(t->FindEvent(3, 1), nullptr);
    EXPECT_EQ(t->FindEvent(15, 0), nullptr);
}

TEST_F(ObjectTypes, EventKeyHashFollowsTheMultiplicativeRule)
{
    // (key * 0x9E3779B97F4A7C55) >> 32, plus one, bit 31 cleared.
    uint64_t key = Event_Key(4, 17);
    // The 64-bit product wraps modulo 2^64, and the hash takes its upper half.
    uint64_t product = key * 0x9E3779B97F4A7C55ull;
    EXPECT_EQ(EventMap_Hash(key), (uint32_t(product >> 32) + 1) & 0x7FFFFFFF);
    // Child keys use a 32-bit product: 3 * 0x1E3779B1 is 0x5AA66D13, plus one gives 0x5AA66D14.
    // Bit 31 is already clear there, so the mask changes nothing.
    EXPECT_EQ(ChildMap_Hash(3), (3u * 0x1E3779B1u + 1) & 0x7FFFFFFF);
}

struct LoopCase {
    const char* name;
    std::vector<std::pair<int, int>> objects;   // index, parent
    int cut;                                    // object whose parent is dropped
};

class ParentLoops : public WorldFixture, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(ParentLoops, AreRefusedAndCut)
{
    const LoopCase& c = GetParam();
    for (auto [index, parent] : c.objects) Event(Object(index, parent), EVENT_DRAW, index);
    char error[256] = "";
    // A loop makes the load report failure, yet the table stays usable: the checks below run on
    // the objects after the offending link was cut.
    EXPECT_FALSE(ObjectType_FinishLoad(error, sizeof error));
    EXPECT_NE(std::strstr(error, "loops back"), nullptr) << error;
    EXPECT_EQ(ObjectType_Find(c.cut)->parentIndex, -1);
    for (auto [index, parent] : c.objects) {
        CObjectType* t = ObjectType_Find(index);
        EXPECT_FALSE(ObjectType_IsAncestor(t, index)) << index;
        int depth = 0;
        // The bound turns a loop that was left in place into a failed assertion instead of an
        // endless walk. The largest case has four objects, so a proper chain stays far below 10.
        for (CObjectType* a = t->parent; a; a = a->parent) ASSERT_LT(++depth, 10);
    }
}

// The cut falls on the link that returns to an object already met when walking up from object 0.
// In three_with_tail the walk goes 0, 1, 2, 3 and back to 1, so object 3 loses its parent while 0
// keeps its place below the former loop.
INSTANTIATE_TEST_SUITE_P(Chains, ParentLoops, ::testing::Values(
    LoopCase{"self", {{0, 0}}, 0},
    LoopCase{"two", {{0, 1}, {1, 0}}, 1},
    LoopCase{"three_with_tail", {{0, 1}, {1, 2}, {2, 3}, {3, 1}}, 3},
    LoopCase{"entered_late", {{0, 2}, {1, -1}, {2, 3}, {3, 2}}, 3}),
    [](const ::testing::TestParamInfo<LoopCase>& i) { return std::string(i.param.name); });

TEST_F(ObjectTypes, CollisionTargetMarkSpreadsToChildren)
{
    CObjectType* a = Object(0);
    CObjectType* b = Object(1, 0);
    CObjectType* c = Object(2, 1, OBJECT_VISIBLE | OBJECT_COLLISION_EVENTS);
    CObjectType* e = Object(3, 2);
    ASSERT_TRUE(ObjectType_FinishLoad());
    // The mark runs down from a to b and halts at c, whose OBJECT_COLLISION_EVENTS flag was set at
    // creation. Object e lies below c, so it is not reached either.
    a->MarkCollisionTarget();
    EXPECT_TRUE(a->flags & OBJECT_COLLISION_TARGET);
    EXPECT_TRUE(b->flags & OBJECT_COLLISION_TARGET);
    EXPECT_FALSE(c->flags & OBJECT_COLLISION_TARGET);   // already takes part: stops here
    EXPECT_FALSE(e->flags & OBJECT_COLLISION_TARGET);
}

TEST_F(ObjectTypes, HiddenObjectFollowsTheLastIndex)
{
    Object(0);
    Object(1);
    // Passing the current count, 2, places the new object right behind indices 0 and 1, and the
    // same number ends its name.
    CObjectType* hidden = ObjectType_AddInternal(ObjectType_Count());
    EXPECT_EQ(hidden->objectIndex, 2);
    EXPECT_STREQ(hidden->name, "__QVInternalObject__2");
    EXPECT_EQ(ObjectType_Count(), 3);
    EXPECT_STREQ(ObjectType_GetName(2), "__QVInternalObject__2");
    EXPECT_STREQ(ObjectType_GetName(9), "<undefined>");
}

TEST_F(ObjectTypes, ClearResetsDefaultsAndEmptiesEvents)
{
    CObjectType* t = Object(0, 3, OBJECT_SOLID);
    t->spriteIndex = 4;
    t->depth = 10;
    Event(t, EVENT_STEP, 0);
    // Each field checked below was first given another value, so the defaults seen afterwards come
    // from Clear.
    t->Clear();
    EXPECT_EQ(t->parentIndex, -1);
    EXPECT_EQ(t->spriteIndex, -1);
    EXPECT_EQ(t->depth, 0);
    EXPECT_EQ(t->flags, uint32_t(OBJECT_VISIBLE));
    EXPECT_EQ(t->name, nullptr);
    EXPECT_EQ(t->events.count, 0);
    EXPECT_EQ(t->events.capacity, 8);
    EXPECT_FALSE(t->HasEvent(EVENT_STEP, 0));
}

} // namespace
} // namespace object_type_test
