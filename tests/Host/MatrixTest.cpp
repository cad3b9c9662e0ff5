#include "Files/Host/Matrix.h"

#include <gtest/gtest.h>

#define GLM_FORCE_DEPTH_ZERO_TO_ONE
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>

namespace matrix_test {
namespace {

// glm builds column-vector matrices stored column by column; the same floats
// read row by row are the row-vector matrix, so the two arrays compare as is.
void ExpectSame(const Matrix& ours, const glm::mat4& theirs, float tol = 1e-5f)
{
    const float* t = glm::value_ptr(theirs);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(ours.m[i], t[i], tol * std::fmax(1.0f, std::fabs(t[i]))) << "element " << i;
}

Matrix FromGlm(const glm::mat4& g)
{
    Matrix m;
    const float* t = glm::value_ptr(g);
    for (int i = 0; i < 16; ++i) m.m[i] = t[i];
    return m;
}

// p x M for a row vector (x, y, z, 1).
glm::vec4 Apply(const Matrix& m, glm::vec4 p)
{
    glm::vec4 r;
    for (int c = 0; c < 4; ++c) r[c] = p.x * m.m[c] + p.y * m.m[4 + c] + p.z * m.m[8 + c] + p.w * m.m[12 + c];
    return r;
}

TEST(MatrixBuilders, LookAtMatchesGlmLeftHanded)
{
    struct Case { glm::vec3 eye, target, up; };
    const Case cases[] = {
        {{0, 0, -10}, {0, 0, 0}, {0, 1, 0}},
        {{3, 4, 5}, {-1, 2, 0.5f}, {0, 1, 0}},
        {{100, -20, 7}, {0, 0, 0}, {0, 0, 2}},      // an up vector that is not unit length
        {{1, 1, 1}, {2, 3, 4}, {0.3f, 0.9f, -0.2f}},
    };
    for (const Case& c : cases) {
        Matrix m;
        Matrix_LookAt(&m, {c.eye.x, c.eye.y, c.eye.z}, {c.target.x, c.target.y, c.target.z}, {c.up.x, c.up.y, c.up.z});
        ExpectSame(m, glm::lookAtLH(c.eye, c.target, c.up), 1e-5f);
    }
    // From (0, 0, -10) towards the origin: identity rotation, last row (0, 0, 10, 1).
    Matrix m;
    Matrix_LookAt(&m, {0, 0, -10}, {0, 0, 0}, {0, 1, 0});
    const float expect[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 10, 1};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m.m[i], expect[i]) << i;
    // The target lands on the positive z axis in front of the eye.
    Matrix_LookAt(&m, {3, 4, 5}, {-1, 2, 0.5f}, {0, 1, 0});
    glm::vec4 t = Apply(m, {-1, 2, 0.5f, 1});
    EXPECT_NEAR(t.x, 0, 1e-5);
    EXPECT_NEAR(t.y, 0, 1e-5);
    EXPECT_GT(t.z, 0);
    // Degenerate input is not special-cased.
    Matrix_LookAt(&m, {1, 2, 3}, {1, 2, 3}, {0, 1, 0});
    EXPECT_FALSE(std::isfinite(m.m[0]));
}

TEST(MatrixBuilders, ProjectionsMatchGlmZeroToOneLeftHanded)
{
    struct Case { float a, b, n, f; };
    const Case cases[] = {{640, 480, 0.1f, 1000}, {1920, 1080, 1, 32000}, {200, 300, -50, 50}, {16, 9, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        Matrix m;
        Matrix_Ortho(&m, c.a, c.b, c.n, c.f);
        ExpectSame(m, glm::orthoLH_ZO(-c.a / 2, c.a / 2, -c.b / 2, c.b / 2, c.n, c.f));
        Matrix_Perspective(&m, c.a, c.b, c.n, c.f);
        ExpectSame(m, glm::frustumLH_ZO(-c.a / 2, c.a / 2, -c.b / 2, c.b / 2, c.n, c.f));
        const float fov = 0.9f, aspect = c.a / c.b;
        Matrix_PerspectiveFov(&m, fov, aspect, c.n, c.f);
        ExpectSame(m, glm::perspectiveLH_ZO(fov, aspect, c.n, c.f));
    }
    // Depth runs from 0 at the near plane to 1 at the far plane.
    Matrix m;
    Matrix_PerspectiveFov(&m, 1.2f, 4.0f / 3.0f, 2, 500);
    glm::vec4 nearPt = Apply(m, {0, 0, 2, 1}), farPt = Apply(m, {0, 0, 500, 1});
    EXPECT_NEAR(nearPt.z / nearPt.w, 0, 1e-6);
    EXPECT_NEAR(farPt.z / farPt.w, 1, 1e-6);
    // Ortho 640 x 480, near 0, far 1.
    Matrix_Ortho(&m, 640, 480, 0, 1);
    EXPECT_FLOAT_EQ(m.m[0], 2.0f / 640);
    EXPECT_FLOAT_EQ(m.m[5], 2.0f / 480);
    EXPECT_FLOAT_EQ(m.m[10], 1);
    EXPECT_FLOAT_EQ(m.m[14], 0);
}

TEST(MatrixBuilders, DegenerateProjectionsGiveTheIdentity)
{
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct Case { float a, b, n, f; };
    const Case cases[] = {{0, 480, 1, 10}, {640, 0, 1, 10}, {640, 480, 5, 5}};
    for (const Case& c : cases) {
        Matrix ms[3];
        Matrix_Ortho(&ms[0], c.a, c.b, c.n, c.f);
        Matrix_Perspective(&ms[1], c.a, c.b, c.n, c.f);
        Matrix_PerspectiveFov(&ms[2], c.a, c.b, c.n, c.f);
        for (const Matrix& m : ms)
            for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], identity[i]);
    }
    Matrix m;   // NaN is not degenerate
    Matrix_Ortho(&m, NAN, 480, 1, 10);
    EXPECT_TRUE(std::isnan(m.m[0]));
}

