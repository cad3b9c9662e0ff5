// The audio built-ins in games run by vantor: the sound chunks register
// their assets and groups, the guard keeps quiet under "-noaudio" and
// gives the defaults, argument errors are raised before anything else, and
// the sound a game makes is measured with sox on SDL's disk driver.
#include "tests/support/Command.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/SoundWriter.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace KvlExpr;

class AudioBuiltinsGame : public VantorGameTest {};

const std::string kUnhook = KvlText_Op("call.i", "@@try_unhook@@(0)") + KvlText_Op("popz.v");

// Runs the statement inside a try; a caught error prints "caught <label> <message>".
std::string Try(const std::string& label, const std::string& statement)
{
    return KvlText_PushInt(-1) + KvlText_Op("push.i", "@catch_" + label) + KvlText_Op("conv.i.v") +
           KvlText_Op("call.i", "@@try_hook@@(2)") + KvlText_Op("popz.v") + statement + kUnhook +
           KvlText_Say("no error " + label) + KvlText_Op("b", "after_" + label) + "catch_" + label + ":\n" +
           KvlText_Op("pop.v.v", "local.$e$") + kUnhook + KvlText_Op("call.i", "@@finish_catch@@(0)") + KvlText_Op("popz.v") +
           Print("caught " + label, Call("struct_get", {"push.l.v local.$e$\n", Str("message")})) + "after_" + label + ":\n";
}

// a == b, as a value.
std::string Same(const std::string& a, const std::string& b) { return a + b + "set.v.v EQ\nconv.b.v\n"; }

// undefined, as a global never set reads.
std::string Undefined() { return Call("variable_global_get", {Str("never_set")}); }

// A 440 Hz sine at half of full scale, 48000 Hz mono, one second.
std::vector<uint8_t> SineWav(double seconds = 1.0)
{
    return WavWriter_Pcm16(1, 48000, SoundWriter_Sine(440, 0.5, 48000, seconds));
}

// The sounds and groups of the registration games: a WAV, an empty slot,
// a streamed sound whose file is missing and a sound of group 1; groups 0,
// an empty slot and one more.
void WriteSounds(CGameWriter& writer)
{
    std::vector<WriterSound> sounds(4);
    sounds[0].name = "snd_sine";
    sounds[1].empty = true;
    sounds[2].name = "snd_stream";
    sounds[2].type = 100;
    sounds[2].file = "missing.ogg";
    sounds[2].index = -1;
    sounds[3].name = "snd_other";
    sounds[3].group = 2;
    sounds[3].index = 0;
    std::vector<WriterAudioGroup> groups(3);
    groups[1].empty = true;
    groups[2].name = "grp_two";
    groups[2].file = "grp_two.dat";
    SoundWriter_Write(writer, sounds, groups, {SineWav(0.2)});
}

// A game whose instance runs `create` in its Create event and prints the
// system event's status; it ends at frame 3.
CGameWriter& Game(CGameWriter& writer, const std::string& create)
{
    const std::string system =
        Print("status", Call("ds_map_find_value", {"push.v builtin.$async_load$\n", Str("status")}));
    const std::string step = KvlText_CountTo("global.$steps$", 3, "ending") + KvlText_Op("exit.i") + "ending:\n" +
                             KvlText_GameEnd(7) + KvlText_Op("exit.i");
    const int code = Vantor_AddCode(writer,
                                    ".code a_create locals=1\n" + KvlText_SetInt("global.$steps$", 0) + create +
                                        KvlText_Op("exit.i") + ".code a_system\n" + system + KvlText_Op("exit.i") +
                                        ".code a_step\n" + step,
                                    false);
    WriterObject o;
    o.name = "o_audio";
    o.events = {{EVENT_CREATE, 0, code}, {EVENT_STEP, 0, code + 2}, {EVENT_OTHER, 75, code + 1}};
    Vantor_AddOneRoom(writer, {o});
    return writer;
}

// What both runs of the registration game print: the guarded calls' answers.
std::string DefaultsProbe()
{
    return Print("play", Call("audio_play_sound", {Num(0), Num(0), Num(0)})) +
           Print("pitch", Call("audio_sound_get_pitch", {Num(0)})) + Print("lin", Call("lin_to_db", {Num(0.5)})) +
           Print("mask", Call("audio_emitter_get_listener_mask", {Num(0)})) +
           Print("initialised", Call("audio_system_is_initialised")) +
           Print("available", Call("audio_system_is_available")) + Do(Call("audio_debug", {Num(1)})) +
           Print("system", Call("audio_system")) + Print("exists_undefined", Call("audio_exists", {Undefined()})) +
           Print("exists_map", Call("audio_exists", {Call("ds_map_create")}));
}

} // namespace

