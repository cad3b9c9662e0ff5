// Image kinds, headers and the raw / DDS level spans textures upload.
#include "Files/Graphics_API/DirectX11/TextureImage.h"
#include "Files/Host/Log.h"
#include "tests/Graphics_API/DirectX11/PeerTools.h"
#include "tests/support/TextureImageWriter.h"
#include "tests/support/LogCapture.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace texture_image_test {
namespace {

std::vector<std::string> g_lines;
// The text is copied, so the pointer only has to be valid during the call.
void CaptureLine(const char* line) { g_lines.push_back(line); }

class TextureImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lines are global and outlive a test, so they are emptied before capture starts.
        g_lines.clear();
        LogCapture_Set(CaptureLine);
    }
    // Capture is switched off so that output after the test no longer reaches g_lines.
    void TearDown() override { LogCapture_Set(nullptr); }
    static int Errors()
    {
        int n = 0;
        // The whole line must match, including its spelling and the line break; other log lines
        // are ignored.
        for (const std::string& l : g_lines) n += l == "an error occured\n";
        return n;
    }
};

// An image written by PIL (Debian's python3): the peer for PNG, GIF and JPEG.
std::vector<uint8_t> PilImage(const char* format, int w, int h, const char* options = "")
{
    std::string path = Peer_TempPath(".img");
    // The options text is pasted straight after the format argument of save(), so it must begin
    // with a comma when it is not empty.
    std::string cmd = std::string("/usr/bin/python3 -c \"from PIL import Image; Image.new('RGB', (") + std::to_string(w)
                      + ", " + std::to_string(h) + "), (200, 10, 30)).save('" + path + "', '" + format + "'" + options
                      + ")\"";
    PeerResult r = Peer_Run(cmd);
    EXPECT_EQ(r.status, 0) << r.output;
    std::ifstream f(path, std::ios::binary);
    // If PIL failed, no file exists and the result is an empty vector, after the status check
    // above has recorded the failure.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return bytes;
}

TEST_F(TextureImageTest, HeadersOfEveryKindGiveSizeAndFormat)
{
    // Width and height follow the four-byte mark as little-endian 16-bit values: 33, 0 is 33 and
    // 2, 1 is 2 + 256 = 258. A height above 255 shows that both bytes are read.
    std::vector<uint8_t> own = {'f', 'i', 'o', 'q', 33, 0, 2, 1, 0, 0, 0, 0};
    std::vector<uint8_t> own2 = own;
    std::memcpy(own2.data(), "2zoq", 4);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int kind, width, height, format, bits, mips;
    };
    // Sizes such as 300, 640 and 700 need more than one byte, which exposes a wrong byte order. In
    // the exif option the backslashes are halved twice, by C++ and by the shell, so Python sees
    // \x00. An 8 x 8 image has only the levels 8, 4, 2 and 1, so a stated count of 9 is cut to 4.
    // A file written with one level reports 0 mips.
    const Case cases[] = {
        {"raw 32-bit", TextureImage_WriteRaw(7, 5, 0), TEXTURE_IMAGE_RAW, 7, 5, 6, 32, 0},
        {"raw 16-bit", TextureImage_WriteRaw(7, 5, 1), TEXTURE_IMAGE_RAW, 7, 5, 11, 16, 0},
        {"PIL png", PilImage("PNG", 37, 19), TEXTURE_IMAGE_PNG, 37, 19, 6, 32, 0},
        {"PIL gif", PilImage("GIF", 300, 2), TEXTURE_IMAGE_GIF, 300, 2, 6, 32, 0},
        {"PIL jpeg", PilImage("JPEG", 640, 3), TEXTURE_IMAGE_JPEG, 640, 3, 6, 32, 0},
        {"PIL progressive jpeg with exif", PilImage("JPEG", 9, 700, ", progressive=True, exif=b'Exif\\\\x00\\\\x00' + bytes(40)"),
         TEXTURE_IMAGE_JPEG, 9, 700, 6, 32, 0},
        {"own format", own, TEXTURE_IMAGE_OWN, 33, 258, 6, 32, 0},
        {"own format, bzip2 form", own2, TEXTURE_IMAGE_OWN, 33, 258, 6, 32, 0},
        {"dds dxt5 with mips", TextureImage_WriteDds(64, 16, 7), TEXTURE_IMAGE_DDS, 64, 16, 5, 16, 7},
        {"dds dxt5 mip count beyond the chain", TextureImage_WriteDds(8, 8, 9), TEXTURE_IMAGE_DDS, 8, 8, 5, 16, 4},
        {"dds bc7", TextureImage_WriteDds(16, 16, 1, 98), TEXTURE_IMAGE_DDS, 16, 16, 16, 16, 0},
        {"dds dx10 rgba8", TextureImage_WriteDds(4, 2, 1, 28), TEXTURE_IMAGE_DDS, 4, 2, 6, 32, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureImageInfo info;
        ASSERT_TRUE(TextureImage_ReadHeader(c.bytes.data(), c.bytes.size(), &info));
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.bitsPerPixel, c.bits);
        EXPECT_EQ(info.mipLevels, c.mips);
        EXPECT_FALSE(info.headerError);
    }
    EXPECT_EQ(Errors(), 0);
}

