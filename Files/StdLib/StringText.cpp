/*
 * Walks UTF-8 text character by character to find, cut and rewrite pieces of it; character
 * positions count from 1. The reading functions give back positions, or pointers into the caller's
 * own text, and allocate nothing. The writing ones append to a TextOut, which keeps a NUL after
 * its bytes, grows through TextOut_Reserve and is handed over with TextOut_Take. A failed
 * allocation frees the buffer and sets failed, after which further appends do nothing. A writing
 * function may thus return true with nothing written, and failed must be looked at before the text
 * is used.
 */
#include "Files/StdLib/StringText.h"

#include "Files/StdLib/Utf8.h"
#include "Platform/MemoryManager.h"

#include <cstring>

const unsigned char g_Utf8LeadLength[32] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,   // 0x00-0x7F
    2, 2, 2, 2, 3, 3, 3, 3,                           // 0x80-0xBF taken as leads
    2, 2, 2, 2, 3, 3, 4, 3,                           // 0xC0-0xFF
};

// ---- TextOut ------------------------------------------------------------------

bool TextOut_Reserve(TextOut* out, size_t more)
{
    if (out->failed) return false;
    size_t need = out->length + more;
    // data is checked as well, so reserving 0 bytes on an empty buffer still allocates a block and
    // gives a NUL-terminated empty text.
    if (need <= out->capacity && out->data) return true;
    // Doubling keeps repeated appends cheap: with 200 bytes held, 256 reserved and 400 more
    // wanted, need is 600 and cap goes 256, 512, 1024.
    size_t cap = out->capacity ? out->capacity : 256;
    while (cap < need) cap = (cap > SIZE_MAX / 4) ? need : cap * 2;
    // Raw allocation: a failure is reported by the caller, after the old
    // block has been given back, so nothing leaks when the report unwinds.
    char* block = (char*)MemoryManager_Alloc(cap + 1, __FILE__, __LINE__, false);
    if (!block) {
        MemoryManager_Free(out->data);
        out->data = nullptr;
        out->length = 0;
        out->capacity = cap + 1;   // the size that failed
        out->failed = true;
        return false;
    }
    if (out->length) std::memcpy(block, out->data, out->length);
    block[out->length] = 0;
    MemoryManager_Free(out->data);
    out->data = block;
    out->capacity = cap;
    return true;
}

void TextOut_Append(TextOut* out, const char* bytes, size_t n)
{
    // Appending nothing allocates nothing, so data may still be null afterwards. bytes must not
    // lie in out's own block, which growing frees before the copy below.
    if (!n || !TextOut_Reserve(out, n)) return;
    std::memcpy(out->data + out->length, bytes, n);
    out->length += n;
    out->data[out->length] = 0;
}

void TextOut_Free(TextOut* out)
{
    MemoryManager_Free(out->data);
    out->data = nullptr;
    out->length = out->capacity = 0;
}

char* TextOut_Take(TextOut* out, size_t* length)
{
    // An empty buffer still yields an allocated "", so null means that an allocation failed.
    if (!out->data && !TextOut_Reserve(out, 0)) return nullptr;
    // Give back a large unused tail; a small one is not worth a copy.
    if (out->capacity > out->length + out->length / 4 + 256) {
        char* block = (char*)MemoryManager_Alloc(out->length + 1, __FILE__, __LINE__, false);
        if (block) {
            std::memcpy(block, out->data, out->length + 1);
            MemoryManager_Free(out->data);
            out->data = block;
        }
    }
    char* text = out->data;
    text[out->length] = 0;
    if (length) *length = out->length;
    out->data = nullptr;
    out->length = out->capacity = 0;
    return text;
}

// ---- walking ------------------------------------------------------------------

const char* StringText_Skip(const char* p, const char* end, int64_t n, int64_t* skipped)
{
    // k counts the steps taken, which are fewer than n when the text ends first. Callers read it
    // to tell a position they reached from one beyond the end.
    int64_t k = 0;
    while (k < n && p < end) {
        p = StringText_Next(p, end);
        ++k;
    }
    if (skipped) *skipped = k;
    return p;
}

