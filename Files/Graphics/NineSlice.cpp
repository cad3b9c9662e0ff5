// Nine-slice drawing: four border widths cut a frame into a 3 x 3 grid; the
// corners keep their pixel size, the edges and the centre are stretched,
// repeated, mirrored, placed once or hidden over what is left of the target
// size. All-stretch slices write their 54 vertices straight into the batch;
// the other modes build triangles once per size, frame and sprite and only
// place them on later draws.
//
// The settings are a script-visible struct: its six properties are accessors
// of one shared class prototype, built on first need.
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// The element index a property accessor is called with when the whole
// property is read or written.
constexpr int64_t kNoIndex = INT32_MIN;
constexpr int32_t kTileModeCount = 5;

// The class prototype of every nine-slice. The root set keeps it; it dies
// with the object layer (game end, tests), after which the root set no
// longer holds it and the next nine-slice builds a new one.
CScriptObject* s_prototype = nullptr;

NineSlice* SliceOf(CInstance* self)
{
    CScriptObject* o = reinterpret_cast<CScriptObject*>(self);
    // The accessors live on the class prototype; a struct given that
    // prototype by a script is no nine-slice.
    return o && o->m_kind == OBJKIND_NINESLICE ? static_cast<NineSlice*>(o) : nullptr;
}

int64_t IndexOf(RValue* index) { return index ? RValue_ToInt64(index) : kNoIndex; }

// The borders and the enabled flag are no arrays.
bool RefuseIndex(int64_t index)
{
    if (index == kNoIndex) return false;
    Error_Raise("trying to index a property which is not an array");
    return true;
}

template <int32_t NineSlice::*Field>
void GetBorder(RValue& result, CInstance* self, CInstance*, int, RValue** args)
{
    const NineSlice* n = SliceOf(self);
    result = RValue_Undefined();
    if (!n || RefuseIndex(IndexOf(args[0]))) return;
    result = RValue_Number(double(n->*Field));
}

template <int32_t NineSlice::*Field>
void SetBorder(RValue&, CInstance* self, CInstance*, int, RValue** args)
{
    NineSlice* n = SliceOf(self);
    if (!n || RefuseIndex(IndexOf(args[1]))) return;
    n->*Field = RValue_ToInt32(args[0]);
    n->geometry.dirty = true;
    Sprites_NineSliceChanged(n);
}

void GetEnabled(RValue& result, CInstance* self, CInstance*, int, RValue** args)
{
    const NineSlice* n = SliceOf(self);
    result = RValue_Undefined();
    if (!n || RefuseIndex(IndexOf(args[0]))) return;
    result = RValue_Number(n->enabled ? 1 : 0);
}

// The flag changes what is drawn, not the triangles: the cache stays.
void SetEnabled(RValue&, CInstance* self, CInstance*, int, RValue** args)
{
    NineSlice* n = SliceOf(self);
    if (!n || RefuseIndex(IndexOf(args[1]))) return;
    n->enabled = RValue_ToBool(args[0]);
    Sprites_NineSliceChanged(n);
}

// An element index past the five modes (negative ones included, compared
// as unsigned) is refused.
bool RefuseTileIndex(int64_t index)
{
    if (uint64_t(index) < uint64_t(kTileModeCount)) return false;
    Error_Raise("trying to access index %d from an array with %d elements", int32_t(index), kTileModeCount);
    return true;
}

void GetTileMode(RValue& result, CInstance* self, CInstance*, int, RValue** args)
{
    const NineSlice* n = SliceOf(self);
    result = RValue_Undefined();
    if (!n) return;
    const int64_t index = IndexOf(args[0]);
    if (index != kNoIndex) {
        if (RefuseTileIndex(index)) return;
        result = RValue_Number(double(n->tilemode[index]));
        return;
    }
    // A fresh array each time: changing it changes nothing here.
    RValue_InitArray(&result);
    for (int32_t k = 0; k < kTileModeCount; ++k) {
        RValue mode = RValue_Number(double(n->tilemode[k]));
        RValue_ArraySet(&result, &mode, nullptr, k);
    }
}

