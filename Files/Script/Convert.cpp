// Value conversions and texts.
#include "Files/Script/Convert.h"
#include "Files/Script/NumberConvert.h"
#include "Files/Script/VisitedSet.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Object.h"
#include "Files/Script/Property.h"
#include "Files/Script/Error.h"
#include "Files/Script/VarNames.h"
#include "Files/Host/Host.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

// Converts script values to text, numbers, booleans and hashes, and parses numbers out of text.
// RValue_ToText walks a value recursively and appends to a growing buffer, while a nesting count
// and a sorted list of addresses, shared by the whole process, decide on quotes and stop cycles.
// The RValue_To... conversions switch on the value's kind, pass strings to the String_Parse...
// functions and report unsuitable kinds through Error_Raise. CTextWriter is a separate
// printf-style collector that formats through one static buffer.
bool g_StrictNumberParse = true;
// In strict mode "12abc" is refused by the 64-bit and real parsers; otherwise it reads as 12.
// String_ParseInt32 ignores the setting and refuses it in both modes.
void Convert_SetStrictNumberParse(bool strict) { g_StrictNumberParse = strict; }

// ---------------------------------------------------------------------------
void TextBuffer_Append(char** cursor, char** base, int* capacity, const char* text)
{
    // Null counts as empty text, so even then the first call allocates a terminated buffer.
    if (!text) text = "";
    const size_t len = std::strlen(text);
    const int64_t used = *base ? (*cursor - *base) : 0;
    const int64_t needed = used + (int64_t)len + 1;
    if (*capacity < needed || !*base) {
        // Doubling keeps repeated appends cheap. Appending "abc" to an empty buffer needs 4 bytes
        // and allocates 5; "de" then needs 6, and the buffer grows to 10.
        int64_t grown = std::max<int64_t>((int64_t)*capacity * 2, needed + 1);
        if (grown > 0x7FFFFFFF) { Error_OutOfMemory((unsigned long long)grown); return; }
        char* p = (char*)MemoryManager_Realloc(*base, (uint64_t)grown, __FILE__, __LINE__, false);
        // When no memory is had, the buffer, cursor and capacity stay as they were and only this
        // text is lost.
        if (!p) return;
        *base = p;
        *cursor = p + used;
        *capacity = (int)grown;
        if (used == 0) **cursor = 0;
    }
    // The terminator is copied too, but the cursor stops on it, so the next append overwrites it.
    // The text must not lie inside this buffer, which may just have moved.
    std::memcpy(*cursor, text, len + 1);
    *cursor += len;
}

// Arrays and structs being printed: sorted addresses.
static std::vector<const void*>* s_visited;

static bool Visited(const void* p)
{
    // The binary search relies on the order that VisitedAdd keeps by inserting at the lower bound.
    return s_visited && std::binary_search(s_visited->begin(), s_visited->end(), p);
}
static void VisitedAdd(const void* p)
{
    if (!s_visited) { s_visited = new std::vector<const void*>(); s_visited->reserve(10); }
    s_visited->insert(std::lower_bound(s_visited->begin(), s_visited->end(), p), p);
}
static void VisitedRemove(const void* p)
{
    // Takes out one entry only, so an address added twice needs two removals. An address that is
    // not there is reported on the console and changes nothing.
    auto it = s_visited ? std::lower_bound(s_visited->begin(), s_visited->end(), p) : std::vector<const void*>::iterator();
    if (!s_visited || it == s_visited->end() || *it != p) { DebugConsole.Output("This should not happen\n"); return; }
    s_visited->erase(it);
}

bool VisitedSet_Contains(const void* p) { return Visited(p); }
void VisitedSet_Insert(const void* p) { VisitedAdd(p); }
void VisitedSet_Remove(const void* p) { VisitedRemove(p); }

