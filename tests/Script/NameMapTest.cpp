// NameMap: hash, growth rules, replacement and lookups by key text.
#include "Files/Script/NameMap.h"
#include "Files/Host/Helpers.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <deque>
#include <unordered_map>

namespace name_map_test {
namespace {

TEST(NameMapHash, ClearsBit31AndNeverGivesTheEmptyMarker)
{
    // The masked form holds only for keys whose masked hash is not 0, so every text listed here
    // has to be one of those; the zero case is checked apart below.
    for (const char* key : {"x", "speed", "argument_relative", "The quick brown fox"}) {
        uint32_t h = NameMap_Hash(key);
        EXPECT_EQ(h, Helpers_HashMurmur3(key) & 0x7FFFFFFFu);
        EXPECT_NE(h, 0u);
    }
    EXPECT_EQ(NameMap_Hash(""), 1u);   // murmur("") is 0, the empty marker
}

// Each test gets its own map of 8 slots. TearDown runs before the members are destroyed, so the
// key strings outlive the map that points at them.
struct MapFixture : ::testing::Test {
    NameMap* map = NameMap_Create(8);
    std::deque<std::string> keys;   // the map does not copy its keys; a deque never moves them
    void TearDown() override { NameMap_Destroy(map); }
    // Each call stores a new string, so two calls with the same text give two different pointers.
    // The replacement test relies on that.
    const char* Key(const std::string& text)
    {
        keys.push_back(text);
        return keys.back().c_str();
    }
};

TEST_F(MapFixture, NewMapHasSizeEightAndThresholds)
{
    EXPECT_EQ(map->size, 8);
    EXPECT_EQ(map->mask, 7);
    // 4 and 3 are 60 and 40 percent of 8 (4.8 and 3.2) rounded down; size 16 gives 9 and 6 in the
    // same way.
    EXPECT_EQ(map->growThreshold, 4);
    EXPECT_EQ(map->probeThreshold, 3);
    EXPECT_EQ(map->used, 0);
}

TEST_F(MapFixture, GrowsWhenAKeyArrivesWhileUsedExceedsThreshold)
{
    for (int i = 0; i < 5; ++i) NameMap_Insert(map, Key("k" + std::to_string(i)), i);
    EXPECT_EQ(map->size, 8);      // 5 entries: used was 4 at the fifth insert (not > 4)
    NameMap_Insert(map, Key("k5"), 5);
    EXPECT_EQ(map->size, 16);     // used 5 > 4 before the sixth
    EXPECT_EQ(map->growThreshold, 9);
    EXPECT_EQ(map->probeThreshold, 6);
    for (int i = 0; i < 6; ++i) {
        // The lookup text is a temporary at another address than the stored key, so a hit proves
        // that texts are compared, not pointers.
        NameMapEntry* e = NameMap_Find(map, ("k" + std::to_string(i)).c_str());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->value, i);
    }
}

TEST_F(MapFixture, LongProbeGrowsEarlierAtFortyPercent)
{
    NameMap_Insert(map, Key("a"), 1);
    NameMap_Insert(map, Key("b"), 2);
    NameMap_Insert(map, Key("c"), 3);
    NameMap_Insert(map, Key("d"), 4);
    // Four keys in eight slots would not walk that far by themselves, so the field is set by hand.
    map->longestProbe = 17;   // as if an insert had walked 17 steps
    // With 4 used, the ordinary limit of 4 is not exceeded, so only the long probe can cause this
    // growth.
    NameMap_Insert(map, Key("e"), 5);   // used 4 > probe threshold 3
    EXPECT_EQ(map->size, 16);
    EXPECT_LE(map->longestProbe, 16);   // reset by the new allocation
}

// The hook is a plain function and cannot capture anything, so it reports through statics, which
// the test must reset before use.
static int s_hookCalls;
static const char* s_hookOldKey;
static void CountReplace(const char** keyField, NameMapEntry*)
{
    s_hookCalls += 1;
    // The hook gets the address of the key field while it still holds the old pointer; the test
    // checks this against the first copy.
    s_hookOldKey = *keyField;
}

TEST_F(MapFixture, ReplacingKeepsUsedAndCallsHookOnce)
{
    map->replaceHook = CountReplace;
    s_hookCalls = 0;
    const char* first = Key("speed");
    const char* second = Key("speed");   // same text, another copy
    NameMap_Insert(map, first, 1);
    NameMap_Insert(map, Key("other"), 2);
    NameMap_Insert(map, second, 7);
    EXPECT_EQ(map->used, 2);
    EXPECT_EQ(s_hookCalls, 1);
    EXPECT_EQ(s_hookOldKey, first);
    NameMapEntry* e = NameMap_Find(map, "speed");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, 7);
    // The entry takes over the new key pointer as well as the value, so from here on the second
    // string is the one that must stay alive.
    EXPECT_EQ(e->key, second);
}

