// The collector: reachability, cycles, finalisers, generations, the write
// barrier and the remembered sets, incremental marking, scheduling.
#include "GCFixture.h"
#include "Files/Script/VariableAccess.h"
#include "Files/Script/VarNames.h"
#include "Files/Host/Timing.h"
#include <functional>
#include <string>
#include <vector>

namespace g_c_test {
namespace {

TEST_F(GCTest, UnreachableCyclesAreCollectedAndReachableGraphsKept)
{
    CScriptObject* a = Make();
    CScriptObject* b = Make();
    Link(a, "next", b);
    Link(b, "next", a);                 // a cycle nothing else refers to
    CScriptObject* c = Make();
    CScriptObject* d = Make();
    Link(c, "next", d);
    Link(d, "next", c);
    Link(global, "kept", c);             // a cycle reachable from the global object
    WeakRef* wa = Watch(a);
    WeakRef* wb = Watch(b);
    WeakRef* wc = Watch(c);
    WeakRef* wd = Watch(d);

    GC_Collect(0);
    EXPECT_EQ(wa->m_target, nullptr);
    EXPECT_EQ(wb->m_target, nullptr);
    EXPECT_EQ(wc->m_target, c);
    EXPECT_EQ(wd->m_target, d);
    EXPECT_EQ(GC_GetStatus().state, GCSTATE_IDLE);
    EXPECT_EQ(g_GCGenerations[0].freed, 2);

    Unlink(global, "kept");
    GC_Collect(0);
    EXPECT_EQ(wc->m_target, nullptr);
    EXPECT_EQ(wd->m_target, nullptr);
}

TEST_F(GCTest, ArraysKeepTheirElementsAlive)
{
    CScriptObject* inner = Make();
    WeakRef* w = Watch(inner);
    RValue arr;
    arr.flags = 0;
    RValue_InitArray(&arr);
    RValue v;
    v.obj = inner;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    Array_Push(arr.arr, &v);
    global->SetMember("list", &arr, 0);
    ValueRelease(&arr);
    CScriptObject* holder = arr.arr->holder;
    WeakRef* wh = Watch(holder);
    GC_Collect(0);
    EXPECT_EQ(w->m_target, inner);
    EXPECT_EQ(wh->m_target, holder);
    Unlink(global, "list");
    GC_Collect(0);
    EXPECT_EQ(w->m_target, nullptr);
    EXPECT_EQ(wh->m_target, nullptr);
}

// ---------------------------------------------------------------------------
// Finalisers.
int s_disposeCalls = 0;
CScriptObject* s_disposed = nullptr;
bool s_resurrect = false;

void F_Dispose(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    result = RValue_Undefined();
    ++s_disposeCalls;
    s_disposed = reinterpret_cast<CScriptObject*>(self);
    if (s_resurrect) g_GlobalInstance->SetMemberObject("back", s_disposed, 0);
}

struct Finalisers : GCTest {
    void SetUp() override
    {
        GCTest::SetUp();
        s_disposeCalls = 0;
        s_disposed = nullptr;
        s_resurrect = false;
    }
    CScriptObject* MakeDisposable()
    {
        CScriptObject* o = Make();
        o->SetMemberObject("@@Dispose@@", Function_CreateNative(F_Dispose, 0), 0);
        return o;
    }
};

TEST_F(Finalisers, RunOnceAndTheObjectIsFreedByTheNextCollection)
{
    CScriptObject* o = MakeDisposable();
    WeakRef* w = Watch(o);
    GC_Collect(0);
    EXPECT_EQ(s_disposeCalls, 1);
    EXPECT_EQ(s_disposed, o);
    EXPECT_EQ(w->m_target, o);                   // a collection that ran a finaliser frees nothing
    EXPECT_TRUE(o->m_flags & OBJFLAG_FINALISED);
    EXPECT_EQ(GC_GetStatus().state, GCSTATE_IDLE);
    GC_Collect(0);
    EXPECT_EQ(s_disposeCalls, 1);                // not again
    EXPECT_EQ(w->m_target, nullptr);
}

TEST_F(Finalisers, AResurrectedObjectIsMarkedAgainAndFinalisedWhenItNextDies)
{
    CScriptObject* o = MakeDisposable();
    WeakRef* w = Watch(o);
    s_resurrect = true;
    GC_Collect(0);
    EXPECT_EQ(s_disposeCalls, 1);
    s_resurrect = false;
    GC_Collect(0);                               // reachable through the global object again
    EXPECT_EQ(w->m_target, o);
    EXPECT_FALSE(o->m_flags & OBJFLAG_FINALISED);   // marking cleared the bit
    Unlink(global, "back");
    GC_Collect(0);
    EXPECT_EQ(s_disposeCalls, 2);
    EXPECT_EQ(w->m_target, o);
    GC_Collect(0);
    EXPECT_EQ(w->m_target, nullptr);
    EXPECT_EQ(s_disposeCalls, 2);
}

TEST_F(Finalisers, OnlyWhileTheGameRuns)
{
    CScriptObject* o = MakeDisposable();
    WeakRef* w = Watch(o);
    static constexpr GCFrameHooks stopped{
        .frameStart = nullptr, .frameRate = nullptr, .rateOverride = nullptr, .gameRunning = [] { return false; }};
    GC_SetFrameHooks(&stopped);
    GC_Collect(0);
    EXPECT_EQ(s_disposeCalls, 0);
    EXPECT_EQ(w->m_target, nullptr);
}

TEST_F(Finalisers, FullCollectionWithAFinaliserFreesNothingThenEverything)
{
    CScriptObject* plain = Make();
    WeakRef* wp = Watch(plain);
    CScriptObject* o = MakeDisposable();
    WeakRef* w = Watch(o);
    GC_CollectFull();
    EXPECT_EQ(s_disposeCalls, 1);
    EXPECT_EQ(wp->m_target, plain);
    EXPECT_EQ(w->m_target, o);
    GC_CollectFull();
    EXPECT_EQ(wp->m_target, nullptr);
    EXPECT_EQ(w->m_target, nullptr);
}

// ---------------------------------------------------------------------------
// Generations, the write barrier and the remembered sets.

TEST_F(GCTest, OlderGenerationsAreLeftAloneByYoungCollections)
{
    CScriptObject* old = Make(2);
    WeakRef* w = Watch(old);
    GC_Collect(0);
    GC_Collect(1);
    EXPECT_EQ(w->m_target, old);
    GC_Collect(2);
    EXPECT_EQ(w->m_target, nullptr);
}

TEST_F(GCTest, BarrierKeepsAYoungChildOfAnOldObjectAlive)
{
    CScriptObject* old = Make(3);
    Link(global, "old", old);
    CScriptObject* young = Make(0);
    CScriptObject* hidden = Make(0);
    CScriptObject* other = Make(3);             // an old object the barrier never saw a young store into
    Link(global, "other", other);
    Link(old, "child", young);                  // through the barrier
    RValue* raw = other->GetOrAddSlot(Variable_GetOrAddSlot("hidden"));
    raw->obj = hidden;                           // a store that skips the barrier
    raw->flags = 0;
    raw->kind = VALUE_OBJECT;
    WeakRef* wy = Watch(young);
    WeakRef* wh = Watch(hidden);

    // The old owner is remembered in the sets of generations 0 to 2, the child nowhere.
    EXPECT_FALSE(young->m_flags & OBJFLAG_REMEMBERED);
    EXPECT_LT(RootSet_Find(&g_GCGenerations[0].remembered, young), 0);
    for (int g : {0, 1, 2}) EXPECT_GE(RootSet_Find(&g_GCGenerations[g].remembered, old), 0) << g;
    EXPECT_LT(RootSet_Find(&g_GCGenerations[3].remembered, old), 0);
    EXPECT_TRUE(old->m_flags & OBJFLAG_OLD_OWNER);

    GC_Collect(0);
    EXPECT_EQ(wy->m_target, young);
    EXPECT_EQ(wh->m_target, nullptr);            // nothing told the collector about it
    GC_Collect(2);
    EXPECT_EQ(wy->m_target, young);              // the old owner is a root of generation 2 too

    raw->kind = VALUE_UNDEFINED;
    Unlink(old, "child");
    EXPECT_EQ(young->m_generation, 1);           // promoted by the generation-2 collection
    GC_Collect(2);                               // its remembered entry is no root of generation 2
    EXPECT_EQ(wy->m_target, nullptr);
    EXPECT_LT(RootSet_Find(&g_GCGenerations[0].remembered, young), 0);
    EXPECT_LT(RootSet_Find(&g_GCGenerations[1].remembered, young), 0);
}

TEST_F(GCTest, YoungSurvivorsArePromotedByTheirSecondCollectionAndOlderOnesKeepTheirGeneration)
{
    CScriptObject* old = Make(4);
    Link(global, "old", old);
    std::vector<CScriptObject*> young;
    for (int i = 0; i < 5; ++i) {
        young.push_back(Make(0));
        Link(global, ("y" + std::to_string(i)).c_str(), young.back());
    }
    CScriptObject* gen1 = Make(1);
    Link(global, "g1", gen1);
    CScriptObject* gen2 = Make(2);
    Link(global, "g2", gen2);
    CScriptObject* rem = Make(0);
    Link(old, "r", rem);
    for (int g : {0, 1, 2, 3}) EXPECT_GE(RootSet_Find(&g_GCGenerations[g].remembered, old), 0) << g;

    GC_Collect(0);
    for (CScriptObject* o : young) EXPECT_EQ(o->m_generation, 0);
    EXPECT_EQ(rem->m_generation, 0);
    EXPECT_GE(RootSet_Find(&g_GCGenerations[0].remembered, old), 0);   // rem is still young
    GC_Collect(2);
    for (CScriptObject* o : young) EXPECT_EQ(o->m_generation, 1);
    EXPECT_EQ(rem->m_generation, 1);
    EXPECT_EQ(gen1->m_generation, 1);
    EXPECT_EQ(gen2->m_generation, 2);
    // Held by an old owner only, the promoted object survives collections of
    // its own generation through the owner's entry in the older sets.
    WeakRef* w = Watch(rem);
    GC_Collect(0);
    GC_Collect(1);
    EXPECT_EQ(w->m_target, rem);
    EXPECT_GE(RootSet_Find(&g_GCGenerations[1].remembered, old), 0);
    GC_Collect(3);
    EXPECT_EQ(rem->m_generation, 1);
    EXPECT_EQ(gen1->m_generation, 1);
    EXPECT_EQ(gen2->m_generation, 2);
    EXPECT_EQ(old->m_generation, 4);
    // Dropped, it outlives young collections and dies in the next old one.
    Unlink(old, "r");
    GC_Collect(0);
    GC_Collect(0);
    EXPECT_EQ(w->m_target, rem);
    GC_Collect(1);
    EXPECT_EQ(w->m_target, nullptr);
}

// A young object whose only holder is an old owner, stored by each kind of
// store the runtime has: it survives young collections until it is promoted,
// and then dies in the first old collection after it is dropped. A young
// object dropped before its promotion dies in the next young collection.
TEST_F(GCTest, AYoungObjectHeldOnlyByAnOldOwnerSurvivesThroughEveryKindOfStore)
{
    const int slotA = Variable_GetOrAddSlot("kept");
    const int slotB = Variable_GetOrAddSlot("brief");
    auto asValue = [](CScriptObject* o) {
        RValue v = RValue_Undefined();
        v.obj = o;
        v.kind = VALUE_OBJECT;
        return v;
    };
    struct Store {
        const char* name;
        // Stores child into the owner (an old struct, or the old array in `arr`).
        std::function<void(CScriptObject* owner, RValue* arr, int slot, CScriptObject* child)> store;
        std::function<void(CScriptObject* owner, RValue* arr, int slot)> drop;
    };
    auto dropMember = [](CScriptObject* owner, RValue*, int slot) {
        RValue u = RValue_Undefined();
        owner->SetSlot(slot, &u);
    };
    const std::vector<Store> stores = {
        {"native slot store", [](CScriptObject* o, RValue*, int slot, CScriptObject* c) { o->SetSlotObject(slot, c, 0); },
         dropMember},
        {"member store by name",
         [&](CScriptObject* o, RValue*, int slot, CScriptObject* c) {
             RValue v = asValue(c);
             o->SetMember(Variable_GetName(slot), &v, 0);
         },
         dropMember},
        {"script variable store",
         [&](CScriptObject* o, RValue*, int slot, CScriptObject* c) {
             RValue v = asValue(c);
             ASSERT_TRUE(VariableAccess_SetVariable(o, slot, ARRAY_INDEX_NONE, &v));
         },
         dropMember},
        {"copy under an owner pushed without its slot",
         [&](CScriptObject* o, RValue*, int slot, CScriptObject* c) {
             RValue v = asValue(c);
             OwnerStack_Push(o);
             ValueCopy(o->GetOrAddSlot(slot), &v);
             OwnerStack_Pop();
         },
         dropMember},
        {"array element store",
         [&](CScriptObject*, RValue* arr, int slot, CScriptObject* c) {
             RValue v = asValue(c);
             RValue_ArraySet(arr, &v, nullptr, slot == slotA ? 0 : 1);
         },
         [](CScriptObject*, RValue* arr, int slot) {
             RValue u = RValue_Undefined();
             RValue_ArraySet(arr, &u, nullptr, slot == Variable_GetOrAddSlot("kept") ? 0 : 1);
         }},
    };
    for (const Store& s : stores) {
        SCOPED_TRACE(s.name);
        g_GC.allocGeneration = 3;
        CScriptObject* owner = Struct_New();
        RValue arr;
        arr.flags = 0;
        RValue_InitArray(&arr);
        g_GC.allocGeneration = 0;
        Link(global, "owner", owner);
        global->SetMember("arr", &arr, 0);
        ASSERT_EQ(arr.arr->holder->m_generation, 3);
        CScriptObject* kept = Make();
        CScriptObject* brief = Make();
        WeakRef* wk = Watch(kept);
        WeakRef* wb = Watch(brief);
        s.store(owner, &arr, slotA, kept);
        s.store(owner, &arr, slotB, brief);
        GC_Collect(0);
        EXPECT_EQ(wk->m_target, kept);
        EXPECT_EQ(wb->m_target, brief);
        s.drop(owner, &arr, slotB);
        GC_Collect(0);
        EXPECT_EQ(wb->m_target, nullptr);       // dropped while young: gone with the next young collection
        EXPECT_EQ(wk->m_target, kept);
        EXPECT_EQ(kept->m_generation, 1);
        for (int i = 0; i < 3; ++i) {
            GC_Collect(0);
            EXPECT_EQ(wk->m_target, kept) << i;
        }
        s.drop(owner, &arr, slotA);
        GC_Collect(0);
        EXPECT_EQ(wk->m_target, kept);          // old now: young collections leave it alone
        GC_Collect(3);
        EXPECT_EQ(wk->m_target, nullptr);
        ValueRelease(&arr);
        Unlink(global, "owner");
        Unlink(global, "arr");
        GC_Collect(4);
    }
}

TEST_F(GCTest, AnOlderCollectionScansARememberedOwnerWholeThoughItKeepsARecordOfYoungSlots)
{
    CScriptObject* owner = Make(3);
    Link(global, "owner", owner);
    CScriptObject* middle = Make(1);
    CScriptObject* young = Make(0);
    Link(owner, "middle", middle);              // the owner joins the sets of generations 1 and 2
    Link(owner, "young", young);                // and the young set, with a record of this slot
    WeakRef* wm = Watch(middle);
    WeakRef* wy = Watch(young);
    for (int g : {0, 1, 2}) {
        GC_Collect(g);
        EXPECT_EQ(wm->m_target, middle) << g;
        EXPECT_EQ(wy->m_target, young) << g;
    }
}

TEST_F(GCTest, CompactionMovesSurvivorsDownAndKeepsThemReachable)
{
    std::vector<CScriptObject*> keep;
    for (int i = 0; i < 300; ++i) {
        CScriptObject* o = Make();
        if (i % 10 == 0) {
            keep.push_back(o);
            Link(global, ("k" + std::to_string(i)).c_str(), o);
        }
    }
    GC_Collect(2);
    int32_t highest = 0;
    for (CScriptObject* o : keep) {
        ASSERT_GE(o->m_tableIndex, 0);
        EXPECT_EQ(g_GCObjects.objects[o->m_tableIndex], o);
        highest = std::max(highest, o->m_tableIndex);
    }
    EXPECT_LT(highest, 80);                        // 30 survivors were packed at the bottom
    for (int32_t i = 0; i < g_GCObjects.capacity; ++i) {
        if (g_GCObjects.objects[i]) {
            EXPECT_EQ(g_GCObjects.objects[i]->m_tableIndex, i);
        }
    }
    GC_Collect(0);
    for (CScriptObject* o : keep) EXPECT_EQ(g_GCObjects.objects[o->m_tableIndex], o);
}

// ---------------------------------------------------------------------------
// Incremental marking.

TEST_F(GCTest, IncrementalMarkingWithBarrierKeepsAnObjectMovedBehindTheWavefront)
{
    // A long chain so that marking needs several steps with no budget.
    std::vector<CScriptObject*> chain;
    CScriptObject* head = Make();
    Link(global, "head", head);
    chain.push_back(head);
    for (int i = 0; i < 20000; ++i) {
        CScriptObject* o = Make();
        Link(chain.back(), "next", o);
        chain.push_back(o);
    }
    CScriptObject* tail = chain.back();
    WeakRef* w = Watch(tail);
    WeakRef* w5 = Watch(chain[5]);
    g_GC.targetFrameTime = 0;
    GC_Collect(-1);
    ASSERT_EQ(GC_GetStatus().state, GCSTATE_MARKING);
    EXPECT_NE(tail->m_markEpoch, g_GC.epoch);
    EXPECT_EQ(global->m_markEpoch, g_GC.epoch);     // already black
    // The mutator moves the white tail under the black global object and cuts the chain.
    Link(global, "tail", tail);
    Unlink(chain[chain.size() - 2], "next");
    Unlink(global, "head");
    CScriptObject* fresh = Make();                 // made during the collection: live for it
    WeakRef* wf = Watch(fresh);
    FinishIncremental();
    EXPECT_EQ(w->m_target, tail);
    EXPECT_EQ(wf->m_target, fresh);
    // The rest of the chain was reachable when marking started: it floats to the next collection.
    g_GC.targetFrameTime = 100000;
    GC_Collect(0);
    EXPECT_EQ(w->m_target, tail);
    EXPECT_EQ(w5->m_target, nullptr);
}

TEST_F(GCTest, ReleasingAQueuedObjectTakesItOffTheGreyStack)
{
    std::vector<CScriptObject*> many;
    for (int i = 0; i < 5000; ++i) {
        many.push_back(Make());
        Link(global, ("m" + std::to_string(i)).c_str(), many.back());
    }
    g_GC.targetFrameTime = 0;
    GC_Collect(-1);
    ASSERT_EQ(GC_GetStatus().state, GCSTATE_MARKING);
    // Every object still waiting to be marked, including those the marking
    // had taken up but not reached when its slice ended.
    int released = 0;
    for (size_t i = 0; i < many.size(); ++i) {
        CScriptObject* o = many[i];
        if (!(o->m_flags & OBJFLAG_GREY)) continue;
        Unlink(global, ("m" + std::to_string(i)).c_str());
        o->Release(false);   // code that frees an object itself (the locals of a call)
        ++released;
    }
    EXPECT_GE(released, 10);
    FinishIncremental();   // must not touch the released objects (ASan)
    EXPECT_EQ(GC_GetStatus().state, GCSTATE_IDLE);
}

// ---------------------------------------------------------------------------
// Scheduling.

TEST_F(GCTest, DisabledCollectorStillAnswersARequest)
{
    CScriptObject* o = Make();
    WeakRef* w = Watch(o);
    g_GC.enabled = false;
    GC_Collect(-1);
    EXPECT_FALSE(GC_GetStatus().collectedThisFrame);
    EXPECT_EQ(w->m_target, o);
    GC_RequestCollect();
    GC_Collect(-1);
    EXPECT_TRUE(GC_GetStatus().collectedThisFrame);
    EXPECT_EQ(GC_GetStatus().lastCollectedGeneration, 3);
    EXPECT_EQ(w->m_target, nullptr);
}

TEST_F(GCTest, DroppingAnOldStructRaisesTheNextCollection)
{
    CScriptObject* old = Make(2);
    Link(global, "old", old);
    GC_Collect(0);
    Unlink(global, "old");
    EXPECT_EQ(g_GC.droppedGeneration, 2);
    GC_Collect(-1);
    EXPECT_EQ(GC_GetStatus().collectedGeneration, 3);
    EXPECT_EQ(g_GC.droppedGeneration, -1);
}

TEST_F(GCTest, NegativeTargetIsAMagnitudeStretchedUnderARateOverride)
{
    static int64_t frameStart = 0;
    GCFrameHooks hooks = kRunningGame;
    hooks.frameStart = [] { return frameStart; };
    hooks.frameRate = [] { return 30.0; };
    hooks.rateOverride = [] { return true; };
    // Enough work that a 1000 µs budget cannot finish marking it but a whole
    // frame's rest can: the collection finishes in one step.
    for (int i = 0; i < 2000; ++i) Link(global, ("x" + std::to_string(i)).c_str(), Make());
    g_GC.targetFrameTime = -1000;
    frameStart = Timing_Now();
    GC_SetFrameHooks(&hooks);
    GC_Collect(-1);
    GC_SetFrameHooks(&kRunningGame);
    EXPECT_EQ(GC_GetStatus().state, GCSTATE_IDLE);
}

TEST_F(GCTest, BuiltinsReadAndWriteTheSettings)
{
    GC_InitFunctions();
    int index = -1;
    auto call = [&](const char* name, std::vector<RValue> args) {
        EXPECT_TRUE(Function_FindIndex(name, &index)) << name;
        RValue r = RValue_Undefined();
        g_Functions[index].handler(r, nullptr, nullptr, (int)args.size(), args.data());
        return r;
    };
    call("gc_enable", {RValue_Bool(false)});
    EXPECT_FALSE(g_GC.enabled);
    EXPECT_EQ(call("gc_is_enabled", {}).real, 0.0);
    call("gc_enable", {RValue_Bool(true)});
    call("gc_target_frame_time", {RValue_Number(-250)});
    RValue t = call("gc_get_target_frame_time", {});
    EXPECT_EQ(t.Kind(), VALUE_INT64);
    EXPECT_EQ(t.i64, -250);
    for (int i = 0; i < 3; ++i) Make();
    call("gc_collect", {});
    GC_Collect(-1);
    RValue stats = call("gc_get_stats", {});
    ASSERT_EQ(stats.Kind(), VALUE_OBJECT);
    RValue* collected = stats.obj->FindMember("objects_collected");
    ASSERT_NE(collected, nullptr);
    EXPECT_GE(collected->real, 3.0);
    EXPECT_EQ(stats.obj->FindMember("generation_collected")->real, 3.0);
    EXPECT_EQ(stats.obj->FindMember("num_generations")->real, 5.0);
}

TEST_F(GCTest, StatsCountEveryGenerationAndAreZeroBeforeACollection)
{
    GC_InitFunctions();
    int index = -1;
    ASSERT_TRUE(Function_FindIndex("gc_get_target_frame_time", &index));
    EXPECT_EQ(g_Functions[index].argc, 1);
    ASSERT_TRUE(Function_FindIndex("gc_get_stats", &index));
    int32_t liveAtReturn = 0;
    auto stats = [&] {
        RValue r = RValue_Undefined();
        g_Functions[index].handler(r, nullptr, nullptr, 0, nullptr);
        liveAtReturn = g_GCObjects.live;
        GCRoots_Add(r.obj);   // kept while the test reads it
        return r;
    };
    auto member = [](const RValue& s, const char* name) {
        const RValue* m = s.obj->FindMember(name);
        EXPECT_NE(m, nullptr) << name;
        return m ? m->real : -1;
    };
    auto sum = [](const RValue& s) {
        const RValue* a = s.obj->FindMember("num_objects_in_generation");
        EXPECT_TRUE(a && a->Kind() == VALUE_ARRAY && a->arr && a->arr->length == 5);
        double n = 0;
        for (int i = 0; a && a->arr && i < a->arr->length; ++i) n += a->arr->elements[i].real;
        return n;
    };
    for (int i = 0; i < 7; ++i) Make();
    ASSERT_EQ(GC_GetStatus().collectionCount, 0);
    RValue before = stats();
    for (const char* zero : {"objects_touched", "objects_collected", "traversal_time"}) EXPECT_EQ(member(before, zero), 0.0) << zero;
    EXPECT_EQ(member(before, "num_generations"), 5.0);
    // Every object of the table counts, the struct and its array included.
    EXPECT_EQ(sum(before), double(liveAtReturn));
    GC_Collect(3);
    RValue after = stats();
    EXPECT_EQ(member(after, "generation_collected"), 3.0);
    EXPECT_GT(member(after, "objects_touched"), 0.0);
    EXPECT_EQ(sum(after), double(liveAtReturn));
}

} // namespace
} // namespace g_c_test
