/*
 * Cycles two sample blocks between a free list and a queued list, so that decoding and playback
 * can run at different speeds. The decoder takes a free block, fills it and submits it; the
 * playing side pops it and gives it back by buffer id. Flag bits tell each side how far the other
 * has got, and a queue goes back to its pool once both the finished and the released bit are set.
 * Methods call one another with the queue's lock held, so that lock has to be re-entrant. Where
 * both locks are needed, the queue's is taken before the pool's.
 */
#include "QVAL/src/BufferQueue.h"

#include <algorithm>

namespace {
uint32_t checkError(const char* step, const char* function, int line)
{
    const uint32_t e = qvalGetError();
    if (e != 0)
        QVAL_Log(2, "OpenAL Error: %d (%s)\n    After: %s\n    In file: %s\n    In function: %s\n    On line: %d\n",
                 int(e), qvalErrorString(e), step, "BufferQueue.cpp", function, line);
    return e;
}
} // namespace

BufferQueue::BufferQueue(BufferQueuePool* pool) : m_pool(pool)
{
    m_memory = static_cast<uint8_t*>(QVAL_Alloc(2 * kBlockBytes));
    uint32_t ids[2] = {};
    qvalGenBuffers(2, ids);
    checkError("Generating buffers", "BufferQueue", 12);
    for (int i = 0; i < 2; ++i) {
        // Block 0 covers bytes 0 to 16383 and block 1 bytes 16384 to 32767. If the allocation
        // failed, both are still built and listed as free, with a null pointer and a capacity of
        // 0.
        m_blocks[i].Construct(m_memory ? m_memory + i * kBlockBytes : nullptr, m_memory ? kBlockBytes : 0,
                              int32_t(ids[i]));
        m_free.push_back(&m_blocks[i]);
    }
}

BufferQueue::~BufferQueue()
{
    const uint32_t ids[2] = {uint32_t(m_blocks[0].BufferId()), uint32_t(m_blocks[1].BufferId())};
    qvalDeleteBuffers(2, ids);
    checkError("Deleting buffers", "~BufferQueue", 33);
    QVAL_Free(m_memory);
}

void BufferQueue::NameBuffers(const char* name)
{
    for (auto& b : m_blocks) qvalBufferSetName(uint32_t(b.BufferId()), name);
}

SampleBlock* BufferQueue::AcquireFreeBlock()
{
    HostLock lock(m_lock);
    // Once either side is done no block is handed out, even if one is free, which ends the
    // decoder's fill loop.
    if (GetFlags() & (kQueueFinished | kQueueReleased)) return nullptr;
    if (m_free.empty()) return nullptr;
    SampleBlock* b = m_free.front();
    m_free.pop_front();
    return b;
}

void BufferQueue::SubmitBlock(SampleBlock* block)
{
    HostLock lock(m_lock);
    // The block will not be played any more, so it goes straight back to the free list.
    if (GetFlags() & (kQueueFinished | kQueueReleased)) {
        block->Reset();
        m_free.push_back(block);
    } else {
        m_queued.push_back(block);
    }
}

void BufferQueue::ReturnBlock(SampleBlock* block)
{
    HostLock lock(m_lock);
    block->Reset();
    m_free.push_back(block);
}

void BufferQueue::ClearEndFlag()
{
    HostLock lock(m_lock);
    m_flags &= ~kQueueEndOfData;
}

void BufferQueue::SetFlags(int32_t bits)
{
    HostLock lock(m_lock);
    m_flags |= bits;
    // Runs for whichever side sets its bit second: 2 then 4, or 4 then 2. Once listed, the queue
    // can be handed out again at any moment, so the caller must not touch it after this call.
    if ((m_flags & kQueueFinished) && (m_flags & kQueueReleased)) {
        Reset();
        HostLock poolLock(m_pool->m_lock);
        m_pool->m_free.push_back(this);
    }
}

int32_t BufferQueue::GetFlags()
{
    HostLock lock(m_lock);
    return m_flags;
}

