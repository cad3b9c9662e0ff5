// The seed corpus of the PSEM/PSYS fuzz target is the writer's output. This
// test checks that the committed seeds still equal what the writer makes;
// with VANTOR_WRITE_FUZZ_SEEDS=1 it writes them anew.
#include "tests/support/FuzzSeeds.h"
#include "tests/support/ParticleWriter.h"

#include <gtest/gtest.h>

namespace particle_fuzz_seed_test {
namespace {

// Builds a complete game file in memory, so each seed passes through the same writer; `star` also
// embeds an image whose name contains "pt_shape_star".
std::vector<uint8_t> Image(const std::vector<WriterParticleEmitter>& emitters, const std::vector<WriterParticleSystem>& systems,
                           bool star = false)
{
    CGameWriter writer;
    if (star) writer.AddEmbeddedImage("pt_shape_star_big", std::vector<uint8_t>(22, 0));
    ParticleWriter_Write(writer, emitters, systems);
    return writer.Build();
}

// The map's keys name the seeds, and any changed field alters their bytes, so the committed seeds
// must then be written anew.
FuzzSeedMap ParticleChunkSeeds()
{
    FuzzSeedMap s;
    WriterParticleEmitter stream, burst, gap, spawning;
    stream.number = 3;
    stream.w = 40;
    stream.h = 20;
    stream.speedMin = 1;
    stream.speedMax = 2;
    stream.dirMax = 360;
    stream.lifeMin = 5;
    stream.lifeMax = 20;
    burst.name = "";
    burst.mode = 1;
    burst.number = -4;
    burst.delayMin = 2;
    burst.delayMax = 6;
    burst.regionShape = 1;
    burst.distribution = 2;
    // Takes up index 2 without content, which keeps `spawning` at index 3.
    gap.empty = true;
    spawning.deathType = 0;
    spawning.deathNumber = 2;
    spawning.stepType = 1;
    spawning.stepNumber = -3;
    spawning.lifeMin = spawning.lifeMax = 3;
    spawning.gravAmount = 0.5f;
    WriterParticleSystem both, unnamed, empty;
    // Indices into the emitter list passed to Image: with four emitters, 0, 1 and 3 exist, while 9
    // lies past the end.
    both.emitters = {0, 1, 3, 9};
    unnamed.name = "";
    unnamed.emitters = {3};
    empty.empty = true;
    s["writer_systems"] = Image({stream, burst, gap, spawning}, {both, empty, unnamed});
    s["writer_none"] = Image({}, {});
    // With `stream` alone in the list, only index 0 of `both` resolves; 1, 3 and 9 are all out of
    // range.
    s["writer_star"] = Image({stream}, {both}, true);
    return s;
}

TEST(ParticleFuzzSeeds, ParticleChunkSeedsAreTheWritersOutput) { FuzzSeeds_CheckOrWrite("particle_chunks", ParticleChunkSeeds()); }

} // namespace
} // namespace particle_fuzz_seed_test
