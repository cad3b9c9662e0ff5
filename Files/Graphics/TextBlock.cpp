// The block layout of room text elements and of the block measures: text in
// paragraphs, wrapped by words into a frame, aligned or justified in it.
// Every line's width is what its glyph run advances (kerned advances times
// the horizontal scale, the character spacing between glyphs), so aligned
// and justified lines end where the frame says.
#include "Files/Graphics/FontInternal.h"
#include <algorithm>
#include <climits>

TextLine& TextLineList::AddLine(const uint32_t* begin, const uint32_t* end)
{
    TextLine line;
    line.start = uint32_t(buffer.size());
    buffer.insert(buffer.end(), begin, end);
    buffer.push_back(0);
    lines.push_back(line);
    return lines.back();
}

namespace {

CFont* CurrentFont()
{
    CFont* font = Text_State().font;
    return font ? font : Text_SetCurrentFont();
}

// The advance of c after previous, in pixels.
float Advance(CFont* font, int64_t previous, uint32_t c) { return float(font->GetKernedAdvance(previous, c)) * font->scaleX; }

constexpr uint32_t kSpace = 32;

// One paragraph laid out into lines of the list: the paragraph's code
// points, the frame and spacings, and the running y.
struct ParagraphLayout {
    TextLineList& list;
    float frameWidth, lineStep, charSpacing, spaceWidth;
    float& y;

    void Emit(const uint32_t* begin, const uint32_t* end, int32_t words)
    {
        TextLine& line = list.AddLine(begin, end);
        line.y = y;
        line.width = Text_MeasureRun(begin, size_t(end - begin), charSpacing);
        line.words = words;
        y += lineStep;
    }

    // Words fill lines up to the frame width; returns the number of lines.
    size_t Wrap(const std::vector<uint32_t>& p, bool breakLongWords)
    {
        const size_t before = list.Count();
        const size_t n = p.size();
        const uint32_t* cp = p.data();
        size_t lineStart = 0, lastWordEnd = 0;
        float lineWidth = 0;
        int32_t words = 0;
        for (size_t i = 0; i < n;) {
            const size_t ws = i;
            while (i < n && cp[i] != kSpace) ++i;
            const size_t we = i;
            const float w = Text_MeasureRun(cp + ws, we - ws, charSpacing);
            // The line with this word joined: the space and the spacing on
            // either side of it come between.
            const float joined = words > 0 ? lineWidth + charSpacing + spaceWidth + charSpacing + w : w;
            if (joined <= frameWidth) {
                if (words == 0) lineStart = ws;
                lineWidth = joined;
                ++words;
            } else if (w > frameWidth && breakLongWords) {
                if (words > 0) Emit(cp + lineStart, cp + lastWordEnd, words);
                size_t rest = ws;
                for (;;) {
                    float fitted = 0;
                    const size_t count = Text_FitCount(cp + rest, we - rest, frameWidth, charSpacing, fitted);
                    if (rest + count >= we) {
                        lineStart = rest;
                        lineWidth = fitted;
                        words = 1;
                        break;
                    }
                    Emit(cp + rest, cp + rest + count, 1);
                    rest += count;
                }
            } else if (words > 0) {
                Emit(cp + lineStart, cp + lastWordEnd, words);
                lineStart = ws;
                lineWidth = w;
                words = 1;
            } else {
                // Wider than the frame and not to be cut: a line of its own.
                Emit(cp + ws, cp + we, 1);
                lineWidth = 0;
            }
            lastWordEnd = we;
            if (i < n) ++i;   // the one space left after each word
        }
        // What is left, its trailing space included; nothing when the last
        // word went to a line of its own.
        if (words > 0) Emit(cp + lineStart, cp + n, words);
        return list.Count() - before;
    }
};

// The paragraph's code points with leading spaces dropped and runs of
// spaces collapsed to one.
std::vector<uint32_t> Collapsed(const uint32_t* begin, const uint32_t* end)
{
    std::vector<uint32_t> out;
    while (begin < end && *begin == kSpace) ++begin;
    for (; begin < end; ++begin)
        if (*begin != kSpace || out.back() != kSpace) out.push_back(*begin);
    return out;
}

} // namespace

float Text_MeasureRun(const uint32_t* run, size_t count, float spacing)
{
    CFont* font = CurrentFont();
    float total = 0;
    int64_t previous = -1;
    for (size_t i = 0; i < count; ++i) {
        total += Advance(font, previous, run[i]) + (i > 0 ? spacing : 0.0f);
        previous = run[i];
    }
    return total;
}

size_t Text_FitCount(const uint32_t* run, size_t count, float maxWidth, float spacing, float& width)
{
    CFont* font = CurrentFont();
    float total = 0;
    int64_t previous = -1;
    for (size_t i = 0; i < count; ++i) {
        const float next = total + Advance(font, previous, run[i]) + (i > 0 ? spacing : 0.0f);
        if (next > maxWidth) {
            // The first code point goes even when it alone is too wide.
            if (i == 0) {
                width = next;
                return 1;
            }
            width = total;
            return i;
        }
        total = next;
        previous = run[i];
    }
    width = total;
    return count;
}

