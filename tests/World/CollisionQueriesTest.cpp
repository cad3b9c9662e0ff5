// The collision queries over a room of a few hundred instances, against a
// scan that applies the same shape test to every instance the query admits:
// point, rectangle, ellipse and line queries, instance positions, placement
// tests; tracking of targets in the trees; the scan plan against the tree
// plan; and hand-worked edge cases.
#include "WorldFixture.h"
#include "Files/World/CollisionQueries.h"
#include "Files/World/InstanceBuiltinsCommon.h"
#include "Files/World/InstanceGeometry.h"
#include "tests/World/WorldMasks.h"
#include "Files/World/InstanceTree.h"
#include "Files/StdLib/Random.h"
#include "tests/support/Well512Model.h"
#include "Files/World/WorldState.h"
#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace collision_queries_test {
namespace {

WorldMasks g_masks;

enum { SPR_BOX = 0, SPR_ROTATED = 1, SPR_PRECISE = 2 };

struct Queries : WorldFixture {
    std::mt19937 rng{2024};
    std::vector<CInstance*> all;

    void SetUp() override
    {
        WorldFixture::SetUp();
        g_masks.clear();
        InstanceTree_ResetAll();
        g_WorldState.keepAllInTree = false;
        Mask(SPR_BOX, 16, 16, SPRITE_COLLISION_BOX, [](int, int) { return true; });
        Mask(SPR_ROTATED, 12, 20, SPRITE_COLLISION_ROTATED, [](int, int) { return true; });
        Mask(SPR_PRECISE, 16, 16, SPRITE_COLLISION_PRECISE, [](int x, int y) { return ((x / 4) + (y / 4)) % 2 == 0; });
    }
    void TearDown() override
    {
        g_WorldState.rollbackRunning = false;
        g_WorldState.keepAllInTree = false;
        WorldFixture::TearDown();
        InstanceTree_FreeAll();
        g_masks.clear();
    }
    template <class F>
    static void Mask(int index, int w, int h, int mode, F solid)
    {
        SpriteMask& m = g_masks[index];
        m.width = w; m.height = h; m.originX = w / 2; m.originY = h / 2;
        m.left = 0; m.top = 0; m.right = w - 1; m.bottom = h - 1;
        m.collisionMode = mode;
        m.frameCount = 1;
        std::vector<uint8_t> bits(size_t(w * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) bits[size_t(y * w + x)] = solid(x, y) ? 1 : 0;
        m.masks.assign(1, bits);
    }
    double U(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
    int I(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    CInstance* Put(int object, int sprite, float x, float y, float angle = 0, uint32_t extra = 0)
    {
        CInstance* i = Make(object, x, y);
        i->spriteIndex = sprite;
        i->imageAngle = angle;
        i->flags |= INSTANCE_BBOX_DIRTY | extra;
        Instance_MarkMoved(i);
        all.push_back(i);
        return i;
    }
    // Four objects in a parent chain and about 300 instances: three mask
    // kinds, three spaces, some solid, some destroyed, deactivated or being
    // removed.
    void Populate()
    {
        Object(0);
        Object(1, 0);
        Object(2, 1);
        Object(3, 2);
        ASSERT_TRUE(ObjectType_FinishLoad());
        for (int n = 0; n < 300; ++n) {
            const int sprite = I(0, 2);
            uint32_t extra = 0;
            const int space = I(0, 5);
            if (space == 4) extra |= INSTANCE_UI_SPACE1;
            if (space == 5) extra |= INSTANCE_UI_SPACE2;
            if (I(0, 3) == 0) extra |= INSTANCE_SOLID;
            const int gone = I(0, 19);
            if (gone == 0) extra |= INSTANCE_DESTROYED;
            if (gone == 1) extra |= INSTANCE_DEACTIVATED;
            if (gone == 2) extra |= INSTANCE_DELAYED_DESTROY;
            // Precise masks come turned, scaled and mirrored too.
            const bool turned = sprite == SPR_ROTATED || (sprite == SPR_PRECISE && I(0, 1));
            CInstance* i = Put(I(0, 3), sprite, float(U(0, 400)), float(U(0, 400)), turned ? float(U(0, 360)) : 0.0f,
                               extra);
            if (sprite == SPR_PRECISE && I(0, 1)) {
                i->imageXScale = float(U(0.5, 2.5) * (I(0, 1) ? 1 : -1));
                i->imageYScale = float(U(0.5, 2.5) * (I(0, 1) ? 1 : -1));
            }
        }
        // Solid instances are in the trees from the start.
        Instance_FlushMovedBoxes();
    }
    bool Admitted(const CInstance* i, int target, const CInstance* self, bool notme) const
    {
        if (i->flags & INSTANCE_SKIP_MASK) return false;
        if (notme && i == self) return false;
        return Collision_MatchesTarget(i, target);
    }
    static std::set<CInstance*> Set(const CollisionHits& h) { return {h.items, h.items + h.count}; }
};

// Every shape query, plain and listed, over all, an object with its
// descendants and one instance id, with prec and notme both ways.
TEST_F(Queries, ShapeQueriesMatchAScanOfEveryAdmittedInstance)
{
    Populate();
    CollisionHits hits;
    int nonEmpty = 0, compared = 0;
    for (int q = 0; q < 1000; ++q) {
        CInstance* self = all[size_t(I(0, int(all.size()) - 1))];
        const int target = std::array<int, 4>{COLLISION_TARGET_ALL, 1, 2, self->id}[size_t(I(0, 3))];
        const bool prec = I(0, 1), notme = I(0, 1);
        const int space = I(0, 2);
        const float x1 = float(U(-20, 420)), y1 = float(U(-20, 420));
        const float x2 = x1 + float(U(-60, 60)), y2 = y1 + float(U(-60, 60));
        const int shape = q % 4;
        auto test = [&](CInstance* i) {
            switch (shape) {
            case 0: return Instance_CollisionPoint(i, x1, y1, prec);
            case 1: return Instance_CollisionRectangle(i, x1, y1, x2, y2, prec);
            case 2: return Instance_CollisionEllipse(i, x1, y1, x2, y2, prec);
            default: return Instance_CollisionLine(i, x1, y1, x2, y2, prec);
            }
        };
        const bool spaced = shape == 1 || shape == 3;
        std::set<CInstance*> expected;
        CInstance* firstInRoomOrder = nullptr;
        for (CInstance* i = room.activeFirst; i; i = i->roomNext) {
            if (!Admitted(i, target, self, notme)) continue;
            if (spaced && Instance_CollisionSpace(i) != space) continue;
            if (!test(i)) continue;
            expected.insert(i);
            if (!firstInRoomOrder) firstInRoomOrder = i;
        }
        auto run = [&](CollisionHits* h) -> CInstance* {
            switch (shape) {
            case 0: return Collision_Point(self, x1, y1, target, prec, notme, h);
            case 1: return Collision_Rectangle(self, x1, y1, x2, y2, space, target, prec, notme, h);
            case 2: return Collision_Ellipse(self, x1, y1, x2, y2, target, prec, notme, h);
            default: return Collision_Line(self, x1, y1, x2, y2, space, target, prec, notme, h);
            }
        };
        hits.Clear();
        EXPECT_EQ(run(&hits), nullptr);
        EXPECT_EQ(Set(hits), expected) << "query " << q << " shape " << shape << " target " << target;
        EXPECT_EQ(size_t(hits.count), expected.size()) << "no instance twice, query " << q;
        CInstance* plain = run(nullptr);
        if (expected.empty()) {
            EXPECT_EQ(plain, nullptr) << q;
        } else {
            EXPECT_TRUE(expected.count(plain)) << q;
            // Point and ellipse scan the room in its order.
            if ((shape == 0 || shape == 2) && target == COLLISION_TARGET_ALL) {
                EXPECT_EQ(plain, firstInRoomOrder) << q;
            }
            ++nonEmpty;
        }
        ++compared;
    }
    EXPECT_EQ(compared, 1000);
    EXPECT_GT(nonEmpty, 100);   // the fixture is dense enough to matter
}

TEST_F(Queries, InstancePositionUsesTheSpaceAndThePreciseTest)
{
    Populate();
    CollisionHits hits;
    for (int q = 0; q < 1000; ++q) {
        const float x = float(U(0, 400)), y = float(U(0, 400));
        const int space = I(0, 2);
        const int target = I(0, 1) ? COLLISION_TARGET_ALL : I(0, 3);
        std::set<CInstance*> expected;
        for (CInstance* i : all)
            if (Admitted(i, target, nullptr, false) && Instance_CollisionSpace(i) == space &&
                Instance_CollisionPoint(i, x, y, true))
                expected.insert(i);
        hits.Clear();
        Collision_InstancePosition(x, y, space, target, &hits);
        EXPECT_EQ(Set(hits), expected) << q;
        CInstance* plain = Collision_InstancePosition(x, y, space, target, nullptr);
        EXPECT_EQ(plain != nullptr, !expected.empty()) << q;
    }
}

// Placement: instance_place's set, place_empty and place_free against a scan
// of the caller's space; self's position and box afterwards.
TEST_F(Queries, PlacementTestsMatchAScanAndPutSelfBack)
{
    Populate();
    CollisionHits hits;
    int met = 0;
    for (int q = 0; q < 1000; ++q) {
        CInstance* self = all[size_t(I(0, int(all.size()) - 1))];
        if (self->flags & INSTANCE_SKIP_MASK) continue;
        const float x = float(U(0, 400)), y = float(U(0, 400));
        const int target = std::array<int, 3>{COLLISION_TARGET_ALL, 1, 3}[size_t(I(0, 2))];
        const int space = Instance_CollisionSpace(self);
        // The scan: self moved by hand, every live instance of its space.
        const float ox = self->x, oy = self->y;
        Instance_SetPosition(self, x, y);
        Instance_RefreshBox(self);
        std::set<CInstance*> expected;
        bool anyMet = false, solidMet = false;
        for (CInstance* i : all) {
            if (i == self || (i->flags & INSTANCE_SKIP_MASK) || Instance_CollisionSpace(i) != space) continue;
            if (!Instance_CollidesWithInstance(i, self, true)) continue;
            anyMet = true;
            solidMet |= (i->flags & INSTANCE_SOLID) != 0;
            if (Collision_MatchesTarget(i, target)) expected.insert(i);
        }
        Instance_SetPosition(self, ox, oy);
        Instance_RefreshBox(self);
        const float l = self->bboxLeft, t = self->bboxTop, r = self->bboxRight, b = self->bboxBottom;

        hits.Clear();
        EXPECT_EQ(Instance_InstancePlace(self, x, y, target, &hits), nullptr);
        EXPECT_EQ(Set(hits), expected) << q;
        CInstance* plain = Instance_InstancePlace(self, x, y, target, nullptr);
        EXPECT_EQ(plain != nullptr, !expected.empty()) << q;
        EXPECT_EQ(self->x, ox);
        EXPECT_EQ(self->y, oy);
        EXPECT_EQ(self->bboxLeft, l);
        EXPECT_EQ(self->bboxRight, r);
        EXPECT_EQ(self->bboxTop, t);
        EXPECT_EQ(self->bboxBottom, b);
        EXPECT_FALSE(self->flags & INSTANCE_BBOX_DIRTY);

        EXPECT_EQ(Instance_PlaceEmpty(self, x, y), !anyMet) << q;
        EXPECT_EQ(Instance_PlaceFree(self, x, y), !solidMet) << q;
        EXPECT_EQ(self->x, ox);
        EXPECT_EQ(self->y, oy);
        if (x != ox || y != oy) {
            EXPECT_TRUE(self->flags & INSTANCE_BBOX_DIRTY) << "the box is left stale";
        }
        met += anyMet;
    }
    EXPECT_GT(met, 100);
}

int TreeCount(int space)
{
    return InstanceTree_Get(space)->Search(-1e9f, -1e9f, 1e9f, 1e9f, nullptr, nullptr);
}

TEST_F(Queries, TrackingGrowsOnceForAllAndNotAgainForObjects)
{
    Populate();
    const int before = TreeCount(0) + TreeCount(1) + TreeCount(2);
    EXPECT_EQ(Collision_PrepareTarget(COLLISION_TARGET_ALL, nullptr), COLLISION_PLAN_TREE);
    EXPECT_TRUE(g_WorldState.keepAllInTree);
    const int afterAll = TreeCount(0) + TreeCount(1) + TreeCount(2);
    EXPECT_GT(afterAll, before);
    int live = 0;
    for (CInstance* i : all) live += (i->flags & INSTANCE_SKIP_MASK) ? 0 : 1;
    EXPECT_EQ(afterAll, live);
    CObjectType* t = nullptr;
    EXPECT_EQ(Collision_PrepareTarget(2, &t), COLLISION_PLAN_TREE);
    EXPECT_EQ(t, ObjectType_Find(2));
    EXPECT_EQ(TreeCount(0) + TreeCount(1) + TreeCount(2), afterAll);
    // Ids scan; an object without instances or without a type finds nothing.
    EXPECT_EQ(Collision_PrepareTarget(all[0]->id, nullptr), COLLISION_PLAN_SCAN);
    EXPECT_EQ(Collision_PrepareTarget(77, nullptr), COLLISION_PLAN_NONE);
}

TEST_F(Queries, ObjectQueryTracksTheTypeAndItsDescendants)
{
    Populate();
    EXPECT_EQ(Collision_PrepareTarget(2, nullptr), COLLISION_PLAN_TREE);
    EXPECT_TRUE(ObjectType_Find(2)->flags & OBJECT_COLLISION_TARGET);
    EXPECT_TRUE(ObjectType_Find(3)->flags & OBJECT_COLLISION_TARGET);
    EXPECT_FALSE(ObjectType_Find(1)->flags & OBJECT_COLLISION_TARGET);
    EXPECT_FALSE(g_WorldState.keepAllInTree);
}

// The scan plan (a managed object during a rollback game) gives the tree
// plan's sets.
TEST_F(Queries, ScanPlanGivesTheTreePlansSets)
{
    Populate();
    CollisionHits tree, scan;
    for (int q = 0; q < 300; ++q) {
        const float x1 = float(U(0, 400)), y1 = float(U(0, 400));
        const float x2 = x1 + float(U(-80, 80)), y2 = y1 + float(U(-80, 80));
        const bool line = q % 2;
        const int space = I(0, 2);
        auto run = [&](CollisionHits* h) {
            h->Clear();
            if (line) Collision_Line(nullptr, x1, y1, x2, y2, space, 1, true, false, h);
            else Collision_Rectangle(nullptr, x1, y1, x2, y2, space, 1, true, false, h);
        };
        g_WorldState.rollbackRunning = false;
        ObjectType_Find(1)->flags &= ~uint32_t(OBJECT_MANAGED);
        run(&tree);
        g_WorldState.rollbackRunning = true;
        ObjectType_Find(1)->flags |= OBJECT_MANAGED;
        EXPECT_EQ(Collision_PrepareTarget(1, nullptr), COLLISION_PLAN_SCAN);
        run(&scan);
        EXPECT_EQ(Set(tree), Set(scan)) << q;
    }
}

// Hand-worked cases on a 16 x 16 box whose box is [100, 116) x [100, 116).
struct EdgeCase {
    const char* what;
    int shape;   // 0 point, 1 rectangle, 2 ellipse, 3 line
    float x1, y1, x2, y2;
    bool hit;
};

TEST_F(Queries, EdgeCasesOfOneBox)
{
    Object(0);
    ASSERT_TRUE(ObjectType_FinishLoad());
    g_masks[SPR_BOX].originX = g_masks[SPR_BOX].originY = 0;
    CInstance* box = Put(0, SPR_BOX, 100, 100);
    const EdgeCase cases[] = {
        {"point on the left edge", 0, 100, 108, 0, 0, true},
        {"point on the right edge", 0, 116, 108, 0, 0, false},
        {"point just inside the right edge", 0, 115.99f, 108, 0, 0, true},
        {"rectangle touching the right edge", 1, 116, 100, 130, 110, false},
        {"rectangle overlapping by less than half a pixel", 1, 115.6f, 100, 130, 110, false},
        {"rectangle overlapping a pixel centre", 1, 115.4f, 100, 130, 110, true},
        {"rectangle given right to left", 1, 130, 110, 115.4f, 100, true},
        {"rectangle wholly inside", 1, 104, 104, 106, 106, true},
        {"rectangle around the box", 1, 0, 0, 300, 300, true},
        {"line through the box", 3, 0, 108, 300, 108, true},
        {"line ending before the box", 3, 0, 108, 99, 108, false},
        {"line given right to left", 3, 300, 108, 0, 108, true},
        {"line passing above", 3, 0, 90, 300, 95, false},
        {"circle box off a corner", 2, 80, 80, 101, 101, false},
        {"circle box holding the corner", 2, 95, 95, 105, 105, true},
    };
    for (const EdgeCase& c : cases) {
        CInstance* found = nullptr;
        switch (c.shape) {
        case 0: found = Collision_Point(nullptr, c.x1, c.y1, 0, true, false, nullptr); break;
        case 1: found = Collision_Rectangle(nullptr, c.x1, c.y1, c.x2, c.y2, 0, 0, true, false, nullptr); break;
        case 2: found = Collision_Ellipse(nullptr, c.x1, c.y1, c.x2, c.y2, 0, true, false, nullptr); break;
        default: found = Collision_Line(nullptr, c.x1, c.y1, c.x2, c.y2, 0, 0, true, false, nullptr); break;
        }
        EXPECT_EQ(found == box, c.hit) << c.what;
    }
    // Not-me with the caller's own id finds nothing in every shape.
    EXPECT_EQ(Collision_Point(box, 108, 108, box->id, true, true, nullptr), nullptr);
    EXPECT_EQ(Collision_Rectangle(box, 0, 0, 300, 300, 0, box->id, true, true, nullptr), nullptr);
    EXPECT_EQ(Collision_Ellipse(box, 0, 0, 300, 300, box->id, true, true, nullptr), nullptr);
    EXPECT_EQ(Collision_Line(box, 0, 108, 300, 108, 0, box->id, true, true, nullptr), nullptr);
    EXPECT_EQ(Collision_Point(nullptr, 108, 108, box->id, true, true, nullptr), box);
    // Destroyed this step, deactivated or being removed: found by nobody.
    for (uint32_t gone : {INSTANCE_DESTROYED, INSTANCE_DEACTIVATED, INSTANCE_DELAYED_DESTROY}) {
        box->flags |= gone;
        EXPECT_EQ(Collision_Point(nullptr, 108, 108, COLLISION_TARGET_ALL, true, false, nullptr), nullptr);
        EXPECT_EQ(Collision_Rectangle(nullptr, 0, 0, 300, 300, 0, COLLISION_TARGET_ALL, true, false, nullptr), nullptr);
        EXPECT_EQ(Instance_Count(0), 0);
        box->flags &= ~gone;
    }
    EXPECT_EQ(Instance_Count(0), 1);
    EXPECT_EQ(Instance_Count(COLLISION_TARGET_ALL), 1);
    EXPECT_EQ(Instance_Count(box->id), 1);
}

TEST_F(Queries, SnapRoundsHalvesToEven)
{
    Object(0);
    ASSERT_TRUE(ObjectType_FinishLoad());
    CInstance* i = Put(0, SPR_BOX, 25, 35);
    Instance_MoveSnap(i, 10, 0);
    EXPECT_EQ(i->x, 20);   // 2.5 goes to 2
    EXPECT_EQ(i->y, 35);   // a snap of 0 keeps y
    Instance_SetPosition(i, 35, 35);
    Instance_MoveSnap(i, 10, 10);
    EXPECT_EQ(i->x, 40);   // 3.5 goes to 4
    EXPECT_EQ(i->y, 40);
}

// move_bounce without the advanced search: each row of the rule table, with
// a wall arranged so that only the listed moves are free.
struct BounceRow {
    const char* what;
    float wallX, wallY;   // where a solid 16 x 16 wall stands (far away when unused)
    float hspeed, vspeed;
    float expectH, expectV;
};

TEST_F(Queries, BounceFollowsTheRuleTable)
{
    Object(0);
    Object(1, -1, OBJECT_VISIBLE | OBJECT_SOLID);
    ASSERT_TRUE(ObjectType_FinishLoad());
    g_masks[SPR_BOX].originX = g_masks[SPR_BOX].originY = 0;
    const BounceRow rows[] = {
        {"all free", 1000, 1000, 4, 4, 4, 4},
        {"only the diagonal blocked", 120, 120, 8, 8, -8, -8},
        {"vertical blocked", 100, 120, 4, 8, 4, -8},
        {"horizontal blocked", 120, 100, 8, 4, -8, 4},
        {"both blocked", 110, 110, 8, 8, -8, -8},
        {"a zero hspeed stays zero", 100, 120, 0, 8, 0, -8},
    };
    for (const BounceRow& r : rows) {
        CInstance* wall = Put(1, SPR_BOX, r.wallX, r.wallY);
        CInstance* ball = Put(0, SPR_BOX, 100, 100);
        ball->xprevious = 100;
        ball->yprevious = 100;
        ball->hspeed = r.hspeed;
        ball->vspeed = r.vspeed;
        Instance_UpdateSpeedFromHV(ball);
        Instance_MoveBounce(ball, false, false);
        EXPECT_FLOAT_EQ(ball->hspeed, r.expectH) << r.what;
        EXPECT_FLOAT_EQ(ball->vspeed, r.expectV) << r.what;
        Room_DeleteInstance(&room, ball);
        Room_DeleteInstance(&room, wall);
        all.clear();
        InstanceTree_ResetAll();
    }
}

// Calls a built-in as the interpreter does, with numbers as its arguments.
RValue Call(BuiltinHandler h, CInstance* self, std::vector<double> numbers)
{
    std::vector<RValue> args;
    for (double n : numbers) args.push_back(RValue_Number(n));
    RValue result = RValue_Undefined();
    h(result, self, nullptr, int(args.size()), args.data());
    return result;
}

TEST_F(Queries, ContactAndOutsideStepCounts)
{
    Object(0);
    Object(1, -1, OBJECT_VISIBLE | OBJECT_SOLID);
    ASSERT_TRUE(ObjectType_FinishLoad());
    g_masks[SPR_BOX].originX = g_masks[SPR_BOX].originY = 0;
    CInstance* mover = Put(0, SPR_BOX, 0, 0);
    Call(F_MoveContactSolid, mover, {0, 2.5});   // an exact half goes to the even neighbour
    EXPECT_EQ(mover->x, 2);
    Call(F_MoveContactSolid, mover, {0, 3.5});
    EXPECT_EQ(mover->x, 6);
    Call(F_MoveContactSolid, mover, {0, 0});     // 0 or less: up to 1000 units
    EXPECT_EQ(mover->x, 1006);
    Call(F_MoveContactSolid, mover, {0, NAN});   // no step
    EXPECT_EQ(mover->x, 1006);
    // A wall at x = 1050: contact stops with the boxes apart.
    Put(1, SPR_BOX, 1050, 0);
    Call(F_MoveContactSolid, mover, {0, -1});
    EXPECT_EQ(mover->x, 1034);
    // From a free position move_outside does not move; from inside the wall
    // it steps out, at least one unit.
    Call(F_MoveOutsideSolid, mover, {180, 100});
    EXPECT_EQ(mover->x, 1034);
    Instance_SetPosition(mover, 1049, 0);
    Call(F_MoveOutsideSolid, mover, {180, 100});
    EXPECT_EQ(mover->x, 1034);
    Instance_SetPosition(mover, 1050, 0);
    Call(F_MoveOutsideAll, mover, {90, 100});    // up, out of the wall
    EXPECT_EQ(mover->y, -16);
    // An infinite maxdist saturates to 2^31 - 1 steps: contact still stops
    // at the wall, from either side; with nothing ahead the steps go on
    // until a step of 1 no longer changes x, at 2^24.
    Instance_SetPosition(mover, 0, 0);
    Call(F_MoveContactSolid, mover, {0, INFINITY});
    EXPECT_EQ(mover->x, 1034);
    Instance_SetPosition(mover, 1100, 0);
    Call(F_MoveContactSolid, mover, {180, INFINITY});
    EXPECT_EQ(mover->x, 1066);
    Instance_SetPosition(mover, 1100, 0);
    Call(F_MoveContactSolid, mover, {0, INFINITY});
    EXPECT_EQ(mover->x, 16777216.0f);
    EXPECT_EQ(mover->y, 0);
}

TEST_F(Queries, WrapMotionDistanceAndSnappedTests)
{
    Object(0);
    ASSERT_TRUE(ObjectType_FinishLoad());
    room.width = 640;
    room.height = 480;
    g_masks[SPR_BOX].originX = g_masks[SPR_BOX].originY = 0;
    CInstance* a = Put(0, SPR_BOX, -1, 481);
    Call(F_MoveWrap, a, {1, 1, 0});
    EXPECT_EQ(a->x, 639);
    EXPECT_EQ(a->y, 1);
    Instance_SetPosition(a, 641, 10);
    Call(F_MoveWrap, a, {1, 0, 0});
    EXPECT_EQ(a->x, 1);
    Call(F_MotionSet, a, {-90, 4});
    EXPECT_EQ(a->direction, 270);
    EXPECT_EQ(a->speed, 4);
    EXPECT_NEAR(a->vspeed, 4, 1e-5);
    // distance_to_object: nothing there, or only self.
    EXPECT_EQ(Call(F_DistanceToObject, a, {3}).real, 1000000);
    EXPECT_EQ(Call(F_DistanceToObject, a, {double(a->id)}).real, 1000000);
    CInstance* b = Put(0, SPR_BOX, 1 + 16 + 3, 10 + 16 + 4);   // gaps 3 and 4
    EXPECT_EQ(Call(F_DistanceToObject, a, {0}).real, 5);
    EXPECT_EQ(Call(F_DistanceToPoint, a, {8, 12}).real, 0);
    Instance_SetPosition(b, 32, 64);
    EXPECT_EQ(Call(F_PlaceSnapped, b, {32, 32}).real, 1);
    EXPECT_EQ(Call(F_PlaceSnapped, b, {32, 48}).real, 0);
    EXPECT_EQ(Call(F_PlaceSnapped, b, {0, 0}).real, 1);
}

TEST_F(Queries, RandomMovesLandOnTheSnapGridOrStay)
{
    Object(0);
    Object(1, -1, OBJECT_VISIBLE | OBJECT_SOLID);
    ASSERT_TRUE(ObjectType_FinishLoad());
    room.width = 640;
    room.height = 480;
    g_masks[SPR_BOX].originX = g_masks[SPR_BOX].originY = 0;
    CInstance* a = Put(0, SPR_BOX, 5, 5);
    for (int k = 0; k < 50; ++k) {
        Call(F_MoveRandom, a, {32, 0});
        EXPECT_EQ(std::fmod(a->x, 32.0f), 0) << a->x;
        EXPECT_GE(a->x, 0);
        EXPECT_LE(a->x, 640 - 16);
    }
    // A room filled by one solid wall: every attempt fails and a stays put.
    CInstance* wall = Put(1, SPR_BOX, 0, 0);
    wall->imageXScale = 100;
    wall->imageYScale = 100;
    wall->flags |= INSTANCE_BBOX_DIRTY;
    Instance_MarkMoved(wall);
    Instance_SetPosition(a, 7, 9);
    Call(F_MoveRandom, a, {0, 0});
    EXPECT_EQ(a->x, 7);
    EXPECT_EQ(a->y, 9);
    // A range of width 0 takes its start, never a modulo by zero.
    room.width = 16;
    Instance_SetPosition(wall, 5000, 5000);
    Call(F_MoveRandom, a, {0, 0});
    EXPECT_EQ(a->x, 0);
}

// move_random draws two numbers an attempt from the generator: x from the
// first, y from the second, each taken modulo its range; with hsnap 32 x
// goes down to the grid. The python3 model of the generator gives the draws.
TEST_F(Queries, RandomMovesFollowTheGeneratorsDraws)
{
    Object(0);
    ASSERT_TRUE(ObjectType_FinishLoad());
    room.width = 640;
    room.height = 480;
    g_masks[SPR_BOX].originX = g_masks[SPR_BOX].originY = 0;
    CInstance* a = Put(0, SPR_BOX, 5, 5);
    const RandomStateRecord saved = RandomState;
    Random_SetSeed(1234);
    const std::vector<uint32_t> draws = Well512Model_Outputs('A', 1234, 40);
    ASSERT_EQ(draws.size(), 40u);
    // The 16 x 16 box keeps inside the room: x in [0, 624), y in [0, 464).
    for (size_t k = 0; k < 20; ++k) {
        Call(F_MoveRandom, a, {32, 0});
        EXPECT_EQ(a->x, float(32 * ((draws[2 * k] % 624) / 32))) << k;
        EXPECT_EQ(a->y, float(draws[2 * k + 1] % 464)) << k;
    }
    RandomState = saved;
}

// move_and_collide towards a floor slides along it: worked by hand for a
// 16 x 16 box at (50, 80) moved by (20, 10) in 4 steps of 5.59 over a floor
// whose top is y = 100. Step 1 reaches (55, 82.5); step 2 meets the floor
// at (60, 85) and takes the first slide, (ux + uy, uy - ux) * 0.7071 * 5.59,
// to (60.30, 80.73); step 3 is free, (65.30, 83.23); step 4 meets the floor
// again and slides to (70.61, 81.46). The floor is listed once.
TEST_F(Queries, MoveAndCollideSlidesAlongAFloorListingItOnce)
{
    Object(0);
    Object(1);
    ASSERT_TRUE(ObjectType_FinishLoad());
    g_masks[SPR_BOX].originX = g_masks[SPR_BOX].originY = 0;
    CInstance* floor = Put(1, SPR_BOX, 0, 100);
    floor->imageXScale = 25;
    CInstance* mover = Put(0, SPR_BOX, 50, 80);
    Instance_FlushMovedBoxes();
    RValue result = Call(F_MoveAndCollide, mover, {20, 10, 1, 4});
    EXPECT_NEAR(mover->x, 70.6066, 1e-3);
    EXPECT_NEAR(mover->y, 81.4645, 1e-3);
    ASSERT_EQ(result.Kind(), VALUE_ARRAY);
    ASSERT_EQ(result.arr->length, 1);
    EXPECT_EQ(RValue_RefIndex(&result.arr->elements[0]), floor->id);
    ValueFree(&result);
    // Already on the floor: the array holds it and nothing moves.
    Instance_SetPosition(mover, 50, 90);
    result = Call(F_MoveAndCollide, mover, {20, 10, 1, 4});
    ASSERT_EQ(result.arr->length, 1);
    EXPECT_EQ(mover->x, 50);
    ValueFree(&result);
}

} // namespace
} // namespace collision_queries_test
