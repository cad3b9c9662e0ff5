// Wake-up accuracy of the precise sleep against a plain timed wait and against
// std::this_thread::sleep_for, in one run: for 1, 5 and 16 ms requests, the
// error (actual - requested) at the median and at the 99th percentile. The
// precise mode is run with the default 10 ms margin and with a 2 ms margin
// (a coarse wait for all but 2 ms, then the spin). The precise rows are run
// again at the raised process priority that the runtime asks for at start-up
// (nice -10), when the system grants it: on a busy machine the spin is
// otherwise preempted by other processes.
#include "Files/Host/Timing.h"

#include <algorithm>
#include <sys/resource.h>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

struct Errors { double p50, p99, max, withinTarget; };

template <class Sleep>
Errors Measure(int64_t us, int samples, Sleep sleep)
{
    std::vector<double> err;
    err.reserve(size_t(samples));
    for (int i = 0; i < samples; ++i) {
        const int64_t t0 = Timing_Now();
        sleep(us);
        err.push_back(double(Timing_Now() - t0 - us) / 1000.0);
    }
    std::sort(err.begin(), err.end());
    auto at = [&](double q) { return err[std::min(err.size() - 1, size_t(q * double(err.size())))]; };
    const double within = double(std::count_if(err.begin(), err.end(), [](double e) { return e < 0.25; }));
    return {at(0.50), at(0.99), err.back(), 100.0 * within / double(err.size())};
}

} // namespace

int main()
{
    Timing_Init();
    std::printf("Sleep wake-up error in ms (actual - requested), per request size\n");
    std::printf("(a loaded machine preempts spinning threads: compare the rows of one run, not runs)\n");
    std::printf("%-5s %-34s %9s %9s %9s %14s %16s\n", "ms", "method", "p50", "p99", "max", "< 0.25 ms", "p99 / precise");
    for (int ms : {1, 5, 16}) {
        const int64_t us = int64_t(ms) * 1000;
        const int samples = ms == 16 ? 150 : 300;
        Timing_SetSleepMargin(10);
        Errors precise = Measure(us, samples, [](int64_t u) { Timing_Sleep(u, true); });
        Timing_SetSleepMargin(2);
        Errors precise2 = Measure(us, samples, [](int64_t u) { Timing_Sleep(u, true); });
        Timing_SetSleepMargin(10);
        Errors plain = Measure(us, samples, [](int64_t u) { Timing_Sleep(u, false); });
        Errors std = Measure(us, samples, [](int64_t u) { std::this_thread::sleep_for(std::chrono::microseconds(u)); });
        auto row = [&](const char* what, const Errors& e) {
            char ratio[32] = "-";
            if (precise.p99 > 0.001) std::snprintf(ratio, sizeof ratio, "%.1fx", e.p99 / precise.p99);
            std::printf("%-5d %-34s %9.4f %9.4f %9.4f %13.1f%% %16s\n", ms, what, e.p50, e.p99, e.max,
                        e.withinTarget, ratio);
        };
        row("precise, margin 10 ms", precise);
        row("precise, margin 2 ms", precise2);
        row("plain timed wait", plain);
        row("std::this_thread::sleep_for", std);
        if (setpriority(PRIO_PROCESS, 0, -10) == 0) {
            Errors raised = Measure(us, samples, [](int64_t u) { Timing_Sleep(u, true); });
            Timing_SetSleepMargin(2);
            Errors raised2 = Measure(us, samples, [](int64_t u) { Timing_Sleep(u, true); });
            Timing_SetSleepMargin(10);
            setpriority(PRIO_PROCESS, 0, 0);
            row("precise, margin 10 ms, nice -10", raised);
            row("precise, margin 2 ms, nice -10", raised2);
        }
        std::printf("%-5d precise p99 %.4f ms: %s (target under 0.25 ms)\n\n", ms, precise.p99,
                    precise.p99 < 0.25 ? "met" : "NOT met");
    }
    return 0;
}
