// Layer-effect definitions: the info-text reader, the map by name, the
// lookup with its fallbacks and the FEDS chunk reader.
#include "Files/GameData/EffectDefinitions.h"
#include "Files/GameData/GameData.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/Bytes.h"
#include "Platform/MemoryManager.h"

#include <json-c/json.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char kTag[] = "FEDS";

// The map holds definition numbers (NameMap values are ints): entry i of
// s_defs is the definition, null once replaced.
struct DefinitionMapState {
    NameMap* map = nullptr;
    std::vector<EffectDefinition*> defs;
};
DefinitionMapState s_m;

// An equal key is being replaced: the old key and definition go first.
void ReleaseEntry(const char** keyField, NameMapEntry* entry)
{
    MemMgr_Free(const_cast<char*>(*keyField));
    *keyField = nullptr;
    if (entry->value >= 0 && size_t(entry->value) < s_m.defs.size()) {
        EffectDefinition_Free(s_m.defs[size_t(entry->value)]);
        s_m.defs[size_t(entry->value)] = nullptr;
    }
}

NameMap* Map()
{
    if (!s_m.map) s_m.map = NameMap_Create(8, ReleaseEntry);
    return s_m.map;
}

// ---------------------------------------------------------------------------
// Member values, converted the way the argument accessors convert the values
// JSON gives (numbers, booleans, digit texts); a kind they refuse reads as
// their neutral value instead of raising, since the reader also runs inside
// the game-file load.

// A present member (JSON null included) or null when absent.
bool Member(json_object* object, const char* name, json_object** out)
{
    *out = nullptr;
    return object && json_object_object_get_ex(object, name, out);
}

bool DigitText(const char* t) { return t && (std::isdigit((unsigned char)t[0]) || (t[0] == '-' && std::isdigit((unsigned char)t[1]))); }

double Real(json_object* v)
{
    switch (v ? json_object_get_type(v) : json_type_null) {
    case json_type_double: return json_object_get_double(v);
    case json_type_int: return double(json_object_get_int64(v));
    case json_type_boolean: return json_object_get_boolean(v) ? 1.0 : 0.0;
    case json_type_string: {
        const char* t = json_object_get_string(v);
        return DigitText(t) ? std::strtod(t, nullptr) : 0.0;
    }
    default: return 0.0;
    }
}

// As int64, truncated toward zero (NaN and out-of-range numbers give INT64_MIN).
int64_t Int64(json_object* v)
{
    if (v && json_object_get_type(v) == json_type_int) return json_object_get_int64(v);
    return Number_TruncToInt64(Real(v));
}

// An int32 the way the accessor makes one: the low 32 bits.
int32_t Int32(json_object* v) { return int32_t(uint32_t(uint64_t(Int64(v)))); }

bool Bool(json_object* v)
{
    switch (v ? json_object_get_type(v) : json_type_null) {
    case json_type_double: return json_object_get_double(v) > 0.5;
    case json_type_int: return json_object_get_int64(v) > 0;
    case json_type_boolean: return json_object_get_boolean(v);
    default: return false;
    }
}

// A copy of the member's text (numbers in their JSON form), null for null.
char* Text(json_object* v)
{
    if (!v) return nullptr;
    return String_Duplicate(json_object_get_string(v));
}

char* TextMember(json_object* object, const char* name)
{
    json_object* v;
    return Member(object, name, &v) ? Text(v) : nullptr;
}

// Writes component i of a buffer of type from a JSON value.
void PutComponent(void* buffer, int32_t type, int64_t i, json_object* v)
{
    switch (type) {
    case EFFECT_PARAM_FLOAT: static_cast<float*>(buffer)[i] = float(Real(v)); break;
    case EFFECT_PARAM_INT: static_cast<int32_t*>(buffer)[i] = Int32(v); break;
    case EFFECT_PARAM_BOOL: static_cast<uint8_t*>(buffer)[i] = Bool(v) ? 1 : 0; break;
    case EFFECT_PARAM_SAMPLER: static_cast<char**>(buffer)[i] = Text(v); break;
    default: break;
    }
}

void* NewBuffer(int32_t type, int64_t n)
{
    const int size = EffectParameter_ComponentSize(type);
    if (size == 0 || n <= 0) return nullptr;
    return MemMgr_Alloc(uint64_t(n) * uint64_t(size));
}

