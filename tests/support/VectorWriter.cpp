/*
 * Turns outlines into triangle meshes and serialises vector pictures into byte blobs in the SWF
 * and SVG forms. The geometry half fixes the winding first, because ear clipping and the outward
 * offsets both depend on it, and gives meshes that a shape then holds. The writing half appends to
 * one byte vector, with counts ahead of the data they describe, so the order of the calls is the
 * format itself. Both forms share one shape body writer, where a form flag and the version decide
 * which optional words appear.
 */
#include "tests/support/VectorWriter.h"
#include "tests/support/BytePut.h"
#include <algorithm>
#include <cmath>

namespace {

// Twice the signed area of the triangle a, b, c: positive when c lies to the left of a to b in
// y-up terms. (0,0), (1,0), (0,1) gives 1; swapping the last two gives -1.
double Cross(float ax, float ay, float bx, float by, float cx, float cy)
{
    return double(bx - ax) * (cy - ay) - double(by - ay) * (cx - ax);
}

// Expects a counter-clockwise triangle. A point exactly on an edge counts as inside, so a vertex
// touching a candidate ear also blocks it.
bool Inside(float px, float py, float ax, float ay, float bx, float by, float cx, float cy)
{
    const double d1 = Cross(ax, ay, bx, by, px, py), d2 = Cross(bx, by, cx, cy, px, py), d3 = Cross(cx, cy, ax, ay, px, py);
    return d1 >= 0 && d2 >= 0 && d3 >= 0;
}

// Counter-clockwise in y-up terms (positive area) after this.
std::vector<float> Wound(const std::vector<float>& p)
{
    // Shoelace sum, twice the signed area; only its sign matters. Zero area, an empty outline
    // included, returns the points as they came.
    double area = 0;
    const size_t n = p.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        area += double(p[2 * i]) * p[2 * j + 1] - double(p[2 * j]) * p[2 * i + 1];
    }
    if (area >= 0) return p;
    std::vector<float> r;
    // Walks backwards by pairs so that each x stays in front of its y.
    for (size_t i = n; i-- > 0;) {
        r.push_back(p[2 * i]);
        r.push_back(p[2 * i + 1]);
    }
    return r;
}

// Repeatedly cuts off a convex corner whose triangle holds no other remaining vertex; n corners
// give n - 2 triangles. The input must be counter-clockwise. The square (0,0), (1,0), (1,1), (0,1)
// gives 3,0,1 and then 1,2,3.
std::vector<uint32_t> EarClip(const std::vector<float>& p)
{
    std::vector<uint32_t> idx, tri;
    for (uint32_t i = 0; i < p.size() / 2; ++i) idx.push_back(i);
    size_t guard = 0;
    while (idx.size() > 3 && guard++ < 100000) {
        bool cut = false;
        for (size_t k = 0; k < idx.size(); ++k) {
            const uint32_t a = idx[(k + idx.size() - 1) % idx.size()], b = idx[k], c = idx[(k + 1) % idx.size()];
            const float ax = p[2 * a], ay = p[2 * a + 1], bx = p[2 * b], by = p[2 * b + 1], cx = p[2 * c], cy = p[2 * c + 1];
            // Reflex and straight corners cannot be ears; a straight one would give a triangle
            // without area.
            if (Cross(ax, ay, bx, by, cx, cy) <= 0) continue;
            bool empty = true;
            for (uint32_t o : idx)
                if (o != a && o != b && o != c && Inside(p[2 * o], p[2 * o + 1], ax, ay, bx, by, cx, cy)) empty = false;
            if (!empty) continue;
            tri.insert(tri.end(), {a, b, c});
            // The erase shifts the neighbours of the later corners, so the scan starts again from
            // the first one.
            idx.erase(idx.begin() + long(k));
            cut = true;
            break;
        }
        // Without an ear another pass would find the same, so the loop ends and the triangles cut
        // so far are returned.
        if (!cut) break;
    }
    // The last three corners form the final triangle; an outline of fewer than three points yields
    // none.
    if (idx.size() == 3) tri.insert(tri.end(), {idx[0], idx[1], idx[2]});
    return tri;
}

