// Decoding streams against sox as the reference decoder, the WAV stream's
// header checks, and decoding tasks stepped by hand.
#include "QVAL/src/DecodingTasks.h"
#include "tests/QVAL/EngineFixture.h"
#include "tests/support/OggWriter.h"

#include <ogg/ogg.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {
// mkdtemp writes the unique name over the X's, so the template has to be a writable array and not
// a pointer to a literal.
std::string TempDir()
{
    char d[] = "/tmp/qval-streams-XXXXXX";
    return mkdtemp(d);
}
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before sox or a stream opens it. An existing file of that name is replaced.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}
// sox's decode of a file to 16-bit signed raw, with extra effects.
std::vector<uint8_t> Sox(const std::string& path, const std::string& effects = "")
{
    // The effects follow the output \"-\", where sox expects them. Its messages are thrown away,
    // so a missing sox or an unreadable file shows up as an empty result; callers that check the
    // reference's size notice that.
    const std::string cmd = "sox '" + path + "' -t raw -e signed -b 16 - " + effects + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::vector<uint8_t> out;
    if (!p) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    pclose(p);
    return out;
}
// Every byte a stream decodes, block by block, with the blocks' markers.
struct Decoded {
    std::vector<uint8_t> bytes;
    std::vector<std::pair<uint64_t, uint64_t>> markers;   // {byte offset in all, stream frame}
};
// Decodes until the stream leaves the ready state or the limit is reached. A looping stream
// doesn't end by itself and needs the limit, which is checked between blocks, so the result can
// run past it by part of a block.
Decoded DecodeAll(CompressedAudioStream& s, int frameBytes, size_t limit = SIZE_MAX)
{
    Decoded d;
    std::vector<uint8_t> memory(16384);
    while (s.GetState() == kStreamReady && d.bytes.size() < limit) {
        SampleBlock block;
        block.Construct(memory.data(), memory.size(), -1);
        s.Decode(&block);
        // The markers are taken before the bytes are appended, while d.bytes.size() is still the
        // offset at which this block starts. With 4-byte frames, a marker at frame 10 of a second
        // block after a full first one lands at 16384 + 40 = 16424.
        for (auto& [frame, pos] : block.Markers())
            d.markers.emplace_back(d.bytes.size() + frame * uint64_t(frameBytes), pos);
        d.bytes.insert(d.bytes.end(), memory.data(), memory.data() + block.UsedBytes());
    }
    return d;
}
// Encodes once per run and hands out copies, so a test may alter its own. 1.5 s at 44100 Hz is
// 66150 frames, the number the tests below count on.
std::vector<uint8_t> StereoOgg()
{
    static const std::vector<uint8_t> ogg = OggWriter_Encode(OggWriter_Sine(440, 1.5, 2, 44100, 0.5), 2, 44100);
    return ogg;
}
} // namespace

// Gives each test its own temporary directory, made after the engine is set up and deleted after
// it is torn down.
class StreamsTest : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        dir = TempDir();
    }
    void TearDown() override
    {
        EngineFixture::TearDown();
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string dir;
};

