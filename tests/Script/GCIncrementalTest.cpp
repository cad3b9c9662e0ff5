// The collector spread over many calls: the write barrier while marking is in
// progress, allocation and weak references while the dead are being found and
// freed, finalisers across incremental collections, the changed slots of
// remembered owners, and compaction in slices.
#include "GCFixture.h"
#include "Files/Script/Code.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/VariableAccess.h"
#include "tests/support/Assembler.h"
#include "tests/support/KvlText.h"
#include <memory>
#include <algorithm>
#include <string>
#include <vector>

namespace g_c_incremental_test {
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
            if (std::find(released.begin(), released.end(), i) == released.end()) {
                EXPECT_GE(RootSet_Find(&g_GCGenerations[1].remembered, owners[i]), 0) << i;
            }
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
    // The sweep is paid for by the allocations, which go on to free the
    // dead (no finaliser waits, the free thread is off): their weak
    // references let go before the next call, which ends the collection.
    for (int i = 0; i < 200; ++i) Make();
    ASSERT_EQ(State(), GCSTATE_SWEEPING);
    for (WeakRef* d : watchDropped) ASSERT_NE(d->m_target, nullptr);
    for (int i = 0; i < 20000; ++i) Make();
    ASSERT_EQ(State(), GCSTATE_FREEING);
    for (WeakRef* d : watchDropped) EXPECT_EQ(d->m_target, nullptr);
    // Stores during the freeing land in live owners.
    CScriptObject* late = Make();
    Link(stored, "late", late);
    WeakRef* wlate = Watch(late);
    for (int i = 0; i < 20000; ++i) Make();
    const int32_t count = GC_GetStatus().collectionCount;
    for (int i = 0; i < 100000 && GC_GetStatus().collectionCount == count; ++i) GC_Collect(-1);
    // Far more objects were made during the collection than the pacing
    // floor: the call that ended it started the next one.
    EXPECT_EQ(State(), GCSTATE_MARKING);
    EXPECT_TRUE(GC_GetStatus().collectedThisFrame);
    EXPECT_EQ(g_GCGenerations[GC_GetStatus().lastCollectedGeneration].freed, 3000);
    for (WeakRef* x : {ws, wl, wk, wlate}) EXPECT_NE(x->m_target, nullptr);
    // The next collections keep what the keeper holds and free the rest.
    FinishIncremental();
    GC_Collect(0);
    GC_Collect(1);
    EXPECT_EQ(ws->m_target, stored);
    EXPECT_EQ(wlate->m_target, late);
    EXPECT_EQ(wk->m_target, keeper);
    EXPECT_EQ(wl->m_target, nullptr);
}

// The pacing of collections against allocation, each rule with objects made,
// stored and dropped while it applies: what stays reachable is never freed
// and keeps its contents, what was dropped is freed.
TEST_F(Incremental, PacedCollectionsKeepWhatIsReachableAndFreeWhatWasDropped)
{
    struct Case {
        const char* name;
        int32_t phase;   // objects are made while the collection is in it
        int made;
    };
    const Case cases[] = {
        {"marking, a few objects made", GCSTATE_MARKING, 1000},
        {"marking, more made than the pacing floor (the next collection starts at once)", GCSTATE_MARKING, 30000},
        {"sweeping (allocation goes on to freeing)", GCSTATE_SWEEPING, 30000},
        {"freeing", GCSTATE_FREEING, 30000},
    };
    const int slotV = Variable_GetOrAddSlot("v");
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string k = "k" + std::to_string(round), g = "g" + std::to_string(round);
        ++round;
        // Keepers, each with its number; garbage, dropped before the start.
        std::vector<CScriptObject*> keepers = Fill(3000, k.c_str());
        for (int i = 0; i < 3000; ++i) keepers[i]->SetSlotReal(slotV, i);
        std::vector<CScriptObject*> garbage = Fill(3000, g.c_str());
        std::vector<WeakRef*> watchGarbage;
        for (int i = 0; i < 3000; i += 100) watchGarbage.push_back(Watch(garbage[i]));
        Drop(3000, g.c_str());
        GC_Collect(-1);
        ASSERT_TRUE(StepUntil(c.phase));
        // Made in the phase: every tenth stored into a keeper (marked or
        // not yet), the rest loose; a hundred keepers dropped meanwhile.
        std::vector<std::pair<WeakRef*, int>> stored;
        std::vector<WeakRef*> watchDroppedKeepers;
        for (int i = 0; i < c.made; ++i) {
            CScriptObject* o = Make();
            if (i % 10 != 0) continue;
            o->SetSlotReal(slotV, 100000 + i);
            const int owner = (i / 10 * 7) % 3000;
            Link(keepers[owner], ("n" + std::to_string(i)).c_str(), o);
            if (owner >= 100) stored.push_back({Watch(o), 100000 + i});
            if (i == c.made / 2)
                for (int d = 0; d < 100; ++d) {
                    watchDroppedKeepers.push_back(Watch(keepers[d]));
                    Unlink(global, (k + std::to_string(d)).c_str());
                }
        }
        // Frames until this collection and any that follows at once end.
        for (int f = 0; f < 4 && (FinishIncremental(), true); ++f) {
            for (const auto& [w, v] : stored) {
                ASSERT_NE(w->m_target, nullptr);
                const RValue* cell = w->m_target->FindOwnSlot(slotV);
                ASSERT_NE(cell, nullptr);
                ASSERT_EQ(cell->real, v);
            }
            for (int i = 100; i < 3000; ++i) ASSERT_EQ(keepers[i]->FindOwnSlot(slotV)->real, i);
            GC_Collect(-1);
        }
        FinishIncremental();
        GC_Collect(4);
        for (WeakRef* w : watchGarbage) EXPECT_EQ(w->m_target, nullptr);
        for (WeakRef* w : watchDroppedKeepers) EXPECT_EQ(w->m_target, nullptr);
        for (const auto& [w, v] : stored) EXPECT_NE(w->m_target, nullptr);
        Drop(3000, k.c_str());
        GC_Collect(4);
    }
}

