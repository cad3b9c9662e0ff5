// The effects manager and the effect objects: making an effect from its
// definition (a filter host or a constructor script's struct), parameter
// values on the host, the per-frame step and the temporary surfaces.
#include "Files/Graphics_API/DirectX11/Effects.h"
#include "Files/Graphics_API/DirectX11/FilterHost.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/GameData/GameData.h"
#include "Files/World/World.h"

#include <climits>
#include <cstring>

// Builds effects from their definitions and keeps them running. CreateEffect gives each effect a
// host, which is a filter host or a struct made by a constructor script, and parameter values are
// stored as members of that host, where its hooks can read them. Once per frame Step has the
// registered operations visit the room's layers, and these come back through EffectObject_Step to
// call the host's "step" method. The manager's frame counter ties this together: it stops an
// effect from stepping twice in a frame and tells when a released temporary surface is old enough
// to free.
EffectsManager g_EffectsManager;

namespace {

// Filled piece by piece through EffectsManager_SetOps. Entries may still be null, so each use
// tests its own.
EffectsManagerOps s_ops;
int32_t s_serial = 0;

RValue* HostMember(CScriptObject* host, const char* name)
{
    return host && name ? host->FindMember(name) : nullptr;
}

// A component of a parameter buffer as a value.
RValue Component(int32_t type, const void* data, int32_t i)
{
    switch (type) {
    case EFFECT_PARAM_FLOAT: return RValue_Number(double(static_cast<const float*>(data)[i]));
    case EFFECT_PARAM_INT: return RValue_Int32(static_cast<const int32_t*>(data)[i]);
    case EFFECT_PARAM_BOOL: return RValue_Int32(static_cast<const uint8_t*>(data)[i] ? 1 : 0);
    case EFFECT_PARAM_SAMPLER: {
        // Sampler defaults are sprite names, stored as an array of text pointers. Each becomes a
        // sprite index, or -1 when the name is null or no lookup is registered.
        const char* name = static_cast<char* const*>(data)[i];
        return RValue_Int32(name && s_ops.findSprite ? s_ops.findSprite(name) : -1);
    }
    default: return RValue_Undefined();
    }
}

void SetFromComponents(CScriptObject* host, const char* name, int32_t type, int64_t count, const void* data)
{
    if (!host || !name || !data) return;
    // A count of 0 or 1 reads the first component, so data must hold at least one. One float 0.5
    // becomes the number 0.5, while three floats 1, 0.5, 0 become an array of length 3.
    if (count < 2) {
        // This value needs no ValueFree, since Component only makes numbers or undefined.
        RValue v = Component(type, data, 0);
        host->SetMember(name, &v, 0);
        return;
    }
    RValue array = RValue_Undefined();
    RValue_InitArray(&array);
    ScriptArray* a = array.arr;
    // If the elements cannot be reserved, the member still becomes an array, but an empty one.
    if (a && count <= INT32_MAX && Array_Reserve(a, int(count))) {
        a->length = int(count);
        for (int32_t i = 0; i < int32_t(count); ++i) a->elements[i] = Component(type, data, i);
    }
    host->SetMember(name, &array, 0);
    // Drops this function's own reference; the host's member keeps the array alive.
    ValueFree(&array);
}

// Names must match exactly, including case. Null arguments and effects without a definition give
// null, so EffectParameters_Get and EffectParameters_Set use this as their test for a valid
// parameter.
const EffectParameterInfo* FindParameter(const EffectObject* e, const char* name)
{
    if (!e || !e->definition || !name) return nullptr;
    for (int32_t i = 0; i < e->definition->parameterCount; ++i) {
        const EffectParameterInfo& p = e->definition->parameters[i];
        if (p.name && std::strcmp(p.name, name) == 0) return &p;
    }
    return nullptr;
}

// The lowest shader index with that exact name wins; empty slots are skipped.
int32_t FindShader(const char* name)
{
    if (!name) return -1;
    for (int32_t i = 0; i < Shaders_Count(); ++i) {
        const CShader* s = Shaders_Get(i);
        if (s && s->name && std::strcmp(s->name, name) == 0) return i;
    }
    return -1;
}

// Frees a temporary surface (never the application surface) and its record.
void FreeTempSurface(TempSurfaceRecord* r)
{
    if (r->surface != AppSurface_State().id && Surface_Exists(r->surface)) {
        // Batched draws may still read from or write to the surface, so they are sent before it
        // goes.
        Graphics_FlushBatch();
        Surface_Free(r->surface);
    }
    delete r;
}

} // namespace

