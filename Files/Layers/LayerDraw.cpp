// Drawing a room: the layer walk (deepest layer first, each layer's
// elements head to tail at the layer's depth), the draw event passes run
// layer by layer, the element drawers, and the room frame that runs them
// per view and for the GUI.
#include "Files/Layers/LayerState.h"
#include "Files/GameData/GameData.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

RoomDrawHooks s_drawHooks;

// What the drawing keeps of its own between calls: the view of the pass
// running and the forced draw depth.
struct LayerDrawState {
    float passView[4] = {kEverything[0], kEverything[1], kEverything[2], kEverything[3]};
    bool  forceDepth = false;
    float forcedDepth = 0;
};
LayerDrawState s_draw;

void DeferredStep()
{
    if (s_drawHooks.deferredStep) s_drawHooks.deferredStep();
    else Layers_DeferredStep();
}

bool InMask(const CLayer* l, int32_t mask) { return (l->type & mask) != 0; }

float LayerDrawDepth(const CLayer* l)
{
    if (float forced; LayerDraw_ForcedDepth(&forced)) return forced;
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

// Whether the layer and the element a script ran from are still in the
// room (looked up only after something was unlinked).
bool StillThere(CRoom* room, int32_t layerId, const CLayer* layer, int32_t elementId, const CLayerElement* e)
{
    return RoomFindLayer(room, layerId) == layer && Layers_FindElement(room, elementId, nullptr) == e;
}

// The pre-draw pass's clear: armed before the pass, done just before the
// first event of the pass runs.
bool s_clearBeforeEvent = false, s_clearedBeforeEvent = false;

void RunDrawEvent(CInstance* inst, int32_t subtype)
{
    if (s_clearBeforeEvent) {
        s_clearBeforeEvent = false;
        s_clearedBeforeEvent = true;
        Graphics_Clear(g_GameOptions.windowColour, 1.0f, 0, 7);
    }
    Instance_PerformEvent(inst, inst, EVENT_DRAW, subtype);
}

// A type 2 layer draws in the coordinates of the view it is drawn for: the
// port of the view (scaled as the views are) as its viewport, and the view's
// camera pointed at (0, 0) with the view's size and no angle. The camera runs
// its begin and end scripts around the layer, and gets back the rectangle it
// had. What is put back afterwards is kept by the caller (scripts may take
// the layer away meanwhile): the viewport, and the camera's rectangle when
// there is a camera (viewSaved).
void BeginGuiView(CRoom* room, int32_t savedViewport[4], float savedView[5], bool* viewSaved)
{
    Graphics_GetViewport(savedViewport);
    *viewSaved = false;
    CCamera* c = CameraManager::Drawing();
    const int32_t cameraId = c ? c->id : -1;
    if (c) {
        c->RunScript(c->beginScript);
        if ((c = CameraManager::GetCamera(cameraId))) {
            c->Apply();
            const float saved[5] = {c->x, c->y, c->width, c->height, c->angle};
            std::copy(saved, saved + 5, savedView);
            *viewSaved = true;
        }
    }
    if (!room->viewsEnabled) return;
    const RoomView& v = room->views[Cameras_CurrentView() & 7];
    const RoomViewTable& t = Room_ViewTable();
    Graphics_SetViewport(int(float(v.portX) * t.scaleX), int(float(v.portY) * t.scaleY), int(float(v.portW) * t.scaleX),
                         int(float(v.portH) * t.scaleY));
    if (c) CCamera::SetViewRect(0, 0, c->width, c->height, 0, c);
    else Graphics_SetViewArea(0, 0, float(v.portW), float(v.portH), 0);
}

void EndGuiView(CRoom* room, const int32_t savedViewport[4], const float* savedView)
{
    if (room->viewsEnabled) Graphics_SetViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
    if (CCamera* c = CameraManager::Drawing()) {
        const int32_t cameraId = c->id;
        c->RunScript(c->endScript);
        if (!(c = CameraManager::GetCamera(cameraId))) return;
        if (savedView) CCamera::SetViewRect(savedView[0], savedView[1], savedView[2], savedView[3], savedView[4], c);
        else c->Apply();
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
    EventScope scope(EVENT_DRAW, subtype);
    struct Restore {
        ~Restore()
        {
            if (CInstance* inst = g_Layers.scriptInstance) {
                inst->flags &= ~INSTANCE_ON_LAYER;
                inst->layer = -1;
            }
        }
    } restore;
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
    bool viewSaved;   // the camera's rectangle before the layer
    float savedView[5];
    EffectObject* effect;   // the layer's effect "layer_begin" ran on
};

LayerSteps StepsFor(CRoom* room, CLayer* l, int32_t subtype, bool scripts, bool guiViewSteps)
{
    return {room, l, l->id, l->shader, subtype, scripts, guiViewSteps && l->type == LAYER_TYPE_VIEW, {0, 0, 0, 0}, false, {0, 0, 0, 0, 0},
            nullptr};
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
        BeginGuiView(s.room, s.savedViewport, s.savedView, &s.viewSaved);
        if (g_Layers.unlinks != unlinks && RoomFindLayer(s.room, s.id) != s.layer) return false;
    }
    if (s.shader != -1) Shader_Select(s.shader);
    // The effect sees all the layer draws, its begin script's included.
    s.effect = Layers_EffectLayerBegin(s.layer, s.subtype);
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
void LayerEnd(LayerSteps& s)
{
    if (s.scripts && RoomFindLayer(s.room, s.id) == s.layer) LayerScript_Call(s.id, s.layer->endScript, s.subtype);
    // Ended on the effect it began on, whatever the scripts did to the layer.
    Layers_EffectLayerEnd(s.effect, s.id, s.subtype);
    if (s.shader != -1) {
        Graphics_FlushBatch();
        Shader_Select(-1);
    }
    if (s.guiView) EndGuiView(s.room, s.savedViewport, s.viewSaved ? s.savedView : nullptr);
}

// An element with a clip rectangle (left, top, right, bottom, inclusive, in
// the coordinates its layer draws in) draws through the scissor of that
// rectangle's picture on the target, within the scissor in force, which
// comes back when the element is drawn.
class ElementClip {
public:
    ElementClip(const CLayer* layer, const float* clip) : on_(clip != nullptr)
    {
        if (!on_) return;
        Graphics_FlushBatch();
        Graphics_GetScissor(saved_);
        const Matrix& m = Graphics_GetMatrix(kMatrixWorldViewProjection);
        int vp[4];
        Graphics_GetAppliedViewport(vp);
        float left = 1e30f, top = 1e30f, right = -1e30f, bottom = -1e30f;
        const float xs[2] = {clip[0] + layer->x, clip[2] + 1 + layer->x}, ys[2] = {clip[1] + layer->y, clip[3] + 1 + layer->y};
        for (float x : xs)
            for (float y : ys) {
                const float w = x * m.m[3] + y * m.m[7] + m.m[15];
                if (w == 0) continue;
                const float nx = (x * m.m[0] + y * m.m[4] + m.m[12]) / w, ny = (x * m.m[1] + y * m.m[5] + m.m[13]) / w;
                const float px = float(vp[0]) + (nx + 1) * 0.5f * float(vp[2]), py = float(vp[1]) + (1 - ny) * 0.5f * float(vp[3]);
                left = std::min(left, px), right = std::max(right, px);
                top = std::min(top, py), bottom = std::max(bottom, py);
            }
        const float l = std::max(left, float(saved_[0])), t = std::max(top, float(saved_[1]));
        const float r = std::min(right, float(saved_[0] + saved_[2])), b = std::min(bottom, float(saved_[1] + saved_[3]));
        const int x0 = int(std::lround(l)), y0 = int(std::lround(t));
        Graphics_SetScissor(x0, y0, std::max(0, int(std::lround(r)) - x0), std::max(0, int(std::lround(b)) - y0));
    }
    ~ElementClip()
    {
        if (!on_) return;
        Graphics_FlushBatch();
        Graphics_SetScissor(saved_[0], saved_[1], saved_[2], saved_[3]);
    }
    ElementClip(const ElementClip&) = delete;
    ElementClip& operator=(const ElementClip&) = delete;

private:
    bool on_;
    int saved_[4] = {0, 0, 0, 0};
};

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
        const uint32_t kind = e->Kind();
        if (kind == LAYER_ELEMENT_INSTANCE) {
            CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
            if (inst) {
                // Deactivation as applied ends a room layer's walk
                // (deactivated instances sit at its tail); one only
                // requested is skipped.
                if ((inst->flags & INSTANCE_IN_INACTIVE_LIST) && layer->type == LAYER_TYPE_ROOM) return;
                if (!(inst->flags & INSTANCE_IN_INACTIVE_LIST) && InstanceDrawable(inst)) {
                    const int32_t elementId = e->id;
                    const uint32_t unlinks = g_Layers.unlinks;
                    {
                        const ElementClip clip(layer, e->clipRect);
                        DrawInstance(inst);
                    }
                    // The element itself may have gone: pick up after it if
                    // it is still there, else stop this layer.
                    if (g_Layers.unlinks != unlinks && !StillThere(room, id, layer, elementId, e)) return;
                    next = e->next;
                }
            }
        } else if (kind < kLayerElementKinds) {
            // Blocks and sequences draw nothing yet.
            if (auto draw = g_Layers.kinds[kind].draw) {
                const ElementClip clip(layer, e->clipRect);
                draw(view, layer, e);
            }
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
    explicit PassView(const float view[4]) { std::copy(view, view + 4, s_draw.passView); }
    ~PassView() { std::copy(kEverything, kEverything + 4, s_draw.passView); }
};

} // namespace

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
    uint32_t colours[4] = {c, c, c, c};
    Draw_MarkCorners(colours);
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
        s->DrawTiled(e->imageIndex, e->x + layer->x, e->y + layer->y, e->xScale, e->yScale, e->tileH, e->tileV, e->tileArea[0],
                     e->tileArea[1], e->tileArea[2], e->tileArea[3], e->colour, e->alpha);
}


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

