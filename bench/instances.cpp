// Instance life and the collision pass.
//  1. Creating and destroying 100000 instances with Create and Destroy events
//     (creation, events, destruction and the purge), per instance, beside a
//     bare allocation and release of the same number of records.
//  2. 10000 instances moving every step: tree update plus collision-pair
//     search per step, beside Boost.Geometry's R-tree (the same quadratic
//     split with 6 and 2 entries per node) doing the same updates and queries.
#include "Files/Script/Error.h"
#include "Files/World/Instance.h"
#include "Files/World/InstanceTree.h"
#include "Files/World/ObjectType.h"
#include "Files/World/Room.h"
#include "Files/World/InstanceGeometry.h"
#include "tests/World/PixelMask.h"
#include "tests/support/NativeCode.h"
#include <benchmark/benchmark.h>
#include <boost/geometry.hpp>
#include <cmath>
#include <boost/geometry/index/rtree.hpp>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

// The events' code: counts its runs.
int64_t s_events = 0;
// One function serves the Create, Destroy and collision events alike, so s_events is a plain
// total; a benchmark that wants a figure from it has to reset it first.
void CountEvent(CInstance*, CInstance*, RValue*, int, RValue**) { ++s_events; }
// Both objects' sprite (0): a solid 16 x 16 box.
void Box16()
{
    SpriteMask_Set(0, new SpriteMask(PixelMask(16, 16, 0, 0, SPRITE_COLLISION_BOX, [](int, int) { return true; })));
}

CRoom s_room{};
void SetUpWorld()
{
    // Two benchmarks call this, but the static initialiser runs the body once, so object types 0
    // and 1 are inserted into the table a single time.
    static bool once = [] {
        Script_SetMainThread();
        Error_Init();
        ObjectTable_Init();
        auto* t = new CObjectType(0);
        t->spriteIndex = 0;
        for (int type : {EVENT_CREATE, EVENT_DESTROY}) t->AddEvent(type, 0, new CEvent{NativeCode<CountEvent>(), 0});
        ObjectTable_Insert(0, t);
        auto* m = new CObjectType(1);   // collides with itself
        m->spriteIndex = 0;
        // The event's subtype, 1, is the index of the other object in the collision, here the
        // type's own index.
        m->AddEvent(EVENT_COLLISION, 1, new CEvent{NativeCode<CountEvent>(), 1});
        m->flags |= OBJECT_COLLISION_EVENTS;
        ObjectTable_Insert(1, m);
        Box16();
        Room_Current = &s_room;
        return true;
    }();
    (void)once;
}

// Results outlive the benchmarks so that main can compare them at the end. Each iteration
// overwrites them, so the last one is what gets printed; a benchmark that is filtered out leaves
// its zero.
double s_createUs = 0, s_allocUs = 0, s_ourStepUs = 0, s_boostStepUs = 0;
int64_t s_ourPairs = 0, s_boostPairs = 0;

void BM_CreateDestroy(benchmark::State& state)
{
    SetUpWorld();
    const int n = 100000;
    std::vector<CInstance*> made(n);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        // Lays the instances on a grid of 1000 columns by 100 rows, one pixel apart: i = 12345
        // lands at (345, 12).
        for (int i = 0; i < n; ++i) made[size_t(i)] = Instance_CreateDepth(0, float(i % 1000), float(i / 1000), 0);
        for (int i = 0; i < n; ++i) Instance_Destroy(made[size_t(i)]);
        // The purge stays inside the timed span, so the cost of destruction is counted whole.
        Room_PurgeInstances(false);
        auto t1 = std::chrono::steady_clock::now();
        // A pass of 50 ms, for example, gives 50000 us / 100000 = 0.5 us per instance.
        s_createUs = std::chrono::duration<double, std::micro>(t1 - t0).count() / n;
    }
    state.counters["us_per_instance"] = s_createUs;
}
BENCHMARK(BM_CreateDestroy)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BareAllocation(benchmark::State& state)
{
    const int n = 100000;
    std::vector<void*> made(n);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            // Raw storage of the record's size: no constructor or event runs, which makes this the
            // floor that creation is compared with.
            made[size_t(i)] = ::operator new(sizeof(CInstance));
            // Makes the pointer count as used, so the compiler cannot drop an allocation nobody
            // reads.
            benchmark::DoNotOptimize(made[size_t(i)]);
        }
        for (int i = 0; i < n; ++i) ::operator delete(made[size_t(i)]);
        auto t1 = std::chrono::steady_clock::now();
        s_allocUs = std::chrono::duration<double, std::micro>(t1 - t0).count() / n;
    }
    state.counters["us_per_instance"] = s_allocUs;
}
BENCHMARK(BM_BareAllocation)->Unit(benchmark::kMillisecond)->Iterations(5);

