// JSON built-ins reached from a game run by the vantor program: json_parse and
// json_stringify registered at start-up, and the game option that lets text
// follow the JSON value.
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <string>

namespace {

class JsonGame : public VantorGameTest {
protected:
    // A game whose global initialiser prints json_stringify(json_parse(text)).
    VantorRunResult runRoundTrip(const char* text, bool trailingAllowed)
    {
        CGameWriter w;
        if (trailingAllowed) w.options.bits |= 1ull << 30;
        const std::string source = std::string(".code kvl_Script_init\n    push.s \"") + text +
                                   "\"\n    conv.s.v\n    call.i json_parse(1)\n    call.i json_stringify(1)\n"
                                   "    call.i show_debug_message(1)\n    popz.v\n    exit.i\n";
        Vantor_AddInit(w, source);
        return runGame(w, {"-headless"});
    }
};

} // namespace

TEST_F(JsonGame, ParseAndStringifyRunInAGame)
{
    const VantorRunResult r = runRoundTrip("[1,2.5,true,null,3000000000]", false);
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("\n[1.0,2.5,true,null,3000000000.0]\n")) << r.output;
}

TEST_F(JsonGame, TrailingTextFollowsTheGameOption)
{
    const VantorRunResult refused = runRoundTrip("[7] tail", false);
    EXPECT_NE(std::string::npos, refused.output.find("JSON parse error : extra characters at the end of JSON"))
        << refused.output;
    const VantorRunResult allowed = runRoundTrip("[7] tail", true);
    EXPECT_NE(std::string::npos, allowed.output.find("\n[7.0]\n")) << allowed.output;
}
