/*
 * Exercises script arrays held in RValue handles: sharing, cloning, growth, nested references and
 * refused accesses. Whether a write stays in place or moves to a clone depends on the global
 * copy-on-write switch and owner token in g_Arrays together with the record's reference count, so
 * tests set the token before making an array and again before writing to it. Failures show up in
 * two ways: bad indices leave a pending record in g_Arrays.indexError, while other errors throw
 * or, when suppressed, set g_Errors.raised. A write may replace the record behind a handle, so arr
 * has to be read again afterwards.
 */
#include "ValueFixture.h"

namespace {
class ArrayTest : public ValueTest {
protected:
    // The array is made under the owner token in force at the call, so set g_Arrays.ownerToken
    // first. The returned value carries the only reference, and the caller releases it with
    // ValueFree.
    static RValue NumberArray(std::initializer_list<double> values)
    {
        RValue a;
        RValue_InitArray(&a);
        int i = 0;
        for (double d : values) { RValue n = RValue_Number(d); RValue_ArraySet(&a, &n, nullptr, i++); }
        return a;
    }
    // Meant for number elements: only the real field comes back and the local result is not freed.
    // An index out of range yields 0 and leaves a pending index error.
    static double At(RValue* a, int i)
    {
        RValue r = RValue_Undefined();
        RValue_ArrayGet(&r, a, nullptr, i, false, false);
        return r.real;
    }
    // The write can swap a->arr for a clone or turn a non-array value into an array, so pointers
    // taken from a->arr earlier may no longer belong to it.
    static void Set(RValue* a, int i, double d)
    {
        RValue n = RValue_Number(d);
        RValue_ArraySet(a, &n, nullptr, i);
    }
};
}