TEST(MatrixBuilders, RotationZAndProductsMatchGlm)
{
    Matrix r;
    Matrix_RotationZ(&r, 90);
    EXPECT_NEAR(r.m[0], 0, 1e-6);
    EXPECT_NEAR(r.m[1], -1, 1e-6);
    EXPECT_NEAR(r.m[4], 1, 1e-6);
    EXPECT_NEAR(r.m[5], 0, 1e-6);
    for (float deg : {0.0f, 30.0f, -45.0f, 200.0f}) {
        Matrix_RotationZ(&r, deg);
        // Rows (c, -s), (s, c): glm's rotation about z, transposed.
        ExpectSame(r, glm::transpose(glm::rotate(glm::mat4(1), glm::radians(deg), glm::vec3(0, 0, 1))));
    }

    // a x b applies a first, then b, to a row vector.
    Matrix_RotationZ(&r, 90);
    Matrix t = FromGlm(glm::translate(glm::mat4(1), glm::vec3(10, 20, 30)));
    EXPECT_FLOAT_EQ(t.m[12], 10);
    Matrix rt, tr;
    Matrix_Multiply(&rt, &r, &t);
    Matrix_Multiply(&tr, &t, &r);
    glm::vec4 p = Apply(rt, {1, 0, 0, 1});
    EXPECT_NEAR(p.x, 10, 1e-5);    // (1, 0) rotates to (0, -1), then moves
    EXPECT_NEAR(p.y, 19, 1e-5);
    glm::vec4 q = Apply(tr, {1, 0, 0, 1});
    EXPECT_NEAR(q.x, 20, 1e-5);    // moves to (11, 20), then rotates
    EXPECT_NEAR(q.y, -11, 1e-5);

    Matrix a = FromGlm(glm::mat4(1.5f, 2, -3, 4, 0.5f, 6, 7, -8, 9, 1, 0.25f, 2, -1, 3, 5, 1));
    Matrix b = FromGlm(glm::mat4(2, 0, 1, -1, 3, 1, 0.5f, 2, -2, 4, 1, 0, 1, 1, 1, 1));
    Matrix ab;
    Matrix_Multiply(&ab, &a, &b);
    // Row-vector a x b is column-vector B * A.
    ExpectSame(ab, glm::make_mat4(b.m) * glm::make_mat4(a.m));
    float arr[16];
    Matrix_MultiplyArray(arr, &a, b.m);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(arr[i], ab.m[i]);
    Matrix id, same;
    Matrix_Identity(&id);
    Matrix_Multiply(&same, &a, &id);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(same.m[i], a.m[i]);
    Matrix_Multiply(&same, &id, &a);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(same.m[i], a.m[i]);
}

} // namespace
} // namespace matrix_test

namespace matrix_test {
namespace {
TEST(MatrixInvert, MatchesGlmAndLeavesSingularMatricesAlone)
{
    const glm::mat4 cases[] = {
        glm::lookAtLH(glm::vec3(3, 4, 5), glm::vec3(-1, 2, 0.5f), glm::vec3(0, 1, 0)),
        glm::orthoLH(0.0f, 640.0f, 480.0f, 0.0f, 1.0f, 32000.0f),
        glm::perspectiveLH(1.0f, 4.0f / 3.0f, 0.5f, 1000.0f),
        glm::translate(glm::scale(glm::mat4(1.0f), glm::vec3(2, -3, 0.5f)), glm::vec3(10, 20, 30)),
        glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0.2f, 0.9f, -0.4f)),
    };
    for (const glm::mat4& g : cases) {
        Matrix m = FromGlm(g);
        ASSERT_TRUE(Matrix_Invert(&m));
        ExpectSame(m, glm::inverse(g), 1e-4f);
        // Inverting twice gives the matrix back.
        ASSERT_TRUE(Matrix_Invert(&m));
        ExpectSame(m, g, 1e-4f);
    }
    Matrix singular = FromGlm(glm::mat4(1.0f));
    singular.m[5] = 0.0f;
    const Matrix before = singular;
    EXPECT_FALSE(Matrix_Invert(&singular));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(singular.m[i], before.m[i]);
}
} // namespace
} // namespace matrix_test
