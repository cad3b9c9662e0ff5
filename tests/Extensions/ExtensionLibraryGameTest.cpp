// Native extension libraries seen from games run by the vantor program: a
// small C library (ext/testext.c, built as testext.so) declared in the EXTN
// chunk as "testext.dll" and defined by external_define; calls of every
// argument shape, the built-in signature, the initialisation and
// finalisation functions over a start, a restart and the end; and where a
// library may be loaded from, with the diagnosis of the ones that fail.
#include "Files/Extensions/ExtensionLibraries.h"
#include "tests/Extensions/ExtensionGameText.h"
#include "tests/support/ExtensionWriter.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/HttpServerPeer.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace extension_library_game_test {
namespace {

using namespace ext_game;

// Declares a function under one name for both the game and the library's export. In kinds, 1 is a
// text argument and 0 a number; the result kind is 1 for text and 2 for a number. The call kind is
// 12 unless a test asks for another, as product does with 0.
WriterExternalFunction Fn(const std::string& name, int id, std::vector<int32_t> kinds, bool text = false, int callKind = 12)
{
    WriterExternalFunction f;
    f.name = name;
    f.externalName = name;
    f.id = id;
    f.argKinds = std::move(kinds);
    f.resultKind = text ? 1 : 2;
    f.callKind = callKind;
    return f;
}

// The test library as the chunk declares it.
WriterExtension TestExtension(const std::string& file = "testext.dll")
{
    // The tests change the returned copy through files[0], for instance to add functions or drop
    // the init name, so the extension has to keep exactly this one file in first place.
    WriterExtension e;
    e.name = "testext";
    WriterExtensionFile f;
    f.fileName = file;
    f.initName = "ext_init";
    f.finalName = "ext_final";
    // The kinds fix how many arguments a call must bring: sum5 with four gives 0 without entering
    // the library. The function native declares none and still takes three of mixed types, because
    // it has the built-in signature. Tests that add functions number them from 12, after the last
    // id here.
    f.functions = {Fn("sum5", 0, {0, 0, 0, 0, 0}),
                   Fn("sum16", 2, std::vector<int32_t>(16, 0)),
                   Fn("mixed", 3, {1, 0, 1, 0}, true),
                   Fn("measure", 4, {0, 1}),
                   Fn("nothing", 5, {}, true),
                   Fn("native", 6, {}),
                   Fn("counters", 7, {}),
                   Fn("ext_init", 8, {}),
                   Fn("ext_final", 9, {}),
                   Fn("product", 10, {0, 0}, false, 0),
                   Fn("count_calls", 11, {})};
    e.files = {f};
    return e;
}

// The start of a Windows x64 library: "MZ", the PE offset, "PE\0\0" and
// machine 0x8664.
std::vector<uint8_t> WindowsLibraryBytes()
{
    // The zeroed 512 bytes are well past the 64 that are reported as too small, and they leave the
    // upper bytes of the PE offset at zero. The machine is stored low byte first, 0x64 and then
    // 0x86.
    std::vector<uint8_t> b(512, 0);
    b[0] = 'M', b[1] = 'Z', b[0x3C] = 0x80, b[0x80] = 'P', b[0x81] = 'E', b[0x84] = 0x64, b[0x85] = 0x86;
    return b;
}

// An ELF header of the class (1: 32-bit, 2: 64-bit) and machine, little-endian.
std::vector<uint8_t> ElfBytes(uint8_t elfClass, uint16_t machine)
{
    // Byte 5 set to 1 marks little-endian data, byte 6 is the ELF version and byte 16 set to 3
    // marks a shared object. The machine follows at bytes 18 and 19, low byte first: 999 is 0x03E7
    // and is stored as 0xE7, 0x03.
    std::vector<uint8_t> b(256, 0);
    b[0] = 0x7f, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = elfClass, b[5] = 1, b[6] = 1, b[16] = 3;
    b[18] = uint8_t(machine), b[19] = uint8_t(machine >> 8);
    return b;
}

TEST(LibraryInspectFuzzSeeds, MadeByTheFixtures)
{
    // The seeds come from the same builders as the table of texts below, so a change to a builder
    // changes both. They cover a Windows file, a 32-bit and a foreign 64-bit ELF file, a matching
    // one, and input too short for a header.
    FuzzSeeds_CheckOrWrite("library_inspect", {{"windows", WindowsLibraryBytes()},
                                               {"elf32", ElfBytes(1, 3)},
                                               {"elf64_arm", ElfBytes(2, 183)},
                                               {"elf64", ElfBytes(2, 62)},
                                               {"small", std::vector<uint8_t>(10, 'x')}});
}

TEST(LibraryInspect, TextsOfTheBytes)
{
    // Byte 5 set to 2 turns the header big-endian, so the machine has its high byte first: 0, 21
    // reads as 21. Read in the wrong order it would be 5376, and the text would not name
    // PowerPC64.
    std::vector<uint8_t> bigEndian = ElfBytes(2, 0);
    bigEndian[5] = 2, bigEndian[18] = 0, bigEndian[19] = 21;
    // An empty text means the bytes give no reason against loading. The 32-bit file with machine
    // 62 shows that the class counts as well as the machine, although both numbers in its message
    // are the same. The last case reports the first four bytes, each 0x61 for the letter a.
    const struct {
        const char* label;
        std::vector<uint8_t> bytes;
        std::string text;
    } cases[] = {
        {"empty", {}, "The file is empty."},
        {"64 bytes", std::vector<uint8_t>(64, 0x7f), "The file is too small to be a valid DLL."},
        {"windows", WindowsLibraryBytes(), "The file is a Windows DLL, which Linux cannot load."},
        {"x86", ElfBytes(1, 3), "Machine type mismatch - library is type 3 (x86), game is type 62 (x86-64)."},
        {"32-bit x86-64", ElfBytes(1, 62), "Machine type mismatch - library is type 62 (x86-64), game is type 62 (x86-64)."},
        {"aarch64", ElfBytes(2, 183), "Machine type mismatch - library is type 183 (AArch64), game is type 62 (x86-64)."},
        {"big-endian ppc64", bigEndian, "Machine type mismatch - library is type 21 (PowerPC64), game is type 62 (x86-64)."},
        {"unknown machine", ElfBytes(2, 999), "Machine type mismatch - library is type 999 (Unknown), game is type 62 (x86-64)."},
        {"x86-64", ElfBytes(2, 62), ""},
        {"text", std::vector<uint8_t>(100, 'a'), "The file is not a shared library (expected an ELF signature, got 0x61616161)."},
    };
    // For the empty case data() may be null and the size is 0, so the inspection has to look at
    // the size before it reads a byte.
    for (const auto& c : cases) EXPECT_EQ(Dll_InspectBytes(c.bytes.data(), c.bytes.size()), c.text) << c.label;
}

// Keeps the game in a folder below the test's own, so that a test can put libraries inside it,
// beside it or in the save area and see which of them load. A test first places its libraries,
// then builds and runs a game with runWith and reads the program's output.
class ExtensionLibraryGame : public VantorGameTest {
protected:
    std::string game;   // the game's folder, below the test's folder (the save area is not inside it)

