// A body's joints end with it when its instance changes object or is
// destroyed, in a physics room run by vantor: one box changes into a plain
// object inside a with block of the controller's Step, another into a
// physics object (with events) in its own collision event, a third is
// destroyed by the controller; the joint of a fourth pair, whose boxes keep
// their object, stays.
#include "tests/Physics/PhysicsScriptText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace change_object_test {

using physics_text::Body, physics_text::Call, physics_text::Drop, physics_text::Int, physics_text::Message, physics_text::Show,
    physics_text::Str, physics_text::TryCatch, physics_text::Var, physics_text::With;

enum { OBJ_CTL, OBJ_A, OBJ_BOX, OBJ_C, OBJ_PLAIN, OBJ_OTHER, OBJ_FLOOR };

// Shows "<label> <value>" for the joint's value 8, or "<label> gone
// <message>" when asking raises.
std::string ShowJoint(const std::string& label, const std::string& joint)
{
    return TryCatch(Show(label + " {0}", {Str(Call("physics_joint_get_value", {Var(joint), Int(8)}))}), label, "global.$e$",
                    Show(label + " gone {0}", {Message("global.$e$")}));
}

std::string Joint(int first, const std::string& into)
{
    const int x = 100 + 200 * (first - 100002) / 2;
    return Call("physics_joint_distance_create", {Int(first), Int(first + 1), Int(x), Int(100), Int(x + 40), Int(100), Int(0)}) +
           KvlText_Op("pop.v.v", into);
}

class PhysicsChangeObjectGame : public VantorGameTest {};

TEST_F(PhysicsChangeObjectGame, TheJointsOfAChangedBodyEnd)
{
    CGameWriter writer;
    SpriteWriter_Write(writer, {SpriteWriter_SolidBox("spr", 16, 8)});
    Vantor_AddInit(writer, ".code kvl_Script_init\n" + KvlText_SetInt("global.$f$", 0) + KvlText_Op("exit.i"));
    const int code = Vantor_AddCode(
        writer,
        // The controller: frame 3 changes obj_a in a with block and
        // destroys the first box of the fourth pair; frame 90 asks the
        // joints and ends the game.
        ".code ctl_step\n" + KvlText_AddOne("global.$f$") + KvlText_Unless("global.$f$", "EQ", 3, "later") +
            With(OBJ_A, Drop(Call("instance_change", {Int(OBJ_PLAIN), Int(0)})), "w") +
            Drop(Call("instance_destroy", {Int(100008)})) + "later:\n" +
            KvlText_Unless("global.$f$", "EQ", 90, "running") + ShowJoint("J1", "global.$j1$") + ShowJoint("J2", "global.$j2$") +
            ShowJoint("J3", "global.$j3$") + ShowJoint("J4", "global.$j4$") + Show("landed {0}", {Str(Var("global.$landed$"))}) + KvlText_GameEnd(0) +
            "running:\n" + KvlText_Op("exit.i") +
            // obj_c's first landing changes it into obj_other, with events.
            ".code c_floor\n" + KvlText_AddOne("global.$landed$") + Drop(Call("instance_change", {Int(OBJ_OTHER), Int(1)})) +
            KvlText_Op("exit.i") +
            // The room's joints: A-box, C-box, box-box.
            ".code room_code\n" + KvlText_SetInt("global.$landed$", 0) + Joint(100002, "global.$j1$") +
            Joint(100004, "global.$j2$") + Joint(100006, "global.$j3$") + Joint(100008, "global.$j4$") + KvlText_Op("exit.i"),
        false);
    CWorldWriter world;
    const std::vector<std::pair<float, float>> box = {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}};
    WriterObject ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{EVENT_STEP, 0, code}};
    WriterObject c = Body("obj_c", 1, box);
    c.events = {{EVENT_COLLIDE, OBJ_FLOOR, code + 1}};
    WriterObject plain;
    plain.name = "obj_plain";
    world.objects = {ctl, Body("obj_a", 1, box), Body("obj_box", 1, box), c, plain, Body("obj_other", 1, box),
                     Body("obj_floor", 0, {{-400, -10}, {400, -10}, {400, 10}, {-400, 10}})};
    WriterRoom r = WriterRoom_Physics("r_change", 6, 10, 0.1f);
    r.width = 900;
    r.speed = 60;
    r.creationCode = code + 2;
    // 100001 controller; pairs 100002-100003, 100004-100005, 100006-100007,
    // 100008-100009; 100010 the floor, whose top is 5 pixels under the
    // boxes.
    WriterRoom_Place(r, {{OBJ_CTL, 0, 0},
                         {OBJ_A, 100, 100},
                         {OBJ_BOX, 140, 100},
                         {OBJ_C, 300, 100},
                         {OBJ_BOX, 340, 100},
                         {OBJ_BOX, 500, 100},
                         {OBJ_BOX, 540, 100},
                         {OBJ_BOX, 700, 100},
                         {OBJ_BOX, 740, 100},
                         {OBJ_FLOOR, 420, 125}});
    Vantor_AddRoom(writer, world, r);
    const VantorRunResult result = runGame(writer);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("\nJ1 gone A joint does not exist"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("\nJ2 gone A joint does not exist"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("\nJ4 gone A joint does not exist"), std::string::npos) << "the joint of a destroyed body\n"
                                                                                         << result.output;
    EXPECT_EQ(result.output.find("J3 gone"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("\nJ3 "), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("\nlanded 0"), std::string::npos) << result.output;
}

} // namespace change_object_test
