// Loading a 200 MB game file (mostly texture and sound payload, thousands of
// code entries and strings, 10,000 sprites with a precise mask per frame)
// side by side with reading the same file into memory, the physical floor of
// any load. Prints the ratio load / read.
#include "Files/GameData/GameData.h"
#include "Files/Graphics/Sprite.h"
#include "Files/Script/Functions.h"
#include "Platform/MemoryManager.h"
#include "tests/support/GameWriter.h"
#include "tests/support/SpriteWriter.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

const char* kPath = "/tmp/vantor_bench_gameload_sprites.win";
constexpr int kSprites = 10000;
double s_readSeconds = 0, s_loadSeconds = 0;
int s_readRuns = 0, s_loadRuns = 0;

// Registered as show_debug_message, the built-in that the generated scripts refer to.
void NoOp(RValue&, CInstance*, CInstance*, int, RValue*) {}

void MakeGame()
{
    struct stat st;
    // A finished file is kept for later runs: its two payload chunks alone are 131,072,000 +
    // 79,691,776 = 210,763,776 bytes, so it passes this test. A change to what is generated below
    // therefore shows up only after the old file is deleted.
    if (::stat(kPath, &st) == 0 && st.st_size > 200 * 1000 * 1000) return;
    CGameWriter w(17);
    // A fixed seed gives the same sequence on each run. The draws share one state, so adding or
    // moving a call to next changes what is drawn after it.
    uint32_t seed = 12345;
    auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return seed; };
    // 6000 scripts of 24 instructions each, reading and writing 2000
    // variables and calling a built-in and each other.
    for (int i = 0; i < 6000; ++i) {
        GameWriterCode c;
        c.name = "kvl_Script_s" + std::to_string(i);
        c.locals = 2;
        for (int k = 0; k < 6; ++k) {
            std::string var = "v" + std::to_string(next() % 2000);
            // Records the word index at which the reference starts, so it must come before the
            // words are pushed. A pass of the loop adds six words: the variable starts at 6k, the
            // string operand sits at 6k + 3 and the call at 6k + 4.
            c.variables.push_back({(uint32_t)c.words.size(), var});
            c.words.push_back(0xC0000000u | (5u << 16) | 0xFFFFu);
            c.words.push_back(0xA0000000u);
            c.words.push_back(0xC0060000u);                      // push.s
            c.words.push_back(w.AddString("text " + std::to_string(next() % 30000)));
            c.functions.push_back({(uint32_t)c.words.size(), "show_debug_message"});
            c.words.push_back(0xD9020001u);
            c.words.push_back(0);
            // In the sixth pass a script also calls one with a lower number, which has been added
            // already. Script 0 has none to call, and next() % 0 would be undefined.
            if (i > 0 && k == 5) {
                c.functions.push_back({(uint32_t)c.words.size(), "kvl_Script_s" + std::to_string(next() % i)});
                c.words.push_back(0xD9020000u);
                c.words.push_back(0);
            }
        }
        c.words.push_back(0x9D020000u);
        w.AddScript(c.name, w.AddCode(c));
    }
    // 10,000 sprites of two 32 x 32 frames, each frame with its own precise
    // mask (a disc whose radius and centre vary), box over the whole frame.
    std::vector<WriterSprite> sprites(kSprites);
    for (int i = 0; i < kSprites; ++i) {
        WriterSprite& s = sprites[size_t(i)];
        s.name = "s_masked" + std::to_string(i);
        s.width = s.height = 32;
        s.right = s.bottom = 31;
        s.collisionKind = 1;
        s.xOrigin = s.yOrigin = 16;
        WriterPageEntry e;
        e.width = e.cropWidth = e.fullWidth = 32;
        e.height = e.cropHeight = e.fullHeight = 32;
        s.frames = {e, e};
        for (int f = 0; f < 2; ++f) {
            // The radius is 6 to 15 and the centre 10 to 21 on both axes, so a large disc can
            // reach past the 32 x 32 grid and is cut off at its edge.
            const int r = 6 + int(next() % 10), cx = 10 + int(next() % 12), cy = 10 + int(next() % 12);
            std::vector<std::vector<bool>> grid(32, std::vector<bool>(32));
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) grid[size_t(y)][size_t(x)] = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
            s.masks.push_back(std::move(grid));
        }
    }
    SpriteWriter_Write(w, sprites);
    // Payload: texture pages and sound data.
    std::vector<uint8_t> textures(125u << 20), sounds(76u << 20);
    for (size_t i = 0; i < textures.size(); i += 4) { uint32_t v = next(); std::memcpy(&textures[i], &v, 4); }
    for (size_t i = 0; i < sounds.size(); i += 4) { uint32_t v = next(); std::memcpy(&sounds[i], &v, 4); }
    w.SetChunk("TXTR", std::move(textures));
    w.SetChunk("AUDO", std::move(sounds));
    std::vector<uint8_t> file = w.Build();
    FILE* f = std::fopen(kPath, "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
}

