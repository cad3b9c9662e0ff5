// A game built by the writer from assembled code loads, its global
// initialisers run at preparation, and its scripts run when called.
#include "Files/Script/Script.h"
#include "Files/Script/Code.h"
#include "Files/Script/Convert.h"
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/Object.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/VarNames.h"
#include "Platform/MemoryManager.h"
#include "tests/GameData/LoaderFixture.h"
#include "tests/support/Assembler.h"
#include "tests/support/ScriptTeardown.h"
#include "tests/support/ValueText.h"
#include "tests/support/GameWriterAssembly.h"
#include <gtest/gtest.h>
#include <string>

namespace {

// The global initialiser comes first: it is the module's first code entry.
const std::string kGame = R"(
.code kvl_Script_init
    push.i.e   40
    conv.i.v
    pop.v.v    global.$base$
    push.s     "ready"
    pop.v.s    global.$state$
    exit.i
)" + Assembler_FibSource("kvl_Script_fib") + R"(
.code kvl_Script_main
    push.i.e   15
    conv.i.v
    call.i     kvl_Script_fib(1)
    push.v     global.$base$
    add.v.v
    ret.v
.code kvl_Script_state
    push.v     global.$state$
    ret.v
)";

// Sets up a headless script engine for each test; the parameter is the format version the game is
// written in.
class ScriptRun : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        Script_Module().init(RuntimeSettings{.headless = true});
        Interpreter_InitFunctions();
        // The current host operations are fetched and only the resolvers replaced, so the other
        // entries keep their values.
        GameDataHostOps ops = GameData_HostOps();
        ops.resolvers = CodeNameResolvers();   // the script engine's own tables
        GameData_SetHostOps(ops);
    }
    void TearDown() override
    {
        ScriptTeardown_GameAndEngine();
    }
    // Runs a script without arguments and gives its result as text. The name may be given with or
    // without its kvl_Script_ prefix.
    std::string Call(const char* script)
    {
        int index = Script_FindByName(script);
        // Script numbers start at 100000, so a smaller one means that the name was not found as a
        // script. A fatal ASSERT cannot be used in a function that returns a value.
        EXPECT_GE(index, 100000) << script;
        RValue result = RValue_Undefined();
        // The global instance stands in as both self and other, since these scripts run outside
        // any object.
        CInstance* global = reinterpret_cast<CInstance*>(g_GlobalInstance);
        EXPECT_TRUE(Script_Execute(index, global, global, 0, &result, nullptr));
        std::string text = ValueText_Of(result);
        // The result may hold a string, as "ready" does, so it is released only after its text has
        // been copied out.
        ValueRelease(&result);
        return text;
    }
};

TEST_P(ScriptRun, GlobalInitialisersRunAndScriptsAnswer)
{
    CGameWriter w(GetParam());
    AssemblerOptions options = GameWriter_AssemblerOptions();
    AssembledModule m = Assembler_Assemble(kGame, &options);
    ASSERT_TRUE(m.ok) << m.error;
    // AddModule gives the index of the module's first code entry, which is the initialiser because
    // kGame lists it first.
    int first = GameWriter_AddModule(w, m);
    w.AddGlobalInit(first);
    std::vector<uint8_t> f = w.Build();

    // The order matters: the image is set, then preloaded, then its chunks are read, and only
    // PrepareGame runs the initialiser. Before that, global.$base$ and global.$state$ have no
    // values for the scripts to read.
    GameFile_SetImage(f.data(), f.size(), false);
    ASSERT_TRUE(Game_PreLoad()) << GameFile_LastError();
    ASSERT_TRUE(Game_LoadChunks(f.data(), f.size())) << GameFile_LastError();
    ASSERT_TRUE(PrepareGame()) << GameFile_LastError();
    // The initialiser stored 40, so 610 + 40 = 650 proves both that it ran and that the recursive
    // calls were bound.
    EXPECT_EQ(Call("main"), "650");          // fib(15) = 610, plus the global set by init
    EXPECT_EQ(Call("kvl_Script_state"), "ready");
}

INSTANTIATE_TEST_SUITE_P(NewFormatVersions, ScriptRun, ::testing::Values(15, 16, 17));

} // namespace

#include <filesystem>
#include <fstream>
#include <iterator>
namespace {

// The demo calls built-ins the host registers; here they answer as on a
// command line without arguments.
class DemoGame : public ScriptRun {
protected:
    void SetUp() override
    {
        // The base fixture starts the engine first, then the functions are added. Both come before
        // the test loads the game, because loading ties calls to function indices.
        ScriptRun::SetUp();
        Function_Add("parameter_count", [](RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue_Number(1); }, 0);
        Function_Add("parameter_string", [](RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue_Undefined(); }, 1);
        Function_Add("show_debug_message", [](RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue_Undefined(); }, -1);
        Function_Add("room_goto_next", [](RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue_Undefined(); }, 0);
        Function_Add("game_end", [](RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue_Undefined(); }, -1);
    }
};

// Run with TEST_F, so there is no format version to ask for: GetParam must not be called here.
TEST_F(DemoGame, PackedDemoRunsItsScripts)
{
    std::ifstream in(std::filesystem::path(VANTOR_BINARY_DIR) / "games/demo/data.win", std::ios::binary);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as an empty vector, which stops the test here.
    ASSERT_FALSE(f.empty());
    GameFile_SetImage(f.data(), f.size(), false);
    ASSERT_TRUE(Game_PreLoad()) << GameFile_LastError();
    ASSERT_TRUE(Game_LoadChunks(f.data(), f.size())) << GameFile_LastError();
    ASSERT_TRUE(PrepareGame()) << GameFile_LastError();
    RValue args[1];
    args[0] = RValue_Number(5.0);
    RValue result = RValue_Undefined();
    CInstance* global = reinterpret_cast<CInstance*>(g_GlobalInstance);
    int index = Script_FindByName("demo_add_score");
    ASSERT_GE(index, 100000);
    ASSERT_TRUE(Script_Execute(index, global, global, 1, &result, args));
    // Called twice with 5: the 10 below shows that the score is kept from one call to the next.
    ASSERT_TRUE(Script_Execute(index, global, global, 1, &result, args));
    EXPECT_EQ(result.Kind(), (uint32_t)VALUE_NUMBER);
    EXPECT_EQ(result.real, 10.0);
}

} // namespace
