// The audio built-ins in games run by vantor: the sound chunks register
// their assets and groups, the guard keeps quiet under "-noaudio" and
// gives the defaults, argument errors are raised before anything else, and
// the sound a game makes is measured with sox on SDL's disk driver.
#include "tests/support/Command.h"
#include "tests/support/DiskAudio.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/SoundWriter.h"
#include "tests/support/VantorRun.h"

#include "tests/support/OggWriter.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstring>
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
    // With audio_throw_on_error on, the reports of codes 4, 5 and 7 and of a
    // creation check are raised; under "-noaudio" the switch is set without
    // a word and the guard lets none of the calls through.
    const std::string throwing =
        Do(Call("audio_throw_on_error", {Num(1)})) + Try("throw_state", Do(Call("audio_group_unload", {Num(0)}))) +
        Try("throw_handle", Do(Call("audio_emitter_position", {Num(999), Num(0), Num(0), Num(0)}))) +
        Try("throw_range", Do(Call("audio_falloff_set_model", {Num(9)}))) +
        Try("throw_check", Do(Call("audio_create_play_queue", {Num(4), Num(7999), Num(0)}))) +
        Do(Call("audio_throw_on_error", {Num(0)}));
    const std::string create =
        throwing + DefaultsProbe() + Print("name0", Call("audio_get_name", {Num(0)})) + Print("name1", Call("audio_get_name", {Num(1)})) +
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
    // The bus struct's "effects" and the emitters' buses (audio running).
    const std::string buses =
        Print("maingain", Call("variable_struct_get", {"push.v builtin.$audio_bus_main$\n", Str("gain")})) +
        SetGlobal("bus", Call("audio_bus_create")) +
        Try("effects_whole", Call("json_parse", {Str("[1]")}) + Global("bus") + KvlText_Op("pop.v.v", "stacktop.$effects$")) +
        Try("effects_read8", Global("bus") + KvlText_Op("push.i.e", "8") + KvlText_Op("push.v", "stacktop.$effects$[]") +
                                 KvlText_Op("popz.v")) +
        Try("effects_write8", Undefined() + Global("bus") + KvlText_Op("push.i.e", "8") + KvlText_Op("pop.v.v", "stacktop.$effects$[]")) +
        Try("effects_kind", Num(5) + Global("bus") + KvlText_Op("push.i.e", "0") + KvlText_Op("pop.v.v", "stacktop.$effects$[]")) +
        Print("effects_neg", Global("bus") + KvlText_Op("push.i.e", "-1") + KvlText_Op("push.v", "stacktop.$effects$[]")) +
        SetGlobal("em2", Call("audio_emitter_create")) + Do(Call("audio_emitter_bus", {Global("em2"), Global("bus")})) +
        Print("samebus", Same(Call("audio_emitter_get_bus", {Global("em2")}), Global("bus"))) +
        Print("emitters", Call("array_length", {Call("audio_bus_get_emitters", {Global("bus")})})) +
        Print("empty_main", Call("array_length", {Call("audio_bus_get_emitters", {Call("audio_bus_create")})}));
    CGameWriter writer;
    WriteSounds(writer);
    Game(writer, create + buses);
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
        "\nexists_undefined 0\n",
        "\ncaught throw_state Failed to unload audio group\n",
        "\ncaught throw_handle Index did not map to an existing audio emitter\n",
        "\ncaught throw_range Value does not map to an audio falloff model\n",
        "\ncaught throw_check audio_create_play_queue: unsupported sample rate (use a value between 8kHz and 48kHz)\n",
    };
    for (const std::string& w : want) EXPECT_NE(r.output.find(w), std::string::npos) << w << r.output;
    const std::vector<std::string> busLines = {
        "\nmaingain 1\n",
        "\ncaught effects_whole Cannot overwrite Struct.AudioBus.effects - access elements by index.\n",
        "\ncaught effects_read8 Invalid index 8 for array of size 8.\n",
        "\ncaught effects_write8 Invalid index 8 for array of size 8.\n",
        "\ncaught effects_kind Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined.\n",
        "\neffects_neg undefined\n",
        "\nsamebus 1\n",
        "\nemitters 1\n",
        "\nempty_main 0\n",
    };
    for (const std::string& w : busLines) EXPECT_NE(r.output.find(w), std::string::npos) << w << r.output;
    // Raised instead of printed while the switch was on; printed again once it is off.
    EXPECT_EQ(r.output.find("Error: Failed to unload audio group"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Error: Value does not map to an audio falloff model"), std::string::npos) << r.output;
    // Sound 0 played: its voice id is no -1.
    EXPECT_EQ(r.output.find("\nplay -1\n"), std::string::npos) << r.output;
    // The streamed sound's path is the file's full path in the game's folder.
    EXPECT_NE(r.output.find("Failed to find streamed sound with path '" + dir + "/missing.ogg'"), std::string::npos) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "Prevented call"), 0) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "no error "), 0) << r.output;
    EXPECT_EQ(r.output.find("audio_group_load()"), std::string::npos) << "group 0 is refused silently\n" << r.output;

    // A sound entry outside the file: the start-up's chunk pass refuses the
    // game, naming the chunk and the offset.
    {
        CGameWriter damaged;
        WriteSounds(damaged);
        Game(damaged, "");
        std::vector<uint8_t> image = damaged.Build();
        const size_t slot = damaged.chunkOffsets["SOND"] + 12;
        const uint32_t outside = 0xFFFFFFF0u;
        std::memcpy(&image[slot], &outside, 4);
        char text[128];
        std::snprintf(text, sizeof text, "Error: SOND chunk at offset 0x%zx: entry 0 at 0xfffffff0 lies outside the file\n", slot);
        const VantorRunResult refused =
            run({"-game", Vantor_WriteFile(dir, "damaged.win", image)}, 60, {{"SDL_AUDIODRIVER", "none"}});
        EXPECT_EQ(refused.exitCode, 1) << refused.output;
        EXPECT_NE(refused.output.find(text), std::string::npos) << text << refused.output;
    }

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
        "\nno error throw_state\n", "\nno error throw_handle\n", "\nno error throw_range\n", "\nno error throw_check\n",
    };
    for (const std::string& w : defaults) EXPECT_NE(off.output.find(w), std::string::npos) << w << off.output;
    EXPECT_EQ(Vantor_Count(off.output, "Prevented call"), 0) << off.output;
    EXPECT_EQ(Vantor_Count(off.output, "Failed to find"), 0) << off.output;
    // No warning or report of any kind: audio_debug and the other calls say nothing.
    EXPECT_EQ(Vantor_Count(off.output, "Warning! - "), 0) << off.output;
}

