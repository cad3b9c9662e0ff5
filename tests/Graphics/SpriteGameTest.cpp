// The sprite table through a game file run by vantor: the SPRT chunk loaded
// at start-up answers the sprite built-ins, and its stored masks decide
// precise collisions between instances; texture pages are decoded at load;
// sprites added from image files are found by name and deleted.
#include "tests/support/Command.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace sprite_game_test {
namespace {

using namespace KvlExpr;

class SpriteGameTest : public VantorGameTest {
protected:
    // Two instances of 16 x 16 sprites whose mask is solid in its left half
    // only, b placed bx pixels right of a; a reports a collision with b.
    std::string WriteGame(int bx, const std::vector<WriterSprite>& sprites, bool damage = false)
    {
        CGameWriter writer;
        Vantor_AddInit(writer, Init());
        const int c = Vantor_AddCode(writer, Events(), false);
        CWorldWriter world;
        WriterObject a, b;
        a.name = "o_a";
        a.sprite = 0;
        a.events = {{0, 0, c + 0}, {4, 1, c + 1}, {3, 0, c + 2}};
        b.name = "o_b";
        b.sprite = 0;
        world.objects = {a, b};
        WriterRoom room;
        room.name = "r_only";
        WriterInstance ia, ib;
        ia.object = 0;
        ia.x = 100;
        ia.y = 100;
        ia.id = 100001;
        ib.object = 1;
        ib.x = 100 + bx;
        ib.y = 100;
        ib.id = 100002;
        room.instances = {ia, ib};
        Vantor_AddRoom(writer, world, room);
        if (damage) {
            std::vector<CGameWriter::ChunkFix> fixes;
            std::vector<uint8_t> body = SpriteWriter_Body(sprites, fixes);
            // The first sprite's frame count (word 76 of a version 1 entry)
            // claims more frame offsets than the file holds.
            body[4 + 4 * sprites.size() + 76 + 3] = 0x40;
            writer.SetChunkWithFixes("SPRT", body, fixes);
        } else {
            SpriteWriter_Write(writer, sprites);
        }
        return saveGame(writer);
    }

    static std::vector<WriterSprite> HalfSolid()
    {
        WriterSprite s;
        s.name = "s_half";
        s.width = 16;
        s.height = 16;
        s.left = 0; s.right = 15; s.top = 0; s.bottom = 15;
        s.xOrigin = 3; s.yOrigin = 2;
        s.collisionKind = 1;
        WriterPageEntry p;
        p.width = p.cropWidth = p.fullWidth = 16;
        p.height = p.cropHeight = p.fullHeight = 16;
        s.frames = {p, p};
        std::vector<std::vector<bool>> grid(16, std::vector<bool>(16, false));
        for (auto& row : grid)
            for (int x = 0; x < 8; ++x) row[size_t(x)] = true;
        s.masks = {grid};
        return {s};
    }

    static std::string Init() { return KvlText_ZeroGlobalInit("steps"); }
    // a's create event prints what the sprite table answers; its collision
    // event with b prints once per frame; its step ends the game after two.
    static std::string Events()
    {
        auto print = [](const char* builtin, int argument) {
            return KvlText_PushInt(argument) + KvlText_Op("call.i", std::string(builtin) + "(1)") +
                   KvlText_Op("call.i", "show_debug_message(1)") + KvlText_Op("popz.v");
        };
        return ".code a_create\n" + print("sprite_get_width", 0) + print("sprite_get_xoffset", 0) +
               print("sprite_get_number", 0) + print("sprite_get_name", 0) + print("sprite_exists", 5) +
               KvlText_Op("exit.i") + KvlText_SayEntry("a_collide_b", "collided") + ".code a_step\n" +
               KvlText_CountTo("global.$steps$", 2, "ending") + KvlText_Op("exit.i") + "ending:\n" + KvlText_GameEnd(7) +
               KvlText_Op("exit.i");
    }
};

TEST_F(SpriteGameTest, SpriteBuiltinsAnswerFromTheLoadedTable)
{
    const VantorRunResult r = run({"-game", WriteGame(40, HalfSolid())});
    ASSERT_EQ(r.exitCode, 7) << r.output;
    const size_t at = r.output.find("16\n3\n2\ns_half\n");
    EXPECT_NE(at, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("s_half\n0\n"), std::string::npos) << r.output;   // sprite 5 does not exist
}

TEST_F(SpriteGameTest, PreciseMasksDecideCollisions)
{
    // b 10 pixels right of a: the boxes overlap only where a is transparent.
    VantorRunResult r = run({"-game", WriteGame(10, HalfSolid())});
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "collided"), 0) << r.output;
    // b 4 pixels right: solid pixels overlap.
    r = run({"-game", WriteGame(4, HalfSolid())});
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_GE(Vantor_Count(r.output, "collided"), 1) << r.output;
    // The same overlap with the box alone (collision kind 0) collides too.
    std::vector<WriterSprite> box = HalfSolid();
    box[0].collisionKind = 0;
    r = run({"-game", WriteGame(10, box)});
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_GE(Vantor_Count(r.output, "collided"), 1) << r.output;
}

