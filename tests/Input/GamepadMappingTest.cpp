// Gamepad mapping strings: parsing (malformed lines, unknown kind letters and
// keys, bad indexes), writing back, the file loader, the list's precedence
// and GUID matching, and the standard controls computed from raw values,
// checked against the system's own controller layer on a virtual joystick.
#include "Files/Input/GamepadMapping.h"
#include "Platform/Pad/Pad.h"
#include "tests/Input/VirtualPad.h"

#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>

namespace {
// The mapping list only grows (a run never empties it): each test names
// GUIDs of its own.
struct MappingList : ::testing::Test {};

std::string entryText(const GamepadMappingEntry& e)
{
    return std::to_string(e.kind) + "/" + std::to_string(e.index) + "/" + std::to_string(e.hatMask) + "/" +
           std::to_string(e.flags);
}

// The entry a key name fills, as the parser finds it from a line naming
// only that key.
std::string entry(const GamepadMapping& m, const char* key)
{
    GamepadMapping* probe = GamepadMapping_Parse(("g,n," + std::string(key) + ":b0").c_str());
    std::string text = "no such key";
    for (int i = 0; probe && i < kGamepadMappingKeys; ++i)
        if (probe->entries[i].kind != kMapNone) text = entryText(m.entries[i]);
    delete probe;
    return text;
}
} // namespace

TEST_F(MappingList, ParsesEntriesAndRefusesLinesWithoutTwoCommas)
{
    EXPECT_EQ(GamepadMapping_Parse("abc,one comma"), nullptr);
    EXPECT_EQ(GamepadMapping_Parse(""), nullptr);
    GamepadMapping* bare = GamepadMapping_Parse("0300,Pad,");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->guid, "0300");
    EXPECT_EQ(bare->name, "Pad");
    EXPECT_EQ(bare->platform, kPlatformWindows);
    for (const GamepadMappingEntry& e : bare->entries) EXPECT_EQ(e.kind, kMapNone);
    delete bare;

    GamepadMapping* m = GamepadMapping_Parse("guid,Name,A:b3,dpup:h0.1,-leftx:-a0,+lefty:+a1~,righttrigger:a5~,"
                                             "x:q7,nosuchkey:b1,y:,b:b-1,back:a-3,start:h-1.1,guide:b99999999999,"
                                             "a:b4,Platform:LINUX,leftstick:b9,,rightstick:b10");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->platform, kPlatformLinux);
    const struct { const char* key; const char* expect; } cases[] = {
        {"a", "2/4/-1/0"},            // a later item for the same key wins; keys ignore case
        {"dpup", "3/0/1/0"},
        {"-leftx", "1/0/-1/2"},
        {"+lefty", "1/1/-1/5"},
        {"righttrigger", "1/5/-1/4"},
        {"x", "0/-1/-1/0"},           // unknown kind letter: logged, left unset
        {"y", "0/-1/-1/0"},           // empty value: skipped
        {"b", "2/-1/-1/0"},           // negative indexes are kept and read nothing
        {"back", "1/-3/-1/0"},
        {"start", "3/-1/1/0"},
        {"guide", "2/2147483647/-1/0"},   // held to the 32-bit range
        {"leftstick", "2/9/-1/0"},
        {"rightstick", "0/-1/-1/0"},  // processing ends at the empty item
    };
    for (auto c : cases) EXPECT_EQ(entry(*m, c.key), c.expect) << c.key;

    // Bad indexes mark nothing and contribute nothing.
    uint8_t axisMarks[4] = {}, buttonMarks[4] = {};
    GamepadMapping_MarkInputs(*m, axisMarks, 4, buttonMarks, 4);
    EXPECT_EQ(std::vector<int>(axisMarks, axisMarks + 4), (std::vector<int>{1, 1, 0, 0}));
    EXPECT_EQ(std::vector<int>(buttonMarks, buttonMarks + 4), (std::vector<int>{0, 0, 0, 0}));
    const float buttons[4] = {1, 1, 1, 1};
    const float axes[6] = {0, 0, 0, 0, 0, 0};
    const int32_t hats[1] = {15};
    EXPECT_EQ(GamepadMapping_Value(*m, kKeyB, axes, 6, buttons, 4, hats, 1), 0.0f);
    EXPECT_EQ(GamepadMapping_Value(*m, kKeyStart, axes, 6, buttons, 4, hats, 1), 0.0f);
    delete m;
}

