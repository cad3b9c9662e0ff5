// The window system's own handle of a window. Kept apart from the rest of
// the window code: the system headers SDL_syswm.h pulls in (Xlib) define
// macros such as None and Status.
#include "Platform/Window/Window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

uintptr_t Window_SystemHandle(WindowHandle window)
{
    if (!window || Window_IsOffscreen()) return 0;
    auto* sdl = static_cast<SDL_Window*>(Window_NativeHandle(window));
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdl || !SDL_GetWindowWMInfo(sdl, &info)) return 0;
    switch (info.subsystem) {
#if defined(SDL_VIDEO_DRIVER_X11)
    case SDL_SYSWM_X11: return uintptr_t(info.info.x11.window);
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    case SDL_SYSWM_WAYLAND: return reinterpret_cast<uintptr_t>(info.info.wl.surface);
#endif
    default: return 0;
    }
}
