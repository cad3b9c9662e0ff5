// Particle systems of the game file on room layers, stepped by the frame
// loop and drawn by the layer walk, run by vantor on lavapipe: a PSYS asset
// whose two PSEM emitters stream at one point (the later takes the lower
// slot and is drawn first, under the other), placed twice on an asset
// layer, the second element moved by its offset; a third emitter's star
// drawn from the game file's embedded image whose name holds
// "pt_shape_star".
#include "tests/Layers/LayerGameTest.h"
#include "tests/support/ParticleWriter.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/TextureImageWriter.h"

#include <gtest/gtest.h>

namespace particle_room_game_test {
namespace {

constexpr uint32_t kBlack = 0xFF000000, kRed = 0xFF0000FF, kGreen = 0xFF00FF00;

// Texture page 0, opaque green all over, and an embedded image named with
// "pt_shape_star" whose entry is the texture-page entry of TPAG showing all
// of it.
void EmbeddedGreenStar(CGameWriter& w)
{
    std::vector<uint32_t> green(64 * 64, kGreen);
    WriterTexturePage page;
    page.image = TextureImage_WriteRawPixels(64, 64, green.data());
    page.width = page.height = 64;
    WriterPageEntry entry;
    entry.width = entry.height = entry.cropWidth = entry.cropHeight = entry.fullWidth = entry.fullHeight = 64;
    SpriteWriter_WritePages(w, {entry}, {page});
    // EMBI version 1: one entry, its name and its entry's place in TPAG.
    std::vector<uint8_t> embi(16, 0);
    embi[0] = 1;
    embi[4] = 1;
    w.SetChunkWithFixes("EMBI", embi,
                        {{8, true, "particles_pt_shape_star_hd", 0}, {12, false, "", uint32_t(SpriteWriter_TpagEntryAt(1, 0)), "TPAG"}});
}

class ParticleRoomGameTest : public LayerGameTest {};

TEST_F(ParticleRoomGameTest, AssetSystemsOnALayerAreSteppedAndDrawn)
{
    CGameWriter writer;
    AddStepCounter(writer);
    const int c = Vantor_AddCode(writer, StepThenEnd(6), false);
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
    // A white star of 16 x 16 pixels at (100, 40).
    WriterParticleEmitter star = red;
    star.name = "star";
    star.shape = 4;
    star.cx = 100;
    star.sizeXMin = star.sizeXMax = star.sizeYMin = star.sizeYMax = 0.25f;
    star.colour[0] = star.colour[1] = star.colour[2] = 0xFFFFFFFF;
    WriterParticleSystem system;
    system.name = "ps_two";
    system.emitters = {2, 0, 1};
    ParticleWriter_Write(writer, {red, green, star}, {system});
    EmbeddedGreenStar(writer);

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
    ASSERT_TRUE(ReadFrame(5)) << r.output;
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
        // The runtime's own star is partly transparent at its centre and
        // clear in its corners.
        {100, 40, kGreen, "the embedded star's centre"},
        {106, 46, kGreen, "the embedded star's corner"},
    };
    for (const Probe& p : probes) EXPECT_EQ(frame.At(p.x, p.y), p.colour) << p.what << " at " << p.x << ", " << p.y;
}

} // namespace
} // namespace particle_room_game_test
