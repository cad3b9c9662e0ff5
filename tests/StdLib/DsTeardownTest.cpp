/*
 * Checks that destroying or clearing a data structure also destroys the maps and lists it owns,
 * and does so once even when they name each other in a circle. Ownership is a mark in the kind
 * bits of a stored value: the number is an id, and the mark says which pool of g_Ds it belongs to.
 * The tests fill the pools, start a teardown with a destroy, a clear or DS_FreeAll, and look the
 * ids up again, where a null pointer means the structure is gone. Ids are slot numbers, so a freed
 * one comes back with a later Add.
 */
#include "StdLibTestUtil.h"
#include "Platform/MemoryManager.h"

namespace ds_teardown_test {
namespace {

struct DsTeardownFixture : ScriptErrors {};

int NewMap() { return g_Ds.maps.Add(new CDsMap()); }
int NewList() { return g_Ds.lists.Add(new CDsList()); }

// Whether the map comes to own anything depends on value alone: a Marked id is owned, a Num with
// the same id is not.
void Put(int mapId, const char* key, const Val& value)
{
    Val k = Text(key);
    g_Ds.maps.Get(mapId)->Add(&k, &value);
}

TEST_F(DsTeardownFixture, DestroyingAMapDestroysWhatItOwns)
{
    int outer = NewMap(), inner = NewMap(), list = NewList();
    Put(outer, "map", Marked(inner, DS_MARK_MAP));
    Put(inner, "list", Marked(list, DS_MARK_LIST));
    Put(outer, "plain", Num(list));   // a plain number is not owned
    // One call has to go two levels down: outer names inner, and inner names the list.
    EXPECT_TRUE(DsMap_Destroy(outer));
    EXPECT_EQ(nullptr, g_Ds.maps.Get(outer));
    EXPECT_EQ(nullptr, g_Ds.maps.Get(inner));
    EXPECT_EQ(nullptr, g_Ds.lists.Get(list));
    EXPECT_EQ(outer, NewMap());   // ids are reused from the lowest free slot
}

TEST_F(DsTeardownFixture, SelfNestedMapIsDestroyedOnce)
{
    int m = NewMap();
    Put(m, "self", Marked(m, DS_MARK_MAP));
    // Both mark bits on one value, so the map is named by a second entry while the first is
    // already leading back to it.
    Put(m, "both", Marked(m, DS_MARK_MAP | DS_MARK_LIST));
    EXPECT_TRUE(DsMap_Destroy(m));   // ASan reports a second free
    EXPECT_EQ(nullptr, g_Ds.maps.Get(m));
    int again = NewMap();
    Put(again, "self", Marked(again, DS_MARK_MAP));
    g_Ds.maps.Get(again)->Clear();   // clearing skips itself and stays alive
    EXPECT_NE(nullptr, g_Ds.maps.Get(again));
    EXPECT_EQ(0, g_Ds.maps.Get(again)->Count());
}

TEST_F(DsTeardownFixture, CyclesAreDestroyedOnce)
{
    // map -> list -> map2 -> map, and a list holding itself twice.
    int a = NewMap(), l = NewList(), b = NewMap(), self = NewList();
    Put(a, "l", Marked(l, DS_MARK_LIST));
    Val mb = Marked(b, DS_MARK_MAP);
    g_Ds.lists.Get(l)->Add(&mb);
    Put(b, "a", Marked(a, DS_MARK_MAP));
    Put(b, "self", Marked(self, DS_MARK_LIST));
    Val ms = Marked(self, DS_MARK_LIST);
    g_Ds.lists.Get(self)->Add(&ms);
    g_Ds.lists.Get(self)->Add(&ms);
    // The walk comes back to a through b while a is still being torn down, and must stop there.
    EXPECT_TRUE(DsMap_Destroy(a));
    EXPECT_EQ(nullptr, g_Ds.maps.Get(a));
    EXPECT_EQ(nullptr, g_Ds.lists.Get(l));
    EXPECT_EQ(nullptr, g_Ds.maps.Get(b));
    EXPECT_EQ(nullptr, g_Ds.lists.Get(self));
    // The same cycle entered through a clear of the list: everything but the
    // cleared list goes, and the list survives empty.
    int a2 = NewMap(), l2 = NewList();
    Put(a2, "l", Marked(l2, DS_MARK_LIST));
    Val m2 = Marked(a2, DS_MARK_MAP);
    g_Ds.lists.Get(l2)->Add(&m2);
    // Clearing l2 destroys a2, whose own entry names l2 again; that inner visit must not destroy
    // the list being cleared.
    g_Ds.lists.Get(l2)->Clear();
    EXPECT_EQ(nullptr, g_Ds.maps.Get(a2));
    ASSERT_NE(nullptr, g_Ds.lists.Get(l2));
    EXPECT_EQ(0, g_Ds.lists.Get(l2)->count);
}

TEST_F(DsTeardownFixture, ListHoldingAListTwiceDestroysItOnce)
{
    int outer = NewList(), inner = NewList();
    Val m = Marked(inner, DS_MARK_LIST);
    g_Ds.lists.Get(outer)->Add(&m);
    g_Ds.lists.Get(outer)->Add(&m);
    // No list has the id 12345, so this mark must be passed over without harm to the rest of the
    // teardown.
    Val gone = Marked(12345, DS_MARK_LIST), text = Text("not an id");
    text.v.kind |= DS_MARK_MAP;   // a mark on a string names nothing
    g_Ds.lists.Get(outer)->Add(&gone);
    g_Ds.lists.Get(outer)->Add(&text);
    EXPECT_TRUE(DsList_Destroy(outer));
    EXPECT_EQ(nullptr, g_Ds.lists.Get(inner));
    // The slot is already empty, so a second destroy reports false.
    EXPECT_FALSE(DsList_Destroy(outer));
}

TEST_F(DsTeardownFixture, OtherKindsIgnoreMarks)
{
    int m = NewMap();
    CDsStack* s = new CDsStack();
    g_Ds.stacks.Add(s);
    Val mm = Marked(m, DS_MARK_MAP);
    s->Push(&mm);
    s->Clear();
    // Pushing a marked value gives a stack no ownership: its Clear drops the value and leaves the
    // map in the pool.
    EXPECT_NE(nullptr, g_Ds.maps.Get(m));
}

TEST_F(DsTeardownFixture, FreeAllEmptiesEveryPool)
{
    for (int i = 0; i < 3; ++i) {
        int m = NewMap();
        Put(m, "self", Marked(m, DS_MARK_MAP));
        int l = NewList();
        Put(m, "l", Marked(l, DS_MARK_LIST));
        Val back = Marked(m, DS_MARK_MAP);
        g_Ds.lists.Get(l)->Add(&back);
        g_Ds.stacks.Add(new CDsStack());
        g_Ds.queues.Add(new CDsQueue());
        CDsGrid* g = new CDsGrid();
        g->SetSize(3, 3);
        g_Ds.grids.Add(g);
        g_Ds.priorities.Add(new CDsPriority());
    }
    // The count is the extent of slots in use, holes included, which is why it can stay the same
    // while the slots become null.
    int mapCount = g_Ds.maps.count;
    DS_FreeAll();
    EXPECT_EQ(mapCount, g_Ds.maps.count);   // pools keep their counts
    for (int i = 0; i < g_Ds.maps.count; ++i) EXPECT_EQ(nullptr, g_Ds.maps.slots[i]);
    EXPECT_EQ(0, NewMap());
    EXPECT_EQ(0, NewList());
    EXPECT_EQ(0, g_Ds.grids.Add(new CDsGrid()));
    EXPECT_EQ(0, g_Ds.stacks.Add(new CDsStack()));
    EXPECT_EQ(0, g_Ds.queues.Add(new CDsQueue()));
    EXPECT_EQ(0, g_Ds.priorities.Add(new CDsPriority()));
}

TEST_F(DsTeardownFixture, PoolGrowthAndReuse)
{
    DataStructurePool<CDsList> pool;
    CDsList lists[20];
    for (int i = 0; i < 3; ++i) EXPECT_EQ(i, pool.Add(&lists[i]));
    // Emptying slot 1 by hand makes a hole, which the next Add must fill before it takes slot 3.
    pool.slots[1] = nullptr;
    EXPECT_EQ(1, pool.Add(&lists[1]));
    for (int i = 3; i < 16; ++i) pool.Add(&lists[i]);
    EXPECT_EQ(16, pool.capacity);
    EXPECT_EQ(16, pool.Add(&lists[16]));   // the seventeenth grows the pool
    EXPECT_EQ(32, pool.capacity);
    // Seventeen lists fill slots 0 to 16, so 17 lies inside the capacity of 32 but past the count.
    EXPECT_EQ(nullptr, pool.Get(17));
    EXPECT_EQ(nullptr, pool.Get(-1));
    // The lists belong to the local array, so the slot array is what has to be released here.
    MemMgr_Free(pool.slots);
}

} // namespace
} // namespace ds_teardown_test
