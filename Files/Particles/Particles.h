// Particles: particle types, the systems that hold emitters and their live
// particles, the step that ages, moves and recolours them, emission over an
// emitter's region, drawing (sprite frames, the 14 built-in shapes), the
// particle-system assets of the game file (PSEM, PSYS), systems on room
// layers and their hand-over between rooms, the ready-made legacy effects,
// and the part_* / effect_* / particle_* built-ins.
//
// Every random draw goes through the program's one generator in a fixed
// order, so a seeded game repeats its particles exactly.
#pragma once
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include <cstdint>
#include <string>
#include <vector>

struct CRoom;
struct CLayerParticleElement;

// An emitter holds at most this many live particles: spawn chains that feed
// the same ageing pass (a type that dies into itself with a life of 1, two
// types that step-spawn each other) would otherwise grow without bound.
// Spawns and bursts past it are dropped, with one debug line per system.
// Fuzzing builds use a smaller bound: the same path, reached in a fraction
// of a second instead of a minute per input under the sanitizers.
#ifdef VANTOR_FUZZING
constexpr int32_t PARTICLE_EMITTER_MAX = 20000;
#else
constexpr int32_t PARTICLE_EMITTER_MAX = 1000000;
#endif
constexpr int32_t PARTICLE_SHAPE_COUNT = 14;
// Handles from here up are chosen by the caller and kept in the sorted list.
constexpr int32_t PARTICLE_HANDLE_LIST_BASE = 0x800000;

struct ParticleType {
    int32_t sprite = -1, frame = 0;
    bool    animate = true, stretch = false, random = false;
    int32_t shape = 0;
    float   size_xmin = 1, size_xmax = 1, size_ymin = 1, size_ymax = 1;
    float   size_xincr = 0, size_yincr = 0, size_xwiggle = 0, size_ywiggle = 0;
    float   xscale = 1, yscale = 1;
    int32_t life_min = 100, life_max = 100;
    int32_t death_type = 0, death_number = 0, step_type = 0, step_number = 0;
    float   speed_min = 0, speed_max = 0, speed_incr = 0, speed_wiggle = 0;
    float   dir_min = 0, dir_max = 0, dir_incr = 0, dir_wiggle = 0;
    float   grav_amount = 0, grav_dir = 270;
    float   ang_min = 0, ang_max = 0, ang_incr = 0, ang_wiggle = 0;
    bool    ang_relative = false;
    int32_t colourMode = 0;
    int32_t colour[6] = {0, 0, 0, 0, 0, 0};
    float   alpha1 = 1, alpha2 = 1, alpha3 = 1;
    bool    additive = false;
};

struct Particle {
    bool     alive = false;
    int32_t  type = 0, age = 0, life = 0;
    float    x = 0, y = 0, xprevious = 0, yprevious = 0;
    float    speed = 0, direction = 0, angle = 0;
    int32_t  colourMode = 0;
    int32_t  colourParams[6] = {0, 0, 0, 0, 0, 0};
    uint32_t colour = 0;
    float    alpha = 0, xsize = 0, ysize = 0;
    int32_t  startFrame = 0;
    float    frame = 0;
    int32_t  seed = 0;
};

struct ParticleEmitter {
    // Slots 0..count-1 are the live particles, oldest first; the slots past
    // them are spare records reused by the next particles.
    std::vector<Particle> particles;
    int32_t count = 0;
    bool    inUse = false, draining = false;
    bool    hasName = false;
    std::string name;
    bool    enabled = true;
    int32_t mode = -1;
    float   number = 0;
    bool    relative = false;
    double  delay_min = 0, delay_max = 0, delayLeft = 0;
    int32_t delay_unit = 1;
    double  interval_min = 0, interval_max = 0, intervalLeft = 0;
    int32_t interval_unit = 1;
    float   xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    int32_t distribution = 0, shape = 0, parttype = 0;
};

