// The view services of the room drawing and the surface stack, on a started
// device (64 x 48): a camera pointed at a rectangle reuses the 2-D views it
// built lately and replaces the one used longest ago, a camera that is not
// 2-D gets a perspective view of the rectangle, the default view's camera,
// and the GUI pass's projection with the view bounds it derives.
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"

#include <gtest/gtest.h>
#include <cmath>
#include <vector>

namespace view_services_test {
namespace {

class ViewServices : public GraphicsFixture {
protected:
    void TearDown() override
    {
        Graphics_Host().guiToWindow = nullptr;
        CameraManager::DefaultId() = -1;
        CameraManager::Clear();
        GraphicsFixture::TearDown();
    }
    // Ends the frame and starts the next one: the view cache ages by frame.
    void NextFrame()
    {
        Graphics_EndFrame(false);
        ASSERT_TRUE(Graphics_StartFrame());
    }
    // A point through a matrix as a row vector, divided by its w.
    static std::vector<float> Project(const Matrix& m, float x, float y, float z)
    {
        const float* e = m.m;
        const float w = x * e[3] + y * e[7] + z * e[11] + e[15];
        return {(x * e[0] + y * e[4] + z * e[8] + e[12]) / w, (x * e[1] + y * e[5] + z * e[9] + e[13]) / w,
                (x * e[2] + y * e[6] + z * e[10] + e[14]) / w};
    }
};

// A rectangle of width 100 + 10 i at (i, 2 i).
float RectX(int i) { return float(i); }
float RectW(int i) { return 100.0f + 10.0f * float(i); }

TEST_F(ViewServices, A2DCameraReusesTheViewsItBuiltAndReplacesTheOneUsedLongestAgo)
{
    CCamera* camera = CameraManager::CreateCamera();
    ASSERT_TRUE(camera->plain2D);
    // A rectangle within 1e-05 of a cached one takes the cached view
    // whole: the camera's x is the cached 10, not the 10.000005 asked for.
    CCamera::SetViewRect(10, 20, 320, 240, 0, camera);
    const Matrix built = camera->view;
    CCamera::SetViewRect(10.000005f, 20, 320, 240, 0, camera);
    EXPECT_EQ(camera->x, 10.0f);
    EXPECT_EQ(std::memcmp(camera->view.m, built.m, 64), 0);
    // Further than that: a view of its own.
    CCamera::SetViewRect(10.5f, 20, 320, 240, 0, camera);
    EXPECT_EQ(camera->x, 10.5f);
    // The device got the camera's view, and the view area is the rectangle.
    EXPECT_EQ(std::memcmp(Graphics_GetMatrix(kMatrixView).m, camera->view.m, 64), 0);
    float area[5];
    Graphics_GetViewArea(area);
    EXPECT_NEAR(area[0], 10.5f, 1e-3);
    EXPECT_NEAR(area[2], 320.0f, 1e-3);

    // Fill the rest of the 16 entries, one frame each: the two rectangles
    // above share the oldest frame. Use the first of them again; a new
    // rectangle then takes the place of the second, the one used longest ago.
    for (int i = 0; i < 14; ++i) {
        NextFrame();
        CCamera::SetViewRect(RectX(i), 2 * RectX(i), RectW(i), 200, 0, camera);
    }
    NextFrame();
    CCamera::SetViewRect(10.000005f, 20, 320, 240, 0, camera);
    EXPECT_EQ(camera->x, 10.0f);
    NextFrame();
    CCamera::SetViewRect(500, 500, 50, 50, 0, camera);
    CCamera::SetViewRect(10.000005f, 20, 320, 240, 0, camera);
    EXPECT_EQ(camera->x, 10.0f);
    CCamera::SetViewRect(10.500005f, 20, 320, 240, 0, camera);
    EXPECT_EQ(camera->x, 10.500005f);
    // The rectangles of the loop are still there.
    CCamera::SetViewRect(RectX(13) + 5e-6f, 2 * RectX(13), RectW(13), 200, 0, camera);
    EXPECT_EQ(camera->x, RectX(13));
    // A null camera is nothing to do.
    CCamera::SetViewRect(0, 0, 1, 1, 0, nullptr);
}

TEST_F(ViewServices, ACameraThatIsNot2DGetsAPerspectiveViewOfTheRectangle)
{
    CCamera* camera = CameraManager::CreateCamera();
    Matrix p;
    Matrix_PerspectiveFov(&p, 1.0f, 1.0f, 1.0f, 100.0f);
    camera->SetProjMat(p.m);
    ASSERT_FALSE(camera->plain2D);
    CCamera::SetViewRect(100, 50, 200, 100, 0, camera);
    // The rectangle's corners at z = 0 land on the corners of clip space,
    // y turned over by the negative height.
    Matrix vp;
    Matrix_Multiply(&vp, &camera->view, &camera->projection);
    const std::vector<float> topLeft = Project(vp, 100, 50, 0), bottomRight = Project(vp, 300, 150, 0);
    EXPECT_NEAR(topLeft[0], -1.0f, 1e-4);
    EXPECT_NEAR(topLeft[1], 1.0f, 1e-4);
    EXPECT_NEAR(bottomRight[0], 1.0f, 1e-4);
    EXPECT_NEAR(bottomRight[1], -1.0f, 1e-4);
    float area[5];
    Graphics_GetViewArea(area);
    const float want[5] = {100, 50, 200, 100, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(area[i], want[i]) << i;
    // Turned by 90 degrees about its centre: the centre stays, and a point
    // left of it moves onto the vertical through it.
    CCamera::SetViewRect(100, 50, 200, 100, 90, camera);
    Matrix_Multiply(&vp, &camera->view, &camera->projection);
    const std::vector<float> centre = Project(vp, 200, 100, 0), turned = Project(vp, 150, 100, 0);
    EXPECT_NEAR(centre[0], 0.0f, 1e-4);
    EXPECT_NEAR(centre[1], 0.0f, 1e-4);
    EXPECT_NEAR(turned[0], 0.0f, 1e-4);
    EXPECT_NEAR(std::fabs(turned[1]), 1.0f, 1e-4);
    Graphics_GetViewArea(area);
    EXPECT_EQ(area[4], 90.0f);
}

// A perspective projection set by a script keeps its matrices: the view
// bounds only store the view area for it.
TEST_F(ViewServices, APerspectiveProjectionKeepsTheMatricesSet)
{
    Matrix view, projection;
    Matrix_LookAt(&view, MatrixVec3{10, 20, -100}, MatrixVec3{10, 20, 0}, MatrixVec3{0, 1, 0});
    Matrix_Perspective(&projection, 1.0f, 0.75f, 1.0f, 32000.0f);
    Graphics_SetMatrix(kMatrixView, view.m);
    Graphics_SetMatrix(kMatrixProjection, projection.m);
    Graphics_CalcViewBounds(&view, &projection, nullptr, nullptr);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(Graphics_GetMatrix(kMatrixView).m[i], view.m[i]) << i;
        EXPECT_EQ(Graphics_GetMatrix(kMatrixProjection).m[i], projection.m[i]) << i;
    }
}

TEST_F(ViewServices, TheDefaultViewUsesTheDefaultCameraOrOneOfItsOwn)
{
    CCamera* active = CameraManager::CreateCamera();
    CameraManager::Active() = active;
    // No default camera: one is made, kept and made active.
    EXPECT_EQ(CameraManager::SetDefaultView(0, 0, 64, 48, 0), active);
    CCamera* own = CameraManager::Active();
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, active);
    EXPECT_EQ(own->width, 64.0f);
    EXPECT_EQ(CameraManager::SetDefaultView(0, 0, 32, 24, 0), own);
    EXPECT_EQ(CameraManager::Active(), own);
    EXPECT_EQ(own->width, 32.0f);
    // camera_set_default's camera is used when there is one.
    CCamera* chosen = CameraManager::CreateCamera();
    CameraManager::DefaultId() = chosen->id;
    EXPECT_EQ(CameraManager::SetDefaultView(8, 8, 16, 16, 0), own);
    EXPECT_EQ(CameraManager::Active(), chosen);
    EXPECT_EQ(chosen->x, 8.0f);
    EXPECT_EQ(own->width, 32.0f);
}

// GUI half the window's size, centred: two window pixels per GUI unit.
void HalfSizeGui(int width, int height, float* sx, float* sy, float* ox, float* oy)
{
    *sx = *sy = 2.0f;
    *ox = -float(width) / 2;
    *oy = -float(height) / 2;
}

TEST_F(ViewServices, TheGuiProjectionMapsGuiSpaceOntoTheWindow)
{
    // The GUI the size of the window: its bounds are the window's.
    ViewBounds rect{};
    Matrix t, u;
    ASSERT_EQ(Render_GetViewBounds(&rect, &t, &u), &rect);
    EXPECT_EQ((std::vector<int>{rect.left, rect.top, rect.right, rect.bottom}), (std::vector<int>{0, 0, W, H}));
    // A GUI point (0, 0, z) lands on the window's top-left corner at depth
    // (z + 15999) / 31999.
    Render_SetDefaultProjection();
    for (float z : {0.0f, -100.0f, 5000.0f}) {
        const std::vector<float> p = Project(Graphics_GetMatrix(kMatrixWorldViewProjection), 0, 0, z);
        EXPECT_NEAR(p[0], -1.0f, 1e-5);
        EXPECT_NEAR(p[1], 1.0f, 1e-5);
        EXPECT_NEAR(p[2], (z + 15999.0f) / 31999.0f, 1e-5);
    }
    float cull[4];
    Graphics_GetCullRect(cull);
    EXPECT_EQ((std::vector<float>(cull, cull + 4)), (std::vector<float>{0, 0, float(W), float(H)}));
    int viewport[4];
    Graphics_GetViewport(viewport);
    EXPECT_EQ((std::vector<int>(viewport, viewport + 4)), (std::vector<int>{0, 0, W, H}));

    // A GUI of half the size: GUI (4, 4)..(8, 8) covers window (8, 8)..(16, 16).
    Graphics_Host().guiToWindow = HalfSizeGui;
    Render_SetDefaultProjection();
    Graphics_GetCullRect(cull);
    EXPECT_EQ((std::vector<float>(cull, cull + 4)), (std::vector<float>{0, 0, W / 2, H / 2}));
    const std::vector<float> windowToGui = Project(Render_WindowToGui(), 16, 12, 0);
    EXPECT_EQ(windowToGui[0], 8.0f);
    EXPECT_EQ(windowToGui[1], 6.0f);
    Draw_SetColour(0xFF00FF00);
    Draw_Rectangle(4, 4, 8, 8, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, false);
    Graphics_FlushBatch();
    EXPECT_EQ(bounds(pixels(), 0xFF000000), (std::vector<int>{8, 8, 16, 16}));
}

} // namespace
} // namespace view_services_test
