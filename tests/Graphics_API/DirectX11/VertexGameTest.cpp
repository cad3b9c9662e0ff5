// Vertex formats and vertex buffers reached from a game run by the vantor
// program (offscreen, on the software Vulkan device): the format table, the
// builder's bytes in both handler sets against python3's struct, quads drawn
// and read back whole, the transfers with buffers, and every refusal.
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"
#include "tests/support/Command.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace vertex_game_test {
namespace {

// A format of the named elements (position, position_3d, colour, texcoord,
// normal, or "custom T U") stored in $var.
Script& MakeFormat(Script& s, const std::string& var, const std::vector<std::string>& elements)
{
    // The builder holds one format at a time and refuses a second begin before the end, so begin,
    // adds and end are emitted together here.
    s.Do("vertex_format_begin", {});
    for (const std::string& e : elements) {
        // Seven is the length of "custom ", so "custom 6 13" has its next space at index 8 and
        // splits into type "6" and usage "13".
        if (e.rfind("custom ", 0) == 0) {
            const size_t space = e.find(' ', 7);
            s.Do("vertex_format_add_custom", {e.substr(7, space - 7), e.substr(space + 1)});
        } else {
            // A plain name is glued onto the script function's name, so it must be spelled as the
            // function's suffix: "position_3d" calls vertex_format_add_position_3d.
            s.Do("vertex_format_add_" + e, {});
        }
    }
    // Elements lie in the format in the order of the list, so callers must write their vertices in
    // that same order.
    return s.Set(var, "vertex_format_end", {});
}

// Two triangles of {position, colour} over the square x0..x1, y0..y1.
Script& Quad(Script& s, const std::string& vb, int x0, int y0, int x1, int y1, const std::string& colour)
{
    // Six corners for a triangle list. The two triangles share the diagonal from (x0, y0) to (x1,
    // y1), so 4, 4, 12, 12 fills the 64 pixels of an 8 x 8 square with no gap between them.
    const int corners[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x1, y1}, {x0, y1}, {x0, y0}};
    // Position goes before colour to match the {position, colour} formats of the callers. The
    // caller does vertex_begin and vertex_end around this call.
    for (const auto& c : corners)
        s.Do("vertex_position", {"$" + vb, std::to_string(c[0]), std::to_string(c[1])}).Do("vertex_colour", {"$" + vb, colour, "1"});
    return s;
}

// Buffer $tb of format $ft {position, colour, texcoord}: two triangles over
// the 8 x 8 square at the origin in the colour, texture coordinates 0..1.
Script& TexturedSquare(Script& s, const std::string& colour)
{
    // One vertex takes 20 bytes: position at 0, colour at 8 and texture coordinates at 12.
    MakeFormat(s, "ft", {"position", "colour", "texcoord"}).Set("tb", "vertex_create_buffer", {}).Do("vertex_begin", {"$tb", "$ft"});
    // The positions are also the source of the texture coordinates: dividing by 8 in integers is
    // exact because each corner is 0 or 8, giving 0 or 1. Corners strictly between these would
    // truncate to 0.
    const int corners[6][2] = {{0, 0}, {8, 0}, {8, 8}, {8, 8}, {0, 8}, {0, 0}};
    for (const auto& c : corners)
        s.Do("vertex_position", {"$tb", std::to_string(c[0]), std::to_string(c[1])})
            .Do("vertex_colour", {"$tb", colour, "1"})
            .Do("vertex_texcoord", {"$tb", std::to_string(c[0] / 8), std::to_string(c[1] / 8)});
    // The buffer is left ended, ready to submit or freeze, but nothing is drawn: the caller picks
    // the target and the texture.
    return s.Do("vertex_end", {"$tb"});
}

// The MD5 of what a python3 expression of bytes gives.
std::string PythonMd5(const std::string& bytesExpression)
{
    // Starting at -1 makes a status that is never written fail the check below as well.
    int status = -1;
    // The shell passes the program in single quotes, so the expression must hold no single quote
    // itself. That is why the expressions built in these tests use double quotes for their Python
    // strings.
    std::string out = Command_Output("/usr/bin/python3 -c 'import hashlib, struct; print(hashlib.md5(" + bytesExpression + ").hexdigest())'", &status);
    EXPECT_EQ(status, 0) << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // With the trailing newline gone, the digest compares equal to the one buffer_md5 prints.
    return out;
}

// The bytes of a w x h RGBA surface where the square x0..x1, y0..y1 is
// opaque in the colour (bytes r, g, b) and the rest transparent black.
std::string SquarePixels(int w, int h, int x0, int y0, int x1, int y1, const std::string& rgb)
{
    // Builds a Python expression, not the bytes. With "ff0000" an inside pixel becomes
    // b"\xff\x00\x00\xff", an outside one bytes(4). The y loop is the outer one, so the pixels
    // come row by row, and the upper bounds are exclusive: 4 to 12 covers columns 4 through 11.
    return "b\"\".join(b\"\\x" + rgb.substr(0, 2) + "\\x" + rgb.substr(2, 2) + "\\x" + rgb.substr(4, 2) + "\\xff\" if " +
           std::to_string(x0) + " <= x < " + std::to_string(x1) + " and " + std::to_string(y0) + " <= y < " + std::to_string(y1) +
           " else bytes(4) for y in range(" + std::to_string(h) + ") for x in range(" + std::to_string(w) + "))";
}

// The surface's bytes as an MD5, printed under label.
Script& SurfaceMd5(Script& s, const std::string& label, const std::string& surface, int w, int h)
{
    // Four bytes a pixel, so 16 x 16 gives 1024. The same number sizes the buffer and the hashed
    // range, so the digest covers the whole surface and a stray pixel anywhere changes it.
    const std::string bytes = std::to_string(w * h * 4);
    // $px is assigned anew on each call, so one script can hash several surfaces. The hash is
    // taken at this point of the script: what is drawn to the surface later does not count.
    return s.Set("px", "buffer_create", {bytes, kFixed, "1"})
        .Do("buffer_get_surface", {"$px", "$" + surface, "0"})
        .Print(label, "buffer_md5", {"$px", "0", bytes});
}

// For games that are meant to run through: a test builds one script, runs it once, and compares
// the values it printed under their labels.
class VertexGame : public ScriptedGame {
protected:
    // Checks just the labels in the map, so a printed value that is not listed here goes
    // unnoticed. A mismatch shows the game's whole output, where a script error would appear.
    void ExpectPrinted(const std::map<std::string, std::string>& expected)
    {
        for (const auto& [label, value] : expected) EXPECT_EQ(printed[label], value) << label << "\n" << result.output;
    }
};

