// Assembled programs reading and writing variables of every scope through the
// push and pop instructions: self, other, global, local, built-in, instance
// ids, object indices, all, stack targets, arguments and statics; array
// elements; and the error texts of missing variables and bad scopes.
#include "ScriptWorldFixture.h"
#include "Files/World/BuiltinVariables.h"
#include "Files/World/VariableTargets.h"
#include "Files/Script/Code.h"
#include "Files/Script/Convert.h"
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/PushPop.h"
#include "Files/Script/VMInternal.h"
#include "Files/Script/ScriptLookup.h"
#include "Platform/MemoryManager.h"
#include "tests/support/Assembler.h"
#include "tests/support/ValueText.h"
#include <cmath>
#include <functional>
#include <string>

namespace push_pop_test {
namespace {

// Fixture that assembles a short program, runs it with self and other as its scopes, and reports
// the result or the error as text. Object 1 descends from object 0, so kid belongs to the family
// of both, while object 2 has no instances and serves the lookups that must fail.
struct Programs : ScriptWorld {
    CObjectType *base = nullptr, *child = nullptr, *empty = nullptr;
    CInstance *self = nullptr, *other = nullptr, *kid = nullptr;
    // Argument area handed to the program, of which the first argc entries count. Programs write
    // into this array directly, so a changed argument is still changed in the next run of the same
    // test.
    RValue args[3];
    int argc = 0;

    void SetUp() override
    {
        ScriptWorld::SetUp();
        base = Object(0);
        child = Object(1, 0);
        empty = Object(2);
        ASSERT_TRUE(ObjectType_FinishLoad());
        self = Make(0, 10, 20);     // id 100001
        other = Make(0, 30, 40);    // id 100002
        kid = Make(1, 50, 60);      // id 100003, newest: first of the room's list
        for (RValue& a : args) a = RValue_Undefined();
    }
    void TearDown() override
    {
        // Frees whatever the argument slots still hold, so a test that releases an argument string
        // by itself must reset the slot first. The flag below is global and would otherwise carry
        // over into later tests.
        for (RValue& a : args) ValueFree(&a);
        g_ScriptState.vmBadRefsIgnored = false;
        ScriptWorld::TearDown();
    }

