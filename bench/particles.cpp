// 100,000 live particles stepped and drawn per frame at 1280 x 720
// offscreen: the particle module on the graphics device (Vulkan; lavapipe by
// default here) against, in the same run, a plain struct-of-arrays step
// written here and SDL2's software renderer drawing the same particles as
// tinted textured triangles (SDL_RenderGeometry) from the same 64 x 64 disk
// texture. One stream emitter of 1,000 a step, life 100, the disk scaled
// 0.1 to 0.25, three colours over the life with an alpha fade, gravity, no
// wiggles. Both sides draw from the program's one random generator in the
// same order, so the particles are the same: the largest position
// difference after the run is printed. A frame counts once it is finished:
// ours presented and read back, SDL's when its copies return.
#include "Files/Host/Helpers.h"
#include "Files/Particles/Particles.h"
#include "Files/StdLib/Random.h"
#include "Files/World/World.h"
#include "bench/OffscreenDevice.h"
#include "bench/RatioReporter.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// 1000 new particles a step living 100 steps level off at 100,000. The 120 warm-up steps exceed
// one lifetime, so timing starts with the full number.
constexpr int kWidth = 1280, kHeight = 720, kPerStep = 1000, kLife = 100, kWarm = 120;
// Red is in the lowest byte: 0x2080FF is red 255, green 128, blue 32. DrawSdl unpacks it in that
// order.
constexpr uint32_t kC1 = 0x2080FF, kC2 = 0x20FFFF, kC3 = 0xFF4020;
constexpr float kGravity = 0.05f;

// The same value on each call, so that whatever reads the delta time does not depend on how fast
// the benchmark runs.
int64_t Frame() { return 16667; }

// ---- ours --------------------------------------------------------------------
int32_t g_System = -1;

// Rebuilds everything from the seed, because the benchmark library may call a benchmark function
// several times while it settles on an iteration count. The numbers set here are repeated in Plain
// and must change together with it.
void MakeSystem()
{
    ParticleSystems_DestroyAll();
    ParticleTypes_FreeAll();
    static const BuiltinHostHooks hooks{.deltaTime = Frame};
    BuiltinVariables_SetHostHooks(&hooks);
    Random_SetSeed(99);
    const int32_t t = ParticleType_Create();
    ParticleType* type = ParticleType_Get(t);
    // The reset has to come before the fields are filled in, or it would undo them.
    ParticleType_Reset(t);
    // The same shape index that Sdl() passes to ParticleShape_FallbackImage, so both sides draw
    // one image.
    type->shape = 1;
    type->size_xmin = type->size_ymin = 0.1f;
    type->size_xmax = type->size_ymax = 0.25f;
    type->life_min = type->life_max = kLife;
    type->speed_min = 1;
    type->speed_max = 3;
    type->dir_max = 360;
    type->grav_amount = kGravity;
    type->colourMode = 2;
    type->colour[0] = int32_t(kC1);
    type->colour[1] = int32_t(kC2);
    type->colour[2] = int32_t(kC3);
    type->alpha1 = 1;
    type->alpha2 = 0.6f;
    type->alpha3 = 0;
    g_System = ParticleSystem_Create(-1, true, nullptr, -1);
    const int32_t e = ParticleEmitter_Create(g_System);
    ParticleEmitter* em = ParticleEmitter_Get(g_System, e);
    // A 200 x 200 square around the centre of the 1280 x 720 target; Plain::Emit has it as 540 + a
    // * 200 and 260 + b * 200.
    em->xmin = 540;
    em->xmax = 740;
    em->ymin = 260;
    em->ymax = 460;
    em->mode = 0;
    em->number = kPerStep;
    em->parttype = t;
    for (int i = 0; i < kWarm; ++i) ParticleSystem_Update(g_System);
}

bool StartDevice()
{
    // The device is kept across benchmark calls. Only success is remembered, so a failed start is
    // tried again next time.
    static bool ready = false;
    if (ready) return true;
    if (!bench::StartOffscreenDevice(kWidth, kHeight)) return false;
    ParticleShapes_CreateTextures();
    ready = true;
    return true;
}

