// Gamepad navigation of the overlay: virtual controllers read by the input
// module's gamepad table drive the platform back-end's navigation inputs,
// which move and activate ImGui's navigation in real frames. The standard
// slots and the others read their buttons by their own indices; the chosen
// slot alone drives navigation, any connected pad when none is chosen.
//
// In process: a virtual controller's buttons are set only by the process
// that attached it, and no built-in presses a pad, so a game run by vantor
// cannot drive one.
#include "Files/Debug/Overlay.h"
#include "Files/Input/Input.h"
#include "Platform/Pad/Pad.h"
#include "tests/Input/VirtualPad.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace overlay_gamepad_test {
namespace {

// The mapping of an Xbox-family pad that puts it in a standard slot.
std::string XboxMapping(const std::string& guid)
{
    return guid + ",Xbox pad,a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,back:b6,start:b7,leftstick:b9,rightstick:b10,"
                  "leftx:a0,lefty:a1,lefttrigger:a2,rightx:a3,righty:a4,righttrigger:a5,dpup:h0.1,dpright:h0.2,dpdown:h0.4,"
                  "dpleft:h0.8,platform:Linux";
}

class OverlayGamepadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Pad_Init());
        previous = ImGui::GetCurrentContext();
        context = ImGui::CreateContext();
        ImGui::SetCurrentContext(context);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        DebugOverlay_PlatformInit();
        OverlayState& s = Overlay_State();
        s.gamepadInput = true;
        s.gamepadSlot = -1;
    }
    void TearDown() override
    {
        ImGuiIO& io = ImGui::GetIO();
        io.BackendPlatformUserData = nullptr;
        io.BackendRendererUserData = nullptr;
        ImGui::DestroyContext(context);
        ImGui::SetCurrentContext(previous);
        for (SDL_Joystick* j : pads) VirtualPad_Detach(j);
        Gamepad_Shutdown();
        Pad_Shutdown();
        OverlayState& s = Overlay_State();
        s.gamepadInput = true;
        s.gamepadSlot = -1;
    }
    SDL_Joystick* Attach(uint16_t vendor, uint16_t product)
    {
        SDL_Joystick* j = VirtualPad_Attach({vendor, product, 6, 16, 1, "Virtual pad", nullptr});
        EXPECT_NE(j, nullptr) << SDL_GetError();
        if (j) pads.push_back(j);
        return j;
    }
    // One overlay frame: the platform step, then a window of two buttons
    // away from the pointer; pressed[i] counts button i's presses.
    void Frame()
    {
        Gamepad_Update();
        DebugOverlay_PlatformNewFrame();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(800, 600);
        for (int i = 0; i < ImGuiNavInput_COUNT; ++i) fed[i] = io.NavInputs[i];
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(200, 200));
        ImGui::SetNextWindowSize(ImVec2(200, 150));
        ImGui::Begin("pad");
        ids[0] = ImGui::GetID("first");
        if (ImGui::Button("first")) ++pressed[0];
        ids[1] = ImGui::GetID("second");
        if (ImGui::Button("second")) ++pressed[1];
        ImGui::End();
        ImGui::Render();
    }
    // Pressed for a frame, then let go for one.
    void Tap(SDL_Joystick* j, int button)
    {
        SDL_JoystickSetVirtualButton(j, button, 1);
        Frame();
        SDL_JoystickSetVirtualButton(j, button, 0);
        Frame();
    }
    ImGuiID NavId() const { return ImGui::GetCurrentContext()->NavId; }
    bool HasGamepad() const { return (ImGui::GetIO().BackendFlags & ImGuiBackendFlags_HasGamepad) != 0; }
    // The navigation inputs the platform step set, as a list of the ones down.
    std::vector<int> Down() const
    {
        std::vector<int> down;
        for (int i = 0; i < ImGuiNavInput_COUNT; ++i)
            if (fed[i] != 0) down.push_back(i);
        return down;
    }

    // A raw control held: the navigation inputs down in that frame.
    struct Row {
        int button;   // raw button, -1 none
        int axis;     // raw axis, -1 none
        int16_t value;
        std::vector<int> down;
    };
    // Each row in a frame of its own, the control let go after it (to the
    // bottom of its axis for the trigger axes named).
    void ExpectRows(SDL_Joystick* j, const std::vector<Row>& rows, const std::vector<int>& triggers)
    {
        for (const Row& r : rows) {
            SCOPED_TRACE("button " + std::to_string(r.button) + " axis " + std::to_string(r.axis));
            if (r.button >= 0) SDL_JoystickSetVirtualButton(j, r.button, 1);
            if (r.axis >= 0) SDL_JoystickSetVirtualAxis(j, r.axis, r.value);
            Frame();
            EXPECT_TRUE(HasGamepad());
            EXPECT_EQ(Down(), r.down);
            if (r.button >= 0) SDL_JoystickSetVirtualButton(j, r.button, 0);
            const bool trigger = std::find(triggers.begin(), triggers.end(), r.axis) != triggers.end();
            if (r.axis >= 0) SDL_JoystickSetVirtualAxis(j, r.axis, trigger ? -32768 : 0);
        }
    }

    std::vector<SDL_Joystick*> pads;
    float fed[ImGuiNavInput_COUNT] = {};
    ImGuiID ids[2] = {};
    int pressed[2] = {};

