// The effect kinds: parameter tables and clamping, the building blocks, the
// five biquads against sox, and the edge cases of each kind.
#include "tests/QVAL/MixFixture.h"

#include <cfloat>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Gives the record a test passes to AudioEffect_Create: one default per table row, in row order,
// so r[i] belongs to parameter index i. Index 0 is the bypass switch for every kind.
std::vector<double> defaults(int kind)
{
    int n = 0;
    const ParameterDescriptor* rows = Effect_GetParameters(kind, &n);
    std::vector<double> r;
    for (int i = 0; i < n; ++i) r.push_back(rows[i].defaultValue);
    return r;
}

// The cast is unchecked, so T must really be the class the factory builds for this kind, or a base
// of it; a null result passes through as null. The record and the device info are this function's
// own copies and are gone once it returns.
template <typename T>
std::shared_ptr<T> make(int kind, std::vector<double> record, DeviceInfo info = {48000, 2})
{
    return std::static_pointer_cast<T>(AudioEffect_Create(kind, record.data(), &info));
}

// Runs sox over raw mono floats and returns what it wrote, as doubles.
std::vector<double> soxFilter(const std::vector<float>& in, const std::vector<std::string>& effect)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/qval-sox-XXXXXX";
    if (!mkdtemp(dir)) return {};
    const std::string inPath = std::string(dir) + "/in.raw", outPath = std::string(dir) + "/out.raw";
    {
        // The inner scope closes the stream, so all samples are on disk before sox opens the file.
        std::ofstream f(inPath, std::ios::binary);
        f.write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size() * 4));
    }
    // -D turns off dither, which would add noise to the comparison. Raw input has no header, so
    // its format, rate and channel count are spelled out; the output is 64-bit to keep sox's own
    // precision.
    std::vector<std::string> args = {"sox", "-D", "-t", "f32", "-r", "48000", "-c", "1", inPath, "-t", "f64", outPath};
    args.insert(args.end(), effect.begin(), effect.end());
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        // argv points into the strings of args, so args must not change between here and execvp.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("sox", argv.data());
        // Reached only when execvp fails. _exit leaves without running the exit handlers or
        // flushing the buffers that the child inherited from the test process.
        _exit(127);
    }
    int status = 0;
    // The output file is complete only once the child has ended.
    waitpid(pid, &status, 0);
    std::ifstream f(outPath, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Without an output file no bytes are read, and this becomes the empty vector that reports the
    // failure.
    std::vector<double> out(bytes.size() / 8);
    std::memcpy(out.data(), bytes.data(), out.size() * 8);
    std::remove(inPath.c_str());
    std::remove(outPath.c_str());
    // rmdir removes only an empty directory, so both files have to go first.
    rmdir(dir);
    return out;
}

// Process works in place, so the block is taken by value and the caller's input stays intact for
// comparing. The size should be a multiple of the channel count: the division drops a partial last
// frame, which then comes back unprocessed.
std::vector<float> run(AudioEffect& e, std::vector<float> block, int channels)
{
    e.Process(block.data(), channels, int(block.size()) / channels);
    return block;
}
} // namespace

class EffectsTest : public MixFixture {};

TEST_F(EffectsTest, TheFactoryMakesTwelveKindsWithTheirTables)
{
    // The expected row counts, indexed by kind; a new parameter changes one of these numbers.
    const int rows[12] = {5, 4, 2, 3, 3, 4, 5, 4, 4, 4, 1, 7};
    for (int kind = 0; kind < 12; ++kind) {
        int n = 0;
        const ParameterDescriptor* t = Effect_GetParameters(kind, &n);
        EXPECT_EQ(n, rows[kind]) << kind;
        EXPECT_STREQ(t[0].name, "bypass");
        // Peeked right before the creation, since any effect constructed in between would take
        // this id.
        const int32_t next = AudioEffect::PeekNextId();
        auto e = AudioEffect_Create(kind, defaults(kind).data(), nullptr);
        ASSERT_TRUE(e) << kind;
        EXPECT_EQ(e->GetId(), next) << "ids count every construction";
    }
    // 12 and -1 lie just outside the valid kinds 0 to 11.
    EXPECT_FALSE(AudioEffect_Create(12, defaults(0).data(), nullptr));
    EXPECT_FALSE(AudioEffect_Create(-1, defaults(0).data(), nullptr));
    // A dynamic_cast checks the real class here, which the unchecked cast in make can't do. The
    // effect dies at the end of the statement, so the pointer is only compared with null.
    EXPECT_NE(dynamic_cast<CompressorEffect*>(AudioEffect_Create(11, defaults(11).data(), nullptr).get()), nullptr);
}

