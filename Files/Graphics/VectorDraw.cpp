// Vector shapes into triangles: each mesh's points transformed once into
// scratch, the fringe quads along its outline fading to alpha 0, the colour
// transform, texture coordinates of gradient and bitmap fills, and vertices
// written into the batch in runs that never exceed 16,383 vertices. Then the
// frame draws of both forms: the SWF display list with its clip layers in the
// stencil buffer, the SVG frame's one shape, the fringe width that makes the
// band a fixed number of screen pixels wide, and tiling.
#include "Files/Graphics/Vector.h"
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

// Applies a first and b second, so chains read from left to right. Each map holds x' = w0·x + w1·y
// + w2 and y' = w3·x + w4·y + w5. Swapping the arguments changes the result: moving by -10 and
// then scaling by 2 gives w[2] = 2 × -10 = -20, which sends 10 to 0, while scaling first would
// send it to 10.
VectorAffine VectorAffine_Then(const VectorAffine& a, const VectorAffine& b)
{
    VectorAffine r;
    r.w[0] = b.w[0] * a.w[0] + b.w[1] * a.w[3];
    r.w[1] = b.w[0] * a.w[1] + b.w[1] * a.w[4];
    r.w[2] = b.w[0] * a.w[2] + b.w[1] * a.w[5] + b.w[2];
    r.w[3] = b.w[3] * a.w[0] + b.w[4] * a.w[3];
    r.w[4] = b.w[3] * a.w[1] + b.w[4] * a.w[4];
    r.w[5] = b.w[3] * a.w[2] + b.w[4] * a.w[5] + b.w[5];
    return r;
}

namespace {

// Mesh indices are 16 bits wide, so 65,536 points cover every value an index can take.
constexpr uint32_t kScratch = 65536;
// Runs are counted in whole edges, so no quad is split between two allocations. One edge more
// would make 2,731 × 6 = 16,386 vertices, past the batch's limit.
constexpr int kFringeRun = 2730;     // edges: 16,380 vertices
constexpr int kTriangleRun = 5461;   // triangles: 16,383 vertices

// Anti-aliasing of the two forms: fringes on or off and their width in pixels (0..1).
struct VectorDrawSettings {
    bool swfAAEnabled = false;
    float swfAALevel = 1;
    bool svgAAEnabled = false;
    float svgAALevel = 1;
};

// Scratch shared by every mesh drawn through the batch. Its contents last until the next mesh or
// line part overwrites them, so vertices must be written out before the next Transform call.
struct VectorState {
    VectorDrawSettings settings;
    // Transformed points and fringe points, and the colours of the mesh in hand.
    std::vector<float> points, fringe;
    // Colours with the transform applied: inner for the outline and the area within it, outer the
    // same colours with alpha 0 for the far side of the fringe.
    std::vector<uint32_t> inner, outer;
};
VectorState s_v;

// The untextured vertex, exactly 16 bytes. The batch memory is cast to it and the buffer build
// copies it byte for byte, so field order and size must agree with the stride of 16 passed along
// with it.
struct V16 {
    float x, y, z;
    uint32_t c;
};

int32_t Clamp255(int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, 255)); }

// Effective multipliers: ((blend byte + 1) x multiplier) >> 8 per channel.
void Effective(uint32_t blend, const int32_t m[4], int64_t out[4])
{
    // A blend byte of 255 with a multiplier of 256 gives 256 × 256 >> 8 = 256, which leaves a
    // channel unchanged; a blend byte of 128 gives 129, about half. The product is formed in 64
    // bits, so a large multiplier does not overflow. Channel 3 is the top byte, the alpha.
    for (int k = 0; k < 4; ++k) out[k] = (int64_t((blend >> (8 * k)) & 0xFF) + 1) * m[k] >> 8;
}

// Scales each channel by its effective multiplier, adds the add term and clamps last, so a sum
// outside 0..255 saturates and does not spill into the next channel. With a multiplier of 129 and
// an add term of 10, a channel of 200 becomes 10 + 25,800 / 256 = 110.
uint32_t InnerColour(uint32_t c, const int64_t mp[4], const int32_t a[4])
{
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) out |= uint32_t(Clamp255(a[k] + int64_t((c >> (8 * k)) & 0xFF) * mp[k] / 256)) << (8 * k);
    return out;
}

// The vertex colour of textured fills, where no fill colour exists to transform. The multiplier
// itself serves as the channel value: an unchanged channel has 256, which clamps to 255.
uint32_t Tint(const int64_t mp[4], const int32_t a[4])
{
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) out |= uint32_t(Clamp255(mp[k] + a[k])) << (8 * k);
    return out;
}

// Where a vertex of a run comes from: its position, its colour and (for
// 24-byte vertices) its texture coordinates.
struct Vertex {
    float x, y, u, v;
    uint32_t c;
};

