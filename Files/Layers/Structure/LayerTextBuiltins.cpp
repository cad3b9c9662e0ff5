// The text element built-ins: creating, destroying and finding the text
// elements of the target room, and reading and changing their fields.
#include "Files/Layers/Structure/LayerBuiltinsCommon.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"

namespace {

// The shared helper does the lookup. This wrapper only fixes the element kind and the name used in
// messages, so a name that belongs to an element of another kind is not what is asked for here.
LAYER_BUILTIN(F_LayerTextGetId) { LayerBuiltin_GetId(result, argc, args, LAYER_ELEMENT_TEXT, "layer_text_get_id"); }

// Unlike the tilemap version of this built-in, no not-found message of its own is passed to the
// helper.
LAYER_BUILTIN(F_LayerTextExists) { LayerBuiltin_Exists(result, argc, args, LAYER_ELEMENT_TEXT, "layer_text_exists"); }

// No element kind goes to the helper here, in contrast to the two wrappers above. The tilemap and
// tile destroyers call it in the same way.
LAYER_BUILTIN(F_LayerTextDestroy) { LayerBuiltin_Destroy(result, argc, args, "layer_text_destroy"); }

// The statement sees the element as e and the call's arguments as args, with the new value at
// index 1. It may hold commas only inside parentheses, because the preprocessor splits macro
// arguments at other commas and braces do not protect them.
#define TEXT_SET(handler, name, fallback, statement) \
    LAYER_ELEMENT_SET(handler, CLayerTextElement, LAYER_ELEMENT_TEXT, LayerArgs_Count, name, fallback, statement)
// Read without a count check as registered: fewer arguments than read are
// refused, more are ignored. The position and scale of an element a UI
// layer placed go through its layout (Layers_MoveElement,
// Layers_ScaleElement).
#define TEXT_SET_LOOSE(handler, name, statement) \
    LAYER_ELEMENT_SET(handler, CLayerTextElement, LAYER_ELEMENT_TEXT, LayerArgs_AtLeast, name, 0, statement)
// The value is wrapped by RValue_Number, so getters that return a reference or an int32 use
// LAYER_ELEMENT_GET directly, as do x and y, which take the looser count check. The then number
// differs by field: 1 for the scales, -1 for the frame size, 16777215 (0xFFFFFF) for the blend.
// The two alignment getters unpack one field: an alignment of 0x0201 reads as horizontal 1 and
// vertical 2.
#define TEXT_GET(handler, name, then, value) \
    LAYER_ELEMENT_GET(handler, CLayerTextElement, LAYER_ELEMENT_TEXT, LayerArgs_Count, name, then, RValue_Number(value))

// The second argument of the layout calls is the axis, 0 for x and 1 for y. The field is written
// here only when the call returns false; a true return means the change was taken over there, and
// writing as well would bypass the layout.
TEXT_SET_LOOSE(F_LayerTextX, "layer_text_x", if (!Layers_MoveElement(e, 0, args)) e->x = Arg_GetFloat(args, 1))
TEXT_SET_LOOSE(F_LayerTextY, "layer_text_y", if (!Layers_MoveElement(e, 1, args)) e->y = Arg_GetFloat(args, 1))
TEXT_SET_LOOSE(F_LayerTextXScale, "layer_text_xscale", if (!Layers_ScaleElement(e, 0, args)) e->xScale = Arg_GetFloat(args, 1))
TEXT_SET_LOOSE(F_LayerTextYScale, "layer_text_yscale", if (!Layers_ScaleElement(e, 1, args)) e->yScale = Arg_GetFloat(args, 1))
TEXT_SET(F_LayerTextAngle, "layer_text_angle", -1, e->angle = Arg_GetFloat(args, 1))
TEXT_SET(F_LayerTextBlend, "layer_text_blend", -1, e->colour = uint32_t(Arg_GetInt32(args, 1)))
TEXT_SET(F_LayerTextAlpha, "layer_text_alpha", -1, e->alpha = Arg_GetFloat(args, 1))
TEXT_SET(F_LayerTextXOrigin, "layer_text_xorigin", -1, e->xOrigin = Arg_GetFloat(args, 1))
TEXT_SET(F_LayerTextYOrigin, "layer_text_yorigin", -1, e->yOrigin = Arg_GetFloat(args, 1))
TEXT_SET(F_LayerTextOrigin, "layer_text_origin", -1, e->origin = Arg_GetInt32(args, 1))
// A copy replaces the text; the old one is freed unless it lies in the game
// file.
TEXT_SET(F_LayerTextText, "layer_text_text", 0, {
    // The copy is made before the old text is freed, so an argument that shared memory with the
    // old text would still be read whole.
    char* copy = String_Duplicate(Arg_GetString(args, 1));
    // Text inside the game file is part of a larger block, not an allocation of its own, so it
    // must not be handed to the memory manager. The cast is needed because the field points to
    // const characters.
    if (!Layers_InGameFile(e->text)) MemMgr_Free(const_cast<char*>(e->text));
    // The element now holds an allocation of its own, which the next change of text frees through
    // the test above.
    e->text = copy;
})
// Alignment: bits 0-7 horizontal, 8-15 vertical; setting the vertical one
// clears the bits above it.
TEXT_SET(F_LayerTextHAlign, "layer_text_halign", 0,
         e->alignment = int32_t((uint32_t(e->alignment) & ~0xFFu) | (uint32_t(Arg_GetInt32(args, 1)) & 0xFF)))
TEXT_SET(F_LayerTextVAlign, "layer_text_valign", 0,
         e->alignment = int32_t((uint32_t(e->alignment) & 0xFFu) | ((uint32_t(Arg_GetInt32(args, 1)) & 0xFF) << 8)))
TEXT_SET(F_LayerTextCharSpacing, "layer_text_charspacing", -1, e->charSpacing = Arg_GetFloat(args, 1))
TEXT_SET(F_LayerTextLineSpacing, "layer_text_linespacing", -1, e->lineSpacing = Arg_GetFloat(args, 1))
TEXT_SET(F_LayerTextParagraphSpacing, "layer_text_paragraphspacing", -1, e->paragraphSpacing = Arg_GetFloat(args, 1))
TEXT_SET(F_LayerTextFrameW, "layer_text_framew", -1, e->frameWidth = Arg_GetFloat(args, 1))
TEXT_SET(F_LayerTextFrameH, "layer_text_frameh", -1, e->frameHeight = Arg_GetFloat(args, 1))
TEXT_SET(F_LayerTextWrap, "layer_text_wrap", -1, e->wrap = Arg_GetBool(args, 1))
TEXT_SET(F_LayerTextWrapMode, "layer_text_wrapmode", -1, e->wrapMode = Arg_GetInt32(args, 1))

LAYER_ELEMENT_GET(F_LayerTextGetX, CLayerTextElement, LAYER_ELEMENT_TEXT, LayerArgs_AtLeast, "layer_text_get_x", 0, RValue_Number(e->x))
LAYER_ELEMENT_GET(F_LayerTextGetY, CLayerTextElement, LAYER_ELEMENT_TEXT, LayerArgs_AtLeast, "layer_text_get_y", 0, RValue_Number(e->y))
TEXT_GET(F_LayerTextGetXScale, "layer_text_get_xscale", 1, e->xScale)
TEXT_GET(F_LayerTextGetYScale, "layer_text_get_yscale", 1, e->yScale)
TEXT_GET(F_LayerTextGetAngle, "layer_text_get_angle", 0, e->angle)
TEXT_GET(F_LayerTextGetBlend, "layer_text_get_blend", 16777215, e->colour)
TEXT_GET(F_LayerTextGetAlpha, "layer_text_get_alpha", 1, e->alpha)
TEXT_GET(F_LayerTextGetXOrigin, "layer_text_get_xorigin", 0, e->xOrigin)
TEXT_GET(F_LayerTextGetYOrigin, "layer_text_get_yorigin", 0, e->yOrigin)
TEXT_GET(F_LayerTextGetOrigin, "layer_text_get_origin", 0, e->origin)
TEXT_GET(F_LayerTextGetCharSpacing, "layer_text_get_charspacing", 0, e->charSpacing)
TEXT_GET(F_LayerTextGetLineSpacing, "layer_text_get_linespacing", 0, e->lineSpacing)
TEXT_GET(F_LayerTextGetParagraphSpacing, "layer_text_get_paragraphspacing", 0, e->paragraphSpacing)
TEXT_GET(F_LayerTextGetFrameW, "layer_text_get_framew", -1, e->frameWidth)
TEXT_GET(F_LayerTextGetFrameH, "layer_text_get_frameh", -1, e->frameHeight)
TEXT_GET(F_LayerTextGetWrap, "layer_text_get_wrap", 0, e->wrap ? 1 : 0)
TEXT_GET(F_LayerTextGetWrapMode, "layer_text_get_wrapmode", 0, e->wrapMode)
// The font as a reference whose index is the font read as unsigned.
LAYER_ELEMENT_GET(F_LayerTextGetFont, CLayerTextElement, LAYER_ELEMENT_TEXT, LayerArgs_Count, "layer_text_get_font", 0,
                  RValue_Ref(REFTAG_FONT, e->fontIndex))
LAYER_ELEMENT_GET(F_LayerTextGetHAlign, CLayerTextElement, LAYER_ELEMENT_TEXT, LayerArgs_Count, "layer_text_get_halign", 0,
                  RValue_Int32(int32_t(uint32_t(e->alignment) & 0xFF)))
LAYER_ELEMENT_GET(F_LayerTextGetVAlign, CLayerTextElement, LAYER_ELEMENT_TEXT, LayerArgs_Count, "layer_text_get_valign", 0,
                  RValue_Int32(int32_t((uint32_t(e->alignment) >> 8) & 0xFF)))

LAYER_BUILTIN(F_LayerTextGetText)
{
    // This 0 stays the result when the argument count is wrong or no text element is found, so a
    // script can tell a failed lookup from an empty text.
    result = RValue_Number(0);
    if (!LayerArgs_Count(argc, 1, "layer_text_get_text")) return;
    // The helper is asked for the text kind, which is what makes reading the record as a
    // CLayerTextElement valid.
    if (const CLayerTextElement* e = LayerElementArg<CLayerTextElement>(args, LAYER_ELEMENT_TEXT)) {
        // The number is replaced by undefined first, so that the string is set on a value that
        // holds nothing.
        result = RValue_Undefined();
        // An element whose text pointer is null reads as an empty string, still a string and not
        // the 0 of a failed lookup.
        RValue_SetString(&result, e->text ? e->text : "");
    }
}

} // namespace

