// Drawing with a game's shader program: its translated stages become device
// shaders, its constant buffers are sent when changed (or when a built-in
// draw has used the slots since), and each vertex format gets the input
// layout the program's vertex stage asks for.
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Graphics_API/DirectX11/ShaderProgram.h"

#include <unordered_map>

namespace {
struct ProgramDevice {
    GpuShader* shaders[2] = {};
    std::unordered_map<uint32_t, GpuInputLayout> layouts;  // by format id
    int generation = 0;
};
CShaderProgram* s_lastProgram = nullptr;

// The device attribute format of each DXGI format code an input layout may
// name.
struct AttrFormatCode {
    int32_t dxgi;
    GpuAttrFormat format;
};
constexpr AttrFormatCode kAttrFormats[] = {
    {2, GpuAttrFormat::Float4},      {6, GpuAttrFormat::Float3},     {16, GpuAttrFormat::Float2},
    {41, GpuAttrFormat::Float1},     {28, GpuAttrFormat::UByte4Norm}, {30, GpuAttrFormat::UByte4},
    {34, GpuAttrFormat::Half2},      {10, GpuAttrFormat::Half4},     {38, GpuAttrFormat::Short2},
    {14, GpuAttrFormat::Short4},     {37, GpuAttrFormat::Short2Norm}, {13, GpuAttrFormat::Short4Norm},
};

bool attrFormat(int32_t dxgi, GpuAttrFormat* out)
{
    for (const AttrFormatCode& c : kAttrFormats)
        if (c.dxgi == dxgi) {
            *out = c.format;
            return true;
        }
    return false;
}

} // namespace

void ProgramDraw_Release(CShaderProgram* program)
{
    ProgramDevice* d = static_cast<ProgramDevice*>(program->device);
    if (!d) return;
    for (GpuShader* s : d->shaders) GpuShader_Release(s);
    delete d;
    program->device = nullptr;
    if (s_lastProgram == program) s_lastProgram = nullptr;
}

namespace {

ProgramDevice* deviceOf(CShaderProgram* program)
{
    ProgramDevice* d = static_cast<ProgramDevice*>(program->device);
    if (d && d->generation != Graphics_DeviceGeneration()) {
        // Made on an earlier device: its shaders went with it.
        delete d;
        program->device = d = nullptr;
    }
    if (d) return d;
    if (!program->translated[0] || !program->translated[1]) return nullptr;
    d = new ProgramDevice;
    d->generation = Graphics_DeviceGeneration();
    for (int stage = 0; stage < 2; ++stage) {
        const ShaderTranslation& t = program->stages[stage];
        GpuShaderDesc desc;
        desc.spirv = t.spirv.data();
        desc.words = t.spirv.size();
        desc.stage = stage;
        desc.constantMask = t.cbufferMask;
        desc.textureMask = t.textureMask;
        desc.samplerMask = t.samplerMask;
        d->shaders[stage] = GpuShader_Create(desc);
    }
    program->device = d;
    return d;
}
} // namespace

bool ProgramDraw_Bind(uint32_t formatId, GpuShader** vertexShader, GpuShader** pixelShader, const GpuInputLayout** layout)
{
    CShader* shader = Shader_GetCurrent();
    CShaderProgram* program = shader ? ShaderM_GetProgram(shader->programIndex) : nullptr;
    if (!program) return false;
    ProgramDevice* d = deviceOf(program);
    if (!d || !d->shaders[0] || !d->shaders[1]) return false;
    // Uniforms: what changed, or everything when another draw used the slots.
    const bool all = s_lastProgram != program;
    for (int i = 0; i < program->cbufferCount; ++i) {
        ShaderConstantBuffer& b = program->cbuffers[i];
        if (!b.dirty && !all) continue;
        Gpu_SetConstants(b.stage, b.slot, b.data, uint32_t(b.size));
        b.dirty = false;
    }
    s_lastProgram = program;
    auto it = d->layouts.find(formatId);
    if (it == d->layouts.end()) {
        const VertexFormatInfo* f = VertexFormat_Find(formatId);
        InputLayout* l = VertexFormat_CreateInputLayout(int32_t(formatId), &program->layouts, program->inputs, program->inputCount,
                                                        &program->stages[0].inputs, f ? f->inputs.data() : nullptr,
                                                        f ? int32_t(f->inputs.size()) : 0);
        GpuInputLayout g;
        g.stride = uint32_t(VertexFormat_Stride(formatId));
        bool ok = l != nullptr;
        for (uint32_t i = 0; ok && l && i < l->count; ++i) {
            GpuAttrFormat f;
            ok = attrFormat(l->elements[i].format, &f);
            g.attributes[g.count++] = {uint8_t(l->elements[i].location), f, uint16_t(l->elements[i].offset)};
        }
        if (!ok) g.count = UINT32_MAX;  // remembered: no layout for this format
        it = d->layouts.emplace(formatId, g).first;
    }
    if (it->second.count == UINT32_MAX) return false;
    *vertexShader = d->shaders[0];
    *pixelShader = d->shaders[1];
    *layout = &it->second;
    return true;
}

// A built-in draw uses the constant slots the program's buffers sit in.
void ProgramDraw_Forget() { s_lastProgram = nullptr; }

int ProgramDraw_BaseStage()
{
    CShader* shader = Shader_GetCurrent();
    return shader && ShaderM_GetProgram(shader->programIndex) ? shader->baseTextureStage : 0;
}

bool ProgramDraw_Active()
{
    CShader* shader = Shader_GetCurrent();
    return shader && ShaderM_GetProgram(shader->programIndex);
}
