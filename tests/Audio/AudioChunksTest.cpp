// The SOND, AGRP and AUDO readers over a game image written by the sound
// writer: a zero entry registers the defaults, and every entry offset,
// string offset, count and data length that leaves the image or its chunk
// fails the load with the chunk, the offset and the reason.
#include "Files/Audio/Audio.h"
#include "Files/Audio/AudioInternal.h"
#include "Files/GameData/GameData.h"
#include "Files/Script/Script.h"
#include "QVAL/src/Engine.h"
#include "tests/support/AudioTables.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SoundWriter.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {
void quiet(const char*) {}

// Copies the bytes instead of casting the pointer, since the word need not be aligned for a
// uint32_t. The caller keeps at + 4 within the image.
uint32_t wordAt(const std::vector<uint8_t>& image, size_t at)
{
    uint32_t v;
    std::memcpy(&v, image.data() + at, 4);
    return v;
}
// Overwrites in place, so a damaged image keeps its size and its other offsets; the expected
// messages look up chunks and entries after the damage.
void setWord(std::vector<uint8_t>& image, size_t at, uint32_t v) { std::memcpy(image.data() + at, &v, 4); }

std::string hex(uint64_t v)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

// A game of two sounds (the second an empty slot), two groups (the second an
// empty slot) and the first sound's data.
struct SoundImage {
    CGameWriter writer;
    std::vector<uint8_t> image;
    SoundImage()
    {
        std::vector<WriterSound> sounds(2);
        sounds[0].name = "snd_a";
        sounds[0].type = 10;
        sounds[0].file = "a.ogg";
        sounds[1].empty = true;
        std::vector<WriterAudioGroup> groups(2);
        groups[1].empty = true;
        SoundWriter_Write(writer, sounds, groups, {WavWriter_Pcm16(1, 22050, SoundWriter_Sine(440, 0.5, 22050, 0.01))});
        image = writer.Build();
    }
    // A chunk starts with four bytes of tag and four of length, so its body begins at 8 and the
    // length word sits at 4. The body opens with the entry count, followed by one 4-byte offset
    // per entry, which puts entry 0's slot at Body + 4.
    size_t Body(const char* tag) { return writer.chunkOffsets[tag] + 8; }
    uint32_t Length(const char* tag) { return wordAt(image, writer.chunkOffsets[tag] + 4); }
    // The first entry's offset in the chunk's table.
    uint32_t Entry(const char* tag) { return wordAt(image, Body(tag) + 4); }
};

// Reads the three chunks in the chunk pass's order; the first refusal stops.
bool readAll(SoundImage& s, uint32_t soundLength = 0)
{
    uint8_t* image = s.image.data();
    const size_t n = s.image.size();
    // The && chain stops at the first chunk that fails, so the last error belongs to that chunk. A
    // case that damages AGRP or AUDO needs the chunks before it to load, and leaves their entries
    // registered.
    return Audio_ReadSoundChunk(image + s.Body("SOND"), soundLength ? soundLength : s.Length("SOND"), image, n) &&
           Audio_ReadGroupChunk(image + s.Body("AGRP"), s.Length("AGRP"), image, n) &&
           Audio_ReadDataChunk(image + s.Body("AUDO"), s.Length("AUDO"), image, n);
}

class AudioChunks : public ::testing::Test {
protected:
    void SetUp() override
    {
        Script_SetMainThread();
        LogCapture_Set(quiet);
        RuntimeSettings settings;
        Audio_Module().init(settings);
        GameFile_ClearError();
    }
    void TearDown() override
    {
        AudioTables_Empty();
        Audio_Module().shutdown();
        // The SoundImage is a local of the test body and is destroyed before TearDown runs, so the
        // image registered from it is replaced by none.
        GameFile_SetImage(nullptr, 0, false);
        GameFile_ClearError();
        LogCapture_Set(nullptr);
    }
};
} // namespace

TEST_F(AudioChunks, AZeroEntryRegistersTheDefaults)
{
    SoundImage s;
    GameFile_SetImage(s.image.data(), s.image.size(), false);
    ASSERT_TRUE(readAll(s)) << GameFile_LastError();
    EngineState& e = Engine();
    // The empty slot still takes its place in the list, so the sounds after such a slot would keep
    // their indices.
    ASSERT_EQ(e.assets.size(), 2u);
    const SoundAsset* named = e.assets[0];
    EXPECT_EQ(named->name, "snd_a");
    EXPECT_NE(named->streamPath.find("a.ogg"), std::string::npos) << "codes 1 to 100 keep their file";
    const SoundAsset* zero = e.assets[1];
    EXPECT_EQ(zero->name, "unused");
    EXPECT_EQ(zero->streamPath, "") << "no path";
    EXPECT_EQ(zero->excluded, 1) << "type 104";
    EXPECT_EQ(zero->streamed + zero->compressed + zero->decodeOnLoad, 0);
    EXPECT_EQ(GainRamp_Get(&zero->gain), 1.0f);
    EXPECT_EQ(zero->groupId, -1);
    EXPECT_EQ(zero->groupIndex, -1);
    EXPECT_EQ(zero->duration, -1.0);
    const AudioGroup* unused = e.groups.Find(1);
    ASSERT_NE(unused, nullptr);
    EXPECT_EQ(unused->name, "unused");
    EXPECT_EQ(unused->path, "unused.dat");
}

