// The rollback value encoding through the preferences record: the bytes of
// small values, shared and cyclic structures, methods and instances coming
// back, nesting stopped, and damaged records refused with their texts.
#include "Files/Sequences/Sequences.h"
#include "multiplayer/RollbackState.h"
#include "Platform/MemoryManager.h"
#include "tests/World/ScriptWorldFixture.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/RollbackSample.h"
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace rollback_value_test {
namespace {

// Script values are encoded into a PlayerPrefsRecord, and the resulting bytes are compared with
// streams assembled by hand from small byte builders. Other tests send a value through the record
// and back, then check identity by pointer: a shared object must stay shared, yet be a new object.
// Damaged input is made either by writing a bad stream directly or by cutting a good one short,
// and is expected to raise an exact message. The nesting test drives StateWriter and StateReader
// directly, because its data is far larger than a record. The last test hands the writer's output
// to the fuzz seed helper.
void F_Nothing(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Undefined(); }

// Joins the parts into a new vector, so a result may be assigned back to one of its own parts, as
// the curve test does when it appends floats to points.
std::vector<uint8_t> Bytes(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
// The bytes are copied in the host's own order, as in the other number builders here. Negative
// values are passed through a cast to uint32_t, so -7 becomes 0xFFFFFFF9.
std::vector<uint8_t> U32(uint32_t v) { std::vector<uint8_t> b(4); std::memcpy(b.data(), &v, 4); return b; }
std::vector<uint8_t> F64(double v) { std::vector<uint8_t> b(8); std::memcpy(b.data(), &v, 8); return b; }
std::vector<uint8_t> U64(uint64_t v) { std::vector<uint8_t> b(8); std::memcpy(b.data(), &v, 8); return b; }
// The +1 takes in the closing zero byte, which the encoding uses to end a string. Text("hi") is
// three bytes and Text("") is a single zero byte.
std::vector<uint8_t> Text(const char* t) { return std::vector<uint8_t>(t, t + std::strlen(t) + 1); }
std::vector<uint8_t> Byte(uint8_t v) { return {v}; }
std::vector<uint8_t> F32(float v) { std::vector<uint8_t> b(4); std::memcpy(b.data(), &v, 4); return b; }

struct RollbackValue : ScriptWorld {
    void SetUp() override
    {
        ScriptWorld::SetUp();
        // Registered for every test so that the method tests can find a real function index by
        // name. The function is bound and encoded here, but not called by these tests.
        Function_Add("nothing", F_Nothing, 0);
    }
    // Returns the message of a QVKVLException, or an empty string when f finishes normally, so
    // comparing with an expected text also fails if nothing was thrown. A thrown null message gets
    // its own text to keep it apart from that case. Other exception types pass through.
    static std::string Thrown(const std::function<void()>& f)
    {
        try { f(); } catch (const QVKVLException& e) { return e.Message() ? e.Message() : "<no message>"; }
        return "";
    }
    static std::vector<uint8_t> Serialised(const RValue& v)
    {
        PlayerPrefsRecord record;
        // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
        // function that returns one. A failed check is reported and the helper carries on.
        EXPECT_TRUE(RollbackValue_Serialise(&record, &v));
        EXPECT_EQ(record.set, 1);
        return std::vector<uint8_t>(record.data, record.data + record.length);
    }
    // Wraps raw bytes as if they had been saved. Nothing compares the size with the capacity of
    // record.data, so callers must keep their streams within it. The copy is skipped for an empty
    // vector, whose data() may be null.
    static PlayerPrefsRecord Record(const std::vector<uint8_t>& bytes)
    {
        PlayerPrefsRecord record;
        record.set = 1;
        record.length = (int32_t)bytes.size();
        if (!bytes.empty()) std::memcpy(record.data, bytes.data(), bytes.size());
        return record;
    }
    // The caller owns the result: the tests release returned arrays and strings with ValueFree.
    // Use this only for values that fit in a record, since a failed write is only reported and the
    // read still follows.
    static RValue RoundTrip(const RValue& v)
    {
        PlayerPrefsRecord record;
        EXPECT_TRUE(RollbackValue_Serialise(&record, &v));
        RValue out = RValue_Undefined();
        RollbackValue_Deserialise(&record, &out);
        return out;
    }
    // Builds an object value straight from the pointer, and serves instances as well as structs.
    // Because it holds the pointer, members added to the object later are seen through a value
    // made earlier.
    static RValue StructValue(CScriptObject* o) { RValue v; v.obj = o; v.flags = 0; v.kind = VALUE_OBJECT; return v; }
    // A missing member gives the unset value instead of following a null pointer.
    static RValue Member(CScriptObject* o, const char* name) { RValue* c = o->FindMember(name); return c ? *c : RValue_Unset(); }
};

TEST_F(RollbackValue, SmallValuesHaveTheirBytes)
{
    RValue text = RValue_Undefined();
    RValue_InitString(&text, "hi");
    // An array kind with a null record pointer. It is expected as kind 2, marker byte 3 and a
    // count of 0, with no RefID word.
    RValue noArray;
    noArray.arr = nullptr;
    noArray.flags = 0;
    noArray.kind = VALUE_ARRAY;
    // A string whose text holds a zero byte: written up to it.
    RValue zeroInside = RValue_Undefined();
    // Six bytes hold a, b, zero, c, d and the literal's closing zero. The length passed is 5,
    // which leaves out only the last one, so the value's own length reaches past the inner zero.
    char* bytes = static_cast<char*>(MemMgr_Alloc(6));
    std::memcpy(bytes, "ab\0cd", 6);
    RValue_InitStringTaking(&zeroInside, bytes, 5);
    RValue highBits = RValue_Number(2);
    // The low part still says number, so the payload remains an f64, while the expected first word
    // carries the extra bits unchanged.
    highBits.kind |= 0x5A000000;
    const struct { const char* what; RValue value; std::vector<uint8_t> bytes; } rows[] = {
        {"number 1: kind word and f64, 12 bytes", RValue_Number(1), Bytes({U32(0), F64(1.0)})},
        {"undefined: the kind word alone", RValue_Undefined(), U32(5)},
        {"null", RValue_Null(), U32(12)},
        {"bool", RValue_Bool(true), Bytes({U32(13), F64(1.0)})},
        {"int32", RValue_Int32(-7), Bytes({U32(7), U32((uint32_t)-7)})},
        {"int64", RValue_Int64(0x123456789ABLL), Bytes({U32(10), U64(0x123456789ABULL)})},
        {"string", text, Bytes({U32(1), Text("hi")})},
        {"string with a zero byte inside: cut at it", zeroInside, Bytes({U32(1), Text("ab")})},
        {"array value without an array record", noArray, Bytes({U32(2), Byte(3), U32(0)})},
        {"reference without a mapping keeps its index", RValue_Ref(REFTAG_DS_MAP, 42), Bytes({U32(15), U32(42)})},
        {"the high byte of the kind word is kept", highBits, Bytes({U32(0x5A000000), F64(2.0)})},
    };
    for (const auto& row : rows) EXPECT_EQ(Serialised(row.value), row.bytes) << row.what;
    // The cut is permanent: the text after the inner zero is not in the record, so it cannot come
    // back.
    RValue back = RoundTrip(zeroInside);
    ASSERT_EQ(back.Kind(), (uint32_t)VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&back), "ab");
    ValueFree(&back);
    ValueFree(&zeroInside);
    ValueFree(&text);
}

TEST_F(RollbackValue, StructWithOneMemberIsSpelledOut)
{
    CScriptObject* s = Struct_New();
    const RValue one = RValue_Number(1);
    s->SetMember("a", &one, 0);
    // The stream is the value kind 6, a zero word, the object kind 0, the reference byte 0 for
    // "written in full", the RefID 0 and the variable count 1. Then come the name and its value.
    // That is 4+4+4+1+4+4 bytes of header, 2 for the name and 12 for the number, 35 in all.
    const auto expected = Bytes({U32(6), U32(0), U32(0), Byte(0), U32(0), U32(1), Text("a"), U32(0), F64(1.0)});
    EXPECT_EQ(Serialised(StructValue(s)), expected);

    RValue back = RoundTrip(StructValue(s));
    ASSERT_EQ(back.Kind(), (uint32_t)VALUE_OBJECT);
    // A different pointer shows that the reader built a new struct and did not hand back the
    // source.
    ASSERT_NE(back.obj, s);
    EXPECT_EQ(back.obj->m_kind, OBJKIND_STRUCT);
    EXPECT_STREQ(back.obj->m_className, "___struct___");
    EXPECT_EQ(Member(back.obj, "a").real, 1.0);
}

TEST_F(RollbackValue, SharedAndCyclicStructuresComeBackShared)
{
    CScriptObject* shared = Struct_New();
    const RValue seven = RValue_Number(7);
    shared->SetMember("v", &seven, 0);
    RValue array = RValue_Undefined();
    RValue_InitArray(&array);
    const RValue sv = StructValue(shared);
    Array_Push(array.arr, &sv);
    Array_Push(array.arr, &sv);

    // Written once in full (RefID 1: the array is RefID 0), then by its RefID.
    const auto bytes = Serialised(array);
    // Reference byte 1 means "seen before" and is followed only by the RefID, so this element
    // takes 17 bytes whatever the struct holds. Being the last element, it must be the tail of the
    // stream. The size check that follows keeps the iterator arithmetic in range.
    const auto secondElement = Bytes({U32(6), U32(0), U32(0), Byte(1), U32(1)});
    ASSERT_GE(bytes.size(), secondElement.size());
    EXPECT_TRUE(std::equal(secondElement.begin(), secondElement.end(), bytes.end() - (ptrdiff_t)secondElement.size()));

    RValue back = RoundTrip(array);
    ASSERT_EQ(back.Kind(), (uint32_t)VALUE_ARRAY);
    ASSERT_EQ(back.arr->length, 2);
    // Pointer equality between the elements proves the sharing; equal contents alone would also
    // pass for two separate copies.
    EXPECT_EQ(back.arr->elements[0].obj, back.arr->elements[1].obj);
    EXPECT_NE(back.arr->elements[0].obj, shared);
    EXPECT_EQ(Member(back.arr->elements[0].obj, "v").real, 7.0);
    ValueFree(&back);

    // A struct that holds itself ends in a back-reference.
    CScriptObject* loop = Struct_New();
    const RValue lv = StructValue(loop);
    loop->SetMember("me", &lv, 0);
    // The back-reference to RefID 0 stands inside the members of the struct that carries RefID 0.
    // The reader therefore has to know the object under its RefID before it reads the members.
    EXPECT_EQ(Serialised(lv), Bytes({U32(6), U32(0), U32(0), Byte(0), U32(0), U32(1), Text("me"),
                                     U32(6), U32(0), U32(0), Byte(1), U32(0)}));
    RValue loopBack = RoundTrip(lv);
    EXPECT_EQ(Member(loopBack.obj, "me").obj, loopBack.obj);

    // An array holding itself.
    RValue self = RValue_Undefined();
    RValue_InitArray(&self);
    // The same demand on arrays: the element names its own container, so the array must be
    // findable while its elements are still being read.
    Array_Push(self.arr, &self);
    RValue selfBack = RoundTrip(self);
    ASSERT_EQ(selfBack.arr->length, 1);
    EXPECT_EQ(selfBack.arr->elements[0].arr, selfBack.arr);
    ValueFree(&selfBack);
    ValueFree(&self);
    ValueFree(&array);
}

TEST_F(RollbackValue, MethodsComeBackBoundAsTheyWere)
{
    int nothing = -1;
    ASSERT_TRUE(Function_FindIndex("nothing", &nothing));
    ASSERT_GE(nothing, 0);
    CScriptObject* target = Struct_New();
    const RValue fn = RValue_Number(nothing);
    RValue bound = RValue_Undefined(), unbound = RValue_Undefined();
    // The function is given as a number value holding its index. A null target makes the method
    // unbound, and that state has to survive as well.
    Method_MakeBound(&bound, target, &fn);
    Method_MakeBound(&unbound, nullptr, &fn);
    CScriptObject* holder = Struct_New();
    holder->SetMember("bound", &bound, 0);
    holder->SetMember("unbound", &unbound, 0);
    const RValue tv = StructValue(target);
    // The target can now be reached in two ways, through the bound method and directly, which lets
    // the test tell a shared struct from a second copy.
    holder->SetMember("target", &tv, 0);

    RValue back = RoundTrip(StructValue(holder));
    const RValue b = Member(back.obj, "bound"), u = Member(back.obj, "unbound"), t = Member(back.obj, "target");
    ASSERT_TRUE(RValue_IsMethod(&b));
    ASSERT_TRUE(RValue_IsMethod(&u));
    EXPECT_EQ(Method_GetFunctionIndex(&b), nothing);
    EXPECT_EQ(Method_GetFunctionIndex(&u), nothing);
    EXPECT_EQ(Method_BoundSelf(static_cast<CScriptMethod*>(u.obj)), nullptr);
    // The bound struct is the one the holder's member holds, not a copy.
    EXPECT_EQ(Method_BoundSelf(static_cast<CScriptMethod*>(b.obj)), t.obj);
}

TEST_F(RollbackValue, InstancesAreNamedByIdAndMissingOnesHoldNothing)
{
    Object(3);
    CInstance* live = Room_AddNewInstance(&room, 10, 20, 3);
    ASSERT_NE(live, nullptr);
    // Built directly and not added to the room, so looking up id 123456 there finds nothing when
    // the record is read.
    auto* gone = new CInstance(0, 0, 123456, 3, false);
    CScriptObject* s = Struct_New();
    const RValue lv = StructValue(live), gv = StructValue(gone);
    s->SetMember("live", &lv, 0);
    s->SetMember("gone", &gv, 0);
    const auto bytes = Serialised(StructValue(s));
    // An instance is object kind 1 followed by its id and its object index, with no reference
    // byte, RefID or members. The bytes are searched for within the stream because the live
    // instance's id is chosen by the room and is not spelled out here.
    const auto goneBytes = Bytes({Text("gone"), U32(6), U32(0), U32(1), U32(123456), U32(3)});
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), goneBytes.begin(), goneBytes.end()), bytes.end());
    // The struct's member would dangle once the instance goes.
    RValue undefined = RValue_Undefined();
    s->SetMember("gone", &undefined, 0);
    delete gone;

    // These bytes were taken while both instances existed, and are read after one has been
    // deleted.
    const PlayerPrefsRecord record = Record(bytes);
    RValue back = RValue_Undefined();
    RollbackValue_Deserialise(&record, &back);
    EXPECT_EQ(Member(back.obj, "live").obj, live);
    const RValue g = Member(back.obj, "gone");
    // A missing instance comes back as an object value with a null pointer, not as undefined, so
    // testing the kind alone does not make the pointer usable.
    EXPECT_EQ(g.Kind(), (uint32_t)VALUE_OBJECT);
    EXPECT_EQ(g.obj, nullptr);
}