    void SetUp() override
    {
        // The base has to run first, because dir is used for the path on the next line.
        VantorGameTest::SetUp();
        game = dir + "/game";
        ASSERT_EQ(mkdir(game.c_str(), 0755), 0);
    }
    // The target is relative to the test's folder, not to the game's, so a library for the game
    // needs the "game/" prefix.
    void copyLibrary(const std::string& to)
    {
        // An empty read stops the copy here; otherwise an empty file would be written and fail
        // later with a misleading message from the loader.
        const std::string bytes = Vantor_ReadFile(TESTEXT_LIBRARY);
        ASSERT_FALSE(bytes.empty());
        // Targets such as data/Game/saved.so lie in folders that do not exist before the first
        // run, so the parents are made first.
        std::filesystem::create_directories(std::filesystem::path(dir + "/" + to).parent_path());
        Vantor_WriteFile(dir, to, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    // A game whose one object runs create in its Create event.
    // Headless, the game ends after the first room's start; with frames
    // (headless false) it runs its main loop until it ends itself.
    VantorRunResult runWith(const std::vector<WriterExtension>& extensions, const std::string& create,
                            const std::vector<std::string>& args = {}, bool headless = true)
    {
        // The create code is followed by the game's end, so a script that runs through stops the
        // program with exit code 0. Code that must go on, such as a restart, has to leave with
        // exit.i before that point. The entry declares one local because the try block stores its
        // error there.
        CGameWriter writer;
        const int code = Vantor_AddCode(writer, ".code o_create locals=1\n" + create + KvlText_GameEnd(0) + KvlText_Op("exit.i"), false);
        WriterObject o;
        o.name = "o_ext";
        o.events = {{EVENT_CREATE, 0, code}};
        ExtensionWriter_Write(writer, extensions);
        Vantor_AddOneRoom(writer, {o});
        // The game file is written into the game's folder, which makes that folder the place its
        // libraries are looked up in. Extra arguments go last, after the game and the headless
        // switch.
        std::vector<std::string> all = {"-game", Vantor_WriteFile(game, "game.win", writer.Build())};
        if (headless) all.push_back("-headless");
        all.insert(all.end(), args.begin(), args.end());
        return run(all);
    }
};

// Every argument shape through the chunk's functions and external_define.
std::string CallsScript()
{
    // Passing 1 to 16 gives 1496, which is 1·1 + 2·2 + … + 16·16 and not the plain sum of 136.
    std::vector<std::string> sixteen;
    for (int i = 1; i <= 16; ++i) sixteen.push_back(Num(i));
    // The order of the steps matters, since the counters are read after the calls and before the
    // free. For external_define the numbers after the two names are the call kind, the result
    // kind, the argument count and one kind for each argument; here 0 is a numeric result, where
    // the chunk uses 2. Calls that should raise an error sit in try blocks, so the script goes on
    // to the next line.
    return Show("sum5", Call("sum5", {Num(1), Num(2), Num(3), Num(4), Num(5)})) + Show("sum16", Call("sum16", sixteen)) +
           Show("mixed", Call("mixed", {Str("ab"), NumText("2.5"), Str("cd"), Num(-1)})) +
           Show("measure", Call("measure", {Num(10), Str("hello")})) +
           Show("nothing", Call("typeof", {Call("nothing")})) + Show("nothing_length", Call("string_length", {Call("nothing")})) +
           Show("native", Call("native", {Num(1), Num(2), Str("x")})) +
           Show("product", Call("product", {Num(6), Num(7)})) +
           Show("short", Call("sum5", {Num(1), Num(2), Num(3), Num(4)})) +
           SetGlobal("d5", Call("external_define", {Str("testext.dll"), Str("sum5"), Num(0), Num(0), Num(5), Num(0), Num(0), Num(0), Num(0), Num(0)})) +
           SetGlobal("d5again", Call("external_define", {Str("testext.dll"), Str("sum5"), Num(0), Num(0), Num(5), Num(0), Num(0), Num(0), Num(0), Num(0)})) +
           Show("same_index", KvlText_Op("push.v", "global.$d5$") + KvlText_Op("push.v", "global.$d5again$") + KvlText_Op("set.v.v", "EQ") + KvlText_Op("conv.b.v")) +
           Show("defined_sum5", Call("external_call", {Global("d5"), Num(1), Num(1), Num(1), Num(1), Num(1)})) +
           Show("defined_short", Call("external_call", {Global("d5"), Num(1), Num(1), Num(1), Num(1)})) +
           Show("negative_id", Call("external_call", {Num(-3)})) +
           SetGlobal("dm", Call("external_define", {Str("testext.dll"), Str("mixed"), Num(0), Num(1), Num(4), Num(1), Num(0), Num(1), Num(0)})) +
           Show("defined_mixed", Call("external_call", {Global("dm"), Str("p"), Num(1), Str("q"), Num(2)})) +
           SetGlobal("dd", Call("external_define", {Str("testext.dll"), Str("product"), Num(1), Num(0), Num(2), Num(0), Num(0)})) +
           Show("defined_product", Call("external_call", {Global("dd"), Num(3), Num(5)})) +
           Try("missing", Call("external_define", {Str("testext.dll"), Str("absent"), Num(0), Num(0), Num(1), Num(0)}) + KvlText_Op("popz.v")) +
           Try("text5", Call("external_define", {Str("testext.dll"), Str("sum5"), Num(0), Num(0), Num(5), Num(0), Num(1), Num(0), Num(0), Num(0)}) +
                            KvlText_Op("popz.v")) +
           Try("count", Call("external_define", {Str("testext.dll"), Str("sum5"), Num(0), Num(0), Num(5), Num(0)}) + KvlText_Op("popz.v")) +
           Show("counters", Call("counters")) + Call("external_free", {Str("testext.dll")}) + KvlText_Op("popz.v") +
           Show("freed_call", Call("external_call", {Global("d5"), Num(1), Num(1), Num(1), Num(1), Num(1)})) +
           Show("chunk_call_after_free", Call("sum5", {Num(1), Num(1), Num(1), Num(1), Num(1)}));
}

TEST_F(ExtensionLibraryGame, CallsOfEveryShape)
{
    // The game declares testext.dll while the file on disk is testext.so, so this run also depends
    // on the extension of the name being replaced.
    copyLibrary("game/testext.so");
    const VantorRunResult r = runWith({TestExtension()}, CallsScript());
    // The three failing definitions are caught in the script, so the program still ends normally.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The counters value is 10000 for each counted call, 100 for each init and 1 for each final:
    // ten calls and one init make 100100. The short call, native and the failed definitions add
    // nothing. After external_free the defined index gives 0, while the function from the chunk
    // still works and the final function still runs at the end.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"testext init 1\n", "sum5 15\n", "sum16 1496\n", "mixed ab/2.5/cd/-1\n", "measure 15\n",
                                          "nothing string\n", "nothing_length 0\n", "native 3003\n", "product 42\n", "short 0\n",
                                          "same_index 1\n", "defined_sum5 5\n", "defined_short 0\n", "negative_id -1\n",
                                          "defined_mixed p/1/q/2\n", "defined_product 15\n",
                                          "Could not find function \"absent\" in \"testext.dll\" with argument types [0].",
                                          "caught missing Error defining an external function.",
                                          "caught text5 DLL functions with more than 4 arguments cannot have string arguments",
                                          "caught count Wrong number of arguments to external_define()",
                                          // sum5, sum16, mixed, measure, nothing twice, product, sum5, mixed, product
                                          "counters 100100\n", "freed_call 0\n", "chunk_call_after_free 5\n",
                                          "testext final 1\n"}));
}

