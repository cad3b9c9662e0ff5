// Drawing a room: the layer walk (deepest layer first, each layer's
// elements head to tail at the layer's depth), the draw event passes run
// layer by layer, the element drawers, and the room frame that runs them
// per view and for the GUI.
#include "Files/Layers/LayerState.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

void (*s_deferredStep)() = Layers_DeferredStep;

void DeferredStep()
{
    if (s_deferredStep) s_deferredStep();
}

bool InMask(const CLayer* l, int32_t mask) { return (l->type & mask) != 0; }

float LayerDrawDepth(const CLayer* l)
{
    if (g_Layers.forceDepth) return g_Layers.forcedDepth;
    const float d = float(l->depth);
    return d < -16000.0f ? -16000.0f : d > 16000.0f ? 16000.0f : d;
}

// Visible, not destroyed, not deactivated, not waiting for a delayed
// destroy, and not hidden by both sequence drawing bits.
bool InstanceDrawable(const CInstance* inst)
{
    const uint32_t both = 0x800000 | 0x1000000;
    return (inst->flags & INSTANCE_VISIBLE) && !(inst->flags & (INSTANCE_SKIP_MASK | INSTANCE_IN_INACTIVE_LIST)) &&
           (inst->flags & both) != both;
}

void DrawInstance(CInstance* inst)
{
    if (inst->objectType && inst->objectType->HasEvent(EVENT_DRAW, 0)) {
        Instance_PerformEvent(inst, inst, EVENT_DRAW, 0);
        return;
    }
    if (const CSprite* s = Sprite_Get(inst->spriteIndex)) {
        if (inst->flags & INSTANCE_SIMPLE_DRAW) s->DrawForInstanceSimple(inst);
        else s->DrawForInstance(inst);
    }
}

void BackgroundElement_Draw(const float view[4], const CLayer* layer, const CLayerBackgroundElement* e)
{
    const BackgroundSettings* s = e->settings;
    if (!s || !s->visible) return;
    const CSprite* sprite = Sprite_Get(s->spriteIndex);
    const uint32_t colour = s->colour & 0xFFFFFF;
    if (sprite) {
        float xs = s->xScale, ys = s->yScale;
        if (s->stretch && Room_Current && sprite->width > 0 && sprite->height > 0) {
            xs = float(Room_Current->width) / float(sprite->width);
            ys = float(Room_Current->height) / float(sprite->height);
        }
        if (sprite->nineSlice && sprite->nineSlice->enabled)
            Error_Raise("Background can't draw sprites that have nine-slice drawing enabled\n");
        sprite->DrawTiled(std::trunc(s->imageIndex), layer->x, layer->y, xs, ys, s->tileH, s->tileV, view[0], view[1],
                          view[2] - view[0], view[3] - view[1], colour, s->alpha);
        return;
    }
    // No sprite: the colour fills the whole viewport, whatever the offsets.
    const Matrix saved[3] = {Graphics_GetMatrix(kMatrixWorld), Graphics_GetMatrix(kMatrixView),
                             Graphics_GetMatrix(kMatrixProjection)};
    static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Graphics_FlushBatch();
    for (int m : {kMatrixWorld, kMatrixView, kMatrixProjection}) Graphics_SetMatrix(m, identity);
    const float xy[8] = {-1, 1, 1, 1, 1, -1, -1, -1};
    const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    const uint32_t c = (uint32_t(Draw_AlphaByte(s->alpha)) << 24) | colour;
    const uint32_t colours[4] = {c, c, c, c};
    const float depth = Draw_State().depth;
    Draw_State().depth = 0;
    Draw_TexturedQuad(Graphics_WhiteTexture(), xy, uv, colours);
    Draw_State().depth = depth;
    Graphics_FlushBatch();
    Graphics_SetMatrix(kMatrixWorld, reinterpret_cast<const float*>(&saved[0]));
    Graphics_SetMatrix(kMatrixView, reinterpret_cast<const float*>(&saved[1]));
    Graphics_SetMatrix(kMatrixProjection, reinterpret_cast<const float*>(&saved[2]));
}

