// Instance tracks through a game run by vantor on lavapipe: sequence
// elements made by a script create the instances of their tracks' objects,
// drive them from the evaluated nodes and draw them; the driven instances
// print what they see of themselves every step, and the presented frames
// are read back.
#include "tests/Sequences/SequenceGameTest.h"
#include "tests/support/KvlExpr.h"
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace sequence_instance_track_game_test {
namespace {

using namespace KvlExpr;

constexpr uint32_t kBlack = 0xFF000000, kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000;

// What a driven instance printed in one step.
struct Seen {
    bool inSequence = false, visible = false;
    double x = 0, y = 0, angle = 0, xscale = 0, yscale = 0;
};

struct SequenceInstanceTrackGameTest : SequenceGameTest {
    // The instance track of one object: keyframes {position, length, object}.
    static WriterTrack Instances(const std::vector<std::tuple<float, float, int32_t>>& keys, std::vector<WriterTrack> parameters)
    {
        WriterTrack t = SequenceWriter_Track("InstanceTrack", "instances");
        for (const auto& [position, length, object] : keys) {
            WriterChannel c;
            c.index = object;
            t.keys.push_back(Key(position, length, {c}));
        }
        t.children = std::move(parameters);
        return t;
    }
    static WriterTrack Constant(const std::string& name, int32_t id, std::vector<float> values)
    {
        std::vector<WriterChannel> channels;
        for (size_t i = 0; i < values.size(); ++i) channels.push_back(Real(int32_t(i), values[i]));
        return Parameter("RealTrack", name, id, {Key(0, 1, channels)});
    }
    static WriterSequence PerFrame(const std::string& name, std::vector<WriterTrack> tracks)
    {
        WriterSequence s;
        s.name = name;
        s.playbackSpeed = 1;
        s.playbackSpeedType = 1;
        s.length = 60;
        s.tracks = std::move(tracks);
        return s;
    }

    // "inst <object> <step> <in_sequence> <visible> <x> <y> <angle> <xscale> <yscale>" lines by object and step.
    static std::map<std::string, std::map<int, Seen>> Driven(const std::string& output)
    {
        std::map<std::string, std::map<int, Seen>> out;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string tag, object;
            int step = 0;
            Seen s;
            double inSequence = 0, visible = 0;
            if (!(words >> tag >> object >> step >> inSequence >> visible >> s.x >> s.y >> s.angle >> s.xscale >> s.yscale) || tag != "inst")
                continue;
            s.inSequence = inSequence != 0;
            s.visible = visible != 0;
            out[object][step] = s;
        }
        return out;
    }
};

std::string Self(const std::string& variable) { return "push.v self.$" + variable + "$\n"; }
std::string When(int step, const std::string& label, const std::string& body)
{
    return KvlText_Unless("global.$steps$", "EQ", step, label) + body + label + ":\n";
}

// seq_main: object o_a's instance for frames 0 to 29, o_b's from 30, both
// placed at (200, 150) and turned by 30 degrees; seq_mirror: o_c's under an
// element mirrored at (400, 300); seq_over: o_d's, overridden by a script's
// instance of o_h, which pausing lets go and playing takes back. Removing
// the elements destroys o_a's and o_b's instances and leaves o_h's.
TEST_F(SequenceInstanceTrackGameTest, InstanceTracksMakeDriveShowReleaseAndDestroyTheirInstances)
{
    CGameWriter writer;
    AddStepCounter(writer);
    const std::string probe = Call("show_debug_message", {Str("inst {0} {1} {2} {3} {4} {5} {6} {7} {8}"),
                                                          Call("object_get_name", {Self("object_index")}), Global("steps"),
                                                          Self("in_sequence"), Self("visible"), Self("x"), Self("y"),
                                                          Self("image_angle"), Self("image_xscale"), Self("image_yscale")});
    const std::string named = Call("object_get_name", {Self("object_index")});
    const std::string create =
        SetGlobal("m", Call("layer_sequence_create", {Str("Seqs"), Num(0), Num(0), Num(0)})) +
        SetGlobal("r", Call("layer_sequence_create", {Str("Seqs"), Num(400), Num(300), Num(1)})) +
        Do(Call("layer_sequence_xscale", {Global("r"), Num(-1)})) +
        SetGlobal("h", Call("instance_create_depth", {Num(50), Num(50), Num(0), Num(4)})) +
        SetGlobal("o", Call("layer_sequence_create", {Str("Seqs"), Num(0), Num(0), Num(2)})) +
        Do(Call("sequence_instance_override_object", {Call("layer_sequence_get_instance", {Global("o")}), Num(5), Global("h")}));
    const std::string step =
        KvlText_AddOne("global.$steps$") + When(10, "pause", Do(Call("layer_sequence_pause", {Global("o")}))) +
        When(12, "play", Do(Call("layer_sequence_play", {Global("o")}))) +
        When(40, "remove", Do(Call("layer_sequence_destroy", {Global("m")})) + Do(Call("layer_sequence_destroy", {Global("o")}))) +
        When(42, "after",
             Do(Call("show_debug_message",
                     {Str("after {0} {1} {2} {3}"), Call("instance_exists", {Global("h")}), Call("instance_number", {Num(1)}),
                      Call("instance_number", {Num(2)}), Call("instance_number", {Num(5)})}))) +
        KvlText_Unless("global.$steps$", "GE", 44, "going") + KvlText_GameEnd(0) + "going:\n";
    auto tint = [](const std::string& name, uint32_t blend) {
        return ".code " + name + "\n" + Num(blend) + "pop.v.v self.$image_blend$\nexit.i\n";
    };
    const int c = Vantor_AddCode(writer,
                                 ".code ctl_step\n" + step + "exit.i\n.code ctl_create\n" + create + "exit.i\n.code probe\n" + Do(probe) +
                                     "exit.i\n.code gone\n" + Print("gone", named) + "exit.i\n.code cleanup\n" + Print("cleanup", named) +
                                     "exit.i\n" + tint("red", 0x0000FF) + tint("green", 0x00FF00) + tint("blue", 0xFF0000),
                                 false);
    const int ctlStep = c, ctlCreate = c + 1, probeStep = c + 2, gone = c + 3, cleanup = c + 4, red = c + 5, green = c + 6,
              blue = c + 7;
    WhiteSprite(writer);
    const WriterTrack at200 = Constant("position", 14, {200, 150});
    const WriterTrack turned = Constant("rotation", 8, {30});
    SequenceWriter_Write(writer, {PerFrame("seq_main", {Instances({{0, 30, 1}, {30, 30, 2}}, {at200, turned})}),
                                  PerFrame("seq_mirror", {Instances({{0, 60, 3}}, {Constant("position", 14, {0, 0}),
                                                                                   Constant("rotation", 8, {0}),
                                                                                   Constant("scale", 15, {1, 1})})}),
                                  PerFrame("seq_over", {Instances({{0, 60, 5}}, {Constant("position", 14, {300, 400})})})});

    CWorldWriter world;
    auto object = [&](const std::string& name, int32_t sprite, std::vector<WriterEvent> events) {
        WriterObject o;
        o.name = name;
        o.sprite = sprite;
        o.events = std::move(events);
        world.objects.push_back(o);
    };
    object("o_step", -1, {{0, 0, ctlCreate}, {3, 0, ctlStep}});
    object("o_a", 0, {{0, 0, red}, {3, 0, probeStep}, {1, 0, gone}, {12, 0, cleanup}});
    object("o_b", 0, {{0, 0, green}, {3, 0, probeStep}, {1, 0, gone}, {12, 0, cleanup}});
    object("o_c", 0, {{0, 0, blue}, {3, 0, probeStep}});
    object("o_h", -1, {{3, 0, probeStep}, {1, 0, gone}});
    object("o_d", 0, {{3, 0, probeStep}});
    world.rooms = {OneInstanceRoom("r_inst", {ColourLayer(1, 1000, kBlack), WriterLayer_Make("Seqs", 2, 3, 0)})};
    const VantorRunResult r = RunRoom(writer, world);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto seen = Driven(r.output);

    // Both instances exist from the first step: a shown and driven to head
    // 29, b hidden; from head 30 the reverse. Both stay in the sequence.
    for (int s = 1; s < 40; ++s) {
        ASSERT_TRUE(seen.count("o_a") && seen.at("o_a").count(s) && seen.count("o_b") && seen.at("o_b").count(s)) << "step " << s
                                                                                                               << "\n" << r.output;
        const Seen& a = seen.at("o_a").at(s);
        const Seen& b = seen.at("o_b").at(s);
        const Seen& shown = s < 30 ? a : b;
        const Seen& hidden = s < 30 ? b : a;
        EXPECT_TRUE(a.inSequence && b.inSequence) << "step " << s;
        EXPECT_TRUE(shown.visible) << "step " << s;
        EXPECT_FALSE(hidden.visible) << "step " << s;
        EXPECT_EQ(shown.x, 200) << "step " << s;
        EXPECT_EQ(shown.y, 150) << "step " << s;
        EXPECT_NEAR(shown.angle, 30, 1e-3) << "step " << s;
    }
    // The mirrored element: the angle turned half round from the node's 0
    // and the x scale negated.
    const Seen& mirrored = seen.at("o_c").at(5);
    EXPECT_NEAR(mirrored.angle, -360, 1e-3);
    EXPECT_EQ(mirrored.xscale, -1);
    EXPECT_EQ(mirrored.yscale, 1);
    EXPECT_EQ(mirrored.x, 400);
    EXPECT_EQ(mirrored.y, 300);
    // The handed-in instance: driven to (300, 400), let go while paused
    // (steps 10 to 12) and taken back by the next evaluation after play;
    // o_d never gets an instance.
    ASSERT_TRUE(seen.count("o_h")) << r.output;
    EXPECT_FALSE(seen.count("o_d"));
    for (int s = 1; s < 40; ++s) {
        const Seen& h = seen.at("o_h").at(s);
        EXPECT_EQ(h.inSequence, s < 10 || s > 12) << "step " << s;
        EXPECT_EQ(h.x, 300) << "step " << s;
        EXPECT_EQ(h.y, 400) << "step " << s;
    }
    // Removal: the owned instances' Destroy and Clean Up events ran once
    // each, the handed-in one lives on outside the sequence.
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = r.output.find(text); at != std::string::npos; at = r.output.find(text, at + 1)) ++n;
        return n;
    };
    for (const char* line : {"gone o_a\n", "gone o_b\n", "cleanup o_a\n", "cleanup o_b\n"}) EXPECT_EQ(count(line), 1u) << line;
    EXPECT_EQ(count("gone o_h"), 0u);
    EXPECT_NE(r.output.find("after 1 0 0 0\n"), std::string::npos) << r.output;
    ASSERT_TRUE(seen.at("o_h").count(42)) << r.output;
    EXPECT_FALSE(seen.at("o_h").at(42).inSequence);

    // The element draws the shown instance in its blend colour; the hidden
    // one draws nowhere; the mirrored one is drawn at (400, 300).
    const struct {
        int frame;
        uint32_t centre, absent;
    } frames[] = {{0, kRed, kGreen}, {20, kRed, kGreen}, {30, kGreen, kRed}, {38, kGreen, kRed}};
    for (const auto& f : frames) {
        ASSERT_TRUE(ReadFrame(f.frame)) << r.output;
        EXPECT_EQ(frame.At(200, 150), f.centre) << "frame " << f.frame;
        EXPECT_EQ(frame.CountIn(f.absent, 0, 0, 640, 480), 0) << "frame " << f.frame;
        EXPECT_EQ(frame.At(400, 300), kBlue) << "frame " << f.frame;
    }
    // After the removal nothing of seq_main is drawn.
    ASSERT_TRUE(ReadFrame(42)) << r.output;
    EXPECT_EQ(frame.At(200, 150), kBlack);
}

