#include "Platform/Window/Window.h"
#include "Platform/Window/Dialog.h"
#include "Platform/AudioDevice/AudioDevice.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <poll.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

struct PlatformWindow {
    SDL_Window* sdl;
    uint32_t id;
    WindowProcedure procedure;
    int width, height;
};

namespace {
std::mutex s_queueLock;
std::deque<WindowMessage> s_queue;
bool s_videoReady = false;
bool s_offscreen = false;
constexpr int kMaxWindows = 8;
PlatformWindow* s_windows[kMaxWindows];
// Keys down now, by virtual-key number, as the key events taken say.
bool s_keyDown[256];
// Fingers touching now and the pointer ids given to them.
struct Finger {
    SDL_FingerID finger;
    int32_t id;
};
constexpr int kMaxFingers = 128;
Finger s_fingers[kMaxFingers];
int s_fingerCount = 0;
int32_t s_nextPointerId = 1;
// Modal loops running: windows other than dialogs lose their input. A quit
// request waiting in the queue ends every modal loop, and a new one at once.
struct ModalLoop {
    int depth = 0;
    std::atomic<bool> quitQueued{false};
};
ModalLoop s_modal;

// Keyboard, text, pointer and touch events: what a window whose owner runs a
// modal loop does not get.
bool isInput(uint32_t type)
{
    switch (type) {
    case SDL_KEYDOWN: case SDL_KEYUP: case SDL_TEXTINPUT: case SDL_TEXTEDITING:
    case SDL_MOUSEMOTION: case SDL_MOUSEBUTTONDOWN: case SDL_MOUSEBUTTONUP: case SDL_MOUSEWHEEL:
    case SDL_FINGERDOWN: case SDL_FINGERMOTION: case SDL_FINGERUP:
        return true;
    default:
        return false;
    }
}

PlatformWindow* findWindow(uint32_t sdlId)
{
    for (PlatformWindow* w : s_windows)
        if (w && w->id == sdlId) return w;
    return nullptr;
}

// The window when exactly one exists.
PlatformWindow* onlyWindow()
{
    PlatformWindow* found = nullptr;
    for (PlatformWindow* w : s_windows) {
        if (!w) continue;
        if (found) return nullptr;
        found = w;
    }
    return found;
}

void push(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam)
{
    std::lock_guard<std::mutex> g(s_queueLock);
    s_queue.push_back(WindowMessage{window, message, wParam, lParam});
    if (!window && message == WM_QUIT) s_modal.quitQueued = true;
}

int64_t pointLParam(int x, int y) { return int64_t((uint32_t(uint16_t(int16_t(y))) << 16) | uint16_t(int16_t(x))); }

// Key messages of one key: the shared Ctrl, Alt and Shift numbers with the
// right-hand keys marked extended; Backspace, Tab, Enter and Escape also
// type their characters.
void pushKey(PlatformWindow* w, uint32_t vk, bool down, bool repeat, bool alt, int scancode)
{
    s_keyDown[vk] = down;
    const uint32_t sided = vk;
    int64_t lParam = 1 | (int64_t(scancode & 0xFF) << 16);
    // Both Ctrl keys arrive as VK_CONTROL and both Alt keys as VK_MENU; the
    // extended bit tells the right-hand one.
    if (vk == VK_LCONTROL || vk == VK_RCONTROL) {
        if (vk == VK_RCONTROL) lParam |= kKeyExtended;
        vk = VK_CONTROL;
    } else if (vk == VK_LMENU || vk == VK_RMENU) {
        if (vk == VK_RMENU) lParam |= kKeyExtended;
        vk = VK_MENU;
    } else if (vk == 0xA0 || vk == 0xA1) {
        vk = VK_SHIFT;
    }
    if (vk != sided) {
        // The shared key is down while either side is.
        const uint32_t left = vk == VK_CONTROL ? uint32_t(VK_LCONTROL) : vk == VK_MENU ? uint32_t(VK_LMENU) : 0xA0u;
        s_keyDown[vk] = s_keyDown[left] || s_keyDown[left + 1];
    }
    if (alt) lParam |= int64_t(1) << 29;
    if (down && repeat) lParam |= kKeyWasDown;
    if (!down) lParam |= kKeyWasDown | (int64_t(1) << 31);
    // Keys pressed with Alt held, Alt itself and F10 are system keys.
    const bool system = alt || vk == VK_MENU || vk == VK_F10;
    push(w, down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP), vk, lParam);
    // Backspace, Tab, Enter and Escape type their control characters (text
    // input gives none), repeats included.
    if (down && (vk == 0x08 || vk == 0x09 || vk == 0x0D || vk == 0x1B)) push(w, WM_CHAR, vk, lParam & ~kKeyWasDown);
}

