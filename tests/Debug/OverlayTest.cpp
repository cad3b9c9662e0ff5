// The overlay's frame record without a device: timing sections and the
// frame rate, the open and collapsed masks a drawn frame reads and writes
// back, and the clamps of the built-ins that show and hide it.
#include "Files/Debug/Overlay.h"
#include "tests/support/BuiltinInvoke.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static bool registered = false;
        if (!registered) DebugOverlay_InitFunctions();
        registered = true;
        OverlayState& s = Overlay_State();
        s.windowMask = 0x40000002u;
        s.collapsedMask = 0;
        s.scale = 1.0f;
        s.alpha = 0.8f;
    }
    // Calls a built-in with numbers, undefined where the number is NaN.
    std::string Call(const char* name, const std::vector<double>& numbers)
    {
        std::vector<RValue> args;
        for (double n : numbers) args.push_back(std::isnan(n) ? RValue_Undefined() : RValue_Number(n));
        RValue result;
        return Builtin_Invoke(name, args, &result);
    }
    bool Open()
    {
        std::vector<RValue> none;
        RValue result;
        Builtin_Invoke("is_debug_overlay_open", none, &result);
        return result.real != 0;
    }
};

TEST_F(OverlayTest, SectionsNestStartWithTotalAndStopAtTheLimit)
{
    OverlayState& s = Overlay_State();
    DebugOverlay_Update();
    ASSERT_EQ(s.sectionCount, 1);
    EXPECT_STREQ(s.sections[0].name, "Total");
    EXPECT_EQ(s.sections[0].colour, 0xFF000080u);
    DebugOverlay_BeginTiming(0xFF0000FFu, "Update");
    DebugOverlay_BeginTiming(0xFF00FF00u, "Inner");
    DebugOverlay_EndTiming();
    const int64_t innerEnd = s.sections[2].end;
    DebugOverlay_EndTiming();
    EXPECT_EQ(s.openDepth, 1);
    EXPECT_STREQ(s.sections[1].name, "Update");
    EXPECT_STREQ(s.sections[2].name, "Inner");
    EXPECT_LE(s.sections[1].start, s.sections[2].start);
    EXPECT_GE(s.sections[1].end, innerEnd);
    // Past 1,024 sections nothing is recorded, and the end closes the
    // enclosing section instead.
    DebugOverlay_BeginTiming(0xFFFF0000u, "Outer");
    for (int i = 0; i < 1100; ++i) {
        DebugOverlay_BeginTiming(0xFF804040u, "Many");
        DebugOverlay_EndTiming();
        // The outer one stays open.
        if (s.sectionCount == kOverlaySectionLimit) break;
    }
    EXPECT_EQ(s.sectionCount, kOverlaySectionLimit);
    DebugOverlay_BeginTiming(0xFF804040u, "Refused");
    EXPECT_EQ(s.sectionCount, kOverlaySectionLimit);
    const int64_t before = s.sections[3].end;
    DebugOverlay_EndTiming();
    EXPECT_GE(s.sections[3].end, before);
    EXPECT_EQ(s.openDepth, 1);
    // A second update starts the frame's record again.
    DebugOverlay_Render(false);
    EXPECT_FALSE(s.updateDone);
    DebugOverlay_Update();
    EXPECT_EQ(s.sectionCount, 1);
    DebugOverlay_Render(false);
}

TEST_F(OverlayTest, FrameRateIsAMillionOverTheTotal)
{
    struct Row {
        int64_t start, end;
        float rate;
    };
    const Row rows[] = {{0, 16000, 62.5f}, {100, 1100, 1000.0f}, {5, 1000005, 1.0f}, {7, 7, INFINITY}};
    for (const Row& r : rows) {
        OverlaySection total;
        total.start = r.start;
        total.end = r.end;
        EXPECT_EQ(DebugOverlay_RateOf(total), r.rate) << r.end - r.start;
    }
    // The rendered frame stores the rate of its own "Total".
    OverlayState& s = Overlay_State();
    DebugOverlay_Update();
    DebugOverlay_Render(true);
    EXPECT_EQ(s.frameRate, DebugOverlay_RateOf(s.sections[0]));
    EXPECT_EQ(DebugOverlay_FrameRate(), s.frameRate);
}

TEST_F(OverlayTest, MasksGoThroughTheWindowsOfADrawnFrame)
{
    OverlayState& s = Overlay_State();
    DebugOverlay_Update();
    DebugOverlay_Render(false);
    OverlayWindow* fps = nullptr;
    for (auto& w : s.windows)
        if (w->bit == 0x2) fps = w.get();
    ASSERT_NE(fps, nullptr);
    struct Row {
        uint32_t mask;
        bool open;
    };
    for (const Row& r : {Row{0x40000002u, true}, Row{0x40000000u, false}, Row{0x2u, true}, Row{0x0u, false}}) {
        s.windowMask = r.mask;
        fps->SyncOpen();
        EXPECT_EQ(fps->open, r.open) << std::hex << r.mask;
        fps->open = !fps->open;
        fps->StoreOpen();
        EXPECT_EQ((s.windowMask & 0x2u) != 0, !r.open) << std::hex << r.mask;
        EXPECT_EQ(s.windowMask & kOverlayShown, r.mask & kOverlayShown);
    }
    // A shown, drawn frame reads the masks in and writes them back: the FPS
    // window stays open and collapsed.
    s.windowMask = 0x40000002u;
    s.collapsedMask = 0x40000002u;
    for (int frame = 0; frame < 8; ++frame) {
        DebugOverlay_Update();
        DebugOverlay_Render(true);
    }
    EXPECT_EQ(s.windowMask, 0x40000002u);
    EXPECT_EQ(s.collapsedMask & 0x2u, 0x2u);
    EXPECT_EQ(s.frameBegun, 0);
    // Hidden: the frame begun stays pending.
    s.windowMask = 0x2u;
    DebugOverlay_Update();
    DebugOverlay_Render(true);
    EXPECT_EQ(s.frameBegun, 1);
    DebugOverlay_Update();
    EXPECT_EQ(s.frameBegun, 1);
    DebugOverlay_Render(true);
}

