// The engine started through QVAL_Init, its output replaced by a device the
// test mixes by hand (48000 Hz float stereo), so every block is exact.
#pragma once
#include "QVAL/src/Engine.h"
#include "QVAL/src/LibraryState.h"
#include "tests/QVAL/MixFixture.h"
#include "tests/support/WavWriter.h"

#include <cstdlib>
#include <memory>

// Runs the engine without real time: nothing sounds or advances until a test calls Block. SetUp
// starts the engine with no usable driver, then puts a TestDevice in place of the context's
// device. A test makes a sound with Sound16 or GameSound, starts it with Play, mixes with Block
// and looks at the samples, the source or the end records. Sound data stays in keep, which
// outlives the engine because members are destroyed after TearDown.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QVAL_SetAllocator(nullptr);
        QVAL_SetFileSystem(nullptr);
        QVAL_SetMutexFunctions(nullptr);
        QVAL_SetThreadFunctions(nullptr);
        static const QVAL_LoggingFunctions log{LogLines::Record};
        QVAL_SetLogger(&log);
        LogLines::Get().clear();
        setenv("SDL_AUDIODRIVER", "none", 1);
        ASSERT_EQ(QVAL_Init(), QVAL_OK);
        // Needed only during QVAL_Init; left set, it would affect later tests in the same process.
        unsetenv("SDL_AUDIODRIVER");
        context = Context_GetCurrent();
        // The old device is closed while the context still points to it; after the replacement it
        // could no longer be reached from here.
        qvalcCloseDevice(Context_GetDevice(context));
        device = new TestDevice(AL_FORMAT_STEREO_FLOAT32, 48000);
        Context_SetDevice(context, device);
        (void)qvalGetError();
        // Drops what start-up logged, so a test sees only the lines it causes.
        LogLines::Get().clear();
    }
    void TearDown() override
    {
        if (QVAL_IsInitialised()) QVAL_Quit();
        // The mixer clock is shared by the whole process, so it is reset for the next test.
        Mixer_Clock().lastMixTime = 0;
    }

    // One block mixed and advanced; sources started since the last block
    // begin at its first frame.
    std::vector<float> Block(int frames)
    {
        // Clearing the clock is what puts newly started sources at frame 0; otherwise their start
        // would depend on real time.
        Mixer_Clock().lastMixTime = 0;
        // -99 is far outside the range of audio, so a sample the mixer left unwritten stands out.
        std::vector<float> out(size_t(frames) * 2, -99.0f);
        Mixer_MixBlock(device, out.data(), frames, true);
        // Advancing comes after mixing: the other way round, the block would miss its first
        // frames.
        Mixer_AdvanceSources(device, frames);
        return out;
    }
    // A 16-bit mono buffer sound at 48000 Hz.
    int32_t Sound16(const std::vector<int16_t>& samples, int rate = 48000)
    {
        // Copies the samples, so the caller's vector may be a temporary. When keep grows, the
        // inner vectors are moved and their data stays at the same address.
        keep.emplace_back(reinterpret_cast<const uint8_t*>(samples.data()),
                          reinterpret_cast<const uint8_t*>(samples.data() + samples.size()));
        int32_t id = -1;
        EXPECT_EQ(QVAL_BufferSoundCreate(keep.back().data(), 7, 2, rate, 0, int32_t(keep.back().size()), 0, &id),
                  QVAL_OK);
        return id;
    }
    // A game asset of group 0 whose data is a WAV image, prepared.
    int32_t GameSound(const char* name, const std::vector<int16_t>& samples, int type = 0)
    {
        std::vector<uint8_t> image = WavWriter_Pcm16(1, 48000, samples);
        std::vector<uint8_t> entry(4);
        const uint32_t n = uint32_t(image.size());
        std::memcpy(entry.data(), &n, 4);
        entry.insert(entry.end(), image.begin(), image.end());
        keep.push_back(std::move(entry));
        const AudioSoundDescription d{name, nullptr, type, 1.0f, 0, nextGroupIndex,
                                      float(samples.size()) / 48000.0f};
        int32_t index = -1;
        EXPECT_EQ(QVAL_AudioAssetCreate(&d, &index), QVAL_OK);
        EXPECT_EQ(QVAL_AudioSetData(0, nextGroupIndex, keep.back().data(), keep.back().size()), QVAL_OK);
        // Raised only after both calls, since the description and the data must carry the same
        // index. Each asset gets its own.
        ++nextGroupIndex;
        Prepare(Audio_FindAsset(index));
        return index;
    }
    uint32_t Play(int32_t sound, double priority = 0, uint8_t loop = 0, int mode = 0, int emitter = -1)
    {
        AudioPlayParams p;
        p.sound = sound;
        p.priority = priority;
        p.loop = loop;
        p.mode = mode;
        p.emitter = emitter;
        uint32_t voice = 0;
        EXPECT_EQ(QVAL_AudioPlay(&p, &voice), QVAL_OK);
        return voice;
    }
    uint32_t SourceOf(uint32_t voice)
    {
        AudioNoise* v = Audio_FindVoice(voice);
        // 0 stands for no source, for a voice that has ended or never existed.
        return v ? v->Source() : 0;
    }
    int32_t SourceInt(uint32_t voice, uint32_t param)
    {
        // Stays -1 if the query writes nothing.
        int32_t v = -1;
        qvalGetSourcei(SourceOf(voice), param, &v);
        return v;
    }
    ALsource* Src(uint32_t voice) { return Source_Find(context, SourceOf(voice)); }
    // Empties the queue, so a second call returns only the records that came in between.
    std::vector<QVAL_EndOfPlaybackRecord> PopAll()
    {
        std::vector<QVAL_EndOfPlaybackRecord> out;
        QVAL_EndOfPlaybackRecord r{};
        while (QVAL_PopEndOfPlaybackEvent(&r) == QVAL_OK) out.push_back(r);
        return out;
    }

    AudioContext* context = nullptr;
    TestDevice* device = nullptr;
    std::vector<std::vector<uint8_t>> keep;
    int32_t nextGroupIndex = 0;
};
