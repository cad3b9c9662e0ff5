// Messages posted to the main window between frames and what each frame's
// input then holds: keys pressed, held and released with the current key;
// the mouse's buttons per device; touch pointers and the devices they take;
// the keyboard map; the side-specific Shift keys; the locked mouse's deltas
// and the text limit.
#include "Files/Host/Main/MainWindow.h"
#include "Files/Host/Main/WinMain.h"
#include "Files/Input/Input.h"
#include "Files/Input/VirtualKeys.h"
#include "Files/Script/Functions.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// One step of a scenario that play() carries out. The meaning of a, w and l depends on kind: a
// message takes all three as number, wParam and lParam, 'c' reads the button from a, 'k' reads the
// key from a and takes a nonzero w as down, and 'p' reads the key from a and its new code from l.
struct Step {
    char kind;            // 'm' post a message, 't' post a thread message, 'f' run a frame and compare, 'c' clear a button,
                          // 'k' a key sent by the program, 'p' map key a to code l
    uint32_t a = 0;
    uint64_t w = 0;
    int64_t l = 0;
    // Read by 'f' steps alone, which need it set: render()'s string is compared with it, and a
    // null pointer cannot be compared with a std::string.
    const char* expect = nullptr;
};
Step Msg(uint32_t message, uint64_t w, int64_t l = 0) { return Step{'m', message, w, l}; }
Step Thread(uint32_t message, uint64_t w, int64_t l = 0) { return Step{'t', message, w, l}; }
Step Frame(const char* expect) { return Step{'f', 0, 0, 0, expect}; }
Step ClearButton(int button) { return Step{'c', uint32_t(button)}; }
Step SendKey(uint32_t key, bool down) { return Step{'k', key, down ? 1u : 0u}; }
Step Map(uint32_t key, int64_t code) { return Step{'p', key, 0, code}; }
// Packs a position as lParam carries it, x in the low 16 bits and y in the next 16. The casts to
// uint16_t keep the sign bits of a negative x out of y: At(-3, 70) is 0x0046FFFD.
int64_t At(int x, int y) { return int64_t(uint32_t(uint16_t(y)) << 16 | uint16_t(x)); }

// Joins the indices of the set flags with commas, each raised by base: flags 65 and 66 with base 0
// give "65,66". No flag set gives an empty string.
std::string list(const uint8_t* flags, int n, int base)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        if (flags[i]) s += (s.empty() ? "" : ",") + std::to_string(i + base);
    return s;
}

// The frame input in short: keys down, pressed, released and the current key;
// then every device with a button byte set (buttons numbered 1..5), and the
// pointer records in use (state's low bits / id).
std::string render()
{
    // The letters D, P, R and k are written even when their lists are empty, so a frame without
    // any input reads "D P R k0".
    const InputState& f = Input_Frame();
    std::string s = "D" + list(f.keyDown, 256, 0) + " P" + list(f.keyPressed, 256, 0) + " R" + list(f.keyReleased, 256, 0) +
                    " k" + std::to_string(f.currentKey);
    // A device appears as soon as one of its three lists has an entry. An expected string that
    // names d0 alone therefore also checks that the other devices are idle.
    for (int d = 0; d < kInputDevices; ++d) {
        const std::string down = list(f.buttonDown[d], 5, 1), pressed = list(f.buttonPressed[d], 5, 1),
                          released = list(f.buttonReleased[d], 5, 1);
        if (!down.empty() || !pressed.empty() || !released.empty())
            s += " d" + std::to_string(d) + ":D" + down + "P" + pressed + "R" + released;
    }
    for (int i = 0; i < kTouchPointers; ++i) {
        const TouchPointer& t = Input_TouchPointers()[i];
        if (t.state & kTouchInUse) s += " t" + std::to_string(i) + ":" + std::to_string(t.state & 3) + "/" + std::to_string(t.id);
    }
    return s;
}

// Kept outside the fixture because the hook lambdas capture nothing. A test sets s_locked to
// choose what mouseLocked answers, and mouseSet records the requested position here instead of
// moving a cursor.
bool s_locked = false;
int s_setX = -1, s_setY = -1;

class InputFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ProcessMessages pumps on the marked main thread only; without this the posted messages
        // would stay in the queue.
        Host_MarkMainThread();
        Message_ClearQueue();
        ASSERT_NE(MainWindow_Create(320, 200), nullptr);
        // Static, so the table outlives SetUp while the input code holds its address. The client
        // height is an odd 201, though the window is created with 200, so that halving it for the
        // centre has to round.
        static const InputHostHooks hooks{.processMessages = ProcessMessages,
                                          .clientSize = [](int* w, int* h) { *w = 320; *h = 201; return true; },
                                          .mouseSet = [](int x, int y) { s_setX = x; s_setY = y; },
                                          .mouseLocked = [] { return s_locked; },
                                          .systemKeyDown = [](int code) { return Window_KeyDownNow(uint32_t(code)); }};
        Input_SetHostHooks(&hooks);
        Input_Init(RuntimeSettings{});
        s_locked = false;
        // One update ahead of the test body, so a test's first frame is not the first one after
        // Input_Init.
        Input_Update();
    }
    // The queue is cleared last, so a message posted while the input or the window shuts down
    // cannot reach the next test.
    void TearDown() override
    {
        Input_Shutdown();
        Input_SetHostHooks(nullptr);
        MainWindow_Destroy();
        Message_ClearQueue();
    }
    // Runs the steps in order. Messages pile up in the queue until the next 'f', which is how a
    // case puts a press and its release between two frames. The frame number in a failure counts
    // 'f' steps from 0.
    void play(const std::vector<Step>& steps)
    {
        int frame = 0;
        for (const Step& s : steps) {
            switch (s.kind) {
            case 'm': Message_Post(MainWindow_Get(), s.a, s.w, s.l); break;
            case 't': Message_PostThread(s.a, s.w, s.l); break;
            // Called directly instead of posted, so it acts at once, ahead of any message still in
            // the queue.
            case 'c': Mouse_ClearButton(int(s.a)); break;
            case 'k': Window_SendKey(s.a, s.w != 0); break;
            // Changes the live map. The case that uses this maps 'A' back to itself at its end,
            // because a later case presses 'A' again.
            case 'p': Input_KeyboardMap()[s.a] = int32_t(s.l); break;
            case 'f':
                // The pump must come before the update: it gathers the messages that the update
                // then latches into the frame. The other way round, each frame would show the
                // input one step late.
                ProcessMessages();
                Input_Update();
                EXPECT_EQ(render(), s.expect) << "frame " << frame;
                ++frame;
                break;
            }
        }
    }
};
} // namespace

