// The host tables, the library's defaults for each, and the library-side
// wrappers through which everything else reaches them.
#include "QVAL/src/QVAL.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <time.h>

namespace {

// ---- defaults ----
void* defaultAlloc(uint64_t size) { return std::calloc(size_t(size), 1); }
void* defaultAllocAligned(uint32_t, uint64_t size) { return std::calloc(size_t(size), 1); }
// Takes blocks from either allocation default, since both get their memory from calloc, which also
// means every block arrives zeroed.
void defaultFree(void* block) { std::free(block); }

// Exactly one of the two callbacks runs, before this returns, and its result becomes the result of
// the open. On success the open FILE is handed to onOpened and is not closed here.
int defaultOpen(const char* path, void* user, QVAL_FileOpened onOpened, QVAL_FileFailed onFailed)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) return onFailed(user);
    return onOpened(f, user);
}
int defaultClose(void* f) { return std::fclose(static_cast<FILE*>(f)); }
// The result counts whole elements, not bytes: with 22 bytes left in the file, a request for 10
// elements of 4 bytes returns 5.
uint64_t defaultRead(void* d, uint64_t size, uint64_t count, void* f)
{
    return std::fread(d, size_t(size), size_t(count), static_cast<FILE*>(f));
}
// Origin 0 seeks from the start and 1 from the current position; any other value seeks from the
// end.
int defaultSeek(void* f, int32_t offset, int origin)
{
    return std::fseek(static_cast<FILE*>(f), offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
}
int32_t defaultTell(void* f) { return int32_t(std::ftell(static_cast<FILE*>(f))); }

void defaultLog(int, const char* text)
{
    // The text goes through "%s" because it is already formatted: a percent sign in it must not be
    // read as a new conversion. The flush makes it appear at once.
    std::printf("%s", text);
    std::fflush(stdout);
}

// Recursive, so a thread that already holds the mutex can lock it again; it has to unlock as many
// times as it locked.
void* defaultMutexCreate() { return new std::recursive_mutex; }
void defaultMutexDestroy(void* m) { delete static_cast<std::recursive_mutex*>(m); }
void defaultMutexLock(void* m) { static_cast<std::recursive_mutex*>(m)->lock(); }
void defaultMutexUnlock(void* m) { static_cast<std::recursive_mutex*>(m)->unlock(); }

struct DefaultThread {
    std::thread thread;
    uint32_t id = 0;
    // Set by the joining thread and polled by the running one, hence atomic.
    std::atomic<bool> stop{false};
};
// If the thread can't be started, the slot goes back to null, the record is freed and the caller
// gets a system_error, whatever the original exception was. A null slot therefore means there is
// nothing to join.
void defaultThreadCreate(void** out, QVAL_ThreadMain fn, void* arg)
{
    auto* t = new DefaultThread;
    // The slot holds the record before the thread starts: the thread polls
    // its stop request through it from its first step.
    *out = t;
    try {
        t->thread = std::thread([fn, arg] { fn(arg); });
    } catch (...) {
        *out = nullptr;
        delete t;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
}
// Asks the thread to stop, waits for its end and frees the record. The request has to come before
// the wait: a thread that loops until told to stop would otherwise never finish. A null handle is
// ignored.
void defaultThreadJoin(void* h)
{
    auto* t = static_cast<DefaultThread*>(h);
    if (!t) return;
    t->stop.exchange(true);
    if (t->thread.joinable()) {
        // A thread waiting for its own end would hang for good, so this case throws and leaves the
        // record in place.
        if (t->thread.get_id() == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        t->thread.join();
    }
    // Only after the join: the thread polls its stop flag inside this record, and destroying a
    // std::thread that is still joinable ends the program.
    delete t;
}
void defaultSleep(int ms)
{
    // The deadline is fixed once and checked again after each wake-up, so an early wake doesn't
    // shorten the sleep. Zero or a negative time returns at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
}
bool defaultStopRequested(void* h) { return h && static_cast<DefaultThread*>(h)->stop.load(); }

// These tables are filled by position, so the order of the functions has to follow the order of
// the fields in each table type.
const QVAL_AllocatorFunctions kDefaultAllocator{defaultAlloc, defaultAllocAligned, defaultFree};
const QVAL_FileSystemFunctions kDefaultFiles{defaultOpen, defaultClose, defaultRead, defaultSeek, defaultTell};
const QVAL_LoggingFunctions kDefaultLog{defaultLog};
const QVAL_MutexFunctions kDefaultMutex{defaultMutexCreate, defaultMutexDestroy, defaultMutexLock, defaultMutexUnlock};
const QVAL_ThreadFunctions kDefaultThreads{defaultThreadCreate, defaultThreadJoin, defaultSleep, defaultStopRequested};

// The state shared by all wrappers below. The defaults are not put in by themselves: they arrive
// when a QVAL_Set function is called with null, so that call belongs before the first use of its
// table.
struct HostState {
    QVAL_AllocatorFunctions allocator{};
    QVAL_FileSystemFunctions files{};
    QVAL_LoggingFunctions log{};
    QVAL_MutexFunctions mutex{};
    QVAL_ThreadFunctions threads{};
    char lastError[1024] = {};
    std::atomic<uint32_t> changeFlag{1};   // 1: no change pending
    uint8_t firstDevice = 1;               // 1 until the first change
    // Monotonic time in nanoseconds from which QVAL_MixClockFramesDue counts frames.
    int64_t clockBase = 0;
    // The part of a frame, below 1, left over from the last count and added to the next.
    double clockCarry = 0;
};
HostState s_host;

template <typename T>
int install(T& slot, const T* table, const T& defaults, const char* missingText)
{
    // A null table is a request for the defaults, not an error.
    if (!table) {
        slot = defaults;
        return QVAL_OK;
    }
    // Every entry of a table is a function pointer.
    static_assert(sizeof(T) % sizeof(void*) == 0);
    // The table is viewed as a plain array of pointers so that one loop can check any table type.
    // The slot is written only after every entry has passed, so a table with a gap leaves the
    // previous one working.
    void* entries[sizeof(T) / sizeof(void*)];
    std::memcpy(entries, table, sizeof(T));
    for (void* e : entries)
        if (!e) return QVAL_SetLastError(QVAL_MISSING_PARAMETER, "%s", missingText);
    slot = *table;
    return QVAL_OK;
}

} // namespace

// Blocks are freed through whichever table is installed at that moment, so change it only while no
// block from the previous allocator is still in use.
int QVAL_SetAllocator(const QVAL_AllocatorFunctions* t)
{
    return install(s_host.allocator, t, kDefaultAllocator, "Required allocator function was not supplied\n");
}
int QVAL_SetFileSystem(const QVAL_FileSystemFunctions* t)
{
    return install(s_host.files, t, kDefaultFiles, "Required filesystem function was not supplied\n");
}
int QVAL_SetLogger(const QVAL_LoggingFunctions* t)
{
    return install(s_host.log, t, kDefaultLog, "Required logging function was not supplied\n");
}
// A HostMutex keeps only its handle and looks up the functions at each call. Changing the table
// while such mutexes exist would pass their handles to functions that didn't create them.
int QVAL_SetMutexFunctions(const QVAL_MutexFunctions* t)
{
    return install(s_host.mutex, t, kDefaultMutex, "Required mutex function was not supplied\n");
}
int QVAL_SetThreadFunctions(const QVAL_ThreadFunctions* t)
{
    return install(s_host.threads, t, kDefaultThreads, "Required thread function was not supplied\n");
}

// Points into the shared buffer, so the text changes with the next QVAL_SetLastError; copy it to
// keep it.
const char* QVAL_GetLastError() { return s_host.lastError; }

// Returns the code it was given, so a caller can record the text and fail in one return statement.
// Text beyond 1023 characters is cut. The arguments must not point into the last error itself,
// because the buffer is cleared before formatting.
int QVAL_SetLastError(int code, const char* format, ...)
{
    std::memset(s_host.lastError, 0, sizeof s_host.lastError);
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_host.lastError, sizeof s_host.lastError, format, args);
    va_end(args);
    return code;
}

void QVAL_Log(int level, const char* format, ...)
{
    char text[1024] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Without a logger the message is dropped. Text longer than 1023 characters has been cut by
    // now.
    if (s_host.log.log) s_host.log.log(level, text);
}

void* QVAL_Alloc(uint64_t size) { return s_host.allocator.allocate(size); }
void* QVAL_AllocAligned(uint32_t alignment, uint64_t size) { return s_host.allocator.allocateAligned(alignment, size); }
void QVAL_Free(void* block)
{
    // Null is filtered here, so a host's free function needn't handle it.
    if (block) s_host.allocator.free(block);
}

// ---- files ----
namespace {
// Carries the caller's callbacks and user pointer through the single user pointer of the host's
// open function. It lives on the stack of QVAL_FileOpen, so the host must call back before its
// open returns.
struct OpenContinuation {
    const char* path;
    void* user;
    QVAL_HostFileOpened onOpened;
    QVAL_FileFailed onFailed;
};
int wrapOpened(void* nativeFile, void* user)
{
    auto* c = static_cast<OpenContinuation*>(user);
    // The path is copied because the record outlives the caller's string. The copy comes from
    // strdup, which is why QVAL_FileClose releases it with std::free and not through the host's
    // allocator. The callback receives the record and with it the duty to close it.
    auto* f = new HostFile{strdup(c->path), nativeFile};
    return c->onOpened(f, c->user);
}
int wrapFailed(void* user)
{
    auto* c = static_cast<OpenContinuation*>(user);
    return c->onFailed(c->user);
}
} // namespace

int QVAL_FileOpen(const char* path, void* user, QVAL_HostFileOpened onOpened, QVAL_FileFailed onFailed)
{
    // Here onFailed gets the caller's own user pointer directly, as no continuation exists yet.
    if (!s_host.files.open || !path) return onFailed(user);
    OpenContinuation c{path, user, onOpened, onFailed};
    return s_host.files.open(path, &c, wrapOpened, wrapFailed);
}
int QVAL_FileClose(HostFile* file)
{
    if (!file) return -1;
    // The native handle is closed first, while the record holding it still exists; its result is
    // what the caller gets after the record is gone.
    const int r = s_host.files.close(file->nativeFile);
    std::free(file->path);
    delete file;
    return r;
}
uint64_t QVAL_FileRead(void* d, uint64_t size, uint64_t count, HostFile* file)
{
    return s_host.files.read(d, size, count, file->nativeFile);
}
int QVAL_FileSeek(HostFile* file, int32_t offset, int origin) { return s_host.files.seek(file->nativeFile, offset, origin); }
int32_t QVAL_FileTell(HostFile* file) { return s_host.files.tell(file->nativeFile); }

// ---- mutex and thread holders ----
HostMutex::HostMutex() : m_handle(s_host.mutex.create()) {}
HostMutex::~HostMutex()
{
    if (m_handle) s_host.mutex.destroy(m_handle);
}
void HostMutex::Lock() { s_host.mutex.lock(m_handle); }
void HostMutex::Unlock() { s_host.mutex.unlock(m_handle); }

// Waits for the thread this holder already has before taking over the other's. The other is left
// with null, so its own Join does nothing and the thread is joined once.
HostThread& HostThread::operator=(HostThread&& other) noexcept
{
    if (this != &other) {
        Join();
        m_handle = other.m_handle;
        other.m_handle = nullptr;
    }
    return *this;
}
void HostThread::Create(QVAL_ThreadMain function, void* argument)
{
    Join();
    m_handle = nullptr;
    // The host gets the address of the handle, not a return slot, so it can fill it in before the
    // new thread begins to run.
    s_host.threads.create(&m_handle, function, argument);
}
void HostThread::Join()
{
    if (!m_handle) return;
    // The handle stays while the thread runs: it polls its stop request through it.
    s_host.threads.join(m_handle);
    // Makes a second Join harmless and lets Create reuse the holder.
    m_handle = nullptr;
}
bool HostThread::StopRequested() const { return m_handle && s_host.threads.stopRequested(m_handle); }
void HostThread::Sleep(int milliseconds) { s_host.threads.sleep(milliseconds); }

// ---- device change and clocks ----
void QVAL_NotifyDeviceChanged()
{
    // Zero means a change is pending. Several notifications before the next take merge into one.
    s_host.changeFlag.exchange(0);
    s_host.firstDevice = 0;
}
// Reads and clears the flag in one step, so a notification that arrives just after is kept for the
// next call.
bool QVAL_TakeDeviceChange() { return s_host.changeFlag.exchange(1) == 0; }
bool QVAL_IsFirstDevice() { return s_host.firstDevice != 0; }

int64_t QVAL_NowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds are widened to 64 bits before the multiplication, which would overflow in 32 bits
    // from 3 seconds on.
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Moves the base to the moment the block runs out: 480 frames at a rate of 48000 last 10,000,000
// ns. Multiplying before dividing keeps the precision, and even the largest 32-bit frame count
// fits in 64 bits. A rate of 0 leaves the base at the timestamp.
void QVAL_MixClockMark(int64_t timestampNs, uint32_t frames, uint32_t rate)
{
    // The block's length in whole nanoseconds: a whole-second quotient would
    // make the base equal the timestamp for every block under a second.
    s_host.clockBase = timestampNs + (rate ? int64_t(uint64_t(frames) * 1000000000ull / rate) : 0);
}

int QVAL_MixClockFramesDue(int frames, int rate)
{
    if (rate <= 0) return 0;
    double due = 0;
    int whole = 0;
    for (;;) {
        due = double(QVAL_NowNs() - s_host.clockBase) / 1e9 * rate + s_host.clockCarry;
        whole = int(due);
        if (whole - frames >= 0) break;
        // The clock is read afresh on each pass, so the length of a sleep doesn't affect the
        // count.
        HostThread::Sleep(1);
    }
    s_host.clockCarry = due - whole;
    return whole - frames;
}

int64_t QVAL_MixClockBase() { return s_host.clockBase; }
void QVAL_MixClockReset(int64_t base)
{
    s_host.clockBase = base;
    // The carry belongs to the old base and would add a stray fraction to the first count from the
    // new one.
    s_host.clockCarry = 0;
}
