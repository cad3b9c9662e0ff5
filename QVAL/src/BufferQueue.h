// Carries the decoded PCM of one streamed voice from its decoder to its
// source: two 16384-byte sample blocks cycled between a free and a queued
// FIFO, and a pool of queues handed to decoding tasks.
#pragma once
#include "QVAL/src/QVOpenAL/QVOpenAL.h"
#include "QVAL/src/QVAL.h"

#include <deque>
#include <vector>

class BufferQueuePool;

enum : int32_t {
    kQueueEndOfData = 1,     // the decoder reached the end of the sound
    kQueueFinished = 2,      // the decoding task is done (closed or failed)
    kQueueReleased = 4,      // the source let go of the queue
};

class BufferQueue {
public:
    static constexpr uint64_t kBlockBytes = 16384;

    explicit BufferQueue(BufferQueuePool* pool);
    ~BufferQueue();
    BufferQueue(const BufferQueue&) = delete;
    BufferQueue& operator=(const BufferQueue&) = delete;

    void NameBuffers(const char* name);
    SampleBlock* AcquireFreeBlock();
    void SubmitBlock(SampleBlock* block);
    void ReturnBlock(SampleBlock* block);
    void ClearEndFlag();
    void SetFlags(int32_t bits);
    int32_t GetFlags();
    SampleBlock* PopQueuedBlock();
    void ReleaseBlockById(int32_t bufferId);
    void Flush();
    void Reset();

    // For inspection.
    size_t FreeCount();
    size_t QueuedCount();
    SampleBlock& Block(int i) { return m_blocks[i]; }

private:
    BufferQueuePool* m_pool;
    uint8_t* m_memory = nullptr;
    std::deque<SampleBlock*> m_free;
    std::deque<SampleBlock*> m_queued;
    SampleBlock m_blocks[2];
    HostMutex m_lock;
    int32_t m_flags = 0;
};

class BufferQueuePool {
public:
    BufferQueuePool();
    ~BufferQueuePool();
    BufferQueuePool(const BufferQueuePool&) = delete;
    BufferQueuePool& operator=(const BufferQueuePool&) = delete;

    BufferQueue* Acquire();
    void Resize(int count);
    // The pool size for a voice count.
    static int SizeForVoices(int voices);

    size_t Count();
    size_t FreeCount();

private:
    friend class BufferQueue;
    std::deque<BufferQueue*> m_free;
    std::vector<BufferQueue*> m_queues;
    HostMutex m_lock;
};
