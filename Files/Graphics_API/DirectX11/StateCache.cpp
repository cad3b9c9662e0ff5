// The render-state cache: render states in the engine's numbering become the
// device's blend, depth-stencil, rasteriser and sampler state (pipelines and
// samplers cached by the device) and the built-in shaders' constant blocks,
// rebuilt lazily right before a draw.
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace {
// Holds the render and sampler values last handed down by the state manager and turns them into
// device state just before a draw. Setters store a value and mark a group of dirty bits;
// StateManagerM_CreateStates rebuilds only the marked groups, and StateCache_FillDrawState then
// copies the results into the draw. Bit 0x1 covers matrices, 0x2 blend, 0x4 depth-stencil, 0x8
// rasteriser, 0x10 to 0x800 the eight samplers, 0x1000 and 0x2000 the two constant blocks with fog
// and alpha test, and 0x4000 the lights.
struct SamplerValues {
    // For mag and min, 1 is linear. For mip, 1 is linear and 2 switches the sampler to
    // anisotropic. A non-zero address value clamps.
    int32_t mag = 1, min = 1, mip = 1, addressU = 1, addressV = 1;
    float minMip = 0.0f, maxMip = 16.0f, bias = 0.0f;
    int32_t aniso = 16;
};
struct CacheState {
    int32_t values[38] = {};
    bool lighting = false;
    // Starts with all bits set so that the first draw builds every group.
    uint32_t dirty = 0xFFFFFFFF;
    SamplerValues samplers[8];
    GpuBlendState blend;
    GpuDepthState depth;
    GpuRasterState raster;
    uint8_t stencilRef = 0;
    StateCacheStats stats;
};
CacheState s_c;

// Maps a state id to the groups it invalidates. State 13, the fog switch, feeds both constant
// blocks and so marks both. A result of 0 means that the cache has no use for the state, and
// RenderStateCache_Apply drops it.
uint32_t groupOf(int id)
{
    switch (id) {
    case 1: case 4: case 9: case 25: case 26: case 27: case 28: case 29: case 30: case 31: case 32: return 0x4;
    case 2: case 8: return 0x8;
    case 5: case 10: case 15: return 0x1000;
    case 6: case 7: case 12: case 24: case 34: case 35: case 36: case 37: return 0x2;
    case 13: return 0x1000 | 0x2000;
    case 17: case 18: case 21: return 0x2000;
    default: return 0;
    }
}

// Values outside the accepted set, such as 0, 12 or 13, fall back to 1, the zero factor.
uint8_t colourFactor(int32_t v) { return (v >= 2 && v <= 11) || v == 14 || v == 15 ? uint8_t(v) : 1; }
// Direct3D 11 takes no colour factors for alpha blending, so the colour factors 3, 4, 9 and 10
// become their alpha counterparts 5, 6, 7 and 8.
uint8_t alphaFactor(int32_t v)
{
    switch (v) {
    case 3: return 5;
    case 4: return 6;
    case 9: return 7;
    case 10: return 8;
    case 2: case 5: case 6: case 7: case 8: case 11: case 14: case 15: return uint8_t(v);
    default: return 1;
    }
}
// Engine blend equation → device op (1 ADD, 2 SUBTRACT, 3 REV_SUBTRACT, 4 MIN, 5 MAX).
uint8_t blendOp(int32_t v)
{
    switch (v) {
    case 1: return 3;
    case 2: return 2;
    case 3: return 4;
    case 4: return 5;
    default: return 1;
    }
}
// Anything outside 1 to 7 becomes 8, the comparison that always passes.
uint8_t comparison(int32_t v) { return v >= 1 && v <= 7 ? uint8_t(v) : 8; }
uint8_t stencilOp(int32_t v) { return v >= 2 && v <= 8 ? uint8_t(v) : 1; }

// The device's state objects read off the render-state values.
GpuBlendState blendOf(const int32_t* v)
{
    return {.enable = v[12] != 0, .srcColor = colourFactor(v[6]), .dstColor = colourFactor(v[7]), .colorOp = blendOp(v[36]),
            .srcAlpha = alphaFactor(v[34]), .dstAlpha = alphaFactor(v[35]), .alphaOp = blendOp(v[37]), .writeMask = uint8_t(v[24] & 0xF)};
}
GpuDepthState depthOf(const int32_t* v)
{
    return {.depthEnable = v[1] != 0, .depthWrite = v[4] != 0, .depthFunc = comparison(v[9]), .stencilEnable = v[25] != 0,
            .readMask = uint8_t(v[31]), .writeMask = uint8_t(v[32]), .failOp = stencilOp(v[26]), .depthFailOp = stencilOp(v[27]),
            .passOp = stencilOp(v[28]), .stencilFunc = comparison(v[29])};
}
// Engine cull 1 → front (device 2), 2 → back (device 3), else none.
GpuRasterState rasterOf(const int32_t* v)
{
    // Fill values 1 and 2 both select the device's wireframe mode (2); other values select solid
    // (3).
    return {.fill = uint8_t(v[2] == 1 || v[2] == 2 ? 2 : 3), .cull = uint8_t(v[8] == 1 ? 2 : v[8] == 2 ? 3 : 1)};
}
} // namespace

