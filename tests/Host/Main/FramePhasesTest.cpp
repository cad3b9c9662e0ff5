// The update phases of a step run a fixture world's events in their fixed
// order over several frames: Begin Step, alarms, keyboard (no key), Step, End
// Step, then the draw; instances made during a walk wait for the next walk;
// a room change requested by an event stops the update at the next
// between-phases point.
#include "tests/World/EventFixture.h"
#include "Files/Host/Main/FramePhases.h"
#include "Files/Host/Main/GameFlow.h"
#include "Files/GameData/Timelines.h"
#include "Files/World/InstanceGeometry.h"

namespace frame_phases_test {
namespace {

void F_Spawn(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    CInstance* inst = Room_AddNewInstance(Room_Current, 0, 0, argc > 0 ? Arg_GetInt32(args, 0) : 0);
    inst->flags |= INSTANCE_CREATED;
    Instance_PerformEvent(inst, inst, EVENT_CREATE, 0);
}

void F_GotoRoom(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Undefined();
    Room_SetPending(1);
}

struct FramePhases : EventWorld {
    int frame = 0;
    void SetUp() override
    {
        EventWorld::SetUp();
        Room_SetPending(ROOM_PENDING_NONE);
        Function_Add("spawn", F_Spawn, 1);
        Function_Add("goto_room", F_GotoRoom, 0);
    }
    void TearDown() override
    {
        Room_SetPending(ROOM_PENDING_NONE);
        EventWorld::TearDown();
    }
    // One frame: the update, then the draw of the instances when no room
    // change is pending (the room drawer walks the Draw event the same way).
    void Frame()
    {
        ++frame;
        Trace().push_back("F" + std::to_string(frame));
        MainLoop_Update();
        if (Room_Pending() == ROOM_PENDING_NONE) Events_PerformWalk(EVENT_DRAW, 0);
    }
};

TEST_F(FramePhases, EventsRunInPhaseOrderAcrossFrames)
{
    CObjectType* actor = Object(0);
    CObjectType* spawner = Object(1);
    CObjectType* spawned = Object(2);
    TraceEvent(actor, EVENT_CREATE, 0, "create");
    TraceEvent(actor, EVENT_STEP, STEP_BEGIN, "begin");
    TraceEvent(actor, EVENT_ALARM, 0, "alarm0");
    TraceEvent(actor, EVENT_KEYBOARD, 0, "nokey");
    TraceEvent(actor, EVENT_STEP, STEP_NORMAL, "step");
    TraceEvent(actor, EVENT_STEP, STEP_END, "end");
    TraceEvent(actor, EVENT_DRAW, 0, "draw");
    TraceEvent(actor, EVENT_OTHER, 10, "user0");   // never performed by the frame
    TraceEvent(spawner, EVENT_STEP, STEP_BEGIN, "spawn",
               "    push.i.e 2\n    conv.i.v\n    call.i spawn(1)\n    popz.v\n");
    TraceEvent(spawned, EVENT_CREATE, 0, "create");
    TraceEvent(spawned, EVENT_STEP, STEP_BEGIN, "begin");
    TraceEvent(spawned, EVENT_STEP, STEP_NORMAL, "step");
    ASSERT_TRUE(ObjectType_FinishLoad());
    EventLists_BuildCollisionTables();

    CInstance* a = Make(0);            // 100001
    a->flags |= INSTANCE_CREATED;
    Instance_PerformEvent(a, a, EVENT_CREATE, 0);
    a->alarm[0] = 2;                   // fires in the second frame's alarm phase
    Frame();
    Frame();
    CInstance* s = Make(1);            // 100002: spawns 100003 in its Begin Step
    s->flags |= INSTANCE_CREATED;
    Frame();
    EXPECT_EQ(Joined(),
              "100001:create "
              "F1 100001:begin 100001:nokey 100001:step 100001:end 100001:draw "
              "F2 100001:begin 100001:alarm0 100001:nokey 100001:step 100001:end 100001:draw "
              // the spawned instance gets no Begin Step from the walk that made it,
              // but the Step walk after it
              "F3 100001:begin 100002:spawn 100003:create 100001:nokey 100001:step 100003:step 100001:end "
              "100001:draw");
    EXPECT_EQ(a->alarm[0], -1);
}

TEST_F(FramePhases, RoomChangeStopsTheUpdateAtTheNextPoint)
{
    CObjectType* leaver = Object(0);
    CObjectType* actor = Object(1);
    TraceEvent(actor, EVENT_STEP, STEP_BEGIN, "begin");
    TraceEvent(actor, EVENT_ALARM, 1, "alarm1");
    TraceEvent(actor, EVENT_STEP, STEP_NORMAL, "step");
    TraceEvent(actor, EVENT_STEP, STEP_END, "end");
    TraceEvent(leaver, EVENT_STEP, STEP_NORMAL, "leave", "    call.i goto_room(0)\n    popz.v\n");
    TraceEvent(leaver, EVENT_ALARM, 1, "alarm1");
    ASSERT_TRUE(ObjectType_FinishLoad());
    EventLists_BuildCollisionTables();
    CInstance* l = Make(0);
    CInstance* a = Make(1);
    CInstance* keeper = Make(1);
    keeper->flags |= INSTANCE_PERSISTENT;
    for (CInstance* i : {a, l, keeper}) i->flags |= INSTANCE_CREATED;
    Frame();
    // The leaver's Step asks for a room: the objects after it in the Step
    // walk get no Step (events are filtered, persistent or not), End Step and
    // the draw do not run.
    EXPECT_EQ(Joined(), "F1 100002:begin 100003:begin 100001:leave");

    // While the change is pending the update stops after Begin Step; a
    // persistent instance still receives alarms performed for it.
    Trace().clear();
    keeper->alarm[1] = 1;
    Frame();
    EXPECT_EQ(Joined(), "F2");
    Instance_PerformEvent(a, a, EVENT_ALARM, 1);
    Instance_PerformEvent(keeper, keeper, EVENT_ALARM, 1);
    EXPECT_EQ(Joined(), "F2 100003:alarm1");
}

void F_EventType(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Undefined();
    Trace().push_back("type" + std::to_string(Event_Current.type) + "/" + std::to_string(Event_Current.number) + "/"
                      + std::to_string(Event_Current.object));
}

TEST_F(FramePhases, TimelinesRunTheirMomentsStepByStep)
{
    Function_Add("event_type", F_EventType, 0);
    CObjectType* t = Object(0);
    TraceEvent(t, EVENT_STEP, STEP_NORMAL, "step");
    ASSERT_TRUE(ObjectType_FinishLoad());
    EventLists_BuildCollisionTables();
    LoadedProgram* p = Load(".code m0\n    push.s \"m0\"\n    conv.s.v\n    call.i trace(1)\n    popz.v\n"
                            "    call.i event_type(0)\n    popz.v\n    exit.i\n"
                            ".code m1\n    push.s \"m1\"\n    conv.s.v\n    call.i trace(1)\n    popz.v\n    exit.i\n");
    const int index = Timeline_Add();
    Timeline_MomentAddScript(Timeline_Get(index), 0, p->FunctionIndex("m0"));
    Timeline_MomentAddScript(Timeline_Get(index), 1, p->FunctionIndex("m1"));
    ASSERT_NE(Timeline_Get(index), nullptr);
    CInstance* a = Make(0);
    a->flags |= INSTANCE_CREATED | INSTANCE_TIMELINE_RUNNING;
    a->SetTimelineIndex(index);
    a->SetTimelineSpeed(1);
    a->SetTimelinePosition(0);
    Frame();
    Frame();
    Frame();
    // Moment 0 in the first step, moment 1 in the second, before the Step.
    EXPECT_EQ(Joined(), "F1 100001:m0 type100000/0/" + std::to_string(index) + " 100001:step F2 100001:m1 100001:step "
                        "F3 100001:step");
    EXPECT_EQ(a->pathState->timelinePosition, 3.0f);
    Timelines_FreeAll();
}

// Path 0: a straight line from (10, 20) to (110, 20) at point speed 100.
PathHooks LinePath()
{
    PathHooks h{};
    h.exists = [](int p) { return p == 0; };
    h.length = [](int) { return 100.0; };
    h.position = [](int, double t, double* x, double* y, double* speed) {
        *x = 10 + 100 * t;
        *y = 20;
        *speed = 100;
    };
    return h;
}

TEST_F(FramePhases, MotionPhaseMovesByFrictionGravityAndPathsBetweenStepAndEndStep)
{
    const PathHooks paths = LinePath();
    InstanceGeometry_SetPathHooks(&paths);
    CObjectType* mover = Object(0);
    CObjectType* walker = Object(1);
    TraceEvent(mover, EVENT_STEP, STEP_NORMAL, "step");
    TraceEvent(walker, EVENT_STEP, STEP_NORMAL, "step");
    TraceEvent(walker, EVENT_STEP, STEP_END, "end");
    // End Of Path starts the walker moving right: the move of the same
    // motion phase already takes it along.
    TraceEvent(walker, EVENT_OTHER, OTHER_END_OF_PATH, "endpath",
               "    push.d 5\n    pop.v.d self.$hspeed$\n");
    ASSERT_TRUE(ObjectType_FinishLoad());
    EventLists_BuildCollisionTables();

    // Thrown up at speed 3 under gravity 1 downward, slowed by friction 0.5.
    CInstance* thrown = Make(0, 40, 50);
    thrown->speed = 3;
    Instance_SetDirection(thrown, 90);
    thrown->friction = 0.5f;
    thrown->gravity = 1;
    thrown->gravityDirection = 270;
    // Sliding left from speed 4 under friction 1, to rest.
    CInstance* slider = Make(0, 100, 0);
    slider->speed = 4;
    Instance_SetDirection(slider, 180);
    slider->friction = 1;
    CInstance* walker1 = Make(1);
    Instance_StartPath(walker1, 0, 25, 1, 0, false, 0);
    for (CInstance* i : {thrown, slider, walker1}) i->flags |= INSTANCE_CREATED;
    ASSERT_EQ(walker1->x, 10.0f);

    struct Expect { float thrownY, sliderX, walkerX; };
    // thrown: speed 3 - 0.5 up then gravity 1 down: 1.5 up, 0 (friction
    // has nothing to slow), then down 1, 1.5, 2 (friction slows before
    // gravity adds). slider: 3, 2, 1, 0. walker: a quarter of the path per
    // step, then 5 to the right once End Of Path set hspeed.
    const Expect expect[] = {{48.5f, 97, 35}, {48.5f, 95, 60}, {49.5f, 94, 85}, {51, 94, 115}, {53, 94, 120}};
    for (int f = 0; f < 5; ++f) {
        Frame();
        SCOPED_TRACE(f + 1);
        // Exact: speeds rebuilt from speed and direction snap to whole
        // numbers, so sin 180 leaves no trace in the slider's y.
        EXPECT_EQ(thrown->x, 40.0f);
        EXPECT_EQ(thrown->y, expect[f].thrownY);
        EXPECT_EQ(slider->x, expect[f].sliderX);
        EXPECT_EQ(slider->y, 0.0f);
        EXPECT_EQ(walker1->x, expect[f].walkerX);
        EXPECT_EQ(walker1->y, 20.0f);
    }
    EXPECT_EQ(walker1->xprevious, 115.0f);
    EXPECT_EQ(walker1->pathState->pathIndex, -1);
    EXPECT_EQ(thrown->direction, 270.0f);
    EXPECT_EQ(slider->speed, 0.0f);
    EXPECT_EQ(slider->direction, 180.0f);
    // End Of Path came once, in the motion phase: after Step, before End Step.
    const std::string joined = Joined();
    const std::string f4 = joined.substr(joined.find("F4"), joined.find("F5") - joined.find("F4"));
    EXPECT_EQ(f4, "F4 100001:step 100002:step 100003:step 100003:endpath 100003:end ");
    EXPECT_EQ(joined.find("endpath"), joined.rfind("endpath"));
    InstanceGeometry_SetPathHooks(nullptr);
}

} // namespace
} // namespace frame_phases_test
