// Collision queries over 10000 tracked instances (16 x 16 boxes in a 4096
// square), each beside its peer in the same run:
//  1. rectangle queries gathering every hit (collision_rectangle_list's core),
//     line queries (collision_line_list's) and place tests (place_meeting's),
//     beside Boost.Geometry's R-tree (quadratic split, 6 and 2 entries per
//     node) answering intersects(box) or intersects(segment) and then running
//     the same exact test on each candidate;
//  2. point and circle queries, which scan the room by design, beside a
//     plain loop over the room list with the same test (the R-tree's figure
//     printed for information);
//  3. collision_rectangle_list, collision_line_list and place_meeting called
//     through their built-in handlers, beside the same R-tree peers.
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/StdLib/DataStructures.h"
#include "Files/World/CollisionQueries.h"
#include "Files/World/Instance.h"
#include "Files/World/InstanceBuiltins.h"
#include "Files/World/InstanceGeometry.h"
#include "Files/World/InstanceTree.h"
#include "Files/World/ObjectType.h"
#include "Files/World/Room.h"
#include <benchmark/benchmark.h>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <vector>

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

// Times collision queries against a fixed world and prints them beside a peer's figures.
// SetUpWorld fills the room, the R-tree and the query list once, and every benchmark passes a
// per-query function to Measure, which runs the whole list and stores the fastest pass and the hit
// total in a shared Figures. The R-tree keeps the boxes from set-up, so an instance moved by a
// test must be put back. The list and place_meeting calls at the end copy their peer figures from
// earlier benchmarks, so registration order matters. main prints the table once everything has
// run.
constexpr int kInstances = 10000;
constexpr float kArea = 4096;
// Queries in one pass, and the divisor that turns a pass's time into a time per query.
constexpr int kQueries = 2000;

typedef bg::model::point<float, 2, bg::cs::cartesian> Point;
typedef bg::model::box<Point> Box;
typedef bg::model::segment<Point> Segment;
// The instance travels with its box, so the exact test can run on each candidate the tree returns.
typedef std::pair<Box, CInstance*> Value;

// The room all instances are created in; the plain loops walk its active list directly.
CRoom s_room{};
SpriteMask s_block;
std::vector<CInstance*> s_all;
// Built in SetUpWorld and kept for the life of the process, as are the instances it points to.
bgi::rtree<Value, bgi::quadratic<6, 2>>* s_boost;

// Two corners in no fixed order, or the two ends of a line. Point and place tests use only the
// first pair, and circles take their radius from the width.
struct Query { float x1, y1, x2, y2; };
std::vector<Query> s_queries;

void SetUpWorld()
{
    // The static's initialiser runs on the first call only, so every benchmark can call this and
    // whichever comes first pays for it, outside its timed passes.
    static bool once = [] {
        Script_SetMainThread();
        Error_Init();
        ObjectTable_Init();
        // Object type 0 has to be in the table before the instances below are created from it.
        ObjectTable_Insert(0, new CObjectType(0));
        ObjectType_FinishLoad();
        s_block.width = s_block.height = 16;
        // The edges are inclusive: 0 to 15 is 16 pixels. The mask's 256 entries are 16 * 16, all
        // set, so the whole square is solid.
        s_block.right = s_block.bottom = 15;
        s_block.frameCount = 1;
        s_block.masks.assign(1, std::vector<uint8_t>(256, 1));
        SpriteMask_Set(0, new SpriteMask(s_block));   // every instance's sprite
        // Set before any instance is created, so that they join this room's list, which the plain
        // loops scan.
        Room_Current = &s_room;
        // A fixed seed, so every run has the same layout and the same queries and hit counts can
        // be compared between runs.
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> pos(0, kArea), len(-64, 64);
        s_boost = new bgi::rtree<Value, bgi::quadratic<6, 2>>();
        for (int i = 0; i < kInstances; ++i) {
            CInstance* c = Instance_CreateAtDepth(pos(rng), pos(rng), 0, 0);
            // The sprite comes first because the box is worked out from it, and the R-tree takes a
            // copy of that box just below.
            c->spriteIndex = 0;
            Instance_ComputeBox(c, false);
            s_all.push_back(c);
            s_boost->insert({Box(Point(c->bboxLeft, c->bboxTop), Point(c->bboxRight, c->bboxBottom)), c});
        }
        // Every instance tracked, as after a query over all.
        Collision_PrepareTarget(COLLISION_TARGET_ALL, nullptr);
        for (int q = 0; q < kQueries; ++q) {
            const float x = pos(rng), y = pos(rng);
            // Lengths run from -64 to 64, so the second corner may lie left of or above the first,
            // and a query near the border may reach outside the area.
            s_queries.push_back({x, y, x + len(rng), y + len(rng)});
        }
        return true;
    }();
    (void)once;
}