TEST_F(TextureImageTest, UnreadableHeadersGiveOneByOneWithTheErrorLine)
{
    std::vector<uint8_t> png = PilImage("PNG", 4, 4);
    std::vector<uint8_t> jpeg = PilImage("JPEG", 4, 4);
    // A start-of-image marker followed directly by a start-of-scan marker, so the scan begins
    // before any frame header has given a size.
    std::vector<uint8_t> jpegNoFrame = {0xFF, 0xD8, 0xFF, 0xDA, 0, 2};
    // The length counts its own two bytes. With 0 the reader would step back or stand still, so it
    // has to give up here.
    std::vector<uint8_t> jpegLoop = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0};  // a segment length below 2
    std::vector<uint8_t> pngNoHeader = png;
    // Offset 12 is the type of the first chunk, after the 8-byte signature and the 4-byte chunk
    // length. The name is replaced and the size fields behind it stay intact.
    std::memcpy(pngNoHeader.data() + 12, "IDAT", 4);
    std::vector<uint8_t> ddsBadSize = TextureImage_WriteDds(8, 8, 1);
    // Byte 4 is the low byte of the DDS header size, which must be 124.
    ddsBadSize[4] = 100;
    std::vector<uint8_t> dx10Cut = TextureImage_WriteDds(8, 8, 1, 98);
    // The DX10 extension takes the 20 bytes from 128 to 148, so 140 bytes end inside it.
    dx10Cut.resize(140);
    std::vector<uint8_t> raw = TextureImage_WriteRaw(2, 2, 0);
    std::vector<uint8_t> rawHuge = TextureImage_WriteRaw(1, 1, 0);
    std::memset(rawHuge.data() + 4, 0xFF, 4);  // width beyond 31 bits
    const struct { const char* name; std::vector<uint8_t> bytes; } cases[] = {
        {"raw header cut", std::vector<uint8_t>(raw.begin(), raw.begin() + 10)},
        {"gif header cut", {'G', 'I', 'F', '8', '9', 'a', 1}},
        {"png header cut", std::vector<uint8_t>(png.begin(), png.begin() + 20)},
        {"png without its image header", pngNoHeader},
        {"jpeg without a frame", jpegNoFrame},
        {"jpeg with a broken segment", jpegLoop},
        {"jpeg cut before its frame", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 30)},
        {"own format cut", {'f', 'i', 'o', 'q', 1}},
        {"dds header cut", std::vector<uint8_t>(ddsBadSize.begin(), ddsBadSize.begin() + 100)},
        {"dds wrong header size", ddsBadSize},
        {"dds dx10 extension cut", dx10Cut},
        {"raw width beyond 31 bits", rawHuge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the count below must be exactly one line per image and not a
        // running total.
        g_lines.clear();
        TextureImageInfo info;
        // The call succeeds although the header is damaged: the caller gets a usable 1 x 1 size
        // and learns of the problem from headerError.
        ASSERT_TRUE(TextureImage_ReadHeader(c.bytes.data(), c.bytes.size(), &info));
        EXPECT_TRUE(info.headerError);
        EXPECT_EQ(info.width, 1);
        EXPECT_EQ(info.height, 1);
        EXPECT_EQ(info.format, 6);
        EXPECT_EQ(Errors(), 1);
    }
}

