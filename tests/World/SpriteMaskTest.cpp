// The sprite-mask table and the frame probe the collision tests use.
#include "Files/World/SpriteMask.h"
#include <gtest/gtest.h>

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
    EXPECT_EQ(SpriteMask_Count(), 6);
    SpriteMask* b = Checker(2, 2);
    SpriteMask_Set(5, b);   // replaces (and frees) the old record
    EXPECT_EQ(SpriteMask_Get(5), b);
    SpriteMask_Set(-3, Checker(1, 1));   // no such slot: the record is freed
    SpriteMask_FreeAll();
    EXPECT_EQ(SpriteMask_Get(5), nullptr);
    EXPECT_EQ(SpriteMask_Count(), 0);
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