// The caller frees the block with MemMgr_Free. A short read aborts, as its time would not stand
// for the whole file.
uint8_t* ReadAll(size_t* size)
{
    FILE* f = std::fopen(kPath, "rb");
    struct stat st;
    ::fstat(fileno(f), &st);
    *size = (size_t)st.st_size;
    auto* block = static_cast<uint8_t*>(MemMgr_AllocNoClear(*size));
    size_t got = std::fread(block, 1, *size, f);
    std::fclose(f);
    if (got != *size) std::abort();
    return block;
}

// Making the file is not timed, while allocating and freeing the block are. The times are added up
// by hand because main needs one average across both rounds.
void BM_ReadFile(benchmark::State& state)
{
    MakeGame();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        size_t size;
        uint8_t* image = ReadAll(&size);
        benchmark::DoNotOptimize(image[size - 1]);
        MemMgr_Free(image);
        s_readSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++s_readRuns;
    }
}

void BM_LoadGame(benchmark::State& state)
{
    MakeGame();
    // This function runs for both registrations below, and the static keeps the built-in and the
    // chunk reader from being registered a second time.
    static bool once = [] {
        Function_Add("show_debug_message", NoOp, -1);
        Sprite_RegisterChunkReader();
        return true;
    }();
    (void)once;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        g_GameLoadSettings.gameName = kPath;
        // && runs the steps in order and stops at the first failure, so g_GameFile is read only
        // after the first two have succeeded.
        bool ok = VantorLoadGame() && Game_PreLoad() && Game_LoadChunks(g_GameFile.image, g_GameFile.size) && PrepareGame();
        if (!ok) { state.SkipWithError(GameFile_LastError()); break; }
        // Every sprite read, with one stored mask per frame.
        const CSprite* last = Sprite_Get(kSprites - 1);
        // Guards the result: a load that skipped sprites or masks would look fast, so it ends the
        // benchmark with an error and its time is not added.
        if (Sprite_Count() != kSprites || !last || last->fileMaskCount != 2 || !last->separateMasks) {
            state.SkipWithError("the sprites were not read with their masks");
            break;
        }
        GameFile_Release();
        s_loadSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++s_loadRuns;
    }
}

// Interleaved so that both see the same page-cache state.
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_LoadGame)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_LoadGame)->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace

int main(int argc, char** argv)
{
    MemoryManager_EnablePools();   // as start-up does before it loads the game
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A filter option or a failed load can leave a count at 0; then there is no average to divide
    // and no ratio is printed.
    if (s_readRuns && s_loadRuns) {
        double read = s_readSeconds / s_readRuns, load = s_loadSeconds / s_loadRuns;
        std::printf("gameload: load %.1f ms, read %.1f ms, ratio load/read %.3f (target <= 1.5)\n",
                    load * 1000, read * 1000, load / read);
    }
    return 0;
}
