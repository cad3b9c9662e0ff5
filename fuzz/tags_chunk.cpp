// The TAGS chunk reader over arbitrary bytes. The input is a game-file image:
// the chunk is the first "TAGS" tag with its length (clipped to the input),
// or the whole input when there is none; offsets are file offsets into the
// input. When it loads, the tag built-ins ask for every kind of asset by
// the tags the seeds use, and change and clear a few entries.
#include "Files/GameData/Tags.h"
#include "Files/Script/Error.h"
#include "fuzz/CallBuiltin.h"
#include "fuzz/FindChunk.h"
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        Script_SetMainThread();
        Error_Init();
        Tags_InitFunctions();
        return true;
    }();
    (void)ready;
    if (size > (1u << 20)) return 0;
    FuzzChunkImage in(data, size, "TAGS");
    if (Tags_Load(in.Chunk(), uint32_t(in.length), in.image.data(), in.image.size())) {
        static const char* const kTags[] = {"enemy", "boss", "", "t0", "t999"};
        for (const char* tag : kTags) {
            Fuzz_Ask("tag_get_asset_ids", {Fuzz_Text(tag), RValue_Number(-1)});
            Fuzz_Ask("tag_get_asset_ids", {Fuzz_Text(tag), RValue_Number(1)});
            Fuzz_Ask("tag_get_assets", {Fuzz_Text(tag)});
        }
        for (int kind = -1; kind <= 14; ++kind)
            for (int index : {0, 1, 2, 999, 0xFFFFFF}) {
                Fuzz_Ask("asset_get_tags", {RValue_Number(index), RValue_Number(kind)});
                Fuzz_Ask("asset_has_tags", {RValue_Number(index), Fuzz_Text("enemy"), RValue_Number(kind)});
            }
        Fuzz_Ask("asset_add_tags", {RValue_Number(1), Fuzz_Text("boss"), RValue_Number(1)});
        Fuzz_Ask("asset_remove_tags", {RValue_Number(0), Fuzz_Text("enemy"), RValue_Number(0)});
        Fuzz_Ask("asset_clear_tags", {RValue_Number(2), RValue_Number(5)});
        Fuzz_Ask("tag_get_asset_ids", {Fuzz_Text("boss"), RValue_Number(-1)});
    }
    Tags_Reset();
    return 0;
}
