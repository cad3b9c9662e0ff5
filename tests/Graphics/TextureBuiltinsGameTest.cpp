// The texture built-ins on the values scripts hold, run by vantor on the CPU
// Vulkan device: a surface's texture index, a font's page entry handle from
// font_get_texture, -1 and a number that names nothing.
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"
#include "tests/support/FontWriter.h"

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

} // namespace
