// Fonts and text: the font record and its glyphs, the font table and the
// FONT chunk reader, the default font, the text state (current font and
// alignment), line splitting and measuring, and the glyph runs that draw
// text into the vertex batch. Everything here runs on the main thread.
#pragma once
#include "Files/Graphics/Sprite.h"
#include "Files/Host/Host.h"
#include <cstdint>
#include <string>
#include <vector>

// One kerning pair of a glyph: when the glyph directly follows `previous`,
// `amount` font pixels (times the horizontal scale) go to the pen first.
struct FontKern {
    int32_t previous;
    int32_t amount;
};

// One glyph. x and y place its image in the font's texture-page region (page
// fonts) or in the glyph-cache texture (added fonts, where -1, -1 means "not
// cached"); for sprite fonts width is the frame index.
struct FontGlyph {
    uint16_t character = 0;
    int16_t x = 0, y = 0, width = 0, height = 0;
    int16_t shift = 0;     // advance to the next glyph
    int16_t offset = 0;    // image left from the pen
    int16_t yOffset = 0;   // image top from the line top
    std::vector<FontKern> kerns;   // sorted by previous character
};

// Effect parameters of distance-field fonts.
struct FontEffectParams {
    bool enabled = false;
    float thickness = 0;
    uint32_t coreColour = 0xFFFFFFFF;
    float coreAlpha = 1;
    bool glowEnabled = false;
    float glowStart = 0, glowEnd = 32;
    uint32_t glowColour = 0xFFFFFFFF;
    float glowAlpha = 1;
    bool outlineEnabled = false;
    float outlineDistance = 1;
    uint32_t outlineColour = 0xFFFFFFFF;
    float outlineAlpha = 1;
    bool dropShadowEnabled = false;
    float dropShadowSoftness = 0, dropShadowOffsetX = 0, dropShadowOffsetY = 0;
    uint32_t dropShadowColour = 0xFF000000;
    float dropShadowAlpha = 1;
};

struct GlyphCache;

// What CFont::Clear returns a font to: these values of a constructed font.
struct FontProperties {
    std::string name;
    const TexturePageEntry* page = nullptr;   // in the game file, or &ownedPage
    TexturePageEntry ownedPage{};
    std::vector<FontGlyph> glyphs;            // sorted by character
    float size = 12.0f;
    int32_t ascenderOffset = 0;
    int32_t ascender = 0;
    int32_t sdfSpread = 8;
    int32_t charset = 0, antialias = 0;
    int32_t first = 32, last = 128;
    int32_t spriteIndex = -1;
    int32_t textureWidth = 0, textureHeight = 0;
    int32_t lineHeight = 0;
    int32_t textureIndex = -1;                // own texture (default font, glyph cache)
    float scaleX = 1.0f, scaleY = 1.0f;
    float texelInset = 0.5f;
    bool bold = false, italic = false;
    bool valid = true;
    bool sdf = false;
};

class CFont : public FontProperties {
public:
    CFont() = default;
    ~CFont();
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;

    // Releases what the font owns (its own textures too) and restores the
    // defaults.
    void Clear();
    // The glyph of a character: binary search, then the U+25AF glyph; null
    // when neither is there. With cache, an added font's glyph is brought
    // into the glyph cache first.
    const FontGlyph* FindGlyph(uint32_t character, bool cache);
    // shift of current's glyph plus its pair's amount after previous (0
    // without a glyph); not scaled.
    int32_t GetKernedAdvance(int64_t previous, uint32_t current);
    // Integer width of a zero-terminated run (see the layout code).
    int32_t MeasureCodepoints(const uint32_t* run, int32_t spacing);
    // The line height times the vertical scale, in whole pixels.
    int32_t ScaledLineHeight() const;
    // The texture the glyph images are drawn from: the texture-page entry's,
    // else the font's own; -1 when there is none.
    int32_t TextureIndex() const;
    bool IsAdded() const { return cache != nullptr; }

    GlyphCache* cache = nullptr;              // added (FreeType) fonts only
    FontEffectParams effects;                 // kept by Clear
};

// ---- the font table (asset kind 6) ----------------------------------------
int32_t     Font_Count();
bool        Font_Exists(int32_t index);
CFont*      Font_Get(int32_t index);           // null when Font_Exists is false
const char* Font_GetName(int32_t index);       // "<undefined>" when missing
bool        Font_Delete(int32_t index);
// Appends a built, valid font as "__newfont<index>"; returns its index.
int32_t     Font_Insert(CFont* font);
// Empties the table (fonts, names, their textures).
void        Fonts_FreeAll();
// The default font, made on first need; never null once made.
CFont*      Font_EnsureDefault();

// The FONT chunk reader: every entry, string, glyph, kerning and page-entry
// offset and every count is checked against the file; a damaged entry fails
// the load with the loader's error line naming FONT and the offset.
bool Fonts_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize);
// The reset before the chunk pass: empties the font table.
void Font_InitFreeType();
// Registers the reader (and its reset) with the game-file loader.
void Font_RegisterChunkReader();

// ---- text state ---------------------------------------------------------------
struct TextState {
    int32_t fontIndex = -1;     // -1: the default font
    CFont* font = nullptr;      // working value, set by Text_SetCurrentFont
    int32_t halign = 0, valign = 0;
};
TextState& Text_State();
// Sets the current font from the font index (the default font when the
// index names none); returns it.
CFont* Text_SetCurrentFont();

