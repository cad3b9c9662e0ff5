// Interim clock; the full clock and sleeping code replaces it.
#include "Files/Host/Timing.h"
#include "Platform/MemoryManager.h"
#include <cstdlib>
#include <ctime>

uint32_t Crc32_Table[256];
static int64_t s_base;
static int s_margin = 10;

static int64_t rawMicros()
{
    timespec ts; clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
void Timing_Init() { s_base = rawMicros(); }
int64_t Timing_Now() { return rawMicros() - s_base; }
void Timing_Sleep(int64_t us, bool)
{
    if (us <= 0) return;
    if (us > 3000000) us = 3000000;
    timespec ts{ time_t(us / 1000000), long(us % 1000000) * 1000 };
    nanosleep(&ts, nullptr);
}
int Timing_GetSleepMargin() { return s_margin; }
void Timing_SetSleepMargin(int ms) { s_margin = ms; }
char* Environment_GetVariable(const char* name)
{
    const char* v = std::getenv(name);
    return v ? MemoryManager_StrDup(v) : nullptr;
}
void Crc32_BuildTable()
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        Crc32_Table[i] = c;
    }
}
