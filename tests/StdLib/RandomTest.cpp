/*
 * Tests the random number generator itself, below the script built-ins: known outputs, a
 * comparison with a Python model, the shape of the seeded words, the ranges, and how many outputs
 * a draw uses up. Everything works on the global RandomState, so tests seed it before they rely on
 * a sequence, and the fixture restores it after each of them. The start-up check is the exception
 * and runs in a child process. Several tests seed, record outputs, seed again and compare, so an
 * extra draw between those steps would break them.
 */
#include "Files/StdLib/Random.h"
#include "tests/support/Well512Model.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>

namespace random_test {
namespace {

struct RandomFixture : ::testing::Test {
    RandomStateRecord saved;
    void SetUp() override { saved = RandomState; }
    void TearDown() override { RandomState = saved; }
};

// Other tests in this process draw from the generator, so the start-up state
// is checked in a freshly started copy of the test program.
TEST(RandomStartUp, StateIsRuleAOfSeedZero)
{
    // The threadsafe style runs the test program again for the child. The default style may only
    // fork, and the child would then inherit a state that earlier tests have already changed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            RandomStateRecord start = RandomState;
            Random_SetSeed(0);
            bool same = start.index == 0 && start.seed == 0 && !start.seedReadOnly;
            for (int k = 0; k < 16; ++k) same = same && start.state[k] == RandomState.state[k];
            RandomState = start;
            same = same && Random_Next() == 3473694700u;
            std::exit(same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(RandomFixture, KnownSequences)
{
    struct Case { uint32_t seed; uint32_t out[3]; } cases[] = {
        { 0, { 3473694700u, 3873705934u, 1301109006u } },
        { 12345, { 2670599112u, 3933051648u, 907064960u } },
    };
    for (const Case& c : cases) {
        Random_SetSeed(c.seed);
        for (uint32_t want : c.out) EXPECT_EQ(want, Random_Next()) << "seed " << c.seed;
        EXPECT_EQ(c.seed, RandomState.seed);
    }
    Random_SetSeed(0);
    // The first output of seed 0 is divided by 2^32: 3473694700 / 4294967296 = 0.80878257...
    EXPECT_DOUBLE_EQ(0.8087825728580356, Random_Real(1.0));
}

TEST_F(RandomFixture, MatchesPythonModelForBothSeedingRules)
{
    struct Case { char rule; uint32_t seed; } cases[] = {
        { 'A', 0 }, { 'A', 12345 }, { 'A', 4294967295u }, { 'B', 1 }, { 'B', 987654321u }, { 'B', 4294967295u },
    };
    const int n = 2000;   // wraps the 16-word state many times
    for (const Case& c : cases) {
        std::vector<uint32_t> want = Well512Model_Outputs(c.rule, c.seed, n);
        // The loop below indexes want up to n, so a short answer from the model has to end the
        // test here.
        ASSERT_EQ(size_t(n), want.size()) << "python3 model did not run";
        if (c.rule == 'A') Random_SetSeed(c.seed); else Random_SetSeedB(c.seed);
        for (int i = 0; i < n; ++i) ASSERT_EQ(want[i], Random_Next()) << c.rule << " " << c.seed << " at " << i;
    }
}

TEST_F(RandomFixture, SeedingRulesShapeTheWords)
{
    Random_SetSeed(0xFFFFFFFFu);
    // The first seeding rule fills the state with 16-bit words, even for a seed with all bits set.
    // The second gives words of up to 31 bits, and at least one of them must need more than 16.
    for (uint32_t w : RandomState.state) EXPECT_LT(w, 65536u);
    EXPECT_EQ(4294967295u, RandomState.seed);
    Random_SetSeedB(7);
    bool anyLarge = false;
    for (uint32_t w : RandomState.state) { EXPECT_LT(w, 0x80000000u); anyLarge |= w >= 65536u; }
    EXPECT_TRUE(anyLarge);
    EXPECT_EQ(0u, RandomState.index);
}

TEST_F(RandomFixture, StateSaveAndRestoreReplays)
{
    Random_SetSeed(99);
    for (int i = 0; i < 5; ++i) Random_Next();
    // The copy is taken after five draws, so a replay needs the position in the state as well as
    // its words.
    RandomStateRecord snap = RandomState;
    std::vector<uint32_t> first;
    for (int i = 0; i < 40; ++i) first.push_back(Random_Next());
    RandomState = snap;
    for (int i = 0; i < 40; ++i) EXPECT_EQ(first[i], Random_Next()) << i;
}

TEST_F(RandomFixture, RangesStayInBounds)
{
    Random_SetSeed(4242);
    for (int i = 0; i < 5000; ++i) {
        double r = Random_Range(10, 4);
        EXPECT_GE(r, 4.0); EXPECT_LT(r, 10.0);
        double r2 = Random_Range(-2, 3);
        EXPECT_GE(r2, -2.0); EXPECT_LT(r2, 3.0);
        double i1 = Random_IRandom(-3);
        // Going through int64_t and back changes nothing only if the result is a whole number.
        EXPECT_GE(i1, -3.0); EXPECT_LE(i1, 0.0); EXPECT_EQ(i1, double(int64_t(i1)));
        double i2 = Random_IRandomRange(5, 2);
        EXPECT_GE(i2, 2.0); EXPECT_LE(i2, 5.0); EXPECT_EQ(i2, double(int64_t(i2)));
        EXPECT_EQ(0.0, Random_IRandom(0));
        EXPECT_EQ(0.0, Random_Real(0));
        int c = Random_ChooseIndex(3);
        EXPECT_GE(c, 0); EXPECT_LT(c, 3);
    }
    // Both ends of irandom's closed range are reached.
    bool saw0 = false, saw3 = false;
    for (int i = 0; i < 1000; ++i) { double v = Random_IRandom(3); saw0 |= v == 0; saw3 |= v == 3; }
    EXPECT_TRUE(saw0); EXPECT_TRUE(saw3);
    // Extreme ranges neither overflow nor leave the range.
    for (int i = 0; i < 100; ++i) {
        // The span from INT64_MIN to INT64_MAX is 2^64 - 1, more than an int64_t can hold.
        double v = Random_IRandomRange(INT64_MIN, INT64_MAX);
        // double(INT64_MAX) rounds up to 2^63, so the upper bound is checked only to the precision
        // of a double.
        EXPECT_GE(v, double(INT64_MIN)); EXPECT_LE(v, double(INT64_MAX));
        Random_IRandom(INT64_MIN);
        Random_IRandom(INT64_MAX);
    }
}

TEST_F(RandomFixture, DrawsConsumeTheSharedState)
{
    // Random_Int takes two outputs, low word first; choose takes one.
    Random_SetSeed(5);
    // The initialisers of one declaration run from left to right, so the names match the order of
    // the outputs.
    uint32_t lo = Random_Next(), hi = Random_Next(), third = Random_Next(), fourth = Random_Next();
    Random_SetSeed(5);
    // Clearing the top bit leaves a value from 0 to 2^63 - 1, so the remainder is never negative.
    // A negative range gives the same remainder with its sign turned, as the check with -1000
    // shows.
    uint64_t v = ((uint64_t(hi) << 32) | lo) & 0x7FFFFFFFFFFFFFFFull;
    EXPECT_EQ(int64_t(v % 1000), Random_Int(1000));
    EXPECT_EQ(int(third % 7u), Random_ChooseIndex(7));
    Random_SetSeed(5);
    EXPECT_EQ(-int64_t(v % 1000), Random_Int(-1000));
    EXPECT_EQ(0, Random_ChooseIndex(1));   // one argument still draws
    // Two outputs went to Random_Int and one to the choice among one, so the next is the fourth.
    EXPECT_EQ(fourth, Random_Next());
}

TEST_F(RandomFixture, RandomiseSeedFromClock)
{
    // seed = (hi + lo) ^ ((t >> 16) & 0xFFFF) ^ (lo << 16), modulo 2^32
    uint64_t t = 0x0000000123456789ull;
    uint32_t hi = 1, lo = 0x23456789u;
    // By hand: hi + lo is 0x2345678A, the XOR with 0x2345 gives 0x234544CF, and lo << 16 keeps
    // only 0x67890000 in 32 bits, which makes the seed 0x44CC44CF.
    EXPECT_EQ((hi + lo) ^ 0x2345u ^ (lo << 16), Random_SeedFromClock(t));
    EXPECT_EQ(0u, Random_SeedFromClock(0));
}

} // namespace
} // namespace random_test
