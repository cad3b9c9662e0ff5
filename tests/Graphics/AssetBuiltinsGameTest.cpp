// The sprite and font asset built-ins seen from a game run by the vantor
// program: a sprite and a font of the file are read and changed (origin,
// box mode, speed; face, size, flags, range), an instance's box follows its
// sprite's new origin, and the errors name the built-in and the argument.
#include "tests/support/FontWriter.h"
#include "tests/support/KvlText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace asset_builtins_game_test {
namespace {

std::string Int(int n) { return KvlText_PushInt(n); }
std::string Call(const std::string& f, const std::vector<std::string>& args = {}) { return KvlText_Call(f, args); }
std::string Do(const std::string& f, const std::vector<std::string>& args = {}) { return Call(f, args) + KvlText_Op("popz.v"); }
std::string Show(const std::string& label, const std::string& value) { return KvlText_Show(label, value); }
std::string Self(const std::string& variable) { return KvlText_Op("push.v", "self.$" + variable + "$"); }

class AssetBuiltinsGame : public VantorGameTest {
protected:
    // The sprite s_a (16 x 8, origin (2, 3), a manual box (1, 1)-(10, 6),
    // speed 15 of type 1) and the font fnt_a (face "Box", 12, bold, 32 to
    // 127); the object o_a with sprite 0 placed at (100, 100), whose Create
    // event is `create`.
    VantorRunResult RunGame(const std::string& init, const std::string& create = ".code a_create\n    exit.i\n")
    {
        CGameWriter writer;
        Vantor_AddInit(writer, init);
        WriterSprite s;
        s.name = "s_a";
        s.width = 16;
        s.height = 8;
        s.xOrigin = 2;
        s.yOrigin = 3;
        s.bboxMode = 2;
        s.left = s.top = 1;
        s.right = 10;
        s.bottom = 6;
        s.speed = 15;
        s.speedType = 1;
        SpriteWriter_Write(writer, {s});
        WriterFont f;
        f.name = "fnt_a";
        f.bold = true;
        FontWriter_Write(writer, {f});
        const int code = Vantor_AddCode(writer, create, false);
        WriterObject o;
        o.name = "o_a";
        o.sprite = 0;
        o.events = {{EVENT_CREATE, 0, code}};
        CWorldWriter world;
        world.objects = {o};
        WriterRoom room;
        room.name = "r_only";
        WriterInstance i;
        i.x = i.y = 100;
        i.id = 100001;
        room.instances = {i};
        Vantor_AddRoom(writer, world, room);
        return run({"-game", saveGame(writer), "-headless"});
    }
};

TEST_F(AssetBuiltinsGame, SpriteAndFontPropertiesReadAndChange)
{
    const std::string init = ".code kvl_Script_init\n" +
        Show("bbox_mode", Call("sprite_get_bbox_mode", {Int(0)})) + Show("speed", Call("sprite_get_speed", {Int(0)})) +
        Show("speed_type", Call("sprite_get_speed_type", {Int(0)})) + Do("sprite_set_speed", {Int(0), Int(60), Int(0)}) + Show("speed_set", Call("sprite_get_speed", {Int(0)})) +
        Show("speed_type_set", Call("sprite_get_speed_type", {Int(0)})) +
        Do("sprite_set_bbox_mode", {Int(0), Int(7)}) + Show("bbox_mode_ignored", Call("sprite_get_bbox_mode", {Int(0)})) +
        Do("sprite_set_bbox_mode", {Int(0), Int(1)}) + Show("bbox_mode_full", Call("sprite_get_bbox_mode", {Int(0)})) +
        Show("cache", Call("sprite_set_cache_size", {Int(0), Int(5)})) +
        Show("cache_ext", Call("sprite_set_cache_size_ext", {Int(99), Int(0), Int(5)})) +
        Show("face", Call("font_get_fontname", {Int(0)})) + Show("size", Call("font_get_size", {Int(0)})) +
        Show("bold", Call("font_get_bold", {Int(0)})) + Show("italic", Call("font_get_italic", {Int(0)})) +
        Show("first", Call("font_get_first", {Int(0)})) + Show("last", Call("font_get_last", {Int(0)})) +
        Show("aa", Call("font_add_get_enable_aa")) + Do("font_add_enable_aa", {Int(0)}) + Show("aa_off", Call("font_add_get_enable_aa")) +
        Show("font_cache", Call("font_set_cache_size", {Int(0), Int(10)})) + Do("font_delete", {Int(0)}) +
        Show("deleted_face", Call("font_get_fontname", {Int(0)})) + Show("deleted_size", Call("font_get_size", {Int(0)})) +
        Show("deleted_first", Call("font_get_first", {Int(0)})) + "    exit.i\n";
    // The instance's box before and after its sprite's origin moves.
    const std::string create = ".code a_create\n" + Show("left", Self("bbox_left")) + Show("top", Self("bbox_top")) +
                               Do("sprite_set_offset", {Int(0), Int(8), Int(4)}) + Show("moved_left", Self("bbox_left")) +
                               Show("moved_top", Self("bbox_top")) + Show("xoffset", Call("sprite_get_xoffset", {Int(0)})) +
                               KvlText_GameEnd(0);
    const VantorRunResult r = RunGame(init, create);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {
        "bbox_mode 2\n", "speed 15\n", "speed_type 1\n", "speed_set 60\n", "speed_type_set 0\n",
        "bbox_mode_ignored 2\n", "bbox_mode_full 1\n", "cache 0\n",
        "cache_ext 0\n", "face Box\n", "size 12\n", "bold 1\n", "italic 0\n", "first 32\n", "last 127\n",
        "aa 1\n", "aa_off 0\n", "font_cache 0\n", "deleted_face \n", "deleted_size 0\n", "deleted_first -1\n",
        // Full box from the origin (2, 3); then from the new origin (8, 4).
        "left 98\n", "top 97\n", "moved_left 92\n", "moved_top 96\n", "xoffset 8\n"}))
        << r.output;
}

// A sprite index outside the table raises for the raising getters; a font
// index equal to the font count raises too.
TEST_F(AssetBuiltinsGame, BadIndicesRaise)
{
    const std::vector<std::pair<std::string, std::string>> rows = {
        {Do("sprite_get_bbox_mode", {Int(99)}), "sprite_get_bbox_mode argument 1 invalid reference to (sprite) - requested 99 max is 1"},
        {Do("sprite_set_offset", {Int(-1), Int(0), Int(0)}), "sprite_set_offset argument 1 invalid reference to (sprite) - requested -1 max is 1"},
        {Do("font_get_size", {Int(1)}), "font_get_size argument 1 invalid reference to (font) - requested 1 max is 1"},
    };
    for (const auto& [code, text] : rows) {
        const VantorRunResult r = RunGame(".code kvl_Script_init\n" + code + KvlText_GameEnd(0));
        EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
        EXPECT_NE(r.exitCode, 0) << text;
    }
}

} // namespace
} // namespace asset_builtins_game_test
