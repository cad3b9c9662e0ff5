/*
 * Pins the byte format of script values: a 32-bit kind word, then a payload whose shape depends on
 * the kind. RValue_Serialise fills a growing buffer and RValue_Deserialise rebuilds the value from
 * one; the fixture's helpers join the two into a round trip. Refused data gives false and an
 * undefined value, and also throws unless g_Errors.suppressed is set, so tests that want the plain
 * result set that flag first. The last two tests read with SaveReader, which treats pointers,
 * objects and null texts differently from the plain reader.
 */
#include "Files/IO/Buffer.h"
#include "Files/Script/Error.h"
#include "Files/Script/Object.h"
#include "Files/Script/Serialise.h"
#include "Files/Script/VarNames.h"
#include "Platform/MemoryManager.h"
#include "Files/Script/Args.h"
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
class SerialiseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Script_SetMainThread();
        Error_Init();
        Variable_GetOrAddSlot("__test__");    // errors are thrown
    }
    void TearDown() override
    {
        Object_ShutdownAll();
        ScratchArena_FreeAll();
        VarNames_Free();
        // The flag is global, so one left set by a test would silence the errors that later tests
        // expect to be thrown.
        g_Errors.suppressed = false;
    }
    // Returns the bytes used, not the capacity. The buffer starts at 16 bytes, so longer values
    // also exercise its growth.
    static std::vector<uint8_t> Write(const RValue& v)
    {
        CBuffer b(16, BUFFER_KIND_GROW, 1);
        RValue_Serialise(&v, &b);
        return std::vector<uint8_t>(b.Data(), b.Data() + b.Used());
    }
    // Starts from undefined, so that after a refusal the caller can check that no half-read value
    // came out. The buffer is gone on return, and strings and arrays in the result are the
    // caller's to free with ValueFree.
    static RValue Read(const std::vector<uint8_t>& bytes, bool* ok = nullptr)
    {
        CBuffer b(bytes.data(), (int)bytes.size());
        RValue v = RValue_Undefined();
        bool r = RValue_Deserialise(&v, &b);
        if (ok) *ok = r;
        return v;
    }
    static RValue RoundTrip(const RValue& v) { return Read(Write(v)); }
    // A fresh RValue is not initialised, so flags is cleared before the text is set. The caller
    // frees the result.
    static RValue Str(const char* t) { RValue v; v.flags = 0; RValue_InitString(&v, t); return v; }
};
}

TEST_F(SerialiseTest, ScalarsRoundTripExactly)
{
    const RValue values[] = {RValue_Number(-0.1), RValue_Number(NAN), RValue_Int32(-123456), RValue_Int64(-(1ll << 60)),
                             RValue_Ref(REFTAG_DS_MAP, 77), RValue_Bool(true), RValue_Bool(false), RValue_Ptr((void*)0x1234),
                             RValue_Undefined(), RValue_Null(), RValue_Unset()};
    for (const RValue& v : values) {
        RValue back = RoundTrip(v);
        EXPECT_EQ(back.kind, v.kind);
        // Compares the 8 payload bytes instead of the numbers, because NaN is never equal to
        // itself.
        EXPECT_EQ(std::memcmp(&back, &v, 8), 0) << RValue_KindName(&v);
    }
    // Kinds carried as their kind word only: back with the kind, no payload.
    for (uint32_t kind : {VALUE_VEC3, VALUE_VEC4, VALUE_VEC44, VALUE_ACCESSOR, VALUE_ITERATOR}) {
        RValue v = RValue_Undefined();
        v.kind = kind;
        // A non-zero payload that must not travel: if it were written, the value would come back
        // as 0x55 instead of 0.
        v.i64 = 0x55;
        RValue back = RoundTrip(v);
        EXPECT_EQ(back.kind, kind);
        EXPECT_EQ(back.i64, 0);
    }
    RValue s = Str("héllo");
    RValue back = RoundTrip(s);
    ASSERT_EQ(back.kind, VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&back), "héllo");
    ValueFree(&back);
    ValueFree(&s);
}

