// Process entry and the restart loop.
//
// WinMain does the one-time process set-up (main thread, kept command line,
// the '@' file moves) and then runs passes: parse the command line,
// initialise, raise priorities, start up, run the main loop until the game
// stops, shut down. A pass is repeated only for a game named by "-exit".
#pragma once
#include <cstdint>

int WinMain(int argc, char** argv);

// Marks the calling thread as the one that pumps messages and runs frames.
void Host_MarkMainThread();
bool Host_IsMainThread();

// Process priority class, main-thread priority, power throttling and the
// multimedia task class, each logged on the debug console, none fatal.
void WinMain_RaisePriorities();
// Drains the main thread's message queue (does nothing on other threads).
void ProcessMessages();
// Raises the timer resolution to the period (ms); 0 or less only ends a raised one.
void SetSchedulerResolution(int32_t period);
int32_t SchedulerResolution_Current();   // 0 when none is set
// Stops audio and posts WM_QUIT: the main loop ends at its next pump.
void Runtime_Quit();
void WinMain_FinalCleanup();
bool SplashScreen_Available();
void SplashScreen_Show(int32_t pass);

// Moves every plain file of the folder whose name holds '@' to the path that
// turns each '@' into a folder separator, creating the folders. Hidden,
// read-only and non-regular files stay, and so do names whose parts would
// leave the folder (empty, "." or ".." parts, or a '\'). Returns the number moved.
int WinMain_MoveAtFiles(const char* directory);
