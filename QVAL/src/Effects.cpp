// The effect kinds: biquad filters, EQ, compressor, bitcrusher, delay,
// reverb and tremolo, and the factory that makes them.
#include "QVAL/src/Effects.h"
#include "QVAL/src/QVAL.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {
// True when the exponent bits are all clear: zero of either sign, or a subnormal such as 1e-40f.
// Infinity and NaN give false. Reverb1Effect::Process uses it to cut decaying tails to 0, since
// arithmetic on subnormals can be very slow.
bool isZeroOrSubnormal(float v)
{
    uint32_t bits;
    // Copying the bytes reads the bit pattern without breaking the aliasing rules, as a pointer
    // cast would.
    std::memcpy(&bits, &v, 4);
    return (bits & 0x7F800000u) == 0;
}
} // namespace

// ---- biquads ----
BiquadEffect::BiquadEffect(Shape shape, const double* record, const DeviceInfo* info)
    : m_shape(shape), m_hasGain(shape == kPeak || shape == kLowShelf || shape == kHighShelf)
{
    // Stored first because the frequency limit depends on it. With no device that limit is 0,
    // below the minimum, and the frequency becomes 10.
    m_sampleRate = info ? info->sampleRate : 0;
    SetBypass(record[0]);
    m_frequency = Effect_Clamp(record[1], 10.0, 0.45 * m_sampleRate);
    m_q = Effect_Clamp(record[2], 1.0, 100.0);
    // record[3] is read only for the peak and shelf shapes; the others keep a gain of 1. The
    // positive floor keeps A above 0 in computeCoefficients, which divides by it.
    if (m_hasGain) m_gain = Effect_Clamp(record[3], 1e-6, DBL_MAX);
    computeCoefficients();
}

// Must run after each change of rate, frequency, Q or gain, as Process sees only the finished
// coefficients. The filter history is left alone, so the sound carries on from the samples already
// processed.
void BiquadEffect::computeCoefficients()
{
    if (m_sampleRate <= 0) {
        // No device rate to design against: pass the signal through.
        m_b0 = 1, m_b1 = m_b2 = m_a1 = m_a2 = 0;
        return;
    }
    // Angle per sample in radians: 12000 Hz at a rate of 48000 gives about pi / 2, so cw is near 0
    // and sw near 1.
    const double w0 = m_frequency * double(6.2831854820251465) / double(m_sampleRate);
    const double cw = std::cos(w0), sw = std::sin(w0);
    const double alpha = sw / (2.0 * m_q);
    // The square root is taken because A enters twice. A gain of 4 gives A = 2, and the peak's
    // centre gain is (alpha * A) / (alpha / A) = A * A = 4.
    const double A = std::sqrt(m_gain);
    double b0, b1, b2, a0, a1, a2;
    switch (m_shape) {
    case kLowPass:
        // At 0 Hz both the b and the a terms sum to 2 - 2 * cw, so low frequencies pass at gain 1.
        b0 = (1 - cw) / 2, b1 = 1 - cw, b2 = (1 - cw) / 2;
        a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
        break;
    case kHighPass:
        // The b terms sum to 0, which removes a constant offset; at half the sample rate the gain
        // is 1.
        b0 = (1 + cw) / 2, b1 = -(1 + cw), b2 = (1 + cw) / 2;
        a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
        break;
    case kPeak:
        b0 = 1 + alpha * A, b1 = -2 * cw, b2 = 1 - alpha * A;
        a0 = 1 + alpha / A, a1 = -2 * cw, a2 = 1 - alpha / A;
        break;
    case kLowShelf: {
        // This shelf reaches the full gain A * A at 0 Hz and returns to 1 at half the sample rate.
        const double s = 2 * std::sqrt(A) * alpha;
        b0 = A * ((A + 1) - (A - 1) * cw + s);
        b1 = 2 * A * ((A - 1) - (A + 1) * cw);
        b2 = A * ((A + 1) - (A - 1) * cw - s);
        a0 = (A + 1) + (A - 1) * cw + s;
        a1 = -2 * ((A - 1) + (A + 1) * cw);
        a2 = (A + 1) + (A - 1) * cw - s;
        break;
    }
    // Handles kHighShelf, the one shape left. It mirrors the low shelf: gain 1 at 0 Hz, A * A at
    // half the sample rate.
    default: {
        const double s = 2 * std::sqrt(A) * alpha;
        b0 = A * ((A + 1) + (A - 1) * cw + s);
        b1 = -2 * A * ((A - 1) + (A + 1) * cw);
        b2 = A * ((A + 1) + (A - 1) * cw - s);
        a0 = (A + 1) - (A - 1) * cw + s;
        a1 = 2 * ((A - 1) - (A + 1) * cw);
        a2 = (A + 1) - (A - 1) * cw - s;
        break;
    }
    }
    // Dividing by a0 here spares Process a division per sample.
    m_b0 = b0 / a0, m_b1 = b1 / a0, m_b2 = b2 / a0, m_a1 = a1 / a0, m_a2 = a2 / a0;
}

