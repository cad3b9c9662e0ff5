// The runtime's side of audio: the host entries handed to the audio
// library, its start-up inside the game's preparation, the handling of its
// result codes, and the module record that ticks and quits it.
#pragma once
#include "Files/Host/Host.h"
#include "QVAL/src/QVAL.h"

#include <cstdint>

const ModuleRecord& Audio_Module();

// 0 not started, 1 running, 2 quit.
int Audio_State();
// Installs the host tables and starts the library (unless "-noaudio").
void Audio_Init();
// Stops the library when it runs: the device closes and its threads end
// before the call returns. Later calls are refused by the guard.
void Audio_Quit();
// Returns the code unchanged after reporting a failure.
int Audio_CheckResult(int code);
void Audio_ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Audio_SetThrowOnError(bool on);
// Whether the output device is available; false (with a warning) while the
// library is not running.
bool Audio_EngineIsAvailable();

// The host entries.
void* AudioHost_Alloc(uint64_t size);
void* AudioHost_AllocAligned(uint32_t alignment, uint64_t size);
void AudioHost_Free(void* block);
int AudioHost_FileOpen(const char* utf8Path, void* user, QVAL_FileOpened onOpened, QVAL_FileFailed onFailed);
int AudioHost_FileClose(void* file);
uint64_t AudioHost_FileRead(void* destination, uint64_t size, uint64_t count, void* file);
int AudioHost_FileSeek(void* file, int32_t offset, int origin);
int32_t AudioHost_FileTell(void* file);
void AudioHost_Log(int level, const char* text);
void* AudioHost_MutexCreate();
void AudioHost_MutexDestroy(void* mutex);
void AudioHost_MutexLock(void* mutex);
void AudioHost_MutexUnlock(void* mutex);
void AudioHost_ThreadCreate(void** outHandle, QVAL_ThreadMain function, void* argument);
void AudioHost_ThreadJoin(void* handle);
void AudioHost_Sleep(int milliseconds);
bool AudioHost_ThreadStopRequested(void* handle);
