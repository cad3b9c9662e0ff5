// The matrix_* built-ins: the device's view, projection and world matrices
// as scripts see them, the builders, products, inverse and point transform,
// and the scripts' own matrix stack; and Matrix_InitFunctions, which
// registers them with the GPU state and light built-ins.
//
// Scripts hold a matrix as an array of 16 numbers, row by row, used with row
// vectors (p' = p x M): the translation is in elements 12..14 and a x b
// applies a first. All arithmetic is in single precision; results are
// widened to doubles.
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Script/Script.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr int kStackEntries = 51;

struct MatrixStack {
    Matrix entries[kStackEntries];
    int top = 0;
};
MatrixStack s_stack;

// The array of a script value, or null when the value is no array.
const ScriptArray* ArrayOf(const RValue& v) { return v.Kind() == VALUE_ARRAY ? v.arr : nullptr; }
bool IsArrayOf(const RValue& v, int length)
{
    const ScriptArray* a = ArrayOf(v);
    return a && a->length == length && a->elements;
}

// Reads the first 16 elements: numbers as they are, anything else through
// the value conversion; each rounded to float.
Matrix ReadMatrix(const ScriptArray* a)
{
    Matrix m;
    for (int i = 0; i < 16; ++i) {
        const RValue& e = a->elements[i];
        m.m[i] = float(e.Kind() == VALUE_NUMBER ? e.real : RValue_ToReal(&e));
    }
    return m;
}

// Overwrites the elements of an out array in place with numbers.
void WriteNumbers(ScriptArray* a, const float* values, int count)
{
    for (int i = 0; i < count; ++i) {
        ValueFree(&a->elements[i]);
        a->elements[i] = RValue_Number(values[i]);
    }
}

void NewNumbers(RValue& result, const float* values, int count)
{
    RValue_InitArray(&result);
    if (!result.arr || !Array_Reserve(result.arr, count)) return;
    result.arr->length = count;
    for (int i = 0; i < count; ++i) result.arr->elements[i] = RValue_Number(values[i]);
}

// The float arguments first..first + count - 1, read in order.
void ReadFloats(RValue* args, int first, int count, float* out)
{
    for (int i = 0; i < count; ++i) out[i] = Arg_GetFloat(args, first + i);
}

// The shared result convention: a new array, or, when the optional out
// argument is present, that array (exactly `count` elements) overwritten in
// place with the built-in's own result left undefined.
void Deliver(RValue& result, const float* values, int count, bool hasOut, RValue* out, const char* badOut)
{
    if (!hasOut) {
        NewNumbers(result, values, count);
        return;
    }
    if (!IsArrayOf(*out, count)) {
        Error_Raise("%s", badOut);
        return;
    }
    WriteNumbers(out->arr, values, count);
}

// The argument count is one of the two allowed; else raises the message
// (which holds one %d for the count).
bool CountIn(int argc, int a, int b, const char* message)
{
    if (argc == a || argc == b) return true;
    Error_Raise(message, argc);
    return false;
}

void Matrix_Build(Matrix* out, float x, float y, float z, float xr, float yr, float zr, float xs, float ys, float zs)
{
    // The angles turn the other way round in the row-vector convention.
    const float a = -xr * kDegToRad, b = -yr * kDegToRad, c = -zr * kDegToRad;
    const float sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c), cc = std::cos(c);
    float* m = out->m;
    m[0] = (cc * cb - sa * sc * sb) * xs;
    m[1] = (sc * cb + sa * cc * sb) * ys;
    m[2] = -ca * sb * zs;
    m[3] = 0;
    m[4] = -ca * sc * xs;
    m[5] = ca * cc * ys;
    m[6] = sa * zs;
    m[7] = 0;
    m[8] = (cc * sb + sa * sc * cb) * xs;
    m[9] = (sc * sb - sa * cc * cb) * ys;
    m[10] = ca * cb * zs;
    m[11] = 0;
    m[12] = x;
    m[13] = y;
    m[14] = z;
    m[15] = 1;
}

