// The texture built-ins on the values scripts hold, run by vantor on the CPU
// Vulkan device: a surface's texture index, a font's page entry handle from
// font_get_texture, -1 and a number that names nothing; the UV arrays and
// texture handles of sprite frames and fonts.
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"
#include "tests/support/FontWriter.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/TextureImageWriter.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace texture_builtins_game_test {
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
// It has a nine-slice (left 4, top 3, right 2, bottom 1, enabled).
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
    sprite.layout = LAYOUT_V3;
    sprite.hasNineSlice = true;
    const int32_t slice[10] = {4, 3, 2, 1, 1, 0, 0, 0, 0, 0};
    std::copy(slice, slice + 10, sprite.nineSlice);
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

// sprite_get_info: the sprite's sizes and name, its frames' page entries,
// and its very nine-slice object (a change through the info shows in
// sprite_get_nineslice).
TEST_F(TextureBuiltinsGame, SpriteInfoListsFramesAndHoldsTheSpritesOwnNineSlice)
{
    Script s;
    s.Set("info", "sprite_get_info", {"0"});
    for (const char* member : {"name", "width", "height", "num_subimages"}) s.Print(member, "struct_get", {"$info", "'" + std::string(member) + "'"});
    s.Set("frames", "struct_get", {"$info", "'frames'"}).Set("f0", "array_get", {"$frames", "0"}).Set("f1", "array_get", {"$frames", "1"});
    for (const char* member : {"x", "y", "w", "h", "x_offset", "crop_width", "original_width"})
        s.Print(std::string("f0_") + member, "struct_get", {"$f0", "'" + std::string(member) + "'"});
    // "texture" is the page's slot in the texture table: its texel is 1 / 64 wide.
    s.Set("f0_texture", "struct_get", {"$f0", "'texture'"}).Print("f0_texel", "texture_get_texel_width", {"$f0_texture"});
    s.Print("f1_h", "struct_get", {"$f1", "'h'"});
    s.Set("slice", "struct_get", {"$info", "'nineslice'"}).Print("left", "struct_get", {"$slice", "'left'"});
    s.Do("struct_set", {"$slice", "'left'", "9"}).Set("own", "sprite_get_nineslice", {"0"}).Print("own_left", "struct_get", {"$own", "'left'"});
    Run(s, AddPagedSprite);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::map<std::string, std::string> want = {
        {"name", "s_two"}, {"width", "64"}, {"height", "32"}, {"num_subimages", "2"}, {"f0_x", "16"}, {"f0_y", "8"},
        {"f0_w", "32"}, {"f0_h", "16"}, {"f0_x_offset", "1"}, {"f0_crop_width", "32"}, {"f0_original_width", "64"}, {"f0_texel", "0.02"},
        {"f1_h", "32"}, {"left", "4"}, {"own_left", "9"}};
    for (const auto& [label, value] : want) EXPECT_EQ(printed[label], value) << label << "\n" << result.output;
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
} // namespace texture_builtins_game_test
