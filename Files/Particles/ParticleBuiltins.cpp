// The part_type_*, part_system_*, part_particles_* and part_emitter_*
// built-ins, their argument checks, and the registration of the module's
// 80 built-ins in their order.
#include "Files/Particles/ParticleBuiltinsCommon.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Layers/Layers.h"
#include "Files/World/World.h"

#include <cmath>
#include <strings.h>

// ---- Argument checks --------------------------------------------------------------------

int32_t PartArg_System(const RValue* args)
{
    // The system is the first argument: index 0 when read, 1 in the message. The handle is
    // returned even when the check fails, so callers look the system up again and test for null
    // before they touch it.
    const int32_t h = Arg_GetRefIndex(args, 0, REFTAG_PARTICLE_SYSTEM_INSTANCE);
    if (!ParticleSystem_Get(h))
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d", Particles_BuiltinName(), 1,
                    RefType_GetName(REFTAG_PARTICLE_SYSTEM_INSTANCE), h);
    return h;
}

// The position is passed twice, since arguments are read from 0 but reported from 1:
// part_particles_create reads its type with index 3 and argument number 4. As with systems, the
// index comes back even when it names no type.
int32_t PartArg_Type(const RValue* args, int index, int argNumber)
{
    const int32_t t = Arg_GetRefIndex(args, index, REFTAG_PARTICLE_TYPE);
    if (!ParticleType_Get(t))
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Particles_BuiltinName(), argNumber,
                    RefType_GetName(REFTAG_PARTICLE_TYPE), t, ParticleTypes_Count());
    return t;
}

int32_t PartArg_Emitter(const RValue* args, int32_t system)
{
    // The emitter is read from the second argument, right after its system, which the caller has
    // already read.
    const int32_t e = Arg_GetRefIndex(args, 1, REFTAG_PARTICLE_EMITTER);
    const ParticleSystem* s = ParticleSystem_Get(system);
    // A missing system counts as having no slots, so any emitter index is then reported as
    // invalid.
    const int32_t slots = s ? int32_t(s->emitters.size()) : 0;
    // Checks the range only. A slot inside it may hold an emitter that is no longer in use, which
    // is why the setters test inUse as well.
    if (e < 0 || e >= slots)
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Particles_BuiltinName(), 2,
                    RefType_GetName(REFTAG_PARTICLE_EMITTER), e, slots);
    return e;
}

int32_t Particle_GetAssetArg(const RValue* args, int n, bool quiet)
{
    const int32_t a = Arg_GetRefIndex(args, n, REFTAG_PARTICLE_SYSTEM_RESOURCE);
    // With quiet set, nothing is checked and the index may name no asset; the caller must then
    // cope with that itself.
    if (!quiet && !ParticleSystemAsset_Get(a))
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d", Particles_BuiltinName(), n + 1,
                    RefType_GetName(REFTAG_PARTICLE_SYSTEM_RESOURCE), a);
    return a;
}

CLayer* Particle_GetLayerArg(const RValue* args, int n)
{
    // Both ways of naming a layer, by text and by ID, search this one target room.
    CRoom* room = Layer_GetTargetRoom();
    // Only a real string is taken as a name; any other kind of value is read as a layer reference
    // or ID. A string of digits is therefore looked up as a name.
    if (args[n].Kind() == VALUE_STRING) {
        // The search walks the room's layer list from its first layer and stops at the first
        // match. Case is ignored, so "Smoke" finds a layer named "smoke", and layers without a
        // name are passed over. A missing room or layer list ends as a name that was not found.
        const char* text = Arg_GetString(args, n);
        CLayer* found = nullptr;
        if (room && room->layers && text)
            for (CLayer* l = room->layers->first; l && !found; l = l->next)
                if (l->name && strcasecmp(l->name, text) == 0) found = l;
        // A null text is replaced before printing, because %s needs a valid pointer.
        if (!found) Error_Raise("%s invalid argument %d layer name (%s) does not exist", Particles_BuiltinName(), n + 1, text ? text : "");
        return found;
    }
    const int32_t id = Arg_GetRefIndex(args, n, REFTAG_LAYER);
    CLayer* layer = RoomFindLayer(room, id);
    // The result can still be null after the error, so callers test the layer before they use its
    // id.
    if (!layer) Error_Raise("%s invalid argument %d layer ID (%d) does not exist", Particles_BuiltinName(), n + 1, id);
    return layer;
}

int32_t PartArg_AnyIndex(const RValue* args, int index, int32_t tag)
{
    // Serves the exists built-ins, which must answer for values that are no valid reference
    // instead of raising an invalid-reference error. Undefined, objects and references of another
    // kind give -1. A plain number is taken as the index itself, so 3 may mean a type, a system or
    // an emitter depending on the caller.
    const RValue& v = args[index];
    switch (v.Kind()) {
    case VALUE_UNDEFINED:
    case VALUE_OBJECT: return -1;
    case VALUE_REF: return RValue_RefTag(&v) == tag ? RValue_RefIndex(&v) : -1;
    default: return Arg_GetInt32(args, index);
    }
}

