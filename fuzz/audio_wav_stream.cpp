// Fuzz target of the WAV file stream over an in-memory file table: the
// header walk, decoding with and without a loop, and seeks. Any bytes give a
// refusal text or samples read from inside the file.
#include "QVAL/src/Streams.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// One open handle on the input bytes. It borrows data and doesn't own it, so the bytes must
// outlive the handle; cursor may stand past size, because memSeek refuses only negative positions.
struct MemoryFile {
    const uint8_t* data;
    int64_t size;
    int64_t cursor;
};
// Set on each run before the stream opens; memOpen copies both into a new handle, so every open
// starts at byte 0.
const uint8_t* s_data = nullptr;
int64_t s_size = 0;

int memOpen(const char*, void* user, QVAL_FileOpened onOpened, QVAL_FileFailed)
{
    return onOpened(new MemoryFile{s_data, s_size, 0}, user);
}
int memClose(void* f)
{
    delete static_cast<MemoryFile*>(f);
    return 0;
}
uint64_t memRead(void* d, uint64_t size, uint64_t count, void* f)
{
    auto* m = static_cast<MemoryFile*>(f);
    if (size == 0) return 0;
    // A cursor past the end would give a negative count, which the unsigned cast below would turn
    // into a huge one. With size 44 and cursor 50, left is 0 and nothing is copied.
    const int64_t left = std::max<int64_t>(0, m->size - m->cursor);
    // Whole items only, as fread counts them: 10 bytes left with size 4 gives 2 items, and the
    // cursor moves 8.
    const uint64_t n = std::min<uint64_t>(count, uint64_t(left) / size);
    std::memcpy(d, m->data + m->cursor, n * size);
    m->cursor += int64_t(n * size);
    return n;
}
int memSeek(void* f, int32_t offset, int origin)
{
    auto* m = static_cast<MemoryFile*>(f);
    const int64_t base = origin == 0 ? 0 : origin == 1 ? m->cursor : m->size;
    const int64_t to = base + offset;
    if (to < 0) return -1;
    m->cursor = to;
    return 0;
}
int32_t memTell(void* f) { return int32_t(static_cast<MemoryFile*>(f)->cursor); }

void setUp()
{
    static bool done = [] {
        QVAL_SetAllocator(nullptr);
        QVAL_SetMutexFunctions(nullptr);
        QVAL_SetThreadFunctions(nullptr);
        static const QVAL_FileSystemFunctions files{memOpen, memClose, memRead, memSeek, memTell};
        QVAL_SetFileSystem(&files);
        return true;
    }();
    (void)done;
}

void decodeSome(WavFileStream& s, int blocks)
{
    std::vector<uint8_t> memory(4096);
    for (int i = 0; i < blocks && s.GetState() == kStreamReady; ++i) {
        SampleBlock block;
        block.Construct(memory.data(), memory.size(), -1);
        s.Decode(&block);
        if (block.UsedBytes() > memory.size()) std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    setUp();
    std::vector<uint8_t> copy(data, data + size);
    s_data = copy.data();
    s_size = int64_t(copy.size());
    // The reader alone, over a file of these bytes.
    MemoryFile* raw = new MemoryFile{s_data, s_size, 0};
    HostFile file{nullptr, raw};
    WavReader reader;
    WavReader_Parse(&reader, &file);
    // A refused file must not stay attached to the reader.
    if (!reader.error.empty() && reader.file) std::abort();
    if (reader.error.empty()) {
        if (reader.blockAlign == 0 || reader.dataOffset > copy.size()) std::abort();
        // After a successful parse the file has to stand on the first sample byte, so reading can
        // go on without a seek.
        if (raw->cursor != int64_t(reader.dataOffset)) std::abort();
    }
    // Made here and not by memOpen, so it is freed here; the parse must leave it open.
    delete raw;
    // The stream.
    WavFileStream s("fuzz.wav");
    s.Open();
    if (s.GetState() == kStreamFailed) {
        if (s.GetErrorText()[0] == 0) std::abort();
        return 0;
    }
    if (s.GetState() != kStreamReady) std::abort();
    decodeSome(s, 3);
    s.SetLooping(true);
    s.SetLoopEndTime(0.001);
    s.SetLoopStartTime(0.0005);
    // Asks for a position between the two loop points, so decoding resumes inside the loop.
    s.Seek(0.0007);
    decodeSome(s, 3);
    s.Seek(1e6);
    decodeSome(s, 1);
    s.Close();
    return 0;
}
