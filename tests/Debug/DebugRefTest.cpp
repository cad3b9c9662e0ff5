// Debug references made by ref_create over structs the collector owns:
// roots, elements, members and references indexed by other references,
// their names, what they evaluate to and write, the owner freed under a
// reference, the argument errors and the handles counting up.
#include "Files/Debug/DebugRefs.h"
#include "Files/Debug/DebugTools.h"
#include "Files/StdLib/Json.h"
#include "tests/Script/GCFixture.h"
#include "tests/support/BuiltinInvoke.h"

#include <string>
#include <vector>

namespace debug_ref_test {
namespace {

// Hangs a small object graph under the collector's global object, runs ref_create over it and
// checks what each handle names, reads and writes. SetUp builds the graph anew for each test: an
// owner with two numbers, an array of three and a nested object. Create turns arguments into a
// handle and Eval turns a handle into text, so most checks compare short strings. Handles and
// table counts are compared with earlier ones, so no test needs the reference table to start
// empty.
class DbgRefTest : public GCTest {
protected:
    void SetUp() override
    {
        GCTest::SetUp();
        int index = -1;
        // SetUp runs before each test, so this lookup keeps the built-ins from being registered
        // twice in one process; the index it finds is not used.
        if (!Function_FindIndex("ref_create", &index)) DbgRef_InitFunctions();
        owner = Make();
        // The link from global is what keeps the owner reachable in a full collection; the raw
        // pointers held by the fixture and by OwnerValue do not.
        Link(global, "owner", owner);
        SetNumber(owner, "n", 4);
        SetNumber(owner, "i", 1);
        RValue a = RValue_Undefined();
        Array_CreateNumbers(&a, 3, 10.0, 20.0, 30.0);
        owner->SetMember("a", &a, 0);
        // Drops only the local's hold on the array; the tests go on reading its elements through
        // the member.
        ValueFree(&a);
        inner = Make();
        SetNumber(inner, "x", 3);
        owner->SetMemberObject("inner", inner, 0);
    }
    static void SetNumber(CScriptObject* o, const char* name, double d)
    {
        RValue v = RValue_Number(d);
        o->SetMember(name, &v, 0);
    }
    // ref_create with these arguments: the dbgref's handle, or -1 with the
    // error it raised in *error.
    int32_t Create(std::vector<RValue> args, std::string* error = nullptr)
    {
        RValue result;
        const std::string raised = Builtin_Invoke("ref_create", args, &result);
        if (error) *error = raised;
        // A caller that passes no error pointer expects success, so raised text fails the test;
        // with a pointer, comparing the text is left to the caller.
        EXPECT_TRUE(error || raised.empty()) << raised;
        if (!raised.empty()) return -1;
        EXPECT_EQ(result.Kind(), VALUE_REF);
        EXPECT_EQ(RValue_RefTag(&result), REFTAG_DBGREF);
        return RValue_RefIndex(&result);
    }
    RValue OwnerValue() const
    {
        RValue v = RValue_Undefined();
        v.kind = VALUE_OBJECT;
        v.obj = owner;
        return v;
    }
    static RValue Text(const char* s)
    {
        RValue v = RValue_Undefined();
        RValue_InitString(&v, s);
        return v;
    }
    // The value a handle evaluates to, as text ("false" when it does not).
    static std::string Eval(int32_t handle)
    {
        RValue v = RValue_Unset();
        if (!DbgRef_Evaluate(DbgRef_Get(handle), &v)) return "false";
        std::string out;
        if (v.Kind() == VALUE_ARRAY) out = "array of " + std::to_string(v.arr->length);
        else if (v.Kind() == VALUE_NUMBER) out = std::to_string(int(v.real));
        else out = "kind " + std::to_string(v.Kind());
        ValueFree(&v);
        return out;
    }
    CScriptObject* owner = nullptr;
    CScriptObject* inner = nullptr;
};

TEST_F(DbgRefTest, FormsNameTheirPlacesAndReadThem)
{
    const RValue o = OwnerValue();
    const int32_t a = Create({o, Text("a")});
    const int32_t n = Create({o, Text("n")});
    const int32_t i = Create({o, Text("i")});
    const int32_t in = Create({o, Text("inner")});
    const RValue ra = RValue_Ref(REFTAG_DBGREF, a), rn = RValue_Ref(REFTAG_DBGREF, n), ri = RValue_Ref(REFTAG_DBGREF, i),
                 rin = RValue_Ref(REFTAG_DBGREF, in);
    struct Case {
        const char* form;
        std::vector<RValue> args;
        const char* name;
        const char* value;
    };
    // Later lines pick handles by row number (0, 2, 4, 7, 8 and 9), so a new row belongs at the
    // end. With i at 1, a@i reads the second element, 20; a third argument of 2 overrides the 1
    // before it and reads 30.
    const std::vector<Case> cases = {
        {"root", {o, Text("n")}, "n", "4"},
        {"root with an index", {o, Text("a"), RValue_Number(1)}, "a@1", "20"},
        {"root indexed by a reference", {o, Text("a"), ri}, "a@i", "20"},
        {"element without index", {ra}, "a", "array of 3"},
        {"element", {ra, RValue_Number(0)}, "a@0", "10"},
        {"third argument replaces the second", {ra, RValue_Number(1), RValue_Number(2)}, "a@2", "30"},
        {"negative third argument: no index", {ra, RValue_Number(1), RValue_Number(-5)}, "a", "array of 3"},
        {"element indexed by a reference", {ra, ri}, "a@i", "20"},
        {"element of a number", {rn, RValue_Number(3)}, "n@3", "false"},
        {"member keeps the parent's name", {rin, Text("x")}, "inner", "3"},
        {"member of a number", {rn, Text("x")}, "n", "false"},
    };
    std::vector<int32_t> handles;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        const int32_t h = Create(c.args);
        ASSERT_NE(DbgRef_Get(h), nullptr);
        EXPECT_STREQ(DbgRef_Name(DbgRef_Get(h)), c.name);
        EXPECT_EQ(Eval(h), c.value);
        handles.push_back(h);
    }
    // References indexed by another follow its value on every evaluation.
    SetNumber(owner, "i", 2);
    EXPECT_EQ(Eval(handles[2]), "30");
    EXPECT_EQ(Eval(handles[7]), "30");
    // Writes go to the place.
    RValue seven = RValue_Number(7);
    EXPECT_TRUE(DbgRef_Assign(DbgRef_Get(handles[0]), &seven));
    EXPECT_EQ(owner->FindMember("n")->real, 7);
    // Row 9 carries the name "inner" but stands for x inside that object, so the write must land
    // in inner and not replace the owner's member.
    EXPECT_TRUE(DbgRef_Assign(DbgRef_Get(handles[9]), &seven));
    EXPECT_EQ(inner->FindMember("x")->real, 7);
    EXPECT_TRUE(DbgRef_Assign(DbgRef_Get(handles[4]), &seven));
    EXPECT_EQ(Eval(handles[4]), "7");
    // Row 8 is element 3 of n, which holds a number, so there is no place to write and the
    // assignment must answer false.
    EXPECT_FALSE(DbgRef_Assign(DbgRef_Get(handles[8]), &seven));
}

TEST_F(DbgRefTest, AFreedOwnerEvaluatesFalseWhileItsReferenceLives)
{
    CScriptObject* s = Make();
    SetNumber(s, "hp", 5);
    Link(global, "s", s);
    RValue sv = RValue_Undefined();
    sv.kind = VALUE_OBJECT;
    sv.obj = s;
    const int32_t h = Create({sv, Text("hp")});
    // Made from h alone, with no index, so it reads the same place and must fail together with h
    // once the owner is gone.
    const int32_t member = Create({RValue_Ref(REFTAG_DBGREF, h)});
    EXPECT_EQ(Eval(h), "5");
    // This collection runs while s is still linked, which shows that the later "false" comes from
    // the unlinking and not from collecting as such.
    GC_CollectFull();
    EXPECT_EQ(Eval(h), "5");
    Unlink(global, "s");
    GC_CollectFull();
    // The owner is gone; the reference (and its weak reference) are not.
    EXPECT_EQ(Eval(h), "false");
    EXPECT_EQ(Eval(member), "false");
    RValue one = RValue_Number(1);
    EXPECT_FALSE(DbgRef_Assign(DbgRef_Get(h), &one));
    GC_CollectFull();
    EXPECT_EQ(Eval(h), "false");
}

TEST_F(DbgRefTest, ArgumentErrors)
{
    const RValue o = OwnerValue();
    const int32_t a = Create({o, Text("a")});
    struct Case {
        const char* name;
        std::vector<RValue> args;
        std::string error;
    };
    // 1 << 30 is the 1073741824 in the expected text. The maximum is read once, while the table is
    // built, and stays right because a failed call must leave the count as it was, which the loop
    // checks for each row.
    const std::vector<Case> cases = {
        {"first argument of another tag", {RValue_Ref(REFTAG_DS_LIST, 0), Text("x")},
         "argument 0 invalid handle, expecting dbgref got ds_list"},
        {"index reference of another tag", {RValue_Ref(REFTAG_DBGREF, a), RValue_Ref(REFTAG_DS_MAP, 0)},
         "argument 1 invalid handle, expecting dbgref got ds_map"},
        {"root index reference of another tag", {o, Text("a"), RValue_Ref(REFTAG_BUFFER, 0)},
         "argument 2 invalid handle, expecting dbgref got buffer"},
        {"a handle past the table", {RValue_Ref(REFTAG_DBGREF, 1 << 30)},
         "ref_create argument 1 invalid reference to (dbgref) - requested 1073741824 max is " + std::to_string(DbgRef_Count())},
        {"no owner", {RValue_Number(123456789), Text("x")}, "Unable to create a ref"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t before = DbgRef_Count();
        std::string error;
        EXPECT_EQ(Create(c.args, &error), -1);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(DbgRef_Count(), before);
    }
}

TEST_F(DbgRefTest, HandlesCountUpAndTellLiveFromStale)
{
    const RValue o = OwnerValue();
    const int32_t first = Create({o, Text("n")});
    int32_t last = first;
    // Runs 999 times for the same place; each call must give a new handle, not the earlier one
    // again.
    for (int k = 1; k < 1000; ++k) last = Create({o, Text("n")});
    EXPECT_EQ(last - first, 999);
    EXPECT_TRUE(Reference_IsValid(REFTAG_DBGREF, last));
    EXPECT_FALSE(Reference_IsValid(REFTAG_DBGREF, last + 1));
    EXPECT_EQ(DbgRef_Get(last + 1), nullptr);
    EXPECT_EQ(DbgRef_Get(-1), nullptr);
}

} // namespace
} // namespace debug_ref_test
