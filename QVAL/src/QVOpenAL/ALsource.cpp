// Sources and buffers of the current context, their parameters and states,
// and the hand-over of streamed blocks to a source.
#include "QVAL/src/BufferQueue.h"
#include "QVAL/src/QVOpenAL/QVOpenAL.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
// Library-wide; qvalGetError reads and clears it. The device thread's
// streaming hand-over sets and reads it too, so it is one atomic word (no
// lock; nothing else is published through it).
std::atomic<uint32_t> s_lastError{0};

// Records the code twice: in the context, if there is one, and in the library-wide word.
// qvalGetError clears just the second, so the context's lastError keeps the latest code.
void setError(AudioContext* c, uint32_t code)
{
    if (c) c->lastError = code;
    s_lastError.store(code, std::memory_order_relaxed);
}

// Two closed ranges of four codes each: 0x1103 passes, 0x1104 does not. Other formats are refused
// before they reach the frame size calculation.
bool isMonoOrStereo(uint32_t format)
{
    return (format >= 0x1100 && format <= 0x1103) || (format >= 0x10010 && format <= 0x10013);
}

// A checked step of the streaming hand-over.
void checkStep(const char* step, int line)
{
    // Reading also clears the word, so a failure logged here is not reported again by the next
    // step or by a later qvalGetError.
    const uint32_t e = qvalGetError();
    if (e != 0)
        QVAL_Log(2, "OpenAL Error: %d (%s)\n    After: %s\n    In file: %s\n    In function: %s\n    On line: %d\n",
                 int(e), qvalErrorString(e), step, "ALsource.cpp", "BufferNewData", line);
}

// Holds the context's source lock for a scope. A null context makes it do nothing, and Source_Find
// then returns null too, which is why several callers skip the null check. The lock must be
// re-entrant: qvalListenerfv calls qvalListener3f while already holding it.
struct Locked {
    AudioContext* c;
    explicit Locked(AudioContext* context) : c(context)
    {
        if (c) c->sourceLock.Lock();
    }
    ~Locked()
    {
        if (c) c->sourceLock.Unlock();
    }
};

// Links a buffer in at the tail. The caller makes sure that it is in no queue yet, because its old
// links are overwritten here.
void queueAppend(ALsource* s, ALbuffer* b)
{
    b->queuePrev = s->queueTail;
    b->queueNext = nullptr;
    if (s->queueTail) s->queueTail->queueNext = b;
    else s->queueHead = b;
    s->queueTail = b;
    s->queuedCount += 1;
    // A source with nothing to play begins at the head of its queue; if the queue was empty, that
    // is the buffer just added.
    if (!s->currentBuffer) s->currentBuffer = s->queueHead;
}

// Every start and every resume from pause comes through here and overwrites listenerMask with the
// context's playMask. A mask meant for one source must therefore be set after the play call.
// Sources started between two library ticks share the same startTime.
void playStamp(AudioContext* c, ALsource* s)
{
    s->listenerMask = c->playMask;
    s->startTime = QVAL_TickTime();
    s->justStarted = 1;
    s->startFrames = 0;
}

void playOne(AudioContext* c, ALsource* s)
{
    switch (s->state) {
    case AL_INITIAL:
    case AL_STOPPED:
        // A fresh start only waits: the source joins activeSources when SourceLeavePending finds
        // it ready. Until then pendingState remembers what it is to become.
        s->state = AL_PENDING;
        s->pendingState = AL_PLAYING;
        playStamp(c, s);
        break;
    case AL_PAUSED:
        s->state = AL_PLAYING;
        playStamp(c, s);
        c->activeSources.insert(s);
        break;
    // A play undoes an earlier pause of a source that is still waiting, without a new stamp.
    // Sources already playing or fading out fall to the default and are not restarted.
    case AL_PENDING: s->pendingState = AL_PLAYING; break;
    default: break;
    }
}

void pauseOne(AudioContext* c, ALsource* s)
{
    c->activeSources.erase(s);
    // A waiting source stays pending; only the state it will take on changes, so it comes out of
    // the wait paused instead of audible.
    if (s->state == AL_PLAYING) s->state = AL_PAUSED;
    else if (s->state == AL_PENDING) s->pendingState = AL_PAUSED;
}

void stopOne(AudioContext* c, ALsource* s)
{
    c->activeSources.erase(s);
    // Initial and stopped sources are left out, so stopping twice does not put the same id into
    // stoppedIds again.
    if (s->state == AL_PLAYING || s->state == AL_PAUSED || s->state == AL_PENDING || s->state == AL_STOPPING)
        Context_StopSource(c, s);
}