int32_t StringText_CountChars(const char* p, const char* end)
{
    int32_t n = 0;
    while (p < end) {
        p = StringText_Next(p, end);
        ++n;
    }
    return n;
}

static inline bool MatchAt(const char* p, const char* end, const char* sub, size_t subLen)
{
    // p must not be past end, or the difference would turn into a huge unsigned number. An empty
    // sub matches at every p, end included.
    return (size_t)(end - p) >= subLen && std::memcmp(p, sub, subLen) == 0;
}

// The start of the character before p (p > text): back one byte, then back
// over continuation bytes; a text that begins with continuation bytes has its
// first byte taken as a character start.
static inline const char* PrevChar(const char* text, const char* p)
{
    --p;
    while (p > text && ((unsigned char)*p & 0xC0) == 0x80) --p;
    return p;
}

// ---- positions ------------------------------------------------------------------

static int32_t ForwardSearch(const char* p, const char* end, int32_t pos, const char* sub, size_t subLen)
{
    for (;;) {
        // The match is tried before the end test, so an empty sub is found at the end as well. pos
        // goes up per character: in "héllo" the first "l" is at 3, "é" counting once for its two
        // bytes.
        if (MatchAt(p, end, sub, subLen)) return pos;
        if (p >= end) return 0;
        p = StringText_Next(p, end);
        ++pos;
    }
}

int32_t StringText_Pos(const char* sub, size_t subLen, const char* text, size_t textLen)
{
    if (subLen > textLen) return 0;
    return ForwardSearch(text, text + textLen, 1, sub, subLen);
}

int32_t StringText_PosExt(const char* sub, size_t subLen, const char* text, size_t textLen, int32_t start)
{
    if (start < 0 || subLen > textLen) return 0;
    const char* end = text + textLen;
    int64_t skipped = 0;
    // Starts 0 and 1 both mean the first character. A start past the end stops there: for "abc"
    // and 10 the search begins at 4, where only an empty sub matches.
    const char* p = StringText_Skip(text, end, start > 1 ? (int64_t)start - 1 : 0, &skipped);
    return ForwardSearch(p, end, (int32_t)(1 + skipped), sub, subLen);
}

static int32_t BackwardSearch(const char* text, const char* p, const char* end, int32_t pos, const char* sub,
                              size_t subLen)
{
    for (;;) {
        if (MatchAt(p, end, sub, subLen)) return pos;
        if (p <= text) return 0;
        p = PrevChar(text, p);
        --pos;
    }
}

int32_t StringText_LastPos(const char* sub, size_t subLen, const char* text, size_t textLen)
{
    // Unlike StringText_Pos, an empty text gives 0 even for an empty sub, since PrevChar needs at
    // least one byte before end.
    if (textLen == 0 || subLen > textLen) return 0;
    const char* end = text + textLen;
    // Count the positions the backward walk visits, so that the first one is 1.
    int32_t length = Utf8_LengthN(text, textLen) + ((((unsigned char)text[0]) & 0xC0) == 0x80 ? 1 : 0);
    return BackwardSearch(text, PrevChar(text, end), end, length, sub, subLen);
}

int32_t StringText_LastPosExt(const char* sub, size_t subLen, const char* text, size_t textLen, int32_t start)
{
    if (start <= 0 || textLen == 0 || subLen > textLen) return 0;
    const char* end = text + textLen;
    int64_t skipped = 0;
    const char* p = StringText_Skip(text, end, (int64_t)start - 1, &skipped);
    return BackwardSearch(text, p, end, (int32_t)(1 + skipped), sub, subLen);
}

int32_t StringText_Count(const char* sub, size_t subLen, const char* text, size_t textLen)
{
    if (subLen > textLen) return 0;
    const char* end = text + textLen;
    int32_t n = 0;
    // Moves one character on even after a match, so overlapping ones count: "aa" is in "aaa"
    // twice. An empty sub counts once per character.
    for (const char* p = text; p < end; p = StringText_Next(p, end))
        n += MatchAt(p, end, sub, subLen);
    return n;
}

