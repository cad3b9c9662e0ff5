// Windows and the message queue of the main thread.
//
// One queue carries the message kinds the window procedure handles, in the
// numbering the runtime's window code uses. Posting works from any thread;
// taking messages (Message_Peek) pumps the system's window events into the
// queue first. Without a display (no DISPLAY / WAYLAND_DISPLAY, or
// SDL_VIDEODRIVER=offscreen) windows are offscreen: they exist, have a size
// and take messages, but nothing is shown.
#pragma once
#include <cstdint>

struct PlatformWindow;
typedef PlatformWindow* WindowHandle;

typedef int64_t (*WindowProcedure)(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam);

enum : uint32_t {
    WM_NULL        = 0x0000,
    WM_DESTROY     = 0x0002,
    WM_SIZE        = 0x0005,
    WM_ACTIVATE    = 0x0006,
    WM_SETFOCUS    = 0x0007,
    WM_KILLFOCUS   = 0x0008,
    WM_CLOSE       = 0x0010,
    WM_QUIT        = 0x0012,
    WM_ACTIVATEAPP = 0x001C,
    WM_KEYDOWN     = 0x0100,
    WM_KEYUP       = 0x0101,
    WM_CHAR        = 0x0102,
    WM_SYSKEYDOWN  = 0x0104,
    WM_SYSKEYUP    = 0x0105,
    WM_MOUSEMOVE   = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP   = 0x0202,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP   = 0x0205,
    WM_MBUTTONDOWN = 0x0207,
    WM_MBUTTONUP   = 0x0208,
    WM_MOUSEWHEEL  = 0x020A,
    WM_XBUTTONDOWN = 0x020B,
    WM_XBUTTONUP   = 0x020C,
    WM_DEVICECHANGE = 0x0219,
    WM_POINTERUPDATE = 0x0245,
    WM_POINTERDOWN = 0x0246,
    WM_POINTERUP   = 0x0247,
    WM_USER        = 0x0400,
};

// Virtual-key numbers of the keys whose messages the window code splits.
enum : uint32_t {
    VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_F4 = 0x73, VK_F10 = 0x79,
    VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3, VK_LMENU = 0xA4, VK_RMENU = 0xA5,
};
// Key-message lParam bits: 0..15 repeat count, 16..23 scan code, 24 extended
// (the right-hand Ctrl and Alt), 29 Alt held, 30 key was already down, 31 release.
constexpr int64_t kKeyExtended = int64_t(1) << 24;
constexpr int64_t kKeyWasDown = int64_t(1) << 30;
// The virtual-key number of a system key (an SDL scan code), 0 when games have none.
uint32_t Window_VirtualKeyFromScancode(int scancode);
// Whether a key is down now, by virtual-key number (left and right Shift,
// Ctrl and Alt by their own numbers), as the key events taken so far say.
bool Window_KeyDownNow(uint32_t virtualKey);
// A key pressed or released by the program: the key-down table changes and
// the key messages (with a character for Backspace, Tab, Enter and Escape)
// go to the window when there is exactly one.
void Window_SendKey(uint32_t virtualKey, bool down);
bool Window_NumLockOn();
void Window_SetNumLock(bool on);
// Text input (the on-screen keyboard's stand-in) on or off, and where its
// candidate window goes (client pixels).
void Window_SetTextInput(bool on);
void Window_SetTextInputPosition(int x, int y);
// A modal loop: takes the system's events until done(user) says the dialog
// it serves has been answered, looking for them every 10 ms. Dialog windows
// take their events as ever; the other windows keep their window events
// queued but lose keyboard, text, pointer and touch input while it runs, as
// the disabled owner of a modal dialog does. A quit request in the queue
// ends the loop (at once when one waits already) and stays queued for the
// pump. True when done(user) ended it; false on a quit request or without
// video.
bool Window_RunModalLoop(bool (*done)(void* user), void* user);
// Pointer messages: wParam holds the pointer id (a non-zero 32-bit number,
// one per finger while it touches), lParam the client position (x in the
// low 16 bits, y in the next 16). Touches do not also arrive as mouse clicks.