void keyMessage(PlatformWindow* w, const SDL_KeyboardEvent& k)
{
    const uint32_t vk = Window_VirtualKeyFromScancode(k.keysym.scancode);
    if (!vk) return;
    pushKey(w, vk, k.type == SDL_KEYDOWN, k.repeat != 0, (k.keysym.mod & KMOD_ALT) != 0, k.keysym.scancode);
}

// The pointer id of a finger: kept while it touches, a new one on touching.
int32_t fingerPointerId(SDL_FingerID finger, bool touching, bool lifting)
{
    for (int i = 0; i < s_fingerCount; ++i) {
        if (s_fingers[i].finger != finger) continue;
        const int32_t id = s_fingers[i].id;
        if (lifting) s_fingers[i] = s_fingers[--s_fingerCount];
        return id;
    }
    if (!touching || s_fingerCount == kMaxFingers) return 0;
    const int32_t id = s_nextPointerId;
    s_nextPointerId = s_nextPointerId == INT32_MAX ? 1 : s_nextPointerId + 1;
    s_fingers[s_fingerCount++] = Finger{finger, id};
    return id;
}

void fingerMessage(const SDL_TouchFingerEvent& t)
{
    PlatformWindow* w = t.windowID ? findWindow(t.windowID) : onlyWindow();
    if (!w) return;
    const bool down = t.type == SDL_FINGERDOWN, up = t.type == SDL_FINGERUP;
    const int32_t id = fingerPointerId(t.fingerId, down, up);
    if (!id) return;
    // Normalised to the window: client pixels.
    const int x = int(t.x * float(w->width)), y = int(t.y * float(w->height));
    push(w, down ? WM_POINTERDOWN : up ? WM_POINTERUP : WM_POINTERUPDATE, uint32_t(id), pointLParam(x, y));
}

void textMessages(PlatformWindow* w, const char* utf8)
{
    // One WM_CHAR per UTF-16 code unit.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p) {
        uint32_t c = *p;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
        ++p;
        for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i) c = (c << 6) | (*p++ & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            push(w, WM_CHAR, 0xD800 + (c >> 10), 1);
            push(w, WM_CHAR, 0xDC00 + (c & 0x3FF), 1);
        } else {
            push(w, WM_CHAR, c, 1);
        }
    }
}

