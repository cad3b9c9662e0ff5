// Skeleton drawing read back from surfaces on lavapipe, in one game run by
// vantor: a region fills exactly its box, straight and turned; a mesh
// triangle; slot and draw colours multiplied; a premultiplied page switching
// the blend with the default switches and restoring it; an additive blend in
// force left alone; the screen blend mode with blend modes on; a pose drawn
// at a time; bounding boxes drawn as lines.
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"
#include "tests/support/Command.h"
#include "tests/support/SkeletonWriter.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/TextureImageWriter.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace skeleton_draw_game_test {
namespace {

// One 16 x 16 texture holds both atlas pages: red, green, white and grey
// squares and a strip of half-transparent premultiplied white.
std::vector<uint32_t> PagePixels()
{
    std::vector<uint32_t> px(256);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            uint32_t c;
            if (y < 8) c = x < 8 ? 0xFF0000FFu : 0xFF00FF00u;
            else if (x < 8) c = 0xFFFFFFFFu;
            else c = y < 12 ? 0xFF808080u : 0x80808080u;
            px[size_t(y * 16 + x)] = c;
        }
    return px;
}

std::string Atlas()
{
    AtlasPageSpec plain{"plain.png", 16, 16, false, {}};
    plain.regions = {{"red", 0, 0, 8, 8}, {"white", 0, 8, 8, 8}, {"grey", 8, 8, 8, 4}};
    AtlasPageSpec pma{"pma.png", 16, 16, true, {}};
    pma.regions = {{"half", 8, 12, 8, 4}};
    return AtlasText({plain, pma});
}

// Slot "c0" shows a clipping polygon in the skin "clip" only. Slot "s1" on
// the bone "mover" shows "img", which each skin makes something else; "s2"
// is yellow, "s3" blends as screen; the default skin
// holds a 12 x 12 bounding box. "idle" keeps the mover still; "move" takes
// it from x -60 to 180 over 2 s (2 pixels a frame, 0 at 0.5 s).
std::string Json()
{
    SkeletonWriter w;
    w.Bone("root", "").Bone("mover", "root");
    w.Slot("c0", "mover", "clip");
    w.Slot("s1", "mover", "img").Slot("s2", "mover", "tinted", "ffff00ff").Slot("s3", "mover", "scr", "", "", "screen");
    w.Slot("s4", "root", "hit");
    w.Region("bar", "s1", "img", 0, 0, 0, 1, 1, 8, 4, "red");
    w.Mesh("mesh", "s1", "img", {0, 0, 1, 0, 0, 1}, {0, 1, 2}, {0, 0, 8, 0, 0, 8}, 3, "white");
    w.Region("tint", "s2", "tinted", 0, 0, 0, 1, 1, 8, 8, "white");
    w.Region("pma", "s1", "img", 0, 0, 0, 1, 1, 8, 4, "half");
    w.Region("screen", "s3", "scr", 0, 0, 0, 1, 1, 8, 4, "grey");
    w.BoundingBox("default", "s4", "hit", 4, {-6, -6, 6, -6, 6, 6, -6, 6});
    // The skin "clip": an L-shaped polygon (all of x < 0, and y > 0 for
    // x > 0) clips the white square of s1 and ends there, so the small
    // yellow square of s2 at (4..8, -10..-6) is drawn whole.
    w.Clipping("clip", "c0", "clip", "s1", 6, {-10, -10, 0, -10, 0, 0, 10, 0, 10, 10, -10, 10});
    w.Region("clip", "s1", "img", 0, 0, 0, 1, 1, 8, 8, "white");
    w.Region("clip", "s2", "tinted", 6, -8, 0, 1, 1, 4, 4, "white");
    w.BoneTimeline("idle", "mover", "translate", {{0, {0, 0}, "", {}}, {1, {0, 0}, "", {}}});
    w.BoneTimeline("move", "mover", "translate", {{0, {-60, 0}, "", {}}, {2, {180, 0}, "", {}}});
    return w.Json();
}

