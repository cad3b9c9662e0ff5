#include "Files/Host/Main/MainWindow.h"

#include "Files/Host/Log.h"

bool g_PauseEventPending = false;

namespace {
WindowHandle s_mainWindow = nullptr;
bool s_active = true;

void closeRequested()
{
    // The window stays; the quit ends the main loop at its next pump.
    ReleaseConsole.Output("###game_end###254\n");
    Message_PostQuit(0);
}
} // namespace

int64_t MainWindowProc(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam)
{
    switch (message) {
    case WM_CLOSE:
        closeRequested();
        return 0;
    case WM_KILLFOCUS:
        g_PauseEventPending = true;
        s_active = false;
        return 0;
    case WM_SETFOCUS:
        s_active = true;
        return 0;
    default:
        return Window_DefaultProcedure(window, message, wParam, lParam);
    }
}

void MainWindow_HandleThreadMessage(uint32_t message, uint64_t, int64_t)
{
    if (message == WM_CLOSE) closeRequested();
}

WindowHandle MainWindow_Create(int width, int height)
{
    if (s_mainWindow) return s_mainWindow;
    if (!Window_InitVideo()) {
        ReleaseConsole.Output("Couldn't start video: no window\n");
        return nullptr;
    }
    s_mainWindow = Window_Create("Vantor", width, height, MainWindowProc, !Window_IsOffscreen());
    s_active = true;
    if (!s_mainWindow) ReleaseConsole.Output("Couldn't create the main window\n");
    else if (Window_IsOffscreen()) ReleaseConsole.Output("No display: the window is offscreen\n");
    return s_mainWindow;
}

WindowHandle MainWindow_Get() { return s_mainWindow; }

bool MainWindow_IsActive() { return s_mainWindow && s_active; }

void MainWindow_Destroy()
{
    if (!s_mainWindow) return;
    WindowHandle w = s_mainWindow;
    s_mainWindow = nullptr;
    Window_Destroy(w);
}

void FrameTimer_Arm() {}
