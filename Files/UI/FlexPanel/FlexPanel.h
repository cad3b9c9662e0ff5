// Flex-panel nodes: layout nodes of our flex-box library that scripts hold
// as "flexpanel" references, each with a record of its own (name, data
// struct, handle, owner) carried as the layout node's context. The UI
// module's files share this header; other modules use Files/UI/UI.h.
#pragma once
#include "Files/Script/Script.h"
#include "Files/UI/FlexLayout/FlexLayout.h"

#include <cstdint>

// What carries a node inside a UI layer, or holds the layer elements a
// description gave it. Freeing the node destroys its owner.
class FlexNodeOwner {
public:
    virtual ~FlexNodeOwner() = default;
    // True only for the node object a UI layer holds as its root.
    virtual bool IsLayerRoot() const = 0;
    // Adds "layerElements" (the elements' structs) and "clipContent" to a
    // node's struct.
    virtual void WriteStruct(CScriptObject* target) const = 0;
    // A script inserted child below parent in the tree this node roots: a
    // UI layer's root makes the room elements of the child's subtree, with
    // their creation events, and lays the layer out again.
    virtual void SubtreeInserted(FlexNode* parent, FlexNode* child) { (void)parent, (void)child; }
    // A position of a node in the tree this node roots was read before any
    // layout of it: a UI layer's root lays its layer out.
    virtual void LayoutBeforeRead() {}
    // The largest order among the elements held here (0 without any), and
    // every held element's order moved by delta (clamped to 32 bits).
    virtual int32_t MaxElementOrder() const = 0;
    virtual void ShiftElementOrders(int64_t delta) = 0;
    // Shows or hides the room elements of the subtree this node roots; a
    // node whose display is none hides its own whatever is asked.
    virtual void SetVisible(bool visible) = 0;
};

// The holder of the layer elements a description gives a node (an array of
// element structs), owning them; raises the element errors.
FlexNodeOwner* FlexPanel_MakeElementHolder(FlexNode* node, const RValue* elements, bool clipContent);

struct FlexNodeContext {
    char* name = nullptr;             // owned; null while the node has none
    CScriptObject* data = nullptr;    // in the collector's root set while held
    int32_t nameSlot = 0;             // variable slot id of the name; 0 without one
    int32_t handle = -1;              // index in the node table and the measure cells
    FlexNodeOwner* owner = nullptr;

    static void SetName(FlexNodeContext* context, const char* text);
    static void SetData(FlexNodeContext* context, CScriptObject* data);
};

// Description keys, in the order their slot ids are resolved.
enum FlexKey : int {
    FK_ALIGN_CONTENT, FK_ALIGN_ITEMS, FK_ALIGN_SELF, FK_ASPECT_RATIO, FK_DISPLAY, FK_FLEX, FK_FLEX_GROW,
    FK_FLEX_BASIS, FK_FLEX_SHRINK, FK_FLEX_DIRECTION, FK_FLEX_WRAP, FK_GAP_COLUMN, FK_GAP_ROW, FK_ROW_GAP, FK_GAP,
    FK_JUSTIFY_CONTENT, FK_DIRECTION, FK_MARGIN_LEFT, FK_MARGIN_RIGHT, FK_MARGIN_TOP, FK_MARGIN_BOTTOM,
    FK_MARGIN_START, FK_MARGIN_END, FK_MARGIN_HORIZONTAL, FK_MARGIN_VERTICAL, FK_MARGIN, FK_MARGIN_INLINE,
    FK_PADDING_LEFT, FK_PADDING_RIGHT, FK_PADDING_TOP, FK_PADDING_BOTTOM, FK_PADDING_START, FK_PADDING_END,
    FK_PADDING_HORIZONTAL, FK_PADDING_VERTICAL, FK_PADDING, FK_BORDER_LEFT, FK_BORDER_RIGHT, FK_BORDER_TOP,
    FK_BORDER_BOTTOM, FK_BORDER_START, FK_BORDER_END, FK_BORDER_HORIZONTAL, FK_BORDER_VERTICAL, FK_BORDER,
    FK_BORDER_WIDTH, FK_LEFT, FK_RIGHT, FK_TOP, FK_BOTTOM, FK_START, FK_END, FK_HORIZONTAL, FK_VERTICAL,
    FK_POSITION, FK_POSITION_TYPE, FK_MIN_WIDTH, FK_MAX_WIDTH, FK_MIN_HEIGHT, FK_MAX_HEIGHT, FK_WIDTH, FK_HEIGHT,
    FK_NODES, FK_NAME, FK_DATA, FK_HAD_OVERFLOW, FK_VALUE, FK_UNIT, FK_LAYER_ELEMENTS, FK_CLIP_CONTENT,
    FK_COUNT
};
// The key's variable slot id (resolved at the first node creation of a pass).
int FlexPanel_KeySlot(FlexKey key);

