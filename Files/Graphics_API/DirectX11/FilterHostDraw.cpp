// The filter host's two layer hooks: capturing a layer into a temporary
// surface, and running the filter's shader over the capture (single-layer
// mode) or over everything drawn into the current target so far
// (whole-target mode). Both act during the ordinary Draw event only.
#include "Files/Graphics_API/DirectX11/FilterHost.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/GameData/GameData.h"
#include "Files/World/World.h"

#include <cmath>
#include <vector>

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

bool InOrdinaryDraw() { return Event_Current.type == EVENT_DRAW && Event_Current.number == 0; }

void TargetSize(int32_t target, int32_t* w, int32_t* h)
{
    if (target >= 0) {
        *w = Surface_GetWidth(target);
        *h = Surface_GetHeight(target);
        return;
    }
    const GPUTexture* b = Graphics_BackBuffer();
    *w = b ? b->width : 0;
    *h = b ? b->height : 0;
}

void Copy16(float* to, const float* from)
{
    for (int i = 0; i < 16; ++i) to[i] = from[i];
}

// The camera the capture's matrices go to: the current one, else the
// camera drawing falls back on.
CCamera* CaptureCamera()
{
    CCamera* c = CameraManager::Active();
    return c ? c : CameraManager_Fallback();
}

void SetAllIdentity()
{
    Graphics_SetMatrix(kMatrixWorld, kIdentity);
    Graphics_SetMatrix(kMatrixView, kIdentity);
    Graphics_SetMatrix(kMatrixProjection, kIdentity);
}

// A shader made current with the matrices it reads (null: the built-in ones).
void MakeCurrent(CShader* shader)
{
    Graphics_FlushBatch();
    Shader_SetCurrent(shader);
    if (shader) Shader_UpdateMatrices();
}

double Reciprocal(int32_t size) { return size < 1 ? 0.0 : 1.0 / double(size); }

// A float parameter with period p: sign(v) × (fmod(t, q) ÷ q), q = p ÷ |v|.
double Modulated(double v, float period, double seconds)
{
    if (!(period > 0) || !(std::fabs(v) > 0)) return v;
    const double q = double(period) / std::fabs(v);
    return (v < 0 ? -1.0 : 1.0) * (std::fmod(seconds, q) / q);
}

// Draws surface s over clip space: with identity matrices the quad from
// (-1, 1) scaled by (2/w, -2/h) covers it exactly.
void DrawCovering(int32_t s, int32_t w, int32_t h)
{
    const CSurface* surface = Surface_Find(s);
    if (!surface || w < 1 || h < 1) return;
    Draw_TextureExt(surface->colour, 0, 0, -1, 1, 2.0f / float(w), -2.0f / float(h), 0, 0xFFFFFF, 1);
    Graphics_FlushBatch();
}

// A sampler parameter's sprite, bound at the parameter's stage.
struct SamplerBinding {
    int32_t parameter;
    EffectSamplerSprite sprite;
};

void SetSize(int32_t uniform, double x, double y)
{
    const double v[4] = {x, y, 0, 0};
    if (uniform >= 0) Shader_SetUniformF(uniform, 2, v);
}

// The sprites the host's sampler parameters name, in definition order; a
// sprite that does not exist raises the invalid-reference error.
void ResolveSamplers(FilterHost* host, std::vector<SamplerBinding>* out)
{
    const EffectDefinition* definition = host->definition;
    if (!definition || !host->paramUniforms || !host->m_members) return;
    for (int32_t i = 0; i < definition->parameterCount; ++i) {
        const EffectParameterInfo& p = definition->parameters[i];
        if (p.type != EFFECT_PARAM_SAMPLER || !p.name || !host->HasMember(p.name)) continue;
        const RValue* v = host->FindMember(p.name);
        SamplerBinding b{i, {}};
        // An array names no sprite; an invalid sprite raises its error here,
        // before any state is changed.
        if (v && v->Kind() != VALUE_ARRAY && EffectsManager_SamplerSprite(v, &b.sprite)) out->push_back(b);
    }
}

// Each sprite's texture at its parameter's stage, its size and texel size
// uniforms, and the stage's addressing and filtering from the parameter.
void BindSamplers(const FilterHost* host, const std::vector<SamplerBinding>& bindings)
{
    for (const SamplerBinding& b : bindings) {
        const EffectParameterInfo& p = host->definition->parameters[b.parameter];
        const int32_t stage = host->paramUniforms[b.parameter];
        Texture_SetStage(stage, b.sprite.texture);
        SetSize(host->dimensionUniforms[b.parameter], double(b.sprite.width), double(b.sprite.height));
        SetSize(host->texelSizeUniforms[b.parameter], Reciprocal(b.sprite.width), Reciprocal(b.sprite.height));
        RenderStateManager::SetSamplerState(stage, kAddressU, p.repeat ? 0 : 1);
        RenderStateManager::SetSamplerState(stage, kAddressV, p.repeat ? 0 : 1);
        RenderStateManager::SetSamplerState(stage, kMagFilter, p.filter ? 1 : 0);
        RenderStateManager::SetSamplerState(stage, kMinFilter, p.filter ? 1 : 0);
    }
}

} // namespace

