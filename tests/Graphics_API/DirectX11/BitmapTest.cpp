// In-memory bitmaps: row strides per format, the block the first lock makes
// and the sizes it refuses, copies, new layouts, adopted blocks, the image
// source of one image; and sprite frames saved through bitmaps as PNG
// files by a game run by the vantor program, read back by PIL.
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "tests/Graphics_API/DirectX11/PeerTools.h"
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace bitmap_test {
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

// A bitmap's header block: the first lock fills the whole header.
uint32_t field32(const uint8_t* block, int at)
{
    uint32_t v = 0;
    std::memcpy(&v, block + at, 4);
    return v;
}
uint16_t field16(const uint8_t* block, int at)
{
    uint16_t v = 0;
    std::memcpy(&v, block + at, 2);
    return v;
}

// A locked bitmap of the format and size whose pixel bytes count up from
// `first`.
std::unique_ptr<CBitmap> Filled(int32_t format, int32_t width, int32_t height, uint8_t first)
{
    std::unique_ptr<CBitmap> b(Bitmap_Create());
    b->SetFormat(format);
    b->SetWidth(width);
    b->SetHeight(height);
    int64_t stride = 0;
    uint8_t* pixels = b->Lock(0, nullptr, &stride);
    EXPECT_NE(pixels, nullptr);
    for (int64_t i = 0; pixels && i < stride * height; ++i) pixels[i] = uint8_t(first + i);
    b->Unlock();
    return b;
}

// A copy takes the other's block whole, its size and format read from the
// header (so a locked bitmap's copy keeps them), and owns it; a bitmap
// without a block, or whose header claims rows past its block, copies as
// size and format alone. Sets, copies and frees each count a change.
TEST(Bitmap, CopiesTakeTheBlockWholeAndKeepSizeAndFormat)
{
    struct Case {
        const char* what;
        int32_t format, width, height;
        bool locked;
        int32_t claimedHeight;   // written into the source's header; 0 keeps it
        bool block;
        int64_t stride;
    } const cases[] = {
        {"32 bits, 10 x 5", 7, 10, 5, true, 0, true, 40},
        {"24 bits, 5 x 3", 6, 5, 3, true, 0, true, 15},
        {"1 bit, 10 x 2", 1, 10, 2, true, 0, true, 2},
        {"no block yet", 7, 4, 4, false, 0, false, 16},
        {"a header claiming rows past the block", 7, 4, 4, true, 5, false, 16},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CBitmap> source = c.locked ? Filled(c.format, c.width, c.height, 1) : nullptr;
        if (!source) {
            source.reset(Bitmap_Create());
            source->SetFormat(c.format);
            source->SetWidth(c.width);
            source->SetHeight(c.height);
        }
        if (c.claimedHeight) {
            const int32_t h = c.claimedHeight;
            std::memcpy(source->Lock(0, nullptr, nullptr) - 52 + 20, &h, 4);
        }
        std::unique_ptr<CBitmap> copy(Bitmap_Create());
        EXPECT_EQ(copy->ChangeCount(), -1) << c.what;
        copy->CopyFrom(*source);
        EXPECT_EQ(copy->ChangeCount(), 0) << c.what;
        EXPECT_EQ(copy->GetWidth(), c.width) << c.what;
        EXPECT_EQ(copy->GetHeight(), c.height) << c.what;
        EXPECT_EQ(copy->GetFormat(), c.format) << c.what;
        ASSERT_EQ(copy->Block() != nullptr, c.block) << c.what;
        if (!c.block) continue;
        ASSERT_EQ(copy->BlockSize(), source->BlockSize()) << c.what;
        EXPECT_EQ(std::memcmp(copy->Block(), source->Block(), size_t(source->BlockSize())), 0) << c.what;
        EXPECT_NE(copy->Block(), source->Block()) << c.what;
        int64_t stride = 0;
        uint8_t* row = nullptr;
        uint8_t* pixels = copy->Lock(1, &row, &stride);
        EXPECT_EQ(stride, c.stride) << c.what;
        EXPECT_EQ(pixels, copy->Block() + 52) << c.what;
        EXPECT_EQ(row, pixels + c.stride) << c.what;
        // The copy's pixels are its own.
        pixels[0] = 0xEE;
        EXPECT_EQ(source->Lock(0, nullptr, nullptr)[0], 1) << c.what;
        copy->FreePixels();
        EXPECT_EQ(copy->Block(), nullptr) << c.what;
        EXPECT_EQ(copy->ChangeCount(), 1) << c.what;
    }
    std::unique_ptr<CBitmap> counted(Bitmap_Create());
    counted->SetFormat(7);
    counted->SetWidth(2);
    counted->SetHeight(2);
    EXPECT_EQ(counted->ChangeCount(), 2);
}

// Setting another size or format drops a block laid out for the old rows
// (here 2 x 2 at 8 bits per pixel): the next lock makes one the new rows fit
// (a row address past the old block was handed out before).
TEST(Bitmap, ANewSizeOrFormatGetsANewBlock)
{
    struct Case {
        const char* what;
        void (*change)(CBitmap&);
        int64_t size;
    } const cases[] = {
        {"wider", [](CBitmap& b) { b.SetWidth(100); }, 100 * 2 + 52},
        {"taller", [](CBitmap& b) { b.SetHeight(50); }, 2 * 50 + 52},
        {"32 bits per pixel from 8", [](CBitmap& b) { b.SetFormat(7); }, 2 * 4 * 2 + 52},
        {"the same width again keeps the block", [](CBitmap& b) { b.SetWidth(2); }, 2 * 1 * 2 + 52},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CBitmap> b = Filled(3, 2, 2, 9);
        c.change(*b);
        uint8_t* row = nullptr;
        int64_t stride = 0;
        uint8_t* pixels = b->Lock(b->GetHeight() - 1, &row, &stride);
        ASSERT_NE(pixels, nullptr) << c.what;
        EXPECT_EQ(b->BlockSize(), c.size) << c.what;
        EXPECT_EQ(row + stride, b->Block() + b->BlockSize()) << c.what;
        EXPECT_EQ(field32(b->Block(), 16), uint32_t(b->GetWidth())) << c.what;
        EXPECT_EQ(field32(b->Block(), 20), uint32_t(b->GetHeight())) << c.what;
    }
}

// A bitmap adopts a block whose header describes rows inside it: pixels at
// the stored offset, 32 bits per pixel; other blocks are refused and left
// to their owner.
TEST(Bitmap, AttachAdoptsOnlyABlockThatHoldsItsRows)
{
    struct Case {
        const char* what;
        int32_t offset, width, height;
        int64_t size;
        bool taken;
    } const cases[] = {
        {"3 x 2 behind a 52-byte header", 52, 3, 2, 52 + 24, true},
        {"pixels further on", 60, 3, 2, 60 + 24, true},
        {"no pixels", 52, 0, 0, 52, true},
        {"one byte short", 52, 3, 2, 52 + 23, false},
        {"offset past the block", 200, 1, 1, 100, false},
        {"offset inside the header", 8, 1, 1, 100, false},
        {"negative width", 52, -3, 2, 100, false},
        {"rows past 32 bits", 52, 65536, 65536, 100, false},
        {"shorter than a header", 52, 0, 0, 40, false},
    };
    for (const Case& c : cases) {
        uint8_t* block = static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(std::max<int64_t>(c.size, 52)), __FILE__, __LINE__, true));
        std::memcpy(block + 8, &c.offset, 4);
        std::memcpy(block + 16, &c.width, 4);
        std::memcpy(block + 20, &c.height, 4);
        const uint16_t bits = 8;   // read as 32 bits per pixel whatever it says
        std::memcpy(block + 26, &bits, 2);
        CBitmap b;
        EXPECT_EQ(b.Attach(block, c.size), c.taken) << c.what;
        if (!c.taken) {
            EXPECT_EQ(b.Block(), nullptr) << c.what;
            MemoryManager_Free(block);
            continue;
        }
        EXPECT_EQ(b.GetWidth(), c.width) << c.what;
        EXPECT_EQ(b.GetHeight(), c.height) << c.what;
        EXPECT_EQ(b.GetFormat(), 7) << c.what;
        int64_t stride = 0;
        EXPECT_EQ(b.Lock(0, nullptr, &stride), block + c.offset) << c.what;
        EXPECT_EQ(stride, 4 * c.width) << c.what;
    }
}

