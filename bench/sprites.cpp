// Alpha-blended 32 x 32 sprites from one texture on a 1280 x 720 offscreen
// frame: the graphics device (Vulkan; VK_DRIVER_FILES picks the driver,
// lavapipe by default here) against SDL2's renderer drawing the same sprites
// into a surface in the same run. A frame counts once it is finished: ours
// is presented and then read back (the read-back waits for every earlier
// submission); SDL's software renderer has finished when its copies return.
// Prints frames per second, the ratio, draws per frame and the largest RGB
// difference of the final frames, each also against exact arithmetic (SDL's
// software blend truncates, so its error grows where sprites overlap).
#include "bench/OffscreenDevice.h"
#include "bench/RatioReporter.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1280, kHeight = 720, kSize = 32;

// A 32 x 32 sprite: a colour gradient whose alpha falls from the centre,
// fully transparent in the corners.
std::vector<uint8_t> SpritePixels()
{
    std::vector<uint8_t> px(kSize * kSize * 4);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            uint8_t* p = &px[size_t(y * kSize + x) * 4];
            const int dx = 2 * x - kSize + 1, dy = 2 * y - kSize + 1, d = dx * dx + dy * dy;
            p[0] = uint8_t(x * 8);
            p[1] = uint8_t(y * 8);
            p[2] = uint8_t(255 - x * 4);
            p[3] = uint8_t(d >= kSize * kSize ? 0 : 255 - d * 255 / (kSize * kSize));
        }
    return px;
}

// Whole-pixel positions, the same for both sides.
std::vector<int> Positions(int count)
{
    std::vector<int> xy(size_t(count) * 2);
    uint32_t seed = 12345;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        xy[size_t(i) * 2] = int((seed >> 8) % uint32_t(kWidth - kSize));
        seed = seed * 1664525u + 1013904223u;
        xy[size_t(i) * 2 + 1] = int((seed >> 8) % uint32_t(kHeight - kSize));
    }
    return xy;
}

// ---- ours --------------------------------------------------------------------
GPUTexture* g_Texture = nullptr;

bool StartDevice()
{
    if (g_Texture) return true;
    if (!bench::StartOffscreenDevice(kWidth, kHeight)) return false;
    const std::vector<uint8_t> px = SpritePixels();
    g_Texture = Texture_Get(Texture_CreateFromData(kSize, kSize, px.data(), int64_t(px.size()), 6));
    return g_Texture != nullptr;
}