// ---- device matrices ---------------------------------------------------------------------

void F_MatrixGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!CountIn(argc, 1, 2, "matrix_get::Illegal argument count expected 1 or 2 got %d")) return;
    const uint32_t type = uint32_t(Arg_GetInt32(args, 0));
    if (type > 2) {
        Error_Raise("Illegal matrix type");
        return;
    }
    Deliver(result, Graphics_GetMatrix(int(type)).m, 16, argc == 2, args + 1,
            "matrix_get::Illegal result matrix, expecting an array with 16 elements");
}

void F_MatrixSet(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const uint32_t type = uint32_t(Arg_GetInt32(args, 0));
    if (type > 2) {
        Error_Raise("Illegal matrix type");
        return;
    }
    if (!ArrayOf(args[1])) {
        Error_Raise("Illegal argument type, expecting matrix");
        return;
    }
    if (!IsArrayOf(args[1], 16)) {
        Error_Raise("Illegal matrix");
        return;
    }
    const Matrix m = ReadMatrix(args[1].arr);
    Graphics_SetMatrix(int(type), m.m);
    if (type == 0) {
        // Camera application flips y in the device projection; the bounds
        // are worked out without that flip: projection x diag(1, -1, 1, 1)
        // negates its second column.
        Matrix projection = Graphics_GetMatrix(kMatrixProjection);
        for (int r = 0; r < 4; ++r) projection.m[r * 4 + 1] = -projection.m[r * 4 + 1];
        Graphics_CalcViewBounds(&m, &projection, nullptr, nullptr);
    } else if (type == 1) {
        Graphics_CalcViewBounds(&Graphics_GetMatrix(kMatrixView), &m, nullptr, nullptr);
    }
}

// ---- builders ---------------------------------------------------------------------------------

void F_MatrixBuildIdentity(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Matrix m;
    Matrix_Identity(&m);
    NewNumbers(result, m.m, 16);
}

void F_MatrixBuild(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!CountIn(argc, 9, 10, "matrix_build::Illegal argument count expected 9 or 10 got %d")) return;
    float v[9];
    ReadFloats(args, 0, 9, v);
    Matrix m;
    Matrix_Build(&m, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    Deliver(result, m.m, 16, argc == 10, args + 9, "matrix_build::Illegal result matrix, expecting an array with 16 elements");
}

void F_MatrixBuildLookat(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!CountIn(argc, 9, 10, "matrix_build_lookat::Illegal argument count expected 9 or 10 got %d")) return;
    float v[9];
    ReadFloats(args, 0, 9, v);
    Matrix m;
    Matrix_LookAt(&m, MatrixVec3{v[0], v[1], v[2]}, MatrixVec3{v[3], v[4], v[5]}, MatrixVec3{v[6], v[7], v[8]});
    Deliver(result, m.m, 16, argc == 10, args + 9, "matrix_build_lookat::Illegal result matrix, expecting an array with 16 elements");
}

void F_MatrixBuildProjectionOrtho(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!CountIn(argc, 4, 5, "matrix_build_projection_ortho::Illegal argument count expected 4 or 5 got %d")) return;
    float v[4];
    ReadFloats(args, 0, 4, v);
    Matrix m;
    Matrix_Ortho(&m, v[0], v[1], v[2], v[3]);
    Deliver(result, m.m, 16, argc == 5, args + 4, "matrix_build_projection_ortho::Illegal result matrix, expecting an array with 16 elements");
}

void F_MatrixBuildProjectionPerspective(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!CountIn(argc, 4, 5, "matrix_build_projection_perspective::Illegal argument count expected 4 or 5 got %d")) return;
    float v[4];
    ReadFloats(args, 0, 4, v);
    if (v[0] == 0.0f || v[1] == 0.0f) {
        Error_Raise("matrix_build_projection_perspective() - can't have width or height of zero");
        return;
    }
    Matrix m;
    Matrix_Perspective(&m, v[0], v[1], v[2], v[3]);
    Deliver(result, m.m, 16, argc == 5, args + 4,
            "matrix_build_projection_perspective::Illegal result matrix, expecting an array with 16 elements");
}

