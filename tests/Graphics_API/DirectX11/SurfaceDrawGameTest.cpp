// The draw_surface built-ins run by the vantor program on lavapipe: a small
// surface drawn into a larger one by each form, the result saved as PNG and
// read by PIL, shows the source's texels where the arguments put them; the
// sizes and states that draw nothing, and the missing-surface error.
#include "tests/Graphics_API/DirectX11/PeerTools.h"
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace surface_draw_game_test {
namespace {

constexpr int D = 48;   // the destination surface's size
constexpr uint32_t kBlue = 0xFFFF0000u, kGreen = 0xFF00FF00u, kNone = 0;

// Pixels of a PNG as PIL reads them (red in the low byte); empty when the
// peer cannot read it.
std::vector<uint32_t> PngPixels(const std::string& path, int* w, int* h)
{
    std::istringstream out(Peer_Run(kPeer + " png '" + path + "'").output);
    std::string mode, hex;
    if (!(out >> *w >> *h >> mode >> hex) || mode != "RGBA" || hex.size() != size_t(*w) * size_t(*h) * 8) return {};
    std::vector<uint32_t> p(size_t(*w) * size_t(*h));
    for (size_t i = 0; i < p.size(); ++i) {
        const uint32_t rgba = uint32_t(std::stoul(hex.substr(8 * i, 8), nullptr, 16));
        p[i] = (rgba >> 24) | ((rgba >> 8) & 0xFF00u) | ((rgba << 8) & 0xFF0000u) | (rgba << 24);
    }
    return p;
}

class SurfaceDrawGame : public ScriptedGame {
protected:
    // The box of the non-transparent pixels, x0 y0 x1 y1 (exclusive).
    static std::vector<int> Box(const std::vector<uint32_t>& p)
    {
        int x0 = D, y0 = D, x1 = 0, y1 = 0;
        for (int y = 0; y < D; ++y)
            for (int x = 0; x < D; ++x)
                if (p[size_t(y * D + x)] != kNone) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
        return {x0, y0, x1, y1};
    }
};

// The 8 x 4 source is opaque blue with opaque green at (6, 3) (and a
// half-transparent red pixel at (1, 0), which no landing below reads).
TEST_F(SurfaceDrawGame, EachFormPutsTheSourceWhereItsArgumentsSay)
{
    struct Landing {
        int x, y;
        uint32_t colour;
    };
    struct Case {
        const char* name;
        const char* function;
        std::vector<std::string> args;   // after the source
        std::vector<int> box;            // empty: nothing drawn
        std::vector<Landing> landings;
    } cases[] = {
        {"plain", "draw_surface", {"10", "20"}, {10, 20, 18, 24}, {{16, 23, kGreen}, {10, 23, kBlue}}},
        {"scaled", "draw_surface_ext", {"10", "20", "2", "3", "0", "16777215", "1"}, {10, 20, 26, 32}, {{22, 29, kGreen}, {23, 31, kGreen}, {21, 31, kBlue}}},
        // A quarter turn anticlockwise about (10, 30): the source's x runs up.
        {"turned", "draw_surface_ext", {"10", "30", "1", "1", "90", "16777215", "1"}, {10, 22, 14, 30}, {{13, 23, kGreen}, {10, 29, kBlue}}},
        // The blend colour green keeps the green pixel and blacks out blue.
        {"tinted", "draw_surface_ext", {"0", "0", "1", "1", "0", "65280", "1"}, {0, 0, 8, 4}, {{6, 3, kGreen}, {0, 3, 0xFF000000u}}},
        {"stretched", "draw_surface_stretched", {"5", "5", "16", "8"}, {5, 5, 21, 13}, {{17, 11, kGreen}, {18, 12, kGreen}, {16, 12, kBlue}}},
        {"stretched ext", "draw_surface_stretched_ext", {"5", "5", "16", "8", "65280", "1"}, {5, 5, 21, 13}, {{17, 11, kGreen}, {5, 5, 0xFF000000u}}},
        {"stretched to width 0", "draw_surface_stretched", {"5", "5", "0", "8"}, {}, {}},
        {"stretched to a negative height", "draw_surface_stretched_ext", {"5", "5", "16", "-8", "16777215", "1"}, {}, {}},
        {"part", "draw_surface_part", {"4", "2", "4", "2", "30", "40"}, {30, 40, 34, 42}, {{32, 41, kGreen}, {33, 41, kBlue}}},
        {"part scaled", "draw_surface_part_ext", {"4", "2", "4", "2", "30", "40", "2", "2", "16777215", "1"}, {30, 40, 38, 44},
         {{34, 42, kGreen}, {35, 43, kGreen}, {36, 42, kBlue}}},
        {"general", "draw_surface_general", {"4", "2", "4", "2", "30", "40", "1", "1", "0", "65280", "65280", "65280", "65280", "1"},
         {30, 40, 34, 42}, {{32, 41, kGreen}, {33, 41, 0xFF000000u}}},
        // Outside a room there is nothing to tile.
        {"tiled without a room", "draw_surface_tiled", {"0", "0"}, {}, {}},
        {"tiled ext without a room", "draw_surface_tiled_ext", {"0", "0", "1", "1", "16777215", "1"}, {}, {}},
    };
    Script s;
    FillSurface(s, "src");
    int k = 0;
    for (const Case& c : cases) {
        const std::string d = "d" + std::to_string(k++);
        std::vector<std::string> args = {"$src"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        s.Set(d, "surface_create", {std::to_string(D), std::to_string(D)})
            .Do("surface_set_target", {"$" + d})
            .Do("draw_clear_alpha", {"0", "0"})
            .Do(c.function, args)
            .Do("surface_reset_target", {})
            .Do("surface_save", {"$" + d, "'" + d + ".png'"});
    }
    Run(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    k = 0;
    for (const Case& c : cases) {
        const std::string path = Written("d" + std::to_string(k++) + ".png");
        ASSERT_FALSE(path.empty()) << c.name << "\n" << result.output;
        int w = 0, h = 0;
        const std::vector<uint32_t> p = PngPixels(path, &w, &h);
        ASSERT_EQ(w, D) << c.name;
        ASSERT_EQ(h, D) << c.name;
        const std::vector<int> want = c.box.empty() ? std::vector<int>{D, D, 0, 0} : c.box;
        EXPECT_EQ(Box(p), want) << c.name;
        for (const Landing& l : c.landings) EXPECT_EQ(p[size_t(l.y * D + l.x)], l.colour) << c.name << " at " << l.x << "," << l.y;
    }
}

TEST_F(SurfaceDrawGame, AMissingSurfaceRaisesTheErrorButTilingWithoutARoomDoesNot)
{
    struct Case {
        const char* function;
        std::vector<std::string> args;
        bool raises;
    } cases[] = {
        {"draw_surface", {"77", "0", "0"}, true},
        {"draw_surface_stretched", {"77", "0", "0", "4", "4"}, true},
        {"draw_surface_part", {"77", "0", "0", "1", "1", "0", "0"}, true},
        {"draw_surface_general", {"77", "0", "0", "1", "1", "0", "0", "1", "1", "0", "0", "0", "0", "0", "1"}, true},
        {"draw_surface_tiled", {"77", "0", "0"}, false},
    };
    // One game runs them all: each call inside a try block that prints the
    // message of an error it raised ("raised<i>") and, after the call, that
    // it went on ("ran<i>"); then the first call once more outside any, whose
    // error goes unhandled to the player's error report and ends the game.
    const std::string missing = "Trying to use non-existing surface.";
    Script all;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string n = std::to_string(i);
        const Case& c = cases[i];
        all.Print("before" + n, "string", {"'case'"});
        all.Try([&c, n](Script& s) { s.Do(c.function, c.args).Print("ran" + n, "string", {"'yes'"}); }, "raised" + n);
    }
    all.Print("cases", "string", {"'all run'"}).Do(cases[0].function, cases[0].args).Print("unhandled", "string", {"'went on'"});
    Run(all);
    EXPECT_FALSE(result.signalled) << result.output;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string n = std::to_string(i);
        const Case& c = cases[i];
        if (c.raises) {
            EXPECT_NE(printed["raised" + n].find(missing), std::string::npos) << c.function << "\n" << result.output;
            EXPECT_EQ(printed.count("ran" + n), 0u) << c.function << "\n" << result.output;
        } else {
            // It went on, and nothing between its start and its end named
            // the missing surface.
            EXPECT_EQ(printed.count("raised" + n), 0u) << c.function << "\n" << result.output;
            EXPECT_EQ(printed["ran" + n], "yes") << c.function << "\n" << result.output;
            const size_t from = result.output.find("before" + n + "="), to = result.output.find("ran" + n + "=");
            ASSERT_NE(from, std::string::npos) << result.output;
            ASSERT_NE(to, std::string::npos) << result.output;
            EXPECT_EQ(result.output.substr(from, to - from).find(missing), std::string::npos) << c.function << "\n" << result.output;
        }
    }
    EXPECT_TRUE(Vantor_InOrder(result.output, {"cases=all run", "ERROR!!! :: ", missing})) << result.output;
    EXPECT_EQ(printed.count("unhandled"), 0u) << result.output;
    EXPECT_NE(result.exitCode, 0) << result.output;
}


// In a room, tiles start on the grid through (x, y) and cover the room: from
// (3, 1) the 8 x 4 source's tiles start at x = -5 and y = -3, so its green
// texel (6, 3) shows at every x = 1 (mod 8), y = 0 (mod 4); scaled 2, the
// grid through (0, 0) puts it at x = 12, 13 (mod 16), y = 6, 7 (mod 8).
TEST_F(SurfaceDrawGame, TilesCoverTheRoomOnTheGridThroughTheirPosition)
{
    Script s;
    FillSurface(s, "src");
    for (const auto& [name, call] : {std::pair<std::string, std::vector<std::string>>{"tiled", {"$src", "3", "1"}},
                                     {"tiledext", {"$src", "0", "0", "2", "2", "16777215", "1"}}}) {
        s.Set(name, "surface_create", {std::to_string(D), std::to_string(D)})
            .Do("surface_set_target", {"$" + name})
            .Do("draw_clear_alpha", {"0", "0"})
            .Do(name == "tiled" ? "draw_surface_tiled" : "draw_surface_tiled_ext", call)
            .Do("surface_reset_target", {})
            .Do("surface_save", {"$" + name, "'" + name + ".png'"});
    }
    // The script runs as the Create event of the room's one instance.
    std::string code = s.Text();
    code.replace(0, code.find('\n'), ".code o_tiler_create");
    code += ".code o_tiler_step\n" + KvlText_Op("exit.i");
    CGameWriter w;
    Vantor_AddOneRoom(w, {Vantor_CreateStepObject(w, "o_tiler", code)});
    result = runGame(w);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    struct Grid {
        const char* name;
        int period, phaseX, phaseY, size;
    } grids[] = {{"tiled", 8, 1, 0, 1}, {"tiledext", 16, 12, 6, 2}};
    for (const Grid& g : grids) {
        const std::string path = Written(std::string(g.name) + ".png");
        ASSERT_FALSE(path.empty()) << g.name << "\n" << result.output;
        int w = 0, h = 0;
        const std::vector<uint32_t> p = PngPixels(path, &w, &h);
        ASSERT_EQ(p.size(), size_t(D * D)) << g.name;
        int green = 0;
        for (int y = 0; y < D; ++y)
            for (int x = 0; x < D; ++x) {
                const bool onGrid = (x - g.phaseX + 64) % g.period < g.size && (y - g.phaseY + 64) % (g.period / 2) < g.size;
                ASSERT_EQ(p[size_t(y * D + x)] == kGreen, onGrid) << g.name << " at " << x << "," << y;
                ASSERT_NE(p[size_t(y * D + x)], kNone) << g.name << " at " << x << "," << y;
                green += onGrid;
            }
        EXPECT_GT(green, 0) << g.name;
    }
}

} // namespace
} // namespace surface_draw_game_test
