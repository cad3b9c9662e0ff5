// The runtime's one top-level window and its procedure (the part the frame
// loop needs so far: creation, close, thread messages).
#pragma once
#include "Platform/Window/Window.h"

WindowHandle MainWindow_Create(int width, int height);
WindowHandle MainWindow_Get();
// True while the main window has the input focus (offscreen windows always do).
bool MainWindow_IsActive();
void MainWindow_Destroy();
int64_t MainWindowProc(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam);
// Messages posted to the thread rather than to a window.
void MainWindow_HandleThreadMessage(uint32_t message, uint64_t wParam, int64_t lParam);
// Arms the frame timer of the sleeping live wallpaper (none exists yet).
void FrameTimer_Arm();
// A window deactivation since the last step (read by the input poll).
extern bool g_PauseEventPending;
