// The decoders as jobs of the job manager: each job has its own request and
// decoder state and hands the result to the caller's callback on the worker.
#include "Files/IO/Image.h"
#include "Files/IO/ImageInternal.h"
#include "Files/Host/Host.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace {

enum ImageKind : int32_t { KIND_PNG, KIND_JPEG, KIND_GIF, KIND_QOI };

// Submit allocates this and RunDecode frees it. Only the pointer to the file bytes is kept, so
// those bytes must stay readable until the decode has finished.
struct ImageRequest {
    const void* data;
    int64_t size;
    ImageKind kind;
    bool shrink;   // PNG: halved by the global texture scale
    ImageDecodedCallback callback;
    void* userData;
};

void RunDecode(void* user)
{
    ImageRequest* request = static_cast<ImageRequest*>(user);
    int32_t w = -1, h = -1;
    uint8_t* pixels = nullptr;
    switch (request->kind) {
    case KIND_PNG:  pixels = Image_DecodePNG(request->data, request->size, &w, &h, request->shrink); break;
    case KIND_JPEG: pixels = Image_DecodeJPEG(request->data, request->size, &w, &h); break;
    // The job fills transparent colours, so filtered edges show no dark fringe.
    case KIND_GIF:  pixels = Image_DecodeGIF(request->data, request->size, &w, &h, true); break;
    case KIND_QOI:  pixels = Image_DecodeQoi(request->data, request->size, &w, &h); break;
    }
    // A failed decode reaches the callback as null with -1, -1, whatever the decoder left in the
    // sizes.
    if (!pixels) w = h = -1;
    // Both values are copied out because the request is freed before the callback runs. The
    // callback receives the pixel block as its new owner.
    ImageDecodedCallback callback = request->callback;
    void* userData = request->userData;
    MemoryManager_Free(request);
    callback(pixels, w, h, userData);
}

// Returns true once the job is queued, which says nothing yet about the image: decode errors show
// up only in the callback. The shrink flag matters for PNG alone, as RunDecode passes it to no
// other decoder.
bool Submit(ImageKind kind, const void* data, int64_t size, ImageDecodedCallback callback, void* userData, int32_t token,
            bool shrink = true)
{
    if (!data || size <= 0 || !callback || !g_pJobManager) return false;
    ImageRequest* request = static_cast<ImageRequest*>(MemoryManager_Alloc(sizeof(ImageRequest), __FILE__, __LINE__, false));
    if (!request) return false;
    *request = ImageRequest{data, size, kind, shrink, callback, userData};
    // On -1 the request still belongs to this function and is freed here. After a successful call
    // a worker may already have freed it, so it must not be touched again.
    if (g_pJobManager->AddJob(RunDecode, request, token) == -1) {
        MemoryManager_Free(request);
        return false;
    }
    return true;
}

} // namespace

bool ReadPNGAsync(const void* data, int64_t size, ImageDecodedCallback callback, void* userData, int32_t token)
{
    return Submit(KIND_PNG, data, size, callback, userData, token);
}
bool ReadPNGAsyncUnscaled(const void* data, int64_t size, ImageDecodedCallback callback, void* userData, int32_t token)
{
    return Submit(KIND_PNG, data, size, callback, userData, token, false);
}
bool ReadJPEGAsync(const void* data, int64_t size, ImageDecodedCallback callback, void* userData, int32_t token)
{
    return Submit(KIND_JPEG, data, size, callback, userData, token);
}
bool ReadGIFAsync(const void* data, int64_t size, ImageDecodedCallback callback, void* userData, int32_t token)
{
    return Submit(KIND_GIF, data, size, callback, userData, token);
}
bool ReadQoiTextureAsync(const void* data, int64_t size, ImageDecodedCallback callback, void* userData, int32_t token)
{
    return Submit(KIND_QOI, data, size, callback, userData, token);
}

// Judges by the leading bytes only, so a recognised block can still fail to decode. JPEG needs
// three bytes and the others four: FF D8 FF alone is a JPEG, while "GIF" alone is none.
ImageFileKind Image_KindOf(const void* data, int64_t size)
{
    const uint8_t* b = static_cast<const uint8_t*>(data);
    if (!b || size < 3) return IMAGE_FILE_NONE;
    if (size >= 4 && b[0] == 0x89 && std::memcmp(b + 1, "PNG", 3) == 0) return IMAGE_FILE_PNG;
    // Both forms share one kind because Image_DecodeQoi tells them apart by the same four bytes.
    if (size >= 4 && (std::memcmp(b, "fioq", 4) == 0 || std::memcmp(b, "2zoq", 4) == 0)) return IMAGE_FILE_OWN;
    if (size >= 4 && std::memcmp(b, "GIF8", 4) == 0) return IMAGE_FILE_GIF;
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return IMAGE_FILE_JPEG;
    return IMAGE_FILE_NONE;
}

// Only picks the function and starts nothing; the caller must call the result with the same data.
// Unrecognised data gives a null decoder and a null name, so test the result before calling it.
// The kind pointer may be null.
ImageAsyncDecoder Image_AsyncDecoderFor(const void* data, int64_t size, bool shrinkPng, const char** kind)
{
    const char* name = nullptr;
    ImageAsyncDecoder decoder = nullptr;
    switch (Image_KindOf(data, size)) {
    case IMAGE_FILE_PNG: decoder = shrinkPng ? ReadPNGAsync : ReadPNGAsyncUnscaled, name = "PNG"; break;
    case IMAGE_FILE_OWN: decoder = ReadQoiTextureAsync, name = "QIOF"; break;
    case IMAGE_FILE_GIF: decoder = ReadGIFAsync, name = "GIF"; break;
    case IMAGE_FILE_JPEG: decoder = ReadJPEGAsync, name = "JPEG"; break;
    case IMAGE_FILE_NONE: break;
    }
    if (kind) *kind = name;
    return decoder;
}