// One element is stored as given (an unknown mode draws as a single copy);
// a whole array is checked and its unknown modes become stretch.
void SetTileMode(RValue&, CInstance* self, CInstance*, int, RValue** args)
{
    NineSlice* n = SliceOf(self);
    if (!n) return;
    const int64_t index = IndexOf(args[1]);
    if (index != kNoIndex) {
        if (RefuseTileIndex(index)) return;
        n->tilemode[index] = RValue_ToInt32(args[0]);
        n->geometry.dirty = true;   // the collision side does not read the modes
        return;
    }
    const RValue* value = args[0];
    if (value->Kind() != VALUE_ARRAY || !value->arr) return;
    const ScriptArray* a = value->arr;
    if (a->length > 0 && !a->elements) {
        Error_Raise("Invalid array passed to tilemode property");
        return;
    }
    if (a->length < kTileModeCount) {
        Error_Raise("Array passed to tilemode property is too small - should have %d elements", kTileModeCount);
        return;
    }
    // The cache goes first: a conversion that raises leaves the modes
    // stored before it in place.
    n->geometry.dirty = true;
    for (int32_t k = 0; k < kTileModeCount; ++k) {
        int32_t mode = RValue_ToInt32(&a->elements[k]);
        if (uint32_t(mode) > uint32_t(NINESLICE_HIDDEN)) {
            DebugConsole.Output("Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n", mode);
            mode = NINESLICE_STRETCH;
        }
        n->tilemode[k] = mode;
    }
}

const NativeStructMember kProperties[] = {
    {"left", GetBorder<&NineSlice::left>, SetBorder<&NineSlice::left>},
    {"top", GetBorder<&NineSlice::top>, SetBorder<&NineSlice::top>},
    {"right", GetBorder<&NineSlice::right>, SetBorder<&NineSlice::right>},
    {"bottom", GetBorder<&NineSlice::bottom>, SetBorder<&NineSlice::bottom>},
    {"enabled", GetEnabled, SetEnabled},
    {"tilemode", GetTileMode, SetTileMode},
};

} // namespace

NineSlice::NineSlice()
{
    InitAllocated(0, VALUE_UNSET, OBJKIND_NINESLICE);
    if (m_tableIndex < 0) return;   // the table could not grow: NineSlice_Create lets it go
    // A prototype cache the root set no longer holds died with the object
    // layer; a rooted object at the same address is ours only by its name.
    if (s_prototype && !(GCRoots_Contains(s_prototype) && s_prototype->m_kind == OBJKIND_PROTOTYPE &&
                         s_prototype->m_className && std::strcmp(s_prototype->m_className, "NineSlicePrototype") == 0))
        s_prototype = nullptr;
    NativeStructSetup(this, &s_prototype, "NineSlice", "NineSlicePrototype", kProperties,
                      int(sizeof kProperties / sizeof kProperties[0]));
}

NineSlice::~NineSlice() { geometry.Release(); }

void NineSlice::Free(bool keepSmallMap)
{
    Sprites_ForgetNineSlice(this);
    FreeVariables(keepSmallMap, nullptr);
    delete this;
}

// Only a slice no sprite holds is found dead by a collection, so the free
// thread has no sprite to tell.
void NineSlice::ThreadFree(bool keepSmallMap, GCFreeBatch* batch)
{
    FreeVariables(keepSmallMap, batch);
    delete this;
}

NineSlice* NineSlice_Create()
{
    NineSlice* n = new NineSlice();
    if (n->m_tableIndex < 0) {
        delete n;
        return nullptr;
    }
    return n;
}

NineSlice* NineSlice_FromValue(const RValue* value)
{
    if (!value || value->Kind() != VALUE_OBJECT || !value->obj || value->obj->m_kind != OBJKIND_NINESLICE) return nullptr;
    return static_cast<NineSlice*>(value->obj);
}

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

float U(const SliceSource& src, float s) { return (src.px * src.kx + s) / (float(src.texture->width) * src.kx); }
float V(const SliceSource& src, float t) { return (src.py * src.ky + t) / (float(src.texture->height) * src.ky); }

// One cell or tile: corners (x0, y0) .. (x1, y1) relative to the area, with
// their texture coordinates, as two triangles; positions take the signs.
void AddQuad(NineSliceGeometry& g, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, float signX,
             float signY)
{
    const bool oneMirrored = (signX < 0) != (signY < 0);
    static const int kSame[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 1}};
    static const int kMirrored[6][2] = {{0, 1}, {1, 0}, {0, 0}, {1, 1}, {1, 0}, {0, 1}};
    const int(*order)[2] = oneMirrored ? kMirrored : kSame;
    for (int k = 0; k < 6; ++k) {
        const bool right = order[k][0] != 0, lower = order[k][1] != 0;
        g.positions.push_back((right ? x1 : x0) * signX);
        g.positions.push_back((lower ? y1 : y0) * signY);
        g.uvs.push_back(right ? u1 : u0);
        g.uvs.push_back(lower ? v1 : v0);
    }
}

