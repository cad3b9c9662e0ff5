// mp_grid_path on 512 x 512 grids, called as a script calls it (search, label
// reset and path rebuild), beside a plain A* in the same run: flat arrays,
// std::priority_queue on f = g + h, h the Manhattan distance with four
// neighbours and the octile distance with eight (a diagonal never cuts a
// blocked corner, as in the built-in). Grids: 25 % random blocks corner to
// corner, a corridor maze, and a goal walled off; each with and without
// diagonals. An empty grid is reported without a target: the built-in's
// search has no heuristic, so it visits every cell an A* skips.
#include "Files/GameData/MotionPlanning.h"
#include "Files/GameData/Paths.h"
#include "Files/Script/Error.h"
#include "Files/World/InstanceBuiltins.h"
#include "bench/RatioReporter.h"
#include "fuzz/CallBuiltin.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 512;
constexpr int kCell = 16;

// Blocked cells, column-major as the grid keeps them: index = row + col * kSize.
struct Grid {
    std::string name;
    std::vector<uint8_t> blocked;
    int sx = 0, sy = 0, gx = kSize - 1, gy = kSize - 1;
    bool timed = true;   // false: reported without a target
};

Grid Random()
{
    Grid g{"25 % random", std::vector<uint8_t>(kSize * kSize)};
    std::mt19937 rng(27);
    for (uint8_t& b : g.blocked) b = rng() % 4 == 0;
    g.blocked[0] = g.blocked[kSize * kSize - 1] = 0;
    return g;
}

// A maze carved from a solid grid: rooms at odd cells joined by a
// depth-first walk, start and goal in opposite corners.
Grid Maze()
{
    Grid g{"corridor maze", std::vector<uint8_t>(kSize * kSize, 1)};
    auto at = [](int c, int r) { return r + c * kSize; };
    std::mt19937 rng(7);
    std::vector<std::pair<int, int>> stack = {{1, 1}};
    g.blocked[at(1, 1)] = 0;
    while (!stack.empty()) {
        const auto [c, r] = stack.back();
        int options[4], n = 0;
        const int dc[4] = {2, -2, 0, 0}, dr[4] = {0, 0, 2, -2};
        for (int k = 0; k < 4; ++k) {
            const int nc = c + dc[k], nr = r + dr[k];
            if (nc > 0 && nr > 0 && nc < kSize && nr < kSize && g.blocked[at(nc, nr)]) options[n++] = k;
        }
        if (!n) {
            stack.pop_back();
            continue;
        }
        const int k = options[rng() % unsigned(n)];
        g.blocked[at(c + dc[k] / 2, r + dr[k] / 2)] = 0;
        g.blocked[at(c + dc[k], r + dr[k])] = 0;
        stack.push_back({c + dc[k], r + dr[k]});
    }
    g.sx = g.sy = 1;
    g.gx = g.gy = kSize - 1;
    return g;
}

Grid WalledOff()
{
    Grid g = Random();
    g.name = "unreachable goal";
    for (int k = kSize - 3; k < kSize; ++k) g.blocked[size_t((kSize - 3) + k * kSize)] = g.blocked[size_t(k + (kSize - 3) * kSize)] = 1;
    return g;
}

Grid Empty()
{
    Grid g{"empty (no target)", std::vector<uint8_t>(kSize * kSize)};
    g.timed = false;
    return g;
}

std::vector<Grid>& Grids()
{
    static std::vector<Grid> grids = {Random(), Maze(), WalledOff(), Empty()};
    return grids;
}

RValue Call(const char* name, std::vector<RValue> args) { return Fuzz_CallBuiltin(name, int(args.size()), args.data()); }

// The built-in's grid and path for a grid, made once.
struct Built {
    double grid = -1;
    RValue path;   // a path reference
};
Built Build(const Grid& g)
{
    static bool once = [] {
        Script_SetMainThread();
        Error_Init();
        MotionPlanning_Bind();
        Instance_InitFunctions();
        Path_InitFunctions();
        return true;
    }();
    (void)once;
    Built b;
    b.grid = Call("mp_grid_create", {RValue_Number(0), RValue_Number(0), RValue_Number(kSize), RValue_Number(kSize),
                                     RValue_Number(kCell), RValue_Number(kCell)})
                 .real;
    for (int c = 0; c < kSize; ++c)
        for (int r = 0; r < kSize; ++r)
            if (g.blocked[size_t(r + c * kSize)]) Call("mp_grid_add_cell", {RValue_Number(b.grid), RValue_Number(c), RValue_Number(r)});
    b.path = Call("path_add", {});
    return b;
}

double Centre(int cell) { return cell * kCell + kCell / 2; }

