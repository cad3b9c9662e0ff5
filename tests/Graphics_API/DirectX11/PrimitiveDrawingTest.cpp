// Shapes through the batch, read back from the device: coverage follows the
// rules a game sees (pixel centres at .5, left and top edges in, right and
// bottom out), the primitive offset, clears, culling and blending.
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"
#include "Files/Host/Helpers.h"

namespace primitive_drawing_test {
namespace {
class PrimitiveDrawingTest : public FrameStatsFixture {};

TEST_F(PrimitiveDrawingTest, FilledRectanglesCoverPixelCentresInsideTheirEdges)
{
    struct Case {
        float offset, x1, y1, x2, y2;
        std::vector<int> covered;
    } cases[] = {
        {0, 2, 2, 6, 6, {2, 2, 6, 6}},
        // Edges through pixel centres: left and top in, right and bottom out.
        {0, 2.5f, 3.5f, 6.5f, 7.5f, {2, 3, 6, 7}},
        // Offset 1: the second corner moves by one, and 0.01 past a whole number.
        {1, 2, 2, 6, 6, {2, 2, 7, 7}},
        // The offset moves the second corner before the corners are sorted.
        {1, 10, 4, 4, 10, {5, 4, 10, 11}},
        {0, 20, 10, 20, 30, {48, 48, 0, 0}},
    };
    for (const Case& c : cases) {
        Graphics_ClearColour(0xFF000000);
        Draw_SetPrimitiveOffset(c.offset, c.offset);
        Draw_Rectangle(c.x1, c.y1, c.x2, c.y2, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, false);
        const std::vector<uint32_t> p = pixels();
        std::vector<int> want = c.covered;
        if (want[2] == 0) want = {W, H, 0, 0};
        EXPECT_EQ(bounds(p, 0xFF000000), want) << "offset " << c.offset << " rect " << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
        const int area = want[2] > want[0] ? (want[2] - want[0]) * (want[3] - want[1]) : 0;
        EXPECT_EQ(count(p, 0xFFFFFFFF), area);
    }
}
} // namespace
} // namespace primitive_drawing_test

