// Shape tests against a sprite's collision mask held by an instance: each
// sampler takes room points of the shape that lie in the instance's box back
// into the sprite's pixel space and probes the mask there.
#include "Files/World/SpriteMask.h"
#include "Files/Script/Script.h"
#include <algorithm>
#include <cmath>

MaskMap::MaskMap(const SpriteMask& m, const MaskPose& pose, double refX, double refY, bool rotate)
    : rx(refX), ry(refY), xs(pose.xScale), ys(pose.yScale), ox(m.originX), oy(m.originY)
{
    if (rotate) {
        const double phi = -double(pose.angle) * 3.1415927 / 180.0;
        c = std::cos(phi);
        s = std::sin(phi);
    }
}

namespace {

// Regions are walked one room pixel at a time; a region whose edges are not
// finite or lie beyond the 32-bit pixel range is not walked (no hit).
constexpr double kWalkLimit = 2147483647.0;

bool Walkable(double lo, double hi)
{
    return std::fabs(lo) <= kWalkLimit && std::fabs(hi) <= kWalkLimit;
}

// One axis of a nine-slice stretch of a sprite of source size n with borders
// lo and hi to size s: the first border's stretched width and the middle's.
struct Stretch {
    double n, lo, hi, first, middle;
    Stretch(double n_, double lo_, double hi_, double s) : n(n_), lo(lo_), hi(hi_)
    {
        if (lo > s) {
            first = s;
            middle = 0;
        } else {
            first = lo;
            middle = s >= hi + lo ? s - (hi + lo) : 0;
        }
    }
    // Source point to stretched point: the borders keep their size.
    double Forward(double x) const
    {
        if (x <= lo) return x;
        if (x >= n - hi) return x - (n - hi) + middle + first;
        return (x - lo) / (n - hi - lo) * middle + first;
    }
    // Stretched point back to the source.
    double Back(double p) const
    {
        if (p <= first) return p;
        if (p >= first + middle) return p - (first + middle) + (n - hi);
        return (p - first) / middle * (n - hi - lo) + lo;
    }
};

// ---- Bounded sampling ----------------------------------------------------------
//
// A shape far larger than the mask it meets (a mask scaled up by thousands)
// would take billions of room pixels to walk. Past a budget the samplers go
// through the mask's pixels instead: each pixel the probe can find set is a
// rectangle in room space, and only the sample points inside it are tried,
// a few per row. Every point tried passes the same exact test as the walk.

// Past this many sample points, and past eight per mask pixel, the mask's
// pixels are visited in place of the room's.
constexpr double kWalkBudget = 65536;
// Rows searched in one mask pixel's rectangle; a taller one is searched on
// this many rows spread over its height.
constexpr double kRowCap = 64;

struct Pt {
    double x, y;
};

// A convex polygon, corners in order.
struct Poly {
    Pt  p[16];
    int n = 0;
};

// The part of `in` where a * x + b * y + c >= 0.
Poly ClipHalf(const Poly& in, double a, double b, double c)
{
    Poly out;
    for (int k = 0; k < in.n; ++k) {
        const Pt& p = in.p[k];
        const Pt& q = in.p[(k + 1) % in.n];
        const double dp = a * p.x + b * p.y + c, dq = a * q.x + b * q.y + c;
        if (dp >= 0 && out.n < 16) out.p[out.n++] = p;
        if ((dp >= 0) != (dq >= 0) && out.n < 16) {
            const double t = dp / (dp - dq);
            out.p[out.n++] = {p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t};
        }
    }
    return out;
}

double Area2(const Poly& q)
{
    double a = 0;
    for (int k = 0; k < q.n; ++k) {
        const Pt& p = q.p[k];
        const Pt& r = q.p[(k + 1) % q.n];
        a += p.x * r.y - r.x * p.y;
    }
    return a;
}

// Calls f(a, b, c) for each edge of the convex polygon q with its inside
// as a * x + b * y + c >= 0; false for a polygon without area.
template <class F>
bool ForEachEdge(const Poly& q, F f)
{
    const double area = Area2(q);
    if (!(area != 0)) return false;
    const double sign = area > 0 ? 1 : -1;
    for (int k = 0; k < q.n; ++k) {
        const Pt& p = q.p[k];
        const Pt& r = q.p[(k + 1) % q.n];
        const double a = -(r.y - p.y) * sign, b = (r.x - p.x) * sign;
        f(a, b, -(a * p.x + b * p.y));
    }
    return true;
}

Poly ClipConvex(const Poly& in, const Poly& by)
{
    Poly out = in;
    if (!ForEachEdge(by, [&](double a, double b, double c) { out = ClipHalf(out, a, b, c); })) out.n = 0;
    return out;
}

Poly Box(double l, double t, double r, double b)
{
    Poly q;
    q.p[0] = {l, t}; q.p[1] = {r, t}; q.p[2] = {r, b}; q.p[3] = {l, b};
    q.n = 4;
    return q;
}

// Sample points (x0 + i, y0 + j) for 0 <= i < nx, 0 <= j < ny.
struct Lattice {
    double x0, y0, nx, ny;
    // The samples' hull widened by half a step, as a polygon.
    Poly Hull() const { return Box(x0 - 0.5, y0 - 0.5, x0 + nx - 0.5, y0 + ny - 0.5); }
};

// How many of start, start + 1, ... lie below end (or up to it).
double Count(double start, double end, bool inclusive)
{
    const double n = inclusive ? std::floor(end - start) + 1 : std::ceil(end - start);
    return n > 0 ? n : 0;
}

double Slack(double v) { return 1e-6 + std::fabs(v) * 1e-12; }

// Whether a sample point in the convex polygon q passes accept; limit(py,
// &xa, &xb) narrows a row's span to the shape's.
template <class Limit, class Accept>
bool SearchPolygon(const Poly& q, const Lattice& g, Limit limit, Accept accept)
{
    if (q.n < 3) return false;
    double ymin = q.p[0].y, ymax = q.p[0].y;
    for (int k = 1; k < q.n; ++k) {
        ymin = std::min(ymin, q.p[k].y);
        ymax = std::max(ymax, q.p[k].y);
    }
    const double ja = std::max(0.0, std::ceil(ymin - g.y0 - Slack(ymin)));
    const double jb = std::min(g.ny - 1, std::floor(ymax - g.y0 + Slack(ymax)));
    if (!(ja <= jb)) return false;
    const double rows = jb - ja + 1, tried = std::min(rows, kRowCap);
    const double step = rows > kRowCap ? (rows - 1) / (kRowCap - 1) : 1;
    for (double k = 0; k < tried; ++k) {
        const double py = g.y0 + std::floor(ja + k * step);
        const double at = std::clamp(py, ymin, ymax);
        double xa = HUGE_VAL, xb = -HUGE_VAL;
        for (int e = 0; e < q.n; ++e) {
            const Pt& p = q.p[e];
            const Pt& r = q.p[(e + 1) % q.n];
            if ((p.y <= at && at <= r.y) || (r.y <= at && at <= p.y)) {
                const double x = p.y == r.y ? p.x : p.x + (at - p.y) * (r.x - p.x) / (r.y - p.y);
                xa = std::min({xa, x, p.y == r.y ? r.x : x});
                xb = std::max({xb, x, p.y == r.y ? r.x : x});
            }
        }
        limit(py, &xa, &xb);
        const double ia = std::max(0.0, std::ceil(xa - g.x0 - Slack(xa)));
        const double ib = std::min(g.nx - 1, std::floor(xb - g.x0 + Slack(xb)));
        if (!(ia <= ib)) continue;
        // Inside one mask pixel the accepted points of a row are one run;
        // its ends and middle, and their neighbours against rounding.
        const double mid = std::floor((ia + ib) / 2);
        for (double i : {ia, ib, mid, ia + 1, ib - 1})
            if (i >= ia && i <= ib && accept(g.x0 + i, py)) return true;
    }
    return false;
}

// Sprite point to room point: the map undone.
Pt RoomOf(const MaskMap& map, double u, double v)
{
    const double du = (u - map.ox) * map.xs, dv = (v - map.oy) * map.ys;
    return {map.rx + du * map.c - dv * map.s, map.ry + du * map.s + dv * map.c};
}

// The room polygon of the sprite rectangle [u0, u1) x [v0, v1); the hull
// when a corner is not finite (a scale beyond range maps the whole room to
// one pixel).
Poly RoomRect(const MaskMap& map, double u0, double v0, double u1, double v1, const Poly& hull)
{
    Poly q;
    q.p[0] = RoomOf(map, u0, v0); q.p[1] = RoomOf(map, u1, v0);
    q.p[2] = RoomOf(map, u1, v1); q.p[3] = RoomOf(map, u0, v1);
    q.n = 4;
    for (const Pt& p : q.p)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return hull;
    return q;
}

// Calls f with the room polygon of every pixel where the probe can find the
// held mask set (the whole mask rectangle when not precise), pixels in
// [X0, X1] x [Y0, Y1] only; true as soon as f does.
template <class F>
bool ForEachCell(const MaskSide& h, const Poly& hull, double X0, double Y0, double X1, double Y1, F f)
{
    const SpriteMask& m = *h.m;
    if (h.precise && !h.frame) return f(hull);
    const double ax = std::fabs(double(h.xScale)), ay = std::fabs(double(h.yScale));
    const Stretch sx(m.width, m.sliceLeft, m.sliceRight, m.width * ax);
    const Stretch sy(m.height, m.sliceTop, m.sliceBottom, m.height * ay);
    auto su = [&](double X) { return m.nineSlice ? sx.Forward(X) / ax : X; };
    auto sv = [&](double Y) { return m.nineSlice ? sy.Forward(Y) / ay : Y; };
    if (!h.precise) {
        if (m.nineSlice) return f(RoomRect(h.map, 0, 0, m.width, m.height, hull));
        return f(RoomRect(h.map, m.left, m.top, m.right + 1.0, m.bottom + 1.0, hull));
    }
    const double xl = std::max({0.0, double(m.left), X0}), xr = std::min({m.width - 1.0, double(m.right), X1});
    const double yt = std::max({0.0, double(m.top), Y0}), yb = std::min({m.height - 1.0, double(m.bottom), Y1});
    if (!(xl <= xr && yt <= yb)) return false;
    for (int Y = int(yt); Y <= int(yb); ++Y)
        for (int X = int(xl); X <= int(xr); ++X)
            if (h.frame[std::size_t(Y) * std::size_t(m.width) + std::size_t(X)] &&
                f(RoomRect(h.map, su(X), sv(Y), su(X + 1), sv(Y + 1), hull)))
                return true;
    return false;
}

double Pixels(const SpriteMask& m) { return double(m.width) * double(m.height); }

bool WalkWithin(double samples, double pixels) { return samples <= std::max(kWalkBudget, 8 * pixels); }

void NoLimit(double, double*, double*) {}

// Whether a sample point of g passes accept: every point walked, or past
// the budget the points inside the held mask's pixels.
template <class Limit, class Accept>
bool AnySample(const Lattice& g, const MaskSide& h, Limit limit, Accept accept)
{
    if (!(g.nx > 0 && g.ny > 0)) return false;
    if (WalkWithin(g.nx * g.ny, Pixels(*h.m))) {
        for (double j = 0; j < g.ny; ++j)
            for (double i = 0; i < g.nx; ++i)
                if (accept(g.x0 + i, g.y0 + j)) return true;
        return false;
    }
    const Poly hull = g.Hull();
    return ForEachCell(h, hull, -HUGE_VAL, -HUGE_VAL, HUGE_VAL, HUGE_VAL, [&](const Poly& cell) {
        return SearchPolygon(ClipConvex(cell, hull), g, limit, accept);
    });
}

// Whether a point from + k (k = 0, 1, ... while within to) of a line, at
// room point at(t), passes accept; past the budget only the points inside
// the held mask's pixels are tried.
template <class At, class Accept>
bool AnyOnLine(double from, double to, const MaskSide& h, At at, Accept accept)
{
    if (!Walkable(from, to)) return false;
    if (WalkWithin(Count(from, to, true), Pixels(*h.m))) {
        for (double t = from; t <= to; t += 1)
            if (accept(t)) return true;
        return false;
    }
    const Pt a = at(0.0), b = at(1.0);
    const Pt d{b.x - a.x, b.y - a.y};
    const double n = Count(from, to, true);
    const Poly unbounded = Box(-kWalkLimit * 2, -kWalkLimit * 2, kWalkLimit * 2, kWalkLimit * 2);
    return ForEachCell(h, unbounded, -HUGE_VAL, -HUGE_VAL, HUGE_VAL, HUGE_VAL, [&](const Poly& cell) {
        // The span of t where at(t) is inside the cell.
        double lo = from, hi = to;
        if (!ForEachEdge(cell, [&](double ea, double eb, double ec) {
                const double k = ea * d.x + eb * d.y, c = ea * a.x + eb * a.y + ec;
                if (k > 0) lo = std::max(lo, -c / k);
                else if (k < 0) hi = std::min(hi, -c / k);
                else if (c < 0) hi = -HUGE_VAL;
            }))
            return false;
        const double ka = std::max(0.0, std::ceil(lo - from - Slack(lo)));
        const double kb = std::min(n - 1, std::floor(hi - from + Slack(hi)));
        if (!(ka <= kb)) return false;
        const double mid = std::floor((ka + kb) / 2);
        for (double k : {ka, kb, mid, ka + 1, kb - 1})
            if (k >= ka && k <= kb && accept(from + k)) return true;
        return false;
    });
}

} // namespace

