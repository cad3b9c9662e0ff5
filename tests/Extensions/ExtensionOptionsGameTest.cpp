// The extensions a game file declares, seen from the game run by the vantor
// program: the extension built-ins answer from the EXTN chunk, and a
// damaged chunk stops the load with the loader's error.
#include "tests/Extensions/ExtensionGameText.h"
#include "tests/support/ExtensionWriter.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace extension_options_game_test {
namespace {

// Text, Call and Show only shorten the KvlText names, so that the nested calls in the script below
// stay readable.
std::string Text(const std::string& t) { return KvlText_PushText(t); }
std::string Call(const std::string& f, const std::vector<std::string>& args = {}) { return KvlText_Call(f, args); }
std::string Show(const std::string& label, const std::string& value) { return KvlText_Show(label, value); }

// Shared by both game tests and by the "library" fuzz seed. A change to its name, version or
// options therefore also changes the output expected in BuiltinsAnswerFromTheChunk and the bytes
// of that seed.
WriterExtension OptionsExtension()
{
    WriterExtension e;
    e.name = "ext_opts";
    e.version = "3.1.4";
    // The last argument picks how the text is turned into a value: the first test expects 0 to
    // give a bool, 1 a number and 2 the text itself. "True" comes out as 1 but "true" as 0, so a
    // and d together pin down that the match is case-sensitive.
    e.options = {ExtensionWriter_Option("a", "True", 0), ExtensionWriter_Option("b", "3.5", 1),
                 ExtensionWriter_Option("c", "hello", 2), ExtensionWriter_Option("d", "true", 0)};
    return e;
}

// An entry with its empty flag set, in place of one with a name and fields. EmptyFile and
// EmptyFunction do the same one and two levels further down.
WriterExtension EmptyExtension()
{
    WriterExtension e;
    e.empty = true;
    return e;
}

WriterExtensionFile EmptyFile()
{
    WriterExtensionFile f;
    f.empty = true;
    return f;
}

WriterExternalFunction EmptyFunction()
{
    WriterExternalFunction f;
    f.empty = true;
    return f;
}

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class ExtensionOptionsGame : public VantorGameTest {};

TEST_F(ExtensionOptionsGame, BuiltinsAnswerFromTheChunk)
{
    const std::string opts = Text("ext_opts");
    // The popz.v drops the call's result, so the stack stays balanced should the call return
    // instead of throwing.
    const auto wrongCount = [](const std::string& label, const std::string& call) {
        return ext_game::Try(label, call + KvlText_Op("popz.v"));
    };
    // Each step prints its label and then its result, in the order the expected list below
    // follows. The game end at the bottom lets the headless run finish with exit code 0.
    const std::string init = ".code kvl_Script_init locals=1\n" + Show("exists", Call("extension_exists", {opts})) +
        Show("missing", Call("extension_exists", {Text("ext_none")})) + Show("version", Call("extension_get_version", {opts})) +
        Show("count", Call("extension_get_option_count", {opts})) +
        Show("a", Call("extension_get_option_value", {opts, Text("a")})) +
        Show("a_type", Call("typeof", {Call("extension_get_option_value", {opts, Text("a")})})) +
        Show("b", Call("extension_get_option_value", {opts, Text("b")})) +
        Show("c", Call("extension_get_option_value", {opts, Text("c")})) +
        Show("d", Call("extension_get_option_value", {opts, Text("d")})) +
        Show("names", Call("extension_get_option_names", {opts})) +
        Show("struct_a", Call("variable_struct_get", {Call("extension_get_options", {opts}), Text("a")})) +
        Show("struct_b", Call("variable_struct_get", {Call("extension_get_options", {opts}), Text("b")})) +
        Show("unknown_version", Call("extension_get_version", {Text("ext_none")})) +
        Show("unknown_count", Call("extension_get_option_count", {Text("ext_none")})) +
        Show("unknown_names", Call("extension_get_option_names", {Text("ext_none")})) +
        Show("unknown_options", Call("extension_get_options", {Text("ext_none")})) +
        wrongCount("exists_two", Call("extension_exists", {opts, opts})) +
        wrongCount("options_none", Call("extension_get_options")) +
        wrongCount("value_one", Call("extension_get_option_value", {opts})) +
        KvlText_GameEnd(0) + KvlText_Op("exit.i");
    CGameWriter writer;
    Vantor_AddInit(writer, init);
    // The empty entry comes first, so a lookup of ext_opts has to get past it to reach the second
    // entry.
    ExtensionWriter_Write(writer, {EmptyExtension(), OptionsExtension()});
    Vantor_AddOneRoom(writer, {});
    const VantorRunResult r = run({"-game", saveGame(writer), "-headless"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The pieces must appear in this order, so a new Show above needs its line at the same place
    // here. An unknown extension answers undefined without an error, while a wrong argument count
    // throws and is caught under its label.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"exists 1\n", "missing 0\n", "version 3.1.4\n", "count 4\n", "a 1\n", "a_type bool\n", "b 3.50\n",
                                          "c hello\n", "d 0\n", "names [ \"a\",\"b\",\"c\",\"d\" ]\n", "struct_a 1\n",
                                          "struct_b 3.50\n", "unknown_version undefined\n", "unknown_count undefined\n",
                                          "unknown_names undefined\n", "unknown_options undefined\n",
                                          "caught exists_two extension_exists() - requires one argument to be passed in",
                                          "caught options_none extension_get_options() - requires one argument to be passed in",
                                          "caught value_one extension_get_option_value() - requires two arguments to be passed in"}));
}