void PartResult_Ref(RValue& result, int32_t tag, int32_t index) { result = RValue_Ref(tag, index); }

namespace {

// The signature shared by every handler in the registration table; a change here must match what
// BuiltinFunction holds.
#define PART_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
// Silences warnings about unused parameters. Casting to void does not stop a body from using them
// afterwards. args is left out because nearly every body reads it.
#define UNUSED_ARGS \
    (void)self;     \
    (void)other;    \
    (void)argc;     \
    (void)result

// ---- Types -----------------------------------------------------------------------------

PART_BUILTIN(F_PartTypeCreate)
{
    UNUSED_ARGS;
    (void)args;
    PartResult_Ref(result, REFTAG_PARTICLE_TYPE, ParticleType_Create());
}

PART_BUILTIN(F_PartTypeDestroy)
{
    UNUSED_ARGS;
    const int32_t t = PartArg_Type(args, 0, 1);
    // A negative index can get here when the check above raised an error and came back; there is
    // nothing to destroy then.
    if (t < 0) return;
    // The reset needs an index that still names the type, so it comes before the destroy.
    ParticleType_Reset(t);
    ParticleType_Destroy(t);
}

PART_BUILTIN(F_PartTypeExists)
{
    UNUSED_ARGS;
    // Answers with the number 1 or 0, not with a boolean value.
    result = RValue_Number(ParticleType_Get(PartArg_AnyIndex(args, 0, REFTAG_PARTICLE_TYPE)) ? 1 : 0);
}

PART_BUILTIN(F_PartTypeClear)
{
    UNUSED_ARGS;
    ParticleType_Reset(PartArg_Type(args, 0, 1));
}

// A setter: the type checked, every argument read, then the fields written
// only when the type lives.
#define TYPE_SETTER(name, read, write)                 \
    PART_BUILTIN(name)                                 \
    {                                                  \
        UNUSED_ARGS;                                   \
        const int32_t ti = PartArg_Type(args, 0, 1);   \
        read;                                          \
        ParticleType* t = ParticleType_Get(ti);        \
        if (!t) return;                                \
        write;                                         \
    }

// In these setters the semicolons in the read part keep several declarations inside one macro
// argument. A bare comma would split it, so each value is declared on its own and multiple writes
// form one parenthesised comma expression. Setting a shape also sets the sprite to -1. Two alphas
// are spread over three stages with the mean in the middle: 1 and 0 give 1, 0.5 and 0. Minimum and
// maximum are stored as given, without sorting.
TYPE_SETTER(F_PartTypeShape, const int32_t shape = Arg_GetInt32(args, 1), (t->shape = shape, t->sprite = -1))
TYPE_SETTER(F_PartTypeSubimage, const int32_t frame = Arg_GetInt32(args, 1), t->frame = frame)
TYPE_SETTER(F_PartTypeSize,
            const float a = Arg_GetFloat(args, 1); const float b = Arg_GetFloat(args, 2); const float c = Arg_GetFloat(args, 3);
            const float d = Arg_GetFloat(args, 4), ParticleType_SetSize(ti, a, b, c, d))
TYPE_SETTER(F_PartTypeSizeX,
            const float a = Arg_GetFloat(args, 1); const float b = Arg_GetFloat(args, 2); const float c = Arg_GetFloat(args, 3);
            const float d = Arg_GetFloat(args, 4), (t->size_xmin = a, t->size_xmax = b, t->size_xincr = c, t->size_xwiggle = d))
TYPE_SETTER(F_PartTypeSizeY,
            const float a = Arg_GetFloat(args, 1); const float b = Arg_GetFloat(args, 2); const float c = Arg_GetFloat(args, 3);
            const float d = Arg_GetFloat(args, 4), (t->size_ymin = a, t->size_ymax = b, t->size_yincr = c, t->size_ywiggle = d))
TYPE_SETTER(F_PartTypeScale, const float a = Arg_GetFloat(args, 1); const float b = Arg_GetFloat(args, 2), (t->xscale = a, t->yscale = b))
TYPE_SETTER(F_PartTypeLife, const int32_t a = Arg_GetInt32(args, 1); const int32_t b = Arg_GetInt32(args, 2),
            (t->life_min = a, t->life_max = b))
TYPE_SETTER(F_PartTypeStep, const int32_t n = Arg_GetInt32(args, 1); const int32_t k = Arg_GetRefIndex(args, 2, REFTAG_PARTICLE_TYPE),
            (t->step_number = n, t->step_type = k))
TYPE_SETTER(F_PartTypeDeath, const int32_t n = Arg_GetInt32(args, 1); const int32_t k = Arg_GetRefIndex(args, 2, REFTAG_PARTICLE_TYPE),
            (t->death_number = n, t->death_type = k))
TYPE_SETTER(F_PartTypeSpeed,
            const float a = Arg_GetFloat(args, 1); const float b = Arg_GetFloat(args, 2); const float c = Arg_GetFloat(args, 3);
            const float d = Arg_GetFloat(args, 4), (t->speed_min = a, t->speed_max = b, t->speed_incr = c, t->speed_wiggle = d))
TYPE_SETTER(F_PartTypeDirection,
            const float a = Arg_GetFloat(args, 1); const float b = Arg_GetFloat(args, 2); const float c = Arg_GetFloat(args, 3);
            const float d = Arg_GetFloat(args, 4), (t->dir_min = a, t->dir_max = b, t->dir_incr = c, t->dir_wiggle = d))
TYPE_SETTER(F_PartTypeOrientation,
            const float a = Arg_GetFloat(args, 1); const float b = Arg_GetFloat(args, 2); const float c = Arg_GetFloat(args, 3);
            const float d = Arg_GetFloat(args, 4); const bool r = Arg_GetBool(args, 5), ParticleType_SetOrientation(ti, a, b, c, d, r))
TYPE_SETTER(F_PartTypeGravity, const float a = Arg_GetFloat(args, 1); const float d = Arg_GetFloat(args, 2),
            (t->grav_amount = a, t->grav_dir = d))
TYPE_SETTER(F_PartTypeColourMix, const int32_t a = Arg_GetInt32(args, 1); const int32_t b = Arg_GetInt32(args, 2),
            (t->colourMode = 5, t->colour[0] = a, t->colour[1] = b))
TYPE_SETTER(F_PartTypeColour1, const int32_t a = Arg_GetInt32(args, 1), (t->colourMode = 0, t->colour[0] = a))
TYPE_SETTER(F_PartTypeColour2, const int32_t a = Arg_GetInt32(args, 1); const int32_t b = Arg_GetInt32(args, 2),
            (t->colourMode = 1, t->colour[0] = a, t->colour[1] = b))
TYPE_SETTER(F_PartTypeColour3,
            const int32_t a = Arg_GetInt32(args, 1); const int32_t b = Arg_GetInt32(args, 2); const int32_t c = Arg_GetInt32(args, 3),
            (t->colourMode = 2, t->colour[0] = a, t->colour[1] = b, t->colour[2] = c))
TYPE_SETTER(F_PartTypeAlpha1, const float a = Arg_GetFloat(args, 1), (t->alpha1 = t->alpha2 = t->alpha3 = a))
TYPE_SETTER(F_PartTypeAlpha2, const float a = Arg_GetFloat(args, 1); const float b = Arg_GetFloat(args, 2),
            (t->alpha1 = a, t->alpha2 = (a + b) * 0.5f, t->alpha3 = b))
TYPE_SETTER(F_PartTypeAlpha3, const float a = Arg_GetFloat(args, 1); const float b = Arg_GetFloat(args, 2); const float c = Arg_GetFloat(args, 3),
            (t->alpha1 = a, t->alpha2 = b, t->alpha3 = c))
TYPE_SETTER(F_PartTypeBlend, const bool on = Arg_GetBool(args, 1), t->additive = on)

void SixColours(RValue* args, ParticleType* t, int mode, const int32_t* v)
{
    (void)args;
    // The mode decides how many colour slots were filled. Modes 0, 1 and 2 are set with one, two
    // and three colours and mode 5 with two, while 3 and 4 arrive here with six values. Slots a
    // setter does not write keep their old contents.
    t->colourMode = mode;
    for (int k = 0; k < 6; ++k) t->colour[k] = v[k];
}

// All six values are read before the type is looked up, so a bad argument shows even when the type
// is gone. They are stored as they come, without a range check.
PART_BUILTIN(F_PartTypeColourRgb)
{
    UNUSED_ARGS;
    const int32_t ti = PartArg_Type(args, 0, 1);
    int32_t v[6];
    for (int k = 0; k < 6; ++k) v[k] = Arg_GetInt32(args, 1 + k);
    if (ParticleType* t = ParticleType_Get(ti)) SixColours(args, t, 3, v);
}

// Stores its six values exactly as the RGB form does; nothing is converted here. Mode 4 alone
// marks them as HSV, so the mode must always be written together with the values.
PART_BUILTIN(F_PartTypeColourHsv)
{
    UNUSED_ARGS;
    const int32_t ti = PartArg_Type(args, 0, 1);
    int32_t v[6];
    for (int k = 0; k < 6; ++k) v[k] = Arg_GetInt32(args, 1 + k);
    if (ParticleType* t = ParticleType_Get(ti)) SixColours(args, t, 4, v);
}

PART_BUILTIN(F_PartTypeSprite)
{
    UNUSED_ARGS;
    const int32_t ti = PartArg_Type(args, 0, 1);
    const int32_t sprite = Arg_GetRefIndex(args, 1, REFTAG_SPRITE);
    // This check is why the setter is written out in full and not made with TYPE_SETTER: the
    // sprite must exist, not just be a well-formed reference.
    if (!Sprite_Get(sprite))
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Particles_BuiltinName(), 2,
                    RefType_GetName(REFTAG_SPRITE), sprite, Sprite_Count());
    const bool animate = Arg_GetBool(args, 2), stretch = Arg_GetBool(args, 3), random = Arg_GetBool(args, 4);
    ParticleType* t = ParticleType_Get(ti);
    if (!t) return;
    // The type's shape is left as it was, whereas part_type_shape does clear the sprite.
    t->sprite = sprite;
    t->animate = animate;
    t->stretch = stretch;
    t->random = random;
}