bool SpriteMask::MaskCollision(double u, double v, const uint8_t* mask, float xScale, float yScale) const
{
    if (!mask) return true;
    if (!(std::fabs(xScale) > 0) || !(std::fabs(yScale) > 0)) return false;
    if (nineSlice) {
        // Sprite units scale with the instance; the stretch works in room units.
        const double ax = std::fabs(double(xScale)), ay = std::fabs(double(yScale));
        u = Stretch(width, sliceLeft, sliceRight, width * ax).Back(u * ax);
        v = Stretch(height, sliceTop, sliceBottom, height * ay).Back(v * ay);
    }
    const double X = std::floor(u), Y = std::floor(v);
    // NaN fails every comparison, so it never becomes an index.
    if (!(X >= left && X <= right && Y >= top && Y <= bottom)) return false;
    if (!(X >= 0 && X < width && Y >= 0 && Y < height)) return false;
    return mask[std::size_t(Y) * std::size_t(width) + std::size_t(X)] != 0;
}

bool SpriteMask::PointInMask(const MaskPose& pose, double px, double py) const
{
    if (frameCount <= 0) return false;
    const MaskMap map(*this, pose, pose.x, pose.y, std::fabs(pose.angle) >= 1e-4f);
    return MaskCollision(map.U(px, py), map.V(px, py), SpriteMask_Frame(this, pose.image), pose.xScale, pose.yScale);
}