// Marking is paid for over the objects made while it runs, not by the first
// of them: a collection of a large heap marks a part of it per stretch of
// allocation and has marked everything before its growth allowance (a third
// of its range) is made.
TEST_F(Incremental, MarkingIsSpreadOverTheObjectsMadeWhileItRuns)
{
    // 100 buckets of 200 structs with a member each: no single object
    // costs much to mark.
    const int slotV = Variable_GetOrAddSlot("v");
    for (int b = 0; b < 100; ++b) {
        CScriptObject* bucket = Make();
        Link(global, ("b" + std::to_string(b)).c_str(), bucket);
        for (int i = 0; i < 200; ++i) {
            CScriptObject* o = Make();
            o->SetSlotReal(slotV, i);
            Link(bucket, ("m" + std::to_string(i)).c_str(), o);
        }
    }
    const int32_t live = g_GCObjects.live;
    GC_Collect(-1);
    ASSERT_EQ(State(), GCSTATE_MARKING);
    // A tenth of the allowance made: some of the marking paid, not most.
    const int allowance = live / 3;
    for (int i = 0; i < allowance / 10; ++i) Make();
    EXPECT_GT(GC_GetStatus().markedCount, live / 20);
    EXPECT_LT(GC_GetStatus().markedCount, live / 2);
    // The whole allowance made: all of it marked.
    for (int i = allowance / 10; i < allowance; ++i) Make();
    EXPECT_GE(GC_GetStatus().markedCount, live - 1);
    FinishIncremental();
}

// The generation of the next collection follows what a young one would cost:
// young while young objects are few, old when the young objects and the
// owners remembered for them cost most of what marking everything does.
TEST_F(Incremental, YoungCollectionsGiveWayToOldOnesWhenTheyWouldCostAsMuch)
{
    // A settled old heap: 6000 structs in generation 3.
    for (int i = 0; i < 6000; ++i) Link(global, ("o" + std::to_string(i)).c_str(), Make(3));
    GC_Collect(3);
    FinishIncremental();
    // A few young objects, held by old owners: the next collections are young.
    for (int i = 0; i < 100; ++i) {
        CScriptObject* owner = global->FindMember(("o" + std::to_string(i)).c_str())->obj;
        Link(owner, "young", Make());
    }
    GC_Collect(-1);
    EXPECT_EQ(GC_GetStatus().collectedGeneration, 0);
    FinishIncremental();
    GC_Collect(-1);
    EXPECT_EQ(GC_GetStatus().collectedGeneration, 0);
    FinishIncremental();
    // Before every collection, each old owner gets a new young object with a
    // young child: a young collection would scan every owner and mark twice
    // as many objects as there are old ones. Once one has measured that,
    // collections are old (and each measures the young cost again).
    int young = 0, old = 0;
    for (int n = 0; n < 6; ++n) {
        for (int i = 0; i < 6000; ++i) {
            CScriptObject* owner = global->FindMember(("o" + std::to_string(i)).c_str())->obj;
            CScriptObject* y = Make();
            Link(y, "child", Make());
            Link(owner, "young", y);
        }
        GC_Collect(-1);
        (GC_GetStatus().collectedGeneration == 0 ? young : old) += 1;
        FinishIncremental();
    }
    EXPECT_LE(young, 1);
    EXPECT_GE(old, 5);
    // Once they are dropped, young collections come back.
    for (int i = 0; i < 6000; ++i) {
        CScriptObject* owner = global->FindMember(("o" + std::to_string(i)).c_str())->obj;
        Unlink(owner, "young");
    }
    for (int n = 0; n < 4; ++n) {
        GC_Collect(-1);
        FinishIncremental();
    }
    GC_Collect(-1);
    EXPECT_EQ(GC_GetStatus().collectedGeneration, 0);
    FinishIncremental();
}