StateCacheStats& StateManagerM_Stats() { return s_c.stats; }
bool RenderStateCache_Lighting() { return s_c.lighting; }
// True when neither alpha test nor fog is on, judged by the values already flushed into the cache.
bool RenderStateCache_PlainPixels() { return s_c.values[5] == 0 && s_c.values[13] == 0; }
void RenderStateCache_MarkDirty(uint32_t groups) { s_c.dirty |= groups; }

void RenderStateCache_Apply(int id, int32_t value)
{
    if (id < 0 || id >= 38) return;
    const uint32_t group = groupOf(id);
    if (!group) return;
    s_c.values[id] = value;
    // Lighting is mirrored in its own flag, which is what RenderStateCache_Lighting returns; both
    // have to change together.
    if (id == 21) s_c.lighting = value != 0;
    s_c.dirty |= group;
}

// Only stores the value. The caller marks the stage's bit with RenderStateCache_MarkDirty, without
// which the sampler is not rebuilt. States 5 to 7 arrive as float bit patterns.
void RenderStateCache_SetSampler(int stage, int state, int32_t value)
{
    if (stage < 0 || stage > 7) return;
    SamplerValues& s = s_c.samplers[stage];
    switch (state) {
    case 0: s.mag = value; break;
    case 1: s.min = value; break;
    case 2: s.addressU = value; break;
    case 3: s.addressV = value; break;
    case 4: s.mip = value; break;
    case 5: s.minMip = RenderState_AsFloat(value); break;
    case 6: s.maxMip = RenderState_AsFloat(value); break;
    case 7: s.bias = RenderState_AsFloat(value); break;
    case 8: s.aniso = value; break;
    default: break;
    }
}

RenderStateCacheSnapshot RenderStateCache_Save()
{
    RenderStateCacheSnapshot s;
    std::memcpy(s.values, s_c.values, sizeof s.values);
    s.lighting = s_c.lighting;
    return s;
}

void RenderStateCache_Restore(const RenderStateCacheSnapshot& s)
{
    std::memcpy(s_c.values, s.values, sizeof s.values);
    s_c.lighting = s.lighting;
    // The built blend, depth and raster objects are not part of the snapshot, so every group is
    // marked and rebuilt from the restored values.
    s_c.dirty = 0xFFFFFFFF;
}

// Writes the cache directly, without going through the state manager: blending off with factors
// one and zero, depth test on, solid fill, no culling and all four colour channels written.
void RenderStateCache_Prime()
{
    s_c.dirty = 0xFFFFFFFF;
    s_c.values[6] = 2;   // one
    s_c.values[7] = 1;   // zero
    s_c.values[34] = 2;
    s_c.values[35] = 1;
    s_c.lighting = true;
    s_c.values[21] = 1;
    s_c.values[1] = 1;
    s_c.values[12] = 0;
    s_c.values[2] = 3;
    s_c.values[8] = 0;
    s_c.values[24] = 0xF;
}

// Stage n owns bit 0x10 << n, so stage 2 is 0x40. The result is one more than the highest stage
// rebuilt: 3 when stages 0 and 2 were dirty, 0 when none was.
int StateManagerM_CreateSamplers()
{
    int highest = 0;
    for (int stage = 0; stage < 8; ++stage) {
        if (!(s_c.dirty & (0x10u << stage))) continue;
        const SamplerValues& v = s_c.samplers[stage];
        GpuSamplerDesc d;
        d.anisotropic = v.mip == 2;
        d.magLinear = v.mag == 1;
        d.minLinear = v.min == 1;
        d.mipLinear = v.mip == 1;
        d.clampU = v.addressU != 0;
        d.clampV = v.addressV != 0;
        // Kept within 1 to 16: a value of 0 becomes 1 and 32 becomes 16.
        d.maxAniso = uint8_t(std::clamp(v.aniso, 1, 16));
        d.minLod = v.minMip;
        d.maxLod = v.maxMip;
        d.lodBias = v.bias;
        Gpu_SetSampler(stage, GpuSampler_Get(d));
        ++s_c.stats.samplersBuilt;
        s_c.dirty &= ~(0x10u << stage);
        highest = stage + 1;
    }
    return highest;
}

