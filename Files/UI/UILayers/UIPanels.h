// Layout boxes that carry UI elements: a flex-panel node's owner holding the
// node's elements, in the order they were built, and whether the box clips
// what lies below it.
#pragma once
#include "Files/UI/UILayers/UIElements.h"

#include <vector>

class CFlexNode : public FlexNodeOwner {
public:
    ~CFlexNode() override;
    bool IsLayerRoot() const override { return false; }
    void WriteStruct(CScriptObject* target) const override;
    int32_t MaxElementOrder() const override;
    void ShiftElementOrders(int64_t delta) override;
    // Child boxes first, then the room elements of the box's own elements.
    void SetVisible(bool visible) override;
    // Appends the elements an array of element structs describes; raises at
    // the first bad one, the elements before it staying.
    void AddFromStructs(const RValue* list);

    // The walks over the box tree: child boxes first, then the box's own
    // elements. Child nodes without a box (nodes a script inserted) are
    // passed over.
    void AttachToLayer(CRoom* room, CLayer* layer, bool runEvents);
    // Leaves measure the elements they hold; boxes with children measure
    // nothing.
    void UpdateMeasure();
    // The box's rectangle from its layout, moved by offset (its parent's
    // rectangle); clip and clipped as a clipping box above hands them down.
    void ApplyLayout(const UIRect& offset, const UIRect& clip, bool clipped);

    std::vector<UIElement*> elements;   // owned
    FlexNode* node = nullptr;           // the node table's
    bool clipContent = false;
};

// A box below a layer's root, or the holder of a description's elements.
class CUIPanel : public CFlexNode {
public:
    // The holder of the elements an array of element structs describes.
    CUIPanel(FlexNode* node, const RValue* elements, bool clipContent);
};
