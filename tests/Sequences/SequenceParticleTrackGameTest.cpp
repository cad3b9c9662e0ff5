// Particle tracks through a game run by vantor on lavapipe: sequence
// elements made by a script play particle-system assets; a script prints
// the systems their nodes show and their particle counts every step, and
// the presented frames are read back.
#include "tests/Sequences/SequenceGameTest.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/ParticleWriter.h"
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace sequence_particle_track_game_test {
namespace {

using namespace KvlExpr;

constexpr uint32_t kBlack = 0xFF000000, kRed = 0xFF0000FF, kGreen = 0xFF00FF00;

// What the script printed in one step.
struct Step {
    double loopCount = 0, switchId = 0, switchCount = 0, firstExists = 0;
};

struct SequenceParticleTrackGameTest : SequenceGameTest {
    static WriterTrack Particles(const std::vector<std::tuple<float, float, int32_t>>& keys, float x, float y)
    {
        WriterTrack t = SequenceWriter_Track("ParticleTrack", "particles");
        for (const auto& [position, length, asset] : keys) {
            WriterChannel c;
            c.index = asset;
            t.keys.push_back(Key(position, length, {c}));
        }
        t.children = {Parameter("RealTrack", "position", 14, {Key(0, 1, {Real(0, x), Real(1, y)})})};
        return t;
    }
    // A 16 x 16 square particle of the colour (alpha in the top byte) that
    // lives long and stands still, from a point at the system's origin.
    static WriterParticleEmitter Square(int32_t mode, float number, uint32_t colour)
    {
        WriterParticleEmitter e;
        e.mode = mode;
        e.number = number;
        e.shape = 2;
        e.sizeXMin = e.sizeXMax = e.sizeYMin = e.sizeYMax = 0.25f;
        e.lifeMin = e.lifeMax = 1000;
        e.colour[0] = e.colour[1] = e.colour[2] = colour;
        return e;
    }
};

std::string M(const std::string& of, const std::string& member) { return of + "push.v stacktop.$" + member + "$\n"; }

// seq_loop loops every 10 frames over one keyframe of ps_burst (5 red
// particles at each burst), placed at (100, 100); seq_switch plays
// ps_stream (one green particle per step, in world space) from 0 to 19 and
// ps_burst from 30, placed at (300, 200).
TEST_F(SequenceParticleTrackGameTest, ParticleTracksMakeStepDrawBurstAndRemoveTheirSystems)
{
    CGameWriter writer;
    AddStepCounter(writer);
    auto node = [](const std::string& element) {
        return Call("array_get", {M(Call("layer_sequence_get_instance", {Global(element)}), "activeTracks"), Num(0)});
    };
    const std::string create = SetGlobal("l", Call("layer_sequence_create", {Str("Seqs"), Num(0), Num(0), Num(0)})) +
                               SetGlobal("w", Call("layer_sequence_create", {Str("Seqs"), Num(0), Num(0), Num(1)}));
    const std::string step =
        KvlText_AddOne("global.$steps$") + SetGlobal("lid", M(node("l"), "particleSystemID")) +
        SetGlobal("wid", M(node("w"), "particleSystemID")) +
        KvlText_Unless("global.$steps$", "EQ", 1, "later") + SetGlobal("first", Global("wid")) + "later:\n" +
        SetGlobal("wcount", Num(-1)) + KvlText_Unless("global.$wid$", "GE", 0, "none") +
        SetGlobal("wcount", Call("part_particles_count", {Global("wid")})) + "none:\n" +
        Do(Call("show_debug_message", {Str("part {0} {1} {2} {3} {4}"), Global("steps"), Call("part_particles_count", {Global("lid")}),
                                       Global("wid"), Global("wcount"), Call("part_system_exists", {Global("first")})})) +
        KvlText_Unless("global.$steps$", "GE", 40, "going") + KvlText_GameEnd(0) + "going:\n";
    const int c = Vantor_AddCode(writer, ".code ctl_step\n" + step + "exit.i\n.code ctl_create\n" + create + "exit.i\n", false);
    WriterParticleSystem burst, stream;
    burst.name = "ps_burst";
    burst.emitters = {0};
    stream.name = "ps_stream";
    stream.emitters = {1};
    stream.globalSpace = true;
    ParticleWriter_Write(writer, {Square(1, 5, kRed), Square(0, 1, kGreen)}, {burst, stream});
    WriterSequence loop;
    loop.name = "seq_loop";
    loop.loopmode = 1;
    loop.playbackSpeed = 1;
    loop.playbackSpeedType = 1;
    loop.length = 10;
    loop.tracks = {Particles({{0, 10, 0}}, 100, 100)};
    WriterSequence change = loop;
    change.name = "seq_switch";
    change.loopmode = 0;
    change.length = 60;
    change.tracks = {Particles({{0, 20, 1}, {30, 20, 0}}, 300, 200)};
    SequenceWriter_Write(writer, {loop, change});

    CWorldWriter world;
    world.objects = {EventObject("o_step", {{0, 0, c + 1}, {3, 0, c}})};
    world.rooms = {OneInstanceRoom("r_part", {ColourLayer(1, 1000, kBlack), WriterLayer_Make("Seqs", 2, 3, 0)})};
    const VantorRunResult r = RunRoom(writer, world);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::map<int, Step> steps;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string tag;
        int n = 0;
        Step s;
        if (words >> tag >> n >> s.loopCount >> s.switchId >> s.switchCount >> s.firstExists && tag == "part") steps[n] = s;
    }
    ASSERT_EQ(steps.size(), 40u) << r.output;

    // The looping burst: its first step bursts, then again at every wrap
    // (heads 10, 20, 30 wrap to 0) and never in between.
    EXPECT_EQ(steps[1].loopCount, 5) << r.output;
    for (int s = 2; s <= 40; ++s) EXPECT_EQ(steps[s].loopCount - steps[s - 1].loopCount, s % 10 == 0 ? 5 : 0) << "step " << s;
    // The stream steps once per evaluation (automatic update off): one
    // particle a step while its keyframe is active. Leaving the keyframe
    // removes the system; the next keyframe makes another.
    const double first = steps[1].switchId;
    EXPECT_GE(first, 0);
    for (int s = 1; s < 20; ++s) {
        EXPECT_EQ(steps[s].switchId, first) << "step " << s;
        EXPECT_EQ(steps[s].switchCount, s) << "step " << s;
        EXPECT_EQ(steps[s].firstExists, 1) << "step " << s;
    }
    for (int s = 20; s < 30; ++s) {
        EXPECT_EQ(steps[s].switchId, -1) << "step " << s;
        EXPECT_EQ(steps[s].firstExists, 0) << "step " << s;
    }
    for (int s = 30; s < 40; ++s) {
        EXPECT_GE(steps[s].switchId, 0) << "step " << s;
        EXPECT_EQ(steps[s].switchCount, 5) << "step " << s;
    }

    // Drawn by the elements under their tracks' placement: the local
    // burst drawn at (100, 100) and, from 30, at (300, 200); the world-space
    // stream emitted where the track's matrix puts its origin.
    const struct {
        int frame;
        uint32_t loop, change;
    } frames[] = {{2, kRed, kGreen}, {24, kRed, kBlack}, {34, kRed, kRed}};
    for (const auto& f : frames) {
        ASSERT_TRUE(ReadFrame(f.frame)) << r.output;
        EXPECT_EQ(frame.At(100, 100), f.loop) << "frame " << f.frame;
        EXPECT_EQ(frame.At(300, 200), f.change) << "frame " << f.frame;
        EXPECT_EQ(frame.At(2, 2), kBlack) << "frame " << f.frame;
    }
}

} // namespace
} // namespace sequence_particle_track_game_test
