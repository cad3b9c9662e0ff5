// The room built-ins seen from a game run by the vantor program: room
// existence and names, room_get_info of a written room (views, placed
// instances, layers with their elements and packed tiles) against a JSON
// file read by python3, the size, view and camera setters, the room list's
// own operations (add, duplicate, assign, instance entries) and the errors.
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace room_builtins_game_test {
namespace {

// Writes one small world to a game file, runs it headless with an init script chosen by the test,
// and judges the run by its exit code and its printed "label value" lines. RunGame writes the same
// objects and rooms for each script, so scripts name rooms by fixed index: 0 is r_main, 1 r_plain,
// 2 the empty slot, 3 r_last. The free functions after the class only put instruction text
// together; nothing happens until RunGame starts the program on it. Printed picks a value back out
// of the output, and Differences has four such values compared as JSON.
class RoomBuiltinsGame : public VantorGameTest {
protected:
    // Objects o_a (sprite 3) and o_b; rooms r_main (a view, two placed
    // instances, layers), r_plain, an empty slot, r_last.
    VantorRunResult RunGame(const std::string& init, int32_t lastInstanceId = 100100)
    {
        CGameWriter writer;
        Vantor_AddInit(writer, init);
        CWorldWriter world;
        WriterObject a, b;
        a.name = "o_a";
        // Sprite 3 has the same number as room r_last. A sprite reference taken from o_a therefore
        // carries an index that would be a good room, and only its kind can make a room built-in
        // turn it down.
        a.sprite = 3;
        b.name = "o_b";
        world.objects = {a, b};
        WriterRoom main;
        main.name = "r_main";
        main.width = 320;
        main.height = 200;
        main.persistent = true;
        main.flags = 1;   // views enabled
        WriterView view;
        view.x = 8;
        view.y = 16;
        view.w = 160;
        view.h = 100;
        view.px = 1;
        view.py = 2;
        view.pw = 320;
        view.ph = 200;
        view.object = 1;
        main.views = {view};
        WriterInstance i1, i2;
        i1.x = 10;
        i1.y = 20;
        i1.id = 100001;
        i2.x = 30;
        i2.y = 40;
        i2.object = 1;
        i2.id = 100002;
        // The first instance keeps the writer's defaults while this one sets scale, angle and
        // colour, so the described room holds both cases.
        i2.scaleX = 2;
        i2.angle = 90;
        i2.colour = 0x80FF0000u;
        main.instances = {i1, i2};
        WriterLayer tiles, instances, empty;
        tiles.name = "Tiles";
        tiles.id = 7;
        tiles.kind = 4;
        tiles.depth = 100;
        tiles.width = tiles.height = 2;
        tiles.tileSet = 0;
        // The run has to fill the layer exactly: 2 wide by 2 high is four cells. A change to the
        // layer's size needs a new run and new expected tiles in room_info.json.
        tiles.packedCells = {0x83, 5, 0, 0, 0};   // one run: the word 5, four times
        instances.name = "Instances";
        instances.id = 8;
        instances.kind = 2;
        instances.depth = 0;
        // These are the ids given to i1 and i2 above; the layer names its instances by id, so both
        // places must change together.
        instances.instances = {100001, 100002};
        empty.name = "Nothing";
        empty.id = 9;
        empty.depth = 200;
        main.layers = {instances, tiles, empty};
        WriterRoom plain, hole, last;
        plain.name = "r_plain";
        // The empty slot still takes up index 2. That keeps r_last at 3 and makes the table four
        // entries long, which is why the first room added at run time is number 4.
        hole.empty = true;
        last.name = "r_last";
        world.rooms = {main, plain, hole, last};
        writer.header.roomOrder = {0, 1, 3};
        // The default of 100100 lies above both placed ids, 100001 and 100002. A caller passes a
        // smaller number to get a header that lags behind them.
        writer.header.lastInstanceId = lastInstanceId;
        world.WriteTo(writer);
        return run({"-game", saveGame(writer), "-headless"});
    }

    // The JSON text printed after "label " in the output.
    static std::string Printed(const VantorRunResult& r, const std::string& label)
    {
        // The newline in front and the space behind keep a label from matching inside a line or as
        // the start of a longer label. It also means a label on the very first line of output is
        // not found.
        const size_t at = r.output.find("\n" + label + " ");
        if (at == std::string::npos) return "";
        // Skips the newline, the label and the space: for "plain" that is 5 + 2 = 7 characters. If
        // no newline follows, the count passed to substr is too large and is cut at the end of the
        // text.
        const size_t start = at + label.size() + 2;
        return r.output.substr(start, r.output.find('\n', start) - start);
    }

    // python3 reads the printed texts and the expected file and names every
    // difference (nothing when they agree). json_stringify orders members by
    // its own hashing, so members are compared by name.
    std::string Differences(const VantorRunResult& r)
    {
        const std::string got = dir + "/got.json";
        // A label that was not printed leaves nothing after its colon, so the file is no longer
        // JSON and python3 fails instead of comparing less. The unnamed stream closes at the end
        // of the statement, so the text is on disk before the script reads it.
        std::ofstream(got) << "{\"whole\":" << Printed(r, "whole") << ",\"room_only\":" << Printed(r, "room_only")
                           << ",\"layers_no_elements\":" << Printed(r, "layers_no_elements") << ",\"plain\":" << Printed(r, "plain")
                           << "}";
        // Only "whole" and "room_only" are taken from the expected file; the other two are derived
        // from them here, so a new room key needs adding there alone. Python counts 1, 1.0 and
        // True as equal, so the way a number or flag is printed does not matter, but the order
        // inside arrays does. Differences are printed and leave the exit status at 0.
        std::ofstream(dir + "/check.py") << R"(import json, sys
got = json.load(open(sys.argv[1]))
want = json.load(open(sys.argv[2]))
# Without views, instances and elements: the room keys and the layers.
want["layers_no_elements"] = dict(want["room_only"], layers=[{k: v for k, v in l.items() if k != "elements"}
                                                           for l in want["whole"]["layers"]])
want["plain"] = dict(want["room_only"], width=640, height=480, persistent=False, enableViews=False, layers=0, instances=0)
for key in want:
    if got.get(key) != want[key]:
        print(key, json.dumps(got.get(key)), "\nexpected", json.dumps(want[key]))
)";
        const std::string out = dir + "/check.txt";
        // Error output goes to the same file, so a python3 traceback comes back to the caller as
        // if it were a difference.
        const std::string cmd = "/usr/bin/python3 '" + dir + "/check.py' '" + got + "' " VANTOR_SOURCE_DIR
                                "/tests/Host/Main/room_info.json > '" + out + "' 2>&1";
        // A non-zero status means the script itself broke off, for example on text that is not
        // JSON. The check does not stop the function, so the traceback is still read and shown.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return Vantor_ReadFile(out);
    }
};

std::string Int(int n) { return KvlText_PushInt(n); }
std::string Text(const std::string& s) { return KvlText_PushText(s); }
// Leaves the call's result on the stack, ready to be an argument of another call or the value of
// Show.
std::string Call(const std::string& f, const std::vector<std::string>& args = {}) { return KvlText_Call(f, args); }
// For calls made only for their effect: the result is popped, so that it does not stay on the
// stack under the code that follows.
std::string Do(const std::string& f, const std::vector<std::string>& args = {}) { return Call(f, args) + KvlText_Op("popz.v"); }
std::string Show(const std::string& label, const std::string& value) { return KvlText_Show(label, value); }
std::string Json(const std::string& value) { return Call("json_stringify", {value}); }
std::string Global(const std::string& name) { return KvlText_Op("push.v", "global.$" + name + "$"); }
std::string SetGlobal(const std::string& name, const std::string& value) { return value + KvlText_Op("pop.v.v", "global.$" + name + "$"); }

// The members of the struct value pushed, one "label value" line each.
std::string Members(const std::string& label, const std::string& value, const std::vector<std::string>& keys)
{
    // The struct is kept in a global so that the code producing it runs once, however many keys
    // are read. Each use overwrites the same global. Label "sized" with key "width" prints a line
    // such as "sized.width 300".
    std::string code = value + KvlText_Op("pop.v.v", "global.$info$");
    for (const std::string& k : keys) code += Show(label + "." + k, Call("variable_struct_get", {Global("info"), Text(k)}));
    return code;
}

TEST_F(RoomBuiltinsGame, RoomInfoDescribesTheWrittenRoom)
{
    // The numbers after the room switch parts of the description off: views, instances, layers,
    // then layer elements. Three zeros leave the bare room keys, and 0, 0, 1, 0 keeps the layers
    // without their elements. For r_plain only the views are left out, and its missing layers and
    // instances are expected as 0, not as empty arrays.
    const std::string init = ".code kvl_Script_init\n" +
        Show("whole", Json(Call("room_get_info", {Int(0)}))) +
        Show("room_only", Json(Call("room_get_info", {Int(0), Int(0), Int(0), Int(0)}))) +
        Show("layers_no_elements", Json(Call("room_get_info", {Int(0), Int(0), Int(0), Int(1), Int(0)}))) +
        Show("plain", Json(Call("room_get_info", {Int(1), Int(0)}))) +
        Show("view_object", Call("typeof", {Call("variable_struct_get",
                                                  {Call("array_get", {Call("variable_struct_get", {Call("room_get_info", {Int(0)}), Text("views")}), Int(0)}),
                                                   Text("object")})})) +
        Show("hole", Call("typeof", {Call("room_get_info", {Int(2)})})) + KvlText_GameEnd(0);
    const VantorRunResult r = RunGame(init);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Differences(r), "") << r.output;
    // The view's followed object is an int64 holding the tag and the index.
    EXPECT_NE(r.output.find("\nview_object int64\n"), std::string::npos) << r.output;
    // The empty slot lies inside the table, so asking about it gives undefined; an index outside
    // the table, such as -1, raises an error instead.
    EXPECT_NE(r.output.find("\nhole undefined\n"), std::string::npos) << r.output;
}

