// The maths built-ins against Python's arithmetic (maths_reference.py, run
// at test time), plus the error paths and the epsilon rules.
#include "BuiltinFixture.h"

#include "Files/Script/Interpreter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Distance in units in the last place, in the given precision; 0 for equal
// values (either sign of zero) and for two NaNs.
int64_t UlpDistance(double a, double b, bool single)
{
    // A NaN against a number gets the greatest distance, so it fails whatever ulps bound the case
    // carries.
    if (std::isnan(a) || std::isnan(b)) return (std::isnan(a) && std::isnan(b)) ? 0 : INT64_MAX;
    if (a == b) return 0;
    if (single) {
        // Both values are narrowed first, so two doubles that differ but round to the same float
        // come out at distance 0.
        float fa = (float)a, fb = (float)b;
        int32_t ia, ib;
        std::memcpy(&ia, &fa, 4);
        std::memcpy(&ib, &fb, 4);
        // The bits of a negative float, read as an integer, grow as the value moves away from
        // zero. This mirrors them: negative zero (INT32_MIN) becomes 0 and the smallest negative
        // denormal (INT32_MIN + 1) becomes -1. The integers then run in the order of the floats,
        // and their difference counts the steps between them.
        if (ia < 0) ia = INT32_MIN - ia;
        if (ib < 0) ib = INT32_MIN - ib;
        // The subtraction is done in 64 bits, because two mapped values of opposite sign can
        // differ by more than an int32_t holds.
        return std::llabs((int64_t)ia - ib);
    }
    int64_t ia, ib;
    std::memcpy(&ia, &a, 8);
    std::memcpy(&ib, &b, 8);
    if (ia < 0) ia = INT64_MIN - ia;
    if (ib < 0) ib = INT64_MIN - ib;
    // There is no wider integer to subtract in here, so values on opposite sides of zero get the
    // greatest distance instead of a possible overflow. Even the two smallest denormals of
    // opposite sign count as far apart in double precision, whereas in single precision their
    // distance is 2.
    if ((ia < 0) != (ib < 0)) return INT64_MAX;
    return std::llabs(ia - ib);
}

// One line of the script's output, split at blanks: name, ulps, precision, the arguments, an
// equals sign, then the expected value.
struct ReferenceCase {
    std::string name;
    int ulps;
    bool single;
    std::vector<double> args;
    double expected;
    std::string line;
};

// Returns an empty list when the pipe can't be opened. A missing python3 usually still gives a
// pipe, because popen starts a shell, and then there are simply no lines to read. The caller
// therefore has to check the number of cases.
std::vector<ReferenceCase> LoadReferenceCases()
{
    std::string cmd = std::string("python3 ") + VANTOR_SOURCE_DIR + "/tests/StdLib/maths_reference.py";
    FILE* pipe = popen(cmd.c_str(), "r");
    std::vector<ReferenceCase> cases;
    if (!pipe) return cases;
    // A line has to fit in 1023 characters. The rest of a longer one would be read as a case of
    // its own.
    char buf[1024];
    while (std::fgets(buf, sizeof buf, pipe)) {
        std::istringstream in(buf);
        ReferenceCase c;
        std::string prec, tok;
        in >> c.name >> c.ulps >> prec;
        // Any precision word other than "f" selects double precision.
        c.single = prec == "f";
        while (in >> tok && tok != "=") c.args.push_back(std::strtod(tok.c_str(), nullptr));
        in >> tok;
        // strtod also reads "nan" and "inf", which extracting a double from the stream need not
        // do.
        c.expected = std::strtod(tok.c_str(), nullptr);
        c.line = buf;
        cases.push_back(std::move(c));
    }
    pclose(pipe);
    return cases;
}

class MathsBuiltins : public BuiltinTest {};

