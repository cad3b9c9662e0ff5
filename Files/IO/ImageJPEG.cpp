// JPEG decoding through libjpeg, from a block in memory.
#include "Files/IO/Image.h"
#include "Files/IO/ImageInternal.h"
#include "Platform/MemoryManager.h"
#include <cstdio>
#include <csetjmp>
#include <cstring>
#include <jpeglib.h>
#include <jerror.h>

namespace {

// Upper bound of libjpeg's own working memory (coefficient buffers of
// progressive and multi-scan files): past it the decode fails instead of
// swapping to a backing store.
constexpr long kJpegMemoryLimit = 768L << 20;

struct JpegError {
    jpeg_error_mgr base;
    jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo)
{
    JpegError* error = reinterpret_cast<JpegError*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    Image_Log("ReadJPEG :: %s\n", text);
    longjmp(error->jump, 1);
}

// The end-of-data warning means the file was cut short: libjpeg would go on
// with invented data, which is a failure here. Other warnings are not fatal.
void JpegMessage(j_common_ptr cinfo, int level)
{
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) cinfo->err->error_exit(cinfo);
}

void JpegSilent(j_common_ptr) {}

} // namespace

uint8_t* Image_DecodeJPEG(const void* data, int64_t size, int32_t* outWidth, int32_t* outHeight)
{
    *outWidth = -1;
    *outHeight = -1;
    if (!data || size < 4 || size > int64_t(~0UL >> 1)) return nullptr;
    jpeg_decompress_struct cinfo;
    JpegError error;
    cinfo.err = jpeg_std_error(&error.base);
    error.base.error_exit = JpegErrorExit;
    error.base.emit_message = JpegMessage;
    error.base.output_message = JpegSilent;
    uint8_t* volatile pixels = nullptr;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        MemoryManager_Free(pixels);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kJpegMemoryLimit;
    jpeg_mem_src(&cinfo, static_cast<const unsigned char*>(data), static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) ERREXIT(&cinfo, JERR_NO_IMAGE);
    if (!Image_SizeAllowed(cinfo.image_width, cinfo.image_height)) ERREXIT(&cinfo, JERR_IMAGE_TOO_BIG);
    const int components = cinfo.num_components;
    // Grey and colour go straight to RGBA (libjpeg fills alpha with 255);
    // four-component files are copied as the library hands them out.
    if (components == 1 || components == 3) cinfo.out_color_space = JCS_EXT_RGBA;
    else if (components == 4) cinfo.out_color_space = JCS_CMYK;
    else ERREXIT(&cinfo, JERR_BAD_J_COLORSPACE);
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 4 || !Image_SizeAllowed(cinfo.output_width, cinfo.output_height))
        ERREXIT(&cinfo, JERR_BAD_J_COLORSPACE);
    const int64_t w = cinfo.output_width, h = cinfo.output_height;
    pixels = Image_AllocPixels(w, h);
    if (!pixels) ERREXIT1(&cinfo, JERR_OUT_OF_MEMORY, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels + int64_t(cinfo.output_scanline) * w * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    *outWidth = int32_t(w);
    *outHeight = int32_t(h);
    return pixels;
}

uint8_t* ReadJPEG(const void* data, int64_t size, int32_t* width, int32_t* height)
{
    return Image_DecodeJPEG(data, size, width, height);
}
