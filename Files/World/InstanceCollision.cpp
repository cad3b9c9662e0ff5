// Collision tests of one instance against a point, a rectangle, an ellipse,
// a line or another instance. Each runs the same ladder: geometry brought up
// to date, rejection by bounding box, destroyed instances refused, the
// oriented rectangle where the mask asks for it, then the per-pixel mask when
// a precise test is wanted and the mask is precise.
#include "Files/World/InstanceGeometry.h"
#include "Files/World/WorldState.h"
#include "Files/World/Instance.h"
#include "Files/World/CollisionQueries.h"
#include "Files/Script/Script.h"
#include <algorithm>
#include <cmath>

namespace {

// Either flag alone is enough: an instance whose destruction is only pending already stops
// colliding.
constexpr uint32_t kGone = INSTANCE_DESTROYED | INSTANCE_DELAYED_DESTROY;

bool Gone(const CInstance* inst) { return (inst->flags & kGone) != 0; }

// Folds "no mask sprite" and "a sprite without frames" into null, so callers need one check before
// they sample a frame.
const SpriteMask* UsableMask(const CInstance* inst)
{
    const SpriteMask* m = Instance_MaskSprite(inst);
    return (m && m->frameCount > 0) ? m : nullptr;
}

// Floors before the conversion, so image index 2.9 gives frame 2 and -0.5 gives -1. The result is
// not wrapped to the frame count here.
int Frame(const CInstance* inst) { return Collision_SaturateInt(std::floor(inst->imageIndex), 0); }

// How an instance holds its mask, for the sprite's shape samplers; whole
// pixels take the position rounded.
MaskPose PoseOf(const CInstance* inst, bool whole)
{
    MaskPose pose;
    // The box is copied from the stored bounds, so a caller must have refreshed it first. With
    // whole set, std::nearbyint in its default mode sends halves to the even neighbour: 2.5
    // becomes 2 and 3.5 becomes 4.
    pose.image = Frame(inst);
    pose.x = whole ? std::nearbyint(inst->x) : inst->x;
    pose.y = whole ? std::nearbyint(inst->y) : inst->y;
    pose.xScale = inst->imageXScale;
    pose.yScale = inst->imageYScale;
    pose.angle = inst->imageAngle;
    pose.box = {inst->bboxLeft, inst->bboxTop, inst->bboxRight, inst->bboxBottom};
    return pose;
}

// Turns a stored right or bottom bound into an exclusive edge. A 16-pixel box starting at 10 is
// stored as 10 to 25 in inclusive mode and 10 to 26 otherwise; adding 1 or 0 gives 26 in both.
double Gap() { return g_WorldState.inclusiveBoxes ? 1.0 : 0.0; }

// ---- Skeleton shapes ----------------------------------------------------------

// 1 when a room point lies in the instance's skeleton polygons, 0 when not,
// -1 when the instance has no skeleton shape.
int SkeletonPoint(CInstance* inst, double x, double y)
{
    // The -1 answer also covers a missing hook, and callers then go on to the sprite mask. Several
    // tests probe with the instance's own position merely to learn whether the answer is at least
    // 0, whatever that point hits.
    if (!inst->skeleton) return -1;
    const InstanceHooks hooks = InstanceHooks_Get();
    return hooks.skeletonPoint ? hooks.skeletonPoint(inst, x, y) : -1;
}

// Whether hit(i, j) holds for a whole-pixel point of the rectangle. The scan
// counts in 64 bits; one that would pass 65,536 points tests an even grid of
// 65,536 points instead.
template <class Hit>
bool ScanPoints(double l, double t, double r, double b, Hit hit)
{
    // Written as negated comparisons so that a NaN bound is refused along with an empty rectangle.
    if (!(l <= r) || !(t <= b)) return false;
    // Rounds inwards so that only whole points inside the rectangle count: 10.2 to 12.8 leaves 11
    // and 12, while 10.2 to 10.8 leaves none.
    const double x0 = std::ceil(l), y0 = std::ceil(t), x1 = std::floor(r), y1 = std::floor(b);
    if (x0 > x1 || y0 > y1) return false;
    // The cap of 1e9 per side comes before the cast, so the product w * h stays near 1e18 and fits
    // in 64 bits.
    const int64_t w = int64_t(std::min(x1 - x0, 1e9)) + 1, h = int64_t(std::min(y1 - y0, 1e9)) + 1;
    // A side shorter than 256 keeps its own count, so a 100,000 by 3 area is sampled at 256 * 3 =
    // 768 points.
    const int64_t nx = std::min<int64_t>(w, 256), ny = std::min<int64_t>(h, 256);
    const bool grid = w * h > 65536;
    for (int64_t a = 0; a < (grid ? nx : w); ++a)
        for (int64_t c = 0; c < (grid ? ny : h); ++c) {
            // Spreads the samples from the first point to the last: with w = 1001 and nx = 256, a
            // = 0 gives offset 0 and a = 255 gives 1000. The max keeps the divisor at 1 when a
            // side has a single point.
            const double i = grid ? x0 + std::floor(double(a) * double(w - 1) / double(std::max<int64_t>(nx - 1, 1))) : x0 + double(a);
            const double j = grid ? y0 + std::floor(double(c) * double(h - 1) / double(std::max<int64_t>(ny - 1, 1))) : y0 + double(c);
            if (hit(i, j)) return true;
        }
    return false;
}

// Finds the span of the points along an axis by dot products. The axis needs no unit length
// because both sets compared are scaled alike. At least one point is required, since the first one
// seeds the range.
void Project(const QuadPoint* pts, int n, double ax, double ay, double* lo, double* hi)
{
    *lo = *hi = pts[0].x * ax + pts[0].y * ay;
    for (int i = 1; i < n; ++i) {
        const double d = pts[i].x * ax + pts[i].y * ay;
        *lo = std::min(*lo, d);
        *hi = std::max(*hi, d);
    }
}

// True when some axis among the first two edge normals of a separates the
// point sets.
bool Separated(const QuadPoint* a, int na, const QuadPoint* b, int nb, int axes)
{
    // Two axes are enough for a rectangle, whose opposite edges are parallel; a segment has one.
    // The caller passes that number, and it must not exceed the number of points in a.
    for (int k = 0; k < axes; ++k) {
        const QuadPoint& p = a[k];
        const QuadPoint& q = a[(k + 1) % na];
        const double ax = -(q.y - p.y), ay = q.x - p.x;
        // An edge of zero length has no direction and cannot separate anything.
        if (ax == 0 && ay == 0) continue;
        double alo, ahi, blo, bhi;
        Project(a, na, ax, ay, &alo, &ahi);
        Project(b, nb, ax, ay, &blo, &bhi);
        // The comparison is strict, so point sets that merely touch count as meeting.
        if (ahi < blo || bhi < alo) return true;
    }
    return false;
}

// The corners run round the outline, because Separated builds its axes from consecutive points.
Quad RectQuad(double l, double t, double r, double b)
{
    return Quad{{{l, t}, {r, t}, {r, b}, {l, b}}};
}

} // namespace