TEST_F(RollbackValue, NestingStopsAtAThousandLevels)
{
    // 1,000 nested arrays are written; 1,001 are refused with the text.
    RValue ok = RollbackSample_NestedArrays(999), deep = RollbackSample_NestedArrays(1000);
    StateOut out;
    StateWriter writer;
    EXPECT_TRUE(writer.WriteValue(out, nullptr, &ok));
    StateOut out2;
    StateWriter writer2;
    EXPECT_EQ(Thrown([&] { writer2.WriteValue(out2, nullptr, &deep); }),
              "Can't serialize RValue nested deeper than 1000 levels.");

    // The reader stops the same way on bytes nested one level deeper.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 1001; ++i) {
        // Marker byte 3 brings a count but no RefID, so a level is 9 bytes and the RefIDs need no
        // numbering by hand. The number added after the loop makes the stream well formed, which
        // leaves the depth as the only reason to refuse it.
        const auto level = Bytes({U32(2), Byte(3), U32(1)});
        bytes.insert(bytes.end(), level.begin(), level.end());
    }
    const auto leaf = Bytes({U32(0), F64(1)});
    bytes.insert(bytes.end(), leaf.begin(), leaf.end());
    StateIn in(bytes.data(), bytes.size());
    StateReader reader;
    RValue v = RValue_Undefined();
    EXPECT_EQ(Thrown([&] { reader.ReadValue(in, nullptr, nullptr, &v); }),
              "Can't serialize RValue nested deeper than 1000 levels.");
    // Reads what the first writer produced, showing that the deepest value the writer accepts is
    // also accepted by the reader.
    StateIn in2(out.bytes.data(), out.bytes.size());
    StateReader reader2;
    RValue okBack = RValue_Undefined();
    EXPECT_TRUE(reader2.ReadValue(in2, nullptr, nullptr, &okBack));
    ValueFree(&okBack);
    ValueFree(&ok);
    ValueFree(&deep);
}

