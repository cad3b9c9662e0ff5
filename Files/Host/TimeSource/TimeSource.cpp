// Time-source trees: configuration, the per-frame feed and the expiry walk.
#include "Files/Host/TimeSource/TimeSource.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

// Slot 0 is the real-time root, slot 1 the game root and slot 2 the parent of the call-later
// sources. Slots 0 and 2 are fed by TimeSources_CollectRealTime, slot 1 by TimeSources_Update.
TimeSource* s_roots[3] = {};
// Looks sources up by index without owning them; ownership runs through the children lists.
// Call-later sources and their root are never entered, so TimeSource_Find does not see them.
std::unordered_map<int32_t, TimeSource*>* s_map = nullptr;
// Shared by roots and sources of every kind. A number is not used again until the numbering
// restarts, which TimeSource_UpdateTree relies on.
int32_t s_nextIndex = 0;

// Keeps a method callback alive while a source holds it: a rooted collector
// object whose marking marks the method.
class CallbackHolder : public CScriptObject {
public:
    CallbackHolder() { m_method = RValue_Undefined(); }
    bool Mark(uint32_t* bitmap, int capacity) override
    {
        if (!CScriptObject::Mark(bitmap, capacity)) return false;
        if (m_method.Kind() == VALUE_OBJECT && m_method.obj) GC_QueueMark(m_method.obj, false);
        return true;
    }
    void Free(bool keepSmallMap) override
    {
        CScriptObject::Free(keepSmallMap);
        delete this;
    }
    void ThreadFree(bool keepSmallMap, GCFreeBatch* batch) override
    {
        FreeVariables(keepSmallMap, batch);
        delete this;
    }
    // The same value as the source's callback, held for marking; neither free path calls ValueFree
    // on it.
    RValue m_method;
};

bool IsMethod(const RValue* v)
{
    return v->Kind() == VALUE_OBJECT && v->obj && v->obj->m_kind == OBJKIND_METHOD;
}

// The function index a non-method callback names, or -1.
int32_t FunctionIndexOf(const RValue* v)
{
    switch (v->Kind()) {
    case VALUE_REF:
        // A script reference is moved into the script range by adding FUNCTION_INDEX_SCRIPT; a
        // reference with another tag names no function.
        if (RValue_RefTag(v) == REFTAG_SCRIPT) return FUNCTION_INDEX_SCRIPT + RValue_RefIndex(v);
        return -1;
    // The fraction is cut off, so 12.7 names function 12.
    case VALUE_NUMBER: case VALUE_BOOL: return (int32_t)v->real;
    case VALUE_INT32: return v->i32;
    case VALUE_INT64: return (int32_t)v->i64;
    default: return -1;
    }
}

bool IsFunction(const RValue* v)
{
    if (IsMethod(v)) return true;
    const int32_t fi = FunctionIndexOf(v);
    return fi >= 0 && Function_IndexExists(fi);
}

// Holder and argument copy leave the root set and are left to the collector.
// Neither is touched here: at shutdown the objects may already be gone, and
// removing a pointer from the root set only compares it.
void ReleaseCallback(TimeSource* s)
{
    if (s->callbackHolder) {
        GCRoots_Remove(s->callbackHolder);
        s->callbackHolder = nullptr;
    }
    ValueFree(&s->callback);
}

void ReleaseArguments(TimeSource* s)
{
    if (s->argumentsHolder) GCRoots_Remove(s->argumentsHolder);
    s->argumentsHolder = nullptr;
    s->arguments = nullptr;
    // The table points into the elements of the argument array, so it must go together with it.
    s->argTable.clear();
}

void ForEach(TimeSource* s, void (*f)(TimeSource*))
{
    // Parent first, then the children in order; f must not change the children lists.
    f(s);
    for (TimeSource* c : s->children) ForEach(c, f);
}

bool IsChildOf(const TimeSource* parent, const TimeSource* child)
{
    // Compares pointers without following them, so it may be asked about a source that is already
    // deleted. Only direct children count.
    return std::find(parent->children.begin(), parent->children.end(), child) != parent->children.end();
}