TEST_F(SpriteGameTest, DamagedSpriteChunkStopsTheLoadWithItsLine)
{
    const VantorRunResult r = run({"-game", WriteGame(10, HalfSolid(), true)});
    EXPECT_NE(r.output.find("Error: SPRT chunk at offset 0x"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Failed to load the game"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("collided"), std::string::npos) << r.output;
}

// A game with the sprite s_page, whose one frame lies on TXTR page 0 (the
// page's image given), running `init` as its global initialiser and ending
// with code 7.
std::string WritePagedGame(const std::string& dir, const std::vector<uint8_t>& pageImage, const char* init)
{
    CGameWriter writer;
    Vantor_AddInit(writer, init);
    WriterTexturePage page;
    page.image = pageImage;
    SpriteWriter_WriteOnePageSprite(writer, "s_page", 4, page);
    CWorldWriter world;
    WriterRoom room;
    room.name = "r_only";
    world.rooms = {room};
    writer.header.roomOrder = {0};
    world.WriteTo(writer);
    return Vantor_WriteFile(dir, "game.win", writer.Build());
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    const std::string text = Vantor_ReadFile(path);
    return {text.begin(), text.end()};
}

// Makes dir/name with PIL: w x h transparent pixels, opaque red in the
// columns listed.
void MakePng(const std::string& dir, const char* name, int w, int h, const char* opaqueColumns)
{
    const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image\nim = Image.new('RGBA', (" + std::to_string(w) + ", " +
                            std::to_string(h) + "), (0, 0, 0, 0))\nfor x in (" + opaqueColumns + "):\n    for y in range(" +
                            std::to_string(h) + "):\n        im.putpixel((x, y), (255, 0, 0, 255))\nim.save('" + dir + "/" + name +
                            "')\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The file's bytes in base64, as python3 writes them.
std::string Base64Of(const std::string& path)
{
    return Command_Output("/usr/bin/python3 -c \"import base64,sys\nsys.stdout.write(base64.b64encode(open('" + path +
                          "', 'rb').read()).decode())\"");
}

// Assembly of sprite_add(file, frames, removeback, smooth, xorig, yorig),
// its result left on the stack.
std::string SpriteAdd(const std::string& file, int frames, int removeback, int smooth, int xo, int yo)
{
    return Call("sprite_add", {Str(file), KvlText_PushInt(frames), KvlText_PushInt(removeback), KvlText_PushInt(smooth),
                               KvlText_PushInt(xo), KvlText_PushInt(yo)});
}

const std::string kEndGame = KvlText_GameEnd(7) + KvlText_Op("exit.i");

TEST_F(SpriteGameTest, TexturePagesAreDecodedAtLoad)
{
    // A whole page loads quietly; a page cut after its header is known by
    // its size but its pixels fail to decode, which the decoder reports.
    MakePng(dir, "page.png", 4, 4, "0, 1");
    const std::vector<uint8_t> page = ReadBytes(dir + "/page.png");
    const std::string init = std::string(".code kvl_Script_init\n") + kEndGame;
    VantorRunResult r = run({"-game", WritePagedGame(dir, page, init.c_str())});
    EXPECT_EQ(r.exitCode, 7) << r.output;
    EXPECT_EQ(r.output.find("PNG error"), std::string::npos) << r.output;
    r = run({"-game", WritePagedGame(dir, std::vector<uint8_t>(page.begin(), page.begin() + 41), init.c_str())});
    EXPECT_EQ(r.exitCode, 7) << r.output;
    EXPECT_NE(r.output.find("ReadPNG :: a PNG error occured"), std::string::npos) << r.output;
}

TEST_F(SpriteGameTest, SpritesAddedFromFilesAreFoundByNameAndDeleted)
{
    // An 8 x 4 strip of two frames, opaque in the two left columns of each.
    MakePng(dir, "strip.png", 8, 4, "0, 1, 4, 5");
    MakePng(dir, "page.png", 4, 4, "0,");
    // Each value shown on a line of its own.
    auto show = [](const std::string& value) { return Do(Call("show_debug_message", {value})); };
    const std::string sprite = Global("s"), newSprite = Str("__newsprite1"), page = Str("s_page");
    std::string init = ".code kvl_Script_init\n" + SetGlobal("s", SpriteAdd("strip.png", 2, 0, 0, 1, 2)) + show(sprite);
    for (const char* f : {"sprite_get_width", "sprite_get_number", "sprite_get_bbox_right"}) init += show(Call(f, {sprite}));
    init += show(Call("asset_get_index", {newSprite})) + show(Call("asset_get_index", {page})) + show(Call("asset_get_type", {page}));
    init += show(Call("sprite_delete", {sprite})) + show(Call("sprite_exists", {sprite})) + show(Call("asset_get_index", {newSprite}));
    init += show(Call("sprite_delete", {KvlText_PushInt(0)})) + show(SpriteAdd("missing.png", 1, 0, 0, 0, 0));
    init += show(Call("sprite_get_width", {SpriteAdd("data:image/png;base64," + Base64Of(dir + "/page.png"), 1, 0, 0, 0, 0)}));
    init += show(Call("asset_get_index", {Str("__newsprite2")})) + kEndGame;
    const VantorRunResult r = run({"-game", WritePagedGame(dir, ReadBytes(dir + "/page.png"), init.c_str())});
    EXPECT_EQ(r.exitCode, 7) << r.output;
    // The new sprite, its frame width, frames and box; both sprites by name;
    // deletion of the new one (gone afterwards, name and all); the game's
    // own sprite is not deleted; a missing file makes no sprite, so a data
    // URL (media type and base64 marker before its comma) gets the next slot.
    EXPECT_NE(r.output.find("ref sprite __newsprite1\n4\n2\n1\nref sprite __newsprite1\nref sprite s_page\n1\n"
                            "1\n0\n-1\n-1\nref sprite -1\n4\nref sprite __newsprite2\n"),
              std::string::npos)
        << r.output;
}

TEST_F(SpriteGameTest, TextureGlobalScaleTakesPowersOfTwoOnly)
{
    MakePng(dir, "page.png", 4, 4, "0,");
    const VantorRunResult r = run({"-game", WritePagedGame(dir, ReadBytes(dir + "/page.png"), R"(
.code kvl_Script_init
    push.i.e   4
    conv.i.v
    call.i     texture_global_scale(1)
    popz.v
    push.s     "four taken"
    conv.s.v
    call.i     show_debug_message(1)
    popz.v
    push.i.e   3
    conv.i.v
    call.i     texture_global_scale(1)
    popz.v
    push.s     "three taken"
    conv.s.v
    call.i     show_debug_message(1)
    popz.v
    exit.i
)")});
    EXPECT_NE(r.output.find("four taken\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("three taken"), std::string::npos) << r.output;
}

// Instances animate at their sprite's playback speed: images a game frame
// for speed type 1, images a second at the game's 60 frames a second for
// speed type 0, one image per image_speed without a sprite. Leaving the
// image range either way wraps image_index by the image count with an
// Animation End event, which an instance without a sprite gets every step.
// sprite_set_speed takes effect for instances already placed. Each probe
// prints its image_index from its Step event and "end" from its Animation
// End event.
TEST_F(SpriteGameTest, InstancesAnimateAtTheirSpritesPlaybackSpeed)
{
    struct Probe {
        const char* what;
        int32_t sprite;
        double imageSpeed;
        std::vector<std::string> lines;   // the first lines it prints
    };
    const Probe probes[] = {
        {"3 images at 0.75 a frame", 0, 1, {"index 0.75", "index 1.50", "index 2.25", "end", "index 0", "index 0.75", "index 1.50"}},
        {"4 images at 15 a second, backwards twice as fast", 1, -2,
         {"end", "index 3.50", "index 3", "index 2.50", "index 2", "index 1.50", "index 1"}},
        {"2 images at 1 a frame", 2, 1, {"index 1", "end", "index 0", "index 1", "end", "index 0", "index 1", "end", "index 0"}},
        {"no sprite", -1, 0.5, {"end", "index 0.50", "end", "index 1", "end", "index 1.50", "end", "index 2"}},
        {"set to 0.25 a frame at run time", 3, 1, {"index 0.25", "index 0.50", "index 0.75", "index 1", "index 1.25", "index 1.50"}},
    };
    auto sprite = [](const char* name, int frames, float speed, int32_t type) {
        WriterSprite s = SpriteWriter_Frames(name, 4, frames, LAYOUT_V1);
        s.speed = speed;
        s.speedType = type;
        return s;
    };
    CGameWriter writer;
    Vantor_AddInit(writer, Init());
    SpriteWriter_Write(writer, {sprite("s_three", 3, 0.75f, 1), sprite("s_fps", 4, 15, 0), sprite("s_two", 2, 1, 1),
                                sprite("s_set", 2, 1, 1)});
    const std::string id = "push.v self.$id$\n";
    CWorldWriter world;
    world.objects = {Vantor_CreateStepObject(writer, "o_ctl",
                                             ".code ctl_create\n" + Print("speed", "push.v builtin.$room_speed$\n") +
                                                 DoNums("sprite_set_speed", {3, 0.25, 1}) + KvlText_Op("exit.i") + ".code ctl_step\n" +
                                                 KvlText_CountTo("global.$steps$", 8, "ending") + KvlText_Op("exit.i") + "ending:\n" +
                                                 KvlText_GameEnd(7) + KvlText_Op("exit.i"))};
    std::string code = ".code probe_step\n" +
                       Do(Call("show_debug_message", {Str("{0} index {1}"), id, "push.v self.$image_index$\n"})) + KvlText_Op("exit.i") +
                       ".code probe_end\n" + Do(Call("show_debug_message", {Str("{0} end"), id})) + KvlText_Op("exit.i");
    for (size_t p = 0; p < std::size(probes); ++p)
        code += ".code probe" + std::to_string(p) + "_create\n" + Num(probes[p].imageSpeed) + "pop.v.v self.$image_speed$\n" +
                KvlText_Op("exit.i");
    const int c = Vantor_AddCode(writer, code, false);
    WriterRoom room;
    room.name = "r_only";
    for (size_t p = 0; p <= std::size(probes); ++p) {
        if (p > 0) {
            WriterObject o;
            o.name = "o_probe" + std::to_string(p - 1);
            o.sprite = probes[p - 1].sprite;
            o.events = {{0, 0, c + 2 + int(p - 1)}, {3, 0, c}, {7, 7, c + 1}};
            world.objects.push_back(o);
        }
        WriterInstance i;
        i.object = int32_t(p);
        i.id = 100001 + int32_t(p);
        room.instances.push_back(i);
    }
    Vantor_AddRoom(writer, world, room);
    const VantorRunResult r = run({"-game", saveGame(writer)});
    ASSERT_EQ(r.exitCode, 7) << r.output;
    ASSERT_NE(r.output.find("speed 60\n"), std::string::npos) << r.output;
    for (size_t p = 0; p < std::size(probes); ++p) {
        SCOPED_TRACE(probes[p].what);
        const std::string key = "ref instance " + std::to_string(100002 + p) + " ";
        std::vector<std::string> lines;
        for (size_t at = r.output.find(key); at != std::string::npos && lines.size() < probes[p].lines.size();
             at = r.output.find(key, at + 1))
            if (at == 0 || r.output[at - 1] == '\n') lines.push_back(r.output.substr(at + key.size(), r.output.find('\n', at) - at - key.size()));
        EXPECT_EQ(lines, probes[p].lines) << r.output;
    }
}

} // namespace
} // namespace sprite_game_test