    // Assembles the body as a code entry with four locals and executes it. The caller owns the
    // returned value and must pass it to ValueFree. Scopes come in as CScriptObject and are cast
    // because VM_Execute takes instances.
    RValue Run(const std::string& body, CScriptObject* s, CScriptObject* o)
    {
        std::string text = ".code main args=0 locals=4\n" + body;
        AssemblerOptions options;
        // "outer.$argL_N$" names the argument N of the call L levels out.
        options.variable = [](const std::string& name) -> int {
            int level, number;
            // The level goes above the low eight bits and the argument number into them: arg0_2
            // becomes 2 and arg1_0 becomes 256. A name of another form gets -1, which claims no
            // slot for it here.
            if (std::sscanf(name.c_str(), "arg%d_%d", &level, &number) == 2) return (level << 8) | number;
            return -1;
        };
        AssembledModule m = Assembler_Assemble(text, &options);
        // A fatal ASSERT cannot be used in a function that returns a value, so an assembly failure
        // is only recorded here.
        EXPECT_TRUE(m.ok) << m.error;
        // The loaded module goes into the fixture's list, so it is still held there after Run
        // returns.
        loaded.push_back(Assembler_Load(m));
        RValue result = RValue_Undefined();
        VM_Execute(loaded.back()->codes[0], reinterpret_cast<CInstance*>(s), reinterpret_cast<CInstance*>(o),
                   &result, nullptr, argc, argc ? args : nullptr);
        return result;
    }
    // The text starts with the kind, as in "number:7", so a right value of the wrong kind also
    // fails the comparison. The result is turned into text before it is freed, since the text may
    // be read from a string it holds.
    std::string Text(const std::string& body)
    {
        RValue r = Run(body, self, other);
        std::string s = ValueText_WithKind(r);
        ValueFree(&r);
        return s;
    }
    // An empty string means that the program ran to its end. An exception without a message gives
    // "<no message>" instead, so that it cannot pass for success. Only QVKVLException is caught.
    std::string Error(const std::string& body, CScriptObject* s = nullptr)
    {
        try {
            RValue r = Run(body, s ? s : static_cast<CScriptObject*>(self), other);
            ValueFree(&r);
        } catch (const QVKVLException& e) {
            return e.Message() ? e.Message() : "<no message>";
        }
        return "";
    }
    // Writes through VariableAccess_SetVariable, the route that also serves built-in names.
    // ARRAY_INDEX_NONE addresses the variable as a whole and not an element.
    void Set(CScriptObject* o, const char* name, double d)
    {
        RValue v = RValue_Number(d);
        VariableAccess_SetVariable(o, Variable_GetOrAddSlot(name), ARRAY_INDEX_NONE, &v);
    }
    void SetElement(CScriptObject* o, const char* name, int index, double d)
    {
        RValue v = RValue_Number(d);
        VariableAccess_SetVariable(o, Variable_GetOrAddSlot(name), index, &v);
    }
    double Get(CScriptObject* o, const char* name, int index = ARRAY_INDEX_NONE)
    {
        RValue v = RValue_Unset();
        VariableAccess_GetVariable(o, Variable_GetOrAddSlot(name), index, &v, false, false);
        // NAN stands for a missing variable as well as for one of another kind. It equals nothing,
        // itself included, so EXPECT_EQ fails on it, and a test for absence has to use std::isnan.
        return v.Kind() == VALUE_NUMBER ? v.real : NAN;
    }
    // Error texts contain the slot number, which is looked up by name here so that the expected
    // texts need no fixed numbers.
    static std::string Slot(const char* name) { return std::to_string(Variable_GetOrAddSlot(name)); }
    // A struct held in self.st.
    CScriptObject* Struct()
    {
        int slot = Variable_GetOrAddSlot("st");
        // The first call creates the struct and stores it in self.st; later calls return that same
        // one. A check can therefore call Struct() after a program has run and see what the
        // program wrote.
        if (RValue* cell = self->FindOwnSlot(slot); cell && cell->Kind() == VALUE_OBJECT) return cell->obj;
        CScriptObject* s = Struct_New();
        RValue sv;
        sv.obj = s; sv.flags = 0; sv.kind = VALUE_OBJECT;
        VariableAccess_SetVariable(self, slot, ARRAY_INDEX_NONE, &sv);
        return s;
    }
};

// ---- reads ---------------------------------------------------------------

struct ReadCase {
    const char* name;
    const char* program;
    const char* expected;
};

TEST_F(Programs, ReadsOfEveryScope)
{
    // The instances hold 7, 8 and 9 under one name, so the number that comes back tells which of
    // them answered.
    Set(self, "hp", 7);
    Set(other, "hp", 8);
    Set(kid, "hp", 9);
    Set(global, "score_total", 100);
    SetElement(self, "arr", 0, 1);
    SetElement(self, "arr", 1, 2);
    SetElement(self, "arr", 2, 3);
    SetElement(kid, "arr", 1, 42);
    SetElement(global, "garr", 3, 33);
    // The stacktop_number case pushes this 1 as its target; it is taken as object index 1, and the
    // read ends at kid with 9.
    Set(self, "which", 1);
    Set(Struct(), "hp", 55);

    // Reading through an object index takes one instance: 0.hp gives 7 from self, while all.hp
    // gives 9 from kid at the head of the room's list. A "+" after the variable makes the number
    // an instance id counted from 100000, so 2 means 100002. With stackindex the index lies under
    // the container and selects the element or field, whatever name the operand carries. An index
    // of 1e300, too large for an int, yields the whole array.
    const ReadCase cases[] = {
        {"self", "push.v self.$hp$\nret.v\n", "number:7"},
        {"other", "push.v other.$hp$\nret.v\n", "number:8"},
        {"self_builtin_x", "push.v self.$x$\nret.v\n", "number:10"},
        {"other_builtin_y", "push.v other.$y$\nret.v\n", "number:40"},
        {"global", "push.v global.$score_total$\nret.v\n", "number:100"},
        {"global_fast", "push.g.v global.$score_total$\nret.v\n", "number:100"},
        {"builtin_global_constant", "push.v builtin.$infinity$\nret.v\n", "number:inf"},
        {"builtin_user_is_self", "push.v builtin.$hp$\nret.v\n", "number:7"},
        {"builtin_instance_row", "push.v builtin.$x$\nret.v\n", "number:10"},
        {"local", "push.d 3\npop.v.d local.$tmp$\npush.v local.$tmp$\nret.v\n", "number:3"},
        {"local_fast", "push.d 4\npop.v.d local.$tmp$\npush.l.v local.$tmp$\nret.v\n", "number:4"},
        {"localself_local", "push.d 5\npop.v.d local.$hp$\npush.v localself.$hp$\nret.v\n", "number:5"},
        {"localself_self", "push.v localself.$hp$\nret.v\n", "number:7"},
        {"object_index", "push.v 1.$hp$\nret.v\n", "number:9"},
        {"object_family", "push.v 0.$hp$\nret.v\n", "number:7"},
        {"instance_id", "push.v 2.$hp$+\nret.v\n", "number:8"},
        {"instance_id_popped", "push.i.e 3\npush.v 0.$hp$*+\nret.v\n", "number:9"},
        {"all", "push.v all.$hp$\nret.v\n", "number:9"},
        {"stacktop_struct", "push.v self.$st$\npush.v stacktop.$hp$\nret.v\n", "number:55"},
        {"stacktop_number", "push.v self.$which$\npush.v stacktop.$hp$\nret.v\n", "number:9"},
        {"element_self", "push.i.e 2\npush.v self.$arr$[]\nret.v\n", "number:3"},
        {"element_object", "push.i.e 1\npush.v 1.$arr$[]\nret.v\n", "number:42"},
        {"element_global", "push.i.e 3\npush.v global.$garr$[]\nret.v\n", "number:33"},
        {"element_local", "push.d 6\npush.i.e 1\npop.v.d local.$la$[]\npush.i.e 1\npush.v local.$la$[]\nret.v\n",
         "number:6"},
        {"stackindex_array", "push.i.e 1\nconv.i.v\npush.v self.$arr$\npush.v stackindex.$hp$\nret.v\n", "number:2"},
        {"stackindex_int64_index", "push.l 2\nconv.l.v\npush.v self.$arr$\npush.v stackindex.$hp$\nret.v\n", "number:3"},
        {"stackindex_struct", "push.s \"hp\"\nconv.s.v\npush.v self.$st$\npush.v stackindex.$hp$\nret.v\n",
         "number:55"},
        {"stackindex_whole_array", "push.d 1e300\nconv.d.v\npush.v self.$arr$\npush.v stackindex.$hp$\nret.v\n",
         "array:[ 1,2,3 ]"},
        {"static", "push.d 12\npop.v.d static.$count$\npush.v static.$count$\nret.v\n", "number:12"},
    };
    // The cases share one world, so variables of instances and globals persist from one to the
    // next, but locals do not: localself_self reads 7 from self although the case before it set a
    // local hp to 5.
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Text(c.program), c.expected);
    }
}

