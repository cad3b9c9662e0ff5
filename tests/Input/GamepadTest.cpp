// The gamepad table on virtual controllers: 4 or 12 slots; an Xbox-family
// pad with a mapping in a standard slot (its buttons and sticks in the fixed
// layout, analogue triggers, vibration reaching the device); other pads in
// slots 4 and up, raw or mapped; the connection events; and the queries'
// threshold and dead-zone rules.
#include "Files/Host/Async.h"
#include "Files/Input/Gamepad.h"
#include "Files/StdLib/DataStructures.h"
#include "Platform/Pad/Pad.h"
#include "tests/Input/VirtualPad.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
std::vector<std::string> s_events;
Uint16 s_lowRumble = 1, s_highRumble = 1;

std::string mapText(CDsMap* map, const char* key)
{
    RValue k{};
    RValue_InitString(&k, key);
    DsMapEntry* e = map->Find(&k);
    ValueFree(&k);
    if (!e) return "?";
    if ((e->value.kind & VALUE_KIND_MASK) == VALUE_STRING) return RValue_StringText(&e->value);
    return std::to_string(int(e->value.real));
}

void performer(int event, int mapId)
{
    CDsMap* map = DsMap_Get(mapId);
    s_events.push_back(std::to_string(event) + " " + (map ? mapText(map, "event_type") + " " + mapText(map, "pad_index") : "?"));
    DsMap_Destroy(mapId);
}

int rumble(void*, Uint16 low, Uint16 high)
{
    s_lowRumble = low;
    s_highRumble = high;
    return 0;
}

class Gamepads : public ::testing::Test {
protected:
    std::vector<SDL_Joystick*> handles;
    void SetUp() override
    {
        static const AsyncHooks hooks{.perform = performer, .mapCreate = nullptr, .progressMap = nullptr, .mapDestroy = nullptr, .bufferFree = nullptr};
        AsyncEvents_SetHooks(&hooks);
        s_events.clear();
        ASSERT_TRUE(Pad_Init());
    }
    void TearDown() override
    {
        for (SDL_Joystick* j : handles) VirtualPad_Detach(j);
        Gamepad_Shutdown();
        Pad_Shutdown();
        AsyncEvents_Process();
        AsyncEvents_SetHooks(nullptr);
    }
    // A virtual controller; its GUID text.
    SDL_Joystick* attach(uint16_t vendor, uint16_t product, int axes, int buttons, int hats, std::string* guid)
    {
        SDL_Joystick* j = VirtualPad_Attach({vendor, product, axes, buttons, hats, "Virtual pad", rumble});
        EXPECT_NE(j, nullptr) << SDL_GetError();
        handles.push_back(j);
        *guid = VirtualPad_Guid(j);
        return j;
    }
    std::vector<std::string> events()
    {
        AsyncEvents_Process();
        std::vector<std::string> e = s_events;
        s_events.clear();
        return e;
    }
};
} // namespace

TEST_F(Gamepads, TableHasFourSlotsWithoutTheOtherControllersAndTwelveWithThem)
{
    Gamepad_Init(true);
    EXPECT_EQ(Gamepad_Count(), 4);
    Gamepad_Init(false);
    EXPECT_EQ(Gamepad_Count(), 12);
    EXPECT_EQ(Gamepad_Get(12), nullptr);
    EXPECT_EQ(Gamepad_Get(-1), nullptr);
    EXPECT_EQ(Gamepad_Get(11)->buttonCount, 128);
    EXPECT_EQ(Gamepad_Get(0)->buttonCount, 16);
}

