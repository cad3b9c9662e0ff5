// The guarded facade as other parts of the runtime call it: play parameters
// from a struct, the warning after the library quit, errors raised while
// audio is off once audio_throw_on_error is set, and the effect structs'
// library effects (one per bus slot, every write reaching all of them).
#include "Files/Audio/Audio.h"
#include "Files/Audio/AudioInternal.h"
#include "QVAL/src/AudioMixer.h"
#include "Files/Script/Script.h"
#include "QVAL/src/Effects.h"
#include "QVAL/src/Engine.h"
#include "Files/Debug/DebugTools.h"
#include "QVAL/src/LibraryState.h"
#include "tests/support/BuiltinInvoke.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
std::vector<std::string>& facadeLines()
{
    static std::vector<std::string> l;
    return l;
}
void keepFacadeLine(const char* line) { facadeLines().push_back(line); }
int facadeLogged(const std::string& text)
{
    int n = 0;
    for (const std::string& l : facadeLines())
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

class AudioFacade : public ::testing::Test {
protected:
    void SetUp() override
    {
        Script_SetMainThread();
        LogCapture_Set(keepFacadeLine);
        facadeLines().clear();
    }
    void TearDown() override
    {
        Audio_Module().shutdown();
        LogCapture_Set(nullptr);
    }
    void Start(bool noAudio = false)
    {
        RuntimeSettings s;
        s.noAudio = noAudio;
        Audio_Module().init(s);
        Audio_Init();
    }
};
} // namespace

TEST_F(AudioFacade, PlayParametersFromAStruct)
{
    Start();
    const int32_t emitter = Audio_EmitterCreate();
    ASSERT_GE(emitter, 0);
    ASSERT_EQ(QVAL_EmitterSetListenerMask(emitter, 6), QVAL_OK);
    CScriptObject* position = Struct_New();
    position->SetMemberReal("x", 3.5);
    position->SetMemberReal("falloff_max", 700);
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, double>> members;
        bool withPosition;
        int mode;
        double gain, offset, pitch;
        int32_t mask, emitter;
        float x, falloffMax;
    } cases[] = {
        {"nothing", {}, false, 0, 1, -1, 1, 1, -1, 0, 0},
        {"emitter beats position", {{"emitter", double(emitter)}}, true, 2, 1, -1, 1, 6, emitter, 0, 0},
        {"position", {}, true, 1, 1, -1, 1, 1, -1, 3.5f, 700},
        {"pitch 0, offset -1, gain -0.5", {{"pitch", 0}, {"offset", -1}, {"gain", -0.5}}, false, 0, 0, -1,
         2.2250738585072014e-308, 1, -1, 0, 0},
        {"offset below 0, mask last", {{"offset", -3}, {"listener_mask", 9}, {"emitter", double(emitter)}}, false, 2, 1, 0, 1, 9,
         emitter, 0, 0},
    };
    for (const Case& c : cases) {
        CScriptObject* s = Struct_New();
        for (const auto& [name, value] : c.members) s->SetMemberReal(name, value);
        if (c.withPosition) s->SetMemberObject("position", position, 0);
        const AudioPlayParams p = AudioPlayParams_FromStruct(s);
        EXPECT_EQ(p.mode, c.mode) << c.name;
        EXPECT_EQ(p.gain, c.gain) << c.name;
        EXPECT_EQ(p.offset, c.offset) << c.name;
        EXPECT_EQ(p.pitch, c.pitch) << c.name;
        EXPECT_EQ(p.listenerMask, c.mask) << c.name;
        EXPECT_EQ(p.emitter, c.emitter) << c.name;
        EXPECT_EQ(p.x, c.x) << c.name;
        EXPECT_EQ(p.falloffMax, c.falloffMax) << c.name;
    }
}

TEST_F(AudioFacade, AfterTheQuitEveryCallWarnsWithItsName)
{
    Start();
    Audio_Quit();
    EXPECT_EQ(Audio_State(), 2);
    facadeLines().clear();
    AudioPlayParams p = AudioPlayParams_Start();
    p.sound = 0;
    EXPECT_EQ(Audio_SoundPlay(p), -1);
    EXPECT_FALSE(Audio_EmitterExists(0));
    Audio_SoundStop(0);
    Audio_EmitterSetPosition(0, 1, 2, 3);
    Audio_Tick();
    for (const char* name : {"Audio_SoundPlay", "Audio_EmitterExists", "Audio_SoundStop", "Audio_EmitterSetPosition", "Audio_Tick"})
        EXPECT_EQ(facadeLogged(std::string("Warning: Prevented call into an uninitialised qval from ") + name), 1) << name;
    Audio_Quit();
    EXPECT_EQ(facadeLogged("Prevented call"), 5) << "a second quit says nothing";

    // Under "-noaudio" nothing is said; a report still warns (a game test
    // shows it raised once audio_throw_on_error is set).
    Audio_Module().shutdown();
    Start(true);
    facadeLines().clear();
    EXPECT_EQ(Audio_SoundPlay(p), -1);
    Audio_Tick();
    Audio_Quit();
    EXPECT_TRUE(facadeLines().empty());
    Audio_ReportError("audio_create_stream: could not find file '%s'\n", "x.ogg");
    EXPECT_EQ(facadeLogged("Error: audio_create_stream: could not find file 'x.ogg'"), 1);
}

