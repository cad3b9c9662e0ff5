// Accessor tables of the built-in variables, one per source unit, merged by
// name into the rows that BuiltinVariables registers (the rows fix the
// order and which variables can be written; these give the code).
#pragma once
#include "Files/Script/Script.h"
#include <cmath>

struct BuiltinAccessor {
    const char*   name;
    BuiltinGetter getter;
    BuiltinSetter setter;
};

struct BuiltinAccessorTable {
    const BuiltinAccessor* rows;
    int                    count;
};
BuiltinAccessorTable InstanceVariables_AccessorTable();
BuiltinAccessorTable PhysicsVariables_AccessorTable();
BuiltinAccessorTable GlobalVariables_AccessorTable();

// Conversions shared by the setters.
double  BuiltinValue_Number(const RValue* v);          // the value's double
inline int32_t BuiltinValue_Round(double d)            // nearest, ties to even
{
    if (!(d > -2147483649.0 && d < 2147483648.0)) return int32_t(0x80000000u);
    return int32_t(std::nearbyint(d));
}
inline int32_t BuiltinValue_Rounded(const RValue* v) { return BuiltinValue_Round(BuiltinValue_Number(v)); }
inline int32_t BuiltinValue_SingleRounded(const RValue* v) { return BuiltinValue_Round(double(float(BuiltinValue_Number(v)))); }
inline bool    BuiltinValue_Flag(const RValue* v) { return BuiltinValue_Rounded(v) > 0.5; }