// Writes 0 when a fade has begun and 1 when the source was stopped at once. For an initial,
// stopped or already fading source it returns false and leaves the result untouched.
bool stopFadeOne(AudioContext* c, ALsource* s, uint8_t* result)
{
    // Only a playing source with a gain above or below zero has anything to fade. A silent, paused
    // or pending one would gain nothing from waiting and takes the direct stop below.
    if (s->state == AL_PLAYING && s->gain != 0.0f) {
        s->state = AL_STOPPING;
        s->targetGain = 0.0f;
        *result = 0;
        return true;
    }
    if (s->state == AL_PLAYING || s->state == AL_PAUSED || s->state == AL_PENDING) {
        Context_StopSource(c, s);
        *result = 1;
        return true;
    }
    return false;
}

// Keeps a master and its slaves in step: they run only when each has a buffer. If one slave of
// three runs dry, the master and all three slaves go to pending, and they return together once the
// gap is filled.
void sourceSyncPending(AudioContext* c, ALsource* master)
{
    bool ready = master->currentBuffer != nullptr;
    for (ALsource* s : master->slaves)
        if (!s->currentBuffer) ready = false;
    if (ready) {
        SourceLeavePending(c, master);
        for (ALsource* s : master->slaves) SourceLeavePending(c, s);
    } else {
        SourceEnterPending(c, master);
        for (ALsource* s : master->slaves) SourceEnterPending(c, s);
    }
}

// Both directions of the link are cut together; otherwise the master's set would still hold a
// source that no longer follows it.
void leaveMaster(ALsource* s)
{
    if (s->master) s->master->slaves.erase(s);
    s->master = nullptr;
}
} // namespace

void qvalSetError(uint32_t code) { setError(Context_GetCurrent(), code); }

uint32_t qvalGetError()
{
    // The exchange reads and clears in one atomic step, so an error stored by another thread in
    // between cannot be wiped out unread.
    return s_lastError.exchange(0, std::memory_order_relaxed);
}

const char* qvalErrorString(uint32_t code)
{
    switch (code) {
    case 0: return "No error";
    case AL_INVALID_NAME: return "Invalid name";
    case AL_INVALID_ENUM: return "Invalid enum";
    case AL_INVALID_VALUE: return "Invalid value";
    case AL_INVALID_OPERATION: return "Invalid operation";
    case AL_OUT_OF_MEMORY: return "Out of memory";
    default: return "Unknown error";
    }
}

// Scans the live sources without taking the lock, so callers hold it. Deleted sources sit in the
// free list instead, and their ids are not found here.
ALsource* Source_Find(AudioContext* c, uint32_t id)
{
    if (!c) return nullptr;
    for (ALsource* s : c->allSources)
        if (s->id == id) return s;
    return nullptr;
}

ALbuffer* Buffer_Find(AudioContext* c, uint32_t id)
{
    // Id 0 stands for no buffer, as in OpenAL, and never yields one.
    if (!c || id == 0) return nullptr;
    auto it = c->bufferById.find(id);
    return it == c->bufferById.end() ? nullptr : it->second;
}

// Returns a source to rest from any running state. The caller holds the lock. Type, bus, buffer
// and group links are dropped, so all of these must be set again before the next play; gains and
// the other parameters stay. The id goes into stoppedIds as the notice that playback has ended.
void Context_StopSource(AudioContext* c, ALsource* s)
{
    if (s->sourceType == AL_STREAMING) {
        // Counting the whole queue as processed makes the unqueue call give every block back. It
        // must come before the detach, which clears the stream pointer those blocks are released
        // through.
        s->processedCount = s->queuedCount;
        SourceUnqueueProcessed(c, s);
        SourceDetachQueue(s);
    } else {
        s->currentBuffer = nullptr;
    }
    s->state = AL_STOPPED;
    s->pendingState = 0;
    s->sampleOffset = 0;
    s->offsetFraction = 0;
    s->sourceType = AL_UNDETERMINED;
    s->bus = nullptr;
    leaveMaster(s);
    // The slaves lose their master but keep their own state; the stop is not passed on to them.
    for (ALsource* slave : s->slaves) slave->master = nullptr;
    s->slaves.clear();
    c->activeSources.erase(s);
    c->stoppedIds.push_back(s->id);
}

// ---- sources ----
void qvalGenSources(int count, uint32_t* ids)
{
    AudioContext* c = Context_GetCurrent();
    if (!c) return;
    Locked lock(c);
    for (int i = 0; i < count; ++i) {
        ALsource* s = c->freeSources;
        // A deleted source is reused with its old id and its old parameters, the most recently
        // deleted one first. A new id is drawn only when the free list is empty, so callers must
        // set every parameter they rely on.
        if (s) {
            c->freeSources = s->freeNext;
            s->freeNext = nullptr;
        } else {
            s = new ALsource;
            s->id = c->nextSourceId++;
        }
        c->allSources.push_back(s);
        ids[i] = s->id;
    }
}

void qvalDeleteSources(int count, const uint32_t* ids)
{
    AudioContext* c = Context_GetCurrent();
    if (!c) return;
    Locked lock(c);
    int removed = 0;
    // The index does not advance after an erase, because the next source has moved into that
    // place. Unknown ids are skipped without an error.
    for (size_t i = 0; i < c->allSources.size() && removed < count;) {
        ALsource* s = c->allSources[i];
        bool listed = false;
        for (int k = 0; k < count; ++k)
            if (ids[k] == s->id) listed = true;
        if (!listed) {
            ++i;
            continue;
        }
        c->allSources.erase(c->allSources.begin() + long(i));
        // Nothing else changes: the next generate hands it out as it is.
        s->freeNext = c->freeSources;
        c->freeSources = s;
        ++removed;
    }
}

