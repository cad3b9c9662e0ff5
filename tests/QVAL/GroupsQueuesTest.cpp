// Audio groups with their loader thread, play queues and their events, and
// the library state's edges.
#include "tests/QVAL/EngineFixture.h"

#include <chrono>
#include <thread>

// Checks work that is spread over several calls: group data loaded on another thread, queued
// blocks played in turn, and library state that can go away. Loading and unloading finish in
// QVAL_Tick, so the tests alternate between waiting or mixing and ticking before they look at
// states and events. Entry builds the data that a group's asset is made from, and GroupState reads
// the state that the steps of a load move through. Blocks handed to the library are returned
// through events or pop calls, which tell the host when its memory is free again.
class GroupsQueuesTest : public EngineFixture {
protected:
    // A group-table entry: a u32 length and a WAV image.
    std::vector<uint8_t> Entry(const std::vector<int16_t>& samples)
    {
        std::vector<uint8_t> image = WavWriter_Pcm16(1, 48000, samples);
        std::vector<uint8_t> entry(4);
        const uint32_t n = uint32_t(image.size());
        std::memcpy(entry.data(), &n, 4);
        entry.insert(entry.end(), image.begin(), image.end());
        return entry;
    }
    int32_t GroupState(int32_t g)
    {
        // Stays -1 if the call writes nothing. The test below meets 0 for not loaded, 1 for
        // loading, 2 for loaded and 3 for unloading.
        int32_t s = -1;
        QVAL_GroupGetState(g, &s);
        return s;
    }
};

