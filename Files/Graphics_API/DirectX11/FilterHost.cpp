// The filter host as a script object: its native members, its time base and
// the uniform handles it resolves once. The drawing of its two layer hooks
// is in FilterHostDraw.cpp.
#include "Files/Graphics_API/DirectX11/FilterHost.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/GameData/GameData.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>

namespace {

// Exposes the filter host to scripts. FilterHost_Create installs the handlers of kMembers on a
// host as native functions, and each handler turns the calling instance back into its host through
// Self, doing nothing when it is not one. "step" keeps the clock that LayerEnd feeds to the
// shader, while the layer handlers forward to LayerBegin and LayerEnd. FilterHost_ResolveUniforms
// fills three arrays that run parallel to the definition's parameters, so the drawing code looks
// nothing up by name in the shader. The prototype cached here is shared by all hosts.
CScriptObject* s_prototype = nullptr;

FilterHost* Self(CInstance* self) { return FilterHost_FromObject(reinterpret_cast<CScriptObject*>(self)); }

void F_Cleanup(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    // The result is set before the host is checked, so a call on another kind of object still
    // returns undefined.
    result = RValue_Undefined();
    if (FilterHost* h = Self(self)) h->capture = -1;
}

void F_Step(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    result = RValue_Undefined();
    FilterHost* h = Self(self);
    if (!h) return;
    const int64_t now = Timing_Now();
    // The first step only records the start and leaves elapsed at 0. With steps at 5000000 and
    // 5016000 µs, the second sets elapsed to 16000, which LayerEnd passes on as 0.016 seconds.
    if (h->startTime < 0) h->startTime = now;
    else h->elapsed = now - h->startTime;
}

void F_LayerBegin(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    FilterHost* h = Self(self);
    if (!h) return;
    if (argc > 0) (void)Arg_GetInt32(args, 0);
    h->LayerBegin();
}

void F_LayerEnd(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    FilterHost* h = Self(self);
    if (!h) return;
    h->LayerEnd(argc > 0 ? Arg_GetInt32(args, 0) : -1);
}

void F_RoomStart(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Undefined(); }

void F_RoomEnd(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    result = RValue_Undefined();
    FilterHost* h = Self(self);
    if (!h) return;
    // The application surface is not the host's to free, and the id may already be gone, so both
    // are ruled out first.
    if (h->capture != AppSurface_State().id && Surface_Exists(h->capture)) {
        // Batched draws may still refer to the capture, so they go out before its surface is
        // freed.
        Graphics_FlushBatch();
        Surface_Free(h->capture);
    }
    h->capture = -1;
}

void F_Dispose(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    result = RValue_Undefined();
    if (FilterHost* h = Self(self)) h->capture = -1;
}

struct Member { const char* name; BuiltinHandler handler; int argc; };
const Member kMembers[] = {
    {"cleanup", F_Cleanup, 0},       {"step", F_Step, 0},         {"layer_begin", F_LayerBegin, 1},
    {"layer_end", F_LayerEnd, 1},    {"room_start", F_RoomStart, 0}, {"room_end", F_RoomEnd, 0},
    {"@@Dispose@@", F_Dispose, 0},
};

int32_t* NewUniformArray(int32_t n)
{
    // A count of zero or less gives null. The entries are not initialised; the caller must fill
    // all of them.
    return n > 0 ? static_cast<int32_t*>(MemMgr_Alloc(uint64_t(n) * sizeof(int32_t))) : nullptr;
}

} // namespace

FilterHost::FilterHost()
{
    InitAllocated(0, VALUE_UNSET, OBJKIND_FILTERHOST);
    // A negative index means the object table took no entry. The constructor cannot return
    // failure, so it stops here and FilterHost_Create tests the same field.
    if (m_tableIndex < 0) return;
    // A prototype cache the root set no longer holds died with the object
    // layer; a rooted object at the same address is ours only by its name.
    if (s_prototype && !(GCRoots_Contains(s_prototype) && s_prototype->m_kind == OBJKIND_PROTOTYPE &&
                         s_prototype->m_className && std::strcmp(s_prototype->m_className, "FilterHostPrototype") == 0))
        s_prototype = nullptr;
    NativeStructSetup(this, &s_prototype, "FilterHost", "FilterHostPrototype", nullptr, 0);
}