void Prepare(CGameWriter& w)
{
    WriterSprite s;
    s.name = "s_skel";
    s.layout = LAYOUT_V3;
    s.kind = 2;
    s.speedType = 1;
    s.collisionKind = 0;
    WriterPageEntry frame;
    frame.tpagAt = SpriteWriter_TpagEntryAt(1, 0);
    s.frames = {frame, frame};
    s.skeletonJson = Json();
    s.skeletonAtlas = Atlas();
    s.skeletonPages = {{16, 16, 0}, {16, 16, 0}};
    // The same skeleton in the oldest form: one page whose image follows
    // the texts, read into a texture the page owns (the whole texture, so
    // the second atlas page shares it).
    WriterSprite old = s;
    old.name = "s_old";
    old.skeletonVersion = 1;
    old.skeletonPages = {{16, 16, 0}};
    const std::vector<uint32_t> oldPixels = PagePixels();
    old.skeletonPageImage = TextureImage_WriteRawPixels(16, 16, oldPixels.data());
    // A bitmap sprite of the whole 16 x 16 page, for custom attachments.
    WriterSprite bits = SpriteWriter_SolidBox("s_bits", 16);
    bits.frames = {frame};
    SpriteWriter_Write(w, {s, old, bits});
    WriterPageEntry entry;
    entry.width = entry.cropWidth = entry.fullWidth = 16;
    entry.height = entry.cropHeight = entry.fullHeight = 16;
    const std::vector<uint32_t> pixels = PagePixels();
    WriterTexturePage page;
    page.image = TextureImage_WriteRawPixels(16, 16, pixels.data());
    page.width = page.height = 16;
    SpriteWriter_WritePages(w, {entry}, {page});
}

class SkeletonDrawGame : public ScriptedGame {
protected:
    // The pixels (x, y) of a 32 x 32 surface cleared to `background` after
    // `draw`, printed as "<label>_<x>_<y>".
    static void Surface(Script& s, const std::string& label, const std::string& background, const std::function<void(Script&)>& draw,
                        const std::vector<std::pair<int, int>>& points)
    {
        s.Set(label, "surface_create", {"32", "32"}).Do("surface_set_target", {"$" + label}).Do("draw_clear", {background});
        draw(s);
        s.Do("surface_reset_target", {});
        for (const auto& [x, y] : points)
            s.Print(label + "_" + std::to_string(x) + "_" + std::to_string(y), "surface_getpixel",
                    {"$" + label, std::to_string(x), std::to_string(y)});
    }
    static std::function<void(Script&)> Skeleton(const std::string& animation, const std::string& skin, const std::string& frame,
                                                 const std::string& angle = "0", const std::string& colour = "16777215")
    {
        return [=](Script& s) {
            s.Do("draw_skeleton", {"0", "'" + animation + "'", "'" + skin + "'", frame, "16", "16", "1", "1", angle, colour, "1"});
        };
    }
    // A game of Prepare's assets whose global initialiser is init and whose
    // one object (of sprite, -1 for none) runs the code entries of code,
    // the events given naming them in order.
    void RunObject(const std::string& init, const std::string& code, const std::vector<std::pair<int, int>>& events, int32_t sprite)
    {
        CGameWriter w;
        Prepare(w);
        Vantor_AddInit(w, init);
        const int first = Vantor_AddCode(w, code, false);
        WriterObject o;
        o.name = "o_skel";
        o.sprite = sprite;
        for (size_t i = 0; i < events.size(); ++i) o.events.push_back({events[i].first, events[i].second, first + int(i)});
        Vantor_AddOneRoom(w, {o});
        result = runGame(w);
        for (const auto& [label, value] : Vantor_PrintedValues(result.output)) printed[label] = value;
    }
    int Pixel(const std::string& label, int x, int y)
    {
        const std::string key = label + "_" + std::to_string(x) + "_" + std::to_string(y);
        EXPECT_EQ(printed.count(key), 1u) << key << "\n" << result.output;
        return std::atoi(printed[key].c_str());
    }
    // Each channel within 1 of the expected grey level.
    static bool Grey(int pixel, int level)
    {
        for (int shift : {0, 8, 16})
            if (std::abs(((pixel >> shift) & 0xFF) - level) > 1) return false;
        return true;
    }
};

