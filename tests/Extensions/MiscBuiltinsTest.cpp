// The Misc module's own handlers called as scripts call them: events run
// from code (user events, the parents' events, events of other objects,
// asynchronous events), the alarms, the game speed, the window and the
// clipboard without video.
#include "tests/World/EventFixture.h"

#include "Files/Extensions/Misc.h"
#include "Files/Host/Async.h"
#include "Files/World/BuiltinVariables.h"

#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace misc_builtins_test {
namespace {

std::vector<std::pair<int, int>> s_posted;   // (event number, map id)
void notePosted(int number, int map) { s_posted.push_back({number, map}); }

double s_override = -99;
double s_rate = 60;
void setOverride(double rate) { s_override = rate; }
double getRate() { return s_rate; }

struct MiscBuiltins : EventWorld {
    void SetUp() override
    {
        EventWorld::SetUp();
        Misc_InitFunctions();
        s_posted.clear();
        s_override = -99;
        s_rate = 60;
        static BuiltinHostHooks hooks;
        hooks.frameRateGet = getRate;
        hooks.frameRateSetOverride = setOverride;
        BuiltinVariables_SetHostHooks(&hooks);
    }
    void TearDown() override
    {
        BuiltinVariables_SetHostHooks(nullptr);
        AsyncEvents_SetHooks(nullptr);
        EventWorld::TearDown();
    }
    // Calls the built-in with self as the interpreter would; the result in
    // *result, the raised error's text returned ("" when none).
    std::string Invoke(const char* name, CInstance* self, std::vector<RValue> args, RValue* result = nullptr)
    {
        int index = -1;
        EXPECT_TRUE(Function_FindIndex(name, &index)) << name;
        if (index < 0) return "not registered";
        RValue r = RValue_Undefined();
        std::string error;
        g_CurrentFunction = &g_Functions[index];
        try {
            g_Functions[index].handler(r, self, self, int(args.size()), args.data());
        } catch (const QVKVLException& e) {
            error = e.Message() ? e.Message() : "";
        }
        g_CurrentFunction = nullptr;
        if (result) *result = r;
        else ValueFree(&r);
        return error;
    }
    // A code line calling the built-in with integer arguments, its result dropped.
    static std::string Calls(const std::string& name, const std::vector<int>& args)
    {
        std::string text;
        for (auto a = args.rbegin(); a != args.rend(); ++a) text += "    push.i " + std::to_string(*a) + "\n    conv.i.v\n";
        return text + "    call.i " + name + "(" + std::to_string(args.size()) + ")\n    popz.v\n";
    }
    // Traces the result of the built-in called with integer arguments.
    static std::string TracesResult(const std::string& name, const std::vector<int>& args)
    {
        std::string text;
        for (auto a = args.rbegin(); a != args.rend(); ++a) text += "    push.i " + std::to_string(*a) + "\n    conv.i.v\n";
        return text + "    call.i " + name + "(" + std::to_string(args.size()) + ")\n    call.i string(1)\n    call.i trace(1)\n    popz.v\n";
    }
};

RValue N(double d) { return RValue_Number(d); }

TEST_F(MiscBuiltins, EventsRunFromCode)
{
    // Objects 0 <- 1 <- 2: each Create traces its name, then (below the
    // root) runs its parent's Create.
    CObjectType* root = Object(0);
    CObjectType* base = Object(1, 0);
    CObjectType* child = Object(2, 1);
    Function_Add("string", [](RValue& r, CInstance*, CInstance*, int, RValue* a) {
        RValue_SetString(&r, a[0].Kind() == VALUE_BOOL ? (a[0].real != 0 ? "true" : "false") : std::to_string(int(a[0].real)).c_str());
    }, 1);
    TraceEvent(root, EVENT_CREATE, 0, "root");
    TraceEvent(base, EVENT_CREATE, 0, "base", Calls("event_inherited", {}));
    TraceEvent(child, EVENT_CREATE, 0, "child", Calls("event_inherited", {}));
    TraceEvent(child, EVENT_OTHER, 13, "user3");
    TraceEvent(root, EVENT_OTHER, 10, "root user0");
    TraceEvent(child, EVENT_STEP, 0, "step", Calls("event_user", {3}));
    // Step 1 of the root: event_perform of an event the object has, of
    // one it has not, and of another object's event on this instance.
    TraceEvent(root, EVENT_STEP, 1, "begin",
               TracesResult("event_perform", {EVENT_OTHER, 10}) + TracesResult("event_perform", {EVENT_OTHER, 11}) +
                   TracesResult("event_perform_object", {2, EVENT_OTHER, 13}));
    ASSERT_TRUE(ObjectType_FinishLoad());
    CInstance* c = Make(2);
    CInstance* r = Make(0);

    const struct {
        const char* name;
        CInstance* instance;
        int type, number;
        std::string trace;
    } cases[] = {
        // The grandparent's Create runs through the parent's own event_inherited.
        {"event_inherited up two parents", c, EVENT_CREATE, 0, "100001:child 100001:base 100001:root"},
        {"event_user(3) runs Other event 13", c, EVENT_STEP, 0, "100001:step 100001:user3"},
        // Whether the event was dispatched: an event the object lacks still is.
        {"event_perform and event_perform_object", r, EVENT_STEP, 1,
         "100002:begin 100002:root user0 100002:true 100002:true 100002:user3 100002:true"},
    };
    for (const auto& k : cases) {
        Trace().clear();
        Instance_PerformEvent(k.instance, k.instance, k.type, k.number);
        EXPECT_EQ(Joined(), k.trace) << k.name;
    }

    // While a room change is pending an ordinary instance takes no Step
    // event: event_perform says so.
    Room_SetPending(ROOM_PENDING_RESTART);
    RValue result = RValue_Undefined();
    Trace().clear();
    EXPECT_EQ(Invoke("event_perform", r, {N(EVENT_OTHER), N(10)}, &result), "");
    EXPECT_EQ(result.Kind(), VALUE_BOOL);
    EXPECT_EQ(result.real, 0.0);
    EXPECT_EQ(Joined(), "");
    // A persistent instance still takes Other events then, and no type
    // outside 0 to 14, however the script names it.
    r->flags |= INSTANCE_PERSISTENT;
    const struct {
        int type, number;
        bool ran;
        const char* trace;
    } pending[] = {
        {EVENT_OTHER, 10, true, "100002:root user0"},
        {EVENT_STEP, 1, false, ""},
        {-1, 0, false, ""},
        {-64, 0, false, ""},
        {15, 0, false, ""},
    };
    for (const auto& k : pending) {
        Trace().clear();
        EXPECT_EQ(Invoke("event_perform", r, {N(k.type), N(k.number)}, &result), "") << k.type;
        EXPECT_EQ(result.real, k.ran ? 1.0 : 0.0) << k.type;
        EXPECT_EQ(Joined(), k.trace) << k.type;
    }
    Room_SetPending(ROOM_PENDING_NONE);
}

TEST_F(MiscBuiltins, EventInheritedNeedsAnEventOfAnObject)
{
    Object(0);
    ASSERT_TRUE(ObjectType_FinishLoad());
    CInstance* a = Make(0);
    // No event is running: no object to take the parent of.
    ASSERT_EQ(Event_Current.object, -1);
    EXPECT_EQ(Invoke("event_inherited", a, {}), "Attempt to dispatch event on non-instance object");
    // From a struct's method inside an object's event.
    CScriptObject* s = CScriptObject::Alloc();
    GCRoots_Add(s);
    Event_Current.object = 0;
    EXPECT_EQ(Invoke("event_inherited", reinterpret_cast<CInstance*>(s), {}),
              "Attempt to dispatch event on non-instance object");
    EXPECT_EQ(Invoke("event_perform_object", reinterpret_cast<CInstance*>(s), {N(0), N(EVENT_OTHER), N(10)}),
              "Attempt to dispatch event on non-instance object");
    Event_Current.object = -1;
    GCRoots_Remove(s);
}

TEST_F(MiscBuiltins, EventPerformAsyncQueuesTheMapUnderTheEvent)
{
    static const AsyncHooks hooks{.perform = notePosted, .mapCreate = nullptr, .progressMap = nullptr, .mapDestroy = nullptr, .bufferFree = nullptr};
    AsyncEvents_SetHooks(&hooks);
    EXPECT_EQ(Invoke("event_perform_async", nullptr, {N(75), RValue_Ref(REFTAG_DS_MAP, 4)}), "");
    EXPECT_EQ(Invoke("event_perform_async", nullptr, {N(62), N(9)}), "");
    // Nothing runs until the frame's asynchronous pass.
    EXPECT_TRUE(s_posted.empty());
    AsyncEvents_Process();
    const std::vector<std::pair<int, int>> expected = {{75, 4}, {62, 9}};
    EXPECT_EQ(s_posted, expected);
}

TEST_F(MiscBuiltins, AlarmsOfTheTwelve)
{
    Object(0);
    ASSERT_TRUE(ObjectType_FinishLoad());
    CInstance* a = Make(0);
    for (int i = 0; i < 12; ++i) a->alarm[i] = -1;
    const struct {
        const char* call;
        std::vector<RValue> args;
        double result;       // NAN: undefined
        int alarm, value;    // the alarm to look at afterwards and its value
    } cases[] = {
        {"alarm_set", {N(0), N(3)}, NAN, 0, 3},
        {"alarm_set", {N(11), N(7.9)}, NAN, 11, 7},
        {"alarm_get", {N(11)}, 7, 11, 7},
        {"alarm_set", {N(12), N(5)}, NAN, 11, 7},
        {"alarm_get", {N(12)}, -1, 0, 3},
        {"alarm_get", {N(-1)}, -1, 0, 3},
        {"alarm_set", {N(-1), N(5)}, NAN, 0, 3},
        {"alarm_get", {N(0)}, 3, 0, 3},
    };
    for (const auto& k : cases) {
        RValue result = RValue_Undefined();
        EXPECT_EQ(Invoke(k.call, a, k.args, &result), "") << k.call;
        if (std::isnan(k.result)) EXPECT_EQ(result.Kind(), VALUE_UNDEFINED) << k.call;
        else EXPECT_EQ(result.real, k.result) << k.call;
        EXPECT_EQ(a->alarm[k.alarm], k.value) << k.call;
    }
    // Only alarms 0 and 11 were ever set.
    for (int i = 1; i < 11; ++i) EXPECT_EQ(a->alarm[i], -1) << i;

    CScriptObject* s = CScriptObject::Alloc();
    GCRoots_Add(s);
    EXPECT_EQ(Invoke("alarm_set", reinterpret_cast<CInstance*>(s), {N(0), N(5)}), "alarm_set() can only be called from an instance\n");
    EXPECT_EQ(Invoke("alarm_get", reinterpret_cast<CInstance*>(s), {N(0)}), "alarm_get() can only be called from an instance\n");
    EXPECT_EQ(Invoke("alarm_get", nullptr, {N(0)}), "alarm_get() can only be called from an instance\n");
    GCRoots_Remove(s);
}

TEST_F(MiscBuiltins, GameSpeedSetsTheFrameRateOverride)
{
    const struct {
        double value;
        int type;
        double override;     // -99: unchanged
        const char* error;
    } cases[] = {
        {0, 1, 0, ""},
        {0, 7, 0, ""},
        {50000, 1, 20, ""},
        {45, 0, 45, ""},
        {30, 7, -99, ""},
        {-1, 0, -99, "game_set_speed() - game time can't run backwards"},
    };
    for (const auto& k : cases) {
        s_override = -99;
        EXPECT_EQ(Invoke("game_set_speed", nullptr, {N(k.value), N(k.type)}), k.error) << k.value << " " << k.type;
        EXPECT_EQ(s_override, k.override) << k.value << " " << k.type;
    }
    RValue result = RValue_Undefined();
    EXPECT_EQ(Invoke("game_get_speed", nullptr, {N(1)}, &result), "");
    EXPECT_DOUBLE_EQ(result.real, 1000000.0 / 60);
    EXPECT_EQ(Invoke("game_get_speed", nullptr, {N(0)}, &result), "");
    EXPECT_EQ(result.real, 60);
    s_rate = 25;
    EXPECT_EQ(Invoke("game_get_speed", nullptr, {N(3)}, &result), "");
    EXPECT_EQ(result.real, 40000);
}

// Without video there is no window, no device and no clipboard: the
// answers of an empty machine, and window_post_message is taken silently.
TEST_F(MiscBuiltins, WindowAndClipboardWithoutVideo)
{
    RValue result = RValue_Undefined();
    for (const char* name : {"window_handle", "window_device"}) {
        EXPECT_EQ(Invoke(name, nullptr, {}, &result), "") << name;
        EXPECT_EQ(result.Kind(), VALUE_PTR) << name;
        EXPECT_EQ(result.ptr, nullptr) << name;
    }
    EXPECT_EQ(Invoke("window_post_message", nullptr, {N(1)}, &result), "");
    EXPECT_EQ(result.Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Invoke("clipboard_set_text", nullptr, {N(5)}), "");
    EXPECT_EQ(Invoke("clipboard_has_text", nullptr, {}, &result), "");
    EXPECT_EQ(result.real, 0);
    EXPECT_EQ(Invoke("clipboard_get_text", nullptr, {}, &result), "");
    ASSERT_EQ(result.Kind(), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&result), "");
    ValueFree(&result);
}

} // namespace
} // namespace misc_builtins_test
