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
#include <algorithm>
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
    // Keyframe records of the first track start after its header, the
    // keyframe count (and a real track's interpolation) and the keyframe
    // header; a curve after a real record.
    constexpr size_t kFirstRecord = kFirstTrack + 0x20 + 4 + 20;
    WriterSequence curved = one;
    curved.tracks = {Track("RealTrack", "r")};
    WriterKeyframe curveKey;
    WriterChannel embedded;
    embedded.curveEmbedded = 1;
    embedded.curve.channels = {{"c", 0, 16, {{0, 0}, {1, 1}}}};
    curveKey.data = {embedded};
    curved.tracks[0].keys = {curveKey};
    WriterSequence texted = one;
    texted.tracks = {Track("TextTrack", "t")};
    WriterKeyframe textKey;
    WriterChannel hi;
    hi.text = "hi";
    textKey.data = {hi};
    texted.tracks[0].keys = {textKey};
    // Without tracks: the event functions follow the track count, then the
    // moments.
    WriterSequence bare;
    bare.name = "seq";
    WriterSequence functions = bare;
    functions.eventFunctions = {{3, "f"}};
    WriterSequence moments = bare;
    moments.moments = {{1, 0, {{0, "f"}}}};
    const Row rows[] = {
        {"a curve's point count past the file's end", curved,
         [](WrittenChunk& c, decltype(patch) p) { p(c, kFirstRecord + 4 + 16 + 8 + 12, 0x7FFFFFFF); }},
        {"a curve's channel count past the file's end", curved,
         [](WrittenChunk& c, decltype(patch) p) { p(c, kFirstRecord + 4 + 16 + 4, 0x10000000); }},
        {"a text keyframe's text outside the file", texted, [](WrittenChunk& c, decltype(patch) p) { p(c, kFirstRecord + 4, 0x7FFFFFF0); }},
        {"an event function count past the file's end", bare, [](WrittenChunk& c, decltype(patch) p) { p(c, kTracks + 4, 0x10000000); }},
        {"an event function's name outside the file", functions,
         [](WrittenChunk& c, decltype(patch) p) { p(c, kTracks + 12, 0x7FFFFFF0); }},
        {"a moment count past the file's end", bare, [](WrittenChunk& c, decltype(patch) p) { p(c, kTracks + 8, 0x10000000); }},
        {"a moment's function name outside the file", moments,
         [](WrittenChunk& c, decltype(patch) p) { p(c, kTracks + 8 + 4 + 20 + 8, 0x7FFFFFF0); }},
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
    // The undamaged entries read.
    for (const WriterSequence& whole : {one, curved, texted, functions, moments}) EXPECT_TRUE(LoadSequences(SequenceChunk({whole}))) << Error();
}

// Damaged ACRV chunks fail the load naming ACRV and keep no curve.
TEST_F(SequenceTrackTest, DamagedCurveChunksAreRefusedNamingTheirOffset)
{
    WriterCurve curve;
    curve.name = "c";
    curve.channels = {{"x", 1, 4, {{0, 0}, {1, 2}}}};
    // The one entry follows the slot table: name, unused word, channel
    // count, then the channel's name, type, iterations, point count.
    constexpr size_t kEntry = 12;
    const struct {
        const char* what;
        size_t at;
        uint32_t value;
    } rows[] = {
        {"a curve count past the body", 4, 1000},
        {"a curve entry outside the file", 8, 0x7FFFFFF0},
        {"a curve name outside the file", kEntry, 0x7FFFFFF0},
        {"a negative channel count", kEntry + 8, 0xFFFFFFFF},
        {"a channel name outside the file", kEntry + 12, 0x7FFFFFF0},
        {"a point count past the file's end", kEntry + 24, 0x7FFFFFFF},
        {"a negative point count", kEntry + 24, 0xFFFFFFFF},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        CGameWriter writer;
        AnimCurveWriter_Write(writer, {curve});
        WrittenChunk c = GameWriter_BuildChunk(writer, "ACRV");
        std::memcpy(c.image.data() + c.body + row.at, &row.value, 4);
        GameFile_ClearError();
        GameFile_SetImage(c.image.data(), c.image.size(), false);
        EXPECT_FALSE(AnimCurves_Load(c.image.data() + c.body, c.length, c.image.data(), c.image.size()));
        EXPECT_NE(Error().find("ACRV chunk at offset 0x"), std::string::npos) << Error();
        EXPECT_EQ(AnimCurves_Count(), 0);
        GameFile_SetImage(nullptr, 0, false);
    }
    CGameWriter writer;
    AnimCurveWriter_Write(writer, {curve});
    WrittenChunk c = GameWriter_BuildChunk(writer, "ACRV");
    GameFile_SetImage(c.image.data(), c.image.size(), false);
    ASSERT_TRUE(AnimCurves_Load(c.image.data() + c.body, c.length, c.image.data(), c.image.size())) << Error();
    ASSERT_EQ(AnimCurves_Count(), 1);
    EXPECT_EQ(AnimCurve_Get(0)->name, "c");
    EXPECT_EQ(AnimCurve_Get(0)->channels[0]->points[1]->value, 2);
    AnimCurves_FreeAll();
    GameFile_SetImage(nullptr, 0, false);
}

