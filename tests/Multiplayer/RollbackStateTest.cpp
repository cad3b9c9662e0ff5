// The instance section of a rollback state in a small world: what the writer
// selects and how it spells records, the restore in place (destroyed,
// deferred, deactivated and missing instances, shared values, references),
// and the comparison report.
#include "multiplayer/RollbackState.h"
#include "tests/World/ScriptWorldFixture.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/RollbackSample.h"
#include "Files/StdLib/StdLib.h"
#include "Files/World/WorldState.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace rollback_state_test {
namespace {

std::vector<std::string>& Report()
{
    static std::vector<std::string> lines;
    return lines;
}
void Collect(const char* line) { Report().push_back(line); }

struct RollbackState : ScriptWorld {
    CObjectType* managed = nullptr;
    CObjectType* plain = nullptr;

    void SetUp() override
    {
        ScriptWorld::SetUp();
        managed = Object(0, -1, OBJECT_VISIBLE | OBJECT_MANAGED);
        plain = Object(1);
        Object(2, -1, OBJECT_VISIBLE | OBJECT_MANAGED);
        Object(3);   // the hidden object instances are made of before their record is read
        Report().clear();
        Room_SetRollbackFrames(0, INT64_MAX);
    }
    void TearDown() override
    {
        g_WorldState.rollbackRunning = false;
        Room_SetRollbackFrames(0, INT64_MAX);
        ScriptWorld::TearDown();
    }
    static std::string Thrown(const std::function<void()>& f)
    {
        try { f(); } catch (const QVKVLException& e) { return e.Message() ? e.Message() : "<no message>"; }
        return "";
    }
    CInstance* Make(int object, float x = 0, float y = 0)
    {
        CInstance* i = Room_AddNewInstance(&room, x, y, object);
        // Instances join at the tail, as creation proper does.
        Room_Unlink(&room, i);
        Room_AppendActive(&room, i);
        i->flags |= INSTANCE_CREATED;
        return i;
    }
    static RValue Obj(CScriptObject* o) { RValue v; v.obj = o; v.flags = 0; v.kind = VALUE_OBJECT; return v; }
    static void Set(CScriptObject* o, const char* name, const RValue& v) { o->SetMember(name, &v, 0); }
    static RValue Get(CScriptObject* o, const char* name)
    {
        RValue* c = o->FindMember(name);
        return c ? *c : RValue_Unset();
    }

