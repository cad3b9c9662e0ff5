/*
 * Owns the game's single main window and turns its messages into keyboard, mouse, pointer, focus
 * and size changes. MainWindowProc receives the window's messages, handles focus, mouse capture
 * and key splitting itself, and hands much of the rest to MainWindow_HandleInputMessage, which
 * thread messages reach directly. Window size, place, styles and focus live in the block behind
 * g_SharedBlock, which must be filled before a window is made from it. The last part drives a
 * wallpaper: a one-shot timer starts frames, and a poll of the desktop mouse feeds made-up mouse
 * messages through the same MainWindowProc.
 */
#include "Files/Host/Main/MainWindow.h"

#include "Files/Debug/DebugTools.h"
#include "Files/GameData/GameData.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Host/Main/CommandLine.h"
#include "Files/Host/Main/WindowCoords.h"
#include "Files/Input/Input.h"
#include "Files/Host/Main/HostMainState.h"
#include "Files/Host/Main/MainLoop.h"

#include <SDL2/SDL.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {
SharedVantorBlock s_ownBlock;
}
// Starts at the process's own block, so the pointer can be used before anything redirects it to an
// inherited one.
SharedVantorBlock* g_SharedBlock = &s_ownBlock;

namespace {
WindowHandle s_mainWindow = nullptr;
// Button presses less releases since the window was made. Capture goes on at 0 to 1 and off at 1
// to 0, so it lasts until the last held button is up.
int s_captureCount = 0;

// The 16 bits are read as signed, because a captured mouse can be left of or above the window:
// 0xFFFF gives -1, not 65535.
int16_t lowWord(int64_t v) { return int16_t(uint16_t(uint64_t(v) & 0xFFFF)); }
int16_t highWord(int64_t v) { return int16_t(uint16_t((uint64_t(v) >> 16) & 0xFFFF)); }

void closeRequested()
{
    // The window stays; the quit ends the main loop at its next pump.
    ReleaseConsole.Output("###game_end###254\n");
    Message_PostQuit(0);
}

// Both Ctrl keys are VK_CONTROL and both Alt keys VK_MENU; each press is
// given as the shared key and then the left- or right-hand one.
void splitKey(uint32_t vk, int64_t lParam, bool down)
{
    const bool right = (lParam & kKeyExtended) != 0;
    // Matters for presses only; a release ignores it.
    const bool repeat = (lParam & kKeyWasDown) != 0;
    auto apply = [&](uint32_t key) {
        if (down) Keyboard_OnKeyDown(key, repeat);
        else Keyboard_OnKeyUp(key);
    };
    if (vk == VK_MENU) {
        apply(VK_MENU);
        apply(right ? VK_RMENU : VK_LMENU);
    } else if (vk == VK_CONTROL) {
        apply(VK_CONTROL);
        apply(right ? VK_RCONTROL : VK_LCONTROL);
    } else if (vk != 0xE5 && vk != 0xF2) {
        // 0xE5 (IME processing) and 0xF2 (OEM copy) are not keys a game sees.
        apply(vk);
    }
}

// Left, right and middle are known from the message alone. The extra buttons share one message and
// carry their number in the high word of wParam: 0x10000 gives button 4, any other value there
// gives 5.
int buttonOf(uint32_t message, uint64_t wParam)
{
    switch (message) {
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: return 1;
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: return 2;
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: return 3;
    default: return ((wParam >> 16) & 0xFFFF) == 1 ? 4 : 5;
    }
}

void captureMouse(bool on)
{
    if (!Window_IsOffscreen()) SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE);
}
} // namespace

// Zeroes the whole block first, then sets the fields whose default is not zero. Afterwards
// clientWidth is 640, and a non-zero clientWidth is how MainWindow_Create knows the block has been
// filled.
void SharedBlock_SetDefaults()
{
    std::memset(g_SharedBlock, 0, sizeof *g_SharedBlock);
    g_SharedBlock->clientWidth = g_SharedBlock->outerWidth = 640;
    g_SharedBlock->clientHeight = g_SharedBlock->outerHeight = 480;
    g_SharedBlock->windowedWidth = g_SharedBlock->windowedHeight = -1;
    g_SharedBlock->minWidth = g_SharedBlock->maxWidth = g_SharedBlock->minHeight = g_SharedBlock->maxHeight = -1;
    g_SharedBlock->focus = 1;
}

