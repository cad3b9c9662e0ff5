/*
 * Checks CDsList, CDsStack, CDsQueue and CDsPriority by calling them directly, then looking at
 * their arrays, counts and capacities as well as at returned values. Contents and ShowRange turn
 * values into text, where an int32 9 prints as i9 and texts keep their quotes, so a changed kind
 * shows up too. Reference counts on a shared text tell how many slots still hold it. The sort
 * tests cover tie order, input without a consistent order, and agreement between DsSort_Values and
 * a merge sort on the general comparison. CDsList::Sort also leaves its direction in
 * g_StdLibState.
 */
#include "StdLibTestUtil.h"
#include "Files/StdLib/Compare.h"
#include "Files/StdLib/Random.h"
#include "Files/StdLib/DsSort.h"
#include "Files/StdLib/StdLibState.h"
#include <cstring>
#include <algorithm>
#include <functional>

namespace ds_list_test {
namespace {

struct DsListFixture : ScriptErrors {};

std::string Contents(const CDsList& l) { return ShowRange(l.values, 0, l.count); }

TEST_F(DsListFixture, OperationTable)
{
    CDsList l;
    // The steps run in order on the same list, so each expected text is the state after that step
    // and those before it. Insert accepts indexes from 0 to count, while Set may go past the end:
    // index 4 on a list of two fills 2 and 3 with 0.
    struct Step { const char* what; std::function<void()> op; const char* want; } steps[] = {
        { "add", [&] { Val a = Num(5), b = Text("a"); l.Add(&a); l.Add(&b); }, "[5,\"a\"]" },
        { "insert at count appends", [&] { Val v = Num(7); l.Insert(2, &v); }, "[5,\"a\",7]" },
        { "insert past count: nothing", [&] { Val v = Num(8); l.Insert(4, &v); }, "[5,\"a\",7]" },
        { "insert at -1: nothing", [&] { Val v = Num(8); l.Insert(-1, &v); }, "[5,\"a\",7]" },
        { "insert at 0", [&] { Val v = Text("first"); l.Insert(0, &v); }, "[\"first\",5,\"a\",7]" },
        { "replace 1", [&] { Val v = I32(9); l.Replace(1, &v); }, "[\"first\",i9,\"a\",7]" },
        { "delete 0", [&] { l.Delete(0); }, "[i9,\"a\",7]" },
        { "delete past end: nothing", [&] { l.Delete(5); }, "[i9,\"a\",7]" },
        { "delete last", [&] { l.Delete(2); }, "[i9,\"a\"]" },
        { "set past end extends", [&] { Val v = Num(1); l.Set(4, &v, nullptr); }, "[i9,\"a\",0,0,1]" },
        { "set inside", [&] { Val v = Num(2); l.Set(2, &v, nullptr); }, "[i9,\"a\",2,0,1]" },
    };
    for (Step& s : steps) {
        s.op();
        EXPECT_EQ(s.want, Contents(l)) << s.what;
    }
    Val five = Num(9.000000001), a = Text("a"), missing = Text("zz");
    EXPECT_EQ(0, l.FindIndex(&five));   // the int32 9 within the epsilon
    EXPECT_EQ(1, l.FindIndex(&a));
    EXPECT_EQ(-1, l.FindIndex(&missing));
}

TEST_F(DsListFixture, SetHandsBackThePreviousValue)
{
    CDsList l;
    Val prev = Num(-1);
    Val v = Text("x");
    // Setting index 5 of an empty list makes six entries. The previous value handed back is the 0
    // of the new slot, which overwrites the -1 put into prev.
    l.Set(5, &v, &prev);
    EXPECT_EQ(6, l.count);
    EXPECT_EQ("0", Show(&prev));   // an empty slot reads as the number 0
    for (int i = 0; i < 5; ++i) EXPECT_EQ("0", Show(&l.values[i]));
    Val w = Num(3);
    l.Set(5, &w, &prev);
    EXPECT_EQ("\"x\"", Show(&prev));
    EXPECT_EQ("DS_LIST index is negative (-1)\n", ErrorOf([&] { l.Set(-1, &w, &prev); }));
    EXPECT_EQ(6, l.count);
    // Replace does not extend the list as Set does: with six entries, index 6 is already out of
    // bounds and raises an error that carries the index.
    EXPECT_EQ("ds_list_replace :: Trying to access an out-of-bounds index [| 6]", ErrorOf([&] { l.Replace(6, &w); }));
    EXPECT_EQ("ds_list_replace :: Trying to access an out-of-bounds index [| -1]", ErrorOf([&] { l.Replace(-1, &w); }));
}

TEST_F(DsListFixture, GrowthSteps)
{
    CDsList l;
    std::vector<int> caps;
    Val v = Num(1);
    for (int i = 0; i < 183; ++i) {
        l.Add(&v);
        if (caps.empty() || caps.back() != l.capacity) caps.push_back(l.capacity);
    }
    // The capacity grows by an eighth, but by no less than 16: up to 128 each step is 16, then 144
    // + 18 = 162, 162 + 20 = 182 and 182 + 22 = 204. It takes the 183rd value to reach the last
    // step.
    EXPECT_EQ((std::vector<int>{ 16, 32, 48, 64, 80, 96, 112, 128, 144, 162, 182, 204 }), caps);
}

TEST_F(DsListFixture, StringsAreReferenceCounted)
{
    CDsList l;
    Val s = Text("shared");
    l.Add(&s);
    l.Add(&s);
    // One reference for s and one for each of the two slots; a list takes its own reference and
    // does not rely on the caller's.
    EXPECT_EQ(3, s.v.str->refCount);
    l.Delete(0);
    EXPECT_EQ(2, s.v.str->refCount);
    CDsList copy;
    copy.Copy(&l);
    EXPECT_EQ(3, s.v.str->refCount);
    l.Clear();
    copy.Clear();
    EXPECT_EQ(1, s.v.str->refCount);
}

TEST_F(DsListFixture, CopyTakesTheSourceCapacity)
{
    CDsList big, small;
    Val s = Text("cut");
    for (int i = 0; i < 130; ++i) big.Add(&s);
    EXPECT_EQ(144, big.capacity);
    Val n = Num(4);
    for (int i = 0; i < 20; ++i) small.Add(&n);
    EXPECT_EQ(32, small.capacity);
    int before = s.v.str->refCount;
    // The target shrinks from 144 slots to the source's 32, so texts beyond the new end have to be
    // released as well as those overwritten. With 130 references gone, only the one in s is left.
    big.Copy(&small);
    EXPECT_EQ(32, big.capacity);
    EXPECT_EQ(20, big.count);
    EXPECT_EQ(before - 130, s.v.str->refCount);   // every cut-off value released
    big.Copy(&big);                                // copying onto itself changes nothing
    EXPECT_EQ(20, big.count);
    big.Copy(nullptr);
    EXPECT_EQ(0, big.count);
}

TEST_F(DsListFixture, SortTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A null want marks a case whose exact order is not pinned; for it only the count and the
    // recorded direction are checked.
    struct Case { const char* what; std::vector<Val> in; bool asc; const char* want; } cases[] = {
        { "numbers ascending", { Num(3), Num(1), Num(2) }, true, "[1,2,3]" },
        { "numbers descending", { Num(3), Num(1), Num(2) }, false, "[3,2,1]" },
        { "mixed kinds", { Text("b"), Num(2), I32(1), Text("a"), I64(3) }, true, nullptr },
        { "equal within epsilon keep their order", { Num(1.0 + 1e-10), Num(1.0), Num(0.5), Num(1.0 - 1e-10) }, true,
          "[0.5,1,1,1]" },
        { "empty", {}, true, "[]" },
    };
    (void)nan;
    for (Case& c : cases) {
        CDsList l;
        for (Val& v : c.in) l.Add(&v);
        l.Sort(c.asc);
        if (c.want) { EXPECT_EQ(c.want, Contents(l)) << c.what; }
        EXPECT_EQ(int(c.in.size()), l.count) << c.what;
        EXPECT_EQ(c.asc ? 1 : -1, g_StdLibState.dsSortDirection);
    }
    // Stability: values within the epsilon keep their original order (bits tell them apart).
    CDsList l;
    // An exact comparison would put 1 - 1e-10 before 1 and 1 before 1 + 1e-10. Within the epsilon
    // the three are equal, so a stable sort must leave them in input order behind 0.5. The table
    // case cannot show this, since all three print as 1.
    double xs[] = { 1.0 + 1e-10, 1.0, 0.5, 1.0 - 1e-10 };
    for (double x : xs) { Val v = Num(x); l.Add(&v); }
    l.Sort(true);
    EXPECT_EQ(0.5, l.values[0].real);
    EXPECT_EQ(1.0 + 1e-10, l.values[1].real);
    EXPECT_EQ(1.0, l.values[2].real);
    EXPECT_EQ(1.0 - 1e-10, l.values[3].real);
}

// No comparison outcome can make the sort leave the array or lose a value:
// NaNs, undefined, mixed strings and numbers and values within the epsilon
// do not form a consistent order.
TEST_F(DsListFixture, SortIsSafeForInconsistentComparisons)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Random_SetSeed(77);
    for (int round = 0; round < 50; ++round) {
        CDsList l;
        int n = 1 + int(Random_Next() % 300);
        std::vector<std::string> before;
        // The mix is meant to break transitivity: texts with digits can equal numbers, and values
        // 1e-9 apart count as equal to their neighbours, so equalities form chains. The fixed seed
        // makes a failing round repeatable.
        for (int i = 0; i < n; ++i) {
            Val v;
            switch (Random_Next() % 6) {
            case 0: v = Num(nan); break;
            case 1: v = Undef(); break;
            case 2: v = Text(std::to_string(Random_Next() % 10).c_str()); break;
            case 3: v = Text("word"); break;
            case 4: v = Num(double(Random_Next() % 10) * 1e-9); break;
            default: v = Num(double(Random_Next() % 10)); break;
            }
            l.Add(&v);
            before.push_back(Show(&v));
        }
        l.Sort(round % 2 == 0);
        std::vector<std::string> after;
        for (int i = 0; i < l.count; ++i) after.push_back(Show(&l.values[i]));
        // Both sides are put in plain text order, so only a lost, doubled or altered value makes
        // them differ. Text also lets a NaN match itself, which a comparison of doubles would not.
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        ASSERT_EQ(before, after) << "round " << round;
    }
}

TEST_F(DsListFixture, SortOfUnsetRaisesAndKeepsTheList)
{
    CDsList l;
    Val a = Num(2), b = Num(1);
    RValue unset = RValue_Unset();
    l.Add(&a);
    l.Add(&unset);
    l.Add(&b);
    // The error comes in the middle of a sort, yet the list must keep its count and its original
    // order: 2, the unset value, 1.
    EXPECT_EQ("Cannot compare unset variables", ErrorOf([&] { l.Sort(true); }));
    EXPECT_EQ(3, l.count);
    EXPECT_EQ("2", Show(&l.values[0]));
    EXPECT_EQ("1", Show(&l.values[2]));
}

TEST_F(DsListFixture, ShuffleConsumesTwoDrawsPerRound)
{
    CDsList l;
    Val v = Num(42);
    l.Add(&v);
    Random_SetSeed(3);
    l.Shuffle();
    uint32_t next = Random_Next();
    Random_SetSeed(3);
    // A single entry still takes sixteen draws, though nothing can move. Skipping the shuffle for
    // short lists would shift the random numbers that scripts see afterwards.
    for (int i = 0; i < 16; ++i) Random_Next();
    EXPECT_EQ(Random_Next(), next);
    EXPECT_EQ("[42]", Contents(l));

    CDsList m;
    for (int i = 0; i < 50; ++i) { Val x = Num(i); m.Add(&x); }
    m.Shuffle();
    std::vector<double> got;
    for (int i = 0; i < m.count; ++i) got.push_back(m.values[i].real);
    std::vector<double> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    // The order here is repeatable, because the generator was last seeded with 3 and has made
    // seventeen draws since. A shuffle that left 0 to 49 in place would fail this check.
    EXPECT_NE(sorted, got);   // moved, and still a permutation
    got = sorted;
    for (int i = 0; i < 50; ++i) EXPECT_EQ(double(i), got[size_t(i)]);
}

// ---------------------------------------------------------------------------

TEST_F(DsListFixture, StackPushPopTop)
{
    CDsStack s;
    Val r;
    // Popping an empty stack still writes to the result: it becomes undefined, so a caller does
    // not go on with an old value.
    EXPECT_FALSE(s.Pop(&r));
    EXPECT_EQ("undefined", Show(&r));
    for (double d : { 1.0, 2.0, 3.0 }) { Val v = Num(d); s.Push(&v); }
    EXPECT_TRUE(s.Pop(&r));
    EXPECT_EQ("3", Show(&r));
    EXPECT_TRUE(s.Top(&r));
    EXPECT_EQ("2", Show(&r));
    EXPECT_EQ(2, s.count);
    EXPECT_EQ("0", Show(&s.values[2]));   // the popped slot holds nothing
    Val str = Text("moved");
    s.Push(&str);
    // The push brought the count to 2, for str and the slot. Pop hands the slot's reference on to
    // r, so the count stays at 2; a slot that kept its own would make it 3.
    s.Pop(&r);
    EXPECT_EQ(2, str.v.str->refCount);   // the stack's reference moved to r
    CDsStack c;
    c.Copy(&s);
    EXPECT_EQ("[1,2]", ShowRange(c.values, 0, c.count));
    c.Clear();
    EXPECT_EQ(0, c.count);
    EXPECT_EQ(0, c.capacity);
    EXPECT_EQ(nullptr, c.values);
}

TEST_F(DsListFixture, QueueCompaction)
{
    CDsQueue q;
    for (int i = 0; i < 17; ++i) { Val v = Num(i); q.Enqueue(&v); }
    Val r;
    // Sixteen calls bring head to 16, which is not yet above the threshold of 16, so the used
    // slots stay in front of the last value.
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(q.DequeueInto(&r));
        EXPECT_EQ(double(i), r.v.real);
    }
    EXPECT_EQ(16, q.head);
    ASSERT_TRUE(q.DequeueInto(&r));   // head 17 > 16 and > 17 / 2: compacts
    EXPECT_EQ(16.0, r.v.real);
    EXPECT_EQ(0, q.head);
    EXPECT_EQ(0, q.tail);
    EXPECT_FALSE(q.DequeueInto(&r));
    EXPECT_EQ("undefined", Show(&r));