    // A saved section and its id block.
    struct Saved {
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> ids;
        int32_t count = 0;
    };
    static Saved Save()
    {
        StateOut out;
        uint8_t* ids = nullptr;
        int32_t idsLen = 0;
        Saved s;
        EXPECT_TRUE(RollbackState_WriteInstances(out, &ids, &idsLen, &s.count));
        s.bytes = out.bytes;
        s.ids.assign(ids, ids + idsLen);
        MemMgr_Free(ids);
        return s;
    }
    static bool Load(const Saved& s, bool withList = true)
    {
        StateIn in(s.bytes.data(), s.bytes.size());
        return RollbackState_ReadInstances(in, withList ? s.ids.data() : nullptr, (int32_t)s.ids.size());
    }
    // The state bytes the comparison reads: frame, room, section.
    static std::vector<uint8_t> State(const Saved& s, uint64_t frame = 7)
    {
        std::vector<uint8_t> b(12);
        std::memcpy(b.data(), &frame, 8);
        b.insert(b.end(), s.bytes.begin(), s.bytes.end());
        return b;
    }
    std::vector<CInstance*> Active()
    {
        std::vector<CInstance*> v;
        for (CInstance* i = room.activeFirst; i; i = i->roomNext)
            if (!(i->flags & INSTANCE_DESTROYED)) v.push_back(i);
        return v;
    }
};

template <class T> bool Contains(const std::vector<uint8_t>& bytes, const std::vector<T>& words)
{
    std::vector<uint8_t> needle(words.size() * sizeof(T));
    std::memcpy(needle.data(), words.data(), needle.size());
    return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

TEST_F(RollbackState, WriterSelectsManagedLiveInstancesInRoomOrder)
{
    // No managed instance: the section is s32 0 and the id block holds 0.
    Make(1);
    Saved empty = Save();
    EXPECT_EQ(empty.bytes, std::vector<uint8_t>(4, 0));
    EXPECT_EQ(empty.ids, std::vector<uint8_t>(4, 0));

    CInstance* a = Make(0, 1, 2);
    CInstance* gone = Make(0);
    CInstance* deferred = Make(2);
    CInstance* b = Make(2, 3, 4);
    gone->flags |= INSTANCE_DESTROYED;
    deferred->flags |= INSTANCE_DELAYED_DESTROY;
    a->flags |= INSTANCE_ON_LAYER | INSTANCE_IN_TREE;
    Saved s = Save();
    EXPECT_EQ(s.count, 2);
    const std::vector<int32_t> ids = {2, a->id, b->id};
    ASSERT_EQ(s.ids.size(), 12u);
    EXPECT_EQ(std::memcmp(s.ids.data(), ids.data(), 12), 0);
    // Two records without variables and without path state.
    EXPECT_EQ(s.bytes.size(), 4 + 2 * (kRollbackInstanceFixedBytes + 4));
    uint32_t savedFlags = 0;
    std::memcpy(&savedFlags, s.bytes.data() + 4, 4);
    EXPECT_EQ(savedFlags & (INSTANCE_ON_LAYER | INSTANCE_IN_TREE), 0u);
    EXPECT_EQ(savedFlags & INSTANCE_MANAGED, (uint32_t)INSTANCE_MANAGED);
    // Written again unchanged, the bytes are the same.
    EXPECT_EQ(Save().bytes, s.bytes);
}

TEST_F(RollbackState, ValuesOfInstancesAreSpelledAsTheFormatSays)
{
    CInstance* a = Make(0);
    CInstance* b = Make(0);
    CScriptObject* shared = Struct_New();
    Set(a, "s1", Obj(shared));
    Set(a, "s2", Obj(shared));
    Set(a, "me", Obj(a));
    Set(a, "undef", RValue_Undefined());
    Set(a, "unset", RValue_Unset());
    Set(a, "toB", RValue_Ref(REFTAG_INSTANCE, b->id));
    Set(a, "toNone", RValue_Ref(REFTAG_INSTANCE, 99999));
    Saved s = Save();
    const uint32_t k6 = VALUE_OBJECT;
    // The shared struct: in full with RefID 0, then by RefID 0.
    std::vector<uint8_t> second = {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_NE(std::search(s.bytes.begin(), s.bytes.end(), second.begin(), second.end()), s.bytes.end());
    // The instance itself: object kind 1 and id -1.
    EXPECT_TRUE(Contains<int32_t>(s.bytes, {(int32_t)k6, 0, 1, -1, 0}));
    // A reference to a saved instance is its position; to another id, s32 5 alone.
    EXPECT_TRUE(Contains<uint8_t>(s.bytes, {'t', 'o', 'B', 0, 15, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_TRUE(Contains<uint8_t>(s.bytes, {'t', 'o', 'N', 'o', 'n', 'e', 0, 5, 0, 0, 0}));
    // Undefined is its kind word; the unset variable is not written.
    EXPECT_TRUE(Contains<uint8_t>(s.bytes, {'u', 'n', 'd', 'e', 'f', 0, 5, 0, 0, 0}));
    EXPECT_FALSE(Contains<uint8_t>(s.bytes, {'u', 'n', 's', 'e', 't', 0}));
}

TEST_F(RollbackState, RestoreTakesInstancesBackInPlace)
{
    RecordedEvent(managed, EVENT_CLEANUP, 0);
    RecordedEvent(managed, EVENT_DESTROY, 0);
    ASSERT_TRUE(ObjectType_FinishLoad());
    CInstance* kept = Make(0, 5, 6);
    CInstance* lateDeferred = Make(0);
    // Destroyed deferred at frame 9, before the saved frame.
    CInstance* earlyDeferred = Make(2);
    CInstance* deactivated = Make(2, 8, 9);
    CInstance* missing = Make(2, 30, 40);
    CScriptObject* shared = Struct_New();
    RValue array = RValue_Undefined();
    RValue_InitArray(&array);
    Set(kept, "a1", array);
    Set(kept, "a2", array);
    Set(kept, "me", Obj(kept));
    Set(kept, "sh", Obj(shared));
    Set(kept, "refMissing", RValue_Ref(REFTAG_INSTANCE, deactivated->id));
    ValueFree(&array);
    earlyDeferred->flags |= INSTANCE_DELAYED_DESTROY;
    earlyDeferred->destroyFrame = 9;
    Room_SetRollbackFrames(10, INT64_MAX);
    Saved s = Save();
    const int missingId = missing->id;

    // After the saved frame: things move, a managed instance is made, one is
    // destroyed deferred (frame 12), one deactivated, one is deleted, a variable appears.
    kept->x = 100;
    kept->flags |= INSTANCE_ON_LAYER;
    Set(kept, "later", RValue_Number(1));
    CInstance* made = Make(0);
    g_WorldState.rollbackRunning = true;
    Room_SetRollbackFrames(12, INT64_MAX);
    Instance_DestroyTargets(lateDeferred, lateDeferred, -1, true, false);
    ASSERT_TRUE(lateDeferred->flags & INSTANCE_DELAYED_DESTROY);
    deactivated->Deactivate();
    Room_ApplyActivation();
    ASSERT_TRUE(deactivated->flags & INSTANCE_IN_INACTIVE_LIST);
    Room_DeleteInstance(&room, missing);
    RanEvents().clear();

    Room_SetRollbackFrames(10, INT64_MAX);
    bool loaded = false;
    ASSERT_EQ(Thrown([&] { loaded = Load(s); }), "");
    ASSERT_TRUE(loaded);

    // The made one: Clean Up, no Destroy, marked destroyed.
    EXPECT_TRUE(made->flags & INSTANCE_DESTROYED);
    const std::vector<RanEvent> ran = {{made->id, made->id, EVENT_CLEANUP, 0}};
    EXPECT_EQ(RanEvents(), ran);
    // Found by id and read in place: the position, not the later variable,
    // its own on-layer bit.
    EXPECT_EQ(kept->x, 5);
    EXPECT_EQ(Get(kept, "later").Kind(), (uint32_t)VALUE_UNSET);
    EXPECT_TRUE(kept->flags & INSTANCE_ON_LAYER);
    EXPECT_EQ(kept->objectIndex, 0);
    // Deferred after the frame: live again. Deferred before it: left alone.
    EXPECT_FALSE(lateDeferred->flags & (INSTANCE_DELAYED_DESTROY | INSTANCE_DESTROYED));
    EXPECT_TRUE(earlyDeferred->flags & INSTANCE_DELAYED_DESTROY);
    EXPECT_FALSE(earlyDeferred->flags & INSTANCE_DESTROYED);
    // Deactivated since: back on the active list as itself, not made anew.
    EXPECT_FALSE(deactivated->flags & (INSTANCE_DEACTIVATED | INSTANCE_IN_INACTIVE_LIST));
    EXPECT_EQ(deactivated->x, 8);
    EXPECT_EQ(room.inactiveFirst, nullptr);
    // The deleted one is made again with a new id, of its object, where it was.
    std::vector<CInstance*> made2;
    for (CInstance* i : Active())
        if (i->x == 30 && i->y == 40) made2.push_back(i);
    ASSERT_EQ(made2.size(), 1u);
    EXPECT_NE(made2[0]->id, missingId);
    EXPECT_EQ(made2[0]->objectIndex, 2);
    EXPECT_EQ(made2[0]->objectType, ObjectType_Find(2));
    // Values: self, one shared array, the struct a new one, the reference by
    // position to the id at that position.
    EXPECT_EQ(Get(kept, "me").obj, kept);
    const RValue a1 = Get(kept, "a1"), a2 = Get(kept, "a2");
    ASSERT_EQ(a1.Kind(), (uint32_t)VALUE_ARRAY);
    EXPECT_EQ(a1.arr, a2.arr);
    EXPECT_NE(Get(kept, "sh").obj, shared);
    const RValue ref = Get(kept, "refMissing");
    EXPECT_EQ(ref.Kind(), (uint32_t)VALUE_REF);
    EXPECT_EQ(RValue_RefIndex(&ref), deactivated->id);
    EXPECT_EQ(RValue_RefTag(&ref), (int32_t)REFTAG_INSTANCE);
}

TEST_F(RollbackState, ReferencesToInstancesThatAreGoneAndDamagedSectionsFail)
{
    CInstance* a = Make(0);
    CInstance* b = Make(0);
    Set(a, "other", Obj(b));
    Saved s = Save();
    // Read without the list, every record makes a new instance; the id a
    // value names is gone once b is deleted.
    Room_DeleteInstance(&room, b);
    const int oldB = s.ids.size() >= 12 ? *reinterpret_cast<const int32_t*>(s.ids.data() + 8) : 0;
    EXPECT_EQ(Thrown([&] { Load(s, false); }),
              "Couldn't find instance " + std::to_string(oldB) + " of object 0 (obj0) referenced in rollback data.");

    // Null list and count 0: nothing read, nothing made; the managed
    // instances the section does not hold are gone.
    Saved none;
    none.bytes = std::vector<uint8_t>(4, 0);
    EXPECT_TRUE(Load(none, false));
    EXPECT_TRUE(Active().empty());
    // Null list and count 3: three new instances.
    Make(0);
    Make(0);
    Make(2);
    Saved three = Save();
    EXPECT_TRUE(Load(three, false));
    EXPECT_EQ(Active().size(), 3u);

    // An index outside the mapping, negative ones too.
    for (int32_t index : {2, -1}) {
        Saved bad = s;
        const std::vector<uint8_t> tail = {'o', 't', 'h', 'e', 'r', 0};
        auto at = std::search(bad.bytes.begin(), bad.bytes.end(), tail.begin(), tail.end());
        ASSERT_NE(at, bad.bytes.end());
        const size_t v = (size_t)(at - bad.bytes.begin()) + tail.size();
        bad.bytes.resize(v);
        const int32_t words[2] = {VALUE_REF, index};
        bad.bytes.insert(bad.bytes.end(), reinterpret_cast<const uint8_t*>(words), reinterpret_cast<const uint8_t*>(words) + 8);
        // The second record follows whole.
        bad.bytes.insert(bad.bytes.end(), s.bytes.end() - (ptrdiff_t)(kRollbackInstanceFixedBytes + 4), s.bytes.end());
        EXPECT_EQ(Thrown([&] { Load(bad); }),
                  "Instance mapping is enabled but we tried to deserialise an out of range index. " +
                      std::to_string(index) + " is not in [0, 2].");
    }
    // Every cut of the section fails without reading past it.
    for (size_t cut = 0; cut < s.bytes.size(); cut += 7) {
        Saved part = s;
        part.bytes.resize(cut);
        bool ok = true;
        Thrown([&] { ok = Load(part); });
        EXPECT_FALSE(ok) << "cut at " << cut;
    }
}

TEST_F(RollbackState, ComparisonReportsDifferencesWithTheirLabels)
{
    CInstance* a = Make(0, 1, 1);
    CScriptObject* enemy = Struct_New();
    Set(enemy, "hp", RValue_Number(10));
    Set(a, "enemy", Obj(enemy));
    Set(a, "enemy2", Obj(enemy));
    RValue path = RValue_Undefined();
    Array_CreateNumbers(&path, 5, 0.0, 1.0, 2.0, 3.0, 4.0);
    Set(a, "path", path);
    Set(a, "fine", RValue_Number(1.0));
    Set(a, "kind", path);
    // A bool whose payload no integer holds (a damaged state can carry one).
    RValue huge = RValue_Bool(true);
    huge.real = 1e300;
    Set(a, "flag", huge);
    Saved base = Save();

    // Identical states: exactly three lines.
    StateDiff diff(Collect);
    const auto bs = State(base);
    diff.Compare(bs.data(), (int32_t)bs.size(), bs.data(), (int32_t)bs.size());
    const std::vector<std::string> same = {"============= Diff =============\n",
                                           "Diff at byte position " + std::to_string(bs.size()) + "\n",
                                           "=========== End Diff ===========\n"};
    EXPECT_EQ(Report(), same);

    Report().clear();
    a->x = 2;
    Set(enemy, "hp", RValue_Number(9));
    path.arr->elements[3] = RValue_Number(30);
    Set(a, "fine", RValue_Number(1.0 + 1e-12));
    Set(a, "kind", RValue_Number(4));
    huge.real = -1e300;
    Set(a, "flag", huge);
    const auto rs = State(Save(), 8);
    diff.Compare(bs.data(), (int32_t)bs.size(), rs.data(), (int32_t)rs.size());
    auto has = [](const std::string& line) {
        return std::find(Report().begin(), Report().end(), line) != Report().end();
    };
    EXPECT_TRUE(has("Diff in current frame: base: 7 rollback: 8\n"));
    EXPECT_TRUE(has("Instance 0 (obj0) diff in i_x: 1.000000 2.000000\n"));
    EXPECT_TRUE(has("Instance 0 (obj0) diff in varMap.enemy.varMap.hp: 10.000000 9.000000\n"));
    EXPECT_TRUE(has("Instance 0 (obj0) diff in varMap.path[3]: 3.000000 30.000000\n"));
    EXPECT_TRUE(has("Instance 0 (obj0) diff in kind of rvalues of varMap.kind: 2 0\n"));
    EXPECT_TRUE(has("Instance 0 (obj0) diff in varMap.flag: 2147483647 -2147483648\n"));
    for (const std::string& line : Report()) {
        // The shared struct is compared once; 1 + 1e-12 is 1 in single precision.
        EXPECT_EQ(line.find("enemy2"), std::string::npos) << line;
        EXPECT_EQ(line.find("graph structure"), std::string::npos) << line;
        EXPECT_EQ(line.find("varMap.fine"), std::string::npos) << line;
    }

    // Counts that differ: the count line and no instance lines.
    Report().clear();
    Make(2);
    const auto more = State(Save());
    diff.Compare(bs.data(), (int32_t)bs.size(), more.data(), (int32_t)more.size());
    EXPECT_TRUE(has("Diff in number of instances: 1 != 2\n"));
    for (const std::string& line : Report()) EXPECT_NE(line.rfind("Instance ", 0), 0u) << line;

    // A damaged side is named, and nothing is compared.
    Report().clear();
    const std::vector<uint8_t> cut(rs.begin(), rs.begin() + 40);
    diff.Compare(bs.data(), (int32_t)bs.size(), cut.data(), (int32_t)cut.size());
    EXPECT_TRUE(has("Couldn't deserialize rollback instances\n"));
    ValueFree(&path);
}

// The deepest value the writer takes is read back and compared without the
// nesting error; one level more is refused by the writer.
TEST_F(RollbackState, TheDeepestSavedValueIsComparedWithoutTheNestingError)
{
    CInstance* a = Make(0);
    RValue deepest = RollbackSample_NestedArrays(kRollbackMaxNesting - 1);
    Set(a, "deep", deepest);
    ValueFree(&deepest);
    const auto state = State(Save());
    StateDiff diff(Collect);
    EXPECT_EQ(Thrown([&] { diff.Compare(state.data(), (int32_t)state.size(), state.data(), (int32_t)state.size()); }), "");
    EXPECT_EQ(Report().size(), 3u) << (Report().empty() ? "" : Report()[0]);

    RValue deeper = RollbackSample_NestedArrays(kRollbackMaxNesting);
    Set(a, "deep", deeper);
    ValueFree(&deeper);
    StateOut out;
    uint8_t* ids = nullptr;
    int32_t idsLen = 0, count = 0;
    EXPECT_EQ(Thrown([&] { RollbackState_WriteInstances(out, &ids, &idsLen, &count); }),
              "Can't serialize RValue nested deeper than 1000 levels.");
    MemMgr_Free(ids);
}

// The seeds of the state readers' fuzz target: the sample world's whole state
// as a session saves it, the same with one number changed, and an empty room's.
TEST(RollbackStateSeeds, AreTheWritersOutput)
{
    auto state = [](bool populate, int variant) {
        RollbackSampleWorld world;
        world.Start();
        if (populate) world.Populate(variant);
        StateOut out;
        out.U64(7);
        out.S32(0);
        uint8_t* ids = nullptr;
        int32_t idsLen = 0, count = 0;
        EXPECT_TRUE(RollbackState_WriteInstances(out, &ids, &idsLen, &count));
        // No input block (no game), then the random record.
        Random_SetSeed(42);
        const RandomStateRecord random = Random_SaveState();
        out.Put(random.state, sizeof random.state);
        out.U32(random.index);
        out.U32(random.seed);
        MemMgr_Free(ids);
        world.Stop();
        return out.bytes;
    };
    FuzzSeeds_CheckOrWrite("rollback_state", {
        {"sample", state(true, 0)},
        {"sample_changed", state(true, 1)},
        {"empty_room", state(false, 0)},
    });
}

} // namespace
} // namespace rollback_state_test
