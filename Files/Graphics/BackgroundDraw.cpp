// Drawing a part of a background's image (tilemaps on cropped tile sets).
#include "Files/Graphics/Background.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include <cmath>

// Converts the angle to a sine and cosine, gives the four corner colours one shared alpha, and
// leaves the drawing and its success result to TexturePageEntry_DrawPart.
bool Background_Draw(const CBackground* background, float left, float top, float width, float height, float x, float y,
                     float xScale, float yScale, float angle, const uint32_t colours[4], float alpha)
{
    const float rad = angle * 3.1415927f / 180.0f;
    const float cs = angle == 0 ? 1.0f : std::cos(rad), sn = angle == 0 ? 0.0f : std::sin(rad);
    const uint32_t a = uint32_t(Draw_AlphaByte(alpha)) << 24;
    // The mask drops each colour's top byte: with alpha byte 0x80, 0x12FF8040 becomes 0x80FF8040.
    uint32_t c[4] = {a | (colours[0] & 0xFFFFFF), a | (colours[1] & 0xFFFFFF), a | (colours[2] & 0xFFFFFF), a | (colours[3] & 0xFFFFFF)};
    Draw_MarkCorners(c);
    return TexturePageEntry_DrawPart(Background_PageEntry(background), left, top, width, height, x, y, xScale, yScale, sn, cs, c);
}
