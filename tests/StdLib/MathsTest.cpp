// The maths built-ins against Python's arithmetic (maths_reference.py, run
// at test time), plus the error paths and the epsilon rules.
#include "Files/StdLib/Maths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Fn = std::function<double(const std::vector<double>&)>;

const std::map<std::string, Fn>& ReferenceFunctions()
{
    static const std::map<std::string, Fn> table = {
        {"round", [](auto& a) { return Maths_Round(a[0]); }},
        {"dsin", [](auto& a) { return Maths_DegSin(a[0]); }},
        {"dcos", [](auto& a) { return Maths_DegCos(a[0]); }},
        {"dtan", [](auto& a) { return Maths_DegTan(a[0]); }},
        {"degtorad", [](auto& a) { return Maths_DegToRad(a[0]); }},
        {"radtodeg", [](auto& a) { return Maths_RadToDeg(a[0]); }},
        {"darctan", [](auto& a) { return Maths_RadToDeg(std::atan(a[0])); }},
        {"arctan2", [](auto& a) { return std::atan2(a[0], a[1]); }},
        {"darctan2", [](auto& a) { return std::atan2(a[0], a[1]) * 180.0 / 3.141592653589793; }},
        {"log2", [](auto& a) { return Maths_Log2(a[0]); }},
        {"logn", [](auto& a) { return Maths_LogN(a[0], a[1]); }},
        {"clamp", [](auto& a) { return Maths_Clamp(a[0], a[1], a[2]); }},
        {"lerp", [](auto& a) { return Maths_Lerp(a[0], a[1], a[2]); }},
        {"dot_product", [](auto& a) { return Maths_DotProduct(a[0], a[1], a[2], a[3]); }},
        {"dot_product_3d", [](auto& a) { return Maths_DotProduct3D(a[0], a[1], a[2], a[3], a[4], a[5]); }},
        {"point_distance", [](auto& a) { return (double)Maths_PointDistance(a[0], a[1], a[2], a[3]); }},
        {"point_distance_3d",
         [](auto& a) { return (double)Maths_PointDistance3D(a[0], a[1], a[2], a[3], a[4], a[5]); }},
        {"point_direction", [](auto& a) { return (double)Maths_PointDirection(a[0], a[1], a[2], a[3]); }},
        {"dot_product_normalised",
         [](auto& a) { return (double)Maths_DotProductNormalised(a[0], a[1], a[2], a[3]); }},
        {"dot_product_3d_normalised",
         [](auto& a) { return (double)Maths_DotProduct3DNormalised(a[0], a[1], a[2], a[3], a[4], a[5]); }},
        {"lengthdir_x", [](auto& a) { return (double)Maths_LengthDirX(a[0], a[1]); }},
        {"lengthdir_y", [](auto& a) { return (double)Maths_LengthDirY(a[0], a[1]); }},
        {"angle_difference", [](auto& a) { return (double)Maths_AngleDifference(a[0], a[1]); }},
    };
    return table;
}

// Distance in units in the last place, in the given precision; 0 for equal
// values (either sign of zero) and for two NaNs.
int64_t UlpDistance(double a, double b, bool single)
{
    if (std::isnan(a) || std::isnan(b)) return (std::isnan(a) && std::isnan(b)) ? 0 : INT64_MAX;
    if (a == b) return 0;
    if (single) {
        float fa = (float)a, fb = (float)b;
        int32_t ia, ib;
        std::memcpy(&ia, &fa, 4);
        std::memcpy(&ib, &fb, 4);
        if (ia < 0) ia = INT32_MIN - ia;
        if (ib < 0) ib = INT32_MIN - ib;
        return std::llabs((int64_t)ia - ib);
    }
    int64_t ia, ib;
    std::memcpy(&ia, &a, 8);
    std::memcpy(&ib, &b, 8);
    if (ia < 0) ia = INT64_MIN - ia;
    if (ib < 0) ib = INT64_MIN - ib;
    if ((ia < 0) != (ib < 0)) return INT64_MAX;
    return std::llabs(ia - ib);
}