// One image as a source of frames: frame 0 is a new bitmap holding its own
// copy of the block; any other index is none, and an image of no pixels has
// no frames.
TEST(Bitmap, ASingleImageHandsOutCopiesOfItsOneFrame)
{
    const uint32_t rgba[6] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0x80FFFFFF, 0, 0x12345678};
    CSingleImage image(reinterpret_cast<const uint8_t*>(rgba), 3, 2);
    CSingleImage none(nullptr, 3, 2);
    EXPECT_FALSE(image.IsAnimated());
    EXPECT_EQ(image.FrameCount(), 1);
    EXPECT_EQ(none.FrameCount(), 0);
    struct Case {
        const char* what;
        const CSingleImage* image;
        int32_t index;
        bool frame;
    } const cases[] = {
        {"frame 0", &image, 0, true},
        {"frame 1 of one", &image, 1, false},
        {"frame -1", &image, -1, false},
        {"frame 0 of no pixels", &none, 0, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CBitmap> f(Bitmap_GetFrame(c.image, c.index));
        ASSERT_EQ(f != nullptr, c.frame) << c.what;
        if (!f) continue;
        EXPECT_EQ(f->GetWidth(), 3);
        EXPECT_EQ(f->GetHeight(), 2);
        EXPECT_EQ(f->GetFormat(), 7);
        EXPECT_EQ(f->BlockSize(), 52 + 24);
        const uint8_t* block = f->Block();
        EXPECT_EQ(field32(block, 8), 52u);
        EXPECT_EQ(field32(block, 12), 40u);
        EXPECT_EQ(field16(block, 24), 1u);
        EXPECT_EQ(field16(block, 26), 32u);
        EXPECT_EQ(field32(block, 28), 0u);
        uint8_t* pixels = f->Lock(0, nullptr, nullptr);
        EXPECT_EQ(std::memcmp(pixels, rgba, sizeof rgba), 0);
        // Independent: a second frame does not see what the first was given.
        std::memset(pixels, 0xAB, sizeof rgba);
        std::unique_ptr<CBitmap> again(image.GetFrame(0));
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(std::memcmp(again->Lock(0, nullptr, nullptr), rgba, sizeof rgba), 0);
        EXPECT_NE(again->Block(), f->Block());
    }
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
} // namespace bitmap_test