// Every kind's keyframe data reads back as written; embedded curves in
// records are read and the cursor goes on after them; message keyframes
// just short of the end are put at the end with length 0; the wrap word
// counts only when it is 1.
TEST_F(SequenceTrackTest, KeyframeDataOfEveryKindReadsBackAsWritten)
{
    WriterSequence s;
    s.name = "seq_data";
    s.length = 30;
    auto keyed = [](const std::string& kind, WriterChannel c) {
        WriterTrack t = Track(kind, kind);
        WriterKeyframe k;
        k.position = 2;
        k.length = 5;
        k.data = {c};
        t.keys = {k};
        return t;
    };
    WriterChannel graphic, audio, real, colour, flag, text, str, wrap2;
    graphic.channel = 3;
    graphic.index = 7;
    audio.index = 4;
    audio.emitter = 5;
    audio.mode = 6;
    real.value = 2.5f;
    real.curveEmbedded = 1;
    real.curve.channels = {{"e", 2, 3, {{0, 0, 0, 0, 0.1f, 0.2f}, {1, 4, -0.1f, 0, 0, 0}}}};
    colour.colour = 0x80402010;
    colour.curveIndex = 4;
    flag.word = 0x100;   // the low byte is 0
    text.text = "words";
    text.word = 1;
    text.alignment = 0x102;
    text.index = 2;
    text.wrapMode = 1;
    text.origin = 4;
    wrap2 = text;
    wrap2.word = 2;
    str.text = "value";
    s.tracks = {keyed("GraphicTrack", graphic), keyed("AudioTrack", audio), keyed("RealTrack", real), keyed("ColourTrack", colour),
                keyed("BoolTrack", flag), keyed("TextTrack", text), keyed("TextTrack", wrap2), keyed("StringTrack", str),
                keyed("SequenceTrack", graphic), keyed("InstanceTrack", graphic), keyed("ParticleTrack", graphic),
                keyed("AudioEffectTrack", real)};
    s.messageKeys = {{30 - 0.0001f, 4, false, {{0, {"end"}}}}, {30 - 0.0003f, 0, false, {{0, {"near"}}}}};
    s.moments = {{30 - 0.0001f, 4, {{0, "m_end"}}}, {30 - 0.0003f, 3, {{0, "m_near"}}}, {12, 2, {{0, "m_mid"}}}};
    ASSERT_TRUE(LoadSequences(SequenceChunk({s}))) << Error();
    const Sequence* q = Sequence_Get(0);
    ASSERT_EQ(q->tracks.size(), 12u);
    // Stored order reversed: the audio-effect track comes first.
    auto data = [q](size_t stored) {
        SeqTrack* t = q->tracks[q->tracks.size() - 1 - stored].get();
        EXPECT_EQ(t->store->Count(), 1) << t->name;
        EXPECT_EQ(t->store->At(0)->frame, 2) << t->name;
        EXPECT_EQ(t->store->At(0)->length, 5) << t->name;
        return t->store->At(0)->FirstChannel();
    };
    const SeqKeyData* g = data(0);
    EXPECT_EQ(g->kind, TRACK_GRAPHIC);
    EXPECT_EQ(g->channel, 3);
    EXPECT_EQ(g->index, 7);
    const SeqKeyData* a = data(1);
    EXPECT_EQ(a->index, 4);
    EXPECT_EQ(a->emitterIndex, 5);
    EXPECT_EQ(a->playbackMode, 6);
    const SeqKeyData* r = data(2);
    EXPECT_EQ(r->value, 2.5f);
    ASSERT_TRUE(r->curveEmbedded && r->embeddedCurve);
    EXPECT_EQ(r->embeddedCurve->index, -1);
    EXPECT_EQ(r->embeddedCurve->channels[0]->type, 2);
    EXPECT_EQ(r->embeddedCurve->channels[0]->iterations, 3);
    EXPECT_EQ(r->embeddedCurve->channels[0]->points[1]->value, 4);
    EXPECT_FLOAT_EQ(r->embeddedCurve->channels[0]->points[0]->outHandleY, 0.2f);
    const SeqKeyData* c = data(3);
    EXPECT_EQ(c->colour, 0x80402010u);
    EXPECT_EQ(c->curveIndex, 4);
    EXPECT_FALSE(c->curveEmbedded);
    EXPECT_FALSE(data(4)->boolValue);
    const SeqKeyData* t = data(5);
    EXPECT_EQ(t->text, "words");
    EXPECT_TRUE(t->wrap);
    EXPECT_EQ(t->alignment, 0x102);
    EXPECT_EQ(t->index, 2);
    EXPECT_EQ(t->wrapMode, 1);
    EXPECT_EQ(t->origin, 4);
    EXPECT_FALSE(data(6)->wrap);
    EXPECT_EQ(data(7)->text, "value");
    for (size_t k : {8, 9, 10}) EXPECT_EQ(data(k)->index, 7) << k;
    EXPECT_EQ(data(11)->kind, TRACK_AUDIO_EFFECT);
    EXPECT_EQ(data(11)->embeddedCurve->channels[0]->points.size(), 2u);
    ASSERT_EQ(q->messageEventKeyframes->Count(), 2);
    EXPECT_EQ(q->messageEventKeyframes->At(0)->frame, 30 - 0.0003f);
    EXPECT_EQ(q->messageEventKeyframes->At(1)->frame, 30);
    EXPECT_EQ(q->messageEventKeyframes->At(1)->length, 0);
    // Moments the same: every length 0, the one short of the end by less
    // than 0.0002 put at the end.
    const SeqKeyframeStore* m = q->momentKeyframes.get();
    ASSERT_EQ(m->Count(), 3);
    const struct {
        float frame;
        const char* name;
    } moments[] = {{12, "m_mid"}, {30 - 0.0003f, "m_near"}, {30, "m_end"}};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m->At(i)->frame, moments[i].frame) << i;
        EXPECT_EQ(m->At(i)->length, 0) << i;
        ASSERT_NE(m->At(i)->FirstChannel(), nullptr) << i;
        EXPECT_EQ(m->At(i)->FirstChannel()->kind, KEYDATA_MOMENT) << i;
        EXPECT_EQ(m->At(i)->FirstChannel()->text, moments[i].name) << i;
    }
    // No script has these names: preparing the game leaves each moment's
    // method -1.
    ASSERT_TRUE(Sequences_Prepare()) << Error();
    for (int32_t i = 0; i < 3; ++i) {
        const RValue& method = m->At(i)->FirstChannel()->method;
        EXPECT_FALSE(RValue_IsMethod(&method)) << i;
        EXPECT_EQ(method.kind, VALUE_NUMBER) << i;
        EXPECT_EQ(method.real, -1) << i;
    }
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

