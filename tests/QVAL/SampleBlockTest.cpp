// Sample blocks, WAVE images and buffer queues.
#include "QVAL/src/BufferQueue.h"
#include "tests/QVAL/MixFixture.h"
#include "tests/support/WavWriter.h"

class SampleBlockTest : public MixFixture {};

TEST_F(SampleBlockTest, FormatsByChannelsAndWidth)
{
    struct Case {
        int channels, bytes, format;
    } cases[] = {{2, 2, 0x1103}, {6, 4, 0x120C}, {1, 1, 0x1100}, {2, 8, 0x10013}, {8, 2, 0x1211},
                 {4, 8, -1},     {3, 2, -1},     {5, 4, -1},     {9, 2, -1},      {2, 3, -1}};
    uint8_t mem[16];
    for (const Case& c : cases) {
        SampleBlock b;
        b.Construct(mem, sizeof mem, 1);
        // Cleared for each row, or the error line of an earlier refused format would be found
        // again.
        LogLines::Get().clear();
        b.SetFormat(44100, c.channels, c.bytes);
        EXPECT_EQ(b.Format(), c.format) << c.channels << "x" << c.bytes;
        // The rate is stored even when the combination of channels and width is refused and the
        // format becomes -1.
        EXPECT_EQ(b.SampleRate(), 44100);
        EXPECT_EQ(LogLines::Has("Error: Failed to set buffer format\n"), c.format == -1);
    }
    SampleBlock b;
    b.Construct(mem, sizeof mem, 1);
    b.AddMarker(0, 100);
    // Fills the whole 16-byte region, so the reset has both used bytes and a marker to clear.
    b.Advance(16);
    EXPECT_EQ(b.FreeBytes(), 0u);
    b.Reset();
    EXPECT_EQ(b.FreeBytes(), 16u);
    EXPECT_TRUE(b.Markers().empty());
}

TEST_F(SampleBlockTest, WaveImagesBecomeBuffersOrAreRefused)
{
    const std::vector<int16_t> pcm = {1, -1, 2, -2};
    const WavChunk fmt = WavWriter_Format(1, 2, 22050, 16);
    const WavChunk data = WavWriter_Samples16(pcm);
    WavChunk list{"LIST", {1, 2, 3}};   // odd: padded
    WavChunk lying = data;
    // The declared size is close to the 32-bit limit, so a position plus this size would wrap
    // around in 32-bit arithmetic and seem to lie inside the image.
    lying.sizeOverride = 0xFFFFFFF0;
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        bool accepted;
    } cases[] = {
        {"plain", WavWriter_Image({fmt, data}), true},
        {"LIST between", WavWriter_Image({fmt, list, data}), true},
        {"fmt of 18 bytes", WavWriter_Image({WavWriter_Format(1, 2, 22050, 16, 2), data}), true},
        {"8-bit mono", WavWriter_Image({WavWriter_Format(1, 1, 8000, 8), WavWriter_Data({128, 129})}), true},
        {"data before fmt", WavWriter_Image({data, fmt}), false},
        {"24-bit", WavWriter_Image({WavWriter_Format(1, 2, 22050, 24), WavWriter_Data({0, 0, 0, 0, 0, 0})}), false},
        {"float tag", WavWriter_Image({WavWriter_Format(3, 2, 22050, 16), data}), false},
        {"three channels", WavWriter_Image({WavWriter_Format(1, 3, 22050, 16), WavWriter_Data({0, 0, 0, 0, 0, 0})}), false},
        {"short fmt", WavWriter_Image({WavChunk{"fmt ", {1, 0, 2, 0}}, data}), false},
        {"size beyond the end", WavWriter_Image({fmt, lying}), false},
        {"half a frame", WavWriter_Image({fmt, WavWriter_Data({1, 2, 3, 4, 5, 6})}), false},
        {"no data", WavWriter_Image({fmt}), false},
        {"eight bytes", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, false},
        {"not WAVE", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, false},
    };
    // Four rows are accepted, which is the number of buffers expected after the loop. Six data
    // bytes at 4 bytes per stereo frame are one and a half frames, hence the refusal of that row.
    for (const Case& c : cases) {
        const uint32_t id = Buffer_CreateFromWavImage(c.image.data(), c.image.size());
        EXPECT_EQ(id != 0, c.accepted) << c.name;
        if (id && std::string(c.name) != "8-bit mono") {
            ALbuffer* b = Buffer_Find(context, id);
            EXPECT_EQ(b->format, uint32_t(AL_FORMAT_STEREO16)) << c.name;
            EXPECT_EQ(b->frequency, 22050) << c.name;
            // Four 16-bit samples over two channels make two frames; the length counts frames, not
            // samples or bytes.
            EXPECT_EQ(b->length, 2u) << c.name;
        }
    }
    // Refused images leave no buffer behind.
    EXPECT_EQ(context->bufferById.size(), 4u);
    // Too short even for the 12 bytes of RIFF tag, size and WAVE tag, so there is no form type to
    // read.
    const uint8_t four[4] = {'R', 'I', 'F', 'F'};
    EXPECT_EQ(Buffer_CreateFromWavImage(four, 4), 0u);
}

