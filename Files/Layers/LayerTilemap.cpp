// Drawing tilemaps and tile elements. A tilemap whose tile set lies uncropped
// on its texture page writes its visible cells straight into the vertex
// batch; one on a cropped or trimmed entry draws each cell as a part of the
// tile set's image.
#include "Files/Layers/LayerState.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include <algorithm>
#include <cmath>

namespace {

constexpr int kTilesPerReservation = 2730;   // 16380 vertices

// Where a tile set's tiles lie on its texture, in texture coordinates.
struct TileSetUV {
    GPUTexture* texture = nullptr;
    bool direct = false;    // the entry is uncropped: tiles are addressed by UV
    float originU = 0, originV = 0, tileU = 0, tileV = 0, borderU = 0, borderV = 0;
};

bool Tileset_GetUVInfo(const CBackground* b, TileSetUV* out)
{
    const TexturePageEntry* e = Background_PageEntry(b);
    GPUTexture* t = e ? Texture_Get(e->Get(TexturePageEntry::TEXTURE)) : nullptr;
    if (!t || t->width <= 0 || t->height <= 0) return false;
    out->texture = t;
    const int16_t fw = e->Get(TexturePageEntry::FULL_WIDTH), fh = e->Get(TexturePageEntry::FULL_HEIGHT);
    out->direct = fw > 0 && fh > 0 && e->Get(TexturePageEntry::X_OFFSET) == 0 && e->Get(TexturePageEntry::Y_OFFSET) == 0 &&
                  e->Get(TexturePageEntry::CROP_WIDTH) == fw && e->Get(TexturePageEntry::CROP_HEIGHT) == fh;
    if (!out->direct) return true;
    // Image pixels to texture coordinates, the entry possibly scaled on its page.
    const float su = float(e->Get(TexturePageEntry::WIDTH)) / float(fw) / float(t->width);
    const float sv = float(e->Get(TexturePageEntry::HEIGHT)) / float(fh) / float(t->height);
    out->originU = float(e->Get(TexturePageEntry::X)) / float(t->width);
    out->originV = float(e->Get(TexturePageEntry::Y)) / float(t->height);
    out->tileU = float(b->tileWidth) * su;
    out->tileV = float(b->tileHeight) * sv;
    out->borderU = float(b->tileBorderX) * su;
    out->borderV = float(b->tileBorderY) * sv;
    return true;
}

// First and past-the-last visible cell along one axis.
void VisibleRange(float viewLow, float viewHigh, float origin, int32_t tile, int32_t cells, int32_t* first, int32_t* end)
{
    const double o = std::trunc(double(origin));
    const double lo = std::trunc((double(viewLow) - o) / tile), hi = std::trunc((double(viewHigh) - o + tile) / tile);
    *first = int32_t(std::clamp(lo, 0.0, double(cells)));
    *end = int32_t(std::clamp(hi, 0.0, double(cells)));
}

// The cells of first..end along one axis that lie inside the view.
void InteriorRange(float viewLow, float viewHigh, float origin, int32_t tile, int32_t first, int32_t end, int32_t* innerFirst,
                   int32_t* innerEnd)
{
    const double lo = std::ceil((double(viewLow) - double(origin)) / tile);
    const double hi = std::floor((double(viewHigh) - double(origin)) / tile);
    // Not a number anywhere leaves no interior.
    *innerFirst = lo >= first ? (lo <= end ? int32_t(lo) : end) : first;
    *innerEnd = hi >= *innerFirst ? (hi <= end ? int32_t(hi) : end) : *innerFirst;
}

} // namespace