// A curve is its name, its channels and their points, by value; what comes
// back is a new curve in the curve table with the same contents.
TEST_F(RollbackValue, AnimationCurvesAreWrittenByValueAndComeBackWhole)
{
    std::shared_ptr<AnimCurve> curve = AnimCurve_Create();
    ASSERT_TRUE(curve);
    curve->name = "ease";
    auto channel = std::make_shared<AnimCurveChannel>();
    channel->name = "x";
    channel->type = CURVE_BEZIER;
    channel->iterations = 8;
    // The points are (0, 0.5) and (1, 2.5). The in-handle x and out-handle y are set to telling
    // values, while the other two handle fields keep their defaults.
    for (float x : {0.0f, 1.0f}) {
        auto p = std::make_shared<CurvePoint>();
        p->posx = x;
        p->value = 2 * x + 0.5f;
        p->inHandleX = -0.25f;
        p->outHandleY = x;
        channel->points.push_back(p);
    }
    curve->channels = {channel};
    RValue value;
    SeqObject_Value(&value, curve);
    ASSERT_EQ(value.Kind(), VALUE_OBJECT);
    std::vector<uint8_t> points;
    // Six floats a point in this fixed order, so two points give 48 bytes.
    for (const auto& p : channel->points)
        for (float f : {p->posx, p->value, p->inHandleX, p->inHandleY, p->outHandleX, p->outHandleY})
            points = Bytes({points, F32(f)});
    // After the header with object kind 11 come the curve's name and a channel count of 1. The
    // channel's own part holds its name, type 2, 8 iterations and 2 points, then the floats. The
    // whole is 96 bytes, the final zero word included.
    const std::vector<uint8_t> expected =
        Bytes({U32(6), U32(0), U32(11), Byte(0), U32(0), Text("ease"), U32(1), U32(0), Text("x"), U32(2), U32(8), U32(2),
               points, U32(0)});
    EXPECT_EQ(Serialised(value), expected);

    const RValue back = RoundTrip(value);
    const std::shared_ptr<AnimCurve> made = SeqObject_Curve(&back);
    ASSERT_TRUE(made);
    EXPECT_NE(made, curve);
    // The new curve must be registered under its own index, not merely be reachable through the
    // value.
    EXPECT_EQ(AnimCurve_Get(made->index), made.get());
    EXPECT_EQ(made->name, "ease");
    EXPECT_FALSE(made->fromGameFile);
    ASSERT_EQ(made->channels.size(), 1u);
    const AnimCurveChannel& c = *made->channels[0];
    EXPECT_EQ(c.name, "x");
    EXPECT_EQ(c.type, CURVE_BEZIER);
    EXPECT_EQ(c.iterations, 8);
    ASSERT_EQ(c.points.size(), 2u);
    EXPECT_EQ(c.points[1]->value, 2.5f);
    EXPECT_EQ(c.points[1]->outHandleY, 1.0f);
    EXPECT_EQ(c.points[0]->inHandleX, -0.25f);
    // The curve it evaluates is the original's.
    float a = 0, b = 0;
    // Both channels get the same update before they are evaluated. The results are compared
    // exactly, since the same arithmetic on the same numbers leaves no room for rounding
    // differences.
    AnimCurveChannel_Update(channel.get());
    AnimCurveChannel_Update(made->channels[0].get());
    EXPECT_TRUE(AnimCurveChannel_Evaluate(channel.get(), 0.4f, &a));
    EXPECT_TRUE(AnimCurveChannel_Evaluate(made->channels[0].get(), 0.4f, &b));
    EXPECT_EQ(a, b);

    // A channel or point count above the bytes left, and every cut, are
    // refused.
    const std::string invalid = "Invalid RValue in deserialisation.";
    // The first row claims 50 channels with 4 bytes left, and the second 9 points with none left.
    // The third is a channel by itself, object kind 12, whose count of -1 would be 4294967295 if
    // taken as unsigned.
    const struct { const char* what; std::vector<uint8_t> bytes; } rows[] = {
        {"channel count above the bytes left", Bytes({U32(6), U32(0), U32(11), Byte(0), U32(0), Text(""), U32(50), U32(0)})},
        {"point count above the bytes left",
         Bytes({U32(6), U32(0), U32(11), Byte(0), U32(0), Text(""), U32(1), U32(0), Text(""), U32(0), U32(0), U32(9)})},
        {"negative point count",
         Bytes({U32(6), U32(0), U32(12), Byte(0), U32(0), Text(""), U32(0), U32(0), U32((uint32_t)-1), U32(0)})},
    };
    for (const auto& row : rows) {
        const PlayerPrefsRecord record = Record(row.bytes);
        // Starting from undefined gives ValueFree a well-formed value even when the reader throws
        // before storing anything.
        RValue out = RValue_Undefined();
        EXPECT_EQ(Thrown([&] { RollbackValue_Deserialise(&record, &out); }), invalid) << row.what;
        ValueFree(&out);
    }
    // Runs from the empty stream to one byte short of the full 96. Even the last cut must fail, so
    // the closing zero word is a required part of the format.
    for (size_t cut = 0; cut < expected.size(); ++cut) {
        const PlayerPrefsRecord record = Record(std::vector<uint8_t>(expected.begin(), expected.begin() + (ptrdiff_t)cut));
        RValue out = RValue_Undefined();
        EXPECT_EQ(Thrown([&] { RollbackValue_Deserialise(&record, &out); }), invalid) << "cut at " << cut;
        ValueFree(&out);
    }
}

