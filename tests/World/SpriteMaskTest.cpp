// The sprite-mask table and the frame probe the collision tests use.
#include "Files/World/SpriteMask.h"
#include <gtest/gtest.h>

namespace sprite_mask_test {
namespace {

SpriteMask* Checker(int frames, int masks)
{
    auto* m = new SpriteMask;
    m->width = 4; m->height = 3;
    m->right = 3; m->bottom = 2;
    m->collisionMode = SPRITE_COLLISION_PRECISE;
    m->frameCount = frames;
    for (int f = 0; f < masks; ++f) {
        std::vector<uint8_t> bits(12);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) bits[size_t(y * 4 + x)] = ((x + y + f) & 1) ? 1 : 0;
        m->masks.push_back(bits);
    }
    return m;
}

TEST(SpriteMask, TableHoldsRecordsBySpriteNumber)
{
    EXPECT_EQ(SpriteMask_Get(0), nullptr);
    SpriteMask* a = Checker(1, 1);
    SpriteMask_Set(5, a);
    EXPECT_EQ(SpriteMask_Get(5), a);
    EXPECT_EQ(SpriteMask_Get(4), nullptr);
    EXPECT_EQ(SpriteMask_Get(-1), nullptr);
    EXPECT_EQ(SpriteMask_Get(6), nullptr);
    SpriteMask* b = Checker(2, 2);
    SpriteMask_Set(5, b);   // replaces (and frees) the old record
    EXPECT_EQ(SpriteMask_Get(5), b);
    SpriteMask_Set(-3, Checker(1, 1));   // no such slot: the record is freed
    SpriteMask_FreeAll();
    EXPECT_EQ(SpriteMask_Get(5), nullptr);
}

// Deferred records: the builder runs on the first read only, and not at all
// when the index is set or the table freed before; a builder that sets
// nothing leaves no record and is not asked again; a deferral drops the
// record the index held.
int g_built[8];
void BuildChecker(int index)
{
    ++g_built[index];
    if (index != 3) SpriteMask_Set(index, Checker(index, 1));
}

TEST(SpriteMask, DeferredRecordsAreBuiltOnTheirFirstReadOnly)
{
    SpriteMask_FreeAll();
    for (int& n : g_built) n = 0;
    for (int i = 0; i < 6; ++i) SpriteMask_SetDeferred(i, BuildChecker);
    SpriteMask* mine = Checker(7, 1);
    SpriteMask_Set(1, mine);            // set first: the builder is cancelled
    const SpriteMask* two = SpriteMask_Get(2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->frameCount, 2);
    EXPECT_EQ(SpriteMask_Get(2), two);
    EXPECT_EQ(SpriteMask_Get(1), mine);
    EXPECT_EQ(SpriteMask_Get(3), nullptr);
    EXPECT_EQ(SpriteMask_Get(3), nullptr);
    EXPECT_EQ(SpriteMask_Get(0)->frameCount, 0);
    SpriteMask_SetDeferred(0, BuildChecker);   // the built record goes until read again
    EXPECT_EQ(SpriteMask_Get(0)->frameCount, 0);
    const int expected[8] = {2, 0, 1, 1, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g_built[i], expected[i]) << i;
    SpriteMask_FreeAll();
    SpriteMask_SetDeferred(4, BuildChecker);
    SpriteMask_FreeAll();                  // freed before any read: never built
    EXPECT_EQ(SpriteMask_Get(4), nullptr);
    SpriteMask_SetDeferred(-1, BuildChecker);
    EXPECT_EQ(SpriteMask_Get(-1), nullptr);
    for (int i = 4; i < 8; ++i) EXPECT_EQ(g_built[i], 0) << i;
}

TEST(SpriteMask, ProbeReadsTheFramesMaskAndRefusesOutsidePixels)
{
    SpriteMask* m = Checker(3, 2);
    EXPECT_FALSE(SpriteMask_Probe(m, 0, 0, 0));
    EXPECT_TRUE(SpriteMask_Probe(m, 0, 1, 0));
    EXPECT_TRUE(SpriteMask_Probe(m, 1, 0, 0));    // the second mask
    EXPECT_FALSE(SpriteMask_Probe(m, 2, 0, 0));   // frames wrap over the masks
    EXPECT_TRUE(SpriteMask_Probe(m, -1, 0, 0));
    for (auto [x, y] : {std::pair{-1, 0}, {4, 0}, {0, -1}, {0, 3}}) EXPECT_FALSE(SpriteMask_Probe(m, 0, x, y));
    // A mask shorter than the frame is no mask.
    m->masks[0].resize(5);
    EXPECT_FALSE(SpriteMask_Probe(m, 0, 1, 0));
    m->masks.clear();
    EXPECT_FALSE(SpriteMask_Probe(m, 0, 1, 0));
    delete m;
}

} // namespace
} // namespace sprite_mask_test
