// Image headers and raw / DDS level spans, read within the image's length.
#include "Files/Graphics_API/DirectX11/TextureImage.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"

#include <cstring>

namespace {

constexpr uint32_t DDS_HEADER_BYTES = 128;       // "DDS " + the 124-byte header
constexpr uint32_t DDS_DX10_HEADER_BYTES = 148;  // + the 20-byte extension
constexpr uint32_t DXGI_FORMAT_BC7_UNORM = 98;
constexpr uint32_t RAW_HEADER_BYTES = 16;

// The number is put together byte by byte, so it reads the same on any host byte order and at
// unaligned offsets.
uint32_t LE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t LE16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]); }
uint32_t BE16(const uint8_t* p) { return uint32_t(p[0]) << 8 | uint32_t(p[1]); }

// The raw and DDS tags are settled here, and only other bytes go on to Image_KindOf. The length
// test comes first because both comparisons read four bytes.
int32_t KindOf(const uint8_t* b, uint64_t n)
{
    if (n < 4) return TEXTURE_IMAGE_NONE;
    if (std::memcmp(b, "RAW ", 4) == 0) return TEXTURE_IMAGE_RAW;
    if (std::memcmp(b, "DDS ", 4) == 0) return TEXTURE_IMAGE_DDS;
    switch (Image_KindOf(b, int64_t(n))) {
    case IMAGE_FILE_GIF: return TEXTURE_IMAGE_GIF;
    case IMAGE_FILE_PNG: return TEXTURE_IMAGE_PNG;
    case IMAGE_FILE_OWN: return TEXTURE_IMAGE_OWN;
    case IMAGE_FILE_JPEG: return TEXTURE_IMAGE_JPEG;
    case IMAGE_FILE_NONE: break;
    }
    return TEXTURE_IMAGE_NONE;
}

// Width and height from a JPEG's first start-of-frame marker.
bool JpegSize(const uint8_t* b, uint64_t n, uint32_t* w, uint32_t* h)
{
    // Starts past the two-byte start-of-image marker. At the top of each pass i stands on a
    // marker's 0xFF; after the marker is taken it stands on the segment's length.
    uint64_t i = 2;
    while (i + 1 < n) {
        if (b[i] != 0xFF) return false;
        uint8_t m = b[i + 1];
        // Moves on by one byte only, since the second 0xFF may itself begin the real marker.
        if (m == 0xFF) { ++i; continue; }  // fill byte
        i += 2;
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // no length
        if (m == 0xD9 || m == 0xDA) return false;  // image data before any frame header
        if (i + 2 > n) return false;
        uint32_t len = BE16(b + i);
        if (len < 2) return false;
        // C0 to CF are frame headers, except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // coding conditions), which carry no size.
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            // Seven bytes are needed from i: length (2), sample precision (1), height (2) and
            // width (2).
            if (len < 7 || i + 7 > n) return false;
            *h = BE16(b + i + 3);
            *w = BE16(b + i + 5);
            return true;
        }
        // The length counts its own two bytes, so a segment with length 16 at i = 4 leads to the
        // next marker at 20. A length running past the end stops the loop, and the result is
        // false.
        i += len;
    }
    return false;
}

// DDS format code from the pixel format (0: none the runtime can use).
int32_t DdsFormat(const uint8_t* b, uint64_t n, uint32_t* dataOffset)
{
    *dataOffset = DDS_HEADER_BYTES;
    // The pixel format block must give its own size as 32 and have just the four-character-code
    // flag set; otherwise there is no code to compare below.
    if (LE32(b + 76) != 32 || LE32(b + 80) != 4) return 0;
    if (std::memcmp(b + 84, "DXT5", 4) == 0) return 5;
    if (std::memcmp(b + 84, "DX10", 4) == 0) {
        *dataOffset = DDS_DX10_HEADER_BYTES;
        // A cut-off extension gives -1, not 0: callers turn -1 into the 1 x 1 error image, while 0
        // means a readable header with an unusable format.
        if (n < DDS_DX10_HEADER_BYTES) return -1;
        return LE32(b + 128) == DXGI_FORMAT_BC7_UNORM ? 16 : 6;
    }
    return 0;
}

// Levels of a full chain down to 1 x 1.
int32_t ChainLength(uint32_t w, uint32_t h)
{
    // Counts halvings of the longer side, rounding down: 300 x 200 goes 300, 150, 75, 37, 18, 9,
    // 4, 2, 1, which is 9 levels.
    uint32_t m = w > h ? w : h;
    int32_t n = 1;
    while (m > 1) { m >>= 1; ++n; }
    return n;
}

