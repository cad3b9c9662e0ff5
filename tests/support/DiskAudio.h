// What SDL's disk audio driver wrote during a game, read in the format the
// device's log line names, cut at its silences and measured with sox.
#pragma once
#include "tests/support/Command.h"
#include "tests/support/VantorRun.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

struct DiskOutput {
    int rate = 0, channels = 0;
    std::vector<float> samples;   // interleaved
    size_t Frames() const { return channels ? samples.size() / size_t(channels) : 0; }
};

// The output's format is the one the device's log line names.
inline DiskOutput ReadDiskOutput(const std::string& path, const std::string& log)
{
    DiskOutput out;
    const size_t at = log.find("Audio output: ");
    if (at == std::string::npos) return out;
    unsigned format = 0;
    int block = 0;
    if (std::sscanf(log.c_str() + at, "Audio output: %d Hz, %d channel(s), format 0x%X, %d frames", &out.rate, &out.channels,
                    &format, &block) != 4)
        return out;
    const std::string bytes = Vantor_ReadFile(path);
    // The library's format words: float or 16-bit samples, mono or stereo.
    if (format == 0x10010 || format == 0x10011) {
        out.samples.resize(bytes.size() / 4);
        std::memcpy(out.samples.data(), bytes.data(), out.samples.size() * 4);
    } else if (format == 0x1101 || format == 0x1103) {
        out.samples.resize(bytes.size() / 2);
        for (size_t i = 0; i < out.samples.size(); ++i) {
            int16_t s;
            std::memcpy(&s, bytes.data() + 2 * i, 2);
            out.samples[i] = float(s) / 32768.0f;
        }
    }
    return out;
}

// The sounding stretches: runs of frames separated by at least `gap` frames
// whose every channel stays below the threshold.
inline std::vector<std::pair<size_t, size_t>> Segments(const DiskOutput& o, size_t gap, float threshold = 1e-4f)
{
    std::vector<std::pair<size_t, size_t>> out;
    size_t start = 0, quiet = 0;
    bool in = false;
    for (size_t f = 0; f < o.Frames(); ++f) {
        bool loud = false;
        for (int c = 0; c < o.channels; ++c) loud = loud || std::fabs(o.samples[f * size_t(o.channels) + size_t(c)]) >= threshold;
        if (loud) {
            if (!in) start = f;
            in = true;
            quiet = 0;
        } else if (in && ++quiet >= gap) {
            out.push_back({start, f - quiet + 1});
            in = false;
        }
    }
    if (in) out.push_back({start, o.Frames() - quiet});
    return out;
}

inline std::string SoxOutput(const std::string& args)
{
    return Command_Output("sox " + args + " 2>&1");
}
inline double SoxValue(const std::string& stat, const std::string& key)
{
    const size_t at = stat.find(key);
    if (at == std::string::npos) return -1;
    return std::atof(stat.c_str() + stat.find(':', at) + 1);
}

struct Level {
    double rms = -1, frequency = -1;
};

// One channel of frames [from, to) measured by sox (stat), optionally only
// the window [offset, offset + length) seconds of it (trim).
inline Level Measure(const std::string& dir, const DiskOutput& o, int channel, size_t from, size_t to, double offset = -1, double length = 0)
{
    std::vector<float> mono;
    for (size_t f = from; f < to; ++f) mono.push_back(o.samples[f * size_t(o.channels) + size_t(channel)]);
    const std::string file = dir + "/channel.raw";
    Vantor_WriteFile(dir, "channel.raw",
                     std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(mono.data()),
                                          reinterpret_cast<const uint8_t*>(mono.data()) + mono.size() * 4));
    std::string args = "-t f32 -r " + std::to_string(o.rate) + " -c 1 '" + file + "' -n";
    if (offset >= 0) args += " trim " + std::to_string(offset) + " " + std::to_string(length);
    const std::string stat = SoxOutput(args + " stat");
    return {SoxValue(stat, "RMS     amplitude"), SoxValue(stat, "Rough   frequency")};
}

