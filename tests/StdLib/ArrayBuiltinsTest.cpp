// Array built-ins through the built-in table: tables per built-in with
// negative and out-of-range offsets, the error and warning texts,
// copy-on-write and reference counts through every mutating built-in, deep
// equality of self-containing arrays, sorting and seeded shuffles.
#include "BuiltinFixture.h"

#include "Files/StdLib/Random.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Runs array built-ins by name through the fixture's Call, CallV, Error and Warning helpers and
// compares results, message texts and changed arrays with literal expectations. In-place changes
// are read back through an RValue the test keeps, because the argument passed in points at the
// same array. Several tests are tables of rows replayed on fresh arrays. The owner token in
// g_Arrays and the random generator are global state, so a test that sets the token puts it back
// to 0, and one that needs repeatable numbers seeds first. The last test skips the built-in table
// and checks ArrayRange_Resolve directly.
class ArrayBuiltins : public BuiltinTest {
protected:
    // Runs name on a fresh array of numbers (argument 0) and gives the array
    // afterwards, as numbers.
    std::vector<double> After(const char* name, std::vector<double> start, std::vector<RValue> rest)
    {
        // The copy of a placed in args points at the same array, so the change can be read through
        // a after the call. A built-in that worked on a private copy would leave the start values
        // here.
        RValue a = A(start);
        std::vector<RValue> args{a};
        args.insert(args.end(), rest.begin(), rest.end());
        CallV(name, args);
        return Numbers(a);
    }
    using V = std::vector<double>;
};

// Length queries never raise an error here: a number, a string, a row that is not an array, an
// index outside the outer array or a surplus argument is answered with 0.
TEST_F(ArrayBuiltins, Lengths)
{
    RValue nested = A({A({N(1), N(2), N(3)}), N(4)});
    EXPECT_EQ(Real(Call("array_length", {N(5)})), 0);
    EXPECT_EQ(Real(Call("array_length", {A({N(1), N(2), N(3)})})), 3);
    EXPECT_EQ(Real(Call("array_length_1d", {A({N(1)})})), 1);
    EXPECT_EQ(Real(Call("array_length", {A({})})), 0);
    EXPECT_EQ(Real(Call("array_length_2d", {nested, N(0)})), 3);
    EXPECT_EQ(Real(Call("array_length_2d", {nested, N(1)})), 0);    // element is not an array
    EXPECT_EQ(Real(Call("array_length_2d", {nested, N(-1)})), 0);
    EXPECT_EQ(Real(Call("array_length_2d", {nested, N(2)})), 0);
    EXPECT_EQ(Real(Call("array_length_2d", {S("x"), N(0)})), 0);
    // The height counts the outer elements whatever they hold, so the number 4 counts as a row
    // although its own 2d length is 0.
    EXPECT_EQ(Real(Call("array_height_2d", {nested})), 2);
    EXPECT_EQ(Real(Call("array_height_2d", {nested, N(1)})), 0);    // exactly one argument
    EXPECT_EQ(Real(Call("array_height_2d", {N(3)})), 0);
}

// One array is carried through the whole test, so each expectation depends on the writes before
// it. The write at index 5 makes the length 6, which is the range quoted by the later messages.
TEST_F(ArrayBuiltins, GetAndSet)
{
    RValue a = A({N(10), N(11), N(12)});
    EXPECT_EQ(Real(Call("array_get", {a, N(1)})), 11);
    EXPECT_EQ(Real(Call("@@array_get@@", {a, N(2)})), 12);
    // The sign bit is cleared: -1 becomes 2147483647.
    EXPECT_EQ(Error("array_get", {a, N(-1)}), "array_get :: Index [2147483647] out of range [3]");
    EXPECT_EQ(Error("array_get", {a, N(3)}), "array_get :: Index [3] out of range [3]");
    // The number ending the text is the kind of the refused argument, in decimal and then in hex:
    // 0 for a number, 1 for a string.
    EXPECT_EQ(Error("array_get", {N(5), N(0)}), "array_get :: argument 0 is not an array 0(00000000)");
    EXPECT_EQ(Error("array_get", {S("s"), N(0)}), "array_get :: argument 0 is not an array 1(00000001)");

    Call("array_set", {a, N(1), N(99)});
    EXPECT_EQ(Numbers(a), (V{10, 99, 12}));
    Call("array_set", {a, N(5), N(7)});   // grows; the gap reads 0
    EXPECT_EQ(Numbers(a), (V{10, 99, 12, 0, 0, 7}));
    EXPECT_EQ(Error("array_set", {a, N(-1), N(1)}), "array_set :: variable Index [-1] out of range [6]");
    EXPECT_EQ(Error("array_set", {a, N(1)}), "array_set :: takes 3 arguments");
    EXPECT_EQ(Error("array_set", {N(1), N(1), N(1)}), "array_set :: argument 0 is not an array");
    EXPECT_EQ(Error("array_set_pre", {N(1), N(1), N(1)}), "array_set_pre :: argument 0 is not an array");
    EXPECT_EQ(Error("array_set_pre", {a, N(-2), N(1)}), "array_set_pre :: variable Index [-2] out of range [6]");
    // The pre form returns the value just written, 5. The post form then writes 6 and returns the
    // 5 it replaced.
    EXPECT_EQ(Real(Call("array_set_pre", {a, N(0), N(5)})), 5);
    EXPECT_EQ(Real(Call("array_set_post", {a, N(0), N(6)})), 5);
    EXPECT_EQ(Numbers(a)[0], 6);
    // Here the index is reported with its sign bit cleared, as in array_get: -3 becomes
    // 2147483645. array_set and array_set_pre print the negative index as given, so the texts
    // cannot be shared.
    EXPECT_EQ(Error("array_set_post", {a, N(-3), N(1)}), "array_set_post :: variable Index [2147483645] out of range [6]");
    // The last index a length can hold cannot be written: refused, never wrapped.
    std::string e = Error("array_set", {a, N(2147483647), N(1)});
    // rfind with position 0 matches only at the beginning, so just the start of the message is
    // fixed. Index 2147483647 would need a length of 2147483648, one more than an int32 holds, and
    // the array must keep its 6 elements.
    EXPECT_EQ(e.rfind("Memory allocation failed", 0), 0u) << e;
    EXPECT_EQ(Real(Call("array_length", {a})), 6);
}

