/*
 * Converts positions between window pixels, application surface pixels, room units and GUI units,
 * and applies the window changes that scripts ask for: size, place, border, full screen, caption,
 * cursor and mouse lock. Script handlers unpack their arguments and call the WindowCoords
 * functions, which update the shared block and the host state first-hand and often leave the
 * graphics side to a requested device reset. Mouse queries start from the frame's input state,
 * take off the letterbox bars, and go through a drawn view's port and camera when the room source
 * offers one. The room source has to be set before mouse positions can come out in room units;
 * until then they stay in window pixels. The GUI settings live in one static record that is
 * cleared whenever the built-ins are registered.
 */
#include "Files/Host/Main/WindowCoords.h"

#include "Files/GameData/GameData.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Host/Main/CommandLine.h"
#include "Files/Host/Main/MainLoop.h"
#include "Files/Host/Main/MainWindow.h"
#include "Files/Input/Input.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"
#include "Files/Host/Main/HostMainState.h"

#include <SDL2/SDL.h>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>


namespace {
// The callbacks that describe the running room. Each one may be empty, so it is tested before it
// is called.
RoomViewSource s_room;
// Owned copy from the memory manager, null until a caption is first set; the getter answers an
// empty string for null.
char* s_caption = nullptr;
// The constant last asked for, kept even when it could not be shown, so that unlocking the mouse
// can bring the right shape back.
int s_cursorConstant = 0;
// Filled on first use, indexed by cursor table entry. Entries 1 and 15 stay null because they hide
// the pointer instead of shaping it.
SDL_Cursor* s_cursors[16] = {};

// Rooms have eight views; the other drawn-view records are never under the mouse.
constexpr int kRoomViews = 8;

bool hasRoom() { return s_room.hasRoom && s_room.hasRoom(); }

// A view can be under the mouse only if it was drawn, the room marks it visible and its surface is
// -1. Both locals start at values that need the callback to report visibility before the view
// counts.
bool isCandidate(int i)
{
    // The range test comes first because the next test indexes the drawn-view table with i.
    if (i < 0 || i >= kRoomViews || g_DrawnViews[i].inUse != 1 || !s_room.view) return false;
    bool visible = false;
    int32_t surface = -1;
    if (!s_room.view(i, &visible, &surface)) return false;
    return visible && surface == -1;
}

bool anyCandidate()
{
    for (int i = 0; i < kRoomViews; ++i)
        if (isCandidate(i)) return true;
    return false;
}

// The port is half open: left and top edges belong to it, right and bottom edges do not. A port at
// 0 with width 320 holds 0 to 319, so a neighbour starting at 320 never shares a pixel with it.
bool portHolds(const DrawnView& v, int sx, int sy)
{
    return v.portX <= float(sx) && float(sx) < v.portX + v.portWidth && v.portY <= float(sy) && float(sy) < v.portY + v.portHeight;
}

// Null without a native window, so callers test the result before handing it to SDL.
SDL_Window* sdlWindow() { return static_cast<SDL_Window*>(Window_NativeHandle(MainWindow_Get())); }

// Cursor table entries: 0 arrow, 1 none, 2 cross, 3 I-beam, 4..7 the four
// sizing arrows, 8 up arrow, 9 wait, 10 hand, 11 no, 12 app-starting,
// 13 help, 14 size-all, 15 none.
void showCursorEntry(int entry)
{
    // Without a real window or running video there is no pointer to change, so no SDL cursor is
    // created.
    if (Window_IsOffscreen() || !Window_VideoReady()) return;
    // SDL has no up-arrow or help cursor, so entries 8 and 13 use the plain arrow. The arrows at 1
    // and 15 only fill the table, as those entries return before it is read.
    static const SDL_SystemCursor kSystem[16] = {
        SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_IBEAM,
        SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZENS, SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZEWE,
        SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_WAIT, SDL_SYSTEM_CURSOR_HAND, SDL_SYSTEM_CURSOR_NO,
        SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_SIZEALL, SDL_SYSTEM_CURSOR_ARROW};
    if (entry == 1 || entry == 15) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    // A failed creation leaves the slot null: the pointer keeps its former shape, and the next
    // request for this entry tries again.
    if (!s_cursors[entry]) s_cursors[entry] = SDL_CreateSystemCursor(kSystem[entry]);
    if (s_cursors[entry]) SDL_SetCursor(s_cursors[entry]);
    SDL_ShowCursor(SDL_ENABLE);
}
} // namespace

// Replaces all callbacks together; ones left empty in the new source switch off the conversions
// that need them.
void WindowCoords_SetRoomSource(const RoomViewSource& source) { s_room = source; }

// Gives the width of the left bar or the height of the top bar around a surface that keeps its
// aspect ratio; at most one of the two is non-zero. A 640x480 surface on a 1920x1080 display has
// aspect 4:3, so it is 1440 wide at full height and ox is (1920 - 1440) / 2 = 240.
void WindowCoords_LetterboxOffsets(int* ox, int* oy)
{
    *ox = *oy = 0;
    const DisplayGeometry& g = g_HostMain.displayGeometry;
    // With no surface, a stretched one or an empty one there are no bars, and the size test also
    // keeps the divisions below from dividing by zero.
    if (!g.surfaceEnabled || !g.keepAspect || g.surfaceWidth <= 0 || g.surfaceHeight <= 0) return;
    const float a = float(g.surfaceWidth) / float(g.surfaceHeight);
    const float W = float(g.displayWidth), H = float(g.displayHeight);
    // Nearest integer, ties to even (the default rounding mode).
    if (H <= W / a) *ox = int(std::nearbyint((W - a * H) * 0.5f));
    else *oy = int(std::nearbyint((H - (float(g.surfaceHeight) / float(g.surfaceWidth)) * W) * 0.5f));
}

// Takes off the bar, then scales the remaining client area to the surface. With a 1920x1080 client
// and display, a 640x480 surface and scale 1, ox is 240 and window x 960 becomes 720 * 640 / 1440
// = 320.
void WindowCoords_ToSurface(int x, int y, int* sx, int* sy)
{
    int ox, oy;
    WindowCoords_LetterboxOffsets(&ox, &oy);
    const DisplayGeometry& g = g_HostMain.displayGeometry;
    // The bars lie on both sides, so each offset is taken off twice to get the part of the client
    // area that shows the surface.
    const float cw = float(g_SharedBlock->clientWidth - 2 * ox), ch = float(g_SharedBlock->clientHeight - 2 * oy);
    *sx = int(std::trunc(float(x - ox) * ((float(g.surfaceWidth) / cw) / g.scaleX)));
    *sy = int(std::trunc(float(y - oy) * ((float(g.surfaceHeight) / ch) / g.scaleY)));
}