SampleBlock* BufferQueue::PopQueuedBlock()
{
    HostLock lock(m_lock);
    // The flags are not looked at here, so blocks queued before the end can still be drained. A
    // popped block is in neither list until it is given back or the queue is reset.
    if (m_queued.empty()) return nullptr;
    SampleBlock* b = m_queued.front();
    m_queued.pop_front();
    return b;
}

void BufferQueue::ReleaseBlockById(int32_t bufferId)
{
    HostLock lock(m_lock);
    for (auto& b : m_blocks) {
        if (b.BufferId() == bufferId) {
            b.Reset();
            m_free.push_back(&b);
            return;
        }
    }
}

void BufferQueue::Flush()
{
    HostLock lock(m_lock);
    // Recalls only the blocks still waiting; one already popped comes back through
    // ReleaseBlockById.
    while (!m_queued.empty()) {
        SampleBlock* b = m_queued.front();
        m_queued.pop_front();
        b->Reset();
        m_free.push_back(b);
    }
}

void BufferQueue::Reset()
{
    HostLock lock(m_lock);
    // Both lists are rebuilt from the block array, so a block that was popped and not given back
    // is recovered too.
    m_free.clear();
    m_queued.clear();
    for (auto& b : m_blocks) {
        b.Reset();
        m_free.push_back(&b);
    }
    m_flags = 0;
}

size_t BufferQueue::FreeCount()
{
    HostLock lock(m_lock);
    return m_free.size();
}

size_t BufferQueue::QueuedCount()
{
    HostLock lock(m_lock);
    return m_queued.size();
}

// ---- pool ----
BufferQueuePool::BufferQueuePool()
{
    for (int i = 0; i < 64; ++i) {
        auto* q = new BufferQueue(this);
        m_queues.push_back(q);
        m_free.push_back(q);
    }
}

BufferQueuePool::~BufferQueuePool()
{
    std::vector<BufferQueue*> all;
    {
        HostLock lock(m_lock);
        all.swap(m_queues);
        m_free.clear();
    }
    for (BufferQueue* q : all) delete q;
}

BufferQueue* BufferQueuePool::Acquire()
{
    {
        HostLock lock(m_lock);
        if (!m_free.empty()) {
            BufferQueue* q = m_free.front();
            m_free.pop_front();
            return q;
        }
    }
    // Made outside the pool's lock: generating its buffers takes the
    // context's source lock, which comes before the pool's.
    auto* q = new BufferQueue(this);
    HostLock lock(m_lock);
    m_queues.push_back(q);
    return q;
}

void BufferQueuePool::Resize(int count)
{
    if (count < 0) count = 0;
    std::vector<BufferQueue*> dropped;
    size_t have;
    {
        HostLock lock(m_lock);
        // Emptied first so that it keeps no pointer to a queue about to be deleted. It is refilled
        // below with everything in m_queues, which presumes that no queue is in use during a
        // resize.
        m_free.clear();
        while (m_queues.size() > size_t(count)) {
            dropped.push_back(m_queues.back());
            m_queues.pop_back();
        }
        have = m_queues.size();
    }
    // Buffers are made and deleted outside the pool's lock (see Acquire).
    for (BufferQueue* q : dropped) delete q;
    std::vector<BufferQueue*> added;
    for (size_t i = have; i < size_t(count); ++i) added.push_back(new BufferQueue(this));
    HostLock lock(m_lock);
    for (BufferQueue* q : added) m_queues.push_back(q);
    for (BufferQueue* q : m_queues) m_free.push_back(q);
}

int BufferQueuePool::SizeForVoices(int voices)
{
    // 64 voices give 32 queues and 100 give 50. Below 64 the result is capped at 32, so 63 gives
    // 32 and 20 gives 20.
    if (voices >= 64) return voices / 2;
    return std::min(voices, 32);
}

size_t BufferQueuePool::Count()
{
    HostLock lock(m_lock);
    return m_queues.size();
}

size_t BufferQueuePool::FreeCount()
{
    HostLock lock(m_lock);
    return m_free.size();
}
