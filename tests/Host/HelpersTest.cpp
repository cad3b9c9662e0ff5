/*
 * Checks the colour, hash, text and byte-buffer helpers and the allocation hooks against fixed
 * figures. The colour tests pack red into the low byte, green above it and blue above that, and
 * keep hue, saturation and value on a 0 to 255 scale. The buffer tests begin with a null pointer
 * and no capacity, so the first call allocates, and later calls depend on the length or used count
 * the test has set by then. The last test follows one small block through free, reuse and resize.
 */
#include "Files/Host/Helpers.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace helpers_test {
namespace {

// Reference figures from python3's colorsys (hue scaled to 0..255).
TEST(ColourHelpers, ToHSVMatchesColorsys)
{
    // Hue is a sixth of the circle per colour sector. For 10, 200, 30 the spread is 190, so
    // saturation is 190 / 200 * 255 = 242.25 and hue is (2 + 20 / 190) / 6 * 255 = 89.473684.
    struct Case { int r, g, b; float h, s, v; };
    const Case cases[] = {
        {255, 0, 0, 0, 255, 255},          {0, 255, 0, 85, 255, 255},
        {0, 0, 255, 170, 255, 255},        {255, 128, 0, 21.333333f, 255, 255},
        {10, 200, 30, 89.473684f, 242.25f, 200}, {0, 0, 0, 0, 0, 0},
        {128, 128, 128, 0, 0, 128},        {255, 0, 255, 212.5f, 255, 255},
        {1, 2, 3, 148.75f, 170, 3},        {200, 100, 250, 198.33333f, 153, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
        // The alpha byte is ignored.
        HSVColour hsv = Colour_ToHSV(0xAB000000u | uint32_t(c.b) << 16 | uint32_t(c.g) << 8 | uint32_t(c.r));
        EXPECT_NEAR(hsv.hue, c.h, 1e-3);
        EXPECT_NEAR(hsv.saturation, c.s, 1e-3);
        EXPECT_NEAR(hsv.value, c.v, 1e-3);
    }
}

TEST(ColourHelpers, FromHSVMatchesColorsysAndWrapsHue255)
{
    // Results are rounded to whole channels. For 21, 200, 180 the smallest channel is 180 * (1 -
    // 200 / 255) = 38.8, which gives 39, or 0x27, in the blue byte.
    struct Case { float h, s, v; uint32_t rgb; };
    const Case cases[] = {
        {0, 255, 255, 0x0000FF},   {85, 255, 255, 0x00FF00},  {21, 200, 180, 0x276DB4},
        {128, 100, 50, 0x32321E},  {254, 255, 255, 0x0600FF}, {200, 10, 255, 0xFFF5FC},
        {0, 0, 77, 0x4D4D4D},      {255, 255, 255, 0x0000FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << "," << c.s << "," << c.v);
        EXPECT_EQ(Colour_FromHSV(HSVColour{c.h, c.s, c.v}), c.rgb);
    }
    // Hue 255 is a full turn and must land on the same colour as hue 0, whatever the saturation
    // and value.
    EXPECT_EQ(Colour_FromHSV({255, 123, 200}), Colour_FromHSV({0, 123, 200}));
    // A round trip through HSV gives the colour back for every grey and a spread of hues.
    for (uint32_t c : {0x000000u, 0x808080u, 0xFFFFFFu, 0x0000FFu, 0x00FF00u, 0xFF0000u, 0x12AB7Fu, 0xC0FFEEu}) {
        EXPECT_EQ(Colour_FromHSV(Colour_ToHSV(c)), c) << std::hex << c;
    }
}

TEST(ColourHelpers, MergeRoundsHalfToEvenAndWrapsOutsideTheRange)
{
    // The amount is the share of b: 0 gives a, 1 gives b. Each channel stays in its own byte, so
    // an amount of 2 leaves 0xFE in red and carries nothing into green.
    struct Case { uint32_t a, b; float amount; uint32_t out; };
    const Case cases[] = {
        {0x000000, 0x0000FF, 0.5f, 0x000080},    // 127.5 rounds to the even 128
        {0x000000, 0x000001, 0.5f, 0x000000},    // 0.5 rounds to the even 0
        {0x000000, 0x000003, 0.5f, 0x000002},    // 1.5 rounds to 2
        {0xFF102030, 0x00405060, 0.0f, 0x102030},   // alpha dropped
        {0x102030, 0x405060, 1.0f, 0x405060},
        {0x000000, 0x0000FF, 0.25f, 0x000040},   // 63.75
        {0x000000, 0x0000FF, 2.0f, 0x0000FE},    // 510 keeps its low byte
        {0x0000FF, 0x000000, 2.0f, 0x000001},    // -255 wraps to 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(Colour_Merge(c.a, c.b, c.amount), c.out) << std::hex << c.a << " " << c.b << " " << c.amount;
}

// Published MurmurHash3 x86 32-bit vectors.
TEST(StringHash, MatchesPublishedMurmur3Vectors)
{
    // The length is stored apart from the text because the row of four zero bytes would measure as
    // empty. Lengths 1 to 3 are all tail, 4 is one whole block, and 13 is three blocks and one
    // tail byte.
    struct Case { const char* text; size_t len; uint32_t seed, hash; };
    const Case cases[] = {
        {"", 0, 0, 0},
        {"", 0, 1, 0x514E28B7u},
        {"", 0, 0xFFFFFFFFu, 0x81F16F39u},
        {"\0\0\0\0", 4, 0, 0x2362F9DEu},
        {"aaaa", 4, 0x9747B28Cu, 0x5A97808Au},
        {"aaa", 3, 0x9747B28Cu, 0x283E0130u},
        {"aa", 2, 0x9747B28Cu, 0x5D211726u},
        {"a", 1, 0x9747B28Cu, 0x7FA09EA6u},
        {"abcd", 4, 0x9747B28Cu, 0xF0478627u},
        {"abc", 3, 0x9747B28Cu, 0xC84A62DDu},
        {"Hello, world!", 13, 0x9747B28Cu, 0x24884CBAu},
        {"The quick brown fox jumps over the lazy dog", 43, 0x9747B28Cu, 0x2FA826CDu},
    };
    for (const Case& c : cases) EXPECT_EQ(Murmur3_x86_32(c.text, c.len, c.seed), c.hash) << '"' << c.text << '"';
    // The short form hashes up to the terminator with seed 0.
    EXPECT_EQ(Helpers_HashMurmur3(""), 0u);
    EXPECT_EQ(Helpers_HashMurmur3("abc"), Murmur3_x86_32("abc", 3, 0));
    // Tail bytes are read unsigned.
    EXPECT_EQ(Helpers_HashMurmur3("\xE9t\xE9"), Murmur3_x86_32("\xE9t\xE9", 3, 0));
    // These two bytes differ only in the top bit, so equal hashes would mean that the bit was
    // lost.
    EXPECT_NE(Helpers_HashMurmur3("\xE9"), Helpers_HashMurmur3("\x69"));
}

TEST(TextBuilderTest, AppendIntWritesDecimalTextAndKeepsItTerminated)
{
    TextBuilder b{nullptr, 0, 0};
    // INT_MIN has no positive counterpart in an int, so it is the value that plain negation would
    // get wrong.
    StringBuilder_AppendInt(&b, INT_MIN);
    EXPECT_EQ(b.length, 11);
    EXPECT_STREQ(b.text, "-2147483648");
    // The inner call runs first and returns the builder: 11 characters, then "0", then ten digits
    // make 22.
    StringBuilder_AppendInt(StringBuilder_AppendInt(&b, 0), INT_MAX);
    EXPECT_STREQ(b.text, "-214748364802147483647");
    EXPECT_EQ(b.length, int32_t(std::strlen(b.text)));
    for (int i = 0; i < 1000; ++i) StringBuilder_AppendInt(&b, -7);
    EXPECT_EQ(b.length, 22 + 2000);
    // Strictly less, because the terminator needs a place that the length does not count.
    EXPECT_LT(b.length, b.capacity);
    EXPECT_EQ(b.text[b.length], '\0');
    TextBuilder_Free(&b);
}

TEST(TextBuilderTest, ReserveGrowsByHalfAgainAndKeepsTheText)
{
    TextBuilder b{nullptr, 0, 0};
    char* at = TextBuilder_Reserve(&b, 100);
    ASSERT_EQ(at, b.text);
    EXPECT_EQ(b.capacity, 150);          // 100 * 3 / 2
    std::memcpy(at, "hello", 6);
    // Reserve only makes room; the caller moves the length on, here without the terminator that
    // was copied too.
    b.length = 5;
    EXPECT_EQ(TextBuilder_Reserve(&b, 144), b.text + 5) << "room left: no move";
    EXPECT_EQ(b.capacity, 150);
    TextBuilder_Reserve(&b, 145);        // 150 - 5 - 1 < 145: 150 * 3 / 2 = 225
    EXPECT_EQ(b.capacity, 225);
    EXPECT_STREQ(b.text, "hello");
    TextBuilder_Reserve(&b, 1000);       // 337 is below (1000 + 5) * 3 / 2 = 1507
    EXPECT_EQ(b.capacity, 1507);
    EXPECT_EQ(std::memcmp(b.text, "hello", 5), 0);
    TextBuilder_Free(&b);
}

TEST(ByteBufferTest, GrowFollowsTheHalfAgainRule)
{
    ByteBuffer block{nullptr, 0, 0};
    ASSERT_TRUE(ByteBuffer_Grow(&block, 10));      // base = extra: 10 * 3 / 2
    EXPECT_EQ(block.capacity, 15);
    std::memset(block.data, 0x5A, 15);
    // Marking the block full makes the next call need 15 + 4 = 19 bytes, which half again of 15,
    // rounded down to 22, covers.
    block.used = 15;
    ASSERT_TRUE(ByteBuffer_Grow(&block, 4));       // 22 >= 19
    EXPECT_EQ(block.capacity, 22);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(block.data[i], 0x5A);
    block.used = 20;
    ASSERT_TRUE(ByteBuffer_Grow(&block, 100));     // 33 < 120: 120 * 3 / 2
    EXPECT_EQ(block.capacity, 180);
    // 20 used bytes plus INT32_MAX do not fit in 32 bits; the refusal must leave the block as it
    // was.
    EXPECT_FALSE(ByteBuffer_Grow(&block, INT32_MAX)) << "a size beyond 32 bits is refused";
    EXPECT_EQ(block.capacity, 180);
    std::free(block.data);
}

TEST(SkeletonKitHooks, AllocateThroughTheMemoryManagerWithoutZeroFill)
{
    // The address check below counts on a freed block of 24 bytes being handed straight back, so
    // the pools are on before the first allocation.
    MemoryManager_EnablePools();
    auto* p = static_cast<unsigned char*>(SkeletonKit_Allocate(24));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x3C, 24);
    SkeletonKit_Free(p);
    auto* q = static_cast<unsigned char*>(SkeletonKit_Allocate(24));
    EXPECT_EQ(q, p);
    EXPECT_EQ(q[20], 0x3C) << "not cleared";
    // The block may move when it grows, so the result replaces q; the old bytes must come along.
    q = static_cast<unsigned char*>(SkeletonKit_Reallocate(q, 4000));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q[20], 0x3C);
    SkeletonKit_Free(q);
    SkeletonKit_Free(nullptr);
}

} // namespace
} // namespace helpers_test
