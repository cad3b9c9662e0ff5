// Process services of the operating system: the monotonic clock, sleeping,
// thread names, timer slack, opening files by UTF-8 path, and the machine's
// identifier.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// CLOCK_MONOTONIC in nanoseconds (never goes back, unaffected by clock changes).
int64_t OS_MonotonicNanos();
// The processor's cycle counter where it advances at one constant rate on
// every core whatever the power state (x86's invariant time-stamp counter):
// a read costs a fraction of the clock's. OS_HasSteadyCycleCounter says
// whether this machine has one. On processors without such a counter
// instruction it reads the monotonic clock in nanoseconds.
bool OS_HasSteadyCycleCounter();
inline int64_t OS_CycleCounter()
{
#if defined(__x86_64__) || defined(__i386__)
    return int64_t(__builtin_ia32_rdtsc());
#else
    return OS_MonotonicNanos();
#endif
}
// Sleeps until the monotonic clock reads `deadlineNanos` (resumes after signals).
void OS_SleepUntil(int64_t deadlineNanos);
// Sleeps for at least `nanos` nanoseconds; 0 or less returns at once.
void OS_SleepFor(int64_t nanos);
// A hint to the processor inside busy-wait loops.
void OS_SpinPause();

// Asks the kernel to wake this thread's timed waits as close to their deadline
// as it can (timer slack of 1 ns instead of the default 50 us). Per thread.
bool OS_SetFineTimerSlack();

// Names the calling thread for debuggers and `top -H` (cut to 15 bytes).
void OS_SetThreadName(const char* utf8Name);

// fopen by a UTF-8 path (the native encoding of Linux paths).
FILE* OS_FileOpenUtf8(const char* utf8Path, const char* mode);

// File attribute bits as scripts see them: 1 read-only (the owner may not
// write), 2 hidden (the name starts with '.'), 16 directory, 32 every regular
// file; 4 (system) never. 0 when nothing is there (or it is neither).
uint32_t Platform_FileAttributes(const char* utf8Path);
// Lists the folder's entries whose names match the mask ('*' any run, '?' one
// character, case-insensitive; "*.*" matches every name). Directories are
// reported only when attributes has bit 16; other entries when attributes is
// 0 or 16 or shares a bit with theirs (masked with 0x37). "." and ".." never.
typedef void (*PlatformFoundFile)(void* user, const char* name);
void Platform_FindFiles(const char* utf8Folder, const char* mask, int attributes, PlatformFoundFile found, void* user);

// The machine's identifier: the first line of /etc/machine-id, or
// "NOT SUPPORTED" when that file is missing, unreadable or empty.
std::string Platform_GetMachineGuid();
// The same read from the identifier file at path.
std::string Platform_ReadMachineGuid(const char* path);

// The kernel's version as major × 65536 + minor, from uname's release
// ("6.1.0-18-amd64" gives 6 × 65536 + 1); -1 when it cannot be read.
double Platform_GetOSVersion();
// The same read from a release text.
double Platform_OSVersionFromRelease(const char* release);

// The user's language (ISO 639) and region (ISO 3166) from the locale the
// environment names: LC_ALL, else LC_MESSAGES, else LANG (an empty variable
// counts as unset). "en_GB.UTF-8" gives "en" and "GB"; "C", "POSIX" or no
// locale gives "en" and "". Each is cut to 15 bytes and stops at anything
// but an ASCII letter or digit.
struct PlatformLocale {
    char language[16];
    char region[16];
};
PlatformLocale Platform_GetUserLocale();
// The same for one locale name (null or empty: none).
PlatformLocale Platform_LocaleFromName(const char* name);
