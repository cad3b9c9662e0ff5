// Fuzz target of the WAVE image reader: any bytes give no buffer or a
// buffer of whole frames that lies inside the bytes given.
#include "QVAL/src/QVOpenAL/QVOpenAL.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {
AudioContext* context()
{
    static AudioContext* c = [] {
        QVAL_SetAllocator(nullptr);
        QVAL_SetMutexFunctions(nullptr);
        QVAL_SetThreadFunctions(nullptr);
        QVAL_SetFileSystem(nullptr);
        static ALCdevice_struct device;
        AudioContext* made = Context_Create(&device);
        Context_MakeCurrent(made);
        return made;
    }();
    return c;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    AudioContext* c = context();
    std::vector<uint8_t> copy(data, data + size);   // exactly the bytes
    const uint32_t id = Buffer_CreateFromWavImage(copy.data(), copy.size());
    (void)qvalGetError();
    if (!id) {
        if (c->bufferById.size() != 0) std::abort();   // a refused image leaves nothing behind
        return 0;
    }
    ALbuffer* b = Buffer_Find(c, id);
    if (!b) std::abort();
    const uint64_t frame = uint64_t(Format_Channels(b->format)) * uint64_t(Format_BytesPerSample(b->format));
    if (frame == 0 || uint64_t(b->length) * frame != b->size) std::abort();
    if (b->data < copy.data() || b->data + b->size > copy.data() + copy.size()) std::abort();
    qvalDeleteBuffers(1, &id);
    return 0;
}
