// Reference operations of script values and accessor members.
#include "Files/Script/Value.h"
#include "Files/Script/Object.h"
#include "Files/Script/Error.h"
#include "Platform/MemoryManager.h"

// The inline fast paths in Value.h read this directly, so its default member values apply until
// the setters below change them.
ArrayState g_Arrays;
// With the setting off, ValueAddRef and ValueRelease leave an array's refCount alone. A reference
// taken while it is on and dropped while it is off therefore stays counted.
void Value_SetCopyOnWriteArrays(bool on) { g_Arrays.copyOnWrite = on; }
void Value_SetCurrentOwnerToken(intptr_t token) { g_Arrays.ownerToken = token; }
// Entries allocated in both parallel blocks, ownerStack and ownerSlots. It must go back to 0
// whenever those pointers are cleared, or a push would write through null.
static int s_ownerStackCapacity = 0;

// Grows by doubling from 64 entries, so the 65th nested push reallocates both blocks to 128. The
// return value is the depth before the push, whether or not the push succeeded.
int OwnerStack_Push(CScriptObject* object, int32_t slot)
{
    int old = g_ScriptState.ownerStackDepth;
    if (g_ScriptState.ownerStackDepth == s_ownerStackCapacity) {
        int cap = s_ownerStackCapacity ? s_ownerStackCapacity * 2 : 64;
        void* p = MemMgr_Realloc(g_ScriptState.ownerStack, (uint64_t)cap * sizeof(CScriptObject*));
        if (!p) return old;   // the failure was reported; the push is lost
        g_ScriptState.ownerStack = (CScriptObject**)p;
        p = MemMgr_Realloc(g_ScriptState.ownerSlots, (uint64_t)cap * sizeof(int32_t));
        if (!p) return old;
        g_ScriptState.ownerSlots = (int32_t*)p;
        // Raised only after both blocks have grown. If the second allocation fails, the old
        // capacity stands and the next push at this depth tries both again.
        s_ownerStackCapacity = cap;
    }
    g_ScriptState.ownerSlots[g_ScriptState.ownerStackDepth] = slot;
    g_ScriptState.ownerStack[g_ScriptState.ownerStackDepth++] = object;
    return old;
}

void OwnerStack_Reset()
{
    MemMgr_Free(g_ScriptState.ownerStack);
    MemMgr_Free(g_ScriptState.ownerSlots);
    g_ScriptState.ownerStack = nullptr;
    g_ScriptState.ownerSlots = nullptr;
    g_ScriptState.ownerStackDepth = 0;
    s_ownerStackCapacity = 0;
}

// Only the depth changes. The blocks keep their size for later pushes, and OwnerStack_Reset is
// what frees them.
void OwnerStack_Pop()
{
    if (g_ScriptState.ownerStackDepth > 0) --g_ScriptState.ownerStackDepth;
}


void GC_BarrierRemember(CScriptObject* owner, CScriptObject* child, int32_t slot);   // the collector

// Example outside marking: an owner of generation 2 storing a child of generation 0 is remembered,
// while an owner of generation 0 storing the same child returns early. During marking the
// generations are not compared, and each store with both objects present is passed on.
void GC_WriteBarrierSlotSlow(CScriptObject* owner, CScriptObject* child, int32_t slot)
{
    GC_CheckThread("You are copying a struct/array to another struct/array or a data structure on a thread");
    if (!owner || !child) return;
    // Outside a marking phase only an older owner of a younger child needs
    // remembering; while marking, a black owner must grey a white child.
    if (!g_GC.marking && child->m_generation >= owner->m_generation) return;
    GC_BarrierRemember(owner, child, slot);
}

void GC_NoteDropped(CScriptObject* object)
{
    // Keeps the highest generation seen: after drops from generations 1, 2 and 0 it holds 2.
    if (object && object->m_generation > g_GC.droppedGeneration) g_GC.droppedGeneration = object->m_generation;
}

void ValueDestroyOwned(RValue* value)
{
    // The pointer is cleared before the delete, so a destructor that reaches this value again
    // finds null instead of a half-destroyed object.
    CValueOwned* object = (CValueOwned*)value->ptr;
    value->ptr = nullptr;
    delete object;
}

