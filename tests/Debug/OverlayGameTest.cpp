// The debug overlay as a game sees it: vantor on the CPU Vulkan device runs
// one game that shows the overlay from its start and paints the whole window grey (with a slow
// Draw event, so its timing section is wide) and walks through the overlay's
// built-ins in phases. The presented frames, decoded by PIL, show the menu
// bar across the top, the collapsed FPS window with its title-bar timeline,
// the game's own pixels once the overlay is hidden, the menu bar twice as
// tall at scale 2, and the window background at alpha 1 and 0.5.
#include "tests/Debug/OverlayPainterGame.h"
#include "tests/Graphics/PresentedFrame.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace KvlExpr;

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr uint32_t kGrey = 0xFF808080;
// Dear ImGui's dark style: the menu bar's background.
constexpr uint32_t kMenuBar = 0xFF242424;
// The timing sections' colours: "Draw" and "Update".
constexpr uint32_t kDrawSection = 0xFF00FFFF;

const std::string kSteps = kOverlayPainterSteps;

// At step n: the lines.
std::string At(int n, const std::string& lines) { return OverlayPainter_At(n, lines); }

std::string FpsReal() { return "push.v builtin.$fps_real$\n"; }

class OverlayGameTest : public VantorGameTest {
protected:
    VantorRunResult result;
    std::string frames;