// Keeps the nesting level and the visited set right when a getter or a
// toString raises a script exception in the middle of printing.
struct ToTextScope {
    // Null raises the nesting level without recording an address; the recursion warnings use it
    // that way.
    const void* entry;
    explicit ToTextScope(const void* p) : entry(p) { ++g_ScriptState.toTextNesting; if (p) VisitedAdd(p); }
    ~ToTextScope() { if (entry) VisitedRemove(entry); --g_ScriptState.toTextNesting; }
};


static void StructToText(char** cursor, char** base, int* capacity, CScriptObject* object)
{
    // Without a toString member anywhere along the prototype chain the struct adds no text at all.
    const int slot = Variable_FindSlot("toString");
    if (slot < 0) return;
    RValue* member = nullptr;
    // The struct's own member comes first, then the nearest prototype's.
    for (CScriptObject* o = object; o && !member; o = o->m_prototype) member = o->FindOwnSlot(slot);
    if (!member) return;
    // A toString that holds a plain value is ignored silently. Arrays, pointers and objects that
    // are not methods go on to the error at the end.
    switch (member->kind & VALUE_KIND_MASK) {
    case VALUE_NUMBER: case VALUE_STRING: case VALUE_UNDEFINED: case VALUE_INT32: case VALUE_INT64:
    case VALUE_NULL: case VALUE_BOOL: case VALUE_REF: case VALUE_UNSET:
        return;
    case VALUE_OBJECT:
        if (RValue_IsMethod(member)) {
            RValue result = RValue_Undefined();
            // Frees the result and puts the nesting level back even when the script method raises
            // an exception.
            struct Guard {
                RValue* r; int nesting;
                ~Guard() { ValueFree(r); g_ScriptState.toTextNesting = nesting; }
            } guard{&result, g_ScriptState.toTextNesting};
            // At level 0, strings the method converts come out without quotes, as at top level.
            // The visited list is kept, so a method that prints its own struct still meets the
            // recursion warning.
            g_ScriptState.toTextNesting = 0;
            Property_CallToString(&result, member->obj, object);
            g_ScriptState.toTextNesting = guard.nesting;
            // The text goes straight to the buffer, so it gets no quotes even inside an array. A
            // result that is not a string is dropped.
            if ((result.kind & VALUE_KIND_MASK) == VALUE_STRING && RValue_StringText(&result))
                TextBuffer_Append(cursor, base, capacity, RValue_StringText(&result));
            return;
        }
        break;
    default:
        break;
    }
    Error_Raise("unhandled type for JS_IsCallable %d", (int)(member->kind & VALUE_KIND_MASK));
}