namespace {

double Db(double ratio) { return 20 * std::log10(ratio); }

std::string hex8(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

// A global's decrement-and-test: to `label` unless global.name, less one,
// reached 0.
std::string CountDown(const std::string& name, const std::string& label)
{
    return Global(name) + KvlText_Op("push.i.e", "1") + KvlText_Op("sub.i.v") + KvlText_Op("pop.v.v", "global.$" + name + "$") +
           KvlText_Unless("global.$" + name + "$", "EQ", 0, label);
}

} // namespace

// One game plays a table of sounds one after another (each started three
// frames after the previous one's event 80) on SDL's disk driver; the
// output is cut at its silences into one stretch per row and each is
// measured with sox.
TEST_F(AudioBuiltinsGame, TheSoundAGameMakesMeasuredRowByRow)
{
    const int rate = 48000;
    auto wav = [&](double hz, double seconds) { return WavWriter_Pcm16(1, rate, SoundWriter_Sine(hz, 0.5, rate, seconds)); };
    const std::vector<uint8_t> ogg = OggWriter_Encode(SoundWriter_Sine(440, 0.5, rate, 0.3), 1, rate);
    Vantor_WriteFile(dir, "tone.ogg", ogg);
    // 22050 Hz mono 16-bit samples for the buffer sound.
    const std::vector<int16_t> low = SoundWriter_Sine(440, 0.5, 22050, 0.3);
    Vantor_WriteFile(dir, "low.raw",
                     std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(low.data()),
                                          reinterpret_cast<const uint8_t*>(low.data()) + low.size() * 2));

    std::vector<WriterSound> sounds(8);
    const char* names[8] = {"snd_a4", "snd_long", "snd_100", "snd_4k", "snd_102", "snd_103", "snd_stream", "snd_loop"};
    for (int i = 0; i < 8; ++i) {
        sounds[size_t(i)].name = names[i];
        sounds[size_t(i)].index = i;
    }
    sounds[4].type = 102;
    sounds[5].type = 103;
    sounds[6].type = 100;
    sounds[6].file = "tone.ogg";
    CGameWriter writer;
    SoundWriter_Write(writer, sounds, {WriterAudioGroup{}},
                      {wav(440, 0.3), wav(440, 1.0), wav(100, 0.4), wav(4000, 0.4), ogg, ogg, {}, wav(440, 0.1)});

