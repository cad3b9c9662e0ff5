// The runtime's monotonic clock in microseconds, sleeping, environment
// lookup and the CRC-32 table.
#pragma once
#include <cstddef>
#include <cstdint>

// Takes the clock base; run by the runtime initialisation of each start-up
// pass, so the clock reads about 0 right after it.
void    Timing_Init();
// Microseconds since the clock base. Monotonic; any thread.
int64_t Timing_Now();
// Sleeps `microseconds` (nothing for 0 or less, at most 3 seconds). Plain mode
// is one timed wait; precise mode waits all but the sleep margin, then spins on
// the clock up to the deadline.
void    Timing_Sleep(int64_t microseconds, bool precise);
int     Timing_GetSleepMargin();               // whole milliseconds, initially 10
void    Timing_SetSleepMargin(int milliseconds);

// A new UTF-8 text from the memory manager (caller frees), or null when unset.
// A variable set to the empty text gives an empty text.
char* Environment_GetVariable(const char* utf8Name);

// The reflected CRC-32 table of IEEE 802.3 (polynomial 0xEDB88320, as zlib's
// crc32). Its entries are fixed when the program is built, so readers never
// race with the builder; Crc32_BuildTable only marks it built.
void Crc32_BuildTable();
bool Crc32_TableBuilt();
extern const uint32_t (&Crc32_Table)[256];
// The usual update loop over the table: start with crc 0, feed the bytes in
// any number of pieces; the result equals zlib's crc32 of the whole.
uint32_t Crc32_Checksum(uint32_t crc, const void* data, size_t length);
