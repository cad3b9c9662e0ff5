// Flex-box layout over plain node records.
//
// A node holds its style, its children and the results of its last layout.
// FlexLayout_CalculateLayout lays a tree out; only nodes whose style, children
// or measured content changed since (their "dirty" path) are laid out again,
// the rest answer from a per-node cache of earlier results.
//
// Enumerations, edges, gutters and units are numbered as scripts pass them to
// the flexpanel built-ins, so those built-ins hand the numbers straight on.
#pragma once

#include <cstddef>
#include <cstdint>

enum FlexUnit : uint8_t { FLEX_UNIT_UNDEFINED = 0, FLEX_UNIT_POINT = 1, FLEX_UNIT_PERCENT = 2, FLEX_UNIT_AUTO = 3 };

enum FlexEdge : uint8_t {
    FLEX_EDGE_LEFT = 0, FLEX_EDGE_TOP = 1, FLEX_EDGE_RIGHT = 2, FLEX_EDGE_BOTTOM = 3,
    FLEX_EDGE_START = 4, FLEX_EDGE_END = 5, FLEX_EDGE_HORIZONTAL = 6, FLEX_EDGE_VERTICAL = 7,
    FLEX_EDGE_ALL = 8,
};
constexpr int FLEX_EDGE_COUNT = 9;

enum FlexGutter : uint8_t { FLEX_GUTTER_COLUMN = 0, FLEX_GUTTER_ROW = 1, FLEX_GUTTER_ALL = 2 };
constexpr int FLEX_GUTTER_COUNT = 3;

enum FlexAlign : uint8_t {
    FLEX_ALIGN_AUTO = 0, FLEX_ALIGN_FLEX_START = 1, FLEX_ALIGN_CENTER = 2, FLEX_ALIGN_FLEX_END = 3,
    FLEX_ALIGN_STRETCH = 4, FLEX_ALIGN_BASELINE = 5, FLEX_ALIGN_SPACE_BETWEEN = 6,
    FLEX_ALIGN_SPACE_AROUND = 7, FLEX_ALIGN_SPACE_EVENLY = 8,
};
constexpr int FLEX_ALIGN_COUNT = 9;

enum FlexDirection : uint8_t { FLEX_DIRECTION_INHERIT = 0, FLEX_DIRECTION_LTR = 1, FLEX_DIRECTION_RTL = 2 };
constexpr int FLEX_DIRECTION_COUNT = 3;

enum FlexDisplay : uint8_t { FLEX_DISPLAY_FLEX = 0, FLEX_DISPLAY_NONE = 1 };
constexpr int FLEX_DISPLAY_COUNT = 2;

enum FlexFlow : uint8_t { FLEX_FLOW_COLUMN = 0, FLEX_FLOW_COLUMN_REVERSE = 1, FLEX_FLOW_ROW = 2, FLEX_FLOW_ROW_REVERSE = 3 };
constexpr int FLEX_FLOW_COUNT = 4;

enum FlexJustify : uint8_t {
    FLEX_JUSTIFY_FLEX_START = 0, FLEX_JUSTIFY_CENTER = 1, FLEX_JUSTIFY_FLEX_END = 2,
    FLEX_JUSTIFY_SPACE_BETWEEN = 3, FLEX_JUSTIFY_SPACE_AROUND = 4, FLEX_JUSTIFY_SPACE_EVENLY = 5,
};
constexpr int FLEX_JUSTIFY_COUNT = 6;

enum FlexPositionType : uint8_t { FLEX_POSITION_STATIC = 0, FLEX_POSITION_RELATIVE = 1, FLEX_POSITION_ABSOLUTE = 2 };
constexpr int FLEX_POSITION_TYPE_COUNT = 3;

enum FlexWrap : uint8_t { FLEX_WRAP_NO_WRAP = 0, FLEX_WRAP_WRAP = 1, FLEX_WRAP_REVERSE = 2 };
constexpr int FLEX_WRAP_COUNT = 3;

// How a measure callback may use the size it is given.
enum FlexMeasureMode : uint8_t { FLEX_MEASURE_UNDEFINED = 0, FLEX_MEASURE_EXACTLY = 1, FLEX_MEASURE_AT_MOST = 2 };

struct FlexValue {
    float value;
    FlexUnit unit;
};

struct FlexSize {
    float width;
    float height;
};

struct FlexNode;
typedef FlexSize (*FlexMeasureFunc)(FlexNode* node, float width, FlexMeasureMode widthMode, float height,
                                    FlexMeasureMode heightMode);

// Undefined lengths and results are NaN.
float FlexLayout_Undefined();

// The process-wide layout configuration: the point scale factor to which
// results are rounded (0 turns rounding off; 1 at start).
void FlexLayout_SetPointScaleFactor(float scale);
float FlexLayout_GetPointScaleFactor();

// Nodes. A freed node leaves its parent; its children become roots.
FlexNode* FlexLayout_NodeNew();
void FlexLayout_NodeFree(FlexNode* node);
void FlexLayout_NodeSetContext(FlexNode* node, void* context);
void* FlexLayout_NodeGetContext(const FlexNode* node);

// Tree. Insert refuses (returns false) a child that already has a parent, an
// index beyond the child count, a parent with a measure callback, and a
// child that is the parent or one of its ancestors.
bool FlexLayout_InsertChild(FlexNode* parent, FlexNode* child, size_t index);
bool FlexLayout_RemoveChild(FlexNode* parent, FlexNode* child);
void FlexLayout_RemoveAllChildren(FlexNode* parent);
size_t FlexLayout_ChildCount(const FlexNode* node);
FlexNode* FlexLayout_GetChild(const FlexNode* node, size_t index);
FlexNode* FlexLayout_GetParent(const FlexNode* node);
bool FlexLayout_IsAncestorOrSelf(const FlexNode* ancestor, const FlexNode* node);

