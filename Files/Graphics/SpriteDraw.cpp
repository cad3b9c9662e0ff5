// Drawing sprite frames: one textured quad per frame from its texture-page
// entry, into the vertex batch at the current draw depth.
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include <cmath>

namespace {
uint32_t VertexColour(uint32_t colour, float alpha) { return (uint32_t(Draw_AlphaByte(alpha)) << 24) | (colour & 0xFFFFFF); }
} // namespace

bool CSprite::DrawFrame(int32_t frame, float x, float y, float xScale, float yScale, float sn, float cs, const uint32_t colours[4],
                        bool fromOrigin) const
{
    const TexturePageEntry* e = GetFrameEntry(frame);
    GPUTexture* t = e ? Texture_Get(e->Get(TexturePageEntry::TEXTURE)) : nullptr;
    if (!t || t->width <= 0 || t->height <= 0) return false;
    const int32_t ox = fromOrigin ? xOrigin : 0, oy = fromOrigin ? yOrigin : 0;
    const float left = float(e->Get(TexturePageEntry::X_OFFSET) - ox) * xScale;
    const float top = float(e->Get(TexturePageEntry::Y_OFFSET) - oy) * yScale;
    const float w = float(e->Get(TexturePageEntry::CROP_WIDTH)) * xScale, h = float(e->Get(TexturePageEntry::CROP_HEIGHT)) * yScale;
    const float corners[8] = {left, top, left + w, top, left + w, top + h, left, top + h};
    float xy[8];
    for (int i = 0; i < 4; ++i) {
        xy[2 * i] = x + corners[2 * i] * cs + corners[2 * i + 1] * sn;
        xy[2 * i + 1] = y - corners[2 * i] * sn + corners[2 * i + 1] * cs;
    }
    const float u0 = float(e->Get(TexturePageEntry::X)) / float(t->width), v0 = float(e->Get(TexturePageEntry::Y)) / float(t->height);
    const float u1 = u0 + float(e->Get(TexturePageEntry::WIDTH)) / float(t->width);
    const float v1 = v0 + float(e->Get(TexturePageEntry::HEIGHT)) / float(t->height);
    const float uv[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
    Draw_TexturedQuad(t, xy, uv, colours);
    return true;
}

void CSprite::Draw(float frame, float x, float y, float xScale, float yScale, float angle, uint32_t colour, float alpha) const
{
    if (!(frame == frame) || std::fabs(frame) > 1e9f) return;
    const float rad = angle * 3.14159265358979f / 180.0f;
    const float cs = angle == 0 ? 1.0f : std::cos(rad), sn = angle == 0 ? 0.0f : std::sin(rad);
    const uint32_t c = VertexColour(colour, alpha);
    const uint32_t colours[4] = {c, c, c, c};
    DrawFrame(int32_t(std::floor(frame)), x, y, xScale, yScale, sn, cs, colours, true);
}

void CSprite::DrawTiled(float frame, float x, float y, float xScale, float yScale, bool tileH, bool tileV, float left, float top,
                        float width, float height, uint32_t colour, float alpha) const
{
    if (!(frame == frame) || std::fabs(frame) > 1e9f) return;
    const float w = float(this->width) * std::fabs(xScale), h = float(this->height) * std::fabs(yScale);
    if (!(w > 0) || !(h > 0)) return;
    float x0 = x, y0 = y;
    int nx = 1, ny = 1;
    // Whole tiles from left of the area to past its right edge (and the same
    // downwards); a bounded count, so a tiny scale cannot stall the frame.
    if (tileH) {
        x0 = x - std::ceil((x - left) / w) * w;
        nx = int(std::fmin(std::ceil((left + width - x0) / w) + 1, 4096.0f));
    }
    if (tileV) {
        y0 = y - std::ceil((y - top) / h) * h;
        ny = int(std::fmin(std::ceil((top + height - y0) / h) + 1, 4096.0f));
    }
    const uint32_t c = VertexColour(colour, alpha);
    const uint32_t colours[4] = {c, c, c, c};
    const int32_t f = int32_t(std::floor(frame));
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            if (!DrawFrame(f, x0 + float(i) * w, y0 + float(j) * h, xScale, yScale, 0, 1, colours, false)) return;
}
