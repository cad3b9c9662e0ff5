/*
 * Checks how script values become text, numbers, booleans, pointers and hashes, and how doubles
 * become their shortest text. Text and Shortest wrap the two text converters, and tables in the
 * tests pair an input with the exact result. Failing conversions go through Thrown, which hands
 * back the raised message. Results depend on global state such as g_StrictNumberParse,
 * g_Errors.suppressed and the asset lookups, so tests set these before converting, and some check
 * that g_ScriptState.toTextNesting is back at zero afterwards.
 */
#include "ValueFixture.h"
#include "Files/Script/Method.h"
#include "tests/support/TestFolder.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {
class ConvertTest : public ValueTest {
protected:
    static std::string Text(const RValue& v)
    {
        char* base = nullptr; char* cursor = nullptr; int capacity = 0;
        // The guard holds the address of base, not its value, because base is still null here and
        // RValue_ToText sets it later. The returned std::string is built before the guard frees
        // the buffer.
        struct Free { char** p; ~Free() { MemMgr_Free(*p); } } freeBuffer{&base};   // also when it throws
        RValue_ToText(&cursor, &base, &capacity, &v);
        return base ? base : "";
    }
    static std::string Shortest(double d)
    {
        char buf[NUMBER_TEXT_MAX];
        int n = Number_ToShortestText(d, buf);
        EXPECT_EQ((size_t)n, std::strlen(buf));
        return buf;
    }
};

// Digits without leading and trailing zeros, and the decimal exponent of the
// first digit: the same number written by two programs compares equal.
std::string Canonical(const std::string& text)
{
    std::string s = text, digits;
    bool negative = !s.empty() && s[0] == '-';
    if (negative) s.erase(0, 1);
    int exp10 = 0;
    size_t e = s.find_first_of("eE");
    if (e != std::string::npos) { exp10 = std::stoi(s.substr(e + 1)); s = s.substr(0, e); }
    size_t dot = s.find('.');
    int intDigits = (int)(dot == std::string::npos ? s.size() : dot);
    for (char c : s) if (c != '.') digits += c;
    size_t lead = digits.find_first_not_of('0');
    // No nonzero digit at all: zero gets one form, without sign or exponent.
    if (lead == std::string::npos) return "0";
    digits.erase(0, lead);
    // Where the decimal point stands relative to the first kept digit. For "0.000123" that is 1 -
    // 4 + 0 = -3, and for "1.23e-4" it is 1 - 0 - 4 = -3, so both become "123e-3".
    int pointPos = intDigits - (int)lead + exp10;
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    return (negative ? "-" : "") + digits + "e" + std::to_string(pointPos);
}
}

TEST_F(ConvertTest, ToTextTable)
{
    // Whole numbers here print without decimals, other finite ones with two. -0.125 lies exactly
    // between two candidates and comes out as -0.12, the even one.
    const struct { RValue v; const char* text; } table[] = {
        {RValue_Number(3.0), "3"},
        {RValue_Number(2.5), "2.50"},
        {RValue_Number(-0.125), "-0.12"},
        {RValue_Number(-INFINITY), "-inf"},
        {RValue_Number(INFINITY), "inf"},
        {RValue_Number(NAN), "NaN"},
        {RValue_Number(-9223372036854775808.0), "-9223372036854775808"},
        {RValue_Int32(-7), "-7"},
        {RValue_Int64(1234567890123ll), "1234567890123"},
        {RValue_Bool(true), "1"},
        {RValue_Bool(false), "0"},
        {RValue_Undefined(), "undefined"},
        {RValue_Ptr(nullptr), "null"},
        {RValue_Ref(REFTAG_DS_MAP, 3), "ref ds_map 3"},
        {RValue_Ref(0x7777, -2), "ref unknown -2"},
        {RValue_Null(), ""},
    };
    for (const auto& row : table) EXPECT_EQ(Text(row.v), row.text);
    char expect[400];
    // 1e300 is whole but far outside the 64-bit range, and it keeps the two decimals. That makes
    // 301 digits plus ".00", which fits in the 400 bytes.
    std::snprintf(expect, sizeof expect, "%.2f", 1e300);
    EXPECT_EQ(Text(RValue_Number(1e300)), expect);
    EXPECT_EQ(Text(RValue_Ptr((void*)0x1234)), "0x1234");
    RValue u = RValue_Unset();
    EXPECT_EQ(Thrown([&] { Text(u); }), "STRING argument is unset");
}

