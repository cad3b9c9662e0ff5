// Text built-ins through the built-in table: the "{n}" formatter of string(),
// @@string@@ and string_ext, string_format, split, join, concat, foreach,
// handle_parse and the "#" newline rule; the digest and base64 built-ins
// against their standard vectors and python3's hashlib and base64.
#include "BuiltinFixture.h"

#include "Files/StdLib/DataStructures.h"
#include "Files/StdLib/Digest.h"
#include "Files/StdLib/DigestBuiltins.h"
#include "Files/StdLib/StringFormat.h"
#include "Files/Script/Method.h"
#include "tests/support/Command.h"

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace text_builtins_test {
namespace {

// Runs one mode of the python peer on the given input and returns what it printed. The input goes
// through a temporary file because thousands of cases would not fit on a command line. An empty
// result stands for failure, which callers notice by comparing line counts.
std::string Peer(const char* mode, const std::string& input)
{
    // Must be a writable array and not a pointer to a literal: mkstemp writes the chosen name over
    // the six X characters.
    char in[] = "/tmp/text_peer_XXXXXX";
    const int fd = mkstemp(in);
    if (fd < 0) return "";
    // The stream takes over the descriptor, so fclose closes both, and it also flushes the data
    // before python opens the file.
    FILE* f = fdopen(fd, "w");
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
    std::string out = Command_Output("/usr/bin/python3 '" VANTOR_SOURCE_DIR "/tests/StdLib/text_peer.py' " +
                                     std::string(mode) + " < '" + in + "'");
    std::remove(in);
    return out;
}

// A line end closes a line and does not open a new one, so "a\nb\n" gives two lines and an empty
// text gives none. Callers rely on this when they compare the count with their number of cases.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    return lines;
}

// Rows here are compared by the text of the result, which lets one table hold strings, arrays and
// undefined; unlike the Check of StringBuiltins it does not compare kinds.
class TextBuiltins : public BuiltinTest {
protected:
    void SetUp() override
    {
        BuiltinTest::SetUp();
        // The digest and base64 functions are registered here, after the base set-up, so that they
        // can be called by name like the others.
        DigestBuiltins_InitFunctions();
    }
    void TearDown() override
    {
        // Maps and other structures made by a test go first, while the base fixture's state is
        // still in place.
        DS_FreeAll();
        BuiltinTest::TearDown();
    }
    struct Row {
        const char* name;
        std::vector<RValue> args;
        std::string expected;   // the result's text (arrays spelled out)
    };
    void Check(const std::vector<Row>& rows)
    {
        for (const Row& r : rows) {
            std::string where = std::string(r.name) + "(";
            for (size_t i = 0; i < r.args.size(); ++i) where += (i ? ", " : "") + Show(r.args[i]);
            where += ")";
            EXPECT_EQ(Show(CallV(r.name, r.args)), r.expected) << where;
        }
    }
};

// Indexes count from 0 after the format text. Whatever is not a plain index of an existing
// argument stays as written: "{00}", "{-1}", "{ 0}", "{}", and "{2}" when one argument is given.
// string() turns doubled braces into single ones, so "{{0}}" gives "{0}", while @@string@@ leaves
// them alone and fills the inner "{0}", giving "{5}".
TEST_F(TextBuiltins, FormatterPlaceholdersAndEscapes)
{
    // The index of 23 digits is too large for any integer type and must be left in the text, not
    // wrapped to a small index that exists.
    Check({
        {"string", {S("{1}-{0}"), S("a"), S("b")}, "b-a"},
        {"string", {S("{0}{2}"), S("x")}, "x{2}"},
        {"string", {S("{{0}} {0}"), N(5)}, "{0} 5"},
        {"@@string@@", {S("{{0}} {0}"), N(5)}, "{5} 5"},
        {"string", {S("{00} {01} {0}"), S("z")}, "{00} {01} z"},
        {"string", {S("{1}"), S("a"), S("b")}, "b"},
        {"string", {S("{-1}{ 0}{0 }{}"), S("a")}, "{-1}{ 0}{0 }{}"},
        {"string", {S("}}{{"), S("a")}, "}{"},
        {"@@string@@", {S("}}{{"), S("a")}, "}}{{"},
        {"string", {S("{99999999999999999999999}"), S("a")}, "{99999999999999999999999}"},
        {"string", {S("{0}"), N(1.5)}, "1.50"},
        {"string", {N(1.5), S("ignored")}, "1.50"},
        {"string", {N(2)}, "2"},
        {"string", {N(0.1)}, "0.10"},
        {"string", {}, ""},
        {"string_ext", {S("{1}+{0}={2}"), A({N(1), S("b"), B(true)})}, "b+1=1"},
        {"string_ext", {S("{{{0}}}"), A({S("x")})}, "{x}"},
    });
    // A lone string is the same string value.
    RValue x = S("x{{");
    // With nothing to insert the text is not scanned at all, so its braces stay doubled and the
    // result shares the argument's string object.
    RValue same = Call("string", {x});
    EXPECT_EQ(same.str, x.str);
    EXPECT_EQ(Error("string_ext", {N(1), A({})}), "string_ext :: argument 0 is not a string");
    EXPECT_EQ(Error("string_ext", {S("a"), N(1)}), "string_ext :: argument 1 is not an array");
}

// Guards against a fixed limit on arguments. Argument i holds 2 * i, so "{1499}" gives 2998, the
// last value, and "{1500}" lies one past the end and stays as text.
TEST_F(TextBuiltins, FormatterTakesFifteenHundredArguments)
{
    std::vector<RValue> args{S("{0}|{999}|{1000}|{1499}|{1500}")};
    for (int i = 0; i < 1500; ++i) args.push_back(N(i * 2));
    EXPECT_EQ(Text(CallV("string", args)), "0|1998|2000|2998|{1500}");
}

// First a few fixed cases, then 10000 random ones formatted here and by python from the same
// numbers. A string argument ignores width and decimals.
TEST_F(TextBuiltins, StringFormatEqualsPythonOnRandomCases)
{
    Check({
        {"string_format", {N(3.14159), N(5), N(2)}, "    3.14"},
        {"string_format", {N(-2), N(0), N(0)}, "-2"},
        {"string_format", {S("abc"), N(9), N(9)}, "abc"},
    });
    // Huge widths and decimals are clamped; the text comes whole.
    EXPECT_EQ(Text(Call("string_format", {N(1), N(0), N(2147483647)})).size(), 1002u);
    // 1e300 has 301 digits and is padded with blanks to the largest width, 1000. In the check
    // above, "1." and 1000 decimals make 1002.
    EXPECT_EQ(Text(Call("string_format", {N(1e300), N(2147483647), N(0)})).size(), 1000u);
    // A fixed seed gives the same cases on each run, so the case number in a failure can be found
    // again.
    std::mt19937_64 rng(7);
    std::string input;
    std::vector<std::string> ours;
    for (int i = 0; i < 10000; ++i) {
        // A fraction between -1 and 1 is scaled by a power of two from -30 to 49, which mixes tiny
        // values, ordinary ones and numbers of up to 15 digits before the point.
        const double v = std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng), int(rng() % 80) - 30);
        const int t = int(rng() % 25), d = int(rng() % 15);
        char hex[64];
        // "%a" writes the double exactly, so python formats the very same value and no rounding on
        // the way can cause a difference.
        std::snprintf(hex, sizeof hex, "%a", v);
        input += std::string(hex) + " " + std::to_string(t) + " " + std::to_string(d) + "\n";
        ours.push_back(Text(Call("string_format", {N(v), N(t), N(d)})));
        // Values made through the fixture gather in m_held, so they are dropped every 500 cases to
        // keep memory small. The results are already copied into ours and are not affected.
        if (i % 500 == 0) {
            for (RValue& h : m_held) Drop(&h);
            m_held.clear();
        }
    }
    const std::vector<std::string> theirs = Lines(Peer("format", input));
    // Checked before indexing: a peer that failed gives fewer lines, and the loop would read past
    // the end.
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], theirs[i]) << "case " << i;
}