// Leaves the frame unfinished: the timed loop ends it with FinishFrame, while
// DrawFrameKeepingPixels takes this function as its callback.
void DrawOurs()
{
    Graphics_StartFrame();
    Graphics_ClearColour(0xFF000000);
    ParticleSystem_Draw(g_System, 0xFFFFFF, 1);
}

// Stays -1 when the drawing benchmark did not run.
long long g_Draws = -1;

void BM_OursStepAndDraw(benchmark::State& state)
{
    if (!StartDevice()) {
        state.SkipWithError(Graphics_LastError());
        return;
    }
    MakeSystem();
    for (auto _ : state) {
        ParticleSystem_Update(g_System);
        DrawOurs();
        bench::FinishFrame();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["live"] = ParticleSystem_CountParticles(g_System);
    std::vector<uint8_t> pixels;
    // One more frame after the timed loop, without a step, just to get the draw count; the pixels
    // are dropped.
    g_Draws = bench::DrawFrameKeepingPixels(kWidth, kHeight, pixels, DrawOurs);
}

void BM_OursStep(benchmark::State& state)
{
    MakeSystem();
    for (auto _ : state) ParticleSystem_Update(g_System);
    state.counters["live"] = ParticleSystem_CountParticles(g_System);
}

// ---- the plain loop ------------------------------------------------------------
struct Plain {
    // Index i in all these vectors is one particle, oldest first. Outside Step and Emit each
    // vector holds n elements.
    std::vector<float> x, y, speed, dir, size, alpha;
    std::vector<int32_t> age;
    std::vector<uint32_t> colour;
    size_t n = 0;

    void Emit()
    {
        for (int i = 0; i < kPerStep; ++i) {
            // The module's order of draws: region a and b, speed, direction,
            // size, seed.
            const float a = float(Random_Real(1)), b = float(Random_Real(1));
            x.push_back(540 + a * 200);
            y.push_back(260 + b * 200);
            speed.push_back(float(1 + Random_Real(1) * 2));
            dir.push_back(float(Random_Real(1) * 360));
            const double u = double(Random_Next()) / 4294967296.0;
            size.push_back(float(0.1 + (0.25f - 0.1f) * u));
            // The value is unused, but the draw must stay: without it each later particle would
            // get different random numbers from the module's.
            Random_Next();
            age.push_back(0);
            colour.push_back(kC1);
            alpha.push_back(1);
            ++n;
        }
    }
    // Ages and removes, then moves, then emits. New particles therefore stay at their spawn point,
    // with age 0, until the next step.
    void Step()
    {
        // Compacts in place: out never passes i, so no unread element is overwritten. Survivors
        // keep their order, which the comparison by index in LargestPositionDifference relies on.
        size_t out = 0;
        for (size_t i = 0; i < n; ++i) {
            // A particle emitted with age 0 reaches 100 on its hundredth later step and goes,
            // leaving ages 0 to 99 after Emit.
            if (++age[i] >= kLife) continue;
            x[out] = x[i];
            y[out] = y[i];
            speed[out] = speed[i];
            dir[out] = dir[i];
            size[out] = size[i];
            age[out] = age[i];
            colour[out] = colour[i];
            alpha[out] = alpha[i];
            ++out;
        }
        n = out;
        for (auto* v : {&x, &y, &speed, &dir, &size, &alpha}) v->resize(n);
        age.resize(n);
        colour.resize(n);
        // Gravity points to 270 degrees. Angles run counterclockwise while y grows downward, hence
        // the minus before each sine: -sin(270) is 1, so gy is +0.05, down the screen.
        const float rad = 3.1415927f / 180, g = 270 * rad;
        const float gx = std::cos(g) * kGravity, gy = -std::sin(g) * kGravity;
        for (size_t i = 0; i < n; ++i) {
            const float d = dir[i] * rad;
            const float vx = std::cos(d) * speed[i] + gx, vy = -std::sin(d) * speed[i] + gy;
            const float ang = std::atan2(vy, vx) * (180.0f / 3.1415927f);
            // Turns the angle from y-down coordinates back into a counterclockwise direction:
            // straight down gives atan2 = 90 and so 270, straight up gives -90 and so 90. The next
            // line wraps a result of 360 to 0.
            float nd = ang > 0 ? 360 - ang : -ang;
            nd -= std::floor(nd / 360) * 360;
            dir[i] = nd;
            speed[i] = std::sqrt(vx * vx + vy * vy);
            // The move uses the new direction and speed just stored, so gravity already acts on
            // this step's position.
            const float r = nd * rad;
            x[i] += std::cos(r) * speed[i];
            y[i] -= std::sin(r) * speed[i];
            // Runs from 0 to 2 over the life, with the middle colour at 1. At age 25 t is 0.5,
            // halfway from kC1 to kC2 with alpha 0.8; at age 75 it is 1.5, halfway from kC2 to kC3
            // with alpha 0.3.
            const float t = std::min(2.0f, 2.0f * float(age[i]) / kLife);
            colour[i] = t >= 1 ? Colour_Merge(kC2, kC3, t - 1) : Colour_Merge(kC1, kC2, t);
            alpha[i] = t < 1 ? (1 - t) * 1 + t * 0.6f : (t - 1) * 0 + (2 - t) * 0.6f;
        }
        Emit();
    }
};

Plain g_Plain;

// Uses the seed and step count of MakeSystem. Both draw from the one shared generator, so one side
// must finish its steps before the other is seeded.
void MakePlain()
{
    g_Plain = Plain();
    Random_SetSeed(99);
    for (int i = 0; i < kWarm; ++i) g_Plain.Step();
}

void BM_PlainStep(benchmark::State& state)
{
    MakePlain();
    for (auto _ : state) g_Plain.Step();
    state.counters["live"] = double(g_Plain.n);
}

// ---- SDL2's software renderer ------------------------------------------------------
struct SdlSide {
    SDL_Surface* target = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    std::vector<SDL_Vertex> vertices;
};

// Set up once and kept, failure included. A null texture tells the caller that some step failed.
SdlSide& Sdl()
{
    static SdlSide s = [] {
        SdlSide side;
        side.target = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_RGBA32);
        side.renderer = side.target ? SDL_CreateSoftwareRenderer(side.target) : nullptr;
        if (!side.renderer) return side;
        const std::vector<uint8_t>& image = ParticleShape_FallbackImage(1);
        // The surface borrows the image's pixels, 256 bytes a row, without copying. The texture
        // gets its own copy, so the surface can be freed right after.
        SDL_Surface* disk = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(image.data() + 16), 64, 64, 32, 64 * 4,
                                                               SDL_PIXELFORMAT_RGBA32);
        side.texture = SDL_CreateTextureFromSurface(side.renderer, disk);
        SDL_FreeSurface(disk);
        SDL_SetTextureBlendMode(side.texture, SDL_BLENDMODE_BLEND);
        return side;
    }();
    return s;
}