// System events become queued messages. A SIGINT/SIGTERM reaches us as
// SDL_QUIT: that is a quit request for the whole program.
void pumpSystemEvents()
{
    if (!s_videoReady) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        // A dialog's window takes its own events.
        if (Dialog_TakeEvent(e)) continue;
        if (s_modal.depth > 0 && isInput(e.type)) continue;
        switch (e.type) {
        case SDL_QUIT:
            push(nullptr, WM_QUIT, 0, 0);
            break;
        case SDL_WINDOWEVENT: {
            PlatformWindow* w = findWindow(e.window.windowID);
            if (!w) break;
            switch (e.window.event) {
            case SDL_WINDOWEVENT_CLOSE: push(w, WM_CLOSE, 0, 0); break;
            // In the order the messages of an activation change arrive.
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                push(w, WM_ACTIVATEAPP, 1, 0);
                push(w, WM_ACTIVATE, 1, 0);
                push(w, WM_SETFOCUS, 0, 0);
                break;
            case SDL_WINDOWEVENT_FOCUS_LOST:
                push(w, WM_ACTIVATEAPP, 0, 0);
                push(w, WM_ACTIVATE, 0, 0);
                push(w, WM_KILLFOCUS, 0, 0);
                break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                w->width = e.window.data1;
                w->height = e.window.data2;
                push(w, WM_SIZE, 0, int64_t((uint32_t(e.window.data2) & 0xFFFF) << 16 | (uint32_t(e.window.data1) & 0xFFFF)));
                break;
            default: break;
            }
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (PlatformWindow* w = findWindow(e.key.windowID)) keyMessage(w, e.key);
            break;
        case SDL_AUDIODEVICEREMOVED:
            AudioDevice_OnRemoved(e.adevice.which, e.adevice.iscapture != 0);
            break;
        case SDL_JOYDEVICEADDED:
        case SDL_JOYDEVICEREMOVED:
            if (PlatformWindow* w = onlyWindow()) push(w, WM_DEVICECHANGE, 7, 0);
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP:
            fingerMessage(e.tfinger);
            break;
        case SDL_TEXTINPUT:
            if (PlatformWindow* w = findWindow(e.text.windowID)) textMessages(w, e.text.text);
            break;
        case SDL_MOUSEMOTION:
            // A pointer over no window (the offscreen driver gives none the
            // focus) reports window 0: a move the program made with its one
            // window goes to that window.
            if (PlatformWindow* w = e.motion.windowID ? findWindow(e.motion.windowID) : onlyWindow())
                push(w, WM_MOUSEMOVE, 0, pointLParam(e.motion.x, e.motion.y));
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            PlatformWindow* w = findWindow(e.button.windowID);
            if (!w) break;
            const bool down = e.type == SDL_MOUSEBUTTONDOWN;
            uint32_t message = 0;
            uint64_t wParam = 0;
            switch (e.button.button) {
            case SDL_BUTTON_LEFT: message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
            case SDL_BUTTON_RIGHT: message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
            case SDL_BUTTON_MIDDLE: message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
            case SDL_BUTTON_X1: message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP; wParam = uint64_t(1) << 16; break;
            case SDL_BUTTON_X2: message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP; wParam = uint64_t(2) << 16; break;
            default: break;
            }
            if (message) push(w, message, wParam, pointLParam(e.button.x, e.button.y));
            break;
        }
        case SDL_MOUSEWHEEL: {
            PlatformWindow* w = findWindow(e.wheel.windowID);
            if (!w || e.wheel.y == 0) break;
            // One notch is 120 in the high word.
            const int16_t delta = int16_t(e.wheel.y * 120);
            int x = 0, y = 0;
            SDL_GetMouseState(&x, &y);
            push(w, WM_MOUSEWHEEL, uint64_t(uint16_t(delta)) << 16, pointLParam(x, y));
            break;
        }
        default: break;
        }
    }
}
} // namespace

bool Window_KeyDownNow(uint32_t virtualKey) { return virtualKey < 256 && s_keyDown[virtualKey]; }

void Window_SendKey(uint32_t virtualKey, bool down)
{
    if (virtualKey >= 256) return;
    if (PlatformWindow* w = onlyWindow()) pushKey(w, virtualKey, down, down && s_keyDown[virtualKey], false, 0);
    else s_keyDown[virtualKey] = down;
}

bool Window_NumLockOn() { return (SDL_GetModState() & KMOD_NUM) != 0; }

void Window_SetNumLock(bool on)
{
    const SDL_Keymod mod = SDL_GetModState();
    SDL_SetModState(SDL_Keymod(on ? (mod | KMOD_NUM) : (mod & ~KMOD_NUM)));
}

void Window_SetTextInput(bool on)
{
    if (!s_videoReady) return;
    if (on) SDL_StartTextInput();
    else SDL_StopTextInput();
}

void Window_SetTextInputPosition(int x, int y)
{
    if (!s_videoReady) return;
    SDL_Rect r{x, y, 1, 1};
    SDL_SetTextInputRect(&r);
}

namespace {
// The X server connection the windows are on; -1 when they are not on X.
int xConnection()
{
    for (PlatformWindow* w : s_windows) {
        if (!w) continue;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(w->sdl, &info) && info.subsystem == SDL_SYSWM_X11) return ConnectionNumber(info.info.x11.display);
        return -1;
    }
    return -1;
}

// Sleeps until the X server sends something, at most 100 ms (an event
// another thread posts, such as a lost audio device, waits that long).
// SDL's own wait is not used: it wakes itself by sending an event to its
// newest window, the dialog, from the thread that posts, and a wake-up
// still on its way when the dialog's answer destroys that window is
// answered by the server with an error that ends the process. Pumping
// first reads all the server sent, into SDL's queue: when that is empty,
// the client library holds nothing either, and the wait on the connection
// misses nothing. Off X, a short sleep.
void waitForEvents(int connection)
{
    if (connection < 0) {
        SDL_Delay(10);
        return;
    }
    SDL_PumpEvents();
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return;
    pollfd p{connection, POLLIN, 0};
    poll(&p, 1, 100);
}
} // namespace

