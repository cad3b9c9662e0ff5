// Errors raised by a built-in and caught by a try block inside a with block
// of a physics game run by vantor, the try block inside a repeat loop (whose
// count stays on the stack as a 4-byte integer, so the block's stack does not
// start on an 8-byte boundary): in the controller's Step and in the boxes'
// collision events, every target catches its errors and the block goes on
// with the next one, ending on the self it started from.
#include "tests/Physics/PhysicsScriptText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace with_try_test {

using physics_text::Body, physics_text::Call, physics_text::Drop, physics_text::Int, physics_text::Message, physics_text::Show,
    physics_text::TryCatch, physics_text::Var, physics_text::With;

enum { OBJ_CTL, OBJ_FLOOR, OBJ_BOX };

// try { body } catch (e) { show "<label> <self id> <message>" }, the caught
// value stored in `store`.
std::string Try(const std::string& body, const std::string& label, const std::string& store)
{
    return TryCatch(body, label, store, Show(label + " {0} {1}", {Var("self.$id$"), Message(store)}));
}

// repeat (2) { body }, as it is compiled: the count is an integer on the stack.
std::string RepeatTwice(const std::string& body, const std::string& label)
{
    return KvlText_Op("push.i.e", "2") + "again" + label + ":\n" + body + KvlText_Op("push.i.e", "1") + KvlText_Op("sub.i.i") +
           KvlText_Op("dup.i", "0") + KvlText_Op("conv.i.b") + KvlText_Op("bt", "again" + label) + KvlText_Op("popz.i");
}

// A built-in that raises: no fixture has this id.
const std::string kRaise = Drop(Call("physics_fixture_set_density", {Int(999), Int(1)}));

class PhysicsWithTryGame : public VantorGameTest {};

TEST_F(PhysicsWithTryGame, ErrorsCaughtInARepeatLoopGoOnWithTheNextTarget)
{
    CGameWriter writer;
    SpriteWriter_Write(writer, {SpriteWriter_SolidBox("spr", 16, 8)});
    Vantor_AddInit(writer, ".code kvl_Script_init\n" + KvlText_SetInt("global.$f$", 0) + KvlText_Op("exit.i"));
    // The controller's Step of frame 3 (the caught value kept in a local),
    // then its self; frame 60 ends the game.
    const int ctlStep = Vantor_AddCode(
        writer,
        ".code ctl_step locals=1\n" + KvlText_AddOne("global.$f$") + KvlText_Unless("global.$f$", "EQ", 3, "later") +
            With(OBJ_BOX, RepeatTwice(Try(kRaise, "S", "local.$e$"), "s"), "s") + Show("after {0}", {Var("self.$id$")}) +
            "later:\n" + KvlText_Unless("global.$f$", "EQ", 60, "running") + KvlText_GameEnd(0) + "running:\n" +
            KvlText_Op("exit.i"),
        false);
    // Each box landing on the floor does the same over every box (the caught
    // value kept in an instance variable).
    const int collision =
        Vantor_AddCode(writer,
                       ".code box_floor\n" + With(OBJ_BOX, RepeatTwice(Try(kRaise, "K", "self.$e$"), "k"), "k") +
                           Show("landed {0}", {Var("self.$id$")}) + KvlText_Op("exit.i"),
                       false);
    CWorldWriter world;
    WriterObject ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{EVENT_STEP, 0, ctlStep}};
    WriterObject floor = Body("obj_floor", 0, {{-400, -10}, {400, -10}, {400, 10}, {-400, 10}});
    WriterObject box = Body("obj_box", 1, {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}});
    box.events = {{EVENT_COLLIDE, OBJ_FLOOR, collision}};
    world.objects = {ctl, floor, box};
    WriterRoom r = WriterRoom_Physics("r_with", 6, 10, 0.1f);
    r.width = 900;
    r.speed = 60;
    // Instances 100001 (controller), 100002 (floor), 100003 .. 100006 (boxes).
    WriterRoom_Place(r, {{OBJ_CTL, 0, 0},
                         {OBJ_FLOOR, 420, 400},
                         {OBJ_BOX, 100, 370},
                         {OBJ_BOX, 200, 370},
                         {OBJ_BOX, 300, 370},
                         {OBJ_BOX, 400, 370}});
    Vantor_AddRoom(writer, world, r);
    const VantorRunResult result = runGame(writer);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_FALSE(result.signalled);

    // Three or more targets run from the last made to the first; each
    // catches both of its errors.
    const std::string refused = " The physics fixture does not exist";
    std::string stepLines;
    std::vector<std::string> landed;
    int collisionCatches = 0;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("S ", 0) == 0 || line.rfind("after ", 0) == 0) stepLines += line + "\n";
        if (line.rfind("K ", 0) == 0) {
            ++collisionCatches;
            EXPECT_NE(line.find(refused), std::string::npos) << line;
        }
        if (line.rfind("landed ", 0) == 0) landed.push_back(line);
    }
    std::string expected;
    for (const char* id : {"100006", "100006", "100005", "100005", "100004", "100004", "100003", "100003"})
        expected += std::string("S ref instance ") + id + refused + "\n";
    expected += "after ref instance 100001\n";
    EXPECT_EQ(stepLines, expected);
    // Every collision event ran its block whole (eight catches) and ended on
    // its own self.
    ASSERT_FALSE(landed.empty()) << result.output;
    EXPECT_EQ(collisionCatches, 8 * int(landed.size()));
    for (const std::string& l : landed)
        EXPECT_TRUE(l == "landed ref instance 100003" || l == "landed ref instance 100004" ||
                    l == "landed ref instance 100005" || l == "landed ref instance 100006")
            << l;
}

} // namespace with_try_test
