// Three-way comparison and hashing of script values: how every data
// structure orders, finds and deduplicates values. The comparison tolerates a
// numeric difference up to an epsilon; data structures pass the process-wide
// data-structure epsilon (ds_set_precision), other callers their own.
#pragma once
#include "Files/Script/Script.h"
#include <cmath>
#include <cstdint>

// Results of Compare_Values.
enum : int {
    COMPARE_LESS      = -1,
    COMPARE_EQUAL     = 0,
    COMPARE_GREATER   = 1,   // also "not comparable"
    COMPARE_UNORDERED = -2,  // NaN difference, or undefined against a number-like value or a struct
};

int      Compare_Values(const RValue* left, const RValue* right, double epsilon);

// The number-against-number rule of Compare_Values (numbers and bools): equal
// infinities are equal, any other NaN difference is unordered.
inline int Compare_Numbers(double left, double right, double epsilon)
{
    double d = left - right;
    if (d != d) return (std::isinf(left) && std::isinf(right)) ? 0 : COMPARE_UNORDERED;
    if (std::fabs(d) <= epsilon) return 0;
    return d < 0 ? -1 : 1;
}
// 32-bit hash under which a value is a ds_map key: a CRC-32 register (started
// at 0xFFFFFFFF, no final inversion) over the text of a string, over the 8
// payload bytes of numbers and reference-like kinds; other number-like kinds
// hash as the double they convert to, so 1, 1.0 and true are the same key.
uint32_t Compare_Hash(const RValue* value);
// The CRC-32 register over bytes (no final inversion), as Compare_Hash runs it.
uint32_t Compare_Crc32Update(uint32_t crc, const void* bytes, size_t length);

// The text of a string value; "" for any other kind or a string without text.
const char* Compare_StringOrEmpty(const RValue* value);

// ds_set_precision: stores |epsilon| as the data-structure epsilon.
void DsSetPrecision(double epsilon);

// Handler of ds_set_precision(epsilon) (registered with the data-structure
// built-ins): the argument read as a real, its magnitude stored.
void F_DsSetPrecision(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
