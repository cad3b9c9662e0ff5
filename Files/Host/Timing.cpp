// Clock, sleeping, environment lookup and the CRC-32 table.
#include "Files/Host/Timing.h"

#include "Platform/MemoryManager.h"
#include "Platform/OS/OS.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<int64_t> s_baseNanos{0};
std::atomic<int> s_sleepMargin{10};
std::atomic<bool> s_crcBuilt{false};

// Built at compile time from the reflected polynomial: for each byte value,
// eight steps of shift-right, xor 0xEDB88320 when the low bit was set.
struct Crc32TableData {
    uint32_t entry[256];
    constexpr Crc32TableData() : entry()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            entry[i] = c;
        }
    }
};
constexpr Crc32TableData kCrc32;

// The kernel's default timer slack (50 us) would be most of the error of a
// timed wait; each sleeping thread asks for the finest slack once.
thread_local bool t_fineSlack;

void WaitMicros(int64_t us)
{
    if (!t_fineSlack) {
        OS_SetFineTimerSlack();
        t_fineSlack = true;
    }
    OS_SleepFor(us * 1000);
}

} // namespace

const uint32_t (&Crc32_Table)[256] = kCrc32.entry;

void Timing_Init() { s_baseNanos.store(OS_MonotonicNanos(), std::memory_order_relaxed); }

int64_t Timing_Now()
{
    // Nanoseconds since the base, truncated to microseconds; 64-bit nanoseconds
    // last 292 years, so the clock never wraps in a run.
    return (OS_MonotonicNanos() - s_baseNanos.load(std::memory_order_relaxed)) / 1000;
}

void Timing_Sleep(int64_t us, bool precise)
{
    if (us <= 0) return;
    if (us > 3000000) us = 3000000;
    if (!precise) {
        WaitMicros(us);
        return;
    }
    const int64_t start = Timing_Now();
    const int64_t end = start + us;
    // A negative margin (display_set_sleep_margin takes any int32) would
    // sleep past the deadline; it counts as none.
    const int64_t margin = std::max(0, s_sleepMargin.load(std::memory_order_relaxed));
    int64_t ms = (us - margin * 1000) / 1000;
    if (ms > 0) WaitMicros(ms * 1000);
    // The spin ends at the deadline, or at once should the clock read earlier
    // than the start (a new clock base taken meanwhile).
    for (;;) {
        int64_t now = Timing_Now();
        if (now < start || now >= end) break;
        OS_SpinPause();
    }
}

int Timing_GetSleepMargin() { return s_sleepMargin.load(std::memory_order_relaxed); }
void Timing_SetSleepMargin(int milliseconds) { s_sleepMargin.store(milliseconds, std::memory_order_relaxed); }

char* Environment_GetVariable(const char* utf8Name)
{
    if (!utf8Name) return nullptr;
    const char* value = std::getenv(utf8Name);
    if (!value) return nullptr;
    size_t n = std::strlen(value);
    char* copy = static_cast<char*>(MemoryManager_AllocFlag(n + 1, __FILE__, __LINE__, true));
    if (copy) std::memcpy(copy, value, n);
    return copy;
}

void Crc32_BuildTable() { s_crcBuilt.store(true, std::memory_order_release); }
bool Crc32_TableBuilt() { return s_crcBuilt.load(std::memory_order_acquire); }

uint32_t Crc32_Checksum(uint32_t crc, const void* data, size_t length)
{
    const auto* p = static_cast<const unsigned char*>(data);
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kCrc32.entry[(crc ^ p[i]) & 0xFF];
    return ~crc;
}
