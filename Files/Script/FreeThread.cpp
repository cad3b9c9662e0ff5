// The collector's free thread and the merge of its batches.
#include "Files/Script/FreeThread.h"
#include "Files/Script/Error.h"
#include "Files/Script/Method.h"
#include "Files/Host/Host.h"
#include "Files/Script/GC.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

// The thread itself: one of the runtime's service threads (CThread). A new
// batch wakes it from its paced sleep through its wait record; a stop request
// through Thread_Signal.
struct FreeThreadHandle {
    // Created by FreeThread_Start and destroyed by FreeThread_Stop after the join.
    CThread*          thread = nullptr;
    bool              kick = false;      // a batch arrived (guarded by the wait record)
    // The thread writes id itself and then raises this flag, so another thread may read id only
    // after seeing it true.
    std::atomic<bool> idKnown{false};
    std::thread::id   id;
};
// Null while no thread runs. It is set only after a successful start.
FreeThreadHandle* s_thread = nullptr;

// Batch state. Written by the main thread before `requested` is raised and
// read by the free thread after it sees the rise; the reverse for `done`.
CScriptObject** s_dead = nullptr;
// Counts the objects the main thread has collected, while s_batchSize is the count fixed at
// hand-over for the free thread. Nothing may be added while a batch is pending, since growing
// could move s_dead under the thread.
int32_t         s_deadCount = 0;
int32_t         s_deadCapacity = 0;
int32_t         s_batchSize = 0;
// Batch counters: a batch is pending while done is below requested. Requested 3 and done 2 means
// that the third batch still belongs to the free thread.
std::atomic<int32_t> s_requested{0};
std::atomic<int32_t> s_done{0};
GCFreeBatch     s_batch = {};
// Reusable objects of the finished batch, one list per kind. RunBatch fills them and
// GC_MergeFreeLists empties them on the main thread.
CScriptObject*  s_releaseHead[OBJKIND_COUNT];
CScriptObject*  s_releaseTail[OBJKIND_COUNT];
std::atomic<int64_t> s_workTime{0};
std::atomic<int64_t> s_objectsFreed{0};
std::vector<CScriptObject*> s_disposeQueue;

double FrameRate() { return GC_FrameRate(); }

// Deletes the array holders kept from the previous batch (their element
// blocks held the deferred elements the main thread has released since).
void DeleteKeptHolders()
{
    for (int32_t i = s_batch.deleteCount - 1; i >= 0; --i) {
        CScriptObject* o = s_batch.deleteLater[i];
        if (!o) { DebugConsole.Output("NULL array found in free list\n"); continue; }
        if (o->m_kind == OBJKIND_ARRAYHOLDER && !static_cast<ArrayHolder*>(o)->m_array)
            DebugConsole.Output("Array in free list is malformed\n");
        delete o;
    }
    s_batch.deleteCount = 0;
}

void RunBatch()
{
    // Relies on GC_MergeFreeLists having run since the last batch, because the values it releases
    // lie in these holders' blocks.
    DeleteKeptHolders();
    for (int32_t i = 0; i < s_batchSize; ++i) {
        CScriptObject* o = s_dead[i];
        // Read before ThreadFree, which objects of other kinds may not survive.
        const int32_t kind = o->m_kind;
        o->ThreadFree(false, &s_batch);
        // Kinds 0, 2 and 4 survive ThreadFree and are reused.
        if (kind == OBJKIND_STRUCT || kind == OBJKIND_NEWPROPERTY || kind == OBJKIND_ACCESSOR) {
            o->m_prev = nullptr;
            o->m_next = s_releaseHead[kind];
            // The first object put on a list is also its tail. Keeping the tail lets the merge
            // splice the whole list without walking it.
            if (s_releaseHead[kind]) s_releaseHead[kind]->m_prev = o;
            else s_releaseTail[kind] = o;
            s_releaseHead[kind] = o;
        }
    }
    s_objectsFreed.fetch_add(s_batchSize, std::memory_order_relaxed);
}

