// The library alone on SDL's devices: what SDL's disk driver wrote is read
// back and measured by sox; the silent fallback keeps time; a removed output
// is reopened at the next tick; capture records the disk driver's input.
#include "Platform/AudioDevice/AudioDevice.h"
#include "QVAL/src/Engine.h"
#include "QVAL/src/QVOpenAL/Devices.h"
#include "tests/QVAL/MixFixture.h"

#include <SDL2/SDL.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
// The output format as the log reports it. It starts as zeros, so a log without the line fails the
// checks on it.
struct Heard {
    int rate = 0, channels = 0;
    unsigned format = 0;
};

// The first complete match wins, so a test that starts the library twice must clear the log in
// between or it reads the earlier format again.
Heard heardFormat()
{
    Heard h;
    for (auto& [level, line] : LogLines::Get())
        if (std::sscanf(line.c_str(), "Audio output: %d Hz, %d channel(s), format 0x%X", &h.rate, &h.channels, &h.format) == 3)
            return h;
    return h;
}

// Runs sox with the arguments passed straight to execvp, so paths need no shell quoting, and
// returns its stdout and stderr together: the stat effect prints its report to stderr. The result
// is empty if no pipe could be made.
std::string runSox(const std::vector<std::string>& args)
{
    int pipes[2];
    if (pipe(pipes) != 0) return "";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipes[1], 1);
        dup2(pipes[1], 2);
        close(pipes[0]);
        std::vector<std::string> all = {"sox"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        // execvp needs a closing null. The pointers lead into the strings of all, which must not
        // change from here on.
        argv.push_back(nullptr);
        execvp("sox", argv.data());
        // _exit skips the exit handlers and stdio buffers the child inherited from the test
        // process; running them here would repeat the parent's work.
        _exit(127);
    }
    // While the parent holds a write end of its own, the read loop would never see the end of the
    // pipe.
    close(pipes[1]);
    std::string out;
    char buf[4096];
    // The pipe is drained before waitpid: a child blocked on a full pipe would never exit, and
    // waiting first would hang both.
    for (ssize_t n; (n = read(pipes[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(pipes[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

// Finds the key and parses the number after the next colon. The key must have the same inner
// spaces as sox's padded labels. A missing key gives -1, which none of the expected values here is
// near.
double statValue(const std::string& stat, const std::string& key)
{
    const size_t at = stat.find(key);
    if (at == std::string::npos) return -1;
    return std::atof(stat.c_str() + stat.find(':', at) + 1);
}

std::vector<float> readFloats(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Whole floats only; up to three odd bytes at the end of the file are dropped.
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

// The sounding part of one channel, written for sox.
std::string soundingChannel(const std::vector<float>& all, int channels, int channel, const std::string& path)
{
    // first keeps the value all.size() when the channel is silent, and the copy loop then takes
    // nothing. Only the silence at both ends is cut, as it would lower the RMS: channel 0 of the
    // stereo samples 0,0, 0.5,0, 0,0, 0.3,0 has first = 2 and last = 6 and gives 0.5, 0, 0.3.
    size_t first = all.size(), last = 0;
    for (size_t i = size_t(channel); i < all.size(); i += size_t(channels))
        if (all[i] != 0.0f) first = std::min(first, i), last = i;
    std::vector<float> one;
    for (size_t i = first; i <= last && first < all.size(); i += size_t(channels)) one.push_back(all[i]);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(one.data()), std::streamsize(one.size() * 4));
    return path;
}

std::vector<float> sine(double hz, double amplitude, int rate, double seconds)
{
    std::vector<float> v(size_t(rate * seconds));
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(amplitude * std::sin(2 * M_PI * hz * double(i) / rate));
    return v;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
} // namespace

// Gives each test a fresh log, an own temporary directory and a clean SDL audio state. A test sets
// the SDL variables first and calls QVAL_Init itself, since the driver, rate and channel count are
// picked up when the device opens.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QVAL_SetAllocator(nullptr);
        QVAL_SetFileSystem(nullptr);
        QVAL_SetMutexFunctions(nullptr);
        QVAL_SetThreadFunctions(nullptr);
        // Static, so the pointer handed to the library stays valid after SetUp returns.
        static const QVAL_LoggingFunctions log{LogLines::Record};
        QVAL_SetLogger(&log);
        LogLines::Get().clear();
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char d[] = "/tmp/qval-device-XXXXXX";
        dir = mkdtemp(d);
        (void)qvalGetError();
    }
    void TearDown() override
    {
        // A test may have quit the library itself, or left early through a failed ASSERT with it
        // still running.
        if (QVAL_IsInitialised()) QVAL_Quit();
        // SDL chooses its driver when the audio subsystem starts; without this the next test's
        // SDL_AUDIODRIVER could go unnoticed.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        for (const char* v : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "SDL_DISKAUDIOFILEIN", "SDL_AUDIO_FREQUENCY",
                              "SDL_AUDIO_CHANNELS"})
            unsetenv(v);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    // Sends SDL's output to a raw file in the test's directory. Call it before QVAL_Init.
    void disk(const std::string& file)
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (dir + "/" + file).c_str(), 1);
    }
    // A buffer of mono floats on a new source, played.
    uint32_t playMono(const std::vector<float>& samples, int rate)
    {
        uint32_t buffer = 0, source = 0;
        qvalGenBuffers(1, &buffer);
        qvalBufferData(buffer, AL_FORMAT_MONO_FLOAT32, samples.data(), int32_t(samples.size() * 4), rate);
        qvalGenSources(1, &source);
        qvalSourcei(source, AL_BUFFER, buffer);
        qvalSourcePlay(source);
        return source;
    }
    int32_t state(uint32_t id)
    {
        int32_t v = 0;
        qvalGetSourcei(id, AL_SOURCE_STATE, &v);
        return v;
    }
    std::string dir;
};

TEST_F(DeviceTest, ACentredSineIsHeardAtItsFrequencyAndLevel)
{
    struct Case {
        const char* rate;   // SDL_AUDIO_FREQUENCY, or none
        int expectedRate;
    } cases[] = {{nullptr, 48000}, {"44100", 44100}};
    for (const Case& c : cases) {
        // Each case writes a file of its own: out.raw, then out44100.raw.
        const std::string file = std::string("out") + (c.rate ? c.rate : "") + ".raw";
        disk(file);
        if (c.rate) setenv("SDL_AUDIO_FREQUENCY", c.rate, 1);
        LogLines::Get().clear();
        ASSERT_EQ(QVAL_Init(), QVAL_OK);
        const Heard h = heardFormat();
        EXPECT_EQ(h.rate, c.expectedRate);
        EXPECT_EQ(h.channels, 2);
        EXPECT_EQ(h.format, 0x10011u);
        const auto tone = sine(440, 0.5, 48000, 1.0);
        // The tone stays at 48000 Hz in both cases, so the 44100 Hz device also shows that
        // resampling keeps the pitch.
        const uint32_t s = playMono(tone, 48000);
        // Waits at most 300 * 10 ms = 3 s for a tone of one second.
        for (int i = 0; i < 300 && state(s) != int32_t(AL_STOPPED); ++i) sleepMs(10);
        EXPECT_EQ(state(s), int32_t(AL_STOPPED));
        QVAL_Quit();
        // Audio is shut down before the file is read, so no block is still being written, and the
        // next case starts SDL with its own settings.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        const auto heard = readFloats(dir + "/" + file);
        // The floats are interleaved stereo, so more than h.rate of them means more than half a
        // second was written.
        ASSERT_GT(heard.size(), size_t(h.rate)) << c.expectedRate;
        const std::string left = soundingChannel(heard, 2, 0, dir + "/left.raw");
        // Raw floats carry no header, so sox has to be told the rate the device really ran at; a
        // wrong one would shift the measured frequency.
        const std::string stat = runSox({"-t", "f32", "-r", std::to_string(h.rate), "-c", "1", left, "-n", "stat"});
        EXPECT_NEAR(statValue(stat, "Rough   frequency"), 440, 2) << stat;
        // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2) = 0.354; a centred sound reaches
        // each side at 1 / sqrt(2) of that, which is 0.25.
        EXPECT_NEAR(statValue(stat, "RMS     amplitude"), 0.25, 0.0025) << stat;
        unsetenv("SDL_AUDIO_FREQUENCY");
    }
}

TEST_F(DeviceTest, SixChannelsGiveTheFiveOneFloatFormat)
{
    disk("six.raw");
    setenv("SDL_AUDIO_CHANNELS", "6", 1);
    ASSERT_EQ(QVAL_Init(), QVAL_OK);
    EXPECT_EQ(heardFormat().format, 0x120Cu);
    EXPECT_EQ(Device_GetCurrentInfo().channels, 6);
}

TEST_F(DeviceTest, WithoutSdlAudioTheSilentDeviceStillEndsSoundsOnTime)
{
    // SDL has no driver of this name, so its audio fails to start and the library has to fall
    // back.
    setenv("SDL_AUDIODRIVER", "none", 1);
    ASSERT_EQ(QVAL_Init(), QVAL_OK);
    ASSERT_TRUE(LogLines::Has("Warning: Could not initialize audio output device. Falling back to dummy device.\n"));
    ASSERT_TRUE(LogLines::Has("Note: No audio will be heard.\n"));
    ALCdevice_struct* d = Context_GetDevice(Context_GetCurrent());
    EXPECT_EQ(d->format, uint32_t(AL_FORMAT_STEREO16));
    // 1600 frames at 48000 Hz are 33.3 ms, the step by which the end of a sound can be off in the
    // bounds below.
    EXPECT_EQ(d->updateSize, 1600u);
    const auto half = sine(440, 0.5, 48000, 0.5);
    const auto t0 = std::chrono::steady_clock::now();
    const uint32_t s = playMono(half, 48000);
    while (state(s) != int32_t(AL_STOPPED) && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(3)) sleepMs(1);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The silent device mixes by the clock: the half second of sound ends
    // after about half a second. A device thread held up on a loaded machine
    // catches up by mixing its late blocks back to back, so the end moves by
    // the hold-up either way (0.452 and 0.667 s were seen on two loaded
    // cores); a device at half or double speed (1.0 or 0.25 s) still fails.
    EXPECT_GE(took, 0.5 - 1600.0 / 48000 - 0.1);
    // With the block length and the slack, the accepted range is about 0.367 to 0.783 s.
    EXPECT_LE(took, 0.5 + 1600.0 / 48000 + 0.25);
}

// The game thread starts and stops voices, and turns the main bus's gain and
// a bus effect's gain, while SDL's output thread mixes blocks a millisecond
// apart and ends the short voices: both threads append to the context's
// list of stopped sources, which the output thread hands to the
// end-of-playback tracker. Every voice ends exactly once, a voice that ran
// out is not reported as stopped, and the bus keeps the last gain set. (A stopped voice may be reported as
// run out: the output thread's late report of a stop made here schedules
// the record of the next voice started on that source.)
TEST_F(DeviceTest, EveryVoiceEndsOnceWhileTheOutputThreadStopsSourcesToo)
{
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    ASSERT_EQ(QVAL_Init(), QVAL_OK);
    // The disk driver reads the delay while opening the device, so it can go now and doesn't reach
    // later tests.
    unsetenv("SDL_DISKAUDIODELAY");
    ASSERT_EQ(heardFormat().channels, 2) << "SDL's disk output opened";
    // 64 samples last 1.3 ms and run out by themselves; 48000 last a second, long enough to be
    // stopped by hand. At two bytes each they give the 128 and 96000 bytes passed below.
    std::vector<int16_t> shortSamples(64, 1000), longSamples(48000, 1000);
    int32_t shortSound = -1, longSound = -1;
    ASSERT_EQ(QVAL_BufferSoundCreate(shortSamples.data(), 1, 2, 48000, 0, 128, 0, &shortSound), QVAL_OK);
    ASSERT_EQ(QVAL_BufferSoundCreate(longSamples.data(), 2, 2, 48000, 0, 96000, 0, &longSound), QVAL_OK);
    int rows = 0;
    const ParameterDescriptor* params = Effect_GetParameters(kEffectGain, &rows);
    std::vector<double> record;
    // An effect is created from one double for each descriptor row, here all defaults.
    for (int i = 0; i < rows; ++i) record.push_back(params[i].defaultValue);
    uint32_t effect = 0;
    ASSERT_EQ(QVAL_EffectCreate(kEffectGain, record.data(), &effect), QVAL_OK);
    ASSERT_EQ(QVAL_BusSetEffect(0, 0, int32_t(effect)), QVAL_OK);
    std::map<int32_t, bool> expected;   // voice -> stopped by the game
    // A list for each voice, so that a second report for the same voice shows up instead of
    // overwriting the first.
    std::map<int32_t, std::vector<uint8_t>> ended;
    auto popAll = [&] {
        QVAL_EndOfPlaybackRecord r{};
        while (QVAL_PopEndOfPlaybackEvent(&r) == QVAL_OK) ended[r.voiceId].push_back(r.wasStopped);
    };
    auto play = [&](int32_t sound) {
        AudioPlayParams p;
        p.sound = sound;
        uint32_t voice = 0;
        EXPECT_EQ(QVAL_AudioPlay(&p, &voice), QVAL_OK);
        return int32_t(voice);
    };
    const auto t0 = std::chrono::steady_clock::now();
    // Ends after 400 rounds or two seconds, whichever comes first; at six voices a round that is
    // at most 2400.
    for (int round = 0; round < 400 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2); ++round) {
        for (int i = 0; i < 3; ++i) expected[play(shortSound)] = false;
        for (int i = 0; i < 3; ++i) {
            const int32_t v = play(longSound);
            expected[v] = true;
            // Still waiting for its first block: stopped at once, here.
            ASSERT_EQ(QVAL_AudioStop(v), QVAL_OK);
        }
        // The value alternates between rounds, so each call really changes the gain while blocks
        // are being mixed.
        ASSERT_EQ(QVAL_BusSetParameter(0, 1, round % 2 ? 0.5 : 0.75), QVAL_OK);
        ASSERT_EQ(QVAL_EffectSetParameter(int32_t(effect), 1, round % 2 ? 2.0 : 1.0), QVAL_OK);
        ASSERT_EQ(QVAL_Tick(), QVAL_OK);
        popAll();
        if (round % 8 == 0) sleepMs(1);
    }
    // The short voices run out in the next blocks.
    while (ended.size() < expected.size() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30)) {
        sleepMs(2);
        ASSERT_EQ(QVAL_Tick(), QVAL_OK);
        popAll();
    }
    // The loop never sets 0.25, so reading it back proves this last write held. The value is exact
    // in binary, which allows the plain comparison.
    ASSERT_EQ(QVAL_BusSetParameter(0, 1, 0.25), QVAL_OK);
    double gain = 0;
    ASSERT_EQ(QVAL_BusGetParameter(0, 1, &gain), QVAL_OK);
    EXPECT_EQ(gain, 0.25);
    ASSERT_EQ(ended.size(), expected.size());
    for (const auto& [voice, stopped] : expected) {
        // A voice without a report gets an empty list from the lookup and fails here too.
        ASSERT_EQ(ended[voice].size(), 1u) << "voice " << voice;
        if (!stopped) EXPECT_EQ(ended[voice][0], 0) << "voice " << voice;
    }
}

