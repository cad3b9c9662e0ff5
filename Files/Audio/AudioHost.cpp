// The host entries the runtime hands to the audio library: the memory
// manager, files, the runtime's log and warnings, recursive locks and the
// runtime's own service threads.
#include "Files/Audio/Audio.h"

#include "Files/GameData/GameData.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>

namespace {
struct AudioHostState {
    std::thread::id mainThread;   // the thread that started the library
    bool mainKnown = false;
};
AudioHostState s_host;

bool onMainThread() { return !s_host.mainKnown || std::this_thread::get_id() == s_host.mainThread; }

void allocationFailed(uint64_t size)
{
    if (onMainThread()) {
        MemoryManager_DumpUsage(nullptr, nullptr, false);
        Error_Raise("Memory allocation failed: Attempting to allocate %llu bytes\n", (unsigned long long)size);
    } else {
        // No error can be raised on an audio thread: it is shown and the call goes on.
        ReleaseConsole.Output("Memory allocation failed: Attempting to allocate %llu bytes\n", (unsigned long long)size);
    }
}

struct StartRecord {
    QVAL_ThreadMain function;
    void* argument;
};

int trampoline(void* argument)
{
    auto* start = static_cast<StartRecord*>(argument);
    const QVAL_ThreadMain fn = start->function;
    void* arg = start->argument;
    MemoryManager_Free(start);
    return fn(arg);
}
} // namespace

void AudioHost_MarkMainThread()
{
    s_host.mainThread = std::this_thread::get_id();
    s_host.mainKnown = true;
}

void* AudioHost_Alloc(uint64_t size)
{
    if (size == 0) return nullptr;
    void* block = MemoryManager_Alloc(size, __FILE__, __LINE__, true);
    if (!block) allocationFailed(size);
    return block;
}

void* AudioHost_AllocAligned(uint32_t alignment, uint64_t size)
{
    if (size == 0) return nullptr;
    // The memory manager marks a carved block (0x1234ABCD and the distance)
    // so that its free finds the real one.
    return MemoryManager_AllocAligned(size, alignment ? alignment : 1, false);
}

void AudioHost_Free(void* block) { MemoryManager_Free(block); }

int AudioHost_FileOpen(const char* path, void* user, QVAL_FileOpened onOpened, QVAL_FileFailed onFailed)
{
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return onFailed(user);
    return onOpened(f, user);
}
int AudioHost_FileClose(void* file) { return std::fclose(static_cast<FILE*>(file)); }
uint64_t AudioHost_FileRead(void* d, uint64_t size, uint64_t count, void* file)
{
    return std::fread(d, size_t(size), size_t(count), static_cast<FILE*>(file));
}
int AudioHost_FileSeek(void* file, int32_t offset, int origin)
{
    return std::fseek(static_cast<FILE*>(file), offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
}
int32_t AudioHost_FileTell(void* file) { return int32_t(std::ftell(static_cast<FILE*>(file))); }

void AudioHost_Log(int level, const char* text)
{
    if (!text) return;
    if (level == 2 || level == 3) {
        // An audio thread must not raise: it may hold the mixer's lock, and
        // the script state belongs to the main thread.
        if (onMainThread()) Error_Warn("%s", text);
        else ReleaseConsole.Output("Warning! - %s", text);
        return;
    }
    DebugConsole.Output("%s", text);
}

void* AudioHost_MutexCreate()
{
    auto* m = new (std::nothrow) std::recursive_mutex;
    if (!m) allocationFailed(sizeof(std::recursive_mutex));
    return m;
}
void AudioHost_MutexDestroy(void* m) { delete static_cast<std::recursive_mutex*>(m); }
void AudioHost_MutexLock(void* m) { static_cast<std::recursive_mutex*>(m)->lock(); }
void AudioHost_MutexUnlock(void* m) { static_cast<std::recursive_mutex*>(m)->unlock(); }

void AudioHost_ThreadCreate(void** out, QVAL_ThreadMain fn, void* arg)
{
    auto* start = static_cast<StartRecord*>(AudioHost_Alloc(sizeof(StartRecord)));
    if (!start) return;
    start->function = fn;
    start->argument = arg;
    // Thread_Destroy deletes the record.
    auto* thread = new (std::nothrow) CThread;
    if (!thread) {
        MemoryManager_Free(start);
        allocationFailed(sizeof(CThread));
        return;
    }
    Thread_Construct(thread);
    *out = thread;
    // The start routine receives the start record, not the thread.
    thread->passSelf = false;
    if (!Thread_Start(thread, trampoline, start)) MemoryManager_Free(start);
}

void AudioHost_ThreadJoin(void* handle)
{
    auto* thread = static_cast<CThread*>(handle);
    if (!thread) return;
    Thread_Signal(thread);
    Thread_Join(thread);
    Thread_Destroy(thread);
}

void AudioHost_Sleep(int milliseconds)
{
    timespec ts{milliseconds / 1000, long(milliseconds % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) != 0) {
    }
}

bool AudioHost_ThreadStopRequested(void* handle)
{
    return handle && Thread_StopRequested(static_cast<CThread*>(handle));
}
