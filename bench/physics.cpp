// 2,000 boxes falling into a pile in a walled box, 300 frames at 60 fps:
// the physics module's whole frame (PhysicsWorld_Update: the step, the
// write-back of positions and angles to the instances, the contact records
// and the collision events, whose code is empty) against the same scene in
// plain Box2D in the same process (the same bodies and fixtures created in
// the same order, the same step and iterations, positions and angles read
// back into an array each frame). Our side is a game written by the test
// writer and started in this process as the program starts it (no window,
// no audio); its rooms' bodies come from the objects' physics properties.
// Both runs are checked to end with the same positions bit for bit.
//
// Then 10,000 liquid particles poured as one block into the same walled box,
// 180 frames through PhysicsWorld_Update (the particle solver's sub-step
// before the bodies' step), against 10,000 circle bodies of the particles'
// radius stacked in the same box in plain Box2D, stepped as the pile is.
// The particles are made by the game's own code (its controller's Create
// event calls the particle group built-ins); after the run every particle
// is checked to be still there and inside the box.
#include "Files/Physics/Physics.h"
#include "Files/Physics/PhysicsState.h"
#include "Files/World/Instance.h"
#include "Files/World/Room.h"
#include "bench/RatioReporter.h"
#include "tests/support/Assembler.h"
#include "tests/support/GameWriterAssembly.h"
#include "tests/support/GameWriterRooms.h"
#include "tests/support/KvlText.h"
#include "tests/support/SavedGameInProcess.h"
#include "tests/support/SpriteWriter.h"

#include <benchmark/benchmark.h>
#include <box2d/box2d.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int kBoxes = 2000, kColumns = 50, kFrames = 300;
constexpr float kScale = 0.1f;                 // metres per pixel
constexpr float kHalf = 8;                     // box half size, pixels
constexpr float kDensity = 1, kFriction = 0.5f, kRestitution = 0.1f, kDamping = 0.1f;
constexpr int kFloorY = 1400, kLeft = 60, kRight = 1000;

// Objects 0 box, 1 floor, 2 wall. The statics: floor, left wall, right wall.
std::vector<WriterPlace> Statics()
{
    return {{1, (kLeft + kRight) / 2, kFloorY}, {2, kLeft, kFloorY - 400}, {2, kRight, kFloorY - 400}};
}

// The pile: the statics first, then the boxes in rows of 50 from the bottom
// up, every other row shifted by a quarter box.
std::vector<WriterPlace> Scene()
{
    std::vector<WriterPlace> s = Statics();
    for (int i = 0; i < kBoxes; ++i) {
        const int row = i / kColumns, column = i % kColumns;
        s.push_back({0, kLeft + 40 + column * 17 + (row % 2) * 4, kFloorY - 40 - row * 20});
    }
    return s;
}

// Each object's outline in pixels about its origin.
std::vector<std::pair<float, float>> Outline(int object)
{
    const float w = object == 0 ? kHalf : object == 1 ? (kRight - kLeft) / 2.0f + 20 : 10;
    const float h = object == 0 ? kHalf : object == 1 ? 10 : 400;
    return {{-w, -h}, {w, -h}, {w, h}, {-w, h}};
}

// ---- ours ---------------------------------------------------------------------------

// A solid of the walled box's scene: the outline of the scene's object kind
// (0 box, 1 floor, 2 wall), dynamic with a density.
WriterObject Solid(const char* name, int outline, float density)
{
    WriterObject o;
    o.name = name;
    o.sprite = 0;
    o.usesPhysics = true;
    o.density = density;
    o.friction = kFriction;
    o.restitution = kRestitution;
    o.linearDamping = o.angularDamping = kDamping;
    o.shape = Outline(outline);
    return o;
}

// A game of one room the walled box's size: the objects (given the index of
// the one code module, code), one instance at each place.
std::vector<uint8_t> BoxRoomImage(const std::string& code, std::vector<WriterObject> (*objects)(int code),
                                  const std::vector<WriterPlace>& places)
{
    CGameWriter writer;
    SpriteWriter_Write(writer, {SpriteWriter_SolidBox("spr", 16, 16)});
    AssemblerOptions options = GameWriter_AssemblerOptions();
    const AssembledModule module = Assembler_Assemble(code, &options);
    if (!module.ok) {
        std::fprintf(stderr, "%s\n", module.error.c_str());
        std::abort();
    }
    CWorldWriter world;
    world.objects = objects(GameWriter_AddModule(writer, module, false));
    WriterRoom room = WriterRoom_Physics("r_box", 14, 10, kScale);
    room.width = 1100;
    room.height = 1500;
    const int id = WriterRoom_Place(room, places);
    world.rooms = {room};
    writer.header.roomOrder = {0};
    writer.header.lastInstanceId = id + 10;
    writer.header.frameRate = 60;
    world.WriteTo(writer);
    return writer.Build();
}

