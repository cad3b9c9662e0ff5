// The asynchronous request list: work that finishes later (buffer saves and
// loads, unzips, dialogs, HTTP) and events posted from any thread, delivered
// to scripts as asynchronous Other events by the main thread's pass once per
// frame.
//
// A request is queued (state 1) until its work routine marks it finished
// (state 7). The pass then unlinks it, calls its completion, which may give
// an event number (60 or above) and a ds_map id; the performer registered by
// the host runs that event with the map as async_load and destroys the map;
// then the request is destroyed and freed.
#pragma once
#include <atomic>
#include <cstdint>

struct AsyncRequest;
// Called on the main thread while the request is not finished.
typedef void (*AsyncWorkFunc)(AsyncRequest* request);
// Returns the event number (below 60: none) and the map id in *mapId.
typedef int (*AsyncCompleteFunc)(AsyncRequest* request, int* mapId);
// Releases the request's own record (after AsyncRequest_Destroy).
typedef void (*AsyncFreeFunc)(AsyncRequest* request);

enum : int32_t { ASYNC_STATE_QUEUED = 1, ASYNC_STATE_FINISHED = 7 };

struct AsyncRequest {
    AsyncRequest* next = nullptr;
    int32_t id = -1;
    std::atomic<int32_t> state{0};
    char* name = nullptr;
    int32_t responseSize = 0;
    AsyncWorkFunc work = nullptr;
    AsyncCompleteFunc complete = nullptr;
    AsyncFreeFunc release = nullptr;
    void* userData = nullptr;
};

// Links the request into the list under its lock, gives it the next id and
// state 1. append false puts it at the head.
void AsyncRequest_Construct(AsyncRequest* request, const char* name, int responseSize, AsyncCompleteFunc complete,
                            AsyncFreeFunc release, void* userData, bool append);
// Releases the common parts (the name).
void AsyncRequest_Destroy(AsyncRequest* request);

// Queues a finished request carrying the map: the next pass performs that
// asynchronous Other event. Any thread.
void AsyncEvent_Post(int mapId, int eventNumber);

// The main thread's pass over the list.
void AsyncEvents_Process();

// Performs one asynchronous event with its map as async_load, then destroys
// the map. Registered by the host entry at start-up.
typedef void (*AsyncEventPerformer)(int eventNumber, int mapId);
void AsyncEvents_SetPerformer(AsyncEventPerformer performer);

// Forgets the list's head (shutdown: its records are left to the process end).
void AsyncEvents_ClearHead();