namespace {
uint32_t s_overlayViews;
} // namespace

// audio_debug opens the overlay's audio view and the library's debug mode,
// and with "-noaudio" changes neither; audio_throw_on_error has no guard,
// so a report is raised once it is set, audio on or off.
TEST_F(AudioFacade, AudioDebugAndTheErrorSwitchWithAudioOnAndOff)
{
    // A raised error becomes a script exception only once the game's names
    // exist, as they do in a running game.
    VarNames_Init(0, 64);
    static DebugTools recording = *DebugTools_None();
    recording.overlaySetViews = [](uint32_t views) { s_overlayViews = views; };
    DebugTools_Select(&recording);
    Sound_InitFunctions(false);
    const struct {
        bool noAudio;
        uint32_t viewsOn;     // after audio_debug(true)
        bool debugMode;       // the library's, after audio_debug(true)
    } rows[] = {{false, 0x40000010u, true}, {true, 0xABCDu, false}};
    for (const auto& row : rows) {
        Start(row.noAudio);
        facadeLines().clear();
        s_overlayViews = 0xABCDu;
        RValue result;
        std::vector<RValue> on = {RValue_Number(1)}, off = {RValue_Number(0)};
        EXPECT_EQ(Builtin_Invoke("audio_debug", on, &result), "") << row.noAudio;
        EXPECT_EQ(s_overlayViews, row.viewsOn) << row.noAudio;
        EXPECT_EQ(LibraryState_GetDebugMode(), row.debugMode) << row.noAudio;
        QVAL_DebugSignal signal{};
        if (row.debugMode) {
            EXPECT_EQ(QVAL_EngineAcquireDebugSignal(&signal), QVAL_OK);
            EXPECT_EQ(QVAL_EngineReleaseDebugSignal(), QVAL_OK);
        }
        EXPECT_EQ(Builtin_Invoke("audio_debug", off, &result), "") << row.noAudio;
        EXPECT_EQ(s_overlayViews, row.noAudio ? 0xABCDu : 0u) << row.noAudio;
        EXPECT_FALSE(LibraryState_GetDebugMode()) << row.noAudio;
        EXPECT_TRUE(facadeLines().empty()) << row.noAudio << " " << facadeLines().front();

        EXPECT_EQ(Builtin_Invoke("audio_throw_on_error", on, &result), "") << row.noAudio;
        std::string raised;
        try {
            Audio_ReportError("audio_create_stream: could not find file '%s'\n", "x.ogg");
        } catch (const QVKVLException& e) {
            raised = e.Message() ? e.Message() : "";
        }
        EXPECT_EQ(raised, "audio_create_stream: could not find file 'x.ogg'\n") << row.noAudio;
        EXPECT_EQ(facadeLogged("could not find file"), 0) << row.noAudio;
        Audio_Module().shutdown();
    }
    Function_ClearAll();
    DebugTools_Select(DebugTools_None());
    VarNames_Free();
}