TEST_F(ExtensionOptionsGame, DamagedChunkStopsTheLoad)
{
    CGameWriter writer;
    // Prints a marker that shows whether any script ran; the last check needs it to be absent.
    Vantor_AddInit(writer, KvlText_SayEntry("kvl_Script_init", "started"));
    ExtensionWriter_Write(writer, {OptionsExtension()});
    Vantor_AddOneRoom(writer, {});
    std::vector<uint8_t> image = writer.Build();
    // The first extension's offset points past the end of the file.
    const size_t body = writer.chunkOffsets.at("EXTN") + 8;
    // Measured from the built image, so it stays out of range however large the file grows: an
    // image of 5000 bytes gives 5016.
    const uint32_t past = uint32_t(image.size()) + 16;
    // The 8 above skips the chunk's tag and length, and this 4 skips the word ahead of the first
    // offset. With the chunk at 1000, the body starts at 1008 and bytes 1012 to 1015 are
    // overwritten.
    std::memcpy(image.data() + body + 4, &past, 4);
    const VantorRunResult r = run({"-game", Vantor_WriteFile(dir, "game.win", image), "-headless"});
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("EXTN chunk at offset"), std::string::npos) << r.output;
    // The error alone would not prove that the load stopped; the missing marker shows that the
    // init script never ran.
    EXPECT_EQ(r.output.find("started"), std::string::npos) << r.output;
}

// The seeds of the EXTN fuzz target, written by the writer.
std::vector<uint8_t> Image(const std::vector<WriterExtension>& extensions)
{
    // No init script or room is added, as these images are input for the fuzz target and not games
    // to run.
    CGameWriter writer;
    ExtensionWriter_Write(writer, extensions);
    return writer.Build();
}

TEST(ExtensionFuzzSeeds, MadeByTheWriter)
{
    WriterExtension library;
    library.name = "testext";
    WriterExtensionFile file;
    file.fileName = "testext.dll";
    file.initName = "ext_init";
    file.finalName = "ext_final";
    WriterExternalFunction sum;
    sum.name = "sum5";
    sum.externalName = "sum5";
    sum.id = 1;
    sum.argKinds = {0, 0, 0, 0, 0};
    WriterExternalFunction mixed;
    mixed.name = "mixed";
    mixed.externalName = "mixed";
    mixed.id = 2;
    mixed.resultKind = 1;
    mixed.argKinds = {1, 0, 1, 0};
    // Copied once sum is complete, so it keeps the same names and differs only in its id and its
    // twenty arguments.
    WriterExternalFunction wide = sum;
    wide.id = 3;
    wide.argKinds.assign(20, 0);
    file.functions = {sum, mixed, wide, EmptyFunction()};
    library.files = {file, EmptyFile()};
    library.options = {ExtensionWriter_Option("flag", "True", 0), ExtensionWriter_Option("num", "0.1", 1)};
    // "library" covers filled entries with an empty function and file among them, "gaps" an empty
    // entry beside a default one, and "none" a chunk without extensions.
    FuzzSeeds_CheckOrWrite("extn_chunk", {{"library", Image({library, OptionsExtension()})},
                                          {"gaps", Image({EmptyExtension(), WriterExtension{}})},
                                          {"none", Image({})}});
}

} // namespace
} // namespace extension_options_game_test
