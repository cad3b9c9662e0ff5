// The free thread: dead objects freed on their own thread, deferred strings
// and arrays released by the merge on the main thread, reuse of objects and
// cells, waits of the full collection and of the shutdown, pacing.
#include "GCFixture.h"
#include <atomic>
#include <set>
#include <thread>

namespace free_thread_test {
namespace {

std::atomic<int> s_threadFrees{0};
std::atomic<int> s_mainFrees{0};
std::atomic<bool> s_freedOffMain{false};
std::thread::id s_mainId;

// A collected object that reports where it is freed.
class Probe : public CScriptObject {
public:
    void ThreadFree(bool keepSmallMap, GCFreeBatch* batch) override
    {
        if (std::this_thread::get_id() != s_mainId && FreeThread_IsCurrentThread()) s_freedOffMain = true;
        ++s_threadFrees;
        FreeVariables(keepSmallMap, batch);
        delete this;
    }
    void Free(bool keepSmallMap) override
    {
        ++s_mainFrees;
        CScriptObject::Free(keepSmallMap);
        delete this;
    }
};

Probe* MakeProbe()
{
    auto* p = new Probe();
    p->InitAllocated(0, VALUE_UNSET, OBJKIND_NATIVE);
    return p;
}

struct FreeThread : GCTest {
    void SetUp() override
    {
        GCTest::SetUp();
        g_GC.freeThreadRequested = true;
        g_GC.targetFrameTime = 1000000;   // one step finishes a collection
        s_threadFrees = 0;
        s_mainFrees = 0;
        s_freedOffMain = false;
        s_mainId = std::this_thread::get_id();
    }
    // A per-frame collection of generation 0 that finishes in this call.
    static void FrameCollect()
    {
        GC_Collect(-1);
        ASSERT_EQ(GC_GetStatus().state, GCSTATE_IDLE);
    }
};

TEST_F(FreeThread, DeadObjectsAreFreedOnTheFreeThread)
{
    for (int i = 0; i < 200; ++i) MakeProbe();
    const int32_t before = FreeThread_DoneBatches();
    FrameCollect();
    EXPECT_TRUE(GC_GetStatus().freeThreadActive);
    FreeThread_Wait();
    EXPECT_EQ(FreeThread_DoneBatches(), before + 1);
    EXPECT_EQ(s_threadFrees.load(), 200);
    EXPECT_EQ(s_mainFrees.load(), 0);
    EXPECT_TRUE(s_freedOffMain.load());
    EXPECT_GE(FreeThread_ObjectsFreed(), 200);
}

TEST_F(FreeThread, StringsWaitForTheMergeAndStructsAreReused)
{
    CScriptObject* dead = Make();
    dead->SetMemberString("name", "kept elsewhere too");
    ScriptString* text = dead->FindMember("name")->str;
    ++text->refCount;                               // a second holder of the text
    dead->SetMemberReal("n", 1.0);
    FrameCollect();
    FreeThread_Wait();
    EXPECT_EQ(text->refCount, 2);                   // not released on the free thread
    const int64_t cellsBefore = RValuePool_MainFreeCount();
    GC_MergeFreeLists();
    EXPECT_EQ(text->refCount, 1);
    EXPECT_EQ(RValuePool_MainFreeCount(), cellsBefore + 2);   // both member cells came back
    EXPECT_EQ(Object_FreeListHead(OBJKIND_STRUCT), dead);     // ready for reuse
    CScriptObject* again = Struct_New();
    EXPECT_EQ(again, dead);
    EXPECT_EQ(again->m_members, nullptr);
    EXPECT_GE(again->m_tableIndex, 0);
    StringRelease(text);
}

TEST_F(FreeThread, ArrayElementsOutliveTheBatchThatFreedTheirHolder)
{
    RValue arr;
    arr.flags = 0;
    RValue_InitArray(&arr);
    RValue s;
    s.flags = 0;
    RValue_InitString(&s, "element");
    ScriptString* text = s.str;
    ++text->refCount;
    Array_Push(arr.arr, &s);
    RValue inner;
    inner.flags = 0;
    RValue_InitArray(&inner);
    ScriptArray* innerArray = inner.arr;
    Array_Push(arr.arr, &inner);                    // an array element: its count drops at the merge
    global->SetMember("inner", &inner, 0);          // the inner array itself stays alive
    const int32_t innerCount = innerArray->refCount;
    ValueRelease(&inner);
    ValueRelease(&s);
    ValueRelease(&arr);                             // the outer array is garbage now
    FrameCollect();
    FreeThread_Wait();
    EXPECT_EQ(text->refCount, 2);
    GC_MergeFreeLists();
    EXPECT_EQ(text->refCount, 1);
    EXPECT_EQ(innerArray->refCount, innerCount - 2);
    // The next batch deletes the holder and its element block.
    MakeProbe();
    FrameCollect();
    FreeThread_Wait();
    GC_MergeFreeLists();
    StringRelease(text);
}

TEST_F(FreeThread, DisabledByTheGameOptionsFreesOnTheMainThread)
{
    g_GC.freeThreadRequested = false;
    GC_Collect(0);                                  // the mode changes between collections
    for (int i = 0; i < 50; ++i) MakeProbe();
    const int32_t before = FreeThread_DoneBatches();
    FrameCollect();
    EXPECT_FALSE(GC_GetStatus().freeThreadActive);
    EXPECT_EQ(s_mainFrees.load(), 50);
    EXPECT_EQ(s_threadFrees.load(), 0);
    EXPECT_EQ(FreeThread_DoneBatches(), before);
}

TEST_F(FreeThread, FullCollectionFreesEveryGenerationAndWaitsForTheBatch)
{
    CScriptObject* first = Make();
    first->SetMemberString("s", "first");
    ScriptString* text = first->FindMember("s")->str;
    ++text->refCount;
    FrameCollect();                                 // a batch is on its way
    CScriptObject* oldest = Make(4);
    WeakRef* w = Watch(oldest);
    GC_CollectFull();
    EXPECT_FALSE(FreeThread_Pending());
    EXPECT_EQ(text->refCount, 1);                   // merged before it returned
    EXPECT_EQ(w->m_target, nullptr);
    StringRelease(text);
}

TEST_F(FreeThread, AnIncrementalSweepWaitsForTheBatchBeforeFreeingAgain)
{
    for (int i = 0; i < 20000; ++i) MakeProbe();
    FrameCollect();
    for (int i = 0; i < 10; ++i) MakeProbe();
    // Whether or not the thread is still busy, no object is freed twice and
    // every one is freed once, in a later step at the latest.
    for (int frame = 0; frame < 1000 && s_threadFrees.load() < 20010; ++frame) {
        GC_Collect(-1);
        FreeThread_Wait();
    }
    EXPECT_EQ(s_threadFrees.load(), 20010);
}

TEST_F(FreeThread, PacesToTheFrameRateWithinFortyMilliseconds)
{
    struct Case { double rate; int64_t elapsed; bool pending; int64_t deadline; };
    for (Case c : {Case{1, 0, false, 40000}, Case{0.5, 0, false, 40000}, Case{60, 5000, true, 5000},
                   Case{60, 50000, true, 16666}, Case{60, 5000, false, 16666}, Case{120, 0, false, 8333}})
        EXPECT_EQ(FreeThread_Deadline(c.rate, c.elapsed, c.pending), c.deadline) << c.rate << " " << c.elapsed;
}

// Off the main thread: the thread-safety error, and the registration and the
// barrier's remembered-set update run under the collector lock (TSan checks).
TEST_F(FreeThread, RegistrationAndBarrierOffTheMainThreadAreLocked)
{
    const bool asserting = g_ScriptState.gcAssertMainThread;
    g_ScriptState.gcAssertMainThread = false;
    constexpr int kEach = 500;
    std::vector<CScriptObject*> mainObjects, workerObjects;
    // Young children of many old owners: each barrier inserts its owner into
    // the remembered sets of generations 0 to 2.
    CScriptObject* mainOld = Make(0);
    CScriptObject* workerOld = Make(0);
    Link(global, "a", mainOld);
    Link(global, "b", workerOld);
    testing::internal::CaptureStdout();
    std::thread worker([&] {
        for (int i = 0; i < kEach; ++i) {
            auto* o = new CScriptObject();
            o->InitAllocated(0, VALUE_UNSET, OBJKIND_NATIVE);
            o->m_generation = 3;                  // an old owner of its own, so every barrier inserts
            workerObjects.push_back(o);
            GC_WriteBarrier(o, workerOld);
        }
    });
    for (int i = 0; i < kEach; ++i) {
        auto* o = new CScriptObject();
        o->InitAllocated(0, VALUE_UNSET, OBJKIND_NATIVE);
        o->m_generation = 3;
        mainObjects.push_back(o);
        GC_WriteBarrier(o, mainOld);
    }
    worker.join();
    std::string out = testing::internal::GetCapturedStdout();
    g_ScriptState.gcAssertMainThread = asserting;
    EXPECT_NE(out.find("THREAD SAFETY ERROR"), std::string::npos);
    std::set<int32_t> indices;
    for (auto* v : {&mainObjects, &workerObjects})
        for (CScriptObject* o : *v) {
            EXPECT_EQ(g_GCObjects.objects[o->m_tableIndex], o);
            indices.insert(o->m_tableIndex);
            for (int g = 0; g < 3; ++g) EXPECT_GE(RootSet_Find(&g_GCGenerations[g].remembered, o), 0) << g;
        }
    EXPECT_EQ(indices.size(), 2u * kEach);
}

} // namespace
} // namespace free_thread_test
