// The packer turns a description into a game file the loader reads; the demo
// game is packed at build time.
#include "tests/GameData/LoaderFixture.h"
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace packer_test {
namespace {

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct PackDir {
    fs::path dir;
    PackDir() { char n[] = "/tmp/vantor_packXXXXXX"; dir = mkdtemp(n); }
    ~PackDir() { std::error_code ec; fs::remove_all(dir, ec); }
    // Returns the status from std::system, which is 0 when the packer succeeds. Its error output
    // goes to log.txt and is read back only when the caller passes a string.
    int Pack(const std::string& json, std::string* log = nullptr)
    {
        // The temporary stream closes here, so the description is complete before the packer
        // starts.
        std::ofstream(dir / "game.json") << json;
        std::string cmd = std::string(VANTOR_BINARY_DIR) + "/tools/vantor_pack " + (dir / "game.json").string() +
                          " -o " + (dir / "data.win").string() + " 2> " + (dir / "log.txt").string();
        int rc = std::system(cmd.c_str());
        if (log) { std::ifstream in(dir / "log.txt"); *log = std::string((std::istreambuf_iterator<char>(in)), {}); }
        return rc;
    }
};

TEST(Packer, DescriptionBecomesALoadableGame)
{
    PackDir d;
    // The description names this file without a directory and the command does not change
    // directory, so the packer has to find it beside game.json.
    std::ofstream(d.dir / "pages.bin") << "PAGEDATA";
    ASSERT_EQ(0, d.Pack(R"({
        "version": 16, "name": "Packed", "project": "PackedProject", "display": "Packed Game",
        "width": 320, "height": 200, "frameRate": 30, "roomOrder": [1, 0], "debugging": true,
        "options": { "showCursor": false, "pauseWhenInactive": true, "windowColour": "0x123456",
                     "constants": { "@@SleepMargin": "4" } },
        "languages": { "names": ["en"], "entries": [ { "key": "k", "text": "t", "texts": ["t"] } ] },
        "scripts": [ { "name": "kvl_Script_a", "words": ["0xC005FFFF", "0xA0000000", "0x9D020000"],
                       "variables": [[0, "score_total"]] } ],
        "globalInit": ["kvl_Script_a"],
        "chunks": { "TXTR": "pages.bin" },
        "rooms": [ { "name": "r_first" }, { "name": "r_second" } ]
    })"));
    std::vector<uint8_t> f = ReadBytes(d.dir / "data.win");
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    EXPECT_EQ(g_GameHeader.bytecodeVersion, 16);
    // The stored flag is the reverse of the description: "debugging": true is written as 0.
    EXPECT_EQ(g_GameHeader.debugFlag, 0);
    EXPECT_STREQ(g_GameHeader.gameName, "Packed");
    EXPECT_STREQ(g_GameHeader.displayName, "Packed Game");
    EXPECT_EQ(g_GameHeader.windowWidth, 320);
    EXPECT_EQ(g_GameHeader.gameSpeed, 30.0);
    ASSERT_EQ(g_GameHeader.roomOrderCount, 2u);
    // The order [1, 0] differs from the order in which the rooms are listed, so an ignored
    // roomOrder would show.
    EXPECT_EQ(g_GameHeader.roomOrder[0], 1);
    EXPECT_FALSE(g_GameOptions.showCursor);
    EXPECT_TRUE(g_GameOptions.pauseWhenInactive);
    // The description gives only 0x123456; the top byte comes out as FF.
    EXPECT_EQ(g_GameOptions.windowColour, 0xFF123456u);
    // The margin arrives as the text "4" in a constant and ends up as a number in the options.
    EXPECT_EQ(g_GameOptions.sleepMargin, 4);
    EXPECT_EQ(g_Languages.entryCount, 1u);
    ASSERT_EQ(g_GameScripts.count, 1u);
    // The asset name is the script's name without its "kvl_Script_" prefix.
    EXPECT_STREQ(GameScripts_GetAssetName(0), "a");
    EXPECT_EQ(g_GameFile.globCount, 1u);
    ASSERT_EQ(TestNames::variables.size(), 1u);
    // The name is no built-in, so resolving it added it to the user variables.
    EXPECT_EQ(TestNames::variables[0], "score_total");
    GameFile_Release();
    // The options are global, so they are put back to their defaults by hand; otherwise the hidden
    // cursor could carry over into later tests.
    g_GameOptions = GameOptions();
}

TEST(Packer, BadDescriptionsAreRefusedWithAReason)
{
    struct Case { const char* json; const char* reason; };
    // Each reason is a fragment to be found in the packer's error output, so the rest of the
    // wording may change. For broken JSON it is just the name of the file.
    const Case cases[] = {
        {"{ \"version\": 3 }", "version must be 6 to 17"},
        {"{ \"options\": { \"noSuchOption\": true } }", "unknown option noSuchOption"},
        {"{ \"chunks\": { \"TOOLONG\": \"x\" } }", "is not four letters"},
        {"{ \"chunks\": { \"TXTR\": \"missing.bin\" } }", "cannot read"},
        {"{ \"globalInit\": [\"nobody\"] }", "globalInit names no script nobody"},
        {"{ \"width\": \"wide\" }", "is not a number"},
        {"{ not json", "game.json"},
    };
    for (const Case& c : cases) {
        // A new directory for each case keeps one case's log and output from being taken for
        // another's.
        PackDir d;
        std::string log;
        EXPECT_NE(0, d.Pack(c.json, &log)) << c.json;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    }
}

TEST(Packer, DemoGameIsPackedAtBuildTime)
{
    std::vector<uint8_t> f = ReadBytes(fs::path(VANTOR_BINARY_DIR) / "games/demo/data.win");
    ASSERT_FALSE(f.empty());
    // The host's built-ins that the demo calls (the loader only needs their names).
    int next = 100;
    // emplace leaves a name that is already present alone. The map is static, so these entries
    // remain for tests that run later in the same process.
    for (const char* name : {"parameter_count", "parameter_string", "room_goto_next", "game_end"})
        TestNames::builtinFunctions.emplace(name, next++);
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    EXPECT_STREQ(g_GameHeader.displayName, "Vantor Demo");
    // The copy at the top of the build directory must match byte for byte. The demo file was found
    // non-empty above, so two unreadable files cannot pass as equal.
    EXPECT_EQ(ReadBytes(fs::path(VANTOR_BINARY_DIR) / "data.win"), ReadBytes(fs::path(VANTOR_BINARY_DIR) / "games/demo/data.win"));
    GameFile_Release();
}

} // namespace
} // namespace packer_test
