// The script table the SCPT chunk fills, and the refusals of preparation.
#include "Files/GameData/GameFileInternal.h"
#include "Files/Script/ScriptLookup.h"
#include "tests/GameData/LoaderFixture.h"
#include "tests/GameData/SampleGame.h"
#include <cstring>
#include <gtest/gtest.h>

namespace scripts_test {
namespace {

// The tests write small games with SampleGame or the writer, load them, and compare the loader's
// script table with the script engine's own. The later ones go on to PrepareGame, which can refuse
// a game that loaded without complaint. Two of them put their own hooks into the host operations,
// which outlive a test, so they set the hooks back at the end and reset their static flags before
// they start.
TEST(Scripts, NamesIndicesAndEmptySlots)
{
    CGameWriter w = SampleGame(17);   // scripts 0 main, 1 helper
    w.AddEmptyScript();               // 2
    // Two scripts may share a code entry: this one uses code 1, as the helper does.
    w.AddScript("plain_name", 1);     // 3
    std::vector<uint8_t> f = w.Build();
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    ASSERT_EQ(g_GameScripts.count, 4u);
    EXPECT_STREQ(GameScripts_GetAssetName(0), "main");          // "kvl_Script_" dropped
    EXPECT_STREQ(GameScripts_GetAssetName(100000), "main");
    EXPECT_STREQ(GameScripts_GetAssetName(3), "plain_name");
    EXPECT_STREQ(GameScripts_GetAssetName(100003), "plain_name");
    EXPECT_STREQ(GameScripts_GetAssetName(-1), "<undefined>");
    EXPECT_STREQ(GameScripts_GetAssetName(4), "<undefined>");
    EXPECT_FALSE(GameScripts_Exists(2));
    EXPECT_STREQ(GameScripts_GetAssetName(2), "<undefined>");
    // The empty slot holds a placeholder text, but neither the name query nor the search treats it
    // as a script's name.
    EXPECT_STREQ(g_GameScripts.names[2], "Missing Func");
    EXPECT_EQ(GameScripts_FindIndexByName("Missing Func"), -1);
    EXPECT_EQ(GameScripts_FindIndexByName("plain_name"), 3);
    EXPECT_EQ(g_GameScripts.scripts[3].codeIndex, 1);
    // The script engine's table holds the same indices.
    EXPECT_EQ(Script_Count(), 4);
    // Lookups in the engine add 100000 to the slot, while the loader's own search above gives the
    // bare slot 3.
    EXPECT_EQ(Script_FindByName("main"), 100000);
    EXPECT_EQ(Script_FindByName("plain_name"), 100003);
    GameFile_Release();
}

TEST(Scripts, GameWithoutCodeIsRefusedAtPreparation)
{
    CGameWriter w(17);
    // The script names code entry 0, and the chunks that would hold it are removed below. Loading
    // accepts this; preparation gives the error with the script's full name.
    w.AddScript("kvl_Script_source", 0);
    w.RemoveChunk("CODE");
    w.RemoveChunk("FUNC");
    std::vector<uint8_t> f = w.Build();
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    EXPECT_FALSE(PrepareGame());
    EXPECT_NE(std::strstr(GameFile_LastError(), "COMPILATION ERROR in Script: kvl_Script_source"), nullptr)
        << GameFile_LastError();
    GameFile_Release();
}

bool s_ran;
// Stands in for running an initialiser: it only notes the call and reports success.
bool RecordRun(CCodeEntry*) { s_ran = true; return true; }

TEST(Scripts, GlobalInitialiserNamingMissingCodeIsRefused)
{
    CGameWriter w = SampleGame(17);
    w.AddGlobalInit(7);   // the game has two code entries
    std::vector<uint8_t> f = w.Build();
    GameDataHostOps ops = GameData_HostOps();
    ops.prepare = PrepareHooks{.runGlobalInit = RecordRun};
    GameData_SetHostOps(ops);
    s_ran = false;
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    EXPECT_FALSE(PrepareGame());
    // The bad entry is refused before any initialiser is started.
    EXPECT_FALSE(s_ran);
    EXPECT_NE(std::strstr(GameFile_LastError(), "GLOB chunk"), nullptr) << GameFile_LastError();
    ops.prepare = PrepareHooks();
    GameData_SetHostOps(ops);
    GameFile_Release();
}

bool s_ended;
int s_runs;
// Reports success but also ends the game, so the stop must come from the gameEnded hook and not
// from a failed run.
bool CountRun(CCodeEntry*) { ++s_runs; s_ended = true; return true; }
bool Ended() { return s_ended; }

TEST(Scripts, AnInitialiserThatEndsTheGameStopsTheRest)
{
    CGameWriter w = SampleGame(17);
    w.AddGlobalInit(1);
    w.AddGlobalInit(0);
    std::vector<uint8_t> f = w.Build();
    GameDataHostOps ops = GameData_HostOps();
    ops.prepare = PrepareHooks{.runGlobalInit = CountRun, .gameEnded = Ended};
    GameData_SetHostOps(ops);
    s_runs = 0;
    s_ended = false;
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    // Ending the game during an initialiser is no failure: preparation still succeeds, with one of
    // the two initialisers run.
    EXPECT_TRUE(PrepareGame());
    EXPECT_EQ(s_runs, 1);
    ops.prepare = PrepareHooks();
    GameData_SetHostOps(ops);
    GameFile_Release();
}

} // namespace
} // namespace scripts_test