    auto at = [](double x) {
        return Do(Call("audio_play_sound_at", {Num(0), Num(x), Num(0), Num(0), Num(100), Num(1000), Num(1), Num(0), Num(0)}));
    };
    auto play = [](const std::string& sound) { return Call("audio_play_sound", {sound, Num(0), Num(0)}); };
    auto on = [](const std::string& emitter, int sound) {
        return Do(Call("audio_play_sound_on", {Global(emitter), Num(sound), Num(0), Num(0)}));
    };
    const int lowBytes = int(low.size() * 2);
    const std::vector<std::string> rows = {
        Print("voice0", play(Num(0))),
        at(-100),
        at(0),
        at(100),
        DoNums("audio_master_gain", {0.5}) + Do(play(Num(0))),
        DoNums("audio_master_gain", {1}) + SetGlobal("v", play(Num(1))) + Do(Call("audio_sound_gain", {Global("v"), Num(0), Num(1000)})),
        on("em_main", 2),
        on("em_lpf", 2),
        on("em_main", 3),
        on("em_lpf", 3),
        Do(play(Num(4))),
        Do(play(Num(5))),
        Do(play(Num(6))),
        SetGlobal("s", Call("audio_create_stream", {Str("tone.ogg")})) + Do(play(Global("s"))),
        SetGlobal("b", Call("buffer_create", {Num(lowBytes), Num(0), Num(1)})) +
            Do(Call("buffer_load_ext", {Global("b"), Str("low.raw"), Num(0)})) +
            SetGlobal("bs", Call("audio_create_buffer_sound", {Global("b"), Num(4), Num(22050), Num(0), Num(lowBytes), Num(0)})) +
            Do(play(Global("bs"))),
        SetGlobal("v", Call("audio_play_sound", {Num(7), Num(0), Num(1)})) +
            SetGlobal("stop_at", Global("steps") + KvlText_Op("push.i.e", "15") + KvlText_Op("add.i.v")),
        DoNums("audio_falloff_set_model", {3}) +
            Do(Call("audio_play_sound_at", {Num(0), Num(550), Num(0), Num(0), Num(100), Num(1000), Num(1), Num(0), Num(0)})),
        KvlText_GameEnd(7),
    };
    std::string dispatch;
    for (size_t k = 0; k < rows.size(); ++k) {
        const std::string skip = "skip_" + std::to_string(k);
        dispatch += KvlText_Unless("global.$row$", "EQ", int(k), skip) + rows[k] + KvlText_Op("exit.i") + skip + ":\n";
    }
    const std::string create =
        KvlText_SetInt("global.$row$", 0) + KvlText_SetInt("global.$wait$", 3) + KvlText_SetInt("global.$steps$", 0) +
        KvlText_SetInt("global.$stop_at$", -1) + SetGlobal("em_main", Call("audio_emitter_create")) +
        SetGlobal("em_lpf", Call("audio_emitter_create")) + SetGlobal("bus", Call("audio_bus_create")) +
        SetGlobal("lpf", Call("audio_effect_create", {Num(4), Call("json_parse", {Str("{\\\"cutoff\\\":500}")})})) +
        // bus.effects[0] = lpf
        Global("lpf") + Global("bus") + KvlText_Op("push.i.e", "0") + KvlText_Op("pop.v.v", "stacktop.$effects$[]") +
        Do(Call("audio_emitter_bus", {Global("em_lpf"), Global("bus")})) +
        Print("cutoff", Call("variable_struct_get", {Global("lpf"), Str("cutoff")}));
    const std::string step = KvlText_AddOne("global.$steps$") + KvlText_Unless("global.$steps$", "EQ", 3000, "running") +
                             KvlText_GameEnd(3) + KvlText_Op("exit.i") + "running:\n" +
                             KvlText_Op("push.v", "global.$stop_at$") + KvlText_Op("push.v", "global.$steps$") +
                             KvlText_Op("set.v.v", "EQ") + KvlText_Op("bf", "no_stop") +
                             Do(Call("audio_stop_sound", {Global("v")})) + "no_stop:\n" +
                             KvlText_Unless("global.$wait$", "GT", 0, "idle") + CountDown("wait", "idle") + dispatch +
                             "idle:\n";
    auto field = [](const char* key) { return Call("ds_map_find_value", {"push.v builtin.$async_load$\n", Str(key)}); };
    const std::string ended = Do(Call("show_debug_message", {Str("ended {0} {1}"), field("sound_id"), field("was_stopped")})) +
                              KvlText_AddOne("global.$row$") + KvlText_SetInt("global.$wait$", 3);
    const int code = Vantor_AddCode(writer,
                                    ".code a_create locals=1\n" + create + KvlText_Op("exit.i") + ".code a_step\n" + step +
                                        KvlText_Op("exit.i") + ".code a_ended\n" + ended + KvlText_Op("exit.i"),
                                    false);
    WriterObject o;
    o.name = "o_rows";
    o.events = {{EVENT_CREATE, 0, code}, {EVENT_STEP, 0, code + 1}, {EVENT_OTHER, 80, code + 2}};
    Vantor_AddOneRoom(writer, {o});
    const VantorRunResult r =
        run({"-game", saveGame(writer)}, 90, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir + "/out.raw"}});
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_NE(r.output.find("\ncutoff 500\n"), std::string::npos) << r.output;

    // Event 80 once per sound: 17 sounds, the looping one stopped.
    std::vector<std::pair<std::string, int>> endings;   // voice, was_stopped
    for (size_t p = r.output.find("\nended "); p != std::string::npos; p = r.output.find("\nended ", p + 1)) {
        char voice[32] = {};
        int stopped = -1;
        if (std::sscanf(r.output.c_str() + p, "\nended %31s %d", voice, &stopped) == 2) endings.push_back({voice, stopped});
    }
    ASSERT_EQ(endings.size(), 17u) << r.output;
    for (size_t i = 0; i < endings.size(); ++i) {
        EXPECT_EQ(endings[i].second, i == 15 ? 1 : 0) << i;
        for (size_t j = 0; j < i; ++j) EXPECT_NE(endings[i].first, endings[j].first) << "one event per voice";
    }
    const size_t v0 = r.output.find("\nvoice0 ");
    ASSERT_NE(v0, std::string::npos) << r.output;
    const std::string voice0 = r.output.substr(v0 + 8, r.output.find('\n', v0 + 1) - v0 - 8);
    EXPECT_EQ(Vantor_Count(r.output, "\nended " + voice0 + " 0\n"), 1) << r.output;

    const DiskOutput out = ReadDiskOutput(dir + "/out.raw", r.output);
    ASSERT_EQ(out.channels, 2) << r.output;
    const auto seg = Segments(out, size_t(out.rate / 100));
    ASSERT_EQ(seg.size(), 17u) << r.output;
    const size_t edge = size_t(out.rate / 20);   // 50 ms off each end
    auto level = [&](size_t row, int channel) { return Measure(dir, out, channel, seg[row].first + edge, seg[row].second - edge); };

    // A 440 Hz WAV at half of full scale: 0.25 on both channels.
    for (int c : {0, 1}) {
        const Level l = level(0, c);
        EXPECT_NEAR(l.rms, 0.25, 0.0025) << c;
        EXPECT_NEAR(l.frequency, 440, 2) << c;
    }
    // Left of the listener, at it, right of it.
    const double left = level(1, 0).rms, right = level(3, 1).rms;
    EXPECT_LT(level(1, 1).rms, 0.01 * left);
    EXPECT_NEAR(level(2, 0).rms / left, 0.707, 0.014);
    EXPECT_NEAR(level(2, 1).rms / right, 0.707, 0.014);
    EXPECT_LT(level(3, 0).rms, 0.01 * right);
    // The master gain halves the level.
    EXPECT_NEAR(level(4, 0).rms, 0.125, 0.00125);
    // A fade over 1000 ms: every 100 ms window a tenth lower.
    for (int w = 0; w < 9; ++w) {
        const Level l = Measure(dir, out, 0, seg[5].first, seg[5].second, 0.1 * w, 0.1);
        EXPECT_NEAR(l.rms / 0.25, 1.0 - 0.1 * (w + 0.5), 0.05) << "window " << w;
    }
    // The bus's LPF2 at 500 Hz: its response at 100 Hz and 4 kHz.
    EXPECT_NEAR(Db(level(7, 0).rms / level(6, 0).rms), 0.27, 0.5);
    EXPECT_NEAR(Db(level(9, 0).rms / level(8, 0).rms), -36.4, 0.5);
    // Ogg in memory, decoded at load, streamed from its file, a stream made
    // by the script, a buffer sound of 22050 Hz samples.
    for (size_t row : {10u, 11u, 12u, 13u, 14u}) EXPECT_NEAR(level(row, 0).frequency, 440, 2) << row;
    // Linear falloff at 550 between 100 and 1000: half the level.
    EXPECT_NEAR(level(16, 1).rms / right, 0.5, 0.01);
}