// The visible part [e0, e1] of a tile of size `size` along one axis whose
// frame-space source is [s0, s1], given the crop (offset o, size c); the
// source comes back crop-relative. False when nothing of it is held.
bool TileSpan(float& s0, float& s1, float o, float c, float size, float& e0, float& e1)
{
    e0 = s0 < o ? o - s0 : 0;
    if (e0 >= size) return false;
    if (s0 < o) s0 = o;
    s0 -= o;
    s1 -= o;
    if (s0 > c) return false;
    if (s1 > c) {
        e1 = e0 + (c - s0) / (s1 - s0) * (size - e0);
        if (e0 >= e1) return false;
        s1 = c;
    } else {
        e1 = size;
    }
    return true;
}

// Tiles along one axis share this: the span of tile k from `start` (the
// area's near edge), the texture range in it, cut at the far edge `end`.
// False when tile k begins at or past the far edge.
bool TileAlong(int k, bool mirrored, float start, float end, float size, float e0, float e1, float tex0, float tex1, float& p0,
               float& p1, float& t0, float& t1)
{
    const float base = start + float(k) * size;
    t0 = mirrored ? tex1 : tex0;
    t1 = mirrored ? tex0 : tex1;
    p0 = base + (mirrored ? size - e1 : e0);
    p1 = base + (mirrored ? size - e0 : e1);
    if (p0 >= end) return false;
    if (p1 > end) {
        t1 = t0 + (t1 - t0) * (end - p0) / (p1 - p0);
        p1 = end;
    }
    return true;
}

// Tiles of one cell at most: a huge area over a one-pixel slice would
// otherwise build triangles without bound.
constexpr int64_t kMaxTilesPerCell = 1 << 16;

void BuildGeometry(const NineSlice& slice, const CSprite* sprite, int32_t f, float width, float height)
{
    NineSliceGeometry& g = slice.geometry;
    g.frame = f;
    g.width = width;
    g.height = height;
    g.spriteIndex = sprite->index;
    g.positions.clear();
    g.uvs.clear();
    g.dirty = false;
    SliceSource src;
    if (!FrameSource(sprite, f, &src)) return;
    const float W = float(sprite->width), H = float(sprite->height);
    const float aw = std::fabs(width), ah = std::fabs(height);
    const float signX = width < 0 ? -1.0f : 1.0f, signY = height < 0 ? -1.0f : 1.0f;
    g.originX = W == 0 ? 0 : aw / W * float(sprite->xOrigin) * signX;
    g.originY = H == 0 ? 0 : ah / H * float(sprite->yOrigin) * signY;
    const SliceAxis cols = Layout(W, float(slice.left), float(slice.right), aw);
    const SliceAxis rows = Layout(H, float(slice.top), float(slice.bottom), ah);
    const float midW = W - float(slice.left) - float(slice.right), midH = H - float(slice.top) - float(slice.bottom);
    const float tx[4] = {0, cols.first, cols.first + midW * cols.scale, cols.first + midW * cols.scale + cols.last};
    const float ty[4] = {0, rows.first, rows.first + midH * rows.scale, rows.first + midH * rows.scale + rows.last};
    const int32_t* m = slice.tilemode;
    const int32_t modes[3][3] = {{NINESLICE_STRETCH, m[1], NINESLICE_STRETCH}, {m[0], m[4], m[2]}, {NINESLICE_STRETCH, m[3], NINESLICE_STRETCH}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int32_t mode = modes[r][c];
            float s0 = cols.source[c], s1 = cols.source[c + 1], t0 = rows.source[r], t1 = rows.source[r + 1];
            float x0 = tx[c], x1 = tx[c + 1], y0 = ty[r], y1 = ty[r + 1];
            if (mode == NINESLICE_HIDDEN || !(s0 < s1) || !(t0 < t1) || src.ox > s1 || src.oy > t1) continue;
            if (mode == NINESLICE_STRETCH) {
                if (src.ox > s0) {
                    x0 += (src.ox - s0) / (s1 - s0) * (x1 - x0);
                    if (x1 <= x0) continue;
                    s0 = src.ox;
                }
                if (src.oy > t0) {
                    y0 += (src.oy - t0) / (t1 - t0) * (y1 - y0);
                    if (y1 <= y0) continue;
                    t0 = src.oy;
                }
                s0 -= src.ox;
                if (s0 > src.cw) continue;
                t0 -= src.oy;
                if (t0 > src.ch) continue;
                s1 -= src.ox;
                if (s1 > src.cw) {
                    x1 = x0 + (src.cw - s0) / (s1 - s0) * (x1 - x0);
                    if (x1 <= x0) continue;
                    s1 = src.cw;
                }
                t1 -= src.oy;
                if (t1 > src.ch) {
                    y1 = y0 + (src.ch - t0) / (t1 - t0) * (y1 - y0);
                    if (y1 <= y0) continue;
                    t1 = src.ch;
                }
                AddQuad(g, x0, y0, x1, y1, U(src, s0), V(src, t0), U(src, s1), V(src, t1), signX, signY);
                continue;
            }
            const float sw = s1 - s0, sh = t1 - t0;
            int64_t n = 1, rowsOfTiles = 1;
            if (mode == NINESLICE_REPEAT || mode == NINESLICE_MIRROR) {
                const double across = std::ceil(double(x1 - x0) / sw), down = std::ceil(double(y1 - y0) / sh);
                n = across > 0 ? int64_t(std::fmin(across, double(kMaxTilesPerCell))) : 0;
                rowsOfTiles = down > 0 ? int64_t(std::fmin(down, double(kMaxTilesPerCell))) : 0;
                if (n * rowsOfTiles > kMaxTilesPerCell) rowsOfTiles = kMaxTilesPerCell / (n > 0 ? n : 1);
            }
            float e0, e1, f0, f1;
            if (!TileSpan(s0, s1, src.ox, src.cw, sw, e0, e1) || !TileSpan(t0, t1, src.oy, src.ch, sh, f0, f1)) continue;
            const bool mirror = mode == NINESLICE_MIRROR;
            for (int64_t j = 0; j < rowsOfTiles; ++j) {
                float top, bottom, va, vb;
                if (!TileAlong(int(j), mirror && (j & 1), y0, y1, sh, f0, f1, V(src, t0), V(src, t1), top, bottom, va, vb)) break;
                for (int64_t k = 0; k < n; ++k) {
                    float left, right, ua, ub;
                    if (!TileAlong(int(k), mirror && (k & 1), x0, x1, sw, e0, e1, U(src, s0), U(src, s1), left, right, ua, ub)) break;
                    AddQuad(g, left, top, right, bottom, ua, va, ub, vb, signX, signY);
                }
            }
        }
}

