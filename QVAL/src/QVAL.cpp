// Start-up, per-frame tick and shut-down of the library: the output device,
// the context around it and the bus graph.
#include "QVAL/src/QVAL.h"

#include "QVAL/src/AudioMixer.h"
#include "QVAL/src/QVOpenAL/Devices.h"
#include "QVAL/src/QVOpenAL/QVOpenAL.h"

namespace {
struct LibraryState {
    bool initialised = false;
    int64_t tickTime = 0;
};
LibraryState s_library;
} // namespace

bool QVAL_IsInitialised() { return s_library.initialised; }
int64_t QVAL_TickTime() { return s_library.tickTime; }

int QVAL_Init()
{
    if (s_library.initialised) return QVAL_SetLastError(QVAL_INVALID_STATE, "Audio library is already initialised\n");
    s_library.tickTime = QVAL_NowNs();
    Devices_WatchRemovals();
    ALCdevice_struct* device = Device_OpenOutput();
    AudioContext* context = Context_Create(device);
    Context_MakeCurrent(context);
    // Made after the device runs: its first blocks find no mixer and write silence.
    if (!AudioMixer_Get()) AudioMixer_Set(new AudioMixer);
    s_library.initialised = true;
    return QVAL_OK;
}

int QVAL_EngineIsAvailable(uint8_t* available)
{
    if (!available) return QVAL_SetLastError(QVAL_MISSING_PARAMETER, "A given parameter was nullptr\n");
    *available = 1;
    return QVAL_OK;
}

int QVAL_Tick()
{
    if (!s_library.initialised) return QVAL_SetLastError(QVAL_NOT_INITIALISED, "Audio library has not been initialised\n");
    s_library.tickTime = QVAL_NowNs();
    AudioContext* context = Context_GetCurrent();
    if (QVAL_TakeDeviceChange() && context && Context_GetDevice(context)) {
        qvalcCloseDevice(Context_GetDevice(context));
        Context_SetDevice(context, nullptr);
        Context_SetDevice(context, Device_OpenOutput());
        if (AudioMixer* mixer = AudioMixer_Get()) mixer->OnDeviceChange(Device_GetCurrentInfo());
    }
    return QVAL_OK;
}

int QVAL_Quit()
{
    if (!s_library.initialised) return QVAL_SetLastError(QVAL_NOT_INITIALISED, "Audio library has not been initialised\n");
    AudioContext* context = Context_GetCurrent();
    if (context) {
        qvalcCloseDevice(Context_GetDevice(context));
        Context_SetDevice(context, nullptr);
    }
    // The device thread has ended: nothing mixes any more.
    delete AudioMixer_Get();
    AudioMixer_Set(nullptr);
    Context_MakeCurrent(nullptr);
    Context_Destroy(context);
    s_library.initialised = false;
    return QVAL_OK;
}
