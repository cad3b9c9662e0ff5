// Decoders against PIL: a python script makes PNG, JPEG and GIF files with
// PIL (or by hand where PIL cannot write the case) and the pixels PIL decodes
// them to; every decoder must give the same pixels.
#include "Files/IO/Image.h"
#include "Files/Host/Jobs.h"
#include "Platform/MemoryManager.h"
#include "tests/support/OwnTexture.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace image_decode_test {
namespace {

// Path of the temporary folder holding the generated images, without a trailing slash.
// SetUpTestSuite fills it once and the fixture's tests only read it. The plain TEST cases further
// down run without the fixture and must not rely on it.
std::string g_Dir;

// Binary mode keeps every byte as stored. A file that cannot be opened gives an empty vector and
// no error, so a missing image shows up later as a failed decode or size check.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Expected {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
};

// The companion file is a text line "width height", a newline, then raw RGBA bytes. The search
// takes the first newline, so a pixel byte of value 10 further on is not mistaken for the end of
// the header.
Expected ReadExpected(const std::string& path)
{
    std::vector<uint8_t> all = ReadFile(path + ".rgba");
    Expected e;
    auto nl = std::find(all.begin(), all.end(), '\n');
    std::string header(all.begin(), nl);
    sscanf(header.c_str(), "%d %d", &e.w, &e.h);
    e.rgba.assign(nl + 1, all.end());
    return e;
}

// Lists image names without their folder, leaving out the ".rgba" companions that share the
// prefix. If the folder cannot be opened the loop ends at once and the list is empty.
std::vector<std::string> FilesWithPrefix(const std::string& prefix)
{
    std::vector<std::string> names;
    DIR* d = opendir(g_Dir.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
        std::string n = e->d_name;
        if (n.rfind(prefix, 0) == 0 && n.find(".rgba") == std::string::npos) names.push_back(n);
    }
    if (d) closedir(d);
    // readdir promises no order, so sorting keeps the order of checks and failure messages the
    // same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// Selects the decoder in Decode and the matching release in FreePixels, so a new value needs a
// case in the first and a look at the second.
enum Format { PNG, JPEG, GIF, QOI };

// Gives the decoders one calling form with the optional work turned off: PNG ignores the global
// texture scale and GIF leaves transparent pixels unfilled. The result belongs to the caller, who
// must hand it to FreePixels with the same format.
uint8_t* Decode(Format f, const std::vector<uint8_t>& bytes, int32_t* w, int32_t* h)
{
    switch (f) {
    case PNG: {
        uint8_t* slot = ReadPNGToRGBA(bytes.data(), int64_t(bytes.size()), w, h, false);
        if (!slot) return nullptr;
        // The PNG pixels stay in the decoder's own storage, which PNG_FreeDecoder gives up. They
        // are copied first, so that the caller can hold the result like that of the other formats.
        uint8_t* copy = static_cast<uint8_t*>(malloc(size_t(*w) * size_t(*h) * 4));
        memcpy(copy, slot, size_t(*w) * size_t(*h) * 4);
        PNG_FreeDecoder();
        return copy;
    }
    case JPEG: return ReadJPEG(bytes.data(), int64_t(bytes.size()), w, h);
    case GIF: return ReadGIF(bytes.data(), int64_t(bytes.size()), w, h, false);
    case QOI: return ReadQoiTexture(bytes.data(), int64_t(bytes.size()), w, h);
    }
    return nullptr;
}

// The PNG copy came from malloc in Decode, while the other decoders' buffers go back to the memory
// manager. Passing the wrong format would mix the two allocators.
void FreePixels(Format f, uint8_t* p)
{
    if (f == PNG) free(p);
    else MemoryManager_Free(p);
}

class ImageDecodeTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, because starting Python for each test would
    // repeat the same work. mkdtemp writes the final name into the pattern, which is why that is a
    // local array and not a string literal.
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/vantor-images-XXXXXX";
        g_Dir = mkdtemp(pattern);
        const std::string cmd = "/usr/bin/python3 " VANTOR_SOURCE_DIR "/tests/IO/image_peer.py make " + g_Dir;
        // A non-zero exit of the script stops the setup here, with the command in the message so
        // it can be run by hand.
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    static void TearDownTestSuite()
    {
        const std::string cmd = "rm -rf '" + g_Dir + "'";
        (void)std::system(cmd.c_str());
    }
    // The texture scale is global to the process. Resetting it here covers a test that leaves
    // early through a failed ASSERT, which would otherwise shrink the PNG images of later tests.
    void TearDown() override { TextureGlobalScale_Set(1); }

    // Every file of the prefix decodes to PIL's pixels.
    void ExpectAllMatch(const char* prefix, Format f, size_t atLeast)
    {
        std::vector<std::string> names = FilesWithPrefix(prefix);
        // Without a minimum count, an empty folder or a changed prefix would let the loop run zero
        // times and the test pass having compared nothing.
        ASSERT_GE(names.size(), atLeast);
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            std::vector<uint8_t> bytes = ReadFile(g_Dir + "/" + name);
            Expected e = ReadExpected(g_Dir + "/" + name);
            int32_t w = 0, h = 0;
            uint8_t* px = Decode(f, bytes, &w, &h);
            ASSERT_NE(px, nullptr);
            ASSERT_EQ(w, e.w);
            ASSERT_EQ(h, e.h);
            // Must come before the memcmp, which takes its length from the expected data: equal
            // sizes keep the comparison inside both buffers.
            ASSERT_EQ(e.rgba.size(), size_t(w) * size_t(h) * 4);
            EXPECT_EQ(memcmp(px, e.rgba.data(), e.rgba.size()), 0);
            FreePixels(f, px);
        }
    }
};

