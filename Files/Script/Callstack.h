// The script call stack as text, for log lines that name where they came from.
#pragma once
#include <cstddef>

// One line per frame, innermost first ("" when no script runs), written into
// out (always terminated).
void VM_GetCallstack(char* out, size_t size);

// The name of each script frame's running code, innermost first, handed to
// each without allocating (a fault handler walks it); the source text of the
// innermost code, or null when no script runs.
const char* VM_WalkFrameNames(void (*each)(const char* name, void* user), void* user);
