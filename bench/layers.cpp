// A room frame of layers: a 256 x 256 tilemap of 16-pixel tiles with four
// animation frames (a third of the cells mirrored, flipped or turned)
// between two layers of 1,000 sprite instances each, over a colour
// background. The program runs the game for real (start-up, room, device on
// lavapipe by default; VK_DRIVER_FILES picks another) and, from inside its
// first frame, times whole frames: the layer-animation step, the frame's
// drawing, the present, and the wait for the device to finish it (the
// read-back of a pixel). Two rows: a 1280 x 720 view, and the whole map in
// view. Peer, same run: SDL2's software renderer on a 1280 x 720 surface
// drawing the same cells with SDL_RenderCopyEx and the same sprites. Prints
// ms per frame, the ratio ours / peer, and then the same rows again from a
// second run with LP_NUM_THREADS=1 (lavapipe on one thread).
#include "Files/Graphics_API/DirectX11/Cameras.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Layers/Layers.h"
#include "bench/GameRun.h"
#include "bench/RatioReporter.h"
#include "tests/support/BackgroundWriter.h"
#include "tests/support/GameWriterRooms.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/TextureImageWriter.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kCells = 256, kTile = 16, kMap = kCells * kTile;   // 4096 pixels a side
constexpr int kTiles = 64, kFrames = 4;                          // tile set: 64 tiles of 4 frames, 16 x 16 images
constexpr int kSprite = 32, kInstances = 2000;
constexpr int kPageW = 512, kPageH = 256;                        // tile set at (0, 0), the sprite at (256, 0)

