// What integer readers make of a number: shared by the argument accessors,
// the value conversions and the buffers' typed writes.
#pragma once
#include <cstdint>

// Truncated toward zero; NaN and numbers outside 64 bits give INT64_MIN.
inline int64_t Number_TruncToInt64(double d)
{
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
    return (int64_t)d;
}

// An unsigned 32-bit word: a negative number is truncated to a signed 32-bit
// integer (saturating at INT32_MIN) and taken as unsigned.
inline uint32_t Number_ToUInt32(double d)
{
    if (d < 0) return (uint32_t)(d > -2147483649.0 ? (int32_t)d : INT32_MIN);
    return (uint32_t)(uint64_t)Number_TruncToInt64(d);
}
