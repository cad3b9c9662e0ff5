// The SEQN chunk reader over arbitrary bytes: the input is a game-file image
// whose chunk is the first "SEQN" tag with its length (clipped to the
// image), or the whole image when there is none; its first "ACRV" chunk, when
// there is one, is read first for the curves keyframes name. Every sequence
// that loads is looked up by index and by name and played by an instance at
// a few heads (its tracks evaluated into nodes, its crossed keyframes
// queued), and the tables are freed again.
#include "Files/GameData/GameData.h"
#include "Files/Script/Script.h"
#include "Files/Sequences/Sequences.h"
#include "fuzz/FindChunk.h"
#include <cstdint>

namespace {

void Play(int32_t index)
{
    SequenceInstance* instance = SequenceInstance_Create();
    if (!instance) return;
    CLayerSequenceElement element;
    element.kind = LAYER_ELEMENT_SEQUENCE;
    element.sequenceInstanceId = instance->id;
    instance->play.sequenceIndex = index;
    const float heads[] = {0, 0.5f, 3, 10, 29.99f, 1000, -2};
    for (float h : heads) {
        instance->play.headPosition = h;
        instance->play.finished = false;
        SequenceElement_Evaluate(&element, false);
        element.overrideFlags = 1;
        SequenceElement_Evaluate(&element, true);
    }
    SequenceInstance_Destroy(instance);
}

} // namespace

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
    size_t curvesAt = 0, curvesLength = 0;
    if (FindChunk(in.image, "ACRV", &curvesAt, &curvesLength) && curvesAt != in.body)
        AnimCurves_Load(in.image.data() + curvesAt, uint32_t(curvesLength), in.image.data(), in.image.size());
    if (Sequences_Load(in.Chunk(), uint32_t(in.length), in.image.data(), in.image.size())) {
        for (int32_t i = 0; i < Sequences_Count(); ++i) {
            const Sequence* s = Sequence_Get(i);
            if (!s) continue;
            RValue name = RValue_Undefined();
            RValue_SetString(&name, s->name.c_str());
            if (Sequence_FromValue(&name) == nullptr) __builtin_trap();
            ValueFree(&name);
            Play(i);
        }
    }
    // The module's shutdown lets the sequences go.
    Sequences_Module().shutdown();
    AnimCurves_FreeAll();
    GC_CollectFull();
    return 0;
}
