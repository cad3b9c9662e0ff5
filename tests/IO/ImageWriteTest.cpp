// The PNG and GIF writers against their peers: pngcheck and PIL read what
// the PNG writer wrote; PIL and gifsicle read the animated GIFs.
#include "Files/IO/Image.h"
#include "Files/IO/Buffer.h"
#include "Files/Host/FileSystem.h"
#include "Files/Script/Error.h"
#include "Files/Script/VarNames.h"
#include "Files/Script/Object.h"
#include "Platform/MemoryManager.h"
#include "tests/support/ByteSink.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace image_write_test {
namespace {

// Runs a shell command and returns its standard output; standard error is included only when the
// command itself says 2>&1. The status is the raw wait status from pclose, so 0 means a normal
// exit with code 0, and -1 means that popen or pclose failed.
std::string RunCommand(const std::string& cmd, int* status = nullptr)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[65536];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = p ? pclose(p) : -1;
    if (status) *status = rc;
    return out;
}

// Turns pairs of hex digits into bytes, so "0aFF" gives 10 and 255. A lone last digit is dropped,
// and a pair that starts with no hex digit makes std::stoi throw.
std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

const std::string kPeer = "/usr/bin/python3 " VANTOR_SOURCE_DIR "/tests/IO/image_peer.py";

class ImageWriteTest : public ::testing::Test {
protected:
    std::string root, saveArea;
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/vantor-imgwrite-XXXXXX";
        root = mkdtemp(pattern);
        // The environment and the save area settings come first, because SavePrePend_Get is asked
        // once and its answer is kept for the whole test.
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        SaveArea_Reset();
        SaveArea_SetUseRoaming(false);
        SaveArea_SetSandbox(true);
        SaveArea_SetFolderName("ImageGame");
        saveArea = SavePrePend_Get();
        ASSERT_TRUE(FileSystem_CreateDirectories(saveArea.c_str()));
    }
    void TearDown() override
    {
        SaveArea_Reset();
        (void)std::system(("rm -rf '" + root + "'").c_str());
    }
};

// Builds RGBA pixels, four bytes each, whose channels all vary. Alpha runs from 192 to 255, so no
// pixel is fully transparent, and the w > 1 and h > 1 guards avoid a division by zero for
// one-pixel sides.
std::vector<uint8_t> Gradient(int w, int h)
{
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
            p[0] = uint8_t(x * 255 / (w > 1 ? w - 1 : 1));
            p[1] = uint8_t(y * 255 / (h > 1 ? h - 1 : 1));
            p[2] = uint8_t((x + y) * 255 / (w + h));
            p[3] = uint8_t(255 - (x ^ y) % 64);
        }
    return px;
}

