// The animated GIF writer: frames reduced to 256 colours (a fixed colour cube
// or a palette learnt per frame by a small self-organising network), written
// by giflib's encoder.
#include "Files/IO/Image.h"
#include "Files/IO/ImageInternal.h"
#include "Platform/MemoryManager.h"
#include <gif_lib.h>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Builds an animated GIF in memory and writes it out in one pass. GifEncoder_Create opens a giflib
// file with the cube as global map, GifEncoder_AddFrame turns an RGBA image into a screen-sized
// frame of palette indices kept in giflib's record list, and GifEncoder_Finish has WriteFile
// encode those records, the bytes reaching the sink through GifOutput. Cube frames are indexed by
// CubeOf; learnt ones run GifQuantiser's Learn, BuildPalette and Map in that order. Finish uses
// the giflib file up, so frames must be added before it, and GifEncoder_Destroy is still needed
// afterwards.
struct GifEncoder {
    // Null once GifEncoder_Finish has taken the file over; AddFrame and Finish then fail and
    // Destroy just deletes the record.
    GifFileType* gif;
    const ImageSink* sink;   // set while Finish writes
    bool refused;
};

namespace {

// Fixed cube: 8 levels of red, 8 of green, 4 of blue.
GifColorType CubeColour(int index)
{
    // The index is laid out as rrrgggbb, and the colour is the middle of its cell. Index 204 gives
    // 6, 3, 0 and so the colour (207, 111, 31).
    const int i = index >> 5, j = (index >> 2) & 7, k = index & 3;
    GifColorType c;
    c.Red = GifByteType(int((i + 0.5) * 255 / 8));
    c.Green = GifByteType(int((j + 0.5) * 255 / 8));
    c.Blue = GifByteType(int((k + 0.5) * 255 / 4));
    return c;
}

ColorMapObject* MakeCubeMap()
{
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = CubeColour(i);
    return GifMakeMapObject(256, colours);
}

// Inverse of CubeColour's layout, for channels 0 to 255. (200, 100, 50) falls in cell 6, 3, 0,
// which is 6 * 32 + 3 * 4 + 0 = 204.
inline int CubeOf(int r, int g, int b) { return (r * 8 / 256) * 32 + (g * 8 / 256) * 4 + (b * 4 / 256); }

// giflib's output hook: every block goes to the sink. giflib is always told
// the bytes were taken, so it never takes its own error paths half-way; a
// refusal is remembered and fails the whole file.
int GifOutput(GifFileType* gif, const GifByteType* bytes, int count)
{
    GifEncoder* encoder = static_cast<GifEncoder*>(gif->UserData);
    // With no sink set the bytes are dropped without counting as a refusal. After a refusal the
    // sink is not called again, so it never sees a file with a hole in it.
    if (count > 0 && !encoder->refused && encoder->sink
        && !encoder->sink->write(encoder->sink->context, bytes, size_t(count)))
        encoder->refused = true;
    return count;
}

// The learning quantiser. Neurons hold (blue, green, red); neurons 0 and 1 are
// black and white and neuron 2 becomes the first sampled pixel; those three
// never learn.
class GifQuantiser {
public:
    explicit GifQuantiser(int samplingFactor) : m_factor(samplingFactor) {}

