// Assets by name and by kind and index, across the tables of every module
// that holds assets. The script engine asks through the lookups bound here
// (asset_get_index, asset_get_type, asset references in text and JSON).
#include "Files/Host/Main/Assets.h"

#include "Files/GameData/Paths.h"
#include "Files/GameData/Timelines.h"
#include "Files/Graphics/Sprite.h"
#include "Files/Script/Functions.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/World/ObjectType.h"
#include "Files/World/Room.h"

#include <cstring>

namespace {

enum : int { KIND_OBJECT = 0, KIND_SPRITE = 1, KIND_ROOM = 3, KIND_PATH = 4, KIND_SCRIPT = 5, KIND_TIMELINE = 7 };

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

// Tables in the order a name shared by two kinds resolves to: objects,
// sprites, paths, timelines, scripts, built-in functions, rooms.
bool FindAsset(const char* name, int* index, int* kind)
{
    if (!name) return false;
    auto found = [&](int i, int k) {
        if (i < 0) return false;
        *index = i;
        *kind = k;
        return true;
    };
    if (found(FindInTable(name, ObjectType_Count(), ObjectName), KIND_OBJECT)) return true;
    if (found(Sprite_Find(name), KIND_SPRITE)) return true;
    if (found(FindInTable(name, Path_Count(), PathName), KIND_PATH)) return true;
    if (found(FindInTable(name, Timeline_Count(), TimelineName), KIND_TIMELINE)) return true;
    if (found(Script_FindByName(name), KIND_SCRIPT)) return true;
    int builtin = -1;
    if (std::strncmp(name, "@@", 2) != 0 && Function_FindIndex(name, &builtin) && found(builtin, KIND_SCRIPT)) return true;
    return found(FindInTable(name, RoomTable_Length(), RoomName), KIND_ROOM);
}

const char* AssetName(int kind, int index)
{
    if (index < 0) return nullptr;
    switch (kind) {
    case KIND_OBJECT: return ObjectName(index);
    case KIND_SPRITE: return SpriteName(index);
    case KIND_ROOM: return RoomName(index);
    case KIND_PATH: return PathName(index);
    case KIND_TIMELINE: return TimelineName(index);
    case KIND_SCRIPT: {
        if (index < 100000) {
            const BuiltinFunction* f = Function_Get(index);
            return f ? f->name : nullptr;
        }
        if (!Script_Get(index - 100000)) return nullptr;
        const char* n = Script_GetName(index - 100000);
        const size_t prefix = std::strlen("kvl_Script_");
        return n && std::strncmp(n, "kvl_Script_", prefix) == 0 ? n + prefix : n;
    }
    default: return nullptr;
    }
}

} // namespace

void Assets_BindLookups() { Function_SetAssetLookups(FindAsset, AssetName); }
