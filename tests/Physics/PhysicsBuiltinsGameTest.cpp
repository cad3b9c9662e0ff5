// The physics built-ins in a room with a world, run by vantor: joints and
// their value codes, ray casts against the fixtures of instances, overlap
// tests, the phy_* variables of a body, fixture templates and binding, and
// the refusals (each in a script try block, so that one game checks them
// all) of arguments the library would not take.
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"
#include "tests/support/SpriteWriter.h"

#include <box2d/box2d.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

namespace physics_builtins_game_test {
namespace {

constexpr float kBuiltinsScale = 0.1f;
// Instance ids of the room: four boxes 20 pixels wide in a row at y 100.
const std::string kA = "100001", kB = "100002", kC = "100003", kD = "100004";

class PhysicsBuiltinsGame : public ScriptedGame {
protected:
    // Runs the script as the creation code of a physics room holding the
    // four boxes (objects obj_a .. obj_d, the first two with collision
    // events against each other, the third against the first); a circle
    // object obj_circle, whose bodies start asleep, and obj_plain, without
    // physics, have no instances of their own.
    void RunInRoom(const Script& script) { RunInRooms({script}); }
    // One such room for each script, in order: the instances of room r have
    // the ids 100001 + 10 r .. 100004 + 10 r; the last room's script ends
    // the game, the others go on to the next room when they say so. Room r
    // has the pixel-to-metre scale scales[r] when given.
    void RunInRooms(const std::vector<Script>& scripts, const std::vector<float>& scales = {})
    {
        CGameWriter writer(formatVersion);
        SpriteWriter_Write(writer, {SpriteWriter_SolidBox("spr", 16, 8)});
        std::string code;
        for (size_t r = 0; r < scripts.size(); ++r) {
            // The older bytecode has no immediate-push form, which the end
            // appended here uses: scripts for it call game_end themselves.
            std::string text =
                scripts[r].EventText("room_code" + std::to_string(r), r + 1 == scripts.size() && formatVersion >= 15);
            code += text;
        }
        const int roomCode = Vantor_AddCode(writer, code, false);
        const int nothing = Vantor_AddCode(writer, ".code nothing\n" + KvlText_Op("exit.i"), false);
        CWorldWriter world;
        const char* names[] = {"obj_a", "obj_b", "obj_c", "obj_d"};
        for (int i = 0; i < 4; ++i) {
            WriterObject o;
            o.name = names[i];
            o.sprite = 0;
            o.usesPhysics = true;
            o.density = i == 3 ? 0.0f : 1.0f;   // obj_d is static
            o.shape = {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}};
            if (i == 0) o.events = {{EVENT_COLLIDE, 1, nothing}};
            if (i == 1) o.events = {{EVENT_COLLIDE, 0, nothing}};
            if (i == 2) o.events = {{EVENT_COLLIDE, 0, nothing}};
            world.objects.push_back(o);
        }
        // obj_circle (object 4): a circle of radius 8 about the origin,
        // placed by no room.
        WriterObject circle = world.objects[0];
        circle.name = "obj_circle";
        circle.shapeKind = 0;
        circle.shape = {{0, 0}, {8, 0}};
        circle.events.clear();
        circle.awake = false;
        world.objects.push_back(circle);
        // obj_plain (object 5): the sprite and no physics.
        WriterObject plain;
        plain.name = "obj_plain";
        plain.sprite = 0;
        world.objects.push_back(plain);
        for (size_t r = 0; r < scripts.size(); ++r) {
            WriterRoom room =
                WriterRoom_Physics("r_phys" + std::to_string(r), 6, 10, r < scales.size() ? scales[r] : kBuiltinsScale);
            room.creationCode = roomCode + int(r);
            WriterRoom_Place(room, {{0, 100, 100}, {1, 200, 100}, {2, 300, 100}, {3, 400, 100}}, 100001 + 10 * int32_t(r));
            world.rooms.push_back(room);
            writer.header.roomOrder.push_back(int32_t(r));
        }
        writer.header.lastInstanceId = 100100;
        world.WriteTo(writer);
        result = runGame(writer);
        printed = Vantor_PrintedValues(result.output);
    }
    // The game file's format version (the bytecode version of its header).
    int formatVersion = 17;
    double Number(const std::string& label)
    {
        EXPECT_TRUE(printed.count(label)) << label << "\n" << result.output;
        return std::atof(printed[label].c_str());
    }
};

TEST_F(PhysicsBuiltinsGame, JointsRaysOverlapsAndBodyValuesAnswerAsTheTablesSay)
{
    Script s;
    // Joints: ids from 1, the value codes in their units.
    s.Set("rev", "physics_joint_revolute_create", {kA, kB, "150", "100", "-45", "30", "1", "5", "2", "0", "0"})
        .Set("dist", "physics_joint_distance_create", {kC, kD, "300", "100", "400", "100", "0"})
        .Print("rev", "string", {"$rev"})
        .Print("dist", "string", {"$dist"})
        .Print("gear", "physics_joint_gear_create", {kA, kB, "$dist", "$rev", "1"})
        .Print("revLower", "physics_joint_get_value", {"$rev", "19"})
        .Print("revUpper", "physics_joint_get_value", {"$rev", "20"})
        .Print("revLimit", "physics_joint_get_value", {"$rev", "21"})
        .Print("revSpeed", "physics_joint_get_value", {"$rev", "7"})
        .Print("revLength", "physics_joint_get_value", {"$rev", "15"})
        .Print("revAnchorX", "physics_joint_get_value", {"$rev", "0"})
        .Print("distLength", "physics_joint_get_value", {"$dist", "15"})
        .Print("distFrequency", "physics_joint_get_value", {"$dist", "18"})
        .Do("physics_joint_set_value", {"$rev", "19", "-90"})
        .Print("revLower2", "physics_joint_get_value", {"$rev", "19"})
        .Do("physics_joint_set_value", {"$rev", "20", "-100"})   // below the lower limit: refused
        .Print("revUpper2", "physics_joint_get_value", {"$rev", "20"})
        .Do("physics_joint_set_value", {"$rev", "15", "77"})
        .Print("revLength2", "physics_joint_get_value", {"$rev", "15"})
        .Do("physics_joint_set_value", {"$dist", "18", "4"})
        .Print("distFrequency2", "physics_joint_get_value", {"$dist", "18"})
        .Set("rope", "physics_joint_rope_create", {kB, kC, "200", "100", "300", "100", "150", "0"})
        .Print("ropeMax", "physics_joint_get_value", {"$rope", "22"})
        .Do("physics_joint_delete", {"$rope"})
        .Set("weld", "physics_joint_weld_create", {kB, kC, "250", "100", "30", "0", "0", "0"})
        .Print("weld", "string", {"$weld"})
        .Print("weldAngle", "physics_joint_get_value", {"$weld", "8"});
    // Ray casts across the row at y 100: nearest, all, half the segment, a miss.
    s.Set("hits", "physics_raycast", {"0", "100", "500", "100", "-3", "1"})
        .Print("hitsAll", "array_length", {"$hits"})
        .Set("near", "physics_raycast", {"0", "100", "500", "100", "-3"})
        .Print("nearCount", "array_length", {"$near"})
        .Set("h", "array_get", {"$near", "0"})
        .Print("nearInstance", "variable_struct_get", {"$h", "'instance'"})
        .Print("nearFraction", "variable_struct_get", {"$h", "'fraction'"})
        .Print("nearNormalX", "variable_struct_get", {"$h", "'normalX'"})
        .Print("nearHitX", "variable_struct_get", {"$h", "'hitpointX'"})
        .Set("half", "physics_raycast", {"0", "100", "500", "100", "-3", "1", "0.5"})
        .Print("halfCount", "array_length", {"$half"})
        .Set("m", "physics_raycast", {"0", "300", "500", "300", "-3"})
        .Print("miss", "typeof", {"$m"});
    // The phy_* values of a body (box 2 x 2 metres, density 1).
    s.Print("mass", "variable_instance_get", {kA, "'phy_mass'"})
        .Print("posX", "variable_instance_get", {kA, "'phy_position_x'"})
        .Print("dynamicD", "variable_instance_get", {kD, "'phy_dynamic'"})
        .Do("variable_instance_set", {kA, "'phy_rotation'", "90"})
        .Print("rotation", "variable_instance_get", {kA, "'phy_rotation'"})
        .Do("variable_instance_set", {kD, "'phy_linear_velocity_x'", "10"})
        .Print("kinematicD", "variable_instance_get", {kD, "'phy_kinematic'"})
        .Do("variable_instance_set", {kA, "'phy_position_x'", "130"})
        .Print("posX2", "variable_instance_get", {kA, "'phy_position_x'"});
    // Templates: ids from 1, binding gives per-instance ids 1, 2 after the
    // object's own fixture 0; removal.
    s.Set("fix", "physics_fixture_create", {})
        .Print("fix", "string", {"$fix"})
        .Do("physics_fixture_set_circle_shape", {"$fix", "5"})
        .Do("physics_fixture_set_density", {"$fix", "2"})
        .Do("physics_fixture_set_friction", {"$fix", "-1"})
        .Print("bind1", "physics_fixture_bind", {"$fix", kC})
        .Print("bind2", "physics_fixture_bind_ext", {"$fix", kC, "10", "0"})
        .Print("removed", "physics_remove_fixture", {kC, "1"})
        .Print("removedAgain", "physics_remove_fixture", {kC, "1"})
        .Set("poly", "physics_fixture_create", {})
        .Do("physics_fixture_set_polygon_shape", {"$poly"})
        .Print("poly", "string", {"$poly"});
    // Twelve points of a circle, clockwise on screen: a fan of pieces under
    // one fixture.
    for (int i = 0; i < 12; ++i) {
        const double a = 2 * M_PI * i / 12;   // y down: rising angles turn clockwise on screen
        s.Do("physics_fixture_add_point", {"$poly", std::to_string(30 * std::cos(a)), std::to_string(30 * std::sin(a))});
    }
    s.Print("bindPoly", "physics_fixture_bind", {"$poly", kD})
        .Set("ray12", "physics_raycast", {"400", "0", "400", "200", kD, "1"})
        .Print("ray12Count", "array_length", {"$ray12"})
        .Set("h12", "array_get", {"$ray12", "0"})
        .Print("ray12Y", "variable_struct_get", {"$h12", "'hitpointY'"});
    RunInRoom(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_FALSE(result.signalled);

    EXPECT_EQ(printed["rev"], "1") << result.output;
    EXPECT_EQ(printed["dist"], "2");
    EXPECT_EQ(printed["gear"], "-1") << "a gear of a distance and a revolute joint";
    EXPECT_NEAR(Number("revLower"), -45, 1e-3);
    EXPECT_NEAR(Number("revUpper"), 30, 1e-3);
    EXPECT_EQ(Number("revLimit"), 1);
    EXPECT_NEAR(Number("revSpeed"), 2, 1e-6) << "radians per second, unconverted";
    EXPECT_EQ(Number("revLength"), 0) << "a code that does not apply reads 0";
    EXPECT_NEAR(Number("revAnchorX"), 150, 1e-3);
    EXPECT_NEAR(Number("distLength"), 100, 1e-3);
    EXPECT_EQ(Number("distFrequency"), 0);
    EXPECT_NEAR(Number("revLower2"), -90, 1e-3);
    EXPECT_NEAR(Number("revUpper2"), 30, 1e-3) << "an upper limit below the lower one is refused";
    EXPECT_EQ(Number("revLength2"), 0) << "a code that does not apply writes nothing";
    EXPECT_EQ(Number("distFrequency2"), 4);
    EXPECT_NEAR(Number("ropeMax"), 150, 1e-3);
    EXPECT_EQ(printed["weld"], "4") << "ids go on after a deleted one";
    EXPECT_NEAR(Number("weldAngle"), -30 * 3.1415927 / 180, 0.005) << "radians (printed to two decimals)";

    EXPECT_EQ(Number("hitsAll"), 4);
    EXPECT_EQ(Number("nearCount"), 1);
    EXPECT_EQ(printed["nearInstance"], kA);
    // The box of obj_a spans x 90..110 (a ray meets a polygon, not its skin).
    EXPECT_NEAR(Number("nearHitX"), 90, 0.01);
    EXPECT_NEAR(Number("nearFraction"), 90.0 / 500, 0.005);
    EXPECT_NEAR(Number("nearNormalX"), -1, 1e-5);
    EXPECT_EQ(Number("halfCount"), 2) << "max fraction 0.5 reaches the boxes at 100 and 200";
    EXPECT_EQ(printed["miss"], "undefined");

    EXPECT_NEAR(Number("mass"), 4, 1e-4) << "2 x 2 metres at density 1";
    EXPECT_NEAR(Number("posX"), 100, 1e-3);
    EXPECT_EQ(Number("dynamicD"), 0);
    EXPECT_NEAR(Number("rotation"), 90, 1e-3);
    EXPECT_EQ(Number("kinematicD"), 1) << "a velocity makes a static body kinematic";
    EXPECT_NEAR(Number("posX2"), 130, 1e-3);

    EXPECT_EQ(printed["fix"], "1");
    EXPECT_EQ(printed["bind1"], "1");
    EXPECT_EQ(printed["bind2"], "2");
    EXPECT_EQ(printed["removed"], "1");
    EXPECT_EQ(printed["removedAgain"], "0");
    EXPECT_EQ(printed["poly"], "2");
    EXPECT_EQ(printed["bindPoly"], "1");
    EXPECT_EQ(Number("ray12Count"), 1) << "one hit an instance";
    // The polygon's top point is at 30 pixels above the centre (y 70).
    EXPECT_NEAR(Number("ray12Y"), 70, 0.01);
}

// One ray as a script casts it: the segment, the targets (an instance or
// object, all, or an array of ids), all_hits and max_fraction.
struct RayRow {
    const char* name;
    float x1, y1, x2, y2;
    std::vector<int> targets;   // one: as given; more: an array
    bool all;
    float maxFraction;
};

// The reference: the library's own ray casts of the same shapes in metres
// (the boxes as polygons, the chain as two-sided edges, the circle), each
// instance's nearest hit, then the nearest of all or every one in order.
struct RefHit {
    int id;
    float fraction;
    b2Vec2 normal;
};

std::vector<RefHit> ReferenceCast(const RayRow& row)
{
    const float s = kBuiltinsScale;
    auto metres = [s](float px) { return px * 1.0f * s; };
    std::vector<std::vector<std::unique_ptr<b2Shape>>> shapes(4);
    for (int i = 0; i < 4; ++i) {
        const b2Vec2 corners[] = {{metres(-10), metres(-10)}, {metres(10), metres(-10)}, {metres(10), metres(10)},
                                  {metres(-10), metres(10)}};
        auto box = std::make_unique<b2PolygonShape>();
        box->Set(corners, 4);
        shapes[size_t(i)].push_back(std::move(box));
    }
    auto circle = std::make_unique<b2CircleShape>();
    circle->m_radius = 8 * s;
    circle->m_p.Set(0, -30 * s);
    shapes[2].push_back(std::move(circle));
    const b2Vec2 chain[] = {{-30 * s, -30 * s}, {0 * s, -10 * s}, {30 * s, -30 * s}};
    for (int k = 0; k < 2; ++k) {
        auto edge = std::make_unique<b2EdgeShape>();
        edge->SetTwoSided(chain[k], chain[k + 1]);
        shapes[3].push_back(std::move(edge));
    }
    b2RayCastInput input;
    input.p1.Set(row.x1 * s, row.y1 * s);
    input.p2.Set(row.x2 * s, row.y2 * s);
    input.maxFraction = row.maxFraction;
    std::vector<int> order;
    for (int t : row.targets)
        if (t == -3) order.insert(order.end(), {0, 1, 2, 3});
        else order.push_back(t - 100001);
    std::vector<RefHit> hits;
    for (int i : order) {
        const b2Transform xf(b2Vec2((100 + 100 * i) * s, 100 * s), b2Rot(-0.0f));
        RefHit best{100001 + i, 2, {0, 0}};
        bool hit = false;
        for (const auto& shape : shapes[size_t(i)])
            for (int32 child = 0; child < shape->GetChildCount(); ++child) {
                b2RayCastOutput out;
                if (shape->RayCast(&out, input, xf, child) && (!hit || out.fraction < best.fraction)) {
                    hit = true;
                    best.fraction = out.fraction;
                    best.normal = out.normal;
                }
            }
        if (!hit) continue;
        if (row.all) hits.push_back(best);
        else if (hits.empty()) hits.push_back(best);
        else if (best.fraction < hits[0].fraction) hits[0] = best;
    }
    return hits;
}

// The particle settings keep their values against sizes of no size, below
// zero or beyond a float; a maximum count below the count keeps every
// particle and refuses new ones; a group of a polygon with no area is not
// made.
TEST_F(PhysicsBuiltinsGame, ParticleSettingsAndGroupsRefuseWhatWouldBreakTheSystem)
{
    const std::vector<std::string> particle = {"0", "50", "300", "0", "0", "255", "1", "0"};
    auto at = [&](const char* x) {
        std::vector<std::string> args = particle;
        args[1] = x;
        return args;
    };
    Script s;
    s.Do("physics_particle_set_radius", {"3"}).Do("physics_particle_set_density", {"2"});
    for (const char* bad : {"0", "-1", "1e40"}) s.Do("physics_particle_set_radius", {bad}).Do("physics_particle_set_density", {bad});
    s.Print("radius", "physics_particle_get_radius", {})
        .Print("density", "physics_particle_get_density", {})
        .Print("p0", "physics_particle_create", at("50"))
        .Print("p1", "physics_particle_create", at("60"))
        .Print("p2", "physics_particle_create", at("70"))
        .Do("physics_particle_set_max_count", {"1"})
        .Print("refused", "physics_particle_create", at("80"))
        .Print("count", "physics_particle_count", {})
        .Do("physics_particle_group_begin", {"0", "0", "100", "300", "0", "0", "0", "0", "255", "1", "1", "0"})
        .Do("physics_particle_group_polygon", {})
        .Do("physics_particle_group_add_point", {"0", "0"})
        .Do("physics_particle_group_add_point", {"10", "0"})
        .Do("physics_particle_group_add_point", {"20", "0"})
        .Print("flat", "physics_particle_group_end", {})
        .Print("countAfter", "physics_particle_count", {});
    RunInRoom(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NEAR(Number("radius"), 3, 1e-4) << result.output;
    EXPECT_NEAR(Number("density"), 2, 1e-6);
    EXPECT_EQ(printed["p0"], "0");
    EXPECT_EQ(printed["p1"], "1");
    EXPECT_EQ(printed["p2"], "2");
    EXPECT_EQ(printed["refused"], "-1") << "the maximum is below the count";
    EXPECT_EQ(printed["count"], "3") << "no particle went";
    EXPECT_EQ(printed["flat"], "-1");
    EXPECT_EQ(printed["countAfter"], "3");
    EXPECT_NE(result.output.find("physics_particle_group_end() the group's polygon has no area: no group made"), std::string::npos)
        << result.output;
}

// A room whose pixel-to-metre scale in the game file is not a positive
// number gets no world: the loader names the room, its physics objects'
// instances are made without bodies, and the physics built-ins say there is
// no world.
TEST_F(PhysicsBuiltinsGame, ARoomOfNoScaleHasNoWorld)
{
    Script s;
    s.Print("instances", "instance_number", {"0"})
        .Try([](Script& t) { t.Do("physics_world_gravity", {"0", "10"}); }, "gravity")
        .Set("mass", "variable_instance_get", {kA, "'phy_mass'"})
        .Print("mass", "typeof", {"$mass"});
    RunInRooms({s}, {0});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("Room r_phys0: the physics pixel to metre scale must be a positive number; the room has no "
                                 "physics world"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(printed["instances"], "1");
    EXPECT_EQ(printed["gravity"], "The current room does not have a physics world representation");
    EXPECT_EQ(printed["mass"], "undefined") << "the body variables read nothing without a world";
}

// Rooms and objects carry their physics fields from format version 6 on: in
// an older file the same room, flagged as a physics room with a valid scale,
// has no world and its objects no bodies; from 6 it has both.
TEST_F(PhysicsBuiltinsGame, GameFilesOlderThanFormatSixHaveNoWorld)
{
    // The script is plain calls on values pushed as they are: a try block
    // and a global variable have no form in the older bytecode as the
    // assembler writes it, so a room without a world ends the game with the
    // error.
    struct Row { int version; bool world; };
    for (const Row row : {Row{5, false}, Row{6, true}, Row{13, true}}) {
        SCOPED_TRACE(row.version);
        formatVersion = row.version;
        Script s;
        s.Print("instances", "instance_number", {"0"})
            .Raw("    push.s \"phy_mass\"\n    conv.s.v\n    push.d " + kA +
                 "\n    conv.d.v\n    call.i variable_instance_get(2)\n    call.i typeof(1)\n"
                 "    push.s \"mass={0}\"\n    conv.s.v\n    call.i show_debug_message(2)\n    popz.v\n")
            .Do("physics_world_gravity", {"0", "10"})
            .Print("gravity", "string", {"'set'"})
            .Do("game_end", {"0"});
        RunInRoom(s);
        EXPECT_EQ(printed["instances"], "1") << result.output;
        const bool refused =
            result.output.find("The current room does not have a physics world representation") != std::string::npos;
        if (row.world) {
            EXPECT_EQ(result.exitCode, 0) << result.output;
            EXPECT_FALSE(refused);
            EXPECT_EQ(printed["mass"], "number") << "the box has a body";
            EXPECT_EQ(printed["gravity"], "set") << "the world takes its gravity";
        } else {
            EXPECT_NE(result.exitCode, 0) << result.output;
            EXPECT_TRUE(refused) << result.output;
            EXPECT_EQ(printed["mass"], "undefined") << "no body without a world";
            EXPECT_EQ(printed.count("gravity"), 0u);
        }
    }
}

// An object whose physics block has no points gets no body (a line on the
// debug console says so); a circle of one point raises its error, which
// the script catches.
TEST_F(PhysicsBuiltinsGame, ObjectShapesWithoutTheirPointsMakeNoBody)
{
    CGameWriter writer;
    SpriteWriter_Write(writer, {SpriteWriter_SolidBox("spr", 16, 8)});
    Script s;
    s.Set("empty", "instance_create_depth", {"100", "100", "0", "0"})
        .Set("mass", "variable_instance_get", {"$empty", "'phy_mass'"})
        .Print("emptyMass", "typeof", {"$mass"})
        .Try([](Script& t) { t.Do("instance_create_depth", {"200", "100", "0", "1"}); }, "corrupt");
    std::string code = s.Text();
    code.replace(0, std::string(".code kvl_Script_init").size(), ".code room_code");
    const int roomCode = Vantor_AddCode(writer, code, false);
    CWorldWriter world;
    WriterObject empty;
    empty.name = "obj_empty";
    empty.sprite = 0;
    empty.usesPhysics = true;
    empty.density = 1;
    WriterObject corrupt = empty;
    corrupt.name = "obj_corrupt";
    corrupt.shapeKind = 0;
    corrupt.shape = {{0, 0}};
    world.objects = {empty, corrupt};
    WriterRoom room = WriterRoom_Physics("r_shapes", 6, 10, kBuiltinsScale);
    room.creationCode = roomCode;
    Vantor_AddRoom(writer, world, room);
    result = runGame(writer);
    printed = Vantor_PrintedValues(result.output);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("Physics data with no vertices found, ignoring"), std::string::npos) << result.output;
    EXPECT_EQ(printed["emptyMass"], "undefined") << "no body";
    EXPECT_EQ(printed["corrupt"], "Corrupt shape data for obj_corrupt");
}

// with (the instance in the global var) { ... }: the head and the tail of
// the block, around the calls a script adds between them.
std::string WithHead(const std::string& var, const std::string& label)
{
    return "    push.v global.$" + var + "$\n    conv.v.i\n    pushenv end" + label + "\ntop" + label + ":\n";
}
std::string WithTail(const std::string& label) { return "end" + label + ":\n    popenv top" + label + "\n"; }

// Bodies at the limits of what the library takes, row by row:
// physics_mass_properties whose inertia about the centre of mass is not
// positive sets the mass with no rotational inertia; a circle object's body
// needs equal image scales and a radius not below zero; a body whose
// position in metres is beyond a float is not made (only a room of more
// than a metre a pixel gets there from a float position); a particle group
// whose lattice would not fit in memory raises the memory error and leaves
// the particles as they were.
TEST_F(PhysicsBuiltinsGame, MassesCirclesPositionsAndGroupsAtTheLimits)
{
    // obj_a (a 2 x 2 metre box): the mass, centre x in pixels and inertia
    // given; what phy_mass and phy_inertia read after; the spin (degrees a
    // second) an angular impulse of 1 gives, 1 / (inertia about the centre).
    struct MassRow {
        const char* name;
        const char* mass;
        const char* centreX;
        const char* inertia;
        double wantMass, wantInertia, wantSpin;
    };
    const double degrees = 180 / 3.1415927;
    const std::vector<MassRow> masses = {
        {"all zero", "0", "0", "0", 1, 0, 0},
        {"negative inertia", "4", "0", "-1", 4, 0, 0},
        // The centre 1 metre off: about the centre 2 - 4 x 1 < 0, refused to
        // 0; phy_inertia reads the part of the centre's offset.
        {"inertia below the offset's", "4", "10", "2", 4, 4, 0},
        {"inertia above the offset's", "4", "10", "10", 4, 10, degrees / 6},
    };
    // An instance of obj_plain with these image scales changed into
    // obj_circle (radius 8).
    struct CircleRow {
        const char* name;
        const char* xscale;
        const char* yscale;
        bool debug;
        std::string error;   // empty: a body of this mass (0: none)
        double wantMass;
    };
    const double pi = 3.1415927;
    const std::vector<CircleRow> circles = {
        {"twice in both", "2", "2", true, "", pi * 1.6 * 1.6},
        {"wider than high", "2", "1", false, "Image scale for physics object using circle collision should not vary across axes: obj_circle", 0},
        {"within the tolerance", "1", "1.00005", true, "", pi * 0.8 * 0.8},
        {"mirrored", "-1", "-1", true, "b2IsValid(m_radius) && m_radius >= 0.0f", 0},
        {"mirrored, hook silent", "-1", "-1", false, "", 0},
    };
    Script s;
    for (size_t i = 0; i < masses.size(); ++i) {
        const MassRow& row = masses[i];
        const std::string n = std::to_string(i), with = "m" + n;
        s.Set("target", "real", {kA})
            .Raw(WithHead("target", with))
            .Do("physics_mass_properties", {row.mass, row.centreX, "0", row.inertia})
            .Do("variable_instance_set", {kA, "'phy_angular_velocity'", "0"})
            .Do("physics_apply_angular_impulse", {"1"})
            .Raw(WithTail(with))
            .Print("mass" + n, "variable_instance_get", {kA, "'phy_mass'"})
            .Set("v", "variable_instance_get", {kA, "'phy_inertia'"})
            .Print("inertia" + n, "string_format", {"$v", "1", "6"})
            .Set("v", "variable_instance_get", {kA, "'phy_angular_velocity'"})
            .Print("spin" + n, "string_format", {"$v", "1", "6"});
    }
    s.Do("physics_debug", {"1"})
        .Raw(WithHead("target", "md"))
        .Try([](Script& t) { t.Do("physics_mass_properties", {"4", "10", "0", "2"}); }, "massDebug")
        .Raw(WithTail("md"))
        .Do("physics_debug", {"0"});
    for (size_t i = 0; i < circles.size(); ++i) {
        const CircleRow& row = circles[i];
        const std::string n = std::to_string(i), with = "c" + n;
        s.Set("c", "instance_create_depth", {std::to_string(60 + 40 * i), "300", "0", "5"})
            .Do("variable_instance_set", {"$c", "'image_xscale'", row.xscale})
            .Do("variable_instance_set", {"$c", "'image_yscale'", row.yscale})
            .Do("physics_debug", {row.debug ? "1" : "0"})
            .Raw(WithHead("c", with))
            .Try([](Script& t) { t.Do("instance_change", {"4", "0"}); }, "circleError" + n)
            .Raw(WithTail(with))
            .Do("physics_debug", {"0"})
            .Print("circleMass" + n, "variable_instance_get", {"$c", "'phy_mass'"});
    }
    // Far away: 3e38 pixels are 3e37 metres at this room's scale.
    s.Set("far", "instance_create_depth", {"3e38", "100", "0", "0"})
        .Print("farMass", "variable_instance_get", {"$far", "'phy_mass'"});
    // A group far beyond memory, then one of 6 x 6 metres.
    const std::vector<std::string> begin = {"0", "0", "300", "300", "0", "0", "0", "0", "255", "1", "1", "0"};
    s.Do("physics_particle_group_begin", begin)
        .Do("physics_particle_group_box", {"1e5", "1e5", "0"})
        .Try([](Script& t) { t.Do("physics_particle_group_end", {}); }, "hugeGroup")
        .Print("countAfterHuge", "physics_particle_count", {})
        .Do("physics_particle_group_begin", begin)
        .Do("physics_particle_group_box", {"30", "30", "0"})
        .Print("smallGroup", "physics_particle_group_end", {})
        .Print("countAfterSmall", "physics_particle_count", {})
        .Do("room_goto_next", {});
    // Ten metres a pixel: 3e38 pixels are beyond a float in metres.
    Script scaled;
    scaled.Do("physics_debug", {"1"})
        .Try([](Script& t) { t.Do("instance_create_depth", {"3e38", "100", "0", "0"}); }, "scaledFarDebug")
        .Do("physics_debug", {"0"})
        .Set("far", "instance_create_depth", {"3e38", "100", "0", "0"})
        .Print("scaledFarExists", "instance_exists", {"$far"})
        .Print("scaledFarMass", "variable_instance_get", {"$far", "'phy_mass'"})
        .Set("near", "instance_create_depth", {"1e30", "100", "0", "0"})
        .Set("v", "variable_instance_get", {"$near", "'phy_mass'"})
        .Print("scaledNearMass", "string_format", {"$v", "1", "1"});
    RunInRooms({s, scaled}, {kBuiltinsScale, 10});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_FALSE(result.signalled);

    for (size_t i = 0; i < masses.size(); ++i) {
        SCOPED_TRACE(masses[i].name);
        const std::string n = std::to_string(i);
        EXPECT_NEAR(Number("mass" + n), masses[i].wantMass, 1e-4);
        EXPECT_NEAR(Number("inertia" + n), masses[i].wantInertia, 1e-4);
        EXPECT_NEAR(Number("spin" + n), masses[i].wantSpin, 1e-3);
    }
    EXPECT_EQ(printed["massDebug"], "m_I > 0.0f") << "the hook is told";

    for (size_t i = 0; i < circles.size(); ++i) {
        const CircleRow& row = circles[i];
        SCOPED_TRACE(row.name);
        const std::string n = std::to_string(i);
        if (row.error.empty()) {
            EXPECT_EQ(printed.count("circleError" + n), 0u) << printed["circleError" + n];
        } else {
            EXPECT_EQ(printed["circleError" + n], row.error);
        }
        if (row.wantMass > 0) {
            EXPECT_NEAR(Number("circleMass" + n), row.wantMass, 0.006);
        } else {
            EXPECT_EQ(printed["circleMass" + n], "undefined") << "no body";
        }
    }

    EXPECT_NEAR(Number("farMass"), 4, 1e-4) << "3e37 metres is a position the library takes";
    EXPECT_NE(printed["hugeGroup"].find("Memory allocation failed"), std::string::npos) << printed["hugeGroup"];
    EXPECT_EQ(printed["countAfterHuge"], "0") << "no particle of the refused group stays";
    EXPECT_EQ(printed["smallGroup"], "0") << "the refused group took no slot";
    EXPECT_GT(Number("countAfterSmall"), 0);

    EXPECT_EQ(printed["scaledFarDebug"], "bd->position.IsValid()");
    EXPECT_EQ(printed["scaledFarExists"], "1") << "the instance is made without a body";
    EXPECT_EQ(printed["scaledFarMass"], "undefined");
    EXPECT_EQ(printed["scaledNearMass"], "40000.0") << "1e31 metres: a box of 200 x 200 metres";
}

// The edge cases of the world, binding, body and template built-ins, each a
// row of prints checked against what the library's model gives.
TEST_F(PhysicsBuiltinsGame, WorldBindingBodyAndTemplateEdgeCases)
{
    const std::string kCircle = "4", kPlain = "5";
    Script s;
    // Template ids from 1, friction -1 stored as 0, a negative restitution
    // and density kept: read back through a binding (density below zero
    // makes no dynamic body).
    s.Set("t", "physics_fixture_create", {})
        .Print("firstTemplate", "string", {"$t"})
        .Do("physics_fixture_set_box_shape", {"$t", "2", "2"})
        .Do("physics_fixture_set_friction", {"$t", "-1"})
        .Do("physics_fixture_set_restitution", {"$t", "-0.5"})
        .Do("physics_fixture_set_density", {"$t", "-1"})
        .Set("p", "instance_create_depth", {"500", "400", "0", kPlain})
        .Set("pid", "physics_fixture_bind", {"$t", "$p"})
        .Raw(WithHead("p", "pf"))
        .Print("storedFriction", "physics_get_friction", {"$pid"})
        .Print("storedRestitution", "physics_get_restitution", {"$pid"})
        .Print("storedDensity", "physics_get_density", {"$pid"})
        .Raw(WithTail("pf"));
    // A template of density 0 makes a static body; one of density 1 bound
    // later adds a fixture and the body stays static.
    s.Set("still", "physics_fixture_create", {})
        .Do("physics_fixture_set_box_shape", {"$still", "5", "5"})
        .Do("physics_fixture_set_density", {"$still", "0"})
        .Set("heavy", "physics_fixture_create", {})
        .Do("physics_fixture_set_circle_shape", {"$heavy", "5"})
        .Do("physics_fixture_set_density", {"$heavy", "1"})
        .Set("q", "instance_create_depth", {"500", "300", "0", kPlain})
        .Print("staticFirst", "physics_fixture_bind", {"$still", "$q"})
        .Print("staticDynamic", "variable_instance_get", {"$q", "'phy_dynamic'"})
        .Print("staticSecond", "physics_fixture_bind", {"$heavy", "$q"})
        .Print("staticDynamicAfter", "variable_instance_get", {"$q", "'phy_dynamic'"});
    // bind_ext with offset (10, 0) on an instance without a body turned to
    // image_angle 90: the body at the instance, the box's centre 10 pixels
    // to its left (a ray along y 200 meets the box's left side at 286).
    s.Set("small", "physics_fixture_create", {})
        .Do("physics_fixture_set_box_shape", {"$small", "4", "4"})
        .Do("physics_fixture_set_density", {"$small", "1"})
        .Set("r", "instance_create_depth", {"300", "200", "0", kPlain})
        .Do("variable_instance_set", {"$r", "'image_angle'", "90"})
        .Do("physics_fixture_bind_ext", {"$small", "$r", "10", "0"})
        .Print("extBodyX", "variable_instance_get", {"$r", "'phy_position_x'"})
        .Set("hits", "physics_raycast", {"250", "200", "350", "200", "$r"})
        .Set("h", "array_get", {"$hits", "0"})
        .Print("extHitX", "variable_struct_get", {"$h", "'hitpointX'"});
    // Binding to an object index binds every live instance of it and gives
    // the last one's id; the circles were made asleep.
    s.Set("c1", "instance_create_depth", {"100", "400", "0", kCircle})
        .Set("c2", "instance_create_depth", {"160", "400", "0", kCircle})
        .Print("c1MassBefore", "variable_instance_get", {"$c1", "'phy_mass'"})
        .Print("byObject", "physics_fixture_bind", {"$heavy", kCircle})
        .Print("c1MassAfter", "variable_instance_get", {"$c1", "'phy_mass'"})
        .Print("c2MassAfter", "variable_instance_get", {"$c2", "'phy_mass'"})
        .Print("secondByObject", "physics_fixture_bind", {"$heavy", kCircle});
    // Deleting a bound template leaves its fixtures; binding it again is
    // refused.
    s.Do("physics_fixture_delete", {"$heavy"})
        .Print("c1MassDeleted", "variable_instance_get", {"$c1", "'phy_mass'"})
        .Try([](Script& t) { t.Do("physics_fixture_bind", {"$heavy", "$c1"}); }, "deletedBind");
    // Body built-ins: a force on the static obj_d neither moves nor wakes
    // it; a zero impulse wakes a sleeping circle without moving it; a
    // fixture id self lacks reads friction 0; friction -0.5 is stored as 0;
    // without physics on self the getter raises.
    s.Set("d", "real", {kD})
        .Print("staticSleepingBefore", "variable_instance_get", {kD, "'phy_sleeping'"})
        .Raw(WithHead("d", "df"))
        .Do("physics_apply_force", {"400", "100", "100", "100"})
        .Raw(WithTail("df"))
        .Print("staticSleepingAfter", "variable_instance_get", {kD, "'phy_sleeping'"})
        .Print("staticSpeedX", "variable_instance_get", {kD, "'phy_linear_velocity_x'"})
        .Print("sleeping", "variable_instance_get", {"$c2", "'phy_sleeping'"})
        .Raw(WithHead("c2", "ci"))
        .Do("physics_apply_impulse", {"160", "400", "0", "0"})
        .Raw(WithTail("ci"))
        .Print("wokenSleeping", "variable_instance_get", {"$c2", "'phy_sleeping'"})
        .Print("wokenSpeedX", "variable_instance_get", {"$c2", "'phy_linear_velocity_x'"})
        .Print("wokenSpeedY", "variable_instance_get", {"$c2", "'phy_linear_velocity_y'"})
        .Set("a", "real", {kA})
        .Raw(WithHead("a", "af"))
        .Print("missingFriction", "physics_get_friction", {"99"})
        .Do("physics_set_friction", {"0", "-0.5"})
        .Print("negativeFriction", "physics_get_friction", {"0"})
        .Raw(WithTail("af"))
        .Set("n", "instance_create_depth", {"0", "0", "0", kPlain})
        .Raw(WithHead("n", "nf"))
        .Try([](Script& t) { t.Do("physics_get_friction", {"0"}); }, "noPhysicsFriction")
        .Raw(WithTail("nf"));
    // Polygons: a second polygon shape starts with no points (the triangle
    // bound is the second one, 20 x 20 / 2 pixels at density 1); a 33rd
    // point is refused; a chain takes 40.
    s.Set("poly", "physics_fixture_create", {})
        .Do("physics_fixture_set_density", {"$poly", "1"})
        .Do("physics_fixture_set_polygon_shape", {"$poly"})
        .Do("physics_fixture_add_point", {"$poly", "0", "0"})
        .Do("physics_fixture_add_point", {"$poly", "100", "0"})
        .Do("physics_fixture_add_point", {"$poly", "100", "100"})
        .Do("physics_fixture_set_polygon_shape", {"$poly"})
        .Do("physics_fixture_add_point", {"$poly", "0", "0"})
        .Do("physics_fixture_add_point", {"$poly", "20", "0"})
        .Do("physics_fixture_add_point", {"$poly", "20", "20"})
        .Set("u", "instance_create_depth", {"500", "100", "0", kPlain})
        .Do("physics_fixture_bind", {"$poly", "$u"})
        .Print("secondPolygonMass", "variable_instance_get", {"$u", "'phy_mass'"})
        .Set("big", "physics_fixture_create", {})
        .Do("physics_fixture_set_polygon_shape", {"$big"});
    for (int i = 0; i < 32; ++i) {
        const double a = 2 * M_PI * i / 33;   // rising angles turn clockwise on screen
        s.Do("physics_fixture_add_point", {"$big", std::to_string(50 * std::cos(a)), std::to_string(50 * std::sin(a))});
    }
    s.Try([](Script& t) { t.Do("physics_fixture_add_point", {"$big", "49", "-5"}); }, "point33")
        .Set("chain", "physics_fixture_create", {})
        .Do("physics_fixture_set_chain_shape", {"$chain", "0"});
    for (int i = 0; i < 40; ++i) s.Do("physics_fixture_add_point", {"$chain", std::to_string(10 * i), std::to_string(i % 2 * 10)});
    s.Set("w", "instance_create_depth", {"100", "450", "0", kPlain})
        .Print("chainBound", "physics_fixture_bind", {"$chain", "$w"})
        .Set("chainHits", "physics_raycast", {"485", "440", "485", "470", "$w"})
        .Print("chainHit", "array_length", {"$chainHits"});
    // The world: gravity (0, 0) leaves a sleeping body asleep, any other
    // wakes it; a second physics_world_create keeps the world and its
    // bodies in metres (obj_a's 10 metres read 50 pixels at 0.2).
    s.Set("c3", "instance_create_depth", {"220", "400", "0", kCircle})
        .Do("physics_world_gravity", {"0", "0"})
        .Print("asleepAtNoGravity", "variable_instance_get", {"$c3", "'phy_sleeping'"})
        .Do("physics_world_gravity", {"0", "5"})
        .Print("asleepAtGravity", "variable_instance_get", {"$c3", "'phy_sleeping'"})
        .Set("keep", "physics_joint_distance_create", {kB, kC, "200", "100", "300", "100", "0"})
        .Do("physics_world_create", {"0.2"})
        .Print("recreatedX", "variable_instance_get", {kA, "'phy_position_x'"})
        .Set("v", "physics_joint_get_value", {"$keep", "15"})
        .Print("recreatedJoint", "string_format", {"$v", "1", "3"})
        .Do("room_goto_next", {});
    Script next;
    next.Print("nextRoomTemplate", "physics_fixture_create", {});
    RunInRooms({s, next});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_FALSE(result.signalled);

    EXPECT_EQ(printed["firstTemplate"], "1") << result.output;
    EXPECT_EQ(Number("storedFriction"), 0) << "friction -1 is stored as 0";
    EXPECT_NEAR(Number("storedRestitution"), -0.5, 1e-6);
    EXPECT_NEAR(Number("storedDensity"), -1, 1e-6);
    EXPECT_EQ(printed["staticFirst"], "0");
    EXPECT_EQ(printed["staticDynamic"], "0") << "density 0: a static body";
    EXPECT_EQ(printed["staticSecond"], "1");
    EXPECT_EQ(printed["staticDynamicAfter"], "0") << "a later fixture of density 1 leaves it static";
    EXPECT_NEAR(Number("extBodyX"), 300, 1e-3);
    EXPECT_NEAR(Number("extHitX"), 286, 0.01) << "the shape's centre 10 pixels to the left";
    // The circles: radius 0.8 m at density 1, then one of 0.5 m.
    EXPECT_NEAR(Number("c1MassBefore"), 3.1415927 * 0.64, 0.006);
    EXPECT_EQ(printed["byObject"], "1") << "the last instance's id";
    EXPECT_NEAR(Number("c1MassAfter"), 3.1415927 * 0.89, 0.006);
    EXPECT_NEAR(Number("c2MassAfter"), 3.1415927 * 0.89, 0.006);
    EXPECT_EQ(printed["secondByObject"], "2") << "ids of one instance in binding order";
    EXPECT_NEAR(Number("c1MassDeleted"), 3.1415927 * 1.14, 0.006) << "the deleted template's fixtures stay";
    EXPECT_EQ(printed["deletedBind"], "The physics fixture does not exist");

    EXPECT_EQ(printed["staticSleepingAfter"], printed["staticSleepingBefore"]) << "a force does not wake a static body";
    EXPECT_EQ(Number("staticSpeedX"), 0);
    EXPECT_EQ(printed["sleeping"], "1") << "made asleep";
    EXPECT_EQ(printed["wokenSleeping"], "0") << "a zero impulse wakes";
    EXPECT_EQ(Number("wokenSpeedX"), 0);
    EXPECT_EQ(Number("wokenSpeedY"), 0);
    EXPECT_EQ(printed["missingFriction"], "0");
    EXPECT_EQ(printed["negativeFriction"], "0");
    EXPECT_EQ(printed["noPhysicsFriction"], "The instance does not have an associated physics representation");

    EXPECT_NEAR(Number("secondPolygonMass"), 2, 1e-3) << "2 x 2 metres / 2: the second polygon alone";
    EXPECT_EQ(printed["point33"], "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
    EXPECT_EQ(printed["chainBound"], "0") << result.output;
    EXPECT_EQ(printed["chainHit"], "1") << "the chain's last edge is there";

    EXPECT_EQ(printed["asleepAtNoGravity"], "1");
    EXPECT_EQ(printed["asleepAtGravity"], "0");
    EXPECT_NEAR(Number("recreatedX"), 50, 1e-3) << "the body kept its 10 metres";
    EXPECT_NEAR(Number("recreatedJoint"), 100 * 0.1 / 0.2, 1e-3) << "the joint kept its world";
    EXPECT_EQ(printed["nextRoomTemplate"], "8") << "template ids go on across rooms";
}

// Joint ids count from 1 and are never given again: 511 joints made and
// deleted, then the 513th, which shares the first one's place in the joint
// table (ids 1 and 513 apart), outlives the first's deletion. The joints of
// a room's world end with the world when the next room starts, and that
// room's first joint takes the next id.
TEST_F(PhysicsBuiltinsGame, JointIdsAreNeverReusedAndJointsEndWithTheirWorld)
{
    const std::vector<std::string> distance = {"100", "100", "200", "100", "0"};
    auto join = [&](const std::string& a, const std::string& b) {
        std::vector<std::string> args{a, b};
        args.insert(args.end(), distance.begin(), distance.end());
        return args;
    };
    Script first;
    first.Print("first", "physics_joint_distance_create", join(kA, kB));
    for (int i = 2; i <= 512; ++i) first.Set("t", "physics_joint_distance_create", join(kA, kB)).Do("physics_joint_delete", {"$t"});
    first.Set("j513", "physics_joint_distance_create", join(kC, kD))
        .Print("j513", "string", {"$j513"})
        .Do("physics_joint_delete", {"1"})
        .Print("length513", "physics_joint_get_value", {"$j513", "15"})
        .Try([](Script& s) { s.Do("physics_joint_get_value", {"1", "15"}); }, "gone1")
        .Set("across", "physics_joint_revolute_create", {kB, kC, "250", "100", "0", "0", "0", "0", "0", "0", "0"})
        .Print("across", "string", {"$across"})
        .Set("kept", "physics_joint_distance_create", join(kA, kB))
        .Print("kept", "string", {"$kept"})
        .Do("room_goto_next", {});
    Script second;
    second.Try([](Script& s) { s.Do("physics_joint_get_value", {"$kept", "15"}); }, "goneWithWorld")
        .Print("next", "physics_joint_distance_create", join("100011", "100012"));
    RunInRooms({first, second});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(printed["first"], "1") << result.output;
    EXPECT_EQ(printed["j513"], "513");
    EXPECT_NEAR(Number("length513"), 100, 1e-3) << "deleting joint 1 leaves joint 513 of the same table place";
    EXPECT_EQ(printed["gone1"], "A joint does not exist");
    EXPECT_EQ(printed["across"], "514") << "a deleted joint's id is not given again";
    EXPECT_EQ(printed["kept"], "515");
    EXPECT_EQ(printed["goneWithWorld"], "A joint does not exist") << "the first room's world ended with its joints";
    EXPECT_EQ(printed["next"], "516") << "ids go on across worlds";
}

TEST_F(PhysicsBuiltinsGame, RayCastsAnswerAsTheLibrarysShapeCastsRowByRow)
{
    const int a = 100001, c = 100003, d = 100004;
    const std::vector<RayRow> rows = {
        {"miss", 0, 300, 500, 300, {-3}, false, 1},
        {"nearest", 0, 100, 500, 100, {-3}, false, 1},
        {"every", 0, 100, 500, 100, {-3}, true, 1},
        {"half", 0, 100, 500, 100, {-3}, true, 0.5f},
        {"twice", 0, 100, 500, 100, {a, a}, true, 1},
        {"nearer of two named", 500, 100, 0, 100, {a, c}, false, 1},
        {"chain edge 0 from above", 385, 0, 385, 200, {d}, false, 1},
        {"chain edge 0 from below", 385, 200, 385, 0, {d}, false, 1},
        {"chain edge 1 from above", 415, 0, 415, 200, {d}, false, 1},
        {"chain edge 1 slanted from below", 440, 150, 410, 20, {d}, true, 1},
        {"circle before its box", 300, 0, 300, 200, {c}, true, 1},
        {"box corner", 60, 60, 140, 140, {a}, false, 1},
        {"from inside a box", 100, 100, 300, 100, {a}, false, 1},
        {"zero length", 100, 50, 100, 50, {-3}, true, 1},
    };
    Script s;
    // A chain of two edges over obj_d's box and a circle above obj_c's.
    s.Set("chain", "physics_fixture_create", {})
        .Do("physics_fixture_set_chain_shape", {"$chain", "0"})
        .Do("physics_fixture_add_point", {"$chain", "-30", "-30"})
        .Do("physics_fixture_add_point", {"$chain", "0", "-10"})
        .Do("physics_fixture_add_point", {"$chain", "30", "-30"})
        .Do("physics_fixture_bind", {"$chain", kD})
        .Set("ball", "physics_fixture_create", {})
        .Do("physics_fixture_set_circle_shape", {"$ball", "8"})
        .Do("physics_fixture_bind_ext", {"$ball", kC, "0", "-30"});
    for (size_t r = 0; r < rows.size(); ++r) {
        const RayRow& row = rows[r];
        std::string targets = std::to_string(row.targets[0]);
        if (row.targets.size() > 1) {
            s.Set("targets", "array_create", {"0"});
            for (int t : row.targets) s.Do("array_push", {"$targets", std::to_string(t)});
            targets = "$targets";
        }
        const std::string label = "r" + std::to_string(r);
        auto num = [](float v) { return std::to_string(double(v)); };
        s.Set("hits", "physics_raycast", {num(row.x1), num(row.y1), num(row.x2), num(row.y2), targets, row.all ? "1" : "0",
                                          num(row.maxFraction)})
            .Print(label + "type", "typeof", {"$hits"});
        for (int k = 0; k < 5; ++k)
            s.Try([&](Script& t) {
                const std::string h = label + "h" + std::to_string(k);
                t.Set("h", "array_get", {"$hits", std::to_string(k)});
                for (const char* m : {"instance", "fraction", "normalX", "normalY", "hitpointX", "hitpointY"})
                    t.Set("m", "variable_struct_get", {"$h", std::string("'") + m + "'"}).Print(h + m, "string_format", {"$m", "1", "9"});
            });
    }
    RunInRoom(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    for (size_t r = 0; r < rows.size(); ++r) {
        const RayRow& row = rows[r];
        SCOPED_TRACE(row.name);
        const std::string label = "r" + std::to_string(r);
        const std::vector<RefHit> want = ReferenceCast(row);
        if (want.empty()) {
            EXPECT_EQ(printed[label + "type"], "undefined") << result.output;
            continue;
        }
        EXPECT_EQ(printed[label + "type"], "array");
        for (size_t k = 0; k < 5; ++k) {
            const std::string h = label + "h" + std::to_string(k);
            if (k >= want.size()) {
                EXPECT_FALSE(printed.count(h + "instance")) << "one hit too many";
                continue;
            }
            ASSERT_TRUE(printed.count(h + "fraction")) << h << "\n" << result.output;
            EXPECT_EQ(std::atoi(printed[h + "instance"].c_str()), want[k].id);
            EXPECT_NEAR(Number(h + "fraction"), want[k].fraction, 1e-9);
            EXPECT_NEAR(Number(h + "normalX"), want[k].normal.x, 1e-9);
            EXPECT_NEAR(Number(h + "normalY"), want[k].normal.y, 1e-9);
            EXPECT_NEAR(Number(h + "hitpointX"), row.x1 + (row.x2 - row.x1) * double(want[k].fraction), 1e-6);
            EXPECT_NEAR(Number(h + "hitpointY"), row.y1 + (row.y2 - row.y1) * double(want[k].fraction), 1e-6);
        }
    }
}

// Every value code read, written with 0.75 and read again on a joint of
// each kind: a code that does not apply to the kind reads 0 before and
// after; the codes that write store the value in their units (lengths given
// in metres read back in pixels, limits in degrees, the limit switch as 1);
// the others leave their reading as it was.
TEST_F(PhysicsBuiltinsGame, EveryValueCodeOnEveryJointKindReadsAndWritesAsTheTableSays)
{
    struct Kind {
        const char* name;
        const char* create;
        std::vector<std::string> args;
        std::vector<int> reads;                  // codes 7..24 that apply
        std::map<int, double> writes;            // code -> reading after writing 0.75
    };
    const std::vector<Kind> kinds = {
        {"distance", "physics_joint_distance_create", {kA, kB, "100", "100", "200", "100", "0"}, {15, 17, 18},
         {{15, 7.5}, {17, 0.75}, {18, 0.75}}},
        {"rope", "physics_joint_rope_create", {kB, kC, "200", "100", "300", "100", "150", "0"}, {22}, {{22, 7.5}}},
        {"revolute", "physics_joint_revolute_create", {kA, kB, "150", "100", "-45", "30", "1", "5", "2", "0", "0"},
         {7, 8, 9, 10, 19, 20, 21}, {{7, 0.75}, {10, 0.75}, {19, 0.75}, {20, 0.75}, {21, 1}}},
        {"prismatic", "physics_joint_prismatic_create", {kB, kC, "250", "100", "1", "0", "-10", "10", "1", "5", "1", "0", "0"},
         {7, 11, 12, 13, 14}, {{7, 0.75}, {14, 0.75}}},
        {"pulley", "physics_joint_pulley_create", {kA, kB, "100", "0", "200", "0", "0", "0", "0", "0", "1", "0"}, {15, 16}, {}},
        {"wheel", "physics_joint_wheel_create", {kC, kD, "300", "100", "0", "1", "1", "5", "2", "4", "0.5", "0"},
         {7, 9, 10, 11, 12, 17, 18}, {{7, 0.75}, {10, 0.75}, {17, 0.75}, {18, 0.75}}},
        {"gear", "physics_joint_gear_create", {kA, kB, "$j2", "$j3", "1"}, {}, {}},
        {"weld", "physics_joint_weld_create", {kB, kC, "250", "100", "30", "0", "0", "0"}, {8, 17, 18}, {{17, 0.75}, {18, 0.75}}},
        {"friction", "physics_joint_friction_create", {kA, kC, "200", "100", "5", "3", "0"}, {23, 24}, {{23, 0.75}, {24, 0.75}}},
    };
    const std::vector<int> codes = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
    Script s;
    for (size_t k = 0; k < kinds.size(); ++k) {
        const std::string j = "j" + std::to_string(k);
        s.Set(j, kinds[k].create, kinds[k].args).Print(j, "string", {"$" + j});
        for (int code : codes) {
            const std::string label = j + "c" + std::to_string(code);
            s.Set("v", "physics_joint_get_value", {"$" + j, std::to_string(code)})
                .Print(label + "before", "string_format", {"$v", "1", "6"})
                .Do("physics_joint_set_value", {"$" + j, std::to_string(code), "0.75"})
                .Set("v", "physics_joint_get_value", {"$" + j, std::to_string(code)})
                .Print(label + "after", "string_format", {"$v", "1", "6"});
        }
    }
    RunInRoom(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    for (size_t k = 0; k < kinds.size(); ++k) {
        const Kind& kind = kinds[k];
        SCOPED_TRACE(kind.name);
        const std::string j = "j" + std::to_string(k);
        EXPECT_EQ(printed[j], std::to_string(k + 1)) << "ids from 1";
        for (int code : codes) {
            SCOPED_TRACE(code);
            const std::string label = j + "c" + std::to_string(code);
            const double before = Number(label + "before"), after = Number(label + "after");
            const bool applies = (code >= 0 && code <= 6) ||
                                 std::find(kind.reads.begin(), kind.reads.end(), code) != kind.reads.end();
            if (!applies) {
                EXPECT_EQ(before, 0);
                EXPECT_EQ(after, 0);
            } else if (kind.writes.count(code)) {
                EXPECT_NEAR(after, kind.writes.at(code), 1e-5);
            } else {
                EXPECT_NEAR(after, before, 1e-6) << "a code that only reads";
            }
        }
    }
    // Units of the readings before any write.
    EXPECT_NEAR(Number("j0c15before"), 100, 1e-3) << "distance length in pixels";
    EXPECT_NEAR(Number("j1c22before"), 150, 1e-3) << "rope length in pixels";
    EXPECT_NEAR(Number("j2c19before"), -45, 1e-3) << "limits in degrees";
    EXPECT_NEAR(Number("j2c20before"), 30, 1e-3);
    EXPECT_NEAR(Number("j2c7before"), 2, 1e-6) << "motor speed unconverted";
    EXPECT_NEAR(Number("j3c14before"), 5, 1e-6);
    EXPECT_NEAR(Number("j4c15before"), 100, 1e-3) << "pulley lengths in pixels";
    EXPECT_NEAR(Number("j4c16before"), 100, 1e-3);
    EXPECT_NEAR(Number("j5c18before"), 4, 1e-6) << "wheel spring frequency";
    EXPECT_NEAR(Number("j5c17before"), 0.5, 1e-6);
    EXPECT_NEAR(Number("j7c8before"), -30 * 3.1415927 / 180, 1e-5) << "weld reference angle in radians";
    EXPECT_NEAR(Number("j8c24before"), 5, 1e-6);
    EXPECT_NEAR(Number("j8c23before"), 3, 1e-6);
    EXPECT_NEAR(Number("j0c0before"), 100, 1e-3) << "anchors in pixels";
    EXPECT_NEAR(Number("j0c2before"), 200, 1e-3);
}

TEST_F(PhysicsBuiltinsGame, RefusalsRaiseTheirTextsAndReachNoLibraryCheck)
{
    struct Case {
        const char* name;
        std::function<void(Script&)> calls;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"unknown fixture", [](Script& s) { s.Do("physics_fixture_bind", {"999", kA}); }, "The physics fixture does not exist"},
        {"unknown joint", [](Script& s) { s.Do("physics_joint_get_value", {"999", "0"}); }, "A joint does not exist"},
        {"no instance", [](Script& s) { s.Do("physics_joint_distance_create", {"99", kA, "0", "0", "0", "0", "0"}); },
         "Unable to find instance: 99"},
        {"self without a body", [](Script& s) { s.Do("physics_joint_distance_create", {"-1", kA, "0", "0", "0", "0", "0"}); },
         "physics_joint_distance_create: An instance does not have an associated physics representation"},
        {"scale", [](Script& s) { s.Do("physics_world_create", {"0"}); },
         "physics_world_create() pixel to metre scale must be a positive number"},
        {"point without shape",
         [](Script& s) { s.Set("f", "physics_fixture_create", {}).Do("physics_fixture_add_point", {"$f", "1", "1"}); },
         "physics_fixture_add_point called without shape having been set"},
        {"anti-clockwise",
         [](Script& s) {
             s.Set("f", "physics_fixture_create", {})
                 .Do("physics_fixture_set_polygon_shape", {"$f"})
                 .Do("physics_fixture_add_point", {"$f", "0", "0"})
                 .Do("physics_fixture_add_point", {"$f", "0", "10"})
                 .Do("physics_fixture_add_point", {"$f", "10", "0"});
         },
         "is concave or ordered anti-clockwise"},
        {"collinear polygon",
         [](Script& s) {
             s.Set("f", "physics_fixture_create", {})
                 .Do("physics_fixture_set_chain_shape", {"$f", "0"})
                 .Do("physics_fixture_set_polygon_shape", {"$f"})
                 .Do("physics_fixture_add_point", {"$f", "0", "0"})
                 .Do("physics_fixture_add_point", {"$f", "10", "0"})
                 .Do("physics_fixture_add_point", {"$f", "20", "0"})
                 .Do("physics_fixture_bind", {"$f", kA});
         },
         "Too few vertices in polygon shape fixture for obj_a"},
        {"no shape", [](Script& s) { s.Set("f", "physics_fixture_create", {}).Do("physics_fixture_bind", {"$f", kA}); },
         "No fixture shape data present for obj_a"},
        {"joint with itself",
         [](Script& s) { s.Do("physics_debug", {"1"}).Do("physics_joint_weld_create", {kA, kA, "0", "0", "0", "0", "0", "0"}); },
         "def->bodyA != def->bodyB"},
        {"pulley ratio 0",
         [](Script& s) {
             s.Do("physics_debug", {"1"})
                 .Do("physics_joint_pulley_create", {kA, kB, "0", "0", "1", "0", "0", "0", "0", "0", "0", "0"});
         },
         "ratio > b2_epsilon"},
        {"negative friction force",
         [](Script& s) { s.Do("physics_debug", {"1"}).Do("physics_joint_friction_create", {kA, kB, "0", "0", "-1", "1", "0"}); },
         "b2IsValid(force) && force >= 0.0f"},
        {"negative damping",
         [](Script& s) { s.Do("physics_debug", {"1"}).Do("variable_instance_set", {kA, "'phy_linear_damping'", "-1"}); },
         "b2IsValid(linearDamping) && linearDamping >= 0.0f"},
        {"infinite position",
         [](Script& s) { s.Do("physics_debug", {"1"}).Do("variable_instance_set", {kA, "'phy_position_x'", "1e40"}); },
         "position.IsValid()"},
        {"chain of one point",
         [](Script& s) {
             s.Set("f", "physics_fixture_create", {})
                 .Do("physics_fixture_set_chain_shape", {"$f", "0"})
                 .Do("physics_fixture_add_point", {"$f", "0", "0"})
                 .Do("physics_debug", {"1"})
                 .Do("physics_fixture_bind", {"$f", kA});
         },
         "count >= 2"},
        {"chain points closer than the slop",
         [](Script& s) {
             s.Set("f", "physics_fixture_create", {})
                 .Do("physics_fixture_set_chain_shape", {"$f", "0"})
                 .Do("physics_fixture_add_point", {"$f", "0", "0"})
                 .Do("physics_fixture_add_point", {"$f", "0.01", "0"})
                 .Do("physics_debug", {"1"})
                 .Do("physics_fixture_bind", {"$f", kA});
         },
         "b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop"},
        {"body without physics", [](Script& s) { s.Do("physics_apply_torque", {"1"}); },
         "The instance does not have an associated physics representation"},
        {"prismatic limits reversed",
         [](Script& s) {
             s.Do("physics_debug", {"1"})
                 .Do("physics_joint_prismatic_create", {kA, kB, "150", "100", "1", "0", "20", "5", "1", "1", "1", "1", "0"});
         },
         "m_lowerTranslation <= m_upperTranslation"},
        {"gear of a joint whose moving body is static",
         [](Script& s) {
             s.Set("j1", "physics_joint_revolute_create", {kA, kD, "400", "100", "0", "0", "0", "0", "0", "0", "0"})
                 .Set("j2", "physics_joint_revolute_create", {kB, kC, "300", "100", "0", "0", "0", "0", "0", "0", "0"})
                 .Do("physics_debug", {"1"})
                 .Do("physics_joint_gear_create", {kA, kB, "$j1", "$j2", "1"});
         },
         "m_bodyA->m_type == b2_dynamicBody"},
        {"gear of a second joint whose moving body is static",
         [](Script& s) {
             s.Set("j1", "physics_joint_revolute_create", {kB, kC, "300", "100", "0", "0", "0", "0", "0", "0", "0"})
                 .Set("j2", "physics_joint_revolute_create", {kA, kD, "400", "100", "0", "0", "0", "0", "0", "0", "0"})
                 .Do("physics_debug", {"1"})
                 .Do("physics_joint_gear_create", {kA, kB, "$j1", "$j2", "1"});
         },
         "m_bodyB->m_type == b2_dynamicBody"},
        // A gear is stepped through its two moving bodies: a disabled ground
        // of a coupled joint would be outside the gear's island.
        {"gear over a disabled ground",
         [](Script& s) {
             s.Do("variable_instance_set", {kC, "'phy_active'", "0"})
                 .Set("j1", "physics_joint_revolute_create", {kC, kA, "300", "100", "0", "0", "0", "0", "0", "0", "0"})
                 .Set("j2", "physics_joint_revolute_create", {kD, kB, "400", "100", "0", "0", "0", "0", "0", "0", "0"})
                 .Do("physics_debug", {"1"})
                 .Do("physics_joint_gear_create", {kA, kB, "$j1", "$j2", "1"});
         },
         "m_bodyC->IsEnabled() && m_bodyD->IsEnabled()"},
        {"disabling a gear's ground",
         [](Script& s) {
             s.Do("variable_instance_set", {kC, "'phy_active'", "1"})
                 .Set("j1", "physics_joint_revolute_create", {kC, kA, "300", "100", "0", "0", "0", "0", "0", "0", "0"})
                 .Set("j2", "physics_joint_revolute_create", {kD, kB, "400", "100", "0", "0", "0", "0", "0", "0", "0"})
                 .Set("g", "physics_joint_gear_create", {kA, kB, "$j1", "$j2", "1"})
                 .Do("physics_debug", {"1"})
                 .Do("variable_instance_set", {kC, "'phy_active'", "0"});
         },
         "m_bodyC->IsEnabled() && m_bodyD->IsEnabled()"},
    };
    Script all;
    for (size_t i = 0; i < cases.size(); ++i) {
        all.Try(cases[i].calls, "refusal" + std::to_string(i));
        all.Try([](Script& s) { s.Do("physics_debug", {"0"}); });
    }
    // With the hook silent the same calls change nothing and the game goes on.
    all.Print("rev", "physics_joint_weld_create", {kA, kA, "0", "0", "0", "0", "0", "0"})
        .Print("pulley", "physics_joint_pulley_create", {kA, kB, "0", "0", "1", "0", "0", "0", "0", "0", "0", "0"})
        .Print("prismatic", "physics_joint_prismatic_create", {kA, kB, "150", "100", "1", "0", "20", "5", "1", "1", "1", "1", "0"})
        .Set("toStatic", "physics_joint_revolute_create", {kA, kD, "400", "100", "0", "0", "0", "0", "0", "0", "0"})
        .Set("between", "physics_joint_revolute_create", {kB, kC, "300", "100", "0", "0", "0", "0", "0", "0", "0"})
        .Print("gear", "physics_joint_gear_create", {kA, kB, "$toStatic", "$between", "1"})
        .Set("fromStatic", "physics_joint_revolute_create", {kD, kA, "400", "100", "0", "0", "0", "0", "0", "0", "0"})
        .Print("gearOk", "physics_joint_gear_create", {kA, kB, "$between", "$fromStatic", "1"})
        .Do("variable_instance_set", {kC, "'phy_active'", "0"})
        .Print("groundActive", "variable_instance_get", {kC, "'phy_active'"})
        .Print("refusals", "string", {"'all run'"});
    RunInRoom(all);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_FALSE(result.signalled) << result.output;
    EXPECT_EQ(printed["refusals"], "all run") << result.output;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string& message = printed["refusal" + std::to_string(i)];
        EXPECT_NE(message.find(cases[i].error), std::string::npos) << cases[i].name << ": " << message;
    }
    EXPECT_EQ(printed["rev"], "-1");
    EXPECT_EQ(printed["pulley"], "-1");
    EXPECT_EQ(printed["prismatic"], "-1") << "lower limit above the upper";
    EXPECT_EQ(printed["gear"], "-1") << "the first joint's moving body is static";
    EXPECT_GT(std::atoi(printed["gearOk"].c_str()), 0) << "a static ground body is taken";
    EXPECT_EQ(printed["groundActive"], "1") << "a gear's ground stays enabled with the hook silent";
}

} // namespace
} // namespace physics_builtins_game_test
