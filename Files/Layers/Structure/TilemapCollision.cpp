// Tilemap collision: a point, a rectangle, an ellipse, a line or a placed
// instance against the tiles of a tilemap element of the layer target room.
// A cell whose tile resolves to an image counts whole, unless the tile set's
// image has precise masks and the test asks for them: then the tile's pixels
// are mapped back into the image (through the cell's mirror, flip and turn)
// and its collision mask decides.
#include "Files/Layers/Structure/LayerStructureState.h"
#include "Files/GameData/GameData.h"
#include "Files/World/World.h"
#include <algorithm>
#include <cmath>

namespace {

// A tilemap resolved for a test: its cells, tile set and the set's image.
struct TileMap {
    const CLayerTilemapElement* t = nullptr;
    const CBackground* set = nullptr;
    const SpriteMask* image = nullptr;
    bool precise = false;      // the image has per-pixel masks
    double X = 0, Y = 0;       // the map's top left in the room
    double tw = 0, th = 0;     // tile size
    int32_t stepX = 0, stepY = 0, perRow = 0;
    uint32_t cellMask = 0;
    int64_t frame = -1;

    // The cell's masked value and the image its tile shows (0: nothing).
    uint32_t Image(int64_t c, int64_t r, uint32_t* cell) const
    {
        const uint32_t v = t->cells[r * t->width + c] & cellMask, index = v & TILE_INDEX_MASK;
        *cell = v;
        return index ? set->TileImage(index, frame) : 0;
    }
};

// A cell's rectangle in the room and the corners of the image region shown
// at its top left, top right, bottom right and bottom left.
struct CellQuad {
    double left, top, right, bottom;
    float sx[4], sy[4];
};

CellQuad MakeQuad(const TileMap& m, int64_t c, int64_t r, uint32_t image, uint32_t cell)
{
    CellQuad q;
    q.left = double(c) * m.tw + m.X;
    q.top = double(r) * m.th + m.Y;
    q.right = q.left + m.tw;
    q.bottom = q.top + m.th;
    const float x0 = float(int64_t(image % uint32_t(m.perRow)) * m.stepX);
    const float y0 = float(int64_t(image / uint32_t(m.perRow)) * m.stepY);
    Tile_SourceCorners(cell, x0, y0, x0 + float(m.tw), y0 + float(m.th), q.sx, q.sy);
    return q;
}

enum class Lookup { FOUND, ABSENT, NO_TILE_SET };

Lookup FindTileMap(int element, TileMap* m)
{
    CRoom* room = Layer_GetTargetRoom();
    CLayerElement* e = room ? Layers_FindElement(room, element, nullptr) : nullptr;
    if (!e || e->kind != LAYER_ELEMENT_TILEMAP || !e->layer) return Lookup::ABSENT;
    auto* t = static_cast<CLayerTilemapElement*>(e);
    // Cells still packed in the game file are unpacked first.
    if (!Tilemap_OwnCells(t) || !t->cells || t->width <= 0 || t->height <= 0) return Lookup::ABSENT;
    const CBackground* set = Backgrounds_Get(t->tileSet);
    if (!set) return Lookup::NO_TILE_SET;
    const SpriteMask* image = InstanceGeometry_Sprite(t->collisionMask != -1 ? t->collisionMask : set->spriteIndex);
    if (!image || image->frameCount <= 0) return Lookup::ABSENT;
    m->stepX = set->tileWidth + set->tileHorizontalSeparator;
    m->stepY = set->tileHeight + set->tileVerticalSeparator;
    // A set without a tile size, or an image narrower than one tile, has no
    // tile to meet.
    if (set->tileWidth <= 0 || set->tileHeight <= 0 || m->stepX <= 0 || m->stepY <= 0) return Lookup::ABSENT;
    m->perRow = image->width / m->stepX;
    if (m->perRow <= 0) return Lookup::ABSENT;
    m->t = t;
    m->set = set;
    m->image = image;
    m->precise = image->collisionMode == SPRITE_COLLISION_PRECISE;
    m->X = double(t->layer->x + t->x);
    m->Y = double(t->layer->y + t->y);
    m->tw = set->tileWidth;
    m->th = set->tileHeight;
    m->cellMask = t->tileMask & g_Layers.tileMask;
    // A frame outside the animation (or not a number) resolves no tile.
    const float f = t->animationFrame;
    m->frame = f >= 0 && f < float(set->frameCount) ? int64_t(f) : -1;
    return Lookup::FOUND;
}

// The tile map, or null; a missing tile set raises "<name>() - could not
// find tileset for this map".
bool Resolve(int element, const char* name, TileMap* m)
{
    const Lookup found = FindTileMap(element, m);
    if (found == Lookup::NO_TILE_SET) Error_Raise("%s() - could not find tileset for this map", name);
    return found == Lookup::FOUND;
}

// Whether the image's mask is set at image pixel (u, v); an image without a
// mask is set everywhere.
bool ImageSolid(const TileMap& m, double u, double v)
{
    if (!m.precise || !SpriteMask_Frame(m.image, 0)) return true;
    return SpriteMask_Probe(m.image, 0, int(std::floor(u)), int(std::floor(v)));
}

// The image point shown at room point (px, py) of the cell.
void MapIntoImage(const CellQuad& q, double px, double py, double* u, double* v)
{
    const double fx = (px - q.left) / (q.right - q.left), fy = (py - q.top) / (q.bottom - q.top);
    *u = q.sx[0] + fx * (q.sx[1] - q.sx[0]) + fy * (q.sx[3] - q.sx[0]);
    *v = q.sy[0] + fx * (q.sy[1] - q.sy[0]) + fy * (q.sy[3] - q.sy[0]);
}

void SourceBounds(const CellQuad& q, double* minU, double* maxU, double* minV, double* maxV)
{
    *minU = std::min({q.sx[0], q.sx[1], q.sx[2]});
    *maxU = std::max({q.sx[0], q.sx[1], q.sx[2]});
    *minV = std::min({q.sy[0], q.sy[1], q.sy[2]});
    *maxV = std::max({q.sy[0], q.sy[1], q.sy[2]});
}

// Whether the tile's mask is set at room point (px, py) of the cell.
bool TileSolidAt(const TileMap& m, const CellQuad& q, double px, double py)
{
    double u, v, minU, maxU, minV, maxV;
    MapIntoImage(q, px, py, &u, &v);
    SourceBounds(q, &minU, &maxU, &minV, &maxV);
    if (!(u >= minU && u < maxU && v >= minV && v < maxV)) return false;
    return ImageSolid(m, u, v);
}

// Visits the pixel centres of the part of the rectangle (l, t)-(r, b) that
// lies in the cell, up to the ceiling of its right and bottom (inclusive
// with through); stops at the first hit.
template <class F>
bool ForCentres(const CellQuad& q, double l, double t, double r, double b, bool through, F&& hit)
{
    const double x0 = std::floor(std::max(l, q.left)) + 0.5, y0 = std::floor(std::max(t, q.top)) + 0.5;
    const double xe = std::ceil(std::min(r, q.right)), ye = std::ceil(std::min(b, q.bottom));
    for (double y = y0; through ? y <= ye : y < ye; y += 1)
        for (double x = x0; through ? x <= xe : x < xe; x += 1)
            if (hit(x, y)) return true;
    return false;
}

bool InEllipse(double x, double y, double cx, double cy, double rx, double ry)
{
    const double ex = (x - cx) / rx, ey = (y - cy) / ry;
    return ex * ex + ey * ey <= 1;
}

// The cells of the map under the box (x1, y1)-(x2, y2), columns outermost;
// a box touching a cell's left or top edge includes it.
template <class F>
bool ForCellsUnder(const TileMap& m, double x1, double y1, double x2, double y2, F&& test)
{
    double a = (x1 - m.X) / m.tw, b = (x2 - m.X) / m.tw, ra = (y1 - m.Y) / m.th, rb = (y2 - m.Y) / m.th;
    if (a > b) std::swap(a, b);
    if (ra > rb) std::swap(ra, rb);
    // Whole cells first, then clipped to the map: a box whose far edge lies
    // past the last cell still meets that cell.
    const double c0 = std::max(std::floor(a), 0.0), c1 = std::min(std::floor(b), double(m.t->width - 1));
    const double r0 = std::max(std::floor(ra), 0.0), r1 = std::min(std::floor(rb), double(m.t->height - 1));
    if (!(c0 <= c1 && r0 <= r1)) return false;
    for (int64_t c = int64_t(c0); c <= int64_t(c1); ++c)
        for (int64_t r = int64_t(r0); r <= int64_t(r1); ++r) {
            uint32_t cell;
            const uint32_t image = m.Image(c, r, &cell);
            if (image && test(c, r, image, cell)) return true;
        }
    return false;
}

bool AnyNaN(double a, double b, double c, double d) { return std::isnan(a) || std::isnan(b) || std::isnan(c) || std::isnan(d); }

} // namespace