// Formats are looked up both through the references the script holds and by literal number. The
// literals depend on this being a fresh game in which $f is the first format made and $g the
// second: 16777216 (1 << 24) and 16777217.
TEST_F(VertexGame, FormatsAreNumberedDescribedAndDeleted)
{
    Script t;
    MakeFormat(t, "f", {"position", "colour", "texcoord"})
        .Set("info", "vertex_format_get_info", {"$f"})
        .Print("info", "json_stringify", {"$info"})
        .Print("first", "vertex_format_exists", {"16777216"})
        .Print("builtin", "vertex_format_exists", {"24"});
    // Blend weights are stored as texture coordinates; a custom element
    // takes any type.
    MakeFormat(t, "g", {"custom 5 5", "custom 1 14", "custom 6 6"})
        .Set("ginfo", "vertex_format_get_info", {"$g"})
        .Print("custom", "json_stringify", {"$ginfo"})
        .Print("second", "vertex_format_exists", {"16777217"});
    // 32 named elements fill the element bits; custom elements still go on.
    t.Do("vertex_format_begin", {});
    // 32 positions of 8 bytes each make 256 bytes. A 33rd named element would be refused, which
    // the "33rd element" case of VertexRefusal checks.
    for (int i = 0; i < 32; ++i) t.Do("vertex_format_add_position", {});
    // The custom element of type 1 adds 4 bytes, which gives the 33 elements and the stride of 260
    // expected below.
    t.Do("vertex_format_add_custom", {"1", "1"}).Set("big", "vertex_format_end", {}).Set("binfo", "vertex_format_get_info", {"$big"});
    t.Print("bigcount", "variable_struct_get", {"$binfo", "'num_elements'"}).Print("bigstride", "variable_struct_get", {"$binfo", "'stride'"});
    // Deleting $f must leave $g alone, and asking about the deleted format gives undefined instead
    // of stopping the game.
    t.Do("vertex_format_delete", {"$f"})
        .Print("deleted", "vertex_format_exists", {"16777216"})
        .Print("gone", "vertex_format_get_info", {"$f"})
        .Print("kept", "vertex_format_exists", {"16777217"});
    // The calls above only build the script. The game plays it here, so the printed values can be
    // read from this point on.
    Run(t);
    ExpectPrinted({{"first", "1"}, {"builtin", "0"}, {"second", "1"}, {"bigcount", "33"}, {"bigstride", "260"},
                   {"deleted", "0"}, {"gone", "undefined"}, {"kept", "1"}});
    // The descriptions, read by python3's json.
    const std::map<std::string, std::string> described = {
        {"info", R"({"stride": 20, "num_elements": 3, "elements": [{"usage": 1, "type": 2, "size": 8, "offset": 0},
                    {"usage": 2, "type": 5, "size": 4, "offset": 8}, {"usage": 4, "type": 2, "size": 8, "offset": 12}]})"},
        {"custom", R"({"stride": 12, "num_elements": 3, "elements": [{"usage": 4, "type": 5, "size": 4, "offset": 0},
                      {"usage": 14, "type": 1, "size": 4, "offset": 4}, {"usage": 4, "type": 6, "size": 4, "offset": 8}]})"},
    };
    // Parsed values are compared, not text, so key order, spacing and 20 against 20.0 make no
    // difference. The offsets are running sums: in "info" 8 bytes of position, then 4 of colour
    // put the texcoord at 12, and its 8 bytes end at the stride of 20.
    for (const auto& [label, json] : described) {
        const std::string path = dir + "/" + label + ".json";
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before python3 opens the file. Going through a file also spares quoting the game's
        // output for the shell.
        std::ofstream(path) << printed[label];
        int status = -1;
        const std::string same = Command_Output("/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1])) == json.loads(sys.argv[2]))' " +
                                                    path + " '" + json + "'", &status);
        // The comparison needs exactly "True", so a python3 that fails or cannot parse the JSON
        // fails here too, without a look at the status.
        EXPECT_EQ(same, "True\n") << label << ": " << printed[label];
    }
}

// One vertex of every element type, written by the validating handlers and
// then (after kvl_release_mode) by the fast ones.
Script& EveryElement(Script& s, const std::string& vb, int v)
{
    // The vertex number k goes into position_3d, float2 and float4, so the two vertices differ and
    // one written over or in place of the other changes the digest.
    const std::string b = "$" + vb, k = std::to_string(v);
    // The calls follow the order of the format in BothHandlerSetsWriteTheSameBytes. vertex_argb
    // fills the second of its two colour elements, since vertex_colour has already taken the
    // first. The last byte given to vertex_ubyte4 is out of range on purpose: 260 must be stored
    // as 4, its low eight bits.
    return s.Do("vertex_position", {b, "1.5", "-2"})
        .Do("vertex_position_3d", {b, "3", "4", k})
        .Do("vertex_colour", {b, "1193046", "0.5"})
        .Do("vertex_argb", {b, "2309737967"})
        .Do("vertex_texcoord", {b, "0.25", "0.75"})
        .Do("vertex_normal", {b, "0", "1", "-1"})
        .Do("vertex_float1", {b, "7"})
        .Do("vertex_float2", {b, "8", k})
        .Do("vertex_float3", {b, "10", "11", "12"})
        .Do("vertex_float4", {b, "13", "14", "15", k})
        .Do("vertex_ubyte4", {b, "1", "2", "3", "260"});
}

