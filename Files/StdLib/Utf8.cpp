/*
 * Decodes, encodes, counts, compares and classifies UTF-8 text one character at a time. Decoding
 * rests on DecodeAt, which takes the length from the lead byte and stops at the NUL, so the
 * comparisons, the backward search and the space test need no byte length. Continuation bytes are
 * not validated, so malformed input still yields some code point. Utf8_LengthN works differently:
 * it takes a byte count and counts the bytes that are not continuations. The case functions share
 * one locale, created on first use.
 */
#include "Files/StdLib/Utf8.h"

#include <clocale>
#include <cstring>
#include <cwctype>
#include <locale.h>

// Gives 0 at the NUL and, for a character cut short by it, just the bytes present: E2 82 00 gives
// 2, not 3. Adding the result to p therefore never passes the terminator.
int Utf8_CharLength(const char* p)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(p);
    if (s[0] == 0) return 0;
    int n = Utf8_LeadLength(s[0]);
    for (int i = 1; i < n; ++i)
        if (s[i] == 0) return i;
    return n;
}

// Sets *length to the bytes consumed, which is 0 at the NUL. A character cut short gives
// UTF8_CUT_OFF with the length of what is there, so the next read lands on the NUL.
static inline uint32_t DecodeAt(const unsigned char* s, int* length)
{
    unsigned char lead = s[0];
    if (lead < 0x80) {
        *length = lead ? 1 : 0;
        return lead;
    }
    int n = Utf8_LeadLength(lead);
    for (int i = 1; i < n; ++i) {
        if (s[i] == 0) {
            *length = i;
            return UTF8_CUT_OFF;
        }
    }
    *length = n;
    // Each continuation byte adds its low six bits, and its top two are dropped unchecked. E2 82
    // AC gives 0x2000 + 0x80 + 0x2C = 0x20AC.
    switch (n) {
    case 4:
        return (uint32_t)(lead & 0x07) << 18 | (uint32_t)(s[1] & 0x3F) << 12 |
               (uint32_t)(s[2] & 0x3F) << 6 | (uint32_t)(s[3] & 0x3F);
    case 3:
        return (uint32_t)(lead & 0x0F) << 12 | (uint32_t)(s[1] & 0x3F) << 6 | (uint32_t)(s[2] & 0x3F);
    default:
        return (uint32_t)(lead & 0x1F) << 6 | (uint32_t)(s[1] & 0x3F);
    }
}

// At the end it returns 0 and leaves p on the NUL, so a loop has to stop on 0 itself.
uint32_t Utf8_DecodeNext(const char*& p)
{
    int n;
    uint32_t c = DecodeAt(reinterpret_cast<const unsigned char*>(p), &n);
    p += n;
    return c;
}

uint32_t Utf8_CodePointAt(const char* p)
{
    int n;
    return DecodeAt(reinterpret_cast<const unsigned char*>(p), &n);
}

// Writes one to four bytes and no NUL; out must have room for them. 0x20AC becomes E2 82 AC.
// Surrogates are not rejected, and bits above the 21st are lost.
int Utf8_Encode(char* out, uint32_t c)
{
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    if (c < 0x80) {
        o[0] = (unsigned char)c;
        return 1;
    }
    if (c < 0x800) {
        o[0] = (unsigned char)(0xC0 | ((c >> 6) & 0x1F));
        o[1] = (unsigned char)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        o[0] = (unsigned char)(0xE0 | ((c >> 12) & 0x0F));
        o[1] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
        o[2] = (unsigned char)(0x80 | (c & 0x3F));
        return 3;
    }
    o[0] = (unsigned char)(0xF0 | ((c >> 18) & 0x07));
    o[1] = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
    o[2] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
    o[3] = (unsigned char)(0x80 | (c & 0x3F));
    return 4;
}

int32_t Utf8_LengthN(const char* text, size_t bytes)
{
    // Count continuation bytes (10xxxxxx) eight at a time: bit 7 set and bit 6
    // clear. Loads go through memcpy so no alignment or aliasing is assumed,
    // and nothing past the range is read.
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0, cont = 0;
    const uint64_t lo = 0x0101010101010101ull;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        // The shifts bring bits 7 and 6 of each byte down to its bit 0, and lo discards what slid
        // in from neighbours, leaving 1 for each continuation byte. The multiplication then sums
        // the eight ones in the top byte; the sum is at most 8, so nothing carries.
        uint64_t m = (w >> 7) & ~(w >> 6) & lo;
        cont += (m * lo) >> 56;
    }
    for (; i < bytes; ++i)
        cont += (s[i] & 0xC0) == 0x80;
    // A stray continuation byte adds nothing here, though DecodeAt would start a character on it,
    // so on malformed text the two can disagree.
    return (int32_t)(bytes - cont);
}

