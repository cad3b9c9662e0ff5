/*
 * Runs callbacks on a set of worker threads, with one further ring that the main thread drains.
 * JobManager::AddJob picks a ring and JobWorker::Push queues the job there, starting or waking the
 * thread if needed; the thread then repeats Step, which runs a job or goes idle. Token counts,
 * shared by the workers under m_tokenLock, decide when a job with dependencies may run. Locks are
 * taken in the order wait record, worker lock, token lock, and callbacks run with none of these
 * held by the worker.
 */
#include "Files/Host/Jobs.h"

#include "Files/Host/Log.h"
#include "Files/Host/Timing.h"
#include "Platform/MemoryManager.h"
#include "Platform/OS/ProcessServices.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

JobManager* g_pJobManager = nullptr;

namespace {
// Shared by all rings, so ids do not repeat between workers or managers.
std::atomic<int64_t> s_nextJobId{0};

void defaultErrorHook(const char* text) { DebugConsole.Output("%s", text); }
std::atomic<JobErrorHook> s_errorHook{defaultErrorHook};

// Formats with one or two numbers; a format with a single %d ignores b. The hook may not return
// normally, so call this with no lock held.
void raiseError(const char* format, int32_t a, int32_t b = 0)
{
    char text[256];
    std::snprintf(text, sizeof text, format, a, b);
    s_errorHook.load()(text);
}

// An idle worker ends its thread after this long without work.
constexpr int64_t kIdleLimitMicros = 9999999;
// An idle worker sleeps at most this long at a time.
constexpr int64_t kIdleSleepMicros = 10000000;
// A worker whose queued jobs all wait for tokens backs off this long.
constexpr int64_t kBlockedBackoffMicros = 250;

// The stop request is looked at between steps, so a job already running finishes first. Stopped is
// stored last, which tells Push and ReapIfStopped that the thread needs no more locks and can be
// joined.
int workerThreadMain(void* argument)
{
    CThread* self = static_cast<CThread*>(argument);
    JobWorker* worker = static_cast<JobWorker*>(self->userData);
    while (!Thread_StopRequested(self)) worker->Step();
    worker->state.store(JobWorker::Stopped);
    return 0;
}

void freeJob(Job* job)
{
    if (job->dependencies) MemMgr_Free(job->dependencies);
    MemMgr_Free(job);
}
} // namespace

void JobManager_SetHooks(const JobManagerHooks* hooks)
{
    s_errorHook.store(hooks && hooks->error ? hooks->error : defaultErrorHook);
}

// ---------------------------------------------------------------- token map

TaskTokenMap::TaskTokenMap() : m_capacity(8), m_size(0)
{
    // Zeroed entries have hash 0 and so count as empty. The capacity must stay a power of two,
    // since slots are found by masking.
    m_entries = static_cast<Entry*>(std::calloc(size_t(m_capacity), sizeof(Entry)));
}

TaskTokenMap::~TaskTokenMap() { std::free(m_entries); }

// The returned pointer leads into the table, so it is good only until the next Insert or Remove,
// and JobManager uses it under m_tokenLock. The probe ends because Insert keeps part of the slots
// empty.
int32_t* TaskTokenMap::Find(int32_t key)
{
    uint32_t hash = Hash(key);
    // 0 marks an empty slot, so a key that hashes to 0 is filed under 1. Insert must make the same
    // change.
    if (hash == 0) hash = 1;
    const uint32_t mask = uint32_t(m_capacity - 1);
    uint32_t slot = hash & mask;
    for (uint32_t dist = 0;; ++dist) {
        Entry& e = m_entries[slot];
        if (e.hash == 0) return nullptr;
        // Robin Hood order: an entry closer to its home than we are to ours
        // means the key is not in the map.
        if (((slot - (e.hash & mask)) & mask) < dist) return nullptr;
        if (e.hash == hash && e.key == key) return &e.count;
        slot = (slot + 1) & mask;
    }
}

void TaskTokenMap::Grow()
{
    Entry* old = m_entries;
    const int32_t oldCapacity = m_capacity;
    m_capacity *= 2;
    m_entries = static_cast<Entry*>(std::calloc(size_t(m_capacity), sizeof(Entry)));
    // Insert counts the entries again as it places them for the new mask.
    m_size = 0;
    for (int32_t i = 0; i < oldCapacity; ++i)
        if (old[i].hash) Insert(old[i].key, old[i].count);
    std::free(old);
}