    // Needs at least as many pixels as the sampling factor, or no sample is taken and neuron 2
    // stays unset.
    void Learn(const uint32_t* pixels, int64_t n);
    // Rounds the network into a palette sorted by green and builds the
    // green index.
    void BuildPalette(GifColorType* out);
    // Returns a position in the sorted palette BuildPalette wrote, so BuildPalette has to run
    // first.
    int Map(int r, int g, int b) const;

private:
    int Contest(double b, double g, double r);
    static constexpr int kSize = 256, kReserved = 3;
    // The product of the two is 1: a win costs a neuron a bias of 1, in the same units as the
    // colour distance.
    static constexpr double kBeta = 1.0 / 1024.0, kGamma = 1024.0;
    int m_factor;
    double m_net[kSize][3];
    double m_freq[kSize], m_bias[kSize];
    int m_palette[kSize][4];   // b, g, r, neuron
    // For a green value, the position in m_palette where Map starts its search.
    int m_index[256];
};

void GifQuantiser::Learn(const uint32_t* pixels, int64_t n)
{
    const int64_t samples = n / m_factor;
    // The learning rate and radius shrink after this many samples, so about a hundred times over a
    // large frame; the minimum of 1 also keeps the modulo below from dividing by zero.
    int64_t delta = samples / 100;
    if (delta < 1) delta = 1;
    // The step is a prime that does not divide n, so the walk reaches n different pixels before it
    // repeats one, and factor 1 samples each pixel exactly once. For n = 1000 the step is 499 and
    // the positions run 0, 499, 998, 497.
    const int64_t step = (n % 499) ? 499 : (n % 491) ? 491 : (n % 487) ? 487 : 503;
    // Both are fixed point: alpha 1024 is a rate of 1.0, and radius 2048 is 32 neurons after the
    // shift by 6.
    int64_t alpha = 1024, radius = 2048;
    int64_t rad = radius >> 6;
    if (rad <= 1) rad = 0;
    m_net[0][0] = m_net[0][1] = m_net[0][2] = 0;
    m_net[1][0] = m_net[1][1] = m_net[1][2] = 255;
    // The learning neurons start as a grey ramp, from 0 at neuron 3 to just under 254 at neuron
    // 255.
    for (int i = kReserved; i < kSize; ++i) m_net[i][0] = m_net[i][1] = m_net[i][2] = double(i - 3) * 255.0 / 253.0;
    for (int i = 0; i < kSize; ++i) {
        m_freq[i] = 1.0 / kSize;
        m_bias[i] = 0;
    }
    int64_t pos = 0;
    for (int64_t i = 0; i < samples; ++i) {
        const uint32_t p = pixels[pos];
        // Red is in the low byte. The top byte, alpha, is ignored, so transparent pixels train the
        // network by their stored colour.
        const double b = double((p >> 16) & 255), g = double((p >> 8) & 255), r = double(p & 255);
        // The first sample then matches a reserved neuron in the loop below, so it trains nothing
        // but is certain of an exact palette entry.
        if (i == 0) {
            m_net[2][0] = b;
            m_net[2][1] = g;
            m_net[2][2] = r;
        }
        int j = -1;
        for (int k = 0; k < kReserved; ++k) {
            // Exact comparison of doubles works here because the reserved neurons and the samples
            // hold whole numbers from 0 to 255.
            if (m_net[k][0] == b && m_net[k][1] == g && m_net[k][2] == r) {
                j = k;
                break;
            }
        }
        if (j < 0) j = Contest(b, g, r);
        if (j >= kReserved) {
            const double a = double(alpha) / 1024.0;
            m_net[j][0] -= (m_net[j][0] - b) * a;
            m_net[j][1] -= (m_net[j][1] - g) * a;
            m_net[j][2] -= (m_net[j][2] - r) * a;
            if (rad > 0) {
                // Both bounds are exclusive: the lower one stops at 2, which keeps the reserved
                // neurons out of the neighbourhood, and the upper one stops at the end of the
                // network.
                const int64_t hi = j + rad < kSize ? j + rad : kSize;
                const int64_t lo = j - rad > 2 ? j - rad : 2;
                const double rad2 = double(rad * rad);
                for (int64_t d = 0;; ++d) {
                    const int64_t up = j + d + 1, down = j - d - 1;
                    if (up >= hi && down <= lo) break;
                    // The pull fades with distance from the winner. At radius 32 the adjacent
                    // neurons (d = 0) move at the full rate a, and the farthest ones (d = 30) at
                    // 124/1024 of it.
                    const double f = a * (rad2 - double(d * d)) / rad2;
                    if (up < hi) {
                        m_net[up][0] -= (m_net[up][0] - b) * f;
                        m_net[up][1] -= (m_net[up][1] - g) * f;
                        m_net[up][2] -= (m_net[up][2] - r) * f;
                    }
                    if (down > lo) {
                        m_net[down][0] -= (m_net[down][0] - b) * f;
                        m_net[down][1] -= (m_net[down][1] - g) * f;
                        m_net[down][2] -= (m_net[down][2] - r) * f;
                    }
                }
            }
        }
        pos = (pos + step) % n;
        if ((i + 1) % delta == 0) {
            // Integer arithmetic: with factor 10 the divisor is 33, so the first step takes alpha
            // from 1024 to 993. A larger factor means a larger divisor and a slower decay.
            alpha -= alpha / (30 + (m_factor - 1) / 3);
            radius -= radius / 30;
            // The first decay takes radius from 2048 to 1980 and rad from 32 to 30. Once radius is
            // below 128, rad becomes 0 and the winner learns alone.
            rad = radius >> 6;
            if (rad <= 1) rad = 0;
        }
    }
}

// Finds two neurons in one scan: the plain nearest, which is charged for the win, and the nearest
// after bias, which is returned to be trained. Neurons that win often build up a negative bias and
// look farther away, so rarely used ones get their turn and the palette spreads over the colours
// present.
int GifQuantiser::Contest(double b, double g, double r)
{
    double bestDist = 3.4028234663852886e38, bestBiased = 3.4028234663852886e38;
    int best = kReserved, winner = kReserved;
    for (int i = kReserved; i < kSize; ++i) {
        const double dist = std::fabs(m_net[i][0] - b) + std::fabs(m_net[i][1] - g) + std::fabs(m_net[i][2] - r);
        if (dist < bestDist) {
            bestDist = dist;
            best = i;
        }
        // Uses the bias left by earlier samples; this neuron's own update comes after the
        // comparison.
        const double biased = dist - m_bias[i];
        if (biased < bestBiased) {
            bestBiased = biased;
            winner = i;
        }
        // The frequency is a decaying average of how often the neuron is nearest, and the bias
        // grows by that amount for each sample. A neuron nearest at its average rate gains about
        // what it loses on its wins.
        m_freq[i] -= m_freq[i] * kBeta;
        m_bias[i] += m_freq[i] * kBeta * kGamma;
    }
    m_freq[best] += kBeta;
    m_bias[best] -= kBeta * kGamma;
    return winner;
}

void GifQuantiser::BuildPalette(GifColorType* out)
{
    for (int i = 0; i < kSize; ++i) {
        for (int c = 0; c < 3; ++c) {
            int v = int(m_net[i][c] + 0.5);
            // The clamp matters beyond the colour bytes: green is used below as an index into
            // m_index, which has 256 places.
            m_palette[i][c] = v < 0 ? 0 : v > 255 ? 255 : v;
        }
        m_palette[i][3] = i;
    }
    int previous = 0, start = 0;
    for (int i = 0; i < kSize; ++i) {
        int smallest = i;
        for (int j = i + 1; j < kSize; ++j)
            if (m_palette[j][1] < m_palette[smallest][1]) smallest = j;
        // The whole row moves, so the colour channels stay together while sorting by green.
        if (smallest != i)
            for (int c = 0; c < 4; ++c) std::swap(m_palette[i][c], m_palette[smallest][c]);
        const int green = m_palette[i][1];
        if (green != previous) {
            // A green that occurs starts in the middle of its run; a green in a gap starts at the
            // first larger entry. With sorted greens 0, 0, 0, 7, reaching position 3 sets
            // m_index[0] to 1 and m_index[1] to m_index[6] to 3.
            m_index[previous] = (start + i) / 2;
            for (int j = previous + 1; j < green; ++j) m_index[j] = i;
            previous = green;
            start = i;
        }
    }
    // The last run has no larger green after it to close it, so it is closed here, and greens
    // above it start at the last entry.
    m_index[previous] = (start + kSize - 1) / 2;
    for (int j = previous + 1; j < 256; ++j) m_index[j] = kSize - 1;
    for (int k = 0; k < kSize; ++k) {
        out[k].Red = GifByteType(m_palette[k][2]);
        out[k].Green = GifByteType(m_palette[k][1]);
        out[k].Blue = GifByteType(m_palette[k][0]);
    }
}

// Finds the entry with the smallest sum of channel differences by walking up and down from the
// green index. The palette is sorted by green, so once the green difference alone reaches the best
// distance, nothing farther on that side can be nearer and the side is closed.
int GifQuantiser::Map(int r, int g, int b) const
{
    // Larger than the greatest possible distance, 3 * 255 = 765, so the first entry looked at is
    // always taken.
    int bestDist = 1000, best = 0;
    int up = m_index[g], down = up - 1;
    while (up < kSize || down >= 0) {
        if (up < kSize) {
            const int* e = m_palette[up];
            const int dg = e[1] - g;
            if (dg >= bestDist) {
                up = kSize;
            } else {
                // The absolute value of dg is needed on this side too: a green above the palette's
                // largest starts at the last entry, where dg is negative.
                const int dist = std::abs(dg) + std::abs(e[0] - b) + std::abs(e[2] - r);
                if (dist < bestDist) {
                    bestDist = dist;
                    best = up;
                }
                ++up;
            }
        }
        if (down >= 0) {
            const int* e = m_palette[down];
            const int dg = g - e[1];
            if (dg >= bestDist) {
                down = -1;
            } else {
                const int dist = std::abs(dg) + std::abs(e[0] - b) + std::abs(e[2] - r);
                if (dist < bestDist) {
                    bestDist = dist;
                    best = down;
                }
                --down;
            }
        }
    }
    return best;
}

} // namespace