struct ParticleSystem {
    int32_t handle = -1, asset = -1;
    std::vector<ParticleEmitter*> emitters;   // owned, one per slot
    bool    oldtonew = true;
    float   depth = 0, xorigin = 0, yorigin = 0, xdraw = 0, ydraw = 0;
    bool    autoUpdate = true, autoDraw = true;
    uint32_t color = 0xFFFFFF;
    float   alpha = 1, angle = 0;
    bool    global_space = false;
    float   matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};   // row-major, row vectors
    int32_t elementId = -1;
    bool    destroyAtRoomEnd = false;
    // A particle track's system: its track sets the matrix, the step keeps it.
    bool    matrixFromCaller = false;
    bool    capWarned = false;
};

// ---- Types -------------------------------------------------------------------------

int32_t       ParticleType_Create();
void          ParticleType_Destroy(int32_t index);
void          ParticleType_Reset(int32_t index);
ParticleType* ParticleType_Get(int32_t index);   // null for a bad index or an empty slot
int32_t       ParticleTypes_Count();             // slots of the table
void          ParticleType_SetSize(int32_t index, float min, float max, float incr, float wiggle);
void          ParticleType_SetOrientation(int32_t index, float min, float max, float incr, float wiggle, bool relative);
void          ParticleTypes_FreeAll();

// ---- Emitters ----------------------------------------------------------------------

int32_t          ParticleEmitter_Create(int32_t system);
void             ParticleEmitter_Reset(int32_t system, int32_t emitter);
void             ParticleEmitter_Destroy(int32_t system, int32_t emitter);
ParticleEmitter* ParticleEmitter_Get(int32_t system, int32_t emitter);   // any slot that holds a record
int32_t          ParticleEmitters_Live();                                 // the live-emitter counter

// ---- Systems -----------------------------------------------------------------------

ParticleSystem* ParticleSystem_Get(int32_t handle);
// The element, when given, records the handle and the system records the
// element's id; a given handle below the list base, or one the list holds
// already, is replaced by an index-table handle.
int32_t ParticleSystem_Create(int32_t layerId, bool persistent, CLayerParticleElement* element, int32_t handle);
void    ParticleSystem_Clear(int32_t handle, bool replaceElement);
void    ParticleSystem_ClearParticles(int32_t handle);
void    ParticleSystem_DestroyEmitters(int32_t handle);
void    ParticleSystem_Destroy(int32_t handle);
// Clear, its element out of the current room, destroy.
void    ParticleSystem_Remove(int32_t handle);
void    ParticleSystems_DestroyAll();
// Every system of the index table, then of the handle list.
void    ParticleSystems_ForEach(void (*fn)(ParticleSystem* system, void* context), void* context);
int32_t ParticleSystems_IndexTableLength();
int32_t ParticleSystems_ListCount();
int32_t ParticleSystems_ListCapacity();
int32_t ParticleSystem_CountParticles(int32_t handle);

// ---- Step, emission, drawing --------------------------------------------------------------

void  ParticleSystem_Update(int32_t handle);
// The frame's particle phase: every system with automatic update.
void  ParticleSystems_UpdateAll();
float Particle_RandomDistributed(float min, float max, int32_t distribution);
// The colour over life (at birth, the mode's draws).
void  Particle_ComputeColour(Particle* particle);
void  ParticleEmitter_CreateParticles(ParticleSystem* system, ParticleEmitter* emitter, float x, float y, int32_t type,
                                      int32_t number, bool fixedColour, uint32_t colour);
void  ParticleEmitter_EmitInRegion(ParticleSystem* system, ParticleEmitter* emitter, float x, float y, float width, float height,
                                   int32_t shape, int32_t distribution, int32_t type, float number);
void  ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, float number);
void  ParticleEmitter_Stream(int32_t system, int32_t emitter, int32_t type, float number);
void  ParticleEmitter_SetDelay(ParticleEmitter* emitter);
void  ParticleEmitter_SetInterval(ParticleEmitter* emitter);
void  ParticleSystem_CreateParticlesColour(int32_t system, float x, float y, int32_t type, uint32_t colour, int32_t number);
// The step reads the frame's elapsed time (delta_time) and the legacy
// effects' speed factor the frames counted last second (fps) from the
// world's built-in variable hooks (BuiltinHost_DeltaTime, BuiltinHost_Fps).