void FilterHost::LayerBegin()
{
    if (!InOrdinaryDraw() || !m_members) return;
    const RValue* single = FindMember(kEffectSingleLayerMember);
    if (!single || single->kind == VALUE_UNSET || !Arg_GetBool(single, 0)) return;
    int32_t w, h;
    TargetSize(Surface_GetTarget(0), &w, &h);
    const int32_t surface = g_EffectsManager.AcquireTempSurface(w, h);
    // Without a capture the layer is drawn unfiltered.
    if (surface < 0) return;
    Copy16(savedWorld, Graphics_GetMatrix(kMatrixWorld).m);
    Copy16(savedView, Graphics_GetMatrix(kMatrixView).m);
    // P × diag(1, -1, 1, 1): the sign of P's second column changes.
    Copy16(captureProjection, Graphics_GetMatrix(kMatrixProjection).m);
    for (int r = 0; r < 4; ++r) captureProjection[r * 4 + 1] = -captureProjection[r * 4 + 1];
    if (!Surface_SetTarget(0, surface, -1)) {
        g_EffectsManager.ReleaseTempSurface(surface);
        return;
    }
    capture = surface;
    Graphics_ClearColourAlpha(0, 0);
    Graphics_SetMatrix(kMatrixWorld, savedWorld);
    // Applying the camera flips its projection back: the device projection is
    // the one in force before, so the layer lands in the capture where it
    // would have landed in the target.
    CCamera* camera = CaptureCamera();
    camera->SetViewMat(savedView);
    camera->SetProjMat(captureProjection);
    camera->Apply();
    GpuState_Push();
    if (RenderStateManager::GetRenderState(kSepAlpha) == 0 && RenderStateManager::GetRenderState(kSrcBlend) == 5 &&
        RenderStateManager::GetRenderState(kDestBlend) == 6) {
        // The capture's alpha accumulates coverage (one, inverse destination alpha).
        RenderStateManager::SetRenderState(kSepAlpha, 1);
        RenderStateManager::SetRenderState(kSrcBlendAlpha, 8);
        RenderStateManager::SetRenderState(kDestBlendAlpha, 2);
    }
}

