// The PSEM and PSYS readers and systems made from their assets, without a
// device or a room: the asset's last emitter in slot 0, colour words with
// their alphas, an emitter without a name, burst emitters with and without
// a delay, asset bursts adding emitters to a system, damaged chunks refused
// with their tag and offset while nothing is loaded, and the embedded shape
// images found by name only when a whole texture-page entry lies in the file.
#include "Files/GameData/GameData.h"
#include "Files/Particles/Particles.h"
#include "Files/StdLib/Random.h"
#include "tests/support/ParticleWriter.h"

#include <gtest/gtest.h>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace particle_asset_test {
namespace {

// Goes through memcpy because an offset in the file need not be aligned for a uint32_t. The bytes
// are taken in the machine's own order, and nothing checks the range: the caller must leave four
// bytes from `at` on.
uint32_t AssetWord(const std::vector<uint8_t>& image, size_t at)
{
    uint32_t v;
    std::memcpy(&v, image.data() + at, 4);
    return v;
}
// Overwrites four bytes in place, so the image keeps its size and every offset taken before stays
// right. The damage cases depend on that.
void AssetSetWord(std::vector<uint8_t>& image, size_t at, uint32_t v) { std::memcpy(image.data() + at, &v, 4); }

// A built file with both chunks: where their bodies lie.
struct AssetFile {
    // The bodies are kept as offsets from the start of the image, not as pointers, so a copy of
    // the struct can be damaged on its own while the offsets still fit it.
    std::vector<uint8_t> image;
    size_t psem = 0, psys = 0;
    uint32_t psemLength = 0, psysLength = 0;
};

AssetFile AssetWrite(const std::vector<WriterParticleEmitter>& emitters, const std::vector<WriterParticleSystem>& systems)
{
    CGameWriter writer;
    ParticleWriter_Write(writer, emitters, systems);
    AssetFile w;
    w.image = writer.Build();
    // The writer notes where a chunk's header starts. The header is 8 bytes, a four-letter tag and
    // a length word, so the body begins 8 further on and its length is the word 4 bytes before the
    // body.
    w.psem = writer.chunkOffsets.at("PSEM") + 8;
    w.psys = writer.chunkOffsets.at("PSYS") + 8;
    w.psemLength = AssetWord(w.image, w.psem - 4);
    w.psysLength = AssetWord(w.image, w.psys - 4);
    return w;
}

// Systems, types, assets and the game file are state of the whole process, so the fixture empties
// them before and after each test. Systems go before types because their emitters name types by
// id.
class ParticleAssets : public ::testing::Test {
protected:
    AssetFile file;
    void SetUp() override
    {
        ParticleSystems_DestroyAll();
        ParticleTypes_FreeAll();
        ParticleAssets_Clear();
        // A fixed seed makes the random draws of a test the same on every run.
        Random_SetSeed(5);
    }
    void TearDown() override
    {
        ParticleSystems_DestroyAll();
        ParticleTypes_FreeAll();
        ParticleAssets_Clear();
        // The game file was pointed at bytes that the fixture or the test body owns; it is set to
        // nothing here so that no later test meets an image that is gone.
        GameFile_SetImage(nullptr, 0, false);
        GameFile_ClearError();
    }
    // Takes the file by value and moves it into the fixture, so the bytes handed to the loaders
    // live as long as the test. PSEM is read first, and when it is refused PSYS is not tried. The
    // error is cleared first, so Error() afterwards speaks of this load alone.
    bool Load(AssetFile w)
    {
        file = std::move(w);
        GameFile_ClearError();
        GameFile_SetImage(file.image.data(), file.image.size(), false);
        return ParticleEmitters_Load(file.image.data() + file.psem, file.psemLength, file.image.data(), file.image.size()) &&
               ParticleSystems_Load(file.image.data() + file.psys, file.psysLength, file.image.data(), file.image.size());
    }
    // With no error set this gives an empty string, so the tests can search and print it without a
    // null check.
    static std::string Error() { return GameFile_LastError() ? GameFile_LastError() : ""; }
};

// Both life bounds are 1000 steps, far more than the 30 updates the longest test here makes. No
// such particle dies during a test, so the counts only grow.
WriterParticleEmitter AssetStill(const std::string& name)
{
    WriterParticleEmitter e;
    e.name = name;
    e.lifeMin = e.lifeMax = 1000;
    return e;
}

TEST_F(ParticleAssets, EntriesBecomeEmittersAndTypesLastEmitterFirst)
{
    std::vector<WriterParticleEmitter> emitters;
    for (int i = 0; i < 8; ++i) emitters.push_back(AssetStill("e" + std::to_string(i)));
    // The top byte is the alpha: 0x80 is 128, which becomes 128/255, about 0.502. The next two
    // words have 0x00 and 0xFF there and give alphas 0 and 1.
    emitters[4].colour[0] = 0x80332211;   // alpha 128
    emitters[4].colour[1] = 0x00FFFFFF;
    emitters[4].colour[2] = 0xFF0000FF;
    emitters[7].name = "";                // a name offset of 0
    emitters[7].cx = 50;
    emitters[7].cy = 20;
    emitters[7].w = 40;
    emitters[7].h = 10;
    WriterParticleSystem system;
    system.name = "ps_pair";
    system.xorigin = 3;
    system.yorigin = -4;
    system.drawOrder = 1;
    // Listed as 4 then 7, so entry 7 is expected in slot 0 and entry 4 in slot 1.
    system.emitters = {4, 7};
    ASSERT_TRUE(Load(AssetWrite(emitters, {system}))) << Error();
    ASSERT_EQ(ParticleEmitterAssets_Count(), 8);
    ASSERT_EQ(ParticleSystemAssets_Count(), 1);
    EXPECT_STREQ(ParticleSystemAsset_Name(0), "ps_pair");

    // The type of entry 4: colour mode 2, the words whole, alphas from their
    // top bytes.
    const ParticleEmitter* e4 = ParticleEmitterAsset_Get(4);
    ASSERT_NE(e4, nullptr);
    const ParticleType* t = ParticleType_Get(e4->parttype);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->colourMode, 2);
    EXPECT_EQ(uint32_t(t->colour[0]), 0x80332211u);
    EXPECT_NEAR(t->alpha1, 128.0 / 255, 1e-6);
    EXPECT_EQ(t->alpha2, 0);
    EXPECT_EQ(t->alpha3, 1);
    // Entry 7 has no name; its region comes from its centre and size.
    const ParticleEmitter* e7 = ParticleEmitterAsset_Get(7);
    EXPECT_FALSE(e7->hasName);
    // The region is the centre plus and minus half the size: 50 ± 20 gives 30 to 70 across, 20 ± 5
    // gives 15 to 25 down.
    EXPECT_EQ(std::vector<float>({e7->xmin, e7->xmax, e7->ymin, e7->ymax}), std::vector<float>({30, 70, 15, 25}));

