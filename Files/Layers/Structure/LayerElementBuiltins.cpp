// The background and sprite element built-ins: finding, creating and
// destroying the elements of the target room, and reading and changing
// their fields.
#include "Files/Layers/Structure/LayerBuiltinsCommon.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"
#include <algorithm>
#include <cmath>
#include <strings.h>

namespace {

// ---- Backgrounds -------------------------------------------------------------------

LAYER_BUILTIN(F_LayerBackgroundGetId)
{
    // The result is set before the first check, so a wrong argument count, a layer that is not
    // found and a layer without a matching element all return -1.
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 1, "layer_background_get_id")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = LayerArg(room, args, 0);
    if (!l) return;
    // The kind restricts the search to background elements. A null answer leaves the -1 from above
    // in place, so a script can compare the id with -1 to see whether the layer has a background.
    if (const CLayerElement* e = LayerElement_NamedOrLast(l, LAYER_ELEMENT_BACKGROUND)) result = RValue_Number(e->id);
}

// Only the element kind and the name for messages differ from layer_sprite_exists; the shared
// helper does the rest.
LAYER_BUILTIN(F_LayerBackgroundExists) { LayerBuiltin_Exists(result, argc, args, LAYER_ELEMENT_BACKGROUND, "layer_background_exists"); }

// Works in a fixed order: check the count, find the layer, take an element from the pool, fill it
// in, then hand it to LayerElement_Create, whose return value becomes the script's result. Both
// early returns come before the pool is touched, so a failed call has no element to give back.
LAYER_BUILTIN(F_LayerBackgroundCreate)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 2, "layer_background_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = LayerArg_ForCreate(room, args, "layer_background_create() - could not find specified layer in current room");
    if (!l) return;
    auto* e = static_cast<CLayerBackgroundElement*>(ElementPool_Take(LAYER_ELEMENT_BACKGROUND));
    // A background keeps its fields in a separately allocated BackgroundSettings, unlike a sprite
    // element, which holds them itself. The setters and getters below work on this object, so each
    // new background needs one of its own before it is handed over.
    e->settings = new BackgroundSettings();
    e->settings->spriteIndex = Arg_GetInt32(args, 1);
    e->settings->colour = 0xFFFFFFFF;
    e->settings->imageSpeed = 1;
    // The settings are complete before this call, so whatever LayerElement_Create does with the
    // element already sees the sprite, colour and speed.
    result = RValue_Number(LayerElement_Create(room, l, e));
}

// No element kind is passed here, unlike in the exists built-in: the helper is given only the
// arguments and the name.
LAYER_BUILTIN(F_LayerBackgroundDestroy) { LayerBuiltin_Destroy(result, argc, args, "layer_background_destroy"); }

// Setters write their field once the element passed; the result stays -1.
#define BACKGROUND_SET(handler, name, statement)                                         \
    LAYER_BUILTIN(handler)                                                               \
    {                                                                                    \
        result = RValue_Number(-1);                                                      \
        if (BackgroundSettings* s = BackgroundArg(argc, args, 2, name)) statement;       \
    }
// The value is an expression pasted into the handler, so it can use the local s, and it is
// evaluated only when BackgroundArg returned settings. Otherwise the -1 stays. The expected count
// is 1 here and 2 in the setter macro, which also takes the new value.
#define BACKGROUND_GET(handler, name, value)                                             \
    LAYER_BUILTIN(handler)                                                               \
    {                                                                                    \
        result = RValue_Number(-1);                                                      \
        if (const BackgroundSettings* s = BackgroundArg(argc, args, 1, name)) result = value; \
    }

