// Collision tests of instances against points, rectangles, ellipses, lines
// and other instances: random rotated and scaled boxes against brute-force
// references, rotated rectangles, per-pixel masks, and the edge rules.
#include "WorldFixture.h"
#include "Files/World/InstanceGeometry.h"
#include "tests/World/WorldMasks.h"
#include "tests/World/PixelMask.h"
#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace collision_test {
namespace {

WorldMasks g_sprites;

struct Collision : WorldFixture {
    std::mt19937 rng{12345};
    void SetUp() override
    {
        WorldFixture::SetUp();
        Object(0);
        ASSERT_TRUE(ObjectType_FinishLoad());
        g_sprites.clear();
        InstanceGeometry_SetInclusiveBoxes(false);
    }
    void TearDown() override
    {
        g_sprites.clear();
        InstanceGeometry_SetInclusiveBoxes(false);
        WorldFixture::TearDown();
    }
    double U(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
    int I(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    // A sprite whose mask is solid where solid(x, y) says.
    template <class F>
    static SpriteMask& Sprite(int index, int w, int h, int ox, int oy, int mode, F solid)
    {
        SpriteMask& m = g_sprites[index];
        m = PixelMask(w, h, ox, oy, mode, solid);
        return m;
    }
    static SpriteMask& Solid(int index, int w, int h, int ox, int oy, int mode = SPRITE_COLLISION_BOX)
    {
        return Sprite(index, w, h, ox, oy, mode, [](int, int) { return true; });
    }
    CInstance* Place(int sprite, float x, float y, float sx = 1, float sy = 1, float angle = 0)
    {
        CInstance* inst = Make(0, x, y);
        inst->spriteIndex = sprite;
        inst->imageXScale = sx;
        inst->imageYScale = sy;
        inst->imageAngle = angle;
        inst->flags |= INSTANCE_BBOX_DIRTY;
        return inst;
    }
    // A random instance with a random sprite, scale and angle.
    CInstance* RandomInstance(int sprite, int mode)
    {
        const int w = I(2, 40), h = I(2, 40);
        Solid(sprite, w, h, I(-5, w + 5), I(-5, h + 5), mode);
        auto scale = [&] { double s = U(0.2, 3); return float(I(0, 1) ? s : -s); };
        return Place(sprite, float(U(-50, 50)), float(U(-50, 50)), scale(), scale(),
                     I(0, 3) == 0 ? 0.0f : float(U(0, 360)));
    }
};

// The box of an instance worked out independently: the four corners of its
// scaled mask rectangle turned by the angle, grown or shrunk by e.
struct RefBox {
    double l, t, r, b;
};
RefBox Reference(const CInstance* inst, double e)
{
    const SpriteMask& m = g_sprites.at(inst->spriteIndex);
    const double a = inst->imageAngle * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    const double xs[2] = {(m.left - m.originX) * double(inst->imageXScale), (m.right + 1 - m.originX) * double(inst->imageXScale)};
    const double ys[2] = {(m.top - m.originY) * double(inst->imageYScale), (m.bottom + 1 - m.originY) * double(inst->imageYScale)};
    RefBox box{1e30, 1e30, -1e30, -1e30};
    for (double px : xs)
        for (double py : ys) {
            const double X = inst->x + c * px + s * py, Y = inst->y - s * px + c * py;
            box.l = std::min(box.l, X); box.r = std::max(box.r, X);
            box.t = std::min(box.t, Y); box.b = std::max(box.b, Y);
        }
    return {box.l - e, box.t - e, box.r + e, box.b + e};
}

// A reference answer that does not change when the box moves by 1e-3: the
// cases that sit on an edge are left out.
template <class F>
int Stable(const CInstance* inst, F test)
{
    const bool grown = test(Reference(inst, 1e-3)), shrunk = test(Reference(inst, -1e-3));
    return grown == shrunk ? int(grown) : -1;
}

bool CentreIn(double a, double b) { return std::ceil(a - 0.5) + 0.5 < b; }

TEST_F(Collision, PointRectangleEllipseAndLineAgainstBoxesMatchBruteForce)
{
    int checked[4] = {0, 0, 0, 0}, hits[4] = {0, 0, 0, 0};
    for (int round = 0; round < 3000; ++round) {
        CInstance* inst = RandomInstance(1, SPRITE_COLLISION_BOX);
        Instance_ComputeBox(inst, false);
        // Point.
        {
            const double px = U(-120, 120), py = U(-120, 120);
            const int ref = Stable(inst, [&](RefBox b) { return b.l <= px && px < b.r && b.t <= py && py < b.b; });
            if (ref >= 0) {
                ++checked[0]; hits[0] += ref;
                EXPECT_EQ(Instance_CollisionPoint(inst, px, py, true), bool(ref)) << round;
            }
        }
        // Rectangle: the overlap must hold a pixel centre on both axes.
        {
            const double x1 = U(-120, 120), y1 = U(-120, 120), x2 = x1 + U(-60, 60), y2 = y1 + U(-60, 60);
            const int ref = Stable(inst, [&](RefBox b) {
                const double l = std::max(std::min(x1, x2), b.l), r = std::min(std::max(x1, x2), b.r);
                const double t = std::max(std::min(y1, y2), b.t), bt = std::min(std::max(y1, y2), b.b);
                return l < r && t < bt && CentreIn(l, r) && CentreIn(t, bt);
            });
            const bool nearCentre = [&] {
                for (double v : {x1, x2, y1, y2})
                    if (std::fabs(v - std::floor(v) - 0.5) < 1e-3) return true;
                return false;
            }();
            if (ref >= 0 && !nearCentre) {
                ++checked[1]; hits[1] += ref;
                EXPECT_EQ(Instance_CollisionRectangle(inst, x1, y1, x2, y2, false), bool(ref)) << round;
            }
        }
        // Ellipse: in the space where it is the unit circle, the nearest
        // point of the box lies within 1.
        {
            const double cx = U(-100, 100), cy = U(-100, 100), rx = U(2, 50), ry = U(2, 50);
            const int ref = Stable(inst, [&](RefBox b) {
                const double qx = std::clamp(cx, b.l, b.r), qy = std::clamp(cy, b.t, b.b);
                const double dx = (qx - cx) / rx, dy = (qy - cy) / ry;
                return dx * dx + dy * dy <= 1;
            });
            if (ref >= 0) {
                ++checked[2]; hits[2] += ref;
                EXPECT_EQ(Instance_CollisionEllipse(inst, cx - rx, cy - ry, cx + rx, cy + ry, false), bool(ref)) << round;
            }
        }
        // Line: the segment clipped to the box (Liang-Barsky) is not empty.
        {
            const double x1 = U(-120, 120), y1 = U(-120, 120), x2 = U(-120, 120), y2 = U(-120, 120);
            const int ref = Stable(inst, [&](RefBox b) {
                double t0 = 0, t1 = 1;
                const double dx = x2 - x1, dy = y2 - y1;
                const double p[4] = {-dx, dx, -dy, dy}, q[4] = {x1 - b.l, b.r - x1, y1 - b.t, b.b - y1};
                for (int i = 0; i < 4; ++i) {
                    if (p[i] == 0) { if (q[i] < 0) return false; continue; }
                    const double r = q[i] / p[i];
                    if (p[i] < 0) t0 = std::max(t0, r); else t1 = std::min(t1, r);
                }
                return t0 <= t1;
            });
            if (ref >= 0) {
                ++checked[3]; hits[3] += ref;
                EXPECT_EQ(Instance_CollisionLine(inst, x1, y1, x2, y2, false), bool(ref)) << round;
            }
        }
        Room_DeleteInstance(&room, inst);
    }
    // The random cases reach both answers often.
    for (int k = 0; k < 4; ++k) {
        EXPECT_GT(checked[k], 2000) << k;
        EXPECT_GT(hits[k], 100) << k;
        EXPECT_LT(hits[k], checked[k] - 100) << k;
    }
}

TEST_F(Collision, RotatedRectanglesMatchTheTurnedShape)
{
    int hits = 0, checked = 0;
    for (int round = 0; round < 3000; ++round) {
        CInstance* inst = RandomInstance(2, SPRITE_COLLISION_ROTATED);
        const SpriteMask& m = g_sprites.at(2);
        const double px = inst->x + U(-40, 40), py = inst->y + U(-40, 40);
        // Turn the point back into the mask's scaled frame.
        const double a = inst->imageAngle * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
        const double dx = px - inst->x, dy = py - inst->y;
        const double lx = c * dx - s * dy, ly = s * dx + c * dy;
        const double xa = (m.left - m.originX) * double(inst->imageXScale), xb = (m.right + 1 - m.originX) * double(inst->imageXScale);
        const double ya = (m.top - m.originY) * double(inst->imageYScale), yb = (m.bottom + 1 - m.originY) * double(inst->imageYScale);
        const double e = 1e-3;
        auto inside = [&](double g) {
            return lx >= std::min(xa, xb) - g && lx <= std::max(xa, xb) + g && ly >= std::min(ya, yb) - g &&
                   ly <= std::max(ya, yb) + g;
        };
        const RefBox box = Reference(inst, 0);
        const bool onBoxEdge = std::fabs(px - box.r) < e || std::fabs(py - box.b) < e;
        if (inside(e) == inside(-e) && !onBoxEdge) {
            ++checked;
            hits += inside(0);
            EXPECT_EQ(Instance_CollisionPoint(inst, px, py, false), inside(0)) << round;
        }
        Room_DeleteInstance(&room, inst);
    }
    EXPECT_GT(checked, 2500);
    EXPECT_GT(hits, 100);
}

TEST_F(Collision, InstancesAgainstInstancesMatchBruteForce)
{
    int hits = 0, checked = 0;
    for (int round = 0; round < 2000; ++round) {
        CInstance* a = RandomInstance(3, SPRITE_COLLISION_BOX);
        CInstance* b = RandomInstance(4, SPRITE_COLLISION_BOX);
        auto ref = [&](double e) {
            const RefBox p = Reference(a, e), q = Reference(b, e);
            const double l = std::max(p.l, q.l), r = std::min(p.r, q.r), t = std::max(p.t, q.t), bt = std::min(p.b, q.b);
            return l < r && t < bt && CentreIn(l, r) && CentreIn(t, bt);
        };
        if (ref(1e-3) == ref(-1e-3)) {
            ++checked;
            hits += ref(0);
            EXPECT_EQ(Instance_CollidesWithInstance(a, b, true), ref(0)) << round;
            EXPECT_EQ(Instance_CollidesWithInstance(b, a, true), ref(0)) << round;
        }
        Room_DeleteInstance(&room, a);
        Room_DeleteInstance(&room, b);
    }
    EXPECT_GT(checked, 1500);
    EXPECT_GT(hits, 50);
}

TEST_F(Collision, EdgeRules)
{
    Solid(1, 32, 32, 16, 16);
    CInstance* inst = Place(1, 100, 100);
    // The right edge: outside a half-open box, inside an inclusive one.
    EXPECT_TRUE(Instance_CollisionPoint(inst, 84, 100, false));
    EXPECT_FALSE(Instance_CollisionPoint(inst, 116, 100, false));
    InstanceGeometry_SetInclusiveBoxes(true);
    inst->flags |= INSTANCE_BBOX_DIRTY;
    EXPECT_EQ(Instance_CollisionPoint(inst, 115, 100, false), true);
    EXPECT_EQ(inst->bboxRight, 115.0f);
    EXPECT_FALSE(Instance_CollisionPoint(inst, 116, 100, false));
    InstanceGeometry_SetInclusiveBoxes(false);
    inst->flags |= INSTANCE_BBOX_DIRTY;
    // A rectangle touching the box only between two pixel centres.
    EXPECT_FALSE(Instance_CollisionRectangle(inst, 115.6, 90, 118, 110, false));
    EXPECT_TRUE(Instance_CollisionRectangle(inst, 115.4, 90, 118, 110, false));
    EXPECT_TRUE(Instance_CollisionRectangle(inst, 118, 110, 115.4, 90, false));   // corners in any order
    // Destroyed or about to be: never.
    inst->flags |= INSTANCE_DESTROYED;
    EXPECT_FALSE(Instance_CollisionPoint(inst, 100, 100, false));
    EXPECT_FALSE(Instance_CollisionRectangle(inst, 90, 90, 110, 110, false));
    inst->flags &= ~uint32_t(INSTANCE_DESTROYED);
    inst->flags |= INSTANCE_DELAYED_DESTROY;
    EXPECT_FALSE(Instance_CollisionLine(inst, 0, 100, 200, 100, false));
    CInstance* other = Place(1, 105, 105);
    EXPECT_FALSE(Instance_CollidesWithInstance(inst, other, true));
    inst->flags &= ~uint32_t(INSTANCE_DELAYED_DESTROY);
    EXPECT_TRUE(Instance_CollidesWithInstance(inst, other, true));
    EXPECT_FALSE(Instance_CollidesWithInstance(inst, inst, true));
    // Without a sprite an instance is a point and meets nothing.
    CInstance* bare = Place(-1, 100, 100);
    EXPECT_FALSE(Instance_CollisionPoint(bare, 100, 100, false));
    EXPECT_FALSE(Instance_CollidesWithInstance(bare, inst, true));
}

TEST_F(Collision, RotatedRectangleMissesTheCornersOfItsBox)
{
    Solid(1, 20, 20, 10, 10, SPRITE_COLLISION_ROTATED);
    CInstance* inst = Place(1, 100, 100, 1, 1, 45);
    Instance_RefreshBox(inst);
    EXPECT_NEAR(inst->bboxLeft, 100 - 14.1421, 1e-3);
    EXPECT_TRUE(Instance_CollisionPoint(inst, inst->bboxLeft + 1, inst->bboxTop + 1, false) == false);
    EXPECT_TRUE(Instance_CollisionPoint(inst, 100, 100, false));
    EXPECT_TRUE(Instance_CollisionPoint(inst, 100, 86.5, false));    // the top corner of the diamond
    // A rectangle in the corner of the box misses the diamond; one on its side meets it.
    EXPECT_FALSE(Instance_CollisionRectangle(inst, 86, 86, 90, 90, false));
    EXPECT_TRUE(Instance_CollisionRectangle(inst, 92, 92, 96, 96, false));
    EXPECT_FALSE(Instance_CollisionLine(inst, 86, 90, 90, 86, false));
    EXPECT_TRUE(Instance_CollisionLine(inst, 86, 100, 90, 100, false));
    EXPECT_FALSE(Instance_CollisionEllipse(inst, 84, 84, 90, 90, false));
    EXPECT_TRUE(Instance_CollisionEllipse(inst, 84, 96, 92, 104, false));
    // Two diamonds side by side: boxes overlap, shapes do not.
    CInstance* other = Place(1, 126, 126, 1, 1, 45);
    EXPECT_FALSE(Instance_CollidesWithInstance(inst, other, true));
    Instance_SetPosition(other, 110, 110);
    EXPECT_TRUE(Instance_CollidesWithInstance(inst, other, true));
}

TEST_F(Collision, PreciseMasksDecidePixelByPixel)
{
    // 8 x 8, only the left half solid.
    Sprite(1, 8, 8, 0, 0, SPRITE_COLLISION_PRECISE, [](int x, int) { return x < 4; });
    CInstance* a = Place(1, 100, 100);
    EXPECT_TRUE(Instance_CollisionPoint(a, 102, 103, true));
    EXPECT_FALSE(Instance_CollisionPoint(a, 105, 103, true));
    EXPECT_TRUE(Instance_CollisionPoint(a, 105, 103, false));   // not precise: the box
    EXPECT_TRUE(a->flags & INSTANCE_PRECISE);
    EXPECT_FALSE(Instance_CollisionRectangle(a, 104.2, 100, 107.8, 108, true));
    EXPECT_TRUE(Instance_CollisionRectangle(a, 103.2, 100, 107.8, 108, true));
    EXPECT_FALSE(Instance_CollisionLine(a, 105, 99, 106, 110, true));
    EXPECT_TRUE(Instance_CollisionLine(a, 105, 99, 102, 110, true));
    EXPECT_FALSE(Instance_CollisionEllipse(a, 104.5, 100, 110, 108, true));
    EXPECT_TRUE(Instance_CollisionEllipse(a, 102, 100, 110, 108, true));
    // Scaled by 2 the solid half covers 100 .. 108.
    Instance_SetImageXScale(a, 2);
    EXPECT_TRUE(Instance_CollisionPoint(a, 107.5, 103, true));
    EXPECT_FALSE(Instance_CollisionPoint(a, 108.5, 103, true));
    // Mirrored, the solid half is on the other side of the origin.
    Instance_SetImageXScale(a, -1);
    EXPECT_TRUE(Instance_CollisionPoint(a, 97.5, 103, true));
    EXPECT_FALSE(Instance_CollisionPoint(a, 93.5, 103, true));
    Instance_SetImageXScale(a, 1);

    // Two masks whose boxes overlap but whose solid pixels do not.
    CInstance* b = Place(1, 104, 102);
    EXPECT_FALSE(Instance_CollidesWithInstance(a, b, true));
    EXPECT_FALSE(Instance_CollidesWithInstance(b, a, true));
    Instance_SetPosition(b, 103, 102);
    EXPECT_TRUE(Instance_CollidesWithInstance(a, b, true));
    // A box-shaped instance meets a precise one only over its solid pixels.
    Solid(2, 2, 2, 0, 0);
    CInstance* c = Place(2, 105, 101);
    EXPECT_FALSE(Instance_CollidesWithInstance(a, c, true));
    Instance_SetPosition(c, 103, 101);
    EXPECT_TRUE(Instance_CollidesWithInstance(c, a, true));
    // Turned a quarter counter-clockwise, the solid half of a becomes the
    // lower half of its box (rows 96 .. 100; the box spans 92 .. 100).
    Instance_SetImageAngle(a, 90);
    Instance_SetPosition(c, 100, 93);
    EXPECT_FALSE(Instance_CollidesWithInstance(a, c, true));
    EXPECT_TRUE(Instance_CollisionPoint(a, 102, 98, true));
    EXPECT_FALSE(Instance_CollisionPoint(a, 102, 94, true));
    Instance_SetPosition(c, 100, 97);
    EXPECT_TRUE(Instance_CollidesWithInstance(a, c, true));
}

TEST_F(Collision, NineSliceSpritesTakeTheirBoxFromTheStretch)
{
    // 32 x 32, columns 4 .. 27 in the box, 8-pixel borders: at x scale 2 the
    // right edge of the box stays 4 pixels inside the right border.
    SpriteMask& m = Solid(3, 32, 32, 0, 0);
    m.left = 4; m.right = 27;
    m.nineSlice = true;
    m.sliceLeft = m.sliceTop = m.sliceRight = m.sliceBottom = 8;
    CInstance* inst = Place(3, 100, 50, 2, 1);
    Instance_RefreshBox(inst);
    EXPECT_FLOAT_EQ(inst->bboxLeft, 104);
    EXPECT_FLOAT_EQ(inst->bboxRight, 160);
    EXPECT_FLOAT_EQ(inst->bboxTop, 50);
    EXPECT_FLOAT_EQ(inst->bboxBottom, 82);
    // Turned a half, the same extents about the position.
    Instance_SetImageAngle(inst, 180);
    Instance_RefreshBox(inst);
    EXPECT_NEAR(inst->bboxLeft, 40, 1e-3);
    EXPECT_NEAR(inst->bboxRight, 96, 1e-3);
    EXPECT_NEAR(inst->bboxTop, 18, 1e-3);
    EXPECT_NEAR(inst->bboxBottom, 50, 1e-3);
}

TEST_F(Collision, QuadHelpers)
{
    const Quad square{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}};
    const Quad diamond{{{15, 5}, {20, 0}, {25, 5}, {20, 10}}};
    EXPECT_FALSE(Quad_Overlap(square, diamond));
    const Quad near{{{9, 5}, {14, 0}, {19, 5}, {14, 10}}};
    EXPECT_TRUE(Quad_Overlap(square, near));
    EXPECT_TRUE(Quad_ContainsPoint(square, 5, 5));
    EXPECT_FALSE(Quad_ContainsPoint(diamond, 16, 1));
    EXPECT_TRUE(Quad_IntersectsLine(square, -5, 5, 15, 5));
    EXPECT_FALSE(Quad_IntersectsLine(square, -5, -1, 15, -2));
    EXPECT_FALSE(Quad_IntersectsLine(diamond, 15, 0, 17, 2));   // across the corner, outside
    EXPECT_TRUE(Quad_IntersectsEllipse(square, 14, 5, 5, 1));
    EXPECT_FALSE(Quad_IntersectsEllipse(square, 14, 14, 4.5, 4.5));   // near the corner, not touching
    EXPECT_TRUE(Quad_IntersectsEllipse(square, 5, 5, 100, 100));       // square inside the ellipse
}

} // namespace
} // namespace collision_test