// Turns a window position into a place inside one view's port and, with a camera, on into the
// room. The outputs are left untouched when the view is out of range, was not drawn or has an
// empty port, so callers set them beforehand.
void WindowCoords_ViewMouseToRoom(int view, int x, int y, int* outX, int* outY, bool applyCamera)
{
    if (view < 0 || view >= kDrawnViews) return;
    const DrawnView& v = g_DrawnViews[view];
    // An empty port is refused here because its width and height are divisors further down.
    if (v.inUse != 1 || v.portWidth == 0 || v.portHeight == 0) return;
    int sx, sy;
    WindowCoords_ToSurface(x, y, &sx, &sy);
    *outX = sx - int(std::trunc(v.portX));
    *outY = sy - int(std::trunc(v.portY));
    // Without a camera, or when the caller does not want it applied, the answer stays the pixel
    // position relative to the port's corner.
    CCamera* camera = applyCamera ? CameraManager::GetCamera(v.camera) : nullptr;
    if (!camera) return;
    // The port position as clip coordinates, back through the camera.
    if (camera->rebuild) camera->RebuildView();
    // Maps the port to -1..1 on both axes: in a port 640 wide, x 480 gives 480 / 640 * 2 - 1 =
    // 0.5. The sign of y is not turned over, matching the way PointToView goes back.
    const float nx = float(*outX) / v.portWidth * 2 - 1, ny = float(*outY) / v.portHeight * 2 - 1;
    // Only the x and y rows of the inverse are needed: elements 0, 4 and 1, 5 carry scale and
    // rotation, 12 and 13 the translation. The half added before truncation rounds positive
    // results to the nearest integer.
    const float* m = camera->inverseViewProjection.m;
    *outX = int(std::trunc(m[4] * ny + m[0] * nx + m[12] + 0.5f));
    *outY = int(std::trunc(m[5] * ny + m[1] * nx + m[13] + 0.5f));
}

// The opposite direction of ViewMouseToRoom, ending in port pixels on the surface. The rounded
// input is written first and remains the answer on each early return, so the outputs are always
// set.
void WindowCoords_PointToView(float x, float y, int* outX, int* outY)
{
    *outX = int(std::nearbyint(x));
    *outY = int(std::nearbyint(y));
    // A room position in the view being drawn (view 0 outside the drawing)
    // goes through that view's camera to its place in the port.
    const int view = Cameras_CurrentView();
    if (view < 0 || view >= kDrawnViews) return;
    const DrawnView& v = g_DrawnViews[view];
    if (v.inUse != 1 || v.viewWidth == 0 || v.viewHeight == 0) return;
    const CCamera* camera = CameraManager::GetCamera(v.camera);
    if (!camera) return;
    const float* m = camera->viewProjection.m;
    // The point is multiplied as (x, y, 0, 1), which is why the third row of the matrix does not
    // appear; cw is the divisor for the perspective step.
    const float cx = x * m[0] + y * m[4] + m[12], cy = x * m[1] + y * m[5] + m[13], cw = x * m[3] + y * m[7] + m[15];
    // A zero divisor has no place in the port, so the rounded input stays. Otherwise a clip x of
    // 0.5 in a port 640 wide at 0 becomes (0.25 + 0.5) * 640 = 480.
    if (cw == 0) return;
    *outX = int(std::trunc((cx / cw * 0.5f + 0.5f) * v.portWidth + v.portX));
    *outY = int(std::trunc((cy / cw * 0.5f + 0.5f) * v.portHeight + v.portY));
}

// Uses the drawn views when at least one qualifies, and otherwise spreads the whole room over the
// client area. The input is taken by value, so a caller may pass the same variables for input and
// output.
void WindowCoords_MouseToRoom(int x, int y, int* outX, int* outY, bool applyCamera)
{
    if (hasRoom() && anyCandidate()) {
        // Ports are measured in surface pixels, so the hit test needs the converted position,
        // while ViewMouseToRoom does that conversion itself and gets the window position.
        int sx, sy;
        WindowCoords_ToSurface(x, y, &sx, &sy);
        // Highest first; without a hit the lowest candidate's conversion stays.
        for (int i = kRoomViews - 1; i >= 0; --i) {
            if (!isCandidate(i)) continue;
            // The conversion runs before the hit test on purpose: each miss is overwritten by the
            // next lower view, and the last one written serves as the answer for a mouse outside
            // all ports. Where ports overlap, the highest index wins.
            WindowCoords_ViewMouseToRoom(i, x, y, outX, outY, applyCamera);
            if (portHolds(g_DrawnViews[i], sx, sy)) return;
        }
        return;
    }
    int ox, oy;
    WindowCoords_LetterboxOffsets(&ox, &oy);
    float fx = 1.0f, fy = 1.0f;
    // Without a room size the factors stay 1 and only the letterbox offset is removed.
    if (hasRoom() && s_room.roomSize) {
        float w = 0, h = 0;
        s_room.roomSize(&w, &h);
        // Room units per visible window pixel: a room 1280 wide in a client area of 640 without
        // bars gives 2, so window x 100 becomes 200.
        fx = w / float(g_SharedBlock->clientWidth - 2 * ox);
        fy = h / float(g_SharedBlock->clientHeight - 2 * oy);
    }
    *outX = int(std::trunc(float(x - ox) * fx));
    *outY = int(std::trunc(float(y - oy) * fy));
}

namespace {
// Does no range check; callers have to make sure the device is 0 to 9.
void deviceRaw(int device, int* x, int* y)
{
    const InputState& f = Input_Frame();
    *x = f.deviceX[device];
    *y = f.deviceY[device];
}
} // namespace

// Room x of a pointer device, or its window x while no room runs. A device outside 0 to 9 answers
// 0.
int Device_MouseX(int device)
{
    if (device < 0 || device > 9) return 0;
    int x, y;
    deviceRaw(device, &x, &y);
    if (!hasRoom()) return x;
    // Zeroed because a candidate view with an empty port makes the conversion return without
    // writing.
    int rx = 0, ry = 0;
    WindowCoords_MouseToRoom(x, y, &rx, &ry, true);
    return rx;
}

