// Exact samples of the mixer: resampling positions, loop joins, start
// offsets, routing weights, gain ramps and the conversion to the device.
#include "QVAL/src/Engine.h"
#include "tests/QVAL/MixFixture.h"

#include <random>

namespace {
std::vector<int16_t> noise16(size_t n, unsigned seed)
{
    std::mt19937 g(seed);
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<int16_t> v(n);
    for (auto& s : v) s = int16_t(d(g));
    return v;
}
// Starts one step above zero and rises with each frame, so neither silence nor a shift by a single
// frame can match the expected values.
std::vector<float> ramp(size_t n, float scale = 0.001f)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = float(i + 1) * scale;
    return v;
}
} // namespace

// SetUp leaves a stereo float device at 48 kHz. Tests that switch to a mono device do so because
// its even share is 1, so the expected values are plain samples times the source gain.
class MixerTest : public MixFixture {};

TEST_F(MixerTest, SixteenBitAtTheDeviceRateIsCopiedSampleForSampleTimesTheGain)
{
    const auto samples = noise16(512, 7);
    const uint32_t id = Source(Buffer(AL_FORMAT_MONO16, samples.data(), samples.size() * 2, 48000));
    qvalSourcePlay(id);
    const auto out = Block(256);
    const float k = EvenShare(2);
    for (int i = 0; i < 256; ++i) {
        // Dividing by 32768, a power of two, is exact in float. Only the product with the gain
        // rounds, so the comparison can demand equality.
        const float expected = k * (float(samples[size_t(i)]) / 32768.0f);
        ASSERT_EQ(out[size_t(i) * 2], expected) << i;
        ASSERT_EQ(out[size_t(i) * 2 + 1], expected) << i;
    }
    EXPECT_EQ(Src(id)->sampleOffset, 256u);
    EXPECT_EQ(Src(id)->offsetFraction, 0u);
}

TEST_F(MixerTest, ARateBelowTheDeviceStepsByTheTruncatedRatio)
{
    const auto samples = ramp(4000);
    const uint32_t id = Source(FloatBuffer(samples, 1, 22050));
    qvalSourcePlay(id);
    const auto out = Block(100);
    // trunc(22050 / 48000 * 16384) = 7526: frame 1 lies 7526/16384 of the way to sample 1.
    const float w = 7526.0f * 6.1035156e-05f;
    const float k = EvenShare(2);
    EXPECT_EQ(out[0], k * samples[0]);
    EXPECT_EQ(out[2], k * (samples[0] * (1.0f - w) + samples[1] * w));
    // After 100 frames the position is 100 * 7526 = 752600 in units of 1/16384 frame: the upper
    // bits give frame 45 and the low 14 bits the fraction 15320.
    EXPECT_EQ(Src(id)->sampleOffset, (100u * 7526u) >> 14);
    EXPECT_EQ(Src(id)->offsetFraction, (100u * 7526u) & 16383u);
}

TEST_F(MixerTest, ALoopWrapsFromItsLastFrameToItsFirstWithTheFirstAsPartner)
{
    Use(AL_FORMAT_MONO_FLOAT32, 48000);
    const auto samples = ramp(1000);
    struct Case {
        float pitch;
        uint32_t start;
        std::vector<float> expected;
    } cases[] = {
        // Pitch 1 from frame 995: 995..999, then 0..4 with no gap.
        {1.0f, 995, {samples[995], samples[996], samples[997], samples[998], samples[999], samples[0], samples[1]}},
        // Pitch 1.5 from 998: frame 999 at half a frame interpolates towards frame 0.
        {1.5f, 998, {samples[998], samples[999] * 0.5f + samples[0] * 0.5f, samples[1]}},
    };
    // At pitch 1.5 the positions run 998, 999.5, 1001, and 1001 wraps to frame 1. A loop that
    // simply restarted at frame 0 would lose the overshoot.
    for (const Case& c : cases) {
        const uint32_t id = Source(FloatBuffer(samples, 1, 48000));
        qvalSourcei(id, AL_LOOPING, 1);
        qvalSourcef(id, AL_PITCH, c.pitch);
        qvalSourcef(id, AL_SAMPLE_OFFSET, float(c.start));
        qvalSourcePlay(id);
        const auto out = Block(int(c.expected.size()));
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(out[i], c.expected[i]) << c.pitch << " frame " << i;
        EXPECT_EQ(State(id), int32_t(AL_PLAYING));
        // Both rows share one context, so a loop left playing would be summed into the next row's
        // block.
        qvalSourceStop(id);
    }
}