// Both handler sets are held against one digest worked out by python3, so a mistake they share
// shows up as well as a difference between them.
TEST_F(VertexGame, BothHandlerSetsWriteTheSameBytes)
{
    Script s;
    // A vertex is 92 bytes: 8 + 12 + 4 + 4 + 8 + 12 for the named elements, then 4 + 8 + 12 + 16 +
    // 4 for the custom ones. Each custom usage differs, which gives each vertex_float and
    // vertex_ubyte4 call an element of its own.
    MakeFormat(s, "f", {"position", "position_3d", "colour", "colour", "texcoord", "normal", "custom 1 7", "custom 2 8", "custom 3 9",
                        "custom 4 12", "custom 6 13"});
    // "checked" must come first: the release mode, once switched on, stays on for the rest of the
    // script.
    for (const std::string mode : {"checked", "fast"}) {
        if (mode == "fast") s.Do("kvl_release_mode", {"1"});
        s.Set("vb", "vertex_create_buffer", {}).Do("vertex_begin", {"$vb", "$f"});
        EveryElement(s, "vb", 1);
        EveryElement(s, "vb", 2);
        // The mode prefixes the labels, as in "checkedsize" and "fastsize", so the second pass
        // does not print over the first. The hashed 184 bytes are two vertices of 92.
        s.Do("vertex_end", {"$vb"})
            .Print(mode + "count", "vertex_get_number", {"$vb"})
            .Set("b", "buffer_create_from_vertex_buffer", {"$vb", kFixed, "1"})
            .Print(mode + "size", "buffer_get_size", {"$b"})
            .Print(mode, "buffer_md5", {"$b", "0", "184"});
    }
    Run(s);
    // The same two vertices as a Python expression, two struct.pack calls joined by " + ".
    std::string vertices;
    for (int v = 1; v <= 2; ++v) {
        const std::string k = std::to_string(v);
        // "<" packs little-endian without padding. Colour 1193046 is 0x123456, and alpha 0.5
        // becomes 0x7F (127.5 cut to 127) in the top byte, giving 0x7F123456. 2309737967 is
        // 0x89ABCDEF and is stored unchanged.
        vertices += std::string(vertices.empty() ? "" : " + ") + "struct.pack(\"<2f3fII2f3ff2f3f4f4B\", 1.5, -2, 3, 4, " + k +
                    ", 0x7F123456, 0x89ABCDEF, 0.25, 0.75, 0, 1, -1, 7, 8, " + k + ", 10, 11, 12, 13, 14, 15, " + k + ", 1, 2, 3, 4)";
    }
    const std::string expected = PythonMd5(vertices);
    ExpectPrinted({{"checkedcount", "2"}, {"fastcount", "2"}, {"checkedsize", "184"}, {"fastsize", "184"}, {"checked", expected}, {"fast", expected}});
}

// An element's place comes from the format, not from the order of the calls, so a vertex written
// colour first still has its position at byte 0 and its colour at byte 8.
TEST_F(VertexGame, OutOfOrderElementsWarnAndStillMakeTheVertex)
{
    Script s;
    MakeFormat(s, "f", {"position", "colour"}).Set("vb", "vertex_create_buffer", {}).Do("vertex_begin", {"$vb", "$f"});
    // The colour arrives while the format expects the position, which draws the warning. The
    // position then completes the vertex, so vertex_end accepts it.
    s.Do("vertex_colour", {"$vb", "255", "1"}).Do("vertex_position", {"$vb", "2", "3"}).Do("vertex_end", {"$vb"});
    s.Set("b", "buffer_create_from_vertex_buffer", {"$vb", kFixed, "1"}).Print("bytes", "buffer_md5", {"$b", "0", "12"});
    Run(s);
    // Colour 255 is red in the low byte, and alpha 1 puts 0xFF in the top one.
    EXPECT_EQ(printed["bytes"], PythonMd5("struct.pack(\"<2fI\", 2, 3, 0xFF0000FF)")) << result.output;
    const std::string warning = "warning - vertex_colour - vertex buffer is being filled out of order, should be filled in same order as format declaration";
    const size_t at = result.output.find(warning);
    EXPECT_NE(at, std::string::npos) << result.output;
    // If the warning is missing, at is npos and at + 1 wraps to 0. The search then runs again from
    // the start and finds nothing, so only the check above fails.
    EXPECT_EQ(result.output.find(warning, at + 1), std::string::npos) << "one warning\n" << result.output;
}

// The same red square goes through two draw paths, from memory and from a GPU buffer, and must
// give identical bytes. A strip written by the fast handlers and a textured square follow, each on
// a surface of its own.
TEST_F(VertexGame, QuadsRasteriseExactlyFromBatchFrozenAndFastBuffers)
{
    Script s;
    MakeFormat(s, "f", {"position", "colour"}).Set("vb", "vertex_create_buffer", {}).Do("vertex_begin", {"$vb", "$f"});
    Quad(s, "vb", 4, 4, 12, 12, "255").Do("vertex_end", {"$vb"});
    // The surface is never cleared: the expected transparent black around the square relies on a
    // new surface starting out as zeros. Kind 4 is a triangle list, and -1 means no texture.
    s.Set("s", "surface_create", {"16", "16"}).Do("surface_set_target", {"$s"}).Do("vertex_submit", {"$vb", "4", "-1"}).Do("surface_reset_target", {});
    SurfaceMd5(s, "batch", "s", 16, 16);
    // Frozen: drawn from a GPU buffer.
    s.Do("vertex_freeze", {"$vb"}).Set("t", "surface_create", {"16", "16"}).Do("surface_set_target", {"$t"});
    // Freezing moves the vertices but keeps their count, so vertex_get_number must still say 6.
    s.Do("vertex_submit", {"$vb", "4", "-1"}).Do("surface_reset_target", {}).Print("frozensize", "vertex_get_number", {"$vb"});
    SurfaceMd5(s, "frozen", "t", 16, 16);
    // Fast handlers; a triangle strip of four corners.
    s.Do("kvl_release_mode", {"0.5"}).Set("fb", "vertex_create_buffer", {}).Do("vertex_begin", {"$fb", "$f"});
    // A strip takes its corners in a zigzag: vertices 0, 1, 2 make one triangle and 1, 2, 3 the
    // other, together the rectangle from (2, 0) to (10, 6). Listed around the edge instead, they
    // would not fill it. Colour 65280 is 0x00FF00, green.
    for (const auto& c : std::vector<std::pair<int, int>>{{2, 0}, {10, 0}, {2, 6}, {10, 6}})
        s.Do("vertex_position", {"$fb", std::to_string(c.first), std::to_string(c.second)}).Do("vertex_colour", {"$fb", "65280", "1"});
    s.Do("vertex_end", {"$fb"}).Set("u", "surface_create", {"16", "16"}).Do("surface_set_target", {"$u"});
    s.Do("vertex_submit", {"$fb", "5", "-1"}).Do("surface_reset_target", {});
    SurfaceMd5(s, "fast", "u", 16, 16);
    // A textured quad samples a surface filled with blue through the
    // built-in textured shader.
    TexturedSquare(s, "16777215").Set("src", "surface_create", {"4", "4"});
    // 64 bytes are the 4 x 4 pixels of $src. 4294901760 is 0xFFFF0000, stored little-endian as 00
    // 00 FF FF: opaque blue.
    s.Set("fill", "buffer_create", {"64", kFixed, "1"}).Do("buffer_fill", {"$fill", "0", kU32, "4294901760", "64"}).Do("buffer_set_surface", {"$fill", "$src", "0"});
    s.Set("w", "surface_create", {"8", "8"}).Do("surface_set_target", {"$w"});
    // The vertices are white, so multiplying by the texel leaves the texel's blue. With one colour
    // in the whole texture, filtering and scaling 4 x 4 up to 8 x 8 cannot alter the result.
    s.Set("tex", "surface_get_texture", {"$src"}).Do("vertex_submit", {"$tb", "4", "$tex"}).Do("surface_reset_target", {});
    SurfaceMd5(s, "textured", "w", 8, 8);
    Run(s);
    // One digest serves both the batch and the frozen draw.
    const std::string red = PythonMd5(SquarePixels(16, 16, 4, 4, 12, 12, "ff0000"));
    ExpectPrinted({{"batch", red}, {"frozen", red}, {"frozensize", "6"},
                   {"fast", PythonMd5(SquarePixels(16, 16, 2, 0, 10, 6, "00ff00"))},
                   {"textured", PythonMd5(SquarePixels(8, 8, 0, 0, 8, 8, "0000ff"))}});
}

