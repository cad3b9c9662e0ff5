// One output block: every playing source resampled by linear interpolation
// (positions with 14 fractional bits), panned with gains that ramp from the
// last block's, summed through the buses and converted to the device's
// format; then the sources advance by what was mixed.
#include "QVAL/src/AudioMixer.h"
#include "QVAL/src/LibraryState.h"
#include "QVAL/src/BufferQueue.h"
#include "QVAL/src/QVOpenAL/QVOpenAL.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
MixerClock s_clock;

constexpr float kFractionScale = 6.1035156e-05f;   // 1 / 16384

// A sample as float by its width: 8-bit unsigned around 128, 16-bit signed,
// 4-byte float.
template <int Bytes>
inline float sampleAt(const uint8_t* data, uint32_t index)
{
    // Maps 0 to -1.0, 128 to 0.0 and 255 to 0.9921875, so the top of the range stops one step
    // short of 1.0.
    if constexpr (Bytes == 1) return (float(data[index]) - 128.0f) * 0.0078125f;
    else if constexpr (Bytes == 2) {
        int16_t v;
        // Copied by bytes because the data is the caller's memory and may start at an address that
        // does not suit an int16_t.
        std::memcpy(&v, data + size_t(index) * 2, 2);
        return float(v) * 0.000030517578f;
    } else {
        float v;
        std::memcpy(&v, data + size_t(index) * 4, 4);
        return v;
    }
}

// The distance moved in the source for one output frame, in 1/16384 frames. A 44100 Hz buffer on a
// 48000 Hz device at pitch 1 gives 0.91875 * 16384, cut down to 15052. The mixer and
// Mixer_AdvanceSources both take their step from here, which keeps the stored position in line
// with what was heard.
uint32_t resampleStep(const ALsource* s, const ALbuffer* b, const ALCdevice_struct* d)
{
    const float step = s->pitchRatio * s->pitch * float(b->frequency) / float(d->sampleRate) * 16384.0f;
    // A step beyond what a position can hold would wrap; none of the rates
    // and pitches in use come near it.
    if (!(step > 0.0f)) return 0;
    // The cap is 2^30: added to a fraction of at most 16383 it still fits in 32 bits.
    return step >= 1073741824.0f ? 1073741824u : uint32_t(step);
}

// An empty loop region counts as no loop, which also keeps the modulo by loopEnd - loopStart below
// from dividing by zero.
bool loops(const ALsource* s, const ALbuffer* b) { return s->looping && b->loopEnd > b->loopStart; }

// The frame after `cur` and the buffer it lies in (cur itself at the end).
inline void successor(const ALsource* s, const ALbuffer* b, uint32_t cur, const ALbuffer** nb, uint32_t* nf)
{
    // True just for the last frame of the loop: with a loop from 100 to 500, frame 499 is blended
    // with frame 100. A position already past loopEnd is not pulled back and plays on to the
    // buffer's end.
    if (loops(s, b) && cur < b->loopEnd && b->loopEnd <= cur + 1) {
        *nb = b;
        *nf = b->loopStart + (cur + 1 - b->loopEnd);
    } else if (cur + 1 >= b->length) {
        // Past the last frame the blend goes on into the first frame of the next queued buffer, so
        // there is no click at the join. With no next buffer, or an empty one, the frame is
        // blended with itself and so holds its value.
        const ALbuffer* next = b->queueNext;
        const uint32_t over = cur + 1 - b->length;
        if (next && over < next->length) {
            *nb = next;
            *nf = over;
        } else {
            *nb = b;
            *nf = cur;
        }
    } else {
        *nb = b;
        *nf = cur + 1;
    }
}