// Every case of the Python table through the registered built-in, so the
// argument reading (single precision where the built-in reads floats) is
// checked along with the arithmetic.
TEST_F(MathsBuiltins, AgreeWithPython)
{
    auto cases = LoadReferenceCases();
    // Without this check an empty table would pass, since the loop below would have nothing to
    // compare.
    ASSERT_GT(cases.size(), 5000u) << "python3 reference generator did not run";
    std::map<std::string, int> seen;
    for (const auto& c : cases) {
        std::vector<RValue> args;
        for (double a : c.args) args.push_back(RValue_Number(a));
        RValue r = CallV(c.name.c_str(), args);
        // A wrong kind ends the test, because the comparison below reads r.real and that field
        // holds the result only for a number.
        ASSERT_EQ(r.Kind(), VALUE_NUMBER) << c.line;
        int64_t d = UlpDistance(r.real, c.expected, c.single);
        EXPECT_LE(d, c.ulps) << c.line << " got " << r.real;
        ++seen[c.name];
    }
    // The case count alone could be met by a few functions with many rows, so the number of
    // different names is checked too.
    EXPECT_GE(seen.size(), 23u);
}

// The rules scripts rely on, with their exact values.
TEST(MathsRules, RoundingSignAndFraction)
{
    // Halves go to the even neighbour: 0.5 gives 0 and 2.5 gives 2, while 1.5 gives 2 and 3.5
    // gives 4. The comparison treats both zeros as equal, so the rows for -0.5 and -0.25 don't fix
    // the sign of the zero.
    struct { double x, round; } rounds[] = {
        {0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {3.5, 4}, {1e300, 1e300}, {-0.25, 0},
    };
    for (auto& r : rounds) EXPECT_EQ(Maths_Round(r.x), r.round) << r.x;
    EXPECT_TRUE(std::isnan(Maths_Round(NAN)));
    EXPECT_EQ(Maths_Round(INFINITY), INFINITY);
    EXPECT_EQ(Maths_Round(9.3e18), 9.3e18);   // beyond int64: unchanged
    EXPECT_EQ(Maths_Sign(-0.0), 0.0);
    // NaN counts as negative here. It gives neither 0 nor NaN.
    EXPECT_EQ(Maths_Sign(NAN), -1.0);
    EXPECT_EQ(Maths_Sign(-3.0), -1.0);
    EXPECT_EQ(Maths_Sign(1e-300), 1.0);
    // The fraction keeps the sign of its argument: -1.25 gives -0.25, not 0.75. Both values are
    // exact in binary, so they can be compared for equality.
    EXPECT_EQ(Maths_Frac(-1.25), -0.25);
    EXPECT_EQ(Maths_Frac(7.75), 0.75);
}

// The epsilon is shared by the whole process. TearDown also runs after a failed assertion, so a
// test may leave any value behind without changing the tolerance for those that follow.
class MathsEpsilon : public ::testing::Test {
protected:
    void TearDown() override { Maths_SetEpsilon(0.00001); }
};

TEST_F(MathsEpsilon, SqrtRangeFollowsEpsilon)
{
    double r = -1;
    // The functions return null on success and an error text otherwise, with the value going out
    // through the pointer. Here -0.000001 lies within 0.00001 of zero and counts as 0. Since r
    // starts at -1, the check below proves that it was written.
    EXPECT_EQ(Maths_Sqrt(-0.000001, &r), nullptr);
    EXPECT_EQ(r, 0.0);
    EXPECT_STREQ(Maths_Sqrt(-0.1, &r), "Cannot apply sqrt to negative number.");
    EXPECT_STREQ(Maths_Sqrt(NAN, &r), "Cannot apply sqrt to NaN");
    // With the epsilon at 0.2, the -0.1 refused above is accepted and again gives 0.
    EXPECT_TRUE(Maths_SetEpsilon(0.2));
    EXPECT_EQ(Maths_Sqrt(-0.1, &r), nullptr);
    EXPECT_EQ(r, 0.0);
    EXPECT_EQ(Maths_Sqrt(16.0, &r), nullptr);
    EXPECT_EQ(r, 4.0);
}

TEST_F(MathsEpsilon, ArcFunctionsAcceptEpsilonOutsideUnitRange)
{
    double r;
    // 1.000001 is over the limit by 0.000001, less than the epsilon, so the result is exactly that
    // of 1.0. 1.1 is over by far more and gives the error.
    EXPECT_EQ(Maths_ArcSin(1.000001, &r, false), nullptr);
    EXPECT_EQ(r, std::asin(1.0));
    EXPECT_STREQ(Maths_ArcSin(1.1, &r, false), "Error in function arcsin().");
    EXPECT_STREQ(Maths_ArcSin(NAN, &r, true), "Error in function arcsin().");
    // The last argument selects degrees, so -1 gives -90 and not minus half of pi.
    EXPECT_EQ(Maths_ArcSin(-1.0, &r, true), nullptr);
    EXPECT_EQ(r, -90.0);
    EXPECT_STREQ(Maths_ArcCos(-1.1, &r, false), "Error in function arccos().");
    EXPECT_EQ(Maths_ArcCos(-1.000001, &r, true), nullptr);
    EXPECT_EQ(r, 180.0);
    EXPECT_EQ(Maths_ArcCos(0.5, &r, false), nullptr);
    EXPECT_EQ(r, std::acos(0.5));
}

TEST_F(MathsEpsilon, SetterRejectsOutOfRangeAndTakesZeroAsTheSmallest)
{
    EXPECT_FALSE(Maths_SetEpsilon(1.0));
    EXPECT_FALSE(Maths_SetEpsilon(-0.5));
    EXPECT_FALSE(Maths_SetEpsilon(NAN));
    // The three refused values, 1.0 among them, have left the epsilon as it was.
    EXPECT_EQ(Maths_GetEpsilon(), 0.00001);
    EXPECT_EQ(g_MathEpsilon, 0.00001);
    EXPECT_TRUE(Maths_SetEpsilon(0.0));
    EXPECT_EQ(Maths_GetEpsilon(), 1e-11);
    EXPECT_EQ(g_MathEpsilon, 1e-11);   // the interpreter's comparisons read this one
}

TEST(MathsRules, MedianTakesUpperMiddle)
{
    // With an even count the upper of the two middle values is taken, not their mean: 4, 1, 3, 2
    // sorts to 1, 2, 3, 4, and index 4 / 2 = 2 holds 3. An empty list gives 0.
    struct { std::vector<double> in; double median; } rows[] = {
        {{4, 1, 3, 2}, 3}, {{5}, 5}, {{}, 0}, {{9, -1, 4}, 4}, {{2, 2, 1, 1}, 2},
    };
    for (auto& r : rows) EXPECT_EQ(Maths_Median(r.in.data(), (int)r.in.size()), r.median);
}

TEST(MathsRules, AnglesAndDirections)
{
    EXPECT_EQ(Maths_PointDirection(0, 0, 10, 0), 0.0f);
    // The y axis points down, so a target at y = 10 lies at 270 degrees and one at y = -10 at 90.
    // Maths_LengthDirY follows the same rule and gives -10 for 90 degrees.
    EXPECT_EQ(Maths_PointDirection(0, 0, 0, 10), 270.0f);
    EXPECT_EQ(Maths_PointDirection(0, 0, 0, -10), 90.0f);
    EXPECT_EQ(Maths_PointDirection(0, 0, -10, 0), 180.0f);
    EXPECT_EQ(Maths_PointDirection(5, 5, 5, 5), 0.0f);
    // The result must be exactly zero, although the cosine of 90 degrees worked out in radians
    // leaves a tiny remainder.
    EXPECT_EQ(Maths_LengthDirX(10, 90), 0.0f);
    EXPECT_EQ(Maths_LengthDirY(10, 90), -10.0f);
    EXPECT_EQ(Maths_LengthDirX(10, 180), -10.0f);
    // The result is the first angle minus the second, brought into the range from -180 up to but
    // not including 180: 10 - 350 = -340, plus 360 gives 20. For that reason 180 against 0 gives
    // -180.
    EXPECT_EQ(Maths_AngleDifference(10, 350), 20.0f);
    EXPECT_EQ(Maths_AngleDifference(350, 10), -20.0f);
    EXPECT_EQ(Maths_AngleDifference(180, 0), -180.0f);
    // With the limits swapped the upper one decides: 5 is raised to 10 and then cut to 0. A NaN
    // value stays NaN, and a NaN limit has no effect.
    EXPECT_EQ(Maths_Clamp(5, 10, 0), 0.0);
    EXPECT_EQ(Maths_Clamp(-1, 0, 10), 0.0);
    EXPECT_TRUE(std::isnan(Maths_Clamp(NAN, 0, 10)));
    EXPECT_EQ(Maths_Clamp(3, NAN, 10), 3.0);
    EXPECT_EQ(Maths_Lerp(10, 20, 0.25), 12.5);
    EXPECT_EQ(Maths_PointDistance(0, 0, 3, 4), 5.0f);
}

TEST_F(MathsBuiltins, ErrorsAreRaisedWithTheirTexts)
{
    EXPECT_EQ(Error("sqrt", {N(-0.1)}), "Cannot apply sqrt to negative number.");
    EXPECT_EQ(Error("sqrt", {N(NAN)}), "Cannot apply sqrt to NaN");
    EXPECT_EQ(Error("arcsin", {N(1.1)}), "Error in function arcsin().");
    EXPECT_EQ(Error("darcsin", {N(-2)}), "Error in function arcsin().");
    EXPECT_EQ(Error("arccos", {N(NAN)}), "Error in function arccos().");
    EXPECT_EQ(Error("darccos", {N(1.5)}), "Error in function arccos().");
    // Error gives an empty string when the call raises nothing.
    EXPECT_EQ(Error("sqrt", {N(-0.000001)}), "");
    EXPECT_EQ(Real(Call("sqrt", {N(-0.000001)})), 0.0);
    // arcsin reads its argument in single precision: 1.000001f is within epsilon.
    EXPECT_EQ(Real(Call("arcsin", {N(1.000001)})), std::asin(1.0));
    std::string e = Error("sqrt", {S("abc")});
    EXPECT_NE(e.find("expecting a Number"), std::string::npos) << e;
    // Messages count arguments from 1, so the array in second place is reported as argument 2.
    std::string m = Error("mean", {N(1), A({N(1)})});
    EXPECT_NE(m.find("argument 2 incorrect type (array) expecting a Number (QVGR)"), std::string::npos) << m;
}

TEST_F(MathsBuiltins, EpsilonBuiltins)
{
    EXPECT_EQ(Real(Call("math_get_epsilon", {})), 0.00001);
    Call("math_set_epsilon", {N(0.2)});
    EXPECT_EQ(g_MathEpsilon, 0.2);   // the interpreter's comparisons use the same tolerance
    EXPECT_EQ(Real(Call("sqrt", {N(-0.1)})), 0.0);
    // 1 and -0.5 are both refused, so the getter still gives 0.2 afterwards.
    Call("math_set_epsilon", {N(1)});
    Call("math_set_epsilon", {N(-0.5)});
    EXPECT_EQ(Real(Call("math_get_epsilon", {})), 0.2);
    Call("math_set_epsilon", {N(0)});
    EXPECT_EQ(Real(Call("math_get_epsilon", {})), 1e-11);
    // This fixture doesn't restore the epsilon as MathsEpsilon does, so the test puts the default
    // back itself.
    Maths_SetEpsilon(0.00001);
}

TEST_F(MathsBuiltins, AggregatesKeepTheWinnersKind)
{
    // The Int64 2 and the number 2 tie for the minimum. The earlier one is returned with its own
    // kind.
    RValue r = Call("min", {N(3), RValue_Int64(2), N(2)});
    EXPECT_EQ(r.Kind(), VALUE_INT64);
    EXPECT_EQ(r.i64, 2);
    RValue first = S("1");
    RValue m = Call("max", {first, N(1)});   // tie: the first argument, a string
    EXPECT_EQ(m.Kind(), VALUE_STRING);
    // A NaN in first place stays the result, while one further on never replaces the value held so
    // far. So max of -5, NaN and 4 is 4.
    EXPECT_TRUE(std::isnan(Real(Call("min", {N(NAN), N(-5)}))));
    EXPECT_EQ(Real(Call("max", {N(-5), N(NAN), N(4)})), 4.0);
    EXPECT_EQ(Real(Call("min", {})), 0.0);
    EXPECT_EQ(Real(Call("median", {N(4), N(1), N(3), N(2)})), 3.0);
    EXPECT_EQ(Real(Call("median", {N(5)})), 5.0);
    EXPECT_EQ(Real(Call("median", {})), 0.0);
    EXPECT_EQ(Real(Call("mean", {})), 0.0);
    // The bool counts as 1: (1 + 1 + 4) / 3 = 2.
    EXPECT_EQ(Real(Call("mean", {N(1), B(true), N(4)})), 2.0);
    EXPECT_EQ(Real(Call("clamp", {N(5), N(10), N(0)})), 0.0);
    EXPECT_EQ(Real(Call("lerp", {N(10), N(20), N(0.25)})), 12.5);
}

TEST_F(MathsBuiltins, Conversions)
{
    RValue r = Call("real", {S("2.5")});
    EXPECT_EQ(Real(r), 2.5);
    EXPECT_EQ(Error("real", {S("x1")}), "unable to convert string \"x1\" to number");
    RValue b = Call("bool", {N(0.6)});
    EXPECT_EQ(b.Kind(), VALUE_BOOL);
    EXPECT_EQ(b.real, 1.0);
    EXPECT_EQ(Call("bool", {S("false")}).real, 0.0);
    EXPECT_EQ(Error("bool", {A({N(1)})}), "bool argument is array");
    // The fraction is cut off towards zero, so -7.9 gives -7 and not -8.
    RValue i = Call("int64", {N(-7.9)});
    EXPECT_EQ(i.Kind(), VALUE_INT64);
    EXPECT_EQ(i.i64, -7);
    // The text is read as hexadecimal without needing a prefix: "ff" is 255.
    RValue p = Call("ptr", {S("ff")});
    EXPECT_EQ(p.Kind(), VALUE_PTR);
    EXPECT_EQ((intptr_t)p.ptr, 255);
    EXPECT_EQ(Real(Call("round", {N(2.5)})), 2.0);
    EXPECT_EQ(Real(Call("round", {N(-1.5)})), -2.0);
    EXPECT_EQ(Real(Call("sign", {N(-0.0)})), 0.0);
    EXPECT_EQ(Real(Call("frac", {N(-1.25)})), -0.25);
    EXPECT_EQ(Real(Call("abs", {N(-0.0)})), 0.0);
    // The comparison above can't tell -0.0 from 0.0, so the sign bit is checked as well.
    EXPECT_FALSE(std::signbit(Real(Call("abs", {N(-0.0)}))));
}

// A handler reached through a function value may get fewer arguments than
// it reads: the missing ones are undefined, never the caller's neighbours.
TEST_F(MathsBuiltins, MissingArgumentsReadAsUndefined)
{
    std::string e = Error("point_distance", {N(1), N(2)});
    EXPECT_NE(e.find("incorrect type (undefined)"), std::string::npos) << e;
    int index = -1;
    ASSERT_TRUE(Function_FindIndex("angle_difference", &index));
    // Maths_AngleDifference takes two angles, yet the table records one argument. The registered
    // count is therefore no measure of how many values the calculation needs.
    EXPECT_EQ(g_Functions[index].argc, 1);
}

}  // namespace
