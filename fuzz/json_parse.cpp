// Fuzz target of the JSON readers: the text is given to json_parse (trailing
// check on and off) and to json_decode. What parsed is written again; that
// text must parse, and writing it once more must give the same JSON.
#include "Files/Script/Args.h"
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/GC.h"
#include "Files/Script/Object.h"
#include "Files/Script/VarNames.h"
#include "Files/StdLib/DataStructures.h"
#include "Files/StdLib/Json.h"
#include "fuzz/CallBuiltin.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

RValue CallBuiltin(const char* name, int argc, RValue* args) { return Fuzz_CallBuiltin(name, argc, args); }

std::string Text(const RValue& v)
{
    const char* t = v.Kind() == VALUE_STRING ? RValue_StringText(&v) : nullptr;
    return t ? t : "";
}

bool IsNumber(json_object* n)
{
    const json_type t = json_object_get_type(n);
    return t == json_type_int || t == json_type_double;
}

// The same JSON, numbers compared by value: a small 64-bit integer is
// written as a plain integer, reads back as a real and is then written as
// a real ("1" and "1.0").
bool Equal(json_object* x, json_object* y)
{
    if (!x || !y) return x == y;
    if (IsNumber(x) && IsNumber(y)) {
        const bool ints = json_object_get_type(x) == json_type_int && json_object_get_type(y) == json_type_int;
        return ints ? json_object_get_int64(x) == json_object_get_int64(y)
                    : json_object_get_double(x) == json_object_get_double(y) ||
                          (std::isnan(json_object_get_double(x)) && std::isnan(json_object_get_double(y)));
    }
    if (json_object_get_type(x) != json_object_get_type(y)) return false;
    switch (json_object_get_type(x)) {
    case json_type_array: {
        const size_t n = json_object_array_length(x);
        if (n != json_object_array_length(y)) return false;
        for (size_t i = 0; i < n; ++i)
            if (!Equal(json_object_array_get_idx(x, i), json_object_array_get_idx(y, i))) return false;
        return true;
    }
    case json_type_object: {
        if (json_object_object_length(x) != json_object_object_length(y)) return false;
        json_object_object_foreach(x, key, value)
        {
            json_object* other = nullptr;
            if (!json_object_object_get_ex(y, key, &other) || !Equal(value, other)) return false;
        }
        return true;
    }
    default: return json_object_equal(x, y) != 0;
    }
}

// json-c's own reader, deep enough for anything our writer makes (the
// plain json_tokener_parse stops at 32 levels).
json_object* PeerParse(const std::string& text)
{
    json_tokener* tok = json_tokener_new_ex(1024);
    json_object* node = json_tokener_parse_ex(tok, text.c_str(), -1);
    if (json_tokener_get_error(tok) != json_tokener_success) {
        json_object_put(node);
        node = nullptr;
    }
    json_tokener_free(tok);
    return node;
}

void SameJson(const std::string& a, const std::string& b)
{
    json_object* x = PeerParse(a);
    json_object* y = PeerParse(b);
    const bool same = (!x && !y && a == b) || (x && y && Equal(x, y));
    json_object_put(x);
    json_object_put(y);
    if (!same) std::abort();
}

// parse -> stringify -> parse -> stringify: the two texts hold the same JSON.
void ParseStable(const std::string& input)
{
    RValue text = RValue_Undefined();
    RValue_SetString(&text, input.c_str());
    RValue v = CallBuiltin("json_parse", 1, &text);
    ValueFree(&text);
    if (v.Kind() == VALUE_UNSET) return;
    RValue first = CallBuiltin("json_stringify", 1, &v);
    ValueFree(&v);
    RValue again = CallBuiltin("json_parse", 1, &first);
    if (again.Kind() == VALUE_UNSET) std::abort();   // our own text must parse
    RValue second = CallBuiltin("json_stringify", 1, &again);
    SameJson(Text(first), Text(second));
    ValueFree(&first);
    ValueFree(&again);
    ValueFree(&second);
}

void DecodeStable(const std::string& input)
{
    RValue text = RValue_Undefined();
    RValue_SetString(&text, input.c_str());
    RValue map = CallBuiltin("json_decode", 1, &text);
    ValueFree(&text);
    if (map.Kind() != VALUE_REF) std::abort();
    RValue first = CallBuiltin("json_encode", 1, &map);
    // A root that is not an object comes back one level deeper, under
    // "default": text at the reader's depth limit is written one level past
    // it, and then reads back as a plain string. Any other failure to read
    // our own text is a fault.
    const char* error = nullptr;
    json_object* readable = Json_ParseText(Text(first).c_str(), &error);
    json_object_put(readable);
    if (!readable) {
        if (!error || std::strcmp(error, json_tokener_error_desc(json_tokener_error_depth)) != 0) std::abort();
        ValueFree(&first);
        DS_FreeAll();
        return;
    }
    RValue again = CallBuiltin("json_decode", 1, &first);
    RValue second = CallBuiltin("json_encode", 1, &again);
    SameJson(Text(first), Text(second));
    ValueFree(&first);
    ValueFree(&second);
    DS_FreeAll();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    static bool ready = [] {
        Script_SetMainThread();
        Error_Init();
        Variable_GetOrAddSlot("__fuzz__");
        Json_InitFunctions();
        static const GCWorldRoots noInstances = {[] {}};   // no world: only what this input made
        GC_SetWorldRoots(&noInstances);
        return true;
    }();
    (void)ready;
    g_Errors.suppressed = false;
    const std::string input(reinterpret_cast<const char*>(data), size);
    Json_SetRejectsTrailing(true);
    ParseStable(input);
    Json_SetRejectsTrailing(false);
    ParseStable(input);
    DecodeStable(input);
    // Everything this input made is garbage now; the leak checker sees what
    // a collection cannot free.
    GC_CollectFull();
    ScratchArena_FreeAll();
    return 0;
}
