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
    // Message keyframes of several channels (one message without text, one
    // keyframe just short of the end, one at a used position) and
    // sprite-frames keyframes of several channels, none, or a used position.
    WriterSequence keyed;
    keyed.name = "seq_keyed";
    keyed.length = 10;
    WriterMessageKey first, second, last;
    first.channels = {{0, {"zero"}}, {1, {"one", ""}}};
    second.position = 3;
    second.channels = {{2, {"two"}}};
    last.position = 10 - 0.0001f;
    last.length = 4;
    last.channels = {{0, {"end"}}};
    keyed.messageKeys = {first, second, last, second};
    WriterTrack images;
    WriterKeyframe many, none, again;
    many.channels = 0;
    many.records = {{0, 5}, {1, 7}, {2, 9}};
    none.position = 4;
    none.channels = 0;
    again.records = {{0, 1}};
    images.keys = {many, none, again};
    keyed.tracks = {images};
    s["writer_sprite_keys"] = Image({keyed});
    return s;
}

TEST(SequenceFuzzSeeds, SequenceChunkSeedsAreTheWritersOutput) { FuzzSeeds_CheckOrWrite("sequence_chunk", SequenceChunkSeeds()); }

} // namespace