TEST_F(Programs, ArgumentsAndOuterArguments)
{
    // Three arguments make argument2 the last valid one. Beyond it a read gives undefined, while a
    // write throws.
    argc = 3;
    args[0] = RValue_Number(10);
    args[1] = RValue_Number(11);
    args[2] = RValue_Number(12);
    EXPECT_EQ(Text("push.v arg.$argument1$\nret.v\n"), "number:11");
    EXPECT_EQ(Text("push.i.e 2\npush.v arg.$argument$[]\nret.v\n"), "number:12");
    EXPECT_EQ(Text("push.v arg.$argument5$\nret.v\n"), "undefined:undefined");
    // Level 0 is the running call itself, so arg0_2 and argument2 name the same value. The writes
    // further down come after this read because they change the shared array for good.
    EXPECT_EQ(Text("push.v outer.$arg0_2$\nret.v\n"), "number:12");
    EXPECT_EQ(Text("push.d 99\npop.v.d outer.$arg0_0$\npush.v arg.$argument0$\nret.v\n"), "number:99");
    EXPECT_EQ(Text("push.d 5\npop.v.d arg.$argument2$\npush.v arg.$argument2$\nret.v\n"), "number:5");
    EXPECT_EQ(Error("push.d 1\npop.v.d arg.$argument5$\n"),
              "Pop :: Execution Error - Variable set failed argument5 - read only variable?");
    // Level 1 asks for the caller of the program. It was started directly by the test and has
    // none, hence the error with level and number.
    EXPECT_EQ(Error("push.v outer.$arg1_0$\nret.v\n"), "Unable to find any instance for argument scope '1 / 0'");
}