// ---- Oriented rectangle -----------------------------------------------------

bool Instance_GetOrientedQuad(const CInstance* inst, Quad* out)
{
    // Without a mask sprite the result is false and out is left unwritten, so callers must test
    // the result before using the quad.
    const SpriteMask* m = Instance_MaskSprite(inst);
    if (!m) return false;
    const double sx = inst->imageXScale, sy = inst->imageYScale;
    // Edges are measured from the origin and then scaled; the + 1 moves from the last pixel to its
    // far side. Left 0, right 15, origin 8 and scale 2 give -16 and 16. A negative scale mirrors
    // the two values, which still describe the same rectangle.
    const double xl = (std::min(m->left, m->right) - m->originX) * sx;
    const double xr = (std::max(m->left, m->right) - m->originX + 1) * sx;
    const double yt = (std::min(m->top, m->bottom) - m->originY) * sy;
    const double yb = (std::max(m->top, m->bottom) - m->originY + 1) * sy;
    // Room y grows downwards while angles turn counter-clockwise on screen, hence the minus. At 90
    // degrees c is 0 and s is -1, so a point 10 to the right of the origin lands 10 above it.
    const double t = -double(inst->imageAngle) * M_PI / 180.0;
    const double c = std::cos(t), s = std::sin(t);
    const double x = inst->x, y = inst->y;
    // The corners follow the outline in order, as Separated needs. The position is used unrounded
    // even when boxes are inclusive.
    out->p[0] = {x + c * xl - s * yt, y + c * yt + s * xl};
    out->p[1] = {x + c * xr - s * yt, y + c * yt + s * xr};
    out->p[2] = {x + c * xr - s * yb, y + c * yb + s * xr};
    out->p[3] = {x + c * xl - s * yb, y + c * yb + s * xl};
    return true;
}

