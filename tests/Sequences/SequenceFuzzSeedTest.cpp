// The seed corpora of the SEQN and ACRV fuzz targets are the writer's
// output. This test checks that the committed seeds still equal what the
// writer makes; with VANTOR_WRITE_FUZZ_SEEDS=1 it writes them anew.
#include "tests/support/FuzzSeeds.h"
#include "tests/support/SequenceWriter.h"

#include <gtest/gtest.h>

namespace sequence_fuzz_seed_test {
namespace {

std::vector<uint8_t> Image(const std::vector<WriterSequence>& sequences)
{
    CGameWriter writer;
    SequenceWriter_Write(writer, sequences);
    return writer.Build();
}

std::vector<uint8_t> FullImage();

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
    s["writer_full"] = FullImage();
    return s;
}

// Curves of the three kinds, one with a point short of its type's minimum.
std::vector<WriterCurve> Curves()
{
    WriterCurve a, gap, b;
    a.name = "c_mixed";
    a.channels = {{"x", 0, 16, {{0, 0}, {0.5f, 3}, {1, 1}}},
                  {"y", 1, 4, {{0, 2}, {0.4f, 9}, {1, -3}}},
                  {"z", 2, 8, {{0, 0, 0, 0, 0.2f, 1}, {1, 1, -0.2f, 0, 0, 0}}}};
    gap.empty = true;
    b.channels = {{"", 1, 3, {{0, 5}}}, {"big", 2, 5000, {{0, 0}, {1, 1}}}};
    return {a, gap, b};
}

// Every kind of track with full keyframe data: parameter tracks under a
// graphic track (constants, a curve of the table and embedded curves), a
// nested sequence (itself among them), text, audio, string and bool
// keyframes, a linked track, event functions and moments.
std::vector<uint8_t> FullImage()
{
    CGameWriter writer;
    AnimCurveWriter_Write(writer, Curves());
    WriterSequence full;
    full.name = "seq_full";
    full.length = 30;
    full.playbackSpeedType = 1;
    full.playbackSpeed = 1;
    full.loopmode = 1;
    auto key = [](float position, float length, std::vector<WriterChannel> data) {
        WriterKeyframe k;
        k.position = position;
        k.length = length;
        k.data = std::move(data);
        return k;
    };
    WriterChannel c0, c1, curve, embedded, colour, text, audio, nested, self, sprite;
    c1.channel = 1;
    c1.value = 40;
    curve.curveIndex = 0;
    embedded.curveEmbedded = 1;
    embedded.curve = Curves()[0];
    colour.colour = 0x800000FF;
    text.text = "hello";
    text.word = 1;
    text.origin = 4;
    text.index = -1;
    audio.index = 3;
    audio.emitter = 1;
    nested.index = 1;
    self.index = 0;
    sprite.index = 0;
    WriterTrack position = SequenceWriter_Track("RealTrack", "position");
    position.subType = 14;
    position.interpolation = 1;
    position.keys = {key(0, 5, {c0, c1}), key(10, 5, {curve}), key(20, 1, {embedded})};
    position.keys[0].stretch = true;
    WriterTrack blend = SequenceWriter_Track("ColourTrack", "blend_multiply");
    blend.subType = 10;
    blend.keys = {key(0, 30, {colour})};
    WriterTrack rotation = SequenceWriter_Track("RealTrack", "rotation");
    rotation.subType = 8;
    rotation.creation = true;
    rotation.keys = {key(0, 1, {c1})};
    WriterTrack graphic = SequenceWriter_Track("GraphicTrack", "g");
    graphic.keys = {key(0, 30, {sprite})};
    graphic.children = {position, blend, rotation};
    WriterTrack linked = graphic;
    linked.linkTags = {0};
    linked.linkId = 0;
    linked.children = {};
    WriterTrack texts = SequenceWriter_Track("TextTrack", "t");
    texts.keys = {key(0, 30, {text})};
    WriterTrack sounds = SequenceWriter_Track("AudioTrack", "a");
    sounds.keys = {key(2, 3, {audio})};
    WriterTrack sequences = SequenceWriter_Track("SequenceTrack", "s");
    sequences.keys = {key(0, 10, {nested}), key(10, 10, {self})};
    sequences.keys[1].stretch = true;
    WriterTrack strings = SequenceWriter_Track("StringTrack", "str");
    strings.keys = {key(0, 1, {text})};
    WriterTrack flags = SequenceWriter_Track("BoolTrack", "b");
    WriterChannel on;
    on.word = 0x101;
    flags.keys = {key(0, 1, {on})};
    WriterTrack mask = SequenceWriter_Track("ClipMaskTrack", "clip");
    mask.children = {SequenceWriter_Track("ClipMask_Mask", "mask"), SequenceWriter_Track("ClipMask_Subject", "subject")};
    mask.children[0].children = {graphic};
    full.tracks = {graphic, linked, texts, sounds, sequences, strings, flags, mask};
    full.messageKeys = {{29.9999f, 3, false, {{0, {"a", "b"}}}}};
    full.eventFunctions = {{3, "none"}, {-1, "x"}, {9, "y"}};
    full.moments = {{5, 0, {{0, "nothing"}}}, {6, 0, {{0, ""}}}};
    WriterSequence inner;
    inner.name = "seq_inner";
    inner.length = 10;
    inner.loopmode = 2;
    inner.tracks = {graphic};
    SequenceWriter_Write(writer, {full, inner});
    return writer.Build();
}

FuzzSeedMap AnimCurveSeeds()
{
    FuzzSeedMap s;
    auto image = [](const std::vector<WriterCurve>& curves) {
        CGameWriter writer;
        AnimCurveWriter_Write(writer, curves);
        return writer.Build();
    };
    s["writer_curves"] = image(Curves());
    s["writer_none"] = image({});
    return s;
}

TEST(SequenceFuzzSeeds, SequenceChunkSeedsAreTheWritersOutput) { FuzzSeeds_CheckOrWrite("sequence_chunk", SequenceChunkSeeds()); }
TEST(SequenceFuzzSeeds, AnimCurveSeedsAreTheWritersOutput) { FuzzSeeds_CheckOrWrite("anim_curve", AnimCurveSeeds()); }

} // namespace
} // namespace sequence_fuzz_seed_test
