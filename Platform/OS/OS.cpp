/*
 * Wraps the Linux clock, sleep, thread and file calls behind small functions that keep no state
 * between calls. Relative sleeps are turned into absolute deadlines on the monotonic clock, so
 * both kinds of sleep share one wait loop. The thread settings act on the calling thread.
 */
#include "Platform/OS/OS.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <cerrno>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/prctl.h>

int64_t OS_MonotonicNanos()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool OS_HasSteadyCycleCounter()
{
#if defined(__x86_64__) || defined(__i386__)
    // Advanced power management leaf, EDX bit 8: the counter is invariant.
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 0x80000000 returns the highest extended leaf in EAX; the power leaf is read only if it
    // exists.
    if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000007u) return false;
    if (!__get_cpuid(0x80000007u, &a, &b, &c, &d)) return false;
    return (d >> 8) & 1u;
#else
    return false;
#endif
}

void OS_SleepUntil(int64_t deadlineNanos)
{
    // Splits into whole seconds and the remainder: 2500000000 becomes 2 s and 500000000 ns.
    timespec ts{time_t(deadlineNanos / 1000000000), long(deadlineNanos % 1000000000)};
    // An absolute deadline keeps the total right when a signal interrupts the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void OS_SleepFor(int64_t nanos)
{
    if (nanos <= 0) return;
    OS_SleepUntil(OS_MonotonicNanos() + nanos);
}

void OS_SpinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

bool OS_SetFineTimerSlack()
{
    return prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
}

void OS_SetThreadName(const char* utf8Name)
{
    // The kernel keeps 15 bytes; cut before a UTF-8 sequence that would not
    // fit whole rather than inside it.
    const char* src = utf8Name ? utf8Name : "";
    size_t n = std::strlen(src);
    if (n > 15) {
        // src[15] is the first byte dropped. If it continues a character, n backs up to that
        // character's lead byte: 14 ASCII bytes and a two-byte letter keep 14 bytes.
        n = 15;
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
    }
    char name[16];
    std::memcpy(name, src, n);
    name[n] = '\0';
    pthread_setname_np(pthread_self(), name);
}

FILE* OS_FileOpenUtf8(const char* utf8Path, const char* mode)
{
    if (!utf8Path || !mode) return nullptr;
    return std::fopen(utf8Path, mode);
}

std::string Platform_ReadMachineGuid(const char* path)
{
    std::string line;
    if (FILE* f = std::fopen(path, "rb")) {
        char chunk[256];
        // fgets returns at most 255 bytes at a time, so a longer line is gathered over several
        // rounds until its line feed or the end of the file.
        while (std::fgets(chunk, sizeof chunk, f)) {
            line += chunk;
            if (!line.empty() && line.back() == '\n') break;
        }
        std::fclose(f);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line.empty() ? "NOT SUPPORTED" : line;
}

std::string Platform_GetMachineGuid() { return Platform_ReadMachineGuid("/etc/machine-id"); }
