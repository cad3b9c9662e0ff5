// The interpreter's typed and fused fast forms against the general rules:
// mixed double/integer/variable arithmetic and comparisons give what the
// general handlers give; "variable op constant" forms fall back when their
// case does not apply; the member cache of stack-top struct access survives
// other structs, members added and removed; arrays grown from empty keep
// their capacity rules and copy-on-write sharing; argument reads in recursion.
#include "tests/Script/VMFixture.h"
#include "tests/support/KvlText.h"
#include "Files/Script/Property.h"
#include "Files/Script/VMInternal.h"

#include <cstring>

namespace fast_path_test {
namespace {

// ---------------------------------------------------------------------------
// Mixed kinds: every typed form of add, sub, mul, div and set over double,
// int and variable slots, run through the interpreter and compared with the
// general handler run directly on the same stack.

struct Operand {
    uint32_t    type;     // VT_DOUBLE, VT_INT or VT_VAR
    std::string push;     // assembler lines pushing it
    RValue      value;    // the stack slot's value (a full value for VT_VAR)
};

Operand D(double d)
{
    char text[64];
    std::snprintf(text, sizeof text, "push.d %.17g", d);
    return {VT_DOUBLE, text, RValue_Number(d)};
}
Operand I(int32_t i)
{
    char text[64];
    std::snprintf(text, sizeof text, "push.i %d", i);
    return {VT_INT, text, RValue_Int32(i)};
}
Operand VNum(double d)
{
    char text[64];
    std::snprintf(text, sizeof text, "push.d %.17g\nconv.d.v", d);
    return {VT_VAR, text, RValue_Number(d)};
}
Operand VBool(bool b)
{
    return {VT_VAR, b ? "push.b true\nconv.b.v" : "push.b false\nconv.b.v", RValue_Bool(b)};
}
Operand VInt64(int64_t l)
{
    char text[64];
    std::snprintf(text, sizeof text, "push.l %lld\nconv.l.v", (long long)l);
    return {VT_VAR, text, RValue_Int64(l)};
}

const char* Suffix(uint32_t t) { return t == VT_DOUBLE ? "d" : t == VT_INT ? "i" : "v"; }
int SlotSize(uint32_t t) { return t == VT_DOUBLE ? 8 : t == VT_INT ? 4 : 16; }

class MixedKinds : public VMTest {
protected:
    // The general handler's result for op (b on top, a below it).
    std::string General(uint32_t opcode, const Operand& a, const Operand& b, bool set, int cmp)
    {
        alignas(16) uint8_t stack[64] = {};
        uint8_t* sp = stack + sizeof stack;
        auto put = [&](const Operand& o) {
            sp -= SlotSize(o.type);
            if (o.type == VT_DOUBLE) std::memcpy(sp, &o.value.real, 8);
            else if (o.type == VT_INT) std::memcpy(sp, &o.value.i32, 4);
            else std::memcpy(sp, &o.value, 16);
        };
        put(a);
        put(b);
        VMInstr in{};
        in.word = (opcode << 24) | (a.type << 20) | (b.type << 16) | (set ? (uint32_t)cmp << 8 : 0);
        in.t1 = (uint8_t)b.type;
        in.t2 = (uint8_t)a.type;
        VMFrame frame{};
        uint8_t* out = set ? VMOp_Set(&frame, &in, sp) : VMOp_Arith(&frame, &in, sp);
        const int used = (int)(stack + sizeof stack - out);
        RValue r;
        if (used == 16) std::memcpy(&r, out, 16);
        else if (used == 8) { double d; std::memcpy(&d, out, 8); r = RValue_Number(d); }
        else { int32_t i; std::memcpy(&i, out, 4); r = set ? RValue_Bool(i != 0) : RValue_Number(i); }
        return Describe(r);
    }