TEST_F(ImageDecodeTest, PngEveryColourTypeDepthInterlaceAndTransparencyMatchesPil)
{
    // grey 1..16, palette 1..8, RGB, grey+alpha and RGBA 8/16, each plain and
    // Adam7, with and without tRNS where the type allows it.
    ExpectAllMatch("png_", PNG, 40);
}

TEST_F(ImageDecodeTest, JpegGreyColourSubsampledProgressiveAndCmykMatchPil)
{
    ExpectAllMatch("jpeg_", JPEG, 6);
}

TEST_F(ImageDecodeTest, GifMapsTransparencyInterlaceOffsetsAndBadIndicesMatch)
{
    ExpectAllMatch("gif_", GIF, 10);
}

// The row is red, transparent, blue. With filling on, the middle pixel takes the average of its
// neighbours, (255 + 0) / 2 = 127 for red and for blue, truncated, while its alpha stays 0.
TEST_F(ImageDecodeTest, GifFillGivesTransparentPixelsTheirNeighboursAverage)
{
    std::vector<uint8_t> bytes = ReadFile(g_Dir + "/gif_fill.gif");
    int32_t w, h;
    uint8_t* px = ReadGIF(bytes.data(), int64_t(bytes.size()), &w, &h, true);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, 3);
    const uint8_t expected[12] = {255, 0, 0, 255, 127, 0, 127, 0, 0, 0, 255, 255};
    EXPECT_EQ(memcmp(px, expected, 12), 0);
    MemoryManager_Free(px);
}

