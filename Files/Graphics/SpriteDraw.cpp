// Drawing sprite frames: one textured quad per frame from its texture-page
// entry, into the vertex batch at the current draw depth.
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include <cmath>

namespace {
// Draws what the entry's cropped image holds of the full-frame region
// [l, r) x [t, b), the full-frame point (ax, ay) at (x, y), scaled, then
// turned by the axes (cs, -sn) and (sn, cs).
bool DrawRegion(const TexturePageEntry* e, float ax, float ay, float l, float t, float r, float b, float x, float y, float xScale,
                float yScale, float sn, float cs, const uint32_t colours[4])
{
    GPUTexture* tex = e ? Texture_Get(e->Get(TexturePageEntry::TEXTURE)) : nullptr;
    if (!tex || tex->width <= 0 || tex->height <= 0) return false;
    const float xo = e->Get(TexturePageEntry::X_OFFSET), yo = e->Get(TexturePageEntry::Y_OFFSET);
    const float cw = e->Get(TexturePageEntry::CROP_WIDTH), ch = e->Get(TexturePageEntry::CROP_HEIGHT);
    const float x0 = std::fmax(l, xo), y0 = std::fmax(t, yo), x1 = std::fmin(r, xo + cw), y1 = std::fmin(b, yo + ch);
    if (!(x1 > x0) || !(y1 > y0)) return true;
    const float lx0 = (x0 - ax) * xScale, ly0 = (y0 - ay) * yScale, lx1 = (x1 - ax) * xScale, ly1 = (y1 - ay) * yScale;
    const float corners[8] = {lx0, ly0, lx1, ly0, lx1, ly1, lx0, ly1};
    float xy[8];
    for (int i = 0; i < 4; ++i) {
        xy[2 * i] = x + corners[2 * i] * cs + corners[2 * i + 1] * sn;
        xy[2 * i + 1] = y - corners[2 * i] * sn + corners[2 * i + 1] * cs;
    }
    // Full-frame pixels to page pixels: the entry may hold its image scaled.
    const float su = float(e->Get(TexturePageEntry::WIDTH)) / cw, sv = float(e->Get(TexturePageEntry::HEIGHT)) / ch;
    const float pu = float(e->Get(TexturePageEntry::X)), pv = float(e->Get(TexturePageEntry::Y));
    const float u0 = (pu + (x0 - xo) * su) / float(tex->width), u1 = (pu + (x1 - xo) * su) / float(tex->width);
    const float v0 = (pv + (y0 - yo) * sv) / float(tex->height), v1 = (pv + (y1 - yo) * sv) / float(tex->height);
    const float uv[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
    Draw_TexturedQuad(tex, xy, uv, colours);
    return true;
}
constexpr float kWhole = 1e30f;
} // namespace

bool TexturePageEntry_DrawPart(const TexturePageEntry* entry, float left, float top, float width, float height, float x, float y,
                               float xScale, float yScale, float sn, float cs, const uint32_t colours[4])
{
    return DrawRegion(entry, left, top, left, top, left + width, top + height, x, y, xScale, yScale, sn, cs, colours);
}

bool CSprite::DrawFrame(int32_t frame, float x, float y, float xScale, float yScale, float sn, float cs, const uint32_t colours[4],
                        bool fromOrigin) const
{
    const float ax = fromOrigin ? float(xOrigin) : 0, ay = fromOrigin ? float(yOrigin) : 0;
    return DrawRegion(GetFrameEntry(frame), ax, ay, -kWhole, -kWhole, kWhole, kWhole, x, y, xScale, yScale, sn, cs, colours);
}

void CSprite::DrawPart(float frame, float left, float top, float width, float height, float x, float y, float xScale, float yScale,
                       uint32_t colour, float alpha) const
{
    if (!(frame == frame) || std::fabs(frame) > 1e9f) return;
    const uint32_t c = Draw_ColourWithAlpha(colour, alpha);
    const uint32_t colours[4] = {c, c, c, c};
    TexturePageEntry_DrawPart(GetFrameEntry(int32_t(std::floor(frame))), left, top, width, height, x, y, xScale, yScale, 0, 1, colours);
}

void CSprite::Draw(float frame, float x, float y, float xScale, float yScale, float angle, uint32_t colour, float alpha) const
{
    if (!(frame == frame) || std::fabs(frame) > 1e9f) return;
    const float rad = angle * 3.14159265358979f / 180.0f;
    const float cs = angle == 0 ? 1.0f : std::cos(rad), sn = angle == 0 ? 0.0f : std::sin(rad);
    const uint32_t c = Draw_ColourWithAlpha(colour, alpha);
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
    const uint32_t c = Draw_ColourWithAlpha(colour, alpha);
    const uint32_t colours[4] = {c, c, c, c};
    const int32_t f = int32_t(std::floor(frame));
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            if (!DrawFrame(f, x0 + float(i) * w, y0 + float(j) * h, xScale, yScale, 0, 1, colours, false)) return;
}
