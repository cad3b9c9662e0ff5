// 4x4 matrices of the world, view and projection transforms: 16 floats row by
// row (element m[r][c] at r * 4 + c, translation in elements 12..14), row
// vectors multiplied from the left (p' = p x M), left-handed coordinates,
// projected depth from 0 at the near plane to 1 at the far plane.
#pragma once

struct Matrix {
    float m[16];
};

struct MatrixVec3 {
    float x, y, z;
};

// out = a x b: applied to a row vector, a acts first, then b. out must not be
// the storage of an operand.
void Matrix_Multiply(Matrix* out, const Matrix* a, const Matrix* b);
void Matrix_MultiplyArray(float* out, const Matrix* a, const float* b);
void Matrix_Identity(Matrix* out);

// View matrix looking from eye towards target; eye equal to target, or up
// along the view direction, gives non-finite elements.
void Matrix_LookAt(Matrix* out, MatrixVec3 eye, MatrixVec3 target, MatrixVec3 up);
void Matrix_RotationZ(Matrix* out, float degrees);

// Projections. A zero first or second size argument, or near equal to far,
// gives the identity instead.
void Matrix_PerspectiveFov(Matrix* out, float fovRadians, float aspect, float zNear, float zFar);
void Matrix_Perspective(Matrix* out, float width, float height, float zNear, float zFar);
void Matrix_Ortho(Matrix* out, float width, float height, float zNear, float zFar);

// Inverts m in place by cofactors; a matrix whose determinant is exactly 0 is
// left unchanged and false is returned.
bool Matrix_Invert(Matrix* m);
