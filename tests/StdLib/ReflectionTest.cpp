// Struct members by name and slot id, statics, struct_foreach and deep
// clones through the built-in table.
#include "BuiltinFixture.h"

#include "Files/Script/Method.h"
#include "Files/Script/Property.h"
#include "Files/StdLib/Reflection.h"
#include "Files/StdLib/TypeBuiltins.h"

#include <set>
#include <string>
#include <vector>

namespace reflection_test {
namespace {

// Adds the reflection built-ins to the table and offers short forms for building structs and
// reaching their members. Set, Get and Names go through the built-ins under test, while Struct
// writes its members directly and so bypasses the name checks of struct_set.
class Reflection : public BuiltinTest {
protected:
    void SetUp() override
    {
        BuiltinTest::SetUp();
        Reflection_InitFunctions();
    }
    RValue Obj(CScriptObject* o)
    {
        RValue v;
        v.obj = o;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        return v;
    }
    // A plain struct with number members.
    RValue Struct(std::initializer_list<std::pair<const char*, double>> members = {})
    {
        RValue v = Obj(Struct_New());
        for (const auto& [name, value] : members) v.obj->SetMemberReal(name, value);
        return v;
    }
    void Set(const RValue& s, const char* name, const RValue& value) { Call("struct_set", {s, S(name), value}); }
    RValue Get(const RValue& s, const char* name) { return Call("struct_get", {s, S(name)}); }
    std::set<std::string> Names(const RValue& s)
    {
        // A set is used so that the tests don't depend on the order in which the names are listed.
        std::set<std::string> out;
        RValue a = Call("struct_get_names", {s});
        for (int i = 0; i < a.arr->length; ++i) out.insert(RValue_StringText(&a.arr->elements[i]));
        return out;
    }
};

TEST_F(Reflection, NamesAreAddedOnlyByWrites)
{
    RValue s = Struct({{"a", 1}});
    EXPECT_EQ(Get(s, "nosuch").Kind(), VALUE_UNDEFINED);
    EXPECT_FALSE(Real(Call("struct_exists", {s, S("nosuch")})));
    // Neither the read nor the existence check may enter the name in the global map. Only the
    // write below does.
    EXPECT_EQ(VarNameMap_Find("nosuch"), nullptr);
    Set(s, "nosuch", N(1));
    ASSERT_NE(VarNameMap_Find("nosuch"), nullptr);
    // What the built-in calls a hash is the slot id stored in the name map, and asking again gives
    // the same one.
    const double id = Real(Call("variable_get_hash", {S("nosuch")}));
    EXPECT_EQ(id, VarNameMap_Find("nosuch")->value);
    EXPECT_EQ(Real(Call("variable_get_hash", {S("nosuch")})), id);
    EXPECT_EQ(Real(Call("struct_get_from_hash", {s, N(id)})), 1);
    EXPECT_TRUE(Real(Call("struct_exists_from_hash", {s, N(id)})));
    EXPECT_FALSE(Real(Call("struct_exists_from_hash", {s, N(-1)})));
    // This name has no id. That doesn't hold for every name starting with @@: "@@x" gets a usable
    // one in the next test.
    EXPECT_EQ(Real(Call("variable_get_hash", {S("@@Dispose@@")})), -1);
}

TEST_F(Reflection, WritesByNameRefuseInternalAndEmptyNames)
{
    RValue s = Struct();
    struct Row {
        const char* builtin;
        const char* name;
        const char* message;
    };
    // The texts differ between the built-ins: variable_instance_set reports under the name
    // variable_struct_set, and the pre form gives no name at all.
    const Row rows[] = {
        {"struct_set", "@@x", "illegal to use internal names (names that start with @@)"},
        {"variable_struct_set", "", "variable_struct_set: illegal to use empty names"},
        {"variable_instance_set", "", "variable_struct_set: illegal to use empty names"},
        {"variable_struct_set_post", "", "variable_struct_set: illegal to use empty names"},
        {"variable_struct_set_pre", "", "illegal to use empty names"},
        {"variable_struct_set_pre", "@@y", "illegal to use internal names (names that start with @@)"},
    };
    for (const Row& r : rows) EXPECT_EQ(Error(r.builtin, {s, S(r.name), N(1)}), r.message) << r.builtin;
    // The refused writes have added no member.
    EXPECT_EQ(Real(Call("struct_names_count", {s})), 0);
    // By slot id no name is checked.
    Call("struct_set_from_hash", {s, Call("variable_get_hash", {S("@@x")}), N(1)});
    EXPECT_EQ(Real(Call("struct_names_count", {s})), 1);
    EXPECT_EQ(Real(Get(s, "@@x")), 1);
}

TEST_F(Reflection, OwnMembersAgainstInheritedOnes)
{
    RValue proto = Struct({{"inherited", 5}});
    RValue s = Struct({{"a", 1}, {"b", 2}, {"c", 3}});
    // The prototype is linked by hand. Reads and existence checks follow this link, while removal,
    // the names and the count stay with the struct's own members.
    s.obj->m_prototype = proto.obj;
    EXPECT_TRUE(Real(Call("struct_exists", {s, S("inherited")})));
    EXPECT_EQ(Real(Get(s, "inherited")), 5);
    Call("struct_remove", {s, S("inherited")});
    EXPECT_EQ(Real(Get(s, "inherited")), 5);
    EXPECT_EQ(Names(s), (std::set<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Real(Call("struct_names_count", {s})), 3);
    Call("variable_struct_remove", {s, S("b")});
    EXPECT_EQ(Real(Call("variable_struct_names_count", {s})), 2);
    EXPECT_FALSE(Real(Call("variable_struct_exists", {s, S("b")})));
    Call("struct_remove_from_hash", {s, Call("variable_get_hash", {S("a")})});
    // Removing an id that no member has is ignored.
    Call("struct_remove_from_hash", {s, N(-5)});
    EXPECT_EQ(Names(s), (std::set<std::string>{"c"}));
    // A member holding undefined exists; one whose value is unset does not.
    Set(s, "u", RValue_Undefined());
    EXPECT_TRUE(Real(Call("struct_exists", {s, S("u")})));
    // The slot is added first and then marked unset, which leaves an entry in the map that the
    // existence check and the list of names must pass over.
    s.obj->GetOrAddSlot(Variable_GetOrAddSlot("gone"))->kind = VALUE_UNSET;
    EXPECT_FALSE(Real(Call("struct_exists", {s, S("gone")})));
    EXPECT_EQ(Names(s), (std::set<std::string>{"c", "u"}));
    // No target.
    EXPECT_EQ(Real(Call("struct_names_count", {N(-4)})), -1);
    // Without a target the count is -1, but the names are still an array, only an empty one.
    EXPECT_EQ(Call("struct_get_names", {N(-4)}).arr->length, 0);
    EXPECT_EQ(Get(N(-4), "c").Kind(), VALUE_UNDEFINED);
}

TEST_F(Reflection, PostAndPreWrites)
{
    RValue s = Struct({{"n", 4}});
    // The post form returns the value from before the write, the pre form the value just written.
    EXPECT_EQ(Real(Call("variable_struct_set_post", {s, S("n"), N(5)})), 4);
    EXPECT_EQ(Real(Get(s, "n")), 5);
    EXPECT_EQ(Real(Call("variable_struct_set_pre", {s, S("n"), N(6)})), 6);
    EXPECT_EQ(Real(Get(s, "n")), 6);
    // There was no earlier value to return, so the result is unset, which is a different kind from
    // undefined.
    EXPECT_EQ(Call("variable_struct_set_post", {s, S("fresh"), N(1)}).Kind(), VALUE_UNSET);
    EXPECT_EQ(Real(Get(s, "fresh")), 1);
}

TEST_F(Reflection, StaticsAndTheirLoops)
{
    RValue a = Struct(), b = Struct();
    Call("static_set", {a, b});
    EXPECT_EQ(Call("static_get", {a}).obj, b.obj);
    // b already serves as the statics of a, so giving a to b would close the loop a, b, a. A
    // struct as its own statics is the shortest such loop.
    EXPECT_EQ(Error("static_set", {b, a}), "static_set :: infinite loop detected, unable to set");
    EXPECT_EQ(Error("static_set", {a, a}), "static_set :: infinite loop detected, unable to set");
    EXPECT_EQ(Call("static_get", {N(3)}).Kind(), VALUE_UNDEFINED);   // a built-in has no statics
}

// The callback drops every other member and adds one on its first call:
// dropped members are not visited, added ones are not either.
int g_calls;
// The callback has the fixed signature of a built-in and can't reach the fixture, so the struct
// being walked is passed to it through this global.
RValue g_walked;
void DropOthers(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    ++g_calls;
    ASSERT_EQ(argc, 2);
    // Later calls do nothing but count, so a visit to a dropped or added member shows up in
    // g_calls.
    if (g_calls > 1) return;
    CScriptObject* o = g_walked.obj;
    const int keep = Variable_FindSlot(RValue_StringText(&args[0]));
    // The ids are collected first, because removing entries during the scan would change the table
    // being scanned.
    std::vector<int> others;
    // Entries with a hash of 0 or less are not in use and have to be skipped.
    for (int i = 0; i < o->m_members->capacity; ++i)
        if (o->m_members->entries[i].hash > 0 && o->m_members->entries[i].id != keep)
            others.push_back(o->m_members->entries[i].id);
    for (int id : others) {
        // SlotMap_Remove only takes the cell out of the map and hands it over. Its value has to be
        // freed before the cell goes back to the pool.
        RValue* cell = SlotMap_Remove(o->m_members, id);
        ValueFree(cell);
        RValuePool_Free(cell);
    }
    o->SetMemberReal("added", 9);
}

TEST_F(Reflection, ForeachWalksTheMembersItStartedWith)
{
    g_calls = 0;
    g_walked = Struct({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}});
    Function_Add("test_drop_others", DropOthers, 2);
    int index = -1;
    ASSERT_TRUE(Function_FindIndex("test_drop_others", &index));
    Call("struct_foreach", {g_walked, Call("method", {RValue_Undefined(), N(index)})});
    EXPECT_EQ(g_calls, 1);
    // What remains is the one member the callback kept and the one it added.
    EXPECT_EQ(Names(g_walked).size(), 2u);
    EXPECT_EQ(Names(g_walked).count("added"), 1u);
    EXPECT_EQ(Error("struct_foreach", {N(1), N(index)}), "struct_foreach :: argument 0 should be of type struct");
}

TEST_F(Reflection, CloneCopiesContainersDownToTheDepth)
{
    RValue a = A({N(1), A({N(2), N(3)})});
    RValue b = Call("variable_clone", {a});
    ASSERT_EQ(b.Kind(), VALUE_ARRAY);
    EXPECT_NE(b.arr, a.arr);
    EXPECT_NE(b.arr->elements[1].arr, a.arr->elements[1].arr);
    EXPECT_EQ(Show(b), Show(a));
    // The write goes to the inner array of the clone. The source must still hold its 2.
    b.arr->elements[1].arr->elements[0] = N(7);
    EXPECT_EQ(a.arr->elements[1].arr->elements[0].real, 2);
    // Depth 0 copies only the outermost container, so the inner array is the same object in both.
    RValue shallow = Call("variable_clone", {a, N(0)});
    EXPECT_NE(shallow.arr, a.arr);
    EXPECT_EQ(shallow.arr->elements[1].arr, a.arr->elements[1].arr);
    RValue negative = Call("variable_clone", {a, N(-3)});   // counts as 0
    EXPECT_EQ(negative.arr->elements[1].arr, a.arr->elements[1].arr);
}

TEST_F(Reflection, CloneKeepsSharingAndCycles)
{
    RValue s = Struct({{"n", 1}});
    RValue twice = A({s, s});
    RValue c = Call("variable_clone", {twice});
    EXPECT_NE(c.arr->elements[0].obj, s.obj);
    // The struct occurs twice in the source, and the clone holds one copy twice, not two copies.
    EXPECT_EQ(c.arr->elements[0].obj, c.arr->elements[1].obj);

    RValue self = Struct();
    Set(self, "me", self);
    RValue t = Call("variable_clone", {self});
    EXPECT_NE(t.obj, self.obj);
    // The member that pointed back to the source must now point to the copy. Following it without
    // a record of what has been copied would never end.
    EXPECT_EQ(Get(t, "me").obj, t.obj);
}

TEST_F(Reflection, CloneRebindsMethodsToTheCopy)
{
    int index = -1;
    ASSERT_TRUE(Function_FindIndex("array_length", &index));
    RValue s = Struct({{"n", 1}});
    s.obj->m_className = "Thing";
    RValue proto = Struct();
    s.obj->m_prototype = proto.obj;
    Set(s, "f", Call("method", {s, N(index)}));
    RValue t = Call("variable_clone", {s});
    RValue f = Get(t, "f");
    ASSERT_TRUE(RValue_IsMethod(&f));
    EXPECT_NE(f.obj, Get(s, "f").obj);
    // A method bound to the struct being cloned is bound to the clone in its copy, while the
    // original method keeps its own target. A call through t therefore works on t.
    EXPECT_EQ(static_cast<CScriptMethod*>(f.obj)->m_boundSelf.obj, t.obj);
    EXPECT_EQ(static_cast<CScriptMethod*>(Get(s, "f").obj)->m_boundSelf.obj, s.obj);
    EXPECT_STREQ(t.obj->m_className, "Thing");
    // The prototype is shared by both structs and not cloned along with the members.
    EXPECT_EQ(Call("static_get", {t}).obj, Call("static_get", {s}).obj);
}

TEST_F(Reflection, CloneOfScalarsReferencesAndStatics)
{
    RValue text = S("abc");
    // Strings are not containers, so the clone shares the same string object.
    EXPECT_EQ(Call("variable_clone", {text}).str, text.str);
    EXPECT_EQ(Call("variable_clone", {RValue_Undefined()}).Kind(), VALUE_UNDEFINED);
    const RValue ref = RValue_Ref(REFTAG_DS_MAP, 3);
    EXPECT_EQ(Call("variable_clone", {ref}).i64, ref.i64);
    RValue literal = RValue_Undefined();
    Struct_Create(&literal);
    m_held.push_back(literal);
    EXPECT_EQ(Error("variable_clone", {Call("static_get", {literal})}),
              "variable_clone(): Unable to clone a static structure");
    RValue unset = RValue_Unset();
    EXPECT_EQ(Error("variable_clone", {A({N(1), unset})}), "variable_clone :: argument is unset");
    // The failed clone leaves nothing behind: the next one shares nothing with it.
    RValue again = A({N(1)});
    EXPECT_NE(Call("variable_clone", {again}).arr, again.arr);
}

// The chain is 100000 arrays deep. A clone that called itself once per level would risk running
// out of stack.
TEST_F(Reflection, CloneOfADeepChainUsesNoNativeRecursion)
{
    constexpr int kDepth = 100000;
    RValue root = A({N(0)});
    // The tail is the innermost array so far. Each round pushes an empty array to its end and
    // moves on to that one.
    RValue tail = root;
    for (int i = 0; i < kDepth; ++i) {
        RValue next;
        RValue_InitArray(&next);
        Array_Push(tail.arr, &next);
        // Only the local value is given up here. The array is read again from its parent on the
        // next line, so the push must have kept it alive.
        ValueFree(&next);
        tail = tail.arr->elements[tail.arr->length - 1];
    }
    RValue c = Call("variable_clone", {root, N(kDepth + 5)});
    int depth = 0;
    const RValue* from = &root;
    // The way down is the last element, because the root holds a 0 before its inner array. Both
    // chains are followed in step, so each copy is compared with its own source.
    for (const RValue* p = &c; p->arr->length > 0 && p->arr->elements[p->arr->length - 1].Kind() == VALUE_ARRAY;
         p = &p->arr->elements[p->arr->length - 1], from = &from->arr->elements[from->arr->length - 1]) {
        EXPECT_NE(p->arr, from->arr);
        // Once a level is shared, all those below it are too. Stopping here keeps one fault from
        // being reported up to 100000 times.
        if (p->arr == from->arr) break;
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    // With the default depth the 129th level is shared with the source.
    RValue d = Call("variable_clone", {root});
    const RValue* p = &d;
    const RValue* q = &root;
    // The loop takes 129 steps down from the root, from i = 0 to 128, and so ends on the first
    // level that was not copied.
    for (int i = 0; i <= 128; ++i) {
        p = &p->arr->elements[p->arr->length - 1];
        q = &q->arr->elements[q->arr->length - 1];
    }
    EXPECT_EQ(p->arr, q->arr);
}

TEST_F(Reflection, CopyFromReplacesMembersWithCopies)
{
    RValue inner = A({N(1), N(2)});
    RValue src = Struct({{"x", 1}});
    Set(src, "list", inner);
    Set(src, "f", Call("method", {src, N(0)}));
    RValue dest = Struct({{"x", 9}, {"keep", 3}});
    Set(dest, "list", A({N(5)}));
    // CopyFrom works member by member on an existing struct: x is overwritten, keep survives
    // because the source has no such member, and the list is replaced by a copy of its own.
    dest.obj->CopyFrom(src.obj, true);
    EXPECT_EQ(Real(Get(dest, "x")), 1);
    EXPECT_EQ(Real(Get(dest, "keep")), 3);
    EXPECT_NE(Get(dest, "list").arr, inner.arr);
    EXPECT_EQ(Show(Get(dest, "list")), Show(inner));
    // As with a clone, a method bound to the source is bound to the struct that receives it.
    EXPECT_EQ(static_cast<CScriptMethod*>(Get(dest, "f").obj)->m_boundSelf.obj, dest.obj);
}

} // namespace
} // namespace reflection_test
