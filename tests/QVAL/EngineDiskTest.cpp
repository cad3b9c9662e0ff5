// The engine on SDL's disk driver: what it wrote is measured by sox; end
// records arrive at the tick after a sound stops; capture inputs read the
// driver's input file.
#include "QVAL/src/Engine.h"
#include "tests/QVAL/MixFixture.h"
#include "tests/support/OggWriter.h"

#include <SDL2/SDL.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
// Returns what sox printed, with the error stream merged in, because the stat effect reports
// there. The arguments go through a shell, so paths in them must be quoted. An empty string means
// the pipe couldn't be opened.
std::string diskSox(const std::string& args)
{
    FILE* p = popen(("sox " + args + " 2>&1").c_str(), "r");
    std::string out;
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}
// Reads the number after the first colon that follows the key. The key must match sox's text with
// its run of spaces, as in "Rough   frequency"; if it isn't found the result is -1.
double diskStatValue(const std::string& stat, const std::string& key)
{
    const size_t at = stat.find(key);
    if (at == std::string::npos) return -1;
    return std::atof(stat.c_str() + stat.find(':', at) + 1);
}
// One channel of the sounding part (frames where either channel is not 0)
// of a float stereo file, written mono.
std::string diskSounding(const std::string& in, const std::string& out, int channel)
{
    std::ifstream f(in, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<float> all(bytes.size() / 4);
    std::memcpy(all.data(), bytes.data(), all.size() * 4);
    // These start values mark "nothing found": in a silent file first stays at the end and the
    // copy loop doesn't run, so the output is empty.
    size_t first = all.size(), last = 0;
    for (size_t i = 0; i + 1 < all.size(); i += 2)
        if (all[i] != 0.0f || all[i + 1] != 0.0f) first = std::min(first, i), last = i;
    std::vector<float> one;
    // Both channels share the same first and last frame, so a channel that is silent throughout
    // yields zeros as long as the sounding part. Cutting the silence around the sound keeps it
    // from lowering the RMS value.
    for (size_t i = first; i <= last && first < all.size(); i += 2) one.push_back(all[i + size_t(channel)]);
    // The stream is a temporary and closes at the end of the statement, so sox can read the whole
    // file right after the return.
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(one.data()), std::streamsize(one.size() * 4));
    return out;
}
void diskSleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
} // namespace

// A test calls Start with a file name, plays, calls Stop and then Measure. Measuring has to wait
// for Stop, which shuts the engine and SDL's audio down and so completes the file. Everything runs
// in real time, so the tests sleep and poll.
class EngineDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QVAL_SetAllocator(nullptr);
        QVAL_SetFileSystem(nullptr);
        QVAL_SetMutexFunctions(nullptr);
        QVAL_SetThreadFunctions(nullptr);
        // Static, so the pointer given to the logger stays valid for the rest of the run.
        static const QVAL_LoggingFunctions log{LogLines::Record};
        QVAL_SetLogger(&log);
        LogLines::Get().clear();
        char d[] = "/tmp/qval-engine-disk-XXXXXX";
        dir = mkdtemp(d);
    }
    void TearDown() override
    {
        // A test may already have called Stop, or may have failed before the engine was up.
        if (QVAL_IsInitialised()) QVAL_Quit();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        // Environment variables belong to the whole process and would otherwise carry over into
        // the next test.
        for (const char* v : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "SDL_DISKAUDIOFILEIN"}) unsetenv(v);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    void Start(const std::string& file)
    {
        // The driver and its output file must be chosen before QVAL_Init opens the device. A
        // failed assertion here leaves only Start, not the test that called it.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (dir + "/" + file).c_str(), 1);
        ASSERT_EQ(QVAL_Init(), QVAL_OK);
    }
    void Stop()
    {
        QVAL_Quit();
        // Ends SDL's audio as well, so that the next Start in the same test sets it up anew with
        // its own output file.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    // Plays a sound and ticks every 16 ms until its end record comes.
    QVAL_EndOfPlaybackRecord PlayToTheEnd(int32_t sound, int32_t emitter = -1)
    {
        AudioPlayParams p;
        p.sound = sound;
        // Without an emitter the play parameters keep their default mode.
        if (emitter >= 0) {
            p.mode = 2;
            p.emitter = emitter;
        }
        uint32_t voice = 0;
        QVAL_AudioPlay(&p, &voice);
        EXPECT_NE(voice, 0xFFFFFFFFu);
        // Values no finished sound gives: if no record comes, voiceId stays -1 and wasStopped
        // stays 9, and the checks fail.
        QVAL_EndOfPlaybackRecord r{-1, -1, 9};
        // Gives up after 300 ticks of 16 ms, about 4.8 s. It takes the first record in the queue,
        // so no older one may be waiting when this is called.
        for (int i = 0; i < 300; ++i) {
            diskSleepMs(16);
            QVAL_Tick();
            if (QVAL_PopEndOfPlaybackEvent(&r) == QVAL_OK) break;
        }
        EXPECT_EQ(r.voiceId, int32_t(voice));
        return r;
    }
    std::string Measure(const std::string& file, int channel = 0)
    {
        const std::string one = diskSounding(dir + "/" + file, dir + "/channel.raw", channel);
        // The raw file carries no header; 48000 Hz here must be the rate the engine wrote, or the
        // measured pitch would be off by the same ratio.
        return diskSox("-t f32 -r 48000 -c 1 '" + one + "' -n stat");
    }
    std::string dir;
};