TEST_F(TextureImageTest, NoImageForUnknownBytesShortDataOrZeroSize)
{
    std::vector<uint8_t> zeroRaw = TextureImage_WriteRaw(0, 4, 0);
    std::vector<uint8_t> zeroDds = TextureImage_WriteDds(8, 8, 1);
    // The height is the 32-bit field at offset 12 of a DDS file.
    std::memset(zeroDds.data() + 12, 0, 4);
    // The GIF width is the little-endian pair right after the six-byte signature: 0 here, with a
    // height of 5.
    std::vector<uint8_t> zeroGif = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 5, 0};
    const struct { const char* name; std::vector<uint8_t> bytes; } cases[] = {
        {"empty", {}},
        {"three bytes", {'R', 'A', 'W'}},
        {"unknown kind", {'B', 'M', 0, 0, 0, 0, 0, 0}},
        {"raw of width 0", zeroRaw},
        {"dds of height 0", zeroDds},
        {"gif of width 0", zeroGif},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextureImageInfo info;
        EXPECT_FALSE(TextureImage_ReadHeader(c.bytes.data(), c.bytes.size(), &info));
        // The kind must be NONE even where the signature is a known one and only the size is zero.
        EXPECT_EQ(info.kind, TEXTURE_IMAGE_NONE);
        TextureImagePixels px;
        EXPECT_FALSE(TextureImage_GetPixels(c.bytes.data(), c.bytes.size(), &px));
    }
    TextureImageInfo info;
    // A null pointer with a nonzero length must be refused before any byte is read.
    EXPECT_FALSE(TextureImage_ReadHeader(nullptr, 100, &info));
    // Having no image is not a damaged image, so none of these cases may log the error line.
    EXPECT_EQ(Errors(), 0);
}

TEST_F(TextureImageTest, RawPixelsLieAfterTheHeader)
{
    std::vector<uint8_t> raw = TextureImage_WriteRaw(5, 3, 1);
    TextureImagePixels px;
    ASSERT_TRUE(TextureImage_GetPixels(raw.data(), raw.size(), &px));
    EXPECT_FALSE(px.error);
    EXPECT_EQ(px.format, 11);
    ASSERT_EQ(px.levelCount, 1);
    // The header takes 16 bytes. Five 16-bit pixels make a row of 10 bytes, and three rows make
    // 30.
    EXPECT_EQ(px.levels[0].offset, 16u);
    EXPECT_EQ(px.levels[0].size, 30u);
    EXPECT_EQ(px.levels[0].rowPitch, 10u);
    // One byte short of the base level: the error line and one zeroed pixel.
    raw.pop_back();
    // The same px is used again, so the call has to replace the results of the first one. The
    // level size of 0 tells the caller that there are no file bytes to copy.
    ASSERT_TRUE(TextureImage_GetPixels(raw.data(), raw.size(), &px));
    EXPECT_TRUE(px.error);
    EXPECT_EQ(px.width, 1);
    EXPECT_EQ(px.height, 1);
    EXPECT_EQ(px.levels[0].size, 0u);
    EXPECT_EQ(Errors(), 1);
}