TEST_F(RollbackValue, DamagedRecordsAreRefusedWithTheirTexts)
{
    const std::string invalid = "Invalid RValue in deserialisation.";
    // Three rows have a text of their own, naming the bad reference kind, RefID or object kind;
    // the others share the general one. A RefID that exists but belongs to the wrong type gets the
    // general text, unlike RefID 5, which names nothing. In the row with a RefID given twice, an
    // outer array and its element both claim 0.
    const struct { const char* what; std::vector<uint8_t> bytes; std::string error; } rows[] = {
        {"empty record", {}, invalid},
        {"unknown kind", U32(4), invalid},
        {"number cut short", Bytes({U32(0), U32(0)}), invalid},
        {"string without its zero byte", Bytes({U32(1), Byte('a'), Byte('b')}), invalid},
        {"reference kind 9", Bytes({U32(6), U32(0), U32(0), Byte(9)}), "Invalid ReferenceKind 9 (malformed input?)."},
        {"back-reference to nothing", Bytes({U32(6), U32(0), U32(0), Byte(1), U32(5)}),
         "RefID 5 has no object (malformed input?)."},
        {"an object kind that is not made", Bytes({U32(6), U32(0), U32(7), Byte(0), U32(0), U32(0)}),
         "No idea how to create OBJECT_KIND=7."},
        {"array count above the bytes left", Bytes({U32(2), Byte(0), U32(0), U32(1000)}), invalid},
        {"negative array count", Bytes({U32(2), Byte(0), U32(0), U32((uint32_t)-3)}), invalid},
        {"variable count above the bytes left", Bytes({U32(6), U32(0), U32(0), Byte(0), U32(0), U32(400)}), invalid},
        {"an array's RefID read as a struct",
         Bytes({U32(2), Byte(0), U32(0), U32(1), U32(6), U32(0), U32(0), Byte(1), U32(0)}), invalid},
        {"a struct's RefID read as an array",
         Bytes({U32(6), U32(0), U32(0), Byte(0), U32(0), U32(1), Text("x"), U32(2), Byte(1), U32(0)}), invalid},
        {"a RefID given twice",
         Bytes({U32(2), Byte(0), U32(0), U32(1), U32(2), Byte(0), U32(0), U32(0)}), invalid},
        {"a method of no function", Bytes({U32(6), U32(0), U32(3), Byte(0), U32(0), U32(99999), U32(0), U32(0)}), invalid},
    };
    for (const auto& row : rows) {
        const PlayerPrefsRecord record = Record(row.bytes);
        RValue out = RValue_Undefined();
        EXPECT_EQ(Thrown([&] { RollbackValue_Deserialise(&record, &out); }), row.error) << row.what;
        ValueFree(&out);
    }
    // Every cut of a good encoding is refused, never read past.
    CScriptObject* s = Struct_New();
    RValue text = RValue_Undefined();
    RValue_InitString(&text, "abc");
    s->SetMember("t", &text, 0);
    const RValue two = RValue_Number(2);
    s->SetMember("n", &two, 0);
    // Holds a string and a number, so the cuts fall inside names, text, kind words and the f64 as
    // well as in the struct's header.
    const auto full = Serialised(StructValue(s));
    for (size_t cut = 0; cut < full.size(); ++cut) {
        const PlayerPrefsRecord record = Record(std::vector<uint8_t>(full.begin(), full.begin() + (ptrdiff_t)cut));
        RValue out = RValue_Undefined();
        EXPECT_EQ(Thrown([&] { RollbackValue_Deserialise(&record, &out); }), invalid) << "cut at " << cut;
        ValueFree(&out);
    }
    ValueFree(&text);
}

