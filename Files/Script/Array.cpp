// Script arrays: growable vectors of values, shared copy-on-write.
//
// With copy-on-write on, an array value shares its record and adds a
// reference; each array remembers the owner token of the code that made or
// last took it, and the first write from another owner into a shared array
// gives the writing value its own copy. Every path that writes into an array
// (element write, reference for a nested write, extension) un-shares first.
#include "Files/Script/Value.h"
#include "Files/Script/Object.h"
#include "Files/Script/Error.h"
#include "Platform/MemoryManager.h"
#include <cstdarg>
#include <cstring>

CScriptObject*  g_GlobalInstance = nullptr;

void Value_SetGlobalInstance(CScriptObject* global) { g_GlobalInstance = global; }
void Array_ClearIndexError() { g_Arrays.indexError.pending = false; }
bool Array_TakeIndexError(int32_t* index, int32_t* length)
{
    if (!g_Arrays.indexError.pending) return false;
    g_Arrays.indexError.pending = false;
    *index = g_Arrays.indexError.index;
    *length = g_Arrays.indexError.length;
    return true;
}

ScriptArray* Array_Create()
{
    ScriptArray* array = (ScriptArray*)MemMgr_Alloc(sizeof(ScriptArray));
    if (!array) return nullptr;
    ArrayHolder* holder = new ArrayHolder();
    if (!holder) { MemMgr_Free(array); return nullptr; }
    holder->m_array = array;
    holder->InitAllocated(0, VALUE_UNSET, OBJKIND_ARRAYHOLDER);
    array->holder = holder;
    if (g_Arrays.copyOnWrite) {
        array->refCount = 1;
        array->owner = 0;
    }
    return array;
}

// Makes the storage hold at least slots elements (new slots zero-filled).
static bool ReserveStorage(ScriptArray* array, int64_t slots)
{
    if (slots <= array->reserved && array->elements) return true;
    if (slots > 0x7FFFFFFF) slots = 0x7FFFFFFF;
    // The old elements move with the block (no zero-fill of the new block
    // first); only the new tail is cleared, which keeps every slot beyond the
    // length zero-filled. On failure the old block stays as it was.
    RValue* grown = (RValue*)MemoryManager_Realloc(array->elements, (uint64_t)slots * sizeof(RValue),
                                                   __FILE__, __LINE__, false);
    if (!grown) return false;
    const int old = array->elements ? array->reserved : 0;
    std::memset(grown + old, 0, (size_t)(slots - old) * sizeof(RValue));
    array->elements = grown;
    array->reserved = (int32_t)slots;
    return true;
}

bool Array_Reserve(ScriptArray* array, int capacity)
{
    if (capacity <= array->capacity) return true;
    if (!ReserveStorage(array, capacity)) return false;
    array->capacity = capacity;
    return true;
}

bool Array_GrowTo(ScriptArray* array, int capacity)
{
    if (capacity <= array->capacity) return true;
    if (capacity > array->reserved || !array->elements) {
        // Twice the slots needed so far: appends one at a time reallocate
        // about log2(n) times instead of n times. Small arrays start at 4.
        int64_t slots = (int64_t)array->reserved * 2;
        if (slots < 4) slots = 4;
        if (slots < capacity) slots = capacity;
        if (!ReserveStorage(array, slots) && !ReserveStorage(array, capacity)) return false;
    }
    array->capacity = capacity;
    return true;
}

void Array_FreeRecord(ScriptArray* array)
{
    if (!array) return;
    if (array->elements) {
        for (int i = 0; i < array->length; ++i) Value_ReleaseDying(&array->elements[i]);
        MemMgr_Free(array->elements);
    }
    MemMgr_Free(array);
}

ScriptArray* Array_Clone(const ScriptArray* source, int start, int count)
{
    if (!source) return nullptr;
    const intptr_t token = g_Arrays.ownerToken;
    ScriptArray* copy = Array_Create();
    if (!copy) return nullptr;
    copy->owner = token;
    if (count == 0x7FFFFFFF) count = source->length;
    // Never read outside the source's elements.
    if (start < 0) start = 0;
    if (start > source->length) start = source->length;
    if (count > source->length - start) count = source->length - start;
    if (count > 0 && Array_Reserve(copy, count)) {
        copy->length = count;
        OwnerStack_Push(copy->holder);
        for (int i = 0; i < count; ++i) ValueCopy(&copy->elements[i], &source->elements[start + i]);
        OwnerStack_Pop();
    }
    return copy;
}

