// Vector shapes on lavapipe, read from the vertex batch: the colour
// transform worked by hand for each channel, fringe quads only with
// anti-aliasing on (outer vertices at alpha 0, pushed out by the fringe
// width), runs of the batch below 16,384 vertices, and a timeline of no
// frames drawing nothing.
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics/Vector.h"
#include "tests/Graphics/ObjectLayer.h"
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"
#include "tests/support/VectorWriter.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <vector>

namespace vector_draw_test {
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

// A shape of `triangles` triangles and `edges` fringe edges over a zigzag of
// points in the 64 x 48 view.
WriterVectorShape ManyTriangles(int triangles, int edges)
{
    WriterVectorShape shape = VectorWriter_SolidShape(kSquare, 0xFF00FF00);
    WriterVectorMesh& mesh = shape.subshapes[0].meshes[0];
    const int points = std::max(triangles + 2, edges + 1);
    mesh.points.clear();
    for (int i = 0; i < points; ++i) mesh.points.insert(mesh.points.end(), {float(i % 60), float(i % 2 == 0 ? 10 : 30)});
    mesh.triangles.clear();
    for (int t = 0; t < triangles; ++t) mesh.triangles.insert(mesh.triangles.end(), {uint32_t(t), uint32_t(t + 1), uint32_t(t + 2)});
    mesh.edges.clear();
    for (int e = 0; e < edges; ++e) mesh.edges.insert(mesh.edges.end(), {uint32_t(e), uint32_t(e + 1)});
    mesh.edgeOffsets.assign(size_t(2 * points), 0.5f);
    return shape;
}

// Vertices go into the batch in runs below 16,384: triangles 5,461 at a
// time (16,383 vertices), fringe edges 2,730 at a time (16,380), read from
// the batch's counts of the frame.
TEST_F(VectorDrawTest, RunsIntoTheBatchStayBelow16384Vertices)
{
    const struct {
        const char* what;
        int triangles, edges;
        bool aa;
        int64_t reservations, reserved, largest;
    } cases[] = {
        {"5,461 triangles: one run", 5461, 0, false, 1, 16383, 16383},
        {"6,000 triangles: 16,383 + 1,617", 6000, 0, false, 2, 18000, 16383},
        {"fringes off: the edges reserve nothing", 6000, 3000, false, 2, 18000, 16383},
        {"10 triangles, then 3,000 edges in 16,380 + 1,620", 10, 3000, true, 3, 30 + 18000, 16380},
    };
    const int32_t mul[4] = {256, 256, 256, 256}, add[4] = {};
    for (const auto& c : cases) {
        CSprite s;
        Load(s, VectorWriter_OneShapeSWF(ManyTriangles(c.triangles, c.edges)));
        const VectorShape* shape = s.vector->items[0].shape.get();
        VectorAffine scale;
        scale.w[0] = scale.w[4] = 0.05f;
        // A new frame: its counts start from 0.
        Graphics_EndFrame(false);
        ASSERT_TRUE(Graphics_StartFrame()) << c.what;
        const VertexBatchCounts before = Graphics_BatchCounts();
        EXPECT_EQ(VectorShape_Draw(&s, shape, scale, 20, c.aa, false, 0xFFFFFFFF, mul, add, nullptr, 0, 0),
                  c.triangles + (c.aa ? 2 * c.edges : 0))
            << c.what;
        const VertexBatchCounts after = Graphics_BatchCounts();
        EXPECT_EQ(after.reservations - before.reservations, c.reservations) << c.what;
        EXPECT_EQ(after.reservedVertices - before.reservedVertices, c.reserved) << c.what;
        EXPECT_EQ(after.largestReservation, c.largest) << c.what;
        Graphics_FlushBatch();
        EXPECT_EQ(Graphics_BatchCounts().vertices - before.vertices, c.reserved) << c.what;
    }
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
} // namespace vector_draw_test