// ---- writes --------------------------------------------------------------

struct WriteCase {
    const char* name;
    const char* program;
    // Receives the fixture as a parameter, so the lambdas need no capture to inspect the instances
    // after the program has run.
    std::function<void(Programs&)> check;
};

TEST_F(Programs, WritesOfEveryScope)
{
    // Unlike a read, a write through an object index reaches each instance of the family: 0.fam
    // sets self, other and kid, and 1.kidonly sets kid alone. The value is pushed first, then the
    // index, then the container or target, so the pop finds its address on top and the value
    // beneath.
    const WriteCase cases[] = {
        {"self", "push.d 1\npop.v.d self.$hp$\n", [](Programs& p) { EXPECT_EQ(p.Get(p.self, "hp"), 1.0); }},
        {"other", "push.i.e 2\npop.v.i other.$hp$\n", [](Programs& p) { EXPECT_EQ(p.Get(p.other, "hp"), 2.0); }},
        {"self_builtin", "push.d 77\npop.v.d self.$x$\n", [](Programs& p) { EXPECT_EQ(p.self->x, 77.0f); }},
        {"alarm_element", "push.d 9\npush.i.e 4\npop.v.d self.$alarm$[]\n",
         [](Programs& p) { EXPECT_EQ(p.self->alarm[4], 9); }},
        {"global", "push.d 4\npop.v.d global.$score_total$\n",
         [](Programs& p) { EXPECT_EQ(p.Get(p.global, "score_total"), 4.0); }},
        {"object_family", "push.d 5\npop.v.d 0.$fam$\n", [](Programs& p) {
             for (CInstance* i : {p.self, p.other, p.kid}) EXPECT_EQ(p.Get(i, "fam"), 5.0);
         }},
        {"object_child_only", "push.d 6\npop.v.d 1.$kidonly$\n", [](Programs& p) {
             EXPECT_EQ(p.Get(p.kid, "kidonly"), 6.0);
             EXPECT_TRUE(std::isnan(p.Get(p.self, "kidonly")));
         }},
        {"instance_id", "push.d 7\npop.v.d 2.$one$+\n", [](Programs& p) {
             EXPECT_EQ(p.Get(p.other, "one"), 7.0);
             EXPECT_TRUE(std::isnan(p.Get(p.self, "one")));
         }},
        {"element_of_object", "push.d 8\npush.i.e 2\npop.v.d 1.$arr$[]\n",
         [](Programs& p) { EXPECT_EQ(p.Get(p.kid, "arr", 2), 8.0); }},
        {"element_global", "push.d 9\npush.i.e 0\npop.v.d global.$garr$[]\n",
         [](Programs& p) { EXPECT_EQ(p.Get(p.global, "garr", 0), 9.0); }},
        {"stacktop_number", "push.d 10\npush.d 100002\nconv.d.v\npop.v.d stacktop.$viaid$\n",
         [](Programs& p) { EXPECT_EQ(p.Get(p.other, "viaid"), 10.0); }},
        {"stackindex_array", "push.d 11\npush.i.e 1\nconv.i.v\npush.v self.$arr$\npop.v.d stackindex.$hp$\n",
         [](Programs& p) { EXPECT_EQ(p.Get(p.self, "arr", 1), 11.0); }},
        {"stackindex_struct", "push.d 12\npush.s \"mana\"\nconv.s.v\npush.v self.$st$\npop.v.d stackindex.$hp$\n",
         [](Programs& p) { EXPECT_EQ(p.Get(p.Struct(), "mana"), 12.0); }},
        {"builtin_global_user", "push.d 13\npop.v.d builtin.$score_total$\n",
         [](Programs& p) { EXPECT_EQ(p.Get(p.global, "score_total"), 13.0); }},
    };
    // The struct and the array must exist before the loop, because the stackindex programs push
    // self.st and self.arr as containers and would fail on an unset variable.
    Struct();
    for (int i = 0; i < 3; ++i) SetElement(self, "arr", i, i);
    // score_total is a global variable: built-in-scope accesses go to the global object.
    ByteArray_SetLength(&g_VarNames.globalFlags, 100);
    // The flags are indexed by slot number less VARIABLE_USER_BASE, so that difference must stay
    // below the 100 entries set above. A user name without a flag, such as hp in the read test,
    // resolves to self in the built-in scope.
    g_VarNames.globalFlags.data[Variable_GetOrAddSlot("score_total") - VARIABLE_USER_BASE] = 1;
    // Type 1 int: the value lies on top of the stack, the operand is a raw
    // reference word (instance code 0 from the immediate: object 0's family).
    const uint32_t ref = uint32_t(Variable_GetOrAddSlot("ontop")) | 0xA0000000u;
    // The reference word has its top bit set, so it is written as a signed 32-bit decimal for the
    // assembler. The empty error text shows that the raw form was accepted.
    EXPECT_EQ(Error("push.d 3\nconv.d.v\npop.i.v " + std::to_string(int32_t(ref)) + "\n"), "");
    for (CInstance* i : {self, other, kid}) EXPECT_EQ(Get(i, "ontop"), 3.0);
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Comes before the check, so a program that threw shows its message here and not merely a
        // wrong value further on.
        EXPECT_EQ(Error(c.program), "");
        c.check(*this);
    }
}

