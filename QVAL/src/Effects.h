// Audio effects: the float sample buffer, the effect base with its
// parameter tables, the modulation building blocks and the twelve effect
// kinds the buses run.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

// The output format every device-dependent object follows.
struct DeviceInfo {
    // At 0 the biquads have nothing to design against and pass the signal through.
    int32_t sampleRate = 0;
    int32_t channels = 0;
};

// Interleaved floats: channel c of frame f is element c + f * channels.
// Storage comes from the host allocator and only grows.
class AudioBuffer {
public:
    AudioBuffer() = default;
    // Virtual so that deleting a DelayLine through this base also frees its positions.
    virtual ~AudioBuffer();
    // m_data is an owned raw pointer, so a copied buffer would lead to the same storage being
    // freed twice.
    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;
    virtual void Resize(int32_t channels, int32_t frames);
    float* GetData() { return m_data; }
    const float* GetData() const { return m_data; }
    int32_t GetChannels() const { return m_channels; }
    int32_t GetFrames() const { return m_frames; }
    float GetSample(int32_t channel, int32_t frame) const;
    void SetSample(int32_t channel, int32_t frame, float value);

protected:
    float* m_data = nullptr;
    int32_t m_capacityChannels = 0;
    int32_t m_capacityFrames = 0;
    int32_t m_channels = 0;
    int32_t m_frames = 0;
};

class DeviceDependent {
public:
    virtual void OnDeviceChanged(const DeviceInfo& info) = 0;
    virtual ~DeviceDependent() = default;
};

// Kinds of the effect factory.
enum EffectKind : int {
    kEffectBitcrusher = 0,
    kEffectDelay = 1,
    kEffectGain = 2,
    kEffectHPF2 = 3,
    kEffectLPF2 = 4,
    kEffectReverb1 = 5,
    kEffectTremolo = 6,
    kEffectPeakEQ = 7,
    kEffectHiShelf = 8,
    kEffectLoShelf = 9,
    kEffectEQ = 10,
    kEffectCompressor = 11,
    // One more than the last kind, so valid kinds run from 0 to 11.
    kEffectKindCount = 12,
};

struct ParameterDescriptor {
    const char* name;
    double minimum;
    double maximum;
    double defaultValue;
    bool integer;
};
// The kind's parameter rows (bypass first); null and 0 rows for an unknown kind.
const ParameterDescriptor* Effect_GetParameters(int kind, int* count);

// Parameter clamping shared by every effect: NaN becomes the minimum.
inline double Effect_Clamp(double value, double minimum, double maximum)
{
    // The minimum is applied last and wins when the limits cross: Effect_Clamp(440, 10, 0) is 10.
    // NaN fails both comparisons and so ends at the minimum too.
    double v = value > maximum ? maximum : value;
    return v > minimum ? v : minimum;
}

// Base of the effect kinds. Parameters are set by index, and index 0 is bypass in the kinds whose
// setters are defined with it in Effects.cpp.
class AudioEffect : public DeviceDependent {
public:
    AudioEffect();
    ~AudioEffect() override = default;
    // Works in place on channels * frames interleaved floats. Filters, ramps and delay lines carry
    // state from one call to the next, so blocks must arrive in playing order.
    virtual void Process(float* samples, int32_t channels, int32_t frames) = 0;
    virtual void SetParameter(int32_t index, double value) = 0;
    int32_t GetId() const { return m_id; }
    void SetBypass(double value);
    // Relaxed order is enough because the flag guards no other data; Process only needs to see a
    // change at some later read.
    bool IsBypassed() const { return m_bypass.load(std::memory_order_relaxed); }
    // The next id the counter hands out (every construction takes one).
    static int32_t PeekNextId();

protected:
    int32_t m_id;
    // Atomic, so it can be set while another thread is in Process. It also makes effects
    // non-copyable, which protects the raw buffers some kinds own.
    std::atomic<bool> m_bypass{false};
};

// A value that glides towards its target by a fixed one-pole coefficient.
struct OnePoleSmoother {
    double target = 0;
    double oneMinusAlpha = 0;
    double alpha = 0;
    double current = 0;
    void Init(double value);
    double Step()
    {
        // With oneMinusAlpha 0.1 and alpha 0.9, a target of 1 reached from 0 goes 0.1, 0.19,
        // 0.271. Call it once per frame, as the number of calls sets the speed.
        current = oneMinusAlpha * target + alpha * current;
        return current;
    }
};

// A value that moves to a new target in a straight line over 720 frames.
struct LinearRamp {
    float target = 0;
    float current = 0;
    float step = 0;
    int32_t remaining = 0;
    // Counted in frames, so the duration depends on the rate: 720 frames last 15 ms at 48000.
    int32_t length = 720;
    void Reset(float value);
    void Set(float value);
    float Advance();
};