    const int32_t h = ParticleSystem_CreateForTrack(0);
    const ParticleSystem* s = ParticleSystem_Get(h);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->emitters.size(), 2u);
    EXPECT_FALSE(s->emitters[0]->hasName) << "slot 0 comes from entry 7";
    EXPECT_EQ(s->emitters[0]->parttype, e7->parttype);
    EXPECT_EQ(s->emitters[1]->name, "e4");
    EXPECT_EQ(s->emitters[1]->parttype, e4->parttype);
    EXPECT_EQ(std::vector<float>({s->xorigin, s->yorigin}), std::vector<float>({3, -4}));
    EXPECT_FALSE(s->oldtonew);
    // A colour of the particle: the type's first word, its alpha its own.
    ParticleEmitter_Burst(h, 1, e4->parttype, 1);
    ASSERT_EQ(s->emitters[1]->count, 1);
    EXPECT_EQ(s->emitters[1]->particles[0].colour, 0x80332211u);
    EXPECT_NEAR(s->emitters[1]->particles[0].alpha, 128.0 / 255, 1e-6);

    // A particle track's system keeps the matrix its track sets; any other
    // system's step rebuilds its own.
    const int32_t plain = ParticleSystem_Create(-1, true, nullptr, -1);
    // 77 is a marker. It must survive the update in the track's system and be replaced by 0 in the
    // plain one.
    for (int32_t handle : {h, plain}) ParticleSystem_Get(handle)->matrix[12] = 77;
    ParticleSystem_Update(h);
    ParticleSystem_Update(plain);
    EXPECT_EQ(s->matrix[12], 77);
    EXPECT_EQ(ParticleSystem_Get(plain)->matrix[12], 0);
}