// ---- Systems ---------------------------------------------------------------------------

void SystemResult(RValue& result, int32_t handle) { PartResult_Ref(result, REFTAG_PARTICLE_SYSTEM_INSTANCE, handle); }

// With an argument, the system is built from that asset; with none, an empty system is made around
// a fresh element placed at depth 0 of the current room. Either way the system is persistent and
// is created with layer -1. If no element can be had, the handle stays -1 and the script receives
// a reference with that index.
PART_BUILTIN(F_PartSystemCreate)
{
    UNUSED_ARGS;
    int32_t handle = -1;
    if (argc >= 1) {
        const int32_t asset = Particle_GetAssetArg(args, 0, false);
        // Reached with a missing asset only if the error raised by the argument check returned;
        // this one names the index as a resource.
        if (!ParticleSystemAsset_Get(asset)) Error_Raise("%s particle system resource %d does not exist", Particles_BuiltinName(), asset);
        handle = ParticleSystem_CreateFromAsset(asset, -1, true, nullptr, -1);
    } else {
        CLayerParticleElement* e = Particles_TakeElement();
        if (e) {
            Particles_AddElementAtDepth(Room_Current, e, 0);
            handle = ParticleSystem_Create(-1, true, e, -1);
        }
    }
    SystemResult(result, handle);
}

