// The container and the two chunk walks: a table of damaged and unusual files,
// each with the result the loader gives, the chunk its error names and the
// exit code of the vantor program run on it.
#include "Files/GameData/WorldChunks.h"
#include "tests/GameData/LoaderFixture.h"
#include "tests/GameData/SampleGame.h"
#include "tests/support/GameWriterRooms.h"
#include "tests/support/VantorRun.h"
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace {

void SetWord(std::vector<uint8_t>& image, size_t at, uint32_t v) { std::memcpy(image.data() + at, &v, 4); }

// One tag on one sprite in the TAGS chunk.
void WithTags(CGameWriter& w) { WriterTags_Write(w, {"t"}, {{1 << 24, {"t"}}}); }

// One straight path of two points in the PATH chunk.
void WithPath(CGameWriter& w) { WriterPaths_Write(w, {{false, "p_line", 0, 0, 4, {{0, 0, 100}, {30, 40, 50}}}}); }

// A game of one room holding one instance of the object with that index
// (the file has one object, index 0).
void WithInstanceOf(CGameWriter& w, int32_t object)
{
    CWorldWriter world;
    world.objects = {WriterObject{}};
    WriterRoom room;
    room.name = "r_only";
    WriterInstance instance;
    instance.object = object;
    instance.id = 100005;
    room.instances = {instance};
    Vantor_AddRoom(w, world, room);
}

// A game of one room whose room order is the one given.
std::function<void(CGameWriter&)> WithRoomOrder(std::vector<int32_t> order)
{
    return [order](CGameWriter& w) {
        WithInstanceOf(w, 0);
        w.header.roomOrder = order;
    };
}

// How soon the program ends on a refused file it would otherwise run frames
// of: the refusal comes before the first frame; the bound leaves room for
// the sanitizer build on a busy machine.
constexpr double kRefusalSeconds = 5.0;

struct FileCase {
    const char* name;
    std::function<void(CGameWriter&)> edit;                       // before Build
    std::function<void(CGameWriter&, std::vector<uint8_t>&)> damage;   // after Build
    bool preLoad;          // result of the pre-pass
    bool chunks;           // result of the chunk pass (when the pre-pass succeeded)
    const char* error;     // text the error holds ("" when none)
    // The program runs the file with its frame loop (no -headless): a file
    // that would start with no room, or with broken code, must still be
    // refused before any frame, and soon.
    bool frames = false;
};

const FileCase kCases[] = {
    {"well formed", nullptr, nullptr, true, true, ""},
    {"unknown tag", [](CGameWriter& w) { w.SetChunk("ZZZZ", {1, 2, 3, 4}); }, nullptr, true, false, "ZZZZ chunk"},
    {"zero-length unknown tag is skipped", [](CGameWriter& w) { w.SetChunk("QQQQ", {}); }, nullptr, true, true, ""},
    {"zero-length known tag is skipped", [](CGameWriter& w) { w.SetChunk("SPRT", {}); }, nullptr, true, true, ""},
    {"NINE only logs", [](CGameWriter& w) { w.SetChunk("NINE", {0, 0, 0, 0}); }, nullptr, true, true, ""},
    {"FORM length is file size minus 7", nullptr,
     [](CGameWriter&, std::vector<uint8_t>& f) { SetWord(f, 4, (uint32_t)f.size() - 7); }, false, false, "FORM chunk"},
    {"FORM length is file size minus 9", nullptr,
     [](CGameWriter&, std::vector<uint8_t>& f) { SetWord(f, 4, (uint32_t)f.size() - 9); }, false, false, "FORM chunk"},
    {"file shorter than the FORM header", nullptr,
     [](CGameWriter&, std::vector<uint8_t>& f) { f.resize(6); }, false, false, "FORM chunk"},
    {"truncated chunk", nullptr,
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, w.chunkOffsets["AUDO"] + 4, 1000); }, false, false, "AUDO chunk"},
    {"truncated file", nullptr,
     [](CGameWriter&, std::vector<uint8_t>& f) { f.resize(f.size() - 2); SetWord(f, 4, (uint32_t)f.size() - 8); }, false, false, "AUDO chunk"},
    {"chunk header cut short", nullptr,
     [](CGameWriter&, std::vector<uint8_t>& f) { f.insert(f.end(), {'A', 'B', 'C'}); SetWord(f, 4, (uint32_t)f.size() - 8); }, false, false, "truncated chunk header"},
    {"GEN7 header", nullptr,
     [](CGameWriter& w, std::vector<uint8_t>& f) { std::memcpy(f.data() + w.chunkOffsets["GEN8"], "GEN7", 4); }, true, false, "GEN7 chunk"},
    {"GENL header", nullptr,
     [](CGameWriter& w, std::vector<uint8_t>& f) { std::memcpy(f.data() + w.chunkOffsets["GEN8"], "GENL", 4); }, true, false, "GENL chunk"},
    {"STRG offset past the end", nullptr,
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, w.chunkOffsets["STRG"] + 12, 0xFFFFFFF0u); }, false, false, "STRG chunk"},
    {"STRG count larger than its body", nullptr,
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, w.chunkOffsets["STRG"] + 8, 0x40000000u); }, false, false, "STRG chunk"},
    {"string without its NUL", nullptr,
     [](CGameWriter& w, std::vector<uint8_t>& f) {
         uint32_t rec = WordAt(f, w.chunkOffsets["STRG"] + 12);
         f[rec + 4 + WordAt(f, rec)] = 'X';   // the NUL overwritten
     }, false, false, "GEN8 chunk at offset 0x18: string reference"},   // the header names it first
    {"code entry outside the CODE chunk", nullptr,
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, w.chunkOffsets["CODE"] + 12, 8); }, false, false, "CODE chunk"},
    {"bytecode length past the chunk", nullptr,
     [](CGameWriter& w, std::vector<uint8_t>& f) {
         uint32_t rec = WordAt(f, w.chunkOffsets["CODE"] + 12);
         SetWord(f, rec + 4, 0x7FFFFFF0u);
     }, false, false, "CODE chunk"},
    {"header shorter than its version", nullptr,
     [](CGameWriter& w, std::vector<uint8_t>& f) {
         size_t gen8 = w.chunkOffsets["GEN8"];
         // Turn the header into a 64-byte GEN8 followed by an unknown filler chunk.
         uint32_t length = WordAt(f, gen8 + 4);
         SetWord(f, gen8 + 4, 64);
         std::memcpy(f.data() + gen8 + 8 + 64, "PADD", 4);
         SetWord(f, gen8 + 8 + 68, length - 64 - 8);
     }, false, false, "GEN8 chunk"},
    {"SCPT count larger than its body", nullptr,
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, w.chunkOffsets["SCPT"] + 8, 0x10000000u); }, true, false, "SCPT chunk"},
    {"GLOB count larger than its body", [](CGameWriter& w) { w.AddGlobalInit(1); },
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, w.chunkOffsets["GLOB"] + 8, 0x10000000u); }, true, false, "GLOB chunk"},
    {"OPTN constant names a string outside the file", [](CGameWriter& w) { w.options.constants = {{"@@SleepMargin", "3"}}; },
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, w.chunkOffsets["OPTN"] + 8 + 64, 0xFFFFFF00u); }, true, false, "OPTN chunk"},
    {"LANG entries past the chunk",
     [](CGameWriter& w) { w.languages.names = {"en"}; w.languages.entries = {{"k", "t", {"x"}}}; },
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, w.chunkOffsets["LANG"] + 12, 1000); }, true, false, "LANG chunk"},
    {"EMBI entry outside the file", [](CGameWriter& w) { w.AddEmbeddedImage("a", {1, 2, 3, 4}); },
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, w.chunkOffsets["EMBI"] + 20, 0xFFFFFFF0u); }, true, false, "EMBI chunk"},
    // Paths: every count and offset of the chunk is checked against the file.
    {"PATH count larger than its body", WithPath,
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, w.chunkOffsets["PATH"] + 8, 0x40000000u); }, true, false, "PATH chunk"},
    {"PATH entry outside the file", WithPath,
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, w.chunkOffsets["PATH"] + 12, 0xFFFFFFF0u); }, true, false, "PATH chunk"},
    {"PATH points past the file", WithPath,
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, WordAt(f, w.chunkOffsets["PATH"] + 12) + 16, 0x15555556u); }, true, false,
     "PATH chunk"},
    {"PATH negative point count", WithPath,
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, WordAt(f, w.chunkOffsets["PATH"] + 12) + 16, 0xFFFFFFFFu); }, true, false,
     "PATH chunk"},
    {"PATH name outside the file", WithPath,
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, WordAt(f, w.chunkOffsets["PATH"] + 12), 0xFFFFFF00u); }, true, false,
     "PATH chunk"},
    {"PATH precision far outside 0..8", [](CGameWriter& w) {
         WriterPaths_Write(w, {{false, "p_wide", 1, 0, 1000000, {{0, 0}, {1e30f, 0}, {1e30f, 1e30f}}}});
     }, nullptr, true, true, ""},
    {"TAGS tag count larger than its body", WithTags,
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, w.chunkOffsets["TAGS"] + 12, 0x40000000u); }, true, false, "TAGS chunk"},
    {"TAGS negative entry count", WithTags,
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, w.chunkOffsets["TAGS"] + 20, 0xFFFFFFFFu); }, true, false, "TAGS chunk"},
    {"TAGS tag text outside the file", WithTags,
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, w.chunkOffsets["TAGS"] + 16, 0xFFFFFF00u); }, true, false, "TAGS chunk"},
    {"TAGS entry outside the file", WithTags,
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, w.chunkOffsets["TAGS"] + 24, 0xFFFFFFF0u); }, true, false, "TAGS chunk"},
    {"TAGS entry tag count past the file", WithTags,
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, WordAt(f, w.chunkOffsets["TAGS"] + 24) + 4, 0x7FFFFFFFu); }, true, false,
     "TAGS chunk"},
    {"TAGS of another version", [](CGameWriter& w) { WriterTags_Write(w, {"a"}, {{1 << 24, {"a"}}}, 2); }, nullptr, true, true, ""},
    {"chunk before the header", nullptr,
     [](CGameWriter& w, std::vector<uint8_t>& f) { std::memcpy(f.data() + w.chunkOffsets["GEN8"], "XHDR", 4); }, false, false, "before the game header"},
    // Chunks written twice: refused before any reader sees the second one.
    {"GEN8 written twice", [](CGameWriter& w) { w.RepeatChunk("GEN8"); }, nullptr, false, false, "GEN8 chunk at offset"},
    {"GEN8 then GEN7", [](CGameWriter& w) { w.RepeatChunk("GEN8"); },
     [](CGameWriter&, std::vector<uint8_t>& f) {
         // The copy is the last chunk of the file.
         size_t at = 8, last = 8;
         while (at < f.size()) { last = at; at += 8 + WordAt(f, at + 4); }
         std::memcpy(f.data() + last, "GEN7", 4);
     }, false, false, "GEN7 chunk at offset"},
    {"STRG written twice", [](CGameWriter& w) { w.RepeatChunk("STRG"); }, nullptr, false, false, "STRG chunk at offset"},
    {"VARI written twice", [](CGameWriter& w) { w.RepeatChunk("VARI"); }, nullptr, false, false, "VARI chunk at offset"},
    {"SCPT written twice", [](CGameWriter& w) { w.RepeatChunk("SCPT"); }, nullptr, false, false, "SCPT chunk at offset"},
    {"FUNC written twice", [](CGameWriter& w) { w.RepeatChunk("FUNC"); }, nullptr, false, false, "FUNC chunk at offset"},
    {"OPTN written twice", [](CGameWriter& w) { w.RepeatChunk("OPTN"); }, nullptr, false, false, "OPTN chunk at offset"},
    {"empty chunk written twice is skipped",
     [](CGameWriter& w) { w.SetChunk("QQQQ", {}); w.RepeatChunk("QQQQ"); }, nullptr, true, true, ""},
    // What a game could not start with: refused at load rather than run with
    // no room or with code that begins inside an instruction.
    {"one room, one instance", WithRoomOrder({0}), nullptr, true, true, ""},
    {"room order names room 999", WithRoomOrder({0, 999}), nullptr, true, false, "GEN8 chunk at offset", true},
    {"room order names room -1", WithRoomOrder({-1}), nullptr, true, false, "GEN8 chunk at offset", true},
    {"room order names a room with no game rooms", [](CGameWriter& w) { w.header.roomOrder = {0}; }, nullptr, true, false,
     "GEN8 chunk at offset", true},
    {"ROOM chunk of length 0", [](CGameWriter& w) { WithInstanceOf(w, 0); w.SetChunk("ROOM", {}); }, nullptr, true, false,
     "ROOM chunk at offset", true},
    {"OBJT chunk of length 0", [](CGameWriter& w) { WithInstanceOf(w, 0); w.SetChunk("OBJT", {}); }, nullptr, true, false,
     "OBJT chunk at offset", true},
    {"room instance of object 1 of one (the hidden one)", [](CGameWriter& w) { WithInstanceOf(w, 1); }, nullptr, true, false,
     "ROOM chunk at offset", true},
    {"room instance of object 999", [](CGameWriter& w) { WithInstanceOf(w, 999); }, nullptr, true, false,
     "ROOM chunk at offset", true},
    {"room instance of object -1", [](CGameWriter& w) { WithInstanceOf(w, -1); }, nullptr, true, false,
     "ROOM chunk at offset", true},
    {"code entry starts on its second instruction", [](CGameWriter& w) { WithInstanceOf(w, 0); },
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, WordAt(f, w.chunkOffsets["CODE"] + 12) + 16, 8); }, true, true, ""},
    {"code entry starts inside an instruction", [](CGameWriter& w) { WithInstanceOf(w, 0); },
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, WordAt(f, w.chunkOffsets["CODE"] + 12) + 16, 4); }, false, false,
     "CODE chunk at offset", true},
    {"code entry starts between words", [](CGameWriter& w) { WithInstanceOf(w, 0); },
     [](CGameWriter& w, std::vector<uint8_t>& f) { SetWord(f, WordAt(f, w.chunkOffsets["CODE"] + 12) + 16, 2); }, false, false,
     "CODE chunk at offset", true},
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class DamagedFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(DamagedFile, GivesItsResultAndNamesTheChunk)
{
    const FileCase& c = GetParam();
    CGameWriter w = SampleGame(17);
    if (c.edit) c.edit(w);
    std::vector<uint8_t> f = w.Build();
    if (c.damage) c.damage(w, f);
    const std::vector<uint8_t> file = f;   // the loader patches f in place
    TestNames::Install();
    GameFile_Release();
    GameFile_SetImage(f.data(), f.size(), false);
    bool pre = Game_PreLoad();
    EXPECT_EQ(pre, c.preLoad) << GameFile_LastError();
    bool chunks = pre && Game_LoadChunks(f.data(), f.size());
    if (pre) { EXPECT_EQ(chunks, c.chunks) << GameFile_LastError(); }
    if (c.error[0]) { EXPECT_NE(std::strstr(GameFile_LastError(), c.error), nullptr) << GameFile_LastError(); }
    else { EXPECT_STREQ(GameFile_LastError(), ""); }
    // A length mismatch must not pass the chunk pass with empty tables.
    if (!c.preLoad && std::strstr(c.error, "FORM")) { EXPECT_FALSE(Game_LoadChunks(f.data(), f.size())); }
    GameFile_Release();

    // The program on the same file: a refused load prints its error line and
    // ends with exit code 1; a file that loads runs and ends with 0.
    char pattern[] = "/tmp/vantor-damaged-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string game = Vantor_WriteFile(dir, "game.win", file);
    const auto started = std::chrono::steady_clock::now();
    const VantorRunResult r = c.frames ? Vantor_Run(dir, {"-game", game}, 10) : Vantor_Run(dir, {"-headless", "-game", game});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_FALSE(r.signalled) << r.output;
    EXPECT_EQ(r.exitCode, c.preLoad && c.chunks ? 0 : 1) << r.output;
    if (c.frames) { EXPECT_LT(seconds, kRefusalSeconds) << r.output; }
    if (c.error[0]) { EXPECT_NE(r.output.find(c.error), std::string::npos) << r.output; }
    else { EXPECT_EQ(r.output.find("Error: "), std::string::npos) << r.output; }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedFile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FileCase>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n) if (!isalnum((unsigned char)ch)) ch = '_';
                             return n;
                         });

