// The source and buffer layer: states, parameters, errors, recycling,
// synchronised groups and streamed sources.
#include "QVAL/src/BufferQueue.h"
#include "tests/QVAL/MixFixture.h"

class SourcesTest : public MixFixture {};

TEST_F(SourcesTest, PlayWaitsForTheNextPassBeforePlaying)
{
    const std::vector<float> s(1000, 0.1f);
    const uint32_t id = Source(FloatBuffer(s, 1, 48000));
    // The offset is stored before the start and takes effect when the source begins to play: 10
    // plus the 16 frames of the first block gives the 26 read at the end.
    qvalSourcef(id, AL_SAMPLE_OFFSET, 10);
    qvalSourcePlay(id);
    EXPECT_EQ(State(id), int32_t(AL_PENDING));
    int32_t offset = -1;
    qvalGetSourcei(id, AL_SAMPLE_OFFSET, &offset);
    EXPECT_EQ(offset, 0) << "no position while pending";
    Block(16);
    EXPECT_EQ(State(id), int32_t(AL_PLAYING));
    qvalGetSourcei(id, AL_SAMPLE_OFFSET, &offset);
    EXPECT_EQ(offset, 26);
}

TEST_F(SourcesTest, PlayWithoutDataStaysPending)
{
    const uint32_t id = Source(0);
    qvalSourcePlay(id);
    // Several passes go by to show that a source without a buffer neither stops nor fails; it
    // waits for data.
    for (int i = 0; i < 3; ++i) Block(16);
    EXPECT_EQ(State(id), int32_t(AL_PENDING));
}

TEST_F(SourcesTest, FadeStopReportsWhetherItStoppedAtOnce)
{
    // Long enough that no row reaches the end of the sound, so a stopped state can only come from
    // the fade call.
    const std::vector<float> s(100000, 0.1f);
    struct Case {
        const char* name;
        float gain;
        bool mixFirst;
        bool pause;
        uint8_t expected;
        uint32_t state;
    } cases[] = {
        {"playing with gain", 1.0f, true, false, 0, AL_STOPPING},
        {"playing at gain 0", 0.0f, true, false, 1, AL_STOPPED},
        {"paused", 1.0f, true, true, 1, AL_STOPPED},
        {"pending", 1.0f, false, false, 1, AL_STOPPED},
    };
    // A fade takes a further block only if there is something audible to ramp down. At gain 0,
    // paused or pending, the source stops at once and the byte becomes 1; otherwise it becomes 0
    // and the source is left stopping.
    for (const Case& c : cases) {
        const uint32_t id = Source(FloatBuffer(s, 1, 48000));
        qvalSourcef(id, AL_GAIN, c.gain);
        qvalSourcePlay(id);
        if (c.mixFirst) Block(16);
        if (c.pause) qvalSourcePause(id);
        // Starts at a value that is neither 0 nor 1, so the check shows that the call wrote the
        // byte.
        uint8_t result = 7;
        qvalSourceStopFade(id, &result);
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(State(id), int32_t(c.state)) << c.name;
        // Once stopping, a new gain cannot undo the fade.
        qvalSourcef(id, AL_GAIN, 1.0f);
        if (c.state == AL_STOPPING) {
            EXPECT_EQ(Src(id)->targetGain, 0.0f) << c.name;
        }
        uint8_t untouched = 7;
        // Ends a fade that may still be running, so the second fade call meets a stopped source
        // and the next row mixes without this one.
        qvalSourceStop(id);
        qvalSourceStopFade(id, &untouched);
        EXPECT_EQ(untouched, 7) << "a stopped source leaves the byte alone";
    }
}