const float* LayerDraw_PassView() { return s_draw.passView; }

bool LayerDraw_ForcedDepth(float* depth)
{
    *depth = s_draw.forcedDepth;
    return s_draw.forceDepth;
}

float LayerDraw_ForcedDepthValue() { return s_draw.forcedDepth; }
void  LayerDraw_SetForceDepth(bool force) { s_draw.forceDepth = force; }
void  LayerDraw_SetForcedDepth(float depth) { s_draw.forcedDepth = depth; }
void  LayerDraw_Reset() { s_draw = LayerDrawState{}; }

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

namespace {

RoomViewTable s_viewTable;
float s_cursorFrame = 0;

void BackBufferSize(int* width, int* height)
{
    const GPUTexture* b = Graphics_BackBuffer();
    const GraphicsHost& host = Graphics_Host();
    *width = b ? b->width : host.sharedWidth ? *host.sharedWidth : 0;
    *height = b ? b->height : host.sharedHeight ? *host.sharedHeight : 0;
}

// What the room is drawn into: the application surface's size, else the
// window's.
void TargetSize(bool surface, int* width, int* height)
{
    if (surface) {
        *width = Surface_GetWidth(AppSurface_State().id);
        *height = Surface_GetHeight(AppSurface_State().id);
        return;
    }
    BackBufferSize(width, height);
}

bool BoundToView(const CRoom* room, int32_t id)
{
    for (const RoomView& v : room->views)
        if (v.camera == id) return true;
    return false;
}

// After a view: the current camera is the first one no view of the room
// uses (none when every camera belongs to a view).
void FallBackCamera()
{
    CameraManager::Drawing() = nullptr;
    CCamera* fallback = nullptr;
    for (int32_t slot = 0; slot < CameraManager::Capacity() && !fallback; ++slot) {
        CCamera* c = CameraManager::Slot(slot);
        if (c && !(Room_Current && BoundToView(Room_Current, c->id))) fallback = c;
    }
    CameraManager::Active() = fallback;
}

// One visible view of the room, into its surface or its scaled port.
void DrawOneView(int v)
{
    const RoomView rv = Room_Current->views[v];
    Cameras_SetCurrentView(v);
    bool pushed = false;
    if (rv.surface >= 0) {
        // A view whose surface is gone is skipped.
        if (!Surface_Exists(rv.surface) || !Surface_SetTarget(0, rv.surface, -1)) return;
        pushed = true;
    } else {
        const float sx = s_viewTable.scaleX, sy = s_viewTable.scaleY;
        Graphics_SetViewport(int(float(rv.portX) * sx + 0.5f), int(float(rv.portY) * sy + 0.5f), int(float(rv.portW) * sx + 0.5f),
                             int(float(rv.portH) * sy + 0.5f));
    }
    CCamera* c = CameraManager::GetCamera(rv.camera);
    if (c) {
        const int32_t id = c->id;
        CameraManager::Drawing() = c;
        CameraManager::Active() = c;
        c->RunScript(c->beginScript);
        // The begin script may have destroyed the camera or ended the room.
        c = Room_Current ? CameraManager::GetCamera(id) : nullptr;
        if (c) {
            c->Apply();
            const float rect[4] = {c->x, c->y, c->x + c->width, c->y + c->height};
            Room_DrawView(rect, c->width, c->height);
            if ((c = CameraManager::GetCamera(id))) c->RunScript(c->endScript);
        }
    }
    if (pushed && Surface_StackDepth() > 0) Surface_ResetTarget();
    FallBackCamera();
}

// The room without views: the default view over the whole room (the
// default camera, or the camera manager's own, pointed at it and made
// current), then the default camera's end script.
void DrawWithoutViews(CRoom* room, bool surface)
{
    Cameras_SetCurrentView(0);
    int w, h;
    TargetSize(surface, &w, &h);
    Graphics_SetViewport(0, 0, w, h);
    CameraManager::SetDefaultView(0, 0, float(room->width), float(room->height), 0);
    float rect[4] = {0, 0, float(room->width), float(room->height)};
    float vw = float(room->width), vh = float(room->height);
    const CCamera* c = CameraManager::Active();
    const int32_t id = c ? c->id : -1;
    if (c) {
        rect[0] = c->x, rect[1] = c->y, rect[2] = c->x + c->width, rect[3] = c->y + c->height;
        vw = c->width, vh = c->height;
    }
    Room_DrawView(rect, vw, vh);
    if (CCamera* d = CameraManager::GetCamera(id)) d->RunScript(d->endScript);
    FallBackCamera();
}

// The GUI's view: the window-sized projection with GUI space mapped onto
// the window (the host's GUI size and letterbox) and the GUI rectangle the
// window shows as the cull area; window scale factors 1.
void SetGuiView(float gui[4])
{
    Render_SetDefaultProjection();
    Graphics_GetCullRect(gui);
    s_viewTable.scaleX = s_viewTable.scaleY = 1;
}

// The custom cursor: the cursor sprite's current frame at the mouse, in
// window pixels, never culled.
void DrawCursor()
{
    const int32_t index = GlobalVariables_GetScoreValues().cursorSprite;
    const CSprite* sprite = index >= 0 ? Sprite_Get(index) : nullptr;
    if (!sprite) return;
    int mx = 0, my = 0;
    if (s_drawHooks.mouseWindow) s_drawHooks.mouseWindow(&mx, &my);
    int bw, bh;
    BackBufferSize(&bw, &bh);
    Graphics_SetViewport(0, 0, bw, bh);
    Graphics_SetViewArea(0, 0, float(bw), float(bh), 0);
    Matrix identity;
    Matrix_Identity(&identity);
    Graphics_SetMatrix(kMatrixWorld, identity.m);
    const bool cull = Graphics_SpriteCullEnabled();
    Graphics_SetSpriteCull(false);
    const int32_t frames = Sprite_GetFrameCount(index);
    if (frames > 0 && !(s_cursorFrame < float(frames))) s_cursorFrame = 0;
    sprite->Draw(s_cursorFrame, float(mx), float(my), 1, 1, 0, 0xFFFFFF, 1);
    s_cursorFrame += 1;
    Graphics_FlushBatch();
    Graphics_SetSpriteCull(cull);
}

} // namespace

