// Script exceptions: the try/catch/finally built-ins, dispatch of a thrown
// value to the innermost frame with a handler, and the unhandled-exception
// path (the game's exception_unhandled_handler, or a report and the end of
// the process). The native exception itself, QVKVLException, is declared
// with the error path (Error.h).
#pragma once
#include "Files/Script/Value.h"
#include "Files/Script/Error.h"

// Never returns in the game: calls the game's handler or shows the report,
// then ends the process with the exit code (the exit hook, when set,
// receives the code instead; tests and the host's shutdown use it).
void Exception_Unhandled(const RValue* exception);
typedef void (*ExceptionExitFunc)(int exitCode);
void Exception_SetExitHook(ExceptionExitFunc hook);
