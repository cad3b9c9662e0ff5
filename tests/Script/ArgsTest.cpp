/*
 * Checks how script function arguments are read: each accessor takes the argument array and an
 * index and either converts the value or raises an error. The fixture registers one function and
 * makes it current, because the error texts begin with the current function's name. It also
 * installs a hook that gives instances an id. When errors are suppressed the accessors return
 * neutral values instead, and the last test covers the scratch memory for temporary texts.
 */
#include "ValueFixture.h"
#include "Files/Script/VariableAccess.h"
#include "Files/Script/Method.h"
#include <cmath>
#include <functional>
#include <string>

namespace {
// One fixed id for whatever object is passed, so a result of 100042 shows that an accessor went
// through the hook.
int32_t InstanceId(const CScriptObject*) { return 100042; }

class ArgsTest : public ValueTest {
protected:
    void SetUp() override
    {
        ValueTest::SetUp();
        // The current hooks are read, one is changed and the whole set is written back, so the
        // others keep their values.
        VariableWorldHooks hooks = VariableAccess_WorldHooks();
        hooks.instanceIdOf = InstanceId;
        VariableAccess_SetWorldHooks(&hooks);
        Function_Add("test_fn", nullptr, -1);
        // The function just added must be entry 0, which relies on the table being empty after the
        // base set-up.
        g_CurrentFunction = &g_Functions[0];
    }
    void TearDown() override
    {
        VariableWorldHooks hooks = VariableAccess_WorldHooks();
        hooks.instanceIdOf = nullptr;
        VariableAccess_SetWorldHooks(&hooks);
        ValueTest::TearDown();
    }
    RValue Instance()
    {
        // Built by hand: an undefined value turned into an object value that points to a newly
        // allocated instance.
        RValue v = RValue_Undefined();
        v.kind = VALUE_OBJECT;
        v.obj = CScriptObject::Alloc(0, VALUE_UNSET, OBJKIND_INSTANCE);
        return v;
    }
};
}

// Conversions drop what doesn't fit: 4294967297 is 2^32 + 1, so 32 bits keep 1 while 64 bits keep
// it whole, and -1.5 is cut towards zero to -1. As unsigned, -1 becomes 0xFFFFFFFF. \"12abc\"
// starts with a digit, so it reaches the parser and raises no error: it reads as NaN, or 0 as an
// integer.
TEST_F(ArgsTest, NumericAccessorsConvertByKind)
{
    RValue args[] = {RValue_Number(4294967297.0), RValue_Number(-1.5), Str("12"), Str("12abc"), RValue_Int64(-5),
                     RValue_Ref(REFTAG_DS_MAP, 9), RValue_Bool(true), Str("0x10"), RValue_Number(-1)};
    EXPECT_EQ(Arg_GetInt32(args, 0), 1);
    EXPECT_EQ(Arg_GetInt32(args, 1), -1);
    EXPECT_EQ(Arg_GetInt32(args, 2), 12);
    EXPECT_EQ(Arg_GetInt32(args, 3), 0);          // the number parser gives NaN for it
    EXPECT_EQ(Arg_GetInt32(args, 4), -5);
    EXPECT_EQ(Arg_GetInt32(args, 5), 9);
    EXPECT_EQ(Arg_GetInt32(args, 6), 1);
    EXPECT_EQ(Arg_GetInt32(args, 7), 16);
    EXPECT_EQ(Arg_GetUInt32(args, 8), 0xFFFFFFFFu);
    EXPECT_EQ(Arg_GetUInt32(args, 1), 0xFFFFFFFFu);
    EXPECT_EQ(Arg_GetInt64(args, 0), 4294967297ll);
    EXPECT_EQ(Arg_GetInt64(args, 5), 9);
    EXPECT_EQ(Arg_GetReal(args, 2), 12.0);
    EXPECT_EQ(Arg_GetReal(args, 5), 9.0);
    EXPECT_EQ(Arg_GetReal(args, 4), -5.0);
    EXPECT_TRUE(std::isnan(Arg_GetReal(args, 3)));
    EXPECT_EQ(Arg_GetFloat(args, 1), -1.5f);
    EXPECT_EQ(Arg_GetPtrOrInt(args, 1), -1);
    EXPECT_EQ(Arg_GetPtrOrInt(args, 5), 9);
    for (RValue& a : args) ValueFree(&a);
}