void ValueCopySlow(RValue* dest, const RValue* src)
{
    if (dest == src) return;
    const uint32_t oldKind = dest->kind;
    // Saved because the release and the kind write below change dest, while the dropped-generation
    // check still needs the old payload.
    const RValue old = *dest;
    if (RValue_IsCounted(oldKind)) ValueRelease(dest);
    // Kind and flags go first because ValueAddRef only completes a copy: it fills in the payload
    // and takes the reference.
    dest->kind = src->kind;
    dest->flags = src->flags;
    if (RValue_IsCounted(src->kind)) {
        ValueAddRef(dest, src);
        return;
    }
    // Only undefined written over a reference counts as a drop; overwriting an object with a
    // number, for instance, records nothing.
    if ((src->kind & VALUE_KIND_MASK) == VALUE_UNDEFINED) {
        const uint32_t k = oldKind & VALUE_KIND_MASK;
        // An array's payload is a ScriptArray, which is not itself collectable, so the generation
        // comes from its holder. Objects and accessors are collectable themselves.
        if (k == VALUE_ARRAY) {
            if (old.arr && old.arr->holder) GC_NoteDropped(old.arr->holder);
        } else if (((1u << (oldKind & 31)) & VALUE_HOLDS_OBJECT_MASK) && old.obj) {
            GC_NoteDropped(old.obj);
        }
    }
    dest->i64 = src->i64;
}

const char* RValue_KindNameOf(uint32_t kindWord)
{
    switch (kindWord & VALUE_KIND_MASK) {
    case VALUE_NUMBER:    return "number";
    case VALUE_STRING:    return "string";
    case VALUE_ARRAY:     return "array";
    case VALUE_PTR:       return "ptr";
    case VALUE_VEC3:      return "vec3";
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_OBJECT:    return "struct";
    case VALUE_INT32:     return "int32";
    case VALUE_VEC4:      return "vec4";
    case VALUE_VEC44:     return "vec44";
    case VALUE_INT64:     return "int64";
    case VALUE_ACCESSOR:  return "accessor";
    case VALUE_NULL:      return "null";
    case VALUE_BOOL:      return "bool";
    case VALUE_ITERATOR:  return "iterator";
    case VALUE_REF:       return "ref";
    default:              return "unknown";
    }
}

const char* RValue_KindName(const RValue* value)
{
    // A null object payload reads as "struct", as does every object whose m_kind is not
    // OBJKIND_METHOD.
    if ((value->kind & VALUE_KIND_MASK) == VALUE_OBJECT)
        return (value->obj && value->obj->m_kind == OBJKIND_METHOD) ? "method" : "struct";
    return RValue_KindNameOf(value->kind);
}

// ---------------------------------------------------------------------------
// Accessor members.
CScriptObject* Property_Create(void* self, PropertyFunc getter, PropertyFunc setter)
{
    // The three slots are a fixed layout shared with the read and write functions below: 0 is the
    // bound self, 1 the getter, 2 the setter. A null self leaves the accessor unbound, so the
    // caller's self is used at each access.
    CScriptObject* p = CScriptObject::Alloc(3, VALUE_UNSET, OBJKIND_ACCESSOR);
    if (!p) return nullptr;
    p->m_prototype = nullptr;
    p->m_flags |= OBJFLAG_EXTENSIBLE;
    p->m_className = "Property";
    p->m_getOwn = g_ScriptState.plainStructGetOwn;
    p->m_deleteProperty = g_ScriptState.plainStructDelete;
    p->m_defineOwn = g_ScriptState.plainStructDefineOwn;
    void* parts[3] = {self, (void*)getter, (void*)setter};
    for (int i = 0; i < 3; ++i) {
        RValue* cell = p->GetOrAddSlot(i);
        if (!cell) continue;
        cell->ptr = parts[i];
        // Zero flags mean the cell does not own its pointer, so releasing it never destroys the
        // bound instance.
        cell->flags = 0;
        cell->kind = VALUE_PTR;
    }
    return p;
}

