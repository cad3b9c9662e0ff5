// The display and window built-ins on the offscreen SDL window: their
// registration order and argument counts, what each does to the window and
// the state behind it (size limits, caption, colour, sleep margin, borderless
// full screen, mouse lock, monitors, minimise), the switches that are accepted
// and do nothing, and the errors of missing or mistyped arguments.
#include "Files/GameData/GameData.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Host/Main/MainWindow.h"
#include "Files/Host/Main/WinMain.h"
#include "Files/Host/Main/WindowCoords.h"
#include "Files/Input/Input.h"
#include "Files/Script/Script.h"
#include "tests/support/BuiltinInvoke.h"
#include "Files/Host/Main/HostMainState.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Outcome {
    std::string error;
    int kind = VALUE_UNDEFINED;
    std::string text;
    std::vector<double> numbers;
};

RValue N(double d) { return RValue_Number(d); }
RValue S(const char* text)
{
    RValue v = RValue_Undefined();
    RValue_SetString(&v, text);
    return v;
}

class WindowBuiltins : public ::testing::Test {
protected:
    WindowHandle window = nullptr;
    // Raised errors end the call as they do in a running game.
    static void SetUpTestSuite()
    {
        Script_Module().init(RuntimeSettings{.headless = true});
        Variable_GetOrAddSlot("__test__");   // a name map: errors become exceptions
        g_Errors.suppressed = false;
    }
    static void TearDownTestSuite()
    {
        Object_ShutdownAll();
        if (g_Errors.last) {
            StringRelease(g_Errors.last);
            g_Errors.last = nullptr;
        }
        VarNames_Free();
    }
    void SetUp() override
    {
        Host_MarkMainThread();
        g_Errors.aborting = false;
        Message_ClearQueue();
        SharedBlock_SetDefaults();
        window = MainWindow_Create(320, 200);
        ASSERT_NE(window, nullptr);
        // A run of the whole runtime earlier in this process (WinMain) left
        // the graphics code the window it destroyed at its end; these tests
        // give the graphics code no window, as when they run alone.
        Graphics_SetHost(GraphicsHost{});
        g_SharedBlock->clientWidth = 320;
        g_SharedBlock->clientHeight = 200;
        Function_ClearAll();
        WindowCoords_InitFunctions();
        Graphics_FrameState().resetRequest = 0;
    }
    void TearDown() override
    {
        WindowCoords_SetMouseLocked(false);
        Timing_SetSleepMargin(10);
        Graphics_FrameState().resetRequest = 0;
        MainWindow_Destroy();
        Message_ClearQueue();
    }
    SDL_Window* sdl() const { return static_cast<SDL_Window*>(Window_NativeHandle(window)); }

    // Calls the built-in as the interpreter does; a raised error ends it.
    static Outcome Call(const char* name, std::vector<RValue> args = {})
    {
        Outcome out;
        RValue result;
        out.error = Builtin_Invoke(name, args, &result);
        out.kind = result.Kind();
        if (result.Kind() == VALUE_ARRAY) {
            for (int i = 0; i < result.arr->length; ++i) out.numbers.push_back(result.arr->elements[i].real);
        } else if (result.Kind() == VALUE_STRING) {
            out.text = RValue_StringText(&result) ? RValue_StringText(&result) : "";
        } else if (result.Kind() == VALUE_NUMBER || result.Kind() == VALUE_BOOL) {
            out.numbers.push_back(result.real);
        }
        ValueFree(&result);
        for (RValue& v : args) ValueFree(&v);
        return out;
    }
    static double Number(const char* name, std::vector<RValue> args = {})
    {
        const Outcome o = Call(name, std::move(args));
        EXPECT_EQ(o.error, "") << name;
        EXPECT_EQ(o.numbers.size(), 1u) << name;
        return o.numbers.empty() ? -999 : o.numbers[0];
    }
};

} // namespace

