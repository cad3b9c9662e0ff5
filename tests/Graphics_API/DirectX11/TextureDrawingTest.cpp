// Textures drawn and read back: point-sampled magnification equal to PIL's
// NEAREST resize, wrap and clamp addressing, texels changed between two draws,
// blending and alpha testing.
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace texture_drawing_test {
namespace {
// Checks textured and blended drawing by drawing into the fixture's target, reading it back and
// comparing exact colours. The helpers make a reproducible texture, draw it as a quad, cut a
// rectangle out of the readback and obtain a second opinion from PIL. A test creates its texture,
// draws, calls pixels() once its draws are issued, and frees the texture itself. Pixels are 32-bit
// values with red in the low byte and alpha in the high byte.
class TextureDrawingTest : public GraphicsFixture {
protected:
    // A texture of distinct colours (red in the low byte), and its pixels.
    GPUTexture* makeTexture(int w, int h, std::vector<uint32_t>* out)
    {
        out->resize(size_t(w) * h);
        // The fixed seed gives the same texels on each run, so a failure can be repeated. The
        // shift drops the low eight bits of the seed, and the OR makes each texel opaque.
        uint32_t seed = 12345;
        for (uint32_t& p : *out) {
            seed = seed * 1103515245u + 12345u;
            p = 0xFF000000u | (seed >> 8);
        }
        (*out)[0] = 0xFF0000FF;  // pure red: stays red
        // The second argument is the size of the whole pixel block in bytes, not of one row: 5 x 4
        // texels give 80. The caller must free the returned texture.
        return GPUTexture_CreateFromPixels(out->data(), int64_t(out->size() * 4), w, h, nullptr, 6, 0);
    }
    void quad(GPUTexture* t, float x0, float y0, float x1, float y1, float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1, uint32_t colour = 0xFFFFFFFF)
    {
        // The corners run around the rectangle, and uv must list them in the same order or the
        // image would be twisted.
        const float xy[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
        const float uv[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
        const uint32_t c[4] = {colour, colour, colour, colour};
        Draw_TexturedQuad(t, xy, uv, c);
    }
    // PIL's NEAREST resizes of the RGBA pixels to each size, from one run
    // of python3.
    std::vector<std::vector<uint32_t>> pilNearest(const std::vector<uint32_t>& src, int w, int h,
                                                  const std::vector<std::pair<int, int>>& sizes)
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/vantor-pil-XXXXXX";
        EXPECT_NE(mkdtemp(dir), nullptr);
        const std::string in = std::string(dir) + "/in.raw";
        // The stream is a temporary that closes at the end of this statement, which puts the bytes
        // on disk before python3 opens the file.
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(src.data()), std::streamsize(src.size() * 4));
        std::string targets;
        for (size_t k = 0; k < sizes.size(); ++k)
            targets += "((" + std::to_string(sizes[k].first) + "," + std::to_string(sizes[k].second) + "),'" + dir + "/out" +
                       std::to_string(k) + ".raw'),";
        // The shell argument is in double quotes, so the Python code uses single quotes only. The
        // line breaks are real ones, because a Python for statement cannot follow other statements
        // on one line after a semicolon. The comma left after the last target is valid in a Python
        // list.
        const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image\n"
                                "src = Image.frombytes('RGBA', (" + std::to_string(w) + "," + std::to_string(h) + "), open('" + in +
                                "','rb').read())\n"
                                "for size, out in [" + targets + "]: open(out,'wb').write(src.resize(size, Image.NEAREST).tobytes())\"";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::vector<std::vector<uint32_t>> results;
        for (size_t k = 0; k < sizes.size(); ++k) {
            std::ifstream f(std::string(dir) + "/out" + std::to_string(k) + ".raw", std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            std::vector<uint32_t> result(size_t(sizes[k].first) * size_t(sizes[k].second));
            EXPECT_EQ(bytes.size(), result.size() * 4) << k;
            // On a size mismatch the result keeps its zeros but has the full length, so callers
            // can still index it after the failure is reported.
            if (bytes.size() == result.size() * 4) std::memcpy(result.data(), bytes.data(), bytes.size());
            results.push_back(std::move(result));
        }
        std::filesystem::remove_all(dir);
        return results;
    }
    std::vector<uint32_t> region(const std::vector<uint32_t>& p, int x, int y, int w, int h)
    {
        // Rows are stored one after another without padding, the same layout as PIL's tobytes(),
        // so the two vectors compare directly.
        std::vector<uint32_t> r;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) r.push_back(at(p, x + i, y + j));
        return r;
    }
};

TEST_F(TextureDrawingTest, PointSampledMagnificationEqualsPilNearest)
{
    std::vector<uint32_t> src;
    GPUTexture* t = makeTexture(5, 4, &src);
    const int scales[] = {2, 3};
    // The targets are 10 x 8 and 15 x 12. Unequal sides make a mix-up of width and height visible.
    const std::vector<std::vector<uint32_t>> expected = pilNearest(src, 5, 4, {{5 * scales[0], 4 * scales[0]}, {5 * scales[1], 4 * scales[1]}});
    for (size_t k = 0; k < 2; ++k) {
        const int scale = scales[k];
        Graphics_ClearColour(0xFF000000);
        // Whole-number scales keep pixel centres off texel borders: at scale 3 they fall at 1/6,
        // 1/2 and 5/6 of a texel, so nearest sampling has no ties to break.
        quad(t, 0, 0, float(5 * scale), float(4 * scale));
        const std::vector<uint32_t> got = region(pixels(), 0, 0, 5 * scale, 4 * scale);
        EXPECT_EQ(got, expected[k]) << "scale " << scale;
        EXPECT_EQ(got[0], 0xFF0000FFu) << "red stays red";
    }
    GPUTexture_Free(t);
}

TEST_F(TextureDrawingTest, WrapRepeatsAndClampExtendsTheEdges)
{
    std::vector<uint32_t> src;
    GPUTexture* t = makeTexture(2, 2, &src);
    for (int clamp : {0, 1}) {
        RenderStateManager::SetSamplerState(0, 2, clamp);
        RenderStateManager::SetSamplerState(0, 3, clamp);
        Graphics_ClearColour(0xFF000000);
        // Eight pixels across u from -1 to 3: two pixels per texel.
        quad(t, 0, 0, 16, 16, -1, -1, 3, 3);
        const std::vector<uint32_t> p = pixels();
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                // The 16 pixels cover four texture widths of two texels, so tx runs from 0 to 7
                // and u = 0 lies at tx 2. Clamping therefore subtracts 2 first: x = 0 gives -2 and
                // then texel 0, x = 15 gives 5 and then texel 1. Wrapping needs no subtraction,
                // since 2 is a whole texture width: tx 3 gives texel 1 either way.
                const int tx = x / 2, ty = y / 2;  // texel index along -1..3, 0 and 1 inside
                int sx, sy;
                if (clamp) {
                    sx = std::clamp(tx - 2, 0, 1);
                    sy = std::clamp(ty - 2, 0, 1);
                } else {
                    sx = tx % 2;
                    sy = ty % 2;
                }
                ASSERT_EQ(at(p, x, y), src[size_t(sy) * 2 + sx]) << (clamp ? "clamp " : "wrap ") << x << "," << y;
            }
    }
    GPUTexture_Free(t);
}

TEST_F(TextureDrawingTest, NewTexelsBetweenTwoDrawsGiveTwoImages)
{
    std::vector<uint32_t> src(4, 0xFF0000FF);
    GPUTexture* t = GPUTexture_CreateFromPixels(src.data(), 16, 2, 2, nullptr, 6, 0);
    // Both quads are drawn before the single readback, with the texel change between them. The
    // first must keep the old texels even if drawing is put off, otherwise both would come out
    // green. Each image is one flat colour, so the sampling position does not matter.
    quad(t, 0, 0, 4, 4);
    std::vector<uint32_t> green(4, 0xFF00FF00);
    Graphics_CopySurface(t, 2, 2, green.data(), 16, 6);
    quad(t, 8, 0, 12, 4);
    const std::vector<uint32_t> p = pixels();
    EXPECT_EQ(at(p, 1, 1), 0xFF0000FFu);
    EXPECT_EQ(at(p, 9, 1), 0xFF00FF00u);
    GPUTexture_Free(t);
}

TEST_F(TextureDrawingTest, BlendModesAndAlphaTest)
{
    // The target is cleared to under, drawn is painted over it, and each channel may differ from
    // expected by tolerance. Only the half and half case needs a tolerance, for rounding. The last
    // case uses the factor pair ZERO, ZERO, which would give 0 if blending were still applied.
    struct Case {
        int blendEnable, src, dst;
        uint32_t drawn, under, expected;
        int tolerance;
    } cases[] = {
        {1, 2, 1, 0x80102030, 0xFF405060, 0x80102030, 0},   // ONE, ZERO
        {1, 1, 2, 0x80102030, 0xFF405060, 0xFF405060, 0},   // ZERO, ONE
        {1, 5, 6, 0x00FFFFFF, 0xFF405060, 0xFF405060, 0},   // source alpha 0
        {1, 5, 6, 0xFF0000FF, 0xFF405060, 0xFF0000FF, 0},   // source alpha 255 (alpha: 255 + 255*0)
        {1, 5, 6, 0x80FFFFFF, 0xFF000000, 0xBF808080, 1},   // half and half; alpha 128*128/255 + 255*127/255
        {1, 2, 2, 0x10101010, 0xFF202020, 0xFF303030, 0},   // additive, alpha saturates
        {0, 1, 1, 0x80112233, 0xFF405060, 0x80112233, 0},   // blending off
    };
    for (const Case& c : cases) {
        // Each case goes back to the ONE, ZERO pair before the clear, so the factors of the
        // previous case are not in force while the background is laid down.
        RenderStateManager::SetRenderState(12, 1);
        RenderStateManager::SetRenderState(6, 2);
        RenderStateManager::SetRenderState(7, 1);
        RenderStateManager::SetRenderState(34, 2);
        RenderStateManager::SetRenderState(35, 1);
        Graphics_ClearColour(c.under);
        RenderStateManager::SetRenderState(12, c.blendEnable);
        RenderStateManager::SetRenderState(6, c.src);
        RenderStateManager::SetRenderState(7, c.dst);
        // States 34 and 35 get the same pair as 6 and 7, and the expected alpha is worked out with
        // the same factors as the colours.
        RenderStateManager::SetRenderState(34, c.src);
        RenderStateManager::SetRenderState(35, c.dst);
        // The alpha of a rectangle comes from the draw state: the alpha test below passes colours
        // with a zero high byte and still reads back 0x81. It has to be set before the draw.
        Draw_State().alpha = uint8_t(c.drawn >> 24);
        Draw_Rectangle(0, 0, 8, 8, c.drawn, c.drawn, c.drawn, c.drawn, false);
        const uint32_t got = at(pixels(), 2, 2);
        for (int ch = 0; ch < 4; ++ch) {
            // Channels are compared one at a time, because a rounding step of 1 in green would be
            // a difference of 256 in the packed value.
            const int g = int((got >> (8 * ch)) & 0xFF), e = int((c.expected >> (8 * ch)) & 0xFF);
            EXPECT_LE(std::abs(g - e), c.tolerance) << std::hex << "got " << got << " want " << c.expected << " src " << c.src << " dst " << c.dst;
        }
    }
    // Alpha test: a pixel is dropped when the reference is at least its alpha.
    RenderStateManager::SetRenderState(12, 0);
    RenderStateManager::SetRenderState(5, 1);
    RenderStateManager::SetRenderState(10, 128);
    Graphics_ClearColour(0xFF000000);
    // With the reference at 128, alpha 128 is dropped and the black background stays, while 129 is
    // the lowest alpha that passes. Blending is off, so the surviving pixel holds its own alpha,
    // 0x81. The rectangles do not overlap, so one readback serves both.
    Draw_State().alpha = 128;
    Draw_Rectangle(0, 0, 8, 8, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, false);
    Draw_State().alpha = 129;
    Draw_Rectangle(10, 0, 18, 8, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, false);
    const std::vector<uint32_t> p = pixels();
    EXPECT_EQ(at(p, 2, 2), 0xFF000000u);
    EXPECT_EQ(at(p, 12, 2), 0x81FFFFFFu);
}
} // namespace
} // namespace texture_drawing_test
