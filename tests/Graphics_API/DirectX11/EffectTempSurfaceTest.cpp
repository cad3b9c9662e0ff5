// The effects manager's temporary surfaces on the device: two acquires of
// one size in a frame get two surfaces; a released surface is taken back by
// an acquire of its size in the two frames after, and otherwise freed by
// the third step after its release; releasing one not in use only warns;
// the manager's end frees what is left.
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/World/World.h"

#include <string>
#include <vector>

namespace effect_temp_surface_test {
namespace {

std::vector<std::string> s_lines;
void Capture(const char* line) { s_lines.push_back(line); }

class EffectTempSurfaceTest : public GraphicsFixture {
protected:
    CRoom* room = nullptr;
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        // The step sweeps only while a room runs.
        room = CRoom_New();
        Room_Current = room;
        g_EffectsManager.frameCounter = 40;
        s_lines.clear();
        LogCapture_Set(Capture);
    }
    void TearDown() override
    {
        LogCapture_Set(nullptr);
        g_EffectsManager.Shutdown();
        Room_Current = nullptr;
        CRoom_Delete(room);
        GraphicsFixture::TearDown();
    }
    static size_t Records() { return g_EffectsManager.tempSurfaces.size(); }
};

TEST_F(EffectTempSurfaceTest, SameSizeInOneFrameGivesTwoSurfacesAndAReleasedOneComesBack)
{
    EffectsManager& m = g_EffectsManager;
    const int32_t a = m.AcquireTempSurface(16, 8), b = m.AcquireTempSurface(16, 8);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(Surface_GetWidth(a), 16);
    EXPECT_EQ(Surface_GetHeight(a), 8);
    const int32_t other = m.AcquireTempSurface(8, 8);
    EXPECT_NE(other, a);
    EXPECT_NE(other, b);
    m.ReleaseTempSurface(a);
    m.ReleaseTempSurface(b);
    m.ReleaseTempSurface(other);
    m.Step();
    // The first record of the size that is free.
    EXPECT_EQ(m.AcquireTempSurface(16, 8), a);
    EXPECT_EQ(m.AcquireTempSurface(16, 8), b);
    EXPECT_EQ(Records(), 3u);
}

TEST_F(EffectTempSurfaceTest, ASurfaceReleasedInFrameNIsFreedByTheStepOfFrameNPlusThree)
{
    EffectsManager& m = g_EffectsManager;
    // Released while frame n is drawn, after frame n's step.
    const int32_t kept = m.AcquireTempSurface(32, 16), dropped = m.AcquireTempSurface(4, 4);
    m.ReleaseTempSurface(kept);
    m.ReleaseTempSurface(dropped);
    m.Step();   // frame n + 1
    m.Step();   // frame n + 2
    EXPECT_TRUE(Surface_Exists(kept));
    EXPECT_TRUE(Surface_Exists(dropped));
    // Taken back during frame n + 2: it stays, and is released again.
    EXPECT_EQ(m.AcquireTempSurface(32, 16), kept);
    m.ReleaseTempSurface(kept);
    m.Step();   // frame n + 3
    EXPECT_FALSE(Surface_Exists(dropped));
    EXPECT_TRUE(Surface_Exists(kept));
    EXPECT_EQ(Records(), 1u);
    // Released again in frame n + 2: the step of frame n + 5 frees it.
    m.Step();   // frame n + 4
    EXPECT_TRUE(Surface_Exists(kept));
    m.Step();   // frame n + 5
    EXPECT_FALSE(Surface_Exists(kept));
    EXPECT_EQ(Records(), 0u);
    // A new acquire makes a new surface.
    const int32_t fresh = m.AcquireTempSurface(32, 16);
    EXPECT_GE(fresh, 0);
    EXPECT_NE(fresh, kept);
}

TEST_F(EffectTempSurfaceTest, ReleasingASurfaceNotInUseWarnsAndTheEndFreesEverySurface)
{
    EffectsManager& m = g_EffectsManager;
    const int32_t a = m.AcquireTempSurface(8, 8), b = m.AcquireTempSurface(8, 8);
    m.ReleaseTempSurface(a);
    m.ReleaseTempSurface(a);
    int warnings = 0;
    for (const std::string& l : s_lines) warnings += l.find("released while not in use") != std::string::npos;
    EXPECT_EQ(warnings, 1);
    // Without a room nothing is swept and the counter stands still.
    Room_Current = nullptr;
    const int32_t frame = m.frameCounter;
    m.Step();
    m.Step();
    m.Step();
    EXPECT_EQ(m.frameCounter, frame);
    EXPECT_TRUE(Surface_Exists(a));
    Room_Current = room;
    m.Shutdown();
    EXPECT_FALSE(Surface_Exists(a));
    EXPECT_FALSE(Surface_Exists(b));
    EXPECT_EQ(Records(), 0u);
}

} // namespace
} // namespace effect_temp_surface_test
