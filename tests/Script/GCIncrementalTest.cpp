// The collector spread over many calls: the write barrier while marking is in
// progress, allocation and weak references while the dead are being found and
// freed, finalisers across incremental collections, the changed slots of
// remembered owners, and compaction in slices.
#include "GCFixture.h"
#include "Files/Script/VariableAccess.h"
#include <algorithm>
#include <string>
#include <vector>

namespace {

// A collector with almost no budget: every call does a few dozen units of
// work, so that a collection of a few thousand objects spans many calls.
struct Incremental : GCTest {
    void SetUp() override
    {
        GCTest::SetUp();
        g_GC.targetFrameTime = 0;
    }
    static int32_t State() { return GC_GetStatus().state; }
    // Runs per-frame calls until the collection reaches `state` (or ends).
    static bool StepUntil(int32_t state, int limit = 200000)
    {
        for (int i = 0; i < limit; ++i) {
            if (State() == state) return true;
            GC_Collect(-1);
            if (State() == GCSTATE_IDLE) return state == GCSTATE_IDLE;
        }
        return false;
    }
    // `n` members of global that hold young structs, which die when `drop`.
    std::vector<CScriptObject*> Fill(int n, const char* prefix = "f")
    {
        std::vector<CScriptObject*> v;
        for (int i = 0; i < n; ++i) {
            v.push_back(Make());
            Link(global, (prefix + std::to_string(i)).c_str(), v.back());
        }
        return v;
    }
    // Runs per-frame calls until the marking in progress has promoted a
    // third of `objects` (and not all of them).
    static bool StepUntilPartlyPromoted(const std::vector<CScriptObject*>& objects)
    {
        auto promoted = [&] {
            size_t n = 0;
            for (CScriptObject* o : objects) n += o->m_generation == 1;
            return n;
        };
        for (int calls = 0; promoted() < objects.size() / 3 && calls < 100000; ++calls) GC_Collect(-1);
        return State() == GCSTATE_MARKING && promoted() >= objects.size() / 3 && promoted() < objects.size();
    }
    // A young chain of n + 1 structs under global "chain": marking it takes
    // many calls. Returns its last link.
    CScriptObject* Chain(int n)
    {
        CScriptObject* tail = Make();
        Link(global, "chain", tail);
        for (int i = 0; i < n; ++i) {
            CScriptObject* o = Make();
            Link(tail, "next", o);
            tail = o;
        }
        return tail;
    }
    void Drop(int n, const char* prefix = "f")
    {
        for (int i = 0; i < n; ++i) Unlink(global, (prefix + std::to_string(i)).c_str());
    }
};

TEST_F(Incremental, ACollectionPassesThroughEveryPhaseInSeveralCalls)
{
    Fill(4000);
    Drop(3000);
    std::vector<int32_t> seen;
    int calls = 0;
    do {
        GC_Collect(-1);
        ++calls;
        if (seen.empty() || seen.back() != State()) seen.push_back(State());
    } while (State() != GCSTATE_IDLE && calls < 100000);
    EXPECT_GT(calls, 10);
    const std::vector<int32_t> want = {GCSTATE_MARKING, GCSTATE_SWEEPING, GCSTATE_FREEING, GCSTATE_COMPACTING,
                                       GCSTATE_IDLE};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(g_GCGenerations[GC_GetStatus().lastCollectedGeneration].freed, 3000);
}

TEST_F(Incremental, AWhiteObjectStoredIntoAScannedRememberedOwnerSurvives)
{
    // An old owner remembered through one changed slot, and a long young chain
    // so that marking takes many calls.
    CScriptObject* owner = Make(2);
    Link(global, "owner", owner);
    CScriptObject* first = Make();
    owner->SetMemberObject("a", first, 0);
    CScriptObject* tail = Chain(5000);
    WeakRef* wt = Watch(tail);
    WeakRef* wf = Watch(first);
    GC_Collect(-1);
    ASSERT_EQ(State(), GCSTATE_MARKING);
    // The owner's changed slot has been scanned (first is marked); the tail is
    // still white. The mutator moves it under the owner and cuts the chain.
    for (int i = 0; i < 1000 && first->m_markEpoch != g_GC.epoch; ++i) GC_Collect(-1);
    ASSERT_EQ(State(), GCSTATE_MARKING);
    ASSERT_EQ(first->m_markEpoch, g_GC.epoch);
    ASSERT_NE(tail->m_markEpoch, g_GC.epoch);
    owner->SetMemberObject("b", tail, 0);
    Unlink(global, "chain");
    FinishIncremental();
    EXPECT_EQ(wt->m_target, tail);
    EXPECT_EQ(wf->m_target, first);
    // The next young collections still find both through the owner's slots.
    for (int i = 0; i < 3; ++i) {
        GC_Collect(0);
        EXPECT_EQ(wt->m_target, tail);
        EXPECT_EQ(wf->m_target, first);
    }
    // Promoted by now; dropped from the owner, it outlives young collections
    // and dies in the next old one.
    EXPECT_EQ(tail->m_generation, 1);
    Unlink(owner, "b");
    GC_Collect(0);
    EXPECT_EQ(wt->m_target, tail);
    GC_Collect(1);
    EXPECT_EQ(wt->m_target, nullptr);
    EXPECT_EQ(wf->m_target, first);
}

TEST_F(Incremental, ObjectsMadeWhileTheDeadAreFoundOrFreedSurvive)
{
    const int n = 3000;
    Fill(n);
    Drop(n);                                  // all of them die
    ASSERT_TRUE(StepUntil(GCSTATE_SWEEPING));
    CScriptObject* duringSweep = Make();      // referenced by nothing
    CScriptObject* keptSweep = Make();
    Link(global, "keptSweep", keptSweep);
    WeakRef* ws = Watch(duringSweep);
    WeakRef* wk = Watch(keptSweep);
    ASSERT_TRUE(StepUntil(GCSTATE_FREEING));
    GC_Collect(-1);
    ASSERT_EQ(State(), GCSTATE_FREEING);
    // Slots freed so far are taken again by new objects.
    std::vector<WeakRef*> during;
    for (int i = 0; i < 200; ++i) {
        CScriptObject* o = Make();
        Link(global, ("freeing" + std::to_string(i)).c_str(), o);
        during.push_back(Watch(o));
    }
    FinishIncremental();
    EXPECT_EQ(g_GCGenerations[GC_GetStatus().lastCollectedGeneration].freed, n);
    EXPECT_EQ(ws->m_target, duringSweep);     // made during the collection: live for it
    EXPECT_EQ(wk->m_target, keptSweep);
    for (WeakRef* w : during) ASSERT_NE(w->m_target, nullptr);
    // The next collection frees the unreferenced one and keeps the rest.
    GC_Collect(0);
    EXPECT_EQ(ws->m_target, nullptr);
    EXPECT_EQ(wk->m_target, keptSweep);
    for (WeakRef* w : during) ASSERT_NE(w->m_target, nullptr);
}

TEST_F(Incremental, AWeakReferenceReadsADoomedTargetAsGoneBeforeItIsFreed)
{
    Fill(3000);
    CScriptObject* target = Make();
    WeakRef* w = Watch(target);
    Drop(3000);
    ASSERT_TRUE(StepUntil(GCSTATE_SWEEPING));
    // Found dead but not freed yet: reading "ref" must not hand it back to
    // the script (it would be freed under it).
    RValue got = RValue_Number(1);
    WeakRef_GetRef(got, (CInstance*)w, nullptr, 0, nullptr);
    EXPECT_EQ(got.Kind(), VALUE_UNDEFINED);
    EXPECT_FALSE(WeakRef_Alive(w));
    FinishIncremental();
    EXPECT_EQ(w->m_target, nullptr);
    // A live target reads as itself in every phase.
    CScriptObject* live = Make();
    Link(global, "live", live);
    WeakRef* wl = Watch(live);
    Fill(3000, "g");
    Drop(3000, "g");
    for (int32_t phase : {GCSTATE_MARKING, GCSTATE_SWEEPING, GCSTATE_FREEING}) {
        ASSERT_TRUE(StepUntil(phase));
        RValue r = RValue_Undefined();
        WeakRef_GetRef(r, (CInstance*)wl, nullptr, 0, nullptr);
        EXPECT_EQ(r.Kind(), VALUE_OBJECT) << phase;
        EXPECT_EQ(r.obj, live) << phase;
    }
    FinishIncremental();
    EXPECT_EQ(wl->m_target, live);
}

int s_finalised = 0;
void F_CountDispose(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Undefined();
    ++s_finalised;
}

TEST_F(Incremental, FinalisersRunOnceAcrossIncrementalCollections)
{
    s_finalised = 0;
    CScriptObject* o = Make();
    o->SetMemberObject("@@Dispose@@", Function_CreateNative(F_CountDispose, 0), 0);
    WeakRef* w = Watch(o);
    Fill(2000);
    Drop(2000);
    for (int i = 0; i < 200000 && w->m_target; ++i) GC_Collect(-1);
    EXPECT_EQ(s_finalised, 1);
    EXPECT_EQ(w->m_target, nullptr);          // freed by a later incremental collection
}

TEST_F(Incremental, OwnersPromotedWhileMarkingRememberAYoungChildStoredMeanwhile)
{
    // Young owners that have survived one collection: the next one promotes
    // each as its marking reaches it, over many calls.
    std::vector<CScriptObject*> owners = Fill(3000, "o");
    GC_Collect(0);
    for (CScriptObject* o : owners) ASSERT_EQ(o->m_generation, 0);
    ASSERT_TRUE(StepUntilPartlyPromoted(owners));
    // Owners already promoted and owners still to be reached receive young
    // children, and lose their path from the global object.
    std::vector<WeakRef*> kids;
    int before = 0, after = 0;
    for (size_t i = 0; i < owners.size() && (before < 3 || after < 3); ++i) {
        int& n = owners[i]->m_generation == 1 ? before : after;
        if (n >= 3) continue;
        ++n;
        CScriptObject* kid = Make();
        owners[i]->SetMemberObject("kid", kid, 0);
        kids.push_back(Watch(kid));
    }
    ASSERT_EQ(kids.size(), 6u);
    FinishIncremental();
    for (CScriptObject* o : owners) ASSERT_EQ(o->m_generation, 1);
    // Young collections must find the children through the owners.
    for (int round = 0; round < 3; ++round) {
        GC_Collect(0);
        for (WeakRef* w : kids) ASSERT_NE(w->m_target, nullptr) << round;
    }
    for (WeakRef* w : kids) EXPECT_EQ(w->m_target->m_generation, 1);
}

TEST_F(Incremental, ACollectionGivingWayToARequestKeepsWhatItsPromotedObjectsHold)
{
    // Owners and their children have all survived one collection: the next
    // one promotes each as its marking reaches it.
    std::vector<CScriptObject*> owners = Fill(3000, "o");
    std::vector<WeakRef*> kids;
    for (CScriptObject* o : owners) {
        CScriptObject* kid = Make();
        Link(o, "kid", kid);
        kids.push_back(Watch(kid));
    }
    GC_Collect(0);
    ASSERT_TRUE(StepUntilPartlyPromoted(owners));
    GC_Collect(0);   // a request: the collection in progress gives way
    for (int round = 0; round < 2; ++round) {
        GC_Collect(0);
        for (WeakRef* w : kids) ASSERT_NE(w->m_target, nullptr) << round;
    }
}

TEST_F(Incremental, ARememberedOwnerIsRescannedOnlyInItsChangedSlots)
{
    // An old owner with many members, of which one receives a young object.
    CScriptObject* owner = Make(3);
    Link(global, "owner", owner);
    for (int i = 0; i < 500; ++i) owner->SetMemberReal(("n" + std::to_string(i)).c_str(), i);
    CScriptObject* kid = Make();
    owner->SetMemberObject("kid", kid, 0);
    WeakRef* w = Watch(kid);
    g_GC.targetFrameTime = 100000;
    GC_Collect(0);
    EXPECT_EQ(w->m_target, kid);
    // The owner itself was not marked as a whole (only its changed slot was read).
    EXPECT_NE(owner->m_markEpoch, g_GC.epoch);
    EXPECT_TRUE(owner->m_flags & OBJFLAG_OLD_OWNER);
    // Once the slot no longer holds anything young, the owner leaves the
    // young set (it stays in the older ones, whose collections scan it whole).
    owner->SetMemberReal("kid", 1);
    GC_Collect(0);
    EXPECT_EQ(w->m_target, nullptr);
    EXPECT_LT(RootSet_Find(&g_GCGenerations[0].remembered, owner), 0);
    // A script's member store (the pop instruction's path) and a copy by
    // member name both name their slot: only that slot is rescanned.
    CScriptObject* stored = Make();
    CScriptObject* copied = Make();
    RValue v = RValue_Undefined();
    v.obj = stored;
    v.kind = VALUE_OBJECT;
    ASSERT_TRUE(VariableAccess_SetVariable(owner, Variable_GetOrAddSlot("stored"), ARRAY_INDEX_NONE, &v));
    v.obj = copied;
    owner->SetMember("copied", &v, 0);
    WeakRef* ws = Watch(stored);
    WeakRef* wc = Watch(copied);
    GC_Collect(0);
    EXPECT_EQ(ws->m_target, stored);
    EXPECT_EQ(wc->m_target, copied);
    EXPECT_NE(owner->m_markEpoch, g_GC.epoch);
    // A store whose slot is unknown (a copy under an owner pushed without
    // one) rescans the whole owner.
    CScriptObject* other = Make();
    v.obj = other;
    OwnerStack_Push(owner);
    ValueCopy(owner->GetOrAddSlot(Variable_GetOrAddSlot("other")), &v);
    OwnerStack_Pop();
    WeakRef* wo = Watch(other);
    GC_Collect(0);
    EXPECT_EQ(wo->m_target, other);
    EXPECT_EQ(owner->m_markEpoch, g_GC.epoch);
}

TEST_F(Incremental, TheRememberedScanSkipsReleasedOwnersAndKeepsTheOthersRemembered)
{
    // Old owners, each holding a young child: in the young set with a record
    // of that slot, and in generation 1's set.
    const int n = 3000;
    std::vector<CScriptObject*> owners;
    std::vector<WeakRef*> kids;
    for (int i = 0; i < n; ++i) {
        owners.push_back(Make(2));
        Link(global, ("o" + std::to_string(i)).c_str(), owners.back());
        CScriptObject* kid = Make();
        Link(owners.back(), "kid", kid);
        kids.push_back(Watch(kid));
    }
    GC_Collect(-1);
    ASSERT_EQ(State(), GCSTATE_MARKING);
    // Owners the scan has not reached yet (their child is still white) are
    // released by code that frees them itself.
    std::vector<size_t> released;
    for (size_t i = 0; i < owners.size() && released.size() < 10; ++i) {
        const CScriptObject* kid = kids[i]->m_target;
        if (kid->m_markEpoch == g_GC.epoch || (kid->m_flags & OBJFLAG_GREY)) continue;
        Unlink(global, ("o" + std::to_string(i)).c_str());
        owners[i]->Release(false);
        released.push_back(i);
    }
    ASSERT_EQ(released.size(), 10u);
    FinishIncremental();
    for (size_t i : released) {
        EXPECT_NE(owners[i]->m_markEpoch, g_GC.epoch) << "a released owner was scanned";
        EXPECT_EQ(kids[i]->m_target, nullptr);
    }
    int kept = 0;
    for (WeakRef* w : kids) kept += w->m_target != nullptr;
    EXPECT_EQ(kept, n - 10);
    // An older collection leaves the owners it scanned in its set for the next.
    for (int round = 0; round < 2; ++round) {
        GC_Collect(1);
        GC_Collect(-1);
        FinishIncremental();
        for (size_t i = 0; i < owners.size(); i += 500)
            if (std::find(released.begin(), released.end(), i) == released.end())
                EXPECT_GE(RootSet_Find(&g_GCGenerations[1].remembered, owners[i]), 0) << i;
    }
    kept = 0;
    for (WeakRef* w : kids) kept += w->m_target != nullptr;
    EXPECT_EQ(kept, n - 10);
}

// The root the allocation-assist test moves an object into: a higher rung's
// scanner, pushed by the frame's call only.
CScriptObject* s_scannerHeld = nullptr;
void ScanHeld() { GC_MarkRoot(s_scannerHeld); }

TEST_F(Incremental, AllocationMarksButLeavesTheEndOfMarkingToTheFramesCall)
{
    // A long young chain: the first call marks only its head.
    CScriptObject* tail = Chain(5000);
    CScriptObject* moved = Make();
    Link(tail, "moved", moved);
    WeakRef* w = Watch(moved);
    GC_AddRootScanner(ScanHeld);
    GC_Collect(-1);
    ASSERT_EQ(State(), GCSTATE_MARKING);
    const int32_t markedByCall = GC_GetStatus().markedCount;
    ASSERT_LT(markedByCall, 1000);
    // Still white: the mutator moves it to a root no barrier sees.
    ASSERT_NE(moved->m_markEpoch, g_GC.epoch);
    ASSERT_FALSE(moved->m_flags & OBJFLAG_GREY);
    s_scannerHeld = moved;
    Unlink(tail, "moved");
    // Objects made meanwhile pay for the marking of the whole chain, but the
    // marking ends only in a frame's call, which pushes the roots again.
    for (int i = 0; i < 20000; ++i) Make();
    EXPECT_EQ(State(), GCSTATE_MARKING);
    EXPECT_GT(GC_GetStatus().markedCount, 5000);
    EXPECT_NE(moved->m_markEpoch, g_GC.epoch);
    FinishIncremental();
    EXPECT_EQ(w->m_target, moved);
    EXPECT_EQ(State(), GCSTATE_IDLE);
    // Once the root lets go, the next collections free it.
    s_scannerHeld = nullptr;
    GC_RemoveRootScanner(ScanHeld);
    GC_Collect(0);
    GC_Collect(1);
    EXPECT_EQ(w->m_target, nullptr);
}

TEST_F(Incremental, AllocationSweepsAndFreesWhileStoresKeepTheirTargets)
{
    std::vector<CScriptObject*> dropped = Fill(3000);
    std::vector<WeakRef*> watchDropped;
    for (int i = 0; i < 3000; i += 300) watchDropped.push_back(Watch(dropped[i]));
    CScriptObject* keeper = Make();
    Link(global, "keeper", keeper);
    Drop(3000);
    ASSERT_TRUE(StepUntil(GCSTATE_SWEEPING));
    // Made during the sweep and stored into a survivor, or into nothing.
    CScriptObject* stored = Make();
    Link(keeper, "stored", stored);
    CScriptObject* loose = Make();
    WeakRef* ws = Watch(stored);
    WeakRef* wl = Watch(loose);
    WeakRef* wk = Watch(keeper);
    for (int i = 0; i < 20000; ++i) Make();
    ASSERT_EQ(State(), GCSTATE_SWEEPING);
    // The sweep was paid for by the allocations: one call opens the freeing.
    GC_Collect(-1);
    ASSERT_EQ(State(), GCSTATE_FREEING);
    for (WeakRef* d : watchDropped) ASSERT_NE(d->m_target, nullptr);
    // Allocation frees the dead (their weak references let go) before the
    // next call; stores during the freeing land in live owners.
    CScriptObject* late = Make();
    Link(stored, "late", late);
    WeakRef* wlate = Watch(late);
    for (int i = 0; i < 20000; ++i) Make();
    for (WeakRef* d : watchDropped) EXPECT_EQ(d->m_target, nullptr);
    FinishIncremental();
    EXPECT_EQ(g_GCGenerations[GC_GetStatus().lastCollectedGeneration].freed, 3000);
    for (WeakRef* x : {ws, wl, wk, wlate}) EXPECT_NE(x->m_target, nullptr);
    // The next collections keep what the keeper holds and free the rest.
    GC_Collect(0);
    GC_Collect(1);
    EXPECT_EQ(ws->m_target, stored);
    EXPECT_EQ(wlate->m_target, late);
    EXPECT_EQ(wk->m_target, keeper);
    EXPECT_EQ(wl->m_target, nullptr);
}

} // namespace
