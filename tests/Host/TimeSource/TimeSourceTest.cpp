// Time sources: periods in seconds and frames, expiry types, repetitions,
// subtree state changes, expiry order, destruction during the walk,
// call_later and the built-ins' answers and messages.
#include "Files/Script/Script.h"
#include "Files/Host/TimeSource/TimeSource.h"
#include "Files/Script/Args.h"
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/GC.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/Method.h"
#include "Files/Script/Object.h"
#include "Files/Script/VarNames.h"
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace time_source_test {
namespace {

// Drives script time sources through simulated frames and checks when and in which order their
// callbacks run. Tests create sources through the script built-ins, start them, and call Frame,
// which feeds real time and runs the update; the callbacks append to the vectors here, and the
// tests compare these with the expected sequences. The fixture rebuilds the script runtime and the
// built-in root sources around each test, and empties these records because they outlive it.
std::vector<int> s_fired;          // argument 0 of each call, or -1
// One entry per self-destroying callback: 1 if the source could still be found right after it was
// destroyed, 0 if not.
std::vector<int> s_destroyInCallback;
int s_frame = 0;
std::vector<int> s_fireFrames;

// Logs which source fired and on which frame. The first argument serves as the source's id, and -1
// stands for a call without arguments, as call_later makes here.
void F_Tick(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    s_fired.push_back(argc > 0 ? (int)args[0].real : -1);
    s_fireFrames.push_back(s_frame);
}

class TimeSources : public ::testing::Test {
protected:
    void SetUp() override
    {
        Script_Module().init(RuntimeSettings{.headless = false});
        // A method prototype left by an earlier test would point at freed memory.
        Interpreter_Shutdown();
        // Registered before any script object is made, so a collection during a test keeps the
        // shared method prototype. Teardown removes it again.
        GC_AddRootScanner(MarkMethodPrototype);
        Variable_GetOrAddSlot("__test__");
        GC_SetFrameHooks(&kRunningGame);
        g_GC.freeThreadRequested = false;
        g_GlobalInstance = Struct_New();
        // The roots must exist before a test creates anything, since each source is attached to a
        // parent.
        TimeSources_Init();
        TimeSource_InitFunctions();
        Function_Add("test_tick", F_Tick, -1);
        // The index found here is what Tick() passes to the built-ins as a plain number, which
        // they accept as a callback.
        Function_FindIndex("test_tick", &tickIndex);
        s_fired.clear();
        s_fireFrames.clear();
        s_destroyInCallback.clear();
        s_frame = 0;
    }
    void TearDown() override
    {
        // Sources hold script values such as callbacks and argument arrays, so they go before the
        // script module is shut down.
        TimeSources_Shutdown();
        GC_SetFrameHooks(nullptr);
        Script_Module().shutdown();
        GC_RemoveRootScanner(MarkMethodPrototype);
    }
    // The game runs: finalisers answer.
    static constexpr GCFrameHooks kRunningGame{
        .frameStart = nullptr, .frameRate = nullptr, .rateOverride = nullptr, .gameRunning = [] { return true; }};

    // Looks a built-in up by name and calls its handler directly, with no instances. Taking the
    // arguments by value gives the handler a private vector to work on. The result belongs to the
    // caller, who frees it where it holds an array.
    RValue Call(const char* name, std::vector<RValue> args)
    {
        int index = -1;
        EXPECT_TRUE(Function_FindIndex(name, &index)) << name;
        RValue r = RValue_Undefined();
        g_Functions[index].handler(r, nullptr, nullptr, (int)args.size(), args.data());
        return r;
    }
    // Runs the built-in with standard output captured, for errors that are printed instead of
    // thrown. The result is discarded.
    std::string Printed(const char* name, std::vector<RValue> args)
    {
        testing::internal::CaptureStdout();
        RValue r = Call(name, std::move(args));
        ValueFree(&r);
        return testing::internal::GetCapturedStdout();
    }
    // Gives the text of a thrown script error, or empty text if nothing was thrown, so a missing
    // error fails the comparison with the expected message.
    static std::string Thrown(std::function<void()> f)
    {
        try { f(); } catch (const QVKVLException& e) { return e.Message() ? e.Message() : "<no message>"; }
        return "";
    }
    RValue Tick() const { return RValue_Number(tickIndex); }
    static RValue Ref(int32_t index) { return RValue_Ref(REFTAG_TIME_SOURCE, index); }
    static RValue N(double d) { return RValue_Number(d); }
    // Builds a one-element script array holding id. The source passes its elements to the
    // callback, so id turns up in s_fired and tells sources apart.
    RValue ArgsOf(int id)
    {
        RValue a;
        a.flags = 0;
        RValue_InitArray(&a);
        RValue v = RValue_Number(id);
        Array_Push(a.arr, &v);
        arrays.push_back(a);
        return a;
    }
    // Passes all seven arguments. Units are 0 for seconds and 1 for frames; reps of -1 repeats
    // forever; expiry 1 fires on the first frame at or after the due time, 0 on the nearest frame.
    // Returns the index of the new source, which is not yet started.
    int32_t Create(int32_t parent, double period, int units, int reps = 1, int expiry = 1, int id = 0)
    {
        RValue args[7] = {Ref(parent), N(period), N(units), Tick(), ArgsOf(id), N(reps), N(expiry)};
        RValue r = Call("time_source_create", std::vector<RValue>(args, args + 7));
        return RValue_RefIndex(&r);
    }
    // One frame: the real-time feed and the update phase.
    void Frame(int64_t us)
    {
        // Counted before the update so that callbacks see the current frame, the first one being
        // 1.
        ++s_frame;
        // Real time is handed over before the update, which then runs the callbacks for this
        // frame.
        TimeSources_CollectRealTime(us);
        TimeSources_Update(us);
    }

    // The interpreter does not root its shared method prototype yet.
    static void MarkMethodPrototype() { GC_MarkRoot(Method_GetPrototype()); }

    int tickIndex = -1;
    std::vector<RValue> arrays;
};

// ---------------------------------------------------------------------------
TEST_F(TimeSources, PeriodsInSecondsAndFramesFireOnTheExpectedFrames)
{
    struct Case {
        const char* what;
        double period;
        int units, expiry, reps;
        int64_t frameUs;
        int frames;
        std::vector<int> fireFrames;
        const char* warning;
    };
    // With 0.3 s frames, a 1 s period is first reached at 1.2 s, frame 4. The extra 0.2 s is kept,
    // so the second period ends at 2.0 s and fires at 2.1 s, frame 7; dropping it would give frame
    // 8. The nearest type picks 0.9 s over 1.2 s, hence frame 3. A period of 2.5 frames runs as 2,
    // and one of 0 frames as 1. However short the period, there is at most one call per frame.
    const Case cases[] = {
        {"1 s after, 0.3 s frames", 1.0, 0, 1, -1, 300000, 8, {4, 7}, nullptr},
        {"1 s nearest, 0.3 s frames", 1.0, 0, 0, -1, 300000, 8, {3, 7}, nullptr},
        {"shorter than a frame", 0.001, 0, 1, -1, 16667, 4, {1, 2, 3, 4}, nullptr},
        {"2.5 frames", 2.5, 1, 1, -1, 16667, 7, {2, 4, 6}, "Non-integral period for a frame-based time source"},
        {"0 frames", 0, 1, 1, -1, 16667, 3, {1, 2, 3}, "Frame-based time source period was too low"},
        {"tiny seconds", 0, 0, 1, 2, 16667, 3, {1, 2}, "Second-based time source period was too low"},
        {"3 repetitions of 1 frame", 1, 1, 1, 3, 16667, 6, {1, 2, 3}, nullptr},
    };
    for (const Case& c : cases) {
        s_fireFrames.clear();
        s_frame = 0;
        // Only creation is captured, as that is where a period is corrected and the warning
        // printed.
        testing::internal::CaptureStdout();
        const int32_t ts = Create(TIMESOURCE_ROOT_GAME, c.period, c.units, c.reps, c.expiry);
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.warning) {
            EXPECT_NE(out.find(c.warning), std::string::npos) << c.what << ": " << out;
        }
        Call("time_source_start", {Ref(ts)});
        for (int f = 0; f < c.frames; ++f) Frame(c.frameUs);
        EXPECT_EQ(s_fireFrames, c.fireFrames) << c.what;
        // Removes the endless sources, which would otherwise go on firing into the next case's
        // record.
        Call("time_source_destroy", {Ref(ts)});
    }
}

TEST_F(TimeSources, RepetitionsEndInTheStoppedStateAndStartRestoresThem)
{
    const int32_t ts = Create(TIMESOURCE_ROOT_REAL, 1, 1, 3);
    EXPECT_EQ(Call("time_source_get_state", {Ref(ts)}).real, TSSTATE_INACTIVE);
    Call("time_source_start", {Ref(ts)});
    // Five frames for three repetitions: the last two must add nothing.
    for (int f = 0; f < 5; ++f) Frame(1000);
    EXPECT_EQ(s_fired.size(), 3u);
    EXPECT_EQ(Call("time_source_get_state", {Ref(ts)}).real, TSSTATE_STOPPED);
    EXPECT_EQ(Call("time_source_get_reps_remaining", {Ref(ts)}).real, 0);
    EXPECT_EQ(Call("time_source_get_reps_completed", {Ref(ts)}).real, 3);
    // Starting a stopped source refills its count to 3, so it can run through all its repetitions
    // again.
    Call("time_source_start", {Ref(ts)});
    EXPECT_EQ(Call("time_source_get_reps_remaining", {Ref(ts)}).real, 3);
    for (int f = 0; f < 5; ++f) Frame(1000);
    EXPECT_EQ(s_fired.size(), 6u);
    // A reset differs from running out: the completed count returns to 0 and the state to
    // inactive, not stopped.
    Call("time_source_reset", {Ref(ts)});
    EXPECT_EQ(Call("time_source_get_reps_completed", {Ref(ts)}).real, 0);
    EXPECT_EQ(Call("time_source_get_state", {Ref(ts)}).real, TSSTATE_INACTIVE);
}

TEST_F(TimeSources, PauseAndResumeActOnSubtreesOnly)
{
    const int32_t game = Create(TIMESOURCE_ROOT_GAME, 1, 1, -1, 1, 1);
    const int32_t child = Create(game, 1, 1, -1, 1, 2);
    const int32_t real = Create(TIMESOURCE_ROOT_REAL, 1, 1, -1, 1, 3);
    Call("time_source_start", {Ref(game)});          // starts the child too
    Call("time_source_start", {Ref(real)});
    EXPECT_EQ(Call("time_source_get_state", {Ref(child)}).real, TSSTATE_ACTIVE);
    Frame(1000);
    EXPECT_EQ(s_fired, (std::vector<int>{3, 1, 2}));   // roots 0, 2, 1; parents before children
    // Pausing a root reaches the sources below it at any depth, here game and its child, while the
    // one under the real-time root keeps firing.
    Call("time_source_pause", {Ref(TIMESOURCE_ROOT_GAME)});
    EXPECT_EQ(Call("time_source_get_state", {Ref(child)}).real, TSSTATE_PAUSED);
    s_fired.clear();
    Frame(1000);
    Frame(1000);
    EXPECT_EQ(s_fired, (std::vector<int>{3, 3}));
    Call("time_source_resume", {Ref(TIMESOURCE_ROOT_GAME)});
    s_fired.clear();
    Frame(1000);
    EXPECT_EQ(s_fired, (std::vector<int>{3, 1, 2}));
    // The game root has a state that can be changed, but the real-time root has none, so the
    // request is answered with a printed error.
    EXPECT_NE(Printed("time_source_pause", {Ref(TIMESOURCE_ROOT_REAL)}).find(
                  "Error: Cannot change the state of a stateless built-in time source"),
              std::string::npos);
    Call("time_source_stop", {Ref(game)});
    EXPECT_EQ(Call("time_source_get_state", {Ref(child)}).real, TSSTATE_STOPPED);
    s_fired.clear();
    Frame(1000);
    EXPECT_EQ(s_fired, (std::vector<int>{3}));
}

TEST_F(TimeSources, ChildrenCountTheirParentsTimeAndDestroyTakesTheTree)
{
    // The 10 s parent never comes due in this test; its role is to pass time on to its
    // descendants.
    const int32_t parent = Create(TIMESOURCE_ROOT_REAL, 10, 0, -1, 1, 1);
    const int32_t child = Create(parent, 0.5, 0, -1, 1, 2);
    const int32_t grandchild = Create(child, 0.25, 0, -1, 1, 3);
    Call("time_source_start", {Ref(parent)});
    RValue kids = Call("time_source_get_children", {Ref(parent)});
    ASSERT_EQ(kids.Kind(), VALUE_ARRAY);
    // Just the direct child is listed; the grandchild belongs to the child's own list.
    ASSERT_EQ(kids.arr->length, 1);
    EXPECT_EQ(kids.arr->elements[0].real, child);
    ValueFree(&kids);
    EXPECT_EQ(Call("time_source_get_parent", {Ref(child)}).real, parent);
    Frame(250000);
    Frame(250000);
    // At 0.25 s only the grandchild is due. At 0.5 s both are, and the child comes first because a
    // parent is handled before its children.
    EXPECT_EQ(s_fired, (std::vector<int>{3, 2, 3}));
    // Without the second argument a source that has children is refused and the whole tree stays.
    // Passing true takes the descendants along.
    EXPECT_NE(Printed("time_source_destroy", {Ref(parent)}).find(
                  "Error: Cannot destroy the time source (index " + std::to_string(parent) + ") until its children have been destroyed"),
              std::string::npos);
    EXPECT_TRUE(Call("time_source_exists", {Ref(grandchild)}).real);
    Call("time_source_destroy", {Ref(parent), RValue_Bool(true)});
    for (int32_t i : {parent, child, grandchild}) EXPECT_FALSE(Call("time_source_exists", {Ref(i)}).real) << i;
    EXPECT_TRUE(TimeSource_Root(TIMESOURCE_ROOT_REAL)->children.empty());
}

// A callback that destroys its own source.
int32_t s_selfIndex = -1;
// Destroys the source through the script built-in, as a game would, while the update is still
// walking the tree, then asks whether it still exists. s_selfIndex has to be set before the frame
// runs.
void F_DestroySelf(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Undefined();
    int index = -1;
    Function_FindIndex("time_source_destroy", &index);
    RValue arg = RValue_Ref(REFTAG_TIME_SOURCE, s_selfIndex);
    RValue r = RValue_Undefined();
    g_Functions[index].handler(r, nullptr, nullptr, 1, &arg);
    Function_FindIndex("time_source_exists", &index);
    g_Functions[index].handler(r, nullptr, nullptr, 1, &arg);
    s_destroyInCallback.push_back(r.real != 0);
}

TEST_F(TimeSources, DestroyingASourceFromItsOwnCallbackRemovesItAfterTheCallback)
{
    Function_Add("destroy_self", F_DestroySelf, 0);
    int fi = -1;
    Function_FindIndex("destroy_self", &fi);
    RValue args[4] = {Ref(TIMESOURCE_ROOT_REAL), N(1), N(1), N(fi)};
    RValue r = Call("time_source_create", std::vector<RValue>(args, args + 4));
    // The index is known only once the source is created, so the callback reads it from a global
    // instead of an argument.
    s_selfIndex = RValue_RefIndex(&r);
    // Created after the self-destroying source, so it comes later in the walk and would be skipped
    // if the removal upset the iteration.
    const int32_t sibling = Create(TIMESOURCE_ROOT_REAL, 1, 1, -1, 1, 7);
    Call("time_source_start", {Ref(s_selfIndex)});
    Call("time_source_start", {Ref(sibling)});
    Frame(1000);
    EXPECT_EQ(s_destroyInCallback, (std::vector<int>{0}));   // gone from the map at once
    ASSERT_EQ(TimeSource_Root(TIMESOURCE_ROOT_REAL)->children.size(), 1u);   // removed in the same walk
    EXPECT_EQ(s_fired, (std::vector<int>{7}));                // the walk went on to the sibling
}

TEST_F(TimeSources, CallLaterFiresOnceOrLoopsUntilCancelled)
{
    // A two-frame one-shot beside a one-frame loop. The loop fires on frames 1 to 4 and the
    // one-shot joins on frame 2, which gives 1, 2, 2, 3, 4.
    RValue once = Call("call_later", {N(2), N(1), Tick()});
    RValue loop = Call("call_later", {N(1), N(1), Tick(), RValue_Bool(true)});
    EXPECT_EQ(RValue_RefTag(&once), REFTAG_TIME_SOURCE);
    EXPECT_FALSE(Call("time_source_exists", {once}).real);   // call_later sources are not mapped
    for (int f = 0; f < 4; ++f) Frame(1000);
    EXPECT_EQ(s_fireFrames, (std::vector<int>{1, 2, 2, 3, 4}));
    EXPECT_EQ(TimeSource_Root(TIMESOURCE_ROOT_CALLLATER)->children.size(), 1u);   // the one-shot is gone
    Call("call_cancel", {loop});
    Frame(1000);
    // Still the five earlier calls: the frame after the cancel added none.
    EXPECT_EQ(s_fireFrames.size(), 5u);
    EXPECT_TRUE(TimeSource_Root(TIMESOURCE_ROOT_CALLLATER)->children.empty());
    const int32_t created = Create(TIMESOURCE_ROOT_REAL, 1, 1);
    // call_cancel accepts only handles from call_later. One from time_source_create is reported as
    // not existing, although it does.
    EXPECT_NE(Printed("call_cancel", {Ref(created)}).find(
                  "Error: Index " + std::to_string(created) + " does not correspond to an existing time source"),
              std::string::npos);
    Call("call_later", {N(1), N(1), Tick()});
    TimeSources_DestroyCallLater();                  // game end
    EXPECT_TRUE(TimeSource_Root(TIMESOURCE_ROOT_CALLLATER)->children.empty());
    EXPECT_TRUE(Call("time_source_exists", {Ref(created)}).real);   // time_source_create survives it
}

TEST_F(TimeSources, GettersAnswerUndefinedForRootsAndForever)
{
    // Endless repetition has no remaining count, so that getter answers undefined instead of a
    // number. Since the source was never started, its whole 1.5 s are still left.
    const int32_t forever = Create(TIMESOURCE_ROOT_REAL, 1.5, 0, -1);
    EXPECT_EQ(Call("time_source_get_reps_remaining", {Ref(forever)}).Kind(), VALUE_UNDEFINED);
    EXPECT_DOUBLE_EQ(Call("time_source_get_period", {Ref(forever)}).real, 1.5);
    EXPECT_DOUBLE_EQ(Call("time_source_get_time_remaining", {Ref(forever)}).real, 1.5);
    EXPECT_EQ(Call("time_source_get_units", {Ref(forever)}).real, 0);
    for (const char* getter : {"time_source_get_period", "time_source_get_reps_completed", "time_source_get_units",
                               "time_source_get_time_remaining", "time_source_get_parent"})
        EXPECT_EQ(Call(getter, {Ref(TIMESOURCE_ROOT_GAME)}).Kind(), VALUE_UNDEFINED) << getter;
    EXPECT_EQ(Call("time_source_get_state", {Ref(TIMESOURCE_ROOT_REAL)}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Call("time_source_get_state", {Ref(TIMESOURCE_ROOT_GAME)}).real, TSSTATE_ACTIVE);
    EXPECT_NE(Printed("time_source_destroy", {Ref(TIMESOURCE_ROOT_GAME)}).find("Error: Cannot destroy a built-in time source"),
              std::string::npos);
    EXPECT_NE(Printed("time_source_reset", {Ref(TIMESOURCE_ROOT_GAME)}).find("Error: Cannot reset a built-in time source"),
              std::string::npos);
    EXPECT_NE(Printed("time_source_stop", {Ref(TIMESOURCE_ROOT_GAME)}).find("Error: Cannot stop a built-in time source"),
              std::string::npos);
    EXPECT_NE(Printed("time_source_start", {Ref(999)}).find("Error: Index 999 does not correspond to an existing time source"),
              std::string::npos);

    // The query never raises an error: undefined and a struct simply give false. A buffer
    // reference with the same index also gives false, so the reference's tag counts, while a plain
    // number is taken as an index. The call_later root is not reported as existing.
    struct Exists { RValue v; bool expected; };
    CScriptObject* st = Struct_New();
    RValue structValue;
    structValue.obj = st;
    structValue.flags = 0;
    structValue.kind = VALUE_OBJECT;
    for (const Exists& e : {Exists{RValue_Undefined(), false}, Exists{structValue, false},
                            Exists{RValue_Ref(REFTAG_BUFFER, forever), false}, Exists{Ref(forever), true},
                            Exists{N(forever), true}, Exists{N(TIMESOURCE_ROOT_CALLLATER), false}})
        EXPECT_EQ(Call("time_source_exists", {e.v}).real != 0, e.expected) << RValue_KindName(&e.v);

    // Both conversions divide 60 by the argument: 60 / 0.5 is 120 and 60 / 120 is 0.5. Zero beats
    // per minute gives infinity, not an error.
    EXPECT_EQ(Call("time_seconds_to_bpm", {N(0.5)}).real, 120);
    EXPECT_EQ(Call("time_bpm_to_seconds", {N(120)}).real, 0.5);
    EXPECT_TRUE(std::isinf(Call("time_bpm_to_seconds", {N(0)}).real));
}

TEST_F(TimeSources, BadConfigurationRaisesTheErrorTexts)
{
    struct Case { std::vector<RValue> args; const char* message; };
    RValue notArray = N(3);
    // Each case spoils one argument and keeps the earlier ones valid, so the message names the
    // argument meant. The last passes three arguments, one short of the minimum.
    const Case cases[] = {
        {{Ref(0), N(1), N(5), Tick()}, "Illegal time source unit type: 5"},
        {{Ref(0), N(1), N(0), N(-5)}, "Time source callback must be a method or function"},
        {{Ref(0), N(1), N(0), Tick(), notArray}, "Time source callback arguments must be an array"},
        {{Ref(0), N(1), N(0), Tick(), RValue_Undefined(), N(0)}, "Illegal time source repetition value: 0"},
        {{Ref(0), N(1), N(0), Tick(), RValue_Undefined(), N(-2)}, "Illegal time source repetition value: -2"},
        {{Ref(0), N(1), N(0), Tick(), RValue_Undefined(), N(1), N(2)}, "Illegal time source expiry type: 2"},
        {{Ref(0), N(1), N(0)}, "time_source_create: 4-7 arguments are required"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Thrown([&] { Call("time_source_create", c.args); }), c.message);
    EXPECT_TRUE(TimeSource_Root(TIMESOURCE_ROOT_REAL)->children.empty());   // nothing half-made stays
    // The argument count is checked before the source is looked at, as a single root reference
    // already gives the count error.
    EXPECT_EQ(Thrown([&] { Call("time_source_reconfigure", {Ref(0)}); }), "time_source_reconfigure: 4-7 arguments are required");
}

TEST_F(TimeSources, ReconfigureReplacesTheCallbackAndArgumentsAndResets)
{
    const int32_t ts = Create(TIMESOURCE_ROOT_REAL, 1, 1, -1, 1, 1);
    Call("time_source_start", {Ref(ts)});
    Frame(1000);
    // The endless one-frame source becomes a two-frame source with two repetitions and id 9.
    RValue args[7] = {Ref(ts), N(2), N(1), Tick(), ArgsOf(9), N(2), N(1)};
    Call("time_source_reconfigure", std::vector<RValue>(args, args + 7));
    EXPECT_EQ(Call("time_source_get_state", {Ref(ts)}).real, TSSTATE_INACTIVE);
    Call("time_source_start", {Ref(ts)});
    // Of six frames, the second and fourth fire and then the repetitions are used up, so s_fired
    // holds one 1 from before and two 9s.
    for (int f = 0; f < 6; ++f) Frame(1000);
    EXPECT_EQ(s_fired, (std::vector<int>{1, 9, 9}));
}

void F_MethodTick(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    // Adding 1000 marks calls that came through the method object, distinct from those of F_Tick.
    s_fired.push_back(1000 + (int)args[0].real);
}

TEST_F(TimeSources, MethodCallbacksAndArgumentCopiesSurviveCollections)
{
    RValue method;
    method.obj = Function_CreateNative(F_MethodTick, 1);
    method.flags = 0;
    method.kind = VALUE_OBJECT;
    RValue argArray = ArgsOf(5);
    RValue args[5] = {Ref(TIMESOURCE_ROOT_REAL), N(1), N(1), method, argArray};
    RValue r = Call("time_source_create", std::vector<RValue>(args, args + 5));
    const int32_t ts = RValue_RefIndex(&r);
    argArray.arr->elements[0] = RValue_Number(6);   // the source keeps its own copy
    Call("time_source_start", {Ref(ts)});
    // Collecting between start and expiry tests that the source itself keeps the method and its
    // argument array alive; if either were freed, the callback below would use dead memory.
    GC_Collect(0);
    GC_Collect(2);
    Frame(1000);
    // 1000 + 5: the value from creation time. Sharing the array with the caller would have given
    // 1006.
    EXPECT_EQ(s_fired, (std::vector<int>{1005}));
    Call("time_source_destroy", {Ref(ts)});
}

} // namespace
} // namespace time_source_test