// The same Ogg data goes through the memory stream, the file stream and the one-shot decoder, and
// each result must match sox byte for byte.
TEST_F(StreamsTest, VorbisStreamsEqualTheReferenceDecoderBitForBit)
{
    const std::vector<uint8_t> ogg = StereoOgg();
    const std::string path = dir + "/f.ogg";
    WriteFile(path, ogg);
    const std::vector<uint8_t> reference = Sox(path);
    // 66150 frames of two 16-bit channels. This stops the test when sox gave nothing, before a
    // comparison with an empty reference could mislead.
    ASSERT_EQ(reference.size(), size_t(66150) * 4);

    VorbisMemoryStream memory(ogg.data(), int64_t(ogg.size()));
    memory.Open();
    ASSERT_EQ(memory.GetState(), kStreamReady) << memory.GetErrorText();
    EXPECT_EQ(memory.Length(), 66150);
    EXPECT_EQ(memory.Info().channels, 2);
    EXPECT_EQ(memory.Info().sampleRate, 44100);
    EXPECT_DOUBLE_EQ(memory.Info().duration, 1.5);
    EXPECT_EQ(DecodeAll(memory, 4).bytes, reference);
    EXPECT_EQ(memory.GetState(), kStreamEnded);
    memory.Close();

    VorbisFileStream file(path.c_str());
    file.Open();
    ASSERT_EQ(file.GetState(), kStreamReady) << file.GetErrorText();
    EXPECT_EQ(DecodeAll(file, 4).bytes, reference);
    file.Close();

    DecodedSound whole;
    ASSERT_TRUE(DecodeVorbisMemory(ogg.data(), int64_t(ogg.size()), &whole));
    EXPECT_EQ(whole.format, uint32_t(AL_FORMAT_STEREO16));
    EXPECT_EQ(whole.rate, 44100);
    // The one-shot decoder returns its samples in memory the caller owns, so they are copied into
    // a vector for the comparison and released with QVAL_Free.
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(whole.samples), static_cast<uint8_t*>(whole.samples) + whole.bytes),
              reference);
    QVAL_Free(whole.samples);
    // The warning belongs to streams that hold fewer frames than their length says, which is not
    // the case here.
    EXPECT_FALSE(LogLines::Has("Warning: Memory stream did not finish where expected\n"));
}

TEST_F(StreamsTest, LoopingBlocksAreTheReferencePiecesJoinedAtTheMarkers)
{
    const std::vector<uint8_t> ogg = StereoOgg();
    const std::string path = dir + "/f.ogg";
    WriteFile(path, ogg);
    const std::vector<uint8_t> reference = Sox(path);
    ASSERT_EQ(reference.size(), 66150u * 4);

    VorbisMemoryStream s(ogg.data(), int64_t(ogg.size()));
    s.Open();
    s.SetLooping(true);
    s.SetLoopEndTime(1.0);
    s.SetLoopStartTime(0.5);
    EXPECT_EQ(s.LoopStart(), 22050);
    EXPECT_EQ(s.LoopEnd(), 44100);
    // The first pass runs to frame 44100 and each loop adds 22050, so 200000 frames hold that pass
    // and seven whole loops (198450 frames).
    const Decoded d = DecodeAll(s, 4, 200000 * 4);
    ASSERT_EQ(s.GetState(), kStreamReady) << s.GetErrorText();
    // Between two markers the bytes are the reference's from the first
    // marker's frame on; after the first jump every piece is the loop exactly.
    std::vector<std::pair<uint64_t, uint64_t>> marks = d.markers;
    // An end marker closes the last piece. Its frame number isn't used, since the loop reads only
    // the offset of marker i + 1.
    marks.emplace_back(d.bytes.size(), 0);
    for (size_t i = 0; i + 1 < marks.size(); ++i) {
        const uint64_t from = marks[i].first, to = marks[i + 1].first, frame = marks[i].second;
        // Checked first because std::equal would otherwise read past the end of the reference.
        ASSERT_LE(frame * 4 + (to - from), reference.size()) << i;
        EXPECT_TRUE(std::equal(d.bytes.begin() + long(from), d.bytes.begin() + long(to), reference.begin() + long(frame * 4)))
            << "piece " << i << " from frame " << frame;
    }
    // Collects the offsets at which the stream stands at the loop start. Three are needed because
    // the distance is taken between the second and the third: 22050 frames, or 88200 bytes.
    std::vector<uint64_t> starts;
    for (auto& [offset, frame] : d.markers)
        if (frame == 22050) starts.push_back(offset);
    ASSERT_GE(starts.size(), 3u);
    EXPECT_EQ(starts[2] - starts[1], 22050u * 4) << "one loop between two jumps";

    // Seeks: to the same frame does nothing; back before the end revives an ended stream.
    s.SetLooping(false);
    // 1.4 s lies behind the loop end at 1.0 s, but with looping off the stream plays on to its
    // real end.
    s.Seek(1.4);
    DecodeAll(s, 4);
    EXPECT_EQ(s.GetState(), kStreamEnded);
    s.Seek(0.25);
    EXPECT_EQ(s.GetState(), kStreamReady);
    EXPECT_EQ(s.Position(), 11025);
    s.Seek(0.25);
    EXPECT_EQ(s.Position(), 11025);
    const Decoded tail = DecodeAll(s, 4);
    // sox drops the first 0.25 s, 11025 frames, which leaves what the stream must decode after the
    // seek.
    const std::vector<uint8_t> ref = Sox(path, "trim 0.25");
    EXPECT_EQ(tail.bytes, ref);
    s.Close();
}

