// Physics rooms run by vantor: instances get bodies from their objects'
// physics properties, fall onto a static floor and raise their collision
// events; their positions and angles are checked bit for bit against the
// same scene stepped by plain Box2D in this process, and the contact points
// and normals the events read against that run's contacts.
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"

#include <box2d/box2d.h>
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace physics_game_test {
namespace {

// Pushes the value of a variable formatted with 20 decimals: enough to give
// back the single-precision value of a small angle or a position.
std::string Formatted(const std::string& push)
{
    return KvlText_Call("string_format", {push, KvlText_PushInt(1), KvlText_PushInt(20)});
}
std::string Stringed(const std::string& push) { return KvlText_Call("string", {push}); }
std::string NameOf(const std::string& push) { return KvlText_Call("object_get_name", {push}); }

// show_debug_message(format, values...): each value pushed by its code.
std::string Show(const std::string& format, const std::vector<std::string>& values)
{
    std::vector<std::string> args{KvlText_PushText(format)};
    args.insert(args.end(), values.begin(), values.end());
    return KvlText_Call("show_debug_message", args) + KvlText_Op("popz.v");
}

std::string Var(const std::string& name) { return KvlText_Op("push.v", name); }
std::string Element(const std::string& name, int index)
{
    return KvlText_Op("push.i.e", std::to_string(index)) + KvlText_Op("push.v", "self.$" + name + "$[]");
}

constexpr float kScale = 0.01f;       // metres per pixel
constexpr int kFrames = 300;          // updates before the positions are printed
// The game runs at 600 frames a second (as fast as the device presents):
// the update speeds are ten times those of a game at 60 frames a second,
// which gives the same steps per frame (half, one, 1 2/3, two).
constexpr int kRoomSpeed = 600;

struct Body {
    const char* name;
    int shapeKind;
    std::vector<std::pair<float, float>> points;
    float density, damping;
    int x, y;
    bool collides;   // has a collision event with the floor (and the floor with it)
};

// The scene: the floor first, then the falling bodies; each is one object
// and one instance, made in this order.
const std::vector<Body>& Scene()
{
    static const std::vector<Body> scene = [] {
        std::vector<Body> s;
        s.push_back({"obj_floor", 1, {{-200, -10}, {200, -10}, {200, 10}, {-200, 10}}, 0, 0.1f, 320, 400, true});
        s.push_back({"obj_box", 1, {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}}, 0.5f, 0.1f, 160, 340, true});
        s.push_back({"obj_ball", 0, {{0, 0}, {8, 0}}, 0.5f, 0.1f, 250, 330, true});
        std::vector<std::pair<float, float>> octagon;
        for (int i = 0; i < 8; ++i) {
            const double a = -2 * M_PI * (i + 0.5) / 8;   // clockwise on screen (y down), flat at the bottom
            octagon.push_back({float(12 * std::cos(a)), float(12 * std::sin(a))});
        }
        s.push_back({"obj_oct", 2, octagon, 0.8f, 0.1f, 400, 320, true});
        s.push_back({"obj_free", 1, {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}}, 1.0f, 0.0f, 600, 100, false});
        return s;
    }();
    return scene;
}

// The same scene in plain Box2D: bodies made in the same order with the same
// shapes, stepped as the world's update does for updateSpeed at kRoomSpeed.
struct PlainRun {
    std::vector<b2Vec2> positions;
    std::vector<float> angles;
    // The first contact of each falling body with the floor: its first world
    // point in pixels and the normal as the body sees it.
    std::map<int, std::pair<b2Vec2, b2Vec2>> firstContact;
};

class FirstContacts : public b2ContactListener {
public:
    std::map<int, std::pair<b2Vec2, b2Vec2>>* out;
    void PostSolve(b2Contact* c, const b2ContactImpulse*) override
    {
        const int a = int(c->GetFixtureA()->GetBody()->GetUserData().pointer);
        const int b = int(c->GetFixtureB()->GetBody()->GetUserData().pointer);
        const int body = a == 1 ? b : a;   // user data: index in the scene + 1
        if (out->count(body)) return;
        b2WorldManifold wm;
        c->GetWorldManifold(&wm);
        const b2Vec2 n = body == b ? -wm.normal : wm.normal;
        (*out)[body] = {b2Vec2(wm.points[0].x * (1.0f / kScale), wm.points[0].y * (1.0f / kScale)), n};
    }
};

