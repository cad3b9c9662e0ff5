// The audio built-ins: thin shells over the guarded facade and the library's
// calls. Arguments are read first, so a wrong kind raises even with audio
// off; the call then passes the guard under its own name, and the result
// keeps its default unless the call succeeds.
#include "Files/Audio/AudioInternal.h"

#include "Files/Debug/DebugTools.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <limits>

namespace {

// Set once by Sound_InitFunctions and read only by the recording built-ins at the end of the file;
// playback, streams and the rest ignore it.
bool s_wallpaper = false;

int32_t soundArg(RValue* args, int i) { return Arg_GetRefIndex(args, i, kSoundRefTag); }
// The count is tested first, so args[i] is not read past the end of what the script passed. An
// explicit undefined counts as not given, which lets a script skip one optional argument and still
// pass a later one.
bool given(int argc, RValue* args, int i) { return i < argc && (args[i].kind & VALUE_KIND_MASK) != VALUE_UNDEFINED; }
// An optional fade time: 0 when missing or undefined.
int32_t timeArg(int argc, RValue* args, int i) { return given(argc, args, i) ? Arg_GetInt32(args, i) : 0; }

// Wraps an id as a sound reference. Callers use soundRef(-1) as the "no sound" result, so a script
// gets a reference back on failure too.
RValue soundRef(int32_t id) { return RValue_Ref(kSoundRefTag, id); }

// An argument that must be a bus struct.
CScriptObject* busArg(RValue* args, int i, const char* name)
{
    // The null test on v.obj comes before the read of m_kind, so an object value without an object
    // falls through to the type error instead of being dereferenced.
    const RValue& v = args[i];
    if ((v.kind & VALUE_KIND_MASK) == VALUE_OBJECT && v.obj && v.obj->m_kind == OBJKIND_AUDIOBUS) return v.obj;
    // i is zero-based while the message counts from one: audio_emitter_bus checks index 1 and
    // reports "argument 2". Should Error_Raise return, the caller gets null, so each caller tests
    // the pointer before using it.
    Error_Raise("%s argument %d incorrect type (%s) expecting a Struct.AudioBus", name, i + 1, RValue_KindName(&v));
    return nullptr;
}

// A number the library reads for a voice or asset (the first argument); the
// fallback when the call is refused.
template <typename T>
void numberOf(RValue& result, RValue* args, const char* name, int (*read)(int32_t, T*), T fallback)
{
    // T is fixed by the library function's out parameter, so one shell serves int32_t, float and
    // double getters. The fallback is chosen again after a failed call, so a value the library
    // wrote before failing does not reach the script.
    const int32_t id = Arg_GetInt32(args, 0);
    T value = fallback;
    result = RValue_Number(AUDIO_CALL(name, read(id, &value)) ? double(value) : double(fallback));
}
// A setting of a voice or asset (the first argument) from the second.
template <typename T>
void setWith(RValue* args, const char* name, int (*write)(int32_t, T), T (*read)(const RValue*, int))
{
    // T is deduced from both the library's setter and the argument reader, so the two must agree:
    // Arg_GetFloat pairs with float setters and Arg_GetReal with double ones, and a mismatch does
    // not compile.
    const int32_t id = Arg_GetInt32(args, 0);
    const T value = read(args, 1);
    if (Audio_Guard(name)) Audio_CheckResult(write(id, value));
}

// ---- playback ----

// The optional gain, offset, pitch and listener mask after the fixed arguments.
void optionalPlayArgs(AudioPlayParams& p, int argc, RValue* args, int first)
{
    // first is the index of the gain; offset, pitch and listener mask follow at first + 1 to first
    // + 3. Each one not given leaves the field as the caller prepared it, so anything the caller
    // wants as a default has to be in p before this call. A negative gain becomes 0.
    if (given(argc, args, first)) {
        const double g = Arg_GetReal(args, first);
        p.gain = g < 0 ? 0 : g;
    }
    if (given(argc, args, first + 1)) {
        // -1 is passed through as a value of its own, and any other negative offset becomes 0: -1
        // stays -1, -0.5 gives 0, 2.5 stays 2.5. A NaN fails both comparisons and also ends as 0.
        const double o = Arg_GetReal(args, first + 1);
        p.offset = o == -1 ? -1 : (o >= 0 ? o : 0);
    }
    if (given(argc, args, first + 2)) {
        // The pitch has a floor, so zero and negative values turn into kSmallestPitch. Writing the
        // test as "greater than" sends a NaN to the floor too, because every ordered comparison
        // with NaN is false.
        const double q = Arg_GetReal(args, first + 2);
        p.pitch = q > kSmallestPitch ? q : kSmallestPitch;
    }
    // Read as unsigned so that a mask using bit 31 is accepted, then stored in the signed field
    // with the same bits: 0xFFFFFFFF becomes -1.
    if (given(argc, args, first + 3)) p.listenerMask = int32_t(Arg_GetUInt32(args, first + 3));
}

// Plays without a position or emitter, leaving mode at its start value. Arguments are sound,
// priority, loop, then the optional four from index 3.
void F_PlaySound(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The table lists this built-in with -1, so the count is tested here before args[0] to args[2]
    // are read.
    if (argc < 3) {
        Error_Raise("audio_play_sound requires at least 3 arguments");
        return;
    }
    AudioPlayParams p = AudioPlayParams_Start();
    p.sound = soundArg(args, 0);
    p.priority = Arg_GetReal(args, 1);
    p.loop = Arg_GetBool(args, 2) ? 1 : 0;
    optionalPlayArgs(p, argc, args, 3);
    result = RValue_Number(Audio_SoundPlay(p));
}

// Plays through an emitter. The order differs from audio_play_sound: the emitter leads, and loop
// (index 2) comes before priority (index 3).
void F_PlaySoundOn(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 4) {
        Error_Raise("audio_play_sound_on requires at least 4 arguments");
        return;
    }
    AudioPlayParams p = AudioPlayParams_Start();
    // The mode tells the library's play call which fields matter: 2 goes with emitter here, 1 goes
    // with x, y, z and the falloff fields in F_PlaySoundAt.
    p.mode = 2;
    p.emitter = Arg_GetInt32(args, 0);
    p.sound = soundArg(args, 1);
    p.loop = Arg_GetBool(args, 2) ? 1 : 0;
    p.priority = Arg_GetReal(args, 3);
    // The emitter's mask is the default for the voice. It has to be set before optionalPlayArgs so
    // that a mask given by the script at index 7 replaces it; the other way round the emitter
    // would always win. For an emitter that does not exist the start value stays.
    if (Audio_EmitterExists(p.emitter)) p.listenerMask = int32_t(Audio_EmitterGetListenerMask(p.emitter));
    optionalPlayArgs(p, argc, args, 4);
    result = RValue_Number(Audio_SoundPlay(p));
}

// Plays at a fixed point with its own falloff and no emitter. Nine arguments are required, so the
// optional ones start at index 9: gain 9, offset 10, pitch 11, listener mask 12.
void F_PlaySoundAt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 9) {
        Error_Raise("audio_play_sound_at requires at least 9 arguments");
        return;
    }
    AudioPlayParams p = AudioPlayParams_Start();
    p.mode = 1;
    p.sound = soundArg(args, 0);
    p.x = Arg_GetFloat(args, 1);
    p.y = Arg_GetFloat(args, 2);
    p.z = float(Arg_GetReal(args, 3));
    p.falloffRef = Arg_GetFloat(args, 4);
    p.falloffMax = Arg_GetFloat(args, 5);
    p.falloffFactor = Arg_GetFloat(args, 6);
    // Loop comes before priority here, as in audio_play_sound_on and unlike audio_play_sound.
    p.loop = Arg_GetBool(args, 7) ? 1 : 0;
    p.priority = Arg_GetReal(args, 8);
    optionalPlayArgs(p, argc, args, 9);
    result = RValue_Number(Audio_SoundPlay(p));
}

