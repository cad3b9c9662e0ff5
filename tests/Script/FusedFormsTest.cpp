// The interpreter's fused forms of the statements the compiler writes,
// against the same instructions kept apart (a jump to the next instruction
// between them stops the fusion): members of a struct held in a local, a
// pair of numbers stored into a local, structs stored into locals and
// duplicated for method calls; and counting loops whose body writes the
// counter, changes its kind, makes it NaN, overflows int64 or throws.
#include "tests/Script/GCFixture.h"
#include "tests/Script/VMFixture.h"
#include "tests/support/KvlText.h"
#include "Files/Script/Roots.h"

#include <functional>
#include <string>

namespace fused_forms_test {
namespace {

// The program with every "`" replaced by nothing (fused) or by a jump to the
// next instruction (kept apart).
std::string Shape(const std::string& text, bool fused)
{
    std::string out;
    int n = 0;
    for (char c : text) {
        if (c != '`') { out += c; continue; }
        if (fused) continue;
        const std::string label = "apart" + std::to_string(n++);
        out += "b " + label + "\n" + label + ":\n";
    }
    return out;
}

class FusedForms : public VMTest {
protected:
    // Runs main in both shapes; expects the same result and returns it.
    std::string Both(const std::string& text, std::vector<RValue> args = {})
    {
        std::string results[2];
        for (bool fused : {false, true}) {
            std::vector<RValue> copies;
            for (const RValue& a : args) {
                RValue c;
                ValueInitCopy(&c, &a);
                copies.push_back(c);
            }
            results[fused] = Run(Shape(text, fused), "main", copies);
            Script_Clear();
            programs.clear();
        }
        EXPECT_EQ(results[1], results[0]) << text;
        for (auto& a : args) ValueFree(&a);
        return results[1];
    }
};

// A struct {name: value} pushed (value: the lines pushing it).
std::string NewStruct(const std::string& name, const std::string& value)
{
    return value + "\npush.s \"" + name + "\"\nconv.s.v\ncall.i @@NewObject@@(2)\n";
}

// ---------------------------------------------------------------------------
// o.x and o.x = v with o held in a local

TEST_F(FusedForms, MembersOfAStructInALocalReadAndWriteAsTheStackTopFormsDo)
{
    struct Row { std::string o; std::string body; const char* expected; };
    const std::string readX = "push.l.v local.$o$\n`push.v stacktop.$x$\n";
    const std::string writeX = "push.l.v local.$o$\n`pop.v.v stacktop.$x$\n";
    const Row rows[] = {
        {NewStruct("x", "push.i.i 5\nconv.i.v"), readX, "number:5"},
        {NewStruct("x", "push.l 1234567890123\nconv.l.v"), readX, "int64:1234567890123"},
        // A string member read takes its own reference: overwriting the
        // member afterwards leaves the read copy alive.
        {NewStruct("x", "push.s \"ab\"\nconv.s.v"),
         readX + "pop.v.v local.$r$\npush.i.i 1\nconv.i.v\n" + writeX + "push.l.v local.$r$\n", "string:ab"},
        {NewStruct("x", "push.s \"ab\"\nconv.s.v"), "push.d 2.5\nconv.d.v\n" + writeX + readX, "number:2.5"},
        {NewStruct("x", "push.i.i 1\nconv.i.v"), "push.s \"cd\"\nconv.s.v\n" + writeX + readX, "string:cd"},
        {NewStruct("x", "push.i.i 1\nconv.i.v"), "push.b true\nconv.b.v\n" + writeX + readX, "bool:true"},
        // A struct member, an array member and a missing member take the
        // general paths.
        {NewStruct("x", NewStruct("y", "push.i.i 8\nconv.i.v")), readX + "push.v stacktop.$y$\n", "number:8"},
        {NewStruct("x", "call.i @@NewKVLArray@@(0)"), readX, nullptr},
        {NewStruct("y", "push.i.i 1\nconv.i.v"), readX, nullptr},
        {NewStruct("y", "push.i.i 1\nconv.i.v"), "push.i.i 4\nconv.i.v\n" + writeX + readX, "number:4"},
        // Not a struct in the local.
        {"push.i.i 7\nconv.i.v\n", readX, nullptr},
        {"push.i.i 7\nconv.i.v\n", "push.i.i 4\nconv.i.v\n" + writeX + "push.i.i 0\nconv.i.v\n", nullptr},
        {"push.s \"text\"\nconv.s.v\n", readX, nullptr},
    };
    for (const Row& r : rows) {
        const std::string text = ".code main locals=2\n" + r.o + "pop.v.v local.$o$\n" + r.body + "ret.v\n";
        const std::string got = Both(text);
        if (r.expected) {
            EXPECT_EQ(got, r.expected) << r.body;
        }
    }
}

// repeat (100) o.x = o.x + 1, where o changes mid-loop to another struct, to
// a struct whose x is a string, or to a number.
TEST_F(FusedForms, MemberUpdatesInALoopFollowTheStructTheLocalHolds)
{
    struct Row { std::string atFifty; const char* expected; };
    const Row rows[] = {
        {"", "number:100"},
        {NewStruct("x", "push.i 1000\nconv.i.v") + "pop.v.v local.$o$\n", "number:1050"},
        {NewStruct("x", "push.s \"s\"\nconv.s.v") + "pop.v.v local.$o$\n", "error: DoAdd :: Execution Error"},
        {"push.i.i 3\nconv.i.v\npop.v.v local.$o$\n", nullptr},
        {"push.s \"s\"\nconv.s.v\npush.l.v local.$o$\n`pop.v.v stacktop.$x$\n", "error: DoAdd :: Execution Error"},
    };
    for (const Row& r : rows) {
        const std::string body = "push.l.v local.$i$\npush.i.i 50\nset.i.v EQ\nbf same\n" + r.atFifty + "same:\n" +
                                 "push.l.v local.$o$\n`push.v stacktop.$x$\npush.i.i 1\nadd.i.v\npush.l.v local.$o$\n"
                                 "`pop.v.v stacktop.$x$\n";
        KvlTextLoop loop{.bound = "push.i.i 100\n", .pushZero = "push.i.i", .pushOne = "push.i.i"};
        const std::string text = ".code main locals=2\n" + NewStruct("x", "push.i.i 0\nconv.i.v") +
                                 "pop.v.v local.$o$\n" + KvlText_Loop(loop, body) +
                                 "push.l.v local.$o$\n`push.v stacktop.$x$\nret.v\n";
        const std::string got = Both(text);
        if (r.expected) {
            EXPECT_EQ(got, r.expected) << r.atFifty;
        }
    }
}

// y = o.x with o and y locals: the member copied straight into y's cell, for
// each kind the member and y may hold (strings, arrays, missing members and
// things other than structs in o take the general paths).
TEST_F(FusedForms, AMemberCopiedIntoALocalAgreesWithTheSeparateInstructions)
{
    struct Row { std::string o, y, after; const char* expected; };
    const std::string readY = "push.l.v local.$y$\n";
    const std::string struct8 = NewStruct("z", "push.i.i 8\nconv.i.v");
    const Row rows[] = {
        {NewStruct("x", "push.i.i 5\nconv.i.v"), "push.i.i 0\nconv.i.v", readY, "number:5"},
        {NewStruct("x", "push.l 1234567890123\nconv.l.v"), "call.i @@Null@@(0)", readY, "int64:1234567890123"},
        {NewStruct("x", "push.b true\nconv.b.v"), "push.d 1.5\nconv.d.v", readY, "bool:true"},
        {NewStruct("x", struct8), "push.i.i 0\nconv.i.v", readY + "push.v stacktop.$z$\n", "number:8"},
        {NewStruct("x", struct8), NewStruct("z", "push.i.i 3\nconv.i.v"), readY + "push.v stacktop.$z$\n", "number:8"},
        {NewStruct("x", struct8), "push.s \"old\"\nconv.s.v", readY + "push.v stacktop.$z$\n", "number:8"},
        {NewStruct("x", "push.s \"ab\"\nconv.s.v"), "push.i.i 0\nconv.i.v", readY, "string:ab"},
        {NewStruct("x", "push.i.i 5\nconv.i.v"), "push.s \"old\"\nconv.s.v", readY, "number:5"},
        {NewStruct("x", "push.i.i 5\nconv.i.v"), struct8, readY, "number:5"},
        {NewStruct("x", "push.i.i 5\nconv.i.v"), "call.i @@NewKVLArray@@(0)", readY, "number:5"},
        {NewStruct("x", "call.i @@NewKVLArray@@(0)"), "push.i.i 0\nconv.i.v", readY, nullptr},
        {NewStruct("w", "push.i.i 1\nconv.i.v"), "push.i.i 0\nconv.i.v", readY, nullptr},
        {"push.i.i 7\nconv.i.v\n", "push.i.i 0\nconv.i.v", readY, nullptr},
        // The local read is the one written: o = o.x.
        {NewStruct("x", struct8), "push.i.i 0\nconv.i.v",
         "push.l.v local.$o$\n`push.v stacktop.$x$\n`pop.v.v local.$o$\npush.l.v local.$o$\npush.v stacktop.$z$\n",
         "number:8"},
    };
    for (const Row& r : rows) {
        const std::string text = ".code main locals=3\n" + r.o + "pop.v.v local.$o$\n" + r.y + "\npop.v.v local.$y$\n" +
                                 "push.l.v local.$o$\n`push.v stacktop.$x$\n`pop.v.v local.$y$\n" + r.after + "ret.v\n";
        const std::string got = Both(text);
        if (r.expected) {
            EXPECT_EQ(got, r.expected) << r.o << r.y;
        }
    }
}

// A ring of three structs walked ten steps (s = s + node.v; node = node.next).
TEST_F(FusedForms, AWalkAlongLinkedStructsFollowsEachLink)
{
    auto node = [](int v) {
        return "push.i.i 0\nconv.i.v\npush.s \"next\"\nconv.s.v\npush.i.i " + std::to_string(v) +
               "\nconv.i.v\npush.s \"v\"\nconv.s.v\ncall.i @@NewObject@@(4)\n";
    };
    const std::string body = "push.l.v local.$s$\npush.l.v local.$n$\n`push.v stacktop.$v$\nadd.v.v\n"
                             "pop.v.v local.$s$\npush.l.v local.$n$\n`push.v stacktop.$next$\n`pop.v.v local.$n$\n";
    KvlTextLoop loop{.bound = "push.i.i 10\n", .pushZero = "push.i.i", .pushOne = "push.i.i"};
    const std::string text = ".code main locals=6\n" + node(1) + "pop.v.v local.$a$\n" + node(10) +
                             "pop.v.v local.$b$\n" + node(100) + "pop.v.v local.$c$\n"
                             "push.l.v local.$b$\npush.l.v local.$a$\npop.v.v stacktop.$next$\n"
                             "push.l.v local.$c$\npush.l.v local.$b$\npop.v.v stacktop.$next$\n"
                             "push.l.v local.$a$\npush.l.v local.$c$\npop.v.v stacktop.$next$\n"
                             "push.i.i 0\nconv.i.v\npop.v.v local.$s$\npush.l.v local.$a$\npop.v.v local.$n$\n" +
                             KvlText_Loop(loop, body) + "push.l.v local.$s$\nret.v\n";
    EXPECT_EQ(Both(text), "number:334");
}

// a[i] = x with a, i and x locals, for each kind x may hold and indices in
// and out of the array's storage. The result is the array, or, when it is
// also held in another local, what that local reads (the same owner writes
// in place).
TEST_F(FusedForms, AnElementStoredFromALocalAgreesWithTheSeparateInstructions)
{
    struct Row { std::string x; int index; bool shared; const char* expected; };
    const Row rows[] = {
        {"push.i.i 5\nconv.i.v", 0, false, "array:[ 5 ]"},
        {"push.i.i 5\nconv.i.v", 3, false, "array:[ 7,0,0,5 ]"},
        {"push.i.i 5\nconv.i.v", 40, false, nullptr},
        {"push.i.i 5\nconv.i.v", 0, true, "array:[ 5 ]"},
        {"push.i.i 5\nconv.i.v", 1, true, "array:[ 7,5 ]"},
        {"push.l 1234567890123\nconv.l.v", 1, false, nullptr},
        {"push.b true\nconv.b.v", 1, false, nullptr},
        {"push.s \"ab\"\nconv.s.v", 1, false, "array:[ 7,\"ab\" ]"},
        {NewStruct("v", "push.i.i 1\nconv.i.v"), 1, false, nullptr},
        {"push.i.i 5\nconv.i.v", -1, false, nullptr},
    };
    for (const Row& r : rows) {
        std::string text = ".code main locals=4\ncall.i @@NewKVLArray@@(0)\npop.v.v local.$a$\n"
                           "push.i.i 7\nconv.i.v\npush.i.i 0\npop.v.v local.$a$[]\n";
        text += r.shared ? "push.l.v local.$a$\npop.v.v local.$c$\n" : "";
        text += r.x + "\npop.v.v local.$x$\npush.i " + std::to_string(r.index) + "\nconv.i.v\npop.v.v local.$i$\n"
                "push.l.v local.$x$\n`push.l.v local.$i$\n`conv.v.i\n`pop.v.v local.$a$[]\n";
        text += r.shared ? "push.l.v local.$c$\nret.v\n" : "push.l.v local.$a$\nret.v\n";
        const std::string got = Both(text);
        if (r.expected) {
            EXPECT_EQ(got, r.expected) << r.x << " at " << r.index;
        }
    }
}

// x = y op o.m and x = y op a[i] (all locals) for each operator, with y, the
// member or element and x holding numbers or other kinds, and reads that
// miss (a missing member, an index past the end).
TEST_F(FusedForms, ALocalCombinedWithAMemberOrElementAgreesWithTheSeparateInstructions)
{
    struct Row { std::string y, m, x, read; const char* expected; };
    const std::string member = "push.l.v local.$o$\n`push.v stacktop.$m$\n";
    const std::string element = "push.l.v local.$i$\n`conv.v.i\n`push.v local.$a$[]\n";
    const std::string number = "push.i.i 6\nconv.i.v", text = "push.s \"t\"\nconv.s.v";
    const Row rows[] = {
        {"push.i.i 9\nconv.i.v", number, number, member, "number:15"},
        {"push.i.i 9\nconv.i.v", number, number, element, "number:15"},
        {"push.i.i 9\nconv.i.v", number, text, member, "number:15"},
        {"push.i.i 9\nconv.i.v", number, text, element, "number:15"},
        {"push.l 9\nconv.l.v", number, number, member, nullptr},
        {"push.l 9\nconv.l.v", number, number, element, nullptr},
        {"push.i.i 9\nconv.i.v", "push.l 6\nconv.l.v", number, member, nullptr},
        {"push.i.i 9\nconv.i.v", "push.l 6\nconv.l.v", number, element, nullptr},
        {"push.i.i 9\nconv.i.v", text, number, member, nullptr},
        {"push.i.i 9\nconv.i.v", text, number, element, nullptr},
        {text, number, number, member, nullptr},
        {"push.i.i 9\nconv.i.v", number, number, "push.l.v local.$o$\n`push.v stacktop.$w$\n", nullptr},
        {"push.i.i 9\nconv.i.v", number, number, "push.l.v local.$n$\n`conv.v.i\n`push.v local.$a$[]\n", nullptr},
    };
    const char* const ops[] = {"add.v.v", "sub.v.v", "mul.v.v", "div.v.v"};
    for (const Row& r : rows) {
        for (const char* op : ops) {
            // o = {m: m}; a = [m]; i = 0; n = 1; x = x0; y = y0; x = y op read; x
            const std::string text = ".code main locals=6\n" + NewStruct("m", r.m) + "pop.v.v local.$o$\n" +
                                     "call.i @@NewKVLArray@@(0)\npop.v.v local.$a$\n" + r.m +
                                     "\npush.i.i 0\npop.v.v local.$a$[]\npush.i.i 0\nconv.i.v\npop.v.v local.$i$\n"
                                     "push.i.i 1\nconv.i.v\npop.v.v local.$n$\n" + r.x + "\npop.v.v local.$x$\n" +
                                     r.y + "\npop.v.v local.$y$\npush.l.v local.$y$\n`" + r.read + "`" + op +
                                     "\n`pop.v.v local.$x$\npush.l.v local.$x$\nret.v\n";
            const std::string got = Both(text);
            if (r.expected && std::string(op) == "add.v.v") {
                EXPECT_EQ(got, r.expected) << r.y << " " << r.m << " " << r.read;
            }
        }
    }
}

// a[j op k] = v with a and j locals, for the four operators, integer and
// double constants, indices that truncate, fall outside the array or its
// storage, and a j that is not a number.
TEST_F(FusedForms, AnElementStoredAtALocalAndAConstantAgreesWithTheSeparateInstructions)
{
    struct Row { std::string j; std::string k; const char* expected; };
    const Row rows[] = {
        {"push.i.i 2\nconv.i.v", "push.i.i 1", "array:[ 0,0,0,9 ]"},
        {"push.i.i 0\nconv.i.v", "push.i.i 1", "array:[ 0,9,0 ]"},
        {"push.d 1.5\nconv.d.v", "push.d 0.75", nullptr},
        {"push.i.i 3\nconv.i.v", "push.i 40", nullptr},
        {"push.i.i 0\nconv.i.v", "push.i.i -1", nullptr},
        {"push.d 1e12\nconv.d.v", "push.i.i 1", nullptr},
        {"push.s \"s\"\nconv.s.v", "push.i.i 1", nullptr},
    };
    const char* const ops[] = {"add", "sub", "mul", "div"};
    for (const Row& r : rows) {
        for (const char* op : ops) {
            const bool isDouble = r.k.rfind("push.d", 0) == 0;
            const std::string text = ".code main locals=2\ncall.i @@NewKVLArray@@(0)\npop.v.v local.$a$\n"
                                     "push.i.i 0\nconv.i.v\npush.i.i 2\npop.v.v local.$a$[]\n" + r.j +
                                     "\npop.v.v local.$j$\npush.i.i 9\nconv.i.v\npush.l.v local.$j$\n`" + r.k +
                                     "\n`" + op + (isDouble ? ".d.v" : ".i.v") +
                                     "\n`conv.v.i\n`pop.v.v local.$a$[]\npush.l.v local.$a$\nret.v\n";
            const std::string got = Both(text);
            if (r.expected && std::string(op) == "add") {
                EXPECT_EQ(got, r.expected) << r.j << " " << r.k;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// a op b stored into a local

TEST_F(FusedForms, APairCombinedIntoALocalAgreesWithTheSeparateStore)
{
    const char* values[] = {"push.d 6\nconv.d.v", "push.d -0.5\nconv.d.v", "push.d nan\nconv.d.v",
                            "push.s \"ab\"\nconv.s.v", "push.l 9\nconv.l.v", "push.b true\nconv.b.v"};
    const char* olds[] = {"push.d 1\nconv.d.v", "push.s \"old\"\nconv.s.v", "call.i @@NewKVLArray@@(0)",
                          "push.i.i 0\nconv.i.v\npush.s \"k\"\nconv.s.v\ncall.i @@NewObject@@(2)"};
    int numbers = 0;
    for (const char* op : {"add", "sub", "mul", "div"})
        for (const char* a : values)
            for (const char* b : values)
                for (const char* old : olds) {
                    const std::string text = std::string(".code main locals=1\n") + old + "\npop.v.v local.$y$\n" + a +
                                             "\n" + b + "\n" + op + ".v.v\n`pop.v.v local.$y$\npush.l.v local.$y$\nret.v\n";
                    numbers += Both(text).rfind("number:", 0) == 0;
                }
    EXPECT_GT(numbers, 4 * 4 * 9);
    // By hand: 6 - (-0.5) over a string.
    EXPECT_EQ(Both(".code main locals=1\npush.s \"old\"\nconv.s.v\npop.v.v local.$y$\npush.d 6\nconv.d.v\n"
                   "push.d -0.5\nconv.d.v\nsub.v.v\n`pop.v.v local.$y$\npush.l.v local.$y$\nret.v\n"),
              "number:6.5");
}

// Every operator on two locals pushed, on a value and a constant stored into
// a local, and on a pair and a constant stored into a local: numbers of every
// sign, NaN, whole numbers and fractions for the integer paths of mod, and
// kinds that take the general rules.
TEST_F(FusedForms, OperatorsOnLocalsAndConstantsAgreeWithTheSeparateInstructions)
{
    const char* ops[] = {"add", "sub", "mul", "div", "and", "or", "xor", "mod", "rem", "shl", "shr"};
    const char* values[] = {"push.d 6\nconv.d.v", "push.d -7\nconv.d.v", "push.d 7.5\nconv.d.v",
                            "push.d -0.25\nconv.d.v", "push.d 0\nconv.d.v", "push.d nan\nconv.d.v",
                            "push.d 1e19\nconv.d.v", "push.l 12\nconv.l.v", "push.s \"9\"\nconv.s.v"};
    const char* constants[] = {"push.i 3", "push.i -4", "push.i 0", "push.d 2.5", "push.d 0.25"};
    int numbers = 0;
    for (const char* op : ops)
        for (const char* x : values) {
            const std::string locals = std::string(".code main locals=3\n") + x + "\npop.v.v local.$x$\n";
            for (const char* y : values) {
                // x op y, both locals.
                numbers += Both(locals + y + "\npop.v.v local.$y$\npush.l.v local.$x$\n`push.l.v local.$y$\n`" + op +
                                ".v.v\nret.v\n").rfind("number:", 0) == 0;
            }
            for (const char* k : constants) {
                const char* type = k[5] == 'd' ? "d" : "i";
                // z = x op k, z holding a string first; z = (x + x) op k.
                const std::string z = "push.s \"z\"\nconv.s.v\npop.v.v local.$z$\n";
                Both(locals + z + "push.l.v local.$x$\n`" + k + "\n`" + op + "." + type + ".v\n`pop.v.v local.$z$\n"
                     "push.l.v local.$z$\nret.v\n");
                Both(locals + "push.d 1\nconv.d.v\npop.v.v local.$z$\n" + x + "\n" + x + "\n`add.v.v\n`" + k + "\n`" +
                     op + "." + type + ".v\n`pop.v.v local.$z$\npush.l.v local.$z$\nret.v\n");
            }
        }
    EXPECT_GT(numbers, 11 * 30);
    // By hand: -7 mod 3 keeps the dividend's sign, -6 mod 3 gives -0.
    EXPECT_EQ(Both(".code main locals=2\npush.d -7\nconv.d.v\npop.v.v local.$x$\npush.l.v local.$x$\n`push.i 3\n`"
                   "mod.i.v\n`pop.v.v local.$z$\npush.l.v local.$z$\nret.v\n"),
              "number:-1");
    EXPECT_EQ(Both(".code main locals=2\npush.d -6\nconv.d.v\npop.v.v local.$x$\npush.l.v local.$x$\n`push.i 3\n`"
                   "mod.i.v\n`pop.v.v local.$z$\npush.l.v local.$z$\nret.v\n"),
              "number:-0");
}

// ---------------------------------------------------------------------------
// The try block around main's body: its start, and its end with the
// values main returns without a throw and from the catch.
std::string TryHook()
{
    return "push.i.e -1\nconv.i.v\npush.i @catch\nconv.i.v\ncall.i @@try_hook@@(2)\npopz.v\n";
}
// Throws "stop" when the value the line pushes equals k.
std::string ThrowWhen(const std::string& push, int k)
{
    return push + "\npush.i.i " + std::to_string(k) +
           "\nset.i.v EQ\nbf fine\npush.s \"stop\"\nconv.s.v\ncall.i @@throw@@(1)\npopz.v\nfine:\n";
}
std::string TryEnd(const std::string& result, const std::string& caught)
{
    const std::string unhook = "call.i @@try_unhook@@(0)\npopz.v\n";
    return unhook + result + "ret.v\ncatch:\npop.v.v local.$e$\n" + unhook + "call.i @@finish_catch@@(0)\npopz.v\n" +
           caught + "ret.v\n";
}

// Structs stored into locals and duplicated for method calls

TEST_F(FusedForms, LocalsTakeStructsAmongOtherKinds)
{
    // y takes in turn a struct, a number, a string, another struct, undefined
    // and the first struct again; each struct's v is added to s when y holds it.
    std::string text = ".code main locals=4\n" + NewStruct("v", "push.i.i 3\nconv.i.v") + "pop.v.v local.$a$\n" +
                       NewStruct("v", "push.i.i 40\nconv.i.v") + "pop.v.v local.$b$\npush.i.i 0\nconv.i.v\n"
                       "pop.v.v local.$s$\n";
    const char* const steps[] = {"push.l.v local.$a$", "push.i.i 1\nconv.i.v", "push.s \"t\"\nconv.s.v",
                                 "push.l.v local.$b$", "call.i @@Null@@(0)", "push.l.v local.$a$"};
    for (const char* step : steps) {
        text += std::string(step) + "\npop.v.v local.$y$\n";
        if (std::string(step).find("local.$") != std::string::npos)
            text += "push.l.v local.$s$\npush.l.v local.$y$\npush.v stacktop.$v$\nadd.v.v\npop.v.v local.$s$\n";
    }
    text += "push.l.v local.$s$\nret.v\n";
    EXPECT_EQ(Both(text), "number:46");
}

const char* const kAddMethod = R"(
.code add_fn args=1
    push.v     self.$total$
    push.v     arg.$argument0$
    add.v.v
    pop.v.v    self.$total$
    exit.i
)";

// o.add(i) for i below 10 on a struct o in a local: the callee and its target
// come from o duplicated on the stack.
TEST_F(FusedForms, MethodCallsOnAStructInALocal)
{
    LoadedProgram* p = Load(std::string(kAddMethod) + R"(
.code main args=1 locals=2
    push.v     arg.$argument0$
    pop.v.v    local.$o$
)" + KvlText_Loop({.bound = "push.i.i 10\n", .pushZero = "push.i.i", .pushOne = "push.i.i"},
                  "push.l.v local.$i$\npush.l.v local.$o$\ndup.v 0\npush.v stacktop.$add$\ncall.v #1\npopz.v\n") +
                               R"(
    push.l.v   local.$o$
    push.v     stacktop.$total$
    ret.v
)");
    ASSERT_TRUE(p);
    CScriptObject* o = Struct_New();
    o->SetMemberReal("total", 0);
    RValue fn = RValue_Number(p->FunctionIndex("add_fn"));
    RValue m = RValue_Undefined();
    Method_MakeBound(&m, nullptr, &fn);
    o->SetMember("add", &m, 0);
    ValueFree(&m);
    RValue ov;
    ov.obj = o;
    ov.flags = 0;
    ov.kind = VALUE_OBJECT;
    EXPECT_EQ(RunEntry(p, "main", {ov}), "number:45");
}

// o.m(5) from bytecode with o a struct in argument0 and the caller running on
// a struct of its own: an unbound method runs on o with the caller as other,
// a bound one on its bound struct with o as other. Each result is
// self.v * 100 + other.v + 5, from a method with locals and from one without.
const std::string kSelfAndOtherCallees = R"(
.code with_locals args=1 locals=1
    push.v     self.$v$
    push.i.i   100
    mul.i.v
    push.v     other.$v$
    add.v.v
    pop.v.v    local.$t$
    push.l.v   local.$t$
    push.v     arg.$argument0$
    add.v.v
    ret.v
.code without_locals args=1
    push.v     self.$v$
    push.i.i   100
    mul.i.v
    push.v     other.$v$
    add.v.v
    push.v     arg.$argument0$
    add.v.v
    ret.v
)";
const std::string kSelfAndOther = kSelfAndOtherCallees + R"(
.code main args=1
    push.i.i   5
    conv.i.v
    push.v     arg.$argument0$
    dup.v      0
    push.v     stacktop.$m$
    call.v     #1
    ret.v
)";

TEST_F(FusedForms, MethodCallsOnStructsChooseSelfAndOther)
{
    LoadedProgram* p = Load(kSelfAndOther);
    ASSERT_TRUE(p);
    auto structWith = [](double v) {
        CScriptObject* o = Struct_New();
        o->SetMemberReal("v", v);
        return o;
    };
    CScriptObject* caller = structWith(3);
    CScriptObject* target = structWith(2);
    CScriptObject* bound = structWith(7);
    RValue ov;
    ov.obj = target;
    ov.flags = 0;
    ov.kind = VALUE_OBJECT;
    for (const char* script : {"with_locals", "without_locals"}) {
        for (CScriptObject* boundTo : {(CScriptObject*)nullptr, bound}) {
            RValue fn = RValue_Number(p->FunctionIndex(script));
            RValue m = RValue_Undefined();
            Method_MakeBound(&m, boundTo, &fn);
            target->SetMember("m", &m, 0);
            ValueFree(&m);
            EXPECT_EQ(RunEntry(p, "main", {ov}, caller), boundTo ? "number:707" : "number:208")
                << script << (boundTo ? " bound" : " unbound");
        }
    }
}

// A break armed on a method call stops there once; then the call runs on
// its own as it would without the break, here on the general call path
// (the profiler's hooks are on).
int g_MethodCallStops = 0;

TEST_F(FusedForms, BreakOnAMethodCallStopsThenCalls)
{
    LoadedProgram* p = Load(kSelfAndOther);
    ASSERT_TRUE(p);
    const CodeBody* body = p->Find("main")->body;
    int at = -1;
    for (int o = 0; o + 4 <= body->length;) {
        uint32_t word;
        memcpy(&word, body->data + o, 4);
        if (Bytecode_Opcode(word) == OPC_CALL && Bytecode_Type1(word) == VT_VAR) at = o;
        o += Bytecode_InstructionSize(word);
    }
    ASSERT_GE(at, 0);
    CScriptObject* caller = Struct_New();
    caller->SetMemberReal("v", 3);
    CScriptObject* target = Struct_New();
    target->SetMemberReal("v", 2);
    RValue fn = RValue_Number(p->FunctionIndex("without_locals"));
    RValue m = RValue_Undefined();
    Method_MakeBound(&m, nullptr, &fn);
    target->SetMember("m", &m, 0);
    ValueFree(&m);
    RValue ov;
    ov.obj = target;
    ov.flags = 0;
    ov.kind = VALUE_OBJECT;
    VMDebugHooks hooks;
    hooks.breakStop = [](VMFrame*) { ++g_MethodCallStops; };
    hooks.profilerEnter = [](int, int) {};
    hooks.profilerExit = [] {};
    VM_SetDebugHooks(&hooks);
    ASSERT_TRUE(VM_BreakArm((uint64_t)(uintptr_t)(body->data + at)));
    g_MethodCallStops = 0;
    const std::string got = RunEntry(p, "main", {ov}, caller);
    VM_BreakDisarmAll();
    VM_SetDebugHooks(nullptr);
    EXPECT_EQ(got, "number:208");
    EXPECT_EQ(g_MethodCallStops, 1);
}

// o.m(i) for i below 3 with o in a local, its four instructions fused or
// kept apart, on the callees of kSelfAndOther and on callees the short path
// refuses; the sum of the results, or the catch's value.
const std::string kMethodOnALocal = R"(
.code needs_two args=2
    push.v     arg.$argument0$
    ret.v
.code thrower args=1
)" + ThrowWhen("push.v arg.$argument0$", 1) + R"(
    push.v     self.$v$
    ret.v
.code main args=1 locals=4
)" + TryHook() + "push.v arg.$argument0$\npop.v.v local.$o$\npush.i.i 0\nconv.i.v\npop.v.v local.$s$\n" +
    KvlText_Loop({.bound = "push.i.i 3\n", .pushZero = "push.i.i", .pushOne = "push.i.i"},
                 "push.l.v local.$s$\npush.l.v local.$i$\npush.l.v local.$o$\n`dup.v 0\n`push.v stacktop.$m$\n"
                 "`call.v #1\nadd.v.v\npop.v.v local.$s$\n") +
    TryEnd("push.l.v local.$s$\n", "push.l.v local.$s$\npush.i.i 1000\nadd.i.v\n");

