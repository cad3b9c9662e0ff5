// Game shader programs drawn on the device: a good pair draws what its code
// says, new uniform values between two draws give two images, and a format
// lacking an input the vertex stage reads skips the draw.
#include "tests/Graphics_API/DirectX11/GameShaderFixture.h"
#include "Files/Host/Log.h"
#include "tests/support/LogCapture.h"

#include <string>

namespace game_shader_drawing_test {
namespace {
std::vector<std::string> s_lines;
void capture(const char* line) { s_lines.push_back(line); }

class GameShaderDrawingTest : public GameShaderFixture {
protected:
    void TearDown() override
    {
        LogCapture_Set(nullptr);
        GameShaderFixture::TearDown();
    }
    // A quad in clip space with the 16-byte format: (x0, y0) top-left.
    void clipQuad(float x0, float y0, float x1, float y1, uint32_t formatId = 16)
    {
        struct V {
            float x, y, z;
            uint32_t c;
        };
        V* v = static_cast<V*>(Graphics_AllocVerts(4, nullptr, formatId, 6));
        const V q[6] = {{x0, y0, 0, ~0u}, {x1, y0, 0, ~0u}, {x1, y1, 0, ~0u}, {x1, y1, 0, ~0u}, {x0, y1, 0, ~0u}, {x0, y0, 0, ~0u}};
        std::memcpy(v, q, sizeof q);
    }
    void setColour(float r, float g, float b, float a)
    {
        const double c[4] = {r, g, b, a};
        ASSERT_TRUE(Shader_SetUniformF(Shader_GetUniform(&shader, "u_colour"), 4, c));
    }
};

TEST_F(GameShaderDrawingTest, AGoodPairDrawsAndEachDrawSeesTheUniformsSetBeforeIt)
{
    ASSERT_NO_FATAL_FAILURE(use(ShaderRecord_MatrixVS(), ShaderRecord_UniformColourPS()));
    setColour(0, 1, 0, 1);
    clipQuad(-1, 1, 0, 0);  // the top-left quarter
    Graphics_FlushBatch();
    setColour(1, 0, 0, 1);
    clipQuad(0, 0, 1, -1);  // the bottom-right quarter
    Graphics_FlushBatch();
    Shader_SetCurrent(nullptr);
    const std::vector<uint32_t> p = pixels();
    EXPECT_EQ(count(p, 0xFF00FF00), (W / 2) * (H / 2));
    EXPECT_EQ(count(p, 0xFF0000FF), (W / 2) * (H / 2));
    EXPECT_EQ(at(p, 0, 0), 0xFF00FF00u);
    EXPECT_EQ(at(p, W - 1, H - 1), 0xFF0000FFu);
    // A built-in draw after the program still gets its own blocks.
    Draw_Rectangle(40, 0, 48, 8, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, false);
    EXPECT_EQ(count(pixels(), 0xFFFFFFFF), 64);
}

TEST_F(GameShaderDrawingTest, AFormatLackingTexcoordLogsAndSkipsTheDraw)
{
    ASSERT_NO_FATAL_FAILURE(use(ShaderRecord_TexcoordVS(), ShaderRecord_UniformColourPS()));
    setColour(1, 1, 1, 1);
    s_lines.clear();
    LogCapture_Set(capture);
    clipQuad(-1, 1, 1, -1);
    Graphics_FlushBatch();
    LogCapture_Set(nullptr);
    Shader_SetCurrent(nullptr);
    bool logged = false;
    for (const std::string& l : s_lines) logged |= l.find("Could not generate input layout") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(count(pixels(), 0xFF000000), W * H);
}
} // namespace
} // namespace game_shader_drawing_test
