/*
 * Exercises the builtin function table, the typed reference names, asset references and the script
 * reference check through their public calls. Functions get their index from the order they are
 * added, and lookups by name go through a map that also has to respect script names, so several
 * tests fill the script table and empty it again. The expected indices hold only if a test starts
 * with an empty function table. Thrown runs a lambda and gives back the raised error text, which
 * is empty when nothing was raised.
 */
#include "ValueFixture.h"
#include "Files/Script/ScriptLookup.h"
#include <set>
#include <string>
#include <vector>

namespace {
// Two handlers with different results, so a test can tell which one an entry holds, either by
// calling it (1 or 2) or by comparing pointers.
void F_A(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(1); }
void F_B(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(2); }
// Scripts 0 to 7 in the script table, scr_move the eighth (function index
// 100007); Script_Clear empties the table again.
void AddScriptsUpToScrMove()
{
    static const char* const names[] = {"scr_0", "scr_1", "scr_2", "scr_3", "scr_4", "scr_5", "scr_6", "scr_move"};
    for (const char* name : names) Script_Add(name, nullptr);
}
}

TEST_F(ValueTest, FunctionTableAddsAndFindsByName)
{
    Function_Add("alpha", F_A, 2);
    Function_Add("beta", F_B, -1);
    // The -5 is neither a valid index nor the -1 of a miss, so it shows whether the lookup wrote
    // its output.
    int index = -5;
    EXPECT_TRUE(Function_FindIndex("beta", &index));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(Function_Get(index)->argc, -1);
    EXPECT_FALSE(Function_FindIndex("gamma", &index));
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(Function_FindIndex("", &index));
    EXPECT_FALSE(Function_FindIndex(nullptr, &index));

    // Rebinding by name changes the handler in the existing entry: alpha stays at slot 0, and
    // calling that slot now gives F_B's 2.
    Function_Rebind("alpha", F_B);
    RValue r = RValue_Undefined();
    g_Functions[0].handler(r, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(r.real, 2);
}

TEST_F(ValueTest, FunctionTableGrowsInStepsOf500)
{
    // Static and filled completely before the first Function_Add, so the pointers from c_str()
    // stay valid after the test body ends, whether or not the table keeps them.
    static std::vector<std::string> names;
    names.clear();
    for (int i = 0; i < 1201; ++i) names.push_back("fn_" + std::to_string(i));
    for (const auto& n : names) Function_Add(n.c_str(), F_A, 0);
    EXPECT_EQ(g_FunctionCount, 1201);
    // 1201 entries do not fit in 500 or 1000, so the third step leaves room for 1500.
    EXPECT_EQ(g_ScriptState.functionCapacity, 1500);
    int index;
    ASSERT_TRUE(Function_FindIndex("fn_1200", &index));
    EXPECT_EQ(index, 1200);
}

// Past a start's worth of names the lookup table grows: every name, those
// placed before the growth and the colliding neighbours after it, still
// finds its own index, and names never added (prefixes, longer forms) find
// none.
TEST_F(ValueTest, EveryNameFindsItsIndexAcrossTheLookupTablesGrowth)
{
    static std::vector<std::string> names;
    names.clear();
    // 7919 shares no factor with 100000, so the 5000 numbers are all different and no add raises
    // the duplicate error. They come out scattered: 0, 7919, 15838, and for i = 13, 102947 %
    // 100000 = 2947.
    for (int i = 0; i < 5000; ++i) names.push_back("builtin_" + std::to_string(i * 7919 % 100000));
    for (const auto& n : names) Function_Add(n.c_str(), F_A, 0);
    for (size_t i = 0; i < names.size(); ++i) {
        int index = -5;
        ASSERT_TRUE(Function_FindIndex(names[i].c_str(), &index)) << names[i];
        EXPECT_EQ(index, int(i)) << names[i];
    }
    // None of these can have been generated: the remainders stop at 99999, and the others are a
    // real name cut short at either end or with a letter added.
    const char* absent[] = {"builtin_", "builtin_7919x", "builtin", "builtin_100000", "uiltin_0"};
    for (const char* name : absent) {
        int index = -5;
        EXPECT_FALSE(Function_FindIndex(name, &index)) << name;
        EXPECT_EQ(index, -1) << name;
    }
    // builtin_7919 is the name made for i = 1, hence entry 1 below.
    Function_Rebind("builtin_7919", F_B);
    EXPECT_EQ(Function_Get(1)->handler, F_B);
}

TEST_F(ValueTest, DuplicateNameRaisesAndNewestWinsWhenShown)
{
    Function_Add("foo", F_A, 0);
    EXPECT_EQ(Thrown([] { Function_Add("foo", F_B, 0); }),
              "Function_Add being called twice for the same function name foo");
    // The thrown raise left the map on the first entry; when the error is only
    // noted, the name moves to the newest entry.
    g_Errors.suppressed = true;
    Function_Add("foo", F_B, 0);
    int index;
    ASSERT_TRUE(Function_FindIndex("foo", &index));
    // The add that raised had already taken entry 1, so this one lands at 2 and the count is 3.
    EXPECT_EQ(index, 2);
    EXPECT_EQ(g_FunctionCount, 3);
}

TEST_F(ValueTest, TablesAddInOrderAndTheMissingFormLeavesProvidedNamesAlone)
{
    static const BuiltinFunction first[] = {{"alpha", F_A, 2}, {"beta", F_B, -1}};
    Function_AddTable(first);
    // alpha is provided already, and scr_move is a script's name.
    static const BuiltinFunction more[] = {{"alpha", F_B, 0}, {"gamma", F_B, 3}, {"scr_move", F_B, 0}};
    AddScriptsUpToScrMove();
    // Only gamma is new and takes index 2. The scripts must still be loaded here, since scr_move
    // is skipped only because a script has that name.
    Function_AddMissing(more);
    Script_Clear();
    ASSERT_EQ(g_FunctionCount, 3);
    const char* names[] = {"alpha", "beta", "gamma"};
    const int argcs[] = {2, -1, 3};
    for (int i = 0; i < 3; ++i) {
        int index;
        ASSERT_TRUE(Function_FindIndex(names[i], &index)) << names[i];
        EXPECT_EQ(index, i);
        EXPECT_EQ(Function_Get(i)->argc, argcs[i]);
    }
    // F_A and not F_B: the skipped row did not rebind alpha.
    EXPECT_EQ(Function_Get(0)->handler, F_A);
}

TEST_F(ValueTest, ScriptNamesComeBeforeBuiltins)
{
    Function_Add("scr_move", F_A, 0);
    AddScriptsUpToScrMove();
    int index;
    EXPECT_TRUE(Function_FindIndex("scr_move", &index));
    EXPECT_EQ(index, 100007);
    // With the scripts gone the same name falls through to the builtin, which kept index 0 all
    // along.
    Script_Clear();
    EXPECT_TRUE(Function_FindIndex("scr_move", &index));
    EXPECT_EQ(index, 0);
}

TEST_F(ValueTest, TypedReferenceNamesForAllFamilies)
{
    const struct { const char* name; int tag; } rows[32] = {
        {"instance", 0x4000001}, {"ds_list", 0x2000001}, {"ds_map", 0x2000002}, {"ds_grid", 0x2000004},
        {"ds_queue", 0x2000008}, {"ds_stack", 0x2000010}, {"ds_priority", 0x2000020}, {"object", 0x1000000},
        {"sprite", 0x1000001}, {"sound", 0x1000002}, {"room", 0x1000003}, {"path", 0x1000004},
        {"script", 0x1000005}, {"font", 0x1000006}, {"timeline", 0x1000007}, {"shader", 0x1000008},
        {"sequence", 0x1000009}, {"animcurve", 0x100000A}, {"particle_system_resource", 0x100000B},
        {"dbgref", 0x4000002}, {"particle_system_instance", 0x4000004}, {"particle_emitter", 0x4000008},
        {"particle_type", 0x4000010}, {"buffer", 0x8000001}, {"vertex_buffer", 0x8000002},
        {"vertex_format", 0x8000003}, {"surface", 0x8000004}, {"time_source", 0x8000005}, {"layer", 0x8000006},
        {"flexpanel", 0x8000007}, {"tilemap", 0x100000C}, {"tileset", 0x100000D},
    };
    // Checks the order of the table as well as the lookups in both directions, so moving a row
    // fails here even if its name and tag still match.
    for (int i = 0; i < 32; ++i) {
        EXPECT_STREQ(RefTypeTable[i].name, rows[i].name);
        EXPECT_EQ(RefTypeTable[i].tag, rows[i].tag);
        EXPECT_STREQ(RefType_GetName(rows[i].tag), rows[i].name);
        EXPECT_EQ(RefType_FromName(rows[i].name), rows[i].tag);
    }
    // 0x2000003 lies between ds_map and ds_grid and belongs to no row; tags are matched exactly,
    // not as combined bits.
    EXPECT_STREQ(RefType_GetName(0x2000002 + 1), "unknown");
    EXPECT_EQ(RefType_FromName("ds_mapx"), -1);
}

namespace {
// Stands in for the asset lookup and knows one name. A miss returns false and leaves both outputs
// unwritten.
bool FindAsset(const char* name, int* index, int* kind)
{
    if (std::string(name) != "spr_a") return false;
    *index = 12; *kind = 1;
    return true;
}
}

TEST_F(ValueTest, AssetReferencesAndScriptReferenceCheck)
{
    const AssetLookups lookups{.find = FindAsset};
    Function_SetAssetLookups(&lookups);
    RValue out;
    // A name the lookup does not find gives the plain number -1, not a reference.
    Asset_MakeRef("nothing", &out);
    EXPECT_EQ(out.kind, VALUE_NUMBER);
    EXPECT_EQ(out.real, -1);
    Asset_MakeRef("spr_a", &out);
    EXPECT_EQ(out.kind, VALUE_REF);
    EXPECT_EQ(RValue_RefTag(&out), REFTAG_SPRITE);
    EXPECT_EQ(RValue_RefIndex(&out), 12);
    // The lookups struct is local to this test, so it is detached before it goes out of scope.
    Function_SetAssetLookups(nullptr);

    RValue ok[] = {RValue_Number(3), RValue_Int32(1), RValue_Int64(2), RValue_Bool(true), RValue_Ref(REFTAG_SCRIPT, 0)};
    for (const RValue& v : ok) EXPECT_EQ(Thrown([&] { CheckScriptReference(&v, "fn"); }), "");
    RValue method;
    RValue_NewMethod(&method);
    EXPECT_EQ(Thrown([&] { CheckScriptReference(&method, "fn"); }), "");
    // The sprite reference has the same index 0 as the accepted script reference, so the tag alone
    // decides.
    RValue bad[] = {RValue_Ref(REFTAG_SPRITE, 0), RValue_Undefined()};
    for (const RValue& v : bad) EXPECT_EQ(Thrown([&] { CheckScriptReference(&v, "fn"); }), "fn :: invalid script reference");
    RValue s = RValue_Undefined();
    s.kind = VALUE_OBJECT;
    s.obj = Struct_New();
    // A plain struct is refused where a method passed, and the different name shows that the
    // message starts with the caller's argument.
    EXPECT_EQ(Thrown([&] { CheckScriptReference(&s, "call_later"); }), "call_later :: invalid script reference");
}
