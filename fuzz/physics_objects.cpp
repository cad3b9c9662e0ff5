// Physics blocks of object types and the physics fields of a room, from
// bytes. Each input is decoded into up to four object types (every field of
// the physics block as raw words, up to 40 shape points of raw floats) and a
// room (physics flag, gravity, pixel-to-metre scale) holding one instance of
// each at raw positions, scales and angles; the game is built by the test
// writer, started in this process as the program starts it (every instance
// bound), stepped 60 frames and ended. The bytes left over drive physics
// built-ins on the instances with raw numbers (NaN, the infinities, 0, -1,
// 1e30 among them). A crash, a sanitizer report, an escaping exception or a
// library assertion (which ends the process) is a finding.
#include "Files/Physics/Physics.h"
#include "Files/World/Instance.h"
#include "Files/World/Room.h"
#include "fuzz/CallBuiltin.h"
#include "tests/support/Assembler.h"
#include "tests/support/GameWriterAssembly.h"
#include "tests/support/GameWriterRooms.h"
#include "tests/support/SavedGameInProcess.h"
#include "tests/support/SpriteWriter.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <cstring>
#include <vector>

namespace {

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t u8() { if (!n) return 0; --n; return *p++; }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(u8()) << (8 * i);
        return v;
    }
    float f32()
    {
        const uint32_t v = u32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
};

// A number for a built-in: a raw double or one of the values checks miss.
RValue Number(Reader& r)
{
    static const double kSpecial[] = {0, -1, 1, 1e30, -1e30, 0.5, 100, -100};
    const uint8_t k = r.u8();
    if (k < 8) return RValue_Number(kSpecial[k]);
    if (k < 16) return RValue_Number(k & 1 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN());
    return RValue_Number(double(r.f32()));
}

const char* const kCalls[][2] = {
    {"physics_apply_force", "4"}, {"physics_apply_impulse", "4"}, {"physics_apply_local_force", "4"},
    {"physics_apply_torque", "1"}, {"physics_mass_properties", "4"}, {"physics_set_density", "2"},
    {"physics_set_friction", "2"}, {"physics_remove_fixture", "2"}, {"physics_world_gravity", "2"},
    {"physics_test_overlap", "4"}, {"physics_raycast", "5"}, {"physics_joint_revolute_create", "11"},
    {"physics_joint_distance_create", "7"}, {"physics_joint_pulley_create", "12"}, {"physics_joint_friction_create", "7"},
    {"physics_joint_set_value", "3"}, {"physics_world_update_speed", "1"}, {"physics_fixture_bind_ext", "4"},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader r{data, size};
    CGameWriter writer;
    SpriteWriter_Write(writer, {SpriteWriter_SolidBox("spr", 16, 8)});
    AssemblerOptions options = GameWriter_AssemblerOptions();
    const AssembledModule module = Assembler_Assemble(".code nothing\n    exit.i\n", &options);
    if (!module.ok) std::abort();
    const int nothing = GameWriter_AddModule(writer, module, false);
    CWorldWriter world;
    const int objects = 1 + r.u8() % 4;
    for (int i = 0; i < objects; ++i) {
        WriterObject o;
        o.name = "obj" + std::to_string(i);
        o.sprite = 0;
        o.usesPhysics = r.u8() & 1;
        o.sensor = r.u8() & 1;
        o.shapeKind = int32_t(r.u32() % 5) - 1;
        o.density = r.f32();
        o.restitution = r.f32();
        o.collisionGroup = int32_t(r.u32());
        o.linearDamping = r.f32();
        o.angularDamping = r.f32();
        o.friction = r.f32();
        o.awake = r.u8() & 1;
        o.kinematic = r.u8() & 1;
        const int points = r.u8() % 41;
        for (int k = 0; k < points; ++k) {
            const float x = r.f32();
            o.shape.push_back({x, r.f32()});
        }
        // Collision events with the next type (and the last with itself).
        o.events = {{EVENT_COLLIDE, i + 1 < objects ? i + 1 : i, nothing}};
        world.objects.push_back(o);
    }
    WriterRoom room;
    room.name = "r_fuzz";
    room.formatVersion = 6;
    room.physics = r.u8() != 0;
    room.gravityX = r.f32();
    room.gravityY = r.f32();
    room.pixelsToMetres = r.f32();
    for (int i = 0; i < objects; ++i) {
        WriterInstance inst;
        inst.object = i;
        inst.id = 100001 + i;
        inst.x = int32_t(r.u32() % 2048) - 1024;
        inst.y = int32_t(r.u32() % 2048) - 1024;
        inst.scaleX = r.f32();
        inst.scaleY = r.f32();
        inst.angle = r.f32();
        room.instances.push_back(inst);
    }
    world.rooms = {room};
    writer.header.roomOrder = {0};
    writer.header.lastInstanceId = 100100;
    world.WriteTo(writer);
    std::vector<uint8_t> image = writer.Build();

    try {
        if (SavedGame_StartInProcess(image) && Room_Current) {
            std::vector<CInstance*> instances;
            for (CInstance* i = Room_Current->activeFirst; i; i = i->roomNext) instances.push_back(i);
            for (int frame = 0; frame < 60 && Room_Current; ++frame) {
                if (Room_Current->physicsWorld) PhysicsWorld_Update(Room_Current->physicsWorld, 60, false);
                if (r.n && !instances.empty()) {
                    const auto& call = kCalls[r.u8() % (sizeof kCalls / sizeof kCalls[0])];
                    CInstance* self = instances[r.u8() % instances.size()];
                    std::vector<RValue> args;
                    const int argc = std::atoi(call[1]);
                    for (int a = 0; a < argc; ++a) args.push_back(Number(r));
                    Fuzz_CallBuiltin(call[0], argc, args.data(), self);
                }
            }
        }
    } catch (const QVKVLException&) {
    }
    SavedGame_StopInProcess();
    return 0;
}