// Shrinks the size in place and does not enlarge it; a limit of 0 or less is ignored. Width is
// fitted first, and height is then tested on the result. With aspect kept, 1920 by 1080 on a
// screen 1280 wide with 700 usable becomes 1280 by 720, then 1244 by 700. Without it, the result
// is 1280 by 700.
void MainWindow_FitSize(int* width, int* height, bool keepAspect, int screenWidth, int usableHeight)
{
    int w = *width, h = *height;
    if (screenWidth > 0 && w > screenWidth) {
        if (keepAspect) h = int(float(h) * float(screenWidth) / float(w));
        w = screenWidth;
    }
    if (usableHeight > 0 && h > usableHeight) {
        if (keepAspect) w = int(float(w) * float(usableHeight) / float(h));
        h = usableHeight;
    }
    *width = w;
    *height = h;
}

WindowHandle MainWindow_Create(int width, int height)
{
    // A second call returns the existing window and ignores the size asked for.
    if (s_mainWindow) return s_mainWindow;
    if (g_SharedBlock->clientWidth == 0) SharedBlock_SetDefaults();
    if (!Window_InitVideo()) {
        ReleaseConsole.Output("Failed to create mainwindow\n");
        return nullptr;
    }
    const uint32_t flags = g_GameHeader.windowFlags;
    SharedVantorBlock& b = *g_SharedBlock;
    if (g_HostMain.sharedBlockInherited) {
        // The window of the process that started this one comes back: its
        // client size, place, styles and full-screen flag are the block's.
        width = b.clientWidth;
        height = b.clientHeight;
        b.outerWidth = width;
        b.outerHeight = height;
    } else {
        // The command line's windowed switch wins over the header's full-screen flag.
        bool fullscreen = (flags & kWindowStartFullscreen) && !CommandLine_Switches().inAWindow;
        // The screen is the primary display; the usable height leaves room for
        // the desktop's panels and, for a bordered window, its title bar.
        int screenWidth = 0, usableHeight = 0;
        SDL_Rect usable;
        // When offscreen, or when the query fails, both limits stay 0 and MainWindow_FitSize
        // leaves the size alone.
        if (!Window_IsOffscreen() && SDL_GetDisplayUsableBounds(0, &usable) == 0) {
            screenWidth = usable.w;
            usableHeight = usable.h;
            if (!(flags & kWindowBorderless) && !CommandLine_Switches().wallpaperMode) {
                constexpr int kCaptionAndFrames = 23 + 2 * 4;
                // The limit is for the client area, so 31 pixels come off: a usable height of 1040
                // leaves 1009.
                usableHeight -= kCaptionAndFrames;
            }
        }
        MainWindow_FitSize(&width, &height, (flags & kWindowKeepAspect) != 0, screenWidth, usableHeight);
        b.clientWidth = b.outerWidth = width;
        b.clientHeight = b.outerHeight = height;
        b.borderlessStyle = kStyleBorderless;
        b.borderedStyle = (flags & kWindowSizeable) ? kStyleSizeable : kStyleFixed;
        // Kept apart from createStyle so that the windowed look is still known when the window
        // starts full screen; the border is set from it below.
        b.windowedStyle = ((flags & kWindowBorderless) || CommandLine_Switches().wallpaperMode) ? b.borderlessStyle : b.borderedStyle;
        if (fullscreen || CommandLine_Switches().wallpaperMode) {
            b.windowedWidth = width;
            b.windowedHeight = height;
            b.createStyle = kStyleFullscreen;
        } else {
            b.createStyle = b.windowedStyle;
        }
        // Wallpaper mode alone takes the full-screen style but leaves this flag 0, so the size
        // handler does not treat it as full screen.
        b.fullscreen = fullscreen ? 1 : 0;
    }
    StartupLog->Output("RegisterClassEx\n");
    StartupLog->Output("CreateWindowEx\n");
    const char* caption = g_GameHeader.displayName ? g_GameHeader.displayName : "";
    // On failure s_mainWindow stays null, so a later call tries again from the start.
    s_mainWindow = Window_Create(caption, width, height, MainWindowProc, !Window_IsOffscreen());
    if (!s_mainWindow) {
        ReleaseConsole.Output("Failed to create mainwindow\n");
        return nullptr;
    }
    b.windowHandle = uint64_t(reinterpret_cast<uintptr_t>(s_mainWindow));
    b.focus = 1;
    // Until the graphics device sizes them, surface and back buffer follow the window.
    g_HostMain.displayGeometry.surfaceWidth = g_HostMain.displayGeometry.displayWidth = width;
    g_HostMain.displayGeometry.surfaceHeight = g_HostMain.displayGeometry.displayHeight = height;
    WindowCoords_SetCaption(caption);
    if (SDL_Window* sdl = static_cast<SDL_Window*>(Window_NativeHandle(s_mainWindow))) {
        SDL_SetWindowResizable(sdl, (flags & kWindowSizeable) ? SDL_TRUE : SDL_FALSE);
        SDL_SetWindowBordered(sdl, (b.windowedStyle == kStyleBorderless) ? SDL_FALSE : SDL_TRUE);
        // Only an inherited window is put back at a stored place; otherwise the position is left
        // as created.
        if (g_HostMain.sharedBlockInherited) SDL_SetWindowPosition(sdl, b.x, b.y);
        // A block handed over by a game change keeps the size limits it had.
        Window_SetSizeLimits(s_mainWindow, b.minWidth, b.minHeight, b.maxWidth, b.maxHeight);
        int x = 0, y = 0;
        // The position is read back rather than assumed, since the desktop may have placed the
        // window elsewhere.
        SDL_GetWindowPosition(sdl, &x, &y);
        b.x = x;
        b.y = y;
    }
    if (Window_IsOffscreen()) ReleaseConsole.Output("No display: the window is offscreen\n");
    // The cursor shows only when the header asks for it and the option allows it.
    const bool showCursor = (flags & kWindowShowCursor) && g_GameOptions.showCursor;
    if (!Window_IsOffscreen()) SDL_ShowCursor(showCursor ? SDL_ENABLE : SDL_DISABLE);
    TouchPointer* pointers = Input_TouchPointers();
    for (int i = 0; i < kTouchPointers; ++i) pointers[i] = TouchPointer{0, 0, 0, -1};
    // A button held when an earlier window went may have had no release here. A count left at 1
    // would make the next press 2, and capture would not be switched on.
    s_captureCount = 0;
    return s_mainWindow;
}