TEST_F(AudioChunks, OffsetsOutsideTheImageFailTheLoadNamingTheChunk)
{
    // Some values are chosen to wrap in 32 bits. An AUDO count of 0x40000000 times 4 bytes per
    // offset is 2^32, which would become 0, and a data length of 0xfffffff0 added to an entry's
    // offset would land below that offset. Both must be refused, so the bounds checks cannot rest
    // on 32-bit results.
    struct Case {
        const char* name;
        std::function<void(SoundImage&)> damage;
        // Called after the damage, since the offsets are known only once the image is built. The
        // message names the place of the bad word: the body for a count, the table slot for an
        // entry offset, the entry's own word for a string offset. A bad AUDO data length is
        // reported at the table slot too.
        std::function<std::string(SoundImage&)> error;
        // The first case passes 3, one byte less than the count needs.
        uint32_t soundLength = 0;   // the SOND chunk's length as the pass hands it (0: its own)
    } cases[] = {
        {"SOND without a count", nullptr,
         [](SoundImage& s) { return "SOND chunk at offset " + hex(s.Body("SOND")) + ": the chunk holds no count"; }, 3},
        {"SOND count past the chunk", [](SoundImage& s) { setWord(s.image, s.Body("SOND"), 0x10000000u); },
         [](SoundImage& s) { return "SOND chunk at offset " + hex(s.Body("SOND")) + ": 268435456 entries do not fit the chunk"; }},
        {"SOND entry outside the file", [](SoundImage& s) { setWord(s.image, s.Body("SOND") + 4, 0xFFFFFFF0u); },
         [](SoundImage& s) { return "SOND chunk at offset " + hex(s.Body("SOND") + 4) + ": entry 0 at 0xfffffff0 lies outside the file"; }},
        {"SOND entry's last word outside the file", [](SoundImage& s) { setWord(s.image, s.Body("SOND") + 4, uint32_t(s.image.size() - 36)); },
         [](SoundImage& s) {
             // An entry placed 36 bytes before the end still has nine whole words inside the image
             // and is refused all the same, so the check has to cover the entry's full length and
             // not just its start.
             return "SOND chunk at offset " + hex(s.Body("SOND") + 4) + ": entry 0 at " + hex(s.image.size() - 36) + " lies outside the file";
         }},
        {"SOND name outside the file", [](SoundImage& s) { setWord(s.image, s.Entry("SOND"), 0xFFFFFF00u); },
         [](SoundImage& s) { return "SOND chunk at offset " + hex(s.Entry("SOND")) + ": string offset 0xffffff00 names no string"; }},
        {"SOND file name outside the file", [](SoundImage& s) { setWord(s.image, s.Entry("SOND") + 12, 0xFFFFFF00u); },
         [](SoundImage& s) { return "SOND chunk at offset " + hex(s.Entry("SOND") + 12) + ": string offset 0xffffff00 names no string"; }},
        {"AGRP count past the chunk", [](SoundImage& s) { setWord(s.image, s.Body("AGRP"), 5); },
         [](SoundImage& s) { return "AGRP chunk at offset " + hex(s.Body("AGRP")) + ": 5 entries do not fit the chunk"; }},
        {"AGRP entry outside the file", [](SoundImage& s) { setWord(s.image, s.Body("AGRP") + 4, uint32_t(s.image.size() - 4)); },
         [](SoundImage& s) {
             // The last four bytes have room for the entry's name offset but not for the file
             // offset at + 4, so the entry sticks out of the image.
             return "AGRP chunk at offset " + hex(s.Body("AGRP") + 4) + ": entry 0 at " + hex(s.image.size() - 4) + " lies outside the file";
         }},
        {"AGRP name outside the file", [](SoundImage& s) { setWord(s.image, s.Entry("AGRP"), 0xFFFFFF00u); },
         [](SoundImage& s) { return "AGRP chunk at offset " + hex(s.Entry("AGRP")) + ": string offset 0xffffff00 names no string"; }},
        {"AGRP file outside the file", [](SoundImage& s) { setWord(s.image, s.Entry("AGRP") + 4, 0xFFFFFF00u); },
         [](SoundImage& s) { return "AGRP chunk at offset " + hex(s.Entry("AGRP") + 4) + ": string offset 0xffffff00 names no string"; }},
        {"AUDO count past the chunk", [](SoundImage& s) { setWord(s.image, s.Body("AUDO"), 0x40000000u); },
         [](SoundImage& s) { return "AUDO chunk at offset " + hex(s.Body("AUDO")) + ": 1073741824 entries do not fit the chunk"; }},
        {"AUDO entry outside the file", [](SoundImage& s) { setWord(s.image, s.Body("AUDO") + 4, uint32_t(s.image.size() - 2)); },
         [](SoundImage& s) {
             // Two bytes remain, half of the 4-byte length that opens an AUDO entry, so not even
             // the length can be read.
             return "AUDO chunk at offset " + hex(s.Body("AUDO") + 4) + ": entry 0 at " + hex(s.image.size() - 2) + " lies outside the file";
         }},
        {"AUDO entry longer than the file", [](SoundImage& s) { setWord(s.image, s.Entry("AUDO"), 0xFFFFFFF0u); },
         [](SoundImage& s) { return "AUDO chunk at offset " + hex(s.Body("AUDO") + 4) + ": entry 0 at " + hex(s.Entry("AUDO")) + " lies outside the file"; }},
    };
    for (Case& c : cases) {
        SoundImage s;
        // The first case has no damage function, and calling an empty std::function throws
        // std::bad_function_call.
        if (c.damage) c.damage(s);
        GameFile_ClearError();
        GameFile_SetImage(s.image.data(), s.image.size(), false);
        EXPECT_FALSE(readAll(s, c.soundLength)) << c.name;
        EXPECT_EQ(std::string(GameFile_LastError()), "Error: " + c.error(s)) << c.name;
        // Cases that fail in AGRP or AUDO have already registered the sounds, so the tables are
        // emptied before the next image is read.
        AudioTables_Empty();
    }
}