void F_PlaySoundExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The struct is the only argument, and all play settings are taken from its members by
    // AudioPlayParams_FromStruct. The pointer is tested as well as the kind, because it is handed
    // on without a further check.
    if (argc < 1 || (args[0].kind & VALUE_KIND_MASK) != VALUE_OBJECT || !args[0].obj) {
        Error_Raise("Error: audio_play_sound_ext -> argument must be a struct");
        return;
    }
    result = RValue_Number(Audio_SoundPlay(AudioPlayParams_FromStruct(args[0].obj)));
}

// Stop, pause and resume name no guard here because the facade functions they call do the guarding
// themselves. The argument is still read first, as it is evaluated before the facade is entered.
void F_StopSound(RValue&, CInstance*, CInstance*, int, RValue* args) { Audio_SoundStop(Arg_GetInt32(args, 0)); }
void F_PauseSound(RValue&, CInstance*, CInstance*, int, RValue* args) { Audio_SoundPause(Arg_GetInt32(args, 0)); }
void F_ResumeSound(RValue&, CInstance*, CInstance*, int, RValue* args) { Audio_SoundResume(Arg_GetInt32(args, 0)); }
void F_StopAll(RValue&, CInstance*, CInstance*, int, RValue*)
{
    // Passes 0, where the end of the game in Audio.cpp passes 1 to stop every sound at once.
    if (Audio_Guard("Audio_SoundStopAll")) Audio_CheckResult(QVAL_AudioStopAll(0));
}
void F_PauseAll(RValue&, CInstance*, CInstance*, int, RValue*)
{
    if (Audio_Guard("Audio_SoundPauseAll")) Audio_CheckResult(QVAL_AudioPauseAll());
}
void F_ResumeAll(RValue&, CInstance*, CInstance*, int, RValue*)
{
    if (Audio_Guard("Audio_SoundResumeAll")) Audio_CheckResult(QVAL_AudioResumeAll());
}
void F_IsPlaying(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Number(Audio_SoundIsPlaying(Arg_GetInt32(args, 0)) ? 1 : 0);
}
void F_IsPaused(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Number(Audio_SoundIsPaused(Arg_GetInt32(args, 0)) ? 1 : 0);
}
// Accepts any kind of value a script may hold in place of a sound, so that asking about a cleared
// or foreign variable answers false instead of raising.
void F_Exists(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const uint32_t k = args[0].kind & VALUE_KIND_MASK;
    int32_t id = -1;
    // Undefined and structs map to -1. A reference counts only with the sound tag: a reference of
    // another asset type with index 5 must not be taken for sound 5, so it also becomes -1.
    // Everything else is read as a plain number.
    if (k == VALUE_UNDEFINED || k == VALUE_OBJECT) id = -1;
    else if (k == VALUE_REF) id = RValue_RefTag(&args[0]) == kSoundRefTag ? RValue_RefIndex(&args[0]) : -1;
    else id = Arg_GetInt32(args, 0);
    result = RValue_Number(Audio_SoundExists(id) ? 1 : 0);
}
void F_SoundIsPlayable(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t id = Arg_GetInt32(args, 0);
    uint8_t out = 0;
    // && binds tighter than ?:, so this reads as (call succeeded and out is set) ? 1 : 0. The out
    // flag alone is not enough, since it only means something after a successful call.
    result = RValue_Number(AUDIO_CALL("Audio_SoundExists", QVAL_AudioExists(id, &out)) && out ? 1 : 0);
}
void F_GetType(RValue& result, CInstance*, CInstance*, int, RValue* args) { numberOf<int32_t>(result, args, "Audio_SoundGetType", QVAL_AudioGetType, -1); }
void F_GetName(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    RValue_SetString(&result, Audio_SoundGetName(Arg_GetInt32(args, 0)));
}
// Finds the asset behind a playing voice.
void F_SoundGetAsset(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t voice = Arg_GetInt32(args, 0);
    // The library writes an unsigned id, so "none" is all bits set, and the cast back to int32_t
    // compares it as -1. When the call fails or finds none, result is left exactly as the caller
    // handed it in.
    uint32_t asset = uint32_t(-1);
    if (AUDIO_CALL("Audio_SoundGetIdFromVoice", QVAL_AudioGetIdFromVoice(voice, &asset)) && int32_t(asset) != -1)
        result = soundRef(int32_t(asset));
}
// The fallback is -1 and not 0, so a refused or failed call can be told apart from a sound of zero
// length.
void F_SoundLength(RValue& result, CInstance*, CInstance*, int, RValue* args) { numberOf<float>(result, args, "Audio_SoundGetDuration", QVAL_AudioGetDuration, -1); }
void F_SoundGain(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    const int32_t id = Arg_GetInt32(args, 0);
    const float gain = Arg_GetFloat(args, 1);
    // The fade time is optional, and 0 stands for "not given". With a third argument this does not
    // fit setWith, which writes a single value.
    const int32_t ms = timeArg(argc, args, 2);
    if (Audio_Guard("Audio_SoundSetGain")) Audio_CheckResult(QVAL_AudioSetGain(id, gain, ms));
}
void F_SoundGetGain(RValue& result, CInstance*, CInstance*, int, RValue* args) { numberOf<float>(result, args, "Audio_SoundGetGain", QVAL_AudioGetGain, 0); }
void F_SoundPitch(RValue&, CInstance*, CInstance*, int, RValue* args) { setWith(args, "Audio_SoundSetPitch", QVAL_AudioSetPitch, Arg_GetFloat); }
// Pitch falls back to 1, the neutral playback factor, where gain falls back to 0.
void F_SoundGetPitch(RValue& result, CInstance*, CInstance*, int, RValue* args) { numberOf<float>(result, args, "Audio_SoundGetPitch", QVAL_AudioGetPitch, 1); }
void F_SoundSetTrackPosition(RValue&, CInstance*, CInstance*, int, RValue* args) { setWith(args, "Audio_SoundSetPlaybackPosition", QVAL_AudioSetPlaybackPosition, Arg_GetFloat); }
void F_SoundGetTrackPosition(RValue& result, CInstance*, CInstance*, int, RValue* args) { numberOf<float>(result, args, "Audio_SoundGetPlaybackPosition", QVAL_AudioGetPlaybackPosition, 0); }
// The loop flag is read as a bool and passed as 1 or 0, so whatever the script counts as true
// reaches the library as the same value.
void F_SoundLoop(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t id = Arg_GetInt32(args, 0);
    const bool loop = Arg_GetBool(args, 1);
    if (Audio_Guard("Audio_LoopSetState")) Audio_CheckResult(QVAL_LoopSetState(id, loop ? 1 : 0));
}
void F_SoundGetLoop(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t id = Arg_GetInt32(args, 0);
    uint8_t loop = 0;
    result = RValue_Bool(AUDIO_CALL("Audio_LoopGetState", QVAL_LoopGetState(id, &loop)) && loop);
}
// Loop points are passed as double, unlike the track position above, which is float; the readers
// passed to setWith follow the library's types.
void F_SoundLoopStart(RValue&, CInstance*, CInstance*, int, RValue* args) { setWith(args, "Audio_LoopSetStart", QVAL_LoopSetStart, Arg_GetReal); }
void F_SoundGetLoopStart(RValue& result, CInstance*, CInstance*, int, RValue* args) { numberOf<double>(result, args, "Audio_LoopGetStart", QVAL_LoopGetStart, 0); }
void F_SoundLoopEnd(RValue&, CInstance*, CInstance*, int, RValue* args) { setWith(args, "Audio_LoopSetEnd", QVAL_LoopSetEnd, Arg_GetReal); }
void F_SoundGetLoopEnd(RValue& result, CInstance*, CInstance*, int, RValue* args) { numberOf<double>(result, args, "Audio_LoopGetEnd", QVAL_LoopGetEnd, 0); }
void F_SoundGetListenerMask(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t id = Arg_GetInt32(args, 0);
    int32_t mask = 0;
    // The signed value keeps the mask's bits, so a mask with bit 31 set is returned to the script
    // as a negative number: 0x80000000 comes back as -2147483648.
    result = RValue_Int32(AUDIO_CALL("Audio_SoundGetListenerMask", QVAL_AudioGetListenerMask(id, &mask)) ? mask : 0);
}
void F_SoundSetListenerMask(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t id = Arg_GetInt32(args, 0);
    // Read as unsigned and passed on as signed with the same bits, which lets a script use bit 31
    // of the mask.
    const uint32_t mask = Arg_GetUInt32(args, 1);
    if (Audio_Guard("Audio_SoundSetListenerMask")) Audio_CheckResult(QVAL_AudioSetListenerMask(id, int32_t(mask)));
}

