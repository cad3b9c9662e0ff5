// Shader records, programs, uniforms and input layouts.
#include "Files/Graphics_API/DirectX11/ShaderProgram.h"
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Platform/Bytes.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// Turns a pair of shader records into a program that scripts can feed with uniforms and the draw
// path can bind. Shader_Compile passes both records to ShaderM_CreateProgram, which parses them
// into blobs, allocates the constant buffers and lets CreateObjects translate the code and build
// the lookup tables. Uniform setters work on the current shader: they write into the buffers'
// memory and mark them dirty, and ProgramDraw_Bind sends them later. Blobs and buffer bytes
// outlive a device change, while translations, tables and input layouts are dropped and rebuilt.
// Input layouts are made per vertex format and cached in the program.
const char* const kUsageNames[] = {"INVALID",  "POSITION",   "COLOR",     "NORMAL", "TEXCOORD",
                                   "BLENDWEIGHT", "BLENDINDICES", "PSIZE", "TANGENT", "BINORMAL",
                                   "TESSFACTOR", "POSITIONT", "FOG",       "DEPTH",  "SAMPLE"};
// The position in the table is the usage number, so the order of the names has to agree with the
// VERTEX_USAGE constants.
constexpr int32_t kUsageCount = int32_t(sizeof(kUsageNames) / sizeof(kUsageNames[0]));

// Process-wide state of the shader code.
struct ShaderState {
    // A program's position here is the handle kept in CShader::programIndex. Entries are never
    // removed singly, so handles hold until ShaderM_FreeAll.
    std::vector<CShaderProgram*> programs;
    // Not owned here; the uniform setters reach their program through it.
    CShader* current = nullptr;
};
ShaderState g_Shaders;

// Bounds-checked view of one record.
struct RecordReader {
    const uint8_t* base;
    uint64_t available;

    // A table of count entries of entrySize bytes at offset, wholly inside.
    bool Table(uint32_t offset, int32_t count, uint32_t entrySize) const
    {
        if (count < 0) return false;
        // An empty table may have any offset, even 0 or one beyond the record.
        if (count == 0) return true;
        if (offset == 0) return false;
        // Computed in 64 bits, because a large count times the entry size would wrap in 32 and
        // pass the test. Three entries of 20 bytes at offset 100 need 160 bytes.
        return uint64_t(offset) + uint64_t(count) * entrySize <= available;
    }
    // A NUL-terminated name at offset (0: absent, read as the empty name).
    bool Name(uint32_t offset, char** out) const
    {
        if (offset == 0) {
            *out = MemoryManager_StrDup("");
            return *out != nullptr;
        }
        if (offset >= available) return false;
        // The search stops at the end of the record, so a name without its NUL is refused instead
        // of being read past the data.
        const void* end = std::memchr(base + offset, 0, size_t(available - offset));
        if (!end) return false;
        *out = MemoryManager_StrDup(reinterpret_cast<const char*>(base + offset));
        return *out != nullptr;
    }
};

void FreeProgram(CShaderProgram* p)
{
    if (!p) return;
    // Goes first: the tables it deletes point at names inside the blobs and at bytes inside the
    // buffers, both freed below. It also lets ProgramDraw_Release drop its own reference to the
    // program.
    p->ReleaseObjects();
    for (int32_t i = 0; i < p->cbufferCount; ++i) MemoryManager_Free(p->cbuffers[i].data);
    delete[] p->cbuffers;
    ShaderBlob_Free(p->vertexBlob);
    ShaderBlob_Free(p->pixelBlob);
    delete p;
}

// A non-null result promises that a current shader is set and that the index is in range, so
// callers use both without checking again. The -1 of a failed name lookup ends here as null.
CShaderProgram* CurrentProgram(int32_t uniform)
{
    CShader* s = g_Shaders.current;
    if (uniform < 0 || !s) return nullptr;
    CShaderProgram* p = ShaderM_GetProgram(s->programIndex);
    if (!p || uniform >= p->uniformCount) return nullptr;
    return p;
}

// A double truncated to a 32-bit integer: the low 32 bits of its integer part
// (values beyond 64 bits and NaN give 0).
int32_t TruncateToI32(double v)
{
    // Written as a negated comparison so that NaN is caught too. The limit lies just below 2 to
    // the power 63, which keeps the cast to int64_t defined.
    if (!(std::fabs(v) < 9.2e18)) return 0;
    // Going through uint64_t keeps the low bits: 4294967297 gives 1, 3000000000 gives -1294967296,
    // and -1.5 gives -1.
    return int32_t(uint32_t(uint64_t(int64_t(v))));
}

} // namespace

