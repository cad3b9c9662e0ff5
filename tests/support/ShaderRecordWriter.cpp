// Compiled shader records for tests and fuzz seeds. See ShaderRecordWriter.h.
#include "tests/support/ShaderRecordWriter.h"
#include "tests/support/DxbcAssembler.h"

#include <cstring>

namespace {
// Appends the four bytes in the machine's own order, the order ShaderRecord_Get32 and
// ShaderRecord_Set32 use as well.
void Put(std::vector<uint8_t>& v, uint32_t x)
{
    uint8_t b[4];
    std::memcpy(b, &x, 4);
    v.insert(v.end(), b, b + 4);
}
} // namespace

// Reads a word of a finished record, for instance a table offset from its header. Copying the
// bytes lets at be unaligned; the caller must keep at + 4 within the record.
uint32_t ShaderRecord_Get32(const std::vector<uint8_t>& r, uint32_t at)
{
    uint32_t v;
    std::memcpy(&v, r.data() + at, 4);
    return v;
}

// Overwrites a word in place, so a test can alter one field of a written record without moving the
// rest. The same bound on at applies.
void ShaderRecord_Set32(std::vector<uint8_t>& r, uint32_t at, uint32_t value) { std::memcpy(r.data() + at, &value, 4); }

std::vector<uint8_t> ShaderRecord_Write(const ShaderRecordSpec& s)
{
    // Layout: header, tables, names, byte code (4-byte aligned).
    const uint32_t cbTable = 52;
    // Table places follow from the counts alone, at 20, 32, 12 and 20 bytes a row, after a header
    // of 13 words (52 bytes). For ShaderRecord_MatrixVS the uniforms start at 72, the inputs at
    // 104 and the names at 144. Adding a word to a row below means changing its size here.
    const uint32_t uniTable = cbTable + 20 * uint32_t(s.cbuffers.size());
    const uint32_t smpTable = uniTable + 32 * uint32_t(s.uniforms.size());
    const uint32_t inTable = smpTable + 12 * uint32_t(s.samplers.size());
    uint32_t namesAt = inTable + 20 * uint32_t(s.inputs.size());

    std::string names;
    // Returns where the name will lie in the record, taken before it is appended. In
    // ShaderRecord_MatrixVS "$Globals" lies at 144 and, 9 bytes on with its NUL, "u_matrix" at
    // 153.
    auto name = [&](const std::string& n) {
        uint32_t at = namesAt + uint32_t(names.size());
        names += n;
        names += '\0';
        return at;
    };

    std::vector<uint8_t> tables;
    for (const auto& c : s.cbuffers) {
        Put(tables, name(c.name));
        Put(tables, uint32_t(c.slot));
        Put(tables, 0);
        Put(tables, 0);
        Put(tables, uint32_t(c.size));
    }
    for (const auto& u : s.uniforms) {
        Put(tables, name(u.name));
        for (int32_t v : {u.buffer, u.offset, u.size, u.type, u.columns, u.rows, u.elements}) Put(tables, uint32_t(v));
    }
    for (const auto& sm : s.samplers) {
        Put(tables, name(sm.name));
        Put(tables, uint32_t(sm.slot));
        Put(tables, 0);
    }
    for (const auto& in : s.inputs) {
        Put(tables, name(in.semantic));
        Put(tables, uint32_t(in.index));
        Put(tables, 0);
        Put(tables, 0);
        Put(tables, 0);
    }
    while ((namesAt + names.size()) % 4) names += '\0';
    // Read only after the padding: the 33 name bytes of ShaderRecord_MatrixVS end at 177, so its
    // code starts at 180.
    const uint32_t codeAt = namesAt + uint32_t(names.size());

    std::vector<uint8_t> r;
    Put(r, s.header);
    Put(r, uint32_t(s.cbuffers.size()));
    Put(r, uint32_t(s.uniforms.size()));
    Put(r, uint32_t(s.samplers.size()));
    Put(r, 0);
    Put(r, uint32_t(s.inputs.size()));
    Put(r, uint32_t(s.byteCode.size()));
    // An empty table gets offset 0, not the place where it would have been.
    Put(r, s.cbuffers.empty() ? 0 : cbTable);
    Put(r, s.uniforms.empty() ? 0 : uniTable);
    Put(r, s.samplers.empty() ? 0 : smpTable);
    Put(r, 0);
    Put(r, s.inputs.empty() ? 0 : inTable);
    Put(r, s.byteCode.empty() ? 0 : codeAt);
    // Must follow the order the offsets were worked out in.
    r.insert(r.end(), tables.begin(), tables.end());
    r.insert(r.end(), names.begin(), names.end());
    r.insert(r.end(), s.byteCode.begin(), s.byteCode.end());
    return r;
}

