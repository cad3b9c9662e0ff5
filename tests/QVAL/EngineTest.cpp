// The engine through its QVAL_ calls: ids and results, assets, voices and
// stealing, end-of-playback records, loops and gains heard in the mix.
#include "tests/QVAL/EngineFixture.h"

#include <cmath>

// Drives the engine through its C calls and checks the effect in three places: the result codes,
// the engine's own records of voices, assets and emitters, and the sample values of rendered
// blocks. A typical path makes a sound, starts a voice with Play and renders frames with Block,
// after which QVAL_Tick turns what the mixer did into records that PopAll reads. Block and
// QVAL_Tick are separate steps, so a check for a sound that ran out needs both, in that order. The
// log is shared by the whole test, so it is cleared first where a check depends on what one call
// wrote.
class EngineTest : public EngineFixture {};

namespace {
// With the default start, the sample at frame i has the value i + 1, so a value heard in the mix
// tells which frame it came from. The 16-bit range limits this to 32767 frames.
std::vector<int16_t> Ramp(int n, int16_t start = 1)
{
    std::vector<int16_t> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) s[size_t(i)] = int16_t(start + i);
    return s;
}
// Left channel of a stereo block, as 16-bit sample values before the pan.
std::vector<float> Left(const std::vector<float>& block)
{
    std::vector<float> out;
    // Frames are interleaved as left, right, so a step of 2 from index 0 turns the 80 floats of a
    // 40-frame block into 40 left values.
    for (size_t i = 0; i < block.size(); i += 2) out.push_back(block[i]);
    return out;
}
} // namespace

TEST_F(EngineTest, IdsAndResults)
{
    const int32_t s = Sound16(std::vector<int16_t>(4800, 1000));
    EXPECT_EQ(EngineState().nextVoiceId, 400001u) << "the first voice id of a process";
    // The counter holds the id that the next voice will get, so it must be read before Play, which
    // takes that id and moves the counter on.
    const uint32_t first = Engine().nextVoiceId;
    EXPECT_EQ(Play(s), first);
    // Starts at 9 so that a 0 afterwards proves the call wrote its answer.
    uint8_t exists = 9;
    // Queue ids start at 200000 and stream ids at 300000, so these two fall among ids of kinds
    // that this test has not created. An unknown id is a normal question here: the call succeeds
    // and answers 0.
    for (int32_t id : {250000, 350000}) {
        EXPECT_EQ(QVAL_AudioExists(id, &exists), QVAL_OK);
        EXPECT_EQ(exists, 0) << id;
    }
    EXPECT_EQ(QVAL_AudioStop(400077), QVAL_OK) << "a voice id of nothing is ignored by stop";
    uint8_t paused = 0;
    EXPECT_EQ(QVAL_AudioIsPaused(400077, &paused), QVAL_NOT_SOUND);

    // The current voice count logs nothing and keeps the voice.
    LogLines::Get().clear();
    EXPECT_EQ(QVAL_EngineSetNumVoices(128), QVAL_OK);
    EXPECT_TRUE(LogLines::Get().empty());
    uint8_t playing = 0;
    QVAL_AudioIsPlaying(int32_t(first), &playing);
    EXPECT_EQ(playing, 1);
    // A negative limit is accepted and stored as 0, with the log line showing the stored value and
    // not the -3.
    EXPECT_EQ(QVAL_EngineSetNumVoices(-3), QVAL_OK);
    int32_t count = -1;
    QVAL_EngineGetNumVoices(&count);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(LogLines::Has("Setting audio channel count to 0\n"));
    EXPECT_EQ(Play(s), 0xFFFFFFFFu) << "no voice at a limit of 0";
    QVAL_EngineSetNumVoices(128);

    EXPECT_EQ(QVAL_EngineSetFalloffModel(3), QVAL_OK);
    EXPECT_EQ(QVAL_EngineSetFalloffModel(9), QVAL_OUT_OF_RANGE);
    EXPECT_STREQ(QVAL_GetLastError(), "Value does not map to an audio falloff model\n");
    // The refused model 9 must leave the accepted 3 in place, both in the engine's getter and in
    // the context that mixes with it.
    uint32_t model = 0;
    QVAL_EngineGetFalloffModel(&model);
    EXPECT_EQ(model, 3u);
    EXPECT_EQ(context->distanceModel, uint32_t(AL_LINEAR_DISTANCE));

    double v = 0;
    QVAL_DbToLin(-20, &v);
    // 10^(-20/20) is 0.1, compared with a tolerance. 0 dB and a gain of 1 must convert exactly, so
    // unity gain picks up no rounding error.
    EXPECT_NEAR(v, 0.1, 1e-12);
    QVAL_DbToLin(0, &v);
    EXPECT_EQ(v, 1.0);
    QVAL_LinToDb(1, &v);
    EXPECT_EQ(v, 0.0);

    QVAL_DebugSignal signal{};
    // Debug mode has not been switched on in this test, so there is no signal to hand out. The
    // null pointer gets a result of its own.
    EXPECT_EQ(QVAL_EngineAcquireDebugSignal(&signal), QVAL_INVALID_STATE);
    EXPECT_EQ(QVAL_EngineAcquireDebugSignal(nullptr), QVAL_MISSING_PARAMETER);
    int32_t rate = 0;
    EXPECT_EQ(QVAL_EngineGetSampleRate(&rate), QVAL_OK);
    EXPECT_EQ(rate, 48000);
}

