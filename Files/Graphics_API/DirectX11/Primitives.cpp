// Untextured shapes (lines, triangles, rectangles, ellipses, rounded
// rectangles, health bars) through the vertex batch with the white texture,
// quad corner colours, clears and reading one pixel.
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Host/Host.h"
#include "Files/GameData/GameData.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// Shape functions ask the batch for vertices and write them straight into the memory returned;
// when that is null, the shape is dropped. They share s_p, which holds colour, alpha, depth, the
// pixel offset and the circle tables, so a changed setting reaches shapes drawn afterwards and not
// vertices already written. The round shapes fill the sine and cosine tables on first need.
// Reading a pixel flushes the batch, then decodes the bytes by texture format.
struct PrimitiveState {
    DrawState draw;
    // Added to coordinates as they become vertices. Draw_LineStrip and Draw_TexturedQuad take
    // their coordinates as given and skip it.
    float ox = 1.0f, oy = 1.0f;
    // Segments in a full circle. Draw_SetCirclePrecision keeps it a multiple of four from 4 to 64,
    // which roundRect needs to split the circle into equal quarters.
    int precision = 24;
    // Indices run from 0 to precision inclusive, so 64 segments need 65 entries; the last one
    // repeats the first direction and closes the circle.
    float cosTable[65];
    float sinTable[65];
    bool tables = false;
};
PrimitiveState s_p;

struct V16 {
    float x, y, z;
    uint32_t c;
};
using V24 = TexturedVertex;

void buildTables()
{
    for (int i = 0; i <= s_p.precision; ++i) {
        const double a = 2.0 * 3.14159265358979323846 * i / s_p.precision;
        s_p.cosTable[i] = float(std::cos(a));
        s_p.sinTable[i] = float(std::sin(a));
    }
    s_p.tables = true;
}

// Drops the colour's own top byte: with alpha 128, 0xFF112233 becomes 0x80112233.
uint32_t withAlpha(uint32_t colour) { return (colour & 0xFFFFFF) | (uint32_t(s_p.draw.alpha) << 24); }
bool whole(float v) { return std::floor(v) == v; }

V24* alloc24(int type, int count) { return static_cast<V24*>(Graphics_AllocVerts(type, Graphics_WhiteTexture(), 24, count)); }
V16* alloc16(int type, int count) { return static_cast<V16*>(Graphics_AllocVerts(type, Graphics_WhiteTexture(), 16, count)); }
} // namespace

DrawState& Draw_State() { return s_p.draw; }
void Draw_SetPrimitiveOffset(float x, float y)
{
    s_p.ox = x;
    s_p.oy = y;
}

int Draw_AlphaByte(float alpha)
{
    // NaN fails both tests and stays 0.
    if (!(alpha > 0.0f)) return 0;
    return alpha >= 1.0f ? 255 : int(alpha * 255.0f);
}

uint32_t Draw_ColourWithAlpha(uint32_t colour, float alpha) { return (colour & 0xFFFFFF) | uint32_t(Draw_AlphaByte(alpha)) << 24; }

void Draw_SetColour(uint32_t colour) { s_p.draw.colour = withAlpha(colour); }

void Draw_SetAlpha(int alpha)
{
    // Keeps the low eight bits, so 256 is stored as 0. The alpha must be stored before the next
    // line, because withAlpha reads it.
    s_p.draw.alpha = uint8_t(alpha);
    s_p.draw.colour = withAlpha(s_p.draw.colour);
}

void Draw_Point(float x, float y, uint32_t colour)
{
    V16* v = alloc16(1, 1);
    if (!v) return;
    v[0] = {x + s_p.ox, y + s_p.oy, s_p.draw.depth, withAlpha(colour)};
}

void Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2)
{
    V16* v = alloc16(2, 2);
    if (!v) return;
    v[0] = {x1 + s_p.ox, y1 + s_p.oy, s_p.draw.depth, withAlpha(c1)};
    v[1] = {x2 + s_p.ox, y2 + s_p.oy, s_p.draw.depth, withAlpha(c2)};
}