TEST_F(Gamepads, XboxFamilyPadInAStandardSlot)
{
    std::string guid;
    SDL_Joystick* j = attach(0x045e, 0x028e, 6, 11, 1, &guid);
    GamepadMapping_AddString((guid + ",Xbox pad,a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,back:b6,start:b7,"
                                     "leftstick:b9,rightstick:b10,leftx:a0,lefty:a1,lefttrigger:a2,rightx:a3,righty:a4,"
                                     "righttrigger:a5,dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,platform:Linux")
                                 .c_str());
    Gamepad_Init(false);
    EXPECT_EQ(events(), (std::vector<std::string>{"75 gamepad discovered 0"}));
    CGamepad* pad = Gamepad_Get(0);
    ASSERT_TRUE(pad->connected);
    EXPECT_EQ(pad->description, "XInput STANDARD GAMEPAD");
    EXPECT_FALSE(Gamepad_Get(4)->connected);

    SDL_JoystickSetVirtualButton(j, 0, 1);
    SDL_JoystickSetVirtualAxis(j, 1, 32767);    // left stick pushed down
    SDL_JoystickSetVirtualAxis(j, 2, 0);        // left trigger half way
    SDL_JoystickSetVirtualAxis(j, 5, -32768);   // right trigger at rest
    SDL_JoystickSetVirtualHat(j, 0, SDL_HAT_LEFT);
    Gamepad_Update();
    EXPECT_TRUE(pad->ButtonDown(Gamepad_MapConstant(0, 32769)));    // A
    EXPECT_TRUE(pad->ButtonPressed(Gamepad_MapConstant(0, 32769)));
    EXPECT_FALSE(pad->ButtonDown(Gamepad_MapConstant(0, 32770)));   // B
    EXPECT_TRUE(pad->ButtonDown(Gamepad_MapConstant(0, 32783)));    // D-pad left
    EXPECT_GT(pad->AxisValue(Gamepad_MapAxisConstant(0, 32786)), 0.99f);   // down reads positive
    EXPECT_FLOAT_EQ(pad->ButtonValue(Gamepad_MapConstant(0, 32775)), 0.5f);
    EXPECT_TRUE(pad->ButtonDown(Gamepad_MapConstant(0, 32775)));   // exactly the threshold counts
    EXPECT_FLOAT_EQ(pad->ButtonValue(Gamepad_MapConstant(0, 32776)), 0.0f);
    EXPECT_EQ(Gamepad_MapConstant(0, 32799), -1);   // no guide button in the fixed layout
    EXPECT_FALSE(pad->ButtonDown(-1));

    // Vibration levels held to 0..1 reach the device at the next update.
    pad->leftMotor = 1.0f;
    pad->rightMotor = 0.0f;
    Gamepad_Update();
    EXPECT_EQ(s_lowRumble, 65535);
    EXPECT_EQ(s_highRumble, 0);
    EXPECT_FALSE(pad->ButtonPressed(Gamepad_MapConstant(0, 32769)));

    // Unplugged: lost, values cleared.
    VirtualPad_Detach(j);
    handles.clear();
    Gamepad_PollConnections();
    EXPECT_EQ(events(), (std::vector<std::string>{"75 gamepad lost 0"}));
    EXPECT_FALSE(pad->connected);
    EXPECT_FALSE(pad->ButtonDown(Gamepad_MapConstant(0, 32769)));
}

TEST_F(Gamepads, OtherPadsRawOrMappedFromSlotFour)
{
    std::string guid;
    SDL_Joystick* j = attach(0x1234, 0x0001, 3, 12, 1, &guid);
    Gamepad_Init(true);
    EXPECT_FALSE(Gamepad_Get(0)->connected);   // not Xbox-family, and no other slots
    Gamepad_Init(false);
    CGamepad* pad = Gamepad_Get(4);
    EXPECT_EQ(pad->guid, guid);
    EXPECT_EQ(pad->description, "Virtual pad");
    EXPECT_FALSE(pad->connected);   // connected at its first read
    SDL_JoystickSetVirtualButton(j, 11, 1);
    SDL_JoystickSetVirtualHat(j, 0, SDL_HAT_RIGHTUP);
    SDL_JoystickSetVirtualAxis(j, 2, -32768);
    Gamepad_Update();
    EXPECT_EQ(events(), (std::vector<std::string>{"75 gamepad discovered 4"}));
    EXPECT_EQ(pad->buttonCount, 12);
    EXPECT_EQ(pad->axisCount, 3);
    EXPECT_EQ(pad->hatCount, 1);
    EXPECT_EQ(pad->currentHats[0], 3);
    EXPECT_TRUE(pad->ButtonDown(11));
    EXPECT_FLOAT_EQ(pad->AxisValue(2), -1.0f);
    EXPECT_EQ(Gamepad_MapConstant(4, 32769), 0);

    // With a mapping naming buttons 0-9: 28 standard buttons, then raw 10 and 11.
    GamepadMapping_AddString((guid + ",Mapped pad,a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,back:b6,start:b7,"
                                     "leftstick:b8,rightstick:b9,leftx:a0,lefty:a1,platform:Linux")
                                 .c_str());
    Gamepad_Init(false);
    pad = Gamepad_Get(4);
    EXPECT_EQ(pad->description, "Mapped pad");
    Gamepad_Update();
    EXPECT_EQ(pad->buttonCount, 30);
    EXPECT_EQ(pad->axisCount, 5);   // the 4 sticks, then raw axis 2
    EXPECT_TRUE(pad->ButtonDown(29));
    EXPECT_FALSE(pad->ButtonDown(28));
    EXPECT_FLOAT_EQ(pad->AxisValue(4), -1.0f);
}