// An acquired signal is pinned until it is released. Two more blocks are mixed in between, yet a
// second acquire returns the same pointer with the same content, so a reader can take its time
// while mixing goes on.
TEST_F(EngineTest, AcquiredDebugSignalStaysTheSameBufferWhileMixesGoOn)
{
    QVAL_EngineSetDebugMode(1);
    const int32_t s = Sound16(std::vector<int16_t>(48000, 8192));
    Play(s);
    Block(64);
    QVAL_DebugSignal a{}, b{};
    ASSERT_EQ(QVAL_EngineAcquireDebugSignal(&a), QVAL_OK);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.frames, 64);
    // 64 frames of 2 channels are 128 floats. They are copied because comparing the pointer with
    // itself later would not reveal an overwrite.
    const std::vector<float> held(a.samples, a.samples + 128);
    EXPECT_NE(held[0], 0.0f);
    Block(32);
    // Silence makes later mixes differ from the held one. The next block still glides down to 0,
    // and the block after the release is silent from its first sample, which is why sample 0 can
    // be compared with exactly 0.
    QVAL_AudioSetGain(s, 0.0f, 0);
    Block(64);
    ASSERT_EQ(QVAL_EngineAcquireDebugSignal(&b), QVAL_OK);
    EXPECT_EQ(b.samples, a.samples);
    EXPECT_EQ(std::vector<float>(b.samples, b.samples + 128), held);
    QVAL_EngineReleaseDebugSignal();
    Block(64);
    ASSERT_EQ(QVAL_EngineAcquireDebugSignal(&b), QVAL_OK);
    EXPECT_EQ(b.frames, 64);
    EXPECT_EQ(b.samples[0], 0.0f) << "the newest mix once released";
}

TEST_F(EngineTest, AssetsAndBufferSounds)
{
    const int32_t a = GameSound("snd", Ramp(100));
    const int32_t b = GameSound("snd", Ramp(100));
    const int32_t hidden = GameSound("hidden", Ramp(100), 104);
    int32_t found = -1;
    // Two assets may share a name; the lookup returns the one created first, while each keeps an
    // index of its own.
    EXPECT_EQ(QVAL_Find("snd", &found), QVAL_OK);
    EXPECT_EQ(found, a);
    EXPECT_NE(a, b);
    EXPECT_EQ(QVAL_Find("nothing", &found), QVAL_OUT_OF_RANGE);
    const char* name = nullptr;
    EXPECT_EQ(QVAL_AudioGetName(hidden, &name), QVAL_OK);
    EXPECT_STREQ(name, "hidden");

    // 16-bit with channels 1 is stereo: 4 bytes a frame.
    std::vector<int16_t> samples(4000, 5);
    int32_t ids[4];
    for (int32_t& id : ids) {
        ASSERT_EQ(QVAL_BufferSoundCreate(samples.data(), 3, 2, 1000, 0, 8000, 1, &id), QVAL_OK);
    }
    EXPECT_EQ(ids[0], 100000);
    EXPECT_EQ(ids[3], 100003);
    float duration = 0;
    QVAL_AudioGetDuration(ids[0], &duration);
    // 8000 bytes at 4 bytes a frame are 2000 frames, which last 2 s at a rate of 1000.
    EXPECT_FLOAT_EQ(duration, 2.0f);
    SoundAsset* bs = Audio_FindAsset(ids[0]);
    EXPECT_EQ(bs->channels, 2);
    EXPECT_EQ(Buffer_Find(context, uint32_t(bs->buffer))->format, uint32_t(AL_FORMAT_STEREO16));
    int32_t mono = -1;
    // The last number before the id is a code and not a count: 1 gave two channels above, and 2
    // gives one.
    QVAL_BufferSoundCreate(samples.data(), 3, 2, 1000, 0, 8000, 2, &mono);
    EXPECT_EQ(Audio_FindAsset(mono)->channels, 1);
    int32_t host = -1;
    // Freeing hands back the host's own number, the 3 passed at creation, so the host can tell
    // which of its memory is no longer in use. The slot is then empty, and a second free is
    // refused.
    EXPECT_EQ(QVAL_BufferSoundFree(ids[3], &host), QVAL_OK);
    EXPECT_EQ(host, 3);
    EXPECT_EQ(QVAL_BufferSoundFree(ids[3], &host), QVAL_INVALID_HANDLE);
    int32_t again = -1;
    QVAL_BufferSoundCreate(samples.data(), 3, 2, 1000, 0, 8000, 1, &again);
    // The lowest free slot is 3, so the id 100003 comes back although 100004 is already taken by
    // the mono sound. Ids of freed buffer sounds therefore do not stay unique.
    EXPECT_EQ(again, 100003);

    int32_t n = 0;
    QVAL_AudioGetNumAssets(&n);
    // Counted are a and b plus five buffer sounds, four from the loop with one of them replaced,
    // and the mono one. The asset named hidden appears in neither the count nor the list, though
    // its name could be read by index above.
    EXPECT_EQ(n, 2 + 5);
    std::vector<int32_t> list(static_cast<size_t>(n));
    QVAL_AudioList(list.data());
    EXPECT_EQ(list, (std::vector<int32_t>{a, b, 100000, 100001, 100002, 100003, 100004}));

    // New data frees the old buffer; the asset plays again after its next preparation.
    const int32_t oldBuffer = Audio_FindAsset(a)->buffer;
    ASSERT_GT(oldBuffer, 0);
    QVAL_AudioSetData(0, 0, keep[0].data(), keep[0].size());
    EXPECT_FALSE(qvalIsBuffer(uint32_t(oldBuffer)));
    EXPECT_EQ(Audio_FindAsset(a)->buffer, -1);
    // A buffer of -1 means not prepared, and such an asset gets no voice until Prepare has built a
    // new buffer from the new data.
    EXPECT_EQ(Play(a), 0xFFFFFFFFu);
    Prepare(Audio_FindAsset(a));
    EXPECT_NE(Play(a), 0xFFFFFFFFu);

    // A non-null start value shows that the call itself writes null for an asset that is not a
    // stream.
    const char* path = reinterpret_cast<const char*>(1);
    EXPECT_EQ(QVAL_AudioGetStreamPath(a, &path), QVAL_OK);
    EXPECT_EQ(path, nullptr);
    int32_t s1 = -1, s2 = -1;
    // Creating a stream gives it an id without the file having to exist.
    QVAL_StreamCreate("/nonexistent/x.ogg", 1, &s1);
    QVAL_StreamCreate("/nonexistent/x.ogg", 1, &s2);
    EXPECT_EQ(s1, 300000);
    EXPECT_EQ(s2, 300001) << "two streams of one path are two ids";
    int32_t type = -1;
    QVAL_AudioGetType(s1, &type);
    EXPECT_EQ(type, 1);
}