TEST_F(ArgsTest, InstancesGiveTheirIdExceptToGetReal)
{
    RValue args[] = {Instance()};
    EXPECT_EQ(Arg_GetInt32(args, 0), 100042);
    EXPECT_EQ(Arg_GetFloat(args, 0), 100042.0f);
    EXPECT_EQ(Arg_GetInt64(args, 0), 100042);
    // The real accessor doesn't ask for the id, and its message calls the instance a struct.
    EXPECT_EQ(Thrown([&] { Arg_GetReal(args, 0); }), "test_fn argument 1 incorrect type (struct) expecting a Number (QVGR)");
    EXPECT_EQ(Thrown([&] { Arg_GetStruct(args, 0); }), "test_fn argument 1 cannot be an instance");
}

// What counts is how the string begins. The float accessor takes a minus followed by a digit,
// which the real accessor refuses; a space, a plus, a point or an empty string is refused by the
// integer accessor.
TEST_F(ArgsTest, MinusDigitStringsOnlyForFloat)
{
    RValue args[] = {Str("-3"), Str(" 3"), Str(""), Str("+3"), Str(".5")};
    EXPECT_EQ(Arg_GetFloat(args, 0), -3.0f);
    EXPECT_EQ(Thrown([&] { Arg_GetReal(args, 0); }), "test_fn argument 1 incorrect type (string) expecting a Number (QVGR)");
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(Thrown([&] { Arg_GetInt32(args, i); }),
                  "test_fn argument " + std::to_string(i + 1) + " incorrect type (string) expecting a Number (QVGI32)");
    for (RValue& a : args) ValueFree(&a);
}

TEST_F(ArgsTest, TypeErrorTexts)
{
    RValue arr;
    RValue_InitArray(&arr);
    RValue args[] = {RValue_Undefined(), arr, RValue_Number(1), RValue_Ptr(nullptr)};
    // The calls are stored as functions so that each runs inside Thrown. Most texts count
    // arguments from 1, but the array and callable accessors print the index itself: index 2 is
    // \"argument 2\" there and \"argument 3\" elsewhere.
    const struct { std::function<void()> f; const char* text; } table[] = {
        {[&] { Arg_GetReal(args, 0); }, "test_fn argument 1 incorrect type (undefined) expecting a Number (QVGR)"},
        {[&] { Arg_GetFloat(args, 1); }, "test_fn argument 2 incorrect type (array) expecting a Number (QVGF)"},
        {[&] { Arg_GetInt32(args, 0); }, "test_fn argument 1 incorrect type (undefined) expecting a Number (QVGI32)"},
        {[&] { Arg_GetUInt32(args, 0); }, "test_fn argument 1 incorrect type (undefined) expecting a Number (QVGU32)"},
        {[&] { Arg_GetInt64(args, 1); }, "test_fn argument 2 incorrect type (array) expecting a Number"},
        {[&] { Arg_GetPtrOrInt(args, 0); }, "test_fn argument 1 incorrect type (undefined) expecting a Number or Pointer"},
        {[&] { Arg_GetPointer(args, 2); }, "test_fn argument 3 incorrect type (number) expecting a Pointer"},
        {[&] { Arg_GetBool(args, 1); }, "test_fn argument 2 incorrect type (array) expecting a Boolean (QVGB)"},
        {[&] { Arg_GetStruct(args, 2); }, "test_fn argument 3 incorrect type (number) needs to be a struct"},
        {[&] { Arg_GetArray(args, 2); }, "test_fn :: argument 2 is not an array"},
        {[&] { Arg_GetArray(args, 0); }, "test_fn :: argument 0 is not an array"},
        {[&] { Arg_GetCallable(args, 2, nullptr, nullptr); }, "test_fn :: argument 2 is neither a method or a function"},
    };
    for (const auto& row : table) EXPECT_EQ(Thrown(row.f), row.text);
    arr.arr->flags |= ARRAY_FLAG_IMMUTABLE;
    args[1] = arr;
    // The immutable flag matters only when the caller asks for an array it may change; with false
    // the same array is returned.
    EXPECT_EQ(Thrown([&] { Arg_GetArray(args, 1, true); }), "test_fn :: argument 1 cannot be an immutable array");
    EXPECT_EQ(Arg_GetArray(args, 1, false), arr.arr);
    RValue unset[] = {RValue_Unset()};
    EXPECT_EQ(Thrown([&] { Arg_GetString(unset, 0); }), "test_fn argument 1 incorrect type (unknown) expecting a String (QVGS)");

    // Without a current function the text falls back to a fixed name.
    g_CurrentFunction = nullptr;
    EXPECT_EQ(Thrown([&] { Arg_GetReal(args, 0); }), "Unknown Function argument 1 incorrect type (undefined) expecting a Number (QVGR)");

    // Suppressed: neutral values.
    g_Errors.suppressed = true;
    // Suppressed errors don't throw, so callers go on with these values; the raised flag is what
    // still tells that something went wrong.
    EXPECT_EQ(Arg_GetReal(args, 0), 0.0);
    EXPECT_EQ(Arg_GetPtrOrInt(args, 0), -1);
    EXPECT_STREQ(Arg_GetString(unset, 0), "");
    EXPECT_EQ(Arg_GetStruct(args, 2), nullptr);
    EXPECT_TRUE(g_Errors.raised);
    ValueFree(&arr);
}