    CDsQueue q2;
    for (int i = 0; i < 40; ++i) { Val v = Num(i); q2.Enqueue(&v); }
    for (int i = 0; i < 20; ++i) q2.DequeueInto(&r);
    EXPECT_EQ(20, q2.head);   // 20 <= 40 / 2: no compaction yet
    // Head becomes 21, above both 16 and 40 / 2 = 20, so the 19 values left move to the front. The
    // result must still be 20, the value taken out before the move.
    ASSERT_TRUE(q2.DequeueInto(&r));
    EXPECT_EQ(20.0, r.v.real);
    EXPECT_EQ(0, q2.head);
    EXPECT_EQ(19, q2.tail);
    EXPECT_EQ("[21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39]", ShowRange(q2.values, 0, 19));
    // Slots behind the moved values must hold nothing, or a text could be referenced twice, by its
    // old slot and by its new one.
    for (int i = 19; i < q2.capacity; ++i) EXPECT_EQ("0", Show(&q2.values[i])) << i;
    q2.Head(&r);
    EXPECT_EQ("21", Show(&r));
    q2.Tail(&r);
    EXPECT_EQ("39", Show(&r));
    EXPECT_EQ(19, q2.Size());
}

TEST_F(DsListFixture, QueueOfStringsKeepsCountsThroughCompaction)
{
    CDsQueue q;
    Val s = Text("q");
    for (int i = 0; i < 100; ++i) q.Enqueue(&s);
    Val r;
    // The queue compacts on the way, when head reaches 51 and passes 100 / 2. Forty entries remain
    // after all sixty calls.
    for (int i = 0; i < 60; ++i) q.DequeueInto(&r);
    // Drops the reference r holds from the last call, so the count is exactly one for s and forty
    // for the queue.
    ValueFree(&r.v);
    EXPECT_EQ(41, s.v.str->refCount);
    CDsQueue c;
    c.Copy(&q);
    // The copy adds a reference for each of the forty waiting entries and none for slots already
    // dequeued: 41 + 40 = 81.
    EXPECT_EQ(81, s.v.str->refCount);
    EXPECT_EQ(q.Size(), c.Size());
    c.Clear();
    q.Clear();
    EXPECT_EQ(1, s.v.str->refCount);
    Val v = Num(1);
    q.Enqueue(&v);   // the kept array grows again after a clear
    EXPECT_EQ(1, q.Size());
}