int32_t Utf8_Length(const char* text)
{
    if (!text) return 0;
    return Utf8_LengthN(text, std::strlen(text));
}

// Case mapping goes through one UTF-8 locale object of our own, so it does
// not depend on which locale the process happens to have set globally. If no
// such locale exists the process's current one is used.
static locale_t CaseLocale()
{
    // Initialised once, even with several threads calling. A failure is kept too, and callers then
    // use the process locale.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
        if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", (locale_t)0);
        return l;
    }();
    return loc;
}

uint32_t Utf8_ToLower(uint32_t c)
{
    if (c > 0xFFFF) return c;
    locale_t l = CaseLocale();
    return l ? (uint32_t)towlower_l((wint_t)c, l) : (uint32_t)towlower((wint_t)c);
}

uint32_t Utf8_ToUpper(uint32_t c)
{
    if (c > 0xFFFF) return c;
    locale_t l = CaseLocale();
    return l ? (uint32_t)towupper_l((wint_t)c, l) : (uint32_t)towupper((wint_t)c);
}

bool Utf8_IsUpper(uint32_t c)
{
    if (c > 0xFFFF) return false;
    locale_t l = CaseLocale();
    return l ? iswupper_l((wint_t)c, l) != 0 : iswupper((wint_t)c) != 0;
}

bool Utf8_IsLower(uint32_t c)
{
    if (c > 0xFFFF) return false;
    locale_t l = CaseLocale();
    return l ? iswlower_l((wint_t)c, l) != 0 : iswlower((wint_t)c) != 0;
}

int32_t Utf8_CompareNoCase(const char* a, const char* b)
{
    for (;;) {
        uint32_t ca = Utf8_DecodeNext(a);
        uint32_t cb = Utf8_DecodeNext(b);
        // Lower case decides only whether to go on; the result is the difference of the original
        // code points. The zero test ends the loop when both texts finish together.
        if (Utf8_ToLower(ca) != Utf8_ToLower(cb) || ca == 0)
            return (int32_t)(ca - cb);
    }
}

int32_t Utf8_CompareN(const char* a, const char* b, int32_t n)
{
    for (;;) {
        uint32_t ca = Utf8_DecodeNext(a);
        uint32_t cb = Utf8_DecodeNext(b);
        // n counts characters, not bytes, and drops before it is tested, so one pair is compared
        // even when n is 0.
        --n;
        if (ca != cb || n <= 0 || ca == 0)
            return (int32_t)(ca - cb);
    }
}

const char* Utf8_FindLastOf(const char* text, char a, char b)
{
    if (!text) return nullptr;
    // Compare after sign extension, as chars: only ASCII can match.
    const int32_t wa = (int32_t)(signed char)a, wb = (int32_t)(signed char)b;
    const unsigned char* start = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* p = start + std::strlen(text);
    for (;;) {
        // The first position looked at is the terminator, so passing NUL as a or b matches there
        // at once. To search for a single character, pass it twice.
        int32_t c = (int32_t)Utf8_CodePointAt(reinterpret_cast<const char*>(p));
        if (c == wa || c == wb) return reinterpret_cast<const char*>(p);
        if (p == start) return nullptr;
        --p;
        // Back over continuation bytes to the lead; a text that begins with
        // continuation bytes has its first byte taken as a character start.
        while (p > start && (*p & 0xC0) == 0x80) --p;
    }
}

// A fixed set, independent of the locale and wider than Unicode's white space: it also takes the
// zero-width 0x200B to 0x200D, 0x2060 and 0xFEFF.
bool Utf8_IsSpaceCodePoint(uint32_t c)
{
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x180E:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x2060:
    case 0x3000: case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200D;
    }
}

bool Utf8_IsSpace(const char* p)
{
    // The NUL decodes to 0, which is not a space, so a loop skipping spaces stops at the end of
    // the text.
    return Utf8_IsSpaceCodePoint(Utf8_CodePointAt(p));
}