void DrawSdl(SdlSide& s)
{
    SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 255);
    SDL_RenderClear(s.renderer);
    // Two triangles of three vertices for each particle, 600,000 vertices at the full count. The
    // vector keeps its capacity between frames.
    s.vertices.resize(g_Plain.n * 6);
    // Corners in the order of dx and dy below: top left, top right, bottom right, then bottom
    // right, bottom left, top left. The tables must stay in step or the texture is skewed.
    static const float uv[6][2] = {{0, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 1}, {0, 0}};
    static const float dx[6] = {-1, 1, 1, 1, -1, -1}, dy[6] = {-1, -1, 1, 1, 1, -1};
    for (size_t i = 0; i < g_Plain.n; ++i) {
        // Half the side of the scaled 64-pixel disk: size 0.25 gives 8, a 16-pixel square. Centres
        // are cut to whole pixels.
        const float h = 32 * g_Plain.size[i], cx = std::trunc(g_Plain.x[i]), cy = std::trunc(g_Plain.y[i]);
        const uint32_t c = g_Plain.colour[i];
        // Alpha is clamped before the conversion to a byte, which drops the fraction: 0.5 becomes
        // 127.
        const SDL_Color colour{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(std::clamp(g_Plain.alpha[i], 0.0f, 1.0f) * 255)};
        for (int k = 0; k < 6; ++k)
            s.vertices[i * 6 + size_t(k)] = SDL_Vertex{{cx + dx[k] * h, cy + dy[k] * h}, colour, {uv[k][0], uv[k][1]}};
    }
    SDL_RenderGeometry(s.renderer, s.texture, s.vertices.data(), int(s.vertices.size()), nullptr, 0);
    // SDL may queue render commands; presenting flushes them, so the drawing is done within the
    // timed frame.
    SDL_RenderPresent(s.renderer);
}

