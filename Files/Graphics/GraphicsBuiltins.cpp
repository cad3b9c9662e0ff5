// The drawing built-ins over the device's shape builders, clears and pixel
// reads. Coordinates, sizes and alphas are read as floats, colours as int32
// of which the low 24 bits count, flags as bools.
#include "Files/Graphics/GraphicsBuiltins.h"
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics/TextureGroups.h"
#include "Files/Graphics/Vector.h"

#include "Files/GameData/GameData.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"

#include <cmath>

namespace {

// Holds the host's callbacks for this module. Both pointers start out null and stay so until
// GraphicsBuiltins_SetHooks runs, so a caller has to test a pointer before calling through it, as
// PixelAt does.
struct GraphicsBuiltinsState {
    GraphicsBuiltinHooks hooks;
};
GraphicsBuiltinsState s_g;

// These short readers take an argument by position and never look at argc. A built-in that uses
// them directly relies on its table row in GraphicsBuiltins_InitFunctions to state enough
// arguments.
float F(RValue* args, int i) { return Arg_GetFloat(args, i); }
uint32_t Col(RValue* args, int i) { return uint32_t(Arg_GetInt32(args, i)); }
bool B(RValue* args, int i) { return Arg_GetBool(args, i); }
// Returns the stored colour with its top byte still in place. The shape calls get it whole, and
// only F_DrawGetColour masks it.
uint32_t DrawColour() { return Draw_State().colour; }

// ---- colour and state ----------------------------------------------------------

void F_DrawSetColour(RValue&, CInstance*, CInstance*, int, RValue* args) { Draw_SetColour(Col(args, 0)); }
// Alpha is kept as a byte, so a fraction set by a script is quantised here. F_DrawGetAlpha divides
// the byte by 255, which means a stored 128 reads back as about 0.502, not 0.5.
void F_DrawSetAlpha(RValue&, CInstance*, CInstance*, int, RValue* args) { Draw_SetAlpha(Draw_AlphaByte(F(args, 0))); }
// The mask keeps the top byte from scripts, so the result stays within 0 to 16777215 whatever the
// state holds above the colour.
void F_DrawGetColour(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(DrawColour() & 0xFFFFFF); }
void F_DrawGetAlpha(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(float(Draw_State().alpha) / 255.0f); }

// Red lands in the low byte, green in the next and blue in the third, so (255, 0, 0) gives 255 and
// (0, 0, 255) gives 16711680.
void F_MakeColourRgb(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // Channels are not clamped: a large one runs into the next. The sum
    // wraps as an int32 (computed unsigned, where wrapping is defined).
    const uint32_t c = Col(args, 0) + (Col(args, 1) << 8) + (Col(args, 2) << 16);
    // For (300, 0, 0) the sum is 300, or 0x12C, which reads back as red 44 and green 1. A blue of
    // 32768 reaches the sign bit, and the cast makes the result -2147483648.
    result = RValue_Number(int32_t(c));
}

// Limits an HSV component to 0..255: -5 becomes 0 and 300 becomes 255. The comparison is written
// as v > 0 because it is false for NaN, which then takes the zero branch; std::fmin alone would
// turn NaN into 255.
float Channel(RValue* args, int i)
{
    const float v = F(args, i);
    return v > 0.0f ? std::fmin(v, 255.0f) : 0.0f;   // NaN as 0
}

void F_MakeColourHsv(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // Unlike the RGB version, each component is clamped before the conversion, so no component can
    // spill into another.
    result = RValue_Number(Colour_FromHSV(HSVColour{Channel(args, 0), Channel(args, 1), Channel(args, 2)}));
}

// The shift is a template argument, so one body serves red (0), green (8) and blue (16). For
// 0x804020 they give 32, 64 and 128, matching the byte order F_MakeColourRgb builds.
template <int Shift>
void F_ColourGetChannel(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Number((Col(args, 0) >> Shift) & 0xFF);
}

// The template argument picks which field of the converted colour is returned, so the hue,
// saturation and value built-ins share one conversion and cannot drift apart.
template <float HSVColour::*Member>
void F_ColourGetHsv(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Number(Colour_ToHSV(Col(args, 0)).*Member);
}

void F_MergeColour(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // The third argument is the blend amount. It is handed on as given, with no clamp to 0..1 at
    // this level.
    result = RValue_Number(Colour_Merge(Col(args, 0), Col(args, 1), F(args, 2)));
}

// The value is passed on unchecked and no copy is kept here; the getter asks the drawing code for
// the precision in force.
void F_DrawSetCirclePrecision(RValue&, CInstance*, CInstance*, int, RValue* args) { Draw_SetCirclePrecision(Arg_GetInt32(args, 0)); }
void F_DrawGetCirclePrecision(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(Draw_GetCirclePrecision()); }

// ---- clears ------------------------------------------------------------------------

void F_DrawClear(RValue&, CInstance*, CInstance*, int, RValue* args) { Graphics_ClearColour(Col(args, 0)); }
void F_DrawClearAlpha(RValue&, CInstance*, CInstance*, int, RValue* args) { Graphics_ClearColourAlpha(Col(args, 0), F(args, 1)); }

void F_DrawClearDepth(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // A wrong count raises the script error and returns before args[0] is read, so nothing is
    // cleared.
    if (argc != 1) {
        Error_Raise("draw_clear_depth() - should be passed a single parameter");
        return;
    }
    // The last argument is a mask of what to clear: 1 for colour, 2 for depth, 4 for stencil, as
    // F_DrawClearExt builds it. With mask 2 the zero colour and stencil are only fillers.
    Graphics_Clear(0, F(args, 0), 0, 2);
}

void F_DrawClearStencil(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc != 1) {
        Error_Raise("draw_clear_stencil() - should be passed a single parameter");
        return;
    }
    // Mask 4 selects the stencil alone, so the zero colour and depth are fillers here.
    Graphics_Clear(0, 0.0f, Arg_GetInt32(args, 0), 4);
}