// The rule behind the expected values is 0 <= start < end <= length. An end of 0.5 s is frame
// 22050, but with the start at 30000 it becomes 30001; a start of 1.0 s is frame 44100, but with
// the end at 22050 it becomes 22049. An end of exactly 0 means the stream's length, while a
// negative one is clamped to one frame past the start.
TEST_F(StreamsTest, LoopPointClamps)
{
    const std::vector<uint8_t> ogg = StereoOgg();
    VorbisMemoryStream s(ogg.data(), int64_t(ogg.size()));
    s.Open();
    struct Case {
        bool start;
        double seconds;
        int64_t presetStart, presetEnd, expected;
    } cases[] = {
        {false, 0.0, 0, 66150, 66150},  {false, -1.0, 0, 66150, 1},      {false, 0.5, 30000, 66150, 30001},
        {false, 9.0, 0, 100, 66150},    {true, 9.0, 0, 66150, 66149},    {true, -1.0, 5, 66150, 0},
        {true, 1.0, 0, 22050, 22049},   {true, 0.25, 0, 66150, 11025},
    };
    for (const Case& c : cases) {
        // Start 0 and end 0 restore the whole range first. Otherwise the previous case's points
        // would clamp the presets set next.
        s.SetLoopStartTime(0);
        s.SetLoopEndTime(0);
        // The half frame keeps rounding in the division from dropping the result to the frame
        // below: 30000.5 cut to a whole number is 30000.
        s.SetLoopStartTime((double(c.presetStart) + 0.5) / 44100.0);
        s.SetLoopEndTime(double(c.presetEnd + 0.5) / 44100.0);
        if (c.start) s.SetLoopStartTime(c.seconds);
        else s.SetLoopEndTime(c.seconds);
        EXPECT_EQ(c.start ? s.LoopStart() : s.LoopEnd(), c.expected) << c.start << " " << c.seconds;
    }
    s.Close();
}