TEST_F(InputFrames, PostedMessagesAndFrames)
{
    // Pressed and released may both hold the same key. In the Ctrl case the second frame sees the
    // left key go up and the right one go down, so 17 is down, pressed and released at once.
    // Buttons differ: a key tapped between frames shows P and R, a quick click only R.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"A then B: the current key falls back to A, then to none",
         {Msg(WM_KEYDOWN, 'A'), Frame("D65 P65 R k65"), Msg(WM_KEYDOWN, 'B'), Frame("D65,66 P66 R k66"),
          Msg(WM_KEYUP, 'B'), Frame("D65 P R66 k65"), Msg(WM_KEYUP, 'A'), Frame("D P R65 k0"), Frame("D P R k0")}},
        {"a key pressed and released between frames is pressed and released, never down",
         {Msg(WM_KEYDOWN, 'Q'), Msg(WM_KEYUP, 'Q'), Frame("D P81 R81 k0"), Frame("D P R k0")}},
        {"a repeat does not press again",
         {Msg(WM_KEYDOWN, 'W'), Frame("D87 P87 R k87"), Msg(WM_KEYDOWN, 'W', kKeyWasDown), Frame("D87 P R k87")}},
        {"Ctrl gives the shared and the left key; the extended bit the right",
         {Msg(WM_KEYDOWN, VK_CONTROL), Frame("D17,162 P17,162 R k162"), Msg(WM_KEYUP, VK_CONTROL),
          Msg(WM_KEYDOWN, VK_CONTROL, kKeyExtended), Frame("D17,163 P17,163 R17,162 k163")}},
        {"maps above 255 and negative ignore the key; a map in range redirects it",
         {Map('A', 300), Msg(WM_KEYDOWN, 'A'), Frame("D P R k0"), Map('A', -5), Msg(WM_KEYDOWN, 'A'), Frame("D P R k0"),
          Map('A', 'B'), Msg(WM_KEYDOWN, 'A'), Frame("D66 P66 R k66"), Map('A', 'A')}},
        {"private key messages act as key messages",
         {Thread(kInputKeyDown, 'Z'), Frame("D90 P90 R k90"), Thread(kInputKeyDown, 'Z', 1), Thread(kInputKeyUp, 'Z'),
          Frame("D P R90 k0")}},
        {"a quick left click gives a release only, on device 0",
         {Msg(WM_LBUTTONDOWN, 0, At(5, 6)), Msg(WM_LBUTTONUP, 0, At(5, 6)), Frame("D P R k0 d0:DPR1"), Frame("D P R k0")}},
        {"a held left button takes pointer record 0 for the mouse",
         {Msg(WM_LBUTTONDOWN, 0, At(5, 6)), Frame("D P R k0 d0:D1P1R t0:2/0"), Frame("D P R k0 d0:D1PR t0:2/0"),
          Msg(WM_LBUTTONUP, 0, At(5, 6)), Frame("D P R k0 d0:DPR1")}},
        {"a right click between frames reports only its release",
         {Msg(WM_RBUTTONDOWN, 0, At(1, 1)), Msg(WM_RBUTTONUP, 0, At(1, 1)), Frame("D P R k0 d0:DPR2")}},
        {"a button a script cleared while held gives no release",
         {Msg(WM_LBUTTONDOWN, 0, At(5, 6)), Frame("D P R k0 d0:D1P1R t0:2/0"), ClearButton(1), Frame("D P R k0 t0:2/0"),
          Msg(WM_LBUTTONUP, 0, At(5, 6)), Frame("D P R k0"), Frame("D P R k0")}},
        {"a touch is a pointer record and its device's primary contact",
         {Msg(WM_POINTERDOWN, 7, At(10, 20)), Frame("D P R k0 d0:D1P1R t0:3/7"), Msg(WM_POINTERUPDATE, 7, At(11, 21)),
          Frame("D P R k0 d0:D1PR t0:2/7"), Msg(WM_POINTERUP, 7, At(11, 21)), Frame("D P R k0 d0:DPR1")}},
        {"two touches are devices 0 and 1; the mouse then takes record 2",
         {Msg(WM_POINTERDOWN, 7, At(10, 20)), Msg(WM_POINTERDOWN, 9, At(30, 40)),
          Frame("D P R k0 d0:D1P1R d1:D1P1R t0:3/7 t1:3/9"), Msg(WM_LBUTTONDOWN, 0, At(50, 60)),
          Frame("D P R k0 d0:D1PR d1:D1PR d2:D1P1R t0:3/7 t1:3/9 t2:2/0"), Msg(WM_POINTERUP, 7, 0),
          Msg(WM_POINTERUP, 9, 0), Msg(WM_LBUTTONUP, 0, At(50, 60)), Frame("D P R k0 d0:DPR1 d1:DPR1 d2:DPR1")}},
        {"while a touch holds record 0 the mouse's presses are not reported",
         {Msg(WM_POINTERDOWN, 3, At(1, 2)), Msg(WM_RBUTTONDOWN, 0, At(1, 2)), Frame("D P R k0 d0:D1,2P1R t0:3/3"),
          Msg(WM_POINTERUP, 3, 0), Msg(WM_RBUTTONUP, 0, 0), Frame("D P R k0 d0:DPR1,2")}},
        {"private button messages carry the position in lParam",
         {Thread(kInputButtonDown, 1, At(7, 8)), Frame("D P R k0 d0:D1P1R t0:2/0"), Thread(kInputButtonUp, 1, At(7, 8)),
          Frame("D P R k0 d0:DPR1")}},
        {"the left Shift key follows the system's key state",
         {SendKey(0xA0, true), Frame("D16,160 P16,160 R k16"), SendKey(0xA0, false), Frame("D P R16,160 k0")}},
        {"focus loss clears held keys and buttons",
         {Msg(WM_KEYDOWN, 'A'), Msg(WM_MBUTTONDOWN, 0, 0), Frame("D65 P65 R k65 d0:D3P3R"), Msg(WM_ACTIVATEAPP, 0),
          Frame("D P R k0"), Msg(WM_ACTIVATEAPP, 1), Frame("D P R k0")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one window and one input state, and some end with a key held. The repeat
        // case leaves 87 down, which would otherwise show up in the Ctrl case's first frame.
        Input_Clear();
        play(c.steps);
    }
}