void TaskTokenMap::Insert(int32_t key, int32_t count)
{
    // A key already present just gets the new count, so no key is stored twice.
    if (int32_t* existing = Find(key)) {
        *existing = count;
        return;
    }
    // Keeps the table at most 70% full: with 8 slots the sixth key doubles it to 16. This comes
    // before the mask is worked out, because growing changes it.
    if ((m_size + 1) * 10 > m_capacity * 7) Grow();
    uint32_t hash = Hash(key);
    if (hash == 0) hash = 1;
    const uint32_t mask = uint32_t(m_capacity - 1);
    Entry carry{count, key, hash};
    uint32_t slot = hash & mask;
    for (uint32_t dist = 0;; ++dist) {
        Entry& e = m_entries[slot];
        if (e.hash == 0) {
            e = carry;
            ++m_size;
            return;
        }
        const uint32_t theirs = (slot - (e.hash & mask)) & mask;
        // The entry further from its home takes the slot and the other moves on. In 8 slots keys 0
        // and 8 both belong in slot 1 and key 1 in slot 2; inserting 0, 1, 8 puts 8 in slot 2 and
        // pushes 1 to slot 3.
        if (theirs < dist) {
            Entry t = e;
            e = carry;
            carry = t;
            dist = theirs;
        }
        slot = (slot + 1) & mask;
    }
}

// Closes the gap by moving later entries back one slot, until an empty slot or an entry already at
// its home. A plain hole would make Find stop early. If slots 1 to 3 hold keys 0, 8 and 1,
// removing 0 moves 8 to slot 1 and 1 to slot 2, then clears slot 3.
bool TaskTokenMap::Remove(int32_t key)
{
    int32_t* found = Find(key);
    if (!found) return false;
    const uint32_t mask = uint32_t(m_capacity - 1);
    uint32_t slot = uint32_t(reinterpret_cast<Entry*>(found) - m_entries);
    for (;;) {
        const uint32_t next = (slot + 1) & mask;
        Entry& n = m_entries[next];
        if (n.hash == 0 || ((next - (n.hash & mask)) & mask) == 0) break;
        m_entries[slot] = n;
        slot = next;
    }
    m_entries[slot] = Entry{0, 0, 0};
    --m_size;
    return true;
}

// ---------------------------------------------------------------- workers

JobWorker::JobWorker(JobManager* manager, int32_t idx, bool isThreaded)
    : threaded(isThreaded), index(idx), m_manager(manager)
{
    ring = static_cast<Job**>(MemMgr_Alloc(sizeof(Job*) * size_t(capacity)));
}

JobWorker::~JobWorker()
{
    // The thread must be gone before the ring is emptied and freed. Jobs still queued are freed
    // without being run.
    StopAndJoin();
    while (jobCount.load() > 0) {
        freeJob(ring[head]);
        head = (head + 1) % capacity;
        jobCount.fetch_sub(1);
    }
    MemMgr_Free(ring);
}

// Push calls this while already holding the wait record, which works because its mutex is
// recursive. Clearing the waiting flag with an exchange means one notification per sleep.
void JobWorker::Wake()
{
    CThread* t = thread.load();
    if (!t) return;
    waitRecord.Enter();
    if (t->waiting.exchange(false)) waitRecord.condition.notify_all();
    waitRecord.Leave();
}

