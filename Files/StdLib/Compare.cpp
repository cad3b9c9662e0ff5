/*
 * Orders and hashes script values by their kind. Compare_Values settles two plain numbers first,
 * then unset values and kinds above 15, and packs the remaining two kinds into one switch key that
 * picks the rule for the pair; pairs without a case fall to general rules at the end. Compare_Hash
 * feeds a string's text or eight payload bytes through the CRC tables. Comparisons take their
 * epsilon as an argument, so the stored one matters only to callers that pass it on. The tables
 * are constants, so no call has to come first.
 */
#include "Files/StdLib/Compare.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLibState.h"
#include <cmath>
#include <cstring>


void DsSetPrecision(double epsilon)
{
    // The sign is dropped because the tests read |difference| <= epsilon: with -0.01 even two
    // equal numbers, difference 0, would fail it.
    g_StdLibState.dsEpsilon = std::fabs(epsilon);
}

// ---------------------------------------------------------------------------
// CRC-32 (reflected polynomial 0xEDB88320) without the final inversion.
// Slicing-by-8 tables built at compile time: eight bytes per step give the
// same register as the one-byte-per-step loop, and no start-up code (or lock,
// since worker threads hash result-map keys) is needed.
namespace {
struct CrcTables {
    uint32_t t[8][256];
    constexpr CrcTables() : t{}
    {
        // t[0][i] is the register after the single byte i, worked out bit by bit.
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[0][i] = c;
        }
        // t[s][i] is the register after byte i followed by s zero bytes. Each step uses t[s - 1]
        // and any entry of t[0], so t[0] must be complete and s must rise.
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};
constexpr CrcTables kCrc;

inline uint32_t Crc8Bytes(uint32_t crc, uint64_t bytes)   // the 8 bytes lowest first
{
    // The register is 32 bits wide, so it mixes into the first four bytes only.
    uint32_t lo = uint32_t(bytes) ^ crc, hi = uint32_t(bytes >> 32);
    // The first byte has seven more after it and uses t[7]; the last has none and uses t[0].
    return kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^ kCrc.t[4][lo >> 24] ^
           kCrc.t[3][hi & 0xFF] ^ kCrc.t[2][(hi >> 8) & 0xFF] ^ kCrc.t[1][(hi >> 16) & 0xFF] ^ kCrc.t[0][hi >> 24];
}
} // namespace

// Results chain: running "ab" and then "cd" from the returned register equals running "abcd" at
// once. A length of 0 returns crc unchanged. Eleven bytes take one eight-byte step and three
// single ones.
uint32_t Compare_Crc32Update(uint32_t crc, const void* data, size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (length >= 8) {
        // Copied rather than read through a cast pointer, as p may have any alignment.
        uint64_t w;
        std::memcpy(&w, p, 8);   // x86-64 is little-endian: byte 0 is the low byte
        crc = Crc8Bytes(crc, w);
        p += 8; length -= 8;
    }
    while (length--) crc = (crc >> 8) ^ kCrc.t[0][(crc ^ *p++) & 0xFF];
    return crc;
}

// ---------------------------------------------------------------------------
const char* Compare_StringOrEmpty(const RValue* value)
{
    if (value->Kind() != VALUE_STRING) return "";
    const char* t = RValue_StringText(value);
    return t ? t : "";
}