namespace {

WriterTrack Param(const std::string& kind, const std::string& name, int32_t id, std::vector<WriterChannel> data, bool creation = false)
{
    WriterTrack t = SequenceWriter_Track(kind, name);
    t.subType = id;
    t.creation = creation;
    WriterKeyframe k;
    k.position = 0;
    k.length = 30;
    k.data = std::move(data);
    t.keys = {k};
    return t;
}
WriterChannel RealAt(int32_t channel, float value)
{
    WriterChannel c;
    c.channel = channel;
    c.value = value;
    return c;
}
WriterChannel Colour(uint32_t word)
{
    WriterChannel c;
    c.colour = word;
    return c;
}

} // namespace

// The nodes of one evaluation: a disabled track takes none; a later
// parameter track of a kind wins over an earlier one and a creation track
// after a plain one of its kind is not applied; colour multipliers combine
// with the parent's and a child without one takes the parent's; a head that
// did not move recomputes nothing.
TEST_F(SequenceTrackTest, EvaluationNodesTakeTheirValuesFromTheirParameterTracks)
{
    WriterSequence s;
    s.name = "seq_nodes";
    s.length = 30;
    s.playbackSpeed = 1;
    s.playbackSpeedType = 1;
    WriterTrack parent = SequenceWriter_Track("GraphicTrack", "parent");
    WriterTrack child = SequenceWriter_Track("GraphicTrack", "child");
    child.children = {Param("ColourTrack", "blend_multiply", 10, {Colour(0xFFFF8080)})};
    WriterTrack plain = SequenceWriter_Track("GraphicTrack", "plain");
    // Stored in the reverse of this order, so that this is the list's.
    parent.children = {child, plain, Param("ColourTrack", "blend_multiply", 10, {Colour(0xFFFFFF80)}),
                       Param("RealTrack", "position", 14, {RealAt(0, 1), RealAt(1, 1)}),
                       Param("RealTrack", "position", 14, {RealAt(0, 2), RealAt(1, 2)}),
                       Param("RealTrack", "scale", 15, {RealAt(0, 3), RealAt(1, 3)}),
                       Param("RealTrack", "scale", 15, {RealAt(0, 5), RealAt(1, 5)}, true)};
    std::reverse(parent.children.begin(), parent.children.end());
    WriterTrack disabled = SequenceWriter_Track("GraphicTrack", "disabled");
    disabled.linkTags = {2};
    WriterTrack last = SequenceWriter_Track("GraphicTrack", "last");
    s.tracks = {last, disabled, parent};   // listed parent, disabled, last
    ASSERT_TRUE(LoadSequences(SequenceChunk({s}))) << Error();

    SequenceInstance* instance = SequenceInstance_Create();
    ASSERT_NE(instance, nullptr);
    CLayerSequenceElement element;
    element.kind = LAYER_ELEMENT_SEQUENCE;
    element.sequenceInstanceId = instance->id;
    instance->play.sequenceIndex = 0;
    instance->play.headPosition = 5;
    SequenceElement_Evaluate(&element, false);
    SequenceEvalNode* p = instance->activeTracks.get();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->track->name, "parent");
    ASSERT_NE(p->nextSibling, nullptr);
    EXPECT_EQ(p->nextSibling->track->name, "last");
    EXPECT_EQ(p->nextSibling->nextSibling, nullptr);
    EXPECT_EQ(p->posx, 2);
    EXPECT_EQ(p->posy, 2);
    EXPECT_EQ(p->scalex, 3);
    EXPECT_EQ(p->matrix[12], 2);
    EXPECT_EQ(p->matrix[0], 3);
    SequenceEvalNode* c = p->firstChild.get();
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->nextSibling, nullptr);
    EXPECT_EQ(c->track->name, "child");
    const float half = 128.0f / 255.0f;
    EXPECT_FLOAT_EQ(c->colourMultiply[0], half * half);
    EXPECT_FLOAT_EQ(c->colourMultiply[1], half);
    EXPECT_FLOAT_EQ(c->colourMultiply[2], 1);
    EXPECT_FLOAT_EQ(c->colourMultiply[3], 1);
    SequenceEvalNode* q = c->nextSibling.get();
    EXPECT_EQ(q->track->name, "plain");
    EXPECT_FLOAT_EQ(q->colourMultiply[0], half);
    EXPECT_FLOAT_EQ(q->colourMultiply[1], 1);

    // The step moved the head to 6. It stays: nothing is recomputed; once
    // it moves, it is.
    p->posx = 99;
    instance->play.speedScale = 0;
    SequenceElement_Evaluate(&element, false);
    EXPECT_EQ(p->posx, 99);
    instance->play.speedScale = 1;
    SequenceElement_Evaluate(&element, false);
    EXPECT_EQ(instance->play.headPosition, 7);
    EXPECT_EQ(p->posx, 2);
    SequenceInstance_Destroy(instance);
}