PlainRun RunPlain(int updateSpeed, float gravity = 10)
{
    b2World world(b2Vec2(0, gravity));
    PlainRun run;
    FirstContacts listener;
    listener.out = &run.firstContact;
    world.SetContactListener(&listener);
    std::vector<b2Body*> bodies;
    int index = 0;
    for (const Body& s : Scene()) {
        b2BodyDef def;
        def.type = s.density > 0 ? b2_dynamicBody : b2_staticBody;
        def.position.Set(float(s.x) * kScale, float(s.y) * kScale);
        def.angle = -0.0f * 3.1415927f / 180.0f;
        def.linearDamping = s.damping;
        def.angularDamping = s.damping;
        def.userData.pointer = uintptr_t(++index);
        b2Body* body = world.CreateBody(&def);
        b2FixtureDef fd;
        fd.density = s.density;
        fd.friction = 0.2f;
        fd.restitution = 0.1f;
        b2PolygonShape polygon;
        b2CircleShape circle;
        if (s.shapeKind == 0) {
            circle.m_radius = s.points[1].first * 1.0f * kScale;
            fd.shape = &circle;
        } else {
            std::vector<b2Vec2> vs;
            for (auto& p : s.points) vs.push_back(b2Vec2(p.first * 1.0f * kScale, p.second * 1.0f * kScale));
            polygon.Set(vs.data(), int32(vs.size()));
            fd.shape = &polygon;
        }
        body->CreateFixture(&fd);
        bodies.push_back(body);
    }
    const float h = 1.0f / float(updateSpeed);
    for (int frame = 0; frame < kFrames; ++frame) {
        for (float r = float(updateSpeed) / float(kRoomSpeed); r > 0; r -= 1) world.Step(r > 1 ? h : r * h, 10, 10);
        world.ClearForces();
    }
    for (b2Body* b : bodies) {
        run.positions.push_back(b2Vec2(b->GetPosition().x * (1.0f / kScale), b->GetPosition().y * (1.0f / kScale)));
        run.angles.push_back(-b->GetAngle() * 180.0f / 3.1415927f);
    }
    return run;
}

class PhysicsGame : public VantorGameTest {};

