// String built-ins for characters, positions and case, through the built-in
// table: tables of cases with ASCII, Greek, CJK and emoji text, empty texts,
// malformed and cut-off byte sequences, and the error and warning texts.
#include "BuiltinFixture.h"

#include <clocale>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The tests hand tables of calls to Check, which runs them through the built-in table by name and
// compares kind and content, so a new case is one more row.
class StringBuiltins : public BuiltinTest {
protected:
    struct Row {
        const char* name;
        std::vector<RValue> args;
        RValue expected;
    };
    // Comparison goes by kind first and then by the field that holds the content of that kind. The
    // rows are constant, so the same table can be checked more than once, as CaseMapping does.
    void Check(const std::vector<Row>& rows)
    {
        for (const Row& r : rows) {
            // Builds the call as text, name and arguments, so that a failing row can be found in a
            // long table.
            std::string where = std::string(r.name) + "(";
            for (size_t i = 0; i < r.args.size(); ++i) where += (i ? ", " : "") + Show(r.args[i]);
            where += ")";
            RValue got = CallV(r.name, r.args);
            // Must stop on a mismatch: the lines below read str or real, and reading str from a
            // result that is not a string would follow a wrong pointer. The remaining rows of that
            // table are then skipped.
            ASSERT_EQ(got.Kind(), r.expected.Kind()) << where;
            if (r.expected.Kind() == VALUE_STRING) {
                EXPECT_EQ(Text(got), Text(r.expected)) << where;
                // Results are new strings of their own.
                EXPECT_EQ(got.str->refCount, 1) << where;
                // The stored length counts bytes, not characters: the two-byte omega from
                // chr(0x3A9) must have length 2.
                EXPECT_EQ((size_t)got.str->length, Text(r.expected).size()) << where;
            } else {
                // Numbers and booleans both keep their content in real, so one comparison serves
                // both.
                EXPECT_EQ(got.real, r.expected.real) << where;
            }
        }
    }
};

// chr takes a code point and gives its UTF-8 bytes, while ansi_char keeps the low byte alone: 0x41
// + 256 gives "A" and 256 gives 0, an empty text. Fractions are cut, so 65.9 is 65. string_length
// counts characters and string_byte_length bytes, and a number is measured by its text, five
// digits for 12345.
TEST_F(StringBuiltins, CharactersAndLengths)
{
    // Some literals are split in two, as in "\xC3\xA4" "b", because b is a hexadecimal digit and
    // would otherwise be read as part of the escape before it.
    Check({
        {"chr", {N(65)}, S("A")},
        {"chr", {N(0x3A9)}, S("\xCE\xA9")},
        {"chr", {N(0x4E2D)}, S("\xE4\xB8\xAD")},
        {"chr", {N(0x1F600)}, S("\xF0\x9F\x98\x80")},
        {"chr", {N(0)}, S("")},
        {"chr", {N(65.9)}, S("A")},
        {"chr", {N(-1)}, S("\xF7\xBF\xBF\xBF")},   // taken as unsigned: four bytes
        {"ansi_char", {N(0x41 + 256)}, S("A")},
        {"ansi_char", {N(256)}, S("")},
        {"ansi_char", {N(0xE9)}, S("\xE9")},
        {"ord", {S("")}, N(0)},
        {"ord", {S("\xC3\xA9t\xC3\xA9")}, N(0xE9)},
        {"ord", {S("\xF0\x9F\x98\x80")}, N(0x1F600)},
        {"ord", {S("\xE4\xB8")}, N(0xFFFD)},   // cut off by the end of the text
        {"string_length", {S("")}, N(0)},
        {"string_length", {S("h\xC3\xA9llo")}, N(5)},
        {"string_length", {S("\xCE\xB1\xCE\xB2\xCE\xB3")}, N(3)},
        {"string_length", {S("\xE4\xB8\xAD\xE6\x96\x87")}, N(2)},
        {"string_length", {S("a\xF0\x9F\x98\x80" "b")}, N(3)},
        {"string_length", {N(12345)}, N(5)},
        {"string_byte_length", {S("\xC3\xA4" "b")}, N(3)},
        {"string_byte_length", {S("")}, N(0)},
    });
}

