// Formatting, splitting and joining of texts.
#include "Files/StdLib/StringFormat.h"

#include "Files/Script/Script.h"
#include "Files/StdLib/ArrayCommon.h"
#include "Files/StdLib/Json.h"
#include "Files/StdLib/StringBuiltins.h"
#include "Files/StdLib/StringText.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Length of the placeholder "{i}" at p for an i below count, else 0. Only
// the plain decimal spelling matches: a leading zero (but for "{0}") or more
// digits than any index has is no placeholder.
size_t PlaceholderAt(const char* p, size_t count, size_t* index)
{
    const char* q = p + 1;
    const char* digits = q;
    while (*q >= '0' && *q <= '9' && q - digits < 20) ++q;
    const size_t n = size_t(q - digits);
    // "{}" fails because n is 0, "{1x}" for the missing brace and "{01}" for the leading zero,
    // while "{0}" has n of 1 and passes.
    if (n == 0 || *q != '}' || (n > 1 && *digits == '0')) return 0;
    unsigned long long value = 0;
    const auto r = std::from_chars(digits, q, value);
    // Twenty digits can still overflow, which from_chars reports as an error. An index of count or
    // more is refused too, so the caller may index its texts without another check.
    if (r.ec != std::errc() || value >= count) return 0;
    *index = size_t(value);
    return n + 2;
}

} // namespace

// Walks from brace to brace and copies the text between replacements in whole runs, from s up to
// q. A replacement goes straight to out and is not scanned again, so a text that itself holds
// "{1}" comes out as it is.
char* StringFormat_Args(const char* format, const char* const* texts, size_t count, bool unescape)
{
    if (!format) format = "";
    // Without texts the format is copied as it stands, so even with unescape "{{" keeps both
    // braces.
    if (count == 0) return MemoryManager_StrDup(format);
    std::string out;
    out.reserve(128);
    const char* s = format;   // start of the text not yet appended
    const char* q = format;
    for (;;) {
        q += std::strcspn(q, "{}");
        if (!*q) break;
        size_t index = 0;
        // The placeholder is tried before the doubled brace. For "{{0}}" the first "{" has no
        // digit after it: with unescape the pair gives "{" and the result is "{0}"; without it the
        // scan moves one byte on, finds "{0}" and puts texts[0] between single braces.
        if (const size_t n = *q == '{' ? PlaceholderAt(q, count, &index) : 0) {
            out.append(s, size_t(q - s));
            out += texts[index] ? texts[index] : "";
            s = q += n;
        } else if (unescape && q[1] == q[0]) {
            out.append(s, size_t(q - s));
            out += *q;
            s = q += 2;
        } else {
            ++q;
        }
    }
    out.append(s);
    return MemoryManager_StrDup(out.c_str());
}