    void RunGame()
    {
        CGameWriter writer;
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        std::string step = ".code painter_step\n" + KvlText_AddOne(kSteps);
        step += At(1, Print("open", Call("is_debug_overlay_open")));
        step += At(10, Print("fps_real shown", FpsReal()));
        // debug_event: six letters of "DumpMemory" (quiet), an unknown
        // command, the process's memory.
        step += At(2, Print("dump", Call("debug_event", {Str("DumpMe"), Num(1)})) + Print("unknown", Call("debug_event", {Str("Nope")})) +
                          Print("used", Call("variable_struct_get", {Call("debug_event", {Str("GetUsedMem")}), Str("usedMem")})));
        step += At(12, Do(Call("show_debug_overlay", {Num(0)})) + Print("open", Call("is_debug_overlay_open")));
        step += At(20, Do(Call("show_debug_overlay", {Num(1), Num(1), Num(2)})) + Print("open", Call("is_debug_overlay_open")));
        // The FPS window expanded at scale 1, its background opaque, then
        // half transparent.
        step += At(26, Do(Call("show_debug_overlay", {Num(1), Num(0), Num(1), Num(1)})));
        step += At(31, Do(Call("show_debug_overlay", {Num(1), Num(0), Num(1), Num(0.5)})));
        step += At(36, Do(Call("draw_enable_drawevent", {Num(0)})));
        for (int n = 38; n <= 41; ++n) step += At(n, Print("fps_real hidden", FpsReal()));
        step += At(42, KvlText_GameEnd(7));
        step += KvlText_Op("exit.i");
        // The Draw event covers the window in grey, then spends a while so
        // that its section shows in the timeline.
        KvlTextLoop busy;
        busy.counter = "local.$i$";
        busy.bound = KvlText_PushInt(4000);
        busy.compare = "set.v.v";
        const std::string draw = ".code painter_draw locals=1\n" + Do(Call("draw_set_colour", {Num(0x808080)})) +
                                 Do(Call("draw_rectangle", {Num(-2), Num(-2), Num(700), Num(500), Num(0)})) +
                                 KvlText_Loop(busy, Do(Call("sqrt", {Num(2)}))) + KvlText_Op("exit.i");
        // Shown from the start, as "-debug" shows it (the command line keeps
        // "-debug" only while no game file sits beside the program).
        const std::string events = ".code painter_create\n" + Do(Call("show_debug_overlay", {Num(1)})) + KvlText_Op("exit.i") + step + draw;
        const int c = Vantor_AddCode(writer, events, false);
        WriterObject painter;
        painter.name = "o_painter";
        painter.events = {{EVENT_CREATE, 0, c}, {EVENT_STEP, 0, c + 1}, {EVENT_DRAW, 0, c + 2}};
        Vantor_AddOneRoom(writer, {painter});
        frames = dir + "/frames";
        ASSERT_EQ(std::system(("rm -rf '" + frames + "' && mkdir '" + frames + "'").c_str()), 0);
        result = run({"-game", saveGame(writer)}, 180, {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", frames}});
    }

    // A game that paints the window grey and prints its step number every
    // step; show_debug_overlay(true) at showAt (never when 0); it ends at
    // step 24. The frame statistics lines carry the device's images.
    void RunLateGame(int showAt)
    {
        CGameWriter writer;
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        std::string step = ".code painter_step\n" + KvlText_AddOne(kSteps) + Print("step", "push.v " + kSteps + "\n");
        if (showAt) step += At(showAt, Do(Call("show_debug_overlay", {Num(1)})));
        step += At(24, KvlText_GameEnd(7));
        step += KvlText_Op("exit.i");
        OverlayPainter_AddRoom(writer, step);
        frames = OverlayPainter_Frames(dir);
        ASSERT_FALSE(frames.empty());
        result = run({"-game", saveGame(writer)}, 180,
                     {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", frames}, {"VANTOR_TEST_FRAME_STATS", "1"}});
    }

    // The device's images at the end of each scene after the game's step n
    // was printed, by step (the scenes of one step all give the last one).
    std::vector<long long> ImagesByStep()
    {
        std::vector<long long> images(25, -1);
        int step = 0;
        size_t at = 0;
        while (at < result.output.size()) {
            size_t end = result.output.find('\n', at);
            if (end == std::string::npos) end = result.output.size();
            const std::string line = result.output.substr(at, end - at);
            at = end + 1;
            if (line.rfind("step ", 0) == 0) step = std::atoi(line.c_str() + 5);
            const size_t key = line.find(" images ");
            if (line.rfind("Frame stats: ", 0) == 0 && key != std::string::npos && step >= 0 && step <= 24)
                images[size_t(step)] = std::atoll(line.c_str() + key + 8);
        }
        return images;
    }

    bool FrameExists(int index)
    {
        char name[64];
        std::snprintf(name, sizeof name, "/frame-%06d.png", index);
        struct stat st {};
        return ::stat((frames + name).c_str(), &st) == 0;
    }
};

// The rows of colour c in column x, as [top, bottom).
std::vector<int> Rows(const PresentedFrame& f, uint32_t c, int x)
{
    const std::vector<int> b = f.Bounds(c, x, 0, x + 1, PresentedFrame::H);
    return {b[1], b[3]};
}

TEST_F(OverlayGameTest, MenuBarFpsTimelineHideAndScale)
{
    RunGame();
    ASSERT_EQ(result.exitCode, 7) << result.output;
    EXPECT_TRUE(Vantor_InOrder(result.output, {"open 1", "\ndump { ", "\nunknown {  }", "\nused ", "fps_real shown", "open 0",
                                               "open 1", "fps_real hidden"}))
        << result.output;
    // Quiet: the memory report's lines are not written.
    EXPECT_EQ(result.output.find("Peak memory used", result.output.find("dump {")), std::string::npos) << result.output;
    const size_t dump = result.output.find("\ndump { ");
    ASSERT_NE(dump, std::string::npos);
    const std::string dumpLine = result.output.substr(dump, result.output.find('\n', dump + 1) - dump);
    for (const char* figure : {"totalUsed : ", "free : ", "peakUsage : "}) EXPECT_NE(dumpLine.find(figure), std::string::npos) << dumpLine;
    const size_t used = result.output.find("\nused ");
    ASSERT_NE(used, std::string::npos);
    EXPECT_GT(std::atof(result.output.c_str() + used + 6), 1e6) << result.output;

    // Shown: the menu bar spans the top in the menu colour inside
    // its one-pixel border, the game's grey below it.
    PresentedFrame shown;
    ASSERT_TRUE(shown.Read(frames, 10));
    const std::vector<int> bar = Rows(shown, kMenuBar, 630);
    EXPECT_EQ(bar[0], 1);
    EXPECT_GT(bar[1], 12);
    EXPECT_LT(bar[1], 30);
    EXPECT_GT(shown.CountIn(kMenuBar, 0, 1, PresentedFrame::W, 3), PresentedFrame::W * 2 * 9 / 10);
    EXPECT_EQ(shown.At(630, bar[1] + 1), kGrey);
    EXPECT_EQ(shown.At(320, 470), kGrey);
    // The FPS window, collapsed at ImGui's first-use place (60, 60): a title
    // bar darker than the grey, with the Draw section's rectangle in it.
    EXPECT_NE(shown.At(65, 65), kGrey);
    EXPECT_EQ(shown.At(65, 95), kGrey);
    EXPECT_GT(shown.CountIn(kDrawSection, 60, 60, 640, 80), 0);
    EXPECT_EQ(shown.CountIn(kDrawSection, 0, 90, 640, 480), 0);

    // Hidden by show_debug_overlay(false): exactly the game's pixels.
    PresentedFrame hidden;
    ASSERT_TRUE(hidden.Read(frames, 16));
    EXPECT_EQ(hidden.Count(kGrey), PresentedFrame::W * PresentedFrame::H);

    // Shown again at scale 2: the menu bar twice as tall.
    PresentedFrame doubled;
    ASSERT_TRUE(doubled.Read(frames, 23));
    const std::vector<int> bar2 = Rows(doubled, kMenuBar, 630);
    EXPECT_EQ(bar2[0], 2 * bar[0]);
    EXPECT_EQ(bar2[1], 2 * bar[1]);
    EXPECT_EQ(doubled.At(630, bar2[1] + 2), kGrey);

    // The expanded FPS window's background (ImGui's dark 0.06 grey) inside
    // its left padding: opaque at alpha 1, blended half and half with the
    // game's grey at alpha 0.5.
    PresentedFrame opaque, blended;
    ASSERT_TRUE(opaque.Read(frames, 28));
    ASSERT_TRUE(blended.Read(frames, 33));
    EXPECT_EQ(opaque.At(64, 110), 0xFF0F0F0Fu);
    const uint32_t half = blended.At(64, 110);
    for (int shift : {0, 8, 16}) {
        const int channel = int(half >> shift & 0xFF);
        EXPECT_GE(channel, 70) << std::hex << half;
        EXPECT_LE(channel, 72) << std::hex << half;
    }

    // draw_enable_drawevent(false) from step 36: nothing more is presented,
    // while fps_real still measures every frame.
    EXPECT_FALSE(FrameExists(36));
    std::vector<double> rates;
    for (size_t at = result.output.find("fps_real hidden "); at != std::string::npos;
         at = result.output.find("fps_real hidden ", at + 1))
        rates.push_back(std::atof(result.output.c_str() + at + 16));
    ASSERT_EQ(rates.size(), 4u) << result.output;
    for (double r : rates) EXPECT_GT(r, 0.0);
    EXPECT_TRUE(rates[0] != rates[1] || rates[1] != rates[2] || rates[2] != rates[3]);
}

} // namespace

namespace {

// A game that never shows the overlay makes none of it: the device's images
// stay as they are from the second frame to the last (the first frame lets
// one go), and every frame is the game's own. One that shows it at step 8
// makes the font texture then, one image more from that frame on, and draws
// the menu bar and the collapsed FPS window as a game that shows it from the
// start does.
TEST_F(OverlayGameTest, TheOverlayIsMadeWhenFirstShown)
{
    RunLateGame(0);
    ASSERT_EQ(result.exitCode, 7) << result.output;
    const std::vector<long long> never = ImagesByStep();
    const long long base = never[2];
    ASSERT_GT(base, 0) << result.output;
    for (int n = 2; n <= 23; ++n) EXPECT_EQ(never[size_t(n)], base) << "step " << n;
    for (int index : {2, 12, 20}) {
        PresentedFrame f;
        ASSERT_TRUE(f.Read(frames, index));
        EXPECT_EQ(f.Count(kGrey), PresentedFrame::W * PresentedFrame::H) << index;
    }

    RunLateGame(8);
    ASSERT_EQ(result.exitCode, 7) << result.output;
    const std::vector<long long> late = ImagesByStep();
    for (int n = 2; n <= 7; ++n) EXPECT_EQ(late[size_t(n)], base) << "step " << n;
    for (int n = 8; n <= 23; ++n) EXPECT_EQ(late[size_t(n)], base + 1) << "step " << n;
    PresentedFrame before, shown;
    ASSERT_TRUE(before.Read(frames, 2));
    EXPECT_EQ(before.Count(kGrey), PresentedFrame::W * PresentedFrame::H);
    ASSERT_TRUE(shown.Read(frames, 20));
    const std::vector<int> bar = Rows(shown, kMenuBar, 630);
    EXPECT_EQ(bar[0], 1);
    EXPECT_GT(bar[1], 12);
    EXPECT_LT(bar[1], 30);
    EXPECT_GT(shown.CountIn(kMenuBar, 0, 1, PresentedFrame::W, 3), PresentedFrame::W * 2 * 9 / 10);
    EXPECT_EQ(shown.At(630, bar[1] + 1), kGrey);
    // The FPS window, collapsed at its first-use place.
    EXPECT_NE(shown.At(65, 65), kGrey);
    EXPECT_EQ(shown.At(65, 95), kGrey);
}

} // namespace

namespace {

// The number after "<key> : " in a printed struct; -1000 when absent.
long long Member(const std::string& line, const std::string& key)
{
    const std::string at = " " + key + " : ";
    const size_t p = line.find(at);
    return p == std::string::npos ? -1000 : std::atoll(line.c_str() + p + at.size());
}

// debug_event("ResourceCounts") in a game that made one list, two maps (the
// first destroyed again), a buffer, a vertex buffer, a motion-planning grid
// and a particle type, with audio off: quiet, the struct alone; with a third
// argument, the report's lines as well.
TEST_F(OverlayGameTest, ResourceCountsReportTheTablesInUse)
{
    CGameWriter writer;
    const std::string made = Do(Call("ds_list_create")) + Do(Call("ds_map_create")) + Do(Call("ds_map_create")) +
                             Do(Call("ds_map_destroy", {Num(0)})) + Do(Call("buffer_create", {Num(16), Num(1), Num(1)})) +
                             Do(Call("vertex_create_buffer")) +
                             Do(Call("mp_grid_create", {Num(0), Num(0), Num(4), Num(4), Num(16), Num(16)})) +
                             Do(Call("part_type_create"));
    const std::string events = ".code o_counter_create\n" + made +
                               Print("quiet", Call("debug_event", {Str("ResourceCounts"), Num(1)})) +
                               Print("loud", Call("debug_event", {Str("ResourceCounts"), Num(1), Num(1)})) +
                               KvlText_GameEnd(7) + KvlText_Op("exit.i");
    WriterObject counter;
    counter.name = "o_counter";
    counter.events = {{EVENT_CREATE, 0, Vantor_AddCode(writer, events, false)}};
    Vantor_AddOneRoom(writer, {counter});
    result = runGame(writer, {"-headless", "-noaudio"});
    ASSERT_EQ(result.exitCode, 7) << result.output;

    const size_t quiet = result.output.find("\nquiet {");
    const size_t loud = result.output.find("\nloud {");
    ASSERT_NE(quiet, std::string::npos) << result.output;
    ASSERT_NE(loud, std::string::npos) << result.output;
    const std::string quietLine = result.output.substr(quiet + 1, result.output.find('\n', quiet + 1) - quiet - 1);
    const std::string loudLine = result.output.substr(loud + 1, result.output.find('\n', loud + 1) - loud - 1);
    struct Row {
        const char* key;
        long long value;
    };
    const Row rows[] = {{"listCount", 1},         {"listMaxIndex", 0},         {"mapCount", 1},
                        {"mapMaxIndex", 1},       {"queueCount", 0},           {"queueMaxIndex", -1},
                        {"bufferCount", 1},       {"bufferMaxIndex", 0},       {"vertexBufferCount", 1},
                        {"vertexBufferMaxIndex", 0}, {"mpGridCount", 1},       {"mpGridMaxIndex", 0},
                        {"partTypeCount", 1},     {"partTypeMaxIndex", 0},     {"audioEmitterCount", 0},
                        {"audioEmitterMaxIndex", -1}, {"audioEmitterArrayAllocatedSize", 0}, {"roomCount", 1},
                        {"instanceCount", 1},     {"timeSourceCount", 0},      {"pathCount", 0}};
    for (const Row& r : rows) {
        EXPECT_EQ(Member(quietLine, r.key), r.value) << r.key << "\n" << quietLine;
        EXPECT_EQ(Member(loudLine, r.key), r.value) << r.key << "\n" << loudLine;
    }
    // Each table's allocated size holds at least its highest index.
    for (const char* table : {"list", "map", "buffer", "vertexBuffer", "mpGrid", "partType"})
        EXPECT_GT(Member(quietLine, std::string(table) + "ArrayAllocatedSize"), Member(quietLine, std::string(table) + "MaxIndex"))
            << table << "\n" << quietLine;
    EXPECT_GE(Member(quietLine, "surfaceCount"), 0) << quietLine;
    EXPECT_EQ(Member(quietLine, "partEmitterCount"), 0) << quietLine;

    // The lines come only with the loud report, in their order.
    EXPECT_EQ(result.output.find("Resource Counts"), result.output.find("Resource Counts", quiet)) << result.output;
    const std::string report = result.output.substr(quiet, loud + 1 - quiet);
    EXPECT_TRUE(Vantor_InOrder(report, {"Resource Counts\n", "DS Lists: 1 (Max Index 0 Allocated Size ", "DS Maps: 1 (Max Index 1 Allocated Size ",
                                        "DS Queues: 0 (Max Index -1 Allocated Size ", "DS Grids: 0", "DS Priority: 0", "DS Stacks: 0",
                                        "MPGrids : 1 (Max Index 0 Allocated Size ", "Buffers : 1 (Max Index 0 Allocated Size ",
                                        "VertexBuffers : 1 (Max Index 0 Allocated Size ",
                                        "Audio Emitters : 0 (Max Index -1 Allocated Size 0)\n", "Particle Systems : ",
                                        "Particle Types : 1 (Max Index 0 Allocated Size ", "Surfaces: ", "Particle Emitters: 0\n",
                                        "Time Sources: 0\n", "Sprites: 0\n", "Paths: 0\n", "Fonts: ", "Rooms: 1\n",
                                        "Timelines: 0\n", "Instances: 1\n"}))
        << report;
}

} // namespace
