// Frames on the device: the composite reaches the presented image bit-exact,
// device loss and an out-of-date swap chain, the ring of vertex buffers while
// scenes are in flight, pipelines made once per state, and frame pacing with
// an injected clock.
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"
#include "Files/Graphics_API/DirectX11/GraphicsTestAccess.h"
#include "Files/Host/Log.h"

#include <string>

namespace {
int s_lossLines = 0;
void countLoss(const char* line)
{
    if (std::strstr(line, "Device lost")) ++s_lossLines;
}

class FrameTest : public GraphicsFixture {
protected:
    void drawScene()
    {
        Graphics_ClearColour(0xFF102030);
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

TEST_F(FrameTest, TheCompositeReachesThePresentedImageBitExact)
{
    drawScene();
    const std::vector<uint32_t> drawn = pixels();
    ASSERT_TRUE(Graphics_EndFrame(true));
    EXPECT_EQ(presented(), drawn);
    EXPECT_EQ(Graphics_PresentCount(), 1);
    ASSERT_TRUE(Graphics_StartFrame());
}

TEST_F(FrameTest, AfterAnInjectedDeviceLossTheSameFrameIsPixelIdentical)
{
    drawScene();
    const std::vector<uint32_t> before = pixels();
    Graphics_EndFrame(true);
    const int generation = Graphics_DeviceGeneration();
    // A render target made before the loss comes back empty.
    GPUTexture* target = GPUTexture_Create(8, 8, 0, 2, 6);
    ASSERT_TRUE(Graphics_StartFrame());
    RenderTargets_Push();
    RenderTargets_Set(0, target, nullptr);
    Graphics_ClearColour(0xFF00FF00);
    RenderTargets_Pop();
    drawScene();
    s_lossLines = 0;
    Log_SetHook(countLoss);
    Gpu_TestFailNext(kGpuDeviceLost);
    Graphics_EndFrame(true);
    Log_SetHook(nullptr);
    EXPECT_EQ(s_lossLines, 1) << "the loss is reported once";
    EXPECT_EQ(Graphics_DeviceGeneration(), generation + 1);
    ASSERT_TRUE(Graphics_StartFrame());
    drawScene();
    EXPECT_EQ(pixels(), before);
    std::vector<uint32_t> t = pixels(target);
    EXPECT_EQ(count(t, 0), 64) << "targets come back empty";
    GPUTexture_Free(target);
}

TEST_F(FrameTest, OutOfDateRebuildsOnlyTheSwapChain)
{
    const int generation = Graphics_DeviceGeneration();
    GPUTexture* back = Graphics_BackBuffer();
    (void)back;
    drawScene();
    Gpu_TestFailNext(kGpuOutOfDate);
    Graphics_EndFrame(true);
    EXPECT_EQ(Graphics_DeviceGeneration(), generation);
    ASSERT_TRUE(Graphics_StartFrame());
    drawScene();
    const std::vector<uint32_t> drawn = pixels();
    Graphics_EndFrame(true);
    EXPECT_EQ(presented(), drawn);
    ASSERT_TRUE(Graphics_StartFrame());
}

TEST_F(FrameTest, ThreeChangesOfOneStateBetweenDrawsMakeOnePipeline)
{
    Draw_Rectangle(0, 0, 4, 4, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, false);
    Graphics_FlushBatch();
    pixels();
    const uint64_t pipelines = Gpu_Stats().pipelinesCreated;
    const uint64_t blends = StateManagerM_Stats().blendBuilt;
    RenderStateManager::SetRenderState(6, 2);
    RenderStateManager::SetRenderState(6, 9);
    RenderStateManager::SetRenderState(6, 4);
    Draw_Rectangle(0, 0, 4, 4, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, false);
    Graphics_FlushBatch();
    pixels();
    EXPECT_EQ(Gpu_Stats().pipelinesCreated, pipelines + 1);
    EXPECT_EQ(StateManagerM_Stats().blendBuilt, blends + 1);
    // Setting a state back to its applied value before a draw changes nothing.
    RenderStateManager::SetRenderState(6, 2);
    RenderStateManager::SetRenderState(6, 4);
    EXPECT_EQ(RenderStateManager::Pending(), 0u);
}

TEST_F(FrameTest, NoRingBufferIsRestartedWhileItsScenesAreInFlight)
{
    // The device is held busy: no submission reports completion unless the
    // CPU waits for it. Each scene fills a ring buffer, so while three scenes
    // are in flight the ring grows instead of restarting a buffer.
    const int perScene = 0x90000 / 24 / 6 + 10;
    const int restartsBefore = VertexBatch_Stats().ringRestarts;
    Gpu_TestHoldCompletion(true);
    for (int scene = 0; scene < 3; ++scene) {
        for (int i = 0; i < perScene; ++i) Draw_Rectangle(float(i % 60), 0, float(i % 60) + 1, 1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, false);
        Graphics_EndFrame(true);
        ASSERT_TRUE(Graphics_StartFrame());
    }
    EXPECT_EQ(VertexBatch_Stats().ringRestarts, restartsBefore);
    EXPECT_GE(VertexBatch_Stats().ringBuffers, 3);
    // Once the device has finished, buffers of earlier scenes are taken again.
    Gpu_TestHoldCompletion(false);
    Gpu_WaitIdle();
    const int ringBuffers = VertexBatch_Stats().ringBuffers;
    for (int i = 0; i < perScene; ++i) Draw_Rectangle(float(i % 60), 0, float(i % 60) + 1, 1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, false);
    Graphics_FlushBatch();
    EXPECT_EQ(VertexBatch_Stats().ringBuffers, ringBuffers);
    EXPECT_GT(VertexBatch_Stats().ringRestarts, restartsBefore);
}

TEST_F(FrameTest, AFanOfFewerThanThreeVerticesDrawsNothing)
{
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
    VertexBatch_EndFrame();
    std::memcpy(Graphics_AllocVerts(6, nullptr, 16, 5), fan, sizeof fan);
    Graphics_FlushBatch();
    EXPECT_EQ(VertexBatch_Stats().verticesThisFrame, 9);
    EXPECT_GT(count(pixels(), 0xFFFFFFFF), 100);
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
