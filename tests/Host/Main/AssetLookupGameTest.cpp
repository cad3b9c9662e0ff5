// Asset lookup by name and kind seen from a game run by the vantor program:
// an object and a sprite share the name "thing", a path bears a built-in's
// name, a script is kvl_Script_walk, a tile set shares a room's name, a
// shader another room's and a sequence the shader's, one path is deleted at
// run time and an object is one of the runtime's own. asset_get_index,
// asset_get_type and asset_get_ids answer by the tables' order, skip empty
// slots and give nothing for kinds without a table.
#include "tests/support/BackgroundWriter.h"
#include "tests/support/KvlText.h"
#include "tests/support/SequenceWriter.h"
#include "tests/support/ShaderRecordWriter.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace asset_lookup_game_test {
namespace {

// Builds one small game whose assets deliberately share names, lets an object's Create code print
// the answer to every lookup, and compares the printed lines with the expected ones. The short
// helpers turn C++ values into instruction text, which is joined into one code entry; the writers
// then fill the asset tables that this code queries. Positions in those tables matter, because the
// script deletes a path by index and the lists are expected in table order.
std::string Text(const std::string& t) { return KvlText_PushText(t); }
std::string Int(int n) { return KvlText_PushInt(n); }
std::string Call(const std::string& f, const std::vector<std::string>& args) { return KvlText_Call(f, args); }

class AssetLookupGame : public VantorGameTest {};

TEST_F(AssetLookupGame, NamesResolveInTableOrderAndKindsListTheirAssets)
{
    // {label, the value to look up}; each is shown through asset_get_index
    // and asset_get_type.
    const std::vector<std::pair<std::string, std::string>> lookups = {
        {"object before sprite", Text("thing")},
        {"sprite", Text("s_only")},
        {"path before built-in", Text("abs")},
        {"script", Text("walk")},
        {"script by its full name", Text("kvl_Script_walk")},
        {"built-in", Text("sqrt")},
        {"built-in named with @@", Text("@@string@@")},
        {"room", Text("r_one")},
        {"tile set before room", Text("ts_grass")},
        {"room before shader", Text("r_two")},
        {"shader", Text("sh_one")},
        {"sequence", Text("seq_run")},
        {"shader before sequence", Text("sh_one")},
        {"deleted path", Text("p_gone")},
        {"nothing", Text("nothing")},
        {"empty", Text("")},
        {"number as text", Int(5)},
        {"asset reference", Call("asset_get_index", {Text("s_only")})},
        {"instance reference", KvlText_Op("push.v", "self.$id$")},
    };
    // Runs before the lookups, so all of them see the table with the path already gone. Index 1 is
    // p_gone, the second entry of world.paths; popz.v drops the call's result.
    std::string code = ".code thing_create\n" + Call("path_delete", {Int(1)}) + KvlText_Op("popz.v");
    // Each row gives two printed lines, index first and then type, and the value's code is emitted
    // once for each. The label becomes part of the line, so it must match the expected text below.
    for (const auto& [label, value] : lookups)
        code += KvlText_Show("index " + label, Call("asset_get_index", {value})) +
                KvlText_Show("type " + label, Call("asset_get_type", {value}));
    // Kind 10 is not asked for. 99 and -1 are there as numbers outside the run of kinds and must
    // give an empty list, not an error.
    for (int kind : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 99, -1})
        code += KvlText_Show("ids " + std::to_string(kind), Call("asset_get_ids", {Int(kind)}));
    // Ends the game from its own Create code with the exit code 0 that is asserted after the run.
    code += KvlText_GameEnd(0) + KvlText_Op("exit.i");

