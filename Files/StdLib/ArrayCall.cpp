// How the array built-ins reach the script engine's method calls and value
// comparison.
#include "Files/StdLib/ArrayCommon.h"

#include "Files/Script/Script.h"
#include "Files/StdLib/Compare.h"

void ArrayCommon_Call(CInstance* self, CInstance* other, RValue* function, RValue* result, int argc, RValue* args)
{
    // A method with a bound self runs on it (the caller's self becoming
    // other); otherwise on the caller's self and other.
    if (Method_CallValue(self, other, result, function, argc, args) == 1)
        Error_Raise("argument is not a method, unable to call");
}

int ArrayCommon_Compare(const RValue* a, const RValue* b, double epsilon)
{
    return Compare_Values(a, b, epsilon);
}