bool Tilemap_CollideRectangle(float x1, float y1, float x2, float y2, bool precise, int element)
{
    TileMap m;
    if (!Resolve(element, "Tilemap_CollisionRect", &m) || AnyNaN(x1, y1, x2, y2)) return false;
    const double minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
    return ForCellsUnder(m, x1, y1, x2, y2, [&](int64_t c, int64_t r, uint32_t image, uint32_t cell) {
        if (!precise || !m.precise) return true;
        const CellQuad q = MakeQuad(m, c, r, image, cell);
        if (!(minX < q.right && q.left <= maxX && minY < q.bottom && q.top <= maxY)) return false;
        return ForCentres(q, minX, minY, maxX, maxY, false, [&](double px, double py) { return TileSolidAt(m, q, px, py); });
    });
}

bool Tilemap_CollideEllipse(float x1, float y1, float x2, float y2, bool precise, int element)
{
    TileMap m;
    if (!Resolve(element, "Tilemap_CollisionRect", &m) || AnyNaN(x1, y1, x2, y2)) return false;
    // The ellipse inscribed in the box, whichever way its corners are given.
    const double minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
    const double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2, rx = (maxX - minX) / 2, ry = (maxY - minY) / 2;
    return ForCellsUnder(m, x1, y1, x2, y2, [&](int64_t c, int64_t r, uint32_t image, uint32_t cell) {
        const CellQuad q = MakeQuad(m, c, r, image, cell);
        if (precise && m.precise) {
            if (!(minX < q.right && q.left <= maxX && minY < q.bottom && q.top <= maxY)) return false;
            return ForCentres(q, minX, minY, maxX, maxY, true, [&](double px, double py) {
                return InEllipse(px, py, cx, cy, rx, ry) && TileSolidAt(m, q, px, py);
            });
        }
        // Whole points of the cell: from floor (one more below 0) to the ceiling.
        auto start = [](double v) { return std::trunc(std::floor(v) + 0.5); };
        const double xe = std::ceil(std::min(maxX, q.right)), ye = std::ceil(std::min(maxY, q.bottom));
        for (double x = start(std::max(minX, q.left)); x <= xe; x += 1)
            for (double y = start(std::max(minY, q.top)); y <= ye; y += 1)
                if (InEllipse(x, y, cx, cy, rx, ry)) return true;
        return false;
    });
}

