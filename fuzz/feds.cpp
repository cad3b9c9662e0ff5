// The FEDS chunk reader and the info-text reader over arbitrary bytes. The
// input is a game-file image: the chunk is the first "FEDS" tag with its
// length (clipped to the input), or the whole input when there is none;
// offsets are file offsets into the input. The input up to its first NUL is
// also read as one info text, and every definition read is walked whole.
#include "Files/GameData/GameData.h"
#include "Files/Script/Script.h"
#include "fuzz/FindChunk.h"
#include "Platform/Bytes.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Touches every component, so a buffer shorter than its parameter's size shows.
uint64_t Walk(const EffectDefinition* d)
{
    if (!d) return 0;
    uint64_t sum = uint64_t(d->kind);
    for (int32_t i = 0; i < d->parameterCount; ++i) {
        const EffectParameterInfo& p = d->parameters[i];
        const int64_t n = EffectParameter_Components(p);
        const int size = EffectParameter_ComponentSize(p.type);
        for (const void* buffer : {p.defaults, p.min, p.max}) {
            if (!buffer) continue;
            const uint8_t* b = static_cast<const uint8_t*>(buffer);
            for (int64_t k = 0; k < n * size; ++k) sum += b[k];
        }
        if (p.type == EFFECT_PARAM_SAMPLER && p.defaults)
            for (int64_t k = 0; k < n; ++k)
                if (const char* t = static_cast<char* const*>(p.defaults)[k]) sum += std::strlen(t);
        sum += p.name ? std::strlen(p.name) : 0;
    }
    return sum;
}

volatile uint64_t s_sink;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    {
        FuzzChunkImage in(data, size, "FEDS");
        if (in.length != 0 &&
            EffectDefinitions_Load(in.Chunk(), uint32_t(in.length), in.image.data(), in.image.size())) {
            // The reader checked every entry it read: walk the definition each
            // entry's name finds.
            const uint8_t* body = in.Chunk();
            const uint32_t count = Rd32(body + 4);
            for (uint32_t i = 0; i < count; ++i)
                if (const uint32_t at = Rd32(body + 8 + 4ull * i))
                    s_sink = s_sink + Walk(EffectDefinitionMap_Find(GameFile_String(Rd32(in.image.data() + at))));
        }
    }
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    EffectDefinition* d = EffectDefinition_New();
    if (EffectInfo_Parse(d, text.c_str())) s_sink = s_sink + Walk(d);
    EffectDefinition_Free(d);
    EffectDefinitionMap_Destroy();
    return 0;
}