// The tables are set by hand beside the assembled code, and nothing here compares the two, so a
// change to the shader's bindings has to be made in both. The buffer's 64 bytes are the sixteen
// 4-byte values of one 4 by 4 matrix.
ShaderRecordSpec ShaderRecord_MatrixVS()
{
    ShaderRecordSpec s;
    s.cbuffers = {{"$Globals", 0, 64}};
    s.uniforms = {{"u_matrix", 0, 0, 64, 5, 4, 4, 0}};
    s.inputs = {{"POSITION", 0}, {"COLOR", 0}};
    s.byteCode = Dxbc_AssembleOrDie(kDxbcMatrixVS);
    return s;
}

ShaderRecordSpec ShaderRecord_TexcoordVS()
{
    // Keeps the matrix buffer and uniform; inputs and code are replaced whole.
    ShaderRecordSpec s = ShaderRecord_MatrixVS();
    s.inputs = {{"POSITION", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
    s.byteCode = Dxbc_AssembleOrDie(kDxbcTexcoordVS);
    return s;
}

ShaderRecordSpec ShaderRecord_UniformColourPS()
{
    ShaderRecordSpec s;
    // One colour of four 4-byte values fills the 16 bytes.
    s.cbuffers = {{"$Globals", 0, 16}};
    s.uniforms = {{"_u_colour", 0, 0, 16, 5, 4, 1, 0}};
    s.byteCode = Dxbc_AssembleOrDie(kDxbcUniformColourPS);
    return s;
}

ShaderRecordSpec ShaderRecord_ColourTexturePS()
{
    ShaderRecordSpec s;
    s.samplers = {{"sampler__u_texture", 0}};
    s.byteCode = Dxbc_AssembleOrDie(kDxbcColourTexturePS);
    return s;
}

ShaderRecordSpec ShaderRecord_ClipPassVS()
{
    ShaderRecordSpec s;
    s.inputs = {{"POSITION", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
    s.byteCode = Dxbc_AssembleOrDie(kDxbcClipPassVS);
    return s;
}

ShaderRecordSpec ShaderRecord_InvertPS()
{
    ShaderRecordSpec s;
    // The texture being drawn is bound at the base-texture sampler's slot.
    s.samplers = {{"sampler__tw_BaseTexture", 0}};
    s.byteCode = Dxbc_AssembleOrDie(kDxbcInvertPS);
    return s;
}

ShaderRecordSpec ShaderRecord_ColourPS()
{
    ShaderRecordSpec s;
    s.byteCode = Dxbc_AssembleOrDie(kDxbcColourPS);
    return s;
}

std::vector<uint8_t> ShaderWriter_Body(const std::vector<WriterShader>& shaders, std::vector<CGameWriter::ChunkFix>& fixes)
{
    return GameWriter_NamedList(shaders, fixes, [&fixes](std::vector<uint8_t>& b, const WriterShader& s) {
        // The top bit marks an extended entry, which carries a version word after its attributes.
        Put(b, s.type | (s.extended ? 0x80000000u : 0));
        for (int k = 0; k < 6; ++k) Put(b, 0);
        // Remembers where the two program offsets lie, since the attribute list between them and
        // the programs varies in length.
        const size_t programs = b.size();
        Put(b, 0);
        Put(b, 0);
        Put(b, uint32_t(s.attributes.size()));
        for (const std::string& a : s.attributes) {
            fixes.push_back({uint32_t(b.size()), true, a, 0});
            Put(b, 0);
        }
        if (s.extended) {
            Put(b, s.version);
            if (s.version >= 1)
                for (int k = 0; k < 8; ++k) Put(b, 0);
        }
        // Vertex goes to the first offset and pixel to the second, 4 bytes on. A stage without
        // data leaves its offset 0.
        for (int stage = 0; stage < 2; ++stage) {
            const std::vector<uint8_t>& data = stage == 0 ? s.vertex : s.pixel;
            if (data.empty()) continue;
            // Records start on a 4-byte boundary; a text ends with its NUL.
            while (b.size() % 4) b.push_back(0);
            fixes.push_back({uint32_t(programs + 4 * stage), false, "", uint32_t(b.size())});
            b.insert(b.end(), data.begin(), data.end());
            // Added to binary records too, so both forms of program are written alike; the padding
            // after it brings the entry's end back to a multiple of 4.
            b.push_back(0);
        }
        while (b.size() % 4) b.push_back(0);
    });
}

void ShaderWriter_Write(CGameWriter& writer, const std::vector<WriterShader>& shaders)
{
    std::vector<CGameWriter::ChunkFix> fixes;
    std::vector<uint8_t> body = ShaderWriter_Body(shaders, fixes);
    writer.SetChunkWithFixes("SHDR", std::move(body), std::move(fixes));
}
