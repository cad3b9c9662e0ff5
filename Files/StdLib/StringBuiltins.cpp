/*
 * Implements the script functions on strings: characters, positions, editing, case, filters,
 * replacing and trimming. A handler usually reads its arguments through ArgText, lets a StringText
 * or Utf8 routine do the work, and stores a number, a bool or a new text. New texts are built in a
 * TextOut and handed to StringBuiltins_SetResult, which wraps the finished buffer in a string
 * record without another copy. Failed allocations end in a result of 0 and an out-of-memory
 * report. Script positions count from 1, and texts end at their first zero byte.
 */
#include "Files/StdLib/StringBuiltins.h"

#include "Files/Script/Script.h"
#include "Files/StdLib/Utf8.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <vector>

// ---- results --------------------------------------------------------------------

static void ReportAllocationFailure(uint64_t size)
{
    // The usage dump goes out first, so it is there whatever the error call does next.
    MemoryManager_DumpUsage(nullptr, nullptr, false);
    Error_OutOfMemory((unsigned long long)size);
}

// Plain numbers and bools hold nothing to release. Counted kinds and pointers do, and overwriting
// them without this would lose a reference.
static void ReleaseResult(RValue& result)
{
    if (RValue_IsCounted(result.kind) || (result.kind & VALUE_KIND_MASK) == VALUE_PTR) ValueRelease(&result);
}

static void SetReal(RValue& result, double d)
{
    ReleaseResult(result);
    result = RValue_Number(d);
}

static void SetBool(RValue& result, bool b)
{
    ReleaseResult(result);
    result = RValue_Bool(b);
}

// Wraps a memory-manager text in a new string record (count 1) without copying.
static void AdoptText(RValue& result, char* text, size_t length)
{
    // From here on the text belongs to this function: it either ends up in the record or is freed
    // when the record cannot be allocated.
    ScriptString* record = (ScriptString*)MemoryManager_Alloc(sizeof(ScriptString), __FILE__, __LINE__, true);
    if (!record) {
        MemoryManager_Free(text);
        // The result is made a valid 0 before the failure is reported, so it holds a proper value
        // if the report leaves the function.
        SetReal(result, 0.0);
        ReportAllocationFailure(sizeof(ScriptString));
        return;
    }
    record->text = text;
    record->refCount = 1;
    record->length = (int32_t)length;
    // The old value is released only once the new record is complete.
    ReleaseResult(result);
    result.flags = 0;
    result.kind = VALUE_STRING;
    result.str = record;
}

// Uses up the TextOut in every case, by taking its buffer or by freeing it, so callers have no
// clean-up to do after this call.
void StringBuiltins_SetResult(RValue& result, TextOut* out)
{
    if (!out->failed) {
        size_t length = 0;
        char* text = TextOut_Take(out, &length);
        if (text) {
            AdoptText(result, text, length);
            return;
        }
    }
    // The capacity is read before the buffer is freed, because the report below needs the size
    // that was asked for.
    uint64_t size = out->capacity;
    TextOut_Free(out);
    SetReal(result, 0.0);
    ReportAllocationFailure(size);
}

void StringBuiltins_SetResultBytes(RValue& result, const char* bytes, size_t n)
{
    TextOut out;
    // The bytes are copied before the old result is released, so they may point into the text that
    // result still holds. A failed reserve is left for the next call to report.
    if (TextOut_Reserve(&out, n)) TextOut_Append(&out, bytes, n);
    StringBuiltins_SetResult(result, &out);
}

static const char* CurrentName()
{
    return (g_CurrentFunction && g_CurrentFunction->name) ? g_CurrentFunction->name : "Unknown Function";
}

// A text argument and its byte length.
struct Text {
    // Never null when it comes from ArgText: a missing text is replaced by "".
    const char* p;
    // Bytes up to the first zero, not characters.
    size_t n;
};
static Text ArgText(RValue* args, int index)
{
    const char* p = Arg_GetString(args, index);
    if (!p) p = "";
    return {p, std::strlen(p)};
}