namespace {

// The view borrows the text that Arg_GetString returns, and a null becomes the empty view. A
// caller that converts further arguments while it still needs this text must copy it into a
// std::string first.
std::string_view ArgText(RValue* args, int index)
{
    const char* t = Arg_GetString(args, index);
    return t ? std::string_view(t) : std::string_view();
}


void SetFormatted(RValue& result, const char* format, const std::vector<std::string>& texts, bool unescape)
{
    std::vector<const char*> pointers;
    pointers.reserve(texts.size());
    for (const std::string& t : texts) pointers.push_back(t.c_str());
    char* text = StringFormat_Args(format, pointers.data(), pointers.size(), unescape);
    StringBuiltins_SetResultText(result, text ? text : "");
    MemMgr_Free(text);
}

// The text of a whole value (numbers "%.2f" unless integral, arrays and
// structs spelled out).
void SetValueText(RValue& result, const RValue* value)
{
    char* cursor = nullptr;
    char* base = nullptr;
    int capacity = 0;
    RValue_ToText(&cursor, &base, &capacity, value);
    StringBuiltins_SetResultText(result, base ? std::string_view(base, size_t(cursor - base)) : std::string_view());
    MemMgr_Free(base);
}

// string() (unescape on) and @@string@@ (off).
void FromArgs(RValue& result, int argc, RValue* args, bool unescape)
{
    if (argc < 1) {
        StringBuiltins_SetResultText(result, "");
        return;
    }
    // A first argument that is not a string is no format: it is converted by itself and later
    // arguments are not looked at.
    if (args[0].Kind() != VALUE_STRING) {
        SetValueText(result, &args[0]);
        return;
    }
    // A string alone is not scanned, so its braces stay as written, doubled ones too.
    if (argc == 1) {
        ArrayCommon_SetResult(result, args[0]);   // the same string, shared
        return;
    }
    // Argument texts may live in the scratch arena; the format is copied
    // first so that later conversions cannot move it.
    const std::string format(ArgText(args, 0));
    std::vector<std::string> texts;
    texts.reserve(size_t(argc - 1));
    // Each text is copied at once, as the next conversion may reuse the space. Argument i lands at
    // i - 1, so argument 1 fills "{0}".
    for (int i = 1; i < argc; ++i) texts.emplace_back(ArgText(args, i));
    SetFormatted(result, format.c_str(), texts, unescape);
}

void F_String(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { FromArgs(result, argc, args, true); }
void F_StringRaw(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { FromArgs(result, argc, args, false); }

void F_StringExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1 || args[0].Kind() != VALUE_STRING) {
        Error_Raise("string_ext :: argument 0 is not a string");
        return;
    }
    if (argc < 2 || args[1].Kind() != VALUE_ARRAY) {
        Error_Raise("string_ext :: argument 1 is not an array");
        return;
    }
    const std::string format(ArgText(args, 0));
    std::vector<std::string> texts;
    const ScriptArray* array = args[1].arr;
    for (int i = 0; array && i < array->length; ++i) texts.emplace_back(ArgText(array->elements, i));
    SetFormatted(result, format.c_str(), texts, true);
}

// Widths and decimals beyond this are clamped, so the text stays whole and
// its size bounded.
constexpr int kFormatLimit = 1000;

void F_StringFormat(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if (args[0].Kind() == VALUE_STRING) {
        StringBuiltins_SetResultText(result, ArgText(args, 0));
        return;
    }
    const double value = Arg_GetReal(args, 0);
    const int t = std::clamp(Arg_GetInt32(args, 1), 0, kFormatLimit);
    const int d = std::clamp(Arg_GetInt32(args, 2), 0, kFormatLimit);
    // t counts the places before the point, so with decimals the full width adds the point and d.
    // For t = 5 and d = 2 it is 8, and 3.14159 becomes four spaces and "3.14". The width is a
    // minimum: a longer number is not cut.
    const int width = d > 0 ? t + d + 1 : t;
    // The first call writes nothing and only measures. The buffer gets one byte more for the NUL
    // that the second call writes, and pop_back takes that byte off again.
    const int n = std::snprintf(nullptr, 0, "%*.*f", width, d, value);
    std::string text(size_t(n > 0 ? n : 0) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%*.*f", width, d, value);
    text.pop_back();
    StringBuiltins_SetResultText(result, text);
}

// A new array holding the parts, as strings.
void SetParts(RValue& result, const std::vector<std::string_view>& parts)
{
    ScriptArray* array = ArrayCommon_NewResult(result, int32_t(parts.size()));
    if (!array) return;
    for (size_t i = parts.size(); i-- > 0;) {
        RValue part = RValue_Undefined();
        StringBuiltins_SetResultText(part, parts[i]);
        ArrayCommon_Store(array, int32_t(i), &part);
        ValueFree(&part);
    }
    array->length = int32_t(parts.size());
}

// The first argument as it was passed, alone in a new array.
void SetWhole(RValue& result, RValue* args)
{
    // The argument is copied before result is given its new array, and it keeps its kind: a number
    // stays a number and is not turned into text.
    RValue first;
    ValueInitCopy(&first, &args[0]);
    ScriptArray* array = ArrayCommon_NewResult(result, 1);
    if (array) {
        ArrayCommon_Store(array, 0, &first);
        array->length = 1;
    }
    ValueFree(&first);
}

struct SplitOptions {
    bool removeEmpty = false;
    int32_t maxSplits = 0x7FFFFFFF;
};
SplitOptions ReadSplitOptions(int argc, RValue* args)
{
    SplitOptions o;
    if (argc > 2) o.removeEmpty = Arg_GetBool(args, 2);
    if (argc > 3) o.maxSplits = Arg_GetInt32(args, 3);
    return o;
}

// Cuts text at the delimiters that match (the first of the list at each
// character position); a part is kept unless it is empty and removeEmpty.
void Split(RValue& result, std::string_view text, const std::vector<std::string_view>& delimiters, const SplitOptions& o)
{
    // Length of the shortest usable delimiter. It stays at SIZE_MAX when the list holds none but
    // empty ones, and the loop below is then skipped, leaving the text in one part.
    size_t shortest = SIZE_MAX;
    for (std::string_view d : delimiters)
        if (!d.empty()) shortest = std::min(shortest, d.size());
    std::vector<std::string_view> parts;
    auto emit = [&](size_t from, size_t to) {
        if (to > from || !o.removeEmpty) parts.push_back(text.substr(from, to - from));
    };
    const char* end = text.data() + text.size();
    size_t cut = 0, at = 0;
    int64_t splits = 0;
    while (shortest != SIZE_MAX && at + shortest <= text.size() && splits < o.maxSplits) {
        size_t matched = 0;
        // The order of the list decides, not the length. "a--b" gives "a", "", "b" for the
        // delimiters "-", "--", but "a", "b" for "--", "-".
        for (std::string_view d : delimiters)
            if (!d.empty() && at + d.size() <= text.size() && text.compare(at, d.size(), d) == 0) {
                matched = d.size();
                break;
            }
        if (matched) {
            emit(cut, at);
            at += matched;
            cut = at;
            // A cut counts even if emit dropped its part. With a limit of 1, "a,b,c" gives "a" and
            // "b,c".
            ++splits;
        } else {
            at = size_t(StringText_Next(text.data() + at, end) - text.data());
        }
    }
    // The rest is a part too: "a," cut at "," gives "a" and an empty part, unless empty parts are
    // removed.
    emit(cut, text.size());
    SetParts(result, parts);
}

void F_StringSplit(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const SplitOptions o = ReadSplitOptions(argc, args);
    const std::string text(ArgText(args, 0));
    const std::string delimiter(ArgText(args, 1));
    // With nothing to cut by, or no cuts allowed, the argument itself is returned in the array,
    // not its text.
    if (o.maxSplits <= 0 || delimiter.empty()) {
        SetWhole(result, args);
        return;
    }
    Split(result, text, {delimiter}, o);
}

void F_StringSplitExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 2 || args[1].Kind() != VALUE_ARRAY) {
        Error_Raise("string_split_ext :: argument 1 is not an array");
        return;
    }
    const SplitOptions o = ReadSplitOptions(argc, args);
    if (o.maxSplits <= 0) {
        SetWhole(result, args);
        return;
    }
    const std::string text(ArgText(args, 0));
    std::vector<std::string> owned;
    const ScriptArray* array = args[1].arr;
    for (int i = 0; array && i < array->length; ++i) owned.emplace_back(ArgText(array->elements, i));
    // The views point into owned, so they are made once it is complete: a vector that grows moves
    // its strings and could leave them dangling.
    std::vector<std::string_view> delimiters(owned.begin(), owned.end());
    Split(result, text, delimiters, o);
}

