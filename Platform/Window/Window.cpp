#include "Platform/Window/Window.h"

#include <SDL2/SDL.h>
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

PlatformWindow* findWindow(uint32_t sdlId)
{
    for (PlatformWindow* w : s_windows)
        if (w && w->id == sdlId) return w;
    return nullptr;
}

void push(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam)
{
    std::lock_guard<std::mutex> g(s_queueLock);
    s_queue.push_back(WindowMessage{window, message, wParam, lParam});
}

// System events become queued messages. A SIGINT/SIGTERM reaches us as
// SDL_QUIT: that is a quit request for the whole program.
void pumpSystemEvents()
{
    if (!s_videoReady) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT:
            push(nullptr, WM_QUIT, 0, 0);
            break;
        case SDL_WINDOWEVENT: {
            PlatformWindow* w = findWindow(e.window.windowID);
            if (!w) break;
            switch (e.window.event) {
            case SDL_WINDOWEVENT_CLOSE: push(w, WM_CLOSE, 0, 0); break;
            case SDL_WINDOWEVENT_FOCUS_GAINED: push(w, WM_SETFOCUS, 0, 0); break;
            case SDL_WINDOWEVENT_FOCUS_LOST: push(w, WM_KILLFOCUS, 0, 0); break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                w->width = e.window.data1;
                w->height = e.window.data2;
                push(w, WM_SIZE, 0, int64_t((uint32_t(e.window.data2) & 0xFFFF) << 16 | (uint32_t(e.window.data1) & 0xFFFF)));
                break;
            default: break;
            }
            break;
        }
        default: break;
        }
    }
}
} // namespace

bool Window_InitVideo()
{
    if (s_videoReady) return true;
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const bool noDisplay = !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");
    if (noDisplay && !(driver && driver[0]))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    // Closing the last window is a window message (WM_CLOSE), not a quit.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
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
    SDL_Window* sdl = SDL_CreateWindow(utf8Title ? utf8Title : "", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                       width, height, visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
    if (!sdl) return nullptr;
    auto* w = new PlatformWindow{sdl, SDL_GetWindowID(sdl), procedure, width, height};
    s_windows[slot] = w;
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
}

int64_t Window_DefaultProcedure(WindowHandle window, uint32_t message, uint64_t, int64_t)
{
    if (message == WM_CLOSE) Window_Destroy(window);
    return 0;
}
