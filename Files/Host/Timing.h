// The runtime's monotonic clock in microseconds, sleeping, environment
// lookup and the CRC-32 table.
#pragma once
#include <cstdint>

void    Timing_Init();                         // takes the clock base (each start-up pass)
int64_t Timing_Now();                          // microseconds since the clock base
void    Timing_Sleep(int64_t microseconds, bool precise);
int     Timing_GetSleepMargin();               // whole milliseconds, initially 10
void    Timing_SetSleepMargin(int milliseconds);

// A new UTF-8 text from the memory manager (caller frees), or null when unset.
char* Environment_GetVariable(const char* utf8Name);

void            Crc32_BuildTable();
extern uint32_t Crc32_Table[256];
