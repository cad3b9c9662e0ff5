// Collision queries aimed at a tilemap, and the tilemap built-ins, in a
// game run by vantor: a tilemap layer read from the game file (cells still
// packed) over a tile set whose sprite has a precise mask, asked by the
// collision_*, place and position built-ins of an instance's Create event,
// then changed through the cell built-ins and asked again.
#include "tests/support/BackgroundWriter.h"
#include "tests/support/GameWriterRooms.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tilemap_collision_game_test {
namespace {

using namespace KvlExpr;

std::string Tm() { return Global("tm"); }
std::string T() { return Num(1); }
std::string F() { return Num(0); }

class TilemapCollisionGameTest : public VantorGameTest {
protected:
    // One room: the layer "Tiles" at (-16, 4) holds a 4 x 2 map of 8-pixel
    // tiles: row 0 tile 1 plain, mirrored, flipped, turned; row 1 empty,
    // tile 2, empty, tile 3 (a zero in the frame table). The tile set's
    // sprite s_tiles shows image 1 solid only in its top-left quarter and
    // image 2 wholly. The instance (sprite s_box, 4 x 4, box mask) runs
    // create in its Create event, then the game ends.
    VantorRunResult RunGame(const std::string& create)
    {
        CGameWriter writer;
        const int c = Vantor_AddCode(writer, ".code create\n" + create + KvlText_GameEnd(0) + KvlText_Op("exit.i"), false);
        WriterPageEntry p;
        p.width = p.cropWidth = p.fullWidth = 32;
        p.height = p.cropHeight = p.fullHeight = 8;
        WriterSprite tiles;
        tiles.name = "s_tiles";
        tiles.width = 32;
        tiles.height = 8;
        tiles.right = 31;
        tiles.bottom = 7;
        tiles.collisionKind = 1;
        tiles.frames = {p};
        std::vector<std::vector<bool>> mask(8, std::vector<bool>(32, false));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 32; ++x) mask[size_t(y)][size_t(x)] = (x >= 8 && x < 12 && y < 4) || (x >= 16 && x < 24);
        tiles.masks = {mask};
        WriterSprite box;
        box.name = "s_box";
        box.width = box.height = 4;
        box.right = box.bottom = 3;
        box.collisionKind = 0;
        p.width = p.cropWidth = p.fullWidth = p.height = p.cropHeight = p.fullHeight = 4;
        box.frames = {p};
        SpriteWriter_Write(writer, {tiles, box});
        BackgroundWriter_Write(writer, {BackgroundWriter_TileSet("ts_quarters", 8, 4, 0, {0, 1, 2, 0})});

        CWorldWriter world;
        WriterObject o;
        o.name = "o_probe";
        o.sprite = 1;
        o.events = {{0, 0, c}};
        world.objects = {o};
        WriterRoom room;
        room.name = "r_tiles";
        WriterInstance i;
        i.id = 100001;
        i.x = 100;
        i.y = 100;
        room.instances = {i};
        WriterLayer layer = WriterLayers_Tilemap("Tiles", 2, 0, 4, 2, {1, 0x10000001, 0x20000001, 0x40000001, 0, 2, 0, 3});
        layer.x = -16;
        layer.y = 4;
        room.layers = {layer, WriterLayers_Instances("Instances", 3, {100001})};
        Vantor_AddRoom(writer, world, room);
        return runGame(writer, {"-headless"});
    }
};

// "label 1" when the value equals the tilemap, else "label 0".
std::string IsTm(const std::string& label, const std::string& value) { return Print(label, value + Tm() + "set.v.v EQ\nconv.b.v\n"); }