void qvalSourcePlay(uint32_t id) { qvalSourcePlayv(1, &id); }
void qvalSourcePlayv(int count, const uint32_t* ids)
{
    AudioContext* c = Context_GetCurrent();
    // One lock spans the whole list, so BufferNewData on the device thread sees either none or all
    // of these sources started.
    Locked lock(c);
    for (int i = 0; i < count; ++i)
        if (ALsource* s = Source_Find(c, ids[i])) playOne(c, s);
}

void qvalSourcePause(uint32_t id) { qvalSourcePausev(1, &id); }
void qvalSourcePausev(int count, const uint32_t* ids)
{
    AudioContext* c = Context_GetCurrent();
    Locked lock(c);
    for (int i = 0; i < count; ++i)
        if (ALsource* s = Source_Find(c, ids[i])) pauseOne(c, s);
}

void qvalSourceStop(uint32_t id) { qvalSourceStopv(1, &id); }
void qvalSourceStopv(int count, const uint32_t* ids)
{
    AudioContext* c = Context_GetCurrent();
    Locked lock(c);
    for (int i = 0; i < count; ++i)
        if (ALsource* s = Source_Find(c, ids[i])) stopOne(c, s);
}

void qvalSourceStopFade(uint32_t id, uint8_t* stopped) { qvalSourceStopFadev(1, &id, stopped); }
void qvalSourceStopFadev(int count, const uint32_t* ids, uint8_t* stopped)
{
    AudioContext* c = Context_GetCurrent();
    Locked lock(c);
    // An entry of stopped is written only if its source exists and was running, so the caller sets
    // the array to a known value beforehand.
    for (int i = 0; i < count; ++i)
        if (ALsource* s = Source_Find(c, ids[i])) stopFadeOne(c, s, &stopped[i]);
}

// Throws away what is queued but keeps the intent. A playing source with three queued blocks gives
// back all three, goes to pending with AL_PLAYING remembered, and plays on from frame 0 when
// BufferNewData brings fresh blocks.
void qvalSourceFlush(uint32_t id)
{
    AudioContext* c = Context_GetCurrent();
    Locked lock(c);
    ALsource* s = Source_Find(c, id);
    if (!s) {
        setError(c, AL_INVALID_NAME);
        return;
    }
    if (s->stream) s->stream->Flush();
    s->processedCount = s->queuedCount;
    SourceUnqueueProcessed(c, s);
    s->sampleOffset = 0;
    s->offsetFraction = 0;
    // A source that is already pending keeps its remembered state; saving again would replace it
    // with AL_PENDING and the source could not leave the wait.
    if (s->state != AL_PENDING) {
        c->activeSources.erase(s);
        s->pendingState = s->state;
        s->state = AL_PENDING;
    }
}

void qvalSourcei(uint32_t id, uint32_t param, uint32_t value)
{
    AudioContext* c = Context_GetCurrent();
    Locked lock(c);
    ALsource* s = Source_Find(c, id);
    if (!s) return;
    switch (param) {
    case AL_SOURCE_RELATIVE:
    case AL_LOOPING:
        if (value > 1) {
            setError(c, AL_INVALID_VALUE);
            return;
        }
        (param == AL_LOOPING ? s->looping : s->sourceRelative) = uint8_t(value);
        return;
    case AL_BUFFER: {
        // The buffer can be exchanged only at rest, as a source in any other state may still be
        // played from it.
        if (s->state != AL_STOPPED && s->state != AL_INITIAL) {
            setError(c, AL_INVALID_VALUE);
            return;
        }
        s->sampleOffset = 0;
        if (value == 0) {
            s->currentBuffer = nullptr;
            s->processedCount = 0;
            return;
        }
        // An unknown id leaves the source without a buffer, just as 0 does, and raises no error.
        s->currentBuffer = Buffer_Find(c, value);
        if (!s->currentBuffer) s->processedCount = 0;
        return;
    }
    case AL_SOURCE_TYPE:
        if (value != AL_STATIC && value != AL_STREAMING && value != AL_UNDETERMINED) {
            setError(c, AL_INVALID_VALUE);
            return;
        }
        s->sourceType = value;
        return;
    // Naming the source itself as its master takes it out of its group. Keep groups one level
    // deep: sourceSyncPending looks at a master's direct slaves and no further.
    case AL_SOURCE_MASTER: {
        ALsource* m = Source_Find(c, value);
        if (!m) {
            setError(c, AL_INVALID_VALUE);
            return;
        }
        leaveMaster(s);
        if (m != s) {
            s->master = m;
            m->slaves.insert(s);
        }
        return;
    }
    case AL_SOURCE_NOTIFY_PROCESSED:
        if (value >= 2) {
            setError(c, AL_INVALID_VALUE);
            return;
        }
        s->notifyProcessed = value != 0;
        return;
    case AL_DISTANCE_MODEL: s->distanceModel = value; return;
    case AL_SOURCE_NO_SPATIALISE: s->noSpatialise = value != 0; return;
    default: setError(c, AL_INVALID_ENUM); return;
    }
}

