// Pure arithmetic of the maths built-ins (no script values here).
#include "Files/StdLib/Maths.h"

#include "Files/Script/Script.h"

#include <cmath>
#include <cstdlib>

// The epsilon itself is the interpreter's (g_MathEpsilon): its comparison
// instructions read it on every compare, and math_set_epsilon changes it
// through the interpreter's VM_SetMathEpsilon.

// The float built-ins use the float values of these constants.
static constexpr float PI_F = 3.1415927f;
static constexpr double PI_D = 3.141592653589793;

double Maths_GetEpsilon() { return g_MathEpsilon; }

bool Maths_SetEpsilon(double e)
{
    if (!(e >= 0.0 && e < 1.0)) return false;   // NaN fails both tests
    if (e == 0.0) e = 0.00000000001;
    VM_SetMathEpsilon(e);
    return true;
}

double Maths_Round(double x)
{
    // From 2^52 on every double is whole, and llrint could not hold values
    // from 2^63 on, so large magnitudes (and inf/NaN) come back unchanged.
    if (!(std::fabs(x) < 4503599627370496.0)) return x;
    return (double)std::llrint(x);
}

double Maths_Sign(double x)
{
    if (x > 0.0) return 1.0;
    if (x == 0.0) return 0.0;
    return -1.0;   // negative and NaN
}

double Maths_Frac(double x)
{
    double ip;
    return std::modf(x, &ip);
}

double Maths_Log2(double x) { return std::log(x) / std::log(2.0); }
double Maths_LogN(double n, double x) { return std::log(x) / std::log(n); }
double Maths_DegSin(double d) { return std::sin(d * PI_D / 180.0); }
double Maths_DegCos(double d) { return std::cos(d * PI_D / 180.0); }
double Maths_DegTan(double d) { return std::tan(d * PI_D / 180.0); }
double Maths_DegToRad(double x) { return x * PI_D / 180.0; }
double Maths_RadToDeg(double x) { return x * 180.0 / PI_D; }

double Maths_Clamp(double x, double lo, double hi)
{
    double m = (lo > x) ? lo : x;
    return (hi < m) ? hi : m;
}

double Maths_Lerp(double a, double b, double t) { return (b - a) * t + a; }

const char* Maths_Sqrt(double x, double* out)
{
    if (std::isnan(x)) return "Cannot apply sqrt to NaN";
    if (x < -g_MathEpsilon) return "Cannot apply sqrt to negative number.";
    *out = std::sqrt(x > 0.0 ? x : 0.0);
    return nullptr;
}

static bool InUnitRange(double x)
{
    return x >= -1.0 - g_MathEpsilon && x <= 1.0 + g_MathEpsilon;   // false for NaN
}

static double ClampUnit(double x) { return x < -1.0 ? -1.0 : (x > 1.0 ? 1.0 : x); }

const char* Maths_ArcSin(double x, double* out, bool degrees)
{
    if (!InUnitRange(x)) return "Error in function arcsin().";
    double r = std::asin(ClampUnit(x));
    *out = degrees ? r * 180.0 / PI_D : r;
    return nullptr;
}

const char* Maths_ArcCos(double x, double* out, bool degrees)
{
    if (!InUnitRange(x)) return "Error in function arccos().";
    double r = std::acos(ClampUnit(x));
    *out = degrees ? r * 180.0 / PI_D : r;
    return nullptr;
}

static int CompareReals(const void* a, const void* b)
{
    double d = *(const double*)a - *(const double*)b;
    if (d < 0.0) return -1;
    if (d == 0.0) return 0;
    return 1;   // positive, and NaN counts as greater
}

double Maths_Median(double* values, int count)
{
    if (count <= 0) return 0.0;
    std::qsort(values, (size_t)count, sizeof(double), CompareReals);
    return values[count / 2];
}

float Maths_PointDistance(float x1, float y1, float x2, float y2)
{
    float dx = x2 - x1, dy = y2 - y1;
    return std::sqrt(dx * dx + dy * dy);
}

float Maths_PointDistance3D(float x1, float y1, float z1, float x2, float y2, float z2)
{
    float dx = x2 - x1, dy = y2 - y1, dz = z2 - z1;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

float Maths_PointDirection(float x1, float y1, float x2, float y2)
{
    float dx = x2 - x1, dy = y2 - y1;
    if (dx == 0.0f) {
        if (dy > 0.0f) return 270.0f;
        if (dy < 0.0f) return 90.0f;
        return 0.0f;
    }
    // Screen y points down, so the angle is mirrored into counter-clockwise degrees.
    float a = std::atan2(dy, dx) * 180.0f / PI_F;
    return (a <= 0.0f) ? -a : 360.0f - a;
}

// Results within 0.0001 of a whole number snap to it, so a right angle gives
// exactly 0 rather than the float cosine's tiny remainder.
static float SnapNearWhole(float v)
{
    float ip;
    float fr = std::modf(v, &ip);
    return (std::fabs(fr) < 0.0001f) ? ip : v;
}

float Maths_LengthDirX(float length, float direction)
{
    return SnapNearWhole(length * std::cos(direction * PI_F / 180.0f));
}

float Maths_LengthDirY(float length, float direction)
{
    return SnapNearWhole(-(length * std::sin(direction * PI_F / 180.0f)));
}

double Maths_DotProduct(double x1, double y1, double x2, double y2) { return x1 * x2 + y1 * y2; }

double Maths_DotProduct3D(double x1, double y1, double z1, double x2, double y2, double z2)
{
    return (x1 * x2 + y1 * y2) + z1 * z2;
}

float Maths_DotProductNormalised(float x1, float y1, float x2, float y2)
{
    return (x1 * x2 + y1 * y2) / (std::sqrt(x2 * x2 + y2 * y2) * std::sqrt(x1 * x1 + y1 * y1));
}

float Maths_DotProduct3DNormalised(float x1, float y1, float z1, float x2, float y2, float z2)
{
    return (x1 * x2 + y1 * y2 + z1 * z2) /
           (std::sqrt(x2 * x2 + y2 * y2 + z2 * z2) * std::sqrt(x1 * x1 + y1 * y1 + z1 * z1));
}

float Maths_AngleDifference(float a, float b)
{
    return std::fmod(std::fmod(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f;
}