// ---- layout ---------------------------------------------------------------------
// One line of a layout. The draw_text splitter fills only start; the block
// layout (Text_SplitLines) places the line in its frame.
struct TextLine {
    uint32_t start = 0;           // first code point in the list's buffer
    float x = 0, y = 0;           // offset in the frame
    float gap = 0;                // justification: extra advance after each space
    float width = 0;
    bool lastOfParagraph = false;
    int32_t words = 0;
};
// Lines of one operation: code points (zero-terminated lines) and the lines
// that start in them.
struct TextLineList {
    std::vector<uint32_t> buffer;
    std::vector<TextLine> lines;
    const uint32_t* Line(size_t i) const { return buffer.data() + lines[i].start; }
    size_t Count() const { return lines.size(); }
    void Clear()
    {
        buffer.clear();
        lines.clear();
    }
    // Appends code points [begin, end) and their terminator as a new line.
    TextLine& AddLine(const uint32_t* begin, const uint32_t* end);
};
bool Text_IsBreakSpace(uint32_t c);
// UTF-8 into code points (a cut-off sequence ends at the terminator).
std::vector<uint32_t> Text_Decode(const char* text);
// The splitter of draw_text and string_width/height; wrapWidth < 0: none.
void Text_SplitForDraw(const char* text, int32_t wrapWidth, TextLineList& list);
int32_t Text_GetWidth(const char* text, int32_t wrapWidth, int32_t spacing);
// A scaled measure in whole pixels: truncated and saturated to 32 bits (a
// font's scale comes from the game file), NaN as 0.
int32_t Text_WholePixels(float v);
int32_t Text_GetHeight(const char* text, int32_t separation, int32_t wrapWidth);

// Width of count code points in the current font: kerned advances times the
// horizontal scale with spacing between code points, not truncated.
float Text_MeasureRun(const uint32_t* run, size_t count, float spacing);
// How many leading code points of run fit in maxWidth (at least 1 when count
// > 0) and, in width, what they measure.
size_t Text_FitCount(const uint32_t* run, size_t count, float maxWidth, float spacing, float& width);

// Alignment of Text_SplitLines: horizontal in the low byte, plus 256 times
// the vertical (0 top, 1 middle, 2 bottom).
enum TextAlign { TEXT_ALIGN_LEFT = 0, TEXT_ALIGN_CENTRE = 1, TEXT_ALIGN_RIGHT = 2, TEXT_ALIGN_JUSTIFY = 3 };
enum TextVAlign { TEXT_VALIGN_TOP = 0, TEXT_VALIGN_MIDDLE = 1, TEXT_VALIGN_BOTTOM = 2 };
constexpr int32_t TextAlignment(int32_t h, int32_t v) { return h + 256 * v; }
// The block layout of room text elements and the block measures, in the
// current font: paragraphs at CR, LF and their pairs; with wrap, words
// (runs between spaces) fill lines of frameWidth, spaces between them
// collapse to one, and with breakLongWords a word wider than the frame is
// cut into pieces that fit. Lines are frameHeight-aligned (wrap only) and
// aligned or justified in the frame. width and height receive the block's
// size.
void Text_SplitLines(const char* text, TextLineList& list, int32_t frameWidth, int32_t frameHeight, int32_t alignment,
                     bool wrap, bool breakLongWords, float charSpacing, float lineSpacing, float paragraphSpacing,
                     float& width, float& height);
// The block measures with a given font (-1 or an index naming none: the
// default font); the current font index is restored afterwards (-1 when it
// no longer names a font). MeasureWithFont does not wrap.
void Text_MeasureWithFont(const char* text, int32_t fontIndex, float charSpacing, float lineSpacing,
                          float paragraphSpacing, float& width, float& height);
void Text_MeasureBlock(const char* text, int32_t fontIndex, int32_t wrapWidth, bool wrap, bool breakLongWords,
                       float charSpacing, float lineSpacing, float paragraphSpacing, float& width, float& height);

// ---- drawing ----------------------------------------------------------------------
// separation < 0: the scaled line height; wrapWidth < 0: no wrapping.
void Text_Draw(float x, float y, const char* text, int32_t separation, int32_t wrapWidth);
void Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale,
                          float yscale, float angle);
void Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, uint32_t c1, uint32_t c2,
                     uint32_t c3, uint32_t c4, float alpha);
void Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale,
                                float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);

// One laid-out line of a text element in the current font at (x, y): after
// every glyph the pen moves on by charSpacing, after a space also by
// wordSpacing (a justified line's gap). With baseline, y is the line's
// baseline rather than its top.
void Font_DrawGlyphRun(float x, float y, const uint32_t* line, uint32_t colour, float alpha, float charSpacing,
                       float wordSpacing, bool baseline);

// A block of text as room text elements draw it: laid out by
// Text_SplitLines in its frame and drawn line by line with
// Font_DrawGlyphRun at the lines' places (the world matrix places the
// frame), in the font of fontIndex (the default font when it names none),
// colour's RGB with alpha (limited to 0..1). The text state's font comes
// back afterwards.
struct TextBlockStyle {
    int32_t frameWidth = -1, frameHeight = -1, alignment = 0;
    bool wrap = false, breakLongWords = false;
    float charSpacing = 0, lineSpacing = 0, paragraphSpacing = 0;
};
void Text_DrawBlock(const char* text, int32_t fontIndex, uint32_t colour, float alpha, const TextBlockStyle& style,
                    bool baseline);

// Registers the font and text built-ins.
void Font_InitFunctions();
// The font runs of the asset built-ins, which the host registers among the
// other asset runs in their fixed order.
enum FontAssetRun { FONT_RUN_CACHE_SIZE, FONT_RUN_FONTS };
void Font_InitAssetFunctions(int run);
// The fonts' part in the program's life: the table is emptied (textures
// included) before the device goes.
const ModuleRecord& Font_Module();