// Vertices into the batch as triangle lists: 24-byte vertices on `texture`
// when it is set, else 16-byte ones.
class Runs {
public:
    // Whether a texture is given fixes the vertex size for the whole object: the allocation, the
    // stride and the layout in Write all test the same pointer, so they cannot disagree.
    Runs(GPUTexture* texture, float z) : texture_(texture), z_(z) {}
    // Two triangles per edge (i0, i1): (inner i0, inner i1, outer i0) and
    // (outer i0, inner i1, outer i1).
    template <typename F> int Fringe(const std::vector<uint16_t>& edges, F vertex)
    {
        // Edges are index pairs, and an odd index left at the end is ignored. The callback takes
        // an index and a flag, true for the far side of the fringe. The result is the number of
        // triangles written, two per edge.
        const int count = int(edges.size() / 2);
        for (int start = 0; start < count; start += kFringeRun) {
            const int n = std::min(kFringeRun, count - start);
            void* out = Graphics_AllocVerts(4, texture_, texture_ ? 24 : 16, 6 * n);
            // When the batch gives no memory the draw stops here, and the count covers just the
            // earlier runs, which stay in the batch.
            if (!out) return start * 2;
            for (int e = 0; e < n; ++e) {
                const uint16_t i0 = edges[size_t(2 * (start + e))], i1 = edges[size_t(2 * (start + e) + 1)];
                const Vertex a = vertex(i0, false), b = vertex(i1, false), c = vertex(i0, true), d = vertex(i1, true);
                // The edge's two near points and two far points make the quad; b and c, the shared
                // diagonal, appear in both triangles.
                const Vertex quad[6] = {a, b, c, c, b, d};
                Write(out, 6 * e, quad, 6);
            }
        }
        return count * 2;
    }
    // Works as Fringe does, with whole triangles per run and three indices for each. The callback
    // is asked for near points only, as the area inside the outline has no faded side.
    template <typename F> int Triangles(const std::vector<uint16_t>& indices, F vertex)
    {
        const int count = int(indices.size() / 3);
        for (int start = 0; start < count; start += kTriangleRun) {
            const int n = std::min(kTriangleRun, count - start);
            void* out = Graphics_AllocVerts(4, texture_, texture_ ? 24 : 16, 3 * n);
            if (!out) return start;
            for (int t = 0; t < 3 * n; ++t) {
                const Vertex v = vertex(indices[size_t(3 * start + t)], false);
                Write(out, t, &v, 1);
            }
        }
        return count;
    }

private:
    void Write(void* out, int at, const Vertex* v, int n)
    {
        for (int i = 0; i < n; ++i) {
            // The two layouts order their fields differently: the textured vertex begins with its
            // coordinates and colour, the plain one with its position. The depth is the same for
            // all vertices of the object.
            if (texture_) static_cast<TexturedVertex*>(out)[at + i] = {v[i].u, v[i].v, v[i].c, v[i].x, v[i].y, z_};
            else static_cast<V16*>(out)[at + i] = {v[i].x, v[i].y, z_, v[i].c};
        }
    }
    GPUTexture* texture_;
    float z_;
};

// points (pairs) through the map into out; fringe points of the offsets
// through L (the map's linear part times the fringe width).
void Transform(const std::vector<float>& points, size_t count, const VectorAffine& m, std::vector<float>& out)
{
    // Reads 2 × count floats, so count must not exceed the number of points present. Resizing
    // first also fits the scratch to this mesh, whatever size the last one left.
    out.resize(2 * count);
    for (size_t i = 0; i < count; ++i) m.Apply(points[2 * i], points[2 * i + 1], &out[2 * i], &out[2 * i + 1]);
}
// Needs the points already moved by Transform. An offset is a direction, so it takes the linear
// part of the map without the translation, which the moved point already contains. At scale 2 and
// width 0.5, an offset of (1, 0) moves the point by 0.5 × 2 = 1.
void FringePoints(const std::vector<float>& moved, const std::vector<float>& offsets, size_t count, const VectorAffine& m, float w,
                  std::vector<float>& out)
{
    out.resize(2 * count);
    // The count comes from the offsets, which may outnumber the points. An offset without a point
    // starts from 0, so nothing is read past the end.
    const size_t have = moved.size() / 2;
    for (size_t i = 0; i < count; ++i) {
        const float ox = offsets[2 * i], oy = offsets[2 * i + 1];
        const float px = i < have ? moved[2 * i] : 0, py = i < have ? moved[2 * i + 1] : 0;
        out[2 * i] = px + w * (ox * m.w[0] + oy * m.w[1]);
        out[2 * i + 1] = py + w * (ox * m.w[3] + oy * m.w[4]);
    }
}

VectorAffine Scale(float sx, float sy) { return {{sx, 0, 0, 0, sy, 0}}; }
VectorAffine Translate(float tx, float ty) { return {{1, 0, tx, 0, 1, ty}}; }

// The gradient square (-16384..16384) onto 0..1.
const VectorAffine kGradientSquare = {{1.0f / 32768, 0, 0.5f, 0, 1.0f / 32768, 0.5f}};

// What the mesh loop does next. After Skipped the mesh's lines are still drawn; EndSubshape leaves
// out those lines and the remaining meshes of the subshape.
enum class Fill { Drawn, Skipped, EndSubshape };

// The arguments of one draw, bundled for the fill code. The pointers are borrowed from the caller
// and must stay valid until the draw returns.
struct DrawCall {
    const CSprite* sprite;
    VectorAffine m;
    float w;
    bool aa;
    GPUTexture* texture;   // plain-coloured parts' texture when textured, else null
    float fu, fv;
    uint32_t blend;
    const int32_t* mul;
    const int32_t* add;
    float z;
};

