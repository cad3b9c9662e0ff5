// Weak references: structs of class "WeakRef" whose "ref" member names a
// target without keeping it alive. The target's PreFree clears the reference
// before the target is freed, so "ref" then reads undefined.
#pragma once
#include "Files/Script/Functions.h"
#include "Files/Script/Object.h"

// A new weak reference with no target (registered, member "ref" set up).
WeakRef* WeakRef_New();
// A new weak reference to target: set, added to the target's list, barrier.
WeakRef* WeakRef_Create(CScriptObject* target);
// Getter of "ref": the target as a struct value, or undefined.
void WeakRef_GetRef(RValue& result, CInstance* self, CInstance* other, int argc, RValue** args);
// True while the reference still has a live target (one that the collection
// in progress has found dead counts as gone).
bool WeakRef_Alive(const WeakRef* ref);

// Built-ins weak_ref_create, weak_ref_alive, weak_ref_any_alive.
// weak_ref_create, weak_ref_alive and weak_ref_any_alive, for the core
// registration of the standard library.
BuiltinRows WeakRef_Rows();