// No texture (-1) on a format with texture coordinates samples the white
// fallback, so the quad shows its vertex colour: also when it is the game's
// first drawing, before any frame began.
TEST_F(VertexGame, NoTextureDrawsTheVertexColour)
{
    Script s;
    // 65535 is 0x00FFFF: red and green full, blue zero, which is the "ffff00" expected below.
    // Nothing is drawn before this, so the script must not gain an earlier draw or flush.
    TexturedSquare(s, "65535").Set("w", "surface_create", {"8", "8"}).Do("surface_set_target", {"$w"});
    s.Do("vertex_submit", {"$tb", "4", "-1"}).Do("surface_reset_target", {});
    SurfaceMd5(s, "untextured", "w", 8, 8);
    Run(s);
    ExpectPrinted({{"untextured", PythonMd5(SquarePixels(8, 8, 0, 0, 8, 8, "ffff00"))}});
}

// Stages left with no texture keep sampling white whatever happened to the
// textures before: a textured draw, draw_texture_flush (which releases the
// white texture's image with all the others), freeing the surface a stage
// sampled, and a frozen buffer's draw. A real texture still draws after the
// flush (the surface, which lost its pixels with its image, filled again):
// the yellow vertices times blue texels give black.
TEST_F(VertexGame, NoTextureDrawsTheVertexColourAfterFlushesAndFrees)
{
    Script s;
    TexturedSquare(s, "65535").Set("src", "surface_create", {"4", "4"});
    s.Set("fill", "buffer_create", {"64", kFixed, "1"}).Do("buffer_fill", {"$fill", "0", kU32, "4294901760", "64"}).Do("buffer_set_surface", {"$fill", "$src", "0"});
    // Fetched once and kept: the "textured-after-texture-flush" case draws with this same value
    // after the flush, so the texture must outlive the loss of its image.
    s.Set("tex", "surface_get_texture", {"$src"});
    // Yellow (1, 1, 0) times blue (0, 0, 1) is (0, 0, 0) with alpha 1, so black here is opaque and
    // distinct from an undrawn surface. The cases hold these strings by reference, so they must
    // outlive the array.
    const std::string yellow = PythonMd5(SquarePixels(8, 8, 0, 0, 8, 8, "ffff00")), black = PythonMd5(SquarePixels(8, 8, 0, 0, 8, 8, "000000"));
    std::map<std::string, std::string> expected;
    // Each case: what happens first, then the square drawn with the texture
    // named into a fresh surface.
    const struct { const char* label; std::function<void(Script&)> before; const char* texture; const std::string& colour; } cases[] = {
        {"textured", [](Script&) {}, "$tex", black},
        {"none-after-textured", [](Script&) {}, "-1", yellow},
        {"none-after-texture-flush", [](Script& t) { t.Do("draw_texture_flush", {}); }, "-1", yellow},
        {"textured-after-texture-flush", [](Script& t) { t.Do("buffer_set_surface", {"$fill", "$src", "0"}); }, "$tex", black},
        {"none-after-a-second-flush", [](Script& t) { t.Do("draw_texture_flush", {}).Do("draw_texture_flush", {}); }, "-1", yellow},
        {"none-after-the-sampled-surface-is-freed", [](Script& t) { t.Do("surface_free", {"$src"}); }, "-1", yellow},
        {"frozen-none-after-texture-flush", [](Script& t) { t.Do("vertex_freeze", {"$tb"}).Do("draw_texture_flush", {}); }, "-1", yellow},
    };
    int n = 0;
    // The cases share one game and each inherits the state the last one left, so their order
    // matters: $src is freed only after the last draw with $tex, and $tb is frozen last because it
    // stays frozen.
    for (const auto& c : cases) {
        c.before(s);
        // A fresh surface for each case, w0 to w6, so a draw that does nothing cannot pass on the
        // pixels of the case before.
        const std::string w = "w" + std::to_string(n++);
        s.Set(w, "surface_create", {"8", "8"}).Do("surface_set_target", {"$" + w});
        s.Do("vertex_submit", {"$tb", "4", c.texture}).Do("surface_reset_target", {});
        SurfaceMd5(s, c.label, w, 8, 8);
        expected[c.label] = c.colour;
    }
    Run(s);
    ExpectPrinted(expected);
}