// The y counterpart of Device_MouseX. Both raw coordinates are still needed, since a rotated
// camera mixes x and y.
int Device_MouseY(int device)
{
    if (device < 0 || device > 9) return 0;
    int x, y;
    deviceRaw(device, &x, &y);
    if (!hasRoom()) return y;
    int rx = 0, ry = 0;
    WindowCoords_MouseToRoom(x, y, &rx, &ry, true);
    return ry;
}

// Keeps its own copy of the text, so the caller's buffer need not outlive the call. Null counts as
// an empty caption.
void WindowCoords_SetCaption(const char* utf8)
{
    if (!utf8) utf8 = "";
    // The copy is made before the old caption is freed. That keeps the old one when memory runs
    // out and allows a caller to pass the pointer it got from GetCaption.
    char* copy = MemoryManager_StrDup(utf8);
    if (!copy) return;
    MemMgr_Free(s_caption);
    s_caption = copy;
    if (SDL_Window* w = sdlWindow()) SDL_SetWindowTitle(w, s_caption);
}

// The pointer stays valid only until the next successful SetCaption, which frees the text behind
// it.
const char* WindowCoords_GetCaption() { return s_caption ? s_caption : ""; }

// Writes one record per display, at most capacity of them, and returns how many: v[0..3] is the
// part of the rectangle on that display, v[4..7] the display's own edges. Both are left, top,
// right, bottom, not sizes.
int WindowCoords_GetVisibleRects(double x1, double y1, double x2, double y2, MonitorRecord* out, int capacity)
{
    if (!Window_VideoReady()) return 0;
    const int displays = SDL_GetNumVideoDisplays();
    int n = 0;
    for (int d = 0; d < displays && n < capacity; ++d) {
        SDL_Rect r;
        // A display whose bounds cannot be read is skipped without using up a record, so record
        // numbers can differ from display numbers.
        if (SDL_GetDisplayBounds(d, &r) != 0) continue;
        MonitorRecord& m = out[n++];
        std::memset(&m, 0, sizeof m);
        const double left = r.x, top = r.y, right = r.x + r.w, bottom = r.y + r.h;
        m.v[4] = left;
        m.v[5] = top;
        m.v[6] = right;
        m.v[7] = bottom;
        // Strict comparisons leave the zeros in place for a rectangle that only touches the
        // display. With displays at 0..1920 and 1920..3840, a rectangle from 1800 to 2000 gives
        // 1800..1920 on the first and 1920..2000 on the second.
        if (left < x2 && x1 < right && top < y2 && y1 < bottom) {
            m.v[0] = std::fmax(x1, left);
            m.v[1] = std::fmax(y1, top);
            m.v[2] = std::fmin(x2, right);
            m.v[3] = std::fmin(y2, bottom);
        }
    }
    return n;
}

// Picks the monitor that shares the largest area with the rectangle, or, if none does and the
// caller allows it, the nearest one. It reads only v[4..7], the monitor's edges, and returns an
// index into the records or -1.
int WindowCoords_FindBestMonitor(double x, double y, double width, double height, int count, const MonitorRecord* monitors,
                            bool nearestAllowed)
{
    const double right = x + width, bottom = y + height;
    int bestOverlap = -1, nearest = -1;
    double bestArea = -1, bestDistance = 0;
    for (int i = 0; i < count; ++i) {
        const double ml = monitors[i].v[4], mt = monitors[i].v[5], mr = monitors[i].v[6], mb = monitors[i].v[7];
        // Touching edges count as an overlap of area 0. Since bestArea starts at -1, even such a
        // monitor is taken and beats any that lies apart.
        if (!(right < ml) && !(mr < x) && !(bottom < mt) && !(mb < y)) {
            const double area = (std::fmin(right, mr) - std::fmax(x, ml)) * (std::fmin(bottom, mb) - std::fmax(y, mt));
            if (area > bestArea) {
                bestArea = area;
                bestOverlap = i;
            }
            continue;
        }
        // Distances matter only while nothing overlaps, so they are skipped once an overlap is
        // known.
        if (bestOverlap >= 0) continue;
        // The gap along one axis: a rectangle ending at -100 and a monitor starting at 0 are 100
        // apart. Where the two overlap on that axis both differences are negative and the gap is
        // 0.
        const double dx = std::fmax(std::fmax(ml - right, x - mr), 0.0);
        const double dy = std::fmax(std::fmax(mt - bottom, y - mb), 0.0);
        const double distance = std::sqrt(dx * dx + dy * dy);
        // The strict comparison keeps the earlier monitor when two are equally far away.
        if (nearest < 0 || distance < bestDistance) {
            bestDistance = distance;
            nearest = i;
        }
    }
    if (bestOverlap >= 0) return bestOverlap;
    return nearestAllowed ? nearest : -1;
}