int ThreadMain(void* argument)
{
    CThread* t = static_cast<CThread*>(argument);
    // Taken from the thread's own data, not from s_thread, which may still be null when this code
    // starts to run.
    FreeThreadHandle* h = static_cast<FreeThreadHandle*>(t->userData);
    h->id = std::this_thread::get_id();
    h->idKnown.store(true, std::memory_order_release);
    int64_t prevNow = 0;
    int     pass = 0;
    double  estimate = -1.0;   // absent in the first pass
    while (!Thread_StopRequested(t)) {
        {
            std::lock_guard<std::recursive_mutex> g(t->wait->lock);
            // Cleared before the counters are read. A batch handed over later sets it again and
            // prevents the sleep, whereas clearing it after the check could lose that wake-up.
            h->kick = false;
        }
        const int64_t now = Timing_Now();
        const bool pending = s_done.load(std::memory_order_acquire) < s_requested.load(std::memory_order_acquire);
        int64_t deadline = -1;
        // The first pass has no earlier time to measure from, so it gets no deadline and does not
        // sleep.
        if (pass >= 1) deadline = now + FreeThread_Deadline(FrameRate(), now - prevNow, pending);
        if (pending) {
            RunBatch();
            // The release order makes the freed lists visible to the main thread once it sees the
            // new count.
            s_done.fetch_add(1, std::memory_order_release);
        }
        if (deadline >= 0) {
            s_workTime.store(pending ? Timing_Now() - now : 0, std::memory_order_relaxed);
            if (pass >= 2) {
                const double left = (double)(deadline - Timing_Now());
                if (estimate < 0) estimate = 0;
                // The sleep grows slowly and shrinks at once. With 10000 microseconds left it goes
                // from 0 to 200 and then 396, but an estimate of 7000 with only 5000 left drops
                // straight to 3500.
                if (estimate > left * 0.7) estimate = left * 0.7;
                else estimate += (left - estimate) * 0.02;
                // A deadline already passed makes the estimate negative, which here becomes no
                // sleep.
                if (estimate < 0) estimate = 0;
            } else {
                estimate = 0;
            }
            if (estimate > 0) {
                const int64_t us = std::min<int64_t>((int64_t)estimate, 3000000);
                std::unique_lock<std::recursive_mutex> held(t->wait->lock);
                // A batch that arrived meanwhile, or a stop request, skips the sleep.
                if (!h->kick && !Thread_StopRequested(t)) Thread_WaitHeld(t, held, us);
            }
        }
        prevNow = now;
        ++pass;
    }
    return 0;
}

// Frees the dead list on the calling (main) thread: shutdown, or no thread.
void FreeDeadHere()
{
    for (int32_t i = 0; i < s_deadCount; ++i) {
        CScriptObject* o = s_dead[i];
        o->FreeVariables(false, nullptr);
        const int32_t k = o->m_kind;
        if (k == OBJKIND_STRUCT || k == OBJKIND_NEWPROPERTY || k == OBJKIND_ACCESSOR) {
            o->m_prev = nullptr;
            o->m_next = nullptr;
            // The object is a list of one, so it is both head and tail.
            Object_SpliceFreeList(k, o, o);
        } else {
            // The type has to be read before Free, because a subclass object no longer exists
            // afterwards.
            const bool plain = typeid(*o) == typeid(CScriptObject);
            o->Free(false);   // the subclasses delete themselves here
            if (plain) delete o;
        }
    }
    s_deadCount = 0;
}

void GrowDead()
{
    // Capacity goes 1, 2, 4 and so on. If the allocation fails, list and capacity stay as they
    // were, which is how FreeThread_AddDead notices.
    int32_t cap = s_deadCapacity ? s_deadCapacity * 2 : 1;
    auto** d = (CScriptObject**)MemMgr_Realloc(s_dead, (uint64_t)cap * sizeof(void*));
    if (!d) return;
    s_dead = d;
    s_deadCapacity = cap;
}

} // namespace

int64_t FreeThread_Deadline(double frameRate, int64_t elapsed, bool pending)
{
    // Rates below 2, zero included, count as 1, which also avoids a division by zero.
    if (frameRate < 2) frameRate = 1;
    const int64_t period = (int64_t)(1000000.0 / frameRate);
    // An idle pass gets a whole frame. At 60 frames a second that is 16666 microseconds, a pending
    // batch after 5000 elapsed gets 5000, and at 10 frames a second the limit of 40000 applies.
    if (!pending) elapsed = period;
    return std::min<int64_t>(std::min<int64_t>(elapsed, period), 40000);
}


// Does nothing when the thread already runs, so FreeThread_HandOver can call it for each batch.
void FreeThread_Start()
{
    if (s_thread) return;
    auto* h = new FreeThreadHandle();
    h->thread = new CThread();
    Thread_Construct(h->thread);
    if (!Thread_Start(h->thread, ThreadMain, h)) {
        // No thread: the collector frees on the main thread instead.
        DebugConsole.Output("Error: the collector's free thread could not be started\n");
        Thread_Destroy(h->thread);
        delete h;
        g_GC.freeThreadRequested = false;
        return;
    }
    s_thread = h;
}

bool FreeThread_Running() { return s_thread != nullptr; }

bool FreeThread_Pending()
{
    return s_done.load(std::memory_order_acquire) < s_requested.load(std::memory_order_acquire);
}

// Spins until the free thread has finished its batch. Called on the free thread itself with a
// batch pending, it would not return.
void FreeThread_Wait()
{
    while (FreeThread_Pending()) std::this_thread::yield();
}

