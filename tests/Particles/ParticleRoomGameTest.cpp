// Particle systems of the game file on room layers, stepped by the frame
// loop and drawn by the layer walk, run by vantor on lavapipe: a PSYS asset
// of two PSEM emitters streaming at one point (its last emitter takes slot 0
// and is drawn first, under the other), placed twice on an asset layer, the
// second element moved by its offset.
#include "tests/Layers/LayerGameTest.h"
#include "tests/support/ParticleWriter.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kBlack = 0xFF000000, kRed = 0xFF0000FF;

class ParticleRoomGameTest : public LayerGameTest {};

TEST_F(ParticleRoomGameTest, AssetSystemsOnALayerAreSteppedAndDrawn)
{
    CGameWriter writer;
    AddStepCounter(writer);
    const int c = Vantor_AddCode(writer, StepThenEnd(3), false);
    // Squares of 6.4 pixels that stand still at (40, 40) and live long.
    WriterParticleEmitter red;
    red.name = "red";
    red.shape = 2;
    red.cx = red.cy = 40;
    red.sizeXMin = red.sizeXMax = red.sizeYMin = red.sizeYMax = 0.1f;
    red.colour[0] = red.colour[1] = red.colour[2] = kRed;
    WriterParticleEmitter green = red;
    green.name = "green";
    green.colour[0] = green.colour[1] = green.colour[2] = 0xFF00FF00;
    WriterParticleSystem system;
    system.name = "ps_two";
    system.emitters = {0, 1};
    ParticleWriter_Write(writer, {red, green}, {system});

    CWorldWriter world;
    WriterObject stepper;
    stepper.name = "o_step";
    stepper.events.push_back({3, 0, c});
    world.objects = {stepper};
    WriterRoom room;
    room.name = "r_particles";
    WriterInstance i;
    i.object = 0;
    i.id = 100001;
    room.instances = {i};
    WriterLayer effects = WriterLayer_Make("Effects", 2, 3, 0);
    WriterLayerParticles here, moved;
    here.name = "here";
    here.handle = -1;
    moved.name = "moved";
    moved.handle = -1;
    moved.x = 200;
    effects.particles = {here, moved};
    room.layers = {ColourLayer(1, 1000, kBlack), effects, WriterLayers_Instances("Instances", 3, {100001})};
    world.rooms = {room};
    const VantorRunResult r = RunRoom(writer, world);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadFrame(2)) << r.output;
    struct Probe {
        int x, y;
        uint32_t colour;
        const char* what;
    } probes[] = {
        {40, 40, kRed, "the asset's first emitter, drawn last, on top"},
        {38, 42, kRed, "inside its square"},
        {240, 40, kRed, "the second element, moved by its offset"},
        {46, 40, kBlack, "right of the square"},
        {140, 40, kBlack, "between the elements"},
        {10, 10, kBlack, "the background"},
    };
    for (const Probe& p : probes) EXPECT_EQ(frame.At(p.x, p.y), p.colour) << p.what << " at " << p.x << ", " << p.y;
}

} // namespace