struct ReferenceCase {
    std::string name;
    int ulps;
    bool single;
    std::vector<double> args;
    double expected;
    std::string line;
};

std::vector<ReferenceCase> LoadReferenceCases()
{
    std::string cmd = std::string("python3 ") + VANTOR_SOURCE_DIR + "/tests/StdLib/maths_reference.py";
    FILE* pipe = popen(cmd.c_str(), "r");
    std::vector<ReferenceCase> cases;
    if (!pipe) return cases;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, pipe)) {
        std::istringstream in(buf);
        ReferenceCase c;
        std::string prec, tok;
        in >> c.name >> c.ulps >> prec;
        c.single = prec == "f";
        while (in >> tok && tok != "=") c.args.push_back(std::strtod(tok.c_str(), nullptr));
        in >> tok;
        c.expected = std::strtod(tok.c_str(), nullptr);
        c.line = buf;
        cases.push_back(std::move(c));
    }
    pclose(pipe);
    return cases;
}

TEST(MathsReference, AgreesWithPython)
{
    auto cases = LoadReferenceCases();
    ASSERT_GT(cases.size(), 5000u) << "python3 reference generator did not run";
    std::map<std::string, int> seen;
    int64_t worst = 0;
    for (const auto& c : cases) {
        auto it = ReferenceFunctions().find(c.name);
        ASSERT_NE(it, ReferenceFunctions().end()) << c.name;
        std::vector<double> args = c.args;
        if (c.single)
            for (double& a : args) a = (float)a;
        double got = it->second(args);
        int64_t d = UlpDistance(got, c.expected, c.single);
        worst = std::max(worst, d);
        EXPECT_LE(d, c.ulps) << c.line << " got " << got;
        ++seen[c.name];
    }
    EXPECT_EQ(seen.size(), ReferenceFunctions().size());
    RecordProperty("worst_ulps", (int)worst);
}

// The rules scripts rely on, with their exact values.
TEST(MathsRules, RoundingSignAndFraction)
{
    struct { double x, round; } rounds[] = {
        {0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {3.5, 4}, {1e300, 1e300}, {-0.25, 0},
    };
    for (auto& r : rounds) EXPECT_EQ(Maths_Round(r.x), r.round) << r.x;
    EXPECT_TRUE(std::isnan(Maths_Round(NAN)));
    EXPECT_EQ(Maths_Round(INFINITY), INFINITY);
    EXPECT_EQ(Maths_Round(9.3e18), 9.3e18);   // beyond int64: unchanged
    EXPECT_EQ(Maths_Sign(-0.0), 0.0);
    EXPECT_EQ(Maths_Sign(NAN), -1.0);
    EXPECT_EQ(Maths_Sign(-3.0), -1.0);
    EXPECT_EQ(Maths_Sign(1e-300), 1.0);
    EXPECT_EQ(Maths_Frac(-1.25), -0.25);
    EXPECT_EQ(Maths_Frac(7.75), 0.75);
}

class MathsEpsilon : public ::testing::Test {
protected:
    void TearDown() override { Maths_SetEpsilon(0.00001); }
};

TEST_F(MathsEpsilon, SqrtRangeFollowsEpsilon)
{
    double r = -1;
    EXPECT_EQ(Maths_Sqrt(-0.000001, &r), nullptr);
    EXPECT_EQ(r, 0.0);
    EXPECT_STREQ(Maths_Sqrt(-0.1, &r), "Cannot apply sqrt to negative number.");
    EXPECT_STREQ(Maths_Sqrt(NAN, &r), "Cannot apply sqrt to NaN");
    EXPECT_TRUE(Maths_SetEpsilon(0.2));
    EXPECT_EQ(Maths_Sqrt(-0.1, &r), nullptr);
    EXPECT_EQ(r, 0.0);
    EXPECT_EQ(Maths_Sqrt(16.0, &r), nullptr);
    EXPECT_EQ(r, 4.0);
}

TEST_F(MathsEpsilon, ArcFunctionsAcceptEpsilonOutsideUnitRange)
{
    double r;
    EXPECT_EQ(Maths_ArcSin(1.000001, &r, false), nullptr);
    EXPECT_EQ(r, std::asin(1.0));
    EXPECT_STREQ(Maths_ArcSin(1.1, &r, false), "Error in function arcsin().");
    EXPECT_STREQ(Maths_ArcSin(NAN, &r, true), "Error in function arcsin().");
    EXPECT_EQ(Maths_ArcSin(-1.0, &r, true), nullptr);
    EXPECT_EQ(r, -90.0);
    EXPECT_STREQ(Maths_ArcCos(-1.1, &r, false), "Error in function arccos().");
    EXPECT_EQ(Maths_ArcCos(-1.000001, &r, true), nullptr);
    EXPECT_EQ(r, 180.0);
    EXPECT_EQ(Maths_ArcCos(0.5, &r, false), nullptr);
    EXPECT_EQ(r, std::acos(0.5));
}

TEST_F(MathsEpsilon, SetterRejectsOutOfRangeAndCallsHook)
{
    static int calls;
    static double seen;
    calls = 0;
    Maths_SetValueChangeHook([](int code, const void* v) {
        EXPECT_EQ(code, 1);
        seen = *(const double*)v;
        ++calls;
    });
    EXPECT_FALSE(Maths_SetEpsilon(1.0));
    EXPECT_FALSE(Maths_SetEpsilon(-0.5));
    EXPECT_FALSE(Maths_SetEpsilon(NAN));
    EXPECT_EQ(Maths_GetEpsilon(), 0.00001);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(Maths_SetEpsilon(0.0));
    EXPECT_EQ(Maths_GetEpsilon(), 1e-11);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, 1e-11);
    Maths_SetValueChangeHook(nullptr);
}

