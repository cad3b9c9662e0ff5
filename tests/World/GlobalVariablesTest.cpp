// Scripts reading and writing the global built-in variables: arguments,
// constants, score, lives and health with their events, captions and
// switches, instance counts, the last error, read-only errors, and the
// calendar against python3 under two time zones.
#include "BuiltinScriptFixture.h"
#include "Files/StdLib/Date.h"
#include "Files/Host/Timing.h"
#include "Files/World/EventDispatch.h"
#include "Files/World/WorldState.h"
#include "Files/StdLib/StdLibState.h"
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace global_variables_test {
namespace {

// Every test starts with an instance of object 0 at (10, 20) as self and with host hooks that only
// record broadcast events. Tests push statements through Do and compare the text it returns. Tests
// that need other hooks build their own record and set it over this one.
struct GlobalVariables : BuiltinScripts {
    CInstance* self = nullptr;
    // Pairs of event type and event number in the order raised. The list is static so that the
    // hook lambda can reach it without capturing anything.
    static inline std::vector<std::pair<int, int>> broadcasts;
    void SetUp() override
    {
        BuiltinScripts::SetUp();
        // Object 0 has to exist and loading has to be finished before Make can build an instance
        // of it.
        Object(0);
        ASSERT_TRUE(ObjectType_FinishLoad());
        self = Make(0, 10, 20);
        // Static storage outlives the fixture object, so pairs from an earlier test would
        // otherwise still be here.
        broadcasts.clear();
        BuiltinHostHooks hooks{};
        hooks.broadcastEvent = [](int type, int number) { broadcasts.push_back({type, number}); };
        BuiltinVariables_SetHostHooks(&hooks);
    }
    // Runs the statements, then evaluates the read expression with self as the current instance.
    // The text is a kind, a colon and the value, such as "number:2" or "error:...". With an empty
    // read a successful run gives "number:0", which the tests use as a plain success check.
    std::string Do(const std::string& stmts, const std::string& read) { return Eval(Program(stmts, read, "builtin"), self); }
};

struct Case {
    const char* stmts;
    const char* read;
    const char* expected;
};

TEST_F(GlobalVariables, WritesAndReadsWithTheirConversions)
{
    // An empty first field reads the default. Score, lives and the show flags round with ties to
    // even, so 2.5 gives 2, 3.5 gives 4 and 0.5 gives 0. error_occurred has a different threshold:
    // 0.5 already counts as true and 0.4 does not. The transition variables accept a write but
    // still read 0.
    const Case cases[] = {
        {"", "score", "number:0"},
        {"score=2.5", "score", "number:2"},     // ties to even
        {"score=3.5", "score", "number:4"},
        {"score=-7.6", "score", "number:-8"},
        {"", "lives", "number:-1"},
        {"lives=3.4", "lives", "number:3"},
        {"", "health", "number:100"},
        {"health=12.75", "health", "number:12.75"},   // not rounded
        {"transition_kind=5", "transition_kind", "number:0"},
        {"transition_steps=9", "transition_steps", "number:0"},
        {"", "show_score", "number:1"},
        {"", "show_lives", "number:0"},
        {"show_score=0.5", "show_score", "number:0"},    // 0.5 rounds to 0
        {"show_lives=0.6", "show_lives", "number:1"},
        {"show_health=-2", "show_health", "number:0"},
        {"", "caption_score", "string:Score: '"},
        {"", "caption_lives", "string:Lives: "},
        {"", "caption_health", "string:Health: "},
        {"caption_lives=\"Ships: \"", "caption_lives", "string:Ships: "},
        {"", "cursor_sprite", "number:-1"},
        {"cursor_sprite=4.4", "cursor_sprite", "number:4"},
        {"", "font_texture_page_size", "int64:1024"},
        {"font_texture_page_size=2048", "font_texture_page_size", "int64:2048"},
        {"", "undefined", "undefined:undefined"},
        {"", "infinity", "number:inf"},
        {"", "NaN", "number:NaN"},
        {"", "pointer_null", "ptr:null"},
        {"", "debug_mode", "number:0"},
        {"", "argument_relative", "number:0"},
        {"", "event_action", "number:0"},
        {"", "game_id", "number:0"},
        {"", "game_display_name", "string:Made with Tarnwick"},
        {"", "game_project_name", "string:"},
        {"", "temp_directory", "string:"},   // no temporary directory made in this test
        {"", "application_surface", "ref:ref surface -1"},
        {"", "error_occurred", "number:0"},
        {"error_occurred=0.5", "error_occurred", "number:1"},
        {"error_occurred=0.4", "error_occurred", "number:0"},
        {"error_last=\"boom\"", "error_last", "string:boom"},
        {"", "fps", "number:0"},
        {"", "fps_real", "number:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stmts) + " / " + c.read);
        // Each row starts from the defaults, so a value written by one row cannot change what a
        // later row reads.
        GlobalVariables_Reset();
        EXPECT_EQ(Do(c.stmts, c.read), c.expected);
    }
}

// A refused write must stop with an error that names the variable, not be dropped silently. The
// expected text ends in a line break, unlike the other error texts compared in these tests.
TEST_F(GlobalVariables, ReadOnlyVariablesRefuseWrites)
{
    for (const char* name : {"argument_relative", "argument_count", "debug_mode", "pointer_invalid", "pointer_null",
                             "undefined", "NaN", "infinity", "room_first", "room_last", "game_id",
                             "game_display_name", "game_project_name", "game_save_id", "working_directory",
                             "temp_directory", "cache_directory", "program_directory", "instance_count",
                             "instance_id", "view_current", "mouse_x", "mouse_y", "fps", "fps_real",
                             "current_time", "current_year", "current_month", "current_day", "current_weekday",
                             "current_hour", "current_minute", "current_second", "event_type", "event_number",
                             "event_object", "event_action", "application_surface", "audio_bus_main"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Do(std::string(name) + "=1", ""), std::string("error:unable to set built in variable ") + name + "\n");
    }
}

// The event belongs to the crossing from above zero to zero or below, not to the value itself. A
// write that starts at or below zero raises nothing, which is why each positive case first sets a
// value above zero.
TEST_F(GlobalVariables, LivesAndHealthRaiseTheirEventsOnceWhenTheyRunOut)
{
    // lives=1 lifts the count above zero first. The default is -1, and going from there to 0 would
    // be no crossing.
    EXPECT_EQ(Do("lives=1;lives=0", ""), "number:0");
    EXPECT_EQ(broadcasts, (std::vector<std::pair<int, int>>{{7, 6}}));
    EXPECT_EQ(Do("lives=-1", ""), "number:0");   // already out: nothing
    EXPECT_EQ(broadcasts.size(), 1u);
    // The comparison sees the rounded value: 0.4 is stored as 0, so going from 2 to 0 counts as
    // running out and adds a second pair.
    EXPECT_EQ(Do("lives=2;lives=0.4", ""), "number:0");   // rounds to 0
    EXPECT_EQ(broadcasts.size(), 2u);
    broadcasts.clear();
    // The two writes together add exactly one pair, with event number 9 where lives uses 6.
    EXPECT_EQ(Do("health=0.5;health=0", ""), "number:0");
    EXPECT_EQ(broadcasts, (std::vector<std::pair<int, int>>{{7, 9}}));
    // Health is already 0 here, so falling further to -5 leaves the list at one entry.
    EXPECT_EQ(Do("health=-5", ""), "number:0");
    EXPECT_EQ(broadcasts.size(), 1u);
}

TEST_F(GlobalVariables, ArgumentsOfTheRunningCall)
{
    args[0] = RValue_Number(11);
    args[1] = RValue_Number(22);
    // The count sets the limit for reads. With 2, index 1 is the last one provided and index 3
    // lies beyond it.
    argc = 2;
    EXPECT_EQ(Do("", "argument_count"), "number:2");
    // The two spellings differ past the count: the named form argument3 reads undefined, while the
    // indexed form argument[3] raises an error.
    EXPECT_EQ(Do("", "argument3"), "undefined:undefined");
    EXPECT_EQ(Do("", "argument[1]"), "number:22");
    EXPECT_EQ(Do("", "argument[3]"), "error:illegal access of argument, argument is not provided to script");
    // A write to a provided slot is visible to a read later in the same run, replacing the 22
    // stored above.
    EXPECT_EQ(Do("argument[1]=5", "argument[1]"), "number:5");
}

TEST_F(GlobalVariables, InstanceCountAndIds)
{
    CInstance* b = Make(0, 0, 0);
    // The instance made by SetUp counts too, so one more makes two.
    EXPECT_EQ(Do("", "instance_count"), "number:2");
    // The room's active list in order: the newest first here.
    EXPECT_EQ(Do("", "instance_id[0]"), "ref:ref instance " + std::to_string(b->id));
    EXPECT_EQ(Do("", "instance_id[1]"), "ref:ref instance " + std::to_string(self->id));
    // An index past the end and a negative index both give -4, the "noone" reference, instead of
    // an error.
    EXPECT_EQ(Do("", "instance_id[2]"), "ref:ref instance -4");
    EXPECT_EQ(Do("", "instance_id[-1]"), "ref:ref instance -4");
    // Without a room the count reads -1, which a script can tell apart from an empty room's 0.
    Room_Current = nullptr;
    EXPECT_EQ(Do("", "instance_count"), "number:-1");
    // Room_Current is a global, so the fixture's room is put back once the check is done.
    Room_Current = &room;
}

TEST_F(GlobalVariables, TransitionKindPrintsItsMessageOnEachWrite)
{
    // Capturing has to begin before the script runs, because the message goes to standard output
    // and not into the result text.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Do("transition_kind=3;transition_kind=4", "transition_kind"), "number:0");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn "
                             "SV_TransitionKind() .\n";
    size_t n = 0;
    // Each search resumes one character after the last hit, so both copies are counted even when
    // they follow each other directly.
    for (size_t p = out.find(line); p != std::string::npos; p = out.find(line, p + 1)) ++n;
    EXPECT_EQ(n, 2u) << out;
}

TEST_F(GlobalVariables, CurrentTimeIsTheClockInMilliseconds)
{
    // Timing_Now is divided by 1000 to reach milliseconds. Reading the clock before and after the
    // script gives bounds that hold however long the run takes.
    const int64_t before = Timing_Now() / 1000;
    const std::string t = Do("", "current_time");
    const int64_t after = Timing_Now() / 1000;
    // Skips the seven characters of "number:" to reach the digits.
    const double v = std::atof(t.c_str() + 7);
    EXPECT_GE(v, double(before));
    EXPECT_LE(v, double(after));
}

// The calendar against python3's time.localtime under two time zones. A
// reading that straddles a second is taken again.
TEST_F(GlobalVariables, RoomValuesAndViews)
{
    // Sizes and ports round to whole numbers with ties to even (4.5 gives 4, 5.5 gives 6), while
    // view positions keep fractions. A view variable without an index means view 0. Writing a
    // number to room_caption empties it instead of storing the digits.
    const Case cases[] = {
        {"room_width=640.4", "room_width", "number:640"},
        {"room_height=479.6", "room_height", "number:480"},
        {"room_caption=\"Level 1\"", "room_caption", "string:Level 1"},
        {"room_caption=\"x\";room_caption=5", "room_caption", "string:"},
        {"room_persistent=0.6", "room_persistent", "number:1"},
        {"room_persistent=0.5", "room_persistent", "number:0"},
        {"view_enabled=1", "view_enabled", "number:1"},
        {"", "view_current", "number:0"},
        {"view_xview[9]=12", "view_xview[0]", "number:12"},   // out of range: view 0
        {"view_xview=13", "view_xview[0]", "number:13"},
        {"view_yview[2]=1.5", "view_yview[2]", "number:1.50"},
        {"view_wview[7]=320", "view_wview[7]", "number:320"},
        {"view_hview[1]=240", "view_hview[1]", "number:240"},
        {"view_xport[3]=4.5", "view_xport[3]", "number:4"},
        {"view_yport[3]=5.5", "view_yport[3]", "number:6"},
        {"view_wport[3]=100", "view_wport[3]", "number:100"},
        {"view_hport[3]=50", "view_hport[3]", "number:50"},
        {"view_angle[4]=30", "view_angle[4]", "number:30"},
        {"view_hborder[5]=8", "view_hborder[5]", "number:8"},
        {"view_vborder[5]=9", "view_vborder[5]", "number:9"},
        {"view_hspeed[5]=-1", "view_hspeed[5]", "number:-1"},
        {"view_vspeed[5]=2", "view_vspeed[5]", "number:2"},
        {"view_object[6]=3", "view_object[6]", "number:3"},
        {"view_visible[6]=0.6", "view_visible[6]", "number:1"},
        {"view_camera[6]=2", "view_camera[6]", "number:2"},
        {"view_surface_id[1]=@application_surface", "view_surface_id[1]", "ref:ref surface -1"},
    };
    // Nothing is reset between rows, so the room keeps what they wrote. The checks on the record
    // after the loop depend on that.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stmts) + " / " + c.read);
        EXPECT_EQ(Do(c.stmts, c.read), c.expected);
    }
    // Looks at the room record itself, which shows that the script writes reached the room. View 5
    // had other fields written but not its visibility, so it must still be hidden.
    EXPECT_EQ(room.width, 640);
    EXPECT_TRUE(room.views[6].visible);
    EXPECT_FALSE(room.views[5].visible);
    // Without a room: -1 for the reads, writes ignored; the camera reads 0.
    Room_Current = nullptr;
    EXPECT_EQ(Do("room_width=3", "room_width"), "number:-1");
    EXPECT_EQ(Do("", "view_wport"), "number:-1");
    EXPECT_EQ(Do("", "view_camera"), "number:0");
    EXPECT_EQ(Do("", "room_persistent"), "number:-1");
    EXPECT_EQ(Do("", "view_current"), "number:-1");
    EXPECT_EQ(Do("", "room_caption"), "string:");
    Room_Current = &room;
    // The width is still 640, so the room_width=3 run without a room did not reach this record.
    EXPECT_EQ(room.width, 640);
    // Releases the caption left by the rows and clears the pointer, so the room does not keep an
    // address that has been freed.
    MemMgr_Free(room.caption);
    room.caption = nullptr;
}

TEST_F(GlobalVariables, RoomReferencesAndRoomSpeed)
{
    // The order is neither ascending nor descending, so the test can tell position from index: the
    // first room is 4 although 2 is the lowest number.
    const int32_t order[] = {4, 2, 7};
    Room_SetOrder(order, 3);
    EXPECT_EQ(Do("", "room_first"), "ref:ref room 4");
    EXPECT_EQ(Do("", "room_last"), "ref:ref room 7");
    EXPECT_EQ(Do("", "room"), "ref:ref room " + std::to_string(Room_CurrentIndex));
    // Empties the order again so that it does not outlast this test.
    Room_SetOrder(nullptr, 0);

    // Static so that the capture-free lambdas can use them. The -1 in overridden means that the
    // override hook has not been called.
    static double rate = 60, overridden = -1;
    BuiltinHostHooks hooks{};
    hooks.frameRateGet = [] { return rate; };
    hooks.frameRateSetOverride = [](double r) { overridden = r; };
    BuiltinVariables_SetHostHooks(&hooks);
    EXPECT_EQ(Do("", "room_speed"), "number:60");
    // 0.4 is refused as if it were 0, while 0.6 below is accepted. The limit is thus applied to
    // the rounded speed, although the hook receives the value as written.
    EXPECT_EQ(Do("room_speed=0.4", ""), "error:Trying to set the room speed to a value <= 0.");
    // A refused speed must not reach the host at all.
    EXPECT_EQ(overridden, -1);
    EXPECT_EQ(Do("room_speed=0.6", ""), "number:0");
    EXPECT_EQ(overridden, 0.6);   // unrounded
}

TEST_F(GlobalVariables, MouseAndKeyboard)
{
    // The values the record points at.
    static struct {
        int32_t button, lastButton, key, lastKey, lastChar, length, windowKey, windowLastKey, windowLastChar;
        uint32_t text[1025], windowText[1025];
    } v;
    v = {};
    // Filled by position, so the order of the addresses has to match the order of the record's
    // fields.
    static BuiltinInputState input{&v.button, &v.lastButton, &v.key, &v.lastKey, &v.lastChar, v.text,
                                   &v.length, &v.windowKey, &v.windowLastKey, &v.windowLastChar, v.windowText};
    BuiltinHostHooks hooks{};
    hooks.inputState = [] { return &input; };
    // The two coordinate spaces give different numbers, so the value read shows which one was
    // asked for.
    hooks.mousePosition = [](bool gui, double* x, double* y) { *x = gui ? 1.5 : 320; *y = gui ? 2.5 : 240; };
    BuiltinVariables_SetHostHooks(&hooks);
    EXPECT_EQ(Do("", "mouse_x"), "number:320");
    EXPECT_EQ(Do("", "mouse_y"), "number:240");
    self->flags |= INSTANCE_UI_SPACE2;   // on a GUI layer: GUI coordinates
    EXPECT_EQ(Do("", "mouse_x"), "number:1.50");
    self->flags &= ~uint32_t(INSTANCE_UI_SPACE2);

    EXPECT_EQ(Do("mouse_button=2", "mouse_button"), "number:2");
    // A write of 0 is ignored and leaves the 3 in place. The out-of-range 6 on the next check is
    // ignored in the same way.
    EXPECT_EQ(Do("mouse_lastbutton=3;mouse_lastbutton=0", "mouse_lastbutton"), "number:3");
    EXPECT_EQ(Do("mouse_lastbutton=6", "mouse_lastbutton"), "number:3");
    EXPECT_EQ(Do("keyboard_key=65", "keyboard_key"), "number:65");
    // 300 is outside the accepted range, so the 65 from the previous run stays.
    EXPECT_EQ(Do("keyboard_key=300", "keyboard_key"), "number:65");
    // A nonzero value makes the side effect visible: writing keyboard_lastkey also updates the
    // window's last key and clears the window's current key.
    v.windowKey = 9;
    EXPECT_EQ(Do("keyboard_lastkey=66.4", "keyboard_lastkey"), "number:66");
    EXPECT_EQ(v.windowLastKey, 66);
    EXPECT_EQ(v.windowKey, 0);
    EXPECT_EQ(Do("keyboard_lastchar=\"Qx\"", "keyboard_lastchar"), "string:Q");
    EXPECT_EQ(v.windowLastChar, 'Q');
    EXPECT_EQ(Do("keyboard_lastchar=7", "keyboard_lastchar"), "string:Q");   // not a string: ignored
    // The character is held as a code point and turned into UTF-8 when read, so setting the field
    // directly is enough to get the euro sign.
    v.lastChar = 0x20AC;
    EXPECT_EQ(Do("", "keyboard_lastchar"), "string:\u20ac");

    // Code points of one to four bytes survive the round trip.
    EXPECT_EQ(Do("keyboard_string=\"h\u00e9\u20ac\U0001F600!\"", "keyboard_string"),
              "string:h\u00e9\u20ac\U0001F600!");
    // Length counts code points, not bytes. The text has 5 of them but takes 1+2+3+4+1 = 11 bytes
    // in UTF-8.
    EXPECT_EQ(v.length, 5);
    EXPECT_EQ(v.text[3], 0x1F600u);
    // The window's copy receives the same text as the main one.
    EXPECT_EQ(v.windowText[2], 0x20ACu);
    // A text of 2000 characters keeps the first 1024.
    EXPECT_EQ(Do("keyboard_string=\"" + std::string(2000, 'k') + "\"", ""), "number:0");
    EXPECT_EQ(v.length, 1024);
    EXPECT_EQ(Do("", "keyboard_string"), "string:" + std::string(1024, 'k'));
    // A number empties the string here, whereas keyboard_lastchar ignores one.
    EXPECT_EQ(Do("keyboard_string=5", "keyboard_string"), "string:");
}

TEST_F(GlobalVariables, CurrentEventAndArgumentRelative)
{
    // The test fills the current-event record by hand, as no event is being dispatched while the
    // script runs.
    Event_Current.type = 3;
    Event_Current.number = 2;
    Event_Current.object = 0;
    EXPECT_EQ(Do("", "event_type"), "number:3");
    EXPECT_EQ(Do("", "event_number"), "number:2");
    EXPECT_EQ(Do("", "event_object"), "ref:ref object 0");
    g_WorldState.argumentRelative = true;
    EXPECT_EQ(Do("", "argument_relative"), "number:1");
    g_WorldState.argumentRelative = false;
    EXPECT_EQ(Do("", "argument_relative"), "number:0");
    // Puts -1 in all three fields so that the made-up event does not remain current after the
    // test.
    Event_Current.type = Event_Current.number = Event_Current.object = -1;
    EXPECT_EQ(Do("", "audio_bus_main"), "undefined:undefined");
}

TEST_F(GlobalVariables, CalendarMatchesPython)
{
    // The value is copied into a string at once, because later setenv calls may invalidate the
    // pointer. The pointer itself then only tells whether TZ was set.
    const char* saved = std::getenv("TZ");
    const std::string savedTz = saved ? saved : "";
    // Kathmandu is 5 hours 45 minutes ahead of UTC, so a reading that ignored the zone would be
    // wrong in the minutes as well as the hours.
    for (const char* tz : {"UTC", "Asia/Kathmandu"}) {
        SCOPED_TRACE(tz);
        setenv("TZ", tz, 1);
        // Makes the C library take up the changed TZ value in this process.
        tzset();
        // python3 may take seconds to start on a loaded machine, so its reading
        // must fall between ours taken before and after it, field by field in
        // calendar order (year .. second), with the weekday of either end.
        auto readMine = [&] {
            std::vector<int> r;
            for (const char* n : {"current_year", "current_month", "current_day", "current_hour",
                                  "current_minute", "current_second", "current_weekday"}) {
                const std::string v = Do("", n);
                r.push_back(std::stoi(v.substr(v.find(':') + 1)));
            }
            return r;
        };
        bool matched = false;
        // The seven fields are read one by one, so the clock may tick between them. If 10:59:59
        // turns into 11:00:00 after the minute was read, the result is 10:59:00, which is too
        // early. Another attempt settles such a case.
        for (int attempt = 0; attempt < 3 && !matched; ++attempt) {
            const std::vector<int> before = readMine();
            // Python counts weekdays from Monday as 0, so adding one modulo 7 moves Sunday from 6
            // to 0, as the script variable has it.
            std::string cmd = std::string("TZ=") + tz +
                              " python3 -c \"import time; t=time.localtime(); "
                              "print(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, (t.tm_wday + 1) % 7)\"";
            FILE* p = popen(cmd.c_str(), "r");
            ASSERT_NE(p, nullptr);
            int v[7] = {};
            const int got = std::fscanf(p, "%d %d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
            // The pipe is closed before the check, because a failing ASSERT returns from the test
            // at once.
            pclose(p);
            ASSERT_EQ(got, 7);
            const std::vector<int> after = readMine();
            const std::vector<int> theirs(v, v + 6);
            const std::vector<int> lo(before.begin(), before.begin() + 6);
            const std::vector<int> hi(after.begin(), after.begin() + 6);
            // Vectors compare from the first differing element, which here is calendar order. The
            // weekday may match either end, since midnight can fall between the two readings.
            matched = lo <= theirs && theirs <= hi && (v[6] == before[6] || v[6] == after[6]);
        }
        EXPECT_TRUE(matched);
    }
    // UTC readings when the date functions are switched to UTC.
    setenv("TZ", "Asia/Kathmandu", 1);
    tzset();
    g_StdLibState.dateLocalTime = false;
    const std::time_t now = std::time(nullptr);
    std::tm u{};
    gmtime_r(&now, &u);
    const std::string hour = Do("", "current_hour");
    g_StdLibState.dateLocalTime = true;
    // The hour may turn between taking now and running the script, so the next hour is accepted
    // too. The modulo covers 23 being followed by 0.
    EXPECT_TRUE(hour == "number:" + std::to_string(u.tm_hour) || hour == "number:" + std::to_string((u.tm_hour + 1) % 24));
    // An unset TZ and an empty one are different settings, so the variable is removed if it was
    // not there before.
    if (saved) setenv("TZ", savedTz.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

} // namespace
} // namespace global_variables_test