TEST_F(SerialiseTest, WireLayout)
{
    // kind u32, then by kind: f64 / string+NUL / s32 count / u64 / s32
    EXPECT_EQ(Write(RValue_Int32(5)), (std::vector<uint8_t>{7, 0, 0, 0, 5, 0, 0, 0}));
    RValue s = Str("ab");
    // A string carries no length; its NUL marks the end.
    EXPECT_EQ(Write(s), (std::vector<uint8_t>{1, 0, 0, 0, 'a', 'b', 0}));
    ValueFree(&s);
    RValue nullText = RValue_Undefined();
    nullText.kind = VALUE_STRING;
    nullText.str = nullptr;
    // A null text is written as the one-byte text 4, which keeps it apart from an empty string.
    EXPECT_EQ(Write(nullText), (std::vector<uint8_t>{1, 0, 0, 0, 4, 0}));
    RValue st = RValue_Undefined();
    st.kind = VALUE_OBJECT;
    // Only the kind word is written for a struct, so its object and members are not saved.
    st.obj = Struct_New();
    EXPECT_EQ(Write(st), (std::vector<uint8_t>{6, 0, 0, 0}));
    RValue highBits = RValue_Number(1);
    highBits.kind |= 0x1000000;
    EXPECT_EQ(Write(highBits).size(), 4u);    // a word with high bits carries nothing
}

TEST_F(SerialiseTest, NullTextComesBackAsByte4AndStructWithoutObject)
{
    RValue nullText = RValue_Undefined();
    nullText.kind = VALUE_STRING;
    nullText.str = nullptr;
    // The plain reader does not turn the marker back into null: a null text returns as a real
    // string holding byte 4. SaveReader::Text does translate it.
    RValue back = RoundTrip(nullText);
    EXPECT_STREQ(RValue_StringText(&back), "\x04");
    ValueFree(&back);
    RValue st = RValue_Undefined();
    st.kind = VALUE_OBJECT;
    st.obj = Struct_New();
    back = RoundTrip(st);
    EXPECT_EQ(back.kind, VALUE_OBJECT);
    EXPECT_EQ(back.obj, nullptr);
}

TEST_F(SerialiseTest, NestedArraysKeepShape)
{
    RValue inner;
    RValue_InitArray(&inner);
    RValue n = RValue_Number(2), s = Str("x");
    RValue_ArraySet(&inner, &n, nullptr, 0);
    RValue_ArraySet(&inner, &s, nullptr, 1);
    RValue outer;
    RValue_InitArray(&outer);
    RValue one = RValue_Number(1);
    RValue_ArraySet(&outer, &one, nullptr, 0);
    RValue_ArraySet(&outer, &inner, nullptr, 1);
    // With the flag set, the third element raises the capacity from 2 by half to 3. The copy read
    // back has a capacity equal to its length at both levels.
    outer.arr->flags |= ARRAY_FLAG_GROW;
    RValue big = RValue_Number(9);
    RValue_ArraySet(&outer, &big, nullptr, 2);  // capacity 3 (grown 1.5x from 2)
    RValue back = RoundTrip(outer);
    ASSERT_EQ(back.kind, VALUE_ARRAY);
    EXPECT_EQ(back.arr->length, 3);
    EXPECT_EQ(back.arr->capacity, 3);
    RValue* e1 = &back.arr->elements[1];
    ASSERT_EQ(e1->kind, VALUE_ARRAY);
    EXPECT_EQ(e1->arr->length, 2);
    EXPECT_EQ(e1->arr->capacity, 2);
    EXPECT_EQ(e1->arr->elements[0].real, 2);
    EXPECT_STREQ(RValue_StringText(&e1->arr->elements[1]), "x");
    // An array kind with a null pointer is written as an empty array and comes back with a real
    // array object of length 0.
    RValue empty = RValue_Undefined();
    empty.kind = VALUE_ARRAY;
    empty.arr = nullptr;
    RValue e = RoundTrip(empty);
    ASSERT_EQ(e.kind, VALUE_ARRAY);
    EXPECT_EQ(e.arr->length, 0);
    ValueFree(&s); ValueFree(&inner); ValueFree(&outer); ValueFree(&back); ValueFree(&e);
}

