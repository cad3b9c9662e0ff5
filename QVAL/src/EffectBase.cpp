// The parts every effect shares: the sample buffer, the id and bypass of
// the base, parameter tables, and the modulation building blocks.
#include "QVAL/src/Effects.h"
#include "QVAL/src/QVAL.h"

#include <cfloat>
#include <cmath>
#include <cstring>

// ---- AudioBuffer ----
AudioBuffer::~AudioBuffer() { QVAL_Free(m_data); }

// Sets the size and clears the samples, with at least one channel and one frame. Memory is reused
// only if both dimensions fit: going from 2 x 512 to 1 x 1024 allocates anew although the total is
// the same. If allocation fails the size becomes 0 x 0, so GetSample gives 0 and SetSample does
// nothing.
void AudioBuffer::Resize(int32_t channels, int32_t frames)
{
    const int32_t c = channels < 2 ? 1 : channels;
    const int32_t f = frames < 2 ? 1 : frames;
    if (m_capacityChannels < c || m_capacityFrames < f) {
        QVAL_Free(m_data);
        m_data = static_cast<float*>(QVAL_Alloc(uint64_t(c) * uint64_t(f) * sizeof(float)));
        m_capacityChannels = m_data ? c : 0;
        m_capacityFrames = m_data ? f : 0;
    }
    if (!m_data) {
        m_channels = m_frames = 0;
        return;
    }
    m_channels = c;
    m_frames = f;
    std::memset(m_data, 0, size_t(c) * size_t(f) * sizeof(float));
}

float AudioBuffer::GetSample(int32_t channel, int32_t frame) const
{
    if (channel >= m_channels || frame >= m_frames) return 0.0f;
    // Samples are interleaved: in stereo, channel 1 of frame 3 is at 3 * 2 + 1 = 7.
    return m_data[size_t(frame) * size_t(m_channels) + size_t(channel)];
}

void AudioBuffer::SetSample(int32_t channel, int32_t frame, float value)
{
    if (channel >= m_channels || frame >= m_frames) return;
    m_data[size_t(frame) * size_t(m_channels) + size_t(channel)] = value;
}

// ---- parameter tables ----
namespace {
constexpr double kMax = DBL_MAX;
// The first row of every table, so that index 0 is bypass for each kind of effect. The row order
// is also the index order of records and SetParameter, as GainEffect shows with its gain at 1.
#define BYPASS {"bypass", 0, 1, 0, true}
const ParameterDescriptor kBitcrusher[] = {BYPASS, {"gain", 0, kMax, 1, false}, {"factor", 1, 100, 20, true},
                                           {"resolution", 2, 16, 8, true}, {"mix", 0, 1, 0.8, false}};
const ParameterDescriptor kDelay[] = {BYPASS, {"time", 0, 5, 0.2, false}, {"feedback", 0, 1, 0.5, false},
                                      {"mix", 0, 1, 0.35, false}};
const ParameterDescriptor kGain[] = {BYPASS, {"gain", 0, kMax, 0.5, false}};
const ParameterDescriptor kHPF2[] = {BYPASS, {"cutoff", 10, 21600, 1500, false}, {"q", 1, 100, 1.5, false}};
const ParameterDescriptor kLPF2[] = {BYPASS, {"cutoff", 10, 21600, 500, false}, {"q", 1, 100, 1.5, false}};
const ParameterDescriptor kReverb1[] = {BYPASS, {"size", 0, 1, 0.7, false}, {"damp", 0, 1, 0.1, false},
                                        {"mix", 0, 1, 0.35, false}};
const ParameterDescriptor kTremolo[] = {BYPASS, {"rate", 0, 20, 5, false}, {"intensity", 0, 1, 1, false},
                                        {"offset", 0, 1, 0, false}, {"shape", 0, 4, 0, true}};
const ParameterDescriptor kPeakEQ[] = {BYPASS, {"freq", 10, 21600, 1500, false}, {"q", 1, 100, 1, false},
                                       {"gain", 1e-6, kMax, 0.01, false}};
const ParameterDescriptor kHiShelf[] = {BYPASS, {"freq", 10, 21600, 5000, false}, {"q", 1, 100, 1, false},
                                        {"gain", 1e-6, kMax, 0.01, false}};
const ParameterDescriptor kLoShelf[] = {BYPASS, {"freq", 10, 21600, 500, false}, {"q", 1, 100, 1, false},
                                        {"gain", 1e-6, kMax, 0.01, false}};
const ParameterDescriptor kEQ[] = {BYPASS};
const ParameterDescriptor kCompressor[] = {BYPASS, {"ingain", 0, kMax, 1, false}, {"threshold", 0.001, 1, 0.125, false},
                                           {"ratio", 1, kMax, 4, false}, {"attack", 0.001, 0.1, 0.05, false},
                                           {"release", 0.01, 1, 0.25, false}, {"outgain", 0, kMax, 1, false}};
#undef BYPASS
struct Table {
    const ParameterDescriptor* rows;
    int count;
};
// Needs the array itself, not a pointer to it, for the count to come out right: kGain gives 2.
#define T(x) {x, int(sizeof x / sizeof x[0])}
// Indexed directly by effect kind, so the order here must follow the kind numbers. A kind added
// without a table here would get null rows and a count of 0.
const Table kTables[kEffectKindCount] = {T(kBitcrusher), T(kDelay), T(kGain),    T(kHPF2),    T(kLPF2),    T(kReverb1),
                                         T(kTremolo),    T(kPeakEQ), T(kHiShelf), T(kLoShelf), T(kEQ), T(kCompressor)};
#undef T

// Counts up for every effect constructed and is not wound back when one is destroyed.
int32_t s_nextEffectId = 0;
} // namespace

