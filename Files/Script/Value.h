// The one value type of the script machine, RValue, and the reference
// operations every copy and overwrite goes through.
//
// An RValue is 16 bytes: an 8-byte payload, a 32-bit flags word and a 32-bit
// kind word. Only the low 24 bits of the kind word are the kind; every test of
// kind masks them, except the counted test, which looks at the low five bits
// of the whole word (so the unset marker 0xFFFFFF is never counted).
//
// The copy, add-ref and release fast paths are inline: the interpreter moves a
// value per instruction, and most values are numbers, which must cost a kind
// test and a 16-byte copy and nothing more.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "Files/Script/ScriptState.h"

struct ScriptString;
struct ScriptArray;
struct RValue;
class CScriptObject;
class CInstance;

// ---------------------------------------------------------------------------
// Kinds
enum : uint32_t {
    VALUE_NUMBER    = 0,
    VALUE_STRING    = 1,
    VALUE_ARRAY     = 2,
    VALUE_PTR       = 3,
    VALUE_VEC3      = 4,
    VALUE_UNDEFINED = 5,
    VALUE_OBJECT    = 6,   // struct, method, instance, accessor object
    VALUE_INT32     = 7,
    VALUE_VEC4      = 8,
    VALUE_VEC44     = 9,
    VALUE_INT64     = 10,
    VALUE_ACCESSOR  = 11,
    VALUE_NULL      = 12,
    VALUE_BOOL      = 13,  // payload is the double 0.0 or 1.0
    VALUE_ITERATOR  = 14,
    VALUE_REF       = 15,  // typed reference: (tag << 32) | index
    VALUE_UNSET     = 0xFFFFFF,
};
constexpr uint32_t VALUE_KIND_MASK = 0xFFFFFF;
// Bit (kind & 31) of this mask: string, array, object are counted kinds.
constexpr uint32_t VALUE_COUNTED_MASK = (1u << VALUE_STRING) | (1u << VALUE_ARRAY) | (1u << VALUE_OBJECT);
// Kinds whose payload points at a collectable object or its holder.
constexpr uint32_t VALUE_HOLDS_OBJECT_MASK = (1u << VALUE_ARRAY) | (1u << VALUE_OBJECT) | (1u << VALUE_ACCESSOR);

// Flags word bits.
enum : uint32_t {
    VALUE_FLAG_ENUMERABLE   = 0x1,
    VALUE_FLAG_CONFIGURABLE = 0x2,
    VALUE_FLAG_WRITABLE     = 0x4,
    VALUE_FLAG_OWNED        = 0x8,   // kind 3: releasing the value destroys the object
};
// Whether a kind-3 value with this flags word owns its object: bit 3, with at
// most the member attribute bits beside it. An element reference carries the
// element-reference marker (0xCAFEBABE, stepped by 16) as its whole flags
// word; the marker has bit 3 set as well, but always bits above the low four
// (ElementRefMarker_Advance keeps it so), so a reference never reads as owning.
inline bool RValue_FlagsOwn(uint32_t flags) { return (flags & ~0x7u) == VALUE_FLAG_OWNED; }

// Index meaning "the whole value, not an element".
constexpr int32_t ARRAY_INDEX_NONE = (int32_t)0x80000000;

struct RValue {
    union {
        double         real;
        int32_t        i32;
        int64_t        i64;
        void*          ptr;
        ScriptString*  str;
        ScriptArray*   arr;
        CScriptObject* obj;
    };
    uint32_t flags;
    uint32_t kind;

    uint32_t Kind() const { return kind & VALUE_KIND_MASK; }
};
static_assert(sizeof(RValue) == 16, "RValue must stay 16 bytes");
static_assert(offsetof(RValue, flags) == 8 && offsetof(RValue, kind) == 12, "RValue layout");

// ---------------------------------------------------------------------------
// Strings: immutable UTF-8 texts shared by reference count.
struct ScriptString {
    char*   text;       // NUL-terminated, or null
    int32_t refCount;   // a new record starts at 1
    int32_t length;     // byte length at creation; negative: text not owned, never freed
};
static_assert(sizeof(ScriptString) == 16, "ScriptString layout");

