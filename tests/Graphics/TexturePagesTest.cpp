// The TXTR reader with a device on lavapipe: every page of the file becomes a
// texture slot whose pixels, read back from the device, are the image as PIL
// decodes it; the TPAG entries then name those slots; damaged chunks fail
// the load with the loader's line.
#include "Files/GameData/GameData.h"
#include "Files/Graphics/Sprite.h"
#include "Files/Host/Log.h"
#include "Files/IO/Image.h"
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"
#include "tests/support/OwnTexture.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/LogCapture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace texture_pages_test {
namespace {

// SetUpTestSuite makes this directory once for the whole suite and TearDownTestSuite removes it.
// The tests in between only read from it, through Peer.
std::string g_dir;
// Global because the log hook is a plain function pointer and CaptureLine has no object to write
// to. SetUp empties it, so each test counts its own lines only.
std::vector<std::string> g_lines;
void CaptureLine(const char* line) { g_lines.push_back(line); }

// A file that cannot be opened gives an empty vector, not a test failure.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An image of the peer's set and the pixels PIL decodes it to.
struct PeerImage {
    std::vector<uint8_t> bytes;
    int w = 0, h = 0;
    // Four bytes a pixel, w * h * 4 in all, the same layout SlotPixels returns, so the two compare
    // directly.
    std::vector<uint8_t> rgba;
};
// The ".rgba" companion starts with a text line "width height" and the raw pixels follow its
// newline. Only the first newline splits the two, as a pixel byte may have the same value.
PeerImage Peer(const std::string& name)
{
    PeerImage p;
    p.bytes = ReadFile(g_dir + "/" + name);
    const std::vector<uint8_t> all = ReadFile(g_dir + "/" + name + ".rgba");
    const auto nl = std::find(all.begin(), all.end(), '\n');
    std::sscanf(std::string(all.begin(), nl).c_str(), "%d %d", &p.w, &p.h);
    p.rgba.assign(nl + 1, all.end());
    return p;
}

// The 2 x 2 size is the same for every entry and no test checks it; what matters here is the page
// index, which Load's reader replaces with a slot number.
WriterPageEntry Entry(int16_t page)
{
    WriterPageEntry e;
    e.width = e.cropWidth = e.fullWidth = 2;
    e.height = e.cropHeight = e.fullHeight = 2;
    e.texture = page;
    return e;
}

WriterTexturePage Page(const std::vector<uint8_t>& image)
{
    WriterTexturePage p;
    p.image = image;
    return p;
}

// Each test builds a game file in memory with Load, which leaves the bytes in `file`. The reader
// writes slot numbers into the TPAG entries there, EntryTexture picks them out, and SlotPixels
// fetches what the device holds for them.
class TexturePagesTest : public GraphicsFixture {
protected:
    // Must stay unchanged in size after Load, since g_GameFile.tpag points into it until TearDown.
    std::vector<uint8_t> file;
    size_t tpagAt = 0, txtrAt = 0;

    static void SetUpTestSuite()
    {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/vantor-pages-XXXXXX";
        g_dir = mkdtemp(pattern);
        const std::string cmd = "/usr/bin/python3 " VANTOR_SOURCE_DIR "/tests/IO/image_peer.py make " + g_dir;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    static void TearDownTestSuite() { (void)std::system(("rm -rf '" + g_dir + "'").c_str()); }
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        g_lines.clear();
        // Set after the device has started, so that lines logged during its start are not counted.
        LogCapture_Set(CaptureLine);
    }
    void TearDown() override
    {
        LogCapture_Set(nullptr);
        // The pointer leads into `file`, which dies with the fixture object.
        g_GameFile.tpag = nullptr;
        g_GameFile.tpagLength = 0;
        GraphicsFixture::TearDown();
    }

