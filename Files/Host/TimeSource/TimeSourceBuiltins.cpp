// The script interface of time sources: time_source_*, the tempo helpers,
// call_later and call_cancel.
#include "Files/Host/TimeSource/TimeSource.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"

#include <cmath>
#include <limits>

namespace {

// Shared miss message for every built-in here that looks a source up; it only prints to the
// console, so the script carries on and the caller has to return by itself.
void NoSuchSource(int32_t index)
{
    DebugConsole.Output("Error: Index %d does not correspond to an existing time source\n", index);
}

// Resolves argument 0 to a source and prints the message on a miss, so callers just return on
// null. indexOut is filled before the lookup and holds the requested index even when nothing is
// found.
TimeSource* SourceArg(RValue* args, int32_t* indexOut = nullptr)
{
    const int32_t index = Arg_GetRefIndex(args, 0, REFTAG_TIME_SOURCE);
    if (indexOut) *indexOut = index;
    TimeSource* s = TimeSource_Find(index);
    if (!s) NoSuchSource(index);
    return s;
}

// Created and Stateful overlap without matching: a call_later source is created but not stateful,
// the game root is stateful but not created, a time_source_create source is both, and the
// stateless roots are neither. Each built-in picks the test that fits its operation.
bool Created(const TimeSource* s) { return s->kind == TSKIND_CREATED || s->kind == TSKIND_CALLLATER; }
bool Stateful(const TimeSource* s) { return s->kind == TSKIND_GAMEROOT || s->kind == TSKIND_CREATED; }

// Getters answer -1 for a wrong or missing source; -1 reaches the script as undefined.
void Answer(RValue& result, double value)
{
    // The comparison is on the value alone, so a field that really holds -1 also comes out as
    // undefined.
    result = value == -1.0 ? RValue_Undefined() : RValue_Number(value);
}

// Deletes a source now, or marks it when it (or, for a tree, a descendant)
// is running its callback; the walk removes marked sources.
void DeleteOrMark(TimeSource* s, bool tree)
{
    TimeSource* parent = s->parent;
    // Deleting a tree frees its descendants too, so one running callback anywhere below is enough
    // to defer the whole deletion. Without tree, only the source's own flag counts.
    const bool running = tree ? TimeSource_FindRunningCallback(s) != nullptr : s->inCallback;
    if (running) {
        TimeSource_MarkDestroyed(s, tree);
    } else if (parent) {
        TimeSource_RemoveChild(parent, s);
    } else {
        TimeSource_RemoveChild(s, s);   // a root: its children go
    }
}

void F_TimeSourceCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The count is checked before args[3] is touched, because the callback is the last required
    // argument and is passed on by address.
    if (argc < 4 || argc > 7) {
        result = RValue_Number(-1);
        Error_Raise("time_source_create: 4-7 arguments are required");
        return;
    }
    const int32_t parent = Arg_GetRefIndex(args, 0, REFTAG_TIME_SOURCE);
    const double period = Arg_GetReal(args, 1);
    const int32_t units = Arg_GetInt32(args, 2);
    const RValue* arguments = argc > 4 ? &args[4] : nullptr;
    // Left-out options mean no callback arguments, one repetition and expiry after the period.
    const int64_t reps = argc > 5 ? Arg_GetInt64(args, 5) : 1;
    const int32_t expiry = argc > 6 ? Arg_GetInt32(args, 6) : TSEXPIRY_AFTER;
    const int32_t index = TimeSource_Create(parent, period, units, &args[3], arguments, reps, expiry);
    // The index is wrapped as it comes, so a create that failed on a missing parent still gives
    // the script a typed reference, with index -1.
    result = RValue_Ref(REFTAG_TIME_SOURCE, index);
}

// With a true second argument the whole subtree goes, and neither the root test nor the children
// test applies; a root given this way loses its children but stays. Without it, only a created
// source with no children is accepted.
void F_TimeSourceDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    int32_t index = -1;
    TimeSource* s = SourceArg(args, &index);
    if (!s) return;
    const bool tree = argc > 1 && Arg_GetBool(args, 1);
    if (tree) {
        // Unmapping comes first because DeleteOrMark may free s. It also means that a source which
        // is only marked, and still waits in the tree for the walk, can no longer be found by its
        // index.
        TimeSource_Unmap(s);
        DeleteOrMark(s, true);
        return;
    }
    if (!Created(s)) { DebugConsole.Output("Error: Cannot destroy a built-in time source\n"); return; }
    if (!s->children.empty()) {
        DebugConsole.Output("Error: Cannot destroy the time source (index %d) until its children have been destroyed\n", index);
        return;
    }
    TimeSource_Unmap(s);
    DeleteOrMark(s, false);
}