// The Part's tables in order: display, window, the mouse as the window sees
// it; each with its argument count. The second spellings share the handler.
TEST_F(WindowBuiltins, RegisteredInTableOrderWithTheirCounts)
{
    const std::pair<const char*, int> rows[] = {
        {"display_get_width", 0}, {"display_get_height", 0}, {"display_get_frequency", 0}, {"display_get_orientation", 0},
        {"display_reset", 2}, {"display_mouse_get_x", 0}, {"display_mouse_get_y", 0}, {"display_mouse_set", 2},
        {"display_set_windows_alternate_sync", 1}, {"display_set_ui_visibility", 1}, {"display_set_timing_method", 1},
        {"display_get_timing_method", 0}, {"display_set_sleep_margin", 1}, {"display_get_sleep_margin", 0},
        {"window_set_visible", 1}, {"window_get_visible", 0}, {"window_set_fullscreen", 1}, {"window_get_fullscreen", 0},
        {"window_set_showicons", 1}, {"window_set_stayontop", 1}, {"window_set_sizeable", 1}, {"window_get_showicons", 0},
        {"window_get_stayontop", 0}, {"window_get_sizeable", 0}, {"window_set_showborder", 1}, {"window_get_showborder", 0},
        {"window_set_caption", 1}, {"window_get_caption", 0}, {"window_set_cursor", 1}, {"window_get_cursor", 0},
        {"window_set_colour", 1}, {"window_set_color", 1}, {"window_get_colour", 0}, {"window_get_color", 0},
        {"window_enable_borderless_fullscreen", 1}, {"window_get_borderless_fullscreen", 0}, {"window_set_min_width", 1},
        {"window_set_max_width", 1}, {"window_set_min_height", 1}, {"window_set_max_height", 1}, {"window_set_position", 2},
        {"window_set_size", 2}, {"window_set_rectangle", 4}, {"window_center", 0}, {"window_default", 0}, {"window_get_x", 0},
        {"window_get_y", 0}, {"window_get_width", 0}, {"window_get_height", 0}, {"window_get_visible_rects", 4},
        {"window_minimise", 0}, {"window_minimize", 0}, {"window_restore", 0}, {"window_mouse_get_x", 0},
        {"window_mouse_get_y", 0}, {"window_mouse_set", 2}, {"window_mouse_set_locked", 1}, {"window_mouse_get_locked", 0},
        {"window_mouse_get_delta_x", 0}, {"window_mouse_get_delta_y", 0}, {"window_view_mouse_get_x", 1},
        {"window_view_mouse_get_y", 1}, {"window_views_mouse_get_x", 0}, {"window_views_mouse_get_y", 0},
        {"window_view_mouse_set", 3}, {"window_views_mouse_set", 2},
    };
    int previous = -1;
    for (const auto& [name, argc] : rows) {
        int index = -1;
        ASSERT_TRUE(Function_FindIndex(name, &index)) << name;
        EXPECT_GT(index, previous) << name;
        EXPECT_EQ(g_Functions[index].argc, argc) << name;
        previous = index;
    }
    for (const auto& [a, b] : {std::pair{"window_set_colour", "window_set_color"}, std::pair{"window_get_colour", "window_get_color"},
                               std::pair{"window_minimise", "window_minimize"}}) {
        int i = -1, j = -1;
        ASSERT_TRUE(Function_FindIndex(a, &i) && Function_FindIndex(b, &j));
        EXPECT_EQ(g_Functions[i].handler, g_Functions[j].handler) << a;
    }
}

