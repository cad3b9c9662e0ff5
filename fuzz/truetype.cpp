// TrueType fonts added at run time over arbitrary bytes: the input is the
// font file. It is written into the working directory and added as a font,
// which loads it with FreeType, builds the glyph set and walks the "kern"
// table; a font that loads is then measured and a few glyphs are brought
// into its glyph cache.
//
// Seeds: a DejaVu Sans subset of 17 glyphs that keeps its "kern" table
// (`python3 -m fontTools.subset DejaVuSans.ttf --text="AVTWYLPavwyeo.,To "
// --legacy-kern`), and byte patches of it whose kern tables are broken: a
// subtable length of 0, one shorter than its header, a pair count past the
// table's end and a table count past its subtables. Runs add the system's
// DejaVuSansMono.ttf as a further seed.
#include "Files/Graphics/FontInternal.h"
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name = "fuzz-truetype-" + std::to_string(getpid()) + ".ttf";
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (written) {
        Font_InitFreeType();
        const int32_t index = Font_Add(name.c_str(), 16, false, false, 32, 255);
        if (CFont* font = index >= 0 ? Font_Get(index) : nullptr) {
            Text_State().fontIndex = index;
            Text_GetWidth("AV Wa\nTo", -1, 0);
            for (uint32_t c : {uint32_t('A'), uint32_t('V'), uint32_t('g'), 0x25AFu, 0x1F600u}) font->FindGlyph(c, true);
            Text_State().fontIndex = -1;
        }
        Fonts_FreeAll();
    }
    std::remove(name.c_str());
    return 0;
}
