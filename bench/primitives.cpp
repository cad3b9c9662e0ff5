// Primitives and vector shapes on a 1280 x 720 offscreen frame: the graphics
// device (Vulkan; VK_DRIVER_FILES picks the driver, lavapipe by default here)
// against SDL2's software renderer drawing the same shapes into a surface in
// the same run. Per frame: 20,000 half-transparent 16 x 16 rectangles
// (peer: SDL_RenderFillRects), a strip of 20,000 lines (SDL_RenderDrawLines),
// 2,000 filled circles of 24 sides (SDL_RenderGeometry fans), and a
// 2,000-triangle vector shape drawn 500 times, through the vertex batch and
// through the render cache (peer: SDL_RenderGeometry of the same triangles).
// A frame of ours counts once presented and read back (the read-back waits
// for every earlier submission); SDL's software renderer has finished when
// its calls return. Prints frames per second, ratios and our draws per frame.
#include "bench/OffscreenDevice.h"
#include "bench/RatioReporter.h"
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics/Vector.h"
#include "tests/support/VectorWriter.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Each workload is a pair of draw functions, one for our device and one for SDL, fed from the same
// cached position lists so that both sides draw identical geometry. RunOurs and RunSdl wrap those
// functions in the timed loop, and StartDevice must succeed before either draws, since the vector
// shape's mesh lives in g_Sprite. Times reach main through the reporter and draw counts through
// g_Draws, both looked up by name. The names in main's table must therefore match the registered
// benchmarks and the strings passed to RunOurs.
constexpr int kWidth = 1280, kHeight = 720;
constexpr int kRects = 20000, kLines = 20000, kCircles = 2000, kCircleSides = 24, kShapeCopies = 500;
constexpr float kCircleRadius = 8, kShapeRadius = 24;
constexpr int32_t kDefaultCacheLimit = 33554432;

// Deterministic positions inside the frame, less a margin.
std::vector<float> Positions(int count, int margin, uint32_t seed)
{
    std::vector<float> xy(size_t(count) * 2);
    for (int i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same list on every run. The
        // low 8 bits are dropped because the low bits of such a generator repeat quickly. With
        // seed 1 and margin 16 the first step gives 1015568748, shifted 3967065, modulo 1248 is
        // 921, so x is 937.
        seed = seed * 1664525u + 1013904223u;
        xy[size_t(i) * 2] = float(margin + int((seed >> 8) % uint32_t(kWidth - 2 * margin)));
        seed = seed * 1664525u + 1013904223u;
        xy[size_t(i) * 2 + 1] = float(margin + int((seed >> 8) % uint32_t(kHeight - 2 * margin)));
    }
    return xy;
}

const std::vector<float>& RectPositions()
{
    // Margin 16 puts the largest x at 1263, so a 16-pixel rectangle ends at 1279, still inside the
    // frame.
    static const std::vector<float> xy = Positions(kRects, 16, 1);
    return xy;
}
const std::vector<float>& LinePoints()
{
    // A strip of n lines needs n + 1 points, hence the extra one.
    static const std::vector<float> xy = Positions(kLines + 1, 0, 2);
    return xy;
}
const std::vector<float>& CirclePositions()
{
    // The margin is the radius plus one, 9 pixels, so no circle is clipped by the frame's edge.
    static const std::vector<float> xy = Positions(kCircles, int(kCircleRadius) + 1, 3);
    return xy;
}
const std::vector<float>& ShapePositions()
{
    static const std::vector<float> xy = Positions(kShapeCopies, int(kShapeRadius) + 1, 4);
    return xy;
}

// A disc outline of 2,002 points: ear-clipped into 2,000 triangles.
std::vector<float> DiscOutline()
{
    // Ear clipping turns a simple outline of n points into n - 2 triangles. The points lie around
    // the origin, so placing a copy needs only a translation. The first point is not repeated at
    // the end.
    std::vector<float> p;
    const int n = 2002;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        p.push_back(float(kShapeRadius * std::cos(a)));
        p.push_back(float(kShapeRadius * std::sin(a)));
    }
    return p;
}

// ---- ours --------------------------------------------------------------------
CSprite* g_Sprite = nullptr;

// Both RunOurs and RunSdl call this before drawing. The sprite is built on the first call only and
// then shared by the later benchmarks.
bool StartDevice()
{
    if (!bench::StartOffscreenDevice(kWidth, kHeight)) return false;
    if (!g_Sprite) {
        WriterSVG svg;
        svg.shapes = {VectorWriter_SolidShape(DiscOutline(), 0xC040A0F0)};
        svg.frameShapes = {0};
        const std::vector<uint8_t> blob = VectorWriter_SVG(svg);
        g_Sprite = new CSprite;
        VectorLoadError error;
        if (!Vector_LoadSVG(g_Sprite, blob.data(), blob.size(), 0, 0, svg.version, &error)) {
            std::fprintf(stderr, "vector shape: %s\n", error.text.c_str());
            return false;
        }
    }
    return true;
}