// Two limits are tested: a range that asks for more vertices than there are, and a buffer too
// large to go into the batch in one piece.
TEST_F(VertexGame, SubmissionsAreClippedAndCutIntoWholePrimitives)
{
    Script s;
    MakeFormat(s, "f", {"position", "colour"}).Set("vb", "vertex_create_buffer", {}).Do("vertex_begin", {"$vb", "$f"});
    // Triangle i covers only pixel column i of a 20 x 1 surface.
    for (int i = 0; i < 17; ++i) {
        // At the pixel centre's height, y = 0.5, the slanted edge is at x = i + 0.75. That takes
        // in the centre at i + 0.5 and misses the next one at i + 1.5.
        const int corners[3][2] = {{i, 0}, {i + 1, 0}, {i, 2}};
        for (const auto& c : corners)
            s.Do("vertex_position", {"$vb", std::to_string(c[0]), std::to_string(c[1])}).Do("vertex_colour", {"$vb", "255", "1"});
    }
    s.Do("vertex_end", {"$vb"}).Set("s", "surface_create", {"20", "1"}).Do("surface_set_target", {"$s"});
    // The buffer has 17 * 3 = 51 vertices. Starting at 30 leaves 21 of the 100 asked for, which
    // are triangles 10 to 16, so red columns 10 to 16 are expected.
    s.Do("vertex_submit_ext", {"$vb", "4", "-1", "30", "100"}).Do("surface_reset_target", {});
    SurfaceMd5(s, "clipped", "s", 20, 1);
    // 20000 vertices go out in runs of 16383: a triangle across the
    // 16384th vertex still draws whole.
    s.Set("b", "buffer_create", {"240000", kFixed, "1"});
    // Vertices are written straight into a buffer laid out as {position, colour}: 12 bytes each,
    // with x at 0, y at 4 and the colour at 8. Vertices never poked stay zero and make triangles
    // without area, which draw nothing.
    const auto poke = [&](int vertex, float x, float y, const std::string& colour) {
        s.Do("buffer_poke", {"$b", std::to_string(vertex * 12), kF32, std::to_string(x)})
            .Do("buffer_poke", {"$b", std::to_string(vertex * 12 + 4), kF32, std::to_string(y)})
            .Do("buffer_poke", {"$b", std::to_string(vertex * 12 + 8), kU32, colour});
    };
    // Since 16383 is 3 * 5461, this triangle is the first of the second run. Cutting at 16384
    // instead would put its first vertex in one run and the other two in the next. It is red
    // (0xFF0000FF) and covers the whole 4 x 4 surface.
    poke(16383, -1, -1, "4278190335");
    poke(16384, 20, -1, "4278190335");
    poke(16385, -1, 20, "4278190335");
    // The last whole triangle, as 19995 is 3 * 6665, in green (0xFF00FF00). It covers pixel (0, 0)
    // but not (3, 3), so both this one and the red one can be seen.
    poke(19995, 0, 0, "4278255360");
    poke(19996, 2, 0, "4278255360");
    poke(19997, 0, 4, "4278255360");
    // Writes the very last vertex, so that the data reaches 20000 * 12 = 240000 bytes and the
    // vertex buffer made from it has 20000 vertices. Vertices 19998 and 19999 are left over, too
    // few for a triangle.
    poke(19999, 0, 0, "0");
    s.Set("big", "vertex_create_buffer_from_buffer", {"$b", "$f"}).Print("bignumber", "vertex_get_number", {"$big"});
    s.Set("t", "surface_create", {"4", "4"}).Do("surface_set_target", {"$t"}).Do("vertex_submit", {"$big", "4", "-1"}).Do("surface_reset_target", {});
    // (3, 3) shows the triangle at the cut, and (0, 0) shows that the run was drawn to its end,
    // over the red. The pixel values carry no alpha: 255 is red and 65280 green.
    s.Print("inside", "surface_getpixel", {"$t", "3", "3"}).Print("late", "surface_getpixel", {"$t", "0", "0"});
    Run(s);
    ExpectPrinted({{"clipped", PythonMd5(SquarePixels(20, 1, 10, 0, 17, 1, "ff0000"))}, {"bignumber", "20000"}, {"inside", "255"}, {"late", "65280"}});
}

// Each vertex carries its index as x, so the float at the start of a copied vertex tells which one
// it was.
TEST_F(VertexGame, BuffersAndVertexBuffersExchangeBytes)
{
    Script s;
    // 12 vertices of {position, colour, texcoord} (stride 20); vertex i at x = i.
    MakeFormat(s, "f", {"position", "colour", "texcoord"}).Set("vb", "vertex_create_buffer", {}).Do("vertex_begin", {"$vb", "$f"});
    for (int i = 0; i < 12; ++i)
        s.Do("vertex_position", {"$vb", std::to_string(i), "0"}).Do("vertex_colour", {"$vb", "255", "1"}).Do("vertex_texcoord", {"$vb", "0", "0"});
    s.Do("vertex_end", {"$vb"});
    // Ten vertices are asked for from number 8, but only 8 to 11 exist, so the buffer gets 4 * 20
    // = 80 bytes. Byte 60 is the x of the last, vertex 11.
    s.Set("part", "buffer_create_from_vertex_buffer_ext", {"$vb", "1", "1", "8", "10"})
        .Print("partsize", "buffer_get_size", {"$part"})
        .Print("partfirst", "buffer_peek", {"$part", "0", kF32})
        .Print("partlast", "buffer_peek", {"$part", "60", kF32});
    // Vertices 2 to 4 are copied to byte 4 of an 8-byte buffer, which must grow to 4 + 3 * 20 = 64
    // bytes.
    s.Set("dest", "buffer_create", {"8", "1", "1"})
        .Do("buffer_copy_from_vertex_buffer", {"$vb", "2", "3", "$dest", "4"})
        .Print("copied", "buffer_peek", {"$dest", "4", kF32})
        .Print("grown", "buffer_get_size", {"$dest"});
    // Back into vertex buffers: the whole used size, then a range that runs
    // past the end of a fixed buffer (the rest reads as zero).
    s.Set("back", "vertex_create_buffer_from_buffer", {"$part", "$f"})
        .Print("backnumber", "vertex_get_number", {"$back"})
        .Print("backsize", "vertex_get_buffer_size", {"$back"});
    // These 40 bytes hold vertices 8 and 9. Reading three vertices from byte 20 finds vertex 9 and
    // then the end, so the x at byte 20 of the result must be 0.
    s.Set("small", "buffer_create", {"40", kFixed, "1"}).Do("buffer_copy", {"$part", "0", "40", "$small", "0"});
    s.Set("ext", "vertex_create_buffer_from_buffer_ext", {"$small", "$f", "20", "3"})
        .Print("extnumber", "vertex_get_number", {"$ext"})
        .Set("extbytes", "buffer_create_from_vertex_buffer", {"$ext", kFixed, "1"})
        .Print("extfirst", "buffer_peek", {"$extbytes", "0", kF32})
        .Print("extpast", "buffer_peek", {"$extbytes", "20", kF32});
    // Vertex 1 of the copy replaced from a buffer; a new buffer takes the
    // source's format from another vertex buffer.
    s.Do("vertex_update_buffer_from_buffer", {"$back", "20", "$part", "40", "20"})
        .Set("upd", "buffer_create_from_vertex_buffer", {"$back", kFixed, "1"})
        .Print("updated", "buffer_peek", {"$upd", "20", kF32});
    // Positions count in vertices here, while vertex_update_buffer_from_buffer above takes bytes.
    // Vertices 10 and 11 land at 1 and 2, which makes three vertices, and byte 20 holds the 10.
    s.Set("empty", "vertex_create_buffer", {})
        .Do("vertex_update_buffer_from_vertex", {"$empty", "1", "$vb", "10"})
        .Print("takennumber", "vertex_get_number", {"$empty"})
        .Set("taken", "buffer_create_from_vertex_buffer", {"$empty", kFixed, "1"})
        .Print("taken", "buffer_peek", {"$taken", "20", kF32});
    // A request for 10 bytes is raised to 256. Deleting this buffer must leave $vb in place.
    s.Set("tiny", "vertex_create_buffer_ext", {"10"})
        .Print("tinysize", "vertex_get_buffer_size", {"$tiny"})
        .Do("vertex_delete_buffer", {"$tiny"})
        .Print("tinyexists", "vertex_buffer_exists", {"$tiny"})
        .Print("vbexists", "vertex_buffer_exists", {"$vb"});
    Run(s);
    // "updated" is 10 because bytes 40 to 59 of $part are its third vertex, number 10 of the
    // source, copied over vertex 1 of $back.
    ExpectPrinted({{"partsize", "80"}, {"partfirst", "8"}, {"partlast", "11"}, {"copied", "2"}, {"grown", "64"},
                   {"backnumber", "4"}, {"backsize", "80"}, {"extnumber", "3"}, {"extfirst", "9"}, {"extpast", "0"},
                   {"updated", "10"}, {"takennumber", "3"}, {"taken", "10"}, {"tinysize", "256"}, {"tinyexists", "0"}, {"vbexists", "1"}});
}

