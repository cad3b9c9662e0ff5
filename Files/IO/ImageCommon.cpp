/*
 * Gives the decoders one size budget, a pixel allocator that enforces it, and a global texture
 * scale with the averaging that PNG decoding applies for it. The scale is the only state held
 * here, atomic because job workers read it.
 */
#include "Files/IO/Image.h"
#include "Files/IO/ImageInternal.h"
#include "Files/Host/Host.h"
#include "Platform/MemoryManager.h"
#include <atomic>
#include <cstdarg>

namespace {
std::atomic<int32_t> g_TextureGlobalScale{1};
} // namespace

bool Image_SizeAllowed(int64_t width, int64_t height)
{
    // The sides are bounded first, so the product is formed only from values already in range.
    return width >= 1 && height >= 1 && width <= IMAGE_MAX_SIDE && height <= IMAGE_MAX_SIDE
        && width * height <= IMAGE_MAX_PIXELS;
}

int32_t TextureGlobalScale_Get() { return g_TextureGlobalScale.load(std::memory_order_relaxed); }
// Anything below 1 becomes 1, meaning no shrinking. PNG decoding halves once for 2 or 3 and twice
// for 4, while both sides exceed 1.
void    TextureGlobalScale_Set(int32_t scale) { g_TextureGlobalScale.store(scale < 1 ? 1 : scale, std::memory_order_relaxed); }

uint8_t* Image_AllocPixels(int64_t width, int64_t height)
{
    if (!Image_SizeAllowed(width, height)) return nullptr;
    // Not zero-filled: every decoder writes every pixel.
    return static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(width) * uint64_t(height) * 4u, __FILE__, __LINE__, false));
}

void Image_BoxDownscale(int32_t dw, int32_t dh, uint8_t* dst, int32_t sw, int32_t sh, const uint8_t* src)
{
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    // Steps are 16.16 fixed point: 5 columns to 2 give 163840, so x = 1 reads columns 2 and 3.
    // When halving, writes never overtake unread pixels, so source and target may be the same
    // block.
    const int64_t stepX = int64_t(sw) * 65536 / dw;
    const int64_t stepY = int64_t(sh) * 65536 / dh;
    for (int32_t y = 0; y < dh; ++y) {
        int64_t sy = (int64_t(y) * stepY) >> 16;
        // The second row and column stay inside the source (a 1-pixel-high or
        // -wide source averages its only row or column with itself).
        int64_t sy1 = sy + 1 < sh ? sy + 1 : sy;
        const uint8_t* row0 = src + sy * int64_t(sw) * 4;
        const uint8_t* row1 = src + sy1 * int64_t(sw) * 4;
        uint8_t* out = dst + int64_t(y) * dw * 4;
        for (int32_t x = 0; x < dw; ++x) {
            int64_t sx = (int64_t(x) * stepX) >> 16;
            int64_t sx1 = sx + 1 < sw ? sx + 1 : sx;
            for (int c = 0; c < 4; ++c) {
                // The sum is at most 1020, so a quarter of it fits a byte; fractions are dropped.
                unsigned sum = unsigned(row0[sx * 4 + c]) + row0[sx1 * 4 + c] + row1[sx * 4 + c] + row1[sx1 * 4 + c];
                out[x * 4 + c] = uint8_t(sum >> 2);
            }
        }
    }
}

void Image_Log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    DebugConsole.OutputV(format, args);
    va_end(args);
}
