// Motion steps: friction slowing to a stop without reversing, gravity adding
// to the speed, both together, against positions worked out by hand.
#include "WorldFixture.h"
#include "Files/World/InstanceGeometry.h"
#include <array>

namespace motion_test {
namespace {

struct Motion : WorldFixture {
    CInstance* inst = nullptr;
    void SetUp() override
    {
        WorldFixture::SetUp();
        Object(0);
        ASSERT_TRUE(ObjectType_FinishLoad());
        inst = Make(0, 0, 0);
    }
    struct Pos { float x, y, speed; };
    // One step of motion as the frame's motion walk takes it.
    void Step()
    {
        Instance_ApplyFrictionAndGravity(inst);
        Instance_AdvancePath(inst);
        Instance_MoveBySpeed(inst);
    }
    std::vector<Pos> Steps(int n)
    {
        std::vector<Pos> out;
        for (int i = 0; i < n; ++i) {
            Step();
            out.push_back({inst->x, inst->y, inst->speed});
        }
        return out;
    }
};

struct MotionCase {
    const char* name;
    float speed, direction, friction, gravity, gravityDirection;
    std::vector<std::array<float, 3>> expected;   // x, y, speed after each step
};

TEST_F(Motion, FrictionGravityAndSpeedLimitsOverSeveralSteps)
{
    const MotionCase cases[] = {
        // Friction 1 on speed 5: 4, 3, 2, 1, 0, then rest.
        {"friction_to_rest", 5, 0, 1, 0, 270,
         {{4, 0, 4}, {7, 0, 3}, {9, 0, 2}, {10, 0, 1}, {10, 0, 0}, {10, 0, 0}}},
        // Friction larger than what is left stops at 0, never reverses.
        {"friction_overshoot", 3, 90, 2, 0, 270, {{0, -1, 1}, {0, -1, 0}, {0, -1, 0}}},
        // A negative speed is slowed toward 0 too (moving against direction 0).
        {"negative_speed", -3, 0, 1, 0, 270, {{-2, 0, -2}, {-3, 0, -1}, {-3, 0, 0}}},
        // Gravity 0.5 straight down from rest: 0.5, 1.5, 3.
        {"gravity_down", 0, 0, 0, 0.5f, 270, {{0, 0.5f, 0.5f}, {0, 1.5f, 1}, {0, 3, 1.5f}}},
        // Gravity against an upward throw: speed 2 up, gravity 1 down.
        {"throw_up", 2, 90, 0, 1, 270, {{0, -1, 1}, {0, -1, 0}, {0, 0, 1}, {0, 2, 2}}},
        // Friction and gravity: friction acts on the speed before gravity adds.
        {"friction_and_gravity", 0, 0, 0.25f, 1, 270,
         {{0, 1, 1}, {0, 2.75f, 1.75f}, {0, 5.25f, 2.5f}}},
        // Gravity sideways on a moving instance.
        {"gravity_right", 3, 90, 0, 1, 0, {{1, -3, 3.16228f}, {3, -6, 3.60555f}}},
    };
    for (const MotionCase& c : cases) {
        SCOPED_TRACE(c.name);
        inst->x = inst->y = 0;
        inst->hspeed = inst->vspeed = 0;
        inst->speed = c.speed;
        Instance_SetDirection(inst, c.direction);
        inst->friction = c.friction;
        inst->gravity = c.gravity;
        inst->gravityDirection = c.gravityDirection;
        const auto got = Steps(int(c.expected.size()));
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].x, c.expected[i][0], 1e-4) << "step " << i;
            EXPECT_NEAR(got[i].y, c.expected[i][1], 1e-4) << "step " << i;
            EXPECT_NEAR(got[i].speed, c.expected[i][2], 1e-4) << "step " << i;
        }
    }
}

TEST_F(Motion, MovingMarksTheBoxAndStandingStillDoesNot)
{
    inst->flags &= ~uint32_t(INSTANCE_BBOX_DIRTY);
    Step();
    EXPECT_FALSE(inst->flags & INSTANCE_BBOX_DIRTY);
    inst->hspeed = 1;
    Instance_UpdateSpeedFromHV(inst);
    inst->flags &= ~uint32_t(INSTANCE_BBOX_DIRTY);
    Step();
    EXPECT_TRUE(inst->flags & INSTANCE_BBOX_DIRTY);
    EXPECT_EQ(inst->x, 1.0f);
}

TEST_F(Motion, AddMotionAndDirectionKeepBothForms)
{
    Instance_AddMotion(inst, 0, 3);
    Instance_AddMotion(inst, 90, 4);
    // cos 90 in single precision leaves a trace in hspeed; the speed snaps.
    EXPECT_NEAR(inst->hspeed, 3.0f, 1e-6f);
    EXPECT_EQ(inst->vspeed, -4.0f);
    EXPECT_EQ(inst->speed, 5.0f);
    EXPECT_NEAR(inst->direction, 53.1301f, 1e-3f);
    Instance_SetDirection(inst, -450);   // -90 after the modulo: 270
    EXPECT_EQ(inst->direction, 270.0f);
    EXPECT_EQ(inst->hspeed, 0.0f);
    EXPECT_EQ(inst->vspeed, 5.0f);
    // Both zero: the direction stays.
    inst->hspeed = 0; inst->vspeed = 0;
    Instance_UpdateSpeedFromHV(inst);
    EXPECT_EQ(inst->direction, 270.0f);
    EXPECT_EQ(inst->speed, 0.0f);
}

} // namespace
} // namespace motion_test