TEST_F(ArgsTest, BoolAccessor)
{
    RValue s = RValue_Undefined();
    s.kind = VALUE_OBJECT;
    s.obj = Struct_New();
    RValue args[] = {RValue_Number(0.5), RValue_Bool(true), s, RValue_Number(NAN), RValue_Undefined(), RValue_Int64(0), RValue_Ref(1, 1)};
    // A number is true only above 0.5, so 0.5 itself is false.
    EXPECT_FALSE(Arg_GetBool(args, 0));
    EXPECT_TRUE(Arg_GetBool(args, 1));
    EXPECT_TRUE(Arg_GetBool(args, 2));
    EXPECT_FALSE(Arg_GetBool(args, 3));     // a NaN number is not > 0.5
    // Only the kind changes and the NaN stays in place, which shows that the two kinds use
    // different tests.
    args[3].kind = VALUE_BOOL;
    EXPECT_TRUE(Arg_GetBool(args, 3));      // a NaN bool is not 0.0
    EXPECT_FALSE(Arg_GetBool(args, 4));
    EXPECT_FALSE(Arg_GetBool(args, 5));
    EXPECT_TRUE(Arg_GetBool(args, 6));
}

TEST_F(ArgsTest, StringAccessorConvertsIntoScratch)
{
    RValue arr;
    Array_CreateNumbers(&arr, 2, 1.0, 2.5);
    RValue args[] = {RValue_Number(3), RValue_Number(2.5), arr, Str("plain"), RValue_Undefined(), RValue_Ref(REFTAG_DS_MAP, 3)};
    // Whole numbers are written without decimals and others with two, also inside arrays.
    EXPECT_STREQ(Arg_GetString(args, 0), "3");
    EXPECT_STREQ(Arg_GetString(args, 1), "2.50");
    EXPECT_STREQ(Arg_GetString(args, 2), "[ 1,2.50 ]");
    // Compares the pointers, not the characters: the caller gets the string's own text, which
    // lives no longer than the value.
    EXPECT_EQ(Arg_GetString(args, 3), RValue_StringText(&args[3]));   // no copy for strings
    EXPECT_STREQ(Arg_GetString(args, 4), "undefined");
    EXPECT_STREQ(Arg_GetString(args, 5), "ref ds_map 3");
    RValue nullText = RValue_Undefined();
    nullText.kind = VALUE_STRING;
    nullText.str = nullptr;
    EXPECT_STREQ(Arg_GetString(&nullText, 0), "");
    ValueFree(&args[3]);
    ValueFree(&arr);
}

