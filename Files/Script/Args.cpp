// Typed access to built-in arguments, and the per-frame scratch arena.
#include "Files/Script/Args.h"
#include "Files/Script/Convert.h"
#include "Files/Script/Method.h"
#include "Files/Script/NumberConvert.h"
#include "Files/Script/Object.h"
#include "Files/Script/Error.h"
#include "Platform/MemoryManager.h"
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Turns one RValue of a built-in's argument list into a C++ value, choosing the conversion by the
// value's kind and raising an error that names the running function when the kind does not fit.
// The int32, uint32 and int64 getters share IntOf, and numeric strings pass through
// ParseNumberText, whose result is then read like an ordinary argument. After raising, a getter
// still returns a fallback such as 0, -1 or null, because raising can return when errors are
// suppressed. Text and method values made on the way live in the scratch arena, a lock-guarded
// chain of chunks, and are valid until ScratchArena_FreeAll.
static inline const char* FunctionName()
{
    return (g_CurrentFunction && g_CurrentFunction->name) ? g_CurrentFunction->name : "Unknown Function";
}


// Number text of an argument string: leading blanks skipped, "0x"/"0X"
// hexadecimal (an int64 when it does not fit 32 bits or in int64 mode),
// "Infinity" with an optional sign, otherwise a C-library decimal conversion;
// only blanks may follow, anything else gives NaN.
static RValue ParseNumberText(const char* text, bool int64Mode)
{
    const char* p = text;
    while (std::isspace((unsigned char)*p)) ++p;
    // Empty or all-blank text is 0, not NaN.
    if (!*p) return RValue_Number(0.0);
    const double nan = std::nan("");
    RValue result;
    const char* end = p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        const char* d = p + 2;
        if (!std::isxdigit((unsigned char)*d)) return RValue_Number(nan);
        uint64_t v = 0;
        while (std::isxdigit((unsigned char)*d)) {
            const char c = *d++;
            v = v * 16 + (uint64_t)(c <= '9' ? c - '0' : (std::tolower(c) - 'a' + 10));
        }
        end = d;
        const int64_t s = (int64_t)v;
        // "0x7FFFFFFF" stays a plain number outside int64 mode, while "0x80000000" is 2147483648,
        // past INT32_MAX, and becomes an int64.
        if (int64Mode || s < INT32_MIN || s > INT32_MAX) result = RValue_Int64(s);
        else result = RValue_Number((double)s);
    } else if (std::strncmp(p, "+Infinity", 9) == 0) { result = RValue_Number(INFINITY); end = p + 9; }
    else if (std::strncmp(p, "-Infinity", 9) == 0) { result = RValue_Number(-INFINITY); end = p + 9; }
    else if (std::strncmp(p, "Infinity", 8) == 0) { result = RValue_Number(INFINITY); end = p + 8; }
    else if (*p == '+' || *p == '-' || *p == '.' || std::isdigit((unsigned char)*p)) {
        char* e = nullptr;
        result = RValue_Number(std::strtod(p, &e));
        // A lone sign or point gets this far but gives strtod nothing to convert.
        if (e == p) return RValue_Number(nan);
        end = e;
    } else {
        return RValue_Number(nan);
    }
    while (std::isspace((unsigned char)*end)) ++end;
    // "12 " is 12, but "12px" stops at the p and gives NaN.
    if (*end) return RValue_Number(nan);
    return result;
}

// Only the first character decides: "12px" passes and later parses to NaN, while "-5" and " 5"
// fail here and end in the caller's type error.
static inline bool DigitString(const RValue* a)
{
    const char* t = RValue_StringText(a);
    return t && std::isdigit((unsigned char)t[0]);
}

// Int32 and ref values are read from the low half of i64 alone, with the sign restored: low bits
// 0xFFFFFFFF give -1.
static inline int32_t Low32(const RValue* a) { return (int32_t)(uint32_t)a->i64; }