void Ours(benchmark::State& state, int which, bool diagonal)
{
    const Grid& g = Grids()[size_t(which)];
    const Built b = Build(g);
    RValue args[7] = {RValue_Number(b.grid), b.path, RValue_Number(Centre(g.sx)), RValue_Number(Centre(g.sy)),
                      RValue_Number(Centre(g.gx)), RValue_Number(Centre(g.gy)), RValue_Bool(diagonal)};
    double found = 0;
    for (auto _ : state) {
        RValue r = Fuzz_CallBuiltin("mp_grid_path", 7, args);
        found = r.real;
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = found;
    const CPath* route = Path_Get(RValue_RefIndex(&b.path));
    state.counters["points"] = route ? double(route->points.size()) : 0;
    Call("mp_grid_destroy", {RValue_Number(b.grid)});
    Call("path_delete", {b.path});
}

// A plain A*: integer costs 10 and 14, flat g, parent and closed arrays,
// cleared each call; the route rebuilt into a point list.
struct AStar {
    std::vector<int32_t> g, parent;
    std::vector<uint8_t> closed;
    std::vector<std::pair<float, float>> route;
    bool Run(const Grid& grid, bool diagonal)
    {
        const int n = kSize * kSize;
        g.assign(size_t(n), INT32_MAX);
        parent.assign(size_t(n), -1);
        closed.assign(size_t(n), 0);
        route.clear();
        auto at = [](int c, int r) { return r + c * kSize; };
        auto h = [&](int c, int r) {
            const int dx = std::abs(c - grid.gx), dy = std::abs(r - grid.gy);
            return diagonal ? 10 * (dx + dy) - 6 * std::min(dx, dy) : 10 * (dx + dy);
        };
        auto free = [&](int c, int r) { return c >= 0 && r >= 0 && c < kSize && r < kSize && !grid.blocked[size_t(at(c, r))]; };
        using Item = std::pair<int32_t, int32_t>;
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
        const int start = at(grid.sx, grid.sy), goal = at(grid.gx, grid.gy);
        g[size_t(start)] = 0;
        open.push({h(grid.sx, grid.sy), start});
        bool found = false;
        while (!open.empty()) {
            const int a = open.top().second;
            open.pop();
            if (closed[size_t(a)]) continue;
            closed[size_t(a)] = 1;
            if (a == goal) {
                found = true;
                break;
            }
            const int c = a / kSize, r = a % kSize;
            auto relax = [&](int nc, int nr, int cost) {
                const int b = at(nc, nr);
                const int32_t ng = g[size_t(a)] + cost;
                if (closed[size_t(b)] || ng >= g[size_t(b)]) return;
                g[size_t(b)] = ng;
                parent[size_t(b)] = a;
                open.push({ng + h(nc, nr), b});
            };
            const bool L = free(c - 1, r), R = free(c + 1, r), U = free(c, r - 1), D = free(c, r + 1);
            if (L) relax(c - 1, r, 10);
            if (R) relax(c + 1, r, 10);
            if (U) relax(c, r - 1, 10);
            if (D) relax(c, r + 1, 10);
            if (diagonal) {
                if (L && U && free(c - 1, r - 1)) relax(c - 1, r - 1, 14);
                if (L && D && free(c - 1, r + 1)) relax(c - 1, r + 1, 14);
                if (R && U && free(c + 1, r - 1)) relax(c + 1, r - 1, 14);
                if (R && D && free(c + 1, r + 1)) relax(c + 1, r + 1, 14);
            }
        }
        if (found)
            for (int a = goal; a >= 0; a = parent[size_t(a)])
                route.push_back({float(Centre(a / kSize)), float(Centre(a % kSize))});
        return found;
    }
};

void Peer(benchmark::State& state, int which, bool diagonal)
{
    const Grid& g = Grids()[size_t(which)];
    AStar a;
    bool found = false;
    for (auto _ : state) {
        found = a.Run(g, diagonal);
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = found;
    state.counters["points"] = double(a.route.size());
}

std::string Name(const char* side, int which, bool diagonal)
{
    return std::string(side) + "/" + Grids()[size_t(which)].name + (diagonal ? "/diagonal" : "/four");
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    for (int w = 0; w < int(Grids().size()); ++w)
        for (bool d : {false, true}) {
            benchmark::RegisterBenchmark(Name("mp_grid_path", w, d).c_str(), Ours, w, d)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(Name("A*", w, d).c_str(), Peer, w, d)->Unit(benchmark::kMillisecond);
        }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nmp_grid_path / plain A*, whole call (target <= 1.0 except the empty grid):\n");
    for (int w = 0; w < int(Grids().size()); ++w)
        for (bool d : {false, true}) {
            const auto ours = reporter.times.find(Name("mp_grid_path", w, d));
            const auto peer = reporter.times.find(Name("A*", w, d));
            if (ours == reporter.times.end() || peer == reporter.times.end()) continue;
            const double ratio = ours->second / peer->second;
            std::printf("%-20s %-9s ratio %.2f%s\n", Grids()[size_t(w)].name.c_str(), d ? "diagonal" : "four", ratio,
                        Grids()[size_t(w)].timed ? (ratio <= 1.0 ? "  met" : "  not met") : "  (no target)");
        }
    benchmark::Shutdown();
    return 0;
}