TEST_F(AudioFacade, OneEffectStructInTwoSlotsHasTwoLibraryEffects)
{
    // An LPF2 cutoff of 30000 is capped by the output rate (0.45 of it), not
    // by the parameter row: 21600 at 48000 Hz, uncapped at 96000 Hz. The
    // rest runs at the last rate.
    CScriptObject* params = Struct_New();
    params->SetMemberReal("cutoff", 30000);
    AudioEffectStruct* lpf = nullptr;
    const struct {
        const char* frequency;
        double cutoff;
    } rates[] = {{"96000", 30000}, {"48000", 21600}};
    for (const auto& r : rates) {
        if (lpf) Audio_Module().shutdown();
        setenv("SDL_AUDIO_FREQUENCY", r.frequency, 1);
        Start();
        unsetenv("SDL_AUDIO_FREQUENCY");
        int32_t rate = 0;
        ASSERT_EQ(QVAL_EngineGetSampleRate(&rate), QVAL_OK);
        ASSERT_EQ(rate, std::atoi(r.frequency));
        lpf = AudioEffect_FromObject(Audio_EffectStructCreate(kEffectLPF2, params));
        ASSERT_NE(lpf, nullptr);
        EXPECT_EQ(lpf->params[1], r.cutoff) << r.frequency;
    }
    AudioBusStruct* bus = AudioBus_FromObject(Audio_BusCreate());
    ASSERT_NE(bus, nullptr);
    AudioBus_SetEffect(bus, 0, lpf);
    AudioBus_SetEffect(bus, 1, lpf);
    ASSERT_EQ(lpf->instances.size(), 2u);
    for (int slot : {0, 1}) {
        int32_t e = -1;
        ASSERT_EQ(QVAL_BusGetEffect(bus->busHandle, slot, &e), QVAL_OK);
        EXPECT_EQ(e, lpf->instances[size_t(slot)]) << slot;
    }
    // A write afterwards reaches both.
    lpf->SetParam(1, 800);
    for (int32_t h : lpf->instances) {
        auto* e = dynamic_cast<BiquadEffect*>(AudioMixer_Get()->FindEffect(h).get());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetFrequency(), 800);
    }
    // Clearing slot 0 frees only the first.
    const int32_t first = lpf->instances[0], second = lpf->instances[1];
    AudioBus_SetEffect(bus, 0, nullptr);
    ASSERT_EQ(lpf->instances.size(), 1u);
    EXPECT_EQ(lpf->instances[0], second);
    EXPECT_EQ(AudioMixer_Get()->FindEffect(first), nullptr);
    EXPECT_NE(AudioMixer_Get()->FindEffect(second), nullptr);
    EXPECT_EQ(bus->effectSlots[0], nullptr);
    EXPECT_EQ(bus->effectSlots[1], lpf);

    // Parameter rows clamp, integer rows take the floor, values are floats.
    CScriptObject* crush = Struct_New();
    crush->SetMemberReal("factor", 33.7);
    crush->SetMemberReal("mix", -1);
    AudioEffectStruct* b = AudioEffect_FromObject(Audio_EffectStructCreate(kEffectBitcrusher, crush));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->params[2], 33);
    EXPECT_EQ(b->params[4], 0);
    b->SetParam(2, 500);
    EXPECT_EQ(b->params[2], 100);
    AudioEffectStruct* delay = AudioEffect_FromObject(Audio_EffectStructCreate(kEffectDelay, nullptr));
    ASSERT_NE(delay, nullptr);
    EXPECT_EQ(delay->params[1], 0.20000000298023224);
    EXPECT_EQ(delay->params[0], 0);
    EXPECT_EQ(Audio_EffectStructCreate(12, nullptr), nullptr);

    // The EQ without parameters: +12 dB, -24 dB and +18 dB shelves and band.
    AudioEffectStruct* eq = AudioEffect_FromObject(Audio_EffectStructCreate(kEffectEQ, nullptr));
    ASSERT_NE(eq, nullptr);
    auto gainOf = [&](int component) { return AudioEffect_FromObject(eq->components[component])->params[3]; };
    EXPECT_NEAR(gainOf(1), std::pow(10.0, 12.0 / 20), 1e-6);
    EXPECT_NEAR(gainOf(2), std::pow(10.0, -24.0 / 20), 1e-6);
    EXPECT_NEAR(gainOf(6), std::pow(10.0, 18.0 / 20), 1e-6);
    EXPECT_EQ(AudioEffect_FromObject(eq->components[0])->params[1], 10);
    EXPECT_EQ(AudioEffect_FromObject(eq->components[0])->params[2], 1);
    // With an empty parameter struct every gain is 1.
    AudioEffectStruct* flat = AudioEffect_FromObject(Audio_EffectStructCreate(kEffectEQ, Struct_New()));
    ASSERT_NE(flat, nullptr);
    for (int c = 1; c <= 6; ++c) EXPECT_NEAR(AudioEffect_FromObject(flat->components[c])->params[3], 1.0, 1e-9) << c;

    // An emitter's bus gives back the very struct; once the collector frees
    // that struct the emitter is on the main bus again.
    const int32_t em = Audio_EmitterCreate();
    Audio_EmitterSetBus(em, bus);
    EXPECT_EQ(Audio_EmitterGetBus(em), bus);
    EXPECT_EQ(Audio_BusGetEmitterIds(bus), std::vector<int32_t>{em});
    bus = nullptr;
    lpf = b = delay = eq = flat = nullptr;
    GC_CollectFull();
    EXPECT_EQ(Audio_EmitterGetBus(em), Audio_MainBus());
    EXPECT_NE(Audio_MainBus(), nullptr) << "the main bus is never collected";
}