TEST_F(MixerTest, AStartBetweenBlocksBeginsAtItsOwnFrameAndAdvancesOnlyThatFar)
{
    const auto samples = ramp(2000);
    const uint32_t id = Source(FloatBuffer(samples, 1, 48000));
    Mixer_Clock().lastMixTime = 1000000000;
    qvalSourcePlay(id);
    // Times are in nanoseconds. 5 ms at 48000 Hz is 240 frames, so the first half of the 480-frame
    // block stays silent and output frame 240 plays sample 0.
    Src(id)->startTime = 1000000000 + 5000000;   // 5 ms after the last block
    const auto out = Block(480);
    const float k = EvenShare(2);
    for (int i = 0; i < 240; ++i) ASSERT_EQ(out[size_t(i) * 2], 0.0f) << i;
    for (int i = 240; i < 480; ++i) ASSERT_EQ(out[size_t(i) * 2], k * samples[size_t(i - 240)]) << i;
    EXPECT_EQ(Src(id)->sampleOffset, 240u);
}

TEST_F(MixerTest, StereoReachesEachLayoutByItsRoutingWeights)
{
    struct Case {
        uint32_t format;
        int channel;      // output position
        float left, right;
    } cases[] = {
        {AL_FORMAT_51CHN32, 0, 1.0f, 0.0f},     // front-left
        {AL_FORMAT_51CHN32, 1, 0.0f, 1.0f},     // front-right
        {AL_FORMAT_51CHN32, 2, 0.707f, 0.707f}, // front-centre from both
        {AL_FORMAT_51CHN32, 3, 0.0f, 0.0f},     // never low-frequency
        {AL_FORMAT_51CHN32, 4, 1.0f, 0.0f},     // back-left
        {AL_FORMAT_61CHN32, 4, 0.707f, 0.707f}, // back-centre
        {AL_FORMAT_71CHN32, 6, 0.5f, 0.0f},     // side-left
        {AL_FORMAT_71CHN32, 7, 0.0f, 0.5f},     // side-right
        {AL_FORMAT_MONO_FLOAT32, 0, 0.707f, 0.707f},
    };
    for (const Case& c : cases) {
        Use(c.format, 48000);
        // All frames are alike, so interpolation cannot change the result, and four of them keep
        // the two mixed ones clear of the sound's last frame.
        const std::vector<float> frames = {0.25f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5f};
        const uint32_t id = Source(FloatBuffer(frames, 2, 48000));
        qvalSourcePlay(id);
        const auto out = Block(2);
        const int n = int(device->outputChannels);
        // The low-frequency channel takes the full gain, the others the even share.
        const float g = device->channelOrder[c.channel] == kChannelLowFrequency ? 1.0f : EvenShare(n);
        // For the 5.1 front-centre the even share is 1/sqrt(6), about 0.408, so the sum is 0.707 *
        // 0.408 * (0.25 + 0.5), about 0.216.
        const float expected = (c.left * g) * 0.25f + (c.right * g) * 0.5f;
        EXPECT_FLOAT_EQ(out[size_t(c.channel)], expected) << std::hex << c.format << " position " << c.channel;
        // The comparison above tolerates a few units in the last place, but a position without
        // routing must be exactly zero. Block prefills with -99, so the zero also proves that the
        // mixer wrote it.
        if (c.left == 0 && c.right == 0) {
            EXPECT_EQ(out[size_t(c.channel)], 0.0f);
        }
    }
}