// Unit outward offsets of a counter-clockwise (area > 0) outline: the mean of
// the two edge normals, scaled so each edge moves out by one unit.
std::vector<float> Offsets(const std::vector<float>& p)
{
    const size_t n = p.size() / 2;
    std::vector<float> out;
    for (size_t i = 0; i < n; ++i) {
        const size_t h = (i + n - 1) % n, j = (i + 1) % n;
        // The edge direction turned to its right, which is outward for a counter-clockwise
        // outline: (0,0) to (1,0) gives (0,-1). An edge of no length gives a zero normal instead
        // of a division by zero.
        const auto normal = [&](size_t a, size_t b, double* nx, double* ny) {
            const double dx = p[2 * b] - p[2 * a], dy = p[2 * b + 1] - p[2 * a + 1], l = std::hypot(dx, dy);
            *nx = l > 0 ? dy / l : 0;
            *ny = l > 0 ? -dx / l : 0;
        };
        double n1x, n1y, n2x, n2y;
        normal(h, i, &n1x, &n1y);
        normal(i, j, &n2x, &n2y);
        double mx = n1x + n2x, my = n1y + n2y;
        // Dividing by the sum's projection on one normal makes the offset a mitre. At a square's
        // corner (0,0) the normals (-1,0) and (0,-1) sum to (-1,-1) with dot 1, so both edges move
        // by exactly 1. Where the outline folds back on itself dot nears 0, and the sum is kept
        // undivided.
        const double dot = mx * n1x + my * n1y;
        if (dot > 1e-6) {
            mx /= dot;
            my /= dot;
        }
        out.push_back(float(mx));
        out.push_back(float(my));
    }
    return out;
}

// Completes the six stored values to nine with 0, 0, 1, so the default matrix is written as a 3 by
// 3 identity.
void PutMatrix(std::vector<uint8_t>& b, const float m[6])
{
    for (int i = 0; i < 6; ++i) PutF(b, m[i]);
    PutF(b, 0);
    PutF(b, 0);
    PutF(b, 1);
}

// The three counts of a subshape come before its fills, line colours and meshes. Only the SWF form
// looks at the version; the SVG form writes every optional word.
void PutShapeBody(std::vector<uint8_t>& b, const WriterVectorShape& s, bool swf, int32_t version)
{
    Put32(b, uint32_t(s.subshapes.size()));
    for (const WriterVectorSubshape& sub : s.subshapes) {
        Put32(b, uint32_t(sub.fills.size()));
        Put32(b, uint32_t(sub.lineColours.size()));
        Put32(b, uint32_t(sub.meshes.size()));
        for (const WriterVectorFill& f : sub.fills) {
            // A kind other than 1, 2 or 3 writes this word and nothing after it.
            Put32(b, uint32_t(f.kind));
            if (f.kind == 1) {
                Put32(b, f.colour);
            } else if (f.kind == 2) {
                Put32(b, uint32_t(f.gradientKind));
                if (!swf || version >= 8) Put32(b, uint32_t(f.pageEntry));
                PutMatrix(b, f.matrix);
                Put32(b, uint32_t(f.stops.size()));
                for (const auto& [ratio, colour] : f.stops) {
                    Put32(b, uint32_t(ratio));
                    Put32(b, colour);
                }
            } else if (f.kind == 3) {
                Put32(b, uint32_t(f.bitmapKind));
                Put32(b, uint32_t(f.bitmapId));
                PutMatrix(b, f.matrix);
            }
        }
        for (uint32_t c : sub.lineColours) Put32(b, c);
        for (const WriterVectorMesh& m : sub.meshes) {
            Put32(b, 0);
            Put32(b, uint32_t(m.fillIndex));
            Put32(b, uint32_t(m.lineIndex));
            // Counts are in points, edges and triangles, not in array elements: 8 floats are
            // written as 4 points.
            Put32(b, uint32_t(m.points.size() / 2));
            Put32(b, uint32_t(m.vertexColours.size()));
            Put32(b, 0);
            Put32(b, uint32_t(m.triangles.size() / 3));
            Put32(b, uint32_t(m.linePoints.size() / 2));
            Put32(b, uint32_t(m.lineTriangles.size() / 3));
            // An SWF of version 5 has fill fringes but no line fringes. The same two flags guard
            // the counts here and the arrays below; they must agree or everything after them
            // shifts.
            const bool fringes = !swf || version >= 5, lineFringes = !swf || version >= 6;
            if (fringes) {
                Put32(b, uint32_t(m.edges.size() / 2));
                Put32(b, uint32_t(m.edgeOffsets.size() / 2));
            }
            if (lineFringes) {
                Put32(b, uint32_t(m.lineEdges.size() / 2));
                Put32(b, uint32_t(m.lineEdgeOffsets.size() / 2));
            }
            for (float v : m.points) PutF(b, v);
            for (uint32_t v : m.vertexColours) Put32(b, v);
            for (uint32_t v : m.triangles) Put32(b, v);
            for (float v : m.linePoints) PutF(b, v);
            for (uint32_t v : m.lineTriangles) Put32(b, v);
            if (fringes) {
                for (uint32_t v : m.edges) Put32(b, v);
                for (float v : m.edgeOffsets) PutF(b, v);
            }
            if (lineFringes) {
                for (uint32_t v : m.lineEdges) Put32(b, v);
                for (float v : m.lineEdgeOffsets) PutF(b, v);
            }
        }
    }
}

