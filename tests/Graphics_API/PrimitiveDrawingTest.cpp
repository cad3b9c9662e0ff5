// Shapes through the batch, read back from the device: coverage follows the
// rules a game sees (pixel centres at .5, left and top edges in, right and
// bottom out), the primitive offset, clears, culling and blending.
#include "tests/Graphics_API/GraphicsFixture.h"

namespace {
class PrimitiveDrawingTest : public GraphicsFixture {};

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