// Fills dest with interleaved frames in the source's own channel count and returns a smaller count
// when the queue runs out. It works on copies of the position: the source itself is moved later by
// Mixer_AdvanceSources.
template <int Channels, int Bytes>
int resample(float* dest, int frames, const ALbuffer* buffer, const ALsource* s, const ALCdevice_struct* d)
{
    // Taken once from the first buffer. Buffers reached through queueNext are read with this same
    // step, channel count and sample width, so the buffers of one queue have to match.
    const uint32_t step = resampleStep(s, buffer, d);
    const ALbuffer* b = buffer;
    uint32_t cur = s->sampleOffset;
    uint32_t f = s->offsetFraction;
    if (b->length == 0) return 0;
    if (cur >= b->length) {
        // Only an offset set to the very end lands here: nothing is left.
        return 0;
    }
    const ALbuffer* nb;
    uint32_t nf;
    successor(s, b, cur, &nb, &nf);
    for (int i = 0; i < frames; ++i) {
        const float w = float(f) * kFractionScale;
        for (int c = 0; c < Channels; ++c) {
            const float a = sampleAt<Bytes>(b->data, cur * Channels + c);
            const float n = sampleAt<Bytes>(nb->data, nf * Channels + c);
            dest[i * Channels + c] = a * (1.0f - w) + n * w;
        }
        // With a fraction of 10000 and a step of 15052 the sum is 25052: one whole frame is passed
        // and 8668 stays as the new fraction.
        f += step;
        const uint32_t moved = f >> 14;
        f &= 16383;
        const uint32_t before = cur;
        cur += moved;
        if (loops(s, b) && before < b->loopEnd && cur >= b->loopEnd) {
            // The modulo covers a step longer than the loop itself. With a loop from 100 to 500,
            // position 1305 becomes 805 % 400 + 100 = 105.
            cur = (cur - b->loopEnd) % (b->loopEnd - b->loopStart) + b->loopStart;
        } else {
            // A loop rather than a single test, because one large step can pass several short or
            // empty buffers.
            while (cur >= b->length) {
                const ALbuffer* next = b->queueNext;
                if (!next) return i;
                cur -= b->length;
                b = next;
            }
        }
        successor(s, b, cur, &nb, &nf);
    }
    return frames;
}

typedef int (*Resampler)(float*, int, const ALbuffer*, const ALsource*, const ALCdevice_struct*);

// Chosen by width alone, so 4-byte samples are read as float. Any other layout, such as doubles or
// more than two channels, gives null and the caller skips the source.
Resampler resamplerFor(int channels, int bytes)
{
    if (channels == 1) {
        if (bytes == 1) return resample<1, 1>;
        if (bytes == 2) return resample<1, 2>;
        if (bytes == 4) return resample<1, 4>;
    } else if (channels == 2) {
        if (bytes == 1) return resample<2, 1>;
        if (bytes == 2) return resample<2, 2>;
        if (bytes == 4) return resample<2, 4>;
    }
    return nullptr;
}

void writeSilence(const ALCdevice_struct* d, void* output, int frames)
{
    const int bytes = Format_BytesPerSample(d->format);
    const size_t n = size_t(frames) * size_t(Format_Channels(d->format)) * size_t(bytes);
    std::memset(output, bytes == 1 ? 128 : 0, n);
}
} // namespace

MixerClock& Mixer_Clock() { return s_clock; }

// How much of source channel j goes to output position k. Mono gets 1 everywhere because its
// placing comes from the per-position gains. Stereo is routed by channel id, looked up through
// channelOrder, so devices may order their speakers differently; the low-frequency channel gets
// nothing from it.
float Mixer_ChannelWeight(const ALCdevice_struct* d, int sourceChannels, int outputChannels, int j, int k)
{
    if (sourceChannels == 1) return 1.0f;
    if (sourceChannels != 2) return 0.0f;
    const int ch = d->channelOrder[k];
    const bool left = j == 0;
    switch (outputChannels) {
    case 1: return 0.707f;
    case 2: return ch == (left ? kChannelFrontLeft : kChannelFrontRight) ? 1.0f : 0.0f;
    case 4:
        if (left) return ch == kChannelFrontLeft || ch == kChannelBackLeft ? 1.0f : 0.0f;
        return ch == kChannelFrontRight || ch == kChannelBackRight ? 1.0f : 0.0f;
    case 6:
    case 7:
    case 8:
        if (ch == (left ? kChannelFrontLeft : kChannelFrontRight) || ch == (left ? kChannelBackLeft : kChannelBackRight))
            return 1.0f;
        if (ch == kChannelFrontCenter) return 0.707f;
        if (outputChannels == 7 && ch == kChannelBackCenter) return 0.707f;
        if (outputChannels == 8 && ch == (left ? kChannelSideLeft : kChannelSideRight)) return 0.5f;
        return 0.0f;
    default: return 0.0f;
    }
}

