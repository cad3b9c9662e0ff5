// The one list of module records, in ladder order, and its walks.
#pragma once
#include "Files/Host/Host.h"

// Starts, upwards, every module of the rungs first..last not started yet.
void Modules_Init(ModuleRung first, ModuleRung last, const RuntimeSettings& settings);
// The game's start: upwards over the started modules.
void Modules_GameStart();
// Once per frame, after the frame's wait.
void Modules_FrameTick();
// The game's end: downwards over the started modules.
void Modules_GameEnd();
// Shuts every started module down, downwards; each is then as before init.
void Modules_Shutdown();

// The list itself (architecture test, start-up log).
int Modules_Count();
const ModuleRecord& Modules_Get(int index);
bool Modules_IsStarted(int index);