// Records the new mode and asks for a device reset. The window itself is resized here only for
// borderless full screen.
void WindowCoords_SetFullscreen(bool on)
{
    SharedVantorBlock& b = *g_SharedBlock;
    // Besides saving work, this stops a repeated request from storing the full-screen size as the
    // windowed one.
    if (bool(b.fullscreen) == on) return;
    if (on) {
        b.windowedWidth = g_HostMain.displayGeometry.displayWidth;
        b.windowedHeight = g_HostMain.displayGeometry.displayHeight;
    }
    b.fullscreen = on ? 1 : 0;
    Graphics_FrameState().resetRequest = 1;
    // Without borderless full screen the graphics device switches the mode;
    // with it the window itself covers the screen.
    if (!b.borderlessFullscreen) return;
    if (SDL_Window* w = sdlWindow()) {
        SDL_SetWindowFullscreen(w, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        // Going back restores the size saved on entry; with none saved, the window keeps whatever
        // size SDL gives it.
        if (!on && b.windowedWidth > 0 && b.windowedHeight > 0) SDL_SetWindowSize(w, b.windowedWidth, b.windowedHeight);
    }
}

// The wanted style is compared with the stored one, so asking for the present border again causes
// no reset.
void WindowCoords_SetShowBorder(bool show)
{
    SharedVantorBlock& b = *g_SharedBlock;
    const uint32_t wanted = show ? b.borderedStyle : b.borderlessStyle;
    if (b.windowedStyle == wanted) return;
    b.windowedStyle = wanted;
    // In full screen only the style is recorded; the window is not touched and no reset is asked
    // for.
    if (b.fullscreen) return;
    Graphics_FrameState().resetRequest = 1;
    // The client area keeps its place and size on screen.
    if (SDL_Window* w = sdlWindow()) SDL_SetWindowBordered(w, show ? SDL_TRUE : SDL_FALSE);
}

// Takes the wanted place of the client area and stores the outer corner. With a border 8 wide at
// the left and 31 high at the top, (100, 100) is stored as (92, 69).
void WindowCoords_SetPosition(int x, int y)
{
    SharedVantorBlock& b = *g_SharedBlock;
    if (b.fullscreen || CommandLine_Switches().wallpaperMode) return;
    int top = 0, left = 0;
    SDL_Window* w = sdlWindow();
    // Read only for a bordered window; otherwise both widths stay 0 and the outer and client
    // corners coincide.
    if (w && b.windowedStyle == b.borderedStyle) SDL_GetWindowBordersSize(w, &top, &left, nullptr, nullptr);
    // The outer position puts the client area's top-left at (x, y).
    const int outerX = x - left, outerY = y - top;
    // SDL places a window by its client area, so x and y go in without the border. While a reset
    // waits the window is not moved here, but the position is still recorded below.
    if (!Graphics_FrameState().resetRequest && w) SDL_SetWindowPosition(w, x, y);
    b.x = outerX;
    b.y = outerY;
    g_HostMain.savedWindowX = outerX;
    g_HostMain.savedWindowY = outerY;
}

// A limit of 0 or less means no limit. The minimum is applied last and wins a conflict: with
// maximum 300 and minimum 400, a width of 500 goes to 300 and then to 400.
void WindowCoords_ClampToLimits(int* width, int* height)
{
    const SharedVantorBlock& b = *g_SharedBlock;
    if (b.maxWidth > 0 && *width > b.maxWidth) *width = b.maxWidth;
    if (b.maxHeight > 0 && *height > b.maxHeight) *height = b.maxHeight;
    if (b.minWidth > 0 && *width < b.minWidth) *width = b.minWidth;
    if (b.minHeight > 0 && *height < b.minHeight) *height = b.minHeight;
}

void WindowCoords_SetSizeLimit(WindowLimit which, int32_t value)
{
    SharedVantorBlock& b = *g_SharedBlock;
    // Indexed by the enumerator's value, so this order has to match WindowLimit: minimum width,
    // maximum width, minimum height, maximum height.
    int32_t* limit[] = {&b.minWidth, &b.maxWidth, &b.minHeight, &b.maxHeight};
    *limit[which] = value;
    Window_SetSizeLimits(MainWindow_Get(), b.minWidth, b.minHeight, b.maxWidth, b.maxHeight);
}

// Sizes the client area. Empty sizes are ignored; the rest are clamped, passed on as the pending
// size and, outside full screen, applied to the window.
void WindowCoords_SetSize(int width, int height)
{
    SharedVantorBlock& b = *g_SharedBlock;
    if (width <= 0 || height <= 0) return;
    // Clamping before the comparison makes a request beyond a limit do nothing when the window
    // already sits at that limit.
    WindowCoords_ClampToLimits(&width, &height);
    if (width == b.clientWidth && height == b.clientHeight) return;
    g_HostMain.userSizedWindow = true;
    Graphics_SetPendingSize(width, height);
    // In full screen the request ends here: the pending size is kept, while the window and the
    // recorded client size stay as they are.
    if (b.fullscreen) return;
    Graphics_FrameState().resetRequest = 1;
    if (SDL_Window* w = sdlWindow()) SDL_SetWindowSize(w, width, height);
    // Limits that had to stretch to the old size hold exactly again.
    Window_SetSizeLimits(MainWindow_Get(), b.minWidth, b.minHeight, b.maxWidth, b.maxHeight);
    // Recorded at once instead of on the resize event, so mouse and GUI conversions later in the
    // same frame already use the new size. It also has to precede the call that applies the size.
    b.clientWidth = width;
    b.clientHeight = height;
    // The default view takes the size at once; the next frame's reset
    // brings the swap chain and the back buffer to it.
    Graphics_ApplyWindowSize();
}

// Moves the pointer within the client area, and only while the window has focus, so that another
// program's pointer is not pulled away.
void WindowCoords_MouseSet(int x, int y)
{
    if (!g_SharedBlock->focus) return;
    if (SDL_Window* w = sdlWindow()) SDL_WarpMouseInWindow(w, x, y);
}

// Turns a script cursor constant into a cursor table entry. A locked mouse always gives entry 1,
// the hidden pointer; constants without an entry, such as -20, give -1 and the caller then leaves
// the pointer alone.
int WindowCoords_CursorEntryOf(int constant, bool locked)
{
    if (locked) return 1;
    switch (constant) {
    case 0: case -2: return 0;
    case -1: case -5: return 1;
    case -3: return 2;
    case -4: return 3;
    case -6: return 4;
    case -7: return 5;
    case -8: return 6;
    case -9: return 7;
    case -10: return 8;
    case -11: return 9;
    case -12: case -21: return 10;
    case -13: case -14: case -15: case -16: case -17: case -18: return 11;
    case -19: return 12;
    case -22: return 14;
    default: return -1;
    }
}

void WindowCoords_SetCursor(int constant)
{
    // Stored before any test, so the getter answers what was asked for even when the mouse is
    // locked or the constant is unknown.
    s_cursorConstant = constant;
    const int entry = WindowCoords_CursorEntryOf(constant, g_HostMain.mouseLocked);
    if (entry < 0 || !g_GameOptions.showCursor) return;
    showCursorEntry(entry);
}

int WindowCoords_GetCursor() { return s_cursorConstant; }

// Acts only on a change, so a game that repeats the call each step does not restart the settle
// count.
void WindowCoords_SetMouseLocked(bool lock)
{
    if (lock == g_HostMain.mouseLocked) return;
    Input_Frame().lockSettleCount = 10;
    // Set before the cursor call, which reads this flag: locking then hides the pointer, and
    // unlocking shows the last constant again.
    g_HostMain.mouseLocked = lock;
    WindowCoords_SetCursor(s_cursorConstant);
}

// ---- Display and window built-ins -------------------------------------------

namespace {
// The bounds of the display that holds the window (the first display without
// one); false when video is not running.
bool displayBounds(SDL_Rect* bounds, int* index)
{
    *bounds = SDL_Rect{0, 0, 0, 0};
    *index = 0;
    if (!Window_VideoReady()) return false;
    // SDL answers a negative index on failure, which is raised to 0, the first display.
    if (SDL_Window* w = sdlWindow()) *index = std::max(SDL_GetWindowDisplayIndex(w), 0);
    return SDL_GetDisplayBounds(*index, bounds) == 0;
}

// The client size; without a window the failure goes to the debug console.
bool clientSize(int* width, int* height)
{
    *width = *height = 0;
    WindowHandle w = MainWindow_Get();
    if (!w) {
        DebugConsole.Output("GetClientRect failed (%d)\n", 1400);   // no window
        return false;
    }
    // The size asked for last, as the system has it now; the window's own
    // record follows only once the resize event has been handled.
    SDL_GetWindowSize(static_cast<SDL_Window*>(Window_NativeHandle(w)), width, height);
    return true;
}

void numberResult(RValue& r, double value) { r = RValue_Number(value); }

// The size of the display that holds the window (0 x 0 without video).
void displaySize(int* width, int* height)
{
    SDL_Rect b;
    int index;
    // The result can be ignored because displayBounds clears the rectangle first, so without video
    // the size is 0 by 0.
    displayBounds(&b, &index);
    *width = b.w;
    *height = b.h;
}

// A built-in giving one of the two numbers the reader fills (a position or
// a size): the first, or the second when Second. A reader that takes the
// built-in's arguments gets them first.
template <auto Read, bool Second>
void F_PairPart(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    // Starting from 0 gives a defined answer even if the reader writes nothing. The reader runs in
    // full for each call, and the half not asked for is dropped.
    int first = 0, second = 0;
    // Chosen at compile time from the reader's signature; of the readers in the tables below,
    // viewMouse is the one that takes the arguments.
    if constexpr (std::is_invocable_v<decltype(Read), RValue*, int*, int*>) Read(args, &first, &second);
    else Read(&first, &second);
    numberResult(r, Second ? second : first);
}

// display_set_timing_method: 0, 1 and 3 pace frames to the game's speed,
// 2 leaves the frame rate free; any other value changes nothing.
void F_DisplaySetTimingMethod(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t method = Arg_GetInt32(args, 0);
    if (method < 0 || method > 3) return;
    Graphics_Pacing().timingMethod = method;
    FrameRate_SetControl(method != 2);
}

void F_DisplayGetTimingMethod(RValue& r, CInstance*, CInstance*, int, RValue*) { numberResult(r, Graphics_Pacing().timingMethod); }

void F_DisplayGetFrequency(RValue& r, CInstance*, CInstance*, int, RValue*)
{
    SDL_Rect b;
    int index;
    SDL_DisplayMode mode{};
    // The mode's rate is 0 when the system does not know it.
    const bool ok = displayBounds(&b, &index) && SDL_GetCurrentDisplayMode(index, &mode) == 0;
    // A failed query gives 0 as well, so a script cannot tell it from an unknown rate.
    numberResult(r, ok ? mode.refresh_rate : 0);
}

void F_WindowSetFullscreen(RValue&, CInstance*, CInstance*, int, RValue* args) { WindowCoords_SetFullscreen(Arg_GetBool(args, 0)); }
void F_WindowGetFullscreen(RValue& r, CInstance*, CInstance*, int, RValue*) { numberResult(r, g_SharedBlock->fullscreen ? 1 : 0); }
void F_WindowSetShowborder(RValue&, CInstance*, CInstance*, int, RValue* args) { WindowCoords_SetShowBorder(Arg_GetBool(args, 0)); }

void F_WindowGetShowborder(RValue& r, CInstance*, CInstance*, int, RValue*)
{
    // Answers from the stored style, so a border change made in full screen is seen here at once.
    numberResult(r, g_SharedBlock->windowedStyle == g_SharedBlock->borderedStyle ? 1 : 0);
}

void F_WindowSetCaption(RValue&, CInstance*, CInstance*, int, RValue* args) { WindowCoords_SetCaption(Arg_GetString(args, 0)); }
void F_WindowGetCaption(RValue& r, CInstance*, CInstance*, int, RValue*) { RValue_SetString(&r, WindowCoords_GetCaption()); }
void F_WindowSetCursor(RValue&, CInstance*, CInstance*, int, RValue* args) { WindowCoords_SetCursor(Arg_GetInt32(args, 0)); }
void F_WindowGetCursor(RValue& r, CInstance*, CInstance*, int, RValue*) { numberResult(r, WindowCoords_GetCursor()); }

void F_WindowSetPosition(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    WindowCoords_SetPosition(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1));
}

void F_WindowSetSize(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    WindowCoords_SetSize(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1));
}

