// Encoded images that textures keep as their source: which kind they are,
// the size and format their header gives, and, for the kinds the device
// uploads without decoding (raw pixels and DDS), where each mip level's bytes
// lie. Every read stays inside the image's length.
//
// Texture format codes are those of GPUTexture (5 BC3, 6 R8G8B8A8, 11 the
// 16-bit four-bit-per-channel format, 16 BC7; 0 none).
#pragma once
#include <cstdint>

enum TextureImageKind : int32_t {
    TEXTURE_IMAGE_NONE = 0,  // not an image: no texture
    TEXTURE_IMAGE_RAW,       // "RAW ": 16-byte header, then pixels
    TEXTURE_IMAGE_GIF,
    TEXTURE_IMAGE_PNG,
    TEXTURE_IMAGE_OWN,       // "fioq" / "2zoq": the runtime's own compressed format
    TEXTURE_IMAGE_JPEG,
    TEXTURE_IMAGE_DDS,
};

// What a header says (GPUTexture_CreateFromImage).
struct TextureImageInfo {
    int32_t kind = TEXTURE_IMAGE_NONE;
    int32_t width = 0, height = 0;
    int32_t bitsPerPixel = 0;  // 32 for format 6, else 16
    int32_t mipLevels = 0;     // stored levels (DDS), 0 otherwise
    int32_t format = 0;
    bool headerError = false;  // unreadable header: the texture is 1 x 1
};

// Reads the header of an image of `length` bytes. Returns false, with kind
// NONE, when there is no image to make: too short to have a kind (a length of
// 0 included), unknown first bytes, or a header giving a width or height of 0.
// A header of a known kind that cannot be read logs "an error occured" on the
// debug console and gives a 1 x 1 image of format 6 with `headerError` set.
bool TextureImage_ReadHeader(const uint8_t* bytes, uint64_t length, TextureImageInfo* out);

// One level's bytes inside the image (offset from its start).
struct TextureImageLevel {
    uint64_t offset = 0;
    uint64_t size = 0;       // 0: nothing to upload, the level stays zeroed
    int32_t width = 0, height = 0;
    uint32_t rowPitch = 0;   // bytes per row (per block row for block formats)
};

constexpr int32_t TEXTURE_IMAGE_MAX_LEVELS = 16;

// Pixels of a raw or DDS image, ready to upload level by level.
struct TextureImagePixels {
    int32_t format = 0;
    int32_t width = 0, height = 0;
    int32_t levelCount = 0;
    TextureImageLevel levels[TEXTURE_IMAGE_MAX_LEVELS];
    bool error = false;      // short base level: "an error occured", 1 x 1 zeroed
};

// The upload source of a raw or DDS image (SetupD3DTexture). False when the
// image has no such source (other kinds, no image, an unusable DDS format).
// Levels past the end of the image are dropped; a base level shorter than
// its size logs "an error occured" and gives one zeroed 1 x 1 level.
bool TextureImage_GetPixels(const uint8_t* bytes, uint64_t length, TextureImagePixels* out);

// Bytes of one level of a texture format at a size, in 64 bits; block
// formats count 4 x 4 blocks; formats without a size of their own count 1
// byte per pixel. 0 for a size below 1; UINT64_MAX when it does not fit in
// 64 bits.
uint64_t TextureImage_LevelBytes(int32_t format, int64_t width, int64_t height);
// Bytes of one row (block row) of a level.
uint64_t TextureImage_RowBytes(int32_t format, int64_t width);