// Draws the system under the world matrix in force (nothing without a device).
void ParticleSystem_Draw(int32_t handle, uint32_t colour, float alpha);
// The layer walk's draw of a particle element: the system's matrix as the
// world matrix, when its automatic draw is on.
void ParticleElement_Draw(CLayerParticleElement* element);

// ---- Shapes -----------------------------------------------------------------------------

// The 64 x 64 fallback image of a shape: white, the shape in the alpha
// channel, as "RAW " image bytes (16-byte header, then RGBA pixels).
const std::vector<uint8_t>& ParticleShape_FallbackImage(int32_t shape);
// Finds the shapes among the game file's embedded images by name.
void ParticleShapes_Load();
void ParticleShapes_CreateTextures();
// Shape s's embedded image name, or null when it draws its fallback.
const char* ParticleShape_EmbeddedName(int32_t shape);

// ---- Assets ---------------------------------------------------------------------------

struct ParticleSystemAsset {
    bool    hasName = false;
    std::string name;
    int32_t xorigin = 0, yorigin = 0, drawOrder = 0;
    bool    global_space = false;
    std::vector<int32_t> ownedEmitters, ownedTypes;
    int32_t index = -1;
    std::vector<int32_t> emitters;
};
bool ParticleEmitters_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize);
bool ParticleSystems_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize);
void ParticleAssets_Clear();
ParticleSystemAsset* ParticleSystemAsset_Create();
ParticleSystemAsset* ParticleSystemAsset_Get(int32_t index);   // null for empty or out of range
int32_t              ParticleSystemAssets_Count();
const char*          ParticleSystemAsset_Name(int32_t index);   // null when none
void                 ParticleSystemAsset_Delete(int32_t index);
ParticleEmitter*     ParticleEmitterAsset_Get(int32_t index);
int32_t              ParticleEmitterAssets_Count();
// An element, when given, is already on its layer; without one a new element
// goes on the layer with layerId.
int32_t ParticleSystem_CreateFromAsset(int32_t asset, int32_t layerId, bool persistent, CLayerParticleElement* element,
                                       int32_t handle);
// The system a particle track plays: no layer element, and the matrix its
// caller sets is kept by the step.
int32_t ParticleSystem_CreateForTrack(int32_t asset);
void    ParticleSystem_BurstAsset(int32_t system, float x, float y, int32_t asset);

// ---- Layers and rooms -------------------------------------------------------------------

CLayerParticleElement* ParticleElement_CreateOnLayer(int32_t layerId);
void ParticleSystem_SetLayer(int32_t handle, int32_t layerId);
void ParticleSystem_SetDepth(int32_t handle, float depth);
// The queued depth changes, applied in the between-phases step.
void ParticleSystems_ApplyDepthChanges();
void ParticleSystems_DetachFromRoom();
void ParticleSystems_AttachToRoom();
// Room start: the legacy effect systems lose their particles first.
void ParticleEffects_RoomStart();
// A particle element of a room coming to life: the system of its asset
// when its handle names none.
void ParticleElement_Instantiate(CRoom* room, CLayerParticleElement* element);
// The asset of an element's system (-1 when none).
int32_t ParticleElement_SystemAsset(const CLayerParticleElement* element);

// ---- Built-ins and the module -----------------------------------------------------------

// The 80 built-ins, registered under "Particle..".
void Particle_InitFunctions();
// Registers PSEM, PSYS and the shape look-up with the chunk pass.
void Particles_RegisterChunkReaders();
// Resource statistics: "partTypeCount" and its siblings.
struct ParticleCounts {
    int32_t typeCount, typeMaxIndex, typeSlots, systemCount, systemMaxIndex, systemSlots, emitterCount;
};
ParticleCounts Particles_Counts();

const ModuleRecord& Particles_Module();
