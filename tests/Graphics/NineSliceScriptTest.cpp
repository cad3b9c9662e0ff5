// The nine-slice as scripts see it: a struct of class "NineSlice" whose six
// properties are accessors of one shared prototype, read and written through
// the variable access the interpreter uses; the whole-array and element rules
// of "tilemode"; the three built-ins that create, attach, share and detach
// slices; the collector keeping attached slices alive; and the collision side
// following a changed slice.
#include "Files/Graphics/Sprite.h"
#include "Files/Host/Log.h"
#include "Files/Script/Script.h"
#include "Files/World/SpriteMask.h"
#include "tests/Graphics/ObjectLayer.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>

namespace nine_slice_script_test {
namespace {

// Captured log lines in arrival order, each with its trailing newline. The vector outlives the
// fixture objects, so SetUp empties it, and a test that compares it clears it again before each
// case.
std::vector<std::string> g_lines;
void KeepLine(const char* line) { g_lines.push_back(line); }

// Fixture for driving slices the way a script would: Read and Write go through variable access by
// name, Call goes through the built-in table, and Thrown turns a script error into a string that
// can be compared.
class NineSliceScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_lines.clear();
        LogCapture_Set(KeepLine);
        // Dead objects are freed on this thread, when the collector says so.
        g_GC.freeThreadRequested = false;
    }
    void TearDown() override
    {
        LogCapture_Set(nullptr);
        // Drops the built-ins registered during a test, so every test that uses Call must first
        // run Sprite_InitAssetFunctions itself.
        Function_ClearAll();
    }

    // Runs f and returns the script error's message, or "(no error)" when nothing was thrown. An
    // exception without a message gives "", so it cannot pass for success. Exceptions of other
    // types are not caught here and fail the test.
    static std::string Thrown(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const QVKVLException& e) {
            return e.Message() ? e.Message() : "";
        }
        return "(no error)";
    }
    // Reads a member by name. ARRAY_INDEX_NONE means no index was written, which is different from
    // index 0 or -1: those are real indices and can be refused. A returned array belongs to the
    // caller, who releases it with ValueFree.
    static RValue Read(CScriptObject* o, const char* name, int index = ARRAY_INDEX_NONE)
    {
        RValue out = RValue_Undefined();
        VariableAccess_GetVariable(o, Variable_GetOrAddSlot(name), index, &out, false, false);
        return out;
    }
    // Stores a value and then releases it, so the caller must not free it again. A store that
    // throws skips the release, so this suits plain numbers; the whole-array cases store directly
    // and free afterwards.
    static void Write(CScriptObject* o, const char* name, RValue value, int index = ARRAY_INDEX_NONE)
    {
        VariableAccess_SetVariable(o, Variable_GetOrAddSlot(name), index, &value);
        ValueFree(&value);
    }
    // Builds a script array by setting elements 0, 1, 2 and so on in turn; an empty list sets
    // none. The caller owns the result.
    static RValue Array(const std::vector<double>& elements)
    {
        RValue a = RValue_Undefined();
        RValue_InitArray(&a);
        for (size_t i = 0; i < elements.size(); ++i) {
            RValue e = RValue_Number(elements[i]);
            RValue_ArraySet(&a, &e, nullptr, int(i));
        }
        return a;
    }
    static std::vector<int> Modes(const NineSlice* n) { return std::vector<int>(n->tilemode, n->tilemode + 5); }
    // Wraps an object pointer as a script value by filling the fields by hand; kind is what tells
    // readers to use obj.
    static RValue Object(CScriptObject* o)
    {
        RValue v;
        v.obj = o;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        return v;
    }
    // Calls a registered built-in as the interpreter does.
    static RValue Call(const char* name, std::vector<RValue> args)
    {
        int index = -1;
        EXPECT_TRUE(Function_FindIndex(name, &index)) << name;
        const BuiltinFunction* fn = Function_Get(index);
        RValue result = RValue_Undefined();
        // The handler runs with g_CurrentFunction naming it. The pointer is cleared on both ways
        // out, and an error is rethrown so that Thrown can still see it; otherwise a refused call
        // would leave a stale function set for the next one.
        g_CurrentFunction = fn;
        try {
            fn->handler(result, nullptr, nullptr, int(args.size()), args.data());
        } catch (...) {
            g_CurrentFunction = nullptr;
            throw;
        }
        g_CurrentFunction = nullptr;
        return result;
    }

    // As a member it is constructed before SetUp and destroyed after TearDown, so it is in place
    // for everything a test body creates.
    ObjectLayerUp objects;
};

