// The script call stack as text, for log lines that name where they came from.
#pragma once
#include <cstddef>

// The call chain as text: a line "name:line" for each place of the chain,
// innermost first (-1 for code without a line table);
// "allocated_outside_vm:-1" when no script runs. A new text in memory
// manager memory that the caller frees.
char* VM_GetCallstack();

// The name of each script frame's running code, innermost first, handed to
// each without allocating (a fault handler walks it); the source text of the
// innermost code, or null when no script runs.
const char* VM_WalkFrameNames(void (*each)(const char* name, void* user), void* user);