    CGameWriter writer;
    const int create = Vantor_AddCode(writer, code, false);
    // Unlike thing_create, added with false, this entry is expected back as a script: the list of
    // kind 5 holds walk alone, with the prefix stripped.
    Vantor_AddCode(writer, ".code kvl_Script_walk\n" + KvlText_Op("exit.i"), true);
    CWorldWriter world;
    WriterObject thing, other, internal;
    thing.name = "thing";
    thing.events = {{EVENT_CREATE, 0, create}};
    other.name = "o_other";
    // Must stay out of the list of kind 0, which is expected to hold only thing and o_other
    // although this object is in the table too.
    internal.name = "__QVInternalObject__probe";
    world.objects = {thing, other, internal};
    WriterPath abs, gone;
    abs.name = "abs";
    abs.points = {{0, 0, 100}, {10, 0, 100}};
    gone.name = "p_gone";
    gone.points = abs.points;
    // The order is relied on by the script's path_delete of index 1; swapping the two would delete
    // abs and break the path lookups.
    world.paths = {abs, gone};
    WriterRoom room;
    room.name = "r_one";
    WriterInstance i;
    i.id = 100001;
    room.instances = {i};
    // Both are copies of r_one, instance included, so their lists are cleared below; otherwise the
    // id 100001 would appear in three rooms.
    WriterRoom grass = room, two = room;
    grass.name = "ts_grass";
    grass.instances.clear();
    two.name = "r_two";
    two.instances.clear();
    world.rooms = {room, grass, two};
    // Only r_one is in the room order. The other two still belong to the room table, so the list
    // of kind 3 names all three.
    writer.header.roomOrder = {0};
    writer.header.lastInstanceId = 100100;
    world.WriteTo(writer);
    WriterBackgroundAsset hole, tiles;
    // Slot 0 is left empty, which puts ts_grass at index 1 and shows that the listing passes over
    // a hole.
    hole.empty = true;
    tiles.name = "ts_grass";
    BackgroundWriter_Write(writer, {hole, tiles});
    WriterShader one, shared;
    one.name = "sh_one";
    // Hidden by the room of the same name when looked up, yet still listed under kind 8: sharing a
    // name affects lookup only.
    shared.name = "r_two";
    ShaderWriter_Write(writer, {one, shared});
    WriterSequence seqHole, run, sharedSequence;
    seqHole.empty = true;
    run.name = "seq_run";
    sharedSequence.name = "sh_one";
    SequenceWriter_Write(writer, {seqHole, run, sharedSequence});
    // A sprite called thing is first and s_only second. Looking up thing must still give the
    // object, of type 0.
    SpriteWriter_Write(writer, {SpriteWriter_SolidBox("thing", 4), SpriteWriter_SolidBox("s_only", 4)});
    const VantorRunResult r = runGame(writer, {"-headless"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The lines stand in the order the script prints them: a pair for each lookup, then the lists.
    // For shared names the expected winners are object over sprite, tile set over room, room over
    // shader and shader over sequence. The built-in sqrt reports type 5, the same as a script,
    // while a name with @@ gives -1. Passing a reference to s_only instead of text prints a plain
    // 1 for both index and type.
    EXPECT_TRUE(Vantor_InOrder(r.output, {
        "index object before sprite ref object thing\n", "type object before sprite 0\n",
        "index sprite ref sprite s_only\n", "type sprite 1\n",
        "index path before built-in ref path abs\n", "type path before built-in 4\n",
        "index script ref script walk\n", "type script 5\n",
        "index script by its full name ref script walk\n", "type script by its full name 5\n",
        "index built-in ref script sqrt\n", "type built-in 5\n",
        "index built-in named with @@ -1\n", "type built-in named with @@ -1\n",
        "index room ref room r_one\n", "type room 3\n",
        "index tile set before room ref tileset ts_grass\n", "type tile set before room 13\n",
        "index room before shader ref room r_two\n", "type room before shader 3\n",
        "index shader ref shader sh_one\n", "type shader 8\n",
        "index sequence ref sequence seq_run\n", "type sequence 9\n",
        "index shader before sequence ref shader sh_one\n", "type shader before sequence 8\n",
        "index deleted path -1\n", "type deleted path -1\n",
        "index nothing -1\n", "type nothing -1\n",
        "index empty -1\n", "type empty -1\n",
        "index number as text -1\n", "type number as text -1\n",
        "index asset reference 1\n", "type asset reference 1\n",
        "index instance reference -1\n", "type instance reference -1\n",
        "ids 0 [ ref object thing,ref object o_other ]\n",
        "ids 1 [ ref sprite thing,ref sprite s_only ]\n",
        "ids 2 [  ]\n",
        "ids 3 [ ref room r_one,ref room ts_grass,ref room r_two ]\n",
        "ids 4 [ ref path abs ]\n",
        "ids 5 [ ref script walk ]\n",
        "ids 6 [  ]\n", "ids 7 [  ]\n", "ids 8 [ ref shader sh_one,ref shader r_two ]\n", "ids 9 [ ref sequence seq_run,ref sequence sh_one ]\n", "ids 11 [  ]\n", "ids 12 [  ]\n",
        "ids 13 [ ref tileset ts_grass ]\n", "ids 99 [  ]\n", "ids -1 [  ]\n"}))
        << r.output;
}

} // namespace
} // namespace asset_lookup_game_test
