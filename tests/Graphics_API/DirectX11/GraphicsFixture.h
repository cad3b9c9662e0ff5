// A started graphics device on lavapipe with an offscreen swap chain of
// 64 x 48, a scene begun, the primitive offset 0 and point sampling; the
// validation layer must stay silent.
#pragma once
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Log.h"
#include "Platform/GPU/GPU.h"
#include "tests/support/GpuTestEnv.h"
#include "tests/support/StreamCapture.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

class GraphicsFixture : public ::testing::Test {
protected:
    static constexpr int W = 64, H = 48;
    // Standard error while the device lives, copied: the validation layer's
    // lines.
    std::unique_ptr<StreamCapture> errors;
    std::string errorsFile;

    void SetUp() override
    {
        GpuTest_Prepare();
        errorsFile = "/tmp/vantor-graphics-errors-" + std::to_string(getpid());
        errors = std::make_unique<StreamCapture>(2, errorsFile, true);
        GraphicsHost host;
        host.gameWidth = W;
        host.gameHeight = H;
        host.screenFlags = 0;
        Graphics_SetHost(host);
        Graphics_SelectDevice(Graphics_VulkanDevice());
        ASSERT_TRUE(GR_D3D_Init()) << Graphics_LastError();
        Draw_SetPrimitiveOffset(0, 0);
        RenderStateManager::SetTexFilterAll(false);
        Draw_State() = DrawState{};
        ASSERT_TRUE(Graphics_StartFrame());
        Graphics_ClearColour(0xFF000000);
    }
    void TearDown() override
    {
        Graphics_EndFrame(false);
        Graphics_Shutdown();
        const std::string text = errors->Finish();
        errors.reset();
        std::remove(errorsFile.c_str());
        EXPECT_EQ(text.find("Vulkan validation: "), std::string::npos) << "the validation layer reported problems:\n" << text;
    }

    // The back buffer as colour words (red in the low byte).
    std::vector<uint32_t> pixels(GPUTexture* t = nullptr)
    {
        if (!t) t = Graphics_BackBuffer();
        std::vector<uint32_t> out(size_t(t->width) * t->height);
        uint8_t* block = GPUTexture_ReadPixels(t, 0, 0, t->width, t->height);
        EXPECT_NE(block, nullptr);
        if (block) std::memcpy(out.data(), block, out.size() * 4);
        std::free(block);
        return out;
    }
    static uint32_t at(const std::vector<uint32_t>& p, int x, int y, int width = W) { return p[size_t(y) * width + x]; }
    // The rectangle of pixels that differ from the background, as x0 y0 x1 y1 (exclusive).
    static std::vector<int> bounds(const std::vector<uint32_t>& p, uint32_t background, int width = W, int height = H)
    {
        int x0 = width, y0 = height, x1 = 0, y1 = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (p[size_t(y) * width + x] != background) {
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
                }
        return {x0, y0, x1, y1};
    }
    static int count(const std::vector<uint32_t>& p, uint32_t value)
    {
        int n = 0;
        for (uint32_t v : p) n += v == value;
        return n;
    }
};

// The graphics fixture with the frame statistics line on
// (VANTOR_TEST_FRAME_STATS=1, docs/test-switches.md): a test ends a frame
// and reads the counters that line gives.
class FrameStatsFixture : public GraphicsFixture {
protected:
    struct FrameStats {
        long long scene = -1, vertices = -1, draws = -1, ringBuffers = -1, ringRestarts = -1, pipelines = -1, blendStates = -1;
    };
    void SetUp() override
    {
        setenv("VANTOR_TEST_FRAME_STATS", "1", 1);
        GraphicsFixture::SetUp();
    }
    void TearDown() override
    {
        GraphicsFixture::TearDown();
        unsetenv("VANTOR_TEST_FRAME_STATS");
    }
    // Ends the frame (presenting it or not), starts the next, and gives the
    // counters of the ended frame's line.
    FrameStats endFrame(bool present)
    {
        line().clear();
        LogCapture_Set(keepLine);
        Graphics_EndFrame(present);
        LogCapture_Set(nullptr);
        FrameStats s;
        EXPECT_EQ(std::sscanf(line().c_str(), "Frame stats: scene %lld vertices %lld draws %lld ring buffers %lld ring restarts %lld pipelines %lld blend states %lld",
                              &s.scene, &s.vertices, &s.draws, &s.ringBuffers, &s.ringRestarts, &s.pipelines, &s.blendStates),
                  7)
            << "no frame statistics line: \"" << line() << "\"";
        EXPECT_TRUE(Graphics_StartFrame());
        return s;
    }

private:
    static std::string& line()
    {
        static std::string text;
        return text;
    }
    static void keepLine(const char* text)
    {
        if (std::strncmp(text, "Frame stats: ", 13) == 0) line() = text;
    }
};