TEST_F(InputFrames, PositionsWheelAndText)
{
    Message_Post(MainWindow_Get(), WM_MOUSEMOVE, 0, At(-3, 70));
    // The wheel distance is the high word of wParam, as on Windows, where one notch is 120. 240 is
    // two notches: wheelAmount becomes 2, while wheelUp is a flag and stays 1.
    Message_Post(MainWindow_Get(), WM_MOUSEWHEEL, uint64_t(uint16_t(int16_t(240))) << 16, 0);
    ProcessMessages();
    Input_Update();
    // A reference, so the checks after each later Input_Update read the new frame through it.
    const InputState& f = Input_Frame();
    // The low word 0xFFFD has to be read as signed; unsigned it would give 65533.
    EXPECT_EQ(f.mouseX, -3);
    EXPECT_EQ(f.mouseY, 70);
    EXPECT_EQ(f.deviceX[0], -3);
    EXPECT_EQ(f.wheelUp[0], 1);
    EXPECT_FLOAT_EQ(f.wheelAmount, 2.0f);
    // No message comes before this update: the wheel flag lasts one frame, while the position
    // stays and so gives a delta of 0.
    Input_Update();
    EXPECT_EQ(f.wheelUp[0], 0);
    EXPECT_EQ(f.deltaX, 0);   // unchanged since the last frame

    // Typed text reaches the frame at the latch; control characters are not
    // text, Backspace removes one.
    for (uint64_t c : {uint64_t('h'), uint64_t('i'), uint64_t(9), uint64_t(8), uint64_t('o')})
        Message_Post(MainWindow_Get(), WM_CHAR, c, 1);
    ProcessMessages();
    Input_Update();
    // "hi" is typed, the tab (9) adds nothing, Backspace (8) takes the 'i', and 'o' follows: "ho"
    // is left.
    EXPECT_EQ(f.text[0], uint32_t('h'));
    EXPECT_EQ(f.text[1], uint32_t('o'));
    EXPECT_EQ(f.text[2], 0u);
    EXPECT_EQ(f.lastChar, 'o');

    // A text of 1024 code points (as keyboard_string may store) takes one
    // more character without leaving the 1025-entry text.
    PendingInput& p = Input_Pending();
    // Fills entries 0 to 1023 directly and puts the terminator in 1024, the last entry, so there
    // is no room for another character.
    for (int i = 0; i < 1024; ++i) p.text[i] = 'k';
    p.text[1024] = 0;
    p.textLength = 1024;
    Message_Post(MainWindow_Get(), WM_CHAR, 'x', 1);
    ProcessMessages();
    // How much old text gives way is left open. The new character must come last, with a
    // terminator behind it inside the array.
    EXPECT_GE(p.textLength, 1);
    EXPECT_LE(p.textLength, 1023);
    EXPECT_EQ(p.text[p.textLength - 1], uint32_t('x'));
    EXPECT_EQ(p.text[p.textLength], 0u);
}

TEST_F(InputFrames, LockedMouseReportsZeroDeltasWhileSettling)
{
    s_locked = true;
    Input_Frame().lockSettleCount = 10;
    // With a settle count of 10, frames 0 to 9 report no movement and frame 10 is the first one
    // measured. The same position is posted each time, yet frame 10 gives 40 and 50, because a
    // locked mouse is measured from the centre and not from its last position.
    for (int frame = 0; frame < 11; ++frame) {
        Message_Post(MainWindow_Get(), WM_MOUSEMOVE, 0, At(200, 150));
        ProcessMessages();
        Input_Update();
        const InputState& f = Input_Frame();
        if (frame < 10) {
            EXPECT_EQ(f.deltaX, 0) << frame;
            EXPECT_EQ(f.deltaY, 0) << frame;
        } else {
            // Away from the client centre (160, 100): 201 / 2 truncates.
            EXPECT_EQ(f.deltaX, 40);
            EXPECT_EQ(f.deltaY, 50);
        }
        EXPECT_EQ(s_setX, 160);
        EXPECT_EQ(s_setY, 100);
    }
    // Unlocked, the delta counts from the last reported position again: 190 - 200 and 140 - 150
    // both give -10. Measured from the centre it would be 30 and 40.
    s_locked = false;
    Message_Post(MainWindow_Get(), WM_MOUSEMOVE, 0, At(190, 140));
    ProcessMessages();
    Input_Update();
    EXPECT_EQ(Input_Frame().deltaX, -10);
    EXPECT_EQ(Input_Frame().deltaY, -10);
}