TEST_F(EngineDiskTest, CompressedAndStreamedOggPlayAtTheirPitchAndLevel)
{
    const std::vector<int16_t> tone = OggWriter_Sine(440, 0.5, 1, 48000, 0.5);
    const std::vector<uint8_t> ogg = OggWriter_Encode(tone, 1, 48000);

    // In memory, decoded by its task while it plays (type 102).
    Start("memory.raw");
    // An entry is the length of the data in four bytes, followed by the data itself.
    std::vector<uint8_t> entry(4);
    const uint32_t n = uint32_t(ogg.size());
    std::memcpy(entry.data(), &n, 4);
    entry.insert(entry.end(), ogg.begin(), ogg.end());
    const AudioSoundDescription d{"tone", nullptr, 102, 1.0f, 0, 0, 0.5f};
    int32_t asset = -1;
    ASSERT_EQ(QVAL_AudioAssetCreate(&d, &asset), QVAL_OK);
    // Group 0 and index 0 match the two numbers in the description, which is how the bytes find
    // their asset. entry stays in scope until after Stop.
    QVAL_AudioSetData(0, 0, entry.data(), entry.size());
    Prepare(Audio_FindAsset(asset));
    EXPECT_EQ(PlayToTheEnd(asset).wasStopped, 0);
    Stop();
    std::string stat = Measure("memory.raw");
    EXPECT_NEAR(diskStatValue(stat, "Rough   frequency"), 440, 3) << stat;
    // A sine of amplitude 0.5 has an RMS of 0.354; a centred mono sound reaches each of the two
    // channels at 1 / sqrt(2) of that, which is 0.25.
    EXPECT_NEAR(diskStatValue(stat, "RMS     amplitude"), 0.25, 0.01) << stat;

    // Streamed from a file.
    Start("stream.raw");
    const std::string path = dir + "/tone.ogg";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(ogg.data()), long(ogg.size()));
    int32_t stream = -1;
    ASSERT_EQ(QVAL_StreamCreate(path.c_str(), 1, &stream), QVAL_OK);
    float duration = 0;
    QVAL_AudioGetDuration(stream, &duration);
    // The duration is known before anything plays; no description supplied it, unlike for the
    // asset above.
    EXPECT_FLOAT_EQ(duration, 0.5f);
    EXPECT_EQ(PlayToTheEnd(stream).wasStopped, 0);
    Stop();
    stat = Measure("stream.raw");
    EXPECT_NEAR(diskStatValue(stat, "Rough   frequency"), 440, 3) << stat;
    EXPECT_NEAR(diskStatValue(stat, "RMS     amplitude"), 0.25, 0.01) << stat;
}