// The refusals of a test run in one game (RunRefusals): the setup below,
// then the refused call. A format {position, colour} as $f, a vertex buffer
// $vb holding one vertex, one being built ($open), a frozen one ($frozen), an
// empty one ($fresh) and a buffer $b of 64 bytes. After each case the game
// puts back what the case may have changed (the release mode, a format left
// being built) and deletes the buffers the case made, so that every case
// starts from the same tables and the numbers the cases name as missing stay
// missing (a new vertex buffer takes the first free slot).
class VertexRefusal : public ScriptedGame {
protected:
    using S = Script&;
    // Filled by add and played by RunAll, so a test must end with RunAll: cases merely added check
    // nothing.
    std::vector<Refusal> cases;

    // error is the message the case must end with, and body holds the refused call, after any
    // steps that lead up to it.
    void add(const std::string& name, const std::function<void(Script&)>& body, const std::string& error)
    {
        // body is captured by copy, because the case is played from RunAll, long after the
        // argument itself is gone.
        cases.push_back({name,
                         [body](S s) {
                             MakeFormat(s, "f", {"position", "colour"});
                             s.Set("vb", "vertex_create_buffer", {}).Do("vertex_begin", {"$vb", "$f"});
                             s.Do("vertex_position", {"$vb", "0", "0"}).Do("vertex_colour", {"$vb", "255", "1"}).Do("vertex_end", {"$vb"});
                             // $open is begun and never ended, so the cases find it empty and
                             // ready for the first element of a vertex.
                             s.Set("open", "vertex_create_buffer", {}).Do("vertex_begin", {"$open", "$f"});
                             s.Set("frozen", "vertex_create_buffer", {}).Do("vertex_begin", {"$frozen", "$f"});
                             s.Do("vertex_position", {"$frozen", "0", "0"}).Do("vertex_colour", {"$frozen", "255", "1"}).Do("vertex_end", {"$frozen"});
                             // The freeze comes after vertex_end, since a buffer still being built
                             // cannot be frozen. $fresh gets neither a format nor an end, which
                             // the "unended" and "unformatted" cases rely on.
                             s.Do("vertex_freeze", {"$frozen"}).Set("b", "buffer_create", {"64", kFixed, "1"}).Set("fresh", "vertex_create_buffer", {});
                             body(s);
                         },
                         error});
    }

    void RunAll()
    {
        // Each step is a function of its own, as some are themselves refused after many cases:
        // vertex_format_end is an error when no format is being built, and few cases make $pt or
        // $o. A case that makes a vertex buffer under a new name must have that name added to the
        // list below.
        std::vector<std::function<void(Script&)>> cleanUp = {
            [](S s) { s.Do("kvl_release_mode", {"0"}); },
            [](S s) { s.Do("vertex_format_end", {}); },
            [](S s) { s.Do("buffer_delete", {"$b"}); },
        };
        // $pt and $o are vertex buffers some cases make.
        for (const char* v : {"$vb", "$open", "$frozen", "$fresh", "$pt", "$o"})
            cleanUp.push_back([v](S s) { s.Do("vertex_delete_buffer", {v}); });
        RunRefusals(cases, cleanUp);
    }
};

