// A physics game started and ended in this process again and again, as the
// program's restart loop runs one pass after another (no game end: the
// shutdown alone releases what the rooms hold): the heap in use stays where
// the first passes left it. A room's world (its bodies, joints, contacts
// and particles) is released by the module's shutdown, which comes before
// the rooms are freed.
#include "Files/Physics/Physics.h"
#include "Files/World/Room.h"
#include "tests/support/Assembler.h"
#include "tests/support/GameWriterAssembly.h"
#include "tests/support/GameWriterRooms.h"
#include "tests/support/KvlText.h"
#include "tests/support/SavedGameInProcess.h"
#include "tests/support/SpriteWriter.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator figure (its header is not installed with gcc).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace physics_shutdown_test {
namespace {

size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Two physics rooms (the first is running); each box of the first joins the
// next by a distance joint and the room's code pours a block of particles.
std::vector<uint8_t> Image()
{
    CGameWriter writer;
    SpriteWriter_Write(writer, {SpriteWriter_SolidBox("spr", 16, 16)});
    AssemblerOptions options = GameWriter_AssemblerOptions();
    auto call = [](const std::string& f, const std::vector<int>& args) {
        std::vector<std::string> pushed;
        for (int a : args) pushed.push_back(KvlText_PushInt(a));
        return KvlText_Call(f, pushed) + KvlText_Op("popz.v");
    };
    std::string code = ".code room_code\n";
    for (int id = 100001; id < 100004; ++id) code += call("physics_joint_distance_create", {id, id + 1, 0, 0, 0, 0, 0});
    code += call("physics_particle_group_begin", {0, 0, 100, 100, 0, 0, 0, 0, 255, 1, 1, 0}) +
            call("physics_particle_group_box", {40, 40}) + call("physics_particle_group_end", {}) + KvlText_Op("exit.i");
    const AssembledModule module = Assembler_Assemble(code, &options);
    EXPECT_TRUE(module.ok) << module.error;
    const int roomCode = GameWriter_AddModule(writer, module, false);
    CWorldWriter world;
    WriterObject box;
    box.name = "obj_box";
    box.sprite = 0;
    box.usesPhysics = true;
    box.density = 1;
    box.shape = {{-8, -8}, {8, -8}, {8, 8}, {-8, 8}};
    world.objects = {box};
    for (int r = 0; r < 2; ++r) {
        WriterRoom room = WriterRoom_Physics("r_world" + std::to_string(r), 14, 10, 0.1f);
        if (r == 0) room.creationCode = roomCode;
        WriterRoom_Place(room, {{0, 100, 100}, {0, 130, 100}, {0, 160, 100}, {0, 190, 100}}, 100001 + 10 * r);
        world.rooms.push_back(room);
        writer.header.roomOrder.push_back(r);
    }
    writer.header.lastInstanceId = 100100;
    writer.header.frameRate = 60;
    world.WriteTo(writer);
    return writer.Build();
}

TEST(PhysicsShutdown, PassAfterPassLeavesNoWorldBehind)
{
    const std::vector<uint8_t> built = Image();
    std::vector<uint8_t> image;
    auto pass = [&] {
        image = built;   // loading patches the code in place
        const bool started = SavedGame_StartInProcess(image);
        EXPECT_TRUE(started);
        if (started) {
            EXPECT_TRUE(Room_Current && Room_Current->physicsWorld && Room_Current->physicsWorld->simulation);
            for (int f = 0; f < 5 && Room_Current && Room_Current->physicsWorld; ++f)
                PhysicsWorld_Update(Room_Current->physicsWorld, 60, false);
        }
        SavedGame_StopInProcess();
    };
    // The first passes settle what lives for the process (tables, pools).
    for (int i = 0; i < 3; ++i) pass();
    const size_t before = HeapInUse();
    constexpr int kPasses = 6;
    for (int i = 0; i < kPasses; ++i) pass();
    const size_t after = HeapInUse();
    // A world left behind holds at least Box2D's 100 KB stack per pass.
    EXPECT_LT(after, before + 64 * 1024) << "grew by " << (after - before) / kPasses << " bytes a pass";
}

} // namespace
} // namespace physics_shutdown_test