TEST(ChunkWalk, UnknownTagDoesNotStopTheWalk)
{
    CGameWriter w = SampleGame(17);
    w.SetChunk("ZZZZ", {0, 0, 0, 0});
    w.AddFeature("feature_after");
    std::vector<uint8_t> f = w.Build();
    ASSERT_LT(w.chunkOffsets["ZZZZ"], w.chunkOffsets["STRG"]);
    EXPECT_FALSE(LoadImage(f));
    // FUNC comes after the unknown chunk and was still patched.
    EXPECT_EQ(g_GameScripts.count, 2u);
    GameFile_Release();
}

TEST(ChunkWalk, EmbeddedImagesFindTheFallbackTexture)
{
    CGameWriter w = SampleGame(17);
    w.AddEmbeddedImage("particle_disk", {1, 2, 3, 4});
    w.AddEmbeddedImage("_fallbacktexture_", {9, 8, 7, 6});
    w.AddFeature("Feature1");
    std::vector<uint8_t> f = w.Build();
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    ASSERT_EQ(g_GameFile.embeddedCount, 2u);
    ASSERT_NE(g_GameFile.fallbackTexture, nullptr);
    EXPECT_STREQ(g_GameFile.fallbackTexture->name, "_fallbacktexture_");
    EXPECT_EQ(g_GameFile.fallbackTexture->data[0], 9);
    ASSERT_EQ(g_GameFile.featureCount, 1u);
    EXPECT_STREQ(g_GameFile.features[0], "Feature1");
    GameFile_Release();
}

