// Benchmarks timed from inside a running game: the game is written to a
// folder of its own, started through WinMain as the runtime starts (the
// offscreen video driver, the dummy audio driver, Vulkan on lavapipe unless
// VK_DRIVER_FILES says otherwise) and, in place of its first step, the
// benchmarks run; then the game ends and its files go.
#pragma once
#include "Files/Host/Main/MainLoop.h"
#include "Files/Host/Main/WinMain.h"
#include "Files/World/Room.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace bench {

// writeGame(dir) writes the game into dir and returns its path; prepare()
// runs in the first step before the benchmarks (null: nothing). False when
// no folder could be made.
inline bool RunBenchmarksInGame(const char* name, std::string (*writeGame)(const std::string& dir),
                                benchmark::BenchmarkReporter* reporter, void (*prepare)() = nullptr)
{
    static benchmark::BenchmarkReporter* s_reporter;
    static void (*s_prepare)();
    s_reporter = reporter;
    s_prepare = prepare;
    std::string dirTemplate = std::string("/tmp/bench_") + name + "_XXXXXX";
    if (!mkdtemp(dirTemplate.data())) return false;
    const std::string dir = dirTemplate, game = writeGame(dir);
    setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    MainLoop_SetStepHook([](uint8_t*) {
        MainLoop_SetStepHook(nullptr);
        if (s_prepare) s_prepare();
        benchmark::RunSpecifiedBenchmarks(s_reporter);
        Room_SetPending(ROOM_PENDING_GAME_END);
    });
    std::string program = "vantor", gameArg = "-game", gamePath = game;
    char* args[] = {program.data(), gameArg.data(), gamePath.data(), nullptr};
    WinMain(3, args);
    std::remove(game.c_str());
    rmdir(dir.c_str());
    return true;
}

} // namespace bench