const RoomViewTable& Room_ViewTable() { return s_viewTable; }
void Room_SetDrawHooks(const RoomDrawHooks& hooks) { s_drawHooks = hooks; }

bool Room_PreDrawPass(const float view[4], bool clearFirst)
{
    s_clearBeforeEvent = clearFirst;
    s_clearedBeforeEvent = false;
    // Over every layer type, without the view steps of type 2 layers.
    EventPass(view, 76, LAYER_TYPE_ROOM | LAYER_TYPE_VIEW | LAYER_TYPE_GUI, false);
    s_clearBeforeEvent = false;
    return s_clearedBeforeEvent;
}

void Room_DrawView(const float view[4], float width, float height)
{
    // The UI layers of views are laid out in the view's size.
    const float viewSize[4] = {0, 0, width, height};
    if (g_Layers.uiOps.layout) g_Layers.uiOps.layout(viewSize, LAYER_TYPE_VIEW);
    if (Room_Current && Room_Current->clearDisplay) Graphics_Clear(0, 1.0f, 0, 6);
    Layers_DrawView(view);
}

void Room_UpdateViews()
{
    CRoom* room = Room_Current;
    s_viewTable.scaleX = s_viewTable.scaleY = 1;
    if (!room || !room->viewsEnabled) {
        for (DrawnView& d : g_DrawnViews) d.inUse = 0;
        s_viewTable.active = 0;
        s_viewTable.portScaleX = s_viewTable.portScaleY = 1;
        return;
    }
    for (int v = 0; v < 8 && Room_Current == room; ++v) {
        if (!room->views[v].visible) continue;
        Cameras_SetCurrentView(v);
        if (CCamera* c = CameraManager::GetCamera(room->views[v].camera)) c->Update();
    }
    if (Room_Current != room) return;
    for (DrawnView& d : g_DrawnViews) d.inUse = 0;
    s_viewTable.active = 0;
    int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    for (int v = 0; v < 8; ++v) {
        const RoomView& rv = room->views[v];
        if (!rv.visible) continue;
        const CCamera* c = CameraManager::GetCamera(rv.camera);
        DrawnView& d = g_DrawnViews[v];
        d = DrawnView{1, c ? c->width : rv.viewW, c ? c->height : rv.viewH, float(rv.portX), float(rv.portY), float(rv.portW),
                      float(rv.portH), c ? c->id : -1};
        d.viewX = c ? c->x : rv.viewX;
        d.viewY = c ? c->y : rv.viewY;
        d.angle = c ? c->angle : rv.angle;
        d.surface = rv.surface;
        ++s_viewTable.active;
        left = std::min(left, rv.portX);
        top = std::min(top, rv.portY);
        right = std::max(right, rv.portX + rv.portW);
        bottom = std::max(bottom, rv.portY + rv.portH);
    }
    if (s_viewTable.active > 0) {
        int w, h;
        TargetSize(AppSurface_InUse(), &w, &h);
        // Ports that span nothing keep the factors at 1.
        if (right > left) s_viewTable.scaleX = float(w) / float(int64_t(right) - left);
        if (bottom > top) s_viewTable.scaleY = float(h) / float(int64_t(bottom) - top);
    }
    s_viewTable.portScaleX = s_viewTable.scaleX;
    s_viewTable.portScaleY = s_viewTable.scaleY;
}