int32_t Gif_CubeIndex(uint32_t colour)
{
    return CubeOf(int(colour & 255), int((colour >> 8) & 255), int((colour >> 16) & 255));
}

GifEncoder* GifEncoder_Create(int32_t width, int32_t height, int32_t backgroundIndex)
{
    if (!Image_SizeAllowed(width, height)) return nullptr;
    GifEncoder* encoder = new GifEncoder{nullptr, nullptr, false};
    int error = 0;
    // The encoder travels as giflib's user data, which is how GifOutput finds the sink. No sink is
    // set until GifEncoder_Finish.
    encoder->gif = EGifOpen(encoder, GifOutput, &error);
    if (!encoder->gif) {
        delete encoder;
        return nullptr;
    }
    GifFileType* gif = encoder->gif;
    gif->SWidth = width;
    gif->SHeight = height;
    gif->SColorResolution = 8;
    // Keeps the low 8 bits, so the index fits the 256-entry map and the memset in
    // GifEncoder_AddFrame; -1 becomes 255.
    gif->SBackGroundColor = backgroundIndex & 255;
    gif->AspectByte = 0;
    gif->SColorMap = MakeCubeMap();
    return encoder;
}

void GifEncoder_Destroy(GifEncoder* encoder)
{
    // After a Finish, gif is null and just the record itself is left to delete.
    if (!encoder) return;
    if (encoder->gif) {
        // Closing writes the trailer: nothing may reach a sink any more.
        encoder->sink = nullptr;
        int error = 0;
        // Closing does not free the frame records.
        GifFreeSavedImages(encoder->gif);
        EGifCloseFile(encoder->gif, &error);
    }
    delete encoder;
}

