// Weak references, the root set and native struct prototypes.
#include "GCFixture.h"
#include "Files/Script/Property.h"
#include "Files/Script/VariableAccess.h"

#include <set>
#include <vector>

namespace {

// Runs collections by hand and uses weak references to see which objects they free: a target that
// reads null is gone. Objects are kept alive by a link from the global object or by an entry in
// the root set, and the tests take these away step by step. Later tests cover the pointer set
// behind the roots, the prototypes of native structs, and the weak_ref built-ins called through
// the function table. ReadRef calls the getter directly, with the reference as self and the index
// as its one argument.
RValue ReadRef(WeakRef* w, int32_t index = ARRAY_INDEX_NONE)
{
    RValue result = RValue_Undefined();
    RValue i = RValue_Int64(index);
    RValue* args[1] = {&i};
    WeakRef_GetRef(result, reinterpret_cast<CInstance*>(w), nullptr, 1, args);
    return result;
}

TEST_F(GCTest, WeakRefReadsItsTargetUntilTheCollectionThatFreesIt)
{
    CScriptObject* target = Make();
    Link(global, "t", target);
    WeakRef* w = Watch(target);
    EXPECT_STREQ(w->m_className, "WeakRef");
    // The member holds an accessor object, not the target, so its obj must not be taken for the
    // target. Only a property read runs the getter.
    RValue* member = w->FindMember("ref");
    ASSERT_NE(member, nullptr);
    ASSERT_EQ(member->Kind(), VALUE_OBJECT);
    EXPECT_EQ(member->obj->m_kind, OBJKIND_ACCESSOR);
    // Through the accessor, as a script reads w.ref.
    RValue viaAccessor = RValue_Undefined();
    RValue_ReadProperty(&viaAccessor, member, reinterpret_cast<CInstance*>(w), ARRAY_INDEX_NONE);
    EXPECT_EQ(viaAccessor.Kind(), VALUE_OBJECT);
    EXPECT_EQ(viaAccessor.obj, target);

    GC_Collect(0);
    // The link from global kept the target through this collection. After Unlink the next one
    // frees it.
    EXPECT_EQ(ReadRef(w).obj, target);
    Unlink(global, "t");
    GC_Collect(0);
    EXPECT_EQ(ReadRef(w).Kind(), VALUE_UNDEFINED);
    EXPECT_FALSE(WeakRef_Alive(w));
    // The index is checked even though the target is dead: 0 raises the error where
    // ARRAY_INDEX_NONE gives undefined.
    EXPECT_EQ(Thrown([&] { ReadRef(w, 0); }), "trying to index a property which is not an array");
}

TEST_F(GCTest, WeakRefDoesNotKeepItsTargetButLivesAsLongAsIt)
{
    CScriptObject* target = Make();
    Link(global, "t", target);
    WeakRef* unrooted = WeakRef_Create(target);    // only the target's list names it
    // A weak reference is itself a collected object, so a second one can watch it and show when it
    // is freed.
    WeakRef* probe = Watch(unrooted);
    GC_Collect(0);
    EXPECT_EQ(probe->m_target, unrooted);          // marked through its target
    EXPECT_EQ(unrooted->m_target, target);
    Unlink(global, "t");
    GC_Collect(0);
    EXPECT_EQ(probe->m_target, nullptr);           // both gone together, no dangling list entry
}

TEST_F(GCTest, WeakRefLosesATargetDeletedOutsideTheCollector)
{
    // As the world deletes an instance: its table slot goes, then the object.
    CScriptObject* target = Make();
    WeakRef* w = Watch(target);
    WeakRef* w2 = Watch(target);
    // The slot goes before the object, so the object table never names freed memory. The index is
    // then set to -1 because the object no longer has a slot.
    GCObjects_FreeSlot(target->m_tableIndex);
    target->m_tableIndex = -1;
    delete target;
    // Deleting the target clears m_target in the references on its list, with no collection
    // involved.
    EXPECT_EQ(w->m_target, nullptr);
    EXPECT_EQ(w2->m_target, nullptr);
    EXPECT_FALSE(WeakRef_Alive(w));
    GCRoots_Remove(w);                             // freeing the references touches no freed list
    GCRoots_Remove(w2);
    GC_CollectFull();
}

TEST_F(GCTest, TwoWeakRefsShareATargetListAndLeaveItOneByOne)
{
    CScriptObject* target = Make();
    Link(global, "t", target);
    WeakRef* a = WeakRef_Create(target);
    WeakRef* b = Watch(target);
    ASSERT_EQ(target->m_weakRefCount, 2u);
    a->SetTarget(target);                          // same target: list unchanged
    EXPECT_EQ(target->m_weakRefCount, 2u);
    // a is unreachable once the target is old enough not to mark it.
    target->m_generation = 2;
    GC_Collect(0);
    // The freed reference took itself off the list of a target that lives on, and b moved up to
    // index 0.
    ASSERT_EQ(target->m_weakRefCount, 1u);
    EXPECT_EQ(target->m_weakRefs[0], b);
    // Detaching works on both sides: the target's list loses the entry and the reference loses its
    // pointer.
    b->SetTarget(nullptr);
    EXPECT_EQ(target->m_weakRefCount, 0u);
    EXPECT_EQ(b->m_target, nullptr);
}

// A target watched by many references: the list grows past several
// doublings, loses references in any order, grows again, and every one left
// loses the target when the world deletes it.
TEST_F(GCTest, AManyWeakRefTargetListGrowsAndShrinksInAnyOrder)
{
    CScriptObject* target = Make();
    std::vector<WeakRef*> refs;
    for (int i = 0; i < 100; ++i) refs.push_back(Watch(target));
    std::vector<WeakRef*> left;
    // Detaches the references at 0, 3, ... 99, which is 34 of the 100. 66 stay, and the 40 added
    // below bring the list to 106.
    for (size_t i = 0; i < refs.size(); ++i) {
        if (i % 3 == 0) refs[i]->SetTarget(nullptr);
        else left.push_back(refs[i]);
    }
    for (int i = 0; i < 40; ++i) left.push_back(Watch(target));
    ASSERT_EQ(target->m_weakRefCount, left.size());
    // Compared as sets, since a removal may reorder the list. With the count already known to
    // match, equal sets also rule out an entry listed twice.
    std::set<WeakRef*> listed(target->m_weakRefs, target->m_weakRefs + target->m_weakRefCount);
    EXPECT_EQ(listed, std::set<WeakRef*>(left.begin(), left.end()));
    GCObjects_FreeSlot(target->m_tableIndex);
    target->m_tableIndex = -1;
    delete target;
    for (WeakRef* w : left) EXPECT_EQ(w->m_target, nullptr);
    // The 66 kept references are in both vectors. The set merges them into 140 distinct ones, so
    // that each is taken from the roots once, the detached ones included.
    std::set<WeakRef*> every(refs.begin(), refs.end());
    every.insert(left.begin(), left.end());
    for (WeakRef* w : every) GCRoots_Remove(w);
    GC_CollectFull();
}

TEST_F(GCTest, RootSetPinsObjectsAndShrinksWhenSparse)
{
    CScriptObject* pinned = Make();
    WeakRef* w = Watch(pinned);
    // The root set is the only thing that holds this object, as it is never linked to global.
    GCRoots_Add(pinned);
    EXPECT_TRUE(GCRoots_Contains(pinned));
    // The root set belongs to an object that is itself a member of the global object.
    EXPECT_EQ(global->FindMember("@@ObjectContainer@@")->obj, g_ScriptState.gcRootHolder);
    GC_Collect(0);
    EXPECT_EQ(w->m_target, pinned);
    GCRoots_Release(pinned);
    EXPECT_FALSE(GCRoots_Contains(pinned));
    GC_Collect(0);
    EXPECT_EQ(w->m_target, nullptr);

    // The size checks below need an empty set, so the entries that are there for other reasons go
    // first: the watching reference and the two prototypes.
    GCRoots_Remove(w);
    GCRoots_Remove(Method_GetPrototype());           // the method prototype roots itself
    GCRoots_Remove(StructPrototype_Create());        // rooted by the first struct made (or weak reference)
    PointerSet* s = &g_ScriptState.gcRootHolder->m_roots;
    ASSERT_EQ(s->count, 0);
    // One removal from a set of capacity 64 holding `count` entries.
    struct Case { int count; int capacity; };
    // At 20 entries a table of 64 keeps its size, at 10 it drops to 16, and at 1 it drops to 8.
    for (Case c : {Case{20, 64}, Case{10, 16}, Case{1, 8}}) {
        std::vector<CScriptObject*> objects;
        // Adds one object more than c.count, so that the single removal below lands exactly on it.
        for (int i = 0; i <= c.count; ++i) { objects.push_back(Make()); GCRoots_Add(objects.back()); }
        // Forces the capacity to 64 whatever size the insertions led to, so the removal starts
        // from a known state.
        PointerSet_Rebuild(s, 64);
        GCRoots_Remove(objects.back());
        objects.pop_back();
        EXPECT_EQ(s->count, c.count);
        EXPECT_EQ(s->capacity, c.capacity) << c.count;
        // Shrinking moves the entries to a smaller table, and the remaining ones must still be
        // found there.
        for (CScriptObject* o : objects) EXPECT_TRUE(GCRoots_Contains(o));
        for (CScriptObject* o : objects) GCRoots_Remove(o);
        EXPECT_EQ(s->count, 0);
        EXPECT_EQ(s->capacity, 8);                  // never below 8
    }
}

TEST_F(GCTest, PointerSetFindsEveryKeyThroughGrowthAndRemoval)
{
    PointerSet s;
    PointerSet_Init(&s, 8);
    // Only the addresses serve as keys, 64 bytes apart, and nothing is read from them. Static,
    // because 192000 bytes are a lot for the stack.
    static char storage[64 * 3000];
    // From a capacity of 8, 3000 keys make the set grow several times.
    for (int i = 0; i < 3000; ++i) RootSet_Insert(&s, &storage[i * 64], &storage[i * 64]);
    EXPECT_EQ(s.count, 3000);
    RootSet_Insert(&s, &storage[0], &storage[0]);   // again: replaced, not added
    EXPECT_EQ(s.count, 3000);
    for (int i = 0; i < 3000; ++i) ASSERT_GE(RootSet_Find(&s, &storage[i * 64]), 0) << i;
    for (int i = 0; i < 3000; i += 3) ASSERT_TRUE(GenSet_Remove(&s, &storage[i * 64]));
    // 1000 keys were removed and 2000 must remain. A removal that broke the way to another key
    // would show up here as a missing i.
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(RootSet_Find(&s, &storage[i * 64]) >= 0, i % 3 != 0) << i;
    EXPECT_FALSE(GenSet_Remove(&s, &storage[0]));
    PointerSet_Free(&s);
}

// Serves as a getter, and in the second table row as the setter too. The fixed 42 shows that a
// property read really ran it.
void GetAnswer(RValue& result, CInstance*, CInstance*, int, RValue**) { result = RValue_Number(42); }

TEST_F(GCTest, NativeStructSetupBuildsTheClassPrototypeOnce)
{
    static const NativeStructMember table[] = {{"answer", GetAnswer, nullptr}, {"other", GetAnswer, GetAnswer}};
    // Null means that the class prototype is not built yet. The first setup fills this in, and the
    // second finds it set and reuses it.
    CScriptObject* cache = nullptr;
    CScriptObject* first = CScriptObject::Alloc(0, VALUE_UNSET, OBJKIND_NATIVE);
    Link(global, "first", first);
    NativeStructSetup(first, &cache, "TestRecord", "TestRecordPrototype", table, 2);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(first->m_prototype, cache);
    EXPECT_STREQ(first->m_className, "TestRecord");
    EXPECT_STREQ(cache->m_className, "TestRecordPrototype");
    EXPECT_EQ(cache->m_kind, OBJKIND_PROTOTYPE);
    // cache is a local pointer that the collector does not know of, so the prototype has to be in
    // the root set.
    EXPECT_TRUE(GCRoots_Contains(cache));
    // The class prototype and weak references end at the one root struct
    // prototype plain structs have.
    EXPECT_EQ(cache->m_prototype, StructPrototype_Create());
    EXPECT_EQ(WeakRef_Create(first)->m_prototype, StructPrototype_Create());
    RValue* answer = cache->FindMember("answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->obj->m_kind, OBJKIND_ACCESSOR);
    RValue read = RValue_Undefined();
    // The accessor sits on the prototype, but the getter's self is the struct being read.
    RValue_ReadProperty(&read, answer, reinterpret_cast<CInstance*>(first), ARRAY_INDEX_NONE);
    EXPECT_EQ(read.real, 42.0);

    const int32_t live = g_GCObjects.live;
    CScriptObject* second = CScriptObject::Alloc(0, VALUE_UNSET, OBJKIND_NATIVE);
    NativeStructSetup(second, &cache, "TestRecord", "TestRecordPrototype", table, 2);
    // A second set of accessors or another prototype would raise the live count by more than 1.
    EXPECT_EQ(g_GCObjects.live, live + 1);          // nothing built but the object itself
    EXPECT_EQ(second->m_prototype, cache);
    GC_Collect(2);                                   // the rooted prototype survives its users
    WeakRef* w = Watch(cache);
    Unlink(global, "first");
    // With first unlinked, no struct of the class is held any more, so only the root entry can
    // keep the prototype.
    GC_Collect(2);
    EXPECT_EQ(w->m_target, cache);
}

// The weak-reference built-ins, called through the built-in table as the
// interpreter calls them.
class WeakRefBuiltins : public GCTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, then the rows are added to the function table in which
        // Call looks up names.
        GCTest::SetUp();
        Function_AddTable(WeakRef_Rows().data(), int(WeakRef_Rows().size()));
    }
    void TearDown() override
    {
        // A test passes hooks that live in its own body. They are withdrawn here, so this happens
        // even when an ASSERT ends the test early.
        VariableAccess_SetWorldHooks(nullptr);
        GCTest::TearDown();
    }
    // Finds the handler by its script name and passes the fixture's self as the calling instance,
    // so a test sets self before the call if the built-in depends on it.
    RValue Call(const char* name, std::vector<RValue> args)
    {
        int index = -1;
        EXPECT_TRUE(Function_FindIndex(name, &index)) << name;
        RValue result = RValue_Undefined();
        g_Functions[index].handler(result, reinterpret_cast<CInstance*>(self), nullptr, int(args.size()), args.data());
        return result;
    }
    // Wraps an object without rooting it: the value alone does not keep the object through a
    // collection.
    static RValue Obj(CScriptObject* o)
    {
        RValue v = RValue_Undefined();
        v.obj = o;
        v.kind = VALUE_OBJECT;
        return v;
    }
    // "true", "false" or the kind name.
    static std::string Answer(const RValue& v)
    {
        // A bool is stored in real. Turning it into text lets one comparison tell false from
        // undefined.
        if (v.Kind() == VALUE_BOOL) return v.real != 0 ? "true" : "false";
        return RValue_KindName(&v);
    }
    // The instance that Call passes as the caller, null until a test sets it.
    CScriptObject* self = nullptr;
};