PART_BUILTIN(F_PartSystemCreateLayer)
{
    UNUSED_ARGS;
    CLayer* layer = Particle_GetLayerArg(args, 0);
    // Defaults to not persistent, unlike part_system_create, which passes true.
    const bool persistent = argc >= 2 ? Arg_GetBool(args, 1) : false;
    int32_t handle = -1;
    // No layer means no place for an element, so the answer is a reference with index -1.
    if (!layer) {
        SystemResult(result, handle);
        return;
    }
    // The asset is the third argument, so a script must state persistence in order to pass one.
    if (argc >= 3) {
        const int32_t asset = Particle_GetAssetArg(args, 2, false);
        if (!ParticleSystemAsset_Get(asset)) Error_Raise("%s particle system resource %d does not exist", Particles_BuiltinName(), asset);
        // The null element makes ParticleSystem_CreateFromAsset create its own on this layer. The
        // branch below has no asset to start from and creates the element itself.
        handle = ParticleSystem_CreateFromAsset(asset, layer->id, persistent, nullptr, -1);
    } else if (CLayerParticleElement* e = ParticleElement_CreateOnLayer(layer->id)) {
        handle = ParticleSystem_Create(layer->id, persistent, e, -1);
    }
    SystemResult(result, handle);
}

PART_BUILTIN(F_PartSystemDestroy)
{
    UNUSED_ARGS;
    // The handle goes on without PartArg_System, so this built-in does not itself raise the
    // invalid-reference error for a system that is already gone.
    ParticleSystem_Remove(Arg_GetRefIndex(args, 0, REFTAG_PARTICLE_SYSTEM_INSTANCE));
}

PART_BUILTIN(F_PartSystemExists)
{
    UNUSED_ARGS;
    result = RValue_Number(ParticleSystem_Get(PartArg_AnyIndex(args, 0, REFTAG_PARTICLE_SYSTEM_INSTANCE)) ? 1 : 0);
}

PART_BUILTIN(F_PartSystemClear)
{
    UNUSED_ARGS;
    ParticleSystem_Clear(PartArg_System(args), true);
}

// Works like TYPE_SETTER, but for systems. The read and write parts can use the names h and s,
// which the macro declares, and s is known to be non-null by the time write runs. A handler with
// nothing more to read passes (void)0.
#define SYSTEM_SETTER(name, read, write)                  \
    PART_BUILTIN(name)                                    \
    {                                                     \
        UNUSED_ARGS;                                      \
        const int32_t h = PartArg_System(args);           \
        read;                                             \
        ParticleSystem* s = ParticleSystem_Get(h);        \
        if (!s) return;                                   \
        write;                                            \
    }