class MethodOnALocal : public FusedForms {
protected:
    // main of kMethodOnALocal on a target struct (v 2) whose m is script
    // bound to boundTo (null: unbound), run by a caller struct (v 3); a
    // number for m when asNumber. Both shapes must agree.
    std::string Call(const char* script, CScriptObject* boundTo, bool asNumber = false,
                     const std::function<void(LoadedProgram*)>& before = nullptr)
    {
        std::string results[2];
        for (bool fused : {false, true}) {
            LoadedProgram* p = Load(kSelfAndOtherCallees + Shape(kMethodOnALocal, fused));
            if (!p) return "assembly failed";
            CScriptObject* caller = Struct_New();
            caller->SetMemberReal("v", 3);
            CScriptObject* target = Struct_New();
            target->SetMemberReal("v", 2);
            RValue fn = RValue_Number(p->FunctionIndex(script));
            if (asNumber) {
                target->SetMember("m", &fn, 0);
            } else {
                RValue m = RValue_Undefined();
                Method_MakeBound(&m, boundTo, &fn);
                target->SetMember("m", &m, 0);
                ValueFree(&m);
            }
            if (before && fused) before(p);
            RValue ov;
            ov.obj = target;
            ov.flags = 0;
            ov.kind = VALUE_OBJECT;
            results[fused] = RunEntry(p, "main", {ov}, caller);
            VM_BreakDisarmAll();
            Script_Clear();
            programs.clear();
        }
        EXPECT_EQ(results[1], results[0]) << script;
        return results[1];
    }
};

