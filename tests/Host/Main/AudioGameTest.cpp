// The audio library starts inside the game's preparation: on SDL's output
// when it opens, on the silent device when it does not, not at all under
// "-noaudio".
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <string>

namespace {
class AudioGame : public VantorGameTest {
protected:
    // A game whose one instance ends it in its Create event.
    // With frames (headless false) it ends at its 30th step instead, so the
    // output's thread has run for half a second whatever the machine's load.
    VantorRunResult runEnding(const std::vector<std::string>& args, const VantorEnv& env, bool headless = true)
    {
        CGameWriter writer;
        WriterObject object;
        object.name = "o_end";
        if (headless) {
            object.events = {{EVENT_CREATE, 0,
                              Vantor_AddCode(writer, ".code end_create\n" + KvlText_GameEnd(0) + KvlText_Op("exit.i"), false)}};
        } else {
            Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
            object.events = {{EVENT_STEP, 0,
                              Vantor_AddCode(writer, ".code end_step\n" + KvlText_CountTo("global.$steps$", 30, "wait") +
                                                         KvlText_GameEnd(0) + "wait:\n" + KvlText_Op("exit.i"),
                                             false)}};
        }
        Vantor_AddOneRoom(writer, {object});
        std::vector<std::string> all = {"-game", saveGame(writer)};
        if (headless) all.push_back("-headless");
        all.insert(all.end(), args.begin(), args.end());
        return run(all, 60, env);
    }
};

const char kFallback[] = "Warning: Could not initialize audio output device. Falling back to dummy device.";
const char kNote[] = "Note: No audio will be heard.";
} // namespace

TEST_F(AudioGame, StartUpOpensTheOutputFallsBackOrSkipsAudio)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        VantorEnv env;
        bool fallback;
    } cases[] = {
        // An unknown driver name: SDL's audio does not open.
        {"no driver", {}, {{"SDL_AUDIODRIVER", "none"}}, true},
        {"-noaudio", {"-noaudio"}, {{"SDL_AUDIODRIVER", "none"}}, false},
        {"disk driver", {}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "heard.raw"}}, false},
    };
    for (const Case& c : cases) {
        const bool disk = std::string(c.name) == "disk driver";
        const VantorRunResult r = runEnding(c.args, c.env, !disk);
        EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find("Audio_Init()"), std::string::npos) << c.name;
        if (c.fallback) {
            EXPECT_TRUE(Vantor_InOrder(r.output, {"Audio_Init()", kFallback, kNote, "Game_Prepare()"})) << c.name;
        } else {
            EXPECT_EQ(r.output.find(kFallback), std::string::npos) << c.name << "\n" << r.output;
        }
    }
    // The disk driver ran SDL's open and callback thread: it wrote what was mixed.
    struct stat st{};
    ASSERT_EQ(stat((dir + "/heard.raw").c_str(), &st), 0);
    EXPECT_GT(st.st_size, 0);
}