TEST_F(EngineTest, AnEntryLongerThanItsFileGetsNoBuffer)
{
    std::vector<uint8_t> image = WavWriter_Pcm16(1, 48000, Ramp(50));
    std::vector<uint8_t> entry(4);
    // The length written in front of the image claims 100 bytes more than follow, while
    // QVAL_AudioSetData is told the true size. The mismatch comes to light when the asset is
    // prepared, which must log an error and leave the asset without a buffer.
    const uint32_t claimed = uint32_t(image.size()) + 100;
    std::memcpy(entry.data(), &claimed, 4);
    entry.insert(entry.end(), image.begin(), image.end());
    const AudioSoundDescription d{"long", nullptr, 0, 1.0f, 0, 40, 0.1f};
    int32_t index = -1;
    QVAL_AudioAssetCreate(&d, &index);
    QVAL_AudioSetData(0, 40, entry.data(), entry.size());
    Prepare(Audio_FindAsset(index));
    EXPECT_TRUE(LogLines::Has("Error: Failed to create AL buffer from file image\n"));
    EXPECT_LE(Audio_FindAsset(index)->buffer, 0);
    // There is no group 5 here, so the data has nowhere to go.
    EXPECT_EQ(QVAL_AudioSetData(5, 0, entry.data(), entry.size()), QVAL_INVALID_HANDLE);
}

TEST_F(EngineTest, PitchProductsAreClipped)
{
    const int32_t s = Sound16(std::vector<int16_t>(48000, 100));
    const uint32_t v = Play(s);
    // Each row gives a requested pitch and the value that must reach the source. A plain voice is
    // held between 1/256 and 256, and a task-decoded one to at most 4, so 300 becomes 256 or 4
    // depending on the flag.
    struct Case {
        float pitch;
        uint8_t taskDecoded;
        float expected;
        bool note;
    } cases[] = {{0.001f, 0, 0.00390625f, false}, {300.0f, 0, 256.0f, false}, {300.0f, 1, 4.0f, true},
                 {2.0f, 0, 2.0f, false}};
    for (const Case& c : cases) {
        LogLines::Get().clear();
        // The flag is set by hand, so the lower limit can be checked on an ordinary buffer voice.
        Audio_FindVoice(v)->taskDecoded = c.taskDecoded;
        QVAL_AudioSetPitch(int32_t(v), c.pitch);
        float applied = 0;
        qvalGetSourcef(SourceOf(v), AL_PITCH, &applied);
        EXPECT_EQ(applied, c.expected) << c.pitch;
        const bool clipped = c.expected != c.pitch;
        // Clipping logs one line and the note adds another: 300 on a task-decoded voice gives two,
        // 0.001 gives one and 2.0 gives none.
        EXPECT_EQ(LogLines::Get().size(), size_t(clipped) + size_t(c.note)) << c.pitch;
        if (c.note) {
            EXPECT_TRUE(LogLines::Has("Note: Compressed sounds have a lower pitch limit than uncompressed sounds\n"));
        }
    }
    QVAL_AudioSetPitch(int32_t(v), -5.0f);
    float own = 0;
    QVAL_AudioGetPitch(int32_t(v), &own);
    // The voice's own pitch has a separate floor, the smallest normal float, so a negative request
    // is stored as a tiny positive number.
    EXPECT_EQ(own, 1.1754944e-38f);
}