TEST_F(TextureImageTest, DdsLevelsFollowEachOtherAndMissingOnesAreDropped)
{
    // 20 x 12 DXT5, 5 levels: 20x12 (5x3 blocks), 10x6 (3x2), 5x3 (2x1), 3x2 (1x1), 2x1 (1x1).
    const uint64_t sizes[] = {240, 96, 32, 16, 16};
    // Each side is halved and rounded up, so 5 gives 3 and 3 gives 2. A DXT5 block of 4 x 4 pixels
    // takes 16 bytes, so the 5 x 3 blocks of the base make 240.
    const int widths[] = {20, 10, 5, 3, 2}, heights[] = {12, 6, 3, 2, 1};
    std::vector<uint8_t> dds = TextureImage_WriteDds(20, 12, 5);
    // The cuts below are counted from the end of the file, so they only hit the intended levels if
    // the length is exactly this.
    ASSERT_EQ(dds.size(), 128u + 240 + 96 + 32 + 16 + 16);

    // The cut is the number of bytes taken off the end. A level counts only when it is complete:
    // cutting 16 + 16 + 20 removes the last two levels and 20 of the 32 bytes of the third, which
    // leaves 2.
    struct Case { const char* name; size_t cut; int levels; };
    const Case cases[] = {
        {"whole chain", 0, 5},
        {"last level one byte short", 1, 4},
        {"third level cut", 16 + 16 + 20, 2},
        {"only the base", 16 + 16 + 32 + 96, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes(dds.begin(), dds.end() - long(c.cut));
        TextureImagePixels px;
        ASSERT_TRUE(TextureImage_GetPixels(bytes.data(), bytes.size(), &px));
        EXPECT_FALSE(px.error);
        EXPECT_EQ(px.format, 5);
        ASSERT_EQ(px.levelCount, c.levels);
        // The base level starts after the 4-byte mark and the 124-byte header, and each later
        // level starts where the one before it ends.
        uint64_t at = 128;
        for (int i = 0; i < c.levels; ++i) {
            EXPECT_EQ(px.levels[i].offset, at) << i;
            EXPECT_EQ(px.levels[i].size, sizes[i]) << i;
            EXPECT_EQ(px.levels[i].width, widths[i]) << i;
            EXPECT_EQ(px.levels[i].height, heights[i]) << i;
            EXPECT_LE(px.levels[i].offset + px.levels[i].size, bytes.size());
            // The writer marks each level's first byte with its number.
            EXPECT_EQ(bytes[px.levels[i].offset], uint8_t(i * 31)) << i;
            at += sizes[i];
        }
    }
    // A short base level: the error line, one zeroed pixel.
    std::vector<uint8_t> shortBase(dds.begin(), dds.begin() + 128 + 239);
    TextureImagePixels px;
    ASSERT_TRUE(TextureImage_GetPixels(shortBase.data(), shortBase.size(), &px));
    EXPECT_TRUE(px.error);
    EXPECT_EQ(px.levelCount, 1);
    EXPECT_EQ(px.width, 1);
    EXPECT_EQ(Errors(), 1);
}

TEST_F(TextureImageTest, DdsFormatsAndHeaderLengths)
{
    TextureImagePixels px;
    std::vector<uint8_t> bc7 = TextureImage_WriteDds(8, 4, 2, 98);
    ASSERT_TRUE(TextureImage_GetPixels(bc7.data(), bc7.size(), &px));
    EXPECT_EQ(px.format, 16);
    // The DX10 extension adds 20 bytes to the usual 128, so the pixels start at 148.
    EXPECT_EQ(px.levels[0].offset, 148u);
    EXPECT_EQ(px.levelCount, 2);
    std::vector<uint8_t> rgba = TextureImage_WriteDds(3, 3, 2, 28);
    ASSERT_TRUE(TextureImage_GetPixels(rgba.data(), rgba.size(), &px));
    EXPECT_EQ(px.format, 6);
    EXPECT_EQ(px.levels[0].size, 36u);
    // The second level of a 3 x 3 image is 2 x 2 by rounding up, which is 4 pixels of 4 bytes.
    EXPECT_EQ(px.levels[1].size, 16u);
    EXPECT_EQ(px.levels[0].rowPitch, 12u);
    // A four-CC the runtime has no format for (DXT1) has no source to upload.
    std::vector<uint8_t> dxt1 = TextureImage_WriteDds(8, 8, 1);
    // Offset 84 holds the four-CC. An unsupported format returns false, unlike short data, which
    // succeeds with the error flag set.
    std::memcpy(dxt1.data() + 84, "DXT1", 4);
    EXPECT_FALSE(TextureImage_GetPixels(dxt1.data(), dxt1.size(), &px));
    // Huge sizes in the header do not wrap: the level cannot fit, so the base
    // is short.
    std::vector<uint8_t> huge = TextureImage_WriteDds(8, 8, 1);
    // Height and width both become 0xFFFFFF, about 2^22 blocks each way. At 16 bytes a block that
    // is 2^48 bytes, which would wrap to 0 in 32 bits and seem to fit the file.
    std::memset(huge.data() + 12, 0xFF, 3);
    std::memset(huge.data() + 16, 0xFF, 3);
    ASSERT_TRUE(TextureImage_GetPixels(huge.data(), huge.size(), &px));
    EXPECT_TRUE(px.error);
}

TEST_F(TextureImageTest, WriterDdsFilesOpenInPil)
{
    // The peer reads the files the writer makes for these tests and seeds.
    for (uint32_t format : {0u, 98u}) {
        SCOPED_TRACE(format);
        std::vector<uint8_t> dds = TextureImage_WriteDds(24, 8, 3, format);
        std::string path = Peer_TempPath(".dds");
        Peer_WriteFile(path, dds.data(), dds.size());
        // Image.open reads little more than the header, so load() is called to make PIL decode the
        // pixels as well.
        PeerResult r = Peer_Run("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + path
                                + "'); im.load(); print(im.size[0], im.size[1])\"");
        std::remove(path.c_str());
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("24 8"), std::string::npos) << r.output;
    }
}

