// The layer drawing's module record and what it registers: its side of the
// layers' own element kinds, the effects' layer side, the room's drawing
// duties at start and end, and the collector roots of the effects a layer
// walk holds.
#include "Files/Layers/LayerState.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"

namespace {

// The render size of the current room, before its layers come to life.
void roomStarted(CRoom* room)
{
    if (room == Room_Current) Room_ApplyViewportSize();
}

// The current room's layer effects, after its Room Start events and before
// its Room End events.
void effectsRoomStarted(CRoom*) { Layers_CallEffectRoomHooks("room_start"); }
void effectsRoomEnding(CRoom*) { Layers_CallEffectRoomHooks("room_end"); }

const RoomRenderHooks kRenderHooks{.started = roomStarted, .startEventsDone = effectsRoomStarted, .endEventsDue = effectsRoomEnding};

void layersInit(const RuntimeSettings&) { Layers_BindHooks(); }

} // namespace

void Layers_BindHooks()
{
    GC_AddRootScanner(Layers_MarkWalkingEffects);
    LayerElementKinds_AddDrawing();
    Room_SetRenderHooks(&kRenderHooks);
    Layers_BindEffects();
}

const ModuleRecord& Layers_Module()
{
    static const ModuleRecord record{"Layers", kRungFrame, layersInit, nullptr, nullptr, nullptr, LayerDraw_Reset};
    return record;
}
