// Text layout and measuring over arbitrary bytes, in the default font: byte
// 0 gives the wrapping width (-1, none, for 255), byte 1 the line separation
// (-1, the line height, for 255; an odd byte as the top byte of a huge one)
// and byte 2 the horizontal scale in quarters; the rest is the UTF-8 text (cut-off sequences and stray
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
    font->scaleX = 1.0f;
    return 0;
}
