// PNG decoding through libpng, from a block in memory.
#include "Files/IO/Image.h"
#include "Files/IO/ImageInternal.h"
#include "Platform/MemoryManager.h"
#include <png.h>
#include <csetjmp>
#include <cstring>

namespace {

struct PngSource {
    const uint8_t* data;
    size_t size;
    size_t position;
};

void PngRead(png_structp png, png_bytep out, png_size_t count)
{
    PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > source->size - source->position) png_error(png, "read past the end of the data");
    memcpy(out, source->data + source->position, count);
    source->position += count;
}

// libpng's own handlers print to stderr; errors come back through the jump
// and are reported once by the caller.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The whole decode. With infoOnly, stops after the header (sizes before
// shrinking). Returns the pixels (or, for infoOnly, a non-null marker) and
// the final size; null on any failure, with both lines logged as the
// format's failure.
uint8_t* DecodePNG(const void* data, int64_t size, int32_t* outWidth, int32_t* outHeight, bool shrink, bool infoOnly)
{
    *outWidth = -1;
    *outHeight = -1;
    if (!data || size < 8 || memcmp(data, kSignature, 8) != 0) {
        Image_Log("Not a PNG\n");
        Image_Log("ReadPNG :: a PNG error occured\n");
        return nullptr;
    }
    PngSource source{static_cast<const uint8_t*>(data), size_t(size), 8};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) {
        Image_Log("ReadPNG :: a PNG error occured\n");
        return nullptr;
    }
    png_infop info = png_create_info_struct(png);
    png_infop endInfo = png_create_info_struct(png);
    // Written after setjmp and read on the failure path.
    uint8_t* volatile pixels = nullptr;
    png_bytep* volatile rows = nullptr;
    if (!info || !endInfo || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, endInfo ? &endInfo : nullptr);
        MemoryManager_Free(rows);
        MemoryManager_Free(pixels);
        Image_Log("ReadPNG :: a PNG error occured\n");
        return nullptr;
    }
    png_set_user_limits(png, IMAGE_MAX_SIDE, IMAGE_MAX_SIDE);
    png_set_read_fn(png, &source, PngRead);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    if (!Image_SizeAllowed(width, height)) png_error(png, "image outside the decode budget");
    // Refuse a claim the compressed data cannot hold before anything is made.
    const int64_t channels = png_get_channels(png, info);
    const int64_t rawRow = 1 + (int64_t(width) * channels * depth + 7) / 8;
    if (int64_t(height) * rawRow > int64_t(source.size) * DEFLATE_MAX_RATIO) png_error(png, "too short for its size");

    switch (colourType) {
    case PNG_COLOR_TYPE_PALETTE:
        png_set_palette_to_rgb(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
        else png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        break;
    case PNG_COLOR_TYPE_GRAY:
        // A transparency chunk of a grey or RGB image is not applied.
        if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        png_set_gray_to_rgb(png);
        break;
    case PNG_COLOR_TYPE_RGB:
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        break;
    default:
        break;
    }
    if (!infoOnly && depth == 16) png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (infoOnly) {
        png_destroy_read_struct(&png, &info, &endInfo);
        *outWidth = int32_t(width);
        *outHeight = int32_t(height);
        return reinterpret_cast<uint8_t*>(1);
    }
    if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected row size");

    pixels = Image_AllocPixels(width, height);
    rows = static_cast<png_bytep*>(MemoryManager_Alloc(uint64_t(height) * sizeof(png_bytep), __FILE__, __LINE__, false));
    if (!pixels || !rows) png_error(png, "out of memory");
    for (png_uint_32 i = 0; i < height; ++i) rows[i] = pixels + size_t(i) * width * 4;
    png_read_image(png, rows);
    png_destroy_read_struct(&png, &info, &endInfo);
    MemoryManager_Free(rows);

    int32_t w = int32_t(width), h = int32_t(height);
    if (shrink) {
        int32_t s = TextureGlobalScale_Get();
        while (s > 1 && w > 1 && h > 1) {
            Image_BoxDownscale(w / 2, h / 2, pixels, w, h, pixels);
            w /= 2;
            h /= 2;
            if (s < 4) break;
            s /= 2;
        }
    }
    *outWidth = w;
    *outHeight = h;
    return pixels;
}

// The decoder slot of ReadPNGToRGBA (main thread only).
uint8_t* g_SlotPixels = nullptr;

} // namespace

uint8_t* ReadPNGToRGBA(const void* data, int64_t size, int32_t* width, int32_t* height, bool shrink)
{
    PNG_FreeDecoder();
    g_SlotPixels = Image_DecodePNG(data, size, width, height, shrink);
    return g_SlotPixels;
}

void PNG_FreeDecoder()
{
    MemoryManager_Free(g_SlotPixels);
    g_SlotPixels = nullptr;
}

bool ReadPNGInfo(const void* data, int64_t size, int32_t* width, int32_t* height)
{
    return DecodePNG(data, size, width, height, false, true) != nullptr;
}

uint8_t* Image_DecodePNG(const void* data, int64_t size, int32_t* width, int32_t* height, bool shrink)
{
    return DecodePNG(data, size, width, height, shrink, false);
}
