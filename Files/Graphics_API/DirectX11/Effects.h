// Layer effects: the effect objects scripts and layers hold, the effects
// manager that makes them from their definitions and steps them once per
// frame, and the pool of temporary surfaces filters draw through.
//
// An effect's host is the struct that owns its parameter values as members
// and answers its hooks by name ("step", "room_start", "room_end",
// "layer_begin", "layer_end", "cleanup"): a filter host for a filter
// definition, the struct a constructor script made for an effect definition.
#pragma once
#include "Files/Script/Script.h"
#include <cstdint>
#include <vector>

struct EffectDefinition;

class EffectObject : public CScriptObject {
public:
    EffectObject();
    ~EffectObject() override;
    // Marking the effect marks its host too: an effect keeps its host alive.
    bool Mark(uint32_t* bitmap, int capacity) override;
    void Free(bool keepSmallMap) override;
    void ThreadFree(bool keepSmallMap, GCFreeBatch* batch) override;
    void PreFree() override;

    CScriptObject*    host = nullptr;
    EffectDefinition* definition = nullptr;   // the definition map's
    int32_t           serial = 0;
    int32_t           lastStepFrame = -1;
};

// What a filter's sampler parameter binds: the texture of a bitmap sprite's
// first frame (a texture value as texture_set_stage takes it; -1 unbinds the
// stage) and the sprite's size.
struct EffectSamplerSprite {
    int64_t texture = -1;
    int32_t width = 0, height = 0;
};

struct TempSurfaceRecord {
    int32_t width = 0, height = 0;
    int32_t surface = -1;
    int32_t releaseFrame = -1;   // the frame counter at the last release
    bool    inUse = false;
};

// What the manager asks of the modules above it (room layers, sprites),
// registered at start-up. Unset entries do nothing.
struct EffectsManagerOps {
    // Every room's layers get the effects their room data asks for.
    void (*registerDefinitions)() = nullptr;
    // Every room's layers lose their effects and the rooms their effect-layer lists.
    void (*detachAll)() = nullptr;
    // The current room's effect layers, in list order: each one's per-frame
    // enabled flag latched, its effect stepped (EffectObject_Step) when the
    // layer is visible and enabled.
    void (*stepLayers)() = nullptr;
    // The index of the sprite of a name, -1 when none (sampler parameters).
    int32_t (*findSprite)(const char* name) = nullptr;
    // What a sampler parameter's value binds: false when nothing (no sprite,
    // -1 or undefined, or a sprite that is not a bitmap); a number or sprite
    // reference of no sprite raises the invalid-reference error.
    bool (*samplerSprite)(const RValue* value, EffectSamplerSprite* out) = nullptr;
};
// The registered answer of samplerSprite; false when none is registered.
bool EffectsManager_SamplerSprite(const RValue* value, EffectSamplerSprite* out);

class EffectsManager {
public:
    // Game start: the placeholder instance constructors run on, then every
    // room's layer effects. Nothing when already initialised.
    void Init();
    // Game end: layer effects detached, placeholder released, temporary
    // surfaces freed.
    void Shutdown();
    // The definition of a name (the definition map, then the "<name>_info"
    // global, then the name alone); never null.
    EffectDefinition* FindDefinition(const char* name);
    // A new effect of the named definition, or null when its script or
    // shader does not exist.
    EffectObject* CreateEffect(const char* name);
    // Once per frame: the current room's effect layers, then the sweep of
    // temporary surfaces released at least two steps ago; then the frame
    // counter advances.
    void Step();
    int32_t AcquireTempSurface(int32_t width, int32_t height);
    void    ReleaseTempSurface(int32_t surface);

    bool initialised = false;
    CInstance* placeholder = nullptr;
    int32_t frameCounter = 0;
    std::vector<TempSurfaceRecord*> tempSurfaces;
};
extern EffectsManager g_EffectsManager;

// Entries left null keep what an earlier registration set.
void EffectsManager_SetOps(const EffectsManagerOps& ops);

// The effect a value holds (a struct of object kind 22), else null.
EffectObject* EffectObject_FromValue(const RValue* value);
// out becomes the effect as a struct value.
void EffectObject_ToValue(RValue* out, EffectObject* effect);
void EffectObject_ApplyDefaults(EffectObject* effect);
// Sets the host member name from count components of a type (1 floats,
// 2 int32s, 3 bytes, 4 sprite-name texts): one value when count < 2, else
// an array.
void EffectObject_SetParameterFromData(EffectObject* effect, const char* name, int32_t type, int32_t count,
                                       const void* data);
// Runs the host's "step" method once per value of the frame counter.
void EffectObject_Step(EffectObject* effect);
// Calls the host's member `hook` with the arguments when it holds a method
// (self: its bound struct, else the host; other: the host). False when it
// holds none.
bool EffectObject_CallHook(EffectObject* effect, const char* hook, int argc, RValue* args);

// The host member holding a parameter of the definition (created undefined
// when missing), or null when the name is no parameter.
RValue* EffectParameters_Get(EffectObject* effect, const char* name);
// Copies value into the host member of a parameter of the definition; false
// when the name is no parameter.
bool EffectParameters_Set(EffectObject* effect, const char* name, const RValue* value);

// The "@@Dispose@@" member of a script effect's struct: calls its "cleanup"
// method when it has one.
void EffectScript_Dispose(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The name of the member that chooses single-layer filtering.
constexpr const char kEffectSingleLayerMember[] = "twAffectsSingleLayerOnly";
