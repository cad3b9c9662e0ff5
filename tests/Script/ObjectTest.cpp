/*
 * Exercises the object layer directly from C++: the hash map from slot ids to member cells, the
 * global table of live objects, member setters and lookup, weak references, and the release of a
 * whole object graph. The tests inspect counters, generations and reference counts rather than
 * script results. Objects are not freed one by one; they sit in the shared object table until the
 * engine shuts down after the test. Tests that watch the dropped generation first set it to -1,
 * since it is global state.
 */
#include "ValueFixture.h"
#include <set>

TEST_F(ValueTest, SlotMapGrowsAtSixthMemberAndReplacesExisting)
{
    SlotMap* map = SlotMap_Alloc(8);
    EXPECT_EQ(map->threshold, 4);
    RValue cells[8];
    // The fifth insert sees 4 used, which is not above the threshold, so the map still has 8 slots
    // here.
    for (int i = 0; i < 5; ++i) SlotMap_Insert(map, 100000 + i, &cells[i]);
    EXPECT_EQ(map->capacity, 8);
    SlotMap_Insert(map, 100005, &cells[5]);  // 5 used > threshold 4: doubles first
    EXPECT_EQ(map->capacity, 16);
    EXPECT_EQ(map->used, 6);
    // The key is already present, so only its cell pointer is swapped and the used count stays at
    // 6.
    SlotMap_Insert(map, 100002, &cells[7]);
    EXPECT_EQ(map->used, 6);
    EXPECT_EQ(SlotMap_Find(map, 100002), &cells[7]);
    // Key 100002 is left out because it now maps to cells[7]; the others must have survived the
    // move to 16 slots.
    for (int i : {0, 1, 3, 4, 5}) EXPECT_EQ(SlotMap_Find(map, 100000 + i), &cells[i]);
    EXPECT_EQ(SlotMap_Find(map, 7), nullptr);
    EXPECT_EQ(SlotMap_Remove(map, 100003), &cells[3]);
    EXPECT_EQ(SlotMap_Find(map, 100003), nullptr);
    for (int i : {0, 1, 4, 5}) EXPECT_EQ(SlotMap_Find(map, 100000 + i), &cells[i]);
    SlotMap_Free(map);
}

TEST_F(ValueTest, SlotMapFindsEveryKeyUnderCollisions)
{
    SlotMap* map = SlotMap_Alloc(8);
    // Only the addresses matter: the map stores cell pointers, so the cells are never filled in.
    static RValue cells[2000];
    // Ids 64 apart share their low bits: long probe runs and displacement.
    for (int i = 0; i < 2000; ++i) SlotMap_Insert(map, i * 64, &cells[i]);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(SlotMap_Find(map, i * 64), &cells[i]) << i;
    // Removing every second key punches holes into the probe runs; the odd keys behind those holes
    // must still be found afterwards.
    for (int i = 0; i < 2000; i += 2) ASSERT_EQ(SlotMap_Remove(map, i * 64), &cells[i]);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(SlotMap_Find(map, i * 64), i % 2 ? &cells[i] : nullptr) << i;
    SlotMap_Free(map);
}

TEST_F(ValueTest, ObjectTableStartsAt128AndGrows)
{
    std::vector<CScriptObject*> objects;
    for (int i = 0; i < 128; ++i) objects.push_back(CScriptObject::Alloc());
    EXPECT_EQ(g_GCObjects.capacity, 128);
    // 128 distinct indices mean that no two live objects share a table entry.
    std::set<int> indices;
    for (auto* o : objects) indices.insert(o->m_tableIndex);
    EXPECT_EQ(indices.size(), 128u);
    objects.push_back(CScriptObject::Alloc());
    EXPECT_EQ(g_GCObjects.capacity, 193);
    EXPECT_EQ(g_GCObjects.live, 129);

    CScriptObject* o = objects[5];
    // Saved before the release, because Release resets m_tableIndex to -1 and the old entry could
    // not be checked any more.
    const int index = o->m_tableIndex;
    // A non-zero generation makes the reset to 0 on release visible.
    o->m_generation = 2;
    o->Release();
    EXPECT_EQ(o->m_tableIndex, -1);
    EXPECT_EQ(o->m_generation, 0);
    EXPECT_EQ(g_GCObjects.objects[index], nullptr);
    EXPECT_EQ(g_GCObjects.live, 128);
    CScriptObject* again = CScriptObject::Alloc(4);
    EXPECT_EQ(again, o);                     // recycled from the free list
    EXPECT_EQ(again->m_hint, 4u);
    EXPECT_NE(again->m_tableIndex, -1);
}