// Two delay effects are watched across the reopening: one still known to the mixer by its id, the
// other freed there after being put into a bus slot. Both must go from 2 to 6 channels.
TEST_F(DeviceTest, ARemovedOutputIsReopenedAtTheNextTickAndEveryEffectHearsTheNewFormat)
{
    disk("first.raw");
    ASSERT_EQ(QVAL_Init(), QVAL_OK);
    AudioMixer* mixer = AudioMixer_Get();
    int n = 0;
    const ParameterDescriptor* rows = Effect_GetParameters(kEffectDelay, &n);
    std::vector<double> record;
    for (int i = 0; i < n; ++i) record.push_back(rows[i].defaultValue);
    const int mapped = mixer->CreateEffect(kEffectDelay, record.data());
    const int slotOnly = mixer->CreateEffect(kEffectDelay, record.data());
    auto a = std::static_pointer_cast<DelayEffect>(mixer->FindEffect(mapped));
    auto b = std::static_pointer_cast<DelayEffect>(mixer->FindEffect(slotOnly));
    mixer->GetMainBus()->SetEffect(0, b);
    mixer->FreeEffect(slotOnly);
    EXPECT_EQ(b->Line().GetChannels(), 2);

    auto* before = static_cast<ALCdevice_sdl*>(Context_GetDevice(Context_GetCurrent()));
    // SDL never gives an opened device the id 0, so this shows that a real output is running and
    // not the silent one.
    ASSERT_NE(before->deviceId, 0u);
    // The running device keeps its format; only the reopened one picks up six channels and the
    // second file.
    setenv("SDL_AUDIO_CHANNELS", "6", 1);
    setenv("SDL_DISKAUDIOFILE", (dir + "/second.raw").c_str(), 1);
    // The removal is simulated: the event carries the id of the open output, as SDL's own would.
    SDL_Event e{};
    e.type = SDL_AUDIODEVICEREMOVED;
    e.adevice.which = before->deviceId;
    e.adevice.iscapture = 0;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    // What the window's event pump does with it.
    SDL_Event got{};
    while (SDL_PollEvent(&got))
        if (got.type == SDL_AUDIODEVICEREMOVED) AudioDevice_OnRemoved(got.adevice.which, got.adevice.iscapture != 0);
    QVAL_Tick();
    EXPECT_EQ(Device_GetCurrentInfo().channels, 6);
    EXPECT_EQ(a->Line().GetChannels(), 6);
    EXPECT_EQ(b->Line().GetChannels(), 6) << "held only by a bus slot";
    // Gives the new output time to mix some blocks through the resized delay before it is taken
    // off the bus.
    sleepMs(50);
    mixer->GetMainBus()->SetEffect(0, nullptr);
}

