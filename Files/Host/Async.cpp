// The asynchronous request list.
//
// One recursive lock guards the list: constructors link under it (taking the
// next id in the same locked call), and the pass holds it for its whole walk,
// script events included, so a request posted from another thread meanwhile
// waits and is seen by a later pass, while one posted by an event on the main
// thread re-enters the lock and is performed in the same pass. After each
// finished request the walk starts again at the head: the event may have
// added or removed requests.
#include "Files/Host/Async.h"
#include "Files/Host/AsyncBuffer.h"
#include "Files/Host/Log.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <mutex>

// The offsets extensions read, behind the virtual-table pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(AsyncRequest, next) == 8);
static_assert(offsetof(AsyncRequest, responseBuffer) == 16);
static_assert(offsetof(AsyncRequest, userData) == 24);
static_assert(offsetof(AsyncRequest, url) == 32);
static_assert(offsetof(AsyncRequest, onComplete) == 40);
static_assert(offsetof(AsyncRequest, onRelease) == 48);
static_assert(offsetof(AsyncRequest, onPass) == 56);
static_assert(offsetof(AsyncRequest, active) == 64);
static_assert(offsetof(AsyncRequest, state) == 68);
static_assert(offsetof(AsyncRequest, id) == 72);
static_assert(offsetof(AsyncRequest, complete) == 76);
static_assert(offsetof(AsyncRequest, httpStatus) == 80);
static_assert(offsetof(AsyncRequest, headerMapId) == 84);
static_assert(offsetof(AsyncRequest, isDialog) == 88);
static_assert(offsetof(AsyncRequest, bufferSize) == 92);
static_assert(offsetof(AsyncRequest, sizeDownloaded) == 96);
static_assert(offsetof(AsyncRequest, contentLength) == 100);
static_assert(sizeof(AsyncRequest) == 104);
#pragma GCC diagnostic pop

namespace {
// Never destroyed: threads may still post while the process ends.
std::recursive_mutex& s_lock = *new std::recursive_mutex;
AsyncRequest* s_head = nullptr;
volatile int32_t s_nextId = 0;
const AsyncHooks* s_hooks = nullptr;
void (*s_passStart)() = nullptr;

// The deferred calls, oldest first; each holds what holdCallable gave.
struct DeferredCall {
    DeferredCall* next;
    void* held;
};
DeferredCall* s_deferredHead = nullptr;
DeferredCall* s_deferredTail = nullptr;

// Calls the deferred calls queued before the pass began, oldest first. A
// node leaves the list before its call, so a call that throws leaves the
// rest for the next pass.
void RunDeferredCalls()
{
    DeferredCall* last = s_deferredTail;
    while (DeferredCall* d = s_deferredHead) {
        s_deferredHead = d->next;
        if (!s_deferredHead) s_deferredTail = nullptr;
        void* held = d->held;
        const bool wasLast = d == last;
        delete d;
        if (s_hooks && s_hooks->callHeld) s_hooks->callHeld(held);
        if (wasLast) break;
    }
}

// The user data of posted events.
struct AsyncEventPayload {
    int32_t mapId;
    int32_t eventNumber;
    int32_t bufferId;
    bool keepBuffer = false;   // the event hands the buffer to the script
};

int WorkPayload(AsyncRequest*, void* userData, int* mapId)
{
    const AsyncEventPayload* p = static_cast<const AsyncEventPayload*>(userData);
    *mapId = p->mapId;
    return p->eventNumber;
}

void FreePayload(AsyncRequest* request)
{
    AsyncEventPayload* p = static_cast<AsyncEventPayload*>(request->userData);
    if (!p) return;
    if (p->bufferId >= 0 && !p->keepBuffer && s_hooks && s_hooks->bufferFree) s_hooks->bufferFree(p->bufferId);
    delete p;
    request->userData = nullptr;
}

// A result map goes after its event; one the script destroyed is reported.
void DestroyResultMap(int mapId)
{
    if (mapId < 0 || !s_hooks || !s_hooks->mapDestroy) return;
    if (!s_hooks->mapDestroy(mapId))
        DebugConsole.Output("DestroyDsMap Attempting to destroy map that has already been destroyed %d\n", mapId);
}

// The progress map of a request whose body is downloading.
int ProgressMap(const AsyncRequest* r)
{
    if (!s_hooks || !s_hooks->progressMap) return -1;
    return s_hooks->progressMap(r->id, r->url ? r->url : "", r->contentLength.load(), r->sizeDownloaded.load());
}
} // namespace

AsyncRequest::~AsyncRequest() { AsyncRequest_Destroy(this); }

void AsyncEvents_SetHooks(const AsyncHooks* hooks) { s_hooks = hooks; }
void AsyncEvents_SetPassStart(void (*step)()) { s_passStart = step; }

void AsyncRequests_Lock() { s_lock.lock(); }
void AsyncRequests_Unlock() { s_lock.unlock(); }

const volatile int32_t* AsyncRequests_NextIdAddress() { return &s_nextId; }