void Light_BuildBlock(float block[kLightBlockFloats])
{
    // {ambient, directional 0..7, point 0..7}, each light {posdir, range, colour}.
    std::fill(block, block + kLightBlockFloats, 0.0f);
    // The shaders get an opaque ambient colour whatever alpha the word holds.
    const uint32_t ambient = Light_Ambient();
    for (int c = 0; c < 3; ++c) block[c] = float((ambient >> (8 * c)) & 0xFF) / 255.0f;
    block[3] = 1.0f;
    for (int i = 0; i < 16; ++i) {
        float* slot = block + 4 + i * 8;
        // Unused slots keep the vector (0, 1, 0) and range 1 with a black colour, so they hold
        // neither a zero-length direction nor a zero range.
        slot[1] = 1.0f;
        slot[3] = 1.0f;
    }
    LightEntry* lights = Light_Table();
    for (int i = 0; i < 8; ++i) {
        const LightEntry& l = lights[i];
        if (!l.enabled) continue;
        // Type 1 lights go to the second half. Light 3 of type 1 lands in slot 11, at float 4 + 11
        // * 8 = 92; of another type it lands in slot 3, at float 28.
        float* slot = block + 4 + (l.type == 1 ? 8 + i : i) * 8;
        slot[0] = l.x;
        slot[1] = l.y;
        slot[2] = l.z;
        slot[3] = l.range;
        for (int c = 0; c < 4; ++c) slot[4 + c] = float((l.colour >> (8 * c)) & 0xFF) / 255.0f;
    }
}

void StateManagerM_UpdateLights()
{
    float block[kLightBlockFloats];
    Light_BuildBlock(block);
    Gpu_SetConstants(0, 2, block, sizeof block);
}

// The constant blocks are uploaded only for the built-in shaders, while blend, depth, raster and
// samplers are needed for game shaders too.
void StateManagerM_CreateStates(bool builtin)
{
    if (s_c.dirty == 0) return;
    if (builtin) {
        if (s_c.dirty & 0x1) {
            // Three matrices of 16 floats: world, world-view, and world-view times projection.
            float m[48];
            std::memcpy(m, Graphics_GetMatrix(kMatrixWorld).m, 64);
            std::memcpy(m + 16, Graphics_GetMatrix(kMatrixWorldView).m, 64);
            Matrix wvp;
            Matrix_Multiply(&wvp, &Graphics_GetMatrix(kMatrixWorldView), &Graphics_GetMatrix(kMatrixProjection));
            std::memcpy(m + 32, wvp.m, 64);
            Gpu_SetConstants(0, 0, m, sizeof m);
        }
        if (s_c.dirty & 0x2000) {
            uint32_t b[4];
            b[0] = s_c.values[21] != 0;
            b[1] = s_c.values[13] != 0;
            const float start = RenderState_AsFloat(s_c.values[17]), end = RenderState_AsFloat(s_c.values[18]);
            // Same rule as for game shaders: fog from 100 to 300 gives 0.005, and a range that is
            // zero or negative gives 1.
            const float rcp = end - start > 0.0f ? 1.0f / (end - start) : 1.0f;
            std::memcpy(&b[2], &start, 4);
            std::memcpy(&b[3], &rcp, 4);
            Gpu_SetConstants(0, 1, b, sizeof b);
        }
        if (s_c.dirty & 0x4000) StateManagerM_UpdateLights();
        if (s_c.dirty & 0x1000) {
            uint32_t b[8] = {};
            b[0] = s_c.values[13] != 0;
            for (int c = 0; c < 3; ++c) {
                const float f = float((uint32_t(s_c.values[15]) >> (8 * c)) & 0xFF) / 255.0f;
                std::memcpy(&b[1 + c], &f, 4);
            }
            b[4] = s_c.values[5] != 0;
            const float ref = float(s_c.values[10]) / 255.0f;
            std::memcpy(&b[5], &ref, 4);
            Gpu_SetConstants(1, 0, b, sizeof b);
        }
    }
    if (s_c.dirty & 0x2) {
        s_c.blend = blendOf(s_c.values);
        ++s_c.stats.blendBuilt;
    }
    if (s_c.dirty & 0x4) {
        s_c.depth = depthOf(s_c.values);
        s_c.stencilRef = uint8_t(s_c.values[30]);
        ++s_c.stats.depthBuilt;
    }
    if (s_c.dirty & 0x8) {
        s_c.raster = rasterOf(s_c.values);
        ++s_c.stats.rasterBuilt;
    }
    if (s_c.dirty & 0xFF0) StateManagerM_CreateSamplers();
    // After a built-in draw the constant groups are up to date. After a game shader's draw they
    // were skipped, so 0x7001 marks matrices, both fog blocks and lights, and the next built-in
    // draw uploads them.
    s_c.dirty = builtin ? (s_c.dirty & 0xFF0) : 0x7001;
}

void StateManagerM_ReleaseStates()
{
    // Samplers and pipelines belong to the device and go with it.
}

// Copies what StateManagerM_CreateStates last built, so that has to run first; otherwise the draw
// gets the previous state.
void StateCache_FillDrawState(GpuDrawState* state)
{
    state->blend = s_c.blend;
    state->depth = s_c.depth;
    state->raster = s_c.raster;
    state->stencilRef = s_c.stencilRef;
}
