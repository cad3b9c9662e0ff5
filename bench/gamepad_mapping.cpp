// A mapping file of 3,000 lines (the system's controller database, its lines
// repeated under new GUIDs, as Linux lines) loaded by GamepadMapping_LoadFile
// and, side by side, by SDL2's SDL_GameControllerAddMappingsFromFile, in one
// run. Prints the ratio (ours / SDL2; below 1.00 is faster). Our list only
// grows, so each side loads the file a fixed number of times.
#include "Files/Host/FileSystem.h"
#include "Files/Input/GamepadMapping.h"
#include "bench/RatioReporter.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {
constexpr int kLines = 3000;
std::string s_file;

// The database's lines with their GUIDs' last 8 digits replaced by a line
// number, each marked as a Linux line.
void writeFile()
{
    char pattern[] = "/tmp/vantor-bench-mapping-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) std::abort();
    const std::string root = dir;
    FileSystem_SetProgramDirectory((root + "/").c_str());
    FileSystem_SetGameFile((root + "/game.win").c_str());
    s_file = root + "/gamecontrollerdb.txt";
    FILE* f = std::fopen(s_file.c_str(), "wb");
    if (!f) std::abort();
    const int count = SDL_GameControllerNumMappings();
    if (count <= 0) std::abort();
    for (int i = 0; i < kLines; ++i) {
        char* line = SDL_GameControllerMappingForIndex(i % count);
        std::string text = line ? line : "";
        SDL_free(line);
        const size_t comma = text.find(',');
        if (comma != 32) {
            --i;
            continue;
        }
        char number[9];
        std::snprintf(number, sizeof number, "%08x", unsigned(i));
        text.replace(24, 8, number);
        const size_t platform = text.find("platform:");
        if (platform != std::string::npos) text.erase(platform);
        if (text.back() != ',') text += ',';
        text += "platform:Linux,\n";
        std::fputs(text.c_str(), f);
    }
    std::fclose(f);
}

void Ours(benchmark::State& state)
{
    for (auto _ : state) {
        const int added = GamepadMapping_LoadFile("gamecontrollerdb.txt");
        if (added != kLines) state.SkipWithError("not every line loaded");
        benchmark::DoNotOptimize(added);
    }
}

void Sdl(benchmark::State& state)
{
    for (auto _ : state) {
        const int added = SDL_GameControllerAddMappingsFromFile(s_file.c_str());
        if (added < 0) state.SkipWithError(SDL_GetError());
        benchmark::DoNotOptimize(added);
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) return 1;
    writeFile();
    benchmark::RegisterBenchmark("mapping_file/ours", Ours)->Unit(benchmark::kMillisecond)->Iterations(30);
    benchmark::RegisterBenchmark("mapping_file/sdl2", Sdl)->Unit(benchmark::kMillisecond)->Iterations(30);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.times["mapping_file/ours"], sdl = reporter.times["mapping_file/sdl2"];
    if (ours > 0 && sdl > 0)
        std::printf("\nRatio (time of ours / time of SDL2; below 1.00 is faster)\n%d-line mapping file: %.2f\n", kLines, ours / sdl);
    SDL_Quit();
    return 0;
}