// Most of these only store a field of the system. Depth goes through ParticleSystem_SetDepth, and
// the last two are actions that borrow the macro for its checks: one update step and the removal
// of the particles. For the draw order, true means old to new, which is also what an asset's
// drawOrder of 0 gives.
SYSTEM_SETTER(F_PartSystemDrawOrder, const bool on = Arg_GetBool(args, 1), s->oldtonew = on)
SYSTEM_SETTER(F_PartSystemDepth, const float d = Arg_GetFloat(args, 1), ParticleSystem_SetDepth(h, d))
SYSTEM_SETTER(F_PartSystemColour, const int32_t c = Arg_GetInt32(args, 1); const float a = Arg_GetFloat(args, 2),
              (s->color = uint32_t(c), s->alpha = a))
SYSTEM_SETTER(F_PartSystemPosition, const float x = Arg_GetFloat(args, 1); const float y = Arg_GetFloat(args, 2),
              (s->xdraw = x, s->ydraw = y))
SYSTEM_SETTER(F_PartSystemAngle, const float a = Arg_GetFloat(args, 1), s->angle = a)
SYSTEM_SETTER(F_PartSystemAutomaticUpdate, const bool on = Arg_GetBool(args, 1), s->autoUpdate = on)
SYSTEM_SETTER(F_PartSystemAutomaticDraw, const bool on = Arg_GetBool(args, 1), s->autoDraw = on)
SYSTEM_SETTER(F_PartSystemGlobalSpace, const bool on = Arg_GetBool(args, 1), s->global_space = on)
SYSTEM_SETTER(F_PartSystemUpdate, (void)0, ParticleSystem_Update(h))
SYSTEM_SETTER(F_PartParticlesClear, (void)0, ParticleSystem_ClearParticles(h))

PART_BUILTIN(F_PartSystemDrawit)
{
    UNUSED_ARGS;
    const int32_t h = PartArg_System(args);
    ParticleSystem* s = ParticleSystem_Get(h);
    if (!s) return;
    // Without a device there is no world matrix to set or restore, but ParticleSystem_Draw is
    // still called.
    const bool device = Graphics_HasDevice();
    Matrix saved{};
    if (device) {
        // Kept for two uses: as a factor of the product and to put the world matrix back
        // afterwards.
        saved = Graphics_GetMatrix(kMatrixWorld);
        Matrix own, product;
        std::copy(s->matrix, s->matrix + 16, own.m);
        // The system's own matrix is combined with the current world matrix instead of replacing
        // it, so a transform the script has set still applies to the particles.
        Matrix_Multiply(&product, &own, &saved);
        // Whatever is already batched was queued under the old world matrix and has to go out
        // before that matrix changes.
        Graphics_FlushBatch();
        Graphics_SetMatrix(kMatrixWorld, product.m);
    }
    ParticleSystem_Draw(h, 0xFFFFFF, 1);
    if (device) {
        // The same rule in the other direction: the particles must be flushed while the product is
        // still set, or they would be drawn with the restored matrix.
        Graphics_FlushBatch();
        Graphics_SetMatrix(kMatrixWorld, saved.m);
    }
}

PART_BUILTIN(F_PartSystemGetLayer)
{
    UNUSED_ARGS;
    const int32_t h = PartArg_System(args);
    const ParticleSystem* s = ParticleSystem_Get(h);
    CLayer* layer = nullptr;
    // A system does not answer for its layer directly; the layer is found by searching the current
    // room for the system's element. An elementId of -1 means there is no element to search for.
    if (s && Room_Current && s->elementId != -1) Layers_FindElement(Room_Current, s->elementId, &layer);
    // The plain number -1 stands for no layer, be it that the system, the room or the element is
    // missing.
    result = RValue_Number(layer ? layer->id : -1);
}

PART_BUILTIN(F_PartSystemLayer)
{
    UNUSED_ARGS;
    const int32_t h = PartArg_System(args);
    CLayer* layer = Particle_GetLayerArg(args, 1);
    // Both lookups are repeated because the argument checks may have failed and still returned.
    if (layer && ParticleSystem_Get(h)) ParticleSystem_SetLayer(h, layer->id);
}

// ---- Particles -------------------------------------------------------------------------