void BM_PlainStepAndSdl2(benchmark::State& state)
{
    SdlSide& s = Sdl();
    if (!s.texture) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    MakePlain();
    for (auto _ : state) {
        g_Plain.Step();
        DrawSdl(s);
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// UseRealTime adds "/real_time" to the names, and main looks the results up under exactly those.
// It also reads the times as milliseconds, so the unit here and the 1000 / time there belong
// together.
BENCHMARK(BM_OursStepAndDraw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainStepAndSdl2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainStep)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two sides run the same number of steps from the same seed: the
// largest distance between a particle of ours and the plain loop's.
double LargestPositionDifference()
{
    // Starts both sides afresh, one after the other, so the result does not depend on how many
    // iterations the benchmarks ran.
    MakeSystem();
    MakePlain();
    ParticleSystem* s = ParticleSystem_Get(g_System);
    const ParticleEmitter* e = s->emitters[0];
    // -1 means that the particle counts differ and pairing by index would make no sense.
    if (size_t(e->count) != g_Plain.n) return -1;
    double worst = 0;
    for (size_t i = 0; i < g_Plain.n; ++i)
        worst = std::max({worst, std::fabs(double(e->particles[i].x) - g_Plain.x[i]), std::fabs(double(e->particles[i].y) - g_Plain.y[i])});
    return worst;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark left out by a filter has no entry, and [] then yields 0; the tests for > 0 below
    // keep that out of the divisions.
    const double ours = reporter.times["BM_OursStepAndDraw/real_time"], peer = reporter.times["BM_PlainStepAndSdl2/real_time"];
    const double step = reporter.times["BM_OursStep/real_time"], plain = reporter.times["BM_PlainStep/real_time"];
    std::printf("peer: a plain struct-of-arrays step and SDL2's software renderer (SDL_RenderGeometry) into a %d x %d surface\n", kWidth,
                kHeight);
    // Frame rates are inverse to times, so ours / peer in frames is peer / ours in milliseconds:
    // 20 ms against 30 ms is 50 against 33.33 frames, ratio 1.5.
    std::printf("frames per second: ours %.2f, peer %.2f, ratio ours / peer %.3f (target >= 1.0)\n", ours > 0 ? 1000 / ours : 0.0,
                peer > 0 ? 1000 / peer : 0.0, ours > 0 ? peer / ours : 0.0);
    std::printf("step alone: ours %.3f ms, plain loop %.3f ms, ratio ours / plain %.3f (target <= 3.0)\n", step, plain,
                plain > 0 ? step / plain : 0.0);
    std::printf("draws per frame: %lld\n", g_Draws);
    std::printf("largest particle-position difference: %.6f pixels (target < 0.01)\n", LargestPositionDifference());
    // Comes after the position check, which builds a new system of its own.
    ParticleSystems_DestroyAll();
    ParticleTypes_FreeAll();
    // There is a device only if the drawing benchmark started one.
    if (Graphics_HasDevice()) Graphics_Shutdown();
    benchmark::Shutdown();
    return 0;
}