bool Quad_Overlap(const Quad& a, const Quad& b)
{
    // Both directions are needed: two turned rectangles can overlap on the axes of one and still
    // be parted by an edge of the other.
    return !Separated(a.p, 4, b.p, 4, 2) && !Separated(b.p, 4, a.p, 4, 2);
}

bool Quad_ContainsPoint(const Quad& q, double x, double y)
{
    // A single point is a point set whose span on each axis is one value, so the quad's two axes
    // decide, edges included.
    const QuadPoint pt{x, y};
    return !Separated(q.p, 4, &pt, 1, 2);
}

bool Quad_IntersectsLine(const Quad& q, double x1, double y1, double x2, double y2)
{
    // The quad's axes alone would accept a diagonal line that passes just outside a corner; the
    // segment's own normal, tested next, rules that out. A segment of zero length has no normal
    // and is treated as a point.
    const QuadPoint seg[2] = {{x1, y1}, {x2, y2}};
    if (Separated(q.p, 4, seg, 2, 2)) return false;
    return !Separated(seg, 2, q.p, 4, 1);
}

bool Quad_IntersectsEllipse(const Quad& q, double cx, double cy, double rx, double ry)
{
    // Also keeps the divisions by rx and ry below away from zero.
    if (rx <= 0 || ry <= 0) {
        // A flat ellipse is the segment along its long axis.
        return Quad_IntersectsLine(q, cx - rx, cy - ry, cx + rx, cy + ry);
    }
    // In the space where the ellipse is the unit circle the quad stays convex.
    QuadPoint p[4];
    // Moves the centre to (0, 0) and divides each axis by its radius, so that distances can be
    // compared with 1.
    for (int i = 0; i < 4; ++i) p[i] = {(q.p[i].x - cx) / rx, (q.p[i].y - cy) / ry};
    // Centre inside the quad.
    bool pos = false, neg = false;
    for (int i = 0; i < 4; ++i) {
        const QuadPoint& a = p[i];
        const QuadPoint& b = p[(i + 1) % 4];
        // The sign tells on which side of the edge the centre lies. Signs that never disagree put
        // it inside, whichever way round the corners run, and a zero places it on the edge's line.
        const double cross = (b.x - a.x) * (0 - a.y) - (b.y - a.y) * (0 - a.x);
        if (cross > 0) pos = true;
        if (cross < 0) neg = true;
    }
    if (!(pos && neg)) return true;
    // Otherwise some edge comes within the unit distance of the centre.
    for (int i = 0; i < 4; ++i) {
        const QuadPoint& a = p[i];
        const QuadPoint& b = p[(i + 1) % 4];
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double len2 = dx * dx + dy * dy;
        // Finds the point of the edge nearest the centre, clamped to the edge's ends. For a =
        // (0.5, -2) and b = (0.5, 2), t is 8 / 16 = 0.5, the nearest point is (0.5, 0) and 0.25 <=
        // 1 is a hit.
        double t = len2 > 0 ? -(a.x * dx + a.y * dy) / len2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        const double ex = a.x + t * dx, ey = a.y + t * dy;
        if (ex * ex + ey * ey <= 1) return true;
    }
    return false;
}

// ---- Point ------------------------------------------------------------------