// ---- engine ----

void F_System(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Int32(1); }
void F_SystemIsAvailable(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // The flag starts at 0 and is combined with the call's success, so audio that is off or not
    // yet started answers false.
    uint8_t available = 0;
    result = RValue_Bool(AUDIO_CALL("Audio_EngineIsAvailable", QVAL_EngineIsAvailable(&available)) && available);
}
void F_SystemIsInitialised(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Bool(true); }
void F_ChannelNum(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t n = Arg_GetInt32(args, 0);
    if (Audio_Guard("Audio_EngineSetNumVoices")) Audio_CheckResult(QVAL_EngineSetNumVoices(n));
}
void F_FalloffSetModel(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t model = Arg_GetInt32(args, 0);
    if (Audio_Guard("Audio_EngineSetFalloffModel")) Audio_CheckResult(QVAL_EngineSetFalloffModel(uint32_t(model)));
}
void F_Debug(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const bool on = Arg_GetBool(args, 0);
    // Returns before the overlay is touched, so with audio off neither the overlay's views nor the
    // library's debug mode change. Otherwise the two are switched together, and turning debugging
    // off passes 0 to the overlay.
    if (!Audio_Guard("Audio_EngineSetDebugMode")) return;
    DebugTools_Selected().overlaySetViews(on ? 0x40000010u : 0u);
    Audio_CheckResult(QVAL_EngineSetDebugMode(on ? 1 : 0));
}
// Decides whether Audio_ReportError raises a script error or only warns. It sets a flag of the
// runtime and not of the library, so it works before start-up and under "-noaudio", and it stays
// set until the module is initialised again.
void F_ThrowOnError(RValue&, CInstance*, CInstance*, int, RValue* args) { Audio_SetThrowOnError(Arg_GetBool(args, 0)); }
void F_LinToDb(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const double linear = Arg_GetReal(args, 0);
    // Negative infinity is the decibel value of silence (20 * log10(0)), so a refused call looks
    // like a level of zero. It is assigned again after a failure in case the library had already
    // written to out.
    double out = -std::numeric_limits<double>::infinity();
    if (!AUDIO_CALL("Audio_LinToDb", QVAL_LinToDb(linear, &out))) out = -std::numeric_limits<double>::infinity();
    result = RValue_Number(out);
}
void F_DbToLin(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Number(Audio_DbToLin(Arg_GetReal(args, 0)));
}
// The built-in's name is a template argument, so the one body serves several table entries. A
// string literal cannot be such an argument, which is why the names are constexpr arrays with
// static storage below. The script's arguments are not read, so their kinds do not matter.
template <const char* Text>
void F_Deprecated(RValue&, CInstance*, CInstance*, int, RValue*)
{
    DebugConsole.Output("%s :: deprecated function\n", Text);
}
// Separate from F_Deprecated because it has to return a value: false, as no music is ever playing.
void F_MusicIsPlaying(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    DebugConsole.Output("audio_music_is_playing :: deprecated function\n");
    result = RValue_Bool(false);
}
constexpr char kPlayMusic[] = "audio_play_music";
constexpr char kStopMusic[] = "audio_stop_music";
constexpr char kPauseMusic[] = "audio_pause_music";
constexpr char kResumeMusic[] = "audio_resume_music";
constexpr char kMusicGain[] = "audio_music_gain";

// ---- listeners ----