// ---------------------------------------------------------------------------
// EffectObject

EffectObject::EffectObject()
{
    InitAllocated(0, VALUE_UNSET, OBJKIND_LAYEREFFECT);
    m_className = "FX";
}

EffectObject::~EffectObject() = default;

bool EffectObject::Mark(uint32_t* bitmap, int capacity)
{
    // The host is queued only when the base class accepts the mark, and queued rather than marked
    // directly, so long chains of objects do not deepen the call stack.
    if (!CScriptObject::Mark(bitmap, capacity)) return false;
    if (host) GC_QueueMark(host, false);
    return true;
}

void EffectObject::Free(bool keepSmallMap)
{
    CScriptObject::Free(keepSmallMap);
    // The object is gone after this line. The host is not freed with it, because it is a collected
    // object of its own.
    delete this;
}

void EffectObject::ThreadFree(bool keepSmallMap, GCFreeBatch* batch)
{
    FreeVariables(keepSmallMap, batch);
    delete this;
}

void EffectObject::PreFree()
{
    // The pointer is dropped before the base class runs, since the host may be collected in the
    // same pass and must not be reached through this effect.
    host = nullptr;
    CScriptObject::PreFree();
}

EffectObject* EffectObject_FromValue(const RValue* value)
{
    // The object kind is checked before the cast, because other script structs are held in values
    // of the same kind.
    if (!value || value->Kind() != VALUE_OBJECT || !value->obj || value->obj->m_kind != OBJKIND_LAYEREFFECT) return nullptr;
    return static_cast<EffectObject*>(value->obj);
}

void EffectObject_ToValue(RValue* out, EffectObject* effect)
{
    // The old content is released first, so out must already hold a valid value. For a null effect
    // nothing more is written.
    ValueFree(out);
    if (!effect) return;
    out->obj = effect;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
}

void EffectObject_ApplyDefaults(EffectObject* effect)
{
    if (!effect || !effect->host || !effect->definition) return;
    for (int32_t i = 0; i < effect->definition->parameterCount; ++i) {
        const EffectParameterInfo& p = effect->definition->parameters[i];
        // A parameter without default data gets no member here; EffectParameters_Get creates it as
        // undefined when it is first asked for.
        if (p.name && p.defaults)
            SetFromComponents(effect->host, p.name, p.type, EffectParameter_Components(p), p.defaults);
    }
}

void EffectObject_SetParameterFromData(EffectObject* effect, const char* name, int32_t type, int32_t count, const void* data)
{
    if (!effect) return;
    // The name is not checked against the definition, so unlike EffectParameters_Set this can also
    // write members that are not parameters.
    SetFromComponents(effect->host, name, type, count, data);
}

bool EffectObject_CallHook(EffectObject* effect, const char* hook, int argc, RValue* args)
{
    RValue* member = effect ? HostMember(effect->host, hook) : nullptr;
    if (!member || !RValue_IsMethod(member)) return false;
    // The member may be replaced while its method runs: the call holds a copy.
    RValue callee, result = RValue_Undefined();
    ValueInitCopy(&callee, member);
    CInstance* host = reinterpret_cast<CInstance*>(effect->host);
    Method_CallValueOnSelf(host, &result, &callee, argc, args);
    // What the hook returns is not used, but it may hold a reference and has to be released.
    ValueFree(&result);
    ValueFree(&callee);
    return true;
}

void EffectObject_Step(EffectObject* effect)
{
    // A new effect holds -1, which the counter never takes as it runs from 0 and wraps to 0, so
    // its first visit always steps. When two layers share an effect at frame 10, the first visit
    // stores 10 and the second returns here.
    if (!effect || effect->lastStepFrame == g_EffectsManager.frameCounter) return;
    // Marked first: a step that reaches this effect again through another
    // layer finds it stepped.
    effect->lastStepFrame = g_EffectsManager.frameCounter;
    EffectObject_CallHook(effect, "step", 0, nullptr);
}

