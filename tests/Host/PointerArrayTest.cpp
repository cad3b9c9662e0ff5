// The growable pointer array: entries leave through the virtual clear
// operation when the array shrinks or is cleared.
#include "Files/Host/PointerArray.h"

#include <gtest/gtest.h>
#include <vector>

namespace {
// Exercises a growable array of pointers through resizing, single-entry clearing and full
// clearing. The subclass overrides the virtual clear operation, notes the index it was given and
// then lets the base class do the work, so a test can read which entries were dropped, and in what
// order, while the array itself behaves as usual.
class CountingArray : public CPointerArray {
public:
    std::vector<uint64_t> cleared;
    bool ClearEntry(uint64_t index) override
    {
        cleared.push_back(index);
        return CPointerArray::ClearEntry(index);
    }
};
int a, b, c;
} // namespace

TEST(PointerArray, GrowsWithNullEntriesAndShrinksThroughClearEntry)
{
    CountingArray arr;
    PointerArray_InitDefault(&arr);
    ASSERT_EQ(arr.count, 32u);
    for (uint64_t i = 0; i < 32; ++i) EXPECT_EQ(arr.block[i], nullptr);
    arr.block[0] = &a;
    arr.block[30] = &b;
    arr.block[31] = &c;
    arr.Resize(40);
    EXPECT_EQ(arr.count, 40u);
    EXPECT_EQ(arr.block[0], &a);
    EXPECT_EQ(arr.block[31], &c);
    EXPECT_EQ(arr.block[39], nullptr);
    EXPECT_TRUE(arr.cleared.empty());
    // Going from 40 to 30 drops indexes 30 to 39 in rising order, ten calls in all; entry 0 stays
    // untouched.
    arr.Resize(30);
    EXPECT_EQ(arr.count, 30u);
    EXPECT_EQ(arr.cleared.size(), 10u);
    EXPECT_EQ(arr.cleared.front(), 30u);
    EXPECT_EQ(arr.cleared.back(), 39u);
    EXPECT_EQ(arr.block[0], &a);
    arr.cleared.clear();
    arr.Resize(30);   // same size: nothing happens
    EXPECT_TRUE(arr.cleared.empty());
}

TEST(PointerArray, ClearEntryOnlyInsideTheBlock)
{
    CPointerArray arr;
    // A new array holds no entries, so even index 0 is out of range and the call answers false.
    EXPECT_FALSE(arr.ClearEntry(0));
    arr.Resize(2);
    arr.block[1] = &a;
    EXPECT_TRUE(arr.ClearEntry(1));
    EXPECT_EQ(arr.block[1], nullptr);
    EXPECT_FALSE(arr.ClearEntry(2));
}

TEST(PointerArray, ClearAndResizeToZeroFreeTheBlock)
{
    CountingArray arr;
    arr.Resize(3);
    arr.Clear();
    EXPECT_EQ(arr.cleared, (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(arr.count, 0u);
    EXPECT_EQ(arr.block, nullptr);
    arr.Resize(4);
    arr.cleared.clear();
    arr.Resize(0);
    EXPECT_EQ(arr.cleared.size(), 4u);
    EXPECT_EQ(arr.count, 0u);
    EXPECT_EQ(arr.block, nullptr);
}