// Adds to the output rather than replacing it, so sources can share one buffer. Frame n gets g0 +
// n * step: a ramp from 0 to 1 over 1600 frames ends at 0.999375, and the next block starts at the
// target.
void Mixer_ApplyGains(const ALCdevice_struct* d, int sourceChannels, const float* source, int outputChannels,
                      float* output, const float* startGains, const float* targetGains, int rampLength,
                      int firstFrame, int frames)
{
    for (int j = 0; j < sourceChannels; ++j) {
        for (int k = 0; k < outputChannels; ++k) {
            const float w = Mixer_ChannelWeight(d, sourceChannels, outputChannels, j, k);
            const float g0 = w * startGains[k];
            const float g1 = w * targetGains[k];
            // A ramp length of 0 holds the start gain for the whole run; Mixer_MixBlock uses this
            // for a source's first block.
            const float step = rampLength >= 1 ? (g1 - g0) / float(rampLength) : 0.0f;
            // The offset applies to the output alone: the source samples are read from their
            // beginning even when the sound starts late in the block.
            float* out = output + size_t(firstFrame) * size_t(outputChannels) + size_t(k);
            const float* in = source + j;
            if (std::fabs(step) > 1.1920929e-07f) {
                for (int n = 0; n < frames; ++n)
                    out[size_t(n) * size_t(outputChannels)] += (g0 + float(n) * step) * in[size_t(n) * size_t(sourceChannels)];
            } else if (g0 != 0.0f) {
                for (int n = 0; n < frames; ++n)
                    out[size_t(n) * size_t(outputChannels)] += g0 * in[size_t(n) * size_t(sourceChannels)];
            }
        }
    }
}