// Positions count characters from 1, and 0 means not found: the emoji in "a", emoji, "b", emoji is
// at 2 and last at 4, although it takes four bytes.
TEST_F(StringBuiltins, Positions)
{
    // An empty needle differs by function: string_pos gives 1 even in an empty text,
    // string_last_pos gives 0 there, and string_count gives the number of characters. Matches may
    // overlap when counted, so "aa" occurs three times in "aaaa". A start past the end is cut to
    // the text: the empty needle from 50 in "abc" gives 4, and the last "a" of "banana" from 50
    // gives 6.
    Check({
        {"string_pos", {S(""), S("abc")}, N(1)},
        {"string_pos", {S(""), S("")}, N(1)},
        {"string_pos", {S("abcd"), S("abc")}, N(0)},
        {"string_pos", {S("b"), S("\xC3\xA4" "b")}, N(2)},
        {"string_pos", {S("\xCE\xBB"), S("\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xBB")}, N(4)},
        {"string_pos", {S("\xE6\x96\x87"), S("\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97")}, N(2)},
        {"string_pos", {S("\xF0\x9F\x98\x80"), S("a\xF0\x9F\x98\x80" "b\xF0\x9F\x98\x80")}, N(2)},
        {"string_pos", {S("nope"), S("banana")}, N(0)},
        {"string_pos_ext", {S("a"), S("banana"), N(3)}, N(4)},
        {"string_pos_ext", {S("a"), S("banana"), N(-1)}, N(0)},
        {"string_pos_ext", {S(""), S("abc"), N(50)}, N(4)},
        {"string_pos_ext", {S("a"), S("banana"), N(0)}, N(2)},
        {"string_pos_ext", {S("a"), S("banana"), N(1)}, N(2)},
        {"string_pos_ext", {S("a"), S("banana"), N(7)}, N(0)},
        {"string_pos_ext", {S("\xF0\x9F\x98\x80"), S("a\xF0\x9F\x98\x80" "b\xF0\x9F\x98\x80"), N(3)}, N(4)},
        {"string_last_pos", {S(""), S("")}, N(0)},
        {"string_last_pos", {S("a"), S("banana")}, N(6)},
        {"string_last_pos", {S("an"), S("banana")}, N(4)},
        {"string_last_pos", {S("x"), S("abc")}, N(0)},
        {"string_last_pos", {S("\xF0\x9F\x98\x80"), S("a\xF0\x9F\x98\x80" "b\xF0\x9F\x98\x80")}, N(4)},
        {"string_last_pos", {S("\xCE\xB2"), S("\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB2\xCE\xB3")}, N(4)},
        {"string_last_pos_ext", {S("a"), S("banana"), N(3)}, N(2)},
        {"string_last_pos_ext", {S("a"), S("banana"), N(0)}, N(0)},
        {"string_last_pos_ext", {S("a"), S("banana"), N(-4)}, N(0)},
        {"string_last_pos_ext", {S("a"), S("banana"), N(50)}, N(6)},
        {"string_last_pos_ext", {S("\xCE\xB2"), S("\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB2"), N(3)}, N(2)},
        {"string_count", {S("aa"), S("aaaa")}, N(3)},
        {"string_count", {S(""), S("abc")}, N(3)},
        {"string_count", {S(""), S("")}, N(0)},
        {"string_count", {S("abcd"), S("abc")}, N(0)},
        {"string_count", {S("\xF0\x9F\x98\x80"), S("\xF0\x9F\x98\x80\xF0\x9F\x98\x80")}, N(2)},
        {"string_count", {S("\xE4\xB8\xAD"), S("\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD")}, N(2)},
    });
}

