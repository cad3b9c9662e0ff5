/*
 * Builds and combines the 4x4 transforms. The constructors compute their elements and write them
 * through SetRows, whose initialiser lists read in the same row order as the storage. Products and
 * the inverse work on the raw float array. The size and depth checks compare with exact equality,
 * so a tiny but non-zero size or determinant still goes through and gives very large elements.
 */
#include "Files/Host/Matrix.h"

#include <cmath>

namespace {

inline MatrixVec3 Sub(MatrixVec3 a, MatrixVec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline float Dot(MatrixVec3 a, MatrixVec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline MatrixVec3 Cross(MatrixVec3 a, MatrixVec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline MatrixVec3 Normalize(MatrixVec3 v)
{
    const float len = std::sqrt(Dot(v, v));
    return {v.x / len, v.y / len, v.z / len};
}

// Determinant of the 3 x 3 matrix left when row and column are struck out.
float Minor3(const float* m, int row, int col)
{
    // r and c collect the three kept indices: striking row 1 leaves r = {0, 2, 3}.
    int r[3], c[3];
    for (int i = 0, nr = 0, nc = 0; i < 4; ++i) {
        if (i != row) r[nr++] = i;
        if (i != col) c[nc++] = i;
    }
    auto at = [&](int i, int j) { return m[r[i] * 4 + c[j]]; };
    return at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) - at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
           at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
}

inline void SetRows(Matrix* out, const float (&e)[16])
{
    for (int i = 0; i < 16; ++i) out->m[i] = e[i];
}

} // namespace

void Matrix_Identity(Matrix* out)
{
    SetRows(out, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
}

void Matrix_MultiplyArray(float* out, const Matrix* a, const float* b)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // Later columns still read row i of a, and later rows still read all of b, so writing
            // into either operand would corrupt the rest of the product.
            float sum = a->m[i * 4 + 0] * b[0 * 4 + j];
            sum += a->m[i * 4 + 1] * b[1 * 4 + j];
            sum += a->m[i * 4 + 2] * b[2 * 4 + j];
            sum += a->m[i * 4 + 3] * b[3 * 4 + j];
            out[i * 4 + j] = sum;
        }
}

void Matrix_Multiply(Matrix* out, const Matrix* a, const Matrix* b)
{
    Matrix_MultiplyArray(out->m, a, b->m);
}

void Matrix_LookAt(Matrix* out, MatrixVec3 eye, MatrixVec3 target, MatrixVec3 up)
{
    // The axes form the columns. With eye (0, 0, -10), target the origin and up (0, 1, 0), f is
    // (0, 0, 1), r is (1, 0, 0) and the last row holds z = 10, so the origin lands 10 in front of
    // the eye.
    const MatrixVec3 f = Normalize(Sub(target, eye));
    const MatrixVec3 r = Normalize(Cross(Normalize(up), f));
    const MatrixVec3 y = Normalize(Cross(f, r));
    SetRows(out, {
        r.x, y.x, f.x, 0,
        r.y, y.y, f.y, 0,
        r.z, y.z, f.z, 0,
        -Dot(r, eye), -Dot(y, eye), -Dot(f, eye), 1,
    });
}

void Matrix_RotationZ(Matrix* out, float degrees)
{
    const float a = degrees * 0.017453292f;   // pi / 180 in single precision
    const float s = std::sin(a), c = std::cos(a);
    // With row vectors, 90 degrees takes (1, 0) to (0, -1).
    SetRows(out, {c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
}

void Matrix_PerspectiveFov(Matrix* out, float fovRadians, float aspect, float zNear, float zFar)
{
    if (fovRadians == 0.0f || aspect == 0.0f || zNear == zFar) {
        Matrix_Identity(out);
        return;
    }
    const float h = 1.0f / std::tan(fovRadians * 0.5f);
    const float w = h / aspect;
    // With near 1 and far 101, depth is 1.01: z = 1 gives 0, and z = 101 gives 101, which the
    // divide by w = z turns into 1.
    const float depth = zFar / (zFar - zNear);
    SetRows(out, {w, 0, 0, 0, 0, h, 0, 0, 0, 0, depth, 1, 0, 0, -zNear * zFar / (zFar - zNear), 0});
}

void Matrix_Perspective(Matrix* out, float width, float height, float zNear, float zFar)
{
    if (width == 0.0f || height == 0.0f || zNear == zFar) {
        Matrix_Identity(out);
        return;
    }
    // Width and height are measured at the near plane: x = width / 2 at z = zNear gives zNear,
    // which is 1 after the divide.
    const float depth = zFar / (zFar - zNear);
    SetRows(out, {2 * zNear / width, 0, 0, 0, 0, 2 * zNear / height, 0, 0, 0, 0, depth, 1,
                  0, 0, -zNear * zFar / (zFar - zNear), 0});
}

void Matrix_Ortho(Matrix* out, float width, float height, float zNear, float zFar)
{
    if (width == 0.0f || height == 0.0f || zNear == zFar) {
        Matrix_Identity(out);
        return;
    }
    SetRows(out, {2 / width, 0, 0, 0, 0, 2 / height, 0, 0, 0, 0, 1 / (zFar - zNear), 0,
                  0, 0, zNear / (zNear - zFar), 1});
}

bool Matrix_Invert(Matrix* matrix)
{
    const float* m = matrix->m;
    // inv = adjugate / determinant: element (c, r) is the cofactor of (r, c).
    float inv[16];
    // All cofactors are finished before the matrix is overwritten, because each minor reads the
    // original elements.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const float minor = Minor3(m, r, c);
            inv[c * 4 + r] = (r + c) % 2 ? -minor : minor;
        }
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (det == 0.0f) return false;
    const float r = 1.0f / det;
    for (int i = 0; i < 16; ++i) matrix->m[i] = inv[i] * r;
    return true;
}