TEST_F(StreamsTest, FailuresGiveTheirTexts)
{
    const std::vector<uint8_t> junk(4000, 0x41);
    VorbisMemoryStream notOgg(junk.data(), int64_t(junk.size()));
    notOgg.Open();
    EXPECT_EQ(notOgg.GetState(), kStreamFailed);
    EXPECT_STREQ(notOgg.GetErrorText(), "Bitstream/page/packet is not Vorbis data.\n");

    VorbisFileStream missing((dir + "/absent.ogg").c_str());
    missing.Open();
    EXPECT_EQ(missing.GetState(), kStreamFailed);
    EXPECT_STREQ(missing.GetErrorText(), "Failed to open file stream\n");

    // The file is valid Vorbis, so it gets past the format check and is refused for its channel
    // count alone.
    const std::vector<uint8_t> quad = OggWriter_Encode(OggWriter_Sine(440, 0.2, 4, 22050, 0.5), 4, 22050);
    VorbisMemoryStream four(quad.data(), int64_t(quad.size()));
    four.Open();
    EXPECT_EQ(four.GetState(), kStreamFailed);
    EXPECT_STREQ(four.GetErrorText(), "Number of channels was invalid\n");

    // A last page whose granule promises more frames than it holds: a few
    // more decode short and warn; a length whose bytes pass 2^31 - 1 (or
    // wrap 32 bits to a small count) is refused before any allocation.
    const std::vector<uint8_t> eight = OggWriter_Encode(OggWriter_Sine(440, 8, 2, 44100, 0.5), 2, 44100);
    struct Granule {
        const char* name;
        // At 4 bytes a frame, 2^29 frames are 2^31 bytes, one more than a signed 32-bit count
        // holds, and 2^30 + 16 frames are 2^32 + 64, which cut to 32 bits would look like 64.
        int64_t length;   // the frames the header claims
        bool decodes;
    } granules[] = {
        {"5000 frames more", 8 * 44100 + 5000, true},
        {"2^31 bytes", int64_t(1) << 29, false},
        {"wraps 32 bits to 64 bytes", (int64_t(1) << 30) + 16, false},
    };
    for (const Granule& g : granules) {
        std::vector<uint8_t> longer = eight;
        // Ends up at the last \"OggS\" capture pattern, the start of the final page, whose granule
        // position gives the stream's length.
        size_t last = 0;
        for (size_t i = 0; i + 4 <= longer.size(); ++i)
            if (std::memcmp(&longer[i], "OggS", 4) == 0) last = i;
        ogg_page page;
        page.header = &longer[last];
        // An Ogg page header is 27 fixed bytes plus a segment table, whose entry count is the byte
        // at offset 26. The body follows directly.
        page.header_len = 27 + longer[last + 26];
        page.body = &longer[last] + page.header_len;
        page.body_len = long(longer.size() - last) - page.header_len;
        int64_t granule = 0;
        // The granule position is the 8 bytes at offset 6, stored little-endian and copied here as
        // the host's own integer. The difference in frames is added to the value already there.
        std::memcpy(&granule, &longer[last + 6], 8);
        granule += g.length - 8 * 44100;
        std::memcpy(&longer[last + 6], &granule, 8);
        // The checksum covers the header, so it must be computed again after the change; libogg
        // discards pages whose checksum is wrong. The page points into the vector, so the new sum
        // is written in place.
        ogg_page_checksum_set(&page);
        VorbisMemoryStream probe(longer.data(), int64_t(longer.size()));
        probe.Open();
        // Confirms that the altered page was accepted, so that the decode below really meets the
        // false length.
        ASSERT_EQ(probe.Length(), g.length) << g.name << ": the header's length";
        probe.Close();
        // Cleared after the probe, because the refused cases compare the entire log and not just
        // one line of it.
        LogLines::Get().clear();
        DecodedSound whole;
        ASSERT_EQ(DecodeVorbisMemory(longer.data(), int64_t(longer.size()), &whole), g.decodes) << g.name;
        if (g.decodes) {
            EXPECT_TRUE(LogLines::Has("Warning: Memory stream did not finish where expected\n")) << g.name;
            QVAL_Free(whole.samples);
        } else {
            EXPECT_EQ(LogLines::Get(), (std::vector<std::pair<int, std::string>>{{2, "Failed to read the length of the decoded stream\n"}}))
                << g.name;
        }
    }

    DecodedSound none;
    // The one-shot decoder has no stream to ask for an error text, so it reports the same message
    // through the log.
    EXPECT_FALSE(DecodeVorbisMemory(junk.data(), int64_t(junk.size()), &none));
    EXPECT_TRUE(LogLines::Has("Bitstream/page/packet is not Vorbis data.\n"));
}

