// Decoding 32 voices of in-memory Ogg Vorbis (44100 Hz stereo, looping):
// our decoding tasks stepped into their buffer queues' 16384-byte blocks,
// which a consumer hands back at once, against libvorbisfile's own ov_read
// loop over the same bytes into a plain buffer (the floor any player pays).
// Each iteration decodes one second of sound per voice; CPU time, not wall
// time. Prints CPU seconds per second of sound for both, their ratio, and
// the load of 32 voices in real time.
#include "QVAL/src/DecodingTasks.h"
#include "QVAL/src/LibraryState.h"
#include "QVAL/src/QVOpenAL/QVOpenAL.h"
#include "bench/RatioReporter.h"
#include "tests/support/OggWriter.h"

#include <vorbis/vorbisfile.h>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <random>

namespace {
// Measures the CPU cost of decoding the same looping Ogg Vorbis bytes in two ways, the library's
// decoding tasks and plain libvorbisfile. oggBytes encodes a clip once, and both benchmarks open
// every voice on that one buffer, with voice v starting 0.1 * v seconds in. Each timed iteration
// pulls at least one second of 16-bit stereo from each voice, and decoders keep their place
// between iterations. The reporter stores CPU time under the benchmark's name, and main reads it
// back after the run to work out the per-voice cost, the ratio and the load.
class CpuReporter : public RatioReporter {
public:
    // Time per iteration in the unit the benchmark was registered with, milliseconds here. A
    // second run under the same name replaces the first.
    std::map<std::string, double> cpu;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With repetitions the library also reports aggregates such as mean and standard
        // deviation; the run type check keeps those from overwriting a real measurement.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
        RatioReporter::ReportRuns(runs);
    }
};

constexpr int kVoices = 32;
constexpr int kRate = 44100;
// Two channels of two bytes make 4 bytes a frame, so a second is 44100 * 4 = 176400 bytes.
constexpr uint64_t kSecondBytes = uint64_t(kRate) * 4;

// Five seconds of music-like sound: a few partials and some noise.
const std::vector<uint8_t>& oggBytes()
{
    // A function-local static, encoded on the first call and kept until exit, so streams may hold
    // pointers into it.
    static const std::vector<uint8_t> bytes = [] {
        std::vector<int16_t> pcm(size_t(kRate) * 5 * 2);
        // The fixed seed gives every run of the program the same noise.
        std::mt19937 g(3);
        std::normal_distribution<double> noise(0.0, 0.03);
        for (size_t i = 0; i < pcm.size() / 2; ++i) {
            const double t = double(i) / kRate;
            const double v = 0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 331 * t) +
                             0.1 * std::sin(2 * M_PI * 1250 * t);
            // The partials add up to at most 0.6, or 12000 after scaling, which leaves wide room
            // for the noise (deviation 600) below the 16-bit limit of 32767.
            pcm[i * 2] = int16_t(std::lround((v + noise(g)) * 20000));
            pcm[i * 2 + 1] = int16_t(std::lround((v * 0.8 + noise(g)) * 20000));
        }
        return OggWriter_Encode(pcm, 2, kRate, 0.5f);
    }();
    return bytes;
}

// The library calls this function again with larger iteration counts until the timing is long
// enough, so everything set up here is torn down at the end.
void BM_Ours(benchmark::State& state)
{
    QVAL_SetAllocator(nullptr);
    QVAL_SetMutexFunctions(nullptr);
    QVAL_SetThreadFunctions(nullptr);
    QVAL_SetFileSystem(nullptr);
    QVAL_SetLogger(nullptr);
    ALCdevice_struct device;
    AudioContext* context = Context_Create(&device);
    Context_MakeCurrent(context);
    LibraryState_Create();
    const std::vector<uint8_t>& ogg = oggBytes();
    std::vector<std::unique_ptr<DecodingTask>> tasks;
    for (int v = 0; v < kVoices; ++v) {
        auto task = std::make_unique<DecodingTask>(
            std::make_unique<VorbisMemoryStream>(ogg.data(), int64_t(ogg.size())), LibraryState_AcquireBufferQueue(),
            uint32_t(v));
        task->Post({0, 1.0});
        // The last voice gets 3.1 seconds, still inside the five-second clip; BM_Peer seeks to the
        // same places.
        task->Post({3, 0.1 * v});   // voices at different places
        tasks.push_back(std::move(task));
    }
    std::vector<uint64_t> got(kVoices, 0);
    for (auto _ : state) {
        std::fill(got.begin(), got.end(), 0);
        bool more = true;
        // Goes round the voices, one step each, until a whole pass finds none short of its second.
        // This relies on every task continuing to deliver, which is why the sound must loop.
        while (more) {
            more = false;
            for (int v = 0; v < kVoices; ++v) {
                if (got[size_t(v)] >= kSecondBytes) continue;
                more = true;
                DecodingTask& t = *tasks[size_t(v)];
                t.Step();
                // Drains whatever the step queued. Blocks count whole, so a voice may overshoot:
                // eleven full blocks of 16384 bytes are 180224, and the surplus is not carried
                // into the next iteration.
                while (SampleBlock* b = t.Queue()->PopQueuedBlock()) {
                    got[size_t(v)] += b->UsedBytes();
                    benchmark::DoNotOptimize(b->Data());
                    t.Queue()->ReturnBlock(b);
                }
            }
        }
    }
    // The queues are reached through their tasks, so they are flagged before the tasks go; the
    // tasks in turn go before the library state that supplied the queues.
    for (auto& t : tasks) t->Queue()->SetFlags(kQueueFinished | kQueueReleased);
    tasks.clear();
    LibraryState_Destroy();
    Context_MakeCurrent(nullptr);
    Context_Destroy(context);
}