TEST_F(ArrayBuiltins, ReferenceArgumentsAreFollowedOnlyWhenMarked)
{
    // The reference is built by hand: a pointer kind, the address of the variable's RValue, and
    // the marker from g_Arrays in flags. Both the read and the write through it must land in the
    // variable's own array.
    RValue variable = A({N(1), N(2)});
    RValue ref;
    ref.ptr = &variable;
    ref.flags = g_Arrays.elementRefMarker;
    ref.kind = VALUE_PTR;
    EXPECT_EQ(Real(Call("@@array_get@@", {ref, N(1)})), 2);
    Call("array_set", {ref, N(0), N(8)});
    EXPECT_EQ(Numbers(variable), (V{8, 2}));
    // In reference mode the result points at the element.
    RValue p = Call("@@array_get@@", {variable, N(1), B(true)});
    ASSERT_EQ(p.Kind(), VALUE_PTR);
    // The pointer leads into the array's element storage, so it is compared at once, before
    // anything can change the array's size.
    EXPECT_EQ(p.ptr, &variable.arr->elements[1]);
    // A pointer that is not a variable reference (ptr(), native code) is not
    // followed: the call behaves as if argument 0 were not an array.
    RValue stray;
    // Address and kind are the same as in ref above and only flags differs, which shows that the
    // marker alone decides whether the pointer is followed. The 3 in the message is the kind of a
    // pointer value.
    stray.ptr = &variable;
    stray.flags = 0;
    stray.kind = VALUE_PTR;
    EXPECT_EQ(Error("@@array_get@@", {stray, N(0)}), "array_get :: argument 0 is not an array 3(00000003)");
    EXPECT_EQ(Error("array_set", {stray, N(0), N(1)}), "array_set :: argument 0 is not an array");
}

TEST_F(ArrayBuiltins, TwoDimensionalForms)
{
    // The third entry is a plain number on purpose: it gives the reads a row that exists but is
    // not an array, and later a number for array_set_2D to replace.
    RValue grid = A({A({N(1), N(2)}), A({N(3), N(4)}), N(5)});
    EXPECT_EQ(Real(Call("@@array_get_2D@@", {grid, N(1), N(0)})), 3);
    EXPECT_EQ(Error("@@array_get_2D@@", {grid, N(1)}), "array_get_2D :: takes 3 arguments");
    EXPECT_EQ(Error("@@array_get_2D@@", {N(1), N(1), N(1)}), "array_get_2D :: argument 0 is not an array");
    EXPECT_EQ(Error("@@array_get_2D@@", {grid, N(2), N(0)}), "array_get_2D :: first referenced entry is not an array");
    // The range in the message belongs to the dimension that failed: [2] is the length of row 0,
    // while [3] in the next check is the number of rows. Range texts spell the name with a small d
    // and the argument texts of the getter with a capital D, and the whole text is compared.
    EXPECT_EQ(Error("@@array_get_2D@@", {grid, N(0), N(2)}), "array_get_2d :: variable Index [2] out of range [2]");
    EXPECT_EQ(Error("@@array_get_2D@@", {grid, N(-1), N(0)}), "array_get_2d :: variable Index [-1] out of range [3]");

    Call("array_set_2D", {grid, N(0), N(1), N(20)});
    EXPECT_EQ(Real(Call("@@array_get_2D@@", {grid, N(0), N(1)})), 20);
    Call("array_set_2D", {grid, N(4), N(2), N(9)});   // a missing row becomes a new array
    // Writing to row 4 of a grid with 3 rows lengthens the outer array to 5, and the new row must
    // itself reach index 2.
    EXPECT_EQ(Real(Call("array_length", {grid})), 5);
    EXPECT_EQ(Real(Call("@@array_get_2D@@", {grid, N(4), N(2)})), 9);
    Call("array_set_2D", {grid, N(2), N(0), N(1)});   // a number element becomes a row
    // The former 5 is dropped rather than kept as the first element: the new row holds only the
    // value written at index 0.
    EXPECT_EQ(Real(Call("array_length_2d", {grid, N(2)})), 1);
    // As in the one-dimensional forms, pre returns the new 7, and post returns the 7 it replaces
    // while storing 8.
    EXPECT_EQ(Real(Call("array_set_2D_pre", {grid, N(0), N(0), N(7)})), 7);
    EXPECT_EQ(Real(Call("array_set_2D_post", {grid, N(0), N(0), N(8)})), 7);
    EXPECT_EQ(Real(Call("@@array_get_2D@@", {grid, N(0), N(0)})), 8);
    EXPECT_EQ(Error("array_set_2D", {grid, N(0), N(0)}), "array_set_2d :: takes 4 arguments");
    EXPECT_EQ(Error("array_set_2D_pre", {N(0), N(0), N(0), N(0)}), "array_set_2d_pre :: argument 0 is not an array");
    EXPECT_EQ(Error("array_set_2D_post", {grid, N(0), N(-1), N(0)}),
              "array_set_2d_post :: variable Index [-1] out of range [2]");
    EXPECT_EQ(Error("array_set_2D", {grid, N(-1), N(0), N(0)}), "array_set_2d :: variable Index [-1] out of range [5]");

    // The token is a global that array_create stamps into new arrays as their owner, so it must go
    // back to 0 or arrays made by later tests would carry 4242.
    Call("@@array_set_owner@@", {N(4242)});
    EXPECT_EQ(g_Arrays.ownerToken, 4242);
    g_Arrays.ownerToken = 0;
}

