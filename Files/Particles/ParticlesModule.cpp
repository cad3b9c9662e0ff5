// The particle module's record and its chunk readers.
#include "Files/Particles/ParticleState.h"
#include "Files/GameData/GameData.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Layers/Layers.h"

namespace {

// The game's systems and what they hold, in the order the tables are
// emptied at shutdown: every system's particles and emitters, then the
// types, then the systems themselves.
void DropSystems(bool types)
{
    ParticleSystems_ForEach([](ParticleSystem* s, void*) { ParticleSystem_ClearParticles(s->handle); }, nullptr);
    ParticleSystems_ForEach([](ParticleSystem* s, void*) { ParticleSystem_DestroyEmitters(s->handle); }, nullptr);
    if (types) ParticleTypes_FreeAll();
    ParticleSystems_DestroyAll();
    g_Particles.depthQueue.clear();
    g_Particles.rememberedNames.clear();
    g_Particles.remembered.clear();
    g_Particles.layerEffects.clear();
}

void FreeTextures()
{
    for (GPUTexture*& t : g_Particles.shapeTextures) {
        if (t) GPUTexture_Free(t);
        t = nullptr;
    }
}

// Room start: the legacy effect systems lose their particles, then the
// systems carried over get their elements.
void roomStarted(CRoom*)
{
    ParticleEffects_RoomStart();
    ParticleSystems_AttachToRoom();
}

void roomEnding(CRoom*) { ParticleSystems_DetachFromRoom(); }

// An element comes to life with the system of its asset.
void elementInstantiate(CRoom* room, CLayer*, CLayerElement* e)
{
    e->instantiated = true;
    ParticleElement_Instantiate(room, static_cast<CLayerParticleElement*>(e));
}

void elementDraw(const float[4], const CLayer*, CLayerElement* e) { ParticleElement_Draw(static_cast<CLayerParticleElement*>(e)); }

int32_t elementAsset(const CLayerElement* e) { return ParticleElement_SystemAsset(static_cast<const CLayerParticleElement*>(e)); }

void particlesInit(const RuntimeSettings&)
{
    ParticleTypes_FreeAll();
    ParticleSystems_DestroyAll();
    LayerElementKindOps ops;
    ops.instantiate = elementInstantiate;
    ops.draw = elementDraw;
    ops.asset = elementAsset;
    ops.roomStarted = roomStarted;
    ops.roomEnding = roomEnding;
    LayerElements_RegisterKind(LAYER_ELEMENT_PARTICLES, ops);
    Particles_RegisterChunkReaders();
    if (Graphics_HasDevice()) ParticleShapes_CreateTextures();
}

// The game's systems go; types and assets stay with the loaded file.
void particlesGameEnd() { DropSystems(false); }

void particlesShutdown()
{
    LayerElements_RegisterKind(LAYER_ELEMENT_PARTICLES, LayerElementKindOps());
    DropSystems(true);
    ParticleAssets_Clear();
    FreeTextures();
    for (auto& e : g_Particles.shapeEntries) e = nullptr;
    for (auto& n : g_Particles.shapeNames) n = nullptr;
}

// A new load starts from empty tables: the PSEM types are made again.
void resetAssets()
{
    DropSystems(true);
    ParticleAssets_Clear();
}

bool readShapes(const uint8_t*, uint32_t, uint8_t*, size_t)
{
    ParticleShapes_Load();
    return true;
}

void resetShapes()
{
    for (auto& e : g_Particles.shapeEntries) e = nullptr;
    for (auto& n : g_Particles.shapeNames) n = nullptr;
}

} // namespace

void Particles_RegisterChunkReaders()
{
    GameData_SetChunkReader("PSEM", ChunkHandlers{ParticleEmitters_Load, resetAssets});
    GameData_SetChunkReader("PSYS", ChunkHandlers{ParticleSystems_Load, nullptr});
    GameData_SetChunkReader("PSHP", ChunkHandlers{readShapes, resetShapes});
}

const ModuleRecord& Particles_Module()
{
    static const ModuleRecord record{"Particles", kRungFrame, particlesInit, nullptr, nullptr, particlesGameEnd, particlesShutdown};
    return record;
}