TEST_F(RoomBuiltinsGame, SettersAndRoomListOperations)
{
    // One script in which later lines depend on earlier ones. Room 1 gets its size before it is
    // assigned to itself, so a lost value would show. The copy of room 0 is made while that room
    // has two entries; room 0 then goes to three and to none, and the copy must still have two.
    // Views run from 0 to 7, so view 8 is a bad one. The assignment from the empty slot comes last
    // because its error ends the run.
    const std::string init = ".code kvl_Script_init\n" +
        Show("exists", Call("room_exists", {Int(3)})) + Show("exists_hole", Call("room_exists", {Int(2)})) +
        Show("exists_negative", Call("room_exists", {Int(-1)})) +
        Show("exists_sprite_ref", Call("room_exists", {Call("object_get_sprite", {Int(0)})})) +
        Show("name", Call("room_get_name", {Int(3)})) + Show("name_past", Call("room_get_name", {Int(99)})) +
        Do("room_set_width", {Int(1), Int(300)}) + Do("room_set_height", {Int(1), Int(150)}) +
        Do("room_set_persistent", {Int(1), Int(1)}) + Do("room_set_view_enabled", {Int(1), Int(1)}) +
        Members("sized", Call("room_get_info", {Int(1), Int(0), Int(0), Int(0)}), {"width", "height", "persistent", "enableViews"}) +
        Do("room_set_viewport", {Int(1), Int(2), Int(1), Int(10), Int(20), Int(30), Int(40)}) +
        Do("room_set_viewport", {Int(1), Int(8), Int(1), Int(50), Int(50), Int(50), Int(50)}) +
        Show("viewport", Call("room_get_viewport", {Int(1), Int(2)})) +
        Show("viewport_bad_view", Call("room_get_viewport", {Int(1), Int(8)})) +
        Show("viewport_hole", Call("room_get_viewport", {Int(2), Int(0)})) +
        Do("room_set_camera", {Int(1), Int(3), Int(77)}) + Show("camera", Call("room_get_camera", {Int(1), Int(3)})) +
        Show("camera_bad_view", Call("room_get_camera", {Int(1), Int(-1)})) +
        Show("background", Call("room_set_background_colour", {Int(1), Int(255), Int(1)})) +
        SetGlobal("added", Call("room_add")) + Show("added", Global("added")) +
        Show("entry", Call("room_instance_add", {Global("added"), Int(5), Int(6), Int(1)})) +
        Members("added", Call("array_get", {Call("variable_struct_get", {Call("room_get_info", {Global("added")}), Text("instances")}), Int(0)}),
                {"x", "y", "object_index", "xscale", "colour"}) +
        SetGlobal("copy", Call("room_duplicate", {Int(0)})) + Show("copy", Global("copy")) +
        Show("copy_width", Call("variable_struct_get", {Call("room_get_info", {Global("copy")}), Text("width")})) +
        Show("duplicate_hole", Call("room_duplicate", {Int(2)})) +
        // A room assigned to itself stays as it was.
        Do("room_assign", {Int(1), Int(1)}) +
        Members("self_assigned", Call("room_get_info", {Int(1), Int(0), Int(0), Int(0)}), {"width", "height", "persistent"}) +
        Show("self_assigned_name", Call("room_get_name", {Int(1)})) +
        Do("room_assign", {Int(3), Int(0)}) + Show("assigned_name", Call("room_get_name", {Int(3)})) +
        Show("assigned_width", Call("variable_struct_get", {Call("room_get_info", {Int(3)}), Text("width")})) +
        // An entry added to a room of the file, then every entry dropped.
        Show("file_entry", Call("room_instance_add", {Int(0), Int(1), Int(2), Int(0)})) +
        Show("file_entries", Call("array_length", {Call("variable_struct_get", {Call("room_get_info", {Int(0)}), Text("instances")})})) +
        Do("room_instance_clear", {Int(0)}) +
        Show("cleared", Call("variable_struct_get", {Call("room_get_info", {Int(0)}), Text("instances")})) +
        Show("copy_still", Call("array_length", {Call("variable_struct_get", {Call("room_get_info", {Global("copy")}), Text("instances")})})) +
        Do("room_assign", {Int(1), Int(2)}) + KvlText_GameEnd(0);
    const VantorRunResult r = RunGame(init);
    // Added rooms are named after their index: slots 0 to 3 are taken, so 4 and then 5. Assigning
    // room 0 to room 3 brings the width of 320 but leaves the name r_last. The instance ids are
    // left open here.
    EXPECT_TRUE(Vantor_InOrder(r.output, {
        "exists 1", "exists_hole 0", "exists_negative 0", "exists_sprite_ref 0", "name r_last", "name_past <undefined>",
        "sized.width 300", "sized.height 150", "sized.persistent 1", "sized.enableViews 1",
        "viewport [ 1,10,20,30,40 ]", "viewport_bad_view [ 0,0,0,0,0 ]", "viewport_hole [ 0,0,0,0,0 ]",
        "camera 77", "camera_bad_view -1", "background 0",
        "added ref room __newroom4", "entry ref instance ", "added.x 5", "added.y 6", "added.object_index o_b",
        "added.xscale 1", "added.colour 4294967295",
        "copy ref room __newroom5", "copy_width 320", "duplicate_hole ref room -1",
        "self_assigned.width 300", "self_assigned.height 150", "self_assigned.persistent 1", "self_assigned_name r_plain",
        "assigned_name r_last", "assigned_width 320",
        "file_entry ref instance ", "file_entries 3", "cleared 0", "copy_still 2",
        "Error assigning a room."}))
        << r.output;
    // The script's closing game end asks for exit code 0, so a non-zero code shows that the error
    // stopped the run before it.
    EXPECT_NE(r.exitCode, 0);
}