// The last number of the split functions limits the cuts, not the parts: "a,b,c" with 1 gives "a"
// and "b,c", and 0 cuts nothing. With several separators the one listed first wins at a place, so
// "aab" with "a" and "aa" gives two empty parts and "b".
TEST_F(TextBuiltins, SplitJoinAndConcat)
{
    // For the _ext joins a negative start counts from the end and a negative count walks
    // backwards: start 2 with count -2 over a, b, c gives "c-b", and start -1 with -3 gives "cba".
    // Counts reaching past the array are cut, even 2147483647, whose sum with the start must not
    // overflow.
    Check({
        {"string_split", {S("a,,b,"), S(",")}, R"([ "a","","b","" ])"},
        {"string_split", {S("a,,b,"), S(","), B(true)}, R"([ "a","b" ])"},
        {"string_split", {S("a,b,c"), S(","), B(false), N(1)}, R"([ "a","b,c" ])"},
        {"string_split", {S("abc"), S("")}, R"([ "abc" ])"},
        {"string_split", {N(5), S(","), B(false), N(0)}, "[ 5 ]"},
        {"string_split", {S("\xC3\xA9::\xC3\xA9"), S("::")}, "[ \"\xC3\xA9\",\"\xC3\xA9\" ]"},
        {"string_split", {S(""), S(",")}, R"([ "" ])"},
        {"string_split", {S(""), S(","), B(true)}, "[  ]"},
        {"string_split_ext", {S("a-b_c"), A({S("-"), S("_")})}, R"([ "a","b","c" ])"},
        {"string_split_ext", {S("abc"), A({S(""), S("x")})}, R"([ "abc" ])"},
        {"string_split_ext", {S("aab"), A({S("a"), S("aa")})}, R"([ "","","b" ])"},
        {"string_split_ext", {S("a-b-c"), A({S("-")}), B(false), N(1)}, R"([ "a","b-c" ])"},
        {"string_split_ext", {S("abc"), A({})}, R"([ "abc" ])"},
        {"string_join", {S(", "), N(1), S("b"), B(true)}, "1, b, 1"},
        {"string_join", {S("-")}, ""},
        {"string_join", {S("-"), S("x")}, "x"},
        {"string_join_ext", {S("-"), A({S("a"), S("b"), S("c")}), N(2), N(-2)}, "c-b"},
        {"string_join_ext", {S("-"), A({S("a"), S("b"), S("c")})}, "a-b-c"},
        {"string_join_ext", {S("-"), A({S("a"), S("b"), S("c")}), N(-2)}, "b-c"},
        {"string_join_ext", {S("-"), A({}), N(0)}, ""},
        {"string_join_ext", {S("-"), A({S("a"), S("b")}), N(0), N(2147483647)}, "a-b"},
        {"string_concat", {S("a"), N(1), B(false)}, "a10"},
        {"string_concat_ext", {A({S("a"), S("b"), S("c")}), N(-1), N(-3)}, "cba"},
        {"string_concat_ext", {A({S("a"), S("b"), S("c")}), N(1), N(-2147483647)}, "ba"},
    });
    RValue x = S("only");
    // A single string is handed back as the same object and not copied.
    EXPECT_EQ(Call("string_concat", {x}).str, x.str);
    EXPECT_EQ(Warning("string_join_ext", {S("-"), A({S("a"), S("b")}), N(5)}),
              "string_join_ext :: index is not within the array bounds.\n");
    EXPECT_EQ(Warning("string_concat_ext", {A({S("a")}), N(-2)}),
              "string_concat_ext :: index is not within the array bounds.\n");
    EXPECT_EQ(Error("string_concat", {}), "string_concat :: needs at least 1 argument to operate on");
    EXPECT_EQ(Error("string_concat_ext", {S("a")}), "string_concat_ext :: argument 0 is not an array");
    EXPECT_EQ(Error("string_join_ext", {S("-"), S("a")}), "string_join_ext :: argument 1 is not an array");
    EXPECT_EQ(Error("string_split_ext", {S("a"), S("-")}), "string_split_ext :: argument 1 is not an array");
}