void F_MatrixBuildProjectionPerspectiveFov(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!CountIn(argc, 4, 5, "matrix_build_projection_perspective_fov::Illegal argument count expected 4 or 5 got %d")) return;
    float v[4];
    ReadFloats(args, 0, 4, v);
    if (v[0] == 0.0f || v[1] == 0.0f) {
        Error_Raise("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
        return;
    }
    Matrix m;
    Matrix_PerspectiveFov(&m, v[0] * kDegToRad, v[1], v[2], v[3]);
    Deliver(result, m.m, 16, argc == 5, args + 4,
            "matrix_build_projection_perspective_fov::Illegal result matrix, expecting an array with 16 elements");
}

// ---- products, inverse, points ------------------------------------------------------------------

void F_MatrixMultiply(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!CountIn(argc, 2, 3, "Illegal argument count expected 2 or 3 got %d")) return;
    if (!ArrayOf(args[0]) || !ArrayOf(args[1])) {
        Error_Raise("Illegal argument type expected array");
        return;
    }
    if (!IsArrayOf(args[0], 16) || !IsArrayOf(args[1], 16)) {
        Error_Raise("Illegal matrix expected array with 16 elements");
        return;
    }
    const Matrix a = ReadMatrix(args[0].arr), b = ReadMatrix(args[1].arr);
    Matrix m;
    Matrix_Multiply(&m, &a, &b);
    Deliver(result, m.m, 16, argc == 3, args + 2, "matrix_multiply::Illegal result matrix, expecting an array with 16 elements");
}

void F_MatrixTransformVertex(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1 || !ArrayOf(args[0])) {
        Error_Raise("Illegal argument type");
        return;
    }
    // Only the first 16 elements are read, but a shorter array would be read
    // past its end.
    if (args[0].arr->length < 16 || !args[0].arr->elements) {
        Error_Raise("matrix_transform_vertex::Illegal matrix, expecting an array with 16 elements");
        return;
    }
    if (argc < 4 || argc > 6) return;
    const Matrix M = ReadMatrix(args[0].arr);
    const float* m = M.m;
    float xyz[3];
    ReadFloats(args, 1, 3, xyz);
    const float x = xyz[0], y = xyz[1], z = xyz[2];
    if (argc == 4) {
        const float p[3] = {x * m[0] + y * m[4] + z * m[8] + m[12], x * m[1] + y * m[5] + z * m[9] + m[13],
                            x * m[2] + y * m[6] + z * m[10] + m[14]};
        NewNumbers(result, p, 3);
        return;
    }
    const float w = args[4].Kind() == VALUE_UNDEFINED ? 1.0f : Arg_GetFloat(args, 4);
    const float p[4] = {x * m[0] + y * m[4] + z * m[8] + w * m[12], x * m[1] + y * m[5] + z * m[9] + w * m[13],
                        x * m[2] + y * m[6] + z * m[10] + w * m[14], x * m[3] + y * m[7] + z * m[11] + w * m[15]};
    // With 5 arguments the last is w itself: always a new array.
    Deliver(result, p, 4, argc == 6 && ArrayOf(args[5]), args + 5,
            "matrix_transform_vertex::Illegal result matrix, expecting an array with 4 elements");
}

void F_MatrixInverse(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!CountIn(argc, 1, 2, "matrix_inverse: Illegal argument count expected 1 got %d")) return;
    if (!ArrayOf(args[0])) {
        Error_Raise("matrix_inverse: Illegal argument type expected array");
        return;
    }
    if (!IsArrayOf(args[0], 16)) {
        Error_Raise("matrix_inverse: Illegal matrix expected array with 16 elements");
        return;
    }
    Matrix m = ReadMatrix(args[0].arr);
    // A singular matrix has no inverse: the result stays undefined.
    if (!Matrix_Invert(&m)) return;
    Deliver(result, m.m, 16, argc == 2, args + 1, "matrix_inverse::Illegal result matrix, expecting an array with 16 elements");
}

