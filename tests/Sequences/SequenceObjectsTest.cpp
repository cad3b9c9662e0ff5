// The structs showing sequence records: their classes and prototypes, one
// struct per record while it lives, and a record forgetting a struct the
// collector freed.
#include "Files/Sequences/SequenceObjects.h"
#include <gtest/gtest.h>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace sequence_objects_test {
namespace {

// Checks how script values wrap sequence records: the class and prototype names each kind reports,
// the link between a record and its struct until that struct is freed, and what property writes do
// to nodes and instances. SeqObject_Value fills a value from a shared record, and the tests then
// read the struct behind it. ClassOf and PrototypeOf answer "?" when a link on the way is missing,
// so a broken struct fails a name comparison instead of dereferencing null. Sequence and
// SequenceInstance are structs themselves, made with new and given up with Release.
std::string ClassOf(const RValue& v)
{
    return v.Kind() == VALUE_OBJECT && v.obj && v.obj->m_className ? v.obj->m_className : "?";
}
std::string PrototypeOf(const RValue& v)
{
    return v.Kind() == VALUE_OBJECT && v.obj && v.obj->m_prototype && v.obj->m_prototype->m_className
               ? v.obj->m_prototype->m_className
               : "?";
}

TEST(SequenceObjectsTest, ClassesAndPrototypes)
{
    RValue curve, channel, point;
    SeqObject_Value(&curve, std::make_shared<AnimCurve>());
    SeqObject_Value(&channel, std::make_shared<AnimCurveChannel>());
    SeqObject_Value(&point, std::make_shared<CurvePoint>());
    const struct {
        const RValue& value;
        int32_t kind;
        const char *name, *prototype;
    } rows[] = {
        {curve, OBJKIND_ANIMCURVE, "AnimationCurve", "AnimationCurvePrototype"},
        {channel, OBJKIND_CURVECHANNEL, "AnimationCurveChannel", "AnimationCurveChannelPrototype"},
        {point, OBJKIND_CURVEPOINT, "CurvePoint", "CurvePointPrototype"},
    };
    for (const auto& r : rows) {
        // Stops the test before the next line dereferences obj, which only an object value has.
        ASSERT_EQ(r.value.Kind(), VALUE_OBJECT) << r.name;
        EXPECT_EQ(r.value.obj->m_kind, r.kind) << r.name;
        EXPECT_EQ(ClassOf(r.value), r.name);
        EXPECT_EQ(PrototypeOf(r.value), r.prototype);
    }
    // These two are assigned to obj directly, so their values are put together by hand instead of
    // through SeqObject_Value.
    auto* s = new Sequence();
    auto* i = new SequenceInstance();
    RValue sv, iv;
    sv.kind = iv.kind = VALUE_OBJECT;
    sv.flags = iv.flags = 0;
    sv.obj = s;
    iv.obj = i;
    EXPECT_EQ(ClassOf(sv), "Sequence");
    EXPECT_EQ(PrototypeOf(sv), "SequencePrototype");
    EXPECT_EQ(ClassOf(iv), "SequenceInstance");
    EXPECT_EQ(PrototypeOf(iv), "SequenceInstancePrototype");
    s->Release();
    i->Release();
}

TEST(SequenceObjectsTest, ARecordIsShownByOneStructWhileItLives)
{
    auto record = std::make_shared<AnimCurveChannel>();
    RValue a, b;
    SeqObject_Value(&a, record);
    SeqObject_Value(&b, record);
    ASSERT_EQ(a.Kind(), VALUE_OBJECT);
    // The second call finds the struct through record->script and hands out the same one, so a
    // script comparing the two values sees one object.
    EXPECT_EQ(a.obj, b.obj);
    EXPECT_EQ(record->script, a.obj);
    EXPECT_EQ(SeqObject_Channel(&a), record);
    // The typed getters check the kind: a channel's struct asked for a curve gives null, not a
    // miscast record.
    EXPECT_EQ(SeqObject_Curve(&a), nullptr);
    // Freed by the collector: the record forgets it and gets a new one.
    a.obj->PreFree();
    EXPECT_EQ(record->script, nullptr);
    static_cast<SeqObject*>(a.obj)->Release();
    RValue c;
    SeqObject_Value(&c, record);
    ASSERT_EQ(c.Kind(), VALUE_OBJECT);
    // Compared with c.obj only, not required to differ from the freed struct's address, because
    // the allocator may hand that address out again.
    EXPECT_EQ(record->script, c.obj);
    RValue none;
    // An empty pointer gives the number -1 in place of an object.
    SeqObject_Value(&none, std::shared_ptr<CurvePoint>());
    EXPECT_EQ(none.Kind(), VALUE_NUMBER);
    EXPECT_EQ(none.real, -1);
}

TEST(SequenceObjectsTest, TrackAndKeyframeDataClasses)
{
    // Both names are spelled out because the prototype's cannot be derived from the class's: the
    // colour track's class is SequenceColourTrack, but its prototype is SequenceColourPrototype.
    const struct {
        int32_t type;
        const char *name, *prototype;
    } tracks[] = {
        {TRACK_GRAPHIC, "SequenceTrack", "SequenceTrackPrototype"},
        {TRACK_GROUP, "SequenceTrack", "SequenceTrackPrototype"},
        {TRACK_CLIPMASK, "SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype"},
        {TRACK_REAL, "SequenceRealTrack", "SequenceRealTrackPrototype"},
        {TRACK_COLOUR, "SequenceColourTrack", "SequenceColourPrototype"},
        {TRACK_AUDIO_EFFECT, "SequenceAudioEffectTrack", "SequenceAudioEffectTrackPrototype"},
    };
    for (const auto& t : tracks) {
        RValue v;
        SeqObject_Value(&v, std::make_shared<SeqTrack>(t.type));
        ASSERT_EQ(v.Kind(), VALUE_OBJECT) << t.type;
        // Every track type in the table shares one object kind; the type only selects the class.
        EXPECT_EQ(v.obj->m_kind, OBJKIND_SEQTRACK);
        EXPECT_EQ(ClassOf(v), t.name) << t.type;
        EXPECT_EQ(PrototypeOf(v), t.prototype) << t.type;
    }
    // KEYDATA_ and TRACK_ constants go to the same parameter of SeqKeyData_Create, so they share
    // one range of numbers.
    const struct {
        int32_t kind;
        const char* name;
    } data[] = {
        {KEYDATA_MOMENT, "SequenceKeyframeData"},           {TRACK_GRAPHIC, "SequenceGraphicKeyframeData"},
        {TRACK_COLOUR, "SequenceColourKeyframeData"},       {TRACK_TEXT, "SequenceTextKeyframeData"},
        {KEYDATA_MESSAGE, "SequenceMessageEventKeyframeData"}, {TRACK_AUDIO_EFFECT, "SequenceAudioEffectKeyframeData"},
    };
    for (const auto& d : data) {
        RValue v;
        SeqObject_Value(&v, SeqKeyData_Create(d.kind));
        ASSERT_EQ(v.Kind(), VALUE_OBJECT) << d.kind;
        EXPECT_EQ(v.obj->m_kind, OBJKIND_KEYDATA);
        EXPECT_EQ(ClassOf(v), d.name);
        EXPECT_EQ(PrototypeOf(v), std::string(d.name) + "Prototype");
    }
    RValue key;
    SeqObject_Value(&key, std::make_shared<SeqKeyframe>());
    EXPECT_EQ(key.obj->m_kind, OBJKIND_KEYFRAME);
    EXPECT_EQ(ClassOf(key), "SequenceKeyframe");
    EXPECT_EQ(PrototypeOf(key), "SequenceKeyframePrototype");
}

// Writes a property of the struct through its class's accessor, as a
// script's assignment does (index INT32_MIN: the whole property).
void WriteProperty(const RValue& object, const char* name, RValue value, int index = INT32_MIN)
{
    // A failed ASSERT here returns from this helper only; the calling test carries on with its own
    // checks.
    ASSERT_EQ(object.Kind(), VALUE_OBJECT) << name;
    ASSERT_NE(object.obj->m_prototype, nullptr) << name;
    // The accessor lives on the prototype, so the struct itself is passed below as the instance to
    // change.
    RValue* member = object.obj->m_prototype->FindMember(name);
    ASSERT_NE(member, nullptr) << name;
    RValue_WriteProperty(member, &value, reinterpret_cast<CInstance*>(object.obj), index);
}

// A node's blend colours: one component written by index changes it and
// marks nothing; the whole colour (a colour word
// read as 0xAARRGGBB) marks blend_multiply (10) or blend_add (9).
TEST(SequenceObjectsTest, NodeColourComponentsChangeWithoutMarking)
{
    const struct {
        const char* name;
        bool add;
        int parameter;
    } rows[] = {{"colormultiply", false, 10}, {"colourmultiply", false, 10}, {"coloradd", true, 9}, {"colouradd", true, 9}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh node for each row, so that setMask starts at 0 and no mark carries over.
        auto node = std::make_unique<SequenceEvalNode>();
        RValue v;
        SeqNode_Value(&v, node.get());
        const float* colour = r.add ? node->colourAdd : node->colourMultiply;
        // The script's order starts with alpha but the node stores red, green, blue, alpha: script
        // index 2 lands in colour[1].
        WriteProperty(v, r.name, RValue_Number(0.5), 2);   // [alpha, red, green, blue]: green
        EXPECT_EQ(colour[1], 0.5f);
        EXPECT_EQ(node->setMask, 0u);
        // 0x40FF0000 splits into alpha 0x40 (64), red 0xFF, green 0 and blue 0, so the 0.5 written
        // to green above is replaced too.
        WriteProperty(v, r.name, RValue_Number(double(0x40FF0000u)));
        EXPECT_EQ(colour[0], 1.0f);
        EXPECT_EQ(colour[1], 0.0f);
        EXPECT_EQ(colour[2], 0.0f);
        EXPECT_FLOAT_EQ(colour[3], 64.0f / 255.0f);
        // Equality with the whole mask also proves that no other parameter was marked: for 10 it
        // must be exactly 1024.
        EXPECT_EQ(node->setMask, uint64_t(1) << r.parameter);
    }
}

// Setting "headPosition" sets the previous head too, so that the next
// step's messages are looked for from there; a head not above 0 gives 0.
TEST(SequenceObjectsTest, HeadPositionSetsBothHeads)
{
    auto* i = new SequenceInstance();
    RValue v;
    v.kind = VALUE_OBJECT;
    v.flags = 0;
    v.obj = i;
    // Starts away from every expected head, so a setter that left the previous head alone would
    // fail on the first row.
    i->play.previousHeadPosition = 3;
    const struct {
        double set;
        float head;
    } rows[] = {{25, 25}, {-3, 0}, {0.25, 0.25f}};
    for (const auto& r : rows) {
        WriteProperty(v, "headPosition", RValue_Number(r.set));
        EXPECT_EQ(i->play.headPosition, r.head) << r.set;
        EXPECT_EQ(i->play.previousHeadPosition, r.head) << r.set;
    }
    i->Release();
}

// A track a script still holds outlives its sequence and its parent track,
// and forgets them.
TEST(SequenceObjectsTest, TracksForgetTheListsThatGo)
{
    auto child = std::make_shared<SeqTrack>(TRACK_GRAPHIC);
    auto top = std::make_shared<SeqTrack>(TRACK_GROUP);
    auto* s = new Sequence();
    top->parent = s;
    s->tracks.push_back(top);
    // The parent is a raw pointer that keeps nothing alive; parentIsTrack tells that it points to
    // a track and not to a sequence.
    child->parent = top.get();
    child->parentIsTrack = true;
    top->children.push_back(child);
    // The local pointer keeps top alive when the sequence drops its share.
    s->Release();
    EXPECT_EQ(top->parent, nullptr);
    // This frees the track only because the sequence's share is already gone; in the other order
    // top would live on and child would keep its parent.
    top.reset();
    EXPECT_EQ(child->parent, nullptr);
}

} // namespace
} // namespace sequence_objects_test
