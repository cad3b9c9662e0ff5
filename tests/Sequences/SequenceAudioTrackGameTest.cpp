// Audio tracks through a game run by vantor on SDL's disk audio driver:
// sequence elements made by a script one after another play their
// keyframes' sounds; what the output file holds is cut at its silences and
// measured with sox, and the script prints the voices and emitters the
// tracks' nodes show.
#include "tests/Sequences/SequenceGameTest.h"
#include "tests/support/DiskAudio.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/SoundWriter.h"
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace sequence_audio_track_game_test {
namespace {

using namespace KvlExpr;

std::string M(const std::string& of, const std::string& member) { return of + "push.v stacktop.$" + member + "$\n"; }
std::string Node(const std::string& element) { return Call("array_get", {M(Call("layer_sequence_get_instance", {Global(element)}), "activeTracks"), Num(0)}); }
std::string Create(const std::string& element, int sequence)
{
    return SetGlobal(element, Call("layer_sequence_create", {Str("Seqs"), Num(0), Num(0), Num(sequence)}));
}
std::string When(int step, const std::string& body)
{
    const std::string label = "not_" + std::to_string(step);
    return KvlText_Unless("global.$steps$", "EQ", step, label) + body + label + ":\n";
}

struct SequenceAudioTrackGameTest : SequenceGameTest {
    static WriterTrack Audio(float position, float length, int32_t sound, std::vector<WriterTrack> effects = {})
    {
        WriterTrack t = SequenceWriter_Track("AudioTrack", "sound");
        WriterChannel c;
        c.index = sound;
        t.keys = {Key(position, length, {c})};
        t.children = std::move(effects);
        return t;
    }
    static WriterTrack Effect(int32_t id, std::vector<WriterKeyframe> keys = {})
    {
        WriterTrack t = SequenceWriter_Track("AudioEffectTrack", "effect");
        t.subType = id;
        t.interpolation = 1;
        t.keys = std::move(keys);
        return t;
    }
    static WriterSequence PerSecond(const std::string& name, float length, std::vector<WriterTrack> tracks)
    {
        WriterSequence s;
        s.name = name;
        s.playbackSpeed = 30;
        s.playbackSpeedType = 0;
        s.length = length;
        s.tracks = std::move(tracks);
        return s;
    }
};

// At 30 sequence frames per second and 60 game frames per second, the head
// moves half a frame per step. seq_tone holds a keyframe at 10 of length
// 20 playing snd_two (0.5 s of 440 Hz, then 0.5 s of 880 Hz).
TEST_F(SequenceAudioTrackGameTest, AudioTracksPlayPauseStopAndFillTheirEffectBus)
{
    const int rate = 48000;
    std::vector<int16_t> two = SoundWriter_Sine(440, 0.5, rate, 0.5);
    const std::vector<int16_t> high = SoundWriter_Sine(880, 0.5, rate, 0.5);
    two.insert(two.end(), high.begin(), high.end());
    std::vector<WriterSound> sounds(3);
    const char* names[3] = {"snd_two", "snd_long", "snd_quiet"};
    for (int i = 0; i < 3; ++i) {
        sounds[size_t(i)].name = names[i];
        sounds[size_t(i)].index = i;
    }
    CGameWriter writer;
    SoundWriter_Write(writer, sounds, {WriterAudioGroup{}},
                      {WavWriter_Pcm16(1, rate, two), WavWriter_Pcm16(1, rate, SoundWriter_Sine(440, 0.5, rate, 2.0)),
                       WavWriter_Pcm16(1, rate, std::vector<int16_t>(size_t(rate), 0))});
    // The eight effects: bitcrusher, compressor, delay, gain, high shelf,
    // high-pass, low shelf, low-pass (ids 35 to 42).
    std::vector<WriterTrack> eight;
    for (int32_t id = 35; id <= 42; ++id) eight.push_back(Effect(id));
    std::vector<WriterTrack> nine = eight;
    nine.push_back(Effect(43));
    WriterSequence shortOne = PerSecond("seq_short", 20, {Audio(10, 20, 0)});
    // Half a frame per game frame: 30 frames a second at 60 game frames.
    WriterSequence perFrame = PerSecond("seq_per_frame", 60, {Audio(10, 20, 0)});
    perFrame.playbackSpeed = 0.5f;
    perFrame.playbackSpeedType = 1;
    SequenceWriter_Write(writer,
                         {PerSecond("seq_tone", 60, {Audio(10, 20, 0)}), shortOne,
                          PerSecond("seq_gain", 60, {Audio(0, 60, 1, {Effect(38, {Key(0, 1, {Real(1, 1)}), Key(30, 1, {Real(1, 0)})})})}),
                          PerSecond("seq_eight", 60, {Audio(0, 60, 2, eight)}), PerSecond("seq_nine", 60, {Audio(0, 60, 2, nine)}),
                          perFrame});

    auto voice = [](const std::string& element) { return M(Node(element), "soundIndex"); };
    auto emitter = [](const std::string& element) { return M(Node(element), "emitterIndex"); };
    auto show = [](const std::string& label, const std::vector<std::string>& values) {
        std::string format = label;
        for (size_t k = 0; k < values.size(); ++k) format += " {" + std::to_string(k) + "}";
        std::vector<std::string> args = {Str(format)};
        args.insert(args.end(), values.begin(), values.end());
        return Do(Call("show_debug_message", args));
    };
    std::string slots;
    for (int k = 0; k < 8; ++k)
        slots += show("slot " + std::to_string(k),
                      {M(Call("array_get", {M(Call("audio_emitter_get_bus", {emitter("e")}), "effects"), Num(k)}), "type")});
    const std::string step =
        KvlText_AddOne("global.$steps$") +
        // First reached at 25 going forward, then at 29 going backward.
        When(30, Create("b", 0) + Do(Call("layer_sequence_headpos", {Global("b"), Num(29.5)})) +
                     Do(Call("layer_sequence_headdir", {Global("b"), Num(-1)}))) +
        // Turning round restarts the voice; pausing and playing.
        When(80, Create("c", 0) + Do(Call("layer_sequence_headpos", {Global("c"), Num(9.5)}))) +
        When(89, SetGlobal("cv1", voice("c"))) + When(90, Do(Call("layer_sequence_headdir", {Global("c"), Num(-1)}))) +
        When(91, SetGlobal("cv2", voice("c")) + show("turned", {Global("cv1"), Global("cv2"), Call("audio_is_playing", {Global("cv1")})})) +
        When(95, Do(Call("layer_sequence_pause", {Global("c")}))) +
        When(96, show("paused", {Call("audio_is_paused", {Global("cv2")})})) + When(100, Do(Call("layer_sequence_play", {Global("c")}))) +
        When(101, show("resumed", {Call("audio_is_paused", {Global("cv2")}), Call("audio_is_playing", {Global("cv2")})})) +
        // Finishing inside the keyframe stops the voice; removal frees the emitter.
        When(120, Create("f", 1) + Do(Call("layer_sequence_headpos", {Global("f"), Num(14.5)}))) +
        When(125, SetGlobal("fv", voice("f")) + SetGlobal("fe", emitter("f")) +
                      show("playing", {Call("audio_is_playing", {Global("fv")}), Call("audio_emitter_exists", {Global("fe")})})) +
        When(132, show("finished", {Call("layer_sequence_is_finished", {Global("f")}), Call("audio_is_playing", {Global("fv")}),
                                    Call("audio_emitter_exists", {Global("fe")})})) +
        When(133, Do(Call("layer_sequence_destroy", {Global("f")}))) +
        When(135, show("removed", {Call("audio_emitter_exists", {Global("fe")})})) +
        // A gain effect keyed from 1 to 0 over one second.
        When(140, Create("h", 2)) +
        // A speed in frames per game frame: reached at 25, again 0.5 s in.
        When(230, Create("p", 5) + Do(Call("layer_sequence_headpos", {Global("p"), Num(24.5)}))) + When(260, Create("e", 3)) + When(261, SetGlobal("e_emitter", emitter("e"))) + When(262, KvlText_Unless("global.$e_emitter$", "GE", 0, "no_bus") + slots + "no_bus:\n") + When(270, Create("n", 4)) +
        KvlText_Unless("global.$steps$", "GE", 275, "going") + KvlText_GameEnd(0) + "going:\n";
    const std::string create = SetGlobal("steps", Num(0)) + Create("a", 0) + Do(Call("layer_sequence_headpos", {Global("a"), Num(24.5)}));
    const int c = Vantor_AddCode(writer, ".code ctl_step\n" + step + "exit.i\n.code ctl_create\n" + create + "exit.i\n", false);
    CWorldWriter world;
    world.objects = {EventObject("o_step", {{0, 0, c + 1}, {3, 0, c}})};
    world.rooms = {OneInstanceRoom("r_audio", {WriterLayer_Make("Seqs", 2, 3, 0)})};
    writer.header.roomOrder = {0};
    writer.header.lastInstanceId = 100100;
    world.WriteTo(writer);
    const std::string game = saveGame(writer);

    // Audio off: the tracks do nothing, the ninth effect raises nothing.
    const VantorRunResult off = run({"-game", game, "-noaudio"}, 60, {{"SDL_AUDIODRIVER", "dummy"}});
    EXPECT_EQ(off.exitCode, 0) << off.output;
    EXPECT_EQ(off.output.find("Failed to push"), std::string::npos) << off.output;

    const VantorRunResult r = run({"-game", game}, 90, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir + "/out.raw"}});
    // The ninth effect track of one audio track ends the game.
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Failed to push effect to bus. Audio tracks cannot hold more than 8 audio effect tracks"), std::string::npos)
        << r.output;
    std::map<std::string, std::vector<std::string>> printed;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "slot") {
            std::string k;
            words >> k;
            first += " " + k;
        }
        std::vector<std::string> rest;
        for (std::string w; words >> w;) rest.push_back(w);
        printed[first] = rest;
    }
    using V = std::vector<std::string>;
    // The voice turned round is another voice; the first one stopped.
    ASSERT_EQ(printed["turned"].size(), 3u) << r.output;
    EXPECT_NE(printed["turned"][0], printed["turned"][1]);
    EXPECT_NE(printed["turned"][1], "-1");
    EXPECT_EQ(printed["turned"][2], "0");
    EXPECT_EQ(printed["paused"], V{"1"}) << r.output;
    EXPECT_EQ(printed["resumed"], (V{"0", "1"})) << r.output;
    EXPECT_EQ(printed["playing"], (V{"1", "1"})) << r.output;
    EXPECT_EQ(printed["finished"], (V{"1", "0", "1"})) << r.output;
    EXPECT_EQ(printed["removed"], V{"0"}) << r.output;
    // The eight effects went into slots 7 down to 0 in the order the track
    // lists them (the reverse of the file's): the bitcrusher (kind 0) last.
    const std::vector<std::string> kinds = {"0", "11", "1", "2", "8", "3", "9", "4"};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(printed["slot " + std::to_string(k)], V{kinds[size_t(k)]}) << "slot " << k << "\n" << r.output;

    const DiskOutput out = ReadDiskOutput(dir + "/out.raw", r.output);
    ASSERT_EQ(out.channels, 2) << r.output;
    const auto seg = Segments(out, size_t(out.rate / 100));
    ASSERT_GE(seg.size(), 4u) << r.output;
    // Reached at 25: the sound starts 0.5 s in, at its 880 Hz half, and
    // stops when the keyframe ends, 5 frames on (1/6 s at the game's pace;
    // a loaded machine's frames run late, so well before the sound's own
    // end 0.5 s on).
    const Level a = Measure(dir, out, 0, seg[0].first, seg[0].second);
    EXPECT_NEAR(a.frequency, 880, 10) << r.output;
    EXPECT_LT(double(seg[0].second - seg[0].first) / out.rate, 0.3);
    // Backward from 29: from the sound's start (440 Hz).
    EXPECT_NEAR(Measure(dir, out, 0, seg[1].first, seg[1].second, 0.05, 0.3).frequency, 440, 10);
    // The gain effect (the longest stretch): every 100 ms window a tenth
    // lower; silent after 1 s.
    auto gain = seg[2];
    for (const auto& s : seg)
        if (s.second - s.first > gain.second - gain.first) gain = s;
    EXPECT_NEAR(double(gain.second - gain.first) / out.rate, 1.0, 0.05);
    for (int w = 0; w < 9; ++w) {
        const Level l = Measure(dir, out, 0, gain.first, gain.second, 0.1 * w, 0.1);
        EXPECT_NEAR(l.rms / 0.25, 1.0 - 0.1 * (w + 0.5), 0.07) << "window " << w;
    }
    // The sequence whose speed is per game frame, reached at 25 as the
    // first one: its offset is in seconds too (the 880 Hz half, for the
    // sixth of a second left; the frames' pace on a loaded machine sets
    // how long exactly).
    size_t late = 0;
    while (late < seg.size() && !(seg[late].first > gain.second && seg[late].second - seg[late].first > size_t(out.rate / 10))) ++late;
    ASSERT_LT(late, seg.size()) << r.output;
    EXPECT_NEAR(Measure(dir, out, 0, seg[late].first, seg[late].second, 0.03, 0.1).frequency, 880, 10);
    EXPECT_LT(double(seg[late].second - seg[late].first) / out.rate, 0.3);
}

} // namespace
} // namespace sequence_audio_track_game_test
