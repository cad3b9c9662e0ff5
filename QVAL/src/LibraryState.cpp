// The library state's creation, accessors and destruction; the debug signal.
#include "QVAL/src/LibraryState.h"

#include "QVAL/src/DecodingTasks.h"
#include "QVAL/src/SyncGroup.h"

#include <algorithm>
#include <cstring>

namespace {
LibraryState* s_state = nullptr;
} // namespace

// Gives the address of the pointer, not the object, so a holder sees null after
// LibraryState_Destroy. A repeated call returns the existing state unchanged.
LibraryState** LibraryState_Create()
{
    if (!s_state) {
        auto* st = new LibraryState;
        st->voiceCount = 128;
        st->pool = new BufferQueuePool;
        st->decoder = new DecoderManager(true);
        st->running = 1;
        st->debug = new DebugSignal;
        // Stored last, so the accessors find either no state or one with all its parts.
        s_state = st;
    }
    return &s_state;
}

void LibraryState_Destroy()
{
    LibraryState* st = s_state;
    if (!st) return;
    // Cleared before anything is deleted: code that calls an accessor during the teardown finds no
    // state instead of a half-deleted one. The decoder goes before the pool, as its workers also
    // do in LibraryState_SetNumVoices.
    s_state = nullptr;
    delete st->debug;
    for (SyncGroup* g : st->syncGroups) delete g;
    delete st->decoder;
    delete st->pool;
    delete st;
}

int64_t LibraryState_GetNumVoices() { return s_state ? s_state->voiceCount : 0; }

void LibraryState_SetNumVoices(int64_t n)
{
    if (!s_state) return;
    // The workers are cleared before the pool changes size and made again afterwards, so the new
    // ones start with the resized pool.
    s_state->decoder->ClearWorkers();
    // The size function takes an int, so a count beyond that range is clamped instead of wrapping;
    // voiceCount keeps the value as given.
    s_state->pool->Resize(BufferQueuePool::SizeForVoices(int(std::clamp<int64_t>(n, 0, INT32_MAX))));
    s_state->decoder->MakeWorkers();
    s_state->voiceCount = n;
}

BufferQueue* LibraryState_AcquireBufferQueue() { return s_state ? s_state->pool->Acquire() : nullptr; }

// Takes ownership in both cases: without a state the task is deleted here, so the caller must not
// touch it afterwards.
void LibraryState_AddDecodingTask(DecodingTask* task)
{
    if (s_state) s_state->decoder->AddTask(std::unique_ptr<DecodingTask>(task));
    else delete task;
}

void LibraryState_SendDecoderCommand(uint32_t voiceId, const DecodingTaskMessage& message)
{
    if (s_state) s_state->decoder->PostMessage(voiceId, message);
}

DecoderManager* LibraryState_DecoderManager() { return s_state ? s_state->decoder : nullptr; }
// A missing state doesn't count as halted.
bool LibraryState_IsHalted() { return s_state && s_state->running == 0; }
void LibraryState_SetDebugMode(bool on)
{
    if (s_state) s_state->debugMode.store(on, std::memory_order_relaxed);
}
bool LibraryState_GetDebugMode() { return s_state && s_state->debugMode.load(std::memory_order_relaxed); }

// Gives the reader the buffer that isn't being written: with writeIndex 0 it gets buffer 1. Until
// DebugSignal_Release is called, the writer stays on its own buffer. Without a state an empty
// buffer is returned, so the result is never null.
AudioBuffer* DebugSignal_Acquire()
{
    static AudioBuffer empty;
    if (!s_state) return &empty;
    DebugSignal* d = s_state->debug;
    HostLock lock(d->lock);
    d->readIndex = d->writeIndex ^ 1;
    return &d->buffers[d->readIndex];
}

void DebugSignal_Release()
{
    if (!s_state) return;
    HostLock lock(s_state->debug->lock);
    // -1 means nobody is reading, which lets the writer swap buffers again.
    s_state->debug->readIndex = -1;
}

void DebugSignal_Write(const float* samples, int channels, int frames)
{
    if (!s_state || !s_state->debugMode.load(std::memory_order_relaxed)) return;
    DebugSignal* d = s_state->debug;
    int index;
    {
        HostLock lock(d->lock);
        // Only the index is read under the lock; the copy runs outside it, so a reader isn't held
        // up. That works because a reader takes the other buffer.
        index = d->writeIndex;
    }
    AudioBuffer& b = d->buffers[index];
    b.Resize(channels, frames);
    std::memcpy(b.GetData(), samples, size_t(channels) * size_t(frames) * sizeof(float));
    HostLock lock(d->lock);
    // Swaps only while nobody reads. Otherwise the next block overwrites the same buffer and the
    // reader's stays untouched.
    if (d->readIndex == -1) d->writeIndex ^= 1;
}

// ---- sync-group table ----
int32_t SyncGroup_Create(bool looping)
{
    if (!s_state) return -1;
    auto& table = s_state->syncGroups;
    // The first free slot is reused: with groups in slots 0 and 2, the new one gets index 1.
    for (size_t i = 0; i < table.size(); ++i) {
        if (!table[i]) {
            table[i] = new SyncGroup(looping);
            return int32_t(i);
        }
    }
    table.push_back(new SyncGroup(looping));
    return int32_t(table.size() - 1);
}

bool SyncGroup_Free(int32_t index)
{
    if (!s_state || index < 0 || size_t(index) >= s_state->syncGroups.size() || !s_state->syncGroups[size_t(index)])
        return false;
    delete s_state->syncGroups[size_t(index)];
    // The slot is emptied but not erased, because erasing would shift the indexes of the groups
    // after it. Freeing the same index again returns false.
    s_state->syncGroups[size_t(index)] = nullptr;
    return true;
}

SyncGroup* SyncGroup_Find(int32_t index)
{
    if (!s_state || index < 0 || size_t(index) >= s_state->syncGroups.size()) return nullptr;
    return s_state->syncGroups[size_t(index)];
}

void SyncGroups_Update()
{
    if (!s_state) return;
    for (SyncGroup* g : s_state->syncGroups)
        if (g) g->Update();
}

// The list includes null entries for freed groups, so test each one before use.
std::vector<SyncGroup*>* SyncGroups_List() { return s_state ? &s_state->syncGroups : nullptr; }

int32_t FileSystem_FindStream(const char*) { return -1; }
void FileSystem_RegisterPath(const char*) {}
void FileSystem_UnregisterPath(const char*) {}
