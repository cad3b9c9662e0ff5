// The built-in variable table as start-up fills it: rows, global mark,
// writability, and the accessors that exist already.
#include "WorldFixture.h"
#include "Files/World/BuiltinVariables.h"
#include "Files/World/World.h"
#include <cmath>

namespace builtin_variables_test {
namespace {

// Each test gets a table freshly filled by BuiltinVariables_Init on top of the world fixture, and
// TearDown frees it before the world goes, the reverse of the set-up order.
struct BuiltinTable : WorldFixture {
    void SetUp() override
    {
        WorldFixture::SetUp();
        BuiltinVariables_Init();
    }
    void TearDown() override
    {
        VarNames_FreeBuiltins();
        WorldFixture::TearDown();
    }
    // Looks the name up in the built-in name map and gives its row, or -1 for an unknown name.
    // Tests that index builtins with the result need a name that exists, since -1 would read
    // before the first row.
    static int Row(const char* name)
    {
        NameMapEntry* e = NameMap_Find(g_VarNames.builtinNameMap, name);
        return e ? e->value : -1;
    }
};

// Pins the layout by position: drawn_by_sequence at 92 is the last instance row, so the mark, the
// first global row, is 93. The numbered arguments are contiguous: argument0 at 95 puts argument15
// at 95 + 15 = 110.
TEST_F(BuiltinTable, InstanceRowsFirstThenGlobalsFromTheMark)
{
    EXPECT_EQ(Row("x"), 0);
    EXPECT_EQ(Row("y"), 1);
    EXPECT_EQ(Row("alarm"), 16);
    EXPECT_EQ(Row("drawn_by_sequence"), 92);
    EXPECT_EQ(g_VarNames.builtinGlobalMark, 93);
    EXPECT_EQ(Row("argument_relative"), 93);
    EXPECT_EQ(Row("argument"), 94);
    EXPECT_EQ(Row("argument0"), 95);
    EXPECT_EQ(Row("argument15"), 110);
    // Holds only while no registrar is set, because registrars add their rows after this one.
    EXPECT_EQ(Row("audio_bus_main"), g_VarNames.builtinCount - 1);
    for (int i = 0; i < g_VarNames.builtinCount; ++i) {
        EXPECT_NE(g_VarNames.builtins[i].getter, nullptr) << g_VarNames.builtins[i].name;
        // Looking each name up again also catches duplicates: the map gives one row per name, so
        // one of two rows sharing a name would fail here.
        EXPECT_EQ(Row(g_VarNames.builtins[i].name), i);
    }
}

TEST_F(BuiltinTable, ReadOnlyRowsHaveNoSetter)
{
    for (const char* name : {"id", "object_index", "bbox_left", "path_index", "phy_mass", "delta_time",
                             "argument_relative", "argument_count", "instance_count", "fps", "mouse_x"})
        EXPECT_FALSE(g_VarNames.builtins[Row(name)].settable) << name;
    for (const char* name : {"x", "alarm", "depth", "phy_rotation", "argument", "argument3", "score",
                             "room", "font_texture_page_size", "error_last"})
        EXPECT_TRUE(g_VarNames.builtins[Row(name)].settable) << name;
}

TEST_F(BuiltinTable, LaterRegistrarsAddGlobalsInOrder)
{
    BuiltinVariables_AddRegistrar([] { VarNames_AddBuiltin("os_type", BuiltinVariable_GetUnavailable, nullptr); });
    BuiltinVariables_AddRegistrar([] { VarNames_AddBuiltin("rollback_current_frame", BuiltinVariable_GetUnavailable, nullptr); });
    // SetUp has already filled the table once; this second call runs the two registrars, and their
    // rows must follow the last standard one in the order they were added.
    BuiltinVariables_Init();
    EXPECT_EQ(Row("os_type"), Row("audio_bus_main") + 1);
    EXPECT_EQ(Row("rollback_current_frame"), Row("audio_bus_main") + 2);
    // Registrars are held apart from the table, so without this a later Init in the same process
    // would add both rows again and upset the last-row check.
    BuiltinVariables_ClearRegistrars();
}

TEST_F(BuiltinTable, InstanceAccessorsReadAndWriteTheRecord)
{
    Object(0, -1, OBJECT_VISIBLE);
    CInstance* inst = Make(0, 3, 4);
    RValue v = RValue_Unset();
    ASSERT_TRUE(g_VarNames.builtins[Row("x")].getter(inst, ARRAY_INDEX_NONE, &v));
    EXPECT_EQ(v.real, 3.0);
    RValue seven = RValue_Number(7.5);
    ASSERT_TRUE(g_VarNames.builtins[Row("y")].setter(inst, ARRAY_INDEX_NONE, &seven));
    // 7.5 has an exact float form, so the narrowing from the script's double permits an exact
    // comparison.
    EXPECT_EQ(inst->y, 7.5f);
    RValue five = RValue_Int32(5);
    // For an array variable the second argument picks the element, here alarm[3]; scalar rows get
    // ARRAY_INDEX_NONE.
    ASSERT_TRUE(g_VarNames.builtins[Row("alarm")].setter(inst, 3, &five));
    EXPECT_EQ(inst->alarm[3], 5);
    ASSERT_TRUE(g_VarNames.builtins[Row("alarm")].setter(inst, 12, &five));   // out of range: alarm 0
    EXPECT_EQ(inst->alarm[0], 5);
    ASSERT_TRUE(g_VarNames.builtins[Row("id")].getter(inst, ARRAY_INDEX_NONE, &v));
    EXPECT_EQ(v.Kind(), VALUE_REF);
    EXPECT_EQ(RValue_RefTag(&v), REF_TAG_INSTANCE);
    EXPECT_EQ(RValue_RefIndex(&v), inst->id);
    ASSERT_TRUE(g_VarNames.builtins[Row("visible")].getter(inst, ARRAY_INDEX_NONE, &v));
    EXPECT_EQ(v.real, 1.0);
    RValue half = RValue_Number(0.5);   // rounds to 0 (ties to even)
    g_VarNames.builtins[Row("visible")].setter(inst, ARRAY_INDEX_NONE, &half);
    EXPECT_FALSE(inst->flags & INSTANCE_VISIBLE);
    // 0.6 rounds to 1, and the write before cleared the flag, so this shows the setter turning it
    // on again.
    RValue more = RValue_Number(0.6);
    g_VarNames.builtins[Row("visible")].setter(inst, ARRAY_INDEX_NONE, &more);
    EXPECT_TRUE(inst->flags & INSTANCE_VISIBLE);
    // A global row needs no instance, so a null self works here, while the instance row x reports
    // failure by returning false.
    ASSERT_TRUE(g_VarNames.builtins[Row("NaN")].getter(nullptr, ARRAY_INDEX_NONE, &v));
    EXPECT_TRUE(std::isnan(v.real));
    EXPECT_FALSE(g_VarNames.builtins[Row("x")].getter(nullptr, ARRAY_INDEX_NONE, &v));   // no self
}

} // namespace
} // namespace builtin_variables_test