// A run of count elements (or characters) from start, forwards or backwards.
struct Range {
    int64_t start = 0;
    int64_t count = 0;
    int step = 1;
};
// The selection rules of the _ext built-ins over n elements; false (after
// the warning) when a non-zero offset lies outside.
bool SelectRange(int argc, RValue* args, int offsetArg, int64_t n, const char* warning, Range* r)
{
    const int64_t offset = argc > offsetArg ? Arg_GetInt32(args, offsetArg) : 0;
    const int64_t length = argc > offsetArg + 1 ? Arg_GetInt32(args, offsetArg + 1) : n;
    // An offset of 0 passes even when there are no elements, so joining an empty array gives empty
    // text without a warning.
    if (offset != 0 && (offset < -n || offset >= n)) {
        Error_Warn("%s", warning);
        return false;
    }
    // A negative offset counts from the end: with n = 5, -2 starts at 3.
    r->start = offset >= 0 ? std::min(offset, n - 1) : std::max(offset + n, int64_t(0));
    if (length >= 0) r->count = std::min(length, n - r->start);
    else {
        // Walking back, the start element counts too, so at most start + 1 are there. With start 1
        // and length -3 the count is 2: elements 1 and 0.
        r->count = std::min(-length, r->start + 1);
        r->step = -1;
    }
    // For n = 0 the start has become -1, and a positive length would have left a count of 1.
    if (n == 0) r->count = 0;
    return true;
}