TEST_F(MixerTest, ConversionToSixteenBitsScalesClampsAndTruncates)
{
    Use(AL_FORMAT_MONO16, 48000);
    const std::vector<float> in = {1.0f, -1.0f, 0.99999f, 0.5f, -0.5f, 2.0f, -3.0f, 0.00002f, -0.00002f};
    // The scale is 32768: 0.5 gives 16384, and 1.0 gives 32768, which is clamped to 32767. 0.00002
    // gives about 0.66, which truncates to 0 where rounding would give 1.
    const std::vector<int16_t> expected = {32767, -32768, 32767, 16384, -16384, 32767, -32768, 0, 0};
    const uint32_t id = Source(FloatBuffer(in, 1, 48000));
    qvalSourcePlay(id);
    // One frame fewer than the buffer holds, because a static sound's last frame is not mixed. The
    // ninth value only serves as that trailing frame.
    const auto out = Block16(int(in.size()) - 1);
    for (size_t i = 0; i + 1 < in.size(); ++i) EXPECT_EQ(out[i], expected[i]) << in[i];
}

TEST_F(MixerTest, AStaticSoundsLastFrameIsNotMixedAndItStops)
{
    Use(AL_FORMAT_MONO_FLOAT32, 48000);
    const std::vector<float> ones(10, 0.5f);
    const uint32_t id = Source(FloatBuffer(ones, 1, 48000));
    qvalSourcePlay(id);
    const auto out = Block(16);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out[size_t(i)], 0.5f) << i;
    for (int i = 9; i < 16; ++i) EXPECT_EQ(out[size_t(i)], 0.0f) << i;
    EXPECT_EQ(State(id), int32_t(AL_STOPPED));
    ASSERT_TRUE(context->stoppedIds.empty()) << "handed on and emptied after the block";
}

TEST_F(MixerTest, AFadeStopRampsToSilenceOverOneBlockThenStops)
{
    Use(AL_FORMAT_MONO_FLOAT32, 48000);
    const std::vector<float> ones(4096, 0.5f);
    const uint32_t id = Source(FloatBuffer(ones, 1, 48000));
    qvalSourcePlay(id);
    // The source must be playing before the fade. One that is still pending has nothing to ramp
    // down and is stopped at once.
    Block(64);
    uint8_t stopped = 9;
    qvalSourceStopFade(id, &stopped);
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(State(id), int32_t(AL_STOPPING));
    const auto out = Block(64);
    // The ramp goes from gain 1 to 0 in steps of 1/64. Frame 0 still has the full gain and frame
    // 63 has 1/64, so zero is reached only as the block ends.
    const float step = (0.0f - 1.0f) / 64.0f;
    for (int n = 0; n < 64; ++n) EXPECT_EQ(out[size_t(n)], (1.0f + float(n) * step) * 0.5f) << n;
    EXPECT_EQ(State(id), int32_t(AL_STOPPED));
    const auto after = Block(64);
    for (float v : after) EXPECT_EQ(v, 0.0f);
}

TEST_F(MixerTest, TheFirstBlockTakesItsGainAtOnceAndLaterChangesRamp)
{
    Use(AL_FORMAT_MONO_FLOAT32, 48000);
    const std::vector<float> ones(4096, 0.5f);
    const uint32_t id = Source(FloatBuffer(ones, 1, 48000));
    qvalSourcef(id, AL_GAIN, 0.25f);
    qvalSourcePlay(id);
    const auto first = Block(32);
    for (int n = 0; n < 32; ++n) EXPECT_EQ(first[size_t(n)], 0.25f * 0.5f) << n;
    qvalSourcef(id, AL_GAIN, 0.75f);
    const auto second = Block(32);
    // The step is 0.5 / 32 = 1/64, so frame 31 is mixed at 0.734375 and the full 0.75 first
    // applies in the block after. These values are exact in binary, which permits the equality
    // check.
    const float step = (0.75f - 0.25f) / 32.0f;
    for (int n = 0; n < 32; ++n) EXPECT_EQ(second[size_t(n)], (0.25f + float(n) * step) * 0.5f) << n;
    float g = 0;
    qvalGetSourcef(id, AL_GAIN, &g);
    EXPECT_EQ(g, 0.75f);
}

