// The formatting, digest, type, date and collector built-ins reached from a game run by the
// vantor program: registered at start-up and called from game code.
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <string>

namespace {

class StdLibGame : public VantorGameTest {};

std::string PushText(const char* text) { return std::string("    push.s \"") + text + "\"\n    conv.s.v\n"; }
const char* kPrint = "    call.i show_debug_message(1)\n    popz.v\n";

std::string Int(int n) { return KvlText_PushInt(n); }
std::string Text(const std::string& t) { return KvlText_PushText(t); }
std::string Global(const std::string& name) { return KvlText_Op("push.v", "global.$" + name + "$"); }
std::string SetGlobal(const std::string& name) { return KvlText_Op("pop.v.v", "global.$" + name + "$"); }
std::string Do(const std::string& function, const std::vector<std::string>& args = {})
{
    return KvlText_Call(function, args) + KvlText_Op("popz.v");
}

} // namespace

TEST_F(StdLibGame, TextAndTypeBuiltinsRunInAGame)
{
    CGameWriter w;
    std::string source = ".code kvl_Script_init\n";
    // string("{1}-{0}", "a", "b")
    source += PushText("b") + PushText("a") + PushText("{1}-{0}") + "    call.i string(3)\n" + kPrint;
    source += PushText("abc") + "    call.i md5_string_utf8(1)\n" + kPrint;
    source += PushText("abc") + "    call.i base64_encode(1)\n" + kPrint;
    // typeof(is_string("x"))
    source += PushText("x") + "    call.i is_string(1)\n    call.i typeof(1)\n" + kPrint;
    // string_join_ext("+", string_split("a,b", ","))
    source += PushText(",") + PushText("a,b") + "    call.i string_split(2)\n" + PushText("+") +
              "    call.i string_join_ext(2)\n" + kPrint;
    // string_format(2.5, 4, 1)
    source += "    push.i.e 1\n    conv.i.v\n    push.i.e 4\n    conv.i.v\n    push.d 2.5\n    conv.d.v\n"
              "    call.i string_format(3)\n" + std::string(kPrint);
    source += "    exit.i\n";
    Vantor_AddInit(w, source);
    const VantorRunResult r = runGame(w, {"-headless"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos,
              r.output.find("\nb-a\n900150983cd24fb0d6963f7d28e17f72\nYWJj\nbool\na+b\n   2.5\n"))
        << r.output;
}

TEST_F(StdLibGame, DateAndCollectorBuiltinsRunInAGame)
{
    CGameWriter w;
    auto push = [](int v) { return "    push.i.e " + std::to_string(v) + "\n    conv.i.v\n"; };
    std::string source = ".code kvl_Script_init\n";
    // date_set_timezone(1); date_get_day_of_year(date_create_datetime(2024, 2, 29, 12, 0, 0))
    source += push(1) + "    call.i date_set_timezone(1)\n    popz.v\n";
    source += push(0) + push(0) + push(12) + push(29) + push(2) + push(2024) +
              "    call.i date_create_datetime(6)\n    call.i date_get_day_of_year(1)\n" + kPrint;
    // gc_get_target_frame_time(0)
    source += push(0) + "    call.i gc_get_target_frame_time(1)\n" + kPrint;
    source += "    exit.i\n";
    Vantor_AddInit(w, source);
    const VantorRunResult r = runGame(w, {"-headless"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("\n60\n100\n")) << r.output;
}

TEST_F(StdLibGame, ReflectionAndCloneRunInAGame)
{
    CGameWriter w;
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
    thing.events = {{EVENT_CREATE, 0, Vantor_AddCode(w, create, false)}};
    Vantor_AddOneRoom(w, {thing});
    const VantorRunResult r = runGame(w, {"-headless"});
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"hp 5\n", "count 1\n", "source 5\n", "copy 7\n", "global 3\n",
                                          "global exists 1\n", "dispose -1\n", "inst x 1\n", "inst hp 1\n",
                                          "inst get 4\n", "names 1\n", "global x undefined\n"}))
        << r.output;
}