private:
    ImGuiContext* previous = nullptr;
    ImGuiContext* context = nullptr;
};

// Each button and stick direction of a pad in one of the other slots (raw
// buttons by their index) and of an Xbox-family pad in a standard slot
// (through its mapping) drives its navigation input alone; the middle
// tenth of a stick is rest.
TEST_F(OverlayGamepadTest, ButtonsAndTheLeftStickDriveTheirNavigationInputs)
{
    SDL_Joystick* other = Attach(0x1234, 0x0001);
    ASSERT_NE(other, nullptr);
    Gamepad_Init(false);
    const std::vector<Row> otherRows = {
        {0, -1, 0, {ImGuiNavInput_Activate}},     {1, -1, 0, {ImGuiNavInput_Cancel}},     {2, -1, 0, {ImGuiNavInput_Menu}},
        {3, -1, 0, {ImGuiNavInput_Input}},        {4, -1, 0, {ImGuiNavInput_FocusPrev}},  {5, -1, 0, {ImGuiNavInput_FocusNext}},
        {6, -1, 0, {ImGuiNavInput_TweakSlow}},    {7, -1, 0, {ImGuiNavInput_TweakFast}},  {12, -1, 0, {ImGuiNavInput_DpadUp}},
        {13, -1, 0, {ImGuiNavInput_DpadDown}},    {14, -1, 0, {ImGuiNavInput_DpadLeft}},  {15, -1, 0, {ImGuiNavInput_DpadRight}},
        {8, -1, 0, {}},                           {10, -1, 0, {}},
        {-1, 0, -32768, {ImGuiNavInput_LStickLeft}}, {-1, 0, 32767, {ImGuiNavInput_LStickRight}},
        {-1, 1, -32768, {ImGuiNavInput_LStickUp}},   {-1, 1, 32767, {ImGuiNavInput_LStickDown}},
        {-1, 0, 3000, {}},                           {-1, 3, -32768, {}},
    };
    ExpectRows(other, otherRows, {});
    VirtualPad_Detach(other);
    pads.clear();

    SDL_Joystick* xbox = Attach(0x045e, 0x028e);
    ASSERT_NE(xbox, nullptr);
    GamepadMapping_AddString(XboxMapping(VirtualPad_Guid(xbox)).c_str());
    Gamepad_Init(false);
    ASSERT_TRUE(Gamepad_Get(0)->connected);
    const std::vector<Row> standardRows = {
        {0, -1, 0, {ImGuiNavInput_Activate}},  {1, -1, 0, {ImGuiNavInput_Cancel}},     {2, -1, 0, {ImGuiNavInput_Menu}},
        {3, -1, 0, {ImGuiNavInput_Input}},     {4, -1, 0, {ImGuiNavInput_FocusPrev}},  {5, -1, 0, {ImGuiNavInput_FocusNext}},
        {6, -1, 0, {}},                        {9, -1, 0, {}},
        {-1, 2, 32767, {ImGuiNavInput_TweakSlow}}, {-1, 5, 32767, {ImGuiNavInput_TweakFast}},
        {-1, 0, 32767, {ImGuiNavInput_LStickRight}}, {-1, 1, -32768, {ImGuiNavInput_LStickUp}},
        {-1, 1, 32767, {ImGuiNavInput_LStickDown}},  {-1, 4, 32767, {}},
    };
    // The triggers rest at the bottom of their axis.
    SDL_JoystickSetVirtualAxis(xbox, 2, -32768);
    SDL_JoystickSetVirtualAxis(xbox, 5, -32768);
    ExpectRows(xbox, standardRows, {2, 5});
    const struct {
        uint8_t hat;
        int nav;
    } hats[] = {{SDL_HAT_UP, ImGuiNavInput_DpadUp}, {SDL_HAT_DOWN, ImGuiNavInput_DpadDown},
                {SDL_HAT_LEFT, ImGuiNavInput_DpadLeft}, {SDL_HAT_RIGHT, ImGuiNavInput_DpadRight}};
    for (const auto& h : hats) {
        SDL_JoystickSetVirtualHat(xbox, 0, h.hat);
        Frame();
        EXPECT_EQ(Down(), std::vector<int>{h.nav}) << int(h.hat);
    }
    SDL_JoystickSetVirtualHat(xbox, 0, SDL_HAT_CENTERED);
}