TEST_F(EngineTest, LoopPointsAreClippedWithTheirWarnings)
{
    const int32_t s = GameSound("loop", std::vector<int16_t>(96000, 1));   // 2 s
    // x is the requested loop point and stored the value that must be kept after clipping. A loop
    // end of 0 stands for the end of the sound: with preEnd 0, a start of 3 is clipped to the
    // duration of 2, and with preEnd 1 a start of 1.5 is clipped to 1.
    struct Case {
        bool start;
        double preStart, preEnd, x, stored;
        const char* warning;
    } cases[] = {
        {false, 0, 0, -1, 0, "Warning: Loop end (-1.000000) was clipped to 0.000000 as it cannot be less than the loop start (0.000000)\n"},
        {false, 0, 0, 0, 0, nullptr},
        {false, 0, 0, 5, 2, "Warning: Loop end (5.000000) was clipped to 2.000000 as it cannot be greater than the duration\n"},
        {false, 1.5, 0, 1, 1.5, "Warning: Loop end (1.000000) was clipped to 1.500000 as it cannot be less than the loop start (1.500000)\n"},
        {true, 0, 0, -1, 0, "Warning: Loop start was clipped to 0.000000 as it cannot be negative (-1.000000)\n"},
        {true, 0, 0, 3, 2, "Warning: Loop start (3.000000) was clipped to 2.000000 as it cannot be greater than the loop end (2.000000)\n"},
        {true, 0, 1, 1.5, 1, "Warning: Loop start (1.500000) was clipped to 1.000000 as it cannot be greater than the loop end (1.000000)\n"},
    };
    SoundAsset* a = Audio_FindAsset(s);
    for (const Case& c : cases) {
        // Written directly to the asset, because going through the setters would clip the starting
        // values and log warnings of their own.
        a->loopStart = c.preStart;
        a->loopEnd = c.preEnd;
        LogLines::Get().clear();
        // A clipped request still succeeds; the warning in the log is the sign that the value was
        // changed.
        ASSERT_EQ(c.start ? QVAL_LoopSetStart(s, c.x) : QVAL_LoopSetEnd(s, c.x), QVAL_OK);
        double stored = -9;
        (c.start ? QVAL_LoopGetStart : QVAL_LoopGetEnd)(s, &stored);
        EXPECT_EQ(stored, c.stored) << c.x;
        if (c.warning) EXPECT_TRUE(LogLines::Has(c.warning)) << (LogLines::Get().empty() ? "" : LogLines::Get()[0].second);
        else EXPECT_TRUE(LogLines::Get().empty());
    }
    // Without a valid duration there is nothing to clip against, so the setter fails instead of
    // storing the value.
    a->duration = -1;
    EXPECT_EQ(QVAL_LoopSetEnd(s, 1), QVAL_FAILED);
    EXPECT_STREQ(QVAL_GetLastError(), "Audio asset did not have a valid duration\n");
}

TEST_F(EngineTest, APlainRequestIsListenerRelativeAtTheOrigin)
{
    const int32_t s = Sound16(std::vector<int16_t>(4800, 100));
    const uint32_t v = Play(s);
    ALsource* src = Src(v);
    // Relative to the listener and at the origin, the voice stays at the listener's own position
    // wherever the listener moves, so distance does not change its level.
    EXPECT_EQ(src->sourceRelative, 1);
    EXPECT_EQ(src->maxDistance, 100000.0f);
    EXPECT_EQ(src->position[0], 0.0f);
    EXPECT_EQ(src->distanceModel, uint32_t(AL_INVERSE_DISTANCE_CLAMPED)) << "left as the source had it";
    EXPECT_EQ(src->sourceType, uint32_t(AL_STATIC));
}

