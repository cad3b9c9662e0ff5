// Drawing sprite frames: one textured quad per frame from its texture-page
// entry, into the vertex batch at the current draw depth.
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include <cmath>

namespace {

// The frame's page rectangle as UVs and its placed rectangle in frame
// pixels; false without a texture to draw from.
bool FrameQuad(const CSprite& s, float frame, GPUTexture** texture, float uv[8], float local[4])
{
    if (!(frame == frame) || std::fabs(frame) > 1e9f) return false;
    const TexturePageEntry* e = s.GetFrameEntry(int32_t(std::floor(frame)));
    if (!e) return false;
    GPUTexture* t = Texture_Get(e->Get(TexturePageEntry::TEXTURE));
    if (!t || t->width <= 0 || t->height <= 0) return false;
    const float u0 = float(e->Get(TexturePageEntry::X)) / float(t->width);
    const float v0 = float(e->Get(TexturePageEntry::Y)) / float(t->height);
    const float u1 = float(e->Get(TexturePageEntry::X) + e->Get(TexturePageEntry::WIDTH)) / float(t->width);
    const float v1 = float(e->Get(TexturePageEntry::Y) + e->Get(TexturePageEntry::HEIGHT)) / float(t->height);
    const float corners[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
    for (int i = 0; i < 8; ++i) uv[i] = corners[i];
    local[0] = float(e->Get(TexturePageEntry::X_OFFSET));
    local[1] = float(e->Get(TexturePageEntry::Y_OFFSET));
    local[2] = local[0] + float(e->Get(TexturePageEntry::CROP_WIDTH));
    local[3] = local[1] + float(e->Get(TexturePageEntry::CROP_HEIGHT));
    *texture = t;
    return true;
}

uint32_t VertexColour(uint32_t colour, float alpha) { return (uint32_t(Draw_AlphaByte(alpha)) << 24) | (colour & 0xFFFFFF); }

void Quad(GPUTexture* t, const float uv[8], float l, float tp, float r, float b, float x, float y, float xs, float ys,
          float angle, uint32_t c)
{
    const float px[4] = {l, r, r, l}, py[4] = {tp, tp, b, b};
    const float rad = angle * 3.14159265358979f / 180.0f;
    const float cs = angle == 0 ? 1.0f : std::cos(rad), sn = angle == 0 ? 0.0f : std::sin(rad);
    float xy[8];
    for (int i = 0; i < 4; ++i) {
        const float dx = px[i] * xs, dy = py[i] * ys;
        xy[2 * i] = x + dx * cs + dy * sn;
        xy[2 * i + 1] = y - dx * sn + dy * cs;
    }
    const uint32_t colours[4] = {c, c, c, c};
    Draw_TexturedQuad(t, xy, uv, colours);
}

} // namespace

void CSprite::Draw(float frame, float x, float y, float xScale, float yScale, float angle, uint32_t colour, float alpha) const
{
    GPUTexture* t;
    float uv[8], local[4];
    if (!FrameQuad(*this, frame, &t, uv, local)) return;
    Quad(t, uv, local[0] - float(xOrigin), local[1] - float(yOrigin), local[2] - float(xOrigin), local[3] - float(yOrigin), x, y,
         xScale, yScale, angle, VertexColour(colour, alpha));
}

void CSprite::DrawTiled(float frame, float x, float y, float xScale, float yScale, bool tileH, bool tileV, float left, float top,
                        float width, float height, uint32_t colour, float alpha) const
{
    GPUTexture* t;
    float uv[8], local[4];
    if (!FrameQuad(*this, frame, &t, uv, local)) return;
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
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            Quad(t, uv, local[0], local[1], local[2], local[3], x0 + float(i) * w, y0 + float(j) * h, xScale, yScale, 0, c);
}
