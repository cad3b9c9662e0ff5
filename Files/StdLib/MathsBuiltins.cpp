// Handlers of the maths, vector, angle, epsilon and conversion built-ins.
#include "Files/StdLib/Maths.h"

#include "Files/Script/Script.h"

#include <cmath>
#include <vector>

namespace {

// Bridges script values and plain arithmetic: a handler reads its arguments as numbers, calls a
// function of Maths.h or the C++ maths library and stores the answer as a script value. Handlers
// with a fixed argument count first pass through Args, which pads short calls; min, max, mean and
// median loop over argc instead. Results of functions that can reject their input go through
// Checked, which raises the error text. A result slot is freed before it is overwritten, so the
// new value is computed first. Maths_Rows ties the script names to the handlers.
void SetReal(RValue& result, double d)
{
    ValueFree(&result);
    result = RValue_Number(d);
}

// Arguments padded with undefined up to need (a handler reached through a
// function value may be called with fewer than it reads).
struct Args {
    // need must not exceed 6, the size of pad. With enough arguments v is the caller's array
    // itself; otherwise v points into this object's own pad, so an Args must stay where it was
    // built and not be copied.
    Args(RValue* args, int argc, int need) : v(args)
    {
        if (argc >= need) return;
        // With argc 1 and need 3, pad[0] takes the argument and pad[1] and pad[2] become
        // undefined; the conversion of undefined is then left to the Arg_ readers.
        for (int i = 0; i < need; ++i) pad[i] = i < argc ? args[i] : RValue_Undefined();
        v = pad;
    }
    RValue* v;
    RValue pad[6];
};

// Both macros expect a local Args named a in the calling handler.
#define REAL(i) Arg_GetReal(a.v, (i))
#define FLOAT(i) Arg_GetFloat(a.v, (i))

// One-argument real functions.
template <double (*F)(double)>
void Unary(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // F is a template argument, so each instantiation is a separate function with the handler
    // signature and can stand in the table without a wrapper of its own.
    Args a(args, argc, 1);
    SetReal(result, F(REAL(0)));
}

// These wrappers give the library functions the exact double(double) shape that Unary takes.
double Abs(double x) { return std::fabs(x); }
double Floor(double x) { return std::floor(x); }
double Ceil(double x) { return std::ceil(x); }
double Sqr(double x) { return x * x; }
double Exp(double x) { return std::exp(x); }
double Ln(double x) { return std::log(x); }
double Log10(double x) { return std::log10(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double ArcTan(double x) { return std::atan(x); }
double DArcTan(double x) { return Maths_RadToDeg(std::atan(x)); }

// A checked function's error leaves the result the real 0.
void Checked(RValue& result, const char* error, double value)
{
    if (error) {
        // The result is set before the raise, so it is already 0 however Error_Raise leaves.
        SetReal(result, 0.0);
        // The text goes in as an argument, not as the format, so a percent sign in it would be
        // printed as it is.
        Error_Raise("%s", error);
        return;
    }
    SetReal(result, value);
}

// The one-argument built-ins.
constexpr BuiltinHandler F_Abs = Unary<Abs>;
// Halves go to the even neighbour: round(2.5) is 2 and round(3.5) is 4.
constexpr BuiltinHandler F_Round = Unary<Maths_Round>;
constexpr BuiltinHandler F_Floor = Unary<Floor>;
constexpr BuiltinHandler F_Ceil = Unary<Ceil>;
constexpr BuiltinHandler F_Sign = Unary<Maths_Sign>;
constexpr BuiltinHandler F_Frac = Unary<Maths_Frac>;
constexpr BuiltinHandler F_Sqr = Unary<Sqr>;
constexpr BuiltinHandler F_Exp = Unary<Exp>;
// Nothing is range-checked here, unlike sqrt: ln(0) is minus infinity and ln(-1) is NaN.
constexpr BuiltinHandler F_Ln = Unary<Ln>;
constexpr BuiltinHandler F_Log2 = Unary<Maths_Log2>;
constexpr BuiltinHandler F_Log10 = Unary<Log10>;
constexpr BuiltinHandler F_Sin = Unary<Sin>;
constexpr BuiltinHandler F_Cos = Unary<Cos>;
constexpr BuiltinHandler F_Tan = Unary<Tan>;
constexpr BuiltinHandler F_Arctan = Unary<ArcTan>;
constexpr BuiltinHandler F_Dsin = Unary<Maths_DegSin>;
constexpr BuiltinHandler F_Dcos = Unary<Maths_DegCos>;
constexpr BuiltinHandler F_Dtan = Unary<Maths_DegTan>;
constexpr BuiltinHandler F_Darctan = Unary<DArcTan>;
constexpr BuiltinHandler F_Degtorad = Unary<Maths_DegToRad>;
constexpr BuiltinHandler F_Radtodeg = Unary<Maths_RadToDeg>;

}  // namespace

static void F_Sqrt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 1);
    // Maths_Sqrt leaves r untouched when it fails, yet r is still passed to Checked, hence the
    // starting value.
    double r = 0;
    // With the initial epsilon of 0.00001, -0.000005 counts as 0 and gives 0, while -0.1 raises
    // the error.
    const char* e = Maths_Sqrt(REAL(0), &r);
    Checked(result, e, r);
}