TEST_F(WeakRefBuiltins, ArgumentCountsAndKindsRaiseTheirMessages)
{
    CScriptObject* s = Make();
    const RValue five = RValue_Number(5);
    RValue empty = RValue_Undefined();
    RValue_InitArray(&empty);                         // no element storage yet
    struct Case { const char* name; std::vector<RValue> args; const char* message; };
    const Case cases[] = {
        {"weak_ref_create", {}, "incorrect number of arguments to weak_ref_create"},
        {"weak_ref_create", {Obj(s), Obj(s)}, "incorrect number of arguments to weak_ref_create"},
        {"weak_ref_create", {Obj(nullptr)}, "invalid argument passed to weak_ref_create"},
        {"weak_ref_create", {RValue_Number(100010)}, "invalid argument passed to weak_ref_create"},   // no world
        {"weak_ref_alive", {}, "incorrect number of arguments to weak_ref_alive"},
        {"weak_ref_alive", {five, five}, "incorrect number of arguments to weak_ref_alive"},
        {"weak_ref_any_alive", {}, "incorrect number of arguments to weak_ref_any_alive"},
        {"weak_ref_any_alive", {empty, five, five, five}, "incorrect number of arguments to weak_ref_any_alive"},
        {"weak_ref_any_alive", {five}, "first argument to weak_ref_any_alive is not an array"},
        {"weak_ref_any_alive", {Obj(s)}, "first argument to weak_ref_any_alive is not an array"},
        {"weak_ref_any_alive", {empty}, "array passed to weak_ref_any_alive is invalid"},
    };
    // The case with four arguments and an array without storage gets the count message, so the
    // count is checked before the array. One to three arguments are accepted.
    for (const Case& c : cases)
        EXPECT_EQ(Thrown([&] { Call(c.name, c.args); }), c.message) << c.name << " argc " << c.args.size();
    ValueFree(&empty);
}

