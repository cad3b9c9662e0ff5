/*
 * Replaces the entries of an input definition and reads back its order, its size in bytes and its
 * error text, then packs values into bits and unpacks them again. Code widths decide the layout:
 * they add up to the record size, and entries sorted by code decide where each value starts. A
 * refused replacement has to leave the earlier definition usable, so several checks look at the
 * state after a failure.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "multiplayer/lib/input_definition.h"

namespace {

std::string Labels(const InputDefinition& d)
{
    // Entries are joined in stored order, so comparing this text checks the sorting as well as the
    // content; an empty definition gives an empty string.
    std::string s;
    for (const InputEntry& e : d.Entries()) s += e.label + ":" + std::to_string(e.code) + " ";
    return s;
}

TEST(InputDefinition, DefineTable)
{
    struct Case {
        const char* name;
        std::vector<InputEntry> entries;
        bool ok;
        const char* error;
        const char* labels;
        // Widths are summed and rounded up to whole bytes: 32 + 32 + 1 = 65 bits take 9 bytes, and
        // 8 + 9 + 14 = 31 bits take 4. A label may repeat, a code may not.
        int32_t bytes;
    } cases[] = {
        {"or of two keys per label", {{"left", 37}, {"left", 65}, {"right", 39}, {"right", 68}}, true, "",
         "left:37 right:39 left:65 right:68 ", 1},
        {"duplicate code", {{"a", 65}, {"b", 65}}, false,
         "Input definition contains constant 65 twice which is not allowed.", "", 0},
        {"two room mouse codes and a key", {{"mx", 40960}, {"my", 40961}, {"k", 32}}, true, "",
         "k:32 mx:40960 my:40961 ", 9},
        {"window and pad widths", {{"wx", 40962}, {"ax", 32785}, {"tr", 32775}}, true, "",
         "tr:32775 ax:32785 wx:40962 ", 4},
    };
    for (const Case& c : cases) {
        InputDefinition d;
        std::string error;
        std::vector<int32_t> running;
        bool ok = d.Replace(c.entries, &error, [&](const InputEntry&, int32_t bits) { running.push_back(bits); });
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(Labels(d), c.labels) << c.name;
        EXPECT_EQ(d.BytesPerPlayer(), c.bytes) << c.name;
    }
}

TEST(InputDefinition, ErrorKeepsThePreviousDefinitionWhole)
{
    InputDefinition d;
    ASSERT_TRUE(d.Replace({{"fire", 32}, {"mx", 40960}}, nullptr));
    ASSERT_EQ(d.BytesPerPlayer(), 5);
    std::string error;
    // The repeated code comes last, after two good entries, so a replacement that stored entries
    // while checking them would show up here.
    EXPECT_FALSE(d.Replace({{"up", 38}, {"down", 40}, {"again", 38}}, &error));
    EXPECT_EQ(Labels(d), "fire:32 mx:40960 ");
    EXPECT_EQ(d.BytesPerPlayer(), 5);

    // 241 one-bit codes: refused; 240 fit the 30 bytes of a record.
    std::vector<InputEntry> many;
    for (int32_t code = 0; code < 241; ++code) many.push_back({"k", code});
    EXPECT_FALSE(d.Replace(many, &error));
    EXPECT_EQ(error, "Input definition needs 241 bits, more than the 240 a player's input may hold.");
    EXPECT_EQ(d.BytesPerPlayer(), 5);
    many.pop_back();
    EXPECT_TRUE(d.Replace(many, &error));
    EXPECT_EQ(d.BytesPerPlayer(), 30);
}

TEST(InputDefinition, Default)
{
    InputDefinition d;
    // Twelve one-bit keys make 12 bits, hence two bytes. The later call finds an entry already
    // defined and must change nothing.
    d.SetDefaultWhenEmpty();
    EXPECT_EQ(Labels(d), "space:32 left:37 up:38 right:39 down:40 a:65 c:67 d:68 s:83 w:87 x:88 z:90 ");
    EXPECT_EQ(d.BytesPerPlayer(), 2);
    ASSERT_TRUE(d.Replace({{"fire", 32}}, nullptr));
    d.SetDefaultWhenEmpty();
    EXPECT_EQ(Labels(d), "fire:32 ");
}

TEST(InputDefinition, Widths)
{
    // Neighbouring codes pin the edges where the width changes: 32774 is one bit and 32775 eight,
    // 32784 is one bit and 32785 nine.
    struct Case {
        int32_t code, width;
    } cases[] = {{0, 1},      {1, 1},      {5, 1},      {255, 1},    {32769, 1},  {32774, 1}, {32775, 8},
                 {32776, 8},  {32777, 1},  {32784, 1},  {32785, 9},  {32788, 9},  {40960, 32}, {40961, 32},
                 {40962, 14}, {40963, 14}, {40964, 1},  {40965, 1},  {12345, 1}};
    for (const Case& c : cases) EXPECT_EQ(InputCode_BitWidth(c.code), c.width) << c.code;
}

TEST(InputDefinition, PackAndUnpack)
{
    InputDefinition d;
    ASSERT_TRUE(d.Replace({{"left", 37}, {"left", 65}, {"right", 39}, {"right", 68}}, nullptr));
    // Starting from all ones shows that Pack also clears the bits of inputs that are off.
    uint8_t out[1] = {0xFF};
    d.Pack([](int32_t code) { return code == 65 ? 1u : 0u; }, out);
    EXPECT_EQ(out[0], 0x04);   // entry order 37, 39, 65, 68: the third bit

    // Values wider than one bit, most significant first, low bits only.
    ASSERT_TRUE(d.Replace({{"wx", 40962}, {"ax", 32785}, {"tr", 32775}, {"mx", 40960}, {"k", 9}}, nullptr));
    // The -1 does not fit 14 bits and comes back as 16383; 0x80000001 has both end bits set, so a
    // lost or shifted bit would be noticed.
    std::map<int32_t, uint32_t> in = {
        {40962, uint32_t(-1)}, {32785, 500}, {32775, 250}, {40960, 0x80000001u}, {9, 1}};
    std::vector<uint8_t> packed(size_t(d.BytesPerPlayer()), 0);
    d.Pack([&](int32_t code) { return in[code]; }, packed.data());
    std::map<int32_t, uint32_t> back;
    d.Unpack(packed.data(), [&](const InputEntry& e, uint32_t v) { back[e.code] = v; });
    EXPECT_EQ(back[40962], 16383u);
    EXPECT_EQ(back[32785], 500u);
    EXPECT_EQ(back[32775], 250u);
    EXPECT_EQ(back[40960], 0x80000001u);
    EXPECT_EQ(back[9], 1u);
    // The first entry (code 9) is bit 0; the analogue value follows it, top bit first.
    EXPECT_EQ(packed[0] & 1, 1);
    // Bits 1 to 8 hold code 32775, the second entry in code order, so this read crosses from the
    // first byte into the second.
    EXPECT_EQ(InputBits_Read(packed.data(), 1, 8), 250u);
}

}  // namespace
