// The texture built-ins on the values scripts hold, run by vantor on the CPU
// Vulkan device: a surface's texture index, a font's page entry handle from
// font_get_texture, -1 and a number that names nothing; the UV arrays and
// texture handles of sprite frames and fonts.
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"
#include "tests/support/FontWriter.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/TextureImageWriter.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <map>
#include <string>

namespace {

class TextureBuiltinsGame : public ScriptedGame {};

TEST_F(TextureBuiltinsGame, IndicesAndPageEntriesAnswerTheirTexturesSizes)
{
    Script s;
    s.Set("sf", "surface_create", {"4", "2"}).Set("tex", "surface_get_texture", {"$sf"}).Set("page", "font_get_texture", {"0"});
    for (const std::string& value : {std::string("$tex"), std::string("$page"), std::string("-1"), std::string("12345678")}) {
        const std::string label = value == "$tex" ? "surface" : value == "$page" ? "page" : value == "-1" ? "none" : "bogus";
        s.Print(label + "_texel_w", "texture_get_texel_width", {value})
            .Print(label + "_texel_h", "texture_get_texel_height", {value})
            .Print(label + "_w", "texture_get_width", {value})
            .Print(label + "_uvs", "texture_get_uvs", {value});
    }
    s.Do("texture_preload", {"$tex"}).Do("texture_set_priority", {"$tex", "3"}).Print("after", "surface_get_width", {"$sf"});
    int sheetWidth = 0;
    Run(s, [&sheetWidth](CGameWriter& w) {
        WriterFontSheet sheet;
        WriterFont box = FontWriter_BoxFont(u" ab", 6, 15, 10, sheet);
        box.name = "fnt_box";
        FontWriter_Write(w, {box}, {sheet});
        sheetWidth = sheet.width;
    });
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::map<std::string, std::string> want = {
        {"surface_texel_w", "0.25"}, {"surface_texel_h", "0.50"}, {"surface_w", "1"}, {"surface_uvs", "[ 0,0,1,1,0,0,1,1 ]"},
        {"none_texel_w", "1"},       {"none_w", "1"},             {"none_uvs", "[ 0,0,1,1,0,0,1,1 ]"},
        {"bogus_texel_w", "1"},      {"bogus_w", "1"},            {"bogus_uvs", "[ 0,0,1,1,0,0,1,1 ]"},
        {"page_w", "1"},             {"page_uvs", "[ 0,0,1,1,0,0,1,1 ]"}, {"after", "4"}};
    for (const auto& [label, value] : want) EXPECT_EQ(printed[label], value) << label << "\n" << result.output;
    // The page entry's texture is the font sheet's page: its texel size is
    // one over the sheet's width (numbers print with two decimals).
    ASSERT_GT(sheetWidth, 1);
    char texel[32];
    std::snprintf(texel, sizeof texel, "%.2f", 1.0 / sheetWidth);
    EXPECT_EQ(printed["page_texel_w"], texel) << result.output;
}

// The sprite s_two: two frames on a 64 x 32 page, frame 0 at (16, 8), 32 x
// 16, cropped from 64 x 32 at offset (1, 2); frame 1 the page's left 16 x 32.
void AddPagedSprite(CGameWriter& w)
{
    WriterPageEntry first, second;
    first.x = 16;
    first.y = 8;
    first.width = first.cropWidth = 32;
    first.height = first.cropHeight = 16;
    first.xOffset = 1;
    first.yOffset = 2;
    first.fullWidth = 64;
    first.fullHeight = 32;
    second.width = second.cropWidth = second.fullWidth = 16;
    second.height = second.cropHeight = second.fullHeight = 32;
    WriterSprite sprite;
    sprite.name = "s_two";
    sprite.width = 64;
    sprite.height = 32;
    sprite.right = 63;
    sprite.bottom = 31;
    WriterPageEntry f0, f1;
    f0.tpagAt = SpriteWriter_TpagEntryAt(2, 0);
    f1.tpagAt = SpriteWriter_TpagEntryAt(2, 1);
    sprite.frames = {f0, f1};
    SpriteWriter_Write(w, {sprite});
    WriterTexturePage page;
    page.image = TextureImage_WriteRaw(64, 32, 0);
    SpriteWriter_WritePages(w, {first, second}, {page});
}

// sprite_get_uvs: the frame's rectangle on its page, its offset and its crop
// share, frames wrapped; sprite_get_texture: the frame's page entry, whose
// texel size is the page's. A negative frame outside an instance raises.
TEST_F(TextureBuiltinsGame, SpriteFramesGiveTheirUvsAndPageEntries)
{
    Script s;
    s.Print("uvs0", "sprite_get_uvs", {"0", "0"})
        .Print("uvs1", "sprite_get_uvs", {"0", "1"})
        .Print("uvs3", "sprite_get_uvs", {"0", "3"})
        .Set("tex", "sprite_get_texture", {"0", "1"})
        .Print("texel_w", "texture_get_texel_width", {"$tex"})
        .Print("texel_h", "texture_get_texel_height", {"$tex"})
        .Print("negative", "sprite_get_uvs", {"0", "-1"});
    Run(s, AddPagedSprite);
    const std::map<std::string, std::string> want = {{"uvs0", "[ 0.25,0.25,0.75,0.75,1,2,0.50,0.50 ]"},
                                                     {"uvs1", "[ 0,0,0.25,1,0,0,1,1 ]"},
                                                     {"uvs3", "[ 0,0,0.25,1,0,0,1,1 ]"},
                                                     {"texel_w", "0.02"},
                                                     {"texel_h", "0.03"}};
    for (const auto& [label, value] : want) EXPECT_EQ(printed[label], value) << label << "\n" << result.output;
    EXPECT_EQ(printed.count("negative"), 0u) << result.output;
    EXPECT_NE(result.output.find("sprite_get_uvs() can only be called with a negative index from an instance"), std::string::npos)
        << result.output;
}

// font_get_uvs: the four-element array of the font's page entry, whatever
// the second argument; a font index past the table raises.
TEST_F(TextureBuiltinsGame, FontUvsAreTheFourCornersOfItsPageEntry)
{
    Script s;
    s.Print("uvs", "font_get_uvs", {"0", "0"}).Print("uvs_any", "font_get_uvs", {"0", "99"}).Print("bad", "font_get_uvs", {"5", "0"});
    Run(s, [](CGameWriter& w) {
        WriterFontSheet sheet;
        WriterFont box = FontWriter_BoxFont(u" ab", 6, 15, 10, sheet);
        box.name = "fnt_box";
        FontWriter_Write(w, {box}, {sheet});
    });
    EXPECT_EQ(printed["uvs"], "[ 0,0,1,1 ]") << result.output;
    EXPECT_EQ(printed["uvs_any"], printed["uvs"]) << result.output;
    EXPECT_NE(result.output.find("font_get_uvs argument 1 invalid reference to (font) - requested 5 max is 1"), std::string::npos)
        << result.output;
}

} // namespace