void RValue_ToText(char** cursor, char** base, int* capacity, const RValue* value)
{
    // The longest "%.2f" text of a double is a sign, 309 digits, a point and two decimals, which
    // fits. Long asset names are cut by snprintf.
    char buf[512];
    switch (value->kind & VALUE_KIND_MASK) {
    case VALUE_NUMBER: {
        // Whole numbers that fit 64 bits print without decimals, others with two: 3.0 gives "3",
        // 2.5 gives "2.50". The range test stands before the cast, because casting a double
        // outside the range is undefined.
        const double d = value->real;
        if (std::isnan(d)) TextBuffer_Append(cursor, base, capacity, "NaN");
        else if (std::isinf(d)) TextBuffer_Append(cursor, base, capacity, d < 0 ? "-inf" : "inf");
        else if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == (double)(int64_t)d) {
            std::snprintf(buf, sizeof buf, "%lld", (long long)(int64_t)d);
            TextBuffer_Append(cursor, base, capacity, buf);
        } else {
            std::snprintf(buf, sizeof buf, "%.2f", d);
            TextBuffer_Append(cursor, base, capacity, buf);
        }
        break;
    }
    case VALUE_STRING: {
        const char* text = RValue_StringText(value);
        if (!text) break;
        // Strings are quoted only inside a container: an array of "a" and 1 prints as [ "a",1 ],
        // while "a" alone prints bare. Quotes within the text are not escaped.
        if (g_ScriptState.toTextNesting > 0) TextBuffer_Append(cursor, base, capacity, "\"");
        TextBuffer_Append(cursor, base, capacity, text);
        if (g_ScriptState.toTextNesting > 0) TextBuffer_Append(cursor, base, capacity, "\"");
        break;
    }
    case VALUE_ARRAY: {
        ScriptArray* a = value->arr;
        if (!a || Visited(a)) {
            ToTextScope scope(nullptr);
            TextBuffer_Append(cursor, base, capacity, "\"Warning: recursive array found\"");
            break;
        }
        // The address stays listed only while its elements print. An array that occurs twice side
        // by side is printed twice; only one nested in itself gives the warning.
        ToTextScope scope(a);
        TextBuffer_Append(cursor, base, capacity, "[ ");
        for (int i = 0; i < a->length; ++i) {
            if (i > 0) TextBuffer_Append(cursor, base, capacity, ",");
            RValue element = RValue_Undefined();
            RValue_ArrayGet(&element, const_cast<RValue*>(value), nullptr, i, false, false);
            // Frees the element on each round, also when printing it raises an exception.
            struct Guard { RValue* v; ~Guard() { ValueFree(v); } } guard{&element};
            RValue_ToText(cursor, base, capacity, &element);
        }
        TextBuffer_Append(cursor, base, capacity, " ]");
        break;
    }
    case VALUE_PTR:
        if (!value->ptr) TextBuffer_Append(cursor, base, capacity, "null");
        else { std::snprintf(buf, sizeof buf, "%p", value->ptr); TextBuffer_Append(cursor, base, capacity, buf); }
        break;
    case VALUE_UNDEFINED:
        TextBuffer_Append(cursor, base, capacity, "undefined");
        break;
    case VALUE_OBJECT: {
        CScriptObject* o = value->obj;
        if (!o) { TextBuffer_Append(cursor, base, capacity, "null"); break; }
        if (Visited(o)) {
            ToTextScope scope(nullptr);
            TextBuffer_Append(cursor, base, capacity, "\"Warning: recursive struct found\"");
            break;
        }
        // Must be set before StructToText, so that a toString leading back to this struct finds it
        // listed.
        ToTextScope scope(o);
        StructToText(cursor, base, capacity, o);
        break;
    }
    case VALUE_INT32:
        std::snprintf(buf, sizeof buf, "%d", value->i32);
        TextBuffer_Append(cursor, base, capacity, buf);
        break;
    case VALUE_INT64:
        std::snprintf(buf, sizeof buf, "%lld", (long long)value->i64);
        TextBuffer_Append(cursor, base, capacity, buf);
        break;
    case VALUE_BOOL:
        TextBuffer_Append(cursor, base, capacity, value->real != 0.0 ? "1" : "0");
        break;
    case VALUE_REF: {
        const int32_t tag = RValue_RefTag(value), index = RValue_RefIndex(value);
        const char* assetName = nullptr;
        if (RefTag_IsAsset(tag) && index >= 0) {
            // The lookup takes the asset type without its tag base. The answer "<undefined>"
            // counts as no name, and the index is printed instead.
            assetName = Asset_GetNameForRef(tag - REFTAG_ASSET_BASE, index);
            if (assetName && std::strcmp(assetName, "<undefined>") == 0) assetName = nullptr;
        }
        if (assetName) std::snprintf(buf, sizeof buf, "ref %s %s", RefType_GetName(tag), assetName);
        else std::snprintf(buf, sizeof buf, "ref %s %d", RefType_GetName(tag), index);
        TextBuffer_Append(cursor, base, capacity, buf);
        break;
    }
    case VALUE_UNSET:
        Error_Raise("STRING argument is unset");
        break;
    default:
        break;
    }
}

std::string RValue_Text(const RValue* value)
{
    // Strings are copied directly, so they never get quotes here, even when called in the middle
    // of printing a container.
    if ((value->kind & VALUE_KIND_MASK) == VALUE_STRING) {
        const char* t = RValue_StringText(value);
        return t ? t : "";
    }
    char* cursor = nullptr;
    char* base = nullptr;
    int capacity = 0;
    RValue_ToText(&cursor, &base, &capacity, value);
    // The base is still null when the value added no text, as for a struct without toString.
    std::string text = base ? base : "";
    MemMgr_Free(base);
    return text;
}