TEST_F(DsListFixture, PriorityOrderingWithTies)
{
    CDsPriority p;
    struct { const char* v; double pr; } in[] = { { "a", 3 }, { "b", 1 }, { "c", 1 }, { "d", 2 } };
    for (auto& e : in) { Val v = Text(e.v), pr = Num(e.pr); p.Add(&v, &pr); }
    Val r;
    p.DeleteMin(&r);
    EXPECT_EQ("\"b\"", Show(&r));   // the first of the two 1s
    // Entries are not kept sorted. Removing b from index 1 moves the last entry, d, into the gap,
    // and values and priorities must move together, or d would get the wrong priority.
    EXPECT_EQ("[\"a\",\"d\",\"c\"]", ShowRange(p.values, 0, p.count));   // the last entry took its place
    EXPECT_EQ("[3,2,1]", ShowRange(p.priorities, 0, p.count));
    p.DeleteMax(&r);
    EXPECT_EQ("\"a\"", Show(&r));
    EXPECT_EQ("[\"c\",\"d\"]", ShowRange(p.values, 0, p.count));
    Val c = Text("c"), ten = Num(10);
    p.ChangePriority(&c, &ten);
    // With priority 10 against d's 2, c becomes the maximum while staying at index 0; a changed
    // priority does not move the entry.
    EXPECT_EQ(0, p.FindMax());
    Val d = Text("d");
    p.DeleteValue(&d);
    EXPECT_EQ(1, p.count);
    p.DeleteMin(&r);
    EXPECT_EQ("\"c\"", Show(&r));
    p.DeleteMin(&r);
    EXPECT_EQ("0", Show(&r));   // empty: the number 0
    EXPECT_EQ(-1, p.FindMin());
}