// index counts from 0, the message from 1.
static void TypeError(int index, const RValue* a, const char* what)
{
    Error_Raise("%s argument %d incorrect type (%s) expecting a %s", FunctionName(), index + 1, RValue_KindName(a), what);
}

double Arg_GetReal(const RValue* args, int index)
{
    const RValue* a = &args[index];
    switch (a->kind & VALUE_KIND_MASK) {
    case VALUE_NUMBER: case VALUE_BOOL: return a->real;
    case VALUE_STRING:
        // The parsed value is a number or an int64, so this call goes one level deep and cannot
        // reach the type error, which would name argument 1.
        if (DigitString(a)) { RValue n = ParseNumberText(RValue_StringText(a), false); return Arg_GetReal(&n, 0); }
        break;
    case VALUE_INT32: case VALUE_REF: return Low32(a);
    case VALUE_INT64: return (double)a->i64;
    default: break;
    }
    TypeError(index, a, "Number (QVGR)");
    return 0.0;
}

float Arg_GetFloat(const RValue* args, int index)
{
    const RValue* a = &args[index];
    switch (a->kind & VALUE_KIND_MASK) {
    case VALUE_NUMBER: case VALUE_BOOL: return (float)a->real;
    case VALUE_STRING: {
        const char* t = RValue_StringText(a);
        // Unlike Arg_GetReal, this also takes a minus sign directly before a digit, so "-5" gives
        // -5.
        if (t && (std::isdigit((unsigned char)t[0]) || (t[0] == '-' && std::isdigit((unsigned char)t[1])))) {
            RValue n = ParseNumberText(t, false);
            return Arg_GetFloat(&n, 0);
        }
        break;
    }
    case VALUE_OBJECT:
        // An instance stands for its id; other objects fall through to the type error.
        if (RValue_IsInstance(a)) return (float)Object_InstanceId(a->obj);
        break;
    case VALUE_INT32: case VALUE_REF: return (float)Low32(a);
    case VALUE_INT64: return (float)a->i64;
    default: break;
    }
    TypeError(index, a, "Number (QVGF)");
    return 0.0f;
}

// Returns false with *out unset when the kind does not fit, so that each getter can raise its own
// message. int64Mode matters for hexadecimal strings only: decimal text goes through a double in
// either mode.
static bool IntOf(const RValue* a, bool int64Mode, int64_t* out)
{
    switch (a->kind & VALUE_KIND_MASK) {
    case VALUE_NUMBER: case VALUE_BOOL: *out = Number_TruncToInt64(a->real); return true;
    case VALUE_STRING:
        if (DigitString(a)) {
            RValue n = ParseNumberText(RValue_StringText(a), int64Mode);
            return IntOf(&n, int64Mode, out);
        }
        return false;
    case VALUE_OBJECT:
        if (RValue_IsInstance(a)) { *out = Object_InstanceId(a->obj); return true; }
        return false;
    case VALUE_INT32: case VALUE_REF: *out = Low32(a); return true;
    case VALUE_INT64: *out = a->i64; return true;
    default: return false;
    }
}

int32_t Arg_GetInt32(const RValue* args, int index)
{
    int64_t v;
    // Keeps the low 32 bits rather than clamping: an int64 of 4294967297 gives 1.
    if (IntOf(&args[index], false, &v)) return (int32_t)(uint32_t)(uint64_t)v;
    TypeError(index, &args[index], "Number (QVGI32)");
    return 0;
}

uint32_t Arg_GetUInt32(const RValue* args, int index)
{
    const RValue* a = &args[index];
    const uint32_t k = a->kind & VALUE_KIND_MASK;
    // Numbers and bools have their own conversion; the other kinds wrap, so an int32 of -1 gives
    // 4294967295.
    if (k == VALUE_NUMBER || k == VALUE_BOOL) return Number_ToUInt32(a->real);
    int64_t v;
    if (IntOf(a, false, &v)) return (uint32_t)(uint64_t)v;
    TypeError(index, a, "Number (QVGU32)");
    return 0;
}

