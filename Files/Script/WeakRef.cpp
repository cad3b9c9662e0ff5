// Weak references.
#include "Files/Script/WeakRef.h"
#include "Files/Script/Error.h"
#include "Files/Script/GC.h"
#include "Files/Script/Roots.h"
#include "Files/Script/VarNames.h"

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
    ref->m_prototype = Struct_RootPrototype();
    GC_WriteBarrier(ref, ref->m_prototype);
    ref->m_getOwn = g_PlainStructGetOwn;
    ref->m_deleteProperty = g_PlainStructDelete;
    ref->m_defineOwn = g_PlainStructDefineOwn;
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
