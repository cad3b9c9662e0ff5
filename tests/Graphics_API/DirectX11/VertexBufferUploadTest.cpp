// Vertex buffers filled from memory and drawn: what is uploaded is what the
// device draws, and refused uploads change nothing.
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"

namespace vertex_buffer_upload_test {
namespace {
struct ColourVertex {
    float x, y, z;
    uint32_t colour;
};

// Two triangles covering x0..x1 by y0..y1.
std::vector<ColourVertex> quad(float x0, float y0, float x1, float y1, uint32_t colour)
{
    return {{x0, y0, 0, colour}, {x1, y0, 0, colour}, {x0, y1, 0, colour},
            {x1, y0, 0, colour}, {x1, y1, 0, colour}, {x0, y1, 0, colour}};
}

class VertexBufferUploadTest : public GraphicsFixture {};

TEST_F(VertexBufferUploadTest, UploadedVerticesDrawAndABufferInUseIsNotOverwritten)
{
    static_assert(sizeof(ColourVertex) == 16);
    GPUVertexBuffer* buffer = GPUVertexBuffer_New(16, 6, 2);
    ASSERT_NE(buffer, nullptr);
    const std::vector<ColourVertex> red = quad(10, 5, 20, 15, 0xFF0000FF);
    ASSERT_TRUE(GPUVertexBuffer_Upload(buffer, red.data(), int64_t(red.size() * sizeof(ColourVertex))));
    Graphics_DrawPrimitives(4, 6, 0, 16, buffer);
    // The draw above is recorded, not run: a second upload would change what it reads.
    const std::vector<ColourVertex> blue = quad(30, 20, 40, 30, 0xFFFF0000);
    EXPECT_FALSE(GPUVertexBuffer_Upload(buffer, blue.data(), int64_t(blue.size() * sizeof(ColourVertex))));
    std::vector<uint32_t> p = pixels();
    EXPECT_EQ(bounds(p, 0xFF000000), (std::vector<int>{10, 5, 20, 15}));
    EXPECT_EQ(count(p, 0xFF0000FF), 100);

    // Read back, the draw has run; the buffer takes new vertices.
    ASSERT_TRUE(GPUVertexBuffer_Upload(buffer, blue.data(), int64_t(blue.size() * sizeof(ColourVertex))));
    Graphics_ClearColour(0xFF000000);
    Graphics_DrawPrimitives(4, 6, 0, 16, buffer);
    p = pixels();
    EXPECT_EQ(bounds(p, 0xFF000000), (std::vector<int>{30, 20, 40, 30}));
    EXPECT_EQ(count(p, 0xFFFF0000), 100);
    GPUVertexBuffer_Delete(buffer);
}

TEST_F(VertexBufferUploadTest, UploadsOutsideTheBufferOrToUnmappedBuffersAreRefused)
{
    GPUVertexBuffer* dynamic = GPUVertexBuffer_New(16, 6, 2);
    GPUVertexBuffer* fixed = GPUVertexBuffer_New(16, 6, 0);
    GPUVertexBuffer* empty = GPUVertexBuffer_New(16, 0, 2);
    const std::vector<ColourVertex> seven(7, ColourVertex{0, 0, 0, 0xFFFFFFFF});
    struct Case {
        const char* what;
        GPUVertexBuffer* buffer;
        int64_t bytes;
        bool accepted;
    } cases[] = {
        {"no buffer", nullptr, 16, false},
        {"the whole buffer", dynamic, 96, true},
        {"nothing", dynamic, 0, true},
        {"one vertex past the end", dynamic, 112, false},
        {"a negative count", dynamic, -16, false},
        {"a static buffer", fixed, 16, false},
        {"a buffer of no vertices", empty, 16, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GPUVertexBuffer_Upload(c.buffer, seven.data(), c.bytes), c.accepted) << c.what;
    EXPECT_FALSE(GPUVertexBuffer_Upload(dynamic, nullptr, 16)) << "no data";

    // A refused upload leaves the last accepted vertices: the red quad still draws.
    const std::vector<ColourVertex> red = quad(2, 2, 6, 6, 0xFF0000FF);
    ASSERT_TRUE(GPUVertexBuffer_Upload(dynamic, red.data(), int64_t(red.size() * sizeof(ColourVertex))));
    EXPECT_FALSE(GPUVertexBuffer_Upload(dynamic, seven.data(), 112));
    Graphics_DrawPrimitives(4, 6, 0, 16, dynamic);
    const std::vector<uint32_t> p = pixels();
    EXPECT_EQ(count(p, 0xFF0000FF), 16);
    EXPECT_EQ(count(p, 0xFFFFFFFF), 0);
    GPUVertexBuffer_Delete(dynamic);
    GPUVertexBuffer_Delete(fixed);
    GPUVertexBuffer_Delete(empty);
}
} // namespace
} // namespace vertex_buffer_upload_test