TEST_F(TextureImageTest, LevelSizesUseSixtyFourBitsAndTheBlockRule)
{
    // Formats 5, 1 and 16 are counted in 4 x 4 blocks, and a partly filled block counts whole: 5 x
    // 5 pixels need 2 x 2 blocks, at 16 bytes for format 5 and 8 for format 1.
    EXPECT_EQ(TextureImage_LevelBytes(5, 5, 5), 64u);
    EXPECT_EQ(TextureImage_LevelBytes(1, 5, 5), 32u);
    EXPECT_EQ(TextureImage_LevelBytes(16, 1, 1), 16u);
    EXPECT_EQ(TextureImage_LevelBytes(6, 3, 3), 36u);
    EXPECT_EQ(TextureImage_LevelBytes(15, 2, 2), 64u);
    EXPECT_EQ(TextureImage_LevelBytes(6, 0, 3), 0u);
    // This product is just below 2^64, so it must come out exact.
    EXPECT_EQ(TextureImage_LevelBytes(6, 0x7FFFFFFF, 0x7FFFFFFF), uint64_t(0x7FFFFFFF) * 0x7FFFFFFF * 4);
    // At 16 bytes a pixel this would be 2^84, so the result stops at the largest 64-bit value
    // instead of wrapping to a small size that seems to fit.
    EXPECT_EQ(TextureImage_LevelBytes(15, int64_t(1) << 40, int64_t(1) << 40), UINT64_MAX);
    // Rows of a block format are rows of blocks: 9 pixels need 3 blocks of 16 bytes.
    EXPECT_EQ(TextureImage_RowBytes(5, 9), 48u);
}

} // namespace
} // namespace texture_image_test