TEST(ChunkWalk, EmbeddedImagesOfAnotherVersionLeaveTheTableEmpty)
{
    CGameWriter w = SampleGame(17);
    w.AddEmbeddedImage("_fallbacktexture_", {9, 8, 7, 6});
    std::vector<uint8_t> f = w.Build();
    std::memcpy(f.data() + w.chunkOffsets["EMBI"] + 8, "\x02\0\0\0", 4);
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    EXPECT_EQ(g_GameFile.embeddedCount, 0u);
    EXPECT_EQ(g_GameFile.fallbackTexture, nullptr);
    GameFile_Release();
}

int s_soundReads, s_groupReads, s_dataReads, s_spriteReads;
bool CountSound(const uint8_t*, uint32_t, uint8_t*, size_t) { ++s_soundReads; return true; }
bool CountGroup(const uint8_t*, uint32_t, uint8_t*, size_t) { ++s_groupReads; return true; }
bool CountData(const uint8_t*, uint32_t, uint8_t*, size_t) { ++s_dataReads; return true; }
bool CountSprite(const uint8_t*, uint32_t, uint8_t*, size_t) { ++s_spriteReads; return true; }

TEST(ChunkWalk, NoAudioLeavesTheAudioChunksUnread)
{
    GameData_SetChunkReader("SOND", {CountSound, nullptr});
    GameData_SetChunkReader("AGRP", {CountGroup, nullptr});
    GameData_SetChunkReader("AUDO", {CountData, nullptr});
    GameData_SetChunkReader("SPRT", {CountSprite, nullptr});
    for (bool noAudio : {false, true}) {
        s_soundReads = s_groupReads = s_dataReads = s_spriteReads = 0;
        g_GameLoadSettings.noAudio = noAudio;
        std::vector<uint8_t> f = SampleGame(17).Build();
        EXPECT_TRUE(LoadImage(f)) << GameFile_LastError();
        EXPECT_EQ(s_soundReads, noAudio ? 0 : 1);
        EXPECT_EQ(s_groupReads, noAudio ? 0 : 1);
        EXPECT_EQ(s_dataReads, noAudio ? 0 : 1);
        EXPECT_EQ(s_spriteReads, 1);
        GameFile_Release();
    }
    g_GameLoadSettings.noAudio = false;
    for (const char* t : {"SOND", "AGRP", "AUDO", "SPRT"}) GameData_SetChunkReader(t, {});
}