// draw_clear_ext([col, alpha, depth, stencil]): what is given (and not
// undefined) is cleared; col and alpha go together.
void F_DrawClearExt(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // The index is compared with argc first, so an argument left off the end is never read.
    // Omitting an argument and passing undefined therefore mean the same.
    auto given = [&](int i) { return i < argc && args[i].kind != VALUE_UNDEFINED; };
    const bool col = given(0), alpha = given(1), depth = given(2), stencil = given(3);
    // Colour and alpha share one packed value and one mask bit, so neither can be cleared without
    // the other. Both checks come before any clear, and a refused call leaves the targets as they
    // were.
    if (col && !alpha) {
        Error_Raise("draw_clear_ext() - argument alpha must be specified if argument col is not undefined");
        return;
    }
    if (alpha && !col) {
        Error_Raise("draw_clear_ext() - argument col must be specified if argument alpha is not undefined");
        return;
    }
    // The shift binds tighter than the bitwise or, so the alpha byte is moved to the top before it
    // joins the colour. Without a colour the value is 0 and its mask bit stays off.
    const uint32_t colour = col ? Col(args, 0) | uint32_t(Draw_AlphaByte(F(args, 1))) << 24 : 0;
    const float z = depth ? F(args, 2) : 0.0f;
    const int32_t s = stencil ? Arg_GetInt32(args, 3) : 0;
    // Each given part adds its own bit: colour with stencil makes 1 | 4 = 5, and (undefined,
    // undefined, 1) makes 2, a depth clear only. With nothing given the call is still made, with
    // mask 0.
    Graphics_Clear(colour, z, s, (col ? 1u : 0u) | (depth ? 2u : 0u) | (stencil ? 4u : 0u));
}

// ---- shapes ------------------------------------------------------------------------