// ---------------------------------------------------------------------------
// Arrays: growable vectors of values, shared copy-on-write.
enum : int32_t {
    ARRAY_FLAG_IMMUTABLE = 0x1,
    ARRAY_FLAG_GROW      = 0x2,   // grow by 1.5 when writing past the capacity
};
struct ScriptArray {
    CScriptObject* holder;    // the ArrayHolder the collector sees
    RValue*        elements;  // capacity values, zero-filled; null while capacity is 0
    intptr_t       owner;     // owner token of the code that owns the array; 0 = none yet
    int32_t        refCount;  // array values holding it (while copy-on-write is on)
    int32_t        flags;
    int32_t        length;
    int32_t        capacity;
    // Element slots allocated (at least capacity). Writes past the end grow
    // the capacity as the array's rules say, but the storage behind it grows
    // geometrically, so filling an array from empty reallocates only a
    // logarithmic number of times. Slots from capacity up to here are zero.
    int32_t        reserved;
};

// ---------------------------------------------------------------------------
// Process-wide state read by the fast paths.
// Pending index error, reported by the interpreter after the instruction.
struct ArrayIndexError { bool pending; int32_t index; int32_t length; };
struct ArrayState {
    bool            copyOnWrite = true;              // bit 29 of the game's option word
    intptr_t        ownerToken = 0;                  // the running self, set by the interpreter
    ArrayIndexError indexError = {false, 0, 0};
    uint32_t        elementRefMarker = 0xCAFEBABE;   // see ElementRefMarker_Advance
};
extern ArrayState g_Arrays;
void Value_SetCopyOnWriteArrays(bool on);
// The owner token new arrays take (array_set_owner, a native call's scope).
void Value_SetCurrentOwnerToken(intptr_t token);

inline CScriptObject* OwnerStack_Top()
{
    return g_ScriptState.ownerStackDepth > 0 ? g_ScriptState.ownerStack[g_ScriptState.ownerStackDepth - 1] : nullptr;
}
// Pushes the owner of the stores that follow; slot is the one member they
// write, when the pusher knows it (a member store), else -1. Returns the old
// depth.
int  OwnerStack_Push(CScriptObject* object, int32_t slot = -1);
void OwnerStack_Pop();                         // never below 0
void OwnerStack_Reset();                       // frees the stack (process end, tests)

// The collector's write barrier: called whenever an array, struct or accessor
// reference is stored into an object. Nothing to do without an owner. slot is
// the member the store wrote: a young collection then rescans that member of a
// remembered owner, not all of them; -1 when the slot is not known, and the
// whole owner is rescanned.
void GC_WriteBarrierSlotSlow(CScriptObject* owner, CScriptObject* child, int32_t slot);
inline void GC_WriteBarrierSlot(CScriptObject* owner, CScriptObject* child, int32_t slot)
{
    if (owner) GC_WriteBarrierSlotSlow(owner, child, slot);
}
// A store whose slot is not known.
inline void GC_WriteBarrier(CScriptObject* owner, CScriptObject* child) { GC_WriteBarrierSlot(owner, child, -1); }
// A store into the owner on top of the owner stack, of the slot pushed with it.
inline void OwnerStack_WriteBarrier(CScriptObject* child)
{
    if (g_ScriptState.ownerStackDepth > 0) {
        const int top = g_ScriptState.ownerStackDepth - 1;
        GC_WriteBarrierSlot(g_ScriptState.ownerStack[top], child, g_ScriptState.ownerSlots[top]);
    }
}
// Records the generation of an object whose last reference was overwritten by undefined.
void GC_NoteDropped(CScriptObject* object);

// ---------------------------------------------------------------------------
// Reference operations.
inline bool RValue_IsCounted(uint32_t kindWord) { return ((1u << (kindWord & 31)) & VALUE_COUNTED_MASK) != 0; }

void StringRelease(ScriptString* record);

// Objects that a pointer value (kind 3) may own derive from this: releasing an
// owning value destroys the object through its virtual destructor.
class CValueOwned {
public:
    virtual ~CValueOwned() = default;
};
void ValueDestroyOwned(RValue* value);   // kind 3 whose flags own (RValue_FlagsOwn)

// Completes a copy whose kind and flags were already copied: copies the
// payload and takes the kind's reference.
inline void ValueAddRef(RValue* dest, const RValue* src)
{
    switch (src->kind & VALUE_KIND_MASK) {
    case VALUE_STRING:
        dest->str = src->str;
        if (src->str) ++src->str->refCount;
        break;
    case VALUE_ARRAY: {
        ScriptArray* a = src->arr;
        dest->arr = a;
        if (!a) break;
        if (g_Arrays.copyOnWrite) {
            ++a->refCount;
            if (a->owner == 0) a->owner = g_Arrays.ownerToken;
        }
        OwnerStack_WriteBarrier(a->holder);
        break;
    }
    case VALUE_OBJECT:
        dest->obj = src->obj;
        if (src->obj) OwnerStack_WriteBarrier(src->obj);
        break;
    default:
        break;
    }
}

