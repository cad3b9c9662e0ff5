// Start-up and shutdown of one pass of the restart loop.
#pragma once

bool InitRuntime();
void Startup_Init();
bool LoadGameData();
void ShutdownRuntime();