namespace builtin_variables_test {
namespace {

// Uses no fixture, so it does its own start-up and clean-up.
TEST(WorldRuntime, RestartRegistersTheSameRowsAndFreesInstances)
{
    Script_SetMainThread();
    Error_Init();
    World_InitRuntime();
    // Taken before shutdown, to compare with the table built by the second start.
    const int count = g_VarNames.builtinCount;
    const int x = Variable_FindSlot("x"), mark = g_VarNames.builtinGlobalMark;
    ObjectTable_Init();
    ObjectTable_Insert(0, new CObjectType(0));
    auto* inst = new CInstance(0, 0, 100001, 0, true);
    InstanceIdMap_Add(inst);
    EXPECT_EQ(ObjectType_Find(0)->familyInstances.count, 1);
    // The test deletes neither the type nor the instance itself; after this call both lookups must
    // come back null and the table must be empty.
    World_ShutdownRuntime();
    EXPECT_EQ(g_VarNames.builtinCount, 0);
    EXPECT_EQ(Instance_Find(100001), nullptr);
    EXPECT_EQ(ObjectType_Find(0), nullptr);
    World_InitRuntime();
    // An equal count shows that the second start neither appended to old rows nor lost one.
    EXPECT_EQ(g_VarNames.builtinCount, count);
    EXPECT_EQ(Variable_FindSlot("x"), x);
    EXPECT_EQ(g_VarNames.builtinGlobalMark, mark);
    World_ShutdownRuntime();
    Object_ShutdownAll();
    Instance_ForgetPrototype();
}

} // namespace
} // namespace builtin_variables_test
