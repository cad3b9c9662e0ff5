// The sequence table read from a written SEQN chunk, damaged chunks, and the
// sequence element built-ins through the function table on a fixture room
// with the sequence module started: play rewinding a finished instance,
// the override bits each change sets, and instances that live and go with
// their elements.
#include "Files/Layers/LayerBuiltins.h"
#include "Files/Sequences/Sequences.h"
#include "tests/Layers/LayerFixture.h"
#include "tests/support/SequenceWriter.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>

namespace sequence_element_test {
namespace {

// The tests build a SEQN chunk in memory, load it with Sequences_Load and check either the
// resulting table or the elements and instances made from it. SetUp starts the sequence module and
// loads three slots before it registers the built-ins and makes the layer that Create adds to.
// Tests hold element ids and go from id to element to play state through Element and State, so
// they see what the room and the instance table hold at that moment. Some tests write the play
// state or override flags directly to set a starting point, then run the built-in by name through
// LayerCall.
RValue N(double d) { return RValue_Number(d); }

WriterSequence Walk()
{
    WriterSequence walk;
    walk.name = "seq_walk";
    walk.loopmode = 2;
    walk.playbackSpeed = 15;
    walk.playbackSpeedType = 1;
    walk.length = 60;
    walk.xorigin = -3;
    walk.yorigin = 4;
    walk.volume = 0.5f;
    return walk;
}

// seq_walk (60 frames), an empty slot, seq_idle (30 frames).
std::vector<WriterSequence> ThreeSlots()
{
    // The empty slot keeps its place, so seq_idle has index 2, not 1. Create(2) and the byte
    // offsets patched in the damage test count on this order.
    WriterSequence gap, idle;
    gap.empty = true;
    idle.name = "seq_idle";
    idle.length = 30;
    return {Walk(), gap, idle};
}

WrittenChunk WriteChunk(const std::vector<WriterSequence>& sequences)
{
    CGameWriter writer;
    SequenceWriter_Write(writer, sequences);
    return GameWriter_BuildChunk(writer, "SEQN");
}

// The instances in the table, counted slot by slot.
int LiveInstances()
{
    // Only ids 0 to 63 are looked at, so an instance with a higher id would be missed. The tests
    // here hold just a few at a time.
    int live = 0;
    for (int32_t id = 0; id < 64; ++id) live += SequenceInstance_Get(id) != nullptr;
    return live;
}

struct SequenceElementTest : LayerFixture {
    WrittenChunk file;
    // Keeps a copy of each value S makes so that TearDown can release it. A test can therefore
    // write S("...") straight into an argument list and must not release the result itself.
    std::vector<RValue> texts;

    RValue S(const char* text)
    {
        RValue v = RValue_Undefined();
        RValue_SetString(&v, text);
        texts.push_back(v);
        return v;
    }

    bool Load(WrittenChunk chunk)
    {
        // The chunk moves into the fixture before its address is taken, because GameFile_SetImage
        // gets a bare pointer and size. A local buffer would be gone once Load returned.
        file = std::move(chunk);
        // Without this, a message left by an earlier load could be mistaken for this one's; the
        // damage test loads once per row.
        GameFile_ClearError();
        GameFile_SetImage(file.image.data(), file.image.size(), false);
        // The whole image goes along with the body because the offsets in the body count from the
        // start of the image, not from the body.
        return Sequences_Load(file.image.data() + file.body, file.length, file.image.data(), file.image.size());
    }

    void SetUp() override
    {
        LayerFixture::SetUp();
        Sequences_Module().init(RuntimeSettings());
        ASSERT_TRUE(Load(WriteChunk(ThreeSlots()))) << GameFile_LastError();
        Function_ClearAll();
        Layer_InitFunctions();
        Layer_Create(&room, 0, "seqs", LAYER_TYPE_ROOM);
    }
    void TearDown() override
    {
        // Releases the strings while the fixture is still up. The shutdown further down may be the
        // second in a row, since the last test already stops the module itself, so it has to bear
        // being repeated.
        for (RValue& v : texts) ValueRelease(&v);
        Function_ClearAll();
        LayerFixture::TearDown();
        Sequences_Module().shutdown();
        // The image bytes belong to the member file, which dies with the fixture after TearDown,
        // so the global pointer is dropped first.
        GameFile_SetImage(nullptr, 0, false);
    }