namespace primitive_drawing_test {
namespace {
// Pixels whose centres lie inside the triangle or on its top or left edges,
// for the triangle (2, 2), (10, 2), (2, 10): its long edge is a right edge.
int expectedTriangle()
{
    int n = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const float cx = x + 0.5f, cy = y + 0.5f;
            n += cx > 2 && cy > 2 && cx + cy < 12;
        }
    return n;
}

TEST_F(PrimitiveDrawingTest, TrianglesFollowTheFillRuleAndBothWindingsDrawWithoutCulling)
{
    Draw_Triangle(2, 2, 10, 2, 2, 10, false);
    EXPECT_EQ(count(pixels(), 0xFFFFFFFF), expectedTriangle());
    Graphics_ClearColour(0xFF000000);
    Draw_Triangle(2, 2, 2, 10, 10, 2, false);
    EXPECT_EQ(count(pixels(), 0xFFFFFFFF), expectedTriangle());
}

TEST_F(PrimitiveDrawingTest, ASharedEdgeIsHitOnceUnderAdditiveBlending)
{
    RenderStateManager::SetRenderState(6, 2);
    RenderStateManager::SetRenderState(7, 2);
    Draw_State().colour = 0xFF000040;
    // A square split along a diagonal through pixel centres.
    Draw_Triangle(2, 2, 12, 2, 12, 12, false);
    Draw_Triangle(2, 2, 12, 12, 2, 12, false);
    const std::vector<uint32_t> p = pixels();
    EXPECT_EQ(count(p, 0xFF000040), 100);
    EXPECT_EQ(bounds(p, 0xFF000000), (std::vector<int>{2, 2, 12, 12}));
}

TEST_F(PrimitiveDrawingTest, CullModesRemoveClockwiseOrCounterClockwiseTriangles)
{
    struct Case {
        int cull;
        bool clockwiseDrawn, counterDrawn;
    } cases[] = {{0, true, true}, {1, false, true}, {2, true, false}};
    for (const Case& c : cases) {
        RenderStateManager::SetRenderState(8, c.cull);
        Graphics_ClearColour(0xFF000000);
        Draw_Triangle(2, 2, 10, 2, 2, 10, false);       // clockwise on screen
        Draw_Triangle(30, 2, 30, 10, 38, 2, false);     // counter-clockwise
        const std::vector<uint32_t> p = pixels();
        EXPECT_EQ(at(p, 3, 3) == 0xFFFFFFFF, c.clockwiseDrawn) << "cull " << c.cull;
        EXPECT_EQ(at(p, 31, 3) == 0xFFFFFFFF, c.counterDrawn) << "cull " << c.cull;
    }
}

TEST_F(PrimitiveDrawingTest, LinesAndOutlinesLightWholePixels)
{
    // A horizontal line through pixel centres lights the pixels it enters,
    // the last one excluded.
    Draw_Line(0.5f, 5.5f, 10.5f, 5.5f);
    std::vector<uint32_t> p = pixels();
    EXPECT_EQ(bounds(p, 0xFF000000), (std::vector<int>{0, 5, 10, 6}));
    EXPECT_EQ(count(p, 0xFFFFFFFF), 10);
    // An outlined rectangle: its strip plus one point on each corner.
    Graphics_ClearColour(0xFF000000);
    Draw_Rectangle(20.5f, 20.5f, 30.5f, 28.5f, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, true);
    p = pixels();
    EXPECT_EQ(bounds(p, 0xFF000000), (std::vector<int>{20, 20, 31, 29}));
    for (int corner : {0, 1, 2, 3}) {
        const int x = corner & 1 ? 30 : 20, y = corner & 2 ? 28 : 20;
        EXPECT_EQ(at(p, x, y), 0xFFFFFFFFu) << "corner " << corner;
    }
    EXPECT_EQ(at(p, 25, 24), 0xFF000000u);
}

TEST_F(PrimitiveDrawingTest, ClearsFillTheWholeTargetTheViewportOrOnlyDepth)
{
    Graphics_ClearColour(0xFF112233);
    EXPECT_EQ(count(pixels(), 0xFF112233), W * H);
    // A viewport smaller than the target: only it is cleared.
    Graphics_SetViewport(8, 4, 16, 10);
    Graphics_Clear(0xFF0000FF, 1.0f, 0, 1);
    std::vector<uint32_t> p = pixels();
    EXPECT_EQ(count(p, 0xFF0000FF), 160);
    EXPECT_EQ(bounds(p, 0xFF112233), (std::vector<int>{8, 4, 24, 14}));
    // Depth alone leaves every colour as it was.
    Graphics_SetViewport(0, 0, W, H);
    Graphics_Clear(0xFFFFFFFF, 0.5f, 0, 2);
    EXPECT_EQ(pixels(), p);
    Graphics_SetViewport(8, 4, 16, 10);
    Graphics_Clear(0xFFFFFFFF, 0.5f, 0, 2);
    EXPECT_EQ(pixels(), p);
}

TEST_F(PrimitiveDrawingTest, ViewportAndScissorEdgeSizes)
{
    struct Case {
        int x, y, w, h;
        bool scissorOnly;
        int expectedCount;
    } cases[] = {
        {0, 0, W, H, false, 16 * 16},
        {0, 0, 0, H, false, 0},
        {0, 0, W, 0, false, 0},
        {0, 0, -20, H, false, 0},
        // An oversized viewport scales the view: the 16-pixel square grows.
        {0, 0, 2 * W, 2 * H, false, 32 * 32},
        {4, 4, 8, 8, true, 8 * 8},
        {-10, -10, 18, 18, true, 8 * 8},
        {0, 0, 0, 0, true, 0},
        {10, 10, -5, 5, true, 0},
        {0, 0, 100000, 100000, true, 16 * 16},
    };
    for (const Case& c : cases) {
        Graphics_SetViewport(0, 0, W, H);
        Graphics_ClearColour(0xFF000000);
        if (c.scissorOnly) Graphics_SetScissor(c.x, c.y, c.w, c.h);
        else Graphics_SetViewportScissor(c.x, c.y, c.w, c.h);
        Draw_Rectangle(0, 0, 16, 16, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, false);
        Graphics_FlushBatch();
        Graphics_SetViewportScissor(0, 0, W, H);
        EXPECT_EQ(count(pixels(), 0xFFFFFFFF), c.expectedCount) << c.x << "," << c.y << " " << c.w << "x" << c.h << (c.scissorOnly ? " scissor" : "");
    }
}

TEST_F(PrimitiveDrawingTest, ShapeCountsFollowTheCirclePrecision)
{
    struct Case {
        int asked, precision;
    } cases[] = {{10, 8}, {2, 4}, {100, 64}, {24, 24}};
    for (const Case& c : cases) {
        Draw_SetCirclePrecision(c.asked);
        EXPECT_EQ(Draw_GetCirclePrecision(), c.precision);
    }
    Draw_SetCirclePrecision(24);
    endFrame(false);
    // Each shape drawn alone in a frame: the frame's vertices are its own.
    Draw_Ellipse(10, 10, 30, 30, 0xFFFFFFFF, 0xFFFFFFFF, false);
    EXPECT_EQ(endFrame(false).vertices, 72);
    Draw_Ellipse(10, 10, 30, 30, 0xFFFFFFFF, 0xFFFFFFFF, true);
    EXPECT_EQ(endFrame(false).vertices, 25);
    Draw_RoundRect(10, 10, 40, 30, 8, 8, false);
    EXPECT_EQ(endFrame(false).vertices, 28 * 3);
    Draw_RoundRect(10, 10, 40, 30, 8, 8, true);
    EXPECT_EQ(endFrame(false).vertices, 29);
}

TEST_F(PrimitiveDrawingTest, HealthBarFillsItsShareInTheMergedColour)
{
    // 75 is halfway between mid (min and max merged) and max (blue).
    Draw_HealthBar(0, 0, 40, 10, 75, 0x000000, 0x00FF00, 0xFF0000, 0, false, false);
    const std::vector<uint32_t> p = pixels();
    const uint32_t merged = 0xFF000000u | Colour_Merge(Colour_Merge(0x00FF00, 0xFF0000, 0.5f), 0xFF0000, 0.5f);
    EXPECT_EQ(merged, 0xFFC04000u);
    EXPECT_EQ(count(p, merged), 30 * 10);
    EXPECT_EQ(bounds(p, 0xFF000000), (std::vector<int>{0, 0, 30, 10}));
}
} // namespace
} // namespace primitive_drawing_test