// Pads by the length of the whole blob, not of the added bytes: 8 bytes plus 5 makes 13, so three
// zeros follow. The true length is not stored here; callers write it beforehand.
void PutPadded(std::vector<uint8_t>& b, const std::vector<uint8_t>& bytes)
{
    b.insert(b.end(), bytes.begin(), bytes.end());
    while (b.size() % 4) b.push_back(0);
}

// Writes only the runs, each behind its unpadded length. The number of masks and their size must
// already have been written by the caller.
void PutMasks(std::vector<uint8_t>& b, const WriterVectorMasks& m)
{
    for (const auto& run : m.runs) {
        Put32(b, uint32_t(run.size()));
        PutPadded(b, run);
    }
}

} // namespace

// Triangles and edges index the rewound points in the mesh, which may run opposite to the caller's
// outline.
WriterVectorMesh VectorWriter_Polygon(const std::vector<float>& outline, int32_t fillIndex)
{
    WriterVectorMesh m;
    m.fillIndex = fillIndex;
    m.points = Wound(outline);
    m.triangles = EarClip(m.points);
    const uint32_t n = uint32_t(m.points.size() / 2);
    // The modulo closes the outline: the last edge leads from n - 1 back to 0.
    for (uint32_t i = 0; i < n; ++i) m.edges.insert(m.edges.end(), {i, (i + 1) % n});
    m.edgeOffsets = Offsets(m.points);
    return m;
}

WriterVectorMesh VectorWriter_Stroke(const std::vector<float>& outline, float width, int32_t lineIndex)
{
    WriterVectorMesh m;
    m.lineIndex = lineIndex;
    const std::vector<float> p = Wound(outline);
    const std::vector<float> off = Offsets(p);
    const uint32_t n = uint32_t(p.size() / 2);
    // Outer ring 0..n-1, inner ring n..2n-1.
    for (int side = 0; side < 2; ++side)
        for (uint32_t i = 0; i < n; ++i) {
            // Half the width to either side of the outline: a width of 4 puts the rings 2 outside
            // and 2 inside.
            const float s = side == 0 ? width / 2 : -width / 2;
            m.linePoints.push_back(p[2 * i] + off[2 * i] * s);
            m.linePoints.push_back(p[2 * i + 1] + off[2 * i + 1] * s);
            // The inner ring's offsets are negated so that its fringe grows away from the stroke,
            // into the enclosed area.
            m.lineEdgeOffsets.push_back(side == 0 ? off[2 * i] : -off[2 * i]);
            m.lineEdgeOffsets.push_back(side == 0 ? off[2 * i + 1] : -off[2 * i + 1]);
        }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t j = (i + 1) % n;
        // Two triangles fill the quad between the rings. With n = 4 and i = 3, j wraps to 0 and
        // they are 3,0,7 and 7,0,4.
        m.lineTriangles.insert(m.lineTriangles.end(), {i, j, n + i, n + i, j, n + j});
        // The inner edge runs against the outer one, here 3 to 0 outside and 4 to 7 inside for the
        // same i.
        m.lineEdges.insert(m.lineEdges.end(), {i, j, n + j, n + i});
    }
    return m;
}