WindowHandle MainWindow_Get() { return s_mainWindow; }

// With no window this is false too. MainLoop_Step relies on it to skip update, draw and collection
// when the game pauses while inactive.
bool MainWindow_IsActive() { return s_mainWindow && g_SharedBlock->focus; }

void MainWindow_Destroy()
{
    if (!s_mainWindow) return;
    WindowHandle w = s_mainWindow;
    // Cleared before the window is destroyed, so a message handled meanwhile already sees no main
    // window and a nested call returns at once.
    s_mainWindow = nullptr;
    Window_Destroy(w);
    g_SharedBlock->windowHandle = 0;
    // The main window is the last one: the video system goes with it.
    Window_ShutdownVideo();
}

// A case that returns has dealt with the message completely; a case that breaks does its work and
// still passes the message to the default procedure.
int64_t MainWindowProc(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam)
{
    switch (message) {
    case WM_DESTROY:
        // Addressed to the window, so it goes with the window's other messages.
        Message_Post(window, WM_QUIT, 0, 0);
        break;
    case WM_SIZE:
        MainWindow_HandleInputMessage(kInputSize, wParam, lParam);
        break;
    case WM_ACTIVATE:
        MainWindow_HandleInputMessage(message, wParam, lParam);
        break;
    case WM_SETFOCUS:
        if (g_HostMain.activationDebug) DebugConsole.Output("WM_SETFOCUS setting focus to true\n");
        g_SharedBlock->focus = 1;
        break;
    case WM_KILLFOCUS:
        if (g_HostMain.activationDebug) DebugConsole.Output("WM_KILLFOCUS setting focus to false\n");
        g_SharedBlock->focus = 0;
        // Pointers held when the focus went are let go.
        for (int i = 0; i < kTouchPointers; ++i) {
            TouchPointer& p = Input_TouchPointers()[i];
            // Only records with the held bit are reset, and they keep their last position.
            if (p.state & 2) p = TouchPointer{0, p.x, p.y, -1};
        }
        break;
    case WM_CLOSE:
        closeRequested();
        return 0;
    case WM_ACTIVATEAPP:
        if (g_HostMain.activationDebug)
            DebugConsole.Output(g_SharedBlock->focus ? "WM_ACTIVATEAPP when we do already have focus, setting it to %d\n"
                                                    : "WM_ACTIVATEAPP when we don't have focus, setting it to %d\n",
                                wParam != 0 ? 1 : 0);
        MainWindow_HandleInputMessage(message, wParam, lParam);
        // Set after the debug output above, which reports the focus as it was before this message.
        g_SharedBlock->focus = wParam != 0;
        break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        // Alt+F4 closes through the default processing.
        if (message == WM_SYSKEYDOWN && wParam == VK_F4) break;
        splitKey(uint32_t(wParam), lParam, true);
        return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        splitKey(uint32_t(wParam), lParam, false);
        return 0;
    case WM_CHAR:
        DebugTools_Selected().overlayCharacter(uint32_t(wParam));
        MainWindow_HandleInputMessage(message, wParam, lParam);
        return 0;
    case WM_MOUSEMOVE:
        MainWindow_HandleInputMessage(message, wParam, lParam);
        break;
    case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_MBUTTONDOWN: case WM_XBUTTONDOWN:
        // Capture keeps moves and the release coming when a drag leaves the window. Left down,
        // right down, left up, right up counts 1, 2, 1, 0, with capture on at the first and off at
        // the last. Wallpaper mode skips the counting as well, because the test stops before the
        // increment.
        if (!CommandLine_Switches().wallpaperMode && ++s_captureCount == 1) captureMouse(true);
        Mouse_OnButtonDown(buttonOf(message, wParam), lowWord(lParam), highWord(lParam));
        break;
    case WM_LBUTTONUP: case WM_RBUTTONUP: case WM_MBUTTONUP: case WM_XBUTTONUP:
        // A release whose press went elsewhere must not take the count below 0, or the next press
        // would reach 0 instead of 1 and miss its capture.
        if (!CommandLine_Switches().wallpaperMode && s_captureCount > 0 && --s_captureCount == 0) captureMouse(false);
        Mouse_OnButtonUp(buttonOf(message, wParam), lowWord(lParam), highWord(lParam));
        break;
    case WM_MOUSEWHEEL:
        // The wheel distance is the high word of wParam; a zero distance is answered here and does
        // not reach the mouse state.
        if (highWord(int64_t(wParam)) == 0) return 1;
        MainWindow_HandleInputMessage(message, wParam, lParam);
        return 0;
    case WM_DEVICECHANGE:
        // A controller came or went.
        Gamepad_PollConnections();
        Joystick_PollConnected();
        break;
    case WM_POINTERDOWN:
    case WM_POINTERUPDATE:
    case WM_POINTERUP: {
        // A pointer no record takes goes to the default handling.
        const int32_t id = int32_t(uint32_t(wParam));
        const int x = lowWord(lParam), y = highWord(lParam);
        const bool taken = message == WM_POINTERDOWN     ? Pointer_OnDown(id, x, y)
                           : message == WM_POINTERUPDATE ? Pointer_OnUpdate(id, x, y)
                                                         : Pointer_OnUp(id, x, y);
        if (taken) return 0;
        break;
    }
    default:
        break;
    }
    return Window_DefaultProcedure(window, message, wParam, lParam);
}