TimeSource* NewRoot(int32_t kind)
{
    auto* r = new TimeSource();
    r->kind = kind;
    r->index = s_nextIndex++;
    r->state = kind == TSKIND_GAMEROOT ? TSSTATE_ACTIVE : TSSTATE_INACTIVE;
    return r;
}

void Deliver(TimeSource* root)
{
    // Hands the time piled up on a root to its children in one piece: two collections of 5000 and
    // 7000 microseconds arrive as a single 12000. Clearing delta keeps the next frame from
    // delivering it again.
    const int64_t d = root->delta;
    root->delta = 0;
    root->frameDelta = d;
    for (TimeSource* c : std::vector<TimeSource*>(root->children)) TimeSource_Advance(c, d);
}

} // namespace

// ---------------------------------------------------------------------------
void TimeSources_Init()
{
    // Can run again with roots in place: only missing ones are made, and numbering restarts only
    // when there are none. A fresh start gives the roots indices 0, 1 and 2.
    if (!s_roots[0] || !s_roots[1] || !s_roots[2]) {
        if (!s_roots[0] && !s_roots[1] && !s_roots[2]) s_nextIndex = 0;
        if (!s_roots[0]) s_roots[0] = NewRoot(TSKIND_ROOT);
        if (!s_roots[1]) s_roots[1] = NewRoot(TSKIND_GAMEROOT);
        if (!s_roots[2]) s_roots[2] = NewRoot(TSKIND_ROOT);
        if (s_nextIndex < 3) s_nextIndex = 3;
    }
    if (!s_map) s_map = new std::unordered_map<int32_t, TimeSource*>();
    (*s_map)[s_roots[0]->index] = s_roots[0];
    (*s_map)[s_roots[1]->index] = s_roots[1];
}

void TimeSources_Shutdown()
{
    for (TimeSource*& r : s_roots) {
        // Deleting a root takes its whole tree with it and leaves the map's pointers stale, so the
        // map goes right after.
        if (r) TimeSource_Delete(r);
        r = nullptr;
    }
    delete s_map;
    s_map = nullptr;
    s_nextIndex = 0;
}

int32_t TimeSources_Count()
{
    // The map holds the real-time and game roots besides the sources.
    return s_map && s_map->size() > 2 ? int32_t(s_map->size() - 2) : 0;
}

void TimeSources_DestroyCallLater()
{
    // Passing the root as its own child empties it but keeps the root itself, ready for new calls.
    if (s_roots[2]) TimeSource_RemoveChild(s_roots[2], s_roots[2]);
}

TimeSource* TimeSource_Root(int which) { return (which >= 0 && which < 3) ? s_roots[which] : nullptr; }

void TimeSources_CollectRealTime(int64_t microseconds)
{
    // Only adds to the roots' pending time, so it can be called several times between updates; no
    // source moves before TimeSources_Update.
    if (s_roots[0]) TimeSource_Advance(s_roots[0], microseconds);
    if (s_roots[2]) TimeSource_Advance(s_roots[2], microseconds);
}

void TimeSources_Update(int64_t gameMicroseconds)
{
    if (!s_roots[0] || !s_roots[1] || !s_roots[2]) return;
    // All three trees receive their time before the first callback runs. A source created by a
    // callback therefore gets its first progress in the next update.
    Deliver(s_roots[0]);
    Deliver(s_roots[2]);
    TimeSource_Advance(s_roots[1], gameMicroseconds);
    Deliver(s_roots[1]);
    TimeSource_UpdateTree(s_roots[0]);
    TimeSource_UpdateTree(s_roots[2]);
    TimeSource_UpdateTree(s_roots[1]);
}

TimeSource* TimeSource_Find(int32_t index)
{
    if (!s_map) return nullptr;
    auto it = s_map->find(index);
    return it == s_map->end() ? nullptr : it->second;
}