bool FailingReader(const uint8_t*, uint32_t, uint8_t*, size_t) { return false; }

TEST(ChunkWalk, AReaderThatRefusesItsChunkFailsTheLoad)
{
    GameData_SetChunkReader("ROOM", {FailingReader, nullptr});
    std::vector<uint8_t> f = SampleGame(17).Build();
    EXPECT_FALSE(LoadImage(f));
    EXPECT_NE(std::strstr(GameFile_LastError(), "ROOM chunk"), nullptr) << GameFile_LastError();
    GameData_SetChunkReader("ROOM", {Rooms_LoadChunk, Rooms_Reset});   // the tests after this one read rooms again
    GameFile_Release();
}

} // namespace

#include "Files/Script/Object.h"
namespace {
TEST(ChunkWalk, MakesTheGlobalObjectSizedByTheVariableChunk)
{
    CGameWriter w = SampleGame(17);
    w.globalVariableCount = 1;
    std::vector<uint8_t> f = w.Build();
    ASSERT_TRUE(LoadImage(f)) << GameFile_LastError();
    ASSERT_NE(g_GlobalInstance, nullptr);
    EXPECT_EQ(g_GlobalInstance->m_hint, 3u);     // the larger of the global (1) and instance (3) counts
    EXPECT_EQ(g_GC.allocGeneration, 0);           // back to the youngest generation after the walk
    GameFile_Release();
}
} // namespace