// Takes two kinds of message: window messages in their usual packing, and the kInput ones, which
// carry a plain key or button number in wParam. Keys arriving this way are not split into shared
// and left- or right-hand keys.
void MainWindow_HandleInputMessage(uint32_t message, uint64_t wParam, int64_t lParam)
{
    switch (message) {
    case WM_ACTIVATE:
        // A low word of 0 means deactivated, and lParam names the other window involved. Only a
        // deactivation that names none raises the pause event, which MainLoop_PollInput picks up
        // at its next call.
        if ((wParam & 0xFFFF) == 0 && lParam == 0) {
            if (g_HostMain.activationDebug) DebugConsole.Output("WM_ACTIVATE called with wParam %d raising pause event\n", int(wParam));
            g_HostMain.pauseEventPending = true;
        } else if (g_HostMain.activationDebug) {
            DebugConsole.Output("WM_ACTIVATE called with wParam %d being ignored\n", int(wParam));
        }
        break;
    case WM_CLOSE:
        closeRequested();
        break;
    case WM_ACTIVATEAPP:
        // Runs on gaining and on losing activation. Releases made while another application is
        // active do not arrive here, so keys and buttons would otherwise stay down.
        Keyboard_ClearState();
        Mouse_ClearState();
        break;
    case WM_CHAR:
        Keyboard_OnChar(uint32_t(wParam));
        break;
    case WM_MOUSEMOVE:
        Mouse_OnMove(lowWord(lParam), highWord(lParam));
        break;
    case WM_MOUSEWHEEL:
        // Signed, so the direction survives: a high word of 0xFF88 is -120.
        Mouse_OnWheel(highWord(int64_t(wParam)));
        break;
    case kInputKeyDown:
        Keyboard_OnKeyDown(uint32_t(wParam), (lParam & 1) != 0);
        break;
    case kInputKeyUp:
        Keyboard_OnKeyUp(uint32_t(wParam));
        break;
    case kInputButtonDown:
        Mouse_OnButtonDown(int(wParam), uint16_t(lParam & 0xFFFF), uint16_t((lParam >> 16) & 0xFFFF));
        break;
    case kInputButtonUp:
        Mouse_OnButtonUp(int(wParam), uint16_t(lParam & 0xFFFF), uint16_t((lParam >> 16) & 0xFFFF));
        break;
    case kInputSize: {
        const int w = uint16_t(lParam & 0xFFFF), h = uint16_t((lParam >> 16) & 0xFFFF);
        // In full screen the size message changes nothing, so the pending size and the reset
        // request stay as they were.
        if (g_SharedBlock->fullscreen) {
            if (g_HostMain.activationDebug)
                DebugConsole.Output("TW_Size missed setting canvas width height to %d by %d wParam %d User request %d\n", w, h,
                                    int(wParam), g_HostMain.userSizedWindow ? 1 : 0);
            break;
        }
        if (!(g_GameHeader.windowFlags & kWindowSizeable) || g_HostMain.userSizedWindow) break;
        // A zero width or height, as a minimised window can report, is no size to draw at; -1 by
        // -1 is stored instead.
        if (w && h) {
            Graphics_SetPendingSize(w, h);
            if (g_HostMain.activationDebug) DebugConsole.Output("TW_Size setting canvas width height to %d by %d\n", w, h);
        } else {
            Graphics_SetPendingSize(-1, -1);
        }
        // At 1 the frame loop goes straight to Graphics_Reset in the next frame that gets that
        // far, then sets the request to 0.
        Graphics_FrameState().resetRequest = 1;
        break;
    }
    default:
        break;
    }
}

