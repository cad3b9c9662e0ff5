// What the particle built-in files share: the argument checks and the
// handlers registered by Particle_InitFunctions.
#pragma once
#include "Files/Particles/ParticleState.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"

class CLayer;

// Argument 0 as a system: raises the lookup form of the reference error when
// no system has the handle; returns the handle.
int32_t PartArg_System(const RValue* args);
// A type argument at index, named argNumber in the error ("max is" form).
int32_t PartArg_Type(const RValue* args, int index, int argNumber);
// Argument 1 as an emitter slot of the system ("max is" form, argument 2).
int32_t PartArg_Emitter(const RValue* args, int32_t system);
int32_t Particle_GetAssetArg(const RValue* args, int n, bool quiet);
// A layer name or id in the layer target room; raises when there is none.
CLayer* Particle_GetLayerArg(const RValue* args, int n);
// The *_exists reading: undefined or a struct -1, a reference of the tag its
// index (else -1), anything else as an integer.
int32_t PartArg_AnyIndex(const RValue* args, int index, int32_t tag);
void    PartResult_Ref(RValue& result, int32_t tag, int32_t index);

void F_ParticleAdd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ParticleDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ParticleExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ParticleGetInfo(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PartSystemGetInfo(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_EffectCreateBelow(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_EffectCreateAbove(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_EffectCreateLayer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_EffectCreateDepth(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_EffectClear(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