TEST(MathsRules, MedianTakesUpperMiddle)
{
    struct { std::vector<double> in; double median; } rows[] = {
        {{4, 1, 3, 2}, 3}, {{5}, 5}, {{}, 0}, {{9, -1, 4}, 4}, {{2, 2, 1, 1}, 2},
    };
    for (auto& r : rows) EXPECT_EQ(Maths_Median(r.in.data(), (int)r.in.size()), r.median);
}

TEST(MathsRules, AnglesAndDirections)
{
    EXPECT_EQ(Maths_PointDirection(0, 0, 10, 0), 0.0f);
    EXPECT_EQ(Maths_PointDirection(0, 0, 0, 10), 270.0f);
    EXPECT_EQ(Maths_PointDirection(0, 0, 0, -10), 90.0f);
    EXPECT_EQ(Maths_PointDirection(0, 0, -10, 0), 180.0f);
    EXPECT_EQ(Maths_PointDirection(5, 5, 5, 5), 0.0f);
    EXPECT_EQ(Maths_LengthDirX(10, 90), 0.0f);
    EXPECT_EQ(Maths_LengthDirY(10, 90), -10.0f);
    EXPECT_EQ(Maths_LengthDirX(10, 180), -10.0f);
    EXPECT_EQ(Maths_AngleDifference(10, 350), 20.0f);
    EXPECT_EQ(Maths_AngleDifference(350, 10), -20.0f);
    EXPECT_EQ(Maths_AngleDifference(180, 0), -180.0f);
    EXPECT_EQ(Maths_Clamp(5, 10, 0), 0.0);
    EXPECT_EQ(Maths_Clamp(-1, 0, 10), 0.0);
    EXPECT_TRUE(std::isnan(Maths_Clamp(NAN, 0, 10)));
    EXPECT_EQ(Maths_Clamp(3, NAN, 10), 3.0);
    EXPECT_EQ(Maths_Lerp(10, 20, 0.25), 12.5);
    EXPECT_EQ(Maths_PointDistance(0, 0, 3, 4), 5.0f);
}

}  // namespace