    // Writes a file with the entries and pages and runs the TXTR reader on
    // it, the TPAG body set as the chunk pass sets it.
    bool Load(const std::vector<WriterPageEntry>& entries, const std::vector<WriterTexturePage>& pages,
              void (*damage)(std::vector<uint8_t>& file, size_t txtrBody) = nullptr)
    {
        CGameWriter writer;
        SpriteWriter_WritePages(writer, entries, pages);
        file = writer.Build();
        // The offsets lead to the chunk header. Its 4-byte name and 4-byte length come first, so
        // the body starts 8 bytes on and the length lies 4 bytes before the body.
        tpagAt = writer.chunkOffsets.at("TPAG") + 8;
        txtrAt = writer.chunkOffsets.at("TXTR") + 8;
        // Runs on the finished bytes before the lengths and pointers are taken, so the reader sees
        // the damaged file just as it stands.
        if (damage) damage(file, txtrAt);
        uint32_t tpagLength = 0, txtrLength = 0;
        std::memcpy(&tpagLength, file.data() + tpagAt - 4, 4);
        std::memcpy(&txtrLength, file.data() + txtrAt - 4, 4);
        g_GameFile.tpag = file.data() + tpagAt;
        g_GameFile.tpagLength = tpagLength;
        // Without this, a message left by an earlier load could pass for this one's.
        GameFile_ClearError();
        return TexturePages_Load(file.data() + txtrAt, txtrLength, file.data(), file.size());
    }
    // The texture field of TPAG entry k as the file now holds it.
    int16_t EntryTexture(size_t count, size_t k) const
    {
        // `count` must be the number of entries given to Load, as an entry's offset in the body
        // depends on it.
        TexturePageEntry e;
        std::memcpy(e.bytes, file.data() + tpagAt + size_t(SpriteWriter_TpagEntryAt(count, k)), sizeof e.bytes);
        return e.Get(TexturePageEntry::TEXTURE);
    }
    // The slot's pixels as the device holds them.
    static std::vector<uint8_t> SlotPixels(int slot, int w, int h)
    {
        std::vector<uint8_t> out;
        // The block is the caller's to free. A null one gives an empty vector, which then fails
        // the comparison with the expected pixels.
        uint8_t* block = GPUTexture_ReadPixels(Texture_Get(slot), 0, 0, w, h);
        if (block) out.assign(block, block + size_t(w) * size_t(h) * 4);
        std::free(block);
        return out;
    }
    // Matches whole lines, the newline included.
    int Lines(const std::string& text) const { return int(std::count(g_lines.begin(), g_lines.end(), text)); }
};

TEST_F(TexturePagesTest, EveryImageKindBecomesASlotHoldingItsPixels)
{
    const PeerImage png = Peer("png_rgb8_i_trns.png"), gif = Peer("gif_offset.gif"), jpeg = Peer("jpeg_420.jpg"),
                    own = Peer("png_pil_3x3.png");
    const std::vector<uint8_t> ownBytes = OwnTexture_Encode(own.rgba.data(), own.w, own.h);
    const PeerImage* expected[] = {&png, &gif, &jpeg, &own};
    // Entries name the pages in another order than the chunk lists them.
    ASSERT_TRUE(Load({Entry(3), Entry(0), Entry(2), Entry(1)},
                     {Page(png.bytes), Page(gif.bytes), Page(jpeg.bytes), Page(ownBytes)}))
        << GameFile_LastError();
    // Puts the slots back in page order: page 0 is named by entry 1, page 1 by entry 3, page 2 by
    // entry 2 and page 3 by entry 0.
    const int slots[4] = {EntryTexture(4, 1), EntryTexture(4, 3), EntryTexture(4, 2), EntryTexture(4, 0)};
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(page);
        ASSERT_NE(Texture_Get(slots[page]), nullptr);
        for (int other = 0; other < page; ++other) EXPECT_NE(slots[page], slots[other]);
        // Uploaded at load: the device image exists before anything draws.
        EXPECT_NE(Texture_Get(slots[page])->resources, nullptr);
        EXPECT_EQ(SlotPixels(slots[page], expected[page]->w, expected[page]->h), expected[page]->rgba);
    }
    EXPECT_EQ(Lines("what!!!!\n"), 0);
}

TEST_F(TexturePagesTest, EntriesNamingNoPageAreLoggedAndKept)
{
    const PeerImage png = Peer("png_pil_3x3.png");
    // With one page only index 0 is valid: -1 lies below the range and 1 just past it, which makes
    // the two logged lines.
    ASSERT_TRUE(Load({Entry(-1), Entry(0), Entry(1)}, {Page(png.bytes)})) << GameFile_LastError();
    EXPECT_EQ(EntryTexture(3, 0), -1);
    EXPECT_EQ(EntryTexture(3, 2), 1);
    EXPECT_EQ(Lines("what!!!!\n"), 2);
    EXPECT_EQ(SlotPixels(EntryTexture(3, 1), png.w, png.h), png.rgba);
}

