// The library's process-wide objects: voice count, buffer-queue pool,
// decoder manager, sync-group table and debug signal; and the file layer's
// stream registry. Every accessor tolerates a missing state.
#pragma once
#include "QVAL/src/BufferQueue.h"
#include "QVAL/src/Effects.h"
#include "QVAL/src/QVAL.h"

#include <atomic>
#include <cstdint>
#include <vector>

class DecoderManager;
class DecodingTask;
class SyncGroup;
struct DecodingTaskMessage;

struct DebugSignal {
    AudioBuffer buffers[2];
    HostMutex lock;
    int32_t readIndex = -1;
    int32_t writeIndex = 0;
};

struct LibraryState {
    int64_t voiceCount = 128;
    BufferQueuePool* pool = nullptr;
    DecoderManager* decoder = nullptr;
    std::vector<SyncGroup*> syncGroups;
    int32_t running = 1;
    DebugSignal* debug = nullptr;
    // Switched by the game thread, read by the output thread at every block;
    // the signal's buffers are handed over under the signal's lock, not by it.
    std::atomic<bool> debugMode{false};
};

LibraryState** LibraryState_Create();
void LibraryState_Destroy();
int64_t LibraryState_GetNumVoices();
void LibraryState_SetNumVoices(int64_t n);
BufferQueue* LibraryState_AcquireBufferQueue();
void LibraryState_AddDecodingTask(DecodingTask* task);
void LibraryState_SendDecoderCommand(uint32_t voiceId, const DecodingTaskMessage& message);
DecoderManager* LibraryState_DecoderManager();
bool LibraryState_IsHalted();
void LibraryState_SetDebugMode(bool on);
bool LibraryState_GetDebugMode();
AudioBuffer* DebugSignal_Acquire();
void DebugSignal_Release();
void DebugSignal_Write(const float* samples, int channels, int frames);

// Sync-group table.
int32_t SyncGroup_Create(bool looping);
bool SyncGroup_Free(int32_t index);
SyncGroup* SyncGroup_Find(int32_t index);
void SyncGroups_Update();
std::vector<SyncGroup*>* SyncGroups_List();

// The stream registry of the file layer: finds nothing, so every stream
// creation makes a new stream asset.
int32_t FileSystem_FindStream(const char* path);
void FileSystem_RegisterPath(const char* path);
void FileSystem_UnregisterPath(const char* path);