void F_WindowSetRectangle(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    // The position has to come first. Setting a size asks for a reset, and SetPosition does not
    // move the window while one is waiting.
    WindowCoords_SetPosition(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1));
    WindowCoords_SetSize(Arg_GetInt32(args, 2), Arg_GetInt32(args, 3));
}

// The screen position of the client area's top-left corner.
void clientPosition(int* x, int* y)
{
    *x = *y = 0;
    // SDL reports the client corner, so no border has to be added.
    if (SDL_Window* w = sdlWindow()) SDL_GetWindowPosition(w, x, y);
}


// window_center; while a device reset waits, that reset centres the window
// again once it has its new size.
void F_WindowCenter(RValue&, CInstance*, CInstance*, int, RValue*)
{
    // False in full screen, in wallpaper mode or without a window; in those cases no later
    // centring is asked for either.
    if (!WindowCoords_Centre()) return;
    if (Graphics_FrameState().resetRequest) Graphics_RequestRecentre();
}

void F_WindowMouseSet(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    WindowCoords_MouseSet(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1));
}

// The mouse in window coordinates.
void windowMouse(int* x, int* y)
{
    const InputState& f = Input_Frame();
    *x = f.mouseX;
    *y = f.mouseY;
}

// The room position under the window mouse for one view (0 when the view was
// not drawn).
void viewMouse(RValue* args, int* x, int* y)
{
    const InputState& f = Input_Frame();
    *x = *y = 0;
    WindowCoords_ViewMouseToRoom(Arg_GetInt32(args, 0), f.mouseX, f.mouseY, x, y, true);
}

// The room position through the view under the mouse; the window position
// without a room.
void viewsMouse(int* x, int* y)
{
    windowMouse(x, y);
    if (hasRoom()) WindowCoords_MouseToRoom(*x, *y, x, y, true);
}

// The GUI size and scale: width and height -1 until a game sets them, then
// display_get_gui_* answer the application surface's size (the back
// buffer's when maximised or without a surface) divided by the scale.
// Maximised, the GUI covers the back buffer from its top left, each GUI
// unit scale window pixels, moved by the offsets when they are given.
constexpr float kNoGuiOffset = 2147483648.0f;
// A negative size means not set. The setters build a fresh record and replace the whole of it, so
// nothing of an earlier call lingers.
struct GuiState {
    int   width = -1, height = -1;
    bool  maximise = false;
    float scaleX = 1.0f, scaleY = 1.0f;
    float offsetX = kNoGuiOffset, offsetY = kNoGuiOffset;
};
GuiState s_gui;