// The texture road of a gradient without vertex colours or a bitmap fill.
Fill TexturedFill(const DrawCall& d, const VectorMesh& mesh, const VectorFill& fill, const int64_t mp[4], int* drawn)
{
    // The caller has already put this mesh's moved points into s_v.points and, when d.aa is set,
    // its fringe points into s_v.fringe. Here the texture and the map from shape coordinates to
    // texture coordinates are chosen, and then the vertices are written.
    GPUTexture* texture = nullptr;
    VectorAffine uv;
    bool clamp = true;
    const auto entryTexture = [&](int32_t index, const TexturePageEntry** entry) -> GPUTexture* {
        *entry = index >= 0 && index < d.sprite->frameEntryCount ? d.sprite->frameEntries[index] : nullptr;
        // The texture is null whenever the entry is, so the callers test the texture alone before
        // they read the entry.
        return *entry ? Texture_Get((*entry)->Get(TexturePageEntry::TEXTURE)) : nullptr;
    };
    if (fill.kind == VECTOR_FILL_GRADIENT) {
        if (fill.pageEntry >= 0) {
            const TexturePageEntry* e;
            texture = entryTexture(fill.pageEntry, &e);
            // Both sizes are divisors below, so a page without a size is treated like a missing
            // one.
            if (!texture || texture->width <= 0 || texture->height <= 0) return Fill::EndSubshape;
            const float gw = float(texture->width), gh = float(texture->height);
            // Shape point to gradient square, then to 0..1, then into the entry's rectangle on its
            // page. The size less one keeps the end of the gradient on the entry's last texel: for
            // an entry 256 wide at X 512 on a page of 1,024, 0 maps to 512 / 1,024 and 1 to 767 /
            // 1,024.
            uv = VectorAffine_Then(VectorAffine_Then(fill.matrix, kGradientSquare),
                                   VectorAffine_Then(Scale((float(e->Get(TexturePageEntry::WIDTH)) - 1) / gw, (float(e->Get(TexturePageEntry::HEIGHT)) - 1) / gh),
                                                     Translate(float(e->Get(TexturePageEntry::X)) / gw, float(e->Get(TexturePageEntry::Y)) / gh)));
        } else {
            // A gradient with a texture of its own fills it from edge to edge, so 0..1 needs no
            // further mapping.
            texture = Texture_Get(fill.texture);
            if (!texture) return Fill::Skipped;
            uv = VectorAffine_Then(fill.matrix, kGradientSquare);
        }
    } else {
        const SpriteVector* v = d.sprite->vector;
        // The fill names its bitmap by an index into the sprite's items. An index outside the
        // list, or an item of another type, leaves the fill undrawn but not the rest of the
        // subshape.
        if (fill.bitmapItem < 0 || !v || size_t(fill.bitmapItem) >= v->items.size()) return Fill::Skipped;
        const VectorItem& item = v->items[size_t(fill.bitmapItem)];
        if (item.type != VECTOR_ITEM_BITMAP) return Fill::Skipped;
        if (item.bitmap.pageEntry >= 0) {
            const TexturePageEntry* e;
            texture = entryTexture(item.bitmap.pageEntry, &e);
            if (!texture) return Fill::EndSubshape;
            const float w = e->Get(TexturePageEntry::WIDTH), h = e->Get(TexturePageEntry::HEIGHT);
            const float fw = e->Get(TexturePageEntry::FULL_WIDTH), fh = e->Get(TexturePageEntry::FULL_HEIGHT);
            const float gw = float(texture->width), gh = float(texture->height);
            // All of these are divisors or sizes in the map below. The test is written as a
            // negation so that a NaN fails it too.
            if (!(w > 0 && h > 0 && fw > 0 && fh > 0 && gw > 0 && gh > 0)) return Fill::Skipped;
            // The fill matrix yields coordinates in the bitmap's full size, while the page may
            // hold it at another size. The entry's position is therefore first stretched to
            // full-size units, then everything is scaled onto the page. With full width 200, page
            // width 100, X 50 and a texture 400 wide, 200 maps to (200 + 100) × 100 / (200 × 400)
            // = 0.375, which is texel 150, the entry's right edge.
            uv = VectorAffine_Then(VectorAffine_Then(fill.matrix, Translate(float(e->Get(TexturePageEntry::X)) * fw / w, float(e->Get(TexturePageEntry::Y)) * fh / h)),
                                   Scale(w / (fw * gw), h / (fh * gh)));
        } else {
            texture = Texture_Get(item.bitmap.texture);
            if (!texture || texture->width <= 0 || texture->height <= 0) return Fill::Skipped;
            // Here the bitmap fills the whole texture, so dividing by the texture's size is
            // enough.
            uv = VectorAffine_Then(fill.matrix, Scale(1.0f / float(texture->width), 1.0f / float(texture->height)));
        }
        // Kinds 0 and 2 repeat; any other bit clamps.
        clamp = (fill.bitmapKind & ~2) != 0;
    }
    // These sampler changes are not undone here: the frame draws save both address modes
    // beforehand and set them back at their end. Gradients keep the initial choice, clamp.
    RenderStateManager::SetSamplerState(0, kAddressU, clamp ? 1 : 0);
    RenderStateManager::SetSamplerState(0, kAddressV, clamp ? 1 : 0);
    // Clearing the top byte removes the alpha and keeps the colour, so the band fades out without
    // shifting towards black.
    const uint32_t tint = Tint(mp, d.add), outerTint = tint & 0xFFFFFF;
    Runs runs(texture, d.z);
    const std::vector<float>& p = mesh.points;
    // Positions come from the moved scratch, but texture coordinates are computed from the
    // untransformed points, because the fill matrix starts in shape coordinates. The far points
    // are moved out in shape coordinates by the same offset times width, so the texture runs on
    // across the band at the scale it has inside.
    const auto vertex = [&](uint16_t i, bool outer) {
        float px = p[2u * i], py = p[2u * i + 1];
        Vertex v{s_v.points[2u * i], s_v.points[2u * i + 1], 0, 0, tint};
        if (outer) {
            px += d.w * mesh.edgeOffsets[2u * i];
            py += d.w * mesh.edgeOffsets[2u * i + 1];
            v.x = s_v.fringe[2u * i];
            v.y = s_v.fringe[2u * i + 1];
            v.c = outerTint;
        }
        uv.Apply(px, py, &v.u, &v.v);
        return v;
    };
    if (d.aa && !mesh.edges.empty()) *drawn += runs.Fringe(mesh.edges, vertex);
    *drawn += runs.Triangles(mesh.triangles, vertex);
    return Fill::Drawn;
}

} // namespace