void BiquadEffect::GetCoefficients(double out[5]) const
{
    out[0] = m_b0, out[1] = m_b1, out[2] = m_b2, out[3] = m_a1, out[4] = m_a2;
}

// The frequency limit moves with the rate, so the stored value is clamped again before the
// rebuild: 20000 at a rate of 48000 becomes 9922.5 at 22050.
void BiquadEffect::OnDeviceChanged(const DeviceInfo& info)
{
    m_sampleRate = info.sampleRate;
    m_frequency = Effect_Clamp(m_frequency, 10.0, 0.45 * m_sampleRate);
    computeCoefficients();
}

// Bypass needs no new coefficients and returns early. Index 3 is ignored by shapes without a gain,
// as are indices outside 0..3.
void BiquadEffect::SetParameter(int32_t index, double value)
{
    switch (index) {
    case 0: SetBypass(value); return;
    case 1: m_frequency = Effect_Clamp(value, 10.0, 0.45 * m_sampleRate); break;
    case 2: m_q = Effect_Clamp(value, 1.0, 100.0); break;
    case 3:
        if (!m_hasGain) return;
        m_gain = Effect_Clamp(value, 1e-6, DBL_MAX);
        break;
    default: return;
    }
    computeCoefficients();
}

// Builds each output from the current input, the two inputs before it and the two outputs before
// it, kept per channel across blocks. Channels past the eighth are left untouched. In bypass the
// filter still runs and only the write to the buffer is skipped, so its history is current when
// bypass ends.
void BiquadEffect::Process(float* samples, int32_t channels, int32_t frames)
{
    const int n = std::min(channels, 8);
    const bool bypass = IsBypassed();
    const double b0 = m_b0, b1 = m_b1, b2 = m_b2, a1 = m_a1, a2 = m_a2;
    for (int32_t f = 0; f < frames; ++f) {
        float* frame = samples + size_t(f) * size_t(channels);
        for (int c = 0; c < n; ++c) {
            const float x = frame[c];
            const double y = b0 * x + b1 * m_x1[c] + b2 * m_x2[c] - a1 * m_y1[c] - a2 * m_y2[c];
            // The older slot is filled first; the other way round, both would hold the same
            // sample.
            m_x2[c] = m_x1[c];
            m_x1[c] = x;
            m_y2[c] = m_y1[c];
            m_y1[c] = float(y);
            if (!bypass) frame[c] = float(y);
        }
    }
}

// ---- EQ ----
EQEffect::EQEffect(const double* record) { SetBypass(record[0]); }

void EQEffect::SetParameter(int32_t index, double value)
{
    if (index == 0) SetBypass(value);
}

// The slot does not own the effect, so the caller must keep it alive. An empty pointer clears the
// slot, and an index outside 0..7 is ignored.
void EQEffect::SetChild(int index, const std::shared_ptr<AudioEffect>& effect)
{
    if (index < 0 || index > 7) return;
    m_children[index] = effect;
}

