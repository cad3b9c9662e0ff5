// What modules reach of one another once start-up is done, seen from inside
// a running game's frame: instance geometry reads the sprite mask table.
#include "Files/Host/Main/CommandLine.h"
#include "Files/World/SpriteMask.h"
#include "Files/Host/Main/GameFlow.h"
#include "Files/Host/Main/MainLoop.h"
#include "Files/Host/Main/WinMain.h"
#include "Files/Script/Error.h"
#include "Files/World/InstanceGeometry.h"
#include "Platform/Window/Window.h"
#include "tests/support/GameWriter.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace startup_hooks_test {
namespace {

const SpriteMask* s_seenThroughInstances = nullptr;
// Starts as a non-null address that is no real mask, so a null at the end shows that the hook ran
// and slot 4 was looked up. It is only compared, never dereferenced.
const SpriteMask* s_seenMissing = reinterpret_cast<const SpriteMask*>(1);

// Runs inside the frame loop and leaves its findings in the two statics, which the test checks
// once WinMain has returned.
void StepHook(uint8_t*)
{
    auto* m = new SpriteMask;
    m->width = m->height = 8;
    // The edges are inclusive: 8 columns run from 0 to 7.
    m->right = m->bottom = 7;
    m->frameCount = 1;
    SpriteMask_Set(3, m);
    s_seenThroughInstances = InstanceGeometry_Sprite(3);
    s_seenMissing = InstanceGeometry_Sprite(4);
    // Ends the game from within, so that WinMain returns to the test.
    Room_SetPending(ROOM_PENDING_GAME_END);
}

TEST(StartupHooks, InstanceGeometryReadsTheSpriteTable)
{
    // A writable array, because mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/vantor-startuphooks-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    // The program moves '@' files of its working folder: run it in ours.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(root.c_str()), 0);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    const std::string game = root + "/hooks.win";
    {
        CGameWriter writer;
        writer.header.name = "Hooks";
        const std::vector<uint8_t> bytes = writer.Build();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // WinMain opens it.
        std::ofstream(game, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Frames run only when not headless.
    CommandLine_Switches().headless = false;
    s_seenThroughInstances = nullptr;
    Message_ClearQueue();
    MainLoop_SetStepHook(StepHook);
    std::vector<std::string> args = {"vantor", "-game", game};
    // These pointers refer into the strings of args, which must stay unchanged during the run. The
    // closing null is not counted: argc is 3, argv holds 4 entries.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(WinMain(int(args.size()), argv.data()), 0);
    MainLoop_SetStepHook(nullptr);
    ASSERT_EQ(chdir(cwd), 0);

    // Stops the test on null, since the mask is dereferenced below.
    ASSERT_NE(s_seenThroughInstances, nullptr) << "no frame ran, or instances do not read the sprite table";
    EXPECT_EQ(s_seenThroughInstances, SpriteMask_Get(3));
    EXPECT_EQ(s_seenThroughInstances->right, 7);
    EXPECT_EQ(s_seenMissing, nullptr);
    SpriteMask_FreeAll();
    ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
}

} // namespace
} // namespace startup_hooks_test
