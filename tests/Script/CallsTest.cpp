// Calls and branches: the message pump every 4096 branches, the profiler's
// call hooks, the indirect script call, constructors called without new,
// callv of built-in numbers and of non-callable values; the extended
// instructions over nested arrays, statics, nullish tests and typed references.
#include "VMFixture.h"
#include "Files/Script/PushPop.h"

namespace calls_test {
namespace {

int g_Pumps = 0;
void CountPump() { ++g_Pumps; }

TEST_F(VMTest, BackwardBranchesPumpMessagesEvery4096)
{
    VMHooks hooks;
    hooks.processMessages = CountPump;
    VM_SetHooks(&hooks);
    // Two branches per iteration (the loop test and the jump back): 6144
    // iterations are exactly three periods whatever the counter held before.
    // The loop reads its counter through the local scope (push.v) and as the
    // compiler writes it (push.l.v, which runs the fused loop forms).
    for (const char* read : {"push.v", "push.l.v"}) {
        const std::string r = std::string("    ") + read + "   local.$i$\n";
        LoadedProgram* p = Load(R"(
.code main locals=1
    push.i.e   0
    conv.i.v
    pop.v.v    local.$i$
top:
)" + r + R"(
    push.i     6144
    set.i.v    LT
    bf         done
)" + r + R"(
    push.i.e   1
    add.i.v
    pop.v.v    local.$i$
    b          top
done:
)" + r + R"(
    ret.v
)");
        for (int run = 0; run < 2; ++run) {
            g_Pumps = 0;
            EXPECT_EQ(RunEntry(p, "main"), "number:6144") << read;
            EXPECT_EQ(g_Pumps, 3) << read;
        }
    }
    VM_SetHooks(nullptr);
}

// A profiler's hooks see every script call and its return, on the short
// call path's entries too, and nothing once they are removed.
TEST_F(VMTest, CallHooksSeeEveryScriptCallAndReturn)
{
    static int entered, exited, lastIndex;
    entered = exited = 0;
    lastIndex = -1;
    VMHooks hooks;
    hooks.profilerEnter = [](int kind, int index) { entered += kind == 1; lastIndex = index; };
    hooks.profilerExit = [] { ++exited; };
    const std::string text = Assembler_FibSource("fib", "push.i.i") + R"(
.code main
    push.i.i   10
    conv.i.v
    call.i     fib(1)
    ret.v
)";
    VM_SetHooks(&hooks);
    EXPECT_EQ(Run(text), "number:55");
    // fib(10) makes 177 script calls (main runs as the frame's own code).
    EXPECT_EQ(entered, 177);
    EXPECT_EQ(exited, 177);
    EXPECT_EQ(lastIndex, programs.back()->Find("fib")->index);
    VM_SetHooks(nullptr);
    Script_Clear();
    programs.clear();
    EXPECT_EQ(Run(text), "number:55");
    EXPECT_EQ(entered, 177);
    EXPECT_EQ(exited, 177);
}

TEST_F(VMTest, ReturnsOfEveryTypeReachTheCaller)
{
    struct Case { const char* name; const char* body; const char* expected; };
    const Case cases[] = {
        {"double", "push.d 2.5\n    ret.d\n", "number:2.5"},
        {"int", "push.i 7\n    ret.i\n", "number:7"},
        {"long", "push.l 9000000000\n    ret.l\n", "int64:9000000000"},
        {"bool", "push.b 1\n    ret.b\n", "bool:true"},
        {"string", "push.s \"s\"\n    ret.s\n", "string:s"},
        {"variable", "push.d 1.5\n    conv.d.v\n    ret.v\n", "number:1.5"},
        {"exit", "exit.i\n", "undefined:undefined"},
        {"no return", "push.i 1\n    popz.i\n", "number:0"},
    };
    for (const Case& c : cases) {
        std::string text = std::string(".code callee args=2\n    ") + c.body +
                           ".code main\n    push.i.e 1\n    conv.i.v\n    call.i callee(1)\n    ret.v\n";
        EXPECT_EQ(Run(text), c.expected) << c.name;
    }
}

TEST_F(VMTest, IndirectCallTakesTheScriptFromTheTop)
{
    LoadedProgram* p = Load(R"(
.code sub2 args=2
    push.v     arg.$argument0$
    push.v     arg.$argument1$
    sub.v.v
    ret.v
.code main args=1
    push.i.e   3
    conv.i.v
    push.i.e   10
    conv.i.v
    push.v     arg.$argument0$
    call.i     499999(3)
    ret.v
)");
    RValue index = RValue_Number(p->FunctionIndex("sub2"));
    EXPECT_EQ(RunEntry(p, "main", {index}), "number:7");
}

TEST_F(VMTest, ConstructorCalledDirectlyIsAnError)
{
    LoadedProgram* p = Load(R"(
.code Point constructor
    exit.i
.code main
    call.i     Point(0)
    ret.v
)");
    EXPECT_EQ(RunEntry(p, "main"), "error: calling a constructor directly - constructors should only be called using new");
}

TEST_F(VMTest, CallvOfNumbersAndOfThingsThatCannotBeCalled)
{
    LoadedProgram* p = Load(R"(
.code callit args=2
    push.v     arg.$argument1$
    push.i.e   0
    conv.i.v
    push.v     arg.$argument0$
    call.v     #1
    ret.v
)");
    int typeOf = -1;
    ASSERT_TRUE(Function_FindIndex("@@typeof@@", &typeOf));
    EXPECT_EQ(RunEntry(p, "callit", {RValue_Number(typeOf), Str("x")}), "string:string");
    EXPECT_EQ(RunEntry(p, "callit", {RValue_Undefined(), RValue_Number(1)}), "error: Invalid callv target #2");
    EXPECT_EQ(RunEntry(p, "callit", {RValue_Number(88888), RValue_Number(1)}),
              "error: attempting to call invalid function with script index 88888");
    EXPECT_EQ(RunEntry(p, "callit", {Str("no"), RValue_Number(1)}), "error: Invalid callv target #2");
    // With bad references ignored the call gives undefined and the stack stays balanced.
    g_ScriptState.vmBadRefsIgnored = true;
    EXPECT_EQ(RunEntry(p, "callit", {Str("no"), RValue_Number(1)}), "undefined:undefined");
    g_ScriptState.vmBadRefsIgnored = false;

}

// ---------------------------------------------------------------------------
// Extended instructions

struct Extended : VMTest {
    std::string Ext(const std::string& body, std::vector<RValue> args = {})
    {
        return Run(".code main args=2 locals=2\n" + body, "main", args);
    }
};

TEST_F(Extended, ExtendedInstructionTable)
{
    struct Case { const char* name; const char* code; const char* expected; };
    const Case cases[] = {
        {"chkindex 31999 passes", "push.i 31999\nchkindex.e\nconv.i.v\nret.v\n", "number:31999"},
        {"chkindex 32000", "push.i 32000\nchkindex.e\nconv.i.v\nret.v\n", "error: Array index must be < 32000"},
        {"chkindex -1", "push.i -1\nchkindex.e\nconv.i.v\nret.v\n", "error: Array index must be positive"},
        {"isnullish undefined", "call.i @@delete@@(0)\nisnullish.e\nconv.b.v\nret.v\n", "bool:true"},
        {"isnullish 0", "push.i.e 0\nconv.i.v\nisnullish.e\nconv.b.v\nret.v\n", "bool:false"},
        {"isnullish null", "call.i @@Null@@(0)\nisnullish.e\nconv.b.v\nret.v\n", "bool:false"},
        {"pushref sprite", "pushref.i 16777223\nret.v\n", "ref:ref sprite 7"},
        {"unhandled", "break.e -12\nret.v\n", "error: Unhandled break instruction 0000fff4"},
    };
    for (const Case& c : cases) EXPECT_EQ(Ext(c.code), c.expected) << c.name;
}

TEST_F(Extended, NestedArrayStoreGrowsBothLevels)
{
    // a[3][2][1] = 9 where a holds four numbers: the reference push reaches
    // a[3] (making it an array), pushac grows it to reach a[3][2], popaf
    // stores at 1 (growing a[3][2]).
    std::string store =
        "call.i @@NewKVLArray@@(0)\npop.v.v local.$a$\n"
        "push.d 0\nconv.d.v\npush.i.e 3\npop.v.v local.$a$[]\n"
        "push.d 9\nconv.d.v\n"
        "push.i.e 3\npush.v local.$a$[]&\npush.i 2\npushac.e\npush.i 1\npopaf.e\n";
    std::string read32 = "push.i.e 3\npush.v local.$a$[]\npush.i 2\npushaf.e\n";
    EXPECT_EQ(Ext(store + read32 + "push.i 1\npushaf.e\nret.v\n"), "number:9");
    // The lengths show in the range errors: a has 4, a[3] has 3, a[3][2] has 2.
    EXPECT_EQ(Ext(store + "push.i.e 3\npush.v local.$a$[]\npush.i 3\npushaf.e\nret.v\n"),
              "error: Variable Index [3] out of range [3]");
    EXPECT_EQ(Ext(store + read32 + "push.i 2\npushaf.e\nret.v\n"), "error: Variable Index [2] out of range [2]");
    EXPECT_EQ(Ext(store + "push.v local.$a$\npush.i 5\npushaf.e\nret.v\n"), "error: Variable Index [5] out of range [4]");
    EXPECT_EQ(Ext(store + "push.v local.$a$\npush.i -1\npushac.e\nret.v\n"), "error: Variable Index [-1] out of range [4]");
    EXPECT_EQ(Ext("push.d 1\nconv.d.v\npush.i 0\npushac.e\nret.v\n"), "error: variable is not an array");
    EXPECT_EQ(Ext("push.d 1\nconv.d.v\npush.d 2\nconv.d.v\npush.i 0\npopaf.e\nexit.i\n"),
              "error: Array setup incorrect");
}

TEST_F(Extended, NestedStoreNeverChangesAnArraySharedWithAnotherOwner)
{
    // argument0 is an array of arrays that the caller also holds; a nested
    // store through the callee's local copy must clone before writing.
    RValue outer = RValue_Undefined();
    RValue inner = RValue_Undefined();
    Array_CreateNumbers(&inner, 2, 1.0, 2.0);
    RValue_InitArray(&outer);
    RValue_ArraySet(&outer, &inner, nullptr, 0);
    RValue middle = RValue_Undefined();
    RValue_InitArray(&middle);
    RValue_ArraySet(&middle, &inner, nullptr, 0);
    RValue_ArraySet(&outer, &middle, nullptr, 0);
    outer.arr->owner = 12345;   // made by another owner
    middle.arr->owner = 12345;
    inner.arr->owner = 12345;
    RValue keepOuter, keepMiddle, keepInner;
    ValueInitCopy(&keepOuter, &outer);
    ValueInitCopy(&keepMiddle, &middle);
    ValueInitCopy(&keepInner, &inner);
    // a = argument0; a[0][0][1] = 7; return a[0][0][1]
    std::string got = Ext(
        "push.v arg.$argument0$\npop.v.v local.$a$\n"
        "push.d 7\nconv.d.v\n"
        "push.i.e 0\npush.v local.$a$[]&\npush.i 0\npushac.e\npush.i 1\npopaf.e\n"
        "push.i.e 0\npush.v local.$a$[]\npush.i 0\npushaf.e\npush.i 1\npushaf.e\nret.v\n",
        {outer, RValue_Undefined()});
    EXPECT_EQ(got, "number:7");
    EXPECT_EQ(keepOuter.arr->elements[0].arr, keepMiddle.arr) << "the caller's outer array keeps its element";
    EXPECT_EQ(keepMiddle.arr->elements[0].arr, keepInner.arr) << "the caller's middle array keeps its element";
    EXPECT_EQ(keepInner.arr->elements[1].real, 2.0) << "the shared inner array is unchanged";
    ValueFree(&keepOuter);
    ValueFree(&keepMiddle);
    ValueFree(&keepInner);
    ValueFree(&middle);
    ValueFree(&inner);
}

TEST_F(Extended, IndexErrorWhileSuppressedEndsTheFrame)
{
    g_Errors.suppressed = true;
    // The out-of-range read must not go on to use its element: the store after
    // it never happens.
    LoadedProgram* p = Load(R"(
.code main locals=1
    call.i     @@NewKVLArray@@(0)
    pop.v.v    local.$a$
    push.v     local.$a$
    push.i     4
    pushaf.e
    pop.v.v    global.$after$
    exit.i
)");
    RunEntry(p, "main");
    EXPECT_EQ(g_GlobalInstance->FindMember("after"), nullptr);
    g_Errors.suppressed = false;
}

TEST_F(Extended, StaticsInitialiseOnce)
{
    LoadedProgram* p = Load(R"(
.code counter
    isstaticok.e
    bt         ready
    push.i.e   0
    conv.i.v
    pop.v.v    static.$n$
    setstatic.e
ready:
    push.v     static.$n$
    push.i.e   1
    add.i.v
    pop.v.v    static.$n$
    push.v     static.$n$
    ret.v
)");
    EXPECT_EQ(RunEntry(p, "counter"), "number:1");
    EXPECT_EQ(RunEntry(p, "counter"), "number:2");
    EXPECT_EQ(RunEntry(p, "counter"), "number:3");
}

} // namespace
} // namespace calls_test