TEST_F(SerialiseTest, SelfContainingArrayIsRefusedNotLooped)
{
    RValue a;
    RValue_InitArray(&a);
    // Element 0 is the array itself, so a writer that followed elements without checking would
    // never finish.
    RValue_ArraySet(&a, &a, nullptr, 0);
    CBuffer b(16, BUFFER_KIND_GROW, 1);
    try { RValue_Serialise(&a, &b); FAIL(); } catch (const QVKVLException& e) {
        EXPECT_STREQ(e.Message(), "Unable to save value - array contains itself");
    }
    // With errors silenced the writer carries on and has to keep the stream well formed. The inner
    // reference reads back as an empty array, giving an array that holds one empty array.
    g_Errors.suppressed = true;
    CBuffer c(16, BUFFER_KIND_GROW, 1);
    RValue_Serialise(&a, &c);
    std::vector<uint8_t> bytes(c.Data(), c.Data() + c.Used());
    bool ok = false;
    RValue back = Read(bytes, &ok);          // still a readable stream
    EXPECT_TRUE(ok);
    EXPECT_EQ(back.arr->length, 1);
    EXPECT_EQ(back.arr->elements[0].arr->length, 0);
    ValueFree(&a);
}

TEST_F(SerialiseTest, TruncatedAndMalformedInputIsRefused)
{
    RValue outer;
    Array_CreateMixed(&outer, 3, 1.0, (const char*)nullptr, 0.0, "text", 3.0, (const char*)nullptr);
    const std::vector<uint8_t> good = Write(outer);
    ValueFree(&outer);
    g_Errors.suppressed = true;
    // Tries every proper prefix, from no bytes at all to one byte short. Cuts that fall between
    // elements must fail too, because the count still promises three.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        std::vector<uint8_t> part(good.begin(), good.begin() + cut);
        bool ok = true;
        RValue v = Read(part, &ok);
        EXPECT_FALSE(ok) << cut;
        EXPECT_EQ(v.kind, VALUE_UNDEFINED) << cut;
    }
    // In the third row the count is 3, and three kind words alone need 12 bytes where 4 are left.
    // Counts have to be checked against the remaining data before memory is taken for them.
    const std::vector<std::vector<uint8_t>> bad = {
        {2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F},           // huge count, nothing behind
        {2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},           // negative count
        {2, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0},           // count beyond what is left
        {1, 0, 0, 0, 'a', 'b'},                         // string without its NUL
        {0, 0, 0, 0, 1, 2, 3},                          // number cut short
    };
    for (const auto& bytes : bad) {
        bool ok = true;
        RValue v = Read(bytes, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(v.kind, VALUE_UNDEFINED);
    }
    g_Errors.suppressed = false;
    // The same data with errors enabled must throw instead of just returning false.
    try { Read(bad[0]); FAIL(); } catch (const QVKVLException& e) {
        EXPECT_STREQ(e.Message(), "Unable to read value - buffer data malformed or truncated");
    }
}