void qvalSourcef(uint32_t id, uint32_t param, float value)
{
    AudioContext* c = Context_GetCurrent();
    Locked lock(c);
    ALsource* s = Source_Find(c, id);
    if (!s) return;
    auto inRange = [&](float lo, float hi) {
        // Written as a negated range test so that NaN, which fails both comparisons, is refused as
        // well. Both bounds are allowed values.
        if (!(value >= lo && value <= hi)) {
            setError(c, AL_INVALID_VALUE);
            return false;
        }
        return true;
    };
    // As the upper bound it leaves only negative values and NaN to be refused.
    const float inf = INFINITY;
    switch (param) {
    case AL_CONE_INNER_ANGLE: if (inRange(0, 360)) s->coneInnerAngle = value; return;
    case AL_CONE_OUTER_ANGLE: if (inRange(0, 360)) s->coneOuterAngle = value; return;
    case AL_PITCH: if (inRange(0, inf)) s->pitch = value; return;
    case AL_GAIN:
        // Sets the target only; AL_GAIN read back gives the current gain, which may still differ.
        // During a fade-out the call is ignored, since a new target would keep the source from
        // reaching silence.
        if (inRange(0, inf) && s->state != AL_STOPPING) s->targetGain = value;
        return;
    case AL_MIN_GAIN: if (inRange(0, 1)) s->minGain = value; return;
    case AL_MAX_GAIN: if (inRange(0, 1)) s->maxGain = value; return;
    case AL_CONE_OUTER_GAIN: if (inRange(0, 1)) s->coneOuterGain = value; return;
    case AL_DOPPLER_FACTOR: if (inRange(0, 1)) s->dopplerFactor = value; return;
    case AL_REFERENCE_DISTANCE: if (inRange(0, inf)) s->referenceDistance = value; return;
    case AL_ROLLOFF_FACTOR: if (inRange(0, inf)) s->rolloffFactor = value; return;
    case AL_MAX_DISTANCE: if (inRange(0, inf)) s->maxDistance = value; return;
    case AL_SEC_OFFSET:
    case AL_SAMPLE_OFFSET:
    case AL_BYTE_OFFSET: {
        // A byte offset is accepted and ignored, and without a buffer there is nothing to convert
        // against, so both cases end without an error.
        if (!inRange(0, inf) || !s->currentBuffer || param == AL_BYTE_OFFSET) return;
        ALbuffer* b = s->currentBuffer;
        // Far offsets are capped at the end of the buffer, not wrapped.
        const double frames = param == AL_SEC_OFFSET ? double(value * float(b->frequency)) : double(value);
        // The comparison is made in double before the cast, so a huge or infinite offset cannot
        // overflow uint32_t. At 44100 Hz, 1.5 seconds is frame 66150; in a buffer of 50000 frames
        // the offset becomes 50000.
        const uint32_t f = frames >= double(b->length) ? b->length : uint32_t(frames);
        s->sampleOffset = f;
        return;
    }
    default: setError(c, AL_INVALID_ENUM); return;
    }
}

void qvalSource3f(uint32_t id, uint32_t param, float x, float y, float z)
{
    AudioContext* c = Context_GetCurrent();
    Locked lock(c);
    ALsource* s = Source_Find(c, id);
    if (!s) return;
    float* v = param == AL_POSITION ? s->position : param == AL_DIRECTION ? s->direction
             : param == AL_VELOCITY ? s->velocity : nullptr;
    if (!v) {
        setError(c, AL_INVALID_ENUM);
        return;
    }
    v[0] = x, v[1] = y, v[2] = z;
}

// The loop points belong to the buffer, not to the source, so a change here affects every source
// that plays the same buffer. Without a current buffer the call does nothing.
void qvalSourced(uint32_t id, uint32_t param, double seconds)
{
    AudioContext* c = Context_GetCurrent();
    if (!c) return;
    Locked lock(c);
    ALsource* s = Source_Find(c, id);
    if (!s) return;
    if (param == AL_BUFFER_LOOP_START) {
        if (s->currentBuffer) BufferSetLoopStart(s->currentBuffer, seconds);
    } else if (param == AL_BUFFER_LOOP_END) {
        if (s->currentBuffer) BufferSetLoopEnd(s->currentBuffer, seconds);
    } else {
        setError(c, AL_INVALID_ENUM);
    }
}

