// Frames on the device: the composite reaches the presented image bit-exact,
// the ring of vertex buffers while scenes are in flight, pipelines made once
// per state, and frame pacing with an injected clock. The counters come from
// the frame statistics line; device loss and an out-of-date swap chain are
// run by vantor (FrameGameTest.cpp).
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"

#include <string>

namespace {

class FrameTest : public FrameStatsFixture {
protected:
    // A quarter-opaque background under opaque shapes.
    void drawScene()
    {
        Graphics_ClearColourAlpha(0x102030, 0.25f);
        Draw_Rectangle(4, 4, 20, 12, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, false);
        Draw_Triangle(30, 5, 50, 5, 40, 40, false);
        Draw_Line(0.5f, 44.5f, 60.5f, 30.5f);
    }
    std::vector<uint32_t> presented()
    {
        std::vector<uint32_t> bgra(size_t(Gpu_SwapChainWidth()) * Gpu_SwapChainHeight());
        EXPECT_TRUE(Gpu_SwapChainRead(bgra.data()));
        // Swap the channels into the back buffer's order (red in the low byte).
        for (uint32_t& p : bgra) p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFF) | ((p & 0xFF) << 16);
        return bgra;
    }
};

// The composite copies a plain back buffer and draws it as a quad when fog
// or the alpha test is on; both roads present the back buffer bit for bit,
// translucent pixels included.
TEST_F(FrameTest, TheCompositeReachesThePresentedImageBitExact)
{
    struct Case {
        const char* name;
        int state;  // set to 1 for the frame, 0: none
        bool copied;
    };
    const Case cases[] = {{"plain", 0, true}, {"fog on", 13, false}, {"alpha test on", 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drawScene();
        const std::vector<uint32_t> drawn = pixels();
        ASSERT_LT(drawn[0] >> 24, 255u);  // the background is translucent
        if (c.state) RenderStateManager::SetRenderState(c.state, 1);
        const uint64_t draws = Gpu_Stats().draws;
        ASSERT_TRUE(Graphics_EndFrame(true));
        EXPECT_EQ(Gpu_Stats().draws - draws, c.copied ? 0u : 1u);
        EXPECT_EQ(presented(), drawn);
        if (c.state) RenderStateManager::SetRenderState(c.state, 0);
        ASSERT_TRUE(Graphics_StartFrame());
    }
}

TEST_F(FrameTest, ThreeChangesOfOneStateBetweenDrawsMakeOnePipeline)
{
    Draw_Rectangle(0, 0, 4, 4, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, false);
    Graphics_FlushBatch();
    pixels();
    // Frames ended without a present: no composite draws between the two.
    const FrameStats before = endFrame(false);
    RenderStateManager::SetRenderState(6, 2);
    RenderStateManager::SetRenderState(6, 9);
    RenderStateManager::SetRenderState(6, 4);
    Draw_Rectangle(0, 0, 4, 4, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, false);
    Graphics_FlushBatch();
    pixels();
    const FrameStats after = endFrame(false);
    EXPECT_EQ(after.pipelines, before.pipelines + 1);
    EXPECT_EQ(after.blendStates, before.blendStates + 1);
    // Setting a state back to its applied value before a draw changes nothing.
    RenderStateManager::SetRenderState(6, 2);
    RenderStateManager::SetRenderState(6, 4);
    EXPECT_EQ(RenderStateManager::Pending(), 0u);
}

// The device is held busy (VANTOR_TEST_HOLD_COMPLETION): no submission
// reports completion unless the CPU waits for it.
class HeldFrameTest : public FrameTest {
protected:
    void SetUp() override
    {
        setenv("VANTOR_TEST_HOLD_COMPLETION", "1", 1);
        FrameTest::SetUp();
    }
    void TearDown() override
    {
        FrameTest::TearDown();
        unsetenv("VANTOR_TEST_HOLD_COMPLETION");
    }
};

TEST_F(HeldFrameTest, NoRingBufferIsRestartedWhileItsScenesAreInFlight)
{
    // Each scene fills a ring buffer, so while three scenes are in flight the
    // ring grows instead of restarting a buffer.
    const int perScene = 0x90000 / 24 / 6 + 10;
    const long long restartsBefore = endFrame(false).ringRestarts;
    ASSERT_GE(restartsBefore, 0);
    for (int scene = 0; scene < 3; ++scene) {
        for (int i = 0; i < perScene; ++i) Draw_Rectangle(float(i % 60), 0, float(i % 60) + 1, 1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, false);
        Graphics_EndFrame(true);
        ASSERT_TRUE(Graphics_StartFrame());
    }
    const FrameStats held = endFrame(false);
    EXPECT_EQ(held.ringRestarts, restartsBefore);
    EXPECT_GE(held.ringBuffers, 3);
    // Once the CPU has waited for the device, buffers of earlier scenes are
    // taken again.
    Gpu_WaitIdle();
    for (int i = 0; i < perScene; ++i) Draw_Rectangle(float(i % 60), 0, float(i % 60) + 1, 1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, false);
    Graphics_FlushBatch();
    const FrameStats waited = endFrame(false);
    EXPECT_EQ(waited.ringBuffers, held.ringBuffers);
    EXPECT_GT(waited.ringRestarts, restartsBefore);
}

TEST_F(FrameTest, AFanOfFewerThanThreeVerticesDrawsNothing)
{
    endFrame(false);
    for (int n : {0, 1, 2}) {
        void* v = Graphics_AllocVerts(6, nullptr, 16, n);
        if (n) std::memset(v, 0xFF, size_t(16 * n));
        Graphics_FlushBatch();
    }
    float fan[5][4] = {{10, 10, 0, 0}, {20, 10, 0, 0}, {20, 20, 0, 0}, {10, 20, 0, 0}, {5, 15, 0, 0}};
    for (auto& v : fan) {
        uint32_t white = 0xFFFFFFFF;
        std::memcpy(&v[3], &white, 4);
    }
    std::memcpy(Graphics_AllocVerts(6, nullptr, 16, 5), fan, sizeof fan);
    Graphics_FlushBatch();
    EXPECT_GT(count(pixels(), 0xFFFFFFFF), 100);
    // The short fans add no vertices; the fan of five draws three triangles.
    EXPECT_EQ(endFrame(false).vertices, 9);
}

namespace clock {
int64_t now = 0;
std::vector<int64_t> sleeps;
int64_t read() { return now; }
void sleep(int64_t us)
{
    sleeps.push_back(us);
    now += us;
}
} // namespace clock

TEST_F(FrameTest, FramePacingSleepsToTheDeadlineWithAnInjectedClock)
{
    GraphicsFrameState& f = Graphics_FrameState();
    const GraphicsFrameState saved = f;
    f.now = clock::read;
    f.sleep = clock::sleep;
    f.lastFrameTime = -1;
    f.drift = 0;
    f.fraction = 0;
    f.targetFrameRate = 50;
    f.compositionRate = 60;
    Graphics_Pacing().timingMethod = 1;
    clock::now = 1000;
    clock::sleeps.clear();
    // The first frame counts from start -1: a whole period less the time so
    // far. The next waits 20 000 µs from the last frame less the time spent.
    EXPECT_FALSE(Graphics_WaitFrame());
    ASSERT_EQ(clock::sleeps.size(), 1u);
    EXPECT_EQ(clock::sleeps[0], 20000 - 1 - 1000);
    clock::now += 5000;
    EXPECT_FALSE(Graphics_WaitFrame());
    ASSERT_EQ(clock::sleeps.size(), 2u);
    EXPECT_EQ(clock::sleeps[1], 15000);
    // A late frame does not wait.
    clock::now += 25000;
    EXPECT_TRUE(Graphics_WaitFrame());
    EXPECT_EQ(clock::sleeps.size(), 2u);
    // A rate within 1 Hz of the composition rate paces at that rate.
    f.targetFrameRate = 60;
    f.compositionRate = 59.5f;
    f.drift = 0;
    f.lastFrameTime = clock::now;
    clock::now += 1000;
    EXPECT_FALSE(Graphics_WaitFrame());
    EXPECT_EQ(clock::sleeps.back(), int64_t(1000000.0 / 59.5) - 1000);
    // A pending reset skips the wait.
    f.resetRequest = 1;
    clock::now += 100;
    EXPECT_FALSE(Graphics_WaitFrame());
    EXPECT_EQ(clock::sleeps.size(), 3u);
    f = saved;
}
} // namespace