namespace {
// Knows a single sprite; the null for others makes the conversion print the bare index, as index 5
// shows below.
const char* SpriteName(int kind, int index) { return (kind == 1 && index == 4) ? "spr_player" : nullptr; }
}

TEST_F(ConvertTest, AssetReferenceNamesTheAsset)
{
    const AssetLookups lookups{.name = SpriteName};
    Function_SetAssetLookups(&lookups);
    EXPECT_EQ(Text(RValue_Ref(REFTAG_SPRITE, 4)), "ref sprite spr_player");
    EXPECT_EQ(Text(RValue_Ref(REFTAG_SPRITE, 5)), "ref sprite 5");
    // The lookups are global, so they are removed before the local table goes out of scope.
    Function_SetAssetLookups(nullptr);
}

TEST_F(ConvertTest, ArraysQuoteStringsAndStopAtRecursion)
{
    RValue a;
    RValue_InitArray(&a);
    RValue one = RValue_Number(1), s = Str("x");
    RValue_ArraySet(&a, &one, nullptr, 0);
    RValue_ArraySet(&a, &s, nullptr, 1);
    RValue_ArraySet(&a, &a, nullptr, 2);     // contains itself
    // Inside an array a string is quoted, and an array met again within itself is replaced by a
    // quoted warning instead of being followed forever.
    EXPECT_EQ(Text(a), "[ 1,\"x\",\"Warning: recursive array found\" ]");
    EXPECT_EQ(Text(s), "x");                 // bare at top level
    EXPECT_EQ(g_ScriptState.toTextNesting, 0);
    ValueFree(&s);
    ValueFree(&a);
}

TEST_F(ConvertTest, NestingRestoredWhenElementRaises)
{
    RValue a;
    RValue_InitArray(&a);
    RValue u = RValue_Unset();
    RValue_ArraySet(&a, &u, nullptr, 0);
    EXPECT_EQ(Thrown([&] { Text(a); }), "STRING argument is unset");
    EXPECT_EQ(g_ScriptState.toTextNesting, 0);
    RValue one = RValue_Number(1);
    // Replacing the unset element lets the same array convert. A mark left by the failed attempt
    // would make it look recursive and print the warning instead.
    RValue_ArraySet(&a, &one, nullptr, 0);
    EXPECT_EQ(Text(a), "[ 1 ]");             // not left in the visited set
    ValueFree(&a);
}

TEST_F(ConvertTest, IntegerParsers)
{
    // Underscores separate groups of digits: 0x1F_FF is 0x1FFF, or 8191, and 0b1_01 is binary 101,
    // or 5. Trailing text as in "12abc" fails in strict mode, while loose mode accepts the 12
    // before it.
    const struct { const char* text; bool strict; bool ok; int64_t value; } int64s[] = {
        {"0x1F_FF", true, true, 8191},
        {"1_000", true, true, 1000},
        {"0b1_01", true, true, 5},
        {"0b", true, false, 0},
        {"12abc", true, false, 12},
        {"12abc", false, true, 12},
        {"  -42", true, true, -42},
        {"", true, false, 0},
        {"abc", false, false, 0},
    };
    for (const auto& row : int64s) {
        g_StrictNumberParse = row.strict;
        // Starts at a value that no successful row expects, so a success that stores nothing is
        // noticed.
        int64_t v = -1;
        EXPECT_EQ(String_ParseInt64(row.text, &v), row.ok) << row.text;
        if (row.ok) { EXPECT_EQ(v, row.value) << row.text; }
    }
    // The last row switched strict parsing off, and the checks below need it on.
    g_StrictNumberParse = true;
    int64_t v = 0;
    EXPECT_TRUE(String_ParseInt64("0x1f", &v));   // the first group is the C library's
    EXPECT_EQ(v, 31);
    EXPECT_TRUE(String_ParseInt64("0x1_a", &v) == false);   // lower case does not continue
    int32_t i = 0;
    // Unlike the 64-bit parser, this one rejects trailing text in both modes.
    for (bool strict : {true, false}) {
        g_StrictNumberParse = strict;
        EXPECT_FALSE(String_ParseInt32("12abc", &i));
    }
    g_StrictNumberParse = true;
    // Too large for 32 bits, yet still a success: the result is clamped to INT32_MAX.
    EXPECT_TRUE(String_ParseInt32("99999999999", &i));
    EXPECT_EQ(i, INT32_MAX);
}

