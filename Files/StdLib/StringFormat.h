// Formatting, splitting and joining of texts: the "{0}", "{1}" ... formatter
// behind string(), string_ext and the debug-message built-ins, and the
// built-ins string, @@string@@, string_ext, string_format, string_split,
// string_split_ext, string_join, string_join_ext, string_concat,
// string_concat_ext, string_foreach, handle_parse and string_hash_to_newline.
#pragma once
#include "Files/Script/Script.h"
#include <cstddef>

// The format with "{i}" replaced by texts[i] for every i below count ("{i}"
// written in plain decimal: "{01}" and "{00}" stay as written, as does a
// placeholder whose index is count or more). With unescape, "{{" and "}}"
// give single braces. A null format gives the empty text. The result is a
// memory-manager text the caller frees.
char* StringFormat_Args(const char* format, const char* const* texts, size_t count, bool unescape);

// The conversion, formatting, splitting and joining built-ins, for the core registration.
BuiltinRows StringFormat_Rows();