TEST_F(MappingList, WritesBackWhatItReads)
{
    const char* lines[] = {
        "03000000300f00000a01000000000000,3 In 1 Conversion Box,a:b2,b:b1,back:b9,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,"
        "dpup:h0.1,leftshoulder:b6,leftstick:b10,lefttrigger:b4,leftx:a0,lefty:a1,rightshoulder:b7,rightstick:b11,"
        "righttrigger:b5,rightx:a3,righty:a2,start:b8,x:b3,y:b0,platform:Windows",
        "g,n,-leftx:-a0~,+leftx:+a1,lefttrigger:a2~,misc6:h1.8,platform:mac os x",
        "g,,touchpad:b-4,platform:Android",
    };
    for (const char* line : lines) {
        GamepadMapping* m = GamepadMapping_Parse(line);
        ASSERT_NE(m, nullptr) << line;
        const std::string written = GamepadMapping_ToString(*m);
        EXPECT_EQ(written.back(), ',');
        GamepadMapping* again = GamepadMapping_Parse(written.c_str());
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->guid, m->guid);
        EXPECT_EQ(again->name, m->name);
        EXPECT_EQ(again->platform, m->platform);
        for (int i = 0; i < kGamepadMappingKeys; ++i) EXPECT_EQ(entryText(again->entries[i]), entryText(m->entries[i])) << i;
        EXPECT_EQ(GamepadMapping_ToString(*again), written);
        delete again;
        delete m;
    }
    GamepadMapping* m = GamepadMapping_Parse(lines[1]);
    EXPECT_EQ(GamepadMapping_ToString(*m), "g,n,platform:Mac OS X,lefttrigger:a2~,+leftx:+a1,-leftx:-a0~,misc6:h1.8,");
    delete m;
}

TEST_F(MappingList, FileLinesAndPrecedence)
{
    const std::string text = "# a comment\r\n\r\n"
                             "03000000aaaa00000000000000000000,First,a:b1,platform:Linux\r\n"
                             "bad line\n"
                             "03000000aaaa00000000000000000000,Second,a:b2,platform:Linux\n\n"
                             "03000000bbbb00000000000000000000,Windows only,a:b3,platform:Windows";
    EXPECT_EQ(GamepadMapping_LoadText(text.data(), text.size()), 3);
    // The later line for a GUID wins; a Windows line serves no Linux device.
    const GamepadMapping* found = GamepadMapping_Find("03000000AAAA00000000000000000000", kPlatformLinux);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "Second");
    EXPECT_EQ(GamepadMapping_Find("03000000bbbb00000000000000000000", kPlatformLinux), nullptr);
    // A string added later beats the file.
    EXPECT_TRUE(GamepadMapping_AddString("03000000aaaa00000000000000000000,Third,a:b3,platform:Linux"));
    EXPECT_EQ(GamepadMapping_Find("03000000aaaa00000000000000000000", kPlatformLinux)->name, "Third");

    // The name-CRC bytes never count; a device whose version no line names
    // takes the line without a version.
    GamepadMapping_AddString("0300abcd111100002222000000000000,Any version,a:b0,platform:Linux");
    GamepadMapping_AddString("03000000111100002222000000120000,Version 12,a:b0,platform:Linux");
    EXPECT_EQ(GamepadMapping_Find("03005a5a111100002222000000120000", kPlatformLinux)->name, "Version 12");
    EXPECT_EQ(GamepadMapping_Find("03005a5a111100002222000000340000", kPlatformLinux)->name, "Any version");
    EXPECT_EQ(GamepadMapping_Find("05005a5a111100002222000000340000", kPlatformLinux), nullptr);
}