// Each call of the recording built-in appends its arguments' texts.
std::string g_Calls;
// Makes the calls visible as text: the arguments are joined by commas and closed by a semicolon,
// so a call with "o" and 5 adds "o,5;".
void F_Record(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    for (int i = 0; i < argc; ++i) g_Calls += ValueText_Of(args[i]) + (i + 1 < argc ? "," : ";");
    ValueFree(&result);
}

TEST_F(TextBuiltins, ForeachWalksCharactersBothWays)
{
    Function_Add("test_record", F_Record, -1);
    // The callback is given to string_foreach as this index, an ordinary number.
    int record = -1;
    ASSERT_TRUE(Function_FindIndex("test_record", &record));
    struct Case {
        const char* text;
        std::vector<RValue> range;
        std::string calls;
    };
    // The range is a start and a signed count. -1 with -2 starts at the last character of "héllo"
    // and walks back, giving "o" at 5 and "l" at 4. Positions count characters, so "é" takes one
    // place. A start of 0 means the first character, and a count past either end stops there.
    const std::vector<Case> cases{
        {"h\xC3\xA9llo", {N(-1), N(-2)}, "o,5;l,4;"},
        {"h\xC3\xA9llo", {}, "h,1;\xC3\xA9,2;l,3;l,4;o,5;"},
        {"h\xC3\xA9llo", {N(2), N(2)}, "\xC3\xA9,2;l,3;"},
        {"abc", {N(0), N(-5)}, "a,1;"},
        {"abc", {N(3), N(9)}, "c,3;"},
        {"abc", {N(-3), N(0)}, ""},
        {"ab\xE4", {}, "a,1;b,2;\xE4,3;"},   // a cut-off last character
    };
    for (const Case& c : cases) {
        // The recorder only appends, so the text of the previous case has to go first.
        g_Calls.clear();
        std::vector<RValue> args{S(c.text), N(record)};
        args.insert(args.end(), c.range.begin(), c.range.end());
        EXPECT_EQ(CallV("string_foreach", args).Kind(), VALUE_UNDEFINED);
        EXPECT_EQ(g_Calls, c.calls) << c.text;
    }
    const char* outside = "string_foreach :: index is not within the string bounds.\n";
    // An empty text has no first character, so it is out of bounds even with no start given.
    EXPECT_EQ(Warning("string_foreach", {S(""), N(record)}), outside);
    EXPECT_EQ(Warning("string_foreach", {S("abc"), N(record), N(4)}), outside);
    EXPECT_EQ(Warning("string_foreach", {S("abc"), N(record), N(-4)}), outside);
    EXPECT_EQ(Error("string_foreach", {S("abc"), S("nope")}), "string_foreach :: argument 1 is neither a method or a function");
}