// Runs the children in slot order on the same buffer, each hearing the result of the one before.
// Bypass does not skip them: they process as usual, which keeps their state current, and the saved
// input is then copied back.
void EQEffect::Process(float* samples, int32_t channels, int32_t frames)
{
    const int n = std::min(channels, 8);
    m_dry.Resize(n, frames);
    float* dry = m_dry.GetData();
    const bool haveDry = dry && m_dry.GetChannels() == n;
    // Has to happen before the first child runs, because children overwrite the samples in place.
    if (haveDry) std::memcpy(dry, samples, size_t(n) * size_t(frames) * sizeof(float));
    // lock() gives null for an empty slot or a destroyed child, which is skipped; otherwise it
    // keeps the child alive until its Process returns.
    for (auto& slot : m_children)
        if (std::shared_ptr<AudioEffect> child = slot.lock()) child->Process(samples, n, frames);
    if (IsBypassed() && haveDry) std::memcpy(samples, dry, size_t(n) * size_t(frames) * sizeof(float));
}

// ---- compressor ----
CompressorEffect::CompressorEffect(const double* record, const DeviceInfo* info)
{
    // The times given here are only a start: Process hands the follower the stored attack and
    // release on each frame.
    m_follower.Init(info ? info->sampleRate : 0, 0.05, 0.25);
    SetBypass(record[0]);
    // The floor of 0.001, or -60 dB, keeps the threshold's logarithm finite.
    m_threshold.store(Effect_Clamp(record[2], 0.001, 1.0));
    m_ratio.store(Effect_Clamp(record[3], 1.0, DBL_MAX));
    m_attack.store(Effect_Clamp(record[4], 0.001, 0.1));
    m_release.store(Effect_Clamp(record[5], 0.01, 1.0));
    m_inGain.Init(Effect_Clamp(record[1], 0.0, DBL_MAX));
    m_outGain.Init(Effect_Clamp(record[6], 0.0, DBL_MAX));
}

// Uses the constructor's limits. The two gains only get a new target and glide towards it in
// Process; the other values are picked up by the next frame.
void CompressorEffect::SetParameter(int32_t index, double value)
{
    switch (index) {
    case 0: SetBypass(value); return;
    case 1: m_inGain.target = Effect_Clamp(value, 0.0, DBL_MAX); return;
    case 2: m_threshold.store(Effect_Clamp(value, 0.001, 1.0)); return;
    case 3: m_ratio.store(Effect_Clamp(value, 1.0, DBL_MAX)); return;
    case 4: m_attack.store(Effect_Clamp(value, 0.001, 0.1)); return;
    case 5: m_release.store(Effect_Clamp(value, 0.01, 1.0)); return;
    case 6: m_outGain.target = Effect_Clamp(value, 0.0, DBL_MAX); return;
    default: return;
    }
}

// One envelope serves all channels: the loudest sets the level and all are turned down by the same
// factor, which keeps the balance between them.
void CompressorEffect::Process(float* samples, int32_t channels, int32_t frames)
{
    const int n = std::min(channels, 8);
    for (int32_t f = 0; f < frames; ++f) {
        float* frame = samples + size_t(f) * size_t(channels);
        const double gIn = m_inGain.Step();
        // Zero-filled so that the peak search can run over all eight entries when there are fewer
        // channels.
        double s[8] = {}, a[8] = {};
        for (int c = 0; c < n; ++c) {
            s[c] = double(frame[c]) * gIn;
            a[c] = std::fabs(s[c]);
        }
        double peak = a[0];
        for (int c = 1; c < 8; ++c)
            if (a[c] > peak) peak = a[c];
        const double threshold = m_threshold.load();
        // Decibels above the threshold: peak 1.0 with threshold 0.125 gives 0 + 18.06 = 18.06.
        // Silence gives minus infinity, which the next line turns into 0.
        const double over = 20.0 * std::log10(peak) - 20.0 * std::log10(threshold);
        const double x = over > 0 ? over : 0.0;
        m_follower.SetAttack(m_attack.load());
        m_follower.SetRelease(m_release.load());
        m_envelope = m_follower.Process(x, m_envelope);
        // The input gain and the envelope have already moved on, so they are current when bypass
        // ends; the frame keeps its original samples.
        if (IsBypassed()) continue;
        const double ratio = m_ratio.load();
        // Above the threshold only 1 / ratio of the excess remains: 18.06 dB at ratio 4 gives
        // 4.515 - 18.06 = -13.55 dB, a factor of about 0.21. A ratio of 1 changes nothing.
        const double reduction = std::pow(10.0, (m_envelope / ratio - m_envelope) / 20.0);
        const double gOut = m_outGain.Step();
        for (int c = 0; c < n; ++c) frame[c] = float(reduction * s[c] * gOut);
    }
}

