// In-memory bitmaps: a header block and rows of pixels, made on first lock.
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Platform/MemoryManager.h"

#include <climits>
#include <cstring>

namespace {
// Row bytes of a format at a width; formats below a byte per pixel round up.
int64_t rowBytes(int32_t format, int64_t width)
{
    switch (format) {
    case 1: return (width + 7) / 8;
    case 2: return (width + 1) / 2;
    case 3: return width;
    case 4: case 5: return width * 2;
    case 6: return width * 3;
    default: return width * 4;
    }
}
} // namespace

CBitmap* Bitmap_Create() { return new CBitmap; }

CBitmap::~CBitmap() { MemoryManager_Free(m_block); }

void CBitmap::recomputeStride() { m_stride = rowBytes(m_format, m_width); }

void CBitmap::SetWidth(int32_t width)
{
    m_width = width;
    recomputeStride();
}

void CBitmap::SetHeight(int32_t height)
{
    m_height = height;
    recomputeStride();
}

void CBitmap::SetFormat(int32_t format)
{
    m_format = format;
    recomputeStride();
}

uint8_t* CBitmap::Lock(int32_t row, uint8_t** rowPixels, int64_t* stride)
{
    if (rowPixels) *rowPixels = nullptr;
    if (stride) *stride = m_stride;
    if (!m_block) {
        // The block's size and the pixel offset are 32-bit header fields.
        if (m_stride < 0 || m_height < 0 || (m_height > 0 && m_stride > (INT32_MAX - kPixelOffset) / m_height)) return nullptr;
        const int64_t size = m_stride * m_height + kPixelOffset;
        m_block = static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(size), __FILE__, __LINE__, true));
        if (!m_block) return nullptr;
        const uint32_t offset = kPixelOffset;
        std::memcpy(m_block + 8, &offset, 4);
        m_pixels = m_block + kPixelOffset;
    }
    if (rowPixels && row >= 0 && row < m_height) *rowPixels = m_pixels + int64_t(row) * m_stride;
    return m_pixels;
}
