// The legacy joysticks on a virtual controller: stick directions and
// buttons run the joystick events (Mouse event subtypes) every frame they
// hold, a centred stick runs none, and "-nodirectinput" runs none at all.
#include "tests/World/EventFixture.h"

#include "Files/Input/Gamepad.h"
#include "Platform/Pad/Pad.h"
#include "tests/Input/VirtualPad.h"

namespace {
struct Joysticks : EventWorld {
    SDL_Joystick* joystick = nullptr;
    void SetUp() override
    {
        EventWorld::SetUp();
        ASSERT_TRUE(Pad_Init());
        joystick = VirtualPad_Attach({.vendor = 0x4321, .product = 0x0002, .axes = 2, .buttons = 8, .name = "Stick"});
        ASSERT_NE(joystick, nullptr) << SDL_GetError();
    }
    void TearDown() override
    {
        if (joystick) VirtualPad_Detach(joystick);
        Gamepad_Shutdown();
        Pad_Shutdown();
        EventWorld::TearDown();
    }
    std::string frame()
    {
        Trace().clear();
        Gamepad_Update();
        Joystick_Update();
        return Joined();
    }
};
} // namespace

TEST_F(Joysticks, DirectionsAndButtonsRunTheirEventsEveryFrame)
{
    CObjectType* t = Object(0);
    const struct { int subtype; const char* name; } events[] = {
        {16, "left"}, {17, "right"}, {18, "up"}, {19, "down"}, {21, "b1"}, {22, "b2"}, {23, "b3"}, {28, "b8"}, {31, "2left"},
    };
    for (auto e : events) TraceEvent(t, EVENT_MOUSE, e.subtype, e.name);
    ASSERT_TRUE(ObjectType_FinishLoad());
    EventLists_BuildCollisionTables();
    Make(0);
    Gamepad_Init(false);
    SDL_JoystickSetVirtualAxis(joystick, 0, 10000 - 32768);   // x 10000: left
    SDL_JoystickSetVirtualAxis(joystick, 1, 0);               // y centred
    SDL_JoystickSetVirtualButton(joystick, 0, 1);
    SDL_JoystickSetVirtualButton(joystick, 2, 1);
    EXPECT_EQ(frame(), "100001:left 100001:b1 100001:b3");
    EXPECT_EQ(frame(), "100001:left 100001:b1 100001:b3");   // no edge: every frame
    SDL_JoystickSetVirtualAxis(joystick, 0, 0);
    SDL_JoystickSetVirtualAxis(joystick, 1, 30000);           // y 62768: down
    SDL_JoystickSetVirtualButton(joystick, 0, 0);
    SDL_JoystickSetVirtualButton(joystick, 2, 0);
    SDL_JoystickSetVirtualButton(joystick, 7, 1);
    EXPECT_EQ(frame(), "100001:down 100001:b8");
    SDL_JoystickSetVirtualAxis(joystick, 1, 0);
    SDL_JoystickSetVirtualButton(joystick, 7, 0);
    EXPECT_EQ(frame(), "");   // centred, nothing held

    Gamepad_Init(true);
    SDL_JoystickSetVirtualButton(joystick, 0, 1);
    EXPECT_EQ(frame(), "");
}