TEST_F(ImageWriteTest, PngFilesPassPngcheckAndReadBackIdenticallyInPil)
{
    // Half-transparent red: a writer that multiplied colour by alpha would give back red 128
    // instead of 255.
    const std::vector<uint8_t> one = {255, 0, 0, 128};
    const std::vector<uint8_t> hd = Gradient(1920, 1080);
    const struct { const char* name; const std::vector<uint8_t>* px; int w, h; } cases[] = {
        {"one.png", &one, 1, 1},
        {"deep/nested/folders/hd.png", &hd, 1920, 1080},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Buffer id -1 goes with a file name; the buffer test passes a null name and a real id
        // instead.
        ASSERT_TRUE(write_png_file(c.name, c.px->data(), c.w, c.h, -1));
        // The name is appended without a slash, so saveArea must end in one. Nobody here creates
        // deep/nested/folders, so the writer has to.
        const std::string path = saveArea + c.name;
        int status = 0;
        const std::string check = RunCommand("pngcheck '" + path + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << check;
        EXPECT_NE(check.find("OK"), std::string::npos) << check;
        std::istringstream peer(RunCommand(kPeer + " png '" + path + "'"));
        int w = 0, h = 0;
        std::string mode, hex;
        // The peer prints width, height, mode and pixels as words. If it prints nothing, the sizes
        // stay 0 and the checks below fail.
        peer >> w >> h >> mode >> hex;
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(mode, "RGBA");
        EXPECT_TRUE(FromHex(hex) == *c.px);
    }
}

TEST_F(ImageWriteTest, PngFileRefusedBySandboxIsFalse)
{
    const uint8_t px[4] = {1, 2, 3, 4};
    // SetUp turned the sandbox on, so an absolute path outside it is refused with a plain false,
    // as is an empty name.
    EXPECT_FALSE(write_png_file("/etc/not-allowed.png", px, 1, 1, -1));
    EXPECT_FALSE(write_png_file("", px, 1, 1, -1));
}

TEST_F(ImageWriteTest, PngIntoBuffersGrowsRefusesWhatDoesNotFitAndChecksTheId)
{
    Script_SetMainThread();
    Error_Init();
    Variable_GetOrAddSlot("__test__");   // errors are thrown
    int grow = -1, fixed = -1;
    Buffer_Create(16, BUFFER_KIND_GROW, 1, &grow);
    Buffer_Create(100, BUFFER_KIND_FIXED, 1, &fixed);
    ASSERT_GE(grow, 0);
    ASSERT_GE(fixed, 0);
    CBuffer* g = Buffer_Get(grow);
    // Starting at 10 and not 0 shows that the writer continues from the current position instead
    // of overwriting the start of the buffer.
    g->Seek(BUFFER_SEEK_START, 10);
    const std::vector<uint8_t> px = Gradient(40, 30);

    ASSERT_TRUE(write_png_file(nullptr, px.data(), 40, 30, grow));
    // Fetched again, and Data() read only from here on, because the write had to grow the buffer
    // far beyond its first 16 bytes.
    g = Buffer_Get(grow);
    const int end = g->Position();
    // The PNG starts at the old position and the position ends after IEND's CRC.
    EXPECT_EQ(memcmp(g->Data() + end - 8, "IEND\xAE\x42\x60\x82", 8), 0);
    const std::string path = root + "/from_buffer.png";
    // The temporary stream is closed at the end of this statement, so pngcheck sees the complete
    // file. The ten bytes before the image are left out.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(g->Data() + 10), long(end - 10));
    int status = 0;
    RunCommand("pngcheck -q '" + path + "'", &status);
    EXPECT_EQ(status, 0);

    // A fixed buffer too small for the image refuses the piece that does not fit.
    EXPECT_FALSE(write_png_file(nullptr, px.data(), 40, 30, fixed));
    Buffer_Free(grow);
    Buffer_Free(fixed);

    try {
        // No buffer has id 9. Unlike a refused path, which returns false, a bad id must throw, and
        // the line after this one is reached only if it did not.
        write_png_file(nullptr, px.data(), 40, 30, 9);
        ADD_FAILURE() << "no error for a missing buffer";
    } catch (const QVKVLException& e) {
        EXPECT_STREQ(e.Message(), "Illegal Buffer Index 9");
    }
    // Undoes the variable slot added at the start, since the fixture's TearDown does not.
    VarNames_Free();
}

// ---------------------------------------------------------------------------
// Animated GIF writer.

struct GifRead {
    int frames = 0;
    std::string loop;
    std::vector<int> durations;
    std::vector<std::vector<uint8_t>> rgb;
};

// Parses the peer's words in order: a label and the frame count, a label and the loop value, a
// label and a duration for each frame, then one hex word for each frame. With no output the count
// stays 0 and the vectors stay empty, so callers check frames before they index.
GifRead ReadWithPil(const std::string& path)
{
    std::istringstream in(RunCommand(kPeer + " gif '" + path + "'"));
    GifRead r;
    std::string word;
    in >> word >> r.frames >> word >> r.loop;
    for (int i = 0; i < r.frames; ++i) {
        int d = 0;
        in >> word >> d;
        r.durations.push_back(d);
    }
    for (int i = 0; i < r.frames; ++i) {
        std::string hex;
        in >> hex;
        r.rgb.push_back(FromHex(hex));
    }
    return r;
}

std::string SaveBytes(const std::string& dir, const char* name, const std::vector<uint8_t>& bytes)
{
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    return path;
}

TEST_F(ImageWriteTest, GifCubeFramesReadBackExactlyWithLoopAndDelays)
{
    // Red sits in the low byte of the colour argument. Its three bits are the top bits of the
    // index: 7 << 5 is 224.
    EXPECT_EQ(Gif_CubeIndex(0x0000FF), 224);   // pure red
    const int w = 32, h = 24;
    GifEncoder* gif = GifEncoder_Create(w, h, Gif_CubeIndex(0x0000FF));
    ASSERT_NE(gif, nullptr);
    // Frames made of the cube's own colours come back exactly.
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < 3; ++f) {
        std::vector<uint8_t> px(size_t(w * h * 4));
        for (int i = 0; i < w * h; ++i) {
            // 7 has no common factor with 256 and the frame has 768 pixels, so every index occurs
            // three times in each frame. The shift by 31 makes the frames differ.
            const int index = (i * 7 + f * 31) % 256;
            // An index holds three bits of red, three of green and two of blue. The colours below
            // are the middle of each step: 224 splits into 7, 0, 0 and gives 239, 15, 31.
            const int ci = index >> 5, cj = (index >> 2) & 7, ck = index & 3;
            px[size_t(i) * 4 + 0] = uint8_t(int((ci + 0.5) * 255 / 8));
            px[size_t(i) * 4 + 1] = uint8_t(int((cj + 0.5) * 255 / 8));
            px[size_t(i) * 4 + 2] = uint8_t(int((ck + 0.5) * 255 / 4));
            px[size_t(i) * 4 + 3] = 255;
        }
        frames.push_back(px);
        // The delay is in hundredths of a second, so 5, 6 and 7 read back as 50, 60 and 70 ms. The
        // last argument 0 selects the fixed cube palette.
        ASSERT_EQ(GifEncoder_AddFrame(gif, px.data(), w, h, 0, 0, 5 + f, 0), 0);
    }
    ByteSink sink;
    ASSERT_TRUE(GifEncoder_Finish(gif, ImageSink{ByteSink::Write, &sink}));
    GifEncoder_Destroy(gif);
    ASSERT_GE(sink.bytes.size(), 6u);
    EXPECT_EQ(memcmp(sink.bytes.data(), "GIF89a", 6), 0);
    // The signature takes 6 bytes, width and height 2 each and the packed flags 1, which puts the
    // background index at offset 11.
    EXPECT_EQ(sink.bytes[11], 224);   // background index in the screen descriptor
    const std::string path = SaveBytes(root, "cube.gif", sink.bytes);

    GifRead r = ReadWithPil(path);
    ASSERT_EQ(r.frames, 3);
    // Loop value 0 means endless repetition, which gifsicle words as "loop forever" below.
    EXPECT_EQ(r.loop, "0");
    EXPECT_EQ(r.durations, (std::vector<int>{50, 60, 70}));
    for (int f = 0; f < 3; ++f) {
        // The size is asserted first, because the loop indexes the frame by position and must not
        // run past a short one.
        ASSERT_EQ(r.rgb[f].size(), size_t(w * h * 3));
        for (int i = 0; i < w * h; ++i)
            ASSERT_TRUE(memcmp(&r.rgb[f][size_t(i) * 3], &frames[f][size_t(i) * 4], 3) == 0) << f << " " << i;
    }
    int status = 0;
    const std::string info = RunCommand("gifsicle --info '" + path + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("3 images"), std::string::npos) << info;
    EXPECT_NE(info.find("loop forever"), std::string::npos) << info;
    EXPECT_EQ(info.find("warning"), std::string::npos) << info;
}