// The switch is on for values above 0, not for a rounded or non-zero value: 0.5 counts as on and
// -3 as off. NaN is off because every ordered comparison with it is false.
TEST_F(EffectsTest, BypassTakesAnyPositiveValue)
{
    auto e = make<GainEffect>(kEffectGain, defaults(kEffectGain));
    struct Case {
        double value;
        bool on;
    } cases[] = {{0.5, true}, {2, true}, {1, true}, {0, false}, {-3, false}, {NAN, false}};
    // One effect takes all the values in turn, so the 0 after three "on" cases also shows that
    // bypass can be switched off again.
    for (const Case& c : cases) {
        e->SetParameter(0, c.value);
        EXPECT_EQ(e->IsBypassed(), c.on) << c.value;
    }
}

TEST_F(EffectsTest, AudioBuffersGrowPerDimensionAndZeroTheirUsedArea)
{
    AudioBuffer b;
    // Zero sizes are raised to one channel and one frame, so there is always a sample to read.
    b.Resize(0, 0);
    EXPECT_EQ(b.GetChannels(), 1);
    EXPECT_EQ(b.GetFrames(), 1);
    EXPECT_EQ(b.GetSample(0, 0), 0.0f);
    b.Resize(2, 512);
    const float* block = b.GetData();
    b.SetSample(1, 10, 3.0f);
    EXPECT_EQ(b.GetSample(1, 10), 3.0f);
    b.SetSample(0, 512, 9.0f);   // beyond the frames: ignored
    // With two channels the valid indices are 0 and 1; reading channel 2 gives silence instead of
    // touching memory.
    EXPECT_EQ(b.GetSample(2, 0), 0.0f);
    b.Resize(2, 100);
    EXPECT_EQ(b.GetData(), block) << "smaller keeps the block";
    // The 3.0 written before the resize is gone although the block was kept: a resize clears the
    // area it puts to use.
    EXPECT_EQ(b.GetSample(1, 10), 0.0f);
    // 1 x 1024 needs as many samples as 2 x 512 did, but the frame count still has to grow past
    // 512 while the channel count shrinks.
    b.Resize(1, 1024);
    EXPECT_EQ(b.GetFrames(), 1024);
}