// Queues one job and returns its id, or -1 without a callback or memory. For a threaded worker it
// also sees to the thread: a stopped one is joined and replaced, a missing one started, an idle
// one woken.
int64_t JobWorker::Push(JobCallback callback, void* userData, int32_t token, const int32_t* dependencies, int32_t count)
{
    if (!callback) return -1;
    Job* job = static_cast<Job*>(MemMgr_Alloc(sizeof(Job)));
    if (!job) return -1;
    job->id = s_nextJobId.fetch_add(1);
    job->callback = callback;
    job->userData = userData;
    job->token = -1;
    if (token >= 0) {
        job->token = token;
        // The reference is taken before the job is queued, so the creator can drop its own as soon
        // as the push returns without the token vanishing.
        m_manager->AcquireTaskToken(token);
    }
    if (dependencies && count > 0) {
        job->dependencies = static_cast<int32_t*>(MemMgr_AllocNoClear(sizeof(int32_t) * size_t(count)));
        if (job->dependencies) {
            std::memcpy(job->dependencies, dependencies, sizeof(int32_t) * size_t(count));
            job->dependencyCount = count;
        }
    }
    // The job may run and be freed as soon as it is queued.
    const int64_t id = job->id;

    if (threaded) {
        while (state.load() == Stopping) std::this_thread::yield();
        // Held from before the state is looked at until after the wake-up,
        // so the worker cannot decide to sleep in between.
        waitRecord.Enter();
    }
    {
        std::lock_guard<std::mutex> g(lock);
        // One slot always stays free, so head equal to tail can only mean an empty ring; RunOne's
        // scan relies on that.
        if (jobCount.load() >= capacity - 1) {
            const int32_t oldCapacity = capacity;
            const int32_t newCapacity = oldCapacity ? oldCapacity * 2 : 2;
            Job** grown = static_cast<Job**>(MemMgr_Realloc(ring, sizeof(Job*) * size_t(newCapacity)));
            if (!grown) {
                // Out of memory: the job cannot be queued.
                if (threaded) waitRecord.Leave();
                if (job->token >= 0) m_manager->ReleaseTaskToken(job->token);
                freeJob(job);
                return -1;
            }
            ring = grown;
            capacity = newCapacity;
            for (int32_t i = oldCapacity; i < newCapacity; ++i) ring[i] = nullptr;
            if (tail < head) {
                // Unwrap: the part at the front moves to just after the old end.
                for (int32_t i = 0; i < tail; ++i) {
                    ring[oldCapacity + i] = ring[i];
                    ring[i] = nullptr;
                }
                // With capacity 8, head 5 and tail 4, the jobs in slots 0 to 3 move to 8 to 11 and
                // tail becomes 12, so the order is kept.
                tail += oldCapacity;
            }
        }
        ring[tail] = job;
        tail = (tail + 1) % capacity;
        const int32_t n = jobCount.fetch_add(1) + 1;
        if (n > highWater) highWater = n;

        if (threaded) {
            int32_t s = state.load();
            // The old thread has left its loop, so joining it here cannot block on the locks this
            // push holds. The state then falls through to the start below.
            if (s == Stopped) {
                if (CThread* t = thread.exchange(nullptr)) {
                    Thread_Join(t);
                    Thread_Destroy(t);
                }
                state.store(NotStarted);
                s = NotStarted;
            }
            if (s == NotStarted) {
                if (CThread* t = thread.exchange(nullptr)) {
                    DebugConsole.Output("Job worker thread %d being restarted incorrectly\n", index);
                    Thread_Signal(t);
                    Thread_Join(t);
                    Thread_Destroy(t);
                }
                CThread* t = new CThread;
                Thread_Construct(t);
                // Stored before the start, because Step takes a null thread to mean the
                // main-thread ring and would not sleep.
                thread.store(t);
                if (Thread_Start(t, workerThreadMain, this, &waitRecord)) {
                    state.store(Running);
                } else {
                    // Stays not started; the next push tries again.
                    thread.store(nullptr);
                    Thread_Destroy(t);
                }
            } else if (s == Idle) {
                Wake();
            }
        }
    }
    if (threaded) waitRecord.Leave();
    return id;
}

// Takes the first job from head whose dependency tokens are all gone. The callback runs after the
// lock is released, so it can queue further jobs, even on this same worker.
bool JobWorker::RunOne()
{
    if (jobCount.load() == 0) return true;
    Job* job = nullptr;
    {
        std::lock_guard<std::mutex> g(lock);
        for (int32_t i = head; i != tail; i = (i + 1) % capacity) {
            Job* candidate = ring[i];
            bool runnable = true;
            if (candidate->dependencies && candidate->dependencyCount > 0) {
                std::lock_guard<std::mutex> tg(m_manager->m_tokenLock);
                for (int32_t d = 0; d < candidate->dependencyCount && runnable; ++d)
                    if (m_manager->m_tokens.Find(candidate->dependencies[d])) runnable = false;
            }
            if (!runnable) continue;
            // The blocked head job fills the gap, which keeps the ring contiguous but changes the
            // order: with A and B blocked and C runnable, C is taken and B, A remain.
            if (i != head) ring[i] = ring[head];
            ring[head] = nullptr;
            head = (head + 1) % capacity;
            // Lowered before the callback runs, so jobCount covers waiting jobs only, not the
            // running one.
            jobCount.fetch_sub(1);
            job = candidate;
            break;
        }
    }
    if (!job) return false;
    currentJob.store(job->id);
    job->callback(job->userData);
    // Released only after the callback returns, so jobs that depend on this token cannot start
    // while this one is still working.
    if (job->token >= 0) m_manager->ReleaseTaskToken(job->token);
    currentJob.store(-1);
    freeJob(job);
    return true;
}