void Room_RenderSize(const CRoom* room, int32_t* width, int32_t* height)
{
    *width = room->width;
    *height = room->height;
    if (room->viewsEnabled) {
        int64_t w = 0, h = 0;
        for (const RoomView& v : room->views) {
            if (!v.visible) continue;
            w = std::max(w, int64_t(v.portX) + v.portW);
            h = std::max(h, int64_t(v.portY) + v.portH);
        }
        *width = int32_t(std::max<int64_t>(w, 8));
        *height = int32_t(std::max<int64_t>(h, 8));
    }
    // A size the device cannot make a texture of is cut to the largest it can;
    // a room with no size still gets a 1-pixel surface.
    const int32_t most = Graphics_MaxTextureSize() > 0 ? Graphics_MaxTextureSize() : 16384;
    *width = std::clamp(*width, 1, most);
    *height = std::clamp(*height, 1, most);
}

void Room_ApplyViewportSize()
{
    CRoom* room = Room_Current;
    if (!room) return;
    int32_t w, h;
    Room_RenderSize(room, &w, &h);
    const ApplicationSurface& app = AppSurface_State();
    if (w != app.width || h != app.height) Graphics_SetDefaultView(w, h);
    AppSurface_RequestSize(w, h);
}

void Room_DrawApplicationSurface(float x, float y, float width, float height)
{
    const ApplicationSurface& app = AppSurface_State();
    if (!AppSurface_InUse()) return;
    float r[4] = {x, y, width, height};
    if (AppSurface_KeepAspect() && app.width > 0 && app.height > 0) {
        int32_t box[4];
        AppSurface_Letterbox(int32_t(width), int32_t(height), app.width, app.height, true, box);
        r[0] = x + float(box[0]), r[1] = y + float(box[1]), r[2] = float(box[2] - box[0]), r[3] = float(box[3] - box[1]);
    }
    AppSurface_DrawStretched(r[0], r[1], r[2], r[3]);
}

