// The built-in shader pairs (colour, textured, 36-byte unlit and lit), made
// from SPIR-V compiled at build time, and their input layouts.
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"

#include "ps_colour.h"
#include "ps_colour_plain.h"
#include "ps_textured.h"
#include "ps_textured_plain.h"
#include "vs_colour.h"
#include "vs_lit36.h"
#include "vs_textured.h"
#include "vs_unlit36.h"

namespace {
// Indexed by the kShader constants. The slots are null before Graphics_CreateBuiltinShaders runs
// and after a release, so a valid pair can still give a null shader.
GpuShader* s_vertex[4] = {};
// Colour and textured, each with the alpha test and fog and (plain) without.
GpuShader* s_pixel[4] = {};

// Locations: 0 POSITION, 1 COLOR, 2 TEXCOORD, 3 NORMAL.
GpuInputLayout makeLayout(uint32_t stride, std::initializer_list<GpuVertexAttribute> attributes)
{
    GpuInputLayout l;
    l.stride = stride;
    for (const GpuVertexAttribute& a : attributes) l.attributes[l.count++] = a;
    return l;
}
// 12 bytes of position and 4 of colour make up the stride of 16.
const GpuInputLayout s_layout16 = makeLayout(16, {{0, GpuAttrFormat::Float3, 0}, {1, GpuAttrFormat::UByte4Norm, 12}});
// Listed in memory order, not location order: 8 bytes of texture coordinates, 4 of colour and 12
// of position make 24.
const GpuInputLayout s_layout24 = makeLayout(24, {{2, GpuAttrFormat::Float2, 0}, {1, GpuAttrFormat::UByte4Norm, 8}, {0, GpuAttrFormat::Float3, 12}});
const GpuInputLayout s_layout36 =
    makeLayout(36, {{0, GpuAttrFormat::Float3, 0}, {3, GpuAttrFormat::Float3, 12}, {1, GpuAttrFormat::UByte4Norm, 24}, {2, GpuAttrFormat::Float2, 28}});

// stage is 0 for vertex and 1 for pixel code. The texture mask doubles as the sampler mask, so
// textures and samplers are declared in matching slots.
GpuShader* make(const uint32_t* code, size_t bytes, int stage, uint32_t constants, uint32_t textures)
{
    GpuShaderDesc d;
    d.spirv = code;
    // SPIR-V is counted in 32-bit words, while sizeof gives bytes.
    d.words = bytes / 4;
    d.stage = stage;
    d.constantMask = constants;
    d.textureMask = textures;
    d.samplerMask = textures;
    return GpuShader_Create(d);
}
} // namespace


void Graphics_CreateBuiltinShaders()
{
    GPUVertexBuffer_FreeAll();
    // Releases the shaders of an earlier call, which the assignments below would otherwise leak.
    Graphics_ReleaseBuiltinShaders();
    s_vertex[kShaderColour] = make(kSpirv_vs_colour, sizeof kSpirv_vs_colour, 0, 0x3, 0);
    s_vertex[kShaderTextured] = make(kSpirv_vs_textured, sizeof kSpirv_vs_textured, 0, 0x3, 0);
    s_vertex[kShaderUnlit36] = make(kSpirv_vs_unlit36, sizeof kSpirv_vs_unlit36, 0, 0x3, 0);
    s_vertex[kShaderLit36] = make(kSpirv_vs_lit36, sizeof kSpirv_vs_lit36, 0, 0x7, 0);
    // BuiltinShader_Pixel computes its index from this order: colour, textured, then the same two
    // without alpha test and fog.
    s_pixel[0] = make(kSpirv_ps_colour, sizeof kSpirv_ps_colour, 1, 0x1, 0);
    s_pixel[1] = make(kSpirv_ps_textured, sizeof kSpirv_ps_textured, 1, 0x1, 0x1);
    s_pixel[2] = make(kSpirv_ps_colour_plain, sizeof kSpirv_ps_colour_plain, 1, 0, 0);
    s_pixel[3] = make(kSpirv_ps_textured_plain, sizeof kSpirv_ps_textured_plain, 1, 0, 0x1);
}

void Graphics_ReleaseBuiltinShaders()
{
    for (GpuShader*& s : s_vertex) {
        GpuShader_Release(s);
        s = nullptr;
    }
    for (GpuShader*& s : s_pixel) {
        GpuShader_Release(s);
        s = nullptr;
    }
}

GpuShader* BuiltinShader_Vertex(int pair) { return pair >= 0 && pair < 4 ? s_vertex[pair] : nullptr; }
GpuShader* BuiltinShader_Pixel(int pair, bool plain)
{
    // Every pair except kShaderColour shares the textured pixel shader: kShaderLit36 with plain
    // set gives 1 + 2 = 3.
    return s_pixel[(pair == kShaderColour ? 0 : 1) + (plain ? 2 : 0)];
}

const GpuInputLayout* BuiltinShader_Layout(uint32_t formatId)
{
    switch (formatId) {
    case 16: return &s_layout16;
    case 24: return &s_layout24;
    case 36: return &s_layout36;
    default: {
        // Other ids are looked up among the vertex formats; one that is unknown, or whose built-in
        // layout has no attributes, gives null.
        const VertexFormatInfo* f = VertexFormat_Find(formatId);
        return f && f->builtinLayout.count ? &f->builtinLayout : nullptr;
    }
    }
}
