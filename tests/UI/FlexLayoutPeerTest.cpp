// The flex layout library against the peer library: a table of trees that
// covers each rule, laid out by both at rounding scales 1, 2 and 0; every
// box within half a pixel.
#include "tests/UI/FlexPeer.h"

#include <gtest/gtest.h>


namespace {

constexpr float kTolerance = 0.5f;

// Rows: name, owner width, owner height, direction, tree.
struct Row {
    const char* name;
    float ownerWidth;
    float ownerHeight;
    int direction;
    const char* tree;
};

// Enumerations as scripts number them: flex direction column 0,
// column-reverse 1, row 2, row-reverse 3; justify flex-start 0, center 1,
// flex-end 2, space-between 3, space-around 4, space-evenly 5; align auto
// 0, flex-start 1, center 2, flex-end 3, stretch 4, baseline 5,
// space-between 6, space-around 7, space-evenly 8; wrap 1, wrap-reverse 2;
// position static 0, relative 1, absolute 2; edges left 0, top 1, right 2,
// bottom 3, start 4, end 5, horizontal 6, vertical 7, all 8.
#define KIDS3 "{\"s\":{\"w\":[30,1],\"h\":[20,1]}},{\"s\":{\"w\":[40,1],\"h\":[30,1]}},{\"s\":{\"w\":[50,1],\"h\":[10,1]}}"
#define WRAPKIDS                                                                                                        \
    "{\"s\":{\"w\":[60,1],\"h\":[20,1]}},{\"s\":{\"w\":[60,1],\"h\":[30,1]}},{\"s\":{\"w\":[60,1],\"h\":[25,1]}},"     \
    "{\"s\":{\"w\":[60,1],\"h\":[15,1]}},{\"s\":{\"w\":[60,1]}}"

const Row kRows[] = {
    {"column default", 200, 200, 1, "{\"s\":{\"w\":[200,1],\"h\":[200,1]},\"c\":[" KIDS3 "]}"},
    {"column reverse", 200, 200, 1, "{\"s\":{\"w\":[200,1],\"h\":[200,1],\"fd\":1},\"c\":[" KIDS3 "]}"},
    {"row", 200, 200, 1, "{\"s\":{\"w\":[200,1],\"h\":[200,1],\"fd\":2},\"c\":[" KIDS3 "]}"},
    {"row reverse", 200, 200, 1, "{\"s\":{\"w\":[200,1],\"h\":[200,1],\"fd\":3},\"c\":[" KIDS3 "]}"},
    {"row sized by content", NAN, NAN, 1, "{\"s\":{\"fd\":2,\"pd\":[[8,5]]},\"c\":[" KIDS3 "]}"},
    {"wrap flex-start", 200, 200, 1, "{\"s\":{\"w\":[150,1],\"h\":[150,1],\"fd\":2,\"fw\":1},\"c\":[" WRAPKIDS "]}"},
    {"wrap reverse", 200, 200, 1, "{\"s\":{\"w\":[150,1],\"h\":[150,1],\"fd\":2,\"fw\":2},\"c\":[" WRAPKIDS "]}"},
    {"wrap align-content center", 200, 200, 1,
     "{\"s\":{\"w\":[150,1],\"h\":[150,1],\"fd\":2,\"fw\":1,\"ac\":2},\"c\":[" WRAPKIDS "]}"},
    {"wrap align-content flex-end", 200, 200, 1,
     "{\"s\":{\"w\":[150,1],\"h\":[150,1],\"fd\":2,\"fw\":1,\"ac\":3},\"c\":[" WRAPKIDS "]}"},
    {"wrap align-content stretch", 200, 200, 1,
     "{\"s\":{\"w\":[150,1],\"h\":[150,1],\"fd\":2,\"fw\":1,\"ac\":4},\"c\":[" WRAPKIDS "]}"},
    {"wrap align-content space-between", 200, 200, 1,
     "{\"s\":{\"w\":[150,1],\"h\":[150,1],\"fd\":2,\"fw\":1,\"ac\":6},\"c\":[" WRAPKIDS "]}"},
    {"wrap align-content space-around", 200, 200, 1,
     "{\"s\":{\"w\":[150,1],\"h\":[150,1],\"fd\":2,\"fw\":1,\"ac\":7},\"c\":[" WRAPKIDS "]}"},
    {"wrap align-content space-evenly", 200, 200, 1,
     "{\"s\":{\"w\":[150,1],\"h\":[150,1],\"fd\":2,\"fw\":1,\"ac\":8},\"c\":[" WRAPKIDS "]}"},
    {"wrap reverse column with space-between", 200, 200, 1,
     "{\"s\":{\"w\":[150,1],\"h\":[100,1],\"fd\":0,\"fw\":2,\"ac\":6},\"c\":[" WRAPKIDS "]}"},
    {"grow shares free space", 300, 100, 1,
     "{\"s\":{\"w\":[300,1],\"h\":[100,1],\"fd\":2},\"c\":[{\"s\":{\"fg\":1}},{\"s\":{\"fg\":2,\"w\":[50,1]}},{\"s\":{\"w\":[40,1]}}]}"},
    {"shrink by basis", 200, 100, 1,
     "{\"s\":{\"w\":[200,1],\"h\":[100,1],\"fd\":2},\"c\":[{\"s\":{\"fs\":1,\"fb\":[150,1]}},{\"s\":{\"fs\":2,\"fb\":[150,1]}},{\"s\":{\"fb\":[40,1]}}]}"},
    {"basis percent and auto", 200, 100, 1,
     "{\"s\":{\"w\":[200,1],\"h\":[100,1],\"fd\":2},\"c\":[{\"s\":{\"fb\":[25,2]}},{\"s\":{\"fb\":[0,3],\"w\":[70,1]}},{\"s\":{\"fl\":1}}]}"},
    {"grow clamped by max and min", 300, 100, 1,
     "{\"s\":{\"w\":[300,1],\"h\":[100,1],\"fd\":2},\"c\":[{\"s\":{\"fg\":1,\"maxw\":[50,1]}},{\"s\":{\"fg\":1}},{\"s\":{\"fs\":1,\"fb\":[400,1],\"minw\":[120,1]}}]}"},
    {"justify center", 200, 100, 1, "{\"s\":{\"w\":[200,1],\"h\":[100,1],\"fd\":2,\"jc\":1},\"c\":[" KIDS3 "]}"},
    {"justify flex-end", 200, 100, 1, "{\"s\":{\"w\":[200,1],\"h\":[100,1],\"fd\":2,\"jc\":2},\"c\":[" KIDS3 "]}"},
    {"justify space-between", 200, 100, 1, "{\"s\":{\"w\":[200,1],\"h\":[100,1],\"fd\":2,\"jc\":3},\"c\":[" KIDS3 "]}"},
    {"justify space-around", 200, 100, 1, "{\"s\":{\"w\":[200,1],\"h\":[100,1],\"fd\":2,\"jc\":4},\"c\":[" KIDS3 "]}"},
    {"justify space-evenly", 200, 100, 1, "{\"s\":{\"w\":[200,1],\"h\":[100,1],\"fd\":2,\"jc\":5},\"c\":[" KIDS3 "]}"},
    {"justify with overflow falls back", 100, 100, 1,
     "{\"s\":{\"w\":[100,1],\"h\":[100,1],\"fd\":2,\"jc\":5},\"c\":[" KIDS3 "]}"},
    {"align-items flex-start", 200, 100, 1, "{\"s\":{\"w\":[200,1],\"h\":[100,1],\"fd\":2,\"ai\":1},\"c\":[" KIDS3 "]}"},
    {"align-items center", 200, 100, 1, "{\"s\":{\"w\":[200,1],\"h\":[100,1],\"fd\":2,\"ai\":2},\"c\":[" KIDS3 "]}"},
    {"align-items flex-end", 200, 100, 1, "{\"s\":{\"w\":[200,1],\"h\":[100,1],\"fd\":2,\"ai\":3},\"c\":[" KIDS3 "]}"},
    {"align-items stretch", 200, 100, 1,
     "{\"s\":{\"w\":[200,1],\"h\":[100,1],\"fd\":2,\"ai\":4},\"c\":[{\"s\":{\"w\":[30,1]}},{\"m\":[40,10]},{\"s\":{\"h\":[20,1]}}]}"},
    {"align-items baseline", 200, 100, 1,
     "{\"s\":{\"w\":[200,1],\"h\":[100,1],\"fd\":2,\"ai\":5},\"c\":[{\"s\":{\"w\":[30,1],\"h\":[40,1]}},{\"s\":{\"w\":[30,1],\"h\":[20,1],\"mg\":[[1,5]]}},{\"s\":{\"w\":[30,1]},\"c\":[{\"s\":{\"h\":[10,1]}},{\"s\":{\"h\":[10,1]}}]}]}"},
    {"align-self", 200, 100, 1,
     "{\"s\":{\"w\":[200,1],\"h\":[100,1],\"fd\":2,\"ai\":1},\"c\":[{\"s\":{\"w\":[30,1],\"h\":[20,1],\"as\":3}},{\"s\":{\"w\":[30,1],\"h\":[20,1],\"as\":2}},{\"s\":{\"w\":[30,1],\"as\":4}},{\"s\":{\"w\":[30,1],\"h\":[20,1],\"as\":0}}]}"},
    {"auto margins", 200, 100, 1,
     "{\"s\":{\"w\":[200,1],\"h\":[100,1],\"fd\":2},\"c\":[{\"s\":{\"w\":[30,1],\"h\":[20,1],\"mg\":[[0,0,3]]}},{\"s\":{\"w\":[30,1],\"h\":[20,1],\"mg\":[[1,0,3],[3,0,3]]}},{\"s\":{\"w\":[30,1],\"h\":[20,1],\"mg\":[[2,0,3]]}}]}"},
    {"auto margins in a column", 200, 200, 1,
     "{\"s\":{\"w\":[200,1],\"h\":[200,1]},\"c\":[{\"s\":{\"w\":[30,1],\"h\":[20,1],\"mg\":[[6,0,3]]}},{\"s\":{\"w\":[30,1],\"h\":[20,1],\"mg\":[[1,0,3]]}}]}"},
    {"margin padding border on every edge kind", 300, 300, 1,
     "{\"s\":{\"w\":[300,1],\"h\":[300,1],\"pd\":[[0,3],[1,4],[2,5],[3,6]],\"bd\":[[8,2],[0,1]]},\"c\":[{\"s\":{\"h\":[20,1],\"mg\":[[4,7],[5,9],[7,3]]}},{\"s\":{\"h\":[20,1],\"mg\":[[6,11]],\"pd\":[[8,4]],\"bd\":[[6,3],[7,1]]},\"c\":[{\"s\":{\"h\":[5,1]}}]},{\"s\":{\"h\":[20,1],\"mg\":[[8,6],[1,2]],\"pd\":[[4,3],[5,8]],\"bd\":[[4,2]]},\"c\":[{\"s\":{\"h\":[5,1]}}]}]}"},
    {"percent sizes and paddings", 400, 300, 1,
     "{\"s\":{\"w\":[100,2],\"h\":[100,2],\"fd\":2,\"pd\":[[8,5,2]]},\"c\":[{\"s\":{\"w\":[25,2],\"h\":[50,2],\"mg\":[[0,5,2]]}},{\"s\":{\"w\":[30,2],\"pd\":[[1,10,2]]},\"c\":[{\"s\":{\"h\":[20,1]}}]}]}"},
    {"min and max clamping", 300, 300, 1,
     "{\"s\":{\"w\":[300,1],\"h\":[300,1]},\"c\":[{\"s\":{\"h\":[10,1],\"minh\":[40,1],\"maxw\":[100,1]}},{\"s\":{\"h\":[500,1],\"maxh\":[60,1],\"minw\":[350,1]}},{\"s\":{\"minw\":[50,2],\"maxw\":[60,2],\"h\":[10,1]}}]}"},
    {"absolute with insets", 300, 200, 1,
     "{\"s\":{\"w\":[300,1],\"h\":[200,1],\"pd\":[[8,10]],\"bd\":[[8,3]]},\"c\":[{\"s\":{\"pt\":2,\"ps\":[[0,10],[1,20]],\"w\":[40,1],\"h\":[40,1]}},{\"s\":{\"pt\":2,\"ps\":[[2,10],[3,20]],\"w\":[40,1],\"h\":[40,1]}},{\"s\":{\"pt\":2,\"ps\":[[0,5],[2,5],[1,10],[3,10]]}},{\"s\":{\"pt\":2,\"ps\":[[0,10,2],[1,25,2]],\"w\":[20,2],\"h\":[10,1]}}]}"},
    {"absolute without insets follows justify and align", 300, 200, 1,
     "{\"s\":{\"w\":[300,1],\"h\":[200,1],\"fd\":2,\"jc\":1,\"ai\":3,\"pd\":[[8,7]]},\"c\":[{\"s\":{\"pt\":2,\"w\":[40,1],\"h\":[40,1]}},{\"s\":{\"w\":[50,1],\"h\":[50,1]}}]}"},
    {"absolute in a static parent", 300, 200, 1,
     "{\"s\":{\"w\":[300,1],\"h\":[200,1],\"pd\":[[8,10]]},\"c\":[{\"s\":{\"pt\":0,\"mg\":[[8,20]],\"h\":[100,1],\"ps\":[[0,50]]},\"c\":[{\"s\":{\"pt\":2,\"ps\":[[0,5],[1,5]],\"w\":[10,1],\"h\":[10,1]}}]}]}"},
    {"relative offsets", 300, 200, 1,
     "{\"s\":{\"w\":[300,1],\"h\":[200,1],\"fd\":2},\"c\":[{\"s\":{\"w\":[40,1],\"h\":[40,1],\"ps\":[[0,10],[1,5]]}},{\"s\":{\"w\":[40,1],\"h\":[40,1],\"ps\":[[2,10],[3,5]]}},{\"s\":{\"w\":[40,1],\"h\":[40,1],\"ps\":[[0,10,2]]}}]}"},
    {"aspect ratio with width", 300, 300, 1,
     "{\"s\":{\"w\":[300,1],\"h\":[300,1],\"ai\":1},\"c\":[{\"s\":{\"w\":[100,1],\"ar\":2}},{\"s\":{\"h\":[40,1],\"ar\":0.5}}]}"},
    {"aspect ratio in a row", 300, 300, 1,
     "{\"s\":{\"w\":[300,1],\"h\":[300,1],\"fd\":2,\"ai\":1},\"c\":[{\"s\":{\"h\":[60,1],\"ar\":1.5}},{\"s\":{\"fg\":1,\"ar\":3}}]}"},
    {"gaps row", 300, 300, 1,
     "{\"s\":{\"w\":[300,1],\"h\":[300,1],\"fd\":2,\"gp\":[[0,10]]},\"c\":[" KIDS3 "]}"},
    {"gaps column and all with wrap", 300, 300, 1,
     "{\"s\":{\"w\":[150,1],\"h\":[300,1],\"fd\":2,\"fw\":1,\"gp\":[[2,8],[1,12]]},\"c\":[" WRAPKIDS "]}"},
    {"gap percent", 300, 300, 1,
     "{\"s\":{\"w\":[300,1],\"h\":[300,1],\"gp\":[[1,5,2]]},\"c\":[" KIDS3 "]}"},
    {"rtl with start and end", 300, 200, 2,
     "{\"s\":{\"w\":[300,1],\"h\":[200,1],\"fd\":2,\"pd\":[[4,10],[5,20]]},\"c\":[{\"s\":{\"w\":[40,1],\"h\":[40,1],\"mg\":[[4,5]]}},{\"s\":{\"w\":[40,1],\"h\":[40,1],\"mg\":[[5,15]]}},{\"s\":{\"pt\":2,\"ps\":[[4,10]],\"w\":[20,1],\"h\":[20,1]}}]}"},
    {"rtl node inside ltr", 300, 200, 1,
     "{\"s\":{\"w\":[300,1],\"h\":[200,1]},\"c\":[{\"s\":{\"dir\":2,\"fd\":2,\"h\":[50,1]},\"c\":[" KIDS3 "]},{\"s\":{\"fd\":3,\"h\":[50,1]},\"c\":[" KIDS3 "]}]}"},
    {"display none", 300, 200, 1,
     "{\"s\":{\"w\":[300,1],\"h\":[200,1],\"fd\":2},\"c\":[{\"s\":{\"w\":[40,1],\"h\":[40,1]}},{\"s\":{\"w\":[40,1],\"h\":[40,1],\"dp\":1},\"c\":[{\"s\":{\"w\":[10,1],\"h\":[10,1]}}]},{\"s\":{\"fg\":1}}]}"},
    {"measure functions", NAN, NAN, 1,
     "{\"s\":{\"fd\":2,\"w\":[150,1],\"ai\":1},\"c\":[{\"m\":[100,20]},{\"m\":[80,30],\"s\":{\"fs\":1}},{\"m\":[30,10],\"s\":{\"pd\":[[8,3]]}}]}"},
    {"measure in a column at most", 120, NAN, 1,
     "{\"s\":{\"maxw\":[120,1]},\"c\":[{\"m\":[300,12]},{\"m\":[50,12],\"s\":{\"as\":1}}]}"},
    {"fractions round", 100, 100, 1,
     "{\"s\":{\"w\":[100,1],\"h\":[100,1],\"fd\":2},\"c\":[{\"s\":{\"fg\":1}},{\"s\":{\"fg\":1}},{\"s\":{\"fg\":1}},{\"s\":{\"w\":[10.3,1],\"mg\":[[0,0.6]]}}]}"},
    {"nested rows and columns", 400, 300, 1,
     "{\"s\":{\"w\":[400,1],\"h\":[300,1],\"fd\":2,\"pd\":[[8,4]]},\"c\":[{\"s\":{\"fg\":1,\"jc\":3,\"mg\":[[8,2]]},\"c\":[{\"s\":{\"h\":[30,1]}},{\"s\":{\"fg\":1,\"fd\":2,\"ai\":2},\"c\":[{\"m\":[40,10]},{\"s\":{\"fg\":2,\"h\":[10,2]}}]}]},{\"s\":{\"w\":[33,2],\"fw\":1,\"fd\":2},\"c\":[" WRAPKIDS "]}]}"},
};

std::vector<FlexCase> TableCases()
{
    std::vector<FlexCase> cases;
    for (const float scale : {1.0f, 2.0f, 0.0f})
        for (const Row& r : kRows)
            cases.push_back({std::string(r.name) + " at scale " + FlexPeer_Number(scale), scale, r.ownerWidth,
                             r.ownerHeight, r.direction, r.tree});
    return cases;
}

std::vector<FlexBox> LayoutOurs(const FlexCase& c)
{
    FlexLayout_SetPointScaleFactor(c.scale);
    FlexPeerTree tree(c.tree);
    EXPECT_NE(tree.Root(), nullptr) << c.name;
    if (!tree.Root()) return {};
    FlexLayout_CalculateLayout(tree.Root(), c.ownerWidth, c.ownerHeight, static_cast<FlexDirection>(c.direction));
    auto boxes = tree.Boxes();
    FlexLayout_SetPointScaleFactor(1.0f);
    return boxes;
}

class FlexLayoutPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string missing = FlexPeer_Missing();
        if (!missing.empty()) GTEST_SKIP() << missing;
    }
};

TEST_F(FlexLayoutPeer, TableOfTreesMatchesThePeerAtEveryRoundingScale)
{
    const std::vector<FlexCase> cases = TableCases();
    const auto peer = FlexPeer_Layout(cases);
    ASSERT_EQ(peer.size(), cases.size()) << "the peer did not answer";
    for (size_t i = 0; i < cases.size(); i++) {
        const std::string diff = FlexPeer_Compare(LayoutOurs(cases[i]), peer[i], kTolerance);
        EXPECT_EQ(diff, "") << cases[i].name << "\n" << cases[i].tree;
    }
}

} // namespace
