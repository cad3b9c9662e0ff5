/*
 * Checks CDsMap and its table, CValueHashMap, from single lookups to growth, iteration and nested
 * structures, then the DsMap_ functions that work on maps by id. Values go in through Add, Set or
 * Replace and are mostly read back through Lookup, which prints the entry found. The iteration
 * tests store the insertion number as the value, so a walk shows the order by itself. Maps with an
 * id live in the shared registry g_Ds, and the last test fills it from several threads, joining
 * them before it reads the results.
 */
#include "StdLibTestUtil.h"
#include "Files/StdLib/Compare.h"
#include <set>
#include <thread>

namespace ds_map_test {
namespace {

struct DsMapFixture : ScriptErrors {};

std::string Lookup(const CDsMap& m, const Val& key)
{
    // The word for a missing key cannot be mistaken for a stored text, because Show puts texts in
    // quotes.
    DsMapEntry* e = m.Find(&key);
    return e ? Show(&e->value) : "absent";
}

TEST_F(DsMapFixture, AddSetReplaceTable)
{
    CDsMap m;
    Val k = Text("k"), one = Num(1), two = Num(2), three = Num(3);
    EXPECT_TRUE(m.Add(&k, &one));
    EXPECT_FALSE(m.Add(&k, &two));   // the first value stays
    EXPECT_EQ("1", Lookup(m, k));
    Val j = Text("j");
    // The answer tells whether the key was there, not whether the value was stored: a false from
    // Replace still leaves 2 under j, whereas a false from Add changes nothing.
    EXPECT_FALSE(m.Replace(&j, &two));   // absent: added, answers false
    EXPECT_EQ("2", Lookup(m, j));
    EXPECT_TRUE(m.Replace(&j, &three));
    EXPECT_EQ("3", Lookup(m, j));
    Val prev;
    Val n = Text("new");
    m.Set(&n, &one, &prev);
    EXPECT_EQ("1", Show(&prev));        // absent: hands back the new value
    m.Set(&n, &two, &prev);
    EXPECT_EQ("1", Show(&prev));        // present: the old one
    EXPECT_EQ("2", Lookup(m, n));
    // k, j and n make three entries; setting or replacing a key that is present must not add a
    // second one.
    EXPECT_EQ(3, m.Count());
    EXPECT_TRUE(m.Delete(&j));
    EXPECT_FALSE(m.Delete(&j));
    EXPECT_EQ("absent", Lookup(m, j));
    EXPECT_EQ(2, m.Count());
}

TEST_F(DsMapFixture, KeyIdentity)
{
    CDsMap m;
    Val v = Text("v");
    // Numeric kinds meet as the same key when they hold the same number, whatever their type or
    // mark. The match is exact and does not use the epsilon of value comparison: 5 + 1e-12 is
    // another key, and so is the text "5".
    struct Case { const char* what; Val key; bool sameAsFive; } cases[] = {
        { "int32 5", I32(5), true },
        { "int64 5", I64(5), true },
        { "number 5.0", Num(5.0), true },
        { "ds_map reference to 5", Ref(0x2000002, 5), true },
        { "marked 5", Marked(5, DS_MARK_MAP), true },
        { "text \"5\"", Text("5"), false },
        { "5 + 1e-12 (within epsilon, other bits)", Num(5.0 + 1e-12), false },
    };
    Val five = Num(5);
    m.Add(&five, &v);
    for (Case& c : cases) EXPECT_EQ(c.sameAsFive, m.Find(&c.key) != nullptr) << c.what;
}

TEST_F(DsMapFixture, IllegalKeyKinds)
{
    CDsMap m;
    Val v = Num(1);
    uint32_t illegal[] = { VALUE_VEC3, VALUE_VEC4, VALUE_VEC44, VALUE_ACCESSOR, VALUE_NULL, VALUE_ITERATOR, VALUE_UNSET, 16 };
    for (uint32_t k : illegal) {
        // The key is put together by hand with a zero payload, so nothing but its kind can cause
        // the error.
        RValue key;
        key.i64 = 0;
        key.flags = 0;
        key.kind = k;
        EXPECT_EQ("Illegal key type for ds_map", ErrorOf([&] { m.Set(&key, &v, nullptr); })) << k;
    }
    // The key is refused before anything is stored, so the failed calls leave no half-made entry.
    EXPECT_EQ(0, m.Count());
    Val u = Undef();
    m.Set(&u, &v, nullptr);   // undefined is a legal key
    EXPECT_EQ(1, m.Count());
}

// Hashes with a special look (0, and all ones) are ordinary keys.
TEST_F(DsMapFixture, HashesOfZeroAndAllOnesAreOrdinaryKeys)
{
    CDsMap m;
    Val u = Undef(), empty = Text(""), a = Num(1), b = Num(2);
    // These are ASSERTs because the rest of the test means something only if the two keys really
    // have these hashes.
    ASSERT_EQ(0u, Compare_Hash(&u));
    ASSERT_EQ(0xFFFFFFFFu, Compare_Hash(&empty));
    EXPECT_TRUE(m.Add(&u, &a));
    EXPECT_TRUE(m.Add(&empty, &b));
    EXPECT_EQ("1", Lookup(m, u));
    EXPECT_EQ("2", Lookup(m, empty));
    EXPECT_FALSE(m.Add(&u, &b));
    EXPECT_TRUE(m.Delete(&u));
    EXPECT_EQ("absent", Lookup(m, u));
    EXPECT_EQ("2", Lookup(m, empty));
}

TEST_F(DsMapFixture, BucketCountsAreSanitised)
{
    for (int n : { 0, -5, 1, 3, 256, 1000, 1 << 30 }) {
        CValueHashMap t(n);
        int b = t.BucketCount();
        EXPECT_GE(b, 1) << n;
        // A power of two has a single bit set, so b & (b - 1) is 0: 256 & 255 gives 0, while 6 & 5
        // gives 4. Masking a hash with b - 1 reaches every bucket only for such counts.
        EXPECT_EQ(0, b & (b - 1)) << n;   // a power of two
        Val k = Num(7), v = Num(8);
        t.Insert(Compare_Hash(&k), &k, &v);
        EXPECT_NE(nullptr, t.Find(&k)) << n;
    }
    CValueHashMap one(1);
    EXPECT_EQ(1, one.BucketCount());
}

// Iteration walks buckets in index order and each chain in insertion order;
// Next and Prev are inverse walks covering every entry once.
TEST_F(DsMapFixture, IterationOrder)
{
    for (int buckets : { 1, 4, 256 }) {
        CDsMap m(buckets);
        std::vector<std::string> inserted;
        for (int i = 0; i < 600; ++i) {
            // 7919 shares no factor with 1000, so the 600 keys are all different, as the size
            // check on the walk needs, but come in scattered order.
            std::string key = "key" + std::to_string(i * 7919 % 1000);
            Val k = Text(key.c_str()), v = Num(i);
            m.Add(&k, &v);
            inserted.push_back(key);
        }
        // Read after the inserts, since the table may have grown and a mask from the starting
        // count would give the wrong buckets.
        int mask = m.table.BucketCount() - 1;
        std::vector<const DsMapEntry*> walk;
        for (DsMapEntry* e = m.table.First(); e; e = m.table.Next(e)) walk.push_back(e);
        ASSERT_EQ(600u, walk.size());
        for (size_t i = 1; i < walk.size(); ++i) {
            uint32_t pb = walk[i - 1]->hash & uint32_t(mask), b = walk[i]->hash & uint32_t(mask);
            ASSERT_LE(pb, b);
            // The value is the insertion number, so within a bucket it must rise. Growth has to
            // keep this order too when it moves entries to new buckets.
            if (pb == b) { ASSERT_LT(walk[i - 1]->value.real, walk[i]->value.real); }   // insertion order
        }
        std::vector<const DsMapEntry*> back;
        for (DsMapEntry* e = m.table.Last(); e; e = m.table.Prev(e)) back.push_back(e);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(walk, back);
        // FindNext / FindPrevious agree with the walk.
        for (size_t i = 0; i + 1 < walk.size(); i += 37) {
            EXPECT_EQ(walk[i + 1], m.FindNext(&walk[i]->key));
            EXPECT_EQ(walk[i], m.FindPrevious(&walk[i + 1]->key));
        }
        EXPECT_EQ(nullptr, m.FindNext(&walk.back()->key));
        // A key that is not in the map gives null, the same answer as for the last entry.
        Val missing = Text("missing");
        EXPECT_EQ(nullptr, m.FindNext(&missing));
    }
}

TEST_F(DsMapFixture, OneBucketIteratesInInsertionOrderWhileSmall)
{
    CDsMap m(1);
    // With one bucket the whole map is a single chain, so the walk is simply the insertion order:
    // the values 0 to 255.
    for (int i = 0; i < 256; ++i) { Val k = Num(i * 3.5), v = Num(i); m.Add(&k, &v); }
    EXPECT_EQ(1, m.table.BucketCount());
    int i = 0;
    for (DsMapEntry* e = m.table.First(); e; e = m.table.Next(e), ++i) ASSERT_EQ(double(i), e->value.real);
    EXPECT_EQ(256, i);
    Val k = Num(-1), v = Num(-1);
    m.Add(&k, &v);   // the 257th grows the table past the entry count
    EXPECT_GE(m.table.BucketCount(), 257);
    // Entries that moved to new buckets during the growth must still be found by key.
    for (int j = 0; j < 256; ++j) { Val key = Num(j * 3.5); ASSERT_EQ(std::to_string(j), Lookup(m, key)); }
}

TEST_F(DsMapFixture, SmallMapsKeepTheirBucketOrder)
{
    // Up to 256 entries a default map keeps 256 buckets: keys 1, 2, 3 are
    // walked by the low byte of the CRC of their doubles.
    CDsMap m;
    for (double d : { 1.0, 2.0, 3.0 }) { Val k = Num(d), v = Num(d); m.Add(&k, &v); }
    EXPECT_EQ(256, m.table.BucketCount());
    std::vector<std::pair<uint32_t, double>> expect;
    // Pairs sort by bucket first and then by number. Should two keys share a bucket, the smaller
    // number comes first, which is also the insertion order within the chain.
    for (double d : { 1.0, 2.0, 3.0 }) { Val k = Num(d); expect.push_back({ Compare_Hash(&k) & 255, d }); }
    std::sort(expect.begin(), expect.end());
    std::vector<double> got;
    for (DsMapEntry* e = m.table.First(); e; e = m.table.Next(e)) got.push_back(e->key.real);
    ASSERT_EQ(3u, got.size());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(expect[size_t(i)].second, got[size_t(i)]);
}

TEST_F(DsMapFixture, ManyKeysAcrossGrowth)
{
    CDsMap m;
    const int n = 100000;
    for (int i = 0; i < n; ++i) {
        // Odd numbers become number keys and even ones texts such as "s4", so both kinds go
        // through each growth of the table.
        Val k = (i % 2) ? Num(i) : Text(("s" + std::to_string(i)).c_str());
        Val v = Num(i * 2);
        ASSERT_TRUE(m.Add(&k, &v));
    }
    EXPECT_EQ(n, m.Count());
    EXPECT_GE(m.table.BucketCount(), n);
    // Each third key is looked up and then removed while the rest stay, so chains lose entries at
    // the front, in the middle or at the end. The next loop checks that i % 3 alone decides which
    // keys remain.
    for (int i = 0; i < n; i += 3) {
        Val k = (i % 2) ? Num(i) : Text(("s" + std::to_string(i)).c_str());
        ASSERT_EQ(std::to_string(i * 2), Lookup(m, k));
        ASSERT_TRUE(m.Delete(&k));
    }
    for (int i = 0; i < n; ++i) {
        Val k = (i % 2) ? Num(i) : Text(("s" + std::to_string(i)).c_str());
        ASSERT_EQ(i % 3 != 0, m.Find(&k) != nullptr) << i;
    }
    int walked = 0;
    // The walk must agree with the counter, which would drift if a delete unlinked an entry
    // without counting it, or the reverse.
    for (DsMapEntry* e = m.table.First(); e; e = m.table.Next(e)) ++walked;
    EXPECT_EQ(m.Count(), walked);
}

TEST_F(DsMapFixture, CopyKeepsNestedStructuresAliveClearDestroysThem)
{
    CDsMap* src = new CDsMap();
    int srcId = g_Ds.maps.Add(src);
    int listId = g_Ds.lists.Add(new CDsList());
    Val k = Text("list"), v = Marked(listId, DS_MARK_LIST);
    src->Add(&k, &v);
    CDsMap* dst = new CDsMap();
    int dstId = g_Ds.maps.Add(dst);
    dst->Add(&k, &v);
    // Both maps carry the same marked list id. Destroying nested structures here would delete the
    // list that the copied entry still names, so Copy only drops the old entries.
    dst->Copy(*src);   // the old contents go without nested destruction
    EXPECT_NE(nullptr, g_Ds.lists.Get(listId));
    EXPECT_EQ(1, dst->Count());
    dst->Copy(*dst);   // onto itself: nothing
    EXPECT_EQ(1, dst->Count());
    // Clear does treat marked values as owned: the list goes with the map. The entry in src then
    // holds an id without a list, which the later Clear must tolerate.
    dst->Clear();
    EXPECT_EQ(nullptr, g_Ds.lists.Get(listId));
    EXPECT_EQ(0, dst->Count());
    src->Clear();   // its marked id names no list any more: skipped
    EXPECT_TRUE(DsMap_Destroy(srcId));
    EXPECT_TRUE(DsMap_Destroy(dstId));
    // The id is gone after the first call, so a second destroy answers false instead of freeing
    // the map twice.
    EXPECT_FALSE(DsMap_Destroy(dstId));
}

// ---------------------------------------------------------------------------
// Result maps

TEST_F(DsMapFixture, CreateFromPairs)
{
    // The arguments come in threes: key, number, text. A text that is not null wins over the
    // number, so "type" holds "done" and not 0, while "status" has no text and holds 200.
    int id = DsMap_CreateFromPairs(3, "type", 0.0, "done", "status", 200.0, (const char*)nullptr, "type", 5.0,
                                   "again");
    CDsMap* m = DsMap_Get(id);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(2, m->Count());
    EXPECT_EQ("\"done\"", Lookup(*m, Text("type")));   // a repeated key keeps its first value
    EXPECT_EQ("200", Lookup(*m, Text("status")));
    EXPECT_TRUE(DsMap_AddNumber(id, "n", 1.5));
    EXPECT_FALSE(DsMap_AddNumber(id, "n", 2.5));
    EXPECT_TRUE(DsMap_AddString(id, "s", "text"));
    // The stored number stays 1.5. The answer reports that the map and the key were usable, not
    // that a value was added.
    EXPECT_TRUE(DsMap_AddNumberChecked(id, "n", 9));   // true even when present
    EXPECT_EQ("1.5", Lookup(*m, Text("n")));
    EXPECT_FALSE(DsMap_AddNumberChecked(id, nullptr, 1));
    EXPECT_FALSE(DsMap_AddNumberChecked(id + 1000, "x", 1));
    // A null key is a string without text: the same key as the empty text.
    EXPECT_TRUE(DsMap_AddNumber(id, nullptr, 4));
    EXPECT_EQ("4", Lookup(*m, Text("")));
    // Refused because of the key, which the add with a null key has already taken, and not because
    // of the null text: the next call stores one under a new key.
    EXPECT_FALSE(DsMap_AddString(id, "", nullptr));
    EXPECT_TRUE(DsMap_AddString(id, "nulltext", nullptr));
    EXPECT_EQ("\"\"", Lookup(*m, Text("nulltext")));
    EXPECT_EQ(nullptr, DsMap_Get(-1));
    EXPECT_EQ(nullptr, DsMap_Get(1 << 20));
    DsMapPair pairs[] = { { "a", 1, nullptr }, { "b", 0, "two" } };
    int id2 = DsMap_CreateFromPairList(2, pairs);
    EXPECT_NE(id, id2);
    EXPECT_EQ("\"two\"", Lookup(*DsMap_Get(id2), Text("b")));
}

// Worker threads build result maps while the main thread creates and
// destroys maps of its own; run under ThreadSanitizer by "make tsan".
TEST_F(DsMapFixture, CreateFromPairsFromWorkerThreads)
{
    const int threads = 6, perThread = 200;
    // Sized before any thread starts. Each worker appends only to the inner vector with its own
    // number, so the results need no lock.
    std::vector<std::vector<int>> ids(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t, &ids] {
            for (int i = 0; i < perThread; ++i) {
                std::string text = std::to_string(t) + ":" + std::to_string(i);
                int id = DsMap_CreateFromPairs(3, "id", double(i), (const char*)nullptr, "thread", double(t),
                                               (const char*)nullptr, "text", 0.0, text.c_str());
                DsMap_AddNumber(id, "extra", 1.0);
                ids[size_t(t)].push_back(id);
            }
        });
    for (int i = 0; i < 300; ++i) {
        // The registry is used directly here while workers add maps to it, so the lock is held
        // across both the add and the destroy.
        DsLockGuard lock;
        int id = g_Ds.maps.Add(new CDsMap());
        DsMap_Destroy(id);
    }
    // Joining before the ids are read makes the workers' writes visible to this thread.
    for (std::thread& w : workers) w.join();
    std::set<int> seen;
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i) {
            int id = ids[size_t(t)][size_t(i)];
            // Ids must be unique across 6 * 200 = 1200 maps; a repeated one would mean that two
            // threads were given the same slot.
            ASSERT_TRUE(seen.insert(id).second) << "id " << id << " handed out twice";
            CDsMap* m = DsMap_Get(id);
            ASSERT_NE(nullptr, m);
            // Three pairs from the creation and "extra" added afterwards.
            EXPECT_EQ(4, m->Count());
            EXPECT_EQ(std::to_string(i), Lookup(*m, Text("id")));
            EXPECT_EQ("\"" + std::to_string(t) + ":" + std::to_string(i) + "\"", Lookup(*m, Text("text")));
        }
}

} // namespace
} // namespace ds_map_test
