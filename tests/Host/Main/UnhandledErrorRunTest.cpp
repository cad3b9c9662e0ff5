// A game whose script raises an error nothing handles, in the middle of its
// frames: the error is reported, the game ends the way a game end does
// (modules, graphics device and window shut down) and the process returns the
// error's exit code, with no signal, every time. The graphics device's own
// threads are still at work when the error comes; an end that tore the
// process down around them crashed in some runs only, so each game runs
// several times, several at once.
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

struct FailingFrame {
    const char* name;
    int event;       // EVENT_STEP or EVENT_DRAW: where the error is raised
    int frame;       // in which frame (counted by the Step event, from 1)
    bool handled;    // an exception_unhandled_handler is set in the Create event
    int exitCode;
};

const FailingFrame kFailingFrames[] = {
    {"step, second frame", EVENT_STEP, 2, false, 1},
    {"draw, first frame", EVENT_DRAW, 1, false, 1},
    {"draw, second frame", EVENT_DRAW, 2, false, 1},
    {"draw, fifth frame", EVENT_DRAW, 5, false, 1},
    // The handler's result is the exit code, and no report is shown.
    {"draw, second frame, handler returns 3", EVENT_DRAW, 2, true, 3},
};

// Runs of each game; the runs of all games go in batches of this many at once.
constexpr int kRunsPerGame = 2;
constexpr int kRunsAtOnce = 5;

// ds_list_add on a list that was never made.
std::string missingListAdd()
{
    return KvlText_Call("ds_list_add", {KvlText_PushInt(999), KvlText_PushInt(1)}) + KvlText_Op("popz.v");
}

std::vector<uint8_t> failingGame(const FailingFrame& c)
{
    CGameWriter w;
    const std::string handler = ".code on_unhandled\n" + KvlText_Say("handled") + KvlText_PushInt(3) + KvlText_Op("ret.v");
    Vantor_AddInit(w, KvlText_ZeroGlobalInit("frames") + handler);
    const std::string failHere = KvlText_Unless("global.$frames$", "EQ", c.frame, "fine") + KvlText_Say("failing") +
                                 missingListAdd() + KvlText_Say("went on") + "fine:\n";
    std::string create = ".code thing_create\n";
    if (c.handled)
        create += KvlText_Call("exception_unhandled_handler", {KvlText_Op("push.i", "&on_unhandled") + KvlText_Op("conv.i.v")}) +
                  KvlText_Op("popz.v");
    // The game ends by itself three frames after the error's frame, should
    // the error not end it.
    const std::string step = ".code thing_step\n" + KvlText_AddOne("global.$frames$") +
                             (c.event == EVENT_STEP ? failHere : "") +
                             KvlText_Unless("global.$frames$", "EQ", c.frame + 3, "running") + KvlText_GameEnd(0) +
                             "running:\n" + KvlText_Op("exit.i");
    const std::string draw = ".code thing_draw\n" + (c.event == EVENT_DRAW ? failHere : "") + KvlText_Op("exit.i");
    WriterObject thing = Vantor_CreateStepObject(w, "o_thing", create + KvlText_Op("exit.i") + step + draw);
    thing.events.push_back({EVENT_DRAW, 0, thing.events[1].code + 1});
    Vantor_AddOneRoom(w, {thing});
    return w.Build();
}

class UnhandledErrorRunTest : public VantorGameTest {};

} // namespace

TEST_F(UnhandledErrorRunTest, AnErrorInAFrameEndsEveryRunWithItsExitCode)
{
    struct Run {
        const FailingFrame* c;
        std::string game, folder;
        pid_t pid = -1;
    };
    std::vector<Run> runs;
    for (const FailingFrame& c : kFailingFrames) {
        const std::string game = Vantor_WriteFile(dir, "game" + std::to_string(&c - kFailingFrames) + ".win", failingGame(c));
        for (int i = 0; i < kRunsPerGame; ++i) {
            Run r{&c, game, dir + "/run" + std::to_string(runs.size())};
            ASSERT_EQ(mkdir(r.folder.c_str(), 0755), 0);
            runs.push_back(r);
        }
    }
    for (size_t first = 0; first < runs.size(); first += kRunsAtOnce) {
        const size_t last = std::min(runs.size(), first + kRunsAtOnce);
        for (size_t i = first; i < last; ++i) runs[i].pid = Vantor_Start(runs[i].folder, {"-game", runs[i].game});
        for (size_t i = first; i < last; ++i) {
            int status = 0;
            waitpid(runs[i].pid, &status, 0);
            const VantorRunResult r = Vantor_Result(runs[i].folder, status);
            const FailingFrame& c = *runs[i].c;
            SCOPED_TRACE(c.name);
            EXPECT_FALSE(r.signalled) << r.output;
            EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
            // Nothing after the failing call ran, and a sanitizer found nothing.
            EXPECT_TRUE(Vantor_InOrder(r.output, {"Entering main loop.", "failing\n"})) << r.output;
            EXPECT_EQ(r.output.find("went on"), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find("###game_end###"), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find("runtime error:"), std::string::npos) << r.output;
            // The program's last line, written once the runtime is shut down
            // and the entry point is about to return.
            const char* const ended = "Unsetting previous scheduler resolution";
            if (c.handled) {
                EXPECT_TRUE(Vantor_InOrder(r.output, {"failing\n", "handled\n", ended})) << r.output;
                EXPECT_EQ(r.output.find("ERROR!!! :: "), std::string::npos) << r.output;
            } else {
                EXPECT_TRUE(Vantor_InOrder(r.output, {"failing\n", "ERROR!!! :: ", "ds_list_add", ended})) << r.output;
            }
        }
    }
}