TEST_F(WeakRefBuiltins, CreateTakesAStructOrResolvesAnInstanceTarget)
{
    CScriptObject* s = Make();
    Link(global, "s", s);
    RValue w = Call("weak_ref_create", {Obj(s)});
    ASSERT_EQ(w.Kind(), VALUE_OBJECT);
    ASSERT_EQ(w.obj->m_kind, OBJKIND_WEAKREF);
    EXPECT_EQ(static_cast<WeakRef*>(w.obj)->m_target, s);
    ASSERT_EQ(s->m_weakRefCount, 1u);
    EXPECT_EQ(s->m_weakRefs[0], w.obj);
    EXPECT_EQ(Call("weak_ref_create", {Obj(s)}).obj->m_kind, OBJKIND_WEAKREF);
    EXPECT_EQ(s->m_weakRefCount, 2u);                 // one more entry per reference

    // Ids go to the world's target lookup with the caller's self.
    static CScriptObject* s_instance;
    // Static, because a lambda without captures can use static locals but not automatic ones.
    static std::vector<int> s_asked;
    s_instance = Make();
    // A static keeps its contents when the test is repeated in one process, so the list is cleared
    // first.
    s_asked.clear();
    // The hook answers target -1 with the caller's self, so s_instance has to be the caller.
    self = s_instance;
    VariableWorldHooks hooks{};
    hooks.firstTargetInstance = [](int target, CScriptObject* callerSelf, CScriptObject*) -> CScriptObject* {
        s_asked.push_back(target);
        if (target == -1) return callerSelf;
        return target == 100010 ? s_instance : nullptr;
    };
    VariableAccess_SetWorldHooks(&hooks);
    // The three calls pass the id as a double, a 32-bit and a 64-bit integer, and the hook
    // receives the same int from each kind.
    EXPECT_EQ(static_cast<WeakRef*>(Call("weak_ref_create", {RValue_Number(100010)}).obj)->m_target, s_instance);
    EXPECT_EQ(static_cast<WeakRef*>(Call("weak_ref_create", {RValue_Int32(-1)}).obj)->m_target, s_instance);
    EXPECT_EQ(Thrown([&] { Call("weak_ref_create", {RValue_Int64(100011)}); }),
              "invalid argument passed to weak_ref_create");
    // One lookup per call, in order, and the id that resolved to nothing was asked for as well.
    EXPECT_EQ(s_asked, (std::vector<int>{100010, -1, 100011}));

    // weak_ref_alive answers only for weak references.
    EXPECT_EQ(Answer(Call("weak_ref_alive", {w})), "true");
    EXPECT_EQ(Answer(Call("weak_ref_alive", {Obj(s)})), "undefined");
    EXPECT_EQ(Answer(Call("weak_ref_alive", {RValue_Number(5)})), "undefined");
    Unlink(global, "s");
    // The reference made by the built-in is otherwise held only through its target, as s's list
    // marks it. Without a root it would be freed together with s and could not be asked below.
    GCRoots_Add(w.obj);
    GC_Collect(0);
    EXPECT_EQ(Answer(Call("weak_ref_alive", {w})), "false");
}

