// A source's gains per output channel and its Doppler pitch ratio: distance
// model, cone, listener gain, and panning over the device's speakers.
#include "QVAL/src/QVOpenAL/QVOpenAL.h"

#include <cmath>

// Works out how loud a source is on each output channel and how far Doppler shifts its pitch.
// Position, direction and velocities are first brought into the listener's axes, unless the source
// is already relative to the listener. Distance, cone and listener gain then combine into one
// overall gain, which is spread over the channels through the device's panning table. Normalising
// leaves a zero vector as it is, so missing directions never cause a division by zero.
void Vec3Normalize(float* v)
{
    const float len = float(std::sqrt(double(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])));
    if (len == 0.0f) return;
    v[0] /= len, v[1] /= len, v[2] /= len;
}

// Maps a direction to one of 512 steps around a circle without trigonometry: (1,0) gives 0, (0,1)
// gives 128, (-1,0) gives 256 and (0,-1) gives 384. A tiny negative b rounds to 512, which the
// final modulo folds back to 0.
int PanIndexFromDirection(float a, float b)
{
    const float t = std::fabs(a) + std::fabs(b);
    const int e = t > 0 ? int(128.0f * std::fabs(b) / t + 0.5f) : 0;
    const int f = a >= 0 ? e : 256 - e;
    const int h = b >= 0 ? f : 512 - f;
    return h % 512;
}

