// The asynchronous request list.
//
// The pass detaches the whole list before running work and completions, so a
// completion may queue new requests (a zip save queues its loads from one)
// without meeting the lock; those run at the next pass. Unfinished requests
// go back in front of anything queued meanwhile, keeping the order.
#include "Files/Host/Async.h"
#include "Platform/MemoryManager.h"
#include <mutex>

namespace {
std::mutex s_lock;
AsyncRequest* s_head = nullptr;
AsyncRequest* s_tail = nullptr;
int32_t s_nextId = 0;
AsyncEventPerformer s_performer = nullptr;

struct PostedEvent : AsyncRequest {
    int32_t mapId = -1;
    int32_t eventNumber = 0;
};

int CompletePosted(AsyncRequest* request, int* mapId)
{
    PostedEvent* e = static_cast<PostedEvent*>(request);
    *mapId = e->mapId;
    return e->eventNumber;
}

void FreePosted(AsyncRequest* request) { delete static_cast<PostedEvent*>(request); }

void Link(AsyncRequest* request, bool append)
{
    if (append) {
        if (s_tail) s_tail->next = request;
        else s_head = request;
        s_tail = request;
    } else {
        request->next = s_head;
        s_head = request;
        if (!s_tail) s_tail = request;
    }
}
} // namespace

void AsyncRequest_Construct(AsyncRequest* request, const char* name, int responseSize, AsyncCompleteFunc complete,
                            AsyncFreeFunc release, void* userData, bool append)
{
    request->next = nullptr;
    request->name = name ? MemoryManager_StrDup(name) : nullptr;
    request->responseSize = responseSize;
    request->complete = complete;
    request->release = release;
    request->userData = userData;
    std::lock_guard<std::mutex> lock(s_lock);
    request->id = s_nextId++;
    request->state.store(ASYNC_STATE_QUEUED);
    Link(request, append);
}

void AsyncRequest_Destroy(AsyncRequest* request)
{
    MemMgr_Free(request->name);
    request->name = nullptr;
}

void AsyncEvent_Post(int mapId, int eventNumber)
{
    PostedEvent* e = new PostedEvent;
    e->mapId = mapId;
    e->eventNumber = eventNumber;
    AsyncRequest_Construct(e, nullptr, 0, CompletePosted, FreePosted, nullptr, true);
    e->state.store(ASYNC_STATE_FINISHED);
}

void AsyncEvents_Process()
{
    AsyncRequest* list;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        list = s_head;
        s_head = s_tail = nullptr;
    }
    AsyncRequest* keepHead = nullptr;
    AsyncRequest* keepTail = nullptr;
    while (list) {
        AsyncRequest* r = list;
        list = r->next;
        r->next = nullptr;
        if (r->state.load() != ASYNC_STATE_FINISHED && r->work) r->work(r);
        if (r->state.load() != ASYNC_STATE_FINISHED) {
            if (keepTail) keepTail->next = r;
            else keepHead = r;
            keepTail = r;
            continue;
        }
        int mapId = -1;
        const int event = r->complete ? r->complete(r, &mapId) : -1;
        if (event >= 60 && s_performer) s_performer(event, mapId);
        AsyncRequest_Destroy(r);
        if (r->release) r->release(r);
    }
    if (keepHead) {
        std::lock_guard<std::mutex> lock(s_lock);
        keepTail->next = s_head;
        s_head = keepHead;
        if (!s_tail) s_tail = keepTail;
    }
}

void AsyncEvents_SetPerformer(AsyncEventPerformer performer) { s_performer = performer; }

void AsyncEvents_ClearHead()
{
    std::lock_guard<std::mutex> lock(s_lock);
    s_head = s_tail = nullptr;
}
