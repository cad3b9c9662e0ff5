// UTF-8 helpers: encoding and decoding against Python's codec, counting,
// comparing, searching, whitespace, malformed and cut-off text, and case
// mapping against Python's simple case mappings.
#include "Files/StdLib/Utf8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string RunPython(const std::string& program)
{
    std::string cmd = "python3 -c '" + program + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    std::string out;
    if (!pipe) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
    return out;
}

std::string Encode(uint32_t c)
{
    char b[4];
    return std::string(b, (size_t)Utf8_Encode(b, c));
}

// Every code point 1..0x10FFFF (surrogates included, as Python's
// "surrogatepass" writes them) encodes to Python's bytes and decodes back.
TEST(Utf8Codec, AllCodePointsMatchPython)
{
    std::string python = RunPython(
        "import sys; sys.stdout.buffer.write(str().join(map(chr, range(1, 0x110000)))"
        ".encode(\"utf-8\", \"surrogatepass\"))");
    ASSERT_GT(python.size(), 4000000u) << "python3 did not run";
    std::string ours;
    ours.reserve(python.size());
    char buf[4];
    for (uint32_t c = 1; c < 0x110000; ++c) {
        char* cursor = buf;
        Utf8_PutCodePoint(cursor, c);
        ours.append(buf, (size_t)(cursor - buf));
    }
    ASSERT_EQ(ours.size(), python.size());
    EXPECT_TRUE(ours == python);
    EXPECT_EQ(Utf8_Length(python.c_str()), 0x10FFFF);
    EXPECT_EQ(Utf8_LengthN(python.data(), python.size()), 0x10FFFF);
    const char* p = python.c_str();
    uint32_t expect = 1;
    int mismatches = 0;
    while (*p) mismatches += Utf8_DecodeNext(p) != expect++;
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(expect, 0x110000u);
}

