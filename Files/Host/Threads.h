// The runtime's own service threads (job workers, the collector's free
// thread, the audio host threads, the debugger poll thread).
//
// A thread is started by Thread_Start, asked to stop by Thread_Signal (which
// also wakes it from its condition-variable sleep), waited for by Thread_Join
// and freed by Thread_Destroy, which does not wait.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

typedef int (*ThreadFunction)(void* argument);

// The one lock a frame holds, from the audio tick to the end of the frame;
// the buffer callbacks handed to extensions take it too. Re-entrant.
std::recursive_mutex& Threads_FrameLock();

// Re-entrant lock with a condition variable; depth counts how often the
// current holder has entered it (raised right after entering, lowered right
// before leaving).
struct CThreadWaitRecord {
    std::recursive_mutex lock;
    std::condition_variable_any condition;
    int32_t depth = 0;

    void Enter() { lock.lock(); ++depth; }
    void Leave() { --depth; lock.unlock(); }
};

struct CThread {
    std::thread* handle = nullptr;
    uint32_t lastError = 0;
    bool stopRequested = false;           // guarded by lock
    std::atomic<bool> running{false};
    bool spare = false;
    bool passSelf = true;                  // the function receives the CThread, else the user data
    void* userData = nullptr;
    ThreadFunction function = nullptr;
    std::mutex* lock = nullptr;
    std::atomic<bool> waiting{false};      // set while asleep on the wait record's condition
    CThreadWaitRecord* wait = nullptr;
    bool ownsWait = true;                  // false when the record belongs to the thread's owner
    int exitCode = 0;
};

void Thread_Construct(CThread* thread);
// Starts the thread at Thread_Trampoline. False (lastError set) when the
// system refuses to create it. A wait record given by the caller is used
// instead of a new one and outlives the thread.
bool Thread_Start(CThread* thread, ThreadFunction function, void* userData, CThreadWaitRecord* sharedWait = nullptr);
void Thread_Signal(CThread* thread);
bool Thread_StopRequested(CThread* thread);
// Waits for the thread to end (no time-out); true when there was one to wait for.
bool Thread_Join(CThread* thread);
void Thread_Destroy(CThread* thread);
// Sleeps on the thread's wait record for at most the given time, unless
// signalled. Called by the thread itself with the wait record held once.
void Thread_WaitHeld(CThread* thread, std::unique_lock<std::recursive_mutex>& held, int64_t microseconds);
