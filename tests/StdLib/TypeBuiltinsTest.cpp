// Type tests, typeof, instanceof and method values through the built-in
// table: a kind-by-test table, the method cache and bound methods, the
// ranges of method_call and the constructor names of is_instanceof.
#include "BuiltinFixture.h"

#include "Files/Script/Method.h"
#include "Files/StdLib/DataStructures.h"
#include "Files/StdLib/Json.h"
#include "Files/StdLib/StringFormat.h"
#include "Files/StdLib/TypeBuiltins.h"

#include <cmath>
#include <string>
#include <vector>

namespace type_builtins_test {
namespace {

// Builds struct values by hand and looks up built-in function numbers by name, so the tests need
// no compiled scripts.
class TypeBuiltins : public BuiltinTest {
protected:
    void SetUp() override
    {
        BuiltinTest::SetUp();
    }
    // A null className or prototype leaves that field as Struct_New set it, so a test overrides
    // only what it depends on.
    RValue Struct(const char* className = nullptr, CScriptObject* prototype = nullptr)
    {
        CScriptObject* o = Struct_New();
        if (className) o->m_className = className;
        if (prototype) o->m_prototype = prototype;
        RValue v;
        v.obj = o;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        return v;
    }
    // An unknown name is recorded as a failure but does not end the test, because a fatal
    // assertion needs a function that returns void.
    int Index(const char* name)
    {
        int i = -1;
        EXPECT_TRUE(Function_FindIndex(name, &i)) << name;
        return i;
    }
};

TEST_F(TypeBuiltins, KindsAgainstEveryTest)
{
    // The order here fixes the meaning of each letter in the truths strings below, so a test added
    // or moved here changes every row. For N(5), letters 0, 8 and 12 are set: is_real, is_numeric
    // and is_callable.
    const char* tests[] = {"is_real", "is_string", "is_array", "is_ptr", "is_undefined", "is_int32", "is_int64",
                           "is_bool", "is_numeric", "is_handle", "is_struct", "is_method", "is_callable"};
    RValue ptr;
    ptr.ptr = &ptr;
    ptr.flags = 0;
    ptr.kind = VALUE_PTR;
    RValue method = Call("method", {RValue_Undefined(), N(Index("array_length"))});
    struct Row {
        RValue value;
        const char* typeName;
        std::string truths;   // one letter per test above: 1 true, 0 false
    };
    // The sign decides callability for numbers: 5, int32 3 and true (as 1) name a built-in, while
    // -7 and int64 -3 do not. A method also answers is_struct, and a map reference is numeric as
    // well as a handle.
    const std::vector<Row> rows{
        {N(5), "number", "1000000010001"},   // a number naming a built-in is callable
        {N(-7), "number", "1000000010000"},
        {S("5"), "string", "0100000000000"},
        {A({}), "array", "0010000000000"},
        {ptr, "ptr", "0001000000000"},
        {RValue_Undefined(), "undefined", "0000100000000"},
        {RValue_Int32(3), "int32", "0000010010001"},
        {RValue_Int64(-3), "int64", "0000001010000"},
        {B(true), "bool", "0000000110001"},
        {RValue_Ref(REFTAG_DS_MAP, 1), "ref", "0000000011000"},
        {Struct(), "struct", "0000000000100"},
        {method, "method", "0000000000111"},
    };
    for (const Row& r : rows) {
        std::string got;
        // The answers are gathered into one string so that a mismatch shows the whole row at once.
        for (const char* t : tests) got += Call(t, {r.value}).real != 0 ? '1' : '0';
        EXPECT_EQ(got, r.truths) << r.typeName;
        EXPECT_EQ(Text(Call("typeof", {r.value})), r.typeName);
    }
    RValue unset;
    unset.kind = VALUE_UNSET;
    unset.flags = 0;
    unset.i64 = 0;
    EXPECT_EQ(Error("typeof", {unset}), "typeof : argument is unset");
    // A kind word with high bits set is no plain kind to the word tests.
    RValue marked = N(1);
    // is_numeric still answers true below, so it looks past the added bit that makes is_real
    // answer false.
    marked.kind |= 0x1000000;
    EXPECT_EQ(Call("is_real", {marked}).real, 0.0);
    EXPECT_EQ(Call("is_numeric", {marked}).real, 1.0);
}

TEST_F(TypeBuiltins, NanAndInfinity)
{
    struct Row {
        RValue value;
        bool nan, inf;
    };
    RValue ptr;
    ptr.ptr = nullptr;
    ptr.flags = 0;
    ptr.kind = VALUE_PTR;
    // Text is judged by whether it reads as a number: "12" does, "abc" and the empty string do
    // not. A null pointer is not NaN, while an array and undefined are.
    const std::vector<Row> rows{
        {S("abc"), true, false}, {S("12"), false, false}, {S(""), true, false},  {A({}), true, false},
        {RValue_Undefined(), true, false}, {ptr, false, false},   {N(NAN), true, false}, {N(-INFINITY), false, true},
        {N(INFINITY), false, true}, {N(1e300), false, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Call("is_nan", {r.value}).real != 0, r.nan) << Show(r.value);
        EXPECT_EQ(Call("is_infinity", {r.value}).real != 0, r.inf) << Show(r.value);
    }
    // Kinds that have no numeric value must be answered, not refused with an error.
    EXPECT_FALSE(g_Errors.raised);
}

TEST_F(TypeBuiltins, MethodsAreCachedUnboundAndNewWhenBound)
{
    // This is the function number of string_join, not a length. The built-in chosen must not share
    // its handler with a later entry, since method_get_index is expected below to give this same
    // number back.
    const int length = Index("string_join");
    RValue a = Call("method", {RValue_Undefined(), N(length)});
    RValue b = Call("method", {RValue_Undefined(), N(length)});
    EXPECT_EQ(a.obj, b.obj);
    RValue s = Struct();
    RValue c = Call("method", {s, N(length)});
    RValue d = Call("method", {s, N(length)});
    // The same struct and function number still give two objects, so bound methods cannot be
    // compared by identity.
    EXPECT_NE(c.obj, d.obj);
    RValue self = Call("method_get_self", {c});
    EXPECT_EQ(self.obj, s.obj);
    EXPECT_EQ(Call("method_get_self", {a}).Kind(), VALUE_UNDEFINED);
    // A built-in's function value is given back as it is, unbound.
    RValue same = Call("method", {s, a});
    EXPECT_EQ(same.obj, a.obj);
    // id -16 leaves the method unbound; an unknown id is an error.
    EXPECT_EQ(Call("method", {N(-16), N(length)}).obj, a.obj);
    EXPECT_EQ(Error("method", {N(123456), N(length)}), "Unable to find instance for id 123456");
    // A function number that names nothing gives undefined, unlike the unknown instance id above,
    // which is an error.
    EXPECT_EQ(Call("method", {RValue_Undefined(), N(-1)}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Call("method", {RValue_Undefined(), N(0x1000000 | 0xFFFFF0)}).Kind(), VALUE_UNDEFINED);
    RValue index = Call("method_get_index", {c});
    // Fatal, because the tag and index read next mean something only for a reference.
    ASSERT_EQ(index.Kind(), VALUE_REF);
    EXPECT_EQ(RValue_RefTag(&index), REFTAG_SCRIPT);
    EXPECT_EQ(RValue_RefIndex(&index), length);
    // Shared handlers answer the last entry registered with them.
    RValue shared = Call("method_get_index", {Call("method", {RValue_Undefined(), N(Index("array_length"))})});
    EXPECT_EQ(RValue_RefIndex(&shared), Index("array_length_1d"));
    // A number gives undefined here even though is_callable accepts 3; an array is an error.
    EXPECT_EQ(Call("method_get_index", {N(3)}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Error("method_get_index", {A({})}), "unhandled type for JS_IsCallable 2");
}

TEST_F(TypeBuiltins, MethodCallRanges)
{
    // string_concat joins its arguments, so the resulting text shows which elements were passed
    // and in what order.
    RValue concat = Call("method", {RValue_Undefined(), N(Index("string_concat"))});
    RValue three = A({S("1"), S("2"), S("3")});
    struct Row {
        std::vector<RValue> range;
        const char* text;
    };
    // A range is an offset and then a count. A negative offset counts from the end and a negative
    // count walks backwards: {-1, -2} starts at index 2 and takes "3", then "2". Counts that run
    // past either end are cut off there, so {-10, -5} starts at index 0 and can take only "1".
    const std::vector<Row> rows{
        {{}, "123"},
        {{N(1)}, "23"},
        {{N(-1), N(-2)}, "32"},
        {{N(-10)}, "123"},           // an offset before the first element starts there
        {{N(-10), N(-5)}, "1"},
        {{N(2), N(-2147483647)}, "321"},
        {{N(1), N(1)}, "2"},
        {{N(0), N(2147483647)}, "123"},
    };
    for (const Row& r : rows) {
        std::vector<RValue> args{concat, three};
        args.insert(args.end(), r.range.begin(), r.range.end());
        EXPECT_EQ(Text(CallV("method_call", args)), r.text) << r.range.size();
    }
    // The message comes from string_concat itself: an empty selection still calls the method, with
    // no arguments.
    EXPECT_EQ(Error("method_call", {concat, A({}), N(3)}), "string_concat :: needs at least 1 argument to operate on");
    EXPECT_EQ(Error("method_call", {}), "method_call : wrong number of arguments");
    EXPECT_EQ(Error("method_call", {concat, N(1)}), "method_call : argument 1 must be an array");
}

TEST_F(TypeBuiltins, InstanceofNamesAndConstructorChains)
{
    // The names sit on the prototypes, and the nearest one wins: boss reaches Boss before Enemy.
    // The "kvl_Script_" prefix is dropped from the answer.
    RValue parent = Struct("kvl_Script_Enemy");
    RValue child = Struct("kvl_Script_Boss", parent.obj);
    RValue boss = Struct(nullptr, child.obj);
    RValue enemy = Struct(nullptr, parent.obj);
    RValue literal = Struct(nullptr, Struct("___struct___12").obj);
    EXPECT_EQ(Text(Call("instanceof", {enemy})), "Enemy");
    EXPECT_EQ(Text(Call("instanceof", {boss})), "Boss");
    EXPECT_EQ(Text(Call("instanceof", {literal})), "struct");
    RValue bare;
    // Allocated directly, with both fields cleared, so that there is no prototype and no name to
    // find.
    bare.obj = CScriptObject::Alloc();
    bare.obj->m_prototype = nullptr;
    bare.obj->m_className = nullptr;
    bare.flags = 0;
    bare.kind = VALUE_OBJECT;
    EXPECT_EQ(Text(Call("instanceof", {bare})), "<unknown>");
    EXPECT_EQ(Call("instanceof", {N(1)}).Kind(), VALUE_UNDEFINED);
    RValue method = Call("method", {RValue_Undefined(), N(Index("array_length"))});
    EXPECT_EQ(Text(Call("instanceof", {method})), "function");
    // A lone N(1) gives undefined above, so the argument count is checked before the kind.
    EXPECT_EQ(Error("instanceof", {N(1), N(2)}), "too many arguments to instanceof");

    // Constructors named through built-in indices: a prototype of that name
    // anywhere above the struct (but not the struct itself) answers true.
    RValue named = Struct(nullptr, Struct("array_length", Struct("array_push").obj).obj);
    EXPECT_EQ(Call("is_instanceof", {named, N(Index("array_length"))}).real, 1.0);
    EXPECT_EQ(Call("is_instanceof", {named, N(Index("array_push"))}).real, 1.0);
    EXPECT_EQ(Call("is_instanceof", {named, N(Index("array_pop"))}).real, 0.0);
    EXPECT_EQ(Call("is_instanceof", {Struct("array_length"), N(Index("array_length"))}).real, 0.0);
    EXPECT_EQ(Call("is_instanceof", {named, N(-1)}).real, 0.0);
    EXPECT_EQ(Call("is_instanceof", {N(3), N(Index("array_length"))}).real, 0.0);
}

// Each family by its rule: pools, registered counts (none registered counts
// 0, and a count has no lower bound), the instance id range, and every tag
// without a rule taken as valid.
TEST_F(TypeBuiltins, ReferenceValidityByFamily)
{
    // An empty map is enough, as only its index matters. The same index is refused as a list
    // because each pool is looked up separately.
    const int map = DsMap_CreateFromPairs(0);
    Reference_SetCounter(REFTAG_INSTANCE, [] { return 100005; });
    Reference_SetCounter(REFTAG_BUFFER, [] { return 2; });
    struct Row {
        int tag, index;
        bool valid;
    };
    // The instance counter is an inclusive upper bound, so 100005 passes and 100006 fails; a
    // buffer count is exclusive, so with 2 registered index 1 passes and 2 fails. With no count
    // registered, surface 0 fails but -1 passes, being below 0.
    const std::vector<Row> rows{
        {REFTAG_DS_MAP, map, true},          {REFTAG_DS_MAP, map + 1, false},     {REFTAG_DS_MAP, -1, false},
        {REFTAG_DS_LIST, map, false},        {REFTAG_INSTANCE, -4, true},         {REFTAG_INSTANCE, 99999, false},
        {REFTAG_INSTANCE, 100000, true},     {REFTAG_INSTANCE, 100005, true},     {REFTAG_INSTANCE, 100006, false},
        {REFTAG_INSTANCE, -1, false},        {REFTAG_BUFFER, 1, true},            {REFTAG_BUFFER, 2, false},
        {REFTAG_BUFFER, -1, true},           {REFTAG_SURFACE, 0, false},          {REFTAG_SURFACE, -1, true},
        {REFTAG_VERTEX_BUFFER, 0, false},    {REFTAG_PARTICLE_TYPE, 0, false},    {REFTAG_DBGREF, 0, false},
        {REFTAG_TIME_SOURCE, 0, false},      {REFTAG_LAYER, 12345, true},         {REFTAG_PARTICLE_EMITTER, 7, true},
        {REFTAG_FLEXPANEL, -9, true},        {0x4000040, 1, true},                {0x3000000, 1, true},
        {REFTAG_SPRITE, 0, false},
    };
    for (const Row& r : rows) EXPECT_EQ(Reference_IsValid(r.tag, r.index), r.valid) << std::hex << r.tag << std::dec << " " << r.index;
    // The counters are shared beyond this test, so they are cleared here; the checks that follow
    // show that both families then fall back to a count of 0.
    Reference_SetCounter(REFTAG_INSTANCE, nullptr);
    Reference_SetCounter(REFTAG_BUFFER, nullptr);
    EXPECT_FALSE(Reference_IsValid(REFTAG_INSTANCE, 100000));
    EXPECT_FALSE(Reference_IsValid(REFTAG_BUFFER, 0));
}

} // namespace
} // namespace type_builtins_test
