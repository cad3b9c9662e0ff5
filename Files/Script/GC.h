// The garbage collector: an incremental, generational mark-and-sweep over the
// object table, run once per frame on the main thread within a time budget.
//
// Five generations (0 youngest .. 4 oldest; 4 is what the game file made
// while it loaded). A collection of generation G covers G and every younger
// generation; its roots are G's remembered set (old owners of younger
// objects; for generation 0 with the slots each one changed), the fixed
// roots (global object, root holder), the extra root objects of the room,
// layers and debugger, and what registered root scanners push. Objects of
// generation 0 are promoted to 1 by the second collection that marks them,
// so young collections mark what was made since the one before last; the old
// collections keep pace with the growth of the heap. Marking runs off a grey
// stack and stops when the frame's budget is spent; the write barrier keeps
// the collection sound while scripts run in between. Objects made while a
// collection runs pay for it: every few of them, an allocation assist
// (GC_Assist, Object.h) marks, sweeps or frees a bounded slice, marking paced
// over most of the growth the collection allows, and the frame's call is left
// with the steps that end marking, open the sweep and end the collection (and
// start the next one at once after a collection that saw much allocation).
// Old collections take the place of young ones while a young one would cost
// about as much (its young objects and the owners remembered for them). Dead objects are
// unlinked on the main thread and, by default, handed in batches to the free
// thread (FreeThread.h); the table is compacted when holes make up most of
// the collected range.
#pragma once
#include "Files/Script/Object.h"
#include "Files/Script/Roots.h"

// ---------------------------------------------------------------------------
// Per-frame and full collections.

// One collector step; generation -1 lets the collector choose (the frame
// loop, once a frame).
void GC_Collect(int generation);
// Collects every generation and returns once the free thread's batch is
// merged (game end, the end of a pass); nothing in headless mode.
void GC_CollectFull();

// Game restart and game change: waits for the free thread, forgets the
// remembered sets and statistics.
void GC_Reset();
// Game end: forgets the global object, the root holder and the root prototypes
// so that the following full collection frees them.
void GC_ReleaseRoots();

// The settings (enabled, target frame time, free thread) are in g_GC (Object.h).
void GC_RequestCollect();                        // gc_collect and the debugger: one full young collection next frame

// Collector state the tests and statistics read.
struct GCGeneration {
    PointerSet      remembered;
    CScriptObject** extraRoots;
    int32_t         extraCount, extraCapacity;
    int32_t         index;
    int32_t         lastCollection;
    int32_t         refMarked, refFreed;
    int32_t         marked, freed;
    float           refRatio;
    int32_t         prevAge, age;
    int32_t         refGeneration;
    int64_t         time, prevTime;
};
extern GCGeneration g_GCGenerations[5];

// A collection goes idle -> marking (ageing and promoting what it marks) ->
// sweeping (finding the dead, a swept-to cursor) -> freeing (handing them to
// the free thread) -> compacting (moving survivors down, only in a sparse
// range) -> idle, each phase spread over
// as many calls as its work needs; restart when a finaliser ran.
enum : int32_t {
    GCSTATE_IDLE = 0, GCSTATE_MARKING = 1, GCSTATE_RESTART = 2,
    GCSTATE_SWEEPING = 3, GCSTATE_FREEING = 4, GCSTATE_COMPACTING = 5,
};
struct GCStatus {
    int32_t state;
    int32_t requestedGeneration;
    int32_t collectedGeneration;
    int32_t lastCollectedGeneration;
    int32_t collectionCount;
    int32_t markedCount;
    bool    collectedThisFrame;
    bool    freeThreadActive;
    int64_t lastCallTime;                // µs of the last GC_Run call
    int64_t assistTime;                  // µs of all allocation assists so far
};
GCStatus GC_GetStatus();

// ---------------------------------------------------------------------------
// Roots that live outside the object graph.

// The three extra root objects (room layers, room start/end, debugger link);
// marked in every step.
enum : int32_t { GCEXTRA_LAYERS = 0, GCEXTRA_ROOM = 1, GCEXTRA_DEBUGGER = 2 };
void GC_SetExtraRoot(int which, CScriptObject* object);

// Higher rungs that hold objects the graph cannot see (the interpreter's value
// stacks, instance lists) register a scanner; it is called when a collection
// starts and at each later step, and pushes what it holds with GC_MarkRoot.
typedef void (*GCRootScanner)();
void GC_AddRootScanner(GCRootScanner scanner);
// What is made while the game file loads is born in generation 4; after
// the load (or a failed one) new objects are born in generation 0 again.
void GC_SetLoadingGame(bool loading);
void GC_RemoveRootScanner(GCRootScanner scanner);
void GC_MarkRoot(CScriptObject* object);
// Operations the world registers at init so that its instances stay alive
// without every instance of the swept range being a root: `markInstances`
// pushes (GC_MarkRoot) every instance and prototype the world keeps. It is
// called when a collection starts and at each later marking step. While no
// `markInstances` is registered, every instance and prototype in the swept
// range is a root.
struct GCWorldRoots {
    void (*markInstances)();
};
void GC_SetWorldRoots(const GCWorldRoots* ops);
// True for an object that the collection in progress has found dead but not
// freed yet (weak references read it as gone).
bool GC_IsDoomed(const CScriptObject* object);
void GC_MarkRootValue(const RValue* value);   // arrays, structs and accessors

// Takes an object out of the remembered sets of generations 0 to its own (code
// that releases an object itself, such as the locals of a call, does this
// first). Release and the object destructor call it for flagged objects.
void GC_RemoveFromRememberedSets(CScriptObject* object);

// Frame facts the budget needs (the host's frame loop registers them).
struct GCFrameHooks {
    int64_t (*frameStart)();     // clock at the start of this frame
    double  (*frameRate)();      // frames per second used for pacing
    bool    (*rateOverride)();   // a frame-rate override is in force
    bool    (*gameRunning)();    // the host's run state is 1
};
void GC_SetFrameHooks(const GCFrameHooks* hooks);
double GC_FrameRate();           // 60 without hooks
// Finalisers and dispose methods answer only while the game runs (false
// without hooks).
bool GC_GameRunning();

// Main-thread guard of the object table and the write barrier: off the main
// thread the operation prints the thread-safety error, asserts in debug builds
// (unless the tests turn the assertion off) and runs under the collector lock.
void GCLock_Enter();
void GCLock_Leave();

// Built-ins gc_collect, gc_enable, gc_is_enabled, gc_target_frame_time,
// gc_get_target_frame_time, gc_get_stats.
void GC_InitFunctions();

// Forgets every collector structure (object-layer shutdown, tests).
void GC_ShutdownState();
