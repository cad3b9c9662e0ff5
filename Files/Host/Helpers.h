// Small shared routines with exact numeric behaviour: colour conversions, the
// string hash of the name maps, the growable text and byte block, and the
// allocation hooks handed to the skeletal-animation kit.
#pragma once
#include <cstddef>
#include <cstdint>

// Colours are 32-bit words, red in bits 0-7, green 8-15, blue 16-23; these
// routines ignore the top byte and leave it 0 in their results.
struct HSVColour {
    float hue;          // 0..255 (255 is 360 degrees)
    float saturation;   // 0..255
    float value;        // 0..255
};
HSVColour Colour_ToHSV(uint32_t colour);
uint32_t  Colour_FromHSV(HSVColour hsv);
// Per channel round(b * amount + a * (1 - amount)), ties to even, low 8 bits
// kept (an amount outside 0..1 wraps rather than clamps).
uint32_t  Colour_Merge(uint32_t a, uint32_t b, float amount);

// MurmurHash3 x86 32-bit, seed 0, over the text's bytes up to its terminator.
uint32_t Helpers_HashMurmur3(const char* text);
uint32_t Murmur3_x86_32(const void* data, size_t length, uint32_t seed);

// Growable text: the text (kept NUL-terminated by its writers), its capacity
// and its length (the terminator not counted). Its blocks come from the
// memory manager.
struct TextBuilder {
    char*   text;
    int32_t capacity;
    int32_t length;
};
// Makes room for n more bytes and returns the write position (text + length);
// null when the block cannot be grown (the old text stays).
char* TextBuilder_Reserve(TextBuilder* builder, int32_t n);
void  TextBuilder_Free(TextBuilder* builder);
// Appends the decimal text of value (a '-' for negatives, no padding).
TextBuilder* StringBuilder_AppendInt(TextBuilder* builder, int value);

// Growable byte block on the C heap (not the memory manager).
struct ByteBuffer {
    unsigned char* data;
    int32_t capacity;
    int32_t used;
};
// Grows the block to hold `extra` more bytes than `used`; false (block
// unchanged) when the size does not fit in 32 bits or the C heap refuses.
bool ByteBuffer_Grow(ByteBuffer* block, int32_t extra);

// Allocation hooks of the skeletal-animation kit: no zero fill.
void* SkeletonKit_Allocate(size_t size);
void  SkeletonKit_Free(void* block);
void* SkeletonKit_Reallocate(void* block, size_t size);