// Bypasses MainWindowProc, so its focus updates, capture counting and default processing do not
// apply to these messages.
void MainWindow_HandleThreadMessage(uint32_t message, uint64_t wParam, int64_t lParam)
{
    MainWindow_HandleInputMessage(message, wParam, lParam);
}

namespace {
// A live wallpaper that follows the desktop mouse: the pointer is read over
// the whole desktop before each frame, and frames run when the frame timer
// fires, one frame period after the last frame ended.
struct DesktopMouseState {
    int timer = -1;                 // timerfd; -1 while frames are not timer-driven
    int x = INT_MIN, y = INT_MIN;   // the last client position given to the window
    // The button mask of the previous poll; differences from it become press and release messages.
    uint32_t buttons = 0;
};
DesktopMouseState s_desktop;

// The inverse of lowWord and highWord: (-5, 10) packs to 0xAFFFB and unpacks to the same point.
// Without the cut to 16 bits, the sign bits of a negative x would overwrite y.
int64_t packPoint(int x, int y) { return int64_t(uint16_t(int16_t(x))) | (int64_t(uint16_t(int16_t(y))) << 16); }
} // namespace

// Arms a single expiry one frame period ahead. No repeat interval is set, so it must be called
// again after each frame. Does nothing while no timer is open.
void FrameTimer_Arm()
{
    if (s_desktop.timer < 0) return;
    const double rate = FrameRate_Get();
    const int64_t period = int64_t(1e9 / (rate > 0 ? rate : 30.0));
    itimerspec when{};
    // The nanosecond part must stay below one second, hence the split: a rate of 0.5 gives 2 s and
    // 0 ns, a rate of 60 gives 0 s and 16666666 ns.
    when.it_value.tv_sec = time_t(period / 1000000000);
    when.it_value.tv_nsec = long(period % 1000000000);
    if (timerfd_settime(s_desktop.timer, 0, &when, nullptr) != 0) DebugConsole.Output("Unable to setup timer %08x\n", unsigned(errno));
}

