// The interpreter: tables of small assembled programs with their results or
// error texts, calls, recursion, and the stack-block pool.
#include "tests/Script/VMFixture.h"
#include "tests/support/KvlText.h"
#include "Files/Script/VMInternal.h"

#include <climits>
#include <algorithm>
#include <cmath>

namespace interpreter_test {
namespace {

// One table row. The fragment has no header of its own and must leave a variable-kind value on top
// of the stack, which is why most rows finish with a conv to v. The expected text is the kind and
// value joined by a colon, such as number:3.75, or an error text.
struct Case {
    const char* code;       // instructions of main; ret.v is appended
    const char* expected;   // described result, or "error: <message>"
};

// Puts the header in front and the return behind, so the fragment's first instruction sits at byte
// offset 0 of main; the expected offsets in StackTypesAreCheckedBeforeCodeRuns count from there.
// The two declared arguments let rows read argument0 and argument1.
std::string Program(const char* code, int args = 2)
{
    return std::string(".code main args=") + std::to_string(args) + " locals=2\n" + code + "\n    ret.v\n";
}

// Fixture for the table-driven tests. Each row is assembled, run and discarded on its own, so a
// failing row is reported with its program text and the remaining rows still run.
class VMTable : public VMTest {
protected:
    // Takes a function that builds the arguments rather than the arguments themselves, so every
    // row gets a freshly made vector. With no function the rows run with an empty argument list.
    void RunTable(const std::vector<Case>& cases, std::vector<RValue> (*args)() = nullptr)
    {
        for (const Case& c : cases) {
            std::vector<RValue> a = args ? args() : std::vector<RValue>{};
            // Errors come back from Run as text in the same string as results, so one comparison
            // serves both the value rows and the error rows.
            std::string got = Run(Program(c.code), "main", a);
            EXPECT_EQ(got, c.expected) << "program:\n" << c.code;
            // Every row defines an entry called main, so the script table and the loaded programs
            // are both emptied before the next row is assembled.
            Script_Clear();
            programs.clear();
        }
    }
};

// ---------------------------------------------------------------------------
// Arithmetic over every pair of operand kinds.

TEST_F(VMTable, ArithmeticOverOperandKinds)
{
    // The value pushed first is the left operand, while the suffixes name the top of the stack
    // first: after push.i 2 and push.d 2.5, sub.d.i computes 2 - 2.5 = -0.5. Integer shift counts
    // wrap at 32, so 1 shifted by 33 is 1 shifted by 1, or 2. With operand -32768, shr fills with
    // zeros: 0xFFFFFFF8 becomes 0x7FFFFFFC, which is 2147483644. The double shift yields -4 read
    // as unsigned 64-bit; 2^64 - 4 rounds to the double 2^64.
    RunTable({
        // double/double, double/int, int/double, int/int (wraps), int64
        {"push.d 2.5\npush.d 1.25\nadd.d.d\nconv.d.v", "number:3.75"},
        {"push.d 2.5\npush.i 2\nadd.i.d\nconv.d.v", "number:4.5"},
        {"push.i 2\npush.d 2.5\nsub.d.i\nconv.d.v", "number:-0.5"},
        {"push.i 2147483647\npush.i.e 1\nadd.i.i\nconv.i.v", "number:-2147483648"},
        {"push.i 7\npush.l 3\nmul.l.i\nconv.l.v", "int64:21"},
        {"push.l 9223372036854775807\npush.l 1\nadd.l.l\nconv.l.v", "int64:-9223372036854775808"},
        // variables resolved by kind
        {"push.d 6\nconv.d.v\npush.d 4\nconv.d.v\nmul.v.v", "number:24"},
        {"push.d 6\nconv.d.v\npush.i.e 4\nsub.i.v", "number:2"},
        // strings: add concatenates, a string on top is parsed and truncated
        {"push.s \"ab\"\npush.s \"cd\"\nadd.s.s\nconv.s.v", "string:abcd"},
        {"push.s \"ab\"\nconv.s.v\npush.s \"cd\"\nconv.s.v\nadd.v.v", "string:abcd"},
        {"push.d 1\nconv.d.v\npush.s \"2.9\"\nconv.s.v\nadd.v.v", "number:3"},
        {"push.i 1\npush.s \"41\"\nadd.s.i\nconv.i.v", "number:42"},
        {"push.d 3\npush.s \"ab\"\nmul.s.d\nconv.s.v", "string:ababab"},
        {"push.d 0\npush.s \"ab\"\nmul.s.d\nconv.s.v", "string:"},
        {"push.s \"10\"\npush.d 4\nsub.d.s\nconv.d.v", "number:6"},
        // div, rem (quotient), mod (remainder)
        {"push.d 5\npush.d 0\ndiv.d.d\nconv.d.v", "number:Infinity"},
        {"push.i 7\npush.i 2\ndiv.i.i\nconv.i.v", "number:3"},
        {"push.i 7\npush.i 2\nrem.i.i\nconv.i.v", "number:3"},
        {"push.i -7\npush.i 2\nrem.i.i\nconv.i.v", "number:-3"},
        {"push.d 7.5\npush.d 2\nmod.d.d\nconv.d.v", "number:1.5"},
        {"push.i -7\npush.i 2\nmod.i.i\nconv.i.v", "number:-1"},
        // the most negative integer by -1 neither traps nor overflows
        {"push.i -2147483648\npush.i -1\ndiv.i.i\nconv.i.v", "number:-2147483648"},
        {"push.i -2147483648\npush.i -1\nrem.i.i\nconv.i.v", "number:-2147483648"},
        {"push.i -2147483648\npush.i -1\nmod.i.i\nconv.i.v", "number:0"},
        {"push.l -9223372036854775808\npush.l -1\ndiv.l.l\nconv.l.v", "int64:-9223372036854775808"},
        {"push.l -9223372036854775808\npush.l -1\nmod.l.l\nconv.l.v", "int64:0"},
        // bitwise
        {"push.i 12\npush.i 10\nand.i.i\nconv.i.v", "number:8"},
        {"push.i 12\npush.i 10\nor.i.i\nconv.i.v", "number:14"},
        {"push.i 12\npush.i 10\nxor.i.i\nconv.i.v", "number:6"},
        {"push.b true\npush.b false\nor.b.b\nconv.b.v", "bool:true"},
        {"push.b true\npush.b false\nand.b.b\nconv.b.v", "bool:false"},
        {"push.i 1\npush.i 33\nshl.i.i\nconv.i.v", "number:2"},
        {"push.i -8\npush.i 1\nshr.i.i\nconv.i.v", "number:-4"},
        {"push.i -8\npush.i 1\nshr.i.i #-32768\nconv.i.v", "number:2147483644"},
        {"push.d -8\npush.d 1\nshr.d.d\nconv.d.v", "number:18446744073709551616"},
        // neg and not
        {"push.i 5\nneg.i.i\nconv.i.v", "number:-5"},
        {"push.s \"3\"\nneg.s.s", "number:-3"},
        {"push.d 2.5\nconv.d.v\nneg.v.v", "number:-2.5"},
        {"push.b false\nnot.b.b\nconv.b.v", "bool:true"},
        {"push.i 0\nnot.i.i\nconv.i.v", "number:-1"},
        {"push.d 5\nnot.d.d\nconv.d.v", "number:-6"},
    });
}

// Arguments for rows that need values no push instruction in these tables can produce: argument0
// is undefined and argument1 is a pointer. RunTable calls this once for each row.
std::vector<RValue> UndefinedAndPointer()
{
    // Static, because the pointer value returned below refers to it after this function has ended.
    static int target;
    return {RValue_Undefined(), RValue_Ptr(&target)};
}

// The digit in a message such as DoAdd :1: tells which operand was bad: 1 is the top of the stack,
// pushed last, and 2 is the one beneath it. Swapping the two pushes therefore changes the expected
// text. A zero divisor raises for integers, whereas div.d.d gives Infinity in the table above;
// rem.d.d also refuses 0.5 and mod.d.d refuses 1e-11, though neither is exactly zero.
TEST_F(VMTable, ArithmeticErrors)
{
    // argument0 is undefined, argument1 a pointer.
    RunTable({
        {"push.d 1\nconv.d.v\npush.v arg.$argument0$\nadd.v.v", "error: DoAdd :1: undefined value"},
        {"push.v arg.$argument0$\npush.d 1\nconv.d.v\nadd.v.v", "error: DoAdd :2: undefined value"},
        {"push.d 1\nconv.d.v\npush.v arg.$argument1$\nadd.v.v", "error: DoAdd :1: illegal pointer use"},
        {"push.v arg.$argument1$\npush.d 1\nconv.d.v\nsub.v.v", "error: DoSub :2: illegal pointer use"},
        {"push.d 1\nconv.d.v\npush.v arg.$argument0$\nmul.v.v", "error: undefined value"},
        {"push.d 1\nconv.d.v\npush.v arg.$argument1$\nshl.v.v", "error: DoShl :: illegal pointer use"},
        {"push.v arg.$argument1$\nnot.v.v", "error: DoNot :: Malformed variable"},
        {"push.v arg.$argument0$\nneg.v.v", "error: DoNeg :1: undefined value"},
        // a string pushed first cannot be added to a number
        {"push.s \"2\"\nconv.s.v\npush.d 1\nconv.d.v\nadd.v.v", "error: DoAdd :: Execution Error"},
        {"push.s \"x\"\nconv.s.v\npush.d 4\nconv.d.v\nsub.v.v", "error: unable to convert string \"x\" to float"},
        {"push.s \"ab\"\npush.s \"cd\"\nmul.s.s\nconv.d.v", "error: DoMul :: Execution Error"},
        {"push.i 5\npush.i 0\ndiv.i.i\nconv.i.v", "error: DoDiv :: Divide by zero"},
        {"push.i -2147483648\npush.i 0\nrem.i.i\nconv.i.v", "error: DoRem :: Divide by zero"},
        {"push.d 7\npush.d 0.5\nrem.d.d\nconv.d.v", "error: DoRem :: Divide by zero"},
        {"push.d 7\npush.d 1e-11\nmod.d.d\nconv.d.v", "error: DoMod :: Divide by zero"},
        {"push.i 7\npush.i 0\nmod.i.i\nconv.i.v", "error: DoMod :: Divide by zero"},
        {"push.s \"x\"\npush.d 1\nsub.d.s\nconv.d.v", "error: unable to convert string \"x\" to float"},
    }, UndefinedAndPointer);
}

// A string operand that cannot be parsed, with errors suppressed: the
// handler's own text is what is left, and the frame ends.
// A string made by one addition grows in place by the next; a string that a
// local or a copy on the stack also holds is copied and keeps its text.
TEST_F(VMTest, StringAdditionGrowsOnlyTextsNobodyElseHolds)
{
    // Traced: a becomes "abcd", and adding "ef" makes "abcdef", which dup then holds twice. One
    // copy grows through "gh" and "ij" to "abcdefghij" and goes to b. The other copy must still
    // read "abcdef" when a is appended, giving "abcdefabcd", then "-", then b. Growing a shared
    // text in place would put "ghij" into the first half or change a.
    EXPECT_EQ(Run(R"(
.code main locals=2
    push.s     "ab"
    conv.s.v
    push.s     "cd"
    conv.s.v
    add.v.v
    pop.v.v    local.$a$
    push.l.v   local.$a$
    push.s     "ef"
    conv.s.v
    add.v.v
    dup.v      0
    push.s     "gh"
    conv.s.v
    add.v.v
    push.s     "ij"
    conv.s.v
    add.v.v
    pop.v.v    local.$b$
    push.l.v   local.$a$
    add.v.v
    push.s     "-"
    add.s.v
    push.l.v   local.$b$
    add.v.v
    ret.v
)"),
              "string:abcdefabcd-abcdefghij");
}

// With errors suppressed, the failing conversion raises no C++ exception here, so the test must
// look at the raised flag and at the untouched result to see that the frame stopped.
TEST_F(VMTest, UnparsableStringWithErrorsSuppressedEndsTheFrame)
{
    // The push of 99 comes after the failing subtraction. If execution went on past the fault,
    // ret.v would return 99 and overwrite the preset result.
    LoadedProgram* p = Load(Program("push.s \"x\"\nconv.s.v\npush.d 4\nconv.d.v\nsub.v.v\npush.d 99\nconv.d.v"));
    g_Errors.suppressed = true;
    // A preset value that the program cannot produce. Calling VM_Execute directly, instead of
    // through Run, is what allows the result to start out as 7.
    RValue result = RValue_Number(7);
    VM_Execute(p->Find("main"), nullptr, nullptr, &result, nullptr, 0, nullptr);
    // The flag is global, so it is put back before the checks and before other tests run with it.
    g_Errors.suppressed = false;
    EXPECT_TRUE(g_Errors.raised);
    EXPECT_EQ(Describe(result), "number:7");   // nothing after the fault ran
}

// ---------------------------------------------------------------------------
// Conversions

TEST_F(VMTable, Conversions)
{
    // A number turns into true only above one half: 0.5 is false, 0.51 is true and -1 is false,
    // unlike the C rule that any nonzero value is true. Number to string keeps six significant
    // digits, so 1234567 prints as 1.23457e+06. Conversion to integer drops the fraction toward
    // zero, taking -3.9 to -3. Undefined converts to false as a bool but is an error as a number.
    RunTable({
        {"push.s \"3.7\"\nconv.s.d\nconv.d.v", "number:3.7"},
        {"push.s \"42\"\nconv.s.i\nconv.i.v", "number:42"},
        {"push.d 0.5\nconv.d.b\nconv.b.v", "bool:false"},
        {"push.d 0.51\nconv.d.b\nconv.b.v", "bool:true"},
        {"push.i 1\nconv.i.b\nconv.b.v", "bool:true"},
        {"push.i -1\nconv.i.b\nconv.b.v", "bool:false"},
        {"push.d 1.5\nconv.d.s\nconv.s.v", "string:1.5"},
        {"push.d 1234567\nconv.d.s\nconv.s.v", "string:1.23457e+06"},
        {"push.b true\nconv.b.s\nconv.s.v", "string:true"},
        {"push.d -3.9\nconv.d.i\nconv.i.v", "number:-3"},
        {"push.d 3e10\nconv.d.l\nconv.l.v", "int64:30000000000"},
        // a float widens exactly
        {"push.f 0.1\nconv.f.d\nconv.d.v", "number:0.10000000149011612"},
        {"push.v arg.$argument0$\nconv.v.b\nconv.b.v", "bool:false"},
        {"push.v arg.$argument0$\nconv.v.d\nconv.d.v", "error: DoConv :1: illegal undefined/null use"},
        {"push.s \"abc\"\nconv.s.d\nconv.d.v", "error: unable to convert string \"abc\" to float"},
    }, UndefinedAndPointer);
}

// ---------------------------------------------------------------------------
// Comparisons

TEST_F(VMTable, SixComparisons)
{
    // The first value pushed is the left side, so 1 then 2 with LT asks whether 1 < 2. Doubles
    // compare with a tolerance: a difference of 0.000001 still counts as equal and 0.00002 does
    // not. Equal infinities need care under such a rule, since their difference is NaN. A string
    // that does not parse is simply unequal to a number under EQ and NE, but ordering it with LT
    // needs its numeric value and raises.
    RunTable({
        {"push.i 1\npush.i 2\nset.i.i LT\nconv.b.v", "bool:true"},
        {"push.i 2\npush.i 2\nset.i.i LE\nconv.b.v", "bool:true"},
        {"push.i 2\npush.i 2\nset.i.i EQ\nconv.b.v", "bool:true"},
        {"push.i 2\npush.i 2\nset.i.i NE\nconv.b.v", "bool:false"},
        {"push.i 1\npush.i 2\nset.i.i GE\nconv.b.v", "bool:false"},
        {"push.i 3\npush.i 2\nset.i.i GT\nconv.b.v", "bool:true"},
        // epsilon: 0.1 + 0.2 equals 0.3; 1 does not equal 1.00002
        {"push.d 0.1\npush.d 0.2\nadd.d.d\npush.d 0.3\nset.d.d EQ\nconv.b.v", "bool:true"},
        {"push.d 1\npush.d 1.00002\nset.d.d EQ\nconv.b.v", "bool:false"},
        {"push.d 1\nconv.d.v\npush.d 1.000001\nconv.d.v\nset.v.v EQ\nconv.b.v", "bool:true"},
        // strings against numbers and strings
        {"push.s \"abc\"\nconv.s.v\npush.d 3\nconv.d.v\nset.v.v EQ\nconv.b.v", "bool:false"},
        {"push.s \"abc\"\nconv.s.v\npush.d 3\nconv.d.v\nset.v.v NE\nconv.b.v", "bool:true"},
        {"push.s \"abc\"\nconv.s.v\npush.d 3\nconv.d.v\nset.v.v LT\nconv.b.v", "error: unable to convert string \"abc\" to float"},
        {"push.s \"4\"\nconv.s.v\npush.d 3\nconv.d.v\nset.v.v GT\nconv.b.v", "bool:true"},
        {"push.s \"abc\"\npush.s \"abd\"\nset.s.s LT\nconv.b.v", "bool:true"},
        {"push.s \"abc\"\npush.s \"abc\"\nset.s.s EQ\nconv.b.v", "bool:true"},
        // undefined
        {"push.v arg.$argument0$\npush.v arg.$argument0$\nset.v.v EQ\nconv.b.v", "bool:true"},
        {"push.v arg.$argument0$\npush.d 0\nconv.d.v\nset.v.v EQ\nconv.b.v", "bool:false"},
        {"push.v arg.$argument0$\npush.d 0\nconv.d.v\nset.v.v NE\nconv.b.v", "bool:true"},
        // NaN and infinities
        {"push.d nan\npush.d nan\nset.d.d EQ\nconv.b.v", "bool:false"},
        {"push.d nan\npush.d nan\nset.d.d NE\nconv.b.v", "bool:true"},
        {"push.d inf\npush.d inf\nset.d.d EQ\nconv.b.v", "bool:true"},
        {"push.d nan\npush.i 1\nset.i.d NE\nconv.b.v", "bool:false"},
    }, UndefinedAndPointer);
}

// ---------------------------------------------------------------------------
// Branches, locals and calls

TEST_F(VMTest, LoopWithBranchesSumsItsCounter)
{
    // The exit test stands at the top with a forward branch, and b returns to it, so the body runs
    // for i from 0 to 99. Both counters are stored as variables before the loop, because reading
    // an unset local is an error.
    const char* text = R"(
.code main locals=2
    push.i.e   0
    conv.i.v
    pop.v.v    local.$s$
    push.i.e   0
    conv.i.v
    pop.v.v    local.$i$
top:
    push.l.v   local.$i$
    push.i.e   100
    set.i.v    GE
    bt         done
    push.l.v   local.$s$
    push.l.v   local.$i$
    add.v.v
    pop.v.v    local.$s$
    push.l.v   local.$i$
    push.i.e   1
    add.i.v
    pop.v.v    local.$i$
    b          top
done:
    push.l.v   local.$s$
    ret.v
)";
    // 0 + 1 + ... + 99 = 99 * 100 / 2 = 4950. One pass too many would give 5050.
    EXPECT_EQ(Run(text), "number:4950");
}

// The string "5" compares greater than 3 after parsing, so bf is not taken and the increment is
// reached. There the string is the operand pushed first, which add refuses. A fused form that
// treated the slot as a number would return 6 instead of the error.
TEST_F(VMTest, FusedLoopFormsFallBackWhenTheirCaseDoesNotApply)
{
    // i holds a string: the fused compare-and-branch and increment forms must
    // run the instructions' own rules (and their errors).
    const char* text = R"(
.code main locals=1
    push.s     "5"
    conv.s.v
    pop.v.v    local.$i$
    push.l.v   local.$i$
    push.i.e   3
    set.i.v    GT
    bf         no
    push.l.v   local.$i$
    push.i.e   1
    add.i.v
    pop.v.v    local.$i$
no:
    push.l.v   local.$i$
    ret.v
)";
    EXPECT_EQ(Run(text), "error: DoAdd :: Execution Error");
}