TEST_F(EngineTest, StealingFollowsPriorities)
{
    // Four voices fill the limit, on sources 0 to 3 in start order. From here on every Play has to
    // take a voice from another sound or fail.
    QVAL_EngineSetNumVoices(4);
    const int32_t s = Sound16(std::vector<int16_t>(48000, 100));
    std::vector<uint32_t> voices;
    for (int i = 0; i < 4; ++i) voices.push_back(Play(s, 5));
    EXPECT_EQ(Play(s, 5), 0xFFFFFFFFu) << "no voice strictly below 5";
    // Priority 6 beats four voices of priority 5, and the tie among them goes to the lowest
    // source. The old id stops resolving at once, so a holder of voices[0] finds nothing and does
    // not reach the new voice.
    const uint32_t stolen = Play(s, 6);
    ASSERT_NE(stolen, 0xFFFFFFFFu);
    EXPECT_EQ(Audio_FindVoice(stolen)->sourceIndex, 0) << "the first of the lowest";
    EXPECT_EQ(Audio_FindVoice(voices[0]), nullptr);
    Block(16);
    // A fading voice goes first, whatever the request's priority.
    QVAL_AudioStop(int32_t(voices[2]));
    AudioNoise* fading = nullptr;
    for (AudioNoise* n : Engine().voices)
        if (n->stopping) fading = n;
    ASSERT_NE(fading, nullptr);
    EXPECT_EQ(fading->sourceIndex, 2);
    // Priority -100 is below that of every other voice, so this request can succeed only by taking
    // the fading one on source 2.
    const uint32_t onFading = Play(s, -100);
    ASSERT_NE(onFading, 0xFFFFFFFFu);
    EXPECT_EQ(Audio_FindVoice(onFading)->sourceIndex, 2);
    // A task-decoded voice is never taken for a plain sound.
    for (AudioNoise* n : Engine().voices) n->taskDecoded = 1;
    EXPECT_EQ(Play(s, 1000), 0xFFFFFFFFu);
    // With one voice plain again, the request that was just refused succeeds and must land on that
    // voice's source.
    Engine().voices[1]->taskDecoded = 0;
    const uint32_t plain = Play(s, 1000);
    ASSERT_NE(plain, 0xFFFFFFFFu);
    EXPECT_EQ(Audio_FindVoice(plain)->sourceIndex, 1);
}

TEST_F(EngineTest, PlayingPausedAndPositions)
{
    const int32_t s = Sound16(std::vector<int16_t>(48000, 100));
    const uint32_t v = Play(s);
    Block(16);
    uint8_t flag = 0;
    QVAL_AudioPause(int32_t(v));
    QVAL_AudioIsPlaying(int32_t(v), &flag);
    EXPECT_EQ(flag, 1) << "a paused voice counts as playing";
    // Asked with the asset's id, the call answers from the asset's voices, so pausing the one
    // voice shows up here.
    QVAL_AudioIsPaused(s, &flag);
    EXPECT_EQ(flag, 1);
    QVAL_AudioResume(int32_t(v));
    Block(16);
    QVAL_AudioStop(int32_t(v));
    QVAL_AudioIsPlaying(s, &flag);
    EXPECT_EQ(flag, 0) << "fading";
    QVAL_AudioStop(int32_t(v));
    EXPECT_EQ(Engine().voices[0]->stopping, 1) << "a second stop of a fading voice does nothing";
    // Unlike QVAL_AudioStop, this ends the voice without waiting for its fade: both the fading
    // mark and the active mark are gone before another block is mixed.
    QVAL_AudioStopAll(1);
    EXPECT_EQ(Engine().voices[0]->stopping, 0);
    EXPECT_EQ(Engine().voices[0]->active, 0);

    // 48000 frames at 48 kHz last 1 s, and a position must lie strictly below the duration.
    EXPECT_EQ(QVAL_AudioSetPlaybackPosition(s, 1.0f), QVAL_OUT_OF_RANGE) << "at the duration";
    EXPECT_STREQ(QVAL_GetLastError(), "Audio playback position cannot be greater than its duration\n");
    EXPECT_EQ(QVAL_AudioSetPlaybackPosition(s, 0.5f), QVAL_OK);
    float pos = 0;
    QVAL_AudioGetPlaybackPosition(s, &pos);
    EXPECT_EQ(pos, 0.5f);
    const uint32_t w = Play(s);
    // 0.5 s at 48 kHz is frame 24000. The 480 frames mixed next bring the voice to 24480, or 0.51
    // s.
    EXPECT_EQ(Src(w)->sampleOffset, 24000u) << "new voices start at the asset's position";
    Block(480);
    QVAL_AudioGetPlaybackPosition(int32_t(w), &pos);
    EXPECT_NEAR(pos, 0.51f, 1e-4);

    // Filled with 7s to show that popping from an empty list leaves the caller's voice id alone.
    QVAL_EndOfPlaybackRecord r{7, 7, 7};
    QVAL_AudioStopAll(1);
    Block(16);
    QVAL_Tick();
    PopAll();
    EXPECT_EQ(QVAL_PopEndOfPlaybackEvent(&r), QVAL_NOTHING);
    EXPECT_EQ(r.voiceId, 7);
}

