// Window, display and view coordinates: window positions (mouse, touch) to
// application-surface, view-port and room positions, the view under the
// mouse, caption, cursor, full screen and border, window position and size,
// monitors. All of it works on the window-state block of MainWindow.h.
#pragma once
#include "Files/Layers/Layers.h"

#include <cstdint>

// What the conversions read of the drawing side: the application surface,
// the back buffer, the keep-aspect option and the display scale. The device
// code keeps it current; until it exists it follows the window.
struct DisplayGeometry {
    bool  surfaceEnabled = true;
    int   surfaceWidth = 640, surfaceHeight = 480;
    int   displayWidth = 640, displayHeight = 480;
    bool  keepAspect = false;
    float scaleX = 1.0f, scaleY = 1.0f;
};

// One record per view the room drawing drew this frame (32), filled by the
// room drawer.

// What the conversions read of the current room (registered by the host once
// rooms exist): whether there is one, its size, and view i's visible flag and
// target surface (-1: the screen).
struct RoomViewSource {
    bool (*hasRoom)() = nullptr;
    void (*roomSize)(float* width, float* height) = nullptr;
    bool (*view)(int index, bool* visible, int32_t* surface) = nullptr;
};
void WindowCoords_SetRoomSource(const RoomViewSource& source);

// Letterbox offsets of the surface inside the window (0 unless the surface
// is enabled and keeps its aspect ratio).
void WindowCoords_LetterboxOffsets(int* ox, int* oy);
// A window position on the application surface.
void WindowCoords_ToSurface(int x, int y, int* sx, int* sy);

void WindowCoords_ViewMouseToRoom(int view, int x, int y, int* outX, int* outY, bool applyCamera);
// A room position as the pixel inside the current view's port.
void WindowCoords_PointToView(float x, float y, int* outX, int* outY);
void WindowCoords_MouseToRoom(int x, int y, int* outX, int* outY, bool applyCamera);
int  Device_MouseX(int device);
int  Device_MouseY(int device);

void        WindowCoords_SetCaption(const char* utf8);
const char* WindowCoords_GetCaption();
// Monitor records of WindowCoords_GetVisibleRects: 0..3 the intersection with the
// asked rectangle (zero when none), 4..7 the monitor {left, top, right, bottom}.
struct MonitorRecord { double v[8]; };
int  WindowCoords_GetVisibleRects(double x1, double y1, double x2, double y2, MonitorRecord* out, int capacity);
int  WindowCoords_FindBestMonitor(double x, double y, double width, double height, int count, const MonitorRecord* monitors,
                             bool nearestAllowed);
void WindowCoords_SetFullscreen(bool on);
void WindowCoords_SetShowBorder(bool show);
void WindowCoords_SetPosition(int x, int y);
void WindowCoords_SetSize(int width, int height);
// The block's client-size limits (positive ones count): a size is first
// brought under its maximum, then over its minimum, so a minimum above the
// maximum wins.
void WindowCoords_ClampToLimits(int* width, int* height);
enum WindowLimit { kLimitMinWidth, kLimitMaxWidth, kLimitMinHeight, kLimitMaxHeight };
// Sets one limit of the block and hands all four to the window.
void WindowCoords_SetSizeLimit(WindowLimit which, int32_t value);
// Locks or frees the mouse: a change sets the input's settle count (the next
// ten updates report no movement) and applies the cursor again, hidden while
// locked; setting the state it already has does nothing.
void WindowCoords_SetMouseLocked(bool lock);
void WindowCoords_MouseSet(int x, int y);
// Centres the outer window on its display, keeping its size; nothing in full
// screen, as a live wallpaper or without a window (false then).
bool WindowCoords_Centre();
// The cursor table entry (0 arrow .. 15) a cursor constant shows; 1 (none)
// while the mouse is locked; -1 for a constant outside the table, which
// leaves the shown cursor as it is.
int  WindowCoords_CursorEntryOf(int constant, bool locked);
void WindowCoords_SetCursor(int constant);
int  WindowCoords_GetCursor();

// The window-to-GUI transform: GUI x = (window x - offsetX) * scaleX, and y
// likewise; the GUI covers the picture, the window less the letterbox bars
// (scales 0 while the picture has no size). Maximised, it starts at the
// maximise offsets (0 when not given) at one over the maximise scales.
void WindowCoords_GuiTransform(float* scaleX, float* scaleY, float* offsetX, float* offsetY);
// The offsets display_set_gui_maximise was given, 2147483648 for one not
// given.
void WindowCoords_GuiOffsets(float* x, float* y);
// The mouse as mouse_x and mouse_y see it: room coordinates (the window
// position without a room), or GUI coordinates for gui.
void WindowCoords_MousePosition(bool gui, double* x, double* y);

// The display and window built-ins (size, position, caption, cursor, full
// screen, border, the mouse as the window sees it, the display's size and
// rate); the GUI size starts unset.
void WindowCoords_InitFunctions();
// The GUI-size and device-mouse built-ins, which the OS registration takes
// in its own order: display_set_gui_size, display_get_gui_width,
// display_get_gui_height, display_set_gui_maximise and _maximize; and
// device_mouse_x, device_mouse_y, device_mouse_raw_x, device_mouse_raw_y.
BuiltinRows WindowCoords_GuiSizeRows();
BuiltinRows WindowCoords_DeviceMouseRows();