uint32_t Next(uint32_t& seed)
{
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

// The page: 256 seeded opaque 16 x 16 images, and a 32 x 32 sprite whose
// alpha falls from its centre (red in the low byte).
std::vector<uint32_t> PagePixels()
{
    std::vector<uint32_t> px(size_t(kPageW) * kPageH, 0);
    uint32_t seed = 99;
    for (int image = 0; image < 256; ++image) {
        const uint32_t colour = 0xFF000000u | (Next(seed) & 0xFFFFFF);
        const int ox = image % 16 * kTile, oy = image / 16 * kTile;
        for (int y = 0; y < kTile; ++y)
            for (int x = 0; x < kTile; ++x) px[size_t(oy + y) * kPageW + size_t(ox + x)] = colour ^ uint32_t(x * 8 + y * 0x800);
    }
    for (int y = 0; y < kSprite; ++y)
        for (int x = 0; x < kSprite; ++x) {
            const int dx = 2 * x - kSprite + 1, dy = 2 * y - kSprite + 1, d = dx * dx + dy * dy;
            const uint32_t a = d >= kSprite * kSprite ? 0 : uint32_t(255 - d * 255 / (kSprite * kSprite));
            px[size_t(y) * kPageW + size_t(256 + x)] = a << 24 | uint32_t(255 - x * 4) << 16 | uint32_t(y * 8) << 8 | uint32_t(x * 8);
        }
    return px;
}

// Cell values: tiles 1..63, a third of them with one to all three of the
// mirror, flip and turn bits.
std::vector<uint32_t> Cells()
{
    std::vector<uint32_t> cells(size_t(kCells) * kCells);
    uint32_t seed = 7;
    for (uint32_t& c : cells) {
        c = 1 + Next(seed) % (kTiles - 1);
        if (Next(seed) % 3 == 0) c |= (1 + Next(seed) % 7) << 28;
    }
    return cells;
}

// Instance positions inside the first 1280 x 720 of the map.
std::vector<int> Positions()
{
    std::vector<int> xy(size_t(kInstances) * 2);
    uint32_t seed = 12345;
    for (int i = 0; i < kInstances; ++i) {
        xy[size_t(i) * 2] = int(Next(seed) % uint32_t(kWidth - kSprite));
        xy[size_t(i) * 2 + 1] = int(Next(seed) % uint32_t(kHeight - kSprite));
    }
    return xy;
}

// The game: one 4096 x 4096 room with a 1280 x 720 view; a colour background
// at 1000, instances 0..999 at 200, the tilemap at 100, instances
// 1000..1999 at 0.
std::string WriteGame(const std::string& dir)
{
    CGameWriter writer;
    const std::vector<uint32_t> page = PagePixels();
    WriterTexturePage tp;
    tp.image = TextureImage_WriteRawPixels(kPageW, kPageH, page.data());
    WriterPageEntry tiles, sprite;
    tiles.width = tiles.height = tiles.cropWidth = tiles.cropHeight = tiles.fullWidth = tiles.fullHeight = 256;
    sprite.x = 256;
    sprite.width = sprite.height = sprite.cropWidth = sprite.cropHeight = sprite.fullWidth = sprite.fullHeight = kSprite;
    SpriteWriter_WritePages(writer, {tiles, sprite}, {tp});
    WriterSprite s;
    s.name = "s_ball";
    s.width = s.height = kSprite;
    s.right = s.bottom = kSprite - 1;
    WriterPageEntry frame;
    frame.tpagAt = SpriteWriter_TpagEntryAt(2, 1);
    s.frames = {frame};
    SpriteWriter_Write(writer, {s});
    std::vector<uint32_t> frames;
    for (uint32_t t = 0; t < kTiles; ++t)
        for (uint32_t f = 0; f < kFrames; ++f) frames.push_back(t * kFrames + f);
    WriterBackgroundAsset set = BackgroundWriter_TileSet("ts_bench", kTile, 16, -1, frames);
    set.tpagAt = SpriteWriter_TpagEntryAt(2, 0);
    set.frameCount = kFrames;
    set.tileCount = kTiles;
    set.frameLength = 100000;
    BackgroundWriter_Write(writer, {set});

    CWorldWriter world;
    WriterObject ball;
    ball.name = "o_ball";
    ball.sprite = 0;
    world.objects = {ball};
    WriterRoom room;
    room.name = "r_bench";
    room.width = room.height = kMap;
    room.speed = 60;
    room.flags = 1;
    WriterView view;
    view.w = view.pw = kWidth;
    view.h = view.ph = kHeight;
    room.views = {view};
    const std::vector<int> xy = Positions();
    std::vector<int32_t> below, above;
    for (int i = 0; i < kInstances; ++i) {
        WriterInstance inst;
        inst.id = 100001 + i;
        inst.x = xy[size_t(i) * 2];
        inst.y = xy[size_t(i) * 2 + 1];
        room.instances.push_back(inst);
        (i < kInstances / 2 ? below : above).push_back(inst.id);
    }
    WriterLayer back;
    back.name = "Background";
    back.id = 1;
    back.kind = 1;
    back.depth = 1000;
    back.background.colour = 0xFF000000;
    WriterLayer low = WriterLayers_Instances("Below", 2, below), high = WriterLayers_Instances("Above", 4, above);
    low.depth = 200;
    high.depth = 0;
    WriterLayer map = WriterLayers_Tilemap("Tiles", 3, 0, kCells, kCells, Cells());
    map.depth = 100;
    room.layers = {back, low, map, high};
    world.rooms = {room};
    writer.header.roomOrder = {0};
    writer.header.lastInstanceId = 100001 + kInstances;
    writer.header.width = kWidth;
    writer.header.height = kHeight;
    world.WriteTo(writer);
    const std::vector<uint8_t> bytes = writer.Build();
    const std::string path = dir + "/layers.win";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// ---- ours: frames of the running game --------------------------------------
// Points view 0's camera at the first 1280 x 720 of the map or at all of it.
void LookAt(bool wholeMap)
{
    RoomView& v = Room_Current->views[0];
    v.viewW = wholeMap ? float(kMap) : float(kWidth);
    v.viewH = wholeMap ? float(kMap) : float(kHeight);
    if (CCamera* c = CameraManager::GetCamera(v.camera)) {
        c->x = c->y = 0;
        c->width = v.viewW;
        c->height = v.viewH;
        c->BuildOrthoView(c->width / 2, c->height / 2);
    }
}

void OneFrame()
{
    Layers_UpdateAnimations(60);
    MainLoop_Draw();
    Graphics_EndFrame(true);
    std::free(GPUTexture_ReadPixels(Graphics_BackBuffer(), 0, 0, 1, 1));   // waits for the frame's work
    Graphics_StartFrame();
}

void BM_Ours(benchmark::State& state)
{
    if (!Room_Current || !Graphics_HasDevice()) {
        state.SkipWithError("no room or no device");
        return;
    }
    LookAt(state.range(0) != 0);
    for (auto _ : state) OneFrame();
}

// ---- SDL2's software renderer ------------------------------------------------
struct SdlSide {
    SDL_Surface* target = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* page = nullptr;
    std::vector<uint32_t> cells;
    std::vector<int> xy;
    int frame = 0;
};

SdlSide& Sdl()
{
    static SdlSide s = [] {
        SdlSide side;
        side.target = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_RGBA32);
        side.renderer = side.target ? SDL_CreateSoftwareRenderer(side.target) : nullptr;
        if (!side.renderer) return side;
        std::vector<uint32_t> px = PagePixels();
        SDL_Surface* image = SDL_CreateRGBSurfaceWithFormatFrom(px.data(), kPageW, kPageH, 32, kPageW * 4, SDL_PIXELFORMAT_RGBA32);
        side.page = SDL_CreateTextureFromSurface(side.renderer, image);
        SDL_FreeSurface(image);
        SDL_SetTextureBlendMode(side.page, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(side.page, SDL_ScaleModeNearest);
        side.cells = Cells();
        side.xy = Positions();
        return side;
    }();
    return s;
}

void DrawSprites(SdlSide& s, int from, int to)
{
    const SDL_Rect src{256, 0, kSprite, kSprite};
    for (int i = from; i < to; ++i) {
        const SDL_Rect dst{s.xy[size_t(i) * 2], s.xy[size_t(i) * 2 + 1], kSprite, kSprite};
        SDL_RenderCopy(s.renderer, s.page, &src, &dst);
    }
}

// The cells a view of columns x rows from the map's corner shows, each with
// its frame's image, mirrored and flipped, turned a quarter clockwise.
void DrawCells(SdlSide& s, int columns, int rows)
{
    const int f = s.frame / 6 % kFrames;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const uint32_t v = s.cells[size_t(r) * kCells + size_t(c)];
            const int image = int(v & 0x7FFFF) * kFrames + f;
            const SDL_Rect src{image % 16 * kTile, image / 16 * kTile, kTile, kTile};
            const SDL_Rect dst{c * kTile, r * kTile, kTile, kTile};
            const int flip = ((v >> 28) & 1 ? SDL_FLIP_HORIZONTAL : 0) | ((v >> 29) & 1 ? SDL_FLIP_VERTICAL : 0);
            SDL_RenderCopyEx(s.renderer, s.page, &src, &dst, (v >> 30) & 1 ? 90.0 : 0.0, nullptr, SDL_RendererFlip(flip));
        }
}

void BM_Sdl2Software(benchmark::State& state)
{
    SdlSide& s = Sdl();
    if (!s.page) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    const bool whole = state.range(0) != 0;
    SDL_RenderSetScale(s.renderer, whole ? float(kWidth) / kMap : 1.0f, whole ? float(kHeight) / kMap : 1.0f);
    const int columns = whole ? kCells : (kWidth + kTile - 1) / kTile, rows = whole ? kCells : (kHeight + kTile - 1) / kTile;
    for (auto _ : state) {
        SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 255);
        SDL_RenderClear(s.renderer);
        DrawSprites(s, 0, kInstances / 2);
        DrawCells(s, columns, rows);
        DrawSprites(s, kInstances / 2, kInstances);
        SDL_RenderPresent(s.renderer);
        ++s.frame;
    }
}