// ---- errors ----------------------------------------------------------------

TEST_F(Programs, ErrorsOfMissingVariablesAndBadScopes)
{
    // With hp present on self, the cases that fail on hp do so because of their scope and not
    // because the name is unknown.
    Set(self, "hp", 1);
    // Setting element 2 alone gives the array length 3, which is the range named in the error for
    // index 5.
    SetElement(self, "arr", 2, 1);
    // This is -2147483648, the number the messages print in the index place when a variable is
    // accessed without an index.
    const std::string none = std::to_string(int(0x80000000u));
    // The same bad scope can fail differently by direction: reading noone.hp reports an unset
    // variable, while writing it reports the invalid object -4. Object 2 exists without instances
    // and is named obj2, whereas object 9 is not in the table and appears as "<undefined>". With
    // "+" the number 9 is reported as id 100009. A target taken from the stack has its own
    // wording, even for the same object index 2.
    struct Case { const char* program; std::string expected; } cases[] = {
        {"push.v self.$mana$\nret.v\n", "Variable obj0.mana(" + Slot("mana") + ", " + none + ") not set before reading it."},
        {"push.v global.$mana$\nret.v\n", "Variable global.mana(" + Slot("mana") + ", " + none + ") not set before reading it."},
        {"push.v noone.$hp$\nret.v\n", "Variable <unknown_object>.hp(" + Slot("hp") + ", " + none + ") not set before reading it."},
        {"push.v 2.$hp$\nret.v\n", "Unable to find any instance for object index '2' name 'obj2'"},
        {"push.v 9.$hp$\nret.v\n", "Unable to find any instance for object index '9' name '<undefined>'"},
        {"push.v local.$mana$\nret.v\n", "Variable <unknown_object>.mana(" + Slot("mana") + ", " + none + ") not set before reading it."},
        {"push.l.v local.$mana$\nret.v\n", "local variable mana(" + Slot("mana") + ") not set before reading it."},
        {"push.g.v global.$mana$\nret.v\n", "global variable name 'mana' index (" + Slot("mana") + ") not set before reading it."},
        {"push.i.e 5\npush.v self.$arr$[]\nret.v\n",
         "Push :: Execution Error - Variable Index [5] out of range [3] - -1.arr(" + Slot("arr") + ",5)"},
        {"push.d 1\npop.v.d all.$hp$\n", "Pop :: Execution Error - Variable references invalid object (-3).hp"},
        {"push.d 1\npop.v.d noone.$hp$\n", "Pop :: Execution Error - Variable references invalid object (-4).hp"},
        {"push.d 1\npop.v.d self.$id$\n", "unable to set built in variable id\n"},
        {"push.d 1\npop.v.d builtin.$fps$\n", "unable to set built in variable fps\n"},
        {"push.d 1\npop.v.d 2.$hp$\n", "Unable to find any instance for object index '2' name 'obj2'"},
        {"push.d 1\npop.v.d 9.$hp$+\n", "Unable to find any instance for object index '100009'"},
        {"push.v self.$nothing$\npush.v stacktop.$hp$\nret.v\n",
         "Variable obj0.nothing(" + Slot("nothing") + ", " + none + ") not set before reading it."},
        {"push.v builtin.$undefined$\npush.v stacktop.$hp$\nret.v\n",
         "Variable <unknown_object>.hp(" + Slot("hp") + ", " + none + ") cannot be resolved."},
        {"push.s \"abc\"\nconv.s.v\npush.v stacktop.$hp$\nret.v\n", "Unable to use string \"abc\" as struct"},
        {"push.d 2\nconv.d.v\npush.v stacktop.$hp$\nret.v\n", "Unable to find instance for object index 2"},
        {"push.d 1\npush.v builtin.$undefined$\npop.v.d stacktop.$hp$\n",
         "Variable <unknown_object>.hp(" + Slot("hp") + ", " + none + ") cannot be resolved."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(Error(c.program), c.expected);
    }
}

TEST_F(Programs, ObjectWithOnlyDeactivatedInstancesIsNotFound)
{
    // Object 2 has no other instance, so once this one is inactive nothing is left for the lookup
    // to find.
    CInstance* off = Make(2);
    off->Deactivate();
    EXPECT_EQ(Error("push.v 2.$hp$\nret.v\n"), "Unable to find any instance for object index '2' name 'obj2'");
    // Until the room applies it, the pending change still counts as found
    // (and is not written): the set fails.
    EXPECT_EQ(Error("push.d 1\npop.v.d 2.$hp$\n"), "Pop :: Execution Error - Variable set failed hp - read only variable?");
    // Applies the pending change, after which the write finds no instance and gives the same error
    // as the read.
    Room_ApplyActivation();
    EXPECT_EQ(Error("push.d 1\npop.v.d 2.$hp$\n"), "Unable to find any instance for object index '2' name 'obj2'");
}

TEST_F(Programs, BadReferencesCanBeIgnored)
{
    // With the flag set, an undefined target makes the read yield undefined, both for stacktop and
    // for stackindex; without it the stacktop program throws "cannot be resolved". TearDown clears
    // the flag.
    g_ScriptState.vmBadRefsIgnored = true;
    EXPECT_EQ(Text("push.v builtin.$undefined$\npush.v stacktop.$hp$\nret.v\n"), "undefined:undefined");
    EXPECT_EQ(Text("push.s \"k\"\nconv.s.v\npush.v builtin.$undefined$\npush.v stackindex.$hp$\nret.v\n"),
              "undefined:undefined");
}

TEST_F(Programs, DeleteOfALocalPushesWhetherItWasUndefined)
{
    // The pop with "~" as its second type removes the variable and leaves a bool on the stack. It
    // is 1 here because the local held undefined, and 0 below because it held a number.
    EXPECT_EQ(Text("push.v builtin.$undefined$\npop.v.v local.$t$\npop.v.~ local.$t$\nret.v\n"), "bool:1");
    EXPECT_EQ(Text("push.d 1\npop.v.d local.$t$\npop.v.~ local.$t$\nret.v\n"), "bool:0");
}

TEST_F(Programs, PushOfAVariableTakesAReferenceOfStrings)
{
    EXPECT_EQ(Text("push.s \"abc\"\npop.v.s self.$name$\npush.v self.$name$\npush.v self.$name$\nadd.v.v\nret.v\n"),
              "string:abcabc");
    RValue* cell = self->FindOwnSlot(Variable_GetOrAddSlot("name"));
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(cell->Kind(), VALUE_STRING);
    // Two pushes and the addition each handled this string. A count of 1 shows that the references
    // they took were given back and only the variable still holds it.
    EXPECT_EQ(cell->str->refCount, 1);
}

} // namespace
} // namespace push_pop_test