TEST_F(DsListFixture, PriorityMinCountsUnorderedAsSmaller)
{
    CDsPriority p;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Val a = Text("a"), b = Text("b"), c = Text("c"), one = Num(1), two = Num(2), bad = Num(nan);
    p.Add(&a, &one);
    p.Add(&b, &two);
    p.Add(&c, &bad);
    // The minimum search takes any result below 0, the maximum search any above 0, and a NaN gives
    // -2. So c wins the minimum against 1 but cannot displace 2 as the maximum.
    EXPECT_EQ(2, p.FindMin());   // NaN against 1 compares -2: the minimum search takes it
    EXPECT_EQ(1, p.FindMax());   // ... the maximum search does not
}

TEST_F(DsListFixture, PriorityCopyAndClear)
{
    CDsPriority p, q;
    Val s = Text("v");
    for (int i = 0; i < 20; ++i) { Val pr = Num(i); p.Add(&s, &pr); }
    q.Copy(&p);
    EXPECT_EQ(20, q.count);
    // One reference for s and twenty for each of the two queues; clearing both must bring the
    // count back to 1.
    EXPECT_EQ(41, s.v.str->refCount);
    EXPECT_EQ("[0,1,2]", ShowRange(q.priorities, 0, 3));
    q.Clear();
    p.Clear();
    EXPECT_EQ(1, s.v.str->refCount);
    EXPECT_EQ(0, p.valueCapacity);
}

} // namespace
} // namespace ds_list_test