void Room_Draw()
{
    CRoom* room = Room_Current;
    if (!room || !Graphics_HasDevice()) return;
    // 1. The application surface made, resized or freed.
    const bool surface = AppSurface_Prepare();
    // 2. The window, at scale 1.
    int bw, bh;
    BackBufferSize(&bw, &bh);
    Graphics_SetViewport(0, 0, bw, bh);
    Graphics_SetViewArea(0, 0, float(bw), float(bh), 0);
    s_viewTable.scaleX = s_viewTable.scaleY = 1;
    // 3. Pre-draw into the window; a clear it did not do is done now, or,
    // with the surface, just before post-draw draws into the window.
    const float whole[4] = {0, 0, float(room->width), float(room->height)};
    const bool clearDisplay = room->clearDisplay;
    const bool cleared = Room_PreDrawPass(whole, clearDisplay);
    DeferredStep();
    bool delayedClear = false;
    if (clearDisplay && !cleared) {
        if (surface) delayedClear = true;
        else Graphics_Clear(g_GameOptions.windowColour, 1.0f, 0, 7);
    }
    if (!Room_Current) return;
    room = Room_Current;
    // 4. Into the surface.
    const bool pushed = surface && AppSurface_InUse() && Surface_SetTarget(0, AppSurface_State().id, -1);
    // 5, 6. The views, or the whole room.
    Room_UpdateViews();
    if (Room_Current && Room_Current->viewsEnabled) {
        if (Room_Current->flag1) Graphics_Clear(g_GameOptions.windowColour, 1.0f, 0, 7);
        for (int v = 0; v < 8 && Room_Current; ++v)
            if (Room_Current->views[v].visible) DrawOneView(v);
    } else if (Room_Current) {
        DrawWithoutViews(Room_Current, surface);
    }
    // 7. Back to the window (a script that popped too far took it already).
    if (pushed && Surface_StackDepth() > 0) Surface_ResetTarget();
    if (!Room_Current) return;
    // 8. The GUI's view; post-draw into the window.
    float gui[4];
    SetGuiView(gui);
    if (delayedClear) Graphics_Clear(g_GameOptions.windowColour, 1.0f, 0, 7);
    Layers_DrawEventPass(gui, 77, 3);
    DeferredStep();
    Draw_State().depth = 0;
    // 9. The picture onto the window.
    if (AppSurface_State().drawEnabled && pushed) Room_DrawApplicationSurface(0, 0, float(bw), float(bh));
    // 10. The GUI passes.
    SetGuiView(gui);
    Render_SetDrawingGui(true);
    struct GuiFlag {
        ~GuiFlag() { Render_SetDrawingGui(false); }
    } guiFlag;
    const struct {
        int32_t subtype, mask;
        bool layers;
    } kGuiSteps[] = {{72, 4, false}, {74, 3, false}, {0, 4, true}, {64, 3, false}, {73, 4, false}, {75, 3, false}};
    for (const auto& step : kGuiSteps) {
        // The GUI's UI layers are laid out in the GUI rectangle first.
        if (step.layers && g_Layers.uiOps.layout) g_Layers.uiOps.layout(gui, LAYER_TYPE_GUI);
        if (step.layers) Layers_DrawLayers(gui, step.mask);
        else Layers_DrawEventPass(gui, step.subtype, step.mask);
        DeferredStep();
    }
    Render_SetDrawingGui(false);
    Draw_State().depth = 0;
    // 11. Every surface a script set must have been reset; the stack is
    // emptied so that the next frame draws where it should.
    if (const int depth = Surface_StackDepth()) {
        while (Surface_StackDepth() > 0)
            if (!Surface_ResetTarget()) break;
        Cameras_ResetCurrentView();
        Error_Raise("Unbalanced surface stack. You MUST use surface_reset_target() for each set. {%d}\n", depth);
        return;
    }
    DrawCursor();
    Cameras_ResetCurrentView();
}
