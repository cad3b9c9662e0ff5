#include "Files/Host/Threads.h"

#include "Platform/OS/CrashReport.h"
#include "Platform/OS/ProcessServices.h"
#include <chrono>
#include <system_error>

std::recursive_mutex& Threads_FrameLock()
{
    static std::recursive_mutex lock;
    return lock;
}

namespace {
void trampoline(CThread* thread)
{
    // New threads take the creator's scheduling (the main thread's may be
    // real-time); service threads run time-shared at the process's normal level.
    Process_ResetThreadScheduling();
    Process_SetThreadPriority(THREAD_PRIORITY_NORMAL, nullptr);
    CrashReport_ThreadStart();
    void* argument = thread->passSelf ? static_cast<void*>(thread) : thread->userData;
    thread->exitCode = thread->function(argument);
    thread->running.store(false);
}
} // namespace

void Thread_Construct(CThread* thread)
{
    thread->handle = nullptr;
    thread->lastError = 0;
    thread->stopRequested = false;
    thread->running.store(false);
    thread->spare = false;
    thread->passSelf = true;
    thread->userData = nullptr;
    thread->function = nullptr;
    thread->lock = new std::mutex;
    thread->waiting.store(false);
    thread->wait = nullptr;
    thread->ownsWait = true;
    thread->exitCode = 0;
}

bool Thread_Start(CThread* thread, ThreadFunction function, void* userData, CThreadWaitRecord* sharedWait)
{
    thread->userData = userData;
    thread->function = function;
    thread->running.store(true);
    // The wait record exists before the thread runs, so its first sleep
    // always finds it.
    if (!thread->wait) {
        thread->wait = sharedWait ? sharedWait : new CThreadWaitRecord;
        thread->ownsWait = sharedWait == nullptr;
    }
    try {
        thread->handle = new std::thread(trampoline, thread);
    } catch (const std::system_error& e) {
        thread->lastError = uint32_t(e.code().value());
        thread->running.store(false);
        return false;
    }
    return true;
}

void Thread_Signal(CThread* thread)
{
    // The request is stored before the wake-up: a thread that checks it under
    // its wait record before sleeping then either sees it or gets woken.
    {
        std::lock_guard<std::mutex> g(*thread->lock);
        thread->stopRequested = true;
    }
    if (thread->wait) {
        thread->wait->Enter();
        if (thread->waiting.exchange(false)) thread->wait->condition.notify_all();
        thread->wait->Leave();
    }
}

bool Thread_StopRequested(CThread* thread)
{
    std::lock_guard<std::mutex> g(*thread->lock);
    return thread->stopRequested;
}

bool Thread_Join(CThread* thread)
{
    if (!thread->handle || !thread->handle->joinable()) return false;
    if (thread->handle->get_id() == std::this_thread::get_id()) return false;
    thread->handle->join();
    return true;
}

void Thread_Destroy(CThread* thread)
{
    if (!thread) return;
    if (thread->handle) {
        // Closing the handle does not wait: a thread still running goes on alone.
        if (thread->handle->joinable()) thread->handle->detach();
        delete thread->handle;
    }
    if (thread->ownsWait) delete thread->wait;
    delete thread->lock;
    delete thread;
}

void Thread_WaitHeld(CThread* thread, std::unique_lock<std::recursive_mutex>& held, int64_t microseconds)
{
    thread->waiting.store(true);
    thread->wait->condition.wait_for(held, std::chrono::microseconds(microseconds));
    thread->waiting.store(false);
}
