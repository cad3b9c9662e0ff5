// Window positions to surface, view and room positions: letterbox bars, the
// highest view under the mouse, views drawn into surfaces; monitors, cursor
// constants and window placement in full screen.
#include "Files/GameData/GameData.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Main/MainWindow.h"
#include "Files/Host/Main/WindowCoords.h"
#include "Files/Host/Main/HostMainState.h"

#include <gtest/gtest.h>
#include <cstring>

namespace {
bool s_roomExists = true;
bool s_visible[8];
int32_t s_surface[8];

class WindowCoordsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SharedBlock_SetDefaults();
        g_SharedBlock->clientWidth = 800;
        g_SharedBlock->clientHeight = 600;
        g_HostMain.displayGeometry = DisplayGeometry{};
        g_HostMain.displayGeometry.surfaceWidth = 400;
        g_HostMain.displayGeometry.surfaceHeight = 300;
        g_HostMain.displayGeometry.displayWidth = 800;
        g_HostMain.displayGeometry.displayHeight = 600;
        for (DrawnView& v : g_DrawnViews) {
            v = DrawnView{};
            v.surface = 0;
        }
        for (int i = 0; i < 8; ++i) {
            s_visible[i] = true;
            s_surface[i] = -1;
        }
        s_roomExists = true;
        RoomViewSource source;
        source.hasRoom = [] { return s_roomExists; };
        source.roomSize = [](float* w, float* h) {
            *w = 1600;
            *h = 1200;
        };
        source.view = [](int i, bool* visible, int32_t* surface) {
            *visible = s_visible[i];
            *surface = s_surface[i];
            return true;
        };
        WindowCoords_SetRoomSource(source);
    }
    void TearDown() override { WindowCoords_SetRoomSource(RoomViewSource{}); }
    static void view(int i, float x, float y, float w, float h)
    {
        g_DrawnViews[i] = DrawnView{1, w, h, x, y, w, h, -1};
    }
};
} // namespace

TEST_F(WindowCoordsTest, LetterboxBarsShiftAndScaleThePoint)
{
    // A 4:3 surface in a 1000 x 600 window: bars of 100 on each side.
    g_SharedBlock->clientWidth = g_HostMain.displayGeometry.displayWidth = 1000;
    g_HostMain.displayGeometry.keepAspect = true;
    int ox, oy;
    WindowCoords_LetterboxOffsets(&ox, &oy);
    EXPECT_EQ(ox, 100);
    EXPECT_EQ(oy, 0);
    int sx, sy;
    WindowCoords_ToSurface(500, 300, &sx, &sy);
    EXPECT_EQ(sx, 200);
    EXPECT_EQ(sy, 150);
    // A click in the left bar lies left of the surface and in no view.
    view(0, 0, 0, 400, 300);
    WindowCoords_ToSurface(40, 300, &sx, &sy);
    EXPECT_LT(sx, 0);
    int rx = 0, ry = 0;
    WindowCoords_MouseToRoom(40, 300, &rx, &ry, true);
    EXPECT_LT(rx, 0);
    WindowCoords_MouseToRoom(500, 300, &rx, &ry, true);
    EXPECT_EQ(rx, 200);
    EXPECT_EQ(ry, 150);
    // Taller than the aspect: bars above and below.
    g_SharedBlock->clientWidth = g_HostMain.displayGeometry.displayWidth = 800;
    g_SharedBlock->clientHeight = g_HostMain.displayGeometry.displayHeight = 700;
    WindowCoords_LetterboxOffsets(&ox, &oy);
    EXPECT_EQ(ox, 0);
    EXPECT_EQ(oy, 50);
    // Without keep-aspect there are no bars.
    g_HostMain.displayGeometry.keepAspect = false;
    WindowCoords_LetterboxOffsets(&ox, &oy);
    EXPECT_EQ(ox + oy, 0);
}

TEST_F(WindowCoordsTest, HighestViewUnderThePointWinsAndSurfaceViewsNever)
{
    view(0, 0, 0, 400, 300);
    view(2, 100, 100, 200, 150);
    view(5, 150, 120, 100, 100);
    s_surface[5] = 3;   // draws into a surface
    // Window (400, 300) is surface (200, 150): inside views 0, 2 and 5; view
    // 2's port-relative position is the answer (view 5 would give 50, 30).
    int rx = 0, ry = 0;
    WindowCoords_MouseToRoom(400, 300, &rx, &ry, true);
    EXPECT_EQ(rx, 100);
    EXPECT_EQ(ry, 50);
    // Outside view 2: view 0 takes it.
    WindowCoords_MouseToRoom(20, 20, &rx, &ry, true);
    EXPECT_EQ(rx, 10);
    EXPECT_EQ(ry, 10);
    s_visible[0] = false;
    // No candidate holds it: the lowest candidate's conversion stays.
    WindowCoords_MouseToRoom(20, 20, &rx, &ry, true);
    EXPECT_EQ(rx, 10 - 100);
    EXPECT_EQ(ry, 10 - 100);
    // Without a room the window position scales by 1.
    s_roomExists = false;
    WindowCoords_MouseToRoom(400, 300, &rx, &ry, true);
    EXPECT_EQ(rx, 400);
    EXPECT_EQ(ry, 300);
}