// The handle text has to begin with "ref", name a known type and hold a number; otherwise the
// result is undefined. For newlines, "#" becomes a carriage return and line feed, and a backslash
// before it keeps a plain "#". With two backslashes the first stays and the second is used up,
// giving "\#".
TEST_F(TextBuiltins, HandleParseAndHashNewlines)
{
    // A real map, so that one handle below names something that exists.
    const int map = DsMap_CreateFromPairs(0);
    Check({
        {"handle_parse", {S("ds_map 3")}, "undefined"},
        {"handle_parse", {S("ref ds_map")}, "undefined"},
        {"handle_parse", {S("ref nothing 3")}, "undefined"},
        {"string_hash_to_newline", {S("a#b\\#c")}, "a\r\nb#c"},
        {"string_hash_to_newline", {S("\\\\#")}, "\\#"},
        {"string_hash_to_newline", {S("##")}, "\r\n\r\n"},
    });
    auto parsed = [&](const std::string& text) {
        RValue r = Call("handle_parse", {S(text.c_str())});
        EXPECT_EQ(r.Kind(), VALUE_REF) << text;
        return std::make_pair(RValue_RefTag(&r), RValue_RefIndex(&r));
    };
    EXPECT_EQ(parsed("ref ds_map " + std::to_string(map)), std::make_pair(int(REFTAG_DS_MAP), map));
    // A plus sign and further text behind the number are accepted.
    EXPECT_EQ(parsed("ref ds_map +" + std::to_string(map) + " tail"), std::make_pair(int(REFTAG_DS_MAP), map));
    // A well-formed handle to a missing map is still a reference of that type, but with index -1.
    // The next line shows the same for a number too large for an integer, and a missing instance
    // gives -4.
    EXPECT_EQ(parsed("ref ds_map 77"), std::make_pair(int(REFTAG_DS_MAP), -1));
    EXPECT_EQ(parsed("ref ds_map 99999999999999999999"), std::make_pair(int(REFTAG_DS_MAP), -1));
    EXPECT_EQ(parsed("ref instance 5"), std::make_pair(int(REFTAG_INSTANCE), -4));
}

