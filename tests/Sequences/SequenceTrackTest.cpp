// The tracks of sequence entries: the stored order reversed, keyframes kept
// in position order, kinds whose records carry curves, child tracks, type
// names that name no track, damaged lists refused with their offset; and a
// sprite's own sequence steering layer_sprite_index on a fixture room.
#include "Files/Graphics/Graphics.h"
#include "Files/Layers/LayerBuiltins.h"
#include "Files/Sequences/Sequences.h"
#include "tests/Layers/LayerFixture.h"
#include "tests/support/SequenceWriter.h"
#include "tests/support/SpriteWriter.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>

namespace {

WriterTrack Track(const std::string& kind, const std::string& name, std::vector<std::pair<float, float>> keys = {})
{
    return SequenceWriter_Track(kind, name, keys);
}

std::vector<float> Positions(SeqTrack& t)
{
    std::vector<float> p;
    for (const auto& k : t.GetRoot()->keys) p.push_back(k->frame);
    return p;
}
std::vector<bool> Stretches(SeqTrack& t)
{
    std::vector<bool> s;
    for (const auto& k : t.GetRoot()->keys) s.push_back(k->stretch);
    return s;
}

// One sequence of every list shape: message events before the tracks; a
// real track with curve resources and embedded curves in its records, a
// group with two children, a track of an unknown kind (with a child) and
// a sprite-frames track whose keyframes are stored out of order, one
// position twice.
WriterSequence Rich()
{
    WriterSequence s;
    s.name = "seq_rich";
    s.messageEvents = 2;
    WriterTrack real = Track("RealTrack", "alpha", {{0, 1}, {4, 2}});
    real.curveResources = 2;
    real.linkTags = {0, 1, 2};
    real.keys[1].embeddedCurve = true;
    real.keys[1].channels = 2;
    WriterTrack group = Track("GroupTrack", "group");
    group.children = {Track("SpriteFramesTrack", "first child", {{0, 1}}), Track("TextTrack", "second child", {{3, 1}})};
    WriterTrack unknown = Track("MysteryTrack", "unknown");
    unknown.children = {Track("BoolTrack", "lost child", {{1, 1}})};
    WriterTrack frames = Track("SpriteFramesTrack", "frames", {{9, 3}, {0, 2}, {5, 4}, {2, 3}, {5, 7}});
    frames.keys[0].stretch = true;
    s.tracks = {real, group, unknown, frames};
    return s;
}

struct SequenceTrackTest : LayerFixture {
    WrittenChunk file;

    bool LoadSequences(WrittenChunk chunk)
    {
        file = std::move(chunk);
        GameFile_ClearError();
        GameFile_SetImage(file.image.data(), file.image.size(), false);
        return Sequences_Load(file.image.data() + file.body, file.length, file.image.data(), file.image.size());
    }
    static WrittenChunk SequenceChunk(const std::vector<WriterSequence>& sequences)
    {
        CGameWriter writer;
        SequenceWriter_Write(writer, sequences);
        return GameWriter_BuildChunk(writer, "SEQN");
    }
    static std::string Error() { return GameFile_LastError() ? GameFile_LastError() : ""; }