// ---- bitcrusher ----
BitcrusherEffect::BitcrusherEffect(const double* record)
{
    SetBypass(record[0]);
    m_gain.Init(Effect_Clamp(record[1], 0.0, DBL_MAX));
    // Clamping before the cast keeps NaN and huge values out of the integer conversion; fractions
    // are dropped, so 2.9 counts as 2.
    m_factor = int32_t(Effect_Clamp(record[2], 1.0, 100.0));
    m_resolution = int32_t(Effect_Clamp(record[3], 2.0, 16.0));
    m_mix.Reset(float(Effect_Clamp(record[4], 0.0, 1.0)));
}

void BitcrusherEffect::SetParameter(int32_t index, double value)
{
    switch (index) {
    case 0: SetBypass(value); return;
    case 1: m_gain.target = Effect_Clamp(value, 0.0, DBL_MAX); return;
    case 2: m_factor = int32_t(Effect_Clamp(value, 1.0, 100.0)); return;
    case 3: m_resolution = int32_t(Effect_Clamp(value, 2.0, 16.0)); return;
    case 4: m_mix.Set(float(Effect_Clamp(value, 0.0, 1.0))); return;
    default: return;
    }
}

// Holds each sampled input for m_factor frames and rounds it to m_resolution bits, then mixes it
// with the dry input. The counter is shared by the channels and carried across blocks, so they all
// sample on the same frame.
void BitcrusherEffect::Process(float* samples, int32_t channels, int32_t frames)
{
    const int n = std::min(channels, 8);
    const bool bypass = IsBypassed();
    for (int32_t f = 0; f < frames; ++f) {
        float* frame = samples + size_t(f) * size_t(channels);
        const double g = m_gain.Step();
        const float m = m_mix.Advance();
        // 8 bits give a scale of 128: 128 steps below zero and, further down, 127 above it, like a
        // signed integer of that width.
        const double scale = std::pow(2.0, double(m_resolution - 1));
        for (int c = 0; c < n; ++c) {
            if (m_counter == 0) {
                double v = double(frame[c]) * g;
                // Clipping to -1..1 stops the gain from pushing a value past the outermost step.
                v = v > 1.0 ? 1.0 : v;
                v = v < -1.0 ? -1.0 : v;
                m_held[c] = v;
            }
            // Sampling goes on in bypass; only rounding and output are skipped.
            if (bypass) continue;
            const double q = m_held[c] > 0 ? scale - 1.0 : scale;
            // A held 0.5 at 8 bits becomes round(63.5) / 127 = 64 / 127, about 0.504. It is stored
            // back, so the remaining frames of the hold start from the rounded value.
            m_held[c] = std::round(m_held[c] * q) / q;
            frame[c] = float(double(float((1.0 - double(m)) * double(frame[c]))) + double(m) * m_held[c]);
        }
        const int32_t factor = m_factor < 1 ? 1 : m_factor;
        // With a factor of 20 the counter runs from 0 to 19. The remainder also brings it back
        // into range after the factor has been lowered.
        m_counter = (m_counter + 1) % factor;
    }
}

// ---- delay ----
DelayLine::~DelayLine() { QVAL_Free(m_positions); }

