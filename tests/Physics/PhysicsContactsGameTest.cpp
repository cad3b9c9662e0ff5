// The collision events of a physics room run by vantor, one line a event
// with the frame, both objects and the contact's point count, checked as
// rows: three steps a frame give one record of three manifolds; a body
// touching with two fixtures gets two events a frame; a resting pair raises
// its events every frame until the body sleeps; a sensor raises its pair's
// events once, without points; an instance destroyed in its first event
// gets none from the records after it; the records run last stored first (a
// sensor's record, stored as the overlap begins, runs after the solid pairs
// stored in that step); a chain hit from above and from below and a
// 12-point polygon give one record per logical pair. Also the contact point
// and normal of a box resting on the floor, and the category error of the
// 33rd object type with collision events in the world.
#include "tests/Physics/PhysicsScriptText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace contacts_test {

using physics_text::Call, physics_text::Drop, physics_text::Fixed, physics_text::Int, physics_text::Print, physics_text::Show,
    physics_text::Str, physics_text::Text, physics_text::Var;
std::string NameOf(const std::string& scope) { return Call("object_get_name", {Var(scope + ".$object_index$")}); }
std::string Element(const std::string& name, int index)
{
    return KvlText_Op("push.i.e", std::to_string(index)) + KvlText_Op("push.v", "self.$" + name + "$[]");
}

constexpr int kFrames = 150;
constexpr int kCategoryTypes = 27;   // more than the slots left after the room's ten types

enum {
    OBJ_CTL, OBJ_FLOOR, OBJ_A, OBJ_TWIN, OBJ_DOOMED, OBJ_BALL, OBJ_SENSOR, OBJ_RAIL, OBJ_BALLD, OBJ_BALLU, OBJ_POLY,
    OBJ_C0,
};

// One collision event as the game printed it.
struct Event {
    int frame;
    std::string self, other;
    int points;
};

class PhysicsContactsGame : public VantorGameTest {};

