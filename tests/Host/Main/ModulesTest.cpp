// The module list as start-up, a game's end and shutdown walk it.
#include "Files/Host/Main/Modules.h"
#include "Files/Host/TimeSource/TimeSource.h"
#include "Files/World/BuiltinVariables.h"

#include <gtest/gtest.h>
#include <string>

namespace modules_test {
namespace {

int IndexOf(const std::string& name)
{
    for (int i = 0; i < Modules_Count(); ++i)
        if (name == Modules_Get(i).name) return i;
    return -1;
}

TEST(Modules, ListIsInLadderOrderWithTheLoaderBeforeTheWorld)
{
    ASSERT_GE(Modules_Count(), 5);
    for (int i = 1; i < Modules_Count(); ++i)
        EXPECT_LE(Modules_Get(i - 1).rung, Modules_Get(i).rung) << Modules_Get(i).name << " comes before a lower rung";
    // Rooms point into the game file: the loader's shutdown has to come after the world's.
    EXPECT_LT(IndexOf("GameData"), IndexOf("World"));
    // Call_later sources made by rooms' end events go at the same game end.
    EXPECT_LT(IndexOf("TimeSource"), IndexOf("World"));
    EXPECT_LT(IndexOf("Script"), IndexOf("TimeSource"));
}

// Init, shutdown and init again through the records: each module's state
// is there after init, gone after shutdown, and the same again after the
// second init.
TEST(Modules, InitAndShutdownWalkEveryRecordOfTheRungsAsked)
{
    RuntimeSettings settings;
    settings.headless = true;
    Modules_Init(kRungHostServices, kRungGame, settings);
    for (int i = 0; i < Modules_Count(); ++i) EXPECT_EQ(Modules_IsStarted(i), Modules_Get(i).rung <= kRungGame);
    ASSERT_NE(TimeSource_Root(0), nullptr);
    const int rows = g_VarNames.builtinCount;
    EXPECT_GT(rows, 0);

    // A second init of started modules starts nothing twice.
    TimeSource* root = TimeSource_Root(0);
    Modules_Init(kRungHostServices, kRungGame, settings);
    EXPECT_EQ(TimeSource_Root(0), root);

    Modules_Shutdown();
    for (int i = 0; i < Modules_Count(); ++i) EXPECT_FALSE(Modules_IsStarted(i));
    EXPECT_EQ(TimeSource_Root(0), nullptr);
    EXPECT_EQ(g_VarNames.builtinCount, 0);

    Modules_Init(kRungHostServices, kRungGame, settings);
    EXPECT_NE(TimeSource_Root(0), nullptr);
    EXPECT_EQ(g_VarNames.builtinCount, rows);
    Modules_Shutdown();
}

} // namespace
} // namespace modules_test
