// Assets by name and by kind and index, across the tables of every module
// that holds assets. The script engine asks through the lookups bound here
// (asset_get_index, asset_get_type, asset references in text and JSON).
#include "Files/Host/Main/Assets.h"

#include "Files/GameData/GameData.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Script/Script.h"
#include "Files/Sequences/Sequences.h"
#include "Files/World/World.h"

#include <cstring>

namespace {

enum : int {
    KIND_OBJECT = 0, KIND_SPRITE = 1, KIND_SOUND = 2, KIND_ROOM = 3, KIND_PATH = 4, KIND_SCRIPT = 5, KIND_FONT = 6,
    KIND_TIMELINE = 7, KIND_SHADER = 8, KIND_SEQUENCE = 9, KIND_ANIMCURVE = 10, KIND_TILESET = 13
};

bool Same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// The first index of a table of `count` slots whose name (null for an empty
// slot) is `name`; -1 when none.
template <typename NameOf>
int FindInTable(const char* name, int count, NameOf nameOf)
{
    for (int i = 0; i < count; ++i)
        if (Same(nameOf(i), name)) return i;
    return -1;
}

const char* ObjectName(int i)
{
    const CObjectType* t = ObjectType_Find(i);
    return t ? t->name : nullptr;
}
const char* SpriteName(int i) { return Sprite_Get(i) ? Sprite_GetName(i) : nullptr; }
const char* RoomName(int i) { return Room_Exists(i) ? Room_GetName(i) : nullptr; }
const char* TimelineName(int i) { return Timeline_Get(i) ? Timeline_GetName(i) : nullptr; }
const char* PathName(int i) { return Path_Get(i) ? Path_GetName(i) : nullptr; }
const char* FontName(int i) { return Font_Exists(i) ? Font_GetName(i) : nullptr; }
const char* ShaderName(int i)
{
    const CShader* s = Shaders_Get(i);
    return s ? s->name : nullptr;
}
// A sequence read without a name has none to be found by.
const char* SequenceName(int i)
{
    const Sequence* s = Sequence_Get(i);
    return s && !s->name.empty() ? s->name.c_str() : nullptr;
}
const char* AnimCurveName(int i)
{
    const AnimCurve* c = AnimCurve_Get(i);
    return c && !c->name.empty() ? c->name.c_str() : nullptr;
}
const char* TileSetName(int i)
{
    const CBackground* b = Backgrounds_Get(i);
    return b ? b->name : nullptr;
}

// A kind's table: its slot count and the name in a slot (null when empty).
struct KindTable {
    int count;
    const char* (*name)(int);
};
bool TableOf(int kind, KindTable* t)
{
    switch (kind) {
    case KIND_OBJECT: *t = {ObjectType_Count(), ObjectName}; return true;
    case KIND_SPRITE: *t = {Sprite_Count(), SpriteName}; return true;
    case KIND_ROOM: *t = {RoomTable_Length(), RoomName}; return true;
    case KIND_PATH: *t = {Path_Count(), PathName}; return true;
    case KIND_FONT: *t = {Font_Count(), FontName}; return true;
    case KIND_TIMELINE: *t = {Timeline_Count(), TimelineName}; return true;
    case KIND_SHADER: *t = {Shaders_Count(), ShaderName}; return true;
    case KIND_SEQUENCE: *t = {Sequences_Count(), SequenceName}; return true;
    case KIND_ANIMCURVE: *t = {AnimCurves_Count(), AnimCurveName}; return true;
    case KIND_TILESET: *t = {Backgrounds_Count(), TileSetName}; return true;
    default: return false;
    }
}
int FindOfKind(const char* name, int kind)
{
    KindTable t;
    return TableOf(kind, &t) ? FindInTable(name, t.count, t.name) : -1;
}

// Tables in the order a name shared by two kinds resolves to: objects,
// sprites, tile sets, paths, fonts, timelines, scripts, built-in functions
// (not for a name starting "@@"), rooms, shaders, sequences. Sounds would
// come after sprites; this build has no sound table.
bool FindAsset(const char* name, int* index, int* kind)
{
    if (!name) return false;
    auto found = [&](int i, int k) {
        if (i < 0) return false;
        *index = i;
        *kind = k;
        return true;
    };
    if (found(FindOfKind(name, KIND_OBJECT), KIND_OBJECT)) return true;
    if (found(Sprite_Find(name), KIND_SPRITE)) return true;
    for (int k : {KIND_TILESET, KIND_PATH, KIND_FONT, KIND_TIMELINE})
        if (found(FindOfKind(name, k), k)) return true;
    if (found(Script_FindByName(name), KIND_SCRIPT)) return true;
    int builtin = -1;
    if (std::strncmp(name, "@@", 2) != 0 && Function_FindIndex(name, &builtin) && found(builtin, KIND_SCRIPT)) return true;
    return found(FindOfKind(name, KIND_ROOM), KIND_ROOM) || found(FindOfKind(name, KIND_SHADER), KIND_SHADER) ||
           found(FindOfKind(name, KIND_SEQUENCE), KIND_SEQUENCE);
}

const char* AssetName(int kind, int index)
{
    if (index < 0) return nullptr;
    if (kind == KIND_SCRIPT) {
        if (index < 100000) {
            const BuiltinFunction* f = Function_Get(index);
            return f ? f->name : nullptr;
        }
        if (!Script_Get(index - 100000)) return nullptr;
        const char* n = Script_GetName(index - 100000);
        const size_t prefix = std::strlen("kvl_Script_");
        return n && std::strncmp(n, "kvl_Script_", prefix) == 0 ? n + prefix : n;
    }
    KindTable t;
    return TableOf(kind, &t) && index < t.count ? t.name(index) : nullptr;
}

// Objects made for the runtime's own use are not listed.
constexpr char kInternalObjectPrefix[] = "__QVInternalObject__";

void AssetIds(int kind, std::vector<int32_t>* ids)
{
    if (kind == KIND_SCRIPT) {
        // Every script slot, occupied or not.
        for (int i = 0; i < Script_Count(); ++i) ids->push_back(100000 + i);
        return;
    }
    KindTable t;
    if (!TableOf(kind, &t)) return;
    for (int i = 0; i < t.count; ++i) {
        const char* name = t.name(i);
        if (!name) continue;
        if (kind == KIND_OBJECT && std::strncmp(name, kInternalObjectPrefix, sizeof kInternalObjectPrefix - 1) == 0) continue;
        ids->push_back(i);
    }
}

} // namespace

void Assets_BindLookups()
{
    static const AssetLookups lookups{.find = FindAsset, .name = AssetName, .ids = AssetIds};
    Function_SetAssetLookups(&lookups);
}