void Draw_Line(float x1, float y1, float x2, float y2) { Draw_LineColour(x1, y1, x2, y2, s_p.draw.colour, s_p.draw.colour); }

void Draw_LineStrip(const float* xy, int count)
{
    if (count <= 0) return;
    V16* v = alloc16(3, count);
    if (!v) return;
    const float z = s_p.draw.depth;
    for (int k = 0; k < count; ++k) v[k] = {xy[2 * k], xy[2 * k + 1], z, s_p.draw.colour};
}

void Draw_LineWidth(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2)
{
    const float dx = x2 - x1, dy = y2 - y1, d = std::sqrt(dx * dx + dy * dy);
    // A line of no length has no direction, and the divisions by d below would have no meaning.
    if (d == 0.0f) return;
    x1 += s_p.ox, x2 += s_p.ox, y1 += s_p.oy, y2 += s_p.oy;
    // The line's normal, scaled to half the width. From (0,0) to (10,0) with width 4 it is (0,2),
    // so the quad reaches two units to either side.
    const float h = width * 0.5f, nx = -dy * h / d, ny = dx * h / d;
    V16* v = alloc16(4, 6);
    if (!v) return;
    const float z = s_p.draw.depth;
    c1 = withAlpha(c1), c2 = withAlpha(c2);
    v[0] = {x1 + nx, y1 + ny, z, c1};
    v[1] = {x2 + nx, y2 + ny, z, c2};
    v[2] = {x2 - nx, y2 - ny, z, c2};
    v[3] = v[2];
    v[4] = {x1 - nx, y1 - ny, z, c1};
    v[5] = v[0];
}

void Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2, uint32_t c3, bool outline)
{
    const float z = s_p.draw.depth;
    c1 = withAlpha(c1), c2 = withAlpha(c2), c3 = withAlpha(c3);
    x1 += s_p.ox, x2 += s_p.ox, x3 += s_p.ox;
    y1 += s_p.oy, y2 += s_p.oy, y3 += s_p.oy;
    if (outline) {
        V24* v = alloc24(3, 4);
        if (!v) return;
        v[0] = {0, 0, c1, x1, y1, z};
        v[1] = {0, 0, c2, x2, y2, z};
        v[2] = {0, 0, c3, x3, y3, z};
        v[3] = v[0];
    } else {
        V24* v = alloc24(4, 3);
        if (!v) return;
        v[0] = {0, 0, c1, x1, y1, z};
        v[1] = {0, 0, c2, x2, y2, z};
        v[2] = {0, 0, c3, x3, y3, z};
    }
}

void Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline)
{
    const uint32_t c = s_p.draw.colour;
    Draw_TriangleColour(x1, y1, x2, y2, x3, y3, c, c, c, outline);
}

void Draw_Rectangle(float x1, float y1, float x2, float y2, uint32_t tl, uint32_t tr, uint32_t br, uint32_t bl, bool outline)
{
    // The far corner moves before the corners are sorted, so with offset 1 a call from 10 to 20
    // covers 10 to 21.
    x2 += s_p.ox;
    y2 += s_p.oy;
    float left = std::min(x1, x2), right = std::max(x1, x2), top = std::min(y1, y2), bottom = std::max(y1, y2);
    // A right edge on a whole coordinate is pushed out by a hundredth of the offset, so 21 becomes
    // 21.01; an edge with a fraction stays where it is.
    if (whole(right)) right += s_p.ox * 0.01f;
    if (whole(bottom)) bottom += s_p.oy * 0.01f;
    tl = withAlpha(tl), tr = withAlpha(tr), br = withAlpha(br), bl = withAlpha(bl);
    const float z = s_p.draw.depth;
    if (!outline) {
        V24* v = alloc24(4, 6);
        if (!v) return;
        v[0] = {0, 0, tl, left, top, z};
        v[1] = {0, 0, tr, right, top, z};
        v[2] = {0, 0, br, right, bottom, z};
        v[3] = {0, 0, br, right, bottom, z};
        v[4] = {0, 0, bl, left, bottom, z};
        v[5] = {0, 0, tl, left, top, z};
        return;
    }
    // The outline as a closed strip, then its four corners as points: a
    // strip leaves out its last pixel, which the corner points light.
    const V24 corners[4] = {{0, 0, tl, left, top, z}, {0, 0, tr, right, top, z}, {0, 0, br, right, bottom, z}, {0, 0, bl, left, bottom, z}};
    V24* v = alloc24(3, 5);
    if (!v) return;
    std::copy(corners, corners + 4, v);
    v[4] = v[0];
    V24* p = alloc24(1, 4);
    if (!p) return;
    std::copy(corners, corners + 4, p);
}