// The cached triangles placed at (x, y), turned, in one colour at the draw
// depth; in reservations of at most 16383 vertices.
void DrawGeometry(const NineSlice& slice, const CSprite* sprite, float x, float y, float angle, uint32_t colour, float alpha,
                  bool ignoreOrigin)
{
    const NineSliceGeometry& g = slice.geometry;
    SliceSource src;
    if (g.Count() == 0 || !FrameSource(sprite, g.frame, &src)) return;
    const float ox = ignoreOrigin ? 0 : g.originX, oy = ignoreOrigin ? 0 : g.originY;
    const float rad = angle * 0.017453292f, cs = std::cos(rad), sn = std::sin(rad);
    const uint32_t word = Draw_ColourWithAlpha(colour, alpha);
    const float z = Draw_State().depth;
    const int32_t total = g.Count();
    for (int32_t at = 0; at < total;) {
        const int32_t n = std::min(total - at, 16383);
        TexturedVertex* out = static_cast<TexturedVertex*>(Graphics_AllocVerts(4, src.texture, 24, n));
        if (!out) return;
        for (int32_t i = at; i < at + n; ++i) {
            const float px = g.positions[size_t(2 * i)] - ox, py = g.positions[size_t(2 * i + 1)] - oy;
            const float sx = angle == 0 ? px + x : px * cs + py * sn + x;
            const float sy = angle == 0 ? py + y : -px * sn + py * cs + y;
            *out++ = TexturedVertex{g.uvs[size_t(2 * i)], g.uvs[size_t(2 * i + 1)], word, sx, sy, z};
        }
        at += n;
    }
}

} // namespace

void NineSlice_Draw(const NineSlice& slice, const CSprite* sprite, int32_t frame, float x, float y, float width, float height,
                    float angle, uint32_t colour, float alpha, bool ignoreOrigin)
{
    if (!sprite || sprite->kind != SPRITE_KIND_BITMAP || sprite->numFrames <= 0) return;
    int32_t f = frame % sprite->numFrames;
    if (f < 0) f += sprite->numFrames;
    bool allStretch = true;
    for (int k = 0; k < 5; ++k) allStretch = allStretch && slice.tilemode[k] == NINESLICE_STRETCH;
    if (!allStretch) {
        // Tiled slices: built once per size, frame and sprite (a NaN size
        // never matches, so it rebuilds).
        const NineSliceGeometry& g = slice.geometry;
        if (g.dirty || !(g.width == width) || !(g.height == height) || g.frame != f || g.spriteIndex != sprite->index)
            BuildGeometry(slice, sprite, f, width, height);
        DrawGeometry(slice, sprite, x, y, angle, colour, alpha, ignoreOrigin);
        return;
    }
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
