// A context, a bus graph and a device object that the tests drive by hand:
// each block is mixed by calling the mixer directly, with no thread.
#pragma once
#include "QVAL/src/AudioMixer.h"
#include "QVAL/src/QVOpenAL/QVOpenAL.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

struct TestDevice : ALCdevice_struct {
    TestDevice(uint32_t fmt, uint32_t rate)
    {
        format = fmt;
        sampleRate = rate;
        Device_InitPanning(this);
    }
};

// Log lines the library wrote, with their levels.
struct LogLines {
    static std::vector<std::pair<int, std::string>>& Get()
    {
        static std::vector<std::pair<int, std::string>> lines;
        return lines;
    }
    static void Record(int level, const char* text) { Get().emplace_back(level, text); }
    static bool Has(const std::string& text)
    {
        for (auto& [level, line] : Get())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

class MixFixture : public ::testing::Test {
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
        (void)qvalGetError();
        Use(AL_FORMAT_STEREO_FLOAT32, 48000);
    }
    void TearDown() override
    {
        AudioMixer* m = AudioMixer_Get();
        AudioMixer_Set(nullptr);
        delete m;
        Context_MakeCurrent(nullptr);
        Context_Destroy(context);
        context = nullptr;
        device.reset();
        Mixer_Clock().lastMixTime = 0;
    }
    // A fresh context, mixer and device of this format.
    void Use(uint32_t format, uint32_t rate)
    {
        if (context) TearDown();
        device = std::make_unique<TestDevice>(format, rate);
        context = Context_Create(device.get());
        Context_MakeCurrent(context);
        AudioMixer_Set(new AudioMixer);
    }
    // A buffer over the given bytes (kept alive by the fixture).
    uint32_t Buffer(uint32_t format, const void* data, size_t bytes, int rate)
    {
        storage.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
        uint32_t id = 0;
        qvalGenBuffers(1, &id);
        qvalBufferData(id, format, storage.back().data(), int32_t(bytes), rate);
        return id;
    }
    uint32_t FloatBuffer(const std::vector<float>& samples, int channels, int rate)
    {
        return Buffer(channels == 1 ? AL_FORMAT_MONO_FLOAT32 : AL_FORMAT_STEREO_FLOAT32, samples.data(),
                      samples.size() * sizeof(float), rate);
    }
    uint32_t Source(uint32_t buffer)
    {
        uint32_t id = 0;
        qvalGenSources(1, &id);
        if (buffer) qvalSourcei(id, AL_BUFFER, buffer);
        return id;
    }
    ALsource* Src(uint32_t id) { return Source_Find(context, id); }
    int32_t State(uint32_t id)
    {
        int32_t v = 0;
        qvalGetSourcei(id, AL_SOURCE_STATE, &v);
        return v;
    }
    // One block mixed and advanced, as a device thread does it.
    std::vector<float> Block(int frames)
    {
        std::vector<float> out(size_t(frames) * device->outputChannels, -99.0f);
        Mixer_MixBlock(device.get(), out.data(), frames, true);
        Mixer_AdvanceSources(device.get(), frames);
        return out;
    }
    std::vector<int16_t> Block16(int frames)
    {
        std::vector<int16_t> out(size_t(frames) * device->outputChannels, 12345);
        Mixer_MixBlock(device.get(), out.data(), frames, true);
        Mixer_AdvanceSources(device.get(), frames);
        return out;
    }

    std::unique_ptr<TestDevice> device;
    AudioContext* context = nullptr;
    std::vector<std::vector<uint8_t>> storage;
};

// The equal-power level of a source at the listener on n channels.
inline float EvenShare(int channels) { return 1.0f / std::sqrt(float(channels)); }