int AsyncRequest_Construct(AsyncRequest* request, const char* url, int responseSize, AsyncCompleteFunc onComplete,
                           AsyncReleaseFunc onRelease, void* userData, bool append)
{
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    request->isDialog = 0;
    request->responseBuffer = nullptr;
    if (responseSize > 0) {
        request->responseBuffer = static_cast<uint8_t*>(MemMgr_AllocNoClear(uint64_t(responseSize)));
        std::memset(request->responseBuffer, 0xFF, size_t(responseSize));
    }
    request->bufferSize.store(responseSize > 0 ? responseSize : 0);
    request->sizeDownloaded.store(0);
    request->contentLength.store(-1);
    request->state.store(ASYNC_STATE_RUNNING);
    request->active = 1;
    request->next = nullptr;
    if (append && s_head) {
        AsyncRequest* last = s_head;
        while (last->next) last = last->next;
        last->next = request;
    } else {
        request->next = s_head;
        s_head = request;
    }
    request->onComplete = onComplete;
    request->onRelease = onRelease;
    request->userData = userData;
    request->onPass = nullptr;
    request->url = url ? MemoryManager_StrDup(url) : nullptr;
    request->headerMapId = -1;
    request->id = s_nextId;
    s_nextId = s_nextId + 1;
    request->complete.store(0);
    request->httpStatus.store(200);
    request->headerMapId = s_hooks && s_hooks->mapCreate ? s_hooks->mapCreate() : -1;
    return request->id;
}

void AsyncRequest_Destroy(AsyncRequest* request)
{
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    MemMgr_Free(request->responseBuffer);
    request->responseBuffer = nullptr;
    MemMgr_Free(request->url);
    request->url = nullptr;
    if (request->headerMapId != -1) {
        if (s_hooks && s_hooks->mapDestroy) s_hooks->mapDestroy(request->headerMapId);
        request->headerMapId = -1;
    }
}

AsyncRequest* AsyncEvent_Post(int mapId, int eventNumber, int bufferId)
{
    AsyncEventPayload* p = new AsyncEventPayload{mapId, eventNumber, bufferId};
    AsyncRequest* r = new AsyncRequest;
    AsyncRequest_Construct(r, nullptr, 0, WorkPayload, FreePayload, p, true);
    r->state.store(ASYNC_STATE_FINISHED);
    return r;
}

AsyncRequest* AsyncEvent_PostBuffer(int mapId, int bufferId, int eventNumber)
{
    AsyncEventPayload* p = new AsyncEventPayload{mapId, eventNumber, bufferId, true};
    AsyncRequest* r = new AsyncRequest;
    AsyncRequest_Construct(r, nullptr, 0, WorkPayload, FreePayload, p, true);
    r->state.store(ASYNC_STATE_FINISHED);
    return r;
}

void AsyncEvent_Perform(int eventNumber, int mapId)
{
    if (eventNumber < 60 || eventNumber > 80 || eventNumber == 65 || (eventNumber >= 76 && eventNumber <= 79)) return;
    if (s_hooks && s_hooks->perform) s_hooks->perform(eventNumber, mapId);
}

void DeferredCall_Add(const RValue* callable)
{
    if (!s_hooks || !s_hooks->holdCallable || !s_hooks->callHeld) return;
    void* held = s_hooks->holdCallable(callable);
    if (!held) return;
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    DeferredCall* d = new DeferredCall{nullptr, held};
    if (s_deferredTail) s_deferredTail->next = d;
    else s_deferredHead = d;
    s_deferredTail = d;
}

void AsyncEvents_Process()
{
    if (s_passStart) s_passStart();
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    RunDeferredCalls();
    AsyncRequest* previous = nullptr;
    for (AsyncRequest* r = s_head; r;) {
        if (!r->active) {
            previous = r;
            r = r->next;
            continue;
        }
        if (r->onPass && r->state.load() != ASYNC_STATE_FINISHED) r->onPass(r);
        const int32_t state = r->state.load();
        if (state == ASYNC_STATE_HEADERS && r->onComplete) {
            const int map = ProgressMap(r);
            AsyncEvent_Perform(62, map);
            DestroyResultMap(map);
        }
        if (state != ASYNC_STATE_FINISHED) {
            previous = r;
            r = r->next;
            continue;
        }
        if (previous) previous->next = r->next;
        else s_head = r->next;
        r->next = nullptr;
        int mapId = -1;
        const int event = r->onComplete ? r->onComplete(r, r->userData, &mapId) : -1;
        if (event >= 60) AsyncEvent_Perform(event, mapId);
        DestroyResultMap(mapId);
        if (r->onRelease) r->onRelease(r);
        delete r;
        previous = nullptr;
        r = s_head;
    }
}

void AsyncEvents_ClearHead()
{
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    s_head = nullptr;
    // Deferred calls go with the game: their callables are let go by the
    // host entry that holds them.
    while (DeferredCall* d = s_deferredHead) {
        s_deferredHead = d->next;
        delete d;
    }
    s_deferredTail = nullptr;
}
