// The sound chunks of test games and the audio groups' data files: SOND
// entries (+0 name, +4 type code, +12 file name, +20 f32 gain, +28 group,
// +32 index in the group, +36 f32 duration), AGRP entries (name, file), AUDO
// (count, offsets, each entry a u32 length and a WAV image or Ogg bytes),
// and group data files ("AUDO" at byte 8, its length at 12, the count at 16,
// the entry offsets from 20). Header-only.
#pragma once
#include "tests/support/GameWriter.h"
#include "tests/support/WavWriter.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

struct WriterSound {
    bool empty = false;          // an entry offset of 0
    std::string name = "snd";
    int32_t type = 101;          // 101 WAV in memory, 102 Ogg in memory, 103 Ogg decoded at load, 1..100 streamed
    std::string file;            // "" writes the offset 0
    float gain = 1.0f;
    int32_t group = 0;
    int32_t index = 0;           // index in the group's data
    float duration = 1.0f;
};

struct WriterAudioGroup {
    bool empty = false;
    std::string name = "audiogroup_default";
    std::string file = "";
};

namespace SoundWriterDetail {
inline void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
}
inline void PutF(std::vector<uint8_t>& b, float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    Put32(b, u);
}
} // namespace SoundWriterDetail

inline std::vector<uint8_t> SoundWriter_SoundBody(const std::vector<WriterSound>& sounds, std::vector<CGameWriter::ChunkFix>& fixes)
{
    std::vector<uint8_t> b;
    SoundWriterDetail::Put32(b, uint32_t(sounds.size()));
    const size_t table = b.size();
    for (size_t i = 0; i < sounds.size(); ++i) SoundWriterDetail::Put32(b, 0);
    for (size_t i = 0; i < sounds.size(); ++i) {
        const WriterSound& s = sounds[i];
        if (s.empty) continue;
        fixes.push_back({uint32_t(table + 4 * i), false, "", uint32_t(b.size())});
        fixes.push_back({uint32_t(b.size()), true, s.name, 0});
        SoundWriterDetail::Put32(b, 0);
        SoundWriterDetail::Put32(b, uint32_t(s.type));
        SoundWriterDetail::Put32(b, 0);
        if (!s.file.empty()) fixes.push_back({uint32_t(b.size()), true, s.file, 0});
        SoundWriterDetail::Put32(b, 0);
        SoundWriterDetail::Put32(b, 0);
        SoundWriterDetail::PutF(b, s.gain);
        SoundWriterDetail::Put32(b, 0);
        SoundWriterDetail::Put32(b, uint32_t(s.group));
        SoundWriterDetail::Put32(b, uint32_t(s.index));
        SoundWriterDetail::PutF(b, s.duration);
    }
    return b;
}

inline std::vector<uint8_t> SoundWriter_GroupBody(const std::vector<WriterAudioGroup>& groups, std::vector<CGameWriter::ChunkFix>& fixes)
{
    std::vector<uint8_t> b;
    SoundWriterDetail::Put32(b, uint32_t(groups.size()));
    const size_t table = b.size();
    for (size_t i = 0; i < groups.size(); ++i) SoundWriterDetail::Put32(b, 0);
    for (size_t i = 0; i < groups.size(); ++i) {
        if (groups[i].empty) continue;
        fixes.push_back({uint32_t(table + 4 * i), false, "", uint32_t(b.size())});
        fixes.push_back({uint32_t(b.size()), true, groups[i].name, 0});
        SoundWriterDetail::Put32(b, 0);
        fixes.push_back({uint32_t(b.size()), true, groups[i].file, 0});
        SoundWriterDetail::Put32(b, 0);
    }
    return b;
}

// Entries: each a data image (WAV or Ogg); an empty one writes the offset 0.
inline std::vector<uint8_t> SoundWriter_DataBody(const std::vector<std::vector<uint8_t>>& entries,
                                                 std::vector<CGameWriter::ChunkFix>& fixes)
{
    std::vector<uint8_t> b;
    SoundWriterDetail::Put32(b, uint32_t(entries.size()));
    const size_t table = b.size();
    for (size_t i = 0; i < entries.size(); ++i) SoundWriterDetail::Put32(b, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].empty()) continue;
        while (b.size() % 4) b.push_back(0);
        fixes.push_back({uint32_t(table + 4 * i), false, "", uint32_t(b.size())});
        SoundWriterDetail::Put32(b, uint32_t(entries[i].size()));
        b.insert(b.end(), entries[i].begin(), entries[i].end());
    }
    return b;
}

// Sets SOND, AGRP and AUDO of the writer.
inline void SoundWriter_Write(CGameWriter& writer, const std::vector<WriterSound>& sounds, const std::vector<WriterAudioGroup>& groups,
                              const std::vector<std::vector<uint8_t>>& data)
{
    std::vector<CGameWriter::ChunkFix> fixes;
    std::vector<uint8_t> body = SoundWriter_SoundBody(sounds, fixes);
    writer.SetChunkWithFixes("SOND", body, fixes);
    fixes.clear();
    body = SoundWriter_GroupBody(groups, fixes);
    writer.SetChunkWithFixes("AGRP", body, fixes);
    fixes.clear();
    body = SoundWriter_DataBody(data, fixes);
    writer.SetChunkWithFixes("AUDO", body, fixes);
}

// An audio group's data file: 8 bytes not read, "AUDO", the length of what
// follows, the count, the offsets (from the file's start), then the entries.
inline std::vector<uint8_t> SoundWriter_GroupFile(const std::vector<std::vector<uint8_t>>& entries)
{
    std::vector<uint8_t> b = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'U', 'D', 'O', 0, 0, 0, 0};
    SoundWriterDetail::Put32(b, uint32_t(entries.size()));
    const size_t table = b.size();
    for (size_t i = 0; i < entries.size(); ++i) SoundWriterDetail::Put32(b, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].empty()) continue;
        while (b.size() % 4) b.push_back(0);
        const uint32_t at = uint32_t(b.size());
        std::memcpy(&b[table + 4 * i], &at, 4);
        SoundWriterDetail::Put32(b, uint32_t(entries[i].size()));
        b.insert(b.end(), entries[i].begin(), entries[i].end());
    }
    const uint32_t length = uint32_t(b.size() - 16);
    std::memcpy(&b[12], &length, 4);
    const uint32_t form = uint32_t(b.size() - 8);
    std::memcpy(&b[4], &form, 4);
    return b;
}

// A sine of the frequency and amplitude (of full scale), 16-bit, with the
// channel count's copies of each sample.
inline std::vector<int16_t> SoundWriter_Sine(double frequency, double amplitude, int rate, double seconds, int channels = 1)
{
    const size_t frames = size_t(rate * seconds);
    std::vector<int16_t> out(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i) {
        const int16_t v = int16_t(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * frequency * double(i) / rate)));
        for (int c = 0; c < channels; ++c) out[i * size_t(channels) + size_t(c)] = v;
    }
    return out;
}
