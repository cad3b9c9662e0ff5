// The ACRV chunk reader over arbitrary bytes: the input is a game-file image
// whose chunk is the first "ACRV" tag with its length (clipped to the
// image), or the whole image when there is none. Every channel of every
// curve that loads is tessellated and evaluated across [0, 1] and beyond,
// and the table is freed again.
#include "Files/GameData/GameData.h"
#include "Files/Script/Script.h"
#include "Files/Sequences/Sequences.h"
#include "fuzz/FindChunk.h"
#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        Script_SetMainThread();
        Error_Init();
        return true;
    }();
    (void)ready;
    FuzzChunkImage in(data, size, "ACRV");
    if (AnimCurves_Load(in.Chunk(), uint32_t(in.length), in.image.data(), in.image.size())) {
        for (int32_t i = 0; i < AnimCurves_Count(); ++i) {
            AnimCurve* curve = AnimCurve_Get(i);
            if (!curve) continue;
            for (const auto& channel : curve->channels) {
                for (float x : {-1.0f, 0.0f, 0.25f, 0.5f, 0.999f, 1.0f, 2.0f, NAN}) {
                    float value = 0;
                    AnimCurveChannel_Evaluate(channel.get(), x, &value);
                }
                if (channel->sampleX.size() != channel->sampleY.size()) __builtin_trap();
            }
        }
    }
    AnimCurves_FreeAll();
    return 0;
}
