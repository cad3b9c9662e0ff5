// How the array built-ins reach the script engine's value comparison and
// method calls.
#include "Files/StdLib/ArrayCommon.h"

#include "Files/Script/Error.h"


#if __has_include("Files/Script/Method.h")
#include "Files/Script/Method.h"
#define ARRAY_HAVE_METHOD_CALL 1
#endif

#include "Files/StdLib/Compare.h"

void ArrayCommon_Call(CInstance* self, CInstance* other, RValue* function, RValue* result, int argc, RValue* args)
{
#ifdef ARRAY_HAVE_METHOD_CALL
    Method_CallValue(self, other, result, function, argc, args);
#else
    (void)self; (void)other; (void)function; (void)result; (void)argc; (void)args;
    Error_Raise("argument is not a method, unable to call");
#endif
}

int ArrayCommon_Compare(const RValue* a, const RValue* b, double epsilon)
{
    return RValue_Compare(a, b, epsilon);
}
