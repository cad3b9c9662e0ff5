// Script values to JSON nodes and back, and json_stringify / json_parse.
#include "Files/StdLib/Json.h"

#include "Files/Script/Script.h"
#include "Files/StdLib/DataStructures.h"

#include <json-c/json.h>
#include <json-c/printbuf.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The filter of the json_stringify call in progress, the reviver and the
// keep-markers flag of the json_parse call in progress.
RValue s_filter = RValue_Unset();
RValue s_reviver = RValue_Unset();
bool s_keepMarkers = false;
bool s_rejectsTrailing = true;
const char* s_parseError = "";

// Past this nesting the writer gives null: json-c's own writer and release
// recurse, so a deeper tree would overflow the native stack.
constexpr int kMaxWriteDepth = 1000;
int s_writeDepth = 0;

constexpr int kTokenizerDepth = 128;

struct DepthScope {
    DepthScope() { ++s_writeDepth; }
    ~DepthScope() { --s_writeDepth; }
};

struct VisitScope {
    const void* p;
    explicit VisitScope(const void* q) : p(q) { VisitedSet_Insert(p); }
    ~VisitScope() { VisitedSet_Remove(p); }
};

struct ValueHold {
    RValue v;
    explicit ValueHold(const RValue* src) { ValueInitCopy(&v, src); }
    ValueHold() : v(RValue_Undefined()) {}
    ~ValueHold() { ValueFree(&v); }
    ValueHold(const ValueHold&) = delete;
    ValueHold& operator=(const ValueHold&) = delete;
};

// Calls a function value with (key, value) on the global object; a method's
// bound self wins. A function given by its index is called too.
void CallWithKey(const RValue* function, RValue* result, const char* key, RValue* value)
{
    ValueHold made;
    const RValue* callee = function;
    if (!RValue_IsMethod(function)) {
        const int fi = function->Kind() == VALUE_REF ? RValue_RefIndex(function) : RValue_ToInt32(function);
        Method_MakeForIndex(&made.v, fi);
        callee = &made.v;
    }
    RValue args[2];
    args[0] = RValue_Undefined();
    RValue_SetString(&args[0], key ? key : "");
    args[1] = *value;             // moved in
    *value = RValue_Undefined();
    struct Release {
        RValue* a;
        ~Release() { ValueFree(&a[0]); ValueFree(&a[1]); }
    } release{args};
    ValueFree(result);
    *result = RValue_Undefined();
    Method_CallValueOnSelf(reinterpret_cast<CInstance*>(g_GlobalInstance), result, callee, 2, args);
}

// The key a running filter or reviver sees for element i, written into buf
// only when there is one to see it.
const char* ElementKey(char (&buf)[16], int i, const RValue& callback)
{
    if (callback.Kind() == VALUE_UNSET) return nullptr;
    *std::to_chars(buf, buf + sizeof buf - 1, i).ptr = '\0';
    return buf;
}

json_object* StringNode(const char* text) { return json_object_new_string(text ? text : ""); }

json_object* RefText(const RValue* value)
{
    const int32_t tag = RValue_RefTag(value), index = RValue_RefIndex(value);
    std::string text = "@ref ";
    text += RefType_GetName(tag);
    const uint32_t family = (uint32_t)tag & 0xFF000000u;
    char buf[32];
    if (family == 0x1000000u) {
        const char* name = Asset_GetNameForRef(tag & 0xFFFF, index);
        text += "(";
        text += name ? name : "-1";
        text += ")";
    } else if (family == 0x2000000u || family == 0x4000000u || family == 0x8000000u) {
        std::snprintf(buf, sizeof buf, "(%d)", index);
        text += buf;
    }
    return json_object_new_string(text.c_str());
}

// An array node with room for the elements about to be added.
json_object* ArrayNode(int length) { return json_object_new_array_ext(std::max(length, 1)); }