// With jobs queued it tries one and returns. With none, the first pass marks the worker Idle and
// notes the time, then sleeps; a later pass that still finds nothing after the limit ends the
// thread. On the main-thread ring, which has no thread, it never sleeps.
void JobWorker::Step()
{
    if (jobCount.load() > 0) {
        state.store(Running);
        // Releasing a token wakes nobody, so a worker with only blocked jobs polls for it at this
        // interval.
        if (!RunOne() && thread.load()) Timing_Sleep(kBlockedBackoffMicros, false);
        return;
    }
    CThread* t = thread.load();
    std::unique_lock<std::recursive_mutex> held(waitRecord.lock, std::defer_lock);
    if (t) {
        held.lock();
        // The mutex is locked directly rather than through Enter, so depth is kept by hand and
        // each way out below must lower it again.
        ++waitRecord.depth;
    }
    {
        std::lock_guard<std::mutex> g(lock);
        if (jobCount.load() == 0) {
            const int64_t now = Timing_Now();
            if (state.load() != Idle) {
                idleSince = now;
                state.store(Idle);
            } else if (now - idleSince > kIdleLimitMicros && t) {
                // Stopping is set under both locks, with the ring seen empty. Signalling its own
                // thread ends the loop in workerThreadMain, which then stores Stopped.
                state.store(Stopping);
                Thread_Signal(t);
                --waitRecord.depth;
                return;   // lock guards release the worker lock and the wait record
            }
        }
    }
    if (!t) return;
    if (state.load() != Idle || Thread_StopRequested(t)) {
        --waitRecord.depth;
        return;
    }
    Thread_WaitHeld(t, held, kIdleSleepMicros);
    --waitRecord.depth;
}

// Frees a finished thread without waiting for the next push. It takes the wait record and then the
// lock, as Push does, so the two cannot both join the same thread.
void JobWorker::ReapIfStopped()
{
    waitRecord.Enter();
    {
        std::lock_guard<std::mutex> g(lock);
        if (state.load() == Stopped) {
            if (CThread* t = thread.exchange(nullptr)) {
                Thread_Join(t);
                Thread_Destroy(t);
            }
            state.store(NotStarted);
        }
    }
    waitRecord.Leave();
}

// Queued jobs stay in the ring. The state goes back to NotStarted, so a later push would start a
// new thread.
void JobWorker::StopAndJoin()
{
    CThread* t = thread.load();
    if (!t) return;
    Thread_Signal(t);
    Thread_Join(t);
    thread.store(nullptr);
    Thread_Destroy(t);
    state.store(NotStarted);
}

// ---------------------------------------------------------------- manager

JobManager::JobManager() = default;

// All threads are stopped before the first worker is deleted, since a running job may still reach
// other workers through AddJob.
JobManager::~JobManager()
{
    Shutdown();
    for (int32_t i = 0; i < m_workerCount; ++i) delete m_workers[i];
    delete[] m_workers;
    delete m_mainRing;
}

// 8 processors give 6 workers; 1, 2 or 3 give one.
int32_t JobManager::WorkerCountFor(int logicalProcessors)
{
    const int n = logicalProcessors - 2;
    return n < 1 ? 1 : n;
}

void JobManager::Init(int workerCountOverride)
{
    m_workerCount = workerCountOverride > 0 ? workerCountOverride : WorkerCountFor(Process_LogicalProcessorCount());
    m_workers = new JobWorker*[size_t(m_workerCount)];
    for (int32_t i = 0; i < m_workerCount; ++i) m_workers[i] = new JobWorker(this, i, true);
    m_mainRing = new JobWorker(this, -1, false);
}

