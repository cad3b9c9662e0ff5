// The planning grids against a python3 reading of the search (same neighbour
// and walk-back order) and a python3 A* on seeded 64 x 64 grids and a maze,
// the cells left clear after a search, the rectangle and cell edge cases,
// the ds grid conversions, and the straight step planner.
#include "tests/StdLib/BuiltinFixture.h"
#include "Files/GameData/MotionPlanning.h"
#include "Files/GameData/Paths.h"
#include "Files/Script/Method.h"
#include "Files/StdLib/DsBuiltins.h"
#include "Files/World/InstanceBuiltins.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace motion_planning_test {
namespace {

class MotionPlanning : public BuiltinTest {
protected:
    void SetUp() override
    {
        BuiltinTest::SetUp();
        MotionPlanning_Bind();
        Instance_InitFunctions();
        DS_InitFunctions();
        MotionPlanning_InitDsFunctions();
    }
    void TearDown() override
    {
        MPGrid_FreeAll();
        Path_FreeAll();
        BuiltinTest::TearDown();
    }
    int Grid(int w, int h, int cell = 16, int left = 0, int top = 0)
    {
        return int(Call("mp_grid_create", {N(left), N(top), N(w), N(h), N(cell), N(cell)}).real);
    }
    double Cell(int g, int cx, int cy) { return Call("mp_grid_get_cell", {N(g), N(cx), N(cy)}).real; }
};

struct SearchCase {
    int w, h, pct;
    uint32_t seed;
    int diag, sx, sy, gx, gy;
};

// A corridor maze in place of random blocks: walls on every other column,
// open at the bottom and the top in turn.
constexpr int kSerpentine = 101;

// The blocked cells the reference draws from the same generator, at
// cy + cx * h.
std::vector<bool> Blocked(const SearchCase& c)
{
    std::vector<bool> blocked(size_t(c.w * c.h), false);
    if (c.pct == kSerpentine) {
        for (int cx = 1; cx < c.w; cx += 2)
            for (int cy = 0; cy < c.h; ++cy)
                blocked[size_t(cy + cx * c.h)] = cy != (cx % 4 == 1 ? c.h - 1 : 0);
        return blocked;
    }
    uint32_t state = c.seed;
    for (int cx = 0; cx < c.w; ++cx)
        for (int cy = 0; cy < c.h; ++cy) {
            state = state * 1103515245u + 12345u;
            if ((state >> 16) % 100 < uint32_t(c.pct)) blocked[size_t(cy + cx * c.h)] = true;
        }
    return blocked;
}

std::string RouteText(bool found, const CPath* path)
{
    if (!found) return "0";
    std::string s = "1";
    char buf[64];
    for (const PathPoint& p : path->points) {
        std::snprintf(buf, sizeof buf, " %g,%g", double(p.x), double(p.y));
        s += buf;
    }
    return s;
}

// A route of whole cell steps: 4-connected ones are as short as the A*'s,
// diagonal ones no shorter, and no diagonal step passes a blocked corner.
void ExpectShortAndClearOfCorners(const SearchCase& c, const std::vector<bool>& blocked, const CPath& route,
                                  double shortest)
{
    auto isBlocked = [&](int cx, int cy) {
        return cx < 0 || cy < 0 || cx >= c.w || cy >= c.h || blocked[size_t(cy + cx * c.h)];
    };
    double length = 0;
    int cornerCuts = 0;
    for (size_t i = 1; i < route.points.size(); ++i) {
        const int x0 = int(route.points[i - 1].x) / 16, y0 = int(route.points[i - 1].y) / 16;
        const int x1 = int(route.points[i].x) / 16, y1 = int(route.points[i].y) / 16;
        const int dx = x1 - x0, dy = y1 - y0;
        ASSERT_TRUE(std::abs(dx) <= 1 && std::abs(dy) <= 1 && (dx || dy)) << "step " << i;
        if (dx && dy) {
            length += std::sqrt(2.0);
            cornerCuts += isBlocked(x0 + dx, y0) || isBlocked(x0, y0 + dy);
        } else {
            length += 1;
        }
    }
    if (c.diag) EXPECT_GE(length, shortest - 1e-6) << c.seed;
    else EXPECT_NEAR(length, shortest, 1e-6) << c.seed;
    EXPECT_EQ(cornerCuts, 0) << c.seed;
}

TEST_F(MotionPlanning, GridRoutesMatchThePythonSearch)
{
    std::vector<SearchCase> cases;
    uint32_t pick = 99;
    auto next = [&pick](int n) {
        pick = pick * 1664525u + 1013904223u;
        return int((pick >> 8) % uint32_t(n));
    };
    for (int pct : {10, 20, 30, 40})
        for (int diag : {0, 1})
            for (int k = 0; k < 6; ++k)
                cases.push_back({64, 64, pct, uint32_t(1000 * pct + 7 * k + diag), diag, next(64), next(64), next(64), next(64)});
    cases.push_back({64, 64, 25, 5, 1, 10, 10, 10, 10});   // start = goal
    cases.push_back({64, 64, 25, 5, 0, -2, 3, 10, 10});    // start outside
    cases.push_back({64, 64, 25, 5, 1, 3, 3, 64, 10});     // goal outside
    cases.push_back({64, 64, kSerpentine, 0, 0, 0, 0, 62, 62});
    cases.push_back({64, 64, kSerpentine, 0, 1, 0, 0, 62, 62});
    cases.push_back({64, 64, kSerpentine, 0, 1, 0, 0, 1, 5});   // goal in a wall
    std::ostringstream input;
    for (const SearchCase& c : cases)
        input << c.w << ' ' << c.h << ' ' << c.pct << ' ' << c.seed << ' ' << c.diag << ' ' << c.sx << ' ' << c.sy << ' '
              << c.gx << ' ' << c.gy << '\n';
    const std::string in = TestFolder_TempFile("mp_cases.txt"), out = TestFolder_TempFile("mp_routes.txt");
    std::ofstream(in) << input.str();
    const std::string cmd = "/usr/bin/python3 " VANTOR_SOURCE_DIR "/tests/GameData/mp_grid_reference.py < " + in + " > " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream routes(out);
    const int path = Path_Add();
    int found = 0;
    for (const SearchCase& c : cases) {
        std::string line;
        ASSERT_TRUE(std::getline(routes, line));
        // "A COST|route": the A*'s outcome and shortest length in cells.
        const size_t bar = line.find('|');
        ASSERT_NE(bar, std::string::npos) << line;
        const std::string want = line.substr(bar + 1);
        int astarFound = 0;
        double shortest = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %lf", &astarFound, &shortest), 2) << line;
        const int g = Grid(c.w, c.h);
        const std::vector<bool> blocked = Blocked(c);
        for (int cx = 0; cx < c.w; ++cx)
            for (int cy = 0; cy < c.h; ++cy)
                if (blocked[size_t(cy + cx * c.h)]) Call("mp_grid_add_cell", {N(g), N(cx), N(cy)});
        const bool ok = Call("mp_grid_path", {N(g), N(path), N(c.sx * 16 + 8), N(c.sy * 16 + 8), N(c.gx * 16 + 8),
                                              N(c.gy * 16 + 8), B(c.diag != 0)})
                            .real != 0;
        found += ok;
        EXPECT_EQ(RouteText(ok, Path_Get(path)), want) << c.pct << " " << c.seed << " diag " << c.diag;
        EXPECT_EQ(ok, astarFound != 0) << c.pct << " " << c.seed << " diag " << c.diag;
        if (ok) ExpectShortAndClearOfCorners(c, blocked, *Path_Get(path), shortest);
        // The search's labels are gone: every cell reads 0 or -1 as set.
        int wrong = 0;
        for (int cx = 0; cx < c.w; ++cx)
            for (int cy = 0; cy < c.h; ++cy) wrong += Cell(g, cx, cy) != (blocked[size_t(cy + cx * c.h)] ? -1 : 0);
        EXPECT_EQ(wrong, 0);
        Call("mp_grid_destroy", {N(g)});
    }
    // Both outcomes occur.
    EXPECT_GT(found, 5);
    EXPECT_LT(found, int(cases.size()));
}

TEST_F(MotionPlanning, RectanglesCellsAndBadGrids)
{
    const int g = Grid(4, 4, 32);
    Call("mp_grid_add_rectangle", {N(g), N(0), N(0), N(0), N(0)});
    EXPECT_EQ(Cell(g, 0, 0), -1);
    EXPECT_EQ(Cell(g, 1, 0), 0);
    // A corner on a cell's edge includes that cell.
    Call("mp_grid_add_rectangle", {N(g), N(64), N(64), N(32), N(32)});
    EXPECT_EQ(Cell(g, 1, 1), -1);
    EXPECT_EQ(Cell(g, 2, 2), -1);
    EXPECT_EQ(Cell(g, 3, 3), 0);
    Call("mp_grid_clear_rectangle", {N(g), N(-100), N(-100), N(1000), N(1000)});
    EXPECT_EQ(Cell(g, 2, 2), 0);
    // At left 64: x 50 truncates into column 0, x 10 lies outside.
    const int shifted = Grid(4, 4, 32, 64, 0);
    Call("mp_grid_add_rectangle", {N(shifted), N(50), N(0), N(50), N(0)});
    EXPECT_EQ(Cell(shifted, 0, 0), -1);
    Call("mp_grid_clear_all", {N(shifted)});
    Call("mp_grid_add_rectangle", {N(shifted), N(10), N(0), N(10), N(0)});
    EXPECT_EQ(Cell(shifted, 0, 0), 0);
    EXPECT_EQ(Cell(g, 4, 0), -1);
    EXPECT_EQ(Cell(99, 0, 0), -1);
    // Bad sizes make a grid without cells that every operation ignores.
    for (const std::vector<double>& size : std::vector<std::vector<double>>{{-3, 4, 16}, {70000, 70000, 16}, {4, 4, 0}}) {
        const int bad = int(Call("mp_grid_create", {N(0), N(0), N(size[0]), N(size[1]), N(size[2]), N(size[2])}).real);
        Call("mp_grid_add_rectangle", {N(bad), N(0), N(0), N(100), N(100)});
        Call("mp_grid_add_cell", {N(bad), N(0), N(0)});
        EXPECT_EQ(Cell(bad, 0, 0), -1);
        const int p = Path_Add();
        EXPECT_EQ(Call("mp_grid_path", {N(bad), N(p), N(1), N(1), N(2), N(2), B(false)}).real, 0);
    }
    // A destroyed slot is taken again.
    Call("mp_grid_destroy", {N(g)});
    EXPECT_EQ(Grid(2, 2), g);
    EXPECT_EQ(Error("mp_grid_path", {N(g), N(77), N(0), N(0), N(0), N(0), B(false)}),
              "Trying to assign to a non-existing path.");
}

TEST_F(MotionPlanning, DsGridConversions)
{
    const int g = Grid(3, 2);
    Call("mp_grid_add_cell", {N(g), N(2), N(1)});
    RValue ds = Call("ds_grid_create", {N(3), N(2)});
    Call("mp_grid_to_ds_grid", {N(g), ds});
    EXPECT_EQ(Call("ds_grid_get", {ds, N(2), N(1)}).real, -1);
    EXPECT_EQ(Call("ds_grid_get", {ds, N(0), N(0)}).real, 0);
    RValue small = Call("ds_grid_create", {N(2), N(2)});
    EXPECT_EQ(Error("mp_grid_to_ds_grid", {N(g), small}), "Error, grid sizes do not match (mp_grid_to_ds_grid) ");
    EXPECT_EQ(Error("mp_grid_to_ds_grid", {N(g + 5), ds}), "Invalid source or destination grid");
    // Registered with one argument; without the destination there is none.
    EXPECT_EQ(Error("mp_grid_to_ds_grid", {N(g)}), "Invalid source or destination grid");
    Call("ds_grid_set", {ds, N(0), N(1), N(7)});
    Call("ds_grid_set", {ds, N(2), N(1), N(0)});
    Call("ds_grid_to_mp_grid", {ds, N(g)});
    EXPECT_EQ(Cell(g, 0, 1), -1);
    EXPECT_EQ(Cell(g, 2, 1), 0);
    // With a callable: called with the value, the column and the row.
    int maxIndex = -1;
    ASSERT_TRUE(Function_FindIndex("max", &maxIndex));
    RValue callable = RValue_Undefined();
    Method_MakeForIndex(&callable, maxIndex);
    Call("ds_grid_to_mp_grid", {ds, N(g), callable});
    EXPECT_EQ(Cell(g, 0, 0), 0);
    EXPECT_EQ(Cell(g, 1, 0), -1);
    EXPECT_EQ(Cell(g, 0, 1), -1);
    EXPECT_EQ(Cell(g, 2, 1), -1);
    ValueFree(&callable);
    EXPECT_EQ(Error("ds_grid_to_mp_grid", {small, N(g)}), "ds_grid_to_mp_grid :: Error, grid sizes do not match");
    EXPECT_EQ(Error("ds_grid_to_mp_grid", {ds, N(g + 5)}), "ds_grid_to_mp_grid :: Invalid source or destination grid");
}

// ds_grid_to_mp_grid reads the ds grid first and the mp grid second, each id
// a number cut to a whole one; without a callable the values block.
TEST_F(MotionPlanning, DsGridToMpGridCutsItsIdsAndReadsThemInOrder)
{
    const int other = Grid(2, 1);
    const int g = Grid(2, 1);
    ASSERT_GT(g, 0);
    Call("ds_grid_create", {N(2), N(1)});
    RValue ds = Call("ds_grid_create", {N(2), N(1)});
    ASSERT_EQ(ds.Kind(), VALUE_REF);
    const int dsId = RValue_RefIndex(&ds);
    ASSERT_GT(dsId, 0);
    Call("ds_grid_set", {ds, N(1), N(0), N(1)});
    Call("ds_grid_to_mp_grid", {N(dsId + 0.9), N(g + 0.2)});
    EXPECT_EQ(Cell(g, 0, 0), 0);
    EXPECT_EQ(Cell(g, 1, 0), -1);
    EXPECT_EQ(Cell(other, 0, 0), 0);
    EXPECT_EQ(Cell(other, 1, 0), 0);
}

} // namespace
} // namespace motion_planning_test
