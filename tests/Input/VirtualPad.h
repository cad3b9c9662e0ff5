// Virtual controllers for the input tests: devices the system's joystick
// layer reports as game controllers, set by the test axis by axis and button
// by button.
#pragma once
#include <SDL2/SDL.h>
#include <cstdint>
#include <string>

struct VirtualPadDesc {
    uint16_t vendor = 0, product = 0;
    int axes = 0, buttons = 0, hats = 0;
    const char* name = "Virtual pad";
    int (*rumble)(void* userdata, Uint16 low, Uint16 high) = nullptr;
};

// Attaches the controller and opens it; null when either fails (the reason
// in SDL_GetError).
inline SDL_Joystick* VirtualPad_Attach(const VirtualPadDesc& d)
{
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = Uint16(d.axes);
    desc.nbuttons = Uint16(d.buttons);
    desc.nhats = Uint16(d.hats);
    desc.vendor_id = d.vendor;
    desc.product_id = d.product;
    desc.name = d.name;
    desc.Rumble = d.rumble;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    return index < 0 ? nullptr : SDL_JoystickOpen(index);
}

// The controller's GUID as the mapping lines write it.
inline std::string VirtualPad_Guid(SDL_Joystick* j)
{
    char text[33];
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(j), text, sizeof text);
    return text;
}

// Closes the controller and unplugs the device behind it.
inline void VirtualPad_Detach(SDL_Joystick* j)
{
    const SDL_JoystickID id = SDL_JoystickInstanceID(j);
    SDL_JoystickClose(j);
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == id) {
            SDL_JoystickDetachVirtual(i);
            return;
        }
}
