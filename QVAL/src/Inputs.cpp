// Audio inputs: capture devices listed by name, opened and started as
// inputs with small reusable handles, read as 16-bit mono at 16000 Hz.
#include "QVAL/src/Engine.h"

#include <cstring>
#include <deque>
#include <map>
#include <string>

namespace {
// One opened capture device. The struct has no destructor, so erasing it from the table frees
// nothing: forget and Inputs_StopAll close and delete the device first.
struct AudioInput {
    int32_t handle = 0;
    std::string name;
    ALCdevice_struct* device = nullptr;
    uint8_t capturing = 0;

    bool Start()
    {
        if (capturing) QVAL_Log(2, "Error: Audio input device '%s' is already capturing\n", name.c_str());
        if (!device) {
            QVAL_Log(2, "Error: Unable to capture from audio input device '%s'\n", name.c_str());
            return false;
        }
        qvalcCaptureStart(device);
        capturing = 1;
        return true;
    }
    // Ends capture but leaves the device open; closing it is the task of forget.
    bool Stop()
    {
        if (!capturing) {
            QVAL_Log(2, "Error: Audio input device '%s' is not currently capturing\n", name.c_str());
            return false;
        }
        device->StopCapture();
        capturing = 0;
        return true;
    }
};

// A device index is a position in the latest listing, while a handle is a key in the map and stays
// with its input when the listing changes. Released handles wait in a queue to be used again, and
// the counter gives new ones when the queue is empty. Map entries don't move, so pointers to an
// input survive changes to the others.
struct InputTable {
    std::vector<std::string> devices;
    std::map<int32_t, AudioInput> inputs;
    std::deque<int32_t> released;
    int32_t counter = 0;
};
InputTable& table()
{
    static InputTable t;
    return t;
}

int noInput() { return QVAL_SetLastError(QVAL_INVALID_HANDLE, "Handle did not map to an active audio input\n"); }

// Refreshes the listing and returns its size, so a device plugged in or removed shows up at the
// next call and may shift the indexes.
int32_t enumerate()
{
    InputTable& t = table();
    const char* list = qvalcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    if (!list) {
        t.devices.clear();
        return 0;
    }
    std::vector<std::string> names;
    // The list is a run of zero-terminated names closed by an empty one: "Mic", "Line", "" gives
    // two devices.
    for (const char* p = list; *p; p += std::strlen(p) + 1) names.emplace_back(p);
    // Replaced only when something changed, so name pointers given out by QVAL_InputGetInfo last
    // as long as the listing stays the same.
    if (names != t.devices) t.devices = names;
    return int32_t(t.devices.size());
}

// Closes the device, if one was opened, and puts the handle up for reuse. An unknown handle is
// ignored, which keeps a number from entering the queue twice.
void forget(int32_t handle)
{
    InputTable& t = table();
    auto it = t.inputs.find(handle);
    if (it == t.inputs.end()) return;
    if (it->second.device) {
        qvalcCaptureCloseDevice(it->second.device);
        delete it->second.device;
    }
    t.inputs.erase(it);
    t.released.push_back(handle);
}

// Finds an input only while it is capturing, so the functions built on it treat one that is merely
// open like an unknown handle. The pointer holds until that input is forgotten.
AudioInput* active(int32_t handle)
{
    auto& inputs = table().inputs;
    auto it = inputs.find(handle);
    return it != inputs.end() && it->second.capturing ? &it->second : nullptr;
}
} // namespace

void Inputs_StopAll()
{
    InputTable& t = table();
    // Doesn't go through forget, because erasing an entry there would invalidate the one this loop
    // stands on. The table is cleared in one go afterwards.
    for (auto& [handle, input] : t.inputs) {
        if (input.capturing) {
            input.device->StopCapture();
            input.capturing = 0;
        }
        if (input.device) {
            qvalcCaptureCloseDevice(input.device);
            delete input.device;
        }
    }
    t.inputs.clear();
    t.released.clear();
    // Numbering starts again at 0, so a handle kept from before may later name a different input.
    t.counter = 0;
}

int QVAL_InputGetCount(int32_t* count)
{
    if (!count) return Qval_Missing();
    *count = enumerate();
    return QVAL_OK;
}

