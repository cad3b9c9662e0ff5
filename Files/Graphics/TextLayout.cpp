// The text state (current font and alignment), the line splitter of
// draw_text and string_width/height, and measuring. Measuring never brings
// glyphs into a glyph cache.
#include "Files/Graphics/FontInternal.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cmath>

namespace {
TextState s_text;

// Lines cannot be wider than this when the caller asks for no wrapping.
constexpr int32_t kNoWrap = 10000000;

} // namespace

TextState& Text_State() { return s_text; }

CFont* Text_SetCurrentFont()
{
    CFont* font = Font_Get(s_text.fontIndex);
    s_text.font = font ? font : Font_EnsureDefault();
    return s_text.font;
}

bool Text_IsBreakSpace(uint32_t c)
{
    switch (c) {
    case 0: case 9: case 10: case 11: case 12: case 13: case 32: case 0x85: case 0x1680: case 0x180E:
    case 0x2028: case 0x2029: case 0x205F: case 0x3000:
        return true;
    default:
        return (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200D);
    }
}

std::vector<uint32_t> Text_Decode(const char* text)
{
    // One walk decodes and sizes: a stray continuation byte is one code
    // point here, never a lead that runs past the terminator.
    std::vector<uint32_t> out;
    if (!text) return out;
    while (*text) {
        // Bytes that decode to 0 (a stray continuation byte read as a lead)
        // stand for a character: a 0 here would end the line early.
        const uint32_t c = Utf8_DecodeNext(text);
        out.push_back(c ? c : 0xFFFD);
    }
    return out;
}

int32_t Text_WholePixels(float v)
{
    if (!(v == v)) return 0;
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}

int32_t CFont::ScaledLineHeight() const { return Text_WholePixels(float(lineHeight) * scaleY); }

int32_t CFont::MeasureCodepoints(const uint32_t* run, int32_t spacing)
{
    int32_t w = 0;
    float total = 0;
    int64_t previous = -1;
    for (; *run; ++run) {
        const float advance = float(GetKernedAdvance(previous, *run)) * scaleX;
        w = Text_WholePixels(advance + total);
        if (run[1]) total = float(int64_t(w) + spacing);
        previous = *run;
    }
    return w;
}

void Text_SplitForDraw(const char* text, int32_t wrapWidth, TextLineList& list)
{
    list.buffer = Text_Decode(text);
    list.lines.clear();
    const size_t n = list.buffer.size();
    list.buffer.push_back(0);
    if (n == 0) return;
    uint32_t* buf = list.buffer.data();
    CFont* font = s_text.font ? s_text.font : Text_SetCurrentFont();
    const bool wrap = wrapWidth >= 0;
    const float W = float(wrap ? wrapWidth : kNoWrap);
    auto isBreak = [](uint32_t c) { return c == 13 || c == 10; };
    // The second half of a CR-LF or LF-CR pair makes no line.
    auto pairHalf = [&](size_t i, uint32_t remembered) {
        return (buf[i] == 10 && remembered == 13) || (buf[i] == 13 && remembered == 10);
    };
    uint32_t remembered = buf[0];
    size_t s = 0, i = 0;
    while (s < n) {
        if (!wrap) {
            while (i < n && !isBreak(buf[i])) ++i;
            if (i == s && pairHalf(i, remembered)) {
                s = i = i + 1;
                continue;
            }
            remembered = buf[i];
            buf[i] = 0;
            list.lines.push_back(TextLine{uint32_t(s)});
            s = i = i + 1;
            continue;
        }
        float width = 0;
        int64_t previous = -1;
        while (i < n && buf[i] == 32 && width < W) {
            width += float(font->GetKernedAdvance(previous, 32)) * font->scaleX;
            previous = 32;
            ++i;
        }
        const size_t afterSpaces = i;
        previous = -1;
        while (i < n && width < W && !isBreak(buf[i])) {
            width += float(font->GetKernedAdvance(previous, buf[i])) * font->scaleX;
            previous = buf[i];
            ++i;
        }
        if (i > afterSpaces) remembered = buf[i];
        else if (i == s && pairHalf(i, remembered)) {
            s = i = i + 1;
            continue;
        }
        if (width > W) --i;
        if (isBreak(buf[i])) {
            buf[i] = 0;
            list.lines.push_back(TextLine{uint32_t(s)});
            s = i = i + 1;
            continue;
        }
        if (i == s) {
            char* stack = VM_GetCallstack();
            ReleaseConsole.Output("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", text, wrapWidth,
                                  stack ? stack : "");
            MemMgr_Free(stack);
            break;
        }
        size_t p = i;
        if (i < n && !Text_IsBreakSpace(buf[i])) {
            size_t k = i;
            bool found = false;
            while (k-- > s)
                if (Text_IsBreakSpace(buf[k])) {
                    found = true;
                    break;
                }
            if (found && k > s) p = k;
            else {
                // A word longer than the line stays whole: break after it.
                p = i + 1;
                while (p < n && !Text_IsBreakSpace(buf[p])) ++p;
            }
        }
        if (p > s) {
            size_t e = p;
            while (e > s && Text_IsBreakSpace(buf[e - 1])) --e;
            buf[e] = 0;
            if (p <= n) buf[p] = 0;
            list.lines.push_back(TextLine{uint32_t(s)});
        }
        s = i = p + 1;
    }
}

int32_t Text_GetWidth(const char* text, int32_t wrapWidth, int32_t spacing)
{
    CFont* font = Text_SetCurrentFont();
    TextLineList lines;
    Text_SplitForDraw(text, wrapWidth, lines);
    int32_t widest = 0;
    for (size_t i = 0; i < lines.Count(); ++i) widest = std::max(widest, font->MeasureCodepoints(lines.Line(i), spacing));
    return widest;
}

int32_t Text_GetHeight(const char* text, int32_t separation, int32_t wrapWidth)
{
    CFont* font = Text_SetCurrentFont();
    TextLineList lines;
    Text_SplitForDraw(text, wrapWidth, lines);
    const int32_t lineHeight = font->ScaledLineHeight();
    if (separation < 0) separation = lineHeight;
    if (lines.Count() == 0) return 0;
    // In 64 bits, saturated: large separations would overflow.
    const int64_t h = int64_t(lineHeight) + int64_t(separation) * int64_t(lines.Count() - 1);
    return int32_t(std::clamp<int64_t>(h, INT32_MIN, INT32_MAX));
}
