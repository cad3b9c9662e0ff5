// The geometry built-ins: points and rectangles against rectangles,
// triangles and circles. Boundaries count as inside unless said otherwise.
#include "Files/World/GeometryBuiltins.h"
#include "Files/World/InstanceBuiltinsCommon.h"
#include "Files/Script/Script.h"
#include <algorithm>
#include <cmath>

// Tests points and rectangles against triangles, rectangles and circles, and exposes the tests to
// scripts. The INSTANCE_BUILTIN wrappers read their arguments by position, call a Geom_ function
// or compare directly, and return a number. Geom_RectangleInTriangle builds on the point test for
// its corners and on Geom_ProjectPolygon for separating axes. Triangle arguments are read as
// doubles, the others as floats, and no state is kept between calls.
bool Geom_PointInTriangle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3)
{
    const double ex = x2 - x1, ey = y2 - y1, fx = x3 - x1, fy = y3 - y1, qx = px - x1, qy = py - y1;
    const double a = ex * ex + ey * ey, b = ex * fx + ey * fy, c = fx * fx + fy * fy;
    const double p = qx * ex + qy * ey, q = qx * fx + qy * fy;
    const double den = a * c - b * b;
    if (den == 0) return false;
    const double k = 1.0 / den;
    // u is the weight of the third vertex and w that of the second. For (0,0), (4,0), (0,4) and
    // the point (1,1), den is 256 and both weights are 64/256 = 0.25; their sum 0.5 is below 1, so
    // the point is inside.
    const double u = (a * q - b * p) * k, w = (c * p - b * q) * k;
    return u >= 0 && w >= 0 && u + w < 1;
}

// Needs at least one point. The axis is not normalised, so results compare only with others taken
// on the same axis.
void Geom_ProjectPolygon(const float* points, int count, float ax, float ay, float* lo, float* hi)
{
    *lo = *hi = points[0] * ax + points[1] * ay;
    for (int i = 1; i < count; ++i) {
        const float d = points[2 * i] * ax + points[2 * i + 1] * ay;
        *lo = std::min(*lo, d);
        *hi = std::max(*hi, d);
    }
}

int Geom_RectangleInRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2, float dy2)
{
    // Sorting the coordinates lets either rectangle be given by any two opposite corners.
    const float l = std::min(sx1, sx2), m = std::max(sx1, sx2), o = std::min(sy1, sy2), r = std::max(sy1, sy2);
    const float t = std::min(dx1, dx2), u = std::max(dx1, dx2), v = std::min(dy1, dy2), w = std::max(dy1, dy2);
    auto inD = [&](float x, float y) { return t <= x && x <= u && v <= y && y <= w; };
    auto inS = [&](float x, float y) { return l <= x && x <= m && o <= y && y <= r; };
    const int inside = int(inD(l, o)) + int(inD(m, o)) + int(inD(m, r)) + int(inD(l, r));
    if (inside == 4) return 1;
    if (inside > 0) return 2;
    // Catches the second rectangle lying inside the first, which counts as overlap and not as 1.
    if (inS(t, v) || inS(u, v) || inS(u, w) || inS(t, w)) return 2;
    // Two bars can cross with no corner of either inside the other. With (0,4)-(10,6) and
    // (4,0)-(6,10), the second's side x=4 meets the first's edge y=4, so the answer is 2. The next
    // loop covers the opposite crossing.
    for (float x : {t, u})
        for (float y : {o, r})
            if (l <= x && x <= m && v <= y && y <= w) return 2;
    for (float x : {l, m})
        for (float y : {v, w})
            if (t <= x && x <= u && o <= y && y <= r) return 2;
    return 0;
}