void TilemapElement_Draw(const float view[4], const CLayer* layer, CLayerTilemapElement* t, float x, float y, float depth,
                         uint32_t colour)
{
    const CBackground* b = Backgrounds_Get(t->tileSet);
    if (!b) return;
    if (Layers_InGameFile(t->cells) && !Tilemap_OwnCells(t)) return;
    const int32_t tw = b->tileWidth, th = b->tileHeight, columns = b->tileColumns, frames = b->frameCount;
    if (!t->cells || t->width <= 0 || t->height <= 0 || tw <= 0 || th <= 0 || columns <= 0 || frames <= 0) return;
    // A frame outside the tile set's animation (or not a number) draws nothing.
    const float animation = t->animationFrame;
    if (!(animation >= 0 && animation < float(frames))) return;
    const int64_t frame = int64_t(animation);
    TileSetUV uv;
    if (!Tileset_GetUVInfo(b, &uv)) return;
    if (layer) {
        x = layer->x + t->x;
        y = layer->y + t->y;
        depth = Draw_State().depth;
    }
    const uint32_t mask = t->tileMask & g_Layers.tileMask;
    // With sprite culling switched off every cell is drawn.
    const bool cull = Graphics_SpriteCullEnabled();
    int32_t c0 = 0, c1 = t->width, r0 = 0, r1 = t->height;
    if (cull) {
        VisibleRange(view[0], view[2], x, tw, t->width, &c0, &c1);
        VisibleRange(view[1], view[3], y, th, t->height, &r0, &r1);
    }
    if (c0 >= c1 || r0 >= r1) return;

    if (!uv.direct) {
        // Each cell as a part of the tile set's image, mirrored, flipped and
        // turned about the tile's centre.
        const uint32_t rgb = colour & 0xFFFFFF, colours[4] = {rgb, rgb, rgb, rgb};
        const float alpha = float(colour >> 24) / 255.0f;
        for (int32_t r = r0; r < r1; ++r)
            for (int32_t c = c0; c < c1; ++c) {
                const uint32_t v = t->cells[int64_t(r) * t->width + c] & mask, index = v & TILE_INDEX_MASK;
                const uint32_t image = index ? b->TileImage(index, frame) : 0;
                if (!image) continue;
                const float sl = float(int64_t(image % uint32_t(columns)) * (tw + 2 * b->tileBorderX) + b->tileBorderX);
                const float st = float(int64_t(image / uint32_t(columns)) * (th + 2 * b->tileBorderY) + b->tileBorderY);
                const float xs = (v & TILE_MIRROR) ? -1.0f : 1.0f, ys = (v & TILE_FLIP) ? -1.0f : 1.0f;
                const bool turn = (v & TILE_ROTATE) != 0;
                // The quad's centre (local lx, ly), turned as drawn (-90
                // degrees maps (lx, ly) to (-ly, lx)), lands on the cell's centre.
                const float lx = xs * float(tw) / 2, ly = ys * float(th) / 2;
                const float cx = float(c) * float(tw) + x + float(tw) / 2, cy = float(r) * float(th) + y + float(th) / 2;
                const float px = turn ? cx + ly : cx - lx, py = turn ? cy - lx : cy - ly;
                const float saved = Draw_State().depth;
                Draw_State().depth = depth;
                Background_Draw(b, sl, st, float(tw), float(th), px, py, xs, ys, turn ? -90.0f : 0.0f, colours, alpha);
                Draw_State().depth = saved;
            }
        return;
    }

    // Cells never overlap, so the order they are drawn in does not show. The
    // cells inside the view go first, in one draw; the ring of cells along
    // the view's edges, which the device may have to clip, follows in a draw
    // of its own (a draw with anything to clip goes down the device's slow
    // path as a whole). Of the ring, cells that begin at or past the view's
    // right or bottom edge cover no pixel of the view and are left out.
    // Unculled, every cell goes into the one draw and none is left out.
    int32_t ic0 = c0, ic1 = c1, ir0 = r0, ir1 = r1;
    if (cull) {
        InteriorRange(view[0], view[2], x, tw, c0, c1, &ic0, &ic1);
        InteriorRange(view[1], view[3], y, th, r0, r1, &ir0, &ir1);
        if (ic0 >= ic1 || ir0 >= ir1) ic0 = ic1 = ir0 = ir1 = 0;
    }

    const float stepU = uv.tileU + 2 * uv.borderU, stepV = uv.tileV + 2 * uv.borderV;
    // Each cell's corners (top-left, top-right, bottom-right, bottom-left)
    // carry their ids while corner ids are on.
    uint32_t corners[4] = {colour, colour, colour, colour};
    Draw_MarkCorners(corners);
    int64_t remaining = int64_t(c1 - c0) * int64_t(r1 - r0);
    TexturedVertex* out = nullptr;
    int32_t room = 0;   // tiles left in the current reservation
    auto cell = [&](int32_t r, int32_t c) -> bool {
        --remaining;
        const uint32_t v = t->cells[int64_t(r) * t->width + c] & mask, index = v & TILE_INDEX_MASK;
        const uint32_t image = index ? b->TileImage(index, frame) : 0;
        if (!image) return true;
        if (room == 0) {
            room = int32_t(std::min<int64_t>(remaining + 1, kTilesPerReservation));
            out = static_cast<TexturedVertex*>(Graphics_AllocQuads(uv.texture, 24, room));
            if (!out) return false;
        }
        const float u0 = uv.originU + float(image % uint32_t(columns)) * stepU + uv.borderU;
        const float v0 = uv.originV + float(image / uint32_t(columns)) * stepV + uv.borderV;
        const float u1 = u0 + uv.tileU, v1 = v0 + uv.tileV;
        float cu[4], cv[4];
        Tile_SourceCorners(v, u0, v0, u1, v1, cu, cv);
        const float left = float(c) * float(tw) + x, right = left + float(tw);
        const float top = float(r) * float(th) + y, bottom = top + float(th);
        const float px[4] = {left, right, right, left}, py[4] = {top, top, bottom, bottom};
        for (int k = 0; k < 4; ++k) *out++ = {cu[k], cv[k], corners[k], px[k], py[k], depth};
        --room;
        return true;
    };
    for (int32_t r = ir0; r < ir1; ++r)
        for (int32_t c = ic0; c < ic1; ++c)
            if (!cell(r, c)) return;
    if (ic0 < ic1) {
        Graphics_ReturnVerts(room * 4);
        room = 0;
        Graphics_FlushBatch();
    }
    for (int32_t r = r0; r < r1; ++r) {
        const bool inner = r >= ir0 && r < ir1;
        const bool below = !(float(r) * float(th) + y < view[3]);
        for (int32_t c = c0; c < c1; ++c) {
            if (inner && c == ic0) c = ic1;
            if (c >= c1) break;
            if (below || !(float(c) * float(tw) + x < view[2])) {
                --remaining;
                continue;
            }
            if (!cell(r, c)) return;
        }
    }
    Graphics_ReturnVerts(room * 4);
}

void TileElement_Draw(const float view[4], const CLayer* layer, const CLayerTileElement* e)
{
    if (!e->tileVisible) return;
    const CSprite* s = Sprite_Get(e->spriteIndex);
    if (!s) return;
    // Culled by the scaled rectangle before any drawing.
    const float x1 = e->x + float(e->width) * e->xScale, y1 = e->y + float(e->height) * e->yScale;
    if (std::fmin(e->x, x1) > view[2] || std::fmin(e->y, y1) > view[3] || std::fmax(e->x, x1) < view[0] ||
        std::fmax(e->y, y1) < view[1])
        return;
    s->DrawPart(0, float(e->sourceLeft), float(e->sourceTop), float(e->width), float(e->height), e->x + layer->x, e->y + layer->y,
                e->xScale, e->yScale, e->colour, e->alpha);
}