bool SpriteMask::RectInMask(const MaskPose& pose, double x1, double y1, double x2, double y2) const
{
    if (frameCount <= 0) return false;
    const uint8_t* mask = SpriteMask_Frame(this, pose.image);
    if (!mask) return true;
    const double eps = g_MathEpsilon;
    const MaskMap map(*this, pose, pose.x, pose.y, pose.angle > eps || pose.angle < -eps);
    double bl = left, bt = top, br = right + 1.0, bb = bottom + 1.0;
    if (nineSlice) {
        bl = 0; bt = 0; br = width; bb = height;
    }
    const double l = std::max(pose.box.left, x1), r = std::min(pose.box.right, x2);
    const double t = std::max(pose.box.top, y1), b = std::min(pose.box.bottom, y2);
    if (!Walkable(l, r) || !Walkable(t, b)) return false;
    // Pixel centres; NaN edges hold no point.
    const double x0 = std::floor(l) + 0.5, y0 = std::floor(t) + 0.5;
    const Lattice g{x0, y0, Count(x0, std::ceil(r), false), Count(y0, std::ceil(b), false)};
    return AnySample(g, MaskSide{this, mask, true, map, pose.xScale, pose.yScale}, NoLimit, [&](double px, double py) {
        if (!(py >= y1 && py <= y2 && px >= x1 && px <= x2)) return false;
        const double u = map.U(px, py), v = map.V(px, py);
        return u >= bl && u < br && v >= bt && v < bb && MaskCollision(u, v, mask, pose.xScale, pose.yScale);
    });
}