bool Window_RunModalLoop(bool (*done)(void* user), void* user)
{
    if (!s_videoReady) return false;
    ++s_modal.depth;
    const int connection = xConnection();
    pumpSystemEvents();
    while (!done(user) && !s_modal.quitQueued) {
        waitForEvents(connection);
        pumpSystemEvents();
    }
    --s_modal.depth;
    return done(user);
}

uint32_t Window_VirtualKeyFromScancode(int scancode)
{
    const SDL_Scancode s = SDL_Scancode(scancode);
    if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) return 'A' + (s - SDL_SCANCODE_A);
    if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9) return '1' + (s - SDL_SCANCODE_1);
    if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F12) return 0x70 + (s - SDL_SCANCODE_F1);
    if (s >= SDL_SCANCODE_F13 && s <= SDL_SCANCODE_F24) return 0x7C + (s - SDL_SCANCODE_F13);
    if (s >= SDL_SCANCODE_KP_1 && s <= SDL_SCANCODE_KP_9) return 0x61 + (s - SDL_SCANCODE_KP_1);
    switch (s) {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_KP_0: return 0x60;
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return 0x0D;
    case SDL_SCANCODE_ESCAPE: return 0x1B;
    case SDL_SCANCODE_BACKSPACE: return 0x08;
    case SDL_SCANCODE_TAB: return 0x09;
    case SDL_SCANCODE_SPACE: return 0x20;
    case SDL_SCANCODE_LSHIFT: return 0xA0;
    case SDL_SCANCODE_RSHIFT: return 0xA1;
    case SDL_SCANCODE_LCTRL: return VK_LCONTROL;
    case SDL_SCANCODE_RCTRL: return VK_RCONTROL;
    case SDL_SCANCODE_LALT: return VK_LMENU;
    case SDL_SCANCODE_RALT: return VK_RMENU;
    case SDL_SCANCODE_PAUSE: return 0x13;
    case SDL_SCANCODE_CAPSLOCK: return 0x14;
    case SDL_SCANCODE_PAGEUP: return 0x21;
    case SDL_SCANCODE_PAGEDOWN: return 0x22;
    case SDL_SCANCODE_END: return 0x23;
    case SDL_SCANCODE_HOME: return 0x24;
    case SDL_SCANCODE_LEFT: return 0x25;
    case SDL_SCANCODE_UP: return 0x26;
    case SDL_SCANCODE_RIGHT: return 0x27;
    case SDL_SCANCODE_DOWN: return 0x28;
    case SDL_SCANCODE_PRINTSCREEN: return 0x2C;
    case SDL_SCANCODE_INSERT: return 0x2D;
    case SDL_SCANCODE_DELETE: return 0x2E;
    case SDL_SCANCODE_LGUI: return 0x5B;
    case SDL_SCANCODE_RGUI: return 0x5C;
    case SDL_SCANCODE_APPLICATION: return 0x5D;
    case SDL_SCANCODE_KP_MULTIPLY: return 0x6A;
    case SDL_SCANCODE_KP_PLUS: return 0x6B;
    case SDL_SCANCODE_KP_MINUS: return 0x6D;
    case SDL_SCANCODE_KP_PERIOD: return 0x6E;
    case SDL_SCANCODE_KP_DIVIDE: return 0x6F;
    case SDL_SCANCODE_NUMLOCKCLEAR: return 0x90;
    case SDL_SCANCODE_SCROLLLOCK: return 0x91;
    case SDL_SCANCODE_SEMICOLON: return 0xBA;
    case SDL_SCANCODE_EQUALS: return 0xBB;
    case SDL_SCANCODE_COMMA: return 0xBC;
    case SDL_SCANCODE_MINUS: return 0xBD;
    case SDL_SCANCODE_PERIOD: return 0xBE;
    case SDL_SCANCODE_SLASH: return 0xBF;
    case SDL_SCANCODE_GRAVE: return 0xC0;
    case SDL_SCANCODE_LEFTBRACKET: return 0xDB;
    case SDL_SCANCODE_BACKSLASH: return 0xDC;
    case SDL_SCANCODE_RIGHTBRACKET: return 0xDD;
    case SDL_SCANCODE_APOSTROPHE: return 0xDE;
    case SDL_SCANCODE_NONUSBACKSLASH: return 0xE2;
    default: return 0;
    }
}