const char* VertexUsage_Name(int32_t usage)
{
    return usage > 0 && usage < kUsageCount ? kUsageNames[usage] : kUsageNames[0];
}

// Compares without regard to case and starts at 1, so the text INVALID is not matched. A null or
// unknown name counts as a texture coordinate.
int32_t VertexUsage_FromSemantic(const char* name)
{
    if (name)
        for (int32_t i = 1; i < kUsageCount; ++i)
            if (strcasecmp(name, kUsageNames[i]) == 0) return i;
    return VERTEX_USAGE_TEXCOORD;
}

// ---------------------------------------------------------------------------
// Records

void ShaderBlob_Free(ShaderBlob* b)
{
    // ShaderBlob_Read also sends blobs here that it gave up on halfway, so the counts must
    // describe the allocated arrays before the first name is read.
    if (!b) return;
    if (b->cbuffers)
        for (int32_t i = 0; i < b->cbufferCount; ++i) MemoryManager_Free(b->cbuffers[i].name);
    if (b->uniforms)
        for (int32_t i = 0; i < b->uniformCount; ++i) MemoryManager_Free(b->uniforms[i].name);
    if (b->samplers)
        for (int32_t i = 0; i < b->samplerCount; ++i) MemoryManager_Free(b->samplers[i].name);
    if (b->inputs)
        for (int32_t i = 0; i < b->inputCount; ++i) MemoryManager_Free(b->inputs[i].semantic);
    delete[] b->cbuffers;
    delete[] b->uniforms;
    delete[] b->samplers;
    delete[] b->inputs;
    MemoryManager_Free(b->byteCode);
    delete b;
}

// Returns a blob that owns copies of its names and code, so the record's memory is not needed
// afterwards. Null means a malformed record or failed allocation. The caller frees the blob with
// ShaderBlob_Free or hands it to a program.
ShaderBlob* ShaderBlob_Read(const uint8_t* record, uint64_t available)
{
    if (!record || available < SHADER_BLOB_HEADER_BYTES) return nullptr;
    const RecordReader r{record, available};

    const int32_t cbCount = RdS32(record + 4), uniCount = RdS32(record + 8);
    const int32_t smpCount = RdS32(record + 12), inCount = RdS32(record + 20);
    const uint32_t codeSize = Rd32(record + 24);
    const uint32_t cbTable = Rd32(record + 28), uniTable = Rd32(record + 32);
    const uint32_t smpTable = Rd32(record + 36), inTable = Rd32(record + 44);
    const uint32_t codeOffset = Rd32(record + 48);
    // Counts are checked against the bytes before anything is allocated, so a
    // broken record cannot ask for more memory than the file could describe.
    if (!r.Table(cbTable, cbCount, 20) || !r.Table(uniTable, uniCount, 32) || !r.Table(smpTable, smpCount, 12)
        || !r.Table(inTable, inCount, 20))
        return nullptr;
    // A record without code passes this check whatever its offset. The sum is formed in 64 bits so
    // that a huge offset cannot wrap round to a small one.
    if (codeSize != 0 && (codeOffset == 0 || uint64_t(codeOffset) + codeSize > available)) return nullptr;

    ShaderBlob* b = new ShaderBlob();
    b->header = Rd32(record);
    // The closing parentheses value-initialise the entries, which matters when a bad entry ends a
    // loop early and ShaderBlob_Free still walks the whole array.
    b->cbuffers = cbCount ? new ShaderBlobCBuffer[size_t(cbCount)]() : nullptr;
    b->uniforms = uniCount ? new ShaderBlobUniform[size_t(uniCount)]() : nullptr;
    b->samplers = smpCount ? new ShaderBlobSampler[size_t(smpCount)]() : nullptr;
    b->inputs = inCount ? new ShaderBlobInput[size_t(inCount)]() : nullptr;
    b->cbufferCount = cbCount;
    b->uniformCount = uniCount;
    b->samplerCount = smpCount;
    b->inputCount = inCount;

    // The first bad entry turns this false, which skips the remaining loops and leads to the
    // single cleanup at the end.
    bool ok = true;
    for (int32_t i = 0; ok && i < cbCount; ++i) {
        const uint8_t* e = record + cbTable + 20u * uint32_t(i);
        ShaderBlobCBuffer& c = b->cbuffers[i];
        ok = r.Name(Rd32(e), &c.name);
        c.slot = RdS32(e + 4);
        c.size = RdS32(e + 16);
        ok = ok && c.slot >= 0 && c.slot < SHADER_CBUFFER_SLOTS && c.size >= 0 && c.size <= SHADER_CBUFFER_MAX_BYTES;
    }
    for (int32_t i = 0; ok && i < uniCount; ++i) {
        const uint8_t* e = record + uniTable + 32u * uint32_t(i);
        ShaderBlobUniform& u = b->uniforms[i];
        ok = r.Name(Rd32(e), &u.name);
        u.buffer = RdS32(e + 4);
        u.offset = RdS32(e + 8);
        u.size = RdS32(e + 12);
        u.type = RdS32(e + 16);
        u.columns = RdS32(e + 20);
        u.rows = RdS32(e + 24);
        u.elements = RdS32(e + 28);
        // SetUniformData relies on these limits: its row buffer holds four floats, and it writes
        // up to the uniform's size without looking at the buffer's size again.
        ok = ok && u.offset >= 0 && u.size >= 0 && u.columns >= 0 && u.columns <= 4 && u.rows >= 0 && u.rows <= 4
             && u.elements >= 0;
        // A uniform naming a buffer the stage lacks is dropped when the
        // program is built; one naming a buffer must lie inside it.
        if (ok && u.buffer >= 0 && u.buffer < cbCount)
            ok = int64_t(u.offset) + u.size <= b->cbuffers[u.buffer].size;
    }
    for (int32_t i = 0; ok && i < smpCount; ++i) {
        const uint8_t* e = record + smpTable + 12u * uint32_t(i);
        ShaderBlobSampler& s = b->samplers[i];
        ok = r.Name(Rd32(e), &s.name);
        s.slot = RdS32(e + 4);
        // The slot is checked here because Shader_GetSamplerIndex later returns it to callers
        // unchanged.
        ok = ok && s.slot >= 0 && s.slot < SHADER_SAMPLER_SLOTS;
    }
    for (int32_t i = 0; ok && i < inCount; ++i) {
        const uint8_t* e = record + inTable + 20u * uint32_t(i);
        ShaderBlobInput& in = b->inputs[i];
        ok = r.Name(Rd32(e), &in.semantic);
        in.semanticIndex = RdS32(e + 4);
        ok = ok && in.semanticIndex >= 0;
    }
    if (ok && codeSize) {
        b->byteCode = static_cast<uint8_t*>(MemoryManager_Alloc(codeSize, __FILE__, __LINE__, false));
        ok = b->byteCode != nullptr;
        if (ok) {
            std::memcpy(b->byteCode, record + codeOffset, codeSize);
            b->byteCodeSize = codeSize;
        }
    }
    if (!ok) {
        ShaderBlob_Free(b);
        return nullptr;
    }
    return b;
}

