// Surfaces reached from a game run by the vantor program (offscreen, on the
// software Vulkan device): the surface built-ins, the pixel transfers with
// buffers that graphics hands the buffer module at start-up, PNG saves read
// back by PIL and pngcheck, and animated GIFs read back by PIL and gifsicle.
#include "tests/Graphics_API/DirectX11/PeerTools.h"
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace surface_game_test {
namespace {

// The entry of the GIF writer's 8 x 8 x 4 colour cube a colour maps to, as
// RGB hex: each channel's cell is taken at its middle.
std::string CubeHex(int r, int g, int b)
{
    // Integer division picks the cell and the middle is scaled back to 0..255, rounding down. Blue
    // (0, 0, 255) falls in cells 0, 0 and 3: 0.5 * 255 / 8 gives 15, 3.5 * 255 / 4 gives 223, so
    // the result is 0f0fdf. Blue has only 4 cells, so its zero becomes 1f where red and green give
    // 0f. Channels must lie in 0..255.
    const int cells[3] = {r * 8 / 256, g * 8 / 256, b * 4 / 256}, counts[3] = {8, 8, 4};
    // Six digits and the terminating null.
    char hex[7];
    int v[3];
    for (int i = 0; i < 3; ++i) v[i] = int((cells[i] + 0.5) * 255 / counts[i]);
    std::snprintf(hex, sizeof hex, "%02x%02x%02x", v[0], v[1], v[2]);
    return hex;
}

// The fixture adds nothing of its own; it gives these tests their suite name. Each test builds a
// whole script first, runs it once, and then compares what the game printed, looked up by label.
class SurfaceGame : public ScriptedGame {};

// The calls form one sequence whose order matters. The target is set twice, so the first reset
// must leave it set and only the second brings back -1. The reset on an empty stack has to stay
// last, because its error ends the script and nothing after it would print.
TEST_F(SurfaceGame, SurfacesAreMadeQueriedTargetedAndFreed)
{
    Script s;
    s.Set("s", "surface_create", {"8", "4"})
        .Print("exists", "surface_exists", {"$s"})
        .Print("width", "surface_get_width", {"$s"})
        .Print("height", "surface_get_height", {"$s"})
        .Print("depth", "surface_has_depth", {"$s"})
        .Print("format", "surface_get_format", {"$s"})
        .Print("set", "surface_set_target", {"$s"})
        .Print("target", "surface_get_target", {})
        // Setting the same target again pushes without touching the device.
        .Print("again", "surface_set_target", {"$s"})
        .Print("reset1", "surface_reset_target", {})
        .Print("still", "surface_get_target", {})
        .Print("reset2", "surface_reset_target", {})
        .Print("after", "surface_get_target", {})
        .Do("surface_free", {"$s"})
        .Print("freed", "surface_exists", {"$s"})
        .Print("missingwidth", "surface_get_width", {"$s"})
        // Ids are not handed out twice.
        .Set("t", "surface_create", {"2", "2"})
        .Print("newid", "surface_get_texture", {"$t"})
        .Print("sameid", "surface_exists", {"$s"})
        .Do("surface_depth_disable", {"1"})
        .Set("u", "surface_create", {"2", "2"})
        .Print("nodepth", "surface_has_depth", {"$u"})
        .Print("nodepthtexture", "surface_get_texture_depth", {"$u"})
        .Print("emptyreset", "surface_reset_target", {});
    Run(s);
    // The surface was created without a format argument, so format 6 here is the default. The -1
    // values are the answers for a freed surface, for a surface without a depth buffer and for no
    // target.
    const std::map<std::string, std::string> expected = {
        {"exists", "1"},  {"width", "8"},   {"height", "4"},   {"depth", "1"},        {"format", "6"},
        {"set", "1"},     {"again", "1"},   {"reset1", "1"},   {"reset2", "1"},       {"after", "-1"},
        {"freed", "0"},   {"missingwidth", "-1"}, {"sameid", "0"}, {"nodepth", "0"},  {"nodepthtexture", "-1"},
    };
    for (const auto& [label, value] : expected) EXPECT_EQ(printed[label], value) << label << "\n" << result.output;
    // The target's number is not fixed by the test, so it is compared with itself after the first
    // reset; the next check rules out that both were simply -1.
    EXPECT_EQ(printed["target"], printed["still"]) << result.output;
    EXPECT_NE(printed["target"], "-1") << result.output;
    // Despite its label this is the texture of the second surface. That numbers are not reused is
    // shown by sameid: the first number is still missing after another surface was made.
    EXPECT_NE(printed["newid"], "-1") << result.output;
    EXPECT_NE(result.output.find("Unbalanced surface stack. you are trying to pop a surface that has not been set."), std::string::npos)
        << result.output;
    // The count is used because indexing a map with a missing label would insert an empty entry
    // instead of showing that it was never printed.
    EXPECT_EQ(printed.count("emptyreset"), 0u) << "the error ends the script";
}

// A resized surface keeps its id, format and depth buffer, takes the new
// size and starts cleared.
TEST_F(SurfaceGame, ResizingKeepsTheSurfaceAndClearsItAtTheNewSize)
{
    // Format 13 differs from the default 6, so reading 13 back proves that the format was kept and
    // not reset. Pixel (7, 5) is the last one of the new 8 x 6 size and lies outside the old 4 x
    // 2, so reading 255 there after the second clear shows that drawing reaches the enlarged area.
    Script s;
    s.Set("s", "surface_create", {"4", "2", "13"})
        .Do("surface_set_target", {"$s"})
        .Do("draw_clear", {"255"})
        .Do("surface_reset_target", {})
        .Print("before", "surface_getpixel", {"$s", "1", "1"})
        .Print("resized", "surface_resize", {"$s", "8", "6"})
        .Print("exists", "surface_exists", {"$s"})
        .Print("width", "surface_get_width", {"$s"})
        .Print("height", "surface_get_height", {"$s"})
        .Print("format", "surface_get_format", {"$s"})
        .Print("depth", "surface_has_depth", {"$s"})
        .Print("cleared", "surface_getpixel", {"$s", "7", "5"})
        .Do("surface_set_target", {"$s"})
        .Do("draw_clear", {"255"})
        .Do("surface_reset_target", {})
        .Print("drawn", "surface_getpixel", {"$s", "7", "5"});
    Run(s);
    const std::map<std::string, std::string> expected = {{"before", "255"}, {"resized", "1"}, {"exists", "1"}, {"width", "8"},
                                                         {"height", "6"},   {"format", "13"}, {"depth", "1"},  {"cleared", "0"},
                                                         {"drawn", "255"}};
    for (const auto& [label, value] : expected) EXPECT_EQ(printed[label], value) << label << "\n" << result.output;
}

// Each case is a name, the calls to run and the message that they must raise. The calls before the
// last one are set-up with valid arguments, so that the refusal can come only from the final call.
TEST_F(SurfaceGame, ScriptErrorsNameTheirCause)
{
    // One game runs them all (RunRefusals); a target a case set is reset
    // after it. Surface numbers are not handed out twice, so 42 and 99 stay
    // missing.
    std::vector<Refusal> cases;
    // Wraps a finished script as a function that appends it to the common one. The script is
    // captured by copy because the temporary passed in is gone by the time RunRefusals calls the
    // function.
    const auto calls = [](const Script& script) { return [script](Script& s) { s.Append(script); }; };
    cases.push_back({"zero size", calls(Script().Do("surface_create", {"0", "4"})),
                     "Can't create a surface with either a width or height with a value less than or equal to zero"});
    cases.push_back({"bad format", calls(Script().Do("surface_create", {"4", "4", "7"})), "Surface can't be created with format 7"});
    // Freeing is refused while the surface is on the target stack, so this case leaves a target
    // set; the reset handed to RunRefusals clears it before the next case.
    cases.push_back({"freeing a target",
                     calls(Script().Set("s", "surface_create", {"4", "4"}).Do("surface_set_target", {"$s"}).Do("surface_free", {"$s"})),
                     "Surface in use via surface_set_target(). It can not be freed until it has been removed from the surface stack."});
    cases.push_back({"pixel of a freed surface",
                     calls(Script().Set("s", "surface_create", {"4", "4"}).Do("surface_free", {"$s"}).Do("surface_getpixel", {"$s", "0", "0"})),
                     "Trying to use non-existing surface."});
    // One height below the accepted range and one above it; the width stays at a valid 4, so the
    // height alone is refused.
    for (const char* size : {"0", "8193"})
        cases.push_back({"resize out of range", calls(Script().Set("s", "surface_create", {"4", "4"}).Do("surface_resize", {"$s", "4", size})),
                         "Invalid surface dimensions"});
    cases.push_back({"resizing a missing surface", calls(Script().Do("surface_resize", {"42", "4", "4"})), "Surface does not exist"});
    cases.push_back({"resizing a target",
                     calls(Script().Set("s", "surface_create", {"4", "4"}).Do("surface_set_target", {"$s"}).Do("surface_resize", {"$s", "8", "8"})),
                     "Surface in use via surface_set_target(). It can not be resized until it has been removed from the surface stack."});
    cases.push_back({"target that does not exist", calls(Script().Do("surface_set_target", {"99"})),
                     "Trying to set a surface target that does not exist."});
    // Saving takes only 8-bit RGBA surfaces, and the message names both the format found and the
    // one required.
    cases.push_back({"saving a float surface",
                     calls(Script().Set("s", "surface_create", {"4", "4", "14"}).Do("surface_save", {"$s", "'f.png'"})),
                     "F_SurfaceSave: surface format is surface_rgba16float but must be surface_rgba8unorm"});
    // The buffer is valid and as large as a 4 x 4 surface of four-byte pixels would need, which
    // leaves the surface number as the cause; the message repeats it.
    cases.push_back({"buffer of a missing surface",
                     calls(Script().Set("b", "buffer_create", {"64", kFixed, "1"}).Do("buffer_get_surface", {"$b", "42", "0"})),
                     "surface does not exist 42"});
    // The calls in AnimatedGifsRecordSurfaces pass an offset and a final 0 and succeed even at 8 x
    // 4. Here those arguments are left out, and 16 x 16 is refused as too small.
    cases.push_back({"small learnt GIF",
                     calls(Script().Set("s", "surface_create", {"16", "16"}).Set("g", "gif_open", {"16", "16"}).Do("gif_add_surface", {"$g", "$s", "4"})),
                     "Gif too small"});
    RunRefusals(cases, {[](Script& s) { s.Do("surface_reset_target", {}); }});
}

// FillSurface supplies the 8 x 4 surface and the buffer $b it was filled from: opaque blue, with
// half-transparent red at (1, 0) and opaque green at (6, 3). Later steps reuse that surface, so
// the colour checks depend on it staying unchanged until the last of them.
TEST_F(SurfaceGame, PixelsGoThroughBuffersAndAreReadBack)
{
    // Offsets follow from four bytes per pixel. Green at (6, 3) is pixel 3 * 8 + 6 = 30, or byte
    // 120, which becomes 136 after the offset of 16. The whole surface is 8 * 4 * 4 = 128 bytes,
    // the length both checksums cover, and byte 124 holds the last of the 32 depth floats.
    Script s;
    FillSurface(s, "s")
        .Print("ext", "surface_getpixel_ext", {"$s", "1", "0"})
        .Print("plain", "surface_getpixel", {"$s", "1", "0"})
        .Print("blue", "surface_getpixel_ext", {"$s", "0", "0"})
        .Print("outside", "surface_getpixel_ext", {"$s", "8", "0"})
        // The surface back into a second buffer, at an offset.
        .Set("c", "buffer_create", {"256", kFixed, "1"})
        .Do("buffer_get_surface", {"$c", "$s", "16"})
        .Print("back", "buffer_peek", {"$c", std::to_string(16 + (3 * 8 + 6) * 4), kU32})
        .Print("same", "buffer_md5", {"$b", "0", "128"})
        .Print("copy", "buffer_md5", {"$c", "16", "128"})
        // The depth buffer reads back as floats (1 where nothing was drawn)
        // and takes floats, clamped to 0..1.
        .Set("z", "buffer_create", {"128", kFixed, "1"})
        .Print("gotdepth", "buffer_get_surface_depth", {"$z", "$s", "0"})
        .Print("farthest", "buffer_peek", {"$z", "124", kF32})
        .Do("buffer_poke", {"$z", "0", kF32, "0.5"})
        .Do("buffer_poke", {"$z", "4", kF32, "-3"})
        .Do("buffer_poke", {"$z", "8", kF32, "7"})
        .Print("setdepth", "buffer_set_surface_depth", {"$z", "$s", "0"})
        .Do("buffer_fill", {"$z", "0", kU8, "0", "128"})
        .Do("buffer_get_surface_depth", {"$z", "$s", "0"})
        .Print("half", "buffer_peek", {"$z", "0", kF32})
        .Print("nearest", "buffer_peek", {"$z", "4", kF32})
        .Print("clamped", "buffer_peek", {"$z", "8", kF32})
        // A buffer too short for the surface leaves it as it was.
        .Set("short", "buffer_create", {"16", kFixed, "1"})
        .Do("buffer_set_surface", {"$short", "$s", "0"})
        .Print("kept", "surface_getpixel_ext", {"$s", "1", "0"})
        // An r8unorm surface gives its red byte.
        .Set("r", "surface_create", {"4", "1", "12"})
        .Set("rb", "buffer_create", {"4", kFixed, "1"})
        .Do("buffer_poke", {"$rb", "2", kU8, "200"})
        .Do("buffer_set_surface", {"$rb", "$r", "0"})
        .Print("red", "surface_getpixel_ext", {"$r", "2", "0"})
        // Float surfaces give arrays: four channels, or three without alpha.
        .Set("f", "surface_create", {"1", "1", "15"})
        .Set("fb", "buffer_create", {"16", kFixed, "1"})
        .Do("buffer_poke", {"$fb", "0", kF32, "0.5"})
        .Do("buffer_poke", {"$fb", "4", kF32, "0.25"})
        .Do("buffer_poke", {"$fb", "8", kF32, "2"})
        .Do("buffer_poke", {"$fb", "12", kF32, "0.75"})
        .Do("buffer_set_surface", {"$fb", "$f", "0"})
        .Print("float4", "surface_getpixel_ext", {"$f", "0", "0"})
        .Print("float3", "surface_getpixel", {"$f", "0", "0"});
    Run(s);
    // Red is the low byte and alpha the high one: 2147483903 is 0x800000FF, half-transparent red.
    // The plain form drops the alpha and gives 255.
    EXPECT_EQ(printed["ext"], "2147483903") << result.output;
    EXPECT_EQ(printed["plain"], "255") << result.output;
    // 0xFFFF0000, opaque blue.
    EXPECT_EQ(printed["blue"], "4294901760") << result.output;
    // Column 8 is the first one past the right edge; reading there gives 0 and no error.
    EXPECT_EQ(printed["outside"], "0") << result.output;
    // 0xFF00FF00, the opaque green pixel found at its computed offset.
    EXPECT_EQ(printed["back"], "4278255360") << result.output;
    EXPECT_EQ(printed["same"], printed["copy"]) << result.output;
    // Without this, two missing checksums would compare as equal.
    EXPECT_FALSE(printed["same"].empty()) << result.output;
    EXPECT_EQ(printed["kept"], "2147483903") << result.output;
    EXPECT_EQ(printed["gotdepth"], "1") << result.output;
    EXPECT_EQ(printed["farthest"], "1") << result.output;
    EXPECT_EQ(printed["setdepth"], "1") << result.output;
    // The buffer was filled with zeros between the upload and the second read, so 0.5 and the
    // clamped 1 can only have come back from the depth buffer.
    EXPECT_EQ(printed["half"], "0.50") << result.output;
    // -3 was written and is clamped to 0; the 7 beside it is clamped to 1.
    EXPECT_EQ(printed["nearest"], "0") << result.output;
    EXPECT_EQ(printed["clamped"], "1") << result.output;
    // One byte per pixel in this format, so byte 2 of the buffer is the pixel at x = 2.
    EXPECT_EQ(printed["red"], "200") << result.output;
    // The third channel keeps its 2: float surfaces are not clamped to 0..1 as the depth values
    // are.
    EXPECT_EQ(printed["float4"], "[ 0.50,0.25,2,0.75 ]") << result.output;
    EXPECT_EQ(printed["float3"], "[ 0.50,0.25,2 ]") << result.output;
}

// A 4 x 2 surface read back row by row: a grow buffer takes all 32 bytes, a
// fixed one of 20 only the first row; an upload one byte short, or at a
// negative offset, leaves the pixels as they were.
TEST_F(SurfaceGame, BufferTransfersTakeWholeRowsAndUploadOnlyWhatFits)
{
    // A row is 4 pixels of 4 bytes, 16 bytes in all. The fixed buffer of 20 has room for one row
    // and 4 bytes more; the second row is not split, so the position stops at 16 and the value
    // there stays 0. The grow buffer starts at size 0 and ends at exactly 32.
    Script s;
    s.Set("s", "surface_create", {"4", "2"})
        .Set("b", "buffer_create", {"32", kFixed, "1"})
        .Do("buffer_fill", {"$b", "0", kU32, "4278190335", "32"})
        .Do("buffer_set_surface", {"$b", "$s", "0"})
        .Set("g", "buffer_create", {"0", "1", "1"})
        .Do("buffer_get_surface", {"$g", "$s", "0"})
        .Print("growsize", "buffer_get_size", {"$g"})
        .Print("growtell", "buffer_tell", {"$g"})
        .Print("growused", "buffer_get_used_size", {"$g"})
        .Print("growlast", "buffer_peek", {"$g", "28", kU32})
        .Set("f", "buffer_create", {"20", kFixed, "1"})
        .Do("buffer_get_surface", {"$f", "$s", "0"})
        .Print("fixedtell", "buffer_tell", {"$f"})
        .Print("fixedrow", "buffer_peek", {"$f", "12", kU32})
        .Print("fixedrest", "buffer_peek", {"$f", "16", kU32})
        .Set("short", "buffer_create", {"31", kFixed, "1"})
        .Do("buffer_set_surface", {"$short", "$s", "0"})
        .Print("short", "surface_getpixel_ext", {"$s", "0", "0"})
        .Do("buffer_set_surface", {"$b", "$s", "-1"})
        .Print("negative", "surface_getpixel_ext", {"$s", "3", "1"});
    Run(s);
    // 4278190335 is 0xFF0000FF, opaque red, the colour the first upload gave the whole surface.
    const std::map<std::string, std::string> expected = {
        {"growsize", "32"}, {"growtell", "32"}, {"growused", "32"}, {"growlast", "4278190335"},
        {"fixedtell", "16"}, {"fixedrow", "4278190335"}, {"fixedrest", "0"},
        {"short", "4278190335"}, {"negative", "4278190335"},
    };
    for (const auto& [label, value] : expected) EXPECT_EQ(printed[label], value) << label << "\n" << result.output;
}

// The three copies build on each other. The second overwrites the area checked after the first, so
// each pixel is read before the next copy runs.
TEST_F(SurfaceGame, CopiesReplaceTheDestinationsPixels)
{
    // Source pixel (1, 0) is followed through each copy: to (5, 2) in the part copy, to (0, 0)
    // when the whole source moves one pixel left, and to (1, 1) when the surface is copied onto
    // itself one row down, where blue stood before.
    Script s;
    FillSurface(s, "s")
        .Set("d", "surface_create", {"8", "4"})
        // The half-transparent red pixel lands at (5, 2) unblended.
        .Do("surface_copy_part", {"$d", "4", "2", "$s", "0", "0", "2", "1"})
        .Print("part", "surface_getpixel_ext", {"$d", "5", "2"})
        .Print("partblue", "surface_getpixel_ext", {"$d", "4", "2"})
        .Print("untouched", "surface_getpixel_ext", {"$d", "6", "2"})
        .Print("target", "surface_get_target", {})
        // The whole source, moved one pixel left.
        .Do("surface_copy", {"$d", "-1", "0", "$s"})
        .Print("whole", "surface_getpixel_ext", {"$d", "0", "0"})
        .Print("green", "surface_getpixel_ext", {"$d", "5", "3"})
        // A surface copied onto itself, one pixel down.
        .Do("surface_copy", {"$s", "0", "1", "$s"})
        .Print("self", "surface_getpixel_ext", {"$s", "1", "1"});
    Run(s);
    // The alpha is still 0x80 and the red still 0xFF, so the source replaced the pixel and was not
    // mixed with what lay there.
    EXPECT_EQ(printed["part"], "2147483903") << result.output;
    EXPECT_EQ(printed["partblue"], "4294901760") << result.output;
    // The copied part is 2 pixels wide and covers x = 4 and 5 only; x = 6 keeps the empty value of
    // a new surface.
    EXPECT_EQ(printed["untouched"], "0") << result.output;
    EXPECT_EQ(printed["target"], "-1") << "a copy leaves no target set\n" << result.output;
    EXPECT_EQ(printed["whole"], "2147483903") << result.output;
    // Green moves from (6, 3) to (5, 3).
    EXPECT_EQ(printed["green"], "4278255360") << result.output;
    EXPECT_EQ(printed["self"], "2147483903") << result.output;
}

// The same surface is saved straight to a file, in part, and through a grow buffer that starts at
// 16 bytes. pngcheck tests the structure of each file, and PIL then gives the pixels.
TEST_F(SurfaceGame, SavedPngsReadBackInPil)
{
    Script s;
    FillSurface(s, "s")
        .Do("surface_save", {"$s", "'whole.png'"})
        // Two columns hang over the right edge: transparent black there.
        .Do("surface_save_part", {"$s", "'part.png'", "5", "2", "5", "2"})
        // Into a buffer, then the buffer saved by the script.
        .Set("p", "buffer_create", {"16", "1", "1"})
        .Do("surface_save", {"$s", "$p"})
        .Do("buffer_save", {"$p", "'frombuffer.png'"});
    Run(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string whole = Written("whole.png"), part = Written("part.png"), fromBuffer = Written("frombuffer.png");
    // The paths go into shell commands below, so a file that was not written stops the test here
    // with the game's output.
    ASSERT_FALSE(whole.empty()) << result.output;
    ASSERT_FALSE(part.empty()) << result.output;
    ASSERT_FALSE(fromBuffer.empty()) << result.output;
    for (const std::string& path : {whole, part, fromBuffer}) {
        const PeerResult check = Peer_Run("pngcheck '" + path + "'");
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_NE(check.output.find("OK"), std::string::npos) << check.output;
    }
    // Pixels as hex RGBA, row by row.
    const std::string blue = "0000ffff", red = "ff000080", green = "00ff00ff", none = "00000000";
    std::string wholeHex;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) wholeHex += x == 1 && y == 0 ? red : x == 6 && y == 3 ? green : blue;
    EXPECT_EQ(Peer_Run(kPeer + " png '" + whole + "'").output, "8 4 RGBA\n" + wholeHex + "\n");
    // Saving through the buffer must give the same picture as saving to the file directly.
    EXPECT_EQ(Peer_Run(kPeer + " png '" + fromBuffer + "'").output, "8 4 RGBA\n" + wholeHex + "\n");
    // The part covers columns 5 to 9 of rows 2 and 3. Columns 8 and 9 lie outside the 8 pixel wide
    // surface, and green at (6, 3) is the second pixel of the second row.
    EXPECT_EQ(Peer_Run(kPeer + " png '" + part + "'").output,
              "5 2 RGBA\n" + blue + blue + blue + none + none + blue + green + blue + none + none + "\n");
}

// Two animations are recorded from one surface: one of two frames saved to a file, and one of a
// single frame saved to a buffer that the script then writes out. Saving ends an animation, so the
// add that follows gif_save is expected to return -1.
TEST_F(SurfaceGame, AnimatedGifsRecordSurfaces)
{
    Script s;
    FillSurface(s, "s")
        .Set("g", "gif_open", {"8", "4", "255"})
        .Print("added", "gif_add_surface", {"$g", "$s", "7", "0", "0", "0"})
        // The second frame starts one pixel in: its last column is outside.
        .Print("shifted", "gif_add_surface", {"$g", "$s", "12", "1", "0", "0"})
        .Print("saved", "gif_save", {"$g", "'anim.gif'"})
        .Print("closed", "gif_add_surface", {"$g", "$s", "7", "0", "0", "0"})
        .Set("h", "gif_open", {"8", "4"})
        .Do("gif_add_surface", {"$h", "$s", "3", "0", "0", "0"})
        .Set("hb", "gif_save_buffer", {"$h"})
        .Print("signature", "buffer_peek", {"$hb", "0", "11"})
        .Do("buffer_save", {"$hb", "'frombuffer.gif'"});
    Run(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(printed["added"], "0") << result.output;
    EXPECT_EQ(printed["shifted"], "0") << result.output;
    EXPECT_EQ(printed["saved"], "0") << result.output;
    EXPECT_EQ(printed["closed"], "-1") << result.output;
    // Only the first six characters are compared, the format's signature and version; what the
    // string read picks up after them does not matter.
    EXPECT_EQ(printed["signature"].substr(0, 6), "GIF89a") << result.output;
    const std::string anim = Written("anim.gif"), fromBuffer = Written("frombuffer.gif");
    ASSERT_FALSE(anim.empty()) << result.output;
    ASSERT_FALSE(fromBuffer.empty()) << result.output;
    // A second reader, independent of PIL, confirms the number of frames and the endless loop.
    const std::string info = Peer_Run("gifsicle --info '" + anim + "'").output;
    EXPECT_NE(info.find("2 images"), std::string::npos) << info;
    EXPECT_NE(info.find("loop forever"), std::string::npos) << info;
    // Colours become their entries of the fixed colour cube; the background
    // (the pure red given to gif_open) fills the column outside the surface.
    const std::string b = CubeHex(0, 0, 255), r = CubeHex(255, 0, 0), g = CubeHex(0, 255, 0), bg = CubeHex(255, 0, 0);
    std::string first, second;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            // The alpha plays no part: the half-transparent red pixel is expected as the plain red
            // entry.
            first += x == 1 && y == 0 ? r : x == 6 && y == 3 ? g : b;
            // Starting one pixel in shifts the picture left: red goes from x = 1 to 0, green from
            // 6 to 5, and column 7 would read the surface at x = 8, so it takes the background.
            second += x == 7 ? bg : x == 0 && y == 0 ? r : x == 5 && y == 3 ? g : b;
        }
    // Delays are given in hundredths of a second and PIL reports milliseconds: 7 becomes 70 and 12
    // becomes 120. Loop 0 means repeating without end.
    EXPECT_EQ(Peer_Run(kPeer + " gif '" + anim + "'").output, "frames 2 loop 0\nduration 70\nduration 120\n" + first + "\n" + second + "\n");
    EXPECT_EQ(Peer_Run(kPeer + " gif '" + fromBuffer + "'").output, "frames 1 loop 0\nduration 30\n" + first + "\n");
}

} // namespace
} // namespace surface_game_test
