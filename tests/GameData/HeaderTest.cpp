// The header by version, the options chunk and the language table.
#include "Files/Host/Timing.h"
#include "Files/Script/Convert.h"
#include "Files/Script/Error.h"
#include "Files/Script/Value.h"
#include "Files/World/Instance.h"
#include "Files/World/InstanceGeometry.h"
#include "tests/GameData/LoaderFixture.h"
#include "tests/World/PixelMask.h"
#include "tests/support/GameWriterRooms.h"
#include <cstring>
#include <string>
#include <gtest/gtest.h>

namespace {

// A game file of the given version whose header fields hold recognisable values. The tests below
// load it as it is or change a few bytes after Build.
CGameWriter Game(int version)
{
    CGameWriter w(version);
    w.header.name = "Tarn";
    w.header.projectName = "TarnProject";
    w.header.displayName = "Tarn Display";
    w.header.roomOrder = {4, 2, 9};
    // The rooms the order names; the other slots of the table are empty.
    CWorldWriter world;
    // Ten slots, because the room order names index 9. Only 2, 4 and 9 are filled, which also
    // shows that the ids are table indexes and not positions in the order.
    world.rooms.resize(10);
    for (size_t i = 0; i < world.rooms.size(); ++i) {
        world.rooms[i].name = "r" + std::to_string(i);
        world.rooms[i].empty = i != 2 && i != 4 && i != 9;
    }
    world.WriteTo(w);
    w.header.width = 1024;
    w.header.height = 768;
    // The bits 0x1 and 0x1000 are the two that the in-a-window test looks at: it expects the first
    // to be cleared and the second to stay.
    w.header.flags = 0x1001 | 0x10000;
    // The low word has its top bit set and the high word is 5. Widening the low word as a signed
    // number would fill the high word with ones and lose the 5.
    w.header.featureMask = 0x0000000580000004ull;
    w.header.frameRate = 50.0f;
    return w;
}

// Runs the same checks for a list of bytecode versions; the parameter is the version handed to
// Game.
class HeaderVersion : public ::testing::TestWithParam<int> {};

TEST_P(HeaderVersion, ReadsTheFieldsItsVersionCarries)
{
    int v = GetParam();
    CGameWriter w = Game(v);
    std::vector<uint8_t> f = w.Build();
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    const GameHeader& h = g_GameHeader;
    EXPECT_EQ(h.bytecodeVersion, v);
    EXPECT_EQ(h.debugFlag, 1);
    EXPECT_STREQ(h.gameName, "Tarn");
    EXPECT_STREQ(h.projectName, "TarnProject");
    EXPECT_EQ(h.gameId, 1234);
    EXPECT_EQ(h.lastInstanceId, 100000);
    EXPECT_EQ(h.secondId, 10000000);
    // Stops the test on a wrong count, because the lines below index the order.
    ASSERT_EQ(h.roomOrderCount, 3u);
    EXPECT_EQ(h.roomOrder[0], 4);
    EXPECT_EQ(h.roomOrder[2], 9);
    // Nothing is claimed about these fields for older versions. The display name and the feature
    // mask differ: below their versions they must read as null and as all ones.
    if (v >= 8) {
        EXPECT_EQ(h.windowWidth, 1024);
        EXPECT_EQ(h.windowHeight, 768);
        EXPECT_TRUE(h.nativeCallsBanned);
        EXPECT_TRUE(h.extensionFlag);
    }
    if (v >= 10) EXPECT_STREQ(h.displayName, "Tarn Display");
    else EXPECT_EQ(h.displayName, nullptr);
    // Bit 31 of the low word does not spill into the high word.
    EXPECT_EQ(h.featureMask, v >= 12 ? 0x0000000580000004ull : ~0ull);
    if (v >= 14) {
        EXPECT_EQ(h.debuggerPort, 6502);
        EXPECT_EQ(h.gameSpeed, 50.0);
    }
    // The header is a global filled by the load, so the release comes after the last look at it.
    GameFile_Release();
}

// The list has both sides of the steps that the checks depend on: 7 and 8, 9 and 10, 11 and 12, 13
// and 14.
INSTANTIATE_TEST_SUITE_P(Versions, HeaderVersion, ::testing::Values(6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17));

TEST(Header, WordZeroCarriesVersionAndDebugFlag)
{
    CGameWriter w = Game(15);
    std::vector<uint8_t> f = w.Build();
    // The lowest byte is the debug flag, 1, and the byte above it the version, 0x0F = 15.
    uint32_t word = 0x00000F01u;
    // The recorded offset is that of the chunk's start; the 8 skips its four-byte tag and
    // four-byte length.
    std::memcpy(f.data() + w.chunkOffsets["GEN8"] + 8, &word, 4);
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    EXPECT_EQ(g_GameHeader.bytecodeVersion, 15);
    EXPECT_EQ(g_GameHeader.debugFlag, 1);
    EXPECT_TRUE(g_GameHeader.newFormat);
    GameFile_Release();
}

TEST(Header, FrameRateFollowsTheRoomOrder)
{
    CGameWriter w = Game(14);
    std::vector<uint8_t> f = w.Build();
    float rate;
    // The first check reads the raw bytes and so pins the place the writer uses; the load after it
    // shows that the reader looks in the same place. With another number of rooms the rate would
    // move by 4 bytes a room.
    std::memcpy(&rate, f.data() + w.chunkOffsets["GEN8"] + 8 + 184, 4);   // 172 + 4 x 3 rooms
    EXPECT_EQ(rate, 50.0f);
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    EXPECT_EQ(g_GameHeader.gameSpeed, 50.0);
    GameFile_Release();
}

TEST(Header, MissingNameReadsAsDefaultAndInAWindowClearsFullScreen)
{
    CGameWriter w = Game(17);
    w.header.name = "";
    std::vector<uint8_t> f = w.Build();
    g_GameLoadSettings.inAWindow = true;
    // The result is kept, not asserted at once, so that the global setting is put back even when
    // the load fails.
    bool ok = LoadImage(f);
    g_GameLoadSettings.inAWindow = false;
    ASSERT_TRUE(ok) << GameFile_LastError();
    EXPECT_STREQ(g_GameHeader.gameName, "Default");
    EXPECT_EQ(g_GameHeader.windowFlags & 1u, 0u);
    EXPECT_NE(g_GameHeader.windowFlags & 0x1000u, 0u);
    GameFile_Release();
}

TEST(Header, RoomOrderPastTheHeaderIsRefused)
{
    CGameWriter w = Game(17);
    std::vector<uint8_t> f = w.Build();
    // Four bytes for each of 0x20000000 rooms make 0x80000000 bytes, far past the chunk and
    // negative as a signed 32-bit number, so a size check done in that type would be fooled.
    uint32_t huge = 0x20000000u;
    std::memcpy(f.data() + w.chunkOffsets["GEN8"] + 8 + 128, &huge, 4);
    EXPECT_FALSE(LoadImage(f));
    EXPECT_NE(std::strstr(GameFile_LastError(), "GEN8 chunk"), nullptr) << GameFile_LastError();
    // Called after the refused load too, so nothing it had set up by then reaches the next test.
    GameFile_Release();
}

// ---------------------------------------------------------------------------

TEST(Options, BitsDriveTheirSettings)
{
    CGameWriter w(17);
    // Bits that are left out matter as much as those set: the expectations of false below depend
    // on them, so adding a bit here can turn one over.
    w.options.bits = (1ull << 15) | (1ull << 21) | (1ull << 27) | (1ull << 28) | (1ull << 30) | (1ull << 31) |
                     (1ull << 32) | (1ull << 33) | (1ull << 36);
    // Written without alpha; the loader makes the colour opaque, so 0x00123456 is expected as
    // 0xFF123456.
    w.options.windowColour = 0x00123456;
    std::vector<uint8_t> f = w.Build();
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    const GameOptions& o = g_GameOptions;
    EXPECT_FALSE(o.showCursor);
    EXPECT_FALSE(o.altEnterSwitches);
    EXPECT_TRUE(o.pauseWhenInactive);
    EXPECT_TRUE(o.errorsEndGame);
    EXPECT_TRUE(o.wholePixelCollision);
    EXPECT_TRUE(o.sandboxOff);
    EXPECT_FALSE(o.copyOnWriteArrays);
    EXPECT_FALSE(o.jsonRejectsTrailing);
    EXPECT_FALSE(o.strictNumberParse);
    EXPECT_FALSE(o.methodCallerIsOther);
    EXPECT_FALSE(o.audioErrorsRaised);
    EXPECT_FALSE(o.instanceChangeAllowed);
    EXPECT_EQ(o.primitiveOffset, 0.0f);
    EXPECT_TRUE(o.cursorPolling);
    EXPECT_EQ(o.windowColour, 0xFF123456u);
    // The options are not only stored: the load also hands some of them to the globals that the
    // script runtime reads, and these must agree with the values above.
    EXPECT_TRUE(g_Errors.abortOnError);
    EXPECT_FALSE(g_Arrays.copyOnWrite);
    EXPECT_FALSE(g_StrictNumberParse);
    GameFile_Release();

    // The next load resets what the reset owns before its own OPTN.
    CGameWriter plain(17);
    // Leaves out the options chunk altogether, so what is seen after this load comes from the
    // reset alone.
    plain.options.write = false;
    std::vector<uint8_t> g = plain.Build();
    ASSERT_TRUE(LoadImage(g)) << GameFile_LastError();
    EXPECT_TRUE(g_GameOptions.showCursor);
    EXPECT_TRUE(g_GameOptions.altEnterSwitches);
    EXPECT_FALSE(g_GameOptions.pauseWhenInactive);
    EXPECT_FALSE(g_GameOptions.errorsEndGame);
    EXPECT_FALSE(g_Errors.abortOnError);
    GameFile_Release();
    // Back to the defaults for the tests that follow. The two switches after it live outside
    // GameOptions and have to be set separately.
    g_GameOptions = GameOptions();
    g_Arrays.copyOnWrite = true;
    g_StrictNumberParse = true;
}

TEST(Options, ConstantsSetSleepMarginDrawColourAndVersion)
{
    // The same colour in hexadecimal, decimal and octal: 0xFF8040 = 16744512 = 077700100. The
    // loader has to go by the prefix, as strtoul does with base 0.
    for (const char* colour : {"0x00FF8040", "16744512", "077700100"}) {
        CGameWriter w(17);
        w.options.constants = {{"@@SleepMargin", "3"}, {"@@DrawColour", colour}, {"@@VersionMajor", "2"},
                               {"@@VersionMinor", "5"}, {"@@VersionBuild", "11"}, {"@@VersionRevision", "7"},
                               {"@@Other", "x"}};
        std::vector<uint8_t> f = w.Build();
        ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
        EXPECT_EQ(g_GameOptions.sleepMargin, 3);
        // The margin must reach the timing code as well as the options.
        EXPECT_EQ(Timing_GetSleepMargin(), 3);
        EXPECT_EQ(g_GameOptions.drawColour, std::strtoul(colour, nullptr, 0));
        EXPECT_EQ(g_GameOptions.defaultDrawColour, g_GameOptions.drawColour);
        EXPECT_EQ(g_GameOptions.versionMajor, 2);
        EXPECT_EQ(g_GameOptions.versionRevision, 7);
        GameFile_Release();
    }
    EXPECT_EQ(std::strtoul("0x00FF8040", nullptr, 0), 16744512ul);
    g_GameOptions = GameOptions();
    // The margin is kept by the timing code, so resetting the options does not restore it.
    Timing_SetSleepMargin(10);
}

TEST(Options, OlderOrOtherFormsLeaveTheDefaults)
{
    // Form 0 writes the older layout; form 1 keeps the newer layout but gives it form version 3 in
    // place of 2. In both the zero bits must go unread.
    for (int form : {0, 1}) {
        CGameWriter w(17);
        w.options.bits = 0;
        w.options.olderForm = form == 0;
        w.options.formVersion = form == 1 ? 3 : 2;
        std::vector<uint8_t> f = w.Build();
        ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
        EXPECT_TRUE(g_GameOptions.showCursor);
        EXPECT_TRUE(g_GameOptions.copyOnWriteArrays);
        GameFile_Release();
    }
}

// The right edge of a 4-pixel box instance at x 10, as bbox_right reads it:
// 14 with half-open boxes, 13 (its last covered pixel) with inclusive ones.
namespace {
float BoxRightOfFourPixelInstance()
{
    // A solid 4 by 4 mask with its origin at 0, so the instance covers x 10 to 13. The mask store
    // owns the object, and SpriteMask_FreeAll below releases it.
    SpriteMask_Set(0, new SpriteMask(PixelMask(4, 4, 0, 0, SPRITE_COLLISION_BOX, [](int, int) { return true; })));
    auto* inst = new CInstance(10, 10, 1, -1, false);
    inst->spriteIndex = 0;
    Instance_ComputeBox(inst, false);
    // Copied out before the instance is deleted.
    const float right = inst->bboxRight;
    delete inst;
    SpriteMask_FreeAll();
    return right;
}
} // namespace

TEST(Options, Bit27MakesBoundingBoxesInclusive)
{
    // inclusive is the expected result, not an input. The older form has bit 27 set and still
    // expects false, because its bits are not read.
    struct Case { const char* name; uint64_t bits; bool write, olderForm; bool inclusive; };
    const Case cases[] = {
        {"bit27", 1ull << 27, true, false, true},
        {"bit27_among_others", (1ull << 27) | (1ull << 26) | (1ull << 59) | 0x10, true, false, true},
        {"neighbours_only", (1ull << 26) | (1ull << 29) | (1ull << 59), true, false, false},
        {"older_form", 1ull << 27, true, true, false},
        {"no_options_chunk", 0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGameWriter w(17);
        w.options.bits = c.bits;
        w.options.write = c.write;
        w.options.olderForm = c.olderForm;
        std::vector<uint8_t> f = w.Build();
        // The loader decides either way: a previous game's setting never stays.
        InstanceGeometry_SetInclusiveBoxes(!c.inclusive);
        ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
        // Checked through the geometry and then through the option, so a bit that is stored but
        // never passed on to the box code is noticed.
        EXPECT_EQ(BoxRightOfFourPixelInstance(), c.inclusive ? 13.0f : 14.0f);
        EXPECT_EQ(g_GameOptions.wholePixelCollision, c.inclusive);
        GameFile_Release();
    }
    // The box setting belongs to the geometry code and is not part of GameOptions, so it is put
    // back by itself.
    InstanceGeometry_SetInclusiveBoxes(false);
    g_GameOptions = GameOptions();
    g_Arrays.copyOnWrite = true;
    g_StrictNumberParse = true;
}

// ---------------------------------------------------------------------------

TEST(Languages, TableOfKeysAndTexts)
{
    CGameWriter w(17);
    // The order of the names is the order of the texts in an entry: "de" is index 1, and so is
    // "Tschuess" among the texts of "bye".
    w.languages.names = {"en", "de"};
    w.languages.entries = {{"greeting", "Hello", {"Hello", "Hallo"}}, {"bye", "Bye", {"Bye", "Tschuess"}}};
    std::vector<uint8_t> f = w.Build();
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    ASSERT_EQ(g_Languages.languageCount, 2u);
    ASSERT_EQ(g_Languages.entryCount, 2u);
    EXPECT_STREQ(g_Languages.languages[1], "de");
    EXPECT_STREQ(g_Languages.entries[0].key, "greeting");
    EXPECT_STREQ(g_Languages.entries[1].texts[1], "Tschuess");
    GameFile_Release();
}

TEST(Languages, NoLanguagesLoadsNothingEvenWithEntries)
{
    CGameWriter w(17);
    // An entry is written but no language is named; the loader must then report no entries either,
    // not one entry without texts.
    w.languages.entries = {{"greeting", "Hello", {}}};
    std::vector<uint8_t> f = w.Build();
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    EXPECT_EQ(g_Languages.languageCount, 0u);
    EXPECT_EQ(g_Languages.entryCount, 0u);
    GameFile_Release();
}

} // namespace

namespace {
TEST(Options, ReloadLeavesTheErrorDialogSwitchAlone)
{
    g_Errors.showDialogs = false;   // as "-noerrors" leaves it
    std::vector<uint8_t> f = CGameWriter(17).Build();
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    EXPECT_FALSE(g_Errors.showDialogs);
    GameFile_Release();
    // The load leaves this switch alone, so the test has to turn it back on for the others.
    g_Errors.showDialogs = true;
}
} // namespace

#include "Files/Host/FileSystem.h"
#include <cstdlib>
namespace {
TEST(Header, ProjectNameNamesTheSaveFolderAndOptionsSwitchTheSandbox)
{
    // Set before the reset and the load, so that the save folder is worked out from this directory
    // and not from the user's own.
    setenv("XDG_DATA_HOME", "/tmp/vantor_xdg_test", 1);
    SaveArea_Reset();
    CGameWriter w(17);
    w.header.projectName = "SaveFolderGame";
    w.options.bits |= 1ull << 28;   // sandbox off
    std::vector<uint8_t> f = w.Build();
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    // Looks for the project name anywhere in the path, so the folders around it may change.
    EXPECT_NE(std::string(SavePrePend_Get()).find("SaveFolderGame"), std::string::npos) << SavePrePend_Get();
    EXPECT_FALSE(SaveArea_SandboxOn());
    GameFile_Release();
    // The load switched the sandbox off for the whole process. It is turned on again and the save
    // area reset, so later tests do not inherit this game's folder.
    SaveArea_SetSandbox(true);
    SaveArea_Reset();
    unsetenv("XDG_DATA_HOME");
}
} // namespace