// A scale of 0 counts as 1, which keeps the divisions by this value from dividing by zero.
float guiScale(bool heightWanted)
{
    const float scale = heightWanted ? s_gui.scaleY : s_gui.scaleX;
    return scale == 0 ? 1.0f : scale;
}

// A size set by the game is used as it is; otherwise the size follows the surface or the back
// buffer. Maximised on a display 1920 wide with scale 2, the answer is 1920 / 2 = 960, truncated
// to an integer.
int guiSize(bool heightWanted)
{
    const DisplayGeometry& g = g_HostMain.displayGeometry;
    int size = heightWanted ? s_gui.height : s_gui.width;
    if (size < 0) {
        const bool backBuffer = s_gui.maximise || !g.surfaceEnabled;
        if (heightWanted) size = backBuffer ? g.displayHeight : g.surfaceHeight;
        else size = backBuffer ? g.displayWidth : g.surfaceWidth;
    }
    return int(float(size) / guiScale(heightWanted));
}

// A change made while the GUI passes draw applies to what they draw next.
void guiChanged()
{
    // Outside the GUI passes nothing has to be refreshed, as the record is read afresh whenever a
    // size or transform is asked for.
    if (Render_DrawingGui()) Render_UpdateViewBounds();
}

void F_DisplaySetGuiSize(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t width = Arg_GetInt32(args, 0), height = Arg_GetInt32(args, 1);
    // Starting from the defaults drops an earlier maximise with its scale and offsets. Passing -1
    // for both sizes therefore returns the GUI to following the surface.
    s_gui = GuiState{};
    s_gui.width = width;
    s_gui.height = height;
    numberResult(r, 0);
    guiChanged();
}

void F_DisplaySetGuiMaximise(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // Exactly two arguments of -1 mean maximised at scale 1, not a scale of -1. The count is
    // tested first so that absent arguments are not read.
    const bool unscaled = argc == 2 && Arg_GetReal(args, 0) == -1 && Arg_GetReal(args, 1) == -1;
    GuiState next;
    next.maximise = true;
    if (!unscaled) {
        // Each argument is read only if it was passed; those left out keep scale 1 or the mark for
        // no offset.
        if (argc > 0) next.scaleX = Arg_GetFloat(args, 0);
        if (argc > 1) next.scaleY = Arg_GetFloat(args, 1);
        if (argc > 2) next.offsetX = Arg_GetFloat(args, 2);
        if (argc > 3) next.offsetY = Arg_GetFloat(args, 3);
    }
    s_gui = next;
    guiChanged();
}

void F_DisplayGetGuiWidth(RValue& r, CInstance*, CInstance*, int, RValue*) { numberResult(r, guiSize(false)); }
void F_DisplayGetGuiHeight(RValue& r, CInstance*, CInstance*, int, RValue*) { numberResult(r, guiSize(true)); }

void F_DeviceMouseX(RValue& r, CInstance*, CInstance*, int, RValue* args) { numberResult(r, Device_MouseX(Arg_GetInt32(args, 0))); }
void F_DeviceMouseY(RValue& r, CInstance*, CInstance*, int, RValue* args) { numberResult(r, Device_MouseY(Arg_GetInt32(args, 0))); }

void F_DeviceMouseRawX(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    const int device = Arg_GetInt32(args, 0);
    int x = 0, y = 0;
    // A device outside 0 to 9 answers 0 instead of indexing past the input arrays.
    if (device >= 0 && device <= 9) deviceRaw(device, &x, &y);
    numberResult(r, x);
}

void F_DeviceMouseRawY(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    const int device = Arg_GetInt32(args, 0);
    int x = 0, y = 0;
    if (device >= 0 && device <= 9) deviceRaw(device, &x, &y);
    numberResult(r, y);
}
// ---- built-ins of the display, the window frame and the locked mouse ---------

// display_reset(aa, vsync): the level and switch wait for the reset it asks.
void F_DisplayReset(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    Graphics_RequestReset(Arg_GetInt32(args, 0), Arg_GetBool(args, 1));
}

void F_DisplayMouseSet(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int x = Arg_GetInt32(args, 0), y = Arg_GetInt32(args, 1);
    // These are screen coordinates, unlike those of window_mouse_set, but the same focus rule
    // holds.
    if (g_SharedBlock->focus) Window_WarpCursorScreen(x, y);
}

// Accepted for the games that call them; nothing here has such a switch.
void F_ZeroResult(RValue& r, CInstance*, CInstance*, int, RValue*) { numberResult(r, 0); }
void F_OneResult(RValue& r, CInstance*, CInstance*, int, RValue*) { numberResult(r, 1); }
void F_Nothing(RValue&, CInstance*, CInstance*, int, RValue*) {}

void F_DisplaySetSleepMargin(RValue&, CInstance*, CInstance*, int, RValue* args) { Timing_SetSleepMargin(Arg_GetInt32(args, 0)); }
void F_DisplayGetSleepMargin(RValue& r, CInstance*, CInstance*, int, RValue*) { numberResult(r, Timing_GetSleepMargin()); }

// The window colour keeps an opaque alpha byte, which the getter leaves out.
void F_WindowSetColour(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    Options_SetWindowColour(uint32_t(Arg_GetInt32(args, 0)));
}
// The mask removes the top byte: a stored 0xFF112233 is answered as 0x112233.
void F_WindowGetColour(RValue& r, CInstance*, CInstance*, int, RValue*) { numberResult(r, g_GameOptions.windowColour & 0xFFFFFFu); }

void F_WindowEnableBorderlessFullscreen(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const bool enable = Arg_GetBool(args, 0);
    // Only flips the switch. A window already in full screen stays as it is, and the next change
    // of mode reads the new value.
    g_SharedBlock->borderlessFullscreen = enable ? 1 : 0;
}
void F_WindowGetBorderlessFullscreen(RValue& r, CInstance*, CInstance*, int, RValue*)
{
    numberResult(r, g_SharedBlock->borderlessFullscreen ? 1 : 0);
}

// One handler is stamped out per limit, with the limit fixed at compile time and the value taken
// from the script.
template <WindowLimit Which>
void F_WindowSetLimit(RValue&, CInstance*, CInstance*, int, RValue* args) { WindowCoords_SetSizeLimit(Which, Arg_GetInt32(args, 0)); }

