// One game frame of audio calls with 128 voices playing on the silent
// device: 32 audio_emitter_position, 8 audio_sound_gain fades and 128
// audio_is_playing, then the frame's Audio_Tick. The same frame runs as KVL
// through the built-ins (argument reading, guard, result checking) and as
// Lua 5.4 through minimal C bindings to the same QVAL_ calls, side by side in
// one run. Prints the KVL / Lua ratio per frame and the frame's audio work
// against a 16.7 ms frame.
//
// The peer: Lua 5.4 with three C functions that call the library bare, as
// an embedder who binds the library directly would write them; both sides
// loop over the same ids and end with the same Audio_Tick.
#include "Files/Audio/Audio.h"
#include "Files/Script/Script.h"
#include "Files/Script/Args.h"
#include "Files/Script/Convert.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/Object.h"
#include "Files/Script/VarNames.h"
#include "QVAL/src/Engine.h"
#include "bench/KvlAndLua.h"
#include "tests/support/KvlText.h"
#include "tests/support/SoundWriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int kVoices = 128;
constexpr int kEmitters = 32;
constexpr int kFades = 8;

// frame(firstVoice, firstEmitter): the three loops; returns how many voices play.
const std::string kKvl = ".code frame args=2 locals=2\n" +
    KvlText_Loop({.counter = "local.$i$", .bound = KvlText_Op("push.i.e", std::to_string(kEmitters)), .top = "e_top", .done = "e_done"},
                 // audio_emitter_position(firstEmitter + i, i, 2 * i, 0)
                 KvlText_Op("push.i.e", "0") + KvlText_Op("conv.i.v") + KvlText_Op("push.l.v", "local.$i$") +
                     KvlText_Op("push.i.e", "2") + KvlText_Op("mul.i.v") + KvlText_Op("push.l.v", "local.$i$") +
                     KvlText_Op("push.v", "arg.$argument1$") + KvlText_Op("push.l.v", "local.$i$") + KvlText_Op("add.v.v") +
                     KvlText_Op("call.i", "audio_emitter_position(4)") + KvlText_Op("popz.v")) +
    KvlText_Loop({.counter = "local.$i$", .bound = KvlText_Op("push.i.e", std::to_string(kFades)), .top = "g_top", .done = "g_done"},
                 // audio_sound_gain(firstVoice + i, 0.5, 100)
                 KvlText_Op("push.i.e", "100") + KvlText_Op("conv.i.v") + KvlText_Op("push.d", "0.5") + KvlText_Op("conv.d.v") +
                     KvlText_Op("push.v", "arg.$argument0$") + KvlText_Op("push.l.v", "local.$i$") + KvlText_Op("add.v.v") +
                     KvlText_Op("call.i", "audio_sound_gain(3)") + KvlText_Op("popz.v")) +
    KvlText_SetInt("local.$n$", 0) +
    KvlText_Loop({.counter = "local.$i$", .bound = KvlText_Op("push.i.e", std::to_string(kVoices)), .top = "p_top", .done = "p_done"},
                 // n += audio_is_playing(firstVoice + i)
                 KvlText_Op("push.l.v", "local.$n$") + KvlText_Op("push.v", "arg.$argument0$") + KvlText_Op("push.l.v", "local.$i$") +
                     KvlText_Op("add.v.v") + KvlText_Op("call.i", "audio_is_playing(1)") + KvlText_Op("add.v.v") +
                     KvlText_Op("pop.v.v", "local.$n$")) +
    KvlText_Op("push.l.v", "local.$n$") + KvlText_Op("ret.v");

const char* kLua = R"(
function frame(firstVoice, firstEmitter)
  for i = 0, 31 do emitter_position(firstEmitter + i, i, 2 * i, 0) end
  for i = 0, 7 do sound_gain(firstVoice + i, 0.5, 100) end
  local n = 0
  for i = 0, 127 do n = n + is_playing(firstVoice + i) end
  return n
end
)";

int L_EmitterPosition(lua_State* L)
{
    QVAL_EmitterSetPosition(int32_t(lua_tointeger(L, 1)), lua_tonumber(L, 2), lua_tonumber(L, 3), lua_tonumber(L, 4));
    return 0;
}
int L_SoundGain(lua_State* L)
{
    QVAL_AudioSetGain(int32_t(lua_tointeger(L, 1)), float(lua_tonumber(L, 2)), int32_t(lua_tointeger(L, 3)));
    return 0;
}
int L_IsPlaying(lua_State* L)
{
    uint8_t out = 0;
    QVAL_AudioIsPlaying(int32_t(lua_tointeger(L, 1)), &out);
    lua_pushinteger(L, out);
    return 1;
}