// Size limits hold when the window is sized: under the maximum first, then
// over the minimum, so a minimum above the maximum wins; a limit of 0 or
// less is none. Setting a limit alone leaves the window's size alone.
TEST_F(WindowBuiltins, SizeLimitsClampASetSize)
{
    struct Case {
        const char* what;
        int minW, maxW, minH, maxH;
        int w, h;           // window_set_size
        int wantW, wantH;   // window_get_width / _height afterwards
    };
    const Case cases[] = {
        {"inside", 100, 400, 100, 400, 250, 150, 250, 150},
        {"over the maxima", -1, 300, -1, 120, 500, 500, 300, 120},
        {"under the minima", 200, -1, 180, -1, 50, 60, 200, 180},
        {"minimum above maximum", 400, 300, 10, 20, 100, 100, 400, 20},
        {"zero is no limit", 0, 0, 0, 0, 333, 222, 333, 222},
    };
    // The graphics device sizes the window through its host: what it is
    // asked for is the size the next frame's reset keeps.
    static int askedW, askedH;
    GraphicsHost host;
    host.window = window;
    host.sharedWidth = &g_SharedBlock->clientWidth;
    host.sharedHeight = &g_SharedBlock->clientHeight;
    host.setClientSize = [](void*, int w, int h) {
        askedW = w;
        askedH = h;
    };
    Graphics_SetHost(host);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        askedW = askedH = -1;
        SharedBlock_SetDefaults();
        g_SharedBlock->clientWidth = 320;
        g_SharedBlock->clientHeight = 200;
        Window_SetSizeLimits(window, -1, -1, -1, -1);
        SDL_SetWindowSize(sdl(), 320, 200);
        Call("window_set_min_width", {N(c.minW)});
        Call("window_set_max_width", {N(c.maxW)});
        Call("window_set_min_height", {N(c.minH)});
        Call("window_set_max_height", {N(c.maxH)});
        EXPECT_EQ(g_SharedBlock->minWidth, c.minW);
        EXPECT_EQ(g_SharedBlock->maxHeight, c.maxH);
        // The limits wait for the next sizing.
        EXPECT_EQ(Number("window_get_width"), 320);
        EXPECT_EQ(Number("window_get_height"), 200);
        Call("window_set_size", {N(c.w), N(c.h)});
        EXPECT_EQ(Number("window_get_width"), c.wantW);
        EXPECT_EQ(Number("window_get_height"), c.wantH);
        EXPECT_EQ(g_SharedBlock->clientWidth, c.wantW);
        EXPECT_EQ(askedW, c.wantW);
        EXPECT_EQ(askedH, c.wantH);
    }
    // window_set_rectangle sizes through the same limits.
    Call("window_set_max_width", {N(150)});
    Call("window_set_rectangle", {N(10), N(20), N(600), N(100)});
    EXPECT_EQ(Number("window_get_width"), 150);
}

// Setters and the getters that read back what they set; the opaque alpha
// byte of the window colour is not returned; the margin keeps any int32.
TEST_F(WindowBuiltins, SettersRoundTrip)
{
    Call("window_set_caption", {S("Sm\xC3\xB6rg\xC3\xA5s")});
    const Outcome caption = Call("window_get_caption");
    EXPECT_EQ(caption.kind, VALUE_STRING);
    EXPECT_EQ(caption.text, "Sm\xC3\xB6rg\xC3\xA5s");
    EXPECT_STREQ(SDL_GetWindowTitle(sdl()), "Sm\xC3\xB6rg\xC3\xA5s");

    struct Colour { double set; double want; };
    for (const Colour& c : {Colour{255, 255}, Colour{double(0x12345678), double(0x345678)}, Colour{-1, double(0xFFFFFF)}}) {
        Call("window_set_colour", {N(c.set)});
        EXPECT_EQ(Number("window_get_colour"), c.want) << c.set;
        EXPECT_EQ(Number("window_get_color"), c.want) << c.set;
        EXPECT_EQ(g_GameOptions.windowColour >> 24, 0xFFu) << c.set;
    }

    for (double margin : {3.0, 0.0, -4.0, 2147483647.0}) {
        Call("display_set_sleep_margin", {N(margin)});
        EXPECT_EQ(Number("display_get_sleep_margin"), margin);
        EXPECT_EQ(Timing_GetSleepMargin(), int(margin));
    }

    EXPECT_EQ(Number("window_get_borderless_fullscreen"), 0);
    Call("window_enable_borderless_fullscreen", {N(1)});
    EXPECT_EQ(Number("window_get_borderless_fullscreen"), 1);
    EXPECT_EQ(g_SharedBlock->borderlessFullscreen, 1);
    Call("window_enable_borderless_fullscreen", {N(0)});
    EXPECT_EQ(Number("window_get_borderless_fullscreen"), 0);

    Input_Frame().deltaX = 7;
    Input_Frame().deltaY = -3;
    EXPECT_EQ(Number("window_mouse_get_delta_x"), 7);
    EXPECT_EQ(Number("window_mouse_get_delta_y"), -3);

    int sx = 0, sy = 0;
    SDL_GetGlobalMouseState(&sx, &sy);
    EXPECT_EQ(Number("display_mouse_get_x"), sx);
    EXPECT_EQ(Number("display_mouse_get_y"), sy);
}

