// Sample blocks, and buffers made from RIFF/WAVE images in memory.
#include "QVAL/src/QVOpenAL/QVOpenAL.h"

#include <cstring>

// Ties caller-supplied memory to a sample block and turns a WAVE image into an OpenAL buffer. A
// block starts empty with format -1 and gets a usable format once the sample layout is known, so
// the format has to be set after construction. The WAVE path works without blocks: it walks the
// chunks of the image, remembers the layout from the format chunk and uploads the first data
// chunk. A returned id of 0 means failure.
void SampleBlock::Construct(uint8_t* data, uint64_t capacity, int32_t bufferId)
{
    m_data = data;
    m_capacity = capacity;
    m_used = 0;
    m_markers.clear();
    m_bufferId = bufferId;
    m_sampleRate = 0;
    m_format = -1;
}

// Looks the AL format up by channel count (row) and sample width (column): 2 channels of 2 bytes
// give row 1, column 1, so 0x1103. The rate is stored even when no format fits.
void SampleBlock::SetFormat(int32_t sampleRate, int32_t channels, int32_t bytesPerSample)
{
    m_sampleRate = sampleRate;
    static const int32_t kFormats[6][4] = {
        {0x1100, 0x1101, 0x10010, 0x10012}, {0x1102, 0x1103, 0x10011, 0x10013}, {0x1204, 0x1205, 0x1206, -1},
        {0x120A, 0x120B, 0x120C, -1},       {0x120D, 0x120E, 0x120F, -1},       {0x1210, 0x1211, 0x1212, -1},
    };
    int row = -1, column = -1;
    switch (channels) {
    case 1: row = 0; break;
    case 2: row = 1; break;
    case 4: row = 2; break;
    case 6: row = 3; break;
    case 7: row = 4; break;
    case 8: row = 5; break;
    default: break;
    }
    switch (bytesPerSample) {
    case 1: column = 0; break;
    case 2: column = 1; break;
    case 4: column = 2; break;
    case 8: column = 3; break;
    default: break;
    }
    // Unknown layouts and the table's own -1 entries, such as 4 channels of 8 bytes, end in the
    // same -1, so one check reports both.
    m_format = row < 0 || column < 0 ? -1 : kFormats[row][column];
    if (m_format == -1) QVAL_Log(2, "Error: Failed to set buffer format\n");
}

namespace {
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

uint32_t makeBuffer(const uint8_t* data, uint64_t size, int channels, int bits, uint32_t rate)
{
    uint32_t format;
    if (channels == 1 && bits == 8) format = AL_FORMAT_MONO8;
    else if (channels == 1 && bits == 16) format = AL_FORMAT_MONO16;
    else if (channels == 2 && bits == 8) format = AL_FORMAT_STEREO8;
    else if (channels == 2 && bits == 16) format = AL_FORMAT_STEREO16;
    else return 0;
    // Size and rate are passed on as signed 32-bit values; anything larger would turn negative in
    // the casts.
    if (size == 0 || size > 0x7FFFFFFF || rate == 0 || rate > 0x7FFFFFFF) return 0;
    uint32_t id = 0;
    qvalGenBuffers(1, &id);
    if (qvalGetError() != 0 || id == 0) return 0;
    qvalBufferData(id, format, data, int32_t(size), int32_t(rate));
    if (qvalGetError() != 0) {
        // Not left behind as an empty buffer nobody names.
        qvalDeleteBuffers(1, &id);
        return 0;
    }
    return id;
}
} // namespace

uint32_t Buffer_CreateFromWavImage(const uint8_t* bytes, uint64_t size)
{
    // "RIFF", its size and "WAVE" must all be there before anything is read.
    if (!bytes || size < 12) return 0;
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return 0;
    uint64_t pos = 12;
    bool haveFormat = false;
    int channels = 0, bits = 0;
    uint32_t rate = 0;
    while (pos < size) {
        // Every chunk needs an 8-byte header, so a shorter remainder before any data chunk rejects
        // the image.
        if (size - pos < 8) return 0;
        const uint8_t* header = bytes + pos;
        const uint64_t chunkSize = le32(header + 4);
        const uint64_t body = pos + 8;
        // Sizes compared in 64 bits: a chunk cannot wrap past the end.
        if (chunkSize > size - body) return 0;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (chunkSize < 16 || le16(bytes + body) != 1) return 0;
            channels = le16(bytes + body + 2);
            rate = le32(bytes + body + 4);
            bits = le16(bytes + body + 14);
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            // Samples cannot be interpreted before their layout is known, so the format chunk must
            // come first.
            if (!haveFormat) return 0;
            return makeBuffer(bytes + body, chunkSize, channels, bits, rate);
        }
        // Chunks start on even offsets: a 5-byte body at 20 puts the next header at 26.
        pos = body + chunkSize + (chunkSize & 1);
    }
    return 0;
}