int64_t Arg_GetInt64(const RValue* args, int index)
{
    int64_t v;
    if (IntOf(&args[index], true, &v)) return v;
    TypeError(index, &args[index], "Number");
    return 0;
}

// Narrower than the other integer getters: strings, bools and objects are type errors, and the
// fallback is -1 rather than 0.
int64_t Arg_GetPtrOrInt(const RValue* args, int index)
{
    const RValue* a = &args[index];
    switch (a->kind & VALUE_KIND_MASK) {
    case VALUE_NUMBER: return Number_TruncToInt64(a->real);
    case VALUE_PTR: case VALUE_INT64: return a->i64;
    case VALUE_INT32: case VALUE_REF: return Low32(a);
    default: break;
    }
    TypeError(index, a, "Number or Pointer");
    return -1;
}

void* Arg_GetPointer(const RValue* args, int index)
{
    const RValue* a = &args[index];
    if ((a->kind & VALUE_KIND_MASK) == VALUE_PTR) return a->ptr;
    TypeError(index, a, "Pointer");
    return nullptr;
}

// The threshold depends on the kind: a number must exceed 0.5, so 0.5 is false, and an integer
// must be positive, so -1 is false. Strings and arrays are type errors.
bool Arg_GetBool(const RValue* args, int index)
{
    const RValue* a = &args[index];
    switch (a->kind & VALUE_KIND_MASK) {
    case VALUE_NUMBER: return a->real > 0.5;
    case VALUE_BOOL: return a->real != 0.0;   // NaN counts as true
    case VALUE_PTR: case VALUE_OBJECT: return a->ptr != nullptr;
    case VALUE_INT32: case VALUE_REF: return Low32(a) > 0;
    case VALUE_INT64: return a->i64 > 0;
    case VALUE_UNDEFINED: return false;
    default: break;
    }
    TypeError(index, a, "Boolean (QVGB)");
    return false;
}

// A string gives its own text, with null turned into "". The other listed kinds are written to a
// temporary buffer and copied to the arena, so the caller frees nothing but must not keep the
// pointer past ScratchArena_FreeAll.
const char* Arg_GetString(const RValue* args, int index)
{
    const RValue* a = &args[index];
    switch (a->kind & VALUE_KIND_MASK) {
    case VALUE_STRING: {
        const char* t = RValue_StringText(a);
        return t ? t : "";
    }
    case VALUE_NUMBER: case VALUE_ARRAY: case VALUE_PTR: case VALUE_UNDEFINED: case VALUE_OBJECT:
    case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL: case VALUE_REF: {
        char* base = (char*)MemoryManager_AllocFlag(16, __FILE__, __LINE__, false);
        if (!base) return "";
        base[0] = 0;
        char* cursor = base;
        int capacity = 16;
        // Holds the address of base, not its value: RValue_ToText gets &base and may replace the
        // buffer, and the destructor has to free whichever one is current on every way out.
        struct Free { char** p; ~Free() { MemMgr_Free(*p); } } freeBuffer{&base};
        RValue_ToText(&cursor, &base, &capacity, a);
        char* copy = ScratchArena_Alloc(capacity);
        if (!copy) return "";
        // cursor stands at the end of the text, so the extra byte is the terminator.
        std::memcpy(copy, base, (size_t)(cursor - base) + 1);
        return copy;
    }
    default: break;
    }
    TypeError(index, a, "String (QVGS)");
    return "";
}

CScriptObject* Arg_GetStruct(const RValue* args, int index)
{
    const RValue* a = &args[index];
    if (a->kind == VALUE_OBJECT && a->obj) {
        if (a->obj->m_kind != OBJKIND_INSTANCE) return a->obj;
        Error_Raise("%s argument %d cannot be an instance", FunctionName(), index + 1);
        return nullptr;
    }
    Error_Raise("%s argument %d incorrect type (%s) needs to be a struct", FunctionName(), index + 1, RValue_KindName(a));
    return nullptr;
}