void qvalSourcep(uint32_t id, uint32_t param, void* pointer)
{
    AudioContext* c = Context_GetCurrent();
    if (!c) return;
    Locked lock(c);
    ALsource* s = Source_Find(c, id);
    if (!s) {
        setError(c, AL_INVALID_NAME);
        return;
    }
    // The source stores the pointer as given. Context_StopSource clears the bus at each stop, so a
    // replayed source needs it set again.
    if (param == AL_SOURCE_BUS) s->bus = static_cast<MixerBus*>(pointer);
    else if (param == AL_SOURCE_BUFFER_QUEUE) s->stream = static_cast<BufferQueue*>(pointer);
    else setError(c, AL_INVALID_ENUM);
}

void qvalSourceSetListenerMask(uint32_t id, uint32_t mask)
{
    AudioContext* c = Context_GetCurrent();
    Locked lock(c);
    if (ALsource* s = Source_Find(c, id)) s->listenerMask = mask;
}

// Position in seconds; the caller holds the lock. A resting or fading source reports 0, while a
// pending one still reports where it stands.
float SourceGetSecOffset(ALsource* s)
{
    ALbuffer* b = s->currentBuffer;
    if (!b || s->state == AL_INITIAL || s->state == AL_STOPPED || s->state == AL_STOPPING || b->frequency <= 0)
        return 0.0f;
    if (s->sourceType != AL_STATIC && b->positionTable && !b->positionTable->empty()) {
        const PositionTable& t = *b->positionTable;
        // Searches backwards for the last marker at or before the current frame, then counts on
        // from its stream position. With markers (0, 44100) and (1000, 0), frame 1200 is 200
        // frames into a new pass, about 0.0045 seconds at 44100 Hz. The sum is signed 64-bit, so
        // an offset before the first marker cannot wrap around.
        size_t i = t.size() - 1;
        while (i > 0 && t[i].first > s->sampleOffset) --i;
        return float(int64_t(t[i].second) + int64_t(s->sampleOffset) - int64_t(t[i].first)) / float(b->frequency);
    }
    return float(s->sampleOffset) / float(b->frequency);
}

void qvalGetSourcef(uint32_t id, uint32_t param, float* out)
{
    AudioContext* c = Context_GetCurrent();
    Locked lock(c);
    if (!out) {
        setError(c, AL_INVALID_VALUE);
        return;
    }
    ALsource* s = Source_Find(c, id);
    if (!s) {
        setError(c, AL_INVALID_NAME);
        return;
    }
    switch (param) {
    case AL_CONE_INNER_ANGLE: *out = s->coneInnerAngle; return;
    case AL_CONE_OUTER_ANGLE: *out = s->coneOuterAngle; return;
    case AL_PITCH: *out = s->pitch; return;
    case AL_GAIN: *out = s->gain; return;
    case AL_MIN_GAIN: *out = s->minGain; return;
    case AL_MAX_GAIN: *out = s->maxGain; return;
    case AL_REFERENCE_DISTANCE: *out = s->referenceDistance; return;
    case AL_ROLLOFF_FACTOR: *out = s->rolloffFactor; return;
    case AL_CONE_OUTER_GAIN: *out = s->coneOuterGain; return;
    case AL_MAX_DISTANCE: *out = s->maxDistance; return;
    case AL_SEC_OFFSET: *out = SourceGetSecOffset(s); return;
    // A pending source reads 0 here although AL_SEC_OFFSET gives its position. A float holds whole
    // frames exactly only up to 16777216, about 349 seconds at 48000 Hz; qvalGetSourcei returns
    // larger offsets exactly.
    case AL_SAMPLE_OFFSET:
        *out = (s->state == AL_PLAYING || s->state == AL_PAUSED) ? float(s->sampleOffset) : 0.0f;
        return;
    case AL_BYTE_OFFSET: *out = 0.0f; return;
    case AL_DOPPLER_FACTOR: *out = s->dopplerFactor; return;
    default: setError(c, AL_INVALID_ENUM); return;
    }
}