// Sizes below 1 are raised to 1. If the position array cannot be made, the count stays 0 and
// DelayEffect::Process leaves its input alone.
void DelayLine::Resize(int32_t channels, int32_t frames)
{
    const int32_t c = channels < 1 ? 1 : channels;
    const int32_t f = frames < 1 ? 1 : frames;
    if (!m_positions || m_positionCount < c) {
        // A new array starts every channel at 0; a big enough one keeps its positions.
        QVAL_Free(m_positions);
        m_positions = static_cast<int32_t*>(QVAL_Alloc(uint64_t(c) * sizeof(int32_t)));
        m_positionCount = m_positions ? c : 0;
    }
    AudioBuffer::Resize(c, f);
}

DelayEffect::DelayEffect(const double* record, const DeviceInfo* info)
{
    SetBypass(record[0]);
    m_time.Reset(float(Effect_Clamp(record[1], 0.0, 5.0)));
    m_feedback.Reset(float(Effect_Clamp(record[2], 0.0, 1.0)));
    m_mix.Reset(float(Effect_Clamp(record[3], 0.0, 1.0)));
    sizeLine(info ? *info : DeviceInfo{});
}

void DelayEffect::sizeLine(const DeviceInfo& info)
{
    // Five seconds is the longest time the parameter allows. The extra frame keeps the longest
    // read off the newest slot: a rate of 48000 gives 240001 frames for a delay of at most 240000.
    m_line.Resize(info.channels, 1 + int32_t(float(info.sampleRate) * 5.0f));
    m_line.rate = info.sampleRate;
}

void DelayEffect::OnDeviceChanged(const DeviceInfo& info) { sizeLine(info); }

void DelayEffect::SetParameter(int32_t index, double value)
{
    switch (index) {
    case 0: SetBypass(value); return;
    case 1: m_time.Set(float(Effect_Clamp(value, 0.0, 5.0))); return;
    case 2: m_feedback.Set(float(Effect_Clamp(value, 0.0, 1.0))); return;
    case 3: m_mix.Set(float(Effect_Clamp(value, 0.0, 1.0))); return;
    default: return;
    }
}

// Each frame reads the delayed value, writes input plus feedback into the next slot of a ring, and
// mixes the two. Bypass only forces the mix to 0, so the line goes on recording and its echoes are
// up to date afterwards.
void DelayEffect::Process(float* samples, int32_t channels, int32_t frames)
{
    const int32_t lineFrames = m_line.GetFrames();
    int32_t* pos = m_line.Positions();
    if (!pos || lineFrames <= 0 || !m_line.GetData()) return;
    // Never past the channels the line was sized for.
    const int n = std::min({channels, m_line.GetChannels(), m_line.PositionCount()});
    const bool bypass = IsBypassed();
    for (int32_t f = 0; f < frames; ++f) {
        float* frame = samples + size_t(f) * size_t(channels);
        // The ramps advance once per frame, outside the channel loop, so the channels share the
        // same values.
        const float t = m_time.Advance();
        const float fb = m_feedback.Advance();
        float m = m_mix.Advance();
        if (bypass) m = 0.0f;
        for (int c = 0; c < n; ++c) {
            const double D = double(m_line.rate) * double(t);
            // A delay may fall between two frames, so two neighbours are blended: 0.125 s at a
            // rate of 44100 is 5512.5, which gives whole 5512, frac 0.5 and the average of both
            // samples.
            const int64_t whole = int64_t(D);
            const double frac = D - double(whole);
            // pos[c] is still the slot written on the previous frame, so a time of 0 delays by one
            // frame. Negative slots wrap round: slot 10 less 12 in a line of 100 frames reads slot
            // 98.
            int64_t r0 = int64_t(pos[c]) - whole;
            while (r0 < 0) r0 += lineFrames;
            int64_t r1 = r0 - 1;
            while (r1 < 0) r1 += lineFrames;
            const float a = m_line.GetSample(c, int32_t(r0));
            const float b = m_line.GetSample(c, int32_t(r1));
            const float v = float(double(a) + double(float(b - a)) * frac);
            pos[c] = (pos[c] + 1) % lineFrames;
            const float x = frame[c];
            m_line.SetSample(c, pos[c], float(double(v) * double(fb) + double(x)));
            frame[c] = float(double(float((1.0 - double(m)) * double(x))) + double(v) * double(m));
        }
    }
}

