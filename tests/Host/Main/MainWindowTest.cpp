// The main window's procedure: system key, text and mouse events reach the
// keyboard and mouse state with the virtual-key numbers games use; Ctrl and
// Alt give the shared and the left- or right-hand key; Alt+F4 and the close
// box end the game without destroying the window; the size fits the screen.
#include "Files/Host/Main/MainWindow.h"
#include "Files/Host/Main/WinMain.h"
#include "Files/Input/Input.h"
#include "Files/Host/Main/HostMainState.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <cstring>

namespace {
// Each test starts with its own 320 by 200 window, cleared input and a key map that sends each
// number to itself. Tests queue SDL events first and then call pump, so the input state is read
// only after a pump. Some tests skip the queue and call the handlers directly.
class MainWindowTest : public ::testing::Test {
protected:
    WindowHandle window = nullptr;
    void SetUp() override
    {
        Host_MarkMainThread();
        // Drops messages left by an earlier test, so that a stale quit is not counted by this
        // test's first pump.
        Message_ClearQueue();
        window = MainWindow_Create(320, 200);
        // A fatal failure here skips the test body, but gtest still runs TearDown, so
        // MainWindow_Destroy is then called without a created window.
        ASSERT_NE(window, nullptr);
        Input_Clear();
        // With the identity map a test can look a key up under the number it sent. Writing it
        // before each test also undoes the entries KeyMapRedirectsAndIgnoresKeys changes.
        for (int i = 0; i < 256; ++i) Input_KeyboardMap()[i] = i;
    }
    void TearDown() override
    {
        MainWindow_Destroy();
        Message_ClearQueue();
    }
    uint32_t sdlId() const { return SDL_GetWindowID(static_cast<SDL_Window*>(Window_NativeHandle(window))); }

    // Only queues the event; SDL copies it, so the local may go out of scope. The key is named by
    // scancode alone, as keysym.sym stays zero, and a modifier counts as held in this event only
    // if the caller passes it in mod.
    void key(SDL_Scancode code, bool down, bool repeat = false, uint16_t mod = 0)
    {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = sdlId();
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.scancode = code;
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
    }
    // Runs the messages as the pump does; returns the quits seen.
    int pump()
    {
        int quits = 0;
        WindowMessage m;
        while (Message_Peek(&m)) {
            // A quit is counted rather than dispatched, and the loop goes on, so messages queued
            // behind it are still delivered.
            if (m.message == WM_QUIT) {
                ++quits;
                continue;
            }
            // A message without a window has no window procedure to go to, so it takes the thread
            // handler.
            if (m.window) Message_Dispatch(m);
            else MainWindow_HandleThreadMessage(m.message, m.wParam, m.lParam);
        }
        return quits;
    }
};
} // namespace

TEST_F(MainWindowTest, KeysArriveWithTheirVirtualKeyNumbers)
{
    // Letters and digits share their number with the upper-case ASCII character. Left Shift is
    // expected as the shared 0x10, while Ctrl and Alt also set a sided number.
    const struct { SDL_Scancode code; int vk; } cases[] = {
        {SDL_SCANCODE_A, 'A'}, {SDL_SCANCODE_Z, 'Z'}, {SDL_SCANCODE_0, '0'}, {SDL_SCANCODE_7, '7'},
        {SDL_SCANCODE_F1, 0x70}, {SDL_SCANCODE_F12, 0x7B}, {SDL_SCANCODE_LEFT, 0x25}, {SDL_SCANCODE_DOWN, 0x28},
        {SDL_SCANCODE_SPACE, 0x20}, {SDL_SCANCODE_RETURN, 0x0D}, {SDL_SCANCODE_ESCAPE, 0x1B},
        {SDL_SCANCODE_KP_5, 0x65}, {SDL_SCANCODE_LSHIFT, 0x10}, {SDL_SCANCODE_SEMICOLON, 0xBA},
    };
    for (auto c : cases) {
        // Without this, the release flag or current key of the previous row could carry over into
        // this one.
        Keyboard_ClearState();
        key(c.code, true);
        pump();
        EXPECT_EQ(Input_Pending().currentKey, c.vk) << SDL_GetScancodeName(c.code);
        EXPECT_EQ(Input_Pending().keyDown[c.vk], 1) << SDL_GetScancodeName(c.code);
        key(c.code, false);
        pump();
        EXPECT_EQ(Input_Pending().keyDown[c.vk], 0);
        EXPECT_EQ(Input_Pending().keyReleased[c.vk], 1);
    }
}