TEST_F(RollbackValue, ValuesThatCannotBeSavedOrDoNotFitAreRefused)
{
    PlayerPrefsRecord record = Record(Bytes({U32(0), F64(5)}));
    RValue vec;
    vec.i64 = 0;
    vec.flags = 0;
    vec.kind = VALUE_VEC3;
    // A kind that cannot be saved throws, whereas a value that is merely too large makes the call
    // return false, so callers have to handle both.
    EXPECT_EQ(Thrown([&] { RollbackValue_Serialise(&record, &vec); }), "Can't serialize RValue with kind=4 (vec3).");
    vec.kind = VALUE_ITERATOR;
    EXPECT_EQ(Thrown([&] { RollbackValue_Serialise(&record, &vec); }), "Can't serialize RValue with kind=14 (iterator).");

    // 796 text bytes and the kind word fit; one more does not, and the
    // record keeps what it held.
    RValue text = RValue_Undefined();
    // 795 characters and the closing zero make 796 bytes, and with the 4-byte kind word exactly
    // 800.
    RValue_InitString(&text, std::string(795, 'x').c_str());
    EXPECT_TRUE(RollbackValue_Serialise(&record, &text));
    EXPECT_EQ(record.length, 800);
    const PlayerPrefsRecord before = record;
    ValueFree(&text);
    RValue_InitString(&text, std::string(796, 'y').c_str());
    EXPECT_FALSE(RollbackValue_Serialise(&record, &text));
    EXPECT_EQ(record.length, before.length);
    // The whole buffer is compared, not just the used length, so a partial write before the
    // refusal would show up.
    EXPECT_EQ(std::memcmp(record.data, before.data, sizeof record.data), 0);
    ValueFree(&text);
}