// Creation values and links across evaluations: a creation "gain" is
// applied once and then kept against a script's change while the parent
// does not set gain, but applied at every evaluation under a parent that
// does; a creation "origin" is applied at every evaluation; a parameter
// track linked through a chain of two takes the values of the chain's end,
// not its own keyframes.
TEST_F(SequenceTrackTest, CreationValuesOriginsAndLinkedParameterTracks)
{
    WriterSequence s;
    s.name = "seq_creation";
    s.length = 30;
    s.playbackSpeed = 1;
    s.playbackSpeedType = 1;
    WriterTrack keep = SequenceWriter_Track("GraphicTrack", "keep");
    keep.children = {Param("RealTrack", "gain", 5, {RealAt(0, 0.5f)}, true),
                     Param("RealTrack", "origin", 16, {RealAt(0, 3), RealAt(1, 4)}, true)};
    WriterTrack child = SequenceWriter_Track("GraphicTrack", "child");
    child.children = {Param("RealTrack", "gain", 5, {RealAt(0, 0.5f)}, true)};
    WriterTrack parent = SequenceWriter_Track("GraphicTrack", "parent");
    parent.children = {child, Param("RealTrack", "gain", 5, {RealAt(0, 2)})};
    WriterTrack follower = SequenceWriter_Track("GraphicTrack", "follower");
    follower.children = {Param("RealTrack", "position", 14, {RealAt(0, 1), RealAt(1, 1)})};
    WriterTrack middle = Param("RealTrack", "middle", 14, {RealAt(0, 4), RealAt(1, 4)});
    WriterTrack source = Param("RealTrack", "source", 14, {RealAt(0, 8), RealAt(1, 9)});
    s.tracks = {source, middle, follower, parent, keep};
    ASSERT_TRUE(LoadSequences(SequenceChunk({s}))) << Error();
    Sequence* q = Sequence_Get(0);
    ASSERT_NE(q, nullptr);
    auto track = [q](const std::string& name) -> SeqTrack* {
        for (const auto& t : q->tracks)
            if (t->name == name) return t.get();
        return nullptr;
    };
    ASSERT_TRUE(track("follower") && track("middle") && track("source"));
    SeqTrack* linked = track("follower")->children.at(0).get();
    linked->hasLink = true;
    linked->linkId = track("middle")->id;
    track("middle")->hasLink = true;
    track("middle")->linkId = track("source")->id;

    SequenceInstance* instance = SequenceInstance_Create();
    ASSERT_NE(instance, nullptr);
    CLayerSequenceElement element;
    element.kind = LAYER_ELEMENT_SEQUENCE;
    element.sequenceInstanceId = instance->id;
    instance->play.sequenceIndex = 0;
    instance->play.headPosition = 5;
    SequenceElement_Evaluate(&element, false);
    auto node = [instance](const std::string& name) -> SequenceEvalNode* {
        for (SequenceEvalNode* n = instance->activeTracks.get(); n; n = n->nextSibling.get())
            if (n->track && n->track->name == name) return n;
        return nullptr;
    };
    SequenceEvalNode *k = node("keep"), *p = node("parent"), *f = node("follower");
    ASSERT_TRUE(k && p && f);
    SequenceEvalNode* c = p->firstChild.get();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->track->name, "child");
    EXPECT_FLOAT_EQ(k->gain, 0.5f);
    EXPECT_EQ(k->xorigin, 3);
    EXPECT_EQ(k->yorigin, 4);
    EXPECT_TRUE((k->creationMask >> 5) & 1);
    EXPECT_FLOAT_EQ(p->gain, 2);
    EXPECT_FLOAT_EQ(c->gain, 1) << "0.5 times the parent's 2";
    EXPECT_EQ(f->posx, 8);
    EXPECT_EQ(f->posy, 9);

    // Scripts change the nodes; the head moves, so every node is evaluated
    // again.
    k->gain = 0.9f;
    k->xorigin = 9;
    c->gain = 7;
    SequenceElement_Evaluate(&element, false);
    EXPECT_EQ(instance->play.headPosition, 7);
    EXPECT_FLOAT_EQ(k->gain, 0.9f) << "a creation value is kept";
    EXPECT_EQ(k->xorigin, 3) << "a creation origin is applied again";
    EXPECT_FLOAT_EQ(c->gain, 1) << "the parent sets gain: the child's creation value is applied again";
    EXPECT_EQ(f->posx, 8);
    SequenceInstance_Destroy(instance);
}

