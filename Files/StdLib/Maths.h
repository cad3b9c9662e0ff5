// The scripts' arithmetic library: rounding, powers and logarithms,
// trigonometry in radians and degrees, aggregates, clamping and
// interpolation, 2-D and 3-D vectors and angles, the math epsilon, and the
// explicit conversions real, bool, int64 and ptr.
//
// The pure functions below are what the built-in handlers compute; the
// "float" ones read their inputs as 32-bit floats and compute in 32-bit
// arithmetic (games rely on their exact results, e.g. lengthdir snapping),
// widening only the result.
#pragma once
#include "Files/Script/Script.h"
#include <cstdint>

// ---- the math epsilon -------------------------------------------------------
// The process-wide comparison tolerance (initially 0.00001) of sqrt, arcsin
// and arccos range tests, of the array comparisons and of the interpreter's
// comparison instructions (it is the interpreter's g_MathEpsilon). Not reset
// on restart.
double Maths_GetEpsilon();
// math_set_epsilon: values outside [0, 1) (NaN too) change nothing and return
// false; 0 becomes 1e-11.
bool Maths_SetEpsilon(double e);

// ---- rounding and elementary functions (double) -----------------------------
double Maths_Round(double x);        // nearest, halves to even
double Maths_Sign(double x);         // 1, 0 or -1 (NaN gives -1)
double Maths_Frac(double x);         // keeps the sign of x
double Maths_Log2(double x);
double Maths_LogN(double n, double x);
double Maths_DegSin(double degrees);
double Maths_DegCos(double degrees);
double Maths_DegTan(double degrees);
double Maths_DegToRad(double x);
double Maths_RadToDeg(double x);
double Maths_Clamp(double x, double lo, double hi);
double Maths_Lerp(double a, double b, double t);
// The checked ones return null and store the result, or return the error text.
const char* Maths_Sqrt(double x, double* out);
const char* Maths_ArcSin(double x, double* out, bool degrees);
const char* Maths_ArcCos(double x, double* out, bool degrees);
// Sorts values in place; the upper middle element (0 for count 0).
double Maths_Median(double* values, int count);

// ---- vectors and angles -----------------------------------------------------
float Maths_PointDistance(float x1, float y1, float x2, float y2);
float Maths_PointDistance3D(float x1, float y1, float z1, float x2, float y2, float z2);
float Maths_PointDirection(float x1, float y1, float x2, float y2);
float Maths_LengthDirX(float length, float direction);
float Maths_LengthDirY(float length, float direction);
double Maths_DotProduct(double x1, double y1, double x2, double y2);
double Maths_DotProduct3D(double x1, double y1, double z1, double x2, double y2, double z2);
float Maths_DotProductNormalised(float x1, float y1, float x2, float y2);
float Maths_DotProduct3DNormalised(float x1, float y1, float z1, float x2, float y2, float z2);
float Maths_AngleDifference(float a, float b);

// Registers the maths, vector, angle, epsilon and conversion built-ins.
// The maths built-ins (name, handler, argument count), for the core registration.
BuiltinRows Maths_Rows();
