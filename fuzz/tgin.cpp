// The TGIN chunk reader over arbitrary bytes: the input is a game-file image
// whose chunk is the first "TGIN" tag with its length (clipped to the
// image), or the whole image when there is none. Every group read is
// looked up by name and walked, and its status worked out.
#include "Files/GameData/GameData.h"
#include "Files/Graphics/TextureGroups.h"
#include "fuzz/FindChunk.h"

#include <cstdint>

namespace {
volatile int64_t s_sink;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    TextureGroups_Reset();
    FuzzChunkImage in(data, size, "TGIN");
    if (TextureGroups_Load(in.Chunk(), uint32_t(in.length), in.image.data(), in.image.size())) {
        for (int32_t g = 0; g < TextureGroup_Count(); ++g) {
            const TextureGroup* group = TextureGroup_Get(g);
            if (!group) continue;
            // A name found again names a group in use, one whose name matches.
            const int32_t found = TextureGroup_Find(group->name.c_str());
            if (found < 0 || !TextureGroup_Get(found)) __builtin_trap();
            int64_t sum = int64_t(group->directory.size() + group->extension.size()) + group->loadType;
            for (const std::vector<int32_t>* list : {&group->textures, &group->sprites, &group->fonts, &group->tilesets})
                for (int32_t v : *list) sum += v;
            s_sink = s_sink + sum;
            TextureGroup_RefreshStatus(g);
        }
    }
    TextureGroups_Reset();
    return 0;
}
