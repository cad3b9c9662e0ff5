// Game shaders through a game file run by vantor on the CPU Vulkan device:
// the SHDR chunk's shaders are compiled at load, the shader built-ins answer
// from the table, and a shader left set draws the frame's composite, so the
// presented frames (written as PNG, read back with PIL) show its uniforms.
#include "tests/support/Command.h"
#include "tests/support/GameWriterAssembly.h"
#include "tests/support/GameWriterRooms.h"
#include "tests/support/KvlText.h"
#include "tests/support/ShaderRecordWriter.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace shader_game_test {
namespace {

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// Shader 0: the matrix vertex stage, whose matrix is named tw_Matrices so the
// matrix block reaches it, with the uniform-colour pixel stage; shader 1:
// only a vertex word, the compiler's error text; shader 2: the matrix stage
// with the texturing pixel stage.
std::vector<WriterShader> Shaders()
{
    ShaderRecordSpec vs = ShaderRecord_MatrixVS();
    vs.uniforms[0].name = "tw_Matrices";
    WriterShader good;
    good.name = "sh_colour";
    good.vertex = ShaderRecord_Write(vs);
    good.pixel = ShaderRecord_Write(ShaderRecord_UniformColourPS());
    good.attributes = {"in_Position", "in_Colour"};
    WriterShader broken;
    broken.name = "sh_broken";
    const std::string text = "missing semicolon";
    broken.vertex.assign(text.begin(), text.end());
    WriterShader textured;
    textured.name = "sh_textured";
    textured.extended = true;
    textured.vertex = ShaderRecord_Write(vs);
    textured.pixel = ShaderRecord_Write(ShaderRecord_ColourTexturePS());
    return {good, broken, textured};
}

// Prints what the table answers, sets shader 0 green; step 2 sets it red,
// step 4 resets the shader, step 6 ends the game.
const std::string kEvents = R"(
.code a_create
    push.i.e   0
    conv.i.v
    call.i     shader_is_compiled(1)
    call.i     show_debug_message(1)
    popz.v
    push.i.e   1
    conv.i.v
    call.i     shader_is_compiled(1)
    call.i     show_debug_message(1)
    popz.v
    push.s     "u_texture"
    conv.s.v
    push.i.e   2
    conv.i.v
    call.i     shader_get_sampler_index(2)
    call.i     show_debug_message(1)
    popz.v
    push.s     "u_colour"
    conv.s.v
    push.i.e   0
    conv.i.v
    call.i     shader_get_uniform(2)
    pop.v.v    global.$colour$
    push.v     global.$colour$
    call.i     show_debug_message(1)
    popz.v
    push.i.e   0
    conv.i.v
    call.i     shader_set(1)
    popz.v
    push.i.e   1
    conv.i.v
    push.i.e   0
    conv.i.v
    push.i.e   1
    conv.i.v
    push.i.e   0
    conv.i.v
    push.v     global.$colour$
    call.i     shader_set_uniform_f(5)
    popz.v
    exit.i
.code a_step
)" + KvlText_AddOne("global.$steps$") + KvlText_Unless("global.$steps$", "EQ", 2, "notred") + R"(
    push.i.e   1
    conv.i.v
    push.i.e   0
    conv.i.v
    push.i.e   0
    conv.i.v
    push.i.e   1
    conv.i.v
    push.v     global.$colour$
    call.i     shader_set_uniform_f(5)
    popz.v
notred:
)" + KvlText_Unless("global.$steps$", "EQ", 4, "notreset") + R"(
    push.i.e   0
    conv.i.v
    call.i     shader_reset(1)
    popz.v
notreset:
)" + KvlText_Unless("global.$steps$", "LT", 6, "ending") + R"(
    exit.i
ending:
)" + KvlText_GameEnd(7) + KvlText_Op("exit.i");

const std::string kInit = KvlText_ZeroGlobalInit("steps");

class ShaderGameTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char pattern[] = "/tmp/vantor-shadergame-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0); }

    // A one-room game whose object runs `events` (create, then step), with
    // the given SHDR body.
    std::string WriteGame(const std::string& events, const std::vector<WriterShader>& shaders, bool damage = false)
    {
        CGameWriter writer;
        AssemblerOptions options = GameWriter_AssemblerOptions();
        AssembledModule init = Assembler_Assemble(kInit, &options);
        EXPECT_TRUE(init.ok) << init.error;
        writer.AddGlobalInit(GameWriter_AddModule(writer, init));
        AssembledModule code = Assembler_Assemble(events, &options);
        EXPECT_TRUE(code.ok) << code.error;
        const int c = GameWriter_AddModule(writer, code, false);
        CWorldWriter world;
        WriterObject a;
        a.name = "o_a";
        a.events = {{0, 0, c + 0}, {3, 0, c + 1}};
        world.objects = {a};
        WriterRoom room;
        room.name = "r_only";
        WriterInstance ia;
        ia.id = 100001;
        room.instances = {ia};
        Vantor_AddRoom(writer, world, room);
        std::vector<CGameWriter::ChunkFix> fixes;
        std::vector<uint8_t> body = ShaderWriter_Body(shaders, fixes);
        // The first entry claims more attribute names than the file holds.
        if (damage) body[4 + 4 * shaders.size() + 40 + 3] = 0x40;
        writer.SetChunkWithFixes("SHDR", body, fixes);
        return Vantor_WriteFile(dir, "game.win", writer.Build());
    }

    VantorRunResult Run(const std::string& game)
    {
        VantorRunResult r = Vantor_Run(dir, {"-game", game}, 120,
                                       {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", dir},
                                        {"VANTOR_TEST_VALIDATION", "1"}});
        EXPECT_EQ(r.output.find("Vulkan validation: "), std::string::npos) << r.output;
        return r;
    }

    // The distinct RGBA pixels of a presented frame, as PIL reads them.
    std::set<std::string> Colours(int frame)
    {
        char name[64];
        std::snprintf(name, sizeof name, "/frame-%06d.png", frame);
        const std::string cmd = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                "[print(*c) for c in set(Image.open(sys.argv[1]).convert('RGBA').getdata())]\" '"
                                + dir + name + "'";
        std::set<std::string> out;
        std::istringstream lines(Command_Output(cmd));
        for (std::string line; std::getline(lines, line);) out.insert(line);
        return out;
    }
};