bool SpriteMask::RectInMaskWholePixel(const MaskPose& pose, double x1, double y1, double x2, double y2) const
{
    if (frameCount <= 0) return false;
    const uint8_t* mask = SpriteMask_Frame(this, pose.image);
    if (!mask) return true;
    const double l = std::trunc(std::max(pose.box.left, x1)), r = std::trunc(std::min(pose.box.right, x2));
    const double t = std::trunc(std::max(pose.box.top, y1)), b = std::trunc(std::min(pose.box.bottom, y2));
    if (!Walkable(l, r) || !Walkable(t, b)) return false;
    const double refX = pose.x - 0.5, refY = pose.y - 0.5;
    const bool plain = pose.xScale == 1 && pose.yScale == 1 && std::fabs(pose.angle) < 1e-4f;
    const MaskMap map(*this, pose, refX, refY, !plain);
    const Lattice g{l, t, Count(l, r, true), Count(t, b, true)};
    return AnySample(g, MaskSide{this, mask, true, map, pose.xScale, pose.yScale}, NoLimit, [&](double i, double j) {
        const double u = plain ? i - refX + originX : map.U(i, j);
        const double v = plain ? j - refY + originY : map.V(i, j);
        return MaskCollision(u, v, mask, pose.xScale, pose.yScale);
    });
}

