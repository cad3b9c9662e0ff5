// The matrix_* built-ins: the builders against matrices worked out by hand,
// the order of products, inverse and point transform, the shared result
// convention (a new array, or an out array overwritten in place), their
// messages, and the scripts' matrix stack with its ends.
#include "tests/Graphics_API/DirectX11/BuiltinCall.h"

#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>

namespace matrix_builtins_test {
namespace {

using M = std::vector<double>;

// Sixteen numbers, row by row. Points are row vectors multiplied from the left, so a translation
// sits in elements 12 to 14.
const M kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Each test calls the built-ins by name and compares the numbers they return. The script matrix
// stack outlives a single call, so it is the one piece of state this class resets itself.
class MatrixBuiltins : public BuiltinCallTest {
protected:
    void SetUp() override
    {
        BuiltinCallTest::SetUp();
        // The misuse test expects an empty stack with the identity on top, so entries left by an
        // earlier test in the same process would make it fail.
        Call("matrix_stack_clear");
    }
    // Compares element by element within a tolerance. The size assertion returns from this helper
    // only, so the calling test goes on, but it keeps the loop from indexing past a short result.
    // A NaN element fails, since no difference with NaN is within a tolerance.
    static void ExpectNear(const std::vector<double>& got, const M& want, double tolerance = 1e-6)
    {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "element " << i;
    }
};

// The arguments are plain numbers, so a case here cannot pass an out array; those calls are made
// in the tests further down.
struct BuilderCase {
    const char* what;
    const char* name;
    std::vector<double> args;
    M expected;
};

// Runs each builder without an out array, so the result has to come back as a new array and not be
// written into an argument.
TEST_F(MatrixBuiltins, BuildersGiveTheHandWorkedMatrices)
{
    // The projections can be checked by hand. Perspective {2, 4, 1, 11}: 2 x 1 / 2 = 1, 2 x 1 / 4
    // = 0.5, depth scale 11 / (11 - 1) = 1.1 and depth offset -1 x 1.1 = -1.1. With a 90 degree
    // field of view the y scale is 1 / tan(45) = 1, and aspect 2 halves it to 0.5 for x. Near =
    // far would divide by zero, and the identity is expected instead.
    const BuilderCase cases[] = {
        {"identity", "matrix_build_identity", {}, kIdentity},
        // A positive angle about z turns +x towards -y.
        {"z rotation", "matrix_build", {0, 0, 0, 0, 0, 90, 1, 1, 1}, {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"x rotation", "matrix_build", {0, 0, 0, 90, 0, 0, 1, 1, 1}, {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
        {"y rotation", "matrix_build", {0, 0, 0, 0, 90, 0, 1, 1, 1}, {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1}},
        {"scale then translation", "matrix_build", {10, 20, 30, 0, 0, 0, 2, 3, 4}, {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 10, 20, 30, 1}},
        // Columns carry the scales: a z turn of 90 with x scale 2 and y scale 3.
        {"scaled columns", "matrix_build", {0, 0, 0, 0, 0, 90, 2, 3, 1}, {0, -3, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"look along +z", "matrix_build_lookat", {0, 0, -10, 0, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 10, 1}},
        // Looking along +x from (0, 0, 0): x maps to depth, z to the left.
        {"look along +x", "matrix_build_lookat", {0, 0, 0, 5, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1}},
        {"ortho", "matrix_build_projection_ortho", {640, 480, 0, 1}, {2.0 / 640, 0, 0, 0, 0, 2.0 / 480, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"ortho with near", "matrix_build_projection_ortho", {2, 4, 1, 3}, {1, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, -0.5, 1}},
        {"ortho of no width is the identity", "matrix_build_projection_ortho", {0, 100, 1, 10}, kIdentity},
        {"perspective", "matrix_build_projection_perspective", {2, 4, 1, 11}, {1, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1.1, 1, 0, 0, -1.1, 0}},
        {"perspective with near = far", "matrix_build_projection_perspective", {2, 4, 5, 5}, kIdentity},
        {"perspective fov", "matrix_build_projection_perspective_fov", {90, 2, 1, 3}, {0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.5, 1, 0, 0, -1.5, 0}},
    };
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The numbers are wrapped one by one because a call takes a list of Arg, which can also
        // hold arrays.
        std::vector<Arg> args(c.args.begin(), c.args.end());
        const Outcome out = Call(c.name, args);
        EXPECT_EQ(out.error, "");
        EXPECT_TRUE(out.isArray);
        ExpectNear(out.numbers, c.expected);
    }
}

// The fields stand in the argument order of matrix_build: position, angles in degrees, scales. The
// cases fill them by position, so reordering them would silently change what is built.
struct Transform {
    double x, y, z, xr, yr, zr, xs, ys, zs;
};

// Compares one call with the product of five single-purpose matrices. Cases turning about one axis
// cannot show the order of rotations; those with three different angles can, since turns about
// different axes do not commute. In the case moved by (5, -6, 7) with scales 2, 3, 4, elements 12
// to 14 stay 5, -6, 7; moving before scaling would give 10, -18, 28.
TEST_F(MatrixBuiltins, BuildTurnsAboutYThenXThenZScalesTheColumnsAndMovesLast)
{
    // matrix_build(t, r, s) = Ry x Rx x Rz x S x T, each factor built alone.
    const Transform cases[] = {
        {0, 0, 0, 30, 0, 0, 1, 1, 1},   {0, 0, 0, 0, 45, 0, 1, 1, 1},     {0, 0, 0, 20, 35, 50, 1, 1, 1},
        {0, 0, 0, -70, 10, 200, 1, 1, 1}, {5, -6, 7, 20, 35, 50, 2, 3, 4}, {-1, 2, 0, 90, 90, 90, 0.5, 1, -2},
    };
    // Wraps the returned numbers as an argument again, so that a built matrix can go straight into
    // the next call.
    auto build = [](const Transform& t) {
        return Arg::Array(Call("matrix_build", {t.x, t.y, t.z, t.xr, t.yr, t.zr, t.xs, t.ys, t.zs}).numbers);
    };
    // The left operand is applied to a point first, so the nested products below read in the order
    // of application.
    auto product = [](const Arg& a, const Arg& b) { return Arg::Array(Call("matrix_multiply", {a, b}).numbers); };
    for (const Transform& t : cases) {
        SCOPED_TRACE(testing::Message() << t.xr << ", " << t.yr << ", " << t.zr);
        const Arg ry = build({0, 0, 0, 0, t.yr, 0, 1, 1, 1}), rx = build({0, 0, 0, t.xr, 0, 0, 1, 1, 1});
        const Arg rz = build({0, 0, 0, 0, 0, t.zr, 1, 1, 1}), scale = build({0, 0, 0, 0, 0, 0, t.xs, t.ys, t.zs});
        const Arg move = build({t.x, t.y, t.z, 0, 0, 0, 1, 1, 1});
        // Four chained products add up rounding errors, hence a tolerance wider than the default.
        ExpectNear(build(t).numbers, product(product(product(product(ry, rx), rz), scale), move).numbers, 1e-5);
    }
}

// The view area is read before and after each matrix_set: kind 2, the world, must leave it alone,
// and kind 1, the projection, must replace it.
TEST_F(MatrixBuiltins, SettingAProjectionRecomputesTheVisibleRectangleAndTheWorldDoesNot)
{
    float before[5];
    Graphics_GetViewArea(before);
    EXPECT_EQ(Call("matrix_set", {2, Arg::Array(Call("matrix_build", {7, 8, 9, 10, 20, 30, 1, 2, 3}).numbers)}).error, "");
    float area[5];
    Graphics_GetViewArea(area);
    // Compared exactly: an area that was not touched has no rounding difference.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(area[i], before[i]) << i;
    // An orthographic projection 640 x 480 wide shows the rectangle of that
    // size centred on the eye of the view in force. Without a device that
    // view is the identity in a fresh process, or the default view the last
    // device test in this process left (the eye at its window's centre).
    Matrix eye = Graphics_GetMatrix(kMatrixView);
    // The view matrix moves the eye to the origin, so its inverse carries the eye's position in
    // elements 12 and 13.
    Matrix_Invert(&eye);
    EXPECT_EQ(Call("matrix_set", {1, Arg::Array(Call("matrix_build_projection_ortho", {640, 480, 1, 100}).numbers)}).error, "");
    Graphics_GetViewArea(area);
    // Left and top lie half the size before the eye, 640 / 2 = 320 and 480 / 2 = 240. With the
    // identity as view this gives -320, -240, 640, 480, 0.
    const float want[5] = {eye.m[12] - 320, eye.m[13] - 240, 640, 480, 0};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(area[i], want[i], 1e-3) << i;
}

TEST_F(MatrixBuiltins, ProductsApplyTheFirstMatrixFirst)
{
    const Arg translate = Arg::Array(Call("matrix_build", {10, 0, 0, 0, 0, 0, 1, 1, 1}).numbers);
    const Arg scale = Arg::Array(Call("matrix_build", {0, 0, 0, 0, 0, 0, 2, 2, 2}).numbers);
    // Translate, then scale: the translation is scaled too.
    const Outcome ts = Call("matrix_multiply", {translate, scale});
    // The translation row (10, 0, 0, 1) is multiplied by the scale matrix, so element 12 becomes
    // 10 x 2 = 20.
    ExpectNear(ts.numbers, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 20, 0, 0, 1});
    const Outcome st = Call("matrix_multiply", {scale, translate});
    // With the scale first, the move is added afterwards and stays 10.
    ExpectNear(st.numbers, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 0, 0, 1});
    // The point (1, 0, 0) goes to 2 x (1 + 10) and to 2 x 1 + 10.
    ExpectNear(Call("matrix_transform_vertex", {Arg::Array(ts.numbers), 1, 0, 0}).numbers, {22, 0, 0});
    ExpectNear(Call("matrix_transform_vertex", {Arg::Array(st.numbers), 1, 0, 0}).numbers, {12, 0, 0});
}

// The inverse is multiplied on both sides of the matrix, and both products must be the identity
// within rounding.
TEST_F(MatrixBuiltins, InverseUndoesAMatrixAndASingularOneHasNone)
{
    const Outcome m = Call("matrix_build", {1, 2, 3, 30, 40, 50, 2, 3, 4});
    const Outcome inverse = Call("matrix_inverse", {Arg::Array(m.numbers)});
    // Stops here if no array came back, since the products below need its numbers.
    ASSERT_TRUE(inverse.isArray);
    ExpectNear(Call("matrix_multiply", {Arg::Array(m.numbers), Arg::Array(inverse.numbers)}).numbers, kIdentity, 1e-5);
    ExpectNear(Call("matrix_multiply", {Arg::Array(inverse.numbers), Arg::Array(m.numbers)}).numbers, kIdentity, 1e-5);

    // All zero: no inverse, undefined result, the out array untouched.
    std::vector<RValue> args = {ArrayValue(M(16, 0.0)), ArrayValue(M(16, 7.0))};
    // The values stay with the test, not with the call, so that the out array can be looked at
    // afterwards; FreeValues releases them.
    const Outcome singular = CallValues("matrix_inverse", args);
    EXPECT_EQ(singular.error, "");
    EXPECT_TRUE(singular.undefined);
    // The fill of 7 tells an untouched array from one overwritten with zeros or with the identity.
    EXPECT_EQ(Numbers(args[1]), M(16, 7.0));
    FreeValues(args);
}

// The length of the result follows the arguments: three numbers without w, four as soon as a w is
// passed, even an undefined one.
TEST_F(MatrixBuiltins, TransformVertexWithAndWithoutW)
{
    const Arg identity = Arg::Array(kIdentity);
    EXPECT_EQ(Call("matrix_transform_vertex", {identity, 1, 2, 3}).numbers, (M{1, 2, 3}));
    // An undefined w counts as 1; the result then has four numbers.
    std::vector<RValue> args = {ArrayValue(kIdentity), RValue_Number(1), RValue_Number(2), RValue_Number(3), RValue_Undefined()};
    EXPECT_EQ(CallValues("matrix_transform_vertex", args).numbers, (M{1, 2, 3, 1}));
    FreeValues(args);
    // w scales the translation and gives w'.
    const Arg moved = Arg::Array(Call("matrix_build", {10, 20, 30, 0, 0, 0, 1, 1, 1}).numbers);
    // With w 0 the translation drops out, as for a direction.
    EXPECT_EQ(Call("matrix_transform_vertex", {moved, 1, 2, 3, 0}).numbers, (M{1, 2, 3, 0}));
    // With w 2 the translation counts twice: 1 + 2 x 10 = 21, 2 + 2 x 20 = 42, 3 + 2 x 30 = 63.
    EXPECT_EQ(Call("matrix_transform_vertex", {moved, 1, 2, 3, 2}).numbers, (M{21, 42, 63, 2}));
    // A 6th argument that is an array of 4 receives the result.
    std::vector<RValue> withOut = {ArrayValue(kIdentity), RValue_Number(4), RValue_Number(5), RValue_Number(6), RValue_Number(1),
                                   ArrayValue(M(4, 0.0))};
    const Outcome o = CallValues("matrix_transform_vertex", withOut);
    // When the out array receives the numbers, the call itself returns undefined.
    EXPECT_TRUE(o.undefined);
    EXPECT_EQ(Numbers(withOut[5]), (M{4, 5, 6, 1}));
    FreeValues(withOut);
    // Three elements are too few even though a call without w returns three numbers: the out array
    // must have four.
    EXPECT_EQ(Call("matrix_transform_vertex", {identity, 1, 2, 3, 1, Arg::Array({0, 0, 0})}).error,
              "matrix_transform_vertex::Illegal result matrix, expecting an array with 4 elements");
    // A matrix shorter than 16 would be read past its end.
    EXPECT_EQ(Call("matrix_transform_vertex", {Arg::Array({1, 0, 0, 0}), 1, 2, 3}).error,
              "matrix_transform_vertex::Illegal matrix, expecting an array with 16 elements");
}

// Shows that the elements' old type does not matter: strings are replaced by numbers, and the call
// returns undefined because the result is in the array.
TEST_F(MatrixBuiltins, OutArraysAreOverwrittenInPlace)
{
    // An out array of 16 strings receives 16 numbers.
    std::vector<RValue> args;
    // The nine numbers of a z turn of 90 degrees without move or scale; the out array follows as
    // the tenth argument.
    for (double v : {0.0, 0.0, 0.0, 0.0, 0.0, 90.0, 1.0, 1.0, 1.0}) args.push_back(RValue_Number(v));
    RValue strings = RValue_Undefined();
    RValue_InitArray(&strings);
    for (int i = 0; i < 16; ++i) {
        RValue s = RValue_Undefined();
        RValue_SetString(&s, "text");
        RValue_ArraySet(&strings, &s, nullptr, i);
        ValueFree(&s);
    }
    // From here the array belongs to the argument list and is released with it, so it must not be
    // freed a second time.
    args.push_back(strings);
    const Outcome o = CallValues("matrix_build", args);
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(o.undefined);
    // The numbers are copied out before the values are freed. Freeing comes before the size
    // assertion, which would otherwise leave the test with the values still held.
    const M got = Numbers(args[9]);
    FreeValues(args);
    ASSERT_EQ(got.size(), 16u);   // numbers only: a leftover string reads as NaN
    const M want = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[size_t(i)], want[size_t(i)], 1e-6) << i;
}

TEST_F(MatrixBuiltins, ScriptMatricesConvertElementsThatAreNotNumbers)
{
    // "2" and true are read through the value conversion.
    std::vector<RValue> a;
    // Starts from the identity and replaces two elements: 0, the x scale, and 12, the x
    // translation.
    RValue m = ArrayValue(kIdentity);
    RValue two = RValue_Undefined();
    RValue_SetString(&two, "2");
    RValue_ArraySet(&m, &two, nullptr, 0);
    // The local string is gone before the built-in reads the matrix, so the array's element has to
    // stand on its own.
    ValueFree(&two);
    RValue yes = RValue_Bool(true);
    RValue_ArraySet(&m, &yes, nullptr, 12);
    a.push_back(m);
    a.push_back(RValue_Number(1));
    a.push_back(RValue_Number(1));
    a.push_back(RValue_Number(1));
    // x = 1 x 2 + 1 = 3, with "2" read as 2 and true as 1; y and z pass through unchanged.
    EXPECT_EQ(CallValues("matrix_transform_vertex", a).numbers, (M{3, 1, 1}));
    FreeValues(a);
}

// The message is compared as a whole, including whether it starts with the function's name, which
// differs from one built-in to the next.
struct MisuseCase {
    const char* name;
    std::vector<Arg> args;
    const char* message;
};

TEST_F(MatrixBuiltins, MisuseRaisesItsMessage)
{
    const Arg m16 = Arg::Array(kIdentity), m3 = Arg::Array({1, 2, 3});
    // The cases cover wrong counts, matrix kinds just outside 0 to 2, arguments that are not
    // arrays, and arrays of the wrong length. A perspective projection of zero width raises an
    // error here, while the orthographic one quietly gives the identity.
    const MisuseCase cases[] = {
        {"matrix_get", {}, "matrix_get::Illegal argument count expected 1 or 2 got 0"},
        {"matrix_get", {3}, "Illegal matrix type"},
        {"matrix_get", {-1}, "Illegal matrix type"},
        {"matrix_get", {0, Arg::Array({1, 2})}, "matrix_get::Illegal result matrix, expecting an array with 16 elements"},
        {"matrix_set", {3, m16}, "Illegal matrix type"},
        {"matrix_set", {0, 5}, "Illegal argument type, expecting matrix"},
        {"matrix_set", {0, m3}, "Illegal matrix"},
        {"matrix_build", {1, 2, 3}, "matrix_build::Illegal argument count expected 9 or 10 got 3"},
        {"matrix_build", {0, 0, 0, 0, 0, 0, 1, 1, 1, 4}, "matrix_build::Illegal result matrix, expecting an array with 16 elements"},
        {"matrix_build_lookat", {0}, "matrix_build_lookat::Illegal argument count expected 9 or 10 got 1"},
        {"matrix_build_lookat", {0, 0, 0, 0, 0, 1, 0, 1, 0, m3}, "matrix_build_lookat::Illegal result matrix, expecting an array with 16 elements"},
        {"matrix_build_projection_ortho", {1, 2, 3}, "matrix_build_projection_ortho::Illegal argument count expected 4 or 5 got 3"},
        {"matrix_build_projection_ortho", {1, 1, 0, 1, m3}, "matrix_build_projection_ortho::Illegal result matrix, expecting an array with 16 elements"},
        {"matrix_build_projection_perspective", {1, 2, 3, 4, 5, 6}, "matrix_build_projection_perspective::Illegal argument count expected 4 or 5 got 6"},
        {"matrix_build_projection_perspective", {0, 100, 1, 10}, "matrix_build_projection_perspective() - can't have width or height of zero"},
        {"matrix_build_projection_perspective", {1, 1, 1, 10, m3}, "matrix_build_projection_perspective::Illegal result matrix, expecting an array with 16 elements"},
        {"matrix_build_projection_perspective_fov", {1}, "matrix_build_projection_perspective_fov::Illegal argument count expected 4 or 5 got 1"},
        {"matrix_build_projection_perspective_fov", {60, 0, 1, 10}, "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero"},
        {"matrix_build_projection_perspective_fov", {60, 1, 1, 10, m3}, "matrix_build_projection_perspective_fov::Illegal result matrix, expecting an array with 16 elements"},
        {"matrix_multiply", {m16}, "Illegal argument count expected 2 or 3 got 1"},
        {"matrix_multiply", {m16, 4}, "Illegal argument type expected array"},
        {"matrix_multiply", {m3, m16}, "Illegal matrix expected array with 16 elements"},
        {"matrix_multiply", {m16, m16, m3}, "matrix_multiply::Illegal result matrix, expecting an array with 16 elements"},
        {"matrix_transform_vertex", {4, 1, 2, 3}, "Illegal argument type"},
        {"matrix_inverse", {}, "matrix_inverse: Illegal argument count expected 1 got 0"},
        {"matrix_inverse", {4}, "matrix_inverse: Illegal argument type expected array"},
        {"matrix_inverse", {m3}, "matrix_inverse: Illegal matrix expected array with 16 elements"},
        {"matrix_inverse", {m16, m3}, "matrix_inverse::Illegal result matrix, expecting an array with 16 elements"},
        {"matrix_stack_set", {}, "matrix_stack_set() - expects matrix"},
        {"matrix_stack_set", {4}, "matrix_stack_set() - expects matrix"},
        {"matrix_stack_set", {m3}, "matrix_stack_set() - Illegal matrix"},
    };
    for (const MisuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = Call(c.name, c.args);
        EXPECT_EQ(out.error, c.message);
        // Checked after each case, so a refused call, matrix_stack_set above all, must leave
        // neither a new level nor a changed base.
        EXPECT_EQ(Call("matrix_stack_is_empty").numbers, M{1});
        EXPECT_EQ(Call("matrix_stack_top").numbers, kIdentity);
    }
}

// The base matrix is not counted as a push: the stack is empty with only the base left, and fifty
// pushes fit on top of it.
TEST_F(MatrixBuiltins, StackHoldsFiftyPushesAndKeepsItsBase)
{
    EXPECT_EQ(Call("matrix_stack_is_empty").numbers, M{1});
    Call("matrix_stack_push");
    EXPECT_EQ(Call("matrix_stack_is_empty").numbers, M{0});
    Call("matrix_stack_pop");
    EXPECT_EQ(Call("matrix_stack_is_empty").numbers, M{1});

    for (int i = 0; i < 50; ++i) ASSERT_EQ(Call("matrix_stack_push").error, "") << i;
    // The 51st push is refused with a message and does not overwrite the top entry.
    EXPECT_EQ(Call("matrix_stack_push").error, "matrix_stack_push() - stack is full");
    // One clear removes all fifty levels at once.
    Call("matrix_stack_clear");
    EXPECT_EQ(Call("matrix_stack_is_empty").numbers, M{1});

    // A pushed matrix applies before what is on the stack: n x m.
    const M m = Call("matrix_build", {10, 0, 0, 0, 0, 0, 1, 1, 1}).numbers;
    const M n = Call("matrix_build", {0, 0, 0, 0, 0, 0, 2, 2, 2}).numbers;
    Call("matrix_stack_push", {Arg::Array(m)});
    // On the identity base the product is m itself, so exact equality holds.
    EXPECT_EQ(Call("matrix_stack_top").numbers, m);
    Call("matrix_stack_push", {Arg::Array(n)});
    // Scaling by 2 comes first and the move by 10 second, so element 12 is 10; the opposite order
    // would give 20.
    EXPECT_EQ(Call("matrix_stack_top").numbers, Call("matrix_multiply", {Arg::Array(n), Arg::Array(m)}).numbers);
    // A plain push copies the top.
    Call("matrix_stack_push");
    EXPECT_EQ(Call("matrix_stack_top").numbers, Call("matrix_multiply", {Arg::Array(n), Arg::Array(m)}).numbers);
    Call("matrix_stack_pop");
    // The first pop removed the copy and this one removes the product, leaving m.
    Call("matrix_stack_pop");
    EXPECT_EQ(Call("matrix_stack_top").numbers, m);

    // A refused push leaves the stack as it was.
    const Outcome bad = Call("matrix_stack_push", {4});
    EXPECT_EQ(bad.error, "matrix_stack_push() - argument must be matrix");
    EXPECT_EQ(Call("matrix_stack_push", {Arg::Array({1, 2})}).error, "matrix_stack_push() - matrix not valid");
    EXPECT_EQ(Call("matrix_stack_top").numbers, m);
    // A single pop empties the stack, which shows that the two refused pushes added no level.
    Call("matrix_stack_pop");
    EXPECT_EQ(Call("matrix_stack_is_empty").numbers, M{1});

    // Popping below the bottom resets the base to the identity, so a matrix
    // set on the base is gone.
    Call("matrix_stack_set", {Arg::Array(m)});
    // Setting replaces the current top, here the base, without adding a level.
    EXPECT_EQ(Call("matrix_stack_top").numbers, m);
    // There is no pushed level left to remove, so this pop acts on the base.
    Call("matrix_stack_pop");
    EXPECT_EQ(Call("matrix_stack_is_empty").numbers, M{1});
    EXPECT_EQ(Call("matrix_stack_top").numbers, kIdentity);
}

} // namespace
} // namespace matrix_builtins_test