static void* AccessorPart(CScriptObject* accessor, int slot)
{
    // A missing cell or one of another kind gives null, so a payload is never taken for a pointer
    // unless its kind says so.
    RValue* cell = accessor->FindOwnSlot(slot);
    return (cell && (cell->kind & VALUE_KIND_MASK) == VALUE_PTR) ? cell->ptr : nullptr;
}

void RValue_ReadProperty(RValue* result, const RValue* member, CInstance* self, int index)
{
    if (RValue_IsAccessorObject(member)) {
        CScriptObject* accessor = member->obj;
        CInstance* bound = (CInstance*)AccessorPart(accessor, 0);
        PropertyFunc getter = (PropertyFunc)AccessorPart(accessor, 1);
        if (!getter) { Error_Raise("Unable to get property"); return; }
        CInstance* useSelf = bound ? bound : self;
        if (!useSelf) { Error_Raise("Dynamically bound property called with NULL self"); return; }
        // A prototype has its getter skipped, and result keeps whatever the caller had put in it.
        if (((CScriptObject*)useSelf)->m_kind == OBJKIND_PROTOTYPE) return;
        RValue indexValue = RValue_Int64(index);
        RValue* args[1] = {&indexValue};
        getter(*result, useSelf, useSelf, 1, args);
        // The getter writes result itself, so a returned reference is reported here for the owner
        // on top of the stack. The slot is unknown, which makes the collector rescan the whole
        // owner.
        const uint32_t k = result->kind & VALUE_KIND_MASK;
        if (k == VALUE_ARRAY) {
            if (result->arr) GC_WriteBarrier(OwnerStack_Top(), result->arr->holder);
        } else if (k == VALUE_OBJECT || k == VALUE_ACCESSOR) {
            GC_WriteBarrier(OwnerStack_Top(), result->obj);
        }
        return;
    }
    ValueCopy(result, member);
}

void RValue_WriteProperty(RValue* member, const RValue* value, CInstance* self, int index)
{
    if (RValue_IsAccessorObject(member)) {
        CScriptObject* accessor = member->obj;
        // The member itself is not overwritten when it holds an accessor; the value goes to the
        // setter instead.
        RValue* selfCell = accessor->GetOrAddSlot(0);
        RValue* setterCell = accessor->GetOrAddSlot(2);
        if (!selfCell || !setterCell) return;
        PropertyFunc setter = (setterCell->kind & VALUE_KIND_MASK) == VALUE_PTR ? (PropertyFunc)setterCell->ptr : nullptr;
        if (!setter) { Error_Raise("Unable to set property"); return; }
        CInstance* bound = (selfCell->kind & VALUE_KIND_MASK) == VALUE_PTR ? (CInstance*)selfCell->ptr : nullptr;
        CInstance* useSelf = bound ? bound : self;
        if (!useSelf) { Error_Raise("Dynamically bound property called with NULL self"); return; }
        RValue scratch = RValue_Number(0.0);
        RValue indexValue = RValue_Int64(index);
        // The setter gets the caller's own value, not a copy, so writing through the first
        // argument would change the source. The index follows it.
        RValue* args[2] = {const_cast<RValue*>(value), &indexValue};
        setter(scratch, useSelf, useSelf, 1, args);
        // Whatever the setter returned is discarded, but it may hold a string or array reference
        // that has to be dropped.
        ValueFree(&scratch);
        return;
    }
    if (member != value) ValueCopy(member, value);
}

static void Script_MemoryFailure(const char* text)
{
    // The text is passed as an argument, not as the format, so percent signs in it are not
    // interpreted.
    Error_Raise("%s", text);
}

void Script_InitValues()
{
    StringLock_Init();
    // The current hooks are read first and only the failure hook is replaced, which keeps the
    // others in place.
    MemoryManagerHooks hooks = MemoryManager_GetHooks();
    hooks.failure = Script_MemoryFailure;
    MemoryManager_SetHooks(&hooks);
}

// The element reference marker is not reset and goes on from its last value.
void Script_ShutdownValues()
{
    g_Arrays.copyOnWrite = true;
    g_Arrays.ownerToken = 0;
    g_Arrays.indexError = {false, 0, 0};
}
