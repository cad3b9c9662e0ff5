// The particle element built-ins: finding the particle elements of the
// target room by name and reading and changing the transform, tint and
// opacity they draw their particle system with. Particle elements come from
// the room data; nothing here makes or destroys one.
#include "Files/Layers/Structure/LayerBuiltinsCommon.h"
#include "Files/Script/Script.h"

namespace {

#define PARTICLE_SET(handler, name, statement) \
    LAYER_ELEMENT_SET(handler, CLayerParticleElement, LAYER_ELEMENT_PARTICLES, LayerArgs_Count, name, -1, statement)
#define PARTICLE_GET(handler, name, then, value)                                                                        \
    LAYER_ELEMENT_GET(handler, CLayerParticleElement, LAYER_ELEMENT_PARTICLES, LayerArgs_Count, name, then, \
                      RValue_Number(value))

PARTICLE_SET(F_LayerParticleXScale, "layer_particle_xscale", e->xScale = Arg_GetFloat(args, 1))
PARTICLE_SET(F_LayerParticleYScale, "layer_particle_yscale", e->yScale = Arg_GetFloat(args, 1))
PARTICLE_SET(F_LayerParticleAngle, "layer_particle_angle", e->angle = Arg_GetFloat(args, 1))
PARTICLE_SET(F_LayerParticleBlend, "layer_particle_blend", e->colour = uint32_t(Arg_GetInt32(args, 1)))
PARTICLE_SET(F_LayerParticleAlpha, "layer_particle_alpha", e->alpha = Arg_GetFloat(args, 1))
PARTICLE_SET(F_LayerParticleX, "layer_particle_x", e->x = Arg_GetFloat(args, 1))
PARTICLE_SET(F_LayerParticleY, "layer_particle_y", e->y = Arg_GetFloat(args, 1))

LAYER_BUILTIN(F_LayerParticleGetId)
{
    LayerBuiltin_GetId(result, argc, args, LAYER_ELEMENT_PARTICLES, "layer_particle_get_id");
}

// The element's particle system as a reference, whatever the handle holds;
// without an element, the reference to no system.
LAYER_BUILTIN(F_LayerParticleGetInstance)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 1, "layer_particle_get_instance")) return;
    const auto* e = LayerElementArg<CLayerParticleElement>(args, LAYER_ELEMENT_PARTICLES);
    result = RValue_Ref(REFTAG_PARTICLE_SYSTEM_INSTANCE, e ? e->systemHandle : -1);
}

// The asset the element's particle system was made from, as the particle
// module knows it (-1 without one).
LAYER_BUILTIN(F_LayerParticleGetSystem)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 1, "layer_particle_get_system")) return;
    const auto* e = LayerElementArg<CLayerParticleElement>(args, LAYER_ELEMENT_PARTICLES);
    const auto asset = g_Layers.kinds[LAYER_ELEMENT_PARTICLES].asset;
    result = RValue_Ref(REFTAG_PARTICLE_SYSTEM_RESOURCE, e && asset ? asset(e) : -1);
}

PARTICLE_GET(F_LayerParticleGetXScale, "layer_particle_get_xscale", 1, e->xScale)
PARTICLE_GET(F_LayerParticleGetYScale, "layer_particle_get_yscale", 1, e->yScale)
PARTICLE_GET(F_LayerParticleGetAngle, "layer_particle_get_angle", 0, e->angle)
PARTICLE_GET(F_LayerParticleGetBlend, "layer_particle_get_blend", 0, double(e->colour))
PARTICLE_GET(F_LayerParticleGetAlpha, "layer_particle_get_alpha", 0, e->alpha)
PARTICLE_GET(F_LayerParticleGetX, "layer_particle_get_x", 0, e->x)
PARTICLE_GET(F_LayerParticleGetY, "layer_particle_get_y", 0, e->y)

} // namespace

void LayerParticle_InitFunctions()
{
    static const BuiltinFunction rows[] = {
        {"layer_particle_xscale", F_LayerParticleXScale, 2},
        {"layer_particle_yscale", F_LayerParticleYScale, 2},
        {"layer_particle_angle", F_LayerParticleAngle, 2},
        {"layer_particle_blend", F_LayerParticleBlend, 2},
        {"layer_particle_alpha", F_LayerParticleAlpha, 2},
        {"layer_particle_x", F_LayerParticleX, 2},
        {"layer_particle_y", F_LayerParticleY, 2},
        {"layer_particle_get_id", F_LayerParticleGetId, 2},
        {"layer_particle_get_instance", F_LayerParticleGetInstance, 1},
        {"layer_particle_get_system", F_LayerParticleGetSystem, 1},
        {"layer_particle_get_xscale", F_LayerParticleGetXScale, 1},
        {"layer_particle_get_yscale", F_LayerParticleGetYScale, 1},
        {"layer_particle_get_angle", F_LayerParticleGetAngle, 1},
        {"layer_particle_get_blend", F_LayerParticleGetBlend, 1},
        {"layer_particle_get_alpha", F_LayerParticleGetAlpha, 1},
        {"layer_particle_get_x", F_LayerParticleGetX, 1},
        {"layer_particle_get_y", F_LayerParticleGetY, 1},
    };
    Function_AddTable(rows);
}
