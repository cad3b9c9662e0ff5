// With-blocks over every kind of target: all, object indices with their
// descendants, instance ids, self, other, noone, structs, undefined and the
// refused global and local; early leaving with break; and instances destroyed
// inside the block.
#include "EventFixture.h"

namespace with_test {
namespace {

struct WithTest : EventWorld {
    CInstance *a = nullptr, *b = nullptr, *c = nullptr, *kid = nullptr;
    void SetUp() override
    {
        EventWorld::SetUp();
        Object(0);
        Object(1, 0);
        Object(2);
        ASSERT_TRUE(ObjectType_FinishLoad());
        a = Make(0); b = Make(0); c = Make(0); kid = Make(1);
        for (CInstance* i : {a, b, c, kid}) i->flags |= INSTANCE_CREATED;
    }
    // Runs `with (<push>) trace("w")`, then traces "after" and returns the trace.
    std::string With(const std::string& push, CInstance* self = nullptr, const std::string& body = "")
    {
        std::string text = ".code main\n" + push +
                           "    pushenv done\n"
                           "top:\n"
                           "    push.s \"w\"\n    conv.s.v\n    call.i trace(1)\n    popz.v\n" + body +
                           "done:\n"
                           "    popenv top\n"
                           "    push.s \"after\"\n    conv.s.v\n    call.i trace(1)\n    popz.v\n"
                           "    exit.i\n";
        LoadedProgram* p = Load(text);
        if (!p) return "assembly failed";
        Trace().clear();
        CInstance* s = self ? self : a;
        try {
            VM_Execute(p->Find("main"), s, kid, nullptr, nullptr, 0, nullptr);
        } catch (const QVKVLException& e) {
            return std::string("error: ") + (e.Message() ? e.Message() : "");
        }
        return Joined();
    }
};

TEST_F(WithTest, TargetsAndTheirOrder)
{
    struct Case { const char* name; std::string push; std::string expected; };
    const std::string A = "100001", B = "100002", C = "100003", K = "100004";
    Case cases[] = {
        // three or more targets run from the last to the first
        {"object with descendants", "    push.i.e 0\n", K + ":w " + C + ":w " + B + ":w " + A + ":w " + A + ":after"},
        {"child object alone", "    push.i.e 1\n", K + ":w " + A + ":after"},
        {"object without instances", "    push.i.e 2\n", A + ":after"},
        {"missing object", "    push.i.e 77\n", A + ":after"},
        {"instance id", "    push.i 100002\n", B + ":w " + A + ":after"},
        {"missing instance id", "    push.i 100099\n", A + ":after"},
        {"self", "    push.i.e -1\n", A + ":w " + A + ":after"},
        {"other", "    push.i.e -2\n", K + ":w " + A + ":after"},
        {"noone", "    push.i.e -4\n", A + ":after"},
        {"all", "    push.i.e -3\n", A + ":w " + B + ":w " + C + ":w " + K + ":w " + A + ":after"},
        {"undefined value skips", "    push.i.e 0\n    conv.i.v\n    call.i @@delete@@(1)\n    push.i.e -9\n", A + ":after"},
        {"number value is an instance code", "    push.d 100003\n    conv.d.v\n    push.i.e -9\n", C + ":w " + A + ":after"},
    };
    for (const Case& c : cases) EXPECT_EQ(With(c.push), c.expected) << c.name;
}

TEST_F(WithTest, TwoTargetsRunInListOrder)
{
    // Object 0 without its child's instance: destroy kid and c so that two remain.
    kid->flags |= INSTANCE_DESTROYED;
    c->flags |= INSTANCE_DELAYED_DESTROY;
    EXPECT_EQ(With("    push.i.e 0\n"), "100001:w 100002:w 100001:after");
}

TEST_F(WithTest, SelfAndOtherInsideAndAfter)
{
    // Inside the block other is the old self; after it both come back.
    LoadedProgram* p = Load(
        ".code main\n"
        "    push.i.e 1\n"
        "    pushenv done\n"
        "top:\n"
        "    push.v other.$x$\n    pop.v.v self.$seen$\n"
        "done:\n"
        "    popenv top\n"
        "    push.v other.$x$\n"
        "    ret.v\n");
    a->x = 11; kid->x = 44;
    RValue r = RValue_Undefined();
    VM_Execute(p->Find("main"), a, c, &r, nullptr, 0, nullptr);
    EXPECT_EQ(r.real, 0.0);   // c's x: other restored after the block
    RValue seen = RValue_Unset();
    VariableAccess_GetVariable(kid, Variable_GetOrAddSlot("seen"), ARRAY_INDEX_NONE, &seen, false, false);
    EXPECT_EQ(seen.real, 11.0);   // other inside the block was the old self
}

TEST_F(WithTest, RefusedScopes)
{
    EXPECT_EQ(With("    push.i.e -5\n"), "error: Cannot use global in with statement");
    EXPECT_EQ(With("    push.i.e -7\n"), "error: Cannot use local in with statement");
}

TEST_F(WithTest, StructTargetsRunOnTheStruct)
{
    LoadedProgram* p = Load(
        ".code main\n"
        "    call.i @@NewObject@@(0)\n"
        "    push.i.e -9\n"
        "    pushenv done\n"
        "top:\n"
        "    push.d 5\n    pop.v.d self.$hp$\n"
        "done:\n"
        "    popenv top\n"
        "    exit.i\n");
    ASSERT_NE(p, nullptr);
    VM_Execute(p->Find("main"), a, a, nullptr, nullptr, 0, nullptr);
    RValue hp = RValue_Unset();
    VariableAccess_GetVariable(a, Variable_GetOrAddSlot("hp"), ARRAY_INDEX_NONE, &hp, false, false);
    EXPECT_EQ(hp.Kind(), VALUE_UNSET) << "the struct, not self, received hp";
}

TEST_F(WithTest, ArrayTargetIsRefusedAndNeverUsedAsAStruct)
{
    std::string got = With("    push.i.e 3\n    conv.i.v\n    call.i @@NewKVLArray@@(1)\n    push.i.e -9\n");
    EXPECT_EQ(got, "error: invalid with reference");
    // With errors suppressed the block is skipped rather than run on the array.
    g_Errors.suppressed = true;
    got = With("    push.i.e 3\n    conv.i.v\n    call.i @@NewKVLArray@@(1)\n    push.i.e -9\n");
    EXPECT_EQ(got, "100001:after");
}

TEST_F(WithTest, BreakLeavesEarlyAndRestoresSelf)
{
    // break after the first target: popenv drop, then a jump past the block.
    LoadedProgram* p = Load(
        ".code main\n"
        "    push.i.e 0\n"
        "    pushenv done\n"
        "top:\n"
        "    push.s \"w\"\n    conv.s.v\n    call.i trace(1)\n    popz.v\n"
        "    popenv drop\n"
        "    b out\n"
        "done:\n"
        "    popenv top\n"
        "out:\n"
        "    push.s \"after\"\n    conv.s.v\n    call.i trace(1)\n    popz.v\n"
        "    exit.i\n");
    Trace().clear();
    VM_Execute(p->Find("main"), b, b, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(Joined(), "100004:w 100002:after");
}

TEST_F(WithTest, InstancesDestroyedInsideTheBlock)
{
    // Each target destroys itself: the walk goes on over the list it took at
    // the start; nothing is freed before the purge, so nothing dangles.
    std::string got = With("    push.i.e 0\n", a, "    push.v self.$id$\n    call.i destroy(1)\n    popz.v\n");
    EXPECT_EQ(got, "100004:w 100003:w 100002:w 100001:w 100001:after");
    for (CInstance* i : {a, b, c, kid}) EXPECT_TRUE(i->flags & INSTANCE_DESTROYED);
    // A second block sees none of them.
    EXPECT_EQ(With("    push.i.e 0\n", a), "100001:after");
}

TEST_F(WithTest, ExceptionThrownInsideTheBlockRestoresSelfAtTheCatch)
{
    // try { with (object 0) { trace("w"); throw "x" } } catch (e) { trace("caught") }
    LoadedProgram* p = Load(
        ".code main locals=1\n"
        "    push.i.e -1\n    conv.i.v\n    push.i @catch\n    conv.i.v\n    call.i @@try_hook@@(2)\n    popz.v\n"
        "    push.i.e 0\n"
        "    pushenv done\n"
        "top:\n"
        "    push.s \"w\"\n    conv.s.v\n    call.i trace(1)\n    popz.v\n"
        "    push.s \"x\"\n    conv.s.v\n    call.i @@throw@@(1)\n    popz.v\n"
        "done:\n"
        "    popenv top\n"
        "    call.i @@try_unhook@@(0)\n    popz.v\n"
        "    exit.i\n"
        "catch:\n"
        "    pop.v.v local.$e$\n"
        "    call.i @@try_unhook@@(0)\n    popz.v\n"
        "    call.i @@finish_catch@@(0)\n    popz.v\n"
        "    push.s \"caught\"\n    conv.s.v\n    call.i trace(1)\n    popz.v\n"
        "    exit.i\n");
    ASSERT_NE(p, nullptr);
    Trace().clear();
    VM_Execute(p->Find("main"), b, b, nullptr, nullptr, 0, nullptr);
    // The first target (the last instance) traced, then the catch ran on the
    // self the block started from.
    EXPECT_EQ(Joined(), "100004:w 100002:caught");
}

TEST_F(WithTest, ExceptionCaughtInsideTheBlockGoesOnWithTheNextTarget)
{
    // with (object 0) { try { trace("w"); throw "x" } catch (e) { trace("caught") } } trace("after")
    LoadedProgram* p = Load(
        ".code main locals=1\n"
        "    push.i.e 0\n"
        "    pushenv done\n"
        "top:\n"
        "    push.i.e -1\n    conv.i.v\n    push.i @catch\n    conv.i.v\n    call.i @@try_hook@@(2)\n    popz.v\n"
        "    push.s \"w\"\n    conv.s.v\n    call.i trace(1)\n    popz.v\n"
        "    push.s \"x\"\n    conv.s.v\n    call.i @@throw@@(1)\n    popz.v\n"
        "    call.i @@try_unhook@@(0)\n    popz.v\n"
        "    b done\n"
        "catch:\n"
        "    pop.v.v local.$e$\n"
        "    call.i @@try_unhook@@(0)\n    popz.v\n"
        "    call.i @@finish_catch@@(0)\n    popz.v\n"
        "    push.s \"caught\"\n    conv.s.v\n    call.i trace(1)\n    popz.v\n"
        "done:\n"
        "    popenv top\n"
        "    push.s \"after\"\n    conv.s.v\n    call.i trace(1)\n    popz.v\n"
        "    exit.i\n");
    ASSERT_NE(p, nullptr);
    Trace().clear();
    VM_Execute(p->Find("main"), b, b, nullptr, nullptr, 0, nullptr);
    // Each target throws and catches in turn; the block ends on the self it
    // started from.
    EXPECT_EQ(Joined(), "100004:w 100004:caught 100003:w 100003:caught 100002:w 100002:caught 100001:w 100001:caught 100002:after");
}

TEST_F(WithTest, NestedBlocksOverManyTargetsGrowTheStack)
{
    for (int i = 0; i < 3000; ++i) Make(2)->flags |= INSTANCE_CREATED;
    LoadedProgram* p = Load(
        ".code main locals=1\n"
        "    push.i.e 0\n    conv.i.v\n    pop.v.v local.$n$\n"
        "    push.i.e 2\n"
        "    pushenv d1\n"
        "t1:\n"
        "    push.i.e 0\n"
        "    pushenv d2\n"
        "t2:\n"
        "    push.v local.$n$\n    push.i.e 1\n    add.i.v\n    pop.v.v local.$n$\n"
        "d2:\n"
        "    popenv t2\n"
        "d1:\n"
        "    popenv t1\n"
        "    push.v local.$n$\n"
        "    ret.v\n");
    RValue r = RValue_Undefined();
    VM_Execute(p->Find("main"), a, a, &r, nullptr, 0, nullptr);
    EXPECT_EQ(r.real, 3000.0 * 4);
}

} // namespace
} // namespace with_test
