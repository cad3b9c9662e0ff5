/*
 * Reads and writes script variables by slot id, on one object, on the global object, or through a
 * target that names instances. Ids below the global mark on an instance go to the accessor table.
 * Other ids are searched among the object's own slots and, for reads, along its prototype chain.
 * Target operations are only forwarded to the world's hooks, with a fixed failure result while a
 * hook is null. Array reads run with g_ScriptState.currentContainer set to the holder of the cell,
 * and array writes run between OwnerStack_Push and OwnerStack_Pop.
 */
#include "Files/Script/VariableAccess.h"
#include <cstdio>
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Method.h"
#include "Files/Script/Object.h"
#include <cstring>

VariableAccessState g_VariableAccess;
void VariableAccess_NoteInstanceNotFound() { g_VariableAccess.instanceNotFound = true; }

// Each call needs one matching VariableAccess_EndManagedProtection. Nested calls share one reason
// buffer, so the latest reason stays even after the inner stretch ends, and text beyond 255
// characters is cut off.
void VariableAccess_ProtectManaged(const char* reason)
{
    g_VariableAccess.managedGuardOn = true;
    ++g_VariableAccess.managedReadOnlyDepth;
    std::snprintf(g_VariableAccess.managedReadOnlyReason, sizeof g_VariableAccess.managedReadOnlyReason, "%s",
                  reason ? reason : "");
}

void VariableAccess_EndManagedProtection()
{
    // A surplus call stops at 0; a negative depth would cancel out the next stretch. The guard
    // switch itself stays on.
    if (g_VariableAccess.managedReadOnlyDepth > 0) --g_VariableAccess.managedReadOnlyDepth;
}

// Static storage starts with every hook null, which is why each forwarder tests its hook before
// the call.
static VariableWorldHooks s_world;

// The table is copied, so the caller's struct need not outlive the call. Null clears every hook
// again.
void VariableAccess_SetWorldHooks(const VariableWorldHooks* hooks) { s_world = hooks ? *hooks : VariableWorldHooks{}; }
const VariableWorldHooks& VariableAccess_WorldHooks() { return s_world; }
CScriptObject* Variable_FirstTargetInstance(int target, CScriptObject* self, CScriptObject* other)
{
    return s_world.firstTargetInstance ? s_world.firstTargetInstance(target, self, other) : nullptr;
}
bool Variable_AnyTargetInstance(int target, CScriptObject* self, CScriptObject* other,
                                bool (*test)(CScriptObject* instance, void* context), void* context)
{
    return s_world.anyTargetInstance && s_world.anyTargetInstance(target, self, other, test, context);
}

const char* Variable_ObjectName(int objectIndex)
{
    return s_world.objectName ? s_world.objectName(objectIndex) : "<undefined>";
}

// The array layer reports a bad index through a pending flag; a read fails
// when this read raised it.
static bool ReadCell(RValue* out, RValue* cell, CScriptObject* self, int index, bool byReference, bool extend)
{
    // An index error left from earlier is set aside, so that a pending flag after the read can
    // only come from this read. If the read raises none, the earlier error is put back; otherwise
    // the new one replaces it.
    const ArrayIndexError before = g_Arrays.indexError;
    g_Arrays.indexError.pending = false;
    RValue_ArrayGet(out, cell, VariableAccess_AsInstance(self), index, byReference, extend);
    const bool ok = !g_Arrays.indexError.pending;
    if (!g_Arrays.indexError.pending) g_Arrays.indexError = before;
    return ok;
}