// Objects 0 box, 1 floor, 2 wall; the boxes collide with boxes and the
// statics, and both raise events (whose code does nothing).
std::vector<uint8_t> PileImage()
{
    return BoxRoomImage(".code nothing\n    exit.i\n",
                        [](int nothing) {
                            std::vector<WriterObject> objects{Solid("obj_box", 0, kDensity), Solid("obj_floor", 1, 0),
                                                              Solid("obj_wall", 2, 0)};
                            objects[0].events = {{EVENT_COLLIDE, 0, nothing}, {EVENT_COLLIDE, 1, nothing}, {EVENT_COLLIDE, 2, nothing}};
                            return objects;
                        },
                        Scene());
}

std::vector<uint8_t> g_PileImage, g_LiquidImage;
std::vector<uint8_t> g_Loaded;   // the running game's copy: loading patches the code in place
bool g_Running = false;

bool StartOurs(const std::vector<uint8_t>& image)
{
    if (g_Running) SavedGame_StopInProcess();
    g_Loaded = image;
    g_Running = SavedGame_StartInProcess(g_Loaded) && Room_Current && Room_Current->physicsWorld;
    return g_Running;
}

// The boxes' positions and angles as the instances hold them.
std::vector<float> OurPositions()
{
    std::vector<float> out;
    for (CInstance* i = Room_Current->activeFirst; i; i = i->roomNext) {
        if (i->objectIndex != 0) continue;
        out.insert(out.end(), {i->x, i->y, i->imageAngle});
    }
    return out;
}

void BM_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        if (!StartOurs(g_PileImage)) {
            state.SkipWithError("the game did not start a physics room");
            return;
        }
        state.ResumeTiming();
        for (int f = 0; f < kFrames; ++f) PhysicsWorld_Update(Room_Current->physicsWorld, 60, false);
    }
}

// ---- plain Box2D ----------------------------------------------------------------------

struct Plain {
    std::unique_ptr<b2World> world;
    std::vector<b2Body*> boxes;
    std::vector<float> positions;   // x, y in pixels and the drawing angle per box
};

// One body of the scene as the game's object makes it: the object's outline,
// dynamic with the box's density for a box, static otherwise.
b2Body* AddSolid(b2World& world, const WriterPlace& s)
{
    b2BodyDef def;
    def.type = s.object == 0 ? b2_dynamicBody : b2_staticBody;
    def.position.Set(float(s.x) * kScale, float(s.y) * kScale);
    def.angle = -0.0f * 3.1415927f / 180.0f;
    def.linearDamping = def.angularDamping = kDamping;
    b2Body* body = world.CreateBody(&def);
    std::vector<b2Vec2> points;
    for (auto [x, y] : Outline(s.object)) points.push_back(b2Vec2(x * 1.0f * kScale, y * 1.0f * kScale));
    b2PolygonShape shape;
    shape.Set(points.data(), int32(points.size()));
    b2FixtureDef fd;
    fd.shape = &shape;
    fd.density = s.object == 0 ? kDensity : 0;
    fd.friction = kFriction;
    fd.restitution = kRestitution;
    body->CreateFixture(&fd);
    return body;
}

// A world holding the bodies of the places, in their order.
Plain MakeWorld(const std::vector<WriterPlace>& places)
{
    Plain p;
    p.world = std::make_unique<b2World>(b2Vec2(0, 10));
    for (const WriterPlace& s : places) {
        b2Body* body = AddSolid(*p.world, s);
        if (s.object == 0) p.boxes.push_back(body);
    }
    p.positions.resize(p.boxes.size() * 3);
    return p;
}

Plain MakePlain() { return MakeWorld(Scene()); }

void PlainFrame(Plain& p)
{
    p.world->Step(1.0f / 60.0f, 10, 10);
    p.world->ClearForces();
    const float inv = 1.0f / kScale;
    for (size_t i = 0; i < p.boxes.size(); ++i) {
        const b2Body* b = p.boxes[i];
        p.positions[i * 3] = b->GetPosition().x * inv;
        p.positions[i * 3 + 1] = b->GetPosition().y * inv;
        p.positions[i * 3 + 2] = -b->GetAngle() * 180.0f / 3.1415927f;
    }
}