// Drops what a counted or owning value holds. The kind word is left as it is:
// code that discards a value sets it to undefined itself.
inline void ValueRelease(RValue* value)
{
    switch (value->kind & VALUE_KIND_MASK) {
    case VALUE_STRING:
        if (value->str) StringRelease(value->str);
        value->str = nullptr;
        break;
    case VALUE_ARRAY:
        if (g_Arrays.copyOnWrite && value->arr) {
            ScriptArray* a = value->arr;
            --a->refCount;
            if (a->owner == 0) a->owner = g_Arrays.ownerToken;
        }
        break;
    case VALUE_PTR:
        if (RValue_FlagsOwn(value->flags) && value->ptr) ValueDestroyOwned(value);
        break;
    default:
        break;
    }
}

// Release, then make the value undefined.
inline void ValueFree(RValue* value)
{
    ValueRelease(value);
    value->i64 = 0;
    value->flags = 0;
    value->kind = VALUE_UNDEFINED;
}

void ValueCopySlow(RValue* dest, const RValue* src);

// Assignment.
inline void ValueCopy(RValue* dest, const RValue* src)
{
    if (dest == src) return;
    // Fast path: neither side counted, and not undefined over an accessor
    // (which has to note a dropped generation).
    if (!RValue_IsCounted(dest->kind) && !RValue_IsCounted(src->kind)
        && ((src->kind & VALUE_KIND_MASK) != VALUE_UNDEFINED
            || (dest->kind & VALUE_KIND_MASK) != VALUE_ACCESSOR)) {
        std::memcpy(dest, src, sizeof(RValue));
        return;
    }
    ValueCopySlow(dest, src);
}

// Copy into storage that holds no value yet; returns dest.
inline RValue* ValueInitCopy(RValue* dest, const RValue* src)
{
    dest->kind = src->kind;
    dest->flags = src->flags;
    if (RValue_IsCounted(src->kind)) {
        dest->i64 = 0;
        ValueAddRef(dest, src);
    } else {
        dest->i64 = src->i64;
    }
    return dest;
}

// The kind name used in messages: "number", "string", ... "unknown".
const char* RValue_KindName(const RValue* value);
const char* RValue_KindNameOf(uint32_t kindWord);   // without the method/struct distinction

// ---------------------------------------------------------------------------
// Small makers for storage that holds nothing (no release).
inline RValue RValue_Number(double d)   { RValue v; v.real = d; v.flags = 0; v.kind = VALUE_NUMBER; return v; }
inline RValue RValue_Bool(bool b)       { RValue v; v.real = b ? 1.0 : 0.0; v.flags = 0; v.kind = VALUE_BOOL; return v; }
inline RValue RValue_Int32(int32_t i)   { RValue v; v.i64 = 0; v.i32 = i; v.flags = 0; v.kind = VALUE_INT32; return v; }
inline RValue RValue_Int64(int64_t i)   { RValue v; v.i64 = i; v.flags = 0; v.kind = VALUE_INT64; return v; }
inline RValue RValue_Ptr(void* p)       { RValue v; v.ptr = p; v.flags = 0; v.kind = VALUE_PTR; return v; }
inline RValue RValue_Undefined()        { RValue v; v.i64 = 0; v.flags = 0; v.kind = VALUE_UNDEFINED; return v; }
inline RValue RValue_Unset()            { RValue v; v.i64 = 0; v.flags = 0; v.kind = VALUE_UNSET; return v; }
inline RValue RValue_Null()             { RValue v; v.i64 = 0; v.flags = 0; v.kind = VALUE_NULL; return v; }
inline RValue RValue_Ref(int32_t tag, int32_t index)
{
    RValue v; v.i64 = (int64_t)(((uint64_t)(uint32_t)tag << 32) | (uint32_t)index); v.flags = 0; v.kind = VALUE_REF; return v;
}
inline int32_t RValue_RefTag(const RValue* v)   { return (int32_t)((uint64_t)v->i64 >> 32); }
inline int32_t RValue_RefIndex(const RValue* v) { return (int32_t)(uint32_t)v->i64; }