TEST_F(ImageDecodeTest, PngShrinksByTheGlobalScaleWithTheBoxAverage)
{
    std::vector<uint8_t> bytes = ReadFile(g_Dir + "/png_pil_256x128.png");
    Expected e = ReadExpected(g_Dir + "/png_pil_256x128.png");
    // The same two halvings done here on PIL's pixels.
    std::vector<uint8_t> half(128 * 64 * 4), quarter(64 * 32 * 4);
    // Averages each 2 x 2 block per channel, where sw is the source width in pixels and must be
    // twice dw. The sum is taken in unsigned because four bytes can reach 1020, and the shift by 2
    // drops the fraction.
    auto halve = [](const uint8_t* src, int sw, uint8_t* dst, int dw, int dh) {
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x)
                for (int c = 0; c < 4; ++c) {
                    auto at = [&](int xx, int yy) { return unsigned(src[(yy * sw + xx) * 4 + c]); };
                    dst[(y * dw + x) * 4 + c] = uint8_t((at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)) >> 2);
                }
    };
    // The halving is done twice instead of averaging 4 x 4 blocks once, since each step truncates
    // and the two ways can differ by rounding.
    halve(e.rgba.data(), 256, half.data(), 128, 64);
    halve(half.data(), 128, quarter.data(), 64, 32);

    // Scale 4 means two halvings, 256 x 128 to 128 x 64 to 64 x 32, so the result is compared with
    // the quarter image.
    TextureGlobalScale_Set(4);
    int32_t w, h;
    uint8_t* px = ReadPNGToRGBA(bytes.data(), int64_t(bytes.size()), &w, &h, true);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    EXPECT_EQ(memcmp(px, quarter.data(), quarter.size()), 0);
    // The pixels belong to the PNG decoder here, as no copy was made, so they are released through
    // it and px must not be used afterwards.
    PNG_FreeDecoder();
    // Shrinking not allowed: the scale is ignored.
    px = ReadPNGToRGBA(bytes.data(), int64_t(bytes.size()), &w, &h, false);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 256);
    PNG_FreeDecoder();
    // 3 x 3 stops at 1 x 1.
    bytes = ReadFile(g_Dir + "/png_pil_3x3.png");
    px = ReadPNGToRGBA(bytes.data(), int64_t(bytes.size()), &w, &h, true);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    PNG_FreeDecoder();
    // Scale 2 halves once.
    TextureGlobalScale_Set(2);
    bytes = ReadFile(g_Dir + "/png_pil_256x128.png");
    px = ReadPNGToRGBA(bytes.data(), int64_t(bytes.size()), &w, &h, true);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 128);
    EXPECT_EQ(memcmp(px, half.data(), half.size()), 0);
    PNG_FreeDecoder();
}

// Source and destination are the same buffer, so this also covers shrinking in place. Each
// channel, alpha included, is (0 + 255 + 255 + 255) / 4 = 191.25, cut to 191.
TEST(ImageBoxDownscale, AveragesFourPixelsTruncating)
{
    uint8_t px[16] = {0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    Image_BoxDownscale(1, 1, px, 2, 2, px);
    EXPECT_EQ(px[0], 191);
    EXPECT_EQ(px[3], 191);
}

TEST_F(ImageDecodeTest, EachPngCallDecodesItsOwnDataAndInfoReadsTheHeader)
{
    std::vector<uint8_t> a = ReadFile(g_Dir + "/png_pil_256x128.png");
    std::vector<uint8_t> b = ReadFile(g_Dir + "/png_pil_3x3.png");
    int32_t w, h;
    ASSERT_NE(ReadPNGToRGBA(a.data(), int64_t(a.size()), &w, &h, false), nullptr);
    // Called without releasing the first image, so the decoder still holds the 256 x 128 result.
    // The width of 3 and the first byte of 10 show that the new data was decoded and not the old
    // image returned.
    uint8_t* second = ReadPNGToRGBA(b.data(), int64_t(b.size()), &w, &h, false);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(second[0], 10);
    PNG_FreeDecoder();
    EXPECT_TRUE(ReadPNGInfo(a.data(), int64_t(a.size()), &w, &h));
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 128);
    // Breaks the second signature byte. The header read must then fail and also overwrite the 256
    // and 128 left from the call before with -1.
    a[1] = 'X';
    EXPECT_FALSE(ReadPNGInfo(a.data(), int64_t(a.size()), &w, &h));
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
}

