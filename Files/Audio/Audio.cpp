#include "Files/Audio/Audio.h"
#include "Files/Audio/AudioInternal.h"
#include "Platform/MemoryManager.h"

#include "Files/Debug/DebugTools.h"
#include "Files/GameData/GameData.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void AudioHost_MarkMainThread();

namespace {
AudioModuleState s_audio;

// The loader's host operations carry the audio start-up of the game's
// preparation; the other entries are the host entry's and the layers'.
void setAudioInit(void (*audioInit)())
{
    GameDataHostOps ops = GameData_HostOps();
    ops.prepare.audioInit = audioInit;
    GameData_SetHostOps(ops);
}

void audioModuleInit(const RuntimeSettings& settings)
{
    AudioStructs_Reset(false);
    s_audio.state = 0;
    s_audio.noAudio = settings.noAudio;
    s_audio.throwOnError = false;
    s_audio.checkedStreams.clear();
    // The game's preparation starts the library once the game file is read;
    // the chunk pass before it registers the sounds and groups.
    setAudioInit(Audio_Init);
    Audio_RegisterChunkReaders();
    VideoPlayer_SetSoundOps(&Audio_VideoSoundOps());
    DebugOverlay_SetAudioOps(&Audio_OverlayOps());
}

// The game's end stops every sound at once.
void audioGameEnd()
{
    if (s_audio.state == 1 && !s_audio.noAudio) Audio_CheckResult(QVAL_AudioStopAll(1));
}

void audioShutdown()
{
    // A video's sound goes first, while the library can still free its queue.
    VideoPlayer_SetSoundOps(nullptr);
    DebugOverlay_SetAudioOps(nullptr);
    // Only a running library is stopped here: the end paths that must quit
    // it have called Audio_Quit themselves.
    if (s_audio.state == 1) Audio_Quit();
    for (AudioGroupLoadRecord& r : s_audio.groupLoads) MemMgr_Free(r.data);
    s_audio.groupLoads.clear();
    AudioStructs_Reset(true);
    setAudioInit(nullptr);
}
} // namespace

AudioModuleState& Audio_Record() { return s_audio; }

const ModuleRecord& Audio_Module()
{
    static const ModuleRecord record{"Audio", kRungFrame, audioModuleInit, nullptr, Audio_Tick, audioGameEnd, audioShutdown};
    return record;
}

int Audio_State() { return s_audio.state; }
void Audio_SetThrowOnError(bool on) { s_audio.throwOnError = on; }

void Audio_Init()
{
    // The preparation has written "Audio_Init()" and skips this under "-noaudio".
    if (s_audio.noAudio) return;
    AudioHost_MarkMainThread();
    static const QVAL_AllocatorFunctions allocator{AudioHost_Alloc, AudioHost_AllocAligned, AudioHost_Free};
    static const QVAL_FileSystemFunctions files{AudioHost_FileOpen, AudioHost_FileClose, AudioHost_FileRead,
                                                AudioHost_FileSeek, AudioHost_FileTell};
    static const QVAL_LoggingFunctions log{AudioHost_Log};
    static const QVAL_MutexFunctions mutex{AudioHost_MutexCreate, AudioHost_MutexDestroy, AudioHost_MutexLock,
                                           AudioHost_MutexUnlock};
    static const QVAL_ThreadFunctions threads{AudioHost_ThreadCreate, AudioHost_ThreadJoin, AudioHost_Sleep,
                                              AudioHost_ThreadStopRequested};
    Audio_CheckResult(QVAL_SetAllocator(&allocator));
    Audio_CheckResult(QVAL_SetFileSystem(&files));
    Audio_CheckResult(QVAL_SetLogger(&log));
    Audio_CheckResult(QVAL_SetMutexFunctions(&mutex));
    Audio_CheckResult(QVAL_SetThreadFunctions(&threads));
    Audio_CheckResult(QVAL_Init());
    s_audio.state = 1;
}

// The guard of a runtime audio call: false when it must not reach the library.
bool Audio_Guard(const char* operation)
{
    if (s_audio.noAudio) return false;
    if (s_audio.state != 1) {
        Error_Warn("Warning: Prevented call into an uninitialised qval from %s\n", operation);
        return false;
    }
    return true;
}

void Audio_EmitterFigures(int32_t* count, int32_t* maxIndex, int32_t* allocated)
{
    *count = 0;
    *maxIndex = -1;
    *allocated = 0;
    if (!Audio_Guard("Audio_EngineGetNumEmitters")) return;
    if (Audio_CheckResult(QVAL_EngineGetNumEmitters(maxIndex, allocated, count)) != QVAL_OK) {
        *count = 0;
        *maxIndex = -1;
        *allocated = 0;
    }
}

bool Audio_EngineIsAvailable()
{
    if (!Audio_Guard("Audio_EngineIsAvailable")) return false;
    uint8_t available = 0;
    if (Audio_CheckResult(QVAL_EngineIsAvailable(&available)) != QVAL_OK) return false;
    return available != 0;
}

int Audio_CheckResult(int code)
{
    switch (code) {
    case QVAL_OK:
    case QVAL_NOTHING: break;
    case QVAL_INVALID_STATE:
    case QVAL_INVALID_HANDLE:
    case QVAL_OUT_OF_RANGE: Audio_ReportError("%s", QVAL_GetLastError()); break;
    case QVAL_FAILED:
    case QVAL_NOT_INITIALISED:
    case QVAL_MISSING_PARAMETER:
    case QVAL_NOT_SOUND: Error_Warn("Error: %s", QVAL_GetLastError()); break;
    default: Audio_ReportError("Unknown qval error - please report this as a bug!\n"); break;
    }
    return code;
}

void Audio_ReportError(const char* format, ...)
{
    char text[1024] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (s_audio.throwOnError) Error_Raise("%s", text);
    else Error_Warn("Error: %s", text);
}
