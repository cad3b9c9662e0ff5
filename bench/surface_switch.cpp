// Switching the draw target: 500 surface_set_target / surface_reset_target
// pairs a frame, each drawing one 16 x 16 quad into a 256 x 256 surface,
// against the same 500 quads drawn into that surface under one set/reset
// pair. The built-ins are called as the interpreter calls them (script
// values through the built-in table) on the graphics device (Vulkan;
// lavapipe by default here, VK_DRIVER_FILES picks another) on a 1280 x 720
// offscreen frame; a frame counts once it is finished. Prints the time per
// frame of both and the ratio switching / one target.
#include "bench/OffscreenDevice.h"
#include "bench/BuiltinCall.h"
#include "bench/RatioReporter.h"
#include "Files/Script/Script.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1280, kHeight = 720, kSurface = 256, kQuads = 500, kQuad = 16;

struct Scene {
    BuiltinHandler set = nullptr, reset = nullptr;
    RValue surface = RValue_Undefined();
};

Scene* TheScene()
{
    static Scene* scene = [] {
        if (!bench::StartOffscreenDevice(kWidth, kHeight)) return static_cast<Scene*>(nullptr);
        Surface_InitFunctions();
        auto* s = new Scene;
        s->set = bench::Builtin("surface_set_target");
        s->reset = bench::Builtin("surface_reset_target");
        s->surface = bench::CallBuiltin(bench::Builtin("surface_create"), {RValue_Number(kSurface), RValue_Number(kSurface)});
        return s;
    }();
    return scene;
}

void Quad(int i)
{
    const float x = float((i * 37) % (kSurface - kQuad)), y = float((i * 53) % (kSurface - kQuad));
    const uint32_t colour = 0x102030u * uint32_t(i % 7 + 1);
    Draw_Rectangle(x, y, x + kQuad, y + kQuad, colour, colour, colour, colour, false);
}

void Frame(const Scene& s, bool switching)
{
    if (!switching) bench::CallBuiltin(s.set, {s.surface});
    for (int i = 0; i < kQuads; ++i) {
        if (switching) bench::CallBuiltin(s.set, {s.surface});
        Quad(i);
        if (switching) bench::CallBuiltin(s.reset, {});
    }
    if (!switching) bench::CallBuiltin(s.reset, {});
}

void Run(benchmark::State& state, bool switching)
{
    Scene* s = TheScene();
    if (!s) {
        state.SkipWithError(Graphics_LastError());
        return;
    }
    for (auto _ : state) {
        Frame(*s, switching);
        bench::FinishFrame();
    }
    const long long draws = [&] {
        std::vector<uint8_t> pixels;
        return bench::DrawFrameKeepingPixels(kWidth, kHeight, pixels, [&] { Frame(*s, switching); });
    }();
    if (draws >= 0) state.counters["draws_per_frame"] = double(draws);
}

void BM_SetResetPerQuad(benchmark::State& state) { Run(state, true); }
void BM_OneTarget(benchmark::State& state) { Run(state, false); }

BENCHMARK(BM_SetResetPerQuad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneTarget)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double switching = reporter.times["BM_SetResetPerQuad/real_time"], one = reporter.times["BM_OneTarget/real_time"];
    if (switching > 0 && one > 0)
        std::printf("%d set/reset pairs with a quad each: %.3f ms, %d quads into one surface: %.3f ms, ratio %.2f (target <= 4.00)\n",
                    kQuads, switching, kQuads, one, switching / one);
    if (Graphics_HasDevice()) Graphics_Shutdown();
    benchmark::Shutdown();
    return 0;
}
