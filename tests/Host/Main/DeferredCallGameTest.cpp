// Deferred calls in a game started in this process as the program starts
// it: a script queued by function index and as a method runs once, in the
// next frame's asynchronous pass, with the global object as self and the
// number 0 as its argument; a method that nothing else holds survives a
// full collection while it waits. A call still queued when the game ends
// goes with it.
#include "Files/Host/Async.h"
#include "Files/Host/Main/MainLoop.h"
#include "Files/Script/Script.h"
#include "tests/support/BuiltinInvoke.h"
#include "tests/support/KvlText.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SavedGameInProcess.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace deferred_call_game_test {
namespace {

std::string s_log;
void KeepLine(const char* line) { s_log += line; }

std::string Op(const std::string& op, const std::string& operand = "") { return KvlText_Op(op, operand); }

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class DeferredCallGame : public ::testing::Test {
protected:
    // Loading patches the image in place: a second start loads a fresh copy.
    std::vector<uint8_t> image, pristine, again;
    void SetUp() override
    {
        CGameWriter writer;
        // The script adds 10 to its argument and stores it in its self's
        // "marker", then says what it got.
        Vantor_AddCode(writer,
                       ".code kvl_Script_note args=1\n" + Op("push.v", "arg.$argument0$") + Op("push.i", "10") + Op("add.i.v") +
                           Op("pop.v.v", "self.$marker$") + KvlText_Show("deferred", Op("push.v", "arg.$argument0$")) + Op("exit.i"),
                       true);
        Vantor_AddInit(writer, ".code init\n" + KvlText_PushInt(-1) + Op("pop.v.v", "global.$marker$") + Op("exit.i"));
        const int step = Vantor_AddCode(writer, ".code o_step\n" + KvlText_Show("marker", Op("push.v", "global.$marker$")) + Op("exit.i"),
                                        false);
        CWorldWriter world;
        WriterObject o;
        o.name = "o_watch";
        o.events = {{EVENT_STEP, 0, step}};
        world.objects = {o};
        WriterRoom room;
        room.name = "r_one";
        room.instances = {WriterInstance{}};
        room.instances[0].object = 0;
        room.instances[0].id = 100005;
        WriterLayer layer = WriterLayer_Make("Instances", 1, 2, 0);
        layer.instances = {100005};
        room.layers = {layer};
        Vantor_AddRoom(writer, world, room);
        image = writer.Build();
        pristine = image;
        s_log.clear();
        LogCapture_Set(KeepLine);
        ASSERT_TRUE(SavedGame_StartInProcess(image)) << s_log;
        MainLoop_Step();
    }
    void TearDown() override
    {
        SavedGame_StopInProcess();
        LogCapture_Set(nullptr);
    }
};

TEST_F(DeferredCallGame, QueuedCallablesRunOnceAtTheNextPassOnTheGlobalObject)
{
    int index = -1;
    ASSERT_TRUE(Function_FindIndex("note", &index));
    ASSERT_GE(index, 100000);
    RValue byIndex = RValue_Number(double(index));
    RValue method = RValue_Undefined();
    Method_MakeForIndex(&method, index);
    DeferredCall_Add(&byIndex);
    DeferredCall_Add(&method);
    // Only the queued copy keeps the method now; a full collection must
    // leave it.
    ValueFree(&method);
    std::vector<RValue> none;
    RValue ignored = RValue_Undefined();
    EXPECT_EQ(Builtin_Invoke("gc_collect", none, &ignored), "");
    EXPECT_EQ(s_log.find("deferred"), std::string::npos);
    s_log.clear();
    MainLoop_Step();
    // The frame's Step ran before its asynchronous pass.
    EXPECT_EQ(Count(s_log, "marker -1\n"), 1u) << s_log;
    EXPECT_EQ(Count(s_log, "deferred 0\n"), 2u) << s_log;
    EXPECT_LT(s_log.find("marker -1\n"), s_log.find("deferred 0\n")) << s_log;
    s_log.clear();
    MainLoop_Step();
    MainLoop_Step();
    // The global object was the script's self; nothing ran again.
    EXPECT_EQ(Count(s_log, "marker 10\n"), 2u) << s_log;
    EXPECT_EQ(s_log.find("deferred"), std::string::npos) << s_log;
}

TEST_F(DeferredCallGame, ACallQueuedWhenTheGameEndsGoesWithIt)
{
    int index = -1;
    ASSERT_TRUE(Function_FindIndex("note", &index));
    RValue method = RValue_Undefined();
    Method_MakeForIndex(&method, index);
    DeferredCall_Add(&method);
    ValueFree(&method);
    SavedGame_StopInProcess();
    s_log.clear();
    again = pristine;
    ASSERT_TRUE(SavedGame_StartInProcess(again)) << s_log;
    MainLoop_Step();
    MainLoop_Step();
    EXPECT_EQ(Count(s_log, "marker -1\n"), 2u) << s_log;
    EXPECT_EQ(s_log.find("deferred"), std::string::npos) << s_log;
}

} // namespace
} // namespace deferred_call_game_test