// ---------------------------------------------------------------------------
// Number parsers.
static inline bool IsBin(char c) { return c == '0' || c == '1'; }
static inline bool IsDec(char c) { return c >= '0' && c <= '9'; }
// Checks only the first character after '_'; strtoull then reads the group and takes lower case
// too. "0x1_Ff" gives 0x1FF, while "0x1_fF" stops before the f.
static inline bool IsHexUpper(char c) { return IsDec(c) || (c >= 'A' && c <= 'F'); }

// Reads digit groups separated by runs of '_' after the first group. Returns
// false when the first group has no digit. wide: 64-bit, else 32-bit
// conversions (saturating as the 32-bit C library does).
static bool ParseIntegerText(const char* text, int64_t* out, const char** rest, bool wide)
{
    const char* p = text;
    int base = 10;
    bool (*cont)(char) = IsDec;
    // The prefix is skipped, so strtoull sees bare digits. Only lower-case b and x count.
    if (p[0] == '0' && p[1] == 'b') { base = 2; cont = IsBin; p += 2; }
    else if (p[0] == '0' && p[1] == 'x') { base = 16; cont = IsHexUpper; p += 2; }
    char* end = nullptr;
    int64_t value;
    if (base == 10) {
        long long v = std::strtoll(p, &end, 10);
        if (!wide) v = std::clamp<long long>(v, INT32_MIN, INT32_MAX);
        value = v;
    } else {
        unsigned long long v = std::strtoull(p, &end, base);
        // Large 32-bit values are first held at 0xFFFFFFFF and then read as signed, so
        // "0xFFFFFFFF" and "0xFFFFFFFFFF" both give -1.
        if (!wide && v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
        value = wide ? (int64_t)v : (int64_t)(int32_t)(uint32_t)v;
    }
    // Compared with p, not text, so a prefix with no digits after it also fails.
    if (end == p) { *out = 0; *rest = end; return false; }
    // Underscores are consumed even when no digit follows, so "10_" reads as 10 with nothing left
    // over, while "10_x" leaves "x" for the caller to judge.
    while (*end == '_') {
        while (*end == '_') ++end;
        if (!cont(*end)) break;
        const char* g = end;
        unsigned long long group = std::strtoull(g, &end, base);
        const int digits = (int)(end - g);
        uint64_t scale = 1;
        for (int i = 0; i < digits; ++i) scale *= (uint64_t)base;
        // Moves the value up by the digits of the group: in "1_234" it is 1 * 1000 + 234 = 1234.
        // Unsigned arithmetic makes an overflow wrap instead of being undefined.
        value = (int64_t)((uint64_t)value * scale + group);
        if (!wide) value = (int64_t)(int32_t)value;
    }
    *out = value;
    *rest = end;
    return true;
}

bool String_ParseInt64(const char* text, int64_t* out)
{
    if (!text) return false;
    const char* rest;
    int64_t v;
    // The value is stored before success is judged, so a caller gets what was read even on false.
    // Only null text leaves out untouched.
    bool ok = ParseIntegerText(text, &v, &rest, true);
    *out = v;
    if (!ok) return false;
    return !(g_StrictNumberParse && *rest);
}

bool String_ParseInt32(const char* text, int32_t* out)
{
    if (!text) return false;
    const char* rest;
    int64_t v;
    bool ok = ParseIntegerText(text, &v, &rest, false);
    *out = (int32_t)v;
    // Left-over text fails in both modes: "12.5" stores 12 and returns false.
    return ok && !*rest;
}

bool String_ParseReal(const char* text, double* out)
{
    if (!text) return false;
    // Prefixed texts go to the integer parser, since strtod knows no "0b" form and would take "0x"
    // texts as hexadecimal floating point. "0b101" gives 5.0.
    if (text[0] == '0' && (text[1] == 'b' || text[1] == 'x')) {
        int64_t v = 0;
        bool ok = String_ParseInt64(text, &v);
        *out = (double)v;
        return ok;
    }
    char* end = nullptr;
    double d = std::strtod(text, &end);
    // "ref 12" reads as 12. When no number follows "ref ", end is set back to the start, so the
    // next test reports failure.
    if (end == text && std::strncmp(text, "ref ", 4) == 0) {
        d = std::strtod(text + 4, &end);
        if (end == text + 4) end = const_cast<char*>(text);
    }
    if (end == text) { *out = 0.0; return false; }
    *out = d;
    return !(g_StrictNumberParse && *end);
}

bool String_ParseBool(const char* text, bool* out)
{
    if (!text) return false;
    double d;
    // Numbers are tried before the words. Above 0.5 is true, so "0.5" is false and "1" is true. On
    // failure out is left unchanged.
    if (String_ParseReal(text, &d)) { *out = d > 0.5; return true; }
    if (strcasecmp(text, "true") == 0) { *out = true; return true; }
    if (strcasecmp(text, "false") == 0) { *out = false; return true; }
    return false;
}

bool String_ToBool(const char* text, bool raiseError, bool* failed)
{
    *failed = false;
    double d;
    if (text && String_ParseReal(text, &d)) return d > 0.5;
    if (text && strcasecmp(text, "true") == 0) return true;
    if (text && strcasecmp(text, "false") == 0) return false;
    *failed = true;
    // The failed flag is set before this, so the caller sees it even if the raise does not return
    // here.
    if (raiseError) Error_Raise("unable to convert string \"%s\" to bool", text ? text : "");
    return false;
}

// ---------------------------------------------------------------------------
// Machine conversions.
static inline int32_t TruncToInt32(double d)
{
    // Out of range and NaN give the most negative integer, as the truncating
    // conversion of the processor does.
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
    return (int32_t)d;
}

double RValue_ToReal(const RValue* v)
{
    switch (v->kind & VALUE_KIND_MASK) {
    case VALUE_NUMBER: case VALUE_BOOL: return v->real;
    case VALUE_STRING: {
        const char* text = RValue_StringText(v);
        if (!text) return 0.0;
        double d = 0.0;
        // The parser stores a number even when it refuses the text, so d is defined should the
        // raise return. A string value without text gives 0 and no error.
        if (!String_ParseReal(text, &d)) Error_Raise("unable to convert string \"%s\" to number", text);
        return d;
    }
    case VALUE_OBJECT:
        if (RValue_IsInstance(v)) return Object_InstanceId(v->obj);
        break;
    // Uses the low 32 bits as a signed number and ignores the upper half: low bits 0xFFFFFFFF give
    // -1.0.
    case VALUE_INT32: case VALUE_REF: return (double)(int32_t)(uint32_t)v->i64;
    case VALUE_INT64: return (double)v->i64;
    case VALUE_UNSET: Error_Raise("REAL argument is unset"); return 0.0;
    default: break;
    }
    Error_Raise("REAL argument incorrect type %s", RValue_KindName(v));
    return 0.0;
}

int32_t RValue_ToInt32(const RValue* v)
{
    const uint32_t k = v->kind & VALUE_KIND_MASK;
    switch (k) {
    case VALUE_NUMBER: case VALUE_BOOL: return TruncToInt32(v->real);
    case VALUE_STRING: {
        const char* text = RValue_StringText(v);
        int32_t i = 0;
        // Stricter than RValue_ToReal: the string "12.5" is an error here, although it converts to
        // a real.
        if (!String_ParseInt32(text, &i)) {
            Error_Raise("unable to convert string \"%s\" to integer", text ? text : "");
            return i;   // what the parser read
        }
        return i;
    }
    case VALUE_ARRAY: Error_Raise("I32 argument is array"); return 0;
    // Wide payloads keep only their low 32 bits, without an error: 0x100000005 becomes 5.
    case VALUE_PTR: case VALUE_INT32: case VALUE_INT64: case VALUE_REF: return (int32_t)(uint32_t)v->i64;
    case VALUE_UNDEFINED: Error_Raise("I32 argument is undefined"); return 0;
    case VALUE_OBJECT:
        if (RValue_IsInstance(v)) return Object_InstanceId(v->obj);
        break;
    case VALUE_UNSET: Error_Raise("I32 argument is unset"); return 0;
    default: break;
    }
    Error_Raise("I32 argument incorrect type %d", (int)k);
    return 0;
}

int64_t RValue_ToInt64(const RValue* v)
{
    const uint32_t k = v->kind & VALUE_KIND_MASK;
    switch (k) {
    case VALUE_NUMBER: case VALUE_BOOL: {
        const double d = v->real;
        // NaN gives 0 here, unlike the 32-bit conversion, where it gives the most negative
        // integer. Infinities go to the nearest limit before the general truncation sees them.
        if (std::isnan(d)) return 0;
        if (std::isinf(d)) return d > 0 ? INT64_MAX : INT64_MIN;
        return Number_TruncToInt64(d);
    }
    case VALUE_STRING: {
        const char* text = RValue_StringText(v);
        int64_t i = 0;
        if (!String_ParseInt64(text, &i)) {
            Error_Raise("unable to convert string \"%s\" to int64", text ? text : "");
            return i;   // what the parser read
        }
        return i;
    }
    case VALUE_PTR: case VALUE_INT64: return v->i64;
    case VALUE_ARRAY: Error_Raise("INT64 argument is array"); return 0;
    case VALUE_UNDEFINED: Error_Raise("I64 argument is undefined"); return 0;
    case VALUE_OBJECT:
        if (RValue_IsInstance(v)) return Object_InstanceId(v->obj);
        break;
    // Sign-extends the low half instead of returning the whole payload, so what the upper half
    // holds does not leak into the result.
    case VALUE_INT32: case VALUE_REF: return (int64_t)(int32_t)(uint32_t)v->i64;
    case VALUE_UNSET: Error_Raise("I64 argument is unset"); return 0;
    default: break;
    }
    Error_Raise("I64 argument incorrect type %d", (int)k);
    return 0;
}

int64_t RValue_ToPointer(const RValue* v)
{
    const uint32_t k = v->kind & VALUE_KIND_MASK;
    switch (k) {
    case VALUE_NUMBER: case VALUE_BOOL: return Number_TruncToInt64(v->real);
    case VALUE_STRING: {
        const char* text = RValue_StringText(v);
        // Read as hexadecimal with or without "0x", and bad text raises no error: "ff" gives 255,
        // "zz" gives 0.
        return text ? (int64_t)std::strtoll(text, nullptr, 16) : 0;
    }
    case VALUE_ARRAY: case VALUE_PTR: case VALUE_OBJECT: case VALUE_INT64: return v->i64;
    case VALUE_INT32: case VALUE_REF: return (int64_t)(int32_t)(uint32_t)v->i64;
    case VALUE_UNDEFINED: Error_Raise("PTR argument is undefined"); return 0;
    case VALUE_UNSET: Error_Raise("PTR argument is unset"); return 0;
    default: break;
    }
    Error_Raise("PTR argument incorrect type %d", (int)k);
    return 0;
}

bool RValue_ToBool(const RValue* v)
{
    const uint32_t k = v->kind & VALUE_KIND_MASK;
    switch (k) {
    // Everything up to 0.5 is false, so negative numbers and NaN are false as well. The integer
    // kinds below also ask for more than zero, not merely nonzero.
    case VALUE_NUMBER: case VALUE_BOOL: return v->real > 0.5;
    case VALUE_STRING: {
        const char* text = RValue_StringText(v);
        if (!text) return false;
        bool b = false;
        if (!String_ParseBool(text, &b)) { Error_Raise("unable to convert string \"%s\" to bool", text); return false; }
        return b;
    }
    case VALUE_PTR: case VALUE_OBJECT: return v->ptr != nullptr;
    case VALUE_INT32: case VALUE_REF: return (int32_t)(uint32_t)v->i64 > 0;
    case VALUE_INT64: return v->i64 > 0;
    // Undefined is simply false here, whereas the numeric conversions raise an error for it.
    case VALUE_UNDEFINED: return false;
    case VALUE_ARRAY: Error_Raise("bool argument is array"); return false;
    case VALUE_UNSET: Error_Raise("bool argument is unset"); return false;
    default: break;
    }
    Error_Raise("bool argument incorrect type %d", (int)k);
    return false;
}

uint32_t String_HashCrc(const char* text)
{
    if (!text) return 0xFFFFFFFFu;
    // The table is built on first use; a zero in entry 1 means that has not happened yet.
    if (Crc32_Table[1] == 0) Crc32_BuildTable();
    uint32_t h = 0xFFFFFFFFu;
    // One table step for each byte up to the terminator. The result is returned without a final
    // inversion, so it must not be compared with a checksum that has one.
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) h = (h >> 8) ^ Crc32_Table[(h ^ *p) & 0xFF];
    return h;
}