json_object* ListToJson(int id)
{
    CDsList* list = g_Ds.lists.Get(id);
    if (!list || VisitedSet_Contains(list)) return nullptr;
    VisitScope visit(list);
    json_object* array = ArrayNode(list->count);
    char key[16];
    // A filter may change or destroy the list: lengths are re-read and the
    // walk stops when the list is gone.
    for (int i = 0; g_Ds.lists.Get(id) == list && i < list->count; ++i) {
        ValueHold element(&list->values[i]);
        json_object_array_add(array, Json_FromValue(ElementKey(key, i, s_filter), &element.v));
    }
    return array;
}

json_object* ArrayToJson(const RValue* value)
{
    ScriptArray* a = value->arr;
    if (!a) return json_object_new_array();
    if (VisitedSet_Contains(a)) return nullptr;
    ValueHold hold(value);   // keeps the array alive while callbacks run
    VisitScope visit(a);
    json_object* array = ArrayNode(a->length);
    char key[16];
    for (int i = 0; i < a->length; ++i) {
        ValueHold element(&a->elements[i]);
        json_object_array_add(array, Json_FromValue(ElementKey(key, i, s_filter), &element.v));
    }
    return array;
}

// True when an object nearer than owner on object's prototype chain has its
// own member with this slot id.
bool ShadowedBelow(CScriptObject* object, CScriptObject* owner, int slot)
{
    for (CScriptObject* o = object; o != owner; o = o->m_prototype)
        if (o->FindOwnSlot(slot)) return true;
    return false;
}

// Own members first, then those of the prototype chain that no nearer object
// gave; methods and unset members are left out. Slot ids are taken before any
// member is converted, so a filter that adds or removes members is safe.
json_object* StructToJson(CScriptObject* object)
{
    if (VisitedSet_Contains(object)) return nullptr;
    VisitScope visit(object);
    struct Member {
        int slot;
        CScriptObject* owner;
    };
    std::vector<Member> members;
    for (CScriptObject* o = object; o; o = o->m_prototype) {
        if (!o->m_members) continue;
        for (int i = 0; i < o->m_members->capacity; ++i) {
            const SlotMapEntry& e = o->m_members->entries[i];
            if (e.hash != 0 && !ShadowedBelow(object, o, e.id)) members.push_back({e.id, o});
        }
    }
    json_object* node = json_object_new_object();
    for (const Member& m : members) {
        RValue* cell = m.owner->FindOwnSlot(m.slot);
        if (!cell || cell->Kind() == VALUE_UNSET || RValue_IsMethod(cell)) continue;
        const char* name = Variable_GetName(m.slot);
        if (!name) continue;
        ValueHold member(cell);
        // Slot ids name distinct variables, so no key repeats; the name table
        // outlives the node, so json-c keeps the name without a copy.
        json_object_object_add_ex(node, name, Json_FromValue(name, &member.v),
                                  JSON_C_OBJECT_ADD_KEY_IS_NEW | JSON_C_OBJECT_ADD_CONSTANT_KEY);
    }
    return node;
}

// json-c's text of a finite double ("%.17g", then ".0" when that shows
// neither a point nor an exponent), printed by std::to_chars, which gives
// the same digits as "%.17g" at a fraction of printf's cost. A whole number
// below 10^17 (other than -0) is all its digits under "%.17g": it is printed
// as an integer.
int FiniteDoubleText(json_object* node, printbuf* pb, int, int)
{
    const double d = json_object_get_double(node);
    char buf[40];
    char* end;
    if (d == std::trunc(d) && std::fabs(d) < 1e17 && (d != 0 || !std::signbit(d))) {
        end = std::to_chars(buf, buf + sizeof buf - 2, (int64_t)d).ptr;
        *end++ = '.';
        *end++ = '0';
    } else {
        end = std::to_chars(buf, buf + sizeof buf - 2, d, std::chars_format::general, 17).ptr;
        if (std::find_if(buf, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
            *end++ = '.';
            *end++ = '0';
        }
    }
    const int size = int(end - buf);
    printbuf_memappend(pb, buf, size);
    return size;
}

json_object* DoubleNode(double d)
{
    json_object* node = json_object_new_double(d);
    if (node) json_object_set_serializer(node, FiniteDoubleText, nullptr, nullptr);
    return node;
}

json_object* Int64Node(int64_t v)
{
    if (v >= -2147483647 && v <= 2147483646) return json_object_new_int64(v);
    const double d = (double)v;
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && (int64_t)d == v) return DoubleNode(d);
    char buf[48];
    std::snprintf(buf, sizeof buf, "@i64@%llx$i64$", (unsigned long long)v);
    return json_object_new_string(buf);
}