bool SpriteMask::EllipseInMask(const MaskPose& pose, double x1, double y1, double x2, double y2) const
{
    if (frameCount <= 0) return false;
    const uint8_t* mask = SpriteMask_Frame(this, pose.image);
    if (!mask) return true;
    const double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    const double hx = std::fabs(x2 - x1) / 2, hy = std::fabs(y2 - y1) / 2;
    const double l = std::trunc(std::max(pose.box.left, std::min(x1, x2)));
    const double r = std::trunc(std::min(pose.box.right, std::max(x1, x2)));
    const double t = std::trunc(std::max(pose.box.top, std::min(y1, y2)));
    const double b = std::trunc(std::min(pose.box.bottom, std::max(y1, y2)));
    if (!Walkable(l, r) || !Walkable(t, b)) return false;
    const bool plain = pose.xScale == 1 && pose.yScale == 1 && std::fabs(pose.angle) < 1e-4f;
    const MaskMap map(*this, pose, pose.x - 0.5, pose.y - 0.5, !plain);
    // A row's span inside the ellipse.
    auto chord = [&](double py, double* xa, double* xb) {
        if (!(hx > 0 && hy > 0)) return;
        const double dy = (py - cy) / hy, w = dy * dy < 1 ? hx * std::sqrt(1 - dy * dy) : 0;
        *xa = std::max(*xa, cx - w);
        *xb = std::min(*xb, cx + w);
    };
    const Lattice g{l, t, Count(l, r, true), Count(t, b, true)};
    return AnySample(g, MaskSide{this, mask, true, map, pose.xScale, pose.yScale}, chord, [&](double i, double j) {
        const double dx = (i - cx) / hx, dy = (j - cy) / hy;
        if (!(dx * dx + dy * dy <= 1)) return false;
        return plain ? MaskCollision(originX + i - pose.x, originY + j - pose.y, mask, 1, 1)
                     : MaskCollision(map.U(i, j), map.V(i, j), mask, pose.xScale, pose.yScale);
    });
}