TEST_F(EffectsTest, BuildingBlocksRampSmoothAndOscillate)
{
    LinearRamp r;
    r.Reset(0.0f);
    r.Set(1.0f);
    float v = 0;
    // A ramp takes 720 calls of Advance. After 719 it must still be short of the target; the 720th
    // gets there only within float rounding, as the steps are summed, and the next call returns
    // the target itself.
    for (int i = 0; i < 719; ++i) v = r.Advance();
    EXPECT_LT(v, 1.0f);
    v = r.Advance();
    EXPECT_NEAR(v, 1.0f, 1e-5);
    EXPECT_EQ(r.Advance(), 1.0f) << "held exactly from frame 721";
    r.Set(0.0f);
    for (int i = 0; i < 360; ++i) r.Advance();
    // Half way down the value is about 0.5. Setting a target again starts a full 720 frames from
    // there, so the step is about 0.5 / 720 and positive, and the output doesn't jump.
    r.Set(1.0f);   // a new ramp from where it is
    EXPECT_EQ(r.remaining, 720);
    EXPECT_GT(r.step, 0.0f);

    LFO lfo;
    lfo.SetSampleRate(100);
    lfo.SetFrequency(25);
    // 25 / 100 would be 0.25; the expected 0.2 is 20 / 100, so the frequency is capped at 20.
    EXPECT_DOUBLE_EQ(lfo.GetIncrement(), 0.2);
    // A negative frequency becomes 0, so the phase no longer moves and the two Next calls below
    // must agree.
    lfo.SetFrequency(-3);
    EXPECT_EQ(lfo.GetIncrement(), 0.0);
    lfo.SetShape(1);
    lfo.SetPhase(0.3, false);
    EXPECT_EQ(lfo.Next(), lfo.Next()) << "a stopped LFO stands still";
    lfo.SetFrequency(1);   // increment 0.01
    // Next reads the table at the present phase and moves on afterwards: the value belongs to
    // 0.995, while the phase then becomes 1.005 and wraps to 0.005.
    lfo.SetPhase(0.995, false);
    const double* rising = LFO_Table(1);
    // 0.995 * 512 is 509.44, so the value lies 0.44 of the way from entry 509 to entry 510.
    const double s = 0.995 * 512;
    const double expected = rising[509] + (rising[510] - rising[509]) * (s - 509);
    EXPECT_DOUBLE_EQ(lfo.Next(), expected);
    EXPECT_NEAR(lfo.GetPhase(), 0.005, 1e-12);

    EnvelopeFollower f;
    f.Init(48000, 0.05, 0.25);
    // The first argument is the new level, the second the envelope so far. When they are equal,
    // either coefficient gives the same value back.
    EXPECT_DOUBLE_EQ(f.Process(0.5, 0.5), 0.5);
    // A level above the envelope uses the attack coefficient: the distance left to the level is
    // scaled by it. The next line falls from 1 towards 0 and uses the release coefficient.
    EXPECT_DOUBLE_EQ(f.Process(1.0, 0.0), 1.0 + (0.0 - 1.0) * f.attackCoef);
    EXPECT_DOUBLE_EQ(f.Process(0.0, 1.0), (1.0 - 0.0) * f.releaseCoef);
}

TEST_F(EffectsTest, BiquadsMatchSoxOnAnImpulse)
{
    std::vector<float> impulse(4096, 0.0f);
    // At a quarter of full scale even the filter that boosts by 2 stays well below 1, where sox's
    // integer samples would clip.
    impulse[0] = 0.25f;
    // The record holds bypass, frequency, Q and, for the peak and shelf kinds, a linear gain. sox
    // takes gains in decibels, so 2.0 is passed as about 6.02 and 0.5 as about -6.02; the q suffix
    // makes the width a Q.
    struct Case {
        const char* name;
        int kind;
        std::vector<double> record;
        std::vector<std::string> sox;
    } cases[] = {
        {"lowpass", kEffectLPF2, {0, 1000, 1.5}, {"lowpass", "-2", "1000", "1.5q"}},
        {"highpass", kEffectHPF2, {0, 2500, 3}, {"highpass", "-2", "2500", "3q"}},
        {"equalizer", kEffectPeakEQ, {0, 1500, 2, 2.0}, {"equalizer", "1500", "2q", std::to_string(20 * std::log10(2.0))}},
        {"bass", kEffectLoShelf, {0, 500, 1, 0.5}, {"bass", std::to_string(20 * std::log10(0.5)), "500", "1q"}},
        {"treble", kEffectHiShelf, {0, 5000, 1.2, 1.5}, {"treble", std::to_string(20 * std::log10(1.5)), "5000", "1.2q"}},
    };
    for (const Case& c : cases) {
        auto e = make<AudioEffect>(c.kind, c.record, {48000, 1});
        const auto ours = run(*e, impulse, 1);
        const auto peer = soxFilter(impulse, c.sox);
        // An assertion, because the loop below indexes peer by the length of ours and would run
        // past an empty result.
        ASSERT_EQ(peer.size(), ours.size()) << c.name << ": sox ran";
        double worst = 0;
        for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::fabs(double(ours[i]) - double(peer[i])));
        // sox filters in 32-bit integers and writes doubles here, so it
        // gives the cookbook response to about 5e-10; what remains is the
        // rounding of the filters' float history.
        EXPECT_LT(worst, 3e-8) << c.name;
        // Keeps silence from counting as a match. The second sample depends on the filter's
        // history, so an effect that merely passed the impulse on would fail here.
        EXPECT_GT(std::fabs(ours[1]), 1e-4) << c.name << " responds";
    }
}