// The name belongs to the table: it can vanish when a later call finds a different listing, so
// copy it to keep it.
int QVAL_InputGetInfo(int32_t device, const char** name)
{
    if (!name) return Qval_Missing();
    const int32_t n = enumerate();
    if (device < 0 || device >= n)
        return QVAL_SetLastError(QVAL_INVALID_HANDLE, "Index did not map to an existing audio input device\n");
    *name = table().devices[size_t(device)].c_str();
    return QVAL_OK;
}

int QVAL_InputGetNumActive(int32_t* count)
{
    if (!count) return Qval_Missing();
    *count = int32_t(table().inputs.size());
    return QVAL_OK;
}

int QVAL_InputStart(int32_t device, int32_t* handle)
{
    if (!handle) return Qval_Missing();
    const int32_t n = enumerate();
    if (device < 0 || device >= n)
        return QVAL_SetLastError(QVAL_INVALID_HANDLE, "Index does not map to an existing audio input device\n");
    InputTable& t = table();
    // A reference into the listing, valid to the end because nothing below enumerates again.
    const std::string& name = t.devices[size_t(device)];
    AudioInput* input = nullptr;
    // Matched by name, not index, since the same device can sit at another index after the listing
    // changes.
    for (auto& [h, in] : t.inputs)
        if (in.name == name) input = &in;
    if (!input) {
        int32_t h;
        // The handle released longest ago is used first. With 0 and 1 given out and 0 stopped, the
        // next start gets 0 and not 2.
        if (!t.released.empty()) {
            h = t.released.front();
            t.released.pop_front();
        } else {
            h = t.counter++;
        }
        AudioInput& in = t.inputs[h];
        in.handle = h;
        in.name = name;
        in.device = qvalcCaptureOpenDevice(name.c_str());
        if (!in.device) {
            QVAL_Log(2, "Error: Unable to open audio input device '%s'\n", name.c_str());
            // The entry was made before the open, so it has to be taken out again; its device is
            // null, so only the entry goes and its handle returns to the queue.
            forget(h);
            return QVAL_SetLastError(QVAL_FAILED, "Failed to open audio input device\n");
        }
        input = &in;
    }
    // A device has one user at a time: a second start fails instead of sharing the first one's
    // handle.
    if (input->capturing) return QVAL_SetLastError(QVAL_INVALID_STATE, "Audio input device is already active\n");
    if (!input->Start()) return QVAL_SetLastError(QVAL_FAILED, "Failed to start audio input device\n");
    *handle = input->handle;
    return QVAL_OK;
}

int QVAL_InputStop(int32_t handle)
{
    AudioInput* input = active(handle);
    if (!input) return noInput();
    if (!input->Stop()) return QVAL_SetLastError(QVAL_FAILED, "Failed to close audio input device\n");
    // Stopping also closes the device. From here the handle can be given to another input, so the
    // caller must drop it.
    forget(handle);
    return QVAL_OK;
}

int QVAL_InputGetAvailableBytes(int32_t handle, int32_t* bytes)
{
    if (!bytes) return Qval_Missing();
    AudioInput* input = active(handle);
    if (!input) return noInput();
    // Starts at zero so that a query that writes nothing reports no data. Each 16-bit mono sample
    // is two bytes: 160 samples are reported as 320 bytes.
    int samples = 0;
    qvalcGetIntegerv(input->device, ALC_CAPTURE_SAMPLES, 1, &samples);
    *bytes = samples * 2;
    return QVAL_OK;
}

int QVAL_InputRead(int32_t handle, void* destination, int32_t bytes)
{
    if (!destination) return Qval_Missing();
    if (bytes < 0)
        return QVAL_SetLastError(QVAL_OUT_OF_RANGE, "Requested audio input data size cannot be less than 0\n");
    // An odd size would end in the middle of a sample.
    if (bytes % 2 != 0)
        return QVAL_SetLastError(QVAL_OUT_OF_RANGE, "Requested audio input data size must be a multiple of 2\n");
    AudioInput* input = active(handle);
    if (!input) return noInput();
    // Capture counts samples, so 320 bytes ask for 160. A size of 0 still has its handle checked
    // but reads nothing.
    if (bytes > 0) qvalcCaptureSamples(input->device, destination, bytes / 2);
    return QVAL_OK;
}
