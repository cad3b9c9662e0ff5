// Primitives built vertex by vertex, drawn on lavapipe and read back: each
// kind draws the whole primitives its vertices make and nothing for too few,
// the buffer holds 1001 vertices, a stray list vertex does not shift the
// next draw, and mapped texture coordinates sample a rectangle of the
// texture.
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"

namespace user_primitive_test {
namespace {
class UserPrimitiveTest : public GraphicsFixture {
protected:
    static constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;
    void primitive(int kind, const std::vector<std::pair<float, float>>& points, uint32_t colour = kWhite)
    {
        Draw_PrimitiveBegin(kind, -1, nullptr);
        for (const auto& [x, y] : points) Draw_PrimitiveVertex(x, y, 0, 0, colour);
        Draw_PrimitiveEnd();
    }
};

TEST_F(UserPrimitiveTest, EachKindDrawsTheWholePrimitivesItsVerticesMake)
{
    // The square (2, 2) to (10, 10) covers 64 pixel centres.
    const std::vector<std::pair<float, float>> squareList = {{2, 2}, {10, 2}, {10, 10}, {10, 10}, {2, 10}, {2, 2}};
    struct Case {
        const char* name;
        int kind;
        std::vector<std::pair<float, float>> points;
        int lit;
    } cases[] = {
        {"three points", 1, {{2.5f, 2.5f}, {5.5f, 5.5f}, {7.5f, 2.5f}}, 3},
        // A line through pixel centres leaves out its last pixel; the odd
        // vertex of a list is not drawn.
        {"line list with a stray vertex", 2, {{2.5f, 20.5f}, {12.5f, 20.5f}, {30.5f, 30.5f}}, 10},
        {"line strip of two segments", 3, {{2.5f, 2.5f}, {12.5f, 2.5f}, {12.5f, 12.5f}}, 20},
        {"line strip of one vertex", 3, {{2.5f, 2.5f}}, 0},
        {"triangle list", 4, squareList, 64},
        {"triangle list of two vertices", 4, {{2, 2}, {10, 2}}, 0},
        {"triangle strip", 5, {{2, 2}, {10, 2}, {2, 10}, {10, 10}}, 64},
        {"triangle fan", 6, {{2, 2}, {10, 2}, {10, 10}, {2, 10}}, 64},
        {"triangle fan of two vertices", 6, {{2, 2}, {10, 2}}, 0},
        {"kind 0", 0, squareList, 0},
        {"kind 7", 7, squareList, 0},
    };
    for (const Case& c : cases) {
        Graphics_ClearColour(kBlack);
        primitive(c.kind, c.points);
        EXPECT_EQ(count(pixels(), kWhite), c.lit) << c.name;
    }
}

TEST_F(UserPrimitiveTest, TheVertexAfterThe1001stIsDropped)
{
    // One point per pixel centre, row by row: 1002 of them.
    Draw_PrimitiveBegin(1, -1, nullptr);
    for (int i = 0; i < 1002; ++i) Draw_PrimitiveVertex(float(i % W) + 0.5f, float(i / W) + 0.5f, 0, 0, kWhite);
    EXPECT_EQ(Draw_PrimitiveVertexCount(), 1001);
    Draw_PrimitiveEnd();
    const std::vector<uint32_t> p = pixels();
    EXPECT_EQ(count(p, kWhite), 1001);
    EXPECT_EQ(at(p, 1000 % W, 1000 / W), kWhite);
    EXPECT_EQ(at(p, 1001 % W, 1001 / W), kBlack);
}

TEST_F(UserPrimitiveTest, TooFewVerticesDrawNothingAndTheNextBeginStartsAfresh)
{
    primitive(4, {{2, 30}, {40, 30}});
    EXPECT_EQ(count(pixels(), kWhite), 0);
    // Were the two vertices kept, the triangle would start from them.
    primitive(4, {{2, 2}, {10, 2}, {2, 10}});
    const std::vector<uint32_t> p = pixels();
    EXPECT_EQ(bounds(p, kBlack), (std::vector<int>{2, 2, 9, 9}));
    int inside = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) inside += (x + 0.5f) > 2 && (y + 0.5f) > 2 && (x + 0.5f) + (y + 0.5f) < 12;
    EXPECT_EQ(count(p, kWhite), inside);
    // The end leaves the buffer: ending again draws the triangle again.
    Graphics_ClearColour(kBlack);
    Draw_PrimitiveEnd();
    EXPECT_EQ(count(pixels(), kWhite), inside);
}

TEST_F(UserPrimitiveTest, AStrayListVertexDoesNotShiftTheNextTriangles)
{
    // A triangle list of four vertices, then a triangle drawn by the shape
    // builder into the same batch (same kind, format and texture).
    primitive(4, {{2, 2}, {10, 2}, {2, 10}, {60, 40}}, 0xFF0000FFu);
    Draw_Triangle(30, 2, 38, 2, 30, 10, false);
    const std::vector<uint32_t> p = pixels();
    EXPECT_EQ(bounds(p, kBlack), (std::vector<int>{2, 2, 37, 9}));
    EXPECT_EQ(count(p, 0xFF0000FFu), count(p, kWhite));
    EXPECT_EQ(at(p, 3, 3), 0xFF0000FFu);
    EXPECT_EQ(at(p, 31, 3), kWhite);
    EXPECT_EQ(at(p, 59, 39), kBlack);
}

TEST_F(UserPrimitiveTest, MappedCoordinatesSampleTheRectangleOfTheTexture)
{
    // 16 x 8 texels, each of its own colour.
    const int tw = 16, th = 8;
    std::vector<uint32_t> texels(size_t(tw * th));
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x) texels[size_t(y * tw + x)] = 0xFF800000u | uint32_t(y * 30) << 8 | uint32_t(x * 15);
    const int index = Texture_CreateFromData(tw, th, texels.data(), int64_t(texels.size() * 4), 6);
    ASSERT_GE(index, 0);
    auto quad = [&](float x0, float y0, float x1, float y1, const PrimitiveTextureMap* map) {
        Draw_PrimitiveBegin(6, index, map);
        Draw_PrimitiveVertex(x0, y0, 0, 0, kWhite);
        Draw_PrimitiveVertex(x1, y0, 1, 0, kWhite);
        Draw_PrimitiveVertex(x1, y1, 1, 1, kWhite);
        Draw_PrimitiveVertex(x0, y1, 0, 1, kWhite);
        Draw_PrimitiveEnd();
    };
    // The 8 x 4 rectangle at (4, 2), drawn 1:1 at (0, 0); the whole texture
    // unmapped at (20, 10).
    const PrimitiveTextureMap map = {4, 2, 8, 4, float(tw), float(th)};
    quad(0, 0, 8, 4, &map);
    quad(20, 10, 20 + tw, 10 + th, nullptr);
    const std::vector<uint32_t> p = pixels();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(at(p, x, y), texels[size_t((y + 2) * tw + x + 4)]) << x << "," << y;
    EXPECT_EQ(at(p, 8, 0), kBlack);
    EXPECT_EQ(at(p, 0, 4), kBlack);
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x) ASSERT_EQ(at(p, 20 + x, 10 + y), texels[size_t(y * tw + x)]) << x << "," << y;
    Texture_Free(index);
}
} // namespace
} // namespace user_primitive_test