// Each function has its own rule for positions outside the text, so the rows pin them one by one.
// string_copy and string_char_at take 0 as the first character. string_ord_at gives 0 one place
// past the end and -1 beyond that: for "ab", 3 gives 0 and 4 gives -1. string_byte_at moves the
// position to the nearest byte, so 99 in "abc" reads "c", whose code is 99 as well.
TEST_F(StringBuiltins, CopyingAndEditing)
{
    // string_delete counts negative positions from the end and negative counts backwards, the
    // character at the position included: from 3 with -2 in "abcdef" removes "c" and "b" and
    // leaves "adef". string_insert puts the text before the given character, so 3 in "abc" gives
    // "abXc". string_set_byte_at stores the low byte, 0x15A becoming 0x5A or "Z", and a stored
    // zero ends the text there.
    Check({
        {"string_copy", {S("hello"), N(0), N(2)}, S("he")},
        {"string_copy", {S("hello"), N(4), N(10)}, S("lo")},
        {"string_copy", {S("hello"), N(9), N(1)}, S("")},
        {"string_copy", {S("hello"), N(2), N(-1)}, S("")},
        {"string_copy", {S("hello"), N(-7), N(1)}, S("h")},
        {"string_copy", {S("\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4"), N(2), N(2)}, S("\xCE\xB2\xCE\xB3")},
        {"string_copy", {S("a\xF0\x9F\x98\x80" "b"), N(2), N(1)}, S("\xF0\x9F\x98\x80")},
        {"string_copy", {S(""), N(1), N(1)}, S("")},
        {"string_char_at", {S("\xCE\xB1\xCE\xB2\xCE\xB3"), N(2)}, S("\xCE\xB2")},
        {"string_char_at", {S("abc"), N(0)}, S("a")},
        {"string_char_at", {S("abc"), N(4)}, S("")},
        {"string_char_at", {S(""), N(1)}, S("")},
        {"string_ord_at", {S("ab"), N(3)}, N(0)},
        {"string_ord_at", {S("ab"), N(4)}, N(-1)},
        {"string_ord_at", {S("ab"), N(-3)}, N(97)},
        {"string_ord_at", {S("\xCE\xB1\xCE\xB2"), N(2)}, N(0x3B2)},
        {"string_ord_at", {S("x\xF0\x9F\x98\x80"), N(2)}, N(0x1F600)},
        {"string_ord_at", {S(""), N(1)}, N(0)},
        {"string_byte_at", {S("abc"), N(99)}, N(99)},
        {"string_byte_at", {S("abc"), N(-5)}, N(97)},
        {"string_byte_at", {S("\xC3\xA9"), N(2)}, N(0xA9)},
        {"string_byte_at", {S(""), N(1)}, N(0)},   // nothing to clamp to
        {"string_byte_at", {S(""), N(-3)}, N(0)},
        {"string_set_byte_at", {S("abc"), N(2), N(0x41)}, S("aAc")},
        {"string_set_byte_at", {S("abc"), N(3), N(0x100 + 0x5A)}, S("abZ")},
        {"string_set_byte_at", {S("abc"), N(2), N(0)}, S("a")},
        {"string_delete", {S("abcdef"), N(2), N(2)}, S("adef")},
        {"string_delete", {S("abcdef"), N(-1), N(1)}, S("abcde")},
        {"string_delete", {S("abcdef"), N(3), N(-2)}, S("adef")},
        {"string_delete", {S("abcdef"), N(2), N(100)}, S("a")},
        {"string_delete", {S("abcdef"), N(-6), N(-100)}, S("bcdef")},
        {"string_delete", {S("abc"), N(0), N(1)}, S("bc")},
        {"string_delete", {S("\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4"), N(2), N(2)}, S("\xCE\xB1\xCE\xB4")},
        {"string_delete", {S("a\xF0\x9F\x98\x80" "b"), N(-2), N(1)}, S("ab")},
        {"string_insert", {S("X"), S("abc"), N(0)}, S("Xabc")},
        {"string_insert", {S("X"), S("abc"), N(99)}, S("abcX")},
        {"string_insert", {S("X"), S("abc"), N(3)}, S("abXc")},
        {"string_insert", {S("\xF0\x9F\x98\x80"), S("\xCE\xB1\xCE\xB2"), N(2)}, S("\xCE\xB1\xF0\x9F\x98\x80\xCE\xB2")},
        {"string_insert", {S(""), S(""), N(1)}, S("")},
        {"string_repeat", {S("ab"), N(3)}, S("ababab")},
        {"string_repeat", {S("ab"), N(0)}, S("")},
        {"string_repeat", {S("ab"), N(-4)}, S("")},
        {"string_repeat", {S(""), N(1000000)}, S("")},
        {"string_repeat", {S("\xC3\xA9"), N(2.9)}, S("\xC3\xA9\xC3\xA9")},
    });
    // Room for seven copies of three bytes, 21 in all, filled below without help from
    // string_repeat.
    std::string seven(7 * 3, 0);
    // Copy i starts at byte i * 3, so the last one covers bytes 18 to 20.
    for (int i = 0; i < 7; ++i) seven.replace((size_t)i * 3, 3, "xyz");
    EXPECT_EQ(Text(Call("string_repeat", {S("xyz"), N(7)})), seven);
}