void FilterHost::LayerEnd(int32_t)
{
    if (!InOrdinaryDraw()) return;
    int32_t source = Surface_GetTarget(0);
    if (source < 0) return;
    int32_t w, h;
    TargetSize(source, &w, &h);
    const bool singleLayer = capture != -1;
    int32_t temp = -1;
    if (singleLayer) {
        GpuState_Pop(true);
        Surface_ResetTarget();
        Graphics_SetMatrix(kMatrixWorld, savedWorld);
        CCamera* fallback = CameraManager_Fallback();
        fallback->SetViewMat(savedView);
        fallback->SetProjMat(captureProjection);
        fallback->Apply();
        source = capture;
    }
    // Sampler parameters are checked before the filter changes any state: a
    // sprite that no longer exists raises its error with the target and the
    // GPU state as the layer left them.
    std::vector<SamplerBinding> samplers;
    try {
        ResolveSamplers(this, &samplers);
    } catch (...) {
        if (singleLayer) {
            g_EffectsManager.ReleaseTempSurface(capture);
            capture = -1;
        }
        throw;
    }
    if (!singleLayer) {
        temp = g_EffectsManager.AcquireTempSurface(w, h);
        // Without a temporary surface the target is left unfiltered.
        if (temp < 0) return;
    }

    CShader* rememberedShader = Shader_GetCurrent();
    GpuState_Push();
    float world[16], view[16], projection[16];
    Copy16(world, Graphics_GetMatrix(kMatrixWorld).m);
    Copy16(view, Graphics_GetMatrix(kMatrixView).m);
    Copy16(projection, Graphics_GetMatrix(kMatrixProjection).m);
    const float depth = Draw_State().depth;
    const CCamera* current = CameraManager::Active();
    const double camOffset[4] = {current ? current->x : 0.0, current ? current->y : 0.0, 0, 0};

    if (!singleLayer) Surface_SetTarget(0, temp, -1);
    MakeCurrent(shader);
    RenderStateManager::SetRenderState(kZEnable, 0);
    RenderStateManager::SetRenderState(kZWrite, 0);
    RenderStateManager::SetRenderState(kBlendEnable, 0);
    RenderStateManager::SetRenderState(kColourWrite, int32_t(0xFFFFFFFFu));
    RenderStateManager::SetRenderState(kCullMode, 0);
    SetAllIdentity();

    const double seconds = double(elapsed) / 1000000.0;
    const double time[4] = {seconds, 0, 0, 0};
    const double size[4] = {double(w), double(h), 0, 0};
    const double texel[4] = {Reciprocal(w), Reciprocal(h), 0, 0};
    const double premultiply[4] = {singleLayer ? 1.0 : 0.0, 0, 0, 0};
    // Handles of -1 (uniforms the shader lacks) are skipped by the setters.
    if (uTime >= 0) Shader_SetUniformF(uTime, 1, time);
    if (uPTime >= 0) Shader_SetUniformF(uPTime, 1, time);
    if (uSurfaceDimensions >= 0) Shader_SetUniformF(uSurfaceDimensions, 2, size);
    if (uSurfaceTexelSize >= 0) Shader_SetUniformF(uSurfaceTexelSize, 2, texel);
    if (uCamOffset >= 0) Shader_SetUniformF(uCamOffset, 2, camOffset);
    if (uPreMultiplyAlpha >= 0) Shader_SetUniformF(uPreMultiplyAlpha, 1, premultiply);

    const int32_t parameters = definition ? definition->parameterCount : 0;
    if (paramUniforms && dimensionUniforms && texelSizeUniforms) {
        for (int32_t i = 0; i < parameters; ++i) {
            const EffectParameterInfo& p = definition->parameters[i];
            if (!p.name || !HasMember(p.name)) continue;
            const RValue* v = FindMember(p.name);
            const int32_t uniform = paramUniforms[i];
            if (uniform < 0 || p.type == EFFECT_PARAM_SAMPLER || p.type == EFFECT_PARAM_NONE) continue;
            if (v->Kind() == VALUE_ARRAY) {
                const ScriptArray* a = v->arr;
                const int32_t n = a ? a->length : 0;
                if (p.type == EFFECT_PARAM_FLOAT) {
                    std::vector<float> values(static_cast<size_t>(n));
                    for (int32_t k = 0; k < n; ++k)
                        values[size_t(k)] = float(Modulated(Arg_GetReal(a->elements, k), p.period, seconds));
                    Shader_SetUniformFArray(uniform, n, values.data());
                } else {
                    std::vector<int32_t> values(static_cast<size_t>(n));
                    for (int32_t k = 0; k < n; ++k) values[size_t(k)] = Arg_GetInt32(a->elements, k);
                    Shader_SetUniformIArray(uniform, n, values.data());
                }
            } else if (p.type == EFFECT_PARAM_FLOAT) {
                const double one[4] = {Modulated(Arg_GetReal(v, 0), p.period, seconds), 0, 0, 0};
                Shader_SetUniformF(uniform, 1, one);
            } else {
                const double one[4] = {double(Arg_GetInt32(v, 0)), 0, 0, 0};
                Shader_SetUniformI(uniform, 1, one);
            }
        }
    }

    // The sprites' textures, sizes and sampler states; the GPU state pushed
    // above brings the stages back afterwards.
    if (paramUniforms && dimensionUniforms && texelSizeUniforms) BindSamplers(this, samplers);

    if (singleLayer) {
        // The capture holds premultiplied colour.
        RenderStateManager::SetRenderState(kBlendEnable, 1);
        RenderStateManager::SetRenderState(kSepAlpha, 0);
        RenderStateManager::SetRenderState(kSrcBlend, 2);
        RenderStateManager::SetRenderState(kDestBlend, 6);
    }
    Draw_State().depth = 0;
    if (Room_Current && Room_Current->viewsEnabled) {
        const int32_t index = Cameras_CurrentView();
        if (index >= 0 && index < 8) {
            const RoomView& rv = Room_Current->views[index];
            if (Surface_Exists(rv.surface)) {
                Graphics_SetScissor(0, 0, Surface_GetWidth(rv.surface), Surface_GetHeight(rv.surface));
            } else {
                // The room drawing set the viewport to the view's port times
                // its port scale.
                int port[4];
                Graphics_GetViewport(port);
                Graphics_SetScissor(port[0], port[1], port[2], port[3]);
            }
        }
    }
    DrawCovering(source, w, h);

    if (singleLayer) {
        g_EffectsManager.ReleaseTempSurface(capture);
        capture = -1;
    } else {
        Surface_ResetTarget();
        int viewport[4];
        Graphics_GetViewport(viewport);
        Graphics_SetViewport(0, 0, w, h);
        SetAllIdentity();
        MakeCurrent(nullptr);
        // Blending is still off: the filtered pixels replace the target's.
        DrawCovering(temp, w, h);
        g_EffectsManager.ReleaseTempSurface(temp);
        Graphics_SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    }
    GpuState_Pop(true);
    MakeCurrent(rememberedShader);
    Draw_State().depth = depth;
    Graphics_SetMatrix(kMatrixWorld, world);
    Graphics_SetMatrix(kMatrixView, view);
    Graphics_SetMatrix(kMatrixProjection, projection);
}
