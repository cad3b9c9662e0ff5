// Decoding tasks: one per voice of a streamed or compressed sound, owning its
// stream and feeding its buffer queue; four workers, each on its own thread
// stepping every 16 ms.
#pragma once
#include "QVAL/src/BufferQueue.h"
#include "QVAL/src/Streams.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>

struct SoundAsset;
struct AudioNoise;

struct DecodingTaskMessage {
    int32_t kind = 0;       // 0 looping, 1 loop start, 2 loop end, 3 seek, 4 stop
    double value = 0.0;
};

enum : int32_t { kTaskNew = 0, kTaskStarting = 1, kTaskRunning = 2, kTaskFinished = 3, kTaskFailed = 4 };

class DecodingTask {
public:
    static std::unique_ptr<DecodingTask> Create(SoundAsset* asset, AudioNoise* voice);
    // Over a stream and queue given directly.
    DecodingTask(std::unique_ptr<CompressedAudioStream> stream, BufferQueue* queue, uint32_t voiceId);
    ~DecodingTask() = default;

    // One worker pass; true when the task is done (finished or failed).
    bool Step();
    void Post(const DecodingTaskMessage& m) { m_messages.push_back(m); }
    uint32_t VoiceId() const { return m_voiceId; }
    int32_t State() const { return m_state; }
    const char* ErrorText() const { return m_stream ? m_stream->GetErrorText() : ""; }
    CompressedAudioStream* Stream() { return m_stream.get(); }
    BufferQueue* Queue() { return m_queue; }
    size_t PendingMessages() const { return m_messages.size(); }

private:
    void update();
    void apply(const DecodingTaskMessage& m);

    std::unique_ptr<CompressedAudioStream> m_stream;
    BufferQueue* m_queue;
    int32_t m_state = kTaskNew;
    std::deque<DecodingTaskMessage> m_messages;
    uint32_t m_voiceId;
};

class DecoderManager;

struct DecodingWorker {
    explicit DecodingWorker(DecoderManager* manager);
    ~DecodingWorker();
    void Step();

    HostThread thread;
    HostMutex lock;
    std::list<std::unique_ptr<DecodingTask>> tasks;
    std::list<std::unique_ptr<DecodingTask>> incoming;
    std::list<std::unique_ptr<DecodingTask>> finished;
    std::deque<std::pair<uint32_t, DecodingTaskMessage>> inbox;
    DecoderManager* manager;
};

class DecoderManager {
public:
    // `threaded`: each worker steps on its own thread; tests step by hand.
    explicit DecoderManager(bool threaded = true);
    ~DecoderManager();
    void AddTask(std::unique_ptr<DecodingTask> task);
    void PostMessage(uint32_t voiceId, const DecodingTaskMessage& message);
    void CollectFinished(std::list<std::unique_ptr<DecodingTask>>& out);
    void ClearWorkers();
    void MakeWorkers();
    // One pass of every worker on the caller's thread (unthreaded managers).
    void StepAll();
    DecodingWorker& Worker(int i) { return *m_workers[i]; }
    bool Threaded() const { return m_threaded; }

    std::mutex sleepLock;
    std::condition_variable wake;
    // Set (under sleepLock) while ClearWorkers ends the workers: each leaves
    // its sleep at once instead of at the end of its period.
    bool Stopping() const { return m_stopping.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_stopping{false};
    bool m_threaded;
    std::unique_ptr<DecodingWorker> m_workers[4];
};