void SpriteElement_Draw(const CLayer* layer, const CLayerSpriteElement* e)
{
    const CSprite* s = Sprite_Get(e->spriteIndex);
    if (!s) return;
    if (!e->tileH && !e->tileV)
        s->Draw(e->imageIndex, e->x + layer->x, e->y + layer->y, e->xScale, e->yScale, e->angle, e->colour, e->alpha);
    else
        s->DrawTiled(e->imageIndex, e->x + layer->x, e->y + layer->y, e->xScale, e->yScale, e->tileH, e->tileV, float(e->tileArea[0]),
                     float(e->tileArea[1]), float(e->tileArea[2]), float(e->tileArea[3]), e->colour, e->alpha);
}

// Whether the layer and the element a script ran from are still in the
// room (looked up only after something was unlinked).
bool StillThere(CRoom* room, int32_t layerId, const CLayer* layer, int32_t elementId, const CLayerElement* e)
{
    return RoomFindLayer(room, layerId) == layer && Layers_FindElement(room, elementId, nullptr) == e;
}

void RunDrawEvent(CInstance* inst, int32_t subtype) { Instance_PerformEvent(inst, inst, EVENT_DRAW, subtype); }

// A type 2 layer draws in the coordinates of the view it is drawn for: the
// port of the view as its viewport, (0, 0) at the port's top left. The
// view's camera runs its begin and end scripts around the layer.
void BeginGuiView(CRoom* room, CLayer* l)
{
    Graphics_GetViewport(l->savedViewport);
    CCamera* c = CameraManager::Drawing();
    const int32_t cameraId = c ? c->id : -1;
    if (c) {
        c->RunScript(c->beginScript);
        if ((c = CameraManager::GetCamera(cameraId))) c->Apply();
    }
    if (!room->viewsEnabled) return;
    const RoomView& v = room->views[Cameras_CurrentView() & 7];
    Graphics_SetViewport(v.portX, v.portY, v.portW, v.portH);
    Graphics_SetViewArea(0, 0, c ? c->width : float(v.portW), c ? c->height : float(v.portH), 0);
}

void EndGuiView(CRoom* room, const int32_t savedViewport[4])
{
    if (room->viewsEnabled) Graphics_SetViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
    if (CCamera* c = CameraManager::Drawing()) {
        const int32_t cameraId = c->id;
        c->RunScript(c->endScript);
        if ((c = CameraManager::GetCamera(cameraId))) c->Apply();
    }
}

CInstance* ScriptInstanceOnLayer(void* layerId)
{
    CInstance* inst = Layers_ScriptInstance();
    inst->flags |= INSTANCE_ON_LAYER;
    inst->layer = *static_cast<const int32_t*>(layerId);
    return inst;
}

// A layer's begin or end script: a method with its bound self (else the
// global instance), a script on the layer-script instance, which counts as
// on the layer only for the call; the event state reads as this draw event.
void LayerScript_Call(int32_t layerId, const RValue& script, int32_t subtype)
{
    const int32_t type = Event_CurrentType, number = Event_CurrentNumber;
    Event_CurrentType = EVENT_DRAW;
    Event_CurrentNumber = subtype;
    struct Restore {
        int32_t type, number;
        ~Restore()
        {
            Event_CurrentType = type;
            Event_CurrentNumber = number;
            if (CInstance* inst = g_Layers.scriptInstance) {
                inst->flags &= ~INSTANCE_ON_LAYER;
                inst->layer = -1;
            }
        }
    } restore{type, number};
    int32_t id = layerId;
    ScriptValue_Run(script, reinterpret_cast<CInstance*>(g_GlobalInstance), ScriptInstanceOnLayer, &id);
}

// What a layer's steps around its elements need once scripts may have
// taken the layer away.
struct LayerSteps {
    CRoom* room;
    CLayer* layer;
    int32_t id, shader, subtype;
    bool scripts;
    bool guiView;   // a type 2 layer outside the pre-draw pass
    int32_t savedViewport[4];
};