bool Instance_CollisionPoint(CInstance* inst, double x, double y, bool precise)
{
    // Must come first, because the rejection below and the pose both read the stored box.
    Instance_RefreshBox(inst);
    const double g = Gap();
    // Left and top are included, the far edges are not: an inclusive box from 10 to 25 accepts x =
    // 25.9 and refuses 26.
    if (!(inst->bboxLeft <= x && x < inst->bboxRight + g && inst->bboxTop <= y && y < inst->bboxBottom + g))
        return false;
    if (Gone(inst)) return false;
    // A skeleton's answer is final either way; the sprite mask is consulted only when there is no
    // skeleton shape.
    if (const int k = SkeletonPoint(inst, x, y); k >= 0) return k == 1;
    const SpriteMask* m = UsableMask(inst);
    if (!m) return false;
    if (m->collisionMode == SPRITE_COLLISION_ROTATED) {
        Quad q;
        if (!Instance_GetOrientedQuad(inst, &q) || !Quad_ContainsPoint(q, x, y)) return false;
    }
    // The mode is read from the mask itself here, while the rectangle, ellipse and line tests read
    // INSTANCE_PRECISE, which Instance_ComputeBox derives from the same mode.
    if (!precise || m->collisionMode != SPRITE_COLLISION_PRECISE) return true;
    if (!g_WorldState.inclusiveBoxes) return m->PointInMask(PoseOf(inst, false), x, y);
    // Whole pixels: the rounded point against the rounded position, taken
    // half a pixel up and left.
    MaskPose pose = PoseOf(inst, true);
    pose.x -= 0.5;
    pose.y -= 0.5;
    return m->PointInMask(pose, std::nearbyint(x), std::nearbyint(y));
}

// ---- Rectangle --------------------------------------------------------------

bool Instance_CollisionRectangle(CInstance* inst, double x1, double y1, double x2, double y2, bool precise)
{
    Instance_RefreshBox(inst);
    // The two corners may come in any order.
    double minx = std::min(x1, x2), maxx = std::max(x1, x2);
    double miny = std::min(y1, y2), maxy = std::max(y1, y2);
    const double g = Gap();
    const double L = inst->bboxLeft, T = inst->bboxTop, R = inst->bboxRight, B = inst->bboxBottom;
    // The rectangle's own far edges count, so one ending exactly at L passes, while one starting
    // at the box's exclusive edge does not.
    if (minx >= R + g || L > maxx || miny >= B + g || T > maxy) return false;
    if (Gone(inst)) return false;
    // Scanning only the overlap of the rectangle and the box limits the hook calls. An overlap
    // without a whole-pixel point is a miss.
    if (SkeletonPoint(inst, inst->x, inst->y) >= 0)
        return ScanPoints(std::max(minx, L), std::max(miny, T), std::min(maxx, R), std::min(maxy, B),
                          [&](double i, double j) { return SkeletonPoint(inst, i, j) == 1; });
    const SpriteMask* m = UsableMask(inst);
    if (!m) return false;
    if (m->collisionMode == SPRITE_COLLISION_ROTATED) {
        Quad q;
        if (!Instance_GetOrientedQuad(inst, &q) || !Quad_Overlap(q, RectQuad(minx, miny, maxx, maxy))) return false;
    }
    if (precise && (inst->flags & INSTANCE_PRECISE)) {
        if (!g_WorldState.inclusiveBoxes) return m->RectInMask(PoseOf(inst, false), minx, miny, maxx, maxy);
        return m->RectInMaskWholePixel(PoseOf(inst, true), std::nearbyint(minx), std::nearbyint(miny),
                                       std::nearbyint(maxx), std::nearbyint(maxy));
    }
    // In inclusive mode meeting the box is enough. Otherwise both ends are rounded and must
    // differ: an overlap from 10.6 to 11.4 gives 11 and 11 and misses, while 10.6 to 11.6 gives 11
    // and 12 because it holds the centre at 11.5.
    if (g_WorldState.inclusiveBoxes) return true;
    // The overlap must hold a pixel centre on both axes.
    return std::floor(std::max(minx, L) + 0.5) != std::floor(std::min(maxx, R) + 0.5) &&
           std::floor(std::max(miny, T) + 0.5) != std::floor(std::min(maxy, B) + 0.5);
}

