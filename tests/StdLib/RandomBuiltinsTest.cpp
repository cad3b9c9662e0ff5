/*
 * Drives the random number functions through the built-in table, the way a script reaches them,
 * and compares them with direct calls to the generator. Both sides draw from the one global
 * RandomState, so a test seeds it first and the order of its draws matters. The fixture saves that
 * state before each test and puts it back afterwards, which also undoes a seed left read-only.
 * Call finds a handler by name, passes it the raw argument values and sets g_CurrentFunction for
 * the time of the call.
 */
#include "StdLibTestUtil.h"
#include "Files/Script/Functions.h"
#include "Files/StdLib/Random.h"
#include "Files/StdLib/StdLib.h"
#include <set>

namespace random_builtins_test {
namespace {

struct RandomBuiltins : ScriptErrors {
    RandomStateRecord saved;
    void SetUp() override
    {
        ScriptErrors::SetUp();
        saved = RandomState;
        Math_InitFunctions();
    }
    void TearDown() override
    {
        RandomState = saved;
        ScriptErrors::TearDown();
    }
    // Calls the registered built-in by name.
    static Val Call(const char* name, std::vector<Val> args)
    {
        int index = -1;
        EXPECT_TRUE(Function_FindIndex(name, &index)) << name;
        const BuiltinFunction* f = Function_Get(index);
        std::vector<RValue> raw;
        // The raw values are taken from args, which lives until Call returns and so outlasts the
        // handler's use of them.
        for (Val& a : args) raw.push_back(a.v);
        Val result;
        g_CurrentFunction = f;
        f->handler(result.v, nullptr, nullptr, int(raw.size()), raw.data());
        g_CurrentFunction = nullptr;
        return result;
    }
};

TEST_F(RandomBuiltins, SeedAndFirstDraws)
{
    Call("random_set_seed", { Num(0) });
    EXPECT_DOUBLE_EQ(0.8087825728580356, Call("random", { Num(1) }).v.real);
    Call("random_set_seed", { Num(12345) });
    EXPECT_EQ(12345.0, Call("random_get_seed", {}).v.real);
    EXPECT_EQ(2670599112u, Random_Next());
    Call("random_set_seed", { Num(-1) });
    // The seed is kept as 32 unsigned bits, so -1 wraps round to 4294967295.
    EXPECT_EQ(4294967295.0, Call("random_get_seed", {}).v.real);
    // Two arguments select the other seeding rule.
    Call("random_set_seed", { Num(5), Num(0) });
    uint32_t b = Random_Next();
    Random_SetSeedB(5);
    EXPECT_EQ(Random_Next(), b);
}

TEST_F(RandomBuiltins, RangesAndKinds)
{
    Call("random_set_seed", { Num(9) });
    for (int i = 0; i < 500; ++i) {
        // The bounds may come in either order. The larger one is never returned by random_range,
        // but irandom_range can return both ends.
        Val r = Call("random_range", { Num(10), Num(4) });
        EXPECT_GE(r.v.real, 4.0);
        EXPECT_LT(r.v.real, 10.0);
        Val ir = Call("irandom_range", { Num(5), Num(2) });
        EXPECT_GE(ir.v.real, 2.0);
        EXPECT_LE(ir.v.real, 5.0);
        Val n = Call("irandom", { Num(-3) });
        EXPECT_GE(n.v.real, -3.0);
        EXPECT_LE(n.v.real, 0.0);
    }
    EXPECT_EQ(0.0, Call("random", { Num(0) }).v.real);
    EXPECT_EQ(0.0, Call("irandom", { Num(0) }).v.real);
    // An Int64 argument still gives a plain number.
    EXPECT_EQ(VALUE_NUMBER, Call("irandom", { I64(7) }).v.kind);
}

TEST_F(RandomBuiltins, ChooseKeepsKindAndDraws)
{
    EXPECT_EQ("0", Show(&Call("choose", {})));
    Call("random_set_seed", { Num(1) });
    Val c = Call("choose", { Text("a") });
    EXPECT_EQ("\"a\"", Show(&c));
    uint32_t after = Random_Next();
    Random_SetSeed(1);
    Random_Next();
    // Seed 1 is replayed with one output skipped, so equal values here prove the count.
    EXPECT_EQ(Random_Next(), after);   // choose('a') drew once
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) seen.insert(Show(&Call("choose", { I32(1), Text("two"), Bool(true) })));
    EXPECT_EQ((std::set<std::string>{ "i1", "\"two\"", "true" }), seen);
}

TEST_F(RandomBuiltins, ReadOnlySeed)
{
    Call("random_set_seed", { Num(3) });
    Random_SetSeedReadOnly(true);
    // Call is static, so these lambdas can use it without capturing the fixture.
    EXPECT_EQ("The random number seed is set to be read-only", ErrorOf([] { Call("random_set_seed", { Num(4) }); }));
    EXPECT_EQ("The random number seed is set to be read-only", ErrorOf([] { Call("randomize", {}); }));
    EXPECT_EQ(3.0, Call("random_get_seed", {}).v.real);
    Random_SetSeedReadOnly(false);
    Val s = Call("randomise", {});
    EXPECT_EQ(s.v.real, Call("random_get_seed", {}).v.real);
    // The randomise call has seeded the generator afresh, which puts its position back to 0.
    EXPECT_EQ(0u, RandomState.index);
}

} // namespace
} // namespace random_builtins_test