bool Window_InitVideo()
{
    if (s_videoReady) return true;
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const bool noDisplay = !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");
    if (noDisplay && !(driver && driver[0]))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    // Closing the last window is a window message (WM_CLOSE), not a quit.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // A touch is a pointer message only, not also a click.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        // A display that cannot be opened still leaves the offscreen driver.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    }
    const char* current = SDL_GetCurrentVideoDriver();
    s_offscreen = current && (std::strcmp(current, "offscreen") == 0 || std::strcmp(current, "dummy") == 0);
    s_videoReady = true;
    return true;
}

void Window_ShutdownVideo()
{
    if (!s_videoReady) return;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    s_videoReady = false;
}

bool Window_VideoReady() { return s_videoReady; }
bool Window_IsOffscreen() { return s_offscreen; }

WindowHandle Window_Create(const char* utf8Title, int width, int height, WindowProcedure procedure, bool visible)
{
    if (!s_videoReady && !Window_InitVideo()) return nullptr;
    int slot = -1;
    for (int i = 0; i < kMaxWindows; ++i)
        if (!s_windows[i]) { slot = i; break; }
    if (slot < 0) return nullptr;
    if (width <= 0) width = 1;
    if (height <= 0) height = 1;
    const Uint32 shown = visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
    // A shown window takes a Vulkan surface; without a Vulkan loader the
    // window is still made, and the graphics device reports what failed.
    SDL_Window* sdl = nullptr;
    if (!s_offscreen)
        sdl = SDL_CreateWindow(utf8Title ? utf8Title : "", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, shown | SDL_WINDOW_VULKAN);
    if (!sdl) sdl = SDL_CreateWindow(utf8Title ? utf8Title : "", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, shown);
    if (!sdl) return nullptr;
    auto* w = new PlatformWindow{sdl, SDL_GetWindowID(sdl), procedure, width, height};
    s_windows[slot] = w;
    // Typed characters arrive as WM_CHAR.
    SDL_StartTextInput();
    return w;
}

void Window_Destroy(WindowHandle window)
{
    if (!window) return;
    if (window->procedure) window->procedure(window, WM_DESTROY, 0, 0);
    for (PlatformWindow*& w : s_windows)
        if (w == window) w = nullptr;
    {
        // Messages for a window that no longer exists are dropped.
        std::lock_guard<std::mutex> g(s_queueLock);
        for (WindowMessage& m : s_queue)
            if (m.window == window) m = WindowMessage{nullptr, WM_NULL, 0, 0};
    }
    SDL_DestroyWindow(window->sdl);
    delete window;
}

void Window_Show(WindowHandle window)
{
    if (window) SDL_ShowWindow(window->sdl);
}

void Window_GetClientSize(WindowHandle window, int* width, int* height)
{
    int w = 0, h = 0;
    if (window) { w = window->width; h = window->height; }
    if (width) *width = w;
    if (height) *height = h;
}

void* Window_NativeHandle(WindowHandle window) { return window ? window->sdl : nullptr; }

bool Window_GetCursor(WindowHandle window, int* x, int* y)
{
    if (!window || SDL_GetMouseFocus() != window->sdl) return false;
    SDL_GetMouseState(x, y);
    return true;
}

void Window_WarpCursor(WindowHandle window, int x, int y)
{
    if (window) SDL_WarpMouseInWindow(window->sdl, x, y);
}

bool Window_GetScreenCursor(int* x, int* y)
{
    *x = *y = 0;
    if (!s_videoReady) return false;
    SDL_GetGlobalMouseState(x, y);
    return true;
}

bool Window_WarpCursorScreen(int x, int y) { return s_videoReady && SDL_WarpMouseGlobal(x, y) == 0; }