void F_DrawPoint(RValue&, CInstance*, CInstance*, int, RValue* args) { Draw_Point(F(args, 0), F(args, 1), DrawColour()); }
void F_DrawPointColour(RValue&, CInstance*, CInstance*, int, RValue* args) { Draw_Point(F(args, 0), F(args, 1), Col(args, 2)); }
void F_DrawLine(RValue&, CInstance*, CInstance*, int, RValue* args) { Draw_Line(F(args, 0), F(args, 1), F(args, 2), F(args, 3)); }

void F_DrawLineColour(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    Draw_LineColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), Col(args, 4), Col(args, 5));
}

void F_DrawLineWidth(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    // The draw colour goes in for both ends, which makes the line one flat colour. The colour
    // variant shares this call with two separate colours.
    Draw_LineWidth(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), DrawColour(), DrawColour());
}

void F_DrawLineWidthColour(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    Draw_LineWidth(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), Col(args, 5), Col(args, 6));
}

void F_DrawRectangle(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    // Read once and used for all four corners, so the rectangle is flat; F_DrawRectangleColour
    // gives each corner its own colour.
    const uint32_t c = DrawColour();
    Draw_Rectangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), c, c, c, c, B(args, 4));
}

void F_DrawRectangleColour(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    Draw_Rectangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), Col(args, 4), Col(args, 5), Col(args, 6), Col(args, 7), B(args, 8));
}

void F_DrawRoundrect(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    // The plain forms fix both corner sizes at 10; the ext forms take them from the script as
    // arguments 4 and 5.
    Draw_RoundRect(F(args, 0), F(args, 1), F(args, 2), F(args, 3), 10, 10, B(args, 4));
}

void F_DrawRoundrectExt(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    // This flag is tested as a float above zero instead of through B, so 0.25 counts as true and
    // -1 as false. F_DrawTriangle does the same, while the colour variants of both use B.
    Draw_RoundRect(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6) > 0.0f);
}

void F_DrawRoundrectColour(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    Draw_RoundRectColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), 10, 10, Col(args, 4), Col(args, 5), B(args, 6));
}

void F_DrawRoundrectColourExt(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    Draw_RoundRectColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), Col(args, 6), Col(args, 7), B(args, 8));
}

void F_DrawTriangle(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    Draw_Triangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6) > 0.0f);
}

void F_DrawTriangleColour(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    Draw_TriangleColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), Col(args, 6), Col(args, 7), Col(args, 8),
                        B(args, 9));
}

void F_DrawCircle(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    // A circle is drawn as the ellipse filling its bounding box. Centre (100, 50) with radius 20
    // becomes the box from (80, 30) to (120, 70).
    const float x = F(args, 0), y = F(args, 1), r = F(args, 2);
    Draw_Ellipse(x - r, y - r, x + r, y + r, DrawColour(), DrawColour(), B(args, 3));
}

void F_DrawCircleColour(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const float x = F(args, 0), y = F(args, 1), r = F(args, 2);
    Draw_Ellipse(x - r, y - r, x + r, y + r, Col(args, 3), Col(args, 4), B(args, 5));
}

void F_DrawEllipse(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    Draw_Ellipse(F(args, 0), F(args, 1), F(args, 2), F(args, 3), DrawColour(), DrawColour(), B(args, 4));
}

void F_DrawEllipseColour(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    Draw_Ellipse(F(args, 0), F(args, 1), F(args, 2), F(args, 3), Col(args, 4), Col(args, 5), B(args, 6));
}

// A line with a filled head at (x2, y2), min(length, size) long and two
// thirds of that wide.
void F_DrawArrow(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const float x1 = F(args, 0), y1 = F(args, 1), x2 = F(args, 2), y2 = F(args, 3), size = F(args, 4);
    const float dx = x2 - x1, dy = y2 - y1, d = std::sqrt(dx * dx + dy * dy);
    // Start and end coincide, so there is no direction to point the head in and the divisions by d
    // below would be by zero. Nothing is drawn, not even the line.
    if (d == 0.0f) return;
    // (a, b) is the line's direction scaled to the head's length. From (0, 0) to (30, 0) with size
    // 12, d is 30, m is 12 and (a, b) is (12, 0), so the base corners fall at (18, 4) and (18,
    // -4), 8 apart. A size of 50 is cut to 30, and the head then spans the whole line.
    const float m = std::fmin(d, size), a = dx * m / d, b = dy * m / d;
    Draw_Line(x1, y1, x2, y2);
    Draw_Triangle(x2 - a - b / 3, y2 - b + a / 3, x2, y2, x2 - a + b / 3, y2 - b - a / 3, false);
}

