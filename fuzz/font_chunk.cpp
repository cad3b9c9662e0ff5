// The FONT chunk reader over arbitrary bytes. Byte 0 is the game file's
// bytecode version (it picks the entry layout); the rest is a game-file
// image whose chunk is the first "FONT" tag with its length (clipped to the
// image), or the whole image when there is none. Every font that loads is
// then looked up glyph by glyph and measured.
#include "Files/GameData/GameData.h"
#include "Files/Graphics/Font.h"
#include "fuzz/FindChunk.h"
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    g_GameHeader.bytecodeVersion = data[0];
    FuzzChunkImage in(data + 1, size - 1, "FONT");
    Font_InitFreeType();
    if (Fonts_Load(in.Chunk(), uint32_t(in.length), in.image.data(), in.image.size())) {
        static const uint32_t kCharacters[] = {0, 32, 'A', 'V', 'a', 0xFF, 0x25AF, 0xFFFF, 0x10000};
        for (int32_t i = 0; i < Font_Count(); ++i) {
            CFont* font = Font_Get(i);
            if (!font) continue;
            int64_t previous = -1;
            for (uint32_t c : kCharacters) {
                font->FindGlyph(c, false);
                font->GetKernedAdvance(previous, c);
                previous = c;
            }
            (void)font->TextureIndex();
            Text_State().fontIndex = i;
            Text_GetWidth("AV ab\nV\r\nA", -1, 0);
            Text_GetWidth("AVAV AVAV", 20, 1);
            Text_GetHeight("A\nV\n", -1, -1);
        }
    }
    Text_State().fontIndex = -1;
    Fonts_FreeAll();
    return 0;
}