BENCHMARK(BM_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sdl2Software)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int s_backBuffer[2] = {0, 0};

// Before the benchmarks: the back buffer's size, for the report.
void NoteBackBuffer()
{
    if (GPUTexture* b = Graphics_BackBuffer()) s_backBuffer[0] = b->width, s_backBuffer[1] = b->height;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    if (!bench::RunBenchmarksInGame("layers", WriteGame, &reporter, NoteBackBuffer)) return 1;

    const char* threads = std::getenv("LP_NUM_THREADS");
    std::printf("layers: %d x %d back buffer, LP_NUM_THREADS=%s; peer: SDL2's software renderer on a %d x %d surface\n",
                s_backBuffer[0], s_backBuffer[1], threads ? threads : "(unset)", kWidth, kHeight);
    for (const char* row : {"0", "1"}) {
        const double ours = reporter.times["BM_Ours/" + std::string(row) + "/real_time"];
        const double sdl = reporter.times["BM_Sdl2Software/" + std::string(row) + "/real_time"];
        std::printf("%-18s ms per frame: ours %.3f, SDL2 software %.3f, ratio ours / SDL2 %.3f (target <= 1.5)%s\n",
                    row[0] == '0' ? "1280 x 720 view" : "whole map in view", ours, sdl, sdl > 0 ? ours / sdl : 0.0,
                    threads ? " [LP_NUM_THREADS=1]" : "");
    }
    benchmark::Shutdown();
    // The same rows with lavapipe on one thread, from a fresh process.
    if (!threads) {
        setenv("LP_NUM_THREADS", "1", 1);
        std::fflush(stdout);
        const std::string self = std::string("'") + argv[0] + "'";
        return std::system(self.c_str()) == 0 ? 0 : 1;
    }
    return 0;
}