// The handlers above have internal linkage, so this function is the way by which scripts reach
// them.
void LayerText_InitFunctions()
{
    // Each row gives the script name, the handler and the registered argument count. That count
    // stands apart from the check inside the handler: the position and scale setters are
    // registered with 2 but accept more. Creating a text and changing its font go to
    // LayerBuiltin_DrawingMissing. A new handler needs both its definition above and a row here.
    static const BuiltinFunction rows[] = {
        {"layer_text_get_id", F_LayerTextGetId, 2},
        {"layer_text_exists", F_LayerTextExists, 2},
        {"layer_text_create", LayerBuiltin_DrawingMissing, 5},
        {"layer_text_destroy", F_LayerTextDestroy, 1},
        {"layer_text_x", F_LayerTextX, 2},
        {"layer_text_y", F_LayerTextY, 2},
        {"layer_text_angle", F_LayerTextAngle, 2},
        {"layer_text_xscale", F_LayerTextXScale, 2},
        {"layer_text_yscale", F_LayerTextYScale, 2},
        {"layer_text_blend", F_LayerTextBlend, 2},
        {"layer_text_alpha", F_LayerTextAlpha, 2},
        {"layer_text_font", LayerBuiltin_DrawingMissing, 2},
        {"layer_text_xorigin", F_LayerTextXOrigin, 2},
        {"layer_text_yorigin", F_LayerTextYOrigin, 2},
        {"layer_text_origin", F_LayerTextOrigin, 2},
        {"layer_text_text", F_LayerTextText, 2},
        {"layer_text_halign", F_LayerTextHAlign, 2},
        {"layer_text_valign", F_LayerTextVAlign, 2},
        {"layer_text_charspacing", F_LayerTextCharSpacing, 2},
        {"layer_text_linespacing", F_LayerTextLineSpacing, 2},
        {"layer_text_paragraphspacing", F_LayerTextParagraphSpacing, 2},
        {"layer_text_framew", F_LayerTextFrameW, 2},
        {"layer_text_frameh", F_LayerTextFrameH, 2},
        {"layer_text_wrap", F_LayerTextWrap, 2},
        {"layer_text_wrapmode", F_LayerTextWrapMode, 2},
        {"layer_text_get_x", F_LayerTextGetX, 1},
        {"layer_text_get_y", F_LayerTextGetY, 1},
        {"layer_text_get_xscale", F_LayerTextGetXScale, 1},
        {"layer_text_get_yscale", F_LayerTextGetYScale, 1},
        {"layer_text_get_angle", F_LayerTextGetAngle, 1},
        {"layer_text_get_blend", F_LayerTextGetBlend, 1},
        {"layer_text_get_alpha", F_LayerTextGetAlpha, 1},
        {"layer_text_get_font", F_LayerTextGetFont, 1},
        {"layer_text_get_xorigin", F_LayerTextGetXOrigin, 1},
        {"layer_text_get_yorigin", F_LayerTextGetYOrigin, 1},
        {"layer_text_get_origin", F_LayerTextGetOrigin, 1},
        {"layer_text_get_text", F_LayerTextGetText, 1},
        {"layer_text_get_halign", F_LayerTextGetHAlign, 1},
        {"layer_text_get_valign", F_LayerTextGetVAlign, 1},
        {"layer_text_get_charspacing", F_LayerTextGetCharSpacing, 1},
        {"layer_text_get_linespacing", F_LayerTextGetLineSpacing, 1},
        {"layer_text_get_paragraphspacing", F_LayerTextGetParagraphSpacing, 1},
        {"layer_text_get_framew", F_LayerTextGetFrameW, 1},
        {"layer_text_get_frameh", F_LayerTextGetFrameH, 1},
        {"layer_text_get_wrap", F_LayerTextGetWrap, 1},
        {"layer_text_get_wrapmode", F_LayerTextGetWrapMode, 1},
    };
    // The array is passed without a count or an end row, so adding a row needs no other change
    // here.
    Function_AddTable(rows);
}