TEST_F(WeakRefBuiltins, AnyAliveExaminesTheClippedRange)
{
    // [dead, live, dead, 5]
    CScriptObject* gone = Make();
    WeakRef* dead = Watch(gone);
    WeakRef* dead2 = Watch(gone);
    // Nothing holds gone, so this collection kills it and leaves two references without a target.
    GC_Collect(0);
    ASSERT_EQ(dead->m_target, nullptr);
    CScriptObject* kept = Make();
    Link(global, "kept", kept);
    WeakRef* live = Watch(kept);
    RValue array = RValue_Undefined();
    RValue_InitArray(&array);
    for (CScriptObject* o : {(CScriptObject*)dead, (CScriptObject*)live, (CScriptObject*)dead2}) {
        const RValue v = Obj(o);
        Array_Push(array.arr, &v);
    }
    const RValue five = RValue_Number(5);
    // A value that is not a weak reference makes the answer undefined wherever it lies in the
    // range, even after a live one: {0, 3} is true, while the whole array, live at index 1, is
    // undefined.
    Array_Push(array.arr, &five);

    struct Case { std::vector<int32_t> range; const char* answer; };
    const Case cases[] = {
        {{0, 3}, "true"},
        {{0, 1}, "false"},
        {{2, 1}, "false"},
        {{1, 1}, "true"},
        {{2}, "undefined"},                      // to the end: 5 is not a weak reference
        {{}, "undefined"},
        {{4}, "undefined"},                      // starts at the end
        {{-1, 2}, "false"},                      // count + offset: one element
        {{-2, 2}, "undefined"},                  // nothing left
        {{0, 0}, "undefined"},
        {{0, -3}, "undefined"},
        {{1, 0x7FFFFFFF}, "undefined"},          // offset + count wraps in 32 bits
        {{2, 0x7FFFFFFF}, "undefined"},
        {{3, 0x7FFFFFFF}, "undefined"},
        {{-5, 0x7FFFFFFF}, "undefined"},
        {{0x7FFFFFFF, 0x7FFFFFFF}, "undefined"},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args = {array};
        // Passes offset, then count. A shorter range leaves the argument out, so the defaults are
        // tested too.
        for (int32_t n : c.range) args.push_back(RValue_Int32(n));
        EXPECT_EQ(Answer(Call("weak_ref_any_alive", args)), c.answer)
            << (c.range.size() > 0 ? c.range[0] : 0) << ", " << (c.range.size() > 1 ? c.range[1] : 0);
    }
    // Without the trailing 5 the wrapping ranges end at the array's end.
    RValue three = RValue_Undefined();
    RValue_InitArray(&three);
    // Copies [dead, live, dead], leaving out the 5 that made the wrapping cases undefined.
    for (int i = 0; i < 3; ++i) Array_Push(three.arr, &array.arr->elements[i]);
    EXPECT_EQ(Answer(Call("weak_ref_any_alive", {three, RValue_Int32(1), RValue_Int32(0x7FFFFFFF)})), "true");
    // Only the dead element at 2 is left. The answer is false and not undefined, so the
    // overflowing count was cut at the array's end and not taken as an empty range.
    EXPECT_EQ(Answer(Call("weak_ref_any_alive", {three, RValue_Int32(2), RValue_Int32(0x7FFFFFFF)})), "false");
    ValueFree(&three);
    ValueFree(&array);
}

} // namespace