TEST_F(TexturePagesTest, APageOutsideTheFileGetsASlotWithNothingToDraw)
{
    WriterTexturePage external;
    external.external = true;
    external.width = 64;
    external.height = 32;
    ASSERT_TRUE(Load({Entry(0)}, {external})) << GameFile_LastError();
    // The slot exists with the size its entry announces; drawing finds
    // nothing to draw with.
    const GPUTexture* t = Texture_GetSlot(EntryTexture(1, 0));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->resources, nullptr);
    EXPECT_EQ((std::vector<int>{t->width, t->height}), (std::vector<int>{64, 32}));
    // Texture_Get gives null for a slot without a device image, where Texture_GetSlot above still
    // returns it.
    EXPECT_EQ(Texture_Get(EntryTexture(1, 0)), nullptr);
}

TEST_F(TexturePagesTest, DamagedChunksFailNamingTheChunk)
{
    const std::vector<uint8_t> png = Peer("png_pil_3x3.png").bytes;
    struct Case {
        const char* what;
        void (*damage)(std::vector<uint8_t>& file, size_t txtrBody);
        const char* error;
    };
    // Offsets from the TXTR body with one page: the page count at 0, the offset of the page's
    // entry at 4, the entry itself at 8. Within the entry the image length is at 8 and the image's
    // offset at 24. The last case turns the low byte of the count from 1 into 64.
    const Case cases[] = {
        {"page offset past the end",
         [](std::vector<uint8_t>& f, size_t b) { std::memset(f.data() + b + 4, 0xEE, 4); }, "lies outside the file"},
        {"image longer than the file",
         [](std::vector<uint8_t>& f, size_t b) { std::memset(f.data() + b + 8 + 8, 0x7F, 4); }, "run past the file"},
        {"bytes that are no image",
         [](std::vector<uint8_t>& f, size_t b) {
             // The image's offset counts from the start of the file, not of the chunk. Overwriting
             // the first four bytes there destroys the signature that tells the image kind.
             uint32_t dataAt = 0;
             std::memcpy(&dataAt, f.data() + b + 8 + 24, 4);
             std::memset(f.data() + dataAt, 'x', 4);
         },
         "holds no image"},
        {"page count past the body",
         [](std::vector<uint8_t>& f, size_t b) { std::memset(f.data() + b, 0x40, 1); }, "do not fit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Load({Entry(0)}, {Page(png)}, c.damage));
        const std::string error = GameFile_LastError();
        EXPECT_NE(error.find("TXTR"), std::string::npos) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST_F(TexturePagesTest, GlobalScaleShrinksOnlyPagesThatAllowIt)
{
    const PeerImage png = Peer("png_pil_256x128.png");
    TextureGlobalScale_Set(4);
    int32_t w = 0, h = 0;
    // Decoding the page directly under the same scale gives the expected pixels: 256 x 128 divided
    // by 4 is 64 x 32.
    const uint8_t* slot = ReadPNGToRGBA(png.bytes.data(), int64_t(png.bytes.size()), &w, &h, true);
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 32);
    // Copied before PNG_FreeDecoder, as the pixels belong to the decoder.
    const std::vector<uint8_t> shrunk(slot, slot + size_t(w) * size_t(h) * 4);
    PNG_FreeDecoder();
    // Flag bit 0 set lets the scale shrink the page; clear keeps it whole.
    WriterTexturePage allowed = Page(png.bytes), kept = Page(png.bytes);
    allowed.flags = 1;
    // The result is kept and checked only after the scale is back at 1. An ASSERT here would leave
    // the test on a failed load with the global scale still at 4 for the tests that follow.
    const bool loaded = Load({Entry(0), Entry(1)}, {allowed, kept});
    TextureGlobalScale_Set(1);
    ASSERT_TRUE(loaded) << GameFile_LastError();
    EXPECT_EQ(SlotPixels(EntryTexture(2, 0), 64, 32), shrunk);
    EXPECT_EQ(SlotPixels(EntryTexture(2, 1), png.w, png.h), png.rgba);
}

} // namespace
} // namespace texture_pages_test