TEST_F(ExtensionLibraryGame, CallsOffLeaveTheLibraryUnentered)
{
    // The library is in place and the script is the one of the test before, so the differences in
    // the output come from the -ext switch alone.
    copyLibrary("game/testext.so");
    const VantorRunResult r = runWith({TestExtension()}, CallsScript(), {"-ext"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The built-in signature is still called; the plain and decorated ones,
    // the initialisation and finalisation functions included, are not.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"sum5 0\n", "sum16 0\n", "mixed 0\n", "measure 0\n", "native 3003\n", "product 0\n",
                                          "defined_sum5 0\n", "counters 0\n"}));
    // The ordered search can show only that a line is there, so the missing init and final lines
    // are counted. The counters value of 0 above agrees: no init and no call was recorded.
    EXPECT_EQ(Vantor_Count(r.output, "testext init"), 0) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "testext final"), 0) << r.output;
}

TEST_F(ExtensionLibraryGame, InitialisedAndFinalisedOverStartRestartAndEnd)
{
    // In the counters, 100 stands for one init and 201 for two inits and one final. The second
    // reading includes the first start, so the library's own numbers survive the restart.
    copyLibrary("game/testext.so");
    // First start: counters read 100 and the game restarts; then 201 and it ends.
    const std::string create = SetGlobal("c", Call("counters")) + Show("counters", Global("c")) +
                               KvlText_Unless("global.$c$", "EQ", 100, "finish") + Call("game_restart") + KvlText_Op("popz.v") +
                               KvlText_Op("exit.i") + "finish:\n";
    // This run needs frames, because a headless game ends after the first room's start and the
    // restart would not be carried out.
    const VantorRunResult r = runWith({TestExtension()}, create, {}, false);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"testext init 1\n", "counters 100\n", "testext final 1\n", "testext init 2\n",
                                          "counters 201\n", "testext final 2\n"}));
    // Exactly two finals, one for the restart and one for the end, pair with the two inits; the
    // ordered search alone would let a third pass.
    EXPECT_EQ(Vantor_Count(r.output, "testext final"), 2) << r.output;
}