// Times are in microseconds per query. Hits are totals over one pass of all queries, kept so that
// the two sides can be checked for agreement.
struct Figures { double ours = 0, peer = 0; int64_t oursHits = 0, peerHits = 0; };
Figures s_rect, s_line, s_place, s_point, s_circle, s_rectCall, s_lineCall, s_placeCall;
// Kept apart because the peer slot of s_point and s_circle holds the plain room loop.
double s_pointBoost = 0, s_circleBoost = 0;

template <class F>
double Timed(F&& f)
{
    // Wall time from a clock that never jumps back, taken around the whole pass, so reading the
    // clock adds next to nothing to a single query.
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / kQueries;
}

// Times the sum of count(q) over every query into `time` (microseconds a
// query, the fastest pass, since other work on the machine only adds) and
// the sum into `hits`.
template <class F>
void Measure(benchmark::State& state, double& time, int64_t& hits, F&& count)
{
    SetUpWorld();
    // Starts at infinity so that the first pass always replaces it.
    time = HUGE_VAL;
    for (auto _ : state) {
        int64_t n = 0;
        time = std::min(time, Timed([&] {
            for (const Query& q : s_queries) n += count(q);
        }));
        // Each pass asks the same queries, so the last total stands for all of them. Using the sum
        // also keeps the compiler from dropping the queries.
        hits = n;
    }
    state.counters["us_per_query"] = time;
}

