// Image formats: decoders of PNG, JPEG, GIF and the own compressed texture
// format into 32-bit pixels, and the PNG and animated GIF writers.
//
// A decoded image is width x height pixels of 4 bytes (red, green, blue,
// alpha), rows from the top, packed, in a block from the memory manager that
// the caller frees with MemoryManager_Free (except ReadPNGToRGBA's, which the
// decoder slot holds until PNG_FreeDecoder).
//
// Every decoder checks its input: a damaged, truncated or oversized file gives
// no image (null, sizes -1) and never reads outside the bytes it was given.
// No decoder raises a script error: failures are lines on the debug console,
// so the same code runs on job workers.
#pragma once
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Decode budget, checked from the header before any pixel block is made.
enum : int64_t {
    IMAGE_MAX_SIDE   = 32767,          // texture-page entries hold 16-bit sizes
    IMAGE_MAX_PIXELS = int64_t(1) << 28,
};
// True when a width x height image may be decoded (both sides 1..32767, at
// most 2^28 pixels).
bool Image_SizeAllowed(int64_t width, int64_t height);

// The global texture scale (texture_global_scale): 1, 2, 4 ...; PNGs decoded
// with shrinking allowed are halved floor(log2(scale)) times.
int32_t TextureGlobalScale_Get();
void    TextureGlobalScale_Set(int32_t scale);

// ---------------------------------------------------------------------------
// Synchronous decoders.
//
// PNG: the pixels belong to the process-wide decoder slot until
// PNG_FreeDecoder; every call decodes its own data (the previous image held
// by the slot is released first).
uint8_t* ReadPNGToRGBA(const void* data, int64_t size, int32_t* width, int32_t* height, bool shrink);
void     PNG_FreeDecoder();
bool     ReadPNGInfo(const void* data, int64_t size, int32_t* width, int32_t* height);
// JPEG (libjpeg's message goes to the debug console on failure).
uint8_t* ReadJPEG(const void* data, int64_t size, int32_t* width, int32_t* height);
// GIF: the first image on a canvas of the logical screen's size, placed at
// its offset and clipped; outside it (0, 0, 0, 0). With fillTransparent, fully
// transparent pixels take the average colour of their opaque neighbours.
uint8_t* ReadGIF(const void* data, int64_t size, int32_t* width, int32_t* height, bool fillTransparent);
// The own compressed texture format ("fioq" plain, "2zoq" bzip2 form).
uint8_t* ReadQoiTexture(const void* data, int64_t size, int32_t* width, int32_t* height);

// Shrinks sw x sh into dw x dh by averaging 2 x 2 source pixels per
// destination pixel (dst may be src: rows are written in order).
void Image_BoxDownscale(int32_t dw, int32_t dh, uint8_t* dst, int32_t sw, int32_t sh, const uint8_t* src);

// ---------------------------------------------------------------------------
// Asynchronous decoders: the same decoders as jobs of the job manager. The
// callback runs once, on the worker, with the pixels (it owns them) or null
// and -1, -1. The data must stay valid until the callback has run. False (and
// nothing queued) for null data, a size of 0 or less, a null callback, no job
// manager, or a refusal of the job manager. The PNG job shrinks by the global
// texture scale as ReadPNGToRGBA does with shrinking allowed.
typedef void (*ImageDecodedCallback)(uint8_t* pixels, int32_t width, int32_t height, void* userData);
bool ReadPNGAsync(const void* data, int64_t size, ImageDecodedCallback callback, void* userData, int32_t token = -1);
// The PNG job for images whose pixels must keep their size: the global
// texture scale is not applied.
bool ReadPNGAsyncUnscaled(const void* data, int64_t size, ImageDecodedCallback callback, void* userData, int32_t token = -1);
bool ReadJPEGAsync(const void* data, int64_t size, ImageDecodedCallback callback, void* userData, int32_t token = -1);
bool ReadGIFAsync(const void* data, int64_t size, ImageDecodedCallback callback, void* userData, int32_t token = -1);
bool ReadQoiTextureAsync(const void* data, int64_t size, ImageDecodedCallback callback, void* userData, int32_t token = -1);
// The job above for the image kind the bytes begin like (PNG, scaled by the
// global texture scale only when shrinkPng; JPEG; GIF; the own format), and
// that kind's name ("PNG", "JPEG", "GIF", "QIOF") in *kind when asked; null
// for bytes of no kind these decode.
// The encoded image kinds the decoders above read, told by the first bytes.
enum ImageFileKind : int32_t { IMAGE_FILE_NONE, IMAGE_FILE_PNG, IMAGE_FILE_JPEG, IMAGE_FILE_GIF, IMAGE_FILE_OWN };
ImageFileKind Image_KindOf(const void* data, int64_t size);
typedef bool (*ImageAsyncDecoder)(const void* data, int64_t size, ImageDecodedCallback callback, void* userData, int32_t token);
ImageAsyncDecoder Image_AsyncDecoderFor(const void* data, int64_t size, bool shrinkPng, const char** kind = nullptr);

// ---------------------------------------------------------------------------
// Writers.
//
// Where writers put bytes: write(context, bytes, n) -> false when the piece
// was refused (the writer then fails).
struct ImageSink {
    bool (*write)(void* context, const void* bytes, size_t count);
    void* context;
};

// Appends at the position of a buffer of the table (context: an
// ImageBufferSink); refuses when the buffer has gone (missing is then set,
// for the caller to report) or a fixed buffer cannot take the piece whole.
struct ImageBufferSink {
    int32_t id;
    bool missing;
};
bool ImageBufferSink_Write(void* context, const void* bytes, size_t count);

// An 8-bit RGBA PNG of the pixels (rows packed) into the sink; false when
// libpng failed or the sink refused a piece.
bool PNG_Write(const uint8_t* pixels, int32_t width, int32_t height, const ImageSink& sink);

// write_png_file: with a name, the PNG goes to that file of the save area
// (missing folders are made); with a null name it is written into the buffer
// with that id from its position on (an id naming no buffer raises "Illegal
// Buffer Index %d"). True when the whole image was written.
bool write_png_file(const char* name, const uint8_t* pixels, int32_t width, int32_t height, int32_t bufferId);

// Animated GIF encoder: one frame per AddFrame, 256 colours per frame from the
// fixed 8 x 8 x 4 colour cube or a palette learnt from the frame.
struct GifEncoder;
// Null when the size is outside the decode budget.
GifEncoder* GifEncoder_Create(int32_t width, int32_t height, int32_t backgroundIndex);
void        GifEncoder_Destroy(GifEncoder* encoder);
// The cube index of a colour (red in the low byte).
int32_t     Gif_CubeIndex(uint32_t colour);
// Adds one frame taken from an RGBA image of sw x sh pixels whose top-left
// frame pixel is (x, y); delay in hundredths of a second. quality: 0 the
// fixed cube; 1, 2, 3 learnt with sampling factor 30, 10, 1; anything else
// learnt with factor 10. Returns 0, or -1 when a learnt palette is asked for
// fewer than 503 pixels (the "Gif too small" case).
int32_t     GifEncoder_AddFrame(GifEncoder* encoder, const uint8_t* rgba, int32_t sw, int32_t sh,
                                int32_t x, int32_t y, int32_t delay, int32_t quality);
// Writes the whole file into the sink; true when every byte was taken.
bool        GifEncoder_Finish(GifEncoder* encoder, const ImageSink& sink);