TEST_F(MethodOnALocal, TheFusedCallAgreesWithTheSeparateInstructions)
{
    CScriptObject* bound = Struct_New();
    bound->SetMemberReal("v", 7);
    // self.v * 100 + other.v + i summed over i = 0, 1, 2: unbound on the
    // target (2) with the caller (3) as other, bound on its struct (7) with
    // the target as other.
    EXPECT_EQ(Call("with_locals", nullptr), "number:612");
    EXPECT_EQ(Call("without_locals", nullptr), "number:612");
    EXPECT_EQ(Call("with_locals", bound), "number:2109");
    EXPECT_EQ(Call("without_locals", bound), "number:2109");
    // A missing argument takes the general call: argument0 still arrives.
    EXPECT_EQ(Call("needs_two", nullptr), "number:3");
    // A script index in the member is called the general way.
    EXPECT_EQ(Call("without_locals", nullptr, true).rfind("number:", 0), 0u);
    // A throw in the second call unwinds through it to main's catch, after
    // the first call added the target's v.
    EXPECT_EQ(Call("thrower", nullptr), "number:1002");
}

// A break armed on any instruction of the group stops there on each of the
// three calls and the calls run as they would without it; with the
// profiler's hooks on, every call and return is seen.
int g_GroupStops = 0, g_GroupEnters = 0, g_GroupExits = 0;

