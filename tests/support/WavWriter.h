// Builds RIFF/WAVE images in memory: PCM of any channel count and width,
// with extra chunks and odd layouts for the parser's error paths.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct WavChunk {
    std::string id;               // four characters
    std::vector<uint8_t> body;
    int64_t sizeOverride = -1;    // a size field that lies about the body
};

inline void WavWriter_Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void WavWriter_Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A "fmt " chunk body; extra bytes follow the 16 standard ones.
inline WavChunk WavWriter_Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int extraBytes = 0)
{
    WavChunk c{"fmt ", {}};
    WavWriter_Put16(c.body, tag);
    WavWriter_Put16(c.body, channels);
    WavWriter_Put32(c.body, rate);
    WavWriter_Put32(c.body, rate * channels * (bits / 8u));
    WavWriter_Put16(c.body, uint16_t(channels * (bits / 8u)));
    WavWriter_Put16(c.body, bits);
    for (int i = 0; i < extraBytes; ++i) c.body.push_back(0);
    return c;
}

inline WavChunk WavWriter_Data(const std::vector<uint8_t>& samples) { return WavChunk{"data", samples}; }

inline WavChunk WavWriter_Samples16(const std::vector<int16_t>& samples)
{
    WavChunk c{"data", {}};
    for (int16_t s : samples) WavWriter_Put16(c.body, uint16_t(s));
    return c;
}

// "RIFF", the size, "WAVE", then the chunks in order (odd bodies padded).
inline std::vector<uint8_t> WavWriter_Image(const std::vector<WavChunk>& chunks)
{
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const WavChunk& c : chunks) {
        out.insert(out.end(), c.id.begin(), c.id.begin() + 4);
        WavWriter_Put32(out, c.sizeOverride >= 0 ? uint32_t(c.sizeOverride) : uint32_t(c.body.size()));
        out.insert(out.end(), c.body.begin(), c.body.end());
        if (c.body.size() & 1) out.push_back(0);
    }
    const uint32_t riff = uint32_t(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(riff >> (8 * i));
    return out;
}

// A plain 16-bit PCM image.
inline std::vector<uint8_t> WavWriter_Pcm16(uint16_t channels, uint32_t rate, const std::vector<int16_t>& samples)
{
    return WavWriter_Image({WavWriter_Format(1, channels, rate, 16), WavWriter_Samples16(samples)});
}