TEST_F(ConvertTest, RealAndBoolParsers)
{
    double d = 0;
    EXPECT_TRUE(String_ParseReal("ref 7", &d));
    EXPECT_EQ(d, 7);
    EXPECT_TRUE(String_ParseReal("0x10", &d));
    EXPECT_EQ(d, 16);
    EXPECT_FALSE(String_ParseReal("1.5x", &d));
    g_StrictNumberParse = false;
    EXPECT_TRUE(String_ParseReal("1.5x", &d));
    EXPECT_EQ(d, 1.5);
    g_StrictNumberParse = true;
    bool b = false;
    EXPECT_TRUE(String_ParseBool("TRUE", &b)); EXPECT_TRUE(b);
    EXPECT_TRUE(String_ParseBool("0.6", &b)); EXPECT_TRUE(b);
    EXPECT_TRUE(String_ParseBool("False", &b)); EXPECT_FALSE(b);
    b = true;
    EXPECT_FALSE(String_ParseBool("yes", &b));
    EXPECT_TRUE(b);                          // unchanged
    bool failed = false;
    // The second argument chooses how failure is reported: false sets the flag and returns false,
    // true raises an error.
    EXPECT_FALSE(String_ToBool("yes", false, &failed));
    EXPECT_TRUE(failed);
    EXPECT_EQ(Thrown([&] { String_ToBool("yes", true, &failed); }), "unable to convert string \"yes\" to bool");
}

TEST_F(ConvertTest, MachineConversions)
{
    RValue big = RValue_Number(3e9);
    // A double beyond the 32-bit range becomes INT32_MIN even when it is positive, unlike the text
    // parser, which clamps to INT32_MAX.
    EXPECT_EQ(RValue_ToInt32(&big), INT32_MIN);
    RValue inf = RValue_Number(INFINITY), ninf = RValue_Number(-INFINITY), nan = RValue_Number(NAN);
    EXPECT_EQ(RValue_ToInt64(&inf), INT64_MAX);
    EXPECT_EQ(RValue_ToInt64(&ninf), INT64_MIN);
    EXPECT_EQ(RValue_ToInt64(&nan), 0);
    RValue ref = RValue_Ref(REFTAG_DS_LIST, -3);
    // A reference converts to its index, sign included, and the tag is dropped.
    EXPECT_EQ(RValue_ToReal(&ref), -3);
    EXPECT_EQ(RValue_ToInt64(&ref), -3);
    EXPECT_EQ(RValue_ToPointer(&ref), -3);
    RValue hex = Str("0xff");
    EXPECT_EQ(RValue_ToPointer(&hex), 255);
    RValue half = RValue_Number(0.5);
    // 0.5 is not zero but still counts as false, so truth is not a plain comparison with zero.
    EXPECT_FALSE(RValue_ToBool(&half));
    RValue s = Str("2.5");
    EXPECT_EQ(RValue_ToReal(&s), 2.5);
    RValue bad = Str("x1");
    EXPECT_EQ(Thrown([&] { RValue_ToReal(&bad); }), "unable to convert string \"x1\" to number");
    EXPECT_EQ(Thrown([&] { RValue_ToInt32(&bad); }), "unable to convert string \"x1\" to integer");
    EXPECT_EQ(Thrown([&] { RValue_ToInt64(&bad); }), "unable to convert string \"x1\" to int64");
    RValue arr;
    RValue_InitArray(&arr);
    // The lambdas refer to arr and run in the loop below, so arr must stay alive until then. The
    // messages are compared in full, including small differences such as INT64 for an array and
    // I64 for undefined.
    const struct { const RValue* v; std::function<void()> f; const char* message; } errors[] = {
        {&arr, [&] { RValue_ToInt32(&arr); }, "I32 argument is array"},
        {&arr, [&] { RValue_ToInt64(&arr); }, "INT64 argument is array"},
        {&arr, [&] { RValue_ToBool(&arr); }, "bool argument is array"},
        {&arr, [&] { RValue_ToReal(&arr); }, "REAL argument incorrect type array"},
        {nullptr, [&] { RValue u = RValue_Undefined(); RValue_ToInt32(&u); }, "I32 argument is undefined"},
        {nullptr, [&] { RValue u = RValue_Undefined(); RValue_ToInt64(&u); }, "I64 argument is undefined"},
        {nullptr, [&] { RValue u = RValue_Undefined(); RValue_ToPointer(&u); }, "PTR argument is undefined"},
        {nullptr, [&] { RValue u = RValue_Unset(); RValue_ToReal(&u); }, "REAL argument is unset"},
        {nullptr, [&] { RValue u = RValue_Null(); RValue_ToInt32(&u); }, "I32 argument incorrect type 12"},
        {nullptr, [&] { RValue u = RValue_Unset(); RValue_ToHash(&u); }, "HASH argument is unset"},
    };
    for (const auto& row : errors) EXPECT_EQ(Thrown(row.f), row.message);
    // Suppressed: neutral results.
    g_Errors.suppressed = true;
    // These checks come last because a suppressed error no longer throws, and the Thrown checks
    // above would get no message.
    EXPECT_EQ(RValue_ToInt32(&arr), 0);
    EXPECT_FALSE(RValue_ToBool(&arr));
    ValueFree(&arr);
    ValueFree(&hex); ValueFree(&s); ValueFree(&bad);
}