// a[i] = i for i from 9 down to 0 (the first store makes the array), then
// the sum of a[0] .. a[9] is left on the stack.
const std::string kLocalArray = R"(
.code main locals=3
    push.i.e   9
    conv.i.v
    pop.v.v    local.$i$
fill:
)" + KvlText_SetElement("local.$a$", "local.$i$", KvlText_Op("push.l.v", "local.$i$")) + R"(    push.l.v   local.$i$
    push.i.e   1
    sub.i.v
    pop.v.v    local.$i$
    push.l.v   local.$i$
    push.i.e   0
    set.i.v    GE
    bt         fill
    push.i.e   0
    conv.i.v
    pop.v.v    local.$s$
    push.i.e   0
    conv.i.v
    pop.v.v    local.$i$
sum:
)" + KvlText_AddElement("local.$s$", "local.$a$", "local.$i$") + R"(    push.l.v   local.$i$
    push.i.e   1
    add.i.v
    pop.v.v    local.$i$
    push.l.v   local.$i$
    push.i.e   10
    set.i.v    LT
    bt         sum
    push.l.v   local.$s$
)";

// kLocalArray ends without a return, with the sum still on the stack, so each program below can
// add its own ending to the same loops.
TEST_F(VMTest, LocalArrayElementsThroughFusedForms)
{
    std::string text = kLocalArray;
    // The elements 0 to 9 add up to 45. A lost store or a skipped element would change the sum.
    EXPECT_EQ(Run(text + "    ret.v\n"), "number:45");
    // Drops the sum, then uses the loop counter as an index. The sum loop ends when i reaches 10,
    // and the first store at index 9 gave the array ten elements, so this read is exactly one past
    // the end.
    std::string outOfRange = text + "    popz.v\n    push.l.v local.$i$\n    conv.v.i\n    push.v local.$a$[]\n    ret.v\n";
    std::string got = Run(outOfRange);
    // The first bracket is the index asked for and the second is the array's length, which are
    // both 10 here. The search is for a substring, so text around it may differ.
    EXPECT_NE(got.find("Variable Index [10] out of range [10]"), std::string::npos) << got;
}