PART_BUILTIN(F_PartParticlesCreate)
{
    UNUSED_ARGS;
    const int32_t h = PartArg_System(args);
    const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
    const int32_t type = PartArg_Type(args, 3, 4);
    const int32_t number = Arg_GetInt32(args, 4);
    ParticleSystem* s = ParticleSystem_Get(h);
    // A missing system or type that got past the argument checks ends in a console line, and no
    // particles are made.
    if (!s) {
        DebugConsole.Output("part_particles_create :: particle system does not exist!\n");
        return;
    }
    if (!ParticleType_Get(type)) {
        DebugConsole.Output("part_particles_create :: particle type does not exist!\n");
        return;
    }
    // Particles need an emitter to belong to. The first slot that is both in use and enabled is
    // taken, and a new emitter is created only if there is none. With slot 0 destroyed, slot 1
    // disabled and slot 2 enabled, the particles go to slot 2.
    int32_t slot = -1;
    for (size_t i = 0; i < s->emitters.size() && slot < 0; ++i)
        if (s->emitters[i]->inUse && s->emitters[i]->enabled) slot = int32_t(i);
    if (slot < 0) slot = ParticleEmitter_Create(h);
    ParticleEmitter_CreateParticles(s, s->emitters[size_t(slot)], x, y, type, number, false, 0);
}

PART_BUILTIN(F_PartParticlesCreateColour)
{
    UNUSED_ARGS;
    const int32_t h = PartArg_System(args);
    const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
    const int32_t type = PartArg_Type(args, 3, 4);
    const int32_t colour = Arg_GetInt32(args, 4), number = Arg_GetInt32(args, 5);
    // Handle and type are passed on as numbers, with no second lookup here as in
    // part_particles_create.
    ParticleSystem_CreateParticlesColour(h, x, y, type, uint32_t(colour), number);
}

PART_BUILTIN(F_PartParticlesBurst)
{
    UNUSED_ARGS;
    const int32_t h = PartArg_System(args);
    const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
    // Not quiet, so an unknown asset raises an error here, before ParticleSystem_BurstAsset would
    // print its own message.
    const int32_t asset = Particle_GetAssetArg(args, 3, false);
    ParticleSystem_BurstAsset(h, x, y, asset);
}

PART_BUILTIN(F_PartParticlesCount)
{
    UNUSED_ARGS;
    result = RValue_Number(ParticleSystem_CountParticles(PartArg_System(args)));
}

// ---- Emitters --------------------------------------------------------------------------

PART_BUILTIN(F_PartEmitterCreate)
{
    UNUSED_ARGS;
    const int32_t h = PartArg_System(args);
    // A system that is gone gives a reference with index -1, and no emitter is created.
    PartResult_Ref(result, REFTAG_PARTICLE_EMITTER, ParticleSystem_Get(h) ? ParticleEmitter_Create(h) : -1);
}

PART_BUILTIN(F_PartEmitterDestroy)
{
    UNUSED_ARGS;
    // Both arguments are only read, not checked against the system; the pair goes to
    // ParticleEmitter_Destroy as it is.
    const int32_t h = Arg_GetRefIndex(args, 0, REFTAG_PARTICLE_SYSTEM_INSTANCE);
    const int32_t e = Arg_GetRefIndex(args, 1, REFTAG_PARTICLE_EMITTER);
    ParticleEmitter_Destroy(h, e);
}

PART_BUILTIN(F_PartEmitterDestroyAll)
{
    UNUSED_ARGS;
    const int32_t h = PartArg_System(args);
    ParticleSystem* s = ParticleSystem_Get(h);
    if (!s) return;
    // Goes from the last slot down, so even if the list became shorter on the way, the slots still
    // to be visited would keep their numbers. The i-- > 0 form also copes with an empty list,
    // where an unsigned i >= 0 would never end.
    for (size_t i = s->emitters.size(); i-- > 0;) ParticleEmitter_Destroy(h, int32_t(i));
}

PART_BUILTIN(F_PartEmitterExists)
{
    UNUSED_ARGS;
    const int32_t h = PartArg_AnyIndex(args, 0, REFTAG_PARTICLE_SYSTEM_INSTANCE);
    const int32_t e = PartArg_AnyIndex(args, 1, REFTAG_PARTICLE_EMITTER);
    const ParticleEmitter* em = ParticleEmitter_Get(h, e);
    // Finding a record is not enough: a slot can outlive its emitter, and inUse tells the two
    // apart.
    result = RValue_Number(em && em->inUse ? 1 : 0);
}

// An emitter setter: system and emitter checked, every argument read, then
// the fields written only for an emitter in use.
#define EMITTER_SETTER(name, read, write)                                \
    PART_BUILTIN(name)                                                   \
    {                                                                    \
        UNUSED_ARGS;                                                     \
        const int32_t h = PartArg_System(args);                          \
        const int32_t ei = PartArg_Emitter(args, h);                     \
        read;                                                            \
        ParticleEmitter* e = ParticleEmitter_Get(h, ei);                 \
        if (!e || !e->inUse) return;                                     \
        write;                                                           \
    }