// The Memory window follows the Log window in the list; opened through its
// bit it lays out both of its sections (two 200-pixel graphs with their
// rows and buttons, taller than its first 500 × 400 size), and its
// collapsed bit collapses it while the open bit stays.
TEST_F(OverlayTest, TheMemoryWindowOpensAndCollapsesThroughItsBits)
{
    OverlayState& s = Overlay_State();
    DebugOverlay_Update();
    DebugOverlay_Render(false);
    ASSERT_GE(s.windows.size(), 3u);
    const struct {
        const char* name;
        uint32_t bit;
    } order[] = {{"FPS", 0x2}, {"Log", 0x4}, {"Memory", 0x200}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s.windows[i]->name, order[i].name);
        EXPECT_EQ(s.windows[i]->bit, order[i].bit);
    }
    s.windowMask = 0x40000200u;
    s.collapsedMask = 0;
    for (int frame = 0; frame < 3; ++frame) {
        DebugOverlay_Update();
        DebugOverlay_Render(true);
    }
    ImGuiWindow* memory = ImGui::FindWindowByName("Memory");
    ASSERT_NE(memory, nullptr);
    EXPECT_FALSE(memory->Collapsed);
    EXPECT_EQ(memory->Size.x, 500.0f);
    EXPECT_EQ(memory->Size.y, 400.0f);
    EXPECT_GT(memory->ContentSize.y, 2 * 200.0f);
    EXPECT_EQ(s.windowMask, 0x40000200u);
    EXPECT_EQ(s.collapsedMask & 0x200u, 0u);
    s.collapsedMask = 0x200u;
    for (int frame = 0; frame < 2; ++frame) {
        DebugOverlay_Update();
        DebugOverlay_Render(true);
    }
    EXPECT_TRUE(memory->Collapsed);
    EXPECT_EQ(s.collapsedMask & 0x200u, 0x200u);
    EXPECT_EQ(s.windowMask, 0x40000200u);
    s.collapsedMask = 0;
}

TEST_F(OverlayTest, TheCommandLinesMasksReachTheOverlayAtItsStart)
{
    OverlayState& s = Overlay_State();
    struct Row {
        uint32_t windows, collapsed;
        uint32_t windowMask, collapsedMask;
        bool open;
    };
    // "-debug"; "-audiodebug"; none (the collapsed mask is kept).
    const Row rows[] = {{0x40000002u, 0x40000002u, 0x40000002u, 0x40000002u, true},
                        {0x40000010u, 0, 0x40000010u, 0x40000002u, true},
                        {0, 0, 0, 0x40000002u, false}};
    for (const Row& r : rows) {
        RuntimeSettings settings;
        settings.debugOverlayWindows = r.windows;
        settings.debugOverlayCollapsed = r.collapsed;
        DebugOverlay_Module().init(settings);
        EXPECT_EQ(s.windowMask, r.windowMask);
        EXPECT_EQ(s.collapsedMask, r.collapsedMask);
        EXPECT_EQ(Open(), r.open);
    }
}

TEST_F(OverlayTest, ShowBuiltinsSetMasksAndClamp)
{
    OverlayState& s = Overlay_State();
    const double none = NAN;
    struct Row {
        std::vector<double> args;
        float scale, alpha;
    };
    const Row rows[] = {
        {{1, none, 10, -1}, 4.0f, 0.0f},   {{1, none, 0.1, 2}, 0.5f, 1.0f}, {{1, none, 1.5, 0.25}, 1.5f, 0.25f},
        {{1, none, 4, 0.5}, 4.0f, 0.5f},   {{1, none, NAN, NAN}, 4.0f, 0.5f},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Call("show_debug_overlay", r.args), "");
        EXPECT_EQ(s.scale, r.scale);
        EXPECT_EQ(s.alpha, r.alpha);
    }
    // Enable: shown, FPS open and collapsed; minimised false expands it.
    s.windowMask = s.collapsedMask = 0;
    Call("show_debug_overlay", {1});
    EXPECT_EQ(s.windowMask, 0x40000002u);
    EXPECT_EQ(s.collapsedMask, 0x40000002u);
    EXPECT_TRUE(Open());
    Call("show_debug_overlay", {1, 0});
    EXPECT_EQ(s.collapsedMask, 0x40000000u);
    // The gamepad settings reset on every call.
    Call("show_debug_overlay", {1, none, none, none, 0, 3});
    EXPECT_FALSE(s.gamepadInput);
    EXPECT_EQ(s.gamepadSlot, 3);
    Call("show_debug_overlay", {1});
    EXPECT_TRUE(s.gamepadInput);
    EXPECT_EQ(s.gamepadSlot, -1);
    // show_debug_log(true) opens the log; false hides the whole overlay;
    // show_debug_overlay(false) keeps the log's bit.
    Call("show_debug_log", {1});
    EXPECT_EQ(s.windowMask, 0x40000006u);
    Call("show_debug_overlay", {0});
    EXPECT_EQ(s.windowMask, 0x6u);
    EXPECT_FALSE(Open());
    Call("show_debug_overlay", {1});
    Call("show_debug_log", {0});
    EXPECT_EQ(s.windowMask, 0x2u);
    EXPECT_FALSE(Open());
}

} // namespace