// The texts of the selected elements, each followed by the delimiter but the last.
void JoinElements(RValue& result, const ScriptArray* array, const Range& r, std::string_view delimiter)
{
    std::string out;
    // array may be null, but its range is then empty and it is not read.
    for (int64_t i = 0; i < r.count; ++i) {
        if (i) out += delimiter;
        out += ArgText(array->elements, int(r.start + i * r.step));
    }
    StringBuiltins_SetResultText(result, out);
}

void JoinArgs(RValue& result, int argc, RValue* args, int first, std::string_view delimiter)
{
    std::string out;
    for (int i = first; i < argc; ++i) {
        if (i > first) out += delimiter;
        out += ArgText(args, i);
    }
    StringBuiltins_SetResultText(result, out);
}

void F_StringJoin(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const std::string delimiter(argc > 0 ? ArgText(args, 0) : std::string_view());
    JoinArgs(result, argc, args, 1, delimiter);
}

void F_StringConcat(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1) {
        Error_Raise("string_concat :: needs at least 1 argument to operate on");
        return;
    }
    if (argc == 1 && args[0].Kind() == VALUE_STRING) {
        ArrayCommon_SetResult(result, args[0]);
        return;
    }
    JoinArgs(result, argc, args, 0, {});
}

void F_StringJoinExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc >= 2 && args[1].Kind() != VALUE_ARRAY) {
        Error_Raise("string_join_ext :: argument 1 is not an array");
        return;
    }
    const std::string delimiter(ArgText(args, 0));
    const ScriptArray* array = argc >= 2 ? args[1].arr : nullptr;
    Range r;
    if (!SelectRange(argc, args, 2, array ? array->length : 0, "string_join_ext :: index is not within the array bounds.\n", &r))
        return;
    JoinElements(result, array, r, delimiter);
}

void F_StringConcatExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1 || args[0].Kind() != VALUE_ARRAY) {
        Error_Raise("string_concat_ext :: argument 0 is not an array");
        return;
    }
    const ScriptArray* array = args[0].arr;
    Range r;
    if (!SelectRange(argc, args, 1, array ? array->length : 0, "string_concat_ext :: index is not within the array bounds.\n", &r))
        return;
    JoinElements(result, array, r, {});
}

// Calls the callable with each selected character and its 1-based position.
// The walk stops at the text's NUL, so the count and the walk agree.
void F_StringForeach(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    ValueFree(&result);
    // The callback runs between the characters, so the text and the callable are held as copies
    // for the whole walk.
    const std::string text(ArgText(args, 0));
    RValue* callable = Arg_GetCallable(args, 1, self, other);
    if (!callable) return;
    RValue function;
    ValueInitCopy(&function, callable);
    std::vector<uint32_t> starts;   // byte offset of each character, and the end
    const char* end = text.data() + text.size();
    for (const char* p = text.data(); p < end; p = StringText_Next(p, end)) starts.push_back(uint32_t(p - text.data()));
    const int64_t n = int64_t(starts.size());
    // The end closes the list, so character c spans starts[c] to starts[c + 1], the last one
    // included. "aé" gives 0, 1, 3.
    starts.push_back(uint32_t(text.size()));
    // Positions from 1 become 0-based, and 0 means the first character too. Negatives count from
    // the end, -1 being the last.
    int64_t pos = argc > 2 ? Arg_GetInt32(args, 2) : 1;
    const int64_t length = argc > 3 ? Arg_GetInt32(args, 3) : n;
    if (pos > 0) --pos;
    // An empty text has no valid position, so it ends here with the warning whatever position is
    // given.
    if (pos < -n || pos >= n) {
        // The guard below does not exist yet, so the callable is released by hand.
        ValueFree(&function);
        Error_Warn("string_foreach :: index is not within the string bounds.\n");
        return;
    }
    const int64_t start = pos >= 0 ? std::min(pos, n - 1) : std::max(pos + n, int64_t(0));
    // The count is cut to what lies ahead, or behind for a negative length. In a text of five
    // characters, position 2 with length -4 visits positions 2 and 1.
    const int64_t count = length >= 0 ? std::min(length, n - start) : std::min(-length, start + 1);
    const int step = length >= 0 ? 1 : -1;
    // From here on the callable is released however the function is left, also when a callback
    // throws.
    struct Release {
        RValue* v;
        ~Release() { ValueFree(v); }
    } release{&function};
    for (int64_t i = 0; i < count; ++i) {
        const int64_t c = start + i * step;
        RValue call[2] = {RValue_Undefined(), RValue_Number(double(c + 1))};
        StringBuiltins_SetResultText(call[0],
                                     std::string_view(text).substr(starts[size_t(c)], starts[size_t(c) + 1] - starts[size_t(c)]));
        RValue ignored = RValue_Undefined();
        struct Drop {
            RValue* a;
            RValue* r;
            ~Drop()
            {
                ValueFree(&a[0]);
                ValueFree(r);
            }
        } drop{call, &ignored};
        ArrayCommon_Call(self, other, &function, &ignored, 2, call);
    }
}

