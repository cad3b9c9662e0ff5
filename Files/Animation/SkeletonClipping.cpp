// Clipping while a skeleton is drawn: the clipping polygon is triangulated
// by ear cutting (a simple polygon, convex or not), and every drawn triangle
// is cut against each of those triangles in turn; the pieces inside are fanned
// back into triangles with their texture coordinates interpolated.
#include "Files/Animation/SkeletonModel.h"
#include <cmath>

namespace skel {
namespace {

float Cross(float ax, float ay, float bx, float by, float px, float py) { return (bx - ax) * (py - ay) - (by - ay) * (px - ax); }

// Twice the polygon's signed area (positive: counter-clockwise in a y-up
// frame).
float Area2(const std::vector<float>& p)
{
    float a = 0;
    const size_t n = p.size() / 2;
    for (size_t i = 0, j = n - 1; i < n; j = i++) a += p[2 * j] * p[2 * i + 1] - p[2 * i] * p[2 * j + 1];
    return a;
}

bool InTriangle(const float* a, const float* b, const float* c, const float* p)
{
    return Cross(a[0], a[1], b[0], b[1], p[0], p[1]) >= 0 && Cross(b[0], b[1], c[0], c[1], p[0], p[1]) >= 0 &&
           Cross(c[0], c[1], a[0], a[1], p[0], p[1]) >= 0;
}

// Triangles of a simple counter-clockwise polygon by ear cutting; what is
// left when no ear is found (a polygon that crosses itself) is fanned.
void Triangulate(const std::vector<float>& poly, std::vector<std::vector<float>>* parts)
{
    std::vector<size_t> left(poly.size() / 2);
    for (size_t i = 0; i < left.size(); ++i) left[i] = i;
    auto at = [&](size_t k) { return &poly[2 * left[k % left.size()]]; };
    while (left.size() > 3) {
        bool cut = false;
        for (size_t k = 0; k < left.size() && !cut; ++k) {
            const float *a = at(k + left.size() - 1), *b = at(k), *c = at(k + 1);
            if (Cross(a[0], a[1], b[0], b[1], c[0], c[1]) <= 0) continue;   // reflex or flat
            bool empty = true;
            for (size_t m = 0; m < left.size() && empty; ++m) {
                const float* p = at(m);
                if (p == a || p == b || p == c) continue;
                if (InTriangle(a, b, c, p)) empty = false;
            }
            if (!empty) continue;
            parts->push_back({a[0], a[1], b[0], b[1], c[0], c[1]});
            left.erase(left.begin() + std::ptrdiff_t(k));
            cut = true;
        }
        if (!cut) break;
    }
    for (size_t k = 1; k + 1 < left.size(); ++k) {
        const float *a = at(0), *b = at(k), *c = at(k + 1);
        if (Cross(a[0], a[1], b[0], b[1], c[0], c[1]) > 0) parts->push_back({a[0], a[1], b[0], b[1], c[0], c[1]});
    }
}

} // namespace

void Clipper::Start(const float* polygon, int32_t vertexCount, int32_t endSlot)
{
    if (Clipping() || vertexCount < 3 || endSlot < 0) return;
    std::vector<float> poly(polygon, polygon + 2 * size_t(vertexCount));
    const float area = Area2(poly);
    if (!std::isfinite(area) || area == 0) return;
    if (area < 0) {
        // Counter-clockwise from here on.
        for (size_t i = 0, j = poly.size() / 2 - 1; i < j; ++i, --j) {
            std::swap(poly[2 * i], poly[2 * j]);
            std::swap(poly[2 * i + 1], poly[2 * j + 1]);
        }
    }
    m_parts.clear();
    Triangulate(poly, &m_parts);
    m_end = endSlot;
}

void Clipper::End()
{
    m_end = -1;
    m_parts.clear();
}

void Clipper::ClipTriangles(const float* pos, const float* uv, const uint16_t* indices, int32_t indexCount, int32_t vertexCount)
{
    positions.clear();
    uvs.clear();
    triangles.clear();
    for (int32_t t = 0; t + 2 < indexCount; t += 3) {
        for (const std::vector<float>& part : m_parts) {
            m_in.clear();
            for (int32_t k = 0; k < 3; ++k) {
                const uint16_t i = indices[t + k] < vertexCount ? indices[t + k] : 0;
                m_in.insert(m_in.end(), {pos[2 * i], pos[2 * i + 1], uv[2 * i], uv[2 * i + 1]});
            }
            // Each edge of the convex part keeps what lies on its left.
            const size_t edges = part.size() / 2;
            for (size_t e = 0; e < edges && !m_in.empty(); ++e) {
                const float ax = part[2 * e], ay = part[2 * e + 1];
                const float bx = part[2 * ((e + 1) % edges)], by = part[2 * ((e + 1) % edges) + 1];
                m_out.clear();
                const size_t n = m_in.size() / 4;
                for (size_t i = 0; i < n; ++i) {
                    const float* p = &m_in[4 * i];
                    const float* q = &m_in[4 * ((i + 1) % n)];
                    const float dp = Cross(ax, ay, bx, by, p[0], p[1]), dq = Cross(ax, ay, bx, by, q[0], q[1]);
                    if (dp >= 0) m_out.insert(m_out.end(), p, p + 4);
                    if ((dp >= 0) != (dq >= 0)) {
                        const float s = dp / (dp - dq);
                        for (int c = 0; c < 4; ++c) m_out.push_back(p[c] + (q[c] - p[c]) * s);
                    }
                }
                m_in.swap(m_out);
            }
            const size_t n = m_in.size() / 4;
            if (n < 3 || positions.size() / 2 + n > 65535) continue;
            const uint16_t first = uint16_t(positions.size() / 2);
            for (size_t i = 0; i < n; ++i) {
                positions.insert(positions.end(), {m_in[4 * i], m_in[4 * i + 1]});
                uvs.insert(uvs.end(), {m_in[4 * i + 2], m_in[4 * i + 3]});
            }
            for (size_t i = 1; i + 1 < n; ++i) triangles.insert(triangles.end(), {first, uint16_t(first + i), uint16_t(first + i + 1)});
        }
    }
}

} // namespace skel