// An emitter at x = +100 or -100 (the listener at the origin), the linear
// model with reference distance 100: the full level on its side, nothing on
// the other.
TEST_F(EngineDiskTest, AnEmitterToOneSideIsHeardOnThatSideOnly)
{
    // 14400 samples, 0.3 s.
    std::vector<int16_t> tone(48000 * 3 / 10);
    // 16383.5 is half of 32767, so the amplitude is 0.5.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(std::lround(16383.5 * std::sin(2 * M_PI * 440 * double(i) / 48000)));
    const struct {
        float x;
        int loud;   // the channel that sounds
    } rows[] = {{100, 1}, {-100, 0}};
    for (const auto& row : rows) {
        const std::string file = "emitter" + std::to_string(int(row.x)) + ".raw";
        Start(file);
        ASSERT_EQ(QVAL_EngineSetFalloffModel(3), QVAL_OK);
        int32_t sound = -1;
        // The length is in bytes, two for each sample.
        ASSERT_EQ(QVAL_BufferSoundCreate(tone.data(), 1, 2, 48000, 0, int32_t(tone.size() * 2), 0, &sound), QVAL_OK);
        int32_t emitter = -1;
        ASSERT_EQ(QVAL_EmitterCreate(&emitter), QVAL_OK);
        QVAL_EmitterSetPosition(emitter, row.x, 0, 0);
        // The emitter stands exactly at the reference distance, where the linear model doesn't
        // attenuate yet.
        QVAL_EmitterSetFalloff(emitter, 100, 1000, 1);
        EXPECT_EQ(PlayToTheEnd(sound, emitter).wasStopped, 0) << row.x;
        Stop();
        const std::string loud = Measure(file, row.loud), quiet = Measure(file, 1 - row.loud);
        // 0.5 / sqrt(2) = 0.354 is the RMS of the sine itself: the whole level is on one side,
        // without the centre loss of the plain mono sound in the test above. The tolerance is
        // about one percent.
        EXPECT_NEAR(diskStatValue(loud, "RMS     amplitude"), 0.5 / std::sqrt(2.0), 0.0035) << row.x << loud;
        EXPECT_NEAR(diskStatValue(loud, "Rough   frequency"), 440, 3) << row.x << loud;
        EXPECT_LT(diskStatValue(quiet, "Maximum amplitude"), 1e-4) << row.x << quiet;
    }
}

TEST_F(EngineDiskTest, TheEndRecordComesAtTheFirstTickAfterTheSourceStopped)
{
    Start("second.raw");
    std::vector<int16_t> samples(48000, 3000);
    int32_t sound = -1;
    ASSERT_EQ(QVAL_BufferSoundCreate(samples.data(), 1, 2, 48000, 0, 96000, 0, &sound), QVAL_OK);
    AudioPlayParams p;
    p.sound = sound;
    uint32_t voice = 0;
    QVAL_AudioPlay(&p, &voice);
    // Taken while the voice is alive, so the loop can watch the source without looking up a voice
    // that may have ended.
    const uint32_t source = Audio_FindVoice(voice)->Source();
    const auto t0 = std::chrono::steady_clock::now();
    bool seen = false;
    for (int i = 0; i < 1000 && !seen; ++i) {
        int32_t state = 0;
        qvalGetSourcei(source, AL_SOURCE_STATE, &state);
        // Read before the tick: if the source has already stopped, this very tick must deliver the
        // record. The source may also stop between this read and the tick, so a record without the
        // flag is fine.
        const bool stopped = state == int32_t(AL_STOPPED);
        if (stopped) diskSleepMs(1);   // the block's report follows its stop
        QVAL_Tick();
        QVAL_EndOfPlaybackRecord r{};
        seen = QVAL_PopEndOfPlaybackEvent(&r) == QVAL_OK;
        if (stopped) {
            ASSERT_TRUE(seen) << "the first tick after the stop";
        }
        if (seen) {
            EXPECT_EQ(r.voiceId, int32_t(voice));
            EXPECT_EQ(r.wasStopped, 0);
        }
        diskSleepMs(5);
    }
    EXPECT_TRUE(seen);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The sound is 48000 samples, one second. The bounds leave room for the driver's block timing
    // but catch a sound that is cut short or a record that comes late.
    EXPECT_GT(took, 0.9);
    EXPECT_LT(took, 1.5);
}

