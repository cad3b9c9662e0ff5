// Time sources: callbacks run after a period, once, n times or forever,
// counted in seconds or frames, in trees under three roots:
//   0  real time (stateless), fed with the real elapsed microseconds;
//   1  game time (has a state), fed with the game's frame time;
//   2  the internal parent of the call_later sources (stateless).
// A parent hands its elapsed time to its children every frame; starting,
// pausing, resuming, stopping and resetting act on a whole subtree. Scripts
// hold sources as typed references (tag 0x8000005) whose index is the source's.
#pragma once
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include <vector>

// Start-up (the roots), game end (the call_later sources) and shutdown.
const ModuleRecord& TimeSource_Module();

enum : int32_t {
    TSKIND_ROOT      = 0,   // stateless root
    TSKIND_GAMEROOT  = 1,   // game-time root
    TSKIND_CREATED   = 2,   // time_source_create
    TSKIND_CALLLATER = 3,   // call_later
};
enum : int32_t { TSSTATE_INACTIVE = 0, TSSTATE_ACTIVE = 1, TSSTATE_PAUSED = 2, TSSTATE_STOPPED = 3 };
enum : int32_t { TSUNITS_SECONDS = 0, TSUNITS_FRAMES = 1 };
enum : int32_t { TSEXPIRY_NEAREST = 0, TSEXPIRY_AFTER = 1 };

constexpr int32_t TIMESOURCE_ROOT_REAL = 0;
constexpr int32_t TIMESOURCE_ROOT_GAME = 1;
constexpr int32_t TIMESOURCE_ROOT_CALLLATER = 2;

class CScriptObject;

struct TimeSource {
    int64_t   delta = 0;            // roots: time collected since the last delivery
    std::vector<TimeSource*> children;
    int32_t   kind = TSKIND_CREATED;
    int32_t   index = -1;
    int32_t   state = TSSTATE_INACTIVE;
    int64_t   progress = 0;         // µs (seconds) or frames; negative after an early expiry
    int64_t   period = 1;
    bool      destroyed = false;
    TimeSource* parent = nullptr;
    CScriptObject* callbackHolder = nullptr;   // rooted holder of a method callback
    RValue    callback = RValue_Undefined();
    ScriptArray* arguments = nullptr;          // private, rooted copy
    CScriptObject* argumentsHolder = nullptr;  // its collector object
    std::vector<RValue*> argTable;
    int32_t   units = TSUNITS_SECONDS;
    int64_t   repetitions = 1;      // -1 forever
    int64_t   repsRemaining = 0;
    int64_t   repsCompleted = 0;
    int32_t   expiry = TSEXPIRY_AFTER;
    bool      inCallback = false;
    int64_t   frameDelta = 0;       // the time handed to it this frame (early expiry)

    bool IsRoot() const { return kind == TSKIND_ROOT || kind == TSKIND_GAMEROOT; }
};

// Creates the three roots and the index map when absent (each start-up pass).
void TimeSources_Init();
// Deletes the roots with every source and the map; indexes start again at 3.
void TimeSources_Shutdown();
// Game end: every source under the call_later root is destroyed.
void TimeSources_DestroyCallLater();
TimeSource* TimeSource_Root(int which);

// Every frame: roots 0 and 2 collect the real elapsed microseconds.
void TimeSources_CollectRealTime(int64_t microseconds);
// The update's time-source phase: roots 0 and 2 deliver what they collected,
// root 1 advances by the game's frame time (µs), then the expiry walk runs
// on roots 0, 2 and 1.
void TimeSources_Update(int64_t gameMicroseconds);

TimeSource* TimeSource_Find(int32_t index);                  // mapped sources only
// The sources scripts can reach by index (the roots not counted).
int32_t TimeSources_Count();
TimeSource* TimeSource_FindById(TimeSource* root, int32_t index);
// Returns the new index, or -1 (with the message printed) when the parent
// does not exist. Configuration errors are raised through Error_Raise.
int32_t TimeSource_Create(int32_t parentIndex, double period, int32_t units, const RValue* callback,
                          const RValue* arguments, int64_t repetitions, int32_t expiry);
int32_t TimeSource_CallLater(double period, int32_t units, const RValue* callback, bool loop);
void TimeSource_Configure(TimeSource* s, double period, int32_t units, const RValue* callback,
                          const RValue* arguments, int64_t repetitions, int32_t expiry);
void TimeSource_SetCallback(TimeSource* s, const RValue* callback);
void TimeSource_Unmap(TimeSource* s);
void TimeSource_UpdateTree(TimeSource* parent);

void TimeSource_Advance(TimeSource* s, int64_t delta);
void TimeSource_Start(TimeSource* s);
void TimeSource_Fire(TimeSource* s);
void TimeSource_MarkDestroyed(TimeSource* s, bool recursive);
TimeSource* TimeSource_FindRunningCallback(TimeSource* s);
// Takes child out of parent's list and deletes it (a root given itself loses
// all its children).
void TimeSource_RemoveChild(TimeSource* parent, TimeSource* child);
void TimeSource_Delete(TimeSource* s);

// Subtree state changes.
void TimeSource_SetStateTree(TimeSource* s, int32_t state);
void TimeSource_Pause(TimeSource* s);
void TimeSource_Resume(TimeSource* s);
void TimeSource_Stop(TimeSource* s);
void TimeSource_Reset(TimeSource* s);

// Built-ins of the "Time.." group: time_source_*, time_seconds_to_bpm,
// time_bpm_to_seconds, call_later, call_cancel.
void TimeSource_InitFunctions();
