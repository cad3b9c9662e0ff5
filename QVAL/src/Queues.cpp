// Play queues: blocks of host samples queued as buffer sounds on one voice,
// freed and reported as the mixer finishes them.
#include "QVAL/src/Engine.h"

namespace {
int noQueue() { return QVAL_SetLastError(QVAL_INVALID_HANDLE, "Index did not map to an existing audio queue\n"); }

// Gives null for an id outside the queue range, past the table or in a slot emptied by a free.
SoundAsset* queueAt(int32_t id)
{
    if (!Audio_IsQueueId(id)) return nullptr;
    auto& table = Engine().queues;
    const size_t slot = size_t(id - QVAL_QUEUE_BASE);
    return slot < table.size() ? table[slot] : nullptr;
}
} // namespace

int QVAL_QueueCreate(int32_t format, int32_t rate, int32_t channels, uint8_t reportsBuffers, int32_t* id)
{
    if (!id) return Qval_Missing();
    auto* q = new SoundAsset;
    GainRamp_Init(&q->gain, 1.0f);
    q->buffer = -1;
    q->channels = 1;
    q->sampleRate = rate;
    q->queueFormat = format;
    q->queueChannels = channels;
    q->isQueue = 1;
    q->queueReportsBuffers = reportsBuffers;
    auto& table = Engine().queues;
    // The first empty slot is reused, so the id of a freed queue can later name a new one.
    size_t slot = 0;
    while (slot < table.size() && table[slot]) ++slot;
    if (slot == table.size()) table.push_back(q);
    else table[slot] = q;
    *id = QVAL_QUEUE_BASE + int32_t(slot);
    QVAL_Log(5, "create queue %d\n", int(*id));
    return QVAL_OK;
}

// Wraps the samples in a buffer sound of their own and appends its AL buffer to the queue's voice.
// The queue holds no voice until the first block arrives, and takes a new one if the old voice is
// stopping.
int QVAL_QueueBuffer(int32_t queueId, const void* samples, int32_t hostBufferId, int32_t offset, int32_t length,
                     uint32_t* voiceId)
{
    if (!voiceId) return Qval_Missing();
    SoundAsset* q = queueAt(queueId);
    if (!q) return noQueue();
    int32_t soundId = -1;
    (void)QVAL_BufferSoundCreate(samples, hostBufferId, q->queueFormat, q->sampleRate, offset, length,
                                 q->queueChannels, &soundId);
    // The result of the create call is dropped; failure shows as an id left at -1 or one with no
    // asset behind it.
    SoundAsset* sound = soundId >= 0 ? Audio_FindAsset(soundId) : nullptr;
    if (!sound) return QVAL_SetLastError(QVAL_FAILED, "Failed to create a buffer sound from a given buffer\n");
    if (!q->queueVoice || q->queueVoice->stopping) {
        PlayRequest request;
        request.ForAsset(queueId, 10.0, 0);
        AudioNoise* v = Audio_GetSoundSourceToPlay(queueId, 10.0f);
        if (!v) return QVAL_SetLastError(QVAL_FAILED, "Failed to reserve a voice for an audio queue\n");
        v->Setup(request);
        q->queueVoice = v;
    }
    const uint32_t buffer = uint32_t(sound->buffer);
    qvalSourceQueueBuffers(q->queueVoice->Source(), 1, &buffer);
    QVAL_AL_CHECK("Queueing source buffer");
    // A looping source would replay its queue and never count a block as finished, so no block
    // would be freed or reported.
    qvalSourcei(q->queueVoice->Source(), AL_LOOPING, 0);
    QVAL_AL_CHECK("Setting source loop state");
    *voiceId = q->queueVoice->voiceId;
    return QVAL_OK;
}

// Unplayed blocks are flushed by stopping the source, then freed and reported with the shutdown
// flag set.
int QVAL_QueueFree(int32_t queueId)
{
    SoundAsset* q = queueAt(queueId);
    if (!q) return noQueue();
    if (AudioNoise* v = q->queueVoice) {
        // A source that ran dry and stopped lost its streaming type; its
        // blocks queued since are only reported when it stops as a stream.
        qvalSourcei(v->Source(), AL_SOURCE_TYPE, AL_STREAMING);
        QVAL_AL_CHECK("Setting source type");
        qvalSourcePlay(v->Source());
        QVAL_AL_CHECK("Playing source");
        qvalSourceStop(v->Source());
        QVAL_AL_CHECK("Stopping source");
        // Must run while the queue asset still exists, because the report setting is looked up
        // through the voice's asset.
        Audio_ProcessQueueBuffers(v, queueId, 1);
        Audio_StopSoundNoise(v, true);
    }
    SoundAsset_Destroy(q);
    // With the slot emptied, a second free of the same id gets the invalid handle error.
    Engine().queues[size_t(queueId - QVAL_QUEUE_BASE)] = nullptr;
    return QVAL_OK;
}

// Frees the buffer sound behind each block the mixer has finished with, and adds an event for it
// if the queue asked for reports.
void Audio_ProcessQueueBuffers(AudioNoise* voice, int32_t queueId, uint8_t shutdown)
{
    if (!voice) return;
    SoundAsset* own = Audio_FindAsset(voice->assetId);
    const bool report = own && own->queueReportsBuffers;
    AudioContext* c = Context_GetCurrent();
    if (!c) return;
    std::deque<uint32_t> finished;
    {
        HostLock lock(c->sourceLock);
        // Swapping takes the whole list at once, so the source lock is not held during the slower
        // search and freeing.
        finished.swap(c->processedIds[voice->Source()]);
    }
    EngineState& e = Engine();
    for (uint32_t b : finished) {
        // Stays -1 in the event if no buffer sound owns the finished buffer.
        int32_t hostBufferId = -1;
        for (size_t i = 0; i < e.bufferSounds.size(); ++i) {
            if (e.bufferSounds[i] && e.bufferSounds[i]->buffer == int32_t(b)) {
                // The table index plus the base is the sound's handle; the host's own buffer id
                // comes back through the second argument for the event.
                QVAL_BufferSoundFree(QVAL_BUFFER_SOUND_BASE + int32_t(i), &hostBufferId);
                break;
            }
        }
        if (Audio_IsQueueId(voice->assetId) && report) e.queueEvents.push_back({queueId, hostBufferId, shutdown});
    }
}

// Asks the first voice playing this queue that is not stopping. A queue without such a voice
// reports 0 and still succeeds.
int QVAL_QueueGetNumBuffers(int32_t id, int32_t* count)
{
    if (!count) return Qval_Missing();
    if (!Audio_FindAsset(id)) return noQueue();
    *count = 0;
    for (AudioNoise* v : Engine().voices) {
        if (v->assetId == id && !v->stopping) {
            qvalGetSourcei(v->Source(), AL_BUFFERS_QUEUED, count);
            QVAL_AL_CHECK("Getting source buffers queued");
            break;
        }
    }
    return QVAL_OK;
}

int QVAL_QueueGetNumEvents(int32_t* count)
{
    if (!count) return Qval_Missing();
    *count = int32_t(Engine().queueEvents.size());
    return QVAL_OK;
}

// Copies every pending event in order and then empties the list. The array must have room for the
// number given by QVAL_QueueGetNumEvents, with no events added in between.
int QVAL_QueueGetEvents(QVAL_QueueEvent* out)
{
    if (!out) return Qval_Missing();
    auto& events = Engine().queueEvents;
    for (const QVAL_QueueEvent& ev : events) *out++ = ev;
    events.clear();
    return QVAL_OK;
}