// The statement is pasted in after the null test, so argument 1 is converted only once the element
// has been accepted. For example, passing an element id and 0 stores false in s->visible and still
// returns -1; layer_background_get_visible then returns 0 for that element.
BACKGROUND_SET(F_LayerBackgroundVisible, "layer_background_visible", s->visible = Arg_GetBool(args, 1))
BACKGROUND_SET(F_LayerBackgroundHTiled, "layer_background_htiled", s->tileH = Arg_GetBool(args, 1))
BACKGROUND_SET(F_LayerBackgroundVTiled, "layer_background_vtiled", s->tileV = Arg_GetBool(args, 1))
BACKGROUND_SET(F_LayerBackgroundStretch, "layer_background_stretch", s->stretch = Arg_GetBool(args, 1))
BACKGROUND_SET(F_LayerBackgroundXScale, "layer_background_xscale", s->xScale = Arg_GetFloat(args, 1))
BACKGROUND_SET(F_LayerBackgroundYScale, "layer_background_yscale", s->yScale = Arg_GetFloat(args, 1))
BACKGROUND_SET(F_LayerBackgroundBlend, "layer_background_blend", s->colour = uint32_t(Arg_GetInt32(args, 1)))
BACKGROUND_SET(F_LayerBackgroundAlpha, "layer_background_alpha", s->alpha = Arg_GetFloat(args, 1))
BACKGROUND_SET(F_LayerBackgroundSpeed, "layer_background_speed", s->imageSpeed = Arg_GetFloat(args, 1))
// layer_background_change shares this handler (and so its name in the count message).
BACKGROUND_SET(F_LayerBackgroundSprite, "layer_background_sprite", s->spriteIndex = Arg_GetRefIndex(args, 1, REFTAG_SPRITE))

BACKGROUND_GET(F_LayerBackgroundGetVisible, "layer_background_get_visible", RValue_Number(s->visible ? 1 : 0))
BACKGROUND_GET(F_LayerBackgroundGetHTiled, "layer_background_get_htiled", RValue_Number(s->tileH ? 1 : 0))
BACKGROUND_GET(F_LayerBackgroundGetVTiled, "layer_background_get_vtiled", RValue_Number(s->tileV ? 1 : 0))
BACKGROUND_GET(F_LayerBackgroundGetStretch, "layer_background_get_stretch", RValue_Number(s->stretch ? 1 : 0))
BACKGROUND_GET(F_LayerBackgroundGetXScale, "layer_background_get_xscale", RValue_Number(s->xScale))
BACKGROUND_GET(F_LayerBackgroundGetYScale, "layer_background_get_yscale", RValue_Number(s->yScale))
BACKGROUND_GET(F_LayerBackgroundGetBlend, "layer_background_get_blend", RValue_Number(s->colour))
BACKGROUND_GET(F_LayerBackgroundGetAlpha, "layer_background_get_alpha", RValue_Number(s->alpha))
BACKGROUND_GET(F_LayerBackgroundGetIndex, "layer_background_get_index", RValue_Number(s->imageIndex))
BACKGROUND_GET(F_LayerBackgroundGetSpeed, "layer_background_get_speed", RValue_Number(s->imageSpeed))

LAYER_BUILTIN(F_LayerBackgroundGetSprite)
{
    // Failure here is a sprite reference with index -1, not the plain number -1 of the other
    // background getters, so the result has the same type whether or not the element is found.
    result = RValue_Ref(REFTAG_SPRITE, -1);
    if (const BackgroundSettings* s = BackgroundArg(argc, args, 1, "layer_background_get_sprite"))
        result = RValue_Ref(REFTAG_SPRITE, s->spriteIndex);
}

// ---- Sprites -----------------------------------------------------------------------

LAYER_BUILTIN(F_LayerSpriteGetId) { LayerBuiltin_GetId(result, argc, args, LAYER_ELEMENT_SPRITE, "layer_sprite_get_id"); }

LAYER_BUILTIN(F_LayerSpriteExists) { LayerBuiltin_Exists(result, argc, args, LAYER_ELEMENT_SPRITE, "layer_sprite_exists"); }