TEST_F(MethodOnALocal, BreaksAndTheProfilerSeeEveryCallOfTheGroup)
{
    for (int member = 0; member < 4; ++member) {
        g_GroupStops = 0;
        VMDebugHooks hooks;
        hooks.breakStop = [](VMFrame*) { ++g_GroupStops; };
        VM_SetDebugHooks(&hooks);
        const std::string got = Call("without_locals", nullptr, false, [member](LoadedProgram* p) {
            const CodeBody* body = p->Find("main")->body;
            std::vector<int> offsets;
            int dup = -1;
            for (int o = 0; o + 4 <= body->length;) {
                uint32_t word;
                memcpy(&word, body->data + o, 4);
                if (Bytecode_Opcode(word) == OPC_DUP) dup = (int)offsets.size();
                offsets.push_back(o);
                o += Bytecode_InstructionSize(word);
            }
            ASSERT_GE(dup, 1);
            ASSERT_TRUE(VM_BreakArm((uint64_t)(uintptr_t)(body->data + offsets[dup - 1 + member])));
        });
        VM_SetDebugHooks(nullptr);
        EXPECT_EQ(got, "number:612") << member;
        EXPECT_EQ(g_GroupStops, 3) << member;
    }
    VMHooks hooks;
    hooks.profilerEnter = [](int kind, int) { g_GroupEnters += kind == 1; };
    hooks.profilerExit = [] { ++g_GroupExits; };
    VM_SetHooks(&hooks);
    g_GroupEnters = g_GroupExits = 0;
    EXPECT_EQ(Call("with_locals", nullptr), "number:612");
    VM_SetHooks(nullptr);
    // Three calls in each shape.
    EXPECT_EQ(g_GroupEnters, 6);
    EXPECT_EQ(g_GroupExits, 6);
}