json_object* Convert(const RValue* value)
{
    const uint32_t kind = value->kind;
    if (kind & (DS_MARK_MAP | DS_MARK_LIST)) {
        DsLockGuard lock;
        int id = RValue_ToInt32(value);
        if (kind & DS_MARK_MAP) {
            CDsMap* map = g_Ds.maps.Get(id);
            if (!map || VisitedSet_Contains(map)) return nullptr;
            return DsMap_ToJson(map);
        }
        return ListToJson(id);
    }
    switch (value->Kind()) {
    case VALUE_NUMBER: {
        const double d = value->real;
        if (std::isnan(d)) return json_object_new_string("@@nan$$");
        if (std::isinf(d)) return json_object_new_string(d > 0 ? "@@infinity$$" : "@@-infinity$$");
        return DoubleNode(d);
    }
    case VALUE_STRING: return StringNode(RValue_StringText(value));
    case VALUE_ARRAY: return ArrayToJson(value);
    case VALUE_PTR: {
        if (!value->ptr) return nullptr;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%p", value->ptr);
        return json_object_new_string(buf);
    }
    case VALUE_OBJECT: return value->obj ? StructToJson(value->obj) : nullptr;
    case VALUE_INT32: return json_object_new_int64(value->i32);
    case VALUE_INT64: return Int64Node(value->i64);
    case VALUE_BOOL: return json_object_new_boolean(value->real != 0.0);
    case VALUE_REF: return RefText(value);
    default: return nullptr;
    }
}

// "@i64@<hex>$i64$": false (no marker) when malformed or out of range.
bool ReadInt64Marker(const char* text, int64_t* out)
{
    const size_t n = std::strlen(text);
    if (n <= 10 || std::strncmp(text, "@i64@", 5) != 0 || std::strcmp(text + n - 5, "$i64$") != 0) return false;
    uint64_t v = 0;
    const char* first = text + 5;
    const char* last = text + n - 5;
    auto r = std::from_chars(first, last, v, 16);
    if (r.ec != std::errc() || r.ptr != last) return false;
    *out = (int64_t)v;
    return true;
}

} // namespace

bool Json_ReadMarker(RValue* out, const char* text)
{
    if (text[0] != '@') return false;
    if (std::strncmp(text, "@ref ", 5) == 0) {
        ValueFree(out);
        Json_DecodeRefMarker(out, text);
        return true;
    }
    int64_t i64;
    if (std::strncmp(text, "@i64@", 5) == 0) {
        if (!ReadInt64Marker(text, &i64)) return false;
        ValueFree(out);
        *out = RValue_Int64(i64);
        return true;
    }
    double d;
    if (std::strcmp(text, "@@nan$$") == 0) d = std::numeric_limits<double>::quiet_NaN();
    else if (std::strcmp(text, "@@infinity$$") == 0) d = INFINITY;
    else if (std::strcmp(text, "@@-infinity$$") == 0) d = -INFINITY;
    else return false;
    ValueFree(out);
    *out = RValue_Number(d);
    return true;
}

