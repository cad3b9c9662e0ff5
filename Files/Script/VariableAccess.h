// Reading and writing variables by slot id: of an instance or struct, of the
// global object, and of a target named by an object index, an instance id or
// "all". The push and pop instructions are the main callers.
//
// Targets reach instances, rooms and object types, which live in the world
// module above this one: the world registers the target operations at
// start-up (VariableAccess_SetWorldHooks). Until it does, every target access
// fails as "no instance".
#pragma once
#include "Files/Script/Value.h"
#include "Files/Script/VarNames.h"

struct VariableAccessState {
    // Set when a target names no instance (cleared at the start of each
    // target read).
    bool instanceNotFound = false;
    // The managed-object guard of rollback sessions: while the switch is on
    // and the read-only depth is above 0, variables of managed instances
    // cannot be written (the reason is appended to the error).
    bool managedGuardOn = false;
    int  managedReadOnlyDepth = 0;
    char managedReadOnlyReason[256] = "No error";
};
extern VariableAccessState g_VariableAccess;
void VariableAccess_NoteInstanceNotFound();
// A stretch in which managed instances cannot be changed (a rollback game's
// drawing, or its updates before it starts), with the reason the refusal
// names; stretches nest. Protecting turns the guard on for the run.
void VariableAccess_ProtectManaged(const char* reason);
void VariableAccess_EndManagedProtection();

struct VariableWorldHooks {
    // Read of a variable of the instance(s) a target names (object index, id, -3).
    bool (*getForTarget)(int target, int id, int index, RValue* out, bool byReference, bool extend);
    // Write into every instance the target names; result of the last write.
    bool (*setForTarget)(int target, int id, int index, RValue* value);
    // Name of the object a variable access reaches (for messages).
    const char* (*targetName)(CScriptObject* self, CScriptObject* other, int target, int id);
    // First instance of an object index, or the instance of an id (raises when none).
    CScriptObject* (*firstInstance)(int value);
    // First candidate of the instance iterator for a target that is not
    // destroyed or waiting for delayed destruction; null when none.
    CScriptObject* (*firstTargetInstance)(int target, CScriptObject* self, CScriptObject* other);
    // Walks the candidates of the instance iterator for a target, skipping
    // destroyed, deactivated and dying instances, until test answers true;
    // true when one did.
    bool (*anyTargetInstance)(int target, CScriptObject* self, CScriptObject* other,
                              bool (*test)(CScriptObject* instance, void* context), void* context);
    // The managed guard: false when the write must not happen (after raising).
    bool (*managedWriteAllowed)(CScriptObject* object, int id, const RValue* value);
    // Object name by index ("<undefined>" when none) and the object index of an instance.
    const char* (*objectName)(int objectIndex);
    int (*objectIndexOf)(CScriptObject* instance);
    // The id of an instance (an object of kind 1).
    int32_t (*instanceIdOf)(const CScriptObject* instance);
    // With-blocks over all (-3) and object indices: the targets that qualify
    // (created, not destroyed, deactivated or pending destruction), each
    // once, in the order the block visits them before its reversal rule. The
    // list lives in storage of the world's own until the next call.
    int (*withTargets)(int code, CInstance* self, CInstance* other, CInstance*** list);
    // The name of a built-in variable's slot (messages and listings).
    const char* (*builtinVariableName)(int slot);
};
void VariableAccess_SetWorldHooks(const VariableWorldHooks* hooks);
const VariableWorldHooks& VariableAccess_WorldHooks();

// The static struct of the code the current interpreter frame runs (null
// when none), the lookup chain of objects without a prototype.
CScriptObject* VM_CurrentStatic();

bool VariableAccess_GetVariable(CScriptObject* object, int id, int index, RValue* out, bool byReference, bool extend);
bool VariableAccess_SetVariable(CScriptObject* object, int id, int index, RValue* value);
bool Variable_GetGlobal(int id, int index, RValue* out, bool byReference, bool extend);
void Variable_SetGlobal(int id, int index, RValue* value);
bool Variable_GetForTarget(int target, int id, int index, RValue* out, bool byReference, bool extend);
bool Variable_SetForTarget(int target, int id, int index, RValue* value);
const char* Variable_GetTargetName(CScriptObject* self, CScriptObject* other, int target, int id);
CScriptObject* Object_GetFirstInstance(int value);
// The world's first target instance (firstTargetInstance); null without a world.
CScriptObject* Variable_FirstTargetInstance(int target, CScriptObject* self, CScriptObject* other);
const char* Variable_ObjectName(int objectIndex);
// The world's anyTargetInstance; false without a world.
bool Variable_AnyTargetInstance(int target, CScriptObject* self, CScriptObject* other,
                                bool (*test)(CScriptObject* instance, void* context), void* context);

// Built-in accessors take the instance record; every room instance is a
// script object whose base sits at the start of the record.
inline CInstance* VariableAccess_AsInstance(CScriptObject* object)
{
    return reinterpret_cast<CInstance*>(object);
}