// The frame covers the whole screen, and (x, y) is the offset into the source: frame pixel (fx,
// fy) reads source pixel (fx + x, fy + y). With x = -10 the ten leftmost columns have no source
// pixel.
int32_t GifEncoder_AddFrame(GifEncoder* encoder, const uint8_t* rgba, int32_t sw, int32_t sh,
                            int32_t x, int32_t y, int32_t delay, int32_t quality)
{
    if (!encoder || !encoder->gif) return -1;
    GifFileType* gif = encoder->gif;
    const int64_t w = gif->SWidth, h = gif->SHeight, n = w * h;
    const bool learnt = quality != 0;
    // 503 pixels is also enough for the coarsest sampling: 503 / 30 gives 16 samples, so Learn
    // always sets neuron 2.
    if (learnt && n < 503) return -1;
    int factor = 10;
    if (quality == 1) factor = 30;
    else if (quality == 3) factor = 1;

    // giflib frees the raster with the C runtime's free.
    GifByteType* raster = static_cast<GifByteType*>(malloc(size_t(n)));
    if (!raster) return -1;
    // In a cube frame, pixels outside the source, or all of them when rgba is null, keep this
    // background index. A learnt frame overwrites the whole raster below.
    memset(raster, gif->SBackGroundColor, size_t(n));
    // Sets the source position even when it returns false; the coordinates may be used as an
    // offset only after a true result. The 64-bit sums cannot overflow for 32-bit offsets.
    auto inside = [&](int64_t fx, int64_t fy, int64_t& sx, int64_t& sy) {
        sx = fx + x;
        sy = fy + y;
        return rgba && sx >= 0 && sy >= 0 && sx < sw && sy < sh;
    };
    ColorMapObject* map = nullptr;
    if (!learnt) {
        for (int64_t fy = 0; fy < h; ++fy) {
            for (int64_t fx = 0; fx < w; ++fx) {
                int64_t sx, sy;
                if (!inside(fx, fy, sx, sy)) continue;
                const uint8_t* p = rgba + (sy * sw + sx) * 4;
                raster[fy * w + fx] = GifByteType(CubeOf(p[0], p[1], p[2]));
            }
        }
        map = MakeCubeMap();
    } else {
        uint32_t* frame = static_cast<uint32_t*>(MemoryManager_Alloc(uint64_t(n) * 4, __FILE__, __LINE__, true));
        if (!frame) {
            free(raster);
            return -1;
        }
        for (int64_t fy = 0; fy < h; ++fy) {
            for (int64_t fx = 0; fx < w; ++fx) {
                int64_t sx, sy;
                if (inside(fx, fy, sx, sy)) memcpy(&frame[fy * w + fx], rgba + (sy * sw + sx) * 4, 4);
            }
        }
        GifQuantiser* quantiser = new GifQuantiser(factor);
        quantiser->Learn(frame, n);
        GifColorType colours[256];
        quantiser->BuildPalette(colours);
        for (int64_t i = 0; i < n; ++i) {
            const uint32_t p = frame[i];
            // Map's result is a position in the same sorted order as colours, so raster and local
            // map agree.
            raster[i] = GifByteType(quantiser->Map(int(p & 255), int((p >> 8) & 255), int((p >> 16) & 255)));
        }
        delete quantiser;
        MemoryManager_Free(frame);
        map = GifMakeMapObject(256, colours);
    }

    // The record takes the raster, the map and the blocks; giflib frees them
    // with the file.
    SavedImage* record = GifMakeSavedImage(gif, nullptr);
    // Until the record exists, the map and raster still belong to this function, so a failure has
    // to free both.
    if (!record) {
        GifFreeMapObject(map);
        free(raster);
        return -1;
    }
    record->ImageDesc.Left = 0;
    record->ImageDesc.Top = 0;
    record->ImageDesc.Width = int(w);
    record->ImageDesc.Height = int(h);
    record->ImageDesc.Interlace = false;
    record->ImageDesc.ColorMap = map;
    record->RasterBits = raster;
    static const GifByteType kLoop[3] = {1, 0, 0};
    // Delay is stored low byte first and cut to 16 bits: 300 becomes 44, 1. The zero flags byte
    // leaves transparency off, so the final 255 names no transparent colour and source alpha has
    // no effect.
    const GifByteType control[4] = {0, GifByteType(delay & 255), GifByteType((delay >> 8) & 255), 255};
    // Every frame carries the loop block (loop count 0: for ever).
    GifAddExtensionBlock(&record->ExtensionBlockCount, &record->ExtensionBlocks, APPLICATION_EXT_FUNC_CODE, 11,
                         reinterpret_cast<unsigned char*>(const_cast<char*>("NETSCAPE2.0")));
    // Has to follow the application block directly, because WriteFile writes a continuation
    // without a leader of its own.
    GifAddExtensionBlock(&record->ExtensionBlockCount, &record->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE, 3,
                         const_cast<unsigned char*>(kLoop));
    GifAddExtensionBlock(&record->ExtensionBlockCount, &record->ExtensionBlocks, GRAPHICS_EXT_FUNC_CODE, 4,
                         const_cast<unsigned char*>(control));
    return 0;
}

