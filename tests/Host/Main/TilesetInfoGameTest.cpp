// tileset_get_name and tileset_get_info seen from a game run by the vantor
// program: the record's words, the frame length in milliseconds, the
// texture of its page entry, and "frames" listing only the tiles whose
// frames (up to the first 0) show an image other than the tile's own.
#include "tests/support/BackgroundWriter.h"
#include "tests/support/KvlText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tileset_info_game_test {
namespace {

std::string Int(int n) { return KvlText_PushInt(n); }
std::string Call(const std::string& f, const std::vector<std::string>& args) { return KvlText_Call(f, args); }

class TilesetInfoGame : public VantorGameTest {};

TEST_F(TilesetInfoGame, InfoDescribesTheRecordAndOnlyItsAnimatedTiles)
{
    std::string code = ".code probe_create\n";
    for (int index : {0, 1, 2, -1, 3})
        code += KvlText_Show("name " + std::to_string(index), Call("tileset_get_name", {Int(index)})) +
                KvlText_Show("info " + std::to_string(index), Call("json_stringify", {Call("tileset_get_info", {Int(index)})}));
    // A built-in's struct prints as a script's struct does.
    code += KvlText_Show("text", Call("tileset_get_info", {Int(2)}));
    code += KvlText_GameEnd(0) + KvlText_Op("exit.i");

    CGameWriter writer;
    const int create = Vantor_AddCode(writer, code, false);
    CWorldWriter world;
    WriterObject probe;
    probe.name = "o_probe";
    probe.events = {{EVENT_CREATE, 0, create}};
    world.objects = {probe};
    WriterRoom room;
    room.name = "r_one";
    WriterInstance i;
    i.id = 100001;
    room.instances = {i};
    world.rooms = {room};
    writer.header.roomOrder = {0};
    writer.header.lastInstanceId = 100100;
    world.WriteTo(writer);

    WriterPageEntry entry;
    entry.width = entry.cropWidth = entry.fullWidth = 64;
    entry.height = entry.cropHeight = entry.fullHeight = 32;
    SpriteWriter_WritePages(writer, {entry}, {});

    // Six tiles of three frames: tile 0 shows nothing, 1 and 3 only
    // themselves, 2 two images then nothing, 4 images 4 and 7 then nothing
    // (a 9 after the 0 is not read), 5 starts with nothing.
    WriterBackgroundAsset animated;
    animated.name = "ts_animated";
    animated.tpagAt = SpriteWriter_TpagEntryAt(1, 0);
    animated.tileWidth = animated.tileHeight = 16;
    animated.tileHorizontalSeparator = 1;
    animated.tileVerticalSeparator = 2;
    animated.tileBorderX = 3;
    animated.tileBorderY = 4;
    animated.tileColumns = 4;
    animated.frameCount = 3;
    animated.tileCount = 6;
    animated.spriteIndex = 7;
    animated.frameLength = 1500;
    animated.frames = {0, 0, 0, 1, 1, 1, 2, 5, 0, 3, 3, 3, 4, 7, 0, 0, 5, 6};
    WriterBackgroundAsset hole;
    hole.empty = true;
    BackgroundWriter_Write(writer, {animated, hole, BackgroundWriter_TileSet("ts_still", 8, 2, -1, {0, 1, 2})});

    const VantorRunResult r = runGame(writer, {"-headless"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {
        "name 0 ts_animated\n",
        "info 0 {\"width\":64.0,\"height\":32.0,\"texture\":0.0,\"tile_width\":16.0,\"tile_height\":16.0,"
        "\"tile_horizontal_separator\":1.0,\"tile_vertical_separator\":2.0,\"tile_border_x\":3.0,\"tile_border_y\":4.0,"
        "\"tile_columns\":4.0,\"tile_count\":6.0,\"frame_count\":3.0,\"frame_length_ms\":1.5,"
        "\"frames\":{\"2\":[2.0,5.0],\"4\":[4.0,7.0]},\"sprite_index\":7.0}\n",
        "name 1 <undefined>\n", "info 1 null\n",
        "name 2 ts_still\n",
        "info 2 {\"width\":0.0,\"height\":0.0,\"texture\":-1.0,\"tile_width\":8.0,\"tile_height\":8.0,"
        "\"tile_horizontal_separator\":0.0,\"tile_vertical_separator\":0.0,\"tile_border_x\":0.0,\"tile_border_y\":0.0,"
        "\"tile_columns\":2.0,\"tile_count\":3.0,\"frame_count\":1.0,\"frame_length_ms\":0.0,\"frames\":{},"
        "\"sprite_index\":-1.0}\n",
        "name -1 <undefined>\n", "info -1 null\n",
        "name 3 <undefined>\n", "info 3 null\n", 
        "text { width : 0, height : 0, texture : -1, tile_width : 8, tile_height : 8, tile_horizontal_separator : 0, "
        "tile_vertical_separator : 0, tile_border_x : 0, tile_border_y : 0, tile_columns : 2, tile_count : 3, frame_count : 1, "
        "frame_length_ms : 0, frames : {  }, sprite_index : -1 }\n"}))
        << r.output;
}

} // namespace
} // namespace tileset_info_game_test
