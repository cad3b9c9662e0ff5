/*
 * Reads and writes script variables on the objects a numeric target stands for, and hands these
 * operations to the variable access layer as a table of hooks. A target is -3 for the current
 * room's active instances, an object index below VARIABLE_USER_BASE, or an instance id from that
 * value up. Reads stop at the first match, while writes reach every match that isn't filtered out
 * by its flags. The table has to be installed through VariableTargets_InitWorldHooks before the
 * access layer can call in here, since several of the functions are static and are reached by no
 * other route.
 */
#include "Files/World/VariableTargets.h"
#include "Files/World/EventDispatch.h"
#include "Files/World/InstanceIterator.h"
#include "Files/World/Room.h"
#include "Files/Script/Script.h"
#include <cstring>

// Reads from the first eligible instance alone, even when the object has many. With none, the miss
// is noted and out is left untouched here.
bool VariableTargets_GetOnObjectInstance(int objectIndex, int id, int index, RValue* out, bool byReference, bool extend)
{
    CInstance* inst = InstanceIterator_FirstEligible(objectIndex);
    if (!inst) {
        VariableAccess_NoteInstanceNotFound();
        return false;
    }
    return VariableAccess_GetVariable(inst, id, index, out, byReference, extend);
}

// Every path that finds no usable instance falls through to the shared note at the bottom: no
// current room, a room with only skipped instances, an unknown id, or a negative target other than
// -3.
bool World_GetForTarget(int target, int id, int index, RValue* out, bool byReference, bool extend)
{
    if (target == -3) {
        if (Room_Current)
            for (CInstance* i = Room_Current->activeFirst; i; i = i->roomNext)
                if (!(i->flags & INSTANCE_SKIP_MASK)) return VariableAccess_GetVariable(i, id, index, out, byReference, extend);
    } else if (target >= 0 && target < VARIABLE_USER_BASE) {
        return VariableTargets_GetOnObjectInstance(target, id, index, out, byReference, extend);
    } else if (target >= VARIABLE_USER_BASE) {
        // Lookup by id filters with INSTANCE_LOOKUP_MASK, whereas the room walk above uses
        // INSTANCE_SKIP_MASK, so the two kinds of target can accept different instances.
        CInstance* i = Instance_Find(target);
        if (i && !(i->flags & INSTANCE_LOOKUP_MASK)) return VariableAccess_GetVariable(i, id, index, out, byReference, extend);
    }
    VariableAccess_NoteInstanceNotFound();
    return false;
}

// Unlike the read, this writes to all matching instances and returns the result of the last write,
// so an earlier failure is hidden by a later success. When no instance matches, it raises an error
// instead of noting a miss.
bool World_SetForTarget(int target, int id, int index, RValue* value)
{
    if (target == -3) {
        if (!Room_Current) return false;
        // Two flags are needed because a failed write also gives false: found decides whether to
        // raise the error, result is what the caller gets.
        bool result = false, found = false;
        for (CInstance* i = Room_Current->activeFirst; i;) {
            CInstance* next = i->roomNext;   // read before the write
            if (!(i->flags & INSTANCE_SKIP_MASK)) {
                found = true;
                result = VariableAccess_SetVariable(i, id, index, value);
            }
            i = next;
        }
        if (!found) {
            Error_Raise("Unable to find any instance for object index '%d'", target);
            return false;
        }
        return result;
    }
    // The remaining negative targets return false without raising anything.
    if (target < 0) return false;
    if (target >= VARIABLE_USER_BASE) {
        CInstance* i = Instance_Find(target);
        if (i && !(i->flags & INSTANCE_LOOKUP_MASK)) return VariableAccess_SetVariable(i, id, index, value);
        Error_Raise("Unable to find any instance for object index '%d'", target);
        return false;
    }
    bool result = false, found = false;
    CObjectType* t = ObjectType_Find(target);
    if (t) {
        // The next node is saved first, as in the room walk, so the loop does not depend on the
        // current node once the write has run.
        for (InstanceListNode* n = t->familyInstances.first; n;) {
            InstanceListNode* next = n->next;
            CInstance* i = n->instance;
            if (i && !(i->flags & INSTANCE_SKIP_MASK)) {
                found = true;
                result = VariableAccess_SetVariable(i, id, index, value);
            }
            n = next;
        }
    }
    // Instances in the changed list and the activation set are matched by object as well as those
    // in the family list. Both counts are read again on each pass, so entries appended during a
    // write are visited too.
    for (int k = 0; k < Instance_ChangedObjects.count; ++k) {
        CInstance* i = Instance_ChangedObjects.items[k];
        if (!Instance_MatchesObject(i, target)) continue;
        // Set before the flag test, so a matching but skipped instance suppresses the error
        // although nothing is written to it. The family loop above counts only instances that pass
        // the test.
        found = true;
        if (!(i->flags & INSTANCE_SKIP_MASK)) result = VariableAccess_SetVariable(i, id, index, value);
    }
    for (int k = 0; k < ActivationSet_Count(); ++k) {
        CInstance* i = ActivationSet_At(k);
        if (!Instance_MatchesObject(i, target)) continue;
        found = true;
        if (!(i->flags & INSTANCE_SKIP_MASK)) result = VariableAccess_SetVariable(i, id, index, value);
    }
    if (!found) {
        Error_Raise("Unable to find any instance for object index '%d' name '%s'", target,
                    (t && t->name) ? t->name : "(null)");
        return false;
    }
    return result;
}