constexpr int kMovers = 10000;
// With 16-pixel boxes, two movers overlap when they are less than 16 apart on both axes, so about
// 10000² / 2 × 32² / 4000² = 3200 pairs are expected per step.
constexpr float kArea = 4000;
constexpr int kSteps = 20;

struct Mover { float x, y, vx, vy; };
std::vector<Mover> Movers()
{
    // The fixed seed gives both moving benchmarks the same movers, without which their pair counts
    // could not be compared.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(0, kArea), vel(-3, 3);
    std::vector<Mover> m(kMovers);
    for (Mover& v : m) v = {pos(rng), pos(rng), vel(rng), vel(rng)};
    return m;
}
void Advance(Mover& m)
{
    m.x += m.vx;
    m.y += m.vy;
    // The speed turns only after the edge is crossed, and the position is not clamped: from x =
    // 3999 at speed 2.5 a mover reaches 4001.5, then returns to 3999.
    if (m.x < 0 || m.x > kArea) m.vx = -m.vx;
    if (m.y < 0 || m.y > kArea) m.vy = -m.vy;
}

void BM_MovingInstanceTrees(benchmark::State& state)
{
    SetUpWorld();
    std::vector<Mover> movers = Movers();
    std::vector<CInstance*> inst(kMovers);
    for (int i = 0; i < kMovers; ++i) inst[size_t(i)] = Instance_CreateAtDepth(movers[size_t(i)].x, movers[size_t(i)].y, 0, 1);
    // Run before the clock starts, so the first pass over the fresh instances is not timed, just
    // as the R-tree below is filled untimed.
    Instance_ProcessCollisionEvents();
    for (auto _ : state) {
        s_events = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (int s = 0; s < kSteps; ++s) {
            for (int i = 0; i < kMovers; ++i) {
                Mover& m = movers[size_t(i)];
                Advance(m);
                CInstance* c = inst[size_t(i)];
                c->x = m.x;
                c->y = m.y;
                // x and y are written directly, so the instance has to be flagged and reported as
                // moved before the collision pass that follows the loop.
                c->flags |= INSTANCE_BBOX_DIRTY;
                Instance_MarkMoved(c);
            }
            Instance_ProcessCollisionEvents();
        }
        auto t1 = std::chrono::steady_clock::now();
        s_ourStepUs = std::chrono::duration<double, std::micro>(t1 - t0).count() / kSteps;
        // The collision event runs for both instances of a pair, hence the half.
        s_ourPairs = s_events / 2;
    }
    for (CInstance* c : inst) Instance_Destroy(c);
    Room_PurgeInstances(false);
    state.counters["us_per_step"] = s_ourStepUs;
    state.counters["pairs"] = double(s_ourPairs);
}
BENCHMARK(BM_MovingInstanceTrees)->Unit(benchmark::kMillisecond)->Iterations(3);

typedef bg::model::point<float, 2, bg::cs::cartesian> Point;
typedef bg::model::box<Point> Box;

