// The asynchronous request list: work that finishes later or on another
// thread (HTTP, dialogs, buffer saves and loads, unzips) and events posted
// from any thread, delivered to scripts as asynchronous Other events (60..80)
// by the main thread's pass once per frame.
//
// A request lives from its construction to the pass that finds it finished
// (state 7): the pass unlinks it, calls its completion, which may name an
// event (60 or above) and a ds_map published as async_load, performs that
// event, destroys the map, runs the release callback and deletes the record
// through its virtual destructor.
//
// The list knows nothing of maps, instances or buffers: what it needs of
// them comes through one AsyncHooks table the host entry registers.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

struct AsyncRequest;
struct RValue;
// Returns the event number (below 60: none) and the published map in *mapId.
typedef int (*AsyncCompleteFunc)(AsyncRequest* request, void* userData, int* mapId);
// Runs after the event, before the record is deleted.
typedef void (*AsyncReleaseFunc)(AsyncRequest* request);
// Runs on every pass while the request is active and not finished.
typedef void (*AsyncPassFunc)(AsyncRequest* request);

enum AsyncRequestState : int32_t {
    ASYNC_STATE_RUNNING = 1,
    ASYNC_STATE_HEADERS = 3,        // HTTP headers read, body downloading
    ASYNC_STATE_SENT = 5,
    ASYNC_STATE_SENT_POST = 6,
    ASYNC_STATE_FINISHED = 7,
    ASYNC_STATE_WAIT_POST = 8,      // waiting for a free HTTP thread slot
    ASYNC_STATE_WAIT_GET = 9,
    ASYNC_STATE_WAIT_GENERAL = 10,
};
// The name older callers use for the initial state.
constexpr int32_t ASYNC_STATE_QUEUED = ASYNC_STATE_RUNNING;

// The base record. Its fields keep this order with natural alignment behind
// the virtual-table pointer: extensions read them (offsets checked in
// Async.cpp). Worker threads write state, httpStatus, complete and the
// counters while the pass reads them, so those are atomics of the field's
// width; a worker stores state last.
struct AsyncRequest {
    AsyncRequest() = default;
    AsyncRequest(const AsyncRequest&) = delete;
    AsyncRequest& operator=(const AsyncRequest&) = delete;
    // Runs AsyncRequest_Destroy.
    virtual ~AsyncRequest();

    AsyncRequest* next = nullptr;
    uint8_t* responseBuffer = nullptr;   // MemMgr block owned by the request
    void* userData = nullptr;            // the creator's, not owned
    char* url = nullptr;                 // own copy, or null
    AsyncCompleteFunc onComplete = nullptr;
    AsyncReleaseFunc onRelease = nullptr;
    AsyncPassFunc onPass = nullptr;
    uint8_t active = 0;
    std::atomic<int32_t> state{0};
    int32_t id = -1;
    std::atomic<uint8_t> complete{0};
    std::atomic<int32_t> httpStatus{200};
    int32_t headerMapId = -1;
    int32_t isDialog = 0;
    std::atomic<int32_t> bufferSize{0};
    std::atomic<int32_t> sizeDownloaded{0};
    std::atomic<int32_t> contentLength{-1};
};

// What the list needs from the rungs above; every entry may be null (no
// map, nothing performed, nothing freed).
struct AsyncHooks {
    // Performs Other event n on every instance that has it, async_load
    // reading mapId meanwhile; the sequence hook and the event-pass counter
    // are the performer's.
    void (*perform)(int eventNumber, int mapId);
    // A new empty ds_map (-1 when none could be made).
    int (*mapCreate)();
    // The progress map {"id", "status" = 1, "url", "contentLength",
    // "sizeDownloaded"}, keys in that order.
    int (*progressMap)(int id, const char* url, int contentLength, int sizeDownloaded);
    // Destroys a ds_map; false when the id names none.
    bool (*mapDestroy)(int mapId);
    // Frees a buffer by id (posted events that carry one).
    void (*bufferFree)(int bufferId);
    // A deferred call's callable: a copy with a reference added, kept from
    // the collector until callHeld has called it once (the global object as
    // self and other, one argument, the number 0) and let it go.
    void* (*holdCallable)(const RValue* callable) = nullptr;
    void (*callHeld)(void* held) = nullptr;
};
// The runtime's entry and tests register their table the same way (null:
// no hooks); a table with only perform set leaves the maps to its performer.
void AsyncEvents_SetHooks(const AsyncHooks* hooks);

// The first step of every pass (the HTTP module's reaping of its threads);
// null for none.
void AsyncEvents_SetPassStart(void (*step)());

// The request-list lock (recursive): the pass holds it for its whole walk,
// events included.
void AsyncRequests_Lock();
void AsyncRequests_Unlock();
struct AsyncRequestsGuard {
    AsyncRequestsGuard() { AsyncRequests_Lock(); }
    ~AsyncRequestsGuard() { AsyncRequests_Unlock(); }
    AsyncRequestsGuard(const AsyncRequestsGuard&) = delete;
    AsyncRequestsGuard& operator=(const AsyncRequestsGuard&) = delete;
};

// Initialises a caller-allocated record (allocated with new: the pass
// deletes it) and links it under the lock: at the tail when append is set,
// else at the head. A responseSize above 0 allocates that response buffer
// filled with 0xFF. The id is taken from the counter inside the same locked
// call and returned.
int AsyncRequest_Construct(AsyncRequest* request, const char* url, int responseSize, AsyncCompleteFunc onComplete,
                           AsyncReleaseFunc onRelease, void* userData, bool append);
// Frees the response buffer, the url copy and the header map.
void AsyncRequest_Destroy(AsyncRequest* request);

// The id the next request will get, read where it is kept (extension
// libraries read it through their interface table).
const volatile int32_t* AsyncRequests_NextIdAddress();

// Queues a finished request that publishes mapId and performs eventNumber;
// bufferId (when 0 or more) is freed after the event. Any thread.
AsyncRequest* AsyncEvent_Post(int mapId, int eventNumber, int bufferId = -1);

// Performs one asynchronous event with async_load reading the map; numbers
// outside 60..80 and 65, 76..79 are dropped without a call.
void AsyncEvent_Perform(int eventNumber, int mapId);

// Queues a callable value (a function index or a method) to be called once
// at the next pass, before the requests' events, in the order queued. A call
// queued by a deferred call waits for the pass after.
void DeferredCall_Add(const RValue* callable);

// The main thread's pass over the list, once per frame.
void AsyncEvents_Process();

// Forgets the list (game end): its records are left to the process end.
void AsyncEvents_ClearHead();