static void F_ArcSin(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 1);
    double r = 0;
    const char* e = Maths_ArcSin((double)FLOAT(0), &r, false);   // read in single precision
    Checked(result, e, r);
}

static void F_DArcSin(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 1);
    double r = 0;
    // Inputs just past the ends are clamped within the epsilon: at its initial value 1.000005
    // counts as 1 and gives 90 degrees.
    const char* e = Maths_ArcSin(REAL(0), &r, true);
    Checked(result, e, r);
}

static void F_ArcCos(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 1);
    double r = 0;
    // Read in double precision, unlike arcsin, so the two can differ in the last digits for the
    // same argument.
    const char* e = Maths_ArcCos(REAL(0), &r, false);
    Checked(result, e, r);
}

static void F_DArcCos(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 1);
    double r = 0;
    const char* e = Maths_ArcCos(REAL(0), &r, true);
    Checked(result, e, r);
}

static void F_ArcTan2(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 2);
    // The y component comes first: arctan2(1, 0) is half of pi.
    SetReal(result, std::atan2(REAL(0), REAL(1)));
}

static void F_DArcTan2(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 2);
    // The result runs from -180 to 180 and y is not mirrored, whereas point_direction flips y and
    // stays within 0 to 360.
    SetReal(result, Maths_RadToDeg(std::atan2(REAL(0), REAL(1))));
}

static void F_Power(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 2);
    // A negative base with a fractional exponent gives NaN without raising an error.
    SetReal(result, std::pow(REAL(0), REAL(1)));
}

static void F_LogN(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 2);
    // The base comes first: logn(2, 8) divides ln 8 by ln 2, about 3.
    SetReal(result, Maths_LogN(REAL(0), REAL(1)));
}

// min and max: a copy of the winning argument in its own kind; ties keep the
// earliest, and a NaN in first place is never replaced (NaN compares false).
static void MinMax(RValue& result, int argc, RValue* args, bool wantMax)
{
    // Without arguments there is no args[0] to start from, so the answer is the real 0.
    if (argc <= 0) {
        SetReal(result, 0.0);
        return;
    }
    int best = 0;
    double bestValue = Arg_GetReal(args, 0);
    for (int i = 1; i < argc; ++i) {
        double v = Arg_GetReal(args, i);
        // The strict comparison also keeps a later NaN from winning: max(1, NaN, 2) is 2.
        if (wantMax ? v > bestValue : v < bestValue) {
            best = i;
            bestValue = v;
        }
    }
    ValueFree(&result);
    // Copies the argument itself, not bestValue, which is only its reading as a real.
    ValueInitCopy(&result, &args[best]);
}