void BM_RectangleOurs(benchmark::State& state)
{
    // One list serves all queries; it is cleared before each, so its count is that query's alone.
    CollisionHits hits;
    Measure(state, s_rect.ours, s_rect.oursHits, [&](const Query& q) {
        hits.Clear();
        Collision_Rectangle(nullptr, q.x1, q.y1, q.x2, q.y2, 0, COLLISION_TARGET_ALL, false, false, &hits);
        return int64_t(hits.count);
    });
}
BENCHMARK(BM_RectangleOurs)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_RectangleBoost(benchmark::State& state)
{
    std::vector<Value> found;
    Measure(state, s_rect.peer, s_rect.peerHits, [&](const Query& q) {
        found.clear();
        // A Boost box needs its lesser corner first, while query corners come in any order: x1 =
        // 100 and x2 = 60 become 60 to 100. The exact test below gets the corners as they are,
        // like our own query.
        const Box b(Point(std::min(q.x1, q.x2), std::min(q.y1, q.y2)), Point(std::max(q.x1, q.x2), std::max(q.y1, q.y2)));
        s_boost->query(bgi::intersects(b), std::back_inserter(found));
        int64_t n = 0;
        // The tree only compares boxes; the exact test decides which candidates count.
        for (const Value& v : found) n += Instance_CollisionRectangle(v.second, q.x1, q.y1, q.x2, q.y2, false);
        return n;
    });
}
BENCHMARK(BM_RectangleBoost)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_LineOurs(benchmark::State& state)
{
    CollisionHits hits;
    Measure(state, s_line.ours, s_line.oursHits, [&](const Query& q) {
        hits.Clear();
        Collision_Line(nullptr, q.x1, q.y1, q.x2, q.y2, 0, COLLISION_TARGET_ALL, false, false, &hits);
        return int64_t(hits.count);
    });
}
BENCHMARK(BM_LineOurs)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_LineBoost(benchmark::State& state)
{
    std::vector<Value> found;
    Measure(state, s_line.peer, s_line.peerHits, [&](const Query& q) {
        found.clear();
        // Unlike a box, a segment may have its ends in either order, so nothing is sorted here.
        s_boost->query(bgi::intersects(Segment(Point(q.x1, q.y1), Point(q.x2, q.y2))), std::back_inserter(found));
        int64_t n = 0;
        for (const Value& v : found) n += Instance_CollisionLine(v.second, q.x1, q.y1, q.x2, q.y2, false);
        return n;
    });
}
BENCHMARK(BM_LineBoost)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_PlaceOurs(benchmark::State& state)
{
    // Needed before s_all is read on the next line; the call inside Measure would come too late.
    SetUpWorld();
    CInstance* self = s_all[0];
    Measure(state, s_place.ours, s_place.oursHits, [&](const Query& q) {
        // No hit list is passed, so the answer is a single instance or null, counted as 1 or 0.
        return int64_t(Instance_InstancePlace(self, q.x1, q.y1, COLLISION_TARGET_ALL, nullptr) != nullptr);
    });
}
BENCHMARK(BM_PlaceOurs)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_PlaceBoost(benchmark::State& state)
{
    SetUpWorld();
    CInstance* self = s_all[0];
    Measure(state, s_place.peer, s_place.peerHits, [&](const Query& q) {
        // The same move, box and exact test; the first hit ends the search.
        const float ox = self->x, oy = self->y;
        // The box must be recomputed after the move, since the search box just below is read from
        // it.
        Instance_SetPosition(self, q.x1, q.y1);
        Instance_ComputeBox(self, false);
        const Box b(Point(self->bboxLeft, self->bboxTop), Point(self->bboxRight, self->bboxBottom));
        bool met = false;
        // The query iterator finds results step by step, so leaving at the first hit saves the
        // rest of the search. The tree still holds self at its original place, so self has to be
        // passed over or it could meet itself.
        for (auto it = s_boost->qbegin(bgi::intersects(b)); it != s_boost->qend() && !met; ++it)
            met = it->second != self && Instance_CollidesWithInstance(it->second, self, false);
        // Puts self back with its old box, which is the one the tree holds and the one later
        // queries expect.
        Instance_SetPosition(self, ox, oy);
        Instance_ComputeBox(self, false);
        return int64_t(met);
    });
}
BENCHMARK(BM_PlaceBoost)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_PointOurs(benchmark::State& state)
{
    Measure(state, s_point.ours, s_point.oursHits, [](const Query& q) {
        // Only asks whether anything was hit, as the plain loop beside it does by stopping at its
        // first hit.
        return int64_t(Collision_Point(nullptr, q.x1, q.y1, COLLISION_TARGET_ALL, false, false, nullptr) != nullptr);
    });
}
BENCHMARK(BM_PointOurs)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_PointPlainLoop(benchmark::State& state)
{
    Measure(state, s_point.peer, s_point.peerHits, [](const Query& q) {
        bool met = false;
        // Follows the room's own links and passes over instances with a skip flag, stopping at the
        // first one that contains the point.
        for (CInstance* i = s_room.activeFirst; i && !met; i = i->roomNext)
            met = !(i->flags & INSTANCE_SKIP_MASK) && Instance_CollisionPoint(i, q.x1, q.y1, false);
        return int64_t(met);
    });
}
BENCHMARK(BM_PointPlainLoop)->Unit(benchmark::kMillisecond)->Iterations(15);

// A circle about the query's first point, its radius a quarter of the
// query's width.
float Radius(const Query& q) { return std::fabs(q.x2 - q.x1) / 4; }

