// The formatting, digest, type, date and collector built-ins reached from a game run by the
// vantor program: registered at start-up and called from game code.
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <string>

namespace {

class StdLibGame : public VantorGameTest {};

std::string PushText(const char* text) { return std::string("    push.s \"") + text + "\"\n    conv.s.v\n"; }
const char* kPrint = "    call.i show_debug_message(1)\n    popz.v\n";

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