// A bevel of two triangles, light over dark when up, and the face inside it.
void F_DrawButton(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const float x1 = F(args, 0), y1 = F(args, 1), x2 = F(args, 2), y2 = F(args, 3);
    const bool up = B(args, 4);
    // The first colour goes to the top-left triangle and the second to the bottom-right one, so
    // swapping them makes the button look pressed. Both have three equal channels, so byte order
    // does not affect them.
    const uint32_t first = up ? 0xFFFFFF : 0x808080, second = up ? 0x808080 : 0xFFFFFF;
    Draw_TriangleColour(x1, y1, x2, y1, x1, y2, first, first, first, false);
    Draw_TriangleColour(x1, y2, x2, y1, x2, y2, second, second, second, false);
    const uint32_t c = DrawColour();
    // The face must come after the triangles, since it covers all but their outer 2 units. A
    // button from (0, 0) to (100, 40) gets a face from (2, 2) to (98, 38).
    Draw_Rectangle(x1 + 2, y1 + 2, x2 - 2, y2 - 2, c, c, c, c, false);
}

void F_DrawHealthbar(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    Draw_HealthBar(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), Col(args, 5), Col(args, 6), Col(args, 7), Arg_GetInt32(args, 8),
                   B(args, 9), B(args, 10));
}

// A path of the table; absolute draws it where it lies, otherwise its start
// lands on (x, y).
void F_DrawPath(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    // The index is looked up on each call, and one that names no path raises a script error
    // instead of drawing.
    const CPath* path = Path_Get(Arg_GetRefIndex(args, 0, REFTAG_PATH));
    if (!path) {
        Error_Raise("Trying to drawn non-existing path.");
        return;
    }
    // With the absolute flag set, arguments 1 and 2 are not read at all.
    if (B(args, 3)) path->Draw(0, 0, true);
    else path->Draw(F(args, 1), F(args, 2), false);
}

// ---- user primitives ------------------------------------------------------------------

void F_DrawPrimitiveBegin(RValue&, CInstance*, CInstance*, int, RValue* args) { Draw_PrimitiveBegin(Arg_GetInt32(args, 0), -1, nullptr); }

// The texture is a texture index, -1 for none, or a texture-page entry
// handed out earlier, whose rectangle the coordinates 0..1 then cover.
void F_DrawPrimitiveBeginTexture(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t kind = Arg_GetInt32(args, 0);
    // Read as 64 bits because the argument may be an entry handle and not a small index; narrowing
    // it before the tests below could make a handle look like an index.
    const int64_t value = Arg_GetPtrOrInt(args, 1);
    // Plain indices are tried first: -1, or an index in range whose slot holds a texture. The
    // range test comes before Texture_Get, so the cast to int cannot lose bits. Anything else, an
    // empty slot's index included, is tried as a handle.
    if (value == -1 || (value >= 0 && value < Texture_Count() && Texture_Get(int(value)))) {
        Draw_PrimitiveBegin(kind, int(value), nullptr);
        return;
    }
    const TexturePageEntry* e = TextureHandle_Entry(value);
    // A value that is no entry becomes index -1. Texture_Get has to return null for that, because
    // the map below reads e without testing it again.
    const int index = e ? e->Get(TexturePageEntry::TEXTURE) : -1;
    const GPUTexture* t = Texture_Get(index);
    if (!t || t->width <= 0 || t->height <= 0) {
        Error_Raise("Illegal texture supplied.");
        return;
    }
    // All six values are in pixels: the entry's position and crop size on its page, then the
    // page's size. A 100 x 50 image at (64, 32) on a 512 x 256 page gives {64, 32, 100, 50, 512,
    // 256}.
    const PrimitiveTextureMap map = {float(e->Get(TexturePageEntry::X)),          float(e->Get(TexturePageEntry::Y)),
                                     float(e->Get(TexturePageEntry::CROP_WIDTH)), float(e->Get(TexturePageEntry::CROP_HEIGHT)),
                                     float(t->width),                              float(t->height)};
    Draw_PrimitiveBegin(kind, index, &map);
}

