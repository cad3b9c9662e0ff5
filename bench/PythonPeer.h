// Benchmarks against python3 in the same run: our CPU times by benchmark
// name, and python's best-of-three CPU times of some expressions over the
// same input, measured inside python so its start-up is not counted.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

// CPU time per iteration in milliseconds, by benchmark name (without the
// "/iterations:" part): with repetitions, the best repetition, as python's
// figure is its best of three.
class CpuTimeRecorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration) {
                const double t = r.GetAdjustedCPUTime() * 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit);
                const std::string name = r.benchmark_name().substr(0, r.benchmark_name().find('/'));
                const auto it = ms.find(name);
                if (it == ms.end() || t < it->second) ms[name] = t;
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

// The input is written to a temporary file; python reads it as d (bytes),
// runs setup, then times each expression. One time (ms) per expression, or
// an empty list when python could not be run.
inline std::vector<double> PythonPeer_BestTimes(const void* input, size_t size, const std::string& setup,
                                                const std::vector<std::string>& expressions)
{
    char path[] = "/tmp/vantor_bench_peerXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    const bool written = write(fd, input, size) == ssize_t(size);
    close(fd);
    std::vector<double> times;
    if (written) {
        std::string cmd = "/usr/bin/python3 -c \"import sys,time\nd=open(sys.argv[1],'rb').read()\n" + setup +
                          "\ndef best(f):\n m=1e9\n for _ in range(3):\n  a=time.process_time(); f(); "
                          "m=min(m,time.process_time()-a)\n return m*1000\nprint(";
        for (size_t i = 0; i < expressions.size(); ++i) cmd += (i ? ", best(lambda: " : "best(lambda: ") + expressions[i] + ")";
        cmd += ")\" ";
        cmd += path;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            double t = 0;
            while (std::fscanf(p, "%lf", &t) == 1) times.push_back(t);
            pclose(p);
        }
    }
    unlink(path);
    if (times.size() != expressions.size()) times.clear();
    return times;
}

// Prints "label ratio (ours, python; target)" for each benchmark.
inline void PythonPeer_PrintRatios(const CpuTimeRecorder& rec, const std::vector<double>& py,
                                   const std::vector<std::pair<const char*, double>>& benchmarks)
{
    for (size_t i = 0; i < benchmarks.size(); ++i) {
        const auto& [name, target] = benchmarks[i];
        const auto it = rec.ms.find(name);
        if (i >= py.size() || py[i] <= 0 || it == rec.ms.end()) {
            std::printf("  %-18s (not measured)\n", name);
            continue;
        }
        std::printf("  %-18s %6.2f   (ours %.1f ms, python %.1f ms; target <= %.2f)\n", name, it->second / py[i], it->second,
                    py[i], target);
    }
}