void DrawOurs(const std::vector<int>& xy)
{
    static const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    static const uint32_t white[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    Graphics_StartFrame();
    Graphics_ClearColour(0xFF000000);
    for (size_t i = 0; i < xy.size(); i += 2) {
        const float x = float(xy[i]), y = float(xy[i + 1]);
        const float corners[8] = {x, y, x + kSize, y, x + kSize, y + kSize, x, y + kSize};
        Draw_TexturedQuad(g_Texture, corners, uv, white);
    }
}

std::vector<uint8_t> g_OursFrame[2];

void BM_Ours(benchmark::State& state)
{
    if (!StartDevice()) {
        state.SkipWithError(Graphics_LastError());
        return;
    }
    const std::vector<int> xy = Positions(int(state.range(0)));
    for (auto _ : state) {
        DrawOurs(xy);
        bench::FinishFrame();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // One more frame, kept for the comparison, with its statistics line.
    const long long draws = bench::DrawFrameKeepingPixels(kWidth, kHeight, g_OursFrame[state.range(0) == 1000 ? 0 : 1],
                                                          [&] { DrawOurs(xy); });
    if (draws >= 0) state.counters["draws_per_frame"] = double(draws);
}

// ---- SDL2's renderer --------------------------------------------------------------
struct SdlSide {
    SDL_Surface* target = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    std::string name;
};

SdlSide& Sdl()
{
    static SdlSide s = [] {
        SdlSide side;
        side.target = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_RGBA32);
        side.renderer = side.target ? SDL_CreateSoftwareRenderer(side.target) : nullptr;
        if (!side.renderer) return side;
        SDL_RendererInfo info;
        if (SDL_GetRendererInfo(side.renderer, &info) == 0) side.name = info.name;
        std::vector<uint8_t> px = SpritePixels();
        SDL_Surface* image = SDL_CreateRGBSurfaceWithFormatFrom(px.data(), kSize, kSize, 32, kSize * 4, SDL_PIXELFORMAT_RGBA32);
        side.texture = SDL_CreateTextureFromSurface(side.renderer, image);
        SDL_FreeSurface(image);
        SDL_SetTextureBlendMode(side.texture, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(side.texture, SDL_ScaleModeNearest);
        return side;
    }();
    return s;
}

void DrawSdl(SdlSide& s, const std::vector<int>& xy)
{
    SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 255);
    SDL_RenderClear(s.renderer);
    for (size_t i = 0; i < xy.size(); i += 2) {
        const SDL_Rect dst{xy[i], xy[i + 1], kSize, kSize};
        SDL_RenderCopy(s.renderer, s.texture, nullptr, &dst);
    }
    SDL_RenderPresent(s.renderer);
}

std::vector<uint8_t> g_SdlFrame[2];

void BM_Sdl2Renderer(benchmark::State& state)
{
    SdlSide& s = Sdl();
    if (!s.texture) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    const std::vector<int> xy = Positions(int(state.range(0)));
    for (auto _ : state) DrawSdl(s, xy);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    DrawSdl(s, xy);
    std::vector<uint8_t>& frame = g_SdlFrame[state.range(0) == 1000 ? 0 : 1];
    frame.resize(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(&frame[size_t(y) * kWidth * 4], static_cast<uint8_t*>(s.target->pixels) + size_t(y) * size_t(s.target->pitch), size_t(kWidth) * 4);
}

BENCHMARK(BM_Ours)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sdl2Renderer)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame as exact arithmetic gives it: each sprite pixel blended over the
// frame as s x a + d x (255 - a), divided by 255 and rounded, in drawing
// order.
std::vector<uint8_t> ExactFrame(int count)
{
    const std::vector<int> xy = Positions(count);
    const std::vector<uint8_t> sprite = SpritePixels();
    std::vector<uint8_t> frame(size_t(kWidth) * kHeight * 4, 0);
    for (size_t i = 3; i < frame.size(); i += 4) frame[i] = 255;
    for (size_t k = 0; k < xy.size(); k += 2)
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const uint8_t* sp = &sprite[size_t(y * kSize + x) * 4];
                uint8_t* dp = &frame[(size_t(xy[k + 1] + y) * kWidth + size_t(xy[k] + x)) * 4];
                for (int c = 0; c < 3; ++c) dp[c] = uint8_t((sp[c] * sp[3] + dp[c] * (255 - sp[3]) + 127) / 255);
            }
    return frame;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("peer: SDL2's \"%s\" renderer into a %d x %d surface\n", Sdl().name.c_str(), kWidth, kHeight);
    for (int i = 0; i < 2; ++i) {
        const char* n = i == 0 ? "1000" : "10000";
        const double ours = reporter.times["BM_Ours/" + std::string(n) + "/real_time"];
        const double sdl = reporter.times["BM_Sdl2Renderer/" + std::string(n) + "/real_time"];
        std::printf("%5s sprites: fps ours %.1f, SDL2 %s %.1f, ratio ours / SDL2 %.3f (target >= 1.0)\n", n, ours > 0 ? 1000.0 / ours : 0.0,
                    Sdl().name.c_str(), sdl > 0 ? 1000.0 / sdl : 0.0, ours > 0 ? sdl / ours : 0.0);
        const std::vector<uint8_t> exact = ExactFrame(std::atoi(n));
        std::printf("%5s sprites: largest RGB difference of the final frames: ours / SDL2 %d, ours / exact %d, SDL2 / exact %d\n", n,
                    bench::LargestRgbDifference(g_OursFrame[i], g_SdlFrame[i]), bench::LargestRgbDifference(g_OursFrame[i], exact),
                    bench::LargestRgbDifference(g_SdlFrame[i], exact));
    }
    if (Graphics_HasDevice()) Graphics_Shutdown();
    benchmark::Shutdown();
    return 0;
}