// A header whose last id lags behind the ids its rooms place: ids handed out
// at run time still start above every placed one.
TEST_F(RoomBuiltinsGame, HandedOutIdsStartAboveEveryPlacedIdWhenTheHeaderLags)
{
    // The header says 100000, but r_main places 100001 and 100002, so the next free id is 100003.
    // The entry goes into r_plain, which places nothing, so the highest id has to come from the
    // other rooms too.
    const VantorRunResult r = RunGame(".code kvl_Script_init\n" +
                                          Show("entry", Call("room_instance_add", {Int(1), Int(5), Int(6), Int(0)})) +
                                          KvlText_GameEnd(0),
                                      100000);
    EXPECT_TRUE(Vantor_InOrder(r.output, {"entry ref instance 100003"})) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// An index outside the room table is the invalid-reference error naming the
// built-in and the argument; a value of another kind is the type error.
TEST_F(RoomBuiltinsGame, BadRoomArgumentsRaise)
{
    // The "max" in the message is the number of slots, not the last good index: with four slots, 4
    // itself is refused and 3 is the highest allowed. Arguments are counted from 1, so the source
    // room of room_assign is argument 2.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {Do("room_set_width", {Int(99), Int(1)}), "room_set_width argument 1 invalid reference to (room) - requested 99 max is 4"},
        {Do("room_get_info", {Int(-1)}), "room_get_info argument 1 invalid reference to (room) - requested -1 max is 4"},
        {Do("room_get_viewport", {Call("object_get_sprite", {Int(0)}), Int(0)}),
         "room_get_viewport argument 1 incorrect type (sprite) expecting a room"},
        {Do("room_assign", {Int(0), Int(4)}), "room_assign argument 2 invalid reference to (room) - requested 4 max is 4"},
    };
    for (const auto& [code, text] : rows) {
        // Each row needs a run of its own, since the first error ends the game. If the call did
        // not raise, the game end after it would give exit code 0 and the last check would fail.
        const VantorRunResult r = RunGame(".code kvl_Script_init\n" + code + KvlText_GameEnd(0));
        EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
        EXPECT_NE(r.exitCode, 0) << text;
    }
}
} // namespace
} // namespace room_builtins_game_test