// ---- copying and editing --------------------------------------------------------

void StringText_CopyRange(const char* text, size_t textLen, int32_t index, int32_t count, const char** first,
                          const char** last)
{
    const char* end = text + textLen;
    if (index < 1) index = 1;
    const char* p = StringText_Skip(text, end, (int64_t)index - 1);
    *first = *last = p;
    if (count <= 0 || p >= end) return;
    *last = StringText_Skip(p, end, count);
}

void StringText_CharAt(const char* text, size_t textLen, int32_t index, const char** first, const char** last)
{
    StringText_CopyRange(text, textLen, index, 1, first, last);
}

int32_t StringText_OrdAt(const char* text, size_t textLen, int32_t index)
{
    const char* end = text + textLen;
    if (index < 1) index = 1;
    int64_t skipped = 0;
    const char* p = StringText_Skip(text, end, (int64_t)index - 1, &skipped);
    if (skipped < (int64_t)index - 1) return -1;   // beyond length + 1
    if (p >= end) return 0;                         // exactly length + 1
    return (int32_t)Utf8_CodePointAt(p);
}

bool StringText_DeleteRange(const char* text, size_t textLen, int32_t index, int32_t count, const char** first,
                            const char** last)
{
    const char* end = text + textLen;
    int64_t length = StringText_CountChars(text, end);
    int64_t i = index > 0 ? (int64_t)index - 1 : (int64_t)index;   // 0 counts like 1, negatives from the end
    if (i < -length || i >= length) return false;
    if (i < 0) i += length;
    int64_t from, n;
    if (count >= 0) {
        n = (int64_t)count < length - i ? (int64_t)count : length - i;
        from = i;
    } else {
        // Negated in 64 bits, as the lowest 32-bit count has no positive counterpart. The
        // character at i is part of a backward range: in "abcdef" index 4 with count -2 gives i =
        // 3, n = 2 and from = 2, which is "cd".
        int64_t want = -(int64_t)count;
        n = want < i + 1 ? want : i + 1;
        from = i - n + 1;
    }
    *first = StringText_Skip(text, end, from);
    *last = StringText_Skip(*first, end, n);
    return true;
}

size_t StringText_InsertOffset(const char* text, size_t textLen, int32_t index)
{
    if (index <= 1) return 0;
    // An index past the end gives textLen, so the insertion lands after the last character.
    return (size_t)(StringText_Skip(text, text + textLen, (int64_t)index - 1) - text);
}

// ---- case, filters, repetition --------------------------------------------------

template <typename Test, typename Map>
static void MapCase(TextOut* out, const char* text, size_t textLen, Test test, Map map)
{
    // A first guess only: a changed character may encode to another length, and TextOut_Append
    // then grows the buffer.
    if (!TextOut_Reserve(out, textLen)) return;
    const char* end = text + textLen;
    const char* run = text;   // unchanged bytes not yet copied
    const char* p = text;
    while (p < end) {
        unsigned char lead = (unsigned char)*p;
        if (lead < 0x80) {
            // ASCII fast path: only letters can change.
            uint32_t c = lead;
            if (test(c)) {
                uint32_t m = map(c);
                if (m != c) {
                    TextOut_Append(out, run, (size_t)(p - run));
                    char buf[4];
                    TextOut_Append(out, buf, (size_t)Utf8_Encode(buf, m));
                    run = p + 1;
                }
            }
            ++p;
            continue;
        }
        const char* next = StringText_Next(p, end);
        uint32_t c = Utf8_CodePointAt(p);
        // A character is re-encoded only when it changes, so malformed or
        // cut-off bytes pass through as they were.
        if (c <= 0xFFFF && (next - p) == Utf8_LeadLength(lead) && test(c)) {
            uint32_t m = map(c);
            if (m != c) {
                TextOut_Append(out, run, (size_t)(p - run));
                char buf[4];
                TextOut_Append(out, buf, (size_t)Utf8_Encode(buf, m));
                run = next;
            }
        }
        p = next;
    }
    TextOut_Append(out, run, (size_t)(end - run));
}