int64_t RValue_ToHash(const RValue* v)
{
    switch (v->kind & VALUE_KIND_MASK) {
    // Hashing the characters gives equal texts the same hash wherever they are stored. Numbers
    // fall to the default and use their raw bits, so real 1.0 and integer 1 hash differently.
    case VALUE_STRING: return v->str ? (int64_t)String_HashCrc(v->str->text) : 0;
    case VALUE_UNDEFINED: return 1;
    case VALUE_INT32: return (int64_t)v->i32;
    case VALUE_UNSET: Error_Raise("HASH argument is unset"); return v->i64;
    default: return v->i64;
    }
}

uint32_t RValue_ToHashArg(const RValue* v)
{
    switch (v->kind & VALUE_KIND_MASK) {
    // Truncates first, so real 5.0 and integer 5 both give 5, unlike in RValue_ToHash; 5.7 gives 5
    // too.
    case VALUE_NUMBER: return (uint32_t)TruncToInt32(v->real);
    case VALUE_STRING: return v->str ? String_HashCrc(v->str->text) : 0;
    // Arrays hash by the address of their elements, so two arrays with equal contents differ, and
    // the hash changes if the elements move.
    case VALUE_ARRAY: return v->arr ? (uint32_t)(uintptr_t)v->arr->elements : 0;
    case VALUE_UNDEFINED: return 1;
    case VALUE_UNSET: Error_Raise("HASH argument is unset"); return (uint32_t)v->i64;
    default: return (uint32_t)v->i64;
    }
}

