// Sprites from compressed texture files, as a game adds them: vantor on the
// CPU Vulkan device runs sprite_add over a table of DDS and ASTC files the
// test writes beside the game, draws the ones it took, and reads the
// presented frame back through PIL. The device decodes BC3 and BC7 blocks;
// it has no ASTC format, so an ASTC sprite is made, sized from its header,
// and draws nothing. sprite_add_ext has no decoder for these files.
#include "tests/Graphics/PresentedFrame.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace sprite_compressed_game_test {
namespace {

using namespace KvlExpr;

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

uint32_t Code(const char* four)
{
    uint32_t v;
    std::memcpy(&v, four, 4);
    return v;
}

Bytes Repeat(const Bytes& block, size_t times)
{
    Bytes out;
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), block.begin(), block.end());
    return out;
}

// A DDS file: the 124-byte header with a four-character code (and the DX10
// extension naming dxgi when the code is "DX10"), then the data.
Bytes Dds(uint32_t w, uint32_t h, uint32_t code, const Bytes& data, uint32_t dxgi = 0)
{
    Bytes b(code == Code("DX10") ? 148 : 128, 0);
    std::memcpy(b.data(), "DDS ", 4);
    Put32(b, 4, 124);
    Put32(b, 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);
    Put32(b, 12, h);
    Put32(b, 16, w);
    Put32(b, 20, uint32_t(data.size()));
    Put32(b, 76, 32);
    Put32(b, 80, 4);
    Put32(b, 84, code);
    Put32(b, 108, 0x1000);
    if (code == Code("DX10")) {
        Put32(b, 128, dxgi);
        Put32(b, 132, 3);
        Put32(b, 140, 1);
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// An ASTC file: magic, block footprint, 24-bit width, height and depth, then
// the data.
Bytes Astc(uint32_t w, uint32_t h, uint32_t depth, uint8_t bx, uint8_t by, uint8_t bz, const Bytes& data)
{
    Bytes b = {0x13, 0xAB, 0xA1, 0x5C, bx, by, bz};
    for (uint32_t v : {w, h, depth})
        for (int i = 0; i < 3; ++i) b.push_back(uint8_t(v >> (8 * i)));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A BC3 block: opaque; rows 0 and 1 red, rows 2 and 3 blue.
Bytes Bc3RedOverBlue()
{
    Bytes b = {255, 255, 0, 0, 0, 0, 0, 0};   // alpha endpoints 255, every index 0
    Bytes colour(8, 0);
    colour[0] = 0x00, colour[1] = 0xF8;      // 5:6:5 red
    colour[2] = 0x1F, colour[3] = 0x00;      // 5:6:5 blue
    Put32(colour, 4, 0x55550000);            // texels 8..15 (rows 2, 3) take the second colour
    b.insert(b.end(), colour.begin(), colour.end());
    return b;
}

// A BC7 block in mode 6 whose every index picks the first endpoint:
// colour (127 << 1 | 1, 0 << 1 | 1, 0 << 1 | 1), alpha 255.
Bytes Bc7Red()
{
    Bytes b(16, 0);
    auto put = [&](int bit, int count, uint32_t v) {
        for (int i = 0; i < count; ++i)
            if ((v >> i) & 1) b[size_t((bit + i) / 8)] |= uint8_t(1 << ((bit + i) % 8));
    };
    put(6, 1, 1);                        // mode 6
    put(7, 7, 127);                      // red endpoints
    put(14, 7, 127);
    put(49, 7, 127);                     // alpha endpoints
    put(56, 7, 127);
    put(63, 1, 1);                       // endpoint bits
    put(64, 1, 1);
    return b;
}

struct Case {
    const char* file;
    Bytes bytes;
    int width, height;   // -1: refused
};

std::vector<Case> Cases()
{
    const Bytes bc3 = Bc3RedOverBlue();
    Bytes badHeader = Dds(4, 4, Code("DXT5"), bc3);
    Put32(badHeader, 4, 100);
    Bytes badFormatSize = Dds(4, 4, Code("DXT5"), bc3);
    Put32(badFormatSize, 76, 24);
    Bytes uncompressed = Dds(1, 1, 0, Bytes(4, 0xFF));
    Put32(uncompressed, 80, 0x41);   // RGB and alpha, no code
    const Bytes dx10 = Dds(4, 4, Code("DX10"), Bc7Red(), 98);
    const Bytes dxt5 = Dds(8, 8, Code("DXT5"), Repeat(bc3, 4));
    return {
        {"dxt5.dds", dxt5, 8, 8},
        {"dxt5_odd.dds", Dds(6, 5, Code("DXT5"), Repeat(bc3, 4)), 6, 5},
        {"bc7.dds", dx10, 4, 4},
        {"code_ffffffff.dds", Dds(4, 4, 0xFFFFFFFFu, Bytes(16, 0)), 4, 4},
        {"dxt1.dds", Dds(4, 4, Code("DXT1"), Bytes(8, 0)), -1, -1},
        {"dxt3.dds", Dds(4, 4, Code("DXT3"), bc3), -1, -1},
        {"dx10_rgba8.dds", Dds(1, 1, Code("DX10"), Bytes(4, 0xFF), 28), -1, -1},
        {"uncompressed.dds", uncompressed, -1, -1},
        {"header_100.dds", badHeader, -1, -1},
        {"format_size_24.dds", badFormatSize, -1, -1},
        {"short_header.dds", Bytes(dxt5.begin(), dxt5.begin() + 127), -1, -1},
        {"short_dx10.dds", Bytes(dx10.begin(), dx10.begin() + 147), -1, -1},
        {"short_blocks.dds", Bytes(dxt5.begin(), dxt5.end() - 1), -1, -1},
        {"huge.dds", Dds(65535, 65535, Code("DXT5"), bc3), -1, -1},
        {"zero_width.dds", Dds(0, 4, Code("DXT5"), bc3), -1, -1},
        {"astc_4x4.astc", Astc(8, 8, 1, 4, 4, 1, Bytes(64, 0x55)), 8, 8},
        {"astc_12x12.astc", Astc(13, 5, 1, 12, 12, 1, Bytes(32, 0x55)), 13, 5},
        {"astc_short_header.astc", Bytes(15, 0x13), -1, -1},
        {"astc_3d.astc", Astc(4, 4, 2, 4, 4, 1, Bytes(32, 0)), -1, -1},
        {"astc_footprint_3.astc", Astc(6, 4, 1, 3, 4, 1, Bytes(32, 0)), -1, -1},
        {"astc_short_blocks.astc", Astc(8, 8, 1, 4, 4, 1, Bytes(63, 0)), -1, -1},
        {"astc_huge.astc", Astc(65535, 65535, 1, 4, 4, 1, Bytes(64, 0)), -1, -1},
    };
}

class SpriteCompressedGameTest : public VantorGameTest {
protected:
    // Adds every case's file (and prints what each gave), replaces a sprite
    // from a file too short and from an ASTC file, asks sprite_add_ext for
    // both kinds; draws the BC3 sprite at (100, 100), the BC7 one at
    // (200, 100), the ASTC one at (300, 100) and the DDS of code 0xFFFFFFFF
    // at (400, 100) over green; ends after four steps.
    VantorRunResult RunGame(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) Vantor_WriteFile(dir, c.file, c.bytes);
        auto add = [](const std::string& file) { return Call("sprite_add", {Str(file), Num(1), Num(0), Num(0), Num(0), Num(0)}); };
        std::string create;
        for (const Case& c : cases) {
            create += SetGlobal("s", add(c.file)) + Print(std::string(c.file) + " exists", Call("sprite_exists", {Global("s")}));
            if (c.width < 0) continue;
            for (const char* f : {"sprite_get_width", "sprite_get_height", "sprite_get_bbox_right", "sprite_get_bbox_bottom"})
                create += Print(std::string(c.file) + " " + f, Call(f, {Global("s")}));
        }
        create += SetGlobal("bc3", add("dxt5.dds")) + SetGlobal("bc7", add("bc7.dds")) + SetGlobal("astc", add("astc_4x4.astc")) +
                  SetGlobal("other", add("code_ffffffff.dds"));
        auto replace = [](const std::string& file) {
            // The result is a sprite reference holding 1 or 0: its number.
            return Call("real", {Call("sprite_replace", {Global("r"), Str(file), Num(1), Num(0), Num(0), Num(0), Num(0)})});
        };
        create += SetGlobal("r", add("dxt5.dds")) + Print("replace short", replace("short_blocks.dds")) +
                  Print("replace short width", Call("sprite_get_width", {Global("r")})) + Print("replace astc", replace("astc_12x12.astc")) +
                  Print("replace astc width", Call("sprite_get_width", {Global("r")}));
        for (const char* file : {"dxt5.dds", "astc_4x4.astc"})
            create += Print(std::string("ext ") + file, Call("real", {Call("sprite_add_ext", {Str(file), Num(1), Num(0), Num(0), Num(0)})}));
        const std::string loaded = "    push.v builtin.$async_load$\n";
        const std::string async = Print("event", Call("string", {Str("{0} {1}"), Call("ds_map_find_value", {loaded, Str("id")}),
                                                                 Call("ds_map_find_value", {loaded, Str("status")})}));
        std::string draw = Do(Call("draw_clear", {Num(0x00FF00)}));
        const std::pair<const char*, int> drawn[] = {{"bc3", 100}, {"bc7", 200}, {"astc", 300}, {"other", 400}};
        for (const auto& [sprite, x] : drawn) draw += Do(Call("draw_sprite", {Global(sprite), Num(0), Num(x), Num(100)}));
        CGameWriter writer;
        Vantor_AddInit(writer, ".code kvl_Script_init\n" + KvlText_SetInt("global.$steps$", 0) + KvlText_Op("exit.i"));
        const int code = Vantor_AddCode(writer,
                                        ".code a_create\n" + create + KvlText_Op("exit.i") + ".code a_async\n" + async +
                                            KvlText_Op("exit.i") + ".code a_step\n" + KvlText_CountTo("global.$steps$", 4, "ending") +
                                            KvlText_Op("exit.i") + "ending:\n" + KvlText_GameEnd(7) + KvlText_Op("exit.i") +
                                            ".code a_draw\n" + draw + KvlText_Op("exit.i"),
                                        false);
        WriterObject o;
        o.name = "o_a";
        o.events = {{EVENT_CREATE, 0, code}, {EVENT_OTHER, 60, code + 1}, {EVENT_STEP, 0, code + 2}, {EVENT_DRAW, 0, code + 3}};
        Vantor_AddOneRoom(writer, {o});
        const std::string frames = dir + "/frames";
        EXPECT_EQ(std::system(("rm -rf '" + frames + "' && mkdir '" + frames + "'").c_str()), 0);
        return run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", frames}});
    }
};

TEST_F(SpriteCompressedGameTest, FilesTakenAreSizedFromTheirHeadersAndDrawnByTheDevice)
{
    const std::vector<Case> cases = Cases();
    const VantorRunResult r = RunGame(cases);
    ASSERT_EQ(r.exitCode, 7) << r.output;
    for (const Case& c : cases) {
        const std::string f = c.file;
        EXPECT_NE(r.output.find(f + " exists " + (c.width < 0 ? "0" : "1") + "\n"), std::string::npos) << f << "\n" << r.output;
        if (c.width < 0) continue;
        // Nothing of the frame can be seen by the CPU: the box is the whole frame.
        EXPECT_TRUE(Vantor_InOrder(r.output, {f + " sprite_get_width " + std::to_string(c.width) + "\n",
                                              f + " sprite_get_height " + std::to_string(c.height) + "\n",
                                              f + " sprite_get_bbox_right " + std::to_string(c.width - 1) + "\n",
                                              f + " sprite_get_bbox_bottom " + std::to_string(c.height - 1) + "\n"}))
            << f;
    }
    // A replace that fails leaves the sprite as it was; one that succeeds
    // takes the new file's size.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"replace short 0\n", "replace short width 8\n", "replace astc 1\n", "replace astc width 13\n"}));
    // sprite_add_ext has no decoder for either kind: each request fails
    // ("status" -5) for the index it returned.
    for (const char* file : {"dxt5.dds", "astc_4x4.astc"}) {
        const size_t at = r.output.find(std::string("ext ") + file + " ");
        ASSERT_NE(at, std::string::npos) << r.output;
        const std::string index = r.output.substr(at + 5 + std::strlen(file), r.output.find('\n', at) - at - 5 - std::strlen(file));
        EXPECT_NE(r.output.find("event " + index + " -5\n"), std::string::npos) << index << "\n" << r.output;
    }

    // What the device drew.
    PresentedFrame f;
    ASSERT_TRUE(f.Read(dir + "/frames", 2)) << r.output;
    const uint32_t red = 0xFF0000FF, blue = 0xFFFF0000, green = 0xFF00FF00, bc7 = 0xFF0101FF;
    // The 8 x 8 BC3 sprite is four blocks, each two rows red over two rows blue.
    for (int y = 100; y < 108; ++y)
        EXPECT_EQ(f.CountIn((y - 100) % 4 < 2 ? red : blue, 100, y, 108, y + 1), 8) << "row " << y;
    EXPECT_EQ(f.CountIn(green, 90, 90, 118, 118), 28 * 28 - 64);
    EXPECT_EQ(f.Bounds(bc7, 150, 50, 250, 150), (std::vector<int>{200, 100, 204, 104}));
    EXPECT_EQ(f.CountIn(bc7, 200, 100, 204, 104), 16);
    // No ASTC on this device: the texture is not made, which is reported
    // once per load (three in the table, two more adds, one replace; each
    // report goes to the debug console and the message box), not at every
    // draw, and the sprite (as the DDS of code 0xFFFFFFFF, the same format)
    // leaves the background as it was.
    EXPECT_EQ(f.CountIn(green, 250, 50, 450, 150), 200 * 100);
    EXPECT_EQ(Vantor_Count(r.output, "Call: GR_D3D_Device->CreateTexture2D"), 2 * 6) << r.output;
}

} // namespace
} // namespace sprite_compressed_game_test