// The step's passes: a paused instance never evaluated is evaluated once
// without moving its head; the draw pass evaluates only an element a
// script changed, and clears the change mask; a stopping sequence finishes
// at its end.
TEST_F(SequenceTrackTest, TheUpdateAndDrawPassesEvaluateWhatTheyShould)
{
    WriterSequence s;
    s.name = "seq_passes";
    s.length = 10;
    s.playbackSpeed = 4;
    s.playbackSpeedType = 1;
    WriterTrack g = SequenceWriter_Track("GraphicTrack", "g");
    g.children = {Param("RealTrack", "position", 14, {RealAt(0, 1), RealAt(1, 1)})};
    s.tracks = {g};
    ASSERT_TRUE(LoadSequences(SequenceChunk({s}))) << Error();
    SequenceInstance* instance = SequenceInstance_Create();
    ASSERT_NE(instance, nullptr);
    CLayerSequenceElement element;
    element.kind = LAYER_ELEMENT_SEQUENCE;
    element.sequenceInstanceId = instance->id;
    instance->play.sequenceIndex = 0;
    instance->play.paused = true;
    // Draw pass of an unchanged element: nothing.
    SequenceElement_Evaluate(&element, true);
    EXPECT_EQ(instance->activeTracks, nullptr);
    EXPECT_FALSE(instance->tracksPrepared);
    // Paused, never evaluated: evaluated once, the head kept.
    SequenceElement_Evaluate(&element, false);
    ASSERT_NE(instance->activeTracks, nullptr);
    EXPECT_TRUE(instance->tracksPrepared);
    EXPECT_EQ(instance->play.headPosition, 0);
    EXPECT_EQ(instance->activeTracks->posx, 1);
    instance->activeTracks->posx = 99;
    instance->activeTracks->lastHeadPosition = -5;   // as if evaluated elsewhere
    SequenceElement_Evaluate(&element, false);
    EXPECT_EQ(instance->activeTracks->posx, 99) << "a paused, prepared instance is not evaluated again";
    // A changed element is evaluated by the draw pass, which clears its mask.
    element.overrideFlags = uint64_t(1) << 14;
    SequenceElement_Evaluate(&element, true);
    EXPECT_EQ(element.overrideFlags, 0u);
    EXPECT_EQ(instance->activeTracks->posx, 1);
    EXPECT_EQ(instance->play.headPosition, 0);
    // Playing: 4 frames a step; the third step reaches 10 and finishes.
    instance->play.paused = false;
    for (float head : {4.f, 8.f, 10.f}) {
        SequenceElement_Evaluate(&element, false);
        EXPECT_EQ(instance->play.headPosition, head);
    }
    EXPECT_TRUE(instance->play.finished);
    SequenceInstance_Destroy(instance);
}

