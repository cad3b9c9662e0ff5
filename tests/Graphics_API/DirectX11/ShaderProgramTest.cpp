// Shader records, programs, uniforms and input layouts.
#include "Files/Graphics_API/DirectX11/ShaderProgram.h"
#include "Files/Host/Log.h"
#include "Files/Script/Error.h"
#include "Files/Script/Object.h"
#include "Files/Script/Script.h"
#include "Files/Script/Value.h"
#include "Files/Script/VarNames.h"
#include "Platform/MemoryManager.h"
#include "tests/Graphics_API/DirectX11/PeerTools.h"
#include "tests/support/DxbcAssembler.h"
#include "tests/support/ShaderRecordWriter.h"
#include "tests/support/LogCapture.h"

#include <cstring>
#include <gtest/gtest.h>

namespace shader_program_test {
namespace {

// The log hook is a free function with no context argument, so the captured lines live at
// namespace scope. SetUp empties the list, so a message from one test cannot satisfy another.
std::vector<std::string> g_lines;
void CaptureLine(const char* line) { g_lines.push_back(line); }

// Searches by substring through what was captured since the last clear, so a test can pass a whole
// message or just its beginning.
bool Logged(const std::string& text)
{
    for (const std::string& l : g_lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// Each test compiles into the fixture's own shader and reaches the result through the shared
// program table by programIndex. The table outlives a test, so TearDown empties it; the check that
// program 0 does not exist after failed compiles depends on that.
class ShaderProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_lines.clear();
        LogCapture_Set(CaptureLine);
    }
    void TearDown() override
    {
        LogCapture_Set(nullptr);
        ShaderM_FreeAll();
        // The fixture releases the error text that Shader_Compile leaves in the shader. After a
        // good compile the pointer is null.
        MemoryManager_Free(shader.errorText);
    }

    // Builds the shader from two records; the game file ends `slack` bytes
    // after each record.
    bool Compile(const std::vector<uint8_t>& vs, const std::vector<uint8_t>& ps)
    {
        // An empty vector stands for an absent stage and is passed as null with size 0. The
        // explicit test is needed because data() of an empty vector is not guaranteed to be null.
        return Shader_Compile(&shader, vs.empty() ? nullptr : vs.data(), vs.size(), ps.empty() ? nullptr : ps.data(),
                              ps.size());
    }
    // Looks the program up by index on each call. After a failed compile the index is -1, so
    // callers check the result before using it.
    CShaderProgram* Program() { return ShaderM_GetProgram(shader.programIndex); }
    // Building a std::string from a null pointer is undefined, so no text becomes "". A test that
    // must tell null from empty looks at shader.errorText itself.
    std::string Error() const { return shader.errorText ? shader.errorText : ""; }

    CShader shader;
};

std::vector<uint8_t> Record(const ShaderRecordSpec& s) { return ShaderRecord_Write(s); }

// ---------------------------------------------------------------------------
// Reading records

TEST_F(ShaderProgramTest, RecordReadsBackWhatTheWriterWrote)
{
    ShaderRecordSpec spec = ShaderRecord_TexcoordVS();
    // Slot 3 rather than 0, so that a slot field that was skipped or left zeroed would show.
    spec.samplers = {{"sampler__u_tex", 3}};
    std::vector<uint8_t> r = Record(spec);
    ShaderBlob* b = ShaderBlob_Read(r.data(), r.size());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->header, spec.header);
    ASSERT_EQ(b->cbufferCount, 1);
    EXPECT_STREQ(b->cbuffers[0].name, "$Globals");
    EXPECT_EQ(b->cbuffers[0].size, 64);
    ASSERT_EQ(b->uniformCount, 1);
    EXPECT_STREQ(b->uniforms[0].name, "u_matrix");
    EXPECT_EQ(b->uniforms[0].columns, 4);
    ASSERT_EQ(b->samplerCount, 1);
    EXPECT_EQ(b->samplers[0].slot, 3);
    // The counts are asserted, not just expected, because the following lines index the arrays by
    // them.
    ASSERT_EQ(b->inputCount, 3);
    EXPECT_STREQ(b->inputs[2].semantic, "TEXCOORD");
    // The sizes must agree before memcmp, which reads as many bytes as the spec has from the blob.
    ASSERT_EQ(b->byteCodeSize, spec.byteCode.size());
    EXPECT_EQ(std::memcmp(b->byteCode, spec.byteCode.data(), spec.byteCode.size()), 0);
    ShaderBlob_Free(b);
}

TEST_F(ShaderProgramTest, BrokenRecordsFailTheirStageWithTheNotCompatibleText)
{
    // Each case breaks the record of the stage under test; the other stage
    // stays good. The record is the last thing in the file, so every offset
    // is checked against its own length.
    using Edit = void (*)(ShaderRecordSpec&, std::vector<uint8_t>&);
    // An edit gets the spec and the finished bytes. Most patch the bytes at a field's offset;
    // those that change the code itself start from the spec. The lambdas capture nothing, which
    // lets them convert to a plain function pointer.
    struct Case { const char* name; Edit edit; };
    const Case cases[] = {
        {"bad checksum", [](ShaderRecordSpec&, std::vector<uint8_t>& r) {
             const uint32_t at = ShaderRecord_Get32(r, SHADER_RECORD_CODE_OFFSET);
             // A DXBC container starts with a 4-byte tag and then a 16-byte checksum, so byte 6
             // lies in the checksum. Flipping a bit by XOR is certain to change it, whatever the
             // value was.
             r[at + 6] ^= 0x10;
         }},
        {"truncated tokens", [](ShaderRecordSpec& s, std::vector<uint8_t>& r) {
             // The container still says its full size; its last tokens are gone.
             const uint32_t size = uint32_t(s.byteCode.size()) - 12;
             // Twelve bytes are three 4-byte tokens. The record's size field and the record's end
             // are shortened together, so the record's own bounds still agree and only the
             // container inside is too short.
             ShaderRecord_Set32(r, SHADER_RECORD_CODE_SIZE, size);
             r.resize(ShaderRecord_Get32(r, SHADER_RECORD_CODE_OFFSET) + size);
         }},
        {"unknown opcode", [](ShaderRecordSpec& s, std::vector<uint8_t>& r) {
             // An opcode no shader model has, in a container with a right checksum.
             std::vector<uint8_t> code = s.byteCode;
             uint32_t size;
             long shdr = Dxbc_FindChunk(code, "SHDR", &size);
             // Without the chunk the record stays good, the compile succeeds and the case fails
             // visibly.
             if (shdr < 0) return;
             // The top byte still gives a length of one token, so the replacement fills exactly
             // the place of the closing ret.
             uint32_t ret = 0x010000c8;
             std::memcpy(code.data() + shdr + size - 4, &ret, 4);  // replaces the closing ret
             // Without a new checksum the container would be refused for that reason, and the
             // opcode would not be what the case tests.
             Dxbc_FixChecksum(code);
             // The patched code has the same length as before, so it can go back in place without
             // moving any offset in the record.
             std::memcpy(r.data() + ShaderRecord_Get32(r, SHADER_RECORD_CODE_OFFSET), code.data(), code.size());
         }},
        {"byte code past the end", [](ShaderRecordSpec&, std::vector<uint8_t>& r) {
             ShaderRecord_Set32(r, SHADER_RECORD_CODE_SIZE, ShaderRecord_Get32(r, SHADER_RECORD_CODE_SIZE) + 1);
         }},
        {"byte code offset past the end", [](ShaderRecordSpec&, std::vector<uint8_t>& r) {
             // Only 8 bytes remain after this offset while the code size is unchanged, so the
             // range starts inside the record and ends outside it.
             ShaderRecord_Set32(r, SHADER_RECORD_CODE_OFFSET, uint32_t(r.size()) - 8);
         }},
        {"byte code size wraps", [](ShaderRecordSpec&, std::vector<uint8_t>& r) {
             // Added in 32 bits, offset + 0xFFFFFFF0 wraps to offset - 16: an offset of 200 would
             // give an end of 184, which looks as if it lay inside the record.
             ShaderRecord_Set32(r, SHADER_RECORD_CODE_SIZE, 0xFFFFFFF0u);
         }},
        {"no byte code", [](ShaderRecordSpec&, std::vector<uint8_t>& r) {
             ShaderRecord_Set32(r, SHADER_RECORD_CODE_SIZE, 0);
         }},
        {"constant-buffer table past the end", [](ShaderRecordSpec&, std::vector<uint8_t>& r) {
             // The start is inside the record, but an entry has a size field at byte 16 and so
             // needs at least 20 bytes, where 10 are left.
             ShaderRecord_Set32(r, SHADER_RECORD_CBUFFER_TABLE, uint32_t(r.size()) - 10);
         }},
        {"uniform count past the end", [](ShaderRecordSpec&, std::vector<uint8_t>& r) {
             // The largest positive 32-bit count. Multiplied by the entry size it also overflows
             // 32 bits, so a bounds check has to survive the product as well.
             ShaderRecord_Set32(r, SHADER_RECORD_UNIFORM_COUNT, 0x7FFFFFFF);
         }},
        {"negative sampler count", [](ShaderRecordSpec&, std::vector<uint8_t>& r) {
             // Read as a signed number this is -1, which a check against an upper limit alone
             // would let through.
             ShaderRecord_Set32(r, SHADER_RECORD_SAMPLER_COUNT, 0xFFFFFFFFu);
         }},
        {"input table missing", [](ShaderRecordSpec&, std::vector<uint8_t>& r) {
             // A count of 2 with table offset 0 would have the entries read from the start of the
             // record's header.
             ShaderRecord_Set32(r, SHADER_RECORD_INPUT_COUNT, 2);
             ShaderRecord_Set32(r, SHADER_RECORD_INPUT_TABLE, 0);
         }},
        {"name past the end", [](ShaderRecordSpec&, std::vector<uint8_t>& r) {
             const uint32_t table = ShaderRecord_Get32(r, SHADER_RECORD_CBUFFER_TABLE);
             // The first word of a table entry is the offset of its name, here 4 bytes past the
             // end.
             ShaderRecord_Set32(r, table, uint32_t(r.size()) + 4);
         }},
        {"name without its end", [](ShaderRecordSpec&, std::vector<uint8_t>& r) {
             // The name runs into the last bytes of the file with no NUL.
             const uint32_t table = ShaderRecord_Get32(r, SHADER_RECORD_CBUFFER_TABLE);
             r.back() = 'x';
             ShaderRecord_Set32(r, table, uint32_t(r.size()) - 1);
         }},
        {"buffer above 65536 bytes", [](ShaderRecordSpec&, std::vector<uint8_t>& r) {
             const uint32_t table = ShaderRecord_Get32(r, SHADER_RECORD_CBUFFER_TABLE);
             // The size field is at byte 16 of the entry. Direct3D 11 allows a constant buffer
             // 4096 registers of 16 bytes, which is 65536, so this is the first size too large.
             ShaderRecord_Set32(r, table + 16, 65537);
         }},
        {"buffer slot 14", [](ShaderRecordSpec&, std::vector<uint8_t>& r) {
             const uint32_t table = ShaderRecord_Get32(r, SHADER_RECORD_CBUFFER_TABLE);
             // The slot field is at byte 4 of the entry. Direct3D 11 has 14 constant-buffer slots
             // per stage, 0 to 13, so 14 is the first one out of range.
             ShaderRecord_Set32(r, table + 4, 14);
         }},
        {"sampler slot 16", [](ShaderRecordSpec&, std::vector<uint8_t>& r) {
             const uint32_t table = ShaderRecord_Get32(r, SHADER_RECORD_SAMPLER_TABLE);
             // Sampler slots run from 0 to 15, so 16 is the first one out of range.
             ShaderRecord_Set32(r, table + 4, 16);
         }},
        {"uniform beyond its buffer", [](ShaderRecordSpec&, std::vector<uint8_t>& r) {
             const uint32_t table = ShaderRecord_Get32(r, SHADER_RECORD_UNIFORM_TABLE);
             ShaderRecord_Set32(r, table + 8, 4);  // offset 4, size 64 in a 64-byte buffer
         }},
        {"uniform offset negative", [](ShaderRecordSpec&, std::vector<uint8_t>& r) {
             const uint32_t table = ShaderRecord_Get32(r, SHADER_RECORD_UNIFORM_TABLE);
             // As a signed offset this is -16. With size 64 the uniform would end at 48, inside
             // the 64-byte buffer, so a check of the end alone would miss it.
             ShaderRecord_Set32(r, table + 8, 0xFFFFFFF0u);
         }},
        {"header cut short", [](ShaderRecordSpec&, std::vector<uint8_t>& r) { r.resize(40); }},
        {"code the translator stops on", [](ShaderRecordSpec& s, std::vector<uint8_t>& r) {
             // A temporary register past dcl_temps ends the translator's
             // process; the game only loses the shader.
             s.byteCode = Dxbc_AssembleOrDie("ps_4_0\n.osgn SV_Target 0 o0 xyzw\ndcl_output o0.xyzw\ndcl_temps 1\n"
                                             "mov o0.xyzw, r9.xyzw\nret\n");
             // The new code has its own length, so the whole record is written again instead of
             // being patched.
             r = ShaderRecord_Write(s);
         }},
    };

    // Stage 0 is vertex and 1 is pixel, the same numbering that errorStage uses.
    for (int stage = 0; stage < 2; ++stage) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (stage == 0 ? " (vertex)" : " (pixel)"));
            // Both stages carry a buffer, a uniform and a sampler, so that
            // each table exists to be broken.
            ShaderRecordSpec vs = ShaderRecord_MatrixVS();
            vs.samplers = {{"s", 0}};
            ShaderRecordSpec ps = ShaderRecord_ColourTexturePS();
            ps.cbuffers = {{"$Globals", 0, 64}};
            ps.uniforms = {{"u_p", 0, 0, 64, 5, 4, 4, 0}};
            // Both records are written before the edit, so a change to the spec alone has no
            // effect; an edit must change the bytes.
            std::vector<uint8_t> v = Record(vs), p = Record(ps);
            if (stage == 0) c.edit(vs, v);
            else c.edit(ps, p);
            // One shader is compiled again for every case, so each call has to replace the text
            // and the stage left by the one before.
            EXPECT_FALSE(Compile(v, p));
            EXPECT_EQ(shader.programIndex, -1);
            EXPECT_EQ(Error(), stage == 0 ? "Vertex shader not compatible with this device"
                                          : "Pixel shader not compatible with this device");
            EXPECT_EQ(shader.errorStage, stage);
        }
    }
    // Not one of the failed compiles may leave an entry in the program table, even though the
    // other stage was good each time.
    EXPECT_EQ(ShaderM_GetProgram(0), nullptr);
}