TEST_F(SampleBlockTest, QueueBlocksCycleThroughTheirFifos)
{
    BufferQueuePool pool;
    EXPECT_EQ(pool.Count(), 64u);
    BufferQueue* q = pool.Acquire();
    EXPECT_EQ(pool.FreeCount(), 63u);

    SampleBlock* a = q->AcquireFreeBlock();
    SampleBlock* b = q->AcquireFreeBlock();
    EXPECT_EQ(a, &q->Block(0));
    EXPECT_EQ(b, &q->Block(1));
    // A queue owns two blocks. With both handed out, the producer gets null and has to try again
    // later.
    EXPECT_EQ(q->AcquireFreeBlock(), nullptr);
    a->Advance(100);
    b->Advance(200);
    q->SubmitBlock(a);
    q->SubmitBlock(b);
    // Flushing returns submitted blocks to the free FIFO and empties them, although nothing has
    // played them.
    q->Flush();
    EXPECT_EQ(q->FreeCount(), 2u);
    EXPECT_EQ(q->Block(0).UsedBytes(), 0u);
    EXPECT_EQ(q->Block(1).UsedBytes(), 0u);

    // Released: no block handed out, a submitted one returns to the free FIFO.
    a = q->AcquireFreeBlock();
    a->Advance(10);
    // Set while the producer still holds a block. The queue stays out of the pool until it is both
    // released and finished, so that block can still be submitted.
    q->SetFlags(kQueueReleased);
    EXPECT_EQ(q->AcquireFreeBlock(), nullptr);
    q->SubmitBlock(a);
    EXPECT_EQ(q->QueuedCount(), 0u);
    EXPECT_EQ(q->FreeCount(), 2u);
    // Finished as well: reset and back in the pool, block 0 first.
    q->SetFlags(kQueueFinished);
    // The flags are cleared on the way back, so the next user of the queue does not find it
    // already released.
    EXPECT_EQ(q->GetFlags(), 0);
    EXPECT_EQ(pool.FreeCount(), 64u);
    EXPECT_EQ(q->AcquireFreeBlock(), &q->Block(0));
}

TEST_F(SampleBlockTest, PoolsGrowOnDemandAndResizeByVoiceCount)
{
    BufferQueuePool pool;
    std::vector<BufferQueue*> taken;
    for (int i = 0; i < 64; ++i) taken.push_back(pool.Acquire());
    EXPECT_NE(pool.Acquire(), nullptr);
    EXPECT_EQ(pool.Count(), 65u);
    // Shrinking also takes back queues that were handed out: all 20 that remain are free, so the
    // pointers in taken must not be used afterwards. At two buffers per queue, 40 buffers remain.
    pool.Resize(20);
    EXPECT_EQ(pool.Count(), 20u);
    EXPECT_EQ(pool.FreeCount(), 20u);
    struct Case {
        int voices, queues;
    } cases[] = {{20, 20}, {40, 32}, {63, 32}, {64, 32}, {200, 100}};
    // In these rows 20 voices get a queue each, 40 to 64 voices share 32, and 200 voices get half
    // their number.
    for (const Case& c : cases) EXPECT_EQ(BufferQueuePool::SizeForVoices(c.voices), c.queues) << c.voices;
    // The buffers of destroyed queues are gone.
    EXPECT_EQ(context->bufferById.size(), 40u);
}