TEST_F(NineSliceScriptTest, SlicesShareTheClassPrototypeAndStartEmpty)
{
    NineSlice* a = NineSlice_Create();
    NineSlice* b = NineSlice_Create();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->m_kind, OBJKIND_NINESLICE);
    EXPECT_STREQ(a->m_className, "NineSlice");
    ASSERT_NE(a->m_prototype, nullptr);
    EXPECT_STREQ(a->m_prototype->m_className, "NineSlicePrototype");
    EXPECT_EQ(a->m_prototype, b->m_prototype);
    // A new slice has no triangles built yet, so its cache starts out marked for rebuilding.
    EXPECT_TRUE(a->geometry.dirty);
    // The properties are the prototype's, not members of each slice.
    EXPECT_EQ(a->FindOwnSlot(Variable_GetOrAddSlot("left")), nullptr);
    for (const char* name : {"left", "top", "right", "bottom", "enabled"}) {
        const RValue v = Read(a, name);
        EXPECT_EQ(v.Kind(), VALUE_NUMBER) << name;
        EXPECT_EQ(v.real, 0.0) << name;
    }
    RValue modes = Read(a, "tilemode");
    ASSERT_EQ(modes.Kind(), VALUE_ARRAY);
    ASSERT_EQ(modes.arr->length, 5);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(RValue_ToReal(&modes.arr->elements[k]), 0.0);
    ValueFree(&modes);
}

TEST_F(NineSliceScriptTest, PropertiesConvertWhatIsWrittenAndRefuseWrongIndices)
{
    // One slice goes through all the rows, so their order matters: "enabled off" undoes the row
    // before it, and the checks after the loop see the sum of the accepted writes.
    NineSlice* n = NineSlice_Create();
    struct Case {
        const char* what;
        const char* name;
        int index;
        RValue value;
        double read;         // what the property (or element) reads afterwards
        bool dirties;        // whether the triangle cache must be rebuilt
        const char* error;   // null: accepted
    } cases[] = {
        {"left from a number", "left", ARRAY_INDEX_NONE, RValue_Number(7), 7, true, nullptr},
        {"top from a 64-bit integer", "top", ARRAY_INDEX_NONE, RValue_Int64(-3), -3, true, nullptr},
        {"right from a bool", "right", ARRAY_INDEX_NONE, RValue_Bool(true), 1, true, nullptr},
        {"bottom", "bottom", ARRAY_INDEX_NONE, RValue_Number(12), 12, true, nullptr},
        {"enabled reads as the number 1 and leaves the cache", "enabled", ARRAY_INDEX_NONE, RValue_Number(5), 1, false, nullptr},
        {"enabled off", "enabled", ARRAY_INDEX_NONE, RValue_Bool(false), 0, false, nullptr},
        {"an element of tilemode is stored unchecked", "tilemode", 1, RValue_Number(9), 9, true, nullptr},
        {"the last element of tilemode", "tilemode", 4, RValue_Number(2), 2, true, nullptr},
        {"left is no array", "left", 0, RValue_Number(1), 7, false, "trying to index a property which is not an array"},
        {"enabled is no array", "enabled", 2, RValue_Number(1), 0, false, "trying to index a property which is not an array"},
        {"tilemode has five elements", "tilemode", 5, RValue_Number(1), 0, false,
         "trying to access index 5 from an array with 5 elements"},
        {"a negative element index", "tilemode", -1, RValue_Number(1), 0, false,
         "trying to access index -1 from an array with 5 elements"},
    };
    for (Case& c : cases) {
        // Cleared before each write, so the flag afterwards tells about this row alone. Border and
        // tilemode writes must set it; switching enabled, or a refused write, must not.
        n->geometry.dirty = false;
        const std::string got = Thrown([&] { Write(n, c.name, c.value, c.index); });
        EXPECT_EQ(got, c.error ? c.error : "(no error)") << c.what;
        EXPECT_EQ(n->geometry.dirty, c.dirties) << c.what;
        if (c.error) {
            // Reading with the same index is refused the same way.
            EXPECT_EQ(Thrown([&] { Read(n, c.name, c.index); }), c.error) << c.what;
            continue;
        }
        const RValue v = Read(n, c.name, c.index);
        EXPECT_EQ(v.Kind(), VALUE_NUMBER) << c.what;
        EXPECT_EQ(v.real, c.read) << c.what;
    }
    // Refused rows left nothing behind: the indexed write of 1 to left failed, so left is still 7.
    // The tile modes began as five zeros and only elements 1 and 4 were accepted, giving 0, 9, 0,
    // 0, 2.
    EXPECT_EQ(n->left, 7);
    EXPECT_EQ(n->top, -3);
    EXPECT_EQ(n->right, 1);
    EXPECT_EQ(n->bottom, 12);
    EXPECT_FALSE(n->enabled);
    EXPECT_EQ(Modes(n), (std::vector<int>{0, 9, 0, 0, 2}));
}