int Geom_RectangleInTriangle(double sx1, double sy1, double sx2, double sy2, double x1, double y1, double x2, double y2,
                             double x3, double y3)
{
    const double cx[4] = {sx1, sx2, sx2, sx1}, cy[4] = {sy1, sy1, sy2, sy2};
    int inside = 0;
    // A corner on the triangle's far edge counts as outside, so a rectangle touching that edge
    // from within gives 2 and not 1.
    for (int i = 0; i < 4; ++i) inside += Geom_PointInTriangle(cx[i], cy[i], x1, y1, x2, y2, x3, y3) ? 1 : 0;
    if (inside == 4) return 1;
    if (inside > 0) return 2;
    const float rect[8] = {float(sx1), float(sy1), float(sx2), float(sy1), float(sx2), float(sy2), float(sx1), float(sy2)};
    const float tri[6] = {float(x1), float(y1), float(x2), float(y2), float(x3), float(y3)};
    // Five candidate axes: the rectangle's two directions, then a normal (-dy, dx) for each
    // triangle edge.
    float axes[10] = {0, 1, 1, 0};
    for (int k = 0; k < 3; ++k) {
        const int n = (k + 1) % 3;
        axes[4 + 2 * k] = -(tri[2 * n + 1] - tri[2 * k + 1]);
        axes[5 + 2 * k] = tri[2 * n] - tri[2 * k];
    }
    for (int a = 0; a < 5; ++a) {
        float rlo, rhi, tlo, thi;
        Geom_ProjectPolygon(rect, 4, axes[2 * a], axes[2 * a + 1], &rlo, &rhi);
        Geom_ProjectPolygon(tri, 3, axes[2 * a], axes[2 * a + 1], &tlo, &thi);
        // One axis with a gap proves the shapes apart, and equality makes mere contact a gap. Two
        // equal vertices give a zero axis, on which both shapes project to 0, so the answer is
        // then 0.
        if (tlo >= rhi || rlo >= thi) return 0;
    }
    return 2;
}

int Geom_RectangleInCircle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float radius)
{
    // Clamping the centre gives the rectangle's nearest point; this needs sx1 <= sx2 and sy1 <=
    // sy2. For (0,0)-(10,10) and centre (13,14) it is (10,10), at squared distance 25, so radius 5
    // just touches and gives 2.
    const float nx = std::min(sx2, std::max(sx1, cx)), ny = std::min(sy2, std::max(sy1, cy));
    const float r2 = radius * radius;
    if (r2 < (nx - cx) * (nx - cx) + (ny - cy) * (ny - cy)) return 0;
    auto in = [&](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r2; };
    // Four corners suffice because a circle is convex.
    return in(sx1, sy1) && in(sx2, sy1) && in(sx2, sy2) && in(sx1, sy2) ? 1 : 2;
}

INSTANCE_BUILTIN(F_PointInRectangle)
{
    (void)self; (void)other; (void)argc;
    const float px = Arg_GetFloat(args, 0), py = Arg_GetFloat(args, 1);
    const float x1 = Arg_GetFloat(args, 2), y1 = Arg_GetFloat(args, 3), x2 = Arg_GetFloat(args, 4), y2 = Arg_GetFloat(args, 5);
    // The corners are not sorted here: with x1 > x2 or y1 > y2 no point is inside.
    result = RValue_Number(x1 <= px && px <= x2 && y1 <= py && py <= y2 ? 1 : 0);
}

INSTANCE_BUILTIN(F_PointInTriangle)
{
    (void)self; (void)other; (void)argc;
    double a[8];
    for (int i = 0; i < 8; ++i) a[i] = Arg_GetReal(args, i);
    result = RValue_Number(Geom_PointInTriangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]) ? 1 : 0);
}

INSTANCE_BUILTIN(F_PointInCircle)
{
    (void)self; (void)other; (void)argc;
    const float px = Arg_GetFloat(args, 0), py = Arg_GetFloat(args, 1), cx = Arg_GetFloat(args, 2),
                cy = Arg_GetFloat(args, 3), r = Arg_GetFloat(args, 4);
    // The distance is compared with r itself, not its square, so a negative radius holds no point.
    result = RValue_Number(std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy)) <= r ? 1 : 0);
}

INSTANCE_BUILTIN(F_RectangleInRectangle)
{
    (void)self; (void)other; (void)argc;
    float a[8];
    for (int i = 0; i < 8; ++i) a[i] = Arg_GetFloat(args, i);
    result = RValue_Number(Geom_RectangleInRectangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]));
}

INSTANCE_BUILTIN(F_RectangleInTriangle)
{
    (void)self; (void)other; (void)argc;
    double a[10];
    for (int i = 0; i < 10; ++i) a[i] = Arg_GetReal(args, i);
    result = RValue_Number(Geom_RectangleInTriangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]));
}

INSTANCE_BUILTIN(F_RectangleInCircle)
{
    (void)self; (void)other; (void)argc;
    float a[7];
    for (int i = 0; i < 7; ++i) a[i] = Arg_GetFloat(args, i);
    result = RValue_Number(Geom_RectangleInCircle(a[0], a[1], a[2], a[3], a[4], a[5], a[6]));
}