// Locking sets the settle count only on a change, hides the cursor while
// locked and answers a bool.
TEST_F(WindowBuiltins, MouseLockSettlesOnlyOnAChange)
{
    Input_Frame().lockSettleCount = 0;
    Call("window_mouse_set_locked", {N(1)});
    EXPECT_TRUE(g_HostMain.mouseLocked);
    EXPECT_EQ(Input_Frame().lockSettleCount, 10);
    Input_Frame().lockSettleCount = 3;
    Call("window_mouse_set_locked", {N(1)});
    EXPECT_EQ(Input_Frame().lockSettleCount, 3) << "the same state again changes nothing";
    const Outcome locked = Call("window_mouse_get_locked");
    EXPECT_EQ(locked.kind, VALUE_BOOL);
    EXPECT_EQ(locked.numbers, std::vector<double>{1});
    EXPECT_EQ(WindowCoords_CursorEntryOf(WindowCoords_GetCursor(), g_HostMain.mouseLocked), 1) << "no cursor while locked";
    Call("window_mouse_set_locked", {N(0)});
    EXPECT_FALSE(g_HostMain.mouseLocked);
    EXPECT_EQ(Input_Frame().lockSettleCount, 10);
    EXPECT_EQ(Call("window_mouse_get_locked").numbers, std::vector<double>{0});
}