// Texts and byte lengths of the array's elements; false when one is not a string.
static bool CollectStrings(ScriptArray* strings, std::vector<const char*>* texts, std::vector<size_t>* lengths)
{
    // A null array counts as an empty one and succeeds.
    int n = strings ? strings->length : 0;
    texts->resize((size_t)n);
    lengths->resize((size_t)n);
    for (int i = 0; i < n; ++i) {
        const RValue& e = strings->elements[i];
        // Stops at the first element that is not a string. The remaining entries are then still
        // null, so the lists must not be used after false.
        if ((e.kind & VALUE_KIND_MASK) != VALUE_STRING) return false;
        // The pointers are borrowed from the array's strings, so the array must stay unchanged
        // while they are in use.
        const char* t = RValue_StringText(&e);
        (*texts)[(size_t)i] = t ? t : "";
        (*lengths)[(size_t)i] = t ? std::strlen(t) : 0;
    }
    return true;
}

// ---- characters and lengths ---------------------------------------------------------

void F_Chr(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    uint32_t c = (uint32_t)Arg_GetInt32(args, 0);
    char buf[4];
    // Four bytes are enough for any UTF-8 character. Code 0 gives the empty string, since a zero
    // byte would end the text anyway; 8364 gives the three bytes of the euro sign.
    StringBuiltins_SetResultBytes(result, buf, c ? (size_t)Utf8_Encode(buf, c) : 0);
}

void F_AnsiChar(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // Only the low 8 bits count, so 321 gives 65, the letter A. The byte is stored as it is,
    // without UTF-8 encoding, and zero gives the empty string.
    char b = (char)(Arg_GetInt32(args, 0) & 0xFF);
    StringBuiltins_SetResultBytes(result, &b, b ? 1 : 0);
}

void F_Ord(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Text t = ArgText(args, 0);
    // Only the first character is looked at: "AB" answers 65.
    SetReal(result, (double)Utf8_CodePointAt(t.p));
}

void F_StringLength(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Text t = ArgText(args, 0);
    // Counts characters, where F_StringByteLength counts bytes: an "é" stored as one UTF-8 code
    // point is 1 here and 2 there.
    SetReal(result, (double)Utf8_LengthN(t.p, t.n));
}

void F_StringByteLength(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Text t = ArgText(args, 0);
    SetReal(result, (double)t.n);
}

// ---- positions --------------------------------------------------------------------

void F_StringPos(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // The text searched for is the first argument and the text searched in the second; the other
    // position functions and F_StringCount use the same order.
    Text sub = ArgText(args, 0), text = ArgText(args, 1);
    SetReal(result, StringText_Pos(sub.p, sub.n, text.p, text.n));
}

void F_StringPosExt(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Text sub = ArgText(args, 0), text = ArgText(args, 1);
    int32_t start = Arg_GetInt32(args, 2);
    SetReal(result, StringText_PosExt(sub.p, sub.n, text.p, text.n, start));
}

void F_StringLastPos(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Text sub = ArgText(args, 0), text = ArgText(args, 1);
    SetReal(result, StringText_LastPos(sub.p, sub.n, text.p, text.n));
}

void F_StringLastPosExt(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Text sub = ArgText(args, 0), text = ArgText(args, 1);
    int32_t start = Arg_GetInt32(args, 2);
    SetReal(result, StringText_LastPosExt(sub.p, sub.n, text.p, text.n, start));
}

// ---- copying and editing --------------------------------------------------------------

void F_StringCopy(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Text t = ArgText(args, 0);
    int32_t index = Arg_GetInt32(args, 1), count = Arg_GetInt32(args, 2);
    const char *first, *last;
    // The range comes back as two pointers into the argument's own text, last being one past the
    // end. Nothing is copied until the result is made.
    StringText_CopyRange(t.p, t.n, index, count, &first, &last);
    StringBuiltins_SetResultBytes(result, first, (size_t)(last - first));
}

void F_StringCharAt(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Text t = ArgText(args, 0);
    int32_t index = Arg_GetInt32(args, 1);
    const char *first, *last;
    StringText_CharAt(t.p, t.n, index, &first, &last);
    StringBuiltins_SetResultBytes(result, first, (size_t)(last - first));
}