namespace ds_list_test {
namespace {

// The three paths of the sort (bare doubles, flagged numbers, the general
// comparison) give the same order for the same numbers, NaNs, infinities and
// values within the epsilon included.
TEST_F(DsListFixture, SortPathsAgree)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Random_SetSeed(1234);
    for (int round = 0; round < 40; ++round) {
        int n = 1 + int(Random_Next() % 500);
        std::vector<RValue> bare, flagged, general;
        for (int i = 0; i < n; ++i) {
            double d;
            switch (Random_Next() % 8) {
            case 0: d = nan; break;
            case 1: d = inf; break;
            case 2: d = -inf; break;
            // Small whole numbers plus 0, 1 or 2 billionths give many near ties, where the order
            // hangs on the epsilon and on stability.
            case 3: d = double(Random_Next() % 5) + double(Random_Next() % 3) * 1e-9; break;
            // The conversion to int32_t comes before the subtraction. In unsigned arithmetic 0 -
            // 1000 would wrap to about 4.29 billion instead of giving -1000 / 7.
            default: d = double(int32_t(Random_Next() % 2000) - 1000) / 7; break;
            }
            bare.push_back(RValue_Number(d));
        }
        for (int dir : { 1, -1 }) {
            std::vector<RValue> a = bare, b = bare, c = bare;
            // Only the flags differ from a, so the same numbers leave the bare-double path while
            // their order must not change.
            for (RValue& v : b) v.flags = 4;
            DsSort_Values(a.data(), n, dir);
            DsSort_Values(b.data(), n, dir);
            std::vector<RValue> tmp(static_cast<size_t>(n));
            double eps = g_StdLibState.dsEpsilon;
            // The expected order. Multiplying by dir turns the test round without making ties
            // count as less: a NaN against 1 gives -2, which is less when ascending, but becomes 2
            // and is not less when descending.
            DsMergeSort(c.data(), n, tmp.data(),
                        [eps, dir](const RValue& x, const RValue& y) { return Compare_Values(&x, &y, eps) * dir < 0; });
            for (int i = 0; i < n; ++i) {
                // Bits are compared because a NaN never equals itself as a double, and because
                // near ties that changed places would show up only in their last digits.
                uint64_t ba, bb, bc;
                std::memcpy(&ba, &a[size_t(i)].real, 8);
                std::memcpy(&bb, &b[size_t(i)].real, 8);
                std::memcpy(&bc, &c[size_t(i)].real, 8);
                ASSERT_EQ(bc, ba) << "round " << round << " dir " << dir << " at " << i;
                ASSERT_EQ(bc, bb) << "round " << round << " dir " << dir << " at " << i;
            }
        }
    }
}

} // namespace
} // namespace ds_list_test