TEST_F(ParticleAssets, BurstEmittersFireAtCreationOrAfterTheirDelay)
{
    WriterParticleEmitter now = AssetStill("now"), later = AssetStill("later"), stream = AssetStill("stream");
    now.mode = later.mode = 1;
    now.number = 3;
    later.number = 2;
    // Equal bounds leave nothing to chance: the delay is exactly 10 steps.
    later.delayMin = later.delayMax = 10;
    stream.number = 1;
    WriterParticleSystem system;
    system.emitters = {0, 1, 2};
    ASSERT_TRUE(Load(AssetWrite({now, later, stream}, {system}))) << Error();
    const int32_t h = ParticleSystem_CreateForTrack(0);
    const ParticleSystem* s = ParticleSystem_Get(h);
    ASSERT_NE(s, nullptr);
    // Slots: stream, later, now.
    const ParticleEmitter *st = s->emitters[0], *la = s->emitters[1], *no = s->emitters[2];
    EXPECT_EQ(no->count, 3) << "a burst without delay fires when the system is made";
    EXPECT_EQ(la->count, 0);
    EXPECT_EQ(st->count, 0) << "a stream waits for the step";
    std::vector<int> later_counts;
    // later_counts[k - 1] holds the count after update k, so index 8 is the ninth update and index
    // 9 the tenth.
    for (int k = 1; k <= 30; ++k) {
        ParticleSystem_Update(h);
        later_counts.push_back(la->count);
    }
    EXPECT_EQ(later_counts[8], 0);
    EXPECT_EQ(later_counts[9], 2) << "the delayed burst fires on the tenth update";
    EXPECT_EQ(later_counts[29], 2) << "and never again";
    EXPECT_EQ(no->count, 3);
    // One particle a step over 30 steps, none of them old enough to die.
    EXPECT_EQ(st->count, 30);
}

TEST_F(ParticleAssets, AssetBurstsAddEmittersToTheSystem)
{
    WriterParticleEmitter a = AssetStill("a"), b = AssetStill("b"), c = AssetStill("c");
    a.number = 1;
    b.number = 2;
    c.number = 3;
    c.cx = 100;
    WriterParticleSystem system;
    system.emitters = {0, 1, 2};
    ASSERT_TRUE(Load(AssetWrite({a, b, c}, {system}))) << Error();
    const int32_t h = ParticleSystem_Create(-1, true, nullptr, -1);
    // The system already has one emitter before the burst. The asset's last emitter goes into that
    // slot and the other two add slots, which makes three and not four.
    ASSERT_EQ(ParticleEmitter_Create(h), 0);
    ParticleSystem_BurstAsset(h, 10, 5, 0);
    const ParticleSystem* s = ParticleSystem_Get(h);
    ASSERT_EQ(s->emitters.size(), 3u);
    // The asset's last emitter into the first enabled slot, moved by (10, 5).
    EXPECT_EQ(s->emitters[0]->count, 3);
    // The emitter's centre of 100 plus the burst's 10; down, 0 plus 5.
    EXPECT_EQ(s->emitters[0]->particles[0].x, 110);
    EXPECT_EQ(s->emitters[0]->particles[0].y, 5);
    EXPECT_EQ(s->emitters[1]->count, 2);
    EXPECT_EQ(s->emitters[2]->count, 1);
    // Nothing happens for an asset or a system that does not exist.
    ParticleSystem_BurstAsset(h, 0, 0, 5);
    // Only one system exists, so h + 1 names none. The total stays at 3 + 2 + 1 = 6.
    ParticleSystem_BurstAsset(h + 1, 0, 0, 0);
    EXPECT_EQ(ParticleSystem_CountParticles(h), 6);
}

