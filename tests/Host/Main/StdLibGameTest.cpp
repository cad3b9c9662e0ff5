// The formatting, digest, base64, type, date and collector built-ins reached from a game run by the
// vantor program: registered at start-up and called from game code.
#include "tests/StdLib/SecurePeer.h"
#include "tests/support/Command.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <string>

namespace {

// Runs small games built from instruction text in the vantor program and checks what they print.
// The helpers return pieces of that text, and a test joins them into code, hands it to a
// CGameWriter and compares the output of a headless run with the expected lines. A call takes its
// last argument from deepest in the stack, so hand-written pushes go in reverse, while the helpers
// taking an argument list read in call order. The last test runs one saved game twice and passes
// its state from one process to the next through files alone.
class StdLibGame : public VantorGameTest {};

// The text goes between the quotes without escaping, so it must hold no double quote. The
// conversion to a variable gives the value the form the calls here take as an argument.
std::string PushText(const char* text) { return std::string("    push.s \"") + text + "\"\n    conv.s.v\n"; }
// Expects one variable on top of the stack. The call consumes it and the pop drops the call's own
// result, so the stack ends one value lower and prints can follow one another.
const char* kPrint = "    call.i show_debug_message(1)\n    popz.v\n";

std::string Int(int n) { return KvlText_PushInt(n); }
std::string Text(const std::string& t) { return KvlText_PushText(t); }
std::string Global(const std::string& name) { return KvlText_Op("push.v", "global.$" + name + "$"); }
std::string SetGlobal(const std::string& name) { return KvlText_Op("pop.v.v", "global.$" + name + "$"); }
// For calls made only for their effect: the result is popped, because a value left behind would
// stay under the arguments of later calls.
std::string Do(const std::string& function, const std::vector<std::string>& args = {})
{
    return KvlText_Call(function, args) + KvlText_Op("popz.v");
}

} // namespace

