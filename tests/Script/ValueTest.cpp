/*
 * Pins down the 16-byte tagged value on which everything else rests: its layout, its kind word and
 * who owns its payload. Values are built by the constructors, sent through copy, release and free,
 * and checked by the counts on the payload they share. Later tests cover pointers whose flags word
 * decides ownership, and accessor members, where a read or write turns into a function call.
 * Counters at file scope record what destructors, getters and setters did, and tests that change
 * global collector or array state put it back.
 */
#include "ValueFixture.h"
#include <cstring>

TEST_F(ValueTest, LayoutIsSixteenBytesWithFlagsThenKind)
{
    EXPECT_EQ(sizeof(RValue), 16u);
    // The payload takes the first 8 bytes, followed by two 4-byte words.
    EXPECT_EQ(offsetof(RValue, flags), 8u);
    EXPECT_EQ(offsetof(RValue, kind), 12u);
    EXPECT_EQ(sizeof(ScriptString), 16u);
}

TEST_F(ValueTest, KindNames)
{
    // Bits above the low 24 are ignored, so 0x01000000 | 1 is still a string, while 0xFFFFFF fills
    // the compared part and matches no kind.
    const struct { uint32_t kind; const char* name; } table[] = {
        {0, "number"}, {1, "string"}, {2, "array"}, {3, "ptr"}, {4, "vec3"}, {5, "undefined"},
        {6, "struct"}, {7, "int32"}, {8, "vec4"}, {9, "vec44"}, {10, "int64"}, {11, "accessor"},
        {12, "null"}, {13, "bool"}, {14, "iterator"}, {15, "ref"}, {16, "unknown"}, {0xFFFFFF, "unknown"},
        {0x01000000 | 1, "string"}, {0x7F000000 | 13, "bool"},
    };
    for (const auto& row : table) {
        RValue v = RValue_Undefined();
        v.kind = row.kind;
        EXPECT_STREQ(RValue_KindName(&v), row.name) << std::hex << row.kind;
    }
    // A method shares the kind of a struct and is told apart by the object it points to. The name
    // lookup must therefore cope with a null object, which counts as a struct.
    RValue m;
    RValue_NewMethod(&m);
    EXPECT_STREQ(RValue_KindName(&m), "method");
    RValue s = RValue_Undefined();
    s.kind = VALUE_OBJECT;
    s.obj = Struct_New();
    EXPECT_STREQ(RValue_KindName(&s), "struct");
    s.obj = nullptr;
    EXPECT_STREQ(RValue_KindName(&s), "struct");
}

TEST_F(ValueTest, CountedTestUsesLowFiveBitsOfWholeWord)
{
    EXPECT_TRUE(RValue_IsCounted(VALUE_STRING));
    EXPECT_TRUE(RValue_IsCounted(VALUE_ARRAY));
    EXPECT_TRUE(RValue_IsCounted(VALUE_OBJECT));
    EXPECT_FALSE(RValue_IsCounted(VALUE_UNSET));   // low five bits 31
    for (uint32_t k : {0u, 3u, 4u, 5u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u}) EXPECT_FALSE(RValue_IsCounted(k)) << k;
    // The bit at 0x100000 lies outside the low five bits, so the test still sees 1 and counts the
    // value as a string.
    EXPECT_TRUE(RValue_IsCounted(0x100000u | VALUE_STRING));
}

// Copy, add-ref and release over every kind: counts move only for strings and
// (with copy-on-write) arrays; nothing else changes or is freed.
TEST_F(ValueTest, CopyAndReleaseTableOverAllKinds)
{
    // Runs one past the last named kind, so that an unknown kind is also copied as plain bits.
    for (uint32_t kind = 0; kind <= 16; ++kind) {
        RValue src = RValue_Undefined();
        src.kind = kind;
        src.flags = 0x5;
        // Str clears the flags word, so it is set again to keep a non-zero value for the
        // comparison after the copy.
        if (kind == VALUE_STRING) { src = Str("text"); src.flags = 0x5; }
        else if (kind == VALUE_ARRAY) RValue_InitArray(&src);
        else if (kind == VALUE_OBJECT) src.obj = Struct_New();
        else if (kind == VALUE_PTR) src.ptr = &src;   // not owned
        else src.i64 = 0x123456789ABCDEFll;

        // The target already holds a live value, because ValueCopy releases the old content before
        // it is lost.
        RValue dest = RValue_Number(7);
        ValueCopy(&dest, &src);
        EXPECT_EQ(dest.kind, src.kind);
        EXPECT_EQ(dest.flags, src.flags);
        EXPECT_EQ(dest.i64, src.i64);
        if (kind == VALUE_STRING) { EXPECT_EQ(src.str->refCount, 2); }
        if (kind == VALUE_ARRAY) { EXPECT_EQ(src.arr->refCount, 2); }

        RValue init;
        // Fills the target with junk to show that ValueInitCopy never looks at the old content.
        // ValueCopy would take these bytes for a live value.
        std::memset(&init, 0xAB, sizeof init);
        ValueInitCopy(&init, &src);
        EXPECT_EQ(init.i64, src.i64);
        // Held by src, dest and init. The release and the free below bring the count back to 1.
        if (kind == VALUE_STRING) { EXPECT_EQ(src.str->refCount, 3); }

        ValueRelease(&init);
        EXPECT_EQ(init.kind, src.kind) << "release keeps the kind word";
        ValueFree(&dest);
        EXPECT_EQ(dest.kind, VALUE_UNDEFINED);
        if (kind == VALUE_STRING) { EXPECT_EQ(src.str->refCount, 1); }
        if (kind == VALUE_ARRAY) { EXPECT_EQ(src.arr->refCount, 1); }
        ValueFree(&src);
    }
}

