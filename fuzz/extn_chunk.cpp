// The EXTN chunk reader over arbitrary bytes. The input is a game-file
// image: the chunk is the first "EXTN" tag with its length (clipped to the
// input), or the whole input when there is none; offsets are file offsets
// into the input. When it loads, the lookups and the extension built-ins
// ask for every extension, option and function the table holds.
#include "Files/Extensions/ExtensionLifecycle.h"
#include "Files/Extensions/ExtensionRecords.h"
#include "Files/Script/Error.h"
#include "fuzz/CallBuiltin.h"
#include "fuzz/FindChunk.h"
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        Script_SetMainThread();
        Error_Init();
        ExtensionBuiltins_Init();
        return true;
    }();
    (void)ready;
    if (size > (1u << 20)) return 0;
    FuzzChunkImage in(data, size, "EXTN");
    if (Extension_LoadChunk(in.Chunk(), uint32_t(in.length), in.image.data(), in.image.size())) {
        int asked = 0;
        for (const auto& e : Extension_Table()) {
            if (!e || ++asked > 64) continue;
            const char* name = e->name ? e->name->c_str() : "";
            Fuzz_Ask("extension_exists", {Fuzz_Text(name)});
            Fuzz_Ask("extension_get_version", {Fuzz_Text(name)});
            Fuzz_Ask("extension_get_options", {Fuzz_Text(name)});
            Fuzz_Ask("extension_get_option_count", {Fuzz_Text(name)});
            Fuzz_Ask("extension_get_option_names", {Fuzz_Text(name)});
            for (size_t k = 0; k < e->options.size() && k < 64; ++k)
                if (e->options[k].name) Fuzz_Ask("extension_get_option_value", {Fuzz_Text(name), Fuzz_Text(e->options[k].name->c_str())});
            for (size_t f = 0; f < e->files.size() && f < 64; ++f)
                for (size_t j = 0; j < e->files[f].functions.size() && j < 64; ++j) {
                    const CExternalFunction& fn = e->files[f].functions[j];
                    if (fn.externalName) (void)e->FindFunction(fn.externalName->c_str());
                    if (fn.name) (void)Extension_FindFunctionId(fn.name->c_str());
                }
        }
        Fuzz_Ask("extension_exists", {Fuzz_Text("ext")});
    }
    Extension_ClearTable();
    return 0;
}