// Accepts an object index or an instance id. An object index that yields no eligible family member
// is still tried as an instance id before the error is raised.
CScriptObject* World_FirstInstance(int value)
{
    CObjectType* t = value < VARIABLE_USER_BASE ? ObjectType_Find(value) : nullptr;
    if (t) {
        CInstance* candidate = nullptr;
        for (InstanceListNode* n = t->familyInstances.first; n; n = n->next)
            if (n->instance && !(n->instance->flags & INSTANCE_SKIP_MASK)) {
                candidate = n->instance;
                break;
            }
        // The family list decides whether there is a result at all; the other two lists only
        // change which instance is chosen. A match in the activation set wins, then one in the
        // changed list, then the family candidate.
        if (candidate) {
            CInstance* inSet = nullptr;
            CInstance* inList = nullptr;
            for (int k = 0; k < ActivationSet_Count() && !inSet; ++k) {
                CInstance* i = ActivationSet_At(k);
                if (!(i->flags & INSTANCE_SKIP_MASK) && Instance_MatchesObject(i, value)) inSet = i;
            }
            for (int k = 0; k < Instance_ChangedObjects.count && !inList; ++k) {
                CInstance* i = Instance_ChangedObjects.items[k];
                if (!(i->flags & INSTANCE_SKIP_MASK) && Instance_MatchesObject(i, value)) inList = i;
            }
            return inSet ? inSet : inList ? inList : candidate;
        }
    }
    // No flags are checked on this path, so an instance found by id is returned whatever its
    // state.
    if (value >= 0)
        if (CInstance* i = Instance_Find(value)) return i;
    Error_Raise("Unable to find any instance for object index '%d' name '%s'", value,
                (t && t->name) ? t->name : "(null)");
    return nullptr;
}

CScriptObject* World_FirstTargetInstance(int target, CScriptObject* self, CScriptObject* other)
{
    InstanceIterator it;
    for (InstanceIterator_Init(&it, target, self, other, false); CScriptObject* c = InstanceIterator_Current(&it);
         InstanceIterator_Advance(&it)) {
        CInstance* i = Instance_From(c);
        // Objects that are not instances have no flags to test and are accepted as they are.
        if (!i || !(i->flags & INSTANCE_LOOKUP_MASK)) return c;
    }
    return nullptr;
}

// Runs test on the target's objects until one returns true. Skipped instances are passed over, but
// objects that are not instances still reach the callback, so it must cope with both.
static bool World_AnyTargetInstance(int target, CScriptObject* self, CScriptObject* other,
                                    bool (*test)(CScriptObject* instance, void* context), void* context)
{
    InstanceIterator it;
    for (InstanceIterator_Init(&it, target, self, other, false); CScriptObject* c = InstanceIterator_Current(&it);
         InstanceIterator_Advance(&it)) {
        CInstance* i = Instance_From(c);
        if (i && (i->flags & INSTANCE_SKIP_MASK)) continue;
        if (test(c, context)) return true;
    }
    return false;
}