TEST_F(ShaderProgramTest, GoodPairBuildsAProgramWhoseCodeValidates)
{
    ShaderRecordSpec vs = ShaderRecord_TexcoordVS();
    ShaderRecordSpec ps = ShaderRecord_ColourTexturePS();
    ASSERT_TRUE(Compile(Record(vs), Record(ps))) << Error();
    EXPECT_EQ(shader.errorText, nullptr);
    CShaderProgram* p = Program();
    ASSERT_NE(p, nullptr);
    for (int s = 0; s < 2; ++s) {
        ASSERT_TRUE(p->translated[s]);
        // The translated code goes to an outside validator, where status 0 means accepted; its
        // output is printed on failure.
        PeerResult v = Peer_ValidateSpirv(p->stages[s].spirv);
        EXPECT_EQ(v.status, 0) << v.output;
    }
    ASSERT_EQ(p->inputCount, 3);
    EXPECT_EQ(p->inputs[0].usage, VERTEX_USAGE_POSITION);
    EXPECT_EQ(p->inputs[2].usage, VERTEX_USAGE_TEXCOORD);
    ASSERT_EQ(p->cbufferCount, 1);
    // A new buffer is dirty before any uniform has been set.
    EXPECT_TRUE(p->cbuffers[0].dirty);
    // Bit n of the mask stands for texture slot n. The value 1 is slot 0, the index that the
    // sampler lookup below gives.
    EXPECT_EQ(p->stages[1].textureMask, 1u);
    EXPECT_EQ(Shader_GetSamplerIndex(&shader, "u_texture"), 0);

    // Releasing and re-creating keeps the buffers' contents and the uniform
    // indices.
    const int32_t u = Shader_GetUniform(&shader, "u_matrix");
    ASSERT_EQ(u, 0);
    // The uniform setters take an index but no shader; they act on the current one, so this has to
    // come before them.
    Shader_SetCurrent(&shader);
    const float m[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_TRUE(Shader_SetUniformMatrix(u, 1, m));
    // The release drops the translated stages and the uniform table but keeps the program object,
    // which is why p may still be read here and after the re-creation.
    ShaderM_ReleasePrograms();
    EXPECT_FALSE(p->translated[0]);
    EXPECT_EQ(p->uniformCount, 0);
    ShaderM_RecreatePrograms();
    ASSERT_TRUE(p->translated[0] && p->translated[1]);
    EXPECT_EQ(Shader_GetUniform(&shader, "u_matrix"), u);
    EXPECT_EQ(std::memcmp(p->cbuffers[0].data, m, 64), 0);
    EXPECT_TRUE(p->cbuffers[0].dirty);
}

TEST_F(ShaderProgramTest, OneStageMissingCarriesTheOtherAsItsErrorText)
{
    const char text[] = "error X3000: syntax error";
    // sizeof counts the closing NUL, so this text carries its own end, unlike the cut one further
    // down.
    std::vector<uint8_t> t(text, text + sizeof text);
    // With just one stage given, its bytes are taken as an error text and not as a record, and
    // errorStage says which stage they came in.
    EXPECT_FALSE(Compile(t, {}));
    EXPECT_EQ(Error(), text);
    EXPECT_EQ(shader.errorStage, 0);
    EXPECT_FALSE(Compile({}, t));
    EXPECT_EQ(shader.errorStage, 1);
    // A text reaching the end of the file without its NUL stops there.
    std::vector<uint8_t> cut(text, text + 5);
    EXPECT_FALSE(Compile(cut, {}));
    EXPECT_EQ(Error(), "error");
    EXPECT_FALSE(Compile({}, {}));
    // With neither stage there is nothing to report, and the text of the previous compile must be
    // gone too.
    EXPECT_EQ(shader.errorText, nullptr);
    EXPECT_EQ(shader.programIndex, -1);
}

// ---------------------------------------------------------------------------
// Uniforms

class UniformTest : public ShaderProgramTest {
protected:
    // A program with the given pixel-stage uniforms in one 256-byte buffer.
    void Build(std::vector<ShaderRecordSpec::Uniform> uniforms, int32_t language = 0)
    {
        // The matrix vertex stage brings one uniform and one buffer of its own. The uniforms
        // passed in therefore start at index 1, and their buffer is cbuffers[1]. A row gives name,
        // stage buffer index, byte offset, byte size, type, components, rows and array elements,
        // the last being 0 for a non-array.
        ShaderRecordSpec vs = ShaderRecord_MatrixVS();
        ShaderRecordSpec ps = ShaderRecord_UniformColourPS();
        ps.cbuffers = {{"$Globals", 0, 256}};
        ps.uniforms = std::move(uniforms);
        ASSERT_TRUE(Compile(Record(vs), Record(ps))) << Error();
        // The setters read this from the current shader when they are called, so setting it after
        // the compile is enough.
        shader.languageCode = language;
        Shader_SetCurrent(&shader);
        buffer = Program()->cbuffers[1].data;
        // Filling comes after the compile so that it covers the initial contents; bytes a setter
        // leaves alone can then be recognised.
        std::memset(buffer, 0xEE, 256);
    }
    // Reads the i-th float from the byte buffer. memcpy avoids aliasing and alignment trouble.
    float F(int i) const
    {
        float f;
        std::memcpy(&f, buffer + 4 * i, 4);
        return f;
    }
    // The same four bytes as raw bits, for integer uniforms and for comparing with the fill
    // pattern.
    uint32_t Word(int i) const
    {
        uint32_t w;
        std::memcpy(&w, buffer + 4 * i, 4);
        return w;
    }
    uint8_t* buffer = nullptr;
};

// Four of the 0xEE fill bytes that Build writes, read as one word.
constexpr uint32_t kUntouched = 0xEEEEEEEEu;

TEST_F(UniformTest, NamesAreFoundWithAndWithoutALeadingUnderscore)
{
    Build({{"_u_colour", 0, 0, 16, 5, 4, 1, 0}, {"u_plain", 0, 16, 16, 5, 4, 1, 0}});
    // Vertex uniforms come first: u_matrix is 0.
    EXPECT_EQ(Shader_GetUniform(&shader, "u_matrix"), 0);
    // The stored name has the underscore and the asked one does not. The reverse does not match:
    // "_u_plain" is not found for a stored "u_plain", so an underscore is never taken off the
    // asked name.
    EXPECT_EQ(Shader_GetUniform(&shader, "u_colour"), 1);
    EXPECT_EQ(Shader_GetUniform(&shader, "_u_colour"), 1);
    EXPECT_EQ(Shader_GetUniform(&shader, "u_plain"), 2);
    EXPECT_EQ(Shader_GetUniform(&shader, "_u_plain"), -1);
    EXPECT_EQ(Shader_GetUniform(&shader, "missing"), -1);
    // A shader that was never compiled has no program, and lookups on it give -1.
    CShader none;
    EXPECT_EQ(Shader_GetUniform(&none, "u_colour"), -1);
    EXPECT_EQ(Shader_GetSamplerIndex(&none, "u_texture"), -1);
    // Pixel uniforms point into the pixel buffer (after the vertex one).
    EXPECT_EQ(Program()->uniforms[1].buffer, 1);
    EXPECT_EQ(Program()->uniforms[2].data, Program()->cbuffers[1].data + 16);
}

TEST_F(UniformTest, UniformsNamingAMissingBufferAreDropped)
{
    // A negative pixel-stage index must not reach the vertex stage's buffer.
    Build({{"u_neg", -1, 0, 16, 5, 4, 1, 0}, {"u_far", 3, 0, 16, 5, 4, 1, 0}, {"u_ok", 0, 0, 16, 5, 4, 1, 0}});
    // What remains is u_matrix and u_ok. Dropped uniforms take up no index, so u_ok is 1 and not
    // 3. Shifting -1 by the one vertex buffer would have given 0, a valid index of the wrong
    // stage.
    EXPECT_EQ(Program()->uniformCount, 2);
    EXPECT_EQ(Shader_GetUniform(&shader, "u_neg"), -1);
    EXPECT_EQ(Shader_GetUniform(&shader, "u_far"), -1);
    EXPECT_EQ(Shader_GetUniform(&shader, "u_ok"), 1);
}

TEST_F(UniformTest, ThreeComponentsWriteTwelveBytesAndLeaveTheFourth)
{
    Build({{"u_v", 0, 0, 16, 5, 4, 1, 0}});
    // The 99 lies beyond the three components asked for. If it were copied, the fourth float would
    // no longer be the 4 from the first call.
    const double first[4] = {1, 2, 3, 4}, second[4] = {5, 6, 7, 99};
    ASSERT_TRUE(Shader_SetUniformF(1, 4, first));
    ASSERT_TRUE(Shader_SetUniformF(1, 3, second));
    EXPECT_EQ(F(0), 5.0f);
    EXPECT_EQ(F(2), 7.0f);
    EXPECT_EQ(F(3), 4.0f);
    // The fraction is cut toward zero, so -7.9 becomes -7. The second value is 2^32 + 5, of which
    // the low word 5 remains; the third does not fit 64 bits and gives 0.
    const double ints[4] = {-7.9, 4294967296.0 + 5, 1e30, 0};
    ASSERT_TRUE(Shader_SetUniformI(1, 3, ints));
    EXPECT_EQ(int32_t(Word(0)), -7);
    EXPECT_EQ(Word(1), 5u);  // the low 32 bits
    EXPECT_EQ(Word(2), 0u);  // beyond 64 bits
    EXPECT_TRUE(Program()->cbuffers[1].dirty);
}

TEST_F(UniformTest, Float2ArrayElementsStartEachRegister)
{
    Build({{"u_arr", 0, 0, 64, 5, 2, 1, 4}});
    // The source is tightly packed, 8 bytes per element, while each target element starts a
    // 16-byte register. Element 1, the values 3 and 4, moves from source floats 2 and 3 to buffer
    // floats 4 and 5.
    const float v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(Shader_SetUniformFArray(1, 8, v));
    const float want[16] = {1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0, 7, 8, 0, 0};
    for (int i = 0; i < 16; ++i) {
        // The last two words of each register must keep the fill, so the zeros at those places in
        // want are not compared.
        if (i % 4 >= 2) EXPECT_EQ(Word(i), kUntouched) << i;
        else EXPECT_EQ(F(i), want[i]) << i;
    }
}

TEST_F(UniformTest, ShortRowArrayLeftoversStopAtTheUniformsSize)
{
    // float3 array of 2: 28 bytes (12 + 16). Seven floats fill both elements;
    // an eighth is a leftover that follows the last element, where it would
    // reach byte 28, past the uniform: it is not written.
    Build({{"u_arr", 0, 0, 28, 5, 3, 1, 2}, {"u_next", 0, 28, 4, 5, 1, 1, 0}});
    const float v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Called on the program directly, without the setters' own size check. The last argument is
    // the language code, and 0 means no transposing. The second element starts at float 4, so F(4)
    // is v[3] and F(6) is v[5].
    Program()->SetUniformData(1, v, 28, 0);  // 2 elements + 1 leftover float
    EXPECT_EQ(F(0), 1.0f);
    EXPECT_EQ(F(2), 3.0f);
    EXPECT_EQ(F(4), 4.0f);
    EXPECT_EQ(F(6), 6.0f);
    EXPECT_EQ(Word(7), kUntouched);  // byte 28 belongs to u_next
    // Too little and too much, with their messages and nothing written.
    std::memset(buffer, 0xEE, 256);
    // Eight bytes are less than one float3 row of 12; the 36 bytes tried next are three rows where
    // the uniform has two.
    Program()->SetUniformData(1, v, 8, 0);
    EXPECT_TRUE(Logged("Trying to set too little data for shader uniform u_arr...\n"));
    Program()->SetUniformData(1, v, 36, 0);
    EXPECT_TRUE(Logged("Trying to set too much data for shader uniform u_arr...\n"));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(Word(i), kUntouched);
}

TEST_F(UniformTest, SquareMatricesAreTransposedForLanguageOne)
{
    // The byte offsets 0, 48 and 80 are floats 0, 12 and 20, the bases used in the checks below.
    Build({{"u_m3", 0, 0, 48, 5, 3, 3, 0}, {"u_m2", 0, 48, 32, 5, 2, 2, 0}, {"u_m4", 0, 80, 64, 5, 4, 4, 0}}, 1);
    const float m3[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Program()->SetUniformData(1, m3, 36, 1);
    // The first register holds the first source column, 1, 4, 7. The fourth component is written
    // as 0 and does not keep the fill, unlike the padding of a float2 array.
    const float want3[12] = {1, 4, 7, 0, 2, 5, 8, 0, 3, 6, 9, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(F(i), want3[i]) << i;
    const float m2[4] = {1, 2, 3, 4};
    Program()->SetUniformData(2, m2, 16, 1);
    const float want2[8] = {1, 3, 0, 0, 2, 4, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(F(12 + i), want2[i]) << i;
    float m4[16];
    for (int i = 0; i < 16; ++i) m4[i] = float(i);
    // Here the language code comes from the shader, where the two calls above pass it themselves.
    ASSERT_TRUE(Shader_SetUniformMatrix(3, 1, m4));
    // Register r holds source column r. With r = 0 and c = 1, F(21) is m4[4], which is 4.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(F(20 + 4 * r + c), m4[4 * c + r]);
    // Language 0 copies as given.
    shader.languageCode = 0;
    ASSERT_TRUE(Shader_SetUniformMatrix(3, 1, m4));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(F(20 + i), m4[i]);
}

TEST_F(UniformTest, TransposingCopiesStopAtTheUniformsSize)
{
    // Two 3 x 3 matrices (72 source bytes) into a uniform of one (48 bytes):
    // the second is not written over what follows.
    Build({{"u_m3", 0, 0, 48, 5, 3, 3, 0}, {"u_after", 0, 48, 16, 5, 4, 1, 0}}, 1);
    float two[18];
    for (int i = 0; i < 18; ++i) two[i] = float(i + 1);
    Program()->SetUniformData(1, two, 72, 1);
    EXPECT_EQ(F(0), 1.0f);
    // Words 12 to 15 are u_after, directly behind the 48 bytes of u_m3.
    for (int i = 12; i < 16; ++i) EXPECT_EQ(Word(i), kUntouched) << i;
    // A plain copy stops at the size too.
    Program()->SetUniformData(2, two, 72, 0);
    // u_after ends at byte 64, so these words are the first 16 bytes behind it. An unlimited copy
    // of 72 bytes from offset 48 would have reached them.
    for (int i = 16; i < 20; ++i) EXPECT_EQ(Word(i), kUntouched) << i;
}

TEST_F(UniformTest, SettersRefuseBadIndicesAndOversizedArrays)
{
    Build({{"u_arr", 0, 0, 64, 5, 2, 1, 4}});
    const double v[4] = {1, 2, 3, 4};
    // The program has uniforms 0 and 1, so -1 and 2 are the nearest indices outside. They give a
    // plain false, with no script error, which matters because the script engine is not up yet.
    EXPECT_FALSE(Shader_SetUniformF(-1, 1, v));
    EXPECT_FALSE(Shader_SetUniformF(2, 1, v));
    EXPECT_TRUE(Shader_SetUniformF(1, 1, v));
    // Runtime errors reach the script as exceptions once the engine is up.
    struct ScriptEngine {
        // Brings the script engine up without a window and lets errors through, so that they can
        // be thrown. As a local object it is also taken down when the test is left early.
        ScriptEngine()
        {
            Script_Module().init(RuntimeSettings{.headless = true});
            Variable_GetOrAddSlot("__test__");
            g_Errors.suppressed = false;
        }
        ~ScriptEngine()
        {
            Object_ShutdownAll();
            // The last error's string is released and the pointer cleared, so the global does not
            // keep pointing at a string given back here.
            if (g_Errors.last) { StringRelease(g_Errors.last); g_Errors.last = nullptr; }
            VarNames_Free();
        }
    } engine;
    const float many[9] = {};
    // Returning normally is the failure here. The message is compared in full because it names the
    // script function that was called.
    try {
        Shader_SetUniformFArray(1, 9, many);
        ADD_FAILURE() << "no error for 9 elements in 2 x 1 x 4";
    } catch (const QVKVLException& e) {
        EXPECT_STREQ(e.Message(), "shader_set_uniform_f_array: Array too large for shader");
    }
    const int32_t ints[9] = {};
    try {
        Shader_SetUniformIArray(1, 9, ints);
        ADD_FAILURE() << "no error for 9 elements";
    } catch (const QVKVLException& e) {
        EXPECT_STREQ(e.Message(), "shader_set_uniform_i_array: Array too large for shader");
    }
    // Index 1 with the same values was accepted above, so the refusal below comes from having no
    // current shader.
    Shader_SetCurrent(nullptr);
    EXPECT_FALSE(Shader_SetUniformF(1, 1, v));
}

// ---------------------------------------------------------------------------
// Input layouts

class InputLayoutTest : public ShaderProgramTest {
protected:
    // ASSERT macros need a function returning void, so a failed compile is only recorded here. The
    // tests check the returned pointer before they go on.
    CShaderProgram* Build(const ShaderRecordSpec& vs)
    {
        EXPECT_TRUE(Compile(Record(vs), Record(ShaderRecord_ColourPS()))) << Error();
        return Program();
    }
    // Uses the program's own layout cache, so repeated calls within a test share entries. Built-in
    // formats are given by id alone; a script format also passes its elements.
    InputLayout* Layout(CShaderProgram* p, int32_t id, const VertexElementDesc* els = nullptr, int32_t n = 0)
    {
        return VertexFormat_CreateInputLayout(id, &p->layouts, p->inputs, p->inputCount, &p->stages[0].inputs, els, n);
    }
};

TEST_F(InputLayoutTest, FormatMissingAnInputTheShaderReadsGivesNoLayout)
{
    CShaderProgram* p = Build(ShaderRecord_TexcoordVS());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Layout(p, 16), nullptr);  // position and colour only
    EXPECT_TRUE(Logged("Could not generate input layout (is there a mismatch between your shader and vertex format?)\n"));
    // Remembered: asking again neither retries nor logs.
    g_lines.clear();
    EXPECT_EQ(Layout(p, 16), nullptr);
    EXPECT_FALSE(Logged("Could not generate input layout"));
    // The failure takes up a cache entry although there is no layout to return.
    EXPECT_EQ(p->layouts.count, 1);

    InputLayout* l = Layout(p, 24);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->count, 3u);
    // Locations follow the shader's registers; offsets the 24-byte format.
    EXPECT_EQ(l->elements[0].location, 0u);
    // In the 24-byte vertex the texture coordinate takes bytes 0 to 7, the colour 8 to 11 and the
    // position 12 to 23. The elements come in the shader's input order, so the position is first
    // although it is last in memory.
    EXPECT_EQ(l->elements[0].offset, 12u);
    EXPECT_EQ(l->elements[1].location, 1u);
    EXPECT_EQ(l->elements[1].offset, 8u);
    EXPECT_EQ(l->elements[1].format, 28);
    EXPECT_EQ(l->elements[2].location, 2u);
    EXPECT_EQ(l->elements[2].offset, 0u);
    EXPECT_EQ(Layout(p, 24), l);
    EXPECT_EQ(Layout(p, 36)->elements[2].offset, 28u);
    // Looking up another format in between must not replace or move the layout returned before.
    EXPECT_EQ(Layout(p, 24), l);
    InputLayoutCache_Clear(&p->layouts);
    // With the entries gone, the remembered last hit must be reset too, or it would index an entry
    // that no longer exists.
    EXPECT_EQ(p->layouts.lastHit, -1);
}

TEST_F(InputLayoutTest, ScriptFormatElementsTheShaderDoesNotReadAreLeftOut)
{
    CShaderProgram* p = Build(ShaderRecord_MatrixVS());
    ASSERT_NE(p, nullptr);
    // The last number is the byte offset: position at 0, colour at 12, blend weight at 16.
    const VertexElementDesc els[] = {
        {VERTEX_USAGE_POSITION, 0, 6, 0},
        {VERTEX_USAGE_COLOR, 0, 28, 12},
        {VERTEX_USAGE_BLENDWEIGHT, 0, 2, 16},
    };
    // The set high bit keeps this id apart from built-in ones such as 16 and 24.
    InputLayout* l = Layout(p, 0x1000000 | 3, els, 3);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->count, 2u);
    EXPECT_EQ(l->elements[0].usage, VERTEX_USAGE_POSITION);
    EXPECT_EQ(l->elements[1].usage, VERTEX_USAGE_COLOR);
    EXPECT_EQ(l->elements[1].offset, 12u);
    // A script format without colour cannot feed the shader.
    EXPECT_EQ(Layout(p, 0x1000000 | 4, els, 1), nullptr);
    EXPECT_TRUE(Logged("Could not generate input layout"));
    // An unknown built-in id gives no elements and no layout.
    EXPECT_EQ(Layout(p, 20), nullptr);
}

TEST_F(InputLayoutTest, SemanticNamesMatchWithoutRegardToCase)
{
    EXPECT_EQ(VertexUsage_FromSemantic("texcoord"), VERTEX_USAGE_TEXCOORD);
    EXPECT_EQ(VertexUsage_FromSemantic("Color"), VERTEX_USAGE_COLOR);
    EXPECT_EQ(VertexUsage_FromSemantic("BLENDINDICES"), VERTEX_USAGE_BLENDINDICES);
    // A semantic that matches no known name counts as a texture coordinate and is not an error.
    EXPECT_EQ(VertexUsage_FromSemantic("MY_DATA"), VERTEX_USAGE_TEXCOORD);
    // 14 is the last usage number with a name; the next one already gives INVALID.
    EXPECT_STREQ(VertexUsage_Name(14), "SAMPLE");
    EXPECT_STREQ(VertexUsage_Name(15), "INVALID");
    // The record's semantics are read case-blind too.
    ShaderRecordSpec vs = ShaderRecord_MatrixVS();
    // The lower-case names have to resolve to the same usages as the built-in format's elements,
    // or the layout below would be null.
    vs.inputs = {{"position", 0}, {"color", 0}};
    CShaderProgram* p = Build(vs);
    ASSERT_NE(p, nullptr);
    InputLayout* l = Layout(p, 16);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->count, 2u);
}

} // namespace
} // namespace shader_program_test