// The vertex built-ins keep nothing here. They feed the primitive that one of the begin calls
// opened, so a script has to call begin, then the vertices, then end. The untextured forms pass 0,
// 0 as texture coordinates.
void F_DrawVertex(RValue&, CInstance*, CInstance*, int, RValue* args) { Draw_PrimitiveVertex(F(args, 0), F(args, 1), 0, 0, DrawColour()); }

void F_DrawVertexColour(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    // Here the script gives the alpha for each vertex, and it is packed together with the colour;
    // the forms without a colour argument pass the draw colour instead.
    Draw_PrimitiveVertex(F(args, 0), F(args, 1), 0, 0, Draw_ColourWithAlpha(Col(args, 2), F(args, 3)));
}

void F_DrawVertexTexture(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    Draw_PrimitiveVertex(F(args, 0), F(args, 1), F(args, 2), F(args, 3), DrawColour());
}

void F_DrawVertexTextureColour(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    Draw_PrimitiveVertex(F(args, 0), F(args, 1), F(args, 2), F(args, 3), Draw_ColourWithAlpha(Col(args, 4), F(args, 5)));
}

void F_DrawPrimitiveEnd(RValue&, CInstance*, CInstance*, int, RValue*) { Draw_PrimitiveEnd(); }

// ---- pixel reads and the GPU state stack -------------------------------------------

PixelResult PixelAt(RValue* args)
{
    // The rounded position is the fallback when no hook is set. A hook gets the unrounded
    // coordinates and may replace both pixel values. In the default rounding mode nearbyint sends
    // ties to the even number, so 2.5 gives 2 and 3.5 gives 4.
    const float x = F(args, 0), y = F(args, 1);
    int px = int(std::nearbyint(x)), py = int(std::nearbyint(y));
    if (s_g.hooks.pointToView) s_g.hooks.pointToView(x, y, &px, &py);
    return Graphics_GetPixelExt(px, py);
}

// draw_getpixel drops alpha: the colour's top byte, an array's last element.
void F_DrawGetpixel(RValue& result, CInstance*, CInstance*, int, RValue* args) { PixelResult_ToValue(result, PixelAt(args), false); }
void F_DrawGetpixelExt(RValue& result, CInstance*, CInstance*, int, RValue* args) { PixelResult_ToValue(result, PixelAt(args), true); }

void ResetDrawColour()
{
    // Alpha is stored as a byte, so 255 is what F_DrawGetAlpha reports as 1. StartGame and GameEnd
    // both come through here, which keeps a game's first state and the state it leaves behind the
    // same.
    Draw_State().alpha = 255;
    Draw_State().colour = g_GameOptions.defaultDrawColour;
}

// A game's end (and game_restart) puts the draw colour and the script
// lights back to their start.
void GameEnd()
{
    ResetDrawColour();
    Light_Reset();
}

// The render state preparation pushed becomes the stack's bottom again;
// the game's options set the primitive offset and the draw colour.
void StartGame()
{
    // The pop has to come before the push. In the reverse order the pop would only remove the
    // level just pushed, and the old bottom entry would stay.
    GpuState_Pop(false);
    GpuState_Push();
    // One option value serves both arguments.
    Draw_SetPrimitiveOffset(g_GameOptions.primitiveOffset, g_GameOptions.primitiveOffset);
    ResetDrawColour();
}

