// Cameras: ids taken from the first free slot, following an instance inside
// the room with borders and speed, perspective rebuilds, the 448-byte saved
// form, and saved ids a game could not reach.
#include "Files/Graphics_API/DirectX11/Cameras.h"
#include "Files/World/Instance.h"
#include "Files/World/Room.h"

#include <gtest/gtest.h>
#include <cstring>

namespace camera_test {
namespace {
class CameraTest : public ::testing::Test {
protected:
    void TearDown() override { CameraManager::Clear(); }
};

TEST_F(CameraTest, IdsReuseTheFirstEmptySlot)
{
    CCamera* a = CameraManager::CreateCamera();
    CCamera* b = CameraManager::CreateCamera();
    CCamera* c = CameraManager::CreateCamera();
    EXPECT_EQ(a->id, 0);
    EXPECT_EQ(b->id, 1);
    EXPECT_EQ(c->id, 2);
    CameraManager::Active() = b;
    CameraManager::DestroyCamera(1);
    EXPECT_EQ(CameraManager::Active(), nullptr);
    EXPECT_EQ(CameraManager::GetCamera(1), nullptr);
    EXPECT_EQ(CameraManager::CreateCamera()->id, 1);
    EXPECT_EQ(CameraManager::GetCamera(2), c);
    EXPECT_EQ(CameraManager::IndexOf(-1), -1);
}

TEST_F(CameraTest, FollowingClampsToTheRoomAndLimitsTheSpeed)
{
    CRoom room{};
    room.width = 1000;
    room.height = 800;
    CRoom* saved = Room_Current;
    Room_Current = &room;
    struct Case {
        float instanceX, startX, speed, wantX;
    } cases[] = {
        {10, 100, -1, 0},      // wanted -22, clamped to 0
        {990, 100, -1, 800},   // wanted 822, clamped to the room's right edge
        {200, 100, -1, 100},   // inside the borders: no move
        {10, 100, 4, 96},      // at most 4 per update
        {990, 100, 4, 104},
    };
    for (const Case& c : cases) {
        CInstance* inst = new CInstance(c.instanceX, 300, 100123, 0, false);
        InstanceIdMap_Add(inst);
        CCamera* cam = CameraManager::CreateCamera();
        cam->x = c.startX;
        cam->y = 200;
        cam->width = 200;
        cam->height = 150;
        cam->borderX = cam->borderY = 32;
        cam->speedX = cam->speedY = c.speed;
        cam->target = 100123;
        cam->Update();
        EXPECT_EQ(cam->x, c.wantX) << "instance at " << c.instanceX << " speed " << c.speed;
        // The view matrix looks at the new centre.
        EXPECT_FLOAT_EQ(cam->view.m[12], -(c.wantX + 100));
        InstanceIdMap_Remove(inst);
        delete inst;
        CameraManager::DestroyCamera(cam->id);
    }
    Room_Current = saved;
}

TEST_F(CameraTest, APerspectiveCameraRebuildsWithTheEyeAtItsWidth)
{
    CCamera* c = CameraManager::CreateCamera();
    c->width = 320;
    c->height = 240;
    float p[16] = {};
    p[11] = 1;
    p[0] = p[5] = p[10] = 1;
    c->SetProjMat(p);
    EXPECT_FALSE(c->plain2D);
    c->rebuild = true;
    c->RebuildView();
    EXPECT_FALSE(c->rebuild);
    EXPECT_FLOAT_EQ(c->projection.m[0], 2.0f);
    EXPECT_FLOAT_EQ(c->projection.m[5], 2.0f / (-240.0f / 320.0f));
    EXPECT_FLOAT_EQ(c->projection.m[11], 1.0f);
    // The eye sits 320 units in front of the view plane.
    EXPECT_FLOAT_EQ(c->view.m[14], 320.0f);
    c->BuildOrthoView(160, 120);
    EXPECT_TRUE(c->plain2D);
}

TEST_F(CameraTest, TheSavedFormIs448BytesAndRoundTripsBitExact)
{
    CCamera* c = CameraManager::CreateCamera();
    c->x = 12.5f, c->y = -3.25f, c->width = 640, c->height = 360, c->angle = 33.3f;
    c->speedX = 4, c->speedY = -1, c->borderX = 32, c->borderY = 16;
    c->target = 100004;
    c->beginScript = RValue_Number(7);
    c->endScript = RValue_Number(-1);
    c->updateScript = RValue_Number(3);
    c->BuildOrthoView(300, 200);
    c->rebuild = true;
    std::vector<uint8_t> bytes;
    c->Serialise(bytes);
    ASSERT_EQ(bytes.size(), kCameraRecordBytes);
    CCamera back;
    size_t used = 0;
    ASSERT_TRUE(back.Deserialise(bytes.data(), bytes.size(), &used));
    EXPECT_EQ(used, kCameraRecordBytes);
    std::vector<uint8_t> again;
    back.Serialise(again);
    EXPECT_EQ(again, bytes);
    EXPECT_EQ(std::memcmp(back.inverseViewProjection.m, c->inverseViewProjection.m, 64), 0);
    EXPECT_EQ(back.target, 100004);
    EXPECT_TRUE(back.rebuild);
    // A short record is refused.
    EXPECT_FALSE(back.Deserialise(bytes.data(), bytes.size() - 1, &used));
}

TEST_F(CameraTest, SavedIdsGrowTheTableAndUnreachableIdsAreRefused)
{
    CCamera* a = new CCamera;
    EXPECT_TRUE(CameraManager::AddCamera(a, 40));
    EXPECT_EQ(CameraManager::GetCamera(40), a);
    EXPECT_GE(CameraManager::Capacity(), 41);
    // A second camera at the same id replaces the first.
    CCamera* b = new CCamera;
    EXPECT_TRUE(CameraManager::AddCamera(b, 40));
    EXPECT_EQ(CameraManager::GetCamera(40), b);
    EXPECT_FALSE(CameraManager::AddCamera(new CCamera, 0x7FFFFFF0));
    EXPECT_FALSE(CameraManager::AddCamera(new CCamera, -5));
    EXPECT_LT(CameraManager::Capacity(), 1000);
}
} // namespace
} // namespace camera_test