// Returns the number of triangles drawn, 0 for no shape. The cache is tried first; if it declines
// with a negative result, the same arguments go through the batch, where the points are
// transformed on the CPU.
int VectorShape_Draw(const CSprite* sprite, const VectorShape* shape, const VectorAffine& m, float w, bool aaOn, bool textured,
                     uint32_t blend, const int32_t mul[4], const int32_t add[4], GPUTexture* texture, float fu, float fv)
{
    if (!shape) return 0;
    // The cached buffer has no way to hold textured fills, since VectorShape_BuildVertexBuffer
    // writes none, so a shape with even one of them goes through the batch as a whole.
    if (VectorSpriteCache_Enabled() && !shape->hasTexturedFill) {
        const int cached = VectorSpriteCache_Draw(sprite, shape, m, w, aaOn, textured, blend, mul, add, texture, fu, fv);
        if (cached >= 0) return cached;
    }
    int64_t mp[4];
    Effective(blend, mul, mp);
    const DrawCall d{sprite, m, w, aaOn, textured ? texture : nullptr, fu, fv, blend, mul, add, Draw_State().depth};
    int drawn = 0;
    for (const VectorSubshape& sub : shape->subshapes) {
        bool ended = false;
        for (const VectorMesh& mesh : sub.meshes) {
            if (ended) break;
            const uint32_t A = mesh.PointCount();
            // A negative index means the mesh has no fill. Fill and line are independent, and one
            // mesh may carry both.
            const VectorFill* fill = mesh.fillIndex >= 0 ? sub.fills[size_t(mesh.fillIndex)].get() : nullptr;
            if (mesh.fillIndex >= 0 && !mesh.triangles.empty()) {
                // The scratch holds 65,536 points and as many colours.
                if (A > kScratch || mesh.vertexColours.size() > kScratch) {
                    DebugConsole.Output("SWF/Vector subshape has too many verts!!");
                    // This leaves out the mesh's lines as well as its fill. The buffer build does
                    // the same.
                    continue;
                }
                Transform(mesh.points, A, m, s_v.points);
                const bool fringes = aaOn && !mesh.edgeOffsets.empty();
                if (fringes) {
                    const size_t H = mesh.edgeOffsets.size() / 2;
                    if (H > kScratch) {
                        DebugConsole.Output("SWF/Vector subshape has too many aa verts!!");
                        continue;
                    }
                    FringePoints(s_v.points, mesh.edgeOffsets, H, m, w, s_v.fringe);
                }
                // A gradient that comes with a colour for each vertex is drawn like a plain colour
                // and needs no gradient texture.
                if (fill && (fill->kind == VECTOR_FILL_SOLID || (fill->kind == VECTOR_FILL_GRADIENT && !mesh.vertexColours.empty()))) {
                    const bool solid = fill->kind == VECTOR_FILL_SOLID;
                    // A solid fill stores a single colour and its mask of 0 sends every index to
                    // slot 0. With vertex colours the mask 0xFFFF leaves the 16-bit index as it
                    // is, so one callback serves both cases.
                    const size_t colours = solid ? 1 : mesh.vertexColours.size();
                    s_v.inner.resize(colours);
                    s_v.outer.resize(colours);
                    for (size_t i = 0; i < colours; ++i) {
                        s_v.inner[i] = InnerColour(solid ? fill->colour : mesh.vertexColours[i], mp, add);
                        s_v.outer[i] = s_v.inner[i] & 0xFFFFFF;
                    }
                    const uint32_t mask = solid ? 0 : 0xFFFF;
                    Runs runs(d.texture, d.z);
                    const auto vertex = [&](uint16_t i, bool outer) {
                        // Near and far points share their index: fringe point i is point i moved
                        // outwards.
                        const std::vector<float>& at = outer ? s_v.fringe : s_v.points;
                        return Vertex{at[2u * i], at[2u * i + 1], fu, fv, (outer ? s_v.outer : s_v.inner)[i & mask]};
                    };
                    if (fringes && !mesh.edges.empty()) drawn += runs.Fringe(mesh.edges, vertex);
                    drawn += runs.Triangles(mesh.triangles, vertex);
                } else if (fill && (fill->kind == VECTOR_FILL_GRADIENT || fill->kind == VECTOR_FILL_BITMAP)) {
                    DrawCall dd = d;
                    // Narrowed from the caller's setting to whether this mesh has offsets. Without
                    // them s_v.fringe still holds an earlier mesh's points and must not be read.
                    dd.aa = fringes;
                    if (TexturedFill(dd, mesh, *fill, mp, &drawn) == Fill::EndSubshape) {
                        ended = true;
                        break;
                    }
                }
            }
            // Lines follow the fill of the same mesh, so they lie over it. The scratch can be
            // reused here because the fill's vertices have already been written to the batch.
            if (mesh.lineIndex >= 0 && !mesh.lineTriangles.empty()) {
                // Capped, where a fill of that size is skipped: the 16-bit indices cannot reach a
                // point beyond the cap, so no line is lost.
                const size_t E = std::min<size_t>(mesh.LinePointCount(), kScratch);
                Transform(mesh.linePoints, E, m, s_v.points);
                const bool fringes = aaOn && !mesh.lineEdgeOffsets.empty() && !mesh.lineEdges.empty();
                if (fringes) FringePoints(s_v.points, mesh.lineEdgeOffsets, std::min<size_t>(mesh.lineEdgeOffsets.size() / 2, kScratch), m, w, s_v.fringe);
                const uint32_t inner = InnerColour(sub.lineColours[size_t(mesh.lineIndex)], mp, add), outer = inner & 0xFFFFFF;
                Runs runs(d.texture, d.z);
                const auto vertex = [&](uint16_t i, bool isOuter) {
                    const std::vector<float>& at = isOuter ? s_v.fringe : s_v.points;
                    return Vertex{at[2u * i], at[2u * i + 1], fu, fv, isOuter ? outer : inner};
                };
                if (fringes) drawn += runs.Fringe(mesh.lineEdges, vertex);
                drawn += runs.Triangles(mesh.lineTriangles, vertex);
            }
        }
    }
    return drawn;
}