bool SpriteMask::LineInMask(const MaskPose& pose, double x1, double y1, double x2, double y2) const
{
    if (x1 == x2 && y1 == y2) return PointInMask(pose, x1, y1);
    if (frameCount <= 0) return false;
    const uint8_t* mask = SpriteMask_Frame(this, pose.image);
    if (!mask) return true;
    const MaskMap map(*this, pose, pose.x, pose.y, true);
    const MaskSide held{this, mask, true, map, pose.xScale, pose.yScale};
    auto probe = [&](double X, double Y) {
        return MaskCollision(map.U(X, Y), map.V(X, Y), mask, pose.xScale, pose.yScale);
    };
    if (std::fabs(x2 - x1) >= std::fabs(y2 - y1)) {
        if (x1 > x2) { std::swap(x1, x2); std::swap(y1, y2); }
        auto y = [&](double X) { return (X - x1) * (y2 - y1) / (x2 - x1) + y1; };
        return AnyOnLine(std::max(pose.box.left, x1), std::min(pose.box.right, x2), held,
                         [&](double X) { return Pt{X, y(X)}; }, [&](double X) { return probe(X, y(X)); });
    }
    if (y1 > y2) { std::swap(x1, x2); std::swap(y1, y2); }
    auto x = [&](double Y) { return (Y - y1) * (x2 - x1) / (y2 - y1) + x1; };
    return AnyOnLine(std::max(pose.box.top, y1), std::min(pose.box.bottom, y2), held,
                     [&](double Y) { return Pt{x(Y), Y}; }, [&](double Y) { return probe(x(Y), Y); });
}

