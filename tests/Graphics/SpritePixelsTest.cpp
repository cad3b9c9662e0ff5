// Sprites made from image bytes: frames cut from a strip, boxes and masks
// built from the pixels' alpha, and the convex hull of a frame.
#include "Files/Graphics/Sprite.h"
#include "Files/IO/Image.h"
#include "tests/Graphics/SpriteChecks.h"
#include "tests/support/ByteSink.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace sprite_pixels_test {
namespace {

// A PNG of w x h pixels, opaque where solid(x, y) says.
template <class F>
std::vector<uint8_t> Png(int w, int h, F solid)
{
    std::vector<uint8_t> px(size_t(w * h * 4), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (solid(x, y)) {
                uint8_t* p = &px[size_t((y * w + x) * 4)];
                p[0] = 200;
                p[3] = uint8_t(1 + (x + y) % 255);   // alpha 1 counts as opaque
            }
    ByteSink out;
    EXPECT_TRUE(PNG_Write(px.data(), w, h, ImageSink{ByteSink::Write, &out}));
    return out.bytes;
}

class SpritePixelsTest : public ::testing::Test {
protected:
    void TearDown() override { Sprites_FreeAll(); }
    int32_t Load(const std::vector<uint8_t>& png, int frames, int ox = 0, int oy = 0)
    {
        const int32_t i = Sprite_CreateNew(nullptr);
        EXPECT_TRUE(Sprite_LoadFromImageData(Sprite_Get(i), png.data(), int64_t(png.size()), frames, true, false, false, ox, oy));
        return i;
    }
};

TEST_F(SpritePixelsTest, StripFramesBoxesAndMasksComeFromThePixels)
{
    // A 250 x 20 strip in 4 frames: frames are 62 wide, the last 2 columns
    // belong to none. Frame k is opaque in columns 10 + k .. 19 + k, rows 3 .. 12.
    const int32_t i = Load(Png(250, 20, [](int x, int y) {
        const int k = x / 62, c = x % 62;
        return k < 4 && y >= 3 && y <= 12 && c >= 10 + k && c <= 19 + k;
    }), 4, 16, 16);
    const CSprite* s = Sprite_Get(i);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, "__newsprite0");
    // The box covers every frame's opaque pixels.
    SpriteChecks_Expect(s, 4, 62, 20, 16, {10, 3, 22, 12});
    ASSERT_EQ(s->maskCount, 4);
    for (int k = 0; k < 4; ++k) {
        const uint8_t* m = s->GetCollisionMask(k);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 62; ++x) {
                const bool want = y >= 3 && y <= 12 && x >= 10 + k && x <= 19 + k;
                ASSERT_EQ(s->MaskCollision(float(x), float(y), m, 1, 1, true), want) << k << " " << x << "," << y;
                ASSERT_EQ(SpriteMask_Probe(SpriteMask_Get(i), k, x, y), want);
            }
    }
}