TEST_F(DeviceTest, CaptureRecordsTheDiskDriversInputAsSixteenBitMono)
{
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir + "/out.raw").c_str(), 1);
    // Made at 16000 Hz mono float, the format the log line below reports for the input, since the
    // raw file says nothing about its own.
    const auto tone = sine(1000, 0.5, 16000, 1.0);
    const std::string in = dir + "/in.raw";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(tone.data()), std::streamsize(tone.size() * 4));
    setenv("SDL_DISKAUDIOFILEIN", in.c_str(), 1);
    ASSERT_EQ(QVAL_Init(), QVAL_OK);
    const char* list = qvalcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    ASSERT_TRUE(list && *list);
    // The specifier is a list of names, each ended by a zero byte, so passing its start opens the
    // first input.
    ALCdevice_struct* input = qvalcCaptureOpenDevice(list);
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(LogLines::Has("Using audio input with stream format: 16000 Hz - 1 channel(s) - 32 bits/sample\n"));
    qvalcCaptureStart(input);
    sleepMs(700);
    int available = 0;
    qvalcGetIntegerv(input, ALC_CAPTURE_SAMPLES, 1, &available);
    // 700 ms are about 11200 samples at 16 kHz; asking for just over 4000 allows for a slow start.
    EXPECT_GT(available, 4000);
    // Two bytes a sample, held to the same 63999 bytes that a ring of 64000 takes in the last
    // test.
    EXPECT_LE(available * 2, 63999);
    std::vector<int16_t> samples(static_cast<size_t>(available));
    qvalcCaptureSamples(input, samples.data(), available);
    qvalcCaptureCloseDevice(input);
    delete input;
    std::vector<float> asFloat;
    for (int16_t v : samples) asFloat.push_back(float(v) / 32768.0f);
    const std::string path = soundingChannel(asFloat, 1, 0, dir + "/captured.raw");
    const std::string stat = runSox({"-t", "f32", "-r", "16000", "-c", "1", path, "-n", "stat"});
    EXPECT_NEAR(statValue(stat, "Rough   frequency"), 1000, 10) << stat;
    // A peak of 0.5 becomes about 16383 as a 16-bit value and 0.49997 after the division by 32768,
    // well within the tolerance.
    EXPECT_NEAR(statValue(stat, "Maximum amplitude"), 0.5, 0.01) << stat;
    EXPECT_EQ(qvalcCaptureOpenDevice("no such input"), nullptr);
    EXPECT_TRUE(LogLines::Has("could not find device no such input\n"));
}