TEST_F(EffectsTest, FilterFrequenciesFollowTheDeviceRate)
{
    auto lpf = make<LPF2Effect>(kEffectLPF2, {0, 30000, 1.5});
    // The upper limit is 0.45 of the sample rate: 48000 * 0.45 = 21600.
    EXPECT_EQ(lpf->GetFrequency(), 21600.0);
    lpf->SetParameter(1, 5);
    EXPECT_EQ(lpf->GetFrequency(), 10.0);
    lpf->SetParameter(1, 21600);
    // The stored 21600 is above the limit of the new rate, 22050 * 0.45 = 9922.5, and is pulled
    // down when the device changes. The 5000 set next fits both rates and survives the change
    // back.
    lpf->OnDeviceChanged({22050, 2});
    EXPECT_EQ(lpf->GetFrequency(), 9922.5);
    lpf->SetParameter(1, 5000);
    lpf->OnDeviceChanged({48000, 2});
    EXPECT_EQ(lpf->GetFrequency(), 5000.0);

    auto hpf = make<HPF2Effect>(kEffectHPF2, {0, 1500, 1.5});
    double before[5], after[5];
    hpf->GetCoefficients(before);
    // Index 3 is the gain in the peak and shelf kinds. A high-pass has only indices 0 to 2, so
    // this must leave all five coefficients exactly as they were.
    hpf->SetParameter(3, 0.5);
    hpf->GetCoefficients(after);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(before[i], after[i]) << "no gain on a high-pass";

    // Gain 1 on a peak filter is flat; a bypassed filter passes its input.
    const std::vector<float> in = {0.5f, -0.25f, 0.125f, 0.75f, 0.0f, -0.5f};
    // At gain 1 the numerator and denominator of a peak filter are the same and cancel, up to
    // rounding; hence the tolerance here and the exact comparison for the bypassed filter.
    auto flat = make<PeakEQEffect>(kEffectPeakEQ, {0, 1500, 1, 1.0}, {48000, 1});
    const auto out = run(*flat, in, 1);
    for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i], 1e-6);
    auto bypassed = make<LPF2Effect>(kEffectLPF2, {1, 500, 1.5}, {48000, 1});
    EXPECT_EQ(run(*bypassed, in, 1), in);
}

TEST_F(EffectsTest, CompressorReducesAboveTheThresholdByTheRatio)
{
    // 48000 frames of constant level give the envelope time to settle before the last sample is
    // measured.
    const std::vector<float> loud(48000, 1.0f);
    auto c = make<CompressorEffect>(kEffectCompressor, {0, 1, 0.125, 4, 0.001, 0.25, 1});
    const auto out = run(*c, loud, 1);
    EXPECT_NEAR(c->GetEnvelope(), 18.0618, 1e-3) << "full scale over 0.125";
    EXPECT_NEAR(20 * std::log10(out.back()), -13.546, 1e-3);

    auto unity = make<CompressorEffect>(kEffectCompressor, {0, 1, 0.125, 1, 0.001, 0.25, 1});
    EXPECT_EQ(run(*unity, loud, 1), loud) << "ratio 1: no reduction";

    // Input gain 2 would double the block if bypass skipped only the reduction.
    auto bypassed = make<CompressorEffect>(kEffectCompressor, {1, 2, 0.125, 4, 0.001, 0.25, 1});
    EXPECT_EQ(run(*bypassed, loud, 1), loud) << "not even the input gain";
    EXPECT_GT(bypassed->GetEnvelope(), 18.0) << "still tracking";

    auto quiet = make<CompressorEffect>(kEffectCompressor, defaults(kEffectCompressor));
    // Silence has no finite level in decibels. The envelope has to stay at exactly 0 and the
    // output at exact zeros, with no NaN or infinity.
    const std::vector<float> silence(100, 0.0f);
    EXPECT_EQ(run(*quiet, silence, 2), silence);
    EXPECT_EQ(quiet->GetEnvelope(), 0.0);
}