namespace motion_test {
namespace {

// Path 0: a straight line from (10, 20) to (110, 20), point speed 100.
// Path 1: the same line with the point speed falling from 100 to 50.
PathHooks LinePaths()
{
    PathHooks h{};
    h.exists = [](int p) { return p == 0 || p == 1; };
    h.length = [](int) { return 100.0; };
    h.position = [](int p, double t, double* x, double* y, double* speed) {
        *x = 10 + 100 * t;
        *y = 20;
        *speed = p == 0 ? 100 : 100 - 50 * t;
    };
    return h;
}

struct Paths : Motion {
    void SetUp() override
    {
        Motion::SetUp();
        const PathHooks h = LinePaths();
        InstanceGeometry_SetPathHooks(&h);
    }
    void TearDown() override
    {
        InstanceGeometry_SetPathHooks(nullptr);
        Motion::TearDown();
    }
};

TEST_F(Paths, AbsolutePathMovesToItsStartAndStopsAtTheEnd)
{
    Instance_StartPath(inst, 0, 25, 1, 0, false, 0);
    EXPECT_EQ(inst->x, 10.0f);
    EXPECT_EQ(inst->y, 20.0f);
    const float xs[] = {35, 60, 85, 110};
    for (int i = 0; i < 4; ++i) {
        const bool ended = Instance_AdvancePath(inst);
        EXPECT_EQ(inst->x, xs[i]) << i;
        EXPECT_EQ(ended, i == 3) << i;
    }
    EXPECT_EQ(inst->pathState->pathIndex, -1);
    EXPECT_EQ(inst->pathState->pathPosition, 1.0f);
    // The path moved the instance; its speed stays 0 and its heading east.
    EXPECT_EQ(inst->speed, 0.0f);
    EXPECT_EQ(inst->hspeed, 0.0f);
    EXPECT_EQ(inst->direction, 0.0f);
    EXPECT_FALSE(Instance_AdvancePath(inst));
}

TEST_F(Paths, EndActionsRestartContinueAndReverse)
{
    // Restart: 0.99 overshoots to 1 (clamped), continues at 0, reports the end.
    inst->x = 50; inst->y = 50;
    Instance_StartPath(inst, 0, 2, 1, 0, true, 1);
    inst->pathState->pathPosition = 0.99f;
    EXPECT_TRUE(Instance_AdvancePath(inst));
    EXPECT_EQ(inst->pathState->pathPosition, 0.0f);
    EXPECT_EQ(inst->x, 50.0f);

    // Continue: the origin moves on by the path's whole offset.
    Instance_StartPath(inst, 0, 50, 1, 0, true, 2);
    EXPECT_FALSE(Instance_AdvancePath(inst));
    EXPECT_EQ(inst->x, 100.0f);
    EXPECT_TRUE(Instance_AdvancePath(inst));
    EXPECT_EQ(inst->pathState->pathOriginX, 150.0f);
    EXPECT_EQ(inst->x, 150.0f);
    EXPECT_FALSE(Instance_AdvancePath(inst));
    EXPECT_EQ(inst->x, 200.0f);

    // Reverse: at the end the speed turns negative and the instance comes back.
    inst->x = 0;
    Instance_StartPath(inst, 0, 60, 1, 0, true, 3);
    EXPECT_FALSE(Instance_AdvancePath(inst));   // 0.6
    EXPECT_TRUE(Instance_AdvancePath(inst));    // 1.2 clamps to 1: back from the end
    EXPECT_EQ(inst->pathState->pathSpeed, -60.0f);
    EXPECT_FALSE(Instance_AdvancePath(inst));   // 0.4
    EXPECT_NEAR(inst->x, 40.0f, 1e-4f);
}

TEST_F(Paths, OrientationScaleAndPointSpeed)
{
    // Turned a quarter and doubled: east along the path is up on screen.
    inst->x = 0; inst->y = 0;
    Instance_StartPath(inst, 0, 10, 2, 90, true, 0);
    Instance_AdvancePath(inst);
    EXPECT_NEAR(inst->x, 0.0f, 1e-4f);
    EXPECT_NEAR(inst->y, -10.0f, 1e-4f);   // speed 10 over the doubled path: 0.05 of 200 pixels
    EXPECT_NEAR(inst->pathState->pathPosition, 0.05f, 1e-6f);
    EXPECT_EQ(inst->direction, 90.0f);
    // The point speed scales the advance: at t = 0.5 path 1 runs at 75.
    Instance_StartPath(inst, 1, 10, 1, 0, true, 0);
    inst->pathState->pathPosition = 0.5f;
    Instance_AdvancePath(inst);
    EXPECT_NEAR(inst->pathState->pathPosition, 0.575f, 1e-6f);
    // Missing paths and negative scales stop at once.
    Instance_StartPath(inst, 7, 10, 1, 0, true, 0);
    EXPECT_EQ(inst->pathState->pathIndex, -1);
    Instance_StartPath(inst, 0, 10, -1, 0, true, 0);
    EXPECT_EQ(inst->pathState->pathIndex, -1);
    EXPECT_FALSE(Instance_AdvancePath(inst));
}

} // namespace
} // namespace motion_test
