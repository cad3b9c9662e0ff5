// The runtime's one top-level window: its creation (size fitted to the
// screen, styles, cursor), its procedure, and the input side of its messages
// (keys, characters, mouse, wheel, focus, size).
#pragma once
#include "Platform/Window/Window.h"
#include <cstdint>

// Window-state block: shared by the window code, the window built-ins and the
// graphics device, and handed to the next process by a game change. 136 bytes,
// little-endian, in this layout.
struct SharedVantorBlock {
    int32_t  clientWidth, clientHeight;          // 0
    int32_t  outerWidth, outerHeight;            // 8
    int32_t  x, y;                               // 16
    int32_t  windowedWidth, windowedHeight;      // 24: kept while in full screen
    uint32_t createStyle, windowedStyle;         // 32
    uint32_t borderlessStyle, borderedStyle;     // 40
    int32_t  minWidth, maxWidth, minHeight, maxHeight;   // 48: -1 none
    uint8_t  focus;                              // 64
    uint8_t  fullscreen;                         // 65
    uint8_t  exclusiveFullscreen;                // 66
    uint8_t  borderlessFullscreen;               // 67
    uint8_t  pad0[4];
    uint64_t windowHandle;                       // 72
    uint32_t childThreadId;                      // 80
    uint8_t  pad1[4];
    int32_t  presentCounter;                     // 88
    uint8_t  placement[44];                      // 92
};
static_assert(sizeof(SharedVantorBlock) == 136, "the window-state block is 136 bytes");
// The block in use: the shared mapping SharedBlock_Init makes or inherits
// (GameChange.h), else the process's own copy.
extern SharedVantorBlock* g_SharedBlock;
// The default template of a process started without an inherited block.
void SharedBlock_SetDefaults();

// Window styles.
constexpr uint32_t kStyleFullscreen = 0x80000000;   // popup
constexpr uint32_t kStyleBorderless = 0x80080000;   // popup with system menu
constexpr uint32_t kStyleSizeable = 0xCF0000;       // overlapped window
constexpr uint32_t kStyleFixed = 0xCA0000;          // no sizing frame, no maximise box
// Game-header window flags.
constexpr uint32_t kWindowStartFullscreen = 0x1;
constexpr uint32_t kWindowKeepAspect = 0x10;
constexpr uint32_t kWindowShowCursor = 0x20;
constexpr uint32_t kWindowSizeable = 0x40;
constexpr uint32_t kWindowBorderless = 0x4000;

// The game's size fitted to the screen: the width to the screen width and
// the height to the usable height (screen height less caption and frames),
// each shrink taking the other side along in proportion with keepAspect.
void MainWindow_FitSize(int* width, int* height, bool keepAspect, int screenWidth, int usableHeight);

// Creates the window for the game's size and the header's window flags
// (fitted to the screen, the block filled); failures are logged, not fatal.
WindowHandle MainWindow_Create(int width, int height);
WindowHandle MainWindow_Get();
// True while the main window has the input focus (offscreen windows always do).
bool MainWindow_IsActive();
void MainWindow_Destroy();
int64_t MainWindowProc(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam);
// The input side of the messages; thread messages come here from the pump.
void MainWindow_HandleInputMessage(uint32_t message, uint64_t wParam, int64_t lParam);
void MainWindow_HandleThreadMessage(uint32_t message, uint64_t wParam, int64_t lParam);
// A live wallpaper following the desktop mouse (its "desktop_mouse"
// subscription): frames run from the frame timer, unpaced by the loop, and
// the pointer is read over the whole desktop before each one. Off: the
// timer goes and the loop runs and paces frames again.
void DesktopMouse_Follow(bool on);
// The desktop pointer and its buttons given to the main window as mouse
// messages in client coordinates, when they changed.
void DesktopMouse_Poll();
// Sets the frame timer to fire once after one frame period (nothing
// without a timer); FrameTimer_Wait waits at most micros for it to fire.
void FrameTimer_Arm();
bool FrameTimer_Wait(int64_t micros);

// Private message kinds of the input side.
enum : uint32_t {
    kInputKeyDown = 0x400, kInputKeyUp = 0x401, kInputButtonDown = 0x402, kInputButtonUp = 0x403, kInputSize = 0x404,
};

