// The Misc module's built-ins (debug output for now).
#pragma once
#include "Files/Script/Script.h"

// Registers show_debug_message and show_debug_message_ext.
void Misc_InitFunctions();

// Writes a value's text to the release console: a line of up to 1024 bytes,
// longer texts in 1023-byte pieces without line end and the rest with one.
void Debug_OutputValue(const RValue* value);

