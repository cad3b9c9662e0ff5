// The DXBC assembler against vkd3d-compiler and spirv-val, and the
// translation of game shaders to SPIR-V.
#include "Platform/GPU/ShaderTranslate.h"
#include "tests/Graphics_API/DirectX11/PeerTools.h"
#include "tests/support/DxbcAssembler.h"
#include "tests/support/StageTranslate.h"

#include <cstring>
#include <gtest/gtest.h>

namespace shader_translate_test {
namespace {

// One row of the shader table that two tests walk: a name for failure traces, the assembly text,
// and the stage to translate for. Only StageTranslate is given the stage; the assembler gets the
// text alone, whose first line, such as ps_4_0, states the program type.
struct NamedShader {
    const char* name;
    const char* text;
    int stage;
};
// The order is part of the contract: the bindings test pairs its wants rows with this table by
// index, so a shader added or moved here needs its row added or moved there.
const NamedShader kShaders[] = {
    {"matrix pass-through", kDxbcMatrixVS, SHADER_STAGE_VERTEX},
    {"texcoord reader", kDxbcTexcoordVS, SHADER_STAGE_VERTEX},
    {"colour x texture", kDxbcColourTexturePS, SHADER_STAGE_PIXEL},
    {"uniform colour", kDxbcUniformColourPS, SHADER_STAGE_PIXEL},
    {"colour", kDxbcColourPS, SHADER_STAGE_PIXEL},
};

// Each text passes through the assembler, the peer compiler and the SPIR-V validator in turn. A
// failed ASSERT leaves the whole test, because without a container or a module the next step has
// no input; an invalid module is only recorded and the loop goes on.
TEST(DxbcAssembler, ContainersAreAcceptedByVkd3dCompilerAndGiveValidSpirv)
{
    for (const NamedShader& s : kShaders) {
        SCOPED_TRACE(s.name);
        std::string error;
        std::vector<uint8_t> dxbc;
        ASSERT_TRUE(Dxbc_Assemble(s.text, &dxbc, &error)) << error;
        std::vector<uint32_t> spirv;
        PeerResult r = Peer_CompileDxbc(dxbc, &spirv);
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_FALSE(spirv.empty());
        PeerResult v = Peer_ValidateSpirv(spirv);
        EXPECT_EQ(v.status, 0) << v.output;
    }
}

TEST(DxbcAssembler, Vkd3dCompilerRefusesAContainerWithAWrongChecksum)
{
    // The peer verifies the checksum: flipping one bit of it, or one byte of
    // the covered data, makes the same container unreadable.
    std::vector<uint8_t> good = Dxbc_AssembleOrDie(kDxbcColourPS);
    // The edits below index byte 4 and call back(), both of which need a container with bytes in
    // it.
    ASSERT_FALSE(good.empty());
    std::vector<uint8_t> badSum = good;
    // The 16-byte checksum follows the four-byte magic, so byte 4 is its first byte.
    badSum[4] ^= 1;
    EXPECT_NE(Peer_CompileDxbc(badSum, nullptr).status, 0);
    std::vector<uint8_t> badData = good;
    // The last byte belongs to the covered data. The stored checksum is left as it was, so the two
    // no longer agree.
    badData.back() ^= 0x40;
    EXPECT_NE(Peer_CompileDxbc(badData, nullptr).status, 0);
    // Recomputing the checksum must restore the assembler's own bytes exactly, which shows that
    // both compute the same sum and that the fix changes nothing outside it.
    Dxbc_FixChecksum(badSum);
    EXPECT_EQ(badSum, good);
}

TEST(DxbcAssembler, ChecksumCoversEveryTailLength)
{
    // The checksum pads the last block two ways (below and from 56 bytes):
    // containers whose covered length ends at every offset mod 64 are
    // accepted once fixed. Padding is added as a trailing unknown chunk.
    std::vector<uint8_t> base = Dxbc_AssembleOrDie(kDxbcColourPS);
    ASSERT_FALSE(base.empty());
    // Steps of 4 keep the length a whole number of 32-bit words. The sixteen sizes from 0 to 60
    // meet each word-aligned remainder mod 64 once, so both ways of padding are run whatever the
    // base length is.
    for (uint32_t extra = 0; extra < 64; extra += 4) {
        SCOPED_TRACE(extra);
        std::vector<uint8_t> c = base;
        // Grow the SHDR chunk's trailing slack: declared sizes stay, the
        // container's total grows, which the reader allows.
        c.insert(c.end(), extra, 0);
        // The container's total size sits at byte 24, inside the covered data, so it has to be
        // written before the checksum is computed.
        uint32_t total = uint32_t(c.size());
        std::memcpy(c.data() + 24, &total, 4);
        Dxbc_FixChecksum(c);
        EXPECT_EQ(Peer_CompileDxbc(c, nullptr).status, 0);
    }
}

TEST(DxbcAssembler, ReportsTheLineOfAnError)
{
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(Dxbc_Assemble("ps_4_0\nmov o0.xyzw, q1\n", &out, &error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    EXPECT_FALSE(Dxbc_Assemble("xx_4_0\n", &out, &error));
    EXPECT_FALSE(Dxbc_Assemble("ps_4_0\nfrobnicate r0\n", &out, &error));
}

TEST(ShaderTranslate, GoodShadersTranslateToValidSpirvWithTheirBindings)
{
    struct Want { int kind; uint32_t slot, binding; };
    // One row per entry of kShaders, in the same order. The same constant buffer slot 0 is
    // expected at binding 0 for the vertex shaders and at 6 for the pixel shader, so the stages do
    // not share a binding.
    const std::vector<std::vector<Want>> wants = {
        {{SHADER_DESCRIPTOR_CBUFFER, 0, 0}},
        {{SHADER_DESCRIPTOR_CBUFFER, 0, 0}},
        {{SHADER_DESCRIPTOR_TEXTURE, 0, 12}, {SHADER_DESCRIPTOR_SAMPLER, 0, 20}},
        {{SHADER_DESCRIPTOR_CBUFFER, 0, 6}},
        {},
    };
    for (size_t i = 0; i < std::size(kShaders); ++i) {
        const NamedShader& s = kShaders[i];
        SCOPED_TRACE(s.name);
        std::vector<uint8_t> dxbc = Dxbc_AssembleOrDie(s.text);
        ShaderTranslation t;
        ASSERT_TRUE(StageTranslate(s.stage, dxbc.data(), dxbc.size(), &t)) << t.messages;
        PeerResult v = Peer_ValidateSpirv(t.spirv);
        EXPECT_EQ(v.status, 0) << v.output;
        // The equal count catches surplus descriptors and the search below catches missing ones;
        // together they compare the lists without fixing an order.
        ASSERT_EQ(t.descriptors.size(), wants[i].size());
        for (const Want& w : wants[i]) {
            bool found = false;
            for (const ShaderDescriptor& d : t.descriptors)
                found |= d.kind == w.kind && d.slot == w.slot && d.binding == w.binding;
            EXPECT_TRUE(found) << "kind " << w.kind << " slot " << w.slot;
        }
        // The bindings reach the module.
        std::string dis = Peer_DisassembleSpirv(t.spirv);
        for (const Want& w : wants[i])
            EXPECT_NE(dis.find("Binding " + std::to_string(w.binding)), std::string::npos) << dis;
    }
}

// The point size is checked from both sides: present after StageTranslate, absent from the peer
// compiler's output for the same container, and present again as a valid module once
// ShaderTranslate_AddPointSize has run on that output.
TEST(ShaderTranslate, VertexStageWritesPointSizeOne)
{
    std::vector<uint8_t> dxbc = Dxbc_AssembleOrDie(kDxbcMatrixVS);
    ShaderTranslation t;
    ASSERT_TRUE(StageTranslate(SHADER_STAGE_VERTEX, dxbc.data(), dxbc.size(), &t)) << t.messages;
    std::string dis = Peer_DisassembleSpirv(t.spirv);
    EXPECT_NE(dis.find("BuiltIn PointSize"), std::string::npos) << dis;
    // The translator alone gives none: the patch is what adds it, and the
    // patched module stays valid (checked above through the same path).
    std::vector<uint32_t> plain;
    ASSERT_EQ(Peer_CompileDxbc(dxbc, &plain).status, 0);
    EXPECT_EQ(Peer_DisassembleSpirv(plain).find("BuiltIn PointSize"), std::string::npos);
    std::vector<uint32_t> patched = plain;
    ASSERT_TRUE(ShaderTranslate_AddPointSize(patched));
    PeerResult v = Peer_ValidateSpirv(patched);
    EXPECT_EQ(v.status, 0) << v.output;
    // A second patch changes nothing.
    std::vector<uint32_t> again = patched;
    // A module that already has the point size still counts as success, so the return value means
    // that the output is there, not that something was added.
    ASSERT_TRUE(ShaderTranslate_AddPointSize(again));
    EXPECT_EQ(again, patched);
    // Pixel stages and broken modules are refused untouched.
    std::vector<uint32_t> pixel;
    ASSERT_EQ(Peer_CompileDxbc(Dxbc_AssembleOrDie(kDxbcColourPS), &pixel).status, 0);
    std::vector<uint32_t> pixelCopy = pixel;
    EXPECT_FALSE(ShaderTranslate_AddPointSize(pixelCopy));
    EXPECT_EQ(pixelCopy, pixel);
    // Half of the module is kept, so the header and the first instructions remain but the end is
    // gone.
    std::vector<uint32_t> cut(plain.begin(), plain.begin() + long(plain.size() / 2));
    // Word 5 is the first instruction after the five-word SPIR-V header. Its upper 16 bits hold
    // the instruction's length in words, which becomes 65535.
    cut[5] |= 0xFFFF0000u;  // a word count running past the end
    EXPECT_FALSE(ShaderTranslate_AddPointSize(cut));
}

TEST(ShaderTranslate, VertexInputsGiveSemanticsAndLocations)
{
    std::vector<uint8_t> dxbc = Dxbc_AssembleOrDie(kDxbcTexcoordVS);
    ShaderTranslation t;
    ASSERT_TRUE(StageTranslate(SHADER_STAGE_VERTEX, dxbc.data(), dxbc.size(), &t)) << t.messages;
    ASSERT_EQ(t.inputs.size(), 3u);
    EXPECT_EQ(t.inputs[0].semantic, "POSITION");
    EXPECT_EQ(t.inputs[0].location, 0u);
    // A mask has one bit per component from x upwards: 7 is xyz for the position, and 3 below is
    // xy for the texture coordinate.
    EXPECT_EQ(t.inputs[0].mask, 7u);
    EXPECT_EQ(t.inputs[2].semantic, "TEXCOORD");
    EXPECT_EQ(t.inputs[2].location, 2u);
    EXPECT_EQ(t.inputs[2].mask, 3u);
    EXPECT_FALSE(t.inputs[1].systemValue);
    std::string dis = Peer_DisassembleSpirv(t.spirv);
    EXPECT_NE(dis.find("Location 2"), std::string::npos);
}

// Each container is broken in one way and must be refused with a false return and no SPIR-V. Where
// the damage lies behind the checksum, the sum is made right again, so that the intended check is
// the one reached.
TEST(ShaderTranslate, RefusedByteCodeTable)
{
    std::vector<uint8_t> good = Dxbc_AssembleOrDie(kDxbcColourPS);
    uint32_t shdrSize = 0;
    // The offset is that of the chunk's data, which starts with the version token and then the
    // length token, hence the + 4 below.
    const long shdr = Dxbc_FindChunk(good, "SHDR", &shdrSize);
    ASSERT_GT(shdr, 0);

    std::vector<uint8_t> badChecksum = good;
    badChecksum[10] ^= 0x20;

    // The header still declares the full size, 8 bytes more than are present.
    std::vector<uint8_t> cut(good.begin(), good.end() - 8);

    // The token stream claims more tokens than the chunk holds.
    std::vector<uint8_t> longLength = good;
    uint32_t tokens = 1000;
    std::memcpy(longLength.data() + shdr + 4, &tokens, 4);
    Dxbc_FixChecksum(longLength);

    std::vector<uint8_t> unknownOpcode = Dxbc_AssembleOrDie(std::string(kDxbcColourPS) + "\n");
    {
        std::string text = kDxbcColourPS;
        // The assembler itself refuses unknown mnemonics, so the token is put in raw, ahead of the
        // write to o0.
        text.insert(text.find("mov o0"), ".token 0x010000c8\n");
        unknownOpcode = Dxbc_AssembleOrDie(text);
    }
    std::vector<uint8_t> textureBeyondMap;
    {
        std::string text = kDxbcColourTexturePS;
        // Declaration and uses are renamed alike, so the shader stays consistent and only the
        // register number is out of range. The loop ends because the replacement t9 never matches
        // t0.
        for (auto at = text.find("t0"); at != std::string::npos; at = text.find("t0", at)) text.replace(at, 2, "t9");
        textureBeyondMap = Dxbc_AssembleOrDie(text);
    }
    std::vector<uint8_t> vertexAsPixel = Dxbc_AssembleOrDie(kDxbcMatrixVS);
    // A temporary register past dcl_temps: the translator's own assertion
    // would end the process; the game only loses the shader.
    std::vector<uint8_t> tempBeyondDecl = Dxbc_AssembleOrDie(
        "ps_4_0\n.osgn SV_Target 0 o0 xyzw\ndcl_output o0.xyzw\ndcl_temps 1\nmov r7.xyzw, l(1.0, 0.0, 0.0, 1.0)\n"
        "mov o0.xyzw, r7.xyzw\nret\n");

    struct Case { const char* name; std::vector<uint8_t> bytes; int stage; };
    const Case cases[] = {
        {"bad checksum", badChecksum, SHADER_STAGE_PIXEL},
        {"truncated container", cut, SHADER_STAGE_PIXEL},
        {"token count past the chunk", longLength, SHADER_STAGE_PIXEL},
        {"unknown opcode", unknownOpcode, SHADER_STAGE_PIXEL},
        {"texture register beyond the binding map", textureBeyondMap, SHADER_STAGE_PIXEL},
        {"vertex shader given as the pixel stage", vertexAsPixel, SHADER_STAGE_PIXEL},
        {"pixel shader given as the vertex stage", good, SHADER_STAGE_VERTEX},
        {"temporary register beyond its declaration", tempBeyondDecl, SHADER_STAGE_PIXEL},
        {"empty", {}, SHADER_STAGE_VERTEX},
        {"garbage", std::vector<uint8_t>(200, 0x5A), SHADER_STAGE_VERTEX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh result for each case, so that the empty SPIR-V cannot be hidden or faked by an
        // earlier one.
        ShaderTranslation t;
        EXPECT_FALSE(StageTranslate(c.stage, c.bytes.data(), c.bytes.size(), &t));
        EXPECT_TRUE(t.spirv.empty());
    }
    // The unaltered container still translates after all the refusals: the process survived them,
    // and the changes made to the copies are what was refused.
    ShaderTranslation ok;
    EXPECT_TRUE(StageTranslate(SHADER_STAGE_PIXEL, good.data(), good.size(), &ok)) << ok.messages;
}

} // namespace
} // namespace shader_translate_test
