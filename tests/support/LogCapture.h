// Lets a test or benchmark take the log's lines: sets the line entry of the
// log's hook table and keeps the other entries.
#pragma once
#include "Files/Host/Log.h"

inline void LogCapture_Set(LogHook line)
{
    LogHooks hooks = Log_GetHooks();
    hooks.line = line;
    Log_SetHooks(&hooks);
}