ScriptArray* Arg_GetArray(const RValue* args, int index, bool forWriting)
{
    const RValue* a = &args[index];
    if ((a->kind & VALUE_KIND_MASK) != VALUE_ARRAY || !a->arr) {
        Error_Raise("%s :: argument %d is not an array", FunctionName(), index);
        return nullptr;
    }
    // Immutable arrays are refused only when the caller means to write; readers may pass false and
    // get them.
    if (forWriting && (a->arr->flags & ARRAY_FLAG_IMMUTABLE)) {
        Error_Raise("%s :: argument %d cannot be an immutable array", FunctionName(), index);
        return nullptr;
    }
    return a->arr;
}

// A method comes back as a pointer to the caller's own slot, so it lasts no longer than args. A
// function number or script ref is wrapped by F_Method into a new value in the arena, which lasts
// until ScratchArena_FreeAll. Null means an error was raised or memory ran out.
RValue* Arg_GetCallable(const RValue* args, int index, CInstance* self, CInstance* other)
{
    const RValue* a = &args[index];
    if (RValue_IsMethod(a)) return const_cast<RValue*>(a);
    const uint32_t k = a->kind & VALUE_KIND_MASK;
    bool callable = false;
    if (k == VALUE_NUMBER || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL) {
        // The number is only being tested here, so a failed conversion must not raise; the
        // previous setting is put back, since the caller may already be suppressing errors.
        const bool saved = g_Errors.suppressed;
        g_Errors.suppressed = true;
        const int32_t fn = RValue_ToInt32(a);
        g_Errors.suppressed = saved;
        callable = Function_IndexExists(fn);
    } else if (a->kind == VALUE_REF && RValue_RefTag(a) == REFTAG_SCRIPT) {
        callable = true;
    }
    if (callable) {
        RValue* result = (RValue*)ScratchArena_Alloc(sizeof(RValue));
        if (!result) return nullptr;
        *result = RValue_Undefined();
        RValue makeArgs[2] = {RValue_Undefined(), RValue_Number((double)RValue_ToInt32(a))};
        F_Method(*result, self, other, 2, makeArgs);
        return result;
    }
    Error_Raise("%s :: argument %d is neither a method or a function", FunctionName(), index);
    return nullptr;
}

// A ref must carry the wanted tag, while other kinds, numbers included, are taken as a bare index
// without any tag check. silent mutes the errors raised here, not those of Arg_GetInt32.
int32_t Arg_GetRefIndex(const RValue* args, int index, int tag, bool silent)
{
    const RValue* a = &args[index];
    const uint32_t k = a->kind & VALUE_KIND_MASK;
    if (k == VALUE_UNDEFINED || k == VALUE_OBJECT) {
        if (!silent)
            Error_Raise("%s argument %d incorrect type (%s) expecting a %s", FunctionName(), index + 1,
                        RValue_KindName(a), RefType_GetName(tag));
        return -1;
    }
    if (k == VALUE_REF) {
        if (RValue_RefTag(a) == tag) return RValue_RefIndex(a);
        if (!silent)
            Error_Raise("%s argument %d incorrect type (%s) expecting a %s", FunctionName(), index + 1,
                        RefType_GetName(RValue_RefTag(a)), RefType_GetName(tag));
        return -1;
    }
    return Arg_GetInt32(args, index);
}

void Arg_RaiseInvalidRef(int index, int tag, int32_t requested, int max)
{
    Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", FunctionName(), index + 1,
                RefType_GetName(tag), requested, max);
}