// Eight numbers per display SDL knows, in its order: the part of the
// rectangle on the display (zeros when none), then the display's rectangle.
TEST_F(WindowBuiltins, VisibleRectsGiveEightNumbersPerDisplay)
{
    const int displays = SDL_GetNumVideoDisplays();
    ASSERT_GE(displays, 1);
    SDL_Rect d;
    ASSERT_EQ(SDL_GetDisplayBounds(0, &d), 0);
    const double l = d.x, t = d.y, r = d.x + d.w, b = d.y + d.h;
    struct Case { double x1, y1, x2, y2; std::vector<double> first; };
    const Case cases[] = {
        {l - 50, t + 10, l + 20, t + 30, {l, t + 10, l + 20, t + 30}},
        {l + 5.5, t + 6, r + 100, b + 100, {l + 5.5, t + 6, r, b}},
        {r, t, r + 10, t + 10, {0, 0, 0, 0}},          // touching the right edge is outside
        {l - 20, t - 20, l - 10, t - 10, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Outcome o = Call("window_get_visible_rects", {N(c.x1), N(c.y1), N(c.x2), N(c.y2)});
        ASSERT_EQ(o.error, "");
        ASSERT_EQ(o.numbers.size(), size_t(8 * displays)) << c.x1;
        std::vector<double> want = c.first;
        want.insert(want.end(), {l, t, r, b});
        EXPECT_EQ(std::vector<double>(o.numbers.begin(), o.numbers.begin() + 8), want) << c.x1;
    }
}

// window_minimise and window_restore ask the system; the window's state is
// what SDL then reports (the offscreen driver cannot iconify). The switches
// that are accepted and do nothing answer as fixed.
TEST_F(WindowBuiltins, MinimiseFollowsTheSystemAndTheSwitchesAnswerAsFixed)
{
    Call("window_minimise");
    EXPECT_EQ(Window_IsMinimised(window), (SDL_GetWindowFlags(sdl()) & SDL_WINDOW_MINIMIZED) != 0);
    Call("window_restore");
    EXPECT_FALSE(Window_IsMinimised(window));
    EXPECT_EQ(SDL_GetWindowFlags(sdl()) & SDL_WINDOW_MINIMIZED, 0u);

    const Uint32 flags = SDL_GetWindowFlags(sdl());
    for (const char* setter : {"window_set_visible", "window_set_showicons", "window_set_stayontop", "window_set_sizeable"}) {
        const Outcome o = Call(setter, {N(1)});
        EXPECT_EQ(o.error, "") << setter;
        EXPECT_EQ(o.kind, VALUE_UNDEFINED) << setter;
    }
    // A string where a flag would go is accepted too: nothing is read.
    EXPECT_EQ(Call("window_set_visible", {S("no")}).error, "");
    Call("window_view_mouse_set", {N(0), N(1), N(2)});
    Call("window_views_mouse_set", {N(1), N(2)});
    Call("window_default");
    EXPECT_EQ(SDL_GetWindowFlags(sdl()), flags) << "nothing changed on the window";
    const std::pair<const char*, double> fixed[] = {
        {"window_get_visible", 1}, {"window_get_showicons", 0}, {"window_get_stayontop", 0}, {"window_get_sizeable", 0},
        {"display_get_orientation", 0},
    };
    for (const auto& [getter, want] : fixed) EXPECT_EQ(Number(getter), want) << getter;
    EXPECT_EQ(Number("display_set_ui_visibility", {N(1)}), 0);
    EXPECT_EQ(Number("display_set_windows_alternate_sync", {N(1)}), 0);
}

// display_reset keeps a multisample level only when the device supports
// one of its bits (none here: no device), takes the vsync switch and asks
// the frame loop for a reset.
TEST_F(WindowBuiltins, DisplayResetAsksForAResetWithTheSwitches)
{
    Call("display_reset", {N(3), N(1)});
    EXPECT_EQ(Display_State().multisample, 0);
    EXPECT_TRUE(Graphics_Pacing().verticalSync);
    EXPECT_EQ(Graphics_FrameState().resetRequest, 1);
    Graphics_FrameState().resetRequest = 0;
    Call("display_reset", {N(0), N(0)});
    EXPECT_FALSE(Graphics_Pacing().verticalSync);
    EXPECT_EQ(Graphics_FrameState().resetRequest, 1);
    Graphics_Pacing().verticalSync = 1;
}

// Missing arguments (a call through a function value) and mistyped ones
// raise the accessors' errors; nothing changes.
TEST_F(WindowBuiltins, BadArgumentsRaiseTheirErrors)
{
    const struct {
        const char* name;
        std::vector<RValue> args;
        const char* want;
    } rows[] = {
        {"window_set_min_width", {}, "window_set_min_width argument 1 incorrect type (undefined) expecting a Number (QVGI32)"},
        {"window_set_size", {N(100)}, "window_set_size argument 2 incorrect type (undefined) expecting a Number (QVGI32)"},
        {"window_set_colour", {S("red")}, "window_set_colour argument 1 incorrect type (string) expecting a Number (QVGI32)"},
        {"display_set_sleep_margin", {}, "display_set_sleep_margin argument 1 incorrect type (undefined) expecting a Number (QVGI32)"},
        {"window_get_visible_rects", {N(0), N(0), N(1)},
         "window_get_visible_rects argument 4 incorrect type (undefined) expecting a Number (QVGR)"},
        {"display_reset", {N(0), S("on")}, "display_reset argument 2 incorrect type (string) expecting a Boolean (QVGB)"},
        {"window_mouse_set_locked", {S("yes")}, "window_mouse_set_locked argument 1 incorrect type (string) expecting a Boolean (QVGB)"},
    };
    for (const auto& row : rows) EXPECT_EQ(Call(row.name, row.args).error, row.want);
    EXPECT_EQ(g_SharedBlock->minWidth, -1);
    EXPECT_EQ(Number("window_get_width"), 320);
    EXPECT_EQ(Timing_GetSleepMargin(), 10);
    EXPECT_FALSE(g_HostMain.mouseLocked);
}