// True only when the timer fired within the wait; no timer, a timeout or an error gives false. The
// wait is cut to whole milliseconds, so 1500 waits 1 ms and 999 only checks.
bool FrameTimer_Wait(int64_t micros)
{
    if (s_desktop.timer < 0) return false;
    pollfd p{s_desktop.timer, POLLIN, 0};
    if (poll(&p, 1, int(micros / 1000)) <= 0 || !(p.revents & POLLIN)) return false;
    uint64_t expiries = 0;
    // Reading takes the expiry away; otherwise the next poll would report the same one at once.
    return read(s_desktop.timer, &expiries, sizeof expiries) == ssize_t(sizeof expiries);
}

void DesktopMouse_Follow(bool on)
{
    if (on) {
        // An open timer is reused, so switching on twice does not leak a descriptor.
        if (s_desktop.timer < 0) s_desktop.timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (s_desktop.timer < 0) {
            DebugConsole.Output("Unable to setup timer %08x\n", unsigned(errno));
            // Leaves before the pacing is touched, so without a timer the main loop goes on pacing
            // frames itself.
            return;
        }
        // No real position equals this, so the first poll sends a move even if the mouse has not
        // stirred.
        s_desktop.x = s_desktop.y = INT_MIN;
        s_desktop.buttons = 0;
        g_HostMain.timerDrivenFrames = 1;
        // Turns off the wait in the main loop, which would otherwise delay frames the timer
        // already spaces.
        Graphics_Pacing().pacingWait = 0;
        FrameTimer_Arm();
        return;
    }
    if (s_desktop.timer >= 0) close(s_desktop.timer);
    // At -1, arming, waiting and polling return at once.
    s_desktop.timer = -1;
    g_HostMain.timerDrivenFrames = 0;
    // Frames are run and paced by the loop again.
    Graphics_Pacing().pacingWait = 1;
}

// Compares the desktop mouse with the last poll and sends only the changes, through MainWindowProc
// so that they take the path of real messages.
void DesktopMouse_Poll()
{
    if (s_desktop.timer < 0 || !s_mainWindow) return;
    SDL_Window* sdl = static_cast<SDL_Window*>(Window_NativeHandle(s_mainWindow));
    if (!sdl) return;
    int gx = 0, gy = 0, wx = 0, wy = 0;
    const uint32_t buttons = SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(sdl, &wx, &wy);
    // Desktop to window position: a pointer at 500 with the window at 100 gives 400, and one left
    // of the window gives a negative x.
    const int x = gx - wx, y = gy - wy;
    if (x != s_desktop.x || y != s_desktop.y) {
        s_desktop.x = x;
        s_desktop.y = y;
        // The move goes before the buttons, so a press finds the mouse already at its new place.
        MainWindowProc(s_mainWindow, WM_MOUSEMOVE, 0, packPoint(x, y));
    }
    static const struct {
        uint32_t mask, down, up;
    } kButtons[] = {{SDL_BUTTON_LMASK, WM_LBUTTONDOWN, WM_LBUTTONUP},
                    {SDL_BUTTON_RMASK, WM_RBUTTONDOWN, WM_RBUTTONUP},
                    {SDL_BUTTON_MMASK, WM_MBUTTONDOWN, WM_MBUTTONUP}};
    for (const auto& b : kButtons) {
        if ((buttons & b.mask) == (s_desktop.buttons & b.mask)) continue;
        // A wParam of 0 is enough, since buttonOf reads it only for the extra buttons, which are
        // not polled.
        MainWindowProc(s_mainWindow, (buttons & b.mask) ? b.down : b.up, 0, packPoint(x, y));
    }
    // Stored after the loop, which needs the old mask for each button.
    s_desktop.buttons = buttons;
}
