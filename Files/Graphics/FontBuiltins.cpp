// The font and text built-ins: font choice and alignment, measuring, the
// draw_text family, the font table operations and the glyph-cache and
// distance-field settings of added fonts.
#include "Files/Graphics/AssetBuiltins.h"
#include "Files/Graphics/FontInternal.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>

namespace {

// A font argument: an index below the table's count (the reference error
// otherwise, -1 returned when errors go on).
int32_t FontArg(const RValue* args, int index)
{
    // Only the range is tested here. An empty slot inside the table passes, so callers still have
    // to test the pointer from Font_Get, and they have to leave on -1 before using the result as
    // an index.
    return Arg_GetRefIndexChecked(args, index, REFTAG_FONT, Font_Count());
}

// A real limited to the int32 range and truncated.
int32_t ClampedInt(const RValue* args, int index)
{
    const double v = Arg_GetReal(args, index);
    // std::clamp hands NaN back unchanged, because both of its comparisons are false, and
    // converting NaN to an integer is undefined in C++. NaN therefore has to be caught before the
    // next line.
    if (std::isnan(v)) return 0;
    // Both limits are exact as doubles, so the cast stays in range: 3e9 gives 2147483647 and -7.9
    // gives -7.
    return int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Stores only the index. TextState::font is a separate working value that Text_SetCurrentFont
// derives from this index, so it can still point at the previous font when this returns.
void F_DrawSetFont(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t index = Arg_GetRefIndex(args, 0, REFTAG_FONT);
    if (Font_Exists(index)) {
        Text_State().fontIndex = index;
    } else {
        // An index that names no font is not an error: it selects the default font, which is
        // stored as -1. The default font is made at once, so it exists before text is measured or
        // drawn.
        Text_State().fontIndex = -1;
        Font_EnsureDefault();
    }
}

// While the default font is current, the reference returned carries index -1. Handing it back to
// draw_set_font selects the default font again, so a script can save and restore the font this
// way.
void F_DrawGetFont(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Ref(REFTAG_FONT, Text_State().fontIndex); }

// The member pointer picks the TextState field at compile time, so halign and valign share one
// setter and one getter. The function table names the field for each built-in.
template <int32_t TextState::*Field>
void F_SetAlign(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t v = Arg_GetInt32(args, 0);
    // Only 1 (centre or middle) and 2 (right or bottom) are kept, and everything else becomes 0
    // (left or top). A 3 is stored as 0 too, since justification belongs to the block layout and
    // not to this state.
    Text_State().*Field = v == 1 || v == 2 ? v : 0;
}

template <int32_t TextState::*Field>
void F_GetAlign(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(Text_State().*Field); }

void F_StringWidth(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // The -1 turns wrapping off, so only line breaks in the text itself can split it, and the 0
    // adds no extra spacing to the width.
    result = RValue_Number(Text_GetWidth(Arg_GetString(args, 0), -1, 0));
}

void F_StringHeight(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Number(Text_GetHeight(Arg_GetString(args, 0), -1, -1));
}

void F_StringWidthExt(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const char* text = Arg_GetString(args, 0);
    // Argument 1, the separation between lines, is skipped because it has no bearing on a width.
    // The wrap width is argument 2, as in string_height_ext, so both built-ins take the same
    // argument list.
    result = RValue_Number(Text_GetWidth(text, ClampedInt(args, 2), 0));
}

void F_StringHeightExt(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const char* text = Arg_GetString(args, 0);
    const int32_t separation = ClampedInt(args, 1);
    result = RValue_Number(Text_GetHeight(text, separation, ClampedInt(args, 2)));
}

// The draw_text family: Ext reads a separation and a wrap width after the
// text, Transformed three scales and an angle, Colour four colours and an alpha.
template <bool Ext, bool Transformed, bool Colour>
void F_DrawText(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    const char* text = Arg_GetString(args, 2);
    // Index of the next optional argument. Each enabled group moves it on, so the groups must be
    // read in the order separation and wrap width, scales and angle, colours and alpha. With all
    // three enabled they take 3 to 4, 5 to 7 and 8 to 12, which makes the 13 arguments given in
    // the function table; with only Colour they start at 3 and end at 7, making 8.
    int at = 3;
    // Without Ext both stay -1, which the drawing functions read as the scaled line height and no
    // wrapping.
    int32_t separation = -1, wrapWidth = -1;
    if (Ext) {
        separation = Arg_GetInt32(args, at++);
        wrapWidth = Arg_GetInt32(args, at++);
    }
    float xscale = 1, yscale = 1, angle = 0;
    // Two scales, horizontal then vertical, come before the angle. Without this group the neutral
    // values 1, 1 and 0 remain, though the untransformed calls below do not pass them on.
    if (Transformed) {
        xscale = Arg_GetFloat(args, at++);
        yscale = Arg_GetFloat(args, at++);
        angle = Arg_GetFloat(args, at++);
    }
    if (Colour) {
        uint32_t c[4];
        // Colours are read as signed integers and reinterpreted as unsigned, which keeps their
        // bits. The four go on in argument order, c[0] to c[3] as c1 to c4.
        for (uint32_t& k : c) k = uint32_t(Arg_GetInt32(args, at++));
        const float alpha = Arg_GetFloat(args, at);
        if (Transformed) Text_DrawTransformedColour(x, y, text, separation, wrapWidth, xscale, yscale, angle, c[0], c[1], c[2], c[3], alpha);
        else Text_DrawColour(x, y, text, separation, wrapWidth, c[0], c[1], c[2], c[3], alpha);
    } else if (Transformed) {
        Text_DrawTransformed(x, y, text, separation, wrapWidth, xscale, yscale, angle);
    } else {
        Text_Draw(x, y, text, separation, wrapWidth);
    }
}

void F_FontExists(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Bool(Font_Exists(Arg_GetRefIndex(args, 0, REFTAG_FONT, true)));
}

void F_FontGetName(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    RValue_SetString(&result, Font_GetName(Arg_GetRefIndex(args, 0, REFTAG_FONT)));
}

void F_FontDelete(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t index = Arg_GetRefIndex(args, 0, REFTAG_FONT);
    result = RValue_Bool(Font_Delete(index));
}

void F_FontCacheGlyph(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // Set first so that every early return below, whether for a bad index, an empty slot, a
    // character without a glyph or a failed struct, leaves undefined as the answer.
    result = RValue_Undefined();
    const int32_t index = FontArg(args, 0);
    if (index < 0) return;
    CFont* font = Font_Get(index);
    if (!font) {
        Error_Raise("trying to get texture from non-existing font");
        return;
    }
    // The true asks for the glyph to be brought into an added font's glyph cache, so the place
    // read below is a real one and not the -1, -1 of an uncached glyph. FindGlyph may answer with
    // the U+25AF glyph when the character is missing, and the place is then that glyph's.
    const FontGlyph* g = font->FindGlyph(uint32_t(Arg_GetInt32(args, 1)), true);
    if (!g) return;
    CScriptObject* place = Struct_New();
    if (!place) return;
    // A page font's glyph places count from its region on the texture page, so the region's corner
    // is added to get texture coordinates: a glyph at x 12 in a region at x 256 is reported at
    // 268. Fonts without a page entry already store places in their own texture.
    const int32_t px = font->page ? font->page->Get(TexturePageEntry::X) : 0;
    const int32_t py = font->page ? font->page->Get(TexturePageEntry::Y) : 0;
    place->SetMemberReal("x", g->x + px);
    place->SetMemberReal("y", g->y + py);
    result.obj = place;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void F_FontGetTexture(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    const int32_t index = FontArg(args, 0);
    if (index < 0) return;
    const CFont* font = Font_Get(index);
    if (!font) {
        Error_Raise("trying to get texture from non-existing font");
        return;
    }
    // Both possible sources are handed over: the page entry, which is null for a font without one,
    // and the index of the font's own texture, which is -1 when it has none.
    result = TextureHandle_Value(font->page, font->textureIndex);
}

// font_add: a font reference to the new font (index -1 when none was made).
void F_FontAdd(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const char* name = Arg_GetString(args, 0);
    const float size = Arg_GetFloat(args, 1);
    const bool bold = Arg_GetBool(args, 2), italic = Arg_GetBool(args, 3);
    const int32_t first = Arg_GetInt32(args, 4), last = Arg_GetInt32(args, 5);
    result = RValue_Ref(REFTAG_FONT, Font_Add(name, size, bold, italic, first, last));
}

// font_add_sprite(sprite, first, proportional, separation) and the _ext form
// with a text of characters: a font reference (index -1 when none was made).
template <bool Ext>
void F_FontAddSprite(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t sprite = Arg_GetRefIndex(args, 0, REFTAG_SPRITE);
    const bool proportional = Arg_GetBool(args, 2);
    const int32_t separation = Arg_GetInt32(args, 3);
    // Only argument 1 differs between the two forms: the _ext form reads it as the text of
    // characters, the plain form as the number of the first character.
    const int32_t index = Ext ? Font_AddSpriteExt(sprite, Arg_GetString(args, 1), proportional, separation)
                              : Font_AddSprite(sprite, Arg_GetInt32(args, 1), proportional, separation);
    result = RValue_Ref(REFTAG_FONT, index);
}

void F_FontAddEnableAa(RValue&, CInstance*, CInstance*, int, RValue* args) { Font_SetAntialiasAdded(Arg_GetBool(args, 0)); }

void F_FontAddGetEnableAa(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(Font_AntialiasAdded() ? 1 : 0); }

// The face name, size, bold and italic flags and character range, after the
// range test; an empty slot gives "", 0, 0, 0, -1 and -1.
enum FontProperty { FONT_FACE, FONT_SIZE, FONT_BOLD, FONT_ITALIC, FONT_FIRST, FONT_LAST };
// Each property gets its own instance, so one body serves six built-ins. A failed range test and
// an empty slot both end with a null font, and so give the same fallback values.
template <FontProperty Which>
void F_FontGetProperty(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t index = FontArg(args, 0);
    const CFont* f = index >= 0 ? Font_Get(index) : nullptr;
    switch (Which) {
    case FONT_FACE: RValue_SetString(&result, f ? f->name.c_str() : ""); break;
    case FONT_SIZE: result = RValue_Number(f ? f->size : 0); break;
    case FONT_BOLD: result = RValue_Number(f && f->bold ? 1 : 0); break;
    case FONT_ITALIC: result = RValue_Number(f && f->italic ? 1 : 0); break;
    case FONT_FIRST: result = RValue_Number(f ? f->first : -1); break;
    case FONT_LAST: result = RValue_Number(f ? f->last : -1); break;
    }
}

// font_set_cache_size: no cache to size; 0.
void F_FontSetCacheSize(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(0); }

// The font of the distance-field built-ins: a font of the table, or null
// after "<name>() - font not found".
CFont* SdfFont(const RValue* args, const char* name)
{
    // Two failures are told apart: an index outside the table has already raised the reference
    // error in FontArg, so null is returned without a second message, while an empty slot raises
    // the error that names the built-in.
    const int32_t index = FontArg(args, 0);
    if (index < 0) return nullptr;
    CFont* font = Font_Get(index);
    if (!font) Error_Raise("%s() - font not found", name);
    return font;
}

void F_FontEnableSdf(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    CFont* font = SdfFont(args, "font_enable_sdf");
    if (!font) return;
    // IsAdded tests for a glyph cache, which only fonts added through FreeType have. Page and
    // sprite fonts stop here with their mode unchanged.
    if (!font->IsAdded()) {
        Error_Raise("font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for freetype fonts added using font_add()");
        return;
    }
    Font_SetSdf(font, Arg_GetBool(args, 1));
}

void F_FontGetSdfEnabled(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // With no font the result is left untouched, as the error has already been raised by SdfFont.
    if (const CFont* font = SdfFont(args, "font_get_sdf_enabled")) result = RValue_Number(font->sdf ? 1 : 0);
}

void F_FontSdfSpread(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    CFont* font = SdfFont(args, "font_sdf_spread");
    if (!font) return;
    if (!font->IsAdded()) {
        Error_Raise("font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using font_add()");
        return;
    }
    const int32_t spread = Arg_GetInt32(args, 1);
    // Compared unsigned: negative spreads are out of range too.
    if (uint32_t(spread) - 2u > 30u) {
        // Unlike the errors above, a bad spread is only reported on the console: the script goes
        // on and the font keeps the spread it had.
        DebugConsole.Output("font_sdf_spread() - specified spread value %d out of range (must be between %d and %d)\n", spread, 2, 32);
        return;
    }
    Font_SetSdfSpread(font, spread);
}

void F_FontGetSdfSpread(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if (const CFont* font = SdfFont(args, "font_get_sdf_spread")) result = RValue_Number(font->sdfSpread);
}

// Effect members read from a struct: absent or unset members leave their
// field; of "...Colour" and "...Color" the first wins.
void ApplyEffectsStruct(FontEffectParams& e, CScriptObject* s)
{
    // Missing and unset members both come back as null, which gives the helpers below a single
    // test. Fields not named in the struct keep what earlier calls stored, so a script can change
    // one parameter at a time.
    auto member = [&](const char* name) -> const RValue* {
        const RValue* v = s->FindMember(name);
        return v && (v->kind & VALUE_KIND_MASK) != VALUE_UNSET ? v : nullptr;
    };
    auto number = [&](const char* name, float& field, float low, float high) {
        // The member's value is passed as if it were an argument list of one, hence index 0; this
        // reuses the argument conversions for struct members. Numbers outside the limits are
        // pulled in rather than refused: a coreAlpha of 1.5 is stored as 1.
        if (const RValue* v = member(name)) field = std::clamp(Arg_GetFloat(v, 0), low, high);
    };
    auto flag = [&](const char* name, bool& field) {
        if (const RValue* v = member(name)) field = Arg_GetBool(v, 0);
    };
    auto colour = [&](const char* british, const char* american, uint32_t& field) {
        const RValue* v = member(british);
        // The American spelling is looked up only when the British one is missing or unset, so an
        // unset "coreColour" does not hide a "coreColor" that has a value.
        if (!v) v = member(american);
        if (v) field = Arg_GetUInt32(v, 0);
    };
    // Just below the largest float, so the shadow offsets are practically unlimited while an
    // infinite value is still brought down to a finite one.
    const float big = 3.4e38f;
    number("thickness", e.thickness, -32, 32);
    colour("coreColour", "coreColor", e.coreColour);
    number("coreAlpha", e.coreAlpha, 0, 1);
    flag("glowEnable", e.glowEnabled);
    number("glowStart", e.glowStart, 0, 64);
    number("glowEnd", e.glowEnd, 0, 64);
    colour("glowColour", "glowColor", e.glowColour);
    number("glowAlpha", e.glowAlpha, 0, 1);
    flag("outlineEnable", e.outlineEnabled);
    number("outlineDistance", e.outlineDistance, 0, 64);
    colour("outlineColour", "outlineColor", e.outlineColour);
    number("outlineAlpha", e.outlineAlpha, 0, 1);
    flag("dropShadowEnable", e.dropShadowEnabled);
    number("dropShadowSoftness", e.dropShadowSoftness, 0, 64);
    number("dropShadowOffsetX", e.dropShadowOffsetX, -big, big);
    number("dropShadowOffsetY", e.dropShadowOffsetY, -big, big);
    colour("dropShadowColour", "dropShadowColor", e.dropShadowColour);
    number("dropShadowAlpha", e.dropShadowAlpha, 0, 1);
}

// The effect parameters as a new struct, "Colour" names only, flags as 0
// or 1 and colours as their unsigned value.
CScriptObject* EffectsStruct(const FontEffectParams& e)
{
    CScriptObject* s = Struct_New();
    if (!s) return nullptr;
    // The member names must match those ApplyEffectsStruct reads, so that a struct from
    // font_get_info can be changed and given back to font_enable_effects. The enabled flag of the
    // whole effect is not among them; font_get_info reports it separately as effectsEnabled.
    s->SetMemberReal("thickness", e.thickness);
    s->SetMemberReal("coreColour", e.coreColour);
    s->SetMemberReal("coreAlpha", e.coreAlpha);
    s->SetMemberReal("glowEnable", e.glowEnabled ? 1 : 0);
    s->SetMemberReal("glowStart", e.glowStart);
    s->SetMemberReal("glowEnd", e.glowEnd);
    s->SetMemberReal("glowColour", e.glowColour);
    s->SetMemberReal("glowAlpha", e.glowAlpha);
    s->SetMemberReal("outlineEnable", e.outlineEnabled ? 1 : 0);
    s->SetMemberReal("outlineDistance", e.outlineDistance);
    s->SetMemberReal("outlineColour", e.outlineColour);
    s->SetMemberReal("outlineAlpha", e.outlineAlpha);
    s->SetMemberReal("dropShadowEnable", e.dropShadowEnabled ? 1 : 0);
    s->SetMemberReal("dropShadowSoftness", e.dropShadowSoftness);
    s->SetMemberReal("dropShadowOffsetX", e.dropShadowOffsetX);
    s->SetMemberReal("dropShadowOffsetY", e.dropShadowOffsetY);
    s->SetMemberReal("dropShadowColour", e.dropShadowColour);
    s->SetMemberReal("dropShadowAlpha", e.dropShadowAlpha);
    return s;
}

// One glyph's struct: a sprite font's holds only "char", the frame that
// draws it (kept in the glyph's width); other fonts' hold the glyph's place
// in its texture (page offsets added), size, advance, offsets and kerning
// pairs [previous character, amount, ...].
CScriptObject* GlyphStruct(const CFont& font, const FontGlyph& g)
{
    CScriptObject* s = Struct_New();
    if (!s) return nullptr;
    // A sprite font keeps a frame index in width, so the size and place members would be
    // meaningless for it and the struct ends here.
    if (font.spriteIndex >= 0) {
        s->SetMemberReal("char", g.width);
        return s;
    }
    const int32_t px = font.page ? font.page->Get(TexturePageEntry::X) : 0, py = font.page ? font.page->Get(TexturePageEntry::Y) : 0;
    s->SetMemberReal("char", g.character);
    s->SetMemberReal("x", g.x + px);
    // Places are reported as stored, without a call to FindGlyph, so asking for font info brings
    // nothing into the glyph cache. An added font's glyph that is not cached shows its -1, -1
    // marker here.
    s->SetMemberReal("y", g.y + py);
    s->SetMemberReal("w", g.width);
    s->SetMemberReal("h", g.height);
    s->SetMemberReal("shift", g.shift);
    s->SetMemberReal("offset", g.offset);
    s->SetMemberReal("yoffset", g.yOffset);
    if (!g.kerns.empty()) {
        RValue pairs;
        RValue_InitArray(&pairs);
        // Each pair fills two array places, the previous character at the even index and the
        // amount at the odd one. Two pairs give indices 3 down to 0: 3 is the amount of pair 1 and
        // 0 the previous character of pair 0. Going downwards writes the highest index first. The
        // counter is signed so that the loop can end below zero.
        for (int64_t i = int64_t(g.kerns.size()) * 2 - 1; i >= 0; --i) {
            const FontKern& k = g.kerns[size_t(i / 2)];
            RValue v = RValue_Number(i % 2 ? k.amount : k.previous);
            RValue_ArraySet(&pairs, &v, nullptr, int32_t(i));
        }
        s->SetMember("kerning", &pairs, 0);
        // The local array value is released once the struct has been given it; without this the
        // local's hold on the array would remain after the function ends.
        ValueFree(&pairs);
    }
    return s;
}

// font_get_info: the font described as a new struct; undefined for an empty
// slot (and after the reference error for an index outside the table).
void F_FontGetInfo(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    const int32_t index = Arg_GetRefIndex(args, 0, REFTAG_FONT);
    // Tested here rather than through FontArg, with the same bounds, 0 up to but not including the
    // table's count. The result is already undefined at this point and stays so after the error.
    if (index < 0 || index >= Font_Count()) {
        Arg_RaiseInvalidRef(0, REFTAG_FONT, index, Font_Count());
        return;
    }
    const CFont* font = Font_Get(index);
    CScriptObject* info = font ? Struct_New() : nullptr;
    // Covers both an empty slot and a struct that could not be made.
    if (!info) return;
    info->SetMemberReal("ascenderOffset", font->ascenderOffset);
    info->SetMemberReal("ascender", font->ascender);
    info->SetMemberReal("size", font->size);
    // For a font not made from a sprite this is a sprite reference with index -1.
    const RValue sprite = RValue_Ref(REFTAG_SPRITE, font->spriteIndex);
    info->SetMember("spriteIndex", &sprite, 0);
    info->SetMemberReal("texture", font->TextureIndex());
    info->SetMemberString("name", font->name.c_str());
    info->SetMemberBool("bold", font->bold);
    info->SetMemberBool("italic", font->italic);
    info->SetMemberBool("freetype", font->IsAdded());
    info->SetMemberReal("sdfSpread", font->sdfSpread);
    info->SetMemberBool("sdfEnabled", font->sdf);
    info->SetMemberBool("effectsEnabled", font->effects.enabled);
    if (CScriptObject* effects = EffectsStruct(font->effects)) info->SetMemberObject("effectParams", effects, 0);
    if (CScriptObject* glyphs = Struct_New()) {
        for (size_t i = 0; i < font->glyphs.size(); ++i) {
            const FontGlyph& g = font->glyphs[i];
            char name[24];
            // Members are named by the character itself in UTF-8, so the glyph of "A" is found
            // under "A". Character 0 would give an empty name, so such a glyph is named by its
            // position instead, for example "NP5" for the sixth glyph. A 16-bit character needs at
            // most three bytes, and "NP" with an int at most 13, so both fit with their
            // terminator.
            const int n = g.character ? Utf8_Encode(name, g.character) : std::snprintf(name, sizeof name, "NP%d", int(i));
            name[n] = 0;
            if (CScriptObject* glyph = GlyphStruct(*font, g)) glyphs->SetMemberObject(name, glyph, 0);
        }
        info->SetMemberObject("glyphs", glyphs, 0);
    }
    result.obj = info;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void F_FontEnableEffects(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // The index is read as a plain integer and not through FontArg, so an index outside the table
    // and an empty slot both end in the same "font not found" error.
    CFont* font = Font_Get(Arg_GetInt32(args, 0));
    if (!font) {
        Error_Raise("font_enable_effects() - font not found");
        return;
    }
    font->effects.enabled = Arg_GetBool(args, 1);
    // The parameter struct is optional, so argc is tested before args[2] is read, and anything but
    // an object is ignored. Parameters are stored even when argument 1 turns the effects off,
    // ready for a later call that turns them on.
    if (argc > 2 && (args[2].kind & VALUE_KIND_MASK) == VALUE_OBJECT && args[2].obj) ApplyEffectsStruct(font->effects, args[2].obj);
}

} // namespace

void Font_InitFunctions()
{
    // Each entry holds the script name, the handler and the argument count. The count has to agree
    // with what the handler reads, above all for the F_DrawText instances, where the template
    // flags decide how far it reads. The "colour" and "color" names share one instance and must be
    // changed together.
    static const BuiltinFunction kBuiltins[] = {
        {"draw_set_font", F_DrawSetFont, 1},
        {"draw_get_font", F_DrawGetFont, 0},
        {"draw_set_halign", F_SetAlign<&TextState::halign>, 1},
        {"draw_get_halign", F_GetAlign<&TextState::halign>, 0},
        {"draw_set_valign", F_SetAlign<&TextState::valign>, 1},
        {"draw_get_valign", F_GetAlign<&TextState::valign>, 0},
        {"string_width", F_StringWidth, 1},
        {"string_height", F_StringHeight, 1},
        {"string_width_ext", F_StringWidthExt, 3},
        {"string_height_ext", F_StringHeightExt, 3},
        {"draw_text", F_DrawText<false, false, false>, 3},
        {"draw_text_ext", F_DrawText<true, false, false>, 5},
        {"draw_text_transformed", F_DrawText<false, true, false>, 6},
        {"draw_text_ext_transformed", F_DrawText<true, true, false>, 8},
        {"draw_text_colour", F_DrawText<false, false, true>, 8},
        {"draw_text_color", F_DrawText<false, false, true>, 8},
        {"draw_text_ext_colour", F_DrawText<true, false, true>, 10},
        {"draw_text_ext_color", F_DrawText<true, false, true>, 10},
        {"draw_text_transformed_colour", F_DrawText<false, true, true>, 11},
        {"draw_text_transformed_color", F_DrawText<false, true, true>, 11},
        {"draw_text_ext_transformed_colour", F_DrawText<true, true, true>, 13},
        {"draw_text_ext_transformed_color", F_DrawText<true, true, true>, 13},
        {"font_cache_glyph", F_FontCacheGlyph, 2},
        {"font_get_texture", F_FontGetTexture, 1},
        {"font_get_uvs", F_FontGetUvs, 2},
        {"font_get_info", F_FontGetInfo, 1},
        {"font_enable_sdf", F_FontEnableSdf, 2},
        {"font_get_sdf_enabled", F_FontGetSdfEnabled, 1},
        {"font_sdf_spread", F_FontSdfSpread, 2},
        {"font_get_sdf_spread", F_FontGetSdfSpread, 1},
        {"font_enable_effects", F_FontEnableEffects, 2},
    };
    Function_AddTable(kBuiltins);
}

void Font_InitAssetFunctions(int run)
{
    // The font runs of the asset built-ins, each in its fixed order.
    static const BuiltinFunction kCacheSize[] = {
        {"font_set_cache_size", F_FontSetCacheSize, 2},
    };
    static const BuiltinFunction kFonts[] = {
        {"font_exists", F_FontExists, 1},
        {"font_get_name", F_FontGetName, 1},
        {"font_get_fontname", F_FontGetProperty<FONT_FACE>, 1},
        {"font_get_size", F_FontGetProperty<FONT_SIZE>, 1},
        {"font_get_bold", F_FontGetProperty<FONT_BOLD>, 1},
        {"font_get_italic", F_FontGetProperty<FONT_ITALIC>, 1},
        {"font_get_first", F_FontGetProperty<FONT_FIRST>, 1},
        {"font_get_last", F_FontGetProperty<FONT_LAST>, 1},
        {"font_add_enable_aa", F_FontAddEnableAa, 1},
        {"font_add_get_enable_aa", F_FontAddGetEnableAa, 0},
        {"font_add", F_FontAdd, 6},
        {"font_add_sprite", F_FontAddSprite<false>, 4},
        {"font_add_sprite_ext", F_FontAddSprite<true>, 4},
        {"font_replace_sprite", F_FontReplaceSprite, 5},
        {"font_replace_sprite_ext", F_FontReplaceSpriteExt, 5},
        {"font_delete", F_FontDelete, 1},
    };
    // Each call registers one run only, so the host can place other asset runs between the two; it
    // has to call once for each value of FontAssetRun.
    switch (run) {
    case FONT_RUN_CACHE_SIZE: Function_AddTable(kCacheSize); break;
    case FONT_RUN_FONTS: Function_AddTable(kFonts); break;
    // The negated string literal is false, so the assertion fails and shows the text. In builds
    // with NDEBUG it disappears, and an unknown run then registers nothing.
    default: assert(!"no such font run"); break;
    }
}
