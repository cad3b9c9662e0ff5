// What every layer built-in shares: the room it acts on, finding a layer or
// an element from an argument, the count check, creating and destroying
// elements. The layer drawing's few built-ins use them too.
#pragma once
#include "Files/Layers/Structure/LayerStructure.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"

#define LAYER_BUILTIN(name) \
    void name([[maybe_unused]] RValue& result, [[maybe_unused]] CInstance* self, [[maybe_unused]] CInstance* other, \
              [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// False, after raising "<name>() - wrong number of arguments" (or the given
// text), when argc is not want.
bool LayerArgs_Count(int argc, int want, const char* name, const char* message = nullptr);

// The same for built-ins that read want arguments and ignore more: false,
// after raising the count message, when there are fewer.
bool LayerArgs_AtLeast(int argc, int want, const char* name);

// A layer named by a text (its name, ignoring case) or by a layer reference
// or id; null when there is no room or it has none such (the argument is
// not read then).
CLayer* LayerArg(CRoom* room, const RValue* args, int index);

// The element whose id the argument holds when its whole kind word is kind
// (so one queued for removal never matches); null otherwise.
CLayerElement* ElementArg(CRoom* room, const RValue* args, int index, uint32_t kind);

// Adds a new element to a layer: the next element id, its ordered place,
// brought to life in the current room only. Its id.
int32_t LayerElement_Create(CRoom* room, CLayer* layer, CLayerElement* element);

// The destroy built-ins' step: in another room the element goes at once
// (with its dynamic layer once empty); in the current room it is queued for
// the frame's deferred step.
void LayerElement_Destroy(CRoom* room, int32_t id);

// The first element of the layer (from its head) named like name, ignoring
// case; null when none.
CLayerElement* LayerElement_FindByName(const CLayer* layer, const char* name);
// The element of the kind named like its layer, else the last of the kind
// in list order; null when none.
CLayerElement* LayerElement_NamedOrLast(const CLayer* layer, uint32_t kind);

// The layer of a create built-in; a missing one (or no room) raises
// notFound.
CLayer* LayerArg_ForCreate(CRoom* room, const RValue* args, const char* notFound);

// The shared bodies of the exists built-ins (layer, id: 1 when the layer's
// first element with the id has the kind; a missing layer warns missing
// when given), of the get-id built-ins of named elements (layer, name: the
// id of the layer's first element with the name when it has the kind, else
// -1) and of the destroy built-ins.
void LayerBuiltin_Exists(RValue& result, int argc, const RValue* args, uint32_t kind, const char* name,
                         const char* missing = nullptr);
void LayerBuiltin_GetId(RValue& result, int argc, const RValue* args, uint32_t kind, const char* name);
void LayerBuiltin_Destroy(RValue& result, int argc, const RValue* args, const char* name);

// The element of the kind the first argument names in the target room.
template <typename T>
T* LayerElementArg(const RValue* args, uint32_t kind)
{
    CRoom* room = Layer_GetTargetRoom();
    return static_cast<T*>(room ? ElementArg(room, args, 0, kind) : nullptr);
}

// An element that a UI layer placed (it has a layout link, on a layer of a
// type other than 1) is moved through that UI layer: laid out again as it
// last was, then the second argument's distance from the element (axis 0
// x, 1 y) is added to the element's layout record, and the element moves
// at the next layout. False for any other element.
inline bool Layers_MoveElement(CLayerElement* e, int axis, const RValue* args)
{
    if (!e->layer || e->layer->type == LAYER_TYPE_ROOM || !e->layoutLink || !g_Layers.uiOps.moveElement) return false;
    if (g_Layers.uiOps.relayout) g_Layers.uiOps.relayout(e);
    g_Layers.uiOps.moveElement(e, axis, Arg_GetFloat(args, 1));
    return true;
}

// The scale of a text element placed so goes to its layout record (axis 0
// x, 1 y); false for any other element.
inline bool Layers_ScaleElement(CLayerElement* e, int axis, const RValue* args)
{
    if (!e->layer || e->layer->type == LAYER_TYPE_ROOM || !e->layoutLink || !g_Layers.uiOps.scaleElement) return false;
    g_Layers.uiOps.scaleElement(e, axis, Arg_GetFloat(args, 1));
    return true;
}

// A setter of an element of kind T: the fallback result, the count check
// (Count: LayerArgs_Count or LayerArgs_AtLeast), then the statement on e
// once the element passed; a getter: -1, the count check, its own default,
// then the element's value.
#define LAYER_ELEMENT_SET(handler, T, kindValue, Count, name, fallback, statement) \
    LAYER_BUILTIN(handler)                                                         \
    {                                                                              \
        result = RValue_Number(fallback);                                          \
        if (!Count(argc, 2, name)) return;                                         \
        if (T* e = LayerElementArg<T>(args, kindValue)) statement;                 \
    }
#define LAYER_ELEMENT_GET(handler, T, kindValue, Count, name, then, value)         \
    LAYER_BUILTIN(handler)                                                         \
    {                                                                              \
        result = RValue_Number(-1);                                                \
        if (!Count(argc, 1, name)) return;                                         \
        result = RValue_Number(then);                                              \
        if (const T* e = LayerElementArg<T>(args, kindValue)) result = value;      \
    }

// The settings of the background the first argument names, after the count
// check; null when it is not a background (or one queued for removal).
BackgroundSettings* BackgroundArg(int argc, const RValue* args, int want, const char* name);

// The tilemap the first argument names in the target room; null when none
// (a tilemap queued for removal included). Its cells are its own from here
// on: every built-in that reaches a tilemap may go on to change them.
CLayerTilemapElement* TilemapArg(const RValue* args);
// TilemapArg for the built-ins that warn "<name>() - couldn't find specified
// tilemap" and, with needLayer, want the tilemap on a layer.
CLayerTilemapElement* FoundTilemap(const RValue* args, const char* name, bool needLayer = false);
// The tilemap of the colmask built-ins: read through 64 bits, on a layer,
// with cells.
CLayerTilemapElement* ColmaskTilemap(const RValue* args);

// Registers every layer and layer-element built-in in its fixed order. The
// few whose bodies draw or read the sprite and font tables (draw_tilemap,
// draw_tile, the tile set's texture and uvs, the forced draw depth, a
// background's image index, a tilemap's collision mask, a text element's
// font) keep their places under a handler that raises until the layer
// drawing gives them their bodies (Function_Rebind).
void LayerStructure_InitFunctions();
// Their handler until then.
LAYER_BUILTIN(LayerBuiltin_DrawingMissing);

// The element built-ins of each kind, in their fixed order.
void LayerElement_InitFunctions();
void LayerTilemap_InitFunctions();
void LayerSequence_InitFunctions();
void LayerParticle_InitFunctions();
void LayerText_InitFunctions();