TEST_F(MainWindowTest, CtrlAndAltGiveTheSharedAndTheSidedKey)
{
    PendingInput& k = Input_Pending();
    key(SDL_SCANCODE_LCTRL, true);
    pump();
    // 17 is either Ctrl, 162 the left one and 163 the right one; for Alt, 18 is shared and 165 is
    // the right one.
    EXPECT_EQ(k.keyDown[17], 1);
    EXPECT_EQ(k.keyDown[162], 1);
    EXPECT_EQ(k.keyDown[163], 0);
    EXPECT_EQ(k.keyPressed[17], 1);
    EXPECT_EQ(k.keyPressed[162], 1);
    key(SDL_SCANCODE_LCTRL, false);
    pump();
    EXPECT_EQ(k.keyDown[17], 0);
    EXPECT_EQ(k.keyDown[162], 0);
    EXPECT_EQ(k.keyReleased[17], 1);
    EXPECT_EQ(k.keyReleased[162], 1);

    Keyboard_ClearState();
    key(SDL_SCANCODE_RCTRL, true);
    key(SDL_SCANCODE_RALT, true, false, KMOD_RALT);
    pump();
    EXPECT_EQ(k.keyDown[17], 1);
    EXPECT_EQ(k.keyDown[163], 1);
    EXPECT_EQ(k.keyDown[162], 0);
    EXPECT_EQ(k.keyDown[18], 1);
    EXPECT_EQ(k.keyDown[165], 1);
    // The shared number is recorded before the sided one, so one press of right Alt leaves 165 as
    // current and 18 as previous.
    EXPECT_EQ(k.currentKey, 165);
    EXPECT_EQ(k.previousCurrentKey, 18);
}

TEST_F(MainWindowTest, HoldingAKeyPressesItOnce)
{
    PendingInput& k = Input_Pending();
    key(SDL_SCANCODE_W, true);
    pump();
    EXPECT_EQ(k.keyPressed['W'], 1);
    k.keyPressed['W'] = 0;   // the frame's input poll clears it
    // The flag was just set to 0, so a repeat wrongly taken as a new press would show as 1 again.
    key(SDL_SCANCODE_W, true, true);
    key(SDL_SCANCODE_W, true, true);
    pump();
    EXPECT_EQ(k.keyPressed['W'], 0);
    EXPECT_EQ(k.keyDown['W'], 1);
    // Releasing the current key falls back to an earlier one still held.
    key(SDL_SCANCODE_S, true);
    pump();
    EXPECT_EQ(k.currentKey, 'S');
    key(SDL_SCANCODE_S, false);
    pump();
    EXPECT_EQ(k.currentKey, 'W');
    key(SDL_SCANCODE_W, false);
    pump();
    // Zero stands for no key held.
    EXPECT_EQ(k.currentKey, 0);
}

TEST_F(MainWindowTest, KeyMapRedirectsAndIgnoresKeys)
{
    PendingInput& k = Input_Pending();
    Input_KeyboardMap()['A'] = 'B';
    Input_KeyboardMap()['C'] = 300;   // above 255: ignored
    Keyboard_OnKeyDown('A', false);
    Keyboard_OnKeyDown('C', false);
    // Here the incoming number itself is out of range, past the 256 entries the fixture fills; for
    // 'C' it is the mapped value. Neither may replace 'B' as the current key.
    Keyboard_OnKeyDown(400, false);
    EXPECT_EQ(k.keyDown['B'], 1);
    EXPECT_EQ(k.keyDown['A'], 0);
    EXPECT_EQ(k.keyDown['C'], 0);
    EXPECT_EQ(k.currentKey, 'B');
}