TEST_F(ShaderGameTest, AShaderLeftSetDrawsTheCompositeWithTheUniformsOfEachFrame)
{
    const VantorRunResult r = Run(WriteGame(kEvents, Shaders()));
    ASSERT_EQ(r.exitCode, 7) << r.output;
    // Compiled, not compiled, the sampler's slot, the uniform after the
    // vertex stage's one.
    EXPECT_NE(r.output.find("1\n0\n0\n1\n"), std::string::npos) << r.output;
    EXPECT_EQ(Colours(0), (std::set<std::string>{"0 255 0 255"}));
    EXPECT_EQ(Colours(1), (std::set<std::string>{"255 0 0 255"}));
    // After shader_reset the composite shows the back buffer again.
    const std::set<std::string> reset = Colours(4);
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset.count("0 255 0 255") + reset.count("255 0 0 255"), 0u);
}

// Each case is a create event; its text must appear in the output.
TEST_F(ShaderGameTest, ShaderErrorsReachTheReport)
{
    struct Case {
        const char* code;
        const char* text;
    };
    const Case cases[] = {
        {"push.i.e 1\nconv.i.v\ncall.i shader_set(1)\npopz.v\n",
         "FATAL ERROR in Vertex Shader compilation\n\nShaderName: sh_broken\n\n\nmissing semicolon\n"},
        {"push.i.e 3\nconv.i.v\ncall.i shader_set(1)\npopz.v\n", "Illegal shader handle"},
        {"push.i.e 3\nconv.i.v\ncall.i shader_is_compiled(1)\npopz.v\n",
         "shader_is_compiled argument 1 invalid reference to (shader) - requested 3 max is 3"},
        {"push.i.e 0\nconv.i.v\ncall.i shader_set(1)\npopz.v\npush.i.e 1\nconv.i.v\npush.i.e 0\nconv.i.v\n"
         "call.i shader_set_uniform_f_array(2)\npopz.v\n",
         "Illegal argument type"},
    };
    const std::string step = ".code a_step\npush.i.e 7\nconv.i.v\ncall.i game_end(1)\npopz.v\nexit.i\n";
    // The broken shader's compile error, in a game of its own.
    const VantorRunResult broken = Run(WriteGame(std::string(".code a_create\n") + cases[0].code + "exit.i\n" + step, Shaders()));
    EXPECT_NE(broken.output.find(cases[0].text), std::string::npos) << cases[0].text << "\n" << broken.output;
    // The others in one game: each inside a try block that prints the
    // message of the error it raised ("error<i> <message>"), then the first
    // of them once more outside any, whose error goes unhandled to the
    // player's error report and ends the game.
    const std::string unhook = KvlText_Op("call.i", "@@try_unhook@@(0)") + KvlText_Op("popz.v");
    std::string create = ".code a_create\n";
    for (size_t i = 1; i < std::size(cases); ++i) {
        const std::string n = std::to_string(i);
        create += KvlText_PushInt(-1) + KvlText_Op("push.i", "@catch" + n) + KvlText_Op("conv.i.v") +
                  KvlText_Op("call.i", "@@try_hook@@(2)") + KvlText_Op("popz.v") + cases[i].code + unhook + KvlText_Op("b", "after" + n) +
                  "catch" + n + ":\n" + KvlText_Op("pop.v.v", "global.$caught$") + unhook + KvlText_Op("call.i", "@@finish_catch@@(0)") +
                  KvlText_Op("popz.v") + KvlText_Show("error" + n, KvlText_Call("struct_get", {KvlText_Op("push.v", "global.$caught$"),
                                                                                              KvlText_PushText("message")})) +
                  "after" + n + ":\n";
    }
    create += KvlText_Show("cases", KvlText_PushText("all run")) + cases[1].code + KvlText_Show("unhandled", KvlText_PushText("went on"));
    const VantorRunResult r = Run(WriteGame(create + "exit.i\n" + step, Shaders()));
    EXPECT_FALSE(r.signalled) << r.output;
    for (size_t i = 1; i < std::size(cases); ++i) {
        const std::string label = "\nerror" + std::to_string(i) + " ";
        const size_t at = r.output.find(label);
        ASSERT_NE(at, std::string::npos) << cases[i].text << "\n" << r.output;
        const std::string line = r.output.substr(at + label.size(), r.output.find('\n', at + 1) - at - label.size());
        EXPECT_NE(line.find(cases[i].text), std::string::npos) << cases[i].text << ": " << line;
    }
    EXPECT_TRUE(Vantor_InOrder(r.output, {"\ncases all run\n", "ERROR!!! :: ", cases[1].text})) << r.output;
    EXPECT_EQ(r.output.find("unhandled went on"), std::string::npos) << r.output;
    EXPECT_NE(r.exitCode, 0) << r.output;
}

TEST_F(ShaderGameTest, ADamagedShaderChunkStopsTheLoadWithItsLine)
{
    const VantorRunResult r = Run(WriteGame(kEvents, Shaders(), true));
    EXPECT_NE(r.output.find("Error: SHDR chunk at offset 0x"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Failed to load the game"), std::string::npos) << r.output;
}

} // namespace
} // namespace shader_game_test