// window_get_visible_rects(x1, y1, x2, y2): eight numbers per monitor, the
// part of the rectangle on it (zeros when none), then its own rectangle.
void F_WindowGetVisibleRects(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    const double x1 = Arg_GetReal(args, 0), y1 = Arg_GetReal(args, 1), x2 = Arg_GetReal(args, 2), y2 = Arg_GetReal(args, 3);
    // SDL answers a negative count on failure; it is raised to 0 before it sizes the buffer.
    const int displays = Window_VideoReady() ? std::max(SDL_GetNumVideoDisplays(), 0) : 0;
    // The spare record keeps the buffer non-empty, so data() points at real storage even with no
    // display.
    std::vector<MonitorRecord> monitors(size_t(displays) + 1);
    const int n = WindowCoords_GetVisibleRects(x1, y1, x2, y2, monitors.data(), displays);
    RValue_InitArray(&r);
    // Without an array there is nothing to fill, so the built-in stops here.
    if (!r.arr) return;
    for (int i = 0; i < n; ++i)
        for (double v : monitors[size_t(i)].v) {
            // The records are flattened in order, so two monitors give an array of 16 numbers and
            // a script steps through it by eight.
            const RValue e = RValue_Number(v);
            Array_Push(r.arr, &e);
        }
}

void F_WindowMinimise(RValue&, CInstance*, CInstance*, int, RValue*) { Window_Minimise(MainWindow_Get()); }
void F_WindowRestore(RValue&, CInstance*, CInstance*, int, RValue*) { Window_Restore(MainWindow_Get()); }

void F_WindowMouseSetLocked(RValue&, CInstance*, CInstance*, int, RValue* args) { WindowCoords_SetMouseLocked(Arg_GetBool(args, 0)); }
void F_WindowMouseGetLocked(RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue_Bool(g_HostMain.mouseLocked); }

void mouseDeltas(int* x, int* y)
{
    const InputState& f = Input_Frame();
    *x = f.deltaX;
    *y = f.deltaY;
}
} // namespace

// Centres the window with its border on the display that holds it, and returns whether it tried to
// move it.
bool WindowCoords_Centre()
{
    SDL_Window* w = sdlWindow();
    if (g_SharedBlock->fullscreen || CommandLine_Switches().wallpaperMode || !w) return false;
    SDL_Rect display;
    int index;
    if (!displayBounds(&display, &index)) return false;
    int width = 0, height = 0, top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowSize(w, &width, &height);
    SDL_GetWindowBordersSize(w, &top, &left, &bottom, &right);
    const int outerW = width + left + right, outerH = height + top + bottom;
    // The outer size is centred, then the border is added back because SDL wants the client
    // corner. A client 800 wide with borders of 8 on a 1920 display is 816 outside, so x is (1920
    // - 816) / 2 + 8 = 560.
    SDL_SetWindowPosition(w, display.x + (display.w - outerW) / 2 + left, display.y + (display.h - outerH) / 2 + top);
    return true;
}

// Gives the position of device 0 in room units, or in GUI units when gui is set. The GUI case
// skips views and cameras and works from the raw window position.
void WindowCoords_MousePosition(bool gui, double* x, double* y)
{
    if (!gui) {
        *x = Device_MouseX(0);
        *y = Device_MouseY(0);
        return;
    }
    const InputState& f = Input_Frame();
    float sx, sy, ox, oy;
    // A scale that is not positive makes that coordinate 0 below, which covers a client area with
    // no room left between the bars.
    WindowCoords_GuiTransform(&sx, &sy, &ox, &oy);
    *x = sx > 0 ? (float(f.deviceX[0]) - ox) * sx : 0.0f;
    *y = sy > 0 ? (float(f.deviceY[0]) - oy) * sy : 0.0f;
}

// Yields GUI units per window pixel and the window pixel where the GUI starts; a caller subtracts
// the offset and then multiplies by the scale. Maximised with scale 2, one window pixel is 0.5 GUI
// units.
void WindowCoords_GuiTransform(float* scaleX, float* scaleY, float* offsetX, float* offsetY)
{
    if (s_gui.maximise) {
        // An offset not given counts as 0.
        *scaleX = 1.0f / guiScale(false);
        *scaleY = 1.0f / guiScale(true);
        *offsetX = s_gui.offsetX == kNoGuiOffset ? 0.0f : s_gui.offsetX;
        *offsetY = s_gui.offsetY == kNoGuiOffset ? 0.0f : s_gui.offsetY;
        return;
    }
    int ox, oy;
    WindowCoords_LetterboxOffsets(&ox, &oy);
    // The GUI spans the area between the bars. With a client 1600 wide, bars of 160 and a GUI 320
    // wide, the scale is 320 / 1280 = 0.25, and window x 800 lands at (800 - 160) * 0.25 = 160.
    const float cw = float(g_SharedBlock->clientWidth - 2 * ox), ch = float(g_SharedBlock->clientHeight - 2 * oy);
    *scaleX = cw > 0 ? float(guiSize(false)) / cw : 0.0f;
    *scaleY = ch > 0 ? float(guiSize(true)) / ch : 0.0f;
    *offsetX = float(ox);
    *offsetY = float(oy);
}

// Hands out the offsets as stored, including the mark for one not given, so callers have to test
// for it; GuiTransform turns that mark into 0.
void WindowCoords_GuiOffsets(float* x, float* y)
{
    *x = s_gui.offsetX;
    *y = s_gui.offsetY;
}

