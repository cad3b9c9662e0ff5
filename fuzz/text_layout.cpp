// Text layout and measuring over arbitrary bytes, in the default font: byte
// 0 gives the wrapping width (-1, none, for 255), byte 1 the line separation
// (-1, the line height, for 255; an odd byte as the top byte of a huge one)
// and byte 2 the horizontal scale in quarters (low four bits) and the block
// layout's flags: bit 4 breaks long words, bits 5-6 the horizontal alignment,
// bit 7 bottom alignment (else middle when byte 1 is odd). The block layout
// wraps when byte 0 is not 255, in a frame of byte 0 by byte 1, with the
// character spacing (byte 1 >> 4) - 8 and line and paragraph spacings from
// byte 1 too. The rest is the UTF-8 text (cut-off sequences and stray
// continuation bytes included), copied into a block of exactly its size plus
// the terminator.
#include "Files/Graphics/Font.h"
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const int32_t wrap = data[0] == 255 ? -1 : int32_t(data[0]);
    const int32_t separation = data[1] == 255 ? -1 : (data[1] & 1) ? int32_t(uint32_t(data[1]) << 24) : int32_t(data[1]) - 64;
    std::vector<char> text(data + 3, data + size);
    for (char& c : text)
        if (c == 0) c = ' ';
    text.push_back(0);
    CFont* font = Text_SetCurrentFont();
    font->scaleX = float(data[2] % 16 + 1) / 4.0f;
    TextLineList lines;
    Text_SplitForDraw(text.data(), wrap, lines);
    for (size_t i = 0; i < lines.Count(); ++i) font->MeasureCodepoints(lines.Line(i), 0);
    Text_GetWidth(text.data(), wrap, 0);
    Text_GetHeight(text.data(), separation, wrap);
    Text_Decode(text.data());

    const bool breakLongWords = data[2] & 0x10;
    const int32_t vertical = (data[2] & 0x80) ? TEXT_VALIGN_BOTTOM : (data[1] & 1) ? TEXT_VALIGN_MIDDLE : TEXT_VALIGN_TOP;
    const int32_t alignment = TextAlignment((data[2] >> 5) & 3, vertical);
    const float charSpacing = float(int32_t(data[1] >> 4) - 8);
    const float lineSpacing = float(int32_t(data[1] & 7) - 3), paragraphSpacing = float(int32_t(data[1] >> 6));
    float width = 0, height = 0;
    Text_SplitLines(text.data(), lines, wrap, data[1], alignment, wrap >= 0, breakLongWords, charSpacing, lineSpacing,
                    paragraphSpacing, width, height);
    for (size_t i = 0; i < lines.Count(); ++i) {
        size_t length = 0;
        while (lines.Line(i)[length]) ++length;
        Text_MeasureRun(lines.Line(i), length, charSpacing);
    }
    Text_MeasureBlock(text.data(), -1, wrap, true, breakLongWords, charSpacing, lineSpacing, paragraphSpacing, width, height);
    font->scaleX = 1.0f;
    return 0;
}