void F_MasterGain(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    // The master gain without a listener argument belongs to listener 0; audio_set_master_gain
    // names the listener.
    const float gain = float(Arg_GetReal(args, 0));
    if (Audio_Guard("Audio_ListenerSetGain")) Audio_CheckResult(QVAL_ListenerSetGain(0, gain));
}
void F_SetMasterGain(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t listener = Arg_GetInt32(args, 0);
    const float gain = float(Arg_GetReal(args, 1));
    if (Audio_Guard("Audio_ListenerSetGain")) Audio_CheckResult(QVAL_ListenerSetGain(listener, gain));
}
void F_GetMasterGain(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t listener = Arg_GetInt32(args, 0);
    // The gain is read into a float and widened, so a gain such as 0.1 comes back as the nearest
    // float and not exactly as the script's 0.1.
    float gain = 0;
    result = RValue_Number(AUDIO_CALL("Audio_ListenerGetGain", QVAL_ListenerGetGain(listener, &gain)) ? double(gain) : 0.0);
}
// Listener 0 or the listener of the first argument.
template <bool Indexed>
void F_ListenerPosition(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    // One body for two built-ins. With Indexed the listener takes index 0 and the coordinates move
    // up by one: audio_listener_position reads x, y, z at 0 to 2, audio_listener_set_position at 1
    // to 3. The table's counts of 3 and 4 match this.
    const int32_t listener = Indexed ? Arg_GetInt32(args, 0) : 0;
    const int o = Indexed ? 1 : 0;
    const double x = Arg_GetReal(args, o), y = Arg_GetReal(args, o + 1), z = Arg_GetReal(args, o + 2);
    if (Audio_Guard("Audio_ListenerSetPosition")) Audio_CheckResult(QVAL_ListenerSetPosition(listener, x, y, z));
}
template <bool Indexed>
void F_ListenerVelocity(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    // The same shift as for the position: o is where x stands, 0 without a listener argument and 1
    // with it.
    const int32_t listener = Indexed ? Arg_GetInt32(args, 0) : 0;
    const int o = Indexed ? 1 : 0;
    const double x = Arg_GetReal(args, o), y = Arg_GetReal(args, o + 1), z = Arg_GetReal(args, o + 2);
    if (Audio_Guard("Audio_ListenerSetVelocity")) Audio_CheckResult(QVAL_ListenerSetVelocity(listener, x, y, z));
}
template <bool Indexed>
void F_ListenerOrientation(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t listener = Indexed ? Arg_GetInt32(args, 0) : 0;
    const int o = Indexed ? 1 : 0;
    // The six numbers are read in a loop before the call. Reading them inside the call's argument
    // list would leave their order unspecified, and with it which wrong argument is reported
    // first. They stand at 0 to 5, or at 1 to 6 with a listener argument.
    double v[6];
    for (int i = 0; i < 6; ++i) v[i] = Arg_GetReal(args, o + i);
    if (Audio_Guard("Audio_ListenerSetOrientation"))
        Audio_CheckResult(QVAL_ListenerSetOrientation(listener, v[0], v[1], v[2], v[3], v[4], v[5]));
}
// Returns a new ds_map that the script owns and has to destroy, or -1 when no map was made.
void F_ListenerGetData(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t listener = Arg_GetInt32(args, 0);
    // Twelve floats in four groups of three, as the keys below show: position 0 to 2, velocity 3
    // to 5, look-at 6 to 8 and up 9 to 11.
    float d[12] = {};
    result = RValue_Int32(-1);
    if (!AUDIO_CALL("Audio_ListenerGetData", QVAL_ListenerGetData(listener, d))) return;
    // Each entry is a key, a number and a text, with kNoText in the text place of a numeric entry.
    // The leading count must equal the number of entries, so adding a key means raising 12 as
    // well.
    const int map = DsMap_CreateFromPairs(12, "x", double(d[0]), kNoText, "y", double(d[1]), kNoText, "z", double(d[2]), kNoText,
                                          "vx", double(d[3]), kNoText, "vy", double(d[4]), kNoText, "vz", double(d[5]), kNoText,
                                          "lookat_x", double(d[6]), kNoText, "lookat_y", double(d[7]), kNoText, "lookat_z",
                                          double(d[8]), kNoText, "up_x", double(d[9]), kNoText, "up_y", double(d[10]), kNoText,
                                          "up_z", double(d[11]), kNoText);
    result = RValue_Int32(map);
}
void F_GetListenerMask(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    int32_t mask = 0;
    result = RValue_Int32(AUDIO_CALL("Audio_ListenerGetGlobalMask", QVAL_ListenerGetGlobalMask(&mask)) ? mask : 0);
}
void F_SetListenerMask(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const uint32_t mask = Arg_GetUInt32(args, 0);
    if (Audio_Guard("Audio_ListenerSetGlobalMask")) Audio_CheckResult(QVAL_ListenerSetGlobalMask(int32_t(mask)));
}
void F_GetListenerInfo(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The table lists this built-in with 0 arguments, so the listener index is optional; argc is
    // tested before args[0] is read, and listener 0 is the default.
    const int32_t listener = argc >= 1 ? Arg_GetInt32(args, 0) : 0;
    QVAL_ListenerInfo info{};
    // Set before the call so that the early return leaves -1, the sign that no map was made.
    result = RValue_Number(-1);
    if (!AUDIO_CALL("Audio_ListenerGetInfo", QVAL_ListenerGetInfo(listener, &info))) return;
    // The name is the one text entry, with 0.0 as its unused number and "" for a missing name. The
    // mask passes through uint32_t before it becomes a double, so a mask with all bits set reads
    // as 4294967295 and not as -1.
    const int map = DsMap_CreateFromPairs(3, "name", 0.0, info.name ? info.name : "", "mask", double(uint32_t(info.mask)), kNoText,
                                          "index", double(info.index), kNoText);
    result = RValue_Number(map);
}
void F_GetListenerCount(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    int32_t n = 0;
    result = RValue_Number(AUDIO_CALL("Audio_ListenerGetCount", QVAL_ListenerGetCount(&n)) ? n : 0);
}

// ---- emitters, buses and effects ----

void F_EmitterCreate(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Int32(Audio_EmitterCreate()); }
void F_EmitterFree(RValue&, CInstance*, CInstance*, int, RValue* args) { Audio_EmitterFree(Arg_GetInt32(args, 0)); }
void F_EmitterExists(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Bool(Audio_EmitterExists(Arg_GetInt32(args, 0)));
}
// Axis picks 0 for x, 1 for y and 2 for z. The library hands out the whole vector, so a script
// that reads all three makes three library calls.
template <int Axis>
void F_EmitterGetPosition(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t e = Arg_GetInt32(args, 0);
    float xyz[3] = {};
    result = RValue_Number(AUDIO_CALL("Audio_EmitterGetPosition", QVAL_EmitterGetPosition(e, xyz)) ? double(xyz[Axis]) : 0.0);
}
template <int Axis>
void F_EmitterGetVelocity(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t e = Arg_GetInt32(args, 0);
    // Zero-filled like the position; a refused or failed call returns 0 for the chosen axis.
    float xyz[3] = {};
    result = RValue_Number(AUDIO_CALL("Audio_EmitterGetVelocity", QVAL_EmitterGetVelocity(e, xyz)) ? double(xyz[Axis]) : 0.0);
}
void F_EmitterPosition(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t e = Arg_GetInt32(args, 0);
    // The declarators are evaluated from left to right, so of several wrong arguments the first
    // one is reported.
    const double x = Arg_GetReal(args, 1), y = Arg_GetReal(args, 2), z = Arg_GetReal(args, 3);
    Audio_EmitterSetPosition(e, x, y, z);
}
void F_EmitterVelocity(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t e = Arg_GetInt32(args, 0);
    const double x = Arg_GetReal(args, 1), y = Arg_GetReal(args, 2), z = Arg_GetReal(args, 3);
    // Velocity is guarded here because it calls the library directly, while position, falloff,
    // gain and pitch go through facade functions that guard themselves.
    if (Audio_Guard("Audio_EmitterSetVelocity")) Audio_CheckResult(QVAL_EmitterSetVelocity(e, x, y, z));
}
void F_EmitterFalloff(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t e = Arg_GetInt32(args, 0);
    const double r = Arg_GetReal(args, 1), m = Arg_GetReal(args, 2), f = Arg_GetReal(args, 3);
    Audio_EmitterSetFalloff(e, r, m, f);
}
void F_EmitterGain(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    const int32_t e = Arg_GetInt32(args, 0);
    const double gain = Arg_GetReal(args, 1);
    // The optional fade time is evaluated before the facade is entered, so a wrong kind raises
    // with audio off as well.
    Audio_EmitterSetGain(e, gain, timeArg(argc, args, 2));
}
void F_EmitterGetGain(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t e = Arg_GetInt32(args, 0);
    float gain = 0;
    result = RValue_Number(AUDIO_CALL("Audio_EmitterGetGain", QVAL_EmitterGetGain(e, &gain)) ? double(gain) : 0.0);
}
void F_EmitterPitch(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t e = Arg_GetInt32(args, 0);
    Audio_EmitterSetPitch(e, Arg_GetReal(args, 1));
}
void F_EmitterGetPitch(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t e = Arg_GetInt32(args, 0);
    // The default is 1 (unchanged pitch) and not 0, both in the variable and in the branch for a
    // refused call.
    float pitch = 1;
    result = RValue_Number(AUDIO_CALL("Audio_EmitterGetPitch", QVAL_EmitterGetPitch(e, &pitch)) ? double(pitch) : 1.0);
}
void F_EmitterGetListenerMask(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Int32(int32_t(Audio_EmitterGetListenerMask(Arg_GetInt32(args, 0))));
}
void F_EmitterSetListenerMask(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t e = Arg_GetInt32(args, 0);
    const uint32_t mask = Arg_GetUInt32(args, 1);
    if (Audio_Guard("Audio_EmitterSetListenerMask")) Audio_CheckResult(QVAL_EmitterSetListenerMask(e, int32_t(mask)));
}
void F_EmitterGetBus(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = Audio_StructValue(Audio_EmitterGetBus(Arg_GetInt32(args, 0)));
}
void F_EmitterBus(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t e = Arg_GetInt32(args, 0);
    // The bus is checked before anything is changed: with a wrong kind of argument the emitter
    // keeps the bus it has.
    CScriptObject* bus = busArg(args, 1, "audio_emitter_bus");
    if (bus) Audio_EmitterSetBus(e, bus);
}
void F_BusCreate(RValue& result, CInstance*, CInstance*, int, RValue*) { result = Audio_StructValue(Audio_BusCreate()); }
void F_BusGetEmitters(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    CScriptObject* bus = busArg(args, 0, "audio_bus_get_emitters");
    // With a wrong argument result is left untouched; no empty array is made, so the error is not
    // mistaken for a bus without emitters.
    if (!bus) return;
    const std::vector<int32_t> ids = Audio_BusGetEmitterIds(bus);
    // The array is made before the loop, so a bus without emitters gives an empty array. The index
    // of each id is its place in the list returned by the facade.
    RValue_InitArray(&result);
    for (size_t i = 0; i < ids.size(); ++i) {
        RValue v = RValue_Number(ids[i]);
        RValue_ArraySet(&result, &v, nullptr, int(i));
    }
}
void F_BusClearEmitters(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    CScriptObject* bus = busArg(args, 0, "audio_bus_clear_emitters");
    if (bus) Audio_BusClearEmitters(bus);
}
void F_EffectCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Listed with -1 in the table, so the count is tested here before the kind is read from
    // args[0].
    if (argc < 1) {
        Error_Raise("audio_effect_create requires at least 1 argument");
        return;
    }
    const int32_t kind = Arg_GetInt32(args, 0);
    CScriptObject* params = nullptr;
    // The parameter struct is optional, and a second argument of any other kind is ignored without
    // an error; params stays null and the effect is created without it.
    if (argc >= 2 && (args[1].kind & VALUE_KIND_MASK) == VALUE_OBJECT) params = args[1].obj;
    result = Audio_StructValue(Audio_EffectStructCreate(kind, params));
}