// The message carries both the local's name and its slot number, so a maintainer changing how
// slots are handed out does not have to change this test.
TEST_F(VMTest, UnsetLocalNamesTheVariable)
{
    std::string got = Run(".code main locals=1\n    push.l.v local.$q$\n    ret.v\n");
    // The slot is looked up by name after the program has been loaded and run, so the expected
    // text holds whatever number q was given.
    EXPECT_EQ(got, "error: local variable q(" + std::to_string(Variable_FindSlot("q")) + ") not set before reading it.");
}

// Entries for the call rules. main passes one argument to three, which declares three and returns
// its last, and hands that to describe, which compares its argument with itself. describe would
// say true for many values, so the test also runs three directly to see the padding. noret runs
// off its end while exits leaves through exit.i; their callers return what the call left on the
// stack.
const char* kCalls = R"(
.code main
    push.i.e   7
    conv.i.v
    call.i     three(1)
    call.i     describe(1)
    ret.v
; declared with three arguments: the missing two are undefined
.code three args=3
    push.v     arg.$argument2$
    ret.v
.code describe args=1
    push.v     arg.$argument0$
    push.v     arg.$argument0$
    set.v.v    EQ
    conv.b.v
    ret.v
.code noret
    push.i.e   1
    popz.i
.code callnoret
    call.i     noret(0)
    ret.v