void BM_CircleOurs(benchmark::State& state)
{
    Measure(state, s_circle.ours, s_circle.oursHits, [](const Query& q) {
        const float r = Radius(q);
        // The circle is given as the ellipse filling a square: x1 = 500 and x2 = 460 make a radius
        // of 10 and a span of 490 to 510.
        return int64_t(Collision_Ellipse(nullptr, q.x1 - r, q.y1 - r, q.x1 + r, q.y1 + r, COLLISION_TARGET_ALL, false,
                                         false, nullptr) != nullptr);
    });
}
BENCHMARK(BM_CircleOurs)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_CirclePlainLoop(benchmark::State& state)
{
    Measure(state, s_circle.peer, s_circle.peerHits, [](const Query& q) {
        const float r = Radius(q);
        bool met = false;
        // The same walk as in BM_PointPlainLoop, with the ellipse test in place of the point test.
        for (CInstance* i = s_room.activeFirst; i && !met; i = i->roomNext)
            met = !(i->flags & INSTANCE_SKIP_MASK) &&
                  Instance_CollisionEllipse(i, q.x1 - r, q.y1 - r, q.x1 + r, q.y1 + r, false);
        return int64_t(met);
    });
}
BENCHMARK(BM_CirclePlainLoop)->Unit(benchmark::kMillisecond)->Iterations(15);

// For information: the R-tree answering the scanning queries.
void BM_PointBoost(benchmark::State& state)
{
    // Measure needs somewhere to put the total, but only the time of this benchmark is printed.
    int64_t hits = 0;
    Measure(state, s_pointBoost, hits, [](const Query& q) {
        bool met = false;
        for (auto it = s_boost->qbegin(bgi::intersects(Point(q.x1, q.y1))); it != s_boost->qend() && !met; ++it)
            met = Instance_CollisionPoint(it->second, q.x1, q.y1, false);
        return int64_t(met);
    });
}
BENCHMARK(BM_PointBoost)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_CircleBoost(benchmark::State& state)
{
    int64_t hits = 0;
    Measure(state, s_circleBoost, hits, [](const Query& q) {
        const float r = Radius(q);
        // The radius is never negative, so these corners are already in the order Boost needs. The
        // box also covers the square's corners outside the circle, which the exact test rejects.
        const Box b(Point(q.x1 - r, q.y1 - r), Point(q.x1 + r, q.y1 + r));
        bool met = false;
        for (auto it = s_boost->qbegin(bgi::intersects(b)); it != s_boost->qend() && !met; ++it)
            met = Instance_CollisionEllipse(it->second, q.x1 - r, q.y1 - r, q.x1 + r, q.y1 + r, false);
        return int64_t(met);
    });
}
BENCHMARK(BM_CircleBoost)->Unit(benchmark::kMillisecond)->Iterations(15);

// ---- Through the built-in handlers ---------------------------------------------

BuiltinHandler Handler(const char* name)
{
    // Registers the instance built-ins on the first lookup only, before any name is searched for.
    static bool once = (Instance_InitFunctions(), true);
    (void)once;
    int index = -1;
    // Stops the program on an unknown name, as there would be no handler to time.
    if (!Function_FindIndex(name, &index)) {
        std::fprintf(stderr, "%s is not registered\n", name);
        std::abort();
    }
    // Callers fetch the handler once before measuring, so the lookup by name is not part of the
    // timed work.
    return g_Functions[index].handler;
}

// Calls a collision_*_list handler over all with a list that is emptied
// before each call; the number it added is the hit count.
void MeasureListCall(benchmark::State& state, const char* name, Figures& f)
{
    SetUpWorld();
    const BuiltinHandler h = Handler(name);
    // The handler receives the list by its number, as a script would; the pointer fetched next is
    // for clearing it between calls.
    const int list = g_Ds.lists.Add(new CDsList());
    CDsList* out = g_Ds.lists.Get(list);
    Measure(state, f.ours, f.oursHits, [&](const Query& q) {
        // Clearing and building the arguments fall inside the timed pass, so they count towards
        // the cost of the call.
        out->Clear();
        // The list built-ins take nine arguments, the last one "ordered".
        RValue args[9] = {RValue_Number(q.x1), RValue_Number(q.y1), RValue_Number(q.x2), RValue_Number(q.y2),
                          RValue_Number(COLLISION_TARGET_ALL), RValue_Bool(false), RValue_Bool(false),
                          RValue_Number(list), RValue_Bool(false)};
        RValue result;
        h(result, nullptr, nullptr, 9, args);
        return int64_t(result.real);
    });
    DsList_Destroy(list);
}