// The region takes both x edges first and then both y edges, not two corner points: -16, 16, -8, 8
// is a box 32 wide and 16 high. The edges are stored without sorting. The burst count is cut
// towards zero, so 2.9 bursts 2, while counts that come from an asset are passed on uncut.
EMITTER_SETTER(F_PartEmitterEnable, const bool on = Arg_GetBool(args, 2), e->enabled = on)
EMITTER_SETTER(F_PartEmitterClear, (void)0, ParticleEmitter_Reset(h, ei))
EMITTER_SETTER(F_PartEmitterRelative, const bool on = Arg_GetBool(args, 2), e->relative = on)
EMITTER_SETTER(F_PartEmitterRegion,
               const float x0 = Arg_GetFloat(args, 2); const float x1 = Arg_GetFloat(args, 3); const float y0 = Arg_GetFloat(args, 4);
               const float y1 = Arg_GetFloat(args, 5); const int32_t shape = Arg_GetInt32(args, 6);
               const int32_t dist = Arg_GetInt32(args, 7),
               (e->xmin = x0, e->xmax = x1, e->ymin = y0, e->ymax = y1, e->shape = shape, e->distribution = dist))
EMITTER_SETTER(F_PartEmitterBurst, const int32_t type = PartArg_Type(args, 2, 3); const float n = Arg_GetFloat(args, 3),
               ParticleEmitter_Burst(h, ei, type, std::trunc(n)))

PART_BUILTIN(F_PartEmitterStream)
{
    // Written out without EMITTER_SETTER, so there is no inUse test at this point; the emitter is
    // passed on once its index is in range.
    UNUSED_ARGS;
    const int32_t h = PartArg_System(args);
    const int32_t ei = PartArg_Emitter(args, h);
    const int32_t type = PartArg_Type(args, 2, 3);
    const float n = Arg_GetFloat(args, 3);
    // Cut towards zero like the burst count: 3.7 becomes 3, and 0.9 becomes 0.
    ParticleEmitter_Stream(h, ei, type, std::trunc(n));
}

// Shared body of the delay and interval built-ins, which take the same five arguments: system,
// emitter, minimum, maximum and unit. Everything is read and checked before the emitter is looked
// up, so an error in an argument is raised even for an emitter that is not in use.
void TimeSetter(RValue* args, bool delay)
{
    const int32_t h = PartArg_System(args);
    const int32_t ei = PartArg_Emitter(args, h);
    const float lo = Arg_GetFloat(args, 2), hi = Arg_GetFloat(args, 3);
    const int32_t unit = Arg_GetInt32(args, 4);
    // The unsigned cast folds two tests into one: -1 turns into 4294967295, so only the units 0
    // and 1 pass.
    if (uint32_t(unit) > 1) Error_Raise("%s invalid argument %d expecting a time source unit", Particles_BuiltinName(), 5);
    ParticleEmitter* e = ParticleEmitter_Get(h, ei);
    if (!e || !e->inUse) return;
    if (delay) {
        e->delay_min = lo;
        e->delay_max = hi;
        e->delay_unit = unit;
        // Called after all three fields are stored, the same order ParticleSystem_CreateFromAsset
        // keeps when it copies an emitter.
        ParticleEmitter_SetDelay(e);
    } else {
        e->interval_min = lo;
        e->interval_max = hi;
        e->interval_unit = unit;
        // The interval has fields and a call of its own, so changing it leaves the delay settings
        // alone.
        ParticleEmitter_SetInterval(e);
    }
}

PART_BUILTIN(F_PartEmitterDelay)
{
    UNUSED_ARGS;
    TimeSetter(args, true);
}

PART_BUILTIN(F_PartEmitterInterval)
{
    UNUSED_ARGS;
    TimeSetter(args, false);
}

} // namespace

