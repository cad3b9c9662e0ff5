// Mixing looping stereo 16-bit 44100 Hz voices into 48000 Hz stereo float
// blocks of 1024 frames: our mixer (linear interpolation, panning, buses,
// optionally a low-pass and a reverb on the main bus) against libsamplerate's
// SRC_LINEAR through src_callback_read, one state per voice over the same
// buffers, summed by SDL's SDL_MixAudioFormat. Prints the load (CPU time per
// block over the block's duration) of both and their ratio; CPU time, not
// wall time, so that other work on the machine does not count.
#include "QVAL/src/AudioMixer.h"
#include "QVAL/src/QVOpenAL/QVOpenAL.h"
#include "bench/RatioReporter.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <random>
#include <samplerate.h>
#include <vector>

namespace {
// Keeps each run's CPU time per iteration by its registered name.
class CpuReporter : public RatioReporter {
public:
    // Microseconds per iteration, as registered in main, under names like "ours/32/0/0".
    std::map<std::string, double> cpu;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) {
                std::string name = r.benchmark_name();
                // A benchmark registered with its own minimum time has that appended to its name.
                // Cutting it off turns "ours/32/0/0/min_time:2.000" into "ours/32/0/0", the key
                // main builds.
                const size_t cut = name.find("/min_time:");
                if (cut != std::string::npos) name.erase(cut);
                cpu[name] = r.GetAdjustedCPUTime();
            }
        RatioReporter::ReportRuns(runs);
    }
};

constexpr int kFrames = 1024;
constexpr int kRate = 48000;
// Differs from the output rate on purpose: even at pitch 1 a voice advances 44100 / 48000 =
// 0.91875 source frames per output frame, so both sides have to interpolate.
constexpr int kSourceRate = 44100;
constexpr int kBufferFrames = 44100;   // one second per buffer
// Voices share these in turn, so 128 voices put 16 on each buffer.
constexpr int kDistinctBuffers = 8;

// Seeded noise, made once and kept until exit. Both benchmarks read it, and the peer voices hold
// pointers into it.
std::vector<std::vector<int16_t>>& sourceData()
{
    static std::vector<std::vector<int16_t>> data = [] {
        std::vector<std::vector<int16_t>> d(kDistinctBuffers);
        std::mt19937 g(5);
        std::uniform_int_distribution<int> u(-8000, 8000);
        for (auto& b : d) {
            b.resize(size_t(kBufferFrames) * 2);
            for (auto& s : b) s = int16_t(u(g));
        }
        return d;
    }();
    return data;
}

// Spreads pitches evenly from 0.5 for the first voice to 2.0 for the last; of 32 voices, voice 31
// gets 0.5 + 1.5 * 31 / 31. A single voice divides by 1 instead of 0 and gets 0.5.
float pitchOf(int voice, int voices, bool spread)
{
    return spread ? 0.5f + 1.5f * float(voice) / float(voices > 1 ? voices - 1 : 1) : 1.0f;
}

// Describes the output that BM_Ours mixes into: stereo float at 48000 Hz, matching its two floats
// per frame.
struct BenchDevice : ALCdevice_struct {
    BenchDevice()
    {
        format = AL_FORMAT_STEREO_FLOAT32;
        sampleRate = kRate;
        Device_InitPanning(this);
    }
};