// The message texts are compared whole, punctuation and line end included, so a change of wording
// in the runtime shows up here.
TEST_F(StringBuiltins, EditingErrorsAndWarnings)
{
    // Valid positions run from 1 to the byte length: 0 and 4 are refused for "abc", and an empty
    // text has no valid position. Unlike string_byte_at, nothing is moved into range.
    EXPECT_EQ(Error("string_set_byte_at", {S("abc"), N(0), N(65)}), "string_set_byte_at : index beyond end of string");
    EXPECT_EQ(Error("string_set_byte_at", {S("abc"), N(4), N(65)}), "string_set_byte_at : index beyond end of string");
    EXPECT_EQ(Error("string_set_byte_at", {S(""), N(1), N(65)}), "string_set_byte_at : index beyond end of string");
    // For three characters the accepted positions are -3 to 3, with 0 taken as 1, so 7 and -4 fall
    // outside. An empty text has no position to accept.
    EXPECT_EQ(Warning("string_delete", {S("abc"), N(7), N(1)}), "string_delete :: index is not within the string bounds.\n");
    EXPECT_EQ(Warning("string_delete", {S("abc"), N(-4), N(1)}), "string_delete :: index is not within the string bounds.\n");
    EXPECT_EQ(Warning("string_delete", {S(""), N(1), N(1)}), "string_delete :: index is not within the string bounds.\n");
    // Without warnings raised as errors the text comes back unchanged.
    EXPECT_EQ(Text(Call("string_delete", {S("abc"), N(7), N(1)})), "abc");
    // A repetition past 2^31 - 1 bytes is refused as the allocation it would take.
    std::string e = Error("string_repeat", {S("abc"), N(2147483647)});
    // rfind with position 0 can match at the start alone, so this tests the beginning of the
    // message without fixing the rest.
    EXPECT_EQ(e.rfind("Memory allocation failed: Attempting to allocate ", 0), 0u) << e;
    // 3 bytes times 2147483647 is 6442450941, and one more byte makes 6442450942. The full number
    // appears only if the size is worked out in more than 32 bits.
    EXPECT_NE(e.find("6442450942"), std::string::npos) << e;
}

// Case mapping follows the UTF-8 locale's simple mappings whatever the
// process locale is (the tests run under LC_ALL=C.UTF-8 and under "C").
TEST_F(StringBuiltins, CaseMapping)
{
    // Built once and checked under two locales. The rows cover results longer than their input,
    // letters that must stay as they are, malformed bytes, and the related filters and prefix
    // tests. A number argument is turned into text first, which is why 1.5 comes back as "1.50".
    std::vector<Row> rows = {
        {"string_lower", {S("\xC3\x80" "B")}, S("\xC3\xA0" "b")},                      // ÀB -> àb
        {"string_lower", {S("\xCE\x91\xCE\x92\xCE\x93")}, S("\xCE\xB1\xCE\xB2\xCE\xB3")},   // ΑΒΓ -> αβγ
        {"string_upper", {S("\xD0\xB6\xD1\x83\xD0\xBA")}, S("\xD0\x96\xD0\xA3\xD0\x9A")},   // жук -> ЖУК
        {"string_upper", {S("stra\xC3\x9F" "e")}, S("STRA\xC3\x9F" "E")},              // ß has no one-letter capital
        {"string_lower", {S("\xC8\xBA")}, S("\xE2\xB1\xA5")},                          // U+023A -> U+2C65: 2 bytes become 3
        {"string_upper", {S("a\xF0\x9F\x98\x80" "b")}, S("A\xF0\x9F\x98\x80" "B")},    // above U+FFFF unchanged
        {"string_upper", {S("\xF0\x90\x90\xA8")}, S("\xF0\x90\x90\xA8")},              // Deseret small letter stays
        {"string_upper", {S("\xE4\xB8\xAD\xE6\x96\x87")}, S("\xE4\xB8\xAD\xE6\x96\x87")},
        {"string_lower", {S("")}, S("")},
        {"string_upper", {N(1.5)}, S("1.50")},
        // Malformed bytes pass through as they are.
        {"string_lower", {S("\x80\x80" "A")}, S("\x80\x80" "a")},
        {"string_upper", {S("a\xC3")}, S("A\xC3")},
        {"string_letters", {S("a1\xC3\xA9 b")}, S("ab")},
        {"string_digits", {S("a1\xC3\xA9" "2")}, S("12")},
        {"string_lettersdigits", {S("a1\xC3\xA9 b2_!")}, S("a1b2")},
        {"string_digits", {S("\xEF\xBC\x91")}, S("")},   // fullwidth digit one is not an ASCII digit
        {"string_starts_with", {S("abc"), S("")}, B(true)},
        {"string_starts_with", {S("\xCE\xB1\xCE\xB2"), S("\xCE\xB1")}, B(true)},
        {"string_starts_with", {S("ab"), S("abc")}, B(false)},
        {"string_ends_with", {S("ab"), S("abc")}, B(false)},
        {"string_ends_with", {S("x\xF0\x9F\x98\x80"), S("\xF0\x9F\x98\x80")}, B(true)},
        {"string_ends_with", {S(""), S("")}, B(true)},
    };
    // The mapping does not depend on the process locale.
    const char* saved = setlocale(LC_ALL, nullptr);
    // Copied at once, because the pointer from setlocale refers to storage that a later setlocale
    // call may overwrite.
    std::string restore = saved ? saved : "C";
    for (const char* locale : {"C.UTF-8", "C"}) {
        // Adds the locale's name to any failure inside Check, since both passes report the same
        // rows.
        SCOPED_TRACE(locale);
        // A null result means the system lacks this locale, and the pass would then prove nothing.
        ASSERT_NE(setlocale(LC_ALL, locale), nullptr);
        Check(rows);
    }
    // The locale belongs to the whole process, so leaving another one set would carry over into
    // later tests.
    setlocale(LC_ALL, restore.c_str());
}