namespace {

void IntNodeValue(RValue* out, json_object* node)
{
    const int64_t v = json_object_get_int64(node);
    ValueFree(out);
    if (v > 2147483647 || v < -2147483647) *out = RValue_Int64(v);
    else *out = RValue_Number((double)v);
}

void Revive(RValue* out, const char* key)
{
    if (s_reviver.Kind() == VALUE_UNSET || !RValue_IsFunction(&s_reviver)) return;
    RValue value = *out;
    *out = RValue_Undefined();
    CallWithKey(&s_reviver, out, key, &value);
}

// Saves a process-wide slot and restores it on every exit.
struct SlotSave {
    RValue* slot;
    RValue saved;
    SlotSave(RValue* s, const RValue* now) : slot(s), saved(*s)
    {
        *slot = RValue_Unset();
        if (now) ValueInitCopy(slot, now);
    }
    ~SlotSave()
    {
        if (slot->Kind() != VALUE_UNSET) ValueFree(slot);
        *slot = saved;
    }
};

// Makes result a string holding text (a string without text for null).
void SetResultText(RValue& result, const char* text)
{
    ValueFree(&result);
    result = RValue_Undefined();
    if (text) {
        RValue_SetString(&result, text);
    } else {
        result.kind = VALUE_STRING;
        result.str = nullptr;
    }
}

struct NodePut {
    json_object* node;
    ~NodePut() { if (node) json_object_put(node); }
};

} // namespace

// ---------------------------------------------------------------------------
json_object* Json_FromValue(const char* key, const RValue* value)
{
    if (s_writeDepth >= kMaxWriteDepth) return nullptr;
    DepthScope depth;
    ValueHold filtered;
    if (s_filter.Kind() != VALUE_UNSET && RValue_IsFunction(&s_filter)) {
        RValue arg;
        ValueInitCopy(&arg, value);
        CallWithKey(&s_filter, &filtered.v, key, &arg);
        value = &filtered.v;
    }
    return Convert(value);
}

namespace {

// The slot ids of the member names a parse meets, by object depth and member
// position: the objects of one array mostly repeat their keys in the same
// order, so the key is compared with the one last seen at its place before
// its name is looked up. An entry serves only the parse that filled it (slot
// ids belong to the name table of the running game).
struct MemberSlot {
    std::string name;
    int slot;
    uint32_t parse;
};
constexpr int kSlotDepths = 16, kSlotPositions = 16;
MemberSlot s_memberSlots[kSlotDepths][kSlotPositions];
uint32_t s_parseStamp = 0;
int s_objectDepth = 0;

int MemberSlotAt(size_t position, const char* name)
{
    if (s_objectDepth > kSlotDepths || position >= kSlotPositions) return Variable_GetOrAddSlot(name);
    MemberSlot& m = s_memberSlots[s_objectDepth - 1][position];
    if (m.parse != s_parseStamp || std::strcmp(m.name.c_str(), name) != 0) {
        m.name = name;
        m.slot = Variable_GetOrAddSlot(name);
        m.parse = s_parseStamp;
    }
    return m.slot;
}

// Moves a converted value into storage of owner that holds nothing (a new
// member cell or element): the reference moves with it, so nothing is counted
// twice. The array's owner token and the collector's barrier are what a copy
// in would have set.
void MoveInto(CScriptObject* owner, int32_t slot, RValue* dest, RValue* value)
{
    const uint32_t k = value->Kind();
    if (k == VALUE_ARRAY && value->arr) {
        ScriptArray* a = value->arr;
        if (g_Arrays.copyOnWrite && a->owner == 0) a->owner = g_Arrays.ownerToken;
        GC_WriteBarrierSlot(owner, a->holder, slot);
    } else if (k == VALUE_OBJECT && value->obj) {
        GC_WriteBarrierSlot(owner, value->obj, slot);
    }
    *dest = *value;
    *value = RValue_Undefined();
}

void ObjectToValue(RValue* out, json_object* node)
{
    ValueFree(out);
    Struct_Create(out);
    CScriptObject* object = out->obj;
    object->m_className = "___struct___";
    struct Depth {
        Depth() { ++s_objectDepth; }
        ~Depth() { --s_objectDepth; }
    } depth;
    size_t position = 0;
    lh_entry* entry;
    lh_foreach(json_object_get_object(node), entry)
    {
        const char* name = static_cast<const char*>(lh_entry_k(entry));
        json_object* child = static_cast<json_object*>(lh_entry_v(entry));
        RValue member = RValue_Number(0);
        Json_ToValue(&member, name, child);
        // Released while still in the cache: the tree is never read again.
        lh_entry_set_val(entry, nullptr);
        json_object_put(child);
        // Keys of one JSON object are distinct, and so are their slots: each
        // member gets a new cell.
        const int slot = MemberSlotAt(position++, name);
        if (RValue* cell = slot >= 0 ? object->GetOrAddSlot(slot) : nullptr) {
            if (RValue_IsCounted(cell->kind)) ValueRelease(cell);
            MoveInto(object, slot, cell, &member);
            cell->flags = 0;
        }
        ValueFree(&member);
    }
}

void ArrayToValue(RValue* out, json_object* node)
{
    ValueFree(out);
    RValue_InitArray(out);
    ScriptArray* array = out->arr;
    const int n = (int)json_object_array_length(node);
    if (!array || n == 0 || !Array_Reserve(array, n)) return;
    // Full length from the start (elements not yet converted read as 0);
    // converted from the last index down, as a reviver sees them.
    array->length = n;
    char index[16];
    for (int i = n - 1; i >= 0; --i) {
        RValue element = RValue_Number(0);
        Json_ToValue(&element, ElementKey(index, i, s_reviver), json_object_array_get_idx(node, (size_t)i));
        json_object_array_del_idx(node, (size_t)i, 1);   // the last element: nothing moves
        MoveInto(array->holder, -1, &array->elements[i], &element);
    }
}

} // namespace