// Groups, play queues, buffer sounds and recording in one game on SDL's
// disk driver (its input file a 1 kHz tone): event 72 once per group load,
// a sound of the group played before it and after it; a loading, loaded or
// unloading group refuses a load with its state's text; damaged group files
// give their format errors, a bad entry's sound no data; a queue of two
// blocks plays them without a gap and posts two events 74 in order, a
// freed queue its remaining one at once; the buffer-sound and queue checks
// in their order (offset plus length in 64 bits); a buffer in use refuses
// to resize; recorded data arrives in events 73 as 16-bit 16 kHz mono.
TEST_F(AudioBuiltinsGame, GroupsQueuesBufferSoundsAndRecording)
{
    const int rate = 48000;
    // Group 2's data file holds its one sound; group 3's file is missing;
    // groups 4 to 7 have damaged files: a header cut short, a count past the
    // file, an entry offset outside it and an entry longer than it (the
    // last two groups still load, their sounds without data).
    std::vector<WriterSound> sounds(4);
    sounds[0].name = "snd_main";
    sounds[1].name = "snd_grouped";
    sounds[1].group = 2;
    sounds[1].index = 0;
    sounds[2].name = "snd_bad_offset";
    sounds[2].group = 6;
    sounds[3].name = "snd_bad_length";
    sounds[3].group = 7;
    std::vector<WriterAudioGroup> groups(8);
    groups[1].name = "grp_one";
    groups[1].file = "grp_one.dat";
    groups[2].name = "grp_two";
    groups[2].file = "grp_two.dat";
    groups[3].name = "grp_three";
    groups[3].file = "nope.dat";
    const char* damaged[4] = {"short.dat", "count.dat", "offset.dat", "length.dat"};
    for (int g = 4; g < 8; ++g) {
        groups[size_t(g)].name = std::string("grp_") + damaged[g - 4];
        groups[size_t(g)].file = damaged[g - 4];
    }
    CGameWriter writer;
    SoundWriter_Write(writer, sounds, groups, {WavWriter_Pcm16(1, rate, SoundWriter_Sine(440, 0.5, rate, 0.1))});
    const std::vector<uint8_t> groupFile = SoundWriter_GroupFile({WavWriter_Pcm16(1, rate, SoundWriter_Sine(440, 0.5, rate, 0.2))});
    Vantor_WriteFile(dir, "grp_two.dat", groupFile);
    uint32_t groupLength = 0, entryAt = 0;
    std::memcpy(&groupLength, &groupFile[12], 4);
    std::memcpy(&entryAt, &groupFile[20], 4);
    auto patched = [&](size_t at, uint32_t word) {
        std::vector<uint8_t> f = groupFile;
        std::memcpy(&f[at], &word, 4);
        return f;
    };
    Vantor_WriteFile(dir, "short.dat", std::vector<uint8_t>(groupFile.begin(), groupFile.begin() + 16));
    Vantor_WriteFile(dir, "count.dat", patched(16, 0x3FFFFFFFu));
    Vantor_WriteFile(dir, "offset.dat", patched(20, 0xFFFFFF00u));
    Vantor_WriteFile(dir, "length.dat", patched(entryAt, 0x7FFFFFF0u));
    // The queue's two blocks: 0.2 s each of one 440 Hz tone, cut in two.
    const std::vector<int16_t> tone = SoundWriter_Sine(440, 0.5, rate, 0.4);
    const int block = int(tone.size());   // bytes of each half
    auto bytes = [](const int16_t* from, size_t n) {
        return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(from), reinterpret_cast<const uint8_t*>(from + n));
    };
    Vantor_WriteFile(dir, "q1.raw", bytes(tone.data(), tone.size() / 2));
    Vantor_WriteFile(dir, "q2.raw", bytes(tone.data() + tone.size() / 2, tone.size() / 2));
    Vantor_WriteFile(dir, "k.raw", std::vector<uint8_t>(1000, 0x80));
    std::vector<float> in(16000 * 3);
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.25f * float(std::sin(2 * M_PI * 1000 * double(i) / 16000));
    Vantor_WriteFile(dir, "in.raw",
                     std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(in.data()),
                                          reinterpret_cast<const uint8_t*>(in.data()) + in.size() * 4));

    auto fixed = [](const std::string& name, int size, const std::string& file) {
        return SetGlobal(name, Call("buffer_create", {Num(size), Num(0), Num(1)})) +
               Do(Call("buffer_load_ext", {Global(name), Str(file), Num(0)}));
    };
    const std::string create =
        KvlText_SetInt("global.$steps$", 0) + KvlText_SetInt("global.$recpos$", 0) +
        SetGlobal("recbuf", Call("buffer_create", {Num(16000 * 2 * 4), Num(0), Num(1)})) +
        Print("load_missing", Call("audio_group_load", {Num(3)})) +
        Print("before", Call("audio_play_sound", {Num(1), Num(0), Num(0)})) +
        Print("load", Call("audio_group_load", {Num(2)})) + Print("load_again", Call("audio_group_load", {Num(2)})) +
        Print("load_short", Call("audio_group_load", {Num(4)})) + Print("load_count", Call("audio_group_load", {Num(5)})) +
        Print("load_offset", Call("audio_group_load", {Num(6)})) + Print("load_length", Call("audio_group_load", {Num(7)})) +
        fixed("k", 1000, "k.raw") +
        Print("bs_short", Call("audio_create_buffer_sound", {Global("k"), Num(4), Num(22050), Num(600), Num(600), Num(0)})) +
        Print("bs_format", Call("audio_create_buffer_sound", {Global("k"), Num(2), Num(22050), Num(0), Num(100), Num(0)})) +
        Print("bs_wrap", Call("audio_create_buffer_sound", {Global("k"), Num(4), Num(22050), Num(2147483647), Num(10), Num(0)})) +
        Print("bs_grow", Call("audio_create_buffer_sound",
                              {Call("buffer_create", {Num(10), Num(1), Num(1)}), Num(4), Num(22050), Num(0), Num(10), Num(0)})) +
        SetGlobal("q2", Call("audio_create_play_queue", {Num(4), Num(rate), Num(0)})) +
        Print("q_short", Call("audio_queue_sound", {Global("q2"), Global("k"), Num(600), Num(600)})) +
        Print("q_wrap", Call("audio_queue_sound", {Global("q2"), Global("k"), Num(2147483647), Num(10)})) +
        Print("q_rate", Call("audio_create_play_queue", {Num(4), Num(7999), Num(0)})) +
        // A buffer sound holds its buffer: no resize until it is freed.
        SetGlobal("ks", Call("audio_create_buffer_sound", {Global("k"), Num(1), Num(22050), Num(0), Num(1000), Num(0)})) +
        Try("resize", Do(Call("buffer_resize", {Global("k"), Num(10)}))) +
        Print("free_ks", Call("audio_free_buffer_sound", {Global("ks")})) +
        Try("resize_free", Do(Call("buffer_resize", {Global("k"), Num(2000)}))) +
        // Thrown once audio_throw_on_error is on.
        Do(Call("audio_throw_on_error", {Num(1)})) +
        Try("thrown", Do(Call("audio_create_buffer_sound", {Global("k"), Num(2), Num(22050), Num(0), Num(100), Num(0)}))) +
        Do(Call("audio_throw_on_error", {Num(0)})) +
        // A queue freed with a block still queued posts its event at once.
        fixed("b4", block, "q1.raw") + Do(Call("audio_queue_sound", {Global("q2"), Global("b4"), Num(0), Num(block)})) +
        Print("q2", Global("q2")) + Print("b4", Global("b4")) +
        Print("free_q2", Call("audio_free_play_queue", {Global("q2")})) +
        SetGlobal("rec", Call("audio_start_recording", {Num(0)})) + Print("rec", Global("rec"));
    // At frame 60 the queue starts; at 150 recording stops; at 160 the end.
    const std::string startQueue = SetGlobal("q", Call("audio_create_play_queue", {Num(4), Num(rate), Num(0)})) +
                                   fixed("b1", block, "q1.raw") + fixed("b2", block, "q2.raw") +
                                   Print("queued1", Call("audio_queue_sound", {Global("q"), Global("b1"), Num(0), Num(block)})) +
                                   Print("queued2", Call("audio_queue_sound", {Global("q"), Global("b2"), Num(0), Num(block)})) +
                                   Do(Call("audio_play_sound", {Global("q"), Num(0), Num(0)})) +
                                   Print("b1", Global("b1")) + Print("b2", Global("b2")) + Print("q", Global("q"));
    const std::string step =
        KvlText_AddOne("global.$steps$") + KvlText_Unless("global.$steps$", "EQ", 60, "not_queue") + startQueue + "not_queue:\n" +
        KvlText_Unless("global.$steps$", "EQ", 150, "not_stop") +
        Print("stopped", Call("audio_stop_recording", {Global("rec")})) +
        // An unloading group refuses a load.
        Print("unload", Call("audio_group_unload", {Num(2)})) + Print("load_unloading", Call("audio_group_load", {Num(2)})) +
        "not_stop:\n" +
        KvlText_Unless("global.$steps$", "EQ", 160, "not_end") +
        Do(Call("buffer_save_ext", {Global("recbuf"), Str("rec.raw"), Num(0), Global("recpos")})) + KvlText_GameEnd(7) +
        "not_end:\n";
    auto field = [](const char* key) { return Call("ds_map_find_value", {"push.v builtin.$async_load$\n", Str(key)}); };
    // Group 0 is queued as loaded at start-up too; group 2's load plays its sound.
    // A loaded group refuses a load; the damaged groups' sounds have no data.
    const std::string groupLoaded = Print("loaded", field("group_id")) + SetGlobal("gid", field("group_id")) +
                                    KvlText_Unless("global.$gid$", "EQ", 2, "not_two") +
                                    Print("after", Call("audio_play_sound", {Num(1), Num(0), Num(0)})) +
                                    Print("load_loaded", Call("audio_group_load", {Num(2)})) + "not_two:\n" +
                                    KvlText_Unless("global.$gid$", "EQ", 6, "not_six") +
                                    Print("play_offset", Call("audio_play_sound", {Num(2), Num(0), Num(0)})) + "not_six:\n" +
                                    KvlText_Unless("global.$gid$", "EQ", 7, "not_seven") +
                                    Print("play_length", Call("audio_play_sound", {Num(3), Num(0), Num(0)})) + "not_seven:\n";
    const std::string queueDone =
        Do(Call("show_debug_message", {Str("queue {0} {1} {2}"), field("queue_id"), field("buffer_id"), field("queue_shutdown")}));
    const std::string recorded =
        Do(Call("show_debug_message", {Str("recorded {0} {1}"), field("channel_index"), field("data_len")})) +
        Do(Call("buffer_copy", {field("buffer_id"), Num(0), field("data_len"), Global("recbuf"), Global("recpos")})) +
        SetGlobal("recpos", Global("recpos") + field("data_len") + KvlText_Op("add.v.v")) +
        Do(Call("buffer_delete", {field("buffer_id")}));
    const int code = Vantor_AddCode(writer,
                                    ".code g_create locals=1\n" + create + KvlText_Op("exit.i") + ".code g_step\n" + step +
                                        KvlText_Op("exit.i") + ".code g_72\n" + groupLoaded + KvlText_Op("exit.i") +
                                        ".code g_74\n" + queueDone + KvlText_Op("exit.i") + ".code g_73\n" + recorded +
                                        KvlText_Op("exit.i"),
                                    false);
    WriterObject o;
    o.name = "o_groups";
    o.events = {{EVENT_CREATE, 0, code}, {EVENT_STEP, 0, code + 1}, {EVENT_OTHER, 72, code + 2}, {EVENT_OTHER, 74, code + 3},
                {EVENT_OTHER, 73, code + 4}};
    Vantor_AddOneRoom(writer, {o});
    const VantorRunResult r = run({"-game", saveGame(writer)}, 90,
                                  {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir + "/out.raw"},
                                   {"SDL_DISKAUDIOFILEIN", dir + "/in.raw"}});
    ASSERT_EQ(r.exitCode, 7) << r.output;
    const std::vector<std::string> want = {
        "Failed to load nope.dat\n",
        "\nload_missing 0\n",
        "Error: Audio group for snd_grouped (2) is not loaded",
        "\nload 1\n",
        "audio_group_load() -> Group 'grp_two' is currently loading\n",
        "\nload_again 0\n",
        "Error: audio_create_buffer_sound: not enough data in buffer to create sound with offset 600 length 600\n",
        "\nbs_short ref sound -1\n",
        "Error: audio_create_buffer_sound: unsupported format (use buffer_u8 or buffer_s16)\n",
        "Error: audio_create_buffer_sound: not enough data in buffer to create sound with offset 2147483647 length 10\n",
        "Error: audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n",
        "Error: audio_queue_sound: not enough data in buffer to queue sound with offset 600 and length 600\n",
        "Error: audio_queue_sound: not enough data in buffer to queue sound with offset 2147483647 and length 10\n",
        "Error: audio_create_play_queue: unsupported sample rate (use a value between 8kHz and 48kHz)\n",
        "\nq_rate -1\n",
        "\ncaught resize Cannot resize buffer, it's in use by 1 others\n",
        "\nfree_ks 1\n",
        "\nno error resize_free\n",
        "\ncaught thrown audio_create_buffer_sound: unsupported format (use buffer_u8 or buffer_s16)\n",
        "\nfree_q2 1\n",
        "\nloaded 2\n",
        "audio_group_load() -> Group 'grp_two' is already loaded\n",
        "\nload_loaded 0\n",
        "\nstopped 0\n",
        "\nunload 1\n",
        "audio_group_load() -> Group 'grp_two' is currently unloading\n",
        "\nload_unloading 0\n",
        "\nload_short 1\n",
        "Format error loading short.dat, id=4f445541, size=" + hex8(groupLength) + "\n",
        "Format error loading count.dat, id=4f445541, size=" + hex8(groupLength) + "\n",
        "Format error loading offset.dat, id=ffffff00, size=00000000\n",
        "Format error loading length.dat, id=" + hex8(entryAt) + ", size=7ffffff0\n",
        "\nloaded 6\n",
        "\nplay_offset -1\n",
        "\nloaded 7\n",
        "\nplay_length -1\n",
    };
    for (const std::string& w : want) EXPECT_NE(r.output.find(w), std::string::npos) << w << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "\nloaded 2\n"), 1) << "one event 72 per load\n" << r.output;
    // A header that is cut short or a table past the file: no load at all.
    for (const char* group : {"\nloaded 4\n", "\nloaded 5\n"}) EXPECT_EQ(r.output.find(group), std::string::npos) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "Format error loading "), 4) << r.output;
    EXPECT_EQ(r.output.find("\nafter -1\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("\nrec -1\n"), std::string::npos) << r.output;
    // Two events 74 in order for the queue, one for the freed queue.
    auto value = [&](const std::string& label) {
        const size_t at = r.output.find("\n" + label + " ");
        if (at == std::string::npos) return std::string("?");
        // The number at the line's end ("ref buffer 5" gives 5).
        const std::string line = r.output.substr(at + 1, r.output.find('\n', at + 1) - at - 1);
        return line.substr(line.rfind(' ') + 1);
    };
    const std::string q = value("q"), b1 = value("b1"), b2 = value("b2");
    const size_t first = r.output.find("\nqueue " + q + " " + b1 + " 0\n");
    const size_t second = r.output.find("\nqueue " + q + " " + b2 + " 0\n");
    ASSERT_NE(first, std::string::npos) << r.output;
    ASSERT_NE(second, std::string::npos) << r.output;
    EXPECT_LT(first, second);
    EXPECT_EQ(Vantor_Count(r.output, "\nqueue " + q + " " + b1 + " 0\n"), 1) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "\nqueue " + q + " " + b2 + " 0\n"), 1) << r.output;
    const size_t freed = r.output.find("\nqueue " + value("q2") + " " + value("b4") + " 1\n");
    EXPECT_NE(freed, std::string::npos) << "the freed queue's block\n" << r.output;
    EXPECT_LT(freed, first);

    // The output: the grouped sound, then the queue's two blocks as one
    // stretch of 0.4 s.
    const DiskOutput out = ReadDiskOutput(dir + "/out.raw", r.output);
    ASSERT_EQ(out.channels, 2) << r.output;
    const auto seg = Segments(out, size_t(out.rate / 1000));
    ASSERT_EQ(seg.size(), 2u) << r.output;
    EXPECT_NEAR(double(seg[1].second - seg[1].first) / out.rate, 0.4, 0.005);
    EXPECT_NEAR(Measure(dir, out, 0, seg[1].first, seg[1].second).frequency, 440, 2);

    // The recording: events 73 whose buffers hold 16-bit 16 kHz mono at 1 kHz.
    EXPECT_GE(Vantor_Count(r.output, "\nrecorded 0 "), 1) << r.output;
    const std::string saved = Command_Output("find '" + dir + "/data' -name rec.raw");
    ASSERT_FALSE(saved.empty()) << r.output;
    const std::string stat = SoxOutput("-t s16 -r 16000 -c 1 '" + saved.substr(0, saved.find('\n')) + "' -n stat");
    EXPECT_NEAR(SoxValue(stat, "Rough   frequency"), 1000, 10) << stat;
    EXPECT_GT(SoxValue(stat, "Length (seconds)"), 1.0) << stat;
}