TEST_F(NineSliceScriptTest, WholeTileModeArraysAreCheckedAndReadsAreFreshCopies)
{
    // Used as the format string by line() below, so line(9) yields the message with "(9)" in it.
    // The text is under 100 characters and fits the 160-byte buffer.
    const std::string logged = "Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n";
    auto line = [&](int mode) {
        char text[160];
        snprintf(text, sizeof text, logged.c_str(), mode);
        return std::string(text);
    };
    struct Case {
        const char* what;
        // A function rather than a value, so each array is made only when its row runs and is
        // freed in that same pass.
        std::function<RValue()> value;
        std::vector<int> modes;              // afterwards, from {4, 4, 4, 4, 4}
        std::vector<std::string> lines;
        const char* error;
    } cases[] = {
        {"an unknown mode becomes stretch, logged once", [] { return Array({1, 9, 0, 0, 0}); }, {1, 0, 0, 0, 0}, {line(9)}, nullptr},
        {"negatives are unknown too; a sixth element is ignored", [] { return Array({2, -1, 3, 4, 1, 7}); }, {2, 0, 3, 4, 1},
         {line(-1)}, nullptr},
        {"too short", [] { return Array({1, 2}); }, {4, 4, 4, 4, 4}, {},
         "Array passed to tilemode property is too small - should have 5 elements"},
        {"empty", [] { return Array({}); }, {4, 4, 4, 4, 4}, {},
         "Array passed to tilemode property is too small - should have 5 elements"},
        {"no array: nothing happens", [] { return RValue_Number(3); }, {4, 4, 4, 4, 4}, {}, nullptr},
        {"a length without element storage",
         [] {
             // Claims five elements while none are stored. The length check passes, so the store
             // has to notice the missing storage itself, and it reports a different error from
             // "too small".
             RValue a = Array({});
             a.arr->length = 5;
             return a;
         },
         {4, 4, 4, 4, 4}, {}, "Invalid array passed to tilemode property"},
    };
    for (Case& c : cases) {
        NineSlice* n = NineSlice_Create();
        // Every element starts as 4, so an untouched slice can be told from one whose unknown
        // modes fell back to 0. For example, writing 1, 9, 0, 0, 0 must leave 1, 0, 0, 0, 0, while
        // a refused array leaves five 4s.
        for (int& m : n->tilemode) m = NINESLICE_HIDDEN;
        g_lines.clear();
        RValue value = c.value();
        // Picks out the row with the false length before the store, by its positive length and
        // null elements. The truly empty array has length 0 and is not matched.
        ScriptArray* crafted = value.Kind() == VALUE_ARRAY && value.arr->length > 0 && !value.arr->elements ? value.arr : nullptr;
        const std::string got = Thrown([&] {
            VariableAccess_SetVariable(n, Variable_GetOrAddSlot("tilemode"), ARRAY_INDEX_NONE, &value);
        });
        if (crafted) crafted->length = 0;   // back to what its storage holds before it is freed
        ValueFree(&value);
        EXPECT_EQ(got, c.error ? c.error : "(no error)") << c.what;
        EXPECT_EQ(Modes(n), c.modes) << c.what;
        EXPECT_EQ(g_lines, c.lines) << c.what;
    }

    NineSlice* n = NineSlice_Create();
    n->tilemode[2] = NINESLICE_MIRROR;
    RValue first = Read(n, "tilemode"), second = Read(n, "tilemode");
    ASSERT_EQ(first.Kind(), VALUE_ARRAY);
    ASSERT_EQ(second.Kind(), VALUE_ARRAY);
    // Two reads give two arrays, so changing one element of the first copy must not reach the
    // slice: element 2 stays at mirror below.
    EXPECT_NE(first.arr, second.arr);
    EXPECT_EQ(RValue_ToReal(&first.arr->elements[2]), double(NINESLICE_MIRROR));
    RValue changed = RValue_Number(NINESLICE_HIDDEN);
    RValue_ArraySet(&first, &changed, nullptr, 2);
    EXPECT_EQ(n->tilemode[2], NINESLICE_MIRROR);
    ValueFree(&first);
    ValueFree(&second);
}