// Matches are taken from left to right and the search goes on behind each one, without overlap:
// "aaa" with "aa" to "b" gives "ba", and "aaaa" gives "bb", where string_count would find three.
// An empty needle leaves the text as it is, and string_replace changes the first match alone.
TEST_F(StringBuiltins, Replacing)
{
    Check({
        {"string_replace_all", {S("aaaa"), S("aa"), S("b")}, S("bb")},
        {"string_replace_all", {S("aaa"), S("aa"), S("b")}, S("ba")},
        {"string_replace", {S("abc"), S(""), S("x")}, S("abc")},
        {"string_replace_all", {S("abc"), S(""), S("x")}, S("abc")},
        {"string_replace", {S("a.b.c"), S("."), S("--")}, S("a--b.c")},
        {"string_replace_all", {S("a.b.c"), S("."), S("--")}, S("a--b--c")},
        {"string_replace_all", {S("\xCE\xB1\xCE\xB2\xCE\xB1\xCE\xB2"), S("\xCE\xB2"), S("x")}, S("\xCE\xB1x\xCE\xB1x")},
        {"string_replace_all", {S("abc"), S("abc"), S("")}, S("")},
        {"string_replace_all", {S("\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD"), S("\xE4\xB8\xAD"), S("Z")}, S("Z\xE6\x96\x87Z")},
        {"string_replace_all", {S("x\xF0\x9F\x98\x80y\xF0\x9F\x98\x80"), S("\xF0\x9F\x98\x80"), S("<>")}, S("x<>y<>")},
        {"string_replace_all", {S("ab"), S("abc"), S("x")}, S("ab")},
        {"string_replace_all", {S(""), S("a"), S("x")}, S("")},
        // Long ASCII runs between matches (the word-at-a-time skip), and a
        // match at the very end.
        {"string_replace_all", {S("0123456789abcdefghij0123456789abcdefgXY"), S("XY"), S("!")},
         S("0123456789abcdefghij0123456789abcdefg!")},
        {"string_replace_all", {S("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), S("a"), S("")}, S("")},
        // A match is only looked for at character starts: the continuation
        // byte 0xA9 of é is not the start of "\xA9".
        {"string_replace_all", {S("\xC3\xA9"), S("\xA9"), S("x")}, S("\xC3\xA9")},
        {"string_count", {S("\xA9"), S("\xC3\xA9\xC3\xA9")}, N(0)},
    });
}

// Without a second argument whitespace is removed, Unicode spaces and the byte order mark
// included. With an array, its strings are removed from the ends again and again: "abab-x" with
// "ab" and "-" loses "ab", "ab" and "-" and leaves "x". An empty array removes nothing.
TEST_F(StringBuiltins, Trimming)
{
    Check({
        {"string_trim", {S("  \t x y \n")}, S("x y")},
        {"string_trim_start", {S("  \t x y \n")}, S("x y \n")},
        {"string_trim_end", {S("  \t x y \n")}, S("  \t x y")},
        {"string_trim", {S("\xE3\x80\x80x\xE3\x80\x80")}, S("x")},        // ideographic space
        {"string_trim", {S("\xEF\xBB\xBF" "a b\xC2\xA0")}, S("a b")},      // BOM, no-break space
        {"string_trim", {S("\xE2\x80\x8E" "a")}, S("\xE2\x80\x8E" "a")},  // U+200E is not whitespace
        {"string_trim", {S("   ")}, S("")},
        {"string_trim", {S("")}, S("")},
        {"string_trim", {S("--ab--"), A({S("-")})}, S("ab")},
        {"string_trim_start", {S("abab-x"), A({S("ab"), S("-")})}, S("x")},
        {"string_trim_end", {S("x"), A({})}, S("x")},
        {"string_trim_end", {S("x--"), A({S("-")})}, S("x")},
        {"string_trim", {S("\xCE\xB1\xCE\xB1x\xCE\xB1"), A({S("\xCE\xB1")})}, S("x")},
        // An empty string in the set matches nowhere, so the trim ends.
        {"string_trim", {S("aaa"), A({S("")})}, S("aaa")},
        {"string_trim", {S("abca"), A({S(""), S("a")})}, S("bc")},
        {"string_trim", {S("aaaa"), A({S("aa")})}, S("")},
    });
    // The argument count is checked before the arguments are used, so a call with none gives a
    // script error and no read past the list.
    EXPECT_EQ(Error("string_trim", {}), "string_trim :: function expects either 1 or 2 arguments");
    // This text has no space before the colons, unlike those of the other two trim functions; the
    // comparison is exact, so keep it that way.
    EXPECT_EQ(Error("string_trim_start", {S("a"), A({}), N(1)}),
              "string_trim_start:: function expects either 1 or 2 arguments");
    EXPECT_EQ(Error("string_trim_end", {}), "string_trim_end :: function expects either 1 or 2 arguments");
    EXPECT_EQ(Error("string_trim", {S("x"), N(5)}), "string_trim :: argument 1 is not an array");
    // One good string does not make the array valid: the number behind it is still found and
    // refused.
    EXPECT_EQ(Error("string_trim_end", {S("x"), A({S("a"), N(1)})}),
              "string_trim_end :: argument1 should be an array of strings");
    EXPECT_EQ(Error("string_trim_start", {S("x"), A({N(1)})}),
              "string_trim_start :: argument1 should be an array of strings");
}

// Text whose last character is cut short, stray continuation bytes and
// overlong forms: every built-in keeps inside the text.
TEST_F(StringBuiltins, MalformedTextStaysInBounds)
{
    // In order: a three-byte character without its last byte, a lone four-byte lead after ASCII,
    // two stray continuation bytes, a lead followed by "(", an emoji short of its last byte, an
    // overlong zero between letters, and two bytes that never occur in UTF-8.
    const char* texts[] = {"\xE4\xB8", "ab\xF0", "\x80\x80", "\xC3(", "\xF0\x9F\x98", "a\xC0\x80" "b", "\xFF\xFE"};
    for (const char* t : texts) {
        RValue s = S(t);
        // The longest of these texts has four bytes, so -2 to 6 covers positions counted from the
        // end, zero, each place inside and several past the end.
        for (int i = -2; i <= 6; ++i) {
            // The results in this loop are dropped on purpose. What matters is that each call
            // returns without leaving the text; the exact values for some of these inputs are
            // checked in the table after the loop.
            Call("string_char_at", {s, N(i)});
            Call("string_ord_at", {s, N(i)});
            Call("string_copy", {s, N(i), N(3)});
            Call("string_insert", {S("\xCE\xB1"), s, N(i)});
            Call("string_pos_ext", {S("b"), s, N(i)});
            Call("string_last_pos_ext", {S("b"), s, N(i)});
            Call("string_byte_at", {s, N(i)});
            // Many of these positions are out of bounds for string_delete, whose warning would be
            // raised as an error and end the test if this flag were set.
            g_ScriptState.errorOnWarning = false;
            Call("string_delete", {s, N(i), N(2)});
            // A negative count walks backwards, which has to find character starts among bytes
            // that may have none.
            Call("string_delete", {s, N(i), N(-2)});
        }
        Call("string_lower", {s});
        Call("string_upper", {s});
        Call("string_trim", {s});
        // The needle is itself a lone continuation byte, so the backward search also meets a
        // pattern that starts no character.
        Call("string_last_pos", {S("\x80"), s});
        Call("string_count", {S(""), s});
        Call("string_replace_all", {s, S("\x80"), S("x")});
    }
    // A cut-off tail counts as one character and can be copied or deleted like any other, but its
    // code reads as U+FFFD, the replacement character.
    Check({
        {"string_length", {S("\xE4\xB8")}, N(1)},
        {"string_char_at", {S("\xC3(x"), N(1)}, S("\xC3(")},   // the lead takes '(' as its second byte
        {"string_char_at", {S("\xC3(x"), N(2)}, S("x")},
        {"string_copy", {S("ab\xF0"), N(3), N(5)}, S("\xF0")},
        {"string_ord_at", {S("ab\xF0"), N(3)}, N(0xFFFD)},
        {"string_delete", {S("ab\xF0"), N(3), N(1)}, S("ab")},
    });
}

// Random texts of ASCII, Greek, CJK, emoji and Unicode spaces against
// Python's str (strings_reference.py, run at test time).
TEST_F(StringBuiltins, AgreeWithPython)
{
    // The generator prints one case per line: the function name, its arguments, "=", and the
    // expected result. The loop below replays each line through the built-in table.
    std::string cmd = std::string("python3 ") + VANTOR_SOURCE_DIR + "/tests/StdLib/strings_reference.py";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // Texts travel as two hexadecimal digits per byte, so spaces and line ends inside them cannot
    // break the line into wrong words: "c3a9" becomes the bytes C3 A9, and no digits give an empty
    // text.
    auto decode = [](const std::string& hex) {
        std::string out;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
        return out;
    };
    int cases = 0;
    // A case has to fit here with its line end, as fgets would hand over a longer line in pieces
    // and each piece would be parsed as a case.
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream in(line);
        std::string name, tok;
        in >> name;
        std::vector<RValue> args;
        // Reads arguments until the "=" word, which is consumed here, so the next word read is the
        // expected result.
        while (in >> tok && tok != "=") {
            // The first two characters of a word are its mark and the rest is the content, so
            // "s:6162" is the text "ab". A word not marked s is read as a number.
            if (tok[0] == 's') args.push_back(S(decode(tok.substr(2)).c_str()));
            else args.push_back(N(std::stod(tok.substr(2))));
        }
        in >> tok;
        ++cases;
        // The expected outcome is a warning and not a value, so there is no result to compare and
        // the loop goes on to the next line.
        if (tok == "w:") {
            // Raised for this one call so the warning arrives as an exception whose text Thrown
            // can return, then cleared so that later cases return their values.
            g_ScriptState.errorOnWarning = true;
            std::string w = Thrown([&] { CallV(name.c_str(), args); });
            g_ScriptState.errorOnWarning = false;
            EXPECT_EQ(w, "string_delete :: index is not within the string bounds.\n") << line;
            continue;
        }
        RValue got = CallV(name.c_str(), args);
        // The mark of the expected word also fixes the kind, so a boolean where Python gives a
        // number fails even if both are 1.
        if (tok[0] == 's') {
            ASSERT_EQ(got.Kind(), VALUE_STRING) << line;
            EXPECT_EQ(Text(got), decode(tok.substr(2))) << line;
        } else if (tok[0] == 'b') {
            ASSERT_EQ(got.Kind(), VALUE_BOOL) << line;
            EXPECT_EQ(got.real, std::stod(tok.substr(2))) << line;
        } else {
            ASSERT_EQ(got.Kind(), VALUE_NUMBER) << line;
            EXPECT_EQ(got.real, std::stod(tok.substr(2))) << line;
        }
    }
    pclose(pipe);
    // When python3 cannot start, popen still succeeds because the shell does, the loop reads
    // nothing and no comparison fails. The count turns that into a failure.
    EXPECT_GT(cases, 7000) << "python3 reference generator did not run";
}

}  // namespace
