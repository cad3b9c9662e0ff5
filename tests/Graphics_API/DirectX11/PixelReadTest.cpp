// Reading one pixel: the value each surface format gives, from bytes the
// device wrote.
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"

#include <cmath>

namespace pixel_read_test {
namespace {
// Checks single-pixel reads along two paths: directly from the back buffer by position, and from a
// surface's bytes decoded by format number. The second path clears a small surface to a known
// colour, reads one pixel's block back and decodes it. A result is either one number or an array
// of four, and the tests check which kind came back as well as its value.
class PixelReadTest : public GraphicsFixture {};

TEST_F(PixelReadTest, GetPixelExtGivesTheBackBuffersColourWord)
{
    Draw_Rectangle(3, 4, 5, 6, 0x336699, 0x336699, 0x336699, 0x336699, false);
    const PixelResult r = Graphics_GetPixelExt(3, 4);
    EXPECT_FALSE(r.isArray);
    // The drawn colour has no alpha, yet the word read back has 0xFF in its top byte.
    EXPECT_EQ(r.number, double(0xFF336699u));
    EXPECT_EQ(Graphics_GetPixelExt(10, 10).number, double(0xFF000000u));
    // Outside the target the read fails and the result stays 0.
    EXPECT_EQ(Graphics_GetPixelExt(-1, 0).number, 0.0);
    // Columns run from 0 to W - 1, so W is the first one outside.
    EXPECT_EQ(Graphics_GetPixelExt(W, 0).number, 0.0);
}

TEST_F(PixelReadTest, EachSurfaceFormatReadsAsItsValue)
{
    // Formats 12 and 13 keep the low one and two bytes of 0xCC996633, giving 0x33 and 0x6633. In
    // the array cases the channels are fractions: 0x33 is 51, and 51 / 255 = 0.2.
    struct Case {
        int format;
        bool isArray;
        double number;
        double values[4];
    } cases[] = {
        {6, false, double(0xCC996633u), {}},
        {9, true, 0, {0.2, 0, 0, 0}},
        {10, true, 0, {0.2, 0, 0, 0}},
        // Nibbles of 0.2, 0.4, 0.6, 0.8 are 3, 6, 9, 12; each n x 255 / 15.
        {11, false, double(0xCC996633u), {}},
        {12, false, 0x33, {}},
        {13, false, 0x6633, {}},
        {14, true, 0, {0.2, 0.4, 0.6, 0.8}},
        {15, true, 0, {0.2, 0.4, 0.6, 0.8}},
    };
    for (const Case& c : cases) {
        // Format 11 is tested only where the device reports support for it.
        if (c.format == 11 && !Gpu_Info().a4r4g4b4) continue;
        GPUTexture* t = GPUTexture_Create(4, 4, 0, 2, c.format);
        RenderTargets_Push();
        RenderTargets_Set(0, t, nullptr);
        Graphics_SetViewport(0, 0, 4, 4);
        // (0.2, 0.4, 0.6, 0.8) as bytes 0x33, 0x66, 0x99, 0xCC.
        Graphics_Clear(0xCC996633u, 1.0f, 0, 1);
        // The surface must stop being the current target before it is freed below; the viewport
        // then goes back to the back buffer's size.
        RenderTargets_Pop();
        Graphics_SetViewport(0, 0, W, H);
        uint8_t* block = GPUTexture_ReadPixels(t, 1, 1, 1, 1);
        ASSERT_NE(block, nullptr) << "format " << c.format;
        const PixelResult r = Graphics_PixelFromBytes(c.format, block);
        // The block belongs to the caller, so it is released here, once decoded.
        std::free(block);
        EXPECT_EQ(r.isArray, c.isArray) << "format " << c.format;
        if (c.isArray) {
            // Fractions are compared with a tolerance, since a stored channel need not hold 0.2
            // exactly; packed numbers must match exactly.
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(r.values[i], c.values[i], 0.001) << "format " << c.format << " channel " << i;
        } else {
            EXPECT_EQ(r.number, c.number) << "format " << c.format;
        }
        GPUTexture_Free(t);
    }
}
} // namespace
} // namespace pixel_read_test