TEST_F(MainWindowTest, TypedTextCollectsCharactersAndBackspaceRemovesOne)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = sdlId();
    // The emoji is U+1F600: less 0x10000 that is 0xF600, whose upper ten bits give 0xD83D and
    // lower ten 0xDE00. With h and 0xE9 that makes four units.
    std::strcpy(e.text.text, "h\xc3\xa9\xf0\x9f\x98\x80");   // h, e-acute, an emoji (two UTF-16 units)
    SDL_PushEvent(&e);
    pump();
    PendingInput& k = Input_Pending();
    ASSERT_EQ(k.textLength, 4);
    EXPECT_EQ(k.text[0], uint32_t('h'));
    EXPECT_EQ(k.text[1], 0xE9u);
    EXPECT_EQ(k.text[2], 0xD83Du);
    EXPECT_EQ(k.text[3], 0xDE00u);
    MainWindow_HandleInputMessage(WM_CHAR, 8, 1);
    MainWindow_HandleInputMessage(WM_CHAR, 8, 1);
    MainWindow_HandleInputMessage(WM_CHAR, 13, 1);   // control characters are not text
    // Backspace removes one UTF-16 unit, so the two of them take off both halves of the emoji, 4 -
    // 2 = 2. The 13 adds nothing to the text but is still kept as lastChar.
    EXPECT_EQ(k.textLength, 2);
    EXPECT_EQ(k.text[2], 0u);
    EXPECT_EQ(k.lastChar, 13);
    // A full text starts again.
    for (int i = 0; i < 1100; ++i) MainWindow_HandleInputMessage(WM_CHAR, 'x', 1);
    // The 2 units left plus 1100 more would pass 1023, so the text must have restarted on the way.
    // The terminator has to stay inside the buffer throughout.
    EXPECT_LE(k.textLength, 1023);
    EXPECT_EQ(k.text[k.textLength], 0u);
}

