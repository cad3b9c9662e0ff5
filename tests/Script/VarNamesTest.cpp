// Variable names and slot ids: the built-in table's rows, the user-name
// table and map, and the lookups between names and slot ids.
#include "Files/Script/VarNames.h"
#include "Platform/MemoryManager.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>

namespace var_names_test {
namespace {

// Checks the two-way mapping between variable names and slot ids. Built-in rows take ids from 0 in
// the order they are registered, and user names take ids from VARIABLE_USER_BASE. The state lives
// in the global g_VarNames, so the fixture registers its rows before a test and frees them after
// it. Some tests write fields of g_VarNames directly to reach states that the lookups alone would
// not produce.
bool GetNothing(CInstance*, int, RValue*) { return true; }
bool SetNothing(CInstance*, int, RValue*) { return true; }

// Five rows stand before a test body runs: x = 0, y = 1, id = 2, argument_relative = 3, score = 4.
// The literal ids in the tests depend on this order.
struct VarNamesFixture : ::testing::Test {
    void SetUp() override
    {
        VarNames_ResetBuiltins();
        VarNames_AddBuiltin("x", GetNothing, SetNothing);
        VarNames_AddBuiltin("y", GetNothing, SetNothing);
        VarNames_AddBuiltin("id", GetNothing, nullptr);
        // Marks the current row count, 3, as the start of the global built-ins, so it must come
        // after id and before argument_relative.
        VarNames_BeginGlobalBuiltins();
        VarNames_AddBuiltin("argument_relative", GetNothing, nullptr);
        VarNames_AddBuiltin("score", GetNothing, SetNothing);
        // Small sizes, so that ten names are enough to make the user table grow.
        VarNames_Init(4, 4);
        g_VarNames.newFormat = true;
    }
    void TearDown() override
    {
        VarNames_Free();
        VarNames_FreeBuiltins();
    }
};

TEST_F(VarNamesFixture, RowsAreSlotIdsInRegistrationOrder)
{
    EXPECT_EQ(g_VarNames.builtinCount, 5);
    EXPECT_EQ(g_VarNames.builtinGlobalMark, 3);
    EXPECT_EQ(Variable_FindSlot("x"), 0);
    EXPECT_EQ(Variable_FindSlot("id"), 2);
    EXPECT_EQ(Variable_FindSlot("argument_relative"), 3);
    // A row is settable when it was registered with a setter: x has one, id was given nullptr.
    EXPECT_TRUE(g_VarNames.builtins[0].settable);
    EXPECT_FALSE(g_VarNames.builtins[2].settable);
    EXPECT_STREQ(Variable_GetName(4), "score");
    EXPECT_TRUE(VarNames_IsGlobalBuiltinId(4));
    EXPECT_FALSE(VarNames_IsGlobalBuiltinId(2));
}

// Freeing the built-ins (the world's shutdown) forgets their names too: a
// name left behind would still resolve to a row that no longer exists.
TEST_F(VarNamesFixture, FreedBuiltinsNoLongerResolveByName)
{
    // TearDown frees the built-ins again, so a second call on an empty table has to work.
    VarNames_FreeBuiltins();
    EXPECT_EQ(Variable_FindSlot("x"), -1);
    EXPECT_EQ(Variable_FindSlot("score"), -1);
    // With its row gone, x is an ordinary new name and gets a user id.
    EXPECT_GE(Variable_GetOrAddSlot("x"), VARIABLE_USER_BASE);
}

TEST_F(VarNamesFixture, TheFiveHundredAndFirstRowIsRefused)
{
    std::string names[BUILTIN_VARIABLE_MAX + 1];
    // Row i gets the name "extra" + i, starting at 5. The last pass, i == BUILTIN_VARIABLE_MAX, is
    // the one row too many, as valid ids end at BUILTIN_VARIABLE_MAX - 1.
    for (int i = g_VarNames.builtinCount; i <= BUILTIN_VARIABLE_MAX; ++i) {
        names[i] = "extra" + std::to_string(i);
        VarNames_AddBuiltin(names[i].c_str(), GetNothing, nullptr);
    }
    EXPECT_EQ(g_VarNames.builtinCount, BUILTIN_VARIABLE_MAX);
    EXPECT_EQ(Variable_FindSlot(names[BUILTIN_VARIABLE_MAX - 1].c_str()), BUILTIN_VARIABLE_MAX - 1);
    EXPECT_EQ(Variable_FindSlot(names[BUILTIN_VARIABLE_MAX].c_str()), -1);
}

TEST_F(VarNamesFixture, UserNamesGetIdsFromOneHundredThousandAndShadowBuiltins)
{
    int hp = Variable_GetOrAddSlot("hp");
    EXPECT_EQ(hp, VARIABLE_USER_BASE);
    EXPECT_EQ(Variable_GetOrAddSlot("hp"), hp);
    EXPECT_EQ(Variable_GetOrAddSlot("x"), 0);            // a built-in name stays built-in here
    EXPECT_EQ(Variable_GetSlotForKind("x", 1), 0);
    EXPECT_STREQ(Variable_GetName(hp), "hp");
    // A user variable named like a built-in (loaded from the game's names)
    // shadows it in the slot lookups, but not in the debugger's.
    int userX = VarNames_FindInstanceName("mana");
    EXPECT_EQ(userX, VARIABLE_USER_BASE + 1);
    // Written straight into the map, because Variable_GetOrAddSlot("x") returns the built-in 0 and
    // would never add a user entry.
    NameMap_Insert(g_VarNames.map, "x", VARIABLE_USER_BASE + 7);
    EXPECT_EQ(Variable_FindSlot("x"), VARIABLE_USER_BASE + 7);
    EXPECT_EQ(Variable_GetSlotForKind("x", 3), 0);
}

TEST_F(VarNamesFixture, SlotForKindAsksUserNamesOnlyForSomeKinds)
{
    int hp = Variable_GetOrAddSlot("hp");
    for (int kind : {0, 1, 2, 4}) EXPECT_EQ(Variable_GetSlotForKind("hp", kind), hp) << kind;
    for (int kind : {3, 5, 7}) EXPECT_EQ(Variable_GetSlotForKind("hp", kind), -1) << kind;
    // Kind 0 does ask the user names, but this lookup adds nothing: an unknown name stays -1.
    EXPECT_EQ(Variable_GetSlotForKind("nothing", 0), -1);
}

TEST_F(VarNamesFixture, DeclaredNamesComeFirstInTheLoaderLookup)
{
    g_VarNames.declared.names[0] = MemoryManager_StrDup("alpha");
    // The entry was stored by hand, so the length has to be raised by hand too. A declared name's
    // id is its position in this list, here 0, a number that x also has as a built-in row.
    g_VarNames.declared.length = 1;
    EXPECT_EQ(VarNames_FindInstanceName("alpha"), 0);
    EXPECT_EQ(VarNames_FindInstanceName("score"), 4);                     // built-in
    EXPECT_EQ(VarNames_FindInstanceName("beta"), VARIABLE_USER_BASE);     // new
    EXPECT_EQ(VarNames_FindInstanceName("beta"), VARIABLE_USER_BASE);     // found in the map
}

TEST_F(VarNamesFixture, FullTableGrowsInsteadOfLosingNames)
{
    std::string n[10];
    for (int i = 0; i < 10; ++i) {
        n[i] = "v" + std::to_string(i);
        EXPECT_EQ(VarNames_FindInstanceName(n[i].c_str()), VARIABLE_USER_BASE + i);
    }
    EXPECT_GE(g_VarNames.table.capacity, 10);
    // Reads the names back after the growth: the early ones must have survived the move to a
    // larger table.
    for (int i = 0; i < 10; ++i) EXPECT_STREQ(Variable_GetName(VARIABLE_USER_BASE + i), n[i].c_str());
}

TEST_F(VarNamesFixture, NamesOfUnknownIds)
{
    EXPECT_STREQ(Variable_GetName(-1), "<unknown built-in variable>");
    // 5 is the first id past the registered rows. Ids below VARIABLE_USER_BASE get the built-in
    // message even when they are far beyond the table.
    EXPECT_STREQ(Variable_GetName(5), "<unknown built-in variable>");
    EXPECT_STREQ(Variable_GetName(99999), "<unknown built-in variable>");
    EXPECT_STREQ(Variable_GetName(VARIABLE_USER_BASE + 3), "<unknown variable>");   // inside capacity, unnamed
    EXPECT_STREQ(Variable_GetName(VARIABLE_USER_BASE + 50), "<unknown variable>");
}

TEST_F(VarNamesFixture, OldFormatNamesAreLookedUpInLoadOrder)
{
    g_VarNames.newFormat = false;
    EXPECT_EQ(Variable_LookupName("y"), 1);
    EXPECT_EQ(Variable_LookupName("first"), VARIABLE_USER_BASE);
    EXPECT_EQ(Variable_LookupName("second"), VARIABLE_USER_BASE + 1);
    // Asking again returns the first id and uses up no new one, which is why VARIABLE_USER_BASE +
    // 2 is still unnamed below.
    EXPECT_EQ(Variable_LookupName("first"), VARIABLE_USER_BASE);
    EXPECT_STREQ(Variable_GetName(VARIABLE_USER_BASE + 1), "second");
    EXPECT_STREQ(Variable_GetName(VARIABLE_USER_BASE + 2), "<unknown variable>");
}

// Two names whose 31-bit hashes collide ("var_120", "var_22307") are two
// variables, also when one of them is a built-in.
TEST_F(VarNamesFixture, UserNameCollidingWithBuiltinHashIsItsOwnVariable)
{
    // Without a real collision the rest would prove nothing, so the test stops here if the hash
    // changes.
    ASSERT_EQ(NameMap_Hash("var_120"), NameMap_Hash("var_22307"));
    VarNames_AddBuiltin("var_120", GetNothing, nullptr);
    int builtin = Variable_FindSlot("var_120");
    ASSERT_EQ(builtin, 5);
    // A lookup that trusted the hash alone would return 5, the built-in's row, instead of a new
    // user id.
    int user = Variable_GetOrAddSlot("var_22307");
    EXPECT_GE(user, VARIABLE_USER_BASE);
    EXPECT_EQ(Variable_FindSlot("var_22307"), user);
    EXPECT_EQ(Variable_FindSlot("var_120"), builtin);
    EXPECT_STREQ(Variable_GetName(user), "var_22307");
}

TEST_F(VarNamesFixture, GlobalFlagsMarkUserSlotsWithinTheirLength)
{
    ByteArray_SetLength(&g_VarNames.globalFlags, 10000);
    // The flags are indexed by id minus VARIABLE_USER_BASE, so byte 3 speaks for
    // VARIABLE_USER_BASE + 3.
    g_VarNames.globalFlags.data[3] = 1;
    EXPECT_TRUE(Variable_IsGlobalSlot(VARIABLE_USER_BASE + 3));
    EXPECT_FALSE(Variable_IsGlobalSlot(VARIABLE_USER_BASE + 4));
    // A built-in id is not looked up in the flags: byte 3 is set, yet slot 3 answers false.
    EXPECT_FALSE(Variable_IsGlobalSlot(3));
    EXPECT_FALSE(Variable_IsGlobalSlot(VARIABLE_USER_BASE + 20000));
    // Freeing the built-ins empties the flags as well, so the slot that was global a moment ago
    // now falls outside their length.
    VarNames_FreeBuiltins();
    EXPECT_EQ(g_VarNames.globalFlags.length, 0);
    EXPECT_FALSE(Variable_IsGlobalSlot(VARIABLE_USER_BASE + 3));
}

} // namespace
} // namespace var_names_test