// Writes each image to a file and opens it. An image either fails with its exact text or yields
// the six samples and nothing from the chunks around them.
TEST_F(StreamsTest, WavStreamRefusalsAndLayouts)
{
    const std::vector<int16_t> pcm = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> pcmBytes;
    for (int16_t v : pcm) WavWriter_Put16(pcmBytes, uint16_t(v));
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        const char* error;   // null: opens
    } cases[] = {
        {"short", {'R', 'I', 'F', 'F'}, "Failed to read RIFF header\n"},
        {"not riff", WavWriter_Image({}), nullptr},
        {"24 bits", WavWriter_Image({WavWriter_Format(1, 1, 48000, 24), WavWriter_Samples16(pcm)}),
         "Invalid 'fmt' subchunk: Bit depth is not supported\n"},
        {"96000 Hz", WavWriter_Image({WavWriter_Format(1, 1, 96000, 16), WavWriter_Samples16(pcm)}),
         "Invalid 'fmt' subchunk: Sample rate is not supported\n"},
        {"3 channels", WavWriter_Image({WavWriter_Format(1, 3, 48000, 16), WavWriter_Samples16(pcm)}),
         "Invalid 'fmt' subchunk: Number of channels is not supported\n"},
        {"float", WavWriter_Image({WavWriter_Format(3, 1, 48000, 16), WavWriter_Samples16(pcm)}),
         "Invalid 'fmt' subchunk: Format is not uncompressed PCM\n"},
        {"data only", WavWriter_Image({WavWriter_Samples16(pcm)}), "Failed to find 'fmt' subchunk\n"},
        {"nothing", WavWriter_Image({}), "Failed to find 'fmt' subchunk\n"},
        {"fmt only", WavWriter_Image({WavWriter_Format(1, 1, 48000, 16)}), "Failed to find 'data' subchunk\n"},
        {"LIST first", WavWriter_Image({{"LIST", {1, 2, 3}}, WavWriter_Format(1, 1, 48000, 16), WavWriter_Samples16(pcm)}), nullptr},
        {"fmt prefix", [&] {
             // A format chunk is still recognised when only the fourth character of its id
             // differs.
             WavChunk f = WavWriter_Format(1, 1, 48000, 16);
             f.id = "fmtX";
             return WavWriter_Image({f, WavWriter_Samples16(pcm)});
         }(), nullptr},
        {"18-byte fmt", WavWriter_Image({WavWriter_Format(1, 1, 48000, 16, 2), WavWriter_Samples16(pcm)}), nullptr},
        {"trailing chunk", WavWriter_Image({WavWriter_Format(1, 1, 48000, 16), WavWriter_Samples16(pcm), {"junk", {9, 9, 9, 9}}}), nullptr},
    };
    // The writer can't produce a wrong file tag, so the row is patched here by its index. A row
    // added above \"not riff\" would shift the patch to the wrong case.
    cases[1].image[0] = 'X';
    cases[1].error = "File is not of RIFF format\n";
    for (Case& c : cases) {
        const std::string path = dir + "/w.wav";
        WriteFile(path, c.image);
        WavFileStream s(path.c_str());
        s.Open();
        if (c.error) {
            EXPECT_EQ(s.GetState(), kStreamFailed) << c.name;
            EXPECT_STREQ(s.GetErrorText(), c.error) << c.name;
            continue;
        }
        ASSERT_EQ(s.GetState(), kStreamReady) << c.name << ": " << s.GetErrorText();
        EXPECT_EQ(s.Length(), 6) << c.name;
        const Decoded d = DecodeAll(s, 2);
        // The expected bytes are the samples in little-endian order. In the trailing-chunk case a
        // stream that read to the end of the file would add the four 9s.
        EXPECT_EQ(d.bytes, pcmBytes) << c.name << ": only the data chunk's samples";
        EXPECT_EQ(s.GetState(), kStreamEnded) << c.name;
        s.Close();
    }
    WavFileStream absent((dir + "/none.wav").c_str());
    absent.Open();
    EXPECT_STREQ(absent.GetErrorText(), "Failed to open file stream\n");

    // Looping inside the region: the loop end and the loop start back to back.
    const std::vector<int16_t> ramp = {10, 11, 12, 13, 14, 15, 16, 17};
    WriteFile(dir + "/r.wav", WavWriter_Pcm16(1, 48000, ramp));
    WavFileStream looped((dir + "/r.wav").c_str());
    looped.Open();
    looped.SetLooping(true);
    // The loop covers frames 2 to 4, samples 12, 13 and 14, since the end frame 5 is not played.
    // Starting from frame 3 gives 13, 14 and then 12, 13, 14 again and again.
    looped.SetLoopEndTime(5.0 / 48000.0);
    looped.SetLoopStartTime(2.0 / 48000.0);
    looped.Seek(3.0 / 48000.0);
    // 20 bytes are ten mono frames: two before the first jump, two whole loops, and two frames of
    // a third.
    std::vector<uint8_t> memory(20);
    SampleBlock block;
    block.Construct(memory.data(), memory.size(), -1);
    looped.Decode(&block);
    std::vector<int16_t> got(10);
    std::memcpy(got.data(), memory.data(), 20);
    EXPECT_EQ(got, (std::vector<int16_t>{13, 14, 12, 13, 14, 12, 13, 14, 12, 13}));
    // A block's first marker tells where in the stream the block begins; the next one marks the
    // jump, two frames into the block and back at stream frame 2.
    EXPECT_EQ(block.Markers()[0], std::make_pair(uint64_t(0), uint64_t(3)));
    EXPECT_EQ(block.Markers()[1], std::make_pair(uint64_t(2), uint64_t(2)));
    // One second is frame 48000, far past the eight in the file.
    looped.Seek(1.0);
    looped.SetLooping(false);
    DecodeAll(looped, 2);
    EXPECT_EQ(looped.GetState(), kStreamEnded) << "a seek past the end ends the stream";
    looped.Close();
}