namespace push_pop_test {
namespace {

TEST_F(Programs, DupOfAVariableSharesStringsDupOfAStringCopiesThem)
{
    // The program ends by returning a plain 0, so the result holds no reference that would disturb
    // the counts below.
    EXPECT_EQ(Text("push.s \"abc\"\npop.v.s self.$name$\npush.v self.$name$\ndup.v 0\n"
                   "pop.v.v self.$a$\npop.v.v self.$b$\npush.d 0\nconv.d.v\nret.v\n"), "number:0");
    RValue* name = self->FindOwnSlot(Variable_GetOrAddSlot("name"));
    RValue* a = self->FindOwnSlot(Variable_GetOrAddSlot("a"));
    RValue* b = self->FindOwnSlot(Variable_GetOrAddSlot("b"));
    ASSERT_TRUE(name && a && b);
    ASSERT_EQ(a->Kind(), VALUE_STRING);
    EXPECT_EQ(a->str, name->str);
    EXPECT_EQ(b->str, name->str);
    // One string is held by name, a and b, so the count is 3: the push and the duplicate each
    // brought a reference that the pops handed on to the variables.
    EXPECT_EQ(name->str->refCount, 3);

    // Here the duplicated value is a raw string of type s and not a variable. Each pop then gives
    // its variable a separate string object, so the texts match while the pointers differ and each
    // count is 1.
    EXPECT_EQ(Text("push.s \"xy\"\ndup.s 0\npop.v.s self.$c$\npop.v.s self.$d$\npush.d 0\nconv.d.v\nret.v\n"), "number:0");
    RValue* c = self->FindOwnSlot(Variable_GetOrAddSlot("c"));
    RValue* d = self->FindOwnSlot(Variable_GetOrAddSlot("d"));
    ASSERT_TRUE(c && d);
    EXPECT_NE(c->str, d->str);
    EXPECT_STREQ(c->str->text, "xy");
    EXPECT_STREQ(d->str->text, "xy");
    EXPECT_EQ(c->str->refCount, 1);
    EXPECT_EQ(d->str->refCount, 1);
}

} // namespace
} // namespace push_pop_test