void F_StringOrdAt(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Text t = ArgText(args, 0);
    SetReal(result, StringText_OrdAt(t.p, t.n, Arg_GetInt32(args, 1)));
}

void F_StringByteAt(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Text t = ArgText(args, 0);
    int32_t pos = Arg_GetInt32(args, 1);
    // Positions are clamped into the text; the empty text has no byte to clamp
    // to and answers 0 rather than reading before its start.
    if (t.n == 0) {
        SetReal(result, 0.0);
        return;
    }
    // Changes the 1-based position to an index, in 64 bits so that the lowest 32-bit value does
    // not overflow. In "abc", position 0 answers the first byte and position 9 the last, 99.
    int64_t i = (int64_t)pos - 1;
    if (i < 0) i = 0;
    if (i >= (int64_t)t.n) i = (int64_t)t.n - 1;
    // Read as unsigned, so a byte above 127 gives 128 to 255 and not a negative number.
    SetReal(result, (double)(unsigned char)t.p[i]);
}

void F_StringSetByteAt(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Text t = ArgText(args, 0);
    int32_t pos = Arg_GetInt32(args, 1);
    int32_t byte = Arg_GetInt32(args, 2) & 0xFF;
    // Unlike F_StringByteAt, a position outside 1 to n is refused, not clamped. Testing for below
    // 1 first keeps a negative number out of the unsigned comparison.
    if (pos < 1 || (size_t)pos > t.n) {
        SetReal(result, 0.0);
        Error_Raise("string_set_byte_at : index beyond end of string");
        return;
    }
    TextOut out;
    if (TextOut_Reserve(&out, t.n)) {
        // The change is made in a new copy; the argument's text may be shared with other values
        // and stays as it was.
        TextOut_Append(&out, t.p, t.n);
        out.data[pos - 1] = (char)byte;
        if (byte == 0) out.length = (size_t)pos - 1;   // a zero byte ends the text there
    }
    StringBuiltins_SetResult(result, &out);
}

void F_StringDelete(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Text t = ArgText(args, 0);
    int32_t index = Arg_GetInt32(args, 1), count = Arg_GetInt32(args, 2);
    const char *first, *last;
    if (!StringText_DeleteRange(t.p, t.n, index, count, &first, &last)) {
        // Keep the text: the warning may log the running script, which does
        // not touch the argument, but copy first in case it raises.
        StringBuiltins_SetResultBytes(result, t.p, t.n);
        Error_Warn("string_delete :: index is not within the string bounds.\n");
        return;
    }
    TextOut out;
    // Reserves exactly what remains. If the range covers "bcd" in "abcdef", that is 6 - 3 = 3
    // bytes: "a" from before it and "ef" from after it.
    if (TextOut_Reserve(&out, t.n - (size_t)(last - first))) {
        TextOut_Append(&out, t.p, (size_t)(first - t.p));
        TextOut_Append(&out, last, (size_t)(t.p + t.n - last));
    }
    StringBuiltins_SetResult(result, &out);
}

void F_StringInsert(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Text sub = ArgText(args, 0), t = ArgText(args, 1);
    int32_t index = Arg_GetInt32(args, 2);
    // A byte offset into the text, turned from the script's position, so the two parts around it
    // can be copied as plain bytes.
    size_t at = StringText_InsertOffset(t.p, t.n, index);
    TextOut out;
    // With "bc" going into "ad" at offset 1, 4 bytes are reserved and the three appends give "a",
    // "bc" and "d".
    if (TextOut_Reserve(&out, t.n + sub.n)) {
        TextOut_Append(&out, t.p, at);
        TextOut_Append(&out, sub.p, sub.n);
        TextOut_Append(&out, t.p + at, t.n - at);
    }
    StringBuiltins_SetResult(result, &out);
}