// Two values share an array; one is written. Whether the other sees the write
// depends on copy-on-write, the owner tokens and the count.
TEST_F(ArrayTest, WriteThroughAliasTable)
{
    const struct Case {
        const char* name;
        bool cow;
        intptr_t makerToken;    // token while the array is made and shared
        intptr_t writerToken;   // token while one alias writes
        bool aliasSees;         // the other value sees the write
    } cases[] = {
        {"same owner writes in place", true, 1, 1, true},
        {"foreign owner of shared array gets a copy", true, 1, 2, false},
        {"copy-on-write off always shares", false, 1, 2, true},
        {"array without owner is copied for a foreign writer", true, 0, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_Arrays.copyOnWrite = c.cow;
        g_Arrays.ownerToken = c.makerToken;
        RValue a = NumberArray({1, 2, 3});
        RValue b = RValue_Undefined();
        ValueCopy(&b, &a);                  // b shares a's record
        ASSERT_EQ(a.arr, b.arr);
        g_Arrays.ownerToken = c.writerToken;
        // Kept only to compare addresses: the same address means the write was done in place, a
        // new one means b was moved to a clone.
        ScriptArray* before = b.arr;
        Set(&b, 1, 42);
        EXPECT_EQ(At(&b, 1), 42);
        // In the second row a and b share {1, 2, 3} made under token 1. Token 2 writes 42 through
        // b, so b gets {1, 42, 3} and a still reads 2.
        EXPECT_EQ(At(&a, 1), c.aliasSees ? 42 : 2);
        EXPECT_EQ(b.arr == before, c.aliasSees);
        if (!c.aliasSees) {
            // The shared record had a count of 2. Cloning takes b's reference off it and gives the
            // clone a count of its own, leaving 1 and 1.
            EXPECT_EQ(a.arr->refCount, 1);   // the reference moved to the copy
            EXPECT_EQ(b.arr->refCount, 1);
            EXPECT_EQ(b.arr->owner, c.writerToken);
            EXPECT_EQ(b.arr->length, 3);
        }
        ValueFree(&a);
        ValueFree(&b);
        g_Arrays.copyOnWrite = true;
    }
}

TEST_F(ArrayTest, SoleHolderFromForeignOwnerWritesInPlace)
{
    g_Arrays.ownerToken = 1;
    RValue a = NumberArray({1});
    g_Arrays.ownerToken = 2;
    ScriptArray* before = a.arr;
    // A differing owner token alone does not force a clone; the record must also be held by more
    // than one value.
    Set(&a, 0, 9);                            // count 1: no copy
    EXPECT_EQ(a.arr, before);
    EXPECT_EQ(At(&a, 0), 9);
    ValueFree(&a);
}

TEST_F(ArrayTest, NestedWriteThroughReferenceNeverTouchesSharedOuterArray)
{
    g_Arrays.ownerToken = 1;
    RValue a = NumberArray({1, 2});
    RValue b = RValue_Undefined();
    ValueCopy(&b, &a);
    g_Arrays.ownerToken = 2;
    // b[1][0] = 5: the reference to b[1] must un-share b first.
    RValue ref = RValue_Undefined();
    // The last two arguments ask for a reference and forbid extending. The clone has to happen
    // here, before the address is handed out, because a later write through ref.ptr no longer
    // passes through b and could not un-share it.
    RValue_ArrayGet(&ref, &b, nullptr, 1, true, false);
    ASSERT_EQ(ref.kind, VALUE_PTR);
    EXPECT_EQ(ref.flags, g_Arrays.elementRefMarker);
    // b[1] holds the number 2; indexing it for a write turns that slot into a nested array.
    Set((RValue*)ref.ptr, 0, 5);
    EXPECT_EQ(At(&a, 1), 2);                 // a keeps its number
    EXPECT_NE(a.arr, b.arr);
    ValueFree(&a);
    ValueFree(&b);
}

TEST_F(ArrayTest, ExtendingThroughReferenceClonesBeforeGrowing)
{
    g_Arrays.ownerToken = 1;
    RValue a = NumberArray({1, 2});
    RValue b = RValue_Undefined();
    ValueCopy(&b, &a);
    g_Arrays.ownerToken = 2;
    RValue ref = RValue_Undefined();
    // Index 4 in an array of length 2 needs length 5. The growth must land in b's clone, otherwise
    // a would become longer as well.
    RValue_ArrayGet(&ref, &b, nullptr, 4, true, true);
    EXPECT_EQ(a.arr->length, 2);             // the shared array did not grow
    EXPECT_EQ(b.arr->length, 5);
    ValueFree(&a);
    ValueFree(&b);
}

TEST_F(ArrayTest, GrowthByOneAndAHalfOnlyWithGrowFlag)
{
    for (bool grow : {true, false}) {
        RValue a = NumberArray({0, 0, 0, 0});
        // The array has to be exactly full, so that the next write is forced to reallocate.
        ASSERT_EQ(a.arr->capacity, 4);
        if (grow) a.arr->flags |= ARRAY_FLAG_GROW;
        Set(&a, 4, 1);
        // Index 4 needs room for 5 elements. With the flag the capacity goes from 4 to 4 * 1.5 =
        // 6; without it, to just the 5 required.
        EXPECT_EQ(a.arr->capacity, grow ? 6 : 5);
        EXPECT_EQ(a.arr->length, 5);
        ValueFree(&a);
    }
}

TEST_F(ArrayTest, WritingPastEndZeroFills)
{
    RValue a;
    RValue_InitArray(&a);
    Set(&a, 10, 3);
    EXPECT_EQ(a.arr->length, 11);
    for (int i = 0; i < 10; ++i) {
        // At returns the real field whatever the kind is, so the kind is checked separately to
        // prove the gap holds numbers and not undefined values.
        EXPECT_EQ(a.arr->elements[i].kind, VALUE_NUMBER);
        EXPECT_EQ(At(&a, i), 0);
    }
    ValueFree(&a);
}

TEST_F(ArrayTest, ImmutableArrayRefusesWrites)
{
    RValue a = NumberArray({1});
    a.arr->flags |= ARRAY_FLAG_IMMUTABLE;
    RValue n = RValue_Number(5);
    EXPECT_EQ(Thrown([&] { RValue_ArraySet(&a, &n, nullptr, 0); }), "Unable to write to immutable array");
    g_Errors.suppressed = true;
    // Index 3 lies past the end, so an unchanged length of 1 shows that the write is refused
    // before the array grows.
    RValue_ArraySet(&a, &n, nullptr, 3);
    EXPECT_TRUE(g_Errors.raised);
    EXPECT_EQ(a.arr->length, 1);
    EXPECT_EQ(At(&a, 0), 1);
    ValueFree(&a);
}

TEST_F(ArrayTest, OutOfRangeReadsSetPendingIndexError)
{
    RValue a = NumberArray({1, 2});
    // One index below the range, the first one past the end (equal to the length) and one far
    // beyond it.
    for (int index : {-1, 2, 100}) {
        g_Arrays.indexError = {false, 0, 0};
        // Starting from a string shows that a failed read still overwrites the result, with the
        // number 0, and does not leave the old value there.
        RValue r = Str("old");
        RValue_ArrayGet(&r, &a, nullptr, index, false, false);
        EXPECT_EQ(r.kind, VALUE_NUMBER);
        EXPECT_EQ(r.real, 0);
        EXPECT_TRUE(g_Arrays.indexError.pending);
        EXPECT_EQ(g_Arrays.indexError.index, index);
        EXPECT_EQ(g_Arrays.indexError.length, 2);
    }
    g_Arrays.indexError = {false, 0, 0};
    Set(&a, -3, 1);
    EXPECT_TRUE(g_Arrays.indexError.pending);
    EXPECT_EQ(g_Arrays.indexError.index, -3);
    ValueFree(&a);
}

TEST_F(ArrayTest, ReadingNonArrayRaises)
{
    RValue n = RValue_Number(4);
    RValue r = RValue_Undefined();
    EXPECT_EQ(Thrown([&] { RValue_ArrayGet(&r, &n, nullptr, 0, false, false); }),
              "trying to index a variable which is not an array");
    g_Errors.suppressed = true;
    RValue_ArrayGet(&r, &n, nullptr, 0, false, false);
    EXPECT_EQ(r.real, 4);                    // a copy of the value
}

TEST_F(ArrayTest, ReferenceWithExtendOnUndefinedMakesNestedArray)
{
    RValue u = RValue_Undefined();
    RValue ref = RValue_Undefined();
    // Index 2 gives the undefined variable a length of 3. The addressed slot becomes an empty
    // array too, so that a following level such as u[2][0] has something to write into.
    RValue_ArrayGet(&ref, &u, nullptr, 2, true, true);
    ASSERT_EQ(u.kind, VALUE_ARRAY);
    EXPECT_EQ(u.arr->length, 3);
    RValue* element = &u.arr->elements[2];
    EXPECT_EQ(ref.ptr, element);
    EXPECT_EQ(ref.flags, 0xCAFEBABEu);
    EXPECT_EQ(element->kind, VALUE_ARRAY);
    EXPECT_EQ(element->arr->length, 0);
    EXPECT_EQ(g_ScriptState.lastReferencedArray, u.arr->holder);
    // ref points into u's storage and must not be used after this.
    ValueFree(&u);
}

TEST_F(ArrayTest, SourceInsideMovingStorageIsFollowed)
{
    RValue a;
    RValue_InitArray(&a);
    RValue s = Str("first");
    RValue_ArraySet(&a, &s, nullptr, 0);
    ValueFree(&s);
    // The source pointer lies inside the storage that must grow from 1 to 101 elements. If that
    // storage moves, the write still has to read the element from its new place and not through
    // the old address.
    RValue_ArraySet(&a, &a.arr->elements[0], nullptr, 100);   // a[100] = a[0]
    ASSERT_EQ(a.arr->length, 101);
    EXPECT_STREQ(RValue_StringText(&a.arr->elements[100]), "first");
    // s was released above, so the two holders are elements 0 and 100.
    EXPECT_EQ(a.arr->elements[0].str->refCount, 2);

    Array_Push(a.arr, &a.arr->elements[0]);                   // pushing its own element
    EXPECT_STREQ(RValue_StringText(&a.arr->elements[101]), "first");
    ValueFree(&a);
}

TEST_F(ArrayTest, WholeValueIndexAssigns)
{
    RValue a = NumberArray({1});
    RValue b = Str("s");
    RValue_ArraySet(&a, &b, nullptr, ARRAY_INDEX_NONE);
    EXPECT_EQ(a.kind, VALUE_STRING);
    ValueFree(&a);
    ValueFree(&b);

    RValue n = RValue_Number(1);
    Set(&n, 1, 7);                            // a number indexed becomes an array
    ASSERT_EQ(n.kind, VALUE_ARRAY);
    EXPECT_EQ(n.arr->length, 2);
    ValueFree(&n);
}

TEST_F(ArrayTest, CloneCopiesRangeAndLeavesSourceCount)
{
    RValue a = NumberArray({1, 2, 3, 4});
    RValue s = Str("shared");
    RValue_ArraySet(&a, &s, nullptr, 4);
    RValue b = RValue_Undefined();
    ValueCopy(&b, &a);
    g_Arrays.ownerToken = 3;
    // Takes two elements from index 1, giving {2, 3}. The clone belongs to the current token 3,
    // not to the owner of the source.
    ScriptArray* c = Array_Clone(a.arr, 1, 2);
    EXPECT_EQ(c->length, 2);
    EXPECT_EQ(c->capacity, 2);
    EXPECT_EQ(c->elements[0].real, 2);
    EXPECT_EQ(c->refCount, 1);
    EXPECT_EQ(c->owner, 3);
    EXPECT_EQ(a.arr->refCount, 2);           // a and b still hold the source
    // Copying elements adds their references; the source's own count stays.
    ScriptArray* whole = Array_Clone(a.arr, 0, 0x7FFFFFFF);
    EXPECT_EQ(whole->length, 5);
    // The holders are s, element 4 of a, and element 4 of the full clone. b adds none because it
    // shares a's record, and the first clone stopped before index 4.
    EXPECT_EQ(s.str->refCount, 3);
    EXPECT_EQ(a.arr->refCount, 2);
    ValueFree(&s);
    // Starting at 3 in an array of 5 leaves 5 - 3 = 2 elements, though 10 were asked for.
    ScriptArray* clamped = Array_Clone(a.arr, 3, 10);   // never reads past the source
    EXPECT_EQ(clamped->length, 2);
    EXPECT_EQ(Array_Clone(nullptr, 0, 1), nullptr);
    ValueFree(&a);
    ValueFree(&b);
}

// The last index cannot exist (its length would not fit): writes and
// references there report the index error and change nothing.
TEST_F(ArrayTest, LastIndexIsRefusedWithIndexError)
{
    RValue a = NumberArray({1, 2});
    RValue n = RValue_Number(5);
    EXPECT_EQ(RValue_ArrayWrite(&a, &n, nullptr, 0x7FFFFFFF), 2);
    EXPECT_TRUE(g_Arrays.indexError.pending);
    EXPECT_EQ(g_Arrays.indexError.index, 0x7FFFFFFF);
    EXPECT_EQ(g_Arrays.indexError.length, 2);
    EXPECT_EQ(a.arr->length, 2);
    g_Arrays.indexError = {false, 0, 0};
    Set(&a, 0x7FFFFFFF, 6);
    EXPECT_TRUE(g_Arrays.indexError.pending);
    EXPECT_EQ(a.arr->length, 2);
    g_Arrays.indexError = {false, 0, 0};
    RValue ref = RValue_Undefined();
    RValue_ArrayGet(&ref, &a, nullptr, 0x7FFFFFFF, true, true);
    // A refused reference comes back as a number and not as VALUE_PTR, so the kind must be checked
    // before ptr is followed.
    EXPECT_EQ(ref.kind, VALUE_NUMBER);
    EXPECT_TRUE(g_Arrays.indexError.pending);
    EXPECT_EQ(a.arr->length, 2);
    EXPECT_EQ(At(&a, 1), 2);
    ValueFree(&a);
}

TEST_F(ArrayTest, CreateNumbersAndMixed)
{
    RValue n;
    Array_CreateNumbers(&n, 3, 1.0, 2.5, -3.0);
    ASSERT_EQ(n.arr->length, 3);
    EXPECT_EQ(n.arr->elements[1].real, 2.5);
    RValue m;
    // The count is of elements, and each takes a number and a text. A null text selects the
    // number, so the first pair gives 4; otherwise the text is used and the number beside it is
    // ignored.
    Array_CreateMixed(&m, 2, 4.0, (const char*)nullptr, 0.0, "txt");
    EXPECT_EQ(m.arr->elements[0].real, 4);
    EXPECT_STREQ(RValue_StringText(&m.arr->elements[1]), "txt");
    ValueFree(&n);
    ValueFree(&m);
}