void StringText_Lower(TextOut* out, const char* text, size_t textLen)
{
    MapCase(out, text, textLen, Utf8_IsUpper, Utf8_ToLower);
}

void StringText_Upper(TextOut* out, const char* text, size_t textLen)
{
    MapCase(out, text, textLen, Utf8_IsLower, Utf8_ToUpper);
}

void StringText_Filter(TextOut* out, const char* text, size_t textLen, TextFilter filter)
{
    // The result cannot be longer than the input, so the loop writes through o without a check per
    // byte.
    if (!TextOut_Reserve(out, textLen)) return;
    const char* end = text + textLen;
    char* o = out->data + out->length;
    for (const char* p = text; p < end;) {
        unsigned char c = (unsigned char)*p;
        if (c >= 0x80) {   // no multi-byte character passes the byte classes
            p = StringText_Next(p, end);
            continue;
        }
        // Setting bit 0x20 folds upper case onto lower: 'A', 0x41, becomes 'a', 0x61.
        bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
        bool digit = c >= '0' && c <= '9';
        bool keep = filter == TEXT_FILTER_LETTERS ? letter : filter == TEXT_FILTER_DIGITS ? digit : (letter || digit);
        if (keep) *o++ = (char)c;
        ++p;
    }
    out->length = (size_t)(o - out->data);
    out->data[out->length] = 0;
}

bool StringText_Repeat(TextOut* out, const char* text, size_t textLen, int64_t count, uint64_t* needed)
{
    if (count <= 0 || textLen == 0) return true;
    // textLen < 2^31 and count < 2^63: check before multiplying.
    if ((uint64_t)count > TEXT_MAX_BYTES / textLen) {
        // The size reported includes the NUL and is held at UINT64_MAX when the product would not
        // fit. False is returned for this case alone; a failed allocation returns true and shows
        // in out.
        if (needed) *needed = (uint64_t)count > UINT64_MAX / textLen ? UINT64_MAX : (uint64_t)count * textLen + 1;
        return false;
    }
    size_t total = (size_t)count * textLen;
    if (needed) *needed = total + 1;
    if (!TextOut_Reserve(out, total)) return true;   // failure recorded in out
    char* o = out->data + out->length;
    std::memcpy(o, text, textLen);
    // Double the copied block each step: log2(count) block moves.
    size_t done = textLen;
    while (done < total) {
        // The last move takes only what is missing: for 3 bytes repeated 7 times done goes 3, 6,
        // 12, 21. n never exceeds done, so source and target do not overlap.
        size_t n = done < total - done ? done : total - done;
        std::memcpy(o + done, o, n);
        done += n;
    }
    out->length += total;
    out->data[out->length] = 0;
    return true;
}

// ---- trimming -------------------------------------------------------------------

void StringText_TrimSpace(const char* text, size_t textLen, bool start, bool end, const char** first,
                          const char** last)
{
    const char* stop = text + textLen;
    const char* p = text;
    if (start)
        while (p < stop && Utf8_IsSpace(p)) p = StringText_Next(p, stop);
    *first = p;
    if (!end) {
        *last = stop;
        return;
    }
    // End of the last character that is no space, found by walking forward through the rest. A
    // text of spaces alone leaves it at p, an empty range.
    const char* keep = p;
    while (p < stop) {
        const char* next = StringText_Next(p, stop);
        if (!Utf8_IsSpace(p)) keep = next;
        p = next;
    }
    *last = keep;
}

size_t StringText_LeadingRun(const char* text, size_t textLen, const char* const* strings, const size_t* lengths,
                             int count)
{
    size_t pos = 0;
    for (;;) {
        // After a match the list is tried again from its first string: "xyxz" with "x" and "y"
        // gives 3. Each match moves pos by at least one byte, so the loop ends.
        int i = 0;
        for (; i < count; ++i) {
            size_t n = lengths[i];
            // An empty string would match forever without moving: it never matches.
            if (n && n <= textLen - pos && std::memcmp(text + pos, strings[i], n) == 0) {
                pos += n;
                break;
            }
        }
        if (i == count) return pos;
    }
}

