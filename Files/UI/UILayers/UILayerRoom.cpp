// UI layers in the room: each layer's room layer and its elements' room
// elements, made at the first room start of a game run; the layout passes
// (at that start, then for each drawn view and for the GUI) that lay a
// layer's tree out and place, anchor and stretch its elements' room
// elements in their boxes; and the measuring of leaf boxes by their
// elements.
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Layers/Layers.h"
#include "Files/Sequences/Sequences.h"
#include "Files/UI/UILayers/UILayers.h"
#include "Files/World/World.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace {

// Elements keep the id of their room element, not a pointer, and look it up here on each use. A
// negative id or no current room gives null, so callers test the result before touching it.
CLayerElement* RoomElement(int32_t id)
{
    return id >= 0 && Room_Current ? Layers_FindElement(Room_Current, id, nullptr) : nullptr;
}

// The box object a node carries, when it is one of ours.
CFlexNode* BoxOf(FlexNode* node)
{
    // Gives null for a node with no context, no owner, or an owner of another class. The tree
    // walks below recurse through the box this returns, so a node without one is skipped together
    // with everything under it.
    const FlexNodeContext* context = FlexPanel_Context(node);
    return context ? dynamic_cast<CFlexNode*>(context->owner) : nullptr;
}

// The measure callback of leaf boxes: a script measure function first, its
// answer the size the box's elements are measured in; then the largest
// natural size of the box's elements within what is available.
FlexSize MeasureBox(FlexNode* node, float askedWidth, FlexMeasureMode widthMode, float askedHeight, FlexMeasureMode heightMode)
{
    const FlexSize asked = FlexPanel_MeasureNode(node, askedWidth, widthMode, askedHeight, heightMode);
    const float width = asked.width, height = asked.height;
    // An undefined mode sets no limit on that axis, so the elements are offered FLT_MAX in place
    // of the asked size.
    const float availableWidth = widthMode == FLEX_MEASURE_UNDEFINED ? FLT_MAX : width;
    const float availableHeight = heightMode == FLEX_MEASURE_UNDEFINED ? FLT_MAX : height;
    // Elements of one box overlap rather than stack, so each axis takes its own maximum: 100 by 20
    // and 40 by 50 together measure 100 by 50. A box with no elements starts and stays at 0 by 0.
    float w = 0, h = 0;
    if (const CFlexNode* box = BoxOf(node)) {
        for (const UIElement* e : box->elements) {
            const FlexSize size = e->Measure(node, availableWidth, availableHeight);
            w = std::max(w, size.width);
            h = std::max(h, size.height);
        }
    }
    FlexSize result{w, h};
    // With elements 100 wide and 200 asked, an exact mode answers 200, an at-most mode answers 100
    // and an undefined mode answers 100. Height follows the same rule on its own mode.
    if (widthMode == FLEX_MEASURE_EXACTLY) result.width = width;
    else if (widthMode == FLEX_MEASURE_AT_MOST) result.width = std::min(width, w);
    if (heightMode == FLEX_MEASURE_EXACTLY) result.height = height;
    else if (heightMode == FLEX_MEASURE_AT_MOST) result.height = std::min(height, h);
    return result;
}

// The room elements of a box tree went with their room: the elements make
// new ones at the next attach.
void ForgetRoomElements(CFlexNode* box)
{
    // Resets ids only and removes nothing. AddToLayer returns at once while an id is set, so
    // without this walk the elements would stay out of the next room.
    for (size_t i = 0; i < FlexLayout_ChildCount(box->node); ++i)
        if (CFlexNode* child = BoxOf(FlexLayout_GetChild(box->node, i))) ForgetRoomElements(child);
    for (UIElement* e : box->elements) e->roomElementId = -1;
}

// A new room element's position, scales, angle, and colour and alpha from
// the element's ARGB colour.
template <typename RoomElement>
void Place(RoomElement* e, float x, float y, float scaleX, float scaleY, float angle, uint32_t colour)
{
    e->x = x;
    e->y = y;
    e->xScale = scaleX;
    e->yScale = scaleY;
    e->angle = angle;
    // The low 24 bits are the colour and the top byte is the alpha: 0x80FF0000 gives colour
    // 0xFF0000 and alpha 128 / 255, about 0.5. A colour of 0 is fully transparent.
    e->colour = colour & 0xFFFFFF;
    e->alpha = float(colour >> 24) / 255.0f;
}

struct UILayerRoomState {
    // Set by the first UILayers_RoomStarted and cleared by UILayers_Detached. It decides whether a
    // room start attaches every layer or only those that belong to their room.
    bool attached = false;   // this game run's layers are in the room
};
UILayerRoomState s_room;

} // namespace

// ---------------------------------------------------------------- routines

void UI_AnchorPosition(const UIRect& rect, float ox, float oy, int32_t anchor, float* x, float* y)
{
    float ax = 0, ay = 0;
    if (anchor >= 0 && anchor <= 8) {
        // The nine anchors form a grid read row by row: anchor 5 is column 2, row 1, the right
        // edge at middle height. For a box from 10 to 109 the columns give 10, 60 and 109, the
        // right edge being inclusive. An anchor outside 0 to 8 leaves 0, so the offset alone is
        // the position and the box plays no part.
        const int column = anchor % 3, row = anchor / 3;
        ax = column == 0 ? rect.left : column == 1 ? (rect.right - rect.left + 1) * 0.5f + rect.left : rect.right;
        ay = row == 0 ? rect.top : row == 1 ? (rect.bottom - rect.top + 1) * 0.5f + rect.top : rect.bottom;
    }
    *x = ax + ox;
    *y = ay + oy;
}