// ---- Ellipse ----------------------------------------------------------------

bool Instance_CollisionEllipse(CInstance* inst, double x1, double y1, double x2, double y2, bool precise)
{
    Instance_RefreshBox(inst);
    const bool round = g_WorldState.inclusiveBoxes;
    // Outside inclusive mode the box shrinks by a hair, so an ellipse that only touches its right
    // or bottom edge is rejected.
    const double mg = round ? 1.0 : -0.00001;
    double minx = std::min(x1, x2), maxx = std::max(x1, x2);
    double miny = std::min(y1, y2), maxy = std::max(y1, y2);
    const double L = inst->bboxLeft, T = inst->bboxTop, R = inst->bboxRight, B = inst->bboxBottom;
    if (minx >= R + mg || L > maxx || miny >= B + mg || T > maxy) return false;
    if (Gone(inst)) return false;
    if (SkeletonPoint(inst, inst->x, inst->y) >= 0) {
        // Points of the ellipse's box inside the ellipse; a zero radius
        // leaves only the points on its centre line.
        const double ecx = (minx + maxx) / 2, ecy = (miny + maxy) / 2, erx = (maxx - minx) / 2, ery = (maxy - miny) / 2;
        return ScanPoints(std::max(minx, L), std::max(miny, T), std::min(maxx, R), std::min(maxy, B), [&](double i, double j) {
            const double dx = erx > 0 ? (i - ecx) / erx : (i == ecx ? 0 : 2), dy = ery > 0 ? (j - ecy) / ery : (j == ecy ? 0 : 2);
            return dx * dx + dy * dy <= 1 && SkeletonPoint(inst, i, j) == 1;
        });
    }
    // An ellipse that rounds to no width or height is tested as a rectangle: 10.2 to 10.4 is 10 on
    // both sides. This also guarantees nonzero rx and ry for the divisions below.
    if (std::nearbyint(x1) == std::nearbyint(x2) || std::nearbyint(y1) == std::nearbyint(y2))
        return Instance_CollisionRectangle(inst, x1, y1, x2, y2, precise);
    if (round) {
        minx = std::nearbyint(minx); maxx = std::nearbyint(maxx);
        miny = std::nearbyint(miny); maxy = std::nearbyint(maxy);
    }
    const double cx = (minx + maxx) / 2, cy = (miny + maxy) / 2;
    const double rx = (maxx - minx) / 2, ry = (maxy - miny) / 2;
    // The centre from the unrounded corners; it can differ from cx and cy once the corners have
    // been rounded.
    const double gx = (x1 + x2) / 2, gy = (y1 + y2) / 2;
    const bool outsideX = gx < L || gx > R, outsideY = gy < T || gy > B;
    if (outsideX && outsideY) {
        // The box lies diagonally off the centre: its nearest corner decides.
        const double X = (L - cx) / rx, X2 = (R - cx) / rx, Y = (T - cy) / ry, Y2 = (B - cy) / ry;
        if (!(X * X + Y * Y <= 1 || X * X + Y2 * Y2 <= 1 || X2 * X2 + Y * Y <= 1 || X2 * X2 + Y2 * Y2 <= 1))
            return false;
    }
    const SpriteMask* m = UsableMask(inst);
    if (!m) return false;
    if (m->collisionMode == SPRITE_COLLISION_ROTATED) {
        Quad q;
        if (!Instance_GetOrientedQuad(inst, &q) ||
            !Quad_IntersectsEllipse(q, gx, gy, std::fabs(x1 - x2) / 2, std::fabs(y2 - y1) / 2))
            return false;
    }
    if (!precise || !(inst->flags & INSTANCE_PRECISE)) return true;
    // One sampler serves both box modes here, so the pose and the corners are rounded in either.
    return m->EllipseInMask(PoseOf(inst, true), std::nearbyint(minx), std::nearbyint(miny), std::nearbyint(maxx),
                            std::nearbyint(maxy));
}

