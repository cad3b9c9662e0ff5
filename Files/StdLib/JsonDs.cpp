// JSON over ds_map and ds_list: json_encode / json_decode, and the trees of
// maps and lists made from JSON (nested ids carry the map or list mark, so the
// top map owns them).
#include "Files/StdLib/Json.h"

#include "Files/Script/Script.h"
#include "Files/StdLib/DataStructures.h"

#include <json-c/json.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The mark is ORed in beside the number kind, so Convert can test it before it looks at the kind
// and follow the id into the right pool.
RValue Marked(int id, uint32_t mark)
{
    RValue v = RValue_Number((double)id);
    v.kind |= mark;
    return v;
}

// The value a structure stores for a member or element node.
void StoredValue(json_object* node, RValue* out)
{
    // Objects and arrays recurse through the two creators, so a whole tree is built from its
    // leaves up, and what is left goes to the scalar reader.
    switch (node ? json_object_get_type(node) : json_type_null) {
    case json_type_null: *out = RValue_Undefined(); break;
    case json_type_object: *out = Marked(DsMap_CreateFromJson(node), DS_MARK_MAP); break;
    case json_type_array: *out = Marked(DsList_CreateFromJson(node), DS_MARK_LIST); break;
    default: Json_ToDsScalar(node, out); break;
    }
}

} // namespace

void Json_ToDsScalar(json_object* node, RValue* out)
{
    *out = RValue_Undefined();
    switch (node ? json_object_get_type(node) : json_type_null) {
    // Booleans become the numbers 1 and 0 here, while Json_ToValue keeps them as booleans.
    case json_type_boolean: *out = RValue_Number(json_object_get_boolean(node) ? 1.0 : 0.0); break;
    case json_type_double: *out = RValue_Number(json_object_get_double(node)); break;
    case json_type_int: {
        const int64_t v = json_object_get_int64(node);
        // The range is symmetric: -2147483647 becomes a real, but -2147483648 stays an int64.
        if (v > 2147483647 || v < -2147483647) *out = RValue_Int64(v);
        else *out = RValue_Number((double)v);
        break;
    }
    case json_type_string: {
        const char* text = json_object_get_string(node);
        // The markers, read with no reviver and no keep-markers flag.
        if (!Json_ReadMarker(out, text)) RValue_SetString(out, text);
        break;
    }
    default: break;
    }
}

// The map stays in the visited set while its values are converted, so Convert gives null for a map
// met again inside itself. Convert makes that test before calling, not this function.
json_object* DsMap_ToJson(CDsMap* map)
{
    // Convert and json_encode already hold this lock when they call, so it has to nest.
    DsLockGuard lock;
    VisitedSet_Insert(map);
    struct Leave {
        CDsMap* m;
        ~Leave() { VisitedSet_Remove(m); }
    } leave{map};
    json_object* node = json_object_new_object();
    // The keys are taken first: a filter may add, delete or destroy while the
    // values are converted, and the walk stops once the map has left its slot.
    int id = -1;
    // Only the pointer is passed in, so the slot is searched for. If none holds the map, id stays
    // -1 and the check in the loop below is skipped.
    for (int i = 0; i < g_Ds.maps.count; ++i)
        if (g_Ds.maps.slots[i] == map) { id = i; break; }
    std::vector<RValue> keys;
    keys.reserve((size_t)map->Count());
    for (DsMapEntry* e = map->table.First(); e; e = map->table.Next(e)) {
        RValue k;
        ValueInitCopy(&k, &e->key);
        keys.push_back(k);
    }
    struct Release {
        std::vector<RValue>& k;
        ~Release() { for (RValue& v : k) ValueFree(&v); }
    } release{keys};
    for (RValue& key : keys) {
        // Comparing the pointer, not just testing for null, also catches a slot that now holds
        // another map.
        if (id >= 0 && g_Ds.maps.Get(id) != map) break;
        // Looked up afresh for each key, because a filter run for an earlier value may have
        // deleted this entry or moved it.
        DsMapEntry* e = map->Find(&key);
        if (!e) continue;
        RValue value;
        ValueInitCopy(&value, &e->value);
        // Keys with the same text share one member: json-c replaces the value, so the later key
        // wins.
        const std::string name = RValue_Text(&key);
        json_object* member = nullptr;
        try {
            member = Json_FromValue(name.c_str(), &value);
        } catch (...) {
            // Neither value nor node has a destructor to release it, so both are released here
            // before the exception goes on.
            ValueFree(&value);
            json_object_put(node);
            throw;
        }
        ValueFree(&value);
        json_object_object_add(node, name.c_str(), member);
    }
    return node;
}