TEST(Capture, PacketsAreTakenAtSixteenKilohertzMonoCountingEveryFrame)
{
    std::vector<float> stereo(480 * 2);
    // Left is constant and right rises with the frame number, so a wrongly picked frame or an
    // ignored channel changes the result.
    for (int i = 0; i < 480; ++i) stereo[size_t(i) * 2] = 0.5f, stereo[size_t(i) * 2 + 1] = float(i) / 480.0f;
    int16_t out[2048];
    // 48000 Hz stereo: every third frame, left and right averaged.
    ASSERT_EQ(Capture_ConvertPacket(stereo.data(), 480, 2, 48000, out, 2048), 160);
    // For k = 1 frame 3 is taken: right 0.00625 and left 0.5 scale to 204.8 and 16383.5, and their
    // mean 8294.1 is cut to 8294. The comparison is exact, so a change in rounding fails it.
    for (int k = 0; k < 160; ++k)
        EXPECT_EQ(out[k], int16_t((float(3 * k) / 480.0f * 32767.0f + 0.5f * 32767.0f) * 0.5f)) << k;
    std::vector<float> mono(160, -0.25f);
    EXPECT_EQ(Capture_ConvertPacket(mono.data(), 160, 1, 16000, out, 2048), 160);
    // -8191.75 is cut towards zero, giving -8191.
    EXPECT_EQ(out[159], int16_t(-0.25f * 32767.0f));
    // From 8000 Hz each frame would have to yield two samples. What doesn't fit the output is
    // refused as a whole, not cut short.
    std::vector<float> slow(2048, 0.0f);
    EXPECT_EQ(Capture_ConvertPacket(slow.data(), 2048, 1, 8000, out, 2048), 0) << "would need 4096 samples";
}