size_t StringText_TrailingRunStart(const char* text, size_t textLen, const char* const* strings,
                                   const size_t* lengths, int count)
{
    // Works like StringText_LeadingRun from the other side: end moves down over each match, and
    // textLen comes back when nothing matches.
    size_t end = textLen;
    for (;;) {
        int i = 0;
        for (; i < count; ++i) {
            size_t n = lengths[i];
            if (n && n <= end && std::memcmp(text + end - n, strings[i], n) == 0) {
                end -= n;
                break;
            }
        }
        if (i == count) return end;
    }
}

// ---- replacing ------------------------------------------------------------------

// From p, the next character start whose byte equals first, or limit. ASCII
// runs without that byte are skipped eight bytes at a time; other characters
// by their table length. Offsets rather than pointers, so a length that runs
// past the end never forms a pointer outside the text.
static inline const char* NextCandidate(const char* p, const char* limit, unsigned char first)
{
    const uint64_t lo = 0x0101010101010101ull, hi = 0x8080808080808080ull;
    const uint64_t pattern = lo * first;
    if (p >= limit) return limit;   // after a match or a long character p may pass limit
    const char* base = p;
    const size_t stop = (size_t)(limit - p);
    size_t i = 0;
    while (i < stop) {
        if (stop - i >= 8) {
            uint64_t w;
            std::memcpy(&w, base + i, 8);
            // Bytes equal to first become 0 in x. Subtracting 1 from a zero byte sets its high
            // bit, and ~x has that bit set too, so the last term of the test below is non-zero if
            // such a byte is there.
            uint64_t x = w ^ pattern;
            // No high bit (all ASCII, so every byte starts a character) and no
            // byte equal to first: skip the word.
            if (((w & hi) | ((x - lo) & ~x & hi)) == 0) {
                i += 8;
                continue;
            }
        }
        unsigned char c = (unsigned char)base[i];
        if (c == first) return base + i;
        i += g_Utf8LeadLength[c >> 3];
    }
    return limit;
}

bool StringText_Replace(TextOut* out, const char* text, size_t textLen, const char* sub, size_t subLen,
                        const char* with, size_t withLen, bool all)
{
    if (subLen == 0 || subLen > textLen) {
        TextOut_Append(out, text, textLen);
        if (!out->data) TextOut_Reserve(out, 0);
        return true;
    }
    const char* end = text + textLen;
    // sub fits at any p below limit, so the memcmp in the loop stays within the text. For 6 bytes
    // and a sub of 2, limit is offset 5 and the last start is 4.
    const char* limit = end - subLen + 1;   // last possible match start + 1
    const unsigned char first = (unsigned char)sub[0];
    const char* pending = text;
    uint64_t total = 0;
    if (all && !TextOut_Reserve(out, textLen)) return true;
    const char* p = NextCandidate(text, limit, first);
    while (p < limit) {
        if (std::memcmp(p, sub, subLen) == 0) {
            // total counts the bytes this call adds before they are appended, so an overlong
            // result is given up, and the buffer freed, before those bytes are written.
            total += (uint64_t)(p - pending) + withLen;
            if (total > TEXT_MAX_BYTES) {
                TextOut_Free(out);
                return false;
            }
            TextOut_Append(out, pending, (size_t)(p - pending));
            TextOut_Append(out, with, withLen);
            pending = p + subLen;
            if (!all) break;
            // The search goes on after the matched piece of the source, and the inserted text is
            // not searched: "aa" replaced by "b" turns "aaa" into "ba".
            p += subLen;
        } else {
            p = StringText_Next(p, end);
        }
        p = NextCandidate(p, limit, first);
    }
    if (total + (uint64_t)(end - pending) > TEXT_MAX_BYTES) {
        TextOut_Free(out);
        return false;
    }
    TextOut_Append(out, pending, (size_t)(end - pending));
    // Replacing a whole text with nothing appends no byte; this makes the result "" rather than
    // null, unless the allocation fails.
    if (!out->data) TextOut_Reserve(out, 0);
    return true;
}