TEST_F(ImageWriteTest, GifLearntPaletteKeepsAGradientAbove30dB)
{
    const int w = 160, h = 120;
    std::vector<uint8_t> px = Gradient(w, h);
    for (int q : {1, 2, 3, 7}) {
        SCOPED_TRACE(q);
        GifEncoder* gif = GifEncoder_Create(w, h, 0);
        ASSERT_EQ(GifEncoder_AddFrame(gif, px.data(), w, h, 0, 0, 10, q), 0);
        ByteSink sink;
        ASSERT_TRUE(GifEncoder_Finish(gif, ImageSink{ByteSink::Write, &sink}));
        GifEncoder_Destroy(gif);
        GifRead r = ReadWithPil(SaveBytes(root, "learnt.gif", sink.bytes));
        ASSERT_EQ(r.frames, 1);
        ASSERT_EQ(r.rgb[0].size(), size_t(w * h * 3));
        double se = 0;
        for (int i = 0; i < w * h; ++i)
            for (int c = 0; c < 3; ++c) {
                // The read-back has a stride of 3 and the source one of 4; alpha is left out of
                // the error.
                const double d = double(r.rgb[0][size_t(i) * 3 + size_t(c)]) - px[size_t(i) * 4 + size_t(c)];
                se += d * d;
            }
        // Mean squared error over 57600 samples, set against the peak of 255. 30 dB allows a mean
        // square of about 65 and 28 dB about 103; an exact copy gives infinity and passes.
        const double psnr = 10 * std::log10(255.0 * 255.0 / (se / (w * h * 3)));
        // Quality 1 learns from every 30th pixel only: a coarser palette.
        EXPECT_GE(psnr, q == 1 ? 28.0 : 30.0);
    }
}