TEST(Utf8Codec, EncodeTable)
{
    struct { uint32_t c; const char* bytes; } rows[] = {
        {0x41, "A"}, {0xE9, "\xC3\xA9"}, {0x3A9, "\xCE\xA9"}, {0x7FF, "\xDF\xBF"}, {0x800, "\xE0\xA0\x80"},
        {0x4E2D, "\xE4\xB8\xAD"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        // Above U+10FFFF nothing is refused; bits above bit 20 fall away.
        {0x110000, "\xF4\x90\x80\x80"}, {0x200000, "\xF0\x80\x80\x80"},
    };
    for (auto& r : rows) EXPECT_EQ(Encode(r.c), std::string(r.bytes)) << std::hex << r.c;
}

TEST(Utf8Codec, LengthCountsCodePoints)
{
    struct { const char* text; int32_t length; } rows[] = {
        {"", 0}, {"h\xC3\xA9llo", 5}, {"\xF0\x9F\x98\x80", 1}, {"\xCE\xB1\xCE\xB2\xCE\xB3", 3},
        {"\xE4\xB8\xAD\xE6\x96\x87" "abc", 5}, {"\x80\x80\x80", 0}, {"aaaaaaaaaaaaaaaaaaaaaaaaa\xC3\xA9", 26},
    };
    for (auto& r : rows) EXPECT_EQ(Utf8_Length(r.text), r.length) << r.text;
    // Every alignment of the word loop.
    std::string s = "x\xE2\x82\xACy\xF0\x9F\x98\x80z\xC3\xA9";
    for (int pad = 0; pad < 16; ++pad) {
        std::string t = std::string((size_t)pad, 'a') + s;
        EXPECT_EQ(Utf8_Length(t.c_str() + 0), pad + 6);
        EXPECT_EQ(Utf8_Length(t.c_str() + pad), 6);
    }
}

// A lead byte that promises more bytes than remain stops at the NUL.
TEST(Utf8Codec, CutOffSequencesStopAtTheNul)
{
    struct { const char* text; int consumed; } rows[] = {
        {"\xE4\xB8", 2}, {"\xE4", 1}, {"\xF0\x9F\x98", 3}, {"\xF0", 1}, {"\xC3", 1},
    };
    for (auto& r : rows) {
        // Copy into an exact-size buffer so ASan sees any read past the NUL.
        std::vector<char> buf(r.text, r.text + std::strlen(r.text) + 1);
        const char* p = buf.data();
        EXPECT_EQ(Utf8_DecodeNext(p), UTF8_CUT_OFF);
        EXPECT_EQ(p - buf.data(), r.consumed);
        EXPECT_EQ(Utf8_DecodeNext(p), 0u);
        EXPECT_EQ(p - buf.data(), r.consumed);   // stays on the NUL
        EXPECT_EQ(Utf8_CharLength(buf.data()), r.consumed);
        EXPECT_FALSE(Utf8_IsSpace(buf.data()));
        EXPECT_NE(Utf8_CompareNoCase(buf.data(), "x"), 0);
        EXPECT_EQ(Utf8_CompareNoCase(buf.data(), buf.data()), 0);
        EXPECT_EQ(Utf8_CompareN(buf.data(), buf.data(), 10), 0);
        EXPECT_EQ(Utf8_FindLastOf(buf.data(), '.', '/'), nullptr);
    }
}

TEST(Utf8Codec, UnvalidatedDecoding)
{
    // A stray continuation byte is taken as a lead: bit 5 clear, two bytes;
    // bit 5 set, three (here cut off by the NUL).
    EXPECT_EQ(Utf8_CodePointAt("\x99z"), (uint32_t)((0x99 & 0x1F) << 6 | ('z' & 0x3F)));
    EXPECT_EQ(Utf8_CodePointAt("\xA9z"), UTF8_CUT_OFF);
    // Overlong and surrogate forms pass.
    EXPECT_EQ(Utf8_CodePointAt("\xC1\x81"), 0x41u);
    EXPECT_EQ(Utf8_CodePointAt("\xED\xA0\x80"), 0xD800u);
    const char* p = "\xE2\x82\xAC!";
    EXPECT_EQ(Utf8_DecodeNext(p), 0x20ACu);
    EXPECT_EQ(*p, '!');
}

TEST(Utf8Compare, NoCaseAndBounded)
{
    EXPECT_EQ(Utf8_CompareNoCase("ABC", "abc"), 0);
    EXPECT_NE(Utf8_CompareNoCase("abc", "abd"), 0);
    EXPECT_NE(Utf8_CompareNoCase("abc", "ab"), 0);
    EXPECT_GT(Utf8_CompareNoCase("abc", "ab"), 0);
    EXPECT_EQ(Utf8_CompareNoCase("\xCE\xA9MEGA", "\xCF\x89mega"), 0);   // Greek capital/small omega
    EXPECT_EQ(Utf8_CompareNoCase("\xD0\x96", "\xD0\xB6"), 0);           // Cyrillic Zhe
    EXPECT_LT(Utf8_CompareNoCase("a\xC3\x80", "a\xC3\xA1"), 0);          // raw code points decide the sign
    EXPECT_EQ(Utf8_CompareNoCase("", ""), 0);
    EXPECT_EQ(Utf8_CompareN("abcdef", "abcxyz", 3), 0);
    EXPECT_NE(Utf8_CompareN("abcdef", "abcxyz", 4), 0);
    EXPECT_NE(Utf8_CompareN("xbc", "abc", 0), 0);
    EXPECT_EQ(Utf8_CompareN("abc", "axx", 0), 0);
    EXPECT_EQ(Utf8_CompareN("ab", "ab", 100), 0);
    EXPECT_EQ(Utf8_CompareN("\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE5\x9B\xBD", 1), 0);
    EXPECT_NE(Utf8_CompareN("\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE5\x9B\xBD", 2), 0);
}

TEST(Utf8Search, FindLastOf)
{
    const char* path = "dir/sub\\file.txt";
    EXPECT_EQ(Utf8_FindLastOf(path, '\\', '/'), path + 7);
    EXPECT_EQ(Utf8_FindLastOf(path, '.', '.'), path + 12);
    EXPECT_EQ(Utf8_FindLastOf("name", '.', '.'), nullptr);
    EXPECT_EQ(Utf8_FindLastOf("", '.', '.'), nullptr);
    const char* end = "abc";
    EXPECT_EQ(Utf8_FindLastOf(end, 0, 0), end + 3);
    // The second byte 0x80 of a two-byte character must not be stepped onto.
    EXPECT_EQ(Utf8_FindLastOf("\xC4\x80n", '.', '.'), nullptr);
    const char* greek = "\xCE\xB1.\xCE\xB2";
    EXPECT_EQ(Utf8_FindLastOf(greek, '.', '.'), greek + 2);
    // Text that starts with continuation bytes.
    const char* stray = "\x80\x80/x";
    EXPECT_EQ(Utf8_FindLastOf(stray, '/', '/'), stray + 2);
    EXPECT_EQ(Utf8_FindLastOf(stray, '.', '.'), nullptr);
    // Non-ASCII chars cannot be found: they compare sign-extended.
    EXPECT_EQ(Utf8_FindLastOf("\xC3\xA9", (char)0xA9, (char)0xC3), nullptr);
}

TEST(Utf8Space, WhitespaceSet)
{
    const uint32_t spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x180E, 0x2000,
                               0x2005, 0x200D, 0x2028, 0x2029, 0x202F, 0x205F, 0x2060, 0x3000, 0xFEFF};
    const uint32_t others[] = {0x00, 0x08, 0x0E, 0x1F, 0x21, 'a', 0x84, 0x86, 0x9F, 0xA1, 0x1FFF, 0x200E,
                               0x2027, 0x202A, 0x2061, 0x3001, 0xFEFE, 0x1F600};
    for (uint32_t c : spaces) EXPECT_TRUE(Utf8_IsSpace(Encode(c).c_str())) << std::hex << c;
    for (uint32_t c : others) EXPECT_FALSE(Utf8_IsSpace(Encode(c).c_str())) << std::hex << c;
}