void Window_SetSizeLimits(WindowHandle window, int minWidth, int minHeight, int maxWidth, int maxHeight)
{
    if (!window) return;
    // SDL takes no "none": a minimum of 1 and a maximum beyond any screen
    // stand for it. It refuses a minimum above the current maximum, so the
    // maximum is opened first.
    constexpr int kNoMaximum = 1 << 20;
    int minW = minWidth > 0 ? minWidth : 1, minH = minHeight > 0 ? minHeight : 1;
    int maxW = maxWidth > 0 ? std::max(maxWidth, minW) : kNoMaximum;
    int maxH = maxHeight > 0 ? std::max(maxHeight, minH) : kNoMaximum;
    // SDL would resize a window outside the limits at once; the limits are
    // for the next sizing only, so they stretch to the present size.
    int w = 0, h = 0;
    SDL_GetWindowSize(window->sdl, &w, &h);
    if (w > 0 && h > 0) {
        minW = std::min(minW, w);
        minH = std::min(minH, h);
        maxW = std::max(maxW, w);
        maxH = std::max(maxH, h);
    }
    SDL_SetWindowMaximumSize(window->sdl, kNoMaximum, kNoMaximum);
    SDL_SetWindowMinimumSize(window->sdl, minW, minH);
    SDL_SetWindowMaximumSize(window->sdl, maxW, maxH);
}

void Window_Minimise(WindowHandle window)
{
    if (window) SDL_MinimizeWindow(window->sdl);
}

void Window_Restore(WindowHandle window)
{
    if (window) SDL_RestoreWindow(window->sdl);
}

bool Window_IsMinimised(WindowHandle window) { return window && (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_MINIMIZED) != 0; }

void Window_DisplayDpi(int* x, int* y)
{
    float across = 0, down = 0;
    if (!s_videoReady || SDL_GetDisplayDPI(0, nullptr, &across, &down) != 0) across = down = 0;
    *x = across >= 1 ? int(across) : 96;
    *y = down >= 1 ? int(down) : 96;
}

bool Window_HasInputFocus(WindowHandle window)
{
    return window && (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

bool Window_ClipboardHasText() { return s_videoReady && SDL_HasClipboardText() == SDL_TRUE; }

char* Window_GetClipboardText()
{
    char* copy = nullptr;
    if (s_videoReady) {
        // SDL hands out its own allocation (an empty text when it has none).
        if (char* text = SDL_GetClipboardText()) {
            copy = strdup(text);
            SDL_free(text);
        }
    }
    return copy ? copy : strdup("");
}

void Window_SetClipboardText(const char* utf8)
{
    if (s_videoReady) SDL_SetClipboardText(utf8 ? utf8 : "");
}

bool Message_Post(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam)
{
    if (!window) return false;
    push(window, message, wParam, lParam);
    return true;
}

void Message_PostThread(uint32_t message, uint64_t wParam, int64_t lParam) { push(nullptr, message, wParam, lParam); }

void Message_PostQuit(int exitCode) { push(nullptr, WM_QUIT, uint64_t(int64_t(exitCode)), 0); }

bool Message_Peek(WindowMessage* out)
{
    pumpSystemEvents();
    std::lock_guard<std::mutex> g(s_queueLock);
    while (!s_queue.empty()) {
        WindowMessage m = s_queue.front();
        s_queue.pop_front();
        if (m.message == WM_NULL && !m.window) continue;   // dropped entry
        if (!m.window && m.message == WM_QUIT) s_modal.quitQueued = false;
        if (out) *out = m;
        return true;
    }
    return false;
}

int64_t Message_Dispatch(const WindowMessage& message)
{
    if (!message.window || !message.window->procedure) return 0;
    return message.window->procedure(message.window, message.message, message.wParam, message.lParam);
}

void Message_Translate(const WindowMessage&) {}

void Message_ClearQueue()
{
    std::lock_guard<std::mutex> g(s_queueLock);
    s_queue.clear();
    s_modal.quitQueued = false;
}

int64_t Window_DefaultProcedure(WindowHandle window, uint32_t message, uint64_t wParam, int64_t)
{
    // Alt+F4 asks the window to close, through its own procedure.
    if (message == WM_SYSKEYDOWN && wParam == VK_F4) {
        if (window && window->procedure) return window->procedure(window, WM_CLOSE, 0, 0);
        return 0;
    }
    if (message == WM_CLOSE) Window_Destroy(window);
    return 0;
}