// Every cut of every file: no crash and no read past the cut (ASan); a cut
// JPEG always fails; a result that does come back is the right image.
TEST_F(ImageDecodeTest, TruncatedFilesFailWithoutReadingPastTheEnd)
{
    const struct { const char* prefix; Format f; } kinds[] = {{"png_", PNG}, {"jpeg_", JPEG}, {"gif_", GIF}};
    for (const auto& k : kinds) {
        for (const std::string& name : FilesWithPrefix(k.prefix)) {
            SCOPED_TRACE(name);
            std::vector<uint8_t> bytes = ReadFile(g_Dir + "/" + name);
            Expected e = ReadExpected(g_Dir + "/" + name);
            // Files up to 400 bytes are cut at every length from 0 to two below the full size.
            // Longer ones are sampled to bound the time: 1000 bytes give a step of 10 and 100
            // cuts.
            const size_t step = bytes.size() > 400 ? bytes.size() / 97 : 1;
            for (size_t cut = 0; cut + 1 < bytes.size(); cut += step) {
                // An exact-size heap copy, so a read past the cut is caught.
                std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
                int32_t w = 0, h = 0;
                uint8_t* px = Decode(k.f, part, &w, &h);
                if (k.f == JPEG) {
                    EXPECT_EQ(px, nullptr) << cut;
                }
                // A cut PNG or GIF may still decode, so a null result is accepted without a check,
                // and one that comes back has to equal the complete image.
                if (px) {
                    EXPECT_EQ(w, e.w);
                    EXPECT_EQ(memcmp(px, e.rgba.data(), e.rgba.size()), 0) << cut;
                    FreePixels(k.f, px);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Own format.

struct OwnCase {
    // Names the case in the failure trace.
    const char* what;
    int w, h;
    // Operation bytes only; OwnTexture_Raw puts the header with the size in front.
    std::vector<uint8_t> stream;
    // Expected pixels. Left empty it stands for an image filled with the start pixel 0, 0, 0, 255,
    // which saves writing out 40 pixels for the long run.
    std::vector<uint8_t> rgba;
};

// Each stream starts from the pixel 0, 0, 0, 255. In the literal case the low four bits of the
// operation pick red, green, blue or alpha, and the channels not named keep their value: 0xF8 0x10
// gives 16, 0, 0, 255 and 0xF4 0x20 then 16, 32, 0, 255.
TEST(OwnTextureTest, OperationStreamsDecodeAsSpecified)
{
    // Differences are signed bit fields added modulo 256. 0xB5 is 10 11 01 01, so red changes by
    // -1 to 255 and green and blue by +1. 0xDF 0x7F carries red 11111 (-1), green 0111 (+7) and
    // blue 1111 (-1). 0xE7 0xFF 0xFF carries red 01111 (+15) and -1 for the others, taking alpha
    // from 255 to 254.
    const OwnCase cases[] = {
        {"index into the empty cache", 1, 1, {0x00}, {0, 0, 0, 0}},
        {"run of the start pixel", 1, 1, {0x40}, {0, 0, 0, 255}},
        {"small difference wraps", 1, 1, {0xB5}, {255, 1, 1, 255}},
        {"literal channels", 4, 1, {0xF8, 0x10, 0xF4, 0x20, 0xF2, 0x30, 0xF1, 0x40},
         {16, 0, 0, 255, 16, 32, 0, 255, 16, 32, 48, 255, 16, 32, 48, 64}},
        {"long and short runs", 40, 1, {0x60, 0x00, 0x46}, {}},
        {"cache slot 0 after 0xB5, read back", 2, 1, {0xB5, 0x00}, {255, 1, 1, 255, 255, 1, 1, 255}},
        {"two-byte difference", 1, 1, {0xDF, 0x7F}, {255, 7, 255, 255}},
        {"three-byte difference", 1, 1, {0xE7, 0xFF, 0xFF}, {15, 255, 255, 254}},
        {"a run stops at the last pixel", 3, 1, {0x5F}, {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
    };
    for (const OwnCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = OwnTexture_Raw(c.w, c.h, c.stream);
        // Neither the decoder nor the expected data can produce -7, so the checks below prove that
        // the size was written.
        int32_t w = -7, h = -7;
        uint8_t* px = ReadQoiTexture(file.data(), int64_t(file.size()), &w, &h);
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        std::vector<uint8_t> expected = c.rgba;
        if (expected.empty()) {
            for (int i = 0; i < c.w * c.h; ++i) {
            expected.insert(expected.end(), {0, 0, 0, 255});
        }
        }
        EXPECT_EQ(std::vector<uint8_t>(px, px + size_t(c.w) * size_t(c.h) * 4), expected);
        MemoryManager_Free(px);
    }
}

// Builds a fixed test pattern with no random part, so a failure repeats. Flat 8 x 8 blocks lie on
// every third diagonal: pixel (0, 0) is 40, 40, 40, 255, while (8, 0) is in a varied block and
// becomes 24, 0, 0, 246.
std::vector<uint8_t> TestImage(int w, int h)
{
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
            // Runs, gradients (small differences), repeats (cache) and noise (literals).
            const bool flat = (x / 8 + y / 8) % 3 == 0;
            p[0] = flat ? 40 : uint8_t(x * 3);
            p[1] = flat ? 40 : uint8_t(y * 5 + (x % 7 == 0 ? 90 : 0));
            p[2] = flat ? 40 : uint8_t((x * y) * 37 >> 3);
            p[3] = flat ? 255 : uint8_t(255 - (x % 5) * 3);
        }
    return px;
}

// Wraps an own-format file in the bzip2 form: the magic 2zoq, width and height as 16-bit and the
// unpacked size as 32-bit little-endian numbers, then the compressed bytes. The size and the
// declared length are passed apart from the data so that callers can make them disagree with it.
std::vector<uint8_t> Bzip2Form(const std::vector<uint8_t>& plain, int w, int h, int64_t declared)
{
    char pattern[] = "/tmp/vantor-owntex-XXXXXX";
    int fd = mkstemp(pattern);
    // mkstemp is used for its unique name; the descriptor is closed at once because the file is
    // written through a stream.
    close(fd);
    const std::string in = pattern, out = in + ".2zoq";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(plain.data()), long(plain.size()));
    const std::string cmd = "/usr/bin/python3 -c \"import bz2,struct,sys; d=open(sys.argv[1],'rb').read(); "
                            "open(sys.argv[2],'wb').write(b'2zoq'+struct.pack('<HHI',int(sys.argv[3]),int(sys.argv[4]),int(sys.argv[5]))+bz2.compress(d))\" "
                            + in + " " + out + " " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(declared);
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::vector<uint8_t> bytes = ReadFile(out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    return bytes;
}

TEST(OwnTextureTest, RoundTripsPlainAndBzip2Forms)
{
    // Neither side is a multiple of 8, so the pattern's blocks are cut off at the right and bottom
    // edges.
    const int w = 67, h = 45;
    std::vector<uint8_t> px = TestImage(w, h);
    std::vector<uint8_t> plain = OwnTexture_Encode(px.data(), w, h);
    std::vector<uint8_t> bz = Bzip2Form(plain, w, h, int64_t(plain.size()));
    for (const auto* file : {&plain, &bz}) {
        int32_t ow, oh;
        uint8_t* out = ReadQoiTexture(file->data(), int64_t(file->size()), &ow, &oh);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(ow, w);
        EXPECT_EQ(oh, h);
        EXPECT_EQ(memcmp(out, px.data(), px.size()), 0);
        MemoryManager_Free(out);
    }
    // A declared size larger than the real one: the real length is used.
    std::vector<uint8_t> larger = Bzip2Form(plain, w, h, int64_t(plain.size()) + 5000);
    int32_t ow, oh;
    uint8_t* out = ReadQoiTexture(larger.data(), int64_t(larger.size()), &ow, &oh);
    ASSERT_NE(out, nullptr);
    MemoryManager_Free(out);
    // The inner header sizes the output, not the outer one.
    std::vector<uint8_t> outer = Bzip2Form(plain, 3, 3, int64_t(plain.size()));
    // The outer header claims 3 x 3 around a 67 x 45 image. A decoder that sized its buffer from
    // the outer claim would have room for 36 bytes only.
    out = ReadQoiTexture(outer.data(), int64_t(outer.size()), &ow, &oh);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ow, w);
    EXPECT_EQ(oh, h);
    MemoryManager_Free(out);
}

TEST(OwnTextureTest, DamagedShortAndMismatchedFilesGiveNoImage)
{
    const int w = 40, h = 30;
    std::vector<uint8_t> px = TestImage(w, h);
    std::vector<uint8_t> plain = OwnTexture_Encode(px.data(), w, h);
    std::vector<uint8_t> bz = Bzip2Form(plain, w, h, int64_t(plain.size()));
    std::vector<uint8_t> damaged = bz;
    // XOR with a non-zero value is certain to change the byte, and the middle of the file lies in
    // the compressed data, past the 12-byte header.
    damaged[damaged.size() / 2] ^= 0x55;
    std::vector<uint8_t> shortDeclared = Bzip2Form(plain, w, h, int64_t(plain.size()) - 10);
    std::vector<uint8_t> shortStream(plain.begin(), plain.end() - 3);
    std::vector<uint8_t> badMagic = plain;
    badMagic[0] = 'x';
    std::vector<uint8_t> eleven(plain.begin(), plain.begin() + 11);
    std::vector<uint8_t> zeroSize = OwnTexture_Raw(0, 5, {0x40});
    // Compresses a file that is itself in the bzip2 form. Unpacking happens one level deep, so an
    // inner file of that form has to be refused.
    std::vector<uint8_t> innerBzip = Bzip2Form(bz, w, h, int64_t(bz.size()));
    const struct { const char* what; const std::vector<uint8_t>* file; } cases[] = {
        {"damaged bzip2 stream", &damaged}, {"declared size too small", &shortDeclared},
        {"stream ends early", &shortStream}, {"bad magic", &badMagic}, {"under 12 bytes", &eleven},
        {"zero width", &zeroSize}, {"inner file not plain", &innerBzip},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t ow = -5, oh = -5;
        EXPECT_EQ(ReadQoiTexture(c.file->data(), int64_t(c.file->size()), &ow, &oh), nullptr);
        // On failure the caller's size must stay as it was, unlike ReadPNGInfo, which sets it to
        // -1.
        EXPECT_EQ(ow, -5);
    }
}

// ---------------------------------------------------------------------------
// Budget: claims checked from the header before anything is allocated.

std::vector<uint8_t> PngClaiming(uint32_t w, uint32_t h)
{
    // A signature, an IHDR with that size (its CRC right), one tiny IDAT.
    const char* cmd = nullptr;
    (void)cmd;
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // PNG stores its numbers with the high byte first.
    auto put32 = [&](std::vector<uint8_t>& v, uint32_t x) {
        v.insert(v.end(), {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)});
    };
    // Appends one chunk. The length counts the data alone, while the CRC covers the tag and the
    // data, which is why both are gathered in body first.
    auto chunk = [&](const char* tag, const std::vector<uint8_t>& data) {
        put32(out, uint32_t(data.size()));
        std::vector<uint8_t> body(tag, tag + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        uint32_t crc = 0xFFFFFFFFu;
        for (uint8_t b : body) {
            crc ^= b;
            // Bitwise CRC-32, one bit per round. The term 0 - (crc & 1) is all ones when the low
            // bit is set and zero otherwise, so the polynomial is mixed in without a branch.
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        put32(out, ~crc);
    };
    std::vector<uint8_t> ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    // Bit depth 8 and colour type 6, which is RGBA, then default compression and filter and no
    // interlacing: four bytes are claimed for every pixel.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    chunk("IEND", {});
    return out;
}

// Screen and image size are separate arguments because a GIF states both and either can be the
// huge one. They are stored low byte first: 16000, or 0x3E80, becomes 0x80 0x3E.
std::vector<uint8_t> GifClaiming(uint16_t sw, uint16_t sh, uint16_t iw, uint16_t ih)
{
    // 0x80 announces a global colour table of two entries, the black and white that end this list.
    std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', uint8_t(sw), uint8_t(sw >> 8), uint8_t(sh), uint8_t(sh >> 8), 0x80, 0, 0,
                              0, 0, 0, 255, 255, 255};
    g.insert(g.end(), {0x2C, 0, 0, 0, 0, uint8_t(iw), uint8_t(iw >> 8), uint8_t(ih), uint8_t(ih >> 8), 0});
    g.insert(g.end(), {2, 2, 0x4C, 0x01, 0, 0x3B});
    return g;
}

std::vector<uint8_t> JpegClaiming(uint16_t w, uint16_t h)
{
    // SOI, a baseline SOF0 of that size, EOI: enough for the header read.
    return {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 1, 1, 0x11, 0,
            0xFF, 0xD9};
}

// Runs in the death test's child: a fresh process whose peak use must stay
// small (nothing was allocated for the claim).
void DecodeInFreshProcess(Format f, const std::vector<uint8_t>& bytes)
{
    int32_t w, h;
    uint8_t* px = Decode(f, bytes, &w, &h);
    int64_t used = 0, freeBytes = 0, peak = 0;
    // The peak is read rather than the current use, since a buffer that was allocated and freed
    // again on failure would no longer show in the latter.
    MemoryManager_GetStats(&used, &freeBytes, &peak);
    // The exit code carries the verdict to the parent: 0 needs both a refused image and a peak
    // under 64 MiB. A 16000 x 16000 claim would take 1,024,000,000 bytes as RGBA, so a full output
    // buffer from the memory manager would be noticed.
    std::exit(px == nullptr && peak < (int64_t(64) << 20) ? 0 : 1);
}

TEST(ImageBudgetTest, HugeAndTooShortClaimsFailAsTheFormatFails)
{
    std::vector<uint8_t> qoiHuge = OwnTexture_Raw(65535, 65535, {0x60, 0xFF});
    std::vector<uint8_t> qoiShort = OwnTexture_Raw(4000, 4000, {0x7F, 0xFF});
    std::vector<uint8_t> bzHuge = qoiHuge;
    // Changes the magic to that of the bzip2 form and leaves the size fields alone, so the outer
    // header claims 65535 x 65535.
    bzHuge[0] = '2'; bzHuge[1] = 'z';
    const struct { const char* what; Format f; std::vector<uint8_t> bytes; } cases[] = {
        {"png 65535 x 65535", PNG, PngClaiming(65535, 65535)},
        {"png within budget, too short", PNG, PngClaiming(16000, 16000)},
        {"jpeg 65535 x 65535", JPEG, JpegClaiming(65535, 65535)},
        {"gif screen 65535 x 65535", GIF, GifClaiming(65535, 65535, 1, 1)},
        {"gif image 65535 x 65535", GIF, GifClaiming(100, 100, 65535, 65535)},
        {"gif within budget, too short", GIF, GifClaiming(16000, 16000, 16000, 16000)},
        {"own 65535 x 65535", QOI, qoiHuge},
        {"own bzip2 65535 x 65535", QOI, bzHuge},
        {"own within budget, too short", QOI, qoiShort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Keeps the cases honest: the files must stay tiny beside the sizes they claim.
        EXPECT_LT(c.bytes.size(), 200u);
        EXPECT_EXIT(DecodeInFreshProcess(c.f, c.bytes), ::testing::ExitedWithCode(0), "");
    }
}

// ---------------------------------------------------------------------------
// Asynchronous forms: the refusals queue nothing; 64 mixed decodes (PNG
// scaled and unscaled, JPEG, GIF, own format, damaged bytes) on four
// workers call back once each with the right size (also run under
// ThreadSanitizer, build/tsan).

struct AsyncResult {
    // Atomic because the worker threads write these fields while the test thread polls them.
    std::atomic<int> calls{0};
    std::atomic<int> w{0}, h{0};
};

// Takes over the pixels and frees them itself. The call count is raised last, so a reader that
// sees it also sees the width and height stored before it.
void OnDecoded(uint8_t* pixels, int32_t w, int32_t h, void* user)
{
    AsyncResult* r = static_cast<AsyncResult*>(user);
    r->w = w;
    r->h = h;
    r->calls.fetch_add(1);
    MemoryManager_Free(pixels);
}

TEST_F(ImageDecodeTest, AsyncDecodesCallBackOnceEachWithTheRightSize)
{
    JobManager manager;
    manager.Init(4);
    JobManager* old = g_pJobManager;
    // The asynchronous readers take no manager argument, so the test's own one is put in the
    // global pointer and the old one restored after the shutdown.
    g_pJobManager = &manager;

    std::vector<uint8_t> png = ReadFile(g_Dir + "/png_rgba8_i.png");
    std::vector<uint8_t> jpg = ReadFile(g_Dir + "/jpeg_420.jpg");
    std::vector<uint8_t> gif = ReadFile(g_Dir + "/gif_animated.gif");
    std::vector<uint8_t> px = TestImage(33, 21);
    std::vector<uint8_t> own = OwnTexture_Encode(px.data(), 33, 21);
    std::vector<uint8_t> bad = {1, 2, 3, 4, 5};

    // Refusals queue nothing.
    AsyncResult none;
    // One refusal for each bad argument: no data, no length, no callback. All share one result,
    // whose count must still be 0 at the end.
    EXPECT_FALSE(ReadPNGAsync(nullptr, 10, OnDecoded, &none));
    EXPECT_FALSE(ReadJPEGAsync(jpg.data(), 0, OnDecoded, &none));
    EXPECT_FALSE(ReadGIFAsync(gif.data(), int64_t(gif.size()), nullptr, &none));

    // Under a global texture scale of 2 the PNG job halves its image; the
    // unscaled one keeps it whole.
    TextureGlobalScale_Set(2);
    // Sized once and not grown, because the jobs hold pointers to the elements until their
    // callbacks have run.
    std::vector<AsyncResult> results(64);
    struct Want { int w, h; } want[64];
    for (int i = 0; i < 64; ++i) {
        bool queued = false;
        // Cycles through six kinds of job, so neighbours in the queue differ. The 13 x 11 PNG
        // becomes 6 x 5 at scale 2, as halving drops the remainder, and the damaged bytes must
        // still call back, with -1 x -1.
        switch (i % 6) {
        case 0: queued = ReadPNGAsync(png.data(), int64_t(png.size()), OnDecoded, &results[i]); want[i] = {6, 5}; break;
        case 5: queued = ReadPNGAsyncUnscaled(png.data(), int64_t(png.size()), OnDecoded, &results[i]); want[i] = {13, 11}; break;
        case 1: queued = ReadJPEGAsync(jpg.data(), int64_t(jpg.size()), OnDecoded, &results[i]); want[i] = {61, 37}; break;
        case 2: queued = ReadGIFAsync(gif.data(), int64_t(gif.size()), OnDecoded, &results[i]); want[i] = {19, 13}; break;
        case 3: queued = ReadQoiTextureAsync(own.data(), int64_t(own.size()), OnDecoded, &results[i]); want[i] = {33, 21}; break;
        case 4: queued = ReadPNGAsync(bad.data(), int64_t(bad.size()), OnDecoded, &results[i]); want[i] = {-1, -1}; break;
        }
        ASSERT_TRUE(queued) << i;
    }
    // Waits at most 2000 x 5 ms, about 10 seconds, so a lost callback ends in a failed check and
    // not a hang.
    for (int spin = 0; spin < 2000; ++spin) {
        int done = 0;
        for (auto& r : results) done += r.calls.load();
        if (done == 64) break;
        usleep(5000);
    }
    manager.Shutdown();
    g_pJobManager = old;
    TextureGlobalScale_Set(1);
    for (int i = 0; i < 64; ++i) {
        // Checked per job, since the total alone could reach 64 with one callback run twice and
        // another missing.
        EXPECT_EQ(results[i].calls.load(), 1) << i;
        EXPECT_EQ(results[i].w.load(), want[i].w) << i;
        EXPECT_EQ(results[i].h.load(), want[i].h) << i;
    }
    EXPECT_EQ(none.calls.load(), 0);
}

} // namespace
} // namespace image_decode_test