// The defaults (convert = every type) or a limit (convert = float and int
// only; other types get zeros from an array and nothing from a single value).
void* ReadValues(json_object* arrayFirst, json_object* arraySecond, json_object* single, bool singleAllowed,
                 const EffectParameterInfo& p, bool convertAll)
{
    const int64_t n = EffectParameter_Components(p);
    const bool numeric = p.type == EFFECT_PARAM_FLOAT || p.type == EFFECT_PARAM_INT;
    json_object* array = nullptr;
    if (arrayFirst && json_object_is_type(arrayFirst, json_type_array)) array = arrayFirst;
    else if (arraySecond && json_object_is_type(arraySecond, json_type_array)) array = arraySecond;
    if (array) {
        void* buffer = NewBuffer(p.type, n);
        if (!buffer || (!convertAll && !numeric)) return buffer;
        const int64_t length = int64_t(json_object_array_length(array));
        for (int64_t i = 0; i < n && i < length; ++i) PutComponent(buffer, p.type, i, json_object_array_get_idx(array, size_t(i)));
        return buffer;
    }
    if (!singleAllowed || p.elements != 1 || p.arraySize != 0 || (!convertAll && !numeric)) return nullptr;
    void* buffer = NewBuffer(p.type, 1);
    if (buffer) PutComponent(buffer, p.type, 0, single);
    return buffer;
}

int32_t TypeOf(const char* t)
{
    if (!t) return EFFECT_PARAM_NONE;
    if (std::strcmp(t, "float") == 0) return EFFECT_PARAM_FLOAT;
    if (std::strcmp(t, "int") == 0) return EFFECT_PARAM_INT;
    if (std::strcmp(t, "bool") == 0) return EFFECT_PARAM_BOOL;
    if (std::strcmp(t, "sampler") == 0) return EFFECT_PARAM_SAMPLER;
    return EFFECT_PARAM_NONE;
}

// Fills p from one element of "parameters"; false for a malformed element
// (not an object, or a size that is negative or too large for any shader).
bool ReadParameter(json_object* e, EffectParameterInfo* p)
{
    if (!e || !json_object_is_type(e, json_type_object)) return false;
    json_object* v;
    const int64_t elements = Member(e, "elements", &v) ? Int64(v) : 0;
    const int64_t arraySize = Member(e, "arraysize", &v) ? Int64(v) : 0;
    if (elements < 0 || arraySize < 0 || elements > kEffectParamMaxComponents || arraySize > kEffectParamMaxComponents ||
        elements * (arraySize ? arraySize : 1) > kEffectParamMaxComponents)
        return false;
    p->name = TextMember(e, "name");
    p->displayName = TextMember(e, "displayname");
    p->period = Member(e, "convertValueToTimeModulated", &v) ? float(Real(v)) : 0.0f;
    p->elements = int32_t(elements);
    p->arraySize = int32_t(arraySize);
    if (Member(e, "type", &v) && v && json_object_is_type(v, json_type_string)) p->type = TypeOf(json_object_get_string(v));

    json_object *defaults, *single;
    const bool hasDefaults = Member(e, "defaults", &defaults);
    const bool hasDefault = Member(e, "default", &single);
    // A single default is "default" of any kind, else "defaults".
    p->defaults = ReadValues(defaults, single, hasDefault ? single : defaults, hasDefault || hasDefaults, *p, true);
    for (const char* limit : {"min", "max"}) {
        json_object* l;
        const bool has = Member(e, limit, &l);
        (limit[1] == 'i' ? p->min : p->max) = ReadValues(l, nullptr, l, has, *p, false);
    }
    if (p->type == EFFECT_PARAM_SAMPLER && Member(e, "options", &v) && v && json_object_is_type(v, json_type_string)) {
        const char* t = json_object_get_string(v);
        while (*t) {
            const char* bar = std::strchr(t, '|');
            const size_t n = bar ? size_t(bar - t) : std::strlen(t);
            if (n == 6 && std::strncmp(t, "repeat", 6) == 0) p->repeat = 1;
            if (n == 6 && std::strncmp(t, "filter", 6) == 0) p->filter = 1;
            t += n + (bar ? 1 : 0);
        }
    }
    return true;
}