void qvalGetSourcei(uint32_t id, uint32_t param, int32_t* out)
{
    AudioContext* c = Context_GetCurrent();
    Locked lock(c);
    if (!out) {
        setError(c, AL_INVALID_VALUE);
        return;
    }
    ALsource* s = Source_Find(c, id);
    if (!s) {
        setError(c, AL_INVALID_NAME);
        return;
    }
    // Cuts towards zero, so a doppler factor of 0.5 reads as 0. Values too large for an int,
    // infinity among them, are capped because casting them would be undefined.
    auto trunc = [](float v) { return v >= 2147483647.0f ? int32_t(2147483647) : int32_t(v); };
    switch (param) {
    case AL_SOURCE_RELATIVE: *out = s->sourceRelative; return;
    case AL_CONE_INNER_ANGLE: *out = trunc(s->coneInnerAngle); return;
    case AL_CONE_OUTER_ANGLE: *out = trunc(s->coneOuterAngle); return;
    case AL_LOOPING: *out = s->looping; return;
    // Tells only whether a buffer is attached; the value is not the buffer's id.
    case AL_BUFFER: *out = s->currentBuffer ? 1 : 0; return;
    case AL_SOURCE_STATE: *out = int32_t(s->state); return;
    case AL_BUFFERS_QUEUED: *out = s->queuedCount; return;
    case AL_BUFFERS_PROCESSED: *out = s->processedCount; return;
    case AL_PENDING_STATE: *out = int32_t(s->pendingState); return;
    case AL_REFERENCE_DISTANCE: *out = trunc(s->referenceDistance); return;
    case AL_ROLLOFF_FACTOR: *out = trunc(s->rolloffFactor); return;
    case AL_MAX_DISTANCE: *out = trunc(s->maxDistance); return;
    case AL_SEC_OFFSET: *out = trunc(SourceGetSecOffset(s)); return;
    case AL_SAMPLE_OFFSET:
        *out = (s->state == AL_PLAYING || s->state == AL_PAUSED) ? int32_t(s->sampleOffset) : 0;
        return;
    case AL_BYTE_OFFSET: *out = 0; return;
    case AL_SOURCE_TYPE: *out = int32_t(s->sourceType); return;
    case AL_SOURCE_MASTER: *out = s->master ? int32_t(s->master->id) : -1; return;
    case AL_SOURCE_NOTIFY_PROCESSED: *out = s->notifyProcessed; return;
    case AL_DOPPLER_FACTOR: *out = trunc(s->dopplerFactor); return;
    case AL_DISTANCE_MODEL: *out = int32_t(s->distanceModel); return;
    default: setError(c, AL_INVALID_ENUM); return;
    }
}

void qvalSourceQueueBuffers(uint32_t id, int count, const uint32_t* bufferIds)
{
    AudioContext* c = Context_GetCurrent();
    Locked lock(c);
    ALsource* s = Source_Find(c, id);
    if (!s) return;
    for (int i = 0; i < count; ++i) {
        ALbuffer* b = Buffer_Find(c, bufferIds[i]);
        // A buffer sits in one queue at a time.
        if (!b || b->queueNext || b->queuePrev || s->queueHead == b) continue;
        queueAppend(s, b);
    }
}

void qvalDistanceModel(uint32_t model)
{
    AudioContext* c = Context_GetCurrent();
    if (!c) return;
    Locked lock(c);
    // 0 or a model from the continuous range of constants is taken; anything else leaves the
    // previous model in force.
    if (model == 0 || (model >= AL_INVERSE_DISTANCE && model <= AL_EXPONENT_DISTANCE_FADE)) c->distanceModel = model;
    else setError(c, AL_INVALID_VALUE);
}

// ---- buffers ----
void qvalGenBuffers(int count, uint32_t* ids)
{
    AudioContext* c = Context_GetCurrent();
    if (!c) return;
    Locked lock(c);
    for (int i = 0; i < count; ++i) {
        auto* b = new ALbuffer;
        // Unlike source ids, a deleted buffer's id is not put back for reuse. Each buffer is in
        // both the linked list and bufferById, and the two must be kept in step.
        b->id = c->nextBufferId++;
        b->prev = c->buffersTail;
        if (c->buffersTail) c->buffersTail->next = b;
        else c->buffersHead = b;
        c->buffersTail = b;
        c->bufferById[b->id] = b;
        ids[i] = b->id;
    }
}

void qvalDeleteBuffers(int count, const uint32_t* ids)
{
    AudioContext* c = Context_GetCurrent();
    if (!c) return;
    Locked lock(c);
    for (int i = 0; i < count; ++i) {
        ALbuffer* b = Buffer_Find(c, ids[i]);
        // An id listed twice is harmless: the first pass erases it from bufferById, so the second
        // finds nothing.
        if (!b) continue;
        // A source still holding it lets go, so the mixer never reads freed data.
        for (ALsource* s : c->allSources) {
            if (s->currentBuffer == b) s->currentBuffer = nullptr;
            for (ALbuffer* q = s->queueHead; q; q = q->queueNext) {
                if (q != b) continue;
                if (b->queuePrev) b->queuePrev->queueNext = b->queueNext;
                else s->queueHead = b->queueNext;
                if (b->queueNext) b->queueNext->queuePrev = b->queuePrev;
                else s->queueTail = b->queuePrev;
                if (s->queuedCount > 0) --s->queuedCount;
                b->queueNext = b->queuePrev = nullptr;
                break;
            }
        }
        if (b->prev) b->prev->next = b->next;
        else c->buffersHead = b->next;
        if (b->next) b->next->prev = b->prev;
        else c->buffersTail = b->prev;
        c->bufferById.erase(b->id);
        if (b->ownsData) QVAL_Free(const_cast<uint8_t*>(b->data));
        // The name was made by strdup and goes back to the C heap, while the sample data goes to
        // the host allocator.
        std::free(b->name);
        delete b;
    }
}

