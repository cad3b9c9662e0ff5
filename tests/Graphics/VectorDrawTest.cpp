// Vector shapes on lavapipe, read from the vertex batch: the colour
// transform worked by hand for each channel, fringe quads only with
// anti-aliasing on (outer vertices at alpha 0, pushed out by the fringe
// width), and a timeline of no frames drawing nothing.
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics/Vector.h"
#include "tests/Graphics/ObjectLayer.h"
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"
#include "tests/support/VectorWriter.h"

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

namespace {

struct Vertex16 {
    float x, y, z;
    uint32_t colour;
};

// The vertex batch's road: the render cache is off (limit 0).
class VectorDrawTest : public GraphicsFixture {
protected:
    ObjectLayerUp objects;
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        VectorSpriteCache_SetLimit(0);
    }
    void TearDown() override
    {
        VectorSpriteCache_SetLimit(33554432);
        GraphicsFixture::TearDown();
    }
    // The vertices waiting in the batch, as 16-byte vertices.
    std::vector<Vertex16> Pending()
    {
        const void* memory = nullptr;
        uint32_t format = 0;
        const int n = VertexBatch_Pending(&memory, nullptr, nullptr, &format);
        if (n == 0) return {};
        EXPECT_EQ(format, 16u);
        std::vector<Vertex16> out(static_cast<size_t>(n));
        std::memcpy(out.data(), memory, out.size() * sizeof(Vertex16));
        return out;
    }
    static void Load(CSprite& s, const WriterSWF& swf)
    {
        const std::vector<uint8_t> blob = VectorWriter_SWF(swf);
        VectorLoadError error;
        ASSERT_TRUE(Vector_LoadSWF(&s, blob.data(), blob.size(), 0, 0, &error)) << error.text;
    }
};

const std::vector<float> kSquare = {0, 0, 10, 0, 10, 10, 0, 10};

// Each channel: ((blend byte + 1) x multiplier) >> 8, then add + colour x
// that / 256, clamped to 0..255.
TEST_F(VectorDrawTest, ColourTransformPerChannel)
{
    CSprite s;
    Load(s, VectorWriter_OneShapeSWF(VectorWriter_SolidShape(kSquare, 0xFF8040C0)));
    const VectorShape* shape = s.vector->items[0].shape.get();
    struct Case {
        const char* what;
        uint32_t blend;
        int32_t mul[4], add[4];
        uint32_t expected;
    } cases[] = {
        {"white blend, unit multipliers: the colour exactly", 0xFFFFFFFF, {256, 256, 256, 256}, {0, 0, 0, 0}, 0xFF8040C0},
        {"blend alpha 0: (1 x 256) >> 8 = 1, 255 x 1 / 256 = 0", 0x00FFFFFF, {256, 256, 256, 256}, {0, 0, 0, 0}, 0x008040C0},
        {"add -300 clamps to 0, multiplier 1024 clamps to 255", 0xFFFFFFFF, {1024, 256, 256, 256}, {0, -300, 0, 0}, 0xFF8000FF},
        {"blend 0x80 halves: 0xC0 x 129 / 256 = 96", 0xFF808080, {256, 256, 256, 256}, {0, 0, 0, 0}, 0xFF402060},
    };
    for (const Case& c : cases) {
        Graphics_FlushBatch();
        const VectorAffine identity;
        const int triangles = VectorShape_Draw(&s, shape, identity, 1, false, false, c.blend, c.mul, c.add, nullptr, 0, 0);
        EXPECT_EQ(triangles, 2) << c.what;
        const std::vector<Vertex16> v = Pending();
        ASSERT_EQ(v.size(), 6u) << c.what;
        for (const Vertex16& p : v) EXPECT_EQ(p.colour, c.expected) << c.what << std::hex << " got " << p.colour;
    }
    Graphics_FlushBatch();
}

// With fringes each outline edge adds two triangles whose outer vertices are
// the edge pushed out by the offsets times the width, at alpha 0; without,
// the mesh is its triangles only.
TEST_F(VectorDrawTest, FringesOnlyWithAntiAliasing)
{
    CSprite s;
    Load(s, VectorWriter_OneShapeSWF(VectorWriter_SolidShape(kSquare, 0xFF0000FF)));
    const VectorShape* shape = s.vector->items[0].shape.get();
    const int32_t mul[4] = {256, 256, 256, 256}, add[4] = {};
    VectorAffine scale;   // shape units are twentieths: back to pixels
    scale.w[0] = scale.w[4] = 0.05f;
    Graphics_FlushBatch();
    EXPECT_EQ(VectorShape_Draw(&s, shape, scale, 20, false, false, 0xFFFFFFFF, mul, add, nullptr, 0, 0), 2);
    EXPECT_EQ(Pending().size(), 6u);
    Graphics_FlushBatch();
    // Four edges: 2 + 2 x 4 triangles.
    EXPECT_EQ(VectorShape_Draw(&s, shape, scale, 20, true, false, 0xFFFFFFFF, mul, add, nullptr, 0, 0), 10);
    const std::vector<Vertex16> v = Pending();
    ASSERT_EQ(v.size(), 30u);
    int outer = 0;
    for (const Vertex16& p : v) {
        if (p.colour == 0x000000FF) {
            ++outer;
            // One pixel (20 units x 0.05) outside the 10 x 10 square.
            const bool outside = p.x <= -0.99f || p.x >= 10.99f || p.y <= -0.99f || p.y >= 10.99f;
            EXPECT_TRUE(outside) << p.x << " " << p.y;
            EXPECT_GE(p.x, -1.5f);
            EXPECT_LE(p.x, 11.5f);
        } else {
            EXPECT_EQ(p.colour, 0xFF0000FFu);
        }
    }
    EXPECT_EQ(outer, 4 * 3);   // per edge quad: 3 of its 6 vertices are outer
    Graphics_FlushBatch();
}

// A timeline of no frames draws nothing at any index; the same shape with
// one frame draws.
TEST_F(VectorDrawTest, ATimelineOfNoFramesDrawsNothing)
{
    CSprite none, one;
    Load(none, VectorWriter_OneShapeSWF(VectorWriter_SolidShape(kSquare, 0xFF0000FF), 0));
    Load(one, VectorWriter_OneShapeSWF(VectorWriter_SolidShape(kSquare, 0xFF0000FF), 1));
    Graphics_FlushBatch();
    for (int32_t frame : {0, -1, 3}) Vector_DrawSWFFrame(&none, frame, 0, 0, 20, 20, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(VertexBatch_Pending(nullptr, nullptr, nullptr, nullptr), 0);
    Vector_DrawSWFFrame(&one, -1, 0, 0, 20, 20, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(VertexBatch_Pending(nullptr, nullptr, nullptr, nullptr), 6);
    Graphics_FlushBatch();
}

} // namespace