void Text_SplitLines(const char* text, TextLineList& list, int32_t frameWidth, int32_t frameHeight, int32_t alignment,
                     bool wrap, bool breakLongWords, float charSpacing, float lineSpacing, float paragraphSpacing,
                     float& width, float& height)
{
    list.Clear();
    width = height = 0;
    const std::vector<uint32_t> text32 = Text_Decode(text);
    const uint32_t* cp = text32.data();
    const size_t n = text32.size();

    // Paragraphs end at CR or LF; a CR LF or LF CR pair ends one. The text
    // after the last break is a paragraph only when there is some.
    struct Span { size_t begin, end; };
    std::vector<Span> paragraphs;
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        if (cp[i] != 13 && cp[i] != 10) continue;
        paragraphs.push_back({start, i});
        if (i + 1 < n && (cp[i + 1] == 13 || cp[i + 1] == 10) && cp[i + 1] != cp[i]) ++i;
        start = i + 1;
    }
    if (start < n) paragraphs.push_back({start, n});
    if (paragraphs.empty()) return;

    CFont* font = CurrentFont();
    const float lineStep = float(font->lineHeight) + lineSpacing;
    const FontGlyph* space = font->FindGlyph(kSpace, false);
    const float spaceWidth = (space ? float(space->shift) * font->scaleX : 0.0f);
    float y = 0;
    ParagraphLayout layout{list, float(frameWidth), lineStep, charSpacing, spaceWidth, y};
    for (size_t k = 0; k < paragraphs.size(); ++k) {
        const uint32_t* begin = cp + paragraphs[k].begin;
        const uint32_t* end = cp + paragraphs[k].end;
        if (!wrap) {
            layout.Emit(begin, end, 0);
            if (k + 1 == paragraphs.size()) {
                list.lines.back().lastOfParagraph = true;
                y += paragraphSpacing;
            }
            continue;
        }
        const std::vector<uint32_t> words = Collapsed(begin, end);
        // Only spaces (or nothing): a blank line.
        if (words.empty()) y += lineStep;
        else if (layout.Wrap(words, breakLongWords) > 0) list.lines.back().lastOfParagraph = true;
        y += paragraphSpacing;
    }

    float widest = 0;
    for (const TextLine& line : list.lines) widest = std::max(widest, line.width);
    width = widest;
    height = y - lineSpacing - paragraphSpacing;

    const int32_t vertical = alignment >> 8;
    if (wrap && (vertical == TEXT_VALIGN_MIDDLE || vertical == TEXT_VALIGN_BOTTOM)) {
        const float free = float(frameHeight) - height;
        for (TextLine& line : list.lines) line.y += vertical == TEXT_VALIGN_MIDDLE ? free * 0.5f : free;
    }
    const int32_t horizontal = alignment & 0xFF;
    const float room = wrap ? float(frameWidth) : widest;
    for (TextLine& line : list.lines) {
        const float slack = room - line.width;
        if (horizontal == TEXT_ALIGN_RIGHT) line.x = slack;
        else if (horizontal == TEXT_ALIGN_CENTRE) line.x = slack * 0.5f;
        else if (horizontal == TEXT_ALIGN_JUSTIFY && !line.lastOfParagraph && line.words > 1)
            line.gap = slack / float(line.words - 1);
    }
}

TextFontScope::TextFontScope(int32_t fontIndex) : savedIndex_(Text_State().fontIndex), savedFont_(Text_State().font)
{
    Text_State().fontIndex = Font_Exists(fontIndex) ? fontIndex : -1;
    Text_SetCurrentFont();
}

TextFontScope::~TextFontScope()
{
    TextState& state = Text_State();
    const bool stillThere = savedIndex_ < 0 || Font_Exists(savedIndex_);
    state.fontIndex = stillThere ? savedIndex_ : -1;
    state.font = stillThere ? savedFont_ : nullptr;
}

void Text_MeasureWithFont(const char* text, int32_t fontIndex, float charSpacing, float lineSpacing,
                          float paragraphSpacing, float& width, float& height)
{
    TextFontScope scope(fontIndex);
    TextLineList lines;
    Text_SplitLines(text, lines, INT_MAX, INT_MAX, 0, false, false, charSpacing, lineSpacing, paragraphSpacing, width, height);
}

void Text_MeasureBlock(const char* text, int32_t fontIndex, int32_t wrapWidth, bool wrap, bool breakLongWords,
                       float charSpacing, float lineSpacing, float paragraphSpacing, float& width, float& height)
{
    TextFontScope scope(fontIndex);
    TextLineList lines;
    Text_SplitLines(text, lines, wrapWidth, INT_MAX, 0, wrap, breakLongWords, charSpacing, lineSpacing, paragraphSpacing,
                    width, height);
}
