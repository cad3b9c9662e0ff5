// Frame pacing: 600 frames at 60 fps through the frame loop's own pacing
// (budget, main-thread jobs, deferred deletion, precise sleep with a
// spinning tail), against a plain clock_nanosleep loop on absolute
// deadlines in the same run. Reported: the distribution of the deviation of
// frame-start intervals from 16.667 ms. Target: p99 <= 0.25 ms.
#include "Files/Host/Main/GameFlow.h"
#include "Files/Host/Main/MainLoop.h"
#include "Files/Host/Main/WinMain.h"
#include "Files/Host/Timing.h"
#include "Files/Host/Main/HostMainState.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {
constexpr int kFrames = 600;
constexpr double kPeriodMs = 1000.0 / 60.0;

struct Spread {
    double p50 = 0, p90 = 0, p99 = 0, max = 0, meanInterval = 0;
};

Spread spreadOf(const std::vector<double>& intervalsMs)
{
    std::vector<double> dev;
    double sum = 0;
    for (double v : intervalsMs) {
        dev.push_back(std::fabs(v - kPeriodMs));
        sum += v;
    }
    std::sort(dev.begin(), dev.end());
    auto at = [&](double q) { return dev[std::min(dev.size() - 1, size_t(q * double(dev.size())))]; };
    Spread s;
    s.p50 = at(0.50);
    s.p90 = at(0.90);
    s.p99 = at(0.99);
    s.max = dev.back();
    s.meanInterval = sum / double(intervalsMs.size());
    return s;
}

Spread g_frameLoop, g_nanosleep;

std::vector<double> s_intervals;
void recordFrame(uint8_t*)
{
    // The step runs right after the pacing wait: the frame start of this
    // frame and the one before it are the frame loop's own readings.
    if (g_HostMain.previousFrameStart > 0) s_intervals.push_back(double(g_HostMain.frameStart - g_HostMain.previousFrameStart) / 1000.0);
}

void BM_FrameLoopPacing(benchmark::State& state)
{
    for (auto _ : state) {
        Host_MarkMainThread();
        Timing_Init();
        SetSchedulerResolution(1);   // as the process entry does: finest timer, 1 ms margin
        MainLoop_SetStepHook(recordFrame);
        FrameRate_SetOverride(60);
        MainLoop_PrepareFirstFrame();
        g_HostMain.runState = 1;
        Room_SetPending(ROOM_PENDING_NONE);
        s_intervals.clear();
        for (int i = 0; i <= kFrames; ++i) MainLoop_RunFrame();
        g_HostMain.runState = 0;
        SetSchedulerResolution(0);
        g_frameLoop = spreadOf(s_intervals);
    }
    state.counters["p99_dev_ms"] = g_frameLoop.p99;
    state.counters["max_dev_ms"] = g_frameLoop.max;
}
BENCHMARK(BM_FrameLoopPacing)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PlainClockNanosleep(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<double> intervals;
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        int64_t previous = -1;
        const long periodNs = long(kPeriodMs * 1e6);
        for (int i = 0; i <= kFrames; ++i) {
            next.tv_nsec += periodNs;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            const int64_t t = int64_t(now.tv_sec) * 1000000000LL + now.tv_nsec;
            if (previous >= 0) intervals.push_back(double(t - previous) / 1e6);
            previous = t;
        }
        g_nanosleep = spreadOf(intervals);
    }
    state.counters["p99_dev_ms"] = g_nanosleep.p99;
    state.counters["max_dev_ms"] = g_nanosleep.max;
}
BENCHMARK(BM_PlainClockNanosleep)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Both loops run at the priority the process entry gives the main thread.
    WinMain_RaisePriorities();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nFrame-start interval deviation from %.3f ms over %d frames (ms)\n", kPeriodMs, kFrames);
    std::printf("%-22s %8s %8s %8s %8s %12s\n", "", "p50", "p90", "p99", "max", "mean interval");
    auto row = [](const char* name, const Spread& s) {
        std::printf("%-22s %8.4f %8.4f %8.4f %8.4f %12.4f\n", name, s.p50, s.p90, s.p99, s.max, s.meanInterval);
    };
    row("frame loop", g_frameLoop);
    row("clock_nanosleep loop", g_nanosleep);
    if (g_nanosleep.p99 > 0)
        std::printf("p99 ratio frame loop / clock_nanosleep: %.2f\n", g_frameLoop.p99 / g_nanosleep.p99);
    std::printf("target p99 <= 0.25 ms: %s\n", g_frameLoop.p99 <= 0.25 ? "met" : "NOT met");
    return 0;
}