// ---- groups ----

const char* groupStateText(int32_t state)
{
    // Words for the states that stop a load. State 0 has no case because F_GroupLoad, the one
    // caller, asks only when the state is not 0.
    switch (state) {
    case 1: return "currently loading";
    case 2: return "already loaded";
    case 3: return "currently unloading";
    default: return "in an unknown state";
    }
}

// Reads the group's file in full on the calling thread, then hands the block to the library. True
// means that the data was read and queued, not that the group is ready: a script has to wait for
// audio_group_is_loaded.
void F_GroupLoad(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t group = Arg_GetInt32(args, 0);
    result = RValue_Bool(false);
    if (!Audio_Guard("Audio_GroupLoad")) return;
    int32_t groups = 0;
    if (Audio_CheckResult(QVAL_GroupGetNumGroups(&groups)) != QVAL_OK) return;
    // Group 0 is the default group, whose data comes with the game file, so it cannot be loaded
    // here. With 3 groups only 1 and 2 pass; anything else returns false without a message.
    if (group <= 0 || group >= groups) return;
    int32_t state = 0;
    if (Audio_CheckResult(QVAL_GroupGetState(group, &state)) != QVAL_OK) return;
    // Only a group in state 0 may be loaded. This keeps a second call from reading the file again
    // while the first load is running or done.
    if (state != 0) {
        const char* name = nullptr;
        // The name only serves the message, so its result code is not reported; a failure or a
        // null name prints as an empty name.
        if (QVAL_GroupGetName(group, &name) != QVAL_OK || !name) name = "";
        DebugConsole.Output("audio_group_load() -> Group '%s' is %s\n", name, groupStateText(state));
        return;
    }
    const char* path = nullptr;
    // A failure is reported but does not return: path stays null, is replaced by "" below, and the
    // call then ends in the "Failed to load" branch if no file can be read.
    Audio_CheckResult(QVAL_GroupGetPath(group, &path));
    char full[kFilePathCapacity];
    FileSystem_FullPath(full, path ? path : "");
    uint32_t size = 0;
    // An empty full path is not opened. On success data is a memory-manager block of size bytes
    // that belongs to this function until it is queued.
    char* data = full[0] ? FileSystem_ReadAll(full, &size) : nullptr;
    if (!data) {
        ConsolePrintf("Failed to load %s\n", path ? path : "");
        return;
    }
    // Ownership of data moves to Audio_QueueGroupData, so it must be neither freed nor read after
    // this call. The unresolved path is passed along, not the full one.
    Audio_QueueGroupData(group, path, reinterpret_cast<uint8_t*>(data), size);
    result = RValue_Bool(true);
}
void F_GroupUnload(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t group = Arg_GetInt32(args, 0);
    result = RValue_Bool(AUDIO_CALL("Audio_GroupUnload", QVAL_GroupUnload(group)));
}
void F_GroupIsLoaded(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t group = Arg_GetInt32(args, 0);
    int32_t state = 0;
    // State 2 is the loaded state, the same number groupStateText words as "already loaded"; a
    // group that is still loading (1) or unloading (3) answers false.
    result = RValue_Bool(AUDIO_CALL("Audio_GroupIsLoaded", QVAL_GroupGetState(group, &state)) && state == 2);
}
void F_GroupLoadProgress(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t group = Arg_GetInt32(args, 0);
    double progress = 0;
    result = RValue_Number(AUDIO_CALL("Audio_GroupGetLoadProgress", QVAL_GroupGetLoadProgress(group, &progress)) ? progress : 0.0);
}
void F_GroupName(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t group = Arg_GetInt32(args, 0);
    const char* name = nullptr;
    // A successful call may still give no name, so the null test is needed before the string is
    // made.
    if (!AUDIO_CALL("Audio_GroupGetName", QVAL_GroupGetName(group, &name)) || !name) name = "<undefined>";
    RValue_SetString(&result, name);
}
void F_GroupStopAll(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t group = Arg_GetInt32(args, 0);
    if (Audio_Guard("Audio_GroupStopAll")) Audio_CheckResult(QVAL_GroupStopAll(group));
}
void F_GroupSetGain(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    const int32_t group = Arg_GetInt32(args, 0);
    const float gain = Arg_GetFloat(args, 1);
    const int32_t ms = timeArg(argc, args, 2);
    if (Audio_Guard("Audio_GroupSetGain")) Audio_CheckResult(QVAL_GroupSetGain(group, gain, ms));
}
void F_GroupGetGain(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t group = Arg_GetInt32(args, 0);
    float gain = 0;
    result = RValue_Number(AUDIO_CALL("Audio_GroupGetGain", QVAL_GroupGetGain(group, &gain)) ? double(gain) : 0.0);
}
void F_GroupGetAssets(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const std::vector<int32_t> ids = Audio_GroupGetAssetIds(Arg_GetInt32(args, 0));
    // Made even for an empty list, so a group without sounds, or audio that is off, gives an empty
    // array instead of undefined.
    RValue_InitArray(&result);
    for (size_t i = 0; i < ids.size(); ++i) {
        RValue v = RValue_Int32(ids[i]);
        RValue_ArraySet(&result, &v, nullptr, int(i));
    }
}
void F_SoundGetAudioGroup(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t id = Arg_GetInt32(args, 0);
    // -1 is returned for a failure because 0 is a real group, the default one.
    int32_t group = -1;
    result = RValue_Int32(AUDIO_CALL("Audio_SoundGetGroupId", QVAL_AudioGetGroupId(id, &group)) ? group : -1);
}