// Smooths a level with separate speeds for rising and falling input. It does not store the
// envelope: the caller passes in the previous result, as CompressorEffect does with m_envelope.
struct EnvelopeFollower {
    double attackCoef = 0;
    int32_t attackRate = 0;
    double releaseCoef = 0;
    int32_t releaseRate = 0;
    double attackTime = 0;
    double releaseTime = 0;
    void Init(int32_t rate, double attack, double release);
    void SetAttack(double t);
    void SetRelease(double t);
    double Process(double x, double previous) const
    {
        // The coefficient is the share of the old distance that remains. Falling from 10 to an
        // input of 0 with releaseCoef 0.9 gives 9; a coefficient of 0 jumps straight to the input.
        const double coef = x > previous ? attackCoef : releaseCoef;
        return x + (previous - x) * coef;
    }
};

class LFO {
public:
    LFO();
    void SetSampleRate(int32_t rate);
    void SetFrequency(double frequency);
    void SetPhase(double phase, bool addOffset);
    void SetPhaseOffset(double offset);
    void SetShape(int32_t shape);
    double GetPhase() const { return m_phase; }
    double GetIncrement() const { return m_increment; }
    double Next();

private:
    int32_t m_sampleRate = 48000;
    int32_t m_shape = 0;
    double m_frequency = 1;
    double m_phase = 0;
    double m_increment = 0;
    double m_phaseOffset = 0;
};
// The shared wavetable of a shape (512 entries), null until built.
const double* LFO_Table(int shape);

class GainEffect : public AudioEffect {
public:
    GainEffect();                              // a bus's own stage: gain 1
    explicit GainEffect(const double* record);
    void OnDeviceChanged(const DeviceInfo&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t index, double value) override;
    // Target and current together: applies from the next frame.
    void SetGain(double gain);
    // The gain being aimed for, which can differ from the one applied while the smoother is still
    // gliding.
    double GetGain() const { return m_gain.target; }

private:
    OnePoleSmoother m_gain;
};

// A counted effect of the given kind; empty for a kind outside 0..11.
std::shared_ptr<AudioEffect> AudioEffect_Create(int kind, const double* record, const DeviceInfo* info);

// ---- the effect kinds ----

// Second-order filters; they share one layout and processing.
class BiquadEffect : public AudioEffect {
public:
    void OnDeviceChanged(const DeviceInfo& info) override;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t index, double value) override;
    double GetFrequency() const { return m_frequency; }
    double GetQ() const { return m_q; }
    double GetGain() const { return m_gain; }
    // b0, b1, b2, a1, a2, each divided by a0.
    void GetCoefficients(double out[5]) const;

protected:
    enum Shape { kLowPass, kHighPass, kPeak, kLowShelf, kHighShelf };
    // Protected, so a shape is chosen only through a derived kind such as LPF2Effect.
    BiquadEffect(Shape shape, const double* record, const DeviceInfo* info);
    void computeCoefficients();

    Shape m_shape;
    // True for the peak and shelf shapes; when false, m_gain stays 1 and parameter 3 has no
    // effect.
    bool m_hasGain;
    int32_t m_sampleRate = 0;
    double m_frequency = 0;
    double m_q = 1;
    double m_gain = 1;
    // The starting values pass the input through unchanged.
    double m_b0 = 1, m_b1 = 0, m_b2 = 0, m_a1 = 0, m_a2 = 0;
    // The last two inputs and outputs of each channel, kept between blocks. The eight entries are
    // why Process stops at the eighth channel.
    float m_x1[8] = {}, m_x2[8] = {}, m_y1[8] = {}, m_y2[8] = {};
};
class HPF2Effect : public BiquadEffect {
public:
    HPF2Effect(const double* record, const DeviceInfo* info) : BiquadEffect(kHighPass, record, info) {}
};
class LPF2Effect : public BiquadEffect {
public:
    LPF2Effect(const double* record, const DeviceInfo* info) : BiquadEffect(kLowPass, record, info) {}
};
class PeakEQEffect : public BiquadEffect {
public:
    PeakEQEffect(const double* record, const DeviceInfo* info) : BiquadEffect(kPeak, record, info) {}
};
class HiShelfEffect : public BiquadEffect {
public:
    HiShelfEffect(const double* record, const DeviceInfo* info) : BiquadEffect(kHighShelf, record, info) {}
};
class LoShelfEffect : public BiquadEffect {
public:
    LoShelfEffect(const double* record, const DeviceInfo* info) : BiquadEffect(kLowShelf, record, info) {}
};

// Runs up to eight other effects as one; holds them weakly.
class EQEffect : public AudioEffect {
public:
    explicit EQEffect(const double* record);
    // The EQ itself has nothing tied to the rate, and it does not pass the change on to its
    // children.
    void OnDeviceChanged(const DeviceInfo&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t index, double value) override;
    void SetChild(int index, const std::shared_ptr<AudioEffect>& effect);

private:
    // Weak, so the EQ does not keep a child alive; one destroyed elsewhere simply drops out of the
    // chain.
    std::weak_ptr<AudioEffect> m_children[8];
    // The input copy that bypass restores. As a member it can keep its storage from block to
    // block.
    AudioBuffer m_dry;
};

