// Character-level text operations behind the string built-ins: positions,
// copying, deleting, inserting, case mapping, repetition, filters, replacing,
// counting and trimming over UTF-8 text.
//
// Texts are given as (bytes, byte length); the byte after the last is the
// text's NUL. Characters are walked by the lead byte alone (Utf8_LeadLength),
// without validation, but never past the end: a last character cut short
// ends at the end. Script positions count characters from 1.
//
// Results that are new texts are written into a TextOut: a growable block of
// the memory manager, NUL-terminated, which the caller hands on (to a string
// value) or frees.
#pragma once
#include <cstddef>
#include <cstdint>

struct TextOut {
    char*  data = nullptr;
    size_t length = 0;
    size_t capacity = 0;   // bytes usable before the NUL
    bool   failed = false; // an allocation failed (already reported)
};
// Reserves room for n more bytes (and the NUL); false after a failure.
bool TextOut_Reserve(TextOut* out, size_t more);
void TextOut_Append(TextOut* out, const char* bytes, size_t n);
void TextOut_Free(TextOut* out);
// The text (an empty text when nothing was written), owned by the caller.
char* TextOut_Take(TextOut* out, size_t* length);

// Texts longer than this cannot be script strings (lengths are 32-bit).
constexpr size_t TEXT_MAX_BYTES = 0x7FFFFFFE;

// Character length by the lead byte's top five bits: 0x00-0x7F one byte;
// 0x80-0x9F and 0xC0-0xDF two (bit 5 clear); 0xA0-0xBF, 0xE0-0xEF and
// 0xF8-0xFF three (bit 5 set); 0xF0-0xF7 four. A table rather than branches:
// mixed-length text would mispredict them.
extern const unsigned char g_Utf8LeadLength[32];

// Start of the character after the one at p, at most end.
inline const char* StringText_Next(const char* p, const char* end)
{
    size_t n = g_Utf8LeadLength[(unsigned char)*p >> 3];
    return (size_t)(end - p) < n ? end : p + n;
}
// Skips up to n characters from p; stops at end.
const char* StringText_Skip(const char* p, const char* end, int64_t n, int64_t* skipped = nullptr);
// Number of characters in the walk from text to end.
int32_t StringText_CountChars(const char* text, const char* end);

// string_pos family: 1-based character positions, 0 when absent.
int32_t StringText_Pos(const char* sub, size_t subLen, const char* text, size_t textLen);
int32_t StringText_PosExt(const char* sub, size_t subLen, const char* text, size_t textLen, int32_t start);
int32_t StringText_LastPos(const char* sub, size_t subLen, const char* text, size_t textLen);
int32_t StringText_LastPosExt(const char* sub, size_t subLen, const char* text, size_t textLen, int32_t start);
// Positions at which sub occurs, overlaps included (an empty sub: every character).
int32_t StringText_Count(const char* sub, size_t subLen, const char* text, size_t textLen);

// Byte range [*first, *last) of count characters from index (string_copy rules).
void StringText_CopyRange(const char* text, size_t textLen, int32_t index, int32_t count,
                          const char** first, const char** last);
// Byte range of the character at index (string_char_at rules); empty past the end.
void StringText_CharAt(const char* text, size_t textLen, int32_t index, const char** first, const char** last);
// string_ord_at: code point at index, 0 just past the end, -1 further out.
int32_t StringText_OrdAt(const char* text, size_t textLen, int32_t index);
// string_delete: false when the index is out of bounds (the caller warns);
// otherwise the byte range to cut out.
bool StringText_DeleteRange(const char* text, size_t textLen, int32_t index, int32_t count,
                            const char** first, const char** last);
// string_insert: byte offset at which sub goes.
size_t StringText_InsertOffset(const char* text, size_t textLen, int32_t index);

// Case mapping (UTF-8 locale rules; above U+FFFF unchanged) into out.
void StringText_Lower(TextOut* out, const char* text, size_t textLen);
void StringText_Upper(TextOut* out, const char* text, size_t textLen);
// Keeps the characters whose lead byte passes the C byte class (isalpha,
// isdigit or isalnum): in effect ASCII letters and digits.
enum TextFilter { TEXT_FILTER_LETTERS, TEXT_FILTER_DIGITS, TEXT_FILTER_LETTERSDIGITS };
void StringText_Filter(TextOut* out, const char* text, size_t textLen, TextFilter filter);
// count copies of text; false (nothing written) when the result would exceed
// TEXT_MAX_BYTES, with *needed set to the size it would take.
bool StringText_Repeat(TextOut* out, const char* text, size_t textLen, int64_t count, uint64_t* needed);

// Whitespace trimming: the byte range that remains.
void StringText_TrimSpace(const char* text, size_t textLen, bool start, bool end,
                          const char** first, const char** last);
// Trimming by a set of strings (tried in order; empty ones never match, so
// the trim always ends). Leading run length and the start of the trailing run.
size_t StringText_LeadingRun(const char* text, size_t textLen, const char* const* strings,
                             const size_t* lengths, int count);
size_t StringText_TrailingRunStart(const char* text, size_t textLen, const char* const* strings,
                                   const size_t* lengths, int count);

// Replace: the first, or every non-overlapping occurrence, left to right.
// An empty sub gives a copy. False when the result would exceed TEXT_MAX_BYTES.
bool StringText_Replace(TextOut* out, const char* text, size_t textLen, const char* sub, size_t subLen,
                        const char* with, size_t withLen, bool all);