.code exits
    exit.i
.code callexits
    call.i     exits(0)
    ret.v
)";

TEST_F(VMTest, CallsPadArgumentsAndReturnDefaults)
{
    LoadedProgram* p = Load(kCalls);
    // Checks the padding by itself: argument0 is 1, and the value returned is argument2, which the
    // caller did not supply.
    EXPECT_EQ(RunEntry(p, "three", {RValue_Number(1)}), "undefined:undefined");
    EXPECT_EQ(RunEntry(p, "main"), "bool:true");         // undefined == undefined
    EXPECT_EQ(RunEntry(p, "callnoret"), "number:0");      // no ret: the number 0
    // Leaving through exit.i yields undefined, unlike running off the end, which yields the number
    // 0 in the line above. The two ways out must not be merged.
    EXPECT_EQ(RunEntry(p, "callexits"), "undefined:undefined");
}

TEST_F(VMTest, RecursiveFibonacci)
{
    // The main entry calls fib by name, so the name given to Assembler_FibSource has to match the
    // one in the call instruction.
    const std::string text = R"(
.code main
    push.i.e   20
    conv.i.v
    call.i     fib(1)
    ret.v
)" + Assembler_FibSource("fib");
    // Fibonacci of 20 counted from fib(0) = 0 and fib(1) = 1. Each call's pending operands must
    // survive the calls nested inside it for the sum to come out right.
    EXPECT_EQ(Run(text), "number:6765");
}

// sum(n) = n + sum(n - 1): deep script recursion grows the value stack.
const char* kSum = R"(
.code sum args=1
    push.v     arg.$argument0$
    push.i.e   0
    set.i.v    LE
    bf         more
    push.i.e   0
    conv.i.v
    ret.v
more:
    push.v     arg.$argument0$
    push.v     arg.$argument0$
    push.i.e   1
    sub.i.v
    call.i     sum(1)
    add.v.v
    ret.v
)";

// Every level leaves its own n on the stack while it waits for sum(n - 1), so 100001 calls are
// open at the deepest point. Values waiting in the outer calls must still be intact after the
// stack has grown.
TEST_F(VMTest, DeepScriptRecursionGrowsTheStack)
{
    LoadedProgram* p = Load(kSum);
    // 100000 * 100001 / 2 = 5000050000. The total is larger than a 32-bit integer can hold, so the
    // additions must be done on doubles.
    EXPECT_EQ(RunEntry(p, "sum", {RValue_Number(100000)}), "number:5000050000");
}

// Recursion with no end has to stop in an error that names the running script, while the 100000
// levels of the test before it must still be allowed. A new depth limit has to satisfy both.
TEST_F(VMTest, RunawayScriptRecursionIsARuntimeError)
{
    LoadedProgram* p = Load(".code forever\n    call.i forever(0)\n    ret.v\n");
    EXPECT_EQ(RunEntry(p, "forever"), "error: Stack overflow detected - forever");
}

// A built-in that runs a script through a new native frame each time.
void F_Reenter(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // The first argument is the function index, read straight from the real field, so callers must
    // pass a number. Scripts push arguments in reverse order: acrossframes pushes the index last,
    // and it arrives here as args[0].
    int fi = (int)args[0].real;
    // Hands on the remaining arguments, shifted by one. With argc 1 the script gets a count of
    // zero, so args + 1 is then not to be read.
    Script_Execute(fi, self, other, argc - 1, &result, args + 1);
}

// Each level goes through a built-in and starts another native run of the interpreter, so this
// recursion uses up the C++ stack as well, and the overflow check has to act before that runs out.
TEST_F(VMTest, RunawayNativeRecursionIsARuntimeError)
{
    // Added before the program is loaded, since the assembly calls it by name. It is called with
    // one argument here and with two in kTry.
    Function_Add("reenter", F_Reenter, -1);
    // The assembly has the script's own function index, 100000, written into it, which is the
    // first script index. This depends on deep being the first script in the table.
    LoadedProgram* p = Load(".code deep\n    push.i 100000\n    conv.i.v\n    call.i reenter(1)\n    ret.v\n");
    int fi = p->FunctionIndex("deep");
    // Guards that written-in index. If it were off, reenter would run something else and the
    // recursion under test would not happen.
    ASSERT_EQ(fi, 100000);
    EXPECT_EQ(RunEntry(p, "deep"), "error: Stack overflow detected - deep");
    // The error passes through many nested native runs, and each must take its frame off the list
    // on the way out. A frame left behind would point into a stack that is gone.
    EXPECT_EQ(g_CurrentFrame, nullptr);
}

// ---------------------------------------------------------------------------
// Script exceptions

const char* kTry = R"(
; try { throw "boom" } catch (e) { return e }
.code same locals=1
    push.i.e   -1
    conv.i.v
    push.i     @catch
    conv.i.v
    call.i     @@try_hook@@(2)
    popz.v
    push.s     "boom"
    conv.s.v
    call.i     @@throw@@(1)
    popz.v
    call.i     @@try_unhook@@(0)
    popz.v
    push.s     "not reached"
    conv.s.v
    ret.v
catch:
    pop.v.v    local.$e$
    call.i     @@try_unhook@@(0)
    popz.v
    call.i     @@finish_catch@@(0)
    popz.v
    push.l.v   local.$e$
    ret.v

.code thrower args=1
    push.v     arg.$argument0$
    call.i     @@throw@@(1)
    popz.v
    push.s     "not reached"
    conv.s.v
    ret.v

; try { thrower(argument0) } catch (e) { return [e] } with the throw two calls deep
.code caller args=1 locals=1
    push.i.e   -1
    conv.i.v
    push.i     @catch
    conv.i.v
    call.i     @@try_hook@@(2)
    popz.v
    push.v     arg.$argument0$
    call.i     middle(1)
    popz.v
    call.i     @@try_unhook@@(0)
    popz.v
    push.s     "no throw"
    conv.s.v
    ret.v
catch:
    pop.v.v    local.$e$
    call.i     @@try_unhook@@(0)
    popz.v
    call.i     @@finish_catch@@(0)
    popz.v
    push.l.v   local.$e$
    ret.v

.code middle args=1
    push.v     arg.$argument0$
    call.i     thrower(1)
    ret.v

; the throw happens in a new native frame (a built-in runs the script)
.code acrossframes args=1 locals=1
    push.i.e   -1
    conv.i.v
    push.i     @catch
    conv.i.v
    call.i     @@try_hook@@(2)
    popz.v
    push.v     arg.$argument0$
    push.i     100001
    conv.i.v
    call.i     reenter(2)
    popz.v
    call.i     @@try_unhook@@(0)
    popz.v
    push.s     "no throw"
    conv.s.v
    ret.v
catch:
    pop.v.v    local.$e$
    call.i     @@try_unhook@@(0)
    popz.v
    call.i     @@finish_catch@@(0)
    popz.v
    push.l.v   local.$e$
    ret.v