// A struct or other object as a value (storage that holds nothing yet).
inline RValue FlexPanel_ObjectValue(CScriptObject* object)
{
    RValue v;
    v.obj = object;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

// Nodes and their handles.
FlexNodeContext* FlexPanel_Context(const FlexNode* node);
// A new node (null when the layout library made none); the first of a pass
// resolves the key slot ids and makes the measure cells.
FlexNode* FlexPanel_CreateNode(FlexNodeOwner* owner);
void FlexPanel_FreeNode(FlexNode* node, bool recursive);
// The live node a built-in's argument names (a flexpanel reference or a plain
// handle number); raises the invalid-reference error and gives null otherwise.
FlexNode* FlexPanel_GetNodeArg(const RValue* args, int position);
// The node's reference, for results.
RValue FlexPanel_NodeRef(const FlexNode* node);
// The node with this handle, or null for a freed or never-given one.
FlexNode* FlexPanel_NodeAt(int32_t handle);

// The layout library's measure callback of a node whose measure cell holds
// a script method: the method's answer for the size the layout asks (its
// "width" and "height" replacing the asked ones); the asked size when the
// cell holds none.
FlexSize FlexPanel_MeasureNode(FlexNode* node, float width, FlexMeasureMode widthMode, float height,
                               FlexMeasureMode heightMode);
// The script measure function cell of a handle (undefined when none).
RValue* FlexPanel_MeasureCell(int32_t handle);
// Stores a counted copy of value in the handle's cell.
void FlexPanel_SetMeasureCell(int32_t handle, const RValue* value);

// Layouts: a layout runs inside this scope; tree and layout built-ins that
// a measure function calls meanwhile are refused.
class FlexLayoutScope {
public:
    FlexLayoutScope();
    ~FlexLayoutScope();
    FlexLayoutScope(const FlexLayoutScope&) = delete;
    FlexLayoutScope& operator=(const FlexLayoutScope&) = delete;
};
// Raises "flexpanel tree cannot change during layout" and returns false while
// a layout runs.
bool FlexPanel_CheckNotLaying();

// Descriptions. Applies a description (a struct; anything else changes
// nothing) to node and builds its children; false when a node met an
// unknown key (the message is kept, FlexPanel_PendingUnknownKey).
bool FlexPanel_CreateNodeFromStruct(FlexNode* node, const RValue* description);
const char* FlexPanel_PendingUnknownKey();
// A new struct describing node and its subtree.
void FlexPanel_NodeToStruct(FlexNode* node, RValue* result);
// Writes a length (points as a number, percent as "n%", auto as "auto";
// nothing for undefined) under slot.
void FlexPanel_SetValueMember(CScriptObject* target, int slot, FlexValue value);
// Makes result a new struct {value, unit}.
void FlexPanel_ValueToStruct(RValue* result, FlexValue value);

// Built-in handlers the registration (FlexPanelStyle.cpp) names, by file.
#define FLEXPANEL_HANDLER(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
FLEXPANEL_HANDLER(F_FlexpanelDeleteNode);
FLEXPANEL_HANDLER(F_FlexpanelCreateNode);
FLEXPANEL_HANDLER(F_FlexpanelNodeGetStruct);
FLEXPANEL_HANDLER(F_FlexpanelNodeInsertChild);
FLEXPANEL_HANDLER(F_FlexpanelNodeRemoveChild);
FLEXPANEL_HANDLER(F_FlexpanelNodeRemoveAllChildren);
FLEXPANEL_HANDLER(F_FlexpanelNodeGetNumChildren);
FLEXPANEL_HANDLER(F_FlexpanelNodeGetChild);
FLEXPANEL_HANDLER(F_FlexpanelNodeGetChildHash);
FLEXPANEL_HANDLER(F_FlexpanelNodeGetParent);
FLEXPANEL_HANDLER(F_FlexpanelNodeGetName);
FLEXPANEL_HANDLER(F_FlexpanelNodeSetName);
FLEXPANEL_HANDLER(F_FlexpanelNodeGetData);
FLEXPANEL_HANDLER(F_FlexpanelNodeSetData);
FLEXPANEL_HANDLER(F_FlexpanelNodeGetMeasureFunction);
FLEXPANEL_HANDLER(F_FlexpanelNodeSetMeasureFunction);
FLEXPANEL_HANDLER(F_FlexpanelCalculateLayout);
FLEXPANEL_HANDLER(F_FlexpanelNodeLayoutGetPosition);
FLEXPANEL_HANDLER(F_FlexpanelSetRoundingScale);
FLEXPANEL_HANDLER(F_FlexpanelGetRoundingScale);
#undef FLEXPANEL_HANDLER

// The module's record hooks for the node table.
void FlexPanel_Start();
void FlexPanel_Shutdown();