// Builds the geometry in shape coordinates with the colours already transformed, leaving the
// placement to the world matrix. The width, by contrast, is baked into the far points. The caller
// owns the returned buffer. Null, with *written at 0, means there was nothing to draw, too many
// vertices or a failed upload.
GPUVertexBuffer* VectorShape_BuildVertexBuffer(const CSprite*, const VectorShape* shape, float w, bool aaOn, bool textured, uint32_t blend,
                                               const int32_t mul[4], const int32_t add[4], float fu, float fv, int32_t* written)
{
    *written = 0;
    int64_t mp[4];
    Effective(blend, mul, mp);
    const float z = Draw_State().depth;
    // Kept between calls so that its memory is reused. It is shared by all builds, so two must not
    // run at once.
    static std::vector<uint8_t> data;
    data.clear();
    const size_t stride = textured ? 24 : 16;
    const auto put = [&](float x, float y, uint32_t c) {
        // The position is taken as an offset before the resize, since growing may move the
        // storage. Copying the bytes avoids treating the byte array as vertex objects.
        const size_t at = data.size();
        data.resize(at + stride);
        if (textured) {
            const TexturedVertex v{fu, fv, c, x, y, z};
            std::memcpy(&data[at], &v, stride);
        } else {
            const V16 v{x, y, z, c};
            std::memcpy(&data[at], &v, stride);
        }
    };
    // Fringe quads and triangles of one part: points, offsets, the colour of vertex i.
    const auto part = [&](const std::vector<float>& p, const std::vector<float>& offsets, const std::vector<uint16_t>& edges,
                          const std::vector<uint16_t>& triangles, bool fringes, auto colour) {
        if (fringes) {
            // The offset is added before any placement. As the placement is affine, moving the far
            // point afterwards lands where FringePoints puts it: the moved point plus the width
            // times the offset through the linear part.
            const auto outer = [&](uint16_t i, float* x, float* y) {
                *x = p[2u * i] + w * offsets[2u * i];
                *y = p[2u * i + 1] + w * offsets[2u * i + 1];
            };
            for (size_t e = 0; e + 1 < edges.size(); e += 2) {
                const uint16_t i0 = edges[e], i1 = edges[e + 1];
                float x0, y0, x1, y1;
                outer(i0, &x0, &y0);
                outer(i1, &x1, &y1);
                const uint32_t c0 = colour(i0), c1 = colour(i1);
                // The same six vertices in the same order as Runs::Fringe, so both roads produce
                // the same triangles.
                put(p[2u * i0], p[2u * i0 + 1], c0);
                put(p[2u * i1], p[2u * i1 + 1], c1);
                put(x0, y0, c0 & 0xFFFFFF);
                put(x0, y0, c0 & 0xFFFFFF);
                put(p[2u * i1], p[2u * i1 + 1], c1);
                put(x1, y1, c1 & 0xFFFFFF);
            }
        }
        for (uint16_t i : triangles) put(p[2u * i], p[2u * i + 1], colour(i));
    };
    for (const VectorSubshape& sub : shape->subshapes)
        for (const VectorMesh& mesh : sub.meshes) {
            const VectorFill* fill = mesh.fillIndex >= 0 ? sub.fills[size_t(mesh.fillIndex)].get() : nullptr;
            if (mesh.fillIndex >= 0 && !mesh.triangles.empty()) {
                // The same meshes as the vertex batch leaves out, so both roads draw alike.
                if (mesh.PointCount() > kScratch || mesh.vertexColours.size() > kScratch) {
                    DebugConsole.Output("SWF/Vector subshape has too many verts!!");
                    continue;
                }
                const bool fringes = aaOn && !mesh.edgeOffsets.empty();
                if (fringes && mesh.edgeOffsets.size() / 2 > kScratch) {
                    DebugConsole.Output("SWF/Vector subshape has too many aa verts!!");
                    continue;
                }
                // Other kinds of fill write nothing here. VectorShape_Draw keeps shapes that have
                // them away from this function by testing hasTexturedFill.
                if (fill && (fill->kind == VECTOR_FILL_SOLID || (fill->kind == VECTOR_FILL_GRADIENT && !mesh.vertexColours.empty()))) {
                    const bool solid = fill->kind == VECTOR_FILL_SOLID;
                    // A solid colour is transformed once for the whole mesh; vertex colours are
                    // transformed each time an index refers to them.
                    const uint32_t single = solid ? InnerColour(fill->colour, mp, add) : 0;
                    part(mesh.points, mesh.edgeOffsets, mesh.edges, mesh.triangles, fringes && !mesh.edges.empty(),
                         [&](uint16_t i) { return solid ? single : InnerColour(mesh.vertexColours[i & 0xFFFFu], mp, add); });
                }
            }
            if (mesh.lineIndex >= 0 && !mesh.lineTriangles.empty()) {
                const bool fringes = aaOn && !mesh.lineEdgeOffsets.empty() && !mesh.lineEdges.empty();
                const uint32_t inner = InnerColour(sub.lineColours[size_t(mesh.lineIndex)], mp, add);
                part(mesh.linePoints, mesh.lineEdgeOffsets, mesh.lineEdges, mesh.lineTriangles, fringes, [&](uint16_t) { return inner; });
            }
        }
    const int64_t count = int64_t(data.size() / stride);
    // The upper bound keeps the byte size within 32 bits at the larger stride: 89,478,485 × 24 =
    // 2,147,483,640. An empty shape gets no buffer, so the cache makes no entry for it and the
    // batch road draws its zero triangles.
    if (count == 0 || count > INT32_MAX / 24) return nullptr;
    GPUVertexBuffer* buffer = GPUVertexBuffer_New(textured ? 24 : 16, int(count), 2);
    if (!GPUVertexBuffer_Upload(buffer, data.data(), int64_t(data.size()))) {
        // A buffer that could not be filled is never handed out, so it has to be deleted here.
        GPUVertexBuffer_Delete(buffer);
        return nullptr;
    }
    *written = int32_t(count);
    return buffer;
}

