// Asynchronous events on the frame path of a game run by vantor:
// async_load reads -1 outside them; an event posted by script code inside
// an asynchronous event runs in the same pass; an instance created inside
// the event does not get that event; a map the event destroyed is reported
// once when the pass would destroy it; numbers 65 and 77 run nothing; ids
// come from one counter shared by HTTP requests, dialogs and posted events.
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

namespace async_events_game_test {
namespace {

using namespace KvlExpr;

class AsyncEventsGame : public VantorGameTest {};

const std::string kLoad = "push.v builtin.$async_load$\n";

TEST_F(AsyncEventsGame, EventsRunInTheirPassOnInstancesThatExistedBeforeIt)
{
    CGameWriter writer;
    // o_a: Create, Other 70, Other 71, Step, Other 65, Other 77; o_b: Other 70.
    const std::string create = Print("outside_create", Call("string", {kLoad})) +
                               Do(Call("event_perform_async", {Num(70), Call("ds_map_create")})) +
                               Do(Call("event_perform_async", {Num(65), Call("ds_map_create")})) +
                               Do(Call("event_perform_async", {Num(77), Call("ds_map_create")})) + KvlText_SetInt("global.$steps$", 0);
    const std::string on70 = Print("a70_step", Global("steps")) + Print("a70_map_is_load", Call("ds_exists", {kLoad, Num(1)})) +
                             SetGlobal("made", Call("instance_create_depth", {Num(0), Num(0), Num(0), Num(1)})) +
                             Do(Call("event_perform_async", {Num(71), Call("ds_map_create")})) + SetGlobal("gone", kLoad) +
                             Do(Call("ds_map_destroy", {kLoad}));
    const std::string on71 = Print("a71_step", Global("steps"));
    const std::string step = KvlText_AddOne("global.$steps$") + KvlText_Unless("global.$steps$", "EQ", 3, "wait") +
                             Print("outside_step", Call("string", {kLoad})) + KvlText_GameEnd(7) + "wait:\n";
    const int code = Vantor_AddCode(writer,
                                    ".code a_create\n" + create + KvlText_Op("exit.i") + ".code a_70\n" + on70 + KvlText_Op("exit.i") +
                                        ".code a_71\n" + on71 + KvlText_Op("exit.i") + ".code a_step\n" + step + KvlText_Op("exit.i") +
                                        ".code a_dropped\n" + KvlText_Say("dropped event ran") + KvlText_Op("exit.i") + ".code b_70\n" +
                                        KvlText_Say("b70 ran") + KvlText_Op("exit.i"),
                                    false);
    WriterObject a;
    a.name = "o_a";
    a.events = {{EVENT_CREATE, 0, code},       {EVENT_OTHER, 70, code + 1}, {EVENT_OTHER, 71, code + 2},
                {EVENT_STEP, 0, code + 3},     {EVENT_OTHER, 65, code + 4}, {EVENT_OTHER, 77, code + 4}};
    WriterObject b;
    b.name = "o_b";
    b.events = {{EVENT_OTHER, 70, code + 5}};
    CWorldWriter world;
    world.objects = {a, b};
    WriterRoom room;
    room.name = "r_only";
    room.instances.push_back(WriterInstance{});
    room.instances.back().object = 0;
    room.instances.back().id = 100005;
    Vantor_AddRoom(writer, world, room);
    const VantorRunResult r = runGame(writer);
    ASSERT_EQ(r.exitCode, 7) << r.output;
    // 70 and the 71 it posted run in the same pass, the first frame's,
    // after its step.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"outside_create ref ds_map -1\n", "a70_step 1\n", "a70_map_is_load 1\n", "a71_step 1\n",
                                          "outside_step ref ds_map -1\n"}))
        << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "b70 ran"), 0) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "dropped event ran"), 0) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "DestroyDsMap Attempting to destroy map that has already been destroyed "), 1) << r.output;
}

// An HTTP request, a posted event, a dialog and a second HTTP request take
// four consecutive ids in the order they were made (the posted event's is
// the gap between the first two the script sees), and each result map
// carries its request's id. The dialog stays on screen, unanswered.
TEST_F(AsyncEventsGame, IdsAreConsecutiveAcrossRequestsDialogsAndPostedEvents)
{
    const std::string field = "push.v builtin.$async_load$\n";
    auto id = [&] { return Call("ds_map_find_value", {field, Str("id")}); };
    const std::string unreachable = "http://127.0.0.1:1/";
    const std::string create = KvlText_SetInt("global.$steps$", 0) + KvlText_SetInt("global.$done$", 0) +
                               SetGlobal("first", Call("http_get", {Str(unreachable)})) +
                               Do(Call("event_perform_async", {Num(70), Call("ds_map_create")})) +
                               SetGlobal("dialog", Call("show_message_async", {Str("ids")})) +
                               SetGlobal("second", Call("http_get", {Str(unreachable)})) + Print("first", Global("first")) +
                               Print("dialog", Global("dialog")) + Print("second", Global("second"));
    const std::string on62 = Print("event62", id()) + KvlText_AddOne("global.$done$");
    const std::string on70 = KvlText_Say("event70") + KvlText_AddOne("global.$done$");
    const std::string step = KvlText_CountTo("global.$steps$", 3000, "ending") + KvlText_Unless("global.$done$", "LT", 3, "ending") +
                             KvlText_Op("exit.i") + "ending:\n" + KvlText_GameEnd(7);
    CGameWriter writer;
    const int code = Vantor_AddCode(writer,
                                    ".code i_create\n" + create + KvlText_Op("exit.i") + ".code i_62\n" + on62 + KvlText_Op("exit.i") +
                                        ".code i_70\n" + on70 + KvlText_Op("exit.i") +
                                        ".code i_step\n" + step + KvlText_Op("exit.i"),
                                    false);
    WriterObject o;
    o.name = "o_ids";
    o.events = {{EVENT_CREATE, 0, code},
                {EVENT_OTHER, 62, code + 1},
                {EVENT_OTHER, 70, code + 2},
                {EVENT_STEP, 0, code + 3}};
    Vantor_AddOneRoom(writer, {o});
    // The graphics libraries behind the offscreen dialog window keep
    // allocations to the end of the process.
    const VantorRunResult r = run({"-game", saveGame(writer)}, 60, {{"ASAN_OPTIONS", "detect_leaks=0"}});
    ASSERT_EQ(r.exitCode, 7) << r.output;
    auto number = [&](const std::string& label) {
        const size_t at = r.output.find("\n" + label + " ");
        return at == std::string::npos ? -1 : std::atoi(r.output.c_str() + at + label.size() + 2);
    };
    const int first = number("first");
    ASSERT_GE(first, 0) << r.output;
    EXPECT_EQ(number("dialog"), first + 2) << r.output;
    EXPECT_EQ(number("second"), first + 3) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "\nevent70\n"), 1) << r.output;
    for (int k : {first, first + 3}) EXPECT_EQ(Vantor_Count(r.output, "\nevent62 " + std::to_string(k) + "\n"), 1) << r.output;
}

} // namespace
} // namespace async_events_game_test