void BM_Ours(benchmark::State& state)
{
    // The three arguments follow the order of Config in main: voices, spread, effects.
    const int voices = int(state.range(0));
    const bool spread = state.range(1) != 0;
    const bool effects = state.range(2) != 0;
    QVAL_SetAllocator(nullptr);
    QVAL_SetMutexFunctions(nullptr);
    QVAL_SetThreadFunctions(nullptr);
    QVAL_SetFileSystem(nullptr);
    QVAL_SetLogger(nullptr);
    BenchDevice device;
    AudioContext* context = Context_Create(&device);
    Context_MakeCurrent(context);
    auto* mixer = new AudioMixer;
    AudioMixer_Set(mixer);
    std::vector<uint32_t> buffers(kDistinctBuffers);
    qvalGenBuffers(kDistinctBuffers, buffers.data());
    // Each buffer takes 44100 frames of 4 bytes, 176400 bytes.
    for (int i = 0; i < kDistinctBuffers; ++i)
        qvalBufferData(buffers[size_t(i)], AL_FORMAT_STEREO16, sourceData()[size_t(i)].data(), kBufferFrames * 4, kSourceRate);
    std::vector<uint32_t> sources(static_cast<size_t>(voices));
    qvalGenSources(voices, sources.data());
    for (int v = 0; v < voices; ++v) {
        qvalSourcei(sources[size_t(v)], AL_BUFFER, buffers[size_t(v % kDistinctBuffers)]);
        // Looping keeps every voice sounding however many blocks are mixed; a one-second buffer
        // would otherwise run out after about 47 blocks at pitch 1.
        qvalSourcei(sources[size_t(v)], AL_LOOPING, 1);
        qvalSourcef(sources[size_t(v)], AL_PITCH, pitchOf(v, voices, spread));
        // Scaling by the voice count keeps the sum no louder than one source; BM_Peer does the
        // same through SDL's volume.
        qvalSourcef(sources[size_t(v)], AL_GAIN, 1.0f / float(voices));
    }
    qvalSourcePlayv(voices, sources.data());
    // Both effects go on the main bus, so they work on the mixed sum and their cost is not
    // multiplied by the number of voices.
    if (effects) {
        const DeviceInfo info{kRate, 2};
        const double lpf[] = {0, 2000, 1.5};
        const double reverb[] = {0, 0.7, 0.1, 0.35};
        mixer->GetMainBus()->SetEffect(0, AudioEffect_Create(kEffectLPF2, lpf, &info));
        mixer->GetMainBus()->SetEffect(1, AudioEffect_Create(kEffectReverb1, reverb, &info));
    }
    std::vector<float> out(size_t(kFrames) * 2);
    for (auto _ : state) {
        // Mixing and moving the sources on are separate calls, so each iteration makes both to
        // stand for one block of playback.
        Mixer_MixBlock(&device, out.data(), kFrames, true);
        Mixer_AdvanceSources(&device, kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    // The mixer is unregistered before it is deleted, and the context is made non-current before
    // it is destroyed, so that no global is left pointing at a freed object.
    AudioMixer_Set(nullptr);
    delete mixer;
    Context_MakeCurrent(nullptr);
    Context_Destroy(context);
}

struct PeerVoice {
    // Not owned; points into sourceData.
    const std::vector<int16_t>* data = nullptr;
    size_t position = 0;            // frame
    std::vector<float> chunk;       // the 16-bit frames handed over as floats
    SRC_STATE* state = nullptr;
    // Output rate over input rate, as libsamplerate defines it, so a higher pitch means a smaller
    // ratio.
    double ratio = 1;
};

// libsamplerate calls this from src_callback_read whenever it needs more input. The frames handed
// over stay in the voice's own chunk, which must remain untouched until the next call. It never
// returns 0, so the stream has no end.
long feed(void* user, float** data)
{
    auto* v = static_cast<PeerVoice*>(user);
    const size_t frames = 512;
    // Allocates on the first call only; later calls find the size already right.
    v->chunk.resize(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        // Looping, as our sources do.
        const size_t at = (v->position + i) % size_t(kBufferFrames);
        // Brings 16-bit values into the range -1 to just under 1.
        v->chunk[i * 2] = float((*v->data)[at * 2]) / 32768.0f;
        v->chunk[i * 2 + 1] = float((*v->data)[at * 2 + 1]) / 32768.0f;
    }
    // After 86 chunks the position is 44032, so the next chunk wraps to frame 0 at i = 68 and
    // leaves the position at 444.
    v->position = (v->position + frames) % size_t(kBufferFrames);
    *data = v->chunk.data();
    return long(frames);
}

void BM_Peer(benchmark::State& state)
{
    const int voices = int(state.range(0));
    const bool spread = state.range(1) != 0;
    // Sized once and never grown: each converter is given the address of its element as the
    // callback's user data.
    std::vector<PeerVoice> peer(static_cast<size_t>(voices));
    for (int v = 0; v < voices; ++v) {
        PeerVoice& p = peer[size_t(v)];
        p.data = &sourceData()[size_t(v % kDistinctBuffers)];
        int error = 0;
        p.state = src_callback_new(feed, SRC_LINEAR, 2, &error, &p);
        // At pitch 1 this is about 1.088, at pitch 2 about 0.544, and at pitch 0.5 about 2.177.
        p.ratio = double(kRate) / double(kSourceRate) / double(pitchOf(v, voices, spread));
    }
    std::vector<float> block(size_t(kFrames) * 2), voiceOut(size_t(kFrames) * 2);
    for (auto _ : state) {
        // SDL_MixAudioFormat adds to what the destination holds, so each block has to start from
        // silence.
        std::fill(block.begin(), block.end(), 0.0f);
        for (PeerVoice& p : peer) {
            src_callback_read(p.state, p.ratio, kFrames, voiceOut.data());
            // The volume is an integer out of 128: 32 voices give 4 and 128 voices give 1, exactly
            // the 1 / voices gain of BM_Ours. Other counts may round down, and above 128 the
            // result would be 0.
            SDL_MixAudioFormat(reinterpret_cast<Uint8*>(block.data()), reinterpret_cast<const Uint8*>(voiceOut.data()),
                               AUDIO_F32SYS, Uint32(block.size() * sizeof(float)), SDL_MIX_MAXVOLUME / voices);
        }
        benchmark::DoNotOptimize(block.data());
    }
    for (PeerVoice& p : peer) src_delete(p.state);
}
} // namespace

int main(int argc, char** argv)
{
    struct Config {
        int voices;
        int spread;
        int effects;
    };
    // The peer has no effects, so the last configuration is run and printed for our mixer alone.
    const Config configs[] = {{32, 0, 0}, {32, 1, 0}, {128, 0, 0}, {128, 1, 0}, {128, 1, 1}};
    for (const Config& c : configs) {
        benchmark::RegisterBenchmark("ours", BM_Ours)->Args({c.voices, c.spread, c.effects})->Unit(benchmark::kMicrosecond);
        if (!c.effects)
            benchmark::RegisterBenchmark("peer", BM_Peer)->Args({c.voices, c.spread})->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    CpuReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // 1024 frames at 48000 Hz last about 21.33 ms; a load of 1 would mean that mixing a block
    // takes as long as playing it.
    const double blockNs = double(kFrames) / kRate * 1e9;
    std::printf("\nload = CPU time per %d-frame block / %.2f ms\n", kFrames, blockNs / 1e6);
    for (const Config& c : configs) {
        char ours[64], peer[64];
        // Rebuilds the names the library forms from the registered name and its arguments; a
        // change to the Args order or count has to be made here too.
        std::snprintf(ours, sizeof ours, "ours/%d/%d/%d", c.voices, c.spread, c.effects);
        std::snprintf(peer, sizeof peer, "peer/%d/%d", c.voices, c.spread);
        const double o = reporter.cpu[ours] * 1e3;   // microseconds to ns
        std::printf("%3d voices, pitch %s, %s: ours load %.4f", c.voices, c.spread ? "0.5..2" : "1     ",
                    c.effects ? "LPF2+Reverb1" : "no effects  ", o / blockNs);
        if (!c.effects) {
            const double p = reporter.cpu[peer] * 1e3;
            std::printf(", peer load %.4f, ours/peer %.2f", p / blockNs, o / p);
        }
        std::printf("\n");
    }
    return 0;
}
