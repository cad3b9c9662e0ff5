// String built-ins for characters, positions and case: chr, ansi_char, ord,
// string_length, string_byte_length, the string_pos family, string_copy,
// string_char_at, string_ord_at, string_byte_at, string_set_byte_at,
// string_delete, string_insert, string_lower, string_upper, string_repeat,
// string_letters, string_digits, string_lettersdigits, string_replace,
// string_replace_all, string_count, string_starts_with, string_ends_with and
// the three trims. Positions count characters from 1; only the byte
// built-ins count bytes.
#pragma once
#include "Files/Script/Script.h"
#include "Files/StdLib/StringText.h"

#include <string_view>

// Makes result a new string holding the text written to out (out is emptied);
// reports a failed allocation instead.
void StringBuiltins_SetResult(RValue& result, TextOut* out);
// Makes result a new string holding a copy of n bytes.
void StringBuiltins_SetResultBytes(RValue& result, const char* bytes, size_t n);
// Makes result a new string holding a copy of the text.
inline void StringBuiltins_SetResultText(RValue& result, std::string_view text)
{
    StringBuiltins_SetResultBytes(result, text.data(), text.size());
}

// The character-level string built-ins, for the core registration.
BuiltinRows StringBuiltins_Rows();
