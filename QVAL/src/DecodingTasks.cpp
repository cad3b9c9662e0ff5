// Decoding tasks and their four workers.
#include "QVAL/src/DecodingTasks.h"

#include "QVAL/src/Engine.h"
#include "QVAL/src/LibraryState.h"

#include <chrono>

// Picks the stream by where the sound's data lies, ties the queue to the voice's source and posts
// the voice's settings as messages. Nothing is opened here: the task opens its stream on its first
// Step and applies the messages once the stream is open. Returns null if no queue can be had.
std::unique_ptr<DecodingTask> DecodingTask::Create(SoundAsset* asset, AudioNoise* voice)
{
    BufferQueue* queue = LibraryState_AcquireBufferQueue();
    if (!queue) return nullptr;
    queue->NameBuffers(asset->name.c_str());
    std::unique_ptr<CompressedAudioStream> stream;
    if (!asset->streamed) stream = std::make_unique<VorbisMemoryStream>(asset->compressedData, asset->compressedLength);
    else if (asset->compressed) stream = std::make_unique<VorbisFileStream>(asset->streamPath.c_str());
    else stream = std::make_unique<WavFileStream>(asset->streamPath.c_str());
    auto task = std::make_unique<DecodingTask>(std::move(stream), queue, voice->voiceId);
    qvalSourcep(voice->Source(), AL_SOURCE_BUFFER_QUEUE, queue);
    task->Post({0, voice->looping ? 1.0 : 0.0});
    task->Post({1, voice->loopStart});
    task->Post({2, voice->loopEnd});
    // An offset of exactly -1 means the voice has none of its own, so the asset's start position
    // is used if it is above 0. An offset of 2.5 posts a seek to 2.5; an offset of 0 posts none
    // and decoding starts at the beginning.
    if (voice->startOffset == -1.0f && asset->startPosition > 0) task->Post({3, double(asset->startPosition)});
    else if (voice->startOffset > 0) task->Post({3, double(voice->startOffset)});
    return task;
}

DecodingTask::DecodingTask(std::unique_ptr<CompressedAudioStream> stream, BufferQueue* queue, uint32_t voiceId)
    : m_stream(std::move(stream)), m_queue(queue), m_voiceId(voiceId)
{
}

void DecodingTask::apply(const DecodingTaskMessage& m)
{
    switch (m.kind) {
    case 0: m_stream->SetLooping(m.value != 0.0); break;
    case 1: m_stream->SetLoopStartTime(m.value); break;
    case 2: m_stream->SetLoopEndTime(m.value); break;
    case 3: m_stream->Seek(m.value); break;
    case 4: m_stream->Close(); break;
    default: break;
    }
}

// The states are tested one after another, not as alternatives, so a stream that opens at once
// goes from new to running and fills blocks in the same pass. One that is still opening is looked
// at again on the next pass.
bool DecodingTask::Step()
{
    if (m_state == kTaskNew) {
        m_state = kTaskStarting;
        m_stream->Open();
    }
    if (m_state == kTaskStarting) {
        // A stream that has already ended counts as opened, so that update can raise the end flag
        // for it.
        if (m_stream->GetState() == kStreamReady || m_stream->GetState() == kStreamEnded) {
            m_state = kTaskRunning;
        } else if (m_stream->GetState() == kStreamFailed) {
            m_queue->SetFlags(kQueueFinished);
            m_state = kTaskFailed;
        }
    }
    if (m_state == kTaskRunning) update();
    return m_state == kTaskFinished || m_state == kTaskFailed;
}

void DecodingTask::update()
{
    // Messages wait, in order, until the stream is open. A stop message closes it, which ends this
    // loop and leaves later messages unapplied.
    while (!m_messages.empty() && m_stream->IsOpen()) {
        apply(m_messages.front());
        m_messages.pop_front();
    }
    // The source no longer wants data. Closing leads to the closed case below, whose finished bit
    // completes the pair and sends the queue back to the pool.
    if (m_stream->IsOpen() && (m_queue->GetFlags() & kQueueReleased)) m_stream->Close();
    switch (m_stream->GetState()) {
    case kStreamClosed:
        m_queue->SetFlags(kQueueFinished);
        m_state = kTaskFinished;
        return;
    case kStreamReady:
        // A seek can make an ended stream ready again, so an end flag from an earlier pass must go
        // before new blocks arrive.
        m_queue->ClearEndFlag();
        for (;;) {
            SampleBlock* block = m_queue->AcquireFreeBlock();
            // The usual way out: both blocks are full and waiting, or the queue is finished or
            // released.
            if (!block) return;
            m_stream->Decode(block);
            switch (m_stream->GetState()) {
            case kStreamReady:
                m_queue->ClearEndFlag();
                m_queue->SubmitBlock(block);
                continue;
            case kStreamEnded:
                // The last block is often only partly filled and is still played; an empty one
                // goes back. The end flag is raised after the block is queued, so whoever sees the
                // flag can already find the last data.
                if (block->UsedBytes() < 1) m_queue->ReturnBlock(block);
                else m_queue->SubmitBlock(block);
                m_queue->SetFlags(kQueueEndOfData);
                return;
            case kStreamFailed:
                // The block goes back before the finished bit is set, because setting that bit may
                // pass the queue to the pool and on to another voice.
                m_queue->ReturnBlock(block);
                m_queue->SetFlags(kQueueFinished);
                m_state = kTaskFailed;
                return;
            default:
                // Closed or reopening: the block is not wanted.
                m_queue->ReturnBlock(block);
                return;
            }
        }
    case kStreamEnded: m_queue->SetFlags(kQueueEndOfData); return;
    case kStreamFailed:
        m_queue->SetFlags(kQueueFinished);
        m_state = kTaskFailed;
        return;
    default: return;
    }
}