void RValue_InitArray(RValue* value)
{
    value->kind = VALUE_ARRAY;
    value->flags = 0;
    value->arr = Array_Create();
}

static inline bool IsArrayValue(const RValue* v) { return (v->kind & VALUE_KIND_MASK) == VALUE_ARRAY; }

// Gives value (an array value) its own copy of a shared array.
static void Unshare(RValue* value)
{
    ScriptArray* copy = Array_Clone(value->arr, 0, 0x7FFFFFFF);
    if (!copy) return;
    // The value's reference moves from the shared array to its copy (which
    // starts with the one reference).
    if (g_Arrays.copyOnWrite) value->arr->refCount--;
    value->arr = copy;
    if (OwnerStack_Top()) OwnerStack_WriteBarrier(copy->holder);
    else GC_WriteBarrier(g_GlobalInstance, copy->holder);
}

static inline bool ForeignOwner(const ScriptArray* a) { return g_Arrays.copyOnWrite && a->owner != g_Arrays.ownerToken; }

static void SetIndexError(int index, int length)
{
    g_Arrays.indexError.pending = true;
    g_Arrays.indexError.index = index;
    g_Arrays.indexError.length = length;
}

void RValue_ArrayGet(RValue* result, RValue* value, CInstance* self, int index, bool byReference, bool extend)
{
    if (index == ARRAY_INDEX_NONE) {
        if (RValue_IsAccessorObject(value)) { RValue_ReadProperty(result, value, self, index); return; }
        if (g_Arrays.copyOnWrite && IsArrayValue(value) && value->arr && value->arr->owner == 0)
            value->arr->owner = g_Arrays.ownerToken;
        ValueCopy(result, value);
        return;
    }
    if (!IsArrayValue(value)) {
        if (!byReference) {
            if (!RValue_IsAccessorObject(value)) Error_Raise("trying to index a variable which is not an array");
            RValue_ReadProperty(result, value, self, index);
            return;
        }
        ValueFree(value);
        RValue_InitArray(value);
        if (!value->arr) { ValueFree(result); *result = RValue_Number(0); return; }
        GC_WriteBarrier(g_ScriptState.currentContainer ? g_ScriptState.currentContainer : g_GlobalInstance, value->arr->holder);
    }
    ScriptArray* array = value->arr;
    if (array && array->owner == 0) array->owner = g_Arrays.ownerToken;
    // The last index, 0x7FFFFFFF, can never exist: the length would overflow.
    if (index >= 0 && index < 0x7FFFFFFF && array) {
        if (byReference) {
            // The reference is taken to write through it: a shared array is
            // copied before it is grown or written. Extension through a
            // foreign owner always copies, even when nobody else holds it.
            if (ForeignOwner(array) && (extend || array->refCount != 1)) {
                Unshare(value);
                array = value->arr;
            }
            if (extend && index >= array->length) {
                if (index >= array->capacity && !Array_GrowTo(array, index + 1)) {
                    ValueFree(result); *result = RValue_Number(0); return;
                }
                array->length = index + 1;
            }
        }
        if (index < array->length) {
            RValue* element = &array->elements[index];
            if (!byReference) {
                if (RValue_IsAccessorObject(element)) RValue_ReadProperty(result, element, self, index);
                else ValueCopy(result, element);
                g_ScriptState.lastReferencedArray = nullptr;
                return;
            }
            if (!IsArrayValue(element)) {
                ValueFree(element);
                RValue_InitArray(element);
                if (element->arr) GC_WriteBarrier(array->holder, element->arr->holder);
            }
            ValueFree(result);
            result->ptr = element;
            result->flags = g_Arrays.elementRefMarker;
            result->kind = VALUE_PTR;
            g_ScriptState.lastReferencedArray = array->holder;
            return;
        }
    }
    SetIndexError(index, array ? array->length : 0);
    ValueFree(result);
    *result = RValue_Number(0);
}