// Freeing every object (the engine's shutdown, a benchmark's reset) takes the
// root struct prototype too: the next struct gets a new one, not the freed.
TEST_F(GCTest, StructsAfterAFullReleaseGetANewRootPrototype)
{
    CScriptObject* first = Struct_New();
    ASSERT_NE(first->m_prototype, nullptr);
    EXPECT_EQ(first->m_prototype, StructPrototype_Create());
    // The shutdown frees the global object with the others. Both pointers are cleared first, so
    // that neither the engine nor the fixture's teardown uses it afterwards.
    g_GlobalInstance = nullptr;
    global = nullptr;
    Object_ShutdownAll();
    CScriptObject* next = Struct_New();
    ASSERT_NE(next->m_prototype, nullptr);
    // StructPrototype_Create returns the existing prototype if there is one, so this shows that
    // the new struct and the later callers share it.
    EXPECT_EQ(next->m_prototype, StructPrototype_Create());
    EXPECT_TRUE(GCRoots_Contains(next->m_prototype));
    // Reads through the prototype, which a stale pointer to the freed one would not survive
    // reliably. std::string makes it a comparison of text, not of addresses.
    EXPECT_EQ(next->m_prototype->m_className, std::string("struct"));
}

// Dropping the root set (game end) lets the collector free the root struct
// prototype: a struct made after it gets a new, rooted one.
TEST_F(GCTest, StructsAfterTheRootSetIsDroppedGetANewRootPrototype)
{
    CScriptObject* before = Struct_New();
    ASSERT_EQ(before->m_prototype, StructPrototype_Create());
    // The fixture must not hold on to the global object once the roots are dropped and a full
    // collection runs.
    global = nullptr;
    GC_ReleaseRoots();
    // With no roots left, this frees the old prototype and the struct before, so neither may be
    // used from here on.
    GC_CollectFull();
    CScriptObject* next = Struct_New();
    ASSERT_NE(next->m_prototype, nullptr);
    EXPECT_TRUE(GCRoots_Contains(next->m_prototype));
    EXPECT_EQ(next->m_prototype->m_className, std::string("struct"));
    // Roots the struct itself, so that it is still there to be read after the second full
    // collection.
    GCRoots_Add(next);
    GC_CollectFull();
    // The new prototype is intact after a full collection too, not only right after it was made.
    EXPECT_EQ(next->m_prototype->m_className, std::string("struct"));
    GCRoots_Remove(next);
}