TEST_F(SpritePixelsTest, ConvexHullCases)
{
    const int32_t square = Load(Png(10, 10, [](int, int) { return true; }), 1, 16, 16);
    const int32_t single = Load(Png(7, 5, [](int x, int y) { return x == 4 && y == 2; }), 1);
    const int32_t empty = Load(Png(6, 6, [](int, int) { return false; }), 1);
    // A triangle whose straight edges carry many pixels on one line.
    const int32_t triangle = Load(Png(12, 12, [](int x, int y) { return x <= y; }), 1);
    const struct { const char* what; int32_t sprite, max, frame; std::vector<float> want; } cases[] = {
        {"square", square, -1, 0, {9, 9, 9, 0, 0, 0, 0, 9}},
        {"square, at most 3", square, 3, 0, {9, 4.5f, 0, 0, 0, 9}},
        {"square, at most 4", square, 4, 0, {9, 9, 9, 0, 0, 0, 0, 9}},
        {"one pixel", single, -1, 0, {4, 2}},
        {"nothing opaque", empty, -1, 0, {}},
        {"frame past the last", square, -1, 1, {}},
        {"no such sprite", 99, -1, 0, {}},
        {"triangle", triangle, 0, 0, {11, 11, 0, 0, 0, 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> got;
        for (const HullPoint& p : Sprite_ComputeConvexHull(c.sprite, c.max, c.frame)) {
            got.push_back(p.x);
            got.push_back(p.y);
        }
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(SpritePixelsTest, RefusedBytesLeaveTheSpriteAsItWas)
{
    const uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    const std::vector<uint8_t> strip = Png(3, 2, [](int, int) { return true; });
    const struct { const char* what; const uint8_t* bytes; size_t size; int frames; } cases[] = {
        {"undecodable", junk, sizeof junk, 1},
        {"more frames than the strip's 3 columns", strip.data(), strip.size(), 4},
        {"far more frames", strip.data(), strip.size(), 1000},
    };
    // The sprite holds a 2-frame, 1 x 1 strip first; a refused load keeps it.
    const std::vector<uint8_t> kept = Png(2, 1, [](int, int) { return true; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t i = Sprite_CreateNew("s_keep");
        ASSERT_TRUE(Sprite_LoadFromImageData(Sprite_Get(i), kept.data(), int64_t(kept.size()), 2, true, false, false, 0, 0));
        EXPECT_FALSE(Sprite_LoadFromImageData(Sprite_Get(i), c.bytes, c.size, c.frames, true, false, false, 0, 0));
        SpriteChecks_Expect(Sprite_Get(i), 2, 1, 1, 0, {0, 0, 0, 0});
        EXPECT_EQ(Sprite_Find("s_keep"), i);
        Sprites_FreeAll();
    }
    // Exactly as many frames as columns is a strip of 1-wide frames.
    const int32_t i = Sprite_CreateNew(nullptr);
    EXPECT_TRUE(Sprite_LoadFromImageData(Sprite_Get(i), strip.data(), int64_t(strip.size()), 3, true, false, false, 0, 0));
    SpriteChecks_Expect(Sprite_Get(i), 3, 1, 2, 0, {0, 0, 0, 1});
}

TEST_F(SpritePixelsTest, RemovebackKeysTheBottomLeftColourAndSmoothSoftensEdges)
{
    // 3 x 2: A B K / K A K with K the bottom-left (key) colour; A's first
    // pixel has alpha 100, which removeback makes opaque first.
    const uint8_t K[4] = {10, 20, 30, 255}, A[4] = {200, 0, 0, 255}, B[4] = {0, 200, 0, 255};
    const uint8_t* layout[6] = {A, B, K, K, A, K};
    std::vector<uint8_t> px;
    for (const uint8_t* p : layout) px.insert(px.end(), p, p + 4);
    px[3] = 100;
    ByteSink png;
    ASSERT_TRUE(PNG_Write(px.data(), 3, 2, ImageSink{ByteSink::Write, &png}));
    struct Case {
        bool removeback, smooth;
        uint8_t alpha[6];
    };
    const Case cases[] = {
        {false, false, {100, 255, 255, 255, 255, 255}},
        {true, false, {255, 255, 0, 0, 255, 0}},
        // Each transparent pixel takes 32 from every neighbour of its 3 x 3.
        {true, true, {223, 159, 0, 0, 159, 0}},
    };
    // Keyed pixels take the colour of their first opaque neighbour (left,
    // right, above, below).
    const uint8_t* colours[6] = {A, B, B, A, A, A};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.removeback) + std::to_string(c.smooth));
        const int32_t i = Sprite_CreateNew(nullptr);
        ASSERT_TRUE(Sprite_LoadFromImageData(Sprite_Get(i), png.bytes.data(), int64_t(png.bytes.size()), 1, true, c.removeback,
                                             c.smooth, 0, 0));
        const FrameBitmap* bm = Sprite_Get(i)->frameBitmaps[0];
        ASSERT_EQ(bm->byteSize, 24);
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(bm->pixels[4 * k + 3], c.alpha[k]) << k;
            const uint8_t* colour = c.removeback ? colours[k] : layout[k];
            EXPECT_EQ(std::memcmp(bm->pixels + 4 * k, colour, 3), 0) << k;
        }
    }
}

} // namespace
} // namespace sprite_pixels_test