TEST_F(SourcesTest, QueriesAnswerAsTheLayerDefinesThem)
{
    const std::vector<float> s(4800, 0.1f);
    const uint32_t buffer = FloatBuffer(s, 1, 48000);
    const uint32_t id = Source(buffer);
    int32_t v = -1;
    qvalGetSourcei(id, AL_BUFFER, &v);
    EXPECT_EQ(v, 1) << "1 for a buffer, not its id";
    qvalSourcei(id, AL_BUFFER, 0);
    qvalGetSourcei(id, AL_BUFFER, &v);
    EXPECT_EQ(v, 0);
    qvalSourcei(id, AL_BUFFER, buffer);
    // 5 s at 48000 Hz would be frame 240000; the offset is clamped to the length of 4800 without
    // raising an error.
    qvalSourcef(id, AL_SEC_OFFSET, 5.0f);   // past the end of 0.1 s
    EXPECT_EQ(Src(id)->sampleOffset, 4800u);
    qvalSourcef(id, AL_SEC_OFFSET, 0.05f);
    EXPECT_EQ(Src(id)->sampleOffset, 2400u);
    qvalGetSourcei(id, AL_SOURCE_MASTER, &v);
    // With no master set the answer is -1, which cannot be mistaken for a source id.
    EXPECT_EQ(v, -1);
    EXPECT_EQ(qvalGetError(), 0u);

    struct Err {
        const char* name;
        void (*call)(uint32_t);
        uint32_t error;
    } errors[] = {
        {"looping 2", [](uint32_t i) { qvalSourcei(i, AL_LOOPING, 2); }, AL_INVALID_VALUE},
        {"unknown int", [](uint32_t i) { qvalSourcei(i, 0x9999, 1); }, AL_INVALID_ENUM},
        {"negative pitch", [](uint32_t i) { qvalSourcef(i, AL_PITCH, -1.0f); }, AL_INVALID_VALUE},
        {"NaN gain", [](uint32_t i) { qvalSourcef(i, AL_GAIN, NAN); }, AL_INVALID_VALUE},
        {"cone 400", [](uint32_t i) { qvalSourcef(i, AL_CONE_INNER_ANGLE, 400.0f); }, AL_INVALID_VALUE},
        {"3f gain", [](uint32_t i) { qvalSource3f(i, AL_GAIN, 0, 0, 0); }, AL_INVALID_ENUM},
        {"master unknown", [](uint32_t i) { qvalSourcei(i, AL_SOURCE_MASTER, 4242); }, AL_INVALID_VALUE},
        {"type 5", [](uint32_t i) { qvalSourcei(i, AL_SOURCE_TYPE, 5); }, AL_INVALID_VALUE},
        {"get unknown id", [](uint32_t) { float f; qvalGetSourcef(4242, AL_GAIN, &f); }, AL_INVALID_NAME},
        {"get null", [](uint32_t i) { qvalGetSourcef(i, AL_GAIN, nullptr); }, AL_INVALID_VALUE},
        {"flush unknown", [](uint32_t) { qvalSourceFlush(4242); }, AL_INVALID_NAME},
        {"distance model", [](uint32_t) { qvalDistanceModel(0xD009); }, AL_INVALID_VALUE},
    };
    // The lambdas capture nothing, so they convert to plain function pointers. Those for unknown
    // objects ignore the id passed in and use 4242, which no source here has.
    for (const Err& e : errors) {
        e.call(id);
        EXPECT_EQ(qvalGetError(), e.error) << e.name;
        // Reading the error also resets it, so each row starts clean and cannot pass on the error
        // of the row before.
        EXPECT_EQ(qvalGetError(), 0u) << "read and cleared: " << e.name;
    }
    // A playing source refuses a new buffer.
    qvalSourcePlay(id);
    // The play call alone leaves the source pending; this pass makes it playing, the state in
    // which a new buffer is refused.
    Block(4);
    qvalSourcei(id, AL_BUFFER, buffer);
    EXPECT_EQ(qvalGetError(), uint32_t(AL_INVALID_VALUE));
}

TEST_F(SourcesTest, BufferDataChecksIdFormatAndWholeFrames)
{
    uint32_t id = 0;
    qvalGenBuffers(1, &id);
    const uint8_t bytes[8] = {};
    struct Case {
        uint32_t buffer, format;
        int32_t size;
        uint32_t error;
    } cases[] = {
        {id, AL_FORMAT_STEREO16, 6, AL_INVALID_VALUE},    // a frame and a half
        {id, AL_FORMAT_STEREO16, 8, AL_NO_ERROR},
        {id, AL_FORMAT_QUAD16, 8, AL_INVALID_ENUM},       // buffers are mono or stereo
        {id, AL_FORMAT_MONO16, 0, AL_INVALID_VALUE},
        {0, AL_FORMAT_MONO16, 2, AL_INVALID_VALUE},
        {id + 100, AL_FORMAT_MONO16, 2, AL_INVALID_VALUE},
    };
    // A 16-bit stereo frame is 4 bytes, so 6 bytes are refused and 8 give two frames. The rows
    // after that one all fail, and the length of 2 checked below shows that a refused call leaves
    // the earlier data in place.
    for (const Case& c : cases) {
        qvalBufferData(c.buffer, c.format, bytes, c.size, 44100);
        EXPECT_EQ(qvalGetError(), c.error) << std::hex << c.format << " " << c.size;
    }
    EXPECT_EQ(Buffer_Find(context, id)->length, 2u);
    EXPECT_TRUE(qvalIsBuffer(id));
    EXPECT_FALSE(qvalIsBuffer(0));
}