TEST_F(EngineTest, EndOfPlaybackRecords)
{
    const int32_t shortSound = Sound16(std::vector<int16_t>(100, 100));
    const int32_t longSound = Sound16(std::vector<int16_t>(48000, 100));
    // Ran out: was stopped 0, at the first tick after the mixer stopped it.
    const uint32_t a = Play(shortSound);
    // A tick before any mixing finds nothing finished. The 128 frames that follow outlast the 100
    // of the sound, and the tick after them makes the record.
    QVAL_Tick();
    EXPECT_TRUE(PopAll().empty());
    Block(128);
    QVAL_Tick();
    auto records = PopAll();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].voiceId, int32_t(a));
    EXPECT_EQ(records[0].assetId, shortSound);
    EXPECT_EQ(records[0].wasStopped, 0);
    // Stopped: 1, once, though the mixer reports the stop later too.
    const uint32_t b = Play(longSound);
    Block(16);
    QVAL_AudioStop(int32_t(b));
    // 20 blocks of 480 frames are 200 ms, which lets the fade run out. The further block and tick
    // give a duplicate record the chance to appear.
    for (int i = 0; i < 20; ++i) Block(480);
    QVAL_Tick();
    Block(16);
    QVAL_Tick();
    records = PopAll();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].voiceId, int32_t(b));
    EXPECT_EQ(records[0].wasStopped, 1);
    // Two sounds one after the other on one source: start order.
    const uint32_t c = Play(shortSound);
    Block(128);
    QVAL_Tick();
    const uint32_t d = Play(shortSound);
    // The first sound has ended, so its source is used again. Two records from the same source
    // must stay apart and keep their order.
    EXPECT_EQ(Audio_FindVoice(d)->sourceIndex, 0);
    Block(128);
    QVAL_Tick();
    records = PopAll();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].voiceId, int32_t(c));
    EXPECT_EQ(records[1].voiceId, int32_t(d));
    // A flush marks all stopped, in ascending source order.
    std::vector<uint32_t> started;
    for (int i = 0; i < 3; ++i) started.push_back(Play(longSound));
    // Changing the limit from 128 ends the running voices even though three would fit into 64, so
    // code that changes it must expect sounds to be cut.
    QVAL_EngineSetNumVoices(64);
    QVAL_Tick();
    records = PopAll();
    ASSERT_EQ(records.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].voiceId, int32_t(started[i]));
        EXPECT_EQ(records[i].wasStopped, 1);
    }
}

TEST_F(EngineTest, LoopPointsWrapInTheMix)
{
    // 0.5 ms of 48 kHz: loop over frames 10..20 of a ramp 1, 2, 3, ...
    const int32_t s = GameSound("wrap", Ramp(48));
    QVAL_LoopSetStart(s, 10.0 / 48000.0);
    // The end frame is not played: frames 10 to 19 repeat, and they hold the values 11 to 20.
    QVAL_LoopSetEnd(s, 20.0 / 48000.0);
    Play(s, 0, 1);
    const std::vector<float> left = Left(Block(40));
    const float unit = left[0];   // sample value 1 after the pan
    ASSERT_GT(unit, 0.0f);
    std::vector<int> heard;
    // Dividing by the level of sample value 1 cancels volume and pan, and rounding removes the
    // float error, which leaves the original sample values.
    for (float x : left) heard.push_back(int(std::lround(x / unit)));
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(i + 1);
    // After the values 1 to 20, the remaining 20 frames are two passes of the loop: i = 0 gives
    // 11, i = 9 gives 20 and i = 10 gives 11 again.
    for (int i = 0; i < 20; ++i) expected.push_back(11 + i % 10);
    EXPECT_EQ(heard, expected);
}

TEST_F(EngineTest, GainsReachTheMixAtTheNextBlockAndRampsByTheClock)
{
    const int32_t s = Sound16(std::vector<int16_t>(48000, 16384));
    const uint32_t v = Play(s);
    // The sound is constant, so any change of level in later blocks comes from a gain and not from
    // the samples.
    const float full = Left(Block(8))[7];
    QVAL_AudioSetGain(int32_t(v), 0.25f, 0);
    const std::vector<float> gliding = Left(Block(64));
    EXPECT_LT(gliding[63], full) << "the block glides towards the new gain";
    EXPECT_FLOAT_EQ(Left(Block(64))[0], full * 0.25f) << "and the next block holds it";
    QVAL_AudioSetGain(s, 2.0f, 0);
    // This block takes up the glide to the new gain, so the next one can be measured from its
    // first frame: 2.0 * 0.25 = 0.5.
    Block(64);
    EXPECT_FLOAT_EQ(Left(Block(64))[0], full * 0.5f) << "asset gain times voice gain";

    // A ramp of the voice by the clock: a quarter of the way at a quarter of the time.
    GainRamp r;
    GainRamp_Init(&r, 1.0f);
    // Times are passed in explicitly from here on, so the results do not depend on how fast the
    // test runs.
    const int64_t t0 = 1000000000;
    GainRamp_SetAt(&r, 0.0f, 1000, t0);
    EXPECT_EQ(GainRamp_ActiveNodes(&r), 1);
    EXPECT_TRUE(GainRamp_UpdateAt(&r, t0));
    EXPECT_EQ(GainRamp_Get(&r), 1.0f) << "start at the start time";
    EXPECT_TRUE(GainRamp_UpdateAt(&r, t0 + 250000000));
    EXPECT_FLOAT_EQ(GainRamp_Get(&r), 0.75f);
    // A second setting 200 ms later starts from the gain reached; one node.
    GainRamp_SetAt(&r, 1.0f, 1000, t0 + 450000000);
    EXPECT_EQ(GainRamp_ActiveNodes(&r), 1);
    // The new ramp starts from the value of the last update, 0.75 at 250 ms. Setting a ramp does
    // not advance the old one, which would have stood at 0.55 after 450 ms.
    EXPECT_FLOAT_EQ(r.start, 0.75f);
    // False says the ramp is over: it was set at 450 ms and runs for 1000 ms.
    EXPECT_FALSE(GainRamp_UpdateAt(&r, t0 + 1450000000));
    EXPECT_EQ(GainRamp_Get(&r), 1.0f) << "exactly the target at the end";
    GainRamp_SetAt(&r, 0.0f, 1000, t0);
    GainRamp_SetAt(&r, 0.5f, 0, t0 + 1);
    EXPECT_EQ(GainRamp_Get(&r), 0.5f) << "0 ms cancels a running ramp";
    EXPECT_EQ(GainRamp_ActiveNodes(&r), 0);
}