TEST_F(GroupsQueuesTest, GroupsLoadOnTheirThreadAndUnloadOnceSilent)
{
    int32_t g0 = -1, g1 = -1, empty = -1;
    ASSERT_EQ(QVAL_GroupCreate("default", "", &g0), QVAL_OK);
    ASSERT_EQ(QVAL_GroupCreate("music", "audiogroup1.dat", &g1), QVAL_OK);
    ASSERT_EQ(QVAL_GroupCreate("empty", "audiogroup2.dat", &empty), QVAL_OK);
    EXPECT_EQ(g0, 0);
    EXPECT_EQ(g1, 1);
    const char* path = nullptr;
    QVAL_GroupGetPath(g1, &path);
    EXPECT_STREQ(path, "audiogroup1.dat");

    const std::vector<uint8_t> entry = Entry(std::vector<int16_t>(4800, 1000));
    // The fifth and sixth values are the group and the entry number, and QVAL_AudioSetData must be
    // given the same pair for the data to reach this asset.
    const AudioSoundDescription d{"song", nullptr, 0, 1.0f, g1, 0, 0.1f};
    int32_t song = -1;
    QVAL_AudioAssetCreate(&d, &song);
    QVAL_AudioSetData(g1, 0, entry.data(), entry.size());
    int32_t n = 0;
    QVAL_GroupGetNumAssets(g1, &n);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(Play(song), 0xFFFFFFFFu) << "not loaded";
    EXPECT_TRUE(LogLines::Has("Error: Audio group for song (1) is not loaded\n"));

    // Refused loads: empty, then loading; progress 0 until the tick sees it loaded.
    EXPECT_EQ(QVAL_GroupLoad(empty, entry.data()), QVAL_INVALID_STATE);
    EXPECT_STREQ(QVAL_GetLastError(), "Failed to load audio group\n");
    // The address of this block matters below: the same pointer must come back once the group has
    // been unloaded.
    const uint8_t block[4] = {1, 2, 3, 4};
    ASSERT_EQ(QVAL_GroupLoad(g1, block), QVAL_OK);
    EXPECT_EQ(GroupState(g1), 1);
    double progress = -1;
    QVAL_GroupGetLoadProgress(g1, &progress);
    EXPECT_EQ(progress, 0.0);
    EXPECT_EQ(QVAL_GroupLoad(g1, block), QVAL_INVALID_STATE) << "loading";
    EXPECT_EQ(QVAL_GroupUnload(g1), QVAL_INVALID_STATE) << "still loading";
    // The loader needs real time and the state changes in the tick, so both are repeated, for at
    // most 500 * 2 ms = 1 s of sleep. The limit keeps a stuck loader from hanging the test.
    for (int i = 0; i < 500 && GroupState(g1) != 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        QVAL_Tick();
    }
    ASSERT_EQ(GroupState(g1), 2);
    QVAL_GroupGetLoadProgress(g1, &progress);
    EXPECT_EQ(progress, 100.0);
    int32_t loaded = -1;
    ASSERT_EQ(QVAL_GroupPopLoadedEvent(&loaded), QVAL_OK);
    EXPECT_EQ(loaded, g1);
    EXPECT_EQ(QVAL_GroupPopLoadedEvent(&loaded), QVAL_NOTHING);
    EXPECT_EQ(QVAL_GroupLoad(g1, block), QVAL_INVALID_STATE) << "loaded";
    EXPECT_GT(Audio_FindAsset(song)->buffer, 0) << "prepared by the loader";

    // An asset added to a loaded group is prepared at once.
    const std::vector<uint8_t> late = Entry(std::vector<int16_t>(100, 5));
    // This asset lives on the stack, so its buffer is freed and its pointer is taken out of the
    // group by hand below. Otherwise the group would keep a pointer to an object that ends with
    // the test.
    SoundAsset extra;
    extra.data = late.data();
    extra.dataAvailable = late.size();
    extra.groupId = g1;
    Engine().groups.Find(g1)->AddAsset(&extra);
    EXPECT_GT(extra.buffer, 0);
    FreeALBuffer(&extra);
    Engine().groups.Find(g1)->assets.pop_back();

    // Group 0 always reads 100 and never unloads.
    QVAL_GroupGetLoadProgress(g0, &progress);
    EXPECT_EQ(progress, 100.0);
    EXPECT_EQ(QVAL_GroupUnload(g0), QVAL_INVALID_STATE);

    // An unload waits for the fading voice.
    const uint32_t v = Play(song);
    ASSERT_NE(v, 0xFFFFFFFFu);
    Block(64);
    // Unloading is accepted while a voice plays; it stops the voice and moves the group to state 3
    // until the voice is silent. The data must not be handed back before that.
    ASSERT_EQ(QVAL_GroupUnload(g1), QVAL_OK);
    EXPECT_EQ(GroupState(g1), 3);
    EXPECT_EQ(QVAL_GroupLoad(g1, block), QVAL_INVALID_STATE) << "unloading";
    QVAL_Tick();
    EXPECT_EQ(GroupState(g1), 3) << "a voice still fades";
    const void* freed = nullptr;
    EXPECT_EQ(QVAL_GroupPopFreedData(&freed), QVAL_NOTHING);
    // 4800 frames are 100 ms, the full length of the song, so the voice is certain to be over at
    // the next tick.
    Block(4800);
    QVAL_Tick();
    EXPECT_EQ(GroupState(g1), 0);
    ASSERT_EQ(QVAL_GroupPopFreedData(&freed), QVAL_OK);
    EXPECT_EQ(freed, block);
    EXPECT_EQ(QVAL_GroupPopFreedData(&freed), QVAL_NOTHING) << "exactly once";
    EXPECT_EQ(Audio_FindAsset(song)->buffer, -1);

    // The group's gain multiplies into its voices.
    QVAL_GroupSetGain(g1, -2.0f, 0);
    float gain = 9;
    QVAL_GroupGetGain(g1, &gain);
    // A negative gain is raised to 0, and the setting works on a group that is no longer loaded.
    EXPECT_EQ(gain, 0.0f);
    EXPECT_EQ(QVAL_GroupGetGain(9, &gain), QVAL_INVALID_HANDLE);
}