// Puts a decoded record in the slot given; -1, the record deleted, when no
// slot could be had.
template <typename T>
static int placeNew(DataStructurePool<T>& pool, T* record, int id)
{
    if (id < 0) {
        delete record;
        return -1;
    }
    pool.slots[id] = record;
    return id;
}

int DsMap_CreateFromJson(json_object* node)
{
    DsLockGuard lock;
    CDsMap* map = new CDsMap(256);
    json_object_object_foreach(node, name, child)
    {
        RValue key = RValue_Undefined();
        RValue_SetString(&key, name);
        RValue value;
        StoredValue(child, &value);
        map->Add(&key, &value);
        ValueFree(&key);
        ValueFree(&value);
    }
    // The slot is taken after the children have theirs: for {"a":{"b":1}} the inner map is placed
    // before the outer one.
    return placeNew(g_Ds.maps, map, DsMap_AllocSlot());
}

int DsList_CreateFromJson(json_object* node)
{
    DsLockGuard lock;
    CDsList* list = new CDsList();
    const size_t n = json_object_array_length(node);
    for (size_t i = 0; i < n; ++i) {
        RValue value;
        // A JSON null is added as undefined, so positions match the array: [1,null,3] gives three
        // elements.
        StoredValue(json_object_array_get_idx(node, i), &value);
        list->Add(&value);
        ValueFree(&value);
    }
    return placeNew(g_Ds.lists, list, DsList_AllocSlot());
}

// ---------------------------------------------------------------------------
static void F_JsonEncode(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const int id = argc > 0 ? Arg_GetInt32(args, 0) : -1;
    const bool pretty = argc > 1 && Arg_GetBool(args, 1);
    // Set up front as the answer for an id that names no map: a string without text.
    ValueFree(&result);
    result = RValue_Undefined();
    result.kind = VALUE_STRING;
    result.str = nullptr;
    DsLockGuard lock;
    CDsMap* map = g_Ds.maps.Get(id);
    if (!map) return;
    json_object* node = DsMap_ToJson(map);
    // The text belongs to the node, so the node is released only on leaving, after the result has
    // been set.
    struct Put {
        json_object* n;
        ~Put() { json_object_put(n); }
    } put{node};
    const char* text = json_object_to_json_string_ext(node, pretty ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN);
    if (text) {
        result = RValue_Undefined();
        RValue_SetString(&result, text);
    }
}

static void F_JsonDecode(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // An object at the top becomes the map itself; anything else goes under "default". So [1,2]
    // gives a map whose "default" is a list, and text that does not parse is stored as a string,
    // as is the literal null.
    json_object* wrapper = json_object_new_object();
    json_object* value = nullptr;
    const char* text = args[0].Kind() == VALUE_STRING ? RValue_StringText(&args[0]) : nullptr;
    if (text) {
        json_object* root = Json_ParseText(text, nullptr);
        if (root && json_object_get_type(root) == json_type_object) {
            json_object_put(wrapper);
            wrapper = root;
        } else {
            value = root ? root : json_object_new_string(text);
        }
    } else {
        value = json_object_new_double(Arg_GetReal(args, 0));
    }
    ValueFree(&result);
    // On success the wrapper owns value; on failure it does not, so both are released.
    if (value && json_object_object_add(wrapper, "default", value) != 0) {
        json_object_put(value);
        json_object_put(wrapper);
        result = RValue_Ref(REFTAG_DS_MAP, -1);
        return;
    }
    int id;
    {
        DsLockGuard lock;
        id = DsMap_CreateFromJson(wrapper);
    }
    json_object_put(wrapper);
    result = RValue_Ref(REFTAG_DS_MAP, id);
}

void JsonDs_InitFunctions()
{
    Function_Add("json_encode", F_JsonEncode, -1);
    Function_Add("json_decode", F_JsonDecode, 1);
}
