// In-memory bitmaps: row strides per format, the block the first lock makes
// and the sizes it refuses; and sprite frames saved through bitmaps as PNG
// files by a game run by the vantor program, read back by PIL.
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "tests/Graphics_API/DirectX11/PeerTools.h"
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

TEST(Bitmap, StridesFollowTheFormatAndRoundPartBytesUp)
{
    struct Case {
        int32_t format, width;
        int64_t stride;
    } const cases[] = {
        {7, 10, 40}, {1, 10, 2}, {1, 8, 1}, {1, 1, 1}, {1, 0, 0}, {2, 10, 5}, {2, 9, 5}, {2, 1, 1},
        {3, 10, 10}, {4, 10, 20}, {5, 10, 20}, {6, 10, 30}, {0, 10, 40}, {99, 10, 40},
    };
    for (const Case& c : cases) {
        CBitmap b;
        // The stride follows whichever of format and width changed last.
        b.SetWidth(c.width);
        b.SetFormat(c.format);
        int64_t stride = -1;
        b.SetHeight(1);
        ASSERT_NE(b.Lock(0, nullptr, &stride), nullptr);
        EXPECT_EQ(stride, c.stride) << "format " << c.format << " width " << c.width;
    }
    CBitmap b;
    b.SetWidth(10);
    int64_t before = 0, after = 0;
    b.Lock(0, nullptr, &before);
    b.SetFormat(1);
    b.Lock(0, nullptr, &after);
    EXPECT_EQ(before, 40);
    EXPECT_EQ(after, 2);
}

TEST(Bitmap, FirstLockMakesAZeroedBlockBehindTheHeader)
{
    std::unique_ptr<CBitmap> b(Bitmap_Create());
    b->SetWidth(10);
    b->SetHeight(5);
    uint8_t* row = nullptr;
    int64_t stride = 0;
    uint8_t* base = b->Lock(3, &row, &stride);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(stride, 40);
    // Row 3 lies 172 bytes into the block, whose pixels start at 52.
    EXPECT_EQ(row - (base - 52), 172);
    uint32_t offset = 0;
    std::memcpy(&offset, base - 52 + 8, 4);
    EXPECT_EQ(offset, 52u);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(base[i], 0) << i;
    // Later locks hand out the same block; rows outside give no address.
    base[0] = 7;
    EXPECT_EQ(b->Lock(0, &row, nullptr), base);
    EXPECT_EQ(row, base);
    EXPECT_EQ(b->Lock(5, &row, nullptr), base);
    EXPECT_EQ(row, nullptr);
    EXPECT_EQ(b->Lock(-1, &row, nullptr), base);
    EXPECT_EQ(row, nullptr);
}

TEST(Bitmap, SizesBeyondTheHeaderFieldsMakeNoBlock)
{
    // stride x height + 52 must fit 32 bits: each of these wrapped a 32-bit
    // product into a short block.
    struct Case {
        int32_t format, width, height;
    } const cases[] = {
        {7, 65536, 32768}, {7, INT32_MAX, 2}, {6, 1 << 20, 1 << 11}, {7, -4, 4}, {7, 4, -4}, {7, 23171, 23170},
    };
    for (const Case& c : cases) {
        CBitmap b;
        b.SetFormat(c.format);
        b.SetWidth(c.width);
        b.SetHeight(c.height);
        uint8_t* row = reinterpret_cast<uint8_t*>(1);
        EXPECT_EQ(b.Lock(0, &row, nullptr), nullptr) << c.width << " x " << c.height;
        EXPECT_EQ(row, nullptr);
    }
    // The largest block that fits is made.
    CBitmap fits;
    fits.SetFormat(3);
    fits.SetWidth(1024);
    fits.SetHeight(1024);
    EXPECT_NE(fits.Lock(0, nullptr, nullptr), nullptr);
}

class BitmapGame : public ScriptedGame {};

TEST_F(BitmapGame, SpriteFramesAreSavedAsPngs)
{
    // The surface (blue, half-transparent red at (1, 0), green at (6, 3))
    // saved and added back as a sprite of two 4 x 4 frames.
    Script s;
    FillSurface(s, "s")
        .Do("surface_save", {"$s", "'source.png'"})
        .Set("spr", "sprite_add", {"'source.png'", "2", "0", "0", "0", "0"})
        .Do("sprite_save", {"$spr", "1", "'frame1.png'"})
        .Do("sprite_save", {"$spr", "0", "'frame0.png'"})
        .Do("sprite_save", {"$spr", "2", "'missing.png'"})
        .Do("sprite_save_strip", {"$spr", "'strip.png'"});
    Run(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("sprite_save() failed - no bitmap data available\n"), std::string::npos) << result.output;
    EXPECT_TRUE(Written("missing.png").empty());
    const std::string blue = "0000ffff", red = "ff000080", green = "00ff00ff";
    auto hex = [&](int x0, int w) {
        std::string out;
        for (int y = 0; y < 4; ++y)
            for (int x = x0; x < x0 + w; ++x) out += x == 1 && y == 0 ? red : x == 6 && y == 3 ? green : blue;
        return out;
    };
    const struct {
        const char* file;
        std::string expected;
    } files[] = {
        {"frame0.png", "4 4 RGBA\n" + hex(0, 4) + "\n"},
        {"frame1.png", "4 4 RGBA\n" + hex(4, 4) + "\n"},
        // The frames side by side cover the whole strip.
        {"strip.png", "8 4 RGBA\n" + hex(0, 8) + "\n"},
    };
    for (const auto& f : files) {
        const std::string path = Written(f.file);
        ASSERT_FALSE(path.empty()) << f.file << "\n" << result.output;
        EXPECT_EQ(Peer_Run("pngcheck '" + path + "'").status, 0) << f.file;
        EXPECT_EQ(Peer_Run(kPeer + " png '" + path + "'").output, f.expected) << f.file;
    }
}

} // namespace