TEST_F(GroupsQueuesTest, PlayQueuesReportTheirBlocks)
{
    std::vector<int16_t> a(100, 1000), b(200, -1000), c(50, 7);
    int32_t q = -1, quiet = -1;
    // The last number says whether the queue reports its blocks: 1 for q, 0 for quiet.
    ASSERT_EQ(QVAL_QueueCreate(2, 48000, 0, 1, &q), QVAL_OK);
    EXPECT_EQ(q, 200000);
    ASSERT_EQ(QVAL_QueueCreate(2, 48000, 0, 0, &quiet), QVAL_OK);
    int32_t count = -1;
    QVAL_QueueGetNumBuffers(q, &count);
    EXPECT_EQ(count, 0) << "no voice yet";
    uint32_t voice = 0;
    // 11 is the host's own number for the block and comes back in the event. 200 bytes of 16-bit
    // mono are 100 frames.
    ASSERT_EQ(QVAL_QueueBuffer(q, a.data(), 11, 0, 200, &voice), QVAL_OK);
    ASSERT_EQ(QVAL_QueueBuffer(q, b.data(), 12, 0, 400, &voice), QVAL_OK);
    QVAL_QueueGetNumBuffers(q, &count);
    EXPECT_EQ(count, 2);
    const uint32_t playing = Play(q);
    // Queueing the first block already made a voice and gave out its id. Play starts that voice
    // under the next id, so the id returned by queueing is not the one to use afterwards.
    EXPECT_EQ(playing, voice + 1) << "the queue's voice, started with a new id";
    EXPECT_EQ(Play(q), 0xFFFFFFFFu);
    EXPECT_TRUE(LogLines::Has("Error: Can only play one instance of each audio queue\n"));
    // A queue has neither a playback position nor loop points, so its id is refused by both calls.
    EXPECT_EQ(QVAL_AudioSetPlaybackPosition(q, 0.0f), QVAL_INVALID_HANDLE);
    EXPECT_EQ(QVAL_LoopSetStart(q, 0.0), QVAL_INVALID_HANDLE);
    const std::vector<float> out = Block(400);
    // Block a holds positive samples for frames 0 to 99 and block b negative ones from frame 100,
    // so the change of sign marks the seam, with no gap between them.
    EXPECT_GT(out[2 * 99], 0.0f);
    EXPECT_LT(out[2 * 100], 0.0f) << "the second block follows the first";
    QVAL_Tick();
    int32_t events = 0;
    QVAL_QueueGetNumEvents(&events);
    ASSERT_EQ(events, 2);
    QVAL_QueueEvent got[2];
    // The caller sizes the array from the count beforehand. Reading the events also empties the
    // list, as the next count of 0 shows.
    QVAL_QueueGetEvents(got);
    EXPECT_EQ(got[0].queueId, q);
    EXPECT_EQ(got[0].hostBufferId, 11);
    EXPECT_EQ(got[1].hostBufferId, 12);
    EXPECT_EQ(got[0].shutdown, 0);
    QVAL_QueueGetNumEvents(&events);
    EXPECT_EQ(events, 0);
    EXPECT_EQ(QVAL_QueueGetEvents(nullptr), QVAL_MISSING_PARAMETER);
    // The slots stay in the table and hold null, ready for later blocks.
    for (SoundAsset* s : Engine().bufferSounds) EXPECT_EQ(s, nullptr) << "both buffer sounds freed";

    // Freeing with three queued: three events, shutdown 1.
    for (int i = 0; i < 3; ++i) QVAL_QueueBuffer(q, c.data(), 20 + i, 0, 100, &voice);
    // These blocks were never played. Freeing the queue reports them straight away, in queue order
    // and without a tick, so the host gets each block back.
    ASSERT_EQ(QVAL_QueueFree(q), QVAL_OK);
    QVAL_QueueGetNumEvents(&events);
    ASSERT_EQ(events, 3);
    QVAL_QueueEvent three[3];
    QVAL_QueueGetEvents(three);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(three[i].hostBufferId, 20 + i);
        EXPECT_EQ(three[i].shutdown, 1);
    }
    for (AudioNoise* n : Engine().voices) EXPECT_FALSE(n->assetId == q && n->active);
    EXPECT_EQ(QVAL_QueueFree(q), QVAL_INVALID_HANDLE);

    // A queue that reports nothing frees its blocks silently.
    QVAL_QueueBuffer(quiet, c.data(), 30, 0, 100, &voice);
    Play(quiet);
    Block(100);
    QVAL_Tick();
    QVAL_QueueGetNumEvents(&events);
    EXPECT_EQ(events, 0);
    for (SoundAsset* s : Engine().bufferSounds) EXPECT_EQ(s, nullptr);
    // An empty queue does not start.
    int32_t idle = -1;
    QVAL_QueueCreate(2, 48000, 0, 1, &idle);
    // Without blocks there is nothing to start, so Play returns its failure value and logs the
    // reason.
    EXPECT_EQ(Play(idle), 0xFFFFFFFFu);
    EXPECT_TRUE(LogLines::Has("Error: Audio queue has no queued buffers\n"));
}

TEST_F(GroupsQueuesTest, TheLibraryStateComesAndGoesWithTheLibrary)
{
    LibraryState** first = LibraryState_Create();
    LibraryState* held = *first;
    EXPECT_EQ(*LibraryState_Create(), held) << "a second create keeps the first";
    EXPECT_EQ(LibraryState_GetNumVoices(), 128);
    ASSERT_EQ(QVAL_Quit(), QVAL_OK);
    // After quitting, the accessors must still be callable and give neutral answers: 0 voices, an
    // index of -1, a null queue, debug mode off and a signal of 0 frames.
    EXPECT_EQ(LibraryState_GetNumVoices(), 0);
    int32_t index = 7;
    QVAL_SyncGroupCreate(0, &index);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(LibraryState_AcquireBufferQueue(), nullptr);
    EXPECT_FALSE(LibraryState_GetDebugMode());
    EXPECT_EQ(DebugSignal_Acquire()->GetFrames(), 0);
}