// Follows tasks through adding, messages, stopping, collecting and failing. The test calls StepAll
// itself, so the state after each step can be checked without waiting.
TEST_F(StreamsTest, DecodingTasksSteppedByHand)
{
    DecoderManager manager(false);
    const std::vector<uint8_t> ogg = StereoOgg();
    auto make = [&](uint32_t voice) {
        return std::make_unique<DecodingTask>(std::make_unique<VorbisMemoryStream>(ogg.data(), int64_t(ogg.size())),
                                              LibraryState_AcquireBufferQueue(), voice);
    };
    // The fifth of five goes to the first worker.
    for (uint32_t v = 1; v <= 5; ++v) manager.AddTask(make(v));
    // Voices 1 to 4 went to one worker each and voice 5 came round to worker 0 again.
    EXPECT_EQ(manager.Worker(0).incoming.size(), 2u);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(manager.Worker(i).incoming.size(), 1u);
    // A message to a task still incoming is delivered; a seek before the
    // stream opens applies once it decodes.
    manager.PostMessage(5, {3, 1.0});
    EXPECT_FALSE(LogLines::Has("Could not find decoding task"));
    manager.StepAll();
    // Worker 0 takes its tasks over in the order they came, voice 1 and then voice 5, so the last
    // one is the fifth.
    DecodingTask* fifth = manager.Worker(0).tasks.back().get();
    EXPECT_EQ(fifth->VoiceId(), 5u);
    EXPECT_EQ(fifth->State(), kTaskRunning);
    // The one step opened the stream and used up the waiting seek.
    EXPECT_EQ(fifth->PendingMessages(), 0u);
    SampleBlock* first = fifth->Queue()->PopQueuedBlock();
    ASSERT_NE(first, nullptr);
    // The seek to 1.0 s is frame 44100 at this rate. A seek lost before the stream opened would
    // leave 0 here.
    EXPECT_EQ(first->Markers()[0].second, 44100u) << "decoding began at the seek";
    // A popped block has to go back to its queue once it has been read.
    fifth->Queue()->ReturnBlock(first);
    manager.PostMessage(99, {0, 1});
    EXPECT_TRUE(LogLines::Has("Error: Could not find decoding task for sound with id 99\n"));
    // Stop: the task finishes in state 3 and the queue has flag 2.
    BufferQueue* queue = fifth->Queue();
    manager.PostMessage(5, {4, 1.0});
    manager.StepAll();
    std::list<std::unique_ptr<DecodingTask>> done;
    // Finished tasks move from the workers into the caller's list, which owns them from then on.
    // The list isn't emptied first, so a later call adds at the end.
    manager.CollectFinished(done);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done.front()->State(), kTaskFinished);
    EXPECT_TRUE(queue->GetFlags() & kQueueFinished);
    manager.PostMessage(7, {0, 1});
    EXPECT_TRUE(LogLines::Has("Error: Could not find decoding task for sound with id 7\n"));
    manager.AddTask(make(8));
    manager.StepAll();
    // Voice 8 and the earlier tasks are still running, so collecting must hand over nothing.
    for (int i = 0; i < 4; ++i) {
        std::list<std::unique_ptr<DecodingTask>> none;
        manager.CollectFinished(none);
        EXPECT_TRUE(none.empty());
    }
    // Failed streams end in state 4.
    const std::vector<uint8_t> junk(100, 1);
    manager.AddTask(std::make_unique<DecodingTask>(std::make_unique<VorbisMemoryStream>(junk.data(), 100),
                                                   LibraryState_AcquireBufferQueue(), 9));
    manager.StepAll();
    manager.CollectFinished(done);
    // The list still holds the stopped task, so the failed one is at the back.
    EXPECT_EQ(done.back()->State(), kTaskFailed);
    EXPECT_STREQ(done.back()->ErrorText(), "Bitstream/page/packet is not Vorbis data.\n");
    // Flags the queues of the tasks still on the workers as released, so that the last step can
    // act on it.
    for (int i = 0; i < 4; ++i)
        for (auto& t : manager.Worker(i).tasks) t->Queue()->SetFlags(kQueueReleased);
    manager.StepAll();
}