TEST_F(ArrayBuiltins, CreateAndResize)
{
    // Without a fill value the elements are the number 0. A size of 0, a negative size or no size
    // at all gives an empty array instead of an error.
    EXPECT_EQ(Numbers(Call("array_create", {N(3)})), (V{0, 0, 0}));
    EXPECT_EQ(Numbers(Call("array_create", {N(0), N(5)})), V{});
    EXPECT_EQ(Numbers(Call("array_create", {N(-2)})), V{});
    EXPECT_EQ(Numbers(Call("array_create", {})), V{});
    EXPECT_EQ(Numbers(Call("array_create", {N(2), N(7.5)})), (V{7.5, 7.5}));
    g_Arrays.ownerToken = 31;
    RValue s = S("shared");
    RValue made = Call("array_create", {N(2), s});
    EXPECT_EQ(made.arr->owner, 31);
    g_Arrays.ownerToken = 0;
    // Counted values are shared, not cloned.
    EXPECT_EQ(made.arr->elements[0].str, s.str);
    EXPECT_EQ(made.arr->elements[1].str, s.str);
    // The fixture holds the string once and each of the two elements once. A count of 1 would mean
    // the elements were stored uncounted, and more than 3 that the call kept a reference.
    EXPECT_EQ(s.str->refCount, 3);

    EXPECT_EQ(After("array_resize", {1, 2, 3}, {N(5)}), (V{1, 2, 3, 0, 0}));
    EXPECT_EQ(After("array_resize", {1, 2, 3}, {N(1)}), (V{1}));
    // A negative size is taken as 0 and empties the array.
    EXPECT_EQ(After("array_resize", {1, 2, 3}, {N(-3)}), V{});
    RValue r = A({N(1), N(2), N(3)});
    Call("array_resize", {r, N(1)});
    Call("array_resize", {r, N(3)});   // regrown within the capacity: zeros, not the old values
    EXPECT_EQ(Numbers(r), (V{1, 0, 0}));

    // An empty array is a valid argument with no element to give, so the result is undefined. Only
    // a value that is not an array raises an error.
    EXPECT_EQ(Call("array_first", {A({})}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Call("array_last", {A({})}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Real(Call("array_first", {A({N(4), N(5)})})), 4);
    EXPECT_EQ(Real(Call("array_last", {A({N(4), N(5)})})), 5);
    EXPECT_EQ(Error("array_first", {N(1)}), "array_first :: argument 0 is not an array");
    EXPECT_EQ(Error("array_last", {S("x")}), "array_last :: argument 0 is not an array");
}

TEST_F(ArrayBuiltins, Copy)
{
    RValue d = A({});
    // The negative source index counts from the end and the negative length walks backwards:
    // reading starts at index 2 and takes 3, then 2.
    Call("array_copy", {d, N(0), A({N(1), N(2), N(3)}), N(-1), N(-2)});
    EXPECT_EQ(Numbers(d), (V{3, 2}));
    RValue self = A({N(1), N(2), N(3)});
    // Source and destination overlap. Copying upwards one element at a time would read values
    // already overwritten and give 1, 1, 1, 1, so the source values have to survive until they are
    // written.
    Call("array_copy", {self, N(1), self, N(0), N(3)});
    EXPECT_EQ(Numbers(self), (V{1, 1, 2, 3}));
    // In the second row index -1 of a length-3 destination is 2, so 7 replaces the last zero and 8
    // extends the array to 4. A destination index past the end fills the gap with 0, and a length
    // beyond the source is cut: from index 1 with length 5 only 8 and 9 are left.
    struct Row {
        V dest;
        double destIndex;
        V src;
        double srcIndex, length;
        V expected;
    } rows[] = {
        {{0, 0, 0}, 1, {7, 8, 9}, 0, 2, {0, 7, 8}},
        {{0, 0, 0}, -1, {7, 8, 9}, 0, 2, {0, 0, 7, 8}},     // negative destination counts from the end
        {{0, 0}, -9, {7, 8, 9}, 1, 5, {8, 9}},              // ... and stops at 0
        {{}, 2, {7, 8}, 0, 2, {0, 0, 7, 8}},
        {{}, 0, {7, 8, 9}, 5, 1, {9}},                      // source offset past the end is clamped
        {{}, 0, {7, 8, 9}, -7, 2, {7, 8}},                  // ... and before the start
        {{5}, 0, {7, 8, 9}, 0, 0, {5}},
        {{5}, 0, {}, 0, 3, {5}},
    };
    for (const Row& r : rows) {
        RValue dest = A(r.dest);
        Call("array_copy", {dest, N(r.destIndex), A(r.src), N(r.srcIndex), N(r.length)});
        EXPECT_EQ(Numbers(dest), r.expected) << r.destIndex << " " << r.srcIndex << " " << r.length;
    }
    EXPECT_EQ(Error("array_copy", {d, N(0), d, N(0)}), "array_copy :: takes 5 arguments");
    EXPECT_EQ(Error("array_copy", {d, N(0), N(5), N(0), N(1)}), "array_copy :: argument 2 is not an array");
    EXPECT_EQ(Error("array_copy", {N(0), N(0), d, N(0), N(1)}), "array_copy :: argument 0 is not an array");
}

TEST_F(ArrayBuiltins, Equality)
{
    EXPECT_TRUE(Real(Call("array_equals", {A({N(1), A({N(2), N(3)})}), A({N(1), A({N(2), N(3)})})})));
    EXPECT_FALSE(Real(Call("array_equals", {A({N(1), N(2)}), A({N(1), N(2), N(3)})})));
    // Numbers are compared with a tolerance: a difference of 0.000001 still counts as equal, while
    // 0.1 and 0.2 do not.
    EXPECT_TRUE(Real(Call("array_equals", {A({N(0.1)}), A({N(0.100001)})})));
    EXPECT_FALSE(Real(Call("array_equals", {A({N(0.1)}), A({N(0.2)})})));
    EXPECT_TRUE(Real(Call("array_equals", {A({S("a")}), A({S("a")})})));
    EXPECT_FALSE(Real(Call("array_equals", {A({A({N(1)})}), A({A({N(2)})})})));
    // The checks above read the result through Real, which does not show its type, so the kind is
    // checked once on its own.
    EXPECT_EQ(Call("array_equals", {A({}), A({})}).Kind(), VALUE_BOOL);
    EXPECT_EQ(Error("array_equals", {A({})}), "array_equals :: takes 2 arguments");
    EXPECT_EQ(Error("array_equals", {A({}), N(1)}), "array_equals :: argument 1 is not an array");

    // Arrays that contain themselves: the comparison ends.
    RValue x = A({N(1)});
    RValue y = A({N(1)});
    RValue z = A({N(2)});
    // Each push stores the array as an element of itself, a cycle its reference count cannot get
    // out of alone, hence the truncation at the end of the test.
    Array_Push(x.arr, &x);   // x = [1, x]
    Array_Push(y.arr, &y);   // y = [1, y]
    Array_Push(z.arr, &z);   // z = [2, z]
    EXPECT_TRUE(Real(Call("array_equals", {x, x})));
    // Comparing x with y meets the same pair again at index 1, so a plain element walk would never
    // finish. z also contains itself, and its different first element must still be found.
    EXPECT_TRUE(Real(Call("array_equals", {x, y})));
    EXPECT_FALSE(Real(Call("array_equals", {x, z})));
    // Through another array, and a deep chain that would exhaust a recursive walk.
    RValue p = A({N(1)}), q = A({N(1)});
    RValue pw = A({p}), qw = A({q});
    Array_Push(p.arr, &pw);
    Array_Push(q.arr, &qw);
    EXPECT_TRUE(Real(Call("array_equals", {p, q})));
    RValue deepA = A({N(0)}), deepB = A({N(0)});
    // Each pass wraps the previous value in a new one-element array. Both chains end up 20001
    // arrays deep and share no array, so equality can only be decided at the innermost 0.
    for (int i = 0; i < 20000; ++i) {
        RValue na = A({deepA}), nb = A({deepB});
        deepA = na;
        deepB = nb;
    }
    EXPECT_TRUE(Real(Call("array_equals", {deepA, deepB})));
    // Break the cycles so the arrays' counts can fall back.
    for (RValue* v : {&x, &y, &z, &p, &q}) ArrayBuiltins_SetLength(v->arr, 1);
}

TEST_F(ArrayBuiltins, PushPopShiftInsertDelete)
{
    RValue a = A({N(1), N(2), N(3)});
    Call("array_push", {a, N(4), N(5)});
    EXPECT_EQ(Numbers(a), (V{1, 2, 3, 4, 5}));
    // Besides appending, array_push leaves the grow flag set on the array.
    EXPECT_TRUE(a.arr->flags & ARRAY_FLAG_GROW);
    // A push without values is accepted and changes nothing.
    Call("array_push", {a});
    EXPECT_EQ(Numbers(a).size(), 5u);
    EXPECT_EQ(Real(Call("array_pop", {a})), 5);
    EXPECT_EQ(Real(Call("array_shift", {a})), 1);
    EXPECT_EQ(Numbers(a), (V{2, 3, 4}));
    RValue empty = A({});
    EXPECT_EQ(Call("array_pop", {empty}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Call("array_shift", {empty}).Kind(), VALUE_UNDEFINED);

    // The numbers in args follow the array in the call. Inserting at -1 into three elements means
    // index 2, so 9 goes before the last one; -5 stops at 0, and index 4 in an array of two pads
    // two zeros. Deleting with (2, -2) removes indexes 2 and 1, leaving 1 and 4, and (2, -100)
    // stops at the first element.
    struct Row {
        const char* name;
        V start;
        std::vector<double> args;
        V expected;
    } rows[] = {
        {"array_insert", {1, 2, 3}, {-1, 9}, {1, 2, 9, 3}},
        {"array_insert", {1, 2}, {-5, 9}, {9, 1, 2}},
        {"array_insert", {1, 2}, {0, 9}, {9, 1, 2}},
        {"array_insert", {1, 2}, {2, 9}, {1, 2, 9}},
        {"array_insert", {1, 2}, {4, 9}, {1, 2, 0, 0, 9}},
        {"array_insert", {1, 2}, {1, 7, 8}, {1, 7, 8, 2}},
        {"array_insert", {}, {0, 1, 2, 3}, {1, 2, 3}},
        {"array_delete", {1, 2, 3, 4}, {2, -2}, {1, 4}},
        {"array_delete", {1, 2, 3, 4}, {1, 2}, {1, 4}},
        {"array_delete", {1, 2, 3, 4}, {-1, 1}, {1, 2, 3}},
        {"array_delete", {1, 2, 3, 4}, {-4, 1}, {2, 3, 4}},
        {"array_delete", {1, 2, 3, 4}, {1, 100}, {1}},
        {"array_delete", {1, 2, 3, 4}, {2, -100}, {4}},
        {"array_delete", {1, 2, 3, 4}, {0, 0}, {1, 2, 3, 4}},
        {"array_delete", {1, 2, 3, 4}, {0.9, 1.9}, {2, 3, 4}},   // reals truncate
    };
    for (const Row& r : rows) {
        std::vector<RValue> args;
        for (double d : r.args) args.push_back(N(d));
        EXPECT_EQ(After(r.name, r.start, args), r.expected) << r.name << " " << r.args[0];
    }
    EXPECT_EQ(Error("array_insert", {A({}), N(0)}), "array_insert :: takes at least 3 arguments.");
    EXPECT_EQ(Error("array_delete", {A({}), N(0)}), "array_delete :: takes 3 arguments.");
    // Where array_insert clamps or pads, array_delete only warns about an index outside the array.
    // For three elements the accepted indexes are -3 to 2, so 3 and -4 are the nearest refused
    // ones. The warning text ends in a line break, the error texts do not.
    EXPECT_EQ(Warning("array_delete", {A({}), N(0), N(1)}), "array_delete :: index is not within the array bounds.\n");
    EXPECT_EQ(Warning("array_delete", {A({1, 2, 3}), N(3), N(1)}), "array_delete :: index is not within the array bounds.\n");
    EXPECT_EQ(Warning("array_delete", {A({1, 2, 3}), N(-4), N(1)}),
              "array_delete :: index is not within the array bounds.\n");
    EXPECT_EQ(After("array_delete", {1, 2, 3}, {N(NAN), N(1)}), (V{2, 3}));   // NaN offset counts as 0
    // A NaN length counts as 0, so nothing is removed.
    EXPECT_EQ(After("array_delete", {1, 2, 3}, {N(0), N(NAN)}), (V{1, 2, 3}));
    EXPECT_EQ(Error("array_push", {N(1), N(2)}), "array_push :: argument 0 is not an array");
}

// Every built-in that changes its array changes it in place: whoever shares
// the array sees the change, no copy is made for the call, and the reference
// counts of the array and of the strings in it stay exact.
TEST_F(ArrayBuiltins, MutatingBuiltinsWriteThroughSharedArrays)
{
    // rest holds the arguments after the array, and expected the texts of the strings left when
    // the call starts from "a", "b", "c".
    struct Row {
        const char* name;
        std::vector<RValue> rest;
        std::vector<std::string> expected;
    };
    // Several rows use this one string and the source array of the array_copy row contains it, so
    // its count is measured before each call and not compared with a fixed number.
    RValue x = S("x");
    std::vector<Row> rows = {
        {"array_push", {x}, {"a", "b", "c", "x"}},
        {"array_pop", {}, {"a", "b"}},
        {"array_shift", {}, {"b", "c"}},
        {"array_insert", {N(1), x}, {"a", "x", "b", "c"}},
        {"array_delete", {N(0), N(2)}, {"c"}},
        {"array_resize", {N(1)}, {"a"}},
        {"array_set", {N(0), x}, {"x", "b", "c"}},
        {"array_set_pre", {N(2), x}, {"a", "b", "x"}},
        {"array_set_post", {N(1), x}, {"a", "x", "c"}},
        {"array_sort", {B(false)}, {"c", "b", "a"}},
        {"array_copy", {N(0), A({x}), N(0), N(1)}, {"x", "b", "c"}},
        {"array_reverse_ext", {}, {"c", "b", "a"}},
        {"array_unique_ext", {}, {"a", "b", "c"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RValue sa = S("a"), sb = S("b"), sc = S("c");
        RValue mine = A({sa, sb, sc});
        mine.arr->owner = 77;   // made by another script ...
        g_Arrays.ownerToken = 99;   // ... than the one running
        RValue theirs;
        // ValueInitCopy takes a counted reference, which makes mine and theirs two real holders of
        // one array. The call goes through theirs and the result is read through mine.
        ValueInitCopy(&theirs, &mine);
        ASSERT_EQ(mine.arr->refCount, 2);
        const int xBefore = x.str->refCount;
        // Copying an RValue into args adds nothing to the count: args is still alive when the
        // array's count is checked to be 2.
        std::vector<RValue> args{theirs};
        args.insert(args.end(), r.rest.begin(), r.rest.end());
        CallV(r.name, args);
        // The two pointers would differ if the call had cloned the array, either because its owner
        // 77 is not the running token 99 or because two holders share it.
        EXPECT_EQ(theirs.arr, mine.arr);
        EXPECT_EQ(mine.arr->refCount, 2);
        std::vector<std::string> got;
        for (int i = 0; i < mine.arr->length; ++i) got.push_back(Text(mine.arr->elements[i]));
        EXPECT_EQ(got, r.expected);
        // Each string is held by the fixture, plus once per element (and
        // per result that holds it).
        int xHeld = (int)std::count(got.begin(), got.end(), "x");
        // array_set_pre returns the x it has just stored, one more counted hold. array_set_post
        // returns the "b" it replaced, so it needs no such correction.
        if (std::string(r.name) == "array_set_pre") ++xHeld;   // the result
        EXPECT_EQ(x.str->refCount, xBefore + xHeld);
        // Gives back the reference taken by ValueInitCopy. The token is reset in the same pass so
        // that the next row builds its array under token 0.
        ValueFree(&theirs);
        g_Arrays.ownerToken = 0;
    }
}

TEST_F(ArrayBuiltins, ImmutableArraysRefuseChanges)
{
    // The same two extra arguments go to each built-in, even to those like array_pop that need
    // none, because the refusal must come before they matter.
    const char* writers[] = {"array_push", "array_pop", "array_shift", "array_insert", "array_delete", "array_resize",
                             "array_sort", "array_shuffle_ext", "array_reverse_ext", "array_unique_ext"};
    for (const char* name : writers) {
        RValue a = A({N(3), N(1), N(2)});
        a.arr->flags |= ARRAY_FLAG_IMMUTABLE;
        EXPECT_EQ(Error(name, {a, B(true), N(1)}), std::string(name) + " :: argument 0 cannot be an immutable array");
        // The start order 3, 1, 2 is neither ascending nor descending, so a sort that ran before
        // the refusal would show.
        EXPECT_EQ(Numbers(a), (V{3, 1, 2}));
    }
}

TEST_F(ArrayBuiltins, SortByFlag)
{
    EXPECT_EQ(After("array_sort", {3, 1, 2}, {B(true)}), (V{1, 2, 3}));
    EXPECT_EQ(After("array_sort", {3, 1, 2}, {B(false)}), (V{3, 2, 1}));
    EXPECT_EQ(After("array_sort", {}, {B(true)}), V{});
    // Strings are ordered by their bytes and not alphabetically: "Z" is 0x5A and comes before "a",
    // 0x61. The last word starts with byte 0xCE, which sorts last only if bytes are compared as
    // unsigned.
    RValue words = A({S("pear"), S("apple"), S("\xCE\xB1"), S("Zed")});
    Call("array_sort", {words, B(true)});
    std::vector<std::string> got;
    for (int i = 0; i < 4; ++i) got.push_back(Text(words.arr->elements[i]));
    EXPECT_EQ(got, (std::vector<std::string>{"Zed", "apple", "pear", "\xCE\xB1"}));
    // Many numbers, with duplicates, against std::sort.
    Random_SetSeed(5);
    V many;
    // Taking 5000 draws modulo 1000 forces many duplicates, and the fixed seed makes a failing
    // list repeatable.
    for (int i = 0; i < 5000; ++i) many.push_back((double)(Random_Next() % 1000));
    V sorted = many;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(After("array_sort", many, {B(true)}), sorted);
    std::reverse(sorted.begin(), sorted.end());
    // After takes its start list by value, so many is still unsorted here and the descending sort
    // does its own work.
    EXPECT_EQ(After("array_sort", many, {B(false)}), sorted);
    // A string is neither an order flag nor something that can be called as a comparison, so it is
    // refused.
    std::string e = Error("array_sort", {A({N(1), N(2)}), S("nope")});
    EXPECT_EQ(e, "array_sort :: argument 1 is neither a method or a function");
}

TEST_F(ArrayBuiltins, ShuffleIsSeededAndStaysInRange)
{
    V base{1, 2, 3, 4, 5, 6, 7, 8};
    Random_SetSeed(1234);
    V first = Numbers(Call("array_shuffle", {A(base)}));
    Random_SetSeed(1234);
    V second = Numbers(Call("array_shuffle", {A(base)}));
    EXPECT_EQ(first, second);
    // Sorting the shuffled values back to base shows that none was lost or doubled. The order
    // itself is compared only between the two runs with the same seed.
    V check = first;
    std::sort(check.begin(), check.end());
    EXPECT_EQ(check, base);
    // 16 generator outputs per element.
    Random_SetSeed(99);
    Call("array_shuffle", {A(base)});
    // The next output marks how far the shuffle moved the generator. Drawing 16 * 8 = 128 numbers
    // by hand from the same seed must lead to the same output; a shuffle that drew another amount
    // would shift the random values that follow it in a seeded run.
    uint32_t afterShuffle = Random_Next();
    Random_SetSeed(99);
    for (int i = 0; i < 16 * 8; ++i) Random_Next();
    EXPECT_EQ(Random_Next(), afterShuffle);

    // A backward range: a shuffled copy of [3, 4]; the source is unchanged.
    RValue src = A({N(1), N(2), N(3), N(4)});
    // Offset 3 with length -2 covers indexes 3 and 2. The order of the two is random, so they are
    // sorted before the comparison.
    V part = Numbers(Call("array_shuffle", {src, N(3), N(-2)}));
    std::sort(part.begin(), part.end());
    EXPECT_EQ(part, (V{3, 4}));
    EXPECT_EQ(Numbers(src), (V{1, 2, 3, 4}));
    // With four elements the accepted offsets are -4 to 3, so 4 and -5 are the first ones outside
    // on either side.
    EXPECT_EQ(Warning("array_shuffle", {src, N(4)}), "array_shuffle :: index is not within the array bounds.\n");
    EXPECT_EQ(Warning("array_shuffle_ext", {src, N(-5)}), "array_shuffle_ext :: index is not within the array bounds.\n");
    EXPECT_EQ(Call("array_shuffle", {A({})}).Kind(), VALUE_UNDEFINED);

    // In place, only the range moves.
    V inPlace = After("array_shuffle_ext", {1, 2, 3, 4, 5, 6}, {N(1), N(3)});
    EXPECT_EQ(inPlace[0], 1);
    EXPECT_EQ(inPlace[4], 5);
    EXPECT_EQ(inPlace[5], 6);
    V mid(inPlace.begin() + 1, inPlace.begin() + 4);
    std::sort(mid.begin(), mid.end());
    EXPECT_EQ(mid, (V{2, 3, 4}));
}

TEST_F(ArrayBuiltins, SearchByValue)
{
    RValue a = A({N(5), N(6), N(7)});
    struct Row {
        const char* name;
        std::vector<RValue> rest;
        RValue expected;
    };
    // The index returned is the position in the array, not in the walk: searching 5 from -1 with
    // length -3 finds it third but gives 0. For array_contains_ext the argument after the list
    // asks for all of its values instead of any one; a single 7 satisfies [7, 7], and an empty
    // list gives true even without that flag.
    std::vector<Row> rows = {
        {"array_get_index", {N(6)}, N(1)},
        {"array_get_index", {N(6.000001)}, N(1)},   // within the math epsilon
        {"array_get_index", {N(6.1)}, N(-1)},
        {"array_get_index", {N(5), N(-1), N(-3)}, N(0)},   // visits 7, 6, 5
        {"array_get_index", {N(7), N(1)}, N(2)},
        {"array_get_index", {N(5), N(1)}, N(-1)},
        {"array_get_index", {N(5), N(2), N(-5)}, N(0)},
        {"array_get_index", {N(7), N(0), N(2)}, N(-1)},
        {"array_get_index", {N(7), N(-2), N(1)}, N(-1)},   // start 1, one element
        {"array_get_index", {N(6), N(NAN)}, N(1)},
        {"array_contains", {N(7)}, B(true)},
        {"array_contains", {S("7")}, B(true)},   // a numeric string equals its number
        {"array_contains", {N(8)}, B(false)},
        {"array_contains", {N(5), N(1)}, B(false)},
        {"array_contains_ext", {A({N(9), N(6)})}, B(true)},
        {"array_contains_ext", {A({N(9), N(6)}), B(true)}, B(false)},
        {"array_contains_ext", {A({N(7), N(5)}), B(true)}, B(true)},
        {"array_contains_ext", {A({N(7), N(7)}), B(true)}, B(true)},
        {"array_contains_ext", {A({})}, B(true)},
        {"array_contains_ext", {A({N(5)}), B(false), N(1)}, B(false)},
    };
    for (const Row& r : rows) {
        std::vector<RValue> args{a};
        args.insert(args.end(), r.rest.begin(), r.rest.end());
        RValue got = CallV(r.name, args);
        // The kind is compared as well as the number, so a built-in that answered 1 where true is
        // expected would fail.
        EXPECT_EQ(got.Kind(), r.expected.Kind()) << r.name;
        EXPECT_EQ(got.real, r.expected.real) << r.name << " " << Show(r.rest[0]);
    }
    // Searching an empty array quietly gives -1, while an offset outside a filled array gives a
    // warning.
    EXPECT_EQ(Real(Call("array_get_index", {A({}), N(1)})), -1);
    EXPECT_EQ(Warning("array_get_index", {A({N(1)}), N(1), N(5)}), "array_get_index :: index is not within the array bounds.\n");
    EXPECT_EQ(Warning("array_contains", {a, N(1), N(-4)}), "array_contains :: index is not within the array bounds.\n");
    EXPECT_EQ(Warning("array_contains_ext", {a, A({}), B(false), N(3)}),
              "array_contains_ext :: index is not within the array bounds.\n");
    EXPECT_EQ(Error("array_contains_ext", {a, N(1)}), "array_contains_ext :: argument 1 is not an array");
    EXPECT_EQ(Error("array_get_index", {N(1), N(1)}), "array_get_index :: argument 0 is not an array");
}

TEST_F(ArrayBuiltins, SetBuilders)
{
    RValue one = N(1);
    // The five entries shrink to three: the second 1 and true count as repeats, while the string
    // and the int32 stay separate. This is stricter than array_contains, which finds the number 7
    // when asked for "7".
    RValue mixed = A({one, N(1.0), S("1"), B(true), RValue_Int32(1)});
    RValue unique = Call("array_unique", {mixed});
    ASSERT_EQ(unique.arr->length, 3);
    EXPECT_EQ(unique.arr->elements[0].Kind(), VALUE_NUMBER);
    EXPECT_EQ(unique.arr->elements[1].Kind(), VALUE_STRING);
    EXPECT_EQ(unique.arr->elements[2].Kind(), VALUE_INT32);   // int32 1 and real 1 differ

    // A range limits what the result contains, so only 3 and 2 come back. With (-1, -2) the walk
    // visits 4 and then 3, and reversing that gives 3, 4.
    EXPECT_EQ(Numbers(Call("array_reverse", {A({1, 2, 3, 4}), N(1), N(2)})), (V{3, 2}));
    EXPECT_EQ(Numbers(Call("array_reverse", {A({1, 2, 3, 4})})), (V{4, 3, 2, 1}));
    EXPECT_EQ(Numbers(Call("array_reverse", {A({1, 2, 3, 4}), N(-1), N(-2)})), (V{3, 4}));
    EXPECT_EQ(Numbers(Call("array_reverse", {A({})})), V{});
    EXPECT_EQ(Numbers(Call("array_unique", {A({3, 1, 3, 2, 1}), N(1)})), (V{1, 3, 2}));
    // The result follows the order of the first array and holds a value once, although 2 occurs
    // twice there. The other arrays only decide what stays, as the [3, 3, 1] case shows.
    EXPECT_EQ(Numbers(Call("array_intersection", {A({1, 2, 2, 3}), A({2, 3}), A({3, 2, 9})})), (V{2, 3}));
    EXPECT_EQ(Numbers(Call("array_intersection", {A({1, 2}), A({})})), V{});
    EXPECT_EQ(Numbers(Call("array_intersection", {A({1, 2, 3}), A({3, 3, 1})})), (V{1, 3}));
    EXPECT_EQ(Numbers(Call("array_union", {A({1, 2}), A({2, 3})})), (V{1, 2, 3}));
    // Repeats inside one source array are dropped too, not only those between arrays.
    EXPECT_EQ(Numbers(Call("array_union", {A({1, 1}), A({}), A({1, 4})})), (V{1, 4}));
    EXPECT_EQ(Numbers(Call("array_concat", {A({1}), A({}), A({2, 3})})), (V{1, 2, 3}));
    EXPECT_EQ(Error("array_concat", {A({1})}), "array_concat :: needs at least 2 arguments to operate on");
    EXPECT_EQ(Error("array_union", {A({1})}), "array_union :: needs at least 2 arguments to operate on");
    EXPECT_EQ(Error("array_intersection", {A({1})}), "array_intersection :: needs at least 2 arguments to operate on");
    EXPECT_EQ(Error("array_concat", {A({1}), N(2)}), "array_concat :: argument 1 is not an array");
    EXPECT_EQ(Warning("array_reverse", {A({1}), N(2)}), "array_reverse :: index is not within the array bounds.\n");
    EXPECT_EQ(Warning("array_unique", {A({1}), N(-2)}), "array_unique :: index is not within the array bounds.\n");

    RValue r = A({1, 2, 3, 4});
    // The in-place form returns the number of elements it covered, 4 here and 2 for the range
    // below, which swaps only indexes 3 and 2.
    EXPECT_EQ(Real(Call("array_reverse_ext", {r})), 4);
    EXPECT_EQ(Numbers(r), (V{4, 3, 2, 1}));
    EXPECT_EQ(Real(Call("array_reverse_ext", {r, N(3), N(-2)})), 2);
    EXPECT_EQ(Numbers(r), (V{4, 3, 1, 2}));
    RValue u = A({3, 1, 3, 2, 1});
    // The distinct values 3, 1, 2 are packed at the start of the range and their number is
    // returned. The array keeps its length of 5, so a caller needs the result to know where the
    // valid part ends.
    EXPECT_EQ(Real(Call("array_unique_ext", {u})), 3);
    EXPECT_EQ(Numbers(u), (V{3, 1, 2, 2, 1}));   // the rest is left as it was
    RValue ub = A({3, 1, 3, 2, 1});
    // Walking backwards packs the values from the end: 1, 2, 3 go to indexes 4, 3 and 2, where
    // they already stand, so the array looks untouched.
    EXPECT_EQ(Real(Call("array_unique_ext", {ub, N(-1), N(-5)})), 3);   // visits 1, 2, 3, 1, 3
    EXPECT_EQ(Numbers(ub), (V{3, 1, 3, 2, 1}));
    EXPECT_EQ(Warning("array_reverse_ext", {r, N(9)}), "array_reverse_ext :: index is not within the array bounds.\n");
    // The sources of the builders are unchanged and the results are new arrays.
    RValue src = A({1, 2});
    RValue made = Call("array_concat", {src, src});
    EXPECT_NE(made.arr, src.arr);
    EXPECT_EQ(Numbers(src), (V{1, 2}));
}

// Checks the rule that turns an offset and a length into a start index, a step of 1 or -1 and a
// count within an array of length L.
TEST_F(ArrayBuiltins, RangeRule)
{
    // Offset -1 and length -3 with L = 4 give start 3, step -1 and count 3. Length -100 from index
    // 2 is cut to the 3 elements down to index 0, and minus infinity from index 0 still covers
    // that one element. Fractions are dropped, so 1.7 and 2.9 act as 1 and 2. For an empty array
    // checkZero decides between the empty status and out of bounds.
    struct Row {
        int32_t L;
        double offset, length;
        bool checkZero;
        ArrayRangeStatus status;
        int32_t start, step, count;
    } rows[] = {
        {4, 0, 4, false, ARRAY_RANGE_OK, 0, 1, 4},
        {4, 1, 2, false, ARRAY_RANGE_OK, 1, 1, 2},
        {4, 3, -2, false, ARRAY_RANGE_OK, 3, -1, 2},
        {4, -1, -3, false, ARRAY_RANGE_OK, 3, -1, 3},
        {4, -4, 100, false, ARRAY_RANGE_OK, 0, 1, 4},
        {4, 2, -100, false, ARRAY_RANGE_OK, 2, -1, 3},
        {4, 4, 1, false, ARRAY_RANGE_OUT_OF_BOUNDS, 0, 1, 0},
        {4, -5, 1, false, ARRAY_RANGE_OUT_OF_BOUNDS, 0, 1, 0},
        {4, 1e300, 1, false, ARRAY_RANGE_OUT_OF_BOUNDS, 0, 1, 0},
        {4, -INFINITY, 1, false, ARRAY_RANGE_OUT_OF_BOUNDS, 0, 1, 0},
        {0, 0, 0, false, ARRAY_RANGE_EMPTY, 0, 1, 0},
        {0, 0, 0, true, ARRAY_RANGE_OUT_OF_BOUNDS, 0, 1, 0},
        {4, NAN, 2, false, ARRAY_RANGE_OK, 0, 1, 2},
        {4, 1, NAN, false, ARRAY_RANGE_OK, 1, 1, 0},
        {4, 1.7, 2.9, false, ARRAY_RANGE_OK, 1, 1, 2},
        {4, 0, INFINITY, false, ARRAY_RANGE_OK, 0, 1, 4},
        {4, 0, -INFINITY, false, ARRAY_RANGE_OK, 0, -1, 1},
    };
    for (const Row& r : rows) {
        ArrayRange range;
        EXPECT_EQ(ArrayRange_Resolve(r.L, r.offset, r.length, r.checkZero, &range), r.status)
            << r.L << " " << r.offset << " " << r.length;
        // The range has no initial values and is read only after an OK status, so the 0, 1, 0 in
        // the rows with another status are placeholders that are not compared.
        if (r.status != ARRAY_RANGE_OK) continue;
        EXPECT_EQ(range.start, r.start) << r.offset << " " << r.length;
        EXPECT_EQ(range.step, r.step) << r.offset << " " << r.length;
        EXPECT_EQ(range.count, r.count) << r.offset << " " << r.length;
    }
}

}  // namespace