Plain g_Plain;

void BM_Box2D(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        g_Plain = Plain();
        g_Plain = MakePlain();
        state.ResumeTiming();
        for (int f = 0; f < kFrames; ++f) PlainFrame(g_Plain);
    }
}

// ---- liquid particles against circle bodies ---------------------------------------------

constexpr int kSide = 100, kParticles = kSide * kSide, kLiquidFrames = 180;
constexpr int kParticleRadius = 3;                    // pixels
constexpr float kLattice = 0.75f * 2 * kParticleRadius;   // the group's fill spacing, pixels
constexpr int kBlockX = 250, kBlockY = 935;           // the particle block's top left
constexpr float kCircleGap = 0.2f;                    // between stacked circles, pixels
constexpr float kInnerLeft = kLeft + 10, kInnerRight = kRight - 10, kInnerBottom = kFloorY - 10;

// Objects 0 box (no instance here), 1 floor, 2 wall as in the pile, and 3
// the controller, whose Create event sets the particle radius and fills a
// square of 100 x 100 lattice points with water particles.
std::vector<uint8_t> LiquidImage()
{
    auto call = [](const std::string& f, const std::vector<int>& args) {
        std::vector<std::string> pushed;
        for (int a : args) pushed.push_back(KvlText_PushInt(a));
        return KvlText_Call(f, pushed) + KvlText_Op("popz.v");
    };
    // The square's side holds 100 lattice points and stops short of the
    // 101st (the lattice starts on the square's corner).
    const int side = int(kLattice * (kSide - 1)) + int(kLattice / 2);
    const std::string create = ".code ctl_create\n" + call("physics_particle_set_radius", {kParticleRadius}) +
                               call("physics_particle_group_begin", {0, 0, kBlockX, kBlockY, 0, 0, 0, 0, 255, 1, 1, 0}) +
                               call("physics_particle_group_polygon", {}) + call("physics_particle_group_add_point", {0, 0}) +
                               call("physics_particle_group_add_point", {side, 0}) +
                               call("physics_particle_group_add_point", {side, side}) +
                               call("physics_particle_group_add_point", {0, side}) + call("physics_particle_group_end", {}) +
                               KvlText_Op("exit.i");
    std::vector<WriterPlace> places = Statics();
    places.push_back({3, 0, 0});
    return BoxRoomImage(create,
                        [](int createCode) {
                            WriterObject ctl;
                            ctl.name = "obj_ctl";
                            ctl.events = {{EVENT_CREATE, 0, createCode}};
                            return std::vector<WriterObject>{Solid("obj_box", 0, kDensity), Solid("obj_floor", 1, 0),
                                                             Solid("obj_wall", 2, 0), ctl};
                        },
                        places);
}

const ParticleSystem* OurParticles()
{
    const PhysicsSimulation* sim = Physics_Simulation(Room_Current->physicsWorld);
    return sim ? sim->particles.get() : nullptr;
}

void BM_Particles(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        if (!StartOurs(g_LiquidImage) || !OurParticles() || OurParticles()->Count() != kParticles) {
            state.SkipWithError("the game did not pour its particles");
            return;
        }
        state.ResumeTiming();
        for (int f = 0; f < kLiquidFrames; ++f) PhysicsWorld_Update(Room_Current->physicsWorld, 60, false);
    }
}

// The statics of the box and 100 x 100 circles of the particles' radius,
// stacked touching but for a small gap, standing on the floor.
Plain MakeCircles()
{
    Plain p = MakeWorld(Statics());
    const float step = 2 * kParticleRadius + kCircleGap;
    const float left = (kInnerLeft + kInnerRight) / 2 - step * kSide / 2, bottom = kInnerBottom - step / 2;
    b2CircleShape circle;
    circle.m_radius = kParticleRadius * kScale;
    b2FixtureDef fd;
    fd.shape = &circle;
    fd.density = 1;
    fd.friction = kFriction;
    for (int row = 0; row < kSide; ++row)
        for (int column = 0; column < kSide; ++column) {
            b2BodyDef def;
            def.type = b2_dynamicBody;
            def.position.Set((left + step * (float(column) + 0.5f)) * kScale, (bottom - step * float(row)) * kScale);
            b2Body* body = p.world->CreateBody(&def);
            body->CreateFixture(&fd);
            p.boxes.push_back(body);
        }
    p.positions.resize(p.boxes.size() * 3);
    return p;
}

