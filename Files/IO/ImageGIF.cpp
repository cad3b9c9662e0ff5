// GIF decoding through giflib's record interface: the records up to the
// first image only, so an animation costs no more than its first frame.
#include "Files/IO/Image.h"
#include "Files/IO/ImageInternal.h"
#include "Platform/MemoryManager.h"
#include <gif_lib.h>
#include <cstring>

namespace {

struct GifSource {
    const uint8_t* data;
    size_t size;
    size_t position;
};

// Copies n bytes, or nothing (and 0) when fewer than n are left: giflib then
// fails the read.
int GifReadMemory(GifFileType* gif, GifByteType* out, int n)
{
    GifSource* source = static_cast<GifSource*>(gif->UserData);
    if (n < 0 || size_t(n) > source->size - source->position) return 0;
    memcpy(out, source->data + source->position, size_t(n));
    source->position += size_t(n);
    return n;
}

// In row order, each fully transparent pixel takes the average colour of the
// pixels of its 3 x 3 neighbourhood that have alpha; its alpha stays 0. Only
// pixels with alpha are averaged, and those are never changed, so the pass
// can run in place.
void FillTransparent(uint8_t* pixels, int64_t w, int64_t h)
{
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            uint8_t* p = pixels + (y * w + x) * 4;
            if (p[3] != 0) continue;
            unsigned r = 0, g = 0, b = 0, n = 0;
            for (int64_t yy = y > 0 ? y - 1 : 0; yy <= y + 1 && yy < h; ++yy) {
                for (int64_t xx = x > 0 ? x - 1 : 0; xx <= x + 1 && xx < w; ++xx) {
                    const uint8_t* q = pixels + (yy * w + xx) * 4;
                    if (q[3] == 0) continue;
                    r += q[0];
                    g += q[1];
                    b += q[2];
                    ++n;
                }
            }
            if (n) {
                p[0] = uint8_t(r / n);
                p[1] = uint8_t(g / n);
                p[2] = uint8_t(b / n);
            }
        }
    }
}

uint8_t* Fail(GifFileType* gif, uint8_t* pixels, GifByteType* line)
{
    int error = 0;
    if (gif) DGifCloseFile(gif, &error);
    MemoryManager_Free(line);
    MemoryManager_Free(pixels);
    Image_Log("ReadGIF :: a GIF error occured\n");
    return nullptr;
}

} // namespace

uint8_t* Image_DecodeGIF(const void* data, int64_t size, int32_t* outWidth, int32_t* outHeight, bool fillTransparent)
{
    *outWidth = -1;
    *outHeight = -1;
    if (!data || size < 13 || memcmp(data, "GIF", 3) != 0) return nullptr;
    GifSource source{static_cast<const uint8_t*>(data), size_t(size), 0};
    int error = 0;
    // Reads the signature and the screen descriptor with the global map.
    GifFileType* gif = DGifOpen(&source, GifReadMemory, &error);
    if (!gif) return nullptr;
    const int64_t sw = gif->SWidth, sh = gif->SHeight;
    if (!Image_SizeAllowed(sw, sh)) return Fail(gif, nullptr, nullptr);

    int transparent = -1;
    GifRecordType type;
    for (;;) {
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return Fail(gif, nullptr, nullptr);
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        if (type == TERMINATE_RECORD_TYPE) return Fail(gif, nullptr, nullptr);
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return Fail(gif, nullptr, nullptr);
            // Graphic control block: {length 4, flags, delay (2), transparent index}.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4)
                transparent = (block[1] & 1) ? block[4] : -1;
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return Fail(gif, nullptr, nullptr);
            }
        }
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR) return Fail(gif, nullptr, nullptr);
    const GifImageDesc& image = gif->Image;
    const int64_t iw = image.Width, ih = image.Height;
    if (!Image_SizeAllowed(iw, ih)) return Fail(gif, nullptr, nullptr);
    // An LZW code of at least 2 bits stands for at most 4096 pixels.
    if (iw * ih > int64_t(source.size - source.position) * 4 * 4096) return Fail(gif, nullptr, nullptr);

    uint8_t* pixels = Image_AllocPixels(sw, sh);
    GifByteType* line = static_cast<GifByteType*>(MemoryManager_Alloc(uint64_t(iw), __FILE__, __LINE__, false));
    if (!pixels || !line) return Fail(gif, pixels, line);
    const int64_t left = image.Left, top = image.Top;
    if (left > 0 || top > 0 || left + iw < sw || top + ih < sh) memset(pixels, 0, size_t(sw * sh * 4));

    const ColorMapObject* map = image.ColorMap ? image.ColorMap : gif->SColorMap;
    uint32_t palette[256];
    // Indices past the map are black; without any map the image stays zeros.
    for (int i = 0; i < 256; ++i) palette[i] = 0xFF000000u;
    if (map) {
        const int count = map->ColorCount < 256 ? map->ColorCount : 256;
        for (int i = 0; i < count; ++i) {
            const GifColorType& c = map->Colors[i];
            palette[i] = 0xFF000000u | (uint32_t(c.Blue) << 16) | (uint32_t(c.Green) << 8) | c.Red;
        }
    } else {
        for (int i = 0; i < 256; ++i) palette[i] = 0;
    }
    if (transparent >= 0) palette[transparent] &= 0x00FFFFFFu;

    // Interlaced images arrive in four passes of rows.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const int passes = image.Interlace ? 4 : 1;
    const int64_t x0 = left < sw ? left : sw;
    const int64_t x1 = left + iw < sw ? left + iw : sw;
    for (int pass = 0; pass < passes; ++pass) {
        const int64_t start = image.Interlace ? kStart[pass] : 0, step = image.Interlace ? kStep[pass] : 1;
        for (int64_t row = start; row < ih; row += step) {
            if (DGifGetLine(gif, line, int(iw)) == GIF_ERROR) return Fail(gif, pixels, line);
            const int64_t y = top + row;
            if (y >= sh) continue;
            uint32_t* out = reinterpret_cast<uint32_t*>(pixels + (y * sw) * 4);
            for (int64_t x = x0; x < x1; ++x) {
                const uint32_t c = palette[line[x - left]];
                memcpy(out + x, &c, 4);
            }
        }
    }
    MemoryManager_Free(line);
    DGifCloseFile(gif, &error);
    if (fillTransparent && transparent >= 0) FillTransparent(pixels, sw, sh);
    *outWidth = int32_t(sw);
    *outHeight = int32_t(sh);
    return pixels;
}

uint8_t* ReadGIF(const void* data, int64_t size, int32_t* width, int32_t* height, bool fillTransparent)
{
    return Image_DecodeGIF(data, size, width, height, fillTransparent);
}