// ---------------------------------------------------------------------------
// Strings
char* String_Duplicate(const char* text);                           // memory-manager copy, null for null
char* RValue_SetString(RValue* value, const char* text);            // releases, then a new string
char* RValue_InitString(RValue* value, const char* text);           // storage holding nothing; flags kept
// The same without a copy: the string takes a memory-manager block holding a
// text of length bytes and its terminating zero, and frees it when released.
char* RValue_InitStringTaking(RValue* value, char* text, int32_t length);
void  RValue_SetStringRecord(RValue* value, const ScriptString* record);
void  RValue_NewMethod(RValue* value);
// The text of a string value: null for a null record or text.
inline const char* RValue_StringText(const RValue* v) { return v->str ? v->str->text : nullptr; }
// The global string lock (created on first use, never destroyed).
void StringLock_Init();
void StringLock_Enter();
void StringLock_Leave();

// ---------------------------------------------------------------------------
// Arrays
ScriptArray* Array_Create();
// A new array owned by the current owner token holding copies of count
// elements from start (0x7FFFFFFF: to the end; the range is clamped to the
// source). The source's reference count is left alone: a caller whose value
// moves from the source to the copy (copy-on-write un-sharing) drops its
// reference of the source itself.
ScriptArray* Array_Clone(const ScriptArray* source, int start, int count);
void RValue_ArrayGet(RValue* result, RValue* value, CInstance* self, int index, bool byReference, bool extend);
int  RValue_ArrayWrite(RValue* value, const RValue* source, CInstance* self, int index);
void RValue_ArraySet(RValue* value, const RValue* source, CInstance* self, int index);
void Array_CreateNumbers(RValue* value, int count, ...);
void Array_CreateMixed(RValue* value, int count, ...);
void Array_Push(ScriptArray* array, const RValue* value);
// Makes storage that holds nothing an array value of a new empty array.
void RValue_InitArray(RValue* value);
// Grows the element storage to capacity (zero-filled); false when the allocation failed.
bool Array_Reserve(ScriptArray* array, int capacity);
// The same for a write past the end: the capacity becomes exactly the value
// given, the storage behind it grows geometrically (see ScriptArray::reserved).
bool Array_GrowTo(ScriptArray* array, int capacity);
// The capacity a write at index (at or past the capacity) gives the array:
// one past the index, or half as much again with the grow flag.
inline int Array_CapacityForWrite(const ScriptArray* array, int index)
{
    int64_t grown = (int64_t)index + 1;
    if (array->flags & ARRAY_FLAG_GROW) {
        const int64_t wider = (int64_t)array->capacity * 3 / 2;
        if (wider > grown) grown = wider;
        if (grown > 0x7FFFFFFF) grown = 0x7FFFFFFF;
    }
    return (int)grown;
}

// Forgets a pending index error (before an array read whose error the
// caller reports itself).
void Array_ClearIndexError();
// Takes the pending index error: false when none, else its index and the
// array's length, and it is no longer pending.
bool Array_TakeIndexError(int32_t* index, int32_t* length);
// Steps the marker by 16 (each reference serves once). Words below 16 are
// skipped on wrap-around: they would read as an owning pointer's flags.
inline void ElementRefMarker_Advance()
{
    g_Arrays.elementRefMarker += 16;
    if (g_Arrays.elementRefMarker < 16) g_Arrays.elementRefMarker += 16;
}
extern CScriptObject*  g_GlobalInstance;        // the global object (set by the loader)
void Value_SetGlobalInstance(CScriptObject* global);

// ---------------------------------------------------------------------------
// Accessor members (Property objects) read and written through getters/setters.
// Getters and setters take their arguments as an array of pointers to values.
typedef void (*PropertyFunc)(RValue& result, CInstance* self, CInstance* other, int argc, RValue** args);
CScriptObject* Property_Create(void* self, PropertyFunc getter, PropertyFunc setter);
void RValue_ReadProperty(RValue* result, const RValue* member, CInstance* self, int index);
void RValue_WriteProperty(RValue* member, const RValue* value, CInstance* self, int index);

// ---------------------------------------------------------------------------
// Start-up of the value layer: the string lock and the memory manager's
// failure hook (allocation failures become runtime errors).
void Script_InitValues();
// Puts the copy-on-write setting, the owner token and the pending index
// error back to their start (Error_Shutdown).
void Script_ShutdownValues();
