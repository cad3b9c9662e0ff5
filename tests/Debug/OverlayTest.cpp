// The overlay's frame record without a device: timing sections and the
// frame rate, the open and collapsed masks a drawn frame reads and writes
// back, and the clamps of the built-ins that show and hide it.
#include "Files/Debug/Overlay.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "tests/support/BuiltinInvoke.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <algorithm>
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

// The windows in menu order; the Memory window, opened through its
// bit it lays out both of its sections (two 200-pixel graphs with their
// rows and buttons, taller than its first 500 × 400 size), and its
// collapsed bit collapses it while the open bit stays.
TEST_F(OverlayTest, TheMemoryWindowOpensAndCollapsesThroughItsBits)
{
    OverlayState& s = Overlay_State();
    DebugOverlay_Update();
    DebugOverlay_Render(false);
    const struct {
        const char* name;
        uint32_t bit;
    } order[] = {{"FPS", 0x2}, {"Log", 0x4}, {"Audio", 0x10}, {"Memory", 0x200}, {"Texture Groups", 0x80}, {"Texture", 0x400}};
    ASSERT_GE(s.windows.size(), std::size(order));
    for (size_t i = 0; i < std::size(order); ++i) {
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

namespace overlay_windows {

// Frames of the overlay with only the windows of the mask open.
void DrawFrames(uint32_t mask, int frames)
{
    OverlayState& s = Overlay_State();
    s.windowMask = mask;
    s.collapsedMask = 0;
    for (int frame = 0; frame < frames; ++frame) {
        DebugOverlay_Update();
        DebugOverlay_Render(true);
    }
}

// Top, bottom of the vertices.
std::pair<float, float> Rows(const std::vector<ImDrawVert>& vs)
{
    float top = 1e9f, bottom = -1e9f;
    for (const ImDrawVert& v : vs) {
        top = std::min(top, v.pos.y);
        bottom = std::max(bottom, v.pos.y);
    }
    return {top, bottom};
}

// A signal of two channels: channel 0 alternates between -0.25 and 0.75,
// channel 1 is 0; voices in every state, of which only 1 to 5 are listed.
struct FakeAudio {
    static inline int modeCalls = 0, acquired = 0, released = 0;
    static inline float samples[2 * 64];
    static void DebugModeOn() { ++modeCalls; }
    static bool Acquire(const float** out, int32_t* frames, int32_t* channels)
    {
        ++acquired;
        for (int i = 0; i < 64; ++i) {
            samples[2 * i] = i % 2 ? 0.75f : -0.25f;
            samples[2 * i + 1] = 0.0f;
        }
        *out = samples;
        *frames = 64;
        *channels = 2;
        return true;
    }
    static void Release() { ++released; }
    static std::vector<OverlayVoice> Voices()
    {
        std::vector<OverlayVoice> v(7);
        for (int i = 0; i < 7; ++i) {
            v[size_t(i)].state = i;
            v[size_t(i)].source = i;
            v[size_t(i)].name = "snd";
        }
        return v;
    }
};

// The Audio window reads the audio layer only through the table it was
// given: without one it draws empty; with one it switches the debug mode
// on once, gives back every signal it takes, plots each channel in its own
// colour within limits from the samples of earlier frames (the range with
// half of it above and below), and lists the voices of states 1 to 5 in
// their states' colours.
TEST_F(OverlayTest, TheAudioWindowPlotsTheMixAndListsTheVoices)
{
    DebugOverlay_SetAudioOps(nullptr);
    DrawFrames(0x40000010u, 2);
    ImGuiWindow* audio = ImGui::FindWindowByName("Audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->Pos.x, 20.0f);
    EXPECT_EQ(audio->Pos.y, 40.0f);
    EXPECT_EQ(audio->Size.x, 520.0f);
    EXPECT_EQ(audio->Size.y, 400.0f);

    // Without a device the display has no size and nothing is visible:
    // three frames of the window alone on a 640 x 480 display.
    OverlayWindow* window = nullptr;
    for (auto& w : Overlay_State().windows)
        if (w->bit == 0x10) window = w.get();
    ASSERT_NE(window, nullptr);
    static const OverlayAudioOps ops{FakeAudio::DebugModeOn, FakeAudio::Acquire, FakeAudio::Release, FakeAudio::Voices};
    DebugOverlay_SetAudioOps(&ops);
    ImGui::SetCurrentContext(Overlay_State().context);
    for (int frame = 0; frame < 3; ++frame) {
        ImGui::GetIO().DisplaySize = ImVec2(640, 480);
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        window->Draw();
        ImGui::Render();
    }
    DebugOverlay_SetAudioOps(nullptr);
    EXPECT_EQ(FakeAudio::modeCalls, 1);
    EXPECT_EQ(FakeAudio::acquired, 3);
    EXPECT_EQ(FakeAudio::released, 3);

    // The child window holds the plot and the table; the legend's squares
    // in the plot's top-right corner share the lines' colours and are left
    // out.
    std::vector<ImDrawVert> all;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->RootWindow && w->RootWindow->Name == std::string("Audio"))
            for (const ImDrawVert& v : w->DrawList->VtxBuffer)
                if (v.pos.x < 420.0f) all.push_back(v);
    auto colour = [&](uint32_t c) {
        std::vector<ImDrawVert> out;
        for (const ImDrawVert& v : all)
            if (v.col == c) out.push_back(v);
        return out;
    };
    const std::vector<ImDrawVert> ch0 = colour(0xFFB0724Cu), ch1 = colour(0xFF5284DDu);
    ASSERT_FALSE(ch0.empty());
    ASSERT_FALSE(ch1.empty());
    // Limits -0.75 .. 1.25 over the plot area's 188 rows: channel 0 spans
    // half of them from a quarter down, channel 1 (0) lies at five eighths.
    const auto [top0, bottom0] = Rows(ch0);
    const float area = 188.0f;
    EXPECT_NEAR(bottom0 - top0, area / 2, 6.0f);
    const auto [top1, bottom1] = Rows(ch1);
    EXPECT_NEAR(bottom1 - (top0 - area / 4), area * 5 / 8, 6.0f);
    for (uint32_t c : {0xFFFF00FFu, 0xFF00FFFFu, 0xFFFFFF00u, 0xFF0000FFu}) EXPECT_FALSE(colour(c).empty()) << std::hex << c;
}

// The Texture window shows texture 0 at the largest power of two below its
// width (a 256 x 128 texture: 256 x 128 in a window 500 wide, 128 x 64 in
// one 272 wide) over a checkerboard of 32-pixel squares, first square dark,
// between the callbacks that switch to point sampling and back.
TEST_F(OverlayTest, TheTextureWindowDrawsTheTextureOverItsCheckerboard)
{
    Texture_FreeAll();
    std::vector<uint8_t> pixels(256 * 128 * 4, 0xFF);
    ASSERT_EQ(Texture_CreateFromData(256, 128, pixels.data(), int64_t(pixels.size()), 6), 0);
    GPUTexture* tex = Texture_GetSlot(0);
    ASSERT_NE(tex, nullptr);
    struct Row {
        float windowWidth, width, height;
    };
    for (const Row& r : {Row{500, 256, 128}, Row{272, 128, 64}}) {
        DrawFrames(0x40000400u, 1);
        ImGui::SetWindowSize("Textures", ImVec2(r.windowWidth, 400));
        DrawFrames(0x40000400u, 2);
        ImGuiWindow* w = ImGui::FindWindowByName("Textures");
        ASSERT_NE(w, nullptr);
        const ImDrawList* list = w->DrawList;
        int callbacks = 0;
        const ImDrawCmd* image = nullptr;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) ++callbacks;
            else if (cmd.TextureId == static_cast<ImTextureID>(tex)) image = &cmd;
        }
        EXPECT_EQ(callbacks, 4) << r.windowWidth;
        ASSERT_NE(image, nullptr) << r.windowWidth;
        ASSERT_EQ(image->ElemCount, 6u);
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (unsigned k = 0; k < image->ElemCount; ++k) {
            const ImDrawVert& v = list->VtxBuffer[int(image->VtxOffset + list->IdxBuffer[int(image->IdxOffset + k)])];
            x0 = std::min(x0, v.pos.x), y0 = std::min(y0, v.pos.y), x1 = std::max(x1, v.pos.x), y1 = std::max(y1, v.pos.y);
        }
        EXPECT_EQ(x1 - x0, r.width) << r.windowWidth;
        EXPECT_EQ(y1 - y0, r.height) << r.windowWidth;
        // The squares under the image: dark (0.125 of 255 cut to 31) and
        // light (127), 32 pixels each, the first at the image's corner.
        int dark = 0, light = 0, darkAtCorner = 0;
        for (const ImDrawVert& v : list->VtxBuffer) {
            if (v.pos.x < x0 || v.pos.y < y0 || v.pos.y > y1 + 32) continue;
            dark += v.col == 0xFF1F1F1Fu;
            light += v.col == 0xFF7F7F7Fu;
            darkAtCorner += v.col == 0xFF1F1F1Fu && v.pos.x == x0 && v.pos.y == y0;
        }
        const int squares = int(r.width / 32) * int(r.height / 32);
        EXPECT_EQ(dark, squares / 2 * 4) << r.windowWidth;
        EXPECT_EQ(light, squares / 2 * 4) << r.windowWidth;
        EXPECT_EQ(darkAtCorner, 1) << r.windowWidth;
    }
    // Without a texture at the index nothing but the font is drawn.
    Texture_FreeAll();
    DrawFrames(0x40000400u, 2);
    ImGuiWindow* w = ImGui::FindWindowByName("Textures");
    ASSERT_NE(w, nullptr);
    int callbacks = 0;
    for (const ImDrawCmd& cmd : w->DrawList->CmdBuffer) {
        callbacks += cmd.UserCallback != nullptr;
        EXPECT_EQ(cmd.TextureId, ImGui::GetIO().Fonts->TexID);
    }
    EXPECT_EQ(callbacks, 0);
}

} // namespace overlay_windows