    void SetUp() override
    {
        LayerFixture::SetUp();
        Sequences_Module().init(RuntimeSettings());
    }
    void TearDown() override
    {
        Function_ClearAll();
        LayerFixture::TearDown();
        Sequences_Module().shutdown();
        Sprites_FreeAll();
        GameFile_SetImage(nullptr, 0, false);
    }
};

TEST_F(SequenceTrackTest, TracksAreKeptInReverseWithTheirKeyframesInPositionOrder)
{
    ASSERT_TRUE(LoadSequences(SequenceChunk({Rich()}))) << Error();
    const Sequence* s = Sequence_Get(0);
    ASSERT_NE(s, nullptr);
    // Stored real, group, unknown, frames: the unknown kind makes no track.
    ASSERT_EQ(s->tracks.size(), 3u);
    SeqTrack& frames = *s->tracks[0];
    SeqTrack& group = *s->tracks[1];
    SeqTrack& real = *s->tracks[2];
    EXPECT_EQ(frames.type, TRACK_SPRITE_FRAMES);
    EXPECT_EQ(frames.name, "frames");
    // Sorted; the second keyframe at 5 is refused, the first keeps its length.
    EXPECT_EQ(Positions(frames), (std::vector<float>{0, 2, 5, 9}));
    EXPECT_EQ(frames.store->keys[2]->length, 4.0f);
    EXPECT_EQ(frames.store->keys[3]->length, 3.0f);
    EXPECT_EQ(Stretches(frames), (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(group.type, 11);
    ASSERT_EQ(group.children.size(), 2u);
    EXPECT_EQ(group.children[0]->name, "second child");
    EXPECT_EQ(group.children[0]->type, 17);
    EXPECT_EQ(group.children[1]->name, "first child");
    EXPECT_EQ(Positions(*group.children[0]), (std::vector<float>{3}));
    // The curves (resources and inside the records) were read past.
    EXPECT_EQ(real.type, 3);
    EXPECT_EQ(Positions(real), (std::vector<float>{0, 4}));
}

TEST_F(SequenceTrackTest, DamagedTrackListsAreRefusedNamingTheirOffset)
{
    // The first entry lies right after the slot table; its track list starts
    // after the fixed part and an empty message-event list.
    constexpr size_t kEntry = 12, kTracks = kEntry + 0x2C, kFirstTrack = kTracks + 4;
    auto patch = [](WrittenChunk& c, size_t at, uint32_t v) { std::memcpy(c.image.data() + c.body + at, &v, 4); };
    struct Row {
        const char* what;
        WriterSequence sequence;
        void (*damage)(WrittenChunk& c, decltype(patch) p);
    };
    WriterSequence one;
    one.name = "seq";
    one.tracks = {Track("SpriteFramesTrack", "f", {{0, 1}})};
    WriterSequence negativeChannels = one;
    negativeChannels.tracks[0].keys[0].channels = -1;
    WriterSequence deep = one;
    WriterTrack nested = Track("GroupTrack", "g");
    for (int i = 0; i < 70; ++i) {
        WriterTrack outer = Track("GroupTrack", "g");
        outer.children = {nested};
        nested = outer;
    }
    deep.tracks = {nested};
    // The text of the first message lies right after its keyframe header,
    // channel number and message count.
    WriterSequence messaged = one;
    WriterMessageKey key;
    key.channels = {{0, {"hello"}}};
    messaged.messageKeys = {key};
    constexpr size_t kFirstMessage = kEntry + 0x28 + 4 + 20 + 8;
    const Row rows[] = {
        {"a track count past the file's end", one, [](WrittenChunk& c, decltype(patch) p) { p(c, kTracks, 0x10000000); }},
        {"a negative channel count", negativeChannels, nullptr},
        {"child tracks nested 71 deep", deep, nullptr},
        {"a negative link count", one, [](WrittenChunk& c, decltype(patch) p) { p(c, kFirstTrack + 0x14, 0xFFFFFFFF); }},
        {"a track name outside the file", one, [](WrittenChunk& c, decltype(patch) p) { p(c, kFirstTrack + 4, 0x7FFFFFF0); }},
        {"a message text outside the file", messaged,
         [](WrittenChunk& c, decltype(patch) p) { p(c, kFirstMessage, 0x7FFFFFF0); }},
        {"a negative message count", messaged, [](WrittenChunk& c, decltype(patch) p) { p(c, kFirstMessage - 4, 0xFFFFFFFF); }},
        {"a keyframe count past the file's end", one,
         [](WrittenChunk& c, decltype(patch) p) { p(c, kFirstTrack + 0x20, 0x08000000); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WrittenChunk c = SequenceChunk({row.sequence});
        if (row.damage) row.damage(c, patch);
        EXPECT_FALSE(LoadSequences(std::move(c)));
        EXPECT_NE(Error().find("SEQN chunk at offset 0x"), std::string::npos) << Error();
        EXPECT_EQ(Sequences_Count(), 0);
    }
    // The undamaged entry reads.
    EXPECT_TRUE(LoadSequences(SequenceChunk({one}))) << Error();
}

// Sprite 0 plain (4 frames); sprite 1 with its own sequence: origin (5, 6),
// a sprite-frames track of keyframes at 0, 2, 5, 9 (lengths 2, 3, 4, 3);
// sprite 2's own sequence starts with a graphic track (stored last); sprite
// 3's sprite-frames track has no keyframes.
TEST_F(SequenceTrackTest, LayerSpriteIndexWrapsOverTheKeyframesOfTheSpritesOwnSequence)
{
    const WriterSprite plain = SpriteWriter_Frames("s_plain", 4, 4, LAYOUT_V2);
    WriterSprite keyed = plain;
    keyed.name = "s_keyed";
    keyed.sequence = true;
    keyed.ownSequence.xorigin = 5;
    keyed.ownSequence.yorigin = 6;
    keyed.ownSequence.messageEvents = 1;
    keyed.ownSequence.tracks = {Track("SpriteFramesTrack", "frames", {{9, 3}, {0, 2}, {5, 4}, {2, 3}})};
    WriterSprite graphic = keyed;
    graphic.name = "s_graphic";
    graphic.ownSequence.tracks.push_back(Track("GraphicTrack", "graphic", {{0, 1}}));
    WriterSprite bare = keyed;
    bare.name = "s_bare";
    bare.ownSequence.tracks = {Track("SpriteFramesTrack", "none")};
    CGameWriter writer;
    SpriteWriter_Write(writer, {plain, keyed, graphic, bare});
    file = GameWriter_BuildChunk(writer, "SPRT");
    GameFile_ClearError();
    GameFile_SetImage(file.image.data(), file.image.size(), false);
    ASSERT_TRUE(Sprites_Load(file.image.data() + file.body, file.length, file.image.data(), file.image.size())) << Error();
    ASSERT_TRUE(Sequences_Prepare()) << Error();
    ASSERT_NE(Sprite_Get(1), nullptr);
    EXPECT_EQ(Sprite_Get(1)->xOrigin, 5);
    EXPECT_EQ(Sprite_Get(1)->yOrigin, 6);
    EXPECT_EQ(Sequence_OfSprite(0), nullptr);
    ASSERT_NE(Sequence_OfSprite(1), nullptr);
    EXPECT_EQ(Sequence_OfSprite(1)->index, 0);
    EXPECT_FALSE(Sequence_OfSprite(1)->fromGameFile);
    EXPECT_TRUE(GCRoots_Contains(Sequence_OfSprite(1)));

    Function_ClearAll();
    Layer_InitFunctions();
    Layer_Create(&room, 0, "sprites", LAYER_TYPE_ROOM);
    struct Row {
        int32_t sprite;
        double index;
        float image, head;   // head: NaN when it must stay where it was (-1)
    };
    const float kept = std::nanf("");
    const Row rows[] = {
        {1, 7, 3, 9},          // keyframe 3
        {1, -0.5, 3.5f, 10.5f},// keyframe 3 plus half its length
        {1, 1.25, 1.25f, 2.75f},
        {1, 4, 0, 0},
        {0, 7, 7, kept},       // a plain sprite: not wrapped
        {0, -0.5, -0.5f, kept},
        {2, 7, 7, kept},       // the first track is not of sprite frames
        {3, 7, 7, kept},       // no keyframes
        {9, 7, 7, kept},       // no such sprite
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "sprite " << row.sprite << " index " << row.index);
        RValue layer = RValue_Undefined();
        RValue_SetString(&layer, "sprites");
        const RValue id = LayerCall("layer_sprite_create", {layer, RValue_Number(0), RValue_Number(0), RValue_Number(row.sprite)});
        ValueRelease(&layer);
        CLayerElement* e = Layers_FindElement(&room, int32_t(id.real), nullptr);
        ASSERT_NE(e, nullptr);
        auto* sprite = static_cast<CLayerSpriteElement*>(e);
        sprite->headPosition = -1;
        LayerCall("layer_sprite_index", {id, RValue_Number(row.index)});
        EXPECT_EQ(sprite->imageIndex, row.image);
        EXPECT_EQ(sprite->headPosition, std::isnan(row.head) ? -1.0f : row.head);
    }
}

} // namespace
