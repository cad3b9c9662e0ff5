// Sequences, sequence instances, curves, channels and points as scripts see
// them, through a game run by vantor: one object's Create event checks a
// table of cases, each printing what it read or the message of the error it
// raised inside a script try block; curve evaluation is compared with the
// samples of the independent model in tests/support/curve_model.py.
#include "tests/support/GameWriterRooms.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/SequenceWriter.h"
#include "tests/support/VantorRun.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace sequence_objects_game_test {
namespace {

using namespace KvlExpr;

// Script text of a case list: each line printed as "label=value".
class Cases {
public:
    // label=<value>
    Cases& Show(const std::string& label, const std::string& value)
    {
        // The label and "={0}" form the format string, and the value replaces {0} when the script
        // runs. A label must hold no '=' of its own, since Printed cuts a line at the first one,
        // and must be unique within a run, since a later line with the same label replaces the
        // earlier one.
        text_ += Do(Call("show_debug_message", {Str(label + "={0}"), value}));
        return *this;
    }
    // label=<value with six decimals>
    Cases& Real(const std::string& label, const std::string& value)
    {
        // Show prints a fractional number with two decimals (0.5 comes out as 0.50), too coarse
        // for the 1e-3 tolerance of the curve checks, so the script turns the number into text
        // first.
        return Show(label, Call("string_format", {value, Num(0), Num(6)}));
    }
    // Appends statements that add no case line, as setup for the cases after them. They run
    // outside the blocks made by Try, so an error raised here is not turned into a case. A bad
    // property value that the runtime merely reports, such as loopmode 3, can be written here
    // because the script goes on.
    Cases& Code(const std::string& code)
    {
        text_ += code;
        return *this;
    }
    // The code inside a script try block: an error it raises leaves the
    // block and "label=<its message>" is printed.
    Cases& Try(const std::string& label, const std::string& code)
    {
        // Numbers the jump labels so that several blocks can stand in one script. Two lists in one
        // run both count from 0 and so repeat label names; Run puts them in separate .code
        // entries.
        const std::string n = std::to_string(blocks_++);
        // The hook receives the address of the caught label before the code runs. If the code ends
        // normally, the hook is removed and control jumps to done, past the printing. If it
        // raises, control arrives at caught with the exception on the stack, which is stored in
        // global.caught before the hook is removed and the catch finished. Both paths unhook, so
        // the hook does not outlive its block.
        text_ += "push.i.e -1\nconv.i.v\npush.i @caught" + n + "\nconv.i.v\ncall.i @@try_hook@@(2)\npopz.v\n" + code +
                 "call.i @@try_unhook@@(0)\npopz.v\nb done" + n + "\ncaught" + n +
                 ":\npop.v.v global.$caught$\ncall.i @@try_unhook@@(0)\npopz.v\ncall.i @@finish_catch@@(0)\npopz.v\n";
        // Reached on the error path alone. Code that raises nothing prints no line, so its label
        // reads as an empty string in printed and the comparison fails. A message of several lines
        // is kept up to its first line break, because Printed works line by line.
        Show(label, Call("variable_struct_get", {Global("caught"), Str("message")}));
        text_ += "done" + n + ":\n";
        return *this;
    }
    const std::string& Text() const { return text_; }

private:
    // One growing script: cases run in the order they were added and share their globals, so a
    // case may rely on what an earlier one created, changed or destroyed. Moving a case can change
    // its result.
    std::string text_;
    int blocks_ = 0;
};

// Like the helpers below, this returns script text that pushes a value. Nothing is read until the
// text runs, and an expression pasted in twice is evaluated twice. Try uses global.caught and Run
// uses global.steps, so cases need other names.
std::string G(const std::string& name) { return Global(name); }
// of.member
std::string M(const std::string& of, const std::string& member) { return of + "push.v stacktop.$" + member + "$\n"; }
// global.name.member = value
std::string SetM(const std::string& name, const std::string& member, const std::string& value)
{
    // The value is pushed before the object, the order in which the stacktop pop expects them. The
    // object must already be in a global, as it is given by name and not as an expression.
    return value + Global(name) + "pop.v.v stacktop.$" + member + "$\n";
}
// a == b, as 1 or 0
std::string Same(const std::string& a, const std::string& b) { return a + b + "set.v.v EQ\nconv.b.v\n"; }
// global.name = [values...]
std::string SetArray(const std::string& name, const std::vector<std::string>& values)
{
    // The array is built in a global because each push needs to name it again. It stays there
    // afterwards, so reusing a name such as "bad" replaces the array an earlier case left.
    std::string code = SetGlobal(name, Call("array_create", {Num(0)}));
    for (const std::string& v : values) code += Do(Call("array_push", {G(name), v}));
    return code;
}

// Turns the run's output into a map from label to value. Lines without '=' are dropped here, which
// is why the tests search the raw output for the runtime's own warnings.
std::map<std::string, std::string> Printed(const std::string& output)
{
    std::map<std::string, std::string> out;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Cutting at the first '=' lets a value contain further ones, such as an error message
        // that quotes an expression.
        const size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// The model's samples of a channel, evaluated as the runtime evaluates
// them: x clamped to [0, 1], bisection, linear interpolation.
double ModelAt(const WriterCurveChannel& c, double x)
{
    // Writes the channel as JSON for the model: its type, its iterations and each point as a list
    // of numbers. The channel's name is left out because it has no part in evaluation.
    std::string json = "{\"type\": " + std::to_string(c.type) + ", \"iterations\": " + std::to_string(c.iterations) + ", \"points\": [";
    for (size_t i = 0; i < c.points.size(); ++i) {
        json += i ? ", [" : "[";
        for (size_t k = 0; k < c.points[i].size(); ++k) {
            char v[64];
            // Nine significant digits are enough to give back the exact float: 0.3f goes out as
            // 0.300000012, not 0.3, so both sides work from the same control points.
            std::snprintf(v, sizeof v, "%s%.9g", k ? ", " : "", c.points[i][k]);
            json += v;
        }
        json += "]";
    }
    json += "]}";
    // The JSON can stand between single quotes in the shell command because it is built from fixed
    // keys and numbers and holds no quote of that kind.
    const std::string cmd = "echo '" + json + "' | /usr/bin/python3 " VANTOR_SOURCE_DIR "/tests/support/curve_model.py";
    std::vector<std::pair<double, double>> s;
    // The model answers with pairs of x and value, read until a pair fails to parse. A pipe that
    // does not open leaves the list empty, and the function then returns 0.
    if (FILE* pipe = popen(cmd.c_str(), "r")) {
        double px, py;
        while (std::fscanf(pipe, "%lf %lf", &px, &py) == 2) s.emplace_back(px, py);
        pclose(pipe);
    }
    if (s.empty()) return 0;
    // A single sample has no segment to interpolate in, so its value holds for every x. The search
    // below needs at least two samples.
    if (s.size() == 1) return s[0].second;
    x = std::min(std::max(x, 0.0), 1.0);
    // Walks to the last segment whose start is not past x. The bound keeps s[k + 1] inside the
    // list, so x = 1 stays in the final segment: with three samples k stops at 1 and the fraction
    // below becomes 1.
    size_t k = 0;
    while (k + 2 < s.size() && !(x < s[k + 1].first)) ++k;
    // Two samples at the same x would make the division below divide by zero; the earlier sample's
    // value is taken.
    if (s[k].first == s[k + 1].first) return s[k].second;
    // The fraction of the way through the segment. Between (0, 0) and (1, 10), x = 0.25 gives g =
    // 0.25 and the value 2.5.
    const double g = (x - s[k].first) / (s[k + 1].first - s[k].first);
    return s[k].second + g * (s[k + 1].second - s[k].second);
}

// Fixture shared by the three tests. A test builds its script as one or two Cases, calls Run once
// to write and play a game containing it, then compares what was printed with what it expects.
class SequenceObjectsGameTest : public VantorGameTest {
protected:
    // Filled by Run. Looking up a label that was never printed adds an empty string rather than
    // throwing, so a case the script did not reach shows up as a failed comparison.
    std::map<std::string, std::string> printed;
    // The whole text of the run, searched for warnings that are not case lines and attached to the
    // failure messages.
    std::string output;

    // Four sequences (seq_a to seq_d, 60 frames), a room whose layer plays
    // seq_a and seq_c, and the curves; the cases run in the Create event of
    // the room's one object, the later ones in its second step.
    void Run(const Cases& cases, const std::vector<WriterCurve>& curves, const Cases& later = Cases())
    {
        CGameWriter writer;
        std::vector<WriterSequence> sequences;
        // The position in this list is the sequence's id: seq_a is 0, seq_b 1, seq_c 2 and seq_d
        // 3. The cases use these numbers directly and expect the first sequence a script creates
        // to get id 4, so adding a name here shifts them.
        for (const char* name : {"seq_a", "seq_b", "seq_c", "seq_d"}) {
            WriterSequence s;
            s.name = name;
            // The value the "speed type -1" case must still read after its write is refused.
            s.playbackSpeedType = 1;
            s.playbackSpeed = 1;
            sequences.push_back(s);
        }
        // seq_c: a text track, then a graphic track with a child.
        WriterTrack graphic = SequenceWriter_Track("GraphicTrack", "g", {{0, 60}});
        graphic.children = {SequenceWriter_Track("GraphicTrack", "child", {{0, 60}})};
        // The cases find the text track's node at activeTracks[0] and the graphic track's at [1],
        // the reverse of the order in this list.
        sequences[2].tracks = {graphic, SequenceWriter_Track("TextTrack", "t", {{0, 60}})};
        SequenceWriter_Write(writer, sequences);
        AnimCurveWriter_Write(writer, curves);
        // Two code entries are added in one text and the returned index is the first one's, so
        // ctl_create is c and ctl_step is c + 1. The counter is zeroed before the cases because
        // the step code counts it up. Ending the game from the second step stops the run even when
        // there are no later cases, and its 0 is the exit code checked below.
        const int c = Vantor_AddCode(writer,
                                     ".code ctl_create\n" + SetGlobal("steps", Num(0)) + cases.Text() + KvlText_Op("exit.i") +
                                         ".code ctl_step\n" + KvlText_CountTo("global.$steps$", 2, "second") + KvlText_Op("exit.i") +
                                         "second:\n" + later.Text() + KvlText_GameEnd(0) + KvlText_Op("exit.i"),
                                     false);
        CWorldWriter world;
        WriterObject ctl;
        ctl.name = "o_ctl";
        // Event type 0 is Create and 3 is Step, tying each code entry to the event its name says.
        ctl.events = {{0, 0, c}, {3, 0, c + 1}};
        world.objects = {ctl};
        // The objects the instance tracks of the cases name (1 to 7): the
        // sequences that play make instances of them.
        for (int k = 1; k <= 7; ++k) {
            // The controller is object 0, so these objects get the ids 1 to 7 that the cases write
            // to objectIndex.
            WriterObject made;
            made.name = "o_made" + std::to_string(k);
            world.objects.push_back(made);
        }
        WriterRoom room;
        room.name = "r_objects";
        WriterInstance i;
        i.object = 0;
        i.id = 100001;
        room.instances = {i};
        WriterLayer seqs = WriterLayer_Make("Seqs", 2, 3, 100);
        // The first element keeps the default sequence, which the test reads back as seq_a; the
        // second is pointed at id 2, seq_c.
        WriterLayerSequence playing, nodes;
        playing.name = "sq_playing";
        nodes.name = "sq_nodes";
        nodes.sequence = 2;
        // Element0 depends on this order. Once sq_playing has been destroyed, sq_nodes becomes the
        // layer's first element, and the second-step cases look it up at index 0.
        seqs.sequences = {playing, nodes};
        WriterLayer instances = WriterLayer_Make("Instances", 3, 2, 0);
        // Must match the id given to the controller's instance above; this puts it on the layer.
        instances.instances = {100001};
        room.layers = {instances, seqs};
        world.rooms = {room};
        writer.header.roomOrder = {0};
        // Stays above the id of the room's own instance, 100001, leaving that id out of the range
        // handed to instances made during the run.
        writer.header.lastInstanceId = 100100;
        world.WriteTo(writer);
        const VantorRunResult r = runGame(writer);
        output = r.output;
        // Stored before the exit checks, which do not stop the test on failure, so the cases are
        // still compared one by one and show how far the script got.
        printed = Printed(r.output);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_FALSE(r.signalled) << r.output;
    }
};

// Looks the element up when the text runs, so the result depends on what the layer holds then.
std::string Element0() { return Call("array_get", {Call("layer_get_all_elements", {Str("Seqs")}), Num(0)}); }

TEST_F(SequenceObjectsGameTest, SequencesInstancesAndTheirBuiltIns)
{
    Cases k;
    k.Code(SetGlobal("a", Call("sequence_get", {Str("seq_a")})));
    // One script whose steps lean on each other. The read of seq_b's name comes before the rename,
    // and the creation cases follow slot 4 through its life: taken by "made", freed by the
    // destroy, then taken again by "third" while "second" stays at 5. The instance cases come last
    // because they end by destroying the element.
    k.Show("a name", M(G("a"), "name"))
        .Show("a length", M(G("a"), "length"))
        .Try("by other case", Do(Call("sequence_get", {Str("SEQ_A")})))
        .Try("by 9999", Do(Call("sequence_get", {Num(9999)})))
        .Show("get 1 is seq_b", Same(M(Call("sequence_get", {Num(1)}), "name"), Str("seq_b")))
        .Try("index scalar", Do(G("a") + "push.i.e 0\npush.v stacktop.$length$[]\n"))
        // Sequence properties.
        .Code(SetM("a", "loopmode", Num(3)))
        .Show("loopmode 3", M(G("a"), "loopmode"))
        .Code(SetM("a", "loopmode", Num(2)))
        .Show("loopmode 2", M(G("a"), "loopmode"))
        .Code(SetM("a", "playbackSpeedType", Num(-1)))
        .Show("speed type -1", M(G("a"), "playbackSpeedType"))
        .Code(SetGlobal("b", Call("sequence_get", {Str("seq_b")})) + SetM("b", "length", Num(-5)) + SetM("b", "volume", Num(-1)))
        .Show("length -5", M(G("b"), "length"))
        .Show("volume -1", M(G("b"), "volume"))
        .Code(SetM("b", "volume", Num(2)) + SetM("b", "name", Str("renamed")))
        .Show("volume 2", M(G("b"), "volume"))
        .Show("renamed", M(Call("sequence_get", {Num(1)}), "name"))
        // Existence, creation, destruction and slot reuse.
        .Show("exists undefined", Call("sequence_exists", {"push.v builtin.$undefined$\n"}))
        .Show("exists 3", Call("sequence_exists", {Num(3)}))
        .Show("exists 4", Call("sequence_exists", {Num(4)}))
        .Show("exists a", Call("sequence_exists", {G("a")}))
        .Try("destroy game file", Do(Call("sequence_destroy", {G("a")})))
        .Code(SetGlobal("made", Call("sequence_create")) + SetGlobal("second", Call("sequence_create")))
        .Show("made speed", M(G("made"), "playbackSpeed"))
        .Show("made is 4", Same(Call("sequence_get", {Num(4)}), G("made")))
        .Code(Do(Call("sequence_destroy", {G("made")})))
        .Show("exists destroyed", Call("sequence_exists", {G("made")}))
        .Show("exists 4 after", Call("sequence_exists", {Num(4)}))
        .Code(Do(Call("sequence_destroy", {G("made")})))
        .Show("exists 4 after twice", Call("sequence_exists", {Num(4)}))
        .Code(SetGlobal("third", Call("sequence_create")))
        .Show("reused slot", Same(Call("sequence_get", {Num(4)}), G("third")))
        .Show("second kept", Same(Call("sequence_get", {Num(5)}), G("second")))
        // The playing instance.
        .Code(SetGlobal("el", Element0()) + SetGlobal("inst", Call("layer_sequence_get_instance", {G("el")})))
        .Show("inst sequence is a", Same(M(G("inst"), "sequence"), G("a")))
        .Code(SetM("inst", "headPosition", Num(100)))
        .Show("head 100", M(G("inst"), "headPosition"))
        .Code(SetM("inst", "headPosition", Num(-3)))
        .Show("head -3", M(G("inst"), "headPosition"))
        .Code(SetM("inst", "headDirection", Num(-0.2)))
        .Show("direction -0.2", M(G("inst"), "headDirection"))
        .Code(SetM("inst", "headDirection", Num(0)))
        .Show("direction 0", M(G("inst"), "headDirection"))
        .Code(SetM("inst", "volume", Num(-1)))
        .Show("inst volume -1", M(G("inst"), "volume"))
        .Code(SetM("inst", "speedScale", Num(0.5)))
        .Show("speed scale", M(G("inst"), "speedScale"))
        .Show("paused", M(G("inst"), "paused"))
        .Show("finished", M(G("inst"), "finished"))
        .Try("write paused", SetM("inst", "paused", Num(1)))
        .Show("element found", Same(M(G("inst"), "elementID"), G("el")))
        .Show("element again", Same(M(G("inst"), "elementID"), G("el")))
        .Code(SetM("inst", "sequence", Num(77)))
        .Show("sequence kept", Same(M(G("inst"), "sequence"), G("a")))
        .Code(SetM("inst", "sequence", G("second")))
        .Show("sequence set", Same(M(G("inst"), "sequence"), G("second")))
        .Code(Do(Call("layer_sequence_destroy", {G("el")})));
    // The element goes at the end of the event; the other element's
    // instance has been evaluated into nodes.
    Cases step;
    // Reads one entry through the property itself, as of.member[i], instead of fetching the whole
    // array and indexing that. The two can behave differently, since the property checks the index
    // by its own rules.
    auto el = [](const std::string& of, const std::string& member, int i) {
        return of + "push.i.e " + std::to_string(i) + "\npush.v stacktop.$" + member + "$[]\n";
    };
    // Writes one entry through the property. This reaches the runtime's record, whereas changing
    // an array obtained by reading the property may touch just that array. The stack order is
    // value, object, index.
    auto setEl = [](const std::string& name, const std::string& member, int i, const std::string& value) {
        return value + Global(name) + "push.i.e " + std::to_string(i) + "\npop.v.v stacktop.$" + member + "$[]\n";
    };
    // global.inst was set in the Create event and is still readable after its element has gone.
    // Nodes are looked up here and not in Create because a sequence has active tracks only after
    // it has been evaluated.
    step.Show("element gone", M(G("inst"), "elementID"))
        .Code(SetGlobal("ni", Call("layer_sequence_get_instance", {Call("array_get", {Call("layer_get_all_elements", {Str("Seqs")}), Num(0)})})))
        .Show("nodes", Call("array_length", {M(G("ni"), "activeTracks")}))
        .Code(SetGlobal("text", el(G("ni"), "activeTracks", 0)) + SetGlobal("gfx", el(G("ni"), "activeTracks", 1)))
        .Show("text track", M(M(G("text"), "track"), "name"))
        .Show("graphic track", M(M(G("gfx"), "track"), "name"))
        .Show("same node", Same(el(G("ni"), "activeTracks", 0), G("text")))
        .Show("child nodes", Call("array_length", {M(G("gfx"), "activeTracks")}))
        .Show("leaf nodes", Call("array_length", {M(el(G("gfx"), "activeTracks", 0), "activeTracks")}))
        .Show("child parent", Same(M(el(G("gfx"), "activeTracks", 0), "parent"), G("gfx")))
        .Show("top parent", M(G("gfx"), "parent"))
        .Show("matrix", Call("array_length", {M(G("gfx"), "matrix")}))
        .Code(SetM("gfx", "posx", Num(5)) + SetM("gfx", "rotation", Num(0)))
        .Show("matrix 12", el(G("gfx"), "matrix", 12))
        .Try("matrix 16", Do(el(G("gfx"), "matrix", 16)))
        .Show("multiply", M(G("gfx"), "colormultiply"))
        .Code(setEl("gfx", "colormultiply", 2, Num(0.5)))
        .Show("multiply green", el(G("gfx"), "colourmultiply", 2))
        .Code(SetArray("blend", {Num(0.25), Num(1), Num(0.5), Num(0)}) + SetM("gfx", "coloradd", G("blend")))
        .Show("add alpha", el(G("gfx"), "colouradd", 0))
        .Show("add green", el(G("gfx"), "coloradd", 2))
        .Code(SetArray("three", {Num(1), Num(1), Num(1)}))
        .Try("add three", SetM("gfx", "coloradd", G("three")))
        .Show("graphic core", M(G("gfx"), "coreColour"))
        .Show("graphic frame", M(G("gfx"), "frameSizeX"))
        .Show("graphic thickness", M(G("gfx"), "thickness"))
        .Show("graphic sequence", M(G("gfx"), "sequenceID"))
        .Show("graphic instance", Call("real", {M(G("gfx"), "instanceID")}))
        .Code(SetM("gfx", "frameSizeX", Num(40)))
        .Show("graphic frame after", M(G("gfx"), "frameSizeX"))
        .Show("text core", M(G("text"), "coreColour"))
        .Show("text outline", M(G("text"), "outlineColour"))
        .Code(SetM("text", "frameSizeX", Num(40)) + setEl("text", "glowColour", 1, Num(0.5)))
        .Show("text frame", M(G("text"), "frameSizeX"))
        .Show("glow red", el(G("text"), "glowColor", 1))
        .Show("text sprite", M(G("text"), "spriteIndex"))
        .Try("write sprite", SetM("text", "spriteIndex", Num(1)));
    Run(k, {}, step);
    // Compares the printed text exactly, so the expected strings carry the script's number format:
    // whole numbers without decimals, fractions with two.
    auto is = [&](const std::string& label, const std::string& want) {
        EXPECT_EQ(printed[label], want) << label << "\n" << output;
    };
    is("a name", "seq_a");
    is("a length", "60");
    // Lookup by name is case-sensitive: "SEQ_A" does not find seq_a.
    is("by other case", "sequence_get() - specified sequence not valid");
    is("by 9999", "sequence_get argument 1 invalid reference to (sequence) - requested 9999 max is 4");
    is("get 1 is seq_b", "1");
    // length is a single number, so reading it with an index raises an error even for index 0.
    is("index scalar", "trying to index a property which is not an array");
    // An out-of-range write leaves the property as it was, here 0, and prints a warning instead of
    // raising an error. The warning is therefore looked for in the raw output.
    is("loopmode 3", "0");
    EXPECT_NE(output.find("Trying to set loopmode property of sequence to out-of-bounds value 3.000000"), std::string::npos) << output;
    is("loopmode 2", "2");
    is("speed type -1", "1");
    EXPECT_NE(output.find("Trying to set playbackSpeedType property of sequence to out-of-bounds value -1.000000"), std::string::npos);
    // Length and volume have a floor of 0: -5 and -1 both read back as 0. Volume 2 is kept, so
    // there is no ceiling at 1.
    is("length -5", "0");
    is("volume -1", "0");
    is("volume 2", "2");
    // The name was written through global.b and is read through a new sequence_get(1), which shows
    // that both reach the same record.
    is("renamed", "renamed");
    // undefined is an accepted argument that means "does not exist", not an error.
    is("exists undefined", "0");
    is("exists 3", "1");
    is("exists 4", "0");
    is("exists a", "1");
    // Sequences from the game file cannot be destroyed by a script; the attempt raises an error.
    is("destroy game file", "sequence_destroy() - can't delete a sequence created in the IDE");
    is("made speed", "30");
    // Ids 0 to 3 belong to the game file, so the first created sequence takes 4 and the next 5.
    is("made is 4", "1");
    is("exists destroyed", "0");
    is("exists 4 after", "0");
    // Destroying the same sequence twice raises nothing. The second call must also leave the slots
    // in order, which the next two checks confirm: slot 4 is reused once and slot 5 still holds
    // "second".
    is("exists 4 after twice", "0");
    is("reused slot", "1");
    is("second kept", "1");
    is("inst sequence is a", "1");
    // The head is held within the sequence: 100 comes down to the length, 60, and -3 comes up to
    // 0.
    is("head 100", "60");
    is("head -3", "0");
    // The direction keeps the sign of what is written, so -0.2 becomes -1. Writing 0 has no sign
    // to take and leaves the earlier -1 in place.
    is("direction -0.2", "-1");
    is("direction 0", "-1");
    is("inst volume -1", "0");
    is("speed scale", "0.50");
    is("paused", "0");
    is("finished", "0");
    // paused can be read but not written. The check looks for part of the message, so the rest of
    // its wording is not pinned.
    EXPECT_NE(printed["write paused"].find("Unable to set property"), std::string::npos) << output;
    is("element found", "1");
    is("element again", "1");
    // Assigning an id that no sequence has, 77, prints this message and keeps the current sequence
    // without raising an error.
    EXPECT_NE(output.find("sequence property - specified sequence does not exist"), std::string::npos) << output;
    is("sequence kept", "1");
    // The assigned value was the sequence object "second"; the 5 in the message is that sequence's
    // id.
    EXPECT_NE(output.find("setting sequence ID 5!!!"), std::string::npos) << output;
    is("sequence set", "1");
    // The instance outlives its element in the script's global, and its elementID then reads as
    // -1.
    is("element gone", "-1");
    // Counts the top-level tracks alone. The child track's node is found under its parent, in the
    // graphic node's own activeTracks.
    is("nodes", "2");
    is("text track", "t");
    is("graphic track", "g");
    // Reading the entry again gives the same node object, so a node kept in a global stays tied to
    // the playing sequence.
    is("same node", "1");
    is("child nodes", "1");
    is("leaf nodes", "0");
    is("child parent", "1");
    // A top-level node has -1 as its parent, not the sequence instance.
    is("top parent", "-1");
    is("matrix", "16");
    // Entry 12 of the 4 by 4 matrix holds the x translation. posx was set to 5 just before the
    // read, so the matrix reflects the write at once.
    is("matrix 12", "5");
    is("matrix 16", "trying to access index 16 from an array with 16 elements");
    is("multiply", "[ 1,1,1,1 ]");
    // Colours are arrays in the order alpha, red, green, blue, so index 2 is green. The write used
    // the spelling colormultiply and this read colourmultiply; both name the same property.
    is("multiply green", "0.50");
    is("add alpha", "0.25");
    is("add green", "0.50");
    // A colour needs all four components, so an array of three is refused.
    is("add three", "Invalid array passed to colorAdd property");
    // Text properties can be read on a graphic node but give fixed defaults, and a write is
    // ignored: frameSizeX is still -1 after 40 was assigned. The text node further down accepts
    // the same write.
    is("graphic core", "[ 0,0,0,0 ]");
    is("graphic frame", "-1");
    is("graphic thickness", "0");
    is("graphic sequence", "-1");
    // -4 is the value of noone. The script converts the id with real() so that it prints as a
    // plain number.
    is("graphic instance", "-4");
    is("graphic frame after", "-1");
    is("text core", "[ 1,1,1,1 ]");
    // Opaque black in alpha-first order, where the core colour starts as opaque white.
    is("text outline", "[ 1,0,0,0 ]");
    is("text frame", "40");
    is("glow red", "0.50");
    is("text sprite", "-1");
    EXPECT_NE(printed["write sprite"].find("Unable to set property"), std::string::npos) << output;
}

TEST_F(SequenceObjectsGameTest, CurvesChannelsPointsAndEvaluation)
{
    // The fields are the name, the type, the iterations and the points. A point begins with x and
    // value; the points of this type carry four more numbers, which go to the model and the game
    // file alike.
    WriterCurveChannel bezier{"b", 2, 16, {{0, 0, 0, 0, 0.3f, 5}, {1, 10, -0.2f, -4, 0, 0}}};
    // The points are unevenly spaced and there are just 4 iterations, so the result at x = 0.2 or
    // 0.7 depends on the samples and on the interpolation between them.
    WriterCurveChannel catmull{"c", 1, 4, {{0, 2}, {0.4f, 9}, {1, -3}}};
    // Two points share one x, the case in which interpolation has no width to divide by. The
    // expected result is the first value, 3.
    WriterCurveChannel equal{"e", 0, 16, {{0.5f, 3}, {0.5f, 7}}};
    WriterCurveChannel one{"o", 0, 16, {{0.3f, 4}}};
    WriterCurveChannel none{"", 2, 16, {}};
    // Position gives the ids used below: ac_shapes is curve 0 and ac_edges curve 1, and within a
    // curve the channels count from 0, so "c" is channel 1 of ac_shapes.
    const std::vector<WriterCurve> curves = {{"ac_shapes", false, {bezier, catmull}}, {"ac_edges", false, {equal, one, none}}};
    Cases k;
    // A linear channel built by the script: (0, 0) to (1, 10).
    k.Code(SetGlobal("c", Call("animcurve_create")) + SetGlobal("ch", Call("animcurve_channel_new")) +
           SetGlobal("p0", Call("animcurve_point_new")) + SetGlobal("p1", Call("animcurve_point_new")) + SetM("p1", "posx", Num(1)) +
           SetM("p1", "value", Num(10)) + SetArray("pts", {G("p0"), G("p1")}) + SetM("ch", "points", G("pts")) +
           SetM("ch", "name", Str("made")) + SetArray("chs", {G("ch")}) + SetM("c", "channels", G("chs")));
    // The values outside 0 to 1 test the clamp: -1 evaluates as 0 and 2 as 1, giving the end
    // values 0 and 10.
    for (const char* x : {"0.25", "-1", "2"}) k.Real(std::string("linear ") + x, Call("animcurve_channel_evaluate", {G("ch"), Num(std::stod(x))}));
    // These cases share the script-built channel, so order counts. The refused points array must
    // leave the two points usable, and the later change of p1 to 20 also sets the result expected
    // after the curve is destroyed.
    k.Show("point count", Call("array_length", {M(G("ch"), "points")}))
        .Show("same point", Same(Call("array_get", {M(G("ch"), "points"), Num(1)}), G("p1")))
        .Show("two reads differ", Same(M(G("ch"), "points"), M(G("ch"), "points")))
        .Show("by name", Same(Call("animcurve_get_channel", {G("c"), Str("made")}), G("ch")))
        .Show("index by name", Call("animcurve_get_channel_index", {G("c"), Str("made")}))
        .Show("missing", Call("animcurve_get_channel", {G("c"), Str("missing")}))
        .Try("channel 5", Do(Call("animcurve_get_channel", {G("c"), Num(5)})))
        .Try("not a point", SetArray("bad", {G("p0"), Num(3)}) + SetM("ch", "points", G("bad")))
        .Show("points kept", Call("array_length", {M(G("ch"), "points")}))
        .Try("not a channel", Do(Call("animcurve_channel_evaluate", {G("c"), Num(0.5)})))
        // Moving a point re-tessellates.
        .Code(SetM("p1", "value", Num(20)))
        .Real("moved point", Call("animcurve_channel_evaluate", {G("ch"), Num(0.5)}))
        // The game file's curves.
        .Code(SetGlobal("shapes", Call("animcurve_get", {Num(0)})) + SetGlobal("edges", Call("animcurve_get", {Num(1)})))
        .Show("shapes name", M(G("shapes"), "name"))
        .Show("shapes channels", Call("array_length", {M(G("shapes"), "channels")}))
        .Show("get again", Same(Call("animcurve_get", {Num(0)}), G("shapes")))
        .Show("c index", Call("animcurve_get_channel_index", {G("shapes"), Str("c")}));
    // The labels come from these strings, and the checks rebuild them with %g. Each string must
    // therefore be the shortest form of its number: "0" and "1", not "0.0" and "1.0".
    for (const char* x : {"0.25", "0.5", "0.75"})
        k.Real(std::string("bezier ") + x, Call("animcurve_channel_evaluate", {Call("animcurve_get_channel", {G("shapes"), Str("b")}), Num(std::stod(x))}));
    for (const char* x : {"0", "0.2", "0.4", "0.7", "1"})
        k.Real(std::string("catmull ") + x, Call("animcurve_channel_evaluate", {Call("animcurve_get_channel", {G("shapes"), Num(1)}), Num(std::stod(x))}));
    k.Real("equal x", Call("animcurve_channel_evaluate", {Call("animcurve_get_channel", {G("edges"), Num(0)}), Num(0.5)}))
        .Real("one sample", Call("animcurve_channel_evaluate", {Call("animcurve_get_channel", {G("edges"), Num(1)}), Num(0.9)}))
        .Real("no samples", Call("animcurve_channel_evaluate", {Call("animcurve_get_channel", {G("edges"), Num(2)}), Num(0.9)}))
        // Existence and destruction.
        .Show("exists c", Call("animcurve_exists", {G("c")}))
        .Show("exists shapes", Call("animcurve_exists", {G("shapes")}))
        .Show("exists 7", Call("animcurve_exists", {Num(7)}))
        .Show("sequence exists of a curve", Call("sequence_exists", {G("c")}))
        .Try("destroy game file", Do(Call("animcurve_destroy", {G("shapes")})))
        .Code(Do(Call("animcurve_destroy", {G("c")})))
        .Show("exists destroyed", Call("animcurve_exists", {G("c")}))
        .Real("destroyed still evaluates", Call("animcurve_channel_evaluate", {G("ch"), Num(0.25)}))
        .Try("get none", Do(Call("animcurve_get", {Num(1000)})));
    Run(k, curves);
    // For values from Real. The assertion guards std::stod, which throws on an empty string; when
    // it fails it leaves this lambda and not the test, so the other labels are still checked.
    auto near = [&](const std::string& label, double want) {
        const std::string got = printed[label];
        ASSERT_FALSE(got.empty()) << label << "\n" << output;
        EXPECT_NEAR(std::stod(got), want, 1e-3) << label << "\n" << output;
    };
    auto is = [&](const std::string& label, const std::string& want) {
        EXPECT_EQ(printed[label], want) << label << "\n" << output;
    };
    near("linear 0.25", 2.5);
    near("linear -1", 0);
    near("linear 2", 10);
    is("point count", "2");
    is("same point", "1");
    // Each read of the property builds a new array, so two reads are not equal, although the
    // points inside are the same objects as the check above shows.
    is("two reads differ", "0");
    is("by name", "1");
    is("index by name", "0");
    // A name that is not found gives -1, while a channel number out of range raises an error.
    is("missing", "-1");
    is("channel 5", "animcurve_get_channel() - specified channel index out of range");
    // Entries are counted from 0: p0 is entry 0 and the number 3 is entry 1. The whole array is
    // refused, so the channel keeps its two points.
    is("not a point", "Entry 1 in array passed to points property is not a point");
    is("points kept", "2");
    is("not a channel", "animcurve_channel_evaluate() - first parameter is not valid animation curve channel");
    // The point was changed through global.p1, not through the channel. Halfway between 0 and the
    // new 20 is 10; stale samples would give 5.
    near("moved point", 10);
    is("shapes name", "ac_shapes");
    is("shapes channels", "2");
    is("get again", "1");
    is("c index", "1");
    // The expected values come from the Python model, which takes the same WriterCurveChannel that
    // was written into the game file.
    for (double x : {0.25, 0.5, 0.75}) {
        char label[32];
        std::snprintf(label, sizeof label, "bezier %g", x);
        near(label, ModelAt(bezier, x));
    }
    for (double x : {0.0, 0.2, 0.4, 0.7, 1.0}) {
        char label[32];
        std::snprintf(label, sizeof label, "catmull %g", x);
        near(label, ModelAt(catmull, x));
    }
    // The three degenerate channels: equal x gives the first value, a single point gives its value
    // even at x = 0.9, and no points give 0.
    near("equal x", 3);
    near("one sample", 4);
    near("no samples", 0);
    is("exists c", "1");
    is("exists shapes", "1");
    is("exists 7", "0");
    // The existence check looks at the kind of object as well: a live curve is not a sequence.
    is("sequence exists of a curve", "0");
    is("destroy game file", "animcurve_destroy() - can't delete a curve created in the IDE");
    is("exists destroyed", "0");
    // Destroying the curve does not invalidate a channel the script still holds. With p1 at 20, x
    // = 0.25 gives 5.
    near("destroyed still evaluates", 5);
    is("get none", "animcurve_get argument 1 invalid reference to (animcurve) - requested 1000 max is 4");
}

TEST_F(SequenceObjectsGameTest, TracksKeyframesAndTheirData)
{
    Cases k;
    // Tracks, keyframes and keyframe data share one set of type numbers. Here 3 is real, 4 colour,
    // 7 sequence and 14 instance, and data is meant for a track of the same number.
    auto newTrack = [](const std::string& name, int type) { return SetGlobal(name, Call("sequence_track_new", {Num(type)})); };
    auto newData = [](const std::string& name, int type) { return SetGlobal(name, Call("sequence_keyframedata_new", {Num(type)})); };
    // The meaning of the index depends on the property: for tracks, keyframes and events it is a
    // position, for a keyframe's channels it is the channel number.
    auto el = [](const std::string& of, const std::string& member, int i) {
        return of + "push.i.e " + std::to_string(i) + "\npush.v stacktop.$" + member + "$[]\n";
    };
    auto setEl = [](const std::string& name, const std::string& member, int i, const std::string& value) {
        return value + Global(name) + "push.i.e " + std::to_string(i) + "\npop.v.v stacktop.$" + member + "$[]\n";
    };
    auto count = [](const std::string& array) { return Call("array_length", {array}); };
    // The cases rely on one rule for list properties: an index below the count replaces, an index
    // equal to the count appends, and a larger one raises an error. Objects stay in globals and
    // are reused, so later groups see earlier changes; "col" and "msg", for instance, end up
    // inside keyframes.
    k.Try("track 12", Do(Call("sequence_track_new", {Num(12)})))
        .Try("data 19", Do(Call("sequence_keyframedata_new", {Num(19)})))
        .Show("keyframe 15", Call("is_struct", {Call("sequence_keyframe_new", {Num(15)})}))
        .Try("keyframe 8", Do(Call("sequence_keyframe_new", {Num(8)})))
        // Names and parameter ids.
        .Code(newTrack("real", 3) + SetM("real", "name", Str("rotation")))
        .Show("rotation subType", M(G("real"), "subType"))
        .Code(SetM("real", "name", Str("POSITION")))
        .Show("POSITION subType", M(G("real"), "subType"))
        .Show("type", M(G("real"), "type"))
        .Try("write type", SetM("real", "type", Num(4)))
        .Code(SetM("real", "interpolation", Num(1)) + SetM("real", "interpolation", Num(2)) + SetM("real", "interpolation", Num(-1)))
        .Show("interpolation", M(G("real"), "interpolation"))
        .Code(SetM("real", "visible", Num(0)) + SetM("real", "visible", Num(0)))
        .Show("hidden", M(G("real"), "visible"))
        .Code(SetM("real", "visible", Num(1)) + SetM("real", "enabled", Num(0)))
        .Show("shown", M(G("real"), "visible"))
        .Show("disabled", M(G("real"), "enabled"))
        .Show("linked", M(G("real"), "linked"))
        .Show("traits", M(G("real"), "traits"))
        // Clip masks and child lists.
        .Code(newTrack("clip", 8) + newTrack("mask1", 9) + newTrack("mask2", 9) + newTrack("subject", 10) + newTrack("graphic", 1))
        .Show("no mask", M(G("clip"), "mask"))
        .Show("no subject", M(G("clip"), "subject"))
        .Code(SetM("clip", "subject", G("subject")) + SetM("clip", "mask", G("mask1")))
        .Show("mask first", Same(el(G("clip"), "tracks", 0), G("mask1")))
        .Code(SetM("clip", "mask", G("mask2")))
        .Show("mask replaced", Same(M(G("clip"), "mask"), G("mask2")))
        .Show("children", count(M(G("clip"), "tracks")))
        .Try("wrong mask", SetM("clip", "mask", G("subject")))
        .Code(setEl("clip", "tracks", 2, G("graphic")))
        .Show("appended", count(M(G("clip"), "tracks")))
        .Try("past the end", setEl("clip", "tracks", 4, G("real")))
        .Code(setEl("clip", "tracks", 1, G("subject")))
        .Show("in place", count(M(G("clip"), "tracks")))
        .Show("still there", Same(el(G("clip"), "tracks", 1), G("subject")))
        .Code(SetArray("bad", {G("real"), Num(7)}))
        .Try("not a track", SetM("clip", "tracks", G("bad")))
        .Show("kept", count(M(G("clip"), "tracks")))
        .Code(newTrack("group", 11))
        .Show("group keyframes", M(G("group"), "keyframes"))
        .Try("group write", SetM("group", "keyframes", Call("array_create", {Num(0)})))
        // Colour data.
        .Code(newData("col", 4))
        .Show("new colour", M(G("col"), "color"))
        .Code(SetM("col", "curve", Num(0)))
        .Show("colour curve", Same(M(G("col"), "curve"), Call("animcurve_get", {Num(0)})))
        .Code(SetArray("c4", {Num(0.5), Num(1), Num(0), Num(0)}) + SetM("col", "colour", G("c4")))
        .Show("alpha", el(G("col"), "colour", 0))
        .Show("red", el(G("col"), "colour", 1))
        .Show("curve dropped", M(G("col"), "curve"))
        .Code(SetM("col", "curve", Num(0)) + setEl("col", "color", 2, Num(0.5)))
        .Show("green", el(G("col"), "color", 2))
        .Show("curve kept", Same(M(G("col"), "curve"), Call("animcurve_get", {Num(0)})))
        .Code(setEl("col", "color", 3, Num(-0.5)))
        .Show("blue", el(G("col"), "color", 3))
        .Try("index 4", setEl("col", "color", 4, Num(1)))
        .Code(SetArray("c3", {Num(1), Num(1), Num(1)}))
        .Try("three", SetM("col", "color", G("c3")))
        // Real data and curves.
        .Code(newData("real_d", 3) + SetGlobal("made", Call("animcurve_create")) + Do(Call("animcurve_destroy", {G("made")})) +
              SetM("real_d", "curve", G("made")))
        .Show("embedded", Same(M(G("real_d"), "curve"), G("made")))
        .Code(SetM("real_d", "value", Num(2.5)))
        .Show("value", M(G("real_d"), "value"))
        .Show("value drops curve", M(G("real_d"), "curve"))
        .Try("no curve", SetM("real_d", "curve", Num(50)))
        // Text data.
        .Code(newData("text", 17) + SetM("text", "wrapMode", Num(2)) + SetM("text", "alignmentV", Num(511)) +
              SetM("text", "alignmentH", Num(300)) + SetM("text", "text", Str("hello")))
        .Show("wrapMode", M(G("text"), "wrapMode"))
        .Show("alignmentV", M(G("text"), "alignmentV"))
        .Show("alignmentH", M(G("text"), "alignmentH"))
        .Show("text", M(G("text"), "text"))
        .Show("font", M(G("text"), "fontIndex"))
        // Message events.
        .Code(newData("msg", 15) + setEl("msg", "events", 0, Str("a")) + setEl("msg", "events", 1, Str("b")))
        .Show("events", count(M(G("msg"), "events")))
        .Show("event 1", el(G("msg"), "events", 1))
        .Try("event 3", setEl("msg", "events", 3, Str("c")))
        .Code(SetArray("ev", {Str("x"), Num(1)}))
        .Try("not a string", SetM("msg", "events", G("ev")))
        // Sequence data.
        .Code(newData("nest", 7) + SetM("nest", "sequence", Call("sequence_get", {Num(2)})))
        .Show("nested", M(M(G("nest"), "sequence"), "name"))
        .Try("sequence 10000", SetM("nest", "sequence", Num(10000)))
        .Show("frames image", M(Call("sequence_keyframedata_new", {Num(13)}), "imageIndex"))
        .Show("graphic sprite", M(Call("sequence_keyframedata_new", {Num(1)}), "spriteIndex"))
        // Keyframes and their channels.
        .Code(SetGlobal("key", Call("sequence_keyframe_new", {Num(4)})) + setEl("key", "channels", 5, G("col")) +
              newData("col0", 4) + setEl("key", "channels", 0, G("col0")))
        .Show("channel 5", Same(el(G("key"), "channels", 5), G("col")))
        .Show("channel of data", M(G("col"), "channel"))
        .Show("channels sorted", Same(Call("array_get", {M(G("key"), "channels"), Num(0)}), G("col0")))
        .Try("channel 1", Do(el(G("key"), "channels", 1)))
        .Code(SetM("key", "frame", Num(10)) + SetM("key", "length", Num(4)) + SetM("key", "stretch", Num(1)))
        .Show("frame", M(G("key"), "frame"))
        .Show("stretch", M(G("key"), "stretch"))
        .Code(newTrack("colour", 4) + setEl("colour", "keyframes", 0, G("key")))
        .Show("keyframes", count(M(G("colour"), "keyframes")))
        .Try("keyframe 5", setEl("colour", "keyframes", 5, G("key")))
        .Try("not a keyframe", setEl("colour", "keyframes", 1, G("col")))
        // Sequences built by script, nested, and the objects they make.
        .Code(SetGlobal("inner", Call("sequence_create")) + newTrack("it", 14) + SetGlobal("ik", Call("sequence_keyframe_new", {Num(14)})) +
              newData("o3", 14) + SetM("o3", "objectIndex", Num(3)) + newData("o1", 14) + SetM("o1", "objectIndex", Num(1)) +
              setEl("ik", "channels", 0, G("o3")) + setEl("ik", "channels", 1, G("o1")) + setEl("it", "keyframes", 0, G("ik")) +
              setEl("inner", "tracks", 0, G("it")))
        .Code(SetGlobal("outer", Call("sequence_create")) + newTrack("st", 7) + SetGlobal("sk", Call("sequence_keyframe_new", {Num(7)})) +
              newData("sd", 7) + SetM("sd", "sequence", G("inner")) + setEl("sk", "channels", 0, G("sd")) +
              setEl("st", "keyframes", 0, G("sk")) + newTrack("ot", 14) + SetGlobal("ok", Call("sequence_keyframe_new", {Num(14)})) +
              newData("o2", 14) + SetM("o2", "objectIndex", Num(2)) + setEl("ok", "channels", 0, G("o2")) +
              setEl("ot", "keyframes", 0, G("ok")) + SetArray("outer_tracks", {G("ot"), G("st")}) +
              SetM("outer", "tracks", G("outer_tracks")))
        .Show("objects", count(Call("sequence_get_objects", {G("outer")})))
        .Show("object 0", Call("real", {Call("array_get", {Call("sequence_get_objects", {G("outer")}), Num(0)})}))
        .Show("object 1", Call("real", {Call("array_get", {Call("sequence_get_objects", {G("outer")}), Num(1)})}))
        .Show("object 2", Call("real", {Call("array_get", {Call("sequence_get_objects", {G("outer")}), Num(2)})}))
        .Code(SetM("outer", "tracks", M(G("outer"), "tracks")))
        .Show("order kept", Same(el(G("outer"), "tracks", 0), G("ot")))
        .Show("parent moved", count(M(G("inner"), "tracks")))
        .Code(setEl("outer", "tracks", 2, G("it")))
        .Show("moved out", count(M(G("inner"), "tracks")))
        .Code(SetGlobal("mk", Call("sequence_keyframe_new", {Num(15)})) + setEl("mk", "channels", 0, G("msg")) +
              setEl("outer", "messageEventKeyframes", 0, G("mk")))
        .Show("message keys", count(M(G("outer"), "messageEventKeyframes")))
        .Try("message key 3", setEl("outer", "messageEventKeyframes", 3, G("mk")))
        // A list property read is a new array of the live records each time.
        .Code(newTrack("snapt", 4) + SetGlobal("sk0", Call("sequence_keyframe_new", {Num(4)})) +
              SetGlobal("sk1", Call("sequence_keyframe_new", {Num(4)})) + SetGlobal("sk2", Call("sequence_keyframe_new", {Num(4)})) +
              SetGlobal("sk3", Call("sequence_keyframe_new", {Num(4)})) + SetArray("three", {G("sk0"), G("sk1"), G("sk2")}) +
              SetM("snapt", "keyframes", G("three")))
        .Show("snap count", count(M(G("snapt"), "keyframes")))
        .Show("snap distinct", Same(M(G("snapt"), "keyframes"), M(G("snapt"), "keyframes")))
        .Show("snap same element", Same(Call("array_get", {M(G("snapt"), "keyframes"), Num(2)}),
                                        Call("array_get", {M(G("snapt"), "keyframes"), Num(2)})))
        .Code(SetGlobal("snap", M(G("snapt"), "keyframes")) + Do(Call("array_push", {G("snap"), G("sk3")})) +
              Do(Call("array_set", {G("snap"), Num(0), G("sk3")})) + Num(12) + Call("array_get", {G("snap"), Num(1)}) +
              "pop.v.v stacktop.$frame$\n")
        .Show("snap list kept", count(M(G("snapt"), "keyframes")))
        .Show("snap first kept", Same(el(G("snapt"), "keyframes", 0), G("sk0")))
        .Show("snap live record", M(el(G("snapt"), "keyframes", 1), "frame"))
        .Code(setEl("snapt", "keyframes", 3, G("sk3")))
        .Show("snap appended", count(M(G("snapt"), "keyframes")))
        .Show("snap appended last", Same(el(G("snapt"), "keyframes", 3), G("sk3")))
        .Try("snap 5", setEl("snapt", "keyframes", 5, G("sk3")))
        .Code(SetM("snapt", "keyframes", Num(7)))
        .Show("snap number", count(M(G("snapt"), "keyframes")))
        .Code(SetM("snapt", "keyframes", Call("array_create", {Num(0)})))
        .Show("snap emptied", count(M(G("snapt"), "keyframes")));
    // A track of `type` named `track` with one keyframe of `length` frames
    // at 0 holding the data global `data` in channel 0.
    auto keyed = [&](const std::string& track, int type, float length, const std::string& data) {
        // The keyframe gets a global named after its track, so two tracks built this way do not
        // overwrite each other's keyframe. The data global must have been set before this text
        // runs.
        const std::string key = track + "_key";
        return newTrack(track, type) + SetGlobal(key, Call("sequence_keyframe_new", {Num(type)})) + SetM(key, "length", Num(length)) +
               setEl(key, "channels", 0, G(data)) + setEl(track, "keyframes", 0, G(key));
    };
    // The n-th top-level node of the element's playing instance. It belongs in the second-step
    // cases, once the element has been evaluated.
    auto node = [&](const std::string& element, int n) {
        return Call("array_get", {M(Call("layer_sequence_get_instance", {G(element)}), "activeTracks"), Num(n)});
    };
    // A sequence holding itself through its sequence track, with an
    // instance track of object 7: its objects are listed once, and it plays
    // and draws without entering itself again.
    k.Code(SetGlobal("self", Call("sequence_create")) + SetM("self", "length", Num(60)) + newData("self_data", 7) +
           SetM("self_data", "sequence", G("self")) + keyed("self_seq", 7, 60, "self_data") + newData("self_object", 14) +
           SetM("self_object", "objectIndex", Num(7)) + keyed("self_inst", 14, 60, "self_object") +
           SetArray("self_tracks", {G("self_seq"), G("self_inst")}) + SetM("self", "tracks", G("self_tracks")))
        .Show("self objects", count(Call("sequence_get_objects", {G("self")})))
        .Show("self object", Call("real", {Call("array_get", {Call("sequence_get_objects", {G("self")}), Num(0)})}))
        .Code(SetGlobal("self_el", Call("layer_sequence_create", {Str("Seqs"), Num(0), Num(0), G("self")})))
        // Data of another class than the track's is no data: a sequence
        // track holding instance data of object 2 nests no sequence (seq_c
        // is 2), an instance track holding sequence data of seq_b makes no
        // object; the same sequence track with sequence data of seq_c
        // nests it.
        .Code(SetGlobal("wrong", Call("sequence_create")) + SetM("wrong", "length", Num(60)) + newData("wrong_object", 14) +
              SetM("wrong_object", "objectIndex", Num(2)) + keyed("wrong_seq", 7, 60, "wrong_object") + newData("wrong_nest", 7) +
              SetM("wrong_nest", "sequence", Call("sequence_get", {Num(1)})) + keyed("wrong_inst", 14, 60, "wrong_nest") +
              newData("right_nest", 7) + SetM("right_nest", "sequence", Call("sequence_get", {Num(2)})) +
              keyed("right_seq", 7, 60, "right_nest") + SetArray("wrong_tracks", {G("wrong_seq"), G("wrong_inst"), G("right_seq")}) +
              SetM("wrong", "tracks", G("wrong_tracks")))
        .Show("wrong objects", count(Call("sequence_get_objects", {G("wrong")})))
        .Code(SetGlobal("wrong_el", Call("layer_sequence_create", {Str("Seqs"), Num(0), Num(0), G("wrong")})))
        // Renamed parameter tracks: "POSITION" drives the position, a
        // "scale" track renamed "nothing" drives nothing; a "blend_multiply"
        // colour track whose keyframe holds real data naming curve 0 (0 to
        // 1) has no data and leaves the multipliers 1.
        .Code(SetGlobal("renamed", Call("sequence_create")) + SetM("renamed", "length", Num(60)) + newData("rx", 3) +
              SetM("rx", "value", Num(5)) + newData("ry", 3) + SetM("ry", "value", Num(6)) +
              SetGlobal("rk", Call("sequence_keyframe_new", {Num(3)})) + SetM("rk", "length", Num(60)) + setEl("rk", "channels", 0, G("rx")) +
              setEl("rk", "channels", 1, G("ry")) + newTrack("rpos", 3) + SetM("rpos", "name", Str("POSITION")) +
              setEl("rpos", "keyframes", 0, G("rk")) + newData("rs", 3) + SetM("rs", "value", Num(3)) + keyed("rscale", 3, 60, "rs") +
              SetM("rscale", "name", Str("scale")) + SetM("rscale", "name", Str("nothing")) + newData("rcurve", 3) +
              SetM("rcurve", "curve", Num(0)) + keyed("rtint", 4, 60, "rcurve") + SetM("rtint", "name", Str("blend_multiply")) +
              newTrack("rg", 1) + SetArray("rg_children", {G("rpos"), G("rscale"), G("rtint")}) + SetM("rg", "tracks", G("rg_children")) +
              SetArray("renamed_tracks", {G("rg")}) + SetM("renamed", "tracks", G("renamed_tracks")) +
              SetGlobal("renamed_el", Call("layer_sequence_create", {Str("Seqs"), Num(0), Num(0), G("renamed")})))
        .Show("renamed subType", M(G("rscale"), "subType"));
    Cases later;
    // The three elements were created in the Create event. By the second step they have been
    // evaluated, so their nodes show what each track really drove.
    later.Show("self nodes", count(M(Call("layer_sequence_get_instance", {G("self_el")}), "activeTracks")))
        .Show("self nested", M(node("self_el", 0), "sequence"))
        .Show("self nested nodes", count(M(node("self_el", 0), "activeTracks")))
        .Show("self head", M(Call("layer_sequence_get_instance", {G("self_el")}), "headPosition"))
        .Show("wrong nested", M(node("wrong_el", 0), "sequence"))
        .Show("wrong nested id", M(node("wrong_el", 0), "sequenceID"))
        .Show("right nested", M(M(node("wrong_el", 2), "sequence"), "name"))
        .Show("renamed x", M(node("renamed_el", 0), "posx"))
        .Show("renamed y", M(node("renamed_el", 0), "posy"))
        .Show("renamed scale", M(node("renamed_el", 0), "scalex"))
        .Show("real data in a colour track", M(node("renamed_el", 0), "colourmultiply"));
    // This is the only curve in the game file, so its id is 0, the number the colour and real data
    // cases assign. 50 is then free to stand for a curve that does not exist.
    Run(k, {{"ac_zero", false, {{"z", 0, 16, {{0, 0}, {1, 1}}}}}}, later);
    auto is = [&](const std::string& label, const std::string& want) {
        EXPECT_EQ(printed[label], want) << label << "\n" << output;
    };
    is("track 12", "Unsupported track type");
    is("data 19", "Unsupported keyframe type");
    // 15 is accepted for a keyframe, while 8, the clip track's type, is not, although it makes a
    // valid track.
    is("keyframe 15", "1");
    is("keyframe 8", "Unsupported keyframe type");
    // Writing the name also sets subType from a table of known parameter names. The lookup ignores
    // case, as "POSITION" shows, unlike sequence_get.
    is("rotation subType", "8");
    is("POSITION subType", "14");
    is("type", "3");
    EXPECT_NE(printed["write type"].find("Unable to set property"), std::string::npos) << output;
    // The first write, 1, survives the two refused ones, 2 and -1, each of which prints a warning
    // and raises nothing.
    is("interpolation", "1");
    EXPECT_NE(output.find("Trying to set interpolation property of track to out-of-bounds value 2.000000"), std::string::npos) << output;
    EXPECT_NE(output.find("Trying to set interpolation property of track to out-of-bounds value -1.000000"), std::string::npos) << output;
    is("hidden", "0");
    is("shown", "1");
    is("disabled", "0");
    is("linked", "0");
    is("traits", "0");
    is("no mask", "-1");
    is("no subject", "-1");
    // The subject was assigned before the mask, yet the mask is the first child: assigning it
    // places it at the front.
    is("mask first", "1");
    is("mask replaced", "1");
    // Assigning a second mask takes the first out of the child list, leaving mask2 and the
    // subject.
    is("children", "2");
    is("wrong mask", "Attempting to set mask track to an invalid value");
    // With two children, index 2 equals the count and appends, making three. Index 4 then lies
    // past the end and is refused.
    is("appended", "3");
    is("past the end", "Array index 4 passed to tracks property is invalid");
    // Writing the subject to index 1, where it already is, neither removes nor duplicates it.
    is("in place", "3");
    is("still there", "1");
    is("not a track", "Entry 1 in array passed to tracks property is not a track");
    // The array is checked before anything changes: its entry 0 was a valid track, yet it was not
    // added.
    is("kept", "3");
    // A group track has no keyframes of its own: reading them gives -1 and writing them raises an
    // error.
    is("group keyframes", "-1");
    is("group write", "Track data is corrupted");
    is("new colour", "[ 1,1,1,1 ]");
    // The curve was assigned by its id, 0, and reads back as the curve object.
    is("colour curve", "1");
    is("alpha", "0.50");
    is("red", "1");
    // Assigning a whole colour detaches the curve, while writing a single component, as in the
    // green case, leaves it attached.
    is("curve dropped", "-1");
    is("green", "0.50");
    is("curve kept", "1");
    is("blue", "1");
    is("index 4", "Specified array index 4 out of range trying to set colour track key value");
    is("three", "Invalid array passed to color property");
    // The curve had been destroyed before it was assigned. The script still held the object, and
    // the keyframe data accepts it.
    is("embedded", "1");
    is("value", "2.50");
    // Setting a fixed value on real data detaches its curve, as a whole colour does for colour
    // data.
    is("value drops curve", "-1");
    is("no curve", "Invalid curve passed to curve property of keyframe channel");
    is("wrapMode", "1");
    // Both alignments keep the low eight bits of what is written: 511 becomes 255, and 300 becomes
    // 300 - 256 = 44.
    is("alignmentV", "255");
    is("alignmentH", "44");
    is("text", "hello");
    is("font", "-1");
    is("events", "2");
    is("event 1", "b");
    // With two events stored, index 2 would append; 3 leaves a gap and is refused.
    is("event 3", "Array index 3 passed to events property is invalid");
    is("not a string", "Entry 1 in array passed to events property is not a string");
    is("nested", "seq_c");
    is("sequence 10000", "Invalid sequence passed to sequence property of keyframe channel");
    is("frames image", "0");
    is("graphic sprite", "-1");
    // Channels are stored by number, so 5 can be written into an empty keyframe with no gap error.
    // The data takes over the number, which the next check reads from it.
    is("channel 5", "1");
    is("channel of data", "5");
    // The data for channel 0 was added after the data for channel 5 but comes first in the array,
    // which is ordered by channel number.
    is("channels sorted", "1");
    // The keyframe holds two channels, 0 and 5, so 1 is a valid position but not an existing
    // channel number.
    is("channel 1", "Channel with index 1 not found in keyframe");
    is("frame", "10");
    is("stretch", "1");
    is("keyframes", "1");
    is("keyframe 5", "Array index 5 passed to keyframes property is invalid");
    is("not a keyframe", "Parameter passed to keyframes property is not a keyframe");
    is("objects", "3");
    // The ids come in the order they are met: the instance track of object 2, then the nested
    // sequence with object 3 in channel 0 and object 1 in channel 1. They are not sorted.
    is("object 0", "2");
    is("object 1", "3");
    is("object 2", "1");
    // Assigning a list its own contents must not lose or reorder tracks, even though each already
    // belongs to this sequence.
    is("order kept", "1");
    is("parent moved", "1");
    // A track has one parent. Appending it to the outer sequence removes it from the inner one,
    // whose count goes from 1 to 0.
    is("moved out", "0");
    is("message keys", "1");
    is("message key 3", "Array index 3 passed to messageEventKeyframes property is invalid");
    is("snap count", "3");
    is("snap distinct", "0");
    is("snap same element", "1");
    // The script pushed to and overwrote entries of an array it had read from the property. The
    // track keeps its three keyframes and its first entry.
    is("snap list kept", "3");
    is("snap first kept", "1");
    // The array is a copy but its entries are not: frame 12, written to a keyframe taken from it,
    // is visible through the track.
    is("snap live record", "12");
    is("snap appended", "4");
    is("snap appended last", "1");
    is("snap 5", "Array index 5 passed to keyframes property is invalid");
    // Assigning something that is not an array is ignored without an error, while an empty array
    // clears the list.
    is("snap number", "4");
    is("snap emptied", "0");
    is("self objects", "1");
    is("self object", "7");
    is("self nodes", "2");
    // The sequence track has a node, but the node has no nested sequence and no children: the
    // recursion stops at the first level.
    is("self nested", "-1");
    is("self nested nodes", "0");
    EXPECT_NE(printed["self head"], "0") << output;   // it played
    // Counts the warning. The sequence is evaluated in more than one step, but it must be reported
    // once; searching on from at + 1 finds each occurrence.
    size_t said = 0;
    for (size_t at = output.find("contains itself"); at != std::string::npos; at = output.find("contains itself", at + 1)) ++said;
    EXPECT_EQ(said, 1u) << output;
    // No track contributes an object: the first two hold data of the wrong class, and seq_c,
    // nested by the third, has no instance track.
    is("wrong objects", "0");
    is("wrong nested", "-1");
    is("wrong nested id", "-1");
    // Index 2 shows that tracks without usable data still get nodes, so positions match the track
    // list.
    is("right nested", "seq_c");
    // Renaming to an unknown name resets subType to 0, so the track no longer drives the scale;
    // its value 3 is unused and the scale stays 1.
    is("renamed subType", "0");
    // The two channels of a position keyframe are x and y: channel 0 held 5 and channel 1 held 6.
    is("renamed x", "5");
    is("renamed y", "6");
    is("renamed scale", "1");
    is("real data in a colour track", "[ 1,1,1,1 ]");
}

} // namespace
} // namespace sequence_objects_game_test