// The kind found earlier is kept. Format and level count are overwritten because a DDS header may
// have set both before its size was refused.
void SetError(TextureImageInfo* out)
{
    DebugConsole.Output("an error occured\n");
    out->headerError = true;
    out->width = out->height = 1;
    out->format = 6;
    out->bitsPerPixel = 32;
    out->mipLevels = 0;
}

// Offset and size of the level stay 0, so nothing in the image is referred to; readImage supplies
// a zeroed texel when it sees the error flag. The pitch is one four-byte texel.
void ErrorPixels(TextureImagePixels* out)
{
    *out = TextureImagePixels();
    out->error = true;
    out->format = 6;
    out->width = out->height = 1;
    out->levelCount = 1;
    out->levels[0].width = out->levels[0].height = 1;
    out->levels[0].rowPitch = 4;
}

// A result of 0 also means "not a block format", and the size functions below choose their formula
// by it.
int32_t BlockBytes(int32_t format)
{
    switch (format) {
    case 1: case 2: return 8;
    case 3: case 4: case 5: case 16: return 16;
    default: return 0;
    }
}

int32_t PixelBytes(int32_t format)
{
    switch (format) {
    case 6: case 8: case 10: return 4;
    case 9: case 11: case 13: return 2;
    case 14: return 8;
    case 15: return 16;
    default: return 1;
    }
}

} // namespace

uint64_t TextureImage_RowBytes(int32_t format, int64_t width)
{
    if (width < 1) return 0;
    uint64_t bytes;
    // Block formats round up to whole blocks: width 5 in format 5 is 2 blocks, 32 bytes, while in
    // format 6 it is 20 bytes.
    const bool over = BlockBytes(format)
                          ? __builtin_mul_overflow(uint64_t((width + 3) / 4), uint64_t(BlockBytes(format)), &bytes)
                          : __builtin_mul_overflow(uint64_t(width), uint64_t(PixelBytes(format)), &bytes);
    return over ? UINT64_MAX : bytes;
}

uint64_t TextureImage_LevelBytes(int32_t format, int64_t width, int64_t height)
{
    if (width < 1 || height < 1) return 0;
    const uint64_t rows = BlockBytes(format) ? uint64_t((height + 3) / 4) : uint64_t(height);
    // A size that does not fit in 64 bits saturates, so that no image and
    // no allocation can hold it.
    uint64_t bytes;
    // A saturated row stays saturated: times one row it is still UINT64_MAX, and times more it
    // overflows.
    if (__builtin_mul_overflow(TextureImage_RowBytes(format, width), rows, &bytes)) return UINT64_MAX;
    return bytes;
}

bool TextureImage_ReadHeader(const uint8_t* b, uint64_t n, TextureImageInfo* out)
{
    *out = TextureImageInfo();
    if (!b) return false;
    const int32_t kind = KindOf(b, n);
    if (kind == TEXTURE_IMAGE_NONE) return false;
    out->kind = kind;

    uint32_t w = 0, h = 0;
    bool ok = false;
    // Stands for the kinds that are decoded to RGBA; raw and DDS replace it below.
    out->format = 6;
    switch (kind) {
    case TEXTURE_IMAGE_RAW:
        ok = n >= RAW_HEADER_BYTES;
        if (ok) {
            w = LE32(b + 4);
            h = LE32(b + 8);
            out->format = LE32(b + 12) == 1 ? 11 : 6;
        }
        break;
    case TEXTURE_IMAGE_GIF:
        ok = n >= 10 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F';
        if (ok) { w = LE16(b + 6); h = LE16(b + 8); }
        break;
    case TEXTURE_IMAGE_PNG:
        // Signature, then the first chunk, which must be the image header.
        ok = n >= 24 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0 && std::memcmp(b + 12, "IHDR", 4) == 0;
        if (ok) { w = BE32(b + 16); h = BE32(b + 20); }
        break;
    case TEXTURE_IMAGE_OWN:
        ok = n >= 8;
        if (ok) { w = LE16(b + 4); h = LE16(b + 6); }
        break;
    case TEXTURE_IMAGE_JPEG:
        ok = JpegSize(b, n, &w, &h);
        break;
    case TEXTURE_IMAGE_DDS: {
        ok = n >= DDS_HEADER_BYTES && LE32(b + 4) == 124;
        if (!ok) break;
        h = LE32(b + 12);
        w = LE32(b + 16);
        uint32_t dataOffset;
        int32_t format = DdsFormat(b, n, &dataOffset);
        if (format < 0) { ok = false; break; }
        out->format = format;
        const uint32_t mips = LE32(b + 28);
        // A count of 0 or 1 leaves mipLevels at 0. A larger one is capped by the full chain, so
        // 256 x 256 claiming 20 levels gets 9.
        if (mips > 1 && w && h) {
            const int32_t chain = ChainLength(w, h);
            out->mipLevels = mips < uint32_t(chain) ? int32_t(mips) : chain;
        }
        break;
    }
    default:
        break;
    }
    // Sizes beyond 31 bits cannot be a texture's s32 size.
    if (!ok || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) {
        SetError(out);
        return true;
    }
    // Must follow the error test: a header that failed early also leaves both sizes 0 and would
    // pass for no image. The reset takes back the kind set above.
    if (w == 0 || h == 0) {
        *out = TextureImageInfo();
        return false;
    }
    out->width = int32_t(w);
    out->height = int32_t(h);
    out->bitsPerPixel = out->format == 6 ? 32 : 16;
    return true;
}