namespace push_pop_test {
namespace {

// An unset stack target cannot come out of a well-formed program, so the
// handlers are called directly with one on a small stack.
TEST_F(Programs, UnsetStackTargetsThrowCatchableReferenceErrors)
{
    const int slot = Variable_GetOrAddSlot("hp");
    alignas(16) uint8_t stack[64] = {};
    // Starting in the middle leaves 32 bytes on either side, whichever way the handler moves the
    // stack pointer.
    uint8_t* sp = stack + 32;
    VM_StoreV(sp, RValue_Unset());
    VMFrame frame{};
    VMInstr push{};
    push.op = 0;
    push.t1 = VT_VAR;
    // The word is built by hand: opcode byte on top, type from bit 16, instance code in the low 16
    // bits. Narrowing -9 to 16 bits gives 0xFFF7, so its sign bits do not spill over the type.
    push.word = (0xC0u << 24) | (uint32_t(VT_VAR) << 16) | uint16_t(int16_t(-9));
    // VREF_NO_INDEX marks an access without an array index, which is why the expected message
    // prints -2147483648 in that place.
    push.operand.u = uint32_t(slot) | VREF_IMMEDIATE | VREF_NO_INDEX;
    // Gives the class name of the thrown object, or an empty string if any link on the way is
    // missing, so an unexpected value fails the comparison instead of reading through a null
    // pointer.
    auto classOf = [](const QVKVLException& e) {
        const RValue& v = e.Value();
        return std::string(v.Kind() == VALUE_OBJECT && v.obj && v.obj->m_className ? v.obj->m_className : "");
    };
    try {
        PushPop_PushVariable(&frame, &push, sp);
        // Reached only if the handler returned normally; without this line a missing exception
        // would let the test pass.
        ADD_FAILURE() << "no exception";
    } catch (const QVKVLException& e) {
        EXPECT_EQ(classOf(e), "ReferenceError");
        EXPECT_STREQ(e.Message(), ("Variable <unknown_object>.hp(" + Slot("hp") + ", -2147483648) cannot be resolved.").c_str());
    }
    // The copy keeps the operand and the first type of the push. VT_NONE as second type selects
    // deletion, so the word is rebuilt with that type placed from bit 20.
    VMInstr del = push;
    del.t2 = VT_NONE;
    del.word = (0x45u << 24) | (uint32_t(VT_NONE) << 20) | (uint32_t(VT_VAR) << 16) | uint16_t(int16_t(-9));
    // The unset value is stored again so that the second call does not depend on what the failed
    // push left on the stack.
    VM_StoreV(sp, RValue_Unset());
    try {
        PushPop_Pop(&frame, &del, sp);
        ADD_FAILURE() << "no exception";
    } catch (const QVKVLException& e) {
        EXPECT_EQ(classOf(e), "ReferenceError");
        EXPECT_STREQ(e.Message(), "Cannot find variable to delete");
    }
}

} // namespace
} // namespace push_pop_test