struct Env {
    std::unique_ptr<LoadedProgram> program;
    lua_State* L = nullptr;
    int32_t firstVoice = -1, firstEmitter = -1;
    std::vector<uint8_t> entry;   // the looping sound's data
};
Env* g_env = nullptr;

Env& TheEnv()
{
    if (g_env) return *g_env;
    g_env = new Env;
    setenv("SDL_AUDIODRIVER", "none", 1);   // the silent device mixes on its timer
    Script_Module().init(RuntimeSettings{.headless = true});
    g_GC.enabled = true;
    Interpreter_InitFunctions();
    Sound_InitFunctions(false);
    g_GlobalInstance = Struct_New();
    // One looping sound of the default group, made ready at start-up.
    const std::vector<uint8_t> wav = WavWriter_Pcm16(1, 48000, SoundWriter_Sine(440, 0.1, 48000, 0.5));
    g_env->entry.resize(4);
    const uint32_t n = uint32_t(wav.size());
    std::memcpy(g_env->entry.data(), &n, 4);
    g_env->entry.insert(g_env->entry.end(), wav.begin(), wav.end());
    int32_t id = -1;
    QVAL_GroupCreate("audiogroup_default", "", &id);
    const AudioSoundDescription d{"loop", nullptr, 101, 1.0f, 0, 0, 0.5f};
    QVAL_AudioAssetCreate(&d, &id);
    QVAL_AudioSetData(0, 0, g_env->entry.data(), g_env->entry.size());
    Audio_Module().init(RuntimeSettings{});
    Audio_Init();
    for (int i = 0; i < kVoices; ++i) {
        AudioPlayParams p = AudioPlayParams_Start();
        p.sound = 0;
        p.loop = 1;
        p.gain = 0.01;
        const int32_t v = Audio_SoundPlay(p);
        if (i == 0) g_env->firstVoice = v;
        else if (v != g_env->firstVoice + i) { fprintf(stderr, "voice ids are not consecutive\n"); abort(); }
    }
    for (int i = 0; i < kEmitters; ++i) {
        const int32_t e = Audio_EmitterCreate();
        if (i == 0) g_env->firstEmitter = e;
        else if (e != g_env->firstEmitter + i) { fprintf(stderr, "emitter ids are not consecutive\n"); abort(); }
    }
    Audio_Tick();
    g_env->program = Bench_LoadKvl(kKvl);
    g_env->L = Bench_OpenLua(kLua);
    lua_register(g_env->L, "emitter_position", L_EmitterPosition);
    lua_register(g_env->L, "sound_gain", L_SoundGain);
    lua_register(g_env->L, "is_playing", L_IsPlaying);
    return *g_env;
}

double KvlFrame()
{
    Env& e = TheEnv();
    RValue args[2] = {RValue_Number(e.firstVoice), RValue_Number(e.firstEmitter)};
    RValue result = RValue_Undefined();
    VM_Execute(e.program->Find("frame"), nullptr, nullptr, &result, nullptr, 2, args);
    Audio_Tick();
    const double d = RValue_ToReal(&result);
    ValueFree(&result);
    return d;
}

double LuaFrame()
{
    Env& e = TheEnv();
    lua_getglobal(e.L, "frame");
    lua_pushinteger(e.L, e.firstVoice);
    lua_pushinteger(e.L, e.firstEmitter);
    lua_call(e.L, 2, 1);
    const double d = lua_tonumber(e.L, -1);
    lua_pop(e.L, 1);
    Audio_Tick();
    return d;
}

void BM_KVL_frame(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(KvlFrame()); }
void BM_Lua_frame(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(LuaFrame()); }
BENCH_KVL_AND_LUA(frame, kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!Bench_ResultsAgree({{"frame", KvlFrame(), LuaFrame()}})) return 1;
    if (KvlFrame() != kVoices) { fprintf(stderr, "not every voice plays\n"); return 1; }
    benchmark::Initialize(&argc, argv);
    BenchRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nKVL / Lua 5.4 per frame (target: at most 1.5); the frame's audio work against a 16.7 ms frame (target: at most 2%%)\n");
    for (bool cpu : {false, true}) {
        reporter.ForEachPair(
            {"frame"},
            [&](const char*, double kvl, double lua) {
                // Times are in microseconds.
                printf("  %s  ratio %.2f   KVL %.1f us (%.2f%% of 16.7 ms)   Lua %.1f us\n", cpu ? "cpu " : "wall", kvl / lua, kvl,
                       100.0 * kvl / 16700.0, lua);
            },
            cpu);
    }
    Audio_Quit();
    return 0;
}