// Besides the digests, the rows pin where base64 decoding ends: missing padding is accepted, and a
// line break stops it, so "YW\nJj" yields just the "a" held by "YW". A file that cannot be opened
// gives an empty digest text.
TEST_F(TextBuiltins, DigestsOfTheStandardVectors)
{
    // A million bytes are exactly 15625 blocks of 64, so the padding has to go into a block of its
    // own.
    const std::string million(1000000, 'a');
    Check({
        {"md5_string_utf8", {S("")}, "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5_string_utf8", {S("abc")}, "900150983cd24fb0d6963f7d28e17f72"},
        {"md5_string_utf8", {S("message digest")}, "f96b697d7cb7938d525a2f31aaf161d0"},
        {"md5_string_utf8", {S("12345678901234567890123456789012345678901234567890123456789012345678901234567890")},
         "57edf4a22be3c955ac49da2e2107b67a"},
        {"sha1_string_utf8", {S("abc")}, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1_string_utf8", {S("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")},
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"sha1_string_utf8", {S(million.c_str())}, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"md5_string_utf8", {S(million.c_str())}, "7707d6ae4e027c70eea2a935c2296f21"},
        // Units low byte first: abc is 61 00 62 00 63 00; U+1F600 gives F600 then 0001.
        {"md5_string_unicode", {S("abc")}, "ce1473cf80c6b3fda8e3dfc006adc315"},
        {"sha1_string_unicode", {S("abc")}, "9f04f41a848514162050e3d68c1a7abb441dc2b5"},
        {"md5_string_unicode", {S("\xF0\x9F\x98\x80")}, "3a027bf5e5541e10f98dc576cc42b991"},
        {"base64_encode", {S("abc")}, "YWJj"},
        {"base64_encode", {S("ab")}, "YWI="},
        {"base64_encode", {S("a")}, "YQ=="},
        {"base64_encode", {S("")}, ""},
        {"base64_decode", {S("YWJj")}, "abc"},
        {"base64_decode", {S("YWI")}, "ab"},
        {"base64_decode", {S("YW\nJj")}, "a"},
        {"base64_decode", {S("QQBC")}, "A"},   // the bytes 41 00 42 end at the zero
        {"md5_file", {S("/no/such/file")}, ""},
    });
}