// ---- Line -------------------------------------------------------------------

bool Instance_CollisionLine(CInstance* inst, double x1, double y1, double x2, double y2, bool precise)
{
    Instance_RefreshBox(inst);
    const bool round = g_WorldState.inclusiveBoxes;
    const double mg = round ? 1.0 : 0.0;
    const double L = inst->bboxLeft, T = inst->bboxTop, R = inst->bboxRight, B = inst->bboxBottom;
    const double minx = std::min(x1, x2), maxx = std::max(x1, x2);
    const double miny = std::min(y1, y2), maxy = std::max(y1, y2);
    if (round ? (minx >= R + mg) : (R <= minx)) return false;
    if (L > maxx) return false;
    if (round ? (miny >= B + mg) : (B <= miny)) return false;
    if (T > maxy) return false;
    if (Gone(inst)) return false;
    // The hook receives the whole segment, before any clipping. A negative answer, or no hook,
    // falls through to the mask test.
    if (inst->skeleton) {
        const InstanceHooks hooks = InstanceHooks_Get();
        if (const int k = hooks.skeletonSegment ? hooks.skeletonSegment(inst, x1, y1, x2, y2) : -1; k >= 0) return k == 1;
    }
    // Both coordinates swap together, so the line stays the same and x1 is the left end that the
    // clipping expects.
    if (x1 > x2) { std::swap(x1, x2); std::swap(y1, y2); }
    // Cuts the line at the box's left edge. L is at most x2 here, so x2 - x1 is above zero. A line
    // from (0, 0) to (20, 10) with L = 10 now starts at (10, 5).
    if (L > x1) {
        y1 += (L - x1) * (y2 - y1) / (x2 - x1);
        x1 = L;
    }
    const double gx = R + mg;
    // The height at the right edge; the cut start still lies on the line, so the slope holds.
    // Continuing the example with gx = 16, t is 10 + (16 - 20) * 5 / 10 = 8.
    const double t = x2 > gx ? y2 + (gx - x2) * (y2 - y1) / (x2 - x1) : y2;
    const double cx2 = std::min(x2, gx);
    // Within the box's width the line misses only if both of its ends are above the box or both
    // below.
    if (T > y1 && T > t) return false;
    if (round ? (y1 >= B + 1 && t >= B + 1) : (B < y1 && B < t)) return false;
    const SpriteMask* m = UsableMask(inst);
    if (!m) return false;
    if (m->collisionMode == SPRITE_COLLISION_ROTATED) {
        Quad q;
        if (!Instance_GetOrientedQuad(inst, &q) || !Quad_IntersectsLine(q, x1, y1, cx2, t)) return false;
    }
    if (!precise || !(inst->flags & INSTANCE_PRECISE)) return true;
    if (!round) return m->LineInMask(PoseOf(inst, false), x1, y1, cx2, t);
    return m->LineInMaskWholePixel(PoseOf(inst, true), std::nearbyint(x1), std::nearbyint(y1), std::nearbyint(cx2),
                                   std::nearbyint(t));
}

// ---- Instance against instance ----------------------------------------------