TEST_F(ArgsTest, ReferenceIndexAccessors)
{
    RValue args[] = {RValue_Ref(REFTAG_DS_LIST, 4), RValue_Ref(REFTAG_DS_MAP, 4), RValue_Number(6), RValue_Undefined()};
    EXPECT_EQ(Thrown([&] { Arg_GetRefIndex(args, 0, REFTAG_DS_MAP); }),
              "test_fn argument 1 incorrect type (ds_list) expecting a ds_map");
    EXPECT_EQ(Thrown([&] { Arg_GetRefIndex(args, 3, REFTAG_DS_MAP); }),
              "test_fn argument 4 incorrect type (undefined) expecting a ds_map");
    // With the last argument true a wrong kind gives -1 instead of an error.
    EXPECT_EQ(Arg_GetRefIndex(args, 0, REFTAG_DS_MAP, true), -1);
    EXPECT_EQ(Arg_GetRefIndex(args, 1, REFTAG_DS_MAP), 4);
    // A plain number carries no tag and is accepted as an index.
    EXPECT_EQ(Arg_GetRefIndex(args, 2, REFTAG_DS_MAP), 6);
    EXPECT_EQ(Arg_GetRefIndexChecked(args, 1, REFTAG_DS_MAP, 5), 4);
    EXPECT_EQ(Thrown([&] { Arg_GetRefIndexChecked(args, 2, REFTAG_DS_MAP, 5); }),
              "test_fn argument 3 invalid reference to (ds_map) - requested 6 max is 5");
    void* table[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    // Index 4 is within the limit of 5, but its table entry is null, so it is refused with the
    // same text as an index out of range.
    EXPECT_EQ(Thrown([&] { Arg_GetRefIndexChecked(args, 1, REFTAG_DS_MAP, 5, table); }),
              "test_fn argument 2 invalid reference to (ds_map) - requested 4 max is 5");
    // Here the last argument lets the index through even though 6 is past the limit, unlike in the
    // unchecked accessor, where it gives -1.
    EXPECT_EQ(Arg_GetRefIndexChecked(args, 2, REFTAG_DS_MAP, 5, nullptr, true), 6);
    // A suppressed error never hands on the bad index.
    g_Errors.suppressed = true;
    EXPECT_EQ(Arg_GetRefIndexChecked(args, 2, REFTAG_DS_MAP, 5), -1);
}

TEST_F(ArgsTest, CallableAccessor)
{
    RValue method;
    RValue_NewMethod(&method);
    RValue args[] = {method, RValue_Number(0), RValue_Number(77), RValue_Ref(REFTAG_SCRIPT, 0)};
    // A value that is already a method is returned as it is, as a pointer into the argument array.
    EXPECT_EQ(Arg_GetCallable(args, 0, nullptr, nullptr), &args[0]);
    RValue* made = Arg_GetCallable(args, 1, nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(RValue_IsMethod(made));
    // A function index becomes an unbound method of that function (the
    // method built-in's).
    const auto* m = static_cast<const CScriptMethod*>(made->obj);
    EXPECT_EQ(m->m_functionIndex, 0);
    EXPECT_EQ(Method_BoundSelf(m), nullptr);
    // No function has index 77, so the number can't be turned into a method.
    EXPECT_EQ(Thrown([&] { Arg_GetCallable(args, 2, nullptr, nullptr); }), "test_fn :: argument 2 is neither a method or a function");
    EXPECT_NE(Arg_GetCallable(args, 3, nullptr, nullptr), nullptr);
}

TEST_F(ArgsTest, ScratchArenaGrowsAndKeepsEarlierTexts)
{
    char* first = ScratchArena_Alloc(10);
    std::strcpy(first, "keep me");
    // 500000 bytes in all make the arena grow. It must add memory without moving what it has
    // handed out, or the first pointer would dangle.
    for (int i = 0; i < 100; ++i) ASSERT_NE(ScratchArena_Alloc(5000), nullptr);
    EXPECT_STREQ(first, "keep me");
    // The blocks before it were 10 and 5000 bytes, neither a multiple of 16, so the alignment has
    // to come from the arena.
    EXPECT_EQ((uintptr_t)ScratchArena_Alloc(16) % 16, 0u);
    ScratchArena_FreeAll();
}