// Expects boxes that already intersect, since the test is only for inequality. Rounding changes
// where a pixel centre is crossed: an overlap from 10.2 to 10.4 gives 10 and 10, so no centre,
// while 10.2 to 10.6 gives 10 and 11 and holds 10.5.
bool HoldsPixelCentre(const Box& a, const Box& b)
{
    auto axis = [](double lo1, double hi1, double lo2, double hi2) {
        return std::floor(std::max(lo1, lo2) + 0.5) != std::floor(std::min(hi1, hi2) + 0.5);
    };
    return axis(bg::get<bg::min_corner, 0>(a), bg::get<bg::max_corner, 0>(a), bg::get<bg::min_corner, 0>(b),
                bg::get<bg::max_corner, 0>(b)) &&
           axis(bg::get<bg::min_corner, 1>(a), bg::get<bg::max_corner, 1>(a), bg::get<bg::min_corner, 1>(b),
                bg::get<bg::max_corner, 1>(b));
}

void BM_MovingBoostRtree(benchmark::State& state)
{
    typedef std::pair<Box, int> Value;
    auto boxOf = [](const Mover& m) { return Box(Point(m.x, m.y), Point(m.x + 16, m.y + 16)); };
    std::vector<Mover> movers = Movers();
    bgi::rtree<Value, bgi::quadratic<6, 2>> tree;
    std::vector<Box> boxes(kMovers);
    for (int i = 0; i < kMovers; ++i) {
        boxes[size_t(i)] = boxOf(movers[size_t(i)]);
        tree.insert({boxes[size_t(i)], i});
    }
    std::vector<Value> found;
    // The last step in which each mover asked. A new iteration restarts at step 0 while the stamps
    // still hold 19, so nothing is skipped wrongly; this needs kSteps above 1.
    std::vector<int> stamp(kMovers, -1);
    for (auto _ : state) {
        int64_t pairs = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (int s = 0; s < kSteps; ++s) {
            for (int i = 0; i < kMovers; ++i) {
                Mover& m = movers[size_t(i)];
                Advance(m);
                // Removal looks for an equal value, so it must come before boxes[i] is
                // overwritten; otherwise the old entry would stay in the tree.
                tree.remove(Value{boxes[size_t(i)], i});
                boxes[size_t(i)] = boxOf(m);
                tree.insert({boxes[size_t(i)], i});
            }
            // Every mover asks for what overlaps it; a pair seen from the
            // other side in this step is not counted again. Boxes collide as
            // the runtime's do: the overlap holds a pixel centre on both axes.
            for (int i = 0; i < kMovers; ++i) {
                found.clear();
                // The result includes the mover itself and boxes that merely touch, which the
                // condition below filters out.
                tree.query(bgi::intersects(boxes[size_t(i)]), std::back_inserter(found));
                for (const Value& v : found)
                    if (v.second != i && stamp[size_t(v.second)] != s && HoldsPixelCentre(boxes[size_t(i)], v.first))
                        ++pairs;
                // Set after the search: if 3 and 8 overlap, 3 counts the pair, and 8 then finds 3
                // stamped and skips it.
                stamp[size_t(i)] = s;
            }
        }
        auto t1 = std::chrono::steady_clock::now();
        s_boostStepUs = std::chrono::duration<double, std::micro>(t1 - t0).count() / kSteps;
        s_boostPairs = pairs;
    }
    state.counters["us_per_step"] = s_boostStepUs;
    state.counters["pairs"] = double(s_boostPairs);
}
// Movers carry on from one iteration to the next, so the iteration count must match the
// instance-tree benchmark's for the last pair counts to cover the same steps.
BENCHMARK(BM_MovingBoostRtree)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\ncreate+destroy with events: %.3f us per instance (bare allocation %.3f us, ratio %.1f)\n",
                s_createUs, s_allocUs, s_allocUs > 0 ? s_createUs / s_allocUs : 0.0);
    std::printf("10000 movers, update + pair search per step: ours %.0f us, Boost.Geometry rtree %.0f us, ratio ours/boost %.2f\n",
                s_ourStepUs, s_boostStepUs, s_boostStepUs > 0 ? s_ourStepUs / s_boostStepUs : 0.0);
    std::printf("pairs over %d steps: ours %lld, boost %lld\n", kSteps, (long long)s_ourPairs, (long long)s_boostPairs);
    benchmark::Shutdown();
    return 0;
}