WriterVectorShape VectorWriter_SolidShape(const std::vector<float>& outline, uint32_t colour)
{
    WriterVectorShape s;
    WriterVectorSubshape sub;
    WriterVectorFill fill;
    fill.colour = colour;
    sub.fills.push_back(fill);
    sub.meshes.push_back(VectorWriter_Polygon(outline));
    s.subshapes.push_back(sub);
    // Starts inside out, so the first point sets both ends of each range; an empty outline leaves
    // the bounds that way.
    s.bounds[0] = s.bounds[2] = 1e30f;
    s.bounds[1] = s.bounds[3] = -1e30f;
    for (size_t i = 0; i + 1 < outline.size(); i += 2) {
        s.bounds[0] = std::min(s.bounds[0], outline[i]);
        s.bounds[1] = std::max(s.bounds[1], outline[i]);
        s.bounds[2] = std::min(s.bounds[2], outline[i + 1]);
        s.bounds[3] = std::max(s.bounds[3], outline[i + 1]);
    }
    return s;
}

// Even points lie on the outer radius and odd ones on the inner. The first is at (cx, cy - outer),
// and 5 tips give 10 points 36 degrees apart.
std::vector<float> VectorWriter_Star(float cx, float cy, float outer, float inner, int tips)
{
    std::vector<float> p;
    for (int i = 0; i < 2 * tips; ++i) {
        const double a = M_PI * i / tips - M_PI / 2;
        const double r = i % 2 ? inner : outer;
        p.push_back(float(cx + r * std::cos(a)));
        p.push_back(float(cy + r * std::sin(a)));
    }
    return p;
}

std::vector<uint8_t> VectorWriter_SWF(const WriterSWF& swf)
{
    std::vector<uint8_t> b;
    if (swf.version == 4) {
        Put32(b, uint32_t(swf.jpegTables.size()));
    } else {
        // Other versions set the top bit of the table length and add a version word: 10 bytes of
        // tables in version 8 start with 0x8000000A, then 8.
        Put32(b, 0x80000000u | uint32_t(swf.jpegTables.size()));
        Put32(b, uint32_t(swf.version));
    }
    PutPadded(b, swf.jpegTables);
    Put32(b, uint32_t(swf.items.size()));
    for (const WriterVectorItem& item : swf.items) {
        Put32(b, uint32_t(item.type));
        Put32(b, uint32_t(item.id));
        // An item of another type consists of its type and id alone.
        if (item.type == 1) {
            for (float v : item.shape.bounds) PutF(b, v);
            PutShapeBody(b, item.shape, true, swf.version);
        } else if (item.type == 2) {
            const WriterVectorBitmap& m = item.bitmap;
            Put32(b, uint32_t(m.format));
            Put32(b, uint32_t(m.width));
            Put32(b, uint32_t(m.height));
            if (swf.version >= 8) {
                Put32(b, uint32_t(m.pageEntry));
            } else {
                Put32(b, uint32_t(m.image.size()));
                Put32(b, uint32_t(m.alpha.size()));
                Put32(b, uint32_t(m.palette.size()));
                // The three parts are joined before padding, so they lie back to back as their
                // three lengths describe, with zeros only after the last.
                std::vector<uint8_t> all = m.image;
                all.insert(all.end(), m.alpha.begin(), m.alpha.end());
                all.insert(all.end(), m.palette.begin(), m.palette.end());
                PutPadded(b, all);
            }
        }
    }
    Put32(b, swf.value);
    Put32(b, uint32_t(swf.frames.size()));
    for (float v : swf.bounds) PutF(b, v);
    // The mask count and size belong to the header; the runs themselves follow after the frames.
    Put32(b, uint32_t(swf.masks.runs.size()));
    Put32(b, swf.masks.width);
    Put32(b, swf.masks.height);
    for (const WriterVectorFrame& f : swf.frames) {
        Put32(b, uint32_t(f.objects.size()));
        // Each frame repeats the bounds of the whole SWF, as a frame has none of its own.
        for (int i = 0; i < 4; ++i) PutF(b, swf.bounds[i]);
        for (const WriterVectorObject& o : f.objects) {
            for (int32_t v : {o.active, o.item, o.depth, o.clipDepth}) Put32(b, uint32_t(v));
            // Colours are held as red, green, blue, alpha but written as blue, green, red, alpha,
            // the multipliers before the addends.
            for (const int32_t* g : {o.multiply, o.add})
                for (int k : {2, 1, 0, 3}) Put32(b, uint32_t(g[k]));
            for (float v : o.bounds) PutF(b, v);
            PutMatrix(b, o.matrix);
        }
    }
    PutMasks(b, swf.masks);
    return b;
}

