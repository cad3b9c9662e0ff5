// The built-in shaders' fog, alpha test and vertex lighting against their
// formulas: fog factor ((p x worldview).z - start) / (end - start), colour
// lerp(c, fog colour, saturate(factor)); lit colour min(diffuse x colour +
// ambient, 1) with directional and in-range point lights.
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"
#include <bit>

#include <cmath>

namespace builtin_shader_test {
namespace {
class BuiltinShaderTest : public GraphicsFixture {};

int channel(uint32_t c, int i) { return int((c >> (8 * i)) & 0xFF); }

void expectNear(uint32_t got, const double want[3], const char* what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_LE(std::abs(channel(got, i) - int(std::lround(want[i] * 255.0))), 1) << what << " channel " << i << std::hex << " got " << got;
}

TEST_F(BuiltinShaderTest, FogMixesTowardsTheFogColourByDepth)
{
    // The 2-D view looks from z = -16000: view-space z is the depth + 16000.
    RenderStateManager::SetRenderState(13, 1);
    RenderStateManager::SetRenderState(15, 0x0000FF);
    RenderStateManager::SetRenderState(17, std::bit_cast<int32_t>(16000.0f));
    RenderStateManager::SetRenderState(18, std::bit_cast<int32_t>(16100.0f));
    struct Case {
        float depth;
        double factor;
    } cases[] = {{-50, 0.0}, {0, 0.0}, {25, 0.25}, {50, 0.5}, {100, 1.0}, {300, 1.0}};
    int x = 0;
    for (const Case& c : cases) {
        Draw_State().depth = c.depth;
        Draw_Rectangle(float(x), 0, float(x + 4), 4, 0xFF8040, 0xFF8040, 0xFF8040, 0xFF8040, false);
        x += 6;
    }
    const std::vector<uint32_t> p = pixels();
    x = 0;
    for (const Case& c : cases) {
        const double base[3] = {0x40 / 255.0, 0x80 / 255.0, 1.0}, fog[3] = {1.0, 0.0, 0.0};
        double want[3];
        for (int i = 0; i < 3; ++i) want[i] = base[i] + (fog[i] - base[i]) * c.factor;
        expectNear(at(p, x + 1, 1), want, "fog");
        x += 6;
    }
    // Fog start equal to fog end: the range's reciprocal is 1.
    RenderStateManager::SetRenderState(17, std::bit_cast<int32_t>(16000.5f));
    RenderStateManager::SetRenderState(18, std::bit_cast<int32_t>(16000.5f));
    Graphics_ClearColour(0xFF000000);
    Draw_State().depth = 0.25f;
    Draw_Rectangle(0, 10, 4, 14, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, false);
    const uint32_t got = at(pixels(), 1, 11);
    // factor (0.25 - 0.5) x 1 < 0: no fog at all.
    EXPECT_EQ(got, 0xFFFFFFFFu);
}

// Draws with the fog and the alpha test off take a pixel shader without
// them; switching either on between draws of one frame brings it back, and
// off again leaves it.
TEST_F(BuiltinShaderTest, EachDrawHasTheFogAndAlphaTestItsStatesAsk)
{
    RenderStateManager::SetRenderState(15, 0x0000FF);
    RenderStateManager::SetRenderState(17, std::bit_cast<int32_t>(0.0f));
    RenderStateManager::SetRenderState(18, std::bit_cast<int32_t>(1.0f));
    // Blending off, alpha 128 under the reference 200: the test drops it.
    RenderStateManager::SetRenderState(12, 0);
    RenderStateManager::SetRenderState(10, 200);
    Draw_State().alpha = 128;
    struct Step {
        int fog, alphaTest;
        uint32_t expected;   // at the rectangle's centre
    } steps[] = {
        {0, 0, 0x80804020}, {1, 0, 0x800000FF}, {0, 0, 0x80804020}, {0, 1, 0xFF000000}, {1, 1, 0xFF000000}, {0, 0, 0x80804020},
    };
    int x = 0;
    for (const Step& s : steps) {
        RenderStateManager::SetRenderState(13, s.fog);
        RenderStateManager::SetRenderState(5, s.alphaTest);
        Draw_Rectangle(float(x), 0, float(x + 4), 4, 0x804020, 0x804020, 0x804020, 0x804020, false);
        x += 6;
    }
    const std::vector<uint32_t> p = pixels();
    x = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(at(p, x + 2, 2), s.expected) << "fog " << s.fog << " alpha test " << s.alphaTest << " at x " << x;
        x += 6;
    }
}

struct V36 {
    float x, y, z, nx, ny, nz;
    uint32_t c;
    float u, v;
};

void litQuad(float x0, float y0, float x1, float y1, uint32_t colour)
{
    V36* v = static_cast<V36*>(Graphics_AllocVerts(4, Graphics_WhiteTexture(), 36, 6));
    const float xs[6] = {x0, x1, x1, x1, x0, x0}, ys[6] = {y0, y0, y1, y1, y1, y0};
    for (int i = 0; i < 6; ++i) v[i] = {xs[i], ys[i], 0, 0, 0, -1, colour, 0, 0};
}

TEST_F(BuiltinShaderTest, VertexLightingAddsDirectionalAndInRangePointLightsToAmbient)
{
    RenderStateManager::SetRenderState(21, 1);
    LightEntry* lights = Light_Table();
    for (int i = 0; i < 8; ++i) lights[i] = LightEntry{};
    Light_Ambient() = 0xFF102030;
    // A directional light shining along +z onto normals facing -z.
    lights[0] = {true, 0, 0, 0, 1, 0, 0xFF404040};
    // A point light in front of the left quad, in range; another out of range.
    lights[1] = {true, 1, 4, 4, -10, 20, 0xFF002000};
    lights[2] = {true, 1, 40, 4, -10, 5, 0xFF000040};
    // The light block is rebuilt before the next draw.
    RenderStateCache_MarkDirty(0x4000);
    litQuad(0, 0, 8, 8, 0xFFFFFFFF);
    litQuad(30, 0, 50, 8, 0xFF808080);
    const std::vector<uint32_t> p = pixels();
    // Left: ambient + 0.25 (directional) + the point light at the vertices.
    const double ambient[3] = {0x30 / 255.0, 0x20 / 255.0, 0x10 / 255.0};
    const uint32_t left = at(p, 4, 4);
    // The point light's share varies over the quad (it is lit per vertex);
    // the blue channel has none of it.
    EXPECT_LE(std::abs(channel(left, 2) - int(std::lround((0x40 / 255.0 + ambient[2]) * 255))), 1);
    EXPECT_GT(channel(left, 1), int((0x40 / 255.0 + ambient[1]) * 255));
    // Right: out of range of its point light; grey vertices take 0.25 x 0.5.
    double want[3];
    for (int i = 0; i < 3; ++i) want[i] = std::min(0.25 * (0x80 / 255.0) + ambient[i], 1.0);
    expectNear(at(p, 40, 4), want, "directional and ambient");
    // Lighting off: the vertex colour passes unchanged.
    RenderStateManager::SetRenderState(21, 0);
    Graphics_ClearColour(0xFF000000);
    litQuad(0, 0, 8, 8, 0xFF336699);
    EXPECT_EQ(at(pixels(), 4, 4), 0xFF336699u);
    for (int i = 0; i < 8; ++i) lights[i] = LightEntry{};
    Light_Ambient() = 0;
}
} // namespace
} // namespace builtin_shader_test
