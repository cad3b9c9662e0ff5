// Weak references, the root set and native struct prototypes.
#include "GCFixture.h"
#include "Files/Script/VariableAccess.h"

namespace {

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
    EXPECT_EQ(ReadRef(w).obj, target);
    Unlink(global, "t");
    GC_Collect(0);
    EXPECT_EQ(ReadRef(w).Kind(), VALUE_UNDEFINED);
    EXPECT_FALSE(WeakRef_Alive(w));
    EXPECT_EQ(Thrown([&] { ReadRef(w, 0); }), "trying to index a property which is not an array");
}

TEST_F(GCTest, WeakRefDoesNotKeepItsTargetButLivesAsLongAsIt)
{
    CScriptObject* target = Make();
    Link(global, "t", target);
    WeakRef* unrooted = WeakRef_Create(target);    // only the target's list names it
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
    GCObjects_FreeSlot(target->m_tableIndex);
    target->m_tableIndex = -1;
    delete target;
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
    ASSERT_EQ(target->m_weakRefCount, 1u);
    EXPECT_EQ(target->m_weakRefs[0], b);
    b->SetTarget(nullptr);
    EXPECT_EQ(target->m_weakRefCount, 0u);
    EXPECT_EQ(b->m_target, nullptr);
}

TEST_F(GCTest, RootSetPinsObjectsAndShrinksWhenSparse)
{
    CScriptObject* pinned = Make();
    WeakRef* w = Watch(pinned);
    GCRoots_Add(pinned);
    EXPECT_TRUE(GCRoots_Contains(pinned));
    EXPECT_EQ(global->FindMember("@@ObjectContainer@@")->obj, g_GCRootHolder);
    GC_Collect(0);
    EXPECT_EQ(w->m_target, pinned);
    GCRoots_Release(pinned);
    EXPECT_FALSE(GCRoots_Contains(pinned));
    GC_Collect(0);
    EXPECT_EQ(w->m_target, nullptr);

    GCRoots_Remove(w);
    GCRoots_Remove(Struct_RootPrototype());          // rooted by the weak references' set-up
    GCRoots_Remove(Method_GetPrototype());           // the method prototype roots itself
    PointerSet* s = &g_GCRootHolder->m_roots;
    ASSERT_EQ(s->count, 0);
    // One removal from a set of capacity 64 holding `count` entries.
    struct Case { int count; int capacity; };
    for (Case c : {Case{20, 64}, Case{10, 16}, Case{1, 8}}) {
        std::vector<CScriptObject*> objects;
        for (int i = 0; i <= c.count; ++i) { objects.push_back(Make()); GCRoots_Add(objects.back()); }
        PointerSet_Rebuild(s, 64);
        GCRoots_Remove(objects.back());
        objects.pop_back();
        EXPECT_EQ(s->count, c.count);
        EXPECT_EQ(s->capacity, c.capacity) << c.count;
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
    static char storage[64 * 3000];
    for (int i = 0; i < 3000; ++i) RootSet_Insert(&s, &storage[i * 64], &storage[i * 64]);
    EXPECT_EQ(s.count, 3000);
    RootSet_Insert(&s, &storage[0], &storage[0]);   // again: replaced, not added
    EXPECT_EQ(s.count, 3000);
    for (int i = 0; i < 3000; ++i) ASSERT_GE(RootSet_Find(&s, &storage[i * 64]), 0) << i;
    for (int i = 0; i < 3000; i += 3) ASSERT_TRUE(GenSet_Remove(&s, &storage[i * 64]));
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(RootSet_Find(&s, &storage[i * 64]) >= 0, i % 3 != 0) << i;
    EXPECT_FALSE(GenSet_Remove(&s, &storage[0]));
    PointerSet_Free(&s);
}

void GetAnswer(RValue& result, CInstance*, CInstance*, int, RValue**) { result = RValue_Number(42); }

TEST_F(GCTest, NativeStructSetupBuildsTheClassPrototypeOnce)
{
    static const NativeStructMember table[] = {{"answer", GetAnswer, nullptr}, {"other", GetAnswer, GetAnswer}};
    CScriptObject* cache = nullptr;
    CScriptObject* first = CScriptObject::Alloc(0, VALUE_UNSET, OBJKIND_NATIVE);
    Link(global, "first", first);
    NativeStructSetup(first, &cache, "TestRecord", "TestRecordPrototype", table, 2);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(first->m_prototype, cache);
    EXPECT_STREQ(first->m_className, "TestRecord");
    EXPECT_STREQ(cache->m_className, "TestRecordPrototype");
    EXPECT_EQ(cache->m_kind, OBJKIND_PROTOTYPE);
    EXPECT_TRUE(GCRoots_Contains(cache));
    RValue* answer = cache->FindMember("answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->obj->m_kind, OBJKIND_ACCESSOR);
    RValue read = RValue_Undefined();
    RValue_ReadProperty(&read, answer, reinterpret_cast<CInstance*>(first), ARRAY_INDEX_NONE);
    EXPECT_EQ(read.real, 42.0);

    const int32_t live = g_GCObjects.live;
    CScriptObject* second = CScriptObject::Alloc(0, VALUE_UNSET, OBJKIND_NATIVE);
    NativeStructSetup(second, &cache, "TestRecord", "TestRecordPrototype", table, 2);
    EXPECT_EQ(g_GCObjects.live, live + 1);          // nothing built but the object itself
    EXPECT_EQ(second->m_prototype, cache);
    GC_Collect(2);                                   // the rooted prototype survives its users
    WeakRef* w = Watch(cache);
    Unlink(global, "first");
    GC_Collect(2);
    EXPECT_EQ(w->m_target, cache);
}

} // namespace
