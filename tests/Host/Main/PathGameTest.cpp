// Paths of the game file seen from a game run by the vantor program: the
// PATH chunk fills the path table, an instance follows a game path to its
// End Of Path event, the path built-ins read and change paths, path
// references print their asset's name (or the index of a deleted path), and
// the motion planners find a route on a grid and step towards a goal, and
// tags of the file's TAGS chunk are found by name and added by reference.
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace path_game_test {
namespace {

class PathGame : public VantorGameTest {
protected:
    // Paths: p_line (0,0)-(30,40) straight and open, an empty slot, and
    // p_square, a smooth closed square of side 64 at precision 1. One object
    // o_walker, placed once at (100, 100): Create and End Of Path are the two
    // entries of the source.
    VantorRunResult RunGame(const std::string& source)
    {
        CGameWriter writer;
        const int code = Vantor_AddCode(writer, source, false);
        CWorldWriter world;
        WriterPath line, empty, square;
        line.name = "p_line";
        line.points = {{0, 0, 100}, {30, 40, 100}};
        empty.empty = true;
        square.name = "p_square";
        square.kind = 1;
        square.closed = 1;
        square.precision = 1;
        square.points = {{0, 0, 100}, {64, 0, 100}, {64, 64, 100}, {0, 64, 100}};
        world.paths = {line, empty, square};
        WriterObject walker;
        walker.name = "o_walker";
        walker.events = {{0, 0, code}, {7, 8, code + 1}};
        world.objects = {walker};
        WriterRoom room;
        room.name = "r_only";
        WriterInstance w;
        w.x = w.y = 100;
        w.id = 100001;
        room.instances = {w};
        Vantor_AddRoom(writer, world, room);
        WriterTags_Write(writer, {"round"}, {{(4 << 24) | 2, {"round"}}});
        return run({"-game", saveGame(writer)});
    }
};

std::string Num(double n) { return KvlText_Op("push.d", std::to_string(n)) + KvlText_Op("conv.d.v"); }
std::string Int(int n) { return KvlText_PushInt(n); }
std::string Global(const std::string& name) { return KvlText_Op("push.v", "global.$" + name + "$"); }
std::string SetGlobal(const std::string& name, const std::string& value)
{
    return value + KvlText_Op("pop.v.v", "global.$" + name + "$");
}

TEST_F(PathGame, GamePathsAreFollowedReadNamedAndPlanned)
{
    const std::string create =
        ".code walker_create\n" +
        KvlText_Show("length", KvlText_Call("path_get_length", {Int(0)})) +
        KvlText_Show("half way x", KvlText_Call("path_get_x", {Int(0), Num(0.5)})) +
        KvlText_Show("name", KvlText_Call("path_get_name", {Int(0)})) +
        KvlText_Show("empty slot exists", KvlText_Call("path_exists", {Int(1)})) +
        KvlText_Show("square points", KvlText_Call("path_get_number", {Int(2)})) +
        KvlText_Show("square half way y", KvlText_Call("path_get_y", {Int(2), Num(0.5)})) +
        KvlText_Show("square by name", KvlText_Call("asset_get_index", {KvlText_PushText("p_square")})) +
        KvlText_Show("square kind", KvlText_Call("asset_get_type", {KvlText_PushText("p_square")})) +
        SetGlobal("added", KvlText_Call("path_add")) +
        KvlText_Show("added", Global("added")) +
        KvlText_Call("path_delete", {Global("added")}) + KvlText_Op("popz.v") +
        KvlText_Show("deleted", Global("added")) +
        // A grid of 4 x 4 cells of 16 with column 1 blocked in rows 0 to 2:
        // the route from cell (0, 0) to (2, 0) goes round through row 3.
        SetGlobal("grid", KvlText_Call("mp_grid_create", {Int(0), Int(0), Int(4), Int(4), Int(16), Int(16)})) +
        KvlText_Call("mp_grid_add_rectangle", {Global("grid"), Int(16), Int(0), Int(16), Int(32)}) + KvlText_Op("popz.v") +
        SetGlobal("route", KvlText_Call("path_add")) +
        KvlText_Show("route found", KvlText_Call("mp_grid_path", {Global("grid"), Global("route"), Int(8), Int(8), Int(40),
                                                                   Int(8), Int(0)})) +
        KvlText_Show("route points", KvlText_Call("path_get_number", {Global("route")})) +
        KvlText_Show("route point 4 x", KvlText_Call("path_get_point_x", {Global("route"), Int(4)})) +
        KvlText_Show("route point 4 y", KvlText_Call("path_get_point_y", {Global("route"), Int(4)})) +
        KvlText_Show("step reached", KvlText_Call("mp_linear_step", {Int(130), Int(100), Int(10), Int(0)})) +
        KvlText_Show("stepped to x", KvlText_Op("push.v", "self.$x$")) +
        // Builders record the steps into a path and leave the instance where it was.
        KvlText_Show("linear route", KvlText_Call("mp_linear_path", {Global("route"), Int(130), Int(100), Int(10), Int(0)})) +
        KvlText_Show("linear points", KvlText_Call("path_get_number", {Global("route")})) +
        KvlText_Show("after building x", KvlText_Op("push.v", "self.$x$")) +
        KvlText_Show("factor below 1", KvlText_Call("mp_potential_path", {Global("route"), Int(130), Int(100), Int(10), Num(0.5),
                                                                           Int(0)})) +
        KvlText_Show("potential route", KvlText_Call("mp_potential_path", {Global("route"), Int(160), Int(100), Int(10), Int(2),
                                                                            Int(0)})) +
        KvlText_Show("potential length", KvlText_Call("path_get_length", {Global("route")})) +
        // A ds grid's values block the planning grid's cells: cell (3, 3)
        // blocked, column 1 free again.
        SetGlobal("values", KvlText_Call("ds_grid_create", {Int(4), Int(4)})) +
        KvlText_Call("ds_grid_set", {Global("values"), Int(3), Int(3), Int(1)}) + KvlText_Op("popz.v") +
        KvlText_Call("ds_grid_to_mp_grid", {Global("values"), Global("grid")}) + KvlText_Op("popz.v") +
        KvlText_Show("from ds (3, 3)", KvlText_Call("mp_grid_get_cell", {Global("grid"), Int(3), Int(3)})) +
        KvlText_Show("from ds (1, 0)", KvlText_Call("mp_grid_get_cell", {Global("grid"), Int(1), Int(0)})) +
        // Tags from the file, found by the asset's name, and added by reference.
        KvlText_Show("square is round", KvlText_Call("asset_has_tags", {KvlText_PushText("p_square"), KvlText_PushText("round")})) +
        KvlText_Show("line tagged", KvlText_Call("asset_add_tags", {KvlText_Call("asset_get_index", {KvlText_PushText("p_line")}),
                                                                     KvlText_PushText("round")})) +
        KvlText_Show("round paths", KvlText_Call("array_length", {KvlText_Call("tag_get_asset_ids", {KvlText_PushText("round"),
                                                                                                     Int(4)})})) +
        KvlText_Show("round assets", KvlText_Call("tag_get_assets", {KvlText_PushText("round")})) +
        KvlText_Call("path_start", {Int(0), Int(10), Int(0), Int(1)}) + KvlText_Op("popz.v") +
        KvlText_Show("start x", KvlText_Op("push.v", "self.$x$")) + KvlText_Op("exit.i");
    const std::string endOfPath =
        ".code walker_end_of_path\n" + KvlText_Show("end of path x", KvlText_Op("push.v", "self.$x$")) +
        KvlText_Show("end of path y", KvlText_Op("push.v", "self.$y$")) + KvlText_GameEnd(0) + KvlText_Op("exit.i");
    const VantorRunResult r = RunGame(create + endOfPath);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"length 50\n", "half way x 15\n", "name p_line\n", "empty slot exists 0\n",
                                          "square points 4\n", "square half way y 56\n", "square by name ref path p_square\n",
                                          "square kind 4\n", "added ref path __newpath3\n", "deleted ref path 3\n",
                                          "route found 1\n", "route points 9\n", "route point 4 x 24\n",
                                          "route point 4 y 56\n", "step reached 0\n", "stepped to x 110\n",
                                          "linear route 1\n", "linear points 3\n", "after building x 110\n",
                                          "factor below 1 0\n", "potential route 1\n", "potential length 50\n",
                                          "from ds (3, 3) -1\n", "from ds (1, 0) 0\n",
                                          "square is round 1\n", "line tagged 1\n", "round paths 2\n",
                                          "round assets [ \"p_square\",\"p_line\" ]\n", "start x 0\n", "end of path x 30\n", "end of path y 40\n"}))
        << r.output;
}

} // namespace
} // namespace path_game_test
