// Object types, timelines and rooms read from writer-built game files, and
// the room life that follows: creation order with events, ids from the
// counter, persistent instances across a room change, activation, room
// requests and game end.
#include "Files/Script/Script.h"
#include "Files/GameData/Timelines.h"
#include "Files/GameData/WorldChunks.h"
#include "Files/Script/Args.h"
#include "Files/Script/Code.h"
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/Object.h"
#include "Files/Script/VarNames.h"
#include "Files/World/EventDispatch.h"
#include "Files/World/Instance.h"
#include "Files/World/InstanceTree.h"
#include "Files/World/ObjectType.h"
#include "Files/World/Room.h"
#include "Files/World/World.h"
#include "tests/GameData/LoaderFixture.h"
#include "tests/support/GameWriterAssembly.h"
#include "tests/support/ScriptTeardown.h"
#include "tests/support/GameWriterRooms.h"
#include "tests/support/KvlText.h"
#include <gtest/gtest.h>
#include <functional>
#include <string>

namespace {

// Shared by F_Trace, which as a plain function has no fixture to write to. It gathers one line per
// run of a code entry, in the order they run, so a test can compare a whole sequence. SetUp
// empties it, and tests clear it again before the step they want to look at.
std::vector<std::string> g_trace;
// Called by F_Trace for the event entries c0 and c1 after the event's line is noted, so whatever
// the hook sets off appears below that line in the trace. It lets a test create, destroy or end
// the game from inside a running event.
std::function<void(CInstance*, int, int)> g_onEvent;
// Index that c0 got in the written game file. The eight entries follow one another, so c3 is
// g_firstCode + 3.
int g_firstCode;
bool g_failCode = false;

// The subtype matters under EVENT_OTHER alone. Types and subtypes without a name become "?" or
// "Other", so an unexpected event shows up as a wrong trace line and doesn't stop the run.
const char* EventName(int type, int subtype)
{
    switch (type) {
    case EVENT_CREATE: return "Create";
    case EVENT_DESTROY: return "Destroy";
    case EVENT_CLEANUP: return "CleanUp";
    case EVENT_PRECREATE: return "PreCreate";
    case 3: return "Step";
    case 4: return "Collision";
    case EVENT_OTHER:
        switch (subtype) {
        case OTHER_GAME_START: return "GameStart";
        case OTHER_ROOM_START: return "RoomStart";
        case OTHER_ROOM_END: return "RoomEnd";
        default: return "Other";
        }
    default: return "?";
    }
}

// trace(k), the body of code entry c<k>. Entries 0 and 1 are event code and
// note the event the dispatcher is running; the others are creation, room and
// game-end code and note their number (failing while g_failCode is set).
// Each notes the instance it runs for.
void F_Trace(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    // Set before anything else, so each way out, the raise included, leaves a defined result.
    result = RValue_Undefined();
    // Without an argument k is -1, which takes the event branch below.
    const int k = argc > 0 ? Arg_GetInt32(args, 0) : -1;
    // A null instance is noted as -1. Room and game-end code do get an instance, one with id 0, as
    // the expected "code5 0" and "code6 0" lines show.
    CInstance* inst = Instance_From(reinterpret_cast<CScriptObject*>(self));
    const std::string who = std::to_string(inst ? inst->id : -1);
    if (k > 1) {
        g_trace.push_back("code" + std::to_string(k) + " " + who);
        // The line is pushed before the error is raised, so a failing entry still leaves its mark
        // in the trace.
        if (g_failCode) Error_Raise("code%d failed", k);
        return;
    }
    const int type = Event_Current.type, subtype = Event_Current.number;
    g_trace.push_back(std::string(EventName(type, subtype)) + " " + who);
    // The hook comes after the push: when the Create of 200 makes an instance, "Create 200" stands
    // before "Create 100001".
    if (g_onEvent) g_onEvent(inst, type, subtype);
}

// Fixture for a game written, loaded and run within one test. SetUp puts the traced code entries
// into the writer first, because objects and rooms refer to them by index through Code(k). The
// test then fills `world`, calls Load, and drives the rooms by hand.
class WorldFile : public ::testing::Test {
protected:
    CGameWriter w{17};
    CWorldWriter world;

