// What every layer built-in shares: the room it acts on, finding a layer or
// an element from an argument, the count check, creating and destroying
// elements.
#pragma once
#include "Files/Layers/LayerState.h"
#include "Files/Script/Args.h"
#include "Files/Script/Error.h"

#define LAYER_BUILTIN(name) \
    void name([[maybe_unused]] RValue& result, [[maybe_unused]] CInstance* self, [[maybe_unused]] CInstance* other, \
              [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// The room the layer built-ins act on: the target room when it names a
// persistent live room or a room asset, else the current room (null when
// there is none).
CRoom* Layer_GetTargetRoom();

// False, after raising "<name>() - wrong number of arguments" (or the given
// text), when argc is not want.
bool LayerArgs_Count(int argc, int want, const char* name, const char* message = nullptr);

// A layer named by a text (its name, ignoring case) or by a layer reference
// or id; null when the room has none such.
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

// 1 when the first element of the layer with that id has the whole kind
// word kind, else 0 (the exists built-ins).
double LayerElement_ExistsOn(const CLayer* layer, int32_t id, uint32_t kind);

// The first element of the layer (from its head) named like name, ignoring
// case; null when none.
CLayerElement* LayerElement_FindByName(const CLayer* layer, const char* name);

// The background and sprite element built-ins, in their fixed order.
void LayerElement_InitFunctions();