TEST_F(ValueTest, StringFreedOnlyByLastHolder)
{
    RValue a = Str("shared");
    RValue b = RValue_Undefined();
    ValueCopy(&b, &a);
    // A copy shares the record and its text; only the count changes.
    EXPECT_EQ(a.str, b.str);
    EXPECT_EQ(a.str->refCount, 2);
    RValue n = RValue_Number(1);
    ValueCopy(&a, &n);                       // overwriting drops one reference
    EXPECT_EQ(b.str->refCount, 1);
    EXPECT_STREQ(RValue_StringText(&b), "shared");
    ValueFree(&b);                           // the last one frees (ASan checks once)
}

TEST_F(ValueTest, SelfCopyChangesNothing)
{
    RValue a = Str("me");
    // With a single reference, releasing the target before taking the new reference would free the
    // text that is being copied.
    ValueCopy(&a, &a);
    EXPECT_EQ(a.str->refCount, 1);
    RValue arr;
    RValue_InitArray(&arr);
    ValueCopy(&arr, &arr);
    EXPECT_EQ(arr.arr->refCount, 1);
    ValueFree(&a);
    ValueFree(&arr);
}

TEST_F(ValueTest, HighKindBitsBehaveAsLowBits)
{
    RValue a = Str("hi");
    // Sets a bit above the kind mask. The copy must carry the whole word over, while Kind() and
    // the counting look only at the low bits.
    a.kind |= 0x2000000;
    RValue b = RValue_Undefined();
    ValueCopy(&b, &a);
    EXPECT_EQ(b.kind, a.kind);
    EXPECT_EQ(a.str->refCount, 2);
    EXPECT_EQ(b.Kind(), VALUE_STRING);
    ValueFree(&b);
    ValueFree(&a);
}

namespace {
int g_destroyed = 0;
// Counts destructions, so a test can tell one delete from none or two.
struct Owned : CValueOwned { ~Owned() override { ++g_destroyed; } };
}

TEST_F(ValueTest, OwningPointerDestroyedOnceOnlyWithOwnedFlag)
{
    g_destroyed = 0;
    // Lives on the stack, so a delete by the value layer would be an error and not just a wrong
    // count.
    Owned plain;
    RValue p = RValue_Ptr(&plain);
    ValueFree(&p);
    EXPECT_EQ(g_destroyed, 0);

    RValue owned = RValue_Ptr(new Owned());
    owned.flags = VALUE_FLAG_OWNED;
    ValueRelease(&owned);
    EXPECT_EQ(g_destroyed, 1);
    ValueRelease(&owned);                    // the payload was cleared: no second delete
    EXPECT_EQ(g_destroyed, 1);
}