TEST_F(Gamepads, ThresholdAndDeadZoneRules)
{
    CGamepad pad(4, 2);
    pad.currentAxes = {0.6f, -0.05f};
    const struct { float deadZone; float raw; float expect; } axisCases[] = {
        {0.2f, 0.6f, 0.5f}, {0.2f, 0.1f, 0.0f}, {0.2f, -0.6f, -0.5f}, {1.0f, 1.0f, 1.0f},
        {1.0f, -1.0f, -1.0f}, {1.0f, 0.99f, 0.0f}, {0.0f, -0.3f, -0.3f},
    };
    for (auto c : axisCases) {
        pad.axisDeadZone = c.deadZone;
        pad.currentAxes[0] = c.raw;
        EXPECT_NEAR(pad.AxisValue(0), c.expect, 1e-6f) << c.deadZone << " " << c.raw;
        EXPECT_NEAR(pad.AxisValue(0x8000), -c.expect, 1e-6f);   // inverted
    }
    // An axis read as a button in its positive direction compares with minus
    // the dead zone, so a small negative value comes through.
    pad.axisDeadZone = 0.1f;
    EXPECT_FLOAT_EQ(pad.ButtonValue(0x1000 | 1), -0.05f);
    EXPECT_FLOAT_EQ(pad.ButtonValue(0x1000 | 0x2000 | 1), 0.0f);
    pad.currentAxes[1] = -0.7f;
    EXPECT_FLOAT_EQ(pad.ButtonValue(0x1000 | 0x2000 | 1), 0.7f);
    EXPECT_TRUE(pad.ButtonDown(0x1000 | 0x2000 | 1));
    EXPECT_EQ(pad.ButtonValue(0x1000 | 5), 0.0f);   // beyond the axis count
    pad.currentButtons = {0.5f, 0.49f, 1, 0};
    EXPECT_TRUE(pad.ButtonDown(0));
    EXPECT_FALSE(pad.ButtonDown(1));
    EXPECT_FALSE(pad.ButtonDown(4));
    EXPECT_FLOAT_EQ(pad.AxisValue(0x1000 | 2), 1.0f);   // a button read as an axis
}

// Controllers the other slots refuse: any of vendor 0x0531, and the
// 057E:2009 pad with more than 21 buttons (with 21 it is taken).
TEST_F(Gamepads, OtherSlotsRefuseSomeControllers)
{
    const struct { uint16_t vendor, product; int buttons; bool taken; } cases[] = {
        {0x0531, 0x0001, 4, false}, {0x057e, 0x2009, 22, false}, {0x057e, 0x2009, 21, true}, {0x057e, 0x2008, 30, true},
    };
    for (auto c : cases) {
        std::string guid;
        attach(c.vendor, c.product, 2, c.buttons, 0, &guid);
        Gamepad_Init(false);
        EXPECT_EQ(Gamepad_Get(4)->device >= 0, c.taken) << std::hex << c.vendor << ":" << c.product << std::dec << " " << c.buttons;
        TearDown();
        handles.clear();
        SetUp();
    }
}