int32_t Arg_GetRefIndexChecked(const RValue* args, int index, int tag, int max, void* const* table, bool noCheck, bool silent)
{
    const int32_t idx = Arg_GetRefIndex(args, index, tag, silent);
    // With noCheck the index may be negative or past max, and the caller has to deal with it.
    if (noCheck) return idx;
    // The range test comes first so that table is read only at 0 to max - 1. A null entry counts
    // as missing; a null table skips that test.
    if (idx < 0 || idx >= max || (table && !table[idx])) {
        Arg_RaiseInvalidRef(index, tag, idx, max);
        // Reached only when errors are suppressed: never hand on a bad index.
        return -1;
    }
    return idx;
}

// ---------------------------------------------------------------------------
// Scratch arena: a chain of chunks, each a link to the previous chunk (16
// bytes, keeping the data 16-byte aligned for values) followed by its bytes.
static std::atomic_flag s_arenaLock = ATOMIC_FLAG_INIT;
// Newest chunk, the only one still allocated from; older ones are reached through the links for
// freeing. Head, cursor, bytes left and last size change together under s_arenaLock.
static char*   s_arenaHead = nullptr;
static char*   s_arenaCursor = nullptr;
static int64_t s_arenaLeft = 0;
constexpr int64_t kArenaFirstSize = 16384;
// Size the next chunk grows from, so the first one is 16384 * 3 / 2 = 24576 bytes and the next
// 36864.
static int64_t s_arenaLastSize = kArenaFirstSize;

// A spin lock that is not recursive: a thread that holds it and calls ScratchArena_Alloc or
// ScratchArena_FreeAll would spin forever.
void ScratchArena_Lock()
{
    while (s_arenaLock.test_and_set(std::memory_order_acquire)) __builtin_ia32_pause();
}
void ScratchArena_Unlock() { s_arenaLock.clear(std::memory_order_release); }

char* ScratchArena_Alloc(int n)
{
    if (n < 0) return nullptr;
    // Rounds up to a multiple of 16 so that the cursor stays aligned: 1 to 16 give 16, and 17
    // gives 32. Widening first keeps the addition from overflowing an int.
    const int64_t need = ((int64_t)n + 15) & ~(int64_t)15;
    ScratchArena_Lock();
    // A request must fit in one chunk. If the current one is too short, its remaining bytes are
    // given up until the arena is freed.
    if (s_arenaLeft < need) {
        int64_t size = s_arenaLastSize * 3 / 2;
        // A request beyond the normal growth sets the size itself: 40000 bytes as the first
        // request make a chunk of 60000.
        if (size < need) size = need * 3 / 2;
        if (size < 16) size = 16;
        char* chunk = (char*)MemoryManager_Alloc((uint64_t)size + 16, __FILE__, __LINE__, true);
        if (!chunk) {
            // Report only after the lock is left: the report may throw.
            ScratchArena_Unlock();
            MemoryManager_DumpUsage(nullptr, nullptr, false);
            Error_OutOfMemory((unsigned long long)size + 16);
            return nullptr;
        }
        *(char**)chunk = s_arenaHead;
        s_arenaHead = chunk;
        s_arenaCursor = chunk + 16;
        s_arenaLeft = size;
        s_arenaLastSize = size;
    }
    char* p = s_arenaCursor;
    s_arenaCursor += need;
    s_arenaLeft -= need;
    ScratchArena_Unlock();
    return p;
}

// Ends every pointer ScratchArena_Alloc has handed out, including results of Arg_GetString and
// Arg_GetCallable, so none may still be in use.
void ScratchArena_FreeAll()
{
    ScratchArena_Lock();
    while (s_arenaHead) {
        // The link lies inside the chunk, so it has to be read before the chunk is freed.
        char* prev = *(char**)s_arenaHead;
        MemMgr_Free(s_arenaHead);
        s_arenaHead = prev;
    }
    s_arenaCursor = nullptr;
    // With nothing left, the next nonzero request makes a new chunk instead of using the null
    // cursor.
    s_arenaLeft = 0;
    // Chunks grow within a frame only: each frame starts small again.
    s_arenaLastSize = kArenaFirstSize;
    ScratchArena_Unlock();
}