// seq_drv drives o_e's instance to (100, 120). That instance destroys
// itself at step 8 and the sequence plays on without it; at step 12 a
// script hands the channel o_g's instance, which is driven from then on.
TEST_F(SequenceInstanceTrackGameTest, ChannelsFollowDestroyedAndHandedInInstancesWhilePlaying)
{
    CGameWriter writer;
    AddStepCounter(writer);
    const std::string probe = Call("show_debug_message", {Str("inst {0} {1} {2} {3} {4} {5} {6} {7} {8}"),
                                                          Call("object_get_name", {Self("object_index")}), Global("steps"),
                                                          Self("in_sequence"), Self("visible"), Self("x"), Self("y"),
                                                          Self("image_angle"), Self("image_xscale"), Self("image_yscale")});
    const std::string create = SetGlobal("m", Call("layer_sequence_create", {Str("Seqs"), Num(0), Num(0), Num(0)})) +
                               SetGlobal("h", Call("instance_create_depth", {Num(50), Num(50), Num(0), Num(2)}));
    const std::string step =
        KvlText_AddOne("global.$steps$") +
        When(12, "swap",
             Do(Call("sequence_instance_override_object", {Call("layer_sequence_get_instance", {Global("m")}), Num(1), Global("h")}))) +
        KvlText_Unless("global.$steps$", "GE", 20, "going") + KvlText_GameEnd(0) + "going:\n";
    const std::string die = Do(probe) + When(8, "die", Do(Call("instance_destroy", {})));
    const int c = Vantor_AddCode(writer,
                                 ".code ctl_step\n" + step + "exit.i\n.code ctl_create\n" + create + "exit.i\n.code probe\n" + Do(probe) +
                                     "exit.i\n.code die\n" + die + "exit.i\n.code gone\n" + Print("gone", Call("object_get_name", {Self("object_index")})) +
                                     "exit.i\n",
                                 false);
    const int ctlStep = c, ctlCreate = c + 1, probeStep = c + 2, dieStep = c + 3, gone = c + 4;
    SequenceWriter_Write(writer, {PerFrame("seq_drv", {Instances({{0, 60, 1}}, {Constant("position", 14, {100, 120})})})});
    CWorldWriter world;
    auto object = [&](const std::string& name, std::vector<WriterEvent> events) {
        WriterObject o;
        o.name = name;
        o.sprite = -1;
        o.events = std::move(events);
        world.objects.push_back(o);
    };
    object("o_step", {{0, 0, ctlCreate}, {3, 0, ctlStep}});
    object("o_e", {{3, 0, dieStep}, {1, 0, gone}});
    object("o_g", {{3, 0, probeStep}});
    WriterRoom room;
    room.name = "r_swap";
    WriterInstance i;
    i.object = 0;
    i.id = 100001;
    room.instances = {i};
    room.layers = {ColourLayer(1, 1000, kBlack), WriterLayer_Make("Seqs", 2, 3, 0), WriterLayers_Instances("Instances", 3, {100001})};
    world.rooms = {room};
    const VantorRunResult r = RunRoom(writer, world);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto seen = Driven(r.output);

    ASSERT_TRUE(seen.count("o_e") && seen.count("o_g")) << r.output;
    for (int s = 1; s <= 8; ++s) {
        ASSERT_TRUE(seen.at("o_e").count(s)) << "step " << s << "\n" << r.output;
        EXPECT_TRUE(seen.at("o_e").at(s).inSequence) << "step " << s;
        EXPECT_EQ(seen.at("o_e").at(s).x, 100) << "step " << s;
        EXPECT_EQ(seen.at("o_e").at(s).y, 120) << "step " << s;
    }
    EXPECT_FALSE(seen.at("o_e").count(9)) << r.output;
    EXPECT_NE(r.output.find("gone o_e\n"), std::string::npos) << r.output;
    // o_g's instance stays where it was made until it is handed in, then
    // follows the channel.
    for (int s = 1; s < 20; ++s) {
        ASSERT_TRUE(seen.at("o_g").count(s)) << "step " << s << "\n" << r.output;
        const Seen& g = seen.at("o_g").at(s);
        if (s < 12) {
            EXPECT_FALSE(g.inSequence) << "step " << s;
            EXPECT_EQ(g.x, 50) << "step " << s;
            EXPECT_EQ(g.y, 50) << "step " << s;
        } else if (s > 13) {
            EXPECT_TRUE(g.inSequence) << "step " << s;
            EXPECT_EQ(g.x, 100) << "step " << s;
            EXPECT_EQ(g.y, 120) << "step " << s;
        }
    }
}

