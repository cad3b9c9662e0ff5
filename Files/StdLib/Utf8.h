// UTF-8 stepping by code points, shared by strings, paths, fonts, keyboard
// text and number parsing. Pure functions over caller-owned, NUL-terminated
// text: nothing is allocated or locked, any thread may call them.
//
// Decoding takes the sequence length from the lead byte alone and does not
// validate: continuation bytes are not checked, overlong forms and surrogates
// pass, and a stray continuation byte is read as the lead of a two- or
// three-byte sequence. The one thing checked is the terminating NUL: a lead
// byte that announces more bytes than remain never carries a reader past the
// NUL. Such a cut-off sequence decodes to U+FFFD and ends just before the NUL.
#pragma once
#include <cstddef>
#include <cstdint>

// Code point of a cut-off sequence (lead byte followed too early by the NUL).
constexpr uint32_t UTF8_CUT_OFF = 0xFFFD;

// Byte length a lead byte announces (1 to 4).
inline int Utf8_LeadLength(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if ((lead & 0xF8) == 0xF0) return 4;
    return (lead & 0x20) ? 3 : 2;
}

// Length of the character starting at p, never reaching past the NUL (0 at the NUL).
int Utf8_CharLength(const char* p);

// The code point at p; p advances by the sequence length (never past the NUL;
// at the NUL it returns 0 and stays put).
uint32_t Utf8_DecodeNext(const char*& p);
// The code point at p; nothing advances.
uint32_t Utf8_CodePointAt(const char* p);
// Writes 1 to 4 bytes (no NUL) into out and returns their number. Values above
// 0x10FFFF are not refused: their bits above bit 20 are dropped.
int Utf8_Encode(char* out, uint32_t codePoint);
// Writes the encoding at cursor and advances it; the caller guarantees room.
inline void Utf8_PutCodePoint(char*& cursor, uint32_t codePoint)
{
    cursor += Utf8_Encode(cursor, codePoint);
}
// Number of code points: the bytes before the NUL that are not continuation
// bytes (10xxxxxx).
int32_t Utf8_Length(const char* text);
// The same over a byte range of known length (may hold no NUL).
int32_t Utf8_LengthN(const char* text, size_t bytes);
// 0 when equal ignoring case (code points up to U+FFFF folded as towlower does
// in a UTF-8 locale); otherwise the difference of the raw code points where
// the folded ones first differ.
int32_t Utf8_CompareNoCase(const char* a, const char* b);
// 0 when the first n code points are equal (case-sensitive). With n <= 0 the
// first code point is still compared.
int32_t Utf8_CompareN(const char* a, const char* b, int32_t n);
// The last character equal to a or b (ASCII; asking for 0 finds the NUL), or null.
const char* Utf8_FindLastOf(const char* text, char a, char b);
// Whether the code point at p is whitespace (the Unicode space set of scripts).
bool Utf8_IsSpace(const char* p);
bool Utf8_IsSpaceCodePoint(uint32_t codePoint);

// Case mapping of one code point as the C library's wide functions do it in
// a UTF-8 locale; code points above U+FFFF come back unchanged.
uint32_t Utf8_ToLower(uint32_t codePoint);
uint32_t Utf8_ToUpper(uint32_t codePoint);
bool Utf8_IsUpper(uint32_t codePoint);
bool Utf8_IsLower(uint32_t codePoint);