// ---------------------------------------------------------------------------
int Number_ToShortestText(double value, char* out)
{
    // The caller's buffer needs 26 bytes: the longest result is a sign, "0.", five zeros, 17
    // digits and the terminator.
    if (std::isnan(value)) { std::strcpy(out, "NaN"); return 3; }
    if (std::isinf(value)) { std::strcpy(out, value < 0 ? "-Infinity" : "Infinity"); return value < 0 ? 9 : 8; }
    // Negative zero compares equal to 0.0 and so loses its sign here.
    if (value == 0.0) { std::strcpy(out, "0"); return 1; }
    char sci[40];
    // to_chars yields the fewest digits that read back as the same double, at most 17, so digits
    // has room. It writes no terminator, hence the one added next.
    auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    *r.ptr = 0;
    // sci is "[-]d[.ddd]e[+-]XX": collect the digits and the exponent.
    const char* p = sci;
    bool negative = false;
    if (*p == '-') { negative = true; ++p; }
    char digits[24];
    int k = 0;
    for (; *p && *p != 'e'; ++p)
        if (*p != '.') digits[k++] = *p;
    const int exponent = std::atoi(p + 1);
    const int n = exponent + 1;   // position of the decimal point after the first n digits
    char* o = out;
    if (negative) *o++ = '-';
    // Whole numbers are padded with zeros: 1200 has digits "12" and n = 4. With the limit of 21,
    // 1e20 is written in full while 1e21 becomes "1e+21".
    if (k <= n && n <= 21) {
        std::memcpy(o, digits, k); o += k;
        for (int i = k; i < n; ++i) *o++ = '0';
    } else if (0 < n && n <= 21) {
        // The point falls inside the digits: 123.45 has digits "12345" and n = 3, so "123" and
        // "45" go on either side of it.
        std::memcpy(o, digits, n); o += n;
        *o++ = '.';
        std::memcpy(o, digits + n, k - n); o += k - n;
    } else if (-6 < n && n <= 0) {
        *o++ = '0'; *o++ = '.';
        // Small fractions get -n zeros after the point: 0.05 has digit "5" and n = -1, hence one
        // zero. The smallest that comes this way is 0.000001, with n = -5.
        for (int i = 0; i < -n; ++i) *o++ = '0';
        std::memcpy(o, digits, k); o += k;
    } else {
        *o++ = digits[0];
        // Everything else uses an exponent of n - 1, with the point only when there is more than
        // one digit: 1.5e-7 has digits "15" and n = -6.
        if (k > 1) { *o++ = '.'; std::memcpy(o, digits + 1, k - 1); o += k - 1; }
        o += std::snprintf(o, 8, "e%c%d", n - 1 < 0 ? '-' : '+', std::abs(n - 1));
    }
    *o = 0;
    return (int)(o - out);
}