LayerSteps StepsFor(CRoom* room, CLayer* l, int32_t subtype, bool scripts, bool guiViewSteps)
{
    return {room, l, l->id, l->shader, subtype, scripts, guiViewSteps && l->type == LAYER_TYPE_VIEW, {0, 0, 0, 0}};
}

// Before a layer's elements: its shader, its begin script, then the draw
// depth (the layer walk sets the depth before, as what the begin script
// draws is part of the layer). False when the begin script took the layer
// out of the room.
bool LayerBegin(LayerSteps& s, bool depthFirst)
{
    if (depthFirst) Draw_State().depth = LayerDrawDepth(s.layer);
    if (s.guiView) {
        const uint32_t unlinks = g_Layers.unlinks;
        BeginGuiView(s.room, s.layer);
        std::copy(s.layer->savedViewport, s.layer->savedViewport + 4, s.savedViewport);
        if (g_Layers.unlinks != unlinks && RoomFindLayer(s.room, s.id) != s.layer) return false;
    }
    if (s.shader != -1) Shader_Select(s.shader);
    if (s.scripts) {
        const uint32_t unlinks = g_Layers.unlinks;
        LayerScript_Call(s.id, s.layer->beginScript, s.subtype);
        if (g_Layers.unlinks != unlinks && RoomFindLayer(s.room, s.id) != s.layer) return false;
    }
    if (!depthFirst) Draw_State().depth = LayerDrawDepth(s.layer);
    return true;
}

// After them: the end script (while the layer is still in the room), then
// the default shader again.
void LayerEnd(const LayerSteps& s)
{
    if (s.scripts && RoomFindLayer(s.room, s.id) == s.layer) LayerScript_Call(s.id, s.layer->endScript, s.subtype);
    if (s.shader != -1) {
        Graphics_FlushBatch();
        Shader_Select(-1);
    }
    if (s.guiView) EndGuiView(s.room, s.savedViewport);
}

// The layer's elements in list order. Scripts run by Draw events may
// remove elements or layers: the walk stops when the layer it is on left
// the room, and takes each next element only after the current one ran.
void DrawElements(CRoom* room, const float view[4], CLayer* layer)
{
    const int32_t id = layer->id;
    for (CLayerElement* e = layer->head; e;) {
        CLayerElement* next = e->next;
        if (!e->visible) {
            e = next;
            continue;
        }
        switch (e->Kind()) {
        case LAYER_ELEMENT_BACKGROUND: BackgroundElement_Draw(view, layer, static_cast<CLayerBackgroundElement*>(e)); break;
        case LAYER_ELEMENT_SPRITE: SpriteElement_Draw(layer, static_cast<CLayerSpriteElement*>(e)); break;
        case LAYER_ELEMENT_TILEMAP: TilemapElement_Draw(view, layer, static_cast<CLayerTilemapElement*>(e), 0, 0, 0); break;
        case LAYER_ELEMENT_TILE: TileElement_Draw(view, layer, static_cast<CLayerTileElement*>(e)); break;
        case LAYER_ELEMENT_TEXT: TextElement_Draw(layer, static_cast<CLayerTextElement*>(e)); break;
        case LAYER_ELEMENT_INSTANCE: {
            CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
            if (!inst) break;
            // Deactivation as applied ends a room layer's walk (deactivated
            // instances sit at its tail); one only requested is skipped.
            if (inst->flags & INSTANCE_IN_INACTIVE_LIST) {
                if (layer->type == LAYER_TYPE_ROOM) return;
                break;
            }
            if (!InstanceDrawable(inst)) break;
            const int32_t elementId = e->id;
            const uint32_t unlinks = g_Layers.unlinks;
            DrawInstance(inst);
            // The element itself may have gone: pick up after it if it is
            // still there, else stop this layer.
            if (g_Layers.unlinks != unlinks && !StillThere(room, id, layer, elementId, e)) return;
            next = e->next;
            break;
        }
        default: break;   // blocks, particles and sequences draw nothing yet
        }
        e = next;
    }
}