// ---------------------------------------------------------------------------
// Programs

void CShaderProgram::ReleaseObjects()
{
    // Drops what depends on the device or can be derived again, and keeps the blobs and the
    // constant buffers' bytes. CreateObjects can therefore rebuild the program with its uniform
    // values intact.
    if (device) ProgramDraw_Release(this);
    device = nullptr;
    for (int32_t i = 0; i < cbufferCount; ++i) cbuffers[i].device = nullptr;
    for (int s = 0; s < 2; ++s) {
        stages[s] = ShaderTranslation();
        // ShaderM_RecreatePrograms looks for this flag to find programs that need rebuilding.
        translated[s] = false;
    }
    // The entries borrow their names from the blobs, so deleting the array is enough and the
    // strings must stay.
    delete[] samplers;
    samplers = nullptr;
    samplerCount = 0;
    delete[] uniforms;
    uniforms = nullptr;
    uniformCount = 0;
    delete[] inputs;
    inputs = nullptr;
    inputCount = 0;
    InputLayoutCache_Clear(&layouts);
}

int CShaderProgram::CreateObjects()
{
    const ShaderBlob* blobs[2] = {vertexBlob, pixelBlob};
    if (!vertexBlob) return -1;
    if (!pixelBlob) return -2;
    const int failed = ShaderTranslate_CompileProgram(vertexBlob->byteCode, vertexBlob->byteCodeSize,
                                                      pixelBlob->byteCode, pixelBlob->byteCodeSize, stages);
    // The result is the number of the failing stage, or negative on success. Both translations are
    // reset on failure, since one stage may have succeeded, and the stage becomes -1 for vertex or
    // -2 for pixel.
    if (failed >= 0) {
        if (!stages[failed].messages.empty()) DebugConsole.Output("%s", stages[failed].messages.c_str());
        for (int s = 0; s < 2; ++s) stages[s] = ShaderTranslation();
        return failed == 0 ? -1 : -2;
    }
    translated[0] = translated[1] = true;
    // The device slots may hold nothing of this program yet, so each buffer has to be sent before
    // its next draw.
    for (int32_t i = 0; i < cbufferCount; ++i) cbuffers[i].dirty = true;

    samplerCount = vertexBlob->samplerCount + pixelBlob->samplerCount;
    samplers = samplerCount ? new ShaderSamplerEntry[size_t(samplerCount)]() : nullptr;
    int32_t k = 0;
    for (int s = 0; s < 2; ++s)
        for (int32_t i = 0; i < blobs[s]->samplerCount; ++i, ++k)
            samplers[k] = {blobs[s]->samplers[i].name, blobs[s]->samplers[i].slot, s};

    // Uniform order follows the records, so indices that scripts hold stay
    // valid when the table is rebuilt after a device change.
    const int32_t total = vertexBlob->uniformCount + pixelBlob->uniformCount;
    uniforms = total ? new ShaderUniformEntry[size_t(total)]() : nullptr;
    uniformCount = 0;
    for (int s = 0; s < 2; ++s) {
        // The program keeps the vertex stage's buffers first and the pixel stage's after them.
        // With two vertex buffers, pixel buffer 0 is program buffer 2.
        const int32_t base = s == 0 ? 0 : vertexBlob->cbufferCount;
        for (int32_t i = 0; i < blobs[s]->uniformCount; ++i) {
            const ShaderBlobUniform& u = blobs[s]->uniforms[i];
            // Checked against the stage's own buffers: a negative index of the
            // pixel stage must not land on a vertex-stage buffer.
            if (u.buffer < 0 || u.buffer >= blobs[s]->cbufferCount) continue;
            const int32_t buffer = base + u.buffer;
            // The entry points straight into the buffer's bytes. That holds because the buffers
            // are allocated once, in ShaderM_CreateProgram, and stay in place until FreeProgram.
            uniforms[uniformCount++] = {u.name, cbuffers[buffer].data + u.offset, buffer, u.offset, u.size,
                                        u.type, u.columns, u.rows, u.elements};
        }
    }

    // Just the vertex stage reads vertex data, so its inputs alone form the signature that input
    // layouts are built from.
    inputCount = vertexBlob->inputCount;
    inputs = inputCount ? new ShaderInputParam[size_t(inputCount)]() : nullptr;
    for (int32_t i = 0; i < inputCount; ++i)
        inputs[i] = {VertexUsage_FromSemantic(vertexBlob->inputs[i].semantic), vertexBlob->inputs[i].semanticIndex};
    return 0;
}