// ---- streams ----

void F_CreateStream(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const char* name = Arg_GetString(args, 0);
    // Set before the guard so that each early return below hands the script an invalid sound
    // reference.
    result = soundRef(-1);
    if (!Audio_Guard("Audio_StreamCreate")) return;
    char path[kFilePathCapacity];
    // An empty path means "not found yet" and is tested after both places have been searched.
    path[0] = 0;
    char save[kFilePathCapacity];
    // The save area is searched first, so a file written by the game wins over a file of the same
    // name found by FileSystem_FullPath. The resolve must return 0 and give a non-empty path, and
    // the file must exist; otherwise the search goes on in the else branch.
    if (FileSystem_ResolveSavePath(save, name ? name : "") == 0 && save[0] && FileSystem_Exists(save)) {
        std::snprintf(path, sizeof path, "%s", save);
    } else {
        char full[kFilePathCapacity];
        FileSystem_FullPath(full, name ? name : "");
        if (full[0] && FileSystem_Exists(full)) std::snprintf(path, sizeof path, "%s", full);
    }
    if (!path[0]) {
        // Becomes a script error after audio_throw_on_error(true) and a warning otherwise. In the
        // second case execution goes on, so the return is needed to keep the empty path from the
        // library.
        Audio_ReportError("audio_create_stream: could not find file '%s'\n", name ? name : "");
        return;
    }
    int32_t id = -1;
    if (Audio_CheckResult(QVAL_StreamCreate(path, 1, &id)) != QVAL_OK) return;
    // Records the id only once the library has created the stream. F_DestroyStream takes it out
    // again, and the set is cleared when the module is initialised, so the two built-ins must stay
    // in step.
    Audio_Record().checkedStreams.insert(id);
    result = soundRef(id);
}
void F_DestroyStream(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t id = Arg_GetInt32(args, 0);
    result = RValue_Number(-1);
    // A failed free returns -1 and leaves the id in checkedStreams, because the library may still
    // hold the stream.
    if (!AUDIO_CALL("Audio_StreamFree", QVAL_StreamFree(id))) return;
    Audio_Record().checkedStreams.erase(id);
    result = RValue_Number(1);
}

// ---- sync groups ----

void F_CreateSyncGroup(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // The loop argument is read as a number and not as a bool: only values above 0 loop, so -1
    // creates a group that does not loop.
    const int32_t loop = Arg_GetInt32(args, 0);
    int32_t index = -1;
    result = RValue_Int32(AUDIO_CALL("Audio_SyncGroupCreate", QVAL_SyncGroupCreate(loop > 0 ? 1 : 0, &index)) ? index : -1);
}
void F_DestroySyncGroup(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t g = Arg_GetInt32(args, 0);
    if (Audio_Guard("Audio_SyncGroupFree")) Audio_CheckResult(QVAL_SyncGroupFree(g));
}
void F_PlayInSyncGroup(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t g = Arg_GetInt32(args, 0);
    const int32_t sound = soundArg(args, 1);
    // Receives the track's place in the group; -1 marks a sound that could not be added.
    int32_t track = -1;
    result = RValue_Int32(AUDIO_CALL("Audio_SyncGroupAddSound", QVAL_SyncGroupAddSound(g, sound, &track)) ? track : -1);
}
// Play, stop, pause and resume differ only in the library function and the name shown by the
// guard, so both are template arguments. As with F_Deprecated, the names have to be arrays with
// static storage.
template <int (*Call)(int32_t), const char* Name>
void F_SyncGroupCall(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t g = Arg_GetInt32(args, 0);
    if (Audio_Guard(Name)) Audio_CheckResult(Call(g));
}
constexpr char kSyncPlay[] = "Audio_SyncGroupPlay";
constexpr char kSyncStop[] = "Audio_SyncGroupStop";
constexpr char kSyncPause[] = "Audio_SyncGroupPause";
constexpr char kSyncResume[] = "Audio_SyncGroupResume";
void F_SyncGroupGetTrackPos(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t g = Arg_GetInt32(args, 0);
    float seconds = 0;
    result = RValue_Number(
        AUDIO_CALL("Audio_SyncGroupGetPlaybackPosition", QVAL_SyncGroupGetPlaybackPosition(g, &seconds)) ? double(seconds) : 0.0);
}
// Accepts its argument and does nothing, which keeps scripts that call it running.
void F_SyncGroupDebug(RValue&, CInstance*, CInstance*, int, RValue*) {}
void F_SyncGroupIsPlaying(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t g = Arg_GetInt32(args, 0);
    uint8_t out = 0;
    result = RValue_Bool(AUDIO_CALL("Audio_SyncGroupIsPlaying", QVAL_SyncGroupIsPlaying(g, &out)) && out);
}
void F_SyncGroupIsPaused(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t g = Arg_GetInt32(args, 0);
    uint8_t out = 0;
    result = RValue_Bool(AUDIO_CALL("Audio_SyncGroupIsPaused", QVAL_SyncGroupIsPaused(g, &out)) && out);
}

// ---- buffer sounds and play queues ----