// Follows the same order as layer_background_create, with script arguments layer, x, y, sprite. A
// call with 64, 32 and sprite 7 after the layer gives an element at (64, 32) with spriteIndex 7.
LAYER_BUILTIN(F_LayerSpriteCreate)
{
    result = RValue_Number(-1);
    if (!LayerArgs_Count(argc, 4, "layer_sprite_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* l = LayerArg_ForCreate(room, args, "layer_sprite_create() - could not find specified layer in current room\n");
    if (!l) return;
    // Taken only after the count and the layer have passed, so no early return leaves a pooled
    // element behind. The cast relies on the pool returning a record of the kind asked for.
    auto* e = static_cast<CLayerSpriteElement*>(ElementPool_Take(LAYER_ELEMENT_SPRITE));
    // The sprite is the last script argument, hence index 3 ahead of the position at 1 and 2.
    e->spriteIndex = Arg_GetInt32(args, 3);
    e->x = Arg_GetFloat(args, 1);
    e->y = Arg_GetFloat(args, 2);
    result = RValue_Number(LayerElement_Create(room, l, e));
}

LAYER_BUILTIN(F_LayerSpriteDestroy) { LayerBuiltin_Destroy(result, argc, args, "layer_sprite_destroy"); }

// A sprite whose frames come from the sprite-frames track of its own
// sequence wraps the index over the track's keyframes and moves the
// element's head to that place in the keyframe; any other sprite keeps the
// index as given.
void SpriteElement_SetIndex(CLayerSpriteElement* e, float index)
{
    // Starts at zero so that the count is defined even when no lookup function is installed and
    // nothing writes to it.
    int32_t n = 0;
    const LayerSequenceOps& ops = Layers_SequenceOps();
    // The sequence operations are a table installed through Layers_SetSequenceOps, and this entry
    // may be empty. That case is treated like a sprite without a frames track.
    const SequenceKeyTime* keys = ops.spriteFrameKeys ? ops.spriteFrameKeys(e->spriteIndex, &n) : nullptr;
    // Zero keyframes must stop here: there would be nothing to wrap over, and the clamp below
    // would get an upper bound of -1 under a lower bound of 0, which std::clamp does not allow.
    if (!keys || n < 1) {
        e->imageIndex = index;
        return;
    }
    // With 4 keyframes, an index of 5.5 wraps to 1.5, and that wrapped value is what
    // layer_sprite_get_index reports afterwards.
    const float d = FloatWrap(index, float(n));
    e->imageIndex = d;
    // Converting a NaN or an infinity to an integer is undefined in C++, so such an index is
    // stored but the head stays where it was.
    if (!std::isfinite(d)) return;
    const float whole = std::floor(d);
    // Keeps the array access within 0 to n - 1 even if rounding in the wrap yields exactly n.
    const int32_t k = std::clamp(int32_t(whole), int32_t(0), n - 1);
    // The whole part picks the keyframe and the fraction moves through its length. For d = 1.5 and
    // a keyframe 1 at position 10 with length 4, the head goes to 10 + 0.5 * 4 = 12.
    e->headPosition = keys[k].position + (d - whole) * keys[k].length;
}

// Fixes the element type, the kind and the exact count check, leaving each setter its name,
// fallback and statement. The statement refers to the element as e. The x and y setters use
// LAYER_ELEMENT_SET directly because they need LayerArgs_AtLeast instead.
#define SPRITE_SET(handler, name, fallback, statement) \
    LAYER_ELEMENT_SET(handler, CLayerSpriteElement, LAYER_ELEMENT_SPRITE, LayerArgs_Count, name, fallback, statement)
// The value is wrapped in RValue_Number here, so getters pass a bare field. The number given as
// then varies: -1 for sprite and index, 1 for the two scales and 0 for the others.
#define SPRITE_GET(handler, name, then, value) \
    LAYER_ELEMENT_GET(handler, CLayerSpriteElement, LAYER_ELEMENT_SPRITE, LayerArgs_Count, name, then, RValue_Number(value))

// This statement writes only the sprite index; it does not touch imageIndex or headPosition.
// Setting the frame goes through SpriteElement_SetIndex instead, because the index and the head
// have to move together.
SPRITE_SET(F_LayerSpriteChange, "layer_sprite_change", -1, e->spriteIndex = Arg_GetInt32(args, 1))
SPRITE_SET(F_LayerSpriteIndex, "layer_sprite_index", 0, SpriteElement_SetIndex(e, Arg_GetFloat(args, 1)))
SPRITE_SET(F_LayerSpriteSpeed, "layer_sprite_speed", -1, e->imageSpeed = Arg_GetFloat(args, 1))
SPRITE_SET(F_LayerSpriteXScale, "layer_sprite_xscale", -1, e->xScale = Arg_GetFloat(args, 1))
SPRITE_SET(F_LayerSpriteYScale, "layer_sprite_yscale", -1, e->yScale = Arg_GetFloat(args, 1))
SPRITE_SET(F_LayerSpriteAngle, "layer_sprite_angle", -1, e->angle = Arg_GetFloat(args, 1))
SPRITE_SET(F_LayerSpriteBlend, "layer_sprite_blend", -1, e->colour = uint32_t(Arg_GetInt32(args, 1)))
SPRITE_SET(F_LayerSpriteAlpha, "layer_sprite_alpha", -1, e->alpha = Arg_GetFloat(args, 1))
// Without a count check as registered, but fewer arguments than read are
// refused; more are ignored. An element a UI layer placed moves through its
// layout (Layers_MoveElement); any other is moved itself.
LAYER_ELEMENT_SET(F_LayerSpriteX, CLayerSpriteElement, LAYER_ELEMENT_SPRITE, LayerArgs_AtLeast, "layer_sprite_x", 0,
                  if (!Layers_MoveElement(e, 0, args)) e->x = Arg_GetFloat(args, 1))
LAYER_ELEMENT_SET(F_LayerSpriteY, CLayerSpriteElement, LAYER_ELEMENT_SPRITE, LayerArgs_AtLeast, "layer_sprite_y", 0,
                  if (!Layers_MoveElement(e, 1, args)) e->y = Arg_GetFloat(args, 1))

SPRITE_GET(F_LayerSpriteGetSprite, "layer_sprite_get_sprite", -1, e->spriteIndex)
SPRITE_GET(F_LayerSpriteGetIndex, "layer_sprite_get_index", -1, e->imageIndex)
SPRITE_GET(F_LayerSpriteGetSpeed, "layer_sprite_get_speed", 0, e->imageSpeed)
SPRITE_GET(F_LayerSpriteGetXScale, "layer_sprite_get_xscale", 1, e->xScale)
SPRITE_GET(F_LayerSpriteGetYScale, "layer_sprite_get_yscale", 1, e->yScale)
SPRITE_GET(F_LayerSpriteGetAngle, "layer_sprite_get_angle", 0, e->angle)
SPRITE_GET(F_LayerSpriteGetBlend, "layer_sprite_get_blend", 0, e->colour)
SPRITE_GET(F_LayerSpriteGetAlpha, "layer_sprite_get_alpha", 0, e->alpha)
SPRITE_GET(F_LayerSpriteGetX, "layer_sprite_get_x", 0, e->x)
SPRITE_GET(F_LayerSpriteGetY, "layer_sprite_get_y", 0, e->y)

} // namespace

// The handlers above have internal linkage, so this table is how scripts reach them: a new
// built-in needs a row here as well as a handler. Two names may share one handler, as
// layer_background_sprite and layer_background_change do.
void LayerElement_InitFunctions()
{
    // Static storage keeps the rows valid after this function returns. The number in a row is
    // separate from the count a handler checks itself, so a change to a signature has to be made
    // in both places.
    static const BuiltinFunction rows[] = {
        {"layer_background_get_id", F_LayerBackgroundGetId, 1},
        {"layer_background_exists", F_LayerBackgroundExists, 2},
        {"layer_background_create", F_LayerBackgroundCreate, 2},
        {"layer_background_destroy", F_LayerBackgroundDestroy, 1},
        {"layer_background_visible", F_LayerBackgroundVisible, 2},
        {"layer_background_htiled", F_LayerBackgroundHTiled, 2},
        {"layer_background_vtiled", F_LayerBackgroundVTiled, 2},
        {"layer_background_xscale", F_LayerBackgroundXScale, 2},
        {"layer_background_yscale", F_LayerBackgroundYScale, 2},
        {"layer_background_stretch", F_LayerBackgroundStretch, 2},
        {"layer_background_blend", F_LayerBackgroundBlend, 2},
        {"layer_background_alpha", F_LayerBackgroundAlpha, 2},
        {"layer_background_index", LayerBuiltin_DrawingMissing, 2},
        {"layer_background_speed", F_LayerBackgroundSpeed, 2},
        {"layer_background_sprite", F_LayerBackgroundSprite, 2},
        {"layer_background_change", F_LayerBackgroundSprite, 2},
        {"layer_background_get_visible", F_LayerBackgroundGetVisible, 1},
        {"layer_background_get_sprite", F_LayerBackgroundGetSprite, 1},
        {"layer_background_get_htiled", F_LayerBackgroundGetHTiled, 1},
        {"layer_background_get_vtiled", F_LayerBackgroundGetVTiled, 1},
        {"layer_background_get_xscale", F_LayerBackgroundGetXScale, 1},
        {"layer_background_get_yscale", F_LayerBackgroundGetYScale, 1},
        {"layer_background_get_stretch", F_LayerBackgroundGetStretch, 1},
        {"layer_background_get_blend", F_LayerBackgroundGetBlend, 1},
        {"layer_background_get_alpha", F_LayerBackgroundGetAlpha, 1},
        {"layer_background_get_index", F_LayerBackgroundGetIndex, 1},
        {"layer_background_get_speed", F_LayerBackgroundGetSpeed, 1},
        {"layer_sprite_get_id", F_LayerSpriteGetId, 2},
        {"layer_sprite_exists", F_LayerSpriteExists, 2},
        {"layer_sprite_create", F_LayerSpriteCreate, 4},
        {"layer_sprite_destroy", F_LayerSpriteDestroy, 1},
        {"layer_sprite_change", F_LayerSpriteChange, 2},
        {"layer_sprite_index", F_LayerSpriteIndex, 2},
        {"layer_sprite_speed", F_LayerSpriteSpeed, 2},
        {"layer_sprite_xscale", F_LayerSpriteXScale, 2},
        {"layer_sprite_yscale", F_LayerSpriteYScale, 2},
        {"layer_sprite_angle", F_LayerSpriteAngle, 2},
        {"layer_sprite_blend", F_LayerSpriteBlend, 2},
        {"layer_sprite_alpha", F_LayerSpriteAlpha, 2},
        {"layer_sprite_x", F_LayerSpriteX, 2},
        {"layer_sprite_y", F_LayerSpriteY, 2},
        {"layer_sprite_get_sprite", F_LayerSpriteGetSprite, 1},
        {"layer_sprite_get_index", F_LayerSpriteGetIndex, 1},
        {"layer_sprite_get_speed", F_LayerSpriteGetSpeed, 1},
        {"layer_sprite_get_xscale", F_LayerSpriteGetXScale, 1},
        {"layer_sprite_get_yscale", F_LayerSpriteGetYScale, 1},
        {"layer_sprite_get_angle", F_LayerSpriteGetAngle, 1},
        {"layer_sprite_get_blend", F_LayerSpriteGetBlend, 1},
        {"layer_sprite_get_alpha", F_LayerSpriteGetAlpha, 1},
        {"layer_sprite_get_x", F_LayerSpriteGetX, 1},
        {"layer_sprite_get_y", F_LayerSpriteGetY, 1},
    };
    Function_AddTable(rows);
}
