// Shape tests against a sprite's collision mask held by an instance: each
// sampler takes room points of the shape that lie in the instance's box back
// into the sprite's pixel space and probes the mask there.
#include "Files/World/SpriteMask.h"
#include "Files/Script/Interpreter.h"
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
    const double colEnd = std::ceil(r), rowEnd = std::ceil(b);
    for (double py = std::floor(t) + 0.5; py < rowEnd; py += 1) {
        if (!(py >= y1 && py <= y2)) continue;   // NaN edges hold no point
        for (double px = std::floor(l) + 0.5; px < colEnd; px += 1) {
            if (!(px >= x1 && px <= x2)) continue;
            const double u = map.U(px, py), v = map.V(px, py);
            if (u >= bl && u < br && v >= bt && v < bb && MaskCollision(u, v, mask, pose.xScale, pose.yScale))
                return true;
        }
    }
    return false;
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
    for (double j = t; j <= b; j += 1)
        for (double i = l; i <= r; i += 1) {
            const double u = plain ? i - refX + originX : map.U(i, j);
            const double v = plain ? j - refY + originY : map.V(i, j);
            if (MaskCollision(u, v, mask, pose.xScale, pose.yScale)) return true;
        }
    return false;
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
    for (double j = t; j <= b; j += 1)
        for (double i = l; i <= r; i += 1) {
            const double dx = (i - cx) / hx, dy = (j - cy) / hy;
            if (!(dx * dx + dy * dy <= 1)) continue;
            const bool hit = plain ? MaskCollision(originX + i - pose.x, originY + j - pose.y, mask, 1, 1)
                                   : MaskCollision(map.U(i, j), map.V(i, j), mask, pose.xScale, pose.yScale);
            if (hit) return true;
        }
    return false;
}

bool SpriteMask::LineInMask(const MaskPose& pose, double x1, double y1, double x2, double y2) const
{
    if (x1 == x2 && y1 == y2) return PointInMask(pose, x1, y1);
    if (frameCount <= 0) return false;
    const uint8_t* mask = SpriteMask_Frame(this, pose.image);
    if (!mask) return true;
    const MaskMap map(*this, pose, pose.x, pose.y, true);
    auto probe = [&](double X, double Y) {
        return MaskCollision(map.U(X, Y), map.V(X, Y), mask, pose.xScale, pose.yScale);
    };
    if (std::fabs(x2 - x1) >= std::fabs(y2 - y1)) {
        if (x1 > x2) { std::swap(x1, x2); std::swap(y1, y2); }
        const double from = std::max(pose.box.left, x1), to = std::min(pose.box.right, x2);
        if (!Walkable(from, to)) return false;
        for (double X = from; X <= to; X += 1)
            if (probe(X, (X - x1) * (y2 - y1) / (x2 - x1) + y1)) return true;
    } else {
        if (y1 > y2) { std::swap(x1, x2); std::swap(y1, y2); }
        const double from = std::max(pose.box.top, y1), to = std::min(pose.box.bottom, y2);
        if (!Walkable(from, to)) return false;
        for (double Y = from; Y <= to; Y += 1)
            if (probe((Y - y1) * (x2 - x1) / (y2 - y1) + x1, Y)) return true;
    }
    return false;
}

bool SpriteMask::LineInMaskWholePixel(const MaskPose& pose, double x1, double y1, double x2, double y2) const
{
    if (x1 == x2 || y1 == y2)
        return RectInMaskWholePixel(pose, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
    if (frameCount <= 0) return false;
    const uint8_t* mask = SpriteMask_Frame(this, pose.image);
    if (!mask) return true;
    const MaskMap map(*this, pose, pose.x - 0.5, pose.y - 0.5, true);
    auto probe = [&](double X, double Y) {
        return MaskCollision(map.U(X, Y), map.V(X, Y), mask, pose.xScale, pose.yScale);
    };
    if (std::fabs(x2 - x1) < std::fabs(y2 - y1)) {
        if (y1 > y2) { std::swap(x1, x2); std::swap(y1, y2); }
        const double from = std::trunc(std::max(pose.box.top, y1)), to = std::trunc(std::min(pose.box.bottom, y2));
        if (!Walkable(from, to)) return false;
        for (double Y = from; Y <= to; Y += 1)
            if (probe((Y - y1) * (x2 - x1) / (y2 - y1) + x1, Y)) return true;
    } else {
        if (x1 > x2) { std::swap(x1, x2); std::swap(y1, y2); }
        const double from = std::trunc(std::max(pose.box.left, x1)), to = std::trunc(std::min(pose.box.right, x2));
        if (!Walkable(from, to)) return false;
        for (double X = from; X <= to; X += 1)
            if (probe(X, (X - x1) * (y2 - y1) / (x2 - x1) + y1)) return true;
    }
    return false;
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