TEST_F(NineSliceScriptTest, BuiltinsCreateAttachShareAndDetach)
{
    // Registers the sprite built-ins by name; without this, Call finds no function to run.
    Sprite_InitAssetFunctions(SPRITE_RUN_SPEEDS);
    const int a = Sprite_CreateNew("s_a"), b = Sprite_CreateNew("s_b");
    CSprite* sa = Sprite_Get(a);
    CSprite* sb = Sprite_Get(b);

    // sprite_get_nineslice makes one for a sprite without, then answers it again.
    RValue got = Call("sprite_get_nineslice", {RValue_Number(a)});
    ASSERT_EQ(got.Kind(), VALUE_OBJECT);
    EXPECT_EQ(got.obj, sa->nineSlice);
    EXPECT_EQ(Call("sprite_get_nineslice", {RValue_Number(a)}).obj, got.obj);
    // Changes through it change the sprite.
    Write(got.obj, "left", RValue_Number(3));
    EXPECT_EQ(sa->nineSlice->left, 3);

    // sprite_nineslice_create: defaults, attached to nothing.
    RValue made = Call("sprite_nineslice_create", {});
    NineSlice* slice = NineSlice_FromValue(&made);
    ASSERT_NE(slice, nullptr);
    EXPECT_EQ(sb->nineSlice, nullptr);
    EXPECT_FALSE(slice->enabled);

    // sprite_set_nineslice attaches the very object, so two sprites share it,
    // and sprite_get_nineslice answers it back.
    RValue answer = Call("sprite_set_nineslice", {RValue_Number(b), Object(slice)});
    // The setter answers -1 whether it attached the slice or refused it, so success shows only in
    // the sprite's pointer and in the log.
    EXPECT_EQ(answer.real, -1.0);
    EXPECT_EQ(sb->nineSlice, slice);
    EXPECT_EQ(Call("sprite_get_nineslice", {RValue_Number(b)}).obj, slice);
    Call("sprite_set_nineslice", {RValue_Number(a), Object(slice)});
    EXPECT_EQ(sa->nineSlice, slice);

    // Anything but a nine-slice or -1 is reported and changes nothing.
    const std::string invalid = "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n";
    // A struct that is an object but no nine-slice, so being an object is not enough to be
    // accepted.
    CScriptObject* plain = Struct_New();
    for (RValue wrong : {RValue_Number(0), RValue_Undefined(), Object(plain), RValue_Number(-2)}) {
        // The expected log holds exactly one line per wrong value, so lines from the previous
        // value must go first. Among the values, -2 shows that only -1 detaches, not any negative
        // number.
        g_lines.clear();
        EXPECT_EQ(Call("sprite_set_nineslice", {RValue_Number(a), wrong}).real, -1.0);
        EXPECT_EQ(g_lines, std::vector<std::string>{invalid});
        EXPECT_EQ(sa->nineSlice, slice);
    }
    // -1 detaches one sprite; the other keeps the shared slice.
    Call("sprite_set_nineslice", {RValue_Number(a), RValue_Number(-1)});
    EXPECT_EQ(sa->nineSlice, nullptr);
    EXPECT_EQ(sb->nineSlice, slice);

    // Unlike a wrong second argument, which is only logged, a wrong argument count or sprite index
    // raises an error. The "max is 2" in the messages is the number of sprites made above, so the
    // highest valid index is 1.
    struct Refusal {
        const char* name;
        std::vector<RValue> args;
        const char* error;
    } refusals[] = {
        {"sprite_get_nineslice", {RValue_Number(a), RValue_Number(0)},
         "Invalid number of arguments to sprite_get_nineslice() - should be 1 argument"},
        {"sprite_set_nineslice", {RValue_Number(a)},
         "Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments"},
        {"sprite_get_nineslice", {RValue_Number(77)},
         "sprite_get_nineslice argument 1 invalid reference to (sprite) - requested 77 max is 2"},
        {"sprite_set_nineslice", {RValue_Number(-1), Object(slice)},
         "sprite_set_nineslice argument 1 invalid reference to (sprite) - requested -1 max is 2"},
    };
    for (Refusal& r : refusals) EXPECT_EQ(Thrown([&] { Call(r.name, r.args); }), r.error) << r.name;
}

