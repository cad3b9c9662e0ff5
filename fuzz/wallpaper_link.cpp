// Fuzz target of the live-wallpaper link's reader: bytes from the host cut
// into length-prefixed JSON messages and dispatched (configuration updates,
// resets, subscription data) after a definition gave the game a
// configuration. The first byte seeds the sizes of the pieces the bytes come
// in. A message that raises has left the buffer, so the messages after it
// drain; a length out of range empties it.
#include "Files/Network/Network.h"
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/GC.h"
#include "Files/Script/Object.h"
#include "Files/Script/VarNames.h"
#include "Files/StdLib/Json.h"
#include "fuzz/CallBuiltin.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void SetConfig()
{
    RValue text = RValue_Undefined();
    RValue_SetString(&text, R"([{"type":"section","name":"colours","children":[{"name":"speed","value":2}]},{"name":"title","value":"t"}])");
    RValue definition = Fuzz_CallBuiltin("json_parse", 1, &text);
    ValueFree(&text);
    if (definition.Kind() != VALUE_ARRAY) std::abort();
    RValue r = Fuzz_CallBuiltin("wallpaper_set_config", 1, &definition);
    if (r.Kind() == VALUE_UNSET) std::abort();   // our own definition must be taken
    ValueFree(&r);
    ValueFree(&definition);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 18)) return 0;
    static bool ready = [] {
        Script_SetMainThread();
        Error_Init();
        Variable_GetOrAddSlot("__fuzz__");
        Json_InitFunctions();
        LiveWallpaper_InitFunctions(false);
        static const GCWorldRoots noInstances = {[] {}};   // no world: only what this input made
        GC_SetWorldRoots(&noInstances);
        return true;
    }();
    (void)ready;
    g_Errors.suppressed = false;
    SetConfig();
    uint32_t seed = data[0] | 1u;
    size_t at = 1;
    while (at < size) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(1 + (seed >> 16) % 256, size - at);
        try {
            WallpaperLink_Receive(data + at, n);
        } catch (const QVKVLException&) {
            // A malformed message raised; the rest still comes.
        }
        at += n;
    }
    // Messages after one that raised wait for the next bytes; each raising
    // one leaves, so at most one pass per byte drains them, and then an
    // empty piece dispatches nothing more.
    bool drained = false;
    for (size_t pass = 0; pass <= size && !drained; ++pass) {
        try {
            WallpaperLink_Receive(data, 0);
            drained = true;
        } catch (const QVKVLException&) {
        }
    }
    if (!drained) std::abort();
    LiveWallpaper_Shutdown();
    GC_CollectFull();
    ScratchArena_FreeAll();
    return 0;
}