// An entry that starts 1, 2 or 3 bytes off the file's 4-byte grid: its
// keyframe lists start at the next multiple of 4 from the file's start (the
// writer pads to there), so every list reads back as written, the records
// after an embedded curve (of a real and of a colour record) too.
TEST_F(SequenceTrackTest, KeyframeListsStartOnTheFilesFourByteGrid)
{
    for (const int32_t skew : {0, 1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "skew " << skew);
        WriterSequence s;
        s.name = "seq_skewed";
        s.skew = skew;
        s.messageKeys = {{4, 0, false, {{0, {"m"}}}}};
        WriterTrack real = Param("RealTrack", "rotation", 8, {RealAt(0, 2.5f)});
        real.interpolation = 1;
        real.keys[0].data[0].curveEmbedded = 1;
        real.keys[0].data[0].curve.channels = {{"e", 0, 16, {{0, 1}, {1, 3}}}};
        // A colour record with an embedded curve, then another keyframe.
        WriterChannel tinted = Colour(0xFF00FF00), plain = Colour(0x80402010);
        tinted.curveEmbedded = 1;
        tinted.curve.channels = {{"r", 1, 4, {{0, 0}, {0.5f, 2}, {1, 1}}}};
        WriterTrack colour = Param("ColourTrack", "blend_multiply", 10, {tinted});
        WriterKeyframe second;
        second.position = 40;
        second.length = 5;
        second.data = {plain};
        colour.keys.push_back(second);
        WriterTrack graphic = SequenceWriter_Track("GraphicTrack", "g", {{0, 20}, {20, 10}});
        graphic.children = {real, colour};
        s.tracks = {graphic, SequenceWriter_Track("SpriteFramesTrack", "f", {{3, 1}})};
        ASSERT_TRUE(LoadSequences(SequenceChunk({s}))) << Error();
        uint32_t entry = 0;
        std::memcpy(&entry, file.image.data() + file.body + 8, 4);
        ASSERT_EQ(entry % 4, uint32_t(skew)) << "the entry's file offset";
        const Sequence* q = Sequence_Get(0);
        ASSERT_NE(q, nullptr);
        ASSERT_EQ(q->tracks.size(), 2u);
        EXPECT_EQ(Positions(*q->tracks[0]), (std::vector<float>{3}));
        SeqTrack& g = *q->tracks[1];
        EXPECT_EQ(Positions(g), (std::vector<float>{0, 20}));
        EXPECT_EQ(g.store->At(1)->length, 10);
        ASSERT_EQ(g.children.size(), 2u);
        SeqTrack& c = *g.children[0];
        ASSERT_EQ(c.store->Count(), 2);
        const SeqKeyData* first = c.store->At(0)->FirstChannel();
        ASSERT_TRUE(first && first->curveEmbedded && first->embeddedCurve);
        EXPECT_EQ(first->colour, 0xFF00FF00u);
        EXPECT_EQ(first->embeddedCurve->channels[0]->type, 1);
        EXPECT_EQ(first->embeddedCurve->channels[0]->points[1]->value, 2);
        EXPECT_EQ(c.store->At(1)->frame, 40);
        ASSERT_NE(c.store->At(1)->FirstChannel(), nullptr);
        EXPECT_EQ(c.store->At(1)->FirstChannel()->colour, 0x80402010u);
        SeqTrack& p = *g.children[1];
        EXPECT_EQ(p.interpolation, 1);
        ASSERT_EQ(p.store->Count(), 1);
        const SeqKeyframe* key = p.store->At(0);
        EXPECT_EQ(key->length, 30);
        ASSERT_NE(key->FirstChannel(), nullptr);
        EXPECT_EQ(key->FirstChannel()->value, 2.5f);
        ASSERT_TRUE(key->FirstChannel()->embeddedCurve);
        EXPECT_EQ(key->FirstChannel()->embeddedCurve->channels[0]->points[1]->value, 3);
        ASSERT_EQ(q->messageEventKeyframes->Count(), 1);
        EXPECT_EQ(q->messageEventKeyframes->At(0)->frame, 4);
    }
}