namespace {

// Pixels one shape unit covers under placement P and the device's matrices.
float PixelsPerUnit(const VectorAffine& p)
{
    // Sends the origin and the two unit points through placement, world, view and projection, then
    // measures how far apart they land. The matrices take row vectors, hence the translation in
    // elements 12 and 13 and the placement as the first factor.
    Matrix placed{}, c, t;
    Matrix_Identity(&placed);
    placed.m[0] = p.w[0], placed.m[4] = p.w[1], placed.m[12] = p.w[2];
    placed.m[1] = p.w[3], placed.m[5] = p.w[4], placed.m[13] = p.w[5];
    Matrix_Multiply(&c, &placed, &Graphics_GetMatrix(kMatrixWorld));
    Matrix_Multiply(&t, &c, &Graphics_GetMatrix(kMatrixView));
    Matrix_Multiply(&c, &t, &Graphics_GetMatrix(kMatrixProjection));
    int vp[4];
    Graphics_GetViewport(vp);
    const float z = Draw_State().depth;
    float out[3][2];
    const float in[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (int i = 0; i < 3; ++i) {
        const float x = in[i][0], y = in[i][1];
        const float X = x * c.m[0] + y * c.m[4] + z * c.m[8] + c.m[12];
        const float Y = x * c.m[1] + y * c.m[5] + z * c.m[9] + c.m[13];
        const float W = x * c.m[3] + y * c.m[7] + z * c.m[11] + c.m[15];
        // A point whose W is 0 cannot be projected and counts as 0, which avoids the division.
        out[i][0] = W != 0 ? X / W * float(vp[2]) : 0;
        out[i][1] = W != 0 ? Y / W * float(vp[3]) : 0;
    }
    const float d1 = std::hypot(out[1][0] - out[0][0], out[1][1] - out[0][1]);
    const float d2 = std::hypot(out[2][0] - out[0][0], out[2][1] - out[0][1]);
    // Projected coordinates span 2 across the viewport, so the product with its size is twice the
    // pixel distance and is halved. At scale 3 with a projection factor of 2 / 800 and a viewport
    // 800 wide, 3 × 2 / 800 × 800 × 0.5 = 3. The larger direction counts, so under uneven scaling
    // the band is narrower along the other one.
    return std::max(d2, std::max(d1, 0.0f)) * 0.5f;
}

float FringeWidth(const VectorAffine& p, float level)
{
    // The width is in shape units: at 4 pixels per unit and level 1 it is 0.25, which the
    // placement turns back into one pixel. A scale that is zero, infinite or NaN falls back to 1
    // before the level is applied.
    const float s = PixelsPerUnit(p);
    return (s > 0 && std::isfinite(s) ? 1 / s : 1) * level;
}

// The plain-coloured parts' texture: the first frame entry's, else the white
// texture; textured only while a script shader is set.
GPUTexture* PlainTexture(const CSprite* s, float* fu, float* fv, bool* textured)
{
    *fu = *fv = 0;
    // The caller passes *textured on as the choice between 24-byte and 16-byte vertices. It stays
    // false when the frame entry has no texture, even with a shader set.
    const bool shader = Shader_GetCurrent() != nullptr;
    if (s->frameEntryCount > 0 && s->frameEntries) {
        const TexturePageEntry* e = s->frameEntries[0];
        GPUTexture* t = e ? Texture_Get(e->Get(TexturePageEntry::TEXTURE)) : nullptr;
        // All plain-coloured vertices share one texture coordinate, the corner of the entry on its
        // page. A texture without a size leaves it at (0, 0) and avoids dividing by 0.
        if (t && t->width > 0 && t->height > 0) {
            *fu = float(e->Get(TexturePageEntry::X)) / float(t->width);
            *fv = float(e->Get(TexturePageEntry::Y)) / float(t->height);
        }
        *textured = t && shader;
        return t;
    }
    *textured = shader;
    return Graphics_WhiteTexture();
}

// Any alpha already in the colour's top byte is dropped and replaced by the converted one.
uint32_t ColourWord(uint32_t colour, float alpha) { return (colour & 0xFFFFFF) | uint32_t(Draw_AlphaByte(alpha)) << 24; }

// D = translation(-ox, -oy) x scale(sx, sy) x R(angle) x translation(x, y).
VectorAffine Placement(float ox, float oy, float unit, float x, float y, float sx, float sy, float angle)
{
    // The angle is in degrees. At 90, R sends the point (1, 0) to (0, -1).
    const double a = double(angle) * 0.017453292;
    const float cs = float(std::cos(a)), sn = float(std::sin(a));
    // The origin is moved to 0 first, so scaling and rotation happen about it, and x and y come
    // last, so they are not scaled. In an SWF frame with an origin of 10 pixels, ox is 10 / 0.05 =
    // 200; at scale 2 and angle 0, shape coordinate 220 lands at 20 × 2 × 0.05 = 2 pixels right of
    // x.
    VectorAffine d = VectorAffine_Then(Translate(-ox, -oy), Scale(sx * unit, sy * unit));
    // R maps (x, y) to (x cos + y sin, -x sin + y cos).
    d = VectorAffine_Then(d, {{cs, sn, 0, -sn, cs, 0}});
    return VectorAffine_Then(d, Translate(x, y));
}

// Render states the frame draws change and set back.
struct SavedStates {
    // The constructor reads the current states, and Restore writes them back. No destructor does
    // it, so a draw that creates one must reach Restore on every way out; the frame draws make all
    // their early returns before creating it.
    int32_t addressU, addressV, stencilRef, stencilEnable, stencilFunc, stencilPass, colourWrite, zWrite;
    SavedStates()
    {
        addressU = RenderStateManager::GetSamplerState(0, kAddressU);
        addressV = RenderStateManager::GetSamplerState(0, kAddressV);
        stencilRef = RenderStateManager::GetRenderState(kStencilRef);
        stencilEnable = RenderStateManager::GetRenderState(kStencilEnable);
        stencilFunc = RenderStateManager::GetRenderState(kStencilFunc);
        stencilPass = RenderStateManager::GetRenderState(kStencilPass);
        colourWrite = RenderStateManager::GetRenderState(kColourWrite);
        zWrite = RenderStateManager::GetRenderState(kZWrite);
    }
    void Restore() const
    {
        RenderStateManager::SetSamplerState(0, kAddressU, addressU);
        RenderStateManager::SetSamplerState(0, kAddressV, addressV);
        RenderStateManager::SetRenderState(kStencilRef, stencilRef);
        RenderStateManager::SetRenderState(kStencilEnable, stencilEnable);
        RenderStateManager::SetRenderState(kStencilFunc, stencilFunc);
        RenderStateManager::SetRenderState(kStencilPass, stencilPass);
        RenderStateManager::SetRenderState(kColourWrite, colourWrite);
        RenderStateManager::SetRenderState(kZWrite, zWrite);
    }
};

void DrawSWFObject(const CSprite* s, const VectorDisplayObject& o, const VectorAffine& d, uint32_t colour, bool aa)
{
    const SpriteVector& v = *s->vector;
    // Inactive objects, item indices outside the list and items without a shape draw nothing.
    if (!o.active || o.item < 0 || size_t(o.item) >= v.items.size() || !v.items[size_t(o.item)].shape) return;
    // The object's own matrix applies first, then the frame's placement. The fringe width is taken
    // from the combined map, so objects scaled differently within one frame still get bands of
    // equal pixel width.
    const VectorAffine p = VectorAffine_Then(o.matrix, d);
    // Without anti-aliasing no fringe is built, and the value 1 is a mere filler.
    const float w = aa ? FringeWidth(p, s_v.settings.swfAALevel) : 1;
    float fu, fv;
    bool textured;
    GPUTexture* t = PlainTexture(s, &fu, &fv, &textured);
    VectorShape_Draw(s, v.items[size_t(o.item)].shape.get(), p, w, aa, textured, colour, o.colourMultiply, o.colourAdd, t, fu, fv);
}

} // namespace

void Vector_DrawSWFFrame(const CSprite* s, int32_t frame, float originX, float originY, float x, float y, float xScale, float yScale,
                         float angle, uint32_t colour, float alpha)
{
    const SpriteVector* v = s->vector;
    if (!v || !v->timeline || v->items.empty()) return;
    const int32_t count = int32_t(v->timeline->frames.size());
    // A timeline of no frames draws nothing (no frame modulo 0).
    if (count <= 0) return;
    // The remainder keeps the sign of the frame, so a negative one is lifted back into range: with
    // 10 frames, -1 becomes 9 and 23 becomes 3.
    int32_t f = frame % count;
    if (f < 0) f += count;
    const uint32_t word = ColourWord(colour, alpha);
    // Coordinates are twentieths of a pixel; the origin is in pixels.
    const VectorAffine d = Placement(originX / 0.05f, originY / 0.05f, 0.05f, x, y, xScale, yScale, angle);
    const SavedStates saved;
    // The open clip layers, as pointers into the timeline's object list. Between objects n equals
    // the size of this list; it is also the stencil reference for whatever is drawn inside.
    std::vector<const VectorDisplayObject*> clips;
    int32_t n = 0;
    // Takes a clip layer back out of the stencil by drawing its shape again, with the stencil
    // operation set to 8 where opening it used 7 and with colour and depth writes off. Both draws
    // use the same placement and no anti-aliasing, so they cover the same area. The colour writes
    // stay off afterwards, so visible drawing needs inside() next.
    const auto undo = [&](const VectorDisplayObject* clip) {
        RenderStateManager::SetRenderState(kStencilFunc, 8);
        RenderStateManager::SetRenderState(kStencilPass, 8);
        RenderStateManager::SetRenderState(kColourWrite, 0);
        RenderStateManager::SetRenderState(kZWrite, 0);
        DrawSWFObject(s, *clip, d, word, false);
        --n;
    };
    // Sets the states for drawing within the n open layers. It is needed after each opening and
    // each undo before anything visible is drawn. The write masks return to the caller's saved
    // values, not to fixed ones, so a mask set before the frame draw still holds.
    const auto inside = [&]() {
        RenderStateManager::SetRenderState(kStencilRef, n);
        RenderStateManager::SetRenderState(kStencilFunc, 3);
        RenderStateManager::SetRenderState(kStencilPass, 1);
        RenderStateManager::SetRenderState(kColourWrite, saved.colourWrite);
        RenderStateManager::SetRenderState(kZWrite, saved.zWrite);
    };
    for (const VectorDisplayObject& o : v->timeline->frames[size_t(f)].objects) {
        // Clip layers that end below this object's depth, from the bottom up.
        for (size_t i = 0; i < clips.size();) {
            // A layer still covers an object at exactly its clip depth: one with clip depth 5
            // clips depth 5 and ends at depth 6. After an erase the index stays, as the next layer
            // has moved into its place.
            if (clips[i]->clipDepth < o.depth) {
                undo(clips[i]);
                inside();
                clips.erase(clips.begin() + long(i));
            } else {
                ++i;
            }
        }
        // A clip layer is never visible itself. Its shape goes to the stencil with colour writes
        // off, and the objects after it are drawn under the states inside() sets.
        if (o.clipDepth > 0) {
            clips.push_back(&o);
            ++n;
            RenderStateManager::SetRenderState(kStencilEnable, 1);
            RenderStateManager::SetRenderState(kStencilFunc, 8);
            RenderStateManager::SetRenderState(kStencilPass, 7);
            RenderStateManager::SetRenderState(kColourWrite, 0);
            RenderStateManager::SetRenderState(kZWrite, 0);
            DrawSWFObject(s, o, d, word, false);
            inside();
        } else {
            // With no layer open, the stencil test is switched off, so an object outside all clips
            // is drawn whole. Opening the next layer switches it on again.
            if (n == 0) RenderStateManager::SetRenderState(kStencilEnable, 0);
            DrawSWFObject(s, o, d, word, s_v.settings.swfAAEnabled);
        }
    }
    // Layers that reach the end of the list are undone too, otherwise their marks would stay in
    // the stencil for later draws. The stencil is still enabled here, because it is switched off
    // only while no layer is open.
    for (const VectorDisplayObject* clip : clips) undo(clip);
    saved.Restore();
}

void Vector_DrawSVGFrame(const CSprite* s, int32_t frame, float originX, float originY, float x, float y, float xScale, float yScale,
                         float angle, uint32_t colour, float alpha)
{
    const SpriteVector* v = s->vector;
    // Unlike an SWF frame, a frame number out of range is not wrapped: nothing is drawn.
    if (!v || v->shapes.empty() || frame < 0 || size_t(frame) >= v->frameShapes.size()) return;
    // Frames refer to shapes by index, so several frames can share one shape. The stored values
    // must be valid indices into shapes, as they are used directly.
    const VectorShape* shape = v->shapes[size_t(v->frameShapes[size_t(frame)])].get();
    const VectorAffine d = Placement(originX, originY, 1, x, y, xScale, yScale, angle);
    const SavedStates saved;
    const bool aa = s_v.settings.svgAAEnabled;
    const float w = aa ? FringeWidth(d, s_v.settings.svgAALevel) : 1;
    float fu, fv;
    bool textured;
    GPUTexture* t = PlainTexture(s, &fu, &fv, &textured);
    // The neutral colour transform: 256 multiplies by one and 0 adds nothing, so just the draw's
    // own colour and alpha take effect.
    static const int32_t kMul[4] = {256, 256, 256, 256}, kAdd[4] = {0, 0, 0, 0};
    VectorShape_Draw(s, shape, d, w, aa, textured, ColourWord(colour, alpha), kMul, kAdd, t, fu, fv);
    saved.Restore();
}

void Vector_DrawTiled(const CSprite* s, int32_t frame, float x, float y, float xScale, float yScale, bool tileH, bool tileV, float viewX,
                      float viewY, float viewW, float viewH, uint32_t colour, float alpha)
{
    // A sprite of no size, or a scale of 0, has no tile to step by.
    const double tw = std::fabs(double(xScale)) * s->width, th = std::fabs(double(yScale)) * s->height;
    // Written as negations so that a NaN size returns as well.
    if (!(tw > 0) || !(th > 0)) return;
    // Finds where the first tile goes so that the grid passes through pos and the tile's near edge
    // lies at the view's edge or less than one tile before it. For pos 100, view 0, size 32 and
    // origin 0 the remainder is 4, and stepping back one tile gives -28; the grid then runs -28,
    // 4, 36, 68, 100.
    const auto first = [](double pos, double view, bool tiled, double size, double originScaled, double* start) {
        const double vx = tiled ? view : 0;
        // A mirrored axis makes the scaled origin negative. Adding a whole tile does not shift the
        // grid, since positions repeat at that step.
        const double o = originScaled < 0 ? originScaled + size : originScaled;
        // An untiled axis keeps its position.
        if (!tiled) {
            *start = pos;
            return;
        }
        double c = pos - vx - o;
        // The remainder of a negative number is negative, so one size is added and the remainder
        // taken again: for size 32, -5 becomes 27, and the step back below returns it to -5. A
        // result of exactly 0 is not moved back, as that tile already starts at the edge.
        if (c < 0 || c >= size) c = std::fmod(std::fmod(c, size) + size, size);
        if (c > 0) c -= size;
        *start = c + o + vx;
    };
    double x0, y0;
    first(x, viewX, tileH, tw, double(s->xOrigin) * xScale, &x0);
    first(y, viewY, tileV, th, double(s->yOrigin) * yScale, &y0);
    // Counts in double, capped, so a tiny tile cannot stall the frame; a view
    // size that is no finite number draws nothing.
    const auto count = [](bool tiled, double view, double size) {
        if (!tiled) return 1;
        // The extra tile makes up for the first one starting before the view: a view of 100 with
        // tiles of 32 needs 4 + 1 = 5, from -28 to 100. A negative view size can bring the number
        // below 1 and then no tile is drawn.
        const double n = std::ceil(view / size) + 1;
        return n >= 1 ? int(std::min(n, 4096.0)) : 0;
    };
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(viewW) || !std::isfinite(viewH)) return;
    const int columns = count(tileH, viewW, tw), rows = count(tileV, viewH, th);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            // Each position is computed afresh from the indices in double and narrowed at the end,
            // so rounding errors do not add up across the grid.
            const float px = float(x0 + c * tw), py = float(y0 + r * th);
            if (s->kind == SPRITE_KIND_SWF)
                Vector_DrawSWFFrame(s, frame, float(s->xOrigin), float(s->yOrigin), px, py, xScale, yScale, 0, colour, alpha);
            else
                Vector_DrawSVGFrame(s, frame, float(s->xOrigin), float(s->yOrigin), px, py, xScale, yScale, 0, colour, alpha);
        }
}