TEST_F(VertexRefusal, FormatsAndTheBuilder)
{
    // Formats.
    add("begin twice", [](S s) { s.Do("vertex_format_begin", {}).Do("vertex_format_begin", {}); },
        "vertex_format_begin(): Can't start a new format, still creating another one.");
    add("end unbegun", [](S s) { s.Do("vertex_format_end", {}); }, "vertex_format_end(): Can't end format, you haven't started one yet.");
    // "textcoord" is a second spelling of the "texcoord" function MakeFormat calls, and the
    // message repeats the name used. The pointer e can be captured by value because string
    // literals last for the whole program.
    for (const char* e : {"position", "position_3d", "normal", "colour", "textcoord"})
        add(e, [e](S s) { s.Do(std::string("vertex_format_add_") + e, {}); }, std::string("vertex_format_add_") + e + "(): haven't started a new format.");
    // Unlike textcoord, this alias reports the other spelling, vertex_format_add_colour.
    add("color alias", [](S s) { s.Do("vertex_format_add_color", {}); }, "vertex_format_add_colour(): haven't started a new format.");
    add("custom unbegun", [](S s) { s.Do("vertex_format_add_custom", {"1", "1"}); }, "vertex_format_add_custom(): haven't started a new format.");
    add("custom type", [](S s) { s.Do("vertex_format_begin", {}).Do("vertex_format_add_custom", {"7", "1"}); }, "vertex_format_add_custom(): illegal types");
    add("custom usage", [](S s) { s.Do("vertex_format_begin", {}).Do("vertex_format_add_custom", {"1", "15"}); }, "vertex_format_add_custom(): illegal usage");
    add("33rd element",
        [](S s) {
            s.Do("vertex_format_begin", {});
            // The first 32 are accepted, and the error must come from the last.
            for (int i = 0; i < 33; ++i) s.Do("vertex_format_add_normal", {});
        },
        "vertex_format_add_normal(): Too many elements");
    // The builder.
    add("writer argument count", [](S s) { s.Do("vertex_position", {"$open", "1"}); }, "VERTEX BUILDER: Illegal argument count");
    // The setup makes four vertex buffers and the clean-up deletes them after each case, so 99
    // stays a number without a buffer.
    add("writer bad buffer", [](S s) { s.Do("vertex_position", {"99", "1", "1"}); }, "VERTEX BUILDER: Illegal vertex buffer specified.");
    add("writer frozen buffer", [](S s) { s.Do("vertex_colour", {"$frozen", "1", "1"}); }, "VERTEX BUILDER: Illegal vertex buffer specified.");
    // $vb has been ended, and adding vertices to it would need another vertex_begin.
    add("writer unbegun", [](S s) { s.Do("vertex_position", {"$vb", "1", "1"}); }, "VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    add("element missing", [](S s) { s.Do("vertex_texcoord", {"$open", "1", "1"}); }, "VERTEX BUILDER: Vertex format does not contain selected type.");
    // vertex_colour and vertex_argb fill the same kind of element. The format has just one, so the
    // second call meets a colour already written.
    add("element twice", [](S s) { s.Do("vertex_colour", {"$open", "1", "1"}).Do("vertex_argb", {"$open", "1"}); },
        "VERTEX BUILDER: element already written, must write the whole vertex first");
    // $open keeps referring to $f after the delete, and the loss is noticed at the next write.
    add("format deleted", [](S s) { s.Do("vertex_format_delete", {"$f"}).Do("vertex_position", {"$open", "1", "1"}); }, "VERTEX BUILDER: vertex format invalid");
    add("begin bad buffer", [](S s) { s.Do("vertex_begin", {"$frozen", "$f"}); }, "Illegal vertex buffer specified");
    add("begin bad format", [](S s) { s.Do("vertex_begin", {"$vb", "16"}); }, "Illegal vertex format specified");
    add("end bad buffer", [](S s) { s.Do("vertex_end", {"77"}); }, "Illegal vertex buffer specified.");
    // Only 8 of the vertex's 12 bytes are written when the end comes.
    add("end half vertex", [](S s) { s.Do("vertex_position", {"$open", "1", "1"}).Do("vertex_end", {"$open"}); }, "Must finish writing vertex before end.");
    // Fast writers refuse what the validating ones refuse.
    add("fast bad buffer", [](S s) { s.Do("kvl_release_mode", {"1"}).Do("vertex_position", {"99", "1", "1"}); }, "VERTEX BUILDER: Illegal vertex buffer specified.");
    add("fast frozen", [](S s) { s.Do("kvl_release_mode", {"1"}).Do("vertex_float4", {"$frozen", "1", "1", "1", "1"}); },
        "VERTEX BUILDER: Illegal vertex buffer specified.");
    add("fast unbegun", [](S s) { s.Do("kvl_release_mode", {"1"}).Do("vertex_position", {"$vb", "1", "1"}); },
        "VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    add("fast format deleted", [](S s) { s.Do("kvl_release_mode", {"1"}).Do("vertex_format_delete", {"$f"}).Do("vertex_position", {"$open", "1", "1"}); },
        "VERTEX BUILDER: vertex format invalid");
    // Below 0.5 the validating handlers are back.
    add("checked again", [](S s) { s.Do("kvl_release_mode", {"1"}).Do("kvl_release_mode", {"0.49"}).Do("vertex_colour", {"$open", "1", "1"}).Do("vertex_colour", {"$open", "1", "1"}); },
        "VERTEX BUILDER: element already written, must write the whole vertex first");
    RunAll();
}

TEST_F(VertexRefusal, BuffersAndSubmissions)
{
    // Buffers.
    add("create with argument", [](S s) { s.Do("vertex_create_buffer", {"5"}); }, "vertex_create_buffer: Illegal argument count");
    add("delete bad", [](S s) { s.Do("vertex_delete_buffer", {"-1"}); }, "vertex_delete_buffer: Invalid vertex buffer specified");
    add("number bad", [](S s) { s.Do("vertex_get_number", {"40"}); }, "vertex_get_number: specified vertex buffer doesn't exists");
    add("size bad", [](S s) { s.Do("vertex_get_buffer_size", {"40"}); }, "Vertex Buffer index is out of range");
    // $frozen was frozen in the setup, so this is a second freeze.
    add("freeze bad", [](S s) { s.Do("vertex_freeze", {"$frozen"}); }, "vertex_freeze: Illegal vertex buffer specified.");
    add("freeze building", [](S s) { s.Do("vertex_freeze", {"$open"}); }, "vertex_freeze: must end the vertex builder first");
    // Submissions.
    add("submit count", [](S s) { s.Do("vertex_submit", {"$vb", "4"}); }, "vertex_submit: Illegal argument count");
    add("submit bad", [](S s) { s.Do("vertex_submit", {"50", "4", "-1"}); }, "vertex_submit: Illegal vertex buffer specified.");
    add("submit unended", [](S s) { s.Do("vertex_submit", {"$fresh", "4", "-1"}); }, "vertex_submit: Must finish with vertex_end() before submitting.");
    add("submit type", [](S s) { s.Do("vertex_submit", {"$vb", "7", "-1"}); }, "vertex_submit: Primitive type error.");
    // Kind 6, a fan, is a valid kind for Draw_PrimitiveBegin, but a frozen buffer must refuse it,
    // with the validating handlers and the fast ones alike.
    add("frozen fan", [](S s) { s.Do("vertex_submit", {"$frozen", "6", "-1"}); }, "vertex_submit: Primitive type error.");
    add("fast frozen fan", [](S s) { s.Do("kvl_release_mode", {"1"}).Do("vertex_submit", {"$frozen", "6", "-1"}); }, "vertex_submit: Primitive type error.");
    // The fast handler has its own wording here, so the two submit cases cannot share one message.
    add("fast submit bad", [](S s) { s.Do("kvl_release_mode", {"1"}).Do("vertex_submit", {"50", "4", "-1"}); }, "Vertex Submit being passed an invalid buffer index");
    add("texture missing", [](S s) { s.Do("vertex_submit", {"$vb", "4", "123456"}); }, "vertex_submit: trying to use a texture that does not exist");
    add("fixed function",
        [](S s) {
            // A format without colour, to miss the minimum the message names. The name $pt is one
            // that RunAll's clean-up knows.
            MakeFormat(s, "g", {"position", "texcoord"}).Set("pt", "vertex_create_buffer", {}).Do("vertex_begin", {"$pt", "$g"});
            s.Do("vertex_position", {"$pt", "0", "0"}).Do("vertex_texcoord", {"$pt", "0", "0"}).Do("vertex_end", {"$pt"});
            s.Do("vertex_submit", {"$pt", "4", "-1"});
        },
        "vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need position and colour)");
    // The vertices of $vb are still there, but without the format their layout is unknown.
    add("submit deleted format", [](S s) { s.Do("vertex_format_delete", {"$f"}).Do("vertex_submit", {"$vb", "4", "-1"}); }, "vertex_submit: vertex format invalid");
    add("ext count", [](S s) { s.Do("vertex_submit_ext", {"$vb", "4", "-1"}); }, "vertex_submit_ext: Illegal argument count");
    add("ext bad", [](S s) { s.Do("vertex_submit_ext", {"50", "4", "-1", "0", "1"}); }, "vertex_submit_ext: Illegal vertex buffer specified.");
    add("ext unended", [](S s) { s.Do("vertex_submit_ext", {"$fresh", "4", "-1", "0", "1"}); }, "vertex_submit_ext: Must finish with vertex_end() before submitting.");
    add("ext type", [](S s) { s.Do("vertex_submit_ext", {"$vb", "0", "-1", "0", "1"}); }, "vertex_submit_ext: Primitive type error.");
    add("ext negative", [](S s) { s.Do("vertex_submit_ext", {"$vb", "4", "-1", "-1", "1"}); }, "vertex_submit_ext: offset cannot be a negative number!");
    RunAll();
}

TEST_F(VertexRefusal, CopiesAndUpdates)
{
    // Copies from buffers.
    add("from buffer count", [](S s) { s.Do("vertex_create_buffer_from_buffer", {"$b"}); }, "vertex_create_buffer_from_buffer: Illegal argument count");
    add("from buffer missing", [](S s) { s.Do("vertex_create_buffer_from_buffer", {"30", "$f"}); }, "vertex_create_buffer_from_buffer: specified buffer doesn't exists");
    // 24 is no script format, the same number for which vertex_format_exists gives 0 in the
    // VertexGame test.
    add("from buffer format", [](S s) { s.Do("vertex_create_buffer_from_buffer", {"$b", "24"}); }, "vertex_create_buffer_from_buffer: specified vertex format doesn't exist");
    add("from ext count", [](S s) { s.Do("vertex_create_buffer_from_buffer_ext", {"$b", "$f"}); }, "vertex_create_buffer_from_buffer_ext: Illegal argument count");
    add("from ext missing", [](S s) { s.Do("vertex_create_buffer_from_buffer_ext", {"30", "$f", "0", "1"}); },
        "vertex_create_buffer_from_buffer_ext: specified buffer doesn't exists");
    add("from ext format", [](S s) { s.Do("vertex_create_buffer_from_buffer_ext", {"$b", "24", "0", "1"}); },
        "vertex_create_buffer_from_buffer_ext: specified vertex format doesn't exist");
    // Updates.
    const char* ub = "vertex_update_buffer_from_buffer";
    add("update count", [ub](S s) { s.Do(ub, {"$vb", "0"}); }, "vertex_update_buffer_from_buffer: Illegal argument count");
    add("update range", [ub](S s) { s.Do(ub, {"60", "0", "$b"}); }, "vertex_update_buffer_from_buffer: Vertex Buffer index is out of range");
    add("update destination", [ub](S s) { s.Do(ub, {"$vb", "-4", "$b"}); }, "vertex_update_buffer_from_buffer: destination offset must be a positive number");
    add("update buffer", [ub](S s) { s.Do(ub, {"$vb", "0", "30"}); }, "vertex_update_buffer_from_buffer: specified buffer doesn't exists");
    add("update source", [ub](S s) { s.Do(ub, {"$vb", "0", "$b", "-1"}); }, "vertex_update_buffer_from_buffer: source offset must be a positive number");
    add("update frozen", [ub](S s) { s.Do(ub, {"$frozen", "0", "$b"}); }, "vertex_update_buffer_from_buffer: cannot update a frozen vertex buffer");
    add("update unformatted", [ub](S s) { s.Do(ub, {"$fresh", "0", "$b"}); }, "vertex_update_buffer_from_buffer: unknown vertex buffer format");
    // Destination byte 2 lies inside the x of the first vertex.
    add("update misaligned",
        [ub](S s) { s.Do("buffer_fill", {"$b", "0", kU8, "1", "64"}).Do(ub, {"$vb", "2", "$b", "0", "4"}); },
        "vertex_update_buffer_from_buffer: destination offset must be aligned to a vertex element");
    // Six bytes would end in the middle of a y, which takes bytes 4 to 7.
    add("update short",
        [ub](S s) { s.Do("buffer_fill", {"$b", "0", kU8, "1", "64"}).Do(ub, {"$vb", "0", "$b", "0", "6"}); },
        "vertex_update_buffer_from_buffer: destination size must be aligned to a vertex element");
    const char* uv = "vertex_update_buffer_from_vertex";
    add("from vertex count", [uv](S s) { s.Do(uv, {"$fresh", "0"}); }, "vertex_update_buffer_from_vertex: Illegal argument count");
    add("from vertex destination", [uv](S s) { s.Do(uv, {"60", "0", "$vb"}); }, "vertex_update_buffer_from_vertex: destination vertex buffer index is out of range");
    add("from vertex source", [uv](S s) { s.Do(uv, {"$fresh", "0", "60"}); }, "vertex_update_buffer_from_vertex: source vertex buffer index is out of range");
    add("from vertex same", [uv](S s) { s.Do(uv, {"$vb", "0", "$vb"}); }, "vertex_update_buffer_from_vertex: source and destination cannot be the same vertex buffer");
    add("from vertex frozen destination", [uv](S s) { s.Do(uv, {"$frozen", "0", "$vb"}); },
        "vertex_update_buffer_from_vertex: destination vertex buffer cannot be frozen");
    add("from vertex frozen source", [uv](S s) { s.Do(uv, {"$fresh", "0", "$frozen"}); }, "vertex_update_buffer_from_vertex: source vertex buffer cannot be frozen");
    add("from vertex unformatted", [uv](S s) { s.Do(uv, {"$vb", "0", "$fresh"}); }, "vertex_update_buffer_from_vertex: unknown source vertex buffer format");
    add("from vertex other format",
        [uv](S s) {
            // The same two elements in the other order, so a vertex is 12 bytes in both buffers.
            // The refusal must therefore come from comparing the formats, as the sizes agree.
            MakeFormat(s, "g", {"colour", "position"}).Set("o", "vertex_create_buffer", {}).Do("vertex_begin", {"$o", "$g"});
            s.Do("vertex_colour", {"$o", "1", "1"}).Do("vertex_position", {"$o", "0", "0"}).Do("vertex_end", {"$o"});
            s.Do(uv, {"$vb", "0", "$o"});
        },
        "vertex_update_buffer_from_vertex: source and destination vertex buffers must use the same vertex format");
    RunAll();
}

} // namespace
} // namespace vertex_game_test