namespace {
// Points the buffer at the caller's memory without copying it, so that memory must outlive its
// use. With frames of 4 bytes, 4000 bytes give a length of 1000, and 4002 are refused. The checks
// come first, so a refusal leaves the old contents in place.
uint32_t bufferSetData(ALbuffer* b, const void* data, uint32_t size, int32_t frequency, uint32_t format)
{
    const uint32_t frame = uint32_t(Format_Channels(format) * Format_BytesPerSample(format));
    if (frame == 0 || size % frame != 0) return AL_INVALID_VALUE;
    // Passing the same block again must not free it, as it is about to be used once more.
    if (b->ownsData && b->data != data) QVAL_Free(const_cast<uint8_t*>(b->data));
    b->length = b->loopEnd = size / frame;
    b->data = static_cast<const uint8_t*>(data);
    b->format = format;
    b->size = size;
    b->frequency = frequency;
    // New data resets the loop to the whole buffer, so loop points have to be set after the data.
    b->loopStart = 0;
    return AL_NO_ERROR;
}
} // namespace

void qvalBufferData(uint32_t id, uint32_t format, const void* data, int32_t size, int32_t frequency)
{
    AudioContext* c = Context_GetCurrent();
    if (!c) return;
    Locked lock(c);
    ALbuffer* b = Buffer_Find(c, id);
    // A negative size is refused here, before the cast to unsigned would turn it into a huge one.
    if (!b || size <= 0) {
        setError(c, AL_INVALID_VALUE);
        return;
    }
    if (!isMonoOrStereo(format)) {
        setError(c, AL_INVALID_ENUM);
        return;
    }
    // A buffer with a rate of 0 or below would stall or reverse the mixer.
    if (frequency <= 0) {
        setError(c, AL_INVALID_VALUE);
        return;
    }
    const uint32_t e = bufferSetData(b, data, uint32_t(size), frequency, format);
    if (e) setError(c, e);
}

void qvalBufferSetName(uint32_t id, const char* name)
{
    AudioContext* c = Context_GetCurrent();
    if (!c) return;
    Locked lock(c);
    ALbuffer* b = Buffer_Find(c, id);
    if (!b) return;
    std::free(b->name);
    b->name = name ? strdup(name) : nullptr;
}

// From here on the block is freed with QVAL_Free, so it must come from the library's allocator.
// The flag stays with the buffer when its data is replaced, and the new block is then owned too.
void qvalBufferSetOwned(uint32_t id)
{
    AudioContext* c = Context_GetCurrent();
    if (!c) return;
    Locked lock(c);
    if (ALbuffer* b = Buffer_Find(c, id)) b->ownsData = 1;
}

bool qvalIsBuffer(uint32_t id)
{
    AudioContext* c = Context_GetCurrent();
    if (!c) return false;
    Locked lock(c);
    return Buffer_Find(c, id) != nullptr;
}

void BufferSetLoopStart(ALbuffer* b, double seconds)
{
    const double f = double(b->frequency) * seconds;
    // Negative times and NaN fail the first test and become 0; very long ones are capped so that
    // the cast stays defined.
    const uint32_t s = f > 0 ? (f >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(f)) : 0;
    const uint32_t e = b->loopEnd ? b->loopEnd : b->length;
    // Leaves at least one frame in the loop: at 48000 Hz with the end at 48000, a start of 1.5
    // seconds becomes frame 47999. Since the current end limits the start, set the end first when
    // moving a loop later.
    const uint32_t limit = e < 2 ? 0 : e - 1;
    b->loopStart = s < limit ? s : limit;
}

void BufferSetLoopEnd(ALbuffer* b, double seconds)
{
    const double f = double(b->frequency) * seconds;
    uint32_t e = f > 0 ? (f >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(f)) : 0;
    // An end of 0 means the end of the buffer, not an empty loop.
    if (e == 0) e = b->length;
    // The end stays at least one frame behind the start: with the start at frame 1000, an end at
    // 500 becomes 1001. The last line then caps it at the buffer's length.
    const uint32_t lowest = b->loopStart + 1 < b->length ? b->loopStart + 1 : b->length;
    const uint32_t v = e > lowest ? e : lowest;
    b->loopEnd = v < b->length ? v : b->length;
}

// Takes processedCount buffers off the head of the queue and gives each block back to the stream
// by its id. The caller holds the lock. If the queue runs out first, the count is cleared so that
// it cannot be charged to buffers queued later.
void SourceUnqueueProcessed(AudioContext* c, ALsource* s)
{
    while (s->processedCount > 0) {
        ALbuffer* b = s->queueHead;
        if (!b) {
            s->processedCount = 0;
            break;
        }
        s->queueHead = b->queueNext;
        if (s->queueHead) s->queueHead->queuePrev = nullptr;
        else s->queueTail = nullptr;
        if (s->currentBuffer == b) s->currentBuffer = nullptr;
        b->queueNext = b->queuePrev = nullptr;
        s->queuedCount -= 1;
        s->processedCount -= 1;
        if (s->stream) s->stream->ReleaseBlockById(int32_t(b->id));
        if (s->notifyProcessed) c->processedIds[s->id].push_back(b->id);
    }
}