TEST_F(SourcesTest, LoopPointsStayInsideTheBuffer)
{
    const std::vector<float> s(1000, 0.1f);
    // At 1000 Hz one millisecond is one frame, so 0.5 s is frame 500. The calls below build on
    // each other, since each limit depends on the loop point set before.
    ALbuffer* b = Buffer_Find(context, FloatBuffer(s, 1, 1000));
    BufferSetLoopEnd(b, 0.0);
    EXPECT_EQ(b->loopEnd, 1000u) << "0 s means the whole buffer";
    BufferSetLoopEnd(b, 0.5);
    BufferSetLoopStart(b, 0.9);
    EXPECT_EQ(b->loopStart, 499u) << "past the loop end gives loop end - 1";
    // Frame 100 would lie below the loop start at 499, so the end becomes 499 + 1 = 500 and the
    // loop keeps at least one frame.
    BufferSetLoopEnd(b, 0.1);
    EXPECT_EQ(b->loopEnd, 500u) << "never at or below the loop start";
    BufferSetLoopEnd(b, 7.0);
    EXPECT_EQ(b->loopEnd, 1000u);
}

TEST_F(SourcesTest, DeletedSourcesComeBackInReverseOrderWithTheirSettings)
{
    uint32_t ids[3];
    qvalGenSources(3, ids);
    qvalSourcef(ids[1], AL_PITCH, 1.5f);
    // Deleted sources are kept for reuse, the last one deleted coming back first. Their parameters
    // are not reset, so code that needs defaults on a new source has to set them itself.
    qvalDeleteSources(3, ids);
    uint32_t again[3];
    qvalGenSources(3, again);
    EXPECT_EQ(again[0], ids[2]);
    EXPECT_EQ(again[1], ids[1]);
    EXPECT_EQ(again[2], ids[0]);
    float p = 0;
    qvalGetSourcef(ids[1], AL_PITCH, &p);
    EXPECT_EQ(p, 1.5f);
    uint32_t fresh;
    qvalGenSources(1, &fresh);
    // With the three recycled sources in use again, the id is a new one that continues the count.
    EXPECT_EQ(fresh, ids[2] + 1);
}

TEST_F(SourcesTest, AMasterWaitsUntilEverySlaveHasData)
{
    const std::vector<float> s(1000, 0.1f);
    const uint32_t master = Source(FloatBuffer(s, 1, 48000));
    const uint32_t slave = Source(0);
    qvalSourcei(slave, AL_SOURCE_MASTER, master);
    int32_t m = 0;
    qvalGetSourcei(slave, AL_SOURCE_MASTER, &m);
    EXPECT_EQ(m, int32_t(master));
    const uint32_t both[2] = {master, slave};
    // Both are asked to play, but the slave has no buffer. The master has data and is still held
    // back, so that the group can begin together.
    qvalSourcePlayv(2, both);
    Block(8);
    EXPECT_EQ(State(master), int32_t(AL_PENDING));
    EXPECT_EQ(State(slave), int32_t(AL_PENDING));
    qvalSourceStop(slave);   // a stop frees it from the group; give it data and join again
    qvalSourcei(slave, AL_BUFFER, FloatBuffer(s, 1, 48000));
    qvalSourcei(slave, AL_SOURCE_MASTER, master);
    // Only the slave needs a play call, because the master has stayed pending since the first one.
    qvalSourcePlay(slave);
    Block(8);
    EXPECT_EQ(State(master), int32_t(AL_PLAYING));
    EXPECT_EQ(State(slave), int32_t(AL_PLAYING));
    // Equal offsets show that both began on the same output frame, not merely in the same state.
    EXPECT_EQ(Src(master)->sampleOffset, Src(slave)->sampleOffset);
}

