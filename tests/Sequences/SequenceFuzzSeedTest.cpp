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
    // Tracks of each record shape: curves in resources and records, a group
    // with children, message events before them.
    WriterSequence tracked;
    tracked.name = "seq_tracked";
    tracked.messageEvents = 2;
    WriterTrack real, group, frames, text, flag;
    real.type = "TWRealTrack";
    real.curveResources = 1;
    real.linkTags = {0, 1};
    WriterKeyframe key;
    key.embeddedCurve = true;
    real.keys = {key};
    frames.keys = {WriterKeyframe(), key};
    frames.keys[1].position = 3;
    text.type = "TWTextTrack";
    text.keys = {WriterKeyframe()};
    flag.type = "TWBoolTrack";
    flag.keys = {WriterKeyframe()};
    group.type = "TWGroupTrack";
    group.children = {frames, text};
    tracked.tracks = {real, group, flag};
    s["writer_tracks"] = Image({tracked});
    return s;
}

TEST(SequenceFuzzSeeds, SequenceChunkSeedsAreTheWritersOutput) { FuzzSeeds_CheckOrWrite("sequence_chunk", SequenceChunkSeeds()); }

} // namespace