namespace {

inline bool IsNumberLike(uint32_t k) { return k == VALUE_NUMBER || k == VALUE_BOOL; }
inline bool IsInt32Like(uint32_t k) { return k == VALUE_INT32 || k == VALUE_REF; }

// In every mixed pair a reference takes part through its index.
inline int32_t Int32Of(const RValue* v) { return v->i32; }

// Truncation toward zero into an integer width; out-of-range values (and NaN)
// saturate instead of being undefined behaviour.
inline int64_t TruncInt64(double d)
{
    if (std::isnan(d)) return 0;
    // This literal rounds to 2^63 as a double, so each value that does not fit is caught, and the
    // largest double below it converts exactly.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(d);
}
inline int32_t TruncInt32(double d)
{
    // Going through 64 bits keeps the cast defined: 3e9 becomes INT32_MAX and -2.9 becomes -2.
    int64_t v = TruncInt64(d);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

template <typename T>
inline int RuleI(T a, T b) { return a == b ? 0 : (a < b ? -1 : 1); }

inline int RuleD(double l, double r, double eps) { return Compare_Numbers(l, r, eps); }

// Difference tests where a NaN difference means "not comparable" (1).
inline int DiffResult(double d, double eps)
{
    if (std::fabs(d) <= eps) return 0;
    return d < 0 ? -1 : 1;   // NaN falls through to 1
}

// Works in float, so large integers lose their low bits: int32 16777217 against the number
// 16777216 is equal even with epsilon 0.
inline int RuleF(float l, float r, double eps)
{
    float d = l - r;
    if (double(std::fabs(d)) <= eps) return 0;
    return d < 0 ? -1 : 1;
}

inline const char* TextOf(const RValue* v)
{
    const char* t = RValue_StringText(v);
    return t ? t : "";
}

int CompareStrings(const RValue* l, const RValue* r)
{
    const char* lt = RValue_StringText(l);
    const char* rt = RValue_StringText(r);
    // A string without text equals the empty text and is "not comparable"
    // (1, on either side) with any other.
    if (!lt || !rt) return ((lt ? *lt : 0) == 0 && (rt ? *rt : 0) == 0) ? 0 : 1;
    // Unsigned bytes make the order independent of char's sign: bytes above 127 sort after ASCII.
    const unsigned char* a = reinterpret_cast<const unsigned char*>(lt);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(rt);
    if (a == b) return 0;
    // Stops at the first difference or at the shared end. "ab" against "abc" ends on 0 against 'c'
    // and gives -1.
    while (*a && *a == *b) { ++a; ++b; }
    return *a == *b ? 0 : (*a < *b ? -1 : 1);
}

// The string comes first whichever side it was on, and stringOnLeft restores the order. For 3
// against "5", p is 5, l is 3 and r is 5, so the result is -1. Text that does not parse gives 1
// from either side.
int StringAgainst(const RValue* s, const RValue* other, uint32_t ko, double eps, bool stringOnLeft)
{
    const char* text = TextOf(s);
    switch (ko) {
    case VALUE_NUMBER: {
        double p;
        if (!String_ParseReal(text, &p)) return 1;
        double l = stringOnLeft ? p : other->real, r = stringOnLeft ? other->real : p;
        double d = l - r;
        // Only infinities of the same sign give NaN here, and they count as equal.
        if (std::isnan(d) && std::isinf(l) && std::isinf(r)) d = 0;
        return DiffResult(d, eps);
    }
    case VALUE_INT32:
    case VALUE_REF: {
        int64_t p;
        if (!String_ParseInt64(text, &p)) return 1;
        // Keeps the low 32 bits, so "4294967297" equals int32 1; against an int64 the full value
        // is compared.
        int32_t a = int32_t(uint32_t(uint64_t(p))), b = Int32Of(other);
        return stringOnLeft ? RuleI(a, b) : RuleI(b, a);
    }
    case VALUE_INT64: {
        int64_t p;
        if (!String_ParseInt64(text, &p)) return 1;
        return stringOnLeft ? RuleI(p, other->i64) : RuleI(other->i64, p);
    }
    case VALUE_BOOL: {
        bool failed = false;
        bool b = String_ToBool(text, false, &failed);
        if (failed) return 1;
        int32_t a = b ? 1 : 0, o = TruncInt32(other->real);
        return stringOnLeft ? RuleI(a, o) : RuleI(o, a);
    }
    default:
        return COMPARE_GREATER;
    }
}

// Kinds that compare as 1 against an array, and -2 against undefined.
inline bool IsValueLike(uint32_t k)
{
    return k == VALUE_NUMBER || k == VALUE_OBJECT || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL ||
           k == VALUE_REF;
}

int CompareUnset(uint32_t kl, uint32_t kr)
{
    // Unset against these kinds is an error; against the others it falls to
    // the general rule.
    auto errs = [](uint32_t k) {
        return k == VALUE_UNSET || k == VALUE_ARRAY || IsValueLike(k);
    };
    // Unset against a string or undefined is not an error and gives 1 from either side.
    if (errs(kl) && errs(kr)) {
        Error_Raise("Cannot compare unset variables");
        return 0;
    }
    return kl == VALUE_NUMBER ? -1 : 1;
}

} // namespace

int Compare_Values(const RValue* left, const RValue* right, double eps)
{
    uint32_t kl = left->Kind(), kr = right->Kind();
    // The common case of the data structures: two numbers.
    if (kl == VALUE_NUMBER && kr == VALUE_NUMBER) return RuleD(left->real, right->real, eps);
    if (kl == VALUE_UNSET || kr == VALUE_UNSET) return CompareUnset(kl, kr);
    // The key below has four bits for the right kind. A 16 there would spill into the left one: (1
    // << 4) | 16 equals (1 << 4) | 0.
    if (kl > 15 || kr > 15) return kl == VALUE_NUMBER ? -1 : 1;

    switch ((kl << 4) | kr) {
    // number or bool against number or bool
    case (VALUE_NUMBER << 4) | VALUE_BOOL:
    case (VALUE_BOOL << 4) | VALUE_NUMBER:
    case (VALUE_BOOL << 4) | VALUE_BOOL:
        return RuleD(left->real, right->real, eps);

    case (VALUE_NUMBER << 4) | VALUE_INT32:
    case (VALUE_NUMBER << 4) | VALUE_REF:
        return RuleF(float(left->real), float(Int32Of(right)), eps);
    case (VALUE_INT32 << 4) | VALUE_NUMBER:
    case (VALUE_REF << 4) | VALUE_NUMBER:
        return RuleF(float(Int32Of(left)), float(right->real), eps);

    case (VALUE_NUMBER << 4) | VALUE_INT64:
        return DiffResult(left->real - double(right->i64), eps);
    case (VALUE_INT64 << 4) | VALUE_NUMBER:
        return DiffResult(double(left->i64) - right->real, eps);

    case (VALUE_BOOL << 4) | VALUE_INT32:
    case (VALUE_BOOL << 4) | VALUE_REF:
        return RuleI(TruncInt32(left->real), Int32Of(right));
    case (VALUE_INT32 << 4) | VALUE_BOOL:
    case (VALUE_REF << 4) | VALUE_BOOL:
        return RuleI(Int32Of(left), TruncInt32(right->real));

    case (VALUE_BOOL << 4) | VALUE_INT64:
        return RuleI(TruncInt64(left->real), right->i64);
    case (VALUE_INT64 << 4) | VALUE_BOOL:
        return RuleI(left->i64, TruncInt64(right->real));

    case (VALUE_INT64 << 4) | VALUE_INT32:
    case (VALUE_INT64 << 4) | VALUE_REF:
        return RuleI(left->i64, int64_t(Int32Of(right)));
    case (VALUE_INT32 << 4) | VALUE_INT64:
    case (VALUE_REF << 4) | VALUE_INT64:
        return RuleI(int64_t(Int32Of(left)), right->i64);
    case (VALUE_INT64 << 4) | VALUE_INT64:
        return RuleI(left->i64, right->i64);

    case (VALUE_REF << 4) | VALUE_REF:
        // Two references compare all 64 payload bits, while a reference against an int32 uses its
        // index alone.
        return RuleI(left->i64, right->i64);
    case (VALUE_INT32 << 4) | VALUE_INT32:
    case (VALUE_INT32 << 4) | VALUE_REF:
    case (VALUE_REF << 4) | VALUE_INT32:
        return RuleI(Int32Of(left), Int32Of(right));

    case (VALUE_STRING << 4) | VALUE_NUMBER:
    case (VALUE_STRING << 4) | VALUE_INT32:
    case (VALUE_STRING << 4) | VALUE_REF:
    case (VALUE_STRING << 4) | VALUE_INT64:
    case (VALUE_STRING << 4) | VALUE_BOOL:
        return StringAgainst(left, right, kr, eps, true);
    case (VALUE_NUMBER << 4) | VALUE_STRING:
    case (VALUE_INT32 << 4) | VALUE_STRING:
    case (VALUE_REF << 4) | VALUE_STRING:
    case (VALUE_INT64 << 4) | VALUE_STRING:
    case (VALUE_BOOL << 4) | VALUE_STRING:
        return StringAgainst(right, left, kl, eps, false);
    case (VALUE_STRING << 4) | VALUE_STRING:
        return CompareStrings(left, right);

    case (VALUE_ARRAY << 4) | VALUE_ARRAY:
        // Identity only: two arrays with the same contents but separate storage give 1.
        return (left->arr && left->arr == right->arr) ? 0 : 1;
    case (VALUE_ARRAY << 4) | VALUE_UNDEFINED:
        return left->arr ? 1 : 0;
    case (VALUE_UNDEFINED << 4) | VALUE_ARRAY:
        return right->arr ? 1 : 0;
    case (VALUE_UNDEFINED << 4) | VALUE_UNDEFINED:
        return 0;

    case (VALUE_PTR << 4) | VALUE_PTR:
    case (VALUE_OBJECT << 4) | VALUE_OBJECT: {
        uintptr_t a = uintptr_t(left->ptr), b = uintptr_t(right->ptr);
        return a == b ? 0 : (a < b ? 1 : -1);   // lower address on the left gives 1
    }
    default:
        break;
    }
    // These tests precede the last line so that a number against an array gives 1 rather than -1.
    if (kl == VALUE_ARRAY && IsValueLike(kr)) return 1;
    if (kr == VALUE_ARRAY && IsValueLike(kl)) return 1;
    if ((kl == VALUE_UNDEFINED && IsValueLike(kr)) || (kr == VALUE_UNDEFINED && IsValueLike(kl)))
        return COMPARE_UNORDERED;
    // Number against pointer gives -1 and pointer against number 1, so swapping the sides flips
    // the sign.
    return kl == VALUE_NUMBER ? -1 : 1;
}

// Hashes exact bits with no epsilon, so two numbers that Compare_Values calls equal within a
// tolerance can have different hashes.
uint32_t Compare_Hash(const RValue* value)
{
    uint32_t k = value->Kind();
    switch (k) {
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
        return 0;
    case VALUE_STRING: {
        const char* t = RValue_StringText(value);
        return t ? Compare_Crc32Update(0xFFFFFFFFu, t, std::strlen(t)) : 0xFFFFFFFFu;
    }
    case VALUE_NUMBER:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_OBJECT:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR:
        // For arrays, pointers and structs the payload is an address, so the key is the object's
        // identity and not its contents.
        return Crc8Bytes(0xFFFFFFFFu, uint64_t(value->i64));
    default: {
        double d;
        switch (k) {
        case VALUE_INT32:
        case VALUE_REF: d = double(value->i32); break;
        case VALUE_INT64: d = double(value->i64); break;
        case VALUE_BOOL: d = value->real; break;
        default: d = RValue_ToReal(value); break;   // null, iterator: raises the conversion error
        }
        uint64_t bits;
        // Int32 1 becomes 1.0 here and yields the same eight bytes as the number 1.0 in the case
        // above.
        std::memcpy(&bits, &d, 8);
        return Crc8Bytes(0xFFFFFFFFu, bits);
    }
    }
}

void F_DsSetPrecision(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    DsSetPrecision(Arg_GetReal(args, 0));
}
