// Weak references.
#include "Files/Script/WeakRef.h"
#include "Files/Script/Args.h"
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/GC.h"
#include "Files/Script/Property.h"
#include "Files/Script/Roots.h"
#include "Files/Script/VarNames.h"
#include "Files/Script/VariableAccess.h"

#include <algorithm>

void WeakRef_GetRef(RValue& result, CInstance* self, CInstance*, int argc, RValue** args)
{
    if (argc > 0 && args && args[0]) {
        const RValue* index = args[0];
        const int64_t i = (index->Kind() == VALUE_INT64) ? index->i64 : (int64_t)index->real;
        if ((int32_t)i != ARRAY_INDEX_NONE) {
            Error_Raise("trying to index a property which is not an array");
            return;
        }
    }
    auto* ref = reinterpret_cast<WeakRef*>(self);
    // A target that the collection in progress has found dead reads as gone
    // already: handing it out now would resurrect it after the sweep.
    if (ref && ref->m_kind == OBJKIND_WEAKREF && ref->m_target && !GC_IsDoomed(ref->m_target)) {
        result.obj = ref->m_target;
        result.flags = 0;
        result.kind = VALUE_OBJECT;
    } else {
        result = RValue_Undefined();
    }
}

WeakRef* WeakRef_New()
{
    WeakRef* ref = new WeakRef();
    ref->m_target = nullptr;
    ref->InitAllocated(0, VALUE_UNSET, OBJKIND_WEAKREF);
    if (ref->m_tableIndex < 0) {   // the table could not grow: the failure was reported
        delete ref;
        return nullptr;
    }
    // A plain struct: the root struct prototype and the plain-struct hooks.
    ref->m_prototype = StructPrototype_Create();
    GC_WriteBarrier(ref, ref->m_prototype);
    ref->m_getOwn = g_ScriptState.plainStructGetOwn;
    ref->m_deleteProperty = g_ScriptState.plainStructDelete;
    ref->m_defineOwn = g_ScriptState.plainStructDefineOwn;
    ref->m_className = "WeakRef";
    if (ref->m_flags & OBJFLAG_EXTENSIBLE) {
        int slot = Variable_GetOrAddSlot("ref");
        CScriptObject* accessor = Property_Create(ref, WeakRef_GetRef, nullptr);
        if (accessor) ref->SetSlotObject(slot, accessor, 0);
    }
    return ref;
}

WeakRef* WeakRef_Create(CScriptObject* target)
{
    WeakRef* ref = WeakRef_New();
    if (!ref || !target) return ref;
    ref->SetTarget(target);
    Object_AddWeakRef(target, ref);
    GC_WriteBarrier(target, ref);
    return ref;
}

bool WeakRef_Alive(const WeakRef* ref) { return ref && ref->m_target && !GC_IsDoomed(ref->m_target); }

// ---------------------------------------------------------------------------
// Built-ins

namespace {

inline bool IsWeakRef(const RValue* v)
{
    return v->Kind() == VALUE_OBJECT && v->obj && v->obj->m_kind == OBJKIND_WEAKREF;
}

// weak_ref_create(target): a struct (any object) or an instance id, resolved
// as a variable target is (self, other, global, id, first of an object).
void F_WeakRefCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (argc != 1) {
        Error_Raise("incorrect number of arguments to weak_ref_create");
        return;
    }
    CScriptObject* target = nullptr;
    if (args[0].Kind() == VALUE_OBJECT) {
        // A null struct names nothing (its payload is not an id).
        target = args[0].obj;
    } else {
        target = Variable_FirstTargetInstance(Arg_GetInt32(args, 0), reinterpret_cast<CScriptObject*>(self),
                                              reinterpret_cast<CScriptObject*>(other));
    }
    if (!target) {
        Error_Raise("invalid argument passed to weak_ref_create");
        return;
    }
    WeakRef* ref = WeakRef_Create(target);
    if (!ref) return;
    ValueFree(&result);
    result.obj = ref;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void F_WeakRefAlive(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc != 1) {
        Error_Raise("incorrect number of arguments to weak_ref_alive");
        return;
    }
    ValueFree(&result);
    if (IsWeakRef(&args[0])) result = RValue_Bool(WeakRef_Alive(static_cast<const WeakRef*>(args[0].obj)));
}

// weak_ref_any_alive(array, [offset], [count]): true when a weak reference of
// the range still has its target, false when none has, undefined for an
// empty range or when the range holds anything but weak references.
void F_WeakRefAnyAlive(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1 || argc > 3) {
        Error_Raise("incorrect number of arguments to weak_ref_any_alive");
        return;
    }
    if (args[0].Kind() != VALUE_ARRAY) {
        Error_Raise("first argument to weak_ref_any_alive is not an array");
        return;
    }
    const ScriptArray* array = args[0].arr;
    if (!array || !array->elements) {
        Error_Raise("array passed to weak_ref_any_alive is invalid");
        return;
    }
    const int64_t length = array->length;
    const int64_t offset = argc > 1 ? Arg_GetInt32(args, 1) : 0;
    const int64_t count = argc > 2 ? Arg_GetInt32(args, 2) : length;
    ValueFree(&result);
    const int64_t start = std::max<int64_t>(offset, 0);
    if (start >= length) return;
    // In 64 bits, and never past the end: a count near the int32 limit must
    // not wrap offset + count below the length.
    int64_t n = (offset + count < length) ? count + std::min<int64_t>(offset, 0) : length - start;
    n = std::min(n, length - start);
    if (n <= 0) return;
    bool any = false, onlyRefs = true;
    for (int64_t i = start; i < start + n; ++i) {
        const RValue* e = &array->elements[i];
        if (!IsWeakRef(e)) onlyRefs = false;
        else if (WeakRef_Alive(static_cast<const WeakRef*>(e->obj))) any = true;
    }
    if (onlyRefs) result = RValue_Bool(any);
}

} // namespace

BuiltinRows WeakRef_Rows()
{
    static const BuiltinFunction kBuiltins[] = {
        {"weak_ref_create", F_WeakRefCreate, 1},
        {"weak_ref_alive", F_WeakRefAlive, 1},
        {"weak_ref_any_alive", F_WeakRefAnyAlive, -1},
    };
    return kBuiltins;
}
