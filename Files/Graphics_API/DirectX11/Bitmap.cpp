// In-memory bitmaps: a header block and rows of pixels, made on first lock,
// copied, freed or adopted whole; and the image source of one image, which
// hands out copies of it as bitmaps.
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

int16_t bitsOf(int32_t format)
{
    switch (format) {
    case 1: return 1;
    case 2: return 4;
    case 3: return 8;
    case 4: return 15;
    case 5: return 16;
    case 6: return 24;
    default: return 32;
    }
}

int32_t formatOf(int32_t bits)
{
    switch (bits) {
    case 1: return 1;
    case 4: return 2;
    case 8: return 3;
    case 15: return 4;
    case 16: return 5;
    case 24: return 6;
    default: return 7;
    }
}

int32_t read32(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
int16_t read16(const uint8_t* p)
{
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void write32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
void write16(uint8_t* p, int16_t v) { std::memcpy(p, &v, 2); }

// The header of a block that holds its own size: pixel offset, header size
// 40, width, height, one plane, the bits per pixel, no compression.
void writeHeader(uint8_t* block, int32_t width, int32_t height, int32_t format)
{
    write32(block + 8, CBitmap::kPixelOffset);
    write32(block + 12, 40);
    write32(block + 16, width);
    write32(block + 20, height);
    write16(block + 24, 1);
    write16(block + 26, bitsOf(format));
    write32(block + 28, 0);
}

// What a block's header says, checked against the block's size: the pixel
// offset lies past the header and the rows at the stride fit.
struct Layout {
    int32_t offset = 0, width = 0, height = 0, format = 7;
    int64_t stride = 0;
};
bool readLayout(const uint8_t* block, int64_t size, bool formatFromBits, Layout* out)
{
    if (!block || size < CBitmap::kPixelOffset) return false;
    Layout l;
    l.offset = read32(block + 8);
    l.width = read32(block + 16);
    l.height = read32(block + 20);
    l.format = formatFromBits ? formatOf(read16(block + 26)) : 7;
    if (l.offset < CBitmap::kPixelOffset || l.offset > size || l.width < 0 || l.height < 0) return false;
    l.stride = rowBytes(l.format, l.width);
    if (l.stride * int64_t(l.height) > size - l.offset) return false;
    *out = l;
    return true;
}
} // namespace

CBitmap* Bitmap_Create() { return new CBitmap; }

CBitmap::~CBitmap() { MemoryManager_Free(m_block); }

void CBitmap::recomputeStride() { m_stride = rowBytes(m_format, m_width); }

void CBitmap::setLayout(int32_t* field, int32_t value)
{
    ++m_changes;
    // A block laid out for other rows cannot hold the new ones: the next
    // lock makes one that can.
    if (m_block && *field != value) dropBlock();
    *field = value;
    recomputeStride();
}

void CBitmap::SetWidth(int32_t width) { setLayout(&m_width, width); }
void CBitmap::SetHeight(int32_t height) { setLayout(&m_height, height); }
void CBitmap::SetFormat(int32_t format) { setLayout(&m_format, format); }

void CBitmap::dropBlock()
{
    MemoryManager_Free(m_block);
    m_block = m_pixels = nullptr;
    m_blockSize = 0;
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
        // The whole header, so that the block describes its rows wherever
        // it is handed (a copy reads its size from there).
        writeHeader(m_block, m_width, m_height, m_format);
        m_blockSize = size;
        m_pixels = m_block + kPixelOffset;
    }
    if (rowPixels && row >= 0 && row < m_height) *rowPixels = m_pixels + int64_t(row) * m_stride;
    return m_pixels;
}

void CBitmap::CopyFrom(const CBitmap& other)
{
    if (&other == this) return;
    dropBlock();
    m_width = other.GetWidth();
    m_height = other.GetHeight();
    m_format = other.GetFormat();
    recomputeStride();
    Layout l;
    if (other.m_block && readLayout(other.m_block, other.m_blockSize, true, &l)) {
        m_block = static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(other.m_blockSize), __FILE__, __LINE__, false));
        if (m_block) {
            std::memcpy(m_block, other.m_block, size_t(other.m_blockSize));
            m_blockSize = other.m_blockSize;
            m_pixels = m_block + l.offset;
            m_width = l.width;
            m_height = l.height;
            m_format = l.format;
            m_stride = l.stride;
        }
    }
    ++m_changes;
}

void CBitmap::FreePixels()
{
    dropBlock();
    ++m_changes;
}

bool CBitmap::Attach(uint8_t* block, int64_t size)
{
    Layout l;
    if (!readLayout(block, size, false, &l)) return false;
    dropBlock();
    m_block = block;
    m_blockSize = size;
    m_pixels = block + l.offset;
    m_width = l.width;
    m_height = l.height;
    m_format = 7;
    m_stride = l.stride;
    return true;
}

CImageFrames::~CImageFrames() { Bitmap_DestroyBase(this); }

void Bitmap_DestroyBase(CImageFrames*) {}

CSingleImage::CSingleImage(const uint8_t* rgba, int32_t width, int32_t height)
{
    if (!rgba || width < 0 || height < 0) return;
    const int64_t bytes = int64_t(width) * height * 4;
    if (bytes > INT32_MAX - CBitmap::kPixelOffset) return;
    m_block = static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(bytes + CBitmap::kPixelOffset), __FILE__, __LINE__, true));
    if (!m_block) return;
    writeHeader(m_block, width, height, 7);
    std::memcpy(m_block + CBitmap::kPixelOffset, rgba, size_t(bytes));
    m_frameCount = 1;
}

CSingleImage::~CSingleImage() { MemoryManager_Free(m_block); }

CBitmap* CSingleImage::GetFrame(int32_t index) const { return Bitmap_GetFrame(this, index); }

CBitmap* Bitmap_GetFrame(const CSingleImage* image, int32_t index)
{
    // Negative indices are no frame either.
    if (!image || !image->m_block || index < 0 || index >= image->m_frameCount) return nullptr;
    const int64_t size = int64_t(read32(image->m_block + 16)) * read32(image->m_block + 20) * 4 + CBitmap::kPixelOffset;
    uint8_t* copy = static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(size), __FILE__, __LINE__, false));
    if (!copy) return nullptr;
    std::memcpy(copy, image->m_block, size_t(size));
    CBitmap* b = Bitmap_Create();
    if (!b->Attach(copy, size)) {
        MemoryManager_Free(copy);
        delete b;
        return nullptr;
    }
    return b;
}
