// The particle module's process-wide state, one record, and what its files
// share among themselves. Other modules include Particles.h only.
#pragma once
#include "Files/Particles/Particles.h"
#include <map>

struct GPUTexture;
struct TexturePageEntry;

struct ParticlesState {
    // Types: an empty slot is null; the table grows one slot at a time.
    std::vector<ParticleType*> types;
    // Systems with handles 0..0x7FFFFF, by handle; an empty slot is null.
    std::vector<ParticleSystem*> index;
    // Systems with handles chosen by the caller, sorted by handle; the
    // capacity is the list's own (it doubles and halves), kept apart from
    // the vector's.
    std::vector<ParticleSystem*> list;
    int32_t listCapacity = 2;
    ParticleSystem* cache = nullptr;
    int32_t liveEmitters = 0;

    // Assets (PSEM emitters with their types, PSYS systems), file order.
    std::vector<ParticleEmitter*> emitterAssets;
    std::vector<ParticleSystemAsset*> systemAssets;

    // Shapes: the embedded image each shape found (null: the fallback).
    const TexturePageEntry* shapeEntries[PARTICLE_SHAPE_COUNT] = {};
    const char* shapeNames[PARTICLE_SHAPE_COUNT] = {};
    GPUTexture* shapeTextures[PARTICLE_SHAPE_COUNT] = {};

    // Rooms: queued depth changes and the layer names kept over a room change.
    std::vector<int32_t> depthQueue;
    std::vector<std::string> rememberedNames;
    std::vector<bool> remembered;

    // Legacy effects.
    int32_t effectBelow = -1, effectAbove = -1;
    bool    effectTypesMade = false;
    int32_t effectTypes[35] = {};
    std::map<int32_t, int32_t> layerEffects;   // layer id -> its effect system
};
extern ParticlesState g_Particles;

// Truncation toward zero defined for every value, for numbers read from
// files and scripts: NaN gives 0, values past the range its nearer end.
inline int64_t Particles_TruncToInt64(double v)
{
    if (!(v == v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return -INT64_MAX;
    return int64_t(v);
}
inline int32_t Particles_TruncToInt32(double v)
{
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

// The name of the running built-in ("Unknown Function" when none).
const char* Particles_BuiltinName();
// Element placement in the current room.
int32_t Particles_AddElementAtDepth(CRoom* room, CLayerParticleElement* element, int32_t depth);
void    Particles_RemoveElement(int32_t elementId);
CLayerParticleElement* Particles_TakeElement();
// Draws between a and b (b - a > 0), else a.
double  Particles_Draw(double a, double b);

// Legacy effects: the speed factor and one effect into a system.
float Effects_GetSpeedFactor();
void  Effect_Create(int32_t system, int32_t kind, float x, float y, int32_t size, uint32_t colour);