void F_TimeSourceStart(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    TimeSource* s = SourceArg(args);
    if (!s) return;
    // Lets the game root through but refuses call_later sources, as pause and resume do.
    if (!Stateful(s)) { DebugConsole.Output("Error: Cannot change the state of a stateless built-in time source\n"); return; }
    TimeSource_Start(s);
}

void F_TimeSourceStop(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    TimeSource* s = SourceArg(args);
    if (!s) return;
    // The opposite choice to start: call_later sources can be stopped, while the game root cannot.
    if (!Created(s)) { DebugConsole.Output("Error: Cannot stop a built-in time source\n"); return; }
    TimeSource_Stop(s);
}

void F_TimeSourcePause(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    TimeSource* s = SourceArg(args);
    if (!s) return;
    if (!Stateful(s)) { DebugConsole.Output("Error: Cannot change the state of a stateless built-in time source\n"); return; }
    TimeSource_Pause(s);
}

void F_TimeSourceResume(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    TimeSource* s = SourceArg(args);
    if (!s) return;
    if (!Stateful(s)) { DebugConsole.Output("Error: Cannot change the state of a stateless built-in time source\n"); return; }
    TimeSource_Resume(s);
}

void F_TimeSourceReset(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    TimeSource* s = SourceArg(args);
    if (!s) return;
    if (!Created(s)) { DebugConsole.Output("Error: Cannot reset a built-in time source\n"); return; }
    TimeSource_Reset(s);
}

// Takes the same argument layout as time_source_create, with the source itself in place of the
// parent. Options left out do not keep their old values: they go back to no arguments, one
// repetition and expiry after the period.
void F_TimeSourceReconfigure(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    if (argc < 4 || argc > 7) {
        Error_Raise("time_source_reconfigure: 4-7 arguments are required");
        return;
    }
    TimeSource* s = SourceArg(args);
    if (!s) return;
    if (!Created(s)) { DebugConsole.Output("Error: Cannot reset a built-in time source\n"); return; }
    const double period = Arg_GetReal(args, 1);
    const int32_t units = Arg_GetInt32(args, 2);
    const RValue* arguments = argc > 4 ? &args[4] : nullptr;
    const int64_t reps = argc > 5 ? Arg_GetInt64(args, 5) : 1;
    const int32_t expiry = argc > 6 ? Arg_GetInt32(args, 6) : TSEXPIRY_AFTER;
    TimeSource_Configure(s, period, units, &args[3], arguments, reps, expiry);
}

// A missing source prints the message through SourceArg, while a root is turned down silently; the
// getters answer undefined for both.
TimeSource* CreatedSourceArg(RValue* args)
{
    TimeSource* s = SourceArg(args);
    return (s && Created(s)) ? s : nullptr;
}

void F_TimeSourceGetPeriod(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    TimeSource* s = CreatedSourceArg(args);
    if (!s) { Answer(result, -1); return; }
    // Periods in seconds are stored as microseconds, so 1500000 is returned as 1.5; a period of 90
    // frames is returned as 90.
    Answer(result, s->units == TSUNITS_SECONDS ? (double)s->period / 1000000.0 : (double)s->period);
}

void F_TimeSourceGetRepsCompleted(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    TimeSource* s = CreatedSourceArg(args);
    Answer(result, s ? (double)s->repsCompleted : -1);
}

void F_TimeSourceGetRepsRemaining(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    TimeSource* s = CreatedSourceArg(args);
    Answer(result, s ? (double)s->repsRemaining : -1);
}

void F_TimeSourceGetUnits(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    TimeSource* s = CreatedSourceArg(args);
    Answer(result, s ? (double)s->units : -1);
}

void F_TimeSourceGetTimeRemaining(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    TimeSource* s = CreatedSourceArg(args);
    if (!s) { Answer(result, -1); return; }
    // Progress can pass the period before expiry is handled, hence the floor at 0. It can also be
    // negative after an early expiry, and then more than a full period is left: period 1000000
    // with progress -4000 gives 1.004 seconds.
    const int64_t left = std::max<int64_t>(0, s->period - s->progress);
    Answer(result, s->units == TSUNITS_SECONDS ? (double)left / 1000000.0 : (double)left);
}

void F_TimeSourceGetState(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    TimeSource* s = SourceArg(args);
    Answer(result, (s && Stateful(s)) ? (double)s->state : -1);
}

void F_TimeSourceGetParent(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    TimeSource* s = CreatedSourceArg(args);
    // Gives the parent's index as a plain number, not a typed reference; a source directly under
    // the real-time root gets 0.
    Answer(result, (s && s->parent) ? (double)s->parent->index : -1);
}