// Case mapping of the whole BMP against Python wherever Python's mapping of
// the code point is a single code point (its multi-character special cases
// have no single-code-point form; there we keep the character).
TEST(Utf8Case, BmpMatchesPythonSimpleMappings)
{
    std::string python = RunPython(
        "import sys\n"
        "for c in range(0x10000):\n"
        "    if 0xD800 <= c < 0xE000: continue\n"
        "    lo, up = chr(c).lower(), chr(c).upper()\n"
        "    if len(lo) == 1 and len(up) == 1 and (ord(lo) != c or ord(up) != c):\n"
        "        print(c, ord(lo), ord(up))\n");
    ASSERT_GT(python.size(), 10000u) << "python3 did not run";
    size_t pos = 0, rows = 0;
    int lowerDiff = 0, upperDiff = 0;
    while (pos < python.size()) {
        unsigned c, lo, up;
        int used = 0;
        if (std::sscanf(python.c_str() + pos, "%u %u %u\n%n", &c, &lo, &up, &used) != 3) break;
        pos += (size_t)used;
        ++rows;
        // U+0130 (capital I with dot) lowers to two code points in Python's
        // full mapping but to 'i' in the simple one; it is excluded above.
        if (Utf8_ToLower(c) != lo) ++lowerDiff;
        if (Utf8_ToUpper(c) != up) ++upperDiff;
    }
    EXPECT_GT(rows, 2000u);
    EXPECT_EQ(lowerDiff, 0);
    EXPECT_EQ(upperDiff, 0);
    EXPECT_EQ(Utf8_ToUpper(0x1F600), 0x1F600u);
    EXPECT_EQ(Utf8_ToLower(0x10400), 0x10400u);   // Deseret capital stays above U+FFFF
}

}  // namespace