// One draw event on a layer's instances, head to tail; a room layer's walk
// ends at its first element that is not an instance or at a deactivated
// instance.
void RunLayerEvents(CRoom* room, CLayer* l, int32_t subtype)
{
    const int32_t id = l->id;
    for (CLayerElement* e = l->head; e;) {
        if (e->Kind() != LAYER_ELEMENT_INSTANCE) {
            if (l->type == LAYER_TYPE_ROOM) return;
            e = e->next;
            continue;
        }
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        if (inst && (inst->flags & INSTANCE_IN_INACTIVE_LIST) && l->type == LAYER_TYPE_ROOM) return;
        const int32_t elementId = e->id;
        if (inst && InstanceDrawable(inst) && inst->objectType && inst->objectType->HasEvent(EVENT_DRAW, subtype)) {
            const uint32_t unlinks = g_Layers.unlinks;
            RunDrawEvent(inst, subtype);
            if (g_Layers.unlinks != unlinks && !StillThere(room, id, l, elementId, e)) return;
        }
        e = e->next;
    }
}

// Layers from the deepest up. A layer destroyed by a script during the walk
// ends it at the next safe point: the walk carries on from the layer before
// it only while that one is still in the room.
template <typename F>
void WalkLayers(CRoom* room, int32_t mask, F perLayer)
{
    for (CLayer* l = room->layers ? room->layers->last : nullptr; l;) {
        CLayer* prev = l->prev;
        const int32_t prevId = prev ? prev->id : -1;
        if (l->visible && InMask(l, mask)) {
            const uint32_t unlinks = g_Layers.unlinks;
            perLayer(l);
            if (prev && g_Layers.unlinks != unlinks && RoomFindLayer(room, prevId) != prev) return;
        }
        l = prev;
    }
}

// The view of a pass, for what scripts draw during it; nothing is culled
// outside the passes.
struct PassView {
    explicit PassView(const float view[4]) { std::copy(view, view + 4, g_Layers.passView); }
    ~PassView() { std::copy(kEverything, kEverything + 4, g_Layers.passView); }
};

} // namespace

void Layers_SetDeferredStep(void (*step)()) { s_deferredStep = step ? step : Layers_DeferredStep; }

void Layers_DrawLayers(const float view[4], int32_t mask)
{
    CRoom* room = Room_Current;
    if (!room || !room->layers) return;
    const PassView pass(view);
    WalkLayers(room, mask, [&](CLayer* l) {
        LayerSteps steps = StepsFor(room, l, 0, true, true);
        if (LayerBegin(steps, true)) DrawElements(room, view, l);
        LayerEnd(steps);
    });
    Graphics_FlushBatch();
}

namespace {

// The live instances (not destroyed, not waiting for a delayed destroy) of
// the objects that have the draw event: 0, 1 (then in only) or 2 for more.
int LiveWithDrawEvent(int32_t subtype, CInstance** only)
{
    const ObjectEventList* list = ObjectEventList_Get(EVENT_DRAW, subtype);
    int n = 0;
    for (int32_t i = 0; i < list->count; ++i) {
        const CObjectType* t = ObjectType_Find(list->objects[i]);
        if (!t) continue;
        for (const InstanceListNode* node = t->ownInstances.first; node; node = node->next) {
            if (node->instance->flags & INSTANCE_LOOKUP_MASK) continue;
            *only = node->instance;
            if (++n > 1) return n;
        }
    }
    return n;
}

void EventPass(const float view[4], int32_t subtype, int32_t mask, bool guiViewSteps)
{
    CRoom* room = Room_Current;
    if (!room || !room->layers) return;
    const PassView pass(view);
    // Layer scripts run in the passes once any layer has one; without them
    // a pass over no instance is skipped and one over a single instance
    // visits only its layer.
    const bool scripts = g_Layers.scriptInstance != nullptr;
    if (!scripts) {
        CInstance* only = nullptr;
        const int live = LiveWithDrawEvent(subtype, &only);
        if (live == 0) return;
        if (live == 1) {
            CLayer* l = (only->flags & INSTANCE_ON_LAYER) ? RoomFindLayer(room, only->layer) : nullptr;
            if (!l || !l->visible || !InMask(l, mask)) return;
            LayerSteps steps = StepsFor(room, l, subtype, false, guiViewSteps);
            if (LayerBegin(steps, false) && !(only->flags & (INSTANCE_DEACTIVATED | INSTANCE_IN_INACTIVE_LIST)) &&
                (only->flags & INSTANCE_VISIBLE))
                RunDrawEvent(only, subtype);
            LayerEnd(steps);
            return;
        }
    }
    WalkLayers(room, mask, [&](CLayer* l) {
        LayerSteps steps = StepsFor(room, l, subtype, scripts, guiViewSteps);
        if (LayerBegin(steps, false)) RunLayerEvents(room, l, subtype);
        LayerEnd(steps);
    });
}

} // namespace