// Returns the new program's index, or -1 when the vertex stage is at fault and -2 for the pixel
// stage; Shader_Compile picks its message by that number.
int ShaderM_CreateProgram(const uint8_t* vertexData, uint64_t vertexAvailable, const uint8_t* pixelData,
                          uint64_t pixelAvailable)
{
    ShaderBlob* v = ShaderBlob_Read(vertexData, vertexAvailable);
    if (!v) return -1;
    ShaderBlob* p = ShaderBlob_Read(pixelData, pixelAvailable);
    if (!p) {
        ShaderBlob_Free(v);
        return -2;
    }
    // From here the program owns both blobs, so the failure paths below call FreeProgram and must
    // not free the blobs themselves.
    CShaderProgram* prog = new CShaderProgram();
    prog->vertexBlob = v;
    prog->pixelBlob = p;
    prog->cbufferCount = v->cbufferCount + p->cbufferCount;
    prog->cbuffers = prog->cbufferCount ? new ShaderConstantBuffer[size_t(prog->cbufferCount)]() : nullptr;
    // Runs on through both stages, which gives the buffer order that CreateObjects counts on.
    int32_t k = 0;
    for (int s = 0; s < 2; ++s) {
        const ShaderBlob* b = s == 0 ? v : p;
        for (int32_t i = 0; i < b->cbufferCount; ++i, ++k) {
            ShaderConstantBuffer& c = prog->cbuffers[k];
            c.slot = b->cbuffers[i].slot;
            c.size = b->cbuffers[i].size;
            c.stage = s;
            // One spare byte keeps an empty buffer's pointer valid.
            c.data = static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(c.size) + 1, __FILE__, __LINE__, true));
            c.dirty = true;
            if (!c.data) {
                FreeProgram(prog);
                return s == 0 ? -1 : -2;
            }
        }
    }
    int rc = prog->CreateObjects();
    if (rc < 0) {
        FreeProgram(prog);
        return rc;
    }
    // Added after everything has succeeded, so a failed program never takes an index.
    g_Shaders.programs.push_back(prog);
    return int(g_Shaders.programs.size() - 1);
}

