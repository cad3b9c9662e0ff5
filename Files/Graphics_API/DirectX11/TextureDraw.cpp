// Whole textures drawn by texture-table index as quads of the vertex batch:
// placed, scaled and turned, a part of one, four-coloured, or repeated over
// a region. Texture coordinates run over the slot's texels (0..1 here, where
// a slot's texture is exactly its size).
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"

#include <cmath>

namespace {
// The texture of a slot that can be drawn: made, and not empty.
GPUTexture* drawable(int index)
{
    GPUTexture* t = Texture_Get(index);
    return t && t->width > 0 && t->height > 0 ? t : nullptr;
}

// The four corners of a quad whose unturned corners lie at offsets
// (left, top) .. (right, bottom) from the anchor (x, y), turned by angle
// radians about it (anticlockwise on screen) unless the angle is below
// minAngle: top-left, top-right, bottom-right, bottom-left.
void corners(float x, float y, float left, float top, float right, float bottom, float angle, float minAngle, float xy[8])
{
    const float dx[4] = {left, right, right, left}, dy[4] = {top, top, bottom, bottom};
    if (std::fabs(angle) < minAngle) {
        for (int k = 0; k < 4; ++k) xy[2 * k] = x + dx[k], xy[2 * k + 1] = y + dy[k];
        return;
    }
    const float c = std::cos(angle), s = std::sin(angle);
    for (int k = 0; k < 4; ++k) {
        xy[2 * k] = x + dx[k] * c + dy[k] * s;
        xy[2 * k + 1] = y - dx[k] * s + dy[k] * c;
    }
}

void quad(GPUTexture* t, const float xy[8], float u0, float v0, float u1, float v1, const uint32_t colours[4])
{
    const float uv[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
    Draw_TexturedQuad(t, xy, uv, colours);
}
} // namespace

void Draw_GetQuadColours(int64_t colour, float alpha, uint32_t out[4])
{
    const uint32_t rgb = colour == -1 ? 0xFFFFFFu : uint32_t(colour) & 0xFFFFFFu;
    const uint32_t c = rgb | uint32_t(Draw_AlphaByte(alpha)) << 24;
    for (int k = 0; k < 4; ++k) out[k] = c;
    Draw_MarkCorners(out);
}

bool Draw_Texture(int index, float x, float y)
{
    GPUTexture* t = drawable(index);
    if (!t) return false;
    uint32_t colours[4];
    Draw_GetQuadColours(-1, float(Draw_State().alpha) / 255.0f, colours);
    float xy[8];
    corners(x, y, 0, 0, float(t->width), float(t->height), 0, 1, xy);
    quad(t, xy, 0, 0, 1, 1, colours);
    return true;
}

bool Draw_TextureExt(int index, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale, float angle, uint32_t colour,
                     float alpha)
{
    GPUTexture* t = drawable(index);
    if (!t) return false;
    uint32_t colours[4];
    Draw_GetQuadColours(colour, alpha, colours);
    float xy[8];
    corners(x, y, -xOrigin * xScale, -yOrigin * yScale, (float(t->width) - xOrigin) * xScale, (float(t->height) - yOrigin) * yScale, angle,
            0.001f, xy);
    quad(t, xy, 0, 0, 1, 1, colours);
    return true;
}

namespace {
// The part (left, top, width, height) in texels with its top left at the
// anchor, scaled and turned; the texture coordinates are not clamped.
bool part(int index, float left, float top, float width, float height, float x, float y, float xScale, float yScale, float angle,
          float minAngle, const uint32_t colours[4])
{
    GPUTexture* t = drawable(index);
    if (!t) return false;
    float xy[8];
    corners(x, y, 0, 0, width * xScale, height * yScale, angle, minAngle, xy);
    const float tw = 1.0f / float(t->width), th = 1.0f / float(t->height);
    quad(t, xy, left * tw, top * th, (left + width) * tw, (top + height) * th, colours);
    return true;
}
} // namespace

bool Draw_TexturePart(int index, float left, float top, float width, float height, float x, float y, float xScale, float yScale, float angle,
                      uint32_t colour, float alpha)
{
    uint32_t colours[4];
    Draw_GetQuadColours(colour, alpha, colours);
    return part(index, left, top, width, height, x, y, xScale, yScale, angle, 0.001f, colours);
}

bool Draw_TextureGeneral(int index, float left, float top, float width, float height, float x, float y, float xScale, float yScale, float angle,
                         uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha)
{
    const uint32_t a = uint32_t(Draw_AlphaByte(alpha)) << 24;
    uint32_t colours[4] = {(c1 & 0xFFFFFF) | a, (c2 & 0xFFFFFF) | a, (c3 & 0xFFFFFF) | a, (c4 & 0xFFFFFF) | a};
    Draw_MarkCorners(colours);
    return part(index, left, top, width, height, x, y, xScale, yScale, angle, 0.0001f, colours);
}

namespace {
// The first tile position at or before `start` on a grid of step `step`
// through `at` (whole pixels), moved forward while the tile ends before it.
double firstTile(double at, double step, double start)
{
    const double m = std::fmod(at, step);
    double c = m < 1 ? m : m - step;
    // Whole steps at once instead of one by one: the region may lie far away.
    if (c + step < start) c += std::ceil((start - step - c) / step) * step;
    while (c + step < start) c += step;
    return c;
}
} // namespace

bool Draw_TextureTiled(int index, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale, bool tileH, bool tileV, float left,
                       float top, float regionWidth, float regionHeight, uint32_t colour, float alpha)
{
    GPUTexture* t = drawable(index);
    if (!t) return false;
    const double tw = std::trunc(double(t->width) * xScale), th = std::trunc(double(t->height) * yScale);
    if (!(tw > 0) || !(th > 0)) return false;
    uint32_t colours[4];
    Draw_GetQuadColours(colour, alpha, colours);
    const double w = double(t->width) * xScale, h = double(t->height) * yScale;
    double cx = std::nearbyint(x);
    if (tileH) cx = firstTile(cx, tw, left);
    for (; cx < double(left) + regionWidth; cx += tw) {
        double cy = std::nearbyint(y);
        if (tileV) cy = firstTile(cy, th, top);
        for (; cy < double(top) + regionHeight; cy += th) {
            const float x0 = float(cx - double(xScale) * xOrigin), y0 = float(cy - double(yScale) * yOrigin);
            float xy[8];
            corners(x0, y0, 0, 0, float(w), float(h), 0, 1, xy);
            quad(t, xy, 0, 0, 1, 1, colours);
            if (!tileV) break;
        }
        if (!tileH) break;
    }
    return true;
}