TEST_F(AudioBuiltinsGame, SoundChunksRegisterAssetsAndGroupsAndArgumentsAreCheckedFirst)
{
    const std::string create =
        DefaultsProbe() + Print("name0", Call("audio_get_name", {Num(0)})) + Print("name1", Call("audio_get_name", {Num(1)})) +
        Print("length1", Call("audio_sound_length", {Num(1)})) +
        Print("group1", Call("audio_sound_get_audio_group", {Num(1)})) +
        Print("group3", Call("audio_sound_get_audio_group", {Num(3)})) +
        Print("gname1", Call("audio_group_name", {Num(1)})) + Print("gname2", Call("audio_group_name", {Num(2)})) +
        Print("gload0", Call("audio_group_load", {Num(0)})) + Print("stream", Call("audio_play_sound", {Num(2), Num(0), Num(0)})) +
        Print("loaded2", Call("audio_group_is_loaded", {Num(2)})) +
        Print("mainbus", Call("typeof", {"push.v builtin.$audio_bus_main$\n"})) +
        SetGlobal("em", Call("audio_emitter_create")) +
        Print("emitterbus", Same(Call("audio_emitter_get_bus", {Global("em")}), "push.v builtin.$audio_bus_main$\n")) +
        Try("few", Do(Call("audio_play_sound", {Num(0), Num(0)}))) +
        Try("few_on", Do(Call("audio_play_sound_on", {Num(0), Num(0), Num(0)}))) +
        Try("few_at", Do(Call("audio_play_sound_at", {Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)}))) +
        Try("undefined_sound", Do(Call("audio_play_sound", {Undefined(), Num(0), Num(0)}))) +
        Try("ext", Do(Call("audio_play_sound_ext", {Num(5)}))) + Try("effect", Do(Call("audio_effect_create"))) +
        Try("bus_kind", Do(Call("audio_emitter_bus", {Global("em"), Num(5)}))) +
        Try("bus_emitters", Do(Call("audio_bus_get_emitters", {Str("x")}))) +
        Try("bus_clear", Do(Call("audio_bus_clear_emitters", {Num(1)})));
    CGameWriter writer;
    WriteSounds(writer);
    Game(writer, create + Print("maingain", Call("variable_struct_get", {"push.v builtin.$audio_bus_main$\n", Str("gain")})));
    const VantorRunResult r = run({"-game", saveGame(writer)}, 60, {{"SDL_AUDIODRIVER", "none"}});
    ASSERT_EQ(r.exitCode, 7) << r.output;
    const std::vector<std::string> want = {
        "\nname0 snd_sine\n",
        "\nname1 unused\n",
        "\nlength1 -1\n",
        "\ngroup1 -1\n",
        "\ngroup3 2\n",
        "\ngname1 unused\n",
        "\ngname2 grp_two\n",
        "\ngload0 0\n",
        "\nstream -1\n",
        "\nloaded2 0\n",
        "\nmainbus struct\n",
        "\nmaingain 1\n",
        "\nemitterbus 1\n",
        "\ncaught few audio_play_sound requires at least 3 arguments\n",
        "\ncaught few_on audio_play_sound_on requires at least 4 arguments\n",
        "\ncaught few_at audio_play_sound_at requires at least 9 arguments\n",
        "\ncaught undefined_sound audio_play_sound argument 1 incorrect type (undefined) expecting a sound\n",
        "\ncaught ext Error: audio_play_sound_ext -> argument must be a struct\n",
        "\ncaught effect audio_effect_create requires at least 1 argument\n",
        "\ncaught bus_kind audio_emitter_bus argument 2 incorrect type (number) expecting a Struct.AudioBus\n",
        "\ncaught bus_emitters audio_bus_get_emitters argument 1 incorrect type (string) expecting a Struct.AudioBus\n",
        "\ncaught bus_clear audio_bus_clear_emitters argument 1 incorrect type (number) expecting a Struct.AudioBus\n",
        "\nstatus available\n",
    };
    for (const std::string& w : want) EXPECT_NE(r.output.find(w), std::string::npos) << w << r.output;
    // Sound 0 played: its voice id is no -1.
    EXPECT_EQ(r.output.find("\nplay -1\n"), std::string::npos) << r.output;
    // The streamed sound's path is the file's full path in the game's folder.
    EXPECT_NE(r.output.find("Failed to find streamed sound with path '" + dir + "/missing.ogg'"), std::string::npos) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "Prevented call"), 0) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "no error "), 0) << r.output;

    // Under "-noaudio" nothing is read or said, and the defaults hold.
    CGameWriter quiet;
    WriteSounds(quiet);
    Game(quiet, create);
    const VantorRunResult off = run({"-game", saveGame(quiet, "quiet.win"), "-noaudio"}, 60, {{"SDL_AUDIODRIVER", "none"}});
    ASSERT_EQ(off.exitCode, 7) << off.output;
    const std::vector<std::string> defaults = {
        "\nplay -1\n",        "\npitch 1\n",          "\nlin -inf\n",        "\nmask 1\n",
        "\ninitialised 1\n",  "\navailable 0\n",      "\nsystem 1\n",        "\nexists_undefined 0\n",
        "\nexists_map 0\n",   "\nname0 <undefined>\n", "\nlength1 -1\n",     "\ngroup1 -1\n",
        "\ngname1 <undefined>\n", "\ngload0 0\n",     "\nstream -1\n",       "\nstatus unavailable\n",
        "\nmainbus undefined\n",
    };
    for (const std::string& w : defaults) EXPECT_NE(off.output.find(w), std::string::npos) << w << off.output;
    EXPECT_EQ(Vantor_Count(off.output, "Prevented call"), 0) << off.output;
    EXPECT_EQ(Vantor_Count(off.output, "Failed to find"), 0) << off.output;
}