UIRect Rect_RotatedBounds(float right, float bottom, float px, float py, float angle)
{
    // Written as a negated test so that a NaN angle also takes the unturned box instead of
    // spreading through the corners.
    if (!(std::fabs(angle) > float(g_MathEpsilon))) return {0, 0, right, bottom};
    const double t = double(angle) * 3.1415927410125732 / 180.0;
    const float s = float(std::sin(t)), c = float(std::cos(t));
    const float xs[4] = {0, right, 0, right}, ys[4] = {0, 0, bottom, bottom};
    // Starts inside out, so the first corner replaces all four sides.
    UIRect r{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (int i = 0; i < 4; ++i) {
        // Each corner is moved to the pivot, turned and moved back. With right 9, bottom 4, pivot
        // (0, 0) and 90 degrees, the corners land within x -4 to 0 and y 0 to 9, so a 10 by 5 box
        // becomes 5 by 10 once the inclusive 1 is added back.
        const float x = (xs[i] - px) * c - (ys[i] - py) * s + px;
        const float y = (xs[i] - px) * s + (ys[i] - py) * c + py;
        r.left = std::min(r.left, x);
        r.top = std::min(r.top, y);
        r.right = std::max(r.right, x);
        r.bottom = std::max(r.bottom, y);
    }
    return r;
}

FlexSize UI_MeasureKeepAspect(const FlexNode* node, float availableWidth, float availableHeight, const FlexProperties& flex,
                              FlexSize natural)
{
    // The aspect matters only when the layout stretches at least one axis; otherwise the natural
    // size is the answer.
    if (!flex.keepAspect || !(flex.stretchWidth || flex.stretchHeight)) return natural;
    // A natural size of 0 has no aspect: the natural size stands.
    if (natural.width == 0 || natural.height == 0) return natural;
    const bool widthAuto = FlexLayout_GetSize(node, 0).unit == FLEX_UNIT_AUTO;
    const bool heightAuto = FlexLayout_GetSize(node, 1).unit == FLEX_UNIT_AUTO;
    float a = availableWidth;
    const float b = availableHeight;
    // An automatic axis has no size of its own to derive from, so the natural size stands in for
    // the available one.
    if (widthAuto) a = natural.width;
    const float f = heightAuto ? natural.height : b;
    const float r = natural.width / natural.height;
    float width = natural.width;
    // Natural 200 by 100 has r = 2. With a fixed width of 300 and automatic height, the result is
    // 200 by 150; with automatic width and a fixed height of 50, it is 100 by 100. The derived
    // axis is the automatic one: when the other is measured exactly, MeasureBox puts the given
    // size in its place. With both automatic, the natural size comes back.
    if (widthAuto) {
        if (!heightAuto) width = std::fabs(r * availableHeight);
        else if (!(r > a / f)) return {std::fabs(r * f), natural.height};
    }
    return {width, std::fabs(a / r)};
}

// ---------------------------------------------------------------- elements

namespace {

// The element goes into the layer at its order and comes to life there.
int32_t Insert(CRoom* room, CLayer* layer, CLayerElement* e, UIElement* ui)
{
    // The order and the link back to the UI element are set before the layer receives the room
    // element. UILayers_MoveElement and UILayers_ScaleElement later reach the UI element through
    // that link. The returned id is what the caller keeps as roomElementId.
    e->orderKey = ui->order;
    e->layoutLink = ui;
    return Layers_AddElement(room, layer, e, true);
}

// The room element's clip rectangle, made on first use.
void SetClip(CLayerElement* e, const UIRect& clip)
{
    // The four floats are allocated once per room element and overwritten by later layouts. When
    // the allocation fails, the element simply gets no clip rectangle.
    if (!e->clipRect) e->clipRect = static_cast<float*>(std::malloc(4 * sizeof(float)));
    if (!e->clipRect) return;
    e->clipRect[0] = clip.left;
    e->clipRect[1] = clip.top;
    e->clipRect[2] = clip.right;
    e->clipRect[3] = clip.bottom;
}

// The scales that stretch an image of natural size (w, h) to the box
// (rw, rh) on the stretched axes, keeping its aspect when asked; m and o
// come back as the width and height it takes.
void Stretch(const FlexProperties& flex, float w, float h, float rw, float rh, float* m, float* o)
{
    *m = flex.stretchWidth ? rw : w;
    *o = flex.stretchHeight ? rh : h;
    // A natural size of 0 has no aspect to keep.
    if (!flex.keepAspect || w == 0 || h == 0) return;
    // For a natural 200 by 100 (aspect 2) stretched both ways, a 300 by 100 box gives 200 by 100
    // and a 100 by 100 box gives 100 by 50: the largest size that fits. With one axis stretched,
    // that axis takes the box's size and the other follows from the aspect, even past the box.
    const float aspect = w / h;
    if (flex.stretchHeight) {
        const float t = aspect * *o;
        if (!flex.stretchWidth || *m > t) *m = t;
        else *o = *m / aspect;
    } else {
        *o = *m / aspect;
    }
}

// The instance-kind room element of an instance, or null.
CLayerInstanceElement* InstanceElement(int32_t instanceId)
{
    // Looks up by instance id, not by room element id, so it finds whichever room element
    // currently holds the instance.
    RoomLayerState* s = instanceId >= 0 && Room_Current ? Layers_OfRoom(Room_Current) : nullptr;
    return s ? s->instanceMap.Find(instanceId) : nullptr;
}

// The natural size of a sprite drawn at the scales and angle: its box turned
// about its origin.
FlexSize SpriteSize(const CSprite* s, float scaleX, float scaleY, float angle)
{
    // A mirrored sprite takes as much room as an unmirrored one, hence the absolute scales. The 1
    // taken off makes the edges inclusive and is added back below: 32 by 16 at scales 2 and 1,
    // unturned, spans 0 to 63 and 0 to 15 and measures 64 by 16.
    const float sx = std::fabs(scaleX), sy = std::fabs(scaleY);
    const UIRect b = Rect_RotatedBounds(float(s->width) * sx - 1, float(s->height) * sy - 1, float(s->xOrigin) * sx,
                                        float(s->yOrigin) * sy, -angle);
    return {b.right - b.left + 1, b.bottom - b.top + 1};
}

} // namespace

UIElement::~UIElement()
{
    // The id may outlive its room element, for instance when the room has changed, so the element
    // is removed only if the current room still finds it.
    if (roomElementId != -1 && Room_Current && RoomElement(roomElementId))
        Layers_RemoveElement(Room_Current, roomElementId, false, true);
}

void UIInstanceElement::AddToLayer(CRoom* room, CLayer* layer, bool runEvents)
{
    // Attaching again does nothing while the id is set. Only the current room is accepted, because
    // InstanceElement below searches Room_Current.
    if (roomElementId != -1 || !room || !layer || room != Room_Current) return;
    if (!ObjectType_Find(objectIndex)) {
        DebugConsole.Output("UI layer instance element: object %d does not exist\n", objectIndex);
        return;
    }
    const int id = instanceId >= 0 ? instanceId : Instance_NextId();
    auto* inst = new CInstance(x, y, id, objectIndex, true);
    // A slot for which the code table has nothing is stored as -1, the same as having no code.
    inst->preCreateCode = CodeTable_Get(preCreationCode) ? preCreationCode : -1;
    inst->creationCode = CodeTable_Get(creationCode) ? creationCode : -1;
    Instance_SetImageXScale(inst, scaleX);
    Instance_SetImageYScale(inst, scaleY);
    inst->imageSpeed = imageSpeed;
    inst->imageIndex = imageIndex;
    inst->imageBlend = colour & 0xFFFFFF;
    inst->imageAlpha = float(colour >> 24) / 255.0f;
    // Stretched instances do not turn.
    Instance_SetImageAngle(inst, flex.stretchWidth || flex.stretchHeight ? 0 : angle);
    // Must come before the InstanceElement lookup below, which supplies roomElementId. If that
    // lookup finds nothing, the id stays -1 and ApplyLayout searches again through
    // createdInstanceId.
    Layers_AddInstanceToLayer(room, layer, inst, order);
    Instance_AddToRoom(inst);
    Instance_CreatePhysicsBody(inst);
    createdInstanceId = inst->id;
    if (CLayerInstanceElement* e = InstanceElement(inst->id)) {
        roomElementId = e->id;
        e->layoutLink = this;
    }
    // Applied before either event runs or is queued, so the instance's own event code already
    // finds these variables.
    Instance_ApplyInitialVariables(inst, variables);
    if (runEvents) {
        Instance_PerformEvent(inst, inst, EVENT_PRECREATE, 0);
        inst->flags |= INSTANCE_CREATED;
        Instance_PerformEvent(inst, inst, EVENT_CREATE, 0);
    } else {
        // The starting room's creation pass runs its events and codes.
        Room_AppendCreationOrder(room, inst->id, 0);
    }
    // Done last, so an instance on a hidden layer is still fully set up, with its events run or
    // queued, before it is deactivated.
    if (!layer->visible) inst->Deactivate();
}

FlexSize UIInstanceElement::Measure(const FlexNode* node, float availableWidth, float availableHeight) const
{
    // Measures the sprite and scales the live instance has now, so a sprite changed by a script
    // counts at the next layout. With no instance or no sprite, the element takes no room.
    const CInstance* inst = createdInstanceId >= 0 ? Instance_Find(createdInstanceId) : nullptr;
    const CSprite* s = inst ? Sprite_Get(inst->spriteIndex) : nullptr;
    if (!s) return {0, 0};
    return UI_MeasureKeepAspect(node, availableWidth, availableHeight, flex, SpriteSize(s, inst->imageXScale, inst->imageYScale, angle));
}

void UIInstanceElement::ApplyLayout(const UIRect& rect, const UIRect& clip, bool clipped)
{
    CLayerElement* re = RoomElement(roomElementId);
    if (!re) {
        // Its room element was made again (the instance moved layers): the
        // instance's element now carries the layout.
        if (CLayerInstanceElement* found = InstanceElement(createdInstanceId)) {
            roomElementId = found->id;
            found->layoutLink = this;
            re = found;
        }
    }
    if (!re || re->Kind() != LAYER_ELEMENT_INSTANCE) return;
    CInstance* inst = static_cast<CLayerInstanceElement*>(re)->instance;
    if (!inst) return;
    // Starts from the element's own offset on each layout, never from the instance's present
    // position, so repeated layouts do not add up.
    float ox = x, oy = y;
    const CSprite* s = Sprite_Get(inst->spriteIndex);
    if (s && (flex.stretchWidth || flex.stretchHeight)) {
        // Measured at scale 1, so that dividing a wanted size by bw or bh below gives the image
        // scale directly.
        const UIRect b = Rect_RotatedBounds(float(s->width) - 1, float(s->height) - 1, float(s->xOrigin), float(s->yOrigin), -angle);
        const float bw = b.right - b.left + 1, bh = b.bottom - b.top + 1;
        const float rw = rect.right - rect.left + 1, rh = rect.bottom - rect.top + 1;
        // An image of no width or height has nothing to stretch.
        if (bw > 0 && bh > 0) {
            const float aspect = bw / bh;
            if (flex.stretchWidth && flex.stretchHeight) {
                float w = rw, h = rh;
                // Fits the image inside the box and centres it. For a 100 by 50 image in a 300 by
                // 100 box, w drops from 300 to 200, both scales become 2, and ox grows by 50, half
                // of the 100 left over.
                if (flex.keepAspect) {
                    if (w > h * aspect) w = h * aspect;
                    else h = w / aspect;
                }
                Instance_SetImageXScale(inst, w / bw);
                Instance_SetImageYScale(inst, h / bh);
                if (flex.keepAspect) {
                    ox -= (w - rw) * 0.5f;
                    oy -= (h - rh) * 0.5f;
                }
            } else if (flex.stretchWidth) {
                // With the aspect kept, the width alone sets both scales: a 100 by 50 image in a
                // 300 by 200 box gets scale 3, is 150 high, and moves down 25 to be centred. It
                // may come out taller than the box, in which case the shift is upwards.
                Instance_SetImageXScale(inst, rw / bw);
                if (flex.keepAspect) {
                    Instance_SetImageYScale(inst, inst->imageXScale);
                    oy -= (bh * inst->imageYScale - rh) * 0.5f;
                }
            } else {
                Instance_SetImageYScale(inst, rh / bh);
                if (flex.keepAspect) {
                    Instance_SetImageXScale(inst, inst->imageYScale);
                    ox -= (bw * inst->imageXScale - rw) * 0.5f;
                }
            }
        }
    }
    float px, py;
    UI_AnchorPosition(rect, ox, oy, flex.anchor, &px, &py);
    Instance_SetPosition(inst, px, py);
    if (clipped) SetClip(re, clip);
}

void UIAssetElement::AddToLayer(CRoom* room, CLayer* layer, bool)
{
    // An element that already has a room element is left alone. If the pool gives none below, the
    // id stays -1 and a later attach tries again.
    if (roomElementId != -1 || !room || !layer) return;
    // What the two kinds share; a stretched element does not turn.
    auto fill = [this](auto* e) {
        e->headPosition = position;
        e->speedType = speedType;
        Place(e, x, y, scaleX, scaleY, flex.stretchWidth || flex.stretchHeight ? 0 : angle, colour);
        e->name = name;
    };
    if (!sprite) {
        auto* e = static_cast<CLayerSequenceElement*>(ElementPool_Take(LAYER_ELEMENT_SEQUENCE));
        if (!e) return;
        e->sequenceIndex = asset;
        e->speedScale = speed;
        fill(e);
        roomElementId = Insert(room, layer, e, this);
        return;
    }
    auto* e = static_cast<CLayerSpriteElement*>(ElementPool_Take(LAYER_ELEMENT_SPRITE));
    if (!e) return;
    e->spriteIndex = asset;
    // For a sprite, position is the starting image; fill also writes it to headPosition, which
    // both kinds have.
    e->imageIndex = position;
    e->imageSpeed = speed;
    e->tileH = flex.tileHorizontal;
    e->tileV = flex.tileVertical;
    fill(e);
    roomElementId = Insert(room, layer, e, this);
    if (roomElementId == -1) DebugConsole.Output("Attempting to add a sprite element with an index of -1\n");
}

FlexSize UIAssetElement::Measure(const FlexNode* node, float availableWidth, float availableHeight) const
{
    if (!sprite) {
        // The index is checked against the count before Sequence_Get is called. A sequence
        // measures at its own width and height, with the element's scales and angle left out.
        const Sequence* q = asset >= 0 && asset < Sequences_Count() ? Sequence_Get(asset) : nullptr;
        if (!q) return {0, 0};
        return UI_MeasureKeepAspect(node, availableWidth, availableHeight, flex, {q->width, q->height});
    }
    const CSprite* s = Sprite_Get(asset);
    if (!s) return {0, 0};
    return UI_MeasureKeepAspect(node, availableWidth, availableHeight, flex, SpriteSize(s, scaleX, scaleY, angle));
}

void UIAssetElement::ApplyLayout(const UIRect& rect, const UIRect& clip, bool clipped)
{
    CLayerElement* re = RoomElement(roomElementId);
    // The kind is checked before the casts below, which themselves check nothing.
    if (!re || re->Kind() != (sprite ? LAYER_ELEMENT_SPRITE : LAYER_ELEMENT_SEQUENCE)) return;
    const float rw = rect.right - rect.left + 1, rh = rect.bottom - rect.top + 1;
    const bool stretch = flex.stretchWidth || flex.stretchHeight;
    if (!sprite) {
        auto* e = static_cast<CLayerSequenceElement*>(re);
        UI_AnchorPosition(rect, x, y, flex.anchor, &e->x, &e->y);
        const Sequence* q = asset >= 0 && asset < Sequences_Count() ? Sequence_Get(asset) : nullptr;
        if (q && stretch) {
            float m, o;
            Stretch(flex, q->width, q->height, rw, rh, &m, &o);
            // The scale is the wanted size over the natural one: 300 for a sequence 200 wide gives
            // 1.5. A natural size of 0 leaves the scale as it was, avoiding a division by zero.
            if (q->width != 0) e->xScale = m / q->width;
            if (q->height != 0) e->yScale = o / q->height;
        }
        if (clipped) SetClip(e, clip);
        return;
    }
    auto* e = static_cast<CLayerSpriteElement*>(re);
    UI_AnchorPosition(rect, x, y, flex.anchor, &e->x, &e->y);
    const CSprite* s = Sprite_Get(asset);
    if (s && stretch) {
        float m, o;
        // Stretch gets the size at the element's own scales, but its result is divided by the
        // unscaled sprite size. An axis not stretched therefore keeps its scale: 64 wide at scaleX
        // 2 goes in as 128 and comes out as 128 / 64 = 2. Reading scaleX rather than the room
        // element's xScale keeps repeated layouts from compounding.
        Stretch(flex, float(s->width) * scaleX, float(s->height) * scaleY, rw, rh, &m, &o);
        if (s->width != 0) e->xScale = m / float(s->width);
        if (s->height != 0) e->yScale = o / float(s->height);
    }
    // The tile area is left, top, width and height, unlike the clip rectangle, which holds left,
    // top, right and bottom.
    e->tileArea[0] = rect.left;
    e->tileArea[1] = rect.top;
    e->tileArea[2] = rw;
    e->tileArea[3] = rh;
    // Clipped to the clip handed down; a tiled axis also to the box.
    if (clipped || flex.tileHorizontal || flex.tileVertical) {
        // An axis that is not tiled keeps the clip handed down; while no box clips, that is the
        // whole layer's rectangle. A box from 0 to 99 tiled across under a clip from 20 to 299
        // ends up clipped from 20 to 99.
        UIRect c = clip;
        if (flex.tileHorizontal) {
            c.left = clipped ? std::max(rect.left, clip.left) : rect.left;
            c.right = clipped ? std::min(rect.right, clip.right) : rect.right;
        }
        if (flex.tileVertical) {
            c.top = clipped ? std::max(rect.top, clip.top) : rect.top;
            c.bottom = clipped ? std::min(rect.bottom, clip.bottom) : rect.bottom;
        }
        SetClip(e, c);
    }
}

void UITextElement::AddToLayer(CRoom* room, CLayer* layer, bool)
{
    if (roomElementId != -1 || !room || !layer) return;
    auto* e = static_cast<CLayerTextElement*>(ElementPool_Take(LAYER_ELEMENT_TEXT));
    if (!e) return;
    Place(e, x, y, scaleX, scaleY, angle, colour);
    e->fontIndex = font;
    e->xOrigin = originX;
    e->yOrigin = originY;
    e->origin = origin;
    // The room element gets its own copy of the text, so the two can change independently; the
    // name below is the same pointer in both.
    e->text = String_Duplicate(text.c_str());
    e->alignment = alignment;
    e->charSpacing = charSpacing;
    e->lineSpacing = lineSpacing;
    e->paragraphSpacing = paragraphSpacing;
    e->frameWidth = frameWidth;
    e->frameHeight = frameHeight;
    e->wrap = wrap;
    e->wrapMode = wrapMode ? 1 : 0;
    e->name = name;
    roomElementId = Insert(room, layer, e, this);
}

FlexSize UITextElement::BlockSize(const CLayerTextElement* e, float wrapWidth) const
{
    // Text, font and spacings are read from the room element, not from this object, so changes
    // made to the room element are what gets measured.
    const char* text = e->text ? e->text : "";
    Measured& m = measured_;
    // Unwrapped, the width it may take does not matter.
    const float width = e->wrap ? std::min(wrapWidth, float(INT32_MAX)) : 0;
    // Each input to the measuring calls is compared here. An input added to those calls must also
    // be added to this test and to Measured, or a stale size would be returned.
    if (m.valid && m.text == text && m.font == e->fontIndex && m.wrapWidth == width && m.wrap == e->wrap &&
        m.wrapMode == (e->wrapMode != 0) && m.charSpacing == e->charSpacing && m.lineSpacing == e->lineSpacing &&
        m.paragraphSpacing == e->paragraphSpacing)
        return m.size;
    float w = 0, h = 0;
    if (e->wrap)
        Text_MeasureBlock(text, e->fontIndex, int32_t(width), true, e->wrapMode != 0, e->charSpacing, e->lineSpacing,
                          e->paragraphSpacing, w, h);
    else
        Text_MeasureWithFont(text, e->fontIndex, e->charSpacing, e->lineSpacing, e->paragraphSpacing, w, h);
    // The values are matched to the fields of Measured by position, so their order must follow its
    // declaration.
    m = Measured{true, text, e->fontIndex, width, e->charSpacing, e->lineSpacing, e->paragraphSpacing, e->wrap, e->wrapMode != 0, {w, h}};
    return m.size;
}

FlexSize UITextElement::Measure(const FlexNode* node, float availableWidth, float availableHeight) const
{
    const auto* e = static_cast<const CLayerTextElement*>(RoomElement(roomElementId));
    if (!e || e->Kind() != LAYER_ELEMENT_TEXT) return {0, 0};
    float wrapWidth = frameWidth;
    // The wrap width is in the text's own units, before scaling. With 300 available and scaleX 2,
    // lines wrap at 150, and the block's width times 2 fills the 300 again. A scale of 0 skips the
    // division.
    if (flex.stretchWidth) wrapWidth = scaleX != 0 ? availableWidth / scaleX : availableWidth;
    const FlexSize size = BlockSize(e, wrapWidth);
    const FlexSize natural{size.width * scaleX, size.height * scaleY};
    // A wrapping text gets its height from how its lines break, so its aspect is not held.
    return wrap ? natural : UI_MeasureKeepAspect(node, availableWidth, availableHeight, flex, natural);
}

void UITextElement::ApplyLayout(const UIRect& rect, const UIRect& clip, bool clipped)
{
    auto* e = static_cast<CLayerTextElement*>(RoomElement(roomElementId));
    if (!e || e->Kind() != LAYER_ELEMENT_TEXT) return;
    const float rw = rect.right - rect.left + 1, rh = rect.bottom - rect.top + 1;
    if (wrap || !(flex.stretchWidth || flex.stretchHeight)) {
        // Its own scales.
        e->xScale = scaleX;
        e->yScale = scaleY;
    } else {
        // An unwrapped text stretched: its block scaled to the box.
        const FlexSize size = BlockSize(e, rw);
        float m, o;
        Stretch(flex, size.width, size.height, rw, rh, &m, &o);
        // With the aspect kept, the unstretched axis is written too, because Stretch derived a
        // size for it. A block 100 wide stretched to 300 at scaleX 1 gets xScale 3.
        if ((flex.stretchWidth || flex.keepAspect) && size.width != 0) e->xScale = m * scaleX / size.width;
        if ((flex.stretchHeight || flex.keepAspect) && size.height != 0) e->yScale = o * scaleY / size.height;
    }
    UI_AnchorPosition(rect, x, y, flex.anchor, &e->x, &e->y);
    // The frame is in the text's own units, so the box size is divided by the scale: 300 at xScale
    // 2 gives a frame of 150. The scales must therefore be settled before these two lines.
    e->frameWidth = flex.stretchWidth && e->xScale != 0 ? rw / e->xScale : frameWidth;
    e->frameHeight = flex.stretchHeight && e->yScale != 0 ? rh / e->yScale : frameHeight;
    if (clipped) SetClip(e, clip);
}

// ---------------------------------------------------------------- boxes

void CFlexNode::AttachToLayer(CRoom* room, CLayer* layer, bool runEvents)
{
    // The order of this walk does not set the drawing order; each element carries its own order
    // into the layer. Elements already attached ignore the call, so attaching a tree again only
    // fills in what is still to be made.
    for (size_t i = 0; i < FlexLayout_ChildCount(node); ++i)
        if (CFlexNode* child = BoxOf(FlexLayout_GetChild(node, i))) child->AttachToLayer(room, layer, runEvents);
    for (UIElement* e : elements) e->AddToLayer(room, layer, runEvents);
}

void CFlexNode::SetVisible(bool visible)
{
    // A node whose display is none hides its whole subtree, since the result, not the argument, is
    // passed down. Only room elements that exist now are changed.
    const bool shown = visible && FlexLayout_GetDisplay(node) != FLEX_DISPLAY_NONE;
    for (size_t i = 0; i < FlexLayout_ChildCount(node); ++i)
        if (CFlexNode* child = BoxOf(FlexLayout_GetChild(node, i))) child->SetVisible(shown);
    for (const UIElement* e : elements)
        if (CLayerElement* roomElement = RoomElement(e->roomElementId)) roomElement->visible = shown;
}

void CFlexNode::UpdateMeasure()
{
    const size_t count = FlexLayout_ChildCount(node);
    for (size_t i = 0; i < count; ++i)
        if (CFlexNode* child = BoxOf(FlexLayout_GetChild(node, i))) child->UpdateMeasure();
    // Elements decide the size of childless boxes only; a box with children drops the callback and
    // its own elements no longer count. Leaves are marked dirty on each pass because a new sprite
    // or text changes an element's size without the node itself changing.
    if (count == 0) {
        FlexLayout_SetMeasureFunc(node, MeasureBox);
        FlexLayout_MarkDirty(node);
    } else {
        FlexLayout_SetMeasureFunc(node, nullptr);
    }
}

void CFlexNode::ApplyLayout(const UIRect& offset, const UIRect& clip, bool clipped)
{
    // Layout positions are relative to the parent, so the parent's left and top are added on the
    // way down. Right and bottom are inclusive: left 10 and width 100 give right 109, and a width
    // of 0 gives a right edge one less than the left.
    const float left = offset.left + FlexLayout_LayoutLeft(node);
    const float top = offset.top + FlexLayout_LayoutTop(node);
    const UIRect rect{left, top, left + FlexLayout_LayoutWidth(node) - 1, top + FlexLayout_LayoutHeight(node) - 1};
    // A clipping box narrows the clip of everything below it.
    const UIRect boxClip = clipContent ? UIRect{std::max(rect.left, clip.left), std::max(rect.top, clip.top),
                                                std::min(rect.right, clip.right), std::min(rect.bottom, clip.bottom)}
                                       : clip;
    // Once a box clips, everything below stays clipped, and nested clipping boxes can only shrink
    // the rectangle. The box's own elements are clipped along with its children.
    const bool boxClipped = clipContent || clipped;
    for (size_t i = 0; i < FlexLayout_ChildCount(node); ++i)
        if (CFlexNode* child = BoxOf(FlexLayout_GetChild(node, i))) child->ApplyLayout(rect, boxClip, boxClipped);
    for (UIElement* e : elements) e->ApplyLayout(rect, boxClip, boxClipped);
}

// ---------------------------------------------------------------- layers

void CUILayer::AttachToRoom(CRoom* room, int32_t depth)
{
    const int32_t type = kind == 1 ? LAYER_TYPE_GUI : kind == 2 ? LAYER_TYPE_VIEW : LAYER_TYPE_ROOM;
    CLayer* layer = Layer_Create(room, depth, name.c_str(), type);
    if (!layer) return;
    layer->visible = visible;
    // The id is kept rather than the pointer, because a script may destroy the room layer; Layout
    // looks it up again each time.
    roomLayerId = layer->id;
    AttachToLayer(room, layer, false);
}

namespace {

// Every node of the subtree gets a box to hold elements (a node a script
// made has none).
void EnsureBoxes(FlexNode* node)
{
    FlexNodeContext* context = FlexPanel_Context(node);
    // Existing owners are left as they are. Without a box, BoxOf gives null and the walks that
    // attach, lay out and hide elements would pass over this node and its descendants.
    if (context && !context->owner) context->owner = new CUIPanel(node, nullptr, false);
    for (size_t i = 0; i < FlexLayout_ChildCount(node); ++i) EnsureBoxes(FlexLayout_GetChild(node, i));
}

// The GUI's visible rectangle.
UIRect GuiRect()
{
    ViewBounds bounds{};
    Render_GetViewBounds(&bounds, nullptr, nullptr);
    return {float(bounds.left), float(bounds.top), float(bounds.right), float(bounds.bottom)};
}

} // namespace

void CUILayer::SubtreeInserted(FlexNode* parent, FlexNode* child)
{
    // Order matters: the boxes must exist before the attach can walk them, and the parent must
    // drop its measure callback if it was a leaf until now. The room is already running, so
    // creation events run at once. The layout at the end places the new elements without waiting
    // for the next pass.
    EnsureBoxes(child);
    if (CFlexNode* box = BoxOf(parent)) box->UpdateMeasure();
    CLayer* layer = roomLayerId >= 0 && Room_Current ? RoomFindLayer(Room_Current, roomLayerId) : nullptr;
    if (CFlexNode* box = BoxOf(child); box && layer) box->AttachToLayer(Room_Current, layer, true);
    if (kind == 1) Layout(GuiRect(), LAYER_TYPE_GUI);
    else if (kind == 2 && Room_Current) Layout(UILayers_ViewSize(Room_Current), LAYER_TYPE_VIEW);
}

void CUILayer::Layout(const UIRect& rect, int32_t key)
{
    const CLayer* layer = roomLayerId >= 0 && Room_Current ? RoomFindLayer(Room_Current, roomLayerId) : nullptr;
    // A room layer a script destroyed is forgotten: the layer no longer lays out.
    if (roomLayerId >= 0 && !layer) {
        roomLayerId = -1;
        return;
    }
    // A hidden layer is laid out once, so its elements have places, and then skipped until shown.
    // A layer of another type than the pass is skipped too, which lets UILayers_Layout offer each
    // pass to every layer.
    if (layer && ((!layer->visible && laidOut) || layer->type != key)) return;
    if (!FlexPanel_CheckNotLaying()) return;
    // The rectangle is kept as given, before the offsets are added, so UILayers_Relayout can pass
    // it back in without shifting the layer twice.
    lastRect = rect;
    lastKey = key;
    // Must come before the calculation: it sets or removes the measure callbacks and marks the
    // leaves dirty, so the sizes of changed elements are taken anew.
    UpdateMeasure();
    {
        FlexLayoutScope scope;
        const int32_t d = direction >= 0 && direction < FLEX_DIRECTION_COUNT ? direction : FLEX_DIRECTION_LTR;
        // The size is right minus left with no 1 added, since the passes built here give {0, 0,
        // width, height}; only the boxes' own rectangles are inclusive.
        FlexLayout_CalculateLayout(node, rect.right - rect.left, rect.bottom - rect.top, FlexDirection(d));
    }
    // The GUI offsets display_set_gui_maximise was given (the host's; 2^31
    // while not given), then the layer's own.
    constexpr float kNotGiven = 2147483648.0f;
    float gx = kNotGiven, gy = kNotGiven;
    if (const auto guiOffsets = Graphics_Host().guiOffsets) guiOffsets(&gx, &gy);
    // The offsets move the finished layout and do not affect any size. With no host offset and a
    // layer offset of 10, dx is 10.
    const float dx = (gx == kNotGiven ? 0.0f : gx) + offset[0], dy = (gy == kNotGiven ? 0.0f : gy) + offset[1];
    const UIRect moved{rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
    // The layer's rectangle is also the starting clip, but clipped is false, so it takes effect
    // only where a clipping box or a tiled sprite uses it.
    ApplyLayout(moved, moved, false);
    laidOut = true;
}

namespace {

// The back buffer's size, the window's while there is none.
void BackBufferSize(float* w, float* h)
{
    if (const GPUTexture* back = Graphics_BackBuffer()) {
        *w = float(back->width);
        *h = float(back->height);
        return;
    }
    const GraphicsHost& host = Graphics_Host();
    *w = host.sharedWidth ? float(*host.sharedWidth) : 0;
    *h = host.sharedHeight ? float(*host.sharedHeight) : 0;
}

} // namespace

void CUILayer::LayoutBeforeRead()
{
    float w = 0, h = 0;
    // For a GUI layer this size is only the fallback: an active camera's size replaces it, or,
    // with no camera, the application surface's when neither of its sides is negative.
    BackBufferSize(&w, &h);
    if (kind != 1) {
        Layout({0, 0, w, h}, kind);
        return;
    }
    // The application surface is made at the back buffer's size when it
    // does not exist yet.
    if (const CCamera* camera = CameraManager::Active()) {
        w = camera->width;
        h = camera->height;
    } else if (const ApplicationSurface& surface = AppSurface_State(); surface.width >= 0 && surface.height >= 0) {
        w = float(surface.width);
        h = float(surface.height);
    }
    Layout({0, 0, w, h}, LAYER_TYPE_GUI);
}

UIRect UILayers_ViewSize(const CRoom* room)
{
    float w = float(room->width), h = float(room->height);
    // Only the first visible view counts. With views disabled the loop never runs, and with none
    // visible it finds nothing; both leave the room's own size.
    for (int v = 0; room->viewsEnabled && v < 8; ++v) {
        const RoomView& view = room->views[v];
        if (!view.visible) continue;
        // Its camera's view, else the surface it draws to, else its port.
        if (const CCamera* camera = CameraManager::GetCamera(view.camera)) {
            w = camera->width;
            h = camera->height;
        } else if (view.surface >= 0 && Surface_Exists(view.surface)) {
            w = float(Surface_GetWidth(view.surface));
            h = float(Surface_GetHeight(view.surface));
        } else {
            w = float(view.portW);
            h = float(view.portH);
        }
        break;
    }
    return {0, 0, w, h};
}

void UILayers_Shown(const CLayer* layer)
{
    // Layout skips hidden layers once they have been laid out, so a layer just shown may hold old
    // positions and is laid out here. The room layer must already be marked visible by then, or
    // Layout would skip it again.
    CUILayer* ui = layer && layer->name ? UILayers_FindByName(layer->name) : nullptr;
    if (!ui || !Room_Current) return;
    if (layer->type == LAYER_TYPE_GUI) {
        ui->Layout(GuiRect(), LAYER_TYPE_GUI);
    } else {
        ui->Layout(UILayers_ViewSize(Room_Current), LAYER_TYPE_VIEW);
    }
}

void UILayers_Relayout(const CLayerElement* element)
{
    // Repeats the last pass with the same rectangle and key, for a change to an element between
    // passes. An element on a layer that is not a UI layer's is ignored.
    if (CUILayer* ui = element->layer ? UILayers_FindByRoomLayer(element->layer->id) : nullptr)
        ui->Layout(ui->lastRect, ui->lastKey);
}

void UILayers_MoveElement(CLayerElement* element, int axis, float value)
{
    float* offset = nullptr;
    float at = 0;
    if (element->kind == LAYER_ELEMENT_SPRITE) {
        auto* e = static_cast<CLayerSpriteElement*>(element);
        auto* ui = static_cast<UIAssetElement*>(element->layoutLink);
        offset = axis ? &ui->y : &ui->x;
        at = axis ? e->y : e->x;
    } else if (element->kind == LAYER_ELEMENT_TEXT) {
        auto* e = static_cast<CLayerTextElement*>(element);
        auto* ui = static_cast<UITextElement*>(element->layoutLink);
        offset = axis ? &ui->y : &ui->x;
        at = axis ? e->y : e->x;
    }
    // The value is a position in the layer while the offset is relative to the anchor, so only the
    // difference is added: an element at 110 with offset 10, moved to 130, gets offset 30 and
    // lands on 130 at the next layout. Call this before changing the room element's own position,
    // or the difference would be 0.
    if (offset) *offset += value - at;
}

void UILayers_ScaleElement(CLayerElement* element, int axis, float value)
{
    // A text that is not stretched gets its scales rewritten from the UI element at each layout,
    // so a new scale has to be stored there to last.
    if (element->kind != LAYER_ELEMENT_TEXT) return;
    auto* ui = static_cast<UITextElement*>(element->layoutLink);
    (axis ? ui->scaleY : ui->scaleX) = value;
}

void UILayers_RoomStarted(CRoom* room)
{
    if (!room) return;
    if (s_room.attached) {
        // GUI and view layers travel with the game; the others belong to
        // their room and join each new one afresh, at their first depth.
        int32_t depth = 1;
        for (CUILayer* layer : UILayers_All()) {
            // The depth counts every layer, skipped ones included, so each gets the depth it had
            // at the first start: after one GUI layer, a room layer is again at 2.
            const int32_t at = depth++;
            if (layer->kind == 1 || layer->kind == 2) continue;
            ForgetRoomElements(layer);
            // Lets a hidden layer have its one layout in the new room as well.
            layer->laidOut = false;
            layer->AttachToRoom(room, at);
        }
        return;
    }
    s_room.attached = true;
    const UIRect gui = GuiRect();
    const UIRect view = UILayers_ViewSize(room);
    int32_t depth = 1;
    for (CUILayer* layer : UILayers_All()) {
        // Each layer is attached before it is laid out, because Layout places room elements that
        // the attach makes. Layers of other kinds are only attached here.
        layer->AttachToRoom(room, depth++);
        if (layer->kind == 1) layer->Layout(gui, LAYER_TYPE_GUI);
        else if (layer->kind == 2) layer->Layout(view, LAYER_TYPE_VIEW);
    }
}

void UILayers_Layout(const float rect[4], int32_t key)
{
    // The four floats are left, top, right and bottom.
    const UIRect r{rect[0], rect[1], rect[2], rect[3]};
    for (CUILayer* layer : UILayers_All()) layer->Layout(r, key);
}

// Makes the next room start attach every layer again, GUI and view layers included.
void UILayers_Detached() { s_room.attached = false; }
