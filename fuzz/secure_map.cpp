// Fuzz target of the secure map loader. The first byte picks the form: 0
// takes the rest as a whole stored file; 1 puts this machine's prefix in
// front of the rest, so the body reaches the base64 and JSON readers. A map
// that loads is written back through json_encode and must parse; every map
// is destroyed afterwards, and the leak checker sees anything left behind.
#include "Files/Script/Args.h"
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Object.h"
#include "Files/Script/VarNames.h"
#include "Files/StdLib/DataStructures.h"
#include "Files/StdLib/Json.h"
#include "Files/StdLib/SecureMap.h"
#include "Platform/OS/OS.h"

#include <json-c/json.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16)) return 0;
    static const std::string prefix = [] {
        Script_SetMainThread();
        Error_Init();
        Variable_GetOrAddSlot("__fuzz__");
        return DsMapSecure_MakePrefix(Platform_GetMachineGuid());
    }();
    g_Errors.suppressed = true;
    std::string stored(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) stored = prefix + stored;
    const int id = SecureMap_Load(stored.data(), stored.size());
    if (id >= 0) {
        CDsMap* map = g_Ds.maps.Get(id);
        if (!map) std::abort();
        json_object* node = DsMap_ToJson(map);
        const char* text = json_object_to_json_string_ext(node, JSON_C_TO_STRING_SPACED);
        json_object* again = text ? Json_ParseText(text, nullptr) : nullptr;
        if (!again || json_object_get_type(again) != json_type_object) std::abort();
        json_object_put(again);
        json_object_put(node);
    }
    DS_FreeAll();
    Object_ShutdownAll();
    ScratchArena_FreeAll();
    return 0;
}