void FreeThread_Stop()
{
    if (s_thread) {
        // Must come first, since GC_MergeFreeLists does nothing while a batch is pending.
        FreeThread_Wait();
        GC_RunDisposers();
        GC_MergeFreeLists();
        Thread_Signal(s_thread->thread);
        Thread_Join(s_thread->thread);
        Thread_Destroy(s_thread->thread);
        delete s_thread;
        s_thread = nullptr;
    }
    // Holders kept for the next batch, and objects never handed over.
    DeleteKeptHolders();
    FreeDeadHere();
    s_deadCount = 0;
    MemMgr_Free(s_dead);
    s_dead = nullptr;
    s_deadCapacity = 0;
    MemMgr_Free(s_batch.deferred);
    MemMgr_Free(s_batch.deferredMarks);
    MemMgr_Free(s_batch.deleteLater);
    s_batch = GCFreeBatch{};
    // The thread has been joined or was not running, so nothing else reads the counters while they
    // are reset.
    s_requested.store(0);
    s_done.store(0);
    s_disposeQueue.clear();
    s_disposeQueue.shrink_to_fit();
}

void FreeThread_AddDead(CScriptObject* object)
{
    if (s_deadCount == s_deadCapacity) GrowDead();
    // Still full after growing means that the allocation failed.
    if (s_deadCount == s_deadCapacity) {
        // Out of memory: free it here instead of losing it.
        object->Free(false);
        return;
    }
    s_dead[s_deadCount++] = object;
}

int32_t FreeThread_DeadCount() { return s_deadCount; }

// Returns true only when the free thread has received a batch. False means there was nothing to
// do, or that the dead objects were freed here because no thread could be started.
bool FreeThread_HandOver()
{
    // Kept holders alone are reason enough for a batch, as the next one is what deletes them.
    if (s_deadCount == 0 && s_batch.deleteCount == 0) return false;
    FreeThread_Start();
    if (!s_thread) {
        FreeDeadHere();
        return false;
    }
    s_batchSize = s_deadCount;
    // Raised after the batch size is written, and before the kick, so a woken thread finds both in
    // place.
    s_requested.fetch_add(1, std::memory_order_release);
    CThreadWaitRecord* w = s_thread->thread->wait;
    w->Enter();
    s_thread->kick = true;
    w->condition.notify_all();
    w->Leave();
    return true;
}

int64_t FreeThread_WorkTime() { return s_workTime.load(std::memory_order_relaxed); }
void    FreeThread_SetWorkTime(int64_t us) { s_workTime.store(us, std::memory_order_relaxed); }
int32_t FreeThread_DoneBatches() { return s_done.load(std::memory_order_acquire); }
int64_t FreeThread_ObjectsFreed() { return s_objectsFreed.load(std::memory_order_relaxed); }
bool    FreeThread_IsCurrentThread()
{
    return s_thread && s_thread->idKnown.load(std::memory_order_acquire) && std::this_thread::get_id() == s_thread->id;
}

// Takes the results of a finished batch back on the main thread. It has to run between two
// batches, and does nothing while one is pending.
void GC_MergeFreeLists()
{
    if (FreeThread_Pending()) return;   // never while the thread owns the batch
    for (int k = 0; k < OBJKIND_COUNT; ++k) {
        if (!s_releaseHead[k]) continue;
        Object_SpliceFreeList(k, s_releaseHead[k], s_releaseTail[k]);
        s_releaseHead[k] = s_releaseTail[k] = nullptr;
    }
    for (int32_t i = s_batch.deferredCount - 1; i >= 0; --i) {
        RValue* v = s_batch.deferred[i];
        const uint32_t k = v->kind & VALUE_KIND_MASK;
        if (k == VALUE_ARRAY || k == VALUE_STRING) ValueRelease(v);
        else DebugConsole.Output("Invalid rval found in decref list\n");
        v->i64 = 0;
        v->flags = 0;
        v->kind = VALUE_UNSET;
        // A mark of 1 means that the value's cell is itself to be reused. It joins the cell list,
        // which is spliced into the main pool below.
        if (s_batch.deferredMarks[i] == 1) GCFreeBatch_AddCell(&s_batch, v);
    }
    if (s_batch.cellCount > 0) RValuePool_SpliceMain(s_batch.cellHead, s_batch.cellTail, s_batch.cellCount);
    // The batch is used up. deleteCount is left as it is, because the holders wait for the next
    // DeleteKeptHolders.
    s_deadCount = 0;
    s_batchSize = 0;
    s_batch.cellHead = s_batch.cellTail = nullptr;
    s_batch.cellCount = 0;
    s_batch.deferredCount = 0;
}

void GC_QueueDisposer(CScriptObject* object) { if (object) s_disposeQueue.push_back(object); }

void GC_RunDisposers()
{
    if (s_disposeQueue.empty()) return;
    std::vector<CScriptObject*> queue;
    // The queue is swapped out first, because a dispose method may queue more objects. Those wait
    // for the next run instead of disturbing this loop.
    queue.swap(s_disposeQueue);
    for (CScriptObject* o : queue) {
        RValue* method = o->m_members ? o->FindMember("dispose") : nullptr;
        if (method) {
            RValue result = RValue_Undefined();
            Method_CallValue((CInstance*)o, (CInstance*)o, &result, method, 0, nullptr);
            ValueFree(&result);
        }
        // Set for each queued object, whether or not it has a dispose method.
        o->m_flags |= OBJFLAG_FINALISED;
    }
}
