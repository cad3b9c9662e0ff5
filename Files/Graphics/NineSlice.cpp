// Nine-slice drawing: four border widths cut a frame into a 3 x 3 grid; the
// corners keep their pixel size, the edges and the centre are stretched over
// what is left of the target size.
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include <cmath>

namespace {

// What a frame gives the nine-slice: page position, the scale from the
// logical crop to the page image, the crop offset and size, the texture.
struct SliceSource {
    float px = 0, py = 0, kx = 1, ky = 1, ox = 0, oy = 0, cw = 0, ch = 0;
    GPUTexture* texture = nullptr;
};

bool FrameSource(const CSprite* s, int32_t f, SliceSource* out)
{
    if (s->frameEntries) {
        const TexturePageEntry* e = s->FrameEntry(f);
        if (!e) return false;
        const float pw = e->Get(TexturePageEntry::WIDTH), ph = e->Get(TexturePageEntry::HEIGHT);
        out->px = e->Get(TexturePageEntry::X);
        out->py = e->Get(TexturePageEntry::Y);
        out->ox = e->Get(TexturePageEntry::X_OFFSET);
        out->oy = e->Get(TexturePageEntry::Y_OFFSET);
        out->cw = e->Get(TexturePageEntry::CROP_WIDTH);
        out->ch = e->Get(TexturePageEntry::CROP_HEIGHT);
        // An empty page image would divide by zero below: nothing to draw.
        if (!(pw > 0) || !(ph > 0) || !(out->cw > 0) || !(out->ch > 0)) return false;
        out->kx = out->cw / pw;
        out->ky = out->ch / ph;
        out->texture = Texture_Get(e->Get(TexturePageEntry::TEXTURE));
    } else {
        out->cw = float(s->width);
        out->ch = float(s->height);
        out->texture = Texture_Get(f < int32_t(s->textures.size()) ? s->textures[size_t(f)] : -1);
    }
    return out->texture && out->texture->width > 0 && out->texture->height > 0;
}

// One axis of the grid: the border sizes as drawn (cropped, not squeezed,
// when they do not fit), the stretch of the middle and the source bounds.
struct SliceAxis {
    float first = 0, last = 0, scale = 0;
    float source[4] = {0, 0, 0, 0};
};

SliceAxis Layout(float size, float lo, float hi, float target)
{
    SliceAxis a;
    const float mid = size - lo - hi;
    // A middle of no width has nothing to stretch.
    a.scale = mid > 0 ? (target - lo - hi) / mid : 0;
    if (lo > target) {
        a.first = target;
        a.last = 0;
        a.scale = 0;
    } else if (lo + hi > target) {
        a.first = lo;
        a.last = target - lo;
        a.scale = 0;
    } else {
        a.first = lo;
        a.last = hi;
    }
    a.source[0] = 0;
    a.source[1] = a.first;
    a.source[2] = a.first + mid;
    a.source[3] = a.first + mid + a.last;
    return a;
}

} // namespace

void NineSlice_Draw(const SpriteNineSlice& slice, const CSprite* sprite, int32_t frame, float x, float y, float width, float height,
                    float angle, uint32_t colour, float alpha, bool ignoreOrigin)
{
    if (!sprite || sprite->kind != SPRITE_KIND_BITMAP || sprite->numFrames <= 0) return;
    int32_t f = frame % sprite->numFrames;
    if (f < 0) f += sprite->numFrames;
    for (int k = 0; k < 5; ++k)
        if (slice.tileModes[k] != 0) return;   // the tiled modes are drawn from the triangle cache
    SliceSource src;
    if (!FrameSource(sprite, f, &src)) return;
    const float W = float(sprite->width), H = float(sprite->height);
    const float aw = std::fabs(width), ah = std::fabs(height);
    const float signX = width < 0 ? -1.0f : 1.0f, signY = height < 0 ? -1.0f : 1.0f;
    SliceAxis cols = Layout(W, float(slice.left), float(slice.right), aw);
    SliceAxis rows = Layout(H, float(slice.top), float(slice.bottom), ah);
    // Crop clamp: no boundary outside what the page holds.
    for (float& b : cols.source) {
        if (src.ox > 0 && b < src.ox) b = src.ox;
        if (src.ox + src.cw < W && b > src.ox + src.cw) b = src.ox + src.cw;
    }
    for (float& b : rows.source) {
        if (src.oy > 0 && b < src.oy) b = src.oy;
        if (src.oy + src.ch < H && b > src.oy + src.ch) b = src.oy + src.ch;
    }
    float tx[4], ty[4], u[4], v[4];
    tx[0] = cols.source[0];
    tx[1] = cols.source[1];
    tx[2] = tx[1] + (cols.source[2] - cols.source[1]) * cols.scale;
    tx[3] = tx[2] + (cols.source[3] - cols.source[2]);
    ty[0] = rows.source[0];
    ty[1] = rows.source[1];
    ty[2] = ty[1] + (rows.source[2] - rows.source[1]) * rows.scale;
    ty[3] = ty[2] + (rows.source[3] - rows.source[2]);
    const float tw = float(src.texture->width), th = float(src.texture->height);
    for (int i = 0; i < 4; ++i) {
        tx[i] *= signX;
        ty[i] *= signY;
        u[i] = (src.px * src.kx + (cols.source[i] - src.ox)) / (tw * src.kx);
        v[i] = (src.py * src.ky + (rows.source[i] - src.oy)) / (th * src.ky);
    }
    // Placement: the origin scaled to the size lands on (x, y).
    const float ox = ignoreOrigin || W == 0 ? 0 : aw / W * float(sprite->xOrigin) * signX;
    const float oy = ignoreOrigin || H == 0 ? 0 : ah / H * float(sprite->yOrigin) * signY;
    float gx[16], gy[16];
    const float rad = angle * 0.017453292f, cs = std::cos(rad), sn = std::sin(rad);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const float px = tx[c] - ox, py = ty[r] - oy;
            if (angle == 0) {
                gx[r * 4 + c] = px + x;
                gy[r * 4 + c] = py + y;
            } else {
                gx[r * 4 + c] = px * cs + py * sn + x;
                gy[r * 4 + c] = -px * sn + py * cs + y;
            }
        }
    TexturedVertex* out = static_cast<TexturedVertex*>(Graphics_AllocVerts(4, src.texture, 24, 54));
    if (!out) return;
    const uint32_t word = Draw_ColourWithAlpha(colour, alpha);
    const float z = Draw_State().depth;
    // Two triangles a cell; with one axis mirrored the order keeps the winding.
    const bool oneMirrored = (signX < 0) != (signY < 0);
    static const int kSame[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 1}};
    static const int kMirrored[6][2] = {{0, 1}, {1, 0}, {0, 0}, {1, 1}, {1, 0}, {0, 1}};
    const int(*order)[2] = oneMirrored ? kMirrored : kSame;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 6; ++k) {
                const int gc = c + order[k][0], gr = r + order[k][1];
                *out++ = TexturedVertex{u[gc], v[gr], word, gx[gr * 4 + gc], gy[gr * 4 + gc], z};
            }
}
