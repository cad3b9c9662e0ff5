// Choosing and reading the game file, with options.ini and the debug file.
#include "Files/GameData/GameFileInternal.h"
#include "tests/GameData/LoaderFixture.h"
#include "tests/GameData/SampleGame.h"
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace fs = std::filesystem;

namespace load_game_test {
namespace {

// The destructor passes an error_code to remove_all, so a failed removal throws nothing, and it
// also runs when an ASSERT leaves the test early.
struct TempGame {
    fs::path dir;
    TempGame()
    {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/vantor_gameXXXXXX";
        dir = mkdtemp(name);
    }
    ~TempGame() { std::error_code ec; fs::remove_all(dir, ec); }
    std::string Write(const std::string& file, const std::vector<uint8_t>& bytes)
    {
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before its path is handed out.
        std::ofstream(dir / file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
        return (dir / file).string();
    }
    std::string WriteText(const std::string& file, const std::string& text)
    {
        return Write(file, std::vector<uint8_t>(text.begin(), text.end()));
    }
};

// Holds one "file|argument" entry per hook call, in call order. It outlives a test, so a test that
// counts entries clears it first.
std::vector<std::string> s_preGraphics;
void RecordPreGraphics(const char* file, const char* argument) { s_preGraphics.push_back(std::string(file) + "|" + argument); }

// Install sets the recorded exit code back to -1, so a code seen afterwards belongs to this load.
// gameName only borrows the characters of path and is therefore nulled before returning. A loaded
// game stays in the globals for the test to inspect and release.
bool Load(const std::string& path)
{
    TestNames::Install();
    GameFile_Release();
    g_GameLoadSettings.gameName = path.c_str();
    bool ok = VantorLoadGame();
    g_GameLoadSettings.gameName = nullptr;
    return ok;
}

TEST(LoadGame, ReadsTheFileAndTheOptionsBesideIt)
{
    TempGame t;
    std::vector<uint8_t> bytes = SampleGame(17).Build();
    std::string path = t.Write("data.win", bytes);
    t.WriteText("options.ini",
                "[DEFAULT]\nDebug=1\nTrace=0\ndebugIP=192.168.1.20:6509\n"
                "[Windows]\nSleepMargin=-3\nAlternateSyncMethod=1\n"
                "[ExtA]\nPreGraphicsInitFile=first.so\nPreGraphicsInitArg=alpha\n"
                "[ExtB]\nPreGraphicsInitFile=second.so\n");
    s_preGraphics.clear();
    GameDataHostOps ops = GameData_HostOps();
    // Set before Load on purpose: TestNames::Install starts from the current hooks and replaces
    // only the resolvers and exit, so this one survives.
    ops.preGraphics = RecordPreGraphics;
    GameData_SetHostOps(ops);
    ASSERT_TRUE(Load(path));
    // The hooks are fetched again because Load has installed its own in between; writing back the
    // earlier copy would undo those.
    ops = GameData_HostOps();
    ops.preGraphics = nullptr;
    GameData_SetHostOps(ops);
    ASSERT_EQ(g_GameFile.size, bytes.size());
    EXPECT_EQ(0, std::memcmp(g_GameFile.image, bytes.data(), bytes.size()));
    EXPECT_TRUE(g_OptionsIni.found);
    EXPECT_TRUE(g_OptionsIni.debugMode);
    EXPECT_EQ(g_OptionsIni.diagnosticMask, 0x40000002u);
    EXPECT_FALSE(g_OptionsIni.scriptTrace);
    EXPECT_STREQ(g_OptionsIni.debugAddress, "192.168.1.20");
    // debugIP is split at its colon: the text before it is the address, the digits after it the
    // port.
    EXPECT_EQ(g_OptionsIni.debugPort, 6509);
    // The file asks for -3, and a negative margin comes out as 0, not as the 10 seen without an
    // options file.
    EXPECT_EQ(g_OptionsIni.sleepMargin, 0);
    EXPECT_TRUE(g_OptionsIni.manualVsync);
    ASSERT_EQ(s_preGraphics.size(), 2u);
    EXPECT_EQ(s_preGraphics[0], "first.so|alpha");
    // The second section gives no argument, so the hook receives an empty text and nothing follows
    // the bar.
    EXPECT_EQ(s_preGraphics[1], "second.so|");
    EXPECT_EQ(std::string(Game_GetDirectory()), t.dir.string() + "/");
    // The image loads like any other.
    EXPECT_TRUE(Game_PreLoad()) << GameFile_LastError();
    // The chunk pass needs the pre-pass before it, the same order LoadImage keeps.
    EXPECT_TRUE(Game_LoadChunks(g_GameFile.image, g_GameFile.size)) << GameFile_LastError();
    GameFile_Release();
}

TEST(LoadGame, CommandLineSwitchesKeepTheirSettings)
{
    TempGame t;
    std::string path = t.Write("data.win", SampleGame(17).Build());
    t.WriteText("options.ini", "[Windows]\nSleepMargin=7\nAlternateSyncMethod=1\n[DEFAULT]\ndebugIP=localhost\n");
    // These flags mark the two settings as already chosen, so the load must not take them from
    // options.ini. They are global and have to be cleared again for later tests.
    g_GameLoadSettings.sleepMarginGiven = true;
    g_GameLoadSettings.manualVsyncGiven = true;
    ASSERT_TRUE(Load(path));
    g_GameLoadSettings.sleepMarginGiven = false;
    g_GameLoadSettings.manualVsyncGiven = false;
    // The 7 in the file is passed over and the margin stays at 10, while debugIP from the same
    // file still counts.
    EXPECT_EQ(g_OptionsIni.sleepMargin, 10);
    EXPECT_FALSE(g_OptionsIni.manualVsync);
    EXPECT_STREQ(g_OptionsIni.debugAddress, "localhost");
    EXPECT_EQ(g_OptionsIni.debugPort, 0);   // no colon: the port keeps its value
    GameFile_Release();
}

// The options file is read as any INI file: quoted values, comments after a
// value, names compared exactly, pre-graphics sections in the file's order
// (not in name order).
TEST(LoadGame, OptionsFileReadsAsAnIniFile)
{
    TempGame t;
    std::string path = t.Write("data.win", SampleGame(17).Build());
    // Each line ends in CRLF and some keys have spaces around the equals sign; neither may end up
    // in a name or value.
    t.WriteText("options.ini",
                "[Zed]\r\nPreGraphicsInitFile = \"z.so\" ; first in the file\r\n"
                "[Alpha]\r\nPreGraphicsInitArg='a b'\r\nPreGraphicsInitFile=a.so # second\r\n"
                "[windows]\r\nSleepMargin=3\r\n"
                "[Windows]\r\nSleepMargin = \"12\"\r\nSleepMargin=4\r\n"
                "[DEFAULT]\r\ndebug=1\r\nTrace=7 ; on\r\n");
    s_preGraphics.clear();
    GameDataHostOps ops = GameData_HostOps();
    ops.preGraphics = RecordPreGraphics;
    GameData_SetHostOps(ops);
    ASSERT_TRUE(Load(path));
    ops = GameData_HostOps();
    ops.preGraphics = nullptr;
    GameData_SetHostOps(ops);
    ASSERT_EQ(s_preGraphics.size(), 2u);
    EXPECT_EQ(s_preGraphics[0], "z.so|");
    // The argument stands before the file name here, so the section has to be read to its end
    // before the hook is called. The space inside the quotes is kept.
    EXPECT_EQ(s_preGraphics[1], "a.so|a b");
    EXPECT_EQ(g_OptionsIni.sleepMargin, 12);   // "[Windows]" only, first of a repeated key
    EXPECT_FALSE(g_OptionsIni.debugMode);      // "debug" is not "Debug"
    // A value other than 1 also switches the trace on: 7 counts once the comment behind it is cut
    // off.
    EXPECT_TRUE(g_OptionsIni.scriptTrace);
    GameFile_Release();
}

TEST(LoadGame, NoOptionsFileKeepsTheDefaults)
{
    TempGame t;
    std::string path = t.Write("data.win", SampleGame(17).Build());
    // The directory holds data.win alone, so both the options and the debug file are absent, and
    // the load still succeeds.
    ASSERT_TRUE(Load(path));
    EXPECT_FALSE(g_OptionsIni.found);
    EXPECT_FALSE(g_OptionsIni.debugMode);
    EXPECT_EQ(g_OptionsIni.sleepMargin, 10);
    EXPECT_EQ(g_DebugFile.image, nullptr);
    GameFile_Release();
}

TEST(LoadGame, MissingGameEndsWithExitCodeOne)
{
    TempGame t;
    EXPECT_FALSE(Load((t.dir / "nothing.win").string()));
    // RecordExit only stores the code, so the process runs on and the test can look at the state
    // after the failure.
    EXPECT_EQ(TestNames::exitCode, 1);
    EXPECT_EQ(g_GameFile.image, nullptr);
}

// A debug file: FORM {DBGI, SCPT, INST}.
std::vector<uint8_t> DebugFile(bool damageLines)
{
    // The four zero bytes reserve the FORM length, which is filled in once the size is known.
    std::vector<uint8_t> f = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
    auto u32 = [&f](uint32_t v) { uint8_t b[4]; std::memcpy(b, &v, 4); f.insert(f.end(), b, b + 4); };
    auto chunk = [&](const char* tag, uint32_t length) { f.insert(f.end(), tag, tag + 4); u32(length); };
    // DBGI: a = 2 {0, 1}, b = 2 offsets of line tables.
    size_t dbgi = f.size();
    // The length is 24 bytes: a count, two entries, a second count and two offsets.
    chunk("DBGI", 4 + 8 + 4 + 8);
    u32(2); u32(0); u32(1);
    u32(2);
    // Remembered as an index, not a pointer, because later inserts may move the vector's storage.
    // The two zeros are overwritten once the tables have a place.
    size_t tableOffsets = f.size();
    u32(0); u32(0);
    // SCPT: one source record.
    chunk("SCPT", 8);
    u32(1);
    size_t sourceOffset = f.size();
    u32(0);
    chunk("INST", 8);
    u32(1); u32(0x1234);
    // Data behind the chunks: two line tables, a source record and its text.
    chunk("DATA", 4 + 8 + 4 + 8 + 4 + 8);
    // Offsets count from the start of the file. The headers and chunks before this point take 80
    // bytes, so t0 is 80, t1 is 92 and rec is 104.
    uint32_t t0 = (uint32_t)f.size(); u32(2); u32(0); u32(5);
    uint32_t t1 = (uint32_t)f.size(); u32(2); u32(4); u32(9);
    // The record holds the offset of its text, which follows directly: 104 + 4 = 108.
    uint32_t rec = (uint32_t)f.size(); u32(rec + 4);
    // Seven characters and the terminating zero fill the array, so the copied text can be read as
    // a C string.
    const char text[8] = "x = 1;\n";
    f.insert(f.end(), text, text + 8);
    std::memcpy(f.data() + tableOffsets, &t0, 4);
    std::memcpy(f.data() + tableOffsets + 4, &t1, 4);
    std::memcpy(f.data() + sourceOffset, &rec, 4);
    // Only the second offset is spoiled, pointing far beyond the 116 bytes of the file; the first
    // table stays intact.
    if (damageLines) { uint32_t bad = 0xFFFFFF00u; std::memcpy(f.data() + tableOffsets + 4, &bad, 4); }
    // The length leaves out the tag and the length field itself: 116 - 8 = 108.
    uint32_t length = (uint32_t)f.size() - 8;
    std::memcpy(f.data() + 4, &length, 4);
    (void)dbgi;
    return f;
}

TEST(LoadGame, DebugFileBesideTheGameGivesItsTables)
{
    TempGame t;
    std::string path = t.Write("data.win", SampleGame(17).Build());
    t.Write("data.qvdebug", DebugFile(false));
    ASSERT_TRUE(Load(path));
    ASSERT_NE(g_DebugFile.image, nullptr);
    EXPECT_EQ(g_DebugFile.lineMapCount, 2u);
    EXPECT_EQ(g_DebugFile.lineTableCount, 2u);
    ASSERT_EQ(g_DebugFile.sourceCount, 1u);
    uint32_t rec = Rd32(g_DebugFile.sources);
    // Two steps lead to the text: sources gives the record's offset, and the record gives the
    // offset of the text.
    EXPECT_STREQ(reinterpret_cast<const char*>(g_DebugFile.image + Rd32(g_DebugFile.image + rec)), "x = 1;\n");
    EXPECT_EQ(g_DebugFile.instCount, 1u);
    EXPECT_EQ(Rd32(g_DebugFile.inst), 0x1234u);
    GameFile_Release();
}

TEST(LoadGame, DamagedDebugTablesAreDroppedNotFatal)
{
    TempGame t;
    std::string path = t.Write("data.win", SampleGame(17).Build());
    t.Write("data.qvdebug", DebugFile(true));
    ASSERT_TRUE(Load(path));
    // One bad offset out of two is enough to drop the line map as a whole.
    EXPECT_EQ(g_DebugFile.lineMap, nullptr);      // the line tables pointed outside
    EXPECT_EQ(g_DebugFile.sourceCount, 1u);       // the rest is kept
    GameFile_Release();

    std::vector<uint8_t> bad = DebugFile(false);
    // The low byte goes from 108 to 109, one more than the bytes that follow the header.
    bad[4] ^= 1;   // stored length off by one: kept in memory, no tables
    t.Write("data.qvdebug", bad);
    ASSERT_TRUE(Load(path));
    EXPECT_NE(g_DebugFile.image, nullptr);
    EXPECT_EQ(g_DebugFile.sources, nullptr);
    GameFile_Release();
}

} // namespace
} // namespace load_game_test
