// A persistent particle system carried to the next room, run by vantor on
// lavapipe: made by the first room's creation code on its layer "Effects",
// it is placed at the next room start on that room's layer "effects" (the
// names compared ignoring case), keeps its particles, and is drawn there;
// a system put on a layer of the next room from the first stays undrawn.
#include "tests/Layers/LayerGameTest.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace particle_room_change_game_test {
namespace {

constexpr uint32_t kDark = 0xFF000000, kRedPixel = 0xFF0000FF;

// KVL text of built-in calls: arguments are numbers, 'text' or $global.
std::string Push(const std::string& a)
{
    if (a[0] == '$') return KvlText_Op("push.v", "global.$" + a.substr(1) + "$");
    if (a[0] == '\'') return KvlText_PushText(a.substr(1, a.size() - 2));
    return KvlText_Op("push.d", a) + KvlText_Op("conv.d.v");
}
std::string Call(const std::string& fn, const std::vector<std::string>& args)
{
    std::vector<std::string> pushes;
    for (const std::string& a : args) pushes.push_back(Push(a));
    return KvlText_Call(fn, pushes);
}
std::string Do(const std::string& fn, const std::vector<std::string>& args) { return Call(fn, args) + KvlText_Op("popz.v"); }
std::string Set(const std::string& var, const std::string& fn, const std::vector<std::string>& args)
{
    return Call(fn, args) + KvlText_Op("pop.v.v", "global.$" + var + "$");
}

class ParticleRoomChangeGameTest : public LayerGameTest {};

TEST_F(ParticleRoomChangeGameTest, APersistentSystemMovesToTheNextRoomsLayerOfItsName)
{
    CGameWriter writer;
    AddStepCounter(writer);
    const std::string make = ".code c_make\n" + Set("ps", "part_system_create_layer", {"'Effects'", "1"}) + Set("t", "part_type_create", {}) +
                             Do("part_type_shape", {"$t", "2"}) + Do("part_type_size", {"$t", "0.2", "0.2", "0", "0"}) +
                             Do("part_type_life", {"$t", "1000", "1000"}) +
                             Do("part_particles_create_colour", {"$ps", "40", "40", "$t", "255", "1"}) +
                             KvlText_Show("madeon", Call("part_system_get_layer", {"$ps"})) +
                             // A second system put on a layer of the next room: on no layer, undrawn.
                             Set("ps2", "part_system_create", {}) +
                             Do("part_particles_create_colour", {"$ps2", "100", "40", "$t", "65280", "1"}) +
                             Do("layer_set_target_room", {"1"}) + Set("there", "layer_get_id", {"'effects'"}) +
                             Do("part_system_layer", {"$ps2", "$there"}) + Do("layer_reset_target_room", {}) +
                             KvlText_Show("elsewhere", Call("part_system_get_layer", {"$ps2"})) + KvlText_Op("exit.i");
    // Step 2 goes to the next room; step 4 reports the system's layer and ends.
    const std::string go = ".code c_go\n" + KvlText_CountTo("global.$steps$", 2, "going") + KvlText_Op("exit.i") + "going:\n" +
                           Do("room_goto_next", {}) + KvlText_Op("exit.i");
    const std::string end = ".code c_end\n" + KvlText_CountTo("global.$steps$", 4, "ending") + KvlText_Op("exit.i") + "ending:\n" +
                            KvlText_Show("nowon", Call("part_system_get_layer", {"$ps"})) +
                            KvlText_Show("count", Call("part_particles_count", {"$ps"})) + KvlText_GameEnd(0) + KvlText_Op("exit.i");
    const int c = Vantor_AddCode(writer, make + go + end, false);

    CWorldWriter world;
    WriterObject goer, ender;
    goer.name = "o_go";
    goer.events.push_back({3, 0, c + 1});
    ender.name = "o_end";
    ender.events.push_back({3, 0, c + 2});
    world.objects = {goer, ender};
    WriterRoom first, second;
    first.name = "r_first";
    first.creationCode = c;
    WriterInstance a;
    a.object = 0;
    a.id = 100001;
    first.instances = {a};
    first.layers = {ColourLayer(1, 1000, kDark), WriterLayer_Make("Effects", 2, 3, 10), WriterLayers_Instances("Instances", 3, {100001})};
    second.name = "r_second";
    WriterInstance b;
    b.object = 1;
    b.id = 100002;
    second.instances = {b};
    second.layers = {ColourLayer(11, 1000, kDark), WriterLayer_Make("effects", 12, 3, 500),
                     WriterLayers_Instances("Instances", 13, {100002})};
    world.rooms = {first, second};
    writer.header.roomOrder = {0, 1};
    writer.header.lastInstanceId = 100100;
    world.WriteTo(writer);
    const std::string frames = dir + "/frames";
    ASSERT_EQ(std::system(("rm -rf '" + frames + "' && mkdir '" + frames + "'").c_str()), 0);
    const VantorRunResult r =
        run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", frames}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("madeon 2\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("nowon 12\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("count 1\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("elsewhere -1\n"), std::string::npos) << r.output;
    // The first room's frame: the system on its layer drawn, the other not.
    ASSERT_TRUE(ReadFrame(0)) << r.output;
    EXPECT_EQ(frame.At(40, 40), kRedPixel);
    EXPECT_EQ(frame.At(100, 40), kDark) << "a system put on a layer of another room is drawn nowhere";
    // The last frame drawn is the second room's: the particle is still there.
    ASSERT_TRUE(ReadFrame(2)) << r.output;
    EXPECT_EQ(frame.At(40, 40), kRedPixel);
    EXPECT_EQ(frame.At(60, 40), kDark);
}

} // namespace
} // namespace particle_room_change_game_test
