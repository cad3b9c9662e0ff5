// A global-space asset system under a scaled, turned and moved layer
// element, run by vantor on lavapipe: its particles are born at the world
// place the element's transform gives and drawn there, not transformed a
// second time; and two depth changes in one step leave a script-made
// system on the dynamic layer of the last depth.
#include "tests/Layers/LayerGameTest.h"
#include "tests/support/ParticleWriter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace particle_space_game_test {
namespace {

constexpr uint32_t kSpaceBlack = 0xFF000000, kSpaceRed = 0xFF0000FF;

std::string SpacePush(const std::string& a)
{
    if (a[0] == '$') return KvlText_Op("push.v", "global.$" + a.substr(1) + "$");
    if (a[0] == '\'') return KvlText_PushText(a.substr(1, a.size() - 2));
    return KvlText_Op("push.d", a) + KvlText_Op("conv.d.v");
}
std::string SpaceCall(const std::string& fn, const std::vector<std::string>& args)
{
    std::vector<std::string> pushes;
    for (const std::string& a : args) pushes.push_back(SpacePush(a));
    return KvlText_Call(fn, pushes);
}
std::string SpaceSet(const std::string& var, const std::string& fn, const std::vector<std::string>& args)
{
    return SpaceCall(fn, args) + KvlText_Op("pop.v.v", "global.$" + var + "$");
}
std::string SpaceDo(const std::string& fn, const std::vector<std::string>& args) { return SpaceCall(fn, args) + KvlText_Op("popz.v"); }

class ParticleSpaceGameTest : public LayerGameTest {};

TEST_F(ParticleSpaceGameTest, GlobalSpaceDrawsAtWorldPlacesAndDepthsMoveOnce)
{
    CGameWriter writer;
    AddStepCounter(writer);
    // The element doubled and turned a quarter, moved to (300, 300); a
    // script-made system moved twice.
    const std::string make = ".code c_make\n" + SpaceSet("e", "layer_particle_get_id", {"'Effects'", "'here'"}) +
                             SpaceDo("layer_particle_xscale", {"$e", "2"}) + SpaceDo("layer_particle_yscale", {"$e", "2"}) +
                             SpaceDo("layer_particle_angle", {"$e", "90"}) + SpaceSet("ps", "part_system_create", {}) +
                             SpaceDo("part_system_depth", {"$ps", "100"}) + SpaceDo("part_system_depth", {"$ps", "200"}) +
                             KvlText_Op("exit.i");
    const std::string ending = ".code c_step\n" + KvlText_CountTo("global.$steps$", 3, "ending") + KvlText_Op("exit.i") + "ending:\n" +
                               SpaceSet("layer", "part_system_get_layer", {"$ps"}) +
                               KvlText_Show("depth", SpaceCall("layer_get_depth", {"$layer"})) + KvlText_GameEnd(0) + KvlText_Op("exit.i");
    const int c = Vantor_AddCode(writer, make + ending, false);
    WriterParticleEmitter red;
    red.name = "red";
    red.shape = 2;
    red.cx = red.cy = 40;
    red.sizeXMin = red.sizeXMax = red.sizeYMin = red.sizeYMax = 0.1f;
    red.colour[0] = red.colour[1] = red.colour[2] = kSpaceRed;
    WriterParticleSystem system;
    system.name = "ps_world";
    system.globalSpace = true;
    system.emitters = {0};
    ParticleWriter_Write(writer, {red}, {system});

    CWorldWriter world;
    WriterObject stepper;
    stepper.name = "o_step";
    stepper.events.push_back({3, 0, c + 1});
    world.objects = {stepper};
    WriterRoom room;
    room.name = "r_space";
    room.creationCode = c;
    WriterInstance i;
    i.object = 0;
    i.id = 100001;
    room.instances = {i};
    WriterLayer effects = WriterLayer_Make("Effects", 2, 3, 0);
    WriterLayerParticles here;
    here.name = "here";
    here.handle = -1;
    here.x = here.y = 300;
    effects.particles = {here};
    room.layers = {ColourLayer(1, 1000, kSpaceBlack), effects, WriterLayers_Instances("Instances", 3, {100001})};
    world.rooms = {room};
    const VantorRunResult r = RunRoom(writer, world);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("depth 200\n"), std::string::npos) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    // (40, 40) doubled is (80, 80); a quarter turn takes it to (80, -80);
    // moved by (300, 300): (380, 220). Drawn at the world place, at its
    // own size.
    struct Probe {
        int x, y;
        uint32_t colour;
        const char* what;
    } probes[] = {
        {380, 220, kSpaceRed, "the world place"},
        {386, 220, kSpaceBlack, "past its own size"},
        {40, 40, kSpaceBlack, "the place in system space"},
        {340, 340, kSpaceBlack, "the place without the turn"},
    };
    for (const Probe& p : probes) EXPECT_EQ(frame.At(p.x, p.y), p.colour) << p.what << " at " << p.x << ", " << p.y;
}

} // namespace
} // namespace particle_space_game_test