void BeginFrame()
{
    Graphics_StartFrame();
    Graphics_ClearColour(0xFF000000);
}

void OursRects()
{
    BeginFrame();
    // Alpha is drawing state rather than an argument of the rectangle call. It goes back to 255 at
    // the end because the line and circle functions set no alpha of their own.
    Draw_SetAlpha(128);
    const std::vector<float>& xy = RectPositions();
    for (size_t i = 0; i < xy.size(); i += 2)
        Draw_Rectangle(xy[i], xy[i + 1], xy[i] + 16, xy[i + 1] + 16, 0xF0A040, 0xF0A040, 0xF0A040, 0xF0A040, false);
    Draw_SetAlpha(255);
}

void OursLines()
{
    BeginFrame();
    Draw_SetColour(0x40F0A0);
    const std::vector<float>& p = LinePoints();
    // Each step moves on by one point, so a segment starts where the last one ended. The 40,002
    // floats give starts 0 to 39,998, which is 20,000 segments.
    for (size_t i = 0; i + 3 < p.size(); i += 2) Draw_Line(p[i], p[i + 1], p[i + 2], p[i + 3]);
}

void OursCircles()
{
    BeginFrame();
    // The precision must equal the number of sides in SDL's fans, or the two sides would draw
    // different triangle counts.
    Draw_SetCirclePrecision(kCircleSides);
    const std::vector<float>& xy = CirclePositions();
    for (size_t i = 0; i < xy.size(); i += 2)
        Draw_Ellipse(xy[i] - kCircleRadius, xy[i + 1] - kCircleRadius, xy[i] + kCircleRadius, xy[i + 1] + kCircleRadius, 0xA040F0, 0xA040F0, false);
}

void OursShapes()
{
    BeginFrame();
    static const int32_t unit[4] = {256, 256, 256, 256}, none[4] = {0, 0, 0, 0};
    const VectorShape* shape = g_Sprite->vector->shapes[0].get();
    const std::vector<float>& xy = ShapePositions();
    for (size_t i = 0; i < xy.size(); i += 2) {
        // Only the offsets change from copy to copy: entry 2 takes x and entry 5 takes y.
        VectorAffine at;
        at.w[2] = xy[i];
        at.w[5] = xy[i + 1];
        VectorShape_Draw(g_Sprite, shape, at, 1, false, false, 0xFFFFFFFF, unit, none, nullptr, 0, 0);
    }
}

// Filled by RunOurs and read by main under the same strings. A benchmark that did not run reads as
// 0.
std::map<std::string, long long> g_Draws;

