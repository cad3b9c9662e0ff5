// Joints of every kind held for two seconds of a physics room run by vantor,
// and their pictures: each frame the game prints every joint's anchors and
// its angle, translation and speed values; the test checks the constraint
// of each kind over the whole run (lengths, anchors, limits, motors, the
// pulley's and the gear's sums, the friction joint's largest force), then
// the world's debug picture of the joints (the library's joint colour, no
// shapes under the joint flag) and an instance's own picture of its
// revolute joint (a 4 x 4 cross at the anchor).
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"
#include "tests/Physics/PhysicsScriptText.h"
#include "tests/support/SpriteWriter.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace joints_test {

using physics_text::Call, physics_text::Drop, physics_text::Fixed, physics_text::Int, physics_text::Print, physics_text::Show,
    physics_text::Str, physics_text::Text, physics_text::Var;

constexpr int kFrames = 120;   // two seconds at 60 frames a second, one step a frame
constexpr float kScale = 0.1f;

// The room's instances, in the order they are made (the controller first, so
// that it steps first).
enum { OBJ_CTL, OBJ_PIN, OBJ_BOB, OBJ_MID, OBJ_WHEEL, OBJ_REVBOB };
const std::vector<WriterPlace> kPlaced = {
    {OBJ_CTL, 0, 0},
    {OBJ_PIN, 100, 100},   {OBJ_BOB, 140, 100},      // 100002, 100003 distance
    {OBJ_PIN, 250, 100},   {OBJ_BOB, 250, 130},      // 100004, 100005 rope
    {OBJ_PIN, 400, 100},   {OBJ_REVBOB, 430, 100},   // 100006, 100007 revolute with a limit
    {OBJ_PIN, 550, 100},   {OBJ_BOB, 550, 100},      // 100008, 100009 revolute with a motor
    {OBJ_PIN, 700, 100},   {OBJ_BOB, 700, 100},      // 100010, 100011 prismatic
    {OBJ_MID, 850, 150},   {OBJ_BOB, 950, 150},      // 100012, 100013 pulley
    {OBJ_PIN, 1100, 100},  {OBJ_WHEEL, 1100, 130},   // 100014, 100015 wheel
    {OBJ_PIN, 1250, 100},  {OBJ_BOB, 1250, 100},     // 100016, 100017 geared revolute A (motor)
    {OBJ_PIN, 1400, 100},  {OBJ_BOB, 1400, 100},     // 100018, 100019 geared revolute B
    {OBJ_PIN, 1550, 100},  {OBJ_BOB, 1580, 100},     // 100020, 100021 weld
    {OBJ_PIN, 1700, 100},  {OBJ_BOB, 1700, 100},     // 100022, 100023 friction
};

// The joints in creation order (ids 1 to 12): global name, built-in, arguments.
struct JointCall {
    const char* var;
    const char* fn;
    std::vector<std::string> args;
};
const std::vector<JointCall> kJoints = {
    {"dist", "physics_joint_distance_create", {"100002", "100003", "100", "100", "140", "100", "0"}},
    {"rope", "physics_joint_rope_create", {"100004", "100005", "250", "100", "250", "130", "50", "0"}},
    {"revLimit", "physics_joint_revolute_create", {"100006", "100007", "400", "100", "-30", "30", "1", "0", "0", "0", "0"}},
    {"revMotor", "physics_joint_revolute_create", {"100008", "100009", "550", "100", "0", "0", "0", "1000", "2", "1", "0"}},
    {"prism", "physics_joint_prismatic_create",
     {"100010", "100011", "700", "100", "1", "0", "0", "50", "1", "1000", "10", "1", "0"}},
    {"pulley", "physics_joint_pulley_create", {"100012", "100013", "850", "50", "950", "50", "0", "0", "0", "0", "1", "0"}},
    {"wheel", "physics_joint_wheel_create", {"100014", "100015", "1100", "130", "0", "1", "1", "1000", "3", "4", "0.7", "0"}},
    {"gearA", "physics_joint_revolute_create", {"100016", "100017", "1250", "100", "0", "0", "0", "1000", "1", "1", "0"}},
    {"gearB", "physics_joint_revolute_create", {"100018", "100019", "1400", "100", "0", "0", "0", "0", "0", "0", "0"}},
    {"gear", "physics_joint_gear_create", {"100017", "100019", "$gearA", "$gearB", "2"}},
    {"weld", "physics_joint_weld_create", {"100020", "100021", "1565", "100", "0", "0", "0", "0"}},
    {"friction", "physics_joint_friction_create", {"100022", "100023", "1700", "100", "5", "1", "0"}},
};