TEST_F(EngineTest, EmittersAndTheListener)
{
    int32_t e0 = -1, e1 = -1, e2 = -1;
    QVAL_EmitterCreate(&e0);
    QVAL_EmitterCreate(&e1);
    // Gain, falloff and a running ramp are changed before the free, so that the checks on the
    // reused slot below can tell a full reset from leftovers.
    QVAL_EmitterSetGain(e0, 0.5, 0);
    QVAL_EmitterSetFalloff(e0, 1, 2, 3);
    QVAL_EmitterSetGain(e0, 0.2, 1000);
    EXPECT_EQ(GainRamp_ActiveNodes(&Engine().emitters[0]->gain), 1);
    EXPECT_EQ(QVAL_EmitterFree(e0), QVAL_OK);
    EXPECT_EQ(QVAL_EmitterFree(e0), QVAL_INVALID_HANDLE);
    QVAL_EmitterCreate(&e2);
    EXPECT_EQ(e2, 0) << "the freed slot comes back";
    AudioEmitter* em = Engine().emitters[0];
    EXPECT_EQ(GainRamp_Get(&em->gain), 1.0f);
    EXPECT_EQ(GainRamp_ActiveNodes(&em->gain), 0);
    EXPECT_EQ(em->falloffReference, 100.0f);
    EXPECT_EQ(em->falloffMax, 100000.0f);
    EXPECT_EQ(em->falloffFactor, 1.0f);
    int32_t bus = -1;
    QVAL_EmitterGetBus(e2, &bus);
    const int32_t mainBus = AudioMixer_Get()->GetMainBus()->GetId();
    EXPECT_EQ(bus, mainBus);
    // Both arguments are below their range: the gain is raised to 0, and the negative time acts at
    // once, as the getter shows.
    QVAL_EmitterSetGain(e2, -1, -5);
    float g = 9;
    QVAL_EmitterGetGain(e2, &g);
    EXPECT_EQ(g, 0.0f);
    QVAL_EmitterSetGain(e2, 1, 0);

    // On a bus and back: the voices' sources follow.
    const int32_t s = Sound16(std::vector<int16_t>(48000, 100));
    const uint32_t v = Play(s, 0, 0, 2, e1);
    ASSERT_NE(v, 0xFFFFFFFFu);
    int32_t busId = -1;
    QVAL_BusCreate(&busId);
    EXPECT_EQ(QVAL_EmitterSetBus(e1, busId), QVAL_OK);
    // The playing voice follows its emitter to the new bus without a tick, and returns to the main
    // bus when that bus is destroyed, so no source is left on a bus that is gone.
    EXPECT_EQ(Src(v)->bus, AudioMixer_Get()->FindBus(busId));
    int32_t onBus = 0;
    QVAL_BusGetNumEmitters(busId, &onBus);
    EXPECT_EQ(onBus, 1);
    QVAL_BusDestroy(busId);
    EXPECT_EQ(Src(v)->bus, AudioMixer_Get()->GetMainBus());
    EXPECT_EQ(Play(s, 0, 0, 2, 7), 0xFFFFFFFFu);
    EXPECT_TRUE(LogLines::Has("Error: No emitter found for index 7\n"));
    EXPECT_EQ(QVAL_BusDestroy(0), QVAL_INVALID_STATE);
    // 8 is no effect slot, while 3 is one that holds no effect; the two cases get different
    // results.
    EXPECT_EQ(QVAL_BusClearEffect(mainBus, 8), QVAL_OUT_OF_RANGE);
    EXPECT_EQ(QVAL_BusClearEffect(mainBus, 3), QVAL_INVALID_STATE);

    // Listener: position at the next tick, gain at once.
    QVAL_ListenerSetPosition(0, 5, 6, 7);
    EXPECT_EQ(context->listenerPosition[0], 0.0f);
    QVAL_ListenerSetGain(0, 0.5f);
    EXPECT_EQ(context->listenerGain, 0.5f);
    QVAL_Tick();
    EXPECT_EQ(context->listenerPosition[0], 5.0f);
    EXPECT_EQ(context->listenerPosition[2], 7.0f);
    float data[12];
    EXPECT_EQ(QVAL_ListenerGetData(1, data), QVAL_INVALID_HANDLE);
    QVAL_ListenerGetData(0, data);
    EXPECT_EQ(data[8], 1.0f) << "at (0, 0, 1) from start-up";
    int32_t last = 0, size = 0, active = 0;
    QVAL_EngineGetNumEmitters(&last, &size, &active);
    // The highest index in use is 1, in a table of 2 slots, both active: e1 in slot 1 and e2 in
    // the reused slot 0.
    EXPECT_EQ(last, 1);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(active, 2);
}

