// The font record, glyph lookup and the font table. Slots are never
// compacted: a deleted font leaves an empty slot and later fonts are
// appended after every slot, so an index a script holds never names another
// font.
#include "Files/Graphics/Font.h"
#include "Files/Graphics/FontInternal.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/IO/Files.h"
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

struct FontTable {
    std::vector<std::unique_ptr<CFont>> fonts;   // null: a free or missing slot
    std::vector<std::string> names;
};
FontTable s_table;

// The fallback glyph drawn for characters a font lacks.
constexpr uint32_t kFallback = 0x25AF;

const FontGlyph* Search(const std::vector<FontGlyph>& glyphs, uint32_t character)
{
    // Most fonts hold one unbroken run of characters: there the character's
    // distance from the first is its index.
    if (!glyphs.empty()) {
        const uint32_t i = character - glyphs.front().character;
        if (i < glyphs.size() && glyphs[i].character == character) return &glyphs[i];
    }
    auto it = std::lower_bound(glyphs.begin(), glyphs.end(), character,
                               [](const FontGlyph& g, uint32_t c) { return g.character < c; });
    return it != glyphs.end() && it->character == character ? &*it : nullptr;
}

} // namespace

CFont::~CFont() { Font_ReleaseCache(this); }

void CFont::Clear()
{
    Font_ReleaseCache(this);
    if (textureIndex >= 0) {
        // Quads of this font may still wait in the batch.
        Graphics_FlushBatch();
        Texture_Free(textureIndex);
    }
    static_cast<FontProperties&>(*this) = FontProperties();
    effects.outlineColour = 0xFFFFFFFF;
}

const FontGlyph* CFont::FindGlyph(uint32_t character, bool cacheGlyph)
{
    // Glyphs are keyed by 16-bit characters: code points above U+FFFF never match.
    const FontGlyph* g = character <= 0xFFFF ? Search(glyphs, character) : nullptr;
    if (!g && character != kFallback) g = Search(glyphs, kFallback);
    if (g && cacheGlyph && cache && g->width > 0 && g->height > 0)
        Font_CacheGlyph(this, const_cast<FontGlyph*>(g));
    return g;
}

int32_t CFont::GetKernedAdvance(int64_t previous, uint32_t current)
{
    const FontGlyph* g = FindGlyph(current, false);
    if (!g) return 0;
    return g->shift + FontGlyph_Kern(*g, previous);
}

int32_t CFont::TextureIndex() const
{
    if (page) return page->Get(TexturePageEntry::TEXTURE);
    return textureIndex;
}

// ---- the table ------------------------------------------------------------------

int32_t Font_Count() { return int32_t(s_table.fonts.size()); }

bool Font_Exists(int32_t index) { return index >= 0 && index < Font_Count() && s_table.fonts[size_t(index)]; }

CFont* Font_Get(int32_t index) { return Font_Exists(index) ? s_table.fonts[size_t(index)].get() : nullptr; }

const char* Font_GetName(int32_t index) { return Font_Exists(index) ? s_table.names[size_t(index)].c_str() : "<undefined>"; }

bool Font_Delete(int32_t index)
{
    CFont* font = Font_Get(index);
    if (!font) return false;
    font->Clear();
    s_table.fonts[size_t(index)].reset();
    s_table.names[size_t(index)].clear();
    return true;
}

int32_t Font_Insert(CFont* font)
{
    const int32_t index = Font_Count();
    s_table.fonts.emplace_back(font);
    char name[32];
    std::snprintf(name, sizeof name, "__newfont%d", index);
    s_table.names.emplace_back(name);
    return index;
}

void Font_Place(int32_t index, CFont* font, const char* name)
{
    if (index >= Font_Count()) {
        s_table.fonts.resize(size_t(index) + 1);
        s_table.names.resize(size_t(index) + 1);
    }
    s_table.fonts[size_t(index)].reset(font);
    s_table.names[size_t(index)] = name ? name : "";
}

bool Font_Replace(int32_t index, CFont* font)
{
    if (index < 0 || index >= Font_Count()) return false;
    if (CFont* old = s_table.fonts[size_t(index)].get()) old->Clear();
    s_table.fonts[size_t(index)].reset(font);
    return true;
}

void Fonts_FreeAll()
{
    for (auto& f : s_table.fonts)
        if (f) f->Clear();
    s_table.fonts.clear();
    s_table.names.clear();
}

namespace {
// draw_highscore's rows: text in the current settings, default separation,
// no wrapping.
void HighscoreDraw(float x, float y, const char* text) { Text_Draw(x, y, text, -1, -1); }
int32_t HighscoreWidth(const char* text) { return Text_GetWidth(text, -1, 0); }
const HighscoreTextOps s_highscoreText = {HighscoreDraw, HighscoreWidth};

// FONT fills the font table; its reset empties the table before a load.
void FontsInit(const RuntimeSettings&)
{
    Highscore_SetTextOps(&s_highscoreText);
    Font_RegisterChunkReader();
}

// The table's fonts own textures and FreeType faces: they go before the device.
void FontsShutdown()
{
    Highscore_SetTextOps(nullptr);
    Fonts_FreeAll();
    Font_FreeDefault();
}
} // namespace

const ModuleRecord& Font_Module()
{
    static const ModuleRecord record = {"Fonts", kRungFrame, FontsInit, Font_FindSDFShaders, nullptr, nullptr, FontsShutdown};
    return record;
}
