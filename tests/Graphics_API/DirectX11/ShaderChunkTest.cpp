// The SHDR reader over chunks made by the test writer: the table, each
// shader compiled as it is read (or keeping its error text), the built-in
// uniforms found by name, and damaged entries failing with the loader's line.
#include "Files/GameData/GameData.h"
#include "Files/Graphics_API/DirectX11/ShaderProgram.h"
#include "Files/Host/Log.h"
#include "tests/support/ShaderRecordWriter.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace shader_chunk_test {
namespace {

using Loaded = WrittenChunk;

// Builds a whole game image around the one chunk. The result carries the image with the body's
// offset and length, because offsets stored in the chunk count from the start of the image, not
// from the body.
Loaded BuildFile(const std::vector<WriterShader>& shaders)
{
    CGameWriter writer;
    ShaderWriter_Write(writer, shaders);
    return GameWriter_BuildChunk(writer, "SHDR");
}

// Clears the last error first, so that GameFile_LastError afterwards speaks of this load and not
// of an earlier one.
bool Load(Loaded& l)
{
    GameFile_ClearError();
    return Shaders_Load(l.image.data() + l.body, l.length, l.image.data(), l.image.size());
}

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Kept at namespace scope because the log hook is a plain function, which cannot carry state of
// its own.
std::vector<std::string> s_lines;
void Capture(const char* line) { s_lines.push_back(line); }

// 0: a good pair with tw_Matrices and tw_FogColour, 1: empty, 2: vertex
// text, 3: pixel text, 4: neither word, 5: a pixel record whose byte code
// fails its checksum, 6: an extended entry whose base texture sampler sits at
// slot 2.
std::vector<WriterShader> Shaders()
{
    std::vector<WriterShader> v(7);
    ShaderRecordSpec vs = ShaderRecord_MatrixVS();
    // The loader finds built-in uniforms by name, so renaming the stock uniform is enough to turn
    // it into one.
    vs.uniforms[0].name = "tw_Matrices";
    ShaderRecordSpec ps = ShaderRecord_UniformColourPS();
    ps.uniforms[0].name = "tw_FogColour";
    v[0].name = "sh_good";
    v[0].vertex = ShaderRecord_Write(vs);
    v[0].pixel = ShaderRecord_Write(ps);
    v[0].attributes = {"in_Position", "in_Colour"};
    v[1].empty = true;
    v[2].name = "sh_vertex_text";
    v[2].vertex = Text("vertex failed");
    v[3].name = "sh_pixel_text";
    v[3].pixel = Text("pixel failed");
    v[4].name = "sh_nothing";
    v[5].name = "sh_bad_checksum";
    v[5].vertex = ShaderRecord_Write(ShaderRecord_MatrixVS());
    ShaderRecordSpec bad = ShaderRecord_ColourPS();
    // In a DXBC container the checksum follows the four magic bytes. Flipping byte 4 spoils the
    // stored checksum and leaves the code itself intact.
    bad.byteCode[4] ^= 0xFF;
    v[5].pixel = ShaderRecord_Write(bad);
    ShaderRecordSpec textured = ShaderRecord_ColourTexturePS();
    // Slot 2 differs from both 0 and the -1 of a shader without a base texture, so neither default
    // can pass for it.
    textured.samplers = {{"sampler__tw_BaseTexture", 2}};
    v[6].name = "sh_textured";
    v[6].type = 1;
    v[6].extended = true;
    v[6].vertex = ShaderRecord_Write(ShaderRecord_MatrixVS());
    v[6].pixel = ShaderRecord_Write(textured);
    return v;
}

class ShaderChunkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        s_lines.clear();
        LogCapture_Set(Capture);
    }
    void TearDown() override
    {
        // Unhooks the capture before freeing, so nothing logged by the release lands in s_lines.
        // The shader table outlives a test unless it is freed here.
        LogCapture_Set(nullptr);
        Shaders_FreeAll();
    }
};