// Content measured by the caller; a node with children cannot take one.
bool FlexLayout_SetMeasureFunc(FlexNode* node, FlexMeasureFunc measure);
void FlexLayout_MarkDirty(FlexNode* node);

// Lays the tree under node out in an owner of the given size (NaN: sized by
// content) and direction.
void FlexLayout_CalculateLayout(FlexNode* node, float ownerWidth, float ownerHeight, FlexDirection ownerDirection);

// Style. Setters change the field and mark the node and its ancestors dirty
// only when the value differs; a NaN or infinite length is undefined.
void FlexLayout_SetDirection(FlexNode* node, FlexDirection value);
FlexDirection FlexLayout_GetDirection(const FlexNode* node);
void FlexLayout_SetFlexDirection(FlexNode* node, FlexFlow value);
FlexFlow FlexLayout_GetFlexDirection(const FlexNode* node);
void FlexLayout_SetJustifyContent(FlexNode* node, FlexJustify value);
FlexJustify FlexLayout_GetJustifyContent(const FlexNode* node);
void FlexLayout_SetAlignContent(FlexNode* node, FlexAlign value);
FlexAlign FlexLayout_GetAlignContent(const FlexNode* node);
void FlexLayout_SetAlignItems(FlexNode* node, FlexAlign value);
FlexAlign FlexLayout_GetAlignItems(const FlexNode* node);
void FlexLayout_SetAlignSelf(FlexNode* node, FlexAlign value);
FlexAlign FlexLayout_GetAlignSelf(const FlexNode* node);
void FlexLayout_SetPositionType(FlexNode* node, FlexPositionType value);
FlexPositionType FlexLayout_GetPositionType(const FlexNode* node);
void FlexLayout_SetFlexWrap(FlexNode* node, FlexWrap value);
FlexWrap FlexLayout_GetFlexWrap(const FlexNode* node);
void FlexLayout_SetDisplay(FlexNode* node, FlexDisplay value);
FlexDisplay FlexLayout_GetDisplay(const FlexNode* node);

void FlexLayout_SetFlex(FlexNode* node, float value);
float FlexLayout_GetFlex(const FlexNode* node);          // NaN when unset
void FlexLayout_SetFlexGrow(FlexNode* node, float value);
float FlexLayout_GetFlexGrow(const FlexNode* node);      // 0 when unset
void FlexLayout_SetFlexShrink(FlexNode* node, float value);
float FlexLayout_GetFlexShrink(const FlexNode* node);    // 0 when unset
void FlexLayout_SetFlexBasis(FlexNode* node, FlexValue value);
FlexValue FlexLayout_GetFlexBasis(const FlexNode* node);
void FlexLayout_SetAspectRatio(FlexNode* node, float value);
float FlexLayout_GetAspectRatio(const FlexNode* node);

// Dimensions: 0 width, 1 height.
void FlexLayout_SetSize(FlexNode* node, int dimension, FlexValue value);
FlexValue FlexLayout_GetSize(const FlexNode* node, int dimension);
void FlexLayout_SetMinSize(FlexNode* node, int dimension, FlexValue value);
FlexValue FlexLayout_GetMinSize(const FlexNode* node, int dimension);
void FlexLayout_SetMaxSize(FlexNode* node, int dimension, FlexValue value);
FlexValue FlexLayout_GetMaxSize(const FlexNode* node, int dimension);

// Edges: margins take points, percent and auto; padding and positions points
// and percent; borders points.
void FlexLayout_SetMargin(FlexNode* node, FlexEdge edge, FlexValue value);
FlexValue FlexLayout_GetMargin(const FlexNode* node, FlexEdge edge);
void FlexLayout_SetPadding(FlexNode* node, FlexEdge edge, FlexValue value);
FlexValue FlexLayout_GetPadding(const FlexNode* node, FlexEdge edge);
void FlexLayout_SetPosition(FlexNode* node, FlexEdge edge, FlexValue value);
FlexValue FlexLayout_GetPosition(const FlexNode* node, FlexEdge edge);
void FlexLayout_SetBorder(FlexNode* node, FlexEdge edge, float value);
FlexValue FlexLayout_GetBorder(const FlexNode* node, FlexEdge edge);
void FlexLayout_SetGap(FlexNode* node, FlexGutter gutter, FlexValue value);
FlexValue FlexLayout_GetGap(const FlexNode* node, FlexGutter gutter);

// Results of the last layout, relative to the parent. Edges of the margin
// and padding results: left, top, right, bottom, start, end.
float FlexLayout_LayoutLeft(const FlexNode* node);
float FlexLayout_LayoutTop(const FlexNode* node);
float FlexLayout_LayoutRight(const FlexNode* node);
float FlexLayout_LayoutBottom(const FlexNode* node);
float FlexLayout_LayoutWidth(const FlexNode* node);
float FlexLayout_LayoutHeight(const FlexNode* node);
FlexDirection FlexLayout_LayoutDirection(const FlexNode* node);
bool FlexLayout_LayoutHadOverflow(const FlexNode* node);
float FlexLayout_LayoutMargin(const FlexNode* node, FlexEdge edge);
float FlexLayout_LayoutPadding(const FlexNode* node, FlexEdge edge);
