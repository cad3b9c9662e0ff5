// What a finished script vertex format hands the draw paths: element bits,
// the input elements game shaders are matched against (semantic indices
// counted per usage, Direct3D format numbers) and the layout the built-in
// shaders read; and how a large submission reaches the vertex batch.
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Script/Script.h"
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"

#include <gtest/gtest.h>
#include <vector>

namespace vertex_format_test {
namespace {

RValue Call(const char* name, std::vector<RValue> args = {})
{
    static const bool registered = (VertexFormat_InitFunctions(), Vertex_InitFunctions(), true);
    (void)registered;
    int index = -1;
    EXPECT_TRUE(Function_FindIndex(name, &index)) << name;
    RValue result = RValue_Undefined();
    g_Functions[index].handler(result, nullptr, nullptr, int(args.size()), args.data());
    return result;
}

TEST(VertexFormat, EndBuildsInputElementsAndTheBuiltinLayout)
{
    Call("vertex_format_begin");
    Call("vertex_format_add_position_3d");
    Call("vertex_format_add_texcoord");
    Call("vertex_format_add_colour");
    Call("vertex_format_add_custom", {RValue_Number(4), RValue_Number(5)});   // a blend weight: a second texcoord
    Call("vertex_format_add_normal");
    const RValue ref = Call("vertex_format_end");
    ASSERT_EQ(RValue_RefTag(&ref), REFTAG_VERTEX_FORMAT);
    const VertexFormatInfo* f = VertexFormat_Find(uint32_t(RValue_RefIndex(&ref)));
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f->id & kVertexFormatScriptBit, 0u);
    EXPECT_EQ(f->stride, 12 + 8 + 4 + 16 + 12);
    EXPECT_EQ(f->elementMask, 0x1Fu);
    EXPECT_EQ(f->usageMask, (1u << 1) | (1u << 4) | (1u << 2) | (1u << 3));

    struct Expected {
        int32_t usage, semanticIndex, dxgi, offset;
        uint32_t bit;
    };
    const Expected expected[] = {{1, 0, 6, 0, 1}, {4, 0, 16, 12, 2}, {2, 0, 28, 20, 4}, {4, 1, 2, 24, 8}, {3, 0, 6, 40, 16}};
    ASSERT_EQ(f->inputs.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(f->inputs[i].usage, expected[i].usage) << i;
        EXPECT_EQ(f->inputs[i].semanticIndex, expected[i].semanticIndex) << i;
        EXPECT_EQ(f->inputs[i].format, expected[i].dxgi) << i;
        EXPECT_EQ(f->inputs[i].offset, expected[i].offset) << i;
        EXPECT_EQ(f->elements[i].bit, expected[i].bit) << i;
    }
    // The built-in shaders read the first position, colour, texcoord and
    // normal at locations 0, 1, 2 and 3; the second texcoord is not read.
    ASSERT_EQ(f->builtinLayout.count, 4u);
    EXPECT_EQ(f->builtinLayout.stride, 52u);
    const GpuVertexAttribute attributes[] = {
        {0, GpuAttrFormat::Float3, 0}, {2, GpuAttrFormat::Float2, 12}, {1, GpuAttrFormat::UByte4Norm, 20}, {3, GpuAttrFormat::Float3, 40}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f->builtinLayout.attributes[i].location, attributes[i].location) << i;
        EXPECT_EQ(f->builtinLayout.attributes[i].format, attributes[i].format) << i;
        EXPECT_EQ(f->builtinLayout.attributes[i].offset, attributes[i].offset) << i;
    }
    EXPECT_EQ(BuiltinShader_Layout(f->id), &f->builtinLayout);
    EXPECT_EQ(VertexFormat_Stride(f->id), 52);
    VertexFormat_FreeAll();
    EXPECT_EQ(VertexFormat_Find(uint32_t(RValue_RefIndex(&ref))), nullptr);
}

class VertexSubmit : public GraphicsFixture {
protected:
    void TearDown() override
    {
        Vertex_Module().shutdown();
        GraphicsFixture::TearDown();
    }
};

// 20000 vertices of {position, colour} (12 bytes): a triangle list goes to
// the batch in two reservations (16383 vertices, the largest multiple of 3
// not above 16384, then the rest); a strip that large is not drawn.
TEST_F(VertexSubmit, LargeSubmissionsGoInRunsOfWholePrimitives)
{
    Call("vertex_format_begin");
    Call("vertex_format_add_position");
    Call("vertex_format_add_colour");
    const RValue format = Call("vertex_format_end");
    const RValue buffer = Call("vertex_create_buffer");
    Vertex_SetFastHandlers(true);
    Call("vertex_begin", {buffer, format});
    for (int i = 0; i < 20000; ++i) {
        Call("vertex_position", {buffer, RValue_Number(i % 64), RValue_Number(i % 48)});
        Call("vertex_colour", {buffer, RValue_Number(255), RValue_Number(1)});
    }
    Call("vertex_end", {buffer});
    Vertex_SetFastHandlers(false);
    EXPECT_EQ(Call("vertex_get_number", {buffer}).real, 20000.0);
    const int64_t before = VertexBatch_Stats().reservations;
    Call("vertex_submit", {buffer, RValue_Number(4), RValue_Number(-1)});
    EXPECT_EQ(VertexBatch_Stats().reservations - before, 2);
    Graphics_FlushBatch();
    const int64_t draws = VertexBatch_Stats().reservations;
    Call("vertex_submit", {buffer, RValue_Number(5), RValue_Number(-1)});
    EXPECT_EQ(VertexBatch_Stats().reservations, draws);
}

} // namespace
} // namespace vertex_format_test
