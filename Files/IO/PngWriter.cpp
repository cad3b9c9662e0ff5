// The PNG writer: 8-bit RGBA images through libpng's write interface, into a
// file of the save area or a script buffer.
#include "Files/IO/Image.h"
#include "Files/IO/ImageInternal.h"
#include "Files/IO/Buffer.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"
#include <png.h>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Handed to libpng as its I/O pointer. It only borrows the sink, which has to outlive the
// PNG_Write call that set it up.
struct PngOutput {
    const ImageSink* sink;
    bool refused;
};

void PngWriteData(png_structp png, png_bytep bytes, png_size_t count)
{
    PngOutput* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    // A sink that returns false ends the encode: png_error does not return but goes through
    // PngError and jumps back into PNG_Write.
    if (!out->sink->write(out->sink->context, bytes, count)) {
        out->refused = true;
        png_error(png, "output refused");
    }
}
void PngFlush(png_structp) {}
// libpng requires an error handler that does not return, so this one jumps. The message is
// dropped; PNG_Write logs a text chosen by its stage instead.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

struct VectorSink {
    std::vector<uint8_t> bytes;
    static bool Write(void* context, const void* data, size_t count)
    {
        VectorSink* self = static_cast<VectorSink*>(context);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        self->bytes.insert(self->bytes.end(), p, p + count);
        return true;
    }
};

} // namespace

bool ImageBufferSink_Write(void* context, const void* data, size_t count)
{
    ImageBufferSink* self = static_cast<ImageBufferSink*>(context);
    // Nothing is raised inside an encoder's frames: a vanished buffer is
    // reported once the writer is out of them.
    CBuffer* buffer = Buffer_Get(self->id);
    if (!buffer) {
        self->missing = true;
        return false;
    }
    // A fixed buffer refuses a piece that does not fit whole.
    return count <= 0x7FFFFFFF && buffer->WriteBlock(BUFFER_U8, data, int(count)) == BUFFER_OK;
}

// Passes the encoded image to the sink piece by piece. A false result can come after the sink has
// already taken some pieces, so its contents are then not a whole image.
bool PNG_Write(const uint8_t* pixels, int32_t width, int32_t height, const ImageSink& sink)
{
    if (!pixels || !Image_SizeAllowed(width, height)) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) {
        Image_Log("[write_png_file] png_create_write_struct failed\n");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        Image_Log("[write_png_file] png_create_info_struct failed\n");
        return false;
    }
    PngOutput out{&sink, false};
    // Assigned after setjmp and read after a jump, so the pointer itself has to be volatile to
    // keep its value. The same holds for stage.
    png_bytep* volatile rows = nullptr;
    // The stage whose failure a jump reports.
    volatile int stage = 0;
    static const char* const kStageText[] = {
        "[write_png_file] Error during init_io\n",
        "[write_png_file] Error during writing header\n",
        "[write_png_file] Error during writing bytes",
        "[write_png_file] Error during end of write",
    };
    // Errors raised by the libpng calls below land in this branch. The jump runs no destructors,
    // so the locals of this function must stay plain ones.
    if (setjmp(png_jmpbuf(png))) {
        Image_Log("%s", kStageText[stage]);
        png_destroy_write_struct(&png, &info);
        MemoryManager_Free(rows);
        return false;
    }
    png_set_write_fn(png, &out, PngWriteData, PngFlush);
    // Moved on before the calls it covers: a failure in png_write_info finds stage 1 and logs the
    // second text.
    stage = 1;
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    stage = 2;
    rows = static_cast<png_bytep*>(MemoryManager_Alloc(uint64_t(height) * sizeof(png_bytep), __FILE__, __LINE__, false));
    // Raised through libpng so that the shared cleanup above runs.
    if (!rows) png_error(png, "out of memory");
    // Rows are packed without padding: with width 3, row 2 starts at byte 2 * 3 * 4 = 24. The
    // size_t casts keep the product out of int arithmetic.
    for (int32_t i = 0; i < height; ++i) rows[i] = const_cast<png_bytep>(pixels) + size_t(i) * size_t(width) * 4;
    png_write_image(png, rows);
    stage = 3;
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    MemoryManager_Free(rows);
    return true;
}

bool write_png_file(const char* name, const uint8_t* pixels, int32_t width, int32_t height, int32_t bufferId)
{
    if (!name) {
        // The id is checked before anything is encoded.
        if (!Buffer_Get(bufferId)) {
            Error_Raise("Illegal Buffer Index %d", bufferId);
            return false;
        }
        ImageBufferSink target{bufferId, false};
        const bool written = PNG_Write(pixels, width, height, ImageSink{ImageBufferSink_Write, &target});
        if (target.missing) Error_Raise("Illegal Buffer Index %d", bufferId);
        return written;
    }
    char path[kFilePathCapacity];
    if (FileSystem_ResolveSavePath(path, name) != 0) return false;
    // Missing folders of the path are made first.
    const char* slash = strrchr(path, '/');
    if (slash) {
        // Cut before the last slash: a/b/c.png gives a/b. A path whose only slash is its first
        // character gives an empty string, and no folder is made.
        std::string directory(path, size_t(slash - path));
        if (!directory.empty()) FileSystem_CreateDirectories(directory.c_str());
    }
    VectorSink collected;
    // Encoded into memory first, so a failed encode leaves an existing file untouched; opening
    // with "wb" would already have truncated it.
    if (!PNG_Write(pixels, width, height, ImageSink{VectorSink::Write, &collected})) return false;
    FILE* file = FileSystem_OpenUtf8(path, "wb");
    if (!file) return false;
    const bool written = fwrite(collected.bytes.data(), 1, collected.bytes.size(), file) == collected.bytes.size();
    // fclose stands first so that the file is closed even after a short write. It also flushes, so
    // its result counts as part of the write.
    return (fclose(file) == 0) && written;
}
