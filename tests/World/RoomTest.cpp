// Room tables, room copies, purges and instance creation in the current room.
#include "Files/Script/Object.h"
#include "Files/Script/VarNames.h"
#include "Files/World/InstanceTree.h"
#include "Files/World/InstanceGeometry.h"
#include "tests/World/PixelMask.h"
#include "tests/World/WorldFixture.h"
#include "Files/World/WorldState.h"
#include <set>

namespace room_test {
namespace {

// Checks how rooms and their instances are made, copied and purged, against process-wide tables
// that outlive a single test. The fixtures build up in layers: the small world, then variable
// names and the room table, then a box mask and a query callback for the tests that create and
// destroy instances. Teardown releases names and rooms before the base world goes, and the
// collision trees and masks after it. Tests that change global state themselves must put it back
// or set it first, since later tests share it.
struct RoomTables : WorldFixture {
    void SetUp() override
    {
        WorldFixture::SetUp();
        VarNames_Init(0, 64);   // errors are thrown once the names exist
    }
    void TearDown() override
    {
        VarNames_Free();
        RoomTable_Free();
        WorldFixture::TearDown();
        InstanceTree_FreeAll();
        SpriteMask_FreeAll();
    }
};

TEST_F(RoomTables, AddedAndDuplicatedRoomsTakeTheNextIndex)
{
    RoomTable_SetLength(5);
    RoomTable_Set(2, CRoom_New(), "two");
    EXPECT_TRUE(Room_Exists(2));
    EXPECT_FALSE(Room_Exists(3));
    EXPECT_STREQ(Room_GetName(3), "<undefined>");
    EXPECT_EQ(Room_Add(), 5);
    EXPECT_EQ(Room_Add(), 6);
    EXPECT_STREQ(Room_GetName(5), "__newroom5");
    EXPECT_STREQ(Room_GetName(6), "__newroom6");
    EXPECT_EQ(Room_Duplicate(3), -1);   // empty slot
    EXPECT_EQ(Room_Duplicate(-1), -1);
    EXPECT_EQ(Room_Duplicate(99), -1);
    // Five slots plus two added rooms: the three refused duplications must not grow the table, so
    // the next duplicate lands at 7.
    EXPECT_EQ(RoomTable_Length(), 7);
    // A duplicate owns copies of its source's placed instances.
    int id = CRoom_AddInstanceEntry(RoomTable_Get(5), 10.7f, 20.2f, 0);
    EXPECT_EQ(id, 100001);
    int dup = Room_Duplicate(5);
    EXPECT_EQ(dup, 7);
    CRoom* d = RoomTable_Get(dup);
    ASSERT_EQ(d->entryCount, 1);
    // Different arrays show a deep copy. The entry keeps its id, and its x of 10.7 was cut to 10,
    // not rounded to 11.
    EXPECT_NE(d->entries, RoomTable_Get(5)->entries);
    EXPECT_EQ(d->entries[0].x, 10);
    EXPECT_EQ(d->entries[0].id, id);
}

TEST_F(RoomTables, CarriedInstanceSuppressesThePlacedOneWithItsId)
{
    Object(0);
    CRoom* templ = CRoom_New();
    RoomTable_Set(0, templ, "r");
    int kept = CRoom_AddInstanceEntry(templ, 0, 0, 0);
    int other = CRoom_AddInstanceEntry(templ, 5, 5, 0);
    // Carries the id of the first placed entry, which is what makes the copy skip that entry.
    CInstance carried(1, 1, kept, 0, false);
    CInstance* list[] = {&carried};
    g_WorldState.persistent = list;
    g_WorldState.persistentCount = 1;
    CRoom* running = CRoom_New();
    CRoom* saved = Room_Current;
    Room_Current = running;
    Room_CopyFrom(running, templ, true);
    // The list and its instance live on this stack frame, so the global pointer must be cleared
    // before the test returns.
    g_WorldState.persistent = nullptr;
    g_WorldState.persistentCount = 0;
    // The world is put back before anything is checked, so that a failed
    // check leaves no room of this test current.
    Room_Current = saved;
    const int count = running->activeCount;
    // Read before the room is deleted; -1 stands for an empty list, so a failed copy shows as a
    // mismatch and not as a null access.
    const int firstId = running->activeFirst ? running->activeFirst->id : -1;
    CRoom_Delete(running);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(firstId, other);
}

struct Destroyed : RoomTables {
    // Sprite 0: a solid 4 x 4 box.
    // Sprite 0 of the world's mask table: a solid 4 x 4 box.
    static void Box()
    {
        SpriteMask_Set(0, new SpriteMask(PixelMask(4, 4, 0, 0, SPRITE_COLLISION_BOX, [](int, int) { return true; })));
    }
    // Gathers hits into the set passed as context. A set ignores order and repeated hits, so the
    // comparison is only about which instances were found.
    static bool Collect(CInstance* i, void* c)
    {
        static_cast<std::set<CInstance*>*>(c)->insert(i);
        return true;
    }
};

TEST_F(Destroyed, LargePurgesRebuildTheTreesAndKeepQueriesRight)
{
    Box();
    CObjectType* t = Object(0);
    t->spriteIndex = 0;
    t->flags |= OBJECT_COLLISION_EVENTS;
    InstanceTree_ResetAll();
    // The two counts sit on either side of the rebuild limit. Both rounds share one world, so each
    // must end with the room empty.
    for (int count : {250, 251}) {
        std::vector<CInstance*> all;
        // A 20 by 20 grid with a spacing of 10, so the 4-wide boxes never overlap: i = 45 gives
        // column 5, row 2, at (50, 20).
        for (int i = 0; i < 400; ++i) all.push_back(Instance_CreateAtDepth(float(i % 20) * 10, float(i / 20) * 10, 0, 0));
        Instance_FlushMovedBoxes();
        // Kept only to compare addresses; it must not be dereferenced after the purge, which may
        // have replaced the tree.
        InstanceTree* before = InstanceTree_Get(0);
        for (int i = 0; i < count; ++i) Instance_Destroy(all[size_t(i)]);
        // Destroying only queues an instance; the count falls back to zero when the room is
        // purged.
        EXPECT_EQ(g_WorldState.destroyedCount, count);
        Room_PurgeInstances(false);
        EXPECT_EQ(g_WorldState.destroyedCount, 0);
        // Above 250 removals the tree is a new one; either way it holds the rest.
        if (count > 250) EXPECT_NE(InstanceTree_Get(0), before);
        else EXPECT_EQ(InstanceTree_Get(0), before);
        Instance_FlushMovedBoxes();
        std::set<CInstance*> found;
        InstanceTree_Get(0)->Search(-10, -10, 1000, 1000, Collect, &found);
        // Leaves 150 survivors in the first round and 149 in the second.
        EXPECT_EQ(found, std::set<CInstance*>(all.begin() + count, all.end())) << count;
        EXPECT_EQ(room.activeCount, 400 - count);
        for (size_t i = size_t(count); i < all.size(); ++i) Instance_Destroy(all[i]);
        Room_PurgeInstances(false);
        EXPECT_EQ(room.activeCount, 0);
    }
}

TEST_F(Destroyed, CreationAppendsAtTheTailWithIdsFromTheCounter)
{
    CObjectType* t = Object(0);
    // Pins the counter, which is raised before it is used, so the first id is 100001.
    Instance_IdCounter = 100000;
    CInstance* a = Instance_CreateDepth(0, 0, 0, 0);
    CInstance* b = Instance_CreateDepth(0, 0, 0, 0);
    EXPECT_EQ(a->id, 100001);
    EXPECT_EQ(b->id, 100002);
    EXPECT_EQ(room.activeFirst, a);
    EXPECT_EQ(room.activeLast, b);
    EXPECT_TRUE(a->flags & INSTANCE_CREATED);
    try {
        Instance_CreateDepth(42, 0, 0, 0);
        // Reached only if the call above fails to throw.
        ADD_FAILURE();
    } catch (const QVKVLException& e) {
        EXPECT_NE(std::string(e.Message()).find("Creating instance for non-existing object: 42"), std::string::npos);
    }
    // Changing into its own object does nothing, not even events.
    for (int type : {EVENT_CREATE, EVENT_DESTROY, EVENT_CLEANUP}) RecordedEvent(t, type, 0);
    Instance_ChangeObject(a, 0, true);
    EXPECT_TRUE(RanEvents().empty());
    const int id = a->id;
    Instance_Destroy(a);
    // The repeated call must run no events. The first one ran both at once, without waiting for a
    // purge.
    Instance_Destroy(a);
    // Destroy and Clean Up once.
    EXPECT_EQ(RanEvents(), (std::vector<RanEvent>{{id, id, EVENT_DESTROY, 0}, {id, id, EVENT_CLEANUP, 0}}));
}

} // namespace
} // namespace room_test