// Turns the signal down once its loudest channel exceeds the threshold, between a smoothed input
// gain and a smoothed output gain.
class CompressorEffect : public AudioEffect {
public:
    CompressorEffect(const double* record, const DeviceInfo* info);
    void OnDeviceChanged(const DeviceInfo&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t index, double value) override;
    double GetEnvelope() const { return m_envelope; }

private:
    OnePoleSmoother m_inGain;
    // A linear amplitude, not decibels: 0.125 is about -18 dB. The atomics here let a setter run
    // beside Process without it reading a half-written value.
    std::atomic<double> m_threshold{0.125};
    std::atomic<double> m_ratio{4};
    std::atomic<double> m_attack{0.05};
    std::atomic<double> m_release{0.25};
    OnePoleSmoother m_outGain;
    // Smoothed decibels above the threshold; 0 means no reduction.
    double m_envelope = 0;
    EnvelopeFollower m_follower;
};

class BitcrusherEffect : public AudioEffect {
public:
    explicit BitcrusherEffect(const double* record);
    void OnDeviceChanged(const DeviceInfo&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t index, double value) override;

private:
    OnePoleSmoother m_gain;
    // Frames for which a sampled value is held, 1 to 100; 1 samples each frame.
    int32_t m_factor = 20;
    // Bit depth of the rounding, 2 to 16.
    int32_t m_resolution = 8;
    LinearRamp m_mix;
    double m_held[8] = {};
    // Frames since the last sampling, shared by the channels; a new value is taken at 0.
    int32_t m_counter = 0;
};

// A float buffer with a write position per channel.
class DelayLine : public AudioBuffer {
public:
    ~DelayLine() override;
    void Resize(int32_t channels, int32_t frames) override;
    // One index per channel, naming the slot written last. Resize may replace the array, so a
    // pointer taken earlier must not be kept across it.
    int32_t* Positions() { return m_positions; }
    int32_t PositionCount() const { return m_positionCount; }
    // The rate the line was sized for. DelayEffect uses it to turn seconds into frames, so it has
    // to be set together with the size.
    int32_t rate = 0;

private:
    int32_t* m_positions = nullptr;
    int32_t m_positionCount = 0;
};

class DelayEffect : public AudioEffect {
public:
    DelayEffect(const double* record, const DeviceInfo* info);
    void OnDeviceChanged(const DeviceInfo& info) override;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t index, double value) override;
    const DelayLine& Line() const { return m_line; }

private:
    void sizeLine(const DeviceInfo& info);
    // Seconds, from 0 to 5. Ramping the time moves the read point gradually instead of making it
    // jump.
    LinearRamp m_time;
    LinearRamp m_feedback;
    LinearRamp m_mix;
    DelayLine m_line;
};

// A feedback delay with a low-pass in its loop. The struct has no destructor: Reverb1Effect owns
// the buffer and must free it before overwriting the struct.
struct CombFilter {
    float* buffer = nullptr;
    int32_t size = 0;
    int32_t index = 0;
    // filterStore is the low-pass's last output, weighted by damp1; damp2 weights the sample just
    // read.
    float damp1 = 0, damp2 = 0, feedback = 0, filterStore = 0;
};
// Its buffer follows the same ownership rule as the comb's; a null buffer marks a failed
// allocation.
struct AllpassFilter {
    float* buffer = nullptr;
    int32_t size = 0;
    int32_t index = 0;
    float feedback = 0;
};

class Reverb1Effect : public AudioEffect {
public:
    Reverb1Effect(const double* record, const DeviceInfo* info);
    ~Reverb1Effect() override;
    void OnDeviceChanged(const DeviceInfo& info) override;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t index, double value) override;
    // Takes a flat index without a range check: comb i of channel c is 8 * c + i, so comb 3 of
    // channel 2 is 19. Allpasses use 4 * c + i.
    const CombFilter& Comb(int i) const { return m_combs[i]; }
    const AllpassFilter& Allpass(int i) const { return m_allpasses[i]; }
    int32_t Channels() const { return m_channels; }

private:
    void configure(const DeviceInfo& info);
    void allocateChannel(int c, int32_t rate);
    void freeChannel(int c);
    void settleChannel(int c);
    CombFilter m_combs[64];
    AllpassFilter m_allpasses[32];
    LinearRamp m_mix;
    // Already mapped to the comb feedback, not the 0..1 parameter; kept so that channels added
    // later get the same setting.
    float m_roomSize = 0;
    float m_damp = 0;
    int32_t m_sampleRate = 0;
    // Number of channels with filters set up, 0 to 8. Process and the setters go no further, so it
    // must match what configure has built.
    int32_t m_channels = 0;
};

class TremoloEffect : public AudioEffect {
public:
    TremoloEffect(const double* record, const DeviceInfo* info);
    void OnDeviceChanged(const DeviceInfo& info) override;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t index, double value) override;
    const LFO& Lfo(int i) const { return m_lfos[i]; }

private:
    OnePoleSmoother m_intensity;
    // One per channel, each stepped once per frame. They share rate, shape and frequency, and the
    // odd ones can carry a phase offset.
    LFO m_lfos[8];
};
