// The higher-order array built-ins called from assembled script code with
// script functions as callbacks: the whole road from the call instruction
// through the built-in back into the interpreter and out again.
#include "tests/Script/VMFixture.h"

#include "Files/StdLib/ArrayBuiltins.h"
#include "Files/StdLib/StdLib.h"

namespace {

class ArrayScript : public VMTest {
protected:
    void SetUp() override
    {
        VMTest::SetUp();
        Math_InitFunctions();
    }
    // Runs an entry and gives the numbers of the array it returns ("error:
    // <message>" elements are not numbers: an empty list then).
    std::vector<double> RunArray(LoadedProgram* p, const std::string& entry, std::vector<RValue> args)
    {
        std::vector<double> out;
        RValue result = RValue_Undefined();
        try {
            VM_Execute(p->Find(entry), nullptr, nullptr, &result, nullptr, (int)args.size(), args.data());
        } catch (const QVKVLException& e) {
            ADD_FAILURE() << (e.Message() ? e.Message() : "<no message>");
        }
        EXPECT_EQ(result.kind & VALUE_KIND_MASK, VALUE_ARRAY);
        if ((result.kind & VALUE_KIND_MASK) == VALUE_ARRAY && result.arr)
            for (int i = 0; i < result.arr->length; ++i) out.push_back(result.arr->elements[i].real);
        ValueFree(&result);
        for (auto& a : args) ValueFree(&a);
        return out;
    }
    // An array of numbers owned by the test.
    static RValue Numbers(std::initializer_list<double> values)
    {
        RValue v;
        RValue_InitArray(&v);
        for (double d : values) {
            RValue e = RValue_Number(d);
            Array_Push(v.arr, &e);
        }
        return v;
    }
};

// <built-in>_main(array, function index) calls the built-in with (array,
// function) and returns what it gives (the array for the sort). "fails"
// raises a runtime error from inside the callback.
const char* kProgram = R"(
.code sort_main args=2
    push.v     arg.$argument1$
    push.v     arg.$argument0$
    call.i     array_sort(2)
    popz.v
    push.v     arg.$argument0$
    ret.v
.code reduce_main args=2
    push.v     arg.$argument1$
    push.v     arg.$argument0$
    call.i     array_reduce(2)
    ret.v
.code filter_main args=2
    push.v     arg.$argument1$
    push.v     arg.$argument0$
    call.i     array_filter(2)
    ret.v
.code descending args=2
    push.v     arg.$argument1$
    push.v     arg.$argument0$
    sub.v.v
    ret.v
.code add args=3
    push.v     arg.$argument0$
    push.v     arg.$argument1$
    add.v.v
    ret.v
.code above_two args=2
    push.v     arg.$argument0$
    push.i.e   2
    set.i.v    GT
    conv.b.v
    ret.v
.code fails args=2
    push.v     arg.$argument0$
    call.i     array_pop(1)
    ret.v
)";

TEST_F(ArrayScript, ScriptFunctionsAsCallbacks)
{
    LoadedProgram* p = Load(kProgram);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(RunArray(p, "sort_main", {Numbers({3, 1, 4, 1, 5}), RValue_Number(p->FunctionIndex("descending"))}),
              (std::vector<double>{5, 4, 3, 1, 1}));
    EXPECT_EQ(RunEntry(p, "reduce_main", {Numbers({1, 2, 3, 4}), RValue_Number(p->FunctionIndex("add"))}),
              "number:10");
    EXPECT_EQ(RunArray(p, "filter_main", {Numbers({1, 2, 3, 4}), RValue_Number(p->FunctionIndex("above_two"))}),
              (std::vector<double>{3, 4}));
}

// A script named by the function index that a name lookup gives (as the
// loader and the compiler's call sites resolve names) is callable.
TEST_F(ArrayScript, ScriptIndexFromNameLookupIsCallable)
{
    LoadedProgram* p = Load(kProgram);
    ASSERT_NE(p, nullptr);
    int index = -1;
    ASSERT_TRUE(Function_FindIndex("descending", &index));
    EXPECT_EQ(index, p->FunctionIndex("descending"));
    EXPECT_EQ(RunArray(p, "sort_main", {Numbers({2, 9, 4}), RValue_Number(index)}),
              (std::vector<double>{9, 4, 2}));
}

TEST_F(ArrayScript, ThrowingScriptCallbackUnwindsThroughTheBuiltin)
{
    LoadedProgram* p = Load(kProgram);
    ASSERT_NE(p, nullptr);
    RValue a = Numbers({3, 1, 2});
    RValue keep;
    ValueInitCopy(&keep, &a);
    std::string r = RunEntry(p, "sort_main", {a, RValue_Number(p->FunctionIndex("fails"))});
    EXPECT_NE(r.find("array_pop :: argument 0 is not an array"), std::string::npos) << r;
    EXPECT_EQ(keep.arr->length, 3);
    EXPECT_EQ(keep.arr->elements[0].real, 3);   // untouched by the failed sort
    r = RunEntry(p, "filter_main", {Numbers({1, 2}), RValue_Number(p->FunctionIndex("fails"))});
    EXPECT_NE(r.find("array_pop :: argument 0 is not an array"), std::string::npos) << r;
    ValueFree(&keep);
}

}  // namespace
