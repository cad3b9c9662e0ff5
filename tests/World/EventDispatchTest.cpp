// Event dispatch: the rules in front of PerformEvent (non-instances, Clean Up,
// pending room changes, user-interface layers), the depth limit, the
// current-event globals, the event-object lists and collision pairs, the
// walks' creation stamps and alarms, and the event and key names.
#include "EventFixture.h"
#include "Files/World/WorldState.h"

namespace event_dispatch_test {
namespace {

// Built-in perform(type, number): lets running event code re-enter the dispatcher, with the
// calling instance as both self and other and its own objectIndex as the object. With fewer than
// two arguments, or a self that is not an instance, it dispatches nothing and still returns
// undefined.
void F_Perform(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    CInstance* inst = Instance_From(reinterpret_cast<CScriptObject*>(self));
    if (inst && argc >= 2)
        Instance_PerformEventChecked(inst, inst, inst->objectIndex, Arg_GetInt32(args, 0), Arg_GetInt32(args, 1));
}

// Records event_type, event_number and event_object as seen by the code.
void F_Globals(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    result = RValue_Undefined();
    CInstance* inst = Instance_From(reinterpret_cast<CScriptObject*>(self));
    // An entry reads id:type/number/object, for example "100001:3/2/0". The id is 0 when self is
    // not an instance.
    Trace().push_back(std::to_string(inst ? inst->id : 0) + ":" + std::to_string(Event_Current.type) + "/"
                      + std::to_string(Event_Current.number) + "/" + std::to_string(Event_Current.object));
}

struct Dispatch : EventWorld {
    void SetUp() override
    {
        EventWorld::SetUp();
        Function_Add("perform", F_Perform, 2);
        Function_Add("globals", F_Globals, 0);
    }
};

// Arguments are pushed last first, so pushing 10 and then 7 calls perform(7, 10), which is
// EVENT_OTHER with user event 0. Each level traces before it recurses, so the trace length equals
// the number of levels that were allowed to run.
TEST_F(Dispatch, RecursionStopsAtThirtyTwoNestedEvents)
{
    CObjectType* t = Object(0);
    // User event 0 traces, then performs itself again.
    TraceEvent(t, EVENT_OTHER, 10, "u",
               "    push.i.e 10\n    conv.i.v\n    push.i.e 7\n    conv.i.v\n    call.i perform(2)\n    popz.v\n");
    ASSERT_TRUE(ObjectType_FinishLoad());
    CInstance* a = Make(0);
    std::string error;
    try {
        Instance_PerformEventChecked(a, a, 0, EVENT_OTHER, 10);
    } catch (const QVKVLException& e) {
        // A null message becomes "", because assigning a null pointer to a std::string is
        // undefined. If nothing is thrown, error also stays empty and the comparison below fails.
        error = e.Message() ? e.Message() : "";
    }
    EXPECT_EQ(error, "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
    // Levels 1 to 32 each leave one entry. The next dispatch throws before its code can trace.
    EXPECT_EQ(Trace().size(), 32u);
    // The exception unwinds through all 32 levels, and each must give back its depth and its
    // globals. A counter left above zero would shorten the nesting available to later events.
    EXPECT_EQ(g_WorldState.eventDepth, 0);
    EXPECT_EQ(Event_Current.type, -1);
}

// Object 1 has no Step event of its own, so the lookup climbs to its parent, object 0. While that
// code runs, event_object must name the object that owns the code, not the instance's own type.
TEST_F(Dispatch, InheritedEventNamesTheAncestorAndGlobalsComeBack)
{
    CObjectType* parent = Object(0);
    Object(1, 0);
    LoadedProgram* p = Load(".code g\n    call.i globals(0)\n    popz.v\n    exit.i\n");
    Event(parent, EVENT_STEP, 2)->code = p->Find("g");
    ASSERT_TRUE(ObjectType_FinishLoad());
    CInstance* kid = Make(1);
    // These values differ from the 3/2/0 the event sets for itself, so the checks after the call
    // can tell restored globals from ones left over by the event.
    Event_Current.type = 5; Event_Current.number = 6; Event_Current.object = 7;
    EXPECT_TRUE(Instance_PerformEvent(kid, kid, EVENT_STEP, 2));
    EXPECT_EQ(Joined(), "100001:3/2/0");
    EXPECT_EQ(Event_Current.type, 5);
    EXPECT_EQ(Event_Current.number, 6);
    EXPECT_EQ(Event_Current.object, 7);
}

// A bare CScriptObject carries no object type or instance data, so the dispatcher has to refuse it
// by throwing. The test creates no object types either.
TEST_F(Dispatch, EventOfAScriptObjectThatIsNotAnInstanceIsRefused)
{
    CScriptObject* st = CScriptObject::Alloc();
    std::string error;
    try { Instance_PerformEventChecked(st, nullptr, 0, EVENT_STEP, 0); }
    catch (const QVKVLException& e) { error = e.Message() ? e.Message() : ""; }
    EXPECT_EQ(error, "Attempt to dispatch event on non-instance object");
}

TEST_F(Dispatch, PendingRoomChangeFiltersEvents)
{
    CObjectType* t = Object(0);
    // The expected strings below follow this order, which is why 14 (PreCreate) stands before 12
    // (Clean Up) in them.
    const int types[] = {EVENT_CREATE, EVENT_DESTROY, EVENT_ALARM, EVENT_STEP, EVENT_OTHER, EVENT_DRAW, EVENT_PRECREATE,
                         EVENT_CLEANUP};
    // Each event traces its own type number, so a trace reads directly as the list of types that
    // got through.
    for (int type : types) TraceEvent(t, type, 0, std::to_string(type));
    ASSERT_TRUE(ObjectType_FinishLoad());
    CInstance* plain = Make(0);
    CInstance* keeper = Make(0);
    keeper->flags |= INSTANCE_PERSISTENT;
    CInstance* ui = Make(0);
    ui->flags |= INSTANCE_UI_SPACE1;
    // Clean Up is held back from instances without this flag. Setting it on all three leaves the
    // pending room change as the only filter under test.
    for (CInstance* i : {plain, keeper, ui}) i->flags |= INSTANCE_CREATED;
    // Sends every type to one instance and returns the types whose code ran. The "<id>:" prefix is
    // cut off, so "100001:12" adds "12,".
    auto run = [&](CInstance* inst) {
        Trace().clear();
        for (int type : types) Instance_PerformEvent(inst, inst, type, 0);
        std::string s;
        for (auto& e : Trace()) s += e.substr(e.find(':') + 1) + ",";
        return s;
    };
    EXPECT_EQ(run(plain), "0,1,2,3,7,8,14,12,") << "no room change: everything";
    Room_SetPending(3);
    EXPECT_EQ(run(plain), "12,") << "non-persistent instance in a non-persistent room: only Clean Up";
    EXPECT_EQ(run(keeper), "0,1,2,7,14,12,") << "persistent instance: no Step, no Draw";
    EXPECT_EQ(run(ui), "0,1,2,3,7,8,14,12,") << "user-interface layer instances ignore the change";
    // With the current room persistent, the ordinary instance gets the same events the persistent
    // one got above.
    room.persistent = true;
    EXPECT_EQ(run(plain), "0,1,2,7,14,12,") << "persistent room";
    // Clean Up never reaches an instance that did not finish its creation,
    // nor runs while an error is being raised.
    plain->flags &= ~INSTANCE_CREATED;
    EXPECT_EQ(run(plain), "0,1,2,7,14,");
    plain->flags |= INSTANCE_CREATED;
    // The created flag is back on by now, so the raised error is the only thing left that can stop
    // Clean Up. The flag is global and is lowered again before the broadcast check, which would
    // otherwise have two possible reasons for silence.
    g_Errors.raised = true;
    Trace().clear();
    EXPECT_FALSE(Instance_PerformEvent(plain, plain, EVENT_CLEANUP, 0));
    EXPECT_TRUE(Trace().empty());
    g_Errors.raised = false;
    // Broadcasts send nothing at all while a change is pending.
    Trace().clear();
    // Sent directly, type 7 number 0 did reach these instances during the pending change, so the
    // empty trace here comes from the broadcast itself.
    Room_BroadcastEvent(EVENT_OTHER, 0);
    EXPECT_TRUE(Trace().empty());
}

TEST_F(Dispatch, BroadcastReachesActiveInstancesOnly)
{
    CObjectType* t = Object(0);
    TraceEvent(t, EVENT_OTHER, 4, "roomstart");
    ASSERT_TRUE(ObjectType_FinishLoad());
    CInstance* a = Make(0);
    CInstance* b = Make(0);
    CInstance* c = Make(0);
    // The deactivated instance sits between the other two in creation order, so the walk has to
    // step over it and still reach the one behind it.
    b->flags |= INSTANCE_DEACTIVATED;
    (void)a; (void)c;
    Room_BroadcastEvent(EVENT_OTHER, 4);
    EXPECT_EQ(Joined(), "100003:roomstart 100001:roomstart");   // newest first in the room's list
    // Without a current room there is no instance list to walk, and the broadcast must return
    // quietly. The pointer is put back before the fixture tears down.
    Room_Current = nullptr;
    Trace().clear();
    Room_BroadcastEvent(EVENT_OTHER, 4);
    EXPECT_TRUE(Trace().empty());
    Room_Current = &room;
}

TEST_F(Dispatch, EventObjectLists)
{
    CObjectType* base = Object(0);
    Object(1, 0);
    CObjectType* silentAlarm = Object(2);
    CObjectType* codeless = Object(3);
    CObjectType* wall = Object(7);
    TraceEvent(base, EVENT_DRAW, 0, "d");
    Event(silentAlarm, EVENT_ALARM, 3);           // no code: still listed
    Event(codeless, EVENT_STEP, 0);               // no code: not listed
    // Object 7 declares a collision event against object 3. The subtype of a collision event is
    // the other object's index.
    Event(wall, EVENT_COLLIDE, 3);
    ASSERT_TRUE(ObjectType_FinishLoad());
    EventLists_BuildCollisionTables();
    // Copies a list into a vector for comparison. It reads the list without a null check, so
    // ObjectEventList_Get must return a list with count 0 when nobody is listed.
    auto list = [](int type, int sub) {
        std::vector<int> v;
        const ObjectEventList* l = ObjectEventList_Get(type, sub);
        for (int i = 0; i < l->count; ++i) v.push_back(l->objects[i]);
        return v;
    };
    // Object 1 defines no Draw event but inherits the one of object 0, so both indices are listed.
    EXPECT_EQ(list(EVENT_DRAW, 0), (std::vector<int>{0, 1}));
    EXPECT_EQ(list(EVENT_ALARM, 3), (std::vector<int>{2}));
    EXPECT_TRUE(list(EVENT_STEP, 0).empty());
    EXPECT_TRUE(list(EVENT_COLLIDE, 3).empty());
    // Both sides of the pair are flagged: 7 because it holds the event, 3 because it is the
    // target. Object 0 takes part in neither role.
    EXPECT_TRUE(ObjectType_Find(7)->flags & OBJECT_COLLISION_EVENTS);
    EXPECT_TRUE(ObjectType_Find(3)->flags & OBJECT_COLLISION_EVENTS);
    EXPECT_FALSE(ObjectType_Find(0)->flags & OBJECT_COLLISION_EVENTS);
    using Pairs = std::vector<std::pair<int, int>>;
    // The callback captures nothing, so the result vector travels through the void pointer
    // argument.
    auto pairs = [] {
        Pairs v;
        CollisionPairs_ForEach([](int a, int b, void* out) { static_cast<Pairs*>(out)->emplace_back(a, b); }, &v);
        return v;
    };
    EXPECT_EQ(pairs(), Pairs{}) << "no managed object, no physics, option off: no pairs";
    // The option is read while the tables are built. Switching it off straight afterwards leaves
    // the finished pairs in place and keeps the setting from reaching other tests.
    CollisionPairs_SetWanted(true);
    EventLists_BuildCollisionTables();
    CollisionPairs_SetWanted(false);
    // The pair comes out with the lower index first, although the event belongs to object 7.
    EXPECT_EQ(pairs(), (Pairs{{3, 7}}));
    // The first index fills the upper 32 bits: (7, 3) gives 7 * 2^32 + 3 = 30064771075. The
    // widening must come before the shift, since shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ(CollisionPair_Key(7, 3), (uint64_t(7) << 32) | 3);
    // The fixture's TearDown frees the lists again, so freeing has to work on lists that are
    // already empty.
    ObjectEventLists_Free();
    EXPECT_EQ(pairs(), Pairs{});
}

TEST_F(Dispatch, WalksSkipInstancesMadeDuringThemAndAlarmsCountDown)
{
    CObjectType* t = Object(0);
    TraceEvent(t, EVENT_STEP, STEP_NORMAL, "step");
    TraceEvent(t, EVENT_ALARM, 0, "alarm0");
    ASSERT_TRUE(ObjectType_FinishLoad());
    EventLists_BuildCollisionTables();
    CInstance* a = Make(0);
    Events_PerformStep(STEP_NORMAL);
    // Made "during" a walk: stamped with the counter after the walk took its value.
    CInstance* late = Make(0);
    // A stamp ahead of the walk's own value marks the instance as newer than the walk, so the
    // second Step reaches only the first instance.
    late->creationStamp = Instance_EventPassCounter + 1;
    Events_PerformStep(STEP_NORMAL);
    // With a stamp older than the next walk, the instance takes part. The four entries are one
    // from the first walk, one from the second and two from the third.
    late->creationStamp = Instance_EventPassCounter - 1;
    Events_PerformStep(STEP_NORMAL);
    EXPECT_EQ(Joined(), "100001:step 100001:step 100001:step 100002:step");
    Trace().clear();
    // Alarm 0 goes from 2 to 1 silently, from 1 to 0 with the event, and then from 0 to -1
    // silently. The value -1 means stopped.
    a->alarm[0] = 2;
    late->alarm[0] = 0;   // a script that sets 0 stops the alarm without firing
    Events_PerformAlarms();
    EXPECT_TRUE(Trace().empty());
    EXPECT_EQ(a->alarm[0], 1);
    EXPECT_EQ(late->alarm[0], -1);
    Events_PerformAlarms();
    EXPECT_EQ(Joined(), "100001:alarm0");
    EXPECT_EQ(a->alarm[0], 0);
    Events_PerformAlarms();
    EXPECT_EQ(a->alarm[0], -1);
    EXPECT_EQ(Trace().size(), 1u);
}

// The outside event fires on the change from inside to outside, so coming back in arms it again.
// The boundary event has no such memory and fires on each call that finds the instance across the
// edge.
TEST_F(Dispatch, OutsideRoomFiresOncePerExitIntersectEveryStep)
{
    CObjectType* t = Object(0);
    TraceEvent(t, EVENT_OTHER, OTHER_OUTSIDE, "out");
    TraceEvent(t, EVENT_OTHER, OTHER_BOUNDARY, "edge");
    ASSERT_TRUE(ObjectType_FinishLoad());
    EventLists_BuildCollisionTables();
    CInstance* a = Make(0, 50, 50);
    Events_PerformBoundary(100, 100);
    EXPECT_TRUE(Trace().empty());
    a->x = 150;
    Events_PerformBoundary(100, 100);
    Events_PerformBoundary(100, 100);
    // Back inside: this call adds nothing to the trace, but it lets the exit at -5 fire "out" a
    // second time.
    a->x = 50;
    Events_PerformBoundary(100, 100);
    a->x = -5;
    Events_PerformBoundary(100, 100);
    EXPECT_EQ(Joined(), "100001:out 100001:edge 100001:edge 100001:out 100001:edge");
}

TEST(EventNames, CurrentEventAndKeyNames)
{
    struct Case { int type, number; const char* text; };
    // Texts must match exactly, including the leading space in " Step Event1". User events start
    // at number 10, so 12 reads "User Defined 2". Type 12 has no name of its own, and 100000
    // checks that a type far out of range gets the unknown text too.
    const Case cases[] = {
        {0, 0, "Create Event"}, {1, 0, "Destroy Event"}, {2, 3, "Alarm Event for alarm 3"},
        {3, 1, " Step Event1"}, {5, 65, "Keyboard Event for A-key Key"}, {6, 10, "Mouse Event for Mouse Enter"},
        {6, 23, "Mouse Event for Joystick 1 Button 3"}, {6, 33, "Mouse Event for Joystick 2 Up"},
        {6, 99, "Mouse Event for <unknown>"}, {7, 62, "Async Event: HTTP"}, {7, 64, "Async Event: <unknown>"},
        {7, 12, "Other Event: User Defined 2"}, {7, 44, "Other Event: Outside View 4"}, {8, 0, "Draw Event"},
        {9, 100, "Key Press Event for Keypad-4 Key"}, {10, 115, "Key Release Event for F4 Key"},
        {12, 0, "<Unknown Event>"}, {14, 0, "PreCreate Event"}, {100000, 0, "<Unknown Event>"},
    };
    for (const Case& c : cases) {
        Event_Current.type = c.type;
        Event_Current.number = c.number;
        EXPECT_STREQ(Event_GetCurrentName(), c.text) << c.type << "/" << c.number;
    }
    // Event_Current is global and this test has no fixture to reset it. The recursion test expects
    // type -1 when no event is running.
    Event_Current.type = Event_Current.number = -1;
    EXPECT_STREQ(Event_GetKeyName(65), "A-key");
    EXPECT_STREQ(Event_GetKeyName(100), "Keypad-4");
    EXPECT_STREQ(Event_GetKeyName(115), "F4");
    EXPECT_STREQ(Event_GetKeyName(108), "<unknown>");
    EXPECT_STREQ(Event_GetKeyName(1), "<any key>");
}

} // namespace
} // namespace event_dispatch_test
