// Distance-field fonts: the three shaders the game file provides for them
// (plain, effects, drop-shadow blur), found by name once the chunks are
// read, and the begin and end steps around each pass of an SDF font's text
// that apply one of them with its uniforms and linear filtering.
#include "Files/Graphics/FontInternal.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include <algorithm>
#include <cstring>

namespace {

enum {
    U_DIST_UV, U_DRAW_GLOW, U_GLOW_MINMAX, U_GLOW_COL, U_DRAW_OUTLINE, U_OUTLINE_THRESH, U_OUTLINE_COL, U_CORE_THRESH,
    U_CORE_COL, U_BLUR_MINMAX, U_BLUR_COL, U_COUNT
};
const char* const kUniformNames[U_COUNT] = {
    "tw_SDF_Dist_UV",      "tw_SDF_DrawGlow",    "tw_SDF_Glow_MinMax", "tw_SDF_Glow_Col",
    "tw_SDF_DrawOutline",  "tw_SDF_Outline_Thresh", "tw_SDF_Outline_Col", "tw_SDF_Core_Thresh",
    "tw_SDF_Core_Col",     "tw_SDF_Blur_MinMax", "tw_SDF_Blur_Col"};
const char* const kShaderNames[3] = {"__qv_sdf_shader", "__qv_sdf_effect_shader", "__qv_sdf_blur_shader"};

struct SdfShader {
    int32_t index = -1;               // in the shader table
    int32_t uniforms[U_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

struct SdfState {
    SdfShader modes[3];
    int32_t active = -1;              // the mode of the open draw
    int32_t stage = -1;               // its base-texture stage, when 0..7
    int32_t savedFilter[2] = {0, 0};  // that stage's magnification and minification filters
};
SdfState s_sdf;

bool IsNamed(const CShader* s, int mode) { return s && s->name && std::strcmp(s->name, kShaderNames[mode]) == 0; }

float Limited(float v) { return std::clamp(v, 0.001f, 0.9999f); }

void Rgba(uint32_t c, float alpha, float out[4])
{
    out[0] = float(c & 0xFF) / 255.0f;
    out[1] = float((c >> 8) & 0xFF) / 255.0f;
    out[2] = float((c >> 16) & 0xFF) / 255.0f;
    out[3] = alpha;
}

} // namespace

void Font_FindSDFShaders()
{
    s_sdf = SdfState();
    for (int mode = 0; mode < 3; ++mode) {
        SdfShader& m = s_sdf.modes[mode];
        for (int32_t i = 0; i < Shaders_Count() && m.index < 0; ++i)
            if (IsNamed(Shaders_Get(i), mode)) m.index = i;
        if (const CShader* shader = Shaders_Get(m.index))
            for (int u = 0; u < U_COUNT; ++u) m.uniforms[u] = Shader_GetUniform(shader, kUniformNames[u]);
    }
}

SdfUniforms Font_SDFUniforms(const FontEffectParams& e, int32_t spread, float textureWidth, float textureHeight)
{
    SdfUniforms u;
    // A spread of 0 or less would divide by zero: such a font draws as if
    // its spread were 1.
    const float s = float(std::max(spread, 1));
    const float t = 0.4f / s, h = 1.0f / (2.0f * s), th = e.thickness;
    u.distUV[0] = textureWidth * t;
    u.distUV[1] = textureHeight * t;
    u.glowMinMax[0] = Limited(1 - ((th + e.glowEnd) * h + 0.5f));
    u.glowMinMax[1] = Limited(1 - ((th + e.glowStart) * h + 0.5f));
    u.drawGlow = e.glowEnabled ? 1.0f : 0.0f;
    Rgba(e.glowColour, e.glowAlpha, u.glowColour);
    u.outlineThreshold = Limited(1 - ((th + e.outlineDistance) * h + 0.5f));
    u.drawOutline = e.outlineEnabled ? 1.0f : 0.0f;
    Rgba(e.outlineColour, e.outlineAlpha, u.outlineColour);
    u.coreThreshold = Limited(1 - (th * h + 0.5f));
    Rgba(e.coreColour, e.coreAlpha, u.coreColour);
    u.blurMinMax[0] = Limited(1 - ((e.dropShadowSoftness * 0.5f + th) * h + 0.5f));
    u.blurMinMax[1] = 1 - ((th - e.dropShadowSoftness * 0.5f) * h + 0.5f);
    Rgba(e.dropShadowColour, e.dropShadowAlpha, u.blurColour);
    return u;
}

void Font_BeginSDFDraw(bool shadowPass, const FontEffectParams* params)
{
    CFont* font = Text_State().font;
    if (!font) return;
    GPUTexture* texture = Texture_Get(font->TextureIndex());
    if (!texture || texture->width <= 0 || texture->height <= 0) return;
    // A game shader draws the text itself.
    if (Shader_Selected()) return;
    const FontEffectParams& e = params ? *params : font->effects;
    const int32_t mode = !e.enabled ? 0 : shadowPass && e.dropShadowEnabled ? 2 : 1;
    const SdfShader& m = s_sdf.modes[mode];
    // The table is looked at again: a later load may have replaced it.
    CShader* shader = Shaders_Get(m.index);
    if (!IsNamed(shader, mode) || s_sdf.active >= 0 || !ShaderM_GetProgram(shader->programIndex)) return;
    Graphics_FlushBatch();
    Shader_SetCurrent(shader);
    Shader_UpdateMatrices();
    const SdfUniforms u = Font_SDFUniforms(e, font->sdfSpread, float(texture->width), float(texture->height));
    auto set = [&](int which, int32_t n, const float* v) {
        if (m.uniforms[which] >= 0) Shader_SetUniformFArray(m.uniforms[which], n, v);
    };
    if (mode != 2) set(U_DIST_UV, 2, u.distUV);
    if (mode == 1) {
        set(U_GLOW_MINMAX, 2, u.glowMinMax);
        set(U_DRAW_GLOW, 1, &u.drawGlow);
        set(U_GLOW_COL, 4, u.glowColour);
        set(U_OUTLINE_THRESH, 1, &u.outlineThreshold);
        set(U_DRAW_OUTLINE, 1, &u.drawOutline);
        set(U_OUTLINE_COL, 4, u.outlineColour);
        set(U_CORE_THRESH, 1, &u.coreThreshold);
        set(U_CORE_COL, 4, u.coreColour);
    } else if (mode == 2) {
        set(U_BLUR_MINMAX, 2, u.blurMinMax);
        set(U_BLUR_COL, 4, u.blurColour);
    }
    // Distance fields are sampled with linear filtering.
    const int32_t stage = shader->baseTextureStage;
    s_sdf.stage = stage >= 0 && stage < 8 ? stage : -1;
    if (s_sdf.stage >= 0) {
        for (int f = 0; f < 2; ++f) {
            s_sdf.savedFilter[f] = RenderStateManager::GetSamplerState(stage, f);
            RenderStateManager::SetSamplerState(stage, f, 1);
        }
    }
    s_sdf.active = mode;
}

void Font_EndSDFDraw()
{
    if (s_sdf.active < 0) return;
    Graphics_FlushBatch();
    if (s_sdf.stage >= 0)
        for (int f = 0; f < 2; ++f) RenderStateManager::SetSamplerState(s_sdf.stage, f, s_sdf.savedFilter[f]);
    Shader_SetCurrent(nullptr);
    s_sdf.active = -1;
}

bool Font_SDFShadowPass(const CFont* font, const FontEffectParams& e)
{
    return font->sdf && !Shader_Selected() && e.enabled && e.dropShadowEnabled;
}