    // A new sequence element of the sequence in the room's layer, and its
    // instance's play state.
    int32_t Create(double sequence)
    {
        return int32_t(LayerCall("layer_sequence_create", {S("seqs"), N(0), N(0), N(sequence)}).real);
    }
    // Null when the room has no element with the id or the element is of another kind; the kind
    // check is what makes the cast valid.
    CLayerSequenceElement* Element(int32_t id)
    {
        CLayerElement* e = Layers_FindElement(&room, id, nullptr);
        return e && e->Kind() == LAYER_ELEMENT_SEQUENCE ? static_cast<CLayerSequenceElement*>(e) : nullptr;
    }
    // Null when the element is missing or has no instance. The pointer leads into the instance
    // itself, so it must not be used after the instance is removed.
    SequencePlayState* State(int32_t id)
    {
        CLayerSequenceElement* e = Element(id);
        SequenceInstance* i = e ? SequenceInstance_Get(e->sequenceInstanceId) : nullptr;
        return i ? &i->play : nullptr;
    }
};

TEST_F(SequenceElementTest, EntriesBecomeRootedSequencesOfTheirSlots)
{
    // The count includes the empty slot. Index 1 (empty), 3 (one past the end) and -1 all give
    // null instead of a sequence.
    ASSERT_EQ(Sequences_Count(), 3);
    EXPECT_EQ(Sequence_Get(1), nullptr);
    EXPECT_EQ(Sequence_Get(3), nullptr);
    EXPECT_EQ(Sequence_Get(-1), nullptr);
    const Sequence* walk = Sequence_Get(0);
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(walk->m_kind, OBJKIND_SEQUENCE);
    EXPECT_EQ(walk->name, "seq_walk");
    EXPECT_EQ(walk->index, 0);
    EXPECT_TRUE(walk->fromGameFile);
    EXPECT_EQ(walk->loopmode, 2);
    EXPECT_EQ(walk->playbackSpeed, 15.0f);
    EXPECT_EQ(walk->playbackSpeedType, 1);
    EXPECT_EQ(walk->length, 60.0f);
    EXPECT_EQ(walk->xorigin, -3.0f);
    EXPECT_EQ(walk->yorigin, 4.0f);
    EXPECT_EQ(walk->volume, 0.5f);
    EXPECT_TRUE(GCRoots_Contains(walk));
    // No event method until a script sets one.
    const RValue* create = walk->FindMember("event_create");
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->real, -1);
    EXPECT_EQ(Sequence_Get(2)->index, 2);
    EXPECT_EQ(Sequence_Get(2)->length, 30.0f);
    // By name: the text must match exactly.
    const RValue idle = S("seq_idle"), shouted = S("SEQ_IDLE");
    EXPECT_EQ(Sequence_FromValue(&idle), Sequence_Get(2));
    EXPECT_EQ(Sequence_FromValue(&shouted), nullptr);
}

TEST_F(SequenceElementTest, DamagedChunksAreRefusedNamingTheirOffset)
{
    struct Row {
        const char* what;
        void (*damage)(WrittenChunk& c);
    };
    // The count is at byte 4 of the body and 4-byte entry offsets follow, slot 0 at 8 and slot 2
    // at 16. 0xFFFFFFFF is -1 as a signed count, an entry at size - 8 starts inside the file but
    // has only 8 bytes left, and a length of 6 cuts the count in half.
    const Row rows[] = {
        {"more offsets than the body holds", [](WrittenChunk& c) { uint32_t v = 1000; std::memcpy(c.image.data() + c.body + 4, &v, 4); }},
        {"a negative count", [](WrittenChunk& c) { uint32_t v = 0xFFFFFFFF; std::memcpy(c.image.data() + c.body + 4, &v, 4); }},
        {"an entry past the file's end", [](WrittenChunk& c) { uint32_t v = uint32_t(c.image.size() - 8); std::memcpy(c.image.data() + c.body + 8, &v, 4); }},
        {"a name outside the file, after a good entry", [](WrittenChunk& c) {
             // Follows slot 2's offset to its entry and overwrites the name offset in the first
             // four bytes. Slot 0 is intact, so the load fails after one sequence has been read.
             uint32_t entry;
             std::memcpy(&entry, c.image.data() + c.body + 16, 4);
             uint32_t v = 0x7FFFFFF0;
             std::memcpy(c.image.data() + entry, &v, 4);
         }},
        {"a body too short for its count", [](WrittenChunk& c) { c.length = 6; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row damages a fresh chunk, so the damage does not add up.
        WrittenChunk c = WriteChunk(ThreeSlots());
        row.damage(c);
        // On the first row the table still holds the three sequences from SetUp, so a refused load
        // must drop those too for the count to be 0.
        EXPECT_FALSE(Load(std::move(c)));
        // Building a std::string from a null pointer is undefined, so a missing error becomes
        // empty text and fails the search below.
        const std::string error = GameFile_LastError() ? GameFile_LastError() : "";
        EXPECT_NE(error.find("SEQN chunk at offset 0x"), std::string::npos) << error;
        // Nothing half-read stays in the table.
        EXPECT_EQ(Sequences_Count(), 0);
    }
}

TEST_F(SequenceElementTest, PlayRewindsAFinishedInstanceToTheEndItPlaysFrom)
{
    const int32_t el = Create(0);
    SequencePlayState* s = State(el);
    ASSERT_NE(s, nullptr);
    struct Row {
        const char* what;
        int32_t sequence;
        float direction, head;
        bool finished, paused;
        float expectedHead;
    };
    // Sequence 0 is 60 frames long, so playing backwards restarts at 60 - 1 = 59. Sequence 1 is
    // the empty slot and has no length to rewind to, so the head stays at 10, yet finished is
    // still cleared.
    const Row rows[] = {
        {"backwards: to the last frame", 0, -1, 10, true, true, 59},
        {"forwards: to the start", 0, 1, 10, true, false, 0},
        {"not finished: only resumes", 0, -1, 10, false, true, 10},
        {"backwards without a sequence: the head stays", 1, -1, 10, true, false, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // All rows share one instance, so every field play is checked on is set again here and
        // nothing carries over from the row before.
        s->sequenceIndex = row.sequence;
        s->headDirection = row.direction;
        s->headPosition = s->previousHeadPosition = row.head;
        s->finished = row.finished;
        s->paused = row.paused;
        LayerCall("layer_sequence_play", {N(el)});
        EXPECT_EQ(s->headPosition, row.expectedHead);
        EXPECT_EQ(s->previousHeadPosition, row.expectedHead);
        EXPECT_FALSE(s->finished);
        EXPECT_FALSE(s->paused);
    }
}

TEST_F(SequenceElementTest, ChangesSetTheOverrideBitsOfWhatTheyChanged)
{
    const int32_t el = Create(0);
    CLayerSequenceElement* e = Element(el);
    ASSERT_NE(e, nullptr);
    struct Row {
        const char* name;
        double value;
        uint64_t bits;
    };
    // The order matters: the second headpos row expects no bit because the first left the head at
    // 3. Both axes of position share one bit, as do both scales. The head position's flag is bit
    // 48, which needs the 64-bit type.
    const Row rows[] = {
        {"layer_sequence_x", 3, 0x4000},        {"layer_sequence_y", 3, 0x4000},
        {"layer_sequence_angle", 3, 0x100},     {"layer_sequence_xscale", 3, 0x8000},
        {"layer_sequence_yscale", 3, 0x8000},   {"layer_sequence_headpos", 3, 0x1000000000000ull},
        {"layer_sequence_headpos", 3, 0},       // the head is there already
        {"layer_sequence_speedscale", 3, 0},    {"layer_sequence_headdir", -1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared before each call so that the comparison shows the bits of this change alone.
        e->overrideFlags = 0;
        LayerCall(row.name, {N(el), N(row.value)});
        EXPECT_EQ(e->overrideFlags, row.bits);
    }
}

TEST_F(SequenceElementTest, InstancesLiveAndGoWithTheirElements)
{
    const int32_t a = Create(0), b = Create(2);
    CLayerSequenceElement* ea = Element(a);
    ASSERT_NE(ea, nullptr);
    EXPECT_EQ(LiveInstances(), 2);
    EXPECT_EQ(Layers_OfRoom(&room)->sequenceElements, (std::vector<int32_t>{a, b}));
    // The speed scale is the element's (1 for a made element) and the head 0.
    EXPECT_EQ(State(b)->speedScale, 1.0f);
    EXPECT_EQ(State(b)->sequenceIndex, 2);
    // Read before the destroy, because ea is no longer valid once the deferred step has removed
    // the element. The instance pointer below is later only looked up among the roots, not read
    // through.
    const int32_t slotA = ea->sequenceInstanceId;
    const SequenceInstance* instanceA = SequenceInstance_Get(slotA);
    // Destroyed in the current room: queued, still playing until the
    // deferred step removes it and its instance.
    LayerCall("layer_sequence_destroy", {N(a)});
    EXPECT_EQ(LayerCall("sequence_instance_exists", {N(0)}).real, 1);
    EXPECT_EQ(LiveInstances(), 2);
    Layers_DeferredStep();
    EXPECT_EQ(LayerCall("sequence_instance_exists", {N(0)}).real, 0);
    EXPECT_EQ(LiveInstances(), 1);
    EXPECT_EQ(SequenceInstance_Get(slotA), nullptr);
    EXPECT_FALSE(GCRoots_Contains(instanceA));
    EXPECT_EQ(Layers_OfRoom(&room)->sequenceElements, (std::vector<int32_t>{b}));
    // The freed slot is the next instance's.
    const int32_t c = Create(0);
    EXPECT_EQ(Element(c)->sequenceInstanceId, slotA);
    // Without the sequence module's operations an element gets no instance.
    Sequences_Module().shutdown();
    // Taken from the pool and added by hand, so the test can look at the element itself after its
    // instance could not be made. The capture encloses just the add, which reports the failure on
    // standard output.
    auto* orphan = static_cast<CLayerSequenceElement*>(ElementPool_Take(LAYER_ELEMENT_SEQUENCE));
    orphan->sequenceIndex = 0;
    testing::internal::CaptureStdout();
    Layers_AddElement(&room, Layers_OfRoom(&room)->first, orphan, true);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("Couldn't create new sequence instance for layer element\n"), std::string::npos) << said;
    EXPECT_FALSE(orphan->instantiated);
    EXPECT_EQ(orphan->sequenceInstanceId, -1);
}

} // namespace
} // namespace sequence_element_test
