// Variable access by slot id: instances and structs, the global object,
// targets that name objects, ids and all, and the errors of missing targets.
// (The push and pop instructions call these; here they are called directly.)
#include "Files/Script/Script.h"
#include "WorldFixture.h"
#include "Files/World/BuiltinVariables.h"
#include "Files/World/VariableTargets.h"
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Object.h"
#include "Files/Script/Method.h"
#include <string>

namespace variable_access_test {
namespace {

// Runs reads and writes of script variables by slot number against a small world, checking both
// the stored values and the exact text of raised errors. SetUp prepares the name table before
// asking for the slots of hp, mana and score_total, then installs a fresh global object. Read and
// Write work on one given object, while the tests built on Targets pass a number that must first
// be resolved to instances. Guard switches, error flags and the global object are process-wide
// state, so SetUp or TearDown puts them back between tests.
struct Access : WorldFixture {
    int hp = 0, mana = 0, g = 0;
    CScriptObject* global = nullptr;
    void SetUp() override
    {
        WorldFixture::SetUp();
        Script_Module().init(RuntimeSettings{.headless = true});
        g_Errors.suppressed = false;
        BuiltinVariables_Init();
        VarNames_Init(0, 16);
        VariableTargets_InitWorldHooks();
        hp = Variable_GetOrAddSlot("hp");
        mana = Variable_GetOrAddSlot("mana");
        g = Variable_GetOrAddSlot("score_total");
        global = CScriptObject::Alloc(8);
        g_GlobalInstance = global;
        g_Arrays.indexError = {false, 0, 0};
    }
    void TearDown() override
    {
        g_GlobalInstance = nullptr;
        // ManagedInstancesRefuseWritesWhileReadOnly leaves the guard switched on, so it is cleared
        // here or it would carry over into the next test.
        g_VariableAccess.managedGuardOn = false;
        g_VariableAccess.managedReadOnlyDepth = 0;
        VariableAccess_SetWorldHooks(nullptr);
        WorldFixture::TearDown();
        VarNames_FreeBuiltins();
        VarNames_Free();
    }
    // Runs f and hands back the text of the QVKVLException it raises. An empty result means
    // nothing was thrown, which is why an exception without text gets a placeholder of its own.
    // Exceptions of other types pass through.
    template <class F> static std::string Thrown(F&& f)
    {
        try { f(); } catch (const QVKVLException& e) { return e.Message() ? e.Message() : "<no message>"; }
        return "";
    }
    static int Row(const char* name) { return Variable_FindSlot(name); }
    // The value starts unset and the check is non-fatal, so a failed read is reported and the test
    // still goes on with whatever v.real holds.
    double Read(CScriptObject* o, int id, int index = ARRAY_INDEX_NONE)
    {
        RValue v = RValue_Unset();
        EXPECT_TRUE(VariableAccess_GetVariable(o, id, index, &v, false, false));
        return v.real;
    }
    void Write(CScriptObject* o, int id, double d, int index = ARRAY_INDEX_NONE)
    {
        RValue v = RValue_Number(d);
        EXPECT_TRUE(VariableAccess_SetVariable(o, id, index, &v));
    }
};

TEST_F(Access, BuiltinIdsReachAccessorsOnlyForRoomInstances)
{
    Object(0);
    CInstance* inst = Make(0, 12, 0);
    // The CScriptObject base must sit at the very start of CInstance, so that one address serves
    // as either type even after passing through void*.
    ASSERT_EQ(static_cast<void*>(static_cast<CScriptObject*>(inst)), static_cast<void*>(inst));
    EXPECT_EQ(Read(inst, Row("x")), 12.0);
    Write(inst, Row("x"), 30);
    EXPECT_EQ(inst->x, 30.0f);
    // A struct's x is an ordinary member.
    CScriptObject* s = Struct_New();
    // The same slot number that reached the instance's x finds nothing here: the read fails and
    // leaves v unset until the write below creates the member.
    RValue v = RValue_Unset();
    EXPECT_FALSE(VariableAccess_GetVariable(s, Row("x"), ARRAY_INDEX_NONE, &v, false, false));
    EXPECT_EQ(v.kind, VALUE_UNSET);
    Write(s, Row("x"), 5);
    EXPECT_EQ(Read(s, Row("x")), 5.0);
    EXPECT_EQ(inst->x, 30.0f);
}

TEST_F(Access, UserVariablesLiveInMembersWithElements)
{
    Object(0);
    CInstance* inst = Make(0);
    RValue v = RValue_Unset();
    EXPECT_FALSE(VariableAccess_GetVariable(inst, hp, ARRAY_INDEX_NONE, &v, false, false));
    EXPECT_EQ(v.kind, VALUE_UNSET);
    Write(inst, hp, 7);
    EXPECT_EQ(Read(inst, hp), 7.0);
    Write(inst, mana, 1, 0);
    // Writing index 2 after index 0 stretches the array to length 3, and the skipped element 1
    // reads as 0.
    Write(inst, mana, 3, 2);   // grows the array
    EXPECT_EQ(Read(inst, mana, 2), 3.0);
    EXPECT_EQ(Read(inst, mana, 1), 0.0);
    // Out of range: the read fails with the index error pending.
    EXPECT_FALSE(VariableAccess_GetVariable(inst, mana, 9, &v, false, false));
    EXPECT_TRUE(g_Arrays.indexError.pending);
    EXPECT_EQ(g_Arrays.indexError.index, 9);
    EXPECT_EQ(g_Arrays.indexError.length, 3);
}

TEST_F(Access, ByReferenceCreatesAnArrayMember)
{
    CScriptObject* s = Struct_New();
    RValue ref = RValue_Unset();
    // With both flags true the read yields a pointer instead of a value. The member does not exist
    // yet, so asking for index 2 creates it as an array of length 3.
    ASSERT_TRUE(VariableAccess_GetVariable(s, hp, 2, &ref, true, true));
    ASSERT_EQ(ref.kind, VALUE_PTR);
    RValue* element = static_cast<RValue*>(ref.ptr);
    RValue* member = s->FindOwnSlot(hp);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->Kind(), VALUE_ARRAY);
    EXPECT_EQ(member->arr->length, 3);
    // The pointer aims into the member's own storage, not at a copy, so a write through it would
    // change the variable itself.
    EXPECT_EQ(element, &member->arr->elements[2]);
}

TEST_F(Access, ReadsFollowThePrototypeChainWritesStayOwn)
{
    CScriptObject* proto = Struct_New();
    CScriptObject* s = Struct_New();
    s->m_prototype = proto;
    Write(proto, hp, 11);
    EXPECT_EQ(Read(s, hp), 11.0);
    // This creates an own member on s that hides the inherited one: s now reads 12 while the
    // prototype keeps 11.
    Write(s, hp, 12);
    EXPECT_EQ(Read(s, hp), 12.0);
    EXPECT_EQ(Read(proto, hp), 11.0);
}

TEST_F(Access, ReadOnlyBuiltinRaises)
{
    Object(0);
    CInstance* inst = Make(0);
    RValue v = RValue_Number(3);
    // Writing id must raise rather than return false, and the expected text includes the trailing
    // newline.
    EXPECT_EQ(Thrown([&] { VariableAccess_SetVariable(inst, Row("id"), ARRAY_INDEX_NONE, &v); }),
              "unable to set built in variable id\n");
}

TEST_F(Access, GlobalsNeedAHintAndMarkNewOnes)
{
    RValue v = RValue_Number(4);
    Variable_SetGlobal(g, ARRAY_INDEX_NONE, &v);
    RValue out = RValue_Unset();
    ASSERT_TRUE(Variable_GetGlobal(g, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(out.real, 4.0);
    EXPECT_EQ(global->FindOwnSlot(g)->flags, 7u);
    // Reading an unassigned global creates its (unset) member.
    out = RValue_Unset();
    Variable_GetGlobal(mana, ARRAY_INDEX_NONE, &out, false, false);
    EXPECT_EQ(out.kind, VALUE_UNSET);
    ASSERT_NE(global->FindOwnSlot(mana), nullptr);
    // With the hint at zero both directions are refused. The read returns false and the write of 9
    // is dropped without an error, which shows when the hint is set again and the global still
    // reads 4.
    global->m_hint = 0;
    EXPECT_FALSE(Variable_GetGlobal(g, ARRAY_INDEX_NONE, &out, false, false));
    v = RValue_Number(9);
    Variable_SetGlobal(g, ARRAY_INDEX_NONE, &v);
    global->m_hint = 8;
    out = RValue_Unset();
    Variable_GetGlobal(g, ARRAY_INDEX_NONE, &out, false, false);
    EXPECT_EQ(out.real, 4.0);
}

void NoOp(RValue&, CInstance*, CInstance*, int, RValue*) {}
// The slot and the function share only their name. As the global was never assigned, the read
// falls back to a method value whose m_functionIndex must match the index the function table
// reports.
TEST_F(Access, UnassignedGlobalNamedLikeAFunctionReadsAsItsMethod)
{
    Function_Add("make_things", NoOp, 0);
    int slot = Variable_GetOrAddSlot("make_things");
    int index = -1;
    ASSERT_TRUE(Function_FindIndex("make_things", &index));
    RValue out = RValue_Unset();
    EXPECT_TRUE(Variable_GetGlobal(slot, ARRAY_INDEX_NONE, &out, false, false));
    ASSERT_TRUE(RValue_IsMethod(&out));
    EXPECT_EQ(static_cast<CScriptMethod*>(out.obj)->m_functionIndex, index);
    // The read left a method object in out, so the test releases it, then removes the function it
    // registered.
    ValueFree(&out);
    Function_ClearAll();
}

// Adds a small family: object 1 descends from object 0, and object 2 stands alone without
// instances. Target 0 therefore covers b1, c1 and c2, target 1 covers c1 and c2, and target 2
// covers nothing. The parent links are given before ObjectType_FinishLoad, and the instances are
// made after it.
struct Targets : Access {
    CObjectType *base, *child, *lone;
    CInstance *b1, *c1, *c2;
    void SetUp() override
    {
        Access::SetUp();
        base = Object(0);
        child = Object(1, 0);
        lone = Object(2);
        ASSERT_TRUE(ObjectType_FinishLoad());
        b1 = Make(0);
        c1 = Make(1);
        c2 = Make(1);
    }
};

TEST_F(Targets, ReadsTakeTheFirstEligibleInstance)
{
    Write(b1, hp, 1);
    Write(c1, hp, 2);
    Write(c2, hp, 3);
    struct Case { int target; double expected; } cases[] = {
        {0, 1}, {1, 2}, {-3, 3} /* newest first in the room */, {c2->id, 3}, {b1->id, 1}};
    for (const Case& c : cases) {
        RValue v = RValue_Unset();
        EXPECT_TRUE(Variable_GetForTarget(c.target, hp, ARRAY_INDEX_NONE, &v, false, false)) << c.target;
        EXPECT_EQ(v.real, c.expected) << c.target;
        EXPECT_FALSE(g_VariableAccess.instanceNotFound);
    }
    // A deactivated instance is passed over, so target 1 now resolves to c2 and reads 3 instead of
    // 2.
    c1->Deactivate();
    RValue v = RValue_Unset();
    EXPECT_TRUE(Variable_GetForTarget(1, hp, ARRAY_INDEX_NONE, &v, false, false));
    EXPECT_EQ(v.real, 3.0);
    // None of these leads to an instance: object 2 has none, 7 was never created, 100999 is an
    // unused id, and the call takes no self for -1 to mean. A read reports this through its result
    // and instanceNotFound, without raising.
    for (int target : {2, 7, -4, -1, 100999}) {
        EXPECT_FALSE(Variable_GetForTarget(target, hp, ARRAY_INDEX_NONE, &v, false, false)) << target;
        EXPECT_TRUE(g_VariableAccess.instanceNotFound) << target;
    }
    // An instance waiting to be destroyed is no longer eligible, even when addressed by its own
    // id.
    c2->flags |= INSTANCE_DELAYED_DESTROY;
    EXPECT_FALSE(Variable_GetForTarget(c2->id, hp, ARRAY_INDEX_NONE, &v, false, false));
}

TEST_F(Targets, WritesReachEveryInstanceOfTheFamily)
{
    RValue v = RValue_Number(5);
    EXPECT_TRUE(Variable_SetForTarget(0, hp, ARRAY_INDEX_NONE, &v));
    for (CInstance* i : {b1, c1, c2}) EXPECT_EQ(Read(i, hp), 5.0);
    v = RValue_Number(6);
    EXPECT_TRUE(Variable_SetForTarget(1, hp, ARRAY_INDEX_NONE, &v));
    EXPECT_EQ(Read(b1, hp), 5.0);
    EXPECT_EQ(Read(c2, hp), 6.0);
    v = RValue_Number(8);
    // hp holds a plain number at this point, and the indexed write turns it into an array in each
    // instance. The later write through c1's id replaces only c1's value, so c2 still has 8 at
    // index 1.
    EXPECT_TRUE(Variable_SetForTarget(-3, hp, 1, &v));
    for (CInstance* i : {b1, c1, c2}) EXPECT_EQ(Read(i, hp, 1), 8.0);
    v = RValue_Number(9);
    EXPECT_TRUE(Variable_SetForTarget(c1->id, hp, ARRAY_INDEX_NONE, &v));
    EXPECT_EQ(Read(c1, hp), 9.0);
    EXPECT_EQ(Read(c2, hp, 1), 8.0);
    EXPECT_FALSE(Variable_SetForTarget(-7, hp, ARRAY_INDEX_NONE, &v));   // silently refused
}

TEST_F(Targets, WritesFindChangedObjectsBeforeTheListsMove)
{
    CInstance* moved = Make(2);
    // The instance began outside the family of object 0 and joins it through its new object 1. No
    // pending list changes are applied before the write, yet the write must already reach it.
    moved->ChangeObject(1);
    RValue v = RValue_Number(4);
    EXPECT_TRUE(Variable_SetForTarget(0, hp, ARRAY_INDEX_NONE, &v));
    EXPECT_EQ(Read(moved, hp), 4.0);
}

TEST_F(Targets, MissingTargetsRaiseTheirMessages)
{
    RValue v = RValue_Number(1);
    b1->Deactivate();
    // The wording depends on the target: an existing object adds its name, an unknown index such
    // as 44 prints (null), and a number in the instance id range or a negative code gets no name
    // part.
    EXPECT_EQ(Thrown([&] { Variable_SetForTarget(2, hp, ARRAY_INDEX_NONE, &v); }),
              "Unable to find any instance for object index '2' name 'obj2'");
    EXPECT_EQ(Thrown([&] { Variable_SetForTarget(44, hp, ARRAY_INDEX_NONE, &v); }),
              "Unable to find any instance for object index '44' name '(null)'");
    EXPECT_EQ(Thrown([&] { Variable_SetForTarget(123456, hp, ARRAY_INDEX_NONE, &v); }),
              "Unable to find any instance for object index '123456'");
    CRoom empty{};
    // Target -3 fails only when the current room has no instances, so an empty one is swapped in.
    // It is a local object, so Room_Current must point back to the fixture's room before the test
    // ends.
    Room_Current = &empty;
    EXPECT_EQ(Thrown([&] { Variable_SetForTarget(-3, hp, ARRAY_INDEX_NONE, &v); }),
              "Unable to find any instance for object index '-3'");
    Room_Current = &room;
}

TEST_F(Targets, ObjectWithOnlyDeactivatedInstancesIsNotFound)
{
    lone = ObjectType_Find(2);
    CInstance* only = Make(2);
    only->Deactivate();
    // Applies the pending deactivation first, so the write meets an object whose only instance has
    // already been moved out, and must raise as if there were none.
    Room_ApplyActivation();
    RValue v = RValue_Number(1);
    EXPECT_EQ(Thrown([&] { Variable_SetForTarget(2, hp, ARRAY_INDEX_NONE, &v); }),
              "Unable to find any instance for object index '2' name 'obj2'");
}

TEST_F(Targets, FirstInstanceOfAnObjectOrAnId)
{
    // The first instance is the earliest made, c1, whereas target -3 starts from the newest. An
    // object without instances raises instead of giving null.
    EXPECT_EQ(Object_GetFirstInstance(1), c1);
    EXPECT_EQ(Object_GetFirstInstance(c2->id), c2);
    EXPECT_EQ(Thrown([&] { Object_GetFirstInstance(2); }),
              "Unable to find any instance for object index '2' name 'obj2'");
}

TEST_F(Targets, NamesOfWhatAnAccessReaches)
{
    global->m_className = "global";
    ByteArray_SetLength(&g_VarNames.globalFlags, 100);
    // The flag array is indexed from VARIABLE_USER_BASE, not by raw slot number. Marking g is what
    // makes target -6 name the global object for it, while the unmarked hp under the same target
    // names self's object.
    g_VarNames.globalFlags.data[g - VARIABLE_USER_BASE] = 1;
    CScriptObject* s = Struct_New();
    struct Case { CScriptObject* self; int target; int id; const char* expected; } cases[] = {
        {c1, -1, hp, "obj1"},
        {c1, -6, hp, "obj1"},
        {c1, -6, g, "global"},
        {c1, -8, Row("score"), "global"},
        {nullptr, 0, hp, "obj0"},
        {nullptr, c2->id, hp, "obj1"},
        {s, -1, hp, "struct"},
    };
    for (const Case& c : cases) {
        // Cleared before each case so that the check below reflects this call alone.
        g_VariableAccess.instanceNotFound = false;
        EXPECT_STREQ(Variable_GetTargetName(c.self, nullptr, c.target, c.id), c.expected) << c.target;
        EXPECT_FALSE(g_VariableAccess.instanceNotFound);
    }
    // A class name loses its kvl_Script_ prefix, giving Player, while the name of an anonymous
    // struct is reduced to plain struct.
    s->m_className = "kvl_Script_Player";
    EXPECT_STREQ(Variable_GetTargetName(s, nullptr, -1, hp), "Player");
    s->m_className = "kvl_Script____struct___7";
    EXPECT_STREQ(Variable_GetTargetName(s, nullptr, -1, hp), "struct");
    EXPECT_STREQ(Variable_GetTargetName(nullptr, nullptr, 2, hp), "<unknown_object>");
    EXPECT_TRUE(g_VariableAccess.instanceNotFound);
}

TEST_F(Targets, ManagedInstancesRefuseWritesWhileReadOnly)
{
    CObjectType* managed = Object(5, -1, OBJECT_MANAGED);
    CInstance* m = Make(5);
    ASSERT_TRUE(m->flags & INSTANCE_MANAGED);
    g_VariableAccess.managedGuardOn = true;
    // A nonzero depth refuses even a plain number, and the reason text is appended to the message.
    // Back at depth 0 the guard still refuses a reference to an unmanaged instance, but lets the
    // number 2 through.
    g_VariableAccess.managedReadOnlyDepth = 1;
    std::snprintf(g_VariableAccess.managedReadOnlyReason, sizeof g_VariableAccess.managedReadOnlyReason, "%s", "rolling back");
    RValue v = RValue_Number(1);
    EXPECT_EQ(Thrown([&] { VariableAccess_SetVariable(m, hp, ARRAY_INDEX_NONE, &v); }),
              "Writing to variable 'hp' in managed object 'obj5' which is read-only. rolling back");
    g_VariableAccess.managedReadOnlyDepth = 0;
    RValue ref = RValue_Ref(REF_TAG_INSTANCE, b1->id);
    EXPECT_EQ(Thrown([&] { VariableAccess_SetVariable(m, hp, ARRAY_INDEX_NONE, &ref); }),
              "Writing reference to unmanaged object 'obj0' to variable 'hp' in managed object 'obj5'.");
    Write(m, hp, 2);
    EXPECT_EQ(Read(m, hp), 2.0);
    Write(b1, hp, 2);   // unmanaged instances are not guarded
    (void)managed;
}

} // namespace
} // namespace variable_access_test