// What one joint showed in one frame: anchors A and B in pixels and the
// value codes 8 (angle), 11 (translation) and 12 (speed). The step event
// prints before the frame's physics step: frame n shows n - 1 steps.
struct Sample {
    double ax, ay, bx, by, angle, translation, speed;
};

class PhysicsJointsGame : public ScriptedGame {};

TEST_F(PhysicsJointsGame, EveryKindHoldsForTwoSecondsAndIsDrawn)
{
    CGameWriter writer;
    SpriteWriter_Write(writer, {SpriteWriter_SolidBox("spr", 16, 8)});
    Vantor_AddInit(writer, ".code kvl_Script_init\n" + KvlText_SetInt("global.$f$", 0) +
                               Drop(Call("game_set_speed", {Int(60), Int(0)})) + KvlText_Op("exit.i"));
    // Room code: one step a frame, then the joints.
    Script joints;
    joints.Do("physics_world_update_speed", {"60"});
    for (const JointCall& j : kJoints) joints.Set(j.var, j.fn, j.args);
    for (const JointCall& j : kJoints) joints.Print(std::string("id_") + j.var, "string", {std::string("$") + j.var});
    std::string roomCode = joints.Text();
    roomCode.replace(0, std::string(".code kvl_Script_init").size(), ".code room_code");
    // The room code ends the game after it: the ending goes.
    roomCode.erase(roomCode.find(KvlText_GameEnd(0)), KvlText_GameEnd(0).size());
    const int room = Vantor_AddCode(writer, roomCode, false);

    // The controller: the joints' lines each frame; at kFrames the world's
    // pictures (joints only, shapes only); at kFrames + 3 the block around
    // the revolute anchor that the instance drew at kFrames + 1.
    std::string ctl = ".code ctl_step\n" + KvlText_AddOne("global.$f$") + KvlText_Unless("global.$f$", "LE", kFrames, "noLines");
    for (const JointCall& j : kJoints) {
        auto code = [&](int c) { return Fixed(Call("physics_joint_get_value", {Var(std::string("global.$") + j.var + "$"), Int(c)})); };
        ctl += Show("J {0} {1} {2} {3} {4} {5} {6} {7} {8}",
                    {Str(Var("global.$f$")), Text(j.var), code(0), code(1), code(2), code(3), code(8), code(11), code(12)});
    }
    ctl += Print(std::string("weldRotation"), Fixed(Call("variable_instance_get", {Int(100021), Text("phy_rotation")})));
    ctl += "noLines:\n" + KvlText_Unless("global.$f$", "EQ", kFrames, "noPictures");
    auto picture = [&](const std::string& surface, int flags) {
        return Call("surface_create", {Int(1800), Int(400)}) + KvlText_Op("pop.v.v", "global.$" + surface + "$") +
               Drop(Call("surface_set_target", {Var("global.$" + surface + "$")})) + Drop(Call("draw_clear", {Int(0)})) +
               Drop(Call("physics_world_draw_debug", {Int(flags)})) + Drop(Call("surface_reset_target", {}));
    };
    auto pixel = [&](const std::string& label, const std::string& surface, int x, int y) {
        return Print(label, Call("surface_getpixel", {Var("global.$" + surface + "$"), Int(x), Int(y)}));
    };
    ctl += Drop(Call("draw_set_colour", {Int(0x123456)})) + picture("s", 2) + Print("colourAfter", Call("draw_get_colour", {}));
    ctl += picture("shapes", 1);
    for (int d = -1; d <= 1; ++d) {
        const std::string n = std::to_string(d + 1);
        // The pulley's lines: ground anchor to body (x 850 and 950), ground to ground (y 50).
        ctl += pixel("pulleyLeft" + n, "s", 850 + d, 70) + pixel("pulleyRight" + n, "s", 950 + d, 60) +
               pixel("pulleyTop" + n, "s", 900, 50 + d);
        // The weld's: pin centre to anchor to bob centre along y 100.
        ctl += pixel("weldLine" + n, "s", 1558, 100 + d);
    }
    // Inside the lighter pulley body (near x 950, y 110), off its joint line.
    ctl += pixel("bodyUnderJoints", "s", 953, 110) + pixel("bodyUnderShapes", "shapes", 953, 110);
    ctl += "noPictures:\n" + KvlText_Unless("global.$f$", "EQ", kFrames + 3, "running");
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx)
            ctl += pixel("cross_" + std::to_string(dx) + "_" + std::to_string(dy), "s", 400 + dx, 100 + dy);
    ctl += KvlText_GameEnd(0) + "running:\n" + KvlText_Op("exit.i");
    const int ctlCode = Vantor_AddCode(writer, ctl, false);
    // The revolute's bob draws its own fixtures and joints in green.
    const std::string revDraw = ".code rev_step\n" + KvlText_Unless("global.$f$", "EQ", kFrames + 1, "notYet") +
                                Drop(Call("surface_set_target", {Var("global.$s$")})) +
                                Drop(Call("draw_set_colour", {Int(0x00FF00)})) + Drop(Call("physics_draw_debug", {})) +
                                Drop(Call("surface_reset_target", {})) + "notYet:\n" + KvlText_Op("exit.i");
    const int revCode = Vantor_AddCode(writer, revDraw, false);

    CWorldWriter world;
    auto body = [](const char* name, float density, int kind) {
        WriterObject o;
        o.name = name;
        o.sprite = 0;
        o.usesPhysics = true;
        o.density = density;
        o.linearDamping = o.angularDamping = 0;
        o.shapeKind = kind;
        o.shape = kind == 0 ? std::vector<std::pair<float, float>>{{0, 0}, {5, 0}}
                            : std::vector<std::pair<float, float>>{{-5, -5}, {5, -5}, {5, 5}, {-5, 5}};
        return o;
    };
    WriterObject controller;
    controller.name = "obj_ctl";
    controller.events = {{EVENT_STEP, 0, ctlCode}};
    WriterObject revBob = body("obj_revbob", 1, 1);
    revBob.events = {{EVENT_STEP, 0, revCode}};
    world.objects = {controller, body("obj_pin", 0, 1), body("obj_bob", 1, 1), body("obj_mid", 1.5f, 1),
                     body("obj_wheel", 1, 0), revBob};
    WriterRoom r = WriterRoom_Physics("r_joints", 6, 10, kScale);
    r.width = 1800;
    r.height = 400;
    r.speed = 60;
    r.creationCode = room;
    WriterRoom_Place(r, kPlaced);
    Vantor_AddRoom(writer, world, r);
    result = runGame(writer);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_FALSE(result.signalled);

    std::map<std::string, std::vector<Sample>> runs;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("J ", 0) == 0) {
            std::istringstream in(line.substr(2));
            int frame = 0;
            std::string name;
            Sample s{};
            in >> frame >> name >> s.ax >> s.ay >> s.bx >> s.by >> s.angle >> s.translation >> s.speed;
            ASSERT_FALSE(in.fail()) << line;
            runs[name].push_back(s);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq != std::string::npos && line.find(' ') > eq) printed[line.substr(0, eq)] = line.substr(eq + 1);
    }
    for (size_t i = 0; i < kJoints.size(); ++i) {
        EXPECT_EQ(printed[std::string("id_") + kJoints[i].var], std::to_string(i + 1)) << result.output;
        ASSERT_EQ(runs[kJoints[i].var].size(), size_t(kFrames)) << kJoints[i].var << "\n" << result.output;
    }
    auto length = [](const Sample& s) { return std::hypot(s.bx - s.ax, s.by - s.ay); };
    auto each = [&](const char* name, const std::function<void(const Sample&, int)>& check) {
        SCOPED_TRACE(name);
        const std::vector<Sample>& run = runs[name];
        for (size_t f = 0; f < run.size(); ++f) check(run[f], int(f) + 1);
    };
    const double kPi = 3.14159265358979;

    const double h = 1.0 / 60, steps = kFrames - 1;
    // Distance: 40 pixels within 1 % while the bob swings through the bottom.
    double lowest = 0;
    each("dist", [&](const Sample& s, int f) {
        EXPECT_NEAR(length(s), 40, 0.4) << "frame " << f;
        lowest = std::max(lowest, s.by);
    });
    EXPECT_GT(lowest, 139) << "the bob swung down";
    // Rope: never longer than 50 pixels (1 %), and it went taut.
    double longest = 0;
    each("rope", [&](const Sample& s, int f) {
        EXPECT_LE(length(s), 50.5) << "frame " << f;
        longest = std::max(longest, length(s));
    });
    EXPECT_GT(longest, 49.5);
    // Revolute with a limit of -30 .. 30 degrees: the anchors stay together,
    // gravity turns the arm down onto the upper limit, which yields less than
    // 3 degrees as the arm strikes it (the library's angular slop is 2).
    each("revLimit", [&](const Sample& s, int f) {
        EXPECT_LE(std::hypot(s.bx - s.ax, s.by - s.ay), 0.5) << "frame " << f;
        EXPECT_LE(s.angle, 33 * kPi / 180) << "frame " << f;
        EXPECT_GE(s.angle, 0) << "frame " << f;
    });
    EXPECT_NEAR(runs["revLimit"].back().angle, 30 * kPi / 180, 0.02);
    // Revolute with a motor of 2 radians a second.
    each("revMotor", [&](const Sample& s, int f) {
        EXPECT_LE(std::hypot(s.bx - s.ax, s.by - s.ay), 0.5) << "frame " << f;
        EXPECT_NEAR(s.angle, 2 * h * (f - 1), 0.02) << "frame " << f;
    });
    // Prismatic along x, limits 0 .. 50 pixels, motor 10 m/s (100 pixels a
    // second): on the axis (gravity is across it), half way after 0.25 s,
    // at the upper limit after that.
    each("prism", [&](const Sample& s, int f) {
        EXPECT_NEAR(s.by, 100, 0.5) << "frame " << f;
        EXPECT_LE(s.translation, 50.5) << "frame " << f;
        EXPECT_GE(s.translation, -0.5) << "frame " << f;
    });
    EXPECT_NEAR(runs["prism"][15].translation, 100 * h * 15, 1);
    EXPECT_NEAR(runs["prism"].back().translation, 50, 0.5);
    // Pulley of ratio 1 from ground anchors (850, 50) and (950, 50): the two
    // lengths sum to 200 pixels within 1 %; the heavier side (1.5 against 1)
    // falls with g / 5: 2 m/s2 x h^2 x n(n + 1) / 2 after n steps.
    each("pulley", [&](const Sample& s, int f) {
        const double sum = std::hypot(s.ax - 850, s.ay - 50) + std::hypot(s.bx - 950, s.by - 50);
        EXPECT_NEAR(sum, 200, 2) << "frame " << f;
        EXPECT_NEAR(s.ax, 850, 0.5) << "frame " << f;
    });
    EXPECT_NEAR(runs["pulley"].back().ay, 150 + 2 * h * h * steps * (steps + 1) / 2 / kScale, 1);
    // Wheel on a vertical axis, spring of 4 Hz: the wheel stays on the axis,
    // the spring holds it within a pixel, the motor turns it at 3 rad/s.
    each("wheel", [&](const Sample& s, int f) { EXPECT_NEAR(s.bx, s.ax, 0.5) << "frame " << f; });
    EXPECT_NEAR(runs["wheel"].back().translation, 0, 1);
    EXPECT_NEAR(runs["wheel"].back().speed, 3, 0.15);
    // Gear of ratio 2 between two revolute joints: angle A + 2 x angle B stays
    // 0 while A's motor turns it at 1 rad/s.
    for (size_t f = 0; f < size_t(kFrames); ++f)
        EXPECT_NEAR(runs["gearA"][f].angle + 2 * runs["gearB"][f].angle, 0, 0.01) << "frame " << f + 1;
    EXPECT_NEAR(runs["gearA"].back().angle, h * steps, 0.05);
    // Weld: the anchors stay together and the bob does not turn.
    each("weld", [&](const Sample& s, int f) { EXPECT_LE(std::hypot(s.bx - s.ax, s.by - s.ay), 0.5) << "frame " << f; });
    EXPECT_NEAR(std::atof(printed["weldRotation"].c_str()), 0, 1.0);
    // Friction joint of 5 N on a 1 kg bob under 10 m/s2: it falls at 5 m/s2.
    EXPECT_NEAR(runs["friction"].back().by, 100 + 5 * h * h * steps * (steps + 1) / 2 / kScale, 0.2);

    // Pictures. Joints in the library's joint colour (0.5, 0.8, 0.8) as bytes
    // of trunc(v x 256); the drawing colour kept.
    const std::string jointColour = std::to_string(128 | 204 << 8 | 204 << 16);
    for (const char* line : {"pulleyLeft", "pulleyRight", "pulleyTop", "weldLine"}) {
        bool drawn = false;
        for (int n = 0; n < 3; ++n) drawn = drawn || printed[line + std::to_string(n)] == jointColour;
        EXPECT_TRUE(drawn) << line << "\n" << result.output;
    }
    EXPECT_EQ(printed["colourAfter"], std::to_string(0x123456));
    EXPECT_EQ(printed["bodyUnderJoints"], "0") << "the joint flag draws no shapes";
    EXPECT_EQ(printed["bodyUnderShapes"], std::to_string(230 | 179 << 8 | 179 << 16)) << "an awake dynamic body's colour";
    // The instance's own picture: a cross of 4 x 4 pixels at the anchor
    // (400, 100), both diagonals, nothing of it farther out.
    int green = 0;
    bool rising = false, falling = false;
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx) {
            const std::string label = "cross_" + std::to_string(dx) + "_" + std::to_string(dy);
            ASSERT_TRUE(printed.count(label)) << result.output;
            if (printed[label] != std::to_string(0x00FF00)) continue;
            ++green;
            EXPECT_LE(std::abs(dx), 2) << label;
            EXPECT_LE(std::abs(dy), 2) << label;
            if (dx * dy > 0) rising = true;
            if (dx * dy < 0) falling = true;
        }
    EXPECT_GE(green, 5);
    EXPECT_TRUE(rising && falling) << "both strokes of the cross";
}

} // namespace joints_test