struct WindowMessage {
    WindowHandle window;   // null for a thread message
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
};

// Video start-up: chooses the offscreen driver when there is no display.
// False when no video driver starts at all.
bool Window_InitVideo();
void Window_ShutdownVideo();
bool Window_VideoReady();
bool Window_IsOffscreen();

// A top-level window with the given client size; hidden windows are shown by
// Window_Show. Null when the window cannot be made.
WindowHandle Window_Create(const char* utf8Title, int width, int height, WindowProcedure procedure, bool visible);
// Sends WM_DESTROY to the window's procedure, then frees the window.
void Window_Destroy(WindowHandle window);
void Window_Show(WindowHandle window);
void Window_GetClientSize(WindowHandle window, int* width, int* height);
// The SDL window behind a handle (for the graphics device), or null.
void* Window_NativeHandle(WindowHandle window);
// The cursor in the window's client pixels; false when the window does not
// have the mouse focus.
bool Window_GetCursor(WindowHandle window, int* x, int* y);
// Puts the cursor at a client position.
void Window_WarpCursor(WindowHandle window, int x, int y);
// The cursor in screen (desktop) pixels; false when it cannot be read.
bool Window_GetScreenCursor(int* x, int* y);
// Puts the cursor at a screen position; false when the system cannot move it
// (the offscreen driver has no screen cursor).
bool Window_WarpCursorScreen(int x, int y);
// The client-size limits the system keeps while the window is sized, by the
// user or by the program: a limit of 0 or less is none. A minimum above its
// maximum wins (the maximum is raised to it). New limits never resize the
// window: while its size lies outside them they are widened to hold it (set
// them again after sizing the window).
void Window_SetSizeLimits(WindowHandle window, int minWidth, int minHeight, int maxWidth, int maxHeight);
// Iconifies or restores the window. The offscreen driver (and a display
// without a window manager) cannot iconify: the window stays as it is, and
// Window_IsMinimised says so.
void Window_Minimise(WindowHandle window);
void Window_Restore(WindowHandle window);
bool Window_IsMinimised(WindowHandle window);
// The primary display's dots per inch, across and down (whole numbers); 96
// for either when the display gives none or a value below 1.
void Window_DisplayDpi(int* x, int* y);
// Whether the window has the keyboard focus, as the window system says
// (an offscreen window never has it).
bool Window_HasInputFocus(WindowHandle window);
// The window system's own handle of the window: the X11 window id or the
// Wayland surface; 0 when it has none (offscreen).
uintptr_t Window_SystemHandle(WindowHandle window);

// The clipboard's text. Without video there is no clipboard: nothing is on
// it and setting it does nothing. The offscreen driver keeps a clipboard of
// its own for the process.
bool Window_ClipboardHasText();
// The text as UTF-8 (empty when there is none); the caller frees it with free().
char* Window_GetClipboardText();
// An empty text leaves the clipboard empty.
void Window_SetClipboardText(const char* utf8);

// Queue. Message_Post returns false for a null window.
bool Message_Post(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam);
void Message_PostThread(uint32_t message, uint64_t wParam, int64_t lParam);
void Message_PostQuit(int exitCode);
// Takes the oldest message (removing it); false when the queue is empty.
bool Message_Peek(WindowMessage* out);
// Calls the message's window procedure (0 for thread messages).
int64_t Message_Dispatch(const WindowMessage& message);
// Character messages for key messages; input translation comes with text input.
void Message_Translate(const WindowMessage& message);
// Drops every queued message (start of a fresh pass, tests).
void Message_ClearQueue();

// What a procedure does with messages it does not handle itself:
// Alt+F4 (WM_SYSKEYDOWN of VK_F4) sends WM_CLOSE to the window's procedure;
// WM_CLOSE destroys the window; everything else returns 0.
int64_t Window_DefaultProcedure(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam);
