// The sprite's mask shape samplers on small hand-made masks: against a
// brute force over the mask's pixels, under mirroring and quarter turns
// (the answers of the mask transformed the same way), and the scaled bounds
// of plain and nine-slice sprites.
#include "Files/World/SpriteMask.h"
#include "tests/World/PixelMask.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <random>

namespace sprite_mask_shapes_test {
namespace {

using Solid = std::function<bool(int, int)>;

SpriteMask Mask(int w, int h, int ox, int oy, const Solid& solid)
{
    return PixelMask(w, h, ox, oy, SPRITE_COLLISION_PRECISE, solid);
}

bool Bit(const SpriteMask& m, int x, int y) { return SpriteMask_Probe(&m, 0, x, y); }

// The same mask mirrored left to right, or turned by a quarter or a half
// (the turns a positive image angle makes on screen, y pointing down).
SpriteMask Mirrored(const SpriteMask& m)
{
    return Mask(m.width, m.height, m.width - m.originX, m.originY,
                [&](int a, int b) { return Bit(m, m.width - 1 - a, b); });
}
SpriteMask Quarter(const SpriteMask& m)
{
    return Mask(m.height, m.width, m.originY, m.width - m.originX,
                [&](int a, int b) { return Bit(m, m.width - 1 - b, a); });
}
SpriteMask Half(const SpriteMask& m)
{
    return Mask(m.width, m.height, m.width - m.originX, m.height - m.originY,
                [&](int a, int b) { return Bit(m, m.width - 1 - a, m.height - 1 - b); });
}

struct Shapes {
    const char* name;
    SpriteMask  mask;
};

std::vector<Shapes> HandMade()
{
    return {
        {"one pixel", Mask(5, 4, 2, 1, [](int x, int y) { return x == 3 && y == 2; })},
        {"checkerboard", Mask(6, 6, 0, 0, [](int x, int y) { return ((x + y) & 1) == 0; })},
        {"L", Mask(5, 7, 1, 3, [](int x, int y) { return x == 0 || y == 6; })},
    };
}

MaskPose Pose(const SpriteMask& m, double x, double y, float xs = 1, float ys = 1, float angle = 0,
              bool whole = false)
{
    MaskPose p;
    p.x = x; p.y = y; p.xScale = xs; p.yScale = ys; p.angle = angle;
    const MaskBox b = m.ScaledBounds(xs, ys, whole);
    p.box = {b.left + x, b.top + y, b.right + x, b.bottom + y};
    return p;
}

// Reference answers of an unturned, unscaled mask at integer position (x, y):
// pixel (i, j) covers room pixel (x - ox + i, y - oy + j).
template <class F>
bool AnyPixel(const SpriteMask& m, int x, int y, F&& covers)
{
    for (int j = 0; j < m.height; ++j)
        for (int i = 0; i < m.width; ++i)
            if (Bit(m, i, j) && covers(x - m.originX + i, y - m.originY + j)) return true;
    return false;
}

TEST(SpriteMaskShapes, UnturnedSamplersMatchThePixelsOfTheMask)
{
    std::mt19937 rng(7);
    auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto I = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (const Shapes& s : HandMade()) {
        const SpriteMask& m = s.mask;
        const int x = 20, y = -7;
        const MaskPose pose = Pose(m, x, y);
        const MaskPose whole = Pose(m, x, y, 1, 1, 0, true);
        for (int n = 0; n < 1000; ++n) {
            // Default mode: a set pixel's centre lies in the rectangle.
            const double x1 = U(x - 10, x + 10), x2 = x1 + U(0, 6), y1 = U(y - 10, y + 10), y2 = y1 + U(0, 6);
            const bool rect = AnyPixel(m, x, y, [&](int px, int py) {
                return x1 <= px + 0.5 && px + 0.5 <= x2 && y1 <= py + 0.5 && py + 0.5 <= y2;
            });
            ASSERT_EQ(m.RectInMask(pose, x1, y1, x2, y2), rect) << s.name << " " << x1 << "," << y1 << " " << x2 << "," << y2;
            // A point: the pixel it falls in.
            const double px = U(x - 10, x + 10), py = U(y - 10, y + 10);
            const bool point = AnyPixel(m, x, y, [&](int cx, int cy) {
                return cx == int(std::floor(px)) && cy == int(std::floor(py));
            });
            ASSERT_EQ(m.PointInMask(pose, px, py), point) << s.name;
            // Whole pixels: integer rectangles cover whole room pixels, edges
            // included.
            const int i1 = I(x - 10, x + 10), i2 = i1 + I(0, 5), j1 = I(y - 10, y + 10), j2 = j1 + I(0, 5);
            const bool wrect = AnyPixel(m, x, y, [&](int cx, int cy) {
                return i1 <= cx && cx <= i2 && j1 <= cy && cy <= j2;
            });
            ASSERT_EQ(m.RectInMaskWholePixel(whole, i1, j1, i2, j2), wrect) << s.name;
            // A horizontal or vertical whole-pixel line is that rectangle.
            ASSERT_EQ(m.LineInMaskWholePixel(whole, i1, j1, i2, j1), AnyPixel(m, x, y, [&](int cx, int cy) {
                return i1 <= cx && cx <= i2 && cy == j1;
            })) << s.name;
            // Ellipse: integer points inside it, each the pixel to its lower right.
            const bool ell = AnyPixel(m, x, y, [&](int cx, int cy) {
                const double ex = (cx - (i1 + i2) / 2.0) / ((i2 - i1) / 2.0);
                const double ey = (cy - (j1 + j2) / 2.0) / ((j2 - j1) / 2.0);
                return i1 <= cx && cx <= i2 && j1 <= cy && cy <= j2 && ex * ex + ey * ey <= 1;
            });
            if (i1 != i2 && j1 != j2) { ASSERT_EQ(m.EllipseInMask(whole, i1, j1, i2, j2), ell) << s.name; }
        }
    }
}

TEST(SpriteMaskShapes, MirroredAndTurnedMasksAnswerAsTheTransformedMask)
{
    std::mt19937 rng(11);
    auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    for (const Shapes& s : HandMade()) {
        const SpriteMask& m = s.mask;
        const SpriteMask mirror = Mirrored(m), quarter = Quarter(m), half = Half(m);
        struct Case {
            const char* name; float xs, ys, angle; const SpriteMask* same;
        } cases[] = {
            {"x scale -1", -1, 1, 0, &mirror},
            {"90 degrees", 1, 1, 90, &quarter},
            {"180 degrees", 1, 1, 180, &half},
        };
        for (const Case& c : cases) {
            for (bool whole : {false, true}) {
                const int x = 40, y = 30;
                const MaskPose turned = Pose(*c.same, x, y, 1, 1, 0, whole);
                MaskPose pose = Pose(m, x, y, c.xs, c.ys, c.angle, whole);
                pose.box = turned.box;   // the room box is the same
                for (int n = 0; n < 500; ++n) {
                    const double x1 = U(x - 12, x + 12), y1 = U(y - 12, y + 12);
                    const double x2 = x1 + U(0, 8), y2 = y1 + U(0, 8);
                    SCOPED_TRACE(std::string(s.name) + ", " + c.name + (whole ? ", whole pixels" : ""));
                    if (whole) {
                        const double a = std::round(x1), b = std::round(y1), d = std::round(x2), e = std::round(y2);
                        ASSERT_EQ(m.RectInMaskWholePixel(pose, a, b, d, e), c.same->RectInMaskWholePixel(turned, a, b, d, e));
                        // Slanted whole-pixel lines cross pixel edges between
                        // rows; level and upright ones never do.
                        ASSERT_EQ(m.LineInMaskWholePixel(pose, a, b, d, b), c.same->LineInMaskWholePixel(turned, a, b, d, b));
                        ASSERT_EQ(m.LineInMaskWholePixel(pose, a, b, a, e), c.same->LineInMaskWholePixel(turned, a, b, a, e));
                        if (a != d && b != e) {
                            ASSERT_EQ(m.EllipseInMask(pose, a, b, d, e), c.same->EllipseInMask(turned, a, b, d, e));
                        }
                    } else {
                        ASSERT_EQ(m.RectInMask(pose, x1, y1, x2, y2), c.same->RectInMask(turned, x1, y1, x2, y2));
                        ASSERT_EQ(m.PointInMask(pose, x1, y1), c.same->PointInMask(turned, x1, y1));
                        // A line walk clipped to the box starts on its edge, a
                        // pixel edge of the mask, where a mirror picks the
                        // neighbouring pixel: lines start inside the box.
                        const double lx1 = U(pose.box.left, pose.box.right), lx2 = U(pose.box.left, pose.box.right);
                        const double ly1 = U(pose.box.top, pose.box.bottom), ly2 = U(pose.box.top, pose.box.bottom);
                        ASSERT_EQ(m.LineInMask(pose, lx1, ly1, lx2, ly2), c.same->LineInMask(turned, lx1, ly1, lx2, ly2));
                    }
                }
            }
        }
    }
}

TEST(SpriteMaskShapes, EdgeCases)
{
    // A point on the origin of an unturned, unscaled instance samples the
    // origin pixel.
    const SpriteMask dot = Mask(5, 4, 3, 2, [](int x, int y) { return x == 3 && y == 2; });
    const MaskPose at = Pose(dot, 100, 50);
    EXPECT_TRUE(dot.PointInMask(at, 100, 50));
    EXPECT_FALSE(dot.PointInMask(at, 99.9, 50));
    EXPECT_FALSE(dot.PointInMask(at, 100, 51));
    // A rectangle touching only the right edge of the box: no column by
    // default, one column with whole pixels.
    const SpriteMask full = Mask(4, 4, 0, 0, [](int, int) { return true; });
    EXPECT_FALSE(full.RectInMask(Pose(full, 0, 0), 4, 0, 9, 3));
    EXPECT_TRUE(full.RectInMaskWholePixel(Pose(full, 0, 0, 1, 1, 0, true), 3, 0, 9, 3));
    EXPECT_FALSE(full.RectInMaskWholePixel(Pose(full, 0, 0, 1, 1, 0, true), 4, 0, 9, 3));
    // Scaled by 2, each mask pixel covers two room pixels.
    const SpriteMask left = Mask(4, 4, 0, 0, [](int x, int) { return x == 0; });
    EXPECT_TRUE(left.RectInMask(Pose(left, 0, 0, 2, 2), 1.2, 0, 1.8, 8));
    EXPECT_FALSE(left.RectInMask(Pose(left, 0, 0, 2, 2), 2.2, 0, 7.8, 8));
    EXPECT_TRUE(left.LineInMask(Pose(left, 0, 0, 2, 2), 1.5, 0, 1.5, 7));
    EXPECT_FALSE(left.LineInMask(Pose(left, 0, 0, 2, 2), 2.5, 0, 7.5, 7));
    // A missing mask is set everywhere; a sprite without frames meets
    // nothing; a zero or NaN scale maps no point into the mask.
    SpriteMask bare = full;
    bare.masks.clear();
    EXPECT_TRUE(bare.RectInMask(Pose(bare, 0, 0), 1, 1, 2, 2));
    EXPECT_TRUE(bare.LineInMask(Pose(bare, 0, 0), 1, 1, 2, 3));
    SpriteMask empty = full;
    empty.frameCount = 0;
    EXPECT_FALSE(empty.PointInMask(Pose(empty, 0, 0), 1, 1));
    EXPECT_FALSE(empty.EllipseInMask(Pose(empty, 0, 0, 1, 1, 0, true), 0, 0, 3, 3));
    MaskPose flat = Pose(full, 0, 0);
    flat.xScale = 0;
    EXPECT_FALSE(full.RectInMask(flat, 0, 0, 4, 4));
    flat.xScale = std::nanf("");
    EXPECT_FALSE(full.PointInMask(flat, 1, 1));
    EXPECT_FALSE(full.RectInMask(Pose(full, 0, 0), std::nan(""), 0, 4, 4));
    // Shapes beyond the 32-bit pixel range are not walked.
    MaskPose huge = Pose(full, 0, 0);
    huge.box = {-1e30, -1e30, 1e30, 1e30};
    EXPECT_FALSE(full.RectInMask(huge, -1e30, 0, 1e30, 4));
}

TEST(SpriteMaskShapes, ScaledBoundsTable)
{
    // A 32 x 32 sprite with a full box; a second one with a box of columns
    // 4 .. 27; both with or without 8-pixel nine-slice borders.
    SpriteMask whole32 = Mask(32, 32, 0, 0, [](int, int) { return true; });
    SpriteMask inner = whole32;
    inner.left = 4; inner.right = 27;
    struct Row {
        const char* name; const SpriteMask* m; int ox, oy; bool slice; float xs, ys; bool wholePixel;
        double l, t, r, b;
    } rows[] = {
        {"plain", &whole32, 0, 0, false, 1, 1, false, 0, 0, 32, 32},
        {"plain, whole pixels", &whole32, 0, 0, false, 1, 1, true, 0, 0, 31, 31},
        {"mirrored", &whole32, 0, 0, false, -1, 1, false, -32, 0, 0, 32},
        {"flipped, origin 16", &whole32, 16, 16, false, 1, -2, false, -16, -32, 16, 32},
        {"inner box, scale 2", &inner, 0, 0, false, 2, 1, false, 8, 0, 56, 32},
        {"nine-slice, full box", &whole32, 0, 0, true, 2, 3, false, 0, 0, 64, 96},
        {"nine-slice, full box, origin 16", &whole32, 16, 16, true, 2, 2, false, -32, -32, 32, 32},
        {"nine-slice, full box, whole pixels", &whole32, 0, 0, true, 2, 2, true, 0, 0, 63, 63},
        {"nine-slice, inner box", &inner, 0, 0, true, 2, 2, false, 4, 0, 60, 64},
        {"nine-slice, inner box, mirrored", &inner, 0, 0, true, -2, 2, false, -60, 0, -4, 64},
        {"nine-slice, middle gone", &inner, 0, 0, true, 0.25, 0.25, false, 4, 0, 8, 8},
        {"nine-slice, border wider than the sprite", &inner, 0, 0, true, 0.2f, 0.2f, false, 4, 0, 6.4, 6.4},
    };
    for (const Row& row : rows) {
        SpriteMask m = *row.m;
        m.originX = row.ox; m.originY = row.oy;
        m.nineSlice = row.slice;
        m.sliceLeft = m.sliceTop = m.sliceRight = m.sliceBottom = 8;
        const MaskBox b = m.ScaledBounds(row.xs, row.ys, row.wholePixel);
        EXPECT_NEAR(b.left, row.l, 1e-5) << row.name;
        EXPECT_NEAR(b.top, row.t, 1e-5) << row.name;
        EXPECT_NEAR(b.right, row.r, 1e-5) << row.name;
        EXPECT_NEAR(b.bottom, row.b, 1e-5) << row.name;
    }
}

TEST(SpriteMaskShapes, NineSliceProbeKeepsTheBorders)
{
    // 12 x 12 with 4-pixel borders; only the right border column 11 set.
    SpriteMask m = Mask(12, 12, 0, 0, [](int x, int) { return x == 11; });
    m.nineSlice = true;
    m.sliceLeft = m.sliceTop = m.sliceRight = m.sliceBottom = 4;
    // Stretched to 36 wide the border keeps its width: room column 35 is the
    // source column 11, column 30 the middle.
    const MaskPose pose = Pose(m, 0, 0, 3, 1);
    EXPECT_TRUE(m.PointInMask(pose, 35.5, 5.5));
    EXPECT_FALSE(m.PointInMask(pose, 34.5, 5.5));
    EXPECT_FALSE(m.PointInMask(pose, 30.5, 5.5));
    EXPECT_TRUE(m.RectInMask(pose, 34.6, 0, 36, 1));
    EXPECT_FALSE(m.RectInMask(pose, 0, 0, 34.4, 12));
}

// Scaled far up, a shape covers more room pixels than the samplers walk;
// they then try only the sample points inside the mask's set pixels. The
// answers stay those of the walk: a reference walk here, over every sample
// point, with the samplers' own per-point test.
TEST(SpriteMaskShapes, ScaledFarUpAnswersAsTheWalk)
{
    std::mt19937 rng(19);
    auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    for (const Shapes& s : HandMade()) {
        const SpriteMask& m = s.mask;
        const uint8_t* frame = SpriteMask_Frame(&m, 0);
        // At 60 times the box holds well over the walk's budget of points.
        struct Case {
            float xs, ys, angle;
        } cases[] = {{60, 60, 0}, {-60, 70, 0}, {60, 64, 33}, {-66, -60, 200}};
        for (const Case& c : cases) {
            const MaskPose pose = Pose(m, 3, -5, c.xs, c.ys, c.angle);
            const MaskPose whole = Pose(m, 3, -5, c.xs, c.ys, c.angle, true);
            const MaskBox& b = pose.box;
            const MaskMap map(m, pose, pose.x, pose.y, c.angle != 0);
            const MaskMap wmap(m, whole, whole.x - 0.5, whole.y - 0.5, true);
            auto in = [&](const MaskMap& mp, double px, double py) {
                return m.MaskCollision(mp.U(px, py), mp.V(px, py), frame, c.xs, c.ys);
            };
            for (int n = 0; n < 12; ++n) {
                SCOPED_TRACE(testing::Message() << s.name << " scale " << c.xs << "," << c.ys << " angle " << c.angle
                                                << " case " << n);
                // A rectangle over most of the box.
                const double x1 = U(b.left - 20, b.right), y1 = U(b.top - 20, b.bottom);
                const double x2 = x1 + U(0, b.right - b.left), y2 = y1 + U(0, b.bottom - b.top);
                bool rect = false;
                const double rowEnd = std::ceil(std::min(b.bottom, y2)), colEnd = std::ceil(std::min(b.right, x2));
                for (double py = std::floor(std::max(b.top, y1)) + 0.5; !rect && py < rowEnd; ++py)
                    for (double px = std::floor(std::max(b.left, x1)) + 0.5; px < colEnd; ++px)
                        if (py >= y1 && py <= y2 && px >= x1 && px <= x2 && in(map, px, py)) { rect = true; break; }
                EXPECT_EQ(m.RectInMask(pose, x1, y1, x2, y2), rect);
                // Whole pixels: integer rectangles and ellipses.
                const double i1 = std::round(x1), j1 = std::round(y1), i2 = std::round(x2), j2 = std::round(y2);
                const MaskBox& wb = whole.box;
                bool wrect = false, ell = false;
                for (double j = std::trunc(std::max(wb.top, j1)); j <= std::trunc(std::min(wb.bottom, j2)); ++j)
                    for (double i = std::trunc(std::max(wb.left, i1)); i <= std::trunc(std::min(wb.right, i2)); ++i) {
                        if (!in(wmap, i, j)) continue;
                        wrect = true;
                        const double ex = (i - (i1 + i2) / 2) / ((i2 - i1) / 2), ey = (j - (j1 + j2) / 2) / ((j2 - j1) / 2);
                        ell |= ex * ex + ey * ey <= 1;
                    }
                EXPECT_EQ(m.RectInMaskWholePixel(whole, i1, j1, i2, j2), wrect);
                if (i1 != i2 && j1 != j2) {
                    EXPECT_EQ(m.EllipseInMask(whole, i1, j1, i2, j2), ell);
                }
                // A line across the box, walked a step of one along its
                // longer axis.
                const double lx1 = U(b.left, b.right), ly1 = U(b.top, b.bottom);
                const double lx2 = U(b.left, b.right), ly2 = U(b.top, b.bottom);
                const MaskMap lmap(m, pose, pose.x, pose.y, true);
                bool line = false;
                if (std::fabs(lx2 - lx1) >= std::fabs(ly2 - ly1)) {
                    const double xa = std::min(lx1, lx2), ya = lx1 < lx2 ? ly1 : ly2, xb = std::max(lx1, lx2),
                                 yb = lx1 < lx2 ? ly2 : ly1;
                    for (double X = std::max(b.left, xa); !line && X <= std::min(b.right, xb); X += 1)
                        line = in(lmap, X, (X - xa) * (yb - ya) / (xb - xa) + ya);
                } else {
                    const double ya = std::min(ly1, ly2), xa = ly1 < ly2 ? lx1 : lx2, yb = std::max(ly1, ly2),
                                 xb = ly1 < ly2 ? lx2 : lx1;
                    for (double Y = std::max(b.top, ya); !line && Y <= std::min(b.bottom, yb); Y += 1)
                        line = in(lmap, (Y - ya) * (xb - xa) / (yb - ya) + xa, Y);
                }
                EXPECT_EQ(m.LineInMask(pose, lx1, ly1, lx2, ly2), line);
            }
        }
    }
}

// Two masks met pixel against pixel, one or both scaled far up: the reference
// walks every pixel centre (or integer point) of the overlap.
TEST(SpriteMaskShapes, MasksScaledFarUpMeetAsTheWalkFinds)
{
    std::mt19937 rng(23);
    auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    const std::vector<Shapes> shapes = HandMade();
    for (int n = 0; n < 60; ++n) {
        const SpriteMask& ma = shapes[size_t(n % 3)].mask;
        const SpriteMask& mb = shapes[size_t(n / 3 % 3)].mask;
        const bool whole = n % 2, bPrecise = n % 5 != 0;
        const float as = float(U(40, 70)), bs = n % 4 == 0 ? float(U(40, 70)) : float(U(0.5, 3));
        const float aa = n % 3 == 0 ? 0.0f : float(U(0, 360)), ba = float(U(0, 360));
        MaskPose pa = Pose(ma, 0, 0, as, -as, aa), pb = Pose(mb, U(-150, 150), U(-150, 150), bs, bs, ba);
        const MaskSide a{&ma, SpriteMask_Frame(&ma, 0), true, MaskMap(ma, pa, pa.x, pa.y, aa != 0), as, -as};
        const MaskSide b{&mb, SpriteMask_Frame(&mb, 0), bPrecise, MaskMap(mb, pb, pb.x, pb.y, true), bs, bs};
        // The region: a big square about the origin.
        const double l = U(-400, -100), t = U(-400, -100), r = U(100, 400), bt = U(100, 400);
        auto solid = [&](const MaskSide& s, double px, double py) {
            const double u = s.map.U(px, py), v = s.map.V(px, py);
            if (!s.precise) return u >= s.m->left && u < s.m->right + 1 && v >= s.m->top && v < s.m->bottom + 1;
            return s.m->MaskCollision(u, v, s.frame, s.xScale, s.yScale);
        };
        bool met = false;
        const double x0 = whole ? std::ceil(l) : std::floor(l) + 0.5, y0 = whole ? std::ceil(t) : std::floor(t) + 0.5;
        for (double py = y0; !met && (whole ? py <= bt : py < bt); ++py)
            for (double px = x0; whole ? px <= r : px < r; ++px)
                if ((whole || (px >= l && py >= t)) && solid(a, px, py) && solid(b, px, py)) { met = true; break; }
        EXPECT_EQ(SpriteMask_SidesMeet(a, b, l, t, r, bt, whole), met) << "case " << n;
        EXPECT_EQ(SpriteMask_SidesMeet(b, a, l, t, r, bt, whole), met) << "case " << n << ", sides swapped";
    }
}

// Scales in the millions or beyond range answer at once, and by the pixel
// that holds the shape.
TEST(SpriteMaskShapes, HugeScalesAnswerByTheCoveringPixel)
{
    // 2 x 2 with only the top-left pixel set, origin at its top-left corner.
    const SpriteMask m = Mask(2, 2, 0, 0, [](int x, int y) { return x == 0 && y == 0; });
    for (float scale : {1e6f, 1e8f, 1e9f}) {
        const MaskPose p = Pose(m, 0, 0, scale, scale);
        const MaskPose w = Pose(m, 0, 0, scale, scale, 0, true);
        SCOPED_TRACE(scale);
        EXPECT_TRUE(m.RectInMask(p, -1e7, -1e7, 1e7, 1e7));
        EXPECT_TRUE(m.RectInMask(p, 10, 10, 5e5, 5e5));
        EXPECT_FALSE(m.RectInMask(p, scale + 10, 10, 2 * scale - 10, scale - 10));
        EXPECT_TRUE(m.RectInMaskWholePixel(w, 10, 10, 2e9, 2e9));
        EXPECT_FALSE(m.RectInMaskWholePixel(w, scale + 10, scale + 10, 2 * scale - 10, 2 * scale - 10));
        EXPECT_TRUE(m.EllipseInMask(w, 0, 0, 2 * scale, 2 * scale));
        EXPECT_FALSE(m.EllipseInMask(w, scale + 10, scale + 10, 2 * scale - 10, 2 * scale - 10));
        EXPECT_TRUE(m.LineInMask(p, 1, 1, 2 * scale - 1, 2 * scale - 1));
        EXPECT_FALSE(m.LineInMask(p, scale + 1, 1, 2 * scale - 1, scale - 1));
        EXPECT_TRUE(m.LineInMaskWholePixel(w, 1, 3, 2 * scale - 1, 2 * scale - 5));
        // Turned by 45 degrees the set pixel lies right of the origin,
        // between the diagonals (its box stays the unturned one here).
        const MaskPose turned = Pose(m, 0, 0, scale, scale, 45);
        EXPECT_TRUE(m.RectInMask(turned, 0.3 * scale, -10, 0.5 * scale, 10));
        EXPECT_FALSE(m.RectInMask(turned, -10, 0.3 * scale, 10, 0.5 * scale));
    }
}

} // namespace
} // namespace sprite_mask_shapes_test