FilterHost::~FilterHost()
{
    // Only the arrays belong to the host; the shader and definition are borrowed and stay alive.
    // The arrays are null if uniforms were never resolved.
    MemMgr_Free(paramUniforms);
    MemMgr_Free(dimensionUniforms);
    MemMgr_Free(texelSizeUniforms);
}

void FilterHost::Free(bool keepSmallMap)
{
    CScriptObject::Free(keepSmallMap);
    // The object destroys itself, so this must stay last and callers must not touch the host
    // afterwards.
    delete this;
}

void FilterHost::ThreadFree(bool keepSmallMap, GCFreeBatch* batch)
{
    FreeVariables(keepSmallMap, batch);
    delete this;
}

FilterHost* FilterHost_FromObject(CScriptObject* object)
{
    // The kind tag is what makes the downcast valid.
    return object && object->m_kind == OBJKIND_FILTERHOST ? static_cast<FilterHost*>(object) : nullptr;
}

FilterHost* FilterHost_Create(FilterHost* host, CShader* shader, EffectDefinition* definition)
{
    if (!host) return nullptr;
    // The host is consumed on failure: the caller's pointer is dangling once null comes back.
    if (host->m_tableIndex < 0) {
        delete host;
        return nullptr;
    }
    for (const Member& m : kMembers) host->SetMemberObject(m.name, Function_CreateNative(m.handler, m.argc), 0);
    host->shader = shader;
    host->definition = definition;
    host->capture = -1;
    host->startTime = -1;
    host->elapsed = 0;
    if (shader) {
        host->uTime = Shader_GetUniform(shader, "tw_vTime");
        host->uPTime = Shader_GetUniform(shader, "tw_pTime");
        host->uSurfaceDimensions = Shader_GetUniform(shader, "tw_pSurfaceDimensions");
        host->uSurfaceTexelSize = Shader_GetUniform(shader, "tw_pSurfaceTexelSize");
        host->uCamOffset = Shader_GetUniform(shader, "tw_pCamOffset");
        host->uPreMultiplyAlpha = Shader_GetUniform(shader, "tw_pPreMultiplyAlpha");
    }
    FilterHost_ResolveUniforms(host);
    return host;
}

void FilterHost_ResolveUniforms(FilterHost* host)
{
    // Arrays from an earlier call are kept when either pointer is missing.
    if (!host || !host->shader || !host->definition) return;
    const int32_t n = host->definition->parameterCount;
    // Freeing first lets this run again on the same host without leaking.
    MemMgr_Free(host->paramUniforms);
    MemMgr_Free(host->dimensionUniforms);
    MemMgr_Free(host->texelSizeUniforms);
    host->paramUniforms = NewUniformArray(n);
    host->dimensionUniforms = NewUniformArray(n);
    host->texelSizeUniforms = NewUniformArray(n);
    // If one allocation fails the arrays stay unfilled, and LayerEnd skips the parameters because
    // it requires all three.
    if (n > 0 && (!host->paramUniforms || !host->dimensionUniforms || !host->texelSizeUniforms)) return;
    for (int32_t i = 0; i < n; ++i) {
        const EffectParameterInfo& p = host->definition->parameters[i];
        const char* name = p.name ? p.name : "";
        if (p.type == EFFECT_PARAM_SAMPLER) {
            // For a sampler this slot holds a texture stage, not a uniform handle, so readers must
            // check the parameter's type.
            host->paramUniforms[i] = Shader_GetSamplerIndex(host->shader, name);
            char text[512];
            // A sampler named "noise" looks up "noiseDimensions" and "noiseTexelSize"; longer
            // results are cut to 511 characters.
            std::snprintf(text, sizeof text, "%sDimensions", name);
            host->dimensionUniforms[i] = Shader_GetUniform(host->shader, text);
            std::snprintf(text, sizeof text, "%sTexelSize", name);
            host->texelSizeUniforms[i] = Shader_GetUniform(host->shader, text);
        } else {
            host->paramUniforms[i] = Shader_GetUniform(host->shader, name);
            host->dimensionUniforms[i] = -1;
            host->texelSizeUniforms[i] = -1;
        }
    }
}