bool VariableAccess_GetVariable(CScriptObject* object, int id, int index, RValue* out, bool byReference, bool extend)
{
    if (!object) {
        out->kind = VALUE_UNSET;
        return false;
    }
    // With a global mark of 100, id 5 on an instance calls row 5's getter. A struct given the same
    // id falls through to the slot lookup, because accessors expect an instance record.
    if (id >= 0 && id < VARIABLE_BUILTIN_LIMIT && id < g_VarNames.builtinGlobalMark && object->m_kind == OBJKIND_INSTANCE)
        return g_VarNames.builtins[id].getter(VariableAccess_AsInstance(object), index, out);

    RValue* cell = object->FindOwnSlot(id);
    // The common read: a whole own member that is neither an accessor nor an
    // array is a plain copy (what the array read would end in).
    if (cell && index == ARRAY_INDEX_NONE && cell->Kind() != VALUE_ARRAY && !RValue_IsAccessorObject(cell)) {
        ValueCopy(out, cell);
        return true;
    }
    CScriptObject* savedContainer = g_ScriptState.currentContainer;
    g_ScriptState.currentContainer = object;
    if (!cell) {
        CScriptObject* chain = object->m_prototype;
        // An object without a prototype continues in the static struct of the running code, so
        // static variables resolve by plain name.
        if (!chain) chain = VM_CurrentStatic();
        // Bounded: a prototype chain that loops back would otherwise never end.
        for (int guard = 0; chain && guard < 4096; chain = chain->m_prototype, ++guard) {
            if ((cell = chain->FindOwnSlot(id))) {
                // The container follows the cell: it names the chain object that holds the member,
                // not the object asked.
                g_ScriptState.currentContainer = chain;
                break;
            }
        }
    }
    if (!cell) {
        // A plain read of a missing variable fails with an unset value. A read by reference
        // instead creates an empty array in the object itself, as the container still names that
        // object when the chain search found nothing.
        if (!byReference) {
            out->kind = VALUE_UNSET;
            g_ScriptState.currentContainer = savedContainer;
            return false;
        }
        cell = object->GetOrAddSlot(id);
        cell->flags = 0;
        RValue_InitArray(cell);
        if (cell->arr) GC_WriteBarrier(g_ScriptState.currentContainer, cell->arr->holder);
    }
    // An accessor, even one found on the prototype chain, reads the object it
    // was asked of (native struct classes keep their accessors on the prototype).
    bool ok = ReadCell(out, cell, object, index, byReference, extend);
    g_ScriptState.currentContainer = savedContainer;
    return ok;
}

bool VariableAccess_SetVariable(CScriptObject* object, int id, int index, RValue* value)
{
    if (!object) return false;
    const bool instance = object->m_kind == OBJKIND_INSTANCE;
    // A refused write returns true though nothing was stored, since the hook has already raised.
    // Only the switch is tested here, not the depth, so the hook is also asked while the depth is
    // 0.
    if (g_VariableAccess.managedGuardOn && instance && s_world.managedWriteAllowed &&
        !s_world.managedWriteAllowed(object, id, value))
        return true;
    if (instance && id >= 0 && id < VARIABLE_BUILTIN_LIMIT && id < g_VarNames.builtinGlobalMark) {
        const BuiltinVariable& row = g_VarNames.builtins[id];
        // The flag alone decides, and the setter pointer is called untested, so a settable row
        // must have a setter.
        if (!row.settable) {
            Error_Raise("unable to set built in variable %s\n", row.name ? row.name : "<unknown built-in variable>");
            return false;
        }
        return row.setter(VariableAccess_AsInstance(object), index, value);
    }
    RValue* cell = object->FindOwnSlot(id);
    // The common write: a whole own member that is not an accessor, of a
    // value that takes no reference, is a plain copy; no owner is needed for
    // the write barrier then.
    if (cell && index == ARRAY_INDEX_NONE && !RValue_IsCounted(value->kind) && !RValue_IsAccessorObject(cell)) {
        ValueCopy(cell, value);
        return true;
    }
    // Only an accessor on the immediate prototype takes over a write. An inherited plain value is
    // left alone and shadowed by a new own slot, so other objects sharing the prototype keep
    // seeing the old value.
    if (!cell && object->m_prototype) {
        RValue* inherited = object->m_prototype->FindOwnSlot(id);
        if (inherited && RValue_IsAccessorObject(inherited)) cell = inherited;
    }
    if (!cell) cell = object->GetOrAddSlot(id);
    // The store can put a counted value into the cell, so the owning object is on the stack for
    // exactly that long. Any new exit between push and pop must pop too.
    OwnerStack_Push(object, Object_StoreSlot(cell, id));
    RValue_ArraySet(cell, value, VariableAccess_AsInstance(object), index);
    OwnerStack_Pop();
    return true;
}