void F_CreateBufferSound(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // All six arguments are read before the first check, so a wrong kind raises ahead of any
    // message about the buffer's contents. The checks that follow run from the buffer to the
    // format, rate, range and channels, and the first that fails reports and leaves the result at
    // -1.
    const int32_t bufferId = Arg_GetInt32(args, 0), format = Arg_GetInt32(args, 1), rate = Arg_GetInt32(args, 2);
    const int32_t offset = Arg_GetInt32(args, 3), length = Arg_GetInt32(args, 4), channels = Arg_GetInt32(args, 5);
    result = soundRef(-1);
    if (!Audio_Guard("Audio_BufferSoundCreate")) return;
    // Nothing below may use the buffer before this null test; the later messages and checks all
    // read from it.
    CBuffer* buffer = Buffer_Get(bufferId);
    if (!buffer) return Audio_ReportError("audio_create_buffer_sound: invalid buffer id: %d\n", bufferId);
    if (buffer->Type() == BUFFER_KIND_GROW)
        return Audio_ReportError("audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n");
    if (buffer->Used() == 0) return Audio_ReportError("audio_create_buffer_sound: buffer with index %d is empty\n", bufferId);
    // As the message says, 1 is buffer_u8 and 4 is buffer_s16. They are turned into 1 and 2 for
    // the library below.
    if (format != 1 && format != 4)
        return Audio_ReportError("audio_create_buffer_sound: unsupported format (use buffer_u8 or buffer_s16)\n");
    // Both ends are allowed: 8000 and 48000 pass, 7999 and 48001 do not.
    if (rate < 8000 || rate > 48000)
        return Audio_ReportError(
            "audio_create_buffer_sound: unsupported sample rate (use a value between 8kHz and 48kHz)\n");
    if (offset < 0) return Audio_ReportError("audio_create_buffer_sound: offset cannot be a negative value\n");
    // In 64 bits: a sum past 2^31 must not wrap into range.
    if (int64_t(buffer->Used()) < int64_t(offset) + int64_t(length))
        return Audio_ReportError(
            "audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d\n", offset, length);
    // The cast folds two tests into one: 0, 1 and 2 pass, and a negative value becomes a huge
    // unsigned one (-1 turns into 4294967295) and is refused with the rest.
    if (uint32_t(channels) >= 3)
        return Audio_ReportError("audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d\n");
    if (length <= 0) return Audio_ReportError("audio_create_buffer_sound: length must be greater than zero\n");
    int32_t id = -1;
    // The library gets the buffer's memory and also its id; QVAL_BufferSoundFree gives that id
    // back later so that the reference can be released.
    if (Audio_CheckResult(QVAL_BufferSoundCreate(buffer->Data(), bufferId, format == 1 ? 1 : 2, rate, offset, length,
                                                 channels, &id)) != QVAL_OK)
        return;
    // The new sound holds a reference on its buffer, taken only for an id in the range of buffer
    // sounds. F_FreeBufferSound drops it; a change to one side without the other would leak the
    // buffer or release it too early.
    if (id >= QVAL_BUFFER_SOUND_BASE) Buffer_AddRef(bufferId);
    result = soundRef(id);
}
void F_FreeBufferSound(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t id = Arg_GetInt32(args, 0);
    result = RValue_Bool(false);
    int32_t bufferId = -1;
    // The library reports which buffer the sound was made from. Without one there is no reference
    // to drop, and the result stays false.
    if (!AUDIO_CALL("Audio_BufferSoundFree", QVAL_BufferSoundFree(id, &bufferId)) || bufferId == -1) return;
    // The buffer is looked up again before the release, so an id that no longer names a buffer is
    // skipped; the sound itself is gone by now, hence true in both cases.
    if (Buffer_Get(bufferId)) Buffer_Release(bufferId);
    result = RValue_Bool(true);
}
void F_CreatePlayQueue(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t format = Arg_GetInt32(args, 0), rate = Arg_GetInt32(args, 1), channels = Arg_GetInt32(args, 2);
    result = RValue_Int32(-1);
    if (!Audio_Guard("Audio_QueueCreate")) return;
    // The last argument asks for reports on the queue's buffers, which is what sets a script's
    // queue apart for the facade.
    result = RValue_Int32(Audio_QueueCreate(format, rate, channels, true));
}
void F_FreePlayQueue(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Listed with 0 arguments in the table, so args[0] is read only when it was passed. Without it
    // the queue is -1 and the library decides on the result.
    const int32_t queue = argc >= 1 ? Arg_GetInt32(args, 0) : -1;
    result = RValue_Bool(false);
    if (!AUDIO_CALL("Audio_QueueFree", QVAL_QueueFree(queue))) return;
    // Runs only after a successful free, so events that the free gives rise to are generated
    // before the script goes on.
    Audio_GenerateQueueEvents();
    result = RValue_Bool(true);
}
void F_QueueSound(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t queue = Arg_GetInt32(args, 0), buffer = Arg_GetInt32(args, 1);
    const int32_t offset = Arg_GetInt32(args, 2), length = Arg_GetInt32(args, 3);
    // -1 is the answer for a refused call; otherwise the facade's own result is returned
    // unchanged.
    result = RValue_Int32(-1);
    if (!Audio_Guard("Audio_QueueBuffer")) return;
    result = RValue_Int32(Audio_QueueBuffer(queue, buffer, offset, length));
}

// ---- recording ----

bool refuseInWallpaper(const char* name)
{
    // Returns true when the call was refused, so each caller must return at once; Error_Raise
    // alone is not relied on to leave the function.
    if (!s_wallpaper) return false;
    Error_Raise("Error :: %s invalid in a Live Wallpaper\n", name);
    return true;
}
void F_StartRecording(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // The refusal comes before the arguments are read, so in a wallpaper the message is about the
    // wallpaper even when the argument has the wrong kind.
    if (refuseInWallpaper("audio_start_recording")) return;
    const int32_t recorder = Arg_GetInt32(args, 0);
    // The handle is what audio_stop_recording expects later; -1 means that no recording was
    // started.
    int32_t handle = -1;
    result = RValue_Int32(AUDIO_CALL("Audio_InputStart", QVAL_InputStart(recorder, &handle)) ? handle : -1);
}
void F_StopRecording(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if (refuseInWallpaper("audio_stop_recording")) return;
    const int32_t handle = Arg_GetInt32(args, 0);
    // Turns success into 0 and failure into -1, so a script must not test this result as a bool.
    result = RValue_Int32(AUDIO_CALL("Audio_InputStop", QVAL_InputStop(handle)) ? 0 : -1);
}
void F_GetRecorderCount(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // In a wallpaper this answers 0 without an error, unlike the other recording built-ins. A
    // script that loops over the recorders then simply finds none and does not reach the calls
    // that raise.
    result = RValue_Int32(0);
    if (s_wallpaper) return;
    int32_t n = 0;
    if (AUDIO_CALL("Audio_InputGetCount", QVAL_InputGetCount(&n))) result = RValue_Int32(n);
}
void F_GetRecorderInfo(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if (refuseInWallpaper("audio_get_recorder_info")) return;
    const int32_t recorder = Arg_GetInt32(args, 0);
    // The "no map" result is a map reference with index -1, of the same kind as the successful
    // result.
    result = RValue_Ref(REFTAG_DS_MAP, -1);
    const char* name = nullptr;
    if (!AUDIO_CALL("Audio_InputGetInfo", QVAL_InputGetInfo(recorder, &name))) return;
    // Only the name comes from the library; index repeats the argument, and the other three are
    // fixed. Format 4, rate 16000 and channels 0 all pass the checks of audio_create_buffer_sound,
    // so a script can hand them on as they are.
    const int map = DsMap_CreateFromPairs(5, "name", 0.0, name ? name : "", "index", double(recorder), kNoText, "data_format", 4.0,
                                          kNoText, "sample_rate", 16000.0, kNoText, "channels", 0.0, kNoText);
    result = RValue_Ref(REFTAG_DS_MAP, map);
}