// Leaves the sample positions untouched. It stores pitchRatio and startFrames in each source for
// Mixer_AdvanceSources, which has to run afterwards with the same frame count, or the next block
// repeats this one.
void Mixer_MixBlock(ALCdevice_struct* d, void* output, int frames, bool smooth)
{
    AudioContext* c = Context_GetCurrent();
    AudioMixer* mixer = AudioMixer_Get();
    if (!c || !mixer || !mixer->GetMainBus() || frames <= 0) {
        // Whatever the callback's buffer held before must not be played again.
        if (frames > 0) writeSilence(d, output, frames);
        return;
    }
    HostLock mixerLock(mixer->Lock());
    const int outChannels = int(d->outputChannels);
    const int outBytes = Format_BytesPerSample(d->format);
    {
        // Taken inside the mixer lock and released before the buses are summed. Code that needs
        // both locks has to take them in this order to avoid a deadlock.
        HostLock sourceLock(c->sourceLock);
        // Streamed data first: a waiting source may start in this very block.
        for (size_t i = 0; i < c->allSources.size(); ++i) {
            ALsource* s = c->allSources[i];
            if (s->state != AL_INITIAL && s->state != AL_STOPPED) BufferNewData(c, s);
        }
        int maxChannels = 0;
        for (ALsource* s : c->activeSources)
            if ((s->listenerMask & d->outputMask) && s->currentBuffer)
                maxChannels = std::max(maxChannels, Format_Channels(s->currentBuffer->format));
        mixer->PrepareBuffers(maxChannels, outChannels, frames);
        float* scratch = mixer->GetScratchBuffer().GetData();
        const int64_t lastMix = s_clock.lastMixTime.load(std::memory_order_relaxed);
        for (ALsource* s : c->activeSources) {
            if (!(s->listenerMask & d->outputMask)) continue;
            if (!s->bus) s->bus = mixer->GetMainBus();
            // The main output goes through the source's bus; a device with another mask gets its
            // sources summed directly, without buses.
            float* dest = d->outputMask == 1 ? s->bus->GetBuffer().GetData() : mixer->GetDirectBuffer().GetData();
            ALbuffer* b = s->currentBuffer;
            if (!b) continue;
            int first = 0, count = frames;
            s->startFrames = 0;
            if (s->sampleOffset == 0 && lastMix > 0) {
                // Counted in output frames: the delay is how far into the
                // device's block the start falls.
                const double delay = double(s->startTime - lastMix) / 1e9 * double(d->sampleRate);
                // A start 10 ms after the last mix at 48000 Hz gives 480: in a 1600-frame block
                // the sound fills the last 1120 frames. A start time already past, or beyond this
                // block, gives 0 and the sound begins at once.
                const int64_t offset = delay > 0 && delay < double(frames) ? int64_t(delay) : 0;
                if (offset > 0 && offset < frames) {
                    first = int(offset);
                    count = frames - first;
                    s->startFrames = count;
                }
            }
            const bool firstMix = s->justStarted != 0;
            if (firstMix) {
                // A new source has no earlier block to ramp from, so its gains are set at full
                // value here; otherwise it would fade in from whatever lastGains held.
                s->gain = s->targetGain;
                SourceComputeGains(s, c, d, s->targetGain, &s->lastGains, smooth);
                s->justStarted = 0;
            }
            ALsourceGains target;
            SourceComputeGains(s, c, d, s->targetGain, &target, smooth);
            // Taken before the resampler: a source without one still advances.
            s->pitchRatio = target.pitch;
            const int srcChannels = Format_Channels(b->format);
            const int srcBytes = Format_BytesPerSample(b->format);
            Resampler r = resamplerFor(srcChannels, srcBytes);
            if (!r) {
                QVAL_Log(2, "no mixing function for %d source channels %d source bytes\n", srcChannels, srcBytes);
                continue;
            }
            const int produced = r(scratch, count, b, s, d);
            const float* start = smooth ? s->lastGains.gains : target.gains;
            Mixer_ApplyGains(d, srcChannels, scratch, outChannels, dest, start, target.gains, firstMix ? 0 : count,
                             first, std::min(count, produced));
            // The next block's ramp starts from these gains. Setting gain here, after the samples
            // are mixed, lets Mixer_AdvanceSources stop a fading source just when its ramp to zero
            // has been output.
            s->lastGains = target;
            s->gain = s->targetGain;
        }
    }
    float* block;
    if (d->outputMask == 1) {
        AudioBuffer& scratch = mixer->GetScratchBuffer();
        // The scratch buffer is free again, as the sources are already summed into their buses,
        // and serves here for the final mix.
        scratch.Resize(outChannels, frames);
        block = scratch.GetData();
        mixer->Mix(block, outChannels, frames);
        DebugSignal_Write(block, outChannels, frames);
    } else {
        block = mixer->GetDirectBuffer().GetData();
    }
    const size_t n = size_t(outChannels) * size_t(frames);
    if (outBytes == 2) {
        auto* out = static_cast<uint8_t*>(output);
        for (size_t i = 0; i < n; ++i) {
            float v = block[i] * 32768.0f;
            // Full scale 1.0 becomes 32768, one more than an int16_t holds, and converting a float
            // out of range is undefined. NaN passes both comparisons and is turned into 0 on the
            // next line.
            v = v > 32767.0f ? 32767.0f : v < -32768.0f ? -32768.0f : v;
            const int16_t s = int16_t(v != v ? 0.0f : v);
            std::memcpy(out + i * 2, &s, 2);
        }
    } else if (outBytes == 4) {
        std::memcpy(output, block, n * sizeof(float));
    } else {
        writeSilence(d, output, frames);
    }
    if (d->outputMask == 1) {
        const int64_t now = QVAL_NowNs();
        s_clock.lastMixTime.store(now, std::memory_order_relaxed);
        QVAL_MixClockMark(now, uint32_t(frames), d->sampleRate);
    }
}