TEST_F(MixerTest, WithoutAMixerTheBlockIsSilenceNotWhatTheBufferHeld)
{
    AudioMixer* m = AudioMixer_Get();
    // Emptying the slot makes the test the owner of this mixer. Use runs TearDown, which deletes
    // only what AudioMixer_Get returns, so m is deleted by hand at the end.
    AudioMixer_Set(nullptr);
    std::vector<float> f(64, 7.0f);
    Mixer_MixBlock(device.get(), f.data(), 32, true);
    for (float v : f) EXPECT_EQ(v, 0.0f);
    Use(AL_FORMAT_STEREO16, 48000);
    AudioMixer* m2 = AudioMixer_Get();
    AudioMixer_Set(nullptr);
    std::vector<int16_t> s(64, 999);
    Mixer_MixBlock(device.get(), s.data(), 32, true);
    for (int16_t v : s) EXPECT_EQ(v, 0);
    // Put back so that TearDown finds this mixer and deletes it.
    AudioMixer_Set(m2);
    delete m;
}

TEST_F(MixerTest, BusesSumIntoTheMainBusThroughTheirGains)
{
    Use(AL_FORMAT_MONO_FLOAT32, 48000);
    AudioMixer* mixer = AudioMixer_Get();
    const int busId = mixer->CreateBus();
    MixerBus* bus = mixer->FindBus(busId);
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(mixer->FindBus(mixer->GetMainBus()->GetId()), mixer->GetMainBus());
    EXPECT_EQ(busId, mixer->GetMainBus()->GetId() + 1) << "handles count up from the main bus";
    const std::vector<float> ones(256, 0.5f);
    const uint32_t a = Source(FloatBuffer(ones, 1, 48000));
    const uint32_t b = Source(FloatBuffer(ones, 1, 48000));
    qvalSourcep(b, AL_SOURCE_BUS, bus);
    bus->SetGain(0.5);
    mixer->GetMainBus()->SetGain(2.0);
    AudioEmitter emitter;
    struct Case {
        bool emitter, bypass;
        float expected;   // (a + b's contribution) * main gain
    } cases[] = {
        {false, false, (0.5f + 0.5f) * 2.0f},   // a bus nobody routes to is not processed: unit gain
        {true, false, (0.5f + 0.25f) * 2.0f},   // processed: its gain applies
        {true, true, (0.5f + 0.5f) * 2.0f},     // bypassed: passes unprocessed
    };
    qvalSourcePlay(a);
    qvalSourcePlay(b);
    // The sources play on across the rows, using 24 of their 256 frames. Every frame is compared,
    // so a new route or bypass must hold for the whole block, without a ramp. In the second row b
    // gives 0.5 * 0.5 = 0.25, and (0.5 + 0.25) * 2 = 1.5.
    for (const Case& c : cases) {
        if (c.emitter) mixer->SetEmitterBus(&emitter, bus);
        else mixer->SetEmitterMainBus(&emitter);
        bus->SetBypass(c.bypass);
        const auto out = Block(8);
        for (float v : out) EXPECT_FLOAT_EQ(v, c.expected);
    }
    // The emitter is still assigned to this bus from the last row, so the destruction has one
    // emitter to hand back.
    mixer->DestroyBus(bus);
    EXPECT_EQ(mixer->GetMainBus()->GetEmitters().size(), 1u) << "its emitters return to the main bus";
    EXPECT_EQ(mixer->FindBus(busId), nullptr);
}

TEST_F(MixerTest, ASourceWithoutAMixingFunctionIsReportedAndStaysSilent)
{
    // Doubles have no resampler: the source stays silent and still advances.
    const std::vector<double> d(128, 0.5);
    const uint32_t id = Source(Buffer(AL_FORMAT_MONO_DOUBLE, d.data(), d.size() * 8, 48000));
    qvalSourcePlay(id);
    const auto out = Block(16);
    for (float v : out) EXPECT_EQ(v, 0.0f);
    EXPECT_TRUE(LogLines::Has("no mixing function for 1 source channels 8 source bytes\n"));
    // The position moves on although nothing is mixed, so timing does not depend on whether the
    // format can be heard.
    EXPECT_EQ(Src(id)->sampleOffset, 16u);
}