// Each row gives the script name, the handler and the argument count. The count includes the
// system or type: part_emitter_region has 8, for system, emitter, four edges, shape and
// distribution. A count of -1 marks the two create built-ins that look at argc themselves. Other
// handlers index args without testing argc, so a count set too low here would let them read past
// the arguments. The color and colour spellings share one handler and must keep equal counts.
void Particle_InitFunctions()
{
    static const BuiltinFunction rows[] = {
        {"part_type_create", F_PartTypeCreate, 0},
        {"part_type_destroy", F_PartTypeDestroy, 1},
        {"part_type_exists", F_PartTypeExists, 1},
        {"part_type_clear", F_PartTypeClear, 1},
        {"part_type_shape", F_PartTypeShape, 2},
        {"part_type_sprite", F_PartTypeSprite, 5},
        {"part_type_subimage", F_PartTypeSubimage, 2},
        {"part_type_size", F_PartTypeSize, 5},
        {"part_type_size_x", F_PartTypeSizeX, 5},
        {"part_type_size_y", F_PartTypeSizeY, 5},
        {"part_type_scale", F_PartTypeScale, 3},
        {"part_type_life", F_PartTypeLife, 3},
        {"part_type_step", F_PartTypeStep, 3},
        {"part_type_death", F_PartTypeDeath, 3},
        {"part_type_speed", F_PartTypeSpeed, 5},
        {"part_type_direction", F_PartTypeDirection, 5},
        {"part_type_orientation", F_PartTypeOrientation, 6},
        {"part_type_gravity", F_PartTypeGravity, 3},
        {"part_type_color_mix", F_PartTypeColourMix, 3},
        {"part_type_color_rgb", F_PartTypeColourRgb, 7},
        {"part_type_color_hsv", F_PartTypeColourHsv, 7},
        {"part_type_color1", F_PartTypeColour1, 2},
        {"part_type_color2", F_PartTypeColour2, 3},
        {"part_type_color3", F_PartTypeColour3, 4},
        {"part_type_colour_mix", F_PartTypeColourMix, 3},
        {"part_type_colour_rgb", F_PartTypeColourRgb, 7},
        {"part_type_colour_hsv", F_PartTypeColourHsv, 7},
        {"part_type_colour1", F_PartTypeColour1, 2},
        {"part_type_colour2", F_PartTypeColour2, 3},
        {"part_type_colour3", F_PartTypeColour3, 4},
        {"part_type_alpha1", F_PartTypeAlpha1, 2},
        {"part_type_alpha2", F_PartTypeAlpha2, 3},
        {"part_type_alpha3", F_PartTypeAlpha3, 4},
        {"part_type_blend", F_PartTypeBlend, 2},
        {"particle_add", F_ParticleAdd, 1},
        {"particle_delete", F_ParticleDelete, 1},
        {"particle_exists", F_ParticleExists, 1},
        {"particle_get_info", F_ParticleGetInfo, 1},
        {"part_system_create", F_PartSystemCreate, -1},
        {"part_system_destroy", F_PartSystemDestroy, 1},
        {"part_system_exists", F_PartSystemExists, 1},
        {"part_system_clear", F_PartSystemClear, 1},
        {"part_system_draw_order", F_PartSystemDrawOrder, 2},
        {"part_system_depth", F_PartSystemDepth, 2},
        {"part_system_color", F_PartSystemColour, 3},
        {"part_system_colour", F_PartSystemColour, 3},
        {"part_system_position", F_PartSystemPosition, 3},
        {"part_system_angle", F_PartSystemAngle, 2},
        {"part_system_automatic_update", F_PartSystemAutomaticUpdate, 2},
        {"part_system_automatic_draw", F_PartSystemAutomaticDraw, 2},
        {"part_system_update", F_PartSystemUpdate, 1},
        {"part_system_drawit", F_PartSystemDrawit, 1},
        {"part_system_create_layer", F_PartSystemCreateLayer, -1},
        {"part_system_get_layer", F_PartSystemGetLayer, 1},
        {"part_system_layer", F_PartSystemLayer, 2},
        {"part_system_global_space", F_PartSystemGlobalSpace, 2},
        {"part_system_get_info", F_PartSystemGetInfo, 1},
        {"part_particles_create", F_PartParticlesCreate, 5},
        {"part_particles_create_color", F_PartParticlesCreateColour, 6},
        {"part_particles_create_colour", F_PartParticlesCreateColour, 6},
        {"part_particles_burst", F_PartParticlesBurst, 4},
        {"part_particles_clear", F_PartParticlesClear, 1},
        {"part_particles_count", F_PartParticlesCount, 1},
        {"part_emitter_create", F_PartEmitterCreate, 1},
        {"part_emitter_destroy", F_PartEmitterDestroy, 2},
        {"part_emitter_destroy_all", F_PartEmitterDestroyAll, 1},
        {"part_emitter_enable", F_PartEmitterEnable, 3},
        {"part_emitter_exists", F_PartEmitterExists, 2},
        {"part_emitter_clear", F_PartEmitterClear, 2},
        {"part_emitter_region", F_PartEmitterRegion, 8},
        {"part_emitter_burst", F_PartEmitterBurst, 4},
        {"part_emitter_stream", F_PartEmitterStream, 4},
        {"part_emitter_delay", F_PartEmitterDelay, 5},
        {"part_emitter_interval", F_PartEmitterInterval, 5},
        {"part_emitter_relative", F_PartEmitterRelative, 3},
        {"effect_create_below", F_EffectCreateBelow, 5},
        {"effect_create_above", F_EffectCreateAbove, 5},
        {"effect_create_layer", F_EffectCreateLayer, 6},
        {"effect_create_depth", F_EffectCreateDepth, 6},
        {"effect_clear", F_EffectClear, 0},
    };
    // Stops the build when a row is added or lost without this number being changed too. It does
    // not notice rows that have merely swapped places.
    static_assert(sizeof rows / sizeof rows[0] == 80, "the particle module registers 80 built-ins");
    Function_AddTable(rows);
}