    void SetUp() override
    {
        Script_Module().init(RuntimeSettings{.headless = true});
        Interpreter_InitFunctions();
        // The present operations are fetched, changed in one member and set again, so the others
        // stay as they were.
        GameDataHostOps ops = GameData_HostOps();
        ops.resolvers = CodeNameResolvers();   // the script engine's own tables
        GameData_SetHostOps(ops);
        Function_Add("trace", F_Trace, 1);
        g_trace.clear();
        g_onEvent = nullptr;
        g_failCode = false;
        // Eight code entries that trace their number: events and creation code name them.
        std::string text;
        // Entry c3, for instance, pushes 3, calls trace, drops the result and exits. The pop is
        // needed because the call leaves its result on the stack.
        for (int i = 0; i < 8; ++i)
            text += ".code c" + std::to_string(i) + "\n" + KvlText_Call("trace", {KvlText_PushInt(i)}) + KvlText_Op("popz.v") +
                    KvlText_Op("exit.i");
        AssemblerOptions options = GameWriter_AssemblerOptions();
        AssembledModule m = Assembler_Assemble(text.c_str(), &options);
        ASSERT_TRUE(m.ok) << m.error;
        g_firstCode = GameWriter_AddModule(w, m, false);
    }
    // The tables and lists are global and would carry over into the next test. Rooms and instances
    // go first, then the object types and timelines, then the code entries that their events point
    // at.
    void TearDown() override
    {
        // Dropped before the game is ended, so event code that runs during the teardown can't call
        // into a test that is over.
        g_onEvent = nullptr;
        // Some tests finish with a request still standing, such as the game-end one.
        Room_SetPending(ROOM_PENDING_NONE);
        Room_EndGame();
        RoomTable_Free();
        World_FreeGlobalDummy();
        InstanceIdMap_Free();
        ActivationSet_Clear();
        ObjectType_FreeAll();
        Timelines_FreeAll();
        CodeTable_Clear();
        ScriptTeardown_GameAndEngine();
        Instance_ForgetPrototype();
    }
    int Code(int k) const { return g_firstCode + k; }
    // A member and not a local of Load, so the bytes handed to GameFile_SetImage stay in place
    // after Load returns.
    std::vector<uint8_t> image;
    // Writes the world into the file, builds the bytes and takes them through the load steps in
    // order. The first step that fails ends it with false, and GameFile_LastError then holds the
    // reason. Changes to `world` or `w` must be made before this call.
    bool Load()
    {
        world.WriteTo(w);
        image = w.Build();
        GameFile_SetImage(image.data(), image.size(), false);
        if (!Game_PreLoad()) return false;
        if (!Game_LoadChunks(image.data(), image.size())) return false;
        return PrepareGame();
    }
    // The parent is an index into world.objects, so it depends on the order in which a test lists
    // its objects; -1 means no parent.
    WriterObject Obj(const std::string& name, int parent = -1) { WriterObject o; o.name = name; o.parent = parent; return o; }
    // Walks the current room's active list from its head. The order of the ids is part of what the
    // tests check, and without a current room the answer is empty.
    std::vector<int> ActiveIds() const
    {
        std::vector<int> ids;
        for (CInstance* i = Room_Current ? Room_Current->activeFirst : nullptr; i; i = i->roomNext) ids.push_back(i->id);
        return ids;
    }
};

// The objects get the indices A 0, B 1, the nameless one 2, P 3 and Q 4. Index 5, one past the
// file's own, is the hidden object that the load adds.
TEST_F(WorldFile, ObjectTableWithHiddenObjectParentsAndSpreadEvents)
{
    WriterObject a = Obj("A");
    a.sprite = int32_t(0x80000005u);   // bit 31 over 5, bits 28-30 clear
    a.events = {{3, 0, Code(0)}};
    WriterObject b = Obj("B", 0);       // no Step of its own
    WriterObject c = Obj("", 0);        // empty name
    c.sprite = -1;
    c.events = {{3, 0, Code(1)}};
    WriterObject p = Obj("P");
    // The subtype of a collision event is the index of the other object, here 0 for A.
    p.events = {{4, 0, Code(2)}};       // collides with A (and so with A's children)
    WriterObject q = Obj("Q", 3);       // inherits P's collision events
    world.objects = {a, b, c, p, q};
    ASSERT_TRUE(Load()) << GameFile_LastError();
    EXPECT_STREQ(ObjectType_GetName(5), "__QVInternalObject__5");
    // 0x80000005 has to come back as 5, yet the -1 two objects further on has to stay -1. Clearing
    // the top bit of every value would turn that -1 into 0x7FFFFFFF, so the two cases must be told
    // apart.
    EXPECT_EQ(ObjectType_Find(0)->spriteIndex, 5);
    EXPECT_EQ(ObjectType_Find(2)->spriteIndex, -1);
    EXPECT_EQ(ObjectType_Find(2)->name, nullptr);
    // Compares pointers: an inherited event is the parent's own CEvent, not a copy. The next check
    // shows that an object's own Step hides the parent's.
    EXPECT_EQ(ObjectType_Find(1)->FindEvent(3, 0), ObjectType_Find(0)->FindEvent(3, 0));
    EXPECT_NE(ObjectType_Find(2)->FindEvent(3, 0), ObjectType_Find(0)->FindEvent(3, 0));
    CEvent* pa = ObjectType_Find(3)->FindEvent(4, 0);
    ASSERT_NE(pa, nullptr);
    EXPECT_EQ(pa->code->index, Code(2));
    // B and the nameless object are children of A, so P's one written event must also be found
    // under 1 and 2, as the same CEvent.
    for (int other : {1, 2}) EXPECT_EQ(ObjectType_Find(3)->FindEvent(4, other), pa) << other;
    for (int other : {0, 1, 2}) EXPECT_EQ(ObjectType_Find(4)->FindEvent(4, other), pa) << other;
    // A has no collision event of its own. It carries the flag because P collides with it.
    EXPECT_TRUE(ObjectType_Find(0)->flags & OBJECT_COLLISION_EVENTS);
}

TEST_F(WorldFile, ParentChainThatLoopsEndsTheLoad)
{
    // A's parent is C, C's is B and B's is A, so a walk up the parents never reaches -1. The
    // collision event with B added below makes the parents matter for spreading events too.
    world.objects = {Obj("A", 2), Obj("B", 0), Obj("C", 1)};
    world.objects[0].events = {{4, 1, Code(0)}};
    EXPECT_FALSE(Load());
    EXPECT_NE(std::string(GameFile_LastError()).find("OBJT"), std::string::npos) << GameFile_LastError();
}

// Two rooms and three objects for the tests of room life. Build only fills in the world, so a test
// can still change a room or add a game-end script between Build and Load.
struct TwoRooms : WorldFile {
    CInstance* Find(int id) { return Instance_Find(id); }
    void Build()
    {
        WriterObject a = Obj("A");
        // The seven events share c0, since F_Trace tells them apart by the event being dispatched
        // and not by its number.
        a.events = {{EVENT_CREATE, 0, Code(0)}, {EVENT_PRECREATE, 0, Code(0)}, {EVENT_OTHER, OTHER_ROOM_START, Code(0)},
                    {EVENT_OTHER, OTHER_GAME_START, Code(0)}, {EVENT_DESTROY, 0, Code(0)}, {EVENT_CLEANUP, 0, Code(0)},
                    {EVENT_OTHER, OTHER_ROOM_END, Code(0)}};
        WriterObject keeper = Obj("Keeper", 0);   // inherits A's events
        keeper.persistent = true;
        WriterObject spawn = Obj("Spawn");
        // No room places a Spawn. It has a Create event alone, so an instance made at run time
        // adds just one line to the trace.
        spawn.events = {{EVENT_CREATE, 0, Code(1)}};
        world.objects = {a, keeper, spawn};
        WriterRoom r0;
        r0.name = "first";
        r0.creationCode = Code(5);
        // Position, object index and id, then the creation code, and for 201 the pre-creation code
        // as well. By the trace, c4 runs between PreCreate and Create of 201, and c3 after its
        // Create.
        r0.instances = {{10, 10, 0, 200, Code(2)}, {20, 20, 1, 201, Code(3), Code(4)}};
        r0.creationOrder = {201, 200};   // the file's order, not the list's
        WriterRoom r1;
        r1.name = "second";
        r1.instances = {{30, 30, 0, 300}};
        world.rooms = {r0, r1};
        w.header.roomOrder = {0, 1};
        // The counter holds the last id given out, so the first instance made at run time becomes
        // 100001.
        w.header.lastInstanceId = 100000;
    }
};

TEST_F(TwoRooms, FirstRoomStartsInCreationOrderWithItsEvents)
{
    Build();
    ASSERT_TRUE(Load()) << GameFile_LastError();
    EXPECT_STREQ(Room_GetName(1), "second");
    EXPECT_STREQ(Room_GetName(2), "<undefined>");
    // The test for id 200 keeps this to one new instance. Without it the Create of the new Spawn
    // would call the hook again and make another, without end.
    g_onEvent = [](CInstance* inst, int type, int) {
        if (type == EVENT_CREATE && inst->id == 200) Instance_CreateDepth(2, 0, 0, 0);
    };
    Room_Start(0, true);
    // Creation follows the file's order, 201 before 200, and each instance is finished before the
    // next begins. The new instance runs its Create inside that of 200, so it comes before code2.
    // Game Start, the room's code and Room Start follow once the instances exist, in list order,
    // 200 before 201.
    const std::vector<std::string> expect = {
        "PreCreate 201", "code4 201", "Create 201", "code3 201",
        "PreCreate 200", "Create 200", "Create 100001", "code2 200",
        "GameStart 200", "GameStart 201", "code5 0",
        "RoomStart 200", "RoomStart 201"};
    EXPECT_EQ(g_trace, expect);
    // Own instances at the tail in list order, then the one made at run time.
    EXPECT_EQ(ActiveIds(), (std::vector<int>{200, 201, 100001}));
    EXPECT_EQ(Instance_IdCounter, 100001);
}

TEST_F(TwoRooms, PersistentInstanceSurvivesARoomChange)
{
    Build();
    ASSERT_TRUE(Load()) << GameFile_LastError();
    Room_Start(0, true);
    CInstance* keeper = Find(201);
    ASSERT_NE(keeper, nullptr);
    // Only records the request. The current room goes on until the switch below is carried out.
    Room_Goto(1);
    EXPECT_EQ(Room_Pending(), 1);
    g_trace.clear();
    // The frame's room switch: the room ends, the request is taken, the next starts.
    Room_End();
    // Read before the request is cleared, or the index of the next room would be lost.
    const int next = Room_Pending();
    Room_SetPending(ROOM_PENDING_NONE);
    Room_Start(next, false);
    // The non-persistent one had its Clean Up; the carried one its Room End only.
    EXPECT_EQ(g_trace, (std::vector<std::string>{"RoomEnd 200", "RoomEnd 201", "CleanUp 200", "PreCreate 300",
                                                  "Create 300", "RoomStart 201", "RoomStart 300"}));
    // The same pointer as before: the instance itself moves over, not a copy of it.
    EXPECT_EQ(Find(201), keeper);
    EXPECT_EQ(Find(200), nullptr);
    // Carried instances at the head, the room's own after them.
    EXPECT_EQ(ActiveIds(), (std::vector<int>{201, 300}));
    EXPECT_EQ(Room_CurrentIndex, 1);
}

TEST_F(TwoRooms, DeactivatedInstancesSkipEventsAndComeBack)
{
    Build();
    ASSERT_TRUE(Load()) << GameFile_LastError();
    Room_Start(0, true);
    CInstance* a = Find(200);
    a->Deactivate();
    Room_ApplyActivation();
    EXPECT_EQ(ActiveIds(), (std::vector<int>{201}));
    int n = 0;
    Room_GetActiveInstanceList(3, nullptr, &n);
    EXPECT_EQ(n, 1);
    g_trace.clear();
    Room_End();   // Room End reaches only the active one
    // Just the Room End lines are checked, so Clean Up lines that Room_End may add later in the
    // trace don't matter.
    EXPECT_EQ(g_trace.front(), "RoomEnd 201");
    EXPECT_EQ(std::count(g_trace.begin(), g_trace.end(), "RoomEnd 200"), 0);
}

TEST_F(TwoRooms, ReactivatedInstanceIsBackAtTheTail)
{
    Build();
    ASSERT_TRUE(Load()) << GameFile_LastError();
    Room_Start(0, true);
    CInstance* a = Find(200);
    a->Deactivate();
    Room_ApplyActivation();
    a->Activate();
    Room_ApplyActivation();
    // The list was 200, 201 before. Going out and coming back costs 200 its old place, which also
    // changes the order in which later events reach it.
    EXPECT_EQ(ActiveIds(), (std::vector<int>{201, 200}));
    CInstance** list;
    int n = 0;
    list = Room_GetActiveInstanceList(3, nullptr, &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(list[1], a);
}

TEST_F(TwoRooms, RoomRequestsAtTheEndsAndToMissingRooms)
{
    Build();
    ASSERT_TRUE(Load()) << GameFile_LastError();
    Room_Start(0, true);
    struct Case { std::function<void()> call; const char* message; };
    // Room 0 is the current and first room, so there is none before it, and 7 and -1 both lie
    // outside the two rooms.
    const Case cases[] = {
        {[] { Room_Goto(7); }, "Unexisting room number: 7"},
        {[] { Room_Goto(-1); }, "Unexisting room number: -1"},
        {[] { Room_GotoPrevious(); }, "Moving to previous room before the first room."},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            // Reached only when the call didn't throw, so a missing error is reported and the
            // remaining cases still run.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const QVKVLException& e) {
            EXPECT_NE(std::string(e.Message()).find(c.message), std::string::npos) << e.Message();
        }
        // A caught error leaves nothing pending.
        EXPECT_EQ(Room_Pending(), ROOM_PENDING_NONE) << c.message;
    }
    Room_GotoNext();
    EXPECT_EQ(Room_Pending(), 1);
    // The request was only to be looked at; the change to room 1 is then made by hand.
    Room_SetPending(ROOM_PENDING_NONE);
    Room_End();
    Room_Start(1, false);
    // Room 1 is the last in the order. The failed request must leave nothing pending, just as the
    // failed ones at the front do.
    EXPECT_THROW(Room_GotoNext(), QVKVLException);
    EXPECT_EQ(Room_Pending(), ROOM_PENDING_NONE);
    Room_GotoPrevious();
    // Room 0 is a real request, so the value for "nothing pending" has to differ from 0.
    EXPECT_EQ(Room_Pending(), 0);
}

TEST_F(TwoRooms, GameEndFromADestroyEventStopsRoomChanges)
{
    // Must come before Load, which builds the file from the writer.
    w.AddGameEnd(g_firstCode + 6);
    Build();
    ASSERT_TRUE(Load()) << GameFile_LastError();
    Room_Start(0, true);
    g_onEvent = [](CInstance*, int type, int) {
        if (type == EVENT_DESTROY) Room_RunGameEnd();
    };
    g_trace.clear();
    Instance_Destroy(Find(200));
    // The game-end script runs at once, in the middle of the Destroy event, and the destruction
    // then goes on to its Clean Up.
    EXPECT_EQ(g_trace, (std::vector<std::string>{"Destroy 200", "code6 0", "CleanUp 200"}));
    EXPECT_EQ(Room_Pending(), ROOM_PENDING_GAME_END);
    // The guard holds while the scripts run. Once they have returned, the pending request alone
    // records that the game is ending.
    EXPECT_FALSE(Room_GameEnding);
    Room_Goto(1);   // refused, only logged
    EXPECT_EQ(Room_Pending(), ROOM_PENDING_GAME_END);
    // Destroyed twice: the events ran once.
    Instance_Destroy(Find(200));
    EXPECT_EQ(std::count(g_trace.begin(), g_trace.end(), "Destroy 200"), 1);
}

TEST_F(TwoRooms, FailingGameEndScriptDoesNotLeaveTheGuardSet)
{
    w.AddGameEnd(g_firstCode + 6);
    Build();
    ASSERT_TRUE(Load()) << GameFile_LastError();
    g_failCode = true;
    EXPECT_THROW(Room_RunGameEnd(), QVKVLException);
    // The error leaves through Room_RunGameEnd, so the guard has to be lowered on that way out
    // too.
    EXPECT_FALSE(Room_GameEnding);
    g_failCode = false;
    Room_RunGameEnd();   // the scripts ran once; the request goes through
    EXPECT_EQ(Room_Pending(), ROOM_PENDING_GAME_END);
}

// ---- Timelines ------------------------------------------------------------------

struct Timelines : WorldFile {
    // Runs a built-in through the function table without a script, so self and other are null. An
    // error it raises passes out to the caller, which the EXPECT_THROW checks rely on. The
    // returned value is the caller's to release, as the timeline name is below.
    RValue Call(const char* name, std::vector<RValue> args)
    {
        int index = -1;
        EXPECT_TRUE(Function_FindIndex(name, &index)) << name;
        RValue r = RValue_Undefined();
        g_CurrentFunction = &g_Functions[index];
        g_Functions[index].handler(r, nullptr, nullptr, int(args.size()), args.data());
        g_CurrentFunction = nullptr;
        return r;
    }
    // Reads the number straight from the value without a check of its kind, so it suits built-ins
    // that answer with a number.
    double Num(const char* name, std::vector<RValue> args)
    {
        RValue r = Call(name, std::move(args));
        return r.real;
    }
};

TEST_F(Timelines, ReadFromTheFileAndChangedByTheBuiltIns)
{
    WriterTimeline t0;
    t0.name = "tl_walk";
    // The -1 names no code. The moment is still kept and counts towards the size, with an event
    // whose code is null.
    t0.moments = {{0, Code(0)}, {10, Code(1)}, {20, -1}};
    WriterTimeline gap;
    // An empty slot keeps its index: the count is 2, but timeline 1 doesn't exist, and its size
    // and last moment are -1.
    gap.empty = true;
    world.timelines = {t0, gap};
    ASSERT_TRUE(Load()) << GameFile_LastError();
    Timeline_InitFunctions();
    ASSERT_EQ(Timeline_Count(), 2);
    // An action holds either a script number or a CEvent pointer. The cast is right here because
    // moments read from the file hold events; CTimeline::IsScript tells the two apart.
    auto* ev = reinterpret_cast<CEvent*>(Timeline_Get(0)->actions[1]);
    EXPECT_EQ(ev->code->index, Code(1));
    EXPECT_EQ(reinterpret_cast<CEvent*>(Timeline_Get(0)->actions[2])->code, nullptr);

    const RValue t = RValue_Ref(TIMELINE_REF_TAG, 0);
    struct Case { const char* name; std::vector<RValue> args; double expect; };
    // Run before anything is changed, so they see the timelines as loaded. A plain number is taken
    // as an index, but a reference with another tag doesn't exist even though its index is 0.
    const Case cases[] = {
        {"timeline_exists", {t}, 1},
        {"timeline_exists", {RValue_Number(1)}, 0},
        {"timeline_exists", {RValue_Undefined()}, 0},
        {"timeline_exists", {RValue_Ref(0x1000003, 0)}, 0},
        {"timeline_size", {t}, 3},
        {"timeline_size", {RValue_Number(1)}, -1},
        {"timeline_max_moment", {t}, 20},
        {"timeline_max_moment", {RValue_Number(1)}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(Num(c.name, c.args), c.expect) << c.name;

    // Moments stay sorted; a time already taken changes nothing.
    for (int time : {30, 15, 5, 10}) Call("timeline_moment_add_script", {t, RValue_Number(time), RValue_Number(100003)});
    // From 0, 10, 20 the calls put 30 at the end, 15 between 10 and 20, and 5 before 10. The last
    // call finds 10 already there.
    EXPECT_EQ(Timeline_Get(0)->times, (std::vector<int32_t>{0, 5, 10, 15, 20, 30}));
    EXPECT_TRUE(CTimeline::IsScript(Timeline_Get(0)->actions[3]));
    EXPECT_EQ(CTimeline::ScriptOf(Timeline_Get(0)->actions[3]), 100003);
    // Time 10 moved from place 1 to 2 when 5 went in before it, and it still holds the event from
    // the file, not the script.
    EXPECT_EQ(reinterpret_cast<CEvent*>(Timeline_Get(0)->actions[2]), ev);
    Call("timeline_moment_clear", {t, RValue_Number(12)});
    // There is no moment at 12, so clearing it removes nothing and raises nothing.
    EXPECT_EQ(Num("timeline_size", {t}), 6);
    Call("timeline_moment_clear", {t, RValue_Number(30)});
    Call("timeline_moment_clear", {t, RValue_Number(10)});
    EXPECT_EQ(Timeline_Get(0)->times, (std::vector<int32_t>{0, 5, 15, 20}));
    Call("timeline_clear", {t});
    // A timeline without moments answers 0, unlike the -1 of an empty slot.
    EXPECT_EQ(Num("timeline_max_moment", {t}), 0);

    RValue added = Call("timeline_add", {});
    EXPECT_EQ(RValue_RefIndex(&added), 2);
    RValue name = Call("timeline_get_name", {added});
    EXPECT_STREQ(RValue_StringText(&name), "__newtimeline2");
    ValueRelease(&name);
    EXPECT_EQ(Num("timeline_delete", {t}), 1);
    EXPECT_THROW(Call("timeline_delete", {t}), QVKVLException);
    EXPECT_EQ(RValue_RefIndex(&added), 2);
    RValue again = Call("timeline_add", {});
    EXPECT_EQ(RValue_RefIndex(&again), 3);   // deleted slots are not reused
    // Index 9 lies past the table and raises, where the empty slot 1 only answered -1.
    EXPECT_THROW(Call("timeline_size", {RValue_Number(9)}), QVKVLException);
}

// ---- Malformed files --------------------------------------------------------------

TEST_F(TwoRooms, BadOffsetsInTheWorldChunksEndTheLoadNamingTheChunk)
{
    Build();
    WriterTimeline t0;
    t0.name = "t";
    t0.moments = {{1, Code(0)}};
    world.timelines = {t0};
    world.WriteTo(w);
    // Built directly and not through Load, because the test needs a good copy to damage again and
    // again. The chunk offsets are read after Build.
    const std::vector<uint8_t> good = w.Build();
    const std::map<std::string, size_t> at = w.chunkOffsets;
    // bodyWord is a byte offset into the chunk's body, not a word count. Offset 0 is the entry
    // count, 4 the first entry offset, and 4 + 2 * 4 = 12 that of object 2. The count 0x40000000
    // times four bytes is 2^32, which wraps to 0 in 32 bits.
    struct Case { const char* tag; uint32_t bodyWord; uint32_t value; };
    // Words of each body: the first entry offset, and words inside the first entry.
    const Case cases[] = {
        {"OBJT", 4, 0xFFFFFF00u}, {"OBJT", 12, 0}, {"ROOM", 4, 0x7FFFFFF0u},
        {"TMLN", 4, 0xFFFFFFF0u}, {"OBJT", 0, 0x40000000u}, {"ROOM", 0, 0x40000000u},
    };
    for (const Case& c : cases) {
        image = good;
        uint32_t v = c.value;
        // The 8 skips the chunk's tag and length, four bytes each. The copy goes through memcpy
        // because the place need not be aligned for a uint32_t.
        std::memcpy(image.data() + at.at(c.tag) + 8 + c.bodyWord, &v, 4);
        GameFile_SetImage(image.data(), image.size(), false);
        // PrepareGame is left out, so a refusal has to come from reading the file itself.
        bool ok = Game_PreLoad() && Game_LoadChunks(image.data(), image.size());
        if (c.value == 0) {   // an empty slot is allowed (Spawn's: no room places it)
            EXPECT_TRUE(ok) << GameFile_LastError();
            continue;
        }
        EXPECT_FALSE(ok) << c.tag;
        EXPECT_NE(std::string(GameFile_LastError()).find(c.tag), std::string::npos) << GameFile_LastError();
    }
    // Every word of the three chunks replaced by a large value: the load may
    // refuse the file, never read outside it (the sanitizers watch).
    for (const char* tag : {"OBJT", "TMLN", "ROOM"}) {
        const size_t body = at.at(tag) + 8;
        uint32_t length;
        std::memcpy(&length, good.data() + at.at(tag) + 4, 4);
        // Stops before a tail shorter than four bytes, so the write stays inside the chunk.
        for (uint32_t off = 0; off + 4 <= length; off += 4) {
            // A fresh copy for each step keeps the damage to one word at a time.
            image = good;
            uint32_t v = 0xFFFFFFF0u;
            std::memcpy(image.data() + body + off, &v, 4);
            GameFile_SetImage(image.data(), image.size(), false);
            if (Game_PreLoad()) Game_LoadChunks(image.data(), image.size());
            // A load that stopped halfway may have filled some of the tables, so they are emptied
            // before the next one.
            RoomTable_Free();
            ObjectType_FreeAll();
            Timelines_FreeAll();
            CodeTable_Clear();
        }
    }
}

} // namespace

#include <cstdlib>
#include <fstream>
namespace {

// The seed of the game-file fuzz target that carries the world's chunks; it
// is written where VANTOR_SEED_DIR names (regenerating the corpus).
TEST_F(TwoRooms, SeedGameWithEveryWorldChunkLoads)
{
    Build();
    // These additions bring in parts that Build leaves out: a physics room, views, a collision
    // shape and a timeline.
    world.rooms[1].physics = true;
    world.rooms[1].views = {WriterView{}, WriterView{}};
    world.objects[0].usesPhysics = true;
    world.objects[0].shape = {{0, 0}, {16, 0}, {16, 16}};
    WriterTimeline t0;
    t0.name = "tl";
    t0.moments = {{0, Code(0)}, {30, Code(1)}};
    world.timelines = {t0};
    world.WriteTo(w);
    std::vector<uint8_t> f = w.Build();
    // Without the variable nothing is written and the test only loads the game. The file is
    // written before the load is checked.
    if (const char* dir = std::getenv("VANTOR_SEED_DIR")) {
        std::ofstream out(std::string(dir) + "/world_v17.win", std::ios::binary);
        out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    }
    image = f;
    GameFile_SetImage(image.data(), image.size(), false);
    ASSERT_TRUE(Game_PreLoad() && Game_LoadChunks(image.data(), image.size())) << GameFile_LastError();
    CRoom* r = RoomTable_Get(1);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->physicsWorld, nullptr);
    // The gravity here and the port width below aren't set by this test; they are the writer's
    // defaults read back.
    EXPECT_EQ(r->gravityY, 10);
    EXPECT_EQ(r->views[1].portW, 640);
    EXPECT_EQ(ObjectType_Find(0)->shapePointCount, 3);
    EXPECT_EQ(Timeline_Get(0)->times, (std::vector<int32_t>{0, 30}));
}

} // namespace

namespace {

TEST_F(TwoRooms, PersistentRoomKeepsItsInstancesOutOfReachUntilRevisited)
{
    Build();
    world.rooms[0].persistent = true;
    ASSERT_TRUE(Load()) << GameFile_LastError();
    Room_Start(0, true);
    CInstance* a = Find(200);
    ASSERT_NE(a, nullptr);
    Room_End();
    Room_Start(1, false);
    // The instance still exists, as the same pointer returns later, but neither the id lookup nor
    // its object type's list may reach it while another room is current.
    EXPECT_EQ(Find(200), nullptr);
    CObjectType* type = ObjectType_Find(0);
    int listed = 0;
    // Each comparison adds 0 or 1, so the sum is the number of times the instance stands in the
    // list.
    for (InstanceListNode* n = type->ownInstances.first; n; n = n->next) listed += n->instance == a;
    EXPECT_EQ(listed, 0);
    Room_End();
    g_trace.clear();
    Room_Start(0, false);
    // The pointer from the first visit: the room brings back its old instance and doesn't build a
    // new one from the file.
    EXPECT_EQ(Find(200), a);
    // No creation again: only Room Start, the carried instance first.
    EXPECT_EQ(g_trace, (std::vector<std::string>{"RoomStart 201", "RoomStart 200"}));
}

} // namespace
