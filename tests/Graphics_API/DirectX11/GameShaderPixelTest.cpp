// Translated game shaders on the device: a texturing pair samples t0 with s0
// through the binding map, and points drawn with a game vertex stage (which
// the translator gives no point size of its own) cover one pixel each.
#include "tests/Graphics_API/DirectX11/GameShaderFixture.h"

namespace game_shader_pixel_test {
namespace {

class GameShaderPixelTest : public GameShaderFixture {
protected:
    // Clip-space coordinates of a pixel's centre.
    static float clipX(float px) { return (px + 0.5f) / W * 2 - 1; }
    static float clipY(float py) { return 1 - (py + 0.5f) / H * 2; }
};

TEST_F(GameShaderPixelTest, TexturingPairSamplesItsTextureAtTexcoord)
{
    use(ShaderRecord_TexcoordVS(), ShaderRecord_ColourTexturePS());
    // 4 x 2 texels of distinct colours, drawn 2x magnified at the top left.
    std::vector<uint32_t> texels = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF808080,
                                    0xFF123456, 0xFFFFFFFF, 0xFF00FFFF, 0xFFFF00FF};
    GPUTexture* t = GPUTexture_CreateFromPixels(texels.data(), int64_t(texels.size() * 4), 4, 2, nullptr, 6, 0);
    ASSERT_NE(t, nullptr);
    struct V {
        float u, v;
        uint32_t colour;
        float x, y, z;
    };
    const float x0 = -1, y0 = 1, x1 = -1 + 16.0f / W, y1 = 1 - 8.0f / H;
    const V q[6] = {{0, 0, ~0u, x0, y0, 0}, {1, 0, ~0u, x1, y0, 0}, {1, 1, ~0u, x1, y1, 0},
                    {1, 1, ~0u, x1, y1, 0}, {0, 1, ~0u, x0, y1, 0}, {0, 0, ~0u, x0, y0, 0}};
    std::memcpy(Graphics_AllocVerts(4, t, 24, 6), q, sizeof q);
    Graphics_FlushBatch();
    Shader_SetCurrent(nullptr);
    const std::vector<uint32_t> p = pixels();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(at(p, x, y), texels[size_t(y / 2) * 4 + size_t(x / 2)]) << x << "," << y;
    EXPECT_EQ(count(p, 0xFF000000), W * H - 32);
    GPUTexture_Free(t);
}

TEST_F(GameShaderPixelTest, PointsOfAGameVertexStageCoverOnePixelEach)
{
    use(ShaderRecord_MatrixVS(), ShaderRecord_UniformColourPS());
    const double green[4] = {0, 1, 0, 1};
    ASSERT_TRUE(Shader_SetUniformF(Shader_GetUniform(&shader, "u_colour"), 4, green));
    struct V {
        float x, y, z;
        uint32_t c;
    };
    const int spots[5][2] = {{0, 0}, {10, 3}, {63, 47}, {31, 20}, {5, 40}};
    V* v = static_cast<V*>(Graphics_AllocVerts(1, nullptr, 16, 5));
    for (int i = 0; i < 5; ++i) v[i] = {clipX(float(spots[i][0])), clipY(float(spots[i][1])), 0, ~0u};
    Graphics_FlushBatch();
    Shader_SetCurrent(nullptr);
    const std::vector<uint32_t> p = pixels();
    EXPECT_EQ(count(p, 0xFF00FF00), 5);
    for (const auto& s : spots) EXPECT_EQ(at(p, s[0], s[1]), 0xFF00FF00u) << s[0] << "," << s[1];
}

} // namespace
} // namespace game_shader_pixel_test