TEST_F(EngineTest, AnEmitterOnTheRightWithTheLinearModelIsHeardOnTheRightOnly)
{
    QVAL_EngineSetFalloffModel(3);
    int32_t e = -1;
    QVAL_EmitterCreate(&e);
    QVAL_EmitterSetPosition(e, 100, 0, 0);
    // The emitter stands exactly at the reference distance of 100, where the linear model gives
    // full gain: 1 - 1 * (100 - 100) / 900 = 1. What differs between the two sides is then the pan
    // alone, and 16384 is half of full scale, so the right side can exceed 0.4.
    QVAL_EmitterSetFalloff(e, 100, 1000, 1);
    const int32_t s = Sound16(std::vector<int16_t>(48000, 16384));
    const uint32_t v = Play(s, 0, 0, 2, e);
    ASSERT_NE(v, 0xFFFFFFFFu);
    QVAL_Tick();
    const std::vector<float> out = Block(256);
    // Reads the last frame of the block, so a glide at the start of the voice does not disturb the
    // result.
    EXPECT_NEAR(out[2 * 255], 0.0f, 1e-6) << "left";
    EXPECT_GT(out[2 * 255 + 1], 0.4f) << "right";
}

TEST_F(EngineTest, SyncGroupTracksStartOnTheSameFrame)
{
    std::vector<int16_t> impulse(480, 0);
    // With a single non-zero frame, a track that started even one frame late would show as a
    // second peak and not as a doubled first one.
    impulse[0] = 8192;
    const int32_t a = Sound16(impulse);
    const int32_t b = Sound16(impulse);
    int32_t g = -1, track = -1;
    ASSERT_EQ(QVAL_SyncGroupCreate(0, &g), QVAL_OK);
    EXPECT_EQ(g, 0);
    // Playing an empty group is checked by its log line, and the group must not count as playing
    // afterwards.
    QVAL_SyncGroupPlay(g);
    EXPECT_TRUE(LogLines::Has("Error: Cannot play a sync group that contains no tracks\n"));
    uint8_t playing = 1;
    QVAL_SyncGroupIsPlaying(g, &playing);
    EXPECT_EQ(playing, 0);
    QVAL_SyncGroupAddSound(g, a, &track);
    EXPECT_EQ(track, 0);
    QVAL_SyncGroupAddSound(g, b, &track);
    EXPECT_EQ(track, 1);
    // A lone sound of the same impulse, for the level of one track.
    ASSERT_EQ(QVAL_SyncGroupPlay(g), QVAL_OK);
    QVAL_SyncGroupIsPlaying(g, &playing);
    EXPECT_EQ(playing, 1);
    LogLines::Get().clear();
    QVAL_SyncGroupResume(g);
    EXPECT_TRUE(LogLines::Has("Error: Cannot resume a sync group that isn't paused\n"));
    QVAL_SyncGroupAddSound(g, a, &track);
    EXPECT_TRUE(LogLines::Has("Error: Cannot add assets to a sync group that isn't stopped\n"));
    const std::vector<float> left = Left(Block(16));
    // The first pause is valid and the second one must be refused, since the group is then no
    // longer playing.
    QVAL_SyncGroupPause(g);
    QVAL_SyncGroupPause(g);
    EXPECT_TRUE(LogLines::Has("Error: Cannot pause a sync group that isn't playing\n"));
    QVAL_SyncGroupStop(g);
    // Clears away the group's voices so that the next block holds the lone sound and nothing else.
    QVAL_AudioStopAll(1);
    Play(a);
    const std::vector<float> lone = Left(Block(16));
    ASSERT_GT(lone[0], 0.0f);
    EXPECT_FLOAT_EQ(left[0], 2 * lone[0]) << "both impulses in frame 0";
    for (int i = 1; i < 16; ++i) EXPECT_EQ(left[size_t(i)], 0.0f);
    EXPECT_EQ(QVAL_SyncGroupFree(g), QVAL_OK);
    EXPECT_EQ(QVAL_SyncGroupFree(g), QVAL_INVALID_HANDLE);
    int32_t again = -1;
    QVAL_SyncGroupCreate(1, &again);
    EXPECT_EQ(again, 0);
}
