// The seed corpus of the SEQN fuzz target is the writer's output. This test
// checks that the committed seeds still equal what the writer makes; with
// VANTOR_WRITE_FUZZ_SEEDS=1 it writes them anew.
#include "tests/support/FuzzSeeds.h"
#include "tests/support/SequenceWriter.h"

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> Image(const std::vector<WriterSequence>& sequences)
{
    CGameWriter writer;
    SequenceWriter_Write(writer, sequences);
    return writer.Build();
}

FuzzSeedMap SequenceChunkSeeds()
{
    FuzzSeedMap s;
    WriterSequence walk, gap, idle;
    walk.name = "seq_walk";
    walk.loopmode = 2;
    gap.empty = true;
    idle.name = "seq_idle";
    idle.length = 30;
    s["writer_three_slots"] = Image({walk, gap, idle});
    WriterSequence unnamed;
    s["writer_unnamed"] = Image({unnamed});
    s["writer_none"] = Image({});
    return s;
}

TEST(SequenceFuzzSeeds, SequenceChunkSeedsAreTheWritersOutput) { FuzzSeeds_CheckOrWrite("sequence_chunk", SequenceChunkSeeds()); }

} // namespace