// Blend, alpha and scales from the node and the element. Each row's element
// (room data, its colour and alpha given there) plays a sequence whose
// instance track drives one object's instance at the element's place,
// scaled 2 by 3 by its scale track; the instance's Create event tints it
// green. A blend_multiply track (red and blue, alpha 0x80), an element
// colour that is not white or an element alpha below 1 drive image_blend
// (the node's multiplier times the element's colour) and image_alpha (the
// element's alpha times the node's); with none of them the instance keeps
// its own green and alpha.
TEST_F(SequenceInstanceTrackGameTest, BlendAlphaAndScalesComeFromTheNodeAndTheElement)
{
    const float half = 128.0f / 255.0f;
    const struct Row {
        const char* what;
        bool blendTrack;
        uint32_t elementColour;   // alpha in the top byte, red in the low one
        uint32_t blend;           // image_blend: blue << 16 | green << 8 | red
        float alpha;
    } rows[] = {
        {"a blend_multiply track", true, 0xFFFFFFFF, 0xFF00FF, half},
        {"a tinted element", false, 0xFF00FFFF, 0x00FFFF, 1},
        {"a translucent element", false, 0x80FFFFFF, 0xFFFFFF, half},
        {"a blend_multiply track under a tinted element", true, 0xFF00FFFF, 0x0000FF, half},
        {"neither: the instance's own", false, 0xFFFFFFFF, 0x00FF00, 1},
    };
    constexpr int kRows = int(sizeof rows / sizeof rows[0]);
    auto centreX = [](int row) { return 80 + 120 * row; };
    constexpr int kCentreY = 240;

    CGameWriter writer;
    AddStepCounter(writer);
    const std::string probe =
        Call("show_debug_message", {Str("look {0} {1} {2} {3} {4} {5}"), Call("object_get_name", {Self("object_index")}), Global("steps"),
                                    Self("image_blend"), Call("string_format", {Self("image_alpha"), Num(0), Num(6)}),
                                    Self("image_xscale"), Self("image_yscale")});
    const int c = Vantor_AddCode(writer,
                                 ".code ctl_step\n" + KvlText_AddOne("global.$steps$") + KvlText_Unless("global.$steps$", "GE", 8, "going") +
                                     KvlText_GameEnd(0) + "going:\nexit.i\n.code probe\n" + Do(probe) + "exit.i\n.code green\n" +
                                     Num(0x00FF00) + "pop.v.v self.$image_blend$\nexit.i\n",
                                 false);
    const int ctlStep = c, probeStep = c + 1, green = c + 2;
    WhiteSprite(writer);
    WriterChannel tint;
    tint.colour = 0x80FF00FF;
    std::vector<WriterSequence> sequences;
    CWorldWriter world;
    world.objects = {EventObject("o_step", {{3, 0, ctlStep}})};
    WriterLayer seqs = WriterLayer_Make("Seqs", 2, 3, 0);
    for (int k = 0; k < kRows; ++k) {
        std::vector<WriterTrack> parameters = {Constant("position", 14, {0, 0}), Constant("scale", 15, {2, 3})};
        if (rows[k].blendTrack) parameters.push_back(Parameter("ColourTrack", "blend_multiply", 10, {Key(0, 1, {tint})}));
        sequences.push_back(PerFrame("seq_" + std::to_string(k), {Instances({{0, 60, k + 1}}, parameters)}));
        WriterObject o = EventObject("o_" + std::to_string(k), {{0, 0, green}, {3, 0, probeStep}});
        o.sprite = 0;
        world.objects.push_back(o);
        WriterLayerSequence element;
        element.name = "sq_" + std::to_string(k);
        element.sequence = k;
        element.x = centreX(k);
        element.y = kCentreY;
        element.colour = rows[k].elementColour;
        seqs.sequences.push_back(element);
    }
    SequenceWriter_Write(writer, sequences);
    world.rooms = {OneInstanceRoom("r_blend", {ColourLayer(1, 1000, kBlack), seqs})};
    const VantorRunResult r = RunRoom(writer, world);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    // "look <object> <step> <blend> <alpha> <xscale> <yscale>" of step 5.
    std::map<std::string, std::vector<double>> looked;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string tag, object;
        int step = 0;
        std::vector<double> v(4);
        if ((words >> tag >> object >> step >> v[0] >> v[1] >> v[2] >> v[3]) && tag == "look" && step == 5) looked[object] = v;
    }
    ASSERT_TRUE(ReadFrame(5)) << r.output;
    for (int k = 0; k < kRows; ++k) {
        const Row& row = rows[k];
        SCOPED_TRACE(row.what);
        const std::string object = "o_" + std::to_string(k);
        ASSERT_TRUE(looked.count(object)) << r.output;
        const std::vector<double>& v = looked.at(object);
        EXPECT_EQ(uint32_t(v[0]), row.blend);
        EXPECT_NEAR(v[1], row.alpha, 2e-6);
        EXPECT_EQ(v[2], 2);
        EXPECT_EQ(v[3], 3);
        // Drawn by the element: the white square in the blend colour at the
        // alpha over black, 32 x 48 around the element's place.
        const uint32_t centre = frame.At(centreX(k), kCentreY);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(int((centre >> (8 * channel)) & 0xFF), 255.0 * ((row.blend >> (8 * channel)) & 0xFF) / 255.0 * row.alpha, 2)
                << "channel " << channel;
        EXPECT_EQ(frame.Bounds(centre, centreX(k) - 50, kCentreY - 50, centreX(k) + 50, kCentreY + 50),
                  (std::vector<int>{centreX(k) - 16, kCentreY - 24, centreX(k) + 16, kCentreY + 24}));
    }
}

} // namespace
} // namespace sequence_instance_track_game_test