// An element reference's flags word is the element-reference marker, which
// has bit 3 set: releasing or copying such a value (or one carrying a later
// marker) must never destroy what it points to. Owning flags words do.
TEST_F(ValueTest, OwnershipByFlagsWordNeverTakesElementReferences)
{
    // Kept because the end of the test overwrites the global marker.
    const uint32_t marker = g_Arrays.elementRefMarker;
    // The marker moves in steps of 16, so its low four bits stay at 0xE, as in 0xCAFEBABE + 16 *
    // 1000. Ownership therefore cannot be read from bit 3 alone; the rest of the word has to be
    // considered too.
    const struct { uint32_t flags; bool owns; } cases[] = {
        {VALUE_FLAG_OWNED, true},
        {VALUE_FLAG_OWNED | VALUE_FLAG_ENUMERABLE | VALUE_FLAG_CONFIGURABLE | VALUE_FLAG_WRITABLE, true},
        {VALUE_FLAG_WRITABLE, false},
        {0xCAFEBABEu, false},
        {0xCAFEBABEu + 16 * 1000, false},
        {0xFFFFFFFEu, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        g_destroyed = 0;
        RValue v = RValue_Ptr(new Owned());
        v.flags = c.flags;
        // The raw pointer is kept because the release clears the payload. In the cases that do not
        // own, the test has to delete the object itself.
        Owned* object = (Owned*)v.ptr;
        if (!c.owns) {
            RValue copy = RValue_Undefined();
            ValueCopy(&copy, &v);
            EXPECT_EQ(copy.flags, c.flags);   // a copy keeps the marker for its consumer
            ValueFree(&copy);
        }
        ValueRelease(&v);
        EXPECT_EQ(g_destroyed, c.owns ? 1 : 0);
        if (!c.owns) {
            RValue dying = RValue_Ptr(object);
            dying.flags = c.flags;
            // Dying values go through a separate release function, which has to follow the same
            // ownership rule.
            Value_ReleaseDying(&dying);
            EXPECT_EQ(g_destroyed, 0);
            delete object;
        }
    }
    // A real element reference released straight away: the element stays.
    RValue a;
    RValue_InitArray(&a);
    RValue ref = RValue_Undefined();
    // The two true arguments ask for a reference to the element instead of its value. On the empty
    // array this creates element 0, hence the length of 1 below.
    RValue_ArrayGet(&ref, &a, nullptr, 0, true, true);
    ASSERT_EQ(ref.kind, VALUE_PTR);
    ValueFree(&ref);
    EXPECT_EQ(a.arr->length, 1);
    ValueFree(&a);
    // Stepping the marker past the top never lands on a word that owns.
    g_Arrays.elementRefMarker = 0xFFFFFFFEu;
    ElementRefMarker_Advance();
    EXPECT_FALSE(RValue_FlagsOwn(g_Arrays.elementRefMarker));
    // One step of 16 from 0xFFFFFFFE wraps to 0xE, a small word that could pass for ordinary flags
    // with ownership. The marker therefore ends one step further, at 0x1E.
    EXPECT_EQ(g_Arrays.elementRefMarker, 0x1Eu);
    g_Arrays.elementRefMarker = marker;
}

TEST_F(ValueTest, StringConstructors)
{
    RValue v = RValue_Number(3);
    v.flags = 7;
    // A null text still produces a record, with null text and length 0, so readers must not assume
    // that a string value has characters. The old flags 7 are cleared as well.
    RValue_SetString(&v, nullptr);
    ASSERT_EQ(v.kind, VALUE_STRING);
    EXPECT_EQ(v.flags, 0u);
    ASSERT_NE(v.str, nullptr);
    EXPECT_EQ(v.str->text, nullptr);
    EXPECT_EQ(v.str->length, 0);

    // Setting a string from its own text: the text must survive the release.
    RValue_SetString(&v, "abcdef");
    RValue_SetString(&v, RValue_StringText(&v) + 2);
    EXPECT_STREQ(RValue_StringText(&v), "cdef");
    EXPECT_EQ(v.str->length, 4);

    RValue copy = RValue_Undefined();
    // Duplicates both the record and the text, unlike ValueCopy, so freeing the copy leaves v
    // untouched.
    RValue_SetStringRecord(&copy, v.str);
    EXPECT_NE(copy.str, v.str);
    EXPECT_NE(copy.str->text, v.str->text);
    ValueFree(&copy);
    EXPECT_STREQ(RValue_StringText(&v), "cdef");
    ValueFree(&v);

    RValue kept;
    // Only the flags are set beforehand: InitString writes the payload and the kind without
    // reading them. A caller that wants clean flags must set them itself, as Str does.
    kept.flags = 0x42;
    RValue_InitString(&kept, "x");
    EXPECT_EQ(kept.flags, 0x42u);            // InitString alone keeps the flags word
    ValueFree(&kept);
}

TEST_F(ValueTest, NegativeLengthTextIsNotFreed)
{
    static char text[] = "static text";
    // The record must come from the memory manager, because the free gives it back there; only its
    // text is foreign.
    ScriptString* record = (ScriptString*)MemMgr_Alloc(sizeof(ScriptString));
    record->text = text;
    record->refCount = 1;
    // The negative length marks text that the record does not own.
    record->length = -1;
    RValue v = RValue_Undefined();
    v.kind = VALUE_STRING;
    v.str = record;
    ValueFree(&v);                           // frees the record only
    EXPECT_STREQ(text, "static text");
}

TEST_F(ValueTest, UndefinedOverDroppedReferenceNotesGeneration)
{
    RValue arr;
    RValue_InitArray(&arr);
    arr.arr->holder->m_generation = 3;
    g_GC.droppedGeneration = -1;
    RValue undef = RValue_Undefined();
    // Drops the only reference to the array, so no free follows. The generation of its holder must
    // be noted before the array goes.
    ValueCopy(&arr, &undef);
    EXPECT_EQ(g_GC.droppedGeneration, 3);
    g_GC.droppedGeneration = -1;
}

// ---------------------------------------------------------------------------
// Accessor members.
namespace {
// The callbacks are plain functions without captures, so they report what they saw through these
// globals.
int g_getterIndex = 0, g_setterCalls = 0;
double g_setterValue = 0;
// A getter receives one argument, the index as an int64, and answers through result.
void TestGetter(RValue& result, CInstance*, CInstance*, int argc, RValue** args)
{
    EXPECT_EQ(argc, 1);
    g_getterIndex = (int)args[0]->i64;
    EXPECT_EQ(args[0]->kind, VALUE_INT64);
    result = RValue_Number(99);
}
// A setter receives the new value first and the index second.
void TestSetter(RValue&, CInstance*, CInstance*, int, RValue** args)
{
    ++g_setterCalls;
    g_setterValue = args[0]->real;
    EXPECT_EQ(args[1]->kind, VALUE_INT64);
}
}

TEST_F(ValueTest, AccessorReadAndWriteCallGetterAndSetter)
{
    CScriptObject* self = Struct_New();
    RValue member = RValue_Undefined();
    member.kind = VALUE_OBJECT;
    member.obj = Property_Create(self, TestGetter, TestSetter);
    EXPECT_STREQ(member.obj->m_className, "Property");
    EXPECT_EQ(member.obj->m_kind, OBJKIND_ACCESSOR);

    RValue result = RValue_Undefined();
    // No instance is passed, so the getter runs on the self given to Property_Create.
    RValue_ReadProperty(&result, &member, nullptr, 5);
    EXPECT_EQ(result.real, 99);
    EXPECT_EQ(g_getterIndex, 5);

    RValue seven = RValue_Number(7);
    g_setterCalls = 0;
    // Even without a real index the setter gets a second argument of kind int64, which TestSetter
    // checks.
    RValue_WriteProperty(&member, &seven, nullptr, ARRAY_INDEX_NONE);
    EXPECT_EQ(g_setterCalls, 1);
    EXPECT_EQ(g_setterValue, 7);
    EXPECT_EQ(member.kind, VALUE_OBJECT);    // the accessor stays

    // Through array indexing, the index reaches the getter.
    RValue arr;
    RValue_InitArray(&arr);
    RValue_ArraySet(&arr, &member, nullptr, 0);
    // Reading the element runs the getter instead of returning the accessor. The recorded index
    // was 5 before, so the 0 proves a new call.
    RValue_ArrayGet(&result, &arr, nullptr, 0, false, false);
    EXPECT_EQ(g_getterIndex, 0);
    ValueFree(&arr);
}

TEST_F(ValueTest, AccessorWithoutSelfRaisesAndPrototypeSelfReadsNothing)
{
    RValue member = RValue_Undefined();
    member.kind = VALUE_OBJECT;
    // Neither bound to a self nor given a setter, so the two errors below can be provoked
    // separately.
    member.obj = Property_Create(nullptr, TestGetter, nullptr);
    RValue result = RValue_Number(1);
    EXPECT_EQ(Thrown([&] { RValue_ReadProperty(&result, &member, nullptr, 0); }),
              "Dynamically bound property called with NULL self");
    RValue v = RValue_Number(2);
    // A valid self is passed here, which leaves the missing setter as the only reason to fail.
    EXPECT_EQ(Thrown([&] { RValue_WriteProperty(&member, &v, (CInstance*)Struct_New(), 0); }),
              "Unable to set property");

    CScriptObject* proto = CScriptObject::Alloc(0, VALUE_UNSET, OBJKIND_PROTOTYPE);
    // A value no call would record, so an unwanted getter call shows up.
    g_getterIndex = -5;
    RValue_ReadProperty(&result, &member, (CInstance*)proto, 3);
    EXPECT_EQ(result.real, 1);               // unchanged, getter not called
    EXPECT_EQ(g_getterIndex, -5);
}