// The d-pad moves ImGui's navigation between two buttons and the face
// button activates the one it stands on, only from the chosen slot; with
// no pad in the chosen slot, or gamepad input off, ImGui is told there is
// no gamepad.
TEST_F(OverlayGamepadTest, TheChosenPadNavigatesAndActivates)
{
    SDL_Joystick* first = Attach(0x1234, 0x0001);
    SDL_Joystick* second = Attach(0x1234, 0x0002);
    ASSERT_TRUE(first && second);
    Gamepad_Init(false);
    OverlayState& s = Overlay_State();
    s.gamepadSlot = 5;
    for (int i = 0; i < 3; ++i) Frame();
    ASSERT_TRUE(Gamepad_Get(4)->connected && Gamepad_Get(5)->connected);
    EXPECT_TRUE(HasGamepad());
    // The window's navigation starts on its first button. The pad in slot
    // 4 is not heard.
    ASSERT_EQ(NavId(), ids[0]);
    Tap(first, 13);
    Tap(first, 0);
    EXPECT_EQ(NavId(), ids[0]);
    EXPECT_EQ(pressed[0] + pressed[1], 0);
    // Down to the second button, activate it.
    Tap(second, 13);
    EXPECT_EQ(NavId(), ids[1]);
    Tap(second, 0);
    EXPECT_EQ(pressed[0], 0);
    EXPECT_EQ(pressed[1], 1);
    // Up, and activate the first.
    Tap(second, 12);
    EXPECT_EQ(NavId(), ids[0]);
    Tap(second, 0);
    EXPECT_EQ(pressed[0], 1);

    // Any pad: the first connected one, slot 4.
    s.gamepadSlot = -1;
    Tap(first, 13);
    EXPECT_EQ(NavId(), ids[1]);
    Tap(second, 12);
    EXPECT_EQ(NavId(), ids[1]);

    for (const auto& [input, slot] : {std::pair{true, 7}, std::pair{false, -1}}) {
        s.gamepadInput = input;
        s.gamepadSlot = slot;
        Frame();
        EXPECT_FALSE(HasGamepad()) << slot;
        Tap(first, 0);
        Tap(second, 0);
        EXPECT_EQ(pressed[1], 1) << slot;
    }
}

} // namespace
} // namespace overlay_gamepad_test