TEST_F(SkeletonDrawGame, RegionsMeshesColoursBlendsTimesAndBounds)
{
    Script s;
    // The 8 x 4 bar about (16, 16): columns 12..19, rows 14..17; turned by
    // 90 degrees: columns 14..17, rows 12..19.
    const std::vector<std::pair<int, int>> box = {{12, 14}, {19, 17}, {11, 16}, {20, 16}, {16, 13}, {16, 18}};
    const std::vector<std::pair<int, int>> turned = {{14, 12}, {17, 19}, {13, 16}, {18, 16}, {16, 11}, {16, 20}};
    Surface(s, "box", "0", Skeleton("idle", "bar", "0"), box);
    Surface(s, "turned", "0", Skeleton("idle", "bar", "0", "90"), turned);
    Surface(s, "old", "0",
            [](Script& d) { d.Do("draw_skeleton", {"1", "'idle'", "'bar'", "0", "16", "16", "1", "1", "0", "16777215", "1"}); }, box);
    // The mesh triangle (0, 0), (8, 0), (0, 8) with y up: right of and above
    // the bone.
    Surface(s, "mesh", "0", Skeleton("idle", "mesh", "0"), {{17, 15}, {21, 14}, {23, 9}, {15, 12}, {17, 17}});
    // Yellow slot times an aqua draw colour: green.
    Surface(s, "tint", "0", Skeleton("idle", "tint", "0", "0", "16776960"), {{16, 16}});
    // Half-transparent premultiplied white: 0x80 with the premultiplied
    // blend, 0x40 with the normal one; the blend is back afterwards.
    Surface(s, "pma", "0", Skeleton("idle", "pma", "0"), {{16, 16}});
    s.Print("after_pma", "gpu_get_blendmode_ext_sepalpha", {});
    Surface(s, "additive", "0",
            [](Script& d) {
                d.Do("gpu_set_blendmode", {"1"});
                Skeleton("idle", "pma", "0")(d);
                d.Print("during_additive", "gpu_get_blendmode_ext_sepalpha", {});
                d.Do("gpu_set_blendmode", {"0"});
            },
            {{16, 16}});
    // Screen: one plus the background times one minus the source.
    s.Do("draw_enable_skeleton_blendmodes", {"1"}).Print("modes_on", "draw_get_enable_skeleton_blendmodes", {});
    Surface(s, "screen", "8421504", Skeleton("idle", "screen", "0"), {{16, 16}});
    s.Print("after_screen", "gpu_get_blendmode_ext_sepalpha", {});
    s.Do("draw_enable_skeleton_blendmodes", {"0"});
    s.Do("draw_enable_skeleton_blend_override", {"0"}).Print("override_off", "draw_get_enable_skeleton_blend_override", {});
    Surface(s, "no_override", "0", Skeleton("idle", "pma", "0"), {{16, 16}});
    s.Do("draw_enable_skeleton_blend_override", {"1"});
    // The square at columns and rows 12..19 loses its quarter right of and
    // below the bone; the yellow square about (22, 24) is whole.
    Surface(s, "clip", "0", Skeleton("idle", "clip", "0"), {{13, 13}, {13, 18}, {18, 13}, {18, 18}, {21, 23}});
    // 0.5 s of the 2 s "move" is frame 30 of 120: the bar back at 12..19.
    Surface(s, "time", "0",
            [](Script& d) {
                d.Do("draw_skeleton_time", {"0", "'move'", "'bar'", "0.5", "16", "16", "1", "1", "0", "16777215", "1"});
            },
            {{11, 16}, {12, 16}, {19, 16}, {20, 16}});
    Surface(s, "frame_0", "0",
            [](Script& d) { d.Do("draw_skeleton", {"0", "'move'", "'bar'", "0", "16", "16", "1", "1", "0", "16777215", "1"}); },
            {{16, 16}});
    // The box of the default skin's bounding box, x and y 10..22, in red.
    Surface(s, "lines", "0",
            [](Script& d) {
                d.Do("draw_set_colour", {"255"});
                d.Do("draw_skeleton_collision", {"0", "'idle'", "0", "16", "16", "1", "1", "0", "65280"});
                d.Do("draw_set_colour", {"16777215"});
            },
            {{9, 16}, {10, 16}, {11, 16}, {16, 16}, {16, 9}, {16, 10}, {16, 11}, {21, 16}, {22, 16}, {23, 16}});
    Run(s, Prepare);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output.find("Spine Error"), std::string::npos) << result.output;
    const int red = 0x0000FF;
    for (const auto& [label, points] : {std::make_pair("box", box), std::make_pair("turned", turned), std::make_pair("old", box)}) {
        SCOPED_TRACE(label);
        for (size_t k = 0; k < points.size(); ++k)
            EXPECT_EQ(Pixel(label, points[k].first, points[k].second), k < 2 ? red : 0) << points[k].first << "," << points[k].second;
    }
    EXPECT_EQ(Pixel("mesh", 17, 15), 0xFFFFFF);
    EXPECT_EQ(Pixel("mesh", 21, 14), 0xFFFFFF);
    EXPECT_EQ(Pixel("mesh", 23, 9), 0);
    EXPECT_EQ(Pixel("mesh", 15, 12), 0);
    EXPECT_EQ(Pixel("mesh", 17, 17), 0);
    EXPECT_EQ(Pixel("tint", 16, 16), 0x00FF00);
    EXPECT_EQ(Pixel("clip", 13, 13), 0xFFFFFF);
    EXPECT_EQ(Pixel("clip", 13, 18), 0xFFFFFF);
    EXPECT_EQ(Pixel("clip", 18, 13), 0xFFFFFF);
    EXPECT_EQ(Pixel("clip", 18, 18), 0);
    EXPECT_EQ(Pixel("clip", 21, 23), 0x00FFFF);
    EXPECT_TRUE(Grey(Pixel("pma", 16, 16), 0x80)) << Pixel("pma", 16, 16);
    EXPECT_EQ(printed["after_pma"], "[ 5,6,5,6 ]");
    // The additive blend stays and the colour is not premultiplied.
    EXPECT_TRUE(Grey(Pixel("additive", 16, 16), 0x40)) << Pixel("additive", 16, 16);
    EXPECT_EQ(printed["during_additive"], "[ 5,2,5,2 ]");
    EXPECT_EQ(printed["modes_on"], "1");
    EXPECT_TRUE(Grey(Pixel("screen", 16, 16), 0xBF)) << Pixel("screen", 16, 16);
    EXPECT_EQ(printed["after_screen"], "[ 5,6,5,6 ]");
    EXPECT_EQ(printed["override_off"], "0");
    EXPECT_TRUE(Grey(Pixel("no_override", 16, 16), 0x40)) << Pixel("no_override", 16, 16);
    EXPECT_EQ(Pixel("time", 11, 16), 0);
    EXPECT_EQ(Pixel("time", 12, 16), red);
    EXPECT_EQ(Pixel("time", 19, 16), red);
    EXPECT_EQ(Pixel("time", 20, 16), 0);
    // Frame 0 of "move" puts the bar 60 to the left, off the surface.
    EXPECT_EQ(Pixel("frame_0", 16, 16), 0);
    // One red column on the left and right edges, one red row on the top;
    // nothing inside.
    auto any = [&](std::vector<std::pair<int, int>> pts) {
        int n = 0;
        for (const auto& [x, y] : pts) n += Pixel("lines", x, y) == red;
        return n;
    };
    EXPECT_EQ(any({{9, 16}, {10, 16}, {11, 16}}), 1);
    EXPECT_EQ(any({{21, 16}, {22, 16}, {23, 16}}), 1);
    EXPECT_EQ(any({{16, 9}, {16, 10}, {16, 11}}), 1);
    EXPECT_EQ(Pixel("lines", 16, 16), 0);
}