bool Instance_CollidesWithInstance(CInstance* a, CInstance* b, bool refresh)
{
    // An instance does not hit itself. These checks read no geometry, so they can run before the
    // boxes are refreshed.
    if (a == b || Gone(a) || Gone(b)) return false;
    // With refresh off, the caller must already have brought both boxes up to date.
    if (refresh) {
        Instance_RefreshBox(a);
        Instance_RefreshBox(b);
    }
    const double g = Gap();
    if (b->bboxLeft >= a->bboxRight + g || a->bboxLeft >= b->bboxRight + g || b->bboxTop >= a->bboxBottom + g ||
        a->bboxTop >= b->bboxBottom + g)
        return false;
    const bool skeletonA = SkeletonPoint(a, a->x, a->y) >= 0, skeletonB = SkeletonPoint(b, b->x, b->y) >= 0;
    if (skeletonA || skeletonB) {
        // Whole-pixel points of the boxes' overlap inside both shapes.
        auto inside = [](CInstance* inst, bool skeleton, double i, double j) {
            // The side without a skeleton is tested by its own mask, so a skeleton can meet an
            // ordinary sprite pixel by pixel.
            return skeleton ? SkeletonPoint(inst, i, j) == 1 : Instance_CollisionPoint(inst, i, j, true);
        };
        return ScanPoints(std::max(a->bboxLeft, b->bboxLeft), std::max(a->bboxTop, b->bboxTop), std::min(a->bboxRight, b->bboxRight),
                          std::min(a->bboxBottom, b->bboxBottom),
                          [&](double i, double j) { return inside(a, skeletonA, i, j) && inside(b, skeletonB, i, j); });
    }
    const SpriteMask* ma = Instance_MaskSprite(a);
    const SpriteMask* mb = Instance_MaskSprite(b);
    if (!ma || !mb) return false;
    const bool preciseA = ma->collisionMode == SPRITE_COLLISION_PRECISE;
    const bool preciseB = mb->collisionMode == SPRITE_COLLISION_PRECISE;
    const bool anyPrecise = preciseA || preciseB;
    // Unturned boxes already equal their rectangles. For turned ones this refuses pairs whose
    // boxes overlap only at empty corners, before the costlier mask walk.
    if (ma->collisionMode == SPRITE_COLLISION_ROTATED || mb->collisionMode == SPRITE_COLLISION_ROTATED ||
        (anyPrecise && (a->imageAngle != 0 || b->imageAngle != 0))) {
        Quad qa, qb;
        if (!Instance_GetOrientedQuad(a, &qa) || !Instance_GetOrientedQuad(b, &qb) || !Quad_Overlap(qa, qb))
            return false;
    }
    const double l = std::max(a->bboxLeft, b->bboxLeft), r = std::min(a->bboxRight, b->bboxRight);
    const double t = std::max(a->bboxTop, b->bboxTop), bt = std::min(a->bboxBottom, b->bboxBottom);
    if (anyPrecise) {
        // A zero scale leaves the instance without area, so there is no pixel to meet.
        if (a->imageXScale == 0 || a->imageYScale == 0 || b->imageXScale == 0 || b->imageYScale == 0) return false;
        const double eps = g_MathEpsilon;
        // Each side is probed by its own mask; a side that is not precise
        // is solid over its oriented rectangle (its box is already met).
        const bool whole = g_WorldState.inclusiveBoxes;
        auto mapOf = [&](const CInstance* inst, const SpriteMask* m) {
            // Whole-pixel mode rounds the position and moves it half a pixel up and left, as the
            // point test does. The last argument says whether the angle is large enough to count
            // as a turn.
            if (whole)
                return MaskMap(*m, PoseOf(inst, false), std::nearbyint(inst->x) - 0.5, std::nearbyint(inst->y) - 0.5,
                               std::fabs(inst->imageAngle) >= 0.0001f);
            return MaskMap(*m, PoseOf(inst, false), inst->x, inst->y, std::fabs(inst->imageAngle) > eps);
        };
        const MaskSide sa{ma, SpriteMask_Frame(ma, Frame(a)), preciseA, mapOf(a, ma), a->imageXScale, a->imageYScale};
        const MaskSide sb{mb, SpriteMask_Frame(mb, Frame(b)), preciseB, mapOf(b, mb), b->imageXScale, b->imageYScale};
        // The gap makes the far bounds exclusive: an inclusive overlap of 10 to 15 is passed as 10
        // to 16.
        return SpriteMask_SidesMeet(sa, sb, l, t, r + g, bt + g, whole);
    }
    if (g_WorldState.inclusiveBoxes) return true;
    // The slightly smaller 0.49999 keeps a pixel whose centre lies exactly on the near edge: from
    // 10.5 to 11 the values are 10 and 11, a hit, where adding 0.5 on both sides would give 11
    // twice.
    return std::floor(l + 0.49999) != std::floor(r + 0.5) && std::floor(t + 0.49999) != std::floor(bt + 0.5);
}