char* Concat(const char* a, const char* b)
{
    const size_t na = std::strlen(a), nb = std::strlen(b);
    char* t = static_cast<char*>(MemMgr_Alloc(na + nb + 1));
    if (!t) return nullptr;
    std::memcpy(t, a, na);
    std::memcpy(t + na, b, nb + 1);
    return t;
}

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

} // namespace

int64_t EffectParameter_Components(const EffectParameterInfo& p)
{
    return int64_t(p.elements) * (p.arraySize ? int64_t(p.arraySize) : 1);
}

int EffectParameter_ComponentSize(int32_t type)
{
    switch (type) {
    case EFFECT_PARAM_FLOAT: case EFFECT_PARAM_INT: return 4;
    case EFFECT_PARAM_BOOL: return 1;
    case EFFECT_PARAM_SAMPLER: return int(sizeof(char*));
    default: return 0;
    }
}

EffectDefinition* EffectDefinition_New()
{
    return static_cast<EffectDefinition*>(MemMgr_Alloc(sizeof(EffectDefinition)));
}

void EffectParameterInfo_Free(EffectParameterInfo* p)
{
    if (!p) return;
    if (p->type == EFFECT_PARAM_SAMPLER && p->defaults) {
        char** texts = static_cast<char**>(p->defaults);
        for (int64_t i = 0, n = EffectParameter_Components(*p); i < n; ++i) MemMgr_Free(texts[i]);
    }
    MemMgr_Free(p->defaults);
    MemMgr_Free(p->min);
    MemMgr_Free(p->max);
    MemMgr_Free(p->name);
    MemMgr_Free(p->displayName);
    *p = EffectParameterInfo{};
}

void EffectDefinition_Free(EffectDefinition* d)
{
    if (!d) return;
    MemMgr_Free(d->name);
    MemMgr_Free(d->displayName);
    MemMgr_Free(d->shaderOrScript);
    for (int32_t i = 0; i < d->parameterCount; ++i) EffectParameterInfo_Free(&d->parameters[i]);
    MemMgr_Free(d->parameters);
    MemMgr_Free(d);
}

bool EffectInfo_Parse(EffectDefinition* d, const char* text)
{
    const char* error = nullptr;
    json_object* root = Json_ParseText(text ? text : "", &error);
    if (!root) return error == nullptr;   // the literal null: JSON, not an object
    if (!json_object_is_type(root, json_type_object)) {
        json_object_put(root);
        return true;
    }
    json_object* v;
    // A missing name reads as "" so that every name-derived text exists.
    d->name = Member(root, "name", &v) && v ? Text(v) : String_Duplicate("");
    d->displayName = TextMember(root, "displayname");
    const char* type = Member(root, "type", &v) && v && json_object_is_type(v, json_type_string) ? json_object_get_string(v) : "";
    d->kind = std::strcmp(type, "filter") == 0 ? EFFECT_KIND_FILTER : std::strcmp(type, "effect") == 0 ? EFFECT_KIND_EFFECT : EFFECT_KIND_NONE;
    d->shaderOrScript = d->kind == EFFECT_KIND_EFFECT ? TextMember(root, "scriptname") : Concat(d->name ? d->name : "", "_shader");

    json_object* list;
    if (Member(root, "parameters", &list) && list && json_object_is_type(list, json_type_array)) {
        const size_t n = json_object_array_length(list);
        d->parameters = n ? static_cast<EffectParameterInfo*>(MemMgr_Alloc(n * sizeof(EffectParameterInfo))) : nullptr;
        int32_t k = 0;
        for (size_t i = 0; i < n && d->parameters; ++i) {
            if (!ReadParameter(json_object_array_get_idx(list, i), &d->parameters[k])) {
                EffectParameterInfo_Free(&d->parameters[k]);
                DebugConsole.Output("Malformed parameter in filter/effect %s\n", d->name ? d->name : "");
                continue;
            }
            ++k;
        }
        d->parameterCount = k;
    }
    json_object_put(root);
    return true;
}

// ---------------------------------------------------------------------------
// The map.

void EffectDefinitionMap_Insert(char* key, EffectDefinition* definition)
{
    s_m.defs.push_back(definition);
    NameMap_Insert(Map(), key, int(s_m.defs.size() - 1));
}