// "ref <family> <index or asset name>" back into a typed reference.
void F_HandleParse(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    ValueFree(&result);
    const std::string_view text = ArgText(args, 0);
    if (text.substr(0, 4) != "ref ") return;
    const std::string_view rest = text.substr(4);
    const size_t space = rest.find(' ');
    if (space == std::string_view::npos) return;
    const int tag = RefType_FromName(std::string(rest.substr(0, space)).c_str());
    if (tag < 0) return;
    std::string_view word = rest.substr(space + 1);
    word = word.substr(0, word.find(' '));
    std::string_view digits = word;
    // from_chars takes a minus sign but no plus.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    int32_t index = 0;
    // Reads as far as the digits go, so "12ab" gives 12. On overflow index stays 0, and known is
    // needed to keep that 0 from being used as a real index.
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // An index beyond 32 bits names nothing; a word that is no number is an
    // asset's name in the asset families and index 0 elsewhere.
    const bool known = parsed.ec != std::errc::result_out_of_range;
    if (parsed.ec == std::errc::invalid_argument && RefTag_IsAsset(tag) && !word.empty() && word[0] != '+' &&
        word[0] != '-') {
        RValue asset = RValue_Undefined();
        Asset_MakeRef(std::string(word).c_str(), &asset);
        index = asset.Kind() == VALUE_REF ? RValue_RefIndex(&asset) : -1;
    }
    if (known && Reference_IsValid(tag, index)) result = RValue_Ref(tag, index);
    else result = RValue_Ref(tag, tag == REFTAG_INSTANCE ? -4 : -1);
}

// Each "#" not preceded by a backslash becomes "\r\n"; "\#" becomes "#".
void F_StringHashToNewline(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const std::string_view text = ArgText(args, 0);
    std::string out;
    out.reserve(text.size());
    bool escaped = false;
    for (char c : text) {
        if (c == '#') {
            // The backslash is already the last character of out and is overwritten: "a\#b" gives
            // "a#b".
            if (escaped) out.back() = '#';
            else out += "\r\n";
            escaped = false;
        } else {
            out += c;
            // Only the character directly before counts, so in "\\#" the second backslash escapes
            // the "#" and the first one stays.
            escaped = c == '\\';
        }
    }
    StringBuiltins_SetResultText(result, out);
}

} // namespace

BuiltinRows StringFormat_Rows()
{
    // The rows with -1 belong to functions that look at argc themselves. F_StringFormat reads its
    // three slots without asking, so its count here must cover them. Static storage keeps the
    // table alive after the return.
    static const BuiltinFunction kBuiltins[] = {
        {"string", F_String, -1},
        {"@@string@@", F_StringRaw, -1},
        {"handle_parse", F_HandleParse, 1},
        {"string_format", F_StringFormat, 3},
        {"string_hash_to_newline", F_StringHashToNewline, 1},
        {"string_ext", F_StringExt, 2},
        {"string_split", F_StringSplit, -1},
        {"string_split_ext", F_StringSplitExt, -1},
        {"string_join", F_StringJoin, -1},
        {"string_join_ext", F_StringJoinExt, -1},
        {"string_concat", F_StringConcat, -1},
        {"string_concat_ext", F_StringConcatExt, -1},
        {"string_foreach", F_StringForeach, -1},
    };
    return kBuiltins;
}