namespace {
float dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross(const float* a, const float* b, float* out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float distanceGain(const ALsource* s, float dist)
{
    const float ref = s->referenceDistance, max = s->maxDistance, roll = s->rolloffFactor;
    // If max is below ref this yields max, which is why the clamped models return 1 early in that
    // case.
    const float dc = std::fmin(std::fmax(dist, ref), max);
    switch (s->distanceModel) {
    case AL_INVERSE_DISTANCE:
    case AL_INVERSE_DISTANCE_CLAMPED: {
        if (s->distanceModel == AL_INVERSE_DISTANCE_CLAMPED && max < ref) return 1.0f;
        const float d = s->distanceModel == AL_INVERSE_DISTANCE ? dist : dc;
        if (ref > 0) {
            // With ref 1, rolloff 1 and distance 4, q is 4 and the gain 0.25.
            const float q = (d - ref) * roll + ref;
            if (q > 0) return ref / q;
        }
        return 1.0f;
    }
    case AL_LINEAR_DISTANCE:
    case AL_LINEAR_DISTANCE_CLAMPED: {
        if (s->distanceModel == AL_LINEAR_DISTANCE_CLAMPED && max < ref) return 1.0f;
        const float d = s->distanceModel == AL_LINEAR_DISTANCE ? std::fmin(dist, max) : dc;
        // With ref 1, max 11, rolloff 1 and distance 6, the gain is 1 - 5/10 = 0.5.
        if (max != ref) return 1.0f - (d - ref) * roll / (max - ref);
        return 1.0f;
    }
    case AL_EXPONENT_DISTANCE:
    case AL_EXPONENT_DISTANCE_CLAMPED: {
        if (s->distanceModel == AL_EXPONENT_DISTANCE_CLAMPED && max < ref) return 1.0f;
        const float d = s->distanceModel == AL_EXPONENT_DISTANCE ? dist : dc;
        if (d > 0 && ref > 0) return float(std::pow(double(d / ref), double(-roll)));
        return 1.0f;
    }
    case AL_INVERSE_DISTANCE_FADE:
        if (ref < max && ref > 0) {
            const float q = (dc - ref) * roll + ref;
            // The extra power is 1 at ref and 0 at max, so the sound is silent at the maximum
            // distance instead of merely quiet.
            if (q > 0) return float(std::pow(double((max - dc) / (max - ref)), double(dc / max))) * (ref / q);
        }
        return 1.0f;
    case AL_EXPONENT_DISTANCE_FADE:
        if (ref < max && ref > 0)
            return float(std::pow(double((max - dc) / (max - ref)), double(dc / max)) *
                         std::pow(double(dc / ref), double(-roll)));
        return 1.0f;
    default: return 1.0f;
    }
}
} // namespace

void SourceComputeGains(ALsource* s, AudioContext* c, ALCdevice_struct* device, float gain, ALsourceGains* out,
                        bool pan)
{
    const float D = s->dopplerFactor * c->dopplerFactor;
    float p[3], sv[3], dir[3], lv[3];
    if (s->sourceRelative) {
        for (int i = 0; i < 3; ++i) p[i] = s->position[i], sv[i] = s->velocity[i], dir[i] = s->direction[i], lv[i] = 0;
    } else {
        float U[3] = {c->listenerUp[0], c->listenerUp[1], c->listenerUp[2]};
        float A[3] = {c->listenerAt[0], c->listenerAt[1], c->listenerAt[2]};
        Vec3Normalize(U);
        Vec3Normalize(A);
        float R[3];
        cross(U, A, R);
        Vec3Normalize(R);
        auto toListener = [&](const float* v, float* o) {
            // The third axis is negated, so -p[2] further down is the component along U.
            o[0] = dot(v, R);
            o[1] = dot(v, A);
            o[2] = -dot(v, U);
        };
        const float d[3] = {s->position[0] - c->listenerPosition[0], s->position[1] - c->listenerPosition[1],
                            s->position[2] - c->listenerPosition[2]};
        toListener(d, p);
        toListener(s->direction, dir);
        toListener(s->velocity, sv);
        toListener(c->listenerVelocity, lv);
    }
    float T[3] = {-p[0], -p[1], -p[2]};
    // A source at the listener, or one without a direction, keeps a zero vector and so counts as
    // 90 degrees off axis.
    Vec3Normalize(T);
    Vec3Normalize(dir);
    const float dist = float(std::sqrt(double(p[0] * p[0] + p[1] * p[1] + p[2] * p[2])));

    const float g = distanceGain(s, dist);

    float cosAngle = dot(T, dir);
    // Rounding can push the product just past 1, where acos would return NaN.
    cosAngle = std::fmax(-1.0f, std::fmin(1.0f, cosAngle));
    const float angle = std::acos(cosAngle) * 180.0f / 3.1415927f;
    const float inner = s->coneInnerAngle, outer = s->coneOuterAngle, og = s->coneOuterGain;
    float cone;
    // Inner 30, outer 90, outer gain 0.5 and angle 60 give 0.5 * -0.5 + 1 = 0.75. Equal angles
    // skip the division.
    if (inner <= angle && angle <= outer) cone = outer > inner ? (angle - inner) / (outer - inner) * (og - 1.0f) + 1.0f : 1.0f;
    else if (angle <= outer) cone = 1.0f;
    else cone = og;

    // The minimum applies before the listener gain, which can still take the result lower.
    const float G = std::fmax(s->minGain, g * gain * cone) * c->listenerGain;

    *out = ALsourceGains{};
    const int channels = int(device->outputChannels) > 9 ? 9 : int(device->outputChannels);
    if (s->noSpatialise) {
        out->pitch = 1.0f;
        for (int i = 0; i < channels; ++i) out->gains[i] = G;
        return;
    }

    if (D == 0.0f) {
        // No Doppler: the pitch itself is applied by the resampler, so the
        // ratio is neutral (a ratio of `pitch` would apply it twice).
        out->pitch = 1.0f;
    } else {
        const float SS = c->dopplerVelocity * c->speedOfSound;
        const float lim = SS / D;
        // For a positive D this keeps the divisor below above zero: at a limit of 340, a speed of
        // 400 becomes 339.
        auto clampV = [lim](float v) { return v >= lim ? lim - 1.0f : v <= -lim ? 1.0f - lim : v; };
        const float vs = clampV(dot(T, sv));
        const float vl = clampV(dot(T, lv));
        // T points from source to listener, so an approaching source has a positive vs: 340 / (340
        // - 34) is about 1.11.
        out->pitch = (SS - vl * D) / (SS - vs * D);
    }

    // Inside the reference distance a and b shrink, so share drops below 1 and the sound spreads
    // evenly over the channels instead of jumping from side to side.
    const float r = std::fmax(s->referenceDistance, dist);
    float a, b;
    if (r > 0) a = -p[2] / r, b = p[0] / r;
    else a = -p[2], b = p[0];
    const int index = PanIndexFromDirection(a, b);
    const float share = float(std::sqrt(double(a * a + b * b)));
    const float k = 1.0f / std::sqrt(float(device->outputChannels));
    for (int i = 0; i < channels; ++i) {
        const int P = device->channelOrder[i];
        if (P == kChannelLowFrequency || !pan) out->gains[i] = G;
        else out->gains[i] = (share * device->panning[index][P] + k * (1.0f - share)) * G;
    }
}
