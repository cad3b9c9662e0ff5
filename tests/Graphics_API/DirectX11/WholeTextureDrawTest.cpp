// Whole textures drawn by index, read back from lavapipe: each form puts the
// texels where its arguments say (placed, scaled, turned, a part, four
// colours, tiled over a region), and draws nothing where it cannot.
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"

#include <cmath>
#include <functional>

namespace whole_texture_draw_test {
namespace {
class WholeTextureDrawTest : public GraphicsFixture {
protected:
    static constexpr uint32_t kBlack = 0xFF000000u;
    static constexpr int TW = 4, TH = 2;
    int index = -1;
    std::vector<uint32_t> texels;
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        // 4 x 2 texels of distinct opaque colours.
        for (int y = 0; y < TH; ++y)
            for (int x = 0; x < TW; ++x) texels.push_back(0xFF000000u | uint32_t(40 + 50 * x) | uint32_t(60 + 100 * y) << 8 | 0x300000u);
        index = Texture_CreateFromData(TW, TH, texels.data(), int64_t(texels.size() * 4), 6);
        ASSERT_GE(index, 0);
    }
    void TearDown() override
    {
        Texture_Free(index);
        GraphicsFixture::TearDown();
    }
    uint32_t texel(int x, int y) const { return texels[size_t(y * TW + x)]; }
};

// Where the texel (tx, ty) lands: pixel (x, y) shows it.
struct Landing {
    int x, y, tx, ty;
};

TEST_F(WholeTextureDrawTest, EachFormPlacesTheTexelsItsArgumentsName)
{
    const float quarter = std::acos(0.0f);   // 90 degrees
    struct Case {
        const char* name;
        std::function<bool(int)> draw;
        std::vector<int> bounds;
        std::vector<Landing> landings;
    } cases[] = {
        {"plain", [](int i) { return Draw_Texture(i, 10, 20); }, {10, 20, 14, 22}, {{10, 20, 0, 0}, {13, 21, 3, 1}}},
        {"origin and scale", [](int i) { return Draw_TextureExt(i, 1, 1, 10, 20, 2, 3, 0, 0xFFFFFF, 1); }, {8, 17, 16, 23},
         {{8, 17, 0, 0}, {9, 19, 0, 0}, {10, 20, 1, 1}, {15, 22, 3, 1}}},
        // Turned a quarter anticlockwise about (10, 20): x runs up the screen.
        {"turned", [&](int i) { return Draw_TextureExt(i, 0, 0, 10, 20, 1, 1, quarter, 0xFFFFFF, 1); }, {10, 16, 12, 20},
         {{10, 19, 0, 0}, {10, 16, 3, 0}, {11, 19, 0, 1}}},
        {"part", [](int i) { return Draw_TexturePart(i, 2, 1, 2, 1, 30, 5, 1, 1, 0, 0xFFFFFF, 1); }, {30, 5, 32, 6},
         {{30, 5, 2, 1}, {31, 5, 3, 1}}},
        {"part scaled", [](int i) { return Draw_TexturePart(i, 1, 0, 2, 2, 30, 5, 3, 2, 0, 0xFFFFFF, 1); }, {30, 5, 36, 9},
         {{30, 5, 1, 0}, {35, 8, 2, 1}}},
        {"general", [](int i) { return Draw_TextureGeneral(i, 0, 0, 4, 2, 40, 30, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1); },
         {40, 30, 44, 32}, {{40, 30, 0, 0}, {43, 31, 3, 1}}},
    };
    for (const Case& c : cases) {
        Graphics_ClearColour(kBlack);
        EXPECT_TRUE(c.draw(index)) << c.name;
        const std::vector<uint32_t> p = pixels();
        EXPECT_EQ(bounds(p, kBlack), c.bounds) << c.name;
        for (const Landing& l : c.landings) EXPECT_EQ(at(p, l.x, l.y), texel(l.tx, l.ty)) << c.name << " at " << l.x << "," << l.y;
    }
}

TEST_F(WholeTextureDrawTest, ColoursAndAlphaTintTheTexels)
{
    // Blue blend colour with full alpha keeps only the blue channel; the
    // four-colour form tints each corner's triangle area.
    Draw_TextureExt(index, 0, 0, 0, 0, 1, 1, 0, 0xFF0000, 1);
    Draw_TextureGeneral(index, 0, 0, 4, 2, 10, 0, 4, 4, 0, 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF, 1);
    // Alpha 0 draws nothing visible.
    Draw_TextureExt(index, 0, 0, 30, 0, 1, 1, 0, 0xFFFFFF, 0);
    const std::vector<uint32_t> p = pixels();
    EXPECT_EQ(at(p, 0, 0), 0xFF000000u | (texel(0, 0) & 0xFF0000));
    EXPECT_EQ(at(p, 10, 0), 0xFF000000u | (texel(0, 0) & 0xFF));
    EXPECT_EQ(at(p, 30, 0), kBlack);
}

TEST_F(WholeTextureDrawTest, TilesRepeatOnWholePixelStepsOverTheRegion)
{
    // From (1, 1) the grid's tiles start at -3 and -1: the region (0, 0)
    // 20 x 10 is covered, texel (0, 0) at every x = 1 (mod 4), y = 1 (mod 2).
    EXPECT_TRUE(Draw_TextureTiled(index, 0, 0, 1, 1, 1, 1, true, true, 0, 0, 20, 10, 0xFFFFFF, 1));
    std::vector<uint32_t> p = pixels();
    // The last tiles start inside the region and end past it, at 21 and 11.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint32_t want = x < 21 && y < 11 ? texel(((x - 1) % 4 + 4) % 4, ((y - 1) % 2 + 2) % 2) : kBlack;
            ASSERT_EQ(at(p, x, y), want) << x << "," << y;
        }
    // Horizontally only: one row at y; a step below one pixel draws nothing.
    Graphics_ClearColour(kBlack);
    EXPECT_TRUE(Draw_TextureTiled(index, 0, 0, 0, 30, 1, 1, true, false, 0, 0, 16, 48, 0xFFFFFF, 1));
    EXPECT_FALSE(Draw_TextureTiled(index, 0, 0, 0, 0, 0.2f, 1, true, true, 0, 0, 64, 48, 0xFFFFFF, 1));
    p = pixels();
    EXPECT_EQ(bounds(p, kBlack), (std::vector<int>{0, 30, 16, 32}));
}

TEST_F(WholeTextureDrawTest, MissingTexturesDrawNothing)
{
    Texture_Free(index);
    EXPECT_FALSE(Draw_Texture(index, 0, 0));
    EXPECT_FALSE(Draw_TextureExt(index, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_FALSE(Draw_TexturePart(-1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_FALSE(Draw_TextureTiled(1 << 20, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 64, 48, 0xFFFFFF, 1));
    EXPECT_EQ(count(pixels(), kBlack), W * H);
    index = Texture_CreateFromData(TW, TH, texels.data(), int64_t(texels.size() * 4), 6);
}
} // namespace
} // namespace whole_texture_draw_test