TEST_F(ExtensionLibraryGame, MissingInitialisationFunctionIsAnError)
{
    // The library itself is present and loads, so the name of the init function is the one thing
    // that can fail.
    copyLibrary("game/testext.so");
    WriterExtension e = TestExtension();
    e.files[0].initName = "no_such_init";
    const VantorRunResult r = runWith({e}, Show("started", Num(1)));
    // The message has to appear while the Create event's line does not: the error comes before any
    // object code runs.
    EXPECT_NE(r.output.find("Could not locate initialization function no_such_init"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("started 1"), std::string::npos) << r.output;
}

TEST_F(ExtensionLibraryGame, SteamLeavesTheLibraryBuiltinsUnknown)
{
    // No extension is declared and no file is needed, as the name of the built-in is already
    // unknown under -steam. The call is outside a try block, so the error ends the run with a
    // failing exit code.
    const VantorRunResult r = runWith({}, Show("define", Call("external_define", {Str("x.dll"), Str("f"), Num(0), Num(0), Num(0)})), {"-steam"});
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Unable to find function external_define"), std::string::npos) << r.output;
}

// Where a library is loaded from, and why one is not.
TEST_F(ExtensionLibraryGame, LoadedOnlyFromTheGamesFolder)
{
    copyLibrary("game/alt_x64.so");       // only the alternative name exists
    copyLibrary("outside.so");            // a real library beside the game's folder
    copyLibrary("data/Game/saved.so");    // a real library in the save area
    // These files all lie in the right folder, so the place is not what stops them; each one leads
    // to a different diagnosis of its content.
    Vantor_WriteFile(game, "windows.so", WindowsLibraryBytes());
    Vantor_WriteFile(game, "elf32.so", ElfBytes(1, 3));
    Vantor_WriteFile(game, "tiny.so", std::vector<uint8_t>(10, 'x'));
    Vantor_WriteFile(game, "empty.so", {});
    // A folder with a library's name exists but cannot be loaded, and it must be reported as a
    // directory and not as a missing file.
    ASSERT_EQ(mkdir((game + "/folder.so").c_str(), 0755), 0);
    // Every extension made here points at the same export, sum5, under a game name of its own, so
    // each output line tells which file it came from: 15 if it loaded and 0 if it did not. Fn uses
    // one name for both sides, hence the export is set again afterwards.
    auto one = [](const std::string& extension, const std::string& file, const std::string& function, int id) {
        WriterExtension e;
        e.name = extension;
        WriterExtensionFile f;
        f.fileName = file;
        WriterExternalFunction fn = Fn(function, id, {0, 0, 0, 0, 0});
        fn.externalName = "sum5";
        f.functions = {fn};
        e.files = {f};
        return e;
    };
    // The .dll names are looked up as .so files, and alt.dll is found under alt_x64.so. The two
    // entries for gone.dll show that a failed load is tried and logged again for the second
    // extension.
    const std::vector<WriterExtension> extensions = {
        one("alt", "alt.dll", "alt_sum", 1),
        one("outside", "../outside.dll", "outside_sum", 2),
        one("saved", "saved.dll", "saved_sum", 3),
        one("saved_abs", dir + "/data/Game/saved.so", "saved_abs_sum", 4),
        one("windows", "windows.dll", "windows_sum", 5),
        one("elf32", "elf32.dll", "elf32_sum", 6),
        one("tiny", "tiny.dll", "tiny_sum", 7),
        one("empty", "empty.dll", "empty_sum", 8),
        one("folder", "folder.dll", "folder_sum", 9),
        one("gone", "gone.dll", "gone_sum", 10),
        one("gone_again", "gone.dll", "gone_again_sum", 11),
    };
    std::string create;
    for (const WriterExtension& e : extensions) {
        // The name is an optional value; Fn has filled it in for each of these, so it can be read
        // directly.
        const std::string name = *e.files[0].functions[0].name;
        create += Show(name, Call(name, {Num(1), Num(2), Num(3), Num(4), Num(5)}));
    }
    // A name without '.' is tried once: the alternative that exists is not.
    create += Try("dotless", Call("external_define", {Str("alt"), Str("sum5"), Num(0), Num(0), Num(5), Num(0), Num(0), Num(0), Num(0), Num(0)}) +
                                 KvlText_Op("popz.v"));
    // The same outside library is asked for a second time, now at run time, so the folder rule is
    // seen to hold for external_define as well as for the chunk. This is why its refusal is
    // counted twice below.
    create += Try("parent", Call("external_define", {Str("../outside.so"), Str("sum5"), Num(0), Num(0), Num(5), Num(0), Num(0), Num(0), Num(0), Num(0)}) +
                                KvlText_Op("popz.v"));
    const VantorRunResult r = runWith(extensions, create);
    // A library that does not load is not fatal: its functions return 0 and the game carries on to
    // the end.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string g = game + "/";
    EXPECT_TRUE(Vantor_InOrder(r.output, {"alt_sum 15\n", "outside_sum 0\n", "saved_sum 0\n", "saved_abs_sum 0\n", "windows_sum 0\n",
                                          "elf32_sum 0\n", "tiny_sum 0\n", "empty_sum 0\n", "folder_sum 0\n", "gone_sum 0\n",
                                          "gone_again_sum 0\n"}));
    struct Case {
        std::string line;
        int count;
    };
    // A failure line is matched in two pieces, before and after the parentheses, because the text
    // between them is the system loader's own. The last entry expects 0: finding alt_x64.so must
    // not leave a logged failure for alt.so.
    const Case cases[] = {
        {"Extension ../outside.so refused: not in the game's folder\n", 2},
        {"Extension " + dir + "/data/Game/saved.so refused: not in the game's folder\n", 1},
        {"dlopen(\"" + g + "saved.so\") failed (", 1},
        {"dlopen(\"" + g + "windows.so\") failed (", 1},
        {"dlopen(\"" + g + "elf32.so\") failed (", 1},
        {"dlopen(\"" + g + "gone.so\") failed (", 2},
        {"). File doesn't exist.\n", 4},   // saved, gone twice, the dotless name
        {"). The file is a Windows DLL, which Linux cannot load.\n", 1},
        {"). Machine type mismatch - library is type 3 (x86), game is type 62 (x86-64).\n", 1},
        {"). The file is too small to be a valid DLL.\n", 1},
        {"). The file is empty.\n", 1},
        {"). Path points to a directory, not a file.\n", 1},
        {"dlopen(\"" + g + "alt\") failed (", 1},
        {"caught dotless Error defining an external function.", 1},
        {"caught parent Error defining an external function.", 1},
        {"dlopen(\"" + g + "alt.so\")", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Vantor_Count(r.output, c.line), c.count) << c.line << "\n" << r.output;
}

// "options.ini" beside the game starts libraries before the window: the
// first existing file of each section's list, with that section's argument;
// every failure is a log line and the game still runs.
TEST_F(ExtensionLibraryGame, OptionsFileStartsLibrariesBeforeTheGame)
{
    // All the libraries are placed once and stay for every case; only the options file and the
    // arguments change between runs.
    copyLibrary("game/testext.so");
    Vantor_WriteFile(game, "elf32.so", ElfBytes(1, 3));
    // The system's zlib serves as a real library that loads but does not have the export the
    // options file needs. The check on its bytes stops the test on a machine that keeps it
    // elsewhere.
    const std::string zlib = Vantor_ReadFile("/lib/x86_64-linux-gnu/libz.so.1");
    ASSERT_FALSE(zlib.empty());
    Vantor_WriteFile(game, "plain.so", std::vector<uint8_t>(zlib.begin(), zlib.end()));
    const std::string g = game + "/";
    // The inOrder texts must appear in that sequence, and none of the absent ones may appear
    // anywhere in the output.
    struct Case {
        const char* label;
        std::string ini;
        std::vector<std::string> args;
        std::vector<std::string> inOrder;
        std::vector<std::string> absent;
    };
    // The words inits 0 show that the early call comes before the chunk's init function. The
    // second section gets an empty argument, not the one of the section before it. In the failed
    // load, elf32.so exists and is therefore chosen, so testext.so after it is not tried: the list
    // picks the first file that exists, not the first that loads. An empty entry between two bars
    // is skipped without harm.
    const Case cases[] = {
        {"first existing of the list", "[A]\nPreGraphicsInitFile=missing.so|testext.so\nPreGraphicsInitArg=alpha\n", {},
         {"testext pregraphics [alpha] inits 0\n", "testext init 1\n"}, {"Failed to initialized"}},
        {"each section with its own argument", "[A]\nPreGraphicsInitFile=testext.so\nPreGraphicsInitArg=one\n[B]\nPreGraphicsInitFile=testext.so\n",
         {}, {"testext pregraphics [one] inits 0\n", "testext pregraphics [] inits 0\n", "testext init 1\n"}, {}},
        {"no file exists", "[A]\nPreGraphicsInitFile=gone.so||none.so\nPreGraphicsInitArg=x\n", {},
         {"Failed to initialized extension, tried files: gone.so||none.so.\n", "testext init 1\n"}, {"pregraphics"}},
        {"no export", "[A]\nPreGraphicsInitFile=plain.so\n", {},
         {"Could not find function \"PreGraphicsInitialisation\" in \"" + g + "plain.so\" with argument types [1].\n", "testext init 1\n"},
         {"pregraphics"}},
        {"a failed load ends the list", "[A]\nPreGraphicsInitFile=elf32.so|testext.so\n", {},
         {"dlopen(\"" + g + "elf32.so\") failed (", "testext init 1\n"}, {"pregraphics"}},
        {"live wallpaper", "[A]\nPreGraphicsInitFile=testext.so\n", {"-wallpaper"}, {"Unable to load DLL testext.so in Live Wallpaper"},
         {"pregraphics"}},
    };
    for (const Case& c : cases) {
        // Each case overwrites the options file of the one before, so no section carries over.
        Vantor_WriteFile(game, "options.ini", std::vector<uint8_t>(c.ini.begin(), c.ini.end()));
        // The create code is empty, so the game ends at once; what the cases look for is printed
        // before that or by the library's init.
        const VantorRunResult r = runWith({TestExtension()}, "", c.args);
        ASSERT_EQ(r.exitCode, 0) << c.label << "\n" << r.output;
        EXPECT_TRUE(Vantor_InOrder(r.output, c.inOrder)) << c.label;
        for (const std::string& text : c.absent) EXPECT_EQ(r.output.find(text), std::string::npos) << c.label << ": " << text << "\n" << r.output;
    }
}

TEST_F(ExtensionLibraryGame, WallpaperLoadsNothing)
{
    // The library is present and loadable, so the refusal can come from the -wallpaper switch
    // alone.
    copyLibrary("game/testext.so");
    WriterExtension e = TestExtension();
    // Without init and final names the output depends on loading and calling alone, with no lookup
    // of those two functions.
    e.files[0].initName.reset();
    e.files[0].finalName.reset();
    // The two ways in fail differently: a function from the chunk returns 0, while external_define
    // raises an error, which needs the try block for the run to end with 0.
    const VantorRunResult r = runWith({e}, Show("sum5", Call("sum5", {Num(1), Num(2), Num(3), Num(4), Num(5)})) +
                                               Try("define", Call("external_define", {Str("testext.dll"), Str("count_calls"), Num(0), Num(0), Num(0)}) +
                                                                 KvlText_Op("popz.v")),
                                      {"-wallpaper"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The load message is searched for on its own, so its place among the script's lines is left
    // open.
    EXPECT_NE(r.output.find("Unable to load DLL testext.dll in Live Wallpaper"), std::string::npos) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"sum5 0\n", "caught define Error :: external_define invalid in a Live Wallpaper"}));
}

// The library's initialise export and later calls reach the runtime
// through the table: logging, options, the version, structs, a script run,
// buffers, the table's own functions at their edges, and asynchronous events posted from the library's own thread (through
// the table and through the RegisterCallbacks functions).
TEST_F(ExtensionLibraryGame, InterfaceTableServesTheLibrary)
{
    copyLibrary("game/testext.so");
    WriterExtension e = TestExtension();
    e.version = "2.7.1";
    // The flag written as True comes back as 1. The number 0.1 comes back as 0.100000001490116,
    // the nearest single-precision value, so it passes through a 32-bit float on its way.
    e.options = {ExtensionWriter_Option("flag", "True", 0), ExtensionWriter_Option("num", "0.1", 1)};
    // The script does not call RegisterCallbacks itself, yet the second event must report
    // callbacks as its source, which depends on this declaration with its four text arguments.
    for (WriterExternalFunction f : {Fn("make_struct", 12, {}), Fn("run_script", 13, {}), Fn("buffer_roundtrip", 14, {0}),
                                     Fn("post_from_thread", 15, {}), Fn("RegisterCallbacks", 16, {1, 1, 1, 1}),
                                     Fn("table_edges", 17, {0})})
        e.files[0].functions.push_back(f);
    // The game is put together here and not by runWith, because it needs a script, a zeroed global
    // and two more events.
    CGameWriter writer;
    // The events counter must exist before the Step event compares it, so it is zeroed at the
    // start. The script add_one returns its argument plus 1: for 41 it gives 42, and the expected
    // 43 has one more added on the library's side.
    Vantor_AddInit(writer, KvlText_ZeroGlobalInit("events") + ".code add_one args=1 locals=1\n" +
                               KvlText_Op("push.v", "arg.$argument0$") + KvlText_Op("push.i.e", "1") + KvlText_Op("add.i.v") +
                               KvlText_Op("ret.v"));
    // Every lookup makes a new struct, so the members are read independently of each other;
    // struct_v gives back the 5 passed in.
    auto member = [](const std::string& name) {
        return Show("struct_" + name, Call("variable_struct_get", {Call("make_struct", {Num(5)}), Str(name)}));
    };
    const std::string field = "push.v builtin.$async_load$\n";
    // The three code entries are in the order create, async, step, which the event table below
    // relies on. Create posts the events and leaves without ending the game. Step then jumps to
    // finish once two events have come or after 300 frames, so a lost event ends in a wrong count
    // and not in a hang.
    const std::string code =
        ".code o_create locals=1\n" + member("b") + member("r") + member("i") + member("s") + member("v") +
        Show("run_script", Call("run_script", {Str("add_one"), Num(41)})) +
        SetGlobal("buf", Call("buffer_create", {Num(16), Num(1), Num(1)})) +
        Show("buffer", Call("buffer_roundtrip", {Global("buf")})) +
        Show("buffer_text", Call("buffer_peek", {Global("buf"), Num(1), Num(1)})) +
        Show("posted", Call("post_from_thread")) +
        Show("edges", Call("table_edges", {Call("buffer_create", {Num(16), Num(1), Num(1)})})) +
        SetGlobal("frames", Num(0)) + KvlText_Op("exit.i") +
        ".code o_async\n" + Show("event_source", Call("ds_map_find_value", {field, Str("source")})) +
        Show("event_value", Call("ds_map_find_value", {field, Str("value")})) + KvlText_AddOne("global.$events$") +
        KvlText_Op("exit.i") + ".code o_step\n" + KvlText_AddOne("global.$frames$") +
        KvlText_Unless("global.$events$", "LT", 2, "finish") + KvlText_Unless("global.$frames$", "LT", 300, "finish") +
        KvlText_Op("exit.i") + "finish:\n" + Show("events", Global("events")) + KvlText_GameEnd(0) + KvlText_Op("exit.i");
    // The call returns the index of the first entry; the other two follow directly, as first + 1
    // and first + 2.
    const int first = Vantor_AddCode(writer, code, false);
    WriterObject o;
    o.name = "o_ext";
    o.events = {{EVENT_CREATE, 0, first}, {EVENT_OTHER, 70, first + 1}, {EVENT_STEP, 0, first + 2}};
    ExtensionWriter_Write(writer, {e});
    Vantor_AddOneRoom(writer, {o});
    // The headless switch is left out, since the posted events arrive in later frames, which a
    // headless run does not reach.
    const VantorRunResult r = run({"-game", Vantor_WriteFile(game, "game.win", writer.Build())});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The table and options are reported before the init function, and that before any script
    // line. The events come after the whole Create event, first the one posted through the table
    // and then the one through the callbacks.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"testext table 800 bytes, through slot 1\n", "testext option flag kind 13 value 1\n",
                                          "testext option num kind 0 value 0.100000001490116\n", "testext slot 54 reads 0\n",
                                          "testext version 2.7.1\n", "testext init 1\n", "struct_b 1\n", "struct_r 2.50\n",
                                          "struct_i 7\n", "struct_s text\n", "struct_v 5\n", "run_script 43\n", "buffer 5051\n",
                                          "buffer_text 101\n", "posted 1\n",
                                          "DestroyDsMap Attempting to destroy map that has already been destroyed ",
                                          "testext edges base64 0 1 YWJj, allowed 1 1 0 0, saved 1, members 2 of 5 1, empty 1 1 0\n",
                                          "edges 1\n",
                                          "event_source table\n", "event_value 42\n",
                                          "event_source callbacks\n", "event_value 7\n", "events 2\n", "testext final 1\n"}));
}

