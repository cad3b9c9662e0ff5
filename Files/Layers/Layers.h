// Room layers drawn: the layer walk that draws a room frame, the element
// drawers, the layers' animation step, layer effects and the bodies of the
// layer built-ins that draw. The records, their structure and the layer
// built-ins are the layer structure's (Files/Layers/Structure/), gathered
// here for the modules of this rung.
#pragma once
#include "Files/Host/Host.h"
#include "Files/Layers/Structure/LayerStructure.h"
#include "Files/Script/Script.h"
#include <cstdint>

// The module's public header: other modules include this one, and through it
// what they use of the module's own headers below.
#include "Files/Layers/LayerBuiltins.h"

// ---- Layer effects ----------------------------------------------------------------

class EffectObject;
// Gives a layer its effect from the room data (its stored effect, or the
// definition "_<layer name>" of an "effect_" or "filter_" layer without one).
void Layers_CreateEffectFromDefinition(CRoom* room, CLayer* layer);
// Adds a layer id to the room's effect-layer list (no duplicates).
void CRoom_AddFxLayer(CRoom* room, int32_t layerId);
// Calls the hook ("room_start", "room_end") of every effect on the current
// room's effect-layer list.
void Layers_CallEffectRoomHooks(const char* hook);
// The layer walk around a layer: "layer_begin" of its effect when it has one
// and its per-frame enabled copy is set (the effect begun on, or null), then
// "layer_end" on that same effect.
EffectObject* Layers_EffectLayerBegin(CLayer* layer, int32_t subtype);
void Layers_EffectLayerEnd(EffectObject* effect, int32_t layerId, int32_t subtype);
// Collector roots: the effects between their layer's two hooks.
void Layers_MarkWalkingEffects();
// Registers the layers' side of the effects manager.
void Layers_BindEffects();
// The module record: the drawing's side of the element kinds, the effects'
// layer side and the room's drawing duties at its init; its own state back
// at shutdown.
const ModuleRecord& Layers_Module();

// Registers the drawing with the element-kind table, the effects manager,
// the world's room drawing hooks and the collector.
void Layers_BindHooks();

// ---- Animation -----------------------------------------------------------------

// The step before Begin Step at a frame rate of fps: the current room's
// layers scroll by their speeds; background and sprite elements advance
// their image index (wrapped once into the sprite's frames), tilemaps their
// tile-animation clock.
void Layers_UpdateAnimations(double fps);

// ---- Drawing -----------------------------------------------------------------

void Layers_DrawLayers(const float view[4], int32_t typeMask);
void Layers_DrawEventPass(const float view[4], int32_t subtype, int32_t typeMask);
// One view's passes: draw begin, the layers, draw end, each followed by the
// deferred step.
void Layers_DrawView(const float view[4]);
// The views the last room drawing drew (cleared when a drawing starts): what
// turns window positions into room positions within a view.
struct DrawnView {
    uint8_t inUse;                 // 1: the view was drawn
    float   viewWidth, viewHeight;
    float   portX, portY, portWidth, portHeight;
    int32_t camera;                // -1 none
    float   viewX = 0, viewY = 0, angle = 0;
    int32_t surface = -1;          // the view's target surface, -1 the picture
};
constexpr int kDrawnViews = 32;
extern DrawnView g_DrawnViews[kDrawnViews];

// The room frame.
// The drawn views' count and the window scale factors that take port
// coordinates to pixels of the application surface (or of the window
// without it); both factors are 1 outside the views.
struct RoomViewTable {
    int32_t active = 0;
    float scaleX = 1, scaleY = 1;
    float portScaleX = 1, portScaleY = 1;   // the last views' factors, kept for the mouse
};
const RoomViewTable& Room_ViewTable();
// What the room drawing asks of the host: the mouse in window pixels (for
// the custom cursor).
struct RoomDrawHooks {
    void (*mouseWindow)(int* x, int* y) = nullptr;
    // The frame's deferred step, run between the draw passes (activation and
    // object changes, then the layers' queued moves); Layers_DeferredStep
    // alone when unset.
    void (*deferredStep)() = nullptr;
};
void Room_SetDrawHooks(const RoomDrawHooks& hooks);
// Draws the current room (when the device exists): the application surface
// made or freed, the pre-draw pass into the window, every visible view (or
// the whole room) into the surface, post-draw into the window, the surface
// copied onto it, the GUI passes, then the check that scripts reset every
// surface they set ("Unbalanced surface stack ..." raised) and the custom
// cursor.
void Room_Draw();
// The pre-draw pass over every layer; with clearFirst the target is cleared
// in the window colour just before the first event. True when it cleared.
bool Room_PreDrawPass(const float view[4], bool clearFirst);
// One view: depth and stencil cleared when the room clears the display,
// then its draw begin, layers and draw end passes.
void Room_DrawView(const float view[4], float width, float height);
// The view table and window scale factors from the room's visible views
// (each view's camera updated first).
void Room_UpdateViews();
// The room's render size: the extent of the visible views' ports (at least
// 8 each way) with views on, else the room's size; cut to the device's
// largest texture.
void Room_RenderSize(const CRoom* room, int32_t* width, int32_t* height);
// Applies the current room's render size (room start, a loaded game): the
// default view and the application surface's next size.
void Room_ApplyViewportSize();
// The application surface stretched into the window rectangle, shrunk and
// centred to its aspect ratio when the game keeps it.
void Room_DrawApplicationSurface(float x, float y, float width, float height);