namespace {

// The whole file: screen descriptor and global map, then per frame its
// extension blocks, image descriptor, local map and LZW data. (giflib's own
// whole-file writer closes the file without freeing the frame records.)
bool WriteFile(GifFileType* gif)
{
    // Extension blocks need the GIF89 version, and it must be set before the screen descriptor
    // call, which writes the file header.
    EGifSetGifVersion(gif, true);
    // The screen descriptor call keeps its own copy of the map.
    ColorMapObject* map = gif->SColorMap;
    // Detached first, so the old map has a single owner here and is freed exactly once whether or
    // not the call succeeds.
    gif->SColorMap = nullptr;
    const int written = EGifPutScreenDesc(gif, gif->SWidth, gif->SHeight, gif->SColorResolution, gif->SBackGroundColor, map);
    GifFreeMapObject(map);
    if (written == GIF_ERROR) return false;
    for (int i = 0; i < gif->ImageCount; ++i) {
        SavedImage* sp = &gif->SavedImages[i];
        for (int j = 0; j < sp->ExtensionBlockCount; ++j) {
            ExtensionBlock* ep = &sp->ExtensionBlocks[j];
            // A continuation block belongs to the extension before it.
            if (ep->Function != CONTINUE_EXT_FUNC_CODE && EGifPutExtensionLeader(gif, ep->Function) == GIF_ERROR) return false;
            if (EGifPutExtensionBlock(gif, ep->ByteCount, ep->Bytes) == GIF_ERROR) return false;
            // The test on j comes first so that ep[1] is never read past the last block. For the
            // blocks AddFrame makes, a trailer follows the continuation and the graphics block,
            // but not the application block.
            const bool last = j == sp->ExtensionBlockCount - 1 || ep[1].Function != CONTINUE_EXT_FUNC_CODE;
            if (last && EGifPutExtensionTrailer(gif) == GIF_ERROR) return false;
        }
        const GifImageDesc& d = sp->ImageDesc;
        if (EGifPutImageDesc(gif, d.Left, d.Top, d.Width, d.Height, d.Interlace, d.ColorMap) == GIF_ERROR) return false;
        // Rows go from the top in order, which fits the non-interlaced descriptor; the 64-bit
        // offset keeps large frames from overflowing.
        for (int y = 0; y < d.Height; ++y)
            if (EGifPutLine(gif, sp->RasterBits + int64_t(y) * d.Width, d.Width) == GIF_ERROR) return false;
    }
    return true;
}

} // namespace

bool GifEncoder_Finish(GifEncoder* encoder, const ImageSink& sink)
{
    if (!encoder || !encoder->gif) return false;
    encoder->sink = &sink;
    encoder->refused = false;
    GifFileType* gif = encoder->gif;
    // Taken out of the encoder before writing, so the file is closed once, here, and a second
    // Finish returns false.
    encoder->gif = nullptr;
    const bool ok = WriteFile(gif);
    // Must come before the close, which frees the file structure that holds the list of records.
    GifFreeSavedImages(gif);
    // Closing writes the trailer, then frees the file.
    int error = 0;
    // Runs even after a failed write, to release the file. The sink stays set until afterwards
    // because the trailer still has to reach it.
    const bool closed = EGifCloseFile(gif, &error) == GIF_OK;
    encoder->sink = nullptr;
    // Refusals are hidden from giflib, so ok and closed can both be true for a file the sink did
    // not take; the flag is read after the close to cover the trailer as well.
    return ok && closed && !encoder->refused;
}