TEST_F(StdLibGame, TextAndTypeBuiltinsRunInAGame)
{
    CGameWriter w;
    // The format is pushed last and so is argument 0; {0} is then a and {1} is b, which prints
    // b-a.
    std::string source = ".code kvl_Script_init\n";
    // string("{1}-{0}", "a", "b")
    source += PushText("b") + PushText("a") + PushText("{1}-{0}") + "    call.i string(3)\n" + kPrint;
    source += PushText("abc") + "    call.i md5_string_utf8(1)\n" + kPrint;
    // Three bytes fill one base64 group, so the result has no padding. The decode that follows
    // gets six characters: YWJj gives abc, and ZA, accepted without its padding, gives d.
    source += PushText("abc") + "    call.i base64_encode(1)\n" + kPrint;
    // A whole group decoded as a block, then a short one on its own.
    source += PushText("YWJjZA") + "    call.i base64_decode(1)\n" + kPrint;
    // typeof(is_string("x"))
    source += PushText("x") + "    call.i is_string(1)\n    call.i typeof(1)\n" + kPrint;
    // string_join_ext("+", string_split("a,b", ","))
    source += PushText(",") + PushText("a,b") + "    call.i string_split(2)\n" + PushText("+") +
              "    call.i string_join_ext(2)\n" + kPrint;
    // string_format(2.5, 4, 1)
    source += "    push.i.e 1\n    conv.i.v\n    push.i.e 4\n    conv.i.v\n    push.d 2.5\n    conv.d.v\n"
              "    call.i string_format(3)\n" + std::string(kPrint);
    // method(-16, angle_difference).length: a built-in's function value keeps its registered count
    source += "    push.i &angle_difference\n    conv.i.v\n" + Int(-16) + "    call.i method(2)\n" +
              KvlText_Op("push.v", "stacktop.$length$") + kPrint;
    // References read back name what their owners count: buffer slots of the buffer
    // table, instance ids up to the last one given.
    source += Do("buffer_create", {Int(16), Int(0), Int(1)});
    // The buffer just made holds slot 0, so that reference comes back as it was, while 99999 names
    // no slot and reads as -1. Instance 100000 is within the ids given out; 100001 is one beyond
    // and reads as -4.
    for (const char* text : {"ref buffer 0", "ref buffer 99999", "ref instance 100000", "ref instance 100001"})
        source += PushText(text) + "    call.i handle_parse(1)\n" + kPrint;
    source += "    exit.i\n";
    Vantor_AddInit(w, source);
    const VantorRunResult r = runGame(w, {"-headless"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    // One unbroken string checks the order and also that nothing else is printed between the
    // results. The number format pads the whole part to 4 places, so 2.5 comes out with three
    // spaces before it.
    EXPECT_NE(std::string::npos,
              r.output.find("\nb-a\n900150983cd24fb0d6963f7d28e17f72\nYWJj\nabcd\nbool\na+b\n   2.5\n1\n"
                                  "ref buffer 0\nref buffer -1\nref instance 100000\nref instance -4\n"))
        << r.output;
}

TEST_F(StdLibGame, DateAndCollectorBuiltinsRunInAGame)
{
    CGameWriter w;
    auto push = [](int v) { return "    push.i.e " + std::to_string(v) + "\n    conv.i.v\n"; };
    std::string source = ".code kvl_Script_init\n";
    // date_set_timezone(1); date_get_day_of_year(date_create_datetime(2024, 2, 29, 12, 0, 0))
    source += push(1) + "    call.i date_set_timezone(1)\n    popz.v\n";
    // Pushed from second back to year, the reverse of the call's order. The leap day is day 31 +
    // 29 = 60 of 2024.
    source += push(0) + push(0) + push(12) + push(29) + push(2) + push(2024) +
              "    call.i date_create_datetime(6)\n    call.i date_get_day_of_year(1)\n" + kPrint;
    // gc_get_target_frame_time(0)
    source += push(0) + "    call.i gc_get_target_frame_time(1)\n" + kPrint;
    source += "    exit.i\n";
    Vantor_AddInit(w, source);
    const VantorRunResult r = runGame(w, {"-headless"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    // The game never sets the target frame time, so 100 is the value it has from start-up.
    EXPECT_NE(std::string::npos, r.output.find("\n60\n100\n")) << r.output;
}

TEST_F(StdLibGame, ReflectionAndCloneRunInAGame)
{
    CGameWriter w;
    // The clone is stored before its hp is set to 7. The source must still read 5 afterwards,
    // which shows that the write did not reach the struct it was copied from.
    const std::string init =
        ".code kvl_Script_init\n" + KvlText_Op("call.i", "@@NewKVLObject@@(0)") + SetGlobal("s") +
        Do("variable_struct_set", {Global("s"), Text("hp"), Int(5)}) +
        KvlText_Show("hp", KvlText_Call("variable_struct_get", {Global("s"), Text("hp")})) +
        KvlText_Show("count", KvlText_Call("struct_names_count", {Global("s")})) +
        KvlText_Call("variable_clone", {Global("s")}) + SetGlobal("c") + Do("struct_set", {Global("c"), Text("hp"), Int(7)}) +
        KvlText_Show("source", KvlText_Call("struct_get", {Global("s"), Text("hp")})) +
        KvlText_Show("copy", KvlText_Call("struct_get", {Global("c"), Text("hp")})) +
        Do("variable_global_set", {Text("gv"), Int(3)}) +
        KvlText_Show("global", KvlText_Call("variable_global_get", {Text("gv")})) +
        KvlText_Show("global exists", KvlText_Call("variable_global_exists", {Text("gv")})) +
        KvlText_Show("dispose", KvlText_Call("variable_get_hash", {Text("@@Dispose@@")})) + KvlText_Op("exit.i");
    Vantor_AddInit(w, init);
    // The instance's own built-in x, a variable set by name, found through
    // the object index, and x read as a global.
    const std::string create =
        ".code thing_create\n" + KvlText_Show("inst x", KvlText_Call("variable_instance_exists", {Int(-1), Text("x")})) +
        Do("variable_instance_set", {Int(-1), Text("hp"), Int(4)}) +
        KvlText_Show("inst hp", KvlText_Call("variable_instance_exists", {Int(0), Text("hp")})) +
        KvlText_Show("inst get", KvlText_Call("variable_instance_get", {Int(0), Text("hp")})) +
        KvlText_Show("names", KvlText_Call("variable_instance_names_count", {Int(-1)})) +
        KvlText_Show("global x", KvlText_Call("variable_global_get", {Text("x")})) + KvlText_GameEnd(0) +
        KvlText_Op("exit.i");
    WriterObject thing;
    thing.name = "o_thing";
    // The instance checks run in a Create event because they need a running instance, which they
    // address as -1. The object is the only one in the game, so index 0 in the same code finds
    // that instance too.
    thing.events = {{EVENT_CREATE, 0, Vantor_AddCode(w, create, false)}};
    Vantor_AddOneRoom(w, {thing});
    const VantorRunResult r = runGame(w, {"-headless"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    // The built-in x exists on the instance but is not counted among its names: the count of 1 is
    // hp alone. Reading x as a global gives undefined, so the instance's x does not leak into the
    // globals.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"hp 5\n", "count 1\n", "source 5\n", "copy 7\n", "global 3\n",
                                          "global exists 1\n", "dispose -1\n", "inst x 1\n", "inst hp 1\n",
                                          "inst get 4\n", "names 1\n", "global x undefined\n"}))
        << r.output;
}

// The secure map saved by one process loads in another; python3 rebuilds the
// prefix for this machine and decodes the body; the buffer forms answer -2
// for a fixed buffer without room and -1 when read from past the start.
TEST_F(StdLibGame, SecureMapsSavedInOneProcessLoadInAnother)
{
    CGameWriter w;
    // The second map stays empty, so its file shows the prefix with the smallest body.
    const std::string save =
        KvlText_Call("ds_map_create") + SetGlobal("m") + Do("ds_map_add", {Global("m"), Text("a"), Int(1)}) +
        Do("ds_map_add", {Global("m"), Text("name"), Text("x")}) + Do("ds_map_secure_save", {Global("m"), Text("secure.dat")}) +
        KvlText_Call("ds_map_create") + SetGlobal("e") + Do("ds_map_secure_save", {Global("e"), Text("empty.dat")}) +
        KvlText_Say("saved") + KvlText_Op("exit.i");
    // Both buffers get the same map: the 16 bytes of type 0 cannot grow and are too few, while
    // type 1 can grow. Seeking by 0 with base 1 keeps the position where the save left it, so that
    // load fails; base 0 returns to the start, and the same data then loads with its 2 entries.
    const std::string load =
        // A map made first takes the id the saving process had.
        KvlText_Call("ds_map_create") + SetGlobal("first") + KvlText_Call("ds_map_secure_load", {Text("secure.dat")}) +
        SetGlobal("l") + KvlText_Show("loaded", Global("l")) +
        KvlText_Show("name", KvlText_Call("ds_map_find_value", {Global("l"), Text("name")})) +
        KvlText_Show("size", KvlText_Call("ds_map_size", {Global("l")})) +
        KvlText_Show("missing", KvlText_Call("ds_map_secure_load", {Text("nothing.dat")})) +
        KvlText_Call("buffer_create", {Int(16), Int(0), Int(1)}) + SetGlobal("small") +
        KvlText_Show("small", KvlText_Call("ds_map_secure_save_buffer", {Global("l"), Global("small")})) +
        KvlText_Call("buffer_create", {Int(64), Int(1), Int(1)}) + SetGlobal("b") +
        KvlText_Show("written", KvlText_Call("ds_map_secure_save_buffer", {Global("l"), Global("b")})) +
        Do("buffer_seek", {Global("b"), Int(0), Int(1)}) +
        KvlText_Show("past start", KvlText_Call("ds_map_secure_load_buffer", {Global("b")})) +
        Do("buffer_seek", {Global("b"), Int(0), Int(0)}) +
        KvlText_Show("from start", KvlText_Call("ds_map_size", {KvlText_Call("ds_map_secure_load_buffer", {Global("b")})})) +
        KvlText_Op("exit.i");
    // One game plays both parts. If secure.dat exists it jumps to the load label, otherwise it
    // falls into the save code, whose exit keeps the first process from loading its own file.
    Vantor_AddInit(w, ".code kvl_Script_init\n" + KvlText_Call("file_exists", {Text("secure.dat")}) +
                          KvlText_Op("conv.v.b") + KvlText_Op("bt", "load") + save + "load:\n" + load);
    const std::string game = saveGame(w);
    const VantorRunResult first = run({"-game", game, "-headless"});
    ASSERT_EQ(0, first.exitCode) << first.output;
    // Shows that the first run took the save branch and reached its end.
    ASSERT_NE(first.output.find("saved"), std::string::npos) << first.output;
    std::string secure, empty;
    // The search goes through all folders below data, so the test does not depend on where in
    // there the game puts its files.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir + "/data")) {
        if (e.path().filename() == "secure.dat") secure = e.path().string();
        if (e.path().filename() == "empty.dat") empty = e.path().string();
    }
    // Later steps read both files, so the test stops here if either is absent.
    ASSERT_FALSE(secure.empty() || empty.empty()) << first.output;
    // Starts as a failure, so a status that is never filled in cannot pass for 0.
    int status = -1;
    const std::string decoded = Command_Output(SecurePeer_Command("decode") + " '" + secure + "'", &status);
    EXPECT_EQ(status, 0) << decoded;
    // The integer 1 given to the map comes back as 1.0, since numbers are written as reals.
    EXPECT_EQ(decoded, "{\"a\": 1.0, \"name\": \"x\"}\n");
    const std::string emptyText = Vantor_ReadFile(empty);
    // 80 base64 characters are 20 whole groups, or 60 bytes, so the body starts on a group
    // boundary and prefix and body can be compared as text. The last 8 characters are the empty
    // map's body.
    EXPECT_EQ(emptyText.size(), 88u);
    EXPECT_EQ(emptyText.substr(80), "eyB9AA==");
    // Two maps with different contents share the prefix, so it does not depend on what is saved.
    EXPECT_EQ(emptyText.substr(0, 80), Vantor_ReadFile(secure).substr(0, 80));

    // The same game file again; only the files left by the first run make it take the load branch.
    const VantorRunResult second = run({"-game", game, "-headless"});
    EXPECT_EQ(0, second.exitCode) << second.output;
    // The loaded map has id 1 because the map made before it took 0.
    EXPECT_TRUE(Vantor_InOrder(second.output, {"loaded ref ds_map 1\n", "name x\n", "size 2\n", "missing ref ds_map -1\n",
                                               "small -2\n", "written 0\n", "past start ref ds_map -1\n", "from start 2\n"}))
        << second.output;
}
