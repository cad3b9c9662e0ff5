// The script call stack as text, for log lines that name where they came from.
#pragma once
#include <cstddef>

// One line per frame, innermost first ("" when no script runs), written into
// out (always terminated).
void VM_GetCallstack(char* out, size_t size);