// Each standard control from raw values: whole axes, triggers, half axes
// from buttons, inverted axes and D-pad directions from hats.
TEST_F(MappingList, StandardControlsFromRawValues)
{
    GamepadMapping* m = GamepadMapping_Parse("g,n,leftx:a0,lefttrigger:a2,-rightx:b2,+rightx:b3,righty:a1~,dpleft:h0.8,"
                                             "a:+a3,b:-a3");
    ASSERT_NE(m, nullptr);
    const int32_t hats[1] = {8 | 1};
    const struct { float axes[4]; float buttons[4]; int key; float expect; } cases[] = {
        {{0.25f, 0, 0, 0}, {0, 0, 0, 0}, kKeyLeftX, 0.25f},
        {{0, 0, -1, 0}, {0, 0, 0, 0}, kKeyLeftTrigger, 0.0f},
        {{0, 0, 0.5f, 0}, {0, 0, 0, 0}, kKeyLeftTrigger, 0.75f},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, kKeyRightX, 0.0f},
        {{0, 0, 0, 0}, {0, 0, 1, 0}, kKeyRightX, -1.0f},
        {{0, 0, 0, 0}, {0, 0, 0, 1}, kKeyRightX, 1.0f},
        {{0, 0.5f, 0, 0}, {0, 0, 0, 0}, kKeyRightY, -0.5f},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, kKeyDpLeft, 1.0f},
        // Half axes follow their half only: at rest they give nothing.
        {{0, 0, 0, 0}, {0, 0, 0, 0}, kKeyA, 0.0f},
        {{0, 0, 0, 0.8f}, {0, 0, 0, 0}, kKeyA, 0.8f},
        {{0, 0, 0, -0.8f}, {0, 0, 0, 0}, kKeyA, 0.0f},
        {{0, 0, 0, -0.8f}, {0, 0, 0, 0}, kKeyB, 0.8f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(GamepadMapping_Value(*m, c.key, c.axes, 4, c.buttons, 4, hats, 1), c.expect) << "key " << c.key;
    delete m;
}

namespace {
// The system's controller layer on a virtual joystick of 6 axes, 12 buttons
// and a hat, beside our reading of the same device.
class MappingPeer : public MappingList {
protected:
    SDL_Joystick* joystick = nullptr;
    SDL_GameController* controller = nullptr;
    int32_t id = -1;
    std::string guid;
    void SetUp() override
    {
        ASSERT_TRUE(Pad_Init());
        joystick = VirtualPad_Attach({0x1234, 0x5678, 6, 12, 1, "Peer pad"});
        ASSERT_NE(joystick, nullptr) << SDL_GetError();
        id = SDL_JoystickInstanceID(joystick);
        guid = VirtualPad_Guid(joystick);
        int32_t ids[8];
        Pad_Devices(ids, 8);
    }
    void TearDown() override
    {
        if (controller) SDL_GameControllerClose(controller);
        if (joystick) VirtualPad_Detach(joystick);
        Pad_Shutdown();
    }
};
} // namespace