// Parses the header again by the same rules as TextureImage_ReadHeader. The two must agree,
// because GPUTexture_CreateFromImage takes the texture's size from that one and readImage the
// pixels from this one.
bool TextureImage_GetPixels(const uint8_t* b, uint64_t n, TextureImagePixels* out)
{
    *out = TextureImagePixels();
    if (!b) return false;
    const int32_t kind = KindOf(b, n);
    if (kind != TEXTURE_IMAGE_RAW && kind != TEXTURE_IMAGE_DDS) return false;

    uint32_t w, h, dataOffset;
    int32_t format;
    int32_t levels = 1;
    if (kind == TEXTURE_IMAGE_RAW) {
        if (n < RAW_HEADER_BYTES) { ErrorPixels(out); return true; }
        w = LE32(b + 4);
        h = LE32(b + 8);
        format = LE32(b + 12) == 1 ? 11 : 6;
        dataOffset = RAW_HEADER_BYTES;
    } else {
        if (n < DDS_HEADER_BYTES || LE32(b + 4) != 124) { ErrorPixels(out); return true; }
        h = LE32(b + 12);
        w = LE32(b + 16);
        format = DdsFormat(b, n, &dataOffset);
        if (format < 0) { ErrorPixels(out); return true; }
        if (format == 0) return false;
        const uint32_t mips = LE32(b + 28);
        if (mips > 1 && w && h) {
            const int32_t chain = ChainLength(w, h);
            levels = mips < uint32_t(chain) ? int32_t(mips) : chain;
            // The level array is fixed, and a side of 65536 already has a chain of 17.
            if (levels > TEXTURE_IMAGE_MAX_LEVELS) levels = TEXTURE_IMAGE_MAX_LEVELS;
        }
    }
    if (w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) { ErrorPixels(out); return true; }
    if (w == 0 || h == 0) return false;

    const uint64_t base = TextureImage_LevelBytes(format, w, h);
    // The subtraction cannot wrap, as the checks above ensure that the header fits in n. A
    // saturated base is larger than any remainder and ends here too.
    if (n - dataOffset < base) {
        DebugConsole.Output("an error occured\n");
        ErrorPixels(out);
        return true;
    }
    out->format = format;
    out->width = int32_t(w);
    out->height = int32_t(h);
    uint64_t at = dataOffset;
    uint32_t lw = w, lh = h;
    // Levels lie back to back, largest first. For format 5 at 8 x 8 behind a 128-byte header they
    // start at 128, 192, 208 and 224, with sizes 64, 16, 16 and 16.
    for (int32_t i = 0; i < levels; ++i) {
        const uint64_t size = TextureImage_LevelBytes(format, lw, lh);
        // A level that does not fit ends the chain: the device gets the
        // levels that are whole.
        const uint64_t pitch = TextureImage_RowBytes(format, lw);
        // Since at never passes n, comparing with the remainder avoids the overflow that at + size
        // could have. The pitch must fit the 32-bit rowPitch.
        if (size > n - at || pitch > 0xFFFFFFFFu) break;
        TextureImageLevel& l = out->levels[out->levelCount++];
        l.offset = at;
        l.size = size;
        l.width = int32_t(lw);
        l.height = int32_t(lh);
        l.rowPitch = uint32_t(pitch);
        at += size;
        lw = (lw + 1) / 2;
        lh = (lh + 1) / 2;
    }
    return true;
}