// ---- reverb ----
namespace {
// Lengths in samples at a rate of 44100. The second row serves odd channels and is 23 longer
// throughout, as in the allpass table, so neighbouring channels get different tails.
const int kCombTuning[2][8] = {{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617},
                               {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640}};
const int kAllpassTuning[2][4] = {{556, 441, 341, 225}, {579, 464, 364, 248}};

// Scales a length so that it lasts equally long at another rate: 1116 at 48000 is 1214.7, rounded
// to 1215. The limits leave at least one sample and keep the result within int32_t.
int32_t tunedSize(int tuning, int32_t rate)
{
    const double v = std::round(double(tuning) * (double(rate) / 44100.0));
    return v < 1 ? 1 : v > 1e8 ? 100000000 : int32_t(v);
}
} // namespace

Reverb1Effect::Reverb1Effect(const double* record, const DeviceInfo* info)
{
    SetBypass(record[0]);
    // m_channels is still 0, so these two calls only store the values; configure then copies them
    // into the filters it builds, and has to come after them.
    SetParameter(1, record[1]);
    SetParameter(2, record[2]);
    m_mix.Reset(float(Effect_Clamp(record[3], 0.0, 1.0)));
    configure(info ? *info : DeviceInfo{});
}

Reverb1Effect::~Reverb1Effect()
{
    for (int c = 0; c < 8; ++c) freeChannel(c);
}

void Reverb1Effect::freeChannel(int c)
{
    for (int i = 0; i < 8; ++i) {
        QVAL_Free(m_combs[8 * c + i].buffer);
        m_combs[8 * c + i] = CombFilter{};
    }
    for (int i = 0; i < 4; ++i) {
        QVAL_Free(m_allpasses[4 * c + i].buffer);
        m_allpasses[4 * c + i] = AllpassFilter{};
    }
}

// freeChannel also resets positions and coefficients, so settleChannel must follow or the feedback
// stays 0. A failed allocation leaves a null buffer, which Process skips.
void Reverb1Effect::allocateChannel(int c, int32_t rate)
{
    freeChannel(c);
    const int odd = c & 1;
    for (int i = 0; i < 8; ++i) {
        CombFilter& f = m_combs[8 * c + i];
        f.size = tunedSize(kCombTuning[odd][i], rate);
        f.buffer = static_cast<float*>(QVAL_Alloc(uint64_t(f.size) * sizeof(float)));
        if (!f.buffer) f.size = 0;
    }
    for (int i = 0; i < 4; ++i) {
        AllpassFilter& f = m_allpasses[4 * c + i];
        f.size = tunedSize(kAllpassTuning[odd][i], rate);
        f.buffer = static_cast<float*>(QVAL_Alloc(uint64_t(f.size) * sizeof(float)));
        if (!f.buffer) f.size = 0;
    }
}

void Reverb1Effect::settleChannel(int c)
{
    for (int i = 0; i < 8; ++i) {
        CombFilter& f = m_combs[8 * c + i];
        f.feedback = float(Effect_Clamp(m_roomSize, 0.0, 1.0));
        f.damp1 = float(Effect_Clamp(m_damp, 0.0, 1.0));
        // The two weights add up to 1, so the low-pass inside the comb does not amplify and
        // feedback alone limits the loop gain.
        f.damp2 = 1.0f - f.damp1;
    }
    for (int i = 0; i < 4; ++i) m_allpasses[4 * c + i].feedback = 0.5f;
}

// Channels present before and after are rebuilt only when the rate changed; new ones are built and
// surplus ones freed. Going from 2 to 6 channels at the same rate thus keeps the tails of channels
// 0 and 1.
void Reverb1Effect::configure(const DeviceInfo& info)
{
    const int32_t R = info.sampleRate;
    const int N = std::clamp(info.channels, 0, 8);
    const int O = m_channels;
    const bool rateChanged = m_sampleRate != R;
    if (rateChanged)
        for (int c = 0; c < std::min(O, N); ++c) allocateChannel(c, R);
    for (int c = O; c < N; ++c) allocateChannel(c, R);
    if (rateChanged)
        for (int c = 0; c < std::min(O, N); ++c) settleChannel(c);
    for (int c = O; c < N; ++c) settleChannel(c);
    for (int c = N; c < O; ++c) freeChannel(c);
    m_sampleRate = R;
    m_channels = N;
}