TEST_F(NineSliceScriptTest, AttachedSlicesLiveAsLongAsASpriteHoldsThem)
{
    // The start-up path registers the sprite table's root scanner; the
    // collector runs (a headless start leaves it off).
    Sprite_RegisterChunkReader();
    g_GC.enabled = true;
    CSprite* s = Sprite_Get(Sprite_CreateNew("s_held"));
    NineSlice* slice = NineSlice_Create();
    s->SetNineSlice(slice);
    // The weak reference watches the slice without keeping it alive. It is itself a collected
    // object, so it is added to the roots to remain readable after each collection.
    WeakRef* watch = WeakRef_Create(slice);
    GCRoots_Add(watch);
    // Young and then old collections: nothing but the sprite holds it.
    for (int generation : {0, 0, 1, 2, 4}) {
        GC_Collect(generation);
        ASSERT_EQ(watch->m_target, slice) << "collection of generation " << generation;
    }
    s->SetNineSlice(nullptr);
    GC_Collect(4);
    // The local pointer slice is still in scope but does not count as a holder. From here on it
    // must not be dereferenced.
    EXPECT_EQ(watch->m_target, nullptr);

    // When the object layer ends first, the sprites let go of their slices.
    s->SetNineSlice(NineSlice_Create());
    // Runs the shutdown inside the test, while the sprite still exists, so that its cleared
    // pointer can be checked.
    Object_ShutdownAll();
    EXPECT_EQ(s->nineSlice, nullptr);
}

TEST_F(NineSliceScriptTest, TheCollisionSideFollowsAChangedSlice)
{
    Sprite_InitAssetFunctions(SPRITE_RUN_SPEEDS);
    const int i = Sprite_CreateNew("s_box");
    CSprite* s = Sprite_Get(i);
    s->width = s->height = 16;
    s->numFrames = 1;
    // Creates the collision entry for the sprite; its size and frame count are set first so that
    // the entry describes a 16 x 16 box with one frame.
    s->PublishMask();
    ASSERT_NE(SpriteMask_Get(i), nullptr);
    EXPECT_FALSE(SpriteMask_Get(i)->nineSlice);
    RValue slice = Call("sprite_get_nineslice", {RValue_Number(i)});
    // Attached but off: the stretch does not apply yet.
    EXPECT_FALSE(SpriteMask_Get(i)->nineSlice);
    Write(slice.obj, "enabled", RValue_Number(1));
    Write(slice.obj, "left", RValue_Number(4));
    Write(slice.obj, "bottom", RValue_Number(2));
    // No PublishMask call comes between the property writes and this lookup, so the writes
    // themselves must have brought the collision entry up to date: enabled turns the stretch on,
    // and borders 4 and 2 arrive with it.
    const SpriteMask* m = SpriteMask_Get(i);
    EXPECT_TRUE(m->nineSlice);
    EXPECT_EQ(m->sliceLeft, 4);
    EXPECT_EQ(m->sliceBottom, 2);
    Call("sprite_set_nineslice", {RValue_Number(i), RValue_Number(-1)});
    // Detaching must also reach the collision entry, although the slice itself is still enabled.
    EXPECT_FALSE(SpriteMask_Get(i)->nineSlice);
}

} // namespace
} // namespace nine_slice_script_test