TEST_F(TilemapCollisionGameTest, QueriesMeetTilesByMaskAndCell)
{
    const std::string create =
        SetGlobal("tm", Call("layer_tilemap_get_id", {Str("Tiles")})) +
        IsTm("point on the solid quarter", Call("collision_point", {Num(-14), Num(6), Tm(), T(), F()})) +
        IsTm("point on the empty quarter", Call("collision_point", {Num(-10), Num(6), Tm(), T(), F()})) +
        IsTm("point on the mirrored quarter", Call("collision_point", {Num(-2), Num(6), Tm(), T(), F()})) +
        IsTm("point on the turned quarter", Call("collision_point", {Num(14), Num(6), Tm(), T(), F()})) +
        IsTm("point on a zero frame entry", Call("collision_point", {Num(12), Num(14), Tm(), T(), F()})) +
        IsTm("precise rectangle", Call("collision_rectangle", {Num(-11.5), Num(8.5), Num(-9), Num(11), Tm(), T(), F()})) +
        IsTm("cell rectangle", Call("collision_rectangle", {Num(-11.5), Num(8.5), Num(-9), Num(11), Tm(), F(), F()})) +
        IsTm("circle", Call("collision_circle", {Num(-14), Num(6), Num(1.5), Tm(), T(), F()})) +
        IsTm("line", Call("collision_line", {Num(-100), Num(12), Num(100), Num(12), Tm(), T(), F()})) +
        IsTm("line over empty cells", Call("collision_line", {Num(1), Num(12), Num(15), Num(12), Tm(), F(), F()})) +
        Print("place on the quarter", Call("place_meeting", {Num(-16), Num(4), Tm()})) +
        Print("place beside it", Call("place_meeting", {Num(-12), Num(8), Tm()})) +
        IsTm("instance place", Call("instance_place", {Num(-16), Num(4), Tm()})) +
        Print("position", Call("position_meeting", {Num(-14), Num(6), Tm()})) +
        IsTm("instance position", Call("instance_position", {Num(-4), Num(14), Tm()})) +
        SetGlobal("list", Call("ds_list_create")) +
        Print("listed", Call("collision_rectangle_list", {Num(-1000), Num(-1000), Num(1000), Num(1000), Tm(), F(), F(),
                                                          Global("list"), T()})) +
        IsTm("list entry", Call("ds_list_find_value", {Global("list"), Num(0)})) +
        // The cells as scripts see and change them.
        Print("mirrored cell", Call("tilemap_get", {Tm(), Num(1), Num(0)})) +
        Print("mirror bit", Call("tile_get_mirror", {Call("tilemap_get_at_pixel", {Tm(), Num(-2), Num(6)})})) +
        Print("cleared", Call("tilemap_set", {Tm(), Num(0), Num(0), Num(0)})) +
        IsTm("point after clearing", Call("collision_point", {Num(-14), Num(6), Tm(), T(), F()})) +
        Print("outside the tile set", Call("tilemap_set", {Tm(), Num(4), Num(0), Num(0)})) +
        SetGlobal("made", Call("layer_tilemap_create", {Str("Tiles"), Num(100), Num(100), Num(0), Num(2), Num(2)})) +
        Do(Call("tilemap_set", {Global("made"), Num(2), Num(1), Num(1)})) +
        Print("made width", Call("tilemap_get_width", {Global("made")})) +
        Print("on the made map", Call("position_meeting", {Num(90), Num(106), Global("made")})) +
        Print("on its tile", Call("position_meeting", {Num(94), Num(114), Global("made")}));
    const VantorRunResult r = RunGame(create);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {
        "point on the solid quarter 1", "point on the empty quarter 0", "point on the mirrored quarter 1",
        "point on the turned quarter 1", "point on a zero frame entry 0", "precise rectangle 0", "cell rectangle 1",
        "circle 1", "line 1", "line over empty cells 0", "place on the quarter 1", "place beside it 0",
        "instance place 1", "position 1", "instance position 1", "listed 1", "list entry 1",
        "mirrored cell 268435457", "mirror bit 1", "cleared 1", "point after clearing 0",
        "tilemap_set() - tile index outside tile set size", "outside the tile set 0", "made width 2",
        "on the made map 0", "on its tile 1"}))
        << r.output;
}

TEST_F(TilemapCollisionGameTest, AMissingTileSetStopsTheGameWithItsName)
{
    const std::string create = SetGlobal("tm", Call("layer_tilemap_get_id", {Str("Tiles")})) +
                               Do(Call("tilemap_tileset", {Tm(), Num(5)})) +
                               Print("asked", Call("collision_line", {Num(0), Num(0), Num(9), Num(9), Tm(), F(), F()}));
    const VantorRunResult r = RunGame(create);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.output.find("Tilemap_CollisionLine() - could not find tileset for this map"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("asked"), std::string::npos) << r.output;
}

} // namespace
} // namespace tilemap_collision_game_test
