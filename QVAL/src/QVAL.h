// The audio library's C interface as the runtime sees it: result codes, the
// five host tables the runtime installs before start-up, the library's log,
// the output-device change flag, the mix clock and the start, tick and quit
// of the library.
#pragma once
#include <cstdarg>
#include <cstdint>

enum QVAL_Result : int {
    QVAL_OK = 0,
    QVAL_FAILED = 1,
    QVAL_NOT_INITIALISED = 2,
    QVAL_MISSING_PARAMETER = 3,
    QVAL_INVALID_STATE = 4,
    QVAL_INVALID_HANDLE = 5,
    QVAL_NOT_SOUND = 6,
    QVAL_OUT_OF_RANGE = 7,
    QVAL_NOTHING = 8,
};

// Host tables. Every entry must be present for a table to be accepted.
struct QVAL_AllocatorFunctions {
    void* (*allocate)(uint64_t size);                        // zero-filled, or null
    void* (*allocateAligned)(uint32_t alignment, uint64_t size);
    void (*free)(void* block);
};
typedef int (*QVAL_FileOpened)(void* nativeFile, void* user);
typedef int (*QVAL_FileFailed)(void* user);
struct QVAL_FileSystemFunctions {
    // Calls exactly one of the continuations before it returns and returns
    // what that call returned.
    int (*open)(const char* utf8Path, void* user, QVAL_FileOpened onOpened, QVAL_FileFailed onFailed);
    int (*close)(void* nativeFile);
    uint64_t (*read)(void* destination, uint64_t elementSize, uint64_t count, void* nativeFile);
    int (*seek)(void* nativeFile, int32_t offset, int origin);
    int32_t (*tell)(void* nativeFile);
};
struct QVAL_LoggingFunctions {
    void (*log)(int level, const char* text);
};
struct QVAL_MutexFunctions {
    void* (*create)();
    void (*destroy)(void* mutex);
    void (*lock)(void* mutex);
    void (*unlock)(void* mutex);
};
typedef int (*QVAL_ThreadMain)(void* argument);
struct QVAL_ThreadFunctions {
    void (*create)(void** outHandle, QVAL_ThreadMain function, void* argument);
    // Asks the thread to stop, waits for it and releases the handle.
    void (*join)(void* handle);
    void (*sleep)(int milliseconds);
    bool (*stopRequested)(void* handle);
};

// Null installs the library's defaults; a table with a missing entry is
// refused whole (result 3 and a last-error text).
int QVAL_SetAllocator(const QVAL_AllocatorFunctions* table);
int QVAL_SetFileSystem(const QVAL_FileSystemFunctions* table);
int QVAL_SetLogger(const QVAL_LoggingFunctions* table);
int QVAL_SetMutexFunctions(const QVAL_MutexFunctions* table);
int QVAL_SetThreadFunctions(const QVAL_ThreadFunctions* table);

// The text of the last failing call (1024 bytes at most).
const char* QVAL_GetLastError();
// Writes the last-error text (printf-style, cut at 1024 bytes) and returns code.
int QVAL_SetLastError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Levels: 1 refused queries, 2 errors, 3 warnings, 4 information, 5 trace.
void QVAL_Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The library's reach into the host tables.
void* QVAL_Alloc(uint64_t size);
void* QVAL_AllocAligned(uint32_t alignment, uint64_t size);
void QVAL_Free(void* block);

// A file opened through the host table.
struct HostFile {
    char* path;
    void* nativeFile;
};
typedef int (*QVAL_HostFileOpened)(HostFile* file, void* user);
int QVAL_FileOpen(const char* utf8Path, void* user, QVAL_HostFileOpened onOpened, QVAL_FileFailed onFailed);
int QVAL_FileClose(HostFile* file);
uint64_t QVAL_FileRead(void* destination, uint64_t elementSize, uint64_t count, HostFile* file);
int QVAL_FileSeek(HostFile* file, int32_t offset, int origin);
int32_t QVAL_FileTell(HostFile* file);

// One host mutex, owned. Re-entrant on the owning thread.
class HostMutex {
public:
    HostMutex();
    ~HostMutex();
    HostMutex(const HostMutex&) = delete;
    HostMutex& operator=(const HostMutex&) = delete;
    void Lock();
    void Unlock();

private:
    void* m_handle;
};
class HostLock {
public:
    explicit HostLock(HostMutex& m) : m_mutex(m) { m_mutex.Lock(); }
    ~HostLock() { m_mutex.Unlock(); }
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;

private:
    HostMutex& m_mutex;
};

// One host thread, owned; destroying a started holder joins it.
class HostThread {
public:
    HostThread() = default;
    ~HostThread() { Join(); }
    HostThread(HostThread&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
    HostThread& operator=(HostThread&& other) noexcept;
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;
    void Create(QVAL_ThreadMain function, void* argument);
    void Join();
    bool StopRequested() const;
    bool Empty() const { return m_handle == nullptr; }
    static void Sleep(int milliseconds);

private:
    void* m_handle = nullptr;
};

// Output-device changes: the system's notification (or the device layer)
// signals, the main thread's tick takes the change once.
void QVAL_NotifyDeviceChanged();
bool QVAL_TakeDeviceChange();
bool QVAL_IsFirstDevice();

// The steady clock in nanoseconds (CLOCK_MONOTONIC).
int64_t QVAL_NowNs();

// The mix clock: the end of the last mixed block, and the fraction of a frame
// carried between waits.
void QVAL_MixClockMark(int64_t timestampNs, uint32_t frames, uint32_t rate);
// Sleeps (1 ms at a time, host sleep) until at least `frames` frames are due
// since the base and returns how many more than that are due.
int QVAL_MixClockFramesDue(int frames, int rate);
int64_t QVAL_MixClockBase();
void QVAL_MixClockReset(int64_t base);

// Start-up, per-frame tick and shut-down of the library.
int QVAL_Init();
int QVAL_Tick();
int QVAL_Quit();
bool QVAL_IsInitialised();
// Whether the audio device is available (always, once the library runs:
// the silent device stands in for a missing one).
int QVAL_EngineIsAvailable(uint8_t* available);
// The library's tick time (ns): stamped on every source started until the next tick.
int64_t QVAL_TickTime();