// x cmp y of two locals and the branch on it, right after the comparison
// and through the jump of "z && x cmp y": every comparison over numbers
// less, equal within the epsilon and greater, NaN, strings and an int64.
TEST_F(FusedForms, ComparisonsOfTwoVariablesAndTheirBranch)
{
    const char* const cmps[] = {"LT", "LE", "EQ", "NE", "GE", "GT"};
    const int trueWhen[] = {1, 3, 2, 5, 6, 4};   // bit 0 less, bit 1 equal, bit 2 greater
    struct Pair { const char* x; const char* y; int outcome; };   // -1: no expectation
    const Pair pairs[] = {
        {"push.d 1\nconv.d.v", "push.d 2\nconv.d.v", 0},
        {"push.d 2\nconv.d.v", "push.d 2.000001\nconv.d.v", 1},
        {"push.d 3\nconv.d.v", "push.d 2\nconv.d.v", 2},
        {"push.d nan\nconv.d.v", "push.d 2\nconv.d.v", -1},
        {"push.s \"a\"\nconv.s.v", "push.s \"b\"\nconv.s.v", -1},
        {"push.l 5\nconv.l.v", "push.d 5\nconv.d.v", -1},
    };
    for (int c = 0; c < 6; ++c) {
        for (const Pair& pair : pairs) {
            for (int z : {-1, 0, 1}) {   // -1: the branch right after the comparison
                std::string text = std::string(".code main locals=3\n") + pair.x + "\npop.v.v local.$x$\n" + pair.y +
                                   "\npop.v.v local.$y$\n";
                const std::string compare =
                    std::string("push.l.v local.$x$\npush.l.v local.$y$\nset.v.v ") + cmps[c] + "\n";
                if (z < 0) {
                    text += compare + "`bf no\n";
                } else {
                    text += "push.i.i " + std::to_string(z) + "\nconv.i.v\npop.v.v local.$z$\npush.l.v local.$z$\n"
                            "push.i.i 0\nset.i.v NE\nbf first_false\n" + compare +
                            "`b test\nfirst_false:\npush.e 0\ntest:\nbf no\n";
                }
                text += "push.i.i 1\nconv.i.v\nret.v\nno:\npush.i.i 0\nconv.i.v\nret.v\n";
                const std::string got = Both(text);
                if (pair.outcome >= 0) {
                    const bool truth = z != 0 && ((trueWhen[c] >> pair.outcome) & 1);
                    EXPECT_EQ(got, truth ? "number:1" : "number:0") << cmps[c] << " " << pair.x << " z " << z;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Counting loops: for (i = start; i cmp bound; i += step) with a body that
// may write i, change its kind or throw. The loop stops after 1000 rounds
// whatever happens; the result is rounds * 1000 + i.

struct LoopRow {
    const char* start;
    const char* step;    // lines after push.l.v local.$i$
    const char* cmp;
    const char* branch;
    const char* body;    // runs each round with the round number in n (from 1)
    const char* expected;
};

std::string LoopProgram(const LoopRow& r)
{
    return std::string(".code main locals=3\n") + r.start + "\npop.v.v local.$i$\npush.i.i 0\nconv.i.v\n"
           "pop.v.v local.$n$\ntop:\npush.l.v local.$i$\npush.i.i 20\nset.i.v " + r.cmp + "\n`" + r.branch +
           " done\npush.l.v local.$n$\npush.i.i 1\nadd.i.v\npop.v.v local.$n$\npush.l.v local.$n$\npush.i 1000\n"
           "set.i.v GE\nbt done\n" + r.body + "\npush.l.v local.$i$\n" + r.step + "\n`pop.v.v local.$i$\n`b top\n"
           "done:\npush.l.v local.$n$\npush.i 1000\nmul.i.v\npush.l.v local.$i$\nadd.v.v\nret.v\n";
}

TEST_F(FusedForms, CountingLoopsWhoseBodyChangesTheCounter)
{
    // When n is 3: the body's statement runs.
    auto atThree = [](const char* statement) {
        return std::string("push.l.v local.$n$\npush.i.i 3\nset.i.v EQ\nbf skip\n") + statement + "\nskip:";
    };
    const std::string jump = atThree("push.i.i 15\nconv.i.v\npop.v.v local.$i$");
    const std::string toInt64 = atThree("push.l.v local.$i$\nconv.v.l\nconv.l.v\npop.v.v local.$i$");
    const std::string toString = atThree("push.s \"x\"\nconv.s.v\npop.v.v local.$i$");
    const std::string toNaN = atThree("push.d nan\nconv.d.v\npop.v.v local.$i$");
    const std::string toBig = atThree("push.d 9007199254740990\nconv.d.v\npop.v.v local.$i$");
    const LoopRow rows[] = {
        // The counter written by the body: 15, then 16 ... 19.
        {"push.i.i 0\nconv.i.v", "push.i.i 1\nadd.i.v", "LT", "bf", jump.c_str(), "number:7020"},
        // Made an int64 mid-loop: the general rules carry it on.
        {"push.i.i 0\nconv.i.v", "push.i.i 1\nadd.i.v", "LT", "bf", toInt64.c_str(), "number:20020"},
        // Made a string: the step raises.
        {"push.i.i 0\nconv.i.v", "push.i.i 1\nadd.i.v", "LT", "bf", toString.c_str(), "error: DoAdd :: Execution Error"},
        // Made NaN: every comparison of NaN with the integer is false.
        {"push.i.i 0\nconv.i.v", "push.i.i 1\nadd.i.v", "LT", "bf", toNaN.c_str(), "number:NaN"},
        {"push.i.i 0\nconv.i.v", "push.i.i 1\nadd.i.v", "GE", "bt", toNaN.c_str(), "number:NaN"},
        {"push.i.i 0\nconv.i.v", "push.i.i 1\nadd.i.v", "NE", "bf", toNaN.c_str(), "number:NaN"},
        // Past 2^53 the step no longer changes a double: the round limit ends it.
        {"push.i.i 0\nconv.i.v", "push.i.i 1\nadd.i.v", "NE", "bf", toBig.c_str(), "number:9007199255740992"},
        // An int64 counter that wraps past the largest int64.
        {"push.l 9223372036854775805\nconv.l.v", "push.i.i 1\nadd.i.v", "GT", "bf", "", "number:-9223372036854772736"},
        // A counter stepping by a double.
        {"push.d 0.5\nconv.d.v", "push.d 2.25\nadd.d.v", "LT", "bf", "", "number:9020.75"},
    };
    for (const LoopRow& r : rows) {
        const std::string got = Both(LoopProgram(r));
        if (r.expected) {
            EXPECT_EQ(got, r.expected) << r.body << " | " << r.start;
        }
    }
}

// A throw inside the loop's body, caught around the loop: the catch sees the
// counter where the throw left it.
TEST_F(FusedForms, AThrowInsideACountingLoopLeavesTheCounterWhereItWas)
{
    const std::string text = ".code main locals=2\n" + TryHook() + R"(
    push.i.i   0
    conv.i.v
    pop.v.v    local.$i$
top:
    push.l.v   local.$i$
    push.i.i   20
    set.i.v    LT
`   bf         done
)" + ThrowWhen("push.l.v local.$i$", 7) + R"(
    push.l.v   local.$i$
    push.i.i   1
    add.i.v
`   pop.v.v    local.$i$
`   b          top
done:
)" + TryEnd("push.s \"no throw\"\nconv.s.v\n", "push.l.v local.$i$\npush.i.i 1\nadd.i.v\n");
    EXPECT_EQ(Both(text), "number:8");
}

// ---------------------------------------------------------------------------
// The write barrier of a struct stored into an old locals object

using FusedBarrier = GCTest;

TEST_F(FusedBarrier, AStructStoredIntoAnOldLocalsObjectIsRemembered)
{
    Interpreter_InitFunctions();
    // The young struct comes as the argument (y = argument0), or as the
    // member x of the old struct in the argument (o = argument0; y = o.x).
    struct Row { const char* name; std::string code; bool inMember; };
    const std::string start = ".code main args=1 locals=2\npush.i.i 0\nconv.i.v\npop.v.v local.$y$\n"
                              "push.v arg.$argument0$\n";
    const Row rows[] = {
        {"argument", start + "pop.v.v local.$y$\nexit.i\n", false},
        {"member", start + "pop.v.v local.$o$\npush.l.v local.$o$\npush.v stacktop.$x$\npop.v.v local.$y$\nexit.i\n",
         true},
    };
    for (const Row& r : rows) {
        AssembledModule m = Assembler_Assemble(r.code);
        ASSERT_TRUE(m.ok) << m.error;
        std::unique_ptr<LoadedProgram> p = Assembler_Load(m);
        CScriptObject* locals = Make(3);
        Link(global, "locals", locals);
        CScriptObject* young = Make(0);
        WeakRef* w = Watch(young);
        CScriptObject* holder = Make(3);
        Link(global, "holder", holder);
        Link(holder, "x", young);
        RValue arg;
        arg.obj = r.inMember ? holder : young;
        arg.flags = 0;
        arg.kind = VALUE_OBJECT;
        VM_Execute(p->Find("main"), nullptr, nullptr, nullptr, locals, 1, &arg);
        Unlink(holder, "x");
        EXPECT_GE(RootSet_Find(&g_GCGenerations[0].remembered, locals), 0) << r.name;
        GC_Collect(0);
        EXPECT_EQ(w->m_target, young) << r.name;   // held by the old locals object only
        Unlink(global, "locals");
        Unlink(global, "holder");
        p.reset();
        Script_Clear();
        Code_SetStrings(nullptr, nullptr, 0);
    }
    Interpreter_Shutdown();
}

} // namespace
} // namespace fused_forms_test