void Reverb1Effect::OnDeviceChanged(const DeviceInfo& info) { configure(info); }

void Reverb1Effect::SetParameter(int32_t index, double value)
{
    switch (index) {
    case 0: SetBypass(value); return;
    case 1: {
        const double size = Effect_Clamp(value, 0.0, 1.0);
        // Maps 0..1 to a comb feedback of about 0.7 to 0.98, with 0.5 giving 0.84. Staying below 1
        // makes the tail die away.
        m_roomSize = float(size * 0.2800000011920929 + 0.699999988079071);
        for (int c = 0; c < m_channels; ++c)
            for (int i = 0; i < 8; ++i) m_combs[8 * c + i].feedback = float(Effect_Clamp(m_roomSize, 0.0, 1.0));
        return;
    }
    case 2: {
        const double damp = Effect_Clamp(value, 0.0, 1.0);
        m_damp = float(damp * 0.4000000059604645);
        for (int c = 0; c < m_channels; ++c)
            for (int i = 0; i < 8; ++i) {
                m_combs[8 * c + i].damp1 = float(Effect_Clamp(m_damp, 0.0, 1.0));
                m_combs[8 * c + i].damp2 = 1.0f - m_combs[8 * c + i].damp1;
            }
        return;
    }
    case 3: m_mix.Set(float(Effect_Clamp(value, 0.0, 1.0))); return;
    default: return;
    }
}

// Feeds the scaled input to eight parallel combs, sends their sum through four allpasses in series
// and mixes the result with the dry sample. In bypass the mix is 0 but the filters keep running.
void Reverb1Effect::Process(float* samples, int32_t channels, int32_t frames)
{
    // The stored channel count, within the block's: never past either.
    const int n = std::min(m_channels, channels);
    const bool bypass = IsBypassed();
    for (int32_t f = 0; f < frames; ++f) {
        float* frame = samples + size_t(f) * size_t(channels);
        float m = m_mix.Advance();
        if (bypass) m = 0.0f;
        for (int c = 0; c < n; ++c) {
            const float x = frame[c];
            const float in = x * 0.014999999664723873f;
            float sum = 0.0f;
            bool complete = true;
            for (int i = 0; i < 8; ++i) {
                CombFilter& cf = m_combs[8 * c + i];
                if (!cf.buffer) {
                    complete = false;
                    continue;
                }
                float out = cf.buffer[cf.index];
                if (isZeroOrSubnormal(out)) out = 0.0f;
                // This low-pass sits inside the loop, so high frequencies lose level on each pass
                // and fade sooner than low ones.
                cf.filterStore = out * cf.damp2 + cf.filterStore * cf.damp1;
                if (isZeroOrSubnormal(cf.filterStore)) cf.filterStore = 0.0f;
                cf.buffer[cf.index] = cf.filterStore * cf.feedback + in;
                if (++cf.index >= cf.size) cf.index = 0;
                sum += out;
            }
            float signal = sum;
            for (int i = 0; i < 4; ++i) {
                AllpassFilter& ap = m_allpasses[4 * c + i];
                if (!ap.buffer) {
                    complete = false;
                    continue;
                }
                float bufout = ap.buffer[ap.index];
                if (isZeroOrSubnormal(bufout)) bufout = 0.0f;
                ap.buffer[ap.index] = bufout * ap.feedback + signal;
                // Replaced only after the buffer write, which needs the incoming signal; the next
                // allpass takes the new value.
                signal = bufout - signal;
                if (++ap.index >= ap.size) ap.index = 0;
            }
            // A channel whose buffers could not be made stays dry.
            if (complete) frame[c] = (1.0f - m) * x + signal * m;
        }
    }
}