const ParameterDescriptor* Effect_GetParameters(int kind, int* count)
{
    if (kind < 0 || kind >= kEffectKindCount) {
        if (count) *count = 0;
        return nullptr;
    }
    if (count) *count = kTables[kind].count;
    return kTables[kind].rows;
}

// ---- AudioEffect ----
AudioEffect::AudioEffect() : m_id(s_nextEffectId++) {}

int32_t AudioEffect::PeekNextId() { return s_nextEffectId; }

void AudioEffect::SetBypass(double value)
{
    const double v = Effect_Clamp(value, 0.0, 1.0);
    // Any value above 0 turns bypass on: 0.3 does, while -1 is clamped to 0 and turns it off.
    // Relaxed order is enough because the flag guards no other data.
    m_bypass.store(v != 0.0, std::memory_order_relaxed);
}

// ---- building blocks ----
void OnePoleSmoother::Init(double value)
{
    // The coefficient of a 200 Hz pole at 48000 Hz, whatever the device rate.
    alpha = std::exp(-0.02617993950843811);
    // The share given to the target, about 0.0258, against 0.9742 for the old value.
    oneMinusAlpha = 1.0 - alpha;
    // Starts settled, so the first samples do not fade in from another value.
    target = current = value;
}

void LinearRamp::Reset(float value)
{
    target = current = value;
    step = 0;
    remaining = 0;
}

void LinearRamp::Set(float value)
{
    target = value;
    remaining = length;
    // A call in the middle of a ramp starts again from the present value over the full length.
    // From 0 to 1 with a length of 4 the step is 0.25, and Advance gives 0.25, 0.5, 0.75 and 1.
    // With a length of 0 the step is never used, as Advance goes straight to the target.
    step = float(double(target - current) / double(length));
}

float LinearRamp::Advance()
{
    if (remaining <= 0) {
        // Landing on the exact target removes the rounding error gathered by the repeated
        // additions.
        current = target;
        step = 0;
        remaining = 0;
    } else {
        --remaining;
        current = current + step;
    }
    return current;
}

void EnvelopeFollower::Init(int32_t rate, double attack, double release)
{
    attackRate = releaseRate = rate;
    // The coefficient that decays to 1/e after the given time in seconds: 0.05 s at 48000 Hz is
    // 2400 samples, giving about 0.99958. The rate and both times must be above 0.
    attackCoef = std::exp(-1.0 / (double(rate) * attack));
    releaseCoef = std::exp(-1.0 / (double(rate) * release));
    attackTime = attack;
    releaseTime = release;
}

void EnvelopeFollower::SetAttack(double t)
{
    // Saves the exponential when the value is set again unchanged.
    if (t == attackTime) return;
    attackCoef = std::exp(-1.0 / (double(attackRate) * t));
    attackTime = t;
}

void EnvelopeFollower::SetRelease(double t)
{
    if (t == releaseTime) return;
    releaseCoef = std::exp(-1.0 / (double(releaseRate) * t));
    releaseTime = t;
}

