// The property protocol: plain-struct hooks, generic get and put along the
// prototype chain, conversions of objects to primitives, numbers and texts,
// Error structs and the text form of structs.
#include "Files/Script/Property.h"
#include "Files/Script/Convert.h"
#include "Files/Script/Error.h"
#include "Files/Script/Method.h"
#include "Files/Script/VarNames.h"
#include "Files/Script/Roots.h"
#include "Platform/MemoryManager.h"

#include <utf8proc.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// One root prototype is shared by the structs. StructPrototype_Create fills this pointer on first
// use and StructPrototype_Forget clears it.
CScriptObject* s_RootPrototype = nullptr;

// Null, the empty text and signs are refused, so "-1" is an ordinary member name. Leading zeros
// pass: "007" and "7" both reach element 7 once parsed.
bool IsDigits(const char* s)
{
    if (!s || !*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// A member that holds a property object (made by "@@NewProperty@@").
inline bool IsPropertyObject(const RValue* v)
{
    // Both tests are needed, since a property object is an ordinary object value and only m_kind
    // tells it from a struct.
    return v->Kind() == VALUE_OBJECT && v->obj && v->obj->m_kind == OBJKIND_NEWPROPERTY;
}

inline bool IsPrimitiveKind(uint32_t k)
{
    return k == VALUE_NUMBER || k == VALUE_STRING || k == VALUE_UNDEFINED || k == VALUE_INT32 || k == VALUE_INT64
        || k == VALUE_NULL || k == VALUE_BOOL || k == VALUE_REF;
}

// The hook comes from the first object on the chain that has one, starting with the object itself.
// Callers still pass their own object to it, so an inherited hook reads the object's members and
// not those of the prototype.
ObjectGetOwnHook NearestGet(CScriptObject* o)
{
    for (CScriptObject* p = o; p; p = p->m_prototype)
        if (p->m_getOwn) return p->m_getOwn;
    return StructHook_GetOwn;
}
ObjectDefineOwnHook NearestDefine(CScriptObject* o)
{
    for (CScriptObject* p = o; p; p = p->m_prototype)
        if (p->m_defineOwn) return p->m_defineOwn;
    return StructHook_DefineOwn;
}

void NewString(RValue* out, const char* text)
{
    out->flags = 0;
    RValue_InitString(out, text);
}
} // namespace

// ---------------------------------------------------------------------------
// Hooks

int StructHook_GetOwn(CScriptObject* object, RValue* out, const char* name)
{
    *out = RValue_Unset();
    // Out was set to unset above, so leaving early reports the member as missing. The return value
    // is 0 either way; callers look at the kind in out.
    if (!object->m_members || !name) return 0;
    const int slot = Variable_GetOrAddSlot(name);
    // The bits are copied without taking a reference, so the result is borrowed: the caller must
    // not free it and needs ValueInitCopy to keep it, as Object_Get does.
    if (const RValue* cell = object->FindOwnSlot(slot)) memcpy((void*)out, cell, sizeof(RValue));
    return 0;
}

int StructHook_Delete(CScriptObject* object, RValue* out, const char* name, bool strict)
{
    *out = RValue_Bool(false);
    // Elements of these two classes live in a separate store object in member 1, keyed by index,
    // so a name made of digits must not go through the name table.
    if (IsDigits(name) && object->m_className
        && (std::strcmp(object->m_className, "Array") == 0 || std::strcmp(object->m_className, "Arguments") == 0)) {
        RValue* store = object->FindOwnSlot(1);
        if (!store || store->Kind() != VALUE_OBJECT || !store->obj) return 0;
        errno = 0;
        const long long index = std::strtoll(name, nullptr, 10);
        // The m_hint of the store is its element count. With 3 elements, "2" can be deleted while
        // "3" leaves the answer at false, as does a number too large for strtoll, which sets
        // errno.
        if (errno || index < 0 || index >= (long long)store->obj->m_hint) return 0;
        if (RValue* e = store->obj->FindOwnSlot((int)index)) ValueFree(e);
        *out = RValue_Bool(true);
        return 0;
    }
    int slot = -1;
    if (name) {
        slot = Variable_FindSlot(name);
    }
    RValue* cell = slot >= 0 ? object->FindOwnSlot(slot) : nullptr;
    // Deleting a member that does not exist, or was deleted before, counts as success.
    if (!cell || cell->kind == VALUE_UNSET) {
        *out = RValue_Bool(true);
        return 0;
    }
    if (cell->flags & VALUE_FLAG_CONFIGURABLE) {
        ValueFree(cell);
        // Unset is what the readers take for missing: StructHook_GetOwn hands the unset cell on,
        // so Object_GetProperty continues to the prototype, and AppendMembers skips it.
        cell->kind = VALUE_UNSET;   // the map keeps its entry
        *out = RValue_Bool(true);
        return 0;
    }
    if (strict) Error_Raise("Trying to delete a non-configurable variable in a strict mode script.");
    return 0;
}

int StructHook_DefineOwn(CScriptObject* object, const char* name, RValue* d, bool throwOnRefuse)
{
    OwnerStack_Push(object);
    // A local destructor does the pop, so the many returns below and a raised error leave the
    // owner stack balanced.
    struct Pop { ~Pop() { OwnerStack_Pop(); } } pop;
    RValue current;
    NearestGet(object)(object, &current, name);
    const uint32_t ck = current.kind & VALUE_KIND_MASK;
    const bool refusedResult = false;
    (void)refusedResult;
    // The results are 1 for done or nothing to do, 0 for a quiet refusal and 2 for a refusal when
    // the caller asked to throw. Raising the error for 2 is left to the caller.
    auto refuse = [&]() { return throwOnRefuse ? 2 : 0; };
    // A member that holds undefined is handled like a missing one and goes to the extensible test
    // at the end.
    if (ck != VALUE_UNDEFINED && current.kind != VALUE_UNSET) {
        if (d->kind == VALUE_UNSET) return 1;
        uint32_t cf = current.flags & 7, df = d->flags & 7;
        // Equal value and equal flags mean there is nothing to change, so this succeeds even on a
        // member that is neither writable nor configurable.
        if (RValue_SameValue(&current, d) && cf == df) return 1;
        const bool cConf = cf & VALUE_FLAG_CONFIGURABLE;
        // A member that is not configurable can neither become configurable again nor change
        // whether it is enumerable.
        if (!cConf) {
            if (df & VALUE_FLAG_CONFIGURABLE) return refuse();
            if ((df & VALUE_FLAG_ENUMERABLE) != (cf & VALUE_FLAG_ENUMERABLE)) return refuse();
        }
        const bool cProp = IsPropertyObject(&current), dProp = IsPropertyObject(d);
        uint32_t flags = df;
        if (cProp != dProp) {
            if (!cConf) return refuse();
            // When a plain value and an accessor replace each other, the two low bits survive only
            // if old and new flags both have them, and the rest comes from the new flags. New 7
            // and old 6 give 4 | 2 = 6.
            flags = (df & ~3u) | (df & cf & 3u);
        } else if (cProp && dProp) {
            Error_Raise("these are both accessors i guess??");
            return refuse();
        } else if (!cConf && !(cf & VALUE_FLAG_WRITABLE)) {
            if ((df & VALUE_FLAG_WRITABLE) || !RValue_SameValue(&current, d)) return refuse();
        }
        const int slot = Variable_FindSlot(name);
        if (slot >= 0) {
            RValue* cell = object->GetOrAddSlot(slot);
            RValue v = *d;
            v.flags = flags;
            ValueCopy(cell, &v);
            // The flags are written again after the copy, so the cell ends with the set worked out
            // above whatever ValueCopy does with them.
            cell->flags = flags;
        } else {
            object->SetMember(name, d, flags);
        }
        return 1;
    }
    // New members need an extensible object. The objects built by hand in this code set that flag
    // themselves right after Alloc.
    if (!(object->m_flags & OBJFLAG_EXTENSIBLE)) return refuse();
    RValue* cell = object->GetOrAddSlot(Variable_GetOrAddSlot(name));
    ValueCopy(cell, d);
    cell->flags = d->flags;
    return 1;
}

// ---------------------------------------------------------------------------
// Generic operations

void Object_GetProperty(CScriptObject* object, RValue* out, const char* name)
{
    *out = RValue_Unset();
    // The hook is chosen anew at each level. An own member holding undefined ends the walk, since
    // only unset means missing. The result is as borrowed as the hook delivers it.
    for (CScriptObject* o = object; o; o = o->m_prototype) {
        NearestGet(o)(o, out, name);
        if (out->kind != VALUE_UNSET) return;
    }
}

bool Object_HasProperty(CScriptObject* object, const char* name)
{
    RValue own;
    NearestGet(object)(object, &own, name);
    // A member that exists but holds undefined counts as present.
    if (own.kind != VALUE_UNSET) return true;
    if (!object->m_prototype) return false;
    RValue found;
    Object_GetProperty(object->m_prototype, &found, name);
    return found.kind != VALUE_UNSET;
}

bool Object_CanPut(CScriptObject* object, const char* name)
{
    RValue own;
    NearestGet(object)(object, &own, name);
    if (own.kind != VALUE_UNSET && own.Kind() != VALUE_UNDEFINED) {
        // An accessor is writable exactly when it has a setter in member 1; the writable flag of
        // the member plays no part.
        if (IsPropertyObject(&own)) {
            RValue* setter = own.obj->FindOwnSlot(1);
            return setter && setter->Kind() != VALUE_UNDEFINED && setter->kind != VALUE_UNSET;
        }
        return (own.flags & VALUE_FLAG_WRITABLE) != 0;
    }
    if (object->m_prototype) {
        RValue inherited;
        Object_GetProperty(object->m_prototype, &inherited, name);
        // A read-only plain value on the prototype blocks the write, although the new member would
        // be stored on the object itself. An inherited accessor goes on to the extensible test
        // instead.
        if (inherited.kind != VALUE_UNSET && !IsPropertyObject(&inherited))
            return (inherited.flags & VALUE_FLAG_WRITABLE) != 0;
    }
    return (object->m_flags & OBJFLAG_EXTENSIBLE) != 0;
}

void Object_Put(CScriptObject* object, const RValue* value, const char* name)
{
    // A refused write is dropped without an error, so a caller that has to know must ask
    // Object_CanPut itself.
    if (!Object_CanPut(object, name)) return;
    RValue own;
    NearestGet(object)(object, &own, name);
    if (own.kind == VALUE_UNSET || IsPropertyObject(&own)) {
        RValue found;
        Object_GetProperty(object, &found, name);
        if (IsPropertyObject(&found)) {
            // The setter runs with the object that was written to, even when the accessor was
            // found on a prototype, so the setter changes this object.
            ScriptProperty_Set(reinterpret_cast<CInstance*>(object), value, &found);
            return;
        }
        RValue d = *value;
        // A member made by assignment starts with the three low flags set. An existing one keeps
        // its own flags through the branch below, so assigning does not make a hidden member
        // enumerable.
        d.flags = 7;
        NearestDefine(object)(object, name, &d, false);
        return;
    }
    RValue d = *value;
    d.flags = own.flags;
    // Elements of an Arguments object skip the define hook, which would store them under a member
    // name instead of in the element store.
    if (object->m_className && std::strcmp(object->m_className, "Arguments") == 0 && IsDigits(name)) {
        Arguments_Put(object, &d, name);
        return;
    }
    NearestDefine(object)(object, name, &d, false);
}

// ---------------------------------------------------------------------------
// Arguments objects

namespace {
// Member 1 is addressed by number and not by name. Null comes back when the member is missing or
// no object, and the callers then fall back to ordinary members.
CScriptObject* ElementStore(CScriptObject* arguments)
{
    RValue* store = arguments->FindOwnSlot(1);
    return (store && store->Kind() == VALUE_OBJECT) ? store->obj : nullptr;
}
} // namespace

void Arguments_Create(RValue* result, CScriptObject* method, int argc, const RValue* args)
{
    Struct_Create(result);
    CScriptObject* a = result->obj;
    // The class name is more than a label: Object_Put and StructHook_Delete compare it to send
    // digit names to the element store.
    a->m_className = "Arguments";
    a->m_getOwn = ArgumentsHook_GetOwn;
    OwnerStack_Push(a);
    struct Pop { ~Pop() { OwnerStack_Pop(); } } pop;
    RValue length = RValue_Number(argc);
    a->SetMember("length", &length, 6);
    int bound = argc;
    if (method) {
        const int slot = Variable_FindSlot("length");
        RValue* ml = slot >= 0 ? method->FindOwnSlot(slot) : nullptr;
        // The store covers the declared parameters as well as the passed ones. One argument to a
        // method whose length is 3 gives bound 3, so "1" and "2" read as undefined while "length"
        // stays 1. Lengths of 65536 and more are ignored.
        if (ml && ml->Kind() == VALUE_NUMBER && ml->real > bound && ml->real < 65536) bound = (int)ml->real;
    }
    CScriptObject* store = CScriptObject::Alloc((uint32_t)bound, VALUE_UNDEFINED, OBJKIND_STRUCT);
    store->m_hint = (uint32_t)bound;
    for (int i = 0; i < argc; ++i) {
        RValue* cell = store->GetOrAddSlot(i);
        ValueCopy(cell, &args[i]);
        cell->flags = 7;
    }
    RValue sv;
    sv.obj = store;
    sv.flags = 0;
    sv.kind = VALUE_OBJECT;
    // The store must sit in member 1, where ElementStore and StructHook_Delete look for it.
    RValue* storeCell = a->GetOrAddSlot(1);
    ValueCopy(storeCell, &sv);
    if (method) {
        RValue callee;
        callee.obj = method;
        callee.flags = 6;
        callee.kind = VALUE_OBJECT;
        NearestDefine(a)(a, "callee", &callee, false);
    }
}

int ArgumentsHook_GetOwn(CScriptObject* object, RValue* out, const char* name)
{
    OwnerStack_Push(nullptr);
    struct Pop { ~Pop() { OwnerStack_Pop(); } } pop;
    CScriptObject* store = ElementStore(object);
    if (store && IsDigits(name)) {
        errno = 0;
        const long long index = std::strtoll(name, nullptr, 10);
        // With m_hint 3, "2" is an element, while "3" falls through to the ordinary member lookup
        // below, and so does a number that overflows strtoll.
        if (!errno && index < (long long)store->m_hint) {
            // Elements the call did not pass read as the store's default kind.
            *out = RValue_Undefined();
            if (RValue* e = store->FindOwnSlot((int)index)) ValueInitCopy(out, e);
            return 0;
        }
    }
    return StructHook_GetOwn(object, out, name);
}

void Arguments_Put(CScriptObject* object, const RValue* d, const char* name)
{
    CScriptObject* store = ElementStore(object);
    if (store && IsDigits(name)) {
        errno = 0;
        const long long index = std::strtoll(name, nullptr, 10);
        // An index above INT32_MAX would not survive the cast to int for the slot number, so that
        // write is dropped quietly.
        if (errno || index > INT32_MAX) return;
        OwnerStack_Push(store);
        struct Pop { ~Pop() { OwnerStack_Pop(); } } pop;
        // The bound is not tested and the length stays: a write past the
        // arguments adds an element that "length" does not count.
        RValue* cell = store->GetOrAddSlot((int)index);
        ValueCopy(cell, d);
        cell->flags = d->flags;
        return;
    }
    RValue copy = *d;
    NearestDefine(object)(object, name, &copy, false);
}

void Object_Get(CScriptObject* object, RValue* out, const char* name)
{
    RValue found;
    Object_GetProperty(object, &found, name);
    // The getter sits in member 0 and runs with the object that was asked, not with the prototype
    // that holds the accessor. Without a getter the answer is undefined and no script code runs.
    if (IsPropertyObject(&found)) {
        RValue* getter = found.obj->FindOwnSlot(0);
        *out = RValue_Undefined();
        if (!getter || getter->Kind() == VALUE_UNDEFINED || getter->kind == VALUE_UNSET) return;
        ScriptProperty_Get(reinterpret_cast<CInstance*>(object), out, &found);
        return;
    }
    // Unset is handed on as it is, so the caller can tell a missing member from one that holds
    // undefined. Other values are copied with ValueInitCopy and are the caller's to free.
    if (found.kind == VALUE_UNSET) { *out = found; return; }
    ValueInitCopy(out, &found);
}

bool RValue_SameValue(const RValue* a, const RValue* b)
{
    const uint32_t ka = a->Kind(), kb = b->Kind();
    // Kinds are compared before values, so an int32 5 and a number 5.0 are not the same value.
    if (ka != kb || ka > 15) return false;
    switch (ka) {
    case VALUE_NUMBER: case VALUE_INT32: case VALUE_INT64: case VALUE_REF: {
        auto asDouble = [](const RValue* v) {
            switch (v->Kind()) {
            case VALUE_INT32: return (double)v->i32;
            case VALUE_INT64: return (double)v->i64;
            case VALUE_REF: return (double)v->i64;
            default: return v->real;
            }
        };
        // This is the plain == of doubles: NaN differs from itself, and 0 equals -0.
        return asDouble(a) == asDouble(b);
    }
    case VALUE_STRING: {
        const char* ta = RValue_StringText(a);
        const char* tb = RValue_StringText(b);
        return std::strcmp(ta ? ta : "", tb ? tb : "") == 0;
    }
    case VALUE_UNDEFINED: case VALUE_NULL: return true;
    case VALUE_OBJECT: return a->obj == b->obj;
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Conversions

int F_JS_ToPrimitive(RValue* out, const RValue* value, int hint)
{
    const uint32_t k = value->Kind();
    // Primitives come back as a copy that the caller frees. Objects go on to Object_DefaultValue,
    // and an object value with a null pointer raises the error below.
    if (IsPrimitiveKind(k)) {
        ValueInitCopy(out, value);
        return CONVERT_DONE;
    }
    if (k == VALUE_OBJECT && value->obj) return Object_DefaultValue(value->obj, out, hint);
    Error_Raise("unhandled type for F_JS_ToPrimitive (%d)", (int)k);
    return CONVERT_FAILED;
}

int Object_DefaultValue(CScriptObject* object, RValue* out, int hint)
{
    const bool isDate = object->m_className && std::strcmp(object->m_className, "Date") == 0;
    // Hint 1 asks for text, and 0, 7 and 10 put valueOf first for every class. With other hints
    // only a Date starts with toString.
    const bool stringFirst = hint == 1 || (hint != 0 && hint != 7 && hint != 10 && isDate);
    // The two orders are not mirror images: toString falls back to valueOf, but valueOf has no
    // second choice and ends in NaN below.
    const char* names[2] = {stringFirst ? "toString" : "valueOf", stringFirst ? "valueOf" : nullptr};
    for (const char* name : names) {
        if (!name) break;
        RValue prop = RValue_Undefined();
        Object_Get(object, &prop, name);
        const uint32_t pk = prop.Kind();
        if (RValue_IsMethod(&prop)) {
            RValue result = RValue_Undefined();
            int r = Method_CallValue(reinterpret_cast<CInstance*>(object), reinterpret_cast<CInstance*>(object), &result,
                                     &prop, 0, nullptr);
            ValueFree(&prop);
            // A result of 2 means an exception is under way, so the conversion stops at once and
            // passes that on without trying the next name.
            if (r == 2) { ValueFree(&result); return CONVERT_UNWINDING; }
            // Only a primitive ends the search, and its ownership moves to out. A method that
            // returns a struct has its result freed and the next name is tried.
            if (IsPrimitiveKind(result.Kind())) {
                *out = result;
                return CONVERT_DONE;
            }
            ValueFree(&result);
            continue;
        }
        if (prop.kind != VALUE_UNSET && !IsPrimitiveKind(pk) && pk != VALUE_OBJECT) {
            ValueFree(&prop);
            Error_Raise("unhandled type for JS_IsCallable %d", (int)pk);
            return CONVERT_FAILED;
        }
        if (prop.kind != VALUE_UNSET) ValueFree(&prop);
    }
    // A number was wanted and valueOf gave nothing usable, so the answer is NaN and counts as
    // done. In the toString order the same situation is a failure.
    if (!stringFirst) {
        *out = RValue_Number(NAN);
        return CONVERT_DONE;
    }
    return CONVERT_FAILED;
}

bool IsUnicodeWhiteSpace(uint32_t c)
{
    if (c == 32 || (c >= 9 && c <= 13) || c == 160 || c == 0x2028) return true;
    // Low code points are settled by the list above. Without this return, control codes such as 1
    // would reach the category test, whose range takes in control characters.
    if (c <= 160) return false;
    const int cat = (int)utf8proc_category((utf8proc_int32_t)c);
    return cat == 7 || (cat >= 23 && cat <= 29);
}

namespace {
// Skips white space (UTF-8 code points); returns the first other byte.
const char* SkipBlank(const char* p)
{
    for (;;) {
        utf8proc_int32_t cp;
        const utf8proc_ssize_t n = utf8proc_iterate((const utf8proc_uint8_t*)p, -1, &cp);
        // A broken UTF-8 sequence gives a negative n and ends the skipping like any other
        // character. The end of the text is tested by itself, so p does not move past the
        // terminator.
        if (n <= 0 || cp == 0 || !IsUnicodeWhiteSpace((uint32_t)cp)) return p;
        p += n;
    }
}
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

int RValue_ParseNumber(RValue* out, const RValue* value, bool int64Mode)
{
    switch (value->Kind()) {
    // A bool keeps its value in the real field, so true becomes 1 and false 0.
    case VALUE_NUMBER: case VALUE_BOOL:
        *out = RValue_Number(value->real);
        return CONVERT_DONE;
    case VALUE_STRING: {
        const char* text = RValue_StringText(value);
        const char* p = SkipBlank(text ? text : "");
        // An empty text, or one of white space only, is the number 0 and not NaN.
        if (!*p) { *out = RValue_Number(0); return CONVERT_DONE; }
        double result = NAN;
        bool asInt64 = false;
        int64_t i64 = 0;
        const char* end = p;
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            end = p + 2;
            if (HexDigit(*end) >= 0) {
                uint64_t acc = 0;
                while (HexDigit(*end) >= 0) acc = acc * 16 + (uint64_t)HexDigit(*end++);
                i64 = (int64_t)acc;
                // Above INT32_MAX the result turns into an int64: "0x7FFFFFFF" gives the number
                // 2147483647, "0x80000000" the int64 2147483648. Sixteen digits of F fill the 64
                // bits and come out as -1.
                if (int64Mode || acc > (uint64_t)INT32_MAX) asInt64 = true;
                else result = (double)acc;
            } else {
                *out = RValue_Number(NAN);
                return CONVERT_DONE;
            }
        } else if (std::strncmp(p, "+Infinity", 9) == 0) { result = INFINITY; end = p + 9; }
        else if (std::strncmp(p, "-Infinity", 9) == 0) { result = -INFINITY; end = p + 9; }
        else if (std::strncmp(p, "Infinity", 8) == 0) { result = INFINITY; end = p + 8; }
        else if (*p == '+' || *p == '-' || *p == '.' || (*p >= '0' && *p <= '9')) {
            char* e = nullptr;
            result = std::strtod(p, &e);
            end = e;
            // Strtod leaves its end pointer at the start when nothing could be read, as for a lone
            // "+" or ".".
            if (end == p) { *out = RValue_Number(NAN); return CONVERT_DONE; }
        } else {
            *out = RValue_Number(NAN);
            return CONVERT_DONE;
        }
        // Only white space may follow the number, so "12 " gives 12 and "12px" gives NaN.
        if (*SkipBlank(end)) { *out = RValue_Number(NAN); return CONVERT_DONE; }
        *out = asInt64 ? RValue_Int64(i64) : RValue_Number(result);
        return CONVERT_DONE;
    }
    case VALUE_UNDEFINED:
        *out = RValue_Number(NAN);
        return CONVERT_DONE;
    case VALUE_OBJECT: {
        CScriptObject* o = value->obj;
        if (o && o->m_kind == OBJKIND_INSTANCE) {
            *out = RValue_Number((double)Object_InstanceId(o));
            return CONVERT_DONE;
        }
        RValue prim = RValue_Undefined();
        // Hint 0 tries valueOf only, so a struct without a usable valueOf comes back as NaN and
        // that becomes the number.
        int r = F_JS_ToPrimitive(&prim, value, 0);
        if (r != CONVERT_DONE) return r;
        if (prim.Kind() == VALUE_OBJECT) { ValueFree(&prim); return CONVERT_FAILED; }
        // The second call sees a primitive, so it goes no deeper. The intermediate value is ours
        // and is freed after it was read.
        r = RValue_ParseNumber(out, &prim, int64Mode);
        ValueFree(&prim);
        return r;
    }
    // Only the low 32 bits of the payload are read, as a signed number, so whatever a reference
    // keeps in the upper half does not reach the result.
    case VALUE_INT32: case VALUE_REF:
        *out = RValue_Number((double)(int32_t)(uint32_t)value->i64);
        return CONVERT_DONE;
    case VALUE_INT64:
        *out = RValue_Number((double)value->i64);
        return CONVERT_DONE;
    case VALUE_NULL:
        *out = RValue_Number(0);
        return CONVERT_DONE;
    default:
        return CONVERT_DONE;
    }
}

int ValueToString(RValue* out, const RValue* value)
{
    *out = RValue_Unset();
    const char* text = nullptr;
    char buf[NUMBER_TEXT_MAX];
    switch (value->Kind()) {
    case VALUE_STRING:
        ValueInitCopy(out, value);
        return CONVERT_DONE;
    case VALUE_NUMBER: case VALUE_INT32: case VALUE_INT64: case VALUE_REF: {
        // Integer kinds give their integer text: reading their payload as a
        // double would print the bits of the integer, not its value.
        double d = value->real;
        if (value->Kind() == VALUE_INT32) d = (double)value->i32;
        else if (value->Kind() == VALUE_INT64) d = (double)value->i64;
        else if (value->Kind() == VALUE_REF) d = (double)RValue_RefIndex(value);
        Number_ToShortestText(d, buf);
        text = buf;
        break;
    }
    case VALUE_UNDEFINED: text = "undefined"; break;
    case VALUE_NULL: text = "null"; break;
    case VALUE_BOOL: text = value->real != 0.0 ? "true" : "false"; break;
    case VALUE_OBJECT: {
        RValue prim = RValue_Undefined();
        // Hint 1 tries toString first and valueOf next. If the conversion fails or an exception is
        // under way, out stays unset and the caller has to look at the result code.
        int r = F_JS_ToPrimitive(&prim, value, 1);
        if (r != CONVERT_DONE) return r;
        if (prim.Kind() == VALUE_OBJECT) { ValueFree(&prim); return CONVERT_FAILED; }
        r = ValueToString(out, &prim);
        ValueFree(&prim);
        return r;
    }
    default: text = "[[unknown]]"; break;
    }
    NewString(out, text);
    return CONVERT_DONE;
}

// ---------------------------------------------------------------------------
// Error structs

void ErrorObject_Create(const char* name, RValue* result, const RValue* message)
{
    Script_CheckMainThread("ErrorObject_Create");
    CScriptObject* e = CScriptObject::Alloc(0, VALUE_UNSET, OBJKIND_STRUCT);
    e->m_flags |= OBJFLAG_EXTENSIBLE;
    e->m_className = "Error";
    // The struct gets its three hooks directly, because it is built with Alloc and no prototype is
    // set on it here that could supply them.
    e->m_getOwn = StructHook_GetOwn;
    e->m_deleteProperty = StructHook_Delete;
    e->m_defineOwn = StructHook_DefineOwn;
    RValue text = RValue_Undefined();
    if (message) ValueToString(&text, message);
    // The text pointer belongs to the converted value, so that value is freed only after the
    // message member is stored. A message that could not be converted becomes the empty text.
    const char* mt = text.Kind() == VALUE_STRING ? RValue_StringText(&text) : nullptr;
    e->SetMemberString("message", mt ? mt : "");
    ValueFree(&text);
    e->SetMemberString("name", name ? name : "Error");
    e->SetMemberString("callstack", "");
    CScriptObject* proto = CScriptObject::Alloc(0, VALUE_UNSET, OBJKIND_STRUCT);
    proto->m_flags |= OBJFLAG_EXTENSIBLE;
    proto->m_className = "struct";
    proto->m_prototype = StructPrototype_Create();
    RValue back;
    back.obj = e;
    back.flags = 0;
    back.kind = VALUE_OBJECT;
    proto->SetMember("constructor", &back, 6);
    // Member 0 is where Function_HasInstance looks for a prototype. The error points to proto
    // there and proto points back through "constructor", so the two form a cycle.
    RValue* m0 = e->GetOrAddSlot(0);
    RValue pv;
    pv.obj = proto;
    pv.flags = 6;
    pv.kind = VALUE_OBJECT;
    ValueCopy(m0, &pv);
    m0->flags = 6;
    // The old result is released only here, after the message has been read, so both may be the
    // same value.
    ValueFree(result);
    result->obj = e;
    result->flags = 0;
    result->kind = VALUE_OBJECT;
}

void ReferenceError(const char* message)
{
    RValue msg;
    NewString(&msg, message);
    RValue err = RValue_Undefined();
    ErrorObject_Create("ReferenceError", &err, &msg);
    ValueFree(&msg);
    // The exception is built while err still holds the struct, and the local values are released
    // before the throw. This function does not return, so callers may rely on the code after it
    // being skipped.
    QVKVLException e(err);
    ValueFree(&err);
    throw e;
}

// ---------------------------------------------------------------------------
// Struct text

namespace {
void AppendMemberValue(std::string& s, const RValue* cell, CScriptObject* self)
{
    RValue v = RValue_Undefined();
    if (cell->Kind() == VALUE_UNDEFINED) { s += "undefined"; return; }
    // Reading through the property layer with self as the instance lets an accessor show the value
    // for the struct being printed, even if it was found on a prototype.
    RValue_ReadProperty(&v, cell, reinterpret_cast<CInstance*>(self), ARRAY_INDEX_NONE);
    if (v.Kind() == VALUE_NUMBER) {
        // Numbers inside a struct's text read back exactly.
        char buf[NUMBER_TEXT_MAX];
        Number_ToShortestText(v.real, buf);
        s += buf;
    } else {
        char* cursor = nullptr;
        char* base = nullptr;
        int cap = 0;
        // The guard frees the text buffer and the value when the branch ends, including when the
        // conversion throws.
        struct Free { char** b; RValue* v; ~Free() { MemMgr_Free(*b); ValueFree(v); } } guard{&base, &v};
        RValue_ToText(&cursor, &base, &cap, &v);
        if (base) s += base;
    }
}

void AppendMembers(std::string& s, CScriptObject* object, CScriptObject* self, bool accessorsOnly, bool* first)
{
    SlotMap* map = object->m_members;
    if (!map) return;
    for (int i = 0; i < map->capacity; ++i) {
        const SlotMapEntry& e = map->entries[i];
        if (!e.hash || !e.cell) continue;
        const RValue* cell = e.cell;
        // Deleted members keep their map entry with an unset cell, so they have to be left out
        // here.
        if (cell->kind == VALUE_UNSET || e.id == 99999) continue;
        const char* name = Variable_GetName(e.id);
        if (!name || std::strncmp(name, "@@", 2) == 0) continue;
        // On prototypes only accessors are shown, which keeps shared methods such as toString out
        // of the text.
        if (accessorsOnly && !RValue_IsAccessorObject(cell)) continue;
        // The flag is shared by the calls for the struct and its prototypes, so the separator also
        // falls between members of different maps.
        if (!*first) s += ", ";
        *first = false;
        s += name;
        s += " : ";
        AppendMemberValue(s, cell, self);
    }
}
} // namespace

void Struct_ToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)other; (void)argc; (void)args;
    CScriptObject* o = reinterpret_cast<CScriptObject*>(self);
    // Members 1 and 2.5 named x and y give "{ x : 1, y : 2.5 }". Without members, or with a null
    // self, the two halves meet as "{  }" with two spaces.
    std::string s = "{ ";
    if (o) {
        bool first = true;
        // The counter shows how deep struct texts are nested, since a member may itself be a
        // struct. Its destructor lowers it when a getter throws.
        ++g_ScriptState.toTextNesting;
        struct Nest { ~Nest() { --g_ScriptState.toTextNesting; } } nest;
        AppendMembers(s, o, o, false, &first);
        for (CScriptObject* p = o->m_prototype; p; p = p->m_prototype) AppendMembers(s, p, o, true, &first);
    }
    s += " }";
    ValueFree(&result);
    NewString(&result, s.c_str());
}

// ---------------------------------------------------------------------------

CScriptObject* StructPrototype_Create()
{
    if (s_RootPrototype) return s_RootPrototype;
    CScriptObject* p = CScriptObject::Alloc(0, VALUE_UNSET, OBJKIND_PROTOTYPE);
    p->m_flags |= OBJFLAG_EXTENSIBLE;
    p->m_className = "struct";
    p->m_getOwn = StructHook_GetOwn;
    p->m_deleteProperty = StructHook_Delete;
    p->m_defineOwn = StructHook_DefineOwn;
    // The pointer is set before the steps below, so a call back into this function from them gets
    // this object and does not build a second root.
    s_RootPrototype = p;
    // Every struct's prototype chain ends here; nothing in the graph owns it.
    GCRoots_Add(p);
    CScriptMethod* ts = Function_CreateNative(Struct_ToString, 0);
    // Structs inherit this method, so Object_DefaultValue finds a toString for them unless a
    // nearer object on the chain has its own.
    p->SetMemberObject("toString", ts, 6);
    return p;
}

void Struct_Create(RValue* result)
{
    // The new struct is made before the old value is released, and result is then overwritten
    // without taking a further reference.
    CScriptObject* o = Struct_New();
    ValueFree(result);
    result->obj = o;
    result->flags = 0;
    result->kind = VALUE_OBJECT;
}

// The text of a struct calls its toString method: on the method's bound
// struct when it has one, else on the struct itself.
void Property_CallToString(RValue* result, CScriptObject* method, CScriptObject* object)
{
    if (!method || method->m_kind != OBJKIND_METHOD) return;
    auto* m = static_cast<CScriptMethod*>(method);
    CScriptObject* bound = Method_BoundSelf(m);
    // Only self depends on the binding. The struct whose text is wanted is passed as other in both
    // cases, so a bound method can still reach it.
    CScriptObject* self = bound ? bound : object;
    Method_Call(reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(object), result, m, 0, nullptr);
}

void Property_Init()
{
    // The plain hooks are published in the shared script state, so these pointers have to be set
    // before other code reads them from there.
    g_ScriptState.plainStructGetOwn = StructHook_GetOwn;
    g_ScriptState.plainStructDelete = StructHook_Delete;
    g_ScriptState.plainStructDefineOwn = StructHook_DefineOwn;
}

// Only the pointer is cleared; the object is not freed here. The next StructPrototype_Create
// builds and roots a new one, and structs made before that still point to the old root.
void StructPrototype_Forget() { s_RootPrototype = nullptr; }