// The voice comes from an ordinary sound and the asset is filled in by hand, so the pending
// messages can be counted without a worker taking them.
TEST_F(StreamsTest, ACreatedTaskCarriesTheVoiceLoopAndNoSeekForAnOffsetOfNone)
{
    const std::vector<uint8_t> ogg = StereoOgg();
    SoundAsset asset;
    asset.name = "task";
    asset.compressed = 1;
    asset.compressedData = ogg.data();
    asset.compressedLength = int32_t(ogg.size());
    const int32_t s = Sound16(std::vector<int16_t>(100, 1));
    const uint32_t v = Play(s);
    AudioNoise* voice = Audio_FindVoice(v);
    voice->startOffset = -1.0f;
    auto task = DecodingTask::Create(&asset, voice);
    EXPECT_EQ(task->PendingMessages(), 3u) << "looping, loop start, loop end; no seek";
    // The voice still has no offset of its own, so the fourth message, the seek, comes from the
    // asset's start position.
    asset.startPosition = 0.5f;
    auto seeking = DecodingTask::Create(&asset, voice);
    EXPECT_EQ(seeking->PendingMessages(), 4u);
    for (auto* t : {task.get(), seeking.get()}) t->Queue()->SetFlags(kQueueFinished | kQueueReleased);
}