void Draw_SetCirclePrecision(int n)
{
    // Clearing the two low bits rounds down to a multiple of four, so 30 becomes 28.
    if (n < 4) n = 4;
    else if (n > 64) n = 64;
    else n &= ~3;
    s_p.precision = n;
    buildTables();
}
int Draw_GetCirclePrecision() { return s_p.precision; }

void Draw_Ellipse(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline)
{
    if (!s_p.tables) buildTables();
    // Both sides get the offset, so the centre moves by all of it while the radii do not grow: 0
    // to 10 with offset 1 gives centre 6 and radius 5.
    const float cx = (x1 + s_p.ox + x2 + s_p.ox) / 2, cy = (y1 + s_p.oy + y2 + s_p.oy) / 2;
    const float rx = std::fabs(x1 - x2) / 2, ry = std::fabs(y1 - y2) / 2;
    const int n = s_p.precision;
    const float z = s_p.draw.depth;
    centre = withAlpha(centre), edge = withAlpha(edge);
    if (outline) {
        V16* v = alloc16(3, n + 1);
        if (!v) return;
        for (int i = 0; i <= n; ++i) v[i] = {cx + rx * s_p.cosTable[i], cy + ry * s_p.sinTable[i], z, edge};
        return;
    }
    // A fan written as separate triangles of the centre and two neighbouring edge points. Index i
    // + 1 reaches n in the last one, an entry the tables include.
    V16* v = alloc16(4, 3 * n);
    if (!v) return;
    for (int i = 0; i < n; ++i) {
        v[3 * i] = {cx, cy, z, centre};
        v[3 * i + 1] = {cx + rx * s_p.cosTable[i], cy + ry * s_p.sinTable[i], z, edge};
        v[3 * i + 2] = {cx + rx * s_p.cosTable[i + 1], cy + ry * s_p.sinTable[i + 1], z, edge};
    }
}

namespace {
void roundRect(float left, float top, float right, float bottom, float cw, float ch, uint32_t centre, uint32_t edge, bool outline)
{
    if (!s_p.tables) buildTables();
    left += s_p.ox, right += s_p.ox, top += s_p.oy, bottom += s_p.oy;
    const float w = std::fabs(right - left), h = std::fabs(bottom - top);
    const float cx = (left + right) / 2, cy = (top + bottom) / 2;
    // Cutting the corner to the shape's width keeps hx from going negative. With both corner sizes
    // at their limit, the result is a plain ellipse.
    cw = std::min(cw, w);
    ch = std::min(ch, h);
    const float hx = w / 2 - cw / 2, hy = h / 2 - ch / 2;
    const int n = s_p.precision, q = n / 4;
    std::vector<float> pts;
    pts.reserve(size_t(2 * (n + 5)));
    const float ax[4] = {cx + hx, cx - hx, cx - hx, cx + hx}, ay[4] = {cy + hy, cy + hy, cy - hy, cy - hy};
    // Both ends of a quarter are included, so its last direction returns as the first of the next
    // quarter, around another corner centre. The gap between those two points is a straight side.
    for (int arc = 0; arc < 4; ++arc)
        for (int i = arc * q; i <= (arc + 1) * q; ++i) {
            pts.push_back(ax[arc] + cw / 2 * s_p.cosTable[i]);
            pts.push_back(ay[arc] + ch / 2 * s_p.sinTable[i]);
        }
    pts.push_back(pts[0]);
    pts.push_back(pts[1]);
    // Four quarters of q + 1 points, without the repeated first point. Precision 24 gives 28
    // points, 29 with the closing one, and 84 vertices when filled.
    const int count = n + 4;
    const float z = s_p.draw.depth;
    if (outline) {
        V24* v = alloc24(3, count + 1);
        if (!v) return;
        for (int k = 0; k <= count; ++k) v[k] = {0, 0, edge, pts[size_t(2 * k)], pts[size_t(2 * k + 1)], z};
        return;
    }
    V24* v = alloc24(4, 3 * count);
    if (!v) return;
    for (int k = 0; k < count; ++k) {
        v[3 * k] = {0, 0, centre, cx, cy, z};
        v[3 * k + 1] = {0, 0, edge, pts[size_t(2 * k)], pts[size_t(2 * k + 1)], z};
        v[3 * k + 2] = {0, 0, edge, pts[size_t(2 * k + 2)], pts[size_t(2 * k + 3)], z};
    }
}
} // namespace

