// The audio built-ins' registration (every name in its place with its
// count) and the seed corpora of the sound-chunk and group-file fuzz
// targets, made by the test games' sound writer.
#include "Files/Audio/Audio.h"
#include "Files/Script/Script.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/SoundWriter.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

TEST(AudioRegistration, EveryBuiltinInItsOrderWithItsCount)
{
    const std::vector<std::pair<const char*, int>> want = {
        {"audio_listener_position", 3}, {"audio_listener_velocity", 3}, {"audio_listener_orientation", 6},
        {"audio_emitter_create", 0}, {"audio_emitter_free", 1}, {"audio_emitter_exists", 1}, {"audio_emitter_get_x", 1},
        {"audio_emitter_get_y", 1}, {"audio_emitter_get_z", 1}, {"audio_emitter_position", 4}, {"audio_emitter_get_vx", 1},
        {"audio_emitter_get_vy", 1}, {"audio_emitter_get_vz", 1}, {"audio_emitter_velocity", 4}, {"audio_emitter_falloff", 4},
        {"audio_emitter_get_gain", 1}, {"audio_emitter_gain", 2}, {"audio_emitter_get_pitch", 1}, {"audio_emitter_pitch", 2},
        {"audio_emitter_get_listener_mask", 1}, {"audio_emitter_set_listener_mask", 2}, {"audio_emitter_get_bus", 1},
        {"audio_emitter_bus", 2}, {"audio_system", 0}, {"audio_play_sound", -1}, {"audio_play_sound_on", -1},
        {"audio_play_sound_at", -1}, {"audio_play_sound_ext", 1}, {"audio_falloff_set_model", 1}, {"audio_stop_sound", 1},
        {"audio_pause_sound", 1}, {"audio_resume_sound", 1}, {"audio_pause_all", 0}, {"audio_resume_all", 0},
        {"audio_is_playing", 1}, {"audio_is_paused", 1}, {"audio_exists", 1}, {"audio_system_is_available", 0},
        {"audio_system_is_initialised", 0}, {"audio_sound_is_playable", 1}, {"audio_master_gain", 1}, {"audio_get_type", 1},
        {"audio_channel_num", 1}, {"audio_play_music", 2}, {"audio_stop_music", 0}, {"audio_pause_music", 0},
        {"audio_resume_music", 0}, {"audio_music_is_playing", 0}, {"audio_music_gain", 2}, {"audio_sound_gain", 2},
        {"audio_sound_pitch", 2}, {"audio_stop_all", 0}, {"audio_sound_length", 1}, {"audio_listener_set_position", 4},
        {"audio_listener_set_velocity", 4}, {"audio_listener_set_orientation", 7}, {"audio_listener_get_data", 1},
        {"audio_set_master_gain", 2}, {"audio_get_master_gain", 1}, {"audio_sound_get_gain", 1}, {"audio_sound_get_pitch", 1},
        {"audio_get_name", 1}, {"audio_sound_get_asset", 1}, {"audio_sound_set_track_position", 2},
        {"audio_sound_get_track_position", 1}, {"audio_sound_loop", 2}, {"audio_sound_get_loop", 1},
        {"audio_sound_loop_start", 2}, {"audio_sound_get_loop_start", 1}, {"audio_sound_loop_end", 2},
        {"audio_sound_get_loop_end", 1}, {"audio_group_load", 1}, {"audio_group_unload", 1}, {"audio_group_is_loaded", 1},
        {"audio_group_load_progress", 1}, {"audio_group_name", 1}, {"audio_group_stop_all", 1}, {"audio_group_set_gain", 2},
        {"audio_group_get_gain", 1}, {"audio_group_get_assets", 1}, {"audio_sound_get_audio_group", 1},
        {"audio_create_buffer_sound", 6}, {"audio_free_buffer_sound", 1}, {"audio_create_play_queue", 3},
        {"audio_free_play_queue", 0}, {"audio_queue_sound", 4}, {"audio_start_recording", 1}, {"audio_stop_recording", 1},
        {"audio_get_recorder_count", 0}, {"audio_get_recorder_info", 1}, {"audio_sound_get_listener_mask", 1},
        {"audio_sound_set_listener_mask", 2}, {"audio_get_listener_mask", 0}, {"audio_set_listener_mask", 1},
        {"audio_get_listener_info", 0}, {"audio_get_listener_count", 0}, {"audio_create_sync_group", 1},
        {"audio_destroy_sync_group", 1}, {"audio_play_in_sync_group", 4}, {"audio_start_sync_group", 1},
        {"audio_pause_sync_group", 1}, {"audio_resume_sync_group", 1}, {"audio_stop_sync_group", 1},
        {"audio_sync_group_get_track_pos", 1}, {"audio_sync_group_debug", 1}, {"audio_sync_group_is_playing", 1},
        {"audio_sync_group_is_paused", 1}, {"audio_create_stream", 1}, {"audio_destroy_stream", 1}, {"audio_bus_create", 0},
        {"audio_effect_create", -1}, {"audio_bus_get_emitters", 1}, {"audio_bus_clear_emitters", 1}, {"audio_debug", 1},
        {"audio_throw_on_error", 1}, {"lin_to_db", 1}, {"db_to_lin", 1},
    };
    ASSERT_EQ(want.size(), 117u);
    Function_ClearAll();
    Sound_InitFunctions(false);
    ASSERT_EQ(g_FunctionCount, 117);
    for (size_t i = 0; i < want.size(); ++i) {
        const BuiltinFunction* f = Function_Get(int(i));
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->name, want[i].first) << i;
        EXPECT_EQ(f->argc, want[i].second) << want[i].first;
    }
    Function_ClearAll();
}

namespace {
std::vector<uint8_t> Sine(double seconds) { return WavWriter_Pcm16(1, 22050, SoundWriter_Sine(440, 0.5, 22050, seconds)); }
} // namespace

TEST(AudioRegistration, FuzzSeedsAreTheSoundWritersOutput)
{
    FuzzSeedMap chunks;
    {
        CGameWriter writer;
        std::vector<WriterSound> sounds(4);
        sounds[0].name = "snd_wav";
        sounds[1].empty = true;
        sounds[2].name = "snd_stream";
        sounds[2].type = 100;
        sounds[2].file = "music.ogg";
        sounds[3].name = "snd_ogg";
        sounds[3].type = 102;
        sounds[3].index = 1;
        std::vector<WriterAudioGroup> groups(3);
        groups[1].empty = true;
        groups[2].name = "grp";
        groups[2].file = "grp.dat";
        SoundWriter_Write(writer, sounds, groups, {Sine(0.05), {}});
        chunks["sounds.win"] = writer.Build();
    }
    FuzzSeeds_CheckOrWrite("audio_chunks", chunks);
    FuzzSeedMap files;
    files["four.dat"] = SoundWriter_GroupFile({Sine(0.05), {}, Sine(0.02), Sine(0.01)});
    files["one.dat"] = SoundWriter_GroupFile({Sine(0.01)});
    FuzzSeeds_CheckOrWrite("audio_group_file", files);
}