static void F_Min(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { MinMax(result, argc, args, false); }
static void F_Max(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { MinMax(result, argc, args, true); }

static void F_Mean(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc <= 0) {
        SetReal(result, 0.0);
        return;
    }
    double sum = 0;
    for (int i = 0; i < argc; ++i) sum += Arg_GetReal(args, i);
    SetReal(result, sum / argc);
}

static void F_Median(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc <= 0) {
        SetReal(result, 0.0);
        return;
    }
    // Maths_Median sorts in place, so it works on this copy and the script's arguments keep their
    // order.
    std::vector<double> values((size_t)argc);
    for (int i = 0; i < argc; ++i) values[(size_t)i] = Arg_GetReal(args, i);
    // An even count takes the upper middle element, not an average: 4, 1, 3, 2 sorts to 1, 2, 3, 4
    // and index 2 gives 3.
    SetReal(result, Maths_Median(values.data(), argc));
}

static void F_Clamp(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 3);
    // The upper bound is applied last and wins when the bounds are reversed: clamp(5, 10, 0) first
    // rises to 10, then drops to 0.
    SetReal(result, Maths_Clamp(REAL(0), REAL(1), REAL(2)));
}

static void F_Lerp(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 3);
    // The amount is not limited to 0..1: lerp(10, 20, 1.5) gives 25.
    SetReal(result, Maths_Lerp(REAL(0), REAL(1), REAL(2)));
}

static void F_PointDistance(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 4);
    SetReal(result, Maths_PointDistance(FLOAT(0), FLOAT(1), FLOAT(2), FLOAT(3)));
}

static void F_PointDistance3D(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 6);
    SetReal(result, Maths_PointDistance3D(FLOAT(0), FLOAT(1), FLOAT(2), FLOAT(3), FLOAT(4), FLOAT(5)));
}

static void F_PointDirection(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 4);
    // Angles run counter-clockwise with y pointing down: from (0, 0) to (1, 1) atan2 gives 45,
    // which becomes 315. Coinciding points give 0.
    SetReal(result, Maths_PointDirection(FLOAT(0), FLOAT(1), FLOAT(2), FLOAT(3)));
}

static void F_LengthdirX(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 2);
    SetReal(result, Maths_LengthDirX(FLOAT(0), FLOAT(1)));
}

static void F_LengthdirY(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 2);
    // The sine is negated because y points down: length 10 at 90 degrees gives -10.
    SetReal(result, Maths_LengthDirY(FLOAT(0), FLOAT(1)));
}

static void F_DotProduct(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 4);
    SetReal(result, Maths_DotProduct(REAL(0), REAL(1), REAL(2), REAL(3)));
}

static void F_DotProduct3D(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 6);
    SetReal(result, Maths_DotProduct3D(REAL(0), REAL(1), REAL(2), REAL(3), REAL(4), REAL(5)));
}

static void F_DotProductNormalised(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 4);
    // Divides by the product of both lengths, so (1, 0) and (1, 1) give about 0.7071; a
    // zero-length vector makes this 0 / 0, which is NaN.
    SetReal(result, Maths_DotProductNormalised(FLOAT(0), FLOAT(1), FLOAT(2), FLOAT(3)));
}

static void F_DotProduct3DNormalised(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 6);
    SetReal(result, Maths_DotProduct3DNormalised(FLOAT(0), FLOAT(1), FLOAT(2), FLOAT(3), FLOAT(4), FLOAT(5)));
}

static void F_AngleDifference(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 2);
    // The result lies from -180 up to but not including 180. For 10 and 350 the difference -340
    // plus 540 is 200, and less 180 it is 20; for 180 and 0 it is -180.
    SetReal(result, Maths_AngleDifference(FLOAT(0), FLOAT(1)));
}

static void F_MathSetEpsilon(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 1);
    // The returned flag is dropped, so a script gets no sign that an out-of-range value was
    // ignored.
    Maths_SetEpsilon(REAL(0));
}

static void F_MathGetEpsilon(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    SetReal(result, Maths_GetEpsilon());
}

// ---- conversions -----------------------------------------------------------------------------