; try { try { throw } finally { log } } catch (e): the finally runs, then the
; exception goes on to the outer catch.
.code finally args=1 locals=1
    push.i.e   -1
    conv.i.v
    push.i     @outer
    conv.i.v
    call.i     @@try_hook@@(2)
    popz.v
    push.i     @fin
    conv.i.v
    push.i.e   -1
    conv.i.v
    call.i     @@try_hook@@(2)
    popz.v
    push.v     arg.$argument0$
    call.i     @@throw@@(1)
    popz.v
fin:
    call.i     @@try_unhook@@(0)
    popz.v
    push.s     "finally ran"
    conv.s.v
    pop.v.v    global.$log$
    call.i     @@finish_finally@@(0)
    popz.v
    push.s     "not reached"
    conv.s.v
    ret.v
outer:
    pop.v.v    local.$e$
    call.i     @@try_unhook@@(0)
    popz.v
    call.i     @@finish_catch@@(0)
    popz.v
    push.l.v   local.$e$
    ret.v

; a runtime error inside try arrives as an exception struct
.code runtime locals=1
    push.i.e   -1
    conv.i.v
    push.i     @catch
    conv.i.v
    call.i     @@try_hook@@(2)
    popz.v
    push.i     1
    push.i     0
    div.i.i
    conv.i.v
    ret.v
catch:
    pop.v.v    local.$e$
    call.i     @@try_unhook@@(0)
    popz.v
    call.i     @@finish_catch@@(0)
    popz.v
    push.l.v   local.$e$
    ret.v
)";

// Loads the try/catch programs for each test. In kTry, @@try_hook@@ gets two code addresses: the
// one pushed first is the finally block and the one pushed last is the catch block, with -1 where
// there is none. Both kinds of block start by calling @@try_unhook@@, and then end with
// @@finish_catch@@ or @@finish_finally@@.
class ExceptionTest : public VMTest {
protected:
    void SetUp() override
    {
        VMTest::SetUp();
        // Comes before Load because the entry acrossframes calls this built-in by name.
        Function_Add("reenter", F_Reenter, -1);
        prog = Load(kTry);
        ASSERT_NE(prog, nullptr);
        // acrossframes has the index 100001 written into it, so thrower must stay the second entry
        // in kTry. Putting a new entry ahead of it would make reenter run the wrong script, and
        // this check reports that at once.
        ASSERT_EQ(prog->FunctionIndex("thrower"), 100001);
    }
    LoadedProgram* prog = nullptr;
};

TEST_F(ExceptionTest, CaughtInTheSameFrame)
{
    // The thrown string reaches the catch label on the stack, where pop.v.v stores it in e. The
    // instructions after the throw would return "not reached" instead.
    EXPECT_EQ(RunEntry(prog, "same"), "string:boom");
    // Both flags must be clear once the catch has finished, or the next call could take this
    // exception for one still in flight.
    EXPECT_FALSE(g_VMException.pendingSet);
    EXPECT_FALSE(g_VMException.handlerFound);
}

TEST_F(ExceptionTest, CaughtAcrossScriptCalls)
{
    // caller calls middle, which calls thrower, so two script frames are dropped before the catch
    // block runs. The stack has to be cut back to caller's own level for pop.v.v to find the
    // exception there.
    EXPECT_EQ(RunEntry(prog, "caller", {RValue_Number(42)}), "number:42");
    EXPECT_EQ(g_CurrentFrame, nullptr);
}

TEST_F(ExceptionTest, CaughtAcrossNativeFrames)
{
    // The throw starts in the interpreter run begun by F_Reenter, which has no handler of its own.
    // The exception must leave that run, pass through the built-in and land in the handler of the
    // outer run.
    EXPECT_EQ(RunEntry(prog, "acrossframes", {Str("deep")}), "string:deep");
    EXPECT_EQ(g_CurrentFrame, nullptr);
}

// The profiler's hooks while a throw unwinds script calls (and, across
// frames, a built-in that runs a script) to a catch: every entry is left
// once, and the catch block's built-ins are entered with only the catching
// script still open.
TEST_F(ExceptionTest, ProfilerHooksLeaveEveryEntryUnwoundByAThrow)
{
    // One recorded call of the enter hook. In the checks below, kind 1 goes with a script's code
    // index and kind 0 with a built-in's function index.
    struct Entry {
        int kind, index;
        size_t depth;   // entries open once it is made, itself included
    };
    // Static, so the hook lambdas can reach them without capturing anything.
    static std::vector<Entry> entries;
    static size_t open, strayExits;
    VMDebugHooks hooks;
    // Raises the counter before storing it, so the outermost entry has depth 1.
    hooks.profilerEnter = [](int kind, int index) { entries.push_back({kind, index, ++open}); };
    // The counter is unsigned, so an exit with nothing open would wrap it to a huge number. Such
    // exits are counted separately instead, and the test expects none.
    hooks.profilerExit = [] { open > 0 ? void(--open) : void(++strayExits); };
    struct Unhook {
        // Removes the hooks on every way out, including a failed ASSERT that returns early. It is
        // declared after hooks and so is destroyed first, which means no pointer to a dead local
        // stays installed.
        ~Unhook() { VM_SetDebugHooks(nullptr); }
    } unhook;
    int unhookIndex = -1, throwIndex = -1;
    ASSERT_TRUE(Function_FindIndex("@@try_unhook@@", &unhookIndex));
    ASSERT_TRUE(Function_FindIndex("@@throw@@", &throwIndex));
    struct Case {
        const char* entry;
        RValue arg;
        const char* expected;
        // Depth 2 is the catching script plus the built-in itself. At the throw four entries are
        // open: caller, middle, thrower and @@throw@@, or acrossframes, reenter, thrower and
        // @@throw@@. If unwinding closed none of them, @@try_unhook@@ would be entered at depth 5.
        size_t catchDepth;   // where the catch block's built-ins are entered
    };
    const Case cases[] = {
        {"caller", RValue_Number(42), "number:42", 2},
        {"acrossframes", Str("deep"), "string:deep", 2},
    };
    for (const Case& c : cases) {
        entries.clear();
        // The counters are static and keep their values between rows and between repeated runs of
        // the test, so each row starts them from zero.
        open = strayExits = 0;
        VM_SetDebugHooks(&hooks);
        EXPECT_EQ(RunEntry(prog, c.entry, {c.arg}), c.expected) << c.entry;
        VM_SetDebugHooks(nullptr);
        // Zero open entries with zero stray exits means enters and exits balance. Checking just
        // the first could hide an exit too many, since those do not lower the counter.
        EXPECT_EQ(open, 0u) << c.entry;
        EXPECT_EQ(strayExits, 0u) << c.entry;
        const CCodeEntry* thrower = prog->Find("thrower");
        // Searches the record for an entry of the given kind and index. The two checks that use it
        // show the throw did pass through thrower and @@throw@@, without which balanced counters
        // would prove little.
        auto made = [&](int kind, int index) {
            return std::any_of(entries.begin(), entries.end(),
                               [&](const Entry& e) { return e.kind == kind && e.index == index; });
        };
        EXPECT_TRUE(made(1, thrower->index)) << c.entry;
        EXPECT_TRUE(made(0, throwIndex)) << c.entry;
        // Gathers the depth of each call to @@try_unhook@@. Comparing the whole list checks two
        // things at once: that there was exactly one such call, and that it came at the expected
        // depth.
        std::vector<size_t> unhookDepths;
        for (const Entry& e : entries)
            if (e.kind == 0 && e.index == unhookIndex) unhookDepths.push_back(e.depth);
        // The try block's own unhook is never reached; the catch's is.
        EXPECT_EQ(unhookDepths, std::vector<size_t>{c.catchDepth}) << c.entry;
    }
}

