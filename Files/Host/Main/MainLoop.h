// One frame of the game: time, pacing, audio tick, one game step, present,
// then the pending room change, restart, load or game end.
#pragma once
#include <cstdint>

int32_t MainLoop_RunFrame();
void MainLoop_Step();
void MainLoop_ResetState();
void MainLoop_PollInput();
void MainLoop_Draw();
void MainLoop_CollectGarbage();
// True when the game is to stop (the run state was set to 0).
bool MainLoop_HandleStateChange();
// True during the one frame after the main window was deactivated
// (os_is_paused).
bool MainLoop_PauseEventActive();
// Clocks set before the first frame of a game (by LoadGameData).
void MainLoop_PrepareFirstFrame();

void FrameRate_SetOverride(double rate);
double FrameRate_Get();
void FrameRate_SetControl(bool on);

// A running rollback session replaces the step with its own.
typedef void (*StepHook)(uint8_t* flag);
void MainLoop_SetStepHook(StepHook hook);

// Draw events and the present on (the start-up reset) or off (draw_enable_drawevent).
void MainLoop_EnableDrawEvents(bool enable);
// Registers draw_enable_drawevent.
void MainLoop_InitFunctions();

// The room drawing's side of the window: the application surface, back
// buffer, keep-aspect option and the views' scale factors copied where the
// mouse conversions and the GUI transform read them; the mouse in window
// pixels; the application_surface value.
void MainLoop_SyncDisplayGeometry();
void MainLoop_MouseWindow(int* x, int* y);
int32_t MainLoop_ApplicationSurface();