TimeSource* TimeSource_FindById(TimeSource* root, int32_t index)
{
    if (!root) return nullptr;
    // Searches the tree depth first instead of the map, so it can also find call-later sources.
    if (root->index == index) return root;
    for (TimeSource* c : root->children)
        if (TimeSource* f = TimeSource_FindById(c, index)) return f;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Virtual operations.
void TimeSource_Advance(TimeSource* s, int64_t delta)
{
    // A root only piles time up; Deliver passes it on.
    if (s->IsRoot()) {
        s->delta += delta;
        return;
    }
    s->delta = delta;
    s->frameDelta = delta;
    // Seconds sources count microseconds, frame sources count one per call however long the frame
    // was.
    if (s->state == TSSTATE_ACTIVE) s->progress += s->units == TSUNITS_SECONDS ? delta : 1;
    // Children are advanced whatever the state of this source; each looks at its own.
    for (TimeSource* c : s->children) TimeSource_Advance(c, s->delta);
    s->delta = 0;
}

TimeSource* TimeSource_FindRunningCallback(TimeSource* s)
{
    if (!s->IsRoot() && s->inCallback) return s;
    for (TimeSource* c : s->children)
        if (TimeSource* f = TimeSource_FindRunningCallback(c)) return f;
    return nullptr;
}

void TimeSource_MarkDestroyed(TimeSource* s, bool recursive)
{
    // Only sets a flag, because the source may be inside its own callback and TimeSource_Fire
    // still writes to it afterwards. TimeSource_UpdateTree does the deleting. Roots are never
    // flagged.
    if (s->kind != TSKIND_ROOT && s->kind != TSKIND_GAMEROOT) s->destroyed = true;
    if (recursive)
        for (TimeSource* c : s->children) TimeSource_MarkDestroyed(c, true);
}

void TimeSource_SetStateTree(TimeSource* s, int32_t state)
{
    s->state = state;
    for (TimeSource* c : s->children) TimeSource_SetStateTree(c, state);
}

void TimeSource_Start(TimeSource* s)
{
    if (s->kind == TSKIND_ROOT) return;   // stateless roots have no state
    // A source that used up its repetitions starts over with the full count; a paused one keeps
    // its progress. Only s is refilled, its descendants are merely made active.
    if (s->kind != TSKIND_GAMEROOT && s->repsRemaining == 0) {
        s->repsRemaining = s->repetitions;
        s->progress = 0;
    }
    TimeSource_SetStateTree(s, TSSTATE_ACTIVE);
}

void TimeSource_Pause(TimeSource* s)
{
    ForEach(s, [](TimeSource* t) { if (t->state == TSSTATE_ACTIVE) t->state = TSSTATE_PAUSED; });
}

void TimeSource_Resume(TimeSource* s)
{
    // Wakes every paused descendant, including one that was paused on its own before the parent
    // was.
    ForEach(s, [](TimeSource* t) { if (t->state == TSSTATE_PAUSED) t->state = TSSTATE_ACTIVE; });
}

void TimeSource_Stop(TimeSource* s)
{
    ForEach(s, [](TimeSource* t) {
        // Sources never started and those that ran out are left alone, so a finished one keeps its
        // progress at the full period. The remaining repetitions are kept too.
        if (t->state != TSSTATE_INACTIVE && t->repsRemaining != 0) {
            t->state = TSSTATE_STOPPED;
            t->progress = 0;
        }
    });
}

void TimeSource_Reset(TimeSource* s)
{
    ForEach(s, [](TimeSource* t) {
        t->state = TSSTATE_INACTIVE;
        t->repsRemaining = t->repetitions;
        t->progress = 0;
        t->repsCompleted = 0;
    });
}

void TimeSource_Delete(TimeSource* s)
{
    // Unlinks s from neither its parent's list nor the map; that is the caller's part, unless s
    // was never linked.
    for (TimeSource* c : s->children) TimeSource_Delete(c);
    s->children.clear();
    ReleaseCallback(s);
    ReleaseArguments(s);
    delete s;
}

void TimeSource_RemoveChild(TimeSource* parent, TimeSource* child)
{
    if (parent == child) {
        std::vector<TimeSource*> all;
        // The list is emptied before the deletions, so the parent never lists a deleted child.
        all.swap(parent->children);
        for (TimeSource* c : all) TimeSource_Delete(c);
        return;
    }
    auto it = std::find(parent->children.begin(), parent->children.end(), child);
    if (it == parent->children.end()) return;
    parent->children.erase(it);
    TimeSource_Delete(child);
}

void TimeSource_Unmap(TimeSource* s)
{
    if (!s_map) return;
    // The two mapped roots stay findable. Has to run before the subtree is deleted, since it walks
    // the children; an index that is not in the map is simply passed over.
    if (s != s_roots[0] && s != s_roots[1]) s_map->erase(s->index);
    for (TimeSource* c : s->children) TimeSource_Unmap(c);
}

// ---------------------------------------------------------------------------
// Configuration.
void TimeSource_SetCallback(TimeSource* s, const RValue* callback)
{
    RValue copy;
    ValueInitCopy(&copy, callback);   // the new value may be the old one
    ReleaseCallback(s);
    // The source takes over the copy, which is why it is not freed here.
    s->callback = copy;
    // A method is a collector object that the source's plain memory would not keep alive, so a
    // rooted holder does. A function index needs none.
    if (IsMethod(&copy)) {
        auto* holder = new CallbackHolder();
        holder->InitAllocated(0, VALUE_UNSET, OBJKIND_NATIVE);
        holder->m_method = copy;
        GC_WriteBarrier(holder, copy.obj);
        GCRoots_Add(holder);
        s->callbackHolder = holder;
    }
}

void TimeSource_Configure(TimeSource* s, double period, int32_t units, const RValue* callback,
                          const RValue* arguments, int64_t repetitions, int32_t expiry)
{
    // Every check comes before the first write, so refused settings leave the source as it was.
    // Error_Raise may return, hence the return after each one.
    if (units != TSUNITS_SECONDS && units != TSUNITS_FRAMES) {
        Error_Raise("Illegal time source unit type: %d", units);
        DebugConsole.Output("Error: Time source units were invalid and so the period could not be validated.\n");
        Error_Raise("Illegal time source unit type: %d", units);
        return;
    }
    if (units == TSUNITS_FRAMES) {
        if (period < 1) DebugConsole.Output("Warning: Frame-based time source period was too low and will be clipped (min: 1).\n");
        else if (period != std::floor(period))
            DebugConsole.Output("Warning: Non-integral period for a frame-based time source will be converted to an integer.\n");
    } else if (period < 1e-6) {
        DebugConsole.Output("Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n");
    }
    if (!callback || !IsFunction(callback)) {
        Error_Raise("Time source callback must be a method or function");
        return;
    }
    // Undefined counts as no arguments.
    const bool hasArgs = arguments && arguments->Kind() != VALUE_UNDEFINED;
    if (hasArgs && (arguments->Kind() != VALUE_ARRAY || !arguments->arr)) {
        Error_Raise("Time source callback arguments must be an array");
        return;
    }
    // -1 repeats without end; 0 and other negative counts are refused.
    if (repetitions == 0 || repetitions < -1) {
        Error_Raise("Illegal time source repetition value: %d", (int)repetitions);
        return;
    }
    if (expiry != TSEXPIRY_NEAREST && expiry != TSEXPIRY_AFTER) {
        Error_Raise("Illegal time source expiry type: %d", expiry);
        return;
    }
    // Seconds become microseconds, so 0.5 is stored as 500000. A frame period of 2.7 becomes 2 in
    // the cast below.
    double p = units == TSUNITS_SECONDS ? std::max(period, 1e-6) * 1000000.0 : std::max(period, 1.0);
    // std::max returns its first argument when that is NaN, so NaN gets past the clipping.
    if (std::isnan(p)) p = 1.0;
    // Converting a double of 2^63 or more to int64_t is undefined; the cap is the largest double
    // below that.
    s->period = p > 9.223372036854775e18 ? (int64_t)0x7FFFFFFFFFFFFC00 : (int64_t)p;
    s->units = units;
    s->repetitions = repetitions;
    s->expiry = expiry;
    TimeSource_SetCallback(s, callback);
    ReleaseArguments(s);
    if (hasArgs) {
        // A private copy: later changes of the script's array do not reach the call.
        const ScriptArray* src = arguments->arr;
        ScriptArray* copy = Array_Create();
        if (copy) {
            if (src->length > 0 && Array_Reserve(copy, src->length)) {
                copy->length = src->length;
                OwnerStack_Push(copy->holder);
                for (int i = 0; i < src->length; ++i) ValueCopy(&copy->elements[i], &src->elements[i]);
                OwnerStack_Pop();
            }
            // Only the source refers to the copy, so it has to be a root to survive collection.
            GCRoots_Add(copy->holder);
            s->arguments = copy;
            s->argumentsHolder = copy->holder;
            for (int i = 0; i < copy->length; ++i) s->argTable.push_back(&copy->elements[i]);
        }
    }
    // The descendants become inactive as well, but keep their own progress and repetitions.
    TimeSource_SetStateTree(s, TSSTATE_INACTIVE);
    s->repsRemaining = repetitions;
    s->progress = 0;
    s->repsCompleted = 0;
}

int32_t TimeSource_Create(int32_t parentIndex, double period, int32_t units, const RValue* callback,
                          const RValue* arguments, int64_t repetitions, int32_t expiry)
{
    // The parent has to be in the map: the real-time root, the game root or a created source, not
    // the call-later root.
    TimeSource* parent = TimeSource_Find(parentIndex);
    if (!parent) {
        DebugConsole.Output("Error: Index %d does not correspond to an existing time source\n", parentIndex);
        return -1;
    }
    auto* s = new TimeSource();
    s->index = s_nextIndex++;
    s->kind = TSKIND_CREATED;
    try {
        TimeSource_Configure(s, period, units, callback, arguments, repetitions, expiry);
    } catch (...) {
        // The source is not linked anywhere yet, so deleting it undoes everything but the used
        // index.
        TimeSource_Delete(s);
        throw;
    }
    if (!IsFunction(&s->callback)) {   // an error that was shown, not thrown
        TimeSource_Delete(s);
        return -1;
    }
    // Linked only once configured, and still inactive: it makes no progress until
    // TimeSource_Start.
    s->parent = parent;
    parent->children.push_back(s);
    (*s_map)[s->index] = s;
    return s->index;
}

int32_t TimeSource_CallLater(double period, int32_t units, const RValue* callback, bool loop)
{
    TimeSource* root = s_roots[2];
    if (!root) {
        DebugConsole.Output("Error: Failed to find the self-destructing time source parent\n");
        return -1;
    }
    auto* s = new TimeSource();
    s->index = s_nextIndex++;
    s->kind = TSKIND_CALLLATER;
    try {
        TimeSource_Configure(s, period, units, callback, nullptr, loop ? -1 : 1, TSEXPIRY_AFTER);
    } catch (...) {
        TimeSource_Delete(s);
        throw;
    }
    if (!IsFunction(&s->callback)) {
        TimeSource_Delete(s);
        return -1;
    }
    // Runs at once, unlike a created source. It stays out of the map, so the returned index works
    // only with a search of the tree.
    s->state = TSSTATE_ACTIVE;
    s->parent = root;
    root->children.push_back(s);
    return s->index;
}

// ---------------------------------------------------------------------------
// Expiry.
void TimeSource_Fire(TimeSource* s)
{
    // Counters, state and progress are settled before the call, so the callback sees the finished
    // expiry and what it changes on the source is not overwritten.
    ++s->repsCompleted;
    // -1 is never counted down, so an endless source never reaches 0.
    if (s->repsRemaining > 0) --s->repsRemaining;
    if (s->repsRemaining == 0) {
        if (s->kind == TSKIND_CALLLATER) {
            // Removed by TimeSource_UpdateTree once the callback has returned.
            s->destroyed = true;
        } else {
            s->state = TSSTATE_STOPPED;
            s->progress = s->period;
        }
    } else if (s->progress < s->period) {
        // With a period of 100000 and progress 95000 this leaves -5000, so the next expiry is due
        // after 105000.
        s->progress -= s->period;   // an early expiry: the next period counts from the ideal time
    } else {
        // Progress 250000 with a period of 100000 fires once and goes on from 50000.
        s->progress %= s->period;   // whole extra periods are dropped
    }
    CInstance* global = reinterpret_cast<CInstance*>(g_GlobalInstance);
    const int argc = (int)s->argTable.size();
    // Arguments and callee are copied because the callback may reconfigure this source, which
    // releases the originals.
    std::vector<RValue> args(argc);
    for (int i = 0; i < argc; ++i) ValueInitCopy(&args[i], s->argTable[i]);
    RValue callee;
    ValueInitCopy(&callee, &s->callback);
    RValue result = RValue_Undefined();
    s->inCallback = true;
    try {
        if (IsMethod(&callee)) Method_CallValue(global, global, &result, &callee, argc, args.data());
        else Method_CallFunctionIndex(FunctionIndexOf(&callee), global, global, &result, argc, args.data());
    } catch (...) {
        // The flag must drop on this path too, or TimeSource_FindRunningCallback would go on
        // reporting the source.
        s->inCallback = false;
        ValueFree(&result);
        ValueFree(&callee);
        for (RValue& a : args) ValueFree(&a);
        throw;
    }
    s->inCallback = false;
    ValueFree(&result);
    ValueFree(&callee);
    for (RValue& a : args) ValueFree(&a);
}

void TimeSource_UpdateTree(TimeSource* parent)
{
    // The callbacks may create and destroy sources: walk a copy and skip
    // entries that are no longer children (never touching a deleted one).
    struct Entry { TimeSource* s; int32_t index; };
    std::vector<Entry> copy;
    copy.reserve(parent->children.size());
    for (TimeSource* c : parent->children) copy.push_back({c, c->index});
    for (const Entry& e : copy) {
        // Membership is checked before the entry is followed. The index then tells the old source
        // from a new one that was allocated at the same address.
        if (!IsChildOf(parent, e.s) || e.s->index != e.index) continue;
        TimeSource* s = e.s;
        // A source flagged before its turn no longer runs its subtree; one flagged by its own
        // firing still does this time.
        const bool wasDestroyed = s->destroyed;
        if (!s->destroyed && s->state == TSSTATE_ACTIVE) {
            if (s->progress >= s->period) {
                TimeSource_Fire(s);
            } else if (s->expiry == TSEXPIRY_NEAREST && s->units == TSUNITS_SECONDS) {
                // Fires now if this frame is nearer to the due time than the next, taking the next
                // to be as long as this one. With period 100000 and frames of 16000, progress
                // 95000 fires (5000 early against 11000 late), while 90000 waits (10000 against
                // 6000).
                const int64_t left = s->period - s->progress;
                const int64_t overshoot = s->progress + s->frameDelta - s->period;
                if (left <= s->frameDelta && left < overshoot) TimeSource_Fire(s);
            }
        }
        if (!wasDestroyed) TimeSource_UpdateTree(s);
        // Removing the source deletes everything still below it.
        if (s->destroyed && IsChildOf(parent, s)) TimeSource_RemoveChild(parent, s);
    }
}

namespace {
void timeSourcesInit(const RuntimeSettings&) { TimeSources_Init(); }
} // namespace

const ModuleRecord& TimeSource_Module()
{
    // The game's end drops only the call-later sources; the others last until shutdown. The frame
    // hook is null, so collecting and updating have to be called directly.
    static const ModuleRecord record{"TimeSource", kRungScript, timeSourcesInit, nullptr, nullptr,
                                     TimeSources_DestroyCallLater, TimeSources_Shutdown};
    return record;
}
