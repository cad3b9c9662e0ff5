// The SEQN chunk reader over arbitrary bytes: the input is a game-file image
// whose chunk is the first "SEQN" tag with its length (clipped to the
// image), or the whole image when there is none. Every sequence that loads
// is looked up by index and by name, and the table is freed again.
#include "Files/GameData/GameData.h"
#include "Files/Script/Script.h"
#include "Files/Sequences/Sequences.h"
#include "fuzz/FindChunk.h"
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        Script_SetMainThread();
        Error_Init();
        static const GCWorldRoots noInstances = {[] {}};   // no world: only what this input made
        GC_SetWorldRoots(&noInstances);
        return true;
    }();
    (void)ready;
    FuzzChunkImage in(data, size, "SEQN");
    if (Sequences_Load(in.Chunk(), uint32_t(in.length), in.image.data(), in.image.size())) {
        for (int32_t i = 0; i < Sequences_Count(); ++i) {
            const Sequence* s = Sequence_Get(i);
            if (!s) continue;
            RValue name = RValue_Undefined();
            RValue_SetString(&name, s->name.c_str());
            if (Sequence_FromValue(&name) == nullptr) __builtin_trap();
            ValueFree(&name);
        }
    }
    // The module's shutdown lets the sequences go.
    Sequences_Module().shutdown();
    GC_CollectFull();
    return 0;
}