TEST_F(ShaderChunkTest, EachShaderIsCompiledAsItIsReadOrKeepsItsError)
{
    Loaded l = BuildFile(Shaders());
    ASSERT_TRUE(Load(l)) << GameFile_LastError();
    // Empty and failed entries still count and keep their place, so a shader's index is its
    // position in the chunk.
    ASSERT_EQ(Shaders_Count(), 7);
    EXPECT_EQ(Shaders_Get(1), nullptr);
    EXPECT_EQ(Shaders_Get(7), nullptr);

    const CShader* good = Shaders_Get(0);
    ASSERT_NE(good, nullptr);
    EXPECT_STREQ(good->name, "sh_good");
    EXPECT_EQ(good->errorText, nullptr);
    EXPECT_NE(ShaderM_GetProgram(good->programIndex), nullptr);
    // Uniforms are numbered through both stages, vertex first: tw_Matrices gets 0 and the pixel
    // stage's tw_FogColour gets 1. A built-in the shader lacks stays at -1.
    EXPECT_EQ(good->builtinUniforms[SHADER_TW_MATRICES], 0);
    EXPECT_EQ(good->builtinUniforms[SHADER_TW_FOG_COLOUR], 1);
    EXPECT_EQ(good->builtinUniforms[SHADER_TW_AMBIENT_COLOUR], -1);
    EXPECT_EQ(good->baseTextureStage, -1);

    // Stage 0 is the vertex stage and 1 the pixel stage. Entry 5 has a good vertex record, yet one
    // failing stage leaves the whole shader without a program.
    const struct { int index; const char* text; int stage; } failed[] = {
        {2, "vertex failed", 0},
        {3, "pixel failed", 1},
        {4, "Invalid shader", 0},
        {5, "Pixel shader not compatible with this device", 1},
    };
    for (const auto& f : failed) {
        SCOPED_TRACE(f.index);
        const CShader* s = Shaders_Get(f.index);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s->errorText, nullptr);
        EXPECT_STREQ(s->errorText, f.text);
        EXPECT_EQ(s->errorStage, f.stage);
        EXPECT_EQ(s->programIndex, -1);
    }
    bool invalid = false;
    for (const std::string& line : s_lines)
        invalid |= line.find("Invalid shader (is it marked as incompatible type for this target?) \"sh_nothing\":") != std::string::npos;
    EXPECT_TRUE(invalid);

    const CShader* textured = Shaders_Get(6);
    ASSERT_NE(textured, nullptr);
    EXPECT_EQ(textured->errorText, nullptr);
    EXPECT_EQ(textured->languageCode, 1);
    EXPECT_EQ(textured->baseTextureStage, 2);

    // A second load replaces the table.
    Loaded one = BuildFile({Shaders()[0]});
    ASSERT_TRUE(Load(one)) << GameFile_LastError();
    EXPECT_EQ(Shaders_Count(), 1);
    EXPECT_NE(ShaderM_GetProgram(0), nullptr);
    // The first load compiled two good shaders, entries 0 and 6. With only one loaded now, an
    // empty second place shows that the programs were replaced along with the table.
    EXPECT_EQ(ShaderM_GetProgram(1), nullptr);
}

TEST_F(ShaderChunkTest, DamagedEntriesFailWithTheLoadersLine)
{
    std::vector<WriterShader> shaders = Shaders();
    shaders.resize(1);
    // The blob fields at entry + 56 and entry + 60, damaged below, belong to the extended form of
    // an entry.
    shaders[0].extended = true;
    const Loaded good = BuildFile(shaders);
    uint32_t entry;
    std::memcpy(&entry, good.image.data() + good.body + 4, 4);
    // Lies 16 bytes past the end of the image, so it is out of range both as an offset and as a
    // size.
    const uint32_t huge = uint32_t(good.image.size()) + 16;
    // Each case overwrites one 32-bit field. The attribute count 0x40000000 times 4 bytes is 2^32,
    // which wraps to 0 in 32 bits, so a bounds check has to multiply in a wider type to refuse it.
    const struct { const char* what; uint64_t at; uint32_t value; } cases[] = {
        {"shader count", good.body, 1000000},
        {"entry offset", good.body + 4, huge},
        {"name offset", entry, huge},
        {"attribute count", entry + 40, 0x40000000u},
        {"extended blob offset", entry + 56, huge},
        {"extended blob size", entry + 60, huge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded l = good;
        // Here c.at - 4 is entry + 56, the blob offset. Pointing it at the entry, a place inside
        // the image, leaves the size as the value that is out of range.
        if (std::string(c.what) == "extended blob size") {
            const uint32_t blob = entry;
            std::memcpy(l.image.data() + c.at - 4, &blob, 4);
        }
        std::memcpy(l.image.data() + c.at, &c.value, 4);
        EXPECT_FALSE(Load(l));
        // rfind with position 0 can match only at the start, so the message has to begin with this
        // text.
        EXPECT_EQ(std::string(GameFile_LastError()).rfind("Error: SHDR chunk at offset 0x", 0), 0u) << GameFile_LastError();
    }
    // Every cut of the file through the entries: no read outside it.
    uint32_t firstRecord;
    std::memcpy(&firstRecord, good.image.data() + entry + 32, 4);
    for (size_t cut = good.body; cut < firstRecord; ++cut) {
        // Each cut is copied into a vector of its own size, so a read past it leaves the
        // allocation, where a memory checker can notice, instead of landing in the rest of the
        // good image.
        std::vector<uint8_t> part(good.image.begin(), good.image.begin() + long(cut));
        GameFile_ClearError();
        // The chunk length shrinks with the cut, from 0 at the first one, so chunk and image never
        // disagree about where the data ends.
        const uint32_t length = uint32_t(std::min<size_t>(good.length, cut - good.body));
        Shaders_Load(part.data() + good.body, length, part.data(), part.size());
    }
}

} // namespace
} // namespace shader_chunk_test