void F_StringRepeat(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Text t = ArgText(args, 0);
    int32_t count = Arg_GetInt32(args, 1);
    TextOut out;
    // Filled in by the repeat when it refuses; 64 bits hold sizes that a string's length field
    // cannot.
    uint64_t needed = 0;
    if (!StringText_Repeat(&out, t.p, t.n, count, &needed)) {
        // A result past 2^31 - 1 bytes cannot be a string: report it as the
        // allocation it would take.
        SetReal(result, 0.0);
        ReportAllocationFailure(needed);
        return;
    }
    StringBuiltins_SetResult(result, &out);
}

// ---- case, filters, replacing, tests --------------------------------------------------

void F_StringLower(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Text t = ArgText(args, 0);
    TextOut out;
    // Neither case function checks the buffer itself: a failed allocation stays marked in it, and
    // StringBuiltins_SetResult reports it.
    StringText_Lower(&out, t.p, t.n);
    StringBuiltins_SetResult(result, &out);
}

void F_StringUpper(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Text t = ArgText(args, 0);
    TextOut out;
    StringText_Upper(&out, t.p, t.n);
    StringBuiltins_SetResult(result, &out);
}

// Shared body of the letters, digits and lettersdigits functions, which differ only in the filter
// they pass.
static void Filter(RValue& result, RValue* args, TextFilter filter)
{
    Text t = ArgText(args, 0);
    TextOut out;
    StringText_Filter(&out, t.p, t.n, filter);
    StringBuiltins_SetResult(result, &out);
}

void F_StringLetters(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Filter(result, args, TEXT_FILTER_LETTERS);
}

void F_StringDigits(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Filter(result, args, TEXT_FILTER_DIGITS);
}

void F_StringLettersdigits(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Filter(result, args, TEXT_FILTER_LETTERSDIGITS);
}

static void Replace(RValue& result, RValue* args, bool all)
{
    Text t = ArgText(args, 0), sub = ArgText(args, 1), with = ArgText(args, 2);
    TextOut out;
    if (!StringText_Replace(&out, t.p, t.n, sub.p, sub.n, with.p, with.n, all)) {
        SetReal(result, 0.0);
        // The real size is not handed back on refusal, so a figure just above the limit is
        // reported. The cast comes before the addition so that the sum is made in 64 bits.
        ReportAllocationFailure((uint64_t)TEXT_MAX_BYTES + 2);
        return;
    }
    StringBuiltins_SetResult(result, &out);
}

void F_StringReplace(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Replace(result, args, false);
}

void F_StringReplaceAll(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Replace(result, args, true);
}

void F_StringCount(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Text sub = ArgText(args, 0), t = ArgText(args, 1);
    SetReal(result, StringText_Count(sub.p, sub.n, t.p, t.n));
}

void F_StringStartsWith(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Text t = ArgText(args, 0), prefix = ArgText(args, 1);
    // The length test comes first, so the comparison stays inside the text. An empty prefix
    // matches every text.
    SetBool(result, prefix.n <= t.n && std::memcmp(t.p, prefix.p, prefix.n) == 0);
}

void F_StringEndsWith(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Text t = ArgText(args, 0), suffix = ArgText(args, 1);
    // The same order matters here, as t.n - suffix.n would wrap around for a suffix longer than
    // the text.
    SetBool(result, suffix.n <= t.n && std::memcmp(t.p + t.n - suffix.n, suffix.p, suffix.n) == 0);
}

// ---- trimming ---------------------------------------------------------------------------

enum TrimSide { TRIM_START = 1, TRIM_END = 2, TRIM_BOTH = 3 };