// Each row gives the script name, the handler and an argument count. Handlers with a fixed count
// mostly index args without testing argc, so a count must not be set below what its handler reads.
// Optional arguments beyond the count, such as the fade time of audio_sound_gain, are tested in
// the handler. The four rows with -1 lead to handlers that check argc themselves.
const BuiltinFunction kBuiltins[] = {
    {"audio_listener_position", F_ListenerPosition<false>, 3},
    {"audio_listener_velocity", F_ListenerVelocity<false>, 3},
    {"audio_listener_orientation", F_ListenerOrientation<false>, 6},
    {"audio_emitter_create", F_EmitterCreate, 0},
    {"audio_emitter_free", F_EmitterFree, 1},
    {"audio_emitter_exists", F_EmitterExists, 1},
    {"audio_emitter_get_x", F_EmitterGetPosition<0>, 1},
    {"audio_emitter_get_y", F_EmitterGetPosition<1>, 1},
    {"audio_emitter_get_z", F_EmitterGetPosition<2>, 1},
    {"audio_emitter_position", F_EmitterPosition, 4},
    {"audio_emitter_get_vx", F_EmitterGetVelocity<0>, 1},
    {"audio_emitter_get_vy", F_EmitterGetVelocity<1>, 1},
    {"audio_emitter_get_vz", F_EmitterGetVelocity<2>, 1},
    {"audio_emitter_velocity", F_EmitterVelocity, 4},
    {"audio_emitter_falloff", F_EmitterFalloff, 4},
    {"audio_emitter_get_gain", F_EmitterGetGain, 1},
    {"audio_emitter_gain", F_EmitterGain, 2},
    {"audio_emitter_get_pitch", F_EmitterGetPitch, 1},
    {"audio_emitter_pitch", F_EmitterPitch, 2},
    {"audio_emitter_get_listener_mask", F_EmitterGetListenerMask, 1},
    {"audio_emitter_set_listener_mask", F_EmitterSetListenerMask, 2},
    {"audio_emitter_get_bus", F_EmitterGetBus, 1},
    {"audio_emitter_bus", F_EmitterBus, 2},
    {"audio_system", F_System, 0},
    {"audio_play_sound", F_PlaySound, -1},
    {"audio_play_sound_on", F_PlaySoundOn, -1},
    {"audio_play_sound_at", F_PlaySoundAt, -1},
    {"audio_play_sound_ext", F_PlaySoundExt, 1},
    {"audio_falloff_set_model", F_FalloffSetModel, 1},
    {"audio_stop_sound", F_StopSound, 1},
    {"audio_pause_sound", F_PauseSound, 1},
    {"audio_resume_sound", F_ResumeSound, 1},
    {"audio_pause_all", F_PauseAll, 0},
    {"audio_resume_all", F_ResumeAll, 0},
    {"audio_is_playing", F_IsPlaying, 1},
    {"audio_is_paused", F_IsPaused, 1},
    {"audio_exists", F_Exists, 1},
    {"audio_system_is_available", F_SystemIsAvailable, 0},
    {"audio_system_is_initialised", F_SystemIsInitialised, 0},
    {"audio_sound_is_playable", F_SoundIsPlayable, 1},
    {"audio_master_gain", F_MasterGain, 1},
    {"audio_get_type", F_GetType, 1},
    {"audio_channel_num", F_ChannelNum, 1},
    {"audio_play_music", F_Deprecated<kPlayMusic>, 2},
    {"audio_stop_music", F_Deprecated<kStopMusic>, 0},
    {"audio_pause_music", F_Deprecated<kPauseMusic>, 0},
    {"audio_resume_music", F_Deprecated<kResumeMusic>, 0},
    {"audio_music_is_playing", F_MusicIsPlaying, 0},
    {"audio_music_gain", F_Deprecated<kMusicGain>, 2},
    {"audio_sound_gain", F_SoundGain, 2},
    {"audio_sound_pitch", F_SoundPitch, 2},
    {"audio_stop_all", F_StopAll, 0},
    {"audio_sound_length", F_SoundLength, 1},
    {"audio_listener_set_position", F_ListenerPosition<true>, 4},
    {"audio_listener_set_velocity", F_ListenerVelocity<true>, 4},
    {"audio_listener_set_orientation", F_ListenerOrientation<true>, 7},
    {"audio_listener_get_data", F_ListenerGetData, 1},
    {"audio_set_master_gain", F_SetMasterGain, 2},
    {"audio_get_master_gain", F_GetMasterGain, 1},
    {"audio_sound_get_gain", F_SoundGetGain, 1},
    {"audio_sound_get_pitch", F_SoundGetPitch, 1},
    {"audio_get_name", F_GetName, 1},
    {"audio_sound_get_asset", F_SoundGetAsset, 1},
    {"audio_sound_set_track_position", F_SoundSetTrackPosition, 2},
    {"audio_sound_get_track_position", F_SoundGetTrackPosition, 1},
    {"audio_sound_loop", F_SoundLoop, 2},
    {"audio_sound_get_loop", F_SoundGetLoop, 1},
    {"audio_sound_loop_start", F_SoundLoopStart, 2},
    {"audio_sound_get_loop_start", F_SoundGetLoopStart, 1},
    {"audio_sound_loop_end", F_SoundLoopEnd, 2},
    {"audio_sound_get_loop_end", F_SoundGetLoopEnd, 1},
    {"audio_group_load", F_GroupLoad, 1},
    {"audio_group_unload", F_GroupUnload, 1},
    {"audio_group_is_loaded", F_GroupIsLoaded, 1},
    {"audio_group_load_progress", F_GroupLoadProgress, 1},
    {"audio_group_name", F_GroupName, 1},
    {"audio_group_stop_all", F_GroupStopAll, 1},
    {"audio_group_set_gain", F_GroupSetGain, 2},
    {"audio_group_get_gain", F_GroupGetGain, 1},
    {"audio_group_get_assets", F_GroupGetAssets, 1},
    {"audio_sound_get_audio_group", F_SoundGetAudioGroup, 1},
    {"audio_create_buffer_sound", F_CreateBufferSound, 6},
    {"audio_free_buffer_sound", F_FreeBufferSound, 1},
    {"audio_create_play_queue", F_CreatePlayQueue, 3},
    {"audio_free_play_queue", F_FreePlayQueue, 0},
    {"audio_queue_sound", F_QueueSound, 4},
    {"audio_start_recording", F_StartRecording, 1},
    {"audio_stop_recording", F_StopRecording, 1},
    {"audio_get_recorder_count", F_GetRecorderCount, 0},
    {"audio_get_recorder_info", F_GetRecorderInfo, 1},
    {"audio_sound_get_listener_mask", F_SoundGetListenerMask, 1},
    {"audio_sound_set_listener_mask", F_SoundSetListenerMask, 2},
    {"audio_get_listener_mask", F_GetListenerMask, 0},
    {"audio_set_listener_mask", F_SetListenerMask, 1},
    {"audio_get_listener_info", F_GetListenerInfo, 0},
    {"audio_get_listener_count", F_GetListenerCount, 0},
    {"audio_create_sync_group", F_CreateSyncGroup, 1},
    {"audio_destroy_sync_group", F_DestroySyncGroup, 1},
    {"audio_play_in_sync_group", F_PlayInSyncGroup, 4},
    {"audio_start_sync_group", F_SyncGroupCall<QVAL_SyncGroupPlay, kSyncPlay>, 1},
    {"audio_pause_sync_group", F_SyncGroupCall<QVAL_SyncGroupPause, kSyncPause>, 1},
    {"audio_resume_sync_group", F_SyncGroupCall<QVAL_SyncGroupResume, kSyncResume>, 1},
    {"audio_stop_sync_group", F_SyncGroupCall<QVAL_SyncGroupStop, kSyncStop>, 1},
    {"audio_sync_group_get_track_pos", F_SyncGroupGetTrackPos, 1},
    {"audio_sync_group_debug", F_SyncGroupDebug, 1},
    {"audio_sync_group_is_playing", F_SyncGroupIsPlaying, 1},
    {"audio_sync_group_is_paused", F_SyncGroupIsPaused, 1},
    {"audio_create_stream", F_CreateStream, 1},
    {"audio_destroy_stream", F_DestroyStream, 1},
    {"audio_bus_create", F_BusCreate, 0},
    {"audio_effect_create", F_EffectCreate, -1},
    {"audio_bus_get_emitters", F_BusGetEmitters, 1},
    {"audio_bus_clear_emitters", F_BusClearEmitters, 1},
    {"audio_debug", F_Debug, 1},
    {"audio_throw_on_error", F_ThrowOnError, 1},
    {"lin_to_db", F_LinToDb, 1},
    {"db_to_lin", F_DbToLin, 1},
};
// Adding or removing a row fails to compile until this number is changed too, which catches a row
// lost by accident.
static_assert(sizeof kBuiltins / sizeof kBuiltins[0] == 117, "the audio built-ins");
} // namespace

// The table has static storage, so its rows outlive the registration.
void Sound_InitFunctions(bool wallpaperMode)
{
    // The flag is set before the table is registered, so no recording built-in can be reached
    // while it still holds an earlier value.
    s_wallpaper = wallpaperMode;
    Function_AddTable(kBuiltins);
}
