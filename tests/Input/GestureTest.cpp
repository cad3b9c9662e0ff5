// The gesture recogniser on a fake clock, with an object whose global
// gesture events trace their names: taps with the tap count off, a drag
// started by holding still, flicks by speed, and nothing at all in a game
// without gesture events.
#include "tests/World/EventFixture.h"

#include "Files/Input/Gestures.h"
#include "Files/Input/Input.h"

namespace {
const char* const kNames[] = {"tap", "double tap", "drag start", "dragging", "drag end", "flick"};

struct Gestures : EventWorld {
    int64_t now = 1000000;
    void SetUp() override
    {
        EventWorld::SetUp();
        Gesture_InitFunctions();
        InputState& f = Input_Frame();
        std::memset(f.buttonDown, 0, sizeof f.buttonDown);
        f.deviceX[0] = f.deviceY[0] = 0;
    }
    void TearDown() override
    {
        Gesture_GameEnd();
        EventWorld::TearDown();
    }
    void World(bool withEvents)
    {
        CObjectType* t = Object(0);
        if (withEvents)
            for (int kind = 0; kind < 6; ++kind) TraceEvent(t, EVENT_GESTURE, kGestureGlobal + kind, kNames[kind]);
        ASSERT_TRUE(ObjectType_FinishLoad());
        EventLists_BuildCollisionTables();
        Make(0);
        Gesture_GameStart();
    }
    void Set(const char* name, double value)
    {
        int index = -1;
        ASSERT_TRUE(Function_FindIndex(name, &index)) << name;
        RValue arg = RValue_Number(value), r = RValue_Undefined();
        g_Functions[index].handler(r, nullptr, nullptr, 1, &arg);
    }
    // One frame after `micros`, device 0's contact down or up at (x, y).
    std::string Frame(int64_t micros, bool down, int x = 100, int y = 100)
    {
        InputState& f = Input_Frame();
        f.buttonDown[0][0] = down;
        f.deviceX[0] = x;
        f.deviceY[0] = y;
        now += micros;
        Trace().clear();
        Gesture_Recognize(now);
        return Joined();
    }
};
} // namespace

TEST_F(Gestures, WithTheTapCountOffATapWaitsForTheDoubleTapTime)
{
    World(true);
    Set("gesture_tap_count", 0);
    EXPECT_EQ(Frame(16000, true), "");
    EXPECT_EQ(Frame(16000, false), "");
    EXPECT_EQ(Frame(50000, false), "");
    EXPECT_EQ(Frame(50000, false), "");             // exactly 0.1 s since the release
    EXPECT_EQ(Frame(10000, false), "100001:tap");   // past it
    // A second press close by within the time: a double tap, and no tap.
    EXPECT_EQ(Frame(16000, true), "");
    EXPECT_EQ(Frame(16000, false), "");
    EXPECT_EQ(Frame(16000, true, 101), "");
    EXPECT_EQ(Frame(16000, false, 101), "100001:double tap");
    EXPECT_EQ(Frame(200000, false), "");
}

TEST_F(Gestures, HoldingStillStartsADragAndOnlyAFastReleaseFlicks)
{
    World(true);
    EXPECT_EQ(Frame(16000, true), "");
    EXPECT_EQ(Frame(100000, true), "");
    EXPECT_EQ(Frame(100000, true), "100001:drag start");   // more than 0.16 s held
    EXPECT_EQ(Frame(16000, true, 110), "100001:dragging");
    EXPECT_EQ(Frame(16000, false, 110), "100001:drag end 100001:flick");   // 10 px in 16 ms
    EXPECT_EQ(Frame(16000, true, 300), "");
    EXPECT_EQ(Frame(16000, true, 340), "100001:drag start");              // 40 px: far enough
    EXPECT_EQ(Frame(500000, true, 345), "100001:dragging");
    EXPECT_EQ(Frame(500000, false, 345), "100001:drag end");              // 5 px in 0.5 s
}

TEST_F(Gestures, AGameWithoutGestureEventsSeesNone)
{
    World(false);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Frame(16000, i < 10, 100 + 10 * i), "");
}
