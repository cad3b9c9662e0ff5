// The convex hull of one frame's opaque pixels.
#include "Files/Graphics/Sprite.h"
#include <algorithm>
#include <cmath>
#include <cstring>

// Runs a Graham scan over the outermost opaque pixels of each row, then merges vertices until at
// most maxPoints remain; zero or less sets no limit. The result starts near the bottom right and
// runs up the right side, over the top and down the left. It is empty when the frame has no
// readable bitmap or no opaque pixel in the box.
std::vector<HullPoint> Sprite_ComputeConvexHull(int32_t index, int32_t maxPoints, int32_t frame)
{
    std::vector<HullPoint> points;
    const CSprite* s = Sprite_Get(index);
    if (!s || s->kind != SPRITE_KIND_BITMAP || frame < 0 || frame >= s->bitmapCount) return points;
    const FrameBitmap* bm = s->frameBitmaps[frame];
    if (!bm || bm->pixelKind != 1 || !bm->pixels) return points;

    // Row scan of the box from the bottom up, each row's outermost opaque
    // pixels. The bitmap is read within its own size, whatever the box says.
    const int64_t top = int64_t(std::floor(s->bbox[1])), bottom = int64_t(s->bbox[3]);
    const int64_t left = int64_t(s->bbox[0]), right = int64_t(std::floor(s->bbox[2]));
    for (int64_t y = std::min<int64_t>(bottom, bm->height - 1); y >= std::max<int64_t>(top, 0); --y) {
        int64_t l = -1, r = -1;
        for (int64_t x = std::max<int64_t>(left, 0); x <= std::min<int64_t>(right, bm->width - 1); ++x) {
            if (bm->pixels[(y * bm->width + x) * 4 + 3] == 0) continue;
            if (l < 0) l = x;
            r = x;
        }
        if (l < 0) continue;
        // Right before left: the first point pushed becomes the pivot, and the sort relies on it
        // being the rightmost of the lowest row.
        points.push_back({float(r), float(y), 0});
        if (r != l) points.push_back({float(l), float(y), 0});
    }
    if (points.empty()) return points;

    // Angular keys around the pivot; it sorts first, points of its own row last.
    const HullPoint pivot = points[0];
    points[0].key = 8.0f;
    for (size_t i = 1; i < points.size(); ++i) {
        HullPoint& q = points[i];
        // Higher rows give angles between -pi and 0. The pivot row's other point lies to the left,
        // where atan2 would give +pi and sort it right after the pivot.
        q.key = q.y == pivot.y ? -6.2831855f : std::atan2(q.y - pivot.y, q.x - pivot.x);
    }
    // Equal keys keep the scan order, nearer points first.
    std::stable_sort(points.begin(), points.end(), [](const HullPoint& a, const HullPoint& b) { return a.key > b.key; });

    std::vector<HullPoint> hull;
    for (const HullPoint& p : points) {
        while (hull.size() >= 2) {
            const HullPoint& h0 = hull[hull.size() - 2];
            const HullPoint& h1 = hull.back();
            const float cross = (h1.x - h0.x) * (p.y - h1.y) - (h1.y - h0.y) * (p.x - h1.x);
            // Zero pops too, so collinear points vanish: (2,2), (2,1), (2,0) gives 0 and drops
            // (2,1).
            if (!(cross >= 0)) break;
            hull.pop_back();
        }
        hull.push_back(p);
    }

    if (maxPoints > 0 && hull.size() > size_t(maxPoints)) {
        auto lengthSq = [&](size_t a, size_t b) {
            const float dx = hull[b].x - hull[a].x, dy = hull[b].y - hull[a].y;
            return dx * dx + dy * dy;
        };
        std::vector<float> len(hull.size());
        // len[i] is the squared length of the edge from vertex i to the next, wrapping at the end;
        // each merge must keep both vectors in step.
        for (size_t i = 0; i < hull.size(); ++i) len[i] = lengthSq(i, (i + 1) % hull.size());
        while (hull.size() > size_t(maxPoints)) {
            const size_t n = hull.size();
            const size_t w = size_t(std::min_element(len.begin(), len.end()) - len.begin());
            size_t merged;
            // The closing edge joins the last vertex to the first; erasing index 0 shifts the
            // merged vertex down to the new last index.
            if (w == n - 1) {
                hull[n - 1].x = (hull[n - 1].x + hull[0].x) * 0.5f;
                hull[n - 1].y = (hull[n - 1].y + hull[0].y) * 0.5f;
                hull.erase(hull.begin());
                len.erase(len.begin());
                merged = hull.size() - 1;
            } else {
                hull[w].x = (hull[w].x + hull[w + 1].x) * 0.5f;
                hull[w].y = (hull[w].y + hull[w + 1].y) * 0.5f;
                hull.erase(hull.begin() + long(w) + 1);
                len.erase(len.begin() + long(w) + 1);
                merged = w;
            }
            const size_t m = hull.size();
            // Only the two edges that meet at the merged vertex changed length.
            const size_t before = (merged + m - 1) % m;
            len[before] = lengthSq(before, merged);
            len[merged] = lengthSq(merged, (merged + 1) % m);
        }
    }
    return hull;
}
