// Render targets: drawing into a surface and back keeps orientation and
// contents, a texture that is the current target is not bound ("bailing"),
// a multisampled target is resolved once before it is sampled, the target
// stack's limits, and freeing a current target.
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Host/Log.h"
#include "tests/support/LogCapture.h"

#include <string>

namespace render_target_test {
namespace {
std::vector<std::string> s_lines;
void capture(const char* line) { s_lines.push_back(line); }
int s_raised = 0;
void raise(const char*) { ++s_raised; }

class RenderTargetTest : public GraphicsFixture {
protected:
    void TearDown() override
    {
        LogCapture_Set(nullptr);
        while (RenderTargets_Top() > 0) RenderTargets_Pop();
        GraphicsFixture::TearDown();
    }
    void quad(GPUTexture* t, float x0, float y0, float x1, float y1)
    {
        const float xy[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
        const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        const uint32_t c[4] = {~0u, ~0u, ~0u, ~0u};
        Draw_TexturedQuad(t, xy, uv, c);
    }
    // Makes the target current with a 2-D view of its own size.
    void begin(GPUTexture* target)
    {
        RenderTargets_Push();
        RenderTargets_Set(0, target, nullptr);
        Graphics_SetViewport(0, 0, target->width, target->height);
        Graphics_SetViewArea(0, 0, float(target->width), float(target->height), 0);
    }
    void end()
    {
        RenderTargets_Pop();
        Graphics_SetViewport(0, 0, W, H);
        Graphics_SetViewArea(0, 0, W, H, 0);
    }
};

TEST_F(RenderTargetTest, DrawingIntoASurfaceAndBackKeepsOrientationAndContents)
{
    GPUTexture* surface = GPUTexture_Create(16, 8, 0, 2, 6);
    begin(surface);
    Graphics_ClearColour(0xFF0000FF);
    // A mark in the surface's top-left corner.
    Draw_Rectangle(0, 0, 4, 2, 0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00, false);
    end();
    // The back buffer kept what it had.
    EXPECT_EQ(count(pixels(), 0xFF000000), W * H);
    const std::vector<uint32_t> s = pixels(surface);
    EXPECT_EQ(at(s, 0, 0, 16), 0xFF00FF00u);
    EXPECT_EQ(at(s, 15, 7, 16), 0xFF0000FFu);
    // Drawn into the back buffer the surface shows the same way up.
    quad(surface, 10, 10, 26, 18);
    const std::vector<uint32_t> p = pixels();
    EXPECT_EQ(at(p, 10, 10), 0xFF00FF00u);
    EXPECT_EQ(at(p, 13, 11), 0xFF00FF00u);
    EXPECT_EQ(at(p, 14, 12), 0xFF0000FFu);
    EXPECT_EQ(at(p, 25, 17), 0xFF0000FFu);
    EXPECT_TRUE(GPUTexture_Free(surface));
}

TEST_F(RenderTargetTest, ANewTargetStartsZeroed)
{
    GPUTexture* surface = GPUTexture_Create(8, 8, 0, 2, 6);
    begin(surface);
    end();
    EXPECT_EQ(count(pixels(surface), 0), 64);
    GPUTexture_Free(surface);
}

TEST_F(RenderTargetTest, BindingTheCurrentTargetAsATextureBails)
{
    // A surface with a depth buffer of its own, as surfaces are set.
    GPUTexture* surface = GPUTexture_Create(8, 8, 0, 2, 6);
    GPUTexture* depth = GPUTexture_Create(8, 8, 0, 4, 8);
    RenderTargets_Push();
    RenderTargets_Set(0, surface, depth);
    s_lines.clear();
    LogCapture_Set(capture);
    Graphics_SetTexture(1, surface, false);
    Graphics_SetTexture(2, depth, false);
    LogCapture_Set(nullptr);
    ASSERT_EQ(s_lines.size(), 2u);
    EXPECT_EQ(s_lines[0], "Trying to set texture that is also bound as surface - bailing...\n");
    EXPECT_EQ(s_lines[1], "Trying to set texture that is also bound as depth buffer - bailing...\n");
    // Forced, it is bound (and the next target change unbinds it again).
    Graphics_SetTexture(1, surface, true);
    RenderTargets_Pop();
    GPUTexture_Free(surface);
    GPUTexture_Free(depth);
}

TEST_F(RenderTargetTest, AMultisampledTargetIsResolvedOnceBeforeItIsSampled)
{
    if (!Gpu_SamplesSupported(GpuFormat::RGBA8, 4)) GTEST_SKIP() << "no 4x multisampling";
    Display_State().multisample = 4;
    GPUTexture* surface = GPUTexture_Create(16, 16, 0, 2, 6);
    begin(surface);
    Graphics_ClearColour(0xFF000000);
    Draw_Triangle(0, 0, 16, 0, 0, 16, false);
    end();
    Display_State().multisample = 0;
    EXPECT_EQ(surface->sampleCount, 4);
    quad(surface, 0, 0, 16, 16);
    Graphics_FlushBatch();
    const std::vector<uint32_t> p = pixels();
    EXPECT_EQ(at(p, 1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(at(p, 14, 14), 0xFF000000u);
    // On the diagonal the samples mix: partly covered pixels are grey.
    int grey = 0;
    for (int i = 0; i < 16; ++i) {
        const uint32_t v = at(p, i, 15 - i) & 0xFF;
        grey += v > 0 && v < 255;
    }
    EXPECT_GT(grey, 0);
    GPUTexture_Free(surface);
}

TEST_F(RenderTargetTest, TheStackHasEightLevelsAndFreeingACurrentTargetRaises)
{
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(RenderTargets_Push());
    EXPECT_FALSE(RenderTargets_Push());
    while (RenderTargets_Top() > 0) RenderTargets_Pop();
    Graphics_Host().raise = raise;
    s_raised = 0;
    GPUTexture* surface = GPUTexture_Create(8, 8, 0, 2, 6);
    begin(surface);
    EXPECT_FALSE(GPUTexture_Free(surface));
    EXPECT_EQ(s_raised, 1);
    end();
    // After the level was dropped the texture is free to go.
    EXPECT_TRUE(GPUTexture_Free(surface));
    EXPECT_EQ(s_raised, 1);
    // The back buffer is never refused.
    Graphics_Host().raise = nullptr;
}

TEST_F(RenderTargetTest, ReadingBackClipsAndWritingClipsToTheTexture)
{
    std::vector<uint32_t> src(16);
    for (int i = 0; i < 16; ++i) src[size_t(i)] = 0xFF000000u | uint32_t(i + 1);
    GPUTexture* t = GPUTexture_CreateFromPixels(src.data(), 64, 4, 4, nullptr, 6, 0);
    GPUTexture_Validate(t, false, -1);
    uint8_t* block = GPUTexture_ReadPixels(t, -2, -2, 4, 4);
    ASSERT_NE(block, nullptr);
    uint32_t got[16];
    std::memcpy(got, block, 64);
    std::free(block);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(got[y * 4 + x], x < 2 || y < 2 ? 0u : src[size_t((y - 2) * 4 + (x - 2))]) << x << "," << y;
    // Ten by ten into eight by eight: eight rows of eight from the ten-wide rows.
    GPUTexture* e = GPUTexture_Create(8, 8, 0, 0, 6);
    std::vector<uint32_t> big(100);
    for (int i = 0; i < 100; ++i) big[size_t(i)] = 0xFF000000u | uint32_t(i);
    GPUTexture_WritePixels(big.data(), e, 10, 10);
    const std::vector<uint32_t> r = pixels(e);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(r[size_t(y * 8 + x)], big[size_t(y * 10 + x)]);
    GPUTexture_Free(t);
    GPUTexture_Free(e);
}
} // namespace
} // namespace render_target_test
