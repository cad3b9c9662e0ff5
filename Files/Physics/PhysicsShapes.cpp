// Checks made before a shape reaches the library, whose own checks end the
// process: the polygon hull as the library builds it (so that a polygon it
// would refuse is refused here first), the fan of convex pieces that stands
// for a hull of more than 8 points, and the spacing of chain points.
#include "Files/Physics/PhysicsState.h"

#include <cmath>

namespace {

// The signed area of a convex polygon, computed as the library computes it
// for the centroid (triangles from the first vertex).
float Area(const std::vector<b2Vec2>& vs)
{
    const b2Vec2 s = vs[0];
    float area = 0;
    for (size_t i = 0; i < vs.size(); ++i) {
        const b2Vec2 p1 = vs[0] - s;
        const b2Vec2 p2 = vs[i] - s;
        const b2Vec2 p3 = i + 1 < vs.size() ? vs[i + 1] - s : vs[0] - s;
        area += 0.5f * b2Cross(p2 - p1, p3 - p1);
    }
    return area;
}

// The checks of a finished convex polygon: edges of some length, positive area.
bool ConvexOk(const std::vector<b2Vec2>& vs, const char** failure)
{
    for (size_t i = 0; i < vs.size(); ++i) {
        const b2Vec2 edge = vs[(i + 1) % vs.size()] - vs[i];
        if (!(edge.LengthSquared() > b2_epsilon * b2_epsilon)) {
            *failure = "edge.LengthSquared() > b2_epsilon * b2_epsilon";
            return false;
        }
    }
    if (!(Area(vs) > b2_epsilon)) {
        *failure = "area > b2_epsilon";
        return false;
    }
    return true;
}

} // namespace

std::vector<b2Vec2> PhysicsShapes_Hull(const std::vector<b2Vec2>& points, const char** failure)
{
    *failure = nullptr;
    std::vector<b2Vec2> ps;
    for (const b2Vec2& v : points) {
        if (!Physics_Finite(v)) {
            *failure = "v.IsValid()";
            return {};
        }
        bool unique = true;
        for (const b2Vec2& p : ps)
            if (b2DistanceSquared(v, p) < (0.5f * b2_linearSlop) * (0.5f * b2_linearSlop)) {
                unique = false;
                break;
            }
        if (unique) ps.push_back(v);
    }
    const int n = int(ps.size());
    if (n < 3) {
        *failure = "n >= 3";
        return {};
    }
    // Gift wrapping from the right-most point (the lowest of equals).
    int i0 = 0;
    float x0 = ps[0].x;
    for (int i = 1; i < n; ++i) {
        const float x = ps[size_t(i)].x;
        if (x > x0 || (x == x0 && ps[size_t(i)].y < ps[size_t(i0)].y)) {
            i0 = i;
            x0 = x;
        }
    }
    std::vector<int> hull;
    int ih = i0;
    for (;;) {
        if (int(hull.size()) >= n) {   // cannot close: no hull
            *failure = "m < b2_maxPolygonVertices";
            return {};
        }
        hull.push_back(ih);
        int ie = 0;
        for (int j = 1; j < n; ++j) {
            if (ie == ih) {
                ie = j;
                continue;
            }
            const b2Vec2 r = ps[size_t(ie)] - ps[size_t(hull.back())];
            const b2Vec2 v = ps[size_t(j)] - ps[size_t(hull.back())];
            const float c = b2Cross(r, v);
            if (c < 0.0f) ie = j;
            if (c == 0.0f && v.LengthSquared() > r.LengthSquared()) ie = j;
        }
        ih = ie;
        if (ie == i0) break;
    }
    if (hull.size() < 3) {
        *failure = "m >= 3";
        return {};
    }
    std::vector<b2Vec2> out;
    for (int h : hull) out.push_back(ps[size_t(h)]);
    if (!ConvexOk(out, failure)) return {};
    return out;
}

std::vector<std::vector<b2Vec2>> PhysicsShapes_Pieces(const std::vector<b2Vec2>& hull, const char** failure)
{
    *failure = nullptr;
    std::vector<std::vector<b2Vec2>> pieces;
    const int n = int(hull.size());
    if (n <= b2_maxPolygonVertices) {
        pieces.push_back(hull);
        return pieces;
    }
    // A fan from the first hull point: the edges 1..n-2 of the rest in runs
    // of at most 6, so that each piece has the first point and 2 to 7 more.
    const int maxRun = b2_maxPolygonVertices - 2;
    for (int start = 1; start < n - 1; start += maxRun) {
        const int end = start + maxRun < n - 1 ? start + maxRun : n - 1;
        std::vector<b2Vec2> piece{hull[0]};
        for (int i = start; i <= end; ++i) piece.push_back(hull[size_t(i)]);
        // The library wraps each piece again: it must give the same hull.
        const char* f = nullptr;
        const std::vector<b2Vec2> wrapped = PhysicsShapes_Hull(piece, &f);
        if (wrapped.size() != piece.size()) {
            *failure = f ? f : "m >= 3";
            return {};
        }
        pieces.push_back(wrapped);
    }
    return pieces;
}

bool PhysicsShapes_ChainOk(const std::vector<b2Vec2>& points, bool loop, const char** failure)
{
    *failure = nullptr;
    const size_t n = points.size();
    if (n < (loop ? 3u : 2u)) {
        *failure = loop ? "count >= 3" : "count >= 2";
        return false;
    }
    for (const b2Vec2& v : points)
        if (!Physics_Finite(v)) {
            *failure = "v.IsValid()";
            return false;
        }
    for (size_t i = 1; i <= n; ++i) {
        if (i == n && !loop) break;
        const b2Vec2& a = points[i - 1];
        const b2Vec2& b = points[i % n];
        if (!(b2DistanceSquared(a, b) > b2_linearSlop * b2_linearSlop)) {
            *failure = "b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop";
            return false;
        }
    }
    return true;
}