TEST_F(WindowCoordsTest, WithoutViewsTheRoomScalesToTheWindow)
{
    int rx = 0, ry = 0;
    WindowCoords_MouseToRoom(400, 300, &rx, &ry, true);
    EXPECT_EQ(rx, 800);
    EXPECT_EQ(ry, 600);
    s_roomExists = false;
    WindowCoords_MouseToRoom(400, 300, &rx, &ry, true);
    EXPECT_EQ(rx, 400);
    EXPECT_EQ(ry, 300);
    EXPECT_EQ(Device_MouseX(10), 0);
}

TEST_F(WindowCoordsTest, BestMonitorByOverlapThenByDistance)
{
    MonitorRecord m[3] = {};
    auto set = [&](int i, double l, double t, double r, double b) {
        m[i].v[4] = l;
        m[i].v[5] = t;
        m[i].v[6] = r;
        m[i].v[7] = b;
    };
    set(0, 0, 0, 1920, 1080);
    set(1, 1920, 0, 3840, 1080);
    set(2, -1280, 0, 0, 1024);
    EXPECT_EQ(WindowCoords_FindBestMonitor(100, 100, 640, 480, 3, m, false), 0);
    EXPECT_EQ(WindowCoords_FindBestMonitor(1800, 100, 640, 480, 3, m, false), 1);   // more of it on the right
    EXPECT_EQ(WindowCoords_FindBestMonitor(5000, 100, 640, 480, 3, m, false), -1);
    EXPECT_EQ(WindowCoords_FindBestMonitor(5000, 100, 640, 480, 3, m, true), 1);
    EXPECT_EQ(WindowCoords_FindBestMonitor(-3000, 2000, 10, 10, 3, m, true), 2);
}

TEST_F(WindowCoordsTest, CursorConstantsAreRememberedEvenWhenNotShown)
{
    const struct { int constant; bool locked; int entry; } cases[] = {
        {-21, false, 10}, {-12, false, 10}, {-20, false, -1},   // -20 is not in the table: the shown cursor stays
        {-3, true, 1},    {-3, false, 2},   {0, false, 0},  {-2, false, 0},
        {-1, false, 1},   {-16, false, 11}, {-22, false, 14}, {1, false, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowCoords_CursorEntryOf(c.constant, c.locked), c.entry) << c.constant << (c.locked ? " locked" : "");
    g_GameOptions.showCursor = true;
    WindowCoords_SetCursor(-20);
    EXPECT_EQ(WindowCoords_GetCursor(), -20);
    g_HostMain.mouseLocked = true;
    WindowCoords_SetCursor(-3);
    EXPECT_EQ(WindowCoords_GetCursor(), -3);
    g_HostMain.mouseLocked = false;
}

TEST_F(WindowCoordsTest, PositionInFullScreenLeavesTheSavedPosition)
{
    g_HostMain.savedWindowX = 11;
    g_HostMain.savedWindowY = 22;
    g_SharedBlock->fullscreen = 1;
    WindowCoords_SetPosition(300, 200);
    EXPECT_EQ(g_HostMain.savedWindowX, 11);
    EXPECT_EQ(g_HostMain.savedWindowY, 22);
    g_SharedBlock->fullscreen = 0;
    WindowCoords_SetPosition(300, 200);
    EXPECT_EQ(g_HostMain.savedWindowX, 300);   // no window, no frame
    EXPECT_EQ(g_HostMain.savedWindowY, 200);
    // Leaving windowed mode keeps the windowed size for the way back.
    Graphics_FrameState().resetRequest = 0;
    WindowCoords_SetFullscreen(true);
    EXPECT_EQ(g_SharedBlock->windowedWidth, 800);
    EXPECT_EQ(Graphics_FrameState().resetRequest, 1);
    WindowCoords_SetFullscreen(false);
    EXPECT_EQ(g_SharedBlock->fullscreen, 0);
}

// draw_getpixel_ext's point: a room position in view 0 goes through the
// view's camera to the port. The camera shows 320 x 240 of the room from
// (200, 100) in a 640 x 480 port at (16, 8).
TEST_F(WindowCoordsTest, APointInTheViewGoesThroughItsCameraToThePort)
{
    int x = 0, y = 0;
    WindowCoords_PointToView(255.4f, 129.6f, &x, &y);   // no view drawn: rounded only
    EXPECT_EQ(x, 255);
    EXPECT_EQ(y, 130);
    CCamera* camera = CameraManager::CreateCamera();
    ASSERT_NE(camera, nullptr);
    camera->x = 200;
    camera->y = 100;
    camera->width = 320;
    camera->height = 240;
    camera->BuildOrthoView(200 + 160, 100 + 120);
    g_DrawnViews[0] = DrawnView{1, 320, 240, 16, 8, 640, 480, camera->id};
    struct Case { float x, y; int px, py; };
    for (const Case& c : {Case{255, 130, 16 + 110, 8 + 60}, Case{200, 100, 16, 8}, Case{360, 220, 16 + 320, 8 + 240}}) {
        WindowCoords_PointToView(c.x, c.y, &x, &y);
        EXPECT_EQ(x, c.px) << c.x;
        EXPECT_EQ(y, c.py) << c.y;
    }
    g_DrawnViews[0].inUse = 0;   // a view not drawn this frame: rounded only
    WindowCoords_PointToView(255, 130, &x, &y);
    EXPECT_EQ(x, 255);
    CameraManager::DestroyCamera(camera->id);
}
