// Playing a video: a 10-second 1280 x 720 H.264 clip at 30 frames per second
// (made by ffmpeg for this run from its testsrc2 pattern) played through
// video_open and video_draw in a running game (offscreen, lavapipe), each
// frame decoded, converted to RGBA and written into the video surface.
// Peer, same run: the ffmpeg command line decoding the same clip to RGBA,
// `ffmpeg -i clip.mp4 -pix_fmt rgba -f null -`. Prints frames per second of
// both and the ratio ours / ffmpeg (target >= 0.7).
//
// The player shows the frame due at its playback clock, and the frame loop
// advances that clock by the frame's delta_time, which follows real time:
// a game cannot play a clip faster than real time. So the benchmark runs in
// the game's first step and drives the frame itself: for each frame it sets
// delta_time to one frame of the clip (the runtime's own frame-time state,
// as the frame loop writes it), calls video_draw, and runs the rest of the
// frame as the frame loop does: the drawing with the player's frame step
// (which advances the clock), the end of the frame and its present. Every
// frame of the clip is then decoded and shown once, as fast as the player
// can, and the time it takes is wall time comparable with ffmpeg's. CPU time
// (user + system of all threads) per frame is printed beside it.
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Main/HostMainState.h"
#include "bench/BuiltinCall.h"
#include "bench/GameRun.h"
#include "bench/RatioReporter.h"
#include "tests/support/GameWriter.h"
#include "tests/support/GameWriterRooms.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 300;                  // 10 s at 30 frames per second
constexpr int64_t kFrameMicros = 33334;       // one frame, rounded up

std::string s_clip;
int s_shown = 0;                               // video_draw calls of the last play before its end
double s_oursCpu = 0, s_peerCpu = 0;           // CPU seconds per play
int s_oursPlays = 0, s_peerPlays = 0;

double CpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One play of the whole clip: the frames shown.
int PlayClip()
{
    static const BuiltinHandler open = bench::Builtin("video_open"), draw = bench::Builtin("video_draw");
    RValue name = RValue_Undefined();
    RValue_SetString(&name, s_clip.c_str());
    RValue opened = bench::CallBuiltin(open, {name});
    ValueRelease(&name);
    ValueRelease(&opened);
    int shown = 0;
    for (int step = 0; step < kFrames * 2; ++step) {
        RValue drawn = bench::CallBuiltin(draw, {});
        RValue status = RValue_Undefined();
        RValue_ArrayGet(&status, &drawn, nullptr, 0, false, false);
        const double s = status.real;
        ValueRelease(&status);
        ValueRelease(&drawn);
        if (s < 0) break;
        ++shown;
        // The rest of the frame as the frame loop runs it, this frame having
        // taken one frame of the clip: the drawing (and the player's frame
        // step, which advances its clock by delta_time), the end of the
        // frame with its present, and the next frame's start.
        g_HostMain.deltaTime = kFrameMicros;
        MainLoop_Draw();
        Graphics_EndFrame(true);
        Graphics_StartFrame();
    }
    return shown;
}

void BM_Ours(benchmark::State& state)
{
    const double cpu = CpuSeconds(RUSAGE_SELF);
    for (auto _ : state) s_shown = PlayClip();
    s_oursCpu = (CpuSeconds(RUSAGE_SELF) - cpu) / double(state.iterations());
    s_oursPlays = int(state.iterations());
    state.counters["frames"] = s_shown;
}

void BM_Ffmpeg(benchmark::State& state)
{
    const std::string command = "ffmpeg -nostdin -v error -i '" + s_clip + "' -pix_fmt rgba -f null -";
    const double cpu = CpuSeconds(RUSAGE_CHILDREN);
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    s_peerCpu = (CpuSeconds(RUSAGE_CHILDREN) - cpu) / double(state.iterations());
    s_peerPlays = int(state.iterations());
}

BENCHMARK(BM_Ours)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ffmpeg)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A game of one empty room; the clip beside it.
std::string WriteGame(const std::string& dir)
{
    s_clip = dir + "/clip.mp4";
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=10 -c:v libx264 "
                             "-pix_fmt yuv420p -an '" + s_clip + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "could not make the clip: %s\n", make.c_str());
        std::exit(1);
    }
    CGameWriter writer;
    CWorldWriter world;
    WriterRoom room;
    room.name = "r_bench";
    room.width = 1280;
    room.height = 720;
    room.speed = 30;
    world.rooms = {room};
    writer.header.roomOrder = {0};
    world.WriteTo(writer);
    const std::vector<uint8_t> bytes = writer.Build();
    const std::string path = dir + "/video.win";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    if (!bench::RunBenchmarksInGame("video", WriteGame, &reporter)) return 1;
    const std::string dir = s_clip.substr(0, s_clip.rfind('/'));
    std::remove(s_clip.c_str());
    std::remove((dir + "/video.win").c_str());
    rmdir(dir.c_str());

    // Names as registered (the reporter cuts "/iterations:3/real_time").
    const double ours = reporter.times["BM_Ours"], peer = reporter.times["BM_Ffmpeg"];
    std::printf("video: 1280 x 720 H.264, %d frames at 30 per second; %d video_draw calls per play before the end\n", kFrames, s_shown);
    std::printf("clock: driven by the benchmark, one frame of the clip per frame (delta_time set where the frame loop sets it, then "
                "the frame's drawing, end and present), so the player plays as fast as it can instead of in real time\n");
    const double oursFps = ours > 0 ? kFrames * 1000.0 / ours : 0, peerFps = peer > 0 ? kFrames * 1000.0 / peer : 0;
    std::printf("frames per second: ours %.1f, ffmpeg %.1f, ratio ours / ffmpeg %.3f (target >= 0.7)\n", oursFps, peerFps,
                peerFps > 0 ? oursFps / peerFps : 0.0);
    std::printf("CPU ms per frame (user + system, all threads): ours %.2f, ffmpeg %.2f, ratio ffmpeg / ours %.3f\n",
                s_oursCpu * 1000.0 / kFrames, s_peerCpu * 1000.0 / kFrames, s_oursCpu > 0 ? s_peerCpu / s_oursCpu : 0.0);
    benchmark::Shutdown();
    return s_shown >= kFrames - 1 ? 0 : 1;
}