template <void (*Draw)()> void RunOurs(benchmark::State& state, const char* name, int32_t cacheLimit)
{
    if (!StartDevice()) {
        state.SkipWithError(Graphics_LastError());
        return;
    }
    // The limit outlasts a benchmark, so each run sets its own. The two shape benchmarks share one
    // draw function and differ only in this value.
    VectorSpriteCache_SetLimit(cacheLimit);
    for (auto _ : state) {
        Draw();
        bench::FinishFrame();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    std::vector<uint8_t> pixels;
    // One more frame is drawn after the timed loop to count its draws, so the counting costs
    // nothing in the measured time. A negative count is kept out of the counters but still stored
    // for main's table.
    const long long draws = bench::DrawFrameKeepingPixels(kWidth, kHeight, pixels, Draw);
    g_Draws[name] = draws;
    if (draws >= 0) state.counters["draws_per_frame"] = double(draws);
}

void BM_OursRects(benchmark::State& s) { RunOurs<OursRects>(s, "rects", 0); }
void BM_OursLines(benchmark::State& s) { RunOurs<OursLines>(s, "lines", 0); }
void BM_OursCircles(benchmark::State& s) { RunOurs<OursCircles>(s, "circles", 0); }
void BM_OursShapeImmediate(benchmark::State& s) { RunOurs<OursShapes>(s, "shape immediate", 0); }
void BM_OursShapeCached(benchmark::State& s) { RunOurs<OursShapes>(s, "shape cached", kDefaultCacheLimit); }

// ---- SDL2's renderer --------------------------------------------------------------
struct SdlSide {
    // The renderer draws into this surface, so the surface has to live as long as the renderer
    // does.
    SDL_Surface* target = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::string name;
    // These lists are filled once in Sdl(), outside the timed loops. The shape vertices are the
    // exception, being rebuilt each frame.
    std::vector<SDL_FRect> rects;
    std::vector<SDL_FPoint> linePoints;
    std::vector<SDL_Vertex> circleVertices, shapeVertices;
    std::vector<int> circleIndices, shapeIndices;
};

SDL_Vertex Vertex(float x, float y, uint32_t rgba)
{
    // Red is in the top byte here, so 0xF040A0FF means 240, 64, 160 with alpha 255. Our draw calls
    // take red in the low byte, which is why the same circle colour is written 0xA040F0 there.
    SDL_Vertex v{};
    v.position = {x, y};
    v.color = {uint8_t(rgba >> 24), uint8_t(rgba >> 16), uint8_t(rgba >> 8), uint8_t(rgba)};
    return v;
}

SdlSide& Sdl()
{
    // Built on the first call and reused afterwards. If the surface or renderer cannot be made,
    // renderer stays null, and RunSdl checks for that.
    static SdlSide s = [] {
        SdlSide side;
        side.target = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_RGBA32);
        side.renderer = side.target ? SDL_CreateSoftwareRenderer(side.target) : nullptr;
        if (!side.renderer) return side;
        SDL_RendererInfo info;
        if (SDL_GetRendererInfo(side.renderer, &info) == 0) side.name = info.name;
        // Without blending, the rectangles' alpha of 128 would be ignored and SDL would do less
        // work than our side. Untextured geometry uses this mode too.
        SDL_SetRenderDrawBlendMode(side.renderer, SDL_BLENDMODE_BLEND);
        const std::vector<float>& r = RectPositions();
        for (size_t i = 0; i < r.size(); i += 2) side.rects.push_back({r[i], r[i + 1], 16, 16});
        const std::vector<float>& l = LinePoints();
        for (size_t i = 0; i < l.size(); i += 2) side.linePoints.push_back({l[i], l[i + 1]});
        // Fans as triangle lists: a centre and 25 rim points per circle.
        const std::vector<float>& c = CirclePositions();
        for (size_t i = 0; i < c.size(); i += 2) {
            const int base = int(side.circleVertices.size());
            side.circleVertices.push_back(Vertex(c[i], c[i + 1], 0xF040A0FF));
            // The loop runs to 24 inclusive, repeating the first rim point so that the last
            // triangle can close the fan without wrapping its index. The second circle has base
            // 26: its first triangle is 26, 27, 28 and its last 26, 50, 51.
            for (int k = 0; k <= kCircleSides; ++k) {
                const double a = 2 * M_PI * k / kCircleSides;
                side.circleVertices.push_back(Vertex(float(c[i] + kCircleRadius * std::cos(a)), float(c[i + 1] + kCircleRadius * std::sin(a)), 0xF040A0FF));
            }
            for (int k = 0; k < kCircleSides; ++k) {
                side.circleIndices.push_back(base);
                side.circleIndices.push_back(base + 1 + k);
                side.circleIndices.push_back(base + 2 + k);
            }
        }
        return side;
    }();
    return s;
}

// The shape's 2,000 triangles, moved to each copy's place on the CPU as the
// vertex batch does, then drawn in one call.
void SdlShapeVertices(SdlSide& s)
{
    const VectorMesh& mesh = g_Sprite->vector->shapes[0]->subshapes[0].meshes[0];
    const std::vector<float>& xy = ShapePositions();
    // Clearing keeps the vector's capacity, so after the first frame the 3,000,000 vertices (500
    // copies of 2,000 triangles) are written without reallocating.
    s.shapeVertices.clear();
    // Points are stored as x, y pairs, so index 7 reads entries 14 and 15. Corners shared by
    // triangles are written out again for each triangle, because the draw call gets no index list.
    for (size_t i = 0; i < xy.size(); i += 2)
        for (uint16_t t : mesh.triangles) s.shapeVertices.push_back(Vertex(mesh.points[2u * t] + xy[i], mesh.points[2u * t + 1] + xy[i + 1], 0xF0A040C0));
}

void SdlClear(SdlSide& s)
{
    // SDL clears with the current draw colour, so callers that need another colour must set it
    // after this call.
    SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 255);
    SDL_RenderClear(s.renderer);
}

