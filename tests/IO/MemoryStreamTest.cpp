/*
 * Checks a byte stream held in memory: number layout, growth, counted strings, hex text in both
 * directions, and reads that run out of data. ToHex renders the bytes before position, while
 * FromHex replaces the content, makes capacity the number of parsed bytes and sets position to 0.
 * Many tests therefore write to one stream, render it, parse the text into a second stream and
 * read from that. Texts returned by ToHex and ReadString belong to the caller and go back through
 * MemoryManager_Free.
 */
#include "Files/IO/MemoryStream.h"
#include "Platform/MemoryManager.h"
#include <gtest/gtest.h>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>
#include <string>

namespace memory_stream_test {
namespace {

// Copies the rendered text so that the heap text can be freed at once; a null result shows as
// "<null>" in comparisons.
std::string Hex(const CMemoryStream& s)
{
    char* t = s.ToHex();
    std::string r = t ? t : "<null>";
    MemoryManager_Free(t);
    return r;
}

std::string TakeString(CMemoryStream& s)
{
    char* t = s.ReadString();
    std::string r = t ? t : "<null>";
    MemoryManager_Free(t);
    return r;
}

TEST(MemoryStreamTest, WritesAreLittleEndianAndRenderAsUpperCaseHex)
{
    CMemoryStream s(0);
    EXPECT_EQ("<null>", Hex(s));   // nothing written
    s.WriteInt32(1);
    EXPECT_EQ(4, s.position);
    EXPECT_EQ("01000000", Hex(s));
    s.WriteInt32(-2);
    s.WriteInt64(0x0123456789ABCDEFll);
    s.WriteDouble(1.0);
    EXPECT_EQ(s.Write("ab", 2), 2);
    // A zero length and a null source both return 0 and must leave no trace in the hex below.
    EXPECT_EQ(s.Write("ab", 0), 0);
    EXPECT_EQ(s.Write(nullptr, 3), 0);
    // 4 + 4 + 8 + 8 + 2 bytes make 52 digits. -2 appears as FEFFFFFF, and the double 1.0 ends in
    // F03F because its high bytes come last.
    EXPECT_EQ("01000000FEFFFFFFEFCDAB8967452301000000000000F03F6162", Hex(s));
}

TEST(MemoryStreamTest, GrowthDoublesOrTakesWhatIsNeeded)
{
    CMemoryStream s(4);
    EXPECT_EQ(4, s.capacity);
    s.WriteInt32(7);
    s.WriteInt32(8);           // twice 4
    EXPECT_EQ(8, s.capacity);
    char big[100] = {};
    // 8 bytes are used and 100 more are needed; doubling gives only 16, so the capacity becomes
    // 108.
    s.Write(big, sizeof big);  // more than twice: exactly what is needed
    EXPECT_EQ(108, s.capacity);
    EXPECT_EQ(108, s.position);
}

TEST(MemoryStreamTest, FromHexTakesTheLeadingRunOfPairs)
{
    const struct { const char* text; const char* bytes; } rows[] = {
        {"0aFFzz", "0AFF"},
        {"ABC", "AB"},              // a lone digit ends the run
        {"00g0", "00"},
        {"deadBEEF", "DEADBEEF"},
    };
    for (const auto& r : rows) {
        CMemoryStream s;
        s.FromHex(r.text);
        EXPECT_EQ(0, s.position) << r.text;
        EXPECT_EQ(int64_t(std::strlen(r.bytes) / 2), s.capacity) << r.text;
        // ToHex stops at position, which FromHex left at 0, so without this line nothing would be
        // rendered.
        s.position = s.capacity;    // render what was parsed
        EXPECT_EQ(r.bytes, Hex(s)) << r.text;
    }
    CMemoryStream s;
    s.WriteInt32(5);
    s.FromHex("");                  // an empty text changes nothing
    EXPECT_EQ("05000000", Hex(s));
    s.FromHex("zz");                // no pairs: empty
    EXPECT_EQ(0, s.capacity);
    EXPECT_EQ(0, s.position);
}

// Lengths around the 16-byte steps of the block loops, every byte value: the
// text is two upper-case digits per byte; parsing it (or its lower-case form)
// gives the bytes back; a non-digit at any place ends the run at the pair
// before it.
TEST(MemoryStreamTest, HexTextOfEveryLengthAndByteAndWhereTheRunStops)
{
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(30);
    std::vector<int> lengths(70);
    std::iota(lengths.begin(), lengths.end(), 1);
    lengths.push_back(256);   // every byte value in order
    for (int n : lengths) {
        std::vector<uint8_t> bytes(n);
        for (int i = 0; i < n; ++i) bytes[i] = n == 256 ? uint8_t(i) : uint8_t(rng());
        std::string want;
        for (uint8_t b : bytes) {
            char two[3];
            std::snprintf(two, sizeof two, "%02X", b);
            want += two;
        }
        CMemoryStream s;
        s.Write(bytes.data(), n);
        const std::string text = Hex(s);
        ASSERT_EQ(want, text) << n;
        std::string lower = text;
        for (char& c : lower) c = char(std::tolower((unsigned char)c));
        for (const std::string& t : {text, lower}) {
            CMemoryStream back;
            back.FromHex(t.c_str());
            ASSERT_EQ(n, back.capacity) << t;
            EXPECT_EQ(0, std::memcmp(back.data, bytes.data(), size_t(n))) << t;
        }
        // Damaging digit 5 spoils the third pair, so 5 / 2 = 2 bytes remain.
        for (int bad = 0; bad < 2 * n; ++bad) {
            // Most of these sit right beside a valid range: / and : around the decimal digits, @
            // and G around A to F, the backquote and g around a to f. 0xC6 is F with its top bit
            // set, which a signed or masked compare could take for a digit.
            for (char c : {'g', 'G', '/', ':', '@', '`', ' ', char(0xC6)}) {
                std::string t = text;
                t[bad] = c;
                CMemoryStream back;
                back.FromHex(t.c_str());
                ASSERT_EQ(bad / 2, back.capacity) << t;
                // With no bytes parsed the compare is skipped, so back.data is not touched.
                EXPECT_EQ(0, back.capacity ? std::memcmp(back.data, bytes.data(), size_t(bad / 2)) : 0) << t;
            }
        }
    }
}

TEST(MemoryStreamTest, ReadsPastTheEndGiveZeroAndStayPut)
{
    CMemoryStream s;
    s.FromHex("0100000002");
    EXPECT_EQ(1, s.ReadInt32());
    EXPECT_EQ(4, s.position);
    // The short read moves position by the one byte that was there, from 4 to 5, and not by 4.
    EXPECT_EQ(2, s.ReadInt32());    // one byte left: the high bytes are 0
    EXPECT_EQ(5, s.position);
    EXPECT_EQ(0, s.ReadInt32());
    EXPECT_EQ(0, s.ReadInt64());
    EXPECT_EQ(0.0, s.ReadDouble());
    EXPECT_EQ(5, s.position);
}

TEST(MemoryStreamTest, StringsAreCountedAndNeverReadPastTheData)
{
    // A string is a 32-bit count followed by its bytes, with no terminator. Counts of 0 and -1
    // both read as null, and the last one is cut to the three bytes present.
    CMemoryStream w;
    w.WriteInt32(3);
    w.Write("abc", 3);
    w.WriteInt32(0);
    w.WriteInt32(-1);
    w.WriteInt32(5);                // claims 5, only 3 follow
    w.Write("xyz", 3);
    char* hex = w.ToHex();
    CMemoryStream r;
    r.FromHex(hex);
    MemoryManager_Free(hex);
    EXPECT_EQ("abc", TakeString(r));
    EXPECT_EQ("<null>", TakeString(r));
    EXPECT_EQ("<null>", TakeString(r));
    EXPECT_EQ("xyz", TakeString(r));
    EXPECT_EQ(r.capacity, r.position);

    // A huge or negative count allocates nothing beyond the data.
    CMemoryStream h;
    // The count is 0x7FFFFFFF in little-endian order with two bytes behind it, so the result is
    // just those two.
    h.FromHex("FFFFFF7F4142");
    EXPECT_EQ("AB", TakeString(h));
    CMemoryStream n;
    // The count is -5. Only the count itself is consumed, which leaves position at 4.
    n.FromHex("FBFFFFFF4142");
    EXPECT_EQ("<null>", TakeString(n));
    EXPECT_EQ(4, n.position);
}

TEST(MemoryStreamTest, DoublesKeepTheirBits)
{
    CMemoryStream s;
    const double values[] = {0.1, -0.0, INFINITY, 1e308, 5e-324};
    for (double d : values) s.WriteDouble(d);
    char* hex = s.ToHex();
    CMemoryStream r;
    r.FromHex(hex);
    MemoryManager_Free(hex);
    for (double d : values) {
        double got = r.ReadDouble();
        // Compared as bits because == would treat -0.0 and 0.0 as equal.
        EXPECT_EQ(0, std::memcmp(&got, &d, 8)) << d;
    }
    CMemoryStream nan;
    nan.FromHex("010000000000F87F");
    EXPECT_TRUE(std::isnan(nan.ReadDouble()));
}

} // namespace
} // namespace memory_stream_test