std::vector<uint8_t> VectorWriter_SVG(const WriterSVG& svg)
{
    std::vector<uint8_t> b;
    // Below version 4 there are no counts and frameShapes is not written, so the shapes follow
    // directly.
    if (svg.version >= 4) {
        Put32(b, uint32_t(svg.frameShapes.size()));
        for (int32_t v : svg.frameShapes) Put32(b, uint32_t(v));
        Put32(b, uint32_t(svg.shapes.size()));
    }
    for (const WriterVectorShape& s : svg.shapes) {
        Put32(b, 0);
        for (float v : s.bounds) PutF(b, v);
        PutShapeBody(b, s, false, svg.version);
    }
    Put32(b, uint32_t(svg.masks.runs.size()));
    Put32(b, svg.masks.width);
    Put32(b, svg.masks.height);
    PutMasks(b, svg.masks);
    return b;
}

// Rows are joined into one bit list first, so a run may continue from one row into the next. A
// single row of three set bits is padded to 8 and gives 0x82, 0x04.
std::vector<uint8_t> VectorWriter_Runs(const std::vector<std::vector<bool>>& grid)
{
    std::vector<bool> bits;
    for (const auto& row : grid) {
        bits.insert(bits.end(), row.begin(), row.end());
        while (bits.size() % 8) bits.push_back(false);
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i < bits.size();) {
        // A byte has 7 bits for the length less one, so a run stops at 128; 130 equal bits become
        // runs of 128 and 2.
        size_t n = 1;
        while (i + n < bits.size() && bits[i + n] == bits[i] && n < 128) ++n;
        out.push_back(uint8_t((bits[i] ? 0x80 : 0) | (n - 1)));
        i += n;
    }
    return out;
}

WriterSWF VectorWriter_OneShapeSWF(const WriterVectorShape& shapeInPixels, int frames)
{
    WriterSWF swf;
    WriterVectorItem item;
    item.type = 1;
    item.id = 1;
    item.shape = shapeInPixels;
    // Shape coordinates are twentieths of a pixel.
    for (float& v : item.shape.bounds) v *= 20;
    // Only positions are scaled, in the item's own copy of the shape; the fringe offsets stay at
    // unit size.
    for (WriterVectorSubshape& sub : item.shape.subshapes)
        for (WriterVectorMesh& m : sub.meshes) {
            for (float& v : m.points) v *= 20;
            for (float& v : m.linePoints) v *= 20;
        }
    swf.items.push_back(item);
    // Taken after the scaling, so the SWF's bounds are in twentieths too.
    for (int i = 0; i < 4; ++i) swf.bounds[i] = item.shape.bounds[i];
    for (int f = 0; f < frames; ++f) swf.frames.push_back({{WriterVectorObject{}}});
    return swf;
}