namespace room_test {
namespace {

// Notes the running event and the value of slot 100000 when it runs.
std::vector<std::string> g_seen;
// Without the slot only the event number is noted, so "14" means the variable was not there yet
// and "0=7" means it held 7.
void SeeSlot(CInstance* i, CInstance*, RValue*, int, RValue**)
{
    RValue* cell = i->FindOwnSlot(100000);
    g_seen.push_back(std::to_string(Event_Current.type) + (cell ? "=" + std::to_string(int(cell->real)) : ""));
}

TEST_F(Destroyed, InitialVariablesArriveBetweenPreCreateAndCreate)
{
    CObjectType* t = Object(0);
    Event(t, EVENT_PRECREATE, 0)->code = NativeCode<SeeSlot>();
    Event(t, EVENT_CREATE, 0)->code = NativeCode<SeeSlot>();
    CScriptObject* init = CScriptObject::Alloc(4, VALUE_UNSET, OBJKIND_STRUCT);
    RValue seven = RValue_Number(7);
    init->SetSlot(100000, &seven);
    // The list is a global that keeps its entries between runs.
    g_seen.clear();
    CInstance* a = Instance_CreateDepth(0, 0, 0, 0, nullptr, init);
    // Pre-create (14) runs before the initial values are copied in, create (0) after.
    EXPECT_EQ(g_seen, (std::vector<std::string>{"14", "0=7"}));
    ASSERT_NE(a->FindOwnSlot(100000), nullptr);
}

} // namespace
} // namespace room_test