// Custom attachments of an instance of the skeleton sprite, made in its
// Create event from the bitmap sprite's 16 x 16 frame (red, green, white
// and grey quarters) and drawn about (16, 16): by the instance's own state,
// by draw_skeleton_instance's copy and through a copy made by
// instance_copy; replaced with a green tint; shown by a sprite argument;
// destroyed. The default skin shows nothing of its own on the surface.
TEST_F(SkeletonDrawGame, CustomAttachmentsFromSpriteFramesDrawCopyAndGo)
{
    Script s;
    s.Print("made", "skeleton_attachment_create", {"'pic'", "2", "0", "0", "0", "1", "1", "0"})
        .Print("exists", "skeleton_attachment_exists", {"'pic'"})
        .Print("exists_not", "skeleton_attachment_exists", {"'nope'"})
        .Try([](Script& t) { t.Do("skeleton_attachment_create", {"'pic'", "2", "0", "0", "0", "1", "1", "0"}); }, "again")
        .Print("not_bitmap", "skeleton_attachment_create", {"'bad'", "0", "0", "0", "0", "1", "1", "0"})
        .Print("negative_frame", "skeleton_attachment_create", {"'neg'", "2", "-1", "0", "0", "1", "1", "0"})
        .Print("set", "skeleton_attachment_set", {"'s1'", "'pic'"})
        .Print("shown", "skeleton_attachment_get", {"'s1'"});
    s.Raw("    push.v self.$id$\n    pop.v.v global.$me$\n");
    const std::vector<std::pair<int, int>> quarters = {{12, 12}, {20, 12}, {12, 20}, {20, 17}, {7, 16}, {24, 16}, {16, 7}, {16, 24}};
    auto own = [](Script& d) { d.Do("draw_skeleton", {"0", "'idle'", "'default'", "0", "16", "16", "1", "1", "0", "16777215", "1"}); };
    auto copyOf = [](const std::string& who) {
        return [=](Script& d) {
            d.Do("draw_skeleton_instance", {"$" + who, "'idle'", "'default'", "0", "16", "16", "1", "1", "0", "16777215", "1"});
        };
    };
    Surface(s, "own", "0", own, quarters);
    Surface(s, "copy", "0", copyOf("me"), quarters);
    s.Set("twin_id", "instance_copy", {"0"});
    Surface(s, "twin", "0", copyOf("twin_id"), quarters);
    // Replaced in place: the slot shows the green-tinted one at once.
    s.Print("replaced", "skeleton_attachment_replace_colour", {"'pic'", "2", "0", "0", "0", "1", "1", "0", "65280", "1"});
    Surface(s, "replaced", "0", own, {{12, 20}, {12, 12}});
    // A sprite argument: the custom attachment named after the sprite.
    s.Print("by_sprite", "skeleton_attachment_set", {"'s1'", "2"})
        .Print("by_sprite_shown", "skeleton_attachment_get", {"'s1'"})
        .Print("by_sprite_exists", "skeleton_attachment_exists", {"'s_bits'"});
    s.Do("skeleton_attachment_set", {"'s1'", "'pic'"});
    s.Do("skeleton_attachment_destroy", {"'pic'"})
        .Print("destroyed_exists", "skeleton_attachment_exists", {"'pic'"})
        .Print("destroyed_shown", "skeleton_attachment_get", {"'s1'"})
        .Do("skeleton_attachment_destroy", {"'pic'"});
    Surface(s, "destroyed", "0", own, {{12, 12}});
    RunObject(Script().EventText("kvl_Script_init", false), s.EventText("o_create"), {{EVENT_CREATE, 0}}, 0);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(printed["made"], "1");
    EXPECT_EQ(printed["exists"], "1");
    EXPECT_EQ(printed["exists_not"], "0");
    EXPECT_EQ(printed["again"], "Custom attachment with name 'pic' already exists");
    EXPECT_EQ(printed["not_bitmap"], "-1");
    EXPECT_NE(result.output.find("ERROR: Sprite 's_skel' is not valid for use as an attachment (must be a bitmap)"), std::string::npos)
        << result.output;
    EXPECT_EQ(printed["negative_frame"], "-1");
    EXPECT_EQ(printed["set"], "1");
    EXPECT_EQ(printed["shown"], "pic");
    const int red = 0x0000FF, green = 0x00FF00, white = 0xFFFFFF;
    for (const char* label : {"own", "copy", "twin"}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(Pixel(label, 12, 12), red);
        EXPECT_EQ(Pixel(label, 20, 12), green);
        EXPECT_EQ(Pixel(label, 12, 20), white);
        EXPECT_TRUE(Grey(Pixel(label, 20, 17), 0x80)) << Pixel(label, 20, 17);
        for (const auto& [x, y] : {std::pair{7, 16}, {24, 16}, {16, 7}, {16, 24}}) EXPECT_EQ(Pixel(label, x, y), 0) << x << "," << y;
    }
    EXPECT_EQ(printed["replaced"], "1");
    EXPECT_EQ(Pixel("replaced", 12, 20), green);
    EXPECT_EQ(Pixel("replaced", 12, 12), 0);
    EXPECT_EQ(printed["by_sprite"], "1");
    EXPECT_EQ(printed["by_sprite_shown"], "s_bits");
    EXPECT_EQ(printed["by_sprite_exists"], "1");
    EXPECT_EQ(printed["destroyed_exists"], "0");
    EXPECT_EQ(printed["destroyed_shown"], "");
    EXPECT_NE(result.output.find("skeleton_attachment_destroy: Attempted to destroy non-existant attachment 'pic'"), std::string::npos)
        << result.output;
    EXPECT_EQ(Pixel("destroyed", 12, 12), 0);
}