TEST_F(EffectsTest, BitcrusherHoldsAndQuantises)
{
    auto two = make<BitcrusherEffect>(kEffectBitcrusher, {0, 1, 1, 2, 1});
    const std::vector<float> in = {-1.0f, -0.7f, -0.3f, 0.0f, 0.2f, 0.6f, 1.0f, 3.0f};
    // Two bits give the codes -2 to 1; negative samples are scaled by 2 and positive ones by 1. So
    // -0.7 becomes -1.4, rounds to -1 and comes out as -0.5, while 0.6 rounds to 1. The input 3.0
    // is held to 1.
    const std::vector<float> levels = {-1.0f, -0.5f, -0.5f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
    EXPECT_EQ(run(*two, in, 1), levels);

    auto held = make<BitcrusherEffect>(kEffectBitcrusher, {0, 1, 20, 16, 1});
    std::vector<float> rising(60);
    for (size_t i = 0; i < rising.size(); ++i) rising[i] = float(i) * 0.01f;
    const auto out = run(*held, rising, 1);
    // i / 20 * 20 is the first frame of the hold that i falls in: 37 maps to 20. Every frame must
    // repeat that one.
    for (int i = 0; i < 60; ++i) EXPECT_EQ(out[size_t(i)], out[size_t(i / 20 * 20)]) << i;
    // A constant output would pass the loop above, so the second hold has to differ from the
    // first.
    EXPECT_NE(out[20], out[0]);

    // With a mix of 0 the input comes back bit for bit, even at two bits and a hold of 20.
    auto dry = make<BitcrusherEffect>(kEffectBitcrusher, {0, 1, 20, 2, 0});
    EXPECT_EQ(run(*dry, rising, 1), rising);
}

// 0.5 s at 48000 Hz comes out at frame 24000 + 1, and a time of 0 still delays by one frame.
TEST_F(EffectsTest, DelayIsTimeTimesRatePlusOneFrame)
{
    struct Case {
        double time;
        size_t frames;
    } cases[] = {{0.5, 24001}, {0.0, 1}, {0.25, 12001}};
    for (const Case& c : cases) {
        // Feedback 0 and mix 1: one echo and no dry signal, so a non-zero sample at any other
        // frame is an error.
        auto d = make<DelayEffect>(kEffectDelay, {0, c.time, 0, 1}, {48000, 1});
        // Longer than the longest delay, 24001 frames, so each echo falls inside the block.
        std::vector<float> in(30000, 0.0f);
        in[0] = 1.0f;
        const auto out = run(*d, in, 1);
        for (size_t i = 0; i < out.size(); ++i) {
            if (i == c.frames) EXPECT_EQ(out[i], 1.0f) << c.time;
            else if (out[i] != 0.0f) ADD_FAILURE() << c.time << ": echo at " << i;
        }
    }
    auto bypassed = make<DelayEffect>(kEffectDelay, {1, 0.01, 0.5, 1}, {48000, 2});
    std::vector<float> in(2000, 0.25f);
    EXPECT_EQ(run(*bypassed, in, 2), in);
    auto d = make<DelayEffect>(kEffectDelay, {0, 1, 0.5, 0.35}, {48000, 2});
    d->SetParameter(9, 123);   // not a parameter: nothing happens
    d->SetParameter(1, NAN);   // becomes the minimum, 0
    std::vector<float> ones(1600, 0.0f);
    ones[0] = 1.0f;
    const auto out = run(*d, ones, 2);
    // The line is 5 * 48000 + 1 frames long although the time is now 0: its size doesn't follow
    // the time parameter.
    EXPECT_EQ(d->Line().GetFrames(), 240001);
    (void)out;
}

TEST_F(EffectsTest, ReverbTuningSizesAndReconfiguration)
{
    auto at44 = make<Reverb1Effect>(kEffectReverb1, defaults(kEffectReverb1), {44100, 2});
    const int even[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    // Combs are numbered channel by channel, eight to a channel, so 0 to 7 belong to channel 0 and
    // Comb(8) is the first of channel 1: 1116 + 23 = 1139.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(at44->Comb(i).size, even[i]);
    EXPECT_EQ(at44->Comb(8).size, 1139) << "odd channels 23 frames longer";
    EXPECT_EQ(at44->Allpass(4).size, 579);

    auto r = make<Reverb1Effect>(kEffectReverb1, {0, 1, 1, 0.35}, {48000, 2});
    // Sizes scale with the rate: 1116 * 48000 / 44100 = 1214.7, rounded to 1215.
    EXPECT_EQ(r->Comb(0).size, 1215);
    EXPECT_FLOAT_EQ(r->Comb(0).feedback, 0.98f);
    EXPECT_FLOAT_EQ(r->Comb(0).damp1, 0.4f);
    // Parameter 1 moves the feedback between 0.7 at 0 and 0.98 at 1, so it stays below 1 and the
    // tail dies away.
    r->SetParameter(1, 0);
    EXPECT_FLOAT_EQ(r->Comb(3).feedback, 0.7f);

    const float* kept = r->Comb(8).buffer;
    // Going from 2 to 6 channels adds combs 16 to 47 and must leave the existing buffers in place.
    // Comb(40) is the first comb of the last channel.
    r->OnDeviceChanged({48000, 6});
    EXPECT_EQ(r->Channels(), 6);
    EXPECT_EQ(r->Comb(8).buffer, kept) << "channel 1 keeps ringing";
    EXPECT_NE(r->Comb(40).buffer, nullptr);
    // Dropping to one channel releases the buffers of channel 1. The kept pointer is stale from
    // here on and must not be read.
    r->OnDeviceChanged({48000, 1});
    EXPECT_EQ(r->Comb(8).buffer, nullptr);

    auto dry = make<Reverb1Effect>(kEffectReverb1, {0, 0.7, 0.1, 0}, {48000, 2});
    std::vector<float> in(4000, 0.5f);
    EXPECT_EQ(run(*dry, in, 2), in);
}

TEST_F(EffectsTest, TremoloSquareGatesHalfOfEachCycle)
{
    auto t = make<TremoloEffect>(kEffectTremolo, {0, 5, 1, 0.5, 3}, {48000, 2});
    // One 5 Hz cycle is 9600 frames. Frames 2400 and 7200 are the middles of its halves, far from
    // the edges of the square; in the interleaved block, frame f of channel c is at 2 * f + c.
    std::vector<float> in(2 * 9600, 0.5f);
    const auto out = run(*t, in, 2);
    EXPECT_EQ(out[2 * 2400], 0.0f) << "first half of the 0.2 s cycle muted";
    EXPECT_EQ(out[2 * 7200], 0.5f);
    EXPECT_EQ(out[2 * 2400 + 1], 0.5f) << "odd channel half a cycle ahead";
    EXPECT_EQ(out[2 * 7200 + 1], 0.0f);
    // Parameter 3 is the offset between even and odd channels, in cycles. At 0 both oscillators
    // must agree without another block being processed.
    t->SetParameter(3, 0);
    EXPECT_DOUBLE_EQ(t->Lfo(1).GetPhase(), t->Lfo(0).GetPhase()) << "realigned at once";
}

TEST_F(EffectsTest, EqRunsItsChildrenAndRestoresWhenBypassed)
{
    auto eq = make<EQEffect>(kEffectEQ, {0});
    const std::vector<float> in = {0.5f, -0.5f, 0.25f, 0.0f, 0.75f, 0.1f};
    EXPECT_EQ(run(*eq, in, 1), in) << "no children";
    auto low = make<LPF2Effect>(kEffectLPF2, {0, 200, 1}, {48000, 1});
    // The EQ doesn't keep its child alive: low stays the only owner, which is why resetting it
    // below makes the child expire.
    eq->SetChild(0, low);
    EXPECT_NE(run(*eq, in, 1), in);
    // The child is still attached and would change the block, so equality shows that the bypass
    // gives back the input.
    eq->SetParameter(0, 1);
    EXPECT_EQ(run(*eq, in, 1), in) << "bypassed: the dry block";
    low.reset();
    eq->SetParameter(0, 0);
    EXPECT_EQ(run(*eq, in, 1), in) << "an expired child is skipped";
}

TEST_F(EffectsTest, GainAppliesWithoutAGlide)
{
    auto g = make<GainEffect>(kEffectGain, {0, 1});
    std::vector<float> in(4, 0.5f);
    EXPECT_EQ(run(*g, in, 1), in);
    g->SetParameter(1, 0);
    // All four samples are 0, the first included: the new gain holds from the first frame of the
    // block, unlike a ramped value.
    EXPECT_EQ(run(*g, in, 1), std::vector<float>(4, 0.0f));
}

// FreeEffect removes the effect from the mixer's own list, so the device change can reach it only
// through the bus slot.
TEST_F(EffectsTest, DeviceChangesReachEffectsHeldOnlyByABusSlot)
{
    AudioMixer* mixer = AudioMixer_Get();
    const auto record = defaults(kEffectDelay);
    const int id = mixer->CreateEffect(kEffectDelay, record.data());
    auto delay = std::static_pointer_cast<DelayEffect>(mixer->FindEffect(id));
    mixer->GetMainBus()->SetEffect(3, delay);
    mixer->FreeEffect(id);
    EXPECT_FALSE(mixer->FindEffect(id));
    EXPECT_EQ(delay->Line().GetChannels(), 2);
    mixer->OnDeviceChange({48000, 6});
    EXPECT_EQ(delay->Line().GetChannels(), 6);
    // Processing six channels stays inside the line.
    std::vector<float> block(6 * 512, 0.1f);
    delay->Process(block.data(), 6, 512);
    // Clearing the slot leaves the local pointer as the one owner; a count above 1 would mean
    // something else still holds the effect.
    mixer->GetMainBus()->SetEffect(3, nullptr);
    EXPECT_EQ(delay.use_count(), 1) << "the slot let go";
}

// The block has eight channels and the line two. Channels 2 to 7 must come through untouched; the
// first two may change and are not checked.
TEST_F(EffectsTest, ADelayNeverWritesPastTheChannelsItWasSizedFor)
{
    auto d = make<DelayEffect>(kEffectDelay, {0, 0.01, 0.5, 0.5}, {48000, 2});
    std::vector<float> block(8 * 256, 0.1f);
    d->Process(block.data(), 8, 256);   // ASan: no write beyond two channels
    for (int f = 0; f < 256; ++f)
        for (int c = 2; c < 8; ++c) ASSERT_EQ(block[size_t(f) * 8 + size_t(c)], 0.1f);
    auto r = make<Reverb1Effect>(kEffectReverb1, defaults(kEffectReverb1), {48000, 2});
    // A wider and then a narrower block than the two channels the reverb was sized for. Nothing is
    // compared: these calls fail only by a crash or a sanitizer report.
    r->Process(block.data(), 8, 256);
    r->Process(block.data(), 1, 256);
}