TEST_F(ImageWriteTest, GifSmallFramesAndFramesPastTheSurfaceEdge)
{
    // A learnt palette needs at least 503 pixels; the cube does not.
    GifEncoder* small = GifEncoder_Create(16, 16, 0);
    std::vector<uint8_t> px(16 * 16 * 4, 200);
    // 16 x 16 is only 256 pixels. The refusal must leave the encoder usable, as the cube frame
    // added next shows.
    EXPECT_EQ(GifEncoder_AddFrame(small, px.data(), 16, 16, 0, 0, 1, 2), -1);
    EXPECT_EQ(GifEncoder_AddFrame(small, px.data(), 16, 16, 0, 0, 1, 0), 0);
    GifEncoder_Destroy(small);
    EXPECT_EQ(GifEncoder_Create(0, 5, 0), nullptr);
    // 40000 would fit the 16-bit width field of a GIF, yet the encoder refuses it as it does a
    // zero width.
    EXPECT_EQ(GifEncoder_Create(40000, 5, 0), nullptr);

    // A 32 x 32 frame read from (16, 16) of a 32 x 32 white surface: the
    // three quarters outside are the background (cube) or black (learnt).
    std::vector<uint8_t> white(32 * 32 * 4, 255);
    for (int q : {0, 2}) {
        SCOPED_TRACE(q);
        GifEncoder* gif = GifEncoder_Create(32, 32, Gif_CubeIndex(0x0000FF));
        ASSERT_EQ(GifEncoder_AddFrame(gif, white.data(), 32, 32, 16, 16, 4, q), 0);
        ByteSink sink;
        ASSERT_TRUE(GifEncoder_Finish(gif, ImageSink{ByteSink::Write, &sink}));
        GifEncoder_Destroy(gif);
        GifRead r = ReadWithPil(SaveBytes(root, "edge.gif", sink.bytes));
        ASSERT_EQ(r.frames, 1);
        auto at = [&](int x, int y) { return &r.rgb[0][size_t(y * 32 + x) * 3]; };
        // Frame pixel (5, 5) is surface pixel (21, 21), inside the white; (20, 5) would be column
        // 36, past the edge at 32.
        const uint8_t* inside = at(5, 5);
        const uint8_t* outside = at(20, 5);
        // White falls on cube red and green 239, so 223 leaves room for the learnt palette too.
        EXPECT_GE(inside[0], 223);
        EXPECT_GE(inside[1], 223);
        if (q == 0) {
            EXPECT_EQ(outside[0], 239);   // cube red of index 224
            EXPECT_EQ(outside[1], 15);
            EXPECT_EQ(outside[2], 31);
        } else {
            // A learnt black may be slightly off, so the three channels together may reach 6.
            EXPECT_LE(outside[0] + outside[1] + outside[2], 6);
        }
    }
}

TEST_F(ImageWriteTest, GifRefusedOutputFailsTheFile)
{
    GifEncoder* gif = GifEncoder_Create(8, 8, 0);
    std::vector<uint8_t> px(8 * 8 * 4, 90);
    // The frame is accepted because output starts to matter only at Finish, which has to pass on
    // the sink's refusal. 64 pixels are too few for a learnt palette, hence quality 0.
    ASSERT_EQ(GifEncoder_AddFrame(gif, px.data(), 8, 8, 0, 0, 1, 0), 0);
    auto refuse = [](void*, const void*, size_t) { return false; };
    EXPECT_FALSE(GifEncoder_Finish(gif, ImageSink{refuse, nullptr}));
    GifEncoder_Destroy(gif);
}

} // namespace
} // namespace image_write_test