void Draw_RoundRectColour(float x1, float y1, float x2, float y2, float cw, float ch, uint32_t centre, uint32_t edge, bool outline)
{
    float left = std::min(x1, x2), right = std::max(x1, x2), top = std::min(y1, y2), bottom = std::max(y1, y2);
    if (whole(right)) right += s_p.ox * 0.01f;
    if (whole(bottom)) bottom += s_p.oy * 0.01f;
    roundRect(left, top, right, bottom, cw, ch, withAlpha(centre), withAlpha(edge), outline);
}

void Draw_RoundRect(float x1, float y1, float x2, float y2, float cw, float ch, bool outline)
{
    Draw_RoundRectColour(x1, y1, x2, y2, cw, ch, s_p.draw.colour, s_p.draw.colour, outline);
}

void Draw_HealthBar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t minColour, uint32_t maxColour, int direction,
                    bool showBack, bool showBorder)
{
    const uint32_t midColour = Colour_Merge(minColour, maxColour, 0.5f);
    if (showBack) {
        Draw_Rectangle(x1, y1, x2, y2, back, back, back, back, false);
        if (showBorder) Draw_Rectangle(x1, y1, x2, y2, 0, 0, 0, 0, true);
    }
    amount = std::clamp(amount, 0.0f, 100.0f);
    // std::clamp passes NaN through, and this test then ends the call. At 0 the back stays and no
    // bar is drawn.
    if (!(amount > 0.0f)) return;
    const float f = amount / 100.0f;
    // One edge moves and the opposite one stays. With x1 0, x2 200 and amount 25, direction 1
    // moves x1 to 150, while the default moves x2 to 50.
    switch (direction) {
    case 1: x1 = x2 - f * (x2 - x1); break;
    case 2: y2 = y1 + f * (y2 - y1); break;
    case 3: y1 = y2 - f * (y2 - y1); break;
    default: x2 = x1 + f * (x2 - x1); break;
    }
    // Two blends meet at midColour: 75 uses factor 0.5 between midColour and maxColour, 25 uses
    // 0.5 between minColour and midColour.
    const uint32_t c = amount > 50 ? Colour_Merge(midColour, maxColour, (amount - 50) / 50) : Colour_Merge(minColour, midColour, amount / 50);
    Draw_Rectangle(x1, y1, x2, y2, c, c, c, c, false);
    if (showBorder) Draw_Rectangle(x1, y1, x2, y2, 0, 0, 0, 0, true);
}

void Graphics_ClearColour(uint32_t colour)
{
    Graphics_Clear(colour | 0xFF000000u, 1.0f, 0, 7);
}

void Graphics_ClearColourAlpha(uint32_t colour, float alpha)
{
    Graphics_Clear(Draw_ColourWithAlpha(colour, alpha), 1.0f, 0, 7);
}