// Clears the GUI settings and registers the display, window and window-mouse built-ins. The GUI
// size and device mouse rows are not in this table; the two functions below return them.
void WindowCoords_InitFunctions()
{
    // Each load of the game file starts with the GUI size unset.
    s_gui = GuiState{};
    // Handlers that read arguments are padded: a call through a function
    // value with fewer arguments raises the accessors' type error instead of
    // reading past the arguments. The display built-ins, then the window's,
    // then the mouse as the window sees it.
    static const BuiltinFunction kBuiltins[] = {
        {"display_get_width", F_PairPart<displaySize, false>, 0},
        {"display_get_height", F_PairPart<displaySize, true>, 0},
        {"display_get_frequency", F_DisplayGetFrequency, 0},
        {"display_get_orientation", F_ZeroResult, 0},
        {"display_reset", Builtin_Padded<F_DisplayReset, 2>, 2},
        {"display_mouse_get_x", F_PairPart<Window_GetScreenCursor, false>, 0},
        {"display_mouse_get_y", F_PairPart<Window_GetScreenCursor, true>, 0},
        {"display_mouse_set", Builtin_Padded<F_DisplayMouseSet, 2>, 2},
        {"display_set_windows_alternate_sync", F_ZeroResult, 1},
        {"display_set_ui_visibility", F_ZeroResult, 1},
        {"display_set_timing_method", Builtin_Padded<F_DisplaySetTimingMethod, 1>, 1},
        {"display_get_timing_method", F_DisplayGetTimingMethod, 0},
        {"display_set_sleep_margin", Builtin_Padded<F_DisplaySetSleepMargin, 1>, 1},
        {"display_get_sleep_margin", F_DisplayGetSleepMargin, 0},

        {"window_set_visible", F_Nothing, 1},
        {"window_get_visible", F_OneResult, 0},
        {"window_set_fullscreen", Builtin_Padded<F_WindowSetFullscreen, 1>, 1},
        {"window_get_fullscreen", F_WindowGetFullscreen, 0},
        {"window_set_showicons", F_Nothing, 1},
        {"window_set_stayontop", F_Nothing, 1},
        {"window_set_sizeable", F_Nothing, 1},
        {"window_get_showicons", F_ZeroResult, 0},
        {"window_get_stayontop", F_ZeroResult, 0},
        {"window_get_sizeable", F_ZeroResult, 0},
        {"window_set_showborder", Builtin_Padded<F_WindowSetShowborder, 1>, 1},
        {"window_get_showborder", F_WindowGetShowborder, 0},
        {"window_set_caption", Builtin_Padded<F_WindowSetCaption, 1>, 1},
        {"window_get_caption", F_WindowGetCaption, 0},
        {"window_set_cursor", Builtin_Padded<F_WindowSetCursor, 1>, 1},
        {"window_get_cursor", F_WindowGetCursor, 0},
        {"window_set_colour", Builtin_Padded<F_WindowSetColour, 1>, 1},
        {"window_set_color", Builtin_Padded<F_WindowSetColour, 1>, 1},
        {"window_get_colour", F_WindowGetColour, 0},
        {"window_get_color", F_WindowGetColour, 0},
        {"window_enable_borderless_fullscreen", Builtin_Padded<F_WindowEnableBorderlessFullscreen, 1>, 1},
        {"window_get_borderless_fullscreen", F_WindowGetBorderlessFullscreen, 0},
        {"window_set_min_width", Builtin_Padded<F_WindowSetLimit<kLimitMinWidth>, 1>, 1},
        {"window_set_max_width", Builtin_Padded<F_WindowSetLimit<kLimitMaxWidth>, 1>, 1},
        {"window_set_min_height", Builtin_Padded<F_WindowSetLimit<kLimitMinHeight>, 1>, 1},
        {"window_set_max_height", Builtin_Padded<F_WindowSetLimit<kLimitMaxHeight>, 1>, 1},
        {"window_set_position", Builtin_Padded<F_WindowSetPosition, 2>, 2},
        {"window_set_size", Builtin_Padded<F_WindowSetSize, 2>, 2},
        {"window_set_rectangle", Builtin_Padded<F_WindowSetRectangle, 4>, 4},
        {"window_center", F_WindowCenter, 0},
        {"window_default", F_Nothing, 0},
        {"window_get_x", F_PairPart<clientPosition, false>, 0},
        {"window_get_y", F_PairPart<clientPosition, true>, 0},
        {"window_get_width", F_PairPart<clientSize, false>, 0},
        {"window_get_height", F_PairPart<clientSize, true>, 0},
        {"window_get_visible_rects", Builtin_Padded<F_WindowGetVisibleRects, 4>, 4},
        {"window_minimise", F_WindowMinimise, 0},
        {"window_minimize", F_WindowMinimise, 0},
        {"window_restore", F_WindowRestore, 0},

        {"window_mouse_get_x", F_PairPart<windowMouse, false>, 0},
        {"window_mouse_get_y", F_PairPart<windowMouse, true>, 0},
        {"window_mouse_set", Builtin_Padded<F_WindowMouseSet, 2>, 2},
        {"window_mouse_set_locked", Builtin_Padded<F_WindowMouseSetLocked, 1>, 1},
        {"window_mouse_get_locked", F_WindowMouseGetLocked, 0},
        {"window_mouse_get_delta_x", F_PairPart<mouseDeltas, false>, 0},
        {"window_mouse_get_delta_y", F_PairPart<mouseDeltas, true>, 0},
        {"window_view_mouse_get_x", Builtin_Padded<F_PairPart<viewMouse, false>, 1>, 1},
        {"window_view_mouse_get_y", Builtin_Padded<F_PairPart<viewMouse, true>, 1>, 1},
        {"window_views_mouse_get_x", F_PairPart<viewsMouse, false>, 0},
        {"window_views_mouse_get_y", F_PairPart<viewsMouse, true>, 0},
        {"window_view_mouse_set", F_Nothing, 3},
        {"window_views_mouse_set", F_Nothing, 2},
    };
    Function_AddTable(kBuiltins);
}

// The rows have static storage and outlast the call. The maximise handler is listed without
// padding because it checks the argument count itself before each read.
BuiltinRows WindowCoords_GuiSizeRows()
{
    static const BuiltinFunction kBuiltins[] = {
        {"display_set_gui_size", Builtin_Padded<F_DisplaySetGuiSize, 2>, 2},
        {"display_get_gui_width", F_DisplayGetGuiWidth, 0},
        {"display_get_gui_height", F_DisplayGetGuiHeight, 0},
        {"display_set_gui_maximise", F_DisplaySetGuiMaximise, 2},
        {"display_set_gui_maximize", F_DisplaySetGuiMaximise, 2},
    };
    return kBuiltins;
}

// These handlers read the device number without looking at the argument count, so each row is
// padded to one argument.
BuiltinRows WindowCoords_DeviceMouseRows()
{
    static const BuiltinFunction kBuiltins[] = {
        {"device_mouse_x", Builtin_Padded<F_DeviceMouseX, 1>, 1},
        {"device_mouse_y", Builtin_Padded<F_DeviceMouseY, 1>, 1},
        {"device_mouse_raw_x", Builtin_Padded<F_DeviceMouseRawX, 1>, 1},
        {"device_mouse_raw_y", Builtin_Padded<F_DeviceMouseRawY, 1>, 1},
    };
    return kBuiltins;
}