static void F_Real(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 1);
    // A value that is already a real is taken directly; the mask strips the other bits of kind
    // before the comparison.
    double d = (a.v[0].kind & VALUE_KIND_MASK) == VALUE_NUMBER ? a.v[0].real : RValue_ToReal(&a.v[0]);
    SetReal(result, d);
}

static void F_Bool(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 1);
    bool b = RValue_ToBool(&a.v[0]);
    ValueFree(&result);
    result = RValue_Bool(b);
}

static void F_Int64(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 1);
    int64_t i = RValue_ToInt64(&a.v[0]);
    ValueFree(&result);
    // Kept as an integer instead of going through SetReal, since a double cannot hold every
    // integer beyond 2^53.
    result = RValue_Int64(i);
}

static void F_Ptr(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Args a(args, argc, 1);
    int64_t p = RValue_ToPointer(&a.v[0]);
    ValueFree(&result);
    // The cast through intptr_t brings the 64-bit number to the platform's pointer width.
    result = RValue_Ptr((void*)(intptr_t)p);
}

// A count of -1 marks the handlers that take any number of arguments and loop over argc. Both
// spellings of the normalised dot products share one handler.
BuiltinRows Maths_Rows()
{
    static const BuiltinFunction kBuiltins[] = {
        {"abs", F_Abs, 1},
        {"round", F_Round, 1},
        {"floor", F_Floor, 1},
        {"ceil", F_Ceil, 1},
        {"sign", F_Sign, 1},
        {"frac", F_Frac, 1},
        {"sqrt", F_Sqrt, 1},
        {"sqr", F_Sqr, 1},
        {"exp", F_Exp, 1},
        {"ln", F_Ln, 1},
        {"log2", F_Log2, 1},
        {"log10", F_Log10, 1},
        {"sin", F_Sin, 1},
        {"cos", F_Cos, 1},
        {"tan", F_Tan, 1},
        {"arcsin", F_ArcSin, 1},
        {"arccos", F_ArcCos, 1},
        {"arctan", F_Arctan, 1},
        {"arctan2", F_ArcTan2, 2},
        {"dsin", F_Dsin, 1},
        {"dcos", F_Dcos, 1},
        {"dtan", F_Dtan, 1},
        {"darcsin", F_DArcSin, 1},
        {"darccos", F_DArcCos, 1},
        {"darctan", F_Darctan, 1},
        {"darctan2", F_DArcTan2, 2},
        {"degtorad", F_Degtorad, 1},
        {"radtodeg", F_Radtodeg, 1},
        {"power", F_Power, 2},
        {"logn", F_LogN, 2},
        {"min", F_Min, -1},
        {"max", F_Max, -1},
        {"mean", F_Mean, -1},
        {"median", F_Median, -1},
        {"clamp", F_Clamp, 3},
        {"lerp", F_Lerp, 3},
        {"real", F_Real, 1},
        {"bool", F_Bool, 1},
        {"int64", F_Int64, 1},
        {"ptr", F_Ptr, 1},
        {"point_distance", F_PointDistance, 4},
        {"point_direction", F_PointDirection, 4},
        {"lengthdir_x", F_LengthdirX, 2},
        {"lengthdir_y", F_LengthdirY, 2},
        {"point_distance_3d", F_PointDistance3D, 6},
        {"dot_product", F_DotProduct, 4},
        {"dot_product_normalised", F_DotProductNormalised, 4},
        {"dot_product_normalized", F_DotProductNormalised, 4},
        {"dot_product_3d", F_DotProduct3D, 6},
        {"dot_product_3d_normalised", F_DotProduct3DNormalised, 6},
        {"dot_product_3d_normalized", F_DotProduct3DNormalised, 6},
        {"math_set_epsilon", F_MathSetEpsilon, 1},
        {"math_get_epsilon", F_MathGetEpsilon, 0},
        // Stored with 1 although the handler reads two arguments: the count
        // becomes the "length" of a function value made from it.
        {"angle_difference", F_AngleDifference, 1},
    };
    return kBuiltins;
}