TEST_F(PhysicsContactsGame, RecordsRaiseTheirEventsAsTheRowsSay)
{
    CGameWriter writer;
    SpriteWriter_Write(writer, {SpriteWriter_SolidBox("spr", 16, 8)});
    Vantor_AddInit(writer, ".code kvl_Script_init\n" + KvlText_SetInt("global.$f$", 0) +
                               Drop(Call("game_set_speed", {Int(60), Int(0)})) + KvlText_Op("exit.i"));
    const std::string event = Show("E {0} {1} {2} {3}", {Str(Var("global.$f$")), NameOf("self"), NameOf("other"),
                                                          Str(Var("self.$phy_collision_points$"))});
    const std::string events =
        ".code col\n" + event + KvlText_Op("exit.i") +
        // A's events also give the first contact point and normal.
        ".code col_point\n" + event +
        Show("P {0} {1} {2} {3}", {Fixed(Element("phy_collision_x", 0)), Fixed(Element("phy_collision_y", 0)),
                                   Fixed(Element("phy_col_normal_x", 0)), Fixed(Element("phy_col_normal_y", 0))}) +
        KvlText_Op("exit.i") +
        // The doomed box goes in its first event.
        ".code col_doomed\n" + event + Drop(Call("instance_destroy", {})) + KvlText_Op("exit.i") +
        // Twin and doomed boxes: a second box fixture beside the object's own.
        ".code two_fixtures\n" + Call("physics_fixture_create", {}) + KvlText_Op("pop.v.v", "self.$fx$") +
        Drop(Call("physics_fixture_set_box_shape", {Var("self.$fx$"), Int(5), Int(5)})) +
        Drop(Call("physics_fixture_set_density", {Var("self.$fx$"), Int(1)})) +
        Drop(Call("physics_fixture_bind_ext", {Var("self.$fx$"), Int(-1), Int(25), Int(5)})) +
        Drop(Call("physics_fixture_delete", {Var("self.$fx$")})) + KvlText_Op("exit.i") +
        // The controller: counts frames, prints whether A sleeps, ends.
        ".code ctl_step\n" + KvlText_AddOne("global.$f$") +
        Show("S {0} {1}", {Str(Var("global.$f$")), Str(Call("variable_instance_get", {Int(100003), Text("phy_sleeping")}))}) +
        Show("Y {0} {1} {2}", {Str(Var("global.$f$")), Fixed(Call("variable_instance_get", {Int(100009), Text("y")})),
                               Fixed(Call("variable_instance_get", {Int(100010), Text("y")}))}) +
        KvlText_Unless("global.$f$", "EQ", kFrames, "running") + KvlText_GameEnd(0) + "running:\n" + KvlText_Op("exit.i");
    const int col = Vantor_AddCode(writer, events, false);
    const int colPoint = col + 1, colDoomed = col + 2, twoFixtures = col + 3, ctlStep = col + 4;

    // Room code: three steps a frame, the rail's chain (open, left to right,
    // 100 pixels at y 200), the rising ball's push, then one instance of each
    // category type, each in a try block that prints the error.
    std::string room = ".code room_code\n" + Drop(Call("physics_world_update_speed", {Int(180)})) + Call("physics_fixture_create", {}) + KvlText_Op("pop.v.v", "global.$chain$") +
                       Drop(Call("physics_fixture_set_chain_shape", {Var("global.$chain$"), Int(0)}));
    for (int x : {-50, 0, 50}) room += Drop(Call("physics_fixture_add_point", {Var("global.$chain$"), Int(x), Int(0)}));
    room += Drop(Call("physics_fixture_bind", {Var("global.$chain$"), Int(100008)})) +
            Drop(Call("variable_instance_set", {Int(100010), Text("phy_linear_velocity_y"), Int(-300)}));
    for (int k = 0; k < kCategoryTypes; ++k) {
        const std::string n = std::to_string(k);
        room += KvlText_Op("push.i.e", "-1") + KvlText_Op("conv.i.v") + KvlText_Op("push.i", "@caught" + n) +
                KvlText_Op("conv.i.v") + KvlText_Op("call.i", "@@try_hook@@(2)") + KvlText_Op("popz.v") +
                Drop(Call("instance_create_depth", {Int(20 * k), Int(1000), Int(0), Int(OBJ_C0 + k)})) +
                Show("C {0}", {Int(k)}) + KvlText_Op("call.i", "@@try_unhook@@(0)") + KvlText_Op("popz.v") +
                KvlText_Op("b", "done" + n) + "caught" + n + ":\n" + KvlText_Op("pop.v.v", "global.$caught$") +
                KvlText_Op("call.i", "@@try_unhook@@(0)") + KvlText_Op("popz.v") + KvlText_Op("call.i", "@@finish_catch@@(0)") +
                KvlText_Op("popz.v") +
                Show("X {0} {1}", {Int(k), Call("variable_struct_get", {Var("global.$caught$"), Text("message")})}) + "done" + n +
                ":\n";
    }
    room += KvlText_Op("exit.i");
    const int roomCode = Vantor_AddCode(writer, room, false);

    CWorldWriter world;
    auto body = [](const char* name, float density, int kind, std::vector<std::pair<float, float>> shape) {
        WriterObject o;
        o.name = name;
        o.sprite = 0;
        o.usesPhysics = true;
        o.density = density;
        o.shapeKind = kind;
        o.shape = std::move(shape);
        return o;
    };
    const std::vector<std::pair<float, float>> box10 = {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}};
    const std::vector<std::pair<float, float>> ball5 = {{0, 0}, {5, 0}};
    std::vector<std::pair<float, float>> twelve;
    for (int i = 0; i < 12; ++i) {
        const double a = 2 * M_PI * (i + 0.5) / 12;   // y down: rising angles turn clockwise on screen
        twelve.push_back({float(15 * std::cos(a)), float(15 * std::sin(a))});
    }
    WriterObject ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{EVENT_STEP, 0, ctlStep}};
    WriterObject floor = body("obj_floor", 0, 1, {{-400, -10}, {400, -10}, {400, 10}, {-400, 10}});
    floor.events = {{EVENT_COLLIDE, OBJ_A, col}, {EVENT_COLLIDE, OBJ_TWIN, col}, {EVENT_COLLIDE, OBJ_DOOMED, col},
                    {EVENT_COLLIDE, OBJ_BALL, col}, {EVENT_COLLIDE, OBJ_POLY, col}};
    WriterObject a = body("obj_a", 1, 1, box10);
    a.events = {{EVENT_COLLIDE, OBJ_FLOOR, colPoint}};
    WriterObject twin = body("obj_twin", 1, 1, box10);
    twin.events = {{EVENT_CREATE, 0, twoFixtures}, {EVENT_COLLIDE, OBJ_FLOOR, col}};
    WriterObject doomed = body("obj_doomed", 1, 1, box10);
    doomed.events = {{EVENT_CREATE, 0, twoFixtures}, {EVENT_COLLIDE, OBJ_FLOOR, colDoomed}};
    WriterObject ball = body("obj_ball", 1, 0, ball5);
    ball.events = {{EVENT_COLLIDE, OBJ_FLOOR, col}, {EVENT_COLLIDE, OBJ_SENSOR, col}};
    WriterObject sensor = body("obj_sensor", 0, 1, {{-20, -20}, {20, -20}, {20, 20}, {-20, 20}});
    sensor.sensor = true;
    sensor.events = {{EVENT_COLLIDE, OBJ_BALL, col}};
    WriterObject rail;
    rail.name = "obj_rail";
    rail.events = {{EVENT_COLLIDE, OBJ_BALLD, col}, {EVENT_COLLIDE, OBJ_BALLU, col}};
    WriterObject ballD = body("obj_balld", 1, 0, ball5);
    ballD.events = {{EVENT_COLLIDE, OBJ_RAIL, col}};
    WriterObject ballU = body("obj_ballu", 1, 0, ball5);
    ballU.events = {{EVENT_COLLIDE, OBJ_RAIL, col}};
    WriterObject poly = body("obj_poly", 1, 2, twelve);
    poly.events = {{EVENT_COLLIDE, OBJ_FLOOR, col}};
    world.objects = {ctl, floor, a, twin, doomed, ball, sensor, rail, ballD, ballU, poly};
    for (int k = 0; k < kCategoryTypes; ++k) {
        WriterObject c = body("", 0, 1, {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}});
        c.name = "obj_c" + std::to_string(k);
        c.events = {{EVENT_COLLIDE, OBJ_C0 + k, col}};
        world.objects.push_back(c);
    }
    WriterRoom r = WriterRoom_Physics("r_contacts", 6, 10, 0.1f);
    r.width = 900;
    r.speed = 60;
    r.creationCode = roomCode;
    // Instances 100001 .. 100011, one of each object type, in enum order.
    WriterRoom_Place(r, {{OBJ_CTL, 0, 0},
                         {OBJ_FLOOR, 420, 400},
                         {OBJ_A, 100, 370},
                         {OBJ_TWIN, 250, 370},
                         {OBJ_DOOMED, 400, 370},
                         {OBJ_BALL, 550, 200},
                         {OBJ_SENSOR, 550, 250},
                         {OBJ_RAIL, 650, 200},
                         {OBJ_BALLD, 650, 150},
                         {OBJ_BALLU, 680, 260},
                         {OBJ_POLY, 760, 350}});
    Vantor_AddRoom(writer, world, r);
    const VantorRunResult result = runGame(writer);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_FALSE(result.signalled);

    std::vector<Event> events_;
    std::map<int, int> sleeping;
    std::map<int, std::pair<double, double>> fallingYs;
    std::vector<std::vector<double>> points;
    std::set<int> created;
    std::map<int, std::string> refused;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line.substr(std::min<size_t>(2, line.size())));
        if (line.rfind("E ", 0) == 0) {
            Event e{};
            in >> e.frame >> e.self >> e.other >> e.points;
            ASSERT_FALSE(in.fail()) << line;
            events_.push_back(e);
        } else if (line.rfind("P ", 0) == 0) {
            std::vector<double> p(4);
            in >> p[0] >> p[1] >> p[2] >> p[3];
            points.push_back(p);
        } else if (line.rfind("S ", 0) == 0) {
            int f = 0, s = 0;
            in >> f >> s;
            sleeping[f] = s;
        } else if (line.rfind("Y ", 0) == 0) {
            int f = 0;
            double d = 0, u = 0;
            in >> f >> d >> u;
            fallingYs[f] = {d, u};
        } else if (line.rfind("C ", 0) == 0) {
            int k = -1;
            in >> k;
            created.insert(k);
        } else if (line.rfind("X ", 0) == 0) {
            int k = -1;
            in >> k;
            refused[k] = line;
        }
    }
    ASSERT_EQ(sleeping.size(), size_t(kFrames)) << result.output;
    auto perFrame = [&](const std::string& self, const std::string& other) {
        std::map<int, int> count;
        for (const Event& e : events_)
            if (e.self == self && e.other == other) ++count[e.frame];
        return count;
    };

    // A resting box: one event a frame (one record), six points (three
    // manifolds of two) a frame, every frame from the end of its bounces until
    // it sleeps (its last frame may end asleep after one or two steps), none
    // after.
    const std::map<int, int> aEvents = perFrame("obj_a", "obj_floor");
    ASSERT_FALSE(aEvents.empty()) << result.output;
    const int last = aEvents.rbegin()->first;
    int settled = last;
    while (aEvents.count(settled - 1)) --settled;
    EXPECT_LT(settled, aEvents.begin()->first + 15) << "the bounces end soon after landing";
    EXPECT_GT(last - settled, 20) << "resting events until it sleeps";
    for (const auto& [f, n] : aEvents) EXPECT_EQ(n, 1) << "frame " << f;
    EXPECT_EQ(perFrame("obj_floor", "obj_a"), aEvents) << "the floor's event of each record";
    for (const Event& e : events_)
        if (e.self == "obj_a" && e.frame > settled + 2 && e.frame < last) EXPECT_EQ(e.points, 6) << "frame " << e.frame;
    EXPECT_EQ(sleeping.at(kFrames), 1) << "A sleeps at the end";
    EXPECT_EQ(sleeping.at(last), 0) << "A was awake at its last event";
    for (int f = last + 1; f <= kFrames; ++f) EXPECT_EQ(sleeping.at(f), 1) << "no event while awake, frame " << f;
    // Its contact: the first point at a bottom corner (x 90 or 110) on the
    // floor's top (y 390), the normal pointing away from A (down).
    ASSERT_FALSE(points.empty());
    const std::vector<double>& p = points.back();
    EXPECT_NEAR(std::min(std::abs(p[0] - 90), std::abs(p[0] - 110)), 0, 0.05) << p[0];
    EXPECT_NEAR(p[1], 390, 0.15);
    EXPECT_NEAR(p[2], 0, 1e-3);
    EXPECT_NEAR(p[3], 1, 1e-3);

    // Two fixtures on the floor: two records, two events a frame each side.
    const std::map<int, int> twinEvents = perFrame("obj_twin", "obj_floor");
    int twos = 0;
    for (const auto& [f, n] : twinEvents) {
        EXPECT_LE(n, 2) << "frame " << f;
        twos += n == 2;
    }
    EXPECT_GT(twos, 10);
    EXPECT_EQ(perFrame("obj_floor", "obj_twin"), twinEvents);

    // The doomed box lands as the twin does, with two records in its first
    // frame: its first event and the floor's of the same record run; its
    // second record, and every frame after, raise nothing.
    ASSERT_FALSE(twinEvents.empty());
    EXPECT_EQ(twinEvents.begin()->second, 2) << "both fixtures touch in the landing frame";
    const std::map<int, int> doomedEvents = perFrame("obj_doomed", "obj_floor");
    ASSERT_EQ(doomedEvents.size(), 1u);
    EXPECT_EQ(doomedEvents.begin()->first, twinEvents.begin()->first);
    EXPECT_EQ(doomedEvents.begin()->second, 1);
    EXPECT_EQ(perFrame("obj_floor", "obj_doomed"), doomedEvents);

    // The sensor: one event each, no points, in the frame the overlap begins;
    // that frame's solid records (stored before it) ran before it.
    int sensorFrame = -1;
    for (const Event& e : events_)
        if ((e.self == "obj_sensor") != (e.other == "obj_sensor")) {
            EXPECT_EQ(e.points, 0);
            if (sensorFrame < 0) sensorFrame = e.frame;
            EXPECT_EQ(e.frame, sensorFrame) << "sensor events in one frame only";
        }
    EXPECT_EQ(perFrame("obj_ball", "obj_sensor").size(), 1u);
    EXPECT_EQ(perFrame("obj_sensor", "obj_ball").size(), 1u);
    bool solidBefore = false, sensorSeen = false;
    for (const Event& e : events_) {
        if (e.frame != sensorFrame) continue;
        const bool isSensor = e.self == "obj_sensor" || e.other == "obj_sensor";
        if (isSensor) sensorSeen = true;
        else {
            EXPECT_FALSE(sensorSeen) << "a solid record ran after the sensor's: " << e.self << " " << e.other;
            solidBefore = true;
        }
    }
    EXPECT_TRUE(solidBefore) << "the sensor's frame had solid records too";

    // The chain: the falling ball lands on it, the rising one strikes it from
    // below and falls back; one record a frame for each ball.
    for (const char* b : {"obj_balld", "obj_ballu"}) {
        const std::map<int, int> hits = perFrame(b, "obj_rail");
        EXPECT_FALSE(hits.empty()) << b;
        for (const auto& [f, n] : hits) EXPECT_EQ(n, 1) << b << " frame " << f;
        EXPECT_EQ(perFrame("obj_rail", b), hits);
    }
    double lowestAbove = 0, highestBelow = 1e9;
    for (const auto& [f, ys] : fallingYs) {
        lowestAbove = std::max(lowestAbove, ys.first);
        highestBelow = std::min(highestBelow, ys.second);
    }
    EXPECT_LT(lowestAbove, 200 - 4) << "the ball from above stays on the chain";
    EXPECT_GT(highestBelow, 200 + 4) << "the ball from below stays under it";
    EXPECT_NEAR(fallingYs.at(kFrames).first, 195, 0.5) << "resting on it";

    // The 12-point polygon (a fan of two pieces) on the floor: one record.
    const std::map<int, int> polyEvents = perFrame("obj_poly", "obj_floor");
    EXPECT_FALSE(polyEvents.empty());
    for (const auto& [f, n] : polyEvents) EXPECT_EQ(n, 1) << "frame " << f;

    // Categories: the room's ten types and the first 22 more take the 32
    // slots; the 33rd type's instance raises the error naming it.
    for (int k = 0; k < 22; ++k) EXPECT_TRUE(created.count(k)) << "obj_c" << k << "\n" << result.output;
    ASSERT_TRUE(refused.count(22)) << result.output;
    EXPECT_NE(refused[22].find("Unable to assign a collision category for object obj_c22."), std::string::npos) << refused[22];
    EXPECT_NE(result.output.find("Consider using parenting to reduce collision overheads where possible."), std::string::npos);
}

} // namespace contacts_test