TEST_F(ConvertTest, HashesUseCrcTableWalkWithoutFinalInversion)
{
    // zlib's crc32 of "abc" is 0x352441C2; without the final inversion: ~that.
    RValue s = Str("abc");
    // The inverted value is 0xCADBBE3D, whose top bit is set. Widening it as unsigned keeps the
    // 64-bit hash positive.
    EXPECT_EQ(RValue_ToHash(&s), (int64_t)(uint32_t)~0x352441C2u);
    EXPECT_EQ(RValue_ToHashArg(&s), ~0x352441C2u);
    RValue u = RValue_Undefined();
    EXPECT_EQ(RValue_ToHash(&u), 1);
    RValue i = RValue_Int32(-2);
    EXPECT_EQ(RValue_ToHash(&i), -2);
    RValue d = RValue_Number(1.0);
    // A double hashes to its raw bit pattern, while the integer above hashes to its own value.
    EXPECT_EQ(RValue_ToHash(&d), 0x3FF0000000000000ll);
    ValueFree(&s);
}

TEST_F(ConvertTest, ShortestTextLayout)
{
    // Plain digits are used from 1e-6 up to 1e20, and an exponent at 1.5e-7 and 1e21. Negative
    // zero loses its sign, and infinity is spelled out, where RValue_ToText gives "inf".
    const struct { double d; const char* text; } table[] = {
        {0.1, "0.1"}, {-0.0, "0"}, {0.0, "0"}, {1.0, "1"}, {123456789.0, "123456789"},
        {1e21, "1e+21"}, {1e20, "100000000000000000000"}, {1.5e-7, "1.5e-7"}, {1e-6, "0.000001"},
        {-2.5, "-2.5"}, {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
        {NAN, "NaN"}, {INFINITY, "Infinity"}, {-INFINITY, "-Infinity"}, {0.30000000000000004, "0.30000000000000004"},
    };
    for (const auto& row : table) EXPECT_EQ(Shortest(row.d), row.text);
}

TEST_F(ConvertTest, ShortestTextRoundTripsAMillionRandomDoubles)
{
    std::mt19937_64 rng(12345);
    int checked = 0;
    for (int i = 0; i < 1000000; ++i) {
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, 8);
        // Infinities and NaNs take one bit pattern in 2048, so about 490 of the million draws are
        // skipped, and the count stays well above the 990000 required at the end.
        if (!std::isfinite(d)) continue;
        char buf[NUMBER_TEXT_MAX];
        Number_ToShortestText(d, buf);
        double back = std::strtod(buf, nullptr);
        uint64_t backBits;
        std::memcpy(&backBits, &back, 8);
        // Negative zero prints as "0", so its sign bit does not come back and zeros are compared
        // by value.
        if (d == 0) { ASSERT_EQ(back, 0.0); continue; }
        ASSERT_EQ(backBits, bits) << buf;
        ++checked;
    }
    EXPECT_GT(checked, 990000);
}