TEST_F(MappingPeer, StandardControlsEqualTheSystemsOwn)
{
    const std::vector<std::string> mappings = {
        // buttons and hats
        "a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,leftshoulder:b9,rightshoulder:b10,"
        "dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,misc1:b11",
        // whole axes, triggers, inverted axes
        "leftx:a0,lefty:a1,rightx:a2~,righty:a3,lefttrigger:a4,righttrigger:a5~",
        // half axes in and out, axes as buttons, buttons as axes
        "-leftx:-a0,+leftx:+a0,-lefty:a2,righty:+a3,a:+a4,b:-a4,x:a5,y:a5~,-rightx:b0,righttrigger:b1,dpup:-a3",
        // D-pad on hats, sticks from hat directions
        "-leftx:h0.8,+lefty:h0.4,lefttrigger:h0.1,start:h0.2",
    };
    const SDL_GameControllerButton sdlButtons[] = {
        SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_Y,
        SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_GUIDE, SDL_CONTROLLER_BUTTON_START,
        SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
        SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
        SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_MISC1};
    const int ourButtons[] = {kKeyA, kKeyB, kKeyX, kKeyY, kKeyBack, kKeyGuide, kKeyStart, kKeyLeftStick, kKeyRightStick,
                              kKeyLeftShoulder, kKeyRightShoulder, kKeyDpUp, kKeyDpDown, kKeyDpLeft, kKeyDpRight, kKeyMisc1};
    const SDL_GameControllerAxis sdlAxes[] = {SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY,
                                              SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY,
                                              SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT};
    const int ourAxes[] = {kKeyLeftX, kKeyLeftY, kKeyRightX, kKeyRightY, kKeyLeftTrigger, kKeyRightTrigger};
    const int16_t sweep[] = {-32768, -32767, -24000, -16384, -9000, -1, 0, 1, 9000, 16384, 24000, 32766, 32767};
    int compared = 0;
    for (const std::string& items : mappings) {
        SCOPED_TRACE(items);
        // A trailing comma: the system appends its own items to the line.
        const std::string line = guid + ",Peer pad," + items + ",";
        ASSERT_GE(SDL_GameControllerAddMapping(line.c_str()), 0) << SDL_GetError();
        if (!controller) {
            for (int i = 0; i < SDL_NumJoysticks(); ++i)
                if (SDL_JoystickGetDeviceInstanceID(i) == id) controller = SDL_GameControllerOpen(i);
            ASSERT_NE(controller, nullptr) << SDL_GetError();
        }
        GamepadMapping* ours = GamepadMapping_Parse(line.c_str());
        ASSERT_NE(ours, nullptr);
        for (size_t step = 0; step < std::size(sweep) * 4; ++step) {
            // Every axis takes a different value of the sweep; one button and
            // one hat direction at a time.
            for (int a = 0; a < 6; ++a) SDL_JoystickSetVirtualAxis(joystick, a, sweep[(step + size_t(a) * 5) % std::size(sweep)]);
            for (int b = 0; b < 12; ++b) SDL_JoystickSetVirtualButton(joystick, b, size_t(b) == step % 13 ? 1 : 0);
            SDL_JoystickSetVirtualHat(joystick, 0, Uint8(step % 5 == 4 ? 0 : 1 << (step % 5)));
            Pad_Update();
            float axes[6], buttons[12];
            int32_t hats[1] = {Pad_Hat(id, 0)};
            for (int a = 0; a < 6; ++a) axes[a] = std::fmax(-1.0f, std::fmin(1.0f, float(Pad_Axis(id, a)) / 32767.0f));
            for (int b = 0; b < 12; ++b) buttons[b] = Pad_Button(id, b) ? 1.0f : 0.0f;
            for (size_t i = 0; i < std::size(sdlButtons); ++i) {
                const float v = GamepadMapping_Value(*ours, ourButtons[i], axes, 6, buttons, 12, hats, 1);
                if (std::fabs(v - 0.5f) < 0.01f) continue;   // at the threshold the two may round apart
                EXPECT_EQ(v >= 0.5f, SDL_GameControllerGetButton(controller, sdlButtons[i]) != 0)
                    << "button key " << ourButtons[i] << " step " << step;
                ++compared;
            }
            for (size_t i = 0; i < std::size(sdlAxes); ++i) {
                const float v = GamepadMapping_Value(*ours, ourAxes[i], axes, 6, buttons, 12, hats, 1);
                const float peer = float(SDL_GameControllerGetAxis(controller, sdlAxes[i])) / 32767.0f;
                EXPECT_NEAR(v, peer, 2.0f / 32767.0f) << "axis key " << ourAxes[i] << " step " << step;
                ++compared;
            }
        }
        delete ours;
    }
    EXPECT_GT(compared, 500);
}