// The inner handler has a finally block and no catch, so the exception is held while that block
// runs, and @@finish_finally@@ sends it on to the outer handler. The block has to unhook itself
// first, or the resumed exception would find the inner handler again.
TEST_F(ExceptionTest, FinallyRunsThenTheExceptionGoesOn)
{
    EXPECT_EQ(RunEntry(prog, "finally", {Str("x")}), "string:x");
    // The return value shows just that the outer catch got the exception. The global written
    // inside the finally block is the evidence that the block ran before it.
    RValue* log = g_GlobalInstance->FindMember("log");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(Describe(*log), "string:finally ran");
}

// A fault raised by the interpreter itself can be caught like a thrown value, but the handler
// receives a struct with message, line, stack trace and long message instead of a plain value.
TEST_F(ExceptionTest, RuntimeErrorIsCaughtAsExceptionStruct)
{
    CCodeEntry* code = prog->Find("runtime");
    RValue result = RValue_Undefined();
    // Called directly instead of through RunEntry, since the test needs the returned object and
    // its members, not a text description.
    VM_Execute(code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    ASSERT_EQ(result.kind, VALUE_OBJECT);
    EXPECT_STREQ(result.obj->m_className, "QVKVLException");
    RValue* msg = result.obj->FindMember("message");
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(Describe(*msg), "string:DoDiv :: Divide by zero");
    RValue* line = result.obj->FindMember("line");
    ASSERT_NE(line, nullptr);
    // The line of the div instruction in the assembly text.
    size_t at = std::string(kTry).find("    div.i.i");
    // Line numbers start at 1 and count from the top of the whole kTry text, not from the entry,
    // so this adds one to the newlines before the instruction. It finds the first div.i.i in the
    // text; an earlier one in another entry would upset the count.
    int expectedLine = 1 + (int)std::count(kTry, kTry + at, '\n');
    EXPECT_EQ(Describe(*line), "number:" + std::to_string(expectedLine));
    EXPECT_NE(result.obj->FindMember("stacktrace"), nullptr);
    EXPECT_NE(result.obj->FindMember("longMessage"), nullptr);
    // Done last, because msg and line point at members of the object that result holds.
    ValueFree(&result);
}

// With no handler hooked, the value itself is written into the message, which ends with a line
// break that is part of the expected text. The frame list must be empty here too, as after a
// caught exception.
TEST_F(ExceptionTest, UncaughtThrowOfANumberNamesTheValue)
{
    EXPECT_EQ(RunEntry(prog, "thrower", {RValue_Number(42)}), "error: Unable to find a handler for exception 42\n");
    EXPECT_EQ(g_CurrentFrame, nullptr);
}

// Holds the code passed to the exit hook. The start value -100 is none of the codes the tests
// expect, so a hook that did not run is told apart from one that got 0 or 1.
int g_ExitCode = -100;
// Stands in for ending the process, so the tests can go on and look at the code that would have
// been used.
void RecordExit(int code) { g_ExitCode = code; }

// Follows an exception from the script out to the host: VM_Execute throws a C++ exception, the
// host passes its value to Exception_Unhandled, and with no script handler in force that reports
// the error and exits with code 1.
TEST_F(ExceptionTest, UncaughtReachesExceptionUnhandled)
{
    Exception_SetExitHook(RecordExit);
    g_ExitCode = -100;
    try {
        RValue a = Str("fatal");
        RValue result = RValue_Undefined();
        VM_Execute(prog->Find("thrower"), nullptr, nullptr, &result, nullptr, 1, &a);
        ValueFree(&a);
        // Reached only if VM_Execute returns normally, which would mean the throw was lost.
        FAIL() << "no exception";
    } catch (const QVKVLException& e) {
        // Called inside the catch block because the value belongs to the exception object, which
        // is destroyed when the block ends.
        Exception_Unhandled(&e.Value());
    }
    EXPECT_EQ(g_ExitCode, 1);
    ASSERT_NE(g_Errors.last, nullptr);
    EXPECT_NE(std::string(g_Errors.last->text).find("Unable to find a handler for exception fatal"), std::string::npos);
    // The report opens with a rule of 92 hash signs, so the message is searched for in the text
    // rather than compared with the whole of it.
    EXPECT_EQ(std::string(g_Errors.last->text).substr(0, 92), std::string(92, '#'));
    // Reporting the error leaves global state behind. The abort flag and the exit hook are both
    // put back, so the tests that follow are not run as if the program were ending.
    g_Errors.aborting = false;
    Exception_SetExitHook(nullptr);
}

// With a handler script installed, its return value takes the place of the default exit code 1,
// and the handler's 7 reaches the exit hook.
TEST_F(ExceptionTest, UnhandledHandlerResultBecomesTheExitCode)
{
    Exception_SetExitHook(RecordExit);
    LoadedProgram* h = Load(".code handler args=1\n    push.i.e 7\n    conv.i.v\n    ret.v\n");
    int idx = -1;
    ASSERT_TRUE(Function_FindIndex("exception_unhandled_handler", &idx));
    RValue arg = RValue_Number(h->FunctionIndex("handler"));
    // Starts as a number so that the check for undefined below proves the built-in wrote its
    // result. Undefined means there was no handler to give back.
    RValue old = RValue_Number(0);
    Function_Get(idx)->handler(old, nullptr, nullptr, 1, &arg);
    EXPECT_EQ(old.kind, VALUE_UNDEFINED);
    RValue ex = RValue_Number(5);
    Exception_Unhandled(&ex);
    EXPECT_EQ(g_ExitCode, 7);
    // Running the handler leaves errors suppressed, which would hide failures in later tests, so
    // the flag is cleared by hand right after the check.
    EXPECT_TRUE(g_Errors.suppressed);
    g_Errors.suppressed = false;
    // An invalid function index is refused.
    RValue bad = RValue_Number(500000);
    RValue r2 = RValue_Undefined();
    // An index that fits no function must be refused when the handler is set, not later when an
    // exception needs it. The message repeats the index given.
    EXPECT_EQ(Thrown([&] { Function_Get(idx)->handler(r2, nullptr, nullptr, 1, &bad); }),
              "attempting to call invalid function with script index 500000");
    Exception_SetExitHook(nullptr);
}

// ---------------------------------------------------------------------------
// Methods

const char* kMethods = R"(
.code getx
    push.v     self.$x$
    ret.v
; calls argument0 (a method value) on the number 0 as target
.code callit args=1
    push.i.e   0
    conv.i.v
    push.v     arg.$argument0$
    call.v     #0
    ret.v
)";

// The two structs hold different values of x, 11 and 22, so the number returned tells which of
// them was self.
TEST_F(VMTest, MethodWithBoundSelfRunsOnItsStruct)
{
    LoadedProgram* p = Load(kMethods);
    CScriptObject* bound = Struct_New();
    bound->SetMemberReal("x", 11);
    CScriptObject* caller = Struct_New();
    caller->SetMemberReal("x", 22);

    RValue fn = RValue_Number(p->FunctionIndex("getx"));
    RValue m = RValue_Undefined();
    // Joins the struct and the function index into one method value, which carries its self with
    // it wherever it is called from.
    Method_MakeBound(&m, bound, &fn);
    ASSERT_TRUE(JS_IsCallable(&m));

    // From bytecode (callv) and from native code (Method_CallValue).
    ASSERT_EQ(m.kind, VALUE_OBJECT);
    // callit pushes the number 0 as the call's target before the method. The bound struct has to
    // win over both that target and the caller's self, or the answer would be 22 or an error.
    EXPECT_EQ(RunEntry(p, "callit", {m}, caller), "number:11");
    RValue result = RValue_Undefined();
    // A struct is passed where an instance is expected, as self and as other; the script reads its
    // member x through it.
    auto* c = reinterpret_cast<CInstance*>(caller);
    // Returns 0 when the value was a method and has been run, and 1 when it was not one, as the
    // plain function index shows further down.
    EXPECT_EQ(Method_CallValue(c, c, &result, &m, 0, nullptr), 0);
    EXPECT_EQ(Describe(result), "number:11");

    // Unbound: runs on the caller's self.
    RValue unbound = RValue_Undefined();
    // A null struct makes a method with no self of its own, so the same script now reads x from
    // the caller and gives 22.
    Method_MakeBound(&unbound, nullptr, &fn);
    EXPECT_EQ(RunEntry(p, "callit", {unbound}, caller), "number:22");
    EXPECT_EQ(Method_CallValue(c, c, &result, &fn, 0, nullptr), 1);   // not a method
    ValueFree(&result);
}