TEST_F(EngineDiskTest, InputsReadTheDriversInputFile)
{
    std::vector<float> in(16000);
    // A 500 Hz sine of amplitude 0.25 in float; as 16-bit samples its peak is 0.25 * 32768 = 8192,
    // the value checked at the end.
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.25f * float(std::sin(2 * M_PI * 500 * double(i) / 16000));
    const std::string inPath = dir + "/in.raw";
    std::ofstream(inPath, std::ios::binary).write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size() * 4));
    // Has to be set before the engine and SDL's audio start.
    setenv("SDL_DISKAUDIOFILEIN", inPath.c_str(), 1);
    Start("out.raw");
    int32_t count = 0;
    ASSERT_EQ(QVAL_InputGetCount(&count), QVAL_OK);
    ASSERT_GE(count, 1);
    const char* name = nullptr;
    QVAL_InputGetInfo(0, &name);
    ASSERT_NE(name, nullptr);
    // Valid indices end at count - 1.
    EXPECT_EQ(QVAL_InputGetInfo(count, &name), QVAL_INVALID_HANDLE);
    int32_t handle = -1;
    ASSERT_EQ(QVAL_InputStart(0, &handle), QVAL_OK);
    EXPECT_EQ(handle, 0);
    int32_t again = -1;
    // A device can be started once at a time. The refused call must not count as a second active
    // input.
    EXPECT_EQ(QVAL_InputStart(0, &again), QVAL_INVALID_STATE);
    EXPECT_STREQ(QVAL_GetLastError(), "Audio input device is already active\n");
    int32_t active = 0;
    QVAL_InputGetNumActive(&active);
    EXPECT_EQ(active, 1);
    diskSleepMs(300);
    int32_t available = 0;
    ASSERT_EQ(QVAL_InputGetAvailableBytes(handle, &available), QVAL_OK);
    EXPECT_GT(available, 2000);
    EXPECT_EQ(available % 2, 0);
    // A fill pattern that shows whether a read wrote anything.
    std::vector<int16_t> got(8, 0x5555);
    EXPECT_EQ(QVAL_InputRead(handle, got.data(), 0), QVAL_OK);
    EXPECT_EQ(got[0], 0x5555) << "nothing copied";
    EXPECT_EQ(QVAL_InputRead(handle, got.data(), 3), QVAL_OUT_OF_RANGE);
    EXPECT_STREQ(QVAL_GetLastError(), "Requested audio input data size must be a multiple of 2\n");
    // -2 is a multiple of 2, so only the check for negative sizes can refuse it, and the message
    // tells which check did.
    EXPECT_EQ(QVAL_InputRead(handle, got.data(), -2), QVAL_OUT_OF_RANGE);
    EXPECT_STREQ(QVAL_GetLastError(), "Requested audio input data size cannot be less than 0\n");
    // The size is in bytes and the samples are two bytes each.
    std::vector<int16_t> all(size_t(available / 2));
    EXPECT_EQ(QVAL_InputRead(handle, all.data(), available), QVAL_OK);
    int16_t peak = 0;
    for (int16_t s : all) peak = std::max<int16_t>(peak, int16_t(std::abs(s)));
    EXPECT_NEAR(peak, 8192, 100) << "the input file's sine at 16-bit";
    EXPECT_EQ(QVAL_InputStop(handle), QVAL_OK);
    // Stopping releases the handle, so a second stop is refused just like 77, which was never
    // given out.
    EXPECT_EQ(QVAL_InputStop(handle), QVAL_INVALID_HANDLE);
    EXPECT_EQ(QVAL_InputStop(77), QVAL_INVALID_HANDLE);
    ASSERT_EQ(QVAL_InputStart(0, &again), QVAL_OK);
    EXPECT_EQ(again, handle) << "the released handle comes back";
    // The size is valid here, so the null buffer alone is the reason for the refusal.
    EXPECT_EQ(QVAL_InputRead(handle, nullptr, 2), QVAL_MISSING_PARAMETER);
}