RValue* EffectParameters_Get(EffectObject* effect, const char* name)
{
    if (!FindParameter(effect, name) || !effect->host) return nullptr;
    if (RValue* v = effect->host->FindMember(name)) return v;
    RValue undefined = RValue_Undefined();
    // The caller gets the slot inside the host itself, so writing through the pointer changes the
    // parameter.
    return effect->host->SetMember(name, &undefined, 0);
}

bool EffectParameters_Set(EffectObject* effect, const char* name, const RValue* value)
{
    if (!FindParameter(effect, name) || !effect->host) return false;
    effect->host->SetMember(name, value, 0);
    return true;
}

// ---------------------------------------------------------------------------
// The manager

void EffectScript_Dispose(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    // Set first so that each early return below already answers undefined.
    result = RValue_Undefined();
    CScriptObject* s = reinterpret_cast<CScriptObject*>(self);
    // Looked up when the struct is disposed, so a "cleanup" method assigned after construction is
    // found too.
    RValue* cleanup = s ? s->FindMember("cleanup") : nullptr;
    if (!cleanup || !RValue_IsMethod(cleanup)) return;
    RValue callee, answer = RValue_Undefined();
    ValueInitCopy(&callee, cleanup);
    Method_CallValueOnSelf(self, &answer, &callee, 0, nullptr);
    ValueFree(&answer);
    ValueFree(&callee);
}

void EffectsManager_SetOps(const EffectsManagerOps& ops)
{
    // An operation can be replaced by a later registration but not removed, because null means
    // keep. Modules can therefore each register just their own entries.
    if (ops.registerDefinitions) s_ops.registerDefinitions = ops.registerDefinitions;
    if (ops.detachAll) s_ops.detachAll = ops.detachAll;
    if (ops.stepLayers) s_ops.stepLayers = ops.stepLayers;
    if (ops.findSprite) s_ops.findSprite = ops.findSprite;
    if (ops.samplerSprite) s_ops.samplerSprite = ops.samplerSprite;
}

bool EffectsManager_SamplerSprite(const RValue* value, EffectSamplerSprite* out)
{
    return value && out && s_ops.samplerSprite && s_ops.samplerSprite(value, out);
}

void EffectsManager::Init()
{
    if (initialised) return;
    if (placeholder) GCRoots_Release(placeholder);
    // Constructor scripts of script effects run on an instance of the hidden
    // internal object that belongs to no room.
    placeholder = new CInstance(0, 0, 0, ObjectType_Count() - 1, false);
    // No room holds the placeholder, so the root keeps the collector from taking it. It has to
    // exist before registerDefinitions, which may create effects whose constructors run on it.
    GCRoots_Add(placeholder);
    if (s_ops.registerDefinitions) s_ops.registerDefinitions();
    initialised = true;
}

void EffectsManager::Shutdown()
{
    // Layers let go of their effects first, before the placeholder and the surfaces are freed.
    if (s_ops.detachAll) s_ops.detachAll();
    if (placeholder) {
        // Freed now, while its object type still exists: left to the
        // collector it would outlive the object table of the game.
        GCRoots_Release(placeholder);
        placeholder->Release();
    }
    placeholder = nullptr;
    for (TempSurfaceRecord* r : tempSurfaces) FreeTempSurface(r);
    tempSurfaces.clear();
    tempSurfaces.shrink_to_fit();
    initialised = false;
}

EffectDefinition* EffectsManager::FindDefinition(const char* name) { return EffectDefinitions_Find(name); }