// ---------------------------------------------------------------------------
static char s_writerScratch[16384];

CTextWriter::CTextWriter() : m_capacity(102400), m_length(0), m_text(nullptr)
{
    m_text = (char*)MemoryManager_AllocFlag(m_capacity, __FILE__, __LINE__, false);
    // If the allocation fails the writer stays usable: with no text and capacity 0, the next
    // append tries to allocate again.
    if (m_text) m_text[0] = 0;
    else m_capacity = 0;
}

CTextWriter::~CTextWriter() { MemMgr_Free(m_text); }

const char* CTextWriter::AppendV(const char* format, va_list args)
{
    // The static buffer is shared by all writers and cuts a single piece at 16383 characters.
    std::vsnprintf(s_writerScratch, sizeof s_writerScratch, format ? format : "", args);
    const uint32_t length = (uint32_t)std::strlen(s_writerScratch);
    if (!m_text || m_length + length + 2 >= m_capacity) {
        // Grows by the new piece plus 1024 bytes of slack. With 102000 characters held, a piece of
        // 500 no longer fits 102400, and the capacity becomes 103924.
        const uint32_t capacity = m_capacity + length + 1024;
        char* grown = (char*)MemoryManager_Realloc(m_text, capacity, __FILE__, __LINE__, false);
        // The old text is kept when growing fails; the piece is lost and the caller gets an empty
        // string.
        if (!grown) return "";
        if (!m_text) grown[0] = 0;
        m_text = grown;
        m_capacity = capacity;
    }
    char* at = m_text + m_length;
    // Copies the terminator but leaves it out of m_length, so the next piece starts on top of it.
    // The returned pointer lasts only until a later append moves the block.
    std::memcpy(at, s_writerScratch, length + 1);
    m_length += length;
    return at;
}

const char* CTextWriter::Printf(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const char* r = AppendV(format, ap);
    va_end(ap);
    return r;
}

void CTextWriter::Output(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    AppendV(format, ap);
    va_end(ap);
}

void* Mem_AllocChecked(int size)
{
    // A size of 0 gives null without an error, so null alone does not tell the caller that memory
    // ran out.
    if (size == 0) return nullptr;
    if (size < 0) {
        Error_OutOfMemory((unsigned long long)(int64_t)size);
        return nullptr;
    }
    void* p = MemoryManager_Alloc((uint64_t)size, __FILE__, __LINE__, false);
    if (!p) {
        // The usage listing comes first, so it is written even if the error call does not return.
        MemoryManager_DumpUsage(nullptr, nullptr, false);
        Error_OutOfMemory((unsigned long long)size);
    }
    return p;
}