// A skeleton of one 8 x 8 region "img" on the root, showing the atlas
// region named by `region`.
std::string OneRegionJson(const std::string& region)
{
    SkeletonWriter w;
    w.Bone("root", "").Slot("s1", "root", "img");
    w.Region("default", "s1", "img", 0, 0, 0, 1, 1, 8, 8, region);
    w.BoneTimeline("idle", "root", "translate", {{0, {0, 0}, "", {}}});
    return w.Json();
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// sprite_add of ".json" files, in any letter case: the atlas of the same
// base name and the page images beside them. The page takes its image's
// size whatever the atlas says: a PNG that PIL wrote (16 x 16, red left,
// green right; the atlas says 64 x 64) and a 4 x 4 raw page (blue left
// column; the atlas says 16 x 16). A missing page image draws nothing; a
// missing atlas or a broken text adds no sprite.
TEST_F(SkeletonDrawGame, SpriteAddReadsSkeletonFilesWithTheirAtlasAndPages)
{
    AtlasPageSpec hero{"hero.png", 64, 64, false, {}};
    hero.regions = {{"red", 0, 0, 8, 8}, {"green", 8, 0, 8, 8}};
    WriteText(dir + "/hero.atlas", AtlasText({hero}));
    WriteText(dir + "/hero.json", OneRegionJson("green"));
    int status = 0;
    const std::string made = Command_Output("/usr/bin/python3 -c \"from PIL import Image\nim = Image.new('RGBA', (16, 16))\n"
                                            "for y in range(16):\n  for x in range(16):\n"
                                            "    im.putpixel((x, y), (255, 0, 0, 255) if x < 8 else (0, 255, 0, 255))\n"
                                            "im.save('" + dir + "/hero.png')\" 2>&1", &status);
    ASSERT_EQ(status, 0) << made;
    AtlasPageSpec tiny{"tiny.raw", 16, 16, false, {}};
    tiny.regions = {{"blue", 0, 0, 4, 4}};
    WriteText(dir + "/tiny.atlas", AtlasText({tiny}));
    WriteText(dir + "/tiny.json", OneRegionJson("blue"));
    std::vector<uint32_t> raw(16, 0xFFFFFFFFu);
    for (int y = 0; y < 4; ++y) raw[size_t(y * 4)] = 0xFFFF0000u;
    const std::vector<uint8_t> rawFile = TextureImage_WriteRawPixels(4, 4, raw.data());
    Vantor_WriteFile(dir, "tiny.raw", rawFile);
    AtlasPageSpec gone = hero;
    gone.name = "gone.png";
    WriteText(dir + "/nopage.atlas", AtlasText({gone}));
    WriteText(dir + "/nopage.json", OneRegionJson("green"));
    WriteText(dir + "/lonely.json", OneRegionJson("green"));
    WriteText(dir + "/broken.atlas", AtlasText({hero}));
    WriteText(dir + "/broken.json", "{\"skeleton\": {\"spine\": \"4.0.64\"}, \"bones\": [{\"name\": \"root\", \"parent\": \"none\"}]}");

    Script s;
    auto add = [&](const std::string& label, const std::string& file) {
        s.Set("sprite_" + label, "sprite_add", {"'" + file + "'", "1", "0", "0", "0", "0"});
        s.Print(label + "_exists", "sprite_exists", {"$sprite_" + label});
    };
    add("hero", "hero.json");
    add("tiny", "tiny.JSON");
    add("nopage", "nopage.json");
    add("lonely", "lonely.json");
    add("broken", "broken.json");
    auto draw = [](const std::string& sprite) {
        return [=](Script& d) {
            d.Do("draw_skeleton", {"$sprite_" + sprite, "'idle'", "''", "0", "16", "16", "1", "1", "0", "16777215", "1"});
        };
    };
    // The 8 x 8 region about (16, 16): columns and rows 12..19.
    Surface(s, "hero", "0", draw("hero"), {{12, 12}, {19, 19}, {11, 16}, {20, 16}});
    Surface(s, "tiny", "0", draw("tiny"), {{12, 16}, {13, 16}, {14, 16}, {19, 16}});
    Surface(s, "nopage", "0", draw("nopage"), {{16, 16}});
    s.Set("names", "ds_list_create", {}).Do("skeleton_slot_list", {"$sprite_tiny", "$names"});
    s.Print("slots", "ds_list_find_value", {"$names", "0"});
    s.Do("sprite_delete", {"$sprite_hero"}).Print("deleted", "sprite_exists", {"$sprite_hero"});
    Run(s, Prepare);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    for (const char* label : {"hero_exists", "tiny_exists", "nopage_exists"}) EXPECT_EQ(printed[label], "1") << label << result.output;
    for (const char* label : {"lonely_exists", "broken_exists"}) EXPECT_EQ(printed[label], "0") << label << result.output;
    const int green = 0x00FF00, blue = 0xFF0000, white = 0xFFFFFF;
    EXPECT_EQ(Pixel("hero", 12, 12), green);
    EXPECT_EQ(Pixel("hero", 19, 19), green);
    EXPECT_EQ(Pixel("hero", 11, 16), 0);
    EXPECT_EQ(Pixel("hero", 20, 16), 0);
    // The raw page's blue column is a quarter of the region.
    EXPECT_EQ(Pixel("tiny", 12, 16), blue);
    EXPECT_EQ(Pixel("tiny", 13, 16), blue);
    EXPECT_EQ(Pixel("tiny", 14, 16), white);
    EXPECT_EQ(Pixel("tiny", 19, 16), white);
    EXPECT_EQ(Pixel("nopage", 16, 16), 0);
    EXPECT_EQ(printed["slots"], "s1");
    EXPECT_EQ(printed["deleted"], "0");
}

// sprite_add_ext of ".json" files: the index comes at once, the texts, the
// page image and the parse on workers, and asynchronous event 60 reports
// each request: the skeleton loaded (status 0, then drawn as sprite_add's
// is), a missing atlas and a broken text (-4), a sprite deleted while its
// files load (-2), and a missing file refused at the call (id -1, -3).
TEST_F(SkeletonDrawGame, SpriteAddExtLoadsSkeletonFilesAsImageRequests)
{
    AtlasPageSpec hero{"hero.png", 64, 64, false, {}};
    hero.regions = {{"red", 0, 0, 8, 8}, {"green", 8, 0, 8, 8}};
    for (const char* base : {"hero", "gone"}) {
        WriteText(dir + "/" + base + ".atlas", AtlasText({hero}));
        WriteText(dir + "/" + base + ".json", OneRegionJson("green"));
    }
    int status = 0;
    const std::string made = Command_Output("/usr/bin/python3 -c \"from PIL import Image\nim = Image.new('RGBA', (16, 16))\n"
                                            "for y in range(16):\n  for x in range(16):\n"
                                            "    im.putpixel((x, y), (255, 0, 0, 255) if x < 8 else (0, 255, 0, 255))\n"
                                            "im.save('" + dir + "/hero.png')\" 2>&1", &status);
    ASSERT_EQ(status, 0) << made;
    WriteText(dir + "/lonely.json", OneRegionJson("green"));
    WriteText(dir + "/broken.atlas", AtlasText({hero}));
    WriteText(dir + "/broken.json", "{\"skeleton\": {\"spine\": \"4.0.64\"}, \"bones\": [{\"name\": \"root\", \"parent\": \"none\"}]}");

    Script create;
    for (const char* label : {"hero", "lonely", "broken", "gone", "none"}) {
        create.Set(std::string("sprite_") + label, "sprite_add_ext", {std::string("'") + label + ".json'", "1", "0", "0", "0"});
        create.Print(std::string(label) + "_index", "real", {std::string("$sprite_") + label});
    }
    create.Do("sprite_delete", {"$sprite_gone"});
    Script async;
    async.Raw("    push.v builtin.$async_load$\n    pop.v.v global.$loaded$\n");
    async.Set("file", "ds_map_find_value", {"$loaded", "'filename'"})
        .Set("which", "ds_map_find_value", {"$loaded", "'id'"})
        .Set("status", "ds_map_find_value", {"$loaded", "'status'"})
        .Print("event", "string", {"'{0} {1} {2}'", "$file", "$which", "$status"});
    Surface(async, "hero", "0",
            [](Script& d) { d.Do("draw_skeleton", {"$sprite_hero", "'idle'", "''", "0", "16", "16", "1", "1", "0", "16777215", "1"}); },
            {{12, 12}, {19, 19}, {11, 16}, {20, 16}});
    // The event's calls, then the count of events that ends the game.
    std::string asyncText = async.EventText("o_async", false);
    asyncText.resize(asyncText.size() - KvlText_Op("exit.i").size());
    const std::string ending = "ending:\n" + KvlText_GameEnd(0) + KvlText_Op("exit.i");
    RunObject(".code kvl_Script_init\n" + KvlText_SetInt("global.$events$", 0) + KvlText_SetInt("global.$steps$", 0) + KvlText_Op("exit.i"),
              create.EventText("o_create", false) + asyncText + KvlText_AddOne("global.$events$") +
                  KvlText_Unless("global.$events$", "LT", 5, "ending") + KvlText_Op("exit.i") + ending + ".code o_step\n" +
                  KvlText_CountTo("global.$steps$", 600, "ending") + KvlText_Op("exit.i") + ending,
              {{EVENT_CREATE, 0}, {EVENT_OTHER, 60}, {EVENT_STEP, 0}}, -1);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(printed["none_index"], "-1");
    auto event = [&](const char* label, const std::string& index, int code) {
        const std::string line = std::string("event=") + label + ".json " + index + " " + std::to_string(code) + "\n";
        EXPECT_NE(result.output.find(line), std::string::npos) << line << result.output;
    };
    event("hero", printed["hero_index"], 0);
    event("lonely", printed["lonely_index"], -4);
    event("broken", printed["broken_index"], -4);
    event("gone", printed["gone_index"], -2);
    event("none", "-1", -3);
    EXPECT_NE(printed["hero_index"], "-1");
    EXPECT_EQ(Pixel("hero", 12, 12), 0x00FF00);
    EXPECT_EQ(Pixel("hero", 19, 19), 0x00FF00);
    EXPECT_EQ(Pixel("hero", 11, 16), 0);
    EXPECT_EQ(Pixel("hero", 20, 16), 0);
}

} // namespace
} // namespace skeleton_draw_game_test
