/*
 * Keeps a table of open SDL joysticks and answers queries about them by instance id. Pad_Init must
 * succeed first; Pad_Devices then opens and closes devices, so an id is known to the other calls
 * only after Pad_Devices has seen it. Pad_Update refreshes the state that the axis, button and hat
 * reads return. Pad_Shutdown closes whatever is still open and allows a new start.
 */
#include "Platform/Pad/Pad.h"

#include <SDL2/SDL.h>
#include <cstdlib>
#include <cstring>

namespace {
// Each entry owns its open joystick, which is closed when the device is found detached or at
// shutdown.
struct OpenPad {
    SDL_Joystick* joystick;
    int32_t id;
};
constexpr int kMaxPads = 64;
// The first s_count entries are in use, in no fixed order.
OpenPad s_pads[kMaxPads];
int s_count = 0;
bool s_ready = false;

// Null for an id that is not open; the readers turn that into 0 or false, so a stale id is
// harmless to ask about.
SDL_Joystick* find(int32_t id)
{
    for (int i = 0; i < s_count; ++i)
        if (s_pads[i].id == id) return s_pads[i].joystick;
    return nullptr;
}
} // namespace

bool Pad_Init()
{
    if (s_ready) return true;
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) return false;
    // Test switch: one virtual controller (6 axes, 15 buttons, 1 hat) stays
    // attached until the joystick layer stops.
    const char* testPad = std::getenv("VANTOR_TEST_JOYSTICK");
    // The joystick layer must already be running for a virtual device to be attached.
    if (testPad && std::strcmp(testPad, "1") == 0) SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 1);
    s_ready = true;
    return true;
}

void Pad_Shutdown()
{
    if (!s_ready) return;
    // The joysticks are closed while their subsystem is still running.
    for (int i = 0; i < s_count; ++i) SDL_JoystickClose(s_pads[i].joystick);
    s_count = 0;
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    s_ready = false;
}

int Pad_Devices(int32_t* ids, int max)
{
    if (!s_ready) return 0;
    // Devices that went away.
    for (int i = 0; i < s_count;) {
        if (!SDL_JoystickGetAttached(s_pads[i].joystick)) {
            SDL_JoystickClose(s_pads[i].joystick);
            // The last entry fills the gap and i stays put so that the moved entry is checked too.
            // With three pads and the first gone, entry 2 moves to 0 and the count becomes 2.
            s_pads[i] = s_pads[--s_count];
            continue;
        }
        ++i;
    }
    int n = 0;
    const int devices = SDL_NumJoysticks();
    for (int index = 0; index < devices; ++index) {
        const int32_t id = SDL_JoystickGetDeviceInstanceID(index);
        if (id < 0) continue;
        // SDL counts repeated opens of one device, so a known one is not opened again; a single
        // close then releases it.
        if (!find(id)) {
            // With the table full a new device is left out, but the loop goes on to list devices
            // already open.
            if (s_count == kMaxPads) continue;
            SDL_Joystick* j = SDL_JoystickOpen(index);
            if (!j) continue;
            s_pads[s_count++] = OpenPad{j, id};
        }
        // Devices beyond max are still opened and counted, just not written; the result is capped
        // below.
        if (n < max) ids[n] = id;
        ++n;
    }
    return n < max ? n : max;
}

bool Pad_Info(int32_t id, PadInfo* out)
{
    SDL_Joystick* j = find(id);
    if (!j || !out) return false;
    *out = PadInfo{};
    out->instanceId = id;
    const char* name = SDL_JoystickName(j);
    // The structure was zeroed, so the last byte stays a terminator when a long name is cut.
    std::strncpy(out->name, name ? name : "", sizeof out->name - 1);
    out->vendor = SDL_JoystickGetVendor(j);
    out->product = SDL_JoystickGetProduct(j);
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(j), out->guid, sizeof out->guid);
    out->joystickType = int(SDL_JoystickGetType(j));
    out->axes = SDL_JoystickNumAxes(j);
    out->buttons = SDL_JoystickNumButtons(j);
    out->hats = SDL_JoystickNumHats(j);
    // The controller type is asked for by device index, which shifts as devices come and go, so
    // the current index is searched for by id.
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) != id) continue;
        const SDL_GameControllerType type = SDL_GameControllerTypeForIndex(index);
        out->xboxFamily = type == SDL_CONTROLLER_TYPE_XBOX360 || type == SDL_CONTROLLER_TYPE_XBOXONE;
    }
    return true;
}

void Pad_Update()
{
    if (s_ready) SDL_JoystickUpdate();
}

int16_t Pad_Axis(int32_t id, int index)
{
    SDL_Joystick* j = find(id);
    return j ? SDL_JoystickGetAxis(j, index) : 0;
}

bool Pad_Button(int32_t id, int index)
{
    SDL_Joystick* j = find(id);
    return j && SDL_JoystickGetButton(j, index) != 0;
}

uint8_t Pad_Hat(int32_t id, int index)
{
    SDL_Joystick* j = find(id);
    return j ? SDL_JoystickGetHat(j, index) : 0;
}

bool Pad_Rumble(int32_t id, float low, float high, uint32_t ms)
{
    SDL_Joystick* j = find(id);
    // Clamps before converting so that no level wraps around in 16 bits: 0.5 gives 32767, 1 or
    // more gives 65535.
    auto level = [](float v) { return Uint16(v <= 0 ? 0 : v >= 1 ? 65535 : int(v * 65535.0f)); };
    return j && SDL_JoystickRumble(j, level(low), level(high), ms) == 0;
}

void Pad_ForEachBuiltInMapping(void (*line)(const char* text, void* user), void* user)
{
    if (!s_ready || !line) return;
    const int n = SDL_GameControllerNumMappings();
    for (int i = 0; i < n; ++i) {
        char* text = SDL_GameControllerMappingForIndex(i);
        if (!text) continue;
        // The text is freed right after the call, so a receiver that keeps it must copy it.
        line(text, user);
        SDL_free(text);
    }
}