// Looks at up to eight workers and takes the first that is idle with an empty ring, else the
// shortest queue, the earlier one on a tie: counts 3, 1, 1 pick the second.
int64_t JobManager::AddJob(JobCallback callback, void* userData, int32_t token, const int32_t* dependencies,
                           int32_t dependencyCount, bool mainThread)
{
    if (!callback) return -1;
    if (mainThread || m_workerCount == 0) return m_mainRing->Push(callback, userData, token, dependencies, dependencyCount);
    const int32_t probes = m_workerCount < 8 ? m_workerCount : 8;
    JobWorker* best = nullptr;
    int32_t bestCount = 0;
    for (int32_t p = 0; p < probes; ++p) {
        // Up to eight workers are looked at in order. Beyond that the picks are random and may
        // repeat, which keeps the cost of a submit fixed.
        JobWorker* w = m_workers[m_workerCount > 8 ? std::rand() % m_workerCount : p];
        const int32_t count = w->jobCount.load();
        if (count == 0 && w->state.load() == JobWorker::Idle) {
            best = w;
            break;
        }
        if (!best || count < bestCount) {
            best = w;
            bestCount = count;
        }
    }
    return best->Push(callback, userData, token, dependencies, dependencyCount);
}

int32_t JobManager::CreateTaskToken()
{
    std::lock_guard<std::mutex> g(m_tokenLock);
    int32_t id = m_nextToken.load();
    if (id < 0) id = 0;
    // Ids go back to 0 after INT32_MAX and never turn negative, because Push reads a negative
    // token as none.
    m_nextToken.store(id == INT32_MAX ? 0 : id + 1);
    m_tokens.Insert(id, 1);
    return id;
}

void JobManager::AcquireTaskToken(int32_t token)
{
    {
        std::lock_guard<std::mutex> g(m_tokenLock);
        if (int32_t* count = m_tokens.Find(token)) {
            ++*count;
            return;
        }
    }
    // Reported after the lock is left: the error path may unwind.
    raiseError("JobManager::AcquireTaskToken() - token %d doesn't exist\n", token);
}

// Drops one reference. At 0 the token leaves the map, and its absence is what lets dependent jobs
// run. Errors are noted under the lock but reported after it, as in AcquireTaskToken.
void JobManager::ReleaseTaskToken(int32_t token)
{
    int32_t newCount;
    {
        std::lock_guard<std::mutex> g(m_tokenLock);
        int32_t* count = m_tokens.Find(token);
        if (!count) {
            // INT32_MIN marks an unknown token, to tell it apart from a count that fell below 0.
            newCount = INT32_MIN;
        } else {
            newCount = *count - 1;
            if (newCount == 0) {
                m_tokens.Remove(token);
                return;
            }
            if (newCount > 0) {
                *count = newCount;
                return;
            }
        }
    }
    if (newCount == INT32_MIN)
        raiseError("JobManager::ReleaseTaskToken() - token %d doesn't exist\n", token);
    else
        raiseError("JobManager::ReleaseTaskToken() - token %d has invalid refcount %d - have you missed an acquire?\n",
                   token, newCount);
}

bool JobManager::TokenExists(int32_t token)
{
    std::lock_guard<std::mutex> g(m_tokenLock);
    return m_tokens.Find(token) != nullptr;
}

int64_t JobManager::RunMainThreadJobs(int64_t budget)
{
    const int64_t deadline = Timing_Now() + budget;
    while (m_mainRing->jobCount.load() > 0) {
        m_mainRing->Step();
        // Checked after each step, so one job gets its turn even with a budget of 0, and a long
        // job can overrun. With 2000 microseconds and jobs of 900, three run and 0 is returned. If
        // all jobs are blocked, the loop keeps trying until the deadline.
        if (Timing_Now() >= deadline) break;
    }
    // One worker per call (so per frame) is checked for a thread to reap.
    if (m_workerCount > 0) m_workers[m_reapTurn++ % uint64_t(m_workerCount)]->ReapIfStopped();
    const int64_t left = deadline - Timing_Now();
    return left > 0 ? left : 0;
}

void JobManager::Shutdown()
{
    for (int32_t i = 0; i < m_workerCount; ++i) m_workers[i]->StopAndJoin();
}