// Runs compressed sounds from the public calls down to the finished-voice records, with real
// worker threads. The first sound plays to its end; the others fail in their tasks.
TEST_F(StreamsTest, CompressedSoundsPlayThroughTheirTasks)
{
    const std::vector<int16_t> pcm = OggWriter_Sine(440, 0.25, 1, 48000, 0.5);
    const std::vector<uint8_t> ogg = OggWriter_Encode(pcm, 1, 48000);
    std::vector<uint8_t> entry(4);
    const uint32_t n = uint32_t(ogg.size());
    // An audio entry is a 4-byte length followed by the Ogg data.
    std::memcpy(entry.data(), &n, 4);
    entry.insert(entry.end(), ogg.begin(), ogg.end());
    // The fixture keeps the entry, so the pointer passed to the engine outlasts this local vector.
    keep.push_back(entry);
    const AudioSoundDescription d{"tone", nullptr, 102, 1.0f, 0, 50, 0.25f};
    int32_t id = -1;
    ASSERT_EQ(QVAL_AudioAssetCreate(&d, &id), QVAL_OK);
    QVAL_AudioSetData(0, 50, keep.back().data(), keep.back().size());
    Prepare(Audio_FindAsset(id));
    const uint32_t v = Play(id);
    ASSERT_NE(v, 0xFFFFFFFFu);
    EXPECT_EQ(Audio_FindVoice(v)->taskDecoded, 1);
    // The workers decode on their threads: mix until sound arrives.
    double energy = 0;
    int blocks = 0;
    // Stops at the first block that isn't silent, after at most 400 tries, so a decoder that never
    // delivers fails the test instead of hanging it. Squaring the samples keeps positive and
    // negative ones from cancelling out.
    for (; blocks < 400 && energy == 0; ++blocks) {
        usleep(2000);
        for (float x : Block(480)) energy += double(x) * x;
    }
    EXPECT_GT(energy, 0.0);
    // 200 blocks of 480 are 96000 frames, well beyond the 12000 of the sound, so it ends by itself
    // and its record says it was not stopped.
    for (int i = 0; i < 200; ++i) {
        usleep(1000);
        Block(480);
        QVAL_Tick();
    }
    auto records = PopAll();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].voiceId, int32_t(v));
    EXPECT_EQ(records[0].wasStopped, 0);

    // Sounds whose tasks fail: each logs its text and its voice ends stopped.
    // A ".wav" streamed as compressed; Ogg of four channels (which the mixer
    // could never play) streamed and in memory.
    WriteFile(dir + "/s.wav", WavWriter_Pcm16(1, 48000, pcm));
    const std::vector<uint8_t> quad = OggWriter_Encode(OggWriter_Sine(440, 0.25, 4, 48000, 0.5), 4, 48000);
    WriteFile(dir + "/quad.ogg", quad);
    std::vector<uint8_t> quadEntry(4);
    const uint32_t quadBytes = uint32_t(quad.size());
    std::memcpy(quadEntry.data(), &quadBytes, 4);
    quadEntry.insert(quadEntry.end(), quad.begin(), quad.end());
    // This entry must remain the last one pushed, because the in-memory case below finds it with
    // keep.back().
    keep.push_back(quadEntry);
    const struct {
        const char* name;
        std::string stream;   // "" plays the in-memory four-channel asset
        const char* error;
    } failing[] = {
        {"wav streamed", dir + "/s.wav", "Error: Bitstream/page/packet is not Vorbis data.\n"},
        {"four channels streamed", dir + "/quad.ogg", "Error: Number of channels was invalid\n"},
        {"four channels in memory", "", "Error: Number of channels was invalid\n"},
    };
    for (const auto& f : failing) {
        int32_t sound = -1;
        if (!f.stream.empty()) {
            ASSERT_EQ(QVAL_StreamCreate(f.stream.c_str(), 1, &sound), QVAL_OK) << f.name;
        } else {
            const AudioSoundDescription quadSound{"quad", nullptr, 102, 1.0f, 0, 51, 0.25f};
            ASSERT_EQ(QVAL_AudioAssetCreate(&quadSound, &sound), QVAL_OK);
            QVAL_AudioSetData(0, 51, keep.back().data(), keep.back().size());
            Prepare(Audio_FindAsset(sound));
        }
        // Two cases in a row expect the same text, so a line left over from the one before would
        // let a silent failure pass.
        LogLines::Get().clear();
        const uint32_t w = Play(sound);
        // Starting succeeds even for these sounds: the fault appears only when the task opens its
        // stream, so the voice exists first and is stopped later.
        ASSERT_NE(w, 0xFFFFFFFFu) << f.name;
        EXPECT_EQ(Audio_FindVoice(w)->taskDecoded, 1) << f.name;
        records.clear();
        // The failure comes from a worker thread, so the loop mixes and ticks until a record
        // arrives, and gives up after 200 tries.
        for (int i = 0; i < 200; ++i) {
            usleep(2000);
            Block(64);
            QVAL_Tick();
            records = PopAll();
            if (!records.empty()) break;
        }
        ASSERT_EQ(records.size(), 1u) << f.name;
        EXPECT_EQ(records[0].voiceId, int32_t(w)) << f.name;
        EXPECT_EQ(records[0].wasStopped, 1) << f.name;
        EXPECT_TRUE(LogLines::Has(f.error)) << f.name;
    }
}