// The library starts requests and builds lists through the table: a general
// request (a POST with a header, its body given by length and as text) to
// the test HTTP peer, whose process callback reads the answer from the
// request record; an image download whose sprite the game reads the size
// of; and lists inside a map that the game reads back.
TEST_F(ExtensionLibraryGame, InterfaceTableStartsRequestsAndBuildsLists)
{
    copyLibrary("game/testext.so");
    const std::string www = dir + "/www";
    ASSERT_EQ(mkdir(www.c_str(), 0777), 0);
    // Two 4 x 4 frames side by side.
    const std::string make = "/usr/bin/python3 -c \"from PIL import Image\nImage.new('RGBA', (8, 4), (0, 0, 255, 255)).save('" + www +
                             "/strip.png')\"";
    // The picture is drawn with Python and its imaging library, so both must be installed; on
    // failure the message shows the whole command.
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    // The server is held until the end of the test, because the game fetches from it during the
    // run. The port is checked first, as the addresses in the script are built from it.
    std::unique_ptr<HttpServerPeer> server = HttpServerPeer::Special(www);
    ASSERT_GT(server->Port(), 0);
    WriterExtension e = TestExtension();
    // In table_request the first argument is the address and the second the body's length, where
    // -1 sends the text as a whole. The full body has 9 bytes, while a length of 4 cuts it to
    // ping.
    for (WriterExternalFunction f : {Fn("table_request", 12, {1, 0}), Fn("table_cleanups", 13, {}), Fn("table_sprite", 14, {1, 0}),
                                     Fn("table_lists", 15, {0, 0}), Fn("table_bad_list", 16, {0})})
        e.files[0].functions.push_back(f);
    CGameWriter writer;
    Vantor_AddInit(writer, KvlText_ZeroGlobalInit("events"));
    const std::string field = "push.v builtin.$async_load$\n";
    // Builds a lookup of one key in the map of the current asynchronous event, so it has a meaning
    // only inside the two event entries below.
    auto found = [&](const std::string& key) { return Call("ds_map_find_value", {field, Str(key)}); };
    // The list is looked up in the map again at each use, which also shows that the map really
    // holds it.
    const std::string list = Call("ds_map_find_value", {Global("m"), Str("list")});
    // Four entries in the order create, async, image, step. Create starts all three requests and
    // then checks the lists, which need no waiting. The map c gets one entry first, so that its
    // later size of 0 shows it was cleared. Step waits for three events or 900 frames before it
    // prints the sprite's values, since the sprite has no frames until its download has finished.
    const std::string code =
        ".code o_create locals=1\n" + Show("request_text", Call("table_request", {Str(server->Url("echo")), Num(-1)})) +
        Show("request_bytes", Call("table_request", {Str(server->Url("echo")), Num(4)})) +
        SetGlobal("spr", Call("table_sprite", {Str(server->Url("strip.png")), Num(2)})) +
        Show("sprite_at_once", Call("sprite_get_number", {Global("spr")})) + SetGlobal("m", Call("ds_map_create")) +
        SetGlobal("c", Call("ds_map_create")) + Call("ds_map_add", {Global("c"), Str("x"), Num(1)}) + KvlText_Op("popz.v") +
        Call("table_lists", {Global("m"), Global("c")}) + KvlText_Op("popz.v") +
        Show("is_list", Call("ds_map_is_list", {Global("m"), Str("list")})) + Show("list_size", Call("ds_list_size", {list})) +
        Show("first_kind", Call("typeof", {Call("ds_list_find_value", {list, Num(0)})})) +
        Show("first", Call("string", {Call("ds_list_find_value", {list, Num(0)})})) +
        Show("second_is_map", Call("ds_list_is_map", {list, Num(1)})) +
        Show("inner_k", Call("ds_map_find_value", {Call("ds_list_find_value", {list, Num(1)}), Str("k")})) +
        Show("gone_size", Call("ds_list_size", {Call("ds_map_find_value", {Global("m"), Str("gone")})})) +
        Show("cleared_size", Call("ds_map_size", {Global("c")})) +
        Try("bad_list", Call("table_bad_list", {Num(99)}) + KvlText_Op("popz.v")) + SetGlobal("frames", Num(0)) +
        KvlText_Op("exit.i") + ".code o_async\n" +
        Show("event request", found("id")) +
        Show("event_status", found("status")) + Show("event_user", found("user")) + Show("event_body", found("body")) +
        KvlText_AddOne("global.$events$") + KvlText_Op("exit.i") + ".code o_image\n" + Show("image_status", found("status")) +
        Show("image_http", found("http_status")) + Show("image_sprite", found("id")) +
        KvlText_AddOne("global.$events$") + KvlText_Op("exit.i") + ".code o_step\n" + KvlText_AddOne("global.$frames$") +
        KvlText_Unless("global.$events$", "LT", 3, "finish") + KvlText_Unless("global.$frames$", "LT", 900, "finish") +
        KvlText_Op("exit.i") + "finish:\n" + Show("events", Global("events")) +
        Show("sprite", Global("spr")) + Show("sprite_frames", Call("sprite_get_number", {Global("spr")})) +
        Show("sprite_width", Call("sprite_get_width", {Global("spr")})) +
        Show("sprite_height", Call("sprite_get_height", {Global("spr")})) +
        Show("sprite_origin_x", Call("sprite_get_xoffset", {Global("spr")})) +
        Show("sprite_origin_y", Call("sprite_get_yoffset", {Global("spr")})) + Show("table_cleanups", Call("table_cleanups")) +
        KvlText_GameEnd(0) + KvlText_Op("exit.i");
    const int first = Vantor_AddCode(writer, code, false);
    WriterObject o;
    o.name = "o_ext";
    // Requests and the image download answer through different events, so each has its own code
    // entry; the offsets must follow the order of the entries above.
    o.events = {{EVENT_CREATE, 0, first}, {EVENT_OTHER, 70, first + 1}, {EVENT_OTHER, 60, first + 2}, {EVENT_STEP, 0, first + 3}};
    ExtensionWriter_Write(writer, {e});
    Vantor_AddOneRoom(writer, {o});
    // The environment variable points the Vulkan loader at Mesa's software driver, so drawing does
    // not depend on a graphics card.
    const VantorRunResult r =
        run({"-game", Vantor_WriteFile(game, "game.win", writer.Build())}, 120,
            {{"VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Each request's id is the one slot 55 showed before it started.
    for (const char* label : {"request_text ", "request_bytes "}) {
        const size_t at = r.output.find(label);
        ASSERT_NE(at, std::string::npos) << r.output;
        // Takes the text between the label and the end of its line as the id, so that the event
        // can be matched to its request without assuming any particular number.
        const std::string id = r.output.substr(at + std::strlen(label), r.output.find('\n', at) - at - std::strlen(label));
        EXPECT_NE(r.output.find("event request " + id + "\n"), std::string::npos) << id << "\n" << r.output;
    }
    // These lines come from the Create event and so have a fixed order. The value 4886718345 is
    // above 4294967296, so it would be cut if it went through 32 bits on the way into the list.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"sprite_at_once 0\n", "is_list 1\n", "list_size 2\n", "first_kind int64\n",
                                          "first 4886718345\n", "second_is_map 1\n", "inner_k 5\n",
                                          "gone_size 0\n", "cleared_size 0\n",
                                          "caught bad_list ",
                                          "argument 1 invalid reference to (ds_list) - requested 99 max is "}))
        << r.output;
    // The two answers may arrive in either order, so each body is searched for separately. The
    // method, length and text in it show what the server received.
    EXPECT_NE(r.output.find("event_body POST 9 ping body\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("event_body POST 4 ping\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("event_status 200\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("event_user 99\n"), std::string::npos) << r.output;
    // The strip of 8 x 4 pixels split into 2 frames gives a width of 4 and a height of 4. The
    // sprite's values are printed after the third event, so they describe the finished download.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"image_status 0\n", "image_http 200\n", "events 3\n", "sprite_frames 2\n",
                                          "sprite_width 4\n", "sprite_height 4\n", "sprite_origin_x 3\n", "sprite_origin_y 4\n",
                                          "cleanups 2\n"}))
        << r.output;
    const size_t at = r.output.find("image_sprite ");
    ASSERT_NE(at, std::string::npos);
    // The id in the image event must be the one the library returned at the start. The number 13
    // is the length of the label, and the newline before sprite keeps the image_sprite line itself
    // from matching.
    EXPECT_NE(r.output.find("\nsprite " + r.output.substr(at + 13, r.output.find('\n', at) - at - 13) + "\n"), std::string::npos)
        << r.output;
}

} // namespace
} // namespace extension_library_game_test