void Json_ToValue(RValue* out, const char* key, json_object* node)
{
    switch (node ? json_object_get_type(node) : json_type_null) {
    case json_type_null:
        ValueFree(out);
        *out = RValue_Undefined();
        break;
    case json_type_boolean:
        ValueFree(out);
        *out = RValue_Bool(json_object_get_boolean(node));
        break;
    case json_type_double:
        ValueFree(out);
        *out = RValue_Number(json_object_get_double(node));
        break;
    case json_type_int:
        IntNodeValue(out, node);
        break;
    case json_type_string: {
        const char* text = json_object_get_string(node);
        if (s_keepMarkers || !Json_ReadMarker(out, text)) {
            ValueFree(out);
            RValue_InitString(out, text);
        }
        break;
    }
    case json_type_object: ObjectToValue(out, node); break;
    case json_type_array: ArrayToValue(out, node); break;
    }
    Revive(out, key);
}

json_object* Json_ParseText(const char* text, const char** error)
{
    json_tokener* tok = json_tokener_new_ex(kTokenizerDepth);
    if (!tok) {
        if (error) *error = "out of memory";
        return nullptr;
    }
    json_object* node = json_tokener_parse_ex(tok, text, -1);
    const json_tokener_error err = json_tokener_get_error(tok);
    if (err != json_tokener_success && node) {
        json_object_put(node);
        node = nullptr;
    }
    if (error) *error = err == json_tokener_success ? nullptr : json_tokener_error_desc(err);
    json_tokener_free(tok);
    return node;
}

bool Json_ParseToValue(RValue* out, const char* text)
{
    ValueFree(out);
    *out = RValue_Undefined();
    if (!text) return true;
    ++s_parseStamp;
    json_tokener* tok = json_tokener_new_ex(kTokenizerDepth);
    if (!tok) {
        s_parseError = "out of memory";
        return false;
    }
    struct Free {
        json_tokener* t;
        ~Free() { json_tokener_free(t); }
    } freeTok{tok};
    json_object* node = json_tokener_parse_ex(tok, text, -1);
    const json_tokener_error err = json_tokener_get_error(tok);
    if (node) {
        NodePut put{node};
        if (err != json_tokener_success) {
            s_parseError = json_tokener_error_desc(err);
            return false;
        }
        // json-c's end can pass the text's end (a comment that runs to it).
        const char* rest = text + std::min(json_tokener_get_parse_end(tok), std::strlen(text));
        while (*rest && std::isspace((unsigned char)*rest)) ++rest;
        if (s_rejectsTrailing && *rest) {
            s_parseError = "extra characters at the end of JSON";
            return false;
        }
        Json_ToValue(out, "", node);
        return true;
    }
    if (err == json_tokener_success) return true;
    s_parseError = json_tokener_error_desc(err);
    return false;
}

