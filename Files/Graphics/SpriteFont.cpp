// Fonts whose glyphs are the frames of a sprite: one frame per character,
// advancing by the frame's visible width (proportional) or the sprite's
// width, plus a separation. A text without a space gets one, as wide as the
// widest glyph; spaces only advance.
#include "Files/Graphics/FontInternal.h"
#include "Files/StdLib/StdLib.h"
#include <algorithm>
#include <memory>

namespace {

// The columns of frame i's visible pixels: from its texture-page entry, else
// from its bitmap's opaque pixels; false when the frame has neither.
bool VisibleColumns(const CSprite* s, int32_t i, int32_t& left, int32_t& right)
{
    if (const TexturePageEntry* e = i < s->frameEntryCount ? s->frameEntries[i] : nullptr) {
        left = e->Get(TexturePageEntry::X_OFFSET);
        right = left + e->Get(TexturePageEntry::CROP_WIDTH);
        return true;
    }
    if (i < s->bitmapCount && s->frameBitmaps[i]) {
        int32_t box[4];
        s->frameBitmaps[i]->GetOpaqueBounds(box);
        left = box[0];
        right = box[2];
        return true;
    }
    return false;
}

// Builds a sprite font of the characters of text; valid is false when the
// sprite has no frame images.
std::unique_ptr<CFont> FromSprite(int32_t spriteIndex, const char* text, bool proportional, int32_t separation)
{
    auto font = std::make_unique<CFont>();
    const CSprite* s = Sprite_Get(spriteIndex);
    if (!s || s->numFrames <= 0 || (s->frameEntryCount <= 0 && s->bitmapCount <= 0)) {
        font->valid = false;
        return font;
    }
    if (s->name) font->name = s->name;
    font->spriteIndex = spriteIndex;
    std::vector<uint32_t> chars = Text_Decode(text);
    const size_t frames = size_t(std::min<int64_t>(s->numFrames, std::max(s->frameEntryCount, s->bitmapCount)));
    if (chars.size() > frames) chars.resize(frames);
    const size_t n = chars.size();
    bool hasSpace = false;
    for (uint32_t& c : chars) {
        c &= 0xFFFF;
        hasSpace |= c == 32;
    }
    if (!hasSpace) chars.push_back(32);
    int16_t widest = 0;
    for (size_t i = 0; i < chars.size(); ++i) {
        int32_t left = 0, right = s->width;
        if (proportional && i < n) VisibleColumns(s, int32_t(i), left, right);
        FontGlyph g;
        g.character = uint16_t(chars[i]);
        g.width = int16_t(i);   // the frame to draw
        g.height = int16_t(s->height);
        g.shift = int16_t((right - left) + separation);
        g.offset = int16_t(-left);
        if (i < n && g.character != 32) widest = std::max(widest, g.shift);
        font->glyphs.push_back(g);
    }
    if (!hasSpace) font->glyphs.back().shift = widest;
    std::stable_sort(font->glyphs.begin(), font->glyphs.end(), [](const FontGlyph& a, const FontGlyph& b) { return a.character < b.character; });
    font->lineHeight = s->height;
    font->first = font->glyphs.front().character;
    font->last = font->first + int32_t(font->glyphs.size());
    return font;
}

// The text of the sprite's frame count of consecutive characters from first.
std::string ConsecutiveText(int32_t spriteIndex, int32_t first)
{
    const CSprite* s = Sprite_Get(spriteIndex);
    std::string text;
    char bytes[4];
    for (int32_t i = 0; s && i < s->numFrames && i < 0x10000; ++i) text.append(bytes, size_t(Utf8_Encode(bytes, uint32_t(first + i))));
    return text;
}

int32_t AddBuilt(std::unique_ptr<CFont> font)
{
    if (!font->valid) {
        font->Clear();
        return -1;
    }
    return Font_Insert(font.release());
}

} // namespace

int32_t Font_AddSpriteExt(int32_t sprite, const char* text, bool proportional, int32_t separation)
{
    return AddBuilt(FromSprite(sprite, text, proportional, separation));
}

int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation)
{
    return Font_AddSpriteExt(sprite, ConsecutiveText(sprite, first).c_str(), proportional, separation);
}

bool Font_ReplaceSprite(int32_t index, int32_t sprite, int32_t first, bool proportional, int32_t separation)
{
    return Font_ReplaceSpriteExt(index, sprite, ConsecutiveText(sprite, first).c_str(), proportional, separation);
}

bool Font_ReplaceSpriteExt(int32_t index, int32_t sprite, const char* text, bool proportional, int32_t separation)
{
    if (index < 0 || index >= Font_Count()) return false;
    std::unique_ptr<CFont> font = FromSprite(sprite, text, proportional, separation);
    if (!font->valid) {
        font->Clear();
        return false;
    }
    return Font_Replace(index, font.release());
}
