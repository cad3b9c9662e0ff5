// The routines UI elements share when placed in their boxes: the point of a
// box an anchor picks, plus the offset (any anchor outside 0-8, Custom
// included, gives the offset alone); and the bounds of a box turned about a
// pivot, the box itself for an angle within the script's math epsilon.
#include "Files/Script/Interpreter.h"
#include "Files/UI/UILayers/UIElements.h"

#include <gtest/gtest.h>

namespace ui_element_routines_test {
namespace {

TEST(UIElementRoutines, AnchorsPickAPointOfTheBoxAndAddTheOffset)
{
    // The box (10, 20)-(109, 69): 100 x 50, right and bottom inclusive.
    const UIRect box{10, 20, 109, 69};
    const struct {
        int anchor;
        float ox, oy, x, y;
    } rows[] = {
        {0, 0, 0, 10, 20},  {1, 0, 0, 60, 20},  {2, 0, 0, 109, 20},
        {3, 0, 0, 10, 45},  {4, 0, 0, 60, 45},  {5, 0, 0, 109, 45},
        {6, 0, 0, 10, 69},  {7, 0, 0, 60, 69},  {8, 0, 0, 109, 69},
        {4, 3, -2, 63, 43}, {8, -9, 1, 100, 70},
        // Custom, and anchors outside 0-8: the offset alone, wherever the box.
        {9, 5, 5, 5, 5},    {9, 0, 0, 0, 0},    {-1, 7, 8, 7, 8},  {12, 7, 8, 7, 8},
    };
    for (const auto& r : rows) {
        float x = -1, y = -1;
        UI_AnchorPosition(box, r.ox, r.oy, r.anchor, &x, &y);
        EXPECT_FLOAT_EQ(x, r.x) << "anchor " << r.anchor;
        EXPECT_FLOAT_EQ(y, r.y) << "anchor " << r.anchor;
    }
    // A box of odd width: its middle falls between two pixels.
    float x = 0, y = 0;
    UI_AnchorPosition({0, 0, 8, 2}, 0, 0, 4, &x, &y);
    EXPECT_FLOAT_EQ(x, 4.5f);
    EXPECT_FLOAT_EQ(y, 1.5f);
}

TEST(UIElementRoutines, BoxesTurnAboutTheirPivotOutsideTheEpsilon)
{
    const double kept = g_MathEpsilon;
    const struct {
        double epsilon;
        float right, bottom, px, py, angle;
        UIRect bounds;
    } rows[] = {
        // A quarter turn of (0, 0)-(9, 19) about its corner.
        {0.00001, 9, 19, 0, 0, 90, {-19, 0, 0, 9}},
        {0.00001, 9, 19, 0, 0, -90, {0, -9, 19, 0}},
        {0.00001, 9, 19, 0, 0, 270, {0, -9, 19, 0}},
        {0.00001, 9, 19, 0, 0, 180, {-9, -19, 0, 0}},
        // About its middle: the box stands on its side around (4.5, 9.5).
        {0.00001, 9, 19, 4.5f, 9.5f, 90, {-5, 5, 14, 14}},
        // Within the epsilon, either way: unturned, whatever the pivot.
        {0.00001, 9, 19, 4.5f, 9.5f, 0.000001f, {0, 0, 9, 19}},
        {0.00001, 9, 19, 4.5f, 9.5f, -0.00001f, {0, 0, 9, 19}},
        {0.00001, 9, 19, 0, 0, 0, {0, 0, 9, 19}},
        // A larger epsilon (math_set_epsilon) keeps a larger angle unturned.
        {1.0, 9, 19, 0, 0, 0.9f, {0, 0, 9, 19}},
        {1.0, 9, 19, 0, 0, 90, {-19, 0, 0, 9}},
    };
    for (const auto& r : rows) {
        g_MathEpsilon = r.epsilon;
        const UIRect b = Rect_RotatedBounds(r.right, r.bottom, r.px, r.py, r.angle);
        // Up to float rounding of the sine and cosine.
        EXPECT_NEAR(b.left, r.bounds.left, 1e-4) << r.angle << " about " << r.px << ", " << r.py;
        EXPECT_NEAR(b.top, r.bounds.top, 1e-4) << r.angle << " about " << r.px << ", " << r.py;
        EXPECT_NEAR(b.right, r.bounds.right, 1e-4) << r.angle << " about " << r.px << ", " << r.py;
        EXPECT_NEAR(b.bottom, r.bounds.bottom, 1e-4) << r.angle << " about " << r.px << ", " << r.py;
    }
    // Just outside the default epsilon the box is turned, if barely.
    g_MathEpsilon = 0.00001;
    const UIRect turned = Rect_RotatedBounds(9, 19, 0, 0, 0.9f);
    EXPECT_LT(turned.left, -0.25f);
    EXPECT_GT(turned.bottom, 19.0f);
    g_MathEpsilon = kept;
}

} // namespace
} // namespace ui_element_routines_test
