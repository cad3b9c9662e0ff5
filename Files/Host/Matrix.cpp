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
    const float depth = zFar / (zFar - zNear);
    SetRows(out, {w, 0, 0, 0, 0, h, 0, 0, 0, 0, depth, 1, 0, 0, -zNear * zFar / (zFar - zNear), 0});
}

void Matrix_Perspective(Matrix* out, float width, float height, float zNear, float zFar)
{
    if (width == 0.0f || height == 0.0f || zNear == zFar) {
        Matrix_Identity(out);
        return;
    }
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
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (det == 0.0f) return false;
    const float r = 1.0f / det;
    for (int i = 0; i < 16; ++i) matrix->m[i] = inv[i] * r;
    return true;
}
