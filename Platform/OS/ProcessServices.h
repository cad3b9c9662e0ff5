// Process services the host entry needs from the system: scheduling
// priorities, the timer resolution, the executable's path and the user's
// application-data folders. Every setter answers false with the system's
// error number when the system refused or has no such facility, so callers
// can take their own failure path; nothing here reports success it did not get.
#pragma once
#include <cstddef>
#include <cstdint>

enum ProcessPriorityClass {
    PROCESS_PRIORITY_NORMAL = 0,
    PROCESS_PRIORITY_ABOVE_NORMAL = 1,
    PROCESS_PRIORITY_HIGH = 2,
};

// Raises (or lowers) the whole process: every thread's nice value is set to
// the class's value (normal 0, above normal -5, high -10). Threads created
// later take the class value from Process_SetThreadPriority.
bool Process_SetPriorityClass(ProcessPriorityClass cls, uint32_t* error);
int  Process_PriorityClassNice();

// Relative thread priority of the calling thread, -2 (lowest) .. 2 (highest),
// around the process class; 0 is normal. Linux keeps a nice value per thread.
enum { THREAD_PRIORITY_LOWEST = -2, THREAD_PRIORITY_NORMAL = 0, THREAD_PRIORITY_HIGHEST = 2 };
bool Process_SetThreadPriority(int level, uint32_t* error);

// No Linux counterpart: always false with ENOSYS.
bool Process_DisablePowerThrottling(uint32_t* error);

// The multimedia task class of the calling thread: round-robin real-time
// scheduling at the lowest real-time priority, raised by the task priority
// (low, normal, high, critical: the lowest four real-time levels). The
// kernel's real-time throttling keeps a share of each core for the rest.
// Threads started by Thread_Start leave the class again.
enum { MULTIMEDIA_PRIORITY_LOW = 0, MULTIMEDIA_PRIORITY_NORMAL = 1, MULTIMEDIA_PRIORITY_HIGH = 2, MULTIMEDIA_PRIORITY_CRITICAL = 3 };
bool Process_RegisterMultimediaTask(const char* taskName, uint32_t* error);
bool Process_SetMultimediaPriority(int level, uint32_t* error);
// Back to normal time-sharing scheduling (a no-op for threads already there).
void Process_ResetThreadScheduling();

// Timer resolution in whole milliseconds. Linux timers are high resolution;
// what a requested period changes is the calling thread's timer slack, which
// a begun period sets to its minimum and an ended one restores.
void Process_GetTimerCaps(uint32_t* minPeriod, uint32_t* maxPeriod);
bool Process_BeginTimerPeriod(uint32_t periodMs);
void Process_EndTimerPeriod(uint32_t periodMs);

// Number of logical processors online (at least 1).
int Process_LogicalProcessorCount();

// Full path of the running executable (cached), "" when unknown.
const char* Process_ExecutablePath();

// The per-user application-data folder without trailing separator:
// roaming = false: $XDG_DATA_HOME, else $HOME/.local/share (local data);
// roaming = true:  $XDG_CONFIG_HOME, else $HOME/.config (roaming data).
// False when neither the variable nor $HOME is set or the text does not fit.
bool Process_UserDataFolder(bool roaming, char* out, size_t outSize);