TEST_F(ValueTest, MemberSettersRespectExtensibleFlag)
{
    CScriptObject* s = Struct_New();
    ASSERT_NE(s->SetMemberReal("hp", 10), nullptr);
    ASSERT_NE(s->SetMemberString("name", "bob"), nullptr);
    ASSERT_NE(s->SetMemberBool("alive", true), nullptr);
    ASSERT_NE(s->SetMemberInt64("big", 1ll << 40), nullptr);
    EXPECT_TRUE(s->HasMember("hp"));
    EXPECT_FALSE(s->HasMember("mp"));
    EXPECT_EQ(s->FindMember("alive")->kind, VALUE_BOOL);
    EXPECT_EQ(s->FindMember("big")->kind, VALUE_INT64);
    EXPECT_STREQ(RValue_StringText(s->FindMember("name")), "bob");
    s->SetMemberString("name", "alice");     // the old string is released (ASan)
    EXPECT_STREQ(RValue_StringText(s->FindMember("name")), "alice");

    // Without the flag the setters refuse existing members as well as new ones: hp keeps its 10
    // and other is not created.
    s->m_flags &= ~OBJFLAG_EXTENSIBLE;
    EXPECT_EQ(s->SetMemberReal("hp", 1), nullptr);
    EXPECT_EQ(s->SetMemberString("other", "x"), nullptr);
    EXPECT_EQ(s->FindMember("hp")->real, 10);
    EXPECT_FALSE(s->HasMember("other"));
}

TEST_F(ValueTest, SetMemberCopiesWithReferenceAndNotesDroppedArray)
{
    CScriptObject* s = Struct_New();
    RValue arr;
    RValue_InitArray(&arr);
    // The 7 becomes the flags word of the stored cell. The array is shared, so the local value and
    // the member make two references.
    s->SetMember("list", &arr, 7);
    EXPECT_EQ(arr.arr->refCount, 2);
    EXPECT_EQ(s->FindMember("list")->flags, 7u);
    arr.arr->holder->m_generation = 2;
    g_GC.droppedGeneration = -1;
    RValue undef = RValue_Undefined();
    // Overwriting an array with undefined records the generation of the array's holder, here 2,
    // and gives back the member's reference.
    s->SetMember("list", &undef, 0);
    EXPECT_EQ(g_GC.droppedGeneration, 2);
    EXPECT_EQ(arr.arr->refCount, 1);
    EXPECT_EQ(g_ScriptState.ownerStackDepth, 0);
    g_GC.droppedGeneration = -1;
    ValueFree(&arr);
}

TEST_F(ValueTest, FindSlotWalksPrototypeThenAddsOwnMember)
{
    CScriptObject* proto = Struct_New();
    proto->SetMemberReal("speed", 3);
    CScriptObject* s = CScriptObject::Alloc(0, VALUE_UNDEFINED, OBJKIND_STRUCT);
    s->m_prototype = proto;
    const int speed = Variable_FindSlot("speed");
    EXPECT_EQ(s->FindSlot(speed)->real, 3);
    // The own lookup stops at the object itself, so the inherited member is invisible to it.
    EXPECT_EQ(s->FindOwnSlot(speed), nullptr);
    const int missing = Variable_GetOrAddSlot("missing");
    // A miss along the whole prototype chain adds a member to the object, so FindSlot can change
    // the object it reads.
    RValue* cell = s->FindSlot(missing);
    EXPECT_EQ(cell->kind, VALUE_UNDEFINED);  // the object's default member kind
    EXPECT_EQ(s->FindOwnSlot(missing), cell);
}

TEST_F(ValueTest, WeakReferencesLoseTargetWhenItDies)
{
    CScriptObject* target = Struct_New();
    WeakRef* ref = new WeakRef();
    ref->InitAllocated(0, VALUE_UNSET, OBJKIND_WEAKREF);
    Object_AddWeakRef(target, ref);
    EXPECT_EQ(ref->m_target, target);
    // The link made by Object_AddWeakRef lets the dying target clear the pointer, while the
    // WeakRef object itself stays alive.
    target->Release();
    EXPECT_EQ(ref->m_target, nullptr);
}

TEST_F(ValueTest, NestedArraysAndStructsAreFreedOnce)
{
    // A struct holding an array holding strings, a struct and itself: the
    // release of everything frees each block exactly once (ASan).
    CScriptObject* s = Struct_New();
    RValue arr;
    RValue_InitArray(&arr);
    RValue str = Str("element");
    RValue sv = RValue_Undefined();
    sv.kind = VALUE_OBJECT;
    sv.obj = s;
    RValue_ArraySet(&arr, &str, nullptr, 0);
    RValue_ArraySet(&arr, &sv, nullptr, 1);
    RValue_ArraySet(&arr, &arr, nullptr, 2);
    s->SetMember("arr", &arr, 0);
    s->SetMember("text", &str, 0);
    // Three holders: the local value, array element 0 and the member text.
    EXPECT_EQ(str.str->refCount, 3);
    ValueFree(&str);
    ValueFree(&arr);
    // The struct holds the array and the array holds the struct, so dropping the local values is
    // not enough to free them. The sweep over the object table releases the rest.
    GCObjects_ReleaseAll();
    EXPECT_EQ(g_GCObjects.live, 0);
    EXPECT_EQ(RValuePool_CellsInUse(), 0);
}