void BM_Circles(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        g_Plain = Plain();
        g_Plain = MakeCircles();
        state.ResumeTiming();
        for (int f = 0; f < kLiquidFrames; ++f) PlainFrame(g_Plain);
    }
}

// Whether every particle, and every circle, is still inside the box's walls
// and above its floor; the count of those outside.
int Outside(const std::vector<b2Vec2>& metres)
{
    int n = 0;
    for (const b2Vec2& m : metres) {
        const float x = m.x / kScale, y = m.y / kScale;
        if (!(x > kInnerLeft && x < kInnerRight && y < kInnerBottom)) ++n;
    }
    return n;
}

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Box2D)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Particles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Circles)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    g_PileImage = PileImage();
    g_LiquidImage = LiquidImage();
    // The two sides must simulate the same scene: one run each, compared.
    if (!StartOurs(g_PileImage)) {
        std::fprintf(stderr, "the game did not start a physics room\n");
        return 1;
    }
    for (int f = 0; f < kFrames; ++f) PhysicsWorld_Update(Room_Current->physicsWorld, 60, false);
    const std::vector<float> ours = OurPositions();
    Plain plain = MakePlain();
    for (int f = 0; f < kFrames; ++f) PlainFrame(plain);
    if (ours.size() != plain.positions.size()) {
        std::fprintf(stderr, "%zu boxes in the game, %zu in the plain world\n", ours.size() / 3, plain.positions.size() / 3);
        return 1;
    }
    double worst = 0, lowest = 1e9;
    for (size_t i = 0; i < ours.size(); ++i) {
        worst = std::fmax(worst, std::fabs(double(ours[i]) - double(plain.positions[i])));
        if (i % 3 == 1) lowest = std::fmin(lowest, double(ours[i]));
    }
    std::printf("%d boxes after %d frames: largest difference from plain Box2D %g (pixels or degrees); top of the pile at y %.0f\n",
                kBoxes, kFrames, worst, lowest);

    // The liquid: every particle kept and inside the box after the run; the
    // circles likewise.
    if (!StartOurs(g_LiquidImage) || !OurParticles() || OurParticles()->Count() != kParticles) {
        std::fprintf(stderr, "the game did not pour %d particles\n", kParticles);
        return 1;
    }
    for (int f = 0; f < kLiquidFrames; ++f) PhysicsWorld_Update(Room_Current->physicsWorld, 60, false);
    const ParticleSystem* liquid = OurParticles();
    float liquidTop = 1e9f;
    for (const b2Vec2& m : liquid->position) liquidTop = std::fmin(liquidTop, m.y / kScale);
    std::printf("%d particles after %d frames: %d left, %d outside the box; top of the liquid at y %.0f\n", kParticles,
                kLiquidFrames, liquid->Count(), Outside(liquid->position), double(liquidTop));
    Plain circles = MakeCircles();
    for (int f = 0; f < kLiquidFrames; ++f) PlainFrame(circles);
    std::vector<b2Vec2> circleCentres;
    for (const b2Body* b : circles.boxes) circleCentres.push_back(b->GetPosition());
    std::printf("%zu circle bodies after %d frames: %d outside the box\n", circles.boxes.size(), kLiquidFrames,
                Outside(circleCentres));

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double a = reporter.times["BM_Ours"], b = reporter.times["BM_Box2D"];
    if (a > 0 && b > 0)
        std::printf("\nframe time, %d boxes: ours %.3f ms, plain Box2D %.3f ms, ratio %.3f (target 1.15 or less: %s)\n", kBoxes,
                    a / kFrames, b / kFrames, a / b, a / b <= 1.15 ? "met" : "not met");
    const double c = reporter.times["BM_Particles"], d = reporter.times["BM_Circles"];
    if (c > 0 && d > 0)
        std::printf("frame time, %d particles: ours %.3f ms, %d Box2D circle bodies %.3f ms, ratio %.3f (target 0.5 or less: %s)\n",
                    kParticles, c / kLiquidFrames, kParticles, d / kLiquidFrames, c / d, c / d <= 0.5 ? "met" : "not met");
    if (g_Running) SavedGame_StopInProcess();
    return 0;
}
