// Helpers shared by the image decoders and writers of this folder.
#pragma once
#include <cstdint>

// A pixel block for width x height RGBA pixels within the decode budget, not
// zero-filled; null outside the budget or when memory runs out (no report:
// decoders also run on job workers).
uint8_t* Image_AllocPixels(int64_t width, int64_t height);
// A line on the debug console.
void Image_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Largest expansion of the compressed streams, used to refuse files too short
// for the size they claim before allocating: deflate gives at most 1032 bytes
// per input byte; an LZW code of at least 3 bits gives at most 4096 pixels;
// the own format gives at most 8224 pixels per 2-byte run.
enum : int64_t {
    DEFLATE_MAX_RATIO     = 1032,
    OWNTEX_MAX_PER_BYTE   = 4112,
};

// The decoders behind the public entries, each returning a new block the
// caller owns (null and -1, -1 on failure).
uint8_t* Image_DecodePNG(const void* data, int64_t size, int32_t* width, int32_t* height, bool shrink);
uint8_t* Image_DecodeJPEG(const void* data, int64_t size, int32_t* width, int32_t* height);
uint8_t* Image_DecodeGIF(const void* data, int64_t size, int32_t* width, int32_t* height, bool fillTransparent);
uint8_t* Image_DecodeQoi(const void* data, int64_t size, int32_t* width, int32_t* height);
