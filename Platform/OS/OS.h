// Process services of the operating system: the monotonic clock, sleeping,
// thread names, timer slack, and opening files by UTF-8 path.
#pragma once
#include <cstdint>
#include <cstdio>

// CLOCK_MONOTONIC in nanoseconds (never goes back, unaffected by clock changes).
int64_t OS_MonotonicNanos();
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