// Texture-page entry handles that scripts pass to the device's built-ins
// (texture_set_stage, vertex_submit) name their page's texture.
int32_t EntryTexture(int64_t handle)
{
    // An unknown handle gives -1, the same value that stands for no texture in
    // draw_primitive_begin_texture.
    const TexturePageEntry* e = TextureHandle_Entry(handle);
    return e ? e->Get(TexturePageEntry::TEXTURE) : -1;
}

// The SPRT chunk fills the sprite table, which publishes its masks; TXTR
// makes the texture pages sprite frames are drawn from, TGIN their groups;
// drawing a page that is not loaded starts its load and borrows a
// placeholder.
void Init(const RuntimeSettings&)
{
    // The hooks are handed over by address, so they need static storage to outlive this call. They
    // are built on the first call, and a later Init passes the same record again.
    static const TextureHooks textureHooks{
        .residency = TextureLoadManager_DrawResidency, .entryIndex = EntryTexture, .groups = &TextureLoadManager_Ops()};
    Texture_SetHooks(&textureHooks);
    Sprite_RegisterChunkReader();
    TexturePages_RegisterChunkReader();
    TextureGroups_RegisterChunkReader();
}

} // namespace

// Replaces the whole record, so a pointer left unset in the new one becomes null even if it was
// set before.
void GraphicsBuiltins_SetHooks(const GraphicsBuiltinHooks& hooks) { s_g.hooks = hooks; }
// Returns the live record, not a copy, so a caller holding the reference sees a later
// GraphicsBuiltins_SetHooks.
const GraphicsBuiltinHooks& GraphicsBuiltins_Hooks() { return s_g.hooks; }

// The record is filled by position and built once; each call returns the same object. StartGame
// and GameEnd have the same signature, so swapping them would still compile and would run each at
// the wrong time.
const ModuleRecord& GraphicsBuiltins_Module()
{
    // Start-up registers the entry resolver and the chunk readers. Each frame prunes the vector
    // render cache and counts the frame on its clock; the cache's buffers go
    // before the device does.
    static const ModuleRecord record = {"Graphics", kRungFrame, Init, StartGame, VectorSpriteCache_FrameTick, GameEnd, VectorSpriteCache_ReleaseAll};
    return record;
}