struct Memory {
    const std::vector<uint8_t>* bytes;
    // In bytes, between 0 and the size inclusive; memRead clips to this range and memSeek refuses
    // to leave it.
    size_t cursor = 0;
};
size_t memRead(void* d, size_t size, size_t count, void* m)
{
    auto* mem = static_cast<Memory*>(m);
    // Near the end this shortens the read, and at the end it gives 0, which vorbisfile takes as
    // end of file. The result counts bytes, equal to items because vorbisfile reads with an item
    // size of 1.
    const size_t n = std::min(size * count, mem->bytes->size() - mem->cursor);
    std::memcpy(d, mem->bytes->data() + mem->cursor, n);
    mem->cursor += n;
    return n;
}
int memSeek(void* m, ogg_int64_t offset, int whence)
{
    auto* mem = static_cast<Memory*>(m);
    // The fread-style origins: 0 from the start, 1 from the cursor, anything else from the end.
    const int64_t base = whence == 0 ? 0 : whence == 1 ? int64_t(mem->cursor) : int64_t(mem->bytes->size());
    const int64_t to = base + offset;
    // A refused seek leaves the cursor where it was. The end itself is allowed, since vorbisfile
    // seeks there to learn the length.
    if (to < 0 || to > int64_t(mem->bytes->size())) return -1;
    mem->cursor = size_t(to);
    return 0;
}
long memTell(void* m) { return long(static_cast<Memory*>(m)->cursor); }

void BM_Peer(benchmark::State& state)
{
    // No close callback, because ov_clear has nothing to close: the bytes belong to oggBytes.
    const ov_callbacks callbacks{memRead, memSeek, nullptr, memTell};
    std::vector<Memory> sources(kVoices, Memory{&oggBytes()});
    // Both vectors get their full size before any file is opened, since each open file keeps the
    // address of its source.
    std::vector<OggVorbis_File> files(kVoices);
    for (int v = 0; v < kVoices; ++v) {
        ov_open_callbacks(&sources[size_t(v)], &files[size_t(v)], nullptr, 0, callbacks);
        ov_pcm_seek(&files[size_t(v)], ogg_int64_t(0.1 * v * kRate));
    }
    std::vector<char> out(16384);
    for (auto _ : state) {
        for (int v = 0; v < kVoices; ++v) {
            uint64_t got = 0;
            while (got < kSecondBytes) {
                int section = 0;
                // Asks for little-endian, 2-byte, signed samples. One call may return far less
                // than the buffer holds, hence the loop around it.
                const long r = ov_read(&files[size_t(v)], out.data(), int(out.size()), 0, 2, 1, &section);
                // At the end of the stream, or on an error code, the voice starts over from frame
                // 0 and nothing is added to its count.
                if (r <= 0) {
                    ov_pcm_seek(&files[size_t(v)], 0);
                    continue;
                }
                got += uint64_t(r);
                benchmark::DoNotOptimize(out.data());
            }
        }
    }
    for (auto& f : files) ov_clear(&f);
}
} // namespace

int main(int argc, char** argv)
{
    oggBytes();
    // The names are the keys main looks up below, and the millisecond unit is what its division by
    // 1e3 expects.
    benchmark::RegisterBenchmark("ours", BM_Ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("peer", BM_Peer)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    CpuReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // One iteration: one second of sound for each of the 32 voices (ms of CPU).
    const double ours = reporter.cpu["ours"] / 1e3, peer = reporter.cpu["peer"] / 1e3;
    // An iteration holds one second of sound per voice, so its CPU seconds are the load directly:
    // 64 ms would print as a load of 0.064, or 0.002 for one voice.
    std::printf("\nCPU seconds per second of sound, one voice: ours %.5f, peer %.5f, ours/peer %.3f\n", ours / kVoices,
                peer / kVoices, ours / peer);
    std::printf("load of %d voices in real time: ours %.4f, peer %.4f\n", kVoices, ours, peer);
    return 0;
}