// ---- the matrix stack ---------------------------------------------------------------------------------

void F_MatrixStackPush(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (s_stack.top >= kStackEntries - 1) {
        Error_Raise("matrix_stack_push() - stack is full");
        return;
    }
    const Matrix& below = s_stack.entries[s_stack.top];
    if (argc == 0) {
        s_stack.entries[s_stack.top + 1] = below;
        ++s_stack.top;
        return;
    }
    // The argument is checked before the stack grows, so a refused push
    // leaves the stack as it was.
    if (!ArrayOf(args[0])) {
        Error_Raise("matrix_stack_push() - argument must be matrix");
        return;
    }
    if (!IsArrayOf(args[0], 16)) {
        Error_Raise("matrix_stack_push() - matrix not valid");
        return;
    }
    // The pushed matrix applies before everything already on the stack.
    const Matrix m = ReadMatrix(args[0].arr);
    Matrix_Multiply(&s_stack.entries[s_stack.top + 1], &m, &below);
    ++s_stack.top;
}

void F_MatrixStackPop(RValue&, CInstance*, CInstance*, int, RValue*)
{
    if (s_stack.top > 0) --s_stack.top;
    else Matrix_Identity(&s_stack.entries[0]);
}

void F_MatrixStackSet(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc != 1 || !ArrayOf(args[0])) {
        Error_Raise("matrix_stack_set() - expects matrix");
        return;
    }
    if (!IsArrayOf(args[0], 16)) {
        Error_Raise("matrix_stack_set() - Illegal matrix");
        return;
    }
    s_stack.entries[s_stack.top] = ReadMatrix(args[0].arr);
}

void F_MatrixStackClear(RValue&, CInstance*, CInstance*, int, RValue*)
{
    s_stack.top = 0;
    Matrix_Identity(&s_stack.entries[0]);
}

void F_MatrixStackTop(RValue& result, CInstance*, CInstance*, int, RValue*) { NewNumbers(result, s_stack.entries[s_stack.top].m, 16); }

void F_MatrixStackIsEmpty(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(s_stack.top == 0 ? 1 : 0); }

} // namespace

void Matrix_InitFunctions()
{
    GpuState_AddFunctions();
    static const BuiltinFunction kMatrixBuiltins[] = {
        {"matrix_get", F_MatrixGet, -1},
        {"matrix_set", Builtin_Padded<F_MatrixSet, 2>, 2},
        {"matrix_build_identity", F_MatrixBuildIdentity, 0},
        {"matrix_build", F_MatrixBuild, -1},
        {"matrix_build_lookat", F_MatrixBuildLookat, -1},
        {"matrix_build_projection_ortho", F_MatrixBuildProjectionOrtho, -1},
        {"matrix_build_projection_perspective", F_MatrixBuildProjectionPerspective, -1},
        {"matrix_build_projection_perspective_fov", F_MatrixBuildProjectionPerspectiveFov, -1},
        {"matrix_multiply", F_MatrixMultiply, -1},
        {"matrix_transform_vertex", F_MatrixTransformVertex, 4},
        {"matrix_inverse", F_MatrixInverse, -1},
        {"matrix_stack_push", F_MatrixStackPush, 0},
        {"matrix_stack_pop", F_MatrixStackPop, 0},
        {"matrix_stack_set", F_MatrixStackSet, 1},
        {"matrix_stack_clear", F_MatrixStackClear, 0},
        {"matrix_stack_top", F_MatrixStackTop, 0},
        {"matrix_stack_is_empty", F_MatrixStackIsEmpty, 0},
    };
    Function_AddTable(kMatrixBuiltins);
    Light_AddFunctions();
    // Opaque white until the game's own default draw colour replaces it.
    Draw_State().colour = 0xFFFFFFFF;
    s_stack.top = 0;
    Matrix_Identity(&s_stack.entries[0]);
}