// Gives a name for use in messages. The pointer may lead into the object type or the object's own
// class name, so the caller must not free it or keep it longer than they live.
const char* World_TargetName(CScriptObject* self, CScriptObject* other, int target, int id)
{
    // These two targets name no object by themselves, so the variable id settles it: a global slot
    // or global builtin becomes -5, anything else -1.
    if (target == -6 || target == -8) {
        const bool global = Variable_IsGlobalSlot(id) || VarNames_IsGlobalBuiltinId(id);
        target = global ? -5 : -1;
    }
    InstanceIterator it;
    InstanceIterator_Init(&it, target, self, other, false);
    CScriptObject* object = InstanceIterator_Current(&it);
    if (!object) {
        VariableAccess_NoteInstanceNotFound();
        return "<unknown_object>";
    }
    if (object->m_kind == OBJKIND_INSTANCE) {
        CInstance* i = static_cast<CInstance*>(object);
        if (i->objectType && i->objectType->name) return i->objectType->name;
        VariableAccess_NoteInstanceNotFound();
        return "<unknown_object>";
    }
    if (object->m_kind == OBJKIND_NEWPROPERTY) return "accessor";
    if (object->m_kind == OBJKIND_METHOD) return "function";
    const char* name = object->m_className;
    if (!name) {
        VariableAccess_NoteInstanceNotFound();
        return "<unknown_object>";
    }
    // The prefix has 10 characters and one separator follows, hence the 11: "kvl_Script_foo"
    // becomes "foo". Stripping comes before the struct test so that "kvl_Script____struct___5" is
    // cut to "___struct___5" and reported as "struct".
    if (std::strncmp(name, "kvl_Script", 10) == 0) name = std::strlen(name) > 11 ? name + 11 : "";
    if (std::strncmp(name, "___struct___", 12) == 0) return "struct";
    return name;
}

// Restricts writes only for instances whose object type carries OBJECT_MANAGED; everything else
// passes at once, without value being read. A refused write raises an error and returns false.
bool World_ManagedWriteAllowed(CScriptObject* object, int id, const RValue* value)
{
    CInstance* inst = Instance_From(object);
    if (!inst || !inst->objectType || !(inst->objectType->flags & OBJECT_MANAGED)) return true;
    const char* objectName = inst->objectType->name ? inst->objectType->name : "<undefined>";
    // Works as a depth counter, so writes stay blocked while it is above zero.
    if (g_VariableAccess.managedReadOnlyDepth > 0) {
        Error_Raise("Writing to variable '%s' in managed object '%s' which is read-only. %s", Variable_GetName(id),
                    objectName, g_VariableAccess.managedReadOnlyReason);
        return false;
    }
    // A managed object may hold references only to managed instances. A reference whose index
    // finds no instance is let through.
    if (value->kind == VALUE_REF) {
        CInstance* target = Instance_Find(RValue_RefIndex(value));
        if (target && !(target->flags & INSTANCE_MANAGED)) {
            Error_Raise("Writing reference to unmanaged object '%s' to variable '%s' in managed object '%s'.",
                        ObjectType_GetName(target->objectIndex), Variable_GetName(id), objectName);
            return false;
        }
    }
    return true;
}

// The cast is unchecked, so the caller must already know that object is an instance.
static int32_t InstanceIdOf(const CScriptObject* object)
{
    return static_cast<const CInstance*>(object)->id;
}

// Gives -1 for an object that is not an instance, which makes it usable on any script object,
// unlike InstanceIdOf.
static int ObjectIndexOf(CScriptObject* object)
{
    CInstance* i = Instance_From(object);
    return i ? i->objectIndex : -1;
}

namespace {
// An out-of-range slot gives null rather than reading past the builtin table.
const char* BuiltinVariableName(int slot)
{
    return slot >= 0 && slot < g_VarNames.builtinCount ? g_VarNames.builtins[slot].name : nullptr;
}
} // namespace

void VariableTargets_InitWorldHooks()
{
    // Value initialisation leaves any hook not assigned below as null.
    VariableWorldHooks hooks{};
    hooks.getForTarget = World_GetForTarget;
    hooks.setForTarget = World_SetForTarget;
    hooks.targetName = World_TargetName;
    hooks.firstInstance = World_FirstInstance;
    hooks.firstTargetInstance = World_FirstTargetInstance;
    hooks.anyTargetInstance = World_AnyTargetInstance;
    hooks.managedWriteAllowed = World_ManagedWriteAllowed;
    hooks.objectName = ObjectType_GetName;
    hooks.objectIndexOf = ObjectIndexOf;
    hooks.instanceIdOf = InstanceIdOf;
    hooks.withTargets = World_WithTargets;
    hooks.builtinVariableName = BuiltinVariableName;
    VariableAccess_SetWorldHooks(&hooks);
}