void SdlRects(SdlSide& s)
{
    SdlClear(s);
    SDL_SetRenderDrawColor(s.renderer, 0x40, 0xA0, 0xF0, 128);
    SDL_RenderFillRectsF(s.renderer, s.rects.data(), int(s.rects.size()));
    // SDL may queue draw commands, and presenting makes sure they run inside the timed iteration.
    SDL_RenderPresent(s.renderer);
}
void SdlLines(SdlSide& s)
{
    SdlClear(s);
    SDL_SetRenderDrawColor(s.renderer, 0xA0, 0xF0, 0x40, 255);
    SDL_RenderDrawLinesF(s.renderer, s.linePoints.data(), int(s.linePoints.size()));
    SDL_RenderPresent(s.renderer);
}
void SdlCircles(SdlSide& s)
{
    SdlClear(s);
    SDL_RenderGeometry(s.renderer, nullptr, s.circleVertices.data(), int(s.circleVertices.size()), s.circleIndices.data(), int(s.circleIndices.size()));
    SDL_RenderPresent(s.renderer);
}
void SdlShapes(SdlSide& s)
{
    SdlClear(s);
    SdlShapeVertices(s);
    // With no indices, SDL takes the vertices three at a time as separate triangles. The vertex
    // rebuild above is deliberately part of the timed frame.
    SDL_RenderGeometry(s.renderer, nullptr, s.shapeVertices.data(), int(s.shapeVertices.size()), nullptr, 0);
    SDL_RenderPresent(s.renderer);
}

template <void (*Draw)(SdlSide&)> void RunSdl(benchmark::State& state)
{
    SdlSide& s = Sdl();
    // The SDL side needs StartDevice too, because its shape triangles come from the mesh that call
    // loads into g_Sprite.
    if (!s.renderer || !StartDevice()) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    for (auto _ : state) Draw(s);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Sdl2Rects(benchmark::State& s) { RunSdl<SdlRects>(s); }
void BM_Sdl2Lines(benchmark::State& s) { RunSdl<SdlLines>(s); }
void BM_Sdl2Circles(benchmark::State& s) { RunSdl<SdlCircles>(s); }
void BM_Sdl2Shape(benchmark::State& s) { RunSdl<SdlShapes>(s); }

// Wall-clock time is used because CPU time would miss waiting on the device. It also adds
// "/real_time" to the reported name, which main appends in its lookup.
BENCHMARK(BM_OursRects)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sdl2Rects)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sdl2Lines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursCircles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sdl2Circles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursShapeImmediate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursShapeCached)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sdl2Shape)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark left out by a filter gives 0 here, and the two helpers below turn that into 0
    // instead of dividing by it.
    const auto time = [&](const char* name) { return reporter.times[std::string(name) + "/real_time"]; };
    const auto fps = [](double ms) { return ms > 0 ? 1000.0 / ms : 0.0; };
    // Peer time over our time, so above 1 means ours is faster: 6 ms against 4 ms gives 1.5.
    const auto ratio = [](double peerMs, double oursMs) { return oursMs > 0 ? peerMs / oursMs : 0.0; };
    std::printf("peer: SDL2's \"%s\" renderer into a %d x %d surface\n", Sdl().name.c_str(), kWidth, kHeight);
    // The last row has no SDL peer: it sets the render cache against our own vertex batch and asks
    // for twice the speed.
    const struct {
        const char* what;
        const char* ours;
        const char* peer;
        const char* peerName;
        const char* draws;
        double target;
    } rows[] = {
        {"20,000 alpha 16 x 16 rectangles", "BM_OursRects", "BM_Sdl2Rects", "SDL2", "rects", 1.0},
        {"20,000 lines", "BM_OursLines", "BM_Sdl2Lines", "SDL2", "lines", 1.0},
        {"2,000 circles", "BM_OursCircles", "BM_Sdl2Circles", "SDL2", "circles", 1.0},
        {"shape x 500, vertex batch", "BM_OursShapeImmediate", "BM_Sdl2Shape", "SDL2", "shape immediate", 1.0},
        {"shape x 500, render cache", "BM_OursShapeCached", "BM_OursShapeImmediate", "vertex batch", "shape cached", 2.0},
    };
    for (const auto& r : rows)
        std::printf("%-34s fps ours %.1f, %s %.1f, ratio %.3f (target >= %.1f), our draws per frame %lld\n", r.what, fps(time(r.ours)), r.peerName,
                    fps(time(r.peer)), ratio(time(r.peer), time(r.ours)), r.target, g_Draws[r.draws]);
    // The cache and the sprite are released while the device is still up, and the device is shut
    // down after them.
    VectorSpriteCache_ReleaseAll();
    delete g_Sprite;
    if (Graphics_HasDevice()) Graphics_Shutdown();
    benchmark::Shutdown();
    return 0;
}