CShaderProgram* ShaderM_GetProgram(int32_t index)
{
    if (index < 0 || size_t(index) >= g_Shaders.programs.size()) return nullptr;
    return g_Shaders.programs[size_t(index)];
}

void ShaderM_ReleasePrograms()
{
    // The programs stay in the list, so indices held by shaders remain valid until
    // ShaderM_RecreatePrograms fills the same entries again.
    for (CShaderProgram* p : g_Shaders.programs)
        if (p) p->ReleaseObjects();
}

void ShaderM_RecreatePrograms()
{
    // Programs that are still translated are left alone. CreateObjects sets both stage flags
    // together, so testing one is enough.
    for (CShaderProgram* p : g_Shaders.programs)
        if (p && !p->translated[0]) {
            // The records were translated once already, so this succeeds
            // unless memory runs out; a failure leaves the program without
            // code and the draw path skips it.
            if (p->CreateObjects() < 0) p->ReleaseObjects();
        }
}

void ShaderM_FreeAll()
{
    for (CShaderProgram* p : g_Shaders.programs) FreeProgram(p);
    g_Shaders.programs.clear();
    g_Shaders.current = nullptr;
}

bool Shader_Compile(CShader* shader, const uint8_t* vertexData, uint64_t vertexAvailable, const uint8_t* pixelData,
                    uint64_t pixelAvailable)
{
    // The text of an earlier compile is released first, so errorText must be null or come from
    // MemoryManager when a shader arrives here.
    MemoryManager_Free(shader->errorText);
    shader->errorText = nullptr;
    shader->programIndex = -1;
    // With neither stage present the shader gets no program and no error text.
    if (!vertexData && !pixelData) return false;
    if (!vertexData || !pixelData) {
        // One stage alone carries the compiler's error text instead of a
        // record; it ends at its NUL or at the end of the file.
        const uint8_t* text = vertexData ? vertexData : pixelData;
        const uint64_t avail = vertexData ? vertexAvailable : pixelAvailable;
        const void* nul = std::memchr(text, 0, size_t(avail));
        const size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - text) : size_t(avail);
        shader->errorText = static_cast<char*>(MemoryManager_Alloc(n + 1, __FILE__, __LINE__, false));
        if (shader->errorText) {
            std::memcpy(shader->errorText, text, n);
            shader->errorText[n] = 0;
        }
        shader->errorStage = vertexData ? 0 : 1;
        return false;
    }
    int rc = ShaderM_CreateProgram(vertexData, vertexAvailable, pixelData, pixelAvailable);
    if (rc < 0) {
        if (rc == -1) {
            shader->errorText = MemoryManager_StrDup("Vertex shader not compatible with this device");
            shader->errorStage = 0;
        } else if (rc == -2) {
            shader->errorText = MemoryManager_StrDup("Pixel shader not compatible with this device");
            shader->errorStage = 1;
        }
        return false;
    }
    shader->programIndex = rc;
    return true;
}

// ---------------------------------------------------------------------------
// Uniforms