namespace {

// The line (x1 <= x2) against the cell rectangle, without a mask.
bool LineMeetsCell(const CellQuad& q, double x1, double y1, double x2, double y2)
{
    const double dx = x2 - x1, dy = y2 - y1;
    if (dx == 0 && dy == 0) return q.left <= x1 && x1 < q.right && q.top <= y2 && y2 < q.bottom;
    if (std::fabs(dx) >= std::fabs(dy)) {
        const double x0 = std::trunc(std::max(q.left, x1)), xe = std::trunc(std::min(q.right, x2));
        double y = (x0 - x1) / dx * dy + y1;
        for (double n = x0; n <= xe; n += 1, y += dy / dx)
            if (q.left <= x0 && x0 <= q.right && q.top <= y && y <= q.bottom) return true;
        return false;
    }
    if (y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const double y0 = std::trunc(std::max(q.top, y1)), ye = std::trunc(std::min(q.bottom, y2));
    const double step = (x2 - x1) / (y2 - y1);
    double x = (y0 - y1) / (y2 - y1) * (x2 - x1) + x1;
    for (double n = y0; n <= ye; n += 1, x += step)
        if (q.left <= x && x <= q.right && q.top <= y0 && y0 <= q.bottom) return true;
    return false;
}

// The tile's mask along the line (x1 <= x2) clipped to the cell.
bool LineMeetsMask(const TileMap& m, const CellQuad& q, double x1, double y1, double x2, double y2)
{
    double minU, maxU, minV, maxV;
    SourceBounds(q, &minU, &maxU, &minV, &maxV);
    // The image pixel shown at a room point, kept inside the tile's region.
    auto solid = [&](double px, double py) {
        double u, v;
        MapIntoImage(q, px, py, &u, &v);
        if (!(u >= minU && u <= maxU && v >= minV && v <= maxV)) return false;
        double iu = std::trunc(u), iv = std::trunc(v);
        if (iu == std::trunc(maxU)) iu -= 1;
        if (iv == std::trunc(maxV)) iv -= 1;
        return ImageSolid(m, iu, iv);
    };
    const double dx = x2 - x1, dy = y2 - y1;
    if (dx == 0 && dy == 0) return solid(x1, y1);
    if (std::fabs(dx) >= std::fabs(dy)) {
        const double xe = std::trunc(std::min(q.right, x2));
        for (double x = std::trunc(std::max(q.left, x1)); x <= xe; x += 1)
            if (solid(x, y1 + (x - x1) * dy / dx)) return true;
        return false;
    }
    if (y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const double ye = std::min(q.bottom, y2);
    for (double y = std::max(q.top, y1); y <= ye; y += 1)
        if (solid(x1 + (y - y1) * dx / dy, y)) return true;
    return false;
}

} // namespace

bool Tilemap_CollideLine(float fx1, float fy1, float fx2, float fy2, bool precise, int element)
{
    TileMap m;
    if (!Resolve(element, "Tilemap_CollisionLine", &m) || AnyNaN(fx1, fy1, fx2, fy2)) return false;
    double x1 = fx1, y1 = fy1, x2 = fx2, y2 = fy2;
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    return ForCellsUnder(m, x1, y1, x2, y2, [&](int64_t c, int64_t r, uint32_t image, uint32_t cell) {
        const CellQuad q = MakeQuad(m, c, r, image, cell);
        if (!precise || !m.precise) return LineMeetsCell(q, x1, y1, x2, y2);
        if (!(q.right > x1 && q.left <= x2 && q.bottom > std::min(y1, y2) && q.top <= std::max(y1, y2)))
            return false;
        double cx1 = x1, cy1 = y1, cx2 = x2, cy2 = y2;
        if (x1 != x2) {
            const double slope = (y2 - y1) / (x2 - x1);
            if (cx1 < q.left) {
                cy1 = y1 + (q.left - x1) * slope;
                cx1 = q.left;
            }
            if (cx2 > q.right) {
                cy2 = y1 + (q.right - x1) * slope;
                cx2 = q.right;
            }
            if ((cy1 < q.top && cy2 < q.top) || (cy1 >= q.bottom && cy2 >= q.bottom)) return false;
        }
        return LineMeetsMask(m, q, cx1, cy1, cx2, cy2);
    });
}

bool Tilemap_CollidePoint(float x, float y, int element)
{
    TileMap m;
    if (!Resolve(element, "Tilemap_PointPlace", &m)) return false;
    const double fx = (double(x) - m.X) / m.tw, fy = (double(y) - m.Y) / m.th;
    if (!(fx >= 0 && fx < m.t->width && fy >= 0 && fy < m.t->height)) return false;
    const int64_t c = int64_t(fx), r = int64_t(fy);
    uint32_t cell;
    const uint32_t image = m.Image(c, r, &cell);
    if (!image) return false;
    if (!m.precise) return true;
    const CellQuad q = MakeQuad(m, c, r, image, cell);
    const double fu = (double(x) - q.left) / m.tw, fv = (double(y) - q.top) / m.th;
    const double u = std::nearbyint(q.sx[0] + (q.sx[1] - q.sx[0]) * fu + (q.sx[3] - q.sx[0]) * fv);
    const double v = std::nearbyint(q.sy[0] + (q.sy[1] - q.sy[0]) * fu + (q.sy[3] - q.sy[0]) * fv);
    return ImageSolid(m, u, v);
}

bool Tilemap_InstancePlace(CInstance* self, float x, float y, int element)
{
    if (!self) return false;
    ProbeMove move(self, x, y, true);
    Instance_RefreshBox(self);
    const SpriteMask* own = Instance_MaskSprite(self);
    if (!own || own->frameCount <= 0) return false;
    TileMap m;
    if (!Resolve(element, "Tilemap_InstancePlace", &m)) return false;
    const double l = self->bboxLeft, t = self->bboxTop, r = self->bboxRight, b = self->bboxBottom;
    if (std::isnan(l) || std::isnan(t) || std::isnan(r) || std::isnan(b)) return false;
    const double mapRight = m.X + double(m.t->width) * m.tw, mapBottom = m.Y + double(m.t->height) * m.th;
    const double c0 = std::max(0.0, std::trunc((std::max(l, m.X) - m.X) / m.tw));
    const double r0 = std::max(0.0, std::trunc((std::max(t, m.Y) - m.Y) / m.th));
    const double ce = std::min((std::min(r, mapRight) - m.X) / m.tw, double(m.t->width - 1));
    const double re = std::min((std::min(b, mapBottom) - m.Y) / m.th, double(m.t->height - 1));
    const bool precise = m.precise || own->collisionMode == SPRITE_COLLISION_PRECISE;
    for (double c = c0; c <= ce; c += 1)
        for (double row = r0; row <= re; row += 1) {
            uint32_t cell;
            const uint32_t image = m.Image(int64_t(c), int64_t(row), &cell);
            if (!image) continue;
            const double tx = m.X + c * m.tw, ty = m.Y + row * m.th;
            if (precise) {
                // A pixel where the instance's mask and the tile's both hold.
                const CellQuad q = MakeQuad(m, int64_t(c), int64_t(row), image, cell);
                if (ForCentres(q, l, t, r, b, false, [&](double px, double py) {
                        return Instance_CollisionPoint(self, px, py, true) && TileSolidAt(m, q, px, py);
                    }))
                    return true;
            } else if (std::floor(std::max(l, tx) + 0.49999) != std::floor(std::min(r, tx + m.tw) + 0.5) &&
                       std::floor(std::max(t, ty) + 0.49999) != std::floor(std::min(b, ty + m.th) + 0.5)) {
                return true;
            }
        }
    return false;
}

// The element's own x and y (without its layer's offsets).
bool Tilemap_Position(int element, float* x, float* y)
{
    CRoom* room = Layer_GetTargetRoom();
    CLayerElement* e = room ? Layers_FindElement(room, element, nullptr) : nullptr;
    if (!e || e->kind != LAYER_ELEMENT_TILEMAP || !e->layer) return false;
    const auto* t = static_cast<const CLayerTilemapElement*>(e);
    if (!t->cells) return false;
    *x = t->x;
    *y = t->y;
    return true;
}