// Each case breaks one thing in a fresh copy of a good file. The load must fail with the tag, the
// file offset and the text expected, and the chunk at fault must leave nothing behind.
TEST_F(ParticleAssets, DamagedChunksAreRefusedWithTheirOffsetAndLoadNothing)
{
    WriterParticleEmitter one = AssetStill("one");
    WriterParticleSystem system;
    system.emitters = {0};
    // Two entries in each chunk, so that the second entry's offset word, at body + 12, can be
    // damaged while the first stays whole.
    const AssetFile good = AssetWrite({one, one}, {system, system});
    // A body has its count at + 4 and from + 8 one word per entry, holding the entry's offset from
    // the start of the file. An entry's first word is the offset of its name.
    const size_t entry0 = AssetWord(good.image, good.psem + 8), sys0 = AssetWord(good.image, good.psys + 8);
    // An entry moved to end - 100 starts inside the file but has too few bytes left, so the error
    // gives the entry's own offset. One moved past the end is reported at the word in the chunk
    // that points to it.
    const size_t end = good.image.size();
    struct Case {
        const char* label;
        // Mostly changes bytes of the image, but the short body case changes only the length given
        // to the loader: 6 bytes end inside the count word, which takes bytes 4 to 7. The PSYS
        // count of 0x40000000 times 4 bytes is 2^32, which would wrap to 0 in 32 bits.
        std::function<void(AssetFile&)> damage;
        const char* tag;
        // Counted from the start of the file, not of the chunk, and taken from the good file,
        // whose layout the damaged copy shares.
        size_t offset;
        const char* text;
    } cases[] = {
        {"PSEM count", [](AssetFile& w) { AssetSetWord(w.image, w.psem + 4, 5000); }, "PSEM", good.psem + 4, "entries do not fit"},
        {"PSEM short body", [](AssetFile& w) { w.psemLength = 6; }, "PSEM", good.psem, "holds no entry count"},
        {"PSEM entry outside", [](AssetFile& w) { AssetSetWord(w.image, w.psem + 12, uint32_t(w.image.size() + 8)); }, "PSEM", good.psem + 12,
         "entry 1 lies outside the file"},
        {"PSEM entry past the end", [end](AssetFile& w) { AssetSetWord(w.image, w.psem + 12, uint32_t(end - 100)); }, "PSEM", end - 100,
         "entry 1 runs past the end"},
        {"PSEM name", [entry0](AssetFile& w) { AssetSetWord(w.image, entry0, 0xFFFFFF00u); }, "PSEM", entry0, "entry 0 names a string outside"},
        {"PSYS count", [](AssetFile& w) { AssetSetWord(w.image, w.psys + 4, 0x40000000); }, "PSYS", good.psys + 4, "entries do not fit"},
        {"PSYS emitters", [sys0](AssetFile& w) { AssetSetWord(w.image, sys0 + 20, 0x10000000); }, "PSYS", sys0 + 20,
         "emitters of entry 0 run past the end"},
        {"PSYS name", [sys0](AssetFile& w) { AssetSetWord(w.image, sys0, uint32_t(w.image.size() + 40)); }, "PSYS", sys0,
         "entry 0 names a string outside"},
    };
    for (const Case& c : cases) {
        // A PSYS case loads its intact PSEM chunk first and so makes emitters and types; they must
        // go before the next case checks that there are none.
        ParticleTypes_FreeAll();
        ParticleAssets_Clear();
        AssetFile w = good;
        c.damage(w);
        EXPECT_FALSE(Load(w)) << c.label;
        char where[96];
        std::snprintf(where, sizeof where, "%s chunk at offset 0x%zx: ", c.tag, c.offset);
        EXPECT_NE(Error().find(where), std::string::npos) << c.label << ": " << Error() << " (wanted " << where << ")";
        EXPECT_NE(Error().find(c.text), std::string::npos) << c.label << ": " << Error();
        // The damaged chunk made nothing.
        if (std::string(c.tag) == "PSEM") {
            EXPECT_EQ(ParticleEmitterAssets_Count(), 0) << c.label;
            EXPECT_EQ(ParticleTypes_Count(), 0) << c.label;
        } else {
            // Only the systems are counted here, since the PSEM chunk before it was good and did
            // load.
            EXPECT_EQ(ParticleSystemAssets_Count(), 0) << c.label;
        }
    }
}

