// UI elements: the instances, sequences, sprites and texts that sit in the
// layout boxes of UI layers and of flex-panel nodes given layer elements,
// with the flex properties that say how each sits in its box; built from
// the UILR chunk's element records or from element structs, and written
// back as structs of the same shape.
#pragma once
#include "Files/UI/FlexPanel/FlexPanel.h"

#include <cstdint>
#include <string>
#include <vector>

struct FlexProperties {
    bool visible = true;
    int32_t anchor = 0;   // 0 TopLeft ... 8 BottomRight, 9 Custom
    bool stretchWidth = false;
    bool stretchHeight = false;
    bool tileHorizontal = false;
    bool tileVertical = false;
    bool keepAspect = false;
};

// The names of the keys an element struct's readers consumed.
using UIElementKeySet = std::vector<std::string>;

struct CRoom;
class CLayer;
struct CLayerElement;
struct CLayerTextElement;

// A layout box's rectangle: left, top, right, bottom, right and bottom
// inclusive (a box at x of width w spans x to x + w - 1).
struct UIRect {
    float left, top, right, bottom;
};

class UIElement {
public:
    virtual ~UIElement();
    // A new struct describing the element.
    virtual void ToStruct(RValue* out) const = 0;
    // Makes the element's room element on the layer, once; runEvents: an
    // instance's creation events run now (otherwise the room start that
    // attaches the layer runs them).
    virtual void AddToLayer(CRoom* room, CLayer* layer, bool runEvents) = 0;
    // The element's size in the node's box of at most the available size.
    virtual FlexSize Measure(const FlexNode* node, float availableWidth, float availableHeight) const = 0;
    // Places the room element in its laid-out box; clipped: a box at or
    // above it clips its content, to clip.
    virtual void ApplyLayout(const UIRect& rect, const UIRect& clip, bool clipped) = 0;

    int32_t order = 0;
    int32_t roomElementId = -1;
    FlexProperties flex;
};

class UIInstanceElement : public UIElement {
public:
    ~UIInstanceElement() override;
    void ToStruct(RValue* out) const override;
    void AddToLayer(CRoom* room, CLayer* layer, bool runEvents) override;
    FlexSize Measure(const FlexNode* node, float availableWidth, float availableHeight) const override;
    void ApplyLayout(const UIRect& rect, const UIRect& clip, bool clipped) override;
    int32_t objectIndex = 0;
    int32_t instanceId = -1;
    CScriptObject* variables = nullptr;   // in the collector's root set while held
    int32_t preCreationCode = -1;   // code-table slots, -1 none
    int32_t creationCode = -1;
    float x = 0, y = 0, scaleX = 1, scaleY = 1, imageSpeed = 1, imageIndex = 1;
    uint32_t colour = 0;
    float angle = 0;
    int32_t createdInstanceId = -1;
};

// Sequences and sprites share one layout.
class UIAssetElement : public UIElement {
public:
    explicit UIAssetElement(bool sprite) : sprite(sprite) {}
    void ToStruct(RValue* out) const override;
    void AddToLayer(CRoom* room, CLayer* layer, bool runEvents) override;
    FlexSize Measure(const FlexNode* node, float availableWidth, float availableHeight) const override;
    void ApplyLayout(const UIRect& rect, const UIRect& clip, bool clipped) override;
    bool sprite;
    const char* name = nullptr;   // in the game file
    int32_t asset = 0;
    float x = 0, y = 0, scaleX = 1, scaleY = 1;
    uint32_t colour = 0;
    float speed = 1;
    int32_t speedType = 0;
    float position = 0;           // head position or image index
    float angle = 0;
};

class UITextElement : public UIElement {
public:
    void ToStruct(RValue* out) const override;
    void AddToLayer(CRoom* room, CLayer* layer, bool runEvents) override;
    FlexSize Measure(const FlexNode* node, float availableWidth, float availableHeight) const override;
    void ApplyLayout(const UIRect& rect, const UIRect& clip, bool clipped) override;
    const char* name = nullptr;
    float x = 0, y = 0;
    int32_t font = 0;
    float scaleX = 1, scaleY = 1, angle = 0;
    uint32_t colour = 0;
    float originX = 0, originY = 0;
    int32_t origin = 0;
    std::string text;
    int32_t alignment = 0;
    float charSpacing = 0, lineSpacing = 0, paragraphSpacing = 0;
    float frameWidth = 0, frameHeight = 0;
    bool wrap = false, wrapMode = false;

private:
    // The block of the room element's text at its own scale 1: wrapped in
    // wrapWidth when it wraps, else as its lines run. The last block is kept
    // with what it was measured from, so a layout in which nothing changed
    // measures without splitting the text again.
    FlexSize BlockSize(const CLayerTextElement* e, float wrapWidth) const;
    struct Measured {
        bool valid = false;
        std::string text;
        int32_t font = -1;
        float wrapWidth = 0, charSpacing = 0, lineSpacing = 0, paragraphSpacing = 0;
        bool wrap = false, wrapMode = false;
        FlexSize size{0, 0};
    };
    mutable Measured measured_;
};

// The point of the box the anchor picks, plus the offset (Custom: the
// offset alone).
void UI_AnchorPosition(const UIRect& rect, float ox, float oy, int32_t anchor, float* x, float* y);
// The bounds of box (0, 0)-(right, bottom) turned by angle degrees about
// the pivot; the box itself for an angle within the script epsilon.
UIRect Rect_RotatedBounds(float right, float bottom, float px, float py, float angle);
// The size an element keeping its aspect measures in the node's box.
FlexSize UI_MeasureKeepAspect(const FlexNode* node, float availableWidth, float availableHeight, const FlexProperties& flex,
                              FlexSize natural);

// An element from an element struct ("type" "Instance", "Sequence",
// "Sprite" or "Text"); raises the struct errors and gives null after one.
UIElement* UIElement_FromStruct(CScriptObject* description);
