// Sequences playing on a room layer through a game run by vantor on
// lavapipe: room start gives each sequence element its instance, the frame
// loop steps it one frame per step, its graphic track is evaluated from its
// parameter tracks (position, rotation, blend_multiply; linear keyframes or
// an ACRV curve) and drawn where the node's matrix puts it; the presented
// frames are read back.
#include "tests/Sequences/SequenceGameTest.h"
#include "tests/support/FontWriter.h"
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sequence_play_game_test {
namespace {

constexpr uint32_t kBlack = 0xFF000000, kWhite = 0xFFFFFFFF;

struct SequencePlayGameTest : SequenceGameTest {};

// The sprite's centre and colour at head h of seq_move: from (100, 100) to
// (400, 100), turned from 0 to 90 degrees and blended from white to red
// over 30 frames; seq_curve's sprite follows the curve's values along x
// (300, 500 at its middle, 350 at its end) at y 300.
TEST_F(SequencePlayGameTest, AGraphicTrackMovesTurnsAndTintsItsSpriteFromItsParameterTracks)
{
    CGameWriter writer;
    AddStepCounter(writer);
    const int c = Vantor_AddCode(writer, StepThenEnd(34), false);
    WhiteSprite(writer);
    WriterCurve path;
    path.name = "c_path";
    path.channels = {{"x", 0, 16, {{0, 300}, {0.5f, 500}, {1, 350}}}, {"y", 0, 16, {{0, 300}, {1, 300}}}};
    AnimCurveWriter_Write(writer, {path});
    WriterSequence move;
    move.name = "seq_move";
    move.playbackSpeed = 1;
    move.playbackSpeedType = 1;
    move.length = 60;
    WriterChannel white, red;
    red.colour = 0xFF0000FF;
    move.tracks = {Graphic(60, {Parameter("RealTrack", "position", 14, {Key(0, 1, {Real(0, 100), Real(1, 100)}), Key(30, 1, {Real(0, 400), Real(1, 100)})}),
                                Parameter("RealTrack", "rotation", 8, {Key(0, 1, {Real(0, 0)}), Key(30, 1, {Real(0, 90)})}),
                                Parameter("ColourTrack", "blend_multiply", 10, {Key(0, 1, {white}), Key(30, 1, {red})})})};
    WriterSequence curve = move;
    curve.name = "seq_curve";
    WriterChannel x = Real(0, 0), y = Real(1, 0);
    x.curveIndex = y.curveIndex = 0;
    curve.tracks = {Graphic(60, {Parameter("RealTrack", "position", 14, {Key(0, 30, {x, y})})})};
    SequenceWriter_Write(writer, {move, curve});

    CWorldWriter world;
    world.objects = {EventObject("o_step", {{3, 0, c}})};
    WriterLayer seqs = WriterLayer_Make("Seqs", 2, 3, 0);
    WriterLayerSequence a, b;
    a.name = "sq_move";
    b.name = "sq_curve";
    b.sequence = 1;
    seqs.sequences = {a, b};
    world.rooms = {OneInstanceRoom("r_seq", {ColourLayer(1, 1000, kBlack), seqs})};
    const VantorRunResult r = RunRoom(writer, world);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    // The first presented frame shows head 1: the frame loop steps the
    // instance before the frame is drawn.
    struct Probe {
        int head;
        float dx, dy;        // from the sprite's centre
        bool lit;            // inside the turned square
        const char* what;
    };
    const Probe probes[] = {
        {1, 0, 0, true, "the centre"},
        {1, 6.5f, 6.5f, true, "near a corner of the square, hardly turned"},
        {15, 0, 0, true, "the centre"},
        {15, 10.5f, 0, true, "a corner of the square turned by 45 degrees"},
        {15, 6.5f, 6.5f, false, "the square's unturned corner"},
        {30, 6.5f, 6.5f, true, "near a corner of the square turned a quarter"},
        {30, 10.5f, 0, false, "past the square turned a quarter"},
    };
    for (const Probe& p : probes) {
        ASSERT_TRUE(ReadFrame(p.head - 1)) << r.output;
        const float h = float(p.head);
        const float cx = 100 + 10 * h, cy = 100;
        const int px = int(std::floor(cx + p.dx)), py = int(std::floor(cy + p.dy));
        const uint32_t colour = frame.At(px, py);
        if (!p.lit) {
            EXPECT_EQ(colour, kBlack) << p.what << " at head " << p.head;
            continue;
        }
        EXPECT_NE(colour, kBlack) << p.what << " at head " << p.head;
        // Green and blue fall from 255 to 0 over 30 frames; red stays.
        const int expected = int(255.0f * (1 - h / 30));
        EXPECT_EQ(colour & 0xFF, 0xFFu) << p.what << " at head " << p.head;
        EXPECT_NEAR(int((colour >> 8) & 0xFF), expected, 1) << p.what << " at head " << p.head;
        EXPECT_NEAR(int((colour >> 16) & 0xFF), expected, 1) << p.what << " at head " << p.head;
    }
    // The curve's sprite: its white square's bounds in the band at y 300.
    const struct {
        int head;
        int x;
    } along[] = {{1, 313}, {15, 500}, {25, 400}};
    for (const auto& a : along) {
        ASSERT_TRUE(ReadFrame(a.head - 1)) << r.output;
        const std::vector<int> bounds = frame.Bounds(kWhite, 0, 250, 640, 350);
        EXPECT_NEAR((bounds[0] + bounds[2]) / 2, a.x, 1) << "head " << a.head;
        EXPECT_NEAR((bounds[1] + bounds[3]) / 2, 300, 1) << "head " << a.head;
    }
}

// One game of three sequence elements, read back at head 5: a clip mask
// whose subject (a red 64 x 64 square) shows only inside its mask (a 16 x
// 16 square); a nested sequence at twice the outer rate moving a square 10
// pixels per inner frame; a sequence holding itself.
TEST_F(SequencePlayGameTest, ClipMasksAndNestedSequencesDraw)
{
    CGameWriter writer;
    AddStepCounter(writer);
    const int c = Vantor_AddCode(writer, StepThenEnd(8), false);
    WhiteSprite(writer);
    auto at = [](float x, float y) {
        return Parameter("RealTrack", "position", 14, {Key(0, 1, {Real(0, x), Real(1, y)})});
    };
    WriterChannel red;
    red.colour = 0xFF0000FF;
    WriterSequence clip;
    clip.name = "seq_clip";
    clip.playbackSpeed = 1;
    clip.playbackSpeedType = 1;
    clip.length = 60;
    WriterTrack mask = SequenceWriter_Track("ClipMask_Mask", "mask");
    mask.children = {Graphic(60, {at(100, 100)})};
    WriterTrack subject = SequenceWriter_Track("ClipMask_Subject", "subject");
    subject.children = {Graphic(60, {at(100, 100), Parameter("RealTrack", "scale", 15, {Key(0, 1, {Real(0, 4), Real(1, 4)})}),
                                     Parameter("ColourTrack", "blend_multiply", 10, {Key(0, 1, {red})})})};
    WriterTrack clipTrack = SequenceWriter_Track("ClipMaskTrack", "clip");
    clipTrack.children = {mask, subject};
    clip.tracks = {clipTrack};

    WriterSequence inner = clip;
    inner.name = "seq_inner";
    inner.playbackSpeed = 2;
    inner.tracks = {Graphic(60, {Parameter("RealTrack", "position", 14, {Key(0, 1, {Real(0, 300), Real(1, 100)}), Key(20, 1, {Real(0, 500), Real(1, 100)})})})};
    WriterSequence outer = clip;
    outer.name = "seq_outer";
    WriterTrack nested = SequenceWriter_Track("SequenceTrack", "nested");
    WriterChannel innerIndex;
    innerIndex.index = 1;
    nested.keys = {Key(0, 60, {innerIndex})};
    outer.tracks = {nested};

    // seq_self: a square at (500, 420) and a sequence track, 40 pixels to
    // the right, holding seq_self itself.
    WriterSequence self = clip;
    self.name = "seq_self";
    WriterTrack again = SequenceWriter_Track("SequenceTrack", "again");
    WriterChannel selfIndex;
    selfIndex.index = 3;
    again.keys = {Key(0, 60, {selfIndex})};
    again.children = {at(40, 0)};
    self.tracks = {Graphic(60, {at(500, 420)}), again};

    SequenceWriter_Write(writer, {clip, inner, outer, self});

    CWorldWriter world;
    world.objects = {EventObject("o_step", {{3, 0, c}})};
    WriterLayer seqs = WriterLayer_Make("Seqs", 2, 3, 0);
    WriterLayerSequence a, b, selfPlay;
    a.name = "sq_clip";
    b.name = "sq_outer";
    b.sequence = 2;
    selfPlay.name = "sq_self";
    selfPlay.sequence = 3;
    seqs.sequences = {a, b, selfPlay};
    world.rooms = {OneInstanceRoom("r_seq", {ColourLayer(1, 1000, kBlack), seqs})};
    const VantorRunResult r = RunRoom(writer, world);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadFrame(4)) << r.output;   // head 5

    // The subject is red inside the mask's square (92..107) and nowhere
    // else; the mask itself draws nothing.
    constexpr uint32_t kRed = 0xFF0000FF;
    EXPECT_EQ(frame.At(100, 100), kRed);
    EXPECT_EQ(frame.Bounds(kRed, 0, 0, 640, 250), (std::vector<int>{92, 92, 108, 108}));
    EXPECT_EQ(frame.CountIn(kWhite, 60, 60, 140, 140), 0);
    // The nested square: inner head 10 at outer head 5, x 300 + 10 x 10.
    const std::vector<int> square = frame.Bounds(kWhite, 250, 60, 640, 140);
    EXPECT_EQ(square, (std::vector<int>{392, 92, 408, 108}));
    // The sequence holding itself draws its square once: its nested play is
    // left out, with one console line for the whole run.
    EXPECT_EQ(frame.Bounds(kWhite, 250, 300, 640, 480), (std::vector<int>{492, 412, 508, 428}));
    size_t said = 0;
    for (size_t at = r.output.find("contains itself"); at != std::string::npos; at = r.output.find("contains itself", at + 1)) ++said;
    EXPECT_EQ(said, 1u) << r.output;
}

// A text track's wrapped text, four lines of 15 in a 40 x 20 frame, is
// clipped to the frame grown by a pixel.
TEST_F(SequencePlayGameTest, ATextTrackDrawsItsTextClippedToItsWrappedFrame)
{
    CGameWriter writer;
    AddStepCounter(writer);
    const int c = Vantor_AddCode(writer, StepThenEnd(4), false);
    // Glyphs: white 6 x 15 boxes, 10 apart.
    WriterFontSheet sheet;
    WriterFont box = FontWriter_BoxFont(u" ab", 6, 15, 10, sheet);
    box.name = "fnt_box";
    FontWriter_Write(writer, {box}, {sheet});
    auto at = [](float x, float y) {
        return Parameter("RealTrack", "position", 14, {Key(0, 1, {Real(0, x), Real(1, y)})});
    };
    WriterSequence text;
    text.playbackSpeed = 1;
    text.playbackSpeedType = 1;
    text.name = "seq_text";
    WriterTrack words = SequenceWriter_Track("TextTrack", "words");
    WriterChannel long_word;
    long_word.text = "ab ab ab ab";   // four lines of 15 in a frame of 20
    long_word.word = 1;              // wrapped
    long_word.index = 0;
    words.keys = {Key(0, 60, {long_word})};
    words.children = {at(100, 300), Parameter("RealTrack", "frameSize", 20, {Key(0, 1, {Real(0, 40), Real(1, 20)})})};
    text.tracks = {words};
    SequenceWriter_Write(writer, {text});
    CWorldWriter world;
    world.objects = {EventObject("o_step", {{3, 0, c}})};
    WriterLayer seqs = WriterLayer_Make("Seqs", 2, 3, 0);
    WriterLayerSequence t;
    t.name = "sq_text";
    seqs.sequences = {t};
    world.rooms = {OneInstanceRoom("r_text", {ColourLayer(1, 1000, kBlack), seqs})};
    const VantorRunResult r = RunRoom(writer, world);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    // The text: "ab" on each line, cut after the frame's 20 rows and one
    // more; nothing outside the frame.
    EXPECT_EQ(frame.Bounds(kWhite, 0, 200, 640, 480), (std::vector<int>{100, 300, 116, 321}));
    int outside = 0;
    for (int y = 200; y < 480; ++y)
        for (int x = 0; x < 640; ++x) outside += frame.At(x, y) != kBlack && (x < 100 || x > 141 || y < 300 || y > 321);
    EXPECT_EQ(outside, 0);
}

} // namespace
} // namespace sequence_play_game_test