    std::string Interpreted(const char* name, const Operand& a, const Operand& b, bool set, const char* cmp)
    {
        std::string text = ".code main\n" + a.push + "\n" + b.push + "\n" + name + "." +
                           Suffix(b.type) + "." + Suffix(a.type) + (set ? std::string(" ") + cmp : "") + "\n";
        const bool var = a.type == VT_VAR || b.type == VT_VAR;
        if (set) text += "conv.b.v\n";
        else if (!var) text += a.type == VT_INT && b.type == VT_INT ? "conv.i.v\n" : "conv.d.v\n";
        text += "ret.v\n";
        std::string got = Run(text);
        Script_Clear();
        programs.clear();
        return got;
    }
};

TEST_F(MixedKinds, ArithmeticFormsAgreeWithTheGeneralHandler)
{
    const std::vector<Operand> doubles = {D(2.5), D(-0.5), D(0.0), D(1e300)};
    const std::vector<Operand> ints = {I(3), I(-7), I(0), I(2147483647)};
    const std::vector<Operand> vars = {VNum(6.25), VNum(-3), VNum(0), VBool(true), VInt64(5)};
    const std::vector<const std::vector<Operand>*> groups = {&doubles, &ints, &vars};
    const struct { const char* name; uint32_t opcode; } ops[] = {
        {"add", OPC_ADD}, {"sub", OPC_SUB}, {"mul", OPC_MUL}, {"div", OPC_DIV}};
    int compared = 0;
    for (const auto& op : ops)
        for (const auto* ga : groups)
            for (const auto* gb : groups) {
                if (ga == &ints && gb == &ints && op.opcode == OPC_DIV) continue;   // division by zero
                for (const Operand& a : *ga)
                    for (const Operand& b : *gb) {
                        // Integer division (of ints and int64s) raises its own
                        // divide-by-zero error; the forms under test are the
                        // ones with a double side.
                        auto integral = [](const Operand& o) {
                            return o.type == VT_INT || o.value.kind == VALUE_INT64;
                        };
                        if (op.opcode == OPC_DIV && integral(a) && integral(b)) continue;
                        std::string want = General(op.opcode, a, b, false, 0);
                        std::string got = Interpreted(op.name, a, b, false, nullptr);
                        EXPECT_EQ(got, want) << op.name << " " << a.push << " | " << b.push;
                        ++compared;
                    }
            }
    EXPECT_GT(compared, 500);
}

// and, or, xor, rem, mod, shl and shr over double pairs (a number variable,
// a double, a 32-bit integer on top) run inline and agree with the general
// handler, divisors that truncate to zero and out-of-range values included;
// the other pairs go to the general handler anyway. Errors agree by being
// errors (the general handler run alone has no frame to name).
TEST_F(MixedKinds, OtherOperatorFormsAgreeWithTheGeneralHandler)
{
    const std::vector<Operand> doubles = {D(2.5), D(-7.75), D(0.0), D(0.5), D(1e300), D(NAN), D(9007199254740993.0)};
    const std::vector<Operand> ints = {I(3), I(-7), I(0), I(65)};
    const std::vector<Operand> vars = {VNum(6.25), VNum(-3), VNum(0), VNum(NAN), VNum(1e19), VNum(-1e-11),
                                       VBool(true), VInt64(5)};
    const std::vector<const std::vector<Operand>*> groups = {&doubles, &ints, &vars};
    const struct { const char* name; uint32_t opcode; } ops[] = {
        {"and", OPC_AND}, {"or", OPC_OR}, {"xor", OPC_XOR}, {"rem", OPC_REM},
        {"mod", OPC_MOD}, {"shl", OPC_SHL}, {"shr", OPC_SHR}};
    auto general = [&](uint32_t opcode, const Operand& a, const Operand& b) {
        try {
            return General(opcode, a, b, false, 0);
        } catch (...) {
            return std::string("error");
        }
    };
    int numbers = 0;
    for (const auto& op : ops)
        for (const auto* ga : groups)
            for (const auto* gb : groups)
                for (const Operand& a : *ga)
                    for (const Operand& b : *gb) {
                        std::string got = Interpreted(op.name, a, b, false, nullptr);
                        if (got.rfind("error", 0) == 0) got = "error";
                        EXPECT_EQ(got, general(op.opcode, a, b)) << op.name << " " << a.push << " | " << b.push;
                        numbers += got.rfind("number:", 0) == 0;
                    }
    EXPECT_GT(numbers, 1000);
    // By hand: 7.5 mod 2, -8 shr 1 as a double, 7 rem 0.5.
    EXPECT_EQ(Interpreted("mod", VNum(7.5), D(2), false, nullptr), "number:1.5");
    EXPECT_EQ(Interpreted("shr", VNum(-8), I(1), false, nullptr), "number:18446744073709551616");
    EXPECT_EQ(Interpreted("rem", VNum(7), D(0.5), false, nullptr), "error: DoRem :: Divide by zero");
}

TEST_F(MixedKinds, ComparisonFormsAgreeWithTheGeneralHandler)
{
    const std::vector<Operand> operands = {D(2.5), D(2.500001), D(-1), D(NAN), VNum(2.5), VNum(-1), VNum(NAN),
                                           VBool(true), VInt64(2), I(2), I(-1)};
    const struct { const char* name; int code; } cmps[] = {{"LT", CMP_LT}, {"LE", CMP_LE}, {"EQ", CMP_EQ},
                                                           {"NE", CMP_NE}, {"GE", CMP_GE}, {"GT", CMP_GT}};
    for (const auto& c : cmps)
        for (const Operand& a : operands)
            for (const Operand& b : operands) {
                if (a.type == VT_INT && b.type == VT_INT) continue;
                EXPECT_EQ(Interpreted("set", a, b, true, c.name), General(OPC_SET, a, b, true, c.code))
                    << c.name << " " << a.push << " | " << b.push;
            }
}

// A number argument or local compared with an integer constant and branched
// on (the fused compare-and-branch) goes where the same instructions go with
// a jump to the next instruction between the comparison and the branch
// (which keeps them apart): every comparison, both branch senses, values
// below, within the epsilon, equal and above the constant, NaN, and kinds
// that take the general rules.
TEST_F(VMTest, CompareAndBranchFormsAgreeWithTheGeneralCompare)
{
    const char* values[] = {"push.d 2\nconv.d.v", "push.d 3\nconv.d.v", "push.d 3.000001\nconv.d.v",
                            "push.d 2.999999\nconv.d.v", "push.d 4\nconv.d.v", "push.d -7\nconv.d.v",
                            "push.d nan\nconv.d.v", "push.b true\nconv.b.v", "push.l 3\nconv.l.v"};
    const char* cmps[] = {"LT", "LE", "EQ", "NE", "GE", "GT"};
    // The value is read through the argument scope or from a local; main
    // passes it to f.
    auto program = [](const std::string& read, const char* cmp, const char* branch, bool fused) {
        return std::string(".code f args=1 locals=1\n    push.v arg.$argument0$\n    pop.v.v local.$x$\n    ") + read +
               "\n    push.i.i 3\n    set.i.v " + cmp + "\n" + (fused ? "" : "    b apart\napart:\n") + "    " +
               branch + " taken\n    push.s \"on\"\n    conv.s.v\n    ret.v\ntaken:\n    push.s \"branched\"\n"
               "    conv.s.v\n    ret.v\n";
    };
    int fusedRuns = 0;
    for (const char* read : {"push.v arg.$argument0$", "push.l.v local.$x$"})
        for (const char* cmp : cmps)
            for (const char* branch : {"bt", "bf"})
                for (const char* value : values) {
                    std::string results[2];
                    for (bool fused : {false, true}) {
                        results[fused] = Run(program(read, cmp, branch, fused) + ".code main\n" + value +
                                             "\ncall.i f(1)\nret.v\n");
                        Script_Clear();
                        programs.clear();
                    }
                    EXPECT_EQ(results[1], results[0]) << read << " " << cmp << " " << branch << " | " << value;
                    fusedRuns += results[1] == "string:branched" || results[1] == "string:on";
                }
    // Every row ran to a branch (none stopped on an error).
    EXPECT_EQ(fusedRuns, 2 * 6 * 2 * 9);
}

// The end of a counting loop (i += k, then the jump back, and the loop's
// compare-and-branch when the jump lands on one of the same local) goes where
// the same loop goes with an instruction between the step and the jump
// (which keeps them apart): steps up and down, every comparison that ends
// the loop, both branch senses, the loop testing another local, and counters
// of kinds that take the general rules.
TEST_F(VMTest, CountingLoopFormsAgreeWithTheUnfusedLoop)
{
    struct Row { const char* start; const char* step; const char* cmp; const char* branch; const char* tested; };
    const Row rows[] = {
        {"push.i.i 0\nconv.i.v", "push.i.i 1\nadd.i.v", "LT", "bf", "i"},
        {"push.d 0.5\nconv.d.v", "push.i.i 3\nadd.i.v", "LE", "bf", "i"},
        {"push.i.i 0\nconv.i.v", "push.i.i 2\nadd.i.v", "NE", "bf", "i"},
        {"push.i.i 0\nconv.i.v", "push.i.i 1\nadd.i.v", "GE", "bt", "i"},
        {"push.i.i 0\nconv.i.v", "push.i.i 1\nadd.i.v", "EQ", "bt", "i"},
        {"push.i.i 40\nconv.i.v", "push.i.i 3\nsub.i.v", "GT", "bf", "i"},
        {"push.i.i 40\nconv.i.v", "push.i 7\nsub.i.v", "LT", "bt", "i"},
        {"push.d 19.9999999\nconv.d.v", "push.i.i 1\nsub.i.v", "GE", "bf", "i"},
        {"push.i.i 0\nconv.i.v", "push.i.i 1\nadd.i.v", "LT", "bf", "m"},
        {"push.l 0\nconv.l.v", "push.i.i 1\nadd.i.v", "LT", "bf", "i"},
        {"push.b false\nconv.b.v", "push.i.i 1\nadd.i.v", "LT", "bf", "i"},
    };
    // n counts the iterations (a wrong loop stops at 1000); m follows i one
    // step behind. The result is n * 1000 + i.
    auto program = [](const Row& r, bool fused) {
        return std::string(".code main locals=3\n") + r.start + "\npop.v.v local.$i$\npush.i.i 0\nconv.i.v\n"
               "pop.v.v local.$n$\npush.i.i 0\nconv.i.v\npop.v.v local.$m$\ntop:\npush.l.v local.$" + r.tested +
               "$\npush.i.i 20\nset.i.v " + r.cmp + "\n" + r.branch + " done\npush.l.v local.$n$\npush.i.i 1\n"
               "add.i.v\npop.v.v local.$n$\npush.l.v local.$n$\npush.i 1000\nset.i.v GE\nbt done\n"
               "push.l.v local.$i$\npop.v.v local.$m$\npush.l.v local.$i$\n" + r.step +
               "\npop.v.v local.$i$\n" + (fused ? "" : "push.l.v local.$n$\npopz.v\n") + "b top\ndone:\n"
               "push.l.v local.$n$\npush.i 1000\nmul.i.v\npush.l.v local.$i$\nadd.v.v\nret.v\n";
    };
    for (const Row& r : rows) {
        std::string results[2];
        for (bool fused : {false, true}) {
            results[fused] = Run(program(r, fused));
            Script_Clear();
            programs.clear();
        }
        EXPECT_EQ(results[1], results[0]) << r.start << " | " << r.step << " | " << r.cmp << " " << r.branch;
        EXPECT_EQ(results[1].rfind("error", 0), std::string::npos) << results[1];
    }
    // The first row by hand: 20 iterations, i ends at 20.
    EXPECT_EQ(Run(program(rows[0], true)), "number:20020");
}

// ---------------------------------------------------------------------------
// "x op k" forms: a number local, a double or integer constant, the result
// pushed or stored into a local; and their fallbacks.

TEST_F(VMTest, VariableWithConstantFormsAndTheirFallbacks)
{
    struct Row { const char* init; const char* expr; const char* expected; };
    const Row rows[] = {
        // push.l.v x; push k; op  (and the in-place form, then stored into y)
        {"push.d 10\nconv.d.v", "push.l.v local.$x$\npush.d 0.5\nmul.d.v", "number:5"},
        {"push.d 10\nconv.d.v", "push.l.v local.$x$\npush.i.i 4\ndiv.i.v", "number:2.5"},
        {"push.d 10\nconv.d.v", "push.l.v local.$x$\npush.i 100000\nsub.i.v", "number:-99990"},
        {"push.d 10\nconv.d.v", "push.l.v local.$x$\npush.i.e 3\nadd.i.v\npush.d 2\nmul.d.v", "number:26"},
        {"push.d 10\nconv.d.v", "push.l.v local.$x$\npush.l.v local.$x$\nadd.v.v\npush.i.i 1\nsub.i.v", "number:19"},
        // a pair of numbers, then the constant: "a op b op k"
        {"push.d 10\nconv.d.v", "push.l.v local.$x$\npush.d 4\nconv.d.v\nsub.v.v\npush.d 0.5\nmul.d.v", "number:3"},
        {"push.d 10\nconv.d.v", "push.l.v local.$x$\npush.l.v local.$x$\nmul.v.v\npush.i.i 4\ndiv.i.v", "number:25"},
        {"push.d 10\nconv.d.v", "push.l.v local.$x$\npush.d 4\nconv.d.v\ndiv.v.v\npush.i 3\nadd.i.v", "number:5.5"},
        {"push.s \"4\"\nconv.s.v", "push.l.v local.$x$\npush.l.v local.$x$\nadd.v.v\npush.i.i 1\nsub.i.v", "number:43"},
        {"push.l 7\nconv.l.v", "push.l.v local.$x$\npush.l.v local.$x$\nadd.v.v\npush.i.i 1\nsub.i.v", "int64:13"},
        // a bool, an int64 and a string in x take the general rules
        {"push.b true\nconv.b.v", "push.l.v local.$x$\npush.d 0.5\nmul.d.v", "number:0.5"},
        {"push.l 7\nconv.l.v", "push.l.v local.$x$\npush.i.i 2\nmul.i.v", "int64:14"},
        {"push.s \"4\"\nconv.s.v", "push.l.v local.$x$\npush.i.i 2\nsub.i.v", "number:2"},
        {"push.s \"ab\"\nconv.s.v", "push.l.v local.$x$\npush.d 2\nmul.d.v", "error: DoMul :: Execution Error"},
        {"push.s \"ab\"\nconv.s.v", "push.l.v local.$x$\npush.i.i 1\nadd.i.v", "error: DoAdd :: Execution Error"},
    };
    for (const Row& r : rows) {
        // The expression is evaluated three times: pushed, and stored into y
        // (the fused store form) holding a string and holding a number, and
        // read back.
        const std::string pushed = std::string(".code main locals=2\n") + r.init + "\npop.v.v local.$x$\n" + r.expr +
                                   "\nret.v\n";
        EXPECT_EQ(Run(pushed), r.expected) << r.expr;
        Script_Clear();
        programs.clear();
        const std::string stored = std::string(".code main locals=2\n") + r.init +
                                   "\npop.v.v local.$x$\npush.s \"old\"\nconv.s.v\npop.v.v local.$y$\n" + r.expr +
                                   "\npop.v.v local.$y$\npush.l.v local.$y$\nret.v\n";
        EXPECT_EQ(Run(stored), r.expected) << "stored: " << r.expr;
        Script_Clear();
        programs.clear();
        // y holding a number takes the value in place.
        const std::string overNumber = std::string(".code main locals=2\n") + r.init +
                                       "\npop.v.v local.$x$\npush.d 1\nconv.d.v\npop.v.v local.$y$\n" + r.expr +
                                       "\npop.v.v local.$y$\npush.l.v local.$y$\nret.v\n";
        EXPECT_EQ(Run(overNumber), r.expected) << "over a number: " << r.expr;
        Script_Clear();
        programs.clear();
    }
}

// ---------------------------------------------------------------------------
// o.x through the stack-top scope: the instruction's member cache.

// for (i = 0; i < argument; i++), counting by push.i.i 1.
KvlTextLoop ArgumentLoop(const char* argument)
{
    return {.bound = KvlText_Op("push.v", std::string("arg.$") + argument + "$"), .compare = "set.v.v", .pushOne = "push.i.i"};
}

const std::string kMembers = R"(
.code get args=1
    push.v     arg.$argument0$
    push.v     stacktop.$mx$
    ret.v
.code set args=2
    push.v     arg.$argument1$
    push.v     arg.$argument0$
    pop.v.v    stacktop.$mx$
    push.i.e   0
    conv.i.v
    ret.v
; repeat (n) o.mx = o.mx + 1, o in a local
.code bump args=2 locals=2
    push.v     arg.$argument0$
    pop.v.v    local.$o$
)" + KvlText_Loop(ArgumentLoop("argument1"), KvlText_AddOneToMember("local.$o$", "mx", "push.i.i")) + R"(    push.l.v   local.$o$
    push.v     stacktop.$mx$
    ret.v
)";

class MemberCache : public VMTest {
protected:
    std::string Call(const char* entry, CScriptObject* o, std::vector<RValue> more = {})
    {
        RValue ov;
        ov.obj = o;
        ov.flags = 0;
        ov.kind = VALUE_OBJECT;
        more.insert(more.begin(), ov);
        return RunEntry(program, entry, more);
    }
    static CScriptObject* StructWith(const std::vector<std::pair<const char*, double>>& members)
    {
        CScriptObject* o = Struct_New();
        for (auto& m : members) o->SetMemberReal(m.first, m.second);
        return o;
    }
    LoadedProgram* program = nullptr;
};

TEST_F(MemberCache, OtherStructsAndChangedShapesReachTheSameInstruction)
{
    program = Load(kMembers);
    ASSERT_TRUE(program);
    CScriptObject* a = StructWith({{"mx", 1}});
    CScriptObject* b = StructWith({{"p", 10}, {"q", 11}, {"r", 12}, {"s", 13}, {"mx", 2}});
    EXPECT_EQ(Call("get", a), "number:1");
    EXPECT_EQ(Call("get", b), "number:2");   // another map, another entry position
    EXPECT_EQ(Call("get", a), "number:1");
    EXPECT_EQ(Call("set", b, {RValue_Number(20)}), "number:0");
    EXPECT_EQ(b->FindMember("mx")->real, 20);
    EXPECT_EQ(a->FindMember("mx")->real, 1);

    // a's map grows (its entries move) while the instruction remembers the old position.
    for (int i = 0; i < 40; ++i) a->SetMemberReal(("m" + std::to_string(i)).c_str(), i);
    EXPECT_EQ(Call("get", a), "number:1");
    EXPECT_EQ(Call("set", a, {RValue_Number(5)}), "number:0");
    EXPECT_EQ(a->FindMember("mx")->real, 5);

    // Members before it leave the map (later entries shift back).
    for (int i = 0; i < 40; i += 2) {
        const int slot = Variable_FindSlot(("m" + std::to_string(i)).c_str());
        RValue* cell = SlotMap_Remove(a->m_members, slot);
        ASSERT_NE(cell, nullptr);
        RValuePool_Free(cell);
    }
    EXPECT_EQ(Call("get", a), "number:5");

    // The member is deleted (its entry stays, unset): the read fails as the
    // general rules say, the write sets it again.
    a->FindMember("mx")->flags |= VALUE_FLAG_CONFIGURABLE;
    RValue out = RValue_Undefined();
    StructHook_Delete(a, &out, "mx", false);
    ValueFree(&out);
    EXPECT_EQ(a->FindMember("mx")->kind, VALUE_UNSET);
    EXPECT_NE(Call("get", a).find("not set before reading it"), std::string::npos);
    EXPECT_EQ(Call("set", a, {RValue_Number(6)}), "number:0");
    EXPECT_EQ(Call("get", a), "number:6");

    // The member's entry leaves the map: the same, and the write adds it.
    RValue* gone = SlotMap_Remove(a->m_members, Variable_FindSlot("mx"));
    ASSERT_NE(gone, nullptr);
    RValuePool_Free(gone);
    EXPECT_EQ(a->FindMember("mx"), nullptr);
    EXPECT_NE(Call("get", a).find("not set before reading it"), std::string::npos);
    EXPECT_EQ(Call("set", a, {RValue_Number(7)}), "number:0");
    EXPECT_EQ(Call("get", a), "number:7");
    EXPECT_EQ(Call("get", b), "number:20");

    // A loop over one struct, then another struct through the same loop.
    EXPECT_EQ(Call("bump", a, {RValue_Number(1000)}), "number:1007");
    EXPECT_EQ(Call("bump", b, {RValue_Number(3)}), "number:23");
}

TEST_F(MemberCache, CountedAndAccessorMembersTakeTheGeneralPath)
{
    program = Load(kMembers);
    ASSERT_TRUE(program);
    CScriptObject* o = Struct_New();
    o->SetMemberString("mx", "text");
    RValue* cell = o->FindMember("mx");
    const int32_t before = cell->str->refCount;
    EXPECT_EQ(Call("get", o), "string:text");
    EXPECT_EQ(cell->str->refCount, before);   // the pushed copy was released with the result
    // A string replaced by a number, a number replaced by a string.
    EXPECT_EQ(Call("set", o, {RValue_Number(3)}), "number:0");
    EXPECT_EQ(Call("get", o), "number:3");
    RValue s;
    s.flags = 0;
    RValue_InitString(&s, "again");
    EXPECT_EQ(Call("set", o, {s}), "number:0");
    EXPECT_EQ(Call("get", o), "string:again");
    // An array member reads as the array.
    RValue* m = o->FindMember("mx");
    ValueFree(m);
    Array_CreateNumbers(m, 2, 1.0, 2.0);
    EXPECT_EQ(Call("get", o).rfind("array", 0), 0u);
    // A number in a member of an undefined value: the general error.
    RValue undef = RValue_Undefined();
    EXPECT_NE(RunEntry(program, "get", {undef}).find("cannot be resolved"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Arrays grown from empty by a[i] = v.

const std::string kFill = R"(
; a = []; for (i = 0; i < n; i++) a[i] = i * 2; returns a
.code fill args=1 locals=2
    call.i     @@NewKVLArray@@(0)
    pop.v.v    local.$a$
)" + KvlText_Loop(ArgumentLoop("argument0"), R"(    push.l.v   local.$i$
    push.i.i   2
    mul.i.v
    push.l.v   local.$i$
    conv.v.i
    pop.v.v    local.$a$[]
)") + R"(    push.l.v   local.$a$
    ret.v
; b = argument0 (shared); b[argument1] = -1; returns b
.code append args=2 locals=1
    push.v     arg.$argument0$
    pop.v.v    local.$b$
    push.i.i   -1
    conv.i.v
    push.v     arg.$argument1$
    conv.v.i
    pop.v.v    local.$b$[]
    push.l.v   local.$b$
    ret.v
)";

class ArrayGrowth : public VMTest {
protected:
    RValue Fill(LoadedProgram* p, int n, CScriptObject* self)
    {
        RValue arg = RValue_Number(n), result = RValue_Undefined();
        VM_Execute(p->Find("fill"), reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(self), &result,
                   nullptr, 1, &arg);
        return result;
    }
};

TEST_F(ArrayGrowth, FilledFromEmptyKeepsTheCapacityRules)
{
    LoadedProgram* p = Load(kFill);
    ASSERT_TRUE(p);
    CScriptObject* self = Struct_New();
    RValue a = Fill(p, 1000, self);
    ASSERT_EQ(a.Kind(), VALUE_ARRAY);
    ScriptArray* arr = a.arr;
    EXPECT_EQ(arr->length, 1000);
    // Without the grow flag the capacity is one past the last index written;
    // the storage behind it is larger, and zero-filled.
    EXPECT_EQ(arr->capacity, 1000);
    EXPECT_GE(arr->reserved, arr->capacity);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(arr->elements[i].real, 2.0 * i) << i;
    for (int i = arr->capacity; i < arr->reserved; ++i) {
        static const uint8_t zero[16] = {};
        ASSERT_EQ(std::memcmp(&arr->elements[i], zero, 16), 0) << i;
    }
    // A write further out leaves number 0 between.
    RValue v = RValue_Number(9);
    RValue_ArraySet(&a, &v, nullptr, 1010);
    EXPECT_EQ(arr->length, 1011);
    EXPECT_EQ(arr->capacity, 1011);
    EXPECT_EQ(arr->elements[1005].Kind(), VALUE_NUMBER);
    EXPECT_EQ(arr->elements[1005].real, 0.0);
    // With the grow flag the capacity grows by half.
    arr->flags |= ARRAY_FLAG_GROW;
    RValue_ArraySet(&a, &v, nullptr, 1011);
    EXPECT_EQ(arr->capacity, 1516);
    EXPECT_GE(arr->reserved, 1516);
    ValueFree(&a);
}

TEST_F(ArrayGrowth, SharedArraysAreCopiedBeforeTheyGrow)
{
    LoadedProgram* p = Load(kFill);
    ASSERT_TRUE(p);
    CScriptObject* owner = Struct_New();
    CScriptObject* other = Struct_New();
    RValue a = Fill(p, 60, owner);
    ASSERT_EQ(a.Kind(), VALUE_ARRAY);
    ScriptArray* original = a.arr;
    EXPECT_GT(original->reserved, 60);   // room to grow in place

    // Another owner appends through its own reference while the caller keeps
    // one: it gets a copy, the original is unchanged.
    RValue args[2] = {a, RValue_Number(60)};
    ++original->refCount;   // the argument's reference
    RValue result = RValue_Undefined();
    VM_Execute(p->Find("append"), reinterpret_cast<CInstance*>(other), reinterpret_cast<CInstance*>(other), &result,
               nullptr, 2, args);
    ASSERT_EQ(result.Kind(), VALUE_ARRAY);
    EXPECT_NE(result.arr, original);
    EXPECT_EQ(result.arr->length, 61);
    EXPECT_EQ(result.arr->elements[60].real, -1.0);
    EXPECT_EQ(result.arr->elements[59].real, 118.0);
    EXPECT_EQ(original->length, 60);
    ValueFree(&result);
    ValueFree(&args[0]);

    // The owner appends to its own array held twice: in place, both see it.
    RValue again = a;
    ++original->refCount;
    RValue args2[2] = {again, RValue_Number(60)};
    ++original->refCount;
    VM_Execute(p->Find("append"), reinterpret_cast<CInstance*>(owner), reinterpret_cast<CInstance*>(owner), &result,
               nullptr, 2, args2);
    ASSERT_EQ(result.Kind(), VALUE_ARRAY);
    EXPECT_EQ(result.arr, original);
    EXPECT_EQ(original->length, 61);
    EXPECT_EQ(original->elements[60].real, -1.0);
    ValueFree(&result);
    ValueFree(&args2[0]);
    ValueFree(&again);
    ValueFree(&a);
}

// ---------------------------------------------------------------------------
// Arguments read through the argument scope around recursive calls.

TEST_F(VMTest, ArgumentsAreReadBackAfterRecursiveCalls)
{
    // f(n, k) = n < 1 ? k : f(n - 1, k * 0.5) + n * k; every argument is read
    // again after the inner call returns.
    const char* text = R"(
.code f args=2
    push.v     arg.$argument0$
    push.i.i   1
    set.i.v    LT
    bf         recurse
    push.v     arg.$argument1$
    ret.v
recurse:
    push.v     arg.$argument1$
    push.d     0.5
    mul.d.v
    push.v     arg.$argument0$
    push.i.i   1
    sub.i.v
    call.i     f(2)
    push.v     arg.$argument0$
    push.v     arg.$argument1$
    mul.v.v
    add.v.v
    ret.v
.code main
    push.d     8
    conv.d.v
    push.i.i   10
    conv.i.v
    call.i     f(2)
    ret.v
)";
    struct F {
        static double f(double n, double k) { return n < 1 ? k : f(n - 1, k * 0.5) + n * k; }
    };
    EXPECT_EQ(Run(text), Describe(RValue_Number(F::f(10, 8))));
}

// Each level of a recursion keeps its own locals: the cells an instruction
// cached for one level are not used for another, and after a call returns
// (into a level with locals, from a callee with or without locals) the
// caller reads its own values again.
TEST_F(VMTest, LocalsOfEachLevelAreReadBackAfterCalls)
{
    // g(n) = n * 2 has no locals; f(n) { var a = n * 10; var b = g(n);
    // return n < 1 ? a + b : f(n - 1) + a + b; }
    const char* text = R"(
.code g args=1
    push.v     arg.$argument0$
    push.i.i   2
    mul.i.v
    ret.v
.code f args=1 locals=2
    push.v     arg.$argument0$
    push.i.i   10
    mul.i.v
    pop.v.v    local.$a$
    push.v     arg.$argument0$
    call.i     g(1)
    pop.v.v    local.$b$
    push.v     arg.$argument0$
    push.i.i   1
    set.i.v    LT
    bf         recurse
    push.l.v   local.$a$
    push.l.v   local.$b$
    add.v.v
    ret.v
recurse:
    push.v     arg.$argument0$
    push.i.i   1
    sub.i.v
    call.i     f(1)
    push.l.v   local.$a$
    add.v.v
    push.l.v   local.$b$
    add.v.v
    ret.v
.code main
    push.i.i   6
    conv.i.v
    call.i     f(1)
    ret.v
)";
    // Levels 6 .. 0 each add 10n + 2n.
    EXPECT_EQ(Run(text), Describe(RValue_Number(12.0 * (6 * 7 / 2))));
}

} // namespace
} // namespace fast_path_test
