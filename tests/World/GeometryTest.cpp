// The geometry tests behind point_in_* and rectangle_in_*: the hand-worked
// edge cases, then random integer cases off the boundaries against an exact
// reference in python3 (fractions), which decides from the shapes
// themselves.
#include "Files/World/GeometryBuiltins.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace geometry_test {
namespace {

// Pins down which boundaries count as inside. The random test cannot do this, because its
// reference declines to answer on boundaries. The rectangle tests return 0 for no overlap, 1 for
// wholly inside and 2 for partial overlap.
TEST(Geometry, EdgeCasesOfEachTest)
{
    // Triangle (0,0) (10,0) (0,10).
    EXPECT_TRUE(Geom_PointInTriangle(0, 0, 0, 0, 10, 0, 0, 10));     // the first vertex
    EXPECT_FALSE(Geom_PointInTriangle(10, 0, 0, 0, 10, 0, 0, 10));   // the second
    // (5, 5) lies exactly on the edge from (10, 0) to (0, 10), which is excluded, while the two
    // edges that meet at the first vertex are included.
    EXPECT_FALSE(Geom_PointInTriangle(5, 5, 0, 0, 10, 0, 0, 10));    // midpoint of the far edge
    EXPECT_TRUE(Geom_PointInTriangle(5, 0, 0, 0, 10, 0, 0, 10));     // an edge from the first vertex
    // The three vertices lie on one line, so the triangle has no area and holds no point, not even
    // (1, 1) on that line.
    EXPECT_FALSE(Geom_PointInTriangle(1, 1, 0, 0, 5, 5, 10, 10));    // degenerate
    // Every ordered comparison with NaN is false, and the result must still come out as outside.
    EXPECT_FALSE(Geom_PointInTriangle(NAN, 1, 0, 0, 10, 0, 0, 10));

    EXPECT_EQ(Geom_RectangleInRectangle(0, 0, 10, 10, 0, 0, 10, 10), 1);      // equal
    EXPECT_EQ(Geom_RectangleInRectangle(10, 0, 20, 10, 0, 0, 10, 10), 2);     // sharing an edge
    EXPECT_EQ(Geom_RectangleInRectangle(10, 10, 0, 0, 0, 0, 10, 10), 1);      // corners reversed
    // The band spans x from -5 to 15 and y from 4 to 6. Testing corners alone would miss this
    // overlap, since neither rectangle has a corner inside the other.
    EXPECT_EQ(Geom_RectangleInRectangle(-5, 4, 15, 6, 0, 0, 10, 10), 2);      // a band crossing, no corner inside
    EXPECT_EQ(Geom_RectangleInRectangle(11, 0, 20, 10, 0, 0, 10, 10), 0);
    EXPECT_EQ(Geom_RectangleInRectangle(NAN, 0, 20, 10, 0, 0, 10, 10), 0);

    // Triangle (0,0) (20,0) (0,20) against rectangles.
    EXPECT_EQ(Geom_RectangleInTriangle(1, 1, 3, 3, 0, 0, 20, 0, 0, 20), 1);
    // The corner (10, 10) satisfies x + y = 20, the line of the far edge, and touching there does
    // not count as overlap.
    EXPECT_EQ(Geom_RectangleInTriangle(10, 10, 20, 20, 0, 0, 20, 0, 0, 20), 0);   // touches the far edge at a corner
    EXPECT_EQ(Geom_RectangleInTriangle(-5, -5, 30, -1, 0, 0, 20, 0, 0, 20), 0);
    // Only the corner (2, 2) is inside the triangle, so the overlap is partial.
    EXPECT_EQ(Geom_RectangleInTriangle(-5, -5, 2, 2, 0, 0, 20, 0, 0, 20), 2);
    // The tip pokes into a rectangle none of whose corners is inside.
    EXPECT_EQ(Geom_RectangleInTriangle(-10, 5, 10, 15, 0, 0, 5, 30, -5, 30), 2);

    // All four corners lie sqrt(2) from the centre (1, 1), well within the radius of 5.
    EXPECT_EQ(Geom_RectangleInCircle(0, 0, 2, 2, 1, 1, 5), 1);
    // The nearest point (5, 0) is exactly 5 from the centre, and a distance equal to the radius
    // counts as touching. At 5.5 in the next case it is out of reach.
    EXPECT_EQ(Geom_RectangleInCircle(5, 0, 8, 2, 0, 0, 5), 2);    // nearest point on the circle
    EXPECT_EQ(Geom_RectangleInCircle(5.5f, 0, 8, 2, 0, 0, 5), 0);
}

// Reads one case per line and prints the answers in input order, with "-" where a shape is flat or
// a boundary is met. A point is inside a triangle when the three edge cross products share a sign:
// for (1, 1) in (0,0) (10,0) (0,10) they are 10, 80 and 10. Rectangle against triangle looks at
// the corners first. Only when none is inside does it search for a separating axis, which catches
// overlaps without a contained corner.
const char* kReference = R"PY(
import sys
from fractions import Fraction as F

def cross(ax, ay, bx, by, px, py):
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax)

