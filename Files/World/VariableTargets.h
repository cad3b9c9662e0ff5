// The world's side of variable access: targets that name instances (object
// indices with their descendants, instance ids, all), the names of the
// objects an access reaches, and the managed-object guard. Registered into
// the script engine's variable access at start-up.
#pragma once
#include "Files/Script/Script.h"

void VariableTargets_InitWorldHooks();

bool           VariableTargets_GetOnObjectInstance(int objectIndex, int id, int index, RValue* out, bool byReference, bool extend);
bool           World_GetForTarget(int target, int id, int index, RValue* out, bool byReference, bool extend);
bool           World_SetForTarget(int target, int id, int index, RValue* value);
const char*    World_TargetName(CScriptObject* self, CScriptObject* other, int target, int id);
CScriptObject* World_FirstInstance(int value);
CScriptObject* World_FirstTargetInstance(int target, CScriptObject* self, CScriptObject* other);
bool           World_ManagedWriteAllowed(CScriptObject* object, int id, const RValue* value);