void Json_SetRejectsTrailing(bool on) { s_rejectsTrailing = on; }

void Json_DecodeRefMarker(RValue* out, const char* text)
{
    *out = RValue_Undefined();
    const char* name = text + 5;   // after "@ref "
    const char* open = std::strchr(name, '(');
    if (!open) return;
    const std::string family(name, open);
    const char* inner = open + 1;
    const char* close = std::strchr(inner, ')');
    const std::string inside = close ? std::string(inner, close) : std::string(inner);
    const int tag = RefType_FromName(family.c_str());
    if (tag == -1) return;
    const uint32_t cls = (uint32_t)tag & 0xFF000000u;
    if (cls == 0x1000000u) {
        RValue found;
        Asset_MakeRef(inside.c_str(), &found);
        const bool named = found.Kind() == VALUE_REF && RValue_RefTag(&found) == tag;
        if (named && Reference_IsValid(tag, RValue_RefIndex(&found))) *out = RValue_Ref(tag, RValue_RefIndex(&found));
        else *out = RValue_Ref(tag, -1);
    } else if (cls == 0x2000000u || cls == 0x4000000u || cls == 0x8000000u) {
        // Leading decimal digits; a value out of the 32-bit range names nothing.
        int index = -1;
        const char* p = inside.c_str();
        auto r = std::from_chars(p, p + inside.size(), index, 10);
        const bool read = r.ec == std::errc() && r.ptr != p;
        if (read && Reference_IsValid(tag, index)) *out = RValue_Ref(tag, index);
        else *out = RValue_Ref(tag, tag == REFTAG_INSTANCE ? -4 : -1);
    }
}

// ---------------------------------------------------------------------------
// Built-ins.

static void F_JsonStringify(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1) {
        Error_Raise("json_stringify expects a parameter");
        return;
    }
    const bool pretty = argc > 1 && Arg_GetBool(args, 1);
    SlotSave filter(&s_filter, argc > 2 ? &args[2] : nullptr);
    NodePut node{Json_FromValue(nullptr, &args[0])};
    if (!node.node) {
        SetResultText(result, "null");
        return;
    }
    SetResultText(result, json_object_to_json_string_ext(node.node, pretty ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN));
}

std::string Json_PlainText(const RValue* value)
{
    SlotSave filter(&s_filter, nullptr);
    NodePut node{Json_FromValue(nullptr, value)};
    if (!node.node) return "null";
    return json_object_to_json_string_ext(node.node, JSON_C_TO_STRING_PLAIN);
}

static void F_JsonParse(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1 || args[0].Kind() != VALUE_STRING) {
        Error_Raise("json_parse : expects a string argument");
        return;
    }
    const bool useReviver = argc > 1 && args[1].Kind() != VALUE_UNDEFINED;
    SlotSave reviver(&s_reviver, useReviver ? &args[1] : nullptr);
    struct KeepSave {
        bool saved;
        explicit KeepSave(bool now) : saved(s_keepMarkers) { s_keepMarkers = now; }
        ~KeepSave() { s_keepMarkers = saved; }
    } keep(argc > 2 && Arg_GetBool(args, 2));
    RValue value = RValue_Undefined();
    const char* text = RValue_StringText(&args[0]);
    if (!Json_ParseToValue(&value, text ? text : "")) {
        ValueFree(&value);
        Error_Raise("JSON parse error : %s", s_parseError);
        return;
    }
    ValueFree(&result);
    result = value;
}

void JsonDs_InitFunctions();

void Json_InitFunctions()
{
    JsonDs_InitFunctions();
    Function_Add("json_stringify", F_JsonStringify, -1);
    Function_Add("json_parse", F_JsonParse, 1);
}