TEST_F(TextBuiltins, DigestsAndBase64EqualPython)
{
    std::mt19937 rng(11);
    std::string input;
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) {
        // Lengths run from 0 to 300, so the set covers the empty text and inputs of several digest
        // blocks.
        std::string t(rng() % 301, '\0');
        for (char& c : t) c = char(1 + rng() % 255);   // texts end at their NUL
        texts.push_back(t);
        // Read as unsigned, because a negative char would be widened and print as eight digits,
        // too many for the buffer of two digits and a zero.
        for (unsigned char c : t) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", c);
            input += h;
        }
        // An empty text becomes an empty line, which keeps line i of the answer matched to text i.
        input += "\n";
    }
    const std::vector<std::string> theirs = Lines(Peer("digest", input));
    ASSERT_EQ(theirs.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        std::istringstream fields(theirs[i]);
        std::string md5, sha1, b64;
        fields >> md5 >> sha1 >> b64;
        // The peer writes "-" for an empty base64 text, as reading by words would skip an empty
        // field.
        if (b64 == "-") b64.clear();
        RValue text = S(texts[i].c_str());
        EXPECT_EQ(Text(Call("md5_string_utf8", {text})), md5) << i;
        EXPECT_EQ(Text(Call("sha1_string_utf8", {text})), sha1) << i;
        EXPECT_EQ(Text(Call("base64_encode", {text})), b64) << i;
        // Decodes the peer's text and not our own, so a matching mistake in encoder and decoder
        // cannot hide.
        EXPECT_EQ(Text(Call("base64_decode", {S(b64.c_str())})), texts[i]) << i;
        // Fed in two pieces cut anywhere, across the block boundaries too.
        for (size_t cut : {size_t(0), size_t(55), size_t(56), size_t(63), size_t(64), texts[i].size() / 2}) {
            // The padding needs a marker byte and eight length bytes, so 55 bytes still fit one
            // 64-byte block and 56 do not; 63 and 64 lie at the block's edge, and 0 makes the
            // first piece empty. Cuts longer than the text are skipped, since the second length
            // would wrap around.
            if (cut > texts[i].size()) continue;
            CDigest d(CDigest::MD5), s(CDigest::SHA1);
            d.Update(texts[i].data(), cut);
            d.Update(texts[i].data() + cut, texts[i].size() - cut);
            s.Update(texts[i].data(), cut);
            s.Update(texts[i].data() + cut, texts[i].size() - cut);
            // Sized for the 40 digits of SHA-1 and the ending zero. The 32 digits of MD5 use it
            // first and are compared before it is written again.
            char hex[41];
            ASSERT_TRUE(d.FinalHex(hex));
            EXPECT_EQ(hex, md5) << i << " cut " << cut;
            ASSERT_TRUE(s.FinalHex(hex));
            EXPECT_EQ(hex, sha1) << i << " cut " << cut;
        }
        if (i % 20 == 0) {
            for (RValue& h : m_held) Drop(&h);
            m_held.clear();
        }
    }
}

// Calls the C++ functions directly, because the buffer size and the terminator cannot be given
// through the script built-ins.
TEST_F(TextBuiltins, Base64DecodeSizesAndTerminate)
{
    struct Case {
        const char* text;
        // The room includes the terminator: "abcd" with 4 bytes and a terminator keeps "abc" and
        // the zero.
        size_t dstSize;
        bool terminate;
        std::string bytes;   // written, the terminating zero included
        int size;            // base64_decoded_size
    };
    const std::vector<Case> cases{
        {"YWJjZA==", 5, true, std::string("abcd\0", 5), 4},
        {"YWJjZA==", 4, true, std::string("abc\0", 4), 4},
        {"YWJjZA", 4, false, "abcd", 4},
        {"YWJj", 2, false, "ab", 3},
        {"YWJj", 0, true, "", 3},   // no room at all: nothing is written
        {"", 4, true, std::string("\0", 1), -3},
    };
    for (const Case& c : cases) {
        // Eight filler bytes, more than any case writes, so the byte right behind the expected
        // output shows whether too much was written.
        std::string dst(8, '\x55');
        const int n = base64_decode(c.text, c.dstSize, reinterpret_cast<uint8_t*>(dst.data()), c.terminate);
        EXPECT_EQ(dst.substr(0, c.bytes.size()), c.bytes) << c.text << " " << c.dstSize;
        EXPECT_EQ(dst[c.bytes.size()], '\x55') << c.text << " " << c.dstSize;
        // The returned count leaves out the terminator: 5 bytes written for "abcd" and its zero
        // give 4. With no room no zero is written, so nothing is taken off.
        EXPECT_EQ(n, int(c.bytes.size()) - (c.terminate && c.dstSize ? 1 : 0)) << c.text;
        // The size comes from the text alone, so it stays 3 for "YWJj" even where the buffer takes
        // less.
        EXPECT_EQ(base64_decoded_size(c.text), c.size) << c.text;
    }
    char small[4];
    // Four bytes need two groups of four characters, 8 in all, so a buffer of 4 is refused with an
    // error and the text is not cut.
    EXPECT_EQ(Thrown([&] { base64_encode("abcd", 4, small, sizeof small); }),
              "base64_encode:: error too small a buffer passed in to base64_encode, encoded size 8, buffer size 4\n");
}

} // namespace
} // namespace text_builtins_test