namespace {
std::string s_order;
bool ReadGroups(const uint8_t*, uint32_t, uint8_t*, size_t) { s_order += "TGIN "; return true; }
bool ReadPages(const uint8_t*, uint32_t, uint8_t*, size_t) { s_order += "TXTR "; return true; }

TEST(ChunkWalk, TextureGroupsAreReadBeforeTexturePagesInEitherOrder)
{
    GameData_SetChunkReader("TGIN", {ReadGroups, nullptr});
    GameData_SetChunkReader("TXTR", {ReadPages, nullptr});
    for (bool groupsLast : {false, true}) {
        CGameWriter w = SampleGame(17);
        if (groupsLast) w.MoveChunkToEnd("TGIN");
        std::vector<uint8_t> f = w.Build();
        ASSERT_EQ(w.chunkOffsets["TGIN"] > w.chunkOffsets["TXTR"], groupsLast);
        s_order.clear();
        EXPECT_TRUE(LoadImage(f)) << GameFile_LastError();
        EXPECT_EQ(s_order, "TGIN TXTR ");
        GameFile_Release();
    }
    GameData_SetChunkReader("TGIN", {});
    GameData_SetChunkReader("TXTR", {});
}
} // namespace

#include "tests/support/KvlText.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
namespace {
// Files damaged at random (a fixed seed, so every run sees the same files):
// bytes flipped, words replaced by extreme values, chunk lengths changed, the
// file cut short. Whatever the damage, the program either loads and runs the
// game or prints the loader's error line and ends with exit code 1: never exit
// code 0 after an error line, never a signal.
//
// The sweep is dealt out to kDamagedFileShares tests, so that ctest runs its
// programs on several cores: every share makes the whole sequence of damaged
// files from the seed and runs every kDamagedFileShares-th of them, starting
// at its own index (five shares and four kinds of damage: every share gets
// every kind). Each share finds both outcomes at least its part of the whole
// sweep's minimum, so together they meet it.
constexpr int kDamagedFileShares = 5;

class DamagedFilesSweep : public ::testing::TestWithParam<int> {};

TEST_P(DamagedFilesSweep, RandomDamageRunsOrIsRefusedWithExitCodeOne)
{
    const int share = GetParam();
    // A game that runs: a global initialiser that prints, one room with one
    // instance, options, an embedded image and a feature.
    CGameWriter w = SampleGame(17);
    Vantor_AddInit(w, KvlText_SayEntry("kvl_Script_init", "initialised"));
    Vantor_AddOneRoom(w, {WriterObject{}});
    w.options.constants = {{"@@SleepMargin", "3"}};
    w.AddEmbeddedImage("particle_disk", {1, 2, 3, 4});
    w.AddFeature("Feature1");
    const std::vector<uint8_t> good = w.Build();
    char pattern[] = "/tmp/vantor-random-damage-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // The loader's refusals: "Error: <TAG> chunk at offset 0x...", and the
    // fatal "Error on load" of a function name no table knows.
    auto refusal = [](const std::string& out) {
        for (size_t at = out.find("Error: "); at != std::string::npos; at = out.find("Error: ", at + 1))
            if (out.compare(at + 11, 19, " chunk at offset 0x") == 0) return true;
        return out.find("Error on load\n") != std::string::npos;
    };

    // A fixed seed and sixty files by default; VANTOR_SWEEP_SEED and
    // VANTOR_SWEEP_FILES run other and longer sweeps. The seed is printed so a
    // failing sweep can be run again.
    uint32_t seed = 20261214u;
    if (const char* text = std::getenv("VANTOR_SWEEP_SEED")) seed = uint32_t(std::strtoul(text, nullptr, 10));
    int files = 60;
    if (const char* text = std::getenv("VANTOR_SWEEP_FILES")) files = std::max(60, std::atoi(text));
    std::printf("damaged files: seed %u, %d files, share %d of %d\n", seed, files, share + 1, kDamagedFileShares);
    std::mt19937 random(seed);
    auto below = [&](size_t n) { return size_t(random() % uint32_t(n)); };
    int refused = 0, ran = 0;
    const VantorRunResult undamaged = Vantor_Run(dir, {"-headless", "-game", Vantor_WriteFile(dir, "good.win", good)});
    ASSERT_EQ(undamaged.exitCode, 0) << undamaged.output;
    ASSERT_NE(undamaged.output.find("initialised\n"), std::string::npos) << undamaged.output;
    for (int i = 0; i < files; ++i) {
        std::vector<uint8_t> f = good;
        std::string what;
        switch (i % 4) {
        case 0:   // bytes flipped anywhere after the FORM header
            for (size_t n = 1 + below(4); n > 0; --n) f[8 + below(f.size() - 8)] ^= uint8_t(1 + below(255));
            what = "flipped bytes";
            break;
        case 1: {  // an aligned word replaced by an extreme value
            static const uint32_t extremes[] = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFF0u, 0x10000u};
            const uint32_t v = below(2) ? extremes[below(7)] : uint32_t(random());
            std::memcpy(f.data() + 8 + 4 * below((f.size() - 8) / 4), &v, 4);
            what = "word replaced";
            break;
        }
        case 2: {  // a chunk's length changed, the FORM length kept right or not
            std::vector<size_t> starts;
            for (size_t at = 8; at + 8 <= f.size(); at += 8 + WordAt(f, at + 4)) starts.push_back(at);
            const size_t at = starts[below(starts.size())];
            SetWord(f, at + 4, WordAt(f, at + 4) + uint32_t(int(below(65)) - 32));
            if (below(2)) SetWord(f, 4, uint32_t(f.size() - 8));
            what = "chunk length changed";
            break;
        }
        default:   // cut short, the FORM length matching the shorter file
            f.resize(8 + below(f.size() - 8));
            SetWord(f, 4, uint32_t(f.size() - 8));
            what = "cut short";
            break;
        }
        if (i % kDamagedFileShares != share) continue;   // another share runs this file
        const VantorRunResult r = Vantor_Run(dir, {"-headless", "-game", Vantor_WriteFile(dir, "damaged.win", f)});
        SCOPED_TRACE("file " + std::to_string(i) + ": " + what);
        EXPECT_FALSE(r.signalled) << r.output;
        EXPECT_EQ(r.output.find("terminate called"), std::string::npos) << r.output;
        if (refusal(r.output)) {
            ++refused;
            EXPECT_EQ(r.exitCode, 1) << r.output;
        } else {
            // Loaded: the game ran, to its end or to a runtime error of its
            // own code (the unhandled-error path gives exit code 1).
            ++ran;
            EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.output;
            EXPECT_NE(r.output.find("PrepareGame()"), std::string::npos) << r.output;
        }
    }
    // Both outcomes occur, so both halves of the rule were checked: over the
    // whole sweep more than 10 files refused and more than 3 run, each share
    // holding its part of that.
    EXPECT_GT(refused * kDamagedFileShares, 10);
    EXPECT_GT(ran * kDamagedFileShares, 3);
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Share, DamagedFilesSweep, ::testing::Range(0, kDamagedFileShares));
} // namespace

#include <fstream>
namespace {
// Seeds of the game-file fuzz target with chunks written twice; they are
// written where VANTOR_SEED_DIR names (regenerating the corpus).
TEST(DamagedFiles, SeedsWithRepeatedChunksAreRefused)
{
    for (const char* tag : {"GEN8", "SCPT"}) {
        CGameWriter w = SampleGame(17);
        w.RepeatChunk(tag);
        std::vector<uint8_t> f = w.Build();
        if (const char* dir = std::getenv("VANTOR_SEED_DIR")) {
            std::ofstream out(std::string(dir) + "/" + tag + "_twice_v17.win", std::ios::binary);
            out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
        }
        TestNames::Install();
        EXPECT_FALSE(LoadImage(f));
        EXPECT_NE(std::strstr(GameFile_LastError(), (std::string(tag) + " chunk at offset").c_str()), nullptr) << GameFile_LastError();
        GameFile_Release();
    }
}
} // namespace
