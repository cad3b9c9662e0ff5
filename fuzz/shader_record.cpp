// Game shader records and their byte code: the record reader, program
// building (reader, vkd3d-shader translation, uniform and sampler tables,
// input signature), name lookups, uniform writes and input layouts.
//
// Input: one mode byte, then
//   mode 0: one record, read with the rest of the input as the file's end,
//           and its byte code translated for both stages;
//   mode 1: two records (a 16-bit length of the first, then both), built
//           as a program, then the uniform setters and layouts driven by
//           the bytes after a 0xFF marker;
//   mode 2: a DXBC container whose checksum is set right first, so that
//           mutations reach the token reader, translated for the stage
//           given by bit 0 of the next byte;
//   mode 3: SPIR-V words given to the point-size patch (the translation
//           runs in a child process, whose coverage the fuzzer cannot see);
//   mode 4: a game file's bytes read by the SHDR chunk reader, the body
//           starting at the file offset given by the first 4 bytes.
#include "Files/Graphics_API/DirectX11/ShaderProgram.h"
#include "Platform/MemoryManager.h"
#include "tests/support/DxbcAssembler.h"
#include "tests/support/StageTranslate.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

void CheckBlob(const ShaderBlob* b)
{
    for (int32_t i = 0; i < b->uniformCount; ++i) {
        const ShaderBlobUniform& u = b->uniforms[i];
        if (u.buffer >= 0 && u.buffer < b->cbufferCount)
            Check(int64_t(u.offset) + u.size <= b->cbuffers[u.buffer].size);
    }
    for (int32_t i = 0; i < b->cbufferCount; ++i)
        Check(b->cbuffers[i].size >= 0 && b->cbuffers[i].size <= SHADER_CBUFFER_MAX_BYTES);
}

void Translate(const uint8_t* code, size_t size)
{
    for (int stage = 0; stage < 2; ++stage) {
        ShaderTranslation t;
        if (StageTranslate(stage, code, size, &t)) {
            Check(!t.spirv.empty());
            for (const ShaderDescriptor& d : t.descriptors) Check(d.binding < SHADER_BINDING_COUNT);
        }
    }
}

void Program(const uint8_t* data, size_t size)
{
    if (size < 2) return;
    size_t first = size_t(data[0]) | size_t(data[1]) << 8;
    data += 2;
    size -= 2;
    if (first > size) first = size;
    // The uniform script, when present, follows a 0xFF marker in the second record.
    const uint8_t* script = static_cast<const uint8_t*>(std::memchr(data + first, 0xFF, size - first));
    const size_t secondSize = script ? size_t(script - (data + first)) : size - first;

    CShader shader;
    if (Shader_Compile(&shader, data, first, data + first, secondSize)) {
        Shader_SetCurrent(&shader);
        CShaderProgram* p = ShaderM_GetProgram(shader.programIndex);
        Check(p != nullptr);
        for (int32_t i = 0; i < p->uniformCount; ++i) Check(Shader_GetUniform(&shader, p->uniforms[i].name) >= 0);
        for (int32_t i = 0; i < p->samplerCount; ++i) Check(Shader_GetSamplerIndex(&shader, p->samplers[i].name) >= 0);
        if (script) {
            const uint8_t* s = script + 1;
            const uint8_t* end = data + size;
            float values[64];
            while (end - s >= 3) {
                const int32_t uniform = s[0] % (p->uniformCount + 1);
                const int32_t n = s[1] % 65;
                const int32_t language = s[2] & 1;
                s += 3;
                const size_t take = size_t(end - s) < sizeof values ? size_t(end - s) : sizeof values;
                std::memset(values, 0, sizeof values);
                std::memcpy(values, s, take);
                s += take / 2;
                shader.languageCode = language;
                if (uniform < p->uniformCount) p->SetUniformData(uniform, values, 4 * n, language);
                const double four[4] = {values[0], values[1], values[2], values[3]};
                Shader_SetUniformF(uniform, 1 + n % 4, four);
                Shader_SetUniformMatrix(uniform, n % 2, values);
            }
        }
        for (int32_t id : {16, 24, 36, 20}) {
            VertexFormat_CreateInputLayout(id, &p->layouts, p->inputs, p->inputCount, &p->stages[0].inputs, nullptr, 0);
        }
        ShaderM_ReleasePrograms();
        ShaderM_RecreatePrograms();
        Shader_SetCurrent(nullptr);
    }
    MemoryManager_Free(shader.errorText);
    ShaderM_FreeAll();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 5;
    ++data;
    --size;
    // The reader must never look past the bytes it is given: work on an
    // exact-size copy so the sanitizer sees any overrun.
    std::vector<uint8_t> bytes(data, data + size);
    switch (mode) {
    case 0: {
        ShaderBlob* b = ShaderBlob_Read(bytes.data(), bytes.size());
        if (b) {
            CheckBlob(b);
            Translate(b->byteCode, b->byteCodeSize);
            ShaderBlob_Free(b);
        }
        break;
    }
    case 1:
        Program(bytes.data(), bytes.size());
        break;
    case 2: {
        if (bytes.empty()) break;
        const int stage = bytes[0] & 1;
        std::vector<uint8_t> container(bytes.begin() + 1, bytes.end());
        Dxbc_FixChecksum(container);
        ShaderTranslation t;
        StageTranslate(stage, container.data(), container.size(), &t);
        break;
    }
    case 3: {
        std::vector<uint32_t> words(bytes.size() / 4);
        if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
        std::vector<uint32_t> before = words;
        if (!ShaderTranslate_AddPointSize(words)) Check(words == before);
        break;
    }
    case 4: {
        if (bytes.size() < 4) break;
        uint32_t body;
        std::memcpy(&body, bytes.data(), 4);
        // The file is copied again so that it ends where the allocation does.
        std::vector<uint8_t> file(bytes.begin() + 4, bytes.end());
        if (body > file.size()) break;
        Shaders_Load(file.data() + body, uint32_t(file.size() - body), file.data(), file.size());
        for (int32_t i = 0; i < Shaders_Count(); ++i)
            if (const CShader* s = Shaders_Get(i)) Check(s->programIndex >= 0 || s->errorText != nullptr);
        Shaders_FreeAll();
        break;
    }
    }
    return 0;
}
