// A game whose global initialiser is a list of built-in calls, run by the
// vantor program (offscreen, on the software Vulkan device), with what it
// printed and the files it wrote.
#pragma once
#include "tests/support/ScriptText.h"
#include "tests/support/VantorRun.h"

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

inline const std::string kPeer = "/usr/bin/python3 " VANTOR_SOURCE_DIR "/tests/IO/image_peer.py";

// Buffer constants of the scripts.
inline const std::string kFixed = "0", kU8 = "1", kU32 = "5", kF32 = "8";

class ScriptedGame : public VantorGameTest {
protected:
    VantorRunResult result;
    std::map<std::string, std::string> printed;

    // prepare adds what the game holds besides the script (assets, pages).
    void Run(const Script& script, const std::function<void(CGameWriter&)>& prepare = {})
    {
        CGameWriter w;
        if (prepare) prepare(w);
        Vantor_AddInit(w, script.Text());
        result = runGame(w);
        for (const auto& [label, value] : Vantor_PrintedValues(result.output)) printed[label] = value;
    }

    // A call the game refuses: the calls of a case end in an error whose
    // message holds error.
    struct Refusal {
        std::string name;
        std::function<void(Script&)> calls;
        std::string error;
    };

    // Runs every case in one game, each inside a script try block that
    // prints the message of the error it raised, with cleanUp's calls after
    // each (each of them in a try block of its own) putting back what a case
    // may have changed. Once every case has run, the first case runs again
    // outside any try block: its error goes unhandled and its message reaches
    // the player's error report, which ends the game.
    void RunRefusals(const std::vector<Refusal>& cases, const std::vector<std::function<void(Script&)>>& cleanUp,
                     const std::function<void(CGameWriter&)>& prepare = {})
    {
        ASSERT_FALSE(cases.empty());
        Script all;
        for (size_t i = 0; i < cases.size(); ++i) {
            all.Try(cases[i].calls, "refusal" + std::to_string(i));
            for (const auto& calls : cleanUp) all.Try(calls);
        }
        all.Print("refusals", "string", {"'all run'"});
        cases[0].calls(all);
        all.Print("unhandled", "string", {"'went on'"});
        printed.clear();
        Run(all, prepare);
        EXPECT_FALSE(result.signalled) << result.output;
        EXPECT_EQ(printed["refusals"], "all run") << result.output;
        for (size_t i = 0; i < cases.size(); ++i) {
            const std::string& message = printed["refusal" + std::to_string(i)];
            EXPECT_NE(message.find(cases[i].error), std::string::npos) << cases[i].name << ": " << message;
        }
        // The unhandled error: reported after every case had run, and the
        // script did not go on past it.
        EXPECT_TRUE(Vantor_InOrder(result.output, {"refusals=all run", "ERROR!!! :: ", cases[0].error}))
            << cases[0].name << "\n" << result.output;
        EXPECT_EQ(printed.count("unhandled"), 0u) << result.output;
        EXPECT_NE(result.exitCode, 0) << result.output;
    }

    // A file the game wrote into its save area.
    std::string Written(const std::string& name)
    {
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.path().filename() == name) return e.path().string();
        return "";
    }
};

// An 8 x 4 surface filled from a buffer of opaque blue with two marked
// pixels: (1, 0) half-transparent red (alpha 0x80) and (6, 3) opaque green.
inline Script& FillSurface(Script& s, const std::string& surface)
{
    return s.Set(surface, "surface_create", {"8", "4"})
        .Set("b", "buffer_create", {"128", kFixed, "1"})
        .Do("buffer_fill", {"$b", "0", kU32, "4294901760", "128"})
        .Do("buffer_poke", {"$b", "4", kU32, "2147483903"})
        .Do("buffer_poke", {"$b", std::to_string((3 * 8 + 6) * 4), kU32, "4278255360"})
        .Do("buffer_set_surface", {"$b", "$" + surface, "0"});
}