// "var_120" and "var_22307" share their 31-bit hash: they are two names.
TEST_F(MapFixture, CollidingHashesStayTwoKeys)
{
    // Guards the premise: if the hash function changed, the checks below would pass without
    // testing a collision.
    ASSERT_EQ(NameMap_Hash("var_120"), NameMap_Hash("var_22307"));
    NameMap_Insert(map, Key("var_120"), 120);
    NameMap_Insert(map, Key("var_22307"), 22307);
    EXPECT_EQ(map->used, 2);
    ASSERT_NE(NameMap_Find(map, "var_120"), nullptr);
    ASSERT_NE(NameMap_Find(map, "var_22307"), nullptr);
    EXPECT_EQ(NameMap_Find(map, "var_120")->value, 120);
    EXPECT_EQ(NameMap_Find(map, "var_22307")->value, 22307);
}

TEST_F(MapFixture, CollidingNameIsNotFoundThroughTheOther)
{
    NameMap_Insert(map, Key("var_120"), 120);
    // A lookup that stopped at equal hashes would return the entry holding 120 here.
    EXPECT_EQ(NameMap_Find(map, "var_22307"), nullptr);
}

TEST_F(MapFixture, EmptyKeyIsStoredAndFound)
{
    // The empty text hashes to 1, so its slot still differs from an empty one.
    NameMap_Insert(map, Key(""), 42);
    ASSERT_NE(NameMap_Find(map, ""), nullptr);
    EXPECT_EQ(NameMap_Find(map, "")->value, 42);
}

TEST_F(MapFixture, ManyKeysSurviveGrowthAndMissesStayMisses)
{
    for (int i = 0; i < 600; ++i) NameMap_Insert(map, Key("name" + std::to_string(i)), i * 3);
    EXPECT_EQ(map->used, 600);
    EXPECT_GT(map->size, 600);
    for (int i = 0; i < 600; ++i) {
        NameMapEntry* e = NameMap_Find(map, ("name" + std::to_string(i)).c_str());
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->value, i * 3);
    }
    for (int i = 600; i < 1200; ++i) EXPECT_EQ(NameMap_Find(map, ("name" + std::to_string(i)).c_str()), nullptr);
}

} // namespace
} // namespace name_map_test

namespace name_map_test {
namespace {

// Random inserts and replacements against std::unordered_map as the model.
TEST(NameMapModel, AgreesWithStdUnorderedMap)
{
    NameMap* map = NameMap_Create(8);
    std::deque<std::string> keys;
    std::unordered_map<std::string, int> model;
    uint32_t seed = 12345;
    // The low bits of such a generator repeat after very few steps, so they are shifted out. The
    // remaining 24 bits always fit an int without a sign.
    auto next = [&] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    // With only 1500 possible names, at least 3500 of the 5000 inserts replace an existing key.
    for (int step = 0; step < 5000; ++step) {
        std::string key = "k" + std::to_string(next() % 1500);
        int value = int(next());
        // Replaced keys are kept too, since the map may point at any of these strings until it is
        // destroyed.
        keys.push_back(key);
        NameMap_Insert(map, keys.back().c_str(), value);
        model[key] = value;
        // Comparing after each step stops the run at the first insert where the two disagree.
        ASSERT_EQ(map->used, int(model.size()));
    }
    for (int i = 0; i < 1500; ++i) {
        std::string key = "k" + std::to_string(i);
        NameMapEntry* e = NameMap_Find(map, key.c_str());
        auto it = model.find(key);
        if (it == model.end()) {
            EXPECT_EQ(e, nullptr) << key;
        } else {
            ASSERT_NE(e, nullptr) << key;
            EXPECT_EQ(e->value, it->second) << key;
        }
    }
    // The slack of 10 allows one entry above the limit, because growth is decided before the
    // insert: at size 16 the tenth key still fits, and 100 <= 106.
    EXPECT_LE(map->used * 10, map->size * 6 + 10);   // grown early enough
    NameMap_Destroy(map);
}

} // namespace
} // namespace name_map_test