bool Variable_GetGlobal(int id, int index, RValue* out, bool byReference, bool extend)
{
    CScriptObject* global = g_GlobalInstance;
    if (!global || global->m_hint == 0) return false;
    RValue* cell = global->FindOwnSlot(id);
    if (!cell) cell = global->GetOrAddSlot(id);   // reading a global creates its member
    // An unset cell skips this shortcut so that it reaches the function lookup at the end.
    if (index == ARRAY_INDEX_NONE && !byReference) {
        const uint32_t kind = cell->Kind();
        if (kind != VALUE_ARRAY && kind != VALUE_UNSET && !RValue_IsAccessorObject(cell)) {
            ValueCopy(out, cell);
            return true;
        }
    }
    // Asking for a reference turns a non-array global into an empty array: a global holding 5
    // loses the 5. The old value is released before the cell is reused.
    if (byReference && cell->Kind() != VALUE_ARRAY) {
        ValueRelease(cell);
        cell->flags = 0;
        RValue_InitArray(cell);
        if (cell->arr) GC_WriteBarrier(global, cell->arr->holder);
    }
    // The container is null after this read, not what it was before the call.
    g_ScriptState.currentContainer = global;
    bool ok = ReadCell(out, cell, global, index, byReference, extend);
    g_ScriptState.currentContainer = nullptr;
    // An unset global whose name is also a function's name reads as a method for that function,
    // and the read then succeeds.
    if (out->Kind() == VALUE_UNSET) {
        int function = -1;
        const char* name = Variable_GetName(id);
        if (name && Function_FindIndex(name, &function) && function >= 0) {
            Method_MakeForIndex(out, function);
            return true;
        }
    }
    return ok;
}

void Variable_SetGlobal(int id, int index, RValue* value)
{
    CScriptObject* global = g_GlobalInstance;
    if (!global) return;
    if (global->m_hint == 0) return;
    RValue* cell = global->FindOwnSlot(id);
    if (!cell) cell = global->GetOrAddSlot(id);
    const uint32_t oldKind = cell->Kind();
    // An unset cell is kept off this shortcut because a new global must get its flags below. The
    // saved flags go back after the copy, so the global keeps its own attributes.
    if (index == ARRAY_INDEX_NONE && oldKind != VALUE_UNSET && !RValue_IsCounted(value->kind) &&
        !RValue_IsAccessorObject(cell)) {
        const uint32_t flags = cell->flags;
        ValueCopy(cell, value);
        cell->flags = flags;
        return;
    }
    OwnerStack_Push(global, Object_StoreSlot(cell, id));
    {
        const uint32_t flags = cell->flags;
        // The kind is taken before the store, which changes it; afterwards a new global could not
        // be told from an existing one.
        const uint32_t kind = cell->kind;
        RValue_ArraySet(cell, value, nullptr, index);
        cell->flags = flags;
        // A new global is enumerable, configurable and writable.
        if ((kind & VALUE_KIND_MASK) == VALUE_UNSET) cell->flags = 7;
    }
    OwnerStack_Pop();
}

bool Variable_GetForTarget(int target, int id, int index, RValue* out, bool byReference, bool extend)
{
    // Cleared on each read, so a caller seeing false can tell a missing instance from a missing
    // variable.
    g_VariableAccess.instanceNotFound = false;
    if (!s_world.getForTarget) {
        g_VariableAccess.instanceNotFound = true;
        return false;
    }
    return s_world.getForTarget(target, id, index, out, byReference, extend);
}

bool Variable_SetForTarget(int target, int id, int index, RValue* value)
{
    // Unlike the read, a write without a world leaves instanceNotFound as it was.
    return s_world.setForTarget ? s_world.setForTarget(target, id, index, value) : false;
}

const char* Variable_GetTargetName(CScriptObject* self, CScriptObject* other, int target, int id)
{
    if (!s_world.targetName) {
        g_VariableAccess.instanceNotFound = true;
        return "<unknown_object>";
    }
    return s_world.targetName(self, other, target, id);
}

CScriptObject* Object_GetFirstInstance(int value)
{
    if (s_world.firstInstance) return s_world.firstInstance(value);
    Error_Raise("Unable to find any instance for object index '%d' name '%s'", value, "(null)");
    return nullptr;
}