namespace contacts_test {

// Two rows of 60 boxes resting on a floor, the upper row on the lower: 120
// touching pairs in each of three steps a frame, more records than the
// first sizes of the frame's table of records hold. While the boxes are
// awake every pair raises its two events once a frame, none twice and none
// lost.
TEST_F(PhysicsContactsGame, ManyRestingPairsRaiseTheirEventsOnceAFrame)
{
    constexpr int kColumns = 60, kLastFrame = 8;
    CGameWriter writer;
    SpriteWriter_Write(writer, {SpriteWriter_SolidBox("spr", 16, 8)});
    Vantor_AddInit(writer, ".code kvl_Script_init\n" + KvlText_SetInt("global.$f$", 0) +
                               Drop(Call("game_set_speed", {Int(60), Int(0)})) + KvlText_Op("exit.i"));
    const int col = Vantor_AddCode(
        writer, ".code col\n" + Show("E {0} {1} {2}", {Str(Var("global.$f$")), Str(Var("self.$id$")), Str(Var("other.$id$"))}) +
                    KvlText_Op("exit.i"),
        false);
    const int ctlStep = Vantor_AddCode(writer, ".code ctl_step\n" + KvlText_AddOne("global.$f$") +
                                                   KvlText_Unless("global.$f$", "EQ", kLastFrame, "running") +
                                                   KvlText_GameEnd(0) + "running:\n" + KvlText_Op("exit.i"),
                                       false);
    CWorldWriter world;
    WriterObject ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{EVENT_STEP, 0, ctlStep}};
    WriterObject floor;
    floor.name = "obj_floor";
    floor.sprite = 0;
    floor.usesPhysics = true;
    floor.density = 0;
    floor.shape = {{-400, -10}, {400, -10}, {400, 10}, {-400, 10}};
    floor.events = {{EVENT_COLLIDE, 2, col}};
    WriterObject box = floor;
    box.name = "obj_box";
    box.density = 1;
    box.shape = {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}};
    box.events = {{EVENT_COLLIDE, 1, col}, {EVENT_COLLIDE, 2, col}};
    world.objects = {ctl, floor, box};
    WriterRoom r = WriterRoom_Physics("r_rows", 6, 10, 0.1f);
    // Three steps a frame: each pair's record is found again twice a frame.
    r.creationCode = Vantor_AddCode(writer, ".code rows_code\n" + Drop(Call("physics_world_update_speed", {Int(180)})) + KvlText_Op("exit.i"), false);
    r.width = 900;
    r.speed = 60;
    // 100001 the controller, 100002 the floor; lower row 100003.., upper
    // row 100003 + 60.., 12 pixels apart.
    std::vector<WriterPlace> places = {{0, 0, 0}, {1, 420, 400}};
    for (int row = 0; row < 2; ++row)
        for (int i = 0; i < kColumns; ++i) places.push_back({2, 20 + 12 * i, 385 - 10 * row});
    WriterRoom_Place(r, places);
    Vantor_AddRoom(writer, world, r);
    const VantorRunResult result = runGame(writer);
    ASSERT_EQ(result.exitCode, 0) << result.output;

    // Events by frame: (self, other) -> times.
    std::map<int, std::map<std::pair<int, int>, int>> frames;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("E ", 0) != 0) continue;
        // Ids print as "ref instance <id>".
        for (size_t at; (at = line.find("ref instance ")) != std::string::npos;) line.erase(at, 13);
        std::istringstream in(line.substr(2));
        int frame = 0, self = 0, other = 0;
        in >> frame >> self >> other;
        ASSERT_FALSE(in.fail()) << line;
        ++frames[frame][{self, other}];
    }
    std::map<std::pair<int, int>, int> want;
    for (int i = 0; i < kColumns; ++i) {
        const int lower = 100003 + i, upper = lower + kColumns;
        for (auto [a, b] : {std::pair{lower, 100002}, {upper, lower}}) {
            want[{a, b}] = 1;
            want[{b, a}] = 1;
        }
    }
    for (int frame : {2, 4, kLastFrame - 1}) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(frames[frame], want) << "every pair's two events once, no other";
    }
}

} // namespace contacts_test

