// Element look-up by id in a room of 10,000 layer elements, side by side with
// std::unordered_map<int32_t, void*>::find on the same ids, in one run. Two
// orders: every id once in a seeded random order, and the same order with
// each id asked twice in a row (a script reading then writing one element).
// Prints the ratios (ours / peer; below 1 means faster) after the table.
#include "Files/Layers/Layers.h"
#include "Files/World/Room.h"
#include "bench/MallocAllocator.h"
#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kElements = 10000;

using PeerMap = std::unordered_map<int32_t, void*, std::hash<int32_t>, std::equal_to<int32_t>,
                                   MallocAllocator<std::pair<const int32_t, void*>>>;

struct World {
    CRoom room{};
    PeerMap peer;
    std::vector<int32_t> once, twice;   // the ids asked, in order

    World()
    {
        LayerPools_Init();
        // Elements spread over a few layers, as a room's sprites and tiles are.
        CLayer* layers[4];
        for (int l = 0; l < 4; ++l) layers[l] = Layer_Create(&room, l * 100, nullptr, LAYER_TYPE_ROOM);
        std::vector<int32_t> ids;
        for (int i = 0; i < kElements; ++i) {
            CLayerElement* e = ElementPool_Take(LAYER_ELEMENT_SPRITE);
            ids.push_back(Layers_AddElement(&room, layers[i % 4], e, false));
            peer.emplace(ids.back(), e);
        }
        once = ids;
        std::shuffle(once.begin(), once.end(), std::mt19937(20261215));
        for (int32_t id : once) twice.insert(twice.end(), {id, id});
        // Both sides find the same elements.
        for (int32_t id : ids)
            if (Layers_FindElement(&room, id, nullptr) != peer.find(id)->second) {
                std::fprintf(stderr, "look-ups disagree on element %d\n", id);
                std::exit(1);
            }
    }
};

World& TheWorld()
{
    static World w;
    return w;
}

const std::vector<int32_t>& Order(const benchmark::State& state)
{
    return state.range(0) == 1 ? TheWorld().once : TheWorld().twice;
}

void FindElement(benchmark::State& state)
{
    World& w = TheWorld();
    const std::vector<int32_t>& ids = Order(state);
    for (auto _ : state) {
        for (int32_t id : ids) benchmark::DoNotOptimize(Layers_FindElement(&w.room, id, nullptr));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ids.size()));
}

void UnorderedMapFind(benchmark::State& state)
{
    World& w = TheWorld();
    const std::vector<int32_t>& ids = Order(state);
    for (auto _ : state) {
        for (int32_t id : ids) benchmark::DoNotOptimize(w.peer.find(id)->second);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ids.size()));
}

} // namespace

int main(int argc, char** argv)
{
    TheWorld();
    for (int repeat : {1, 2}) {
        benchmark::RegisterBenchmark("find_element", FindElement)->Arg(repeat)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
        benchmark::RegisterBenchmark("unordered_map", UnorderedMapFind)->Arg(repeat)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nRatios (time of ours / time of std::unordered_map; below 1.00 is faster), %d elements\n", kElements);
    for (int repeat : {1, 2}) {
        const std::string arg = "/" + std::to_string(repeat);
        const double ours = reporter.times["find_element" + arg], peer = reporter.times["unordered_map" + arg];
        if (ours > 0 && peer > 0)
            std::printf("%-28s %6.2f\n", repeat == 1 ? "each id once, random order" : "each id twice in a row", ours / peer);
    }
    benchmark::Shutdown();
    return 0;
}