// The seeds of the value reader's fuzz target are what the writer makes of a
// few values: a number, a struct, shared and cyclic structures, a method.
TEST_F(RollbackValue, FuzzSeedsAreTheWritersOutput)
{
    int nothing = -1;
    ASSERT_TRUE(Function_FindIndex("nothing", &nothing));
    CScriptObject* s = Struct_New();
    // The struct's value is made before its members exist, but it points at the same object, so
    // the encodings below include everything set in between.
    const RValue one = RValue_Number(1), sv = StructValue(s);
    RValue text = RValue_Undefined(), array = RValue_Undefined(), method = RValue_Undefined();
    RValue_InitString(&text, "name");
    RValue_InitArray(&array);
    s->SetMember("a", &one, 0);
    s->SetMember("t", &text, 0);
    s->SetMember("me", &sv, 0);
    Array_Push(array.arr, &sv);
    Array_Push(array.arr, &sv);
    Array_Push(array.arr, &text);
    const RValue fn = RValue_Number(nothing);
    Method_MakeBound(&method, s, &fn);
    // The struct holds a method bound to the struct itself, a cycle that runs through a method,
    // next to the direct one through "me".
    s->SetMember("m", &method, 0);
    std::shared_ptr<AnimCurve> curve = AnimCurve_Create();
    ASSERT_TRUE(curve);
    curve->name = "c";
    // One channel without points and one with two, so the seed has both a zero and a nonzero point
    // count.
    curve->channels = {std::make_shared<AnimCurveChannel>(), std::make_shared<AnimCurveChannel>()};
    curve->channels[1]->points = {std::make_shared<CurvePoint>(), std::make_shared<CurvePoint>()};
    curve->channels[1]->points[1]->value = 1;
    RValue curveValue;
    SeqObject_Value(&curveValue, curve);
    // The struct, shared_array and method seeds contain the bound method, whose bytes include the
    // function's index. Registering functions in a different order can therefore change these
    // seeds although the format stays the same.
    FuzzSeeds_CheckOrWrite("rollback_value", {
        {"curve", Serialised(curveValue)},
        {"number", Serialised(one)},
        {"string", Serialised(text)},
        {"struct", Serialised(sv)},
        {"shared_array", Serialised(array)},
        {"method", Serialised(method)},
        {"reference", Serialised(RValue_Ref(REFTAG_INSTANCE, 1))},
    });
    ValueFree(&text);
    ValueFree(&array);
}

} // namespace
} // namespace rollback_value_test
