// A console reporter that also keeps each benchmark's adjusted real time by
// its registered name, so that a benchmark program can print ours / peer
// ratios after the table.
#pragma once
#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) {
                std::string name = r.benchmark_name();
                for (const char* suffix : {"/min_time:", "/iterations:"}) {
                    const size_t cut = name.find(suffix);   // the name as registered
                    if (cut != std::string::npos) name.erase(cut);
                }
                times[name] = r.GetAdjustedRealTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
};