// Callable_Invoke accepts a plain function index or a method value, and RValue_IsFunction is the
// matching test to make beforehand. Both must agree on what can be called.
TEST_F(VMTest, CallableInvokeTakesIndicesAndMethods)
{
    LoadedProgram* p = Load(".code twice args=1\n    push.v arg.$argument0$\n    push.i.e 2\n    mul.i.v\n    ret.v\n"
                            ".code getx\n    push.v self.$x$\n    ret.v\n");
    RValue byIndex = RValue_Number(p->FunctionIndex("twice"));
    EXPECT_TRUE(RValue_IsFunction(&byIndex));
    // One below the first script index, 100000, and not the index of a built-in either, so it
    // names no function.
    RValue missing = RValue_Number(99999);
    EXPECT_FALSE(RValue_IsFunction(&missing));
    RValue arg = RValue_Number(21);
    // Arguments go in as an array of pointers to values, unlike Script_Execute, which takes the
    // values themselves side by side.
    RValue* argp[] = {&arg};
    RValue result = RValue_Undefined();
    Callable_Invoke(nullptr, nullptr, &result, 1, &byIndex, argp);
    EXPECT_EQ(Describe(result), "number:42");

    CScriptObject* s = Struct_New();
    s->SetMemberReal("x", 5);
    RValue getx = RValue_Number(p->FunctionIndex("getx"));
    RValue bound = RValue_Undefined();
    Method_MakeBound(&bound, s, &getx);
    EXPECT_TRUE(RValue_IsFunction(&bound));
    // Self and other are both null, so the x that is read can come just from the bound struct.
    // With no arguments the pointer array may be null.
    Callable_Invoke(nullptr, nullptr, &result, 0, &bound, nullptr);
    EXPECT_EQ(Describe(result), "number:5");

    // An ordinary struct has the same value kind as a method, so the test for a callable has to
    // look at the object itself and not just at the kind.
    RValue notCallable;
    notCallable.obj = s;
    notCallable.flags = 0;
    notCallable.kind = VALUE_OBJECT;
    EXPECT_FALSE(RValue_IsFunction(&notCallable));
    EXPECT_EQ(Thrown([&] { Callable_Invoke(nullptr, nullptr, &result, 0, &notCallable, nullptr); }),
              "argument is not a method, unable to call");
    ValueFree(&result);
}

// A property is an object with two slots that hold methods. Reading it runs the getter on the
// given instance, and writing it runs the setter there with the new value as argument.
TEST_F(VMTest, PropertyGetterAndSetterRunOnSelf)
{
    LoadedProgram* p = Load(".code get\n    push.v self.$x$\n    push.i.e 2\n    mul.i.v\n    ret.v\n"
                            ".code set args=1\n    push.v arg.$argument0$\n    pop.v.v self.$y$\n    exit.i\n");
    CScriptObject* self = Struct_New();
    self->SetMemberReal("x", 4);
    auto* inst = reinterpret_cast<CInstance*>(self);
    RValue getter = RValue_Undefined(), setter = RValue_Undefined();
    Method_MakeForIndex(&getter, p->FunctionIndex("get"));
    Method_MakeForIndex(&setter, p->FunctionIndex("set"));
    // Slot 0 is the getter and slot 1 the setter. Slots not filled in stay unset, which the second
    // property below relies on.
    CScriptObject* prop = CScriptObject::Alloc(2, VALUE_UNSET, OBJKIND_NEWPROPERTY);
    prop->SetSlotObject(0, getter.obj, 0);
    prop->SetSlotObject(1, setter.obj, 0);
    RValue pv;
    pv.obj = prop;
    pv.flags = 0;
    pv.kind = VALUE_OBJECT;

    RValue result = RValue_Undefined();
    ScriptProperty_Get(inst, &result, &pv);
    // The getter doubles x, which is 4, so 8 shows that it ran on self and that its return value
    // was passed back.
    EXPECT_EQ(Describe(result), "number:8");
    RValue v = Str("stored");
    ScriptProperty_Set(inst, &v, &pv);
    // The caller's string is released before the member is read, so y must have its own hold on
    // the text.
    ValueFree(&v);
    RValue* y = self->FindMember("y");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(Describe(*y), "string:stored");

    // An unset getter reads as undefined.
    CScriptObject* empty = CScriptObject::Alloc(2, VALUE_UNSET, OBJKIND_NEWPROPERTY);
    RValue ev;
    ev.obj = empty;
    ev.flags = 0;
    ev.kind = VALUE_OBJECT;
    // The result still holds 8 from the first read, so finding undefined shows that an absent
    // getter clears it rather than leaving it alone.
    ScriptProperty_Get(inst, &result, &ev);
    EXPECT_EQ(Describe(result), "undefined:undefined");

    // toString of methods.
    Function_ToString(result, reinterpret_cast<CInstance*>(getter.obj), nullptr, 0, nullptr);
    // A method made from a script index prints that script's name after the word function. The one
    // made by Method_New below has no script, so the word stands alone.
    EXPECT_EQ(Describe(result), "string:function get");
    CScriptMethod* anonymous = Method_New();
    Function_ToString(result, reinterpret_cast<CInstance*>(anonymous), nullptr, 0, nullptr);
    EXPECT_EQ(Describe(result), "string:function");
    ValueFree(&result);
}

// ---------------------------------------------------------------------------
// Script lookup and execution

TEST_F(VMTest, ScriptLookupByNameAndIndex)
{
    // Entries are numbered in the order they appear: kvl_Script_alpha is script 0, beta 1 and
    // alpha 2. The first and last can both answer to the name alpha.
    LoadedProgram* p = Load(".code kvl_Script_alpha\n    push.i.e 1\n    conv.i.v\n    ret.v\n"
                            ".code beta args=1\n    push.v arg.$argument0$\n    push.i.e 2\n    mul.i.v\n    ret.v\n"
                            ".code alpha\n    push.i.e 3\n    conv.i.v\n    ret.v\n");
    ASSERT_NE(p, nullptr);
    // The later entry named alpha wins over the prefixed one.
    EXPECT_EQ(Script_FindByName("alpha"), 100002);
    // Lookup by name gives a function index, which is the script index plus 100000. Script_GetName
    // and Script_Get take the bare script index, so beta is 100001 here and 1 below.
    EXPECT_EQ(Script_FindByName("beta"), 100001);
    EXPECT_EQ(Script_FindByName("gamma"), -1);
    EXPECT_STREQ(Script_GetName(1), "beta");
    // The code entry's index is a number of its own kind, so finding a script from it is a
    // separate lookup from the one by function index.
    EXPECT_EQ(Script_FindByCode(p->Find("beta")->index), Script_Get(1));
    EXPECT_EQ(Script_FindByCode(-5), nullptr);
    EXPECT_EQ(Script_FindByCode(-5), nullptr);   // cached miss

    RValue arg = RValue_Number(21);
    RValue result = RValue_Undefined();
    EXPECT_TRUE(Script_Execute(100001, nullptr, nullptr, 1, &result, &arg));
    EXPECT_EQ(Describe(result), "number:42");
    // The first index past the last script. Failure is reported by returning false, and no error
    // is raised.
    EXPECT_FALSE(Script_Execute(100000 + Script_Count(), nullptr, nullptr, 0, &result, nullptr));
    // The pointer to the running script's arguments must not outlast the call, since those
    // arguments belong to the caller.
    EXPECT_EQ(g_ScriptState.currentArgs, nullptr);
    // A built-in by index, with no arguments at all.
    int idx = -1;
    ASSERT_TRUE(Function_FindIndex("@@try_unhook@@", &idx));
    EXPECT_TRUE(Script_Execute(idx, nullptr, nullptr, 0, &result, nullptr));
    // Below the script range and not a built-in, so this fails by the other path than the index
    // past the last script.
    EXPECT_FALSE(Script_Execute(99999, nullptr, nullptr, 0, &result, nullptr));
    ValueFree(&result);
}

