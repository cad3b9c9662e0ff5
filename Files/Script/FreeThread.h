// The collector's free thread: dead objects are unlinked on the main thread
// and handed over in batches; the free thread empties their member maps and
// element blocks and deletes what cannot be reused. Strings and array counts
// belong to the main thread, so their release waits in the batch until the
// main thread merges it (GC_MergeFreeLists) together with the reusable
// objects and value cells.
//
// The two threads share only the batch state, ordered by two counters: the
// main thread fills the dead list and raises `requested`; the free thread
// fills the batch and raises `done`. A batch is pending while done < requested.
#pragma once
#include "Files/Script/Object.h"

// Starts the thread when it is not running (the game-file load; the first
// hand-over otherwise).
void FreeThread_Start();
// Waits for a pending batch, merges it, stops and joins the thread, and
// deletes the holders kept for the next batch (object-layer shutdown, tests).
void FreeThread_Stop();
bool FreeThread_Running();
// True while a batch is pending.
bool FreeThread_Pending();
// Spins (yielding) until no batch is pending.
void FreeThread_Wait();

// Main thread, no batch pending: append a dead object (already out of the
// object table and PreFree'd) and hand the list over.
void FreeThread_AddDead(CScriptObject* object);
int32_t FreeThread_DeadCount();
// Hands the dead list over as a batch when it (or the holders kept from the
// last batch) is not empty; false when there was nothing to hand over.
bool FreeThread_HandOver();
// Microseconds of work of the free thread's last pass (0 when no batch).
int64_t FreeThread_WorkTime();
void    FreeThread_SetWorkTime(int64_t us);
// Batches finished so far, and how many objects were freed on the thread
// (tests see that freeing really happened there).
int32_t FreeThread_DoneBatches();
int64_t FreeThread_ObjectsFreed();
bool    FreeThread_IsCurrentThread();

// Main thread, after a batch is done: splice the reusable objects into their
// kinds' free lists and the cells into the cell pool; release the deferred
// strings and array counts.
void GC_MergeFreeLists();
// Runs the "dispose" method of every queued object (the queue is filled by no
// operation of this runtime; kept for the hand-over order).
void GC_RunDisposers();
void GC_QueueDisposer(CScriptObject* object);

// The thread paces itself to the collector's frame rate (GC_FrameRate: the
// host's frame hooks, 60 without them).
// The deadline of one pass for a frame rate and the time since the last pass
// (µs; a rate below 2 counts as 1; never above 40 ms).
int64_t FreeThread_Deadline(double frameRate, int64_t elapsed, bool pending);