TEST_F(PhysicsGame, BodiesFallCollideAndMatchPlainBox2D)
{
    // One room per update speed, then one whose creation code sets the
    // world's gravity to 9.8, which the world keeps as given (the room's
    // own gravity is kept as a whole number).
    const std::vector<int> speeds{300, 600, 1000, 1200, 600};
    const std::vector<float> gravities{10, 10, 10, 10, 9.8f};
    CGameWriter writer;
    SpriteWriter_Write(writer, {SpriteWriter_SolidBox("spr", 16, 8)});
    // The world steps by the frame rate in effect: a fixed speed makes it the
    // same in every run.
    Vantor_AddInit(writer, ".code kvl_Script_init\n" + KvlText_SetInt("global.$f$", 0) + KvlText_SetInt("global.$r$", 0) +
                               KvlText_Call("game_set_speed", {KvlText_PushInt(kRoomSpeed), KvlText_PushInt(0)}) +
                               KvlText_Op("popz.v") + KvlText_Op("exit.i"));

    // Create: seen = 0. Step: print the position after kFrames updates.
    // Collision: the first one of each instance prints what it reads.
    const std::string at = "{0} {1} {2} {3}";
    const std::string physicsCode =
        ".code phys_create\n" + KvlText_SetInt("self.$seen$", 0) + KvlText_Op("exit.i") + ".code phys_step\n" +
        KvlText_Unless("global.$f$", "EQ", kFrames, "later") +
        Show("pos " + at, {NameOf(Var("self.$object_index$")), Formatted(Var("self.$x$")), Formatted(Var("self.$y$")),
                           Formatted(Var("self.$image_angle$"))}) +
        "later:\n" + KvlText_Op("exit.i") + ".code phys_collide\n" + KvlText_Unless("self.$seen$", "EQ", 0, "done") +
        KvlText_SetInt("self.$seen$", 1) +
        Show("col {0} {1} {2} {3} {4} {5} {6} {7}",
             {Stringed(Var("global.$r$")), NameOf(Var("self.$object_index$")), NameOf(Var("other.$object_index$")),
              Formatted(Element("phy_col_normal_x", 0)), Formatted(Element("phy_col_normal_y", 0)),
              Stringed(Var("self.$phy_collision_points$")), Formatted(Element("phy_collision_x", 0)),
              Formatted(Element("phy_collision_y", 0))}) +
        "done:\n" + KvlText_Op("exit.i");
    const int phys = Vantor_AddCode(writer, physicsCode, false);
    // The controller: counts updates, then moves to the next room or ends.
    const std::string ctlCode = ".code ctl_step\n" + KvlText_AddOne("global.$f$") +
                                KvlText_Unless("global.$f$", "EQ", kFrames + 1, "running") +
                                KvlText_SetInt("global.$f$", 0) + KvlText_Op("push.v", "global.$r$") +
                                KvlText_Op("push.i.e", std::to_string(speeds.size() - 1)) + KvlText_Op("set.i.v", "EQ") + KvlText_Op("bf", "next") +
                                KvlText_GameEnd(0) + KvlText_Op("exit.i") + "next:\n" + KvlText_AddOne("global.$r$") +
                                KvlText_Call("room_goto_next") + KvlText_Op("popz.v") + "running:\n" + KvlText_Op("exit.i");
    const int ctl = Vantor_AddCode(writer, ctlCode, false);
    std::string roomCode;
    for (size_t i = 0; i < speeds.size(); ++i)
        roomCode += ".code room" + std::to_string(i) + "\n" +
                    KvlText_Call("physics_world_update_speed", {KvlText_PushInt(speeds[i])}) + KvlText_Op("popz.v") +
                    (gravities[i] == 10 ? std::string()
                                        : KvlText_Call("physics_world_gravity", {KvlText_PushInt(0), KvlText_Op("push.d", "9.8") +
                                                                                                         KvlText_Op("conv.d.v")}) +
                                              KvlText_Op("popz.v")) +
                    KvlText_Op("exit.i");
    const int rooms = Vantor_AddCode(writer, roomCode, false);

    CWorldWriter world;
    const std::vector<Body>& scene = Scene();
    for (size_t i = 0; i < scene.size(); ++i) {
        WriterObject o;
        o.name = scene[i].name;
        o.sprite = 0;
        o.usesPhysics = true;
        o.shapeKind = scene[i].shapeKind;
        o.shape = scene[i].points;
        o.density = scene[i].density;
        o.linearDamping = o.angularDamping = scene[i].damping;
        o.events = {{EVENT_CREATE, 0, phys}, {EVENT_STEP, 0, phys + 1}};
        if (scene[i].collides) {
            if (i == 0)
                for (size_t j = 1; j < scene.size(); ++j) {
                    if (scene[j].collides) o.events.push_back({EVENT_COLLIDE, int(j), phys + 2});
                }
            else o.events.push_back({EVENT_COLLIDE, 0, phys + 2});
        }
        world.objects.push_back(o);
    }
    WriterObject controller;
    controller.name = "obj_ctl";
    controller.events = {{EVENT_STEP, 0, ctl}};
    world.objects.push_back(controller);
    for (size_t r = 0; r < speeds.size(); ++r) {
        WriterRoom room;
        room.name = "r" + std::to_string(r);
        room.speed = kRoomSpeed;
        room.formatVersion = 6;
        room.physics = true;
        room.gravityX = 0;
        room.gravityY = 10.5f;   // kept as 10: gravity is whole numbers in the room
        room.pixelsToMetres = kScale;
        room.creationCode = rooms + int(r);
        for (size_t i = 0; i <= scene.size(); ++i) {
            WriterInstance inst;
            inst.object = int32_t(i);
            inst.id = 100001 + int32_t(r * 10 + i);
            if (i < scene.size()) {
                inst.x = scene[i].x;
                inst.y = scene[i].y;
            }
            room.instances.push_back(inst);
        }
        world.rooms.push_back(room);
        writer.header.roomOrder.push_back(int32_t(r));
    }
    writer.header.lastInstanceId = 100100;
    world.WriteTo(writer);

    const VantorRunResult result = runGame(writer);
    ASSERT_EQ(result.exitCode, 0) << result.output;

    // The printed lines in order: per room the positions, and the first
    // collisions of the room.
    std::vector<std::vector<std::string>> pos, col;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("pos ", 0) == 0) {
            std::istringstream in(line.substr(4));
            std::vector<std::string> f(4);
            in >> f[0] >> f[1] >> f[2] >> f[3];
            pos.push_back(f);
        } else if (line.rfind("col ", 0) == 0) {
            col.push_back({line});
        }
    }
    ASSERT_EQ(pos.size(), speeds.size() * scene.size()) << result.output;
    for (size_t r = 0; r < speeds.size(); ++r) {
        const PlainRun plain = RunPlain(speeds[r], gravities[r]);
        for (size_t k = 0; k < scene.size(); ++k) {
            const std::vector<std::string>& f = pos[r * scene.size() + k];
            int object = -1;
            for (size_t i = 0; i < scene.size(); ++i)
                if (f[0] == scene[i].name) object = int(i);
            ASSERT_GE(object, 0);
            ASSERT_LT(size_t(object), scene.size());
            const float x = std::strtof(f[1].c_str(), nullptr), y = std::strtof(f[2].c_str(), nullptr);
            const float angle = std::strtof(f[3].c_str(), nullptr);
            SCOPED_TRACE("update speed " + std::to_string(speeds[r]) + ", gravity " + std::to_string(gravities[r]) + ", " +
                         scene[size_t(object)].name);
            EXPECT_EQ(x, plain.positions[size_t(object)].x);
            EXPECT_EQ(y, plain.positions[size_t(object)].y);
            EXPECT_EQ(angle, plain.angles[size_t(object)]);
        }
        // The falling bodies came to rest on the floor's top (y 390), apart by
        // the polygons' skins (0.01 m, a pixel each at this scale).
        EXPECT_NEAR(plain.positions[1].y, 390 - 2 - 10, 0.1);
        EXPECT_NEAR(plain.positions[2].y, 390 - 1 - 8, 0.1);
    }
    // Free fall without damping: y_n = y0 + g h^2 n(n+1)/2 at one step a frame.
    {
        const PlainRun plain = RunPlain(600);
        const double h = 1.0 / 600, n = kFrames;
        EXPECT_NEAR(plain.positions[4].y, 100 + 10 * h * h * n * (n + 1) / 2 / kScale, 0.05);
    }

    // The first collision of each instance in the room at update speed 600
    // (the second room): the normal points away from the asking instance.
    const PlainRun plain = RunPlain(600);
    int checked = 0;
    for (const auto& c : col) {
        std::istringstream in(c[0].substr(4));
        int room = -1, self = -1, other = -1, points = -1;
        std::string selfName, otherName;
        float nx = 0, ny = 0, px = 0, py = 0;
        in >> room >> selfName >> otherName >> nx >> ny >> points >> px >> py;
        for (size_t i = 0; i < scene.size(); ++i) {
            if (selfName == scene[i].name) self = int(i);
            if (otherName == scene[i].name) other = int(i);
        }
        ASSERT_FALSE(in.fail()) << c[0];
        if (room != 1) continue;
        SCOPED_TRACE(c[0]);
        const int body = self == 0 ? other : self;
        ASSERT_TRUE(plain.firstContact.count(body + 1));
        const auto& [point, normal] = plain.firstContact.at(body + 1);
        const float sign = self == 0 ? -1.0f : 1.0f;
        EXPECT_NEAR(nx, sign * normal.x, 1e-4);
        EXPECT_NEAR(ny, sign * normal.y, 1e-4);
        EXPECT_NEAR(ny, self == 0 ? -1 : 1, 1e-3) << "a body resting on the floor is pushed up";
        EXPECT_NEAR(px, point.x, 1e-3);
        EXPECT_NEAR(py, point.y, 1e-3);
        EXPECT_EQ(points, scene[size_t(body)].shapeKind == 0 ? 1 : 2);
        ++checked;
    }
    EXPECT_EQ(checked, 4) << "the floor's first and one for each of the three bodies\n" << result.output;
}

} // namespace
} // namespace physics_game_test
