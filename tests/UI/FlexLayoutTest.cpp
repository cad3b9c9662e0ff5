// The flex layout library's tree rules and its cache: refused insertions,
// and a re-layout that measures only what changed; a line without items;
// auto margins the count of a right-to-left line does not see.
#include "Files/UI/FlexLayout/FlexLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace flex_layout_test {
namespace {

int g_measureCalls = 0;

// Counts every measurement, and a node's own in the int its context points
// to (when it has one).
FlexSize CountingMeasure(FlexNode* node, float, FlexMeasureMode, float, FlexMeasureMode)
{
    g_measureCalls++;
    if (int* own = static_cast<int*>(FlexLayout_NodeGetContext(node))) ++*own;
    return {30, 10};
}

struct Nodes {
    std::vector<FlexNode*> all;
    FlexNode* Make()
    {
        all.push_back(FlexLayout_NodeNew());
        return all.back();
    }
    ~Nodes()
    {
        for (FlexNode* n : all) FlexLayout_NodeFree(n);
    }
};

TEST(FlexLayoutTree, InsertRefusesWhatWouldBreakTheTree)
{
    Nodes n;
    FlexNode* root = n.Make();
    FlexNode* child = n.Make();
    FlexNode* grandchild = n.Make();
    FlexNode* measured = n.Make();
    ASSERT_TRUE(FlexLayout_InsertChild(root, child, 0));
    ASSERT_TRUE(FlexLayout_InsertChild(child, grandchild, 0));
    ASSERT_TRUE(FlexLayout_SetMeasureFunc(measured, CountingMeasure));
    struct Case {
        const char* what;
        FlexNode* parent;
        FlexNode* node;
        size_t index;
    } cases[] = {
        {"a child that has a parent", root, grandchild, 0},
        {"an index beyond the child count", root, n.Make(), 2},
        {"a node into its own subtree", grandchild, root, 0},
        {"a node into itself", measured, measured, 0},
        {"a child under a measured node", measured, n.Make(), 0},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(FlexLayout_InsertChild(c.parent, c.node, c.index)) << c.what;
    }
    EXPECT_EQ(FlexLayout_ChildCount(root), 1u);
    EXPECT_EQ(FlexLayout_ChildCount(grandchild), 0u);
    EXPECT_FALSE(FlexLayout_SetMeasureFunc(child, CountingMeasure)) << "a node with children takes no measure callback";
}

TEST(FlexLayoutTree, FreeingANodeLeavesItsChildrenAsRoots)
{
    FlexNode* root = FlexLayout_NodeNew();
    FlexNode* mid = FlexLayout_NodeNew();
    FlexNode* leaf = FlexLayout_NodeNew();
    FlexLayout_InsertChild(root, mid, 0);
    FlexLayout_InsertChild(mid, leaf, 0);
    FlexLayout_NodeFree(mid);
    EXPECT_EQ(FlexLayout_ChildCount(root), 0u);
    EXPECT_EQ(FlexLayout_GetParent(leaf), nullptr);
    FlexLayout_NodeFree(leaf);
    FlexLayout_NodeFree(root);
}

TEST(FlexLayoutCache, ARelayoutMeasuresOnlyTheChangedPath)
{
    Nodes n;
    FlexNode* root = n.Make();
    FlexLayout_SetFlexDirection(root, FLEX_FLOW_ROW);
    FlexNode* left = n.Make();
    FlexNode* right = n.Make();
    FlexNode* leafA = n.Make();
    FlexNode* leafB = n.Make();
    FlexLayout_InsertChild(root, left, 0);
    FlexLayout_InsertChild(root, right, 1);
    FlexLayout_InsertChild(left, leafA, 0);
    FlexLayout_InsertChild(right, leafB, 0);
    int measuredA = 0, measuredB = 0;
    FlexLayout_NodeSetContext(leafA, &measuredA);
    FlexLayout_NodeSetContext(leafB, &measuredB);
    FlexLayout_SetMeasureFunc(leafA, CountingMeasure);
    FlexLayout_SetMeasureFunc(leafB, CountingMeasure);

    g_measureCalls = 0;
    FlexLayout_CalculateLayout(root, 200, 100, FLEX_DIRECTION_LTR);
    EXPECT_GT(measuredA, 0);
    EXPECT_GT(measuredB, 0);
    EXPECT_FLOAT_EQ(FlexLayout_LayoutLeft(right), 30);

    // A laid-out tree is clean: laying it out again measures nothing.
    g_measureCalls = 0;
    FlexLayout_CalculateLayout(root, 200, 100, FLEX_DIRECTION_LTR);
    EXPECT_EQ(g_measureCalls, 0) << "nothing changed";

    // A changed leaf dirties itself and its ancestors only: it is measured
    // again and the row moves its sibling, while the sibling subtree keeps
    // its cached measurement.
    FlexLayout_SetPadding(leafA, FLEX_EDGE_LEFT, {5, FLEX_UNIT_POINT});
    measuredA = measuredB = 0;
    FlexLayout_CalculateLayout(root, 200, 100, FLEX_DIRECTION_LTR);
    EXPECT_GT(measuredA, 0) << "the changed leaf is laid out again";
    EXPECT_EQ(measuredB, 0) << "the sibling subtree stays clean";
    EXPECT_FLOAT_EQ(FlexLayout_LayoutLeft(right), 35) << "the ancestors are laid out again";

    // Setting a value equal to the current one dirties nothing.
    FlexLayout_SetPadding(leafA, FLEX_EDGE_LEFT, {5, FLEX_UNIT_POINT});
    g_measureCalls = 0;
    FlexLayout_CalculateLayout(root, 200, 100, FLEX_DIRECTION_LTR);
    EXPECT_EQ(g_measureCalls, 0) << "an equal value leaves the tree clean";

    // A new rounding scale lays everything out again.
    g_measureCalls = 0;
    FlexLayout_SetPointScaleFactor(2.0f);
    FlexLayout_CalculateLayout(root, 200, 100, FLEX_DIRECTION_LTR);
    FlexLayout_SetPointScaleFactor(1.0f);
    EXPECT_GT(g_measureCalls, 0);
}

TEST(FlexLayoutStyle, LengthsThatAreNotFiniteAreUndefined)
{
    Nodes n;
    FlexNode* node = n.Make();
    const float inf = 1.0f / 0.0f;
    FlexLayout_SetSize(node, 0, {inf, FLEX_UNIT_POINT});
    EXPECT_EQ(FlexLayout_GetSize(node, 0).unit, FLEX_UNIT_UNDEFINED);
    FlexLayout_SetMargin(node, FLEX_EDGE_ALL, {FlexLayout_Undefined(), FLEX_UNIT_PERCENT});
    EXPECT_EQ(FlexLayout_GetMargin(node, FLEX_EDGE_ALL).unit, FLEX_UNIT_UNDEFINED);
    FlexLayout_SetAspectRatio(node, 0.0f);
    EXPECT_TRUE(std::isnan(FlexLayout_GetAspectRatio(node)));
    FlexLayout_SetSize(node, 1, {50, FLEX_UNIT_PERCENT});
    EXPECT_EQ(FlexLayout_GetSize(node, 1).unit, FLEX_UNIT_PERCENT);
    EXPECT_FLOAT_EQ(FlexLayout_GetSize(node, 1).value, 50);
}

// A line without items (its only child not displayed or absolute) has no
// space to share out: whatever the justification, the node takes its min
// size, never an undefined one.
TEST(FlexLayoutJustify, ALineWithoutItemsKeepsTheMinSize)
{
    for (const FlexJustify justify : {FLEX_JUSTIFY_FLEX_START, FLEX_JUSTIFY_CENTER, FLEX_JUSTIFY_FLEX_END,
                                      FLEX_JUSTIFY_SPACE_BETWEEN, FLEX_JUSTIFY_SPACE_AROUND, FLEX_JUSTIFY_SPACE_EVENLY}) {
        for (const bool absoluteChild : {false, true}) {
            Nodes n;
            FlexNode* root = n.Make();
            FlexNode* box = n.Make();
            FlexNode* hidden = n.Make();
            FlexLayout_InsertChild(root, box, 0);
            FlexLayout_InsertChild(box, hidden, 0);
            FlexLayout_SetPositionType(box, FLEX_POSITION_ABSOLUTE);
            FlexLayout_SetJustifyContent(box, justify);
            FlexLayout_SetMinSize(box, 1, {150, FLEX_UNIT_POINT});
            if (absoluteChild)
                FlexLayout_SetPositionType(hidden, FLEX_POSITION_ABSOLUTE);
            else
                FlexLayout_SetDisplay(hidden, FLEX_DISPLAY_NONE);
            FlexLayout_CalculateLayout(root, 25, 25, FLEX_DIRECTION_LTR);
            EXPECT_FLOAT_EQ(FlexLayout_LayoutHeight(box), 150) << "justify " << int(justify) << (absoluteChild ? ", absolute child" : ", child not displayed");
            EXPECT_FLOAT_EQ(FlexLayout_LayoutTop(box), 0) << "justify " << int(justify);
        }
    }
}

// In a right-to-left row laid out inside a left-to-right owner, auto margins
// are counted by the owner's direction and take their share by the row's:
// an auto margin hidden from the count by a start or end margin over it
// (right auto under end 10; left auto under start 10 in a reversed row) has
// no share and takes nothing, so the item is centred with its 10 pixels of
// margin, never placed at an undefined position.
TEST(FlexLayoutJustify, AnAutoMarginTheCountDoesNotSeeTakesNothing)
{
    struct Case {
        FlexFlow flow;
        FlexEdge autoEdge, valueEdge;
        float left;
    } cases[] = {
        {FLEX_FLOW_ROW, FLEX_EDGE_RIGHT, FLEX_EDGE_END, 51},
        {FLEX_FLOW_ROW_REVERSE, FLEX_EDGE_LEFT, FLEX_EDGE_START, 41},
    };
    for (const Case& c : cases) {
        Nodes n;
        FlexNode* root = n.Make();
        FlexNode* row = n.Make();
        FlexNode* item = n.Make();
        FlexLayout_SetSize(root, 0, {98, FLEX_UNIT_POINT});
        FlexLayout_SetDirection(row, FLEX_DIRECTION_RTL);
        FlexLayout_SetFlexDirection(row, c.flow);
        FlexLayout_SetJustifyContent(row, FLEX_JUSTIFY_CENTER);
        FlexLayout_SetSize(item, 0, {6, FLEX_UNIT_POINT});
        FlexLayout_SetMargin(item, c.autoEdge, {0, FLEX_UNIT_AUTO});
        FlexLayout_SetMargin(item, c.valueEdge, {10, FLEX_UNIT_POINT});
        ASSERT_TRUE(FlexLayout_InsertChild(root, row, 0));
        ASSERT_TRUE(FlexLayout_InsertChild(row, item, 0));
        FlexLayout_CalculateLayout(root, NAN, 228, FLEX_DIRECTION_LTR);
        EXPECT_EQ(FlexLayout_LayoutLeft(item), c.left) << int(c.flow);
    }
}

} // namespace
} // namespace flex_layout_test