TEST_F(SourcesTest, AStreamedSourceWaitsWhileDryAndStopsAtTheEndOfData)
{
    BufferQueuePool pool;
    BufferQueue* q = pool.Acquire();
    const uint32_t id = Source(0);
    qvalSourcei(id, AL_SOURCE_TYPE, AL_STREAMING);
    qvalSourcep(id, AL_SOURCE_BUFFER_QUEUE, q);
    qvalSourcePlay(id);
    Block(16);
    EXPECT_EQ(State(id), int32_t(AL_PENDING)) << "no data yet, producer still working";
    // One block of 32 mono floats arrives.
    SampleBlock* b = q->AcquireFreeBlock();
    ASSERT_NE(b, nullptr);
    b->SetFormat(48000, 1, 4);
    // Each float is copied to the write pointer, and Advance then moves that pointer on by 4
    // bytes. The block ends up with 32 frames, exactly two mixed blocks of 16.
    for (int i = 0; i < 32; ++i) {
        const float v = 0.25f;
        std::memcpy(b->WritePointer(), &v, 4);
        b->Advance(4);
    }
    q->SubmitBlock(b);
    const auto out = Block(16);
    EXPECT_EQ(State(id), int32_t(AL_PLAYING));
    EXPECT_FLOAT_EQ(out[0], 0.25f * EvenShare(2));
    Block(16);   // runs dry: waits again
    // Running dry without the end-of-data flag means that the producer is late, so the source
    // waits. Once the flag is set, the same empty queue makes the next pass stop it.
    EXPECT_EQ(State(id), int32_t(AL_PENDING));
    EXPECT_EQ(q->FreeCount(), 2u) << "the played block went back to be refilled";
    q->SetFlags(kQueueEndOfData);
    Block(16);
    EXPECT_EQ(State(id), int32_t(AL_STOPPED));
    EXPECT_EQ(Src(id)->stream, nullptr) << "a stopped stream lets go of its queue";
    EXPECT_EQ(q->GetFlags() & kQueueReleased, kQueueReleased);
    // The stopped source has already released the queue. The producer's finished flag is the
    // second half, and only both together return the queue to the pool.
    q->SetFlags(kQueueFinished);
    EXPECT_EQ(pool.FreeCount(), 64u) << "released and finished: back in the pool";
}

TEST_F(SourcesTest, ABlockThatCannotBeUploadedEndsTheStreamInsteadOfHangingIt)
{
    BufferQueuePool pool;
    BufferQueue* q = pool.Acquire();
    const uint32_t id = Source(0);
    qvalSourcei(id, AL_SOURCE_TYPE, AL_STREAMING);
    qvalSourcep(id, AL_SOURCE_BUFFER_QUEUE, q);
    qvalSourcePlay(id);
    SampleBlock* b = q->AcquireFreeBlock();
    b->SetFormat(48000, 6, 2);   // 5.1: buffers take mono or stereo only
    // 12 bytes are one whole frame of six 16-bit channels, so the channel count is the reason for
    // the refusal, not a partial frame.
    b->Advance(12);
    q->SubmitBlock(b);
    Block(16);
    // The source stops although no end-of-data flag was set; had it gone back to pending, it would
    // wait for a block that has already failed.
    EXPECT_EQ(State(id), int32_t(AL_STOPPED));
    EXPECT_TRUE(LogLines::Has("After: Buffering data"));
}

TEST_F(SourcesTest, ListenerCallsValidateAndStore)
{
    qvalListenerf(AL_GAIN, 0.0f);
    EXPECT_EQ(context->listenerGain, 0.0f);
    qvalListenerf(AL_GAIN, -0.5f);
    EXPECT_EQ(qvalGetError(), uint32_t(AL_INVALID_VALUE));
    // A refused value leaves the stored gain as it was. Zero is a valid gain, while a negative one
    // is not.
    EXPECT_EQ(context->listenerGain, 0.0f);
    qvalListener3f(AL_GAIN, 1, 2, 3);
    EXPECT_EQ(qvalGetError(), uint32_t(AL_INVALID_ENUM));
    // The first three values are the direction the listener faces and the last three the up
    // vector.
    const float o[6] = {0, 0, 1, 0, 1, 0};
    qvalListenerfv(AL_ORIENTATION, o);
    EXPECT_EQ(context->listenerAt[2], 1.0f);
    EXPECT_EQ(context->listenerUp[1], 1.0f);
    EXPECT_EQ(qvalGetError(), 0u);
}