TEST(Capture, TheRingHoldsOneByteLessThanItsCapacityAndDropsTheNewest)
{
    QVAL_SetAllocator(nullptr);
    QVAL_SetMutexFunctions(nullptr);
    CaptureRing ring(64000);
    std::vector<uint8_t> big(70000, 7);
    EXPECT_EQ(ring.Write(big.data(), big.size()), 63999u);
    EXPECT_EQ(ring.Available(), 63999u);
    // Reading 63949 of the 63999 bytes leaves 50 behind and makes room for the next 100.
    std::vector<uint8_t> out(63949);
    EXPECT_EQ(ring.Read(out.data(), out.size()), 63949u);
    EXPECT_EQ(ring.Write(big.data(), 100), 100u);
    // A capacity of 101 holds 100 bytes, so after the first 50 there is room for just 50 more.
    CaptureRing small(101);
    EXPECT_EQ(small.Write(big.data(), 50), 50u);
    EXPECT_EQ(small.Write(big.data(), 100), 50u) << "50 free bytes take 50";
    uint8_t seq[60];
    for (int i = 0; i < 60; ++i) seq[i] = uint8_t(i);
    // Holds 63 bytes. After 50 in and 40 out, ten are left; the next 40 start at offset 50, so 14
    // fit before the end and 26 continue at the front.
    CaptureRing wrap(64);
    wrap.Write(seq, 50);
    wrap.Read(out.data(), 40);
    EXPECT_EQ(wrap.Write(seq, 40), 40u);
    EXPECT_EQ(wrap.Read(out.data(), 50), 50u);
    // The oldest bytes come out first: 40 to 49 remain from the first write, then the whole second
    // write follows from 0 to 39.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[size_t(i)], 40 + i);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(out[size_t(10 + i)], i) << "across the wrap";
}