TEST_F(SerialiseTest, DeepNestingIsRefused)
{
    std::vector<uint8_t> bytes;
    // Each 8 bytes open an array of one element, so the counts are all plausible and only the
    // depth of 100000 is not. A reader that recursed without a limit would run out of stack.
    for (int i = 0; i < 100000; ++i) bytes.insert(bytes.end(), {2, 0, 0, 0, 1, 0, 0, 0});
    bytes.insert(bytes.end(), {5, 0, 0, 0});
    g_Errors.suppressed = true;
    bool ok = true;
    Read(bytes, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(SerialiseTest, PointerReadFromDataNeverOwns)
{
    std::vector<uint8_t> bytes = {3, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0};
    CBuffer b(bytes.data(), (int)bytes.size());
    RValue v = RValue_Undefined();
    // Set beforehand to show that reading clears the flag instead of leaving it as it was. An
    // owned pointer made from file data would be deleted on release.
    v.flags = VALUE_FLAG_OWNED;
    ASSERT_TRUE(RValue_Deserialise(&v, &b));
    EXPECT_EQ(v.kind, VALUE_PTR);
    EXPECT_EQ((uintptr_t)v.ptr, 0x12345678u);
    EXPECT_EQ(v.flags & VALUE_FLAG_OWNED, 0u);
    ValueRelease(&v);                         // must not delete 0x12345678
}

// A saved game's value records come from another process: a pointer means
// nothing there and comes back null; objects and kind words above 15 carry
// nothing and come back undefined, so that they never replace a value.
TEST_F(SerialiseTest, SavedValueRecordsCarryNoAddressOrObject)
{
    // carriesNothing is the second result of SaveReader::Value. It separates a record to be
    // skipped from a real value, which the kind alone cannot do for undefined.
    const struct {
        std::vector<uint8_t> bytes;
        int kind;
        bool carriesNothing;
    } kCases[] = {
        {{3, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}, VALUE_PTR, false},
        {{6, 0, 0, 0}, VALUE_UNDEFINED, true},
        {{16, 0, 0, 0}, VALUE_UNDEFINED, true},
        {{0xFF, 0xFF, 0xFF, 0x7F}, VALUE_UNDEFINED, true},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x45, 0x40}, VALUE_NUMBER, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(int(c.bytes[0]));
        CBuffer b(c.bytes.data(), int(c.bytes.size()));
        SaveReader in(&b);
        RValue v = RValue_Undefined();
        bool nothing = false;
        // Records that carry nothing are still read successfully; only the flag differs. The
        // number row holds the double 0x4045000000000000, which is 42.
        ASSERT_TRUE(in.Value(&v, &nothing));
        EXPECT_EQ(int(v.kind), c.kind);
        EXPECT_EQ(nothing, c.carriesNothing);
        if (v.kind == VALUE_PTR) { EXPECT_EQ(v.ptr, nullptr); }
        if (v.kind == VALUE_NUMBER) { EXPECT_EQ(v.real, 42.0); }
        ValueRelease(&v);
    }
}

// Texts and counts of a saved game: the one-byte text 4 is no text, a text
// without its NUL fails, and a count is refused when negative or larger than
// the rest of the data can hold.
TEST_F(SerialiseTest, SavedTextsAndCountsAreChecked)
{
    const std::vector<uint8_t> texts = {'a', 'b', 0, 4, 0, 'c', 'd'};
    CBuffer t(texts.data(), int(texts.size()));
    SaveReader in(&t);
    char* ab = in.Text();
    ASSERT_NE(ab, nullptr);
    EXPECT_STREQ(ab, "ab");
    // Text hands out a heap copy that the caller has to free.
    MemMgr_Free(ab);
    // The marker text and the cut-off text both give null, so Ok() is what tells an absent text
    // from a failure. Here it stays true, and after "cd" without a NUL it turns false.
    EXPECT_EQ(in.Text(), nullptr);
    EXPECT_TRUE(in.Ok());
    EXPECT_EQ(in.Text(), nullptr);
    EXPECT_FALSE(in.Ok());

    // 16 bytes follow each count, and count times minBytes may use all of them: 2 * 8 = 16 passes,
    // while 3 * 8 = 24 is refused.
    const struct {
        int32_t count;
        int minBytes;
        bool ok;
    } kCounts[] = {{0, 8, true}, {2, 8, true}, {3, 8, false}, {-1, 1, false}, {0x7FFFFFFF, 1, false}, {16, 1, true}};
    for (const auto& c : kCounts) {
        SCOPED_TRACE(c.count);
        std::vector<uint8_t> bytes(4 + 16, 0);
        std::memcpy(bytes.data(), &c.count, 4);
        CBuffer b(bytes.data(), int(bytes.size()));
        SaveReader counts(&b);
        const int32_t got = counts.Count(c.minBytes);
        EXPECT_EQ(counts.Ok(), c.ok);
        // The returned number is checked only for accepted counts.
        if (c.ok) { EXPECT_EQ(got, c.count); }
    }
}
