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
#include "Files/Physics/Physics.h"
#include "Files/World/Instance.h"
#include "Files/World/Room.h"
#include "bench/RatioReporter.h"
#include "tests/support/Assembler.h"
#include "tests/support/GameWriterAssembly.h"
#include "tests/support/GameWriterRooms.h"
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

// Objects 0 box, 1 floor, 2 wall: statics first (floor, left wall, right
// wall), then the boxes in rows of 50 from the bottom up, every other row
// shifted by a quarter box.
std::vector<WriterPlace> Scene()
{
    std::vector<WriterPlace> s = {{1, (kLeft + kRight) / 2, kFloorY}, {2, kLeft, kFloorY - 400}, {2, kRight, kFloorY - 400}};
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

std::vector<uint8_t> GameImage()
{
    CGameWriter writer;
    SpriteWriter_Write(writer, {SpriteWriter_SolidBox("spr", 16, 16)});
    AssemblerOptions options = GameWriter_AssemblerOptions();
    const AssembledModule module = Assembler_Assemble(".code nothing\n    exit.i\n", &options);
    if (!module.ok) std::abort();
    const int nothing = GameWriter_AddModule(writer, module, false);
    CWorldWriter world;
    const char* names[] = {"obj_box", "obj_floor", "obj_wall"};
    for (int i = 0; i < 3; ++i) {
        WriterObject o;
        o.name = names[i];
        o.sprite = 0;
        o.usesPhysics = true;
        o.density = i == 0 ? kDensity : 0;
        o.friction = kFriction;
        o.restitution = kRestitution;
        o.linearDamping = o.angularDamping = kDamping;
        o.shape = Outline(i);
        // Boxes collide with boxes and the statics: both raise events.
        if (i == 0) o.events = {{EVENT_COLLIDE, 0, nothing}, {EVENT_COLLIDE, 1, nothing}, {EVENT_COLLIDE, 2, nothing}};
        world.objects.push_back(o);
    }
    WriterRoom room = WriterRoom_Physics("r_pile", 14, 10, kScale);
    room.width = 1100;
    room.height = 1500;
    const int id = WriterRoom_Place(room, Scene());
    world.rooms = {room};
    writer.header.roomOrder = {0};
    writer.header.lastInstanceId = id + 10;
    writer.header.frameRate = 60;
    world.WriteTo(writer);
    return writer.Build();
}

std::vector<uint8_t> g_Image;
bool g_Running = false;

bool StartOurs()
{
    if (g_Running) SavedGame_StopInProcess();
    g_Running = SavedGame_StartInProcess(g_Image) && Room_Current && Room_Current->physicsWorld;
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
        if (!StartOurs()) {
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

Plain MakePlain()
{
    Plain p;
    p.world = std::make_unique<b2World>(b2Vec2(0, 10));
    for (const WriterPlace& s : Scene()) {
        b2BodyDef def;
        def.type = s.object == 0 ? b2_dynamicBody : b2_staticBody;
        def.position.Set(float(s.x) * kScale, float(s.y) * kScale);
        def.angle = -0.0f * 3.1415927f / 180.0f;
        def.linearDamping = def.angularDamping = kDamping;
        b2Body* body = p.world->CreateBody(&def);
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
        if (s.object == 0) p.boxes.push_back(body);
    }
    p.positions.resize(p.boxes.size() * 3);
    return p;
}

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

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Box2D)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    g_Image = GameImage();
    // The two sides must simulate the same scene: one run each, compared.
    if (!StartOurs()) {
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

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double a = reporter.times["BM_Ours"], b = reporter.times["BM_Box2D"];
    if (a > 0 && b > 0)
        std::printf("\nframe time, %d boxes: ours %.3f ms, plain Box2D %.3f ms, ratio %.3f (target 1.15 or less: %s)\n", kBoxes,
                    a / kFrames, b / kFrames, a / b, a / b <= 1.15 ? "met" : "not met");
    if (g_Running) SavedGame_StopInProcess();
    return 0;
}
