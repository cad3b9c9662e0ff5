/*
 * Compresses RGBA pixels into a 12-byte little-endian header and a stream of byte operations. The
 * encoder walks the pixels once, compares each with the previous one and with a 64-entry cache of
 * earlier colours, and takes the first operation that fits: run, cache index, three sizes of
 * difference, then the changed channels in full. A decoder has to rebuild the previous pixel and
 * the cache in step, so their start values and the points where they change are part of the
 * format.
 */
#include "tests/support/OwnTexture.h"
#include <cstring>

namespace {
void Put16(std::vector<uint8_t>& out, uint32_t v) { out.push_back(uint8_t(v)); out.push_back(uint8_t(v >> 8)); }
void Put32(std::vector<uint8_t>& out, uint32_t v) { Put16(out, v & 0xFFFF); Put16(out, v >> 16); }
// Range of a signed number of that many bits: 2 bits hold -2..1, 5 bits -16..15.
bool Fits(int v, int bits) { return v >= -(1 << (bits - 1)) && v < (1 << (bits - 1)); }
// Differences wrap modulo 256, so a step from 255 to 0 counts as +1.
int Wrap(int d) { return int(int8_t(uint8_t(d))); }
} // namespace

// Width and height must fit 16 bits, as higher bits are lost; the stream is copied unchecked.
std::vector<uint8_t> OwnTexture_Raw(int width, int height, const std::vector<uint8_t>& stream)
{
    std::vector<uint8_t> out;
    out.insert(out.end(), {'f', 'i', 'o', 'q'});
    Put16(out, uint32_t(width));
    Put16(out, uint32_t(height));
    Put32(out, uint32_t(stream.size()));
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

std::vector<uint8_t> OwnTexture_Encode(const uint8_t* pixels, int width, int height)
{
    std::vector<uint8_t> s;
    uint8_t cache[64][4] = {};
    uint8_t p[4] = {0, 0, 0, 255};
    const int64_t n = int64_t(width) * height;
    int64_t run = 0;
    auto flush = [&] {
        while (run > 0) {
            if (run <= 32) {
                s.push_back(uint8_t(0x40 | (run - 1)));
                run = 0;
            } else {
                // Longer runs keep run - 33 in 13 bits, so one operation covers at most 8224
                // pixels. A run of 100 gives 67, the bytes 0x60 0x43.
                int64_t r = run > 8224 ? 8224 : run;
                const int v = int(r - 33);
                s.push_back(uint8_t(0x60 | (v >> 8)));
                s.push_back(uint8_t(v & 255));
                run -= r;
            }
        }
    };
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t* q = pixels + i * 4;
        if (memcmp(q, p, 4) == 0) {
            ++run;
            continue;
        }
        // The pending run covers earlier pixels, so it must be written before this pixel's
        // operation.
        flush();
        const int slot = (q[0] ^ q[1] ^ q[2] ^ q[3]) & 63;
        if (memcmp(cache[slot], q, 4) == 0) {
            s.push_back(uint8_t(slot));
            memcpy(p, q, 4);
            continue;
        }
        const int dr = Wrap(q[0] - p[0]), dg = Wrap(q[1] - p[1]), db = Wrap(q[2] - p[2]), da = Wrap(q[3] - p[3]);
        if (da == 0 && Fits(dr, 2) && Fits(dg, 2) && Fits(db, 2)) {
            // Differences of +1, -1 and 0 give 0x80 | 0x10 | 0x0C | 0 = 0x9C.
            s.push_back(uint8_t(0x80 | (dr & 3) << 4 | (dg & 3) << 2 | (db & 3)));
        } else if (da == 0 && Fits(dr, 5) && Fits(dg, 4) && Fits(db, 4)) {
            s.push_back(uint8_t(0xC0 | (dr & 31)));
            s.push_back(uint8_t((dg & 15) << 4 | (db & 15)));
        } else if (Fits(dr, 5) && Fits(dg, 5) && Fits(db, 5) && Fits(da, 5)) {
            const int r = dr & 31, g = dg & 31, b = db & 31, a = da & 31;
            s.push_back(uint8_t(0xE0 | r >> 1));
            s.push_back(uint8_t((r & 1) << 7 | g << 2 | b >> 3));
            s.push_back(uint8_t((b & 7) << 5 | a));
        } else {
            // Changed channels follow as plain values, not differences. At least one flag is set,
            // since an equal pixel has already joined the run.
            uint8_t flags = 0xF0;
            if (dr) flags |= 8;
            if (dg) flags |= 4;
            if (db) flags |= 2;
            if (da) flags |= 1;
            s.push_back(flags);
            for (int c = 0; c < 4; ++c)
                if (flags & (8 >> c)) s.push_back(q[c]);
        }
        memcpy(p, q, 4);
        memcpy(cache[slot], q, 4);
    }
    flush();
    return OwnTexture_Raw(width, height, s);
}
