// Fuzz target of the in-memory Ogg Vorbis stream: open, decode a few blocks
// with and without a loop, seek, and the whole-sound decode. Any bytes give
// a clean failure text or blocks that stay inside their memory.
#include "QVAL/src/Streams.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {
void setUp()
{
    static bool done = [] {
        QVAL_SetAllocator(nullptr);
        QVAL_SetMutexFunctions(nullptr);
        QVAL_SetThreadFunctions(nullptr);
        QVAL_SetFileSystem(nullptr);
        return true;
    }();
    (void)done;
}

void decodeSome(CompressedAudioStream& s, int blocks)
{
    std::vector<uint8_t> memory(16384);
    for (int i = 0; i < blocks && s.GetState() == kStreamReady; ++i) {
        SampleBlock block;
        block.Construct(memory.data(), memory.size(), -1);
        s.Decode(&block);
        if (block.UsedBytes() > memory.size()) std::abort();
        if (s.GetState() == kStreamFailed && s.GetErrorText()[0] == 0) std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    setUp();
    std::vector<uint8_t> copy(data, data + size);   // exactly the bytes
    {
        VorbisMemoryStream s(copy.data(), int64_t(copy.size()));
        s.Open();
        if (s.GetState() == kStreamFailed) {
            if (s.GetErrorText()[0] == 0) std::abort();
            return 0;
        }
        if (s.GetState() != kStreamReady) std::abort();
        if (s.Info().channels < 1 || s.Info().channels > 2 || s.Info().sampleRate <= 0 || s.Length() <= 0) std::abort();
        decodeSome(s, 4);
        s.SetLooping(true);
        s.SetLoopEndTime(0.05);
        s.SetLoopStartTime(0.01);
        if (s.LoopStart() < 0 || s.LoopEnd() > s.Length() || s.LoopStart() > s.LoopEnd()) std::abort();
        s.Seek(0.0);
        decodeSome(s, 4);
        s.Seek(1e9);
        decodeSome(s, 2);
        if (s.IsOpen()) s.Close();
        // The whole decode only for lengths a test machine holds.
        if (uint64_t(s.Length()) * uint64_t(s.Info().channels) * 2 > (64u << 20)) return 0;
    }
    DecodedSound whole;
    if (DecodeVorbisMemory(copy.data(), int64_t(copy.size()), &whole)) QVAL_Free(whole.samples);
    return 0;
}