// Repeats the resampler's walk in one jump per source, and handles what the resampler leaves
// alone: finished buffers, dry queues and stops.
void Mixer_AdvanceSources(ALCdevice_struct* d, int frames)
{
    AudioContext* c = Context_GetCurrent();
    if (!c) return;
    {
        HostLock lock(c->sourceLock);
        // Stopping a source changes the active set but not the list walked.
        for (size_t i = 0; i < c->allSources.size(); ++i) {
            ALsource* s = c->allSources[i];
            if (s->state == AL_STOPPING) {
                if (s->gain == 0.0f) Context_StopSource(c, s);
                continue;
            }
            if (s->state != AL_PLAYING || !s->currentBuffer) continue;
            ALbuffer* b = s->currentBuffer;
            const uint32_t n = s->startFrames > 0 ? uint32_t(s->startFrames) : uint32_t(frames);
            // 64-bit because frames times step soon exceeds 32 bits. 1600 frames at step 15052
            // make 24083200, which is 1469 whole frames and a fraction of 15104.
            const uint64_t t = uint64_t(n) * resampleStep(s, b, d) + s->offsetFraction;
            const uint64_t moved = t >> 14;
            s->offsetFraction = uint32_t(t & 16383);
            uint64_t pos = uint64_t(s->sampleOffset) + moved;
            for (;;) {
                // pos - moved is where the block began, so a source that was already past the loop
                // end plays out instead of jumping back.
                if (loops(s, b) && pos >= b->loopEnd && pos - moved < b->loopEnd) {
                    pos = (pos - b->loopEnd) % (b->loopEnd - b->loopStart) + b->loopStart;
                    continue;
                }
                if (pos < b->length) break;
                if (s->sourceType != AL_STREAMING) {
                    Context_StopSource(c, s);
                    break;
                }
                // What is left of the move carries over into the next buffer, so no frames are
                // lost at the join.
                pos -= b->length;
                b = b->queueNext;
                s->currentBuffer = b;
                if (b) {
                    s->processedCount += 1;
                    SourceUnqueueProcessed(c, s);
                    continue;
                }
                // The queue is dry but its stream has not ended: the source waits as pending until
                // BufferNewData brings more, instead of being stopped.
                if (s->stream && !(s->stream->GetFlags() & (kQueueEndOfData | kQueueFinished))) {
                    s->processedCount += 1;
                    SourceUnqueueProcessed(c, s);
                    SourceEnterPending(c, s);
                } else {
                    Context_StopSource(c, s);
                }
                break;
            }
            if (s->state == AL_PLAYING || s->state == AL_PENDING) s->sampleOffset = uint32_t(pos);
        }
        // Still under the source lock: the game thread's stops append to the
        // same list. The tracker's lock is taken after this one, never the
        // other way round.
        if (!c->stoppedIds.empty()) EndOfPlayback_AddStopped(c->stoppedIds);
    }
}

// Moves the sources past frames that were due but not mixed. The catchUp flag is cleared even when
// nothing was due, so one request acts once.
void Mixer_CatchUp(ALCdevice_struct* d, int frames)
{
    if (!d->catchUp) return;
    const int extra = QVAL_MixClockFramesDue(frames, int(d->sampleRate));
    if (extra > 0) Mixer_AdvanceSources(d, extra);
    d->catchUp = 0;
}