// A script that moves a struct the marking has not reached yet into one of
// its locals, drops the only other reference and makes objects (whose
// allocation assists go on marking) before storing it into an array and
// into a struct the marking has already scanned: the struct lives through
// the collection with its member, as that struct and the array read it.
TEST_F(Incremental, AStructHeldOnlyByALocalWhileMarkingRunsSurvivesTheStoresThatFollow)
{
    Interpreter_InitFunctions();
    KvlTextLoop loop;
    loop.bound = KvlText_Op("push.i", "4000");
    // argument0: the chain's tail holding the struct as "moved"; argument1:
    // the scanned keeper, which takes it as "back" and the array as "list".
    const std::string text = ".code main args=2 locals=3\n" + KvlText_Op("push.v", "arg.$argument0$") +
                             KvlText_Op("push.v", "stacktop.$moved$") + KvlText_Op("pop.v.v", "local.$k$") +
                             KvlText_Op("push.i.i", "0") + KvlText_Op("conv.i.v") +
                             KvlText_Op("push.v", "arg.$argument0$") + KvlText_Op("pop.v.v", "stacktop.$moved$") +
                             KvlText_Loop(loop, KvlText_Op("call.i", "@@NewObject@@(0)") + KvlText_Op("popz.v")) +
                             KvlText_Op("call.i", "@@NewKVLArray@@(0)") + KvlText_Op("pop.v.v", "local.$a$") +
                             KvlText_Op("push.l.v", "local.$k$") + KvlText_Op("push.i.i", "0") +
                             KvlText_Op("pop.v.v", "local.$a$[]") + KvlText_Op("push.l.v", "local.$a$") +
                             KvlText_Op("push.v", "arg.$argument1$") + KvlText_Op("pop.v.v", "stacktop.$list$") +
                             KvlText_Op("push.l.v", "local.$k$") + KvlText_Op("push.v", "arg.$argument1$") +
                             KvlText_Op("pop.v.v", "stacktop.$back$") + KvlText_Op("exit.i");
    AssembledModule m = Assembler_Assemble(text);
    ASSERT_TRUE(m.ok) << m.error;
    std::unique_ptr<LoadedProgram> p = Assembler_Load(m);
    {
        CScriptObject* keeper = Make();
        Link(global, "keeper", keeper);
        CScriptObject* tail = Chain(5000);
        CScriptObject* moved = Make();
        moved->SetMemberReal("v", 42.0);
        Link(tail, "moved", moved);
        WeakRef* w = Watch(moved);
        GC_Collect(-1);
        for (int i = 0; i < 1000 && State() == GCSTATE_MARKING && keeper->m_markEpoch != g_GC.epoch; ++i)
            GC_Collect(-1);
        ASSERT_EQ(State(), GCSTATE_MARKING);
        ASSERT_EQ(keeper->m_markEpoch, g_GC.epoch);
        ASSERT_NE(moved->m_markEpoch, g_GC.epoch);
        const int32_t markedBefore = GC_GetStatus().markedCount;
        RValue args[2];
        for (int i = 0; i < 2; ++i) {
            args[i].obj = i == 0 ? tail : keeper;
            args[i].flags = 0;
            args[i].kind = VALUE_OBJECT;
        }
        VM_Execute(p->Find("main"), nullptr, nullptr, nullptr, nullptr, 2, args);
        // The script's objects paid for marking while the struct sat in the
        // local; the collection is still marking.
        EXPECT_EQ(State(), GCSTATE_MARKING);
        EXPECT_GT(GC_GetStatus().markedCount, markedBefore);
        EXPECT_EQ(tail->FindMember("moved")->kind, VALUE_NUMBER);
        FinishIncremental();
        for (int i = 0; i < 2; ++i) GC_CollectFull();
        ASSERT_EQ(w->m_target, moved);
        const RValue* back = keeper->FindMember("back");
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->kind, VALUE_OBJECT);
        EXPECT_EQ(back->obj, moved);
        const RValue* v = moved->FindMember("v");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->real, 42.0);
        const RValue* list = keeper->FindMember("list");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->kind, VALUE_ARRAY);
        ASSERT_EQ(list->arr->length, 1);
        EXPECT_EQ(list->arr->elements[0].kind, VALUE_OBJECT);
        EXPECT_EQ(list->arr->elements[0].obj, moved);
    }
    p.reset();
    Script_Clear();
    Code_SetStrings(nullptr, nullptr, 0);
    Interpreter_Shutdown();
}

} // namespace
} // namespace g_c_incremental_test