// ---- tremolo ----
TremoloEffect::TremoloEffect(const double* record, const DeviceInfo* info)
{
    m_intensity.Init(0.0);
    const int32_t rate = info ? info->sampleRate : 0;
    for (LFO& l : m_lfos) l.SetSampleRate(rate);
    for (LFO& l : m_lfos) l.SetPhase(m_lfos[0].GetPhase(), true);
    SetBypass(record[0]);
    const double r = Effect_Clamp(record[1], 0.0, 20.0);
    for (LFO& l : m_lfos) l.SetFrequency(r);
    const double offset = Effect_Clamp(record[3], 0.0, 1.0);
    // Only odd channels are shifted, so the two sides of a stereo pair can swing apart.
    for (int i = 1; i < 8; i += 2) m_lfos[i].SetPhaseOffset(offset);
    const int32_t shape = int32_t(Effect_Clamp(record[4], 0.0, 4.0));
    for (LFO& l : m_lfos) l.SetShape(shape);
    m_intensity.Init(Effect_Clamp(record[2], 0.0, 1.0));
}

void TremoloEffect::OnDeviceChanged(const DeviceInfo& info)
{
    for (LFO& l : m_lfos) l.SetSampleRate(info.sampleRate);
    // Read once before the loop, whose first call already acts on LFO 0.
    const double phase = m_lfos[0].GetPhase();
    for (LFO& l : m_lfos) l.SetPhase(phase, true);
}

void TremoloEffect::SetParameter(int32_t index, double value)
{
    switch (index) {
    case 0: SetBypass(value); return;
    case 1:
        for (LFO& l : m_lfos) l.SetFrequency(value);
        return;
    case 2: m_intensity.target = Effect_Clamp(value, 0.0, 1.0); return;
    case 3: {
        const double offset = Effect_Clamp(value, 0.0, 1.0);
        for (int i = 1; i < 8; i += 2) m_lfos[i].SetPhaseOffset(offset);
        return;
    }
    case 4: {
        const int32_t shape = int32_t(Effect_Clamp(value, 0.0, 4.0));
        for (LFO& l : m_lfos) l.SetShape(shape);
        return;
    }
    default: return;
    }
}

void TremoloEffect::Process(float* samples, int32_t channels, int32_t frames)
{
    const int n = std::min(channels, 8);
    const bool bypass = IsBypassed();
    for (int32_t f = 0; f < frames; ++f) {
        float* frame = samples + size_t(f) * size_t(channels);
        const double I = m_intensity.Step();
        for (int c = 0; c < n; ++c) {
            const double v = m_lfos[c].Next();
            if (bypass) continue;
            const float x = frame[c];
            // Equals x * (1 - I + v * I): intensity 0 leaves the sample as it is, and intensity
            // 0.5 with v = 0 halves it.
            frame[c] = float(double(float((1.0 - I) * double(x))) + double(x) * v * I);
        }
    }
}

// ---- factory ----
std::shared_ptr<AudioEffect> AudioEffect_Create(int kind, const double* record, const DeviceInfo* info)
{
    // The constructors above read record with bypass first and the rest in SetParameter's index
    // order, from one value for the EQ to seven for the compressor. They take a null info as a
    // rate of 0 and no channels.
    switch (kind) {
    case kEffectBitcrusher: return std::make_shared<BitcrusherEffect>(record);
    case kEffectDelay: return std::make_shared<DelayEffect>(record, info);
    case kEffectGain: return std::make_shared<GainEffect>(record);
    case kEffectHPF2: return std::make_shared<HPF2Effect>(record, info);
    case kEffectLPF2: return std::make_shared<LPF2Effect>(record, info);
    case kEffectReverb1: return std::make_shared<Reverb1Effect>(record, info);
    case kEffectTremolo: return std::make_shared<TremoloEffect>(record, info);
    case kEffectPeakEQ: return std::make_shared<PeakEQEffect>(record, info);
    case kEffectHiShelf: return std::make_shared<HiShelfEffect>(record, info);
    case kEffectLoShelf: return std::make_shared<LoShelfEffect>(record, info);
    case kEffectEQ: return std::make_shared<EQEffect>(record);
    case kEffectCompressor: return std::make_shared<CompressorEffect>(record, info);
    default: return {};
    }
}