void CShaderProgram::SetUniformData(int32_t uniform, const void* data, int32_t n, int32_t languageCode)
{
    // n counts bytes, not components. Unusable arguments are ignored without a message, and the
    // buffer is not marked dirty.
    if (uniform < 0 || uniform >= uniformCount || !data || n <= 0) return;
    const ShaderUniformEntry& e = uniforms[uniform];
    const uint8_t* src = static_cast<const uint8_t*>(data);
    uint8_t* dst = e.data;
    const int64_t s = e.size, c = e.columns;

    // Taken for arrays whose elements have one to three components. Their source data is tightly
    // packed while the buffer is padded, so one plain copy would put the second element in the
    // wrong place.
    if (c != 4 && c != 0 && e.elements != 0 && e.rows == 1) {
        // Arrays of short rows: each element starts a 16-byte register.
        const int64_t d = n / (4 * c);
        if (d <= 0) {
            ReleaseConsole.Output("Trying to set too little data for shader uniform %s...\n", e.name);
            return;
        }
        // The last element needs its own bytes but no padding. Four elements of three floats take
        // 16 * 3 + 12 = 60 bytes, not 64.
        if (s < 16 * d + 4 * c - 16) {
            ReleaseConsole.Output("Trying to set too much data for shader uniform %s...\n", e.name);
            return;
        }
        for (int64_t i = 0; i < d; ++i) std::memcpy(dst + 16 * i, src + 4 * c * i, size_t(4 * c));
        // Bytes short of a whole element follow the last one, as far as the
        // uniform reaches.
        const int64_t at = 16 * (d - 1) + 4 * c;
        // With three columns and n 28, two elements use 24 bytes and the remaining 4 go to offset
        // 28, right behind the second element.
        int64_t rest = n - 4 * c * d;
        if (rest > s - at) rest = s - at;
        if (rest > 0) std::memcpy(dst + at, src + 4 * c * d, size_t(rest));
    } else if (languageCode == 1 && c == e.rows && e.type == 5 && c >= 2) {
        // Square float matrices arrive column-major: row k of each written
        // matrix is column k of the source, every row a 16-byte register.
        const int64_t srcBytes = 4 * c * c, dstBytes = 16 * c;
        const int64_t count = n / srcBytes;
        for (int64_t m = 0; m < count; ++m) {
            const uint8_t* in = src + m * srcBytes;
            for (int64_t row = 0; row < c; ++row) {
                float out[4] = {0, 0, 0, 0};
                // For a 3x3 matrix, row 0 collects source floats 0, 3 and 6; the fourth component
                // keeps its zero as padding.
                for (int64_t col = 0; col < c; ++col) std::memcpy(&out[col], in + 4 * (col * c + row), 4);
                const int64_t at = m * dstBytes + row * 16;
                int64_t len = s - at;
                // Leaves both loops at once when the uniform is full. It goes to the label instead
                // of returning, because earlier rows may have been written and the buffer must
                // still be marked.
                if (len <= 0) goto done;
                // The last register may be cut short: a 3x3 uniform of 44 bytes has 12 left for
                // row 2 at offset 32.
                if (len > 16) len = 16;
                std::memcpy(dst + at, out, size_t(len));
            }
        }
    } else {
        // Everything else is copied as it lies, cut to the uniform's size; bytes beyond a shorter
        // source keep their values.
        std::memcpy(dst, src, size_t(n < s ? n : s));
    }
done:
    // ProgramDraw_Bind sends the whole buffer at the next draw that uses this program, so several
    // changes in between cost one upload.
    cbuffers[e.buffer].dirty = true;
}

// Returns the position in the program's table, or -1. A record name with a leading underscore also
// answers to the name without it, so _time is found as time. Vertex uniforms come first and win
// when both stages use a name.
int32_t Shader_GetUniform(const CShader* shader, const char* name)
{
    const CShaderProgram* p = shader ? ShaderM_GetProgram(shader->programIndex) : nullptr;
    if (!p || !name) return -1;
    for (int32_t i = 0; i < p->uniformCount; ++i) {
        const char* n = p->uniforms[i].name;
        if (std::strcmp(n, name) == 0 || (n[0] == '_' && std::strcmp(n + 1, name) == 0)) return i;
    }
    return -1;
}

// Returns the sampler's slot, not its position in the table, or -1. The record name may carry the
// prefix, so sampler__diffuse is found as diffuse. The stage that owns the slot is not reported.
int32_t Shader_GetSamplerIndex(const CShader* shader, const char* name)
{
    const CShaderProgram* p = shader ? ShaderM_GetProgram(shader->programIndex) : nullptr;
    if (!p || !name) return -1;
    static const char kPrefix[] = "sampler__";
    for (int32_t i = 0; i < p->samplerCount; ++i) {
        const char* n = p->samplers[i].name;
        if (std::strcmp(n, name) == 0
            || (std::strncmp(n, kPrefix, sizeof(kPrefix) - 1) == 0 && std::strcmp(n + sizeof(kPrefix) - 1, name) == 0))
            return p->samplers[i].slot;
    }
    return -1;
}

// Stores the pointer and sends nothing to the device; ProgramDraw_Bind looks it up when something
// is drawn. The shader must therefore stay alive while it is current.
void Shader_SetCurrent(CShader* shader) { g_Shaders.current = shader; }
CShader* Shader_GetCurrent() { return g_Shaders.current; }

namespace {
// Up to four components, converted one by one; those beyond the count are 0.
template <typename T, T (*Convert)(double)>
bool SetComponents(int32_t uniform, int32_t count, const double values[4])
{
    CShaderProgram* p = CurrentProgram(uniform);
    if (!p) return false;
    if (count < 1) count = 1;
    if (count > 4) count = 4;
    T v[4] = {0, 0, 0, 0};
    for (int32_t i = 0; i < count; ++i) v[i] = Convert(values[i]);
    // Both component types are four bytes wide, so count 2 passes on 8 bytes and the zeroed rest
    // of v is not sent.
    p->SetUniformData(uniform, v, 4 * count, g_Shaders.current->languageCode);
    return true;
}
// Needed as a real function, because the template takes its conversion as a function pointer.
float ToFloat(double v) { return float(v); }
} // namespace