namespace {
// Calls a script function by name with numeric arguments. The function must already be registered.
// A result that is not a number comes back as -999, which cannot be mistaken for a key handle, as
// those count up from 1 here.
double callBuiltin(const char* name, std::vector<double> numbers)
{
    int index = -1;
    EXPECT_TRUE(Function_FindIndex(name, &index)) << name;
    std::vector<RValue> args;
    for (double n : numbers) args.push_back(RValue_Number(n));
    RValue r = RValue_Undefined();
    g_Functions[index].handler(r, nullptr, nullptr, int(args.size()), args.data());
    return (r.kind & VALUE_KIND_MASK) == VALUE_NUMBER ? r.real : -999;
}

// The keys of the frame input: down, pressed, released.
std::string keys() { const std::string s = render(); return s.substr(0, s.find(" k")); }
} // namespace

// Virtual keys under the previous frame's touches, seen through the
// window-to-GUI transform: a hidden key reacts, a touch sliding out releases
// it while the finger stays down, a handle far above 32 reacts, and a key
// code outside the key table presses nothing.
TEST_F(InputFrames, VirtualKeysFollowThePreviousFramesTouches)
{
    // Replaces the fixture's hooks for this test. GUI x is (window x - 10) * 0.5 and GUI y is
    // window y * 0.5, so window (20, 4) is GUI (5, 2).
    static const InputHostHooks hooks{.processMessages = ProcessMessages,
                                      .guiTransform = [](float* sx, float* sy, float* ox, float* oy) {
                                          *sx = *sy = 0.5f;
                                          *ox = 10;
                                          *oy = 0;
                                      }};
    Input_SetHostHooks(&hooks);
    VirtualKeys_InitFunctions();
    // Ninety-nine fillers, far from every touch below, push the key under test to handle 100. Had
    // one reacted, 65 would show up in the key lists.
    for (int i = 1; i <= 99; ++i) ASSERT_EQ(callBuiltin("virtual_key_add", {500, 500, 5, 5, 65}), i);
    // GUI (0, 0) to (20, 10): window x 10 to 50, y 0 to 20.
    ASSERT_EQ(callBuiltin("virtual_key_add", {0, 0, 20, 10, 75}), 100);
    // Covers the same rectangle as key 100, so each touch that hits one hits both, and the
    // expected strings show 75 alone.
    ASSERT_EQ(callBuiltin("virtual_key_add", {0, 0, 20, 10, 300}), 101);
    // Saving the pointers between the pump and the update makes a touch that was just pumped count
    // as the previous frame's. Each call therefore shows the effect of the messages posted right
    // before it.
    const auto frame = [] {
        ProcessMessages();
        Input_SavePreviousPointers();
        Input_Update();
        return keys();
    };
    Message_Post(MainWindow_Get(), WM_POINTERDOWN, 7, At(20, 4));
    EXPECT_EQ(frame(), "D75 P75 R");
    EXPECT_EQ(frame(), "D75 P R");
    Message_Post(MainWindow_Get(), WM_POINTERUPDATE, 7, At(60, 4));   // GUI x 25: outside
    EXPECT_EQ(frame(), "D P R75");
    // GUI (19.5, 9.5), just inside the far corner. The finger was never lifted, so sliding back in
    // presses the key anew.
    Message_Post(MainWindow_Get(), WM_POINTERUPDATE, 7, At(49, 19));
    EXPECT_EQ(frame(), "D75 P75 R");
    Message_Post(MainWindow_Get(), WM_POINTERUP, 7, At(49, 19));
    EXPECT_EQ(frame(), "D P R75");
    EXPECT_EQ(frame(), "D P R");
    // A deleted key no longer reacts.
    callBuiltin("virtual_key_delete", {100});
    // The same spot as the first touch. Key 101 still lies there, but its code 300 is outside the
    // table, so nothing is pressed.
    Message_Post(MainWindow_Get(), WM_POINTERDOWN, 8, At(20, 4));
    EXPECT_EQ(frame(), "D P R");
}