namespace {

// 0..1; NaN (which no comparison clamps) as 0.
float ClampLevel(float level) { return level > 0 ? std::min(level, 1.0f) : 0.0f; }

// Read at each object's draw, so a change applies from the next SWF frame drawn. Clip layers
// ignore it and are drawn without fringes.
void F_DrawEnableSwfAa(RValue&, CInstance*, CInstance*, int, RValue* args) { s_v.settings.swfAAEnabled = Arg_GetBool(args, 0); }
void F_DrawSetSwfAaLevel(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    // A level of 0 does not switch anti-aliasing off: the fringes are still built, with width 0,
    // and cover no area.
    s_v.settings.swfAALevel = ClampLevel(Arg_GetFloat(args, 0));
}
void F_DrawGetSwfAaLevel(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(s_v.settings.swfAALevel); }
void F_DrawEnableSvgAa(RValue&, CInstance*, CInstance*, int, RValue* args) { s_v.settings.svgAAEnabled = Arg_GetBool(args, 0); }
void F_DrawSetSvgAaLevel(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    s_v.settings.svgAALevel = ClampLevel(Arg_GetFloat(args, 0));
}
void F_DrawGetSvgAaLevel(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(s_v.settings.svgAALevel); }

} // namespace

void Vector_InitFunctions()
{
    static const BuiltinFunction kBuiltins[] = {
        {"draw_enable_swf_aa", Builtin_Padded<F_DrawEnableSwfAa, 1>, 1},
        {"draw_set_swf_aa_level", Builtin_Padded<F_DrawSetSwfAaLevel, 1>, 1},
        {"draw_get_swf_aa_level", F_DrawGetSwfAaLevel, 0},
        {"draw_enable_svg_aa", Builtin_Padded<F_DrawEnableSvgAa, 1>, 1},
        {"draw_set_svg_aa_level", Builtin_Padded<F_DrawSetSvgAaLevel, 1>, 1},
        {"draw_get_svg_aa_level", F_DrawGetSvgAaLevel, 0},
    };
    Function_AddTable(kBuiltins);
    // The cache's script functions are registered from here, so a single call sets up both groups.
    VectorSpriteCache_InitFunctions();
}
