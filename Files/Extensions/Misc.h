// The Misc module's built-ins: debug output, the application surface and
// the pointer in GUI coordinates.
#pragma once
#include "Files/Script/Script.h"

// Registers show_debug_message and show_debug_message_ext.
void Misc_InitFunctions();

// Writes a value's text to the release console: a line of up to 1024 bytes,
// longer texts in 1023-byte pieces without line end and the rest with one.
void Debug_OutputValue(const RValue* value);

// Registers application_surface_enable, application_surface_is_enabled,
// application_surface_draw_enable, application_surface_is_draw_enabled,
// application_get_position, device_mouse_x_to_gui and device_mouse_y_to_gui.
void AppSurfaceBuiltins_InitFunctions();