void BM_RectangleListCall(benchmark::State& state)
{
    MeasureListCall(state, "collision_rectangle_list", s_rectCall);
    // The R-tree is not run again: this takes the figures BM_RectangleBoost left behind, which
    // works because benchmarks run in the order they are registered. If that one is filtered out,
    // the peer stays 0.
    s_rectCall.peer = s_rect.peer;
    s_rectCall.peerHits = s_rect.peerHits;
}
BENCHMARK(BM_RectangleListCall)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_LineListCall(benchmark::State& state)
{
    MeasureListCall(state, "collision_line_list", s_lineCall);
    // Taken from BM_LineBoost, under the same condition as the rectangle figures.
    s_lineCall.peer = s_line.peer;
    s_lineCall.peerHits = s_line.peerHits;
}
BENCHMARK(BM_LineListCall)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_PlaceMeetingCall(benchmark::State& state)
{
    // As in BM_PlaceOurs, the world must exist before s_all[0] is read.
    SetUpWorld();
    const BuiltinHandler h = Handler("place_meeting");
    CInstance* self = s_all[0];
    Measure(state, s_placeCall.ours, s_placeCall.oursHits, [&](const Query& q) {
        RValue args[3] = {RValue_Number(q.x1), RValue_Number(q.y1), RValue_Number(COLLISION_TARGET_ALL)};
        RValue result;
        // The calling instance goes in as self, since place_meeting tests that instance at the
        // given position.
        h(result, self, nullptr, 3, args);
        // The handler answers with a number, so any non-zero value counts as one hit.
        return int64_t(result.real != 0);
    });
    s_placeCall.peer = s_place.peer;
    s_placeCall.peerHits = s_place.peerHits;
}
BENCHMARK(BM_PlaceMeetingCall)->Unit(benchmark::kMillisecond)->Iterations(15);

// A ratio below 1 means ours is faster: 2 us against 4 us prints 0.50. A peer that was not
// measured prints 0.00 rather than dividing by zero, and differing hit totals show that the two
// sides did not answer alike.
void Report(const char* what, const char* peer, const Figures& f)
{
    std::printf("%-22s ours %8.2f us, %-26s %8.2f us, ratio ours/peer %.2f (hits %lld / %lld)\n", what, f.ours, peer,
                f.peer, f.peer > 0 ? f.ours / f.peer : 0.0, (long long)f.oursHits, (long long)f.peerHits);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Fills the figures printed below; a benchmark that is filtered out leaves its own at zero.
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%d instances, %d queries each, per query:\n", kInstances, kQueries);
    Report("rectangle, all hits", "Boost.Geometry rtree", s_rect);
    Report("line, all hits", "Boost.Geometry rtree", s_line);
    Report("place test", "Boost.Geometry rtree", s_place);
    Report("point (scan)", "plain room loop", s_point);
    Report("circle (scan)", "plain room loop", s_circle);
    std::printf("%-22s Boost.Geometry rtree %8.2f us (point), %8.2f us (circle), for information\n", "scans",
                s_pointBoost, s_circleBoost);
    std::printf("\nthrough the built-in handlers:\n");
    Report("collision_rectangle_list", "Boost.Geometry rtree", s_rectCall);
    Report("collision_line_list", "Boost.Geometry rtree", s_lineCall);
    Report("place_meeting", "Boost.Geometry rtree", s_placeCall);
    benchmark::Shutdown();
    return 0;
}
