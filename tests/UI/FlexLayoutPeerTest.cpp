// The flex layout library against the peer library: a table of trees that
// covers each rule, laid out by both at rounding scales 1, 2 and 0; every
// box within half a pixel.
#include "tests/UI/FlexPeer.h"
#include "tests/UI/FlexPeerRows.h"

#include <gtest/gtest.h>


namespace flex_layout_peer_test {
namespace {

constexpr float kTolerance = 0.5f;

std::vector<FlexCase> TableCases()
{
    std::vector<FlexCase> cases;
    for (const float scale : {1.0f, 2.0f, 0.0f})
        for (const FlexPeerRow& r : kFlexPeerRows)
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
} // namespace flex_layout_peer_test
