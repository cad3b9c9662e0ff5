// The runtime's side of audio: the host entries handed to the audio
// library, its start-up inside the game's preparation, the handling of its
// result codes, the guarded facade through which every other part of the
// runtime reaches the library, the sound chunks of the game file, the
// script-visible bus and effect structs and the audio built-ins.
#pragma once
#include "Files/Host/Host.h"
#include "QVAL/src/QVAL.h"
#include "QVAL/src/QVALApi.h"
#include "QVAL/src/Effects.h"

#include <cstdint>
#include <vector>

class CScriptObject;

const ModuleRecord& Audio_Module();

// 0 not started, 1 running, 2 quit.
int Audio_State();
// Installs the host tables and starts the library (unless "-noaudio"), then
// makes the main bus's struct.
void Audio_Init();
// Returns the code unchanged after reporting a failure.
int Audio_CheckResult(int code);
// The audio library's emitters: those in use, the highest index and the
// table's size; 0, -1 and 0 with audio off or before the library starts
// (then with the guard's warning).
void Audio_EmitterFigures(int32_t* count, int32_t* maxIndex, int32_t* allocated);
void Audio_ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Audio_SetThrowOnError(bool on);
// Whether the output device is available; false (with a warning) while the
// library is not running.
bool Audio_EngineIsAvailable();

// The chunk readers of the sound assets (SOND), audio groups (AGRP) and the
// default group's data (AUDO).
void Audio_RegisterChunkReaders();
bool Audio_ReadSoundChunk(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize);
bool Audio_ReadGroupChunk(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize);
bool Audio_ReadDataChunk(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize);

// The audio built-ins, in their registration order. In a live wallpaper the
// recording built-ins refuse.
void Sound_InitFunctions(bool wallpaperMode);

// ---- the guarded facade ----
// Every call below returns its default at once under "-noaudio", and with
// the uninitialised-call warning while the library is not running.
void Audio_Tick();
void Audio_SubTick();
// Stops the library when it runs: the device closes and its threads end
// before the call returns. Later calls are refused by the guard. Safe to
// call more than once.
void Audio_Quit();
// The play parameters' start values.
AudioPlayParams AudioPlayParams_Start();
// Fills the parameters from a struct's members (prototypes included).
AudioPlayParams AudioPlayParams_FromStruct(CScriptObject* params);
int32_t Audio_SoundPlay(const AudioPlayParams& params);
void Audio_SoundStop(int32_t id);
void Audio_SoundPause(int32_t id);
void Audio_SoundResume(int32_t id);
bool Audio_SoundIsPaused(int32_t id);
bool Audio_SoundIsPlaying(int32_t id);
bool Audio_SoundExists(int32_t id);
// "<undefined>" when there is no name.
const char* Audio_SoundGetName(int32_t id);
int32_t Audio_EmitterCreate();
bool Audio_EmitterExists(int32_t emitter);
void Audio_EmitterFree(int32_t emitter);
uint32_t Audio_EmitterGetListenerMask(int32_t emitter);
void Audio_EmitterSetBus(int32_t emitter, CScriptObject* bus);
CScriptObject* Audio_EmitterGetBus(int32_t emitter);
void Audio_EmitterSetGain(int32_t emitter, double gain, int32_t milliseconds);
void Audio_EmitterSetPitch(int32_t emitter, double pitch);
void Audio_EmitterSetFalloff(int32_t emitter, double reference, double maximum, double factor);
void Audio_EmitterSetPosition(int32_t emitter, double x, double y, double z);
// The main bus's struct (null with audio off or before start-up).
CScriptObject* Audio_MainBus();
CScriptObject* Audio_BusCreate();
// Called by the bus struct's destruction.
void Audio_BusDestroy(CScriptObject* bus);
std::vector<int32_t> Audio_BusGetEmitterIds(CScriptObject* bus);
void Audio_BusClearEmitters(CScriptObject* bus);
// Index 0 bypass, 1 gain; clamped to the row.
void AudioBus_SetParameter(CScriptObject* bus, int index, double value);
// Slot 0..7; a null effect empties the slot.
void AudioBus_SetEffect(CScriptObject* bus, int slot, CScriptObject* effect);
// A new effect struct of the kind (0..11), or null.
CScriptObject* Audio_EffectStructCreate(int32_t kind, CScriptObject* params);
// The effect struct in a bus slot (null: empty, or not a bus).
CScriptObject* AudioBus_GetEffect(CScriptObject* bus, int slot);
// The parameter rows of a bus (bypass, gain) and of an effect struct's
// kind (bypass first); null and 0 rows for anything else.
const ParameterDescriptor* AudioBus_ParameterRows(int* count);
const ParameterDescriptor* AudioEffect_ParameterRows(CScriptObject* effect, int* count);
// The current values, one per row (empty for anything else).
std::vector<double> AudioBus_GetParameters(CScriptObject* bus);
std::vector<double> AudioEffect_GetParameters(CScriptObject* effect);
// Clamped to the row, as the struct's property setters do.
void AudioEffect_SetParameter(CScriptObject* effect, int index, double value);
std::vector<int32_t> Audio_GroupGetAssetIds(int32_t group);
// An owned array of count records (delete[]), or null.
QVAL_DebugRecord* Audio_EngineGetDebugInfo(int32_t* count);
bool Audio_EngineAcquireDebugSignal(QVAL_DebugSignal* out);
void Audio_EngineReleaseDebugSignal();
double Audio_DbToLin(double decibels);
int32_t Audio_QueueCreate(int32_t format, int32_t rate, int32_t channels, bool reportsBuffers);
int32_t Audio_QueueBuffer(int32_t queue, int32_t buffer, int32_t offset, int32_t length);
void Audio_GenerateQueueEvents();
// Hands the group data files read so far to the library.
void Audio_HandOverGroupData();
// Queues a group data file (a memory-manager block, owned from here on) and
// hands it over at once.
void Audio_QueueGroupData(int32_t group, const char* path, uint8_t* data, uint32_t size);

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