namespace contacts_test {

// A box resting on a floor removes the floor's fixture in its collision
// event: the contact variables read after the removal give the count, point
// and normal they gave before it, for the whole event.
TEST_F(PhysicsContactsGame, FixtureRemovedInItsEventLeavesTheContactReadable)
{
    CGameWriter writer;
    SpriteWriter_Write(writer, {SpriteWriter_SolidBox("spr", 16, 8)});
    Vantor_AddInit(writer, ".code kvl_Script_init\n" + KvlText_SetInt("global.$f$", 0) + KvlText_Op("exit.i"));
    const auto line = [&](const char* tag) {
        return Show(std::string(tag) + " {0} {1} {2} {3} {4}",
                    {Str(Var("global.$f$")), Str(Var("self.$phy_collision_points$")), Fixed(Element("phy_collision_y", 0)),
                     Fixed(Element("phy_col_normal_x", 0)), Fixed(Element("phy_col_normal_y", 0))});
    };
    const int col = Vantor_AddCode(writer,
                                   ".code col\n" + line("B") + Drop(Call("physics_remove_fixture", {Var("other.$id$"), Int(0)})) +
                                       line("A") + KvlText_Op("exit.i"),
                                   false);
    const int ctlStep = Vantor_AddCode(writer, ".code ctl_step\n" + KvlText_AddOne("global.$f$") +
                                                   KvlText_Unless("global.$f$", "EQ", 5, "running") + KvlText_GameEnd(0) +
                                                   "running:\n" + KvlText_Op("exit.i"),
                                       false);
    CWorldWriter world;
    WriterObject ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{EVENT_STEP, 0, ctlStep}};
    WriterObject floor;
    floor.name = "obj_floor";
    floor.sprite = 0;
    floor.usesPhysics = true;
    floor.density = 0;
    floor.shape = {{-400, -10}, {400, -10}, {400, 10}, {-400, 10}};
    WriterObject box = floor;
    box.name = "obj_box";
    box.density = 1;
    box.shape = {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}};
    box.events = {{EVENT_COLLIDE, 1, col}};
    world.objects = {ctl, floor, box};
    WriterRoom r = WriterRoom_Physics("r_strip", 6, 10, 0.1f);
    r.width = 900;
    r.speed = 60;
    WriterRoom_Place(r, {{0, 0, 0}, {1, 420, 400}, {2, 420, 385}});
    Vantor_AddRoom(writer, world, r);
    const VantorRunResult result = runGame(writer);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_FALSE(result.signalled) << result.output;

    std::vector<std::string> before, after;
    std::istringstream lines(result.output);
    for (std::string l; std::getline(lines, l);) {
        if (l.rfind("B ", 0) == 0) before.push_back(l.substr(2));
        if (l.rfind("A ", 0) == 0) after.push_back(l.substr(2));
    }
    ASSERT_EQ(before.size(), 1u) << "one event: the floor has no fixture after it\n" << result.output;
    ASSERT_EQ(after.size(), 1u) << result.output;
    EXPECT_EQ(after[0], before[0]);
    std::istringstream in(before[0]);
    int frame = 0, points = 0;
    double y = 0, nx = 0, ny = 0;
    in >> frame >> points >> y >> nx >> ny;
    ASSERT_FALSE(in.fail()) << before[0];
    EXPECT_GT(points, 0);
    EXPECT_NEAR(y, 390, 1.5) << "the floor's top";
    EXPECT_NEAR(nx, 0, 1e-3);
    EXPECT_NEAR(std::fabs(ny), 1, 1e-3);
}

} // namespace contacts_test