bool SpriteMask::LineInMaskWholePixel(const MaskPose& pose, double x1, double y1, double x2, double y2) const
{
    if (x1 == x2 || y1 == y2)
        return RectInMaskWholePixel(pose, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
    if (frameCount <= 0) return false;
    const uint8_t* mask = SpriteMask_Frame(this, pose.image);
    if (!mask) return true;
    const MaskMap map(*this, pose, pose.x - 0.5, pose.y - 0.5, true);
    const MaskSide held{this, mask, true, map, pose.xScale, pose.yScale};
    auto probe = [&](double X, double Y) {
        return MaskCollision(map.U(X, Y), map.V(X, Y), mask, pose.xScale, pose.yScale);
    };
    if (std::fabs(x2 - x1) < std::fabs(y2 - y1)) {
        if (y1 > y2) { std::swap(x1, x2); std::swap(y1, y2); }
        auto x = [&](double Y) { return (Y - y1) * (x2 - x1) / (y2 - y1) + x1; };
        return AnyOnLine(std::trunc(std::max(pose.box.top, y1)), std::trunc(std::min(pose.box.bottom, y2)), held,
                         [&](double Y) { return Pt{x(Y), Y}; }, [&](double Y) { return probe(x(Y), Y); });
    }
    if (x1 > x2) { std::swap(x1, x2); std::swap(y1, y2); }
    auto y = [&](double X) { return (X - x1) * (y2 - y1) / (x2 - x1) + y1; };
    return AnyOnLine(std::trunc(std::max(pose.box.left, x1)), std::trunc(std::min(pose.box.right, x2)), held,
                     [&](double X) { return Pt{X, y(X)}; }, [&](double X) { return probe(X, y(X)); });
}

MaskBox SpriteMask::ScaledBounds(float xScale, float yScale, bool wholePixel) const
{
    const double e = wholePixel ? 1 : 0;
    const double ax = std::fabs(double(xScale)), ay = std::fabs(double(yScale));
    MaskBox b{double(left), double(top), double(right) + 1, double(bottom) + 1};
    if (nineSlice) {
        const double sw = width * ax, sh = height * ay;
        if (left == 0 && top == 0 && std::trunc(b.right) == std::trunc(width - 1 + e) &&
            std::trunc(b.bottom) == std::trunc(height - 1 + e)) {
            b.right *= ax;
            b.bottom *= ay;
        } else {
            const Stretch sx(width, sliceLeft, sliceRight, sw), sy(height, sliceTop, sliceBottom, sh);
            b.left = std::min(sx.Forward(b.left), sw);
            b.right = std::min(sx.Forward(b.right), sw);
            b.top = std::min(sy.Forward(b.top), sh);
            b.bottom = std::min(sy.Forward(b.bottom), sh);
        }
        b.left -= originX * ax;
        b.right -= originX * ax;
        b.top -= originY * ay;
        b.bottom -= originY * ay;
    } else {
        b.left = (b.left - originX) * ax;
        b.right = (b.right - originX) * ax;
        b.top = (b.top - originY) * ay;
        b.bottom = (b.bottom - originY) * ay;
    }
    if (xScale < 0) {
        b.left = -b.left;
        b.right = -b.right;
    }
    if (yScale < 0) {
        b.top = -b.top;
        b.bottom = -b.bottom;
    }
    if (b.right < b.left) std::swap(b.left, b.right);
    if (b.bottom < b.top) std::swap(b.top, b.bottom);
    b.right -= e;
    b.bottom -= e;
    return b;
}

bool SpriteMask_SidesMeet(const MaskSide& a, const MaskSide& b, double l, double t, double r, double bt, bool whole)
{
    if (!Walkable(l, r) || !Walkable(t, bt)) return false;
    // Pixel centres sampled in room space land on mask pixels by floor,
    // which also serves mirrored scales without a shifted origin.
    auto solid = [](const MaskSide& s, double px, double py) {
        const double lx = s.map.U(px, py), ly = s.map.V(px, py);
        const SpriteMask& m = *s.m;
        if (!s.precise) {
            // A nine-slice sprite's mask rectangle is the whole frame.
            if (m.nineSlice) return lx >= 0 && lx < m.width && ly >= 0 && ly < m.height;
            return lx >= m.left && lx < m.right + 1 && ly >= m.top && ly < m.bottom + 1;
        }
        return m.MaskCollision(lx, ly, s.frame, s.xScale, s.yScale);
    };
    // Integer points with whole pixels, else pixel centres.
    const double x0 = whole ? std::ceil(l) : std::floor(l) + 0.5, y0 = whole ? std::ceil(t) : std::floor(t) + 0.5;
    const Lattice g{x0, y0, Count(x0, r, whole), Count(y0, bt, whole)};
    auto both = [&](double px, double py) {
        return (whole || (px >= l && py >= t)) && solid(a, px, py) && solid(b, px, py);
    };
    if (!(g.nx > 0 && g.ny > 0)) return false;
    if (WalkWithin(g.nx * g.ny, std::max(Pixels(*a.m), Pixels(*b.m)))) {
        for (double j = 0; j < g.ny; ++j)
            for (double i = 0; i < g.nx; ++i)
                if (both(g.x0 + i, g.y0 + j)) return true;
        return false;
    }
    // Pairs of pixels, one from each side, whose rectangles overlap: the
    // side with the smaller pixels (or the whole rectangle of a side that is
    // not precise) leads, and only the other's pixels under it are visited.
    const bool aLeads = !a.precise || (b.precise && std::fabs(double(a.xScale) * a.yScale) <=
                                                        std::fabs(double(b.xScale) * b.yScale));
    const MaskSide& lead = aLeads ? a : b;
    const MaskSide& other = aLeads ? b : a;
    const Poly hull = g.Hull();
    return ForEachCell(lead, hull, -HUGE_VAL, -HUGE_VAL, HUGE_VAL, HUGE_VAL, [&](const Poly& cell) {
        const Poly q = ClipConvex(cell, hull);
        if (q.n < 3) return false;
        // The other side's pixels under q (all of them through a nine-slice).
        double u0 = HUGE_VAL, u1 = -HUGE_VAL, v0 = HUGE_VAL, v1 = -HUGE_VAL;
        for (int k = 0; k < q.n; ++k) {
            const double u = other.map.U(q.p[k].x, q.p[k].y), v = other.map.V(q.p[k].x, q.p[k].y);
            u0 = std::min(u0, u); u1 = std::max(u1, u);
            v0 = std::min(v0, v); v1 = std::max(v1, v);
        }
        if (other.m->nineSlice || !(u0 <= u1 && v0 <= v1)) {
            u0 = v0 = -HUGE_VAL;
            u1 = v1 = HUGE_VAL;
        }
        return ForEachCell(other, hull, std::floor(u0) - 1, std::floor(v0) - 1, std::floor(u1) + 1,
                           std::floor(v1) + 1, [&](const Poly& under) {
                               return SearchPolygon(ClipConvex(q, under), g, NoLimit, both);
                           });
    });
}
