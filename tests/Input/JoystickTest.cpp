// The legacy joysticks on a virtual controller: stick directions and
// buttons run the joystick events (Mouse event subtypes) every frame they
// hold, a centred stick runs none, and "-nodirectinput" runs none at all.
#include "tests/World/EventFixture.h"

#include "Files/Input/Gamepad.h"
#include "Platform/Pad/Pad.h"

#include <SDL2/SDL.h>

namespace {
struct Joysticks : EventWorld {
    SDL_Joystick* joystick = nullptr;
    void SetUp() override
    {
        EventWorld::SetUp();
        ASSERT_TRUE(Pad_Init());
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = 2;
        desc.nbuttons = 8;
        desc.vendor_id = 0x4321;
        desc.product_id = 0x0002;
        desc.name = "Stick";
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(index, 0) << SDL_GetError();
        joystick = SDL_JoystickOpen(index);
        ASSERT_NE(joystick, nullptr);
    }
    void TearDown() override
    {
        const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
        SDL_JoystickClose(joystick);
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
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