void F_TimeSourceGetChildren(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    TimeSource* s = SourceArg(args);
    if (!s) return;
    result.flags = 0;
    // A source without children gives an empty array, which a script can tell apart from the
    // undefined returned for a missing source.
    RValue_InitArray(&result);
    for (TimeSource* c : s->children) {
        RValue v = RValue_Number(c->index);
        Array_Push(result.arr, &v);
    }
}

// Looks the source up directly instead of through SourceArg, so asking about a missing one prints
// nothing.
void F_TimeSourceExists(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const RValue* v = &args[0];
    bool exists = false;
    switch (v->Kind()) {
    case VALUE_UNDEFINED: case VALUE_OBJECT: exists = false; break;
    // The tag is compared first, so a reference to some other kind of resource with the same index
    // does not count as a time source.
    case VALUE_REF: exists = RValue_RefTag(v) == REFTAG_TIME_SOURCE && TimeSource_Find(RValue_RefIndex(v)); break;
    default: exists = TimeSource_Find(Arg_GetInt32(args, 0)) != nullptr; break;
    }
    result = RValue_Bool(exists);
}

void F_TimeSecondsToBpm(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const double x = Arg_GetReal(args, 0);
    // Half a second per beat gives 120. Zero, negative and NaN input all fail the x > 0 test and
    // give infinity, so there is no division by zero.
    result = RValue_Number(x > 0 ? 60.0 / x : std::numeric_limits<double>::infinity());
}

void F_TimeBpmToSeconds(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const double x = Arg_GetReal(args, 0);
    // The conversion is its own inverse, so the formula is the same: 120 beats per minute gives
    // 0.5 seconds.
    result = RValue_Number(x > 0 ? 60.0 / x : std::numeric_limits<double>::infinity());
}

void F_CallLater(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    if (argc < 3) {
        Error_Raise("call_later: 3 or 4 arguments are required");
        return;
    }
    const double period = Arg_GetReal(args, 0);
    const int32_t units = Arg_GetInt32(args, 1);
    const bool loop = argc > 3 && Arg_GetBool(args, 3);
    // The reference returned here is what call_cancel takes; without a fourth argument the call
    // runs once.
    result = RValue_Ref(REFTAG_TIME_SOURCE, TimeSource_CallLater(period, units, &args[2], loop));
}

void F_CallCancel(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    const int32_t index = Arg_GetRefIndex(args, 0, REFTAG_TIME_SOURCE);
    // Searches only below the call_later root, so a source made by time_source_create is reported
    // as not existing and cannot be cancelled here.
    TimeSource* s = TimeSource_FindById(TimeSource_Root(TIMESOURCE_ROOT_CALLLATER), index);
    if (!s) { NoSuchSource(index); return; }
    if (!Created(s)) { DebugConsole.Output("Error: Cannot destroy a built-in time source\n"); return; }
    // A callback that cancels its own source gets it marked rather than deleted, since the source
    // is still in use until the callback returns.
    DeleteOrMark(s, false);
}

} // namespace

void TimeSource_InitFunctions()
{
    // Entries with -1 take optional arguments and look at argc themselves. Those with 1 ignore
    // argc and read args[0] straight away, so they depend on the count given here.
    static const BuiltinFunction kBuiltins[] = {
        {"time_source_create", F_TimeSourceCreate, -1},
        {"time_source_destroy", F_TimeSourceDestroy, -1},
        {"time_source_start", F_TimeSourceStart, 1},
        {"time_source_stop", F_TimeSourceStop, 1},
        {"time_source_pause", F_TimeSourcePause, 1},
        {"time_source_resume", F_TimeSourceResume, 1},
        {"time_source_reset", F_TimeSourceReset, 1},
        {"time_source_reconfigure", F_TimeSourceReconfigure, -1},
        {"time_source_get_period", F_TimeSourceGetPeriod, 1},
        {"time_source_get_reps_completed", F_TimeSourceGetRepsCompleted, 1},
        {"time_source_get_reps_remaining", F_TimeSourceGetRepsRemaining, 1},
        {"time_source_get_units", F_TimeSourceGetUnits, 1},
        {"time_source_get_time_remaining", F_TimeSourceGetTimeRemaining, 1},
        {"time_source_get_state", F_TimeSourceGetState, 1},
        {"time_source_get_parent", F_TimeSourceGetParent, 1},
        {"time_source_get_children", F_TimeSourceGetChildren, 1},
        {"time_source_exists", F_TimeSourceExists, 1},
        {"time_seconds_to_bpm", F_TimeSecondsToBpm, 1},
        {"time_bpm_to_seconds", F_TimeBpmToSeconds, 1},
        {"call_later", F_CallLater, -1},
        {"call_cancel", F_CallCancel, 1},
    };
    Function_AddTable(kBuiltins);
}