TEST_F(ParticleAssets, NumbersPastTheRangesAreClamped)
{
    // Lives and frames stored as floats that fit no integer; a number that
    // is no number; a delay of up to infinity steps.
    WriterParticleEmitter odd = AssetStill("odd"), late = AssetStill("late");
    // Converting a float that fits no int32_t is undefined in C++, so the loader has to clamp
    // first: NaN becomes 0, 1e30 becomes INT32_MAX and -1e30 becomes INT32_MIN.
    odd.lifeMin = NAN;
    odd.lifeMax = 1e30f;
    odd.frame = -1e30f;
    odd.number = NAN;
    late.delayMax = INFINITY;
    late.mode = 1;
    WriterParticleSystem system;
    system.emitters = {0, 1};
    ASSERT_TRUE(Load(AssetWrite({odd, late}, {system}))) << Error();
    const ParticleEmitter* e = ParticleEmitterAsset_Get(0);
    const ParticleType* t = ParticleType_Get(e->parttype);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::vector<int32_t>({t->life_min, t->life_max, t->frame}), std::vector<int32_t>({0, INT32_MAX, INT32_MIN}));
    const int32_t h = ParticleSystem_CreateForTrack(0);
    ParticleSystem* s = ParticleSystem_Get(h);
    ASSERT_NE(s, nullptr);
    // Slot 0 is "late", the asset's last emitter; "odd" is in slot 1.
    EXPECT_GE(s->emitters[0]->delayLeft, 0) << "the delay drawn from 0 to infinity is a whole number of steps";
    for (int k = 0; k < 3; ++k) ParticleSystem_Update(h);
    // The total is 0 only if a NaN number leaves no particles and the drawn delay outlasts these
    // three updates.
    EXPECT_EQ(ParticleSystem_CountParticles(h), 0);
    // A number of minus infinity: one particle in a vast number of bursts.
    ParticleEmitter_EmitInRegion(s, s->emitters[1], 0, 0, 0, 0, 0, 0, e->parttype, -INFINITY);
    EXPECT_LE(ParticleSystem_CountParticles(h), 1);
}

TEST_F(ParticleAssets, EmbeddedShapesAreFoundByNameWhenTheirEntryFitsTheFile)
{
    // 64 bytes of file; the entries at 8 (22 bytes fit) and 50 (14 left).
    std::vector<uint8_t> image(64, 0);
    // With 22 bytes to an entry, the one at 8 ends at 30 and the one at 30 ends at 52, both inside
    // the 64. The one at 50 would end at 72, so its shape must not be found, nor the one whose
    // pointer is null.
    GameFile_SetImage(image.data(), image.size(), false);
    GameFileState::EmbeddedImage table[] = {
        {"big_pt_shape_star_2x", image.data() + 8},
        {"pt_shape_disk", image.data() + 50},
        {"pt_shape_ring", nullptr},
        {"pt_shape_snow", image.data() + 30},
    };
    // The table is a local of this test, so the global must get its old values back before the
    // end. Checks in between are EXPECTs: a failed ASSERT would return early and skip that.
    GameFileState::EmbeddedImage* saved = g_GameFile.embedded;
    const uint32_t savedCount = g_GameFile.embeddedCount;
    g_GameFile.embedded = table;
    g_GameFile.embeddedCount = 4;
    ParticleShapes_Load();
    struct Case {
        int32_t shape;
        const char* name;
    } cases[] = {{4, "big_pt_shape_star_2x"}, {1, nullptr}, {6, nullptr}, {13, "pt_shape_snow"}, {0, nullptr}};
    for (const Case& c : cases) {
        // Shape 4 is found although its image's name has more text before and after
        // "pt_shape_star"; shape 0 has no image in the table.
        const char* found = ParticleShape_EmbeddedName(c.shape);
        if (c.name) EXPECT_STREQ(found, c.name) << c.shape;
        else EXPECT_EQ(found, nullptr) << c.shape;
    }
    // Without embedded images every shape draws its own.
    g_GameFile.embeddedCount = 0;
    // The names are looked up at load time, so the new count shows only after loading again. This
    // load must also drop the names found by the first.
    ParticleShapes_Load();
    for (int32_t s = 0; s < PARTICLE_SHAPE_COUNT; ++s) EXPECT_EQ(ParticleShape_EmbeddedName(s), nullptr) << s;
    g_GameFile.embedded = saved;
    g_GameFile.embeddedCount = savedCount;
}

} // namespace
} // namespace particle_asset_test