// Each row gives the script name, the function and its argument count, with -1 for a count that
// varies. The count must cover the highest index the function reads: F_DrawHealthbar reads up to
// args[10], so its row says 11. When a function gains an argument, change the row in both
// spellings.
void GraphicsBuiltins_InitFunctions()
{
    // Colour built-ins register under both spellings, one row each.
    static const BuiltinFunction kBuiltins[] = {
        {"draw_set_colour", F_DrawSetColour, 1},
        {"draw_set_color", F_DrawSetColour, 1},
        {"draw_set_alpha", F_DrawSetAlpha, 1},
        {"draw_get_colour", F_DrawGetColour, 0},
        {"draw_get_color", F_DrawGetColour, 0},
        {"draw_get_alpha", F_DrawGetAlpha, 0},
        {"make_colour_rgb", F_MakeColourRgb, 3},
        {"make_color_rgb", F_MakeColourRgb, 3},
        {"make_colour_hsv", F_MakeColourHsv, 3},
        {"make_color_hsv", F_MakeColourHsv, 3},
        {"colour_get_red", F_ColourGetChannel<0>, 1},
        {"color_get_red", F_ColourGetChannel<0>, 1},
        {"colour_get_green", F_ColourGetChannel<8>, 1},
        {"color_get_green", F_ColourGetChannel<8>, 1},
        {"colour_get_blue", F_ColourGetChannel<16>, 1},
        {"color_get_blue", F_ColourGetChannel<16>, 1},
        {"colour_get_hue", F_ColourGetHsv<&HSVColour::hue>, 1},
        {"color_get_hue", F_ColourGetHsv<&HSVColour::hue>, 1},
        {"colour_get_saturation", F_ColourGetHsv<&HSVColour::saturation>, 1},
        {"color_get_saturation", F_ColourGetHsv<&HSVColour::saturation>, 1},
        {"colour_get_value", F_ColourGetHsv<&HSVColour::value>, 1},
        {"color_get_value", F_ColourGetHsv<&HSVColour::value>, 1},
        {"merge_colour", F_MergeColour, 3},
        {"merge_color", F_MergeColour, 3},
        {"draw_set_circle_precision", F_DrawSetCirclePrecision, 1},
        {"draw_get_circle_precision", F_DrawGetCirclePrecision, 0},

        {"draw_clear", F_DrawClear, 1},
        {"draw_clear_alpha", F_DrawClearAlpha, 2},
        {"draw_clear_depth", F_DrawClearDepth, 1},
        {"draw_clear_stencil", F_DrawClearStencil, 1},
        {"draw_clear_ext", F_DrawClearExt, -1},

        {"draw_point", F_DrawPoint, 2},
        {"draw_point_colour", F_DrawPointColour, 3},
        {"draw_point_color", F_DrawPointColour, 3},
        {"draw_line", F_DrawLine, 4},
        {"draw_line_colour", F_DrawLineColour, 6},
        {"draw_line_color", F_DrawLineColour, 6},
        {"draw_line_width", F_DrawLineWidth, 5},
        {"draw_line_width_colour", F_DrawLineWidthColour, 7},
        {"draw_line_width_color", F_DrawLineWidthColour, 7},
        {"draw_rectangle", F_DrawRectangle, 5},
        {"draw_rectangle_colour", F_DrawRectangleColour, 9},
        {"draw_rectangle_color", F_DrawRectangleColour, 9},
        {"draw_roundrect", F_DrawRoundrect, 5},
        {"draw_roundrect_ext", F_DrawRoundrectExt, 7},
        {"draw_roundrect_colour", F_DrawRoundrectColour, 7},
        {"draw_roundrect_color", F_DrawRoundrectColour, 7},
        {"draw_roundrect_colour_ext", F_DrawRoundrectColourExt, 9},
        {"draw_roundrect_color_ext", F_DrawRoundrectColourExt, 9},
        {"draw_triangle", F_DrawTriangle, 7},
        {"draw_triangle_colour", F_DrawTriangleColour, 10},
        {"draw_triangle_color", F_DrawTriangleColour, 10},
        {"draw_circle", F_DrawCircle, 4},
        {"draw_circle_colour", F_DrawCircleColour, 6},
        {"draw_circle_color", F_DrawCircleColour, 6},
        {"draw_ellipse", F_DrawEllipse, 5},
        {"draw_ellipse_colour", F_DrawEllipseColour, 7},
        {"draw_ellipse_color", F_DrawEllipseColour, 7},
        {"draw_arrow", F_DrawArrow, 5},
        {"draw_button", F_DrawButton, 5},
        {"draw_healthbar", F_DrawHealthbar, 11},
        {"draw_path", F_DrawPath, 4},

        {"draw_primitive_begin", F_DrawPrimitiveBegin, 1},
        {"draw_primitive_begin_texture", F_DrawPrimitiveBeginTexture, 2},
        {"draw_vertex", F_DrawVertex, 2},
        {"draw_vertex_colour", F_DrawVertexColour, 4},
        {"draw_vertex_color", F_DrawVertexColour, 4},
        {"draw_vertex_texture", F_DrawVertexTexture, 4},
        {"draw_vertex_texture_colour", F_DrawVertexTextureColour, 6},
        {"draw_vertex_texture_color", F_DrawVertexTextureColour, 6},
        {"draw_primitive_end", F_DrawPrimitiveEnd, 0},

        {"draw_getpixel", F_DrawGetpixel, 2},
        {"draw_getpixel_ext", F_DrawGetpixelExt, 2},
    };
    Function_AddTable(kBuiltins);
    // The screen capture and vector built-ins have tables of their own and are registered from
    // here, so a caller needs only this one function for all three sets.
    ScreenCapture_InitFunctions();
    Vector_InitFunctions();
}
