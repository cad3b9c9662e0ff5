// The default font: the glyph sheet and table rendered at build time
// (vantor_defaultfont), held by the text state outside the font table and
// made on first need. Its sheet becomes a texture of white pixels whose alpha
// is the rendered coverage.
#include "Files/Graphics/FontInternal.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include <algorithm>
#include <memory>

extern const int kDefaultFontSheetWidth, kDefaultFontSheetHeight;
extern const uint8_t kDefaultFontCoverage[];
extern const int16_t kDefaultFontGlyphs[][7];
extern const int kDefaultFontGlyphCount;

namespace {
std::unique_ptr<CFont> s_default;

void MakeTexture(CFont* font)
{
    const int w = kDefaultFontSheetWidth, h = kDefaultFontSheetHeight;
    std::vector<uint32_t> pixels(size_t(w) * size_t(h));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0x00FFFFFFu | uint32_t(kDefaultFontCoverage[i]) << 24;
    font->textureIndex = Texture_CreateFromData(w, h, pixels.data(), int64_t(pixels.size() * 4), 6);
    font->ownedPage.Set(TexturePageEntry::TEXTURE, font->textureIndex);
}
} // namespace

CFont* Font_EnsureDefault()
{
    if (s_default) {
        // A device restart empties the texture table: the sheet comes back.
        if (!Texture_Get(s_default->textureIndex)) MakeTexture(s_default.get());
        return s_default.get();
    }
    auto font = std::make_unique<CFont>();
    for (TexturePageEntry::Field f : {TexturePageEntry::WIDTH, TexturePageEntry::CROP_WIDTH, TexturePageEntry::FULL_WIDTH})
        font->ownedPage.Set(f, kDefaultFontSheetWidth);
    for (TexturePageEntry::Field f : {TexturePageEntry::HEIGHT, TexturePageEntry::CROP_HEIGHT, TexturePageEntry::FULL_HEIGHT})
        font->ownedPage.Set(f, kDefaultFontSheetHeight);
    MakeTexture(font.get());
    font->page = &font->ownedPage;
    font->textureWidth = kDefaultFontSheetWidth;
    font->textureHeight = kDefaultFontSheetHeight;
    font->size = 11;
    font->bold = true;
    font->first = 32;
    font->charset = 1;
    font->antialias = 2;
    font->last = 127;
    font->name = "Roboto Mono";
    for (int i = 0; i < kDefaultFontGlyphCount; ++i) {
        const int16_t* r = kDefaultFontGlyphs[i];
        FontGlyph g;
        g.character = uint16_t(r[0]);
        g.x = r[1];
        g.y = r[2];
        g.width = r[3];
        g.height = r[4];
        g.shift = r[5];
        g.offset = r[6];
        font->lineHeight = std::max<int32_t>(font->lineHeight, g.height);
        font->glyphs.push_back(g);
    }
    s_default = std::move(font);
    return s_default.get();
}

void Font_FreeDefault()
{
    if (s_default) s_default->Clear();
    s_default.reset();
}