namespace push_pop_test {
namespace {

// Argument slots hold the caller's values without a reference of their own:
// overwriting a string argument must leave the caller's string alive.
TEST_F(Programs, OverwritingAStringArgumentKeepsTheCallersString)
{
    argc = 2;
    RValue_InitString(&args[0], "caller's text");
    RValue_InitString(&args[1], "second");
    // The pointers are kept because the program replaces both slots with numbers, after which args
    // no longer leads to the strings.
    ScriptString* first = args[0].str;
    ScriptString* second = args[1].str;
    // Covers both ways of addressing an argument: argument0 through the arg scope, and the second
    // one through outer at level 0.
    EXPECT_EQ(Text("push.d 1\npop.v.d arg.$argument0$\npush.d 2\npop.v.d outer.$arg0_1$\npush.d 0\nconv.d.v\nret.v\n"),
              "number:0");
    // The call wrote numbers into the argument area itself (args); the
    // strings the caller held are still counted once.
    EXPECT_EQ(first->refCount, 1);
    EXPECT_EQ(second->refCount, 1);
    // The overwriting released nothing, so the one reference to each string still belongs to the
    // test and is given up here.
    StringRelease(first);
    StringRelease(second);
    // TearDown frees these slots. Resetting them makes sure that it cannot release the strings a
    // second time, even if the program left a slot unchanged.
    args[0] = RValue_Undefined();
    args[1] = RValue_Undefined();
}

} // namespace
} // namespace push_pop_test