def tri_side(p, t):
    # 1 inside, 0 outside, None on the boundary or a flat triangle
    (px, py), (a, b, c) = p, t
    d1, d2, d3 = cross(*a, *b, px, py), cross(*b, *c, px, py), cross(*c, *a, px, py)
    if cross(*a, *b, *c) == 0 or 0 in (d1, d2, d3):
        return None
    return 1 if (d1 > 0) == (d2 > 0) == (d3 > 0) else 0

def separated(P, Q):
    # None when some axis only touches; else True/False
    for poly in (P, Q):
        n = len(poly)
        for k in range(n):
            (x0, y0), (x1, y1) = poly[k], poly[(k + 1) % n]
            ax, ay = -(y1 - y0), x1 - x0
            if ax == 0 and ay == 0:
                continue
            p = [x * ax + y * ay for x, y in P]
            q = [x * ax + y * ay for x, y in Q]
            if min(p) > max(q) or min(q) > max(p):
                return True
            if min(p) == max(q) or min(q) == max(p):
                return None
    return False

out = []
for line in sys.stdin:
    f = line.split()
    kind, v = f[0], [F(int(x)) for x in f[1:]]
    r = None
    if kind == 'pt':
        r = tri_side((v[0], v[1]), ((v[2], v[3]), (v[4], v[5]), (v[6], v[7])))
    elif kind == 'pc':
        d, rr = (v[0] - v[2]) ** 2 + (v[1] - v[3]) ** 2, v[4] ** 2
        r = None if d == rr else int(d < rr)
    elif kind == 'rr':
        l, m, o, q = min(v[0], v[2]), max(v[0], v[2]), min(v[1], v[3]), max(v[1], v[3])
        t, u, w0, w1 = min(v[4], v[6]), max(v[4], v[6]), min(v[5], v[7]), max(v[5], v[7])
        if {l, m} & {t, u} or {o, q} & {w0, w1}:
            r = None
        elif t < l and m < u and w0 < o and q < w1:
            r = 1
        elif m < t or u < l or q < w0 or w1 < o:
            r = 0
        else:
            r = 2
    elif kind == 'rt':
        corners = [(v[0], v[1]), (v[2], v[1]), (v[2], v[3]), (v[0], v[3])]
        tri = ((v[4], v[5]), (v[6], v[7]), (v[8], v[9]))
        sides = [tri_side(c, tri) for c in corners]
        if None in sides or v[0] == v[2] or v[1] == v[3]:
            r = None
        elif all(sides):
            r = 1
        elif any(sides):
            r = 2
        else:
            s = separated(corners, list(tri))
            r = None if s is None else (0 if s else 2)
    elif kind == 'rc':
        l, o, m, q, cx, cy, rad = v
        nx, ny = min(m, max(l, cx)), min(q, max(o, cy))
        d, rr = (nx - cx) ** 2 + (ny - cy) ** 2, rad ** 2
        cd = [(x - cx) ** 2 + (y - cy) ** 2 for x in (l, m) for y in (o, q)]
        if d == rr or rr in cd:
            r = None
        elif d > rr:
            r = 0
        else:
            r = 1 if all(c < rr for c in cd) else 2
    out.append('-' if r is None else str(r))
print(' '.join(out))
)PY";

