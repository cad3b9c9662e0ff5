// What the font files share among themselves (not for other modules).
#pragma once
#include "Files/Graphics/Font.h"

// Puts a font (or null) into slot index, growing the table to reach it.
void Font_Place(int32_t index, CFont* font, const char* name);
// Replaces the font of an existing slot, keeping its name; false when the
// index is outside the table.
bool Font_Replace(int32_t index, CFont* font);
// Destroys the default font (with its texture).
void Font_FreeDefault();

// The glyph cache of added fonts: frees the font's cache and FreeType face.
void Font_ReleaseCache(CFont* font);
// Brings an uncached glyph of an added font into its glyph cache and marks
// its cell used this frame.
void Font_CacheGlyph(CFont* font, FontGlyph* glyph);
// The glyph cache's use since the font was added: glyphs asked for, and those
// of them that had to be rasterised (both 0 without a cache).
struct GlyphCacheUse { uint64_t lookups = 0, misses = 0; };
GlyphCacheUse Font_GlyphCacheUse(const CFont* font);

// The amount of the glyph's kerning pair after previous (0 when none).
int32_t FontGlyph_Kern(const FontGlyph& glyph, int64_t previous);

// A font from a TrueType file (FreeType), added to the table: its index, or
// -1 (and no slot) when the file is missing or unusable.
int32_t Font_Add(const char* name, float size, bool bold, bool italic, int32_t first, int32_t last);
// font_add_enable_aa: whether added fonts are smoothed (on at start).
void Font_SetAntialiasAdded(bool on);
bool Font_AntialiasAdded();
// Distance-field rendering of an added font's glyph cache and its spread;
// a change re-divides the cache, so every glyph is rasterised again.
void Font_SetSdf(CFont* font, bool on);
void Font_SetSdfSpread(CFont* font, int32_t spread);
// Sprite fonts: one frame per character (consecutive from first, or the
// characters of text); the index, or -1 (and no slot) when the sprite has no
// frame images. Replace rebuilds an existing slot, keeping its name.
int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation);
int32_t Font_AddSpriteExt(int32_t sprite, const char* text, bool proportional, int32_t separation);
bool Font_ReplaceSprite(int32_t index, int32_t sprite, int32_t first, bool proportional, int32_t separation);
bool Font_ReplaceSpriteExt(int32_t index, int32_t sprite, const char* text, bool proportional, int32_t separation);

// Makes a font index (-1 or one naming no font: the default font) the
// current font for one operation; the text state's font index and font come
// back when the scope ends (index -1 when it no longer names a font).
class TextFontScope {
public:
    explicit TextFontScope(int32_t fontIndex);
    ~TextFontScope();
    TextFontScope(const TextFontScope&) = delete;
    TextFontScope& operator=(const TextFontScope&) = delete;

private:
    int32_t savedIndex_;
    CFont* savedFont_;
};

// ---- distance-field fonts ------------------------------------------------------
// The uniform values of the SDF shaders for a font's effect parameters,
// spread and texture size.
struct SdfUniforms {
    float distUV[2];
    float glowMinMax[2], drawGlow, glowColour[4];
    float outlineThreshold, drawOutline, outlineColour[4];
    float coreThreshold, coreColour[4];
    float blurMinMax[2], blurColour[4];
};
SdfUniforms Font_SDFUniforms(const FontEffectParams& effects, int32_t spread, float textureWidth, float textureHeight);
// Looks up the game file's SDF shaders ("__qv_sdf_shader",
// "__qv_sdf_effect_shader", "__qv_sdf_blur_shader") and their uniforms;
// run once the chunks are read. A missing shader leaves its mode unused.
void Font_FindSDFShaders();
// Around each pass of an SDF font's text in the current font: Begin applies
// the mode's shader (plain; effects; the blur of a shadow pass) with its
// uniforms from params (null: the font's own) and linear filtering, unless a
// game shader is set, the shader is missing or a draw is open; End puts back
// what Begin changed.
void Font_BeginSDFDraw(bool shadowPass, const FontEffectParams* params);
void Font_EndSDFDraw();
// Whether a draw of font with these effects runs a drop-shadow pass first.
bool Font_SDFShadowPass(const CFont* font, const FontEffectParams& effects);