// python3's repr is the shortest round-trip text too (correctly rounded, the
// closest of the shortest): the digits and exponent must agree exactly.
TEST_F(ConvertTest, ShortestDigitsMatchPythonRepr)
{
    if (std::system("python3 -c 'pass' > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not available";
    std::vector<double> values = {0.1, 0.2, 0.3, 1.0 / 3, 2.0 / 3, 1e23, 9007199254740993.0, 5e-324, 2.2250738585072014e-308,
                                  1.7976931348623157e308, 123.456, 1e-7, 100.0, 4.35, 0.000123, 1e16, 12345678901234567890.0};
    std::mt19937_64 rng(777);
    while (values.size() < 3000) {
        uint64_t bits = rng();
        // Random bits mostly give extreme magnitudes. Here the sign and fraction are kept and the
        // exponent field is set to 1000..1099, which with the bias of 1023 means 2^-23 to 2^76,
        // the range of everyday numbers.
        if (values.size() % 3 == 0) bits = (bits & 0x800FFFFFFFFFFFFFull) | ((uint64_t)(1000 + rng() % 100) << 52);
        double d;
        std::memcpy(&d, &bits, 8);
        // A rejected value leaves the size unchanged, so the loop simply draws again.
        if (std::isfinite(d) && d != 0) values.push_back(d);
    }
    const std::string in = TestFolder_TempFile("h2_repr_in.txt"), out = TestFolder_TempFile("h2_repr_out.txt");
    {
        // The inner scope closes the file, so its contents are written out before python3 reads
        // it.
        std::ofstream f(in);
        // Passing the bits in hex keeps decimal conversion out of the input, so both sides start
        // from the same double.
        for (double d : values) { uint64_t b; std::memcpy(&b, &d, 8); f << std::hex << b << "\n"; }
    }
    const std::string cmd = "python3 -c \"import struct,sys\n"
                            "for l in open(sys.argv[1]):\n"
                            "  print(repr(struct.unpack('<d', int(l,16).to_bytes(8,'little'))[0]))\" " + in + " > " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out);
    std::string line;
    size_t i = 0;
    // The layouts differ though the digits agree: python3 writes 1e+16 where Shortest writes
    // 10000000000000000, so both go through Canonical.
    for (; std::getline(f, line) && i < values.size(); ++i)
        EXPECT_EQ(Canonical(Shortest(values[i])), Canonical(line)) << line;
    // Catches output that stops early, which would otherwise pass with fewer comparisons.
    EXPECT_EQ(i, values.size());
}

TEST_F(ConvertTest, TextWriterGrows)
{
    CTextWriter w;
    EXPECT_EQ(w.m_capacity, 102400u);
    std::string big(10000, 'x');
    // 15 times 10000 bytes is 150000, more than the starting 102400, so the buffer has to grow
    // along the way without losing text.
    for (int i = 0; i < 15; ++i) w.Printf("%s", big.c_str());
    EXPECT_EQ(std::strlen(w.GetText()), 150000u);
    // The returned pointer gives the text of this call alone, not what was written before.
    EXPECT_STREQ(w.Printf("%d-%s", 5, "y"), "5-y");
    EXPECT_EQ(Mem_AllocChecked(0), nullptr);
}

namespace {
CScriptObject* g_calledOn = nullptr;
// The toString a struct's method calls: on the struct itself (unbound), as
// self and as other.
void F_PointText(RValue& result, CInstance* self, CInstance* other, int, RValue*)
{
    g_calledOn = reinterpret_cast<CScriptObject*>(other);
    EXPECT_EQ(self, other);
    EXPECT_EQ(g_ScriptState.toTextNesting, 0);           // nested strings inside toString are bare
    RValue_SetString(&result, "Point(1,2)");
}
}

TEST_F(ConvertTest, StructsPrintThroughTheirToStringMethod)
{
    Function_Add("point_text", F_PointText, 0);
    int pointText = -1;
    ASSERT_TRUE(Function_FindIndex("point_text", &pointText));
    CScriptObject* proto = Struct_New();
    RValue method = RValue_Undefined();
    Method_MakeForIndex(&method, pointText);
    // The method sits on the prototype, so the conversion has to find it by inheritance and still
    // call it on the struct itself.
    proto->SetMember("toString", &method, 0);
    CScriptObject* s = Struct_New();
    s->m_prototype = proto;
    RValue sv = RValue_Undefined();
    sv.kind = VALUE_OBJECT;
    sv.obj = s;
    RValue arr;
    RValue_InitArray(&arr);
    RValue_ArraySet(&arr, &sv, nullptr, 0);
    // Text from toString goes in without the quotes that a plain string element gets.
    EXPECT_EQ(Text(arr), "[ Point(1,2) ]");
    EXPECT_EQ(g_calledOn, s);
    EXPECT_EQ(g_ScriptState.toTextNesting, 0);

    CScriptObject* plain = Struct_New();
    plain->m_prototype = nullptr;            // not even the root prototype's toString
    sv.obj = plain;
    EXPECT_EQ(Text(sv), "");                 // no toString: nothing
    plain->SetMemberReal("toString", 3);
    EXPECT_EQ(Text(sv), "");                 // a number toString: nothing
    RValue inner;
    RValue_InitArray(&inner);
    plain->SetMember("toString", &inner, 0);
    // A toString holding an array raises an error, whereas the number above was passed over
    // silently.
    EXPECT_EQ(Thrown([&] { Text(sv); }), "unhandled type for JS_IsCallable 2");
    sv.obj = nullptr;
    EXPECT_EQ(Text(sv), "null");
    ValueFree(&inner);
    ValueFree(&arr);
}