int RValue_ArrayWrite(RValue* value, const RValue* source, CInstance* self, int index)
{
    ScriptArray* array = value->arr;
    if (!array) return 0;
    if (array->flags & ARRAY_FLAG_IMMUTABLE) {
        Error_Raise("Unable to write to immutable array");
        return array->length;
    }
    // 0x7FFFFFFF is refused too: length index + 1 does not fit.
    if (index < 0 || index == 0x7FFFFFFF) {
        SetIndexError(index, array->length);
        return array->length;
    }
    if (index >= array->length) {
        if (index >= array->capacity) {
            RValue* oldBase = array->elements;
            const int oldCapacity = array->capacity;
            if (!Array_GrowTo(array, Array_CapacityForWrite(array, index))) return array->length;
            // The source may be an element of this same array: follow it into
            // the new storage.
            if (oldBase && source >= oldBase && source < oldBase + oldCapacity)
                source = array->elements + (source - oldBase);
        }
        array->length = index + 1;
    }
    RValue* element = &array->elements[index];
    if (!RValue_IsCounted(source->kind) && !RValue_IsAccessorObject(element)) {
        // No reference to take, no setter to call: the owner stack (which only
        // the write barrier of a counted copy reads) need not be touched.
        ValueCopy(element, source);
        return array->length;
    }
    OwnerStack_Push(array->holder);
    RValue_WriteProperty(element, source, self, index);
    OwnerStack_Pop();
    return array->length;
}

void RValue_ArraySet(RValue* value, const RValue* source, CInstance* self, int index)
{
    if ((!IsArrayValue(value) && index == ARRAY_INDEX_NONE) || RValue_IsAccessorObject(value)) {
        RValue_WriteProperty(value, source, self, index);
        return;
    }
    if (!IsArrayValue(value)) {
        ValueFree(value);
        value->kind = VALUE_ARRAY;
        value->arr = nullptr;
    } else if (index == ARRAY_INDEX_NONE) {
        ValueCopy(value, source);
        return;
    }
    if (!value->arr) {
        value->arr = Array_Create();
        if (!value->arr) return;
        OwnerStack_WriteBarrier(value->arr->holder);
    } else if (ForeignOwner(value->arr) && value->arr->refCount != 1) {
        Unshare(value);
    }
    if (value->arr->owner == 0) value->arr->owner = g_Arrays.ownerToken;
    RValue_ArrayWrite(value, source, self, index);
}

static void InitArrayOf(RValue* value, int count)
{
    value->kind = VALUE_ARRAY;
    value->flags = 0;
    value->arr = Array_Create();
    if (value->arr && count > 0 && Array_Reserve(value->arr, count)) value->arr->length = count;
}

void Array_CreateNumbers(RValue* value, int count, ...)
{
    InitArrayOf(value, count);
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; ++i) {
        double d = va_arg(ap, double);
        if (value->arr && i < value->arr->length) value->arr->elements[i] = RValue_Number(d);
    }
    va_end(ap);
}

void Array_CreateMixed(RValue* value, int count, ...)
{
    InitArrayOf(value, count);
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; ++i) {
        double d = va_arg(ap, double);
        const char* text = va_arg(ap, const char*);
        if (!value->arr || i >= value->arr->length) continue;
        RValue* e = &value->arr->elements[i];
        if (text) { e->flags = 0; RValue_InitString(e, text); }
        else *e = RValue_Number(d);
    }
    va_end(ap);
}

void Array_Push(ScriptArray* array, const RValue* value)
{
    if (!array) return;
    if (array->length == 0x7FFFFFFF) return;
    const int n = array->length + 1;
    if (array->capacity < n) {
        RValue* oldBase = array->elements;
        const int oldCapacity = array->capacity;
        if (!Array_GrowTo(array, n)) return;
        if (oldBase && value >= oldBase && value < oldBase + oldCapacity)
            value = array->elements + (value - oldBase);
    }
    array->length = n;
    RValue* e = &array->elements[n - 1];
    ValueFree(e);
    OwnerStack_Push(array->holder);
    ValueCopy(e, value);
    OwnerStack_Pop();
}