EffectObject* EffectsManager::CreateEffect(const char* name)
{
    if (!name) return nullptr;
    EffectDefinition* d = FindDefinition(name);
    CScriptObject* host = nullptr;
    // The definition's kind decides what shaderOrScript names: a constructor script for an effect,
    // a shader for a filter. Any other kind gives null.
    if (d->kind == EFFECT_KIND_EFFECT) {
        const int script = Script_FindByName(d->shaderOrScript);
        int newObject = -1;
        if (script == -1 || !Function_FindIndex("@@NewKVLObject@@", &newObject)) return nullptr;
        RValue made = RValue_Undefined();
        RValue arg = RValue_Int32(script);
        // Before the game starts (a global initialiser) there is no
        // placeholder yet: the constructor runs on the instance of no object.
        CInstance* self = placeholder ? placeholder : World_GlobalDummy();
        // The built-in receives the script index as its only argument and returns the finished
        // struct in made. Anything but an object counts as failure.
        Function_Get(newObject)->handler(made, self, nullptr, 1, &arg);
        if (made.Kind() != VALUE_OBJECT || !made.obj) {
            ValueFree(&made);
            return nullptr;
        }
        // On success made is not freed; its object lives on as the effect's host.
        host = made.obj;
        CScriptMethod* dispose = Function_CreateNative(EffectScript_Dispose, 0);
        // Gives the script's struct a native dispose method, through which its own "cleanup" gets
        // called.
        host->SetMemberObject("@@Dispose@@", dispose, 0);
    } else if (d->kind == EFFECT_KIND_FILTER) {
        const int32_t index = FindShader(d->shaderOrScript);
        if (index == -1) return nullptr;
        host = FilterHost_Create(new FilterHost(), Shaders_Get(index), d);
        if (!host) return nullptr;
    } else {
        return nullptr;
    }
    auto* e = new EffectObject();
    e->host = host;
    // Tells the collector about the reference just stored, which a plain pointer assignment does
    // not.
    GC_WriteBarrier(e, host);
    e->definition = d;
    // Serials start at 1 and wrap to 0 after the largest int32, which avoids signed overflow.
    s_serial = s_serial == INT32_MAX ? 0 : s_serial + 1;
    e->serial = s_serial;
    e->lastStepFrame = -1;
    // Needs host and definition in place, as it returns without doing anything when either is
    // null.
    EffectObject_ApplyDefaults(e);
    host->SetMemberInt(kEffectSingleLayerMember, 0);
    return e;
}

void EffectsManager::Step()
{
    // With no current room the counter stands still too, so released surfaces do not age.
    if (!Room_Current) return;
    if (s_ops.stepLayers) s_ops.stepLayers();
    for (size_t i = 0; i < tempSurfaces.size();) {
        TempSurfaceRecord* r = tempSurfaces[i];
        // A surface released at frame 10 is kept by the steps at 10 and 11 and freed at 12, unless
        // it was acquired again. A record whose surface no longer exists is dropped even while in
        // use.
        const bool keep = r && (r->inUse || int64_t(frameCounter) - r->releaseFrame <= 1) && Surface_Exists(r->surface);
        if (keep) {
            ++i;
            continue;
        }
        if (r) FreeTempSurface(r);
        // The last record fills the gap, so i stays put to examine it next. The order of records
        // is not kept.
        tempSurfaces[i] = tempSurfaces.back();
        tempSurfaces.pop_back();
    }
    // Wraps instead of overflowing; a step compares frames for equality only.
    frameCounter = frameCounter == INT32_MAX ? 0 : frameCounter + 1;
}

int32_t EffectsManager::AcquireTempSurface(int32_t width, int32_t height)
{
    for (TempSurfaceRecord* r : tempSurfaces)
        if (!r->inUse && r->width == width && r->height == height && Surface_Exists(r->surface)) {
            r->inUse = true;
            return r->surface;
        }
    // Format 6: "surface_rgba8unorm". A surface the device cannot make gives
    // -1 and no record; the caller draws without it.
    const int32_t surface = Surface_Create(width, height, 6);
    if (surface < 0) return -1;
    auto* r = new TempSurfaceRecord();
    r->width = width;
    r->height = height;
    r->surface = surface;
    r->inUse = true;
    r->releaseFrame = -1;
    tempSurfaces.push_back(r);
    return surface;
}

void EffectsManager::ReleaseTempSurface(int32_t surface)
{
    for (TempSurfaceRecord* r : tempSurfaces) {
        if (r->surface != surface) continue;
        if (r->inUse) {
            // The surface is only marked free and dated here; Step frees it later, and until then
            // AcquireTempSurface may hand it out again.
            r->inUse = false;
            r->releaseFrame = frameCounter;
        } else {
            // A second release leaves releaseFrame alone, so it does not lengthen the surface's
            // life.
            DebugConsole.Output("Warning: temporary surface %d released while not in use\n", surface);
        }
    }
}