bool Shader_SetUniformI(int32_t uniform, int32_t count, const double values[4])
{
    return SetComponents<int32_t, TruncateToI32>(uniform, count, values);
}

bool Shader_SetUniformF(int32_t uniform, int32_t count, const double values[4])
{
    return SetComponents<float, ToFloat>(uniform, count, values);
}

namespace {
bool SetArray(int32_t uniform, int32_t count, const void* values, const char* errorText)
{
    CShaderProgram* p = CurrentProgram(uniform);
    if (!p) return false;
    const ShaderUniformEntry& e = p->uniforms[uniform];
    // Counted in components. A non-array uniform may have 0 elements and is treated as one, so
    // three columns by one row by four elements give 12.
    const int64_t capacity = int64_t(e.rows) * e.columns * (e.elements > 1 ? e.elements : 1);
    if (count > capacity) {
        Error_Raise("%s", errorText);
        return false;
    }
    // Nothing to write still counts as success; false is kept for a missing program or an array
    // that is too large.
    if (count <= 0 || !values) return true;
    p->SetUniformData(uniform, values, 4 * count, g_Shaders.current->languageCode);
    return true;
}
} // namespace

bool Shader_SetUniformIArray(int32_t uniform, int32_t count, const int32_t* values)
{
    return SetArray(uniform, count, values, "shader_set_uniform_i_array: Array too large for shader");
}

bool Shader_SetUniformFArray(int32_t uniform, int32_t count, const float* values)
{
    return SetArray(uniform, count, values, "shader_set_uniform_f_array: Array too large for shader");
}

bool Shader_SetUniformMatrix(int32_t uniform, int32_t count, const float* matrices)
{
    CShaderProgram* p = CurrentProgram(uniform);
    if (!p) return false;
    // A byte count beyond 32 bits cannot fit any uniform: the copy stops at
    // the uniform's size anyway.
    const int64_t bytes = int64_t(count) * 64;
    // A matrix is 16 floats, or 64 bytes, and the cap is the largest multiple of 64 that fits a
    // signed 32-bit integer.
    if (bytes > 0 && matrices)
        p->SetUniformData(uniform, matrices, bytes > 0x7FFFFFC0 ? 0x7FFFFFC0 : int32_t(bytes),
                          g_Shaders.current->languageCode);
    return true;
}

// ---------------------------------------------------------------------------
// Input layouts

namespace {
// These codes must also appear in the table in ProgramDraw.cpp, or ProgramDraw_Bind refuses the
// layout.
constexpr int32_t DXGI_R32G32B32_FLOAT = 6, DXGI_R32G32_FLOAT = 16, DXGI_R8G8B8A8_UNORM = 28;
constexpr int32_t SCRIPT_FORMAT_BIT = 0x1000000;

// The element a built-in format gives a signature entry; false: none.
bool BuiltinElement(int32_t formatId, int32_t usage, int32_t* format, int32_t* offset)
{
    // The id equals the vertex size in bytes: 24 is 8 of texture coordinates, 4 of colour and 12
    // of position. The offsets must agree with the structs the drawing code fills. The semantic
    // index plays no part, so TEXCOORD1 gets the same element as TEXCOORD0.
    switch (formatId) {
    case 16:
        if (usage == VERTEX_USAGE_POSITION) { *format = DXGI_R32G32B32_FLOAT; *offset = 0; return true; }
        if (usage == VERTEX_USAGE_COLOR) { *format = DXGI_R8G8B8A8_UNORM; *offset = 12; return true; }
        return false;
    case 24:
        if (usage == VERTEX_USAGE_POSITION) { *format = DXGI_R32G32B32_FLOAT; *offset = 12; return true; }
        if (usage == VERTEX_USAGE_COLOR) { *format = DXGI_R8G8B8A8_UNORM; *offset = 8; return true; }
        if (usage == VERTEX_USAGE_TEXCOORD) { *format = DXGI_R32G32_FLOAT; *offset = 0; return true; }
        return false;
    case 36:
        if (usage == VERTEX_USAGE_POSITION) { *format = DXGI_R32G32B32_FLOAT; *offset = 0; return true; }
        if (usage == VERTEX_USAGE_NORMAL) { *format = DXGI_R32G32B32_FLOAT; *offset = 12; return true; }
        if (usage == VERTEX_USAGE_COLOR) { *format = DXGI_R8G8B8A8_UNORM; *offset = 24; return true; }
        if (usage == VERTEX_USAGE_TEXCOORD) { *format = DXGI_R32G32_FLOAT; *offset = 28; return true; }
        return false;
    default:
        return false;
    }
}

void CacheAppend(InputLayoutCache* cache, int32_t formatId, InputLayout* layout)
{
    // Grows by exactly one entry per new format. The old entries' layout pointers move to the new
    // array, so just the array itself is deleted.
    InputLayoutCacheEntry* grown = new InputLayoutCacheEntry[size_t(cache->count) + 1];
    for (int32_t i = 0; i < cache->count; ++i) grown[i] = cache->entries[i];
    grown[cache->count] = {formatId, layout};
    delete[] cache->entries;
    cache->entries = grown;
    // The old count is the new entry's index, so the next request for this format takes the short
    // path.
    cache->lastHit = cache->count++;
}
} // namespace