void SourceDetachQueue(ALsource* s)
{
    if (!s->stream) return;
    // The flag has to be set while the pointer is still there; it is the source's last word to the
    // queue, which is not deleted here.
    s->stream->SetFlags(kQueueReleased);
    s->stream = nullptr;
}

void SourceEnterPending(AudioContext* c, ALsource* s)
{
    if (s->state != AL_PLAYING && s->state != AL_PAUSED) return;
    // A paused source already left activeSources in pauseOne, so only a playing one has to be
    // taken out.
    if (s->state == AL_PLAYING) c->activeSources.erase(s);
    s->pendingState = s->state;
    s->state = AL_PENDING;
}

void SourceLeavePending(AudioContext* c, ALsource* s)
{
    if (s->state != AL_PENDING) return;
    s->state = s->pendingState;
    s->pendingState = 0;
    // A source that was paused while waiting returns to AL_PAUSED and stays out of the mix until
    // it is played.
    if (s->state == AL_PLAYING) c->activeSources.insert(s);
}

// Moves the decoded blocks of a stream into the buffers named by their ids, queues them on the
// source, then decides whether the source may run, must wait or has ended.
void BufferNewData(AudioContext* c, ALsource* s)
{
    Locked lock(c);
    while (s->stream) {
        SampleBlock* block = s->stream->PopQueuedBlock();
        if (!block) break;
        uint32_t error = AL_NO_ERROR;
        ALbuffer* b = Buffer_Find(c, uint32_t(block->BufferId()));
        // The size is checked against 32 bits and the format against negative values before the
        // casts below, which would otherwise make bad input look valid.
        if (!b || block->UsedBytes() == 0 || block->UsedBytes() > 0xFFFFFFFFull) error = AL_INVALID_VALUE;
        else if (block->Format() < 0 || !isMonoOrStereo(uint32_t(block->Format()))) error = AL_INVALID_ENUM;
        else if (block->SampleRate() <= 0) error = AL_INVALID_VALUE;
        else error = bufferSetData(b, block->Data(), uint32_t(block->UsedBytes()), block->SampleRate(),
                                   uint32_t(block->Format()));
        if (error) setError(c, error);
        else b->positionTable = &block->Markers();
        checkStep("Buffering data", 0);
        if (error) {
            // The block goes back to be refilled and the decoder counts as
            // finished: the source then stops instead of waiting for ever.
            s->stream->ReturnBlock(block);
            s->stream->SetFlags(kQueueFinished);
            continue;
        }
        // The source may have been deleted in the meantime. Its object is then still in the free
        // list, so the pointer can be compared, but nothing may be queued on it.
        if (Source_Find(c, s->id) == s && b) queueAppend(s, b);
        checkStep("Queueing buffer", 0);
    }
    // A source outside any group decides for itself: with a buffer it takes up its remembered
    // state, without one it stops if the stream has ended, and otherwise it keeps waiting for the
    // next block.
    if (!s->master && s->slaves.empty()) {
        if (s->state != AL_PENDING) return;
        if (s->currentBuffer) SourceLeavePending(c, s);
        else if (s->stream && (s->stream->GetFlags() & (kQueueEndOfData | kQueueFinished))) Context_StopSource(c, s);
        return;
    }
    // A change in any member is judged for the whole group, starting from its master.
    sourceSyncPending(c, s->master ? s->master : s);
}

// ---- listener ----
void qvalListener3f(uint32_t param, float x, float y, float z)
{
    AudioContext* c = Context_GetCurrent();
    if (!c) return;
    Locked lock(c);
    if (param == AL_POSITION) c->listenerPosition[0] = x, c->listenerPosition[1] = y, c->listenerPosition[2] = z;
    else if (param == AL_VELOCITY) c->listenerVelocity[0] = x, c->listenerVelocity[1] = y, c->listenerVelocity[2] = z;
    else setError(c, AL_INVALID_ENUM);
}

void qvalListenerf(uint32_t param, float value)
{
    AudioContext* c = Context_GetCurrent();
    if (!c) return;
    Locked lock(c);
    if (param != AL_GAIN) setError(c, AL_INVALID_ENUM);
    else if (!(value >= 0.0f)) setError(c, AL_INVALID_VALUE);
    else c->listenerGain = value;
}

// The parameter sets how many floats are read: one for gain, three for position or velocity and
// six for orientation, where the first three are the forward vector and the last three the up
// vector.
void qvalListenerfv(uint32_t param, const float* v)
{
    AudioContext* c = Context_GetCurrent();
    if (!c || !v) return;
    Locked lock(c);
    switch (param) {
    case AL_POSITION:
    case AL_VELOCITY: qvalListener3f(param, v[0], v[1], v[2]); return;
    case AL_GAIN: qvalListenerf(param, v[0]); return;
    case AL_ORIENTATION:
        for (int i = 0; i < 3; ++i) c->listenerAt[i] = v[i], c->listenerUp[i] = v[3 + i];
        return;
    default: setError(c, AL_INVALID_ENUM); return;
    }
}