EffectDefinition* EffectDefinitionMap_Find(const char* key)
{
    const NameMapEntry* e = s_m.map && key ? NameMap_Find(s_m.map, key) : nullptr;
    return e ? s_m.defs[size_t(e->value)] : nullptr;
}

void EffectDefinitionMap_Destroy()
{
    if (s_m.map) {
        for (int i = 0; i < s_m.map->size; ++i)
            if (s_m.map->entries[i].hash != 0) MemMgr_Free(const_cast<char*>(s_m.map->entries[i].key));
        NameMap_Destroy(s_m.map);
    }
    for (EffectDefinition* d : s_m.defs) EffectDefinition_Free(d);
    s_m = DefinitionMapState();
}


EffectDefinition* EffectDefinitions_Find(const char* requested)
{
    const char* name = requested ? requested : "";
    if (EffectDefinition* d = EffectDefinitionMap_Find(name)) return d;

    char* infoName = Concat(name, "_info");
    const RValue* info = nullptr;
    if (infoName && VarNameMap_Find(infoName) && g_GlobalInstance && g_GlobalInstance->HasMember(infoName))
        info = g_GlobalInstance->FindMember(infoName);
    MemMgr_Free(infoName);
    if (info) {
        const char* text = Arg_GetString(info, 0);
        DebugConsole.Output("Info string found for filter/effect \"%s\":\n%s\n", name, text);
        EffectDefinition* d = EffectDefinition_New();
        if (EffectInfo_Parse(d, text)) {
            EffectDefinitionMap_Insert(String_Duplicate(name), d);
            return d;
        }
        EffectDefinition_Free(d);
        // Raised for the script that asked; when the error does not end the
        // call, the name alone still gives a definition.
        Error_Raise("JSON parse error");
    }

    EffectDefinition* d = EffectDefinition_New();
    d->name = String_Duplicate(name);
    d->displayName = String_Duplicate(name);
    if (StartsWith(name, "effect_") || StartsWith(name, "_effect_")) {
        d->kind = EFFECT_KIND_EFFECT;
        d->shaderOrScript = String_Duplicate(name);
    } else {
        d->kind = EFFECT_KIND_FILTER;
        d->shaderOrScript = Concat(name, "_shader");
    }
    EffectDefinitionMap_Insert(String_Duplicate(name), d);
    return d;
}

// ---------------------------------------------------------------------------
// FEDS: a skipped word, the entry count and a file offset per entry (0: no
// entry); each entry is the offsets of its name and of its info text.

bool EffectDefinitions_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize)
{
    const uint64_t bodyAt = uint64_t(body - image);
    if (length < 8) return GameFile_Fail(kTag, bodyAt, "chunk of %u bytes is too short for its count", length);
    const uint32_t count = Rd32(body + 4);
    if (uint64_t(count) * 4 > length - 8)
        return GameFile_Fail(kTag, bodyAt + 4, "%u entries run past the chunk's %u bytes", count, length);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = Rd32(body + 8 + 4ull * i);
        if (at == 0) continue;
        if (uint64_t(at) + 8 > imageSize) return GameFile_Fail(kTag, at, "entry %u at 0x%x lies outside the file", i, at);
        const uint32_t nameAt = Rd32(image + at), infoAt = Rd32(image + at + 4);
        const char* name = GameFile_String(nameAt);
        if (!name) return GameFile_Fail(kTag, at, "name of entry %u at 0x%x is not a string of the file", i, nameAt);
        const char* info = GameFile_String(infoAt);
        if (!info) return GameFile_Fail(kTag, at + 4, "info text of \"%s\" at 0x%x is not a string of the file", name, infoAt);
        EffectDefinition* d = EffectDefinition_New();
        if (!EffectInfo_Parse(d, info)) {
            EffectDefinition_Free(d);
            return GameFile_Fail(kTag, infoAt, "info text of \"%s\" is not JSON", name);
        }
        EffectDefinitionMap_Insert(String_Duplicate(name), d);
    }
    return true;
}

void EffectDefinitions_RegisterChunkReader() { GameData_SetChunkReader(kTag, {EffectDefinitions_Load, nullptr}); }