TEST_F(MainWindowTest, MouseButtonsPositionAndWheel)
{
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = sdlId();
    e.motion.x = 40;
    e.motion.y = 30;
    SDL_PushEvent(&e);
    // SDL_Event is a union, so it is zeroed before reuse to keep motion fields out of the button
    // event.
    e = SDL_Event{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = sdlId();
    e.button.button = SDL_BUTTON_RIGHT;
    e.button.x = 41;
    e.button.y = 31;
    SDL_PushEvent(&e);
    e.button.button = SDL_BUTTON_X2;
    SDL_PushEvent(&e);
    pump();
    PendingInput& m = Input_Pending();
    // buttonDown counts from zero with right at 1 and X2 at 4, which is not SDL's order, where
    // right is 3. lastButton counts from one, hence 5 for X2.
    EXPECT_EQ(m.buttonDown[1], 1);
    EXPECT_EQ(m.buttonDown[4], 1);
    EXPECT_EQ(m.lastButton, 5);
    EXPECT_EQ(m.cursorX, 40);   // the cursor is where the last move put it
    EXPECT_EQ(m.cursorY, 30);
    // The wheel delta is a signed value in the high word, 120 to a notch: -240 is stored as 0xFF10
    // and must come back as -2 notches. Read as unsigned it would be 65296.
    MainWindowProc(window, WM_MOUSEWHEEL, uint64_t(uint16_t(int16_t(-240))) << 16, 0);
    EXPECT_FLOAT_EQ(m.wheelAmount, -2.0f);
    EXPECT_TRUE(m.wheelDown);
    EXPECT_FALSE(m.wheelUp);
    EXPECT_EQ(MainWindowProc(window, WM_MOUSEWHEEL, 0, 0), 1);   // no movement
}

TEST_F(MainWindowTest, AltF4AndTheCloseBoxQuitWithoutDestroyingTheWindow)
{
    // Alt is given only through the modifier; no Alt key event is sent before F4.
    key(SDL_SCANCODE_F4, true, false, KMOD_LALT);
    EXPECT_EQ(pump(), 1);
    EXPECT_EQ(MainWindow_Get(), window);
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = sdlId();
    SDL_PushEvent(&e);
    EXPECT_EQ(pump(), 1);
    EXPECT_EQ(MainWindow_Get(), window);
}

TEST_F(MainWindowTest, FocusLossRaisesThePauseEventAndFreesPointers)
{
    g_HostMain.pauseEventPending = false;
    // The slot is filled with non-zero values so that its release, state 0 and id -1, can be seen.
    Input_TouchPointers()[3] = TouchPointer{0x80000003, 5, 6, 9};
    Input_Pending().keyDown[65] = 1;
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    e.window.windowID = sdlId();
    SDL_PushEvent(&e);
    pump();
    EXPECT_TRUE(g_HostMain.pauseEventPending);
    EXPECT_FALSE(MainWindow_IsActive());
    EXPECT_EQ(Input_TouchPointers()[3].state, 0u);
    EXPECT_EQ(Input_TouchPointers()[3].id, -1);
    EXPECT_EQ(Input_Pending().keyDown[65], 0);   // the application switch clears the keys
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    SDL_PushEvent(&e);
    pump();
    EXPECT_TRUE(MainWindow_IsActive());
    // The flag is global and the fixture does not reset it, so it is put back for later tests.
    g_HostMain.pauseEventPending = false;
}

TEST_F(MainWindowTest, GameLargerThanTheScreenIsShrunk)
{
    // Without the aspect flag each side is cut on its own, giving 1920x1000. With it the tighter
    // side sets the scale: for 2560x1440 in 1920x1000 the height does, and 2560 * 1000 / 1440 =
    // 1777.8 is cut to 1777.
    const struct { int w, h; bool aspect; int sw, uh; int ew, eh; } cases[] = {
        {800, 600, false, 1920, 1000, 800, 600},
        {2560, 1440, false, 1920, 1000, 1920, 1000},
        {2560, 1440, true, 1920, 1080, 1920, 1080},
        {2560, 1440, true, 1920, 1000, 1777, 1000},
        {1000, 2000, true, 1920, 1000, 500, 1000},
    };
    for (auto c : cases) {
        int w = c.w, h = c.h;
        MainWindow_FitSize(&w, &h, c.aspect, c.sw, c.uh);
        EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
    }
    // These values belong to the fixture's window; the fitting above changed only the local w and
    // h.
    EXPECT_EQ(g_SharedBlock->clientWidth, 320);
    EXPECT_EQ(g_SharedBlock->clientHeight, 200);
    EXPECT_EQ(g_SharedBlock->windowedStyle, kStyleFixed);
}

// The step's poll takes the presses and releases the window recorded since
// the last one; a held key stays held.
TEST_F(MainWindowTest, EachPollSeesAPressOnce)
{
    Input_Update();   // a frame before: the first latch keeps only what the frame held
    key(SDL_SCANCODE_LCTRL, true);
    pump();
    // The Keyboard_ queries answer from what the last Input_Update took over, so the pump must
    // come before it.
    Input_Update();
    EXPECT_TRUE(Keyboard_Pressed(17));
    EXPECT_TRUE(Keyboard_Pressed(162));
    EXPECT_TRUE(Keyboard_Held(162));
    // Only playback sets the any-key flags; live keys are seen one by one.
    bool held, pressed, released;
    Keyboard_AnyFlags(&held, &pressed, &released);
    EXPECT_TRUE(!held && !pressed && !released);
    // Nothing new was pumped, so this poll drops the press while the key, not yet released, still
    // reads as held.
    Input_Update();
    EXPECT_FALSE(Keyboard_Pressed(17));
    EXPECT_TRUE(Keyboard_Held(17));
    key(SDL_SCANCODE_LCTRL, false);
    pump();
    Input_Update();
    EXPECT_TRUE(Keyboard_Released(162));
    EXPECT_FALSE(Keyboard_Held(162));
    Input_Update();
    EXPECT_FALSE(Keyboard_Released(162));
}