namespace {
// Shared by every LFO and built when the first one is constructed.
double* s_lfoTables[5] = {};
bool s_lfoTablesBuilt = false;

// Each shape maps a position in the cycle to 0..1: falling ramp, rising ramp, sine starting at its
// lowest point, square with its low half first, and triangle. At x = 0.25 they give 0.75, 0.25,
// 0.5, 0 and 0.5.
double shapeValue(int shape, double x)
{
    switch (shape) {
    case 0: return 1.0 - x;
    case 1: return x;
    case 2: return (std::sin(6.283185307179586 * x - 1.5707963267948966) + 1.0) * 0.5;
    case 3: return x < 0.5 ? 0.0 : 1.0;
    default: return x < 0.5 ? 2.0 * x : 2.0 - 2.0 * x;
    }
}

void buildTables()
{
    if (s_lfoTablesBuilt) return;
    for (int s = 0; s < 5; ++s) {
        if (!s_lfoTables[s]) {
            s_lfoTables[s] = static_cast<double*>(QVAL_Alloc(512 * sizeof(double)));
            // A failed allocation leaves the flag clear: the next LFO retries.
            if (!s_lfoTables[s]) return;
            // The factor is 1/512, so the table covers one cycle without repeating its first point
            // at the end.
            for (int i = 0; i < 512; ++i) s_lfoTables[s][i] = shapeValue(s, i * 0.001953125);
        }
    }
    s_lfoTablesBuilt = true;
}
} // namespace

const double* LFO_Table(int shape) { return shape >= 0 && shape < 5 ? s_lfoTables[shape] : nullptr; }

LFO::LFO() { buildTables(); }

void LFO::SetSampleRate(int32_t rate)
{
    m_sampleRate = rate;
    // The part of a cycle covered by one sample: 5 Hz at 48000 Hz gives about 0.000104. Before a
    // rate is known it is 0 and the phase stands still.
    m_increment = rate ? m_frequency / rate : 0.0;
}

void LFO::SetFrequency(double frequency)
{
    m_frequency = Effect_Clamp(frequency, 0.0, 20.0);
    m_increment = m_sampleRate ? m_frequency / m_sampleRate : 0.0;
}

void LFO::SetPhase(double phase, bool addOffset)
{
    if (addOffset) phase += m_phaseOffset;
    // fmod keeps the sign, so -0.25 stays -0.25 and the next line turns it into 0.75.
    m_phase = std::fmod(phase, 1.0);
    if (m_phase < 0) m_phase += 1.0;
}

void LFO::SetPhaseOffset(double offset)
{
    // Moves the running phase by the change in offset only, so the LFO does not restart. Going
    // from 0.25 to 0.5 takes a phase of 0.9 to 1.15, which wraps to 0.15.
    m_phase += offset - m_phaseOffset;
    m_phaseOffset = offset;
    while (m_phase >= 1.0) m_phase -= 1.0;
    while (m_phase < 0.0) m_phase += 1.0;
}

void LFO::SetShape(int32_t shape) { m_shape = shape < 0 ? 0 : shape > 4 ? 4 : shape; }

double LFO::Next()
{
    const double* table = LFO_Table(m_shape);
    // Without a table the LFO gives a steady 1 and its phase does not advance.
    if (!table) return 1.0;
    const double s = m_phase * 512.0;
    int i = int(s);
    const double t = s - i;
    const double a = i >= 512 ? table[i - 512] : table[i];
    // Blends neighbouring entries and wraps at the end: a phase of 0.999 gives s = 511.488, so
    // entry 511 is mixed with entry 0 at a weight of 0.488.
    const double b = i + 1 >= 512 ? table[i - 511] : table[i + 1];
    m_phase += m_increment;
    while (m_phase >= 1.0) m_phase -= 1.0;
    return a + (b - a) * t;
}

// ---- GainEffect ----
GainEffect::GainEffect() { m_gain.Init(1.0); }

GainEffect::GainEffect(const double* record)
{
    // The record follows the rows of kGain: bypass, then gain.
    SetBypass(record[0]);
    m_gain.Init(Effect_Clamp(record[1], 0.0, DBL_MAX));
}

void GainEffect::SetGain(double gain)
{
    const double g = Effect_Clamp(gain, 0.0, DBL_MAX);
    m_gain.target = g;
    // Setting the current value along with the target makes the new gain apply at once, without
    // smoothing.
    m_gain.current = g;
}

void GainEffect::SetParameter(int32_t index, double value)
{
    if (index == 0) SetBypass(value);
    else if (index == 1) SetGain(value);
}

void GainEffect::Process(float* samples, int32_t channels, int32_t frames)
{
    const bool bypass = IsBypassed();
    for (int32_t f = 0; f < frames; ++f) {
        // Stepped once per frame, so all channels of a frame get the same gain, and stepped under
        // bypass too, so the smoother keeps time while the samples are left untouched.
        const double g = m_gain.Step();
        if (bypass) continue;
        float* frame = samples + size_t(f) * size_t(channels);
        for (int32_t c = 0; c < channels; ++c) frame[c] = float(double(frame[c]) * g);
    }
}