TEST(Geometry, RandomIntegerCasesMatchAnExactReference)
{
    // The fixed seed makes a run repeatable with the same standard library, so a reported case
    // number can be found again.
    std::mt19937 rng(77);
    auto I = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    struct Case { std::string kind; std::vector<int> v; };
    std::vector<Case> cases;
    // Each round adds one case of each of the five kinds, 5000 in all.
    for (int n = 0; n < 1000; ++n) {
        std::vector<int> t(8);
        for (int& x : t) x = I(-40, 40);
        cases.push_back({"pt", t});
        // Elements of a braced list are evaluated left to right, so the order of the random draws
        // is fixed.
        cases.push_back({"pc", {I(-40, 40), I(-40, 40), I(-40, 40), I(-40, 40), I(0, 40)}});
        std::vector<int> r(8);
        for (int& x : r) x = I(-40, 40);
        cases.push_back({"rr", r});
        std::vector<int> rt(10);
        for (int& x : rt) x = I(-40, 40);
        cases.push_back({"rt", rt});
        // The far corner is the near one plus 0 to 30, which keeps the corners in order. The
        // reference's "rc" branch relies on that, because unlike "rr" it does not sort them.
        const int l = I(-40, 40), o = I(-40, 40);
        cases.push_back({"rc", {l, o, l + I(0, 30), o + I(0, 30), I(-40, 40), I(-40, 40), I(0, 40)}});
    }
    // mkdtemp writes the unique name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/vantor-geom-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string script = std::string(dir) + "/ref.py", input = std::string(dir) + "/cases.txt";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // script before Python opens it.
    std::ofstream(script) << kReference;
    {
        // The enclosing block closes this stream before the command below reads the file. Without
        // it the last buffered cases could be missing.
        std::ofstream in(input);
        for (const Case& c : cases) {
            in << c.kind;
            for (int x : c.v) in << ' ' << x;
            in << '\n';
        }
    }
    FILE* p = popen(("/usr/bin/python3 '" + script + "' < '" + input + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, p)) text.append(buffer, n);
    // pclose waits for the command and returns its status, so a missing interpreter or a Python
    // error stops the test here, before any answer is compared.
    ASSERT_EQ(pclose(p), 0);
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    std::istringstream answers(text);
    int compared[5] = {0, 0, 0, 0, 0};
    for (size_t k = 0; k < cases.size(); ++k) {
        std::string a;
        // Answers are matched to cases by position alone, so running out of them ends the test.
        ASSERT_TRUE(answers >> a) << "reference answered " << k << " cases";
        // The reference gives no verdict on this case, so it is neither compared nor counted.
        if (a == "-") continue;
        const int want = std::stoi(a);
        const std::vector<int>& v = cases[k].v;
        // The coordinates are small integers between -40 and 70, which float holds exactly, so the
        // conversion adds no error.
        auto f = [&](size_t i) { return float(v[i]); };
        // The reference answers only 0, 1 or 2, so -1 could not pass for a real result.
        int got = -1, slot = 0;
        if (cases[k].kind == "pt") {
            got = Geom_PointInTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
            slot = 0;
        } else if (cases[k].kind == "pc") {
            // point_in_circle's test, as the built-in computes it.
            const float dx = f(0) - f(2), dy = f(1) - f(3);
            // A point exactly on the circle would count as inside here, but the reference answers
            // "-" for those.
            got = std::sqrt(dx * dx + dy * dy) <= f(4);
            slot = 1;
        } else if (cases[k].kind == "rr") {
            got = Geom_RectangleInRectangle(f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7));
            slot = 2;
        } else if (cases[k].kind == "rt") {
            got = Geom_RectangleInTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
            slot = 3;
        } else {
            got = Geom_RectangleInCircle(f(0), f(1), f(2), f(3), f(4), f(5), f(6));
            slot = 4;
        }
        compared[slot] += 1;
        EXPECT_EQ(got, want) << cases[k].kind << " case " << k;
    }
    // More than half of the 1000 cases of each kind must really have been compared. Otherwise a
    // reference that answered "-" too often would let the test pass while checking little.
    for (int c : compared) EXPECT_GT(c, 500);
}

} // namespace
} // namespace geometry_test