// The function table's name lookup and existence test go through this
// module's hooks; both speak whole function indices.
TEST_F(VMTest, FunctionTableFindsAndTestsScriptsByFunctionIndex)
{
    // Two scripts, so that the index of the last one differs from the first index of the range.
    LoadedProgram* p = Load(".code one\n    push.i.e 1\n    conv.i.v\n    ret.v\n"
                            ".code two\n    push.i.e 2\n    conv.i.v\n    ret.v\n");
    ASSERT_NE(p, nullptr);
    int index = -1;
    ASSERT_TRUE(Function_FindIndex("two", &index));
    EXPECT_EQ(index, Script_FindByName("two"));
    // The last script's function index is the base plus the count minus one. A lookup that
    // returned the bare script index would fail here.
    EXPECT_EQ(index, FUNCTION_INDEX_SCRIPT + Script_Count() - 1);
    // Tries both ends of the script range from either side: the last and first indices exist,
    // while one past the end and one below the base do not.
    const struct { int index; bool exists; } cases[] = {
        {index, true},
        {FUNCTION_INDEX_SCRIPT, Script_Count() > 0},
        {FUNCTION_INDEX_SCRIPT + Script_Count(), false},
        {FUNCTION_INDEX_SCRIPT - 1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(Function_IndexExists(c.index), c.exists) << c.index;
}

// ---------------------------------------------------------------------------
// Stack blocks and pre-decoding

TEST(StackPool, BlocksAreAlignedAndRecycled)
{
    std::vector<void*> blocks;
    // All forty blocks are held at the same time, so none can be a block handed out again, and the
    // comparison of every pair below is meaningful.
    for (int i = 0; i < 40; ++i) {
        void* b = StackPool_Alloc();
        ASSERT_NE(b, nullptr);
        // Blocks start on a 32 KB boundary, which is stricter than ordinary allocation gives, so
        // the pool has to arrange it.
        EXPECT_EQ((uintptr_t)b % 32768, 0u);
        blocks.push_back(b);
    }
    for (size_t i = 0; i < blocks.size(); ++i)
        for (size_t j = i + 1; j < blocks.size(); ++j) EXPECT_NE(blocks[i], blocks[j]);
    // Taken while the blocks are held and compared by difference, because other users of the pool
    // may have blocks out as well.
    int inUse = StackPool_InUse();
    for (void* b : blocks) EXPECT_TRUE(StackPool_Free(b));
    EXPECT_EQ(StackPool_InUse(), inUse - 40);
    char local[64];
    // An address that did not come from the pool is refused with false, so a caller can tell whose
    // memory it is.
    EXPECT_FALSE(StackPool_Free(local));
}

// Several entries can lie in one run of bytecode and differ just in where they start. Decoding is
// done once for the bytes, and each entry enters the shared tables at its own offset.
TEST_F(VMTest, EntriesOverTheSameBytesSharePredecodedTables)
{
    AssembledModule m = Assembler_Assemble(".code a\n    push.i.e 1\n    conv.i.v\n    ret.v\n    push.i.e 2\n    conv.i.v\n    ret.v\n");
    ASSERT_TRUE(m.ok);
    const auto& bytes = m.codes[0].bytes;
    CCodeEntry first(-1, "first", bytes.data(), (int)bytes.size(), 0, 0, 0, false);
    // Starts at byte 12: push.i.e, conv.i.v and ret.v take four bytes each, so the second sequence
    // begins right after the first return. Both entries point into the bytes held by m, which
    // therefore has to outlive them.
    CCodeEntry second(-1, "second", bytes.data(), (int)bytes.size(), 0, 0, 12, false);
    RValue r1 = RValue_Undefined(), r2 = RValue_Undefined();
    VM_Execute(&first, nullptr, nullptr, &r1, nullptr, 0, nullptr);
    VM_Execute(&second, nullptr, nullptr, &r2, nullptr, 0, nullptr);
    EXPECT_EQ(Describe(r1), "number:1");
    EXPECT_EQ(Describe(r2), "number:2");   // runs from its own start offset
    // Compares the addresses of the tables, not their contents, since equal but separate tables
    // would mean the bytes were decoded twice.
    EXPECT_EQ(first.body->decoded, second.body->decoded);
}

TEST_F(VMTest, MalformedBytecodeIsAnErrorNotACrash)
{
    // A branch into the middle of an instruction, an operand past the end.
    const uint32_t badBranch[] = {0xC0000000u, 0, 0, 0xB6000000u | 0x7FFFFF, 0x9C050000u};
    // Starts at byte 12, on the branch itself. One word back is byte 8, inside the operand that
    // fills bytes 4 to 11 of the first instruction, so the target is within the code but not at
    // the start of an instruction.
    CCodeEntry e1(-1, "badbranch", (const uint8_t*)badBranch, sizeof badBranch, 0, 0, 12, false);
    // word 3 branches back one word: into the 8-byte operand of word 0
    RValue r = RValue_Undefined();
    std::string msg = Thrown([&] { VM_Execute(&e1, nullptr, nullptr, &r, nullptr, 0, nullptr); });
    EXPECT_NE(msg.find("Illegal branch target"), std::string::npos) << msg;
    const uint32_t truncated[] = {0xC0000000u, 0};
    // The eight bytes hold the instruction word and just four of its eight operand bytes. Decoding
    // must notice this before reading past the end of the array.
    CCodeEntry e2(-1, "truncated", (const uint8_t*)truncated, sizeof truncated, 0, 0, 0, false);
    msg = Thrown([&] { VM_Execute(&e2, nullptr, nullptr, &r, nullptr, 0, nullptr); });
    EXPECT_NE(msg.find("Illegal instruction"), std::string::npos) << msg;
}

// These programs are refused before they run, by following the types on the stack along each path.
// Offsets are in bytes: push.d takes 12, so the conv after it is at 12, and two push.i of 8 put
// the call at 16. In the branch row, push.i and bf end at 12, where push.d starts; the label is at
// 24, but the offset reported is that of the push.d which leads into it with a deeper stack.
TEST_F(VMTable, StackTypesAreCheckedBeforeCodeRuns)
{
    RunTable({
        // popping below the call's own stack
        {"add.v.v", "error: Malformed bytecode in main at offset 0: arithmetic reads values of the wrong type"},
        // a double read as a string record
        {"push.d 1\nconv.s.v", "error: Malformed bytecode in main at offset 12: conv reads a value of the wrong type"},
        // two paths meeting with different stacks
        {"push.i 1\nbf skip\npush.d 1\nskip:\nconv.d.v",
         "error: Malformed bytecode in main at offset 12: paths meet with different stack depths"},
        {"push.i 1\npush.i 2\ncall.i @@throw@@(1)", "error: Malformed bytecode in main at offset 16: call arguments must be values"},
    });
}

} // namespace
} // namespace interpreter_test
