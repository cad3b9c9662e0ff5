// How the array built-ins reach the script engine's value comparison and
// method calls.
#include "Files/StdLib/ArrayCommon.h"

#include "Files/Script/Error.h"

#include <cmath>
#include <cstring>

#if __has_include("Files/Script/Method.h")
#include "Files/Script/Method.h"
#define ARRAY_HAVE_METHOD_CALL 1
#endif

#if __has_include("Files/StdLib/Compare.h")
#include "Files/StdLib/Compare.h"
#define ARRAY_HAVE_VALUE_COMPARE 1
#endif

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
#ifdef ARRAY_HAVE_VALUE_COMPARE
    return RValue_Compare(a, b, epsilon);
#else
    // Numbers and bools by difference within epsilon, strings bytewise;
    // anything else equal only to the same payload of the same kind.
    uint32_t ka = a->kind & VALUE_KIND_MASK, kb = b->kind & VALUE_KIND_MASK;
    auto numeric = [](uint32_t k) { return k == VALUE_NUMBER || k == VALUE_BOOL; };
    if (numeric(ka) && numeric(kb)) {
        double d = a->real - b->real;
        if (std::fabs(d) <= epsilon) return 0;
        return d < 0 ? -1 : 1;
    }
    if (ka == VALUE_STRING && kb == VALUE_STRING) {
        const char* x = RValue_StringText(a);
        const char* y = RValue_StringText(b);
        int c = std::strcmp(x ? x : "", y ? y : "");
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (ka == kb && a->i64 == b->i64) return 0;
    return ka < kb ? -1 : 1;
#endif
}
