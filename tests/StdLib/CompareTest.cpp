/*
 * Pins down how two script values compare and how one value hashes. A table of seventeen sample
 * values, one per kind, is run through Compare_Values in both orders, and a second table covers
 * number, text and reference edge cases. The hash tests then tie the two together: number-like
 * values that compare equal must share a hash, while a text and a number may compare equal and
 * still hash apart. The hash itself is checked against python3's zlib and against a plain
 * byte-by-byte CRC loop. The comparison epsilon lives in the shared g_StdLibState, so a test that
 * changes it has to put it back.
 */
#include "StdLibTestUtil.h"
#include "Files/StdLib/Compare.h"
#include "tests/support/TestFolder.h"
#include "Files/StdLib/StdLibState.h"
#include <cmath>
#include <cstring>
#include <limits>

namespace compare_test {
namespace {

constexpr int E = 99;   // the comparison raises "Cannot compare unset variables"

struct CompareFixture : ScriptErrors {};

// Builds a value from its kind and a 64-bit payload without creating any record behind it. The
// pointer-like samples therefore carry made-up addresses such as 0x1000, which suit comparing by
// kind or address and nothing that follows the pointer.
RValue Raw(uint32_t kind, int64_t payload)
{
    RValue v;
    v.i64 = payload;
    v.flags = 0;
    v.kind = kind;
    return v;
}

// One representative value per kind, chosen so that the number-like ones all
// stand for 2 (bool can only be true, i.e. 1).
struct Kinds {
    // The index here is also the row and column of kExpected and the index of names, so a new kind
    // has to be added at the same position in all three.
    Val values[17];
    const char* names[17] = { "number", "string", "array", "ptr", "vec3", "undefined", "struct", "int32", "vec4",
                              "vec44", "int64", "accessor", "null", "bool", "iterator", "ref", "unset" };
    // Fills the samples in the order of names. Number, string, int32, int64 and reference all
    // stand for 2, the reference through its index, so that pairs of them compare equal across
    // kinds.
    Kinds()
    {
        values[0] = Num(2);
        values[1] = Text("2");
        RValue_InitArray(&values[2].v);
        values[3] = Val(Raw(VALUE_PTR, 0x1000));
        values[4] = Val(Raw(VALUE_VEC3, 7));
        values[5] = Undef();
        // A real object is needed here; on the diagonal both operands are this one object, which
        // is why struct against struct expects 0.
        CScriptObject* o = CScriptObject::Alloc();
        RValue s = Raw(VALUE_OBJECT, 0);
        s.obj = o;
        values[6] = Val(s);
        values[7] = I32(2);
        values[8] = Val(Raw(VALUE_VEC4, 7));
        values[9] = Val(Raw(VALUE_VEC44, 7));
        values[10] = I64(2);
        values[11] = Val(Raw(VALUE_ACCESSOR, 0x2000));
        values[12] = Val(Raw(VALUE_NULL, 0));
        values[13] = Bool(true);
        values[14] = Val(Raw(VALUE_ITERATOR, 7));
        values[15] = Ref(0x2000001, 2);
        values[16] = Val(Raw(VALUE_UNSET, 0));
    }
};

// Expected Compare_Values(row, column) under the default epsilon.
//              N  S  A  P V3  U  O  I V4 V44 L AC NU  B IT  R  X
const int kExpected[17][17] = {
    /* N   */ {  0, 0, 1,-1,-1,-2,-1, 0,-1,-1, 0,-1,-1, 1,-1, 0, E },
    /* S   */ {  0, 0, 1, 1, 1, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1 },
    /* A   */ {  1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, E },
    /* P   */ {  1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 },
    /* V3  */ {  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 },
    /* U   */ { -2, 1, 1, 1, 1, 0,-2,-2, 1, 1,-2, 1, 1,-2, 1,-2, 1 },
    /* O   */ {  1, 1, 1, 1, 1,-2, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, E },
    /* I   */ {  0, 0, 1, 1, 1,-2, 1, 0, 1, 1, 0, 1, 1, 1, 1, 0, E },
    /* V4  */ {  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 },
    /* V44 */ {  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 },
    /* L   */ {  0, 0, 1, 1, 1,-2, 1, 0, 1, 1, 0, 1, 1, 1, 1, 0, E },
    /* AC  */ {  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 },
    /* NU  */ {  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 },
    /* B   */ { -1, 0, 1, 1, 1,-2, 1,-1, 1, 1,-1, 1, 1, 0, 1,-1, E },
    /* IT  */ {  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 },
    /* R   */ {  0, 0, 1, 1, 1,-2, 1, 0, 1, 1, 0, 1, 1, 1, 1, 0, E },
    /* X   */ {  E, 1, E, 1, 1, 1, E, E, 1, 1, E, 1, 1, E, 1, E, E },
};

// Runs all 289 ordered pairs, with the row as left operand and the column as right. Both orders
// matter because the result is not symmetric: number against ptr gives -1, but ptr against number
// gives 1. Some kinds, such as vec3, do not even equal themselves and give 1. E is 99 because real
// results in the table lie between -2 and 1, so it cannot be mistaken for one.
TEST_F(CompareFixture, EveryPairOfKinds)
{
    Kinds k;
    for (int l = 0; l < 17; ++l)
        for (int r = 0; r < 17; ++r) {
            // Reset for each pair, since a comparison that raises never assigns it and a result
            // from the pair before would linger.
            int got = 0;
            std::string err = ErrorOf([&] { got = Compare_Values(&k.values[l], &k.values[r], g_StdLibState.dsEpsilon); });
            if (kExpected[l][r] == E)
                EXPECT_EQ("Cannot compare unset variables", err) << k.names[l] << " vs " << k.names[r];
            else {
                EXPECT_EQ("", err) << k.names[l] << " vs " << k.names[r];
                EXPECT_EQ(kExpected[l][r], got) << k.names[l] << " vs " << k.names[r];
            }
        }
}

// The kind field also carries the map and list marks of nested structures, so a comparison that
// used it unmasked would see an unknown kind. The loops stop before unset, whose row and column
// hold the raising pairs.
TEST_F(CompareFixture, FlagBitsAboveTheKindAreIgnored)
{
    Kinds k;
    for (int l = 0; l < 16; ++l)
        for (int r = 0; r < 16; ++r) {
            if (kExpected[l][r] == E) continue;
            // The marks go onto copies, a different one on each side, so the samples stay unmarked
            // for the following pairs.
            Val a = k.values[l], b = k.values[r];
            a.v.kind |= DS_MARK_MAP;
            b.v.kind |= DS_MARK_LIST;
            EXPECT_EQ(kExpected[l][r], Compare_Values(&a, &b, g_StdLibState.dsEpsilon)) << k.names[l] << " vs " << k.names[r];
        }
}

TEST_F(CompareFixture, EdgeCases)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Val arr;
    RValue_InitArray(&arr.v);
    Val nullArr = arr;
    nullArr.v.arr = nullptr;   // an array value without a record (the count stays with arr)
    // 0.1 + 0.2 lies a tiny step above 0.3, so it is equal under 1e-8 and greater under 0. NaN
    // gives -2, the result for values that have no order. 16777217 is 2^24 + 1 and rounds to
    // 16777216 in single precision, hence equal to that int32. Two references compare by tag as
    // well as index, so tag 0x2000001 sorts below 0x2000002, while against an int32 the index
    // alone counts.
    struct Case { const char* what; Val l, r; double eps; int want; } cases[] = {
        { "0.1+0.2 vs 0.3", Num(0.1 + 0.2), Num(0.3), 1e-8, 0 },
        { "0.1+0.2 vs 0.3, eps 0", Num(0.1 + 0.2), Num(0.3), 0, 1 },
        { "nan vs nan", Num(nan), Num(nan), 1e-8, -2 },
        { "nan vs 1", Num(nan), Num(1), 1e-8, -2 },
        { "inf vs inf", Num(inf), Num(inf), 1e-8, 0 },
        { "inf vs -inf", Num(inf), Num(-inf), 1e-8, 1 },
        { "-inf vs inf", Num(-inf), Num(inf), 1e-8, -1 },
        { "\"10\" vs 10", Text("10"), Num(10), 1e-8, 0 },
        { "\"abc\" vs 5", Text("abc"), Num(5), 1e-8, 1 },
        { "5 vs \"abc\"", Num(5), Text("abc"), 1e-8, 1 },
        { "undefined vs \"x\"", Undef(), Text("x"), 1e-8, 1 },
        { "int32 max vs -1", I32(2147483647), I32(-1), 1e-8, 1 },
        { "int32 min vs 1", I32(-2147483647 - 1), I32(1), 1e-8, -1 },
        { "int64 big", I64(INT64_MAX), I64(INT64_MAX - 1), 1e-8, 1 },
        { "\"abc\" vs \"abd\"", Text("abc"), Text("abd"), 1e-8, -1 },
        { "\"\\xff\" vs \"a\" (unsigned bytes)", Text("\xff"), Text("a"), 1e-8, 1 },
        { "\"ab\" vs \"abc\"", Text("ab"), Text("abc"), 1e-8, -1 },
        { "\"0x10\" vs int32 16", Text("0x10"), I32(16), 1e-8, 0 },
        { "\"1.5\" vs int32 1 (not an integer)", Text("1.5"), I32(1), 1e-8, 1 },
        { "\"true\" vs bool true", Text("true"), Bool(true), 1e-8, 0 },
        { "\"false\" vs bool true", Text("false"), Bool(true), 1e-8, -1 },
        { "\"maybe\" vs bool", Text("maybe"), Bool(false), 1e-8, 1 },
        { "number vs int32 in single precision", Num(16777217.0), I32(16777216), 1e-8, 0 },
        { "number vs int64 in double", Num(9007199254740993.0), I64(9007199254740993LL), 1e-8, 0 },
        { "ref vs ref whole payload", Ref(0x2000001, 1), Ref(0x2000002, 1), 1e-8, -1 },
        { "int32 vs ref index", I32(1), Ref(0x2000002, 1), 1e-8, 0 },
        { "null array vs undefined", nullArr, Undef(), 1e-8, 0 },
        { "array vs undefined", arr, Undef(), 1e-8, 1 },
        { "null array vs null array", nullArr, nullArr, 1e-8, 1 },
    };
    for (Case& c : cases) EXPECT_EQ(c.want, Compare_Values(&c.l, &c.r, c.eps)) << c.what;
}

// A string value may have no record behind it. It has to act like "" in comparing, in reading its
// text and in hashing.
TEST_F(CompareFixture, StringWithoutTextIsTheEmptyText)
{
    Val none = Text("x");
    // The text is released before the pointer is cleared; after that nothing would refer to the
    // record any more and its count could not be given back.
    ValueRelease(&none.v);
    none.v.str = nullptr;   // a string value without a record
    EXPECT_EQ(0, Compare_Values(&none, &none, 1e-8));
    Val empty = Text("");
    EXPECT_EQ(0, Compare_Values(&none, &empty, 1e-8));
    Val a = Text("a");
    // Against a non-empty text the result is 1 in both directions, so here 1 means different and
    // not greater. Two present texts are ordered instead: "ab" against "abc" gives -1.
    EXPECT_EQ(1, Compare_Values(&none, &a, 1e-8));
    EXPECT_EQ(1, Compare_Values(&a, &none, 1e-8));
    EXPECT_STREQ("", Compare_StringOrEmpty(&none));
    EXPECT_STREQ("a", Compare_StringOrEmpty(&a));
    Val n = Num(3);
    // A value that is not a string yields the empty text and is not converted to "3".
    EXPECT_STREQ("", Compare_StringOrEmpty(&n));
    // With no bytes to process, the hash is the CRC register's starting value.
    EXPECT_EQ(0xFFFFFFFFu, Compare_Hash(&none));
    EXPECT_EQ(0xFFFFFFFFu, Compare_Hash(&empty));
}

// The lower address counts as the greater value: 0x1000 against 0x2000 gives 1. Code that sorts
// pointers through Compare_Values gets them in descending address order.
TEST_F(CompareFixture, StructAndPointerOrderIsByAddressReversed)
{
    RValue lo = Raw(VALUE_PTR, 0x1000), hi = Raw(VALUE_PTR, 0x2000);
    EXPECT_EQ(1, Compare_Values(&lo, &hi, 0));
    EXPECT_EQ(-1, Compare_Values(&hi, &lo, 0));
}

TEST_F(CompareFixture, SetPrecisionStoresTheMagnitude)
{
    // The epsilon is global, so the old value is kept and written back at the end; otherwise later
    // tests would compare under 0.25.
    double saved = g_StdLibState.dsEpsilon;
    DsSetPrecision(-0.5);
    EXPECT_EQ(0.5, g_StdLibState.dsEpsilon);
    Val a = Num(1.0), b = Num(1.4);
    // 1.0 and 1.4 differ by 0.4, which lies within 0.5 and counts as equal. With an epsilon of 0
    // the same pair gives -1.
    EXPECT_EQ(0, Compare_Values(&a, &b, g_StdLibState.dsEpsilon));
    DsSetPrecision(0);
    EXPECT_EQ(-1, Compare_Values(&a, &b, g_StdLibState.dsEpsilon));
    Val arg = Num(-0.25), result;
    // The script handler takes the same path: -0.25 is stored as 0.25 and the call returns
    // undefined.
    F_DsSetPrecision(result.v, nullptr, nullptr, 1, &arg.v);
    EXPECT_EQ(0.25, g_StdLibState.dsEpsilon);
    EXPECT_EQ("undefined", Show(&result));
    g_StdLibState.dsEpsilon = saved;
}

// ---------------------------------------------------------------------------
// Hashes

TEST_F(CompareFixture, EqualNumberLikeValuesHashAlike)
{
    // Five kinds that all stand for 1; the reference counts through its index. A hashed lookup can
    // find a key under another number kind only if these hashes agree.
    Val same[] = { Num(1), I32(1), I64(1), Bool(true), Ref(0x2000002, 1) };
    for (Val& a : same)
        for (Val& b : same) {
            EXPECT_EQ(0, Compare_Values(&a, &b, g_StdLibState.dsEpsilon)) << Show(&a) << " " << Show(&b);
            EXPECT_EQ(Compare_Hash(&a), Compare_Hash(&b)) << Show(&a) << " " << Show(&b);
        }
    // Equal but differently hashed: text against number, and numbers within
    // the epsilon with different bits.
    Val s = Text("10"), n = Num(10);
    // So a hashed map can keep 10 and "10" as two separate keys although they compare equal.
    EXPECT_EQ(0, Compare_Values(&s, &n, g_StdLibState.dsEpsilon));
    EXPECT_NE(Compare_Hash(&s), Compare_Hash(&n));
    Val x = Num(1.0), y = Num(1.0 + 1e-12);
    // A difference of 1e-12 disappears in the comparison, but the hash works on the exact bits of
    // the double.
    EXPECT_EQ(0, Compare_Values(&x, &y, g_StdLibState.dsEpsilon));
    EXPECT_NE(Compare_Hash(&x), Compare_Hash(&y));
    Val u = Undef(), unset = Val(Raw(VALUE_UNSET, 5));
    EXPECT_EQ(0u, Compare_Hash(&u));
    // The payload 5 plays no part: unset hashes to 0 just like undefined.
    EXPECT_EQ(0u, Compare_Hash(&unset));
    // Marks do not change the hash.
    Val m = Marked(7, DS_MARK_MAP), p = Num(7);
    EXPECT_EQ(Compare_Hash(&p), Compare_Hash(&m));
}

// Exercised with a null value, whose hashing ends in the error of a failed number conversion. A
// substring is matched, so the kind name that follows it in the message is not pinned here.
TEST_F(CompareFixture, NullAndIteratorCannotBeHashed)
{
    RValue nul = Raw(VALUE_NULL, 0);
    std::string err = ErrorOf([&] { Compare_Hash(&nul); });
    EXPECT_NE(std::string::npos, err.find("REAL argument incorrect type")) << err;
}

// The hash of a string is zlib's CRC-32 without its final inversion, and a
// number's is the same register over the double's little-endian bytes:
// checked against python3's zlib.
TEST_F(CompareFixture, HashesMatchPythonZlib)
{
    // The samples include the empty text and bytes above 0x7F, since a signed char would disturb
    // the table index of the CRC.
    const char* texts[] = { "", "a", "abc", "hello world", "status", "0123456789abcdefXYZ", "\xc3\xa9t\xc3\xa9" };
    const double numbers[] = { 0.0, 1.0, -1.0, 0.1, 1e300, 123456789.125 };
    std::string script = "import zlib,struct\n";
    for (const char* t : texts) {
        script += "print(zlib.crc32(bytes([";
        // Each text is written as a list of byte values, "a" becoming bytes([97,]), so neither
        // quoting nor source encoding can alter it. Reading through unsigned char keeps bytes from
        // 0x80 up from turning negative.
        for (const unsigned char* p = (const unsigned char*)t; *p; ++p) script += std::to_string(*p) + ",";
        // zlib inverts the register at the end, and the xor undoes that: the CRC of no bytes is 0
        // and becomes 0xFFFFFFFF.
        script += "])) ^ 0xFFFFFFFF)\n";
    }
    for (double d : numbers) {
        char buf[64];
        // Seventeen significant digits are enough for python to read back exactly the same double,
        // so both sides hash the same eight bytes.
        std::snprintf(buf, sizeof buf, "%.17g", d);
        script += std::string("print(zlib.crc32(struct.pack('<d', ") + buf + ")) ^ 0xFFFFFFFF)\n";
    }
    std::string path = TestFolder_TempFile("hash_peer.py");
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(script.c_str(), f);
    std::fclose(f);
    FILE* p = popen(("python3 " + path).c_str(), "r");
    ASSERT_TRUE(p);
    std::vector<uint32_t> want;
    unsigned long v;
    while (std::fscanf(p, "%lu", &v) == 1) want.push_back(uint32_t(v));
    pclose(p);
    // If python3 is absent or the script stops early, too few numbers arrive; the test ends here
    // before want is read past its end.
    ASSERT_EQ(std::size(texts) + std::size(numbers), want.size());
    // Runs on through both loops, because the script prints the seven texts first and then the six
    // numbers.
    size_t i = 0;
    for (const char* t : texts) {
        Val s = Text(t);
        EXPECT_EQ(want[i++], Compare_Hash(&s)) << t;
    }
    for (double d : numbers) {
        Val n = Num(d);
        EXPECT_EQ(want[i++], Compare_Hash(&n)) << d;
    }
}

TEST_F(CompareFixture, SlicedCrcMatchesTheBytewiseRegister)
{
    // Every length 0..40 and every alignment against the one-byte loop.
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // One entry of the reflected CRC-32 table: the byte is shifted out bit by bit, and the
        // polynomial is applied whenever the bit leaving is 1.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    unsigned char data[64];
    // Multiplying by the odd number 37 gives 64 different bytes, so a byte that is skipped or
    // taken twice changes the result. The largest read, offset 7 plus length 40, stays within the
    // 64.
    for (int i = 0; i < 64; ++i) data[i] = (unsigned char)(i * 37 + 11);
    for (int off = 0; off < 8; ++off)
        for (int len = 0; len <= 40; ++len) {
            uint32_t r = 0xFFFFFFFFu;
            // The plain one-byte step, started at 0xFFFFFFFF and left without a final inversion,
            // as Compare_Crc32Update also returns the bare register.
            for (int i = 0; i < len; ++i) r = (r >> 8) ^ table[(r ^ data[off + i]) & 0xFF];
            EXPECT_EQ(r, Compare_Crc32Update(0xFFFFFFFFu, data + off, size_t(len))) << off << " " << len;
        }
}

} // namespace
} // namespace compare_test