// ---- workers ----
namespace {
int workerMain(void* argument)
{
    auto* w = static_cast<DecodingWorker*>(argument);
    while (!w->thread.StopRequested() && !w->manager->Stopping()) {
        const auto t0 = std::chrono::steady_clock::now();
        w->Step();
        // The period counts from the start of the pass: a pass of 5 ms leaves 11 ms of sleep, and
        // one of more than 16 ms leaves none.
        const auto deadline = t0 + std::chrono::milliseconds(16);
        std::unique_lock<std::mutex> lock(w->manager->sleepLock);
        // The loop guards against spurious wake-ups. The stop flag is tested with sleepLock held,
        // the lock under which ClearWorkers sets it, so its notification cannot slip in between
        // test and wait.
        while (std::chrono::steady_clock::now() < deadline && !w->thread.StopRequested() && !w->manager->Stopping())
            w->manager->wake.wait_until(lock, deadline);
    }
    return 0;
}
} // namespace

DecodingWorker::DecodingWorker(DecoderManager* m) : manager(m)
{
    // Started in the body, when all members are built, since the new thread uses the lists and the
    // manager pointer at once.
    if (m->Threaded()) thread.Create(workerMain, this);
}

DecodingWorker::~DecodingWorker()
{
    // Must come before the members are destroyed, as the thread may still be stepping the tasks.
    thread.Join();
}

void DecodingWorker::Step()
{
    {
        HostLock l(lock);
        // New tasks are taken in before the inbox is read, so a message posted right after AddTask
        // finds its task.
        tasks.splice(tasks.end(), incoming);
        for (auto& [voiceId, message] : inbox) {
            for (auto& t : tasks) {
                if (t->VoiceId() == voiceId) {
                    t->Post(message);
                    break;
                }
            }
        }
        inbox.clear();
    }
    // Tasks are stepped without the lock, so slow decoding does not block callers. That works
    // because the list is changed only by the worker's own Step, and then under the lock.
    for (auto it = tasks.begin(); it != tasks.end();) {
        if ((*it)->Step()) {
            HostLock l(lock);
            // Fetched before the splice, after which the iterator belongs to the finished list.
            auto next = std::next(it);
            finished.splice(finished.end(), tasks, it);
            it = next;
        } else {
            ++it;
        }
    }
}

DecoderManager::DecoderManager(bool threaded) : m_threaded(threaded) { MakeWorkers(); }

DecoderManager::~DecoderManager() { ClearWorkers(); }

void DecoderManager::MakeWorkers()
{
    for (auto& w : m_workers)
        if (!w) w = std::make_unique<DecodingWorker>(this);
}

void DecoderManager::ClearWorkers()
{
    {
        std::lock_guard<std::mutex> hold(sleepLock);
        // Lets all workers leave their sleep together instead of one by one as each is joined. It
        // is cleared again at the end so that workers made later will run. MakeWorkers has to be
        // called before tasks are added again.
        m_stopping.store(true, std::memory_order_release);
    }
    wake.notify_all();
    for (auto& w : m_workers) w.reset();
    m_stopping.store(false, std::memory_order_release);
}

void DecoderManager::AddTask(std::unique_ptr<DecodingTask> task)
{
    if (!task) return;
    int best = 0;
    size_t bestLoad = SIZE_MAX;
    for (int i = 0; i < 4; ++i) {
        HostLock l(m_workers[i]->lock);
        const size_t load = m_workers[i]->incoming.size() + m_workers[i]->tasks.size();
        // Ties go to the lower index: loads of 3, 1, 1 and 2 pick worker 1. The lock is dropped
        // before the task is added, so the load may have changed by then, which affects only the
        // balance.
        if (load < bestLoad) {
            bestLoad = load;
            best = i;
        }
    }
    HostLock l(m_workers[best]->lock);
    m_workers[best]->incoming.push_back(std::move(task));
}

void DecoderManager::PostMessage(uint32_t voiceId, const DecodingTaskMessage& message)
{
    auto has = [voiceId](const std::list<std::unique_ptr<DecodingTask>>& list) {
        for (auto& t : list)
            if (t->VoiceId() == voiceId) return true;
        return false;
    };
    for (auto& w : m_workers) {
        bool finished = false;
        {
            HostLock l(w->lock);
            if (has(w->tasks) || has(w->incoming)) {
                // Left in the inbox instead of being posted to the task, because the worker uses
                // the task's own message list without the lock.
                w->inbox.emplace_back(voiceId, message);
                return;
            }
            finished = has(w->finished);
        }
        if (finished) {
            QVAL_Log(3, "Warning: Message for sound with id %d was rejected as it has finished and is waiting to "
                        "deinitialise\n", int(voiceId));
            return;
        }
    }
    QVAL_Log(2, "Error: Could not find decoding task for sound with id %d\n", int(voiceId));
}

void DecoderManager::CollectFinished(std::list<std::unique_ptr<DecodingTask>>& out)
{
    for (auto& w : m_workers) {
        HostLock l(w->lock);
        // Ownership moves to the caller, who can then destroy the tasks without holding up a
        // worker.
        out.splice(out.end(), w->finished);
    }
}

void DecoderManager::StepAll()
{
    for (auto& w : m_workers) w->Step();
}