InputLayout* VertexFormat_CreateInputLayout(int32_t formatId, InputLayoutCache* cache, const ShaderInputParam* signature,
                                            int32_t count, const std::vector<ShaderInput>* shaderInputs,
                                            const VertexElementDesc* scriptElements, int32_t scriptElementCount)
{
    if (!cache || !signature || !shaderInputs) return nullptr;
    // Tries the entry used last, since successive requests often name the same format. The format
    // id alone is the key, so a cache must not be shared between programs with different
    // signatures.
    if (cache->lastHit >= 0 && cache->lastHit < cache->count && cache->entries[cache->lastHit].formatId == formatId)
        return cache->entries[cache->lastHit].layout;
    for (int32_t i = 0; i < cache->count; ++i)
        if (cache->entries[i].formatId == formatId) {
            cache->lastHit = i;
            return cache->entries[i].layout;
        }

    // Elements in the order of the signature.
    struct Candidate { int32_t usage, semanticIndex, format, offset; };
    std::vector<Candidate> elements;
    const bool script = (formatId & SCRIPT_FORMAT_BIT) != 0;
    for (int32_t i = 0; i < count; ++i) {
        const ShaderInputParam& sig = signature[i];
        if (script) {
            for (int32_t j = 0; scriptElements && j < scriptElementCount; ++j)
                if (scriptElements[j].usage == sig.usage && scriptElements[j].semanticIndex == sig.semanticIndex) {
                    elements.push_back({sig.usage, sig.semanticIndex, scriptElements[j].format, scriptElements[j].offset});
                    break;
                }
        } else {
            // Both stay unset when BuiltinElement returns false, so they are read only inside the
            // branch.
            int32_t format, offset;
            if (BuiltinElement(formatId, sig.usage, &format, &offset))
                elements.push_back({sig.usage, sig.semanticIndex, format, offset});
        }
    }

    InputLayout* layout = nullptr;
    if (!elements.empty()) {
        // The vertex stage reads each input of its signature; every one must
        // be fed by an element of the same semantic, or the device would
        // read garbage. Elements the stage does not read are left out.
        layout = new InputLayout();
        bool ok = true;
        for (const ShaderInput& in : *shaderInputs) {
            // System values are produced by the pipeline and have no place in the vertex buffer.
            if (in.systemValue) continue;
            const Candidate* hit = nullptr;
            for (const Candidate& c : elements)
                if (c.semanticIndex >= 0 && uint32_t(c.semanticIndex) == in.semanticIndex
                    && strcasecmp(VertexUsage_Name(c.usage), in.semantic.c_str()) == 0) {
                    hit = &c;
                    break;
                }
            // One unmatched input spoils the whole layout. Format 16 has no texture coordinates,
            // for example, so a shader that reads them gets none. The limit of 16 guards the
            // layout's element array.
            if (!hit || layout->count >= 16 || hit->offset < 0) {
                ok = false;
                break;
            }
            layout->elements[layout->count++] = {in.location, hit->format, uint32_t(hit->offset), hit->usage,
                                                 hit->semanticIndex};
        }
        if (!ok) {
            DebugConsole.Output("Could not generate input layout (is there a mismatch between your shader and vertex format?)\n");
            delete layout;
            layout = nullptr;
        }
    }
    // A null layout is stored as well, so a combination that failed is neither built nor reported
    // again until the cache is cleared. The cache owns the layout; callers must not delete it.
    CacheAppend(cache, formatId, layout);
    return layout;
}

void InputLayoutCache_Clear(InputLayoutCache* cache)
{
    if (!cache) return;
    // Pointers handed out by VertexFormat_CreateInputLayout die here, so no caller may keep one
    // across ReleaseObjects.
    for (int32_t i = 0; i < cache->count; ++i) delete cache->entries[i].layout;
    delete[] cache->entries;
    cache->entries = nullptr;
    cache->count = 0;
    // A value of -1 fails the quick test at the next lookup, and the emptied cache can be used
    // again.
    cache->lastHit = -1;
}