void Layers_DrawEventPass(const float view[4], int32_t subtype, int32_t mask) { EventPass(view, subtype, mask, true); }

void Layers_DrawView(const float view[4])
{
    Layers_DrawEventPass(view, 72, 3);
    DeferredStep();
    Layers_DrawLayers(view, 3);
    DeferredStep();
    Layers_DrawEventPass(view, 73, 3);
    DeferredStep();
}

DrawnView g_DrawnViews[kDrawnViews];

void Layers_DrawRoom()
{
    CRoom* room = Room_Current;
    if (!room || !Graphics_HasDevice()) return;
    const float whole[4] = {0, 0, float(room->width), float(room->height)};
    // The pre-draw pass, over every layer type, without the view steps of
    // type 2 layers.
    EventPass(whole, 76, LAYER_TYPE_ROOM | LAYER_TYPE_VIEW | LAYER_TYPE_GUI, false);
    DeferredStep();
    for (DrawnView& d : g_DrawnViews) d.inUse = 0;
    if (room->viewsEnabled) {
        for (int v = 0; v < 8; ++v) {
            if (!Room_Current || !Room_Current->views[v].visible) continue;
            Cameras_DrawView(v);
            const CCamera* c = CameraManager::Drawing();
            const RoomView& rv = Room_Current->views[v];
            g_DrawnViews[v] = DrawnView{1,           c ? c->width : rv.viewW, c ? c->height : rv.viewH,
                                        float(rv.portX), float(rv.portY), float(rv.portW), float(rv.portH),
                                        c ? c->id : -1};
            const float rect[4] = {c ? c->x : rv.viewX, c ? c->y : rv.viewY, c ? c->x + c->width : rv.viewX + rv.viewW,
                                   c ? c->y + c->height : rv.viewY + rv.viewH};
            Layers_DrawView(rect);
            Cameras_EndView(v);
        }
        CameraManager::Drawing() = nullptr;
    } else {
        Cameras_ResetCurrentView();
        Graphics_SetViewArea(0, 0, float(room->width), float(room->height), 0);
        Layers_DrawView(whole);
    }
    if (!Room_Current) return;
    // The GUI: the window-sized projection with GUI space mapped onto the
    // window (GUI size, letterbox); the passes cull against the GUI
    // rectangle the window shows.
    Render_SetDefaultProjection();
    float gui[4];
    Graphics_GetCullRect(gui);
    Layers_DrawEventPass(gui, 77, 3);
    DeferredStep();
    Draw_State().depth = 0;
    Layers_DrawEventPass(gui, 72, 4);
    DeferredStep();
    Layers_DrawEventPass(gui, 74, 3);
    DeferredStep();
    Layers_DrawLayers(gui, 4);
    DeferredStep();
    Layers_DrawEventPass(gui, 64, 3);
    DeferredStep();
    Layers_DrawEventPass(gui, 73, 4);
    DeferredStep();
    Layers_DrawEventPass(gui, 75, 3);
    DeferredStep();
    Draw_State().depth = 0;
    Cameras_ResetCurrentView();
}