namespace {
float halfToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t exp = (h >> 10) & 0x1F, mant = h & 0x3FF, bits;
    if (exp == 0) {
        if (mant == 0) bits = sign;
        else {
            // A subnormal half has no implicit leading one, but a float can hold it as a normal
            // number. The loop shifts until bit 10 is set and lowers the exponent each time:
            // fraction 1 takes ten shifts, 113 falls to 103, and the value is 2 to the power -24.
            exp = 127 - 15 + 1;
            while (!(mant & 0x400)) {
                mant <<= 1;
                --exp;
            }
            bits = sign | (exp << 23) | ((mant & 0x3FF) << 13);
        }
    } else if (exp == 31) {
        bits = sign | 0x7F800000 | (mant << 13);
    } else {
        bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
} // namespace

// The caller must supply as many bytes as the format reads: sixteen for 15, eight for 14, four for
// 6 and 10, two for 9, 11 and 13, one for 12.
PixelResult Graphics_PixelFromBytes(int format, const uint8_t* b)
{
    PixelResult r;
    switch (format) {
    case 6: r.number = double(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24); break;
    case 9: {
        r.isArray = true;
        r.values[0] = halfToFloat(uint16_t(b[0] | b[1] << 8));
        break;
    }
    case 10: {
        float f;
        std::memcpy(&f, b, 4);
        r.isArray = true;
        r.values[0] = f;
        break;
    }
    case 11: {
        // A4R4G4B4: blue bits 0-3, green 4-7, red 8-11, alpha 12-15.
        const uint32_t v = uint32_t(b[0]) | uint32_t(b[1]) << 8;
        const uint32_t red = (v >> 8) & 0xF, green = (v >> 4) & 0xF, blue = v & 0xF, alpha = (v >> 12) & 0xF;
        // Multiplying by 255 / 15 spreads four bits over a byte, so 15 gives 255 and 8 gives 136.
        // Red lands in the lowest byte.
        r.number = double((red * 255 / 15) | (green * 255 / 15) << 8 | (blue * 255 / 15) << 16 | (alpha * 255 / 15) << 24);
        break;
    }
    case 12: r.number = b[0]; break;
    case 13: r.number = double(uint32_t(b[0]) | uint32_t(b[1]) << 8); break;
    case 14:
        r.isArray = true;
        for (int c = 0; c < 4; ++c) r.values[c] = halfToFloat(uint16_t(b[2 * c] | b[2 * c + 1] << 8));
        break;
    case 15:
        r.isArray = true;
        for (int c = 0; c < 4; ++c) {
            float f;
            std::memcpy(&f, b + 4 * c, 4);
            r.values[c] = f;
        }
        break;
    default: break;
    }
    if (!r.isArray) r.number = double(uint32_t(int64_t(r.number)));
    return r;
}

PixelResult Graphics_GetPixelExt(int x, int y)
{
    // Batched shapes must reach the back buffer before it is read, or the pixel would miss them.
    Graphics_FlushBatch();
    GPUTexture* t = Graphics_BackBuffer();
    PixelResult r;
    uint8_t* block = t ? GPUTexture_ReadPixels(t, x, y, 1, 1) : nullptr;
    if (!block) return r;
    r = Graphics_PixelFromBytes(t->format, block);
    std::free(block);
    return r;
}

void Draw_TexturedQuad(GPUTexture* texture, const float* xy, const float* uv, const uint32_t* colours)
{
    V24* v = static_cast<V24*>(Graphics_AllocQuads(texture, 24, 1));
    if (!v) return;
    const float z = s_p.draw.depth;
    // Colours go in as given, without the shared alpha; depth still comes from the shared state.
    for (int k = 0; k < 4; ++k) v[k] = {uv[2 * k], uv[2 * k + 1], colours[k], xy[2 * k], xy[2 * k + 1], z};
}

namespace {
void fillRectangle(float x1, float y1, float x2, float y2, uint32_t colour) { Draw_Rectangle(x1, y1, x2, y2, colour, colour, colour, colour, false); }
} // namespace

void Draw_RegisterAssetHooks()
{
    // Static, so the pointer handed over stays valid after this function returns.
    static const AssetDrawHooks hooks = {Draw_LineStrip, fillRectangle};
    Assets_SetDrawHooks(&hooks);
}