// The side serves as a bit mask and as an index into the two message tables. TRIM_BOTH is 3, both
// bits together, and picks the last row; entry 0 is unused because no side has that value.
static void Trim(RValue& result, int argc, RValue* args, TrimSide side)
{
    static const char* const countErrors[] = {
        nullptr,
        "string_trim_start:: function expects either 1 or 2 arguments",
        "string_trim_end :: function expects either 1 or 2 arguments",
        "string_trim :: function expects either 1 or 2 arguments",
    };
    static const char* const elementErrors[] = {
        nullptr,
        "string_trim_start :: argument1 should be an array of strings",
        "string_trim_end :: argument1 should be an array of strings",
        "string_trim :: argument1 should be an array of strings",
    };
    if (argc != 1 && argc != 2) {
        SetReal(result, 0.0);
        Error_Raise("%s", countErrors[side]);
        return;
    }
    Text t = ArgText(args, 0);
    // The pair starts as the whole text and is only moved inwards; the kept part is copied once,
    // at the end.
    const char* first = t.p;
    const char* last = t.p + t.n;
    if (argc == 1) {
        // Without a list, white space is trimmed, on the sides whose bits are set.
        StringText_TrimSpace(t.p, t.n, side & TRIM_START, side & TRIM_END, &first, &last);
    } else {
        // The kind must be checked before args[1].arr is read, since that field means something
        // only for an array.
        if ((args[1].kind & VALUE_KIND_MASK) != VALUE_ARRAY) {
            SetReal(result, 0.0);
            Error_Raise("%s :: argument %d is not an array", CurrentName(), 1);
            return;
        }
        std::vector<const char*> texts;
        std::vector<size_t> lengths;
        if (!CollectStrings(args[1].arr, &texts, &lengths)) {
            SetReal(result, 0.0);
            Error_Raise("%s", elementErrors[side]);
            return;
        }
        int count = (int)texts.size();
        // The start is trimmed first, and the search from the end then sees only what is left. For
        // "aa" with the list ["a"], the first step takes both letters and leaves 0 bytes, so the
        // two runs cannot overlap and the length cannot turn negative.
        if (side & TRIM_START) first += StringText_LeadingRun(t.p, t.n, texts.data(), lengths.data(), count);
        if (side & TRIM_END)
            last = first + StringText_TrailingRunStart(first, (size_t)(last - first), texts.data(), lengths.data(),
                                                       count);
    }
    StringBuiltins_SetResultBytes(result, first, (size_t)(last - first));
}

void F_StringTrimStart(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Trim(result, argc, args, TRIM_START);
}

void F_StringTrimEnd(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Trim(result, argc, args, TRIM_END);
}

void F_StringTrim(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Trim(result, argc, args, TRIM_BOTH);
}

// ---- registration -------------------------------------------------------------------------

BuiltinRows StringBuiltins_Rows()
{
    // The table is static, so its rows stay in place after this function has returned them.
    static const BuiltinFunction kBuiltins[] = {
        {"chr", F_Chr, 1},
        {"ansi_char", F_AnsiChar, 1},
        {"ord", F_Ord, 1},
        {"string_length", F_StringLength, 1},
        {"string_pos", F_StringPos, 2},
        {"string_pos_ext", F_StringPosExt, 3},
        {"string_last_pos", F_StringLastPos, 2},
        {"string_last_pos_ext", F_StringLastPosExt, 3},
        {"string_copy", F_StringCopy, 3},
        {"string_char_at", F_StringCharAt, 2},
        {"string_ord_at", F_StringOrdAt, 2},
        {"string_byte_length", F_StringByteLength, 1},
        {"string_byte_at", F_StringByteAt, 2},
        {"string_set_byte_at", F_StringSetByteAt, 3},
        {"string_delete", F_StringDelete, 3},
        {"string_insert", F_StringInsert, 3},
        {"string_lower", F_StringLower, 1},
        {"string_upper", F_StringUpper, 1},
        {"string_repeat", F_StringRepeat, 2},
        {"string_letters", F_StringLetters, 1},
        {"string_digits", F_StringDigits, 1},
        {"string_lettersdigits", F_StringLettersdigits, 1},
        {"string_replace", F_StringReplace, 3},
        {"string_replace_all", F_StringReplaceAll, 3},
        {"string_count", F_StringCount, 2},
        {"string_trim_start", F_StringTrimStart, 1},
        {"string_trim_end", F_StringTrimEnd, 1},
        {"string_trim", F_StringTrim, 1},
        {"string_starts_with", F_StringStartsWith, 2},
        {"string_ends_with", F_StringEndsWith, 2},
    };
    return kBuiltins;
}
