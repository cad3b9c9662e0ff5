// The UTF-8 helpers and the character-level text operations of the string
// built-ins over arbitrary bytes: cut-off sequences, stray continuation bytes,
// overlong forms. Texts are copied into blocks of exactly their size plus the
// NUL, so any read past the end is caught.
#include "Files/StdLib/StringText.h"
#include "Files/StdLib/Utf8.h"
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
std::vector<char> Terminated(const uint8_t* p, size_t n)
{
    std::vector<char> v(n + 1);
    for (size_t i = 0; i < n; ++i) v[i] = p[i] ? (char)p[i] : 'z';   // no NUL inside
    v[n] = 0;
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    // Byte 0 splits the rest into the text and a searched-for part; bytes 1
    // and 2 give an index and a count between -8 and 247.
    const int32_t index = (int32_t)data[1] - 8, count = (int32_t)data[2] - 8;
    const uint8_t* rest = data + 3;
    size_t n = size - 3;
    size_t cut = n ? data[0] % (n + 1) : 0;
    std::vector<char> text = Terminated(rest, cut);
    std::vector<char> sub = Terminated(rest + cut, n - cut);
    const char* t = text.data();
    const size_t tl = cut;
    const char* s = sub.data();
    const size_t sl = n - cut;

    const char* p = t;
    while (*p) Utf8_DecodeNext(p);
    Utf8_Length(t);
    Utf8_CompareNoCase(t, s);
    Utf8_CompareN(t, s, index);
    Utf8_FindLastOf(t, '/', '.');
    for (const char* q = t; *q; q += Utf8_CharLength(q)) Utf8_IsSpace(q);

    StringText_Pos(s, sl, t, tl);
    StringText_PosExt(s, sl, t, tl, index);
    StringText_LastPos(s, sl, t, tl);
    StringText_LastPosExt(s, sl, t, tl, index);
    StringText_Count(s, sl, t, tl);
    StringText_OrdAt(t, tl, index);
    const char *first, *last;
    StringText_CopyRange(t, tl, index, count, &first, &last);
    StringText_CharAt(t, tl, index, &first, &last);
    StringText_DeleteRange(t, tl, index, count, &first, &last);
    StringText_InsertOffset(t, tl, index);
    StringText_TrimSpace(t, tl, true, true, &first, &last);
    const char* strings[2] = {s, t};
    const size_t lengths[2] = {sl, tl};
    StringText_LeadingRun(t, tl, strings, lengths, 2);
    StringText_TrailingRunStart(t, tl, strings, lengths, 2);

    TextOut out;
    StringText_Lower(&out, t, tl);
    TextOut_Free(&out);
    StringText_Upper(&out, t, tl);
    TextOut_Free(&out);
    StringText_Filter(&out, t, tl, TEXT_FILTER_LETTERSDIGITS);
    TextOut_Free(&out);
    StringText_Replace(&out, t, tl, s, sl, "<>", 2, true);
    TextOut_Free(&out);
    uint64_t needed;
    StringText_Repeat(&out, s, sl, count, &needed);
    TextOut_Free(&out);
    return 0;
}
