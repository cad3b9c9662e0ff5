// The Misc and OS modules' built-ins: their registrations in the fixed
// order of the start-up log's "Misc.." and "Pellu.." groups, the handlers
// that belong to them (events, alarms, game speed, the window and
// clipboard, the OS and device queries, the fixed answers of other
// platforms' names), debug output, the application surface and the
// pointer in GUI coordinates; and the OS built-in variables.
#pragma once
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"

// Registers the Misc module's built-ins, those of other modules included,
// in their fixed order ("-steam" leaves the library built-ins out).
void Misc_InitFunctions(const RuntimeSettings& settings = RuntimeSettings{});

// What the OS registration takes from the host's entry, which keeps the
// GUI size, the device pointers' window positions and the pause flag: the
// rows of those names in their order, and the readers of the flags the OS
// built-ins answer from.
struct OSHostBuiltins {
    // display_set_gui_size, display_get_gui_width, display_get_gui_height,
    // display_set_gui_maximise, display_set_gui_maximize.
    BuiltinRows guiSize;
    // device_mouse_x, device_mouse_y, device_mouse_raw_x, device_mouse_raw_y.
    BuiltinRows deviceMouse;
    // os_is_paused: set during the one frame after the window was deactivated.
    bool (*pauseEventActive)() = nullptr;
    // The live wallpaper keeps the checked handlers whatever
    // kvl_release_mode asks.
    bool wallpaperMode = false;
};

// Registers the OS module's built-ins, those of other modules included, in
// their fixed order; the host's rows join in their places.
void OS_InitFunctions(const OSHostBuiltins& host);
// Registers the names of the tablet and store-app features (win8_*, uwp_*).
void PlatformStubs_InitFunctions();
// Adds os_type, os_device, os_version, os_browser, browser_width and
// browser_height to the built-in variable table: read-only, in this order.
void BuiltinVariables_InitOS();

// Writes a value's text to the release console: a line of up to 1024 bytes,
// longer texts in 1023-byte pieces without line end and the rest with one.
void Debug_OutputValue(const RValue* value);

// The extensions' module: the EXTN chunk's reader, the native libraries it
// names and their calls, their initialisation and finalisation at the
// game's start and end.
const ModuleRecord& Extensions_Module();

// Starts the library an options file names before the window exists: the
// first existing file of the '|'-separated list is loaded and its
// PreGraphicsInitialisation export handed the argument text. Failures are
// logged; start-up goes on. wallpaper: a "-wallpaper" run loads nothing.
void Extension_PreGraphicsInitialise(const char* list, const char* argument, bool wallpaper);
