// Short background jobs on worker threads, plus one ring that only the main
// thread runs (during the frame's pacing wait).
//
// Task tokens group jobs: the creator makes a token (count 1), every job
// submitted with it holds a reference while queued and running, and the
// creator then drops its own. A job listing tokens as dependencies runs only
// once none of them is left. Workers start on first use and end after ten
// seconds without work.
#pragma once
#include "Files/Host/Threads.h"
#include <atomic>
#include <cstdint>
#include <mutex>

typedef void (*JobCallback)(void* userData);

struct Job {
    int64_t id;
    JobCallback callback;
    void* userData;
    int32_t token;          // -1 none
    int32_t* dependencies;  // owned copy, or null
    int32_t dependencyCount;
};

class JobManager;

class JobWorker {
public:
    enum State : int32_t { NotStarted = 0, Running = 1, Idle = 2, Stopping = 3, Stopped = 4 };

    JobWorker(JobManager* manager, int32_t index, bool threaded);
    ~JobWorker();

    int64_t Push(JobCallback callback, void* userData, int32_t token, const int32_t* dependencies, int32_t count);
    // One job, or the idle bookkeeping and sleep when there is none.
    void Step();
    // True when a job ran or the ring was empty; false when every queued job
    // waits for tokens.
    bool RunOne();
    void Wake();
    // Under the wait record and lock: a stopped worker's thread is joined and freed.
    void ReapIfStopped();
    // Stops and joins the worker's thread (end of process, tests).
    void StopAndJoin();

    bool threaded;
    std::atomic<CThread*> thread{nullptr};
    Job** ring = nullptr;
    int32_t head = 0, tail = 0;
    std::atomic<int32_t> jobCount{0};
    int32_t capacity = 8;
    int32_t highWater = 0;
    int32_t index;
    std::atomic<int32_t> state{NotStarted};
    std::atomic<int64_t> currentJob{-1};
    std::mutex lock;
    int64_t idleSince = -1;
    // Lives as long as the worker, so a push never touches a freed record
    // while the worker's thread is being replaced.
    CThreadWaitRecord waitRecord;

private:
    JobManager* m_manager;
};

// Task-token counts: open addressing with Robin Hood probing and
// backward-shift deletion. hash = (id * 0x1E3779B1 + 1) with bit 31 cleared;
// a stored hash of 0 marks an empty slot.
class TaskTokenMap {
public:
    TaskTokenMap();
    ~TaskTokenMap();
    int32_t* Find(int32_t key);
    void Insert(int32_t key, int32_t count);
    bool Remove(int32_t key);
    int32_t Size() const { return m_size; }
    int32_t Capacity() const { return m_capacity; }

private:
    struct Entry { int32_t count; int32_t key; uint32_t hash; };
    static uint32_t Hash(int32_t key) { return (uint32_t(key) * 0x1E3779B1u + 1u) & 0x7FFFFFFFu; }
    void Grow();
    Entry* m_entries;
    int32_t m_capacity;
    int32_t m_size;
};

class JobManager {
public:
    JobManager();
    ~JobManager();

    // Creates the workers (logical processors - 2, at least 1; or the given
    // count when above 0) and the main-thread ring.
    void Init(int workerCountOverride = 0);
    int64_t AddJob(JobCallback callback, void* userData, int32_t token = -1,
                   const int32_t* dependencies = nullptr, int32_t dependencyCount = 0, bool mainThread = false);
    int32_t CreateTaskToken();
    void AcquireTaskToken(int32_t token);
    void ReleaseTaskToken(int32_t token);
    bool TokenExists(int32_t token);
    // Runs main-thread jobs within the budget (microseconds), reaps one
    // stopped worker, returns what is left of the budget.
    int64_t RunMainThreadJobs(int64_t budget);
    // Stops and joins every worker thread; queued jobs stay queued.
    void Shutdown();

    int32_t WorkerCount() const { return m_workerCount; }
    JobWorker* Worker(int32_t index) { return m_workers[index]; }
    JobWorker* MainThreadRing() { return m_mainRing; }

    static int32_t WorkerCountFor(int logicalProcessors);

private:
    friend class JobWorker;
    JobWorker** m_workers = nullptr;
    int32_t m_workerCount = 0;
    JobWorker* m_mainRing = nullptr;
    std::atomic<int32_t> m_nextToken{0};
    TaskTokenMap m_tokens;
    std::mutex m_tokenLock;
    uint64_t m_reapTurn = 0;
};

// The job manager of the current start-up pass (null before the first).
extern JobManager* g_pJobManager;

// The table the host entry registers: `error` is where token misuse is
// reported (the script engine's error path); null: the debug console.
typedef void (*JobErrorHook)(const char* text);
struct JobManagerHooks {
    JobErrorHook error = nullptr;
};
void JobManager_SetHooks(const JobManagerHooks* hooks);   // null: the defaults
